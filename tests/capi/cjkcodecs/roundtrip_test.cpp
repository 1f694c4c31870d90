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

namespace {

// Shift_JIS bytes of a JIS row and cell.
Bytes sjis(unsigned r, unsigned c) {
    unsigned k = r - 0x21, j = c - 0x21 + ((k & 1) ? 0x5E : 0);
    unsigned s1 = (k >> 1) < 0x1F ? (k >> 1) + 0x81 : (k >> 1) + 0xC1;
    return Bytes{static_cast<char>(s1), static_cast<char>(j > 0x3E ? j + 0x41 : j + 0x40)};
}

std::vector<Bytes> sjis_codes(const void *index) {
    std::vector<Bytes> codes;
    for_each_cell(index, [&](unsigned r, unsigned c, unsigned) { codes.push_back(sjis(r, c)); });
    return codes;
}

std::vector<Bytes> prefixed(const std::vector<Bytes> &codes, const Bytes &prefix) {
    std::vector<Bytes> out;
    for (const Bytes &c : codes)
        out.push_back(prefix + c);
    return out;
}

std::vector<Bytes> katakana(const Bytes &prefix) {
    std::vector<Bytes> out;
    for (unsigned b = 0xA1; b <= 0xDF; b++)
        out.push_back(prefix + Bytes(1, static_cast<char>(b)));
    return out;
}

// The pair table has 32-bit cells.
std::vector<Bytes> pair_codes(unsigned high) {
    const CodecMapRow32 *rows =
        static_cast<const CodecMapRow32 *>(map_record("_codecs_jp", "jisx0213_pair")->decode_index);
    std::vector<Bytes> codes;
    for (unsigned r = 0; r < 256; r++)
        if (rows[r].row != nullptr)
            for (unsigned c = rows[r].first; c <= rows[r].last; c++)
                if (rows[r].row[c - rows[r].first] != UNMAPPED_CHAR)
                    codes.push_back(Bytes{static_cast<char>(r | high), static_cast<char>(c | high)});
    return codes;
}

TEST(CjkRoundTrip, Japanese) {
    const void *jisx0208 = decode_index("_codecs_jp", "jisx0208");
    const void *jisx0212 = decode_index("_codecs_jp", "jisx0212");
    std::vector<Bytes> j0208 = codes_of(jisx0208, 0x80), j0212 = codes_of(jisx0212, 0x80);
    EXPECT_EQ(j0208.size(), 6879u);
    EXPECT_EQ(j0212.size(), 6067u);

    CjkCodec sj("_codecs_jp", "shift_jis"), cp932("_codecs_jp", "cp932"), euc("_codecs_jp", "euc_jp");
    round_trip(sj, concat({sjis_codes(jisx0208), katakana("")}), {});
    // JIS X 0212's 0x2237 is U+007E as JIS0212.TXT publishes it (TILDE),
    // which euc_jp writes as ASCII.
    round_trip(euc, concat({j0208, prefixed(j0212, "\x8f"), katakana("\x8e")}), {{"8FA2B7", "7E"}});

    std::vector<Bytes> cp932ext = codes_of(decode_index("_codecs_jp", "cp932ext"));
    EXPECT_EQ(cp932ext.size(), 852u);
    std::vector<Bytes> user;
    for (unsigned lead = 0xF0; lead <= 0xF9; lead++)
        for (unsigned trail = 0x40; trail <= 0xFC; trail++)
            if (trail != 0x7F)
                user.push_back(Bytes{static_cast<char>(lead), static_cast<char>(trail)});
    // Rule J1: the NEC row-13 codes of characters that JIS X 0208 has, the
    // NEC-selected IBM rows (ED, EE) and the IBM codes (FA) of characters
    // that NEC's row 13 or JIS X 0208 has are written with those codes.
    auto found = not_coming_back(cp932, concat({cp932ext, sjis_codes(jisx0208), katakana(""), user,
                                                {"\x80", "\xa0", "\xfd", "\xfe", "\xff"}}));
    EXPECT_EQ(by_lead(found), (std::map<std::string, int>{{"87->81", 9}, {"ED->FA", 160},
                                                           {"ED->FB", 28}, {"EE->81", 1},
                                                           {"EE->FA", 13}, {"EE->FB", 160},
                                                           {"EE->FC", 12}, {"FA->81", 2},
                                                           {"FA->87", 13}}));
    for (auto [code, back] : std::map<std::string, std::string>{
             {"8790", "81E0"}, {"8791", "81DF"}, {"8792", "81E7"}, {"8795", "81E3"}, {"8796", "81DB"},
             {"8797", "81DA"}, {"879A", "81E6"}, {"879B", "81BF"}, {"879C", "81BE"}, {"EEF9", "81CA"},
             {"FA54", "81CA"}, {"FA5B", "81E6"}})
        EXPECT_EQ(found[code], back) << code;
    EXPECT_EQ(found.size(), 852u - 454u);
}

TEST(CjkRoundTrip, JisX0213) {
    const char *m = "_codecs_jp";
    std::vector<Bytes> p1 = concat({codes_of(decode_index(m, "jisx0208")),
                                    codes_of(decode_index(m, "jisx0213_1_bmp")),
                                    codes_of(decode_index(m, "jisx0213_1_emp")), pair_codes(0)});
    std::vector<Bytes> p2 = concat({codes_of(decode_index(m, "jisx0213_2_bmp")),
                                    codes_of(decode_index(m, "jisx0213_2_emp"))});
    std::vector<Bytes> euc1, euc2, sj1, sj2;
    for (const Bytes &c : p1) {
        euc1.push_back(Bytes{static_cast<char>(c[0] | 0x80), static_cast<char>(c[1] | 0x80)});
        sj1.push_back(sjis(static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1])));
    }
    for (const Bytes &c : p2)
        euc2.push_back(Bytes{"\x8f"} + Bytes{static_cast<char>(c[0] | 0x80), static_cast<char>(c[1] | 0x80)});
    CjkCodec euc2004(m, "euc_jis_2004"), sj2004(m, "shift_jis_2004");
    // JIS X 0212 is read after JIS X 0213: its codes of characters that JIS X
    // 0213 has (2908 of them) or ASCII has (0x2237) are written otherwise;
    // JIS X 0213's own 0x222F-0x2231 are U+0027, U+0022 and U+002D.
    auto found = not_coming_back(
        euc2004, concat({euc1, euc2, prefixed(codes_of(decode_index(m, "jisx0212"), 0x80), "\x8f"),
                         katakana("\x8e")}));
    EXPECT_EQ(by_lead(found)["8F->8F"] + by_lead(found)["8F->7E"], 1705);
    EXPECT_EQ(found.size(), 2912u);
    for (auto [code, back] : std::map<std::string, std::string>{
             {"8FA2B7", "7E"}, {"A2AF", "27"}, {"A2B0", "22"}, {"A2B1", "2D"}, {"8FA2AF", "AAA2"}, {"8FB0A1", "8FA1A2"}})
        EXPECT_EQ(found[code], back) << code;
    for (const auto &[code, back] : found)
        EXPECT_TRUE(code.rfind("8F", 0) == 0 || code.rfind("A2", 0) == 0) << code;
    round_trip(sj2004, concat({sj1, katakana("")}), {{"81AD", "27"}, {"81AE", "22"}, {"81AF", "2D"}});
}

}  // namespace

