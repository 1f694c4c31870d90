// The codecs against the C library's iconv for the encodings whose tables
// equal the library's (data/cjk/PROVENANCE.md): every two-byte code
// decoded and every character of the 16-bit range encoded by both; the
// differences are listed with their reasons.
#include <errno.h>
#include <iconv.h>

#include "cjk_support.h"

namespace {

class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The whole input converted, or nothing.
    std::optional<Bytes> convert(const Bytes &in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[64];
        char *ip = const_cast<char *>(in.data()), *op = out;
        size_t il = in.size(), ol = sizeof out;
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0)
            return std::nullopt;
        size_t flushed = iconv(cd_, nullptr, nullptr, &op, &ol);
        if (flushed == static_cast<size_t>(-1))
            return std::nullopt;
        return Bytes(out, op - out);
    }

private:
    iconv_t cd_;
};

Units units_of_le(const Bytes &b) {
    Units u;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        u += static_cast<char16_t>(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8);
    return u;
}

Bytes le_of(char16_t c) { return Bytes{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)}; }

std::string show(const std::optional<Bytes> &b) { return b ? hex(*b) : "-"; }
std::string show(const std::optional<Units> &u) { return u ? hex(*u) : "-"; }

// Every lead 80-FF with every trail 40-FF.
std::vector<Bytes> two_byte_codes() {
    std::vector<Bytes> codes;
    for (unsigned b1 = 0x80; b1 <= 0xFF; b1++)
        for (unsigned b2 = 0x40; b2 <= 0xFF; b2++)
            codes.push_back(Bytes{static_cast<char>(b1), static_cast<char>(b2)});
    return codes;
}

// Every character U+0080..U+FFFF but the surrogates, one text each.
std::vector<Units> bmp_characters() {
    std::vector<Units> texts;
    for (unsigned c = 0x80; c <= 0xFFFF; c++)
        if (c < 0xD800 || c > 0xDFFF)
            texts.push_back(Units(1, static_cast<char16_t>(c)));
    return texts;
}

Bytes le_of(const Units &u) {
    Bytes b;
    for (char16_t c : u)
        b += le_of(c);
    return b;
}

// Decodes each code and encodes each text with both; returns the
// differences as "D code: ours / library" and "E text: ours / library".
std::vector<std::string> differences(const char *module, const char *codec_name,
                                     const char *library_name,
                                     const std::vector<Bytes> &codes = two_byte_codes(),
                                     const std::vector<Units> &texts = bmp_characters()) {
    CjkCodec codec(module, codec_name);
    Iconv dec("UTF-16LE", library_name), enc(library_name, "UTF-16LE");
    EXPECT_TRUE(dec.ok() && enc.ok()) << library_name << " is not available to iconv";
    std::vector<std::string> diffs;
    if (!dec.ok() || !enc.ok())
        return diffs;
    for (const Bytes &code : codes) {
        std::optional<Units> ours = codec.decode(code);
        std::optional<Bytes> lib = dec.convert(code);
        std::optional<Units> theirs;
        if (lib)
            theirs = units_of_le(*lib);
        if (show(ours) != show(theirs))
            diffs.push_back("D " + hex(code) + ": " + show(ours) + " / " + show(theirs));
    }
    for (const Units &u : texts) {
        std::optional<Bytes> ours = codec.encode(u);
        std::optional<Bytes> theirs = enc.convert(le_of(u));
        if (show(ours) != show(theirs))
            diffs.push_back("E " + hex(u) + ": " + show(ours) + " / " + show(theirs));
    }
    return diffs;
}

TEST(CjkIconv, Gb2312AgainstEucCn) {
    EXPECT_EQ(differences("_codecs_cn", "gb2312", "EUC-CN"), std::vector<std::string>{});
}

TEST(CjkIconv, GbkAgainstGbk) {
    // The library reads the byte 80 as U+20AC (a later code page 936 addition);
    // for gbk it is a lead byte without a code, and U+20AC has none. gbk
    // writes U+30FB as GB 2312's A1 A4 (which GBK reads as U+00B7); the
    // library refuses it.
    std::vector<std::string> expected;
    char line[64];
    for (unsigned b2 = 0x40; b2 <= 0x7F; b2++) {
        snprintf(line, sizeof line, "D 80%02X: - / 20AC %04X", b2, b2);
        expected.push_back(line);
    }
    expected.push_back("D 8080: - / 20AC 20AC");
    expected.push_back("E 20AC: - / 80");
    expected.push_back("E 30FB: A1A4 / -");
    EXPECT_EQ(differences("_codecs_cn", "gbk", "GBK"), expected);
}

