// Complex numbers: a pair of doubles. The value helpers (shared with the
// complex math module) report domain errors through errno; the slots turn
// them into exceptions. Mixed operands reach the slots as complex values
// through the coercion slot.
#define UM_SOURCE_FILE "Objects/complexobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

#include <errno.h>
#include <math.h>
#include <string.h>

// --- Value helpers ------------------------------------------------------

extern "C" {

UmComplexValue _UmComplex_Sum(UmComplexValue a, UmComplexValue b) {
    return {a.real + b.real, a.imag + b.imag};
}

UmComplexValue _UmComplex_Diff(UmComplexValue a, UmComplexValue b) {
    return {a.real - b.real, a.imag - b.imag};
}

UmComplexValue _UmComplex_Neg(UmComplexValue a) { return {-a.real, -a.imag}; }

// (1+2j) * (3+4j) gives 3 - 8 = -5 and 4 + 6 = 10. Both operands are copies, so c_powu can pass
// the same value twice and assign the result over it.
UmComplexValue _UmComplex_Prod(UmComplexValue a, UmComplexValue b) {
    return {a.real * b.real - a.imag * b.imag, a.real * b.imag + a.imag * b.real};
}

// a / b, divided through by the larger component of b to keep the
// intermediates in range. b = 0 sets errno to EDOM.
UmComplexValue _UmComplex_Quot(UmComplexValue a, UmComplexValue b) {
    // errno is set on a zero divisor but not cleared otherwise, so a caller that tests it must
    // zero it first.
    UmComplexValue r;
    const double abs_breal = b.real < 0 ? -b.real : b.real;
    const double abs_bimag = b.imag < 0 ? -b.imag : b.imag;
    if (abs_breal >= abs_bimag) {
        // The real part is the larger one in this branch, so a zero here means that both parts of
        // b are zero.
        if (abs_breal == 0.0) {
            errno = EDOM;
            r.real = r.imag = 0.0;
        } else {
            // For (4+2j) / (2+1j) the ratio is 0.5 and denom is 2.5, giving (4 + 1) / 2.5 = 2 and
            // (2 - 2) / 2.5 = 0. No component is squared, which could overflow for large parts.
            const double ratio = b.imag / b.real;
            const double denom = b.real + b.imag * ratio;
            r.real = (a.real + a.imag * ratio) / denom;
            r.imag = (a.imag - a.real * ratio) / denom;
        }
    } else {
        // Also taken when a component of b is a NaN.
        const double ratio = b.real / b.imag;
        // For (1+2j) / (3+4j) the ratio is 0.75 and denom is 6.25, giving 2.75 / 6.25 = 0.44 and
        // 0.5 / 6.25 = 0.08.
        const double denom = b.real * ratio + b.imag;
        r.real = (a.real * ratio + a.imag) / denom;
        r.imag = (a.imag * ratio - a.real) / denom;
    }
    return r;
}

// a ** b in polar form. 0 ** b sets errno to EDOM for a negative or
// complex b.
UmComplexValue _UmComplex_Pow(UmComplexValue a, UmComplexValue b) {
    UmComplexValue r;
    // Tested before the zero base, so 0 ** 0 is 1 and sets no error.
    if (b.real == 0.0 && b.imag == 0.0) {
        r.real = 1.0;
        r.imag = 0.0;
    } else if (a.real == 0.0 && a.imag == 0.0) {
        if (b.imag != 0.0 || b.real < 0.0)
            errno = EDOM;
        r.real = 0.0;
        r.imag = 0.0;
    } else {
        // The base is not zero here, so the logarithm of vabs below is finite for a finite base.
        // The C math functions may set errno to ERANGE, which complex_pow looks at afterwards.
        double vabs = hypot(a.real, a.imag);
        double len = pow(vabs, b.real);
        double at = atan2(a.imag, a.real);
        double phase = at * b.real;
        // From a ** b = exp(b * log(a)): an imaginary exponent scales the length by exp(-at *
        // b.imag) and turns the phase by b.imag * log(vabs). For 1j ** 1j, vabs is 1 and at is
        // pi/2, so the length is exp(-pi/2), about 0.208, and the phase is 0.
        if (b.imag != 0.0) {
            len /= exp(at * b.imag);
            phase += b.imag * log(vabs);
        }
        r.real = len * cos(phase);
        r.imag = len * sin(phase);
    }
    return r;
}

}  // extern "C"

