// The argument-format language: every unit against good and bad
// arguments, groups, argument counts, keywords and tuple unpacking.
#include <stdint.h>

#include "runtime_support.h"

namespace {

// The argument tuple built from a value format.
UmObject *args_of(const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    // Callers wrap the format in parentheses, as in "(i)", so that one item still comes back as a
    // tuple. The keyword tests use braces here to build a dictionary in the same way.
    UmObject *v = Um_VaBuildValue(fmt, va);
    va_end(va);
    // A function that returns a value cannot use ASSERT_NE, so a failed build is recorded here and
    // the null still goes back to the caller.
    EXPECT_NE(v, nullptr) << um_take_error();
    return v;
}

// Parses one item with a one-unit integer format into a zeroed 64-bit
// slot; the stored value read at the unit's width, or the error text.
struct IntResult {
    // False when the parse failed. In that case error holds the text, and the table test compares
    // that instead of value.
    bool ok;
    // Widened from the unit's own C type, so a short of -32768 stays -32768 while an unsigned int
    // with all bits set reads as 4294967295.
    int64_t value;
    std::string error;
};

// Runs one unit through the real varargs entry point. The argument is packed into a one-item
// tuple, the parser writes into the union, and the switch reads back the member whose C type
// matches the unit.
IntResult parse_int(char unit, UmObject *arg) {
    union {
        unsigned char b;
        short h;
        unsigned short H;
        int i;
        unsigned int I;
        long l;
        unsigned long k;
        long long L;
        unsigned long long K;
    } slot;
    // Clears the union as a whole, so bytes that a narrow unit leaves unwritten hold zero and not
    // stack contents.
    memset(&slot, 0, sizeof slot);
    char fmt[2] = {unit, '\0'};
    UmRef args(UmTuple_Pack(1, arg));
    // All members of a union share one address, so &slot serves each unit whatever width it
    // writes.
    int ok = UmArg_ParseTuple(args.get(), fmt, &slot);
    // The error text is fetched on failure alone. A successful parse gets an empty string.
    IntResult r{ok != 0, 0, ok ? "" : um_take_error()};
    switch (unit) {
    case 'b':
    case 'B':
        r.value = slot.b;
        break;
    case 'h':
        r.value = slot.h;
        break;
    case 'H':
        r.value = slot.H;
        break;
    case 'i':
        r.value = slot.i;
        break;
    case 'I':
        r.value = slot.I;
        break;
    case 'l':
        r.value = slot.l;
        break;
    case 'k':
        r.value = slot.k;
        break;
    case 'L':
        r.value = slot.L;
        break;
    // The cast keeps the 64 bits as they are, so 18446744073709551615 is reported as -1, which is
    // what the table expects.
    case 'K':
        r.value = (int64_t)slot.K;
        break;
    }
    return r;
}

// Takes the number as text because the largest one used, 18446744073709551615, does not fit in any
// signed 64-bit type. The caller owns the result and puts it in a UmRef.
UmObject *long_of(const char *digits) {
    UmObject *v = UmLong_FromString(digits, nullptr, 0);
    EXPECT_NE(v, nullptr) << um_take_error();
    return v;
}

}  // namespace

