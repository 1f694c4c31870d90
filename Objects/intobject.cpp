// Plain integers: a signed 32-bit value in an immutable record. Records
// come from a cache of small values and from blocks with a free list;
// every operation that overflows 32 bits hands its operands to the same
// slot of the long type.
#define UM_SOURCE_FILE "Objects/intobject"
#include "Umbrix.h"

#include "numfree_impl.hpp"
#include "umref.hpp"

#include <errno.h>
#include <string.h>

namespace {

// Records are allocated a block at a time and are not given back singly: a block returns to the
// system only in UmInt_Fini, and only when none of its records is in use.
struct IntBlock {
    IntBlock *next;
    UmIntObject objects[INTS_PER_BLOCK];
};

// Chains the blocks, newest first, so that UmInt_Fini can find the records; ordinary allocation
// uses only the free list.
IntBlock *int_block_list = nullptr;

// With the range -5..99 this is 99 + 5 + 1 = 105 entries, and the value 7 sits at index 7 + 5 =
// 12.
constexpr int NSMALL = SMALL_INT_MAX - SMALL_INT_MIN + 1;

// Adds a new block's records to the free list, last record first.
// 0, or -1 with MemoryError.
int fill_free_list() {
    // Must be called only when the free list is empty: the list head is overwritten below, and
    // records still on it would be lost until finalisation.
    IntBlock *b = (IntBlock *)malloc(sizeof(IntBlock));
    if (b == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    b->next = int_block_list;
    int_block_list = b;
    // The list runs from the block's last record down to its first.
    UmIntObject *p = &b->objects[INTS_PER_BLOCK - 1];
    // A free record uses its type field as the link to the next free one. The field therefore does
    // not equal &UmInt_Type while a record is free, and UmInt_Fini tells free records from live
    // ones by that. The reference counts of a new block are not set yet.
    for (int i = INTS_PER_BLOCK - 1; i > 0; i--)
        b->objects[i].ob_type = (UmTypeObject *)(void *)&b->objects[i - 1];
    b->objects[0].ob_type = nullptr;
    _UmInt_FreeList = p;
    return 0;
}

// A record from the free list with the value set; null with MemoryError.
inline UmObject *int_alloc(long ival) {
    if (_UmInt_FreeList == nullptr && fill_free_list() < 0)
        return nullptr;
    UmIntObject *v = _UmInt_FreeList;
    // The link must be read before the type field gets its real value in the next statement.
    _UmInt_FreeList = (UmIntObject *)(void *)v->ob_type;
    v->ob_type = &UmInt_Type;
    v->ob_refcnt = 1;
    v->iv_value = ival;
    return (UmObject *)v;
}

// Puts a record at the head of the list, so the one released last is the first to be used again.
// The record must come from an IntBlock, since it will be handed out as a plain int.
inline void int_push_free(UmObject *v) {
    v->ob_type = (UmTypeObject *)(void *)_UmInt_FreeList;
    _UmInt_FreeList = (UmIntObject *)v;
}

}  // namespace

extern "C" {

// The allocator state that numfree_impl.hpp shares with the loop.
UmIntObject *_UmInt_FreeList = nullptr;
// Indexed by value minus SMALL_INT_MIN. An entry that is not null owns one reference, which keeps
// its int alive until UmInt_Fini drops it.
UmIntObject *_UmInt_SmallInts[NSMALL];

long UmInt_GetMax(void) { return LONG_MAX; }

// New reference to an int of the given value; the cached object for
// -5..99. Null with MemoryError when no block can be had.
UmObject *UmInt_FromLong(long ival) {
    if (_UmInt_IsSmall(ival)) {
        UmIntObject *&slot = _UmInt_SmallInts[ival - SMALL_INT_MIN];
        if (slot != nullptr) {
            Um_INCREF(slot);
            return (UmObject *)slot;
        }
        // Before start-up filled the cache: fill this entry now.
        UmObject *v = int_alloc(ival);
        if (v == nullptr)
            return nullptr;
        // Two references are needed, one for the cache entry and one for the caller; int_alloc
        // gave only the first.
        Um_INCREF(v);
        slot = (UmIntObject *)v;
        return v;
    }
    return int_alloc(ival);
}

// Only exact ints were taken from the blocks. An instance of a subtype came from its type's
// tp_alloc, so it must go back through that type's tp_free and must not enter the free list.
static void int_dealloc(UmObject *v) {
    if (UmInt_CheckExact(v))
        int_push_free(v);
    else
        v->ob_type->tp_free(v);
}

static void int_free(void *v) { int_push_free((UmObject *)v); }

// The value of an int or of a subtype's instance directly, else by way of the nb_int slot. An
// error gives -1, which is also a valid value, so the caller must check for an error when it sees
// -1.
long UmInt_AsLong(UmObject *op) {
    if (op != nullptr && UmInt_Check(op))
        return UmInt_AS_LONG(op);

    UmNumberMethods *nb;
    if (op == nullptr || (nb = op->ob_type->tp_as_number) == nullptr || nb->nb_int == nullptr) {
        UmErr_SetString(UmExc_TypeError, "an integer is required");
        return -1;
    }
    // The slot gives a new reference, which each path below must release. It may return a long;
    // one that does not fit makes UmLong_AsLong set the error, and its result is passed on as it
    // is.
    UmObject *io = nb->nb_int(op);
    if (io == nullptr)
        return -1;
    long val;
    if (UmInt_Check(io)) {
        val = UmInt_AS_LONG(io);
    } else if (UmLong_Check(io)) {
        val = UmLong_AsLong(io);
    } else {
        Um_DECREF(io);
        UmErr_SetString(UmExc_TypeError, "nb_int should return int object");
        return -1;
    }
    Um_DECREF(io);
    return val;
}

// Like UmInt_AsLong, but a value too large is cut to its low bits instead of being refused, and a
// negative one wraps: -1 gives the largest unsigned long. Longs are converted directly, without a
// call of nb_int.
unsigned long UmInt_AsUnsignedLongMask(UmObject *op) {
    if (op != nullptr && UmInt_Check(op))
        return (unsigned long)UmInt_AS_LONG(op);
    if (op != nullptr && UmLong_Check(op))
        return UmLong_AsUnsignedLongMask(op);

    UmNumberMethods *nb;
    if (op == nullptr || (nb = op->ob_type->tp_as_number) == nullptr || nb->nb_int == nullptr) {
        UmErr_SetString(UmExc_TypeError, "an integer is required");
        return (unsigned long)-1;
    }
    UmObject *io = nb->nb_int(op);
    if (io == nullptr)
        return (unsigned long)-1;
    unsigned long val;
    if (UmInt_Check(io)) {
        val = (unsigned long)UmInt_AS_LONG(io);
    } else if (UmLong_Check(io)) {
        val = UmLong_AsUnsignedLongMask(io);
        if (UmErr_Occurred()) {
            Um_DECREF(io);
            return (unsigned long)-1;
        }
    } else {
        Um_DECREF(io);
        UmErr_SetString(UmExc_TypeError, "nb_int should return int object");
        return (unsigned long)-1;
    }
    Um_DECREF(io);
    return val;
}

// The 64-bit form of the function above. An int is widened with its sign first, so -1 becomes a
// number with all 64 bits set.
unsigned long long UmInt_AsUnsignedLongLongMask(UmObject *op) {
    if (op != nullptr && UmInt_Check(op))
        return (unsigned long long)(long long)UmInt_AS_LONG(op);
    if (op != nullptr && UmLong_Check(op))
        return UmLong_AsUnsignedLongLongMask(op);

    UmNumberMethods *nb;
    if (op == nullptr || (nb = op->ob_type->tp_as_number) == nullptr || nb->nb_int == nullptr) {
        UmErr_SetString(UmExc_TypeError, "an integer is required");
        return (unsigned long long)-1;
    }
    UmObject *io = nb->nb_int(op);
    if (io == nullptr)
        return (unsigned long long)-1;
    unsigned long long val;
    if (UmInt_Check(io)) {
        val = (unsigned long long)(long long)UmInt_AS_LONG(io);
    } else if (UmLong_Check(io)) {
        val = UmLong_AsUnsignedLongLongMask(io);
        if (UmErr_Occurred()) {
            Um_DECREF(io);
            return (unsigned long long)-1;
        }
    } else {
        Um_DECREF(io);
        UmErr_SetString(UmExc_TypeError, "nb_int should return int object");
        return (unsigned long long)-1;
    }
    Um_DECREF(io);
    return val;
}

// New int (or long, when the value does not fit) from NUL-terminated text.
UmObject *UmInt_FromString(const char *str, char **pend, int base) {
    char *s = (char *)str;
    char *end;
    long x;

    // Base 0 lets the text's prefix choose the base. Base 1, negative bases and those above 36 are
    // refused before the text is looked at.
    if ((base != 0 && base < 2) || base > 36) {
        UmErr_SetString(UmExc_ValueError, "int() base must be >= 2 and <= 36");
        return nullptr;
    }
    while (*s && (*s == ' ' || (*s >= '\t' && *s <= '\r')))
        s++;
    // The conversion functions set errno on a range error but do not clear it on success, so an
    // old value would look like an overflow.
    errno = 0;
    // Text with a leading zero may be hexadecimal or octal and is read as unsigned. With a 32-bit
    // long, "0xffffffff" gives 4294967295, above LONG_MAX, so it becomes a long with that value
    // and does not wrap to -1. Text with a sign in front takes the other branch.
    if (base == 0 && s[0] == '0') {
        unsigned long u = UmOS_strtoul(s, &end, base);
        if (u > (unsigned long)LONG_MAX || errno != 0)
            return UmLong_FromString(s, pend, base);
        x = (long)u;
    } else {
        x = UmOS_strtol(s, &end, base);
    }
    // Nothing converted means no number. This test must come first, because end[-1] below would
    // otherwise read the character before the text.
    bool bad = end == s;
    if (!bad) {
        unsigned char last = Um_CHARMASK(end[-1]);
        bad = !((last >= '0' && last <= '9') || (last >= 'a' && last <= 'z') ||
                (last >= 'A' && last <= 'Z'));
    }
    if (!bad) {
        // Trailing white space is allowed, and then the text must end. For "12 " end moves on to
        // the terminator; "12 x" stops at x and is refused.
        while (*end && (*end == ' ' || (*end >= '\t' && *end <= '\r')))
            end++;
        bad = *end != '\0';
    }
    if (bad) {
        char buffer[256];
        // The precision keeps the message within the buffer: 27 characters of text and at most 200
        // of the literal.
        UmOS_snprintf(buffer, sizeof(buffer), "invalid literal for int(): %.200s", s);
        UmErr_SetString(UmExc_ValueError, buffer);
        return nullptr;
    }
    // The range error is looked at only once the text is known to be well formed, so malformed
    // text gets ValueError even when its digits overflow. The long type then parses the same text
    // again from its first character that is not white space.
    if (errno != 0)
        return UmLong_FromString(s, pend, base);
    if (pend)
        *pend = end;
    return UmInt_FromLong(x);
}

UmObject *UmInt_FromUnicode(const unsigned short *s, int length, int base) {
    return _UmNumber_FromDecimalUnicode(s, length, base, UmInt_FromString);
}

}  // extern "C"

// --- Slots -------------------------------------------------------------

#define CONVERT_TO_LONG(obj, lng)              \
    do {                                       \
        if (UmInt_Check(obj))                  \
            lng = UmInt_AS_LONG(obj);          \
        else                                   \
            Um_RETURN_NOTIMPLEMENTED;          \
    } while (0)

// The overflow paths below call these slots directly with the original int operands, not with the
// wrapped result, so the calculation is done afresh at full size.
static inline UmNumberMethods *long_slots() { return UmLong_Type.tp_as_number; }

static int int_print(UmObject *v, FILE *fp, int flags) {
    Um_UNUSED(flags);
    fprintf(fp, "%ld", UmInt_AS_LONG(v));
    return 0;
}

static UmObject *int_repr(UmObject *v) {
    char buf[64];
    UmOS_snprintf(buf, sizeof(buf), "%ld", UmInt_AS_LONG(v));
    return UmString_FromString(buf);
}

// Compares instead of subtracting, since the difference of two values far apart does not fit a
// long.
static int int_compare(UmObject *v, UmObject *w) {
    long i = UmInt_AS_LONG(v), j = UmInt_AS_LONG(w);
    return i < j ? -1 : i > j ? 1 : 0;
}

// An int hashes to its own value, but -1 is the slot's error return, so it becomes -2. The values
// -1 and -2 thus share a hash, which is harmless, as equal hashes do not make keys equal.
static long int_hash(UmObject *v) {
    long x = UmInt_AS_LONG(v);
    return x == -1 ? -2 : x;
}

static UmObject *int_add(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    // Added as unsigned numbers, where wrapping is defined. The sum has overflowed only if its
    // sign differs from that of both operands: 2147483647 + 1 wraps to -2147483648, both tests
    // fail, and the long type adds instead. Operands of unlike sign cannot overflow and pass one
    // of the tests.
    long x = (long)((unsigned long)a + (unsigned long)b);
    if ((x ^ a) >= 0 || (x ^ b) >= 0)
        return UmInt_FromLong(x);
    return long_slots()->nb_add(v, w);
}

static UmObject *int_sub(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    // A difference can overflow only when the signs of a and b differ, and then the result has
    // lost the sign of a. Using ~b flips the sign of b for the same test as in int_add:
    // -2147483648 - 1 wraps to 2147483647, whose sign differs from both a and ~b, so the long type
    // subtracts.
    long x = (long)((unsigned long)a - (unsigned long)b);
    if ((x ^ a) >= 0 || (x ^ ~b) >= 0)
        return UmInt_FromLong(x);
    return long_slots()->nb_subtract(v, w);
}

// The wrapped product is kept when it equals the double product, or lies
// within 1/32 of it (which only the double's rounding can explain).
static UmObject *int_mul(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    long longprod = (long)((unsigned long)a * (unsigned long)b);
    // For 65536 * 65536 the wrapped product is 0 and the double product 4294967296. They are not
    // equal, and 32 times the difference is far above the product, so the long type multiplies.
    double doubleprod = (double)a * (double)b;
    double doubled_longprod = (double)longprod;
    if (doubled_longprod == doubleprod)
        return UmInt_FromLong(longprod);
    double diff = doubled_longprod - doubleprod;
    double absdiff = diff >= 0.0 ? diff : -diff;
    double absprod = doubleprod >= 0.0 ? doubleprod : -doubleprod;
    if (32.0 * absdiff <= absprod)
        return UmInt_FromLong(longprod);
    return long_slots()->nb_multiply(v, w);
}

enum divmod_result { DIVMOD_OK, DIVMOD_OVERFLOW, DIVMOD_ERROR };

// Floor quotient and remainder (the remainder has the sign of y).
static divmod_result i_divmod(long x, long y, long *p_xdivy, long *p_xmody) {
    // The outputs are written only for DIVMOD_OK. DIVMOD_ERROR comes with the exception set, so
    // callers just return null; for DIVMOD_OVERFLOW they call the matching slot of the long type.
    if (y == 0) {
        UmErr_SetString(UmExc_ZeroDivisionError, "integer division or modulo by zero");
        return DIVMOD_ERROR;
    }
    // The one quotient that does not fit: -LONG_MIN is LONG_MAX + 1. It must be caught before the
    // division, which is undefined for these operands and can stop the process.
    if (y == -1 && x == LONG_MIN)
        return DIVMOD_OVERFLOW;
    long xdivy = x / y;
    long xmody = x - xdivy * y;
    // C division truncates towards zero, so a remainder whose sign differs from that of y is moved
    // by one step. -7 by 2 gives -3 and -1, corrected to -4 and 1; 7 by -2 gives -3 and 1,
    // corrected to -4 and -1. An exact division needs no correction.
    if (xmody && ((y ^ xmody) < 0)) {
        xmody += y;
        --xdivy;
    }
    *p_xdivy = xdivy;
    *p_xmody = xmody;
    return DIVMOD_OK;
}

static UmObject *int_div(UmObject *x, UmObject *y) {
    long xi, yi, d, m;
    CONVERT_TO_LONG(x, xi);
    CONVERT_TO_LONG(y, yi);
    switch (i_divmod(xi, yi, &d, &m)) {
    case DIVMOD_OK:
        return UmInt_FromLong(d);
    case DIVMOD_OVERFLOW:
        return long_slots()->nb_floor_divide(x, y);
    default:
        return nullptr;
    }
}

// The / operator, which rounds down like int_div. The warning is issued only when the flag asks
// for it, and it can be turned into an exception, in which case nothing is divided.
static UmObject *int_classic_div(UmObject *x, UmObject *y) {
    long xi, yi, d, m;
    CONVERT_TO_LONG(x, xi);
    CONVERT_TO_LONG(y, yi);
    if (Um_DivisionWarningFlag &&
        UmErr_Warn(UmExc_DeprecationWarning, "classic int division") < 0)
        return nullptr;
    switch (i_divmod(xi, yi, &d, &m)) {
    case DIVMOD_OK:
        return UmInt_FromLong(d);
    case DIVMOD_OVERFLOW:
        return long_slots()->nb_divide(x, y);
    default:
        return nullptr;
    }
}

static UmObject *int_true_divide(UmObject *v, UmObject *w) {
    // Both operands are converted to doubles exactly by the float slot.
    if (!UmInt_Check(v) || !UmInt_Check(w))
        Um_RETURN_NOTIMPLEMENTED;
    return UmFloat_Type.tp_as_number->nb_true_divide(v, w);
}

static UmObject *int_mod(UmObject *x, UmObject *y) {
    long xi, yi, d, m;
    CONVERT_TO_LONG(x, xi);
    CONVERT_TO_LONG(y, yi);
    switch (i_divmod(xi, yi, &d, &m)) {
    case DIVMOD_OK:
        return UmInt_FromLong(m);
    // LONG_MIN % -1 lands here although its remainder 0 would fit, because i_divmod reports the
    // overflow of the quotient.
    case DIVMOD_OVERFLOW:
        return long_slots()->nb_remainder(x, y);
    default:
        return nullptr;
    }
}

static UmObject *int_divmod(UmObject *x, UmObject *y) {
    long xi, yi, d, m;
    CONVERT_TO_LONG(x, xi);
    CONVERT_TO_LONG(y, yi);
    switch (i_divmod(xi, yi, &d, &m)) {
    case DIVMOD_OK:
        return Um_BuildValue("(ll)", d, m);
    case DIVMOD_OVERFLOW:
        return long_slots()->nb_divmod(x, y);
    default:
        return nullptr;
    }
}

// Truncating remainder that is safe for LONG_MIN % -1.
static inline long trunc_mod(long a, long m) { return m == -1 ? 0 : a % m; }

// The third argument is None when there is no modulus. A modulus of 0 is refused, so in the rest
// of the function iz == 0 means that none was given.
static UmObject *int_pow(UmObject *v, UmObject *w, UmObject *z) {
    long iv, iw, iz = 0;
    CONVERT_TO_LONG(v, iv);
    CONVERT_TO_LONG(w, iw);
    // A negative exponent gives a fraction, which is left to the float type; with a modulus it has
    // no meaning here and is refused.
    if (iw < 0) {
        if (z != Um_None) {
            UmErr_SetString(UmExc_TypeError,
                            "pow() 2nd argument cannot be negative when 3rd argument specified");
            return nullptr;
        }
        // The float slot converts the int operands to doubles itself.
        return UmFloat_Type.tp_as_number->nb_power(v, w, z);
    }
    if (z != Um_None) {
        CONVERT_TO_LONG(z, iz);
        if (iz == 0) {
            UmErr_SetString(UmExc_ValueError, "pow() 3rd argument cannot be 0");
            return nullptr;
        }
    }
    // Binary exponentiation from the low bit; a product that does not fit
    // 32 bits hands the whole power to the long type.
    long temp = iv;
    long ix = 1;
    // For 3 ** 5 the exponent is 101 in binary: the first bit makes ix 3, temp goes to 9 and then
    // 81, and the last bit makes ix 3 * 81 = 243. An exponent of 0 skips the loop and leaves 1.
    while (iw > 0) {
        if (iw & 1) {
            long prod;
            if (__builtin_mul_overflow(ix, temp, &prod))
                return long_slots()->nb_power(v, w, z);
            ix = prod;
            // Once the base is 0 the result is 0 as well, and no further step can change it.
            if (temp == 0)
                break;
        }
        iw >>= 1;
        // Stops before a square that nobody needs: 46341 ** 1 fits 32 bits, but 46341 squared is
        // 2147488281 and would send the power to the long type for nothing.
        if (iw == 0)
            break;
        long sq;
        if (__builtin_mul_overflow(temp, temp, &sq))
            return long_slots()->nb_power(v, w, z);
        temp = sq;
        // Reducing both factors in each round keeps the products small. The truncating remainder
        // may have the wrong sign for now, which the floor division after the loop corrects.
        if (iz) {
            ix = trunc_mod(ix, iz);
            temp = trunc_mod(temp, iz);
        }
    }
    // Also covers results that the loop did not reduce. For pow(2, 3, -5) the loop ends with 8,
    // and the floor remainder is -2, with the sign of the modulus.
    if (iz) {
        long d, m;
        switch (i_divmod(ix, iz, &d, &m)) {
        case DIVMOD_OK:
            ix = m;
            break;
        case DIVMOD_OVERFLOW:
            return long_slots()->nb_power(v, w, z);
        default:
            return nullptr;
        }
    }
    return UmInt_FromLong(ix);
}

static UmObject *int_neg(UmObject *v) {
    long a = UmInt_AS_LONG(v);
    // LONG_MIN has no positive counterpart in a long, so it is negated as a long object and the
    // result is a long.
    if (a == LONG_MIN) {
        UmObject *o = UmLong_FromLong(a);
        if (o == nullptr)
            return nullptr;
        UmObject *n = UmNumber_Negative(o);
        Um_DECREF(o);
        return n;
    }
    return UmInt_FromLong(-a);
}

// An exact int is immutable and can be returned itself. An instance of a subtype gives a plain int
// of the same value.
static UmObject *int_pos(UmObject *v) {
    if (UmInt_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    return UmInt_FromLong(UmInt_AS_LONG(v));
}

static UmObject *int_abs(UmObject *v) {
    return UmInt_AS_LONG(v) >= 0 ? int_pos(v) : int_neg(v);
}

static int int_nonzero(UmObject *v) { return UmInt_AS_LONG(v) != 0; }

// Cannot overflow: ~a is -a - 1, which stays in range even for LONG_MIN.
static UmObject *int_invert(UmObject *v) { return UmInt_FromLong(~UmInt_AS_LONG(v)); }

static UmObject *int_lshift(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    if (b < 0) {
        UmErr_SetString(UmExc_ValueError, "negative shift count");
        return nullptr;
    }
    // Zero stays zero for any count, however large, so this test spares 0 << 1000000 the way
    // through the long type.
    if (a == 0 || b == 0)
        return int_pos(v);
    if (b <= 31) {
        // The result is kept only if shifting back restores the operand. 1 << 31 wraps to
        // -2147483648, which shifts back to -1 and not 1, so the longs take over; -1 << 31 gives
        // the same bits, shifts back to -1 and is kept. Counts above 31 are undefined for a 32-bit
        // long and skip this.
        long c = (long)((unsigned long)a << b);
        if ((c >> b) == a)
            return UmInt_FromLong(c);
    }
    // Bits would be lost: shift as longs.
    UmObject *vv = UmLong_FromLong(a);
    if (vv == nullptr)
        return nullptr;
    UmObject *ww = UmLong_FromLong(b);
    if (ww == nullptr) {
        Um_DECREF(vv);
        return nullptr;
    }
    UmObject *result = UmNumber_Lshift(vv, ww);
    Um_DECREF(vv);
    Um_DECREF(ww);
    return result;
}

static UmObject *int_rshift(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    if (b < 0) {
        UmErr_SetString(UmExc_ValueError, "negative shift count");
        return nullptr;
    }
    if (a == 0 || b == 0)
        return int_pos(v);
    // With all value bits shifted out only the sign is left: -8 >> 40 is -1 and 8 >> 40 is 0. The
    // case is separate because C does not define such a shift.
    if (b >= 32)
        return UmInt_FromLong(a < 0 ? -1L : 0L);
    return UmInt_FromLong(a >> b);
}

static UmObject *int_and(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    return UmInt_FromLong(a & b);
}

static UmObject *int_xor(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    return UmInt_FromLong(a ^ b);
}

static UmObject *int_or(UmObject *v, UmObject *w) {
    long a, b;
    CONVERT_TO_LONG(v, a);
    CONVERT_TO_LONG(w, b);
    return UmInt_FromLong(a | b);
}

// Returns 0 with a new reference to both operands when the other one is an int too, or 1, with
// nothing changed, when this type cannot convert it.
static int int_coerce(UmObject **pv, UmObject **pw) {
    if (UmInt_Check(*pw)) {
        Um_INCREF(*pv);
        Um_INCREF(*pw);
        return 0;
    }
    return 1;
}

// Returns the object itself even for an instance of a subtype, unlike int_pos.
static UmObject *int_int(UmObject *v) {
    Um_INCREF(v);
    return v;
}

static UmObject *int_long(UmObject *v) { return UmLong_FromLong(UmInt_AS_LONG(v)); }

static UmObject *int_float(UmObject *v) { return UmFloat_FromDouble((double)UmInt_AS_LONG(v)); }

static UmObject *int_oct(UmObject *v) {
    char buf[100];
    long x = UmInt_AS_LONG(v);
    // The sign is written by hand and the magnitude computed as unsigned, which works for LONG_MIN
    // too. Zero has its own case, as the prefix would turn it into "00".
    if (x < 0)
        UmOS_snprintf(buf, sizeof(buf), "-0%lo", 0UL - (unsigned long)x);
    else if (x == 0)
        strcpy(buf, "0");
    else
        UmOS_snprintf(buf, sizeof(buf), "0%lo", (unsigned long)x);
    return UmString_FromString(buf);
}

static UmObject *int_hex(UmObject *v) {
    char buf[100];
    long x = UmInt_AS_LONG(v);
    if (x < 0)
        UmOS_snprintf(buf, sizeof(buf), "-0x%lx", 0UL - (unsigned long)x);
    else
        UmOS_snprintf(buf, sizeof(buf), "0x%lx", (unsigned long)x);
    return UmString_FromString(buf);
}

// A str argument with an explicit base must not hide text behind a NUL.
static UmObject *int_from_str_object(UmObject *x, int base) {
    const char *s = UmString_AS_STRING(x);
    // UmInt_FromString stops at the first NUL, so without this test "12\0x" would be read as 12.
    if ((int)strlen(s) != UmString_GET_SIZE(x)) {
        UmErr_SetString(UmExc_ValueError, "null byte in argument for int()");
        return nullptr;
    }
    return UmInt_FromString(s, nullptr, base);
}

static UmObject *int_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds);

static UmObject *int_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"x", "base", nullptr};
    UmObject *x = nullptr;
    // The default marks a call without a base, which is tested below. Such a call converts any
    // number or text through UmNumber_Int, while an explicit base accepts only text.
    int base = -909;

    if (type != &UmInt_Type)
        return int_subtype_new(type, args, kwds);
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|Oi:int", kwlist, &x, &base))
        return nullptr;
    // No value gives 0, even when a base was passed.
    if (x == nullptr)
        return UmInt_FromLong(0L);
    if (base == -909)
        return UmNumber_Int(x);
    if (UmString_Check(x))
        return int_from_str_object(x, base);
    if (UmUnicode_Check(x))
        return UmInt_FromUnicode(UmUnicode_AS_UNICODE(x), UmUnicode_GET_SIZE(x), base);
    UmErr_SetString(UmExc_TypeError, "int() can't convert non-string with explicit base");
    return nullptr;
}