static UmComplexValue c_1 = {1.0, 0.0};

// x ** n for n > 0 by repeated squaring.
static UmComplexValue c_powu(UmComplexValue x, long n) {
    // p holds x to the power mask. For n = 5, r takes x at mask 1, skips mask 2 and takes x**4 at
    // mask 4, which makes x**5; mask 8 exceeds n and ends the loop. The test mask > 0 stops it
    // should the shift run out of positive values. With n = 0 the result stays 1.
    UmComplexValue r = c_1, p = x;
    for (long mask = 1; mask > 0 && n >= mask; mask <<= 1) {
        if (n & mask)
            r = _UmComplex_Prod(r, p);
        p = _UmComplex_Prod(p, p);
    }
    return r;
}

static UmComplexValue c_powi(UmComplexValue x, long n) {
    if (n > 0)
        return c_powu(x, n);
    // Zero and negative exponents both come here. For n = 0 this is 1 / 1; for (2j) ** -2 it is 1
    // / -4 = -0.25. A zero base with a negative n makes the quotient set errno to EDOM, which
    // complex_pow reports.
    return _UmComplex_Quot(c_1, c_powu(x, -n));
}

// --- C-level interface ----------------------------------------------------

extern "C" {

// New exact complex from the small-object allocator.
UmObject *UmComplex_FromCComplex(UmComplexValue cval) {
    // The memory comes from UmObject_Malloc, which matches the tp_free of the exact type.
    // Instances of subclasses are made by complex_subtype_from_c_complex instead.
    UmComplexObject *op = (UmComplexObject *)UmObject_Malloc(sizeof(UmComplexObject));
    if (op == nullptr)
        return UmErr_NoMemory();
    UmObject_INIT(op, &UmComplex_Type);
    op->cval = cval;
    return (UmObject *)op;
}

UmObject *UmComplex_FromDoubles(double real, double imag) {
    return UmComplex_FromCComplex({real, imag});
}

// For an object that is not complex the answer is that of UmFloat_AsDouble, where -1.0 may be a
// value or a sign of failure; UmErr_Occurred tells them apart.
double UmComplex_RealAsDouble(UmObject *op) {
    if (UmComplex_Check(op))
        return ((UmComplexObject *)op)->cval.real;
    return UmFloat_AsDouble(op);
}

double UmComplex_ImagAsDouble(UmObject *op) {
    if (UmComplex_Check(op))
        return ((UmComplexObject *)op)->cval.imag;
    // An object of another type gets 0.0 without being looked at, so a non-number raises nothing
    // here, unlike in UmComplex_RealAsDouble.
    return 0.0;
}

UmComplexValue UmComplex_AsCComplex(UmObject *op) {
    if (UmComplex_Check(op))
        return ((UmComplexObject *)op)->cval;
    // A failed conversion shows up as a real part of -1.0 with an exception set, which the caller
    // has to check.
    return {UmFloat_AsDouble(op), 0.0};
}

}  // extern "C"

// Allocates through the type, so that an instance of a subclass gets its full size. With the exact
// type it yields a plain complex.
static UmObject *complex_subtype_from_c_complex(UmTypeObject *type, UmComplexValue cval) {
    UmObject *op = UmType_GenericAlloc(type, 0);
    if (op != nullptr)
        ((UmComplexObject *)op)->cval = cval;
    return op;
}

// --- Slots -------------------------------------------------------------

static void complex_dealloc(UmObject *op) { op->ob_type->tp_free(op); }

// The cast is unchecked: the caller must know that the object is a complex or an instance of a
// subclass.
static inline UmComplexValue cval_of(UmObject *o) { return ((UmComplexObject *)o)->cval; }

// An operand as a complex value. The number protocol coerces mixed
// operands before the slots run, but a slot reached directly (through its
// wrapper) may still see a plain number. 1, 0 for any other type, -1 with
// an error (a long too large for a double).
static int to_complex(UmObject *obj, UmComplexValue *out) {
    if (UmComplex_Check(obj)) {
        *out = cval_of(obj);
        return 1;
    }
    if (UmFloat_Check(obj)) {
        *out = {UmFloat_AS_DOUBLE(obj), 0.0};
        return 1;
    }
    if (UmInt_Check(obj)) {
        *out = {(double)UmInt_AS_LONG(obj), 0.0};
        return 1;
    }
    if (UmLong_Check(obj)) {
        double d = UmLong_AsDouble(obj);
        // -1.0 is also the proper value of the long -1, so it counts as a failure only when an
        // exception is set.
        if (d == -1.0 && UmErr_Occurred())
            return -1;
        *out = {d, 0.0};
        return 1;
    }
    return 0;
}

