// Plain integers and booleans: arithmetic at the 32-bit edges with the
// hand-over to long, the small-int cache, the free-list blocks, text
// conversions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "num_support.h"

namespace {

// Ints are combined at the limits of a 32-bit C long and the result is compared by text, where a
// trailing L shows that the operation went over to long. Expected values come from 64-bit
// arithmetic in two small helpers or from tables, and a leading exclamation mark stands for a
// raised error. Other tests compare addresses to check the cache and the reuse of freed records,
// and the last ones cover bool. The division flag is shared state, so it is saved and restored
// around its test.
const long kEdges[] = {LONG_MIN, LONG_MIN + 1, -65536, -7, -2, -1, 0, 1, 2,
                       7,        46340,        46341,  65536, LONG_MAX - 1, LONG_MAX};

// Expected text of an integer result: an int when it fits 32 bits (and the
// operation does not hand over to long anyway), else a long.
std::string expect_int(long long v, bool forced_long = false) {
    char buf[64];
    // The comparison is done in 64 bits against the 32-bit limits, so LONG_MAX + 1 is still seen
    // as 2147483648 and gets the L.
    bool fits = v >= LONG_MIN && v <= LONG_MAX;
    snprintf(buf, sizeof buf, (fits && !forced_long) ? "%lld" : "%lldL", v);
    return buf;
}

// C division cuts towards zero while the tested operators round down. When the remainder is
// nonzero and its sign differs from the divisor's, the pair is moved by one step: for -7 and 2, C
// gives -3 and -1, which become -4 and 1. The divisor must not be zero.
void floor_divmod(long long a, long long b, long long *q, long long *r) {
    *q = a / b;
    *r = a % b;
    if (*r != 0 && ((*r < 0) != (b < 0))) {
        *r += b;
        *q -= 1;
    }
}

TEST(Int, EveryBinaryOperatorAtTheEdges) {
    const char *zero_div = "!ZeroDivisionError: integer division or modulo by zero";
    for (long a : kEdges) {
        for (long b : kEdges) {
            UmRef x = num_int(a), y = num_int(b);
            // Widening comes before the arithmetic. The largest product, LONG_MIN squared, is
            // 2**62 and fits 64 bits, so the expected value can't overflow itself. The pair 46340
            // and 46341 lies on both sides of the root of LONG_MAX: 2147395600 fits an int and
            // 2147488281 doesn't.
            long long A = a, B = b;
            // Adds the operand pair to each failure message below, which would otherwise not say
            // which of the 225 pairs failed.
            SCOPED_TRACE(std::to_string(a) + " op " + std::to_string(b));
            EXPECT_EQ(res(UmNumber_Add(x.get(), y.get())), expect_int(A + B));
            EXPECT_EQ(res(UmNumber_Subtract(x.get(), y.get())), expect_int(A - B));
            EXPECT_EQ(res(UmNumber_Multiply(x.get(), y.get())), expect_int(A * B));
            EXPECT_EQ(res(UmNumber_And(x.get(), y.get())), expect_int(A & B));
            EXPECT_EQ(res(UmNumber_Or(x.get(), y.get())), expect_int(A | B));
            EXPECT_EQ(res(UmNumber_Xor(x.get(), y.get())), expect_int(A ^ B));
            if (b == 0) {
                EXPECT_EQ(res(UmNumber_FloorDivide(x.get(), y.get())), zero_div);
                EXPECT_EQ(res(UmNumber_Divide(x.get(), y.get())), zero_div);
                EXPECT_EQ(res(UmNumber_Remainder(x.get(), y.get())), zero_div);
                EXPECT_EQ(res(UmNumber_Divmod(x.get(), y.get())), zero_div);
                // The remaining checks must be skipped, since floor_divmod would divide by zero in
                // C.
                continue;
            }
            long long q, r;
            floor_divmod(A, B, &q, &r);
            // The one quotient that does not fit hands all four operations
            // to long, remainder included.
            bool handed_over = a == LONG_MIN && b == -1;
            EXPECT_EQ(res(UmNumber_FloorDivide(x.get(), y.get())), expect_int(q, handed_over));
            EXPECT_EQ(res(UmNumber_Divide(x.get(), y.get())), expect_int(q, handed_over));
            EXPECT_EQ(res(UmNumber_Remainder(x.get(), y.get())), expect_int(r, handed_over));
            EXPECT_EQ(res(UmNumber_Divmod(x.get(), y.get())),
                      "(" + expect_int(q, handed_over) + ", " + expect_int(r, handed_over) + ")");
        }
    }
}

TEST(Int, UnaryOperatorsAtTheEdges) {
    for (long a : kEdges) {
        UmRef x = num_int(a);
        long long A = a;
        // For LONG_MIN negation and absolute value give 2147483648L, because the positive side is
        // one shorter. Inverting it gives LONG_MAX and stays an int.
        EXPECT_EQ(res(UmNumber_Negative(x.get())), expect_int(-A)) << a;
        EXPECT_EQ(res(UmNumber_Absolute(x.get())), expect_int(A < 0 ? -A : A)) << a;
        EXPECT_EQ(res(UmNumber_Invert(x.get())), expect_int(~A)) << a;
        EXPECT_EQ(res(UmNumber_Positive(x.get())), expect_int(A)) << a;
    }
}

TEST(Int, Shifts) {
    // A left shift goes over to long as soon as a bit is lost: 1 << 31 is a long, while -1 << 31
    // is exactly LONG_MIN and stays an int. Right shifts round down, so -5 >> 1 is -3 and large
    // counts end at 0 or -1. In C a count of 32 or more on a 32-bit value is undefined, so those
    // rows need handling of their own.
    struct Case {
        long a;
        const char *op;
        long b;
        const char *expect;
    } cases[] = {
        {1, "<<", 31, "2147483648L"},
        {1, "<<", 32, "4294967296L"},
        {1, "<<", 30, "1073741824"},
        {-1, "<<", 31, "-2147483648"},
        {-1, "<<", 32, "-4294967296L"},
        {3, "<<", 30, "3221225472L"},
        {LONG_MAX, "<<", 1, "4294967294L"},
        {1, "<<", 100, "1267650600228229401496703205376L"},
        {0, "<<", 1000, "0"},
        {5, ">>", 40, "0"},
        {-5, ">>", 40, "-1"},
        {-5, ">>", 1, "-3"},
        {LONG_MIN, ">>", 31, "-1"},
        {LONG_MIN, ">>", 32, "-1"},
        {LONG_MAX, ">>", 31, "0"},
        {LONG_MAX, ">>", 30, "1"},
        {1, "<<", -1, "!ValueError: negative shift count"},
        {1, ">>", -1, "!ValueError: negative shift count"},
    };
    for (const Case &c : cases) {
        UmRef x = num_int(c.a), y = num_int(c.b);
        EXPECT_EQ(res(num_binop(c.op, x.get(), y.get())), c.expect)
            << c.a << " " << c.op << " " << c.b;
    }
}

TEST(Int, PowerWithAndWithoutModulus) {
    // The result of a modulus takes its sign: 2**10 is 1024, which is 1 modulo 3 and so -2 modulo
    // -3. A negative exponent gives a float without a modulus and an error with one. Some results
    // that would fit an int still end in L, as LONG_MAX ** LONG_MAX % 1000 does, because the
    // calculation went over to long on the way.
    struct Case {
        long x, y;
        bool has_z;
        long z;
        const char *expect;
    } cases[] = {
        {2, -1, false, 0, "0.5"},
        {2, 31, false, 0, "2147483648L"},
        {2, 30, false, 0, "1073741824"},
        {-2, 31, false, 0, "-2147483648"},
        {-2, 32, false, 0, "4294967296L"},
        {46340, 2, false, 0, "2147395600"},
        {46341, 2, false, 0, "2147488281L"},
        {0, 0, false, 0, "1"},
        {-1, LONG_MAX, false, 0, "-1"},
        {LONG_MIN, 1, false, 0, "-2147483648"},
        {2, 100, true, 7, "2"},
        {2, 10, true, -3, "-2"},
        {3, 5, true, -7, "-2"},
        {-3, 3, true, 5, "3"},
        {5, 3, true, 1, "0"},
        {5, 3, true, -1, "0"},
        {LONG_MIN, 1, true, -1, "0L"},
        {LONG_MAX, LONG_MAX, true, 1000, "663L"},
        {2, -1, true, 5, "!TypeError: pow() 2nd argument cannot be negative when 3rd argument "
                         "specified"},
        {2, 3, true, 0, "!ValueError: pow() 3rd argument cannot be 0"},
    };
    for (const Case &c : cases) {
        UmRef x = num_int(c.x), y = num_int(c.y);
        // None stands for a missing third argument. It is a shared object that this code did not
        // create, so it is borrowed instead of taken over.
        UmRef z = c.has_z ? num_int(c.z) : UmRef::borrow(Um_None);
        EXPECT_EQ(res(UmNumber_Power(x.get(), y.get(), z.get())), c.expect)
            << c.x << " ** " << c.y << " % " << (c.has_z ? c.z : 0);
    }
}

TEST(Int, SmallIntCacheSharesOnlyItsRange) {
    // The cache covers -5 to 99 with both ends included, and the next loop tries the nearest
    // values outside, -6 and 100.
    for (long v = -5; v <= 99; v++) {
        UmRef a = num_int(v), b = num_int(v);
        EXPECT_EQ(a.get(), b.get()) << v;
    }
    for (long v : {-6L, 100L, 1000L, -1000L}) {
        // Both ints have to be alive at the same time. If the first were released before the
        // second was made, its record could be reused and the addresses would match without any
        // cache.
        UmRef a = num_int(v), b = num_int(v);
        EXPECT_NE(a.get(), b.get()) << v;
    }
    // Results of arithmetic come from the cache too.
    UmRef two = num_int(2), forty = num_int(40), cached = num_int(42);
    UmRef sum(UmNumber_Add(two.get(), forty.get()));
    EXPECT_EQ(sum.get(), cached.get());
    UmRef zero(num_call((UmObject *)&UmInt_Type, {}));
    UmRef cached0 = num_int(0);
    EXPECT_EQ(zero.get(), cached0.get());
}

TEST(Int, FreedRecordsAreReused) {
    // A record given back is the next one handed out.
    UmObject *a = UmInt_FromLong(123456);
    UmObject *addr = a;
    Um_DECREF(a);
    UmObject *b = UmInt_FromLong(654321);
    EXPECT_EQ(b, addr);
    EXPECT_EQ(UmInt_AS_LONG(b), 654321);
    Um_DECREF(b);

    // A run larger than a block comes back from the same records.
    const int n = 3 * INTS_PER_BLOCK;
    std::vector<UmObject *> first, second;
    for (int i = 0; i < n; i++)
        first.push_back(UmInt_FromLong(1000 + i));
    // The addresses are copied before the release and are used as plain values from then on.
    std::vector<UmObject *> addrs(first);
    for (UmObject *o : first)
        Um_DECREF(o);
    for (int i = 0; i < n; i++)
        second.push_back(UmInt_FromLong(5000 + i));
    // The records may come back in another order than they were first handed out, so both lists
    // are sorted and compared as sets.
    std::sort(addrs.begin(), addrs.end());
    std::vector<UmObject *> again(second);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(addrs, again);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(UmInt_AS_LONG(second[i]), 5000 + i);
        Um_DECREF(second[i]);
    }
}

