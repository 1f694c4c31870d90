// Floating-point numbers: one IEEE 754 double per object, records from
// blocks with a free list. Text forms with 17 (repr) and 12 (str)
// significant digits, floor semantics for //, % and divmod, comparisons
// that are exact against ints and longs of any size, and the 4- and 8-byte
// IEEE packing used by struct, marshal and pickle.
#define UM_SOURCE_FILE "Objects/floatobject"
#include "Umbrix.h"
#include "compare_impl.hpp"
#include "numfree_impl.hpp"
#include "umref.hpp"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <string.h>

namespace {

struct FloatBlock {
    FloatBlock *next;
    UmFloatObject objects[FLOATS_PER_BLOCK];
};

FloatBlock *float_block_list = nullptr;

// Adds a new block's records to the free list, last record first.
// 0, or -1 with MemoryError.
int fill_free_list() {
    FloatBlock *b = (FloatBlock *)malloc(sizeof(FloatBlock));
    if (b == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    b->next = float_block_list;
    float_block_list = b;
    for (int i = FLOATS_PER_BLOCK - 1; i > 0; i--)
        b->objects[i].ob_type = (UmTypeObject *)(void *)&b->objects[i - 1];
    b->objects[0].ob_type = nullptr;
    _UmFloat_FreeList = &b->objects[FLOATS_PER_BLOCK - 1];
    return 0;
}

inline void float_push_free(UmObject *v) {
    v->ob_type = (UmTypeObject *)(void *)_UmFloat_FreeList;
    _UmFloat_FreeList = (UmFloatObject *)v;
}

inline bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Text of x with the given number of significant digits; ".0" is added
// when the text is all digits, so that it still reads as a float.
void format_double(char *buf, size_t buflen, double x, int precision) {
    char format[32];
    UmOS_snprintf(format, sizeof(format), "%%.%ig", precision);
    UmOS_ascii_formatd(buf, (int)buflen, format, x);
    char *cp = buf;
    if (*cp == '-')
        cp++;
    for (; *cp != '\0'; cp++)
        if (!(*cp >= '0' && *cp <= '9'))
            return;
    if ((size_t)(cp - buf) + 3 <= buflen) {
        *cp++ = '.';
        *cp++ = '0';
        *cp = '\0';
    }
}

constexpr int PREC_REPR = 17;
constexpr int PREC_STR = 12;

}  // namespace

extern "C" {

// Free records, chained through ob_type (shared by numfree_impl.hpp).
UmFloatObject *_UmFloat_FreeList = nullptr;

// New float; null with MemoryError when no block can be had.
UmObject *UmFloat_FromDouble(double fval) {
    if (_UmFloat_FreeList == nullptr && fill_free_list() < 0)
        return nullptr;
    UmFloatObject *op = _UmFloat_FreeList;
    _UmFloat_FreeList = (UmFloatObject *)(void *)op->ob_type;
    op->ob_type = &UmFloat_Type;
    op->ob_refcnt = 1;
    op->fl_value = fval;
    return (UmObject *)op;
}

// New float parsed from a str, a unicode or a character buffer. *pend is
// set to null.
UmObject *UmFloat_FromString(UmObject *v, char **pend) {
    const char *s;
    int len;
    char s_buffer[256];

    if (pend)
        *pend = nullptr;
    if (_UmNumber_TextOf(v, s_buffer, (int)sizeof(s_buffer), &s, &len,
                         "Unicode float() literal too long to convert",
                         "float() argument must be a string or a number") < 0)
        return nullptr;

    const char *last = s + len;
    while (*s && is_space(Um_CHARMASK(*s)))
        s++;
    if (*s == '\0') {
        if (s == last) {
            UmErr_SetString(UmExc_ValueError, "empty string for float()");
        } else {
            UmErr_SetString(UmExc_ValueError, "null byte in argument for float()");
        }
        return nullptr;
    }
    char *endp;
    double x = UmOS_ascii_strtod(s, &endp);
    // Range errors are not reported: an out-of-range literal gives what
    // the platform's strtod returns (an infinity for overflow).
    errno = 0;
    const char *end = endp;
    if (end > last)
        end = last;
    bool bad = end == s;
    if (!bad) {
        while (*end && is_space(Um_CHARMASK(*end)))
            end++;
        bad = *end != '\0';
    }
    if (bad) {
        char buffer[256];
        UmOS_snprintf(buffer, sizeof(buffer), "invalid literal for float(): %.200s", s);
        UmErr_SetString(UmExc_ValueError, buffer);
        return nullptr;
    }
    if (end != last) {
        UmErr_SetString(UmExc_ValueError, "null byte in argument for float()");
        return nullptr;
    }
    return UmFloat_FromDouble(x);
}

double UmFloat_AsDouble(UmObject *op) {
    if (op != nullptr && UmFloat_Check(op))
        return UmFloat_AS_DOUBLE(op);
    if (op == nullptr) {
        UmErr_BadArgument();
        return -1;
    }
    UmNumberMethods *nb = op->ob_type->tp_as_number;
    if (nb == nullptr || nb->nb_float == nullptr) {
        UmErr_SetString(UmExc_TypeError, "a float is required");
        return -1;
    }
    UmObject *fo = nb->nb_float(op);
    if (fo == nullptr)
        return -1;
    if (!UmFloat_Check(fo)) {
        Um_DECREF(fo);
        UmErr_SetString(UmExc_TypeError, "nb_float should return float object");
        return -1;
    }
    double val = UmFloat_AS_DOUBLE(fo);
    Um_DECREF(fo);
    return val;
}

// The repr (17 digits) and str (12 digits) texts into a buffer of at
// least 100 characters.
void UmFloat_AsReprString(char *buf, UmFloatObject *v) {
    format_double(buf, 100, v->fl_value, PREC_REPR);
}

void UmFloat_AsString(char *buf, UmFloatObject *v) {
    format_double(buf, 100, v->fl_value, PREC_STR);
}

}  // extern "C"

// --- Slots -------------------------------------------------------------

static void float_dealloc(UmObject *op) {
    if (UmFloat_CheckExact(op))
        float_push_free(op);
    else
        op->ob_type->tp_free(op);
}

// An operand as a double: floats, ints and longs; anything else makes the
// slot return NotImplemented, a long beyond the double range fails it.
#define CONVERT_TO_DOUBLE(obj, dbl)                            \
    do {                                                       \
        if (UmFloat_Check(obj))                                \
            dbl = UmFloat_AS_DOUBLE(obj);                      \
        else if (UmInt_Check(obj))                             \
            dbl = (double)UmInt_AS_LONG(obj);                  \
        else if (UmLong_Check(obj)) {                          \
            dbl = UmLong_AsDouble(obj);                        \
            if (dbl == -1.0 && UmErr_Occurred())               \
                return nullptr;                                \
        } else                                                 \
            Um_RETURN_NOTIMPLEMENTED;                          \
    } while (0)

static int float_print(UmObject *v, FILE *fp, int flags) {
    char buf[100];
    format_double(buf, sizeof(buf), UmFloat_AS_DOUBLE(v),
                  (flags & UM_PRINT_RAW) ? PREC_STR : PREC_REPR);
    fputs(buf, fp);
    return 0;
}

static UmObject *float_repr(UmObject *v) {
    char buf[100];
    format_double(buf, sizeof(buf), UmFloat_AS_DOUBLE(v), PREC_REPR);
    return UmString_FromString(buf);
}

static UmObject *float_str(UmObject *v) {
    char buf[100];
    format_double(buf, sizeof(buf), UmFloat_AS_DOUBLE(v), PREC_STR);
    return UmString_FromString(buf);
}

static UmObject *float_richcompare(UmObject *v, UmObject *w, int op) {
    double i = UmFloat_AS_DOUBLE(v);
    double j;

    if (UmFloat_Check(w)) {
        j = UmFloat_AS_DOUBLE(w);
    } else if (!isfinite(i)) {
        // An infinity compares by its sign with any integer, a NaN
        // unequal and unordered.
        if (!UmInt_Check(w) && !UmLong_Check(w))
            Um_RETURN_NOTIMPLEMENTED;
        j = 0.0;
    } else if (UmInt_Check(w)) {
        j = (double)UmInt_AS_LONG(w);
    } else if (UmLong_Check(w)) {
        int vsign = i == 0.0 ? 0 : i < 0.0 ? -1 : 1;
        int wsign = _UmLong_Sign(w);
        if (vsign != wsign) {
            i = (double)vsign;
            j = (double)wsign;
            goto compare;
        }
        size_t nbits = _UmLong_NumBits(w);
        if (nbits == (size_t)-1 && UmErr_Occurred()) {
            // Too many bits to count: the long is larger in magnitude.
            UmErr_Clear();
            i = (double)vsign;
            j = wsign * 2.0;
            goto compare;
        }
        if (nbits <= 48) {
            // Exact as a double.
            j = UmLong_AsDouble(w);
            goto compare;
        }
        if (vsign < 0) {
            i = -i;
            op = _Um_SwappedOp[op];
        }
        int exponent;
        (void)frexp(i, &exponent);
        if (exponent < 0 || (size_t)exponent < nbits) {
            i = 1.0;
            j = 2.0;
            goto compare;
        }
        if ((size_t)exponent > nbits) {
            i = 2.0;
            j = 1.0;
            goto compare;
        }
        // Same bit length: compare exactly as longs. A non-zero fraction
        // becomes a low 1 bit after both sides are doubled, which keeps
        // every ordering and no equality.
        {
            UmRef ww;
            if (wsign < 0)
                ww.reset(UmNumber_Negative(w));
            else
                ww = UmRef::borrow(w);
            if (!ww)
                return nullptr;
            double intpart;
            double fracpart = modf(i, &intpart);
            UmRef vv(UmLong_FromDouble(intpart));
            if (!vv)
                return nullptr;
            if (fracpart != 0.0) {
                UmRef one(UmInt_FromLong(1));
                if (!one)
                    return nullptr;
                ww.reset(UmNumber_Lshift(ww.get(), one.get()));
                if (!ww)
                    return nullptr;
                vv.reset(UmNumber_Lshift(vv.get(), one.get()));
                if (!vv)
                    return nullptr;
                vv.reset(UmNumber_Or(vv.get(), one.get()));
                if (!vv)
                    return nullptr;
            }
            int r = UmObject_RichCompareBool(vv.get(), ww.get(), op);
            if (r < 0)
                return nullptr;
            return UmBool_FromLong(r);
        }
    } else {
        Um_RETURN_NOTIMPLEMENTED;
    }

compare:
    return UmBool_FromLong(_UmCompare_Ordered(op, i, j));
}

static long float_hash(UmObject *v) { return _Um_HashDouble(UmFloat_AS_DOUBLE(v)); }

static UmObject *float_add(UmObject *v, UmObject *w) {
    double a, b;
    CONVERT_TO_DOUBLE(v, a);
    CONVERT_TO_DOUBLE(w, b);
    return UmFloat_FromDouble(a + b);
}

static UmObject *float_sub(UmObject *v, UmObject *w) {
    double a, b;
    CONVERT_TO_DOUBLE(v, a);
    CONVERT_TO_DOUBLE(w, b);
    return UmFloat_FromDouble(a - b);
}

static UmObject *float_mul(UmObject *v, UmObject *w) {
    double a, b;
    CONVERT_TO_DOUBLE(v, a);
    CONVERT_TO_DOUBLE(w, b);
    return UmFloat_FromDouble(a * b);
}

static UmObject *float_div(UmObject *v, UmObject *w) {
    double a, b;
    CONVERT_TO_DOUBLE(v, a);
    CONVERT_TO_DOUBLE(w, b);
    if (b == 0.0) {
        UmErr_SetString(UmExc_ZeroDivisionError, "float division");
        return nullptr;
    }
    return UmFloat_FromDouble(a / b);
}

static UmObject *float_classic_div(UmObject *v, UmObject *w) {
    double a, b;
    CONVERT_TO_DOUBLE(v, a);
    CONVERT_TO_DOUBLE(w, b);
    if (Um_DivisionWarningFlag >= 2 &&
        UmErr_Warn(UmExc_DeprecationWarning, "classic float division") < 0)
        return nullptr;
    if (b == 0.0) {
        UmErr_SetString(UmExc_ZeroDivisionError, "float division");
        return nullptr;
    }
    return UmFloat_FromDouble(a / b);
}

static UmObject *float_rem(UmObject *v, UmObject *w) {
    double vx, wx;
    CONVERT_TO_DOUBLE(v, vx);
    CONVERT_TO_DOUBLE(w, wx);
    if (wx == 0.0) {
        UmErr_SetString(UmExc_ZeroDivisionError, "float modulo");
        return nullptr;
    }
    double mod = fmod(vx, wx);
    // The remainder takes the sign of the divisor.
    if (mod && ((wx < 0) != (mod < 0)))
        mod += wx;
    return UmFloat_FromDouble(mod);
}

static UmObject *float_divmod(UmObject *v, UmObject *w) {
    double vx, wx;
    CONVERT_TO_DOUBLE(v, vx);
    CONVERT_TO_DOUBLE(w, wx);
    if (wx == 0.0) {
        UmErr_SetString(UmExc_ZeroDivisionError, "float divmod()");
        return nullptr;
    }
    double mod = fmod(vx, wx);
    // fmod is exact, so vx - mod is an exact multiple of wx and the
    // division below is exact (or nearly so).
    double div = (vx - mod) / wx;
    if (mod) {
        if ((wx < 0) != (mod < 0)) {
            mod += wx;
            div -= 1.0;
        }
    } else {
        mod = wx < 0.0 ? -0.0 : 0.0;
    }
    double floordiv;
    if (div) {
        floordiv = floor(div);
        if (div - floordiv > 0.5)
            floordiv += 1.0;
    } else {
        // A zero with the sign of vx / wx.
        div *= div;
        floordiv = div * vx / wx;
    }
    return Um_BuildValue("(dd)", floordiv, mod);
}

static UmObject *float_floor_div(UmObject *v, UmObject *w) {
    UmRef t(float_divmod(v, w));
    if (!t || t.get() == Um_NotImplemented)
        return t.release();
    UmObject *r = UmTuple_GET_ITEM(t.get(), 0);
    Um_INCREF(r);
    return r;
}

static UmObject *float_pow(UmObject *v, UmObject *w, UmObject *z) {
    if (z != Um_None) {
        UmErr_SetString(UmExc_TypeError,
                        "pow() 3rd argument not allowed unless all arguments are integers");
        return nullptr;
    }
    double iv, iw;
    CONVERT_TO_DOUBLE(v, iv);
    CONVERT_TO_DOUBLE(w, iw);

    if (iw == 0)
        return UmFloat_FromDouble(1.0);
    if (iv == 0.0) {
        if (iw < 0.0) {
            UmErr_SetString(UmExc_ZeroDivisionError, "0.0 cannot be raised to a negative power");
            return nullptr;
        }
        return UmFloat_FromDouble(0.0);
    }
    if (iv < 0.0) {
        if (iw != floor(iw)) {
            UmErr_SetString(UmExc_ValueError,
                            "negative number cannot be raised to a fractional power");
            return nullptr;
        }
        // -1 to an integral power is never exceptional, however large the
        // exponent; some libraries get it wrong, so it is decided here.
        if (iv == -1.0 && isfinite(iw)) {
            double ix = floor(iw * 0.5) * 2.0;
            return UmFloat_FromDouble(ix == iw ? 1.0 : -1.0);
        }
    }
    errno = 0;
    double ix = pow(iv, iw);
    if (errno == 0) {
        if (ix == HUGE_VAL || ix == -HUGE_VAL)
            errno = ERANGE;
    } else if (errno == ERANGE && ix == 0.0) {
        errno = 0;  // underflow is not an error
    }
    if (errno != 0) {
        UmErr_SetFromErrno(errno == ERANGE ? UmExc_OverflowError : UmExc_ValueError);
        return nullptr;
    }
    return UmFloat_FromDouble(ix);
}

static UmObject *float_neg(UmObject *v) { return UmFloat_FromDouble(-UmFloat_AS_DOUBLE(v)); }

static UmObject *float_pos(UmObject *v) {
    if (UmFloat_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    return UmFloat_FromDouble(UmFloat_AS_DOUBLE(v));
}

static UmObject *float_abs(UmObject *v) { return UmFloat_FromDouble(fabs(UmFloat_AS_DOUBLE(v))); }

static int float_nonzero(UmObject *v) { return UmFloat_AS_DOUBLE(v) != 0.0; }

static int float_coerce(UmObject **pv, UmObject **pw) {
    if (UmInt_Check(*pw)) {
        UmObject *nw = UmFloat_FromDouble((double)UmInt_AS_LONG(*pw));
        if (nw == nullptr)
            return -1;
        *pw = nw;
        Um_INCREF(*pv);
        return 0;
    }
    if (UmLong_Check(*pw)) {
        double x = UmLong_AsDouble(*pw);
        if (x == -1.0 && UmErr_Occurred())
            return -1;
        UmObject *nw = UmFloat_FromDouble(x);
        if (nw == nullptr)
            return -1;
        *pw = nw;
        Um_INCREF(*pv);
        return 0;
    }
    if (UmFloat_Check(*pw)) {
        Um_INCREF(*pv);
        Um_INCREF(*pw);
        return 0;
    }
    return 1;
}

// The integral part (toward zero) as an int when it lies strictly inside
// the int range, else as a long.
static UmObject *float_int(UmObject *v) {
    double x = UmFloat_AS_DOUBLE(v);
    double wholepart;
    (void)modf(x, &wholepart);
    if (-2147483648.0 < wholepart && wholepart < 2147483647.0)
        return UmInt_FromLong((long)wholepart);
    return UmLong_FromDouble(wholepart);
}

static UmObject *float_long(UmObject *v) { return UmLong_FromDouble(UmFloat_AS_DOUBLE(v)); }

static UmObject *float_float(UmObject *v) {
    Um_INCREF(v);
    return v;
}

static UmObject *float_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds);

static UmObject *float_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"x", nullptr};
    UmObject *x = Um_False;
    if (type != &UmFloat_Type)
        return float_subtype_new(type, args, kwds);
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|O:float", kwlist, &x))
        return nullptr;
    if (UmString_Check(x))
        return UmFloat_FromString(x, nullptr);
    return UmNumber_Float(x);
}