TEST(CjkIconv, Cp949AgainstUhc) {
    EXPECT_EQ(differences("_codecs_kr", "cp949", "UHC"), std::vector<std::string>{});
}

}  // namespace

namespace {

// 8F with every pair of A1-FE (JIS X 0212 and plane 2 of JIS X 0213).
std::vector<Bytes> three_byte_codes() {
    std::vector<Bytes> codes;
    for (unsigned b2 = 0xA1; b2 <= 0xFE; b2++)
        for (unsigned b3 = 0xA1; b3 <= 0xFE; b3++)
            codes.push_back(Bytes{'\x8f', static_cast<char>(b2), static_cast<char>(b3)});
    return codes;
}

std::string line(const char *format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[64];
    snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

bool is_c1_lead(unsigned b) { return (b >= 0x80 && b <= 0x8D) || (b >= 0x90 && b <= 0x9F); }

TEST(CjkIconv, EucJpAgainstEucJp) {
    std::vector<Bytes> codes = two_byte_codes(), three = three_byte_codes();
    codes.insert(codes.end(), three.begin(), three.end());
    // The library reads the bytes 80-8D and 90-9F as the C1 controls; for
    // euc_jp they are leads without codes (so a trail after them goes with
    // them), and U+0080-U+009F have no code. JIS X 0212's 0x2237 is U+007E
    // in its table, U+FF5E in the library's.
    std::vector<std::string> expected;
    for (unsigned b1 = 0x80; b1 <= 0x9F; b1++)
        for (unsigned b2 = 0x40; b2 <= 0xFF; b2++)
            if (is_c1_lead(b1) && (b2 < 0x80 || is_c1_lead(b2)))
                expected.push_back(line("D %02X%02X: - / ", b1, b2) + line("%04X %04X", b1, b2));
    expected.push_back("D 8FA2B7: 007E / FF5E");
    for (unsigned c = 0x80; c <= 0x9F; c++)
        if (is_c1_lead(c))
            expected.push_back(line("E %04X: - / %02X", c, c));
    expected.push_back("E FF5E: - / 8FA2B7");
    EXPECT_EQ(differences("_codecs_jp", "euc_jp", "EUC-JP", codes), expected);
}

// The library follows the 2004 edition with the full-width forms and reads
// 0x213D as U+2014; we follow the mapping files (JIS0208.TXT's U+2015, the
// ASCII forms of jisx0213-2004-std.txt).
const std::vector<std::string> kFormDifferences = {"E 2014: - / ", "E 2015: ", "E FF02: - / ",
                                                   "E FF07: - / ", "E FF0D: - / "};

TEST(CjkIconv, EucJis2004AgainstEucJisx0213) {
    std::vector<Bytes> codes = two_byte_codes(), three = three_byte_codes();
    codes.insert(codes.end(), three.begin(), three.end());
    std::vector<std::string> d = differences("_codecs_jp", "euc_jis_2004", "EUC-JISX0213", codes);
    // JIS X 0212, which euc_jis_2004 reads after plane 2 and writes for the
    // characters only it has, is no part of the library's table.
    size_t jisx0212_read = 0, jisx0212_written = 0;
    std::vector<std::string> rest;
    for (const std::string &s : d) {
        if (s.rfind("D 8F", 0) == 0 && s.substr(s.size() - 3) == "/ -")
            jisx0212_read++;
        else if (s.rfind("E ", 0) == 0 && s.find(": 8F") != std::string::npos && s.substr(s.size() - 1) == "-")
            jisx0212_written++;
        else
            rest.push_back(s);
    }
    EXPECT_EQ(jisx0212_read, 6067u);
    EXPECT_EQ(jisx0212_written, 3158u);
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "D A1BD: 2015 / 2014", "D A2AF: 0027 / FF07", "D A2B0: 0022 / FF02",
                        "D A2B1: 002D / FF0D", "E 2014: - / A1BD", "E 2015: A1BD / -",
                        "E FF02: - / A2B0", "E FF07: - / A2AF", "E FF0D: - / A2B1"}));
}

