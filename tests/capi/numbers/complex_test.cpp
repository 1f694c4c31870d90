// Complex numbers: text forms, parsing, arithmetic and its errors, powers,
// comparison and hashing, construction.
#include <cmath>

#include "num_support.h"

namespace {

// Complex objects are built from two doubles, run through the C API and mostly compared by the
// text of the result, so values and raised errors are checked alike: an expected text starting
// with an exclamation mark names an exception and its message. Tables drive the text, parsing and
// arithmetic checks, while other checks look at type, identity, hashes and raw C structs, which
// text can't show. Where warnings matter, stderr is captured before the first operation and
// collected after the last. The division flag is shared by the whole process, so the test that
// changes it puts the old value back.
UmRef cplx(double re, double im) { return UmRef(UmComplex_FromDoubles(re, im)); }

TEST(Complex, TextForms) {
    // A zero real part of either sign is dropped with the parentheses, so (-0.0, -2) gives "-2j".
    // An imaginary -0.0 keeps its own minus behind the plus, as in "(1+-0j)". The two text columns
    // differ in precision: 0.1 shows 17 digits in repr and "0.1" in str.
    struct Case {
        double re, im;
        const char *repr, *str;
    } cases[] = {
        {1, 2, "(1+2j)", "(1+2j)"},
        {1, -2, "(1-2j)", "(1-2j)"},
        {0, 2, "2j", "2j"},
        {-0.0, -2, "-2j", "-2j"},
        {1, -0.0, "(1+-0j)", "(1+-0j)"},
        {0.1, 1, "(0.10000000000000001+1j)", "(0.1+1j)"},
        {0, 0, "0j", "0j"},
        {1e20, 1, "(1e+20+1j)", "(1e+20+1j)"},
    };
    for (const Case &c : cases) {
        UmRef z = cplx(c.re, c.im);
        EXPECT_EQ(res_str(UmObject_Repr(z.get())), c.repr);
        EXPECT_EQ(res_str(UmObject_Str(z.get())), c.str);
    }
    UmRef j2 = cplx(0, 2);
    EXPECT_EQ(res(UmNumber_Negative(j2.get())), "-2j");
    // Conjugation flips the sign of a zero imaginary part as well, so 1+0j becomes 1-0.0j and
    // shows as "+-0j".
    UmRef one = cplx(1, 0);
    EXPECT_EQ(res(UmObject_CallMethod(one.get(), "conjugate", nullptr)), "(1+-0j)");
    // Here the minus of -0.0 is lost: the second argument is added to the imaginary part of the
    // first, and 0.0 + -0.0 is 0.0.
    UmRef i1 = num_int(1), mz = num_float(-0.0);
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {i1.get(), mz.get()})), "(1+0j)");
}

TEST(Complex, ParsingText) {
    // The text is a std::string with an explicit length because some rows hold a NUL, where a
    // plain char pointer would end. The literal "\0" "1" is split so that the compiler doesn't
    // read \01 as one octal escape. A leading NUL counts as empty text, a later one has its own
    // message. The parenthesised repr form is refused as input, and 1e999 is an error here
    // although float() turns it into inf.
    struct Case {
        std::string text;
        const char *expect;
    } cases[] = {
        {"1+2j", "(1+2j)"},
        {"2j+1", "(1+2j)"},
        {" 1+2J ", "(1+2j)"},
        {"j", "1j"},
        {"-j", "-1j"},
        {"-1j+2", "(2-1j)"},
        {"1e5", "(100000+0j)"},
        {".5-.5j", "(0.5-0.5j)"},
        {"3", "(3+0j)"},
        {"", "!ValueError: complex() arg is an empty string"},
        {"   ", "!ValueError: complex() arg is an empty string"},
        {std::string("\0" "1", 2), "!ValueError: complex() arg is an empty string"},
        {std::string("1\0", 2), "!ValueError: complex() arg contains a null byte"},
        {"1 + 2j", "!ValueError: complex() arg is a malformed string"},
        {"(1+2j)", "!ValueError: complex() arg is a malformed string"},
        {"1+2j+3", "!ValueError: complex() arg is a malformed string"},
        {"--1", "!ValueError: complex() arg is a malformed string"},
        {"1j2", "!ValueError: complex() arg is a malformed string"},
        {"inf", "!ValueError: complex() arg is a malformed string"},
        {"1+", "!ValueError: complex() arg is a malformed string"},
        {"jj", "!ValueError: complex() arg is a malformed string"},
        {"1 2", "!ValueError: complex() arg is a malformed string"},
        {"1e999", "!ValueError: float() out of range: 1e999"},
    };
    for (const Case &c : cases) {
        UmRef s = num_str(c.text);
        EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {s.get()})), c.expect) << c.text;
    }
    // These two lengths sit on both sides of the limit for unicode text. 256 ones are about
    // 1.1e255, which a double can hold, so the refusal comes from the length and not from the size
    // of the number.
    std::vector<Um_UNICODE> u255(255, '1'), u256(256, '1');
    UmRef a(UmUnicode_FromUnicode(u255.data(), 255)), b(UmUnicode_FromUnicode(u256.data(), 256));
    ASSERT_TRUE(a && b) << um_take_error();
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {a.get()})).substr(0, 5), "(1.11");
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {b.get()})),
              "!ValueError: complex() literal too large to convert");
}