// Returns from the enclosing function on failure or on a foreign type, so it fits only functions
// that return an object pointer, at a point where they hold nothing that needs releasing.
#define TO_COMPLEX(obj, c)                       \
    do {                                         \
        int rc_ = to_complex((obj), &(c));       \
        if (rc_ < 0)                             \
            return nullptr;                      \
        if (rc_ == 0)                            \
            Um_RETURN_NOTIMPLEMENTED;            \
    } while (0)

// Text of the value: "2j" for a zero real part (of either sign), else
// "(re+imj)" or "(re-imj)".
static void complex_to_buf(char *buf, int bufsz, UmComplexValue v, int precision) {
    char format[32];
    // Builds the format itself: a precision of 17 gives "%.17g".
    UmOS_snprintf(format, sizeof(format), "%%.%ig", precision);
    if (v.real == 0.0) {
        // One byte is held back for the "j" appended next.
        UmOS_ascii_formatd(buf, bufsz - 1, format, v.imag);
        strcat(buf, "j");
    } else {
        char re[64], im[64];
        UmOS_ascii_formatd(re, sizeof(re), format, v.real);
        UmOS_ascii_formatd(im, sizeof(im), format, v.imag);
        // A negative imaginary part brings its own minus sign, so the plus is written only in the
        // other case: 1-2j becomes "(1-2j)" and 1+2j becomes "(1+2j)".
        UmOS_snprintf(buf, (size_t)bufsz, v.imag < 0 ? "(%s%sj)" : "(%s+%sj)", re, im);
    }
}

static int complex_print(UmObject *v, FILE *fp, int flags) {
    char buf[100];
    // Raw printing uses the 12 digits of complex_str, other printing the 17 of complex_repr, so
    // printed text agrees with the string conversions.
    complex_to_buf(buf, sizeof(buf), cval_of(v), (flags & UM_PRINT_RAW) ? 12 : 17);
    fputs(buf, fp);
    return 0;
}

static UmObject *complex_repr(UmObject *v) {
    char buf[100];
    // 17 significant digits are enough to read the same double back. The price is longer text: an
    // imaginary 0.1 shows as "0.10000000000000001j" here and as "0.1j" in complex_str.
    complex_to_buf(buf, sizeof(buf), cval_of(v), 17);
    return UmString_FromString(buf);
}

static UmObject *complex_str(UmObject *v) {
    char buf[100];
    complex_to_buf(buf, sizeof(buf), cval_of(v), 12);
    return UmString_FromString(buf);
}

// Equal numbers of all four types hash alike: the hash of a zero
// imaginary part is 0.
static long complex_hash(UmObject *v) {
    long hashreal = _Um_HashDouble(cval_of(v).real);
    if (hashreal == -1)
        return -1;
    long hashimag = _Um_HashDouble(cval_of(v).imag);
    if (hashimag == -1)
        return -1;
    // The sum is formed in unsigned 32-bit arithmetic, where wrapping around is defined.
    uint32_t combined = (uint32_t)hashreal + 1000003u * (uint32_t)hashimag;
    long h = (long)combined;
    return h == -1 ? -2 : h;
}

// +, - and *: both operands as complex values, then Op.
template <UmComplexValue (*Op)(UmComplexValue, UmComplexValue)>
static UmObject *complex_arith(UmObject *v, UmObject *w) {
    // The operator is a template argument, so each instance has the plain two-operand signature
    // that the number table needs. The result is an exact complex even when an operand belongs to
    // a subclass.
    UmComplexValue a, b;
    TO_COMPLEX(v, a);
    TO_COMPLEX(w, b);
    return UmComplex_FromCComplex(Op(a, b));
}

