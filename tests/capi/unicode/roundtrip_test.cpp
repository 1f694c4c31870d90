// The UTF codecs over every code unit, and the byte forms cross-checked
// against the system's iconv command.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "unicode_support.h"

namespace {

// Every unit 0 .. 0xFFFF in order (adjacent surrogates form pairs).
Units all_units() {
    Units u;
    // The counter is wider than a unit: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end. In this order only 0xDBFF followed by 0xDC00 forms a pair, so the rest of the
    // surrogates stand alone.
    for (unsigned c = 0; c <= 0xFFFF; c++)
        u.push_back(static_cast<char16_t>(c));
    return u;
}

// Every scalar value: the BMP without surrogates, then every character
// above U+FFFF as a surrogate pair.
Units all_scalars() {
    Units u;
    for (unsigned c = 0; c <= 0xFFFF; c++)
        if (c < 0xD800 || c > 0xDFFF)
            u.push_back(static_cast<char16_t>(c));
    for (unsigned c = 0x10000; c <= 0x10FFFF; c++) {
        // For U+1F600 the offset is 0xF600: its upper bits give 0x3D, so the first unit is 0xD83D,
        // and its low ten bits give 0x200, so the second is 0xDE00.
        u.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        u.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    return u;
}

// The units as UTF-16 bytes, written by hand.
std::string raw_utf16(const Units &u, bool big) {
    std::string out;
    for (char16_t c : u) {
        // U+20AC splits into 0x20 and 0xAC, written 20 AC for big-endian and AC 20 for
        // little-endian. No byte order mark is added, so a caller that wants one puts it in front.
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
    }
    return out;
}

// Runs iconv over the bytes; false when iconv fails.
bool iconv_convert(const std::string &from, const std::string &to, const std::string &input,
                   std::string *output) {
    // mkstemp replaces the X's in place, so this must be a writable array. Afterwards it holds the
    // real path, which the command and the unlink both use.
    char in_name[] = "/tmp/umbrix_iconv_inXXXXXX";
    int fd = mkstemp(in_name);
    if (fd < 0)
        return false;
    // A short write counts as failure, so iconv is not run over truncated input.
    bool ok = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    // The error output is dropped; a failed conversion shows only in the exit status read by
    // pclose.
    std::string cmd = "iconv -f " + from + " -t " + to + " " + in_name + " 2>/dev/null";
    FILE *p = ok ? popen(cmd.c_str(), "r") : nullptr;
    // Callers reuse one string for several conversions, so bytes from an earlier call must not
    // stay in front of the new ones.
    output->clear();
    if (p != nullptr) {
        char buf[65536];
        size_t n;
        // The pipe is drained before pclose; closing it early could stop iconv while it is still
        // writing.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            output->append(buf, n);
        // iconv may have written part of its output before failing, so the string counts only when
        // the status is zero.
        ok = pclose(p) == 0;
    } else {
        ok = false;
    }
    // Reached on success and failure alike once the file exists; only a failed mkstemp returns
    // earlier.
    unlink(in_name);
    return ok;
}

// The units are copied into a vector of the API's own unit type. A failed encode is recorded as a
// test failure and gives an empty string, because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string encode_utf8(const Units &u) {
    std::vector<Um_UNICODE> v(u.begin(), u.end());
    UmRef s(UmUnicode_EncodeUTF8(v.data(), static_cast<int>(v.size()), nullptr));
    EXPECT_TRUE(s);
    return s ? bytes_of(s.get()) : "";
}

// Order -1 writes little-endian and 1 big-endian, both without a mark; 0 puts a mark in front, so
// even empty text gives two bytes.
std::string encode_utf16(const Units &u, int byteorder) {
    std::vector<Um_UNICODE> v(u.begin(), u.end());
    UmRef s(UmUnicode_EncodeUTF16(v.data(), static_cast<int>(v.size()), nullptr, byteorder));
    EXPECT_TRUE(s);
    return s ? bytes_of(s.get()) : "";
}

// Both flags go to the encoder unchanged. They affect which characters are written directly, so
// the bytes may differ between settings while the decoded text must not.
std::string encode_utf7(const Units &u, int set_o, int white) {
    std::vector<Um_UNICODE> v(u.begin(), u.end());
    UmRef s(UmUnicode_EncodeUTF7(v.data(), static_cast<int>(v.size()), set_o, white, nullptr));
    EXPECT_TRUE(s);
    return s ? bytes_of(s.get()) : "";
}

// The decoded units, or "<error ...>" as units when decoding failed.
Units decoded(UmObject *u) {
    // Turning the error into units lets a failed decode go through the same comparison as a good
    // one, and the message then appears in the mismatch.
    if (u == nullptr) {
        std::string e = "<error " + um_take_error() + ">";
        return Units(e.begin(), e.end());
    }
    Units r = units_of(u);
    // This function takes over the caller's reference. Callers pass a decoder's result straight in
    // and must not use the object afterwards.
    Um_DECREF(u);
    return r;
}

TEST(UnicodeRoundTrip, Utf8OverEveryUnitAndEveryPair) {
    // The first text brings the lone surrogates, the second every valid pair.
    for (const Units &text : {all_units(), all_scalars()}) {
        std::string bytes = encode_utf8(text);
        EXPECT_TRUE(same_units(decoded(UmUnicode_DecodeUTF8(bytes.data(), static_cast<int>(bytes.size()),
                                               "strict")),
                  text));
    }
    // A lone surrogate is written as three bytes and read back.
    EXPECT_EQ(encode_utf8(u"\xdc00"), "\xed\xb0\x80");
    // The pair is joined into one four-byte sequence, not written as two three-byte surrogates.
    EXPECT_EQ(encode_utf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

TEST(UnicodeRoundTrip, Utf16BothOrdersWithAndWithoutMark) {
    // Lone surrogates are refused by the decoder, so every scalar value.
    const Units text = all_scalars();
    // The third case writes a mark and expects it to be found and reported as little-endian. The
    // last has no mark: the text starts with U+0000, so detection finds nothing, the bytes are
    // read as little-endian and the order stays 0.
    struct Case {
        int encode_order;
        int decode_order;  // given through the pointer; 0 detects a mark
        int reported;
    } cases[] = {{-1, -1, -1}, {1, 1, 1}, {0, 0, -1}, {-1, 0, 0}};
    for (const Case &c : cases) {
        std::string bytes = encode_utf16(text, c.encode_order);
        // The decoder reads and writes the order through the pointer, so each case needs a fresh
        // copy. Starting the count at -1 exposes a decoder that does not set it.
        int bo = c.decode_order, consumed = -1;
        EXPECT_TRUE(same_units(decoded(UmUnicode_DecodeUTF16Stateful(bytes.data(), static_cast<int>(bytes.size()),
                                                        "strict", &bo, &consumed)),
                  text))
            << "encoded with byte order " << c.encode_order;
        EXPECT_EQ(bo, c.reported);
        // The count includes the two bytes of the mark when there is one.
        EXPECT_EQ(consumed, static_cast<int>(bytes.size()));
    }
    // A big-endian mark is recognised and reported.
    std::string be = "\xfe\xff" + raw_utf16(u"A\u20ac", true);
    int bo = 0;
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF16(be.data(), static_cast<int>(be.size()), nullptr, &bo)),
              u"A\u20ac");
    EXPECT_EQ(bo, 1);
    // The length is explicit because the expected bytes contain a NUL, where a plain literal would
    // end.
    EXPECT_EQ(encode_utf16(u"A", 0), std::string("\xff\xfe\x41\x00", 4));
    EXPECT_EQ(encode_utf16(u"A", 1), std::string("\x00\x41", 2));
    EXPECT_EQ(encode_utf16(u"", 0), "\xff\xfe");
}

TEST(UnicodeRoundTrip, Utf7OverEveryUnit) {
    const Units text = all_units();
    // Bit 0 is set_o and bit 1 is white, so 0 to 3 cover the four combinations; 2, for example,
    // means set_o 0 and white 1.
    for (int flags = 0; flags < 4; flags++) {
        std::string bytes = encode_utf7(text, flags & 1, flags >> 1);
        EXPECT_TRUE(same_units(decoded(UmUnicode_DecodeUTF7(bytes.data(), static_cast<int>(bytes.size()),
                                               "strict")),
                  text))
            << "flags " << flags;
    }
    // Short cases where the shift ends matter.
    EXPECT_EQ(encode_utf7(u"\u00e9", 0, 0), "+AOk-");
    // 'a' is itself a base64 character, so without the '-' it would be read as part of the shifted
    // run.
    EXPECT_EQ(encode_utf7(u"\u00e9a", 0, 0), "+AOk-a");
    // '.' is not a base64 character and ends the run by itself, so no '-' is written.
    EXPECT_EQ(encode_utf7(u"\u00e9.", 0, 0), "+AOk.");
    // A bare '+' would open a shifted run, so the character is written as an empty one.
    EXPECT_EQ(encode_utf7(u"+", 0, 0), "+-");
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF7("+-", 2, nullptr)), u"+");
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF7("+AOk-", 5, nullptr)), u"\u00e9");
    // Only the first '-' is absorbed as the end of the run; the second is text.
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF7("+AOk--", 6, nullptr)), u"\u00e9-");
    // Surrogates, paired or not, read back as they were written.
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF7("+2D3eAA-", 8, nullptr)), u"\U0001F600");
    // Three base64 digits carry 18 bits: 3, A and A give 110111 and twelve zeros, which is 0xDC00
    // plus two padding bits.
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF7("+3AA-", 5, nullptr)), u"\xdc00");
    // '/' is written in base64 here but other encoders write it directly.
    EXPECT_EQ(encode_utf7(u"/", 0, 0), "+AC8-");
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF7("a/b", 3, nullptr)), u"a/b");
}