TEST(CjkIconv, ShiftJis2004AgainstShiftJisx0213) {
    std::vector<Bytes> codes = two_byte_codes();
    std::vector<Units> texts = bmp_characters();
    for (unsigned b = 0; b < 0x100; b++) {
        codes.push_back(Bytes(1, static_cast<char>(b)));
        if (b < 0x80)
            texts.push_back(Units(1, static_cast<char16_t>(b)));
    }
    // As for EUC-JISX0213, and: shift_jis_2004 writes U+005C and U+007E
    // through the tables (0x2140, 0x2232), the library as single bytes.
    EXPECT_EQ(differences("_codecs_jp", "shift_jis_2004", "SHIFT_JISX0213", codes, texts),
              (std::vector<std::string>{
                  "D 815C: 2015 / 2014", "D 815F: 005C / FF3C", "D 81AD: 0027 / FF07",
                  "D 81AE: 0022 / FF02", "D 81AF: 002D / FF0D", "D 81B0: 007E / FF5E",
                  "E 2014: - / 815C", "E 2015: 815C / -", "E FF02: - / 81AE", "E FF07: - / 81AD",
                  "E FF0D: - / 81AF", "E FF3C: - / 815F", "E FF5E: - / 81B0", "E 005C: 815F / 5C",
                  "E 007E: 81B0 / 7E"}));
}

}  // namespace

namespace {

// The whole of `in` through iconv, with the shift state flushed at the end.
std::optional<Bytes> iconv_all(const char *to, const char *from, const Bytes &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    Bytes out(in.size() * 4 + 64, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(op - out.data());
    return out;
}

// Text of every character of a decode index, a space after each tenth.
Units text_of(const void *index) {
    Units text;
    int n = 0;
    for_each_cell(index, [&](unsigned, unsigned, unsigned v) {
        text += static_cast<char16_t>(v);
        if (++n % 10 == 0)
            text += u' ';
    });
    return text;
}

// Each side's output decoded by the other gives the text back; returns
// both outputs.
std::pair<Bytes, Bytes> cross_decode(const char *module, const char *name, const char *library,
                                     const Units &text) {
    CjkCodec codec(module, name);
    std::optional<Bytes> ours = codec.encode(text);
    std::optional<Bytes> theirs = iconv_all(library, "UTF-16LE", le_of(text));
    EXPECT_TRUE(ours && theirs) << name << ": " << codec.last_error();
    if (!ours || !theirs)
        return {};
    std::optional<Units> ours_read = codec.decode(*theirs);
    std::optional<Bytes> theirs_read = iconv_all("UTF-16LE", library, *ours);
    EXPECT_TRUE(ours_read && *ours_read == text) << name << " reading the library's output";
    EXPECT_TRUE(theirs_read && units_of_le(*theirs_read) == text) << library << " reading ours";
    return {*ours, *theirs};
}

TEST(CjkIconv, Iso2022JpCrossDecoding) {
    Units text = u"ASCII \u00a5\u203e " + text_of(map_record("_codecs_jp", "jisx0208")->decode_index) + u" end";
    auto [ours, theirs] = cross_decode("_codecs_iso2022", "iso2022_jp", "ISO-2022-JP", text);
    // Both designate JIS X 0201 Roman and JIS X 0208 alike.
    EXPECT_EQ(ours, theirs);
}

TEST(CjkIconv, Iso2022KrCrossDecoding) {
    Units text = u"Korean " + text_of(map_record("_codecs_kr", "ksx1001")->decode_index) + u"\nend";
    auto [ours, theirs] = cross_decode("_codecs_iso2022", "iso2022_kr", "ISO-2022-KR", text);
    // The library designates KS X 1001 at the start of the text; we do it
    // before its first character.
    EXPECT_EQ(theirs.substr(0, 4), "\x1b$)C");
    EXPECT_EQ(ours.substr(0, 7), "Korean ");
    EXPECT_EQ(ours.substr(7, 5), "\x1b$)C\x0e");
    EXPECT_EQ("\x1b$)C" + ours.substr(0, 7) + ours.substr(11), theirs);
}

}  // namespace
