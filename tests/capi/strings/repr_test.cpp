// repr and printing of str, escape decoding, conversions through the codec
// registry.
#include <cstdio>

#include "strtest.h"

using strtest::bytes_of;
using strtest::lit;
using strtest::outcome;

// The smart form switches to double quotes only if the text holds a single quote and no double
// quote; with both present it keeps single quotes and escapes the inner one. The plain form always
// uses single quotes. Only tab, newline and carriage return get short escapes, so \x0b is written
// in hex. Space and '~' are the ends of the range printed as is; \x1f and \x7f lie just outside
// it.
TEST(Repr, QuotesAndEscapes) {
    struct {
        std::string bytes;
        const char *smart;  // UmString_Repr(s, 1), the repr slot
        const char *plain;  // UmString_Repr(s, 0)
    } cases[] = {
        {"abc", "'abc'", "'abc'"},
        {"", "''", "''"},
        {"it's", "\"it's\"", "'it\\'s'"},
        {"both'\"", "'both\\'\"'", "'both\\'\"'"},
        {"say \"hi\"", "'say \"hi\"'", "'say \"hi\"'"},
        {std::string("\x00\x7f\x80\xff", 4), "'\\x00\\x7f\\x80\\xff'", "'\\x00\\x7f\\x80\\xff'"},
        {"\t\n\r\x0b\x1f", "'\\t\\n\\r\\x0b\\x1f'", "'\\t\\n\\r\\x0b\\x1f'"},
        {"back\\slash", "'back\\\\slash'", "'back\\\\slash'"},
        {"~ !", "'~ !'", "'~ !'"},
    };
    for (auto &c : cases) {
        // The size is passed because one row begins with a NUL byte, which would otherwise end the
        // text at once.
        UmRef s(UmString_FromStringAndSize(c.bytes.data(), static_cast<int>(c.bytes.size())));
        EXPECT_EQ(um_repr(s.get()), c.smart);
        UmRef smart(UmString_Repr(s.get(), 1));
        ASSERT_TRUE(smart);
        EXPECT_EQ(bytes_of(smart.get()), c.smart);
        UmRef plain(UmString_Repr(s.get(), 0));
        ASSERT_TRUE(plain);
        EXPECT_EQ(bytes_of(plain.get()), c.plain);
    }
    UmRef i(UmInt_FromLong(1));
    // An object that is not a str must give null and an error, not have its memory read as a str.
    EXPECT_EQ(UmString_Repr(i.get(), 1), nullptr);
    EXPECT_EQ(um_take_error().rfind("SystemError", 0), 0u);
}

// Raw printing writes the bytes themselves, and flag 0 writes the repr, here in double quotes
// because of the apostrophe. The "|" marks where the first output ends.
TEST(Repr, PrintSlot) {
    UmRef s(UmString_FromStringAndSize("it's\n\x01", 6));
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(UmObject_Print(s.get(), fp, UM_PRINT_RAW), 0);
    std::fputs("|", fp);
    EXPECT_EQ(UmObject_Print(s.get(), fp, 0), 0);
    // The stream was last written to, and C requires a repositioning call before it may be read.
    std::rewind(fp);
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
    std::fclose(fp);
    EXPECT_EQ(std::string(buf, n), std::string("it's\n\x01|\"it's\\n\\x01\""));
}

TEST(Repr, PrintOfASubclassInstanceUsesItsStr) {
    UmRef ns(UmDict_New());
    UmRef cls(UmObject_CallFunction(reinterpret_cast<UmObject *>(&UmType_Type), "s(O)O",
                                    "printstr", &UmString_Type, ns.get()));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef inst(UmObject_CallFunction(cls.get(), "s", "sub"));
    ASSERT_TRUE(inst) << um_take_error();
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // The slot is called directly on the subclass instance. The raw form prints sub and the other
    // form 'sub', and the two follow each other without a separator.
    EXPECT_EQ(UmString_Type.tp_print(inst.get(), fp, UM_PRINT_RAW), 0);
    EXPECT_EQ(UmString_Type.tp_print(inst.get(), fp, 0), 0);
    std::rewind(fp);
    char buf[32] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
    std::fclose(fp);
    EXPECT_EQ(std::string(buf, n), "sub'sub'");
}

namespace {

// Decodes the text and returns the repr of the result, or the error as text. A null errors behaves
// like "strict", and recode, if given, names the encoding for runs of high bytes.
std::string decode(const std::string &in, const char *errors, const char *recode = nullptr) {
    return outcome(UmString_DecodeEscape(in.data(), static_cast<int>(in.size()), errors, 0, recode));
}

}  // namespace

