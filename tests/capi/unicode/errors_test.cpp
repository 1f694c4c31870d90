// Broken input for every codec under every error handler, and handlers that
// misbehave.
#include "unicode_support.h"

namespace {

using DecodeFn = UmObject *(*)(const char *, int, const char *);

// Feeds malformed input to the decoders and encoders and checks the exception raised in strict
// mode and the output under the other error handlers. Two tables drive the broad tests: each row
// holds an input, the expected error as text and the expected results, and small wrappers give
// codecs with extra parameters the common signature. The later tests register a native handler
// under the name test, whose answer is a function pointer swapped by each registration, to try odd
// positions and malformed results. That pointer and the handler registry are shared state, so a
// test registers its answer before it runs a codec.
UmObject *decode_utf16le(const char *s, int n, const char *errors) {
    // -1 selects low byte first, so the bytes 41 00 decode to A. The decoder takes the order by
    // pointer, hence the local variable.
    int bo = -1;
    return UmUnicode_DecodeUTF16(s, n, errors, &bo);
}

// Decodes with a map whose one entry turns A into x. Other bytes have no entry and so count as
// undefined, which is how the input AB fails at position 1.
UmObject *decode_charmap_a_only(const char *s, int n, const char *errors) {
    UmRef map(UmDict_New());
    UmRef key(UmInt_FromLong('A'));
    UmRef value(ustr(u"x"));
    UmDict_SetItem(map.get(), key.get(), value.get());
    return UmUnicode_DecodeCharmap(s, n, map.get(), errors);
}

// One malformed input and its outcomes. The positions in expected are half-open: 1, 2 means the
// single byte at index 1.
struct DecodeCase {
    const char *name;
    DecodeFn decode;
    // A string object and not a char pointer, because some inputs contain zero bytes and the
    // length must be kept.
    std::string input;
    const char *expected;  // the UnicodeDecodeError as describe_unicode_error gives it
    // What is left when the bad range is dropped, and when it becomes one U+FFFD however many
    // bytes it spans.
    Units ignored, replaced;
};

const DecodeCase decode_cases[] = {
    {"utf8 stray continuation", UmUnicode_DecodeUTF8, "a\x80z",
     "UnicodeDecodeError(utf8, 1, 2, unexpected code byte)", u"az", u"a\ufffdz"},
    {"utf8 cut sequence", UmUnicode_DecodeUTF8, "a\xe2\x82",
     "UnicodeDecodeError(utf8, 1, 3, unexpected end of data)", u"a", u"a\ufffd"},
    {"utf8 bad continuation", UmUnicode_DecodeUTF8, "\xc3\x41",
     "UnicodeDecodeError(utf8, 0, 2, invalid data)", u"", u"\ufffd"},
    {"utf8 overlong zero", UmUnicode_DecodeUTF8, std::string("\xc0\x80z", 3),
     "UnicodeDecodeError(utf8, 0, 2, illegal encoding)", u"z", u"\ufffdz"},
    {"utf8 above U+10FFFF", UmUnicode_DecodeUTF8, "\xf4\x90\x80\x80",
     "UnicodeDecodeError(utf8, 0, 4, illegal encoding)", u"", u"\ufffd"},
    {"utf8 five bytes", UmUnicode_DecodeUTF8, "\xf8\x88\x80\x80\x80!",
     "UnicodeDecodeError(utf8, 0, 5, unsupported Unicode code range)", u"!", u"\ufffd!"},
    {"utf16 odd byte", decode_utf16le, std::string("A\x00" "B", 3),
     "UnicodeDecodeError(utf16, 2, 3, truncated data)", u"A", u"A\ufffd"},
    {"utf16 unpaired high", decode_utf16le, std::string("\x00\xd8" "A\x00", 4),
     "UnicodeDecodeError(utf16, 0, 2, illegal UTF-16 surrogate)", u"A", u"\ufffdA"},
    {"utf16 low first", decode_utf16le, std::string("\x00\xdc" "A\x00", 4),
     "UnicodeDecodeError(utf16, 0, 2, illegal encoding)", u"A", u"\ufffdA"},
    {"utf16 high at end", decode_utf16le, std::string("A\x00\x00\xd8", 4),
     "UnicodeDecodeError(utf16, 2, 4, unexpected end of data)", u"A", u"A\ufffd"},
    {"utf7 tilde", UmUnicode_DecodeUTF7, "a~b",
     "UnicodeDecodeError(utf7, 1, 2, unexpected special character)", u"ab", u"a\ufffdb"},
    {"utf7 padding bits", UmUnicode_DecodeUTF7, "+AOl-x",
     "UnicodeDecodeError(utf7, 0, 5, non-zero padding bits in shift sequence)", u"\u00e9x",
     u"\u00e9\ufffdx"},
    {"utf7 partial character", UmUnicode_DecodeUTF7, "+AAAAA-",
     "UnicodeDecodeError(utf7, 0, 7, partial character in shift sequence)", Units(1, u'\0'),
     Units(1, u'\0') + u"\ufffd"},
    {"utf7 unterminated", UmUnicode_DecodeUTF7, "+AOk",
     "UnicodeDecodeError(utf7, 0, 4, unterminated shift sequence)", u"\u00e9", u"\u00e9\ufffd"},
    {"ascii high byte", UmUnicode_DecodeASCII, "a\xe9" "b",
     "UnicodeDecodeError(ascii, 1, 2, ordinal not in range(128))", u"ab", u"a\ufffdb"},
    {"escape truncated x", UmUnicode_DecodeUnicodeEscape, "\\x4g",
     "UnicodeDecodeError(unicodeescape, 0, 4, truncated \\xXX escape)", u"", u"\ufffd"},
    {"escape short x", UmUnicode_DecodeUnicodeEscape, "\\x4",
     "UnicodeDecodeError(unicodeescape, 0, 3, end of string in escape sequence)", u"",
     u"\ufffd"},
    {"escape truncated u", UmUnicode_DecodeUnicodeEscape, "a\\u12x4z",
     "UnicodeDecodeError(unicodeescape, 1, 6, truncated \\uXXXX escape)", u"a4z", u"a\ufffd4z"},
    {"escape truncated U", UmUnicode_DecodeUnicodeEscape, "\\U0001F60g",
     "UnicodeDecodeError(unicodeescape, 0, 10, truncated \\UXXXXXXXX escape)", u"", u"\ufffd"},
    {"escape above U+10FFFF", UmUnicode_DecodeUnicodeEscape, "\\UFFFFFFFF",
     "UnicodeDecodeError(unicodeescape, 0, 10, illegal Unicode character)", u"", u"\ufffd"},
    {"escape final backslash", UmUnicode_DecodeUnicodeEscape, "ab\\",
     "UnicodeDecodeError(unicodeescape, 2, 3, \\ at end of string)", u"ab", u"ab\ufffd"},
    {"raw truncated", UmUnicode_DecodeRawUnicodeEscape, "\\u12",
     "UnicodeDecodeError(rawunicodeescape, 0, 4, truncated \\uXXXX)", u"", u"\ufffd"},
    {"raw out of range", UmUnicode_DecodeRawUnicodeEscape, "\\U00010000",
     "UnicodeDecodeError(rawunicodeescape, 0, 10, \\Uxxxxxxxx out of range)", u"", u"\ufffd"},
    {"charmap undefined", decode_charmap_a_only, "AB",
     "UnicodeDecodeError(charmap, 1, 2, character maps to <undefined>)", u"x", u"x\ufffd"},
};

// Takes over the reference to u and returns its code units. A null result becomes the text of the
// pending error, widened one char at a time, so that one comparison serves success and failure
// alike.
Units result_or_error(UmObject *u) {
    if (u == nullptr) {
        std::string e = um_take_error();
        return Units(e.begin(), e.end());
    }
    Units r = units_of(u);
    Um_DECREF(u);
    return r;
}

TEST(UnicodeDecodeErrors, EveryDecoderUnderEveryHandler) {
    for (const DecodeCase &c : decode_cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.input.size());
        // Stops the test if the decoder succeeds, since the lines below need the exception it
        // leaves pending.
        ASSERT_EQ(c.decode(c.input.data(), n, "strict"), nullptr);
        UmRef exc(take_exception());
        ASSERT_TRUE(exc);
        EXPECT_EQ(describe_unicode_error(exc.get()), c.expected);
        // The exception carries the whole input, not just the bad bytes, so a handler can look at
        // the context around the range.
        UmRef object(UmObject_GetAttrString(exc.get(), "object"));
        ASSERT_TRUE(object && UmString_Check(object.get()));
        EXPECT_EQ(bytes_of(object.get()), c.input);

        // A null errors name is strict too.
        EXPECT_EQ(c.decode(c.input.data(), n, nullptr), nullptr);
        EXPECT_EQ(um_take_error().rfind("UnicodeDecodeError", 0), 0u);

        EXPECT_EQ(result_or_error(c.decode(c.input.data(), n, "ignore")), c.ignored);
        EXPECT_EQ(result_or_error(c.decode(c.input.data(), n, "replace")), c.replaced);
        // These two handlers build their replacement from characters that could not be encoded. A
        // decode error has bytes instead, so they refuse it with a TypeError that takes the place
        // of the decode error.
        for (const char *encode_only : {"xmlcharrefreplace", "backslashreplace"}) {
            EXPECT_EQ(c.decode(c.input.data(), n, encode_only), nullptr);
            EXPECT_EQ(um_take_error(),
                      "TypeError: don't know how to handle UnicodeDecodeError in error callback");
        }
        // The failed lookup is what gets reported, not the malformed input that led to it.
        EXPECT_EQ(c.decode(c.input.data(), n, "no-such-handler"), nullptr);
        EXPECT_EQ(um_take_error(), "LookupError: unknown error handler name 'no-such-handler'");
    }
}

