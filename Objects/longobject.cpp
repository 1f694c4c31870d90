// Long integers: arbitrary precision in 15-bit digits, least significant
// first, with the sign in ob_size. Conversions to and from native values
// and text, and the arithmetic slots (schoolbook and Karatsuba
// multiplication, Knuth division, windowed powers, two's-complement
// bitwise operations).
#define UM_SOURCE_FILE "Objects/longobject"
#include "Umbrix.h"
#include "umref.hpp"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <string.h>

#include <utility>

namespace {

// A value is the sum of lg_digit[i] * 2**(15*i). For example 100000 is held as the digits {1696,
// 3}, since 3 * 32768 + 1696 = 100000. A digit leaves one bit of its 16 unused, and the add and
// subtract loops below use that spare bit for the carry.
constexpr int SHIFT = LONG_DIGIT_BITS;
constexpr twodigits BASE = (twodigits)1 << SHIFT;
constexpr digit MASK = (digit)(BASE - 1);

// Multiplication switches to the Karatsuba split above this many digits
// of the smaller operand (twice as many when squaring).
constexpr int KARATSUBA_CUTOFF = 70;
// The squaring branch of x_mul forms about half as many digit products as the general one, so the
// schoolbook method stays worthwhile up to a larger size. k_mul picks this limit when both
// arguments are the same object, not merely equal in value.
constexpr int KARATSUBA_SQUARE_CUTOFF = 2 * KARATSUBA_CUTOFF;
// Exponents with more digits than this use the 5-bit window.
constexpr int FIVEARY_CUTOFF = 8;

// The largest digit count whose record size still fits an int.
constexpr int MAX_LONG_DIGITS =
    (int)((INT_MAX - offsetof(UmLongObject, lg_digit) - 8) / sizeof(digit));

// Digit counts are bounded by MAX_LONG_DIGITS through _UmLong_New, so a size is never INT_MIN and
// the negation cannot overflow.
inline int ABS(int x) { return x < 0 ? -x : x; }

// The lines of the bad-internal-call reports of the conversions, fixed by
// their interface so that the messages stay the same as this file changes.
enum FixedLine {
    kAsLongLine = 205,
    kAsUnsignedLongLine = 257,
    kAsUnsignedLongMaskLine = 293,
    kAsScaledDoubleLine = 618,
    kAsDoubleLine = 658,
    kAsLongLongLine = 782,
    kAsUnsignedLongLongLine = 835,
    kAsUnsignedLongLongMaskLine = 861,
    kFormatLine = 1052,
};

// The periodic check of the evaluation loop, run once per outer step of
// long multiplication, division and decimal formatting. true when a
// signal handler raised (its error is pending).
inline bool sigcheck_failed() { return _UmEval_CountTick() && UmErr_CheckSignals() != 0; }

inline UmLongObject *as_long(UmObject *o) { return (UmLongObject *)o; }

// Drops leading zero digits, keeping the sign.
UmLongObject *long_normalize(UmLongObject *v) {
    // Changes ob_size in place and returns the same object, so callers can end with it; the memory
    // block keeps its size. Digits {5, 0, 0} with ob_size -3 become ob_size -1, and a zero value
    // ends with ob_size 0. long_compare, long_bits and the division code rely on this form: they
    // take the top digit as nonzero and a larger count as a larger magnitude.
    int j = ABS(v->ob_size);
    int i = j;
    while (i > 0 && v->lg_digit[i - 1] == 0)
        --i;
    if (i != j)
        v->ob_size = v->ob_size < 0 ? -i : i;
    return v;
}

// Number of bits of the magnitude, in 64 bits so that it cannot overflow.
long long long_bits(const UmLongObject *v) {
    int n = ABS(v->ob_size);
    if (n == 0)
        return 0;
    // Digits below the top one count in full and the loop adds the used bits of the top one. 40000
    // is {7232, 1}, so the result is 15 + 1 = 16 bits.
    long long bits = (long long)(n - 1) * SHIFT;
    for (digit msd = v->lg_digit[n - 1]; msd; msd >>= 1)
        bits++;
    return bits;
}

}  // namespace

// --- Construction --------------------------------------------------------

