// Character names through the "ucnhash_CAPI" record of the unicodedata
// module, and \N{...} escapes that resolve through it.
#include <string>

#include "umtest_env.h"

namespace {

const _UmUnicode_Name_CAPI *record() {
    static const _UmUnicode_Name_CAPI *r = static_cast<const _UmUnicode_Name_CAPI *>(
        UmCObject_Import("unicodedata", "ucnhash_CAPI"));
    return r;
}

std::string name_of(int code, int buflen = 256) {
    char buf[256];
    if (!record()->getname(code, buf, buflen))
        return "<none>";
    return buf;
}

long code_of(const std::string &name) {
    Um_UCS4 code = 0;
    if (!record()->getcode(name.data(), static_cast<int>(name.size()), &code))
        return -1;
    return static_cast<long>(code);
}

std::u16string decode_escape(const std::string &s) {
    UmRef u(UmUnicode_DecodeUnicodeEscape(s.data(), static_cast<int>(s.size()), nullptr));
    if (!u) {
        std::string e = um_take_error();
        return std::u16string(e.begin(), e.end());
    }
    const Um_UNICODE *p = UmUnicode_AS_UNICODE(u.get());
    return std::u16string(p, p + UmUnicode_GET_SIZE(u.get()));
}

TEST(UnicodeNames, TheRecord) {
    ASSERT_NE(record(), nullptr) << um_take_error();
    EXPECT_EQ(record()->size, 12);
    EXPECT_EQ(name_of(0x41), "LATIN CAPITAL LETTER A");
    EXPECT_EQ(name_of(0), "<none>");
    EXPECT_EQ(name_of(-1), "<none>");
    EXPECT_EQ(name_of(0x110000), "<none>");
    EXPECT_EQ(name_of(0x1D11E), "MUSICAL SYMBOL G CLEF");
    EXPECT_EQ(code_of("MUSICAL SYMBOL G CLEF"), 0x1D11E);
    EXPECT_EQ(code_of("CJK UNIFIED IDEOGRAPH-2A6D6"), 0x2A6D6);
    EXPECT_EQ(code_of("CJK UNIFIED IDEOGRAPH-2A6D7"), -1);
    EXPECT_EQ(code_of("CJK UNIFIED IDEOGRAPH-4DB6"), -1);
    EXPECT_EQ(code_of("CJK UNIFIED IDEOGRAPH-4e00"), -1);
    EXPECT_EQ(code_of("hangul syllable ga"), -1);
    EXPECT_EQ(code_of("HANGUL SYLLABLE G"), -1);
    EXPECT_EQ(code_of("HANGUL SYLLABLE GAX"), -1);
    EXPECT_EQ(code_of(""), -1);
}

// Hangul names need more than 26 bytes of buffer, CJK names more than 27,
// whatever their length; a stored name needs its length plus one.
TEST(UnicodeNames, BufferSizes) {
    EXPECT_EQ(name_of(0xAC00, 26), "<none>");
    EXPECT_EQ(name_of(0xAC00, 27), "HANGUL SYLLABLE GA");
    EXPECT_EQ(name_of(0x4E00, 27), "<none>");
    EXPECT_EQ(name_of(0x4E00, 28), "CJK UNIFIED IDEOGRAPH-4E00");
    EXPECT_EQ(name_of(0x41, 22), "<none>");
    EXPECT_EQ(name_of(0x41, 23), "LATIN CAPITAL LETTER A");
    EXPECT_EQ(name_of(0x41, 0), "<none>");
}

// A name is matched in full: not a prefix of it, not the name with more
// bytes after a NUL, not one longer than any generated name.
TEST(UnicodeNames, WholeNamesOnly) {
    EXPECT_EQ(code_of("LATIN CAPITAL LETTER"), -1);
    EXPECT_EQ(code_of("LATIN CAPITAL LETTER AB"), -1);
    EXPECT_EQ(code_of(std::string("LATIN CAPITAL LETTER A\0B", 24)), -1);
    EXPECT_EQ(code_of(std::string("LATIN CAPITAL LETTER A\0", 23)), -1);
    EXPECT_EQ(code_of(std::string(300, 'A')), -1);
    EXPECT_EQ(code_of("Latin Capital Letter a"), 0x41);
}

// Every named code point round-trips through its name, and every name is
// at most 83 characters.
TEST(UnicodeNames, EveryNameRoundTrips) {
    int named = 0, stored = 0;
    size_t longest = 0;
    for (int c = 0; c <= 0x10FFFF; c++) {
        std::string n = name_of(c);
        if (n == "<none>")
            continue;
        named++;
        if (n.rfind("HANGUL SYLLABLE ", 0) != 0 && n.rfind("CJK UNIFIED IDEOGRAPH-", 0) != 0) {
            stored++;
            longest = std::max(longest, n.size());
        }
        ASSERT_EQ(code_of(n), c) << n;
    }
    EXPECT_EQ(stored, 13789);
    EXPECT_EQ(named, 13789 + 11172 + 6582 + 20902 + 42711);
    EXPECT_EQ(longest, 83u);
}

// Names past U+FFFF in \N{...} escapes give surrogate pairs.
TEST(UnicodeNames, EscapesPastTheSixteenBitRange) {
    int count = 0;
    for (int c = 0x10000; c <= 0x10FFFF; c++) {
        std::string n = name_of(c);
        if (n == "<none>")
            continue;
        if (n.rfind("CJK UNIFIED IDEOGRAPH-", 0) == 0 && c % 997 != 0)
            continue;
        count++;
        std::u16string pair{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                            static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
        ASSERT_EQ(decode_escape("\\N{" + n + "}"), pair) << n;
    }
    EXPECT_GT(count, 1000);
    EXPECT_EQ(decode_escape("\\N{CJK UNIFIED IDEOGRAPH-20000}"), u"\xD840\xDC00");
    EXPECT_EQ(decode_escape("a\\N{latin small letter b}c"), u"abc");
    std::string e = "UnicodeDecodeError: 'unicodeescape' codec can't decode bytes in position 0-15: "
                    "unknown Unicode character name";
    EXPECT_EQ(decode_escape("\\N{NO SUCH NAME}"), std::u16string(e.begin(), e.end()));
}

}  // namespace