static UmObject *complex_div(UmObject *v, UmObject *w) {
    UmComplexValue a, b;
    TO_COMPLEX(v, a);
    TO_COMPLEX(w, b);
    // _UmComplex_Quot only ever sets errno, so a value left by an earlier call would look like a
    // division by zero.
    errno = 0;
    UmComplexValue quot = _UmComplex_Quot(a, b);
    if (errno == EDOM) {
        errno = 0;
        UmErr_SetString(UmExc_ZeroDivisionError, "complex division");
        return nullptr;
    }
    return UmComplex_FromCComplex(quot);
}

static UmObject *complex_classic_div(UmObject *v, UmObject *w) {
    UmComplexValue a, b;
    TO_COMPLEX(v, a);
    TO_COMPLEX(w, b);
    // The warning comes after both conversions, so an operand of a foreign type yields
    // NotImplemented without a warning. A negative result means that the warning was turned into
    // an exception.
    if (Um_DivisionWarningFlag >= 2 &&
        UmErr_Warn(UmExc_DeprecationWarning, "classic complex division") < 0)
        return nullptr;
    errno = 0;
    UmComplexValue quot = _UmComplex_Quot(a, b);
    if (errno == EDOM) {
        errno = 0;
        UmErr_SetString(UmExc_ZeroDivisionError, "complex division");
        return nullptr;
    }
    return UmComplex_FromCComplex(quot);
}

static const char deprecated_divmod[] = "complex divmod(), // and % are deprecated";

// The floor quotient (real part floored, imaginary part 0) and the
// remainder v - w * q. 0, or -1 with ZeroDivisionError carrying message.
static int complex_floor_quot(UmComplexValue a, UmComplexValue b, UmComplexValue *q,
                              UmComplexValue *m, const char *message) {
    // The outputs are written only on success. For 5+3j by 2 the quotient 2.5+1.5j is cut to 2,
    // which leaves a remainder of 1+3j: the remainder can keep an imaginary part although the
    // quotient has none.
    errno = 0;
    UmComplexValue div = _UmComplex_Quot(a, b);
    if (errno == EDOM) {
        errno = 0;
        UmErr_SetString(UmExc_ZeroDivisionError, message);
        return -1;
    }
    div.real = floor(div.real);
    div.imag = 0.0;
    *q = div;
    *m = _UmComplex_Diff(a, _UmComplex_Prod(b, div));
    return 0;
}

static UmObject *complex_remainder(UmObject *v, UmObject *w) {
    UmComplexValue a, b, q, m;
    TO_COMPLEX(v, a);
    TO_COMPLEX(w, b);
    // Warns before dividing, so a zero divisor gives the warning first and the ZeroDivisionError
    // after it.
    if (UmErr_Warn(UmExc_DeprecationWarning, deprecated_divmod) < 0)
        return nullptr;
    if (complex_floor_quot(a, b, &q, &m, "complex remainder") < 0)
        return nullptr;
    return UmComplex_FromCComplex(m);
}

static UmObject *complex_divmod(UmObject *v, UmObject *w) {
    UmComplexValue a, b, q, m;
    TO_COMPLEX(v, a);
    TO_COMPLEX(w, b);
    if (UmErr_Warn(UmExc_DeprecationWarning, deprecated_divmod) < 0)
        return nullptr;
    if (complex_floor_quot(a, b, &q, &m, "complex divmod()") < 0)
        return nullptr;
    // UmRef holds the quotient, so it is released if creating the remainder fails.
    UmRef d(UmComplex_FromCComplex(q));
    if (!d)
        return nullptr;
    UmRef mod(UmComplex_FromCComplex(m));
    if (!mod)
        return nullptr;
    return UmTuple_Pack(2, d.get(), mod.get());
}

static UmObject *complex_int_div(UmObject *v, UmObject *w) {
    // Goes through the whole of complex_divmod, so // gives the same deprecation warning, and a
    // zero divisor the message that names divmod().
    UmRef t(complex_divmod(v, w));
    // NotImplemented is an ordinary object, not a tuple, and must be handed on before an item is
    // read from it.
    if (!t || t.get() == Um_NotImplemented)
        return t.release();
    UmObject *r = UmTuple_GET_ITEM(t.get(), 0);
    // The tuple owns the item and dies with t on return, so the result needs its own reference
    // first.
    Um_INCREF(r);
    return r;
}

