// Unicode methods, slots, % formatting and the escape encodings of repr.
#include "unicode_support.h"

namespace {

// The result of a method call as text: the units of a unicode, the repr of
// anything else, or the error.
std::string call(UmObject *self, const char *method, UmObject *args) {
    UmRef m(UmObject_GetAttrString(self, method));
    UmRef r(m ? UmObject_Call(m.get(), args, nullptr) : nullptr);
    // The caller hands over its reference to the tuple, so it is released here on both paths,
    // before the result is examined. The X form also accepts a null tuple.
    Um_XDECREF(args);
    // The leading "!" lets one expected string describe either a result or an error, as in
    // "!ValueError: substring not found".
    if (!r)
        return "!" + um_take_error();
    if (UmUnicode_CheckExact(r.get())) {
        std::string out;
        for (Um_UNICODE c : units_of(r.get())) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
        return out;
    }
    // Lists, ints and bools arrive here, so the table expects texts such as "[u'a']", "4" and
    // "True".
    return um_repr(r.get());
}

// One row of the table. Rows are filled by position and expected comes last, so each must spell
// out the arguments before it, with "" and 0 where the format uses none.
struct MethodCase {
    Units self;
    const char *method;
    const char *format;  // of the argument tuple, for Um_BuildValue
    std::string a1, a2;  // unicode arguments (as ASCII), used by the format
    int i1 = 0, i2 = 0;
    const char *expected;
};

// Returns a new tuple that call() releases. The local references a1 and a2 end with this function,
// so the tuple has to hold its own.
UmObject *build_args(const MethodCase &c) {
    UmRef a1(ustr(Units(c.a1.begin(), c.a1.end())));
    UmRef a2(ustr(Units(c.a2.begin(), c.a2.end())));
    const std::string f = c.format;
    // The format is compared as a whole rather than passed on, because each one needs a different
    // list of C arguments, and "(None,i)" and "(5)" are labels of this table only.
    if (f == "()")
        return Um_BuildValue("()");
    if (f == "(O)")
        return Um_BuildValue("(O)", a1.get());
    if (f == "(OO)")
        return Um_BuildValue("(OO)", a1.get(), a2.get());
    if (f == "(OOi)")
        return Um_BuildValue("(OOi)", a1.get(), a2.get(), c.i1);
    if (f == "(i)")
        return Um_BuildValue("(i)", c.i1);
    if (f == "(iO)")
        return Um_BuildValue("(iO)", c.i1, a1.get());
    if (f == "(Oi)")
        return Um_BuildValue("(Oi)", a1.get(), c.i1);
    if (f == "(Oii)")
        return Um_BuildValue("(Oii)", a1.get(), c.i1, c.i2);
    // N gives the new list to the tuple without adding a reference. With O the list would keep one
    // reference too many and leak.
    if (f == "(N)")
        return Um_BuildValue("(N)", Um_BuildValue("[OO]", a1.get(), a2.get()));
    if (f == "(None,i)")
        return Um_BuildValue("(Oi)", Um_None, c.i1);
    // A fixed int where strip expects a string, used for the TypeError row.
    if (f == "(5)")
        return Um_BuildValue("(i)", 5);
    // A mistyped format marks the test as failed but does not stop it. The empty tuple keeps the
    // call and the remaining rows running.
    ADD_FAILURE() << "unknown argument format " << f;
    return Um_BuildValue("()");
}

// The rows favour edge cases. When the padding of center is odd, the width decides the side: "abc"
// in 6 has 3 to share and puts 1 left and 2 right, while "ab" in 5 puts 2 left and 1 right. An
// empty substring matches at each gap, so "abc" counts 4, or 2 within the range 1 to 2. Past the
// end, find reports -1 for it, yet startswith says True. split with a limit leaves the blanks of
// the remainder alone.
const MethodCase method_cases[] = {
    {u"abc", "center", "(iO)", "*", "", 6, 0, "*abc**"},
    {u"abc", "center", "(i)", "", "", 7, 0, "  abc  "},
    {u"ab", "center", "(i)", "", "", 5, 0, "  ab "},
    {u"ab", "center", "(iO)", "xy", "", 6, 0,
     "!TypeError: The fill character must be exactly one character long"},
    {u"ab", "ljust", "(i)", "", "", 4, 0, "ab  "},
    {u"ab", "rjust", "(iO)", "-", "", 4, 0, "--ab"},
    {u"-42", "zfill", "(i)", "", "", 6, 0, "-00042"},
    {u"+", "zfill", "(i)", "", "", 3, 0, "+00"},
    {u"a\tb\nc\td", "expandtabs", "(i)", "", "", 4, 0, "a   b\nc   d"},
    {u"a\tb", "expandtabs", "(i)", "", "", 0, 0, "ab"},
    {u"aaaa", "count", "(O)", "aa", "", 0, 0, "2"},
    {u"abc", "count", "(O)", "", "", 0, 0, "4"},
    {u"abc", "count", "(Oii)", "", "", 1, 2, "2"},
    {u"abc", "find", "(O)", "", "", 0, 0, "0"},
    {u"abc", "rfind", "(O)", "", "", 0, 0, "3"},
    {u"abc", "find", "(Oi)", "", "", 10, 0, "-1"},
    {u"abcabc", "rfind", "(O)", "bc", "", 0, 0, "4"},
    {u"abc", "index", "(O)", "x", "", 0, 0, "!ValueError: substring not found"},
    {u"abc", "startswith", "(Oi)", "", "", 10, 0, "True"},
    {u"abc", "endswith", "(O)", "bc", "", 0, 0, "True"},
    {u"a b  c  ", "split", "(None,i)", "", "", 1, 0, "[u'a', u'b  c  ']"},
    {u"a,,b", "split", "(O)", ",", "", 0, 0, "[u'a', u'', u'b']"},
    {u"", "split", "(O)", ",", "", 0, 0, "[u'']"},
    {u"   ", "split", "()", "", "", 0, 0, "[]"},
    {u"a,b,c", "rsplit", "(Oi)", ",", "", 1, 0, "[u'a,b', u'c']"},
    {u" a b  ", "rsplit", "(None,i)", "", "", 0, 0, "[u' a b']"},
    {u"ab", "split", "(O)", "", "", 0, 0, "!ValueError: empty separator"},
    {u"a\r\nb\rc\n", "splitlines", "()", "", "", 0, 0, "[u'a', u'b', u'c']"},
    {u"a\r\nb\rc\n", "splitlines", "(i)", "", "", 1, 0, "[u'a\\r\\n', u'b\\r', u'c\\n']"},
    {u"a\u2028b", "splitlines", "()", "", "", 0, 0, "[u'a', u'b']"},
    {u"a\x0b" u"b", "splitlines", "()", "", "", 0, 0, "[u'a\\x0bb']"},
    {u"ab", "replace", "(OO)", "", "-", 0, 0, "-a-b-"},
    {u"ab", "replace", "(OOi)", "", "-", 2, 0, "-a-b"},
    {u"abcabc", "replace", "(OO)", "bc", "X", 0, 0, "aXaX"},
    {u"-", "join", "(N)", "a", "b", 0, 0, "a-b"},
    {u"abc", "strip", "(O)", "ca", "", 0, 0, "b"},
    {u" x ", "strip", "()", "", "", 0, 0, "x"},
    {u"x", "strip", "(5)", "", "", 0, 0, "!TypeError: strip arg must be None, unicode or str"},
    {u"hello world", "title", "()", "", "", 0, 0, "Hello World"},
    {u"hELLO", "capitalize", "()", "", "", 0, 0, "Hello"},
    {u"aB\u00e9", "swapcase", "()", "", "", 0, 0, "Ab\\u00c9"},
    {u"\u01c6", "title", "()", "", "", 0, 0, "\\u01c5"},
    {u"", "isspace", "()", "", "", 0, 0, "False"},
    {u"", "islower", "()", "", "", 0, 0, "False"},
    {u"A1", "isupper", "()", "", "", 0, 0, "True"},
    {u"Ab Cd", "istitle", "()", "", "", 0, 0, "True"},
    {u"AB", "istitle", "()", "", "", 0, 0, "False"},
    {u"\u0663\u00b2", "isdigit", "()", "", "", 0, 0, "True"},
    {u"\u00bd", "isnumeric", "()", "", "", 0, 0, "True"},
    {u"\u00bd", "isdecimal", "()", "", "", 0, 0, "False"},
    {u"ab", "__getnewargs__", "()", "", "", 0, 0, "(u'ab',)"},
    // encode() always asks the registry, which has no codecs in this binary.
    {u"abc", "encode", "()", "", "", 0, 0,
     "!LookupError: no codec search functions registered: can't find encoding"},
};

TEST(UnicodeMethods, Table) {
    for (const MethodCase &c : method_cases) {
        UmRef self(ustr(c.self));
        EXPECT_EQ(call(self.get(), c.method, build_args(c)), c.expected)
            << c.method << " " << c.format;
    }
}

// Compares addresses, not contents: an operation that changes nothing must hand back the very
// object it was given instead of a copy.
TEST(UnicodeMethods, UnchangedResultsAreSelf) {
    UmRef s(ustr(u"abc"));
    for (const char *m : {"lower", "strip", "lstrip", "rstrip"}) {
        UmRef r(UmObject_CallMethod(s.get(), m, nullptr));
        EXPECT_EQ(r.get(), s.get()) << m;
    }
    // Joining a single item never needs the separator, so the item itself comes back.
    UmRef one(UmList_New(0));
    UmList_Append(one.get(), s.get());
    UmRef sep(ustr(u"-"));
    UmRef joined(UmUnicode_Join(sep.get(), one.get()));
    EXPECT_EQ(joined.get(), s.get());
    UmRef x(ustr(u"x")), y(ustr(u"y"));
    // "x" does not occur in "abc", so there is nothing to replace.
    UmRef replaced(UmUnicode_Replace(s.get(), x.get(), y.get(), -1));
    EXPECT_EQ(replaced.get(), s.get());
    UmRef empty(ustr(u""));
    UmRef cat(UmUnicode_Concat(s.get(), empty.get()));
    EXPECT_EQ(cat.get(), s.get());
}

TEST(UnicodeMethods, JoinErrors) {
    UmRef sep(ustr(u","));
    // The first item is valid, so the reported position 1 shows that items are counted from 0.
    UmRef items(Um_BuildValue("[Oi]", sep.get(), 1));
    EXPECT_EQ(UmUnicode_Join(sep.get(), items.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: sequence item 1: expected string or Unicode, int found");
    UmRef bad(Um_BuildValue("[Os]", sep.get(), "\xe9"));
    EXPECT_EQ(UmUnicode_Join(sep.get(), bad.get()), nullptr);
    // rfind with position 0 is a test for a prefix; the rest of the message is left open.
    EXPECT_EQ(um_take_error().rfind("UnicodeDecodeError", 0), 0u);
    UmRef i(UmInt_FromLong(3));
    EXPECT_EQ(UmUnicode_Join(sep.get(), i.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: sequence expected, int found");
}

TEST(UnicodeMethods, ContainsAndCompare) {
    UmRef empty(ustr(u"")), ab(ustr(u"ab")), abc(ustr(u"abc")), hi(ustr(u"\uffff")), a(ustr(u"a"));
    EXPECT_EQ(UmUnicode_Contains(empty.get(), empty.get()), 1);
    UmRef e9(bstr("\xe9"));
    // -1 means an error, as opposed to 0 for absent. The byte 0xE9 cannot be decoded as ASCII, and
    // the failure surfaces as a TypeError about the left operand.
    EXPECT_EQ(UmUnicode_Contains(abc.get(), e9.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: 'in <string>' requires string as left operand");
    // A string that is a prefix of another sorts before it.
    EXPECT_EQ(UmUnicode_Compare(ab.get(), abc.get()), -1);
    // Units must compare as unsigned: read as a signed 16-bit value, 0xFFFF would be -1 and sort
    // below "a".
    EXPECT_EQ(UmUnicode_Compare(hi.get(), a.get()), 1);
    EXPECT_EQ(UmUnicode_Compare(abc.get(), abc.get()), 0);
}

TEST(UnicodeMethods, Slots) {
    UmRef empty(ustr(u"")), abc(ustr(u"abc")), s(bstr("abc"));
    EXPECT_EQ(UmObject_Hash(empty.get()), 0);
    // Equal ASCII text must hash alike in both string types, or a dict could not find a str key
    // through its unicode equal.
    EXPECT_EQ(UmObject_Hash(abc.get()), UmObject_Hash(s.get()));
    // A negative index counts from the end: -1 plus the length 3 gives index 2.
    UmRef last(UmSequence_GetItem(abc.get(), -1));
    ASSERT_TRUE(last);
    EXPECT_EQ(units_of(last.get()), u"c");
    EXPECT_EQ(UmSequence_GetItem(abc.get(), 3), nullptr);
    EXPECT_EQ(um_take_error(), "IndexError: string index out of range");
    // Without start and stop the slice spans the whole string, and step 2 picks indices 0 and 2.
    UmRef slice(UmSlice_New(nullptr, nullptr, UmRef(UmInt_FromLong(2)).get()));
    UmRef every_other(UmObject_GetItem(abc.get(), slice.get()));
    ASSERT_TRUE(every_other);
    EXPECT_EQ(units_of(every_other.get()), u"ac");
    // Even a float with a whole value is refused as an index.
    UmRef f(UmFloat_FromDouble(1.0));
    EXPECT_EQ(UmObject_GetItem(abc.get(), f.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: string indices must be integers");
    // Slice bounds are clamped instead of raising an error, and the empty result is the one shared
    // empty object.
    UmRef far(UmSequence_GetSlice(abc.get(), 5, 10));
    EXPECT_EQ(far.get(), empty.get());
    UmRef whole(UmSequence_GetSlice(abc.get(), 0, 3));
    EXPECT_EQ(whole.get(), abc.get());
    UmRef ab(ustr(u"ab"));
    // A negative count acts like 0.
    UmRef none(UmSequence_Repeat(ab.get(), -1));
    EXPECT_EQ(none.get(), empty.get());
    // 2 units times 1073741824 is 2147483648, one more than a 32-bit int can hold, so the length
    // has to be checked before memory is requested.
    EXPECT_EQ(UmSequence_Repeat(ab.get(), 1073741824), nullptr);
    EXPECT_EQ(um_take_error(), "OverflowError: repeated string is too long");
    // % reaches unicode only with a unicode on the left.
    UmRef five(UmInt_FromLong(5)), x(ustr(u"x")), fmt(ustr(u"<%s>"));
    EXPECT_EQ(UmNumber_Remainder(five.get(), x.get()), nullptr);
    EXPECT_EQ(um_take_error().rfind("TypeError: unsupported operand type(s) for %", 0), 0u);
    // The right operand is no tuple, so it serves as the single argument.
    UmRef formatted(UmNumber_Remainder(fmt.get(), x.get()));
    ASSERT_TRUE(formatted);
    EXPECT_EQ(units_of(formatted.get()), u"<x>");
    // The read buffer is the units; the character buffer the default form.
    const void *data;
    int len;
    UmRef e(ustr(u"\u00e9"));
    ASSERT_EQ(UmObject_AsReadBuffer(e.get(), &data, &len), 0);
    // The unit 0x00E9 is expected as two bytes, low byte first. The explicit length 2 is needed
    // because the second byte is a null, which would otherwise end the string.
    EXPECT_EQ(std::string(static_cast<const char *>(data), len), std::string("\xe9\x00", 2));
    const char *chars;
    // The default encoding is ASCII, which has no form for U+00E9.
    EXPECT_EQ(UmObject_AsCharBuffer(e.get(), &chars, &len), -1);
    EXPECT_EQ(um_take_error().rfind("UnicodeEncodeError", 0), 0u);
}

TEST(UnicodeMethods, Repr) {
    struct {
        Units text;
        const char *repr;
    } cases[] = {
        {u"'", "u\"'\""},
        {u"'\"", "u'\\'\"'"},
        {u"\u00e9\u20ac\t\\", "u'\\xe9\\u20ac\\t\\\\'"},
        {u"\U0001F600", "u'\\U0001f600'"},
        {u"\x7f" u"a", "u'\\x7fa'"},
    };
    // Double quotes are chosen only if the text has a single quote and no double one; with both,
    // the single quote is escaped. The two surrogate units of U+1F600 come out as one \U escape.
    for (const auto &c : cases) {
        UmRef u(ustr(c.text));
        EXPECT_EQ(um_repr(u.get()), c.repr);
    }
    Um_UNICODE e9 = 0xE9, euro = 0x20AC, bs = '\\';
    // The encoder writes the same escapes as repr but without the u prefix and the quotes.
    UmRef plain(UmUnicode_EncodeUnicodeEscape(&e9, 1));
    EXPECT_EQ(bytes_of(plain.get()), "\\xe9");
    plain.reset(UmUnicode_EncodeUnicodeEscape(&euro, 1));
    EXPECT_EQ(bytes_of(plain.get()), "\\u20ac");
    plain.reset(UmUnicode_EncodeUnicodeEscape(&bs, 1));
    EXPECT_EQ(bytes_of(plain.get()), "\\\\");
}

TEST(UnicodeMethods, EscapeDecoding) {
    struct {
        const char *input;
        Units expected;
    } cases[] = {
        {"\\q", u"\\q"},
        {"\\101", u"A"},
        {"\\777", u"\u01ff"},
        {"\\U0001F600", u"\U0001F600"},
        {"a\\\nb", u"ab"},
        {"\\a\\b\\f\\n\\r\\t\\v\\'\\\"\\\\", u"\a\b\f\n\r\t\v'\"\\"},
    };
    // An unknown escape such as \q keeps its backslash, and a backslash before a newline removes
    // both. Octal 777 is 511, or 0x1FF, and must not be cut to a byte.
    for (const auto &c : cases) {
        UmRef u(UmUnicode_DecodeUnicodeEscape(c.input, static_cast<int>(strlen(c.input)), nullptr));
        ASSERT_TRUE(u) << c.input << ": " << um_take_error();
        EXPECT_EQ(units_of(u.get()), c.expected) << c.input;
    }
    UmRef raw(UmUnicode_DecodeRawUnicodeEscape("\\\\u0041", 7, nullptr));
    ASSERT_TRUE(raw);
    EXPECT_EQ(units_of(raw.get()), u"\\\\u0041");
    // Three backslashes: the first two stay and the third begins the escape for "A". \n is no
    // escape in raw form and remains two characters.
    raw.reset(UmUnicode_DecodeRawUnicodeEscape("\\\\\\u0041\\n", 10, nullptr));
    ASSERT_TRUE(raw);
    EXPECT_EQ(units_of(raw.get()), u"\\\\A\\n");
}

// --- % formatting -----------------------------------------------------------

std::string format(const char16_t *fmt, UmObject *args) {
    // Takes over the reference to args, which must not be null, and marks errors with "!" as
    // call() does.
    UmRef f(ustr(fmt));
    UmRef r(UmUnicode_Format(f.get(), args));
    Um_DECREF(args);
    if (!r)
        return "!" + um_take_error();
    Units u = units_of(r.get());
    std::string out;
    for (char16_t c : u)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

TEST(UnicodeFormat, Numbers) {
    // Zero fill goes between the sign or 0x prefix and the digits and counts towards the width:
    // 255 under %#08x is 2 plus 6 characters. A minus flag overrides the zero flag. Negative
    // numbers in hex keep a sign instead of showing two's complement.
    struct {
        const char16_t *fmt;
        long value;
        const char *expected;
    } cases[] = {
        {u"%05d", -3, "-0003"},   {u"%-5d|", 3, "3    |"}, {u"%-05d|", 3, "3    |"},
        {u"%+d", 5, "+5"},        {u"% d", 5, " 5"},       {u"%+x", 10, "+a"},
        {u"%#x", 0, "0x0"},       {u"%#08x", 255, "0x0000ff"}, {u"%#8x", 255, "    0xff"},
        {u"%x", -255, "-ff"},     {u"%u", -3, "-3"},       {u"%*d", 0, ""},
        {u"%+5d", 3, "   +3"},    {u"%o", 8, "10"},        {u"%X", 255, "FF"},
        {u"%i", -2147483647 - 1, "-2147483648"}, {u"%x", -2147483647 - 1, "-80000000"},
    };
    for (const auto &c : cases) {
        // The star needs a width argument as well as the number, which the one-value tuple below
        // cannot supply.
        if (std::u16string_view(c.fmt) == u"%*d")
            continue;
        EXPECT_EQ(format(c.fmt, Um_BuildValue("(l)", c.value)), c.expected);
    }
    EXPECT_EQ(format(u"%*d", Um_BuildValue("(ii)", 5, 1)), "    1");
    // A negative star width means left adjustment in the absolute width, here 5.
    EXPECT_EQ(format(u"%*d", Um_BuildValue("(ii)", -5, 1)), "1    ");
    // The star accepts only an int; a long is refused even though 5 would fit.
    EXPECT_EQ(format(u"%*d", Um_BuildValue("(Ni)", UmLong_FromLong(5), 1)),
              "!TypeError: * wants int");
    // Pairs of calls pin the limits from both sides: 116 digits pass and 117 fail.
    EXPECT_EQ(format(u"%.116d", Um_BuildValue("(i)", 1)).size(), 116u);
    EXPECT_EQ(format(u"%.117d", Um_BuildValue("(i)", 1)),
              "!OverflowError: formatted integer is too long (precision too large?)");
    // 68 characters are the "1", the point and 66 decimals.
    EXPECT_EQ(format(u"%.66f", Um_BuildValue("(d)", 1.0)).size(), 68u);
    EXPECT_EQ(format(u"%.67f", Um_BuildValue("(d)", 1.0)),
              "!OverflowError: formatted float is too long (precision too large?)");
    // Only the absence of the error mark is checked, not the digits.
    EXPECT_NE(format(u"%.109e", Um_BuildValue("(d)", 1.0))[0], '!');
    EXPECT_EQ(format(u"%.110e", Um_BuildValue("(d)", 1.0)),
              "!OverflowError: formatted float is too long (precision too large?)");
    // For a value this large %f falls back to the exponent form.
    EXPECT_EQ(format(u"%f", Um_BuildValue("(d)", 1e50)), "1e+50");
    EXPECT_EQ(format(u"%.2f|%e", Um_BuildValue("(dd)", 2.5, 1.5)), "2.50|1.500000e+00");
    EXPECT_EQ(format(u"%d", Um_BuildValue("(N)", UmLong_FromLong(-12))), "-12");
    // Longs must obey the same flags as ints: the sign takes one of the 8 places of %08d, and %#X
    // also capitalises the prefix.
    EXPECT_EQ(format(u"%08d|%+d|%x|%#X", Um_BuildValue("(NNNN)", UmLong_FromLong(-12),
                                                      UmLong_FromLong(7), UmLong_FromLong(255),
                                                      UmLong_FromLong(255))),
              "-0000012|+7|ff|0XFF");
    EXPECT_EQ(format(u"%99999999999d", Um_BuildValue("(i)", 1)), "!ValueError: width too big");
}

TEST(UnicodeFormat, TextAndCharacters) {
    UmRef abcdef(ustr(u"abcdef")), a(ustr(u"a")), ab(ustr(u"ab")), A(ustr(u"A"));
    EXPECT_EQ(format(u"%.3s", Um_BuildValue("(O)", abcdef.get())), "abc");
    // The percent sign obeys the width but consumes no argument, so the empty tuple suffices.
    EXPECT_EQ(format(u"%5%", Um_BuildValue("()")), "    %");
    EXPECT_EQ(format(u"%c", Um_BuildValue("(i)", 65)), "A");
    EXPECT_EQ(format(u"%c", Um_BuildValue("(O)", A.get())), "A");
    // 0x10000 is the first value that does not fit in one 16-bit unit.
    EXPECT_EQ(format(u"%c", Um_BuildValue("(i)", 0x10000)),
              "!OverflowError: %c arg not in range(0x10000) (narrow Umbrix build)");
    EXPECT_EQ(format(u"%c", Um_BuildValue("(O)", ab.get())), "!TypeError: %c requires int or char");
    EXPECT_EQ(format(u"%s", Um_BuildValue("(s)", "abc")), "abc");
    // A str argument is decoded with the default encoding, so a byte outside ASCII makes the whole
    // format fail.
    EXPECT_EQ(format(u"%s", Um_BuildValue("(s)", "\xe9")).rfind("!UnicodeDecodeError", 0), 0u);
    EXPECT_EQ(format(u"%r", Um_BuildValue("(O)", a.get())), "u'a'");
    EXPECT_EQ(format(u"%s|%5s|%-3s|", Um_BuildValue("(iss)", 1, "x", "y")), "1|    x|y  |");
}

TEST(UnicodeFormat, ArgumentsAndMappings) {
    EXPECT_EQ(format(u"%(a)s", Um_BuildValue("{si}", "a", 1)), "1");
    EXPECT_EQ(format(u"%(a", Um_BuildValue("{si}", "a", 1)), "!ValueError: incomplete format key");
    EXPECT_EQ(format(u"%(a)s", Um_BuildValue("(i)", 1)), "!TypeError: format requires a mapping");
    // A leftover list is tolerated, whereas a leftover int or tuple item is an error, as the next
    // two checks show.
    EXPECT_EQ(format(u"abc", UmList_New(0)), "abc");
    EXPECT_EQ(format(u"abc", UmInt_FromLong(5)),
              "!TypeError: not all arguments converted during string formatting");
    EXPECT_EQ(format(u"abc", Um_BuildValue("(i)", 1)),
              "!TypeError: not all arguments converted during string formatting");
    EXPECT_EQ(format(u"%s %s", Um_BuildValue("(i)", 1)),
              "!TypeError: not enough arguments for format string");
    EXPECT_EQ(format(u"%", Um_BuildValue("()")), "!ValueError: incomplete format");
    EXPECT_EQ(format(u"%.", Um_BuildValue("()")), "!ValueError: incomplete format");
    EXPECT_EQ(format(u"%y", Um_BuildValue("(i)", 1)),
              "!ValueError: unsupported format character 'y' (0x79) at index 1");
    // The low byte of 0x164 is 0x64, the letter "d", so a format character narrowed to a char
    // would pass for %d. The "?" comes from the error message itself.
    EXPECT_EQ(format(u"%.2\u0164", Um_BuildValue("(i)", 5)),
              "!ValueError: unsupported format character '?' (0x164) at index 3");
    EXPECT_EQ(format(u"%s", UmInt_FromLong(7)), "7");
    // Called directly because format() would release the null args.
    EXPECT_EQ(UmUnicode_Format(nullptr, nullptr), nullptr);
    EXPECT_NE(um_take_error().find("SystemError"), std::string::npos);
}

}  // namespace