// Runs a table of units against values on both sides of their limits. A passing row is compared by
// value and a failing row by its exact error text.
TEST(GetArgs, IntegerUnitsTable) {
    // This is 2^64 - 1, all 64 bits set. The next one is 2^40, too large for 32 bits but well
    // inside a signed 64-bit slot.
    UmRef big(long_of("18446744073709551615"));
    UmRef big40(long_of("1099511627776"));
    UmRef two_float(UmFloat_FromDouble(2.0));
    UmRef text(UmString_FromString("5"));
    struct Case {
        char unit;
        UmObject *arg;
        bool ok;
        int64_t value;
        const char *error;
    };
    auto i = [](long v) { return UmInt_FromLong(v); };
    // These references keep the integers alive while the table holds bare pointers to them, so
    // they must stay in scope until the loop ends. The values sit in pairs around the limits: 255
    // and 256, 32767 and 32768, -32768 and -32769.
    UmRef n0(i(0)), n255(i(255)), n256(i(256)), nm1(i(-1)), n32767(i(32767)),
        nm32768(i(-32768)), n32768(i(32768)), nm32769(i(-32769)), n65537(i(65537)),
        nmax(i(2147483647));
    // The units b and h refuse a value out of range, while B and H keep the low bits: 256 becomes
    // 0, -1 becomes 255, and 65537 becomes 65537 - 65536 = 1. For K the integer -1 gives
    // 4294967295, just the low 32 bits, whereas the long 2^64 - 1 fills all 64.
    Case cases[] = {
        {'b', n0.get(), true, 0, nullptr},
        {'b', n255.get(), true, 255, nullptr},
        {'b', n256.get(), false, 0, "OverflowError: unsigned byte integer is greater than maximum"},
        {'b', nm1.get(), false, 0, "OverflowError: unsigned byte integer is less than minimum"},
        {'B', n256.get(), true, 0, nullptr},
        {'B', nm1.get(), true, 255, nullptr},
        {'h', nm32768.get(), true, -32768, nullptr},
        {'h', n32767.get(), true, 32767, nullptr},
        {'h', nm32769.get(), false, 0, "OverflowError: signed short integer is less than minimum"},
        {'h', n32768.get(), false, 0, "OverflowError: signed short integer is greater than maximum"},
        {'H', n65537.get(), true, 1, nullptr},
        {'i', nmax.get(), true, 2147483647, nullptr},
        {'i', text.get(), false, 0, "TypeError: an integer is required"},
        {'I', nm1.get(), true, 4294967295LL, nullptr},
        {'l', nm1.get(), true, -1, nullptr},
        {'k', nm1.get(), true, 4294967295LL, nullptr},
        {'k', two_float.get(), false, 0, "TypeError: argument 1 must be integer<k>, not float"},
        {'K', nm1.get(), true, 4294967295LL, nullptr},
        {'K', big.get(), true, -1, nullptr},
        {'L', big40.get(), true, 1099511627776LL, nullptr},
        {'L', text.get(), false, 0, "TypeError: an integer is required"},
    };
    for (const Case &c : cases) {
        IntResult r = parse_int(c.unit, c.arg);
        EXPECT_EQ(r.ok, c.ok) << c.unit << " " << um_repr(c.arg) << " " << r.error;
        // Passing rows carry a null error pointer, so the error text may be compared only in the
        // other branch.
        if (c.ok)
            EXPECT_EQ(r.value, c.value) << c.unit << " " << um_repr(c.arg);
        else
            EXPECT_EQ(r.error, c.error) << c.unit << " " << um_repr(c.arg);
    }
}

// A float is still accepted for an integer unit: the fraction is cut off, 2.7 giving 2, and a
// warning goes to stderr.
TEST(GetArgs, FloatForIntegerWarnsThenConverts) {
    UmRef f(UmFloat_FromDouble(2.7));
    // The capture has to be in place before the parse, since the warning is written while the
    // argument is being converted.
    SysStreamCapture err("stderr");
    IntResult r = parse_int('i', f.get());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(err.text(), "warning: integer argument expected, got float\n");
}