static UmObject *complex_pow(UmObject *v, UmObject *w, UmObject *z) {
    UmComplexValue a, exponent;
    TO_COMPLEX(v, a);
    TO_COMPLEX(w, exponent);
    // The third argument is None for the ** operator. It is tested after the conversions, so an
    // operand of a foreign type still yields NotImplemented.
    if (z != Um_None) {
        UmErr_SetString(UmExc_ValueError, "complex modulo");
        return nullptr;
    }
    // The C math functions and the helpers report through errno, so it must start at zero. In the
    // test below, the range check stands before the cast to long, which is undefined for values
    // that do not fit; a NaN fails the range check.
    errno = 0;
    UmComplexValue p;
    // Small integral exponents by repeated multiplication, which is exact
    // where the polar form is not ((1+1j)**2 is 2j).
    if (exponent.imag == 0.0 && exponent.real >= -100.0 && exponent.real <= 100.0 &&
        exponent.real == (double)(long)exponent.real)
        p = c_powi(a, (long)exponent.real);
    else
        p = _UmComplex_Pow(a, exponent);

    // Repeated multiplication overflows without touching errno, so an infinite part is turned into
    // ERANGE here: (1e200+0j) ** 2 ends as an OverflowError. An EDOM already set is kept.
    if (isinf(p.real) || isinf(p.imag)) {
        if (errno == 0)
            errno = ERANGE;
    } else if (errno == ERANGE) {
        errno = 0;  // underflow is not an error
    }
    // Reached by 0j ** -1, for instance: c_powi divides 1 by 0 and _UmComplex_Quot sets EDOM.
    if (errno == EDOM) {
        errno = 0;
        UmErr_SetString(UmExc_ZeroDivisionError, "0.0 to a negative or complex power");
        return nullptr;
    }
    if (errno == ERANGE) {
        errno = 0;
        UmErr_SetString(UmExc_OverflowError, "complex exponentiaion");
        return nullptr;
    }
    return UmComplex_FromCComplex(p);
}

static UmObject *complex_neg(UmObject *v) {
    return UmComplex_FromCComplex(_UmComplex_Neg(cval_of(v)));
}

static UmObject *complex_pos(UmObject *v) {
    // Complex values are immutable, so an exact one can stand for itself. An instance of a
    // subclass is reduced to a plain complex.
    if (UmComplex_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    return UmComplex_FromCComplex(cval_of(v));
}

static UmObject *complex_abs(UmObject *v) {
    // hypot does not overflow on the squares of large parts; 3+4j gives 5.0.
    return UmFloat_FromDouble(hypot(cval_of(v).real, cval_of(v).imag));
}

static int complex_nonzero(UmObject *v) {
    // A NaN differs from 0.0, so a value with a NaN part counts as true.
    return cval_of(v).real != 0.0 || cval_of(v).imag != 0.0;
}

// Brings *pw to complex, with *pv taken to be one already. On 0 both pointers carry new references
// that the caller must release; on 1 (type not handled) and -1 (exception set) neither is changed
// nor counted.
static int complex_coerce(UmObject **pv, UmObject **pw) {
    UmComplexValue cval = {0.0, 0.0};
    if (UmInt_Check(*pw)) {
        cval.real = (double)UmInt_AsLong(*pw);
    } else if (UmLong_Check(*pw)) {
        cval.real = UmLong_AsDouble(*pw);
        if (cval.real == -1.0 && UmErr_Occurred())
            return -1;
    } else if (UmFloat_Check(*pw)) {
        cval.real = UmFloat_AsDouble(*pw);
    } else if (UmComplex_Check(*pw)) {
        Um_INCREF(*pv);
        Um_INCREF(*pw);
        return 0;
    } else {
        return 1;
    }
    // *pw is replaced only once the new object exists, so a failed allocation leaves the caller's
    // pointers alone.
    UmObject *nw = UmComplex_FromCComplex(cval);
    if (nw == nullptr)
        return -1;
    *pw = nw;
    Um_INCREF(*pv);
    return 0;
}

static UmObject *complex_richcompare(UmObject *v, UmObject *w, int op) {
    UmObject *cv = v, *cw = w;
    int c = UmNumber_CoerceEx(&cv, &cw);
    if (c < 0)
        return nullptr;
    if (c > 0)
        Um_RETURN_NOTIMPLEMENTED;
    // Coercion hands out references only when it succeeds, so they are put under UmRef after the
    // two checks above and not before.
    UmRef rv(cv), rw(cw);
    if (!UmComplex_Check(cv) || !UmComplex_Check(cw))
        Um_RETURN_NOTIMPLEMENTED;
    UmComplexValue i = cval_of(cv), j = cval_of(cw);
    // The ordering operators raise even for equal operands, but only once both sides are complex;
    // other pairs have already left with NotImplemented.
    if (op != Um_EQ && op != Um_NE) {
        UmErr_SetString(UmExc_TypeError, "no ordering relation is defined for complex numbers");
        return nullptr;
    }
    // A NaN equals nothing, itself included, so a value with a NaN part gives false for == and
    // true for !=.
    bool equal = i.real == j.real && i.imag == j.imag;
    return UmBool_FromLong(op == Um_EQ ? equal : !equal);
}

static UmObject *complex_int(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "can't convert complex to int; use int(abs(z))");
    return nullptr;
}

