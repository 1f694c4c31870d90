// Floats: text forms, parsing, floor semantics with signed zeros, powers,
// exact comparison with ints and longs, IEEE packing.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "num_support.h"

namespace {

// Floats are run through the C API and compared mostly by the text of the result or of the raised
// error, the latter marked by a leading exclamation mark. Where text is too coarse, the tests look
// at sign bits, packed bytes, object addresses and hashes. Comparisons with large integers are
// checked against long arithmetic, which doesn't round, both on chosen values and on a fixed
// pseudo-random series. Expected integer results rely on a C long of 32 bits.
std::string repr_of(double x) { return res(UmFloat_FromDouble(x)); }
std::string str_of(double x) { return res_str(UmFloat_FromDouble(x)); }

// The repr form uses 17 significant digits and the str form 12. 123456789012.0 has twelve digits
// before the point and stays plain in both, while 1234567890123.0 has thirteen and turns to an
// exponent in str. A result that would look like an integer gets ".0", but inf and nan don't.
TEST(Float, ReprAndStrPrecisions) {
    struct Case {
        double v;
        const char *repr, *str;
    } cases[] = {
        {1.0, "1.0", "1.0"},
        {-3.0, "-3.0", "-3.0"},
        {0.1, "0.10000000000000001", "0.1"},
        {1e16, "10000000000000000.0", "1e+16"},
        {-0.0, "-0.0", "-0.0"},
        {0.0, "0.0", "0.0"},
        {1.0 / 3, "0.33333333333333331", "0.333333333333"},
        {123456789012.0, "123456789012.0", "123456789012.0"},
        {1234567890123.0, "1234567890123.0", "1.23456789012e+12"},
        {1e-5, "1.0000000000000001e-05", "1e-05"},
        {2.5, "2.5", "2.5"},
        {HUGE_VAL, "inf", "inf"},
        {-HUGE_VAL, "-inf", "-inf"},
        {NAN, "nan", "nan"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(repr_of(c.v), c.repr);
        EXPECT_EQ(str_of(c.v), c.str);
    }
    // The C-level writers fill a buffer owned by the caller and must give the same two texts as
    // the objects do.
    char buf[100];
    UmRef f = num_float(0.1);
    UmFloat_AsReprString(buf, (UmFloatObject *)f.get());
    EXPECT_STREQ(buf, "0.10000000000000001");
    UmFloat_AsString(buf, (UmFloatObject *)f.get());
    EXPECT_STREQ(buf, "0.1");
}

TEST(Float, ParsingText) {
    // Explicit lengths keep the NUL inside the strings, and "\0" "7" is split so that it isn't
    // read as the octal escape \07. Blanks around the number are skipped, but anything else left
    // over is an error that quotes the text. Out of range input is no error: 1e999 gives inf and
    // 1e-999 gives 0.0.
    struct Case {
        std::string text;
        const char *expect;
    } cases[] = {
        {" 1.5 ", "1.5"},
        {"-2", "-2.0"},
        {"1e999", "inf"},
        {"-1e999", "-inf"},
        {"1e-999", "0.0"},
        {"inf", "inf"},
        {"-Infinity", "-inf"},
        {"nan", "nan"},
        {".5", "0.5"},
        {"5.", "5.0"},
        {"\t7\n", "7.0"},
        {"", "!ValueError: empty string for float()"},
        {"   ", "!ValueError: empty string for float()"},
        {"1.5x", "!ValueError: invalid literal for float(): 1.5x"},
        {"x", "!ValueError: invalid literal for float(): x"},
        {"1,5", "!ValueError: invalid literal for float(): 1,5"},
        {"1.5 2", "!ValueError: invalid literal for float(): 1.5 2"},
        {std::string("1.5\0", 4), "!ValueError: null byte in argument for float()"},
        {std::string("1.5\0" "7", 5), "!ValueError: null byte in argument for float()"},
    };
    for (const Case &c : cases) {
        UmRef s = num_str(c.text);
        EXPECT_EQ(res(UmFloat_FromString(s.get(), nullptr)), c.expect) << c.text;
        // The type call must agree with the C function on every row, errors included.
        EXPECT_EQ(res(num_call((UmObject *)&UmFloat_Type, {s.get()})), c.expect) << c.text;
    }
    EXPECT_EQ(res(num_call((UmObject *)&UmFloat_Type, {})), "0.0");
    UmRef i = num_int(3), l = num_long("12345678901234567890");
    EXPECT_EQ(res(num_call((UmObject *)&UmFloat_Type, {i.get()})), "3.0");
    EXPECT_EQ(res(num_call((UmObject *)&UmFloat_Type, {l.get()})), "1.2345678901234567e+19");
    EXPECT_EQ(res(num_call((UmObject *)&UmFloat_Type, {Um_None})).substr(0, 11), "!TypeError:");
    Um_UNICODE u[] = {'1', '.', '5'};
    UmRef us(UmUnicode_FromUnicode(u, 3));
    ASSERT_TRUE(us) << um_take_error();
    EXPECT_EQ(res(UmFloat_FromString(us.get(), nullptr)), "1.5");
    // 256 ones are about 1.1e255 and would fit a double, so it is the length that is refused.
    std::vector<Um_UNICODE> longu(256, '1');
    UmRef ul(UmUnicode_FromUnicode(longu.data(), 256));
    EXPECT_EQ(res(UmFloat_FromString(ul.get(), nullptr)),
              "!ValueError: Unicode float() literal too long to convert");
    EXPECT_EQ(res(UmFloat_FromString(Um_None, nullptr)),
              "!TypeError: float() argument must be a string or a number");
}

TEST(Float, FloorDivisionModuloAndDivmod) {
    // The quotient is rounded down and the remainder takes the divisor's sign: -7.0 // 2.0 is -4.0
    // with remainder 1.0, since -4*2+1 is -7. Zero remainders differ between the operators: 6.0 %
    // -3.0 keeps the dividend's sign and gives 0.0, while divmod takes the divisor's and gives
    // -0.0. The double 0.1 is slightly more than a tenth, so it goes into 1.0 nine times and
    // leaves almost another 0.1.
    struct Case {
        double x;
        const char *op;
        double y;
        const char *expect;
    } cases[] = {
        {7.0, "//", 2.0, "3.0"},
        {-7.0, "//", 2.0, "-4.0"},
        {7.0, "//", -2.0, "-4.0"},
        {-7.0, "%", 2.0, "1.0"},
        {7.0, "%", -2.0, "-1.0"},
        {7.5, "%", 2.0, "1.5"},
        {-0.5, "%", 1.0, "0.5"},
        {6.0, "%", -3.0, "0.0"},
        {-6.0, "%", 3.0, "-0.0"},
        {-7.0, "divmod", 2.0, "(-4.0, 1.0)"},
        {6.0, "divmod", -3.0, "(-2.0, -0.0)"},
        {-6.0, "divmod", 3.0, "(-2.0, 0.0)"},
        {0.0, "divmod", -3.0, "(-0.0, -0.0)"},
        {1.0, "divmod", 0.1, "(9.0, 0.09999999999999995)"},
        {1.0, "truediv", 0.0, "!ZeroDivisionError: float division"},
        {1.0, "/", 0.0, "!ZeroDivisionError: float division"},
        {1.0, "%", 0.0, "!ZeroDivisionError: float modulo"},
        {1.0, "divmod", 0.0, "!ZeroDivisionError: float divmod()"},
        {1.0, "//", 0.0, "!ZeroDivisionError: float divmod()"},
        {1e308, "*", 10.0, "inf"},
    };
    for (const Case &c : cases) {
        UmRef x = num_float(c.x), y = num_float(c.y);
        EXPECT_EQ(res(num_binop(c.op, x.get(), y.get())), c.expect) << c.x << c.op << c.y;
    }
    // Mixed with ints and longs.
    UmRef i = num_int(-7), f = num_float(2.0);
    EXPECT_EQ(res(UmNumber_Remainder(i.get(), f.get())), "1.0");
    UmRef l = num_long("3"), h = num_float(0.5);
    EXPECT_EQ(res(UmNumber_Multiply(l.get(), h.get())), "1.5");
    // A long beyond the double range raises when it is converted, whereas 1e308 * 10.0 in the
    // table overflows to inf without an error.
    UmRef huge = num_long("1" + std::string(400, '0'));
    EXPECT_EQ(res(UmNumber_Add(huge.get(), h.get())),
              "!OverflowError: long int too large to convert to float");
    UmRef i2 = num_int(2), i4 = num_int(4);
    EXPECT_EQ(res(UmNumber_TrueDivide(i2.get(), i4.get())), "0.5");
}

TEST(Float, Powers) {
    // A power of zero gives 1.0 even for NaN. A negative base needs a whole exponent, so -8.0 to a
    // third is refused, and 1e300 counts as an even whole number, which makes -1.0 to it 1.0. An
    // underflow such as 10.0 ** -400.0 is zero, not an error.
    struct Case {
        double x, y;
        const char *expect;
    } cases[] = {
        {2.0, 3.0, "8.0"},
        {0.0, 0.0, "1.0"},
        {NAN, 0.0, "1.0"},
        {0.0, 2.0, "0.0"},
        {0.0, -1.0, "!ZeroDivisionError: 0.0 cannot be raised to a negative power"},
        {-8.0, 1.0 / 3, "!ValueError: negative number cannot be raised to a fractional power"},
        {-1.0, 1e300, "1.0"},
        {-1.0, 3.0, "-1.0"},
        {-2.0, 3.0, "-8.0"},
        {10.0, -400.0, "0.0"},
        {4.0, 0.5, "2.0"},
    };
    for (const Case &c : cases) {
        UmRef x = num_float(c.x), y = num_float(c.y);
        EXPECT_EQ(res(UmNumber_Power(x.get(), y.get(), Um_None)), c.expect) << c.x << "**" << c.y;
    }
    UmRef ten = num_float(10.0), e400 = num_float(400.0);
    // The error carries the platform's ERANGE number, 2.
    std::string over = res(UmNumber_Power(ten.get(), e400.get(), Um_None));
    // The first 19 characters reach just past the error number. The rest of the message is left
    // unchecked.
    EXPECT_EQ(over.substr(0, 19), "!OverflowError: (2,") << over;
    UmRef two = num_float(2.0), three = num_int(3), five = num_int(5);
    EXPECT_EQ(res(UmNumber_Power(two.get(), three.get(), five.get())),
              "!TypeError: pow() 3rd argument not allowed unless all arguments are integers");
    // Two ints with a negative exponent give a float, as 2 ** -1 is 0.5.
    UmRef i2 = num_int(2), m1 = num_int(-1);
    EXPECT_EQ(res(UmNumber_Power(i2.get(), m1.get(), Um_None)), "0.5");
}

TEST(Float, ComparisonWithIntegersIsExact) {
    UmRef two = num_int(2);
    // Builds 2**k by integer power, so the result stays exact for any k used here; going through a
    // double would hide the rounding these tests look for.
    auto p2 = [&](long k) {
        UmRef e = num_int(k);
        return UmRef(UmNumber_Power(two.get(), e.get(), Um_None));
    };
    UmRef one = num_int(1);
    // 2**53+1 is the first positive integer a double can't hold. Converting it would round to
    // 2**53 and make it equal to f53, so the comparison has to work without that conversion.
    UmRef n53p1(UmNumber_Add(p2(53).get(), one.get()));
    UmRef f53 = num_float(ldexp(1.0, 53));
    EXPECT_EQ(UmObject_RichCompareBool(n53p1.get(), f53.get(), Um_GT), 1);
    EXPECT_EQ(UmObject_RichCompareBool(f53.get(), n53p1.get(), Um_LT), 1);
    EXPECT_EQ(UmObject_RichCompareBool(f53.get(), n53p1.get(), Um_EQ), 0);
    // 10**400 can't become a double at all, yet it must still order above the largest finite
    // double and below infinity.
    UmRef big = num_long("1" + std::string(400, '0'));
    UmRef fmax = num_float(DBL_MAX), inf = num_float(HUGE_VAL), ninf = num_float(-HUGE_VAL);
    EXPECT_EQ(UmObject_RichCompareBool(big.get(), fmax.get(), Um_GT), 1);
    EXPECT_EQ(UmObject_RichCompareBool(big.get(), inf.get(), Um_LT), 1);
    EXPECT_EQ(UmObject_RichCompareBool(big.get(), ninf.get(), Um_GT), 1);
    UmRef f15 = num_float(1.5);
    EXPECT_EQ(UmObject_RichCompareBool(f15.get(), p2(60).get(), Um_LT), 1);
    // Against a NaN, "not equal" holds and the equality and ordering tests tried here are false,
    // whether the integer is small or too large for a double.
    UmRef nan = num_float(NAN), i1 = num_int(1);
    EXPECT_EQ(UmObject_RichCompareBool(nan.get(), i1.get(), Um_EQ), 0);
    EXPECT_EQ(UmObject_RichCompareBool(nan.get(), i1.get(), Um_NE), 1);
    EXPECT_EQ(UmObject_RichCompareBool(nan.get(), big.get(), Um_LT), 0);
    EXPECT_EQ(UmObject_RichCompareBool(nan.get(), big.get(), Um_GE), 0);
    UmRef fmin = num_float(-2147483648.0), imin = num_int(LONG_MIN);
    EXPECT_EQ(UmObject_RichCompareBool(fmin.get(), imin.get(), Um_EQ), 1);

    // Doubles next to large integers: the answer must match an exact
    // comparison of the integer with the double's own integer value.
    std::mt19937 rng(31);
    for (int i = 0; i < 2000; i++) {
        // The exponent runs from 60 to 1019. The lower end makes the doubles near n whole numbers,
        // and the upper end stays below 1024, where the conversion to double would overflow.
        int bits = 60 + (int)(rng() % 960);
        UmRef n(UmNumber_Add(p2(bits).get(), UmRef(UmLong_FromLong((long)(rng() % 100000))).get()));
        if (rng() & 1)
            n.reset(UmNumber_Negative(n.get()));
        double d = UmLong_AsDouble(n.get());
        // One round in three keeps the rounded double on average, and the others move it to the
        // next double up or down, so that all three orderings occur close to equality.
        switch (rng() % 3) {
        case 0: d = nextafter(d, HUGE_VAL); break;
        case 1: d = nextafter(d, -HUGE_VAL); break;
        default: break;
        }
        UmRef fd = num_float(d);
        UmRef exact(UmLong_FromDouble(d));  // large doubles are integers
        // The loop relies on the operator codes from Um_LT to Um_GE being consecutive.
        for (int op = Um_LT; op <= Um_GE; op++) {
            int want = UmObject_RichCompareBool(exact.get(), n.get(), op);
            EXPECT_EQ(UmObject_RichCompareBool(fd.get(), n.get(), op), want) << bits << " op " << op;
            // With the operands exchanged the operator is mirrored, so f < n and n > f must give
            // the same answer.
            EXPECT_EQ(UmObject_RichCompareBool(n.get(), fd.get(), _Um_SwappedOp[op]), want);
        }
    }
    // A fraction just above a large integer.
    UmRef n49 = p2(49);
    // 2**49 + 0.5 needs 51 bits and is therefore exact in a double. Comparing whole parts alone
    // would call the two equal.
    UmRef fh = num_float(ldexp(1.0, 49) + 0.5);
    EXPECT_EQ(UmObject_RichCompareBool(fh.get(), n49.get(), Um_GT), 1);
    EXPECT_EQ(UmObject_RichCompareBool(fh.get(), n49.get(), Um_EQ), 0);
}

TEST(Float, IntegerConversions) {
    // Values are cut towards zero, so -3.7 gives -3. An int comes back only for values strictly
    // inside the 32-bit limits: 2147483646.5 gives an int, while 2147483647.0 and -2147483648.0
    // give longs although an int could hold them.
    struct Case {
        double v;
        const char *expect;
    } cases[] = {
        {3.7, "3"},
        {-3.7, "-3"},
        {1e10, "10000000000L"},
        {2147483647.0, "2147483647L"},
        {-2147483648.0, "-2147483648L"},
        {2147483646.5, "2147483646"},
        {HUGE_VAL, "!OverflowError: cannot convert float infinity to long"},
    };
    for (const Case &c : cases) {
        UmRef f = num_float(c.v);
        EXPECT_EQ(res(UmNumber_Int(f.get())), c.expect) << c.v;
    }
    UmRef inf = num_float(HUGE_VAL);
    EXPECT_EQ(res(UmNumber_Long(inf.get())), "!OverflowError: cannot convert float infinity to long");
    UmRef i = num_int(7);
    EXPECT_EQ(UmFloat_AsDouble(i.get()), 7.0);
    // -1.0 is also an ordinary value, so the pending error is what tells the failure apart.
    EXPECT_EQ(UmFloat_AsDouble(Um_None), -1.0);
    EXPECT_EQ(um_take_error(), "TypeError: a float is required");
    UmRef one = num_float(1.0), ione = num_int(1);
    EXPECT_EQ(UmObject_Hash(one.get()), UmObject_Hash(ione.get()));
}

TEST(Float, FreedRecordsAreReused) {
    UmObject *a = UmFloat_FromDouble(1.25);
    // The address is saved before the release and is only compared afterwards, not followed. No
    // other float may be made between the release and the next creation, or it would take the
    // record.
    UmObject *addr = a;
    Um_DECREF(a);
    UmRef b = num_float(2.5);
    EXPECT_EQ(b.get(), addr);
    EXPECT_EQ(UmFloat_AS_DOUBLE(b.get()), 2.5);
}

// Writes the bytes in memory order, two digits each with the leading zero kept, so byte order
// shows directly in the text. Each piece needs three characters with its NUL and fits the buffer
// of four.
std::string hex_bytes(const unsigned char *p, int n) {
    std::string s;
    char buf[4];
    for (int i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%02X", p[i]);
        s += buf;
    }
    return s;
}

TEST(Float, IeeePacking) {
    // A null be4 marks a value too large for four bytes. 2**-149 is the smallest positive single
    // and 2**-1074 the smallest positive double; the latter becomes zero in four bytes.
    struct Case {
        double v;
        const char *be4, *be8;
    } cases[] = {
        {1.0, "3F800000", "3FF0000000000000"},
        {-2.0, "C0000000", "C000000000000000"},
        {-0.0, "80000000", "8000000000000000"},
        {0.0, "00000000", "0000000000000000"},
        {0.1, "3DCCCCCD", "3FB999999999999A"},
        {ldexp(1.0, -149), "00000001", "36A0000000000000"},
        {ldexp(1.0, -1074), "00000000", "0000000000000001"},
        {DBL_MAX, nullptr, "7FEFFFFFFFFFFFFF"},
        {1e300, nullptr, "7E37E43C8800759C"},
    };
    for (const Case &c : cases) {
        unsigned char b[8];
        if (c.be4) {
            ASSERT_EQ(_UmFloat_Pack4(c.v, b, 0), 0);
            EXPECT_EQ(hex_bytes(b, 4), c.be4) << c.v;
            double back = _UmFloat_Unpack4(b, 0);
            // Four bytes keep fewer bits than a double, so the value read back is compared with
            // c.v rounded to float. The sign bit is checked apart, because -0.0 equals 0.0.
            EXPECT_EQ(back, (double)(float)c.v);
            EXPECT_EQ(std::signbit(back), std::signbit(c.v));
            ASSERT_EQ(_UmFloat_Pack4(c.v, b, 1), 0);
            // The little-endian digits are put back together in pairs from the end: 1.0 is stored
            // as 0000803F and reads 3F800000 again.
            std::string le = hex_bytes(b, 4);
            EXPECT_EQ(le.substr(6, 2) + le.substr(4, 2) + le.substr(2, 2) + le.substr(0, 2), c.be4);
        } else {
            EXPECT_EQ(_UmFloat_Pack4(c.v, b, 0), -1);
            EXPECT_EQ(um_take_error(), "OverflowError: float too large to pack with f format");
        }
        ASSERT_EQ(_UmFloat_Pack8(c.v, b, 0), 0);
        EXPECT_EQ(hex_bytes(b, 8), c.be8) << c.v;
        double back = _UmFloat_Unpack8(b, 0);
        EXPECT_EQ(back, c.v);
        EXPECT_EQ(std::signbit(back), std::signbit(c.v));
        ASSERT_EQ(_UmFloat_Pack8(c.v, b, 1), 0);
        EXPECT_EQ(_UmFloat_Unpack8(b, 1), c.v);
    }
    unsigned char b[8];
    // Packing refuses an infinity, although the table below shows that unpacking accepts one.
    EXPECT_EQ(_UmFloat_Pack8(HUGE_VAL, b, 0), -1);
    EXPECT_EQ(um_take_error(), "SystemError: frexp() result out of range");

    // Infinities and NaNs read back as such.
    struct Special {
        const char *hex;
        int n;
        double expect;  // NaN: any NaN
        bool negative;
    } specials[] = {
        {"7F800000", 4, HUGE_VAL, false}, {"FF800000", 4, -HUGE_VAL, true},
        {"7FC00000", 4, NAN, false},      {"7FF0000000000000", 8, HUGE_VAL, false},
        {"FFF0000000000000", 8, -HUGE_VAL, true}, {"7FF8000000000000", 8, NAN, false},
        {"FFF8000000000001", 8, NAN, true},
    };
    for (const Special &s : specials) {
        unsigned char bytes[8];
        // Each pair of hex digits becomes one byte, so "7F800000" gives 7F, 80, 00, 00, most
        // significant byte first as the unpack calls with a last argument of 0 expect.
        for (int i = 0; i < s.n; i++)
            bytes[i] = (unsigned char)strtoul(std::string(s.hex + 2 * i, 2).c_str(), nullptr, 16);
        double v = s.n == 4 ? _UmFloat_Unpack4(bytes, 0) : _UmFloat_Unpack8(bytes, 0);
        if (std::isnan(s.expect))
            EXPECT_TRUE(std::isnan(v)) << s.hex;
        else
            EXPECT_EQ(v, s.expect) << s.hex;
        // The sign bit is compared for NaNs too, since it can be set on a NaN although no ordering
        // shows it.
        EXPECT_EQ(std::signbit(v), s.negative) << s.hex;
    }
    unsigned char small[4] = {0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(_UmFloat_Unpack4(small, 0), ldexp(1.0, -149));
}

TEST(Float, SubclassAndNewArgs) {
    UmRef name = num_str("myfloat");
    UmRef bases(UmTuple_Pack(1, (UmObject *)&UmFloat_Type));
    UmRef dict(UmDict_New());
    UmRef cls(num_call((UmObject *)&UmType_Type, {name.get(), bases.get(), dict.get()}));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef text = num_str("2.5");
    // The subclass call parses text just as float() does, but the value must land in an instance
    // of the new class.
    UmRef inst(num_call(cls.get(), {text.get()}));
    ASSERT_TRUE(inst) << um_take_error();
    EXPECT_EQ(inst->ob_type, (UmTypeObject *)cls.get());
    EXPECT_EQ(UmFloat_AS_DOUBLE(inst.get()), 2.5);
    // Unary plus may not hand back the instance itself; the result is a new exact float.
    UmRef pos(UmNumber_Positive(inst.get()));
    EXPECT_EQ(pos->ob_type, &UmFloat_Type);
    UmRef f = num_float(0.5);
    EXPECT_EQ(res(UmObject_CallMethod(f.get(), "__getnewargs__", nullptr)), "(0.5,)");
}

}  // namespace

namespace {

// Equal numbers hash alike across int, long, float and complex.
TEST(Float, EqualNumbersHashAlike) {
    // The values sit around -1, which can't be used as a hash, and around the 32-bit limits. Those
    // beyond 32 bits are powers of two, 2**32 and 2**70, so the conversion to double loses nothing
    // and the numbers stay equal.
    for (const char *text : {"0", "1", "-1", "-2", "2147483647", "-2147483648", "4294967296",
                             "1180591620717411303424", "-1180591620717411303424"}) {
        UmRef l = num_long(text);
        double d = UmLong_AsDouble(l.get());
        UmRef f = num_float(d), c(UmComplex_FromDoubles(d, 0.0));
        EXPECT_EQ(UmObject_Hash(f.get()), UmObject_Hash(l.get())) << text;
        EXPECT_EQ(UmObject_Hash(c.get()), UmObject_Hash(l.get())) << text;
        // 2**70 has no int form, so for such values this compares a long with a long.
        UmRef i(UmNumber_Int(l.get()));
        EXPECT_EQ(UmObject_Hash(i.get()), UmObject_Hash(l.get())) << text;
    }
    UmRef half = num_float(0.5);
    EXPECT_NE(UmObject_Hash(half.get()), -1);
}

}  // namespace

namespace {

TEST(Float, UnaryMixedAndCoercion) {
    UmRef x = num_float(-2.5), i3 = num_int(3), l3 = num_long("3");
    EXPECT_EQ(res(UmNumber_Negative(x.get())), "2.5");
    EXPECT_EQ(res(UmNumber_Absolute(x.get())), "2.5");
    // Negation has to flip the sign bit. Subtracting from zero would give 0.0 and not -0.0.
    UmRef z = num_float(0.0);
    EXPECT_EQ(res(UmNumber_Negative(z.get())), "-0.0");
    // An exact float is returned as the same object, unlike an instance of a subclass.
    UmRef p(UmNumber_Positive(x.get()));
    EXPECT_EQ(p.get(), x.get());
    EXPECT_EQ(res(UmNumber_Subtract(x.get(), i3.get())), "-5.5");
    EXPECT_EQ(res(UmNumber_Subtract(l3.get(), x.get())), "5.5");
    EXPECT_EQ(UmObject_IsTrue(z.get()), 0);
    UmRef nan = num_float(NAN);
    EXPECT_EQ(UmObject_IsTrue(nan.get()), 1);
    for (UmObject *other : {i3.get(), l3.get()}) {
        // Coercion writes its results through the two pointers, so it gets local copies and x and
        // other keep pointing at their objects. The float stays as it is and the integer becomes
        // 3.0.
        UmObject *a = x.get(), *b = other;
        ASSERT_EQ(UmNumber_Coerce(&a, &b), 0);
        EXPECT_EQ(res(a), "-2.5");
        EXPECT_EQ(res(b), "3.0");
    }
    UmRef inf = num_float(HUGE_VAL), two = num_float(2.0);
    std::string over = res(UmNumber_Power(inf.get(), two.get(), Um_None));
    EXPECT_EQ(over.substr(0, 15), "!OverflowError:") << over;
}

TEST(Float, ComparisonBranches) {
    // Each row reads f op n, with n parsed as a long. The rows differ in sign, in bit length and,
    // at equal length, in value: -2**60 against -(2**60 - 1) is one apart, which a conversion to
    // double would round to equal.
    struct Case {
        double f;
        const char *n;
        int op;
        int expect;
    } cases[] = {
        {1.5, "-1152921504606846976", Um_GT, 1},       // signs differ
        {-1.5, "1152921504606846976", Um_LT, 1},
        {0.0, "-1", Um_GT, 1},
        {2.5, "3", Um_LT, 1},                           // a long of few bits
        {3.0, "3", Um_EQ, 1},
        {1180591620717411303424.0, "1152921504606846976", Um_GT, 1},  // 2**70 vs 2**60
        {-1180591620717411303424.0, "-1152921504606846976", Um_LT, 1},
        {1152921504606846976.0, "1152921504606846976", Um_EQ, 1},
        {-1152921504606846976.0, "-1152921504606846975", Um_LT, 1},
        {HUGE_VAL, "-1", Um_GT, 1},
        {-HUGE_VAL, "1" "000000000000000000000000000000", Um_LT, 1},
    };
    for (const Case &c : cases) {
        UmRef f = num_float(c.f), n = num_long(c.n);
        EXPECT_EQ(UmObject_RichCompareBool(f.get(), n.get(), c.op), c.expect) << c.f << " " << c.n;
    }
    // Other types are not numbers to a float: equality is identity.
    UmRef f = num_float(1.0), s = num_str("1.0");
    EXPECT_EQ(UmObject_RichCompareBool(f.get(), s.get(), Um_EQ), 0);
    UmRef inf = num_float(HUGE_VAL);
    EXPECT_EQ(UmObject_RichCompareBool(inf.get(), s.get(), Um_EQ), 0);
}

}  // namespace