TEST(Complex, Construction) {
    UmRef c = cplx(1, 2);
    // An exact complex comes back as the same object, which is why the pointers are compared and
    // not the texts.
    UmRef same(num_call((UmObject *)&UmComplex_Type, {c.get()}));
    EXPECT_EQ(same.get(), c.get());
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {})), "0j");
    // The second argument is multiplied by 1j and added to the first, even when it is complex
    // itself: 1j + 1j*1j is 1j - 1, hence "(-1+1j)".
    UmRef j = cplx(0, 1);
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {j.get(), j.get()})), "(-1+1j)");
    UmRef i1 = num_int(1), i2 = num_int(2), s1 = num_str("1"), s2 = num_str("2");
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {i1.get(), i2.get()})), "(1+2j)");
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {s1.get(), i2.get()})),
              "!TypeError: complex() can't take second arg if first is a string");
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {i1.get(), s2.get()})),
              "!TypeError: complex() second arg can't be a string");
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {Um_None})),
              "!TypeError: complex() argument must be a string or a number");
    // This value needs 64 bits and a double keeps 53, so the last digits are rounded away in the
    // expected text.
    UmRef big = num_long("12345678901234567890");
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {big.get()})), "(1.2345678901234567e+19+0j)");

    // A subclass: instances of its own from complex(), exact results from
    // arithmetic.
    UmRef name = num_str("mycomplex");
    UmRef bases(UmTuple_Pack(1, (UmObject *)&UmComplex_Type));
    UmRef dict(UmDict_New());
    // Calling the type object with name, bases and dict makes a class at run time, as a class
    // statement would.
    UmRef cls(num_call((UmObject *)&UmType_Type, {name.get(), bases.get(), dict.get()}));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef inst(num_call(cls.get(), {i1.get(), i2.get()}));
    ASSERT_TRUE(inst) << um_take_error();
    EXPECT_EQ(inst->ob_type, (UmTypeObject *)cls.get());
    UmRef pos(UmNumber_Positive(inst.get()));
    EXPECT_EQ(pos->ob_type, &UmComplex_Type);
    // Adding zero leaves the value as it was, yet the sum must still be an exact complex and not
    // the instance handed back.
    UmRef zero = cplx(0, 0);
    UmRef sum(UmNumber_Add(inst.get(), zero.get()));
    EXPECT_EQ(sum->ob_type, &UmComplex_Type);

    // An instance whose __complex__ gives 3+4j.
    UmRef ns(UmDict_New());
    UmRef cname = num_str("C");
    // With no complex among its bases, the class can be converted through __complex__ alone.
    UmRef cbases(UmTuple_New(0));
    UmRef ccls(num_call((UmObject *)&UmType_Type, {cname.get(), cbases.get(), ns.get()}));
    ASSERT_TRUE(ccls) << um_take_error();
    UmRef val = cplx(3, 4);
    // __complex__ as a static method returning the value: a built-in
    // callable bound to nothing is enough here.
    UmRef getter(UmObject_GetAttrString(val.get(), "__pos__"));
    ASSERT_TRUE(getter) << um_take_error();
    ASSERT_EQ(UmObject_SetAttrString(ccls.get(), "__complex__",
                                     UmRef(UmStaticMethod_New(getter.get())).get()),
              0)
        << um_take_error();
    UmRef cinst(num_call(ccls.get(), {}));
    ASSERT_TRUE(cinst) << um_take_error();
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {cinst.get()})), "(3+4j)");
}