static UmObject *complex_long(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "can't convert complex to long; use long(abs(z))");
    return nullptr;
}

// The slot exists only to raise with advice, yet its presence matters: complex_new asks for a
// non-null nb_float before it accepts an argument, and complex arguments pass because of this.
static UmObject *complex_float(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "can't convert complex to float; use abs(z)");
    return nullptr;
}

static UmObject *complex_conjugate(UmObject *self, UmObject *) {
    UmComplexValue c = cval_of(self);
    c.imag = -c.imag;
    return UmComplex_FromCComplex(c);
}

static UmObject *complex_getnewargs(UmObject *self, UmObject *) {
    // The single argument is an exact complex holding the whole value, which complex_new accepts
    // as its real argument for a subclass too.
    UmRef c(UmComplex_FromCComplex(cval_of(self)));
    if (!c)
        return nullptr;
    return UmTuple_Pack(1, c.get());
}

// --- Construction ---------------------------------------------------------

static inline bool is_space(unsigned char c) {
    // A fixed set of six characters, unlike the C library's isspace, which depends on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A complex written as text: a real part, an imaginary part ending in j,
// or both in either order, with blanks only around the whole.
static UmObject *complex_subtype_from_string(UmTypeObject *type, UmObject *v) {
    const char *s;
    int len;
    char s_buffer[256];

    if (_UmNumber_TextOf(v, s_buffer, (int)sizeof(s_buffer), &s, &len,
                         "complex() literal too large to convert",
                         "complex() arg is not a string") < 0)
        return nullptr;

    // start stays at the beginning of the text, before the blanks are skipped, because the loop
    // measures its position against the full length.
    const char *start = s;
    while (*s && is_space(Um_CHARMASK(*s)))
        s++;
    if (s[0] == '\0') {
        UmErr_SetString(UmExc_ValueError, "complex() arg is an empty string");
        return nullptr;
    }

    // x and y collect the two parts, and z holds a number that may still turn out to be imaginary,
    // with -1.0 meaning none. For "1-2j", 1 goes to x, the minus sets sign to -1, 2 waits in z,
    // and the j makes y = -2. done means that nothing but trailing blanks may follow.
    double x = 0.0, y = 0.0, z = -1.0;
    double sign = 1.0;
    bool got_re = false, got_im = false, done = false, sw_error = false;
    do {
        switch (*s) {
        case '\0':
            // The loop runs only while the position is short of len, so a zero byte met here lies
            // inside the text.
            if (s - start != len) {
                UmErr_SetString(UmExc_ValueError, "complex() arg contains a null byte");
                return nullptr;
            }
            if (!done)
                sw_error = true;
            break;
        case '-':
            sign = -1.0;
            [[fallthrough]];
        case '+':
            if (done)
                sw_error = true;
            s++;
            // A sign must be followed at once by a number or a j: "1+", "1+-2j" and "1+ 2j" are
            // all malformed.
            if (*s == '\0' || *s == '+' || *s == '-' || is_space(Um_CHARMASK(*s)))
                sw_error = true;
            break;
        case 'J':
        case 'j':
            if (got_im || done) {
                sw_error = true;
                break;
            }
            // A j without digits counts as 1, so "-j" gives y = -1. Scanned numbers carry no sign
            // of their own, which is why a negative z can serve as the mark.
            y = z < 0.0 ? sign : sign * z;
            got_im = true;
            sign = 1.0;
            s++;
            // A sign after the j announces a real part, as in "2j+1"; otherwise the value is
            // complete.
            if (*s != '+' && *s != '-')
                done = true;
            break;
        default:
            if (is_space(Um_CHARMASK(*s))) {
                // Blanks are accepted only when they run to the end, so "1 +2j" is refused.
                while (*s && is_space(Um_CHARMASK(*s)))
                    s++;
                if (s[0] != '\0')
                    sw_error = true;
                else
                    done = true;
                break;
            }
            // strtod would also take signs, blanks and words such as "inf", so the first character
            // is checked before it is called.
            if (done || !(*s == '.' || (*s >= '0' && *s <= '9'))) {
                sw_error = true;
                break;
            }
            {
                char *end;
                errno = 0;
                z = UmOS_ascii_strtod(s, &end);
                if (errno != 0) {
                    errno = 0;
                    char buffer[256];
                    UmOS_snprintf(buffer, sizeof(buffer), "float() out of range: %.150s", s);
                    UmErr_SetString(UmExc_ValueError, buffer);
                    return nullptr;
                }
                s = end;
            }
            if (*s == 'J' || *s == 'j')
                break;  // the number waits for its j
            // A second number without a j, as in "1+2", has no place to go.
            if (got_re) {
                sw_error = true;
                break;
            }
            x = sign * z;
            got_re = true;
            // With the imaginary part already read, as in "2j+1", this number completes the value.
            if (got_im)
                done = true;
            // Resetting z and sign keeps the real part from leaking into a bare j: "3+j" gives y =
            // 1, not 3.
            z = -1.0;
            sign = 1.0;
            break;
        }
    } while (s - start < len && !sw_error);

    if (sw_error) {
        UmErr_SetString(UmExc_ValueError, "complex() arg is a malformed string");
        return nullptr;
    }
    return complex_subtype_from_c_complex(type, {x, y});
}

static UmObject *complexstr = nullptr;  // "__complex__", interned once

static UmObject *complex_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"real", "imag", nullptr};
    // With no arguments the default False goes through the ordinary number path and gives a zero
    // value. imag stays null when omitted, which the string case and the shortcut below rely on.
    UmObject *r = Um_False, *i = nullptr;

    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|OO:complex", kwlist, &r, &i))
        return nullptr;
    // complex(c) of an exact complex is c itself.
    if (UmComplex_CheckExact(r) && i == nullptr && type == &UmComplex_Type) {
        Um_INCREF(r);
        return r;
    }
    if (UmString_Check(r) || UmUnicode_Check(r)) {
        if (i != nullptr) {
            UmErr_SetString(UmExc_TypeError,
                            "complex() can't take second arg if first is a string");
            return nullptr;
        }
        return complex_subtype_from_string(type, r);
    }
    if (i != nullptr && (UmString_Check(i) || UmUnicode_Check(i))) {
        UmErr_SetString(UmExc_TypeError, "complex() second arg can't be a string");
        return nullptr;
    }

    // Created on first use and kept for later calls; a failure leaves it null, so the next call
    // tries again.
    if (complexstr == nullptr) {
        complexstr = UmString_InternFromString("__complex__");
        if (complexstr == nullptr)
            return nullptr;
    }
    // Holds the real argument, and later the result of __complex__ in its place, until the
    // function returns, as r itself is a bare pointer.
    UmRef rref = UmRef::borrow(r);
    {
        UmObject *f = UmObject_GetAttr(r, complexstr);
        if (f == nullptr) {
            // A failed lookup is not an error: the object is then used as it is. Only the real
            // argument is asked for __complex__, not imag.
            UmErr_Clear();
        } else {
            UmRef args0(UmTuple_New(0));
            if (!args0) {
                Um_DECREF(f);
                return nullptr;
            }
            UmObject *res = UmEval_CallObjectWithKeywords(f, args0.get(), nullptr);
            Um_DECREF(f);
            if (res == nullptr)
                return nullptr;
            // From here on rref owns the result, which r points to without a count of its own.
            rref.reset(res);
            r = res;
        }
    }

    // Read only now, because __complex__ may have replaced r by an object of another type.
    UmNumberMethods *nbr = r->ob_type->tp_as_number;
    UmNumberMethods *nbi = i != nullptr ? i->ob_type->tp_as_number : nullptr;
    if (nbr == nullptr || nbr->nb_float == nullptr ||
        (i != nullptr && (nbi == nullptr || nbi->nb_float == nullptr))) {
        UmErr_SetString(UmExc_TypeError, "complex() argument must be a string or a number");
        return nullptr;
    }

    UmComplexValue cr, ci = {0.0, 0.0};
    // Complex values must be taken out directly: their nb_float passes the check above but raises
    // when called.
    if (UmComplex_Check(r)) {
        cr = cval_of(r);
    } else {
        UmRef tmp(UmNumber_Float(r));
        if (!tmp)
            return nullptr;
        if (!UmFloat_Check(tmp.get())) {
            UmErr_SetString(UmExc_TypeError, "float(r) didn't return a float");
            return nullptr;
        }
        cr.real = UmFloat_AsDouble(tmp.get());
        cr.imag = 0.0;
    }
    if (i != nullptr) {
        if (UmComplex_Check(i)) {
            ci = cval_of(i);
        } else {
            UmRef tmp(nbi->nb_float(i));
            if (!tmp)
                return nullptr;
            ci.real = UmFloat_AsDouble(tmp.get());
            // The slot is called directly and its result type is not tested, so a failed
            // conversion shows up only as -1.0 with an exception set.
            if (ci.real == -1.0 && UmErr_Occurred())
                return nullptr;
            ci.imag = 0.0;
        }
    }
    // A complex imag contributes its own imaginary part times j.
    cr.real -= ci.imag;
    // For complex(1, 2j), ci is 0+2j: the line above makes the real part 1 - 2 = -1 and this one
    // adds 0, giving -1 as 1 + 2j * 1j does.
    cr.imag += ci.real;
    return complex_subtype_from_c_complex(type, cr);
}