// The plain float is computed first and its value copied into an
// instance of the subtype.
static UmObject *float_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    UmRef tmp(float_new(&UmFloat_Type, args, kwds));
    if (!tmp)
        return nullptr;
    if (!UmFloat_Check(tmp.get())) {
        UmErr_SetString(UmExc_TypeError, "nb_float should return float object");
        return nullptr;
    }
    UmObject *newobj = type->tp_alloc(type, 0);
    if (newobj == nullptr)
        return nullptr;
    ((UmFloatObject *)newobj)->fl_value = UmFloat_AS_DOUBLE(tmp.get());
    return newobj;
}

static UmObject *float_getnewargs(UmObject *v, UmObject *) {
    return Um_BuildValue("(d)", UmFloat_AS_DOUBLE(v));
}

static UmMethodDef float_methods[] = {
    {"__getnewargs__", UmCFunction_CAST(float_getnewargs), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static const char float_doc[] =
    "float(x) -> floating point number\n\nConvert a string or number to a floating point "
    "number, if possible.";

static UmNumberMethods float_as_number = {
    .nb_add = float_add,
    .nb_subtract = float_sub,
    .nb_multiply = float_mul,
    .nb_divide = float_classic_div,
    .nb_remainder = float_rem,
    .nb_divmod = float_divmod,
    .nb_power = float_pow,
    .nb_negative = float_neg,
    .nb_positive = float_pos,
    .nb_absolute = float_abs,
    .nb_nonzero = float_nonzero,
    .nb_coerce = float_coerce,
    .nb_int = float_int,
    .nb_long = float_long,
    .nb_float = float_float,
    .nb_floor_divide = float_floor_div,
    .nb_true_divide = float_div,
};

UmTypeObject UmFloat_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "float",
    .tp_basicsize = sizeof(UmFloatObject),
    .tp_itemsize = 0,
    .tp_dealloc = float_dealloc,
    .tp_print = float_print,
    .tp_repr = float_repr,
    .tp_as_number = &float_as_number,
    .tp_hash = float_hash,
    .tp_str = float_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = float_doc,
    .tp_richcompare = float_richcompare,
    .tp_methods = float_methods,
    .tp_new = float_new,
};

// --- IEEE packing ----------------------------------------------------------

namespace {

// Splits x, not negative, into a fraction f in [1, 2) (or 0, with e 0) and
// an exponent e with x == f * 2**e. -1 with SystemError when frexp gives a
// fraction outside its range (an infinity or a NaN).
int split_float(double x, double *f, int *e) {
    *f = frexp(x, e);
    if (0.5 <= *f && *f < 1.0) {
        *f *= 2.0;
        (*e)--;
    } else if (*f == 0.0) {
        *e = 0;
    } else {
        UmErr_SetString(UmExc_SystemError, "frexp() result out of range");
        return -1;
    }
    return 0;
}

// The n bytes of a packed value are kept most significant first; with le
// they are stored from the last position down.
void store_bytes(uint64_t bits, int n, unsigned char *p, int le) {
    for (int i = 0; i < n; i++)
        p[le ? n - 1 - i : i] = (unsigned char)(bits >> (8 * (n - 1 - i)));
}

uint64_t load_bytes(const unsigned char *p, int n, int le) {
    uint64_t bits = 0;
    for (int i = 0; i < n; i++)
        bits = (bits << 8) | p[le ? n - 1 - i : i];
    return bits;
}

}  // namespace

extern "C" {

int _UmFloat_Pack4(double x, unsigned char *p, int le) {
    // signbit keeps the sign of a negative zero.
    unsigned int sign = signbit(x) ? 1 : 0;
    if (sign)
        x = -x;

    int e;
    double f;
    if (split_float(x, &f, &e) < 0)
        return -1;

    if (e >= 128)
        goto overflow;
    else if (e < -126) {
        // Gradual underflow.
        f = ldexp(f, 126 + e);
        e = 0;
    } else if (!(e == 0 && f == 0.0)) {
        e += 127;
        f -= 1.0;  // the leading 1 is implied
    }
    {
        f *= 8388608.0;  // 2**23
        unsigned int fbits = (unsigned int)floor(f + 0.5);
        if (fbits >> 23) {
            // The rounding carried out of 23 one bits.
            fbits = 0;
            ++e;
            if (e >= 255)
                goto overflow;
        }
        store_bytes(((uint64_t)sign << 31) | ((uint64_t)e << 23) | fbits, 4, p, le);
    }
    return 0;

overflow:
    UmErr_SetString(UmExc_OverflowError, "float too large to pack with f format");
    return -1;
}

int _UmFloat_Pack8(double x, unsigned char *p, int le) {
    unsigned int sign = signbit(x) ? 1 : 0;
    if (sign)
        x = -x;

    int e;
    double f;
    if (split_float(x, &f, &e) < 0)
        return -1;

    if (e >= 1024)
        goto overflow;
    else if (e < -1022) {
        f = ldexp(f, 1022 + e);
        e = 0;
    } else if (!(e == 0 && f == 0.0)) {
        e += 1023;
        f -= 1.0;
    }
    {
        // fhi receives the high 28 bits, flo the low 24 (52 in all).
        f *= 268435456.0;  // 2**28
        unsigned int fhi = (unsigned int)f;
        f -= (double)fhi;
        f *= 16777216.0;  // 2**24
        unsigned int flo = (unsigned int)floor(f + 0.5);
        if (flo >> 24) {
            flo = 0;
            ++fhi;
            if (fhi >> 28) {
                fhi = 0;
                ++e;
                if (e >= 2047)
                    goto overflow;
            }
        }
        store_bytes(((uint64_t)sign << 63) | ((uint64_t)e << 52) | ((uint64_t)fhi << 24) | flo,
                    8, p, le);
    }
    return 0;

overflow:
    UmErr_SetString(UmExc_OverflowError, "float too large to pack with d format");
    return -1;
}

// The all-ones exponent reads as an infinity (zero fraction) or a NaN.
double _UmFloat_Unpack4(const unsigned char *p, int le) {
    uint64_t bits = load_bytes(p, 4, le);
    unsigned int sign = (unsigned int)(bits >> 31) & 1;
    int e = (int)(bits >> 23) & 0xFF;
    unsigned int f = (unsigned int)bits & 0x7FFFFF;

    double x;
    if (e == 255) {
        x = f == 0 ? HUGE_VAL : NAN;
    } else {
        x = (double)f / 8388608.0;
        if (e == 0) {
            e = -126;
        } else {
            x += 1.0;
            e -= 127;
        }
        x = ldexp(x, e);
    }
    return sign ? copysign(x, -1.0) : x;
}

double _UmFloat_Unpack8(const unsigned char *p, int le) {
    uint64_t bits = load_bytes(p, 8, le);
    unsigned int sign = (unsigned int)(bits >> 63) & 1;
    int e = (int)(bits >> 52) & 0x7FF;
    unsigned int fhi = (unsigned int)(bits >> 24) & 0xFFFFFFF;
    unsigned int flo = (unsigned int)bits & 0xFFFFFF;

    double x;
    if (e == 2047) {
        x = (fhi == 0 && flo == 0) ? HUGE_VAL : NAN;
    } else {
        x = (double)fhi + (double)flo / 16777216.0;  // 2**24
        x /= 268435456.0;                              // 2**28
        if (e == 0) {
            e = -1022;
        } else {
            x += 1.0;
            e -= 1023;
        }
        x = ldexp(x, e);
    }
    return sign ? copysign(x, -1.0) : x;
}

// --- Finalisation ---------------------------------------------------------

void UmFloat_Fini(void) {
    FloatBlock *list = float_block_list;
    float_block_list = nullptr;
    _UmFloat_FreeList = nullptr;
    int blocks = 0, kept_blocks = 0, live = 0;
    auto is_live = [](const UmFloatObject &p) {
        return p.ob_type == &UmFloat_Type && p.ob_refcnt != 0;
    };
    while (list != nullptr) {
        FloatBlock *next = list->next;
        int here = 0;
        for (UmFloatObject &p : list->objects)
            if (is_live(p))
                here++;
        blocks++;
        if (here == 0) {
            free(list);
        } else {
            kept_blocks++;
            live += here;
            list->next = float_block_list;
            float_block_list = list;
            for (UmFloatObject &p : list->objects)
                if (!is_live(p))
                    float_push_free((UmObject *)&p);
        }
        list = next;
    }
    if (!Um_VerboseFlag)
        return;
    fprintf(stderr, "# cleanup floats");
    if (live == 0)
        fprintf(stderr, "\n");
    else
        fprintf(stderr, ": %d unfreed float%s in %d out of %d block%s\n", live,
                live == 1 ? "" : "s", kept_blocks, blocks, blocks == 1 ? "" : "s");
    if (Um_VerboseFlag > 1) {
        for (FloatBlock *b = float_block_list; b != nullptr; b = b->next)
            for (UmFloatObject &p : b->objects)
                if (is_live(p)) {
                    char buf[100];
                    format_double(buf, sizeof(buf), p.fl_value, PREC_STR);
                    fprintf(stderr, "#   <float at %p, refcnt=%d, val=%s>\n", (void *)&p,
                            p.ob_refcnt, buf);
                }
    }
}

}  // extern "C"
