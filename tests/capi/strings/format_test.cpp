// str % values.
#include "strtest.h"

using strtest::bytes_of;
using strtest::lit;
using strtest::outcome;

namespace {

// format % args through the number protocol, as the operator does.
std::string mod(const char *format, const char *args) {
    UmRef f(lit(format));
    UmRef a(lit(args));
    // This result matches no expected text, so a bad table entry fails its case instead of passing
    // a null on.
    if (!f || !a)
        return "<bad literal>";
    return outcome(UmNumber_Remainder(f.get(), a.get()));
}

// Because the expected text is a repr, it keeps the quotes and the u prefix: a str and a unicode
// result with the same characters do not compare equal.
struct FormatCase {
    const char *format;
    const char *args;
    const char *expected;  // repr of the result, or "Class: message"
};

void run_cases(const FormatCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(mod(cases[i].format, cases[i].args), cases[i].expected)
            << cases[i].format << " % " << cases[i].args;
}

// A macro, because sizeof needs the array itself; inside a function taking a pointer the row count
// would be lost. Pass an array, never a pointer.
#define RUN_CASES(table) run_cases(table, sizeof(table) / sizeof(table[0]))

}  // namespace

TEST(Format, ValuesAndArgumentCounts) {
    // A tuple spreads over the directives, so a tuple meant as one value must be wrapped in
    // another, as in "((1, 2),)". Leftover values are an error for an int or a tuple, but the
    // empty list passes. "%5%" pads the percent sign with four spaces.
    const FormatCase cases[] = {
        {"'%s'", "'a'", "'a'"},
        {"'%s'", "('a',)", "'a'"},
        {"'%s'", "((1, 2),)", "'(1, 2)'"},
        {"'%s %s'", "('a',)", "TypeError: not enough arguments for format string"},
        {"'%s'", "()", "TypeError: not enough arguments for format string"},
        {"'%s'", "('a', 'b')", "TypeError: not all arguments converted during string formatting"},
        {"'abc'", "5", "TypeError: not all arguments converted during string formatting"},
        {"'abc'", "(1,)", "TypeError: not all arguments converted during string formatting"},
        {"'abc'", "()", "'abc'"},
        {"'abc'", "[]", "'abc'"},
        {"'%s'", "[1, 2]", "'[1, 2]'"},
        {"'%%'", "()", "'%'"},
        {"'%5%|%-3%|'", "()", "'    %|%  |'"},
        {"'a%%b%s'", "'c'", "'a%bc'"},
    };
    RUN_CASES(cases);
}

TEST(Format, MappingKeys) {
    // Parentheses nest inside a key: "%(a(b)c)s" looks up "a(b)c", while "%(x(y)" closes just one
    // of its two and is an incomplete key. "%(x)" has its whole key but no conversion character,
    // which is a different error.
    const FormatCase cases[] = {
        {"'%(x)s'", "{'x': 1}", "'1'"},
        {"'%(x)s %(y)d %(x)r'", "{'x': 'a', 'y': 3}", "\"a 3 'a'\""},
        {"'%(a(b)c)s'", "{'a(b)c': 2}", "'2'"},
        {"'%(x)s%%'", "{'x': 1}", "'1%'"},
        {"'%(x)5.1f|'", "{'x': 2.25}", "'  2.2|'"},
        {"'%(x)s'", "1", "TypeError: format requires a mapping"},
        {"'%(x)s'", "(1,)", "TypeError: format requires a mapping"},
        {"'%(x'", "{'x': 1}", "ValueError: incomplete format key"},
        {"'%(x(y)'", "{'x': 1}", "ValueError: incomplete format key"},
        {"'%(x)'", "{'x': 1}", "ValueError: incomplete format"},
        {"'no directives'", "{'x': 1}", "'no directives'"},
    };
    RUN_CASES(cases);
    EXPECT_EQ(mod("'%(missing)s'", "{}").rfind("KeyError", 0), 0u);
}

TEST(Format, MalformedDirectives) {
    // The index in the message is that of the offending character, counted from 0: in "ab%-5y" the
    // y is at 5. A format that ends before its conversion character is incomplete whether or not a
    // value is there for it.
    const FormatCase cases[] = {
        {"'%'", "()", "ValueError: incomplete format"},
        {"'abc%'", "()", "ValueError: incomplete format"},
        {"'%.'", "()", "ValueError: incomplete format"},
        {"'%5'", "1", "ValueError: incomplete format"},
        {"'%-'", "1", "ValueError: incomplete format"},
        {"'%l'", "1", "ValueError: incomplete format"},
        {"'%y'", "1", "ValueError: unsupported format character 'y' (0x79) at index 1"},
        {"'ab%-5y'", "1", "ValueError: unsupported format character 'y' (0x79) at index 5"},
        {"'%\\xe9'", "1", "ValueError: unsupported format character '\xe9' (0xe9) at index 1"},
        {"'%99999999999d'", "1", "ValueError: width too big"},
        {"'%.99999999999d'", "1", "ValueError: prec too big"},
    };
    RUN_CASES(cases);
}

