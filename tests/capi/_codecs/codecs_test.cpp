// The _codecs module: the coder wrappers (results cross-checked with the
// iconv tool for UTF-8, UTF-16 and Latin-1), their consumed counts and
// error schemes, and the registry functions.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "umtest_env.h"

namespace {

// The reference is kept in a static for the rest of the process, so callers use the result as
// borrowed and do not release it.
UmObject *codecs_module() {
    static UmObject *m = UmImport_ImportModule("_codecs");
    return m;
}

// The size counts 16-bit units, not characters: U+1F600 goes in as a surrogate pair and counts as
// two. The caller owns the result.
UmObject *unicode_of(const std::u16string &s) {
    return UmUnicode_FromUnicode(reinterpret_cast<const Um_UNICODE *>(s.data()),
                                 static_cast<int>(s.size()));
}

// A null or wrongly typed object records a failure and yields a marker text, so the test can carry
// on without reading through a bad pointer.
std::u16string units_of(UmObject *u) {
    if (u == nullptr || !UmUnicode_Check(u)) {
        ADD_FAILURE() << "expected a unicode, got " << (u ? um_repr(u) : "null");
        return u"<no unicode>";
    }
    return std::u16string(reinterpret_cast<const char16_t *>(UmUnicode_AS_UNICODE(u)),
                          static_cast<size_t>(UmUnicode_GET_SIZE(u)));
}

std::string bytes_of(UmObject *s) {
    if (s == nullptr || !UmString_Check(s)) {
        ADD_FAILURE() << "expected a str, got " << (s ? um_repr(s) : "null");
        return "<no str>";
    }
    // The size comes from the object, not from a terminator, so zero bytes inside the result are
    // kept.
    return std::string(UmString_AS_STRING(s), static_cast<size_t>(UmString_GET_SIZE(s)));
}

// Item 0 of a (result, length) pair, with the length checked.
UmObject *first(UmObject *pair, int length) {
    if (pair == nullptr || !UmTuple_Check(pair) || UmTuple_GET_SIZE(pair) != 2) {
        ADD_FAILURE() << "expected a pair, got " << (pair ? um_repr(pair) : um_take_error());
        return nullptr;
    }
    // A wrong length is recorded, but the item is still returned so that its content gets compared
    // too.
    EXPECT_EQ(UmInt_AsLong(UmTuple_GET_ITEM(pair, 1)), length) << um_repr(pair);
    // The item is borrowed from the pair, so the pair must stay in its UmRef for as long as the
    // result is used.
    return UmTuple_GET_ITEM(pair, 0);
}

std::string encoded(const char *fn, const std::u16string &text, const char *errors = nullptr) {
    UmRef u(unicode_of(text));
    UmRef r(errors ? UmObject_CallMethod(codecs_module(), fn, "(Os)", u.get(), errors)
                   : UmObject_CallMethod(codecs_module(), fn, "(O)", u.get()));
    return bytes_of(first(r.get(), static_cast<int>(text.size())));
}

std::u16string decoded(const char *fn, const std::string &data, const char *errors = nullptr) {
    // s# carries the size along, so data may hold zero bytes, and z lets a null errors pointer
    // stand for no scheme given. The check below expects the whole input to be consumed.
    UmRef r(UmObject_CallMethod(codecs_module(), fn, "(s#z)", data.data(),
                                static_cast<int>(data.size()), errors));
    return units_of(first(r.get(), static_cast<int>(data.size())));
}

// Runs iconv over data; its output, or "<iconv failed>".
std::string iconv(const std::string &data, const char *from, const char *to) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
    char in[] = "/tmp/umcodecsXXXXXX";
    int fd = mkstemp(in);
    if (fd < 0)
        return "<iconv failed>";
    close(fd);
    std::string out = std::string(in) + ".out";
    {
        // The inner block closes the stream, which flushes the data to disk before iconv opens the
        // file.
        std::ofstream f(in, std::ios::binary);
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::string cmd = std::string("iconv -f ") + from + " -t " + to + " < " + in + " > " + out;
    int status = std::system(cmd.c_str());
    std::ifstream f(out, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string result((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Both files are removed before the status is looked at, so a failed conversion leaves none
    // behind.
    std::remove(in);
    std::remove(out.c_str());
    // std::system returns a wait status, not an exit code, so it has to be taken apart with the
    // wait macros. An iconv that ended by a signal counts as failed too.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<iconv failed>";
    return result;
}

// Text across the planes: ASCII, Latin-1, Greek, CJK, a character beyond
// the BMP as a surrogate pair, and the last BMP non-character neighbour.
const std::u16string kText = u"plain ASCII, caf\u00e9 \u00ff, \u03b1\u03b2\u03b3 \u4e2d\u6587 "
                             u"\U0001F600 \u20ac\ufffd\n";

TEST(Codecs, UtfEncodersAgreeWithIconv) {
    std::string utf8 = encoded("utf_8_encode", kText);
    // Stops here if the encoder gave no string; the marker text would otherwise be passed on to
    // iconv as if it were data.
    ASSERT_NE(utf8, "<no str>");
    EXPECT_EQ(iconv(utf8, "UTF-8", "UTF-16LE"), encoded("utf_16_le_encode", kText));
    EXPECT_EQ(iconv(utf8, "UTF-8", "UTF-16BE"), encoded("utf_16_be_encode", kText));
    // utf_16_encode writes the little-endian mark and little-endian units.
    EXPECT_EQ(encoded("utf_16_encode", kText),
              "\xff\xfe" + iconv(utf8, "UTF-8", "UTF-16LE"));
    // iconv has to read the module's bytes as valid UTF-8 and, coming back from UTF-16, produce
    // the very same bytes.
    std::string round = iconv(iconv(utf8, "UTF-8", "UTF-16BE"), "UTF-16BE", "UTF-8");
    EXPECT_EQ(round, utf8);

    // A text of its own, because kText has characters above U+00FF that Latin-1 can't hold.
    const std::u16string latin = u"Gr\u00fc\u00dfe, \u00a0\u00bf\u00ff\x01\x7f";
    EXPECT_EQ(iconv(encoded("utf_8_encode", latin), "UTF-8", "LATIN1"),
              encoded("latin_1_encode", latin));
}

TEST(Codecs, UtfDecodersAgreeWithIconv) {
    // The UTF-8 input is made by iconv from UTF-16, so the UTF-8 decoder is not merely tested
    // against the module's own UTF-8 encoder.
    std::string utf8 = iconv(encoded("utf_16_le_encode", kText), "UTF-16LE", "UTF-8");
    EXPECT_EQ(decoded("utf_8_decode", utf8), kText);
    EXPECT_EQ(decoded("utf_16_le_decode", iconv(utf8, "UTF-8", "UTF-16LE")), kText);
    EXPECT_EQ(decoded("utf_16_be_decode", iconv(utf8, "UTF-8", "UTF-16BE")), kText);
    // iconv's "UTF-16" writes a byte-order mark; the decoder follows it.
    EXPECT_EQ(decoded("utf_16_decode", iconv(utf8, "UTF-8", "UTF-16")), kText);
    // In Latin-1 byte i is code unit i, so all 256 values, zero included, have a known result.
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    std::u16string expected;
    for (int i = 0; i < 256; i++)
        expected += static_cast<char16_t>(i);
    EXPECT_EQ(decoded("latin_1_decode", all), expected);
    EXPECT_EQ(decoded("utf_8_decode", iconv(all, "LATIN1", "UTF-8")), expected);
}

TEST(Codecs, IncompleteInputIsLeftOverUnlessFinal) {
    // A two-byte sequence cut after its first byte.
    UmRef part(UmObject_CallMethod(codecs_module(), "utf_8_decode", "(s#zi)", "ab\xc3", 3,
                                   nullptr, 0));
    // 0xc3 opens a two-byte sequence. With the final flag 0 the decoder reports 2 of the 3 bytes
    // as consumed, and the caller would pass the last one again with more data.
    EXPECT_EQ(units_of(first(part.get(), 2)), u"ab");
    EXPECT_EQ(UmObject_CallMethod(codecs_module(), "utf_8_decode", "(s#zi)", "ab\xc3", 3,
                                  nullptr, 1),
              nullptr);
    // rfind with position 0 can match at the start alone, so this is a prefix test; text that
    // doesn't match gives npos, not 0.
    EXPECT_EQ(um_take_error().rfind("UnicodeDecodeError: 'utf8' codec can't decode byte 0xc3 in "
                                    "position 2",
                                    0),
              0u);
    UmRef replaced(UmObject_CallMethod(codecs_module(), "utf_8_decode", "(s#si)", "ab\xc3", 3,
                                       "replace", 1));
    // With the final flag set all 3 bytes count as consumed, and the cut sequence becomes one
    // U+FFFD.
    EXPECT_EQ(units_of(first(replaced.get(), 3)), u"ab\ufffd");

    // Pieces of UTF-16 with an odd byte at the end.
    UmRef odd(UmObject_CallMethod(codecs_module(), "utf_16_le_decode", "(s#zi)", "a\0b", 3,
                                  nullptr, 0));
    // The bytes 'a' and zero make one little-endian unit. The third byte is half a unit, so the
    // consumed count is 2.
    EXPECT_EQ(units_of(first(odd.get(), 2)), u"a");
    EXPECT_EQ(UmObject_CallMethod(codecs_module(), "utf_16_le_decode", "(s#zi)", "a\0b", 3,
                                  nullptr, 1),
              nullptr);
    EXPECT_EQ(um_take_error().rfind("UnicodeDecodeError: ", 0), 0u);
}

TEST(Codecs, Utf16ExReportsTheByteOrderItFound) {
    struct Case {
        std::string data;
        int byteorder_in, byteorder_out;
        std::u16string text;
    };
    // The order is 0 for undecided, -1 for little-endian and 1 for big-endian. With 0 going in, a
    // mark settles it and is left out of the text; without a mark the data is read as
    // little-endian here and 0 comes back. The explicit sizes keep the zero bytes, and one literal
    // is split because the 'a' would otherwise join the hex escape before it.
    const Case cases[] = {
        {std::string("\xfe\xff\0a", 4), 0, 1, u"a"},
        {std::string("\xff\xfe" "a\0", 4), 0, -1, u"a"},
        {std::string("a\0", 2), 0, 0, u"a"},
        {std::string("\0a", 2), 1, 1, u"a"},
    };
    for (const Case &k : cases) {
        UmRef r(UmObject_CallMethod(codecs_module(), "utf_16_ex_decode", "(s#zii)", k.data.data(),
                                    static_cast<int>(k.data.size()), nullptr, k.byteorder_in, 1));
        ASSERT_TRUE(r && UmTuple_Check(r.get()) && UmTuple_GET_SIZE(r.get()) == 3)
            << um_take_error();
        EXPECT_EQ(units_of(UmTuple_GET_ITEM(r.get(), 0)), k.text);
        // This works out to the full size of the data, 4 or 2, so a byte-order mark counts as
        // consumed although it adds no text.
        EXPECT_EQ(UmInt_AsLong(UmTuple_GET_ITEM(r.get(), 1)), 4 - (k.data.size() == 2 ? 2 : 0));
        EXPECT_EQ(UmInt_AsLong(UmTuple_GET_ITEM(r.get(), 2)), k.byteorder_out);
    }
}

TEST(Codecs, EscapeCodecsAndRawBuffers) {
    UmRef quoted(UmObject_CallMethod(codecs_module(), "escape_encode", "(s)", "it's\n"));
    // The repr's text without the quotes, and its own length.
    EXPECT_EQ(bytes_of(first(quoted.get(), 7)), "it\\'s\\n");
    UmRef back(UmObject_CallMethod(codecs_module(), "escape_decode", "(s)", "it\\'s\\n\\x41"));
    // The 11 is the length of the escaped input: it (2), \' (2), s (1), \n (2) and \x41 (4). The
    // result has 6 bytes.
    EXPECT_EQ(bytes_of(first(back.get(), 11)), "it's\nA");
    // \x needs two hex digits, so a single one is refused.
    EXPECT_EQ(UmObject_CallMethod(codecs_module(), "escape_decode", "(s)", "\\x4"), nullptr);
    EXPECT_EQ(um_take_error().rfind("ValueError: ", 0), 0u);
    UmRef u(unicode_of(u"abc"));
    EXPECT_EQ(UmObject_CallMethod(codecs_module(), "escape_encode", "(O)", u.get()), nullptr);
    EXPECT_EQ(um_take_error().rfind("TypeError: ", 0), 0u);

    UmRef internal(UmObject_CallMethod(codecs_module(), "unicode_internal_encode", "(O)",
                                       u.get()));
    // Three units of two bytes each, low byte first. The length is counted in bytes here, so it is
    // 6 and not 3.
    EXPECT_EQ(bytes_of(first(internal.get(), 6)), std::string("a\0b\0c\0", 6));
    UmRef same(UmObject_CallMethod(codecs_module(), "unicode_internal_decode", "(O)", u.get()));
    // A unicode argument comes back as the very same object, and its length is counted in units,
    // hence 3.
    EXPECT_EQ(first(same.get(), 3), u.get());
    // Bytes at an odd address: the units are copied, not read in place.
    UmRef raw(UmObject_CallMethod(codecs_module(), "unicode_internal_decode", "(s#)",
                                  "xa\0b\0" + 1, 4));
    // Four bytes are consumed and give two units.
    EXPECT_EQ(units_of(first(raw.get(), 4)), u"ab");

    UmRef copy(UmObject_CallMethod(codecs_module(), "readbuffer_encode", "(s#)", "a\0b", 3));
    EXPECT_EQ(bytes_of(first(copy.get(), 3)), std::string("a\0b", 3));
    UmRef chars(UmObject_CallMethod(codecs_module(), "charbuffer_encode", "(s)", "xyz"));
    EXPECT_EQ(bytes_of(first(chars.get(), 3)), "xyz");

    const std::u16string esc = u"a\\b\u00e9\u20ac\n";
    EXPECT_EQ(encoded("unicode_escape_encode", esc), "a\\\\b\\xe9\\u20ac\\n");
    EXPECT_EQ(decoded("unicode_escape_decode", "a\\\\b\\xe9\\u20ac\\n"), esc);
    EXPECT_EQ(encoded("raw_unicode_escape_encode", esc), "a\\b\xe9\\u20ac\n");
    EXPECT_EQ(decoded("raw_unicode_escape_decode", "a\\b\xe9\\u20ac\n"), esc);
    EXPECT_EQ(decoded("utf_7_decode", encoded("utf_7_encode", kText)), kText);
    // A stands for itself. U+00E9 is the 16 bits 00000000 11101001, cut into 000000, 001110 and
    // 1001 padded to 100100: 0, 14 and 36, which are A, O and k in base64.
    EXPECT_EQ(encoded("utf_7_encode", u"A\u00e9"), "A+AOk-");
}

TEST(Codecs, ErrorSchemesAndCharmaps) {
    EXPECT_EQ(encoded("ascii_encode", u"a\u00e9b", "replace"), "a?b");
    // The reference is decimal: 0x20ac is 8364.
    EXPECT_EQ(encoded("latin_1_encode", u"a\u20acb", "xmlcharrefreplace"), "a&#8364;b");
    // The literal is split because b is a hex digit and would become part of the \xff escape.
    EXPECT_EQ(decoded("ascii_decode", "a\xff" "b", "ignore"), u"ab");
    UmRef u(unicode_of(u"\u00e9"));
    EXPECT_EQ(UmObject_CallMethod(codecs_module(), "ascii_encode", "(O)", u.get()), nullptr);
    EXPECT_EQ(um_take_error(), "UnicodeEncodeError: 'ascii' codec can't encode character "
                               "u'\\xe9' in position 0: ordinal not in range(128)");
    // The character can't be encoded, so the call needs the named handler and fails on the lookup
    // instead of with an encoding error.
    EXPECT_EQ(UmObject_CallMethod(codecs_module(), "ascii_encode", "(Os)", u.get(), "nosuch"),
              nullptr);
    EXPECT_EQ(um_take_error(), "LookupError: unknown error handler name 'nosuch'");

    // No mapping, or None, is Latin-1.
    UmRef plain(UmObject_CallMethod(codecs_module(), "charmap_decode", "(s#)", "\xe9", 1));
    EXPECT_EQ(units_of(first(plain.get(), 1)), u"\u00e9");
    UmRef none(UmObject_CallMethod(codecs_module(), "charmap_decode", "(s#zO)", "\xe9", 1,
                                   nullptr, Um_None));
    EXPECT_EQ(units_of(first(none.get(), 1)), u"\u00e9");
    // The keys are byte values. A None inside the mapping marks 'b' as undefined, unlike None in
    // place of the mapping, so "replace" turns it into U+FFFD.
    UmRef decmap(Um_BuildValue("{i:i,i:O}", 'a', 0x3b1, 'b', Um_None));
    UmRef mapped(UmObject_CallMethod(codecs_module(), "charmap_decode", "(s#sO)", "ab", 2,
                                     "replace", decmap.get()));
    EXPECT_EQ(units_of(first(mapped.get(), 2)), u"\u03b1\ufffd");
    UmRef encmap(Um_BuildValue("{i:i}", 0x3b1, 'a'));
    UmRef alpha(unicode_of(u"\u03b1\u03b1"));
    UmRef enc(UmObject_CallMethod(codecs_module(), "charmap_encode", "(OzO)", alpha.get(), nullptr,
                                  encmap.get()));
    // The encoding map goes the other way, from character to byte; both alphas become 'a', and the
    // length counts the two units read.
    EXPECT_EQ(bytes_of(first(enc.get(), 2)), "aa");
    // A str argument of an encoder is coerced through the default encoding.
    UmRef fromstr(UmObject_CallMethod(codecs_module(), "utf_8_encode", "(s)", "abc"));
    EXPECT_EQ(bytes_of(first(fromstr.get(), 3)), "abc");
    // The default encoding is ASCII at this point, so the byte 0xff fails while the argument is
    // being decoded. That is why an encoder call ends in a decode error.
    EXPECT_EQ(UmObject_CallMethod(codecs_module(), "utf_8_encode", "(s)", "\xff"), nullptr);
    EXPECT_EQ(um_take_error().rfind("UnicodeDecodeError: 'ascii' codec", 0), 0u);
}

// A search function that knows "test-rot", built from the module's own
// latin-1 wrappers, and "ascii" (so that the default encoding can always
// be set back, with or without the encodings package).
UmObject *search(UmObject *, UmObject *name) {
    // None tells the registry that this function doesn't know the name. It is an answer and not an
    // error, so no exception is set.
    if (!UmString_Check(name))
        Um_RETURN_NONE;
    const char *which;
    if (strcmp(UmString_AS_STRING(name), "test-rot") == 0)
        which = "latin_1";
    else if (strcmp(UmString_AS_STRING(name), "ascii") == 0)
        which = "ascii";
    else
        Um_RETURN_NONE;
    UmObject *m = codecs_module();
    UmRef enc(UmObject_GetAttrString(m, (std::string(which) + "_encode").c_str()));
    UmRef dec(UmObject_GetAttrString(m, (std::string(which) + "_decode").c_str()));
    // The registry expects four items, the first two being the encoder and the decoder; the last
    // two are not used by these tests. "O" takes references of its own, so enc and dec may be
    // released on return.
    return Um_BuildValue("(OOOO)", enc.get(), dec.get(), Um_None, Um_None);
}
UmMethodDef search_def = {"search", search, METH_O, nullptr};

TEST(Codecs, RegistryFunctions) {
    UmObject *m = codecs_module();
    ASSERT_TRUE(m) << um_take_error();
    UmRef fn(UmCFunction_NewEx(&search_def, nullptr, nullptr));
    UmRef none(UmObject_CallMethod(m, "register", "(O)", fn.get()));
    EXPECT_EQ(none.get(), Um_None);
    // The search function compares with "test-rot", so this passes only if the registry lowers the
    // case and turns the space into a hyphen before it asks.
    UmRef codec(UmObject_CallMethod(m, "lookup", "(s)", "Test Rot"));
    ASSERT_TRUE(codec && UmTuple_Check(codec.get())) << um_take_error();
    EXPECT_EQ(UmTuple_GET_SIZE(codec.get()), 4);
    UmRef u(unicode_of(u"\u00e9"));
    UmRef e(UmObject_CallMethod(m, "encode", "(Os)", u.get(), "test-rot"));
    // encode and decode of the registry return the bare result, not a pair with a length, so first
    // is not used here.
    EXPECT_EQ(bytes_of(e.get()), "\xe9");
    UmRef d(UmObject_CallMethod(m, "decode", "(ss)", "\xe9", "test-rot"));
    EXPECT_EQ(units_of(d.get()), u"\u00e9");
    UmRef e2(UmObject_CallMethod(m, "encode", "(Oss)", u.get(), "test-rot", "strict"));
    EXPECT_EQ(bytes_of(e2.get()), "\xe9");
    // Without an encoding the default one is used: made "test-rot" here
    // (Latin-1), so that a byte above 127 decodes.
    ASSERT_EQ(UmUnicode_SetDefaultEncoding("test-rot"), 0) << um_take_error();
    UmRef viadefault(UmObject_CallMethod(m, "decode", "(s)", "\xe9"));
    UmRef encdefault(UmObject_CallMethod(m, "encode", "(O)", u.get()));
    // The default encoding is shared by the whole process, and other tests rely on ASCII. It is
    // set back before the two results are looked at.
    ASSERT_EQ(UmUnicode_SetDefaultEncoding("ascii"), 0) << um_take_error();
    EXPECT_EQ(units_of(viadefault.get()), u"\u00e9");
    EXPECT_EQ(bytes_of(encdefault.get()), "\xe9");

    EXPECT_EQ(UmObject_CallMethod(m, "lookup", "(s)", "no-such-codec"), nullptr);
    EXPECT_EQ(um_take_error(), "LookupError: unknown encoding: no-such-codec");
    EXPECT_EQ(UmObject_CallMethod(m, "register", "(i)", 1), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: argument must be callable");

    UmRef strict(UmObject_CallMethod(m, "lookup_error", "(s)", "strict"));
    EXPECT_TRUE(strict && UmObject_IsCallable(strict.get()));
    UmRef reg(UmObject_CallMethod(m, "register_error", "(sO)", "test.same", strict.get()));
    EXPECT_EQ(reg.get(), Um_None);
    UmRef again(UmObject_CallMethod(m, "lookup_error", "(s)", "test.same"));
    // The same object must come back, since the handler was registered under a second name and not
    // wrapped.
    EXPECT_EQ(again.get(), strict.get());
    EXPECT_EQ(UmObject_CallMethod(m, "lookup_error", "(s)", "test.none"), nullptr);
    EXPECT_EQ(um_take_error(), "LookupError: unknown error handler name 'test.none'");
    EXPECT_EQ(UmObject_CallMethod(m, "register_error", "(si)", "test.bad", 3), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: handler must be callable");

    // The inner UmRef is a temporary that lives to the end of the full expression, so the function
    // object stays alive while its __doc__ is fetched.
    UmRef doc(UmObject_GetAttrString(UmRef(UmObject_GetAttrString(m, "lookup")).get(),
                                     "__doc__"));
    EXPECT_EQ(bytes_of(doc.get()).rfind("lookup(encoding) -> (encoder, decoder", 0), 0u);
}

}  // namespace