// Valid input must decode even with an unregistered handler name, so a misspelt name stays
// unnoticed until the first bad byte.
TEST(UnicodeDecodeErrors, UnknownHandlerIsLookedUpOnlyOnError) {
    EXPECT_EQ(result_or_error(UmUnicode_DecodeUTF8("fine", 4, "no-such-handler")), u"fine");
    EXPECT_EQ(result_or_error(UmUnicode_DecodeASCII("fine", 4, "no-such-handler")), u"fine");
}

TEST(UnicodeDecodeErrors, NamedEscapesWithoutTheDatabase) {
    // A unicodedata module without the name record stands in sys.modules.
    UmRef mod(UmModule_New("unicodedata"));
    ASSERT_TRUE(mod);
    ASSERT_EQ(UmDict_SetItemString(UmImport_GetModuleDict(), "unicodedata", mod.get()), 0);
    // The replace handler does not hide this failure: a missing name table raises an error of its
    // own instead of yielding U+FFFD.
    EXPECT_EQ(UmUnicode_DecodeUnicodeEscape("\\N{LATIN SMALL LETTER A}", 23, "replace"), nullptr);
    EXPECT_EQ(um_take_error(),
              "UnicodeError: \\N escapes not supported (can't load unicodedata module)");
}

using EncodeFn = UmObject *(*)(const Um_UNICODE *, int, const char *);