extern "C" {

// New long with room for size digits and ob_size set to size; the digits
// are left for the caller to fill.
UmLongObject *_UmLong_New(int size) {
    // The size is a plain count here. Callers that want a negative value pass the positive count
    // and flip ob_size afterwards.
    if (size < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Beyond this count the byte size of the object would no longer fit an int, so the request is
    // reported as out of memory before the allocator sees it.
    if (size > MAX_LONG_DIGITS) {
        UmErr_NoMemory();
        return nullptr;
    }
    return (UmLongObject *)_UmObject_NewVar(&UmLong_Type, size);
}

// The copy is an exact long even when src is an instance of a subtype. The negation, absolute
// value and unary plus slots use that to return plain longs, and long_pow uses it to get a modulus
// whose sign it may change.
UmObject *_UmLong_Copy(UmLongObject *src) {
    int n = ABS(src->ob_size);
    UmLongObject *r = _UmLong_New(n);
    if (r == nullptr)
        return nullptr;
    r->ob_size = src->ob_size;
    memcpy(r->lg_digit, src->lg_digit, (size_t)n * sizeof(digit));
    return (UmObject *)r;
}

}  // extern "C"

namespace {

// One pass counts the digits, a second fills them from the low end. 100000 takes two rounds
// (100000, then 3) and gives {1696, 3}. Zero takes none, so it becomes an object with ob_size 0
// and no digits, the normal form of zero.
UmObject *long_from_magnitude(unsigned long t, bool negative) {
    int ndigits = 0;
    for (unsigned long u = t; u; u >>= SHIFT)
        ++ndigits;
    UmLongObject *v = _UmLong_New(ndigits);
    if (v == nullptr)
        return nullptr;
    v->ob_size = negative ? -ndigits : ndigits;
    for (int i = 0; t; i++, t >>= SHIFT)
        v->lg_digit[i] = (digit)(t & MASK);
    return (UmObject *)v;
}

// The same two passes in 64-bit arithmetic; the widest input needs five digits, as four hold 60
// bits.
UmLongObject *long_from_ull(unsigned long long t, bool negative) {
    int ndigits = 0;
    for (unsigned long long u = t; u; u >>= SHIFT)
        ++ndigits;
    UmLongObject *v = _UmLong_New(ndigits);
    if (v == nullptr)
        return nullptr;
    v->ob_size = negative ? -ndigits : ndigits;
    for (int i = 0; t; i++, t >>= SHIFT)
        v->lg_digit[i] = (digit)(t & MASK);
    return v;
}

}  // namespace

extern "C" {

UmObject *UmLong_FromLong(long ival) {
    bool neg = ival < 0;
    // The magnitude is formed in unsigned arithmetic because -LONG_MIN does not fit a long; 0UL -
    // (unsigned long)LONG_MIN wraps to the right value.
    return long_from_magnitude(neg ? 0UL - (unsigned long)ival : (unsigned long)ival, neg);
}

UmObject *UmLong_FromUnsignedLong(unsigned long ival) { return long_from_magnitude(ival, false); }

UmObject *UmLong_FromDouble(double dval) {
    // Infinity is the one nonzero value equal to its own half. A NaN compares unequal to
    // everything, itself included, so it passes this test and is caught by the next one.
    if (dval != 0.0 && dval == dval * 0.5) {
        UmErr_SetString(UmExc_OverflowError, "cannot convert float infinity to long");
        return nullptr;
    }
    if (dval != dval)  // a NaN reads as 0
        return (UmObject *)_UmLong_New(0);
    bool neg = false;
    if (dval < 0.0) {
        neg = true;
        dval = -dval;
    }
    int expo;
    double frac = frexp(dval, &expo);  // dval = frac*2**expo; 0.0 <= frac < 1.0
    // An exponent of 0 or less means a magnitude below 1.0, or zero itself, which truncates to 0.
    // From here on the value is at least 1, so the top digit is nonzero and no normalising is
    // needed.
    if (expo <= 0)
        return (UmObject *)_UmLong_New(0);
    int ndig = (expo - 1) / SHIFT + 1;
    UmLongObject *v = _UmLong_New(ndig);
    if (v == nullptr)
        return nullptr;
    // Scales the fraction so that its integer part is the top digit; each round of the loop peels
    // off one digit and moves the next into place. For 100000.0, expo is 17 and ndig is 2; the
    // scale factor 2**2 gives 3.0517578125, so digit 3, and 0.0517578125 * 32768 gives 1696. What
    // is left after the last digit is dropped, so the result truncates toward zero: -2.7 becomes
    // -2.
    frac = ldexp(frac, (expo - 1) % SHIFT + 1);
    for (int i = ndig; --i >= 0;) {
        long bits = (long)frac;
        v->lg_digit[i] = (digit)bits;
        frac = frac - (double)bits;
        frac = ldexp(frac, SHIFT);
    }
    if (neg)
        v->ob_size = -(v->ob_size);
    return (UmObject *)v;
}

// The result is a plain int, not a long. UmLong_AsVoidPtr accepts both types for the way back.
UmObject *UmLong_FromVoidPtr(void *p) { return UmInt_FromLong((long)(uintptr_t)p); }

UmObject *UmLong_FromLongLong(long long ival) {
    bool neg = ival < 0;
    return (UmObject *)long_from_ull(
        neg ? 0ULL - (unsigned long long)ival : (unsigned long long)ival, neg);
}

UmObject *UmLong_FromUnsignedLongLong(unsigned long long ival) {
    return (UmObject *)long_from_ull(ival, false);
}

// New long from n bytes of two's complement (is_signed) or unsigned data.
UmObject *_UmLong_FromByteArray(const unsigned char *bytes, size_t n, int little_endian,
                                int is_signed) {
    if (n == 0)
        return UmLong_FromLong(0L);

    // pstartbyte is the least significant byte and pendbyte the most significant, and incr steps
    // from the first toward the second. The rest of the function works with these three and no
    // longer depends on the byte order.
    const unsigned char *pstartbyte, *pendbyte;
    int incr;
    if (little_endian) {
        pstartbyte = bytes;
        pendbyte = bytes + n - 1;
        incr = 1;
    } else {
        pstartbyte = bytes + n - 1;
        pendbyte = bytes;
        incr = -1;
    }
    // Bit 7 of the most significant byte is the sign, but only for signed data; unsigned data with
    // that bit set is just a large value.
    bool negative = is_signed && *pendbyte >= 0x80;

    // Leading bytes equal to the sign fill do not matter, except that a
    // negative value keeps one of them (0xff00 is -0x0100).
    size_t numsignificantbytes;
    {
        size_t i;
        const unsigned char *p = pendbyte;
        const unsigned char insignificant = negative ? 0xff : 0x00;
        for (i = 0; i < n; ++i, p -= incr)
            if (*p != insignificant)
                break;
        numsignificantbytes = n - i;
        // Without the extra byte the big-endian bytes ff 00 would shrink to 00, whose complement
        // plus one is 0x100, and the carry out of that single byte would be lost, giving 0 instead
        // of -256.
        if (negative && numsignificantbytes < n)
            ++numsignificantbytes;
    }
    if (numsignificantbytes > ((size_t)MAX_LONG_DIGITS * SHIFT) / 8) {
        UmErr_SetString(UmExc_OverflowError, "byte array too long to convert");
        return nullptr;
    }
    // Rounded up to whole digits: 2 bytes are 16 bits and need 2 digits. The check above keeps
    // this count within MAX_LONG_DIGITS, so the cast to int keeps its value.
    size_t ndigits = (numsignificantbytes * 8 + SHIFT - 1) / SHIFT;
    UmLongObject *v = _UmLong_New((int)ndigits);
    if (v == nullptr)
        return nullptr;

    // Bytes enter accum from the low end and leave it as 15-bit digits. A negative value is turned
    // into its magnitude on the way, with carry moving the added one from byte to byte. For ff 00,
    // byte 00 becomes 0xff + 1 = 0x100, so 0 with carry 1, and byte ff becomes 0 + 1 = 1; the
    // magnitude is 0x0100 and the result -256.
    int idigit = 0;
    twodigits carry = 1;  // two's complement: complement and add one
    twodigits accum = 0;
    unsigned int accumbits = 0;
    const unsigned char *p = pstartbyte;
    for (size_t i = 0; i < numsignificantbytes; ++i, p += incr) {
        twodigits thisbyte = *p;
        if (negative) {
            thisbyte = (0xff ^ thisbyte) + carry;
            carry = thisbyte >> 8;
            thisbyte &= 0xff;
        }
        accum |= thisbyte << accumbits;
        accumbits += 8;
        if (accumbits >= (unsigned)SHIFT) {
            v->lg_digit[idigit++] = (digit)(accum & MASK);
            accum >>= SHIFT;
            accumbits -= SHIFT;
        }
    }
    // The bits left over form the top digit, which may be zero, as in the -256 example where the
    // digits are {256, 0}. long_normalize then trims it.
    if (accumbits)
        v->lg_digit[idigit++] = (digit)accum;
    while (idigit < (int)ndigits)
        v->lg_digit[idigit++] = 0;
    v->ob_size = negative ? -idigit : idigit;
    return (UmObject *)long_normalize(v);
}

// Stores v into n bytes; 0, or -1 with OverflowError (too big) or
// TypeError (negative with is_signed 0).
int _UmLong_AsByteArray(UmLongObject *v, unsigned char *bytes, size_t n, int little_endian,
                        int is_signed) {
    if (v == nullptr || !UmLong_Check((UmObject *)v)) {
        UmErr_BadInternalCall();
        return -1;
    }
    int ndigits;
    bool do_twos_comp;
    // Refusing a negative value for an unsigned target comes first, so in that case no byte has
    // been written.
    if (v->ob_size < 0) {
        ndigits = -(v->ob_size);
        if (!is_signed) {
            UmErr_SetString(UmExc_TypeError, "can't convert negative long to unsigned");
            return -1;
        }
        do_twos_comp = true;
    } else {
        ndigits = v->ob_size;
        do_twos_comp = false;
    }

    unsigned char *p;
    int pincr;
    if (little_endian) {
        p = bytes;
        pincr = 1;
    } else {
        p = bytes + n - 1;
        pincr = -1;
    }

    // Digits are taken from the low end, complemented when negative, and cut into bytes. j counts
    // the bytes written and is compared with n before each store, so nothing is written past the
    // buffer. After an overflow the bytes stored until then stay changed, so callers must not use
    // the buffer when -1 comes back.
    size_t j = 0;
    twodigits accum = 0;
    unsigned int accumbits = 0;
    twodigits carry = do_twos_comp ? 1 : 0;
    for (int i = 0; i < ndigits; ++i) {
        twodigits thisdigit = v->lg_digit[i];
        if (do_twos_comp) {
            thisdigit = (thisdigit ^ MASK) + carry;
            carry = thisdigit >> SHIFT;
            thisdigit &= MASK;
        }
        accum |= thisdigit << accumbits;
        accumbits += SHIFT;

        // The top digit's leading sign bits need not be stored.
        if (i == ndigits - 1) {
            // Counts the bits at the top of the last digit that merely repeat the sign, so that a
            // value is not refused for padding. 255 has 7 leading zeros in its 15 bits, which
            // leaves 8 bits and exactly one byte. For -128 the complemented digit is 0x7f80 with 8
            // leading ones, which leaves 7 bits for the partial byte written below.
            unsigned int nsignbits = 0;
            unsigned int signbit = do_twos_comp ? 1 : 0;
            while (nsignbits < (unsigned)SHIFT &&
                   ((thisdigit >> (SHIFT - 1 - nsignbits)) & 1) == signbit)
                ++nsignbits;
            accumbits -= nsignbits;
        }
        while (accumbits >= 8) {
            if (j >= n)
                goto overflow;
            ++j;
            *p = (unsigned char)(accum & 0xff);
            p += pincr;
            accumbits -= 8;
            accum >>= 8;
        }
    }

    if (accumbits > 0) {
        if (j >= n)
            goto overflow;
        ++j;
        // Fills the unused high bits of the last partial byte with ones, as a negative number
        // needs. For -128 the 7 remaining bits are zero and this sets bit 7, giving 0x80.
        if (do_twos_comp)
            accum |= (~(twodigits)0) << accumbits;
        *p = (unsigned char)(accum & 0xff);
        p += pincr;
    } else if (j == n && n > 0 && is_signed) {
        // The bytes are filled exactly; the top one must carry the sign.
        unsigned char msb = *(p - pincr);
        // 255 into one signed byte gets here with 0xff stored. Its top bit says negative while the
        // value is positive, so it is reported as too big; -129 fails the other way round, with
        // 0x7f stored. Unsigned data skips this test, so 255 fits one unsigned byte.
        bool sign_bit_set = msb >= 0x80;
        if (sign_bit_set == do_twos_comp)
            return 0;
        goto overflow;
    }
    {
        unsigned char signbyte = do_twos_comp ? 0xffU : 0U;
        // Bytes above the value repeat the sign. This is also how zero is stored: it has no
        // digits, so the loop above writes nothing and this one clears the whole buffer.
        for (; j < n; ++j, p += pincr)
            *p = signbyte;
    }
    return 0;

overflow:
    UmErr_SetString(UmExc_OverflowError, "long too big to convert");
    return -1;
}

// --- Conversion to native values ------------------------------------------

long UmLong_AsLong(UmObject *vv) {
    if (vv == nullptr || !UmLong_Check(vv)) {
        // A plain int is accepted as well. Since -1 is both a possible value and the error result,
        // callers must check UmErr_Occurred() when they get it, as shift_count does.
        if (vv != nullptr && UmInt_Check(vv))
            return UmInt_AsLong(vv);
        _UmErr_BadInternalCallAt(kAsLongLine);
        return -1;
    }
    UmLongObject *v = as_long(vv);
    int i = v->ob_size;
    int sign = 1;
    unsigned long x = 0;
    if (i < 0) {
        sign = -1;
        i = -i;
    }
    while (--i >= 0) {
        unsigned long prev = x;
        // Shifting back must restore the previous value; if it does not, bits were pushed out at
        // the top and the value is too large. The test runs on every digit because a later shift
        // could hide an earlier loss.
        x = (x << SHIFT) + v->lg_digit[i];
        if ((x >> SHIFT) != prev)
            goto overflow;
    }
    // The magnitude may use bit 31 only for LONG_MIN, whose magnitude is 0x80000000. It is
    // returned as a constant because (long)x followed by a negation would go through a value that
    // a 32-bit long cannot hold.
    if (x & 0x80000000UL) {
        if (sign < 0 && x == 0x80000000UL)
            return LONG_MIN;
        goto overflow;
    }
    return sign < 0 ? -(long)x : (long)x;

overflow:
    UmErr_SetString(UmExc_OverflowError, "long int too large to convert to int");
    return -1;
}

unsigned long UmLong_AsUnsignedLong(UmObject *vv) {
    if (vv == nullptr || !UmLong_Check(vv)) {
        if (vv != nullptr && UmInt_Check(vv)) {
            long val = UmInt_AsLong(vv);
            if (val < 0) {
                UmErr_SetString(UmExc_OverflowError,
                                "can't convert negative value to unsigned long");
                return (unsigned long)-1;
            }
            return (unsigned long)val;
        }
        _UmErr_BadInternalCallAt(kAsUnsignedLongLine);
        return (unsigned long)-1;
    }
    UmLongObject *v = as_long(vv);
    int i = v->ob_size;
    // The sign is checked first, so a negative value gets its own message whatever its size.
    if (i < 0) {
        UmErr_SetString(UmExc_OverflowError, "can't convert negative value to unsigned long");
        return (unsigned long)-1;
    }
    unsigned long x = 0;
    while (--i >= 0) {
        unsigned long prev = x;
        x = (x << SHIFT) + v->lg_digit[i];
        if ((x >> SHIFT) != prev) {
            UmErr_SetString(UmExc_OverflowError, "long int too large to convert");
            return (unsigned long)-1;
        }
    }
    return x;
}

unsigned long UmLong_AsUnsignedLongMask(UmObject *vv) {
    if (vv == nullptr || !UmLong_Check(vv)) {
        if (vv != nullptr && UmInt_Check(vv))
            return UmInt_AsUnsignedLongMask(vv);
        _UmErr_BadInternalCallAt(kAsUnsignedLongMaskLine);
        return (unsigned long)-1;
    }
    UmLongObject *v = as_long(vv);
    int i = v->ob_size;
    bool neg = i < 0;
    if (neg)
        i = -i;
    unsigned long x = 0;
    // High bits fall off the top without a check, so the result is the value modulo 2**N for an
    // N-bit unsigned long. Negating the reduced magnitude keeps that true for negative values: -1
    // gives all bits set.
    while (--i >= 0)
        x = (x << SHIFT) + v->lg_digit[i];
    return neg ? 0UL - x : x;
}

long long UmLong_AsLongLong(UmObject *vv) {
    if (vv == nullptr) {
        _UmErr_BadInternalCallAt(kAsLongLongLine);
        return -1;
    }
    if (!UmLong_Check(vv)) {
        if (UmInt_Check(vv))
            return (long long)UmInt_AsLong(vv);
        UmNumberMethods *nb = vv->ob_type->tp_as_number;
        if (nb == nullptr || nb->nb_int == nullptr) {
            UmErr_SetString(UmExc_TypeError, "an integer is required");
            return -1;
        }
        // Other types are converted through their nb_int slot. The UmRef owns the new object and
        // releases it on every path below. The call for a long result goes no deeper, because that
        // argument passes the UmLong_Check above.
        UmRef io(nb->nb_int(vv));
        if (!io)
            return -1;
        if (UmInt_Check(io.get()))
            return (long long)UmInt_AS_LONG(io.get());
        if (UmLong_Check(io.get()))
            return UmLong_AsLongLong(io.get());
        UmErr_SetString(UmExc_TypeError, "integer conversion failed");
        return -1;
    }
    unsigned char bytes[8];
    // The signed 8-byte store does the range check and sets OverflowError. The bytes are
    // little-endian by request and are put together from the top one down, so the result does not
    // depend on the byte order of the machine.
    if (_UmLong_AsByteArray(as_long(vv), bytes, 8, 1, 1) < 0)
        return -1;
    unsigned long long u = 0;
    for (int i = 7; i >= 0; i--)
        u = (u << 8) | bytes[i];
    return (long long)u;
}

unsigned long long UmLong_AsUnsignedLongLong(UmObject *vv) {
    // Unlike UmLong_AsUnsignedLong, a plain int is refused here as a bad call. A negative long
    // gives TypeError, not OverflowError, because the error comes from _UmLong_AsByteArray.
    if (vv == nullptr || !UmLong_Check(vv)) {
        _UmErr_BadInternalCallAt(kAsUnsignedLongLongLine);
        return (unsigned long long)-1;
    }
    unsigned char bytes[8];
    if (_UmLong_AsByteArray(as_long(vv), bytes, 8, 1, 0) < 0)
        return (unsigned long long)-1;
    unsigned long long u = 0;
    for (int i = 7; i >= 0; i--)
        u = (u << 8) | bytes[i];
    return u;
}

unsigned long long UmLong_AsUnsignedLongLongMask(UmObject *vv) {
    if (vv == nullptr || !UmLong_Check(vv)) {
        _UmErr_BadInternalCallAt(kAsUnsignedLongLongMaskLine);
        return (unsigned long long)-1;
    }
    UmLongObject *v = as_long(vv);
    int i = v->ob_size;
    bool neg = i < 0;
    if (neg)
        i = -i;
    // The same modular reduction as in UmLong_AsUnsignedLongMask, in 64 bits, but without
    // accepting a plain int.
    unsigned long long x = 0;
    while (--i >= 0)
        x = (x << SHIFT) + v->lg_digit[i];
    return neg ? 0ULL - x : x;
}

void *UmLong_AsVoidPtr(UmObject *vv) {
    long x;
    if (vv != nullptr && UmInt_Check(vv))
        x = UmInt_AS_LONG(vv);
    else
        x = UmLong_AsLong(vv);
    // Null stands for a failure and also for the value 0, so callers that may pass 0 must look at
    // the pending error to tell them apart.
    if (x == -1 && UmErr_Occurred())
        return nullptr;
    return (void *)(uintptr_t)(unsigned long)x;
}

int _UmLong_Sign(UmObject *vv) {
    // Reads the sign directly from ob_size without a type check; the argument must already be
    // known to be a long.
    int n = as_long(vv)->ob_size;
    return n == 0 ? 0 : (n < 0 ? -1 : 1);
}

size_t _UmLong_NumBits(UmObject *vv) {
    long long bits = long_bits(as_long(vv));
    if (bits > (long long)(size_t)-1 - 1) {
        UmErr_SetString(UmExc_OverflowError,
                        "long has too many bits to express in a platform size_t");
        return (size_t)-1;
    }
    return (size_t)bits;
}

// x and *exponent with the value close to x * 2**(15 * *exponent): the top
// digits are gathered (at most five), the rest ignored.
double _UmLong_AsScaledDouble(UmObject *vv, int *exponent) {
    if (vv == nullptr || !UmLong_Check(vv)) {
        _UmErr_BadInternalCallAt(kAsScaledDoubleLine);
        return -1.0;
    }
    UmLongObject *v = as_long(vv);
    int i = v->ob_size;
    int sign = 1;
    if (i < 0) {
        sign = -1;
        i = -i;
    } else if (i == 0) {
        *exponent = 0;
        return 0.0;
    }
    --i;
    double x = (double)v->lg_digit[i];
    // Counted after the top digit, which may hold a single significant bit. Four further digits
    // use up the 56 (41, 26, 11, -4), which makes the five mentioned above. *exponent is then the
    // number of digits left out: 0 for a value of up to five digits, 2 for one of seven.
    int nbitsneeded = 56;
    while (i > 0 && nbitsneeded > 0) {
        --i;
        x = x * (double)BASE + (double)v->lg_digit[i];
        nbitsneeded -= SHIFT;
    }
    *exponent = i;
    return x * sign;
}

}  // extern "C"

namespace {

// The magnitude of v rounded correctly to a double, scaled down by 2***shift
// (the result times 2***shift is the value). The top 55 bits are gathered
// and every bit below them is folded into the lowest as a sticky bit, so
// the one rounding to 53 bits is correct.
double long_magnitude_double(const UmLongObject *v, long long *shift) {
    int n = ABS(v->ob_size);
    *shift = 0;
    if (n == 0)
        return 0.0;
    // Two bits more than the mantissa of a double: one that decides about half a unit and one that
    // tells whether anything lies below it.
    constexpr int KEEP = DBL_MANT_DIG + 2;
    long long nbits = long_bits(v);
    if (nbits <= KEEP) {
        // Exact in 64 bits; the conversion rounds once.
        unsigned long long acc = 0;
        for (int i = n; --i >= 0;)
            acc = (acc << SHIFT) | v->lg_digit[i];
        return (double)(long long)acc;
    }
    int i = n - 1;
    // Bits in use in the top digit. For a 61-bit value there are five digits and topbits is 1, so
    // need starts at 54. Three whole digits bring 45 bits, the last one gives its upper 9, and its
    // lower 6 go into sticky. shift is then 61 - 55 = 6.
    int topbits = (int)(nbits - (long long)(n - 1) * SHIFT);
    unsigned long long acc = v->lg_digit[i--];
    int need = KEEP - topbits;
    bool sticky = false;
    while (need > 0) {
        digit d = v->lg_digit[i--];
        if (need >= SHIFT) {
            acc = (acc << SHIFT) | d;
            need -= SHIFT;
        } else {
            int rest = SHIFT - need;
            acc = (acc << need) | (unsigned long long)(d >> rest);
            sticky = (d & ((1u << rest) - 1)) != 0;
            need = 0;
        }
    }
    // Digits below the gathered ones matter only through being nonzero. The scan stops at the
    // first such digit, so long values usually cost little here.
    while (!sticky && i >= 0)
        sticky = v->lg_digit[i--] != 0;
    if (sticky)
        acc |= 1;
    *shift = nbits - KEEP;
    return (double)acc;
}

}  // namespace

extern "C" {

// The value correctly rounded to a double; OverflowError when it is
// beyond the double range.
double UmLong_AsDouble(UmObject *vv) {
    if (vv == nullptr || !UmLong_Check(vv)) {
        _UmErr_BadInternalCallAt(kAsDoubleLine);
        return -1.0;
    }
    UmLongObject *v = as_long(vv);
    long long shift;
    double x = long_magnitude_double(v, &shift);
    // With shift above DBL_MAX_EXP the value is beyond the double range for certain, and the test
    // also keeps the cast to int below within range. Values nearer the limit are left to ldexp,
    // which gives infinity when the rounded value does not fit.
    if (shift > DBL_MAX_EXP)
        goto overflow;
    x = ldexp(x, (int)shift);
    if (isinf(x))
        goto overflow;
    return v->ob_size < 0 ? -x : x;

overflow:
    UmErr_SetString(UmExc_OverflowError, "long int too large to convert to float");
    return -1.0;
}

}  // extern "C"

// --- Text ---------------------------------------------------------------

namespace {

// Value of a digit character in bases up to 36; 37 for anything else.
inline int char_digit(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 37 is above any accepted base, so a test such as char_digit(c) < base ends a scan at the
    // first foreign character and also at the terminating NUL. Neither parser needs a length for
    // that reason.
    return 37;
}

inline bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Divides the size digits at pin by the single digit n into pout (which
// may be pin); returns the remainder.
digit inplace_divrem1(digit *pout, const digit *pin, int size, digit n) {
    // Works from the top digit down and reads a digit before the same position is written, which
    // is why pout may equal pin. rem stays below n, so the quotient digit hi fits 15 bits.
    // Dividing {1696, 3} by 10: 3 gives 0 and remainder 3, then 3 * 32768 + 1696 = 100000 gives
    // 10000 and remainder 0.
    twodigits rem = 0;
    pin += size;
    pout += size;
    while (--size >= 0) {
        rem = (rem << SHIFT) | *--pin;
        digit hi = (digit)(rem / n);
        *--pout = hi;
        rem -= (twodigits)hi * n;
    }
    return (digit)rem;
}

// The same for a divisor known when compiling, which turns each division
// into a multiplication (decimal formatting divides by 10000).
template <twodigits N>
digit inplace_divrem1_by(digit *pout, const digit *pin, int size) {
    twodigits rem = 0;
    pin += size;
    pout += size;
    while (--size >= 0) {
        rem = (rem << SHIFT) | *--pin;
        digit hi = (digit)(rem / N);
        *--pout = hi;
        rem -= (twodigits)hi * N;
    }
    return (digit)rem;
}

// Digits of a power-of-two base, packed from the last character upward.
UmLongObject *long_from_binary_base(const char **str, int base) {
    const char *p = *str;
    const char *start = p;
    // The base must be a power of two; the loop takes its logarithm, 4 for base 16. *str is moved
    // to the first character that is not a digit, where UmLong_FromString goes on with the suffix.
    // With no digits at all the result is a zero long and *str is unchanged, which the caller
    // reads as an invalid literal.
    int bits_per_char = 0;
    for (int n = base; n > 1; n >>= 1)
        ++bits_per_char;
    while (char_digit(Um_CHARMASK(*p)) < base)
        ++p;
    *str = p;
    long long nbits = (long long)(p - start) * bits_per_char;
    if (nbits / bits_per_char != p - start || nbits > (long long)MAX_LONG_DIGITS * SHIFT) {
        UmErr_SetString(UmExc_ValueError, "long string too large to convert");
        return nullptr;
    }
    int n = (int)((nbits + SHIFT - 1) / SHIFT);
    UmLongObject *z = _UmLong_New(n);
    if (z == nullptr)
        return nullptr;
    // The last character is the least significant, so going backwards fills digits from the low
    // end without any multiplication. "ff" in base 16 gives 15, then 15 << 4 added to it, so 255
    // with 8 bits pending, which the step after the loop stores as the one digit.
    twodigits accum = 0;
    int bits_in_accum = 0;
    digit *pdigit = z->lg_digit;
    while (--p >= start) {
        accum |= (twodigits)char_digit(Um_CHARMASK(*p)) << bits_in_accum;
        bits_in_accum += bits_per_char;
        if (bits_in_accum >= SHIFT) {
            *pdigit++ = (digit)(accum & MASK);
            accum >>= SHIFT;
            bits_in_accum -= SHIFT;
        }
    }
    if (bits_in_accum)
        *pdigit++ = (digit)accum;
    // Sets the digits that the characters did not reach, so that long_normalize does not look at
    // memory that was not filled.
    while (pdigit - z->lg_digit < n)
        *pdigit++ = 0;
    return long_normalize(z);
}

// Digits of any other base: the value is built in place by multiplying by
// a power of the base and adding a group of characters at a time.
UmLongObject *long_from_other_base(const char **str, int base) {
    const char *start = *str;
    const char *p = start;
    while (char_digit(Um_CHARMASK(*p)) < base)
        ++p;
    *str = p;
    long long nchars = p - start;
    // Upper bound of the digits needed: log2(36) < 6 bits per character.
    int bits_per_char = 1;
    while ((1 << bits_per_char) < base)
        ++bits_per_char;
    // bits_per_char is rounded up, so the bound is at least the real digit count: 4 bits per
    // character for base 10, so "1234567" gets 28 / 15 + 1 = 2 digits. The loop below stores new
    // top digits without a size check and depends on this bound.
    long long size_bound = nchars * bits_per_char / SHIFT + 1;
    if (size_bound > MAX_LONG_DIGITS) {
        UmErr_SetString(UmExc_ValueError, "long string too large to convert");
        return nullptr;
    }
    UmLongObject *z = _UmLong_New((int)size_bound);
    if (z == nullptr)
        return nullptr;
    // The block is large enough for the final value, but ob_size starts at 0 and grows with the
    // digits in use, so early groups cost only a few steps.
    z->ob_size = 0;

    // Largest group of characters whose power of the base keeps
    // digit * power + carry inside 32 bits.
    twodigits convmultmax = (twodigits)base;
    int convwidth = 1;
    // A digit is below 2**15, so a multiplier below 131072 = 2**17 keeps the product and its carry
    // within 32 bits. For base 10 this ends at 100000 with a group of 5 characters.
    while (convmultmax * (twodigits)base < 131072) {
        convmultmax *= (twodigits)base;
        ++convwidth;
    }
    const char *q = start;
    while (q < p) {
        // convmult is built along with c because the last group may be shorter. For "1234567" the
        // first group stores 12345. The second has c = 67 and convmult = 100, and 12345 * 100 + 67
        // = 1234567 gives digit 22151 with carry 37, so the digits are {22151, 37}.
        twodigits c = 0;
        twodigits convmult = 1;
        for (int k = 0; k < convwidth && q < p; k++, q++) {
            c = c * (twodigits)base + (twodigits)char_digit(Um_CHARMASK(*q));
            convmult *= (twodigits)base;
        }
        // z = z * convmult + c
        int size = z->ob_size;
        for (int i = 0; i < size; i++) {
            c += (twodigits)z->lg_digit[i] * convmult;
            z->lg_digit[i] = (digit)(c & MASK);
            c >>= SHIFT;
        }
        // The carry can be as wide as the multiplier, 17 bits, so it may need two new digits.
        while (c) {
            z->lg_digit[size++] = (digit)(c & MASK);
            c >>= SHIFT;
        }
        z->ob_size = size;
    }
    return z;
}

}  // namespace

extern "C" {

UmObject *UmLong_FromString(const char *text, char **pend, int base) {
    const char *str = text;
    int sign = 1;

    // Base 0 means that the prefix of the text decides; 1 and negative bases are refused.
    if ((base != 0 && base < 2) || base > 36) {
        UmErr_SetString(UmExc_ValueError, "long() arg 2 must be >= 2 and <= 36");
        return nullptr;
    }
    while (*str && is_space(Um_CHARMASK(*str)))
        str++;
    if (*str == '+') {
        ++str;
    } else if (*str == '-') {
        ++str;
        sign = -1;
    }
    // Spaces are also accepted between the sign and the digits, so "- 5" reads as -5.
    while (*str && is_space(Um_CHARMASK(*str)))
        str++;
    // "0x1f" is read in base 16, "017" in base 8 and "12" in base 10. A lone "0" counts as octal,
    // which gives the same zero.
    if (base == 0) {
        if (str[0] != '0')
            base = 10;
        else if (str[1] == 'x' || str[1] == 'X')
            base = 16;
        else
            base = 8;
    }
    // The prefix is skipped for an explicit base 16 too. start is taken after it, so "0x" without
    // digits is an invalid literal.
    if (base == 16 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X'))
        str += 2;
    const char *start = str;
    UmLongObject *z = (base & (base - 1)) == 0 ? long_from_binary_base(&str, base)
                                               : long_from_other_base(&str, base);
    if (z == nullptr)
        return nullptr;
    if (str == start)
        goto error;
    // The digits were parsed as a magnitude. Negating an ob_size of 0 leaves 0, so "-0" is an
    // ordinary zero.
    if (sign < 0)
        z->ob_size = -(z->ob_size);
    if (*str == 'L' || *str == 'l')
        str++;
    while (*str && is_space(Um_CHARMASK(*str)))
        str++;
    // The whole text has to be used up, apart from one 'L' or 'l' and trailing spaces. *pend is
    // therefore set only on success, and then points at the terminating NUL.
    if (*str != '\0')
        goto error;
    if (pend)
        *pend = (char *)str;
    return (UmObject *)z;

error:
    {
        char buffer[256];
        // The quoted text is cut at 200 characters so that the message fits the buffer however
        // long the input is.
        UmOS_snprintf(buffer, sizeof(buffer), "invalid literal for long(): %.200s", text);
        UmErr_SetString(UmExc_ValueError, buffer);
    }
    Um_DECREF(z);
    return nullptr;
}

UmObject *UmLong_FromUnicode(const unsigned short *u, int length, int base) {
    return _UmNumber_FromDecimalUnicode(u, length, base, UmLong_FromString);
}

// Text of a long in the given base (2..36): decimal plain, octal with a
// leading 0, hexadecimal with 0x, others with "base#"; a trailing 'L' when
// addL. Digits above 9 are upper case.
UmObject *_UmLong_Format(UmObject *aa, int base, int addL) {
    if (aa == nullptr || !UmLong_Check(aa)) {
        _UmErr_BadInternalCallAt(kFormatLine);
        return nullptr;
    }
    if (base < 2 || base > 36) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmLongObject *a = as_long(aa);
    const int size_a = ABS(a->ob_size);

    int bits = 0;
    for (int i = base; i > 1; i >>= 1)
        ++bits;
    // An upper bound for the text. bits is the logarithm of the base rounded down (3 for base 10),
    // so the characters are overestimated. The 5 covers a sign, a prefix of up to three characters
    // such as "36#", and the single '0' of a zero value.
    long long bound = 5 + (addL ? 1 : 0) + ((long long)size_a * SHIFT + bits - 1) / bits;
    if (bound > INT_MAX - 16) {
        UmErr_SetString(UmExc_OverflowError, "long is too large to format");
        return nullptr;
    }
    int len = (int)bound;
    UmObject *str = UmString_FromStringAndSize(nullptr, len);
    if (str == nullptr)
        return nullptr;
    // The text is written from its end toward the front, as both digit loops produce the least
    // significant character first. The suffix therefore comes first and the sign last.
    char *p = UmString_AS_STRING(str) + len;
    *p = '\0';
    if (addL)
        *--p = 'L';

    if (size_a == 0) {
        *--p = '0';
    } else if ((base & (base - 1)) == 0) {
        twodigits accum = 0;
        int accumbits = 0;
        int basebits = bits;
        for (int i = 0; i < size_a; ++i) {
            accum |= (twodigits)a->lg_digit[i] << accumbits;
            accumbits += SHIFT;
            // Before the last digit a character is taken while a full group of bits is present,
            // and the leftover bits join the next digit. In the last digit the loop runs until
            // nothing is left, so no leading zeros appear: 255 in base 16 writes F, then F, and
            // stops with accum 0.
            do {
                char cdigit = (char)(accum & (twodigits)(base - 1));
                cdigit = (char)(cdigit + (cdigit < 10 ? '0' : 'A' - 10));
                *--p = cdigit;
                accumbits -= basebits;
                accum >>= basebits;
            } while (i < size_a - 1 ? accumbits >= basebits : accum > 0);
        }
    } else {
        // Repeated division by the largest power of the base that fits a
        // digit: several characters per pass over the digits.
        int size = size_a;
        const digit *pin = a->lg_digit;
        digit powbase = (digit)base;
        int power = 1;
        for (;;) {
            // For base 10 this ends at 10000 with power 4, because 100000 no longer fits 15 bits.
            unsigned long newpow = powbase * (unsigned long)base;
            if (newpow >> SHIFT)
                break;
            powbase = (digit)newpow;
            ++power;
        }
        // The first pass reads the digits of a and writes to scratch, later passes work in scratch
        // alone, so a itself is not changed.
        UmLongObject *scratch = _UmLong_New(size);
        if (scratch == nullptr) {
            Um_DECREF(str);
            return nullptr;
        }
        do {
            int ntostore = power;
            // The constant 10000 must equal the powbase found above for base 10, since the group
            // length in power is taken from the same loop.
            digit rem = base == 10 ? inplace_divrem1_by<10000>(scratch->lg_digit, pin, size)
                                   : inplace_divrem1(scratch->lg_digit, pin, size, powbase);
            pin = scratch->lg_digit;
            // One step is enough: the divisor is below 2**15, so a pass shortens the value by at
            // most one digit.
            if (pin[size - 1] == 0)
                --size;
            if (sigcheck_failed()) {
                Um_DECREF(scratch);
                Um_DECREF(str);
                return nullptr;
            }
            // Leading zeros of the most significant group are not written.
            do {
                digit nextrem = (digit)(rem / base);
                char c = (char)(rem - nextrem * base);
                c = (char)(c + (c < 10 ? '0' : 'A' - 10));
                *--p = c;
                rem = nextrem;
                // While quotient digits remain the group is written to its full length. 10005
                // gives remainder 5 and quotient 1, so "5" and three zeros are written, then "1"
                // alone. For the last group size is 0 and the loop ends once rem is 0.
                --ntostore;
            } while (ntostore && (size || rem));
        } while (size != 0);
        Um_DECREF(scratch);
    }

    if (base == 8) {
        // Zero in octal is already "0" and gets no second one. The prefixes are written right to
        // left like the digits, so base 12 stores '#', '2', '1' and reads "12#".
        if (size_a != 0)
            *--p = '0';
    } else if (base == 16) {
        *--p = 'x';
        *--p = '0';
    } else if (base != 10) {
        *--p = '#';
        *--p = (char)('0' + base % 10);
        if (base > 10)
            *--p = (char)('0' + base / 10);
    }
    if (a->ob_size < 0)
        *--p = '-';
    char *q = UmString_AS_STRING(str);
    // The bound is usually too generous, so the text starts somewhere inside the string. It is
    // moved to the front together with its NUL and the string is then cut to the real length.
    if (p != q) {
        int n = (int)(UmString_AS_STRING(str) + len - p);
        memmove(q, p, (size_t)n + 1);
        if (_UmString_Resize(&str, n) < 0)
            return nullptr;
    }
    return str;
}

}  // extern "C"

// --- Magnitude arithmetic -------------------------------------------------

namespace {

// |a| + |b|.
UmLongObject *x_add(UmLongObject *a, UmLongObject *b) {
    int size_a = ABS(a->ob_size), size_b = ABS(b->ob_size);
    if (size_a < size_b) {
        // From here on a is the longer operand, so the first loop covers both and the second only
        // carries on through a.
        std::swap(a, b);
        std::swap(size_a, size_b);
    }
    UmLongObject *z = _UmLong_New(size_a + 1);
    if (z == nullptr)
        return nullptr;
    digit carry = 0;
    int i;
    for (i = 0; i < size_b; ++i) {
        // A digit is wide enough for the sum: 32767 + 32767 + 1 = 65535, the largest 16-bit value.
        carry = (digit)(carry + a->lg_digit[i] + b->lg_digit[i]);
        z->lg_digit[i] = carry & MASK;
        carry >>= SHIFT;
    }
    for (; i < size_a; ++i) {
        carry = (digit)(carry + a->lg_digit[i]);
        z->lg_digit[i] = carry & MASK;
        carry >>= SHIFT;
    }
    // The extra top digit takes the last carry, 0 or 1; long_normalize removes it when it is 0.
    z->lg_digit[i] = carry;
    return long_normalize(z);
}

// |a| - |b|, negative when |a| < |b|.
UmLongObject *x_sub(UmLongObject *a, UmLongObject *b) {
    int size_a = ABS(a->ob_size), size_b = ABS(b->ob_size);
    int sign = 1;
    if (size_a < size_b) {
        sign = -1;
        std::swap(a, b);
        std::swap(size_a, size_b);
    } else if (size_a == size_b) {
        // Equal top digits cancel, so the search for the first difference settles the order and
        // also shortens the work to i + 1 digits. Equal magnitudes end here with a zero.
        int i = size_a;
        while (--i >= 0 && a->lg_digit[i] == b->lg_digit[i])
            ;
        if (i < 0)
            return _UmLong_New(0);
        if (a->lg_digit[i] < b->lg_digit[i]) {
            sign = -1;
            std::swap(a, b);
        }
        size_a = size_b = i + 1;
    }
    UmLongObject *z = _UmLong_New(size_a);
    if (z == nullptr)
        return nullptr;
    twodigits borrow = 0;
    int i;
    for (i = 0; i < size_b; ++i) {
        // The subtraction wraps around in unsigned arithmetic when it goes below zero, which sets
        // the bits above the digit. 3 - 5 gives 0xfffffffe: its low 15 bits are 32766, and bit 15
        // is the borrow of 1 for the next digit.
        borrow = (twodigits)a->lg_digit[i] - b->lg_digit[i] - borrow;
        z->lg_digit[i] = (digit)(borrow & MASK);
        borrow = (borrow >> SHIFT) & 1;
    }
    for (; i < size_a; ++i) {
        borrow = (twodigits)a->lg_digit[i] - borrow;
        z->lg_digit[i] = (digit)(borrow & MASK);
        borrow = (borrow >> SHIFT) & 1;
    }
    if (sign < 0)
        z->ob_size = -(z->ob_size);
    return long_normalize(z);
}

// Signed sum and difference.
UmLongObject *long_add_longs(UmLongObject *a, UmLongObject *b) {
    UmLongObject *z;
    // Reduces the signed sum to magnitudes: (-a) + (-b) = -(a + b), and (-a) + b = b - a, where
    // x_sub supplies the sign. Both helpers return a new object, so changing ob_size in place does
    // not touch an operand.
    if (a->ob_size < 0) {
        if (b->ob_size < 0) {
            z = x_add(a, b);
            if (z != nullptr && z->ob_size != 0)
                z->ob_size = -(z->ob_size);
        } else {
            z = x_sub(b, a);
        }
    } else {
        z = b->ob_size < 0 ? x_sub(a, b) : x_add(a, b);
    }
    return z;
}

UmLongObject *long_sub_longs(UmLongObject *a, UmLongObject *b) {
    UmLongObject *z;
    // With a negative, (-a) - (-b) = -(a - b) and (-a) - b = -(a + b), so both cases compute the
    // inner part and negate it. For -7 - (-2), x_sub gives 5 and the result is -5.
    if (a->ob_size < 0) {
        z = b->ob_size < 0 ? x_sub(a, b) : x_add(a, b);
        if (z != nullptr && z->ob_size != 0)
            z->ob_size = -(z->ob_size);
    } else {
        z = b->ob_size < 0 ? x_add(a, b) : x_sub(a, b);
    }
    return z;
}

// x[0:m] += y[0:n] (m >= n); returns the carry out of x.
digit v_iadd(digit *x, int m, const digit *y, int n) {
    digit carry = 0;
    int i;
    for (i = 0; i < n; ++i) {
        carry = (digit)(carry + x[i] + y[i]);
        x[i] = carry & MASK;
        carry >>= SHIFT;
    }
    // Stops as soon as the carry is gone, so adding a short y to a long x costs about n steps.
    // k_mul and k_lopsided_mul use this to add partial products in place.
    for (; carry && i < m; ++i) {
        carry = (digit)(carry + x[i]);
        x[i] = carry & MASK;
        carry >>= SHIFT;
    }
    return carry;
}

// x[0:m] -= y[0:n] (m >= n); returns the borrow out of x.
digit v_isub(digit *x, int m, const digit *y, int n) {
    twodigits borrow = 0;
    int i;
    for (i = 0; i < n; ++i) {
        borrow = (twodigits)x[i] - y[i] - borrow;
        x[i] = (digit)(borrow & MASK);
        borrow = (borrow >> SHIFT) & 1;
    }
    // The borrow runs on past y only as far as it has to. When it leaves the top, x holds the
    // difference modulo 2**(15*m), which k_mul makes use of.
    for (; borrow && i < m; ++i) {
        borrow = (twodigits)x[i] - borrow;
        x[i] = (digit)(borrow & MASK);
        borrow = (borrow >> SHIFT) & 1;
    }
    return (digit)borrow;
}

// Schoolbook product of the magnitudes (squaring when a is b), polling
// for signals once per digit of a.
UmLongObject *x_mul(UmLongObject *a, UmLongObject *b) {
    int size_a = ABS(a->ob_size), size_b = ABS(b->ob_size);
    UmLongObject *z = _UmLong_New(size_a + size_b);
    if (z == nullptr)
        return nullptr;
    // The loops below add into z, so it has to start as zero.
    memset(z->lg_digit, 0, (size_t)z->ob_size * sizeof(digit));
    // Compares the objects, not their values. Squaring {3, 2}: the first round stores 3 * 3 = 9
    // and adds 2 * (3 * 2) = 12 one place up, the second adds 2 * 2 = 4 at place two, which is (3
    // + 2*BASE) squared.
    if (a == b) {
        // Each cross product appears twice in the square: add 2*f once.
        for (int i = 0; i < size_a; ++i) {
            twodigits f = a->lg_digit[i];
            digit *pz = z->lg_digit + (i << 1);
            const digit *pa = a->lg_digit + i + 1;
            const digit *paend = a->lg_digit + size_a;
            if (sigcheck_failed()) {
                Um_DECREF(z);
                return nullptr;
            }
            twodigits carry = *pz + f * f;
            *pz++ = (digit)(carry & MASK);
            carry >>= SHIFT;
            f <<= 1;
            while (pa < paend) {
                carry += *pz + *pa++ * f;
                *pz++ = (digit)(carry & MASK);
                carry >>= SHIFT;
            }
            // The doubled f has 16 bits, so the carry left after the row can be wider than one
            // digit and is spread over two places. In the general branch below a single place is
            // enough.
            if (carry) {
                carry += *pz;
                *pz++ = (digit)(carry & MASK);
                carry >>= SHIFT;
            }
            if (carry)
                *pz = (digit)(*pz + (carry & MASK));
        }
    } else {
        for (int i = 0; i < size_a; ++i) {
            twodigits carry = 0;
            twodigits f = a->lg_digit[i];
            digit *pz = z->lg_digit + i;
            const digit *pb = b->lg_digit;
            const digit *pbend = b->lg_digit + size_b;
            if (sigcheck_failed()) {
                Um_DECREF(z);
                return nullptr;
            }
            while (pb < pbend) {
                carry += *pz + *pb++ * f;
                *pz++ = (digit)(carry & MASK);
                carry >>= SHIFT;
            }
            if (carry)
                *pz = (digit)(*pz + (carry & MASK));
        }
    }
    return long_normalize(z);
}

// Splits n into the digits from size up (high) and the lowest size digits
// (low), both normalised. 0, or -1 with MemoryError.
int kmul_split(UmLongObject *n, int size, UmLongObject **high, UmLongObject **low) {
    const int size_n = ABS(n->ob_size);
    int size_lo = size_n < size ? size_n : size;
    // When n has no more than size digits, the high part has no digits and is zero.
    int size_hi = size_n - size_lo;
    UmLongObject *hi = _UmLong_New(size_hi);
    if (hi == nullptr)
        return -1;
    UmLongObject *lo = _UmLong_New(size_lo);
    if (lo == nullptr) {
        Um_DECREF(hi);
        return -1;
    }
    memcpy(lo->lg_digit, n->lg_digit, (size_t)size_lo * sizeof(digit));
    memcpy(hi->lg_digit, n->lg_digit + size_lo, (size_t)size_hi * sizeof(digit));
    *high = long_normalize(hi);
    *low = long_normalize(lo);
    return 0;
}

UmLongObject *k_lopsided_mul(UmLongObject *a, UmLongObject *b);

// Product of the magnitudes: schoolbook for small operands, Karatsuba's
// three half-size products otherwise.
UmLongObject *k_mul(UmLongObject *a, UmLongObject *b) {
    int asize = ABS(a->ob_size), bsize = ABS(b->ob_size);
    // a is the smaller operand from here on, so the tests on asize decide for both.
    if (asize > bsize) {
        std::swap(a, b);
        std::swap(asize, bsize);
    }
    int cutoff = a == b ? KARATSUBA_SQUARE_CUTOFF : KARATSUBA_CUTOFF;
    if (asize <= cutoff) {
        if (asize == 0)
            return _UmLong_New(0);
        return x_mul(a, b);
    }
    // A small a against a large b: balanced products of slices of b.
    if (2 * asize <= bsize)
        return k_lopsided_mul(a, b);

    // (ah*X+al)(bh*X+bl) = ah*bh*X*X + ((ah+al)(bh+bl) - ah*bh - al*bl)*X + al*bl
    int shift = bsize >> 1;
    // These start as null and are cleared again once released, so the fail label can release
    // whatever exists at that moment.
    UmLongObject *ah = nullptr, *al = nullptr, *bh = nullptr, *bl = nullptr;
    UmLongObject *ret = nullptr, *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
    int i;

    if (kmul_split(a, shift, &ah, &al) < 0)
        goto fail;
    if (a == b) {
        // Sharing the halves keeps the squares recognisable: k_mul(ah, bh) then gets the same
        // object twice and can use the squaring cutoff and the shorter loop in x_mul. t2 is set to
        // t1 below for the same reason.
        bh = ah;
        bl = al;
        Um_INCREF(bh);
        Um_INCREF(bl);
    } else if (kmul_split(b, shift, &bh, &bl) < 0) {
        goto fail;
    }

    // For 100 and 120 digits, shift is 60 and the result has 220. ah*bh goes to digits 120 and up,
    // al*bl to digits 0 to 119, and the middle term is added from digit 60, where 160 digits of
    // room remain.
    ret = _UmLong_New(asize + bsize);
    if (ret == nullptr)
        goto fail;

    // ah*bh into the high digits, the digits above it zeroed.
    if ((t1 = k_mul(ah, bh)) == nullptr)
        goto fail;
    // ret is not cleared when it is made, so both products are followed by zero filling of the gap
    // above them. After the two steps every digit of ret has a value.
    memcpy(ret->lg_digit + 2 * shift, t1->lg_digit, (size_t)t1->ob_size * sizeof(digit));
    i = ret->ob_size - 2 * shift - t1->ob_size;
    if (i)
        memset(ret->lg_digit + 2 * shift + t1->ob_size, 0, (size_t)i * sizeof(digit));

    // al*bl into the low digits, the rest up to 2*shift zeroed.
    if ((t2 = k_mul(al, bl)) == nullptr)
        goto fail;
    memcpy(ret->lg_digit, t2->lg_digit, (size_t)t2->ob_size * sizeof(digit));
    i = 2 * shift - t2->ob_size;
    if (i)
        memset(ret->lg_digit + t2->ob_size, 0, (size_t)i * sizeof(digit));

    // Subtract both from the middle; borrows out of the top are harmless
    // because the final result fits.
    i = ret->ob_size - shift;
    (void)v_isub(ret->lg_digit + shift, i, t2->lg_digit, t2->ob_size);
    // t1 and t2 are separate copies, which the subtractions need: the part of ret that changes
    // overlaps both places where the products were stored. After its subtraction a product is no
    // longer needed and is released early to limit memory use in deep recursion.
    Um_CLEAR(t2);
    (void)v_isub(ret->lg_digit + shift, i, t1->lg_digit, t1->ob_size);
    Um_CLEAR(t1);

    if ((t1 = x_add(ah, al)) == nullptr)
        goto fail;
    Um_CLEAR(ah);
    Um_CLEAR(al);
    if (a == b) {
        t2 = t1;
        Um_INCREF(t2);
    } else if ((t2 = x_add(bh, bl)) == nullptr) {
        goto fail;
    }
    Um_CLEAR(bh);
    Um_CLEAR(bl);

    // The third and last product, (ah+al)*(bh+bl). After the subtractions above, adding it leaves
    // ah*bl + al*bh in the middle position.
    t3 = k_mul(t1, t2);
    Um_CLEAR(t1);
    Um_CLEAR(t2);
    if (t3 == nullptr)
        goto fail;
    if (t3->ob_size > i) {
        // Cannot happen for normalised operands: the middle sum always
        // fits the room above the split.
        UmErr_SetString(UmExc_SystemError, "long multiplication overflowed its result");
        goto fail;
    }
    (void)v_iadd(ret->lg_digit + shift, i, t3->lg_digit, t3->ob_size);
    Um_CLEAR(t3);
    return long_normalize(ret);

fail:
    Um_XDECREF(ret);
    Um_XDECREF(ah);
    Um_XDECREF(al);
    Um_XDECREF(bh);
    Um_XDECREF(bl);
    Um_XDECREF(t1);
    Um_XDECREF(t2);
    Um_XDECREF(t3);
    return nullptr;
}

// a (asize > cutoff) times a b of at least twice its size, one slice of b
// of a's size at a time.
UmLongObject *k_lopsided_mul(UmLongObject *a, UmLongObject *b) {
    const int asize = ABS(a->ob_size);
    int bsize = ABS(b->ob_size);
    UmLongObject *ret = _UmLong_New(asize + bsize);
    if (ret == nullptr)
        return nullptr;
    // The partial products are added in, so the result has to start as zero.
    memset(ret->lg_digit, 0, (size_t)ret->ob_size * sizeof(digit));
    UmLongObject *bslice = _UmLong_New(asize);
    if (bslice == nullptr) {
        Um_DECREF(ret);
        return nullptr;
    }
    int nbdone = 0;
    while (bsize > 0) {
        // With 80 digits in a and 200 in b the slices have 80, 80 and 40 digits and their products
        // are added at digits 0, 80 and 160. k_mul chooses the method for each slice anew.
        const int nbtouse = bsize < asize ? bsize : asize;
        memcpy(bslice->lg_digit, b->lg_digit + nbdone, (size_t)nbtouse * sizeof(digit));
        // bslice is one buffer used again for each slice. Its size has to be set every time
        // because long_normalize may have reduced it for the slice before.
        bslice->ob_size = nbtouse;
        long_normalize(bslice);
        if (bslice->ob_size != 0) {
            UmLongObject *product = k_mul(a, bslice);
            if (product == nullptr) {
                Um_DECREF(ret);
                Um_DECREF(bslice);
                return nullptr;
            }
            (void)v_iadd(ret->lg_digit + nbdone, ret->ob_size - nbdone, product->lg_digit,
                         product->ob_size);
            Um_DECREF(product);
        }
        bsize -= nbtouse;
        nbdone += nbtouse;
    }
    Um_DECREF(bslice);
    return long_normalize(ret);
}

// Signed product.
UmLongObject *long_mul_longs(UmLongObject *a, UmLongObject *b) {
    UmLongObject *z = k_mul(a, b);
    // The exclusive or is negative exactly when the signs differ. A product of zero is unaffected,
    // since negating 0 gives 0.
    if (z != nullptr && ((a->ob_size ^ b->ob_size) < 0))
        z->ob_size = -(z->ob_size);
    return z;
}

// |a| * n + extra for single digits n and extra.
UmLongObject *muladd1(UmLongObject *a, twodigits n, digit extra) {
    int size_a = ABS(a->ob_size);
    UmLongObject *z = _UmLong_New(size_a + 1);
    if (z == nullptr)
        return nullptr;
    // carry starts with extra, so it is added at the lowest digit; the last carry becomes the top
    // digit and is trimmed when zero.
    twodigits carry = extra;
    int i;
    for (i = 0; i < size_a; ++i) {
        carry += (twodigits)a->lg_digit[i] * n;
        z->lg_digit[i] = (digit)(carry & MASK);
        carry >>= SHIFT;
    }
    z->lg_digit[i] = (digit)carry;
    return long_normalize(z);
}

// |a| divided by the single digit n; *prem receives the remainder.
UmLongObject *divrem1(UmLongObject *a, digit n, digit *prem) {
    const int size = ABS(a->ob_size);
    UmLongObject *z = _UmLong_New(size);
    if (z == nullptr)
        return nullptr;
    *prem = inplace_divrem1(z->lg_digit, a->lg_digit, size, n);
    return long_normalize(z);
}

// Knuth's long division of the magnitudes (|w1| has at least two digits
// and |v1| >= |w1|); the quotient is returned, the remainder stored in
// *prem. Polls for signals once per quotient digit.
UmLongObject *x_divrem(UmLongObject *v1, UmLongObject *w1, UmLongObject **prem) {
    int size_w = ABS(w1->ob_size);
    // Both operands are scaled by d so that the top digit of w is at least BASE / 2, which makes
    // the quotient estimate below close. A top digit of 3 gives d = 32768 / 4 = 8192 and a new top
    // digit of at least 24576. w keeps its digit count, because d * (top + 1) does not exceed
    // BASE. The quotient is not affected, and the remainder is divided by d at the end.
    digit d = (digit)(BASE / (w1->lg_digit[size_w - 1] + 1));
    UmLongObject *v = muladd1(v1, d, 0);
    UmLongObject *w = muladd1(w1, d, 0);
    if (v == nullptr || w == nullptr) {
        Um_XDECREF(v);
        Um_XDECREF(w);
        return nullptr;
    }
    int size_v = ABS(v->ob_size);
    UmLongObject *a = _UmLong_New(size_v - size_w + 1);
    const digit wtop = w->lg_digit[size_w - 1];
    const digit wnext = w->lg_digit[size_w - 2];

    // k is the quotient digit being found and j = k + size_w the matching top position in v. When
    // v did not grow by the scaling, the first round reads position size_v as zero. A failed
    // allocation of a skips the loop and is handled after it.
    for (int j = size_v, k = (a ? a->ob_size : 0) - 1; a != nullptr && k >= 0; --j, --k) {
        digit vj = (j >= size_v) ? 0 : v->lg_digit[j];
        if (sigcheck_failed()) {
            Um_CLEAR(a);
            break;
        }
        twodigits top2 = ((twodigits)vj << SHIFT) + v->lg_digit[j - 1];
        // Estimates q from the top two digits of v and the top digit of w. When vj equals wtop the
        // division would give a value too large for a digit, so the largest digit is used. The
        // loop below lowers the estimate by looking at one more digit of each operand.
        twodigits q = vj == wtop ? (twodigits)MASK : top2 / wtop;
        while ((twodigits)wnext * q > ((top2 - q * wtop) << SHIFT) + v->lg_digit[j - 2])
            --q;

        stwodigits carry = 0;
        int i;
        for (i = 0; i < size_w && i + k < size_v; ++i) {
            twodigits z = (twodigits)w->lg_digit[i] * q;
            stwodigits zz = (stwodigits)(z >> SHIFT);
            // Subtracts q * w from v in place. carry is zero or negative here, and t & MASK gives
            // the right digit for a negative t as well. The right shift has to keep the sign so
            // that the borrow moves on.
            stwodigits t = carry + (stwodigits)v->lg_digit[i + k] - (stwodigits)(z & MASK);
            v->lg_digit[i + k] = (digit)(t & MASK);
            carry = (t >> SHIFT) - zz;
        }
        // The top digit of this part of v is used up by the subtraction, so it is cleared. If
        // carry is still not zero after adding it, more was taken away than was there, and the
        // branch below puts w back.
        if (i + k < size_v) {
            carry += v->lg_digit[i + k];
            v->lg_digit[i + k] = 0;
        }
        if (carry == 0) {
            a->lg_digit[k] = (digit)q;
        } else {
            // q was one too large: add w back once.
            a->lg_digit[k] = (digit)(q - 1);
            carry = 0;
            for (i = 0; i < size_w && i + k < size_v; ++i) {
                stwodigits t = carry + v->lg_digit[i + k] + w->lg_digit[i];
                v->lg_digit[i + k] = (digit)(t & MASK);
                carry = t >> SHIFT;
            }
        }
    }

    if (a == nullptr) {
        *prem = nullptr;
    } else {
        // v now holds the remainder times d. Dividing by d undoes the scaling exactly, so the
        // remainder of that division carries no information.
        a = long_normalize(a);
        digit unused;
        *prem = divrem1(long_normalize(v), d, &unused);
        if (*prem == nullptr)
            Um_CLEAR(a);
    }
    Um_DECREF(v);
    Um_DECREF(w);
    return a;
}

// Truncating division: the quotient has the sign of a*b, the remainder the
// sign of a. 0, or -1 with an error.
int long_divrem(UmLongObject *a, UmLongObject *b, UmLongObject **pdiv, UmLongObject **prem) {
    int size_a = ABS(a->ob_size), size_b = ABS(b->ob_size);
    UmLongObject *z;

    if (size_b == 0) {
        UmErr_SetString(UmExc_ZeroDivisionError, "long division or modulo by zero");
        return -1;
    }
    // Comparing top digits is a shortcut. Operands of the same size and top digit go on to the
    // full division, which also gives quotient 0 when |a| is smaller.
    if (size_a < size_b ||
        (size_a == size_b && a->lg_digit[size_a - 1] < b->lg_digit[size_b - 1])) {
        // |a| < |b|: the quotient is 0 and the remainder a (as an exact
        // long, so that no subtype instance comes out of arithmetic).
        *pdiv = _UmLong_New(0);
        if (*pdiv == nullptr)
            return -1;
        // *prem may be the object a itself, with one more reference. This path returns before the
        // sign changes at the end, so those apply to newly made objects alone.
        if (UmLong_CheckExact((UmObject *)a)) {
            Um_INCREF(a);
            *prem = a;
        } else if ((*prem = (UmLongObject *)_UmLong_Copy(a)) == nullptr) {
            Um_CLEAR(*pdiv);
            return -1;
        }
        return 0;
    }
    if (size_b == 1) {
        digit rem = 0;
        z = divrem1(a, b->lg_digit[0], &rem);
        if (z == nullptr)
            return -1;
        *prem = (UmLongObject *)UmLong_FromLong((long)rem);
        if (*prem == nullptr) {
            Um_DECREF(z);
            return -1;
        }
    } else {
        z = x_divrem(a, b, prem);
        if (z == nullptr)
            return -1;
    }
    // -7 divided by 2 gives the magnitudes 3 and 1 and then -3 and -1, which satisfies a = div * b
    // + rem.
    if ((a->ob_size < 0) != (b->ob_size < 0))
        z->ob_size = -(z->ob_size);
    if (a->ob_size < 0 && (*prem)->ob_size != 0)
        (*prem)->ob_size = -((*prem)->ob_size);
    *pdiv = z;
    return 0;
}

// Floor division: the remainder has the sign of w. Either output may be
// null when not wanted. 0, or -1 with an error.
int l_divmod(UmLongObject *v, UmLongObject *w, UmLongObject **pdiv, UmLongObject **pmod) {
    UmLongObject *div, *mod;
    if (long_divrem(v, w, &div, &mod) < 0)
        return -1;
    // Moves from truncation to floor when the remainder is not zero and its sign differs from that
    // of w: add w to the remainder and take one from the quotient, which keeps v = div * w + mod.
    // For -7 and 2, (-3, -1) becomes (-4, 1).
    if ((mod->ob_size < 0 && w->ob_size > 0) || (mod->ob_size > 0 && w->ob_size < 0)) {
        UmLongObject *temp = long_add_longs(mod, w);
        Um_DECREF(mod);
        mod = temp;
        if (mod == nullptr) {
            Um_DECREF(div);
            return -1;
        }
        UmLongObject *one = (UmLongObject *)UmLong_FromLong(1L);
        if (one == nullptr || (temp = long_sub_longs(div, one)) == nullptr) {
            Um_DECREF(mod);
            Um_DECREF(div);
            Um_XDECREF(one);
            return -1;
        }
        Um_DECREF(one);
        Um_DECREF(div);
        div = temp;
    }
    // Callers own what they receive. A part they did not ask for is released here, which lets
    // long_div and long_mod share this function.
    if (pdiv)
        *pdiv = div;
    else
        Um_DECREF(div);
    if (pmod)
        *pmod = mod;
    else
        Um_DECREF(mod);
    return 0;
}

// |a| shifted left by count bits (count >= 0).
UmLongObject *mag_lshift(UmLongObject *a, long long count) {
    long long wordshift = count / SHIFT;
    int remshift = (int)(count % SHIFT);
    int oldsize = ABS(a->ob_size);
    // Computed in 64 bits and checked before the cast, so a huge shift count ends in MemoryError
    // and not in a wrapped size.
    long long newsize = oldsize + wordshift + (remshift ? 1 : 0);
    if (newsize > MAX_LONG_DIGITS) {
        UmErr_NoMemory();
        return nullptr;
    }
    UmLongObject *z = _UmLong_New((int)newsize);
    if (z == nullptr)
        return nullptr;
    int ws = (int)wordshift;
    for (int i = 0; i < ws; i++)
        z->lg_digit[i] = 0;
    twodigits accum = 0;
    int i = ws;
    for (int j = 0; j < oldsize; i++, j++) {
        // accum carries the bits that cross into the next digit. 5 << 17 is one whole digit and 2
        // bits: digit 0 is zero, digit 1 is 5 << 2 = 20, and the extra top digit is zero and is
        // trimmed.
        accum |= (twodigits)a->lg_digit[j] << remshift;
        z->lg_digit[i] = (digit)(accum & MASK);
        accum >>= SHIFT;
    }
    if (remshift)
        z->lg_digit[newsize - 1] = (digit)accum;
    return long_normalize(z);
}

// |a| shifted right by count bits (count >= 0); *inexact (when given) is
// set when bits that were not zero were dropped.
UmLongObject *mag_rshift(UmLongObject *a, long long count, bool *inexact) {
    int size_a = ABS(a->ob_size);
    long long wordshift = count / SHIFT;
    int loshift = (int)(count % SHIFT);
    long long newsize = size_a - wordshift;
    // Has to come before the early return below: a value shifted out completely gives 0 but still
    // counts as inexact if it was not zero.
    if (inexact) {
        bool lost = false;
        long long whole = wordshift < size_a ? wordshift : size_a;
        for (long long i = 0; i < whole && !lost; i++)
            lost = a->lg_digit[i] != 0;
        if (!lost && wordshift < size_a && loshift)
            lost = (a->lg_digit[wordshift] & ((1u << loshift) - 1)) != 0;
        *inexact = lost;
    }
    if (newsize <= 0)
        return _UmLong_New(0);
    // A result digit takes its low part from digit j and its high part from digit j + 1. 100000 >>
    // 4 with {1696, 3} gives 1696 >> 4 = 106 and 3 << 11 = 6144, together 6250. With loshift 0,
    // himask is 0 and the digits are copied unchanged.
    int hishift = SHIFT - loshift;
    digit lomask = (digit)((1u << hishift) - 1);
    digit himask = (digit)(MASK ^ lomask);
    UmLongObject *z = _UmLong_New((int)newsize);
    if (z == nullptr)
        return nullptr;
    int ws = (int)wordshift;
    for (int i = 0, j = ws; i < (int)newsize; i++, j++) {
        z->lg_digit[i] = (digit)((a->lg_digit[j] >> loshift) & lomask);
        if (i + 1 < (int)newsize)
            z->lg_digit[i] |= (digit)((a->lg_digit[j + 1] << hishift) & himask);
    }
    return long_normalize(z);
}

// Exact double of a long of at most 53 bits.
double small_long_double(const UmLongObject *v) {
    double x = 0.0;
    for (int i = ABS(v->ob_size); --i >= 0;)
        x = x * (double)BASE + (double)v->lg_digit[i];
    return v->ob_size < 0 ? -x : x;
}

// a / b correctly rounded to a double. 0, or -1 with ZeroDivisionError or
// OverflowError.
int true_divide_value(UmLongObject *a, UmLongObject *b, double *result) {
    if (b->ob_size == 0) {
        UmErr_SetString(UmExc_ZeroDivisionError, "long division or modulo by zero");
        return -1;
    }
    // A zero a counts as positive here, so dividing it by a negative b gives -0.0.
    bool negate = (a->ob_size < 0) != (b->ob_size < 0);
    if (a->ob_size == 0) {
        *result = negate ? -0.0 : 0.0;
        return 0;
    }
    long long a_bits = long_bits(a), b_bits = long_bits(b);
    // Both exact as doubles: one correctly rounded division.
    if (a_bits <= DBL_MANT_DIG && b_bits <= DBL_MANT_DIG) {
        *result = small_long_double(a) / small_long_double(b);
        return 0;
    }
    // The quotient lies between 2**(diff - 1) and 2**(diff + 1). That is enough to reject a
    // certain overflow, and to return zero for results below half of the smallest subnormal
    // double, without dividing.
    long long diff = a_bits - b_bits;
    if (diff > DBL_MAX_EXP)
        goto overflow;
    if (diff < DBL_MIN_EXP - DBL_MANT_DIG - 1) {
        *result = negate ? -0.0 : 0.0;
        return 0;
    }
    {
        // x = floor(|a| / |b| / 2**shift) with DBL_MANT_DIG + 2 or + 3
        // bits (fewer for subnormal results), and a flag for the rest.
        long long shift = (diff > DBL_MIN_EXP ? diff : DBL_MIN_EXP) - DBL_MANT_DIG - 2;
        bool inexact = false;
        // A negative shift scales a up and loses nothing; a positive one drops low bits and notes
        // in inexact whether they mattered. If a and b have the same bit length, shift is -55 and
        // the quotient has 55 or 56 bits.
        UmLongObject *x = shift <= 0 ? mag_lshift(a, -shift) : mag_rshift(a, shift, &inexact);
        if (x == nullptr)
            return -1;
        if (x->ob_size < 0)
            x->ob_size = -x->ob_size;
        UmLongObject *bmag = b;
        UmRef bcopy;
        if (b->ob_size < 0) {
            // b belongs to the caller and may be shared, so a copy is given the positive sign.
            bcopy.reset(_UmLong_Copy(b));
            if (!bcopy) {
                Um_DECREF(x);
                return -1;
            }
            bmag = as_long(bcopy.get());
            bmag->ob_size = -bmag->ob_size;
        }
        UmLongObject *q, *r;
        int rc = long_divrem(x, bmag, &q, &r);
        Um_DECREF(x);
        if (rc < 0)
            return -1;
        inexact = inexact || r->ob_size != 0;
        Um_DECREF(r);
        if (q->ob_size == 0) {
            Um_DECREF(q);
            *result = negate ? -0.0 : 0.0;
            return 0;
        }
        // q is a fresh long of our own: round it in place at the position
        // the double's precision leaves.
        long long q_bits = long_bits(q);
        // For subnormal results the lowest bit a double can hold is fixed, so fewer bits of q can
        // be kept. extra_bits, the number to round away, follows from whichever limit is stricter
        // and is 2 or 3.
        long long lowest = DBL_MIN_EXP - shift;
        int extra_bits = (int)((q_bits > lowest ? q_bits : lowest) - DBL_MANT_DIG);
        unsigned mask = 1u << (extra_bits - 1);
        unsigned low = q->lg_digit[0] | (inexact ? 1u : 0u);
        // Rounds half to even. With 2 extra bits, mask is 2 and the second test looks at bits 0
        // and 2, the remainder flag and the lowest kept bit. Low bits 010 are an exact tie with an
        // even neighbour and go down to 0; 110 is a tie with an odd one and goes up to 8; 011 is
        // above half and goes up to 4.
        if ((low & mask) && (low & (3u * mask - 1u)))
            low += mask;
        // May reach 2**15, which the 16-bit digit holds; the conversion
        // below carries it.
        q->lg_digit[0] = (digit)(low & ~(2u * mask - 1u));
        double dx = 0.0;
        for (int i = q->ob_size; --i >= 0;)
            dx = dx * (double)BASE + (double)q->lg_digit[i];
        Um_DECREF(q);
        // Rounding can carry q up to 2**q_bits, which pushes a result just below the limit over
        // it; this is tested before ldexp so that the error is raised and no infinity is returned.
        if (shift + q_bits >= DBL_MAX_EXP &&
            (shift + q_bits > DBL_MAX_EXP || dx == ldexp(1.0, (int)q_bits)))
            goto overflow;
        double res = ldexp(dx, (int)shift);
        *result = negate ? -res : res;
        return 0;
    }

overflow:
    UmErr_SetString(UmExc_OverflowError, "long/long too large for a float");
    return -1;
}

// An int or long operand as a long (new reference in out): 1; 0 for any
// other type; -1 with an error.
int convert_to_long(UmObject *v, UmRef &out) {
    // The test covers subtypes, so code after a conversion cannot assume an exact long;
    // long_divrem checks for that where it hands out its argument.
    if (UmLong_Check(v)) {
        out = UmRef::borrow(v);
        return 1;
    }
    if (UmInt_Check(v)) {
        out.reset(UmLong_FromLong(UmInt_AS_LONG(v)));
        return out ? 1 : -1;
    }
    return 0;
}

}  // namespace

// Declares a and b in the scope of the caller, with a_ref and b_ref owning them until the function
// returns. That is why it is not wrapped in a block of its own, and why results that outlive the
// function need their own reference. It may return from the calling function, so it belongs before
// anything that would need releasing.
#define CONVERT_BINOP(v, w, a, b)                               \
    UmRef a##_ref, b##_ref;                                     \
    {                                                           \
        int ca_ = convert_to_long((v), a##_ref);                \
        if (ca_ < 0)                                            \
            return nullptr;                                     \
        int cb_ = ca_ ? convert_to_long((w), b##_ref) : 0;      \
        if (cb_ < 0)                                            \
            return nullptr;                                     \
        if (!ca_ || !cb_)                                       \
            Um_RETURN_NOTIMPLEMENTED;                           \
    }                                                           \
    UmLongObject *a = as_long(a##_ref.get());                   \
    UmLongObject *b = as_long(b##_ref.get())

// --- Slots -------------------------------------------------------------

static void long_dealloc(UmObject *v) { v->ob_type->tp_free(v); }

// The repr ends in L (5L), while str below gives the bare digits.
static UmObject *long_repr(UmObject *v) { return _UmLong_Format(v, 10, 1); }

static UmObject *long_str(UmObject *v) { return _UmLong_Format(v, 10, 0); }

static int long_compare(UmObject *va, UmObject *vb) {
    UmLongObject *a = as_long(va), *b = as_long(vb);
    int sign;
    // ob_size carries the sign, so for normalised values a larger ob_size means a larger value: -3
    // digits lie below -1 digit and that below 2. Digits are compared only when sizes are equal,
    // and the result is turned round for negative values, where the larger magnitude is the
    // smaller number.
    if (a->ob_size != b->ob_size) {
        sign = a->ob_size < b->ob_size ? -1 : 1;
    } else {
        int i = ABS(a->ob_size);
        while (--i >= 0 && a->lg_digit[i] == b->lg_digit[i])
            ;
        if (i < 0)
            sign = 0;
        else {
            sign = (int)a->lg_digit[i] - (int)b->lg_digit[i];
            if (a->ob_size < 0)
                sign = -sign;
        }
    }
    return sign < 0 ? -1 : sign > 0 ? 1 : 0;
}

// Rotating sum of the digits from the top; equals the int hash for every
// value that fits an int.
static long long_hash(UmObject *vv) {
    UmLongObject *v = as_long(vv);
    int i = v->ob_size;
    bool neg = false;
    if (i < 0) {
        neg = true;
        i = -i;
    }
    uint32_t x = 0;
    while (--i >= 0) {
        // A rotation by 15 bits, so bits pushed out at the top come back at the bottom and high
        // digits still influence the hash. For 100000, 3 moves up to 98304 and adding 1696 gives
        // 100000; nothing wraps until the magnitude exceeds 32 bits.
        x = (x << SHIFT) | (x >> (32 - SHIFT));
        x += v->lg_digit[i];
    }
    if (neg)
        x = 0u - x;
    long h = (long)x;
    // -1 is kept free as the error result of a hash function, so that value is changed to -2.
    return h == -1 ? -2 : h;
}

static UmObject *long_add(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    return (UmObject *)long_add_longs(a, b);
}

static UmObject *long_sub(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    return (UmObject *)long_sub_longs(a, b);
}

static UmObject *long_mul(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    return (UmObject *)long_mul_longs(a, b);
}

static UmObject *long_div(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    UmLongObject *div;
    if (l_divmod(a, b, &div, nullptr) < 0)
        return nullptr;
    return (UmObject *)div;
}

static UmObject *long_classic_div(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    // When warnings are turned into errors, UmErr_Warn reports failure and the division is not
    // carried out.
    if (Um_DivisionWarningFlag &&
        UmErr_Warn(UmExc_DeprecationWarning, "classic long division") < 0)
        return nullptr;
    UmLongObject *div;
    if (l_divmod(a, b, &div, nullptr) < 0)
        return nullptr;
    return (UmObject *)div;
}

static UmObject *long_true_divide(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    double r;
    if (true_divide_value(a, b, &r) < 0)
        return nullptr;
    return UmFloat_FromDouble(r);
}

static UmObject *long_mod(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    UmLongObject *mod;
    if (l_divmod(a, b, nullptr, &mod) < 0)
        return nullptr;
    return (UmObject *)mod;
}

static UmObject *long_divmod(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    UmLongObject *div, *mod;
    if (l_divmod(a, b, &div, &mod) < 0)
        return nullptr;
    UmObject *z = UmTuple_New(2);
    if (z == nullptr) {
        Um_DECREF(div);
        Um_DECREF(mod);
        return nullptr;
    }
    // The tuple takes over both references, so div and mod are released by hand only when it could
    // not be created.
    UmTuple_SET_ITEM(z, 0, (UmObject *)div);
    UmTuple_SET_ITEM(z, 1, (UmObject *)mod);
    return z;
}

static UmObject *long_pow(UmObject *v, UmObject *w, UmObject *x) {
    CONVERT_BINOP(v, w, a_in, b);
    UmLongObject *a = a_in;
    // a gets a reference of its own because it may be replaced by the reduced base further down,
    // and the exit code releases it either way.
    Um_INCREF(a);
    UmLongObject *c = nullptr;  // the modulus, made positive
    UmLongObject *z = nullptr;  // the accumulated result
    UmLongObject *temp = nullptr;
    UmLongObject *table[32] = {};
    bool negative_output = false;

    if (UmLong_Check(x)) {
        c = as_long(x);
        Um_INCREF(c);
    } else if (UmInt_Check(x)) {
        c = (UmLongObject *)UmLong_FromLong(UmInt_AS_LONG(x));
        if (c == nullptr)
            goto error;
    } else if (x != Um_None) {
        Um_DECREF(a);
        Um_RETURN_NOTIMPLEMENTED;
    }

    if (b->ob_size < 0) {
        if (c) {
            UmErr_SetString(UmExc_TypeError,
                            "pow() 2nd argument cannot be negative when 3rd argument specified");
            goto error;
        }
        // This return does not pass the cleanup at the end. That is in order because c is null
        // here and z, temp and the table are still empty, so a is the one reference to give back.
        Um_DECREF(a);
        // The float slot converts the operands to doubles itself.
        return UmFloat_Type.tp_as_number->nb_power(v, w, x);
    }

    if (c) {
        if (c->ob_size == 0) {
            UmErr_SetString(UmExc_ValueError, "pow() 3rd argument cannot be 0");
            goto error;
        }
        if (c->ob_size < 0) {
            negative_output = true;
            // The caller's modulus must keep its sign, so a copy is negated. The work is done with
            // the positive modulus and the result moved into the negative range at the end.
            temp = (UmLongObject *)_UmLong_Copy(c);
            if (temp == nullptr)
                goto error;
            Um_DECREF(c);
            c = temp;
            temp = nullptr;
            c->ob_size = -c->ob_size;
        }
        // Everything is 0 modulo 1. Without this case an exponent of 0 would return the starting
        // value 1, which is not reduced. A modulus of -1 comes here as well.
        if (c->ob_size == 1 && c->lg_digit[0] == 1) {
            z = (UmLongObject *)UmLong_FromLong(0L);
            goto done;
        }
        // A non-negative base keeps the reductions simple.
        if (a->ob_size < 0) {
            // pow(-2, 3, 5) continues with base 3, and 27 % 5 = 2 agrees with -8 % 5 = 2.
            if (l_divmod(a, c, nullptr, &temp) < 0)
                goto error;
            Um_DECREF(a);
            a = temp;
            temp = nullptr;
        }
    }

    // With an exponent of 0 neither loop runs and this 1 is the result.
    z = (UmLongObject *)UmLong_FromLong(1L);
    if (z == nullptr)
        goto error;

// X = X % c when there is a modulus.
#define REDUCE(X)                                         \
    do {                                                  \
        if (c != nullptr) {                               \
            if (l_divmod(X, c, nullptr, &temp) < 0)       \
                goto error;                               \
            Um_XDECREF(X);                                \
            X = temp;                                     \
            temp = nullptr;                               \
        }                                                 \
    } while (0)

// result = X * Y, reduced.
#define MULT(X, Y, result)                                \
    do {                                                  \
        temp = long_mul_longs(X, Y);                      \
        if (temp == nullptr)                              \
            goto error;                                   \
        Um_XDECREF(result);                               \
        result = temp;                                    \
        temp = nullptr;                                   \
        REDUCE(result);                                   \
    } while (0)

    if (b->ob_size <= FIVEARY_CUTOFF) {
        // Left-to-right binary exponentiation.
        for (int i = b->ob_size - 1; i >= 0; --i) {
            digit bi = b->lg_digit[i];
            // For each exponent bit from the top, z is squared, and multiplied by a when the bit
            // is set. Exponent 5 ends in the bits 101: z becomes a, then a**2, then a**4 * a. The
            // zero bits before them only square 1. Squaring passes the same object twice, which
            // k_mul recognises. The result is reduced after each product, so it does not outgrow
            // the modulus.
            for (digit j = (digit)1 << (SHIFT - 1); j != 0; j >>= 1) {
                MULT(z, z, z);
                if (bi & j)
                    MULT(z, a, z);
            }
        }
    } else {
        // Left-to-right 5-ary exponentiation with a table of a**0..a**31.
        Um_INCREF(z);
        // The 1 is shared between the table and z, with a reference for each; MULT later replaces
        // z and leaves the table entry alone.
        table[0] = z;
        for (int i = 1; i < 32; ++i)
            MULT(table[i - 1], a, table[i]);
        for (int i = b->ob_size - 1; i >= 0; --i) {
            const digit bi = b->lg_digit[i];
            // 15 bits divide evenly into three windows of 5, at shifts 10, 5 and 0, so no window
            // crosses a digit. Each window costs five squarings and at most one multiplication,
            // where the binary method may need five. A window of 0 would multiply by 1 and is
            // skipped.
            for (int j = SHIFT - 5; j >= 0; j -= 5) {
                const int index = (bi >> j) & 0x1f;
                for (int k = 0; k < 5; ++k)
                    MULT(z, z, z);
                if (index)
                    MULT(z, table[index], z);
            }
        }
    }
#undef MULT
#undef REDUCE

    // z lies in 0 to c - 1 and has to take the sign of the original modulus. pow(2, 3, -5) has z =
    // 3 and returns 3 - 5 = -2, which is 8 % -5. A zero stays as it is.
    if (negative_output && z->ob_size != 0) {
        temp = long_sub_longs(z, c);
        if (temp == nullptr)
            goto error;
        Um_DECREF(z);
        z = temp;
        temp = nullptr;
    }
    goto done;

error:
    // Clearing z makes the shared exit return null. The code then falls through to the cleanup,
    // which also serves the successful path; unused table entries are null and are skipped.
    Um_CLEAR(z);
done:
    for (UmLongObject *t : table)
        Um_XDECREF(t);
    Um_XDECREF(a);
    Um_XDECREF(c);
    Um_XDECREF(temp);
    return (UmObject *)z;
}

static UmObject *long_neg(UmObject *v) {
    UmLongObject *a = as_long(v);
    // An exact zero is its own negative and can be shared. A zero of a subtype still goes through
    // the copy, so that the result is a plain long.
    if (a->ob_size == 0 && UmLong_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    UmObject *z = _UmLong_Copy(a);
    if (z != nullptr)
        as_long(z)->ob_size = -(a->ob_size);
    return z;
}

static UmObject *long_pos(UmObject *v) {
    if (UmLong_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    return _UmLong_Copy(as_long(v));
}

static UmObject *long_abs(UmObject *v) {
    if (as_long(v)->ob_size < 0)
        return long_neg(v);
    return long_pos(v);
}

static int long_nonzero(UmObject *v) { return as_long(v)->ob_size != 0; }

// ~x = -(x + 1).
static UmObject *long_invert(UmObject *v) {
    UmRef one(UmLong_FromLong(1L));
    if (!one)
        return nullptr;
    UmLongObject *x = long_add_longs(as_long(v), as_long(one.get()));
    if (x == nullptr)
        return nullptr;
    // The sum is a new object, so its sign can be turned in place: 5 gives 6 and then -6. For -1
    // the sum is 0, and ~-1 is 0.
    x->ob_size = -(x->ob_size);
    return (UmObject *)x;
}

// The shift count as a native int: OverflowError beyond 32 bits,
// ValueError when negative. -1 on error.
static long shift_count(UmLongObject *b) {
    long n = UmLong_AsLong((UmObject *)b);
    // A real count of -1 passes this test, as no error is pending, and is then refused as
    // negative. Callers can take a negative return as a failure with the exception already set.
    if (n == -1 && UmErr_Occurred())
        return -1;
    if (n < 0) {
        UmErr_SetString(UmExc_ValueError, "negative shift count");
        return -1;
    }
    return n;
}

static UmObject *long_rshift(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    if (a->ob_size < 0) {
        // Rounds toward minus infinity: ~((~a) >> n).
        UmRef a1(long_invert((UmObject *)a));
        if (!a1)
            return nullptr;
        // -5 >> 1 goes through ~-5 = 4 and 4 >> 1 = 2 to ~2 = -3. A plain shift of the magnitude
        // would give -2. The inner call gets a value of 0 or more, so it does not come back to
        // this branch.
        UmRef a2(long_rshift(a1.get(), (UmObject *)b));
        if (!a2)
            return nullptr;
        return long_invert(a2.get());
    }
    long shiftby = shift_count(b);
    if (shiftby < 0)
        return nullptr;
    return (UmObject *)mag_rshift(a, shiftby, nullptr);
}

static UmObject *long_lshift(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    long shiftby = shift_count(b);
    if (shiftby < 0)
        return nullptr;
    // Returns early so that zero with a huge count does not ask for a huge object. The count has
    // been checked by then, so a negative one is an error for zero too.
    if (a->ob_size == 0)
        return (UmObject *)_UmLong_New(0);
    UmLongObject *z = mag_lshift(a, shiftby);
    if (z != nullptr && a->ob_size < 0)
        z->ob_size = -(z->ob_size);
    return (UmObject *)z;
}

// The bitwise operations with two's complement meaning, worked out on
// one's complement magnitudes through De Morgan's laws.
static UmObject *long_bitwise(UmLongObject *a, int op, UmLongObject *b) {
    digit maska, maskb;
    UmRef aref, bref;
    // A negative x is replaced by ~x, which is not negative, and a mask of ones that turns its
    // digits back while they are read. Digits beyond the end of an operand read as its mask, which
    // acts as an endless sign extension.
    if (a->ob_size < 0) {
        aref.reset(long_invert((UmObject *)a));
        maska = MASK;
    } else {
        aref = UmRef::borrow((UmObject *)a);
        maska = 0;
    }
    if (!aref)
        return nullptr;
    if (b->ob_size < 0) {
        bref.reset(long_invert((UmObject *)b));
        maskb = MASK;
    } else {
        bref = UmRef::borrow((UmObject *)b);
        maskb = 0;
    }
    if (!bref)
        return nullptr;
    a = as_long(aref.get());
    b = as_long(bref.get());

    bool negz = false;
    switch (op) {
    case '^':
        // The cases below rearrange the operation so that the result has no endless run of ones
        // and fits a finite magnitude; negz asks for a final ~. For -6 & -4, the operands become 5
        // and 3, the operation becomes 5 | 3 = 7, and ~7 = -8.
        if (maska != maskb) {
            maska ^= MASK;
            negz = true;
        }
        break;
    case '&':
        if (maska && maskb) {
            op = '|';
            maska ^= MASK;
            maskb ^= MASK;
            negz = true;
        }
        break;
    case '|':
        if (maska || maskb) {
            op = '&';
            maska ^= MASK;
            maskb ^= MASK;
            negz = true;
        }
        break;
    }

    int size_a = a->ob_size, size_b = b->ob_size;
    // For '&' an operand with a mask continues in ones and does not limit the length, so the other
    // one decides. -6 & 3 has size 1 from the 3, and (5 ^ 0x7fff) & 3 = 2. In the other operations
    // the masks no longer affect digits beyond the longer operand.
    int size_z = op == '&' ? (maska ? size_b : (maskb ? size_a : (size_a < size_b ? size_a : size_b)))
                           : (size_a > size_b ? size_a : size_b);
    UmLongObject *z = _UmLong_New(size_z);
    if (z == nullptr)
        return nullptr;
    for (int i = 0; i < size_z; ++i) {
        digit diga = (digit)((i < size_a ? a->lg_digit[i] : 0) ^ maska);
        digit digb = (digit)((i < size_b ? b->lg_digit[i] : 0) ^ maskb);
        switch (op) {
        case '&':
            z->lg_digit[i] = diga & digb;
            break;
        case '|':
            z->lg_digit[i] = diga | digb;
            break;
        default:
            z->lg_digit[i] = diga ^ digb;
            break;
        }
    }
    long_normalize(z);
    if (!negz)
        return (UmObject *)z;
    UmObject *r = long_invert((UmObject *)z);
    Um_DECREF(z);
    return r;
}

static UmObject *long_and(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    return long_bitwise(a, '&', b);
}

static UmObject *long_xor(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    return long_bitwise(a, '^', b);
}

static UmObject *long_or(UmObject *v, UmObject *w) {
    CONVERT_BINOP(v, w, a, b);
    return long_bitwise(a, '|', b);
}

static int long_coerce(UmObject **pv, UmObject **pw) {
    // On success both pointers hold new references that the caller has to release. A return of 1
    // means that the type is not handled and leaves both untouched. *pv is taken to be a long
    // already.
    if (UmInt_Check(*pw)) {
        UmObject *nw = UmLong_FromLong(UmInt_AS_LONG(*pw));
        if (nw == nullptr)
            return -1;
        *pw = nw;
        Um_INCREF(*pv);
        return 0;
    }
    if (UmLong_Check(*pw)) {
        Um_INCREF(*pv);
        Um_INCREF(*pw);
        return 0;
    }
    return 1;
}

static UmObject *long_int(UmObject *v) {
    long x = UmLong_AsLong(v);
    if (UmErr_Occurred()) {
        // A value too large for an int is not an error here: the long itself is the answer, as a
        // plain long even for a subtype instance. Other errors are passed on.
        if (UmErr_ExceptionMatches(UmExc_OverflowError)) {
            UmErr_Clear();
            if (UmLong_CheckExact(v)) {
                Um_INCREF(v);
                return v;
            }
            return _UmLong_Copy(as_long(v));
        }
        return nullptr;
    }
    return UmInt_FromLong(x);
}

static UmObject *long_long(UmObject *v) {
    Um_INCREF(v);
    return v;
}

static UmObject *long_float(UmObject *v) {
    double result = UmLong_AsDouble(v);
    // -1.0 is also a valid result, so the pending error decides.
    if (result == -1.0 && UmErr_Occurred())
        return nullptr;
    return UmFloat_FromDouble(result);
}

static UmObject *long_oct(UmObject *v) { return _UmLong_Format(v, 8, 1); }

static UmObject *long_hex(UmObject *v) { return _UmLong_Format(v, 16, 1); }

static UmObject *long_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds);

static UmObject *long_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"x", "base", nullptr};
    UmObject *x = nullptr;
    // -909 marks a base that was not given. It has to differ from 0, which is a valid base that
    // asks for the prefix to decide.
    int base = -909;

    if (type != &UmLong_Type)
        return long_subtype_new(type, args, kwds);
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|Oi:long", kwlist, &x, &base))
        return nullptr;
    // Without a value the result is 0, and a base given alone is ignored.
    if (x == nullptr)
        return UmLong_FromLong(0L);
    if (base == -909)
        return UmNumber_Long(x);
    if (UmString_Check(x)) {
        // Text behind a NUL must not be ignored silently.
        const char *s = UmString_AS_STRING(x);
        // UmLong_FromString stops at the first NUL, so the length is compared first.
        if ((int)strlen(s) != UmString_GET_SIZE(x)) {
            UmErr_SetString(UmExc_ValueError, "null byte in argument for long()");
            return nullptr;
        }
        return UmLong_FromString(s, nullptr, base);
    }
    if (UmUnicode_Check(x))
        return UmLong_FromUnicode(UmUnicode_AS_UNICODE(x), UmUnicode_GET_SIZE(x), base);
    UmErr_SetString(UmExc_TypeError, "long() can't convert non-string with explicit base");
    return nullptr;
}

// The value is computed as for long itself and its digits copied into an
// instance of the subtype.
static UmObject *long_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    // Passing UmLong_Type itself makes long_new take the ordinary path, so the two functions do
    // not call each other endlessly.
    UmRef tmp(long_new(&UmLong_Type, args, kwds));
    if (!tmp)
        return nullptr;
    // The conversion may produce a plain int, which has no digits to copy, so it is made a long
    // first. Its value is read before reset replaces the object.
    if (UmInt_Check(tmp.get()))
        tmp.reset(UmLong_FromLong(UmInt_AS_LONG(tmp.get())));
    if (!tmp)
        return nullptr;
    if (!UmLong_Check(tmp.get())) {
        UmErr_SetString(UmExc_TypeError, "long() did not return a long");
        return nullptr;
    }
    UmLongObject *t = as_long(tmp.get());
    int n = ABS(t->ob_size);
    // Allocates through the subtype with room for n digits. The sign is stored afterwards, since
    // the allocator is given a plain count.
    UmObject *newobj = type->tp_alloc(type, n);
    if (newobj == nullptr)
        return nullptr;
    as_long(newobj)->ob_size = t->ob_size;
    memcpy(as_long(newobj)->lg_digit, t->lg_digit, (size_t)n * sizeof(digit));
    return newobj;
}

static UmObject *long_getnewargs(UmObject *v, UmObject *) {
    // Hands out a plain long with the same value as the single constructor argument, so an
    // instance of a subtype can be rebuilt from it. The tuple takes over the reference to the
    // copy.
    return Um_BuildValue("(N)", _UmLong_Copy(as_long(v)));
}

static UmMethodDef long_methods[] = {
    {"__getnewargs__", UmCFunction_CAST(long_getnewargs), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static const char long_doc[] =
    "long(x[, base]) -> integer\n\nConvert a string or number to a long integer, if possible.  "
    "A floating\npoint argument will be truncated towards zero (this does not include a\nstring "
    "representation of a floating point number!)  When converting a\nstring, use the optional "
    "base.  It is an error to supply a base when\nconverting a non-string.";

// nb_divide is classic division, which may warn, while nb_floor_divide does the same calculation
// without a warning. nb_true_divide is the one division slot here that returns a float.
static UmNumberMethods long_as_number = {
    .nb_add = long_add,
    .nb_subtract = long_sub,
    .nb_multiply = long_mul,
    .nb_divide = long_classic_div,
    .nb_remainder = long_mod,
    .nb_divmod = long_divmod,
    .nb_power = long_pow,
    .nb_negative = long_neg,
    .nb_positive = long_pos,
    .nb_absolute = long_abs,
    .nb_nonzero = long_nonzero,
    .nb_invert = long_invert,
    .nb_lshift = long_lshift,
    .nb_rshift = long_rshift,
    .nb_and = long_and,
    .nb_xor = long_xor,
    .nb_or = long_or,
    .nb_coerce = long_coerce,
    .nb_int = long_int,
    .nb_long = long_long,
    .nb_float = long_float,
    .nb_oct = long_oct,
    .nb_hex = long_hex,
    .nb_floor_divide = long_div,
    .nb_true_divide = long_true_divide,
};

// An object consists of the fixed part up to lg_digit and one item per digit, with the count in
// ob_size. The number slots receive operands of mixed types, which is why the binary ones start
// with CONVERT_BINOP. Subtypes are allowed, so slots that return an operand itself check for an
// exact long where a plain result is wanted.
UmTypeObject UmLong_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "long",
    .tp_basicsize = (int)offsetof(UmLongObject, lg_digit),
    .tp_itemsize = sizeof(digit),
    .tp_dealloc = long_dealloc,
    .tp_compare = long_compare,
    .tp_repr = long_repr,
    .tp_as_number = &long_as_number,
    .tp_hash = long_hash,
    .tp_str = long_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = long_doc,
    .tp_methods = long_methods,
    .tp_new = long_new,
    .tp_free = UmObject_Free,
};
