// Every mapped code of every table decodes to one character that encodes
// back to the code, or, where two codes decode to one character, to the
// code that the encode table holds; those codes are listed per codec.
#include "cjk_support.h"

namespace {

std::vector<Bytes> concat(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const void *decode_index(const char *module, const char *charset) {
    const CodecMapDef *m = map_record(module, charset);
    return m ? m->decode_index : nullptr;
}

TEST(CjkRoundTrip, SimplifiedChinese) {
    std::vector<Bytes> gb2312 = codes_of(decode_index("_codecs_cn", "gb2312"), 0x80);
    std::vector<Bytes> gbkext = codes_of(decode_index("_codecs_cn", "gbkext"));
    std::vector<Bytes> gb18030ext = codes_of(decode_index("_codecs_cn", "gb18030ext"));
    EXPECT_EQ(gb2312.size(), 7445u);
    EXPECT_EQ(gbkext.size(), 14348u);
    EXPECT_EQ(gb18030ext.size(), 2149u);

    CjkCodec gb("_codecs_cn", "gb2312"), gbk("_codecs_cn", "gbk"), gb18030("_codecs_cn", "gb18030");
    round_trip(gb, gb2312, {});
    round_trip(gbk, concat({gb2312, gbkext}), {});
    round_trip(gb18030, concat({gb2312, gbkext, gb18030ext}), {});

    // HZ: the GB 2312 codes as 7-bit bytes in GB mode.
    CjkCodec hz("_codecs_cn", "hz");
    std::vector<Bytes> hz_codes;
    for (const Bytes &c : gb2312)
        hz_codes.push_back("~{" + Bytes{static_cast<char>(c[0] & 0x7F), static_cast<char>(c[1] & 0x7F)} + "~}");
    round_trip(hz, hz_codes, {});
}

// Every four-byte code of the BMP ranges, and a sample of the
// supplementary planes.
TEST(CjkRoundTrip, Gb18030FourByteCodes) {
    CjkCodec gb18030("_codecs_cn", "gb18030");
    auto four = [](unsigned n, unsigned b1_base) {
        Bytes b(4, '\0');
        b[3] = static_cast<char>(0x30 + n % 10);
        n /= 10;
        b[2] = static_cast<char>(0x81 + n % 126);
        n /= 126;
        b[1] = static_cast<char>(0x30 + n % 10);
        b[0] = static_cast<char>(b1_base + n / 10);
        return b;
    };
    std::vector<Bytes> codes;
    for (unsigned n = 0; n < 39420; n++)
        codes.push_back(four(n, 0x81));
    for (unsigned n = 0; n < 0x100000; n += 61)
        codes.push_back(four(n, 0x90));
    codes.push_back(four(0xFFFFF, 0x90));
    round_trip(gb18030, codes, {});
}

TEST(CjkRoundTrip, TraditionalChinese) {
    std::vector<Bytes> big5 = codes_of(decode_index("_codecs_tw", "big5"));
    std::vector<Bytes> cp950ext = codes_of(decode_index("_codecs_tw", "cp950ext"));
    EXPECT_EQ(big5.size(), 13710u);
    EXPECT_EQ(cp950ext.size(), 53u);
    CjkCodec b5("_codecs_tw", "big5"), cp950("_codecs_tw", "cp950");
    // Rule B1: four of the codes filled from code page 950 decode to characters
    // that Big5 also has at their own codes.
    const std::map<std::string, std::string> big5_twice = {
        {"A1FE", "A241"}, {"A240", "A242"}, {"A2CC", "A451"}, {"A2CE", "A4CA"}};
    round_trip(b5, big5, big5_twice);
    // Code page 950 decodes the box drawing codes F9E9-F9EB and F9F9-F9FD to
    // characters that it writes with their Big5 codes (rule B2); A2CC and A2CE
    // are Big5's duplicates of rule B1.
    round_trip(cp950, concat({cp950ext, big5}),
               {{"A2CC", "A451"}, {"A2CE", "A4CA"}, {"F9E9", "A2A5"}, {"F9EA", "A2A6"},
                {"F9EB", "A2A7"}, {"F9F9", "A2A4"}, {"F9FA", "A27E"}, {"F9FB", "A2A1"},
                {"F9FC", "A2A2"}, {"F9FD", "A2A3"}});
}

TEST(CjkRoundTrip, Big5Hkscs) {
    std::vector<Bytes> big5 = codes_of(decode_index("_codecs_tw", "big5"));
    std::vector<Bytes> hkscs = codes_of(decode_index("_codecs_hk", "big5hkscs"));
    EXPECT_EQ(hkscs.size(), 4818u);
    // The supplement takes C6A1-C8FE over from Big5.
    std::vector<Bytes> codes = hkscs;
    for (const Bytes &c : big5) {
        unsigned code = static_cast<unsigned char>(c[0]) << 8 | static_cast<unsigned char>(c[1]);
        if (code < 0xC6A1 || code > 0xC8FE)
            codes.push_back(c);
    }
    CjkCodec hk("_codecs_hk", "big5hkscs");
    // Big5 codes of characters that the supplement writes with its own codes
    // (the box drawing characters at F9E9-F9EB and F9F9-F9FD), and rule B1.
    round_trip(hk, codes,
               {{"A1FE", "A241"}, {"A240", "A242"}, {"A27E", "F9FA"}, {"A2A1", "F9FB"},
                {"A2A2", "F9FC"}, {"A2A3", "F9FD"}, {"A2A4", "F9F9"}, {"A2A5", "F9E9"},
                {"A2A6", "F9EA"}, {"A2A7", "F9EB"}, {"A2CC", "A451"}, {"A2CE", "A4CA"}});
}

TEST(CjkRoundTrip, Korean) {
    std::vector<Bytes> ksx1001 = codes_of(decode_index("_codecs_kr", "ksx1001"), 0x80);
    std::vector<Bytes> cp949ext = codes_of(decode_index("_codecs_kr", "cp949ext"));
    EXPECT_EQ(ksx1001.size(), 8226u);
    EXPECT_EQ(cp949ext.size(), 8822u);
    CjkCodec euc("_codecs_kr", "euc_kr"), cp949("_codecs_kr", "cp949");
    round_trip(euc, ksx1001, {});
    round_trip(cp949, concat({ksx1001, cp949ext}), {});
}

}  // namespace

namespace {

// Johab has no table of its own: every two-byte code is tried, and the ones
// that decode are the syllables, the compatibility jamo and the KS X 1001
// symbols and hanja.
TEST(CjkRoundTrip, Johab) {
    CjkCodec johab("_codecs_kr", "johab");
    std::vector<Bytes> codes;
    for (unsigned b1 = 0x84; b1 <= 0xF9; b1++)
        for (unsigned b2 = 0x31; b2 <= 0xFE; b2++) {
            Bytes code{static_cast<char>(b1), static_cast<char>(b2)};
            if (johab.decode(code))
                codes.push_back(code);
        }
    // The all-fill code is U+3000, written as KS X 1001 symbol; a jamo that
    // stands as a final alone is written as the initial (or medial) form.
    round_trip(johab, codes,
               {{"8441", "D931"}, {"8442", "8841"}, {"8443", "8C41"}, {"8445", "9041"},
                {"8448", "9441"}, {"8449", "9C41"}, {"8451", "A041"}, {"8453", "A441"},
                {"8455", "AC41"}, {"8456", "B041"}, {"8457", "B441"}, {"8458", "B841"},
                {"8459", "C041"}, {"845A", "C441"}, {"845B", "C841"}, {"845C", "CC41"},
                {"845D", "D041"}});
    // 11172 syllables, 68 codes of jamo with fill fields (U+3000 and the 51
    // compatibility jamo) and the 5825 KS X 1001 characters outside its
    // Hangul and jamo rows.
    EXPECT_EQ(codes.size(), 17065u);
}

}  // namespace