TEST(UnicodeRoundTrip, StatefulDecodersLeaveIncompleteInput) {
    int consumed = -1;
    // These are two bytes of a three-byte sequence, so the decoder reports no error and leaves
    // both for the next call.
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF8Stateful("\xe2\x82", 2, nullptr, &consumed)), u"");
    EXPECT_EQ(consumed, 0);
    // 0x41 cannot continue the sequence, yet this is no error: 0xE2 announces three bytes and only
    // two are present, so decoding stops after the 'a'.
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF8Stateful("a\xe2\x41", 3, nullptr, &consumed)), u"a");
    EXPECT_EQ(consumed, 1);
    int bo = -1;
    consumed = -1;
    // The literal is split so that 'B' is not taken as a further digit of the hex escape. The odd
    // third byte is half a unit and stays unread.
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF16Stateful("A\x00" "B", 3, nullptr, &bo, &consumed)),
              u"A");
    EXPECT_EQ(consumed, 2);
    // The first half of a pair waits for the rest of the stream.
    consumed = -1;
    // The last two bytes are 0xD83D in little-endian order, a high surrogate with nothing after
    // it.
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF16Stateful("A\x00\x3d\xd8", 4, nullptr, &bo, &consumed)),
              u"A");
    EXPECT_EQ(consumed, 2);
    // Empty input writes neither.
    bo = 7;
    // 7 is neither a byte order nor a possible count for empty input, so any write would show.
    consumed = 7;
    EXPECT_EQ(decoded(UmUnicode_DecodeUTF16Stateful("", 0, nullptr, &bo, &consumed)), u"");
    EXPECT_EQ(bo, 7);
    EXPECT_EQ(consumed, 7);
}