TEST(GetArgs, TextAndObjectUnits) {
    // The second item is built with s# and a length of 3 because plain s would stop at the null
    // byte inside it. The two z items start from null pointers and become None.
    UmRef args(args_of("(ss#zz#csO)", "abc", "a\0b", 3, (char *)nullptr, (char *)nullptr, 0, 'q',
                       "s", Um_None));
    const char *s, *s2, *z, *z2;
    // Both lengths start at -1, so the 0 expected for the None item shows that the parser stored a
    // length and did not skip the slot.
    int n2 = -1, nz = -1;
    char c = 0;
    UmObject *S = nullptr, *O = nullptr;
    ASSERT_TRUE(UmArg_ParseTuple(args.get(), "ss#zz#cSO", &s, &s2, &n2, &z, &z2, &nz, &c, &S, &O))
        << um_take_error();
    EXPECT_STREQ(s, "abc");
    // The comparison uses explicit lengths, as a C string comparison would end at the inner null
    // and miss the last character.
    EXPECT_EQ(std::string(s2, n2), std::string("a\0b", 3));
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(z2, nullptr);
    EXPECT_EQ(nz, 0);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(str_of(S), "s");
    EXPECT_EQ(O, Um_None);

    struct Case {
        const char *fmt;
        UmObject *arg;
        const char *error;
    };
    UmRef nul(UmString_FromStringAndSize("a\0b", 3));
    UmRef ab(UmString_FromString("ab"));
    UmRef one(UmInt_FromLong(1));
    // Each row fails on its single argument. A name after a colon, as in S:f, is put in front of
    // the message as f(), and z differs from s in adding "or None" to the expected type.
    Case bad[] = {
        {"s", nul.get(), "TypeError: argument 1 must be string without null bytes, not str"},
        {"z", nul.get(), "TypeError: argument 1 must be string without null bytes or None, not str"},
        {"s", Um_None, "TypeError: argument 1 must be string, not None"},
        {"c", ab.get(), "TypeError: argument 1 must be char, not str"},
        {"S:f", one.get(), "TypeError: f() argument 1 must be string, not int"},
        {"U", ab.get(), "TypeError: argument 1 must be unicode, not str"},
        {"s#", one.get(), "TypeError: argument 1 must be string or read-only buffer, not int"},
        {"t#", one.get(), "TypeError: argument 1 must be string or read-only character buffer, not int"},
        {"w", ab.get(), "TypeError: Cannot use string as modifiable buffer"},
        {"t", ab.get(), "TypeError: argument 1 must be invalid use of 't' format character, not str"},
        {"Q", ab.get(), "TypeError: argument 1 must be impossible<bad format char>, not str"},
    };
    for (const Case &b : bad) {
        UmRef a(UmTuple_Pack(1, b.arg));
        // Four pointers are passed for each row although a unit such as s# uses two. The extra
        // ones are simply not read.
        void *p[4] = {};
        EXPECT_FALSE(UmArg_ParseTuple(a.get(), b.fmt, &p[0], &p[1], &p[2], &p[3])) << b.fmt;
        EXPECT_EQ(um_take_error(), b.error) << b.fmt;
    }
}

// Covers the units that take an extra C argument before the slot: O! takes a type object and O&
// takes a converter function.
TEST(GetArgs, TypeCheckedAndConverterUnits) {
    UmRef a(args_of("(si)", "x", 3));
    UmObject *o = nullptr;
    // The string fails the type check for the first item, so the parse ends before the i unit
    // could write an int through the second &o.
    EXPECT_FALSE(UmArg_ParseTuple(a.get(), "O!i", &UmInt_Type, &o, &o));
    EXPECT_EQ(um_take_error(), "TypeError: argument 1 must be int, not str");

    // A converter's own error stands; without one the message is generic.
    static bool set_error;
    // The lambda captures nothing, since only then can it turn into a plain function pointer. That
    // is why set_error is a static variable. Returning 0 tells the parser that the conversion
    // failed.
    auto conv = [](UmObject *, void *) -> int {
        if (set_error)
            UmErr_SetString(UmExc_ValueError, "converter says no");
        return 0;
    };
    // The conversion to a function pointer must happen here: passed straight through the varargs
    // call, the lambda would arrive as an object of its own class.
    int (*cfn)(UmObject *, void *) = conv;
    void *dummy = nullptr;
    set_error = true;
    EXPECT_FALSE(UmArg_ParseTuple(a.get(), "O&i", cfn, &dummy, &dummy));
    EXPECT_EQ(um_take_error(), "ValueError: converter says no");
    set_error = false;
    EXPECT_FALSE(UmArg_ParseTuple(a.get(), "O&i", cfn, &dummy, &dummy));
    EXPECT_EQ(um_take_error(), "TypeError: argument 1 must be (unspecified), not str");
}