TEST(Complex, Arithmetic) {
    // Each row reads as (ar+ai j) op (br+bi j). For (1+2j)*(3+4j) the parts are 3-8 and 4+6,
    // giving "(-5+10j)". The 1e300 row would overflow if the divisor's parts were squared, so it
    // holds only while the division scales its operands first. Zero to the power zero is 1, zero
    // to a negative or complex power is an error, and 1e200 squared leaves the range of a double.
    struct Case {
        double ar, ai;
        const char *op;
        double br, bi;
        const char *expect;
    } cases[] = {
        {1, 2, "+", 3, -1, "(4+1j)"},
        {1, 2, "-", 1, 2, "0j"},
        {1, 2, "*", 3, 4, "(-5+10j)"},
        {1, 2, "truediv", 0, 0, "!ZeroDivisionError: complex division"},
        {1, 2, "/", 0, 0, "!ZeroDivisionError: complex division"},
        {1, 1, "truediv", 1, 1, "(1+0j)"},
        {4, 2, "truediv", 0, 2, "(1-2j)"},
        {1e300, 1e300, "truediv", 1e300, 1e300, "(1+0j)"},
        {1, 1, "**", 2, 0, "2j"},
        {0, 0, "**", 0, 0, "(1+0j)"},
        {0, 0, "**", -1, 0, "!ZeroDivisionError: 0.0 to a negative or complex power"},
        {0, 0, "**", 0, 1, "!ZeroDivisionError: 0.0 to a negative or complex power"},
        {0, 0, "**", 0.5, 0, "0j"},
        {1e200, 0, "**", 2, 0, "!OverflowError: complex exponentiaion"},
        {2, 0, "**", -1, 0, "(0.5+0j)"},
        {0, 1, "**", 100, 0, "(1+0j)"},
    };
    for (const Case &c : cases) {
        UmRef a = cplx(c.ar, c.ai), b = cplx(c.br, c.bi);
        EXPECT_EQ(res(num_binop(c.op, a.get(), b.get())), c.expect)
            << c.ar << "," << c.ai << c.op << c.br << "," << c.bi;
    }
    // 101 takes the polar form, which is not exact: compare loosely.
    UmRef j = cplx(0, 1), e101 = cplx(101, 0);
    UmRef p(UmNumber_Power(j.get(), e101.get(), Um_None));
    ASSERT_TRUE(p);
    UmComplexValue v = UmComplex_AsCComplex(p.get());
    // The exponent 101 is 4*25+1 and j**4 is 1, so the exact answer is j itself.
    EXPECT_NEAR(v.real, 0.0, 1e-12);
    EXPECT_NEAR(v.imag, 1.0, 1e-12);
    // A third argument to power is refused for complex operands even when it is a valid integer
    // modulus.
    UmRef three = num_int(3);
    UmRef two = cplx(2, 0);
    EXPECT_EQ(res(UmNumber_Power(j.get(), two.get(), three.get())), "!ValueError: complex modulo");
    UmRef z34 = cplx(3, 4);
    EXPECT_EQ(res(UmNumber_Absolute(z34.get())), "5.0");
    UmRef i2 = num_int(2);
    EXPECT_EQ(res(UmNumber_Multiply(z34.get(), i2.get())), "(6+8j)");
    UmRef f = num_float(0.5);
    EXPECT_EQ(res(UmNumber_Add(f.get(), z34.get())), "(3.5+4j)");
    EXPECT_EQ(res(UmNumber_Int(z34.get())), "!TypeError: can't convert complex to int; use int(abs(z))");
    EXPECT_EQ(res(UmNumber_Long(z34.get())),
              "!TypeError: can't convert complex to long; use long(abs(z))");
    EXPECT_EQ(res(UmNumber_Float(z34.get())), "!TypeError: can't convert complex to float; use abs(z)");
    EXPECT_EQ(res(UmObject_GetAttrString(z34.get(), "real")), "3.0");
    EXPECT_EQ(res(UmObject_GetAttrString(z34.get(), "imag")), "4.0");
}