TEST(Format, Integers) {
    // Widths count sign and prefix: "%05d" of -3 gives "-0003" and "%#08x" of 255 gives "0x" and
    // six digits. Precision counts digits only, so "%8.3d" of -3 is "-003" behind four spaces. "-"
    // overrides "0", and "+" overrides the space. Negative hex and octal values are a sign and a
    // magnitude.
    const FormatCase cases[] = {
        {"'%d'", "42", "'42'"},
        {"'%i'", "7", "'7'"},
        {"'%5d'", "-3", "'   -3'"},
        {"'%-5d|'", "3", "'3    |'"},
        {"'%05d'", "-3", "'-0003'"},
        {"'%-05d|'", "3", "'3    |'"},
        {"'%+d'", "3", "'+3'"},
        {"'% d'", "3", "' 3'"},
        {"'%+ d'", "3", "'+3'"},
        {"'% d'", "-3", "'-3'"},
        {"'%-+6d|'", "5", "'+5    |'"},
        {"'%.5d'", "3", "'00003'"},
        {"'%8.3d'", "-3", "'    -003'"},
        {"'%ld %hd %Ld'", "(1, 2, 3)", "'1 2 3'"},
        {"'%d'", "-2147483648", "'-2147483648'"},
        {"'%x'", "-2147483648", "'-80000000'"},
        {"'%o'", "-2147483648", "'-20000000000'"},
        {"'%x'", "-255", "'-ff'"},
        {"'%x'", "255", "'ff'"},
        {"'%X'", "255", "'FF'"},
        {"'%#x'", "255", "'0xff'"},
        {"'%#X'", "255", "'0XFF'"},
        {"'%#x'", "0", "'0x0'"},
        {"'%#x'", "-255", "'-0xff'"},
        {"'%#08x'", "255", "'0x0000ff'"},
        {"'%#8x'", "255", "'    0xff'"},
        {"'%-#8x|'", "255", "'0xff    |'"},
        {"'%+x'", "10", "'+a'"},
        {"'%o'", "8", "'10'"},
        {"'%#o'", "8", "'010'"},
        {"'%#o'", "0", "'0'"},
        {"'%u'", "-1", "'-1'"},
        {"'%u'", "7", "'7'"},
        {"'%d'", "True", "'1'"},
        {"'%d'", "3.7", "'3'"},
        {"'%d'", "'a'", "TypeError: int argument required"},
        {"'%x'", "None", "TypeError: int argument required"},
        {"'%.117d'", "1", "OverflowError: formatted integer is too long (precision too large?)"},
    };
    RUN_CASES(cases);
    // 116 is the largest precision accepted here; the table above has 117 failing.
    const std::string wide = mod("'%.116d'", "1");
    EXPECT_EQ(wide.size(), 118u);  // 116 digits and the quotes
}