UmObject *encode_charmap_a_only(const Um_UNICODE *s, int n, const char *errors) {
    UmRef map(UmDict_New());
    for (const char *c = "a&#;0123456789"; *c; c++) {
        UmRef key(UmInt_FromLong(*c));
        UmRef value(UmInt_FromLong(*c == 'a' ? 'A' : *c));
        UmDict_SetItem(map.get(), key.get(), value.get());
    }
    return UmUnicode_EncodeCharmap(s, n, map.get(), errors);
}

// One unencodable input with its strict error and its output under each of the other four
// handlers.
struct EncodeCase {
    const char *name;
    EncodeFn encode;
    Units input;
    const char *expected;
    // Results with replace, ignore, xmlcharrefreplace, backslashreplace
    // ("!" marks a failure).
    std::string replaced, ignored, xmlref, backslashed;
};

const EncodeCase encode_cases[] = {
    {"ascii euro", UmUnicode_EncodeASCII, u"a\u20ac\u20acb",
     "UnicodeEncodeError(ascii, 1, 3, ordinal not in range(128))", "a??b", "ab",
     "a&#8364;&#8364;b", "a\\u20ac\\u20acb"},
    {"latin-1 above 255", UmUnicode_EncodeLatin1, u"\u00ff\u0100",
     "UnicodeEncodeError(latin-1, 1, 2, ordinal not in range(256))", "\xff?", "\xff",
     "\xff&#256;", "\xff\\u0100"},
    {"charmap undefined", encode_charmap_a_only, u"aa\u00e9a",
     "UnicodeEncodeError(charmap, 2, 3, character maps to <undefined>)", "!", "AAA",
     "AA&#233;A", "!"},
};