TEST(GetArgs, GroupsAndItemPositions) {
    struct Case {
        const char *fmt;
        const char *argfmt;
        const char *error;
    };
    int x, y;
    const char *s1, *s2;
    {
        // The string has two characters, yet it does not count as a two-item sequence for a group.
        // The error therefore names its type and not its length.
        UmRef a(args_of("(s)", "ab"));
        EXPECT_FALSE(UmArg_ParseTuple(a.get(), "(ii)", &x, &y));
        EXPECT_EQ(um_take_error(), "TypeError: argument 1 must be 2-item sequence, not str");
    }
    {
        // A list is accepted where the format has a group, so this one gets as far as the length
        // check and fails there, with 1 item against 2.
        UmRef a(args_of("([i])", 1));
        EXPECT_FALSE(UmArg_ParseTuple(a.get(), "(ii)", &x, &y));
        EXPECT_EQ(um_take_error(), "TypeError: argument 1 must be sequence of length 2, not 1");
    }
    {
        // Arguments are numbered from 1 but items inside a group from 0. The integer is the second
        // element of the first argument, hence "argument 1, item 1".
        UmRef a(args_of("((si))", "x", 1));
        EXPECT_FALSE(UmArg_ParseTuple(a.get(), "(ss)", &s1, &s2));
        EXPECT_EQ(um_take_error(), "TypeError: argument 1, item 1 must be string, not int");
    }
    {
        // The value is (0, ((1, "y"), "z")), and the format has the same nesting, so the outputs
        // are filled in the order w, x, S, s.
        UmRef a(args_of("(i((is)s))", 0, 1, "y", "z"));
        int w;
        const char *s;
        UmObject *S;
        ASSERT_TRUE(UmArg_ParseTuple(a.get(), "i((iS)s)", &w, &x, &S, &s)) << um_take_error();
        EXPECT_EQ(x, 1);
        EXPECT_EQ(str_of(S), "y");
        EXPECT_STREQ(s, "z");
        // Here the integer 2 stands where "y" was. The path to it is argument 2, then its item 0,
        // the inner pair, then item 1 of that pair, and the message lists each step.
        UmRef bad(args_of("(i((ii)s))", 0, 1, 2, "z"));
        EXPECT_FALSE(UmArg_ParseTuple(bad.get(), "i((iS)s)", &w, &x, &S, &s));
        EXPECT_EQ(um_take_error(), "TypeError: argument 2, item 0, item 1 must be string, not int");
    }
}

TEST(GetArgs, ArgumentCounts) {
    // Units before the bar set the least count and all units together the greatest, so i|ii
    // accepts 1 to 3. When the two are equal the message says "exactly". Text after a semicolon
    // replaces the whole message, and the two-letter unit es counts as one argument.
    struct Case {
        const char *fmt;
        int nargs;
        const char *error;
    } cases[] = {
        {"i|ii:f", 0, "TypeError: f() takes at least 1 argument (0 given)"},
        {"i|ii:f", 4, "TypeError: f() takes at most 3 arguments (4 given)"},
        {"ii:f", 1, "TypeError: f() takes exactly 2 arguments (1 given)"},
        {"O:f", 0, "TypeError: f() takes exactly 1 argument (0 given)"},
        {"ii", 1, "TypeError: function takes exactly 2 arguments (1 given)"},
        {"ii;two ints please", 3, "TypeError: two ints please"},
        {"es|i:g", 0, "TypeError: g() takes at least 1 argument (0 given)"},
    };
    for (const Case &c : cases) {
        UmRef a(UmTuple_New(c.nargs));
        // Fills the tuple with 0, 1, 2 and so on. With nargs of 0 the loop does not run and the
        // tuple stays empty.
        for (int k = 0; k < c.nargs; k++)
            UmTuple_SET_ITEM(a.get(), k, UmInt_FromLong(k));
        // Each row fails on its count, so the type of these slots does not matter. In the es row
        // the first pointer stands where the encoding name would be.
        void *p[8] = {};
        EXPECT_FALSE(UmArg_ParseTuple(a.get(), c.fmt, &p[0], &p[1], &p[2], &p[3]));
        EXPECT_EQ(um_take_error(), c.error) << c.fmt;
    }
    // Omitted optional arguments keep the caller's defaults.
    UmRef a(args_of("(i)", 7));
    // The two defaults differ from each other and from the 7 passed in, so a stray write to either
    // would show.
    int x = 0, y = 11, z = 12;
    ASSERT_TRUE(UmArg_ParseTuple(a.get(), "i|ii:f", &x, &y, &z));
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 11);
    EXPECT_EQ(z, 12);
}