// An octal escape takes at most three digits and keeps the low 8 bits: \1234 is \123, or 'S',
// followed by '4', and \777 is 511, cut to 255. Unknown escapes keep their backslash. For a bad
// \x, "replace" puts a '?' in front and "ignore" does not, but in both the text of the escape
// stays. A lone backslash at the end is an error even with "ignore".
TEST(DecodeEscape, Escapes) {
    struct {
        std::string in;
        const char *errors;
        std::string expected;
    } cases[] = {
        {"plain", nullptr, "'plain'"},
        {"", nullptr, "''"},
        {"a\\\nb", nullptr, "'ab'"},
        {"\\\\\\'\\\"", nullptr, "'\\\\\\'\"'"},
        {"\\b\\f\\t\\n\\r\\v\\a", nullptr, "'\\x08\\x0c\\t\\n\\r\\x0b\\x07'"},
        {"\\101\\7\\0", nullptr, "'A\\x07\\x00'"},
        {"\\777", nullptr, "'\\xff'"},
        {"\\1234", nullptr, "'S4'"},
        {"\\8", nullptr, "'\\\\8'"},
        {"\\q\\u1234", nullptr, "'\\\\q\\\\u1234'"},
        {"\\x41\\x4a\\x4A\\xfF", nullptr, "'AJJ\\xff'"},
        {"\\x4", nullptr, "ValueError: invalid \\x escape"},
        {"\\x4", "strict", "ValueError: invalid \\x escape"},
        {"\\x4", "replace", "'?\\\\x4'"},
        {"\\x4", "ignore", "'\\\\x4'"},
        {"\\xg1z", "replace", "'?\\\\xg1z'"},
        {"\\x", "ignore", "'\\\\x'"},
        {"\\x4", "bogus", "ValueError: decoding error; unknown error handling code: bogus"},
        {"\\", nullptr, "ValueError: Trailing \\ in string"},
        {"ab\\", "ignore", "ValueError: Trailing \\ in string"},
        {"\\\n", nullptr, "''"},
    };
    for (auto &c : cases)
        EXPECT_EQ(decode(c.in, c.errors), c.expected) << c.in;
}

TEST(DecodeEscape, RecodesRunsOfHighBytes) {
    // UTF-8 text re-encoded into Latin-1; escapes still apply around it.
    EXPECT_EQ(decode("caf\xc3\xa9 \\x41\xc3\xa9\xc3\xa8!", nullptr, "latin-1"),
              "'caf\\xe9 A\\xe9\\xe8!'");
    // Recoding to UTF-8 decodes the pair and encodes it again, so the same two bytes come back.
    EXPECT_EQ(decode("\xc3\xa9", nullptr, "utf-8"), "'\\xc3\\xa9'");
    // 0xff cannot occur in UTF-8, so the decoding half fails before Latin-1 is reached.
    EXPECT_EQ(decode("\xff", nullptr, "latin-1").rfind("UnicodeDecodeError", 0), 0u);
}

// ---------------------------------------------------------------------------
// A small codec registered for these tests: "test-int" decodes to the int 5
// and encodes to u"abc"; "test-echo" returns its argument; "test-grow"
// encodes any text as 64 bytes.

namespace {

// A codec function returns a pair of the result and a length. The result here is deliberately not
// a string, to reach the type checks of the callers.
UmObject *ret_int(UmObject *, UmObject *) {
    return Um_BuildValue("(ii)", 5, 0);
}
UmObject *ret_unicode(UmObject *, UmObject *) {
    UmRef u(UmUnicode_Decode("abc", 3, "latin-1", nullptr));
    return Um_BuildValue("(Oi)", u.get(), 3);
}
// The item is borrowed from the argument tuple; "O" takes a new reference for the pair, so nothing
// is released here.
UmObject *ret_same(UmObject *, UmObject *args) {
    return Um_BuildValue("(Oi)", UmTuple_GET_ITEM(args, 0), 0);
}
UmObject *ret_64(UmObject *, UmObject *) {
    std::string bytes(64, 'g');
    return Um_BuildValue("(s#i)", bytes.data(), 64, 0);
}

// search() picks entries by index, so their order must not change.
UmMethodDef codec_functions[] = {
    {"ret_int", ret_int, METH_VARARGS, nullptr},
    {"ret_unicode", ret_unicode, METH_VARARGS, nullptr},
    {"ret_same", ret_same, METH_VARARGS, nullptr},
    {"ret_64", ret_64, METH_VARARGS, nullptr},
};

// Names are compared exactly, yet a test below finds "Test-Echo", so the registry must pass the
// name in lower case.
UmObject *search(UmObject *, UmObject *name) {
    const std::string n = bytes_of(name);
    UmMethodDef *enc, *dec;
    if (n == "test-int") {
        // The two directions differ on purpose: encoding gives unicode, entry 1, and decoding
        // gives an int, entry 0.
        enc = &codec_functions[1];
        dec = &codec_functions[0];
    } else if (n == "test-echo") {
        enc = dec = &codec_functions[2];
    } else if (n == "test-grow") {
        enc = dec = &codec_functions[3];
    } else {
        // None means that the name is not known here, so lookups of other codecs are not turned
        // into errors.
        Um_RETURN_NONE;
    }
    // The order is encoder, decoder, then the two stream entries, left as None. "N" hands over the
    // new function references, where "O" would add one more and leak them.
    return Um_BuildValue("(NNOO)", UmCFunction_New(enc, nullptr), UmCFunction_New(dec, nullptr),
                         Um_None, Um_None);
}

// With METH_O the name arrives directly as the second parameter, not wrapped in a tuple as for the
// codec functions.
UmMethodDef search_def = {"search", search, METH_O, nullptr};

class CodecTest : public ::testing::Test {
protected:
    // Runs once for the whole suite; registering before each test would pile up copies of the same
    // search function.
    static void SetUpTestSuite() {
        UmRef f(UmCFunction_New(&search_def, nullptr));
        ASSERT_EQ(UmCodec_Register(f.get()), 0) << um_take_error();
    }
};

}  // namespace