class UnicodeIconv : public ::testing::Test {
protected:
    // Skipping in SetUp also keeps the test body from running, so a later conversion failure is a
    // real one and not a missing command.
    void SetUp() override {
        if (system("iconv --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no iconv command";
    }
};

TEST_F(UnicodeIconv, Utf8AndUtf16AgreeWithIconv) {
    const Units text = all_scalars();
    // Both orders are named explicitly to iconv as LE or BE, so no mark is expected on either
    // side.
    const std::string le = raw_utf16(text, false), be = raw_utf16(text, true);
    std::string utf8;
    ASSERT_TRUE(iconv_convert("UTF-16LE", "UTF-8", le, &utf8));
    // Comparing inside EXPECT_TRUE keeps strings of several megabytes out of the failure message.
    EXPECT_TRUE(encode_utf8(text) == utf8) << "UTF-8 bytes differ from iconv's";
    EXPECT_TRUE(same_units(decoded(UmUnicode_DecodeUTF8(utf8.data(), static_cast<int>(utf8.size()), nullptr)),
              text));
    std::string from_iconv;
    ASSERT_TRUE(iconv_convert("UTF-8", "UTF-16LE", utf8, &from_iconv));
    EXPECT_TRUE(encode_utf16(text, -1) == from_iconv);
    ASSERT_TRUE(iconv_convert("UTF-8", "UTF-16BE", utf8, &from_iconv));
    EXPECT_TRUE(encode_utf16(text, 1) == from_iconv);
    // The second conversion has replaced the little-endian bytes, so this checks the hand-written
    // big-endian form against iconv as well.
    EXPECT_TRUE(be == from_iconv);
}

TEST_F(UnicodeIconv, Utf7DecodesBothWays) {
    // The encoders may choose different direct characters, so each side
    // decodes the other's output.
    Units text;
    // Every seventh unit is a sample of the range; surrogates are left out because a lone one is
    // not valid UTF-16 input for iconv.
    for (unsigned c = 0; c <= 0xFFFF; c += 7)
        if (c < 0xD800 || c > 0xDFFF)
            text.push_back(static_cast<char16_t>(c));
    text += u"plain text, with (direct) chars: +-/~\\ and \U0001F600 too.";
    std::string theirs;
    ASSERT_TRUE(iconv_convert("UTF-16LE", "UTF-7", raw_utf16(text, false), &theirs));
    EXPECT_TRUE(same_units(decoded(UmUnicode_DecodeUTF7(theirs.data(), static_cast<int>(theirs.size()),
                                           "strict")),
              text));
    std::string back;
    ASSERT_TRUE(iconv_convert("UTF-7", "UTF-16LE", encode_utf7(text, 0, 0), &back));
    EXPECT_TRUE(back == raw_utf16(text, false));
}

TEST_F(UnicodeIconv, Latin1AndAsciiAgreeWithIconv) {
    // The limit is the number of characters in the encoding and also selects which codec is called
    // below.
    struct Case {
        const char *name;
        unsigned limit;
    } cases[] = {{"ISO-8859-1", 256}, {"ASCII", 128}};
    for (const Case &c : cases) {
        Units text;
        for (unsigned u = 0; u < c.limit; u++)
            text.push_back(static_cast<char16_t>(u));
        std::string theirs;
        ASSERT_TRUE(iconv_convert("UTF-16LE", c.name, raw_utf16(text, false), &theirs));
        std::vector<Um_UNICODE> v(text.begin(), text.end());
        UmRef ours(c.limit == 256 ? UmUnicode_EncodeLatin1(v.data(), static_cast<int>(v.size()), nullptr)
                                  : UmUnicode_EncodeASCII(v.data(), static_cast<int>(v.size()), nullptr));
        ASSERT_TRUE(ours);
        EXPECT_TRUE(bytes_of(ours.get()) == theirs) << c.name;
        // Our decoder reads iconv's bytes, so the two directions are checked independently of each
        // other.
        EXPECT_TRUE(same_units(decoded(c.limit == 256
                              ? UmUnicode_DecodeLatin1(theirs.data(), static_cast<int>(theirs.size()), nullptr)
                              : UmUnicode_DecodeASCII(theirs.data(), static_cast<int>(theirs.size()), nullptr)),
                  text));
    }
}

TEST(UnicodeRoundTrip, EscapeCodecs) {
    const Units text = all_units();
    std::vector<Um_UNICODE> v(text.begin(), text.end());
    UmRef esc(UmUnicode_EncodeUnicodeEscape(v.data(), static_cast<int>(v.size())));
    ASSERT_TRUE(esc);
    EXPECT_TRUE(same_units(decoded(UmUnicode_DecodeUnicodeEscape(UmString_AS_STRING(esc.get()),
                                                    UmString_GET_SIZE(esc.get()), "strict")),
              text));
    // This first result is not decoded; it only shows that the encoder accepts every unit,
    // backslash included.
    UmRef raw(UmUnicode_EncodeRawUnicodeEscape(v.data(), static_cast<int>(v.size())));
    ASSERT_TRUE(raw);
    // Backslashes are written as they are in this codec, so "\u" in the text
    // reads back as an escape: compare a text without backslashes.
    Units plain;
    for (char16_t c : text)
        if (c != '\\')
            plain.push_back(c);
    std::vector<Um_UNICODE> pv(plain.begin(), plain.end());
    raw.reset(UmUnicode_EncodeRawUnicodeEscape(pv.data(), static_cast<int>(pv.size())));
    ASSERT_TRUE(raw);
    EXPECT_TRUE(same_units(decoded(UmUnicode_DecodeRawUnicodeEscape(UmString_AS_STRING(raw.get()),
                                                       UmString_GET_SIZE(raw.get()), "strict")),
              plain));
}

}  // namespace