// The value is computed as for int itself, then stored in an instance of
// the subtype; a value beyond 32 bits is an OverflowError here.
static UmObject *int_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    // Passing UmInt_Type keeps int_new from coming straight back here. The reference is held by
    // tmp, which releases it on every return below.
    UmRef tmp(int_new(&UmInt_Type, args, kwds));
    if (!tmp)
        return nullptr;
    long ival;
    if (UmInt_Check(tmp.get())) {
        ival = UmInt_AS_LONG(tmp.get());
    } else {
        ival = UmLong_AsLong(tmp.get());
        // -1 alone may be the real value; only together with a pending error does it mean that the
        // long did not fit.
        if (ival == -1 && UmErr_Occurred())
            return nullptr;
    }
    // The subtype's own allocator makes the instance, so it is not a record from the blocks and
    // not from the small-value cache: even small values give a new object here.
    UmObject *newobj = type->tp_alloc(type, 0);
    if (newobj == nullptr)
        return nullptr;
    ((UmIntObject *)newobj)->iv_value = ival;
    return newobj;
}

// Gives the arguments from which the constructor can make an equal value again, as copying and
// pickling need. The item is a plain int even when v belongs to a subtype.
static UmObject *int_getnewargs(UmObject *v, UmObject *) {
    return Um_BuildValue("(l)", UmInt_AS_LONG(v));
}

