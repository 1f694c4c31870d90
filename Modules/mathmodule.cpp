// The math module: the platform math library's real functions on doubles,
// logarithms of longs of any size, the angle conversions and the
// constants pi and e. The library reports errors through errno; every
// wrapper turns them into ValueError "math domain error" or OverflowError
// "math range error".
#define UM_SOURCE_FILE "Modules/mathmodule"
#include "Umbrix.h"
#include "ummath.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <errno.h>
#include <math.h>

namespace {

constexpr double kPi = 3.141592653589793238462643;
constexpr double kE = 2.718281828459045235360287;
constexpr double kDegToRad = kPi / 180.0;

// Reads errno after a library call that returned r (errno cleared before
// the call). Returns true when r is the result, false with the exception
// set.
bool math_check(double r) {
    int err = errno;
    if (err == 0) {
        if (r != HUGE_VAL && r != -HUGE_VAL)
            return true;
        err = ERANGE;
    }
    if (err == EDOM) {
        UmErr_SetString(UmExc_ValueError, "math domain error");
        return false;
    }
    if (err == ERANGE) {
        // An underflow: the result is zero, or (the host library reports
        // those too) a tiny subnormal number. Only an overflow is an error.
        if (isfinite(r))
            return true;
        UmErr_SetString(UmExc_OverflowError, "math range error");
        return false;
    }
    UmErr_SetFromErrno(UmExc_ValueError);
    return false;
}

// The float of r, or null with the error the library reported.
UmObject *math_result(double r) {
    if (!math_check(r))
        return nullptr;
    return UmFloat_FromDouble(r);
}

// A function of one double, parsed with `format` ("d:NAME").
template <double (*F)(double), const char *Format>
UmObject *math_1(UmObject *, UmObject *args) {
    double x;
    if (!UmArg_ParseTuple(args, Format, &x))
        return nullptr;
    errno = 0;
    return math_result(F(x));
}

// A function of two doubles, parsed with `format` ("dd:NAME").
template <double (*F)(double, double), const char *Format>
UmObject *math_2(UmObject *, UmObject *args) {
    double x, y;
    if (!UmArg_ParseTuple(args, Format, &x, &y))
        return nullptr;
    errno = 0;
    return math_result(F(x, y));
}

#define MATH_FORMAT(name, units) constexpr char name##_format[] = units ":" #name;
MATH_FORMAT(acos, "d")
MATH_FORMAT(asin, "d")
MATH_FORMAT(atan, "d")
MATH_FORMAT(ceil, "d")
MATH_FORMAT(cos, "d")
MATH_FORMAT(cosh, "d")
MATH_FORMAT(exp, "d")
MATH_FORMAT(fabs, "d")
MATH_FORMAT(floor, "d")
MATH_FORMAT(sin, "d")
MATH_FORMAT(sinh, "d")
MATH_FORMAT(sqrt, "d")
MATH_FORMAT(tan, "d")
MATH_FORMAT(tanh, "d")
MATH_FORMAT(atan2, "dd")
MATH_FORMAT(fmod, "dd")
MATH_FORMAT(hypot, "dd")
MATH_FORMAT(pow, "dd")
MATH_FORMAT(log, "d")
MATH_FORMAT(log10, "d")
#undef MATH_FORMAT

// The library's functions by their double overloads.
constexpr double (*lib_acos)(double) = ::acos;
constexpr double (*lib_asin)(double) = ::asin;
constexpr double (*lib_atan)(double) = ::atan;
constexpr double (*lib_ceil)(double) = ::ceil;
constexpr double (*lib_cos)(double) = ::cos;
constexpr double (*lib_cosh)(double) = ::cosh;
constexpr double (*lib_exp)(double) = ::exp;
constexpr double (*lib_fabs)(double) = ::fabs;
constexpr double (*lib_floor)(double) = ::floor;
constexpr double (*lib_sin)(double) = ::sin;
constexpr double (*lib_sinh)(double) = ::sinh;
constexpr double (*lib_sqrt)(double) = ::sqrt;
constexpr double (*lib_tan)(double) = ::tan;
constexpr double (*lib_tanh)(double) = ::tanh;
constexpr double (*lib_atan2)(double, double) = ::atan2;
constexpr double (*lib_fmod)(double, double) = ::fmod;
constexpr double (*lib_hypot)(double, double) = ::hypot;
constexpr double (*lib_pow)(double, double) = ::pow;

UmObject *math_frexp(UmObject *, UmObject *args) {
    double x;
    if (!UmArg_ParseTuple(args, "d:frexp", &x))
        return nullptr;
    int exponent = 0;
    errno = 0;
    double m = frexp(x, &exponent);
    if (!math_check(m))
        return nullptr;
    return Um_BuildValue("(di)", m, exponent);
}

UmObject *math_ldexp(UmObject *, UmObject *args) {
    double x;
    int exponent;
    if (!UmArg_ParseTuple(args, "di:ldexp", &x, &exponent))
        return nullptr;
    errno = 0;
    return math_result(ldexp(x, exponent));
}

UmObject *math_modf(UmObject *, UmObject *args) {
    double x;
    if (!UmArg_ParseTuple(args, "d:modf", &x))
        return nullptr;
    double integral;
    errno = 0;
    double fraction = modf(x, &integral);
    if (!math_check(fraction))
        return nullptr;
    return Um_BuildValue("(dd)", fraction, integral);
}

// log or log10 of one object (borrowed). A long of any size is taken as
// m * 2**(15*k), so that its logarithm needs no double of its whole
// value; anything else goes through the argument parser with `format`.
// Returns a new float, or null.
UmObject *math_log_value(UmObject *arg, double (*f)(double), const char *format) {
    if (UmLong_Check(arg)) {
        int k;
        double m = _UmLong_AsScaledDouble(arg, &k);
        if (m == -1.0 && UmErr_Occurred())
            return nullptr;
        if (m <= 0.0) {
            UmErr_SetString(UmExc_ValueError, "math domain error");
            return nullptr;
        }
        return UmFloat_FromDouble(f(m) + f(2.0) * 15.0 * k);
    }
    UmRef one(UmTuple_Pack(1, arg));
    if (!one)
        return nullptr;
    double x;
    if (!UmArg_ParseTuple(one.get(), format, &x))
        return nullptr;
    errno = 0;
    return math_result(f(x));
}

// log(x[, base]): the quotient of two logarithms goes through the number
// protocol, so a base of 1 is the float division error.
UmObject *math_log(UmObject *, UmObject *args) {
    UmObject *x;
    UmObject *base = nullptr;
    if (!UmArg_UnpackTuple(args, "log", 1, 2, &x, &base))
        return nullptr;
    UmRef numerator(math_log_value(x, _UmMath_Log, log_format));
    if (!numerator || base == nullptr)
        return numerator.release();
    UmRef denominator(math_log_value(base, _UmMath_Log, log_format));
    if (!denominator)
        return nullptr;
    return UmNumber_Divide(numerator.get(), denominator.get());
}

UmObject *math_log10(UmObject *, UmObject *args) {
    UmObject *x;
    if (!UmArg_UnpackTuple(args, "log10", 1, 1, &x))
        return nullptr;
    return math_log_value(x, _UmMath_Log10, log10_format);
}

// The angle conversions raise nothing: an infinite result is returned.
UmObject *math_degrees(UmObject *, UmObject *args) {
    double x;
    if (!UmArg_ParseTuple(args, "d:degrees", &x))
        return nullptr;
    return UmFloat_FromDouble(x / kDegToRad);
}

UmObject *math_radians(UmObject *, UmObject *args) {
    double x;
    if (!UmArg_ParseTuple(args, "d:radians", &x))
        return nullptr;
    return UmFloat_FromDouble(x * kDegToRad);
}

#define MATH_1(name) UmCFunction_CAST((math_1<lib_##name, name##_format>))
#define MATH_2(name) UmCFunction_CAST((math_2<lib_##name, name##_format>))

UmMethodDef math_methods[] = {
    {"acos", MATH_1(acos), METH_VARARGS, "acos(x)\n\nReturn the arc cosine (measured in radians) of x."},
    {"asin", MATH_1(asin), METH_VARARGS, "asin(x)\n\nReturn the arc sine (measured in radians) of x."},
    {"atan", MATH_1(atan), METH_VARARGS, "atan(x)\n\nReturn the arc tangent (measured in radians) of x."},
    {"atan2", MATH_2(atan2), METH_VARARGS,
     "atan2(y, x)\n\nReturn the arc tangent (measured in radians) of y/x.\n"
     "Unlike atan(y/x), the signs of both x and y are considered."},
    {"ceil", MATH_1(ceil), METH_VARARGS,
     "ceil(x)\n\nReturn the ceiling of x as a float.\n"
     "This is the smallest integral value >= x."},
    {"cos", MATH_1(cos), METH_VARARGS, "cos(x)\n\nReturn the cosine of x (measured in radians)."},
    {"cosh", MATH_1(cosh), METH_VARARGS, "cosh(x)\n\nReturn the hyperbolic cosine of x."},
    {"degrees", UmCFunction_CAST(math_degrees), METH_VARARGS,
     "degrees(x) -> converts angle x from radians to degrees"},
    {"exp", MATH_1(exp), METH_VARARGS, "exp(x)\n\nReturn e raised to the power of x."},
    {"fabs", MATH_1(fabs), METH_VARARGS, "fabs(x)\n\nReturn the absolute value of the float x."},
    {"floor", MATH_1(floor), METH_VARARGS,
     "floor(x)\n\nReturn the floor of x as a float.\n"
     "This is the largest integral value <= x."},
    {"fmod", MATH_2(fmod), METH_VARARGS,
     "fmod(x,y)\n\nReturn fmod(x, y), according to platform C."
     "  x % y may differ."},
    {"frexp", UmCFunction_CAST(math_frexp), METH_VARARGS,
     "frexp(x)\n\nReturn the mantissa and exponent of x, as pair (m, e).\n"
     "m is a float and e is an int, such that x = m * 2.**e.\n"
     "If x is 0, m and e are both 0.  Else 0.5 <= abs(m) < 1.0."},
    {"hypot", MATH_2(hypot), METH_VARARGS,
     "hypot(x,y)\n\nReturn the Euclidean distance, sqrt(x*x + y*y)."},
    {"ldexp", UmCFunction_CAST(math_ldexp), METH_VARARGS, "ldexp(x, i) -> x * (2**i)"},
    {"log", UmCFunction_CAST(math_log), METH_VARARGS,
     "log(x[, base]) -> the logarithm of x to the given base.\n"
     "If the base not specified, returns the natural logarithm (base e) of x."},
    {"log10", UmCFunction_CAST(math_log10), METH_VARARGS,
     "log10(x) -> the base 10 logarithm of x."},
    {"modf", UmCFunction_CAST(math_modf), METH_VARARGS,
     "modf(x)\n\nReturn the fractional and integer parts of x.  Both results carry the sign\n"
     "of x.  The integer part is returned as a real."},
    {"pow", MATH_2(pow), METH_VARARGS, "pow(x,y)\n\nReturn x**y (x to the power of y)."},
    {"radians", UmCFunction_CAST(math_radians), METH_VARARGS,
     "radians(x) -> converts angle x from degrees to radians"},
    {"sin", MATH_1(sin), METH_VARARGS, "sin(x)\n\nReturn the sine of x (measured in radians)."},
    {"sinh", MATH_1(sinh), METH_VARARGS, "sinh(x)\n\nReturn the hyperbolic sine of x."},
    {"sqrt", MATH_1(sqrt), METH_VARARGS, "sqrt(x)\n\nReturn the square root of x."},
    {"tan", MATH_1(tan), METH_VARARGS, "tan(x)\n\nReturn the tangent of x (measured in radians)."},
    {"tanh", MATH_1(tanh), METH_VARARGS, "tanh(x)\n\nReturn the hyperbolic tangent of x."},
    {nullptr, nullptr, 0, nullptr},
};

#undef MATH_1
#undef MATH_2

constexpr UmFloatConstant float_constants[] = {{"pi", kPi}, {"e", kE}};

// The first failure ends the initialisation.
int add_constants(UmObject *module) { return _UmModule_AddFloatConstants(module, float_constants); }

const UmModuleSpec math_module = {
    .name = "math",
    .doc = "This module is always available.  It provides access to the\n"
           "mathematical functions defined by the C standard.",
    .methods = math_methods,
    .init = add_constants,
};

}  // namespace

extern "C" void initmath(void) { _UmModule_FromSpec(math_module); }