TEST(UnicodeEncodeErrors, EveryEncoderUnderEveryHandler) {
    for (const EncodeCase &c : encode_cases) {
        SCOPED_TRACE(c.name);
        // The encoders take a pointer to Um_UNICODE, so the units are copied into a vector of that
        // type.
        std::vector<Um_UNICODE> v(c.input.begin(), c.input.end());
        const int n = static_cast<int>(v.size());
        ASSERT_EQ(c.encode(v.data(), n, "strict"), nullptr);
        UmRef exc(take_exception());
        ASSERT_TRUE(exc);
        EXPECT_EQ(describe_unicode_error(exc.get()), c.expected);
        UmRef object(UmObject_GetAttrString(exc.get(), "object"));
        ASSERT_TRUE(object && UmUnicode_Check(object.get()));
        EXPECT_EQ(units_of(object.get()), c.input);

        const std::pair<const char *, std::string> handlers[] = {
            {"replace", c.replaced},
            {"ignore", c.ignored},
            {"xmlcharrefreplace", c.xmlref},
            {"backslashreplace", c.backslashed}};
        for (const auto &[errors, want] : handlers) {
            SCOPED_TRACE(errors);
            UmRef r(c.encode(v.data(), n, errors));
            // When the replacement itself cannot be encoded, the error raised describes the
            // original character, so the expected text is the same as in strict mode.
            if (want == "!") {
                EXPECT_FALSE(r);
                UmRef e(take_exception());
                ASSERT_TRUE(e);
                EXPECT_EQ(describe_unicode_error(e.get()), c.expected);
            } else {
                ASSERT_TRUE(r) << um_take_error();
                EXPECT_EQ(bytes_of(r.get()), want);
            }
        }
    }
}

