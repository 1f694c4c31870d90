// The numeric built-ins: round, divmod, pow (with three arguments), abs,
// hex, oct, coerce and cmp.
#include "fixtures.h"

#include <math.h>

namespace {

// A half is rounded by magnitude, so the sign plays no part: 2.5 gives 3.0 and -2.5 gives -3.0.
// With digits the value is scaled first: 1250 at -2 is 12.5 hundreds, which becomes 13 and so
// 1300.0, and 0.125 at 2 is 12.5 hundredths, which becomes 0.13. The result is a float even for
// int and long arguments, and a negative number that rounds to zero keeps its sign.
TEST(Round, HalvesGoAwayFromZero) {
    // Each row holds the built-in's name, its argument tuple and the expected text of the result.
    // A leading "!" marks an expected exception, written as its type and message.
    CallCase cases[] = {
        {"round", tup(F(2.5)), "3.0"},
        {"round", tup(F(-2.5)), "-3.0"},
        {"round", tup(F(0.4)), "0.0"},
        {"round", tup(F(-0.4)), "-0.0"},
        {"round", tup(I(1234), I(-2)), "1200.0"},
        {"round", tup(I(1250), I(-2)), "1300.0"},
        {"round", tup(F(0.125), I(2)), "0.13"},
        {"round", tup(F(-1.5), I(0)), "-2.0"},
        {"round", tup(Lng("12345678901234567890")), "1.2345678901234567e+19"},
        {"round", tup(S("x")), "!TypeError: a float is required"},
        {"round", tup(F(1.0), Lng("4294967296")),
         "!OverflowError: long int too large to convert to int"},
        {"round", tup(), "!TypeError: round() takes at least 1 argument (0 given)"},
    };
    RUN(cases);
}

// The row for -1e300 expects the same double back; the trailing 1 comes from printing it with 17
// significant digits. The smallest int is written as -2147483647 - 1 because the literal
// 2147483648 does not fit in a 32-bit int.
TEST(Round, PrecisionBeyondTheRangeOfDoubles) {
    // More digits than a double holds leave the number as it is; a power of
    // ten beyond the double range rounds it to zero. The scale is bounded,
    // so even the extreme ndigits return at once.
    CallCase cases[] = {
        {"round", tup(F(1.5), I(400)), "1.5"},
        {"round", tup(F(0.0), I(400)), "0.0"},
        {"round", tup(F(-1e300), I(20)), "-1.0000000000000001e+300"},
        {"round", tup(F(2.75), I(2147483647)), "2.75"},
        {"round", tup(F(5.0), I(-400)), "0.0"},
        {"round", tup(F(-5.0), I(-400)), "-0.0"},
        {"round", tup(F(5.0), I(-2147483647 - 1)), "0.0"},
    };
    RUN(cases);
    // Infinity is tested by value, so the result does not hang on how the platform prints it.
    UmRef inf(call("round", F(HUGE_VAL), I(3)));
    ASSERT_TRUE(inf);
    EXPECT_TRUE(isinf(UmFloat_AsDouble(inf.get())));
}

// The quotient is floored and the remainder takes the divisor's sign: -7 is -4 * 2 + 1, hence (-4,
// 1) and not (-3, -1). One float or long operand turns both results into that type.
TEST(Divmod, IntsFloatsAndErrors) {
    CallCase cases[] = {
        {"divmod", tup(I(7), I(2)), "(3, 1)"},
        {"divmod", tup(I(-7), I(2)), "(-4, 1)"},
        {"divmod", tup(F(7.5), I(2)), "(3.0, 1.5)"},
        {"divmod", tup(Lng("100000000000000000000"), I(7)), "(14285714285714285714L, 2L)"},
        {"divmod", tup(I(1), I(0)), "!ZeroDivisionError: integer division or modulo by zero"},
        {"divmod", tup(S("a"), I(1)),
         "!TypeError: unsupported operand type(s) for divmod(): 'str' and 'int'"},
        {"divmod", tup(I(1)), "!TypeError: divmod expected 2 arguments, got 1"},
    };
    RUN(cases);
}

// The three-argument form reduces by the modulus with the same sign rule as divmod: (-2) ** 3 is
// -8, which is 2 modulo 5. For 2 ** 100 modulo 7, 2 ** 3 leaves 1 and 100 is 3 * 33 + 1, so 2
// remains, as a long because one operand was. None as third argument counts as not given, and a
// negative exponent turns an int power into a float.
TEST(Pow, TwoAndThreeArguments) {
    CallCase cases[] = {
        {"pow", tup(I(2), I(10)), "1024"},
        {"pow", tup(I(2), I(-1)), "0.5"},
        {"pow", tup(F(2.0), I(3)), "8.0"},
        {"pow", tup(I(2), I(10), I(1000)), "24"},
        {"pow", tup(I(-2), I(3), I(5)), "2"},
        {"pow", tup(Lng("2"), I(100), I(7)), "2L"},
        {"pow", tup(I(2), I(10), None()), "1024"},
        {"pow", tup(I(2), I(3), I(0)), "!ValueError: pow() 3rd argument cannot be 0"},
        {"pow", tup(F(2.0), I(3), I(5)),
         "!TypeError: pow() 3rd argument not allowed unless all arguments are integers"},
        {"pow", tup(I(2)), "!TypeError: pow expected at least 2 arguments, got 1"},
        {"pow", tup(I(2), I(3), I(4), I(5)), "!TypeError: pow expected at most 3 arguments, got 4"},
    };
    RUN(cases);
}

// __hex__ and __oct__ of the classic class below return self.value.
UmObject *return_value(UmObject *, UmObject *args) {
    return UmObject_GetAttrString(UmTuple_GET_ITEM(args, 0), "value");
}

// A negative number is written as a sign before the prefix, not as a two's complement pattern, and
// octal zero stays a single "0".
TEST(HexOct, ConversionSlots) {
    CallCase cases[] = {
        {"hex", tup(I(255)), "'0xff'"},
        {"hex", tup(I(-1)), "'-0x1'"},
        {"oct", tup(I(8)), "'010'"},
        {"oct", tup(I(0)), "'0'"},
        {"hex", tup(Lng("4294967296")), "'0x100000000L'"},
        {"hex", tup(F(1.5)), "!TypeError: hex() argument can't be converted to hex"},
        {"oct", tup(S("8")), "!TypeError: oct() argument can't be converted to oct"},
    };
    RUN(cases);

    // The table is static so that it outlives any method object that refers to it; the null row
    // ends it.
    static UmMethodDef methods[] = {
        {"__hex__", return_value, METH_VARARGS, nullptr},
        {"__oct__", return_value, METH_VARARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    UmRef k(classic_class("H", methods));
    UmRef h(UmInstance_New(k.get(), nullptr, nullptr));
    // Both hooks read this one attribute, so changing it switches what they return: first an int,
    // which hex and oct must refuse, then a string.
    UmObject_SetAttrString(h.get(), "value", I(5).get());
    EXPECT_EQ(rep(call("hex", h)), "!TypeError: __hex__ returned non-string (type int)");
    EXPECT_EQ(rep(call("oct", h)), "!TypeError: __oct__ returned non-string (type int)");
    UmObject_SetAttrString(h.get(), "value", S("0x5").get());
    // A string from the hook is passed on as it is; the inner quotes come from rep.
    EXPECT_EQ(rep(call("hex", h)), "'0x5'");
}

// coerce brings both operands to the wider type, so 1 with 2.5 becomes 1.0 and 1 with 2L becomes
// 1L. cmp compares numbers by value across types, which makes 2.0 and 2 equal.
TEST(Numbers, AbsCoerceCmp) {
    CallCase cases[] = {
        {"abs", tup(I(-5)), "5"},
        {"abs", tup(F(-2.5)), "2.5"},
        {"abs", tup(Lng("-100000000000")), "100000000000L"},
        {"abs", tup(S("a")), "!TypeError: bad operand type for abs()"},
        {"coerce", tup(I(1), F(2.5)), "(1.0, 2.5)"},
        {"coerce", tup(I(1), Lng("2")), "(1L, 2L)"},
        {"coerce", tup(I(1), S("a")), "!TypeError: number coercion failed"},
        {"coerce", tup(I(1)), "!TypeError: coerce expected 2 arguments, got 1"},
        {"cmp", tup(I(1), I(2)), "-1"},
        {"cmp", tup(S("b"), S("a")), "1"},
        {"cmp", tup(F(2.0), I(2)), "0"},
        {"cmp", tup(I(1)), "!TypeError: cmp expected 2 arguments, got 1"},
    };
    RUN(cases);
}

}  // namespace