TEST(Int, TextForms) {
    // The minus sign stands before the base prefix, as in "-0x8", and zero in octal is a single
    // "0". LONG_MIN has no positive counterpart in 32 bits, yet its digits must be those of
    // 2147483648.
    struct Case {
        long v;
        const char *repr, *hex, *oct;
    } cases[] = {
        {0, "0", "0x0", "0"},
        {8, "8", "0x8", "010"},
        {-8, "-8", "-0x8", "-010"},
        {-1, "-1", "-0x1", "-01"},
        {255, "255", "0xff", "0377"},
        {LONG_MAX, "2147483647", "0x7fffffff", "017777777777"},
        {LONG_MIN, "-2147483648", "-0x80000000", "-020000000000"},
    };
    for (const Case &c : cases) {
        UmRef x = num_int(c.v);
        EXPECT_EQ(res_str(UmObject_Repr(x.get())), c.repr);
        EXPECT_EQ(res_str(UmObject_Str(x.get())), c.repr);
        // The hex and octal texts are fetched straight from the type's number slots, without a
        // lookup by name.
        EXPECT_EQ(res_str(UmInt_Type.tp_as_number->nb_hex(x.get())), c.hex);
        EXPECT_EQ(res_str(UmInt_Type.tp_as_number->nb_oct(x.get())), c.oct);
    }
    // -1 can't be a hash because it marks a failed call, so -1 hashes to -2 and shares that hash
    // with the int -2.
    UmRef m1 = num_int(-1), m2 = num_int(-2), big = num_int(LONG_MAX);
    EXPECT_EQ(UmObject_Hash(m1.get()), -2);
    EXPECT_EQ(UmObject_Hash(m2.get()), -2);
    EXPECT_EQ(UmObject_Hash(big.get()), LONG_MAX);
}