// The Object forms return whatever the codec produced, while the String forms insist on a str. So
// the int 5 passes the first and fails the second, and u'abc' becomes 'abc' only in the second.
TEST_F(CodecTest, DecodedAndEncodedStrings) {
    UmRef s(UmString_FromString("xyz"));
    UmRef five(UmString_AsDecodedObject(s.get(), "test-int", nullptr));
    EXPECT_EQ(outcome(five.release()), "5");
    EXPECT_EQ(outcome(UmString_AsDecodedString(s.get(), "test-int", nullptr)),
              "TypeError: decoder did not return a string object (type=int)");
    // A unicode result is encoded with the default encoding.
    EXPECT_EQ(outcome(UmString_AsEncodedObject(s.get(), "test-int", nullptr)), "u'abc'");
    EXPECT_EQ(outcome(UmString_AsEncodedString(s.get(), "test-int", nullptr)), "'abc'");
    UmRef same(UmString_AsDecodedString(s.get(), "test-echo", "strict"));
    EXPECT_EQ(same.get(), s.get());
    EXPECT_EQ(outcome(UmString_Decode("pq", 2, "test-echo", nullptr)), "'pq'");
    EXPECT_EQ(outcome(UmString_Encode("pq", 2, "test-echo", nullptr)), "'pq'");
    EXPECT_EQ(outcome(UmString_Encode("pq", 2, "test-int", nullptr)), "'abc'");
    UmRef i(UmInt_FromLong(1));
    EXPECT_EQ(outcome(UmString_AsDecodedObject(i.get(), "test-echo", nullptr)),
              "TypeError: bad argument type for built-in operation");
}

// The methods accept both str and unicode from the codec and leave unicode as it is, but they
// still reject an int.
TEST_F(CodecTest, EncodeAndDecodeMethods) {
    UmRef s(UmString_FromString("xyz"));
    EXPECT_EQ(outcome(UmObject_CallMethod(s.get(), "decode", "s", "test-int")),
              "TypeError: decoder did not return a string/unicode object (type=int)");
    EXPECT_EQ(outcome(UmObject_CallMethod(s.get(), "encode", "s", "test-int")), "u'abc'");
    EXPECT_EQ(outcome(UmObject_CallMethod(s.get(), "encode", "ss", "test-echo", "ignore")),
              "'xyz'");
    EXPECT_EQ(outcome(UmObject_CallMethod(s.get(), "decode", "s", "Test-Echo")), "'xyz'");
}

TEST_F(CodecTest, RecodingThatGrowsPastTheReservedRoom) {
    // Every run of high bytes becomes 64 bytes, far more than four times
    // the input: the result grows instead of being written past its end.
    std::string in;
    // The '.' ends each run, which makes 50 separate recodings. The input is 150 bytes and the
    // output 50 * 65 = 3250, well past four times the input, 600. Without the dots there would be
    // a single run, and its 64 bytes would fit.
    for (int i = 0; i < 50; ++i)
        in += "\xc3\xa9.";
    UmRef r(UmString_DecodeEscape(in.data(), static_cast<int>(in.size()), nullptr, 0,
                                  "test-grow"));
    ASSERT_TRUE(r) << um_take_error();
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += std::string(64, 'g') + ".";
    EXPECT_EQ(bytes_of(r.get()), expected);
}