namespace {

// Each 7-bit code of a decode index inside the escape that designates its
// set and the one that returns to ASCII.
std::vector<Bytes> designated(const void *index, const Bytes &escape, const Bytes &back) {
    std::vector<Bytes> out;
    for (const Bytes &c : codes_of(index))
        out.push_back(escape + c + back);
    return out;
}

// Every character decodes, encodes and decodes again to itself; the count
// of those written with another set's codes is returned.
size_t text_round_trip(CjkCodec &codec, const std::vector<Bytes> &codes) {
    size_t elsewhere = 0;
    for (const Bytes &code : codes) {
        std::optional<Units> u = codec.decode(code);
        std::optional<Bytes> back = u ? codec.encode(*u) : std::nullopt;
        std::optional<Units> again = back ? codec.decode(*back) : std::nullopt;
        if (!again || *again != *u || u->size() > 2) {
            ADD_FAILURE() << codec.name() << ": " << hex(code) << " -> " << (u ? hex(*u) : "-")
                          << " -> " << (back ? hex(*back) : "-");
            continue;
        }
        elsewhere += *back != code;
    }
    return elsewhere;
}

TEST(CjkRoundTrip, Iso2022) {
    const void *jisx0208 = decode_index("_codecs_jp", "jisx0208");
    const void *jisx0212 = decode_index("_codecs_jp", "jisx0212");
    const void *ksx1001 = decode_index("_codecs_kr", "ksx1001");
    const void *gb2312 = decode_index("_codecs_cn", "gb2312");
    const Bytes ascii = "\x1b(B";
    CjkCodec jp("_codecs_iso2022", "iso2022_jp"), kr("_codecs_iso2022", "iso2022_kr");
    round_trip(jp, designated(jisx0208, "\x1b$B", ascii), {});
    round_trip(kr, designated(ksx1001, "\x1b$)C\x0e", "\x0f"), {});

    // iso2022_jp_2 tries JIS X 0208 first: the characters of the other sets
    // that JIS X 0208 (or JIS X 0212, KS X 1001 before GB 2312) has are
    // written with its codes.
    CjkCodec jp2("_codecs_iso2022", "iso2022_jp_2");
    EXPECT_EQ(text_round_trip(jp2, designated(jisx0208, "\x1b$B", ascii)), 0u);
    // JIS X 0212's 0x2237 is U+007E, written as ASCII.
    EXPECT_EQ(text_round_trip(jp2, designated(jisx0212, "\x1b$(D", ascii)), 1u);
    EXPECT_GT(text_round_trip(jp2, concat({designated(ksx1001, "\x1b$(C", ascii),
                                           designated(gb2312, "\x1b$A", ascii)})),
              0u);

    const char *m = "_codecs_jp";
    std::vector<Bytes> plane1 = concat({designated(jisx0208, "\x1b$(Q", ascii),
                                        designated(decode_index(m, "jisx0213_1_bmp"), "\x1b$(Q", ascii),
                                        designated(decode_index(m, "jisx0213_1_emp"), "\x1b$(Q", ascii)});
    std::vector<Bytes> plane2 = concat({designated(decode_index(m, "jisx0213_2_bmp"), "\x1b$(P", ascii),
                                        designated(decode_index(m, "jisx0213_2_emp"), "\x1b$(P", ascii)});
    for (const char *name : {"iso2022_jp_2004", "iso2022_jp_3"}) {
        CjkCodec codec("_codecs_iso2022", name);
        std::vector<Bytes> p1 = plane1;
        if (std::string(name) == "iso2022_jp_3") {
            // The 2000 edition: the same codes designated with ESC $ ( O, but
            // without the ten that 2004 added.
            p1.clear();
            for (Bytes c : plane1) {
                c[3] = 'O';
                unsigned code = static_cast<unsigned char>(c[4]) << 8 | static_cast<unsigned char>(c[5]);
                if (code != 0x2E21 && code != 0x2F7E && code != 0x4F54 && code != 0x4F7E &&
                    code != 0x7427 && code < 0x7E7A)
                    p1.push_back(c);
            }
        }
        // Written otherwise: the JIS X 0208 characters (with ESC $ B), and
        // the 13 kana pair bases among them a second time (rule J2), U+FF3C
        // (0x2140), and the ASCII characters of 0x222F-0x2231.
        EXPECT_EQ(text_round_trip(codec, concat({p1, plane2})), 6879u + 13 + 1 + 3) << name;
    }
}

}  // namespace