// The text after a semicolon replaces only the parser's own type message. An error raised by the
// integer conversion itself, whether for a wrong type or for the range, is reported unchanged.
TEST(GetArgs, ReplacementMessageKeepsRangeErrors) {
    UmRef a(args_of("(s)", "x"));
    int v;
    EXPECT_FALSE(UmArg_ParseTuple(a.get(), "i;need an int", &v));
    EXPECT_EQ(um_take_error(), "TypeError: an integer is required");
    UmRef b(args_of("(i)", 1));
    UmObject *o;
    // The unit S finds an int and has no error of its own to report, so the replacement text is
    // used.
    EXPECT_FALSE(UmArg_ParseTuple(b.get(), "S;need a string", &o));
    EXPECT_EQ(um_take_error(), "TypeError: need a string");
    // The value 300 is past the 255 that the b unit accepts, and the overflow message wins over
    // "need a byte".
    UmRef c(args_of("(i)", 300));
    unsigned char byte;
    EXPECT_FALSE(UmArg_ParseTuple(c.get(), "b;need a byte", &byte));
    EXPECT_EQ(um_take_error(), "OverflowError: unsigned byte integer is greater than maximum");
}

// Mistakes by the C caller, as opposed to wrong arguments from the user, must come back as
// SystemError.
TEST(GetArgs, MisuseIsASystemError) {
    UmRef a(args_of("(i)", 1));
    int v;
    // The # suffix does not go with an integer unit. The whole format is quoted in the message.
    EXPECT_FALSE(UmArg_ParseTuple(a.get(), "i#", &v));
    EXPECT_EQ(um_take_error(), "SystemError: bad format string: i#");
    UmRef one(UmInt_FromLong(1));
    // The integer itself is passed where a tuple of arguments is required.
    EXPECT_FALSE(UmArg_ParseTuple(one.get(), "i", &v));
    EXPECT_EQ(um_take_error(), "SystemError: new style getargs format but argument is not a tuple");
    // The keyword entry point is given the same non-tuple, and a null name list too, and answers
    // with a different text.
    EXPECT_FALSE(UmArg_ParseTupleAndKeywords(one.get(), nullptr, "i", nullptr, &v));
    EXPECT_EQ(um_take_error(), "SystemError: runtime/getargs:1146: bad argument to internal function");
}

