// The cmath module: the elementary functions of complex numbers, computed
// with pairs of doubles and the platform's real functions. The formulas
// are fixed: they decide how results come out at the branch cuts and how
// they round. Errors come from errno as in the math module.
#define UM_SOURCE_FILE "Modules/cmathmodule"
#include "Umbrix.h"
#include "ummath.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <errno.h>
#include <math.h>

namespace {

using Complex = UmComplexValue;

constexpr double kPi = 3.141592653589793238462643;
constexpr double kE = 2.718281828459045235360287;

constexpr Complex complex_one = {1.0, 0.0};
constexpr Complex complex_half = {0.5, 0.0};
constexpr Complex complex_i = {0.0, 1.0};
constexpr Complex complex_half_i = {0.0, 0.5};

Complex operator+(Complex a, Complex b) { return _UmComplex_Sum(a, b); }
Complex operator-(Complex a, Complex b) { return _UmComplex_Diff(a, b); }
Complex operator-(Complex a) { return _UmComplex_Neg(a); }
Complex operator*(Complex a, Complex b) { return _UmComplex_Prod(a, b); }
// Sets errno to EDOM for a zero divisor.
Complex operator/(Complex a, Complex b) { return _UmComplex_Quot(a, b); }

Complex times_i(Complex z) { return {-z.imag, z.real}; }

Complex complex_sqrt(Complex z) {
    if (z.real == 0.0 && z.imag == 0.0)
        return z;
    double s = sqrt(0.5 * (fabs(z.real) + hypot(z.real, z.imag)));
    double d = 0.5 * z.imag / s;
    if (z.real > 0.0)
        return {s, d};
    if (z.imag >= 0.0)
        return {d, s};
    return {-d, -s};
}

Complex complex_log(Complex z) {
    return {_UmMath_Log(hypot(z.real, z.imag)), atan2(z.imag, z.real)};
}

Complex c_acos(Complex z) {
    return -times_i(complex_log(z + times_i(complex_sqrt(complex_one - z * z))));
}

Complex c_acosh(Complex z) {
    Complex w = complex_log(complex_sqrt(complex_half) *
                            (complex_sqrt(z + complex_one) + complex_sqrt(z - complex_one)));
    return w + w;
}

Complex c_asin(Complex z) {
    return -times_i(complex_log(times_i(z) + complex_sqrt(complex_one - z * z)));
}

Complex c_asinh(Complex z) {
    Complex w = complex_log(complex_sqrt(complex_half) *
                            (complex_sqrt(z + complex_i) + complex_sqrt(z - complex_i)));
    return w + w;
}

Complex c_atan(Complex z) {
    return complex_half_i * complex_log((complex_i + z) / (complex_i - z));
}

Complex c_atanh(Complex z) {
    return complex_half * complex_log((complex_one + z) / (complex_one - z));
}

Complex c_cos(Complex z) {
    return {cos(z.real) * cosh(z.imag), -sin(z.real) * sinh(z.imag)};
}

Complex c_cosh(Complex z) {
    return {cos(z.imag) * cosh(z.real), sin(z.imag) * sinh(z.real)};
}

Complex c_exp(Complex z) {
    double l = exp(z.real);
    return {l * cos(z.imag), l * sin(z.imag)};
}

Complex c_log10(Complex z) {
    return {_UmMath_Log10(hypot(z.real, z.imag)), atan2(z.imag, z.real) / log(10.0)};
}

Complex c_sin(Complex z) {
    return {sin(z.real) * cosh(z.imag), cos(z.real) * sinh(z.imag)};
}

Complex c_sinh(Complex z) {
    return {cos(z.imag) * sinh(z.real), sin(z.imag) * cosh(z.real)};
}

Complex c_sqrt(Complex z) { return complex_sqrt(z); }

// (a + bi) / (c + fi) written out with d = c*c + f*f.
Complex quotient_parts(double a, double b, double c, double f) {
    double d = c * c + f * f;
    return {(a * c + b * f) / d, (b * c - a * f) / d};
}

Complex c_tan(Complex z) {
    double sr = sin(z.real), cr = cos(z.real);
    double shi = sinh(z.imag), chi = cosh(z.imag);
    return quotient_parts(sr * chi, cr * shi, cr * chi, -sr * shi);
}

Complex c_tanh(Complex z) {
    double si = sin(z.imag), ci = cos(z.imag);
    double shr = sinh(z.real), chr = cosh(z.real);
    return quotient_parts(shr * ci, si * chr, ci * chr, si * shr);
}

bool is_huge(double v) { return v == HUGE_VAL || v == -HUGE_VAL; }

// Raises the error errno reports (errno is not 0): ValueError for EDOM,
// OverflowError for ERANGE, the platform error otherwise. Returns null.
UmObject *cmath_error() {
    if (errno == EDOM)
        UmErr_SetString(UmExc_ValueError, "math domain error");
    else if (errno == ERANGE)
        UmErr_SetString(UmExc_OverflowError, "math range error");
    else
        UmErr_SetFromErrno(UmExc_ValueError);
    return nullptr;
}

// A function of one complex argument ("D": argument errors name no
// function). A range error without an infinite part is an underflow.
template <Complex (*F)(Complex)>
UmObject *cmath_1(UmObject *, UmObject *args) {
    Complex z;
    if (!UmArg_ParseTuple(args, "D", &z))
        return nullptr;
    errno = 0;
    Complex r = F(z);
    if (!is_huge(r.real) && !is_huge(r.imag)) {
        if (errno == 0 || errno == ERANGE)
            return UmComplex_FromCComplex(r);
    } else if (errno == 0) {
        UmErr_SetString(UmExc_OverflowError, "math range error");
        return nullptr;
    }
    return cmath_error();
}

// log(x[, base]): a huge result is no error here; a zero x, a zero base
// and a base of 1 are domain errors (the last through the zero divisor).
UmObject *cmath_log(UmObject *, UmObject *args) {
    Complex x;
    Complex base;
    if (!UmArg_ParseTuple(args, "D|D", &x, &base))
        return nullptr;
    errno = 0;
    Complex r = complex_log(x);
    if (UmTuple_GET_SIZE(args) == 2)
        r = r / complex_log(base);
    // An underflow to a finite result is not an error either.
    if (errno == 0 || (errno == ERANGE && isfinite(r.real) && isfinite(r.imag)))
        return UmComplex_FromCComplex(r);
    return cmath_error();
}

#define CMATH_1(name) UmCFunction_CAST(cmath_1<c_##name>)

UmMethodDef cmath_methods[] = {
    {"acos", CMATH_1(acos), METH_VARARGS, "acos(x)\n\nReturn the arc cosine of x."},
    {"acosh", CMATH_1(acosh), METH_VARARGS, "acosh(x)\n\nReturn the hyperbolic arccosine of x."},
    {"asin", CMATH_1(asin), METH_VARARGS, "asin(x)\n\nReturn the arc sine of x."},
    {"asinh", CMATH_1(asinh), METH_VARARGS, "asinh(x)\n\nReturn the hyperbolic arc sine of x."},
    {"atan", CMATH_1(atan), METH_VARARGS, "atan(x)\n\nReturn the arc tangent of x."},
    {"atanh", CMATH_1(atanh), METH_VARARGS, "atanh(x)\n\nReturn the hyperbolic arc tangent of x."},
    {"cos", CMATH_1(cos), METH_VARARGS, "cos(x)\nnReturn the cosine of x."},
    {"cosh", CMATH_1(cosh), METH_VARARGS, "cosh(x)\nnReturn the hyperbolic cosine of x."},
    {"exp", CMATH_1(exp), METH_VARARGS, "exp(x)\n\nReturn the exponential value e**x."},
    {"log", UmCFunction_CAST(cmath_log), METH_VARARGS,
     "log(x[, base]) -> the logarithm of x to the given base.\n"
     "If the base not specified, returns the natural logarithm (base e) of x."},
    {"log10", CMATH_1(log10), METH_VARARGS, "log10(x)\n\nReturn the base-10 logarithm of x."},
    {"sin", CMATH_1(sin), METH_VARARGS, "sin(x)\n\nReturn the sine of x."},
    {"sinh", CMATH_1(sinh), METH_VARARGS, "sinh(x)\n\nReturn the hyperbolic sine of x."},
    {"sqrt", CMATH_1(sqrt), METH_VARARGS, "sqrt(x)\n\nReturn the square root of x."},
    {"tan", CMATH_1(tan), METH_VARARGS, "tan(x)\n\nReturn the tangent of x."},
    {"tanh", CMATH_1(tanh), METH_VARARGS, "tanh(x)\n\nReturn the hyperbolic tangent of x."},
    {nullptr, nullptr, 0, nullptr},
};

#undef CMATH_1

constexpr UmFloatConstant float_constants[] = {{"pi", kPi}, {"e", kE}};

// The first failure ends the initialisation.
int add_constants(UmObject *module) { return _UmModule_AddFloatConstants(module, float_constants); }

const UmModuleSpec cmath_module = {
    .name = "cmath",
    .doc = "This module is always available. It provides access to mathematical\n"
           "functions for complex numbers.",
    .methods = cmath_methods,
    .init = add_constants,
};

}  // namespace

extern "C" void initcmath(void) { _UmModule_FromSpec(cmath_module); }