TEST(UnicodeEncodeErrors, DecimalEncoder) {
    char out[16];
    // Decimal digits of other scripts become ASCII digits and the space U+2003 becomes a plain
    // blank: 3, blank, 7, 1.
    Um_UNICODE digits[] = {0x0663, 0x2003, '7', 0xFF11};
    ASSERT_EQ(UmUnicode_EncodeDecimal(digits, 4, out, nullptr), 0);
    EXPECT_STREQ(out, "3 71");
    // The strict call passes all five units; the later calls pass 4 and leave out the final zero.
    // The two ideographs form one error range, 1 to 3.
    Um_UNICODE bad[] = {'1', 0x4E00, 0x4E01, '2', 0};
    EXPECT_EQ(UmUnicode_EncodeDecimal(bad, 5, out, nullptr), -1);
    UmRef exc(take_exception());
    ASSERT_TRUE(exc);
    EXPECT_EQ(describe_unicode_error(exc.get()),
              "UnicodeEncodeError(decimal, 1, 3, invalid decimal Unicode string)");
    ASSERT_EQ(UmUnicode_EncodeDecimal(bad, 4, out, "replace"), 0);
    EXPECT_STREQ(out, "1??2");
    // A replacement that does not fit the caller's buffer is refused.
    EXPECT_EQ(UmUnicode_EncodeDecimal(bad, 4, out, "xmlcharrefreplace"), -1);
    EXPECT_EQ(um_take_error(), "OverflowError: decimal encoding exceeds the output buffer");
    EXPECT_EQ(UmUnicode_EncodeDecimal(bad, 4, nullptr, nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: bad argument type for built-in operation");
}

// --- Handlers written in C -------------------------------------------------

// What the test handler returns, set by each test.
UmObject *(*handler_answer)(UmObject *exc) = nullptr;

// Forwards to the current answer. A native method needs a plain function, so the part that varies
// goes through the global pointer.
UmObject *test_handler(UmObject *, UmObject *exc) { return handler_answer(exc); }
// Has static storage, so it outlives the callables made from it. METH_O passes the exception as
// the single argument.
UmMethodDef test_handler_def = {"test_handler", test_handler, METH_O, nullptr};

// Makes answer the behaviour of the handler named test. Callables registered earlier read the same
// pointer, so they follow the new answer as well.
void register_test_handler(UmObject *(*answer)(UmObject *)) {
    handler_answer = answer;
    UmRef f(c_function(&test_handler_def));
    ASSERT_TRUE(f);
    ASSERT_EQ(UmCodec_RegisterError("test", f.get()), 0);
}

// Returns the encoded bytes, or the error text inside <error ...> so that a failure cannot pass
// for ordinary output.
std::string encode_ascii(const Units &text, const char *errors) {
    std::vector<Um_UNICODE> v(text.begin(), text.end());
    UmRef r(UmUnicode_EncodeASCII(v.data(), static_cast<int>(v.size()), errors));
    return r ? bytes_of(r.get()) : "<error " + um_take_error() + ">";
}

// Passes the length explicitly, and gives an error as widened text without the brackets that
// encode_ascii adds.
Units decode_utf8(const std::string &bytes, const char *errors) {
    return result_or_error(UmUnicode_DecodeUTF8(bytes.data(), static_cast<int>(bytes.size()),
                                                errors));
}

// Widens an ASCII message to code units, for comparison with what decode_utf8 returns on failure.
Units text_units(const std::string &s) { return Units(s.begin(), s.end()); }

TEST(UnicodeErrorHandlers, NegativePositionsCountFromTheEnd) {
    // Both inputs have length 5, so -1 means position 4. Work resumes at e and the d in between is
    // skipped, giving abXe.
    register_test_handler([](UmObject *) { return Um_BuildValue("(u#i)", u"X", 1, -1); });
    EXPECT_EQ(encode_ascii(u"ab\u20acde", "test"), "abXe");
    EXPECT_EQ(decode_utf8("ab\x80" "de", "test"), u"abXe");
}

TEST(UnicodeErrorHandlers, PositionsAtAndBeyondTheEnd) {
    // A position equal to the length is allowed and ends the work, so d and e are dropped.
    register_test_handler([](UmObject *) { return Um_BuildValue("(u#i)", u"X", 1, 5); });
    EXPECT_EQ(encode_ascii(u"ab\u20acde", "test"), "abX");
    EXPECT_EQ(decode_utf8("ab\x80" "de", "test"), u"abX");
    register_test_handler([](UmObject *) { return Um_BuildValue("(u#i)", u"X", 1, 6); });
    EXPECT_EQ(encode_ascii(u"ab\u20acde", "test"),
              "<error IndexError: position 6 from error handler out of bounds>");
    EXPECT_EQ(decode_utf8("ab\x80" "de", "test"),
              text_units("IndexError: position 6 from error handler out of bounds"));
    // The length is added once: -6 + 5 is -1, still out of range, and the message shows this
    // adjusted value and not -6.
    register_test_handler([](UmObject *) { return Um_BuildValue("(u#i)", u"X", 1, -6); });
    EXPECT_EQ(encode_ascii(u"ab\u20acde", "test"),
              "<error IndexError: position -1 from error handler out of bounds>");
}

TEST(UnicodeErrorHandlers, WrongResultsGetTheSidesMessage) {
    // Each answer breaks one part of the contract: a list instead of a tuple, three items instead
    // of two, a byte string instead of unicode, and a string as the position. Lambdas without
    // captures convert to the function pointer type.
    UmObject *(*answers[])(UmObject *) = {
        [](UmObject *) { return Um_BuildValue("[u#i]", u"X", 1, 3); },
        [](UmObject *) { return Um_BuildValue("(u#ii)", u"X", 1, 3, 3); },
        [](UmObject *) { return Um_BuildValue("(s#i)", "X", 1, 3); },
        [](UmObject *) { return Um_BuildValue("(u#s)", u"X", 1, "3"); },
    };
    for (auto answer : answers) {
        register_test_handler(answer);
        EXPECT_EQ(encode_ascii(u"ab\u20acde", "test"),
                  "<error TypeError: encoding error handler must return (unicode, int) tuple>");
        EXPECT_EQ(decode_utf8("ab\x80" "de", "test"),
                  text_units("TypeError: decoding error handler must return (unicode, int) tuple"));
        UmRef table(UmDict_New());
        UmRef key(UmInt_FromLong('a'));
        // None marks a as having no translation, which is what makes the translator call the
        // handler.
        UmDict_SetItem(table.get(), key.get(), Um_None);
        Um_UNICODE a = 'a';
        EXPECT_EQ(UmUnicode_TranslateCharmap(&a, 1, table.get(), "test"), nullptr);
        EXPECT_EQ(um_take_error(),
                  "TypeError: translating error handler must return (unicode, int) tuple");
    }
}

TEST(UnicodeErrorHandlers, ReplacementsMustBeEncodable) {
    // The handler answers with U+00E9, which ASCII cannot hold either.
    register_test_handler([](UmObject *) { return Um_BuildValue("(u#i)", u"\u00e9", 1, 3); });
    Units text = u"ab\u20ac\u20acd";
    std::vector<Um_UNICODE> v(text.begin(), text.end());
    EXPECT_EQ(UmUnicode_EncodeASCII(v.data(), 5, "test"), nullptr);
    UmRef exc(take_exception());
    ASSERT_TRUE(exc);
    // The euro signs fill positions 2 and 3, but the error after a bad replacement names just the
    // first of them, 2 to 3, and not the whole run.
    EXPECT_EQ(describe_unicode_error(exc.get()),
              "UnicodeEncodeError(ascii, 2, 3, ordinal not in range(128))");
}

TEST(UnicodeErrorHandlers, InlineNamesIgnoreTheRegistry) {
    register_test_handler([](UmObject *) { return Um_BuildValue("(u#i)", u"R", 1, 3); });
    // Kept so that the last line can put it back; the registry is shared, and later uses of
    // replace would otherwise reach the test handler.
    UmRef original(UmCodec_LookupError("replace"));
    ASSERT_TRUE(original);
    UmRef f(c_function(&test_handler_def));
    ASSERT_EQ(UmCodec_RegisterError("replace", f.get()), 0);
    // The decoder asks the registry and gets R, while the ASCII encoder treats the name replace
    // itself and still writes a question mark.
    EXPECT_EQ(decode_utf8("ab\x80" "de", "replace"), u"abRde");
    EXPECT_EQ(encode_ascii(u"ab\u20acde", "replace"), "ab?de");
    ASSERT_EQ(UmCodec_RegisterError("replace", original.get()), 0);
}

TEST(UnicodeErrorHandlers, StandardHandlersDirectly) {
    // The error covers bytes 1 to 4. Decoding replaces the whole range with a single U+FFFD and
    // resumes at 4, its end.
    UmRef dec(UmUnicodeDecodeError_Create("utf8", "abcdef", 6, 1, 4, "test"));
    ASSERT_TRUE(dec);
    UmRef r(UmCodec_ReplaceErrors(dec.get()));
    ASSERT_TRUE(r && UmTuple_Check(r.get()));
    EXPECT_EQ(units_of(UmTuple_GET_ITEM(r.get(), 0)), u"\ufffd");
    EXPECT_EQ(UmInt_AS_LONG(UmTuple_GET_ITEM(r.get(), 1)), 4);
    r.reset(UmCodec_IgnoreErrors(dec.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(units_of(UmTuple_GET_ITEM(r.get(), 0)), u"");

    UmRef s(bstr("text"));
    // The strict handler raises the exception it is given, so an argument that is not an exception
    // is a TypeError of its own.
    EXPECT_EQ(UmCodec_StrictErrors(s.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: codec must pass exception instance");
    EXPECT_EQ(UmCodec_StrictErrors(dec.get()), nullptr);
    EXPECT_EQ(um_take_error().rfind("UnicodeDecodeError", 0), 0u);
    EXPECT_EQ(UmCodec_XMLCharRefReplaceErrors(s.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: don't know how to handle str in error callback");

    // The range 1 to 3 is a surrogate pair. The handlers treat it as two units and do not join it:
    // D83D is 55357 and DE00 is 56832.
    Um_UNICODE pair[] = {'a', 0xD83D, 0xDE00, 'b'};
    UmRef enc(UmUnicodeEncodeError_Create("ascii", pair, 4, 1, 3, "test"));
    ASSERT_TRUE(enc);
    r.reset(UmCodec_XMLCharRefReplaceErrors(enc.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(units_of(UmTuple_GET_ITEM(r.get(), 0)), u"&#55357;&#56832;");
    r.reset(UmCodec_BackslashReplaceErrors(enc.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(units_of(UmTuple_GET_ITEM(r.get(), 0)), u"\\ud83d\\ude00");
    r.reset(UmCodec_ReplaceErrors(enc.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(units_of(UmTuple_GET_ITEM(r.get(), 0)), u"??");

    // Translation yields text, so the replacement is U+FFFD as in decoding, but one for each of
    // the three units as in encoding.
    UmRef tr(UmUnicodeTranslateError_Create(pair, 4, 0, 3, "test"));
    ASSERT_TRUE(tr);
    r.reset(UmCodec_ReplaceErrors(tr.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(units_of(UmTuple_GET_ITEM(r.get(), 0)), u"\ufffd\ufffd\ufffd");
}

// In the table a has no translation, b grows to two characters, and c is missing and so is copied
// unchanged.
TEST(UnicodeErrorHandlers, TranslateRunsOfDeletedUnits) {
    UmRef table(UmDict_New());
    UmRef a(UmInt_FromLong('a')), b(UmInt_FromLong('b')), xy(ustr(u"xy"));
    UmDict_SetItem(table.get(), a.get(), Um_None);
    UmDict_SetItem(table.get(), b.get(), xy.get());
    Um_UNICODE text[] = {'a', 'a', 'b', 'c'};
    EXPECT_EQ(result_or_error(UmUnicode_TranslateCharmap(text, 4, table.get(), "ignore")), u"xyc");
    // Given by name, replace writes a question mark for each unit here, unlike the U+FFFD that the
    // registered handler returns for a translate error.
    EXPECT_EQ(result_or_error(UmUnicode_TranslateCharmap(text, 4, table.get(), "replace")),
              u"??xyc");
    EXPECT_EQ(result_or_error(UmUnicode_TranslateCharmap(text, 4, table.get(), "xmlcharrefreplace")),
              u"&#97;&#97;xyc");
    EXPECT_EQ(UmUnicode_TranslateCharmap(text, 4, table.get(), nullptr), nullptr);
    UmRef exc(take_exception());
    ASSERT_TRUE(exc);
    EXPECT_EQ(describe_unicode_error(exc.get()),
              "UnicodeTranslateError(-, 0, 2, character maps to <undefined>)");
    // 10000 hex is one above the largest 16-bit unit. A bad table value is not a character error,
    // so ignore does not suppress it.
    UmRef big(UmInt_FromLong(0x10000));
    UmDict_SetItem(table.get(), a.get(), big.get());
    EXPECT_EQ(UmUnicode_TranslateCharmap(text, 4, table.get(), "ignore"), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: character mapping must be in range(0x10000)");
}

// Storing under the same key replaces the entry for A, so one map serves all the cases in turn.
TEST(UnicodeErrorHandlers, CharmapValueChecks) {
    UmRef map(UmDict_New());
    UmRef key(UmInt_FromLong('A'));
    UmRef value(UmInt_FromLong(70000));
    UmDict_SetItem(map.get(), key.get(), value.get());
    EXPECT_EQ(UmUnicode_DecodeCharmap("A", 1, map.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: character mapping must be in range(65536)");
    UmRef xyz(ustr(u"xyz"));
    // One byte may map to several characters, so the output grows past the input length: 3 bytes
    // give 9 units.
    UmDict_SetItem(map.get(), key.get(), xyz.get());
    EXPECT_EQ(result_or_error(UmUnicode_DecodeCharmap("AAA", 3, map.get(), nullptr)),
              u"xyzxyzxyz");
    UmRef f(UmFloat_FromDouble(1.5));
    UmDict_SetItem(map.get(), key.get(), f.get());
    EXPECT_EQ(UmUnicode_DecodeCharmap("A", 1, map.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: character mapping must return integer, None or unicode");
    Um_UNICODE A = 'A';
    // 256 is the first value that does not fit in a byte, the unit of encoded output.
    UmRef big(UmInt_FromLong(256));
    UmDict_SetItem(map.get(), key.get(), big.get());
    EXPECT_EQ(UmUnicode_EncodeCharmap(&A, 1, map.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: character mapping must be in range(256)");
    // The unicode value that was valid for decoding is refused here, because encoding needs a byte
    // string.
    UmDict_SetItem(map.get(), key.get(), xyz.get());
    EXPECT_EQ(UmUnicode_EncodeCharmap(&A, 1, map.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: character mapping must return integer, None or str");
}

}  // namespace