TEST(Format, Longs) {
    // "%#.8x" gives eight digits after the prefix, ten characters in all, while "%#012x" counts
    // the prefix in its 12. A width is a minimum: the eleven digits of 99999999999 are not cut to
    // 8.
    const FormatCase cases[] = {
        {"'%x'", "255L", "'ff'"},
        {"'%X'", "3735928559L", "'DEADBEEF'"},
        {"'%x'", "3735928559L", "'deadbeef'"},
        {"'%#X'", "255L", "'0XFF'"},
        {"'%#x'", "-255L", "'-0xff'"},
        {"'%x'", "-255L", "'-ff'"},
        {"'%#.8x'", "255L", "'0x000000ff'"},
        {"'%.3x'", "-1L", "'-001'"},
        {"'%.5d'", "3L", "'00003'"},
        {"'%o'", "0L", "'0'"},
        {"'%o'", "8L", "'10'"},
        {"'%#o'", "8L", "'010'"},
        {"'%o'", "-8L", "'-10'"},
        {"'%d'", "-12345678901234567890L", "'-12345678901234567890'"},
        {"'%u'", "-5L", "'-5'"},
        {"'%+d'", "5L", "'+5'"},
        {"'%05d'", "-3L", "'-0003'"},
        {"'%8d|'", "99999999999L", "'99999999999|'"},
        {"'%-14d|'", "99999999999L", "'99999999999   |'"},
        {"'%#012x'", "255L", "'0x00000000ff'"},
    };
    RUN_CASES(cases);
    char *buf = nullptr;
    int len = -1;
    UmRef v(lit("5L"));
    // An unknown conversion character gives null without setting an error, so a caller cannot tell
    // this case by looking for an exception.
    EXPECT_EQ(_UmString_FormatLong(v.get(), 0, -1, 'q', &buf, &len), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
}

TEST(Format, Floats) {
    // At 1e50 "%f" switches to exponent form, while 1e20 is still written out. 2.5 rounds to the
    // even 2. "#" keeps a point or trailing zeros that would be dropped. The length limit does not
    // go by the actual text: 1.0 with 67 decimals needs only 69 characters and is refused.
    const FormatCase cases[] = {
        {"'%.2f'", "1.5", "'1.50'"},
        {"'%f'", "1.0", "'1.000000'"},
        {"'%F'", "1.5", "'1.500000'"},
        {"'%f'", "3", "'3.000000'"},
        {"'%f'", "1e60", "'1e+60'"},
        {"'%f'", "1e50", "'1e+50'"},
        {"'%f'", "-1e50", "'-1e+50'"},
        {"'%.1f'", "1e20", "'100000000000000000000.0'"},
        {"'%e'", "12345.678", "'1.234568e+04'"},
        {"'%E'", "0.5", "'5.000000E-01'"},
        {"'%g'", "0.0001", "'0.0001'"},
        {"'%g'", "0.00001", "'1e-05'"},
        {"'%G'", "1e-10", "'1E-10'"},
        {"'%#g'", "1.0", "'1.00000'"},
        {"'%#.0f'", "1.0", "'1.'"},
        {"'%10.3f|'", "3.14159", "'     3.142|'"},
        {"'%-10.1f|'", "-2.5", "'-2.5      |'"},
        {"'%010.2f'", "-3.5", "'-000003.50'"},
        {"'%+.1f'", "2.0", "'+2.0'"},
        {"'% .1f'", "2.0", "' 2.0'"},
        {"'%.0f'", "2.5", "'2'"},
        {"'%f'", "'x'", "TypeError: float argument required"},
        {"'%.200f'", "1.0", "OverflowError: formatted float is too long (precision too large?)"},
        {"'%.67f'", "1.0", "OverflowError: formatted float is too long (precision too large?)"},
        {"'%.110e'", "1.0", "OverflowError: formatted float is too long (precision too large?)"},
        {"'%.200e'", "1.0", "OverflowError: formatted float is too long (precision too large?)"},
        {"'%.110E'", "1.0", "OverflowError: formatted float is too long (precision too large?)"},
        {"'%.110g'", "1.0", "OverflowError: formatted float is too long (precision too large?)"},
        {"'%.110G'", "1.0", "OverflowError: formatted float is too long (precision too large?)"},
    };
    RUN_CASES(cases);
    // Just inside the limits the whole text is kept.
    EXPECT_EQ(mod("'%.66f'", "1.0").size(), 2u + 68u);
    // Sign, digit, point, 109 decimals and "e+308" make 1 + 1 + 1 + 109 + 5 = 117 characters; the
    // other 2 are the quotes.
    const std::string e = mod("'%.109e'", "-1e308");
    EXPECT_EQ(e.size(), 2u + 117u);
    EXPECT_EQ(e.substr(e.size() - 6), "e+308'");
    const std::string g = mod("'%#.109G'", "-1e-300");
    EXPECT_EQ(g.substr(g.size() - 6), "E-300'");
}

TEST(Format, StarArguments) {
    // Stars take their values from the tuple in the order width, precision, value. A negative
    // width aligns left, and a negative precision counts as 0. A star's value is checked before
    // the conversion character is missed, so "%*" fails on the type with a str and as incomplete
    // with 5.
    const FormatCase cases[] = {
        {"'%*d'", "(5, 1)", "'    1'"},
        {"'%*d'", "(-5, 1)", "'1    '"},
        {"'%-*d|'", "(-3, 1)", "'1  |'"},
        {"'%.*f'", "(1, 2.25)", "'2.2'"},
        {"'%.*s'", "(2, 'abc')", "'ab'"},
        {"'%.*d'", "(-3, 7)", "'7'"},
        {"'%*.*f'", "(8, 2, 3.14159)", "'    3.14'"},
        {"'%*s|'", "(3, 'a')", "'  a|'"},
        {"'%*d'", "('a', 1)", "TypeError: * wants int"},
        {"'%*d'", "(5L, 1)", "TypeError: * wants int"},
        {"'%.*d'", "(1.0, 1)", "TypeError: * wants int"},
        {"'%*d'", "(5,)", "TypeError: not enough arguments for format string"},
        {"'%*'", "('a',)", "TypeError: * wants int"},
        {"'%*'", "(5,)", "ValueError: incomplete format"},
    };
    RUN_CASES(cases);
}

TEST(Format, Characters) {
    // An int from 0 to 255 or a string of one character is accepted. Code 0 stays in the result,
    // so a NUL does not mark its end.
    const FormatCase cases[] = {
        {"'%c'", "65", "'A'"},
        {"'%c'", "'A'", "'A'"},
        {"'%c'", "0", "'\\x00'"},
        {"'%c'", "255", "'\\xff'"},
        {"'%3c|'", "'x'", "'  x|'"},
        {"'%-3c|'", "120", "'x  |'"},
        {"'%c'", "'AB'", "TypeError: %c requires int or char"},
        {"'%c'", "None", "TypeError: %c requires int or char"},
        {"'%c%c'", "('a', 98)", "'ab'"},
    };
    RUN_CASES(cases);
    EXPECT_EQ(mod("'%c'", "256").rfind("OverflowError", 0), 0u);
    EXPECT_EQ(mod("'%c'", "-1").rfind("OverflowError", 0), 0u);
}

TEST(Format, StrAndRepr) {
    // Precision cuts the converted text before the width pads it. For "%5.2r" the repr of 'abc'
    // starts with a quote, so two characters are 'a and three spaces go in front.
    const FormatCase cases[] = {
        {"'%5s|'", "'ab'", "'   ab|'"},
        {"'%-5s|'", "'ab'", "'ab   |'"},
        {"'%.1s'", "'ab'", "'a'"},
        {"'%.0s|'", "'ab'", "'|'"},
        {"'%s'", "5", "'5'"},
        {"'%r'", "'a'", "\"'a'\""},
        {"'%r'", "u'x'", "\"u'x'\""},
        {"'%5.2r|'", "'abc'", "\"   'a|\""},
    };
    RUN_CASES(cases);
}

TEST(Format, UnicodeValuesHandOver) {
    // One unicode value makes the whole result unicode, including text already formatted.
    // Arguments must not be used twice: in "%*d%s!" the 3 and 1 are spent when u'x' is met. A
    // mapping must stay usable for later keys.
    const FormatCase cases[] = {
        {"'%s'", "u'x'", "u'x'"},
        {"'a%sb%d'", "(u'x', 1)", "u'axb1'"},
        {"'%d%s'", "(1, u'x')", "u'1x'"},
        {"'%*d%s!'", "(3, 1, u'x')", "u'  1x!'"},
        {"'%s %s'", "(u'a', u'b')", "u'a b'"},
        {"'%(a)s%(b)s'", "{'a': 'x', 'b': u'y'}", "u'xy'"},
        {"'%c'", "u'z'", "u'z'"},
        {"'%s%s'", "(u'x',)", "TypeError: not enough arguments for format string"},
    };
    RUN_CASES(cases);
}

TEST(Format, ResultGrowsForWideFields) {
    const std::string r = mod("'<%3000s>%-4000d|%s'", "('a', 7, 'z')");
    // ASSERT, because the substr below would throw on a result shorter than five characters.
    ASSERT_EQ(r.size(), 2u + 1u + 3000u + 1u + 4000u + 2u);
    EXPECT_EQ(r.substr(r.size() - 5), "  |z'");
    // With a null source the content is not set, so the memset must fill it before the format is
    // read.
    UmRef big(UmString_FromStringAndSize(nullptr, 100000));
    std::memset(UmString_AS_STRING(big.get()), '%', 100000);  // 50000 '%%' directives
    UmRef empty(UmTuple_New(0));
    UmRef out(UmString_Format(big.get(), empty.get()));
    ASSERT_TRUE(out);
    // Each pair of percent signs yields one, so the result is half as long as its format.
    EXPECT_EQ(UmString_GET_SIZE(out.get()), 50000);
}

TEST(Format, SlotAndInterface) {
    // The right operand's % is tried when the left is not a str.
    UmRef five(UmInt_FromLong(5));
    UmRef x(UmString_FromString("x"));
    EXPECT_EQ(outcome(UmNumber_Remainder(five.get(), x.get())).rfind("TypeError", 0), 0u);
    // Called directly, the function checks its format itself: null or a non-str is a SystemError,
    // not the TypeError of the operator.
    EXPECT_EQ(UmString_Format(nullptr, x.get()), nullptr);
    EXPECT_EQ(um_take_error().rfind("SystemError", 0), 0u);
    EXPECT_EQ(UmString_Format(five.get(), x.get()), nullptr);
    EXPECT_EQ(um_take_error().rfind("SystemError", 0), 0u);
    UmRef none(UmTuple_New(0));
    UmRef s(UmString_Format(x.get(), none.get()));
    EXPECT_EQ(bytes_of(s.get()), "x");
}