TEST(Complex, DeprecatedFloorOperationsWarnFirst) {
    UmRef a = cplx(5, 0), b = cplx(2, 0), zero = cplx(0, 0);
    // The capture must start before the first operation, since the count at the end covers all
    // four calls.
    testing::internal::CaptureStderr();
    EXPECT_EQ(res(UmNumber_Divmod(a.get(), b.get())), "((2+0j), (1+0j))");
    EXPECT_EQ(res(UmNumber_Remainder(a.get(), zero.get())),
              "!ZeroDivisionError: complex remainder");
    EXPECT_EQ(res(UmNumber_FloorDivide(a.get(), zero.get())),
              "!ZeroDivisionError: complex divmod()");
    EXPECT_EQ(res(UmNumber_FloorDivide(a.get(), b.get())), "(2+0j)");
    std::string err = testing::internal::GetCapturedStderr();
    size_t n = 0;
    // Each round resumes one character past the last match. Without the step, find would return
    // the same position for ever.
    for (size_t pos = 0; (pos = err.find("complex divmod(), // and % are deprecated", pos)) !=
                         std::string::npos;
         pos++)
        n++;
    // Four warnings for four calls, two of which fail on a zero divisor, show that the warning is
    // issued before the divisor is tested.
    EXPECT_EQ(n, 4u) << err;
}

TEST(Complex, CompareAndHash) {
    UmRef j1 = cplx(0, 1), j2 = cplx(0, 2), one = cplx(1, 0), i1 = num_int(1);
    EXPECT_EQ(res(UmObject_RichCompare(j1.get(), j2.get(), Um_LT)),
              "!TypeError: no ordering relation is defined for complex numbers");
    EXPECT_EQ(res(UmObject_RichCompare(one.get(), i1.get(), Um_EQ)), "True");
    EXPECT_EQ(res(UmObject_RichCompare(i1.get(), one.get(), Um_EQ)), "True");
    EXPECT_EQ(res(UmObject_RichCompare(j1.get(), j1.get(), Um_NE)), "False");
    // A NaN is unequal even to itself, so this comparison must not take a shortcut on the two
    // pointers being the same.
    UmRef nan = cplx(NAN, 0);
    EXPECT_EQ(res(UmObject_RichCompare(nan.get(), nan.get(), Um_EQ)), "False");
    // Numbers that compare equal must hash alike, or a dict would keep 1.5 and 1.5+0j as two keys.
    UmRef c15 = cplx(1.5, 0), f15 = num_float(1.5), c3 = cplx(3, 0), i3 = num_int(3);
    EXPECT_EQ(UmObject_Hash(c15.get()), UmObject_Hash(f15.get()));
    EXPECT_EQ(UmObject_Hash(c3.get()), UmObject_Hash(i3.get()));
    UmRef odd = cplx(1, 1);
    // A hash of -1 is the mark of a failed call, so no value may hash to it.
    EXPECT_NE(UmObject_Hash(odd.get()), -1);
}