static UmMethodDef complex_methods[] = {
    {"conjugate", UmCFunction_CAST(complex_conjugate), METH_NOARGS, ""},
    {"__getnewargs__", UmCFunction_CAST(complex_getnewargs), METH_NOARGS, ""},
    {nullptr, nullptr, 0, nullptr},
};

// The attributes read the doubles straight from the object and are read-only, since exact values
// are shared, for example by complex_pos, and serve as dictionary keys.
static UmMemberDef complex_members[] = {
    {"real", T_DOUBLE, (int)offsetof(UmComplexObject, cval.real), READONLY,
     "the real part of a complex number"},
    {"imag", T_DOUBLE, (int)offsetof(UmComplexObject, cval.imag), READONLY,
     "the imaginary part of a complex number"},
    {nullptr, 0, 0, 0, nullptr},
};

static const char complex_doc[] =
    "complex(real[, imag]) -> complex number\n\nCreate a complex number from a real part and an "
    "optional imaginary part.\nThis is equivalent to (real + imag*1j) where imag defaults to 0.";

// Division has two entries: nb_divide can give the classic division warning, nb_true_divide does
// not, and the results are the same.
static UmNumberMethods complex_as_number = {
    .nb_add = complex_arith<_UmComplex_Sum>,
    .nb_subtract = complex_arith<_UmComplex_Diff>,
    .nb_multiply = complex_arith<_UmComplex_Prod>,
    .nb_divide = complex_classic_div,
    .nb_remainder = complex_remainder,
    .nb_divmod = complex_divmod,
    .nb_power = complex_pow,
    .nb_negative = complex_neg,
    .nb_positive = complex_pos,
    .nb_absolute = complex_abs,
    .nb_nonzero = complex_nonzero,
    .nb_coerce = complex_coerce,
    .nb_int = complex_int,
    .nb_long = complex_long,
    .nb_float = complex_float,
    .nb_floor_divide = complex_int_div,
    .nb_true_divide = complex_div,
};

// Subclassing is allowed, which is why complex_new passes its type on to the allocator and
// complex_dealloc frees through tp_free of the actual type.
UmTypeObject UmComplex_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "complex",
    .tp_basicsize = sizeof(UmComplexObject),
    .tp_itemsize = 0,
    .tp_dealloc = complex_dealloc,
    .tp_print = complex_print,
    .tp_repr = complex_repr,
    .tp_as_number = &complex_as_number,
    .tp_hash = complex_hash,
    .tp_str = complex_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = complex_doc,
    .tp_richcompare = complex_richcompare,
    .tp_methods = complex_methods,
    .tp_members = complex_members,
    .tp_new = complex_new,
    .tp_free = UmObject_Free,
};