TEST(Int, ParsingText) {
    // Base 0 lets the prefix decide: "0x10" is 16 and "010" is 8. Blanks are allowed around the
    // number and after the sign, but the error for "  x" quotes the text without its leading
    // blanks. Values past 32 bits become longs, while a written L is refused.
    struct Case {
        const char *text;
        int base;
        const char *expect;
    } cases[] = {
        {" 42 ", 10, "42"},
        {"-42", 10, "-42"},
        {"+7", 10, "7"},
        {"- 5", 10, "-5"},
        {"0x10", 0, "16"},
        {"010", 0, "8"},
        {"0", 0, "0"},
        {"ff", 16, "255"},
        {"0xff", 16, "255"},
        {"z", 36, "35"},
        {"2147483647", 10, "2147483647"},
        {"2147483648", 10, "2147483648L"},
        {"-2147483648", 10, "-2147483648"},
        {"-2147483649", 10, "-2147483649L"},
        {"0x80000000", 0, "2147483648L"},
        {"0xffffffff", 0, "4294967295L"},
        {"99999999999999999999", 10, "99999999999999999999L"},
        {"42L", 10, "!ValueError: invalid literal for int(): 42L"},
        {"", 10, "!ValueError: invalid literal for int(): "},
        {"  x", 10, "!ValueError: invalid literal for int(): x"},
        {"12a", 10, "!ValueError: invalid literal for int(): 12a"},
        {"+", 10, "!ValueError: invalid literal for int(): +"},
        {"1", 1, "!ValueError: int() base must be >= 2 and <= 36"},
        {"1", 37, "!ValueError: int() base must be >= 2 and <= 36"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(res(UmInt_FromString(c.text, nullptr, c.base)), c.expect)
            << "'" << c.text << "' base " << c.base;
        // The same through int(x, base).
        UmRef s = num_str(c.text), b = num_int(c.base);
        EXPECT_EQ(res(num_call((UmObject *)&UmInt_Type, {s.get(), b.get()})), c.expect)
            << "int('" << c.text << "', " << c.base << ")";
    }
    // The end pointer has to be behind the trailing blanks too, so it finds the terminating NUL.
    char *end = nullptr;
    UmRef v(UmInt_FromString("  12  ", &end, 10));
    EXPECT_EQ(*end, '\0');

    // Text hidden behind a NUL is refused, not ignored.
    UmRef nul = num_str(std::string("12\0" "3", 4)), ten = num_int(10);
    EXPECT_EQ(res(num_call((UmObject *)&UmInt_Type, {nul.get(), ten.get()})),
              "!ValueError: null byte in argument for int()");
    UmRef f = num_float(3.7);
    EXPECT_EQ(res(num_call((UmObject *)&UmInt_Type, {f.get(), ten.get()})),
              "!TypeError: int() can't convert non-string with explicit base");
    EXPECT_EQ(res(num_call((UmObject *)&UmInt_Type, {f.get()})), "3");
    UmRef mf = num_float(-3.7);
    EXPECT_EQ(res(num_call((UmObject *)&UmInt_Type, {mf.get()})), "-3");
}

TEST(Int, NativeConversions) {
    // A mask conversion keeps the low bits and raises no error: 2**32 + 5 leaves 5. The same value
    // passed to UmInt_AsLong below is an overflow.
    UmRef big = num_long("4294967301");  // 2**32 + 5
    EXPECT_EQ(UmInt_AsUnsignedLongMask(big.get()), 5UL);
    // -1 has all bits set in two's complement, so each mask is all ones in its own width, 32 or 64
    // bits.
    UmRef m1 = num_long("-1");
    EXPECT_EQ(UmInt_AsUnsignedLongMask(m1.get()), 0xFFFFFFFFUL);
    EXPECT_EQ(UmInt_AsUnsignedLongLongMask(m1.get()), ~0ULL);
    UmRef im1 = num_int(-1);
    EXPECT_EQ(UmInt_AsUnsignedLongLongMask(im1.get()), ~0ULL);

    // A long object is accepted when its value fits, here exactly at the lower limit.
    UmRef fits = num_long("-2147483648");
    EXPECT_EQ(UmInt_AsLong(fits.get()), LONG_MIN);
    EXPECT_FALSE(UmErr_Occurred());
    EXPECT_EQ(UmInt_AsLong(big.get()), -1);
    EXPECT_EQ(um_take_error(), "OverflowError: long int too large to convert to int");
    // Floats are accepted and cut towards zero, so 2.9 gives 2.
    UmRef f = num_float(2.9);
    EXPECT_EQ(UmInt_AsLong(f.get()), 2);
    EXPECT_EQ(UmInt_AsLong(Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: an integer is required");
    EXPECT_EQ(UmInt_GetMax(), LONG_MAX);
}

TEST(Int, SubclassValueMustFit32Bits) {
    UmRef name = num_str("myint");
    UmRef bases(UmTuple_Pack(1, (UmObject *)&UmInt_Type));
    UmRef dict(UmDict_New());
    UmRef cls(num_call((UmObject *)&UmType_Type, {name.get(), bases.get(), dict.get()}));
    ASSERT_TRUE(cls) << um_take_error();
    // Plain int() would return a long for this text. An instance of a subclass has to keep the
    // value in its own 32-bit field, so the call must fail.
    UmRef text = num_str("9999999999");
    EXPECT_EQ(res(num_call(cls.get(), {text.get()})),
              "!OverflowError: long int too large to convert to int");
    UmRef small = num_str("12");
    UmRef inst(num_call(cls.get(), {small.get()}));
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->ob_type, (UmTypeObject *)cls.get());
    EXPECT_EQ(UmInt_AS_LONG(inst.get()), 12);
    // +x of an instance is a plain int.
    UmRef pos(UmNumber_Positive(inst.get()));
    EXPECT_EQ(pos->ob_type, &UmInt_Type);
}

TEST(Int, ClassicDivisionWarnsUnderQwarn) {
    UmRef a = num_int(7), b = num_int(2);
    // The flag is shared by the whole process. It is restored before the captured text is checked,
    // and the checks in between don't leave the function on failure.
    int saved = Um_DivisionWarningFlag;
    testing::internal::CaptureStderr();
    Um_DivisionWarningFlag = 0;
    EXPECT_EQ(res(UmNumber_Divide(a.get(), b.get())), "3");
    Um_DivisionWarningFlag = 1;
    EXPECT_EQ(res(UmNumber_Divide(a.get(), b.get())), "3");
    UmRef fa = num_float(7.0), fb = num_float(2.0);
    EXPECT_EQ(res(UmNumber_Divide(fa.get(), fb.get())), "3.5");  // floats warn only at 2
    Um_DivisionWarningFlag = saved;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("classic int division"), std::string::npos) << err;
    // Equal first and last positions, together with the check above that one exists, mean exactly
    // one warning for the two int divisions.
    EXPECT_EQ(err.find("classic int division"), err.rfind("classic int division")) << err;
    EXPECT_EQ(err.find("classic float division"), std::string::npos) << err;
}

TEST(Bool, OperationsAndTexts) {
    // The operands are bare pointers, so the ints in the table must be held by the references
    // above it for as long as the table is used.
    struct Case {
        UmObject *a;
        const char *op;
        UmObject *b;
        const char *expect;
    };
    UmRef one = num_int(1), three = num_int(3);
    // The bitwise operators return a bool when both operands are bools and an int otherwise: True
    // & 3 is 1, not True. Addition and subtraction give ints even for two bools.
    Case cases[] = {
        {Um_True, "&", Um_False, "False"}, {Um_True, "|", Um_False, "True"},
        {Um_True, "^", Um_True, "False"},  {Um_True, "&", one.get(), "1"},
        {Um_True, "^", one.get(), "0"},    {Um_True, "&", three.get(), "1"},
        {Um_True, "+", Um_True, "2"},      {Um_False, "-", Um_True, "-1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(res(num_binop(c.op, c.a, c.b)), c.expect) << c.op;
    EXPECT_EQ(res(UmNumber_Negative(Um_True)), "-1");
    EXPECT_EQ(UmObject_Hash(Um_True), 1);

    UmRef r1(UmObject_Repr(Um_True)), r2(UmObject_Str(Um_True));
    EXPECT_EQ(r1.get(), r2.get());  // the one cached text
    EXPECT_EQ(res_str(UmObject_Repr(Um_False)), "False");

    EXPECT_EQ(res(num_call((UmObject *)&UmBool_Type, {})), "False");
    UmRef zero_f = num_float(0.0), empty = num_str(""), a = num_str("a"), two = num_int(2);
    EXPECT_EQ(res(num_call((UmObject *)&UmBool_Type, {zero_f.get()})), "False");
    EXPECT_EQ(res(num_call((UmObject *)&UmBool_Type, {empty.get()})), "False");
    EXPECT_EQ(res(num_call((UmObject *)&UmBool_Type, {a.get()})), "True");
    EXPECT_EQ(res(num_call((UmObject *)&UmBool_Type, {two.get()})), "True");
    // Any nonzero value counts as true, negative ones included.
    EXPECT_EQ(res(UmBool_FromLong(-5)), "True");

    // bool cannot be subclassed.
    UmRef name = num_str("b2");
    // The class call is the same one that works for int, so the error comes from bool being the
    // base.
    UmRef bases(UmTuple_Pack(1, (UmObject *)&UmBool_Type));
    UmRef dict(UmDict_New());
    EXPECT_EQ(res(num_call((UmObject *)&UmType_Type, {name.get(), bases.get(), dict.get()}))
                  .substr(0, 11),
              "!TypeError:");
}

}  // namespace

namespace {

// Decimal digits of any script count, through the unicode conversions.
TEST(Int, ParsingUnicodeDigits) {
    // These are the Arabic-Indic digits one and two, which must be read like ASCII digits. In the
    // float case below they are mixed with an ASCII point.
    const Um_UNICODE arabic12[] = {0x0661, 0x0662};
    EXPECT_EQ(res(UmInt_FromUnicode(arabic12, 2, 10)), "12");
    EXPECT_EQ(res(UmLong_FromUnicode(arabic12, 2, 10)), "12L");
    const Um_UNICODE spaced[] = {' ', '7', ' '};
    EXPECT_EQ(res(UmInt_FromUnicode(spaced, 3, 10)), "7");
    const Um_UNICODE bad[] = {'1', 'x'};
    EXPECT_EQ(res(UmInt_FromUnicode(bad, 2, 10)), "!ValueError: invalid literal for int(): 1x");
    const Um_UNICODE f[] = {0x0661, '.', 0x0665};
    UmRef u(UmUnicode_FromUnicode(f, 3));
    EXPECT_EQ(res(UmFloat_FromString(u.get(), nullptr)), "1.5");
}

}  // namespace

namespace {

// Sets an exception and returns null, the convention for a failed call. It ignores its arguments,
// so it doesn't matter what it is called with.
UmObject *refuse_truth(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_ValueError, "no truth");
    return nullptr;
}

// The definition lives at namespace scope and so outlasts the function object that is made from
// its address.
UmMethodDef refuse_truth_def = {"refuse", UmCFunction_CAST(refuse_truth), METH_VARARGS, nullptr};

TEST(Bool, KeywordEmptyContainersAndFailingTruth) {
    // bool accepts its argument under the name x as well, which takes a call with an empty tuple
    // and a dict.
    UmRef args(UmTuple_New(0)), kw(UmDict_New()), one = num_int(1);
    ASSERT_EQ(UmDict_SetItemString(kw.get(), "x", one.get()), 0);
    EXPECT_EQ(res(UmObject_Call((UmObject *)&UmBool_Type, args.get(), kw.get())), "True");
    UmRef list(UmList_New(0));
    EXPECT_EQ(res(num_call((UmObject *)&UmBool_Type, {list.get()})), "False");

    UmRef name = num_str("Stubborn"), bases(UmTuple_New(0)), dict(UmDict_New());
    UmRef fn(UmCFunction_New(&refuse_truth_def, nullptr));
    // The function has to be in the dict before the class is made from it, so that the class has a
    // truth test of its own.
    ASSERT_EQ(UmDict_SetItemString(dict.get(), "__nonzero__", fn.get()), 0);
    UmRef cls(num_call((UmObject *)&UmType_Type, {name.get(), bases.get(), dict.get()}));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef inst(num_call(cls.get(), {}));
    ASSERT_TRUE(inst) << um_take_error();
    // The error raised by the truth test must reach the caller instead of being turned into True
    // or False.
    EXPECT_EQ(res(num_call((UmObject *)&UmBool_Type, {inst.get()})), "!ValueError: no truth");
}

}  // namespace