// UmArg_Parse matches the format against the object directly, with no tuple around it. A null
// object stands for a call without arguments.
TEST(GetArgs, OldStyleParsesTheObjectItself) {
    UmRef five(UmInt_FromLong(5));
    int v = 0;
    ASSERT_TRUE(UmArg_Parse(five.get(), "i", &v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(UmArg_Parse(nullptr, "i:g", &v));
    EXPECT_EQ(um_take_error(), "TypeError: g() takes at least one argument");
    // An empty format before the colon accepts a null object, and the next call shows that it
    // refuses any real one.
    EXPECT_TRUE(UmArg_Parse(nullptr, ":g"));
    EXPECT_FALSE(UmArg_Parse(five.get(), ":g"));
    EXPECT_EQ(um_take_error(), "TypeError: g() takes no arguments");
    UmRef s(UmString_FromString("xy"));
    // With a single object there is no position to report, so the message says "argument" without
    // a number.
    EXPECT_FALSE(UmArg_Parse(s.get(), "c", &v));
    EXPECT_EQ(um_take_error(), "TypeError: argument must be char, not str");
    // Two units cannot be matched against one bare object, and that counts as misuse of the
    // format.
    EXPECT_FALSE(UmArg_Parse(five.get(), "ii", &v, &v));
    EXPECT_EQ(um_take_error(), "SystemError: old style getargs format uses new features");
}

// The es units take an encoding name and the address of a buffer pointer. With # they also take a
// length, which is the capacity on the way in and the size of the text on the way out.
TEST(GetArgs, EncodedStringUnits) {
    UmRef a(args_of("(s)", "abcd"));
    // One byte too small: the four characters of "abcd" need a fifth for the closing null.
    char small[4];
    char *buf = small;
    int len = 4;
    EXPECT_FALSE(UmArg_ParseTuple(a.get(), "es#", "ascii", &buf, &len));
    EXPECT_EQ(um_take_error(), "TypeError: argument 1 must be (buffer overflow), not str");
    char fits[5];
    buf = fits;
    // The capacity includes the closing null, while the length stored on success does not, so 5
    // goes in and 4 comes out.
    len = 5;
    ASSERT_TRUE(UmArg_ParseTuple(a.get(), "es#", "ascii", &buf, &len)) << um_take_error();
    EXPECT_EQ(len, 4);
    EXPECT_STREQ(fits, "abcd");
    // Without a caller buffer one is allocated and belongs to the caller.
    char *owned = nullptr;
    // A null encoding is accepted here, and the null buffer pointer is replaced by newly allocated
    // memory.
    ASSERT_TRUE(UmArg_ParseTuple(a.get(), "et", nullptr, &owned)) << um_take_error();
    EXPECT_STREQ(owned, "abcd");
    // The memory came from the parser, so it goes back through the runtime's own release function
    // and not through free or delete.
    UmMem_Free(owned);
    // A failure later in the same parse frees the buffers already made.
    UmRef b(args_of("(ss)", "abcd", "x"));
    owned = nullptr;
    int n;
    // The first unit succeeds on "abcd" and the i unit then fails on "x". The test does not free
    // owned after this, as the parser has already done so.
    EXPECT_FALSE(UmArg_ParseTuple(b.get(), "esi", "ascii", &owned, &n));
    EXPECT_EQ(um_take_error(), "TypeError: an integer is required");
    UmRef c(args_of("(s)", "abc"));
    EXPECT_FALSE(UmArg_ParseTuple(c.get(), "ex", "ascii", &owned));
    EXPECT_EQ(um_take_error(), "TypeError: argument 1 must be (unknown parser marker combination), not str");
}

// Passes arguments by position, by name and by both, then checks name lists that do not match
// their format.
TEST(GetArgs, KeywordArguments) {
    // One name for each unit, in the order of the format, closed by a null.
    static const char *const kwlist[] = {"a", "b", "c", nullptr};
    auto parse = [&](UmObject *args, UmObject *kw, const char **a, int *b, int *c) {
        return UmArg_ParseTupleAndKeywords(args, kw, "s|ii:f", kwlist, a, b, c);
    };
    const char *a = nullptr;
    // The value -5 marks a slot that has not been written. The first parse gives c by name and
    // skips b, so b must still be -5 afterwards.
    int b = -5, c = -5;
    UmRef pos(args_of("(s)", "x"));
    UmRef kw_c(args_of("{si}", "c", 2));
    ASSERT_TRUE(parse(pos.get(), kw_c.get(), &a, &b, &c)) << um_take_error();
    EXPECT_STREQ(a, "x");
    EXPECT_EQ(b, -5);
    EXPECT_EQ(c, 2);

    // The position already supplies a, so naming it again is an error and neither value silently
    // wins.
    UmRef kw_a(args_of("{ss}", "a", "y"));
    EXPECT_FALSE(parse(pos.get(), kw_a.get(), &a, &b, &c));
    EXPECT_EQ(um_take_error(), "TypeError: keyword parameter 'a' was given by position and by name");
    UmRef kw_d(args_of("{si}", "d", 1));
    EXPECT_FALSE(parse(pos.get(), kw_d.get(), &a, &b, &c));
    EXPECT_EQ(um_take_error(), "TypeError: 'd' is an invalid keyword argument for this function");
    // With no positional argument and only c named, the required a is missing. The message counts
    // positional arguments, so it says 0 given in spite of the keyword.
    UmRef none(UmTuple_New(0));
    UmRef kw_c1(args_of("{si}", "c", 1));
    EXPECT_FALSE(parse(none.get(), kw_c1.get(), &a, &b, &c));
    EXPECT_EQ(um_take_error(), "TypeError: f() takes at least 1 argument (0 given)");
    // A required argument may also come by name: a and b are both found in the dictionary while
    // the tuple is empty.
    UmRef kw_all(args_of("{sssi}", "a", "k", "b", 9));
    ASSERT_TRUE(parse(none.get(), kw_all.get(), &a, &b, &c)) << um_take_error();
    EXPECT_STREQ(a, "k");
    EXPECT_EQ(b, 9);
    UmRef kw_int(args_of("{is}", 1, "v"));
    EXPECT_FALSE(parse(pos.get(), kw_int.get(), &a, &b, &c));
    EXPECT_EQ(um_take_error(), "TypeError: keywords must be strings");

    // A single name, to be compared with formats of two units, a group and no units. Each mismatch
    // is an error of the C caller and is reported as RuntimeError.
    static const char *const short_list[] = {"a", nullptr};
    EXPECT_FALSE(UmArg_ParseTupleAndKeywords(pos.get(), nullptr, "s|i", short_list, &a, &b));
    EXPECT_EQ(um_take_error(), "RuntimeError: more argument specifiers than keyword list entries");
    EXPECT_FALSE(UmArg_ParseTupleAndKeywords(pos.get(), nullptr, "(s)", short_list, &a));
    EXPECT_EQ(um_take_error(), "RuntimeError: tuple found in format when using keyword arguments");
    EXPECT_FALSE(UmArg_ParseTupleAndKeywords(pos.get(), nullptr, "", short_list));
    EXPECT_EQ(um_take_error(), "RuntimeError: more keyword list entries than argument specifiers");
}

// Only the last argument is given, so the parser must step over the C arguments of each omitted
// unit. Here k and u take one pointer each, w# takes two, and es takes an encoding and a pointer.
// A wrong count for any of them would make the final i store its 4 in the wrong place.
TEST(GetArgs, KeywordSkipsOmittedUnitsOfEveryKind) {
    static const char *const kwlist[] = {"k", "u", "w", "e", "last", nullptr};
    unsigned long k = 77;
    Um_UNICODE *u = nullptr;
    void *w = nullptr;
    int wn = 0;
    char *e = nullptr;
    int last = 0;
    UmRef none(UmTuple_New(0));
    UmRef kw(args_of("{si}", "last", 4));
    ASSERT_TRUE(UmArg_ParseTupleAndKeywords(none.get(), kw.get(), "|kuw#esi:f", kwlist, &k, &u,
                                            &w, &wn, "ascii", &e, &last))
        << um_take_error();
    EXPECT_EQ(k, 77u);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(last, 4);
}

// UmArg_UnpackTuple works without a format: it takes a least and a greatest count and stores the
// items into the pointers that follow.
TEST(GetArgs, UnpackTuple) {
    UmRef three(args_of("(iii)", 1, 2, 3));
    UmObject *a = nullptr, *b = nullptr;
    EXPECT_FALSE(UmArg_UnpackTuple(three.get(), "f", 1, 2, &a, &b));
    EXPECT_EQ(um_take_error(), "TypeError: f expected at most 2 arguments, got 3");
    UmRef one(args_of("(i)", 1));
    // Without a name the message speaks of "unpacked tuple", and because both limits are 2 it
    // leaves out "at least" and "at most".
    EXPECT_FALSE(UmArg_UnpackTuple(one.get(), nullptr, 2, 2, &a, &b));
    EXPECT_EQ(um_take_error(), "TypeError: unpacked tuple should have 2 elements, but has 1");
    EXPECT_FALSE(UmArg_UnpackTuple(one.get(), "g", 2, 3, &a, &b));
    EXPECT_EQ(um_take_error(), "TypeError: g expected at least 2 arguments, got 1");
    // Set beforehand to show that the slot of a missing optional item is left alone.
    b = Um_None;
    ASSERT_TRUE(UmArg_UnpackTuple(one.get(), "f", 1, 2, &a, &b));
    // The slot receives the very object held by the tuple, not a copy.
    EXPECT_EQ(a, UmTuple_GET_ITEM(one.get(), 0));
    EXPECT_EQ(b, Um_None);
    EXPECT_FALSE(UmArg_UnpackTuple(Um_None, "f", 0, 1, &a));
    EXPECT_EQ(um_take_error(), "SystemError: UmArg_UnpackTuple() argument list is not a tuple");
}

// When the warning is turned into an exception the conversion has to stop, so the same 2.7 that
// gave 2 with a plain warning now makes the parse fail.
TEST(GetArgs, FloatForIntegerFailsWhenWarningsAreErrors) {
    // Raises the warning's category as an error and returns null, which is how a warn function
    // reports an exception. The hook has to stay in scope until the parse is done.
    WarningsHook hook([](const std::string &message, UmObject *category) -> UmObject * {
        UmErr_SetString(category, message.c_str());
        return nullptr;
    });
    UmRef f(UmFloat_FromDouble(2.7));
    IntResult r = parse_int('i', f.get());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "DeprecationWarning: integer argument expected, got float");
}