static UmMethodDef int_methods[] = {
    {"__getnewargs__", UmCFunction_CAST(int_getnewargs), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static const char int_doc[] =
    "int(x[, base]) -> integer\n\nConvert a string or number to an integer, if possible.  A "
    "floating point\nargument will be truncated towards zero (this does not include a "
    "string\nrepresentation of a floating point number!)  When converting a string, use\nthe "
    "optional base.  It is an error to supply a base when converting a\nnon-string. If the "
    "argument is outside the integer range a long object\nwill be returned instead.";

static UmNumberMethods int_as_number = {
    .nb_add = int_add,
    .nb_subtract = int_sub,
    .nb_multiply = int_mul,
    .nb_divide = int_classic_div,
    .nb_remainder = int_mod,
    .nb_divmod = int_divmod,
    .nb_power = int_pow,
    .nb_negative = int_neg,
    .nb_positive = int_pos,
    .nb_absolute = int_abs,
    .nb_nonzero = int_nonzero,
    .nb_invert = int_invert,
    .nb_lshift = int_lshift,
    .nb_rshift = int_rshift,
    .nb_and = int_and,
    .nb_xor = int_xor,
    .nb_or = int_or,
    .nb_coerce = int_coerce,
    .nb_int = int_int,
    .nb_long = int_long,
    .nb_float = int_float,
    .nb_oct = int_oct,
    .nb_hex = int_hex,
    .nb_floor_divide = int_div,
    .nb_true_divide = int_true_divide,
};

// The type allows subclasses, so code here that depends on the record's origin must use
// UmInt_CheckExact. The binary slots can meet an operand that is not an int and answer
// NotImplemented, so that the other operand's type gets its turn.
UmTypeObject UmInt_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "int",
    .tp_basicsize = sizeof(UmIntObject),
    .tp_itemsize = 0,
    .tp_dealloc = int_dealloc,
    .tp_print = int_print,
    .tp_compare = int_compare,
    .tp_repr = int_repr,
    .tp_as_number = &int_as_number,
    .tp_hash = int_hash,
    .tp_str = int_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = int_doc,
    .tp_methods = int_methods,
    .tp_new = int_new,
    .tp_free = int_free,
};

// --- Start-up and finalisation ------------------------------------------

extern "C" {

// Fills the cache at start-up. Returns 1, or 0 with MemoryError; entries made before a failure
// stay valid, and a later call continues from them.
int _UmInt_Init(void) {
    for (long ival = SMALL_INT_MIN; ival <= SMALL_INT_MAX; ival++) {
        UmIntObject *&slot = _UmInt_SmallInts[ival - SMALL_INT_MIN];
        // An entry can be there already, made by UmInt_FromLong or kept by UmInt_Fini. Replacing
        // it would lose its reference and leave two objects for one value.
        if (slot != nullptr)
            continue;
        UmObject *v = int_alloc(ival);
        if (v == nullptr)
            return 0;
        slot = (UmIntObject *)v;
    }
    return 1;
}

void UmInt_Fini(void) {
    // The cache gives up its references first, so that small ints held by nobody else count as
    // dead below. Each entry is cleared before its int is released.
    for (UmIntObject *&slot : _UmInt_SmallInts) {
        UmIntObject *v = slot;
        slot = nullptr;
        if (v != nullptr)
            Um_DECREF(v);
    }

    // Both lists are detached and rebuilt from the blocks that stay. The old free list has links
    // into blocks about to be freed, so it cannot be kept.
    IntBlock *list = int_block_list;
    int_block_list = nullptr;
    _UmInt_FreeList = nullptr;
    int blocks = 0, kept_blocks = 0, live = 0;
    while (list != nullptr) {
        IntBlock *next = list->next;
        int here = 0;
        // The type must be compared first: in a free record that field is a link, and its
        // reference count may not have been set at all.
        for (UmIntObject &p : list->objects)
            if (p.ob_type == &UmInt_Type && p.ob_refcnt != 0)
                here++;
        blocks++;
        if (here == 0) {
            free(list);
        } else {
            // Something still holds an int in this block, so the block must stay. Its free records
            // go back on the new free list, and a live small int gets its cache entry back with a
            // new reference, so that later requests for the value find the same object.
            kept_blocks++;
            live += here;
            list->next = int_block_list;
            int_block_list = list;
            for (UmIntObject &p : list->objects) {
                if (!(p.ob_type == &UmInt_Type && p.ob_refcnt != 0)) {
                    int_push_free((UmObject *)&p);
                } else if (_UmInt_IsSmall(p.iv_value) &&
                           _UmInt_SmallInts[p.iv_value - SMALL_INT_MIN] == nullptr) {
                    Um_INCREF(&p);
                    _UmInt_SmallInts[p.iv_value - SMALL_INT_MIN] = &p;
                }
            }
        }
        list = next;
    }
    // The rest only reports. The list of single ints needs a verbosity above 1 and walks the
    // blocks just kept, where the cache entries restored above have raised the reference counts by
    // one.
    if (!Um_VerboseFlag)
        return;
    fprintf(stderr, "# cleanup ints");
    if (live == 0)
        fprintf(stderr, "\n");
    else
        fprintf(stderr, ": %d unfreed int%s in %d out of %d block%s\n", live,
                live == 1 ? "" : "s", kept_blocks, blocks, blocks == 1 ? "" : "s");
    if (Um_VerboseFlag > 1) {
        for (IntBlock *b = int_block_list; b != nullptr; b = b->next)
            for (UmIntObject &p : b->objects)
                if (p.ob_type == &UmInt_Type && p.ob_refcnt != 0)
                    fprintf(stderr, "#   <int at %p, refcnt=%d, val=%ld>\n", (void *)&p,
                            p.ob_refcnt, p.iv_value);
    }
}

}  // extern "C"
