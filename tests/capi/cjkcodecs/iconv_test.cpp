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

// Compares decoding of every two-byte code and encoding of every 16-bit
// character; returns the differences as "D code: ours / library" and
// "E char: ours / library".
std::vector<std::string> differences(const char *module, const char *codec_name,
                                     const char *library_name) {
    CjkCodec codec(module, codec_name);
    Iconv dec("UTF-16LE", library_name), enc(library_name, "UTF-16LE");
    EXPECT_TRUE(dec.ok() && enc.ok()) << library_name << " is not available to iconv";
    std::vector<std::string> diffs;
    if (!dec.ok() || !enc.ok())
        return diffs;
    for (unsigned b1 = 0x80; b1 <= 0xFF; b1++) {
        for (unsigned b2 = 0x40; b2 <= 0xFF; b2++) {
            Bytes code{static_cast<char>(b1), static_cast<char>(b2)};
            std::optional<Units> ours = codec.decode(code);
            std::optional<Bytes> lib = dec.convert(code);
            std::optional<Units> theirs;
            if (lib)
                theirs = units_of_le(*lib);
            if (show(ours) != show(theirs))
                diffs.push_back("D " + hex(code) + ": " + show(ours) + " / " + show(theirs));
        }
    }
    for (unsigned c = 0x80; c <= 0xFFFF; c++) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        Units u(1, static_cast<char16_t>(c));
        std::optional<Bytes> ours = codec.encode(u);
        std::optional<Bytes> theirs = enc.convert(le_of(static_cast<char16_t>(c)));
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