TEST(Complex, CLevelInterface) {
    UmRef z = cplx(2, 3), f = num_float(1.5);
    EXPECT_EQ(UmComplex_RealAsDouble(z.get()), 2.0);
    EXPECT_EQ(UmComplex_ImagAsDouble(z.get()), 3.0);
    EXPECT_EQ(UmComplex_RealAsDouble(f.get()), 1.5);
    EXPECT_EQ(UmComplex_ImagAsDouble(f.get()), 0.0);
    // On failure the real part is -1.0, which is also a possible value, so the pending error has
    // to be checked too. It is cleared afterwards to keep it out of the calls that follow.
    UmComplexValue v = UmComplex_AsCComplex(Um_None);
    EXPECT_EQ(v.real, -1.0);
    EXPECT_TRUE(UmErr_Occurred());
    UmErr_Clear();
    // The product is -5+10j. Dividing by 3+4j gives (25+50j)/25, which is a again.
    UmComplexValue a = {1, 2}, b = {3, 4};
    UmComplexValue q = _UmComplex_Quot(_UmComplex_Prod(a, b), b);
    EXPECT_DOUBLE_EQ(q.real, 1.0);
    EXPECT_DOUBLE_EQ(q.imag, 2.0);
    // At this level a zero divisor is reported through errno and not by an exception. Library
    // calls don't reset errno, so it is zeroed first.
    errno = 0;
    _UmComplex_Quot(a, {0, 0});
    EXPECT_EQ(errno, EDOM);
    errno = 0;
    // 0.0 and -0.0 compare equal, so the sign bits are read to see that both parts were negated.
    UmComplexValue n = _UmComplex_Neg({0, 0});
    EXPECT_TRUE(std::signbit(n.real) && std::signbit(n.imag));
    UmComplexValue p = _UmComplex_Pow({0, 0}, {0, 0});
    EXPECT_EQ(p.real, 1.0);
    EXPECT_EQ(res(UmObject_CallMethod(z.get(), "__getnewargs__", nullptr)), "((2+3j),)");
}

}  // namespace

namespace {

TEST(Complex, TruthPolarPowersAndOtherTypes) {
    // One nonzero part is enough for truth, here an imaginary -0.5 beside a zero real part.
    UmRef z = cplx(0, 0), nz = cplx(0, -0.5);
    EXPECT_EQ(UmObject_IsTrue(z.get()), 0);
    EXPECT_EQ(UmObject_IsTrue(nz.get()), 1);
    // A complex exponent takes the polar form: e ** (pi j) is -1.
    UmRef e = cplx(M_E, 0), pij = cplx(0, M_PI);
    UmRef p(UmNumber_Power(e.get(), pij.get(), Um_None));
    ASSERT_TRUE(p);
    UmComplexValue v = UmComplex_AsCComplex(p.get());
    EXPECT_NEAR(v.real, -1.0, 1e-12);
    EXPECT_NEAR(v.imag, 0.0, 1e-12);
    // An underflow is not an error.
    UmRef tiny = cplx(1e-200, 0), e25 = cplx(2.5, 0);
    EXPECT_EQ(res(UmNumber_Power(tiny.get(), e25.get(), Um_None)), "0j");
    UmRef s = num_str("1j");
    EXPECT_EQ(UmObject_RichCompareBool(z.get(), s.get(), Um_EQ), 0);
    EXPECT_EQ(res(UmNumber_Add(z.get(), s.get())).substr(0, 11), "!TypeError:");
    // 10**400 is above the largest double, about 1.8e308, and the addition raises instead of going
    // on with infinity.
    UmRef big = num_long("1" + std::string(400, '0'));
    EXPECT_EQ(res(UmNumber_Add(z.get(), big.get())),
              "!OverflowError: long int too large to convert to float");
    // The checks up to the restore are EXPECTs, which don't leave the function on failure, so the
    // old flag is put back in either case.
    int saved = Um_DivisionWarningFlag;
    testing::internal::CaptureStderr();
    Um_DivisionWarningFlag = 2;
    UmRef a = cplx(1, 1), b = cplx(0, 1);
    EXPECT_EQ(res(UmNumber_Divide(a.get(), b.get())), "(1-1j)");
    Um_DivisionWarningFlag = 1;
    EXPECT_EQ(res(UmNumber_Divide(a.get(), b.get())), "(1-1j)");
    Um_DivisionWarningFlag = saved;
    std::string err = testing::internal::GetCapturedStderr();
    // Equal first and last positions mean at most one warning for the two divisions. They would
    // also be equal if none were found, so the next check rules that out.
    EXPECT_EQ(err.find("classic complex division"), err.rfind("classic complex division")) << err;
    EXPECT_NE(err.find("classic complex division"), std::string::npos) << err;
}

}  // namespace
