// The audioop module: operations on sound fragments held in strs, as
// signed samples of 1, 2 or 4 bytes in the machine's (little-endian) byte
// order; sample-rate conversion; the G.711 u-law and IMA ADPCM coders.
// Every function but ratecv takes its arguments the old way, as one
// object parsed against a parenthesised format.
#include "Umbrix.h"
#include "ummodule.hpp"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Each Um-callable function parses its arguments, checks width and length before touching a byte,
// and then walks the fragment one sample or frame at a time. Samples are read through get_sample
// and written through put_sample; the rate, reversal, width and coder functions go through narrow
// and widen, so they work on a 16-bit scale whatever the width. Results go into a fresh string
// from new_output or into a number. The resampler and the ADPCM coders keep nothing between calls:
// they return their state beside the output, and the caller passes it back with the next fragment.
// The shared state is this exception object and the constant coder tables.
UmObject *AudioopError;

// ---------------------------------------------------------------------------
// Samples

int32_t get_sample(const unsigned char *p, int width) {
    // Callers must have passed width through bad_width first, since the default branch reads four
    // bytes for whatever is not 1 or 2. memcpy is used because a sample may start at an address
    // that is not aligned for int16_t or int32_t.
    switch (width) {
    case 1:
        return static_cast<signed char>(*p);
    case 2: {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    default: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

// Stores the low `width` bytes of v.
void put_sample(unsigned char *p, int width, int64_t v) {
    // The conversion reduces v modulo 2^32, so a value outside the width wraps without an error:
    // 300 stored in one byte becomes 44. Callers that want saturation must clip before calling.
    uint32_t bits = static_cast<uint32_t>(v);
    switch (width) {
    case 1:
        *p = static_cast<unsigned char>(bits);
        break;
    case 2: {
        uint16_t w = static_cast<uint16_t>(bits);
        memcpy(p, &w, 2);
        break;
    }
    default:
        memcpy(p, &bits, 4);
    }
}

// A sample through the 16-bit intermediate, and back.
int32_t narrow(const unsigned char *p, int width) {
    // Puts the sample on a 16-bit scale: one byte 0x12 becomes 0x1200, while a 4-byte sample keeps
    // its upper 16 bits and loses the lower ones.
    int32_t v = get_sample(p, width);
    if (width == 1)
        return v * 256;
    if (width == 4)
        return v >> 16;
    return v;
}

// Inverse of narrow: v is a value on the 16-bit scale and is moved to the top of the target width.
// For width 4 the shift is done on an unsigned value, so that a negative v is shifted as a plain
// bit pattern; 0x1200 becomes 0x12000000.
void widen(unsigned char *p, int width, int32_t v) {
    if (width == 1)
        put_sample(p, 1, v >> 8);
    else if (width == 4)
        put_sample(p, 4, static_cast<int64_t>(static_cast<uint32_t>(v) << 16));
    else
        put_sample(p, 2, v);
}

// The largest positive sample of a width. clip uses its negation as the lower bound, so clipped
// output is symmetric: a byte ends at -127, not -128.
double max_value(int width) { return width == 1 ? 127.0 : width == 2 ? 32767.0 : 2147483647.0; }

// The one rule by which a computed double becomes an integer: truncated
// toward zero within [lo, hi], so that a value past the bounds is held at
// them instead of wrapping; a NaN (from a factor that is no number) is 0.
int64_t clip_double(double v, double lo, double hi) {
    // NaN is the one value unequal to itself. It has to be caught here because both comparisons
    // below are false for it, and converting a NaN to an integer is undefined.
    if (v != v)
        return 0;
    if (v > hi)
        v = hi;
    else if (v < lo)
        v = lo;
    // The bounds were applied first, so the conversion stays in range; it drops the fraction
    // toward zero, giving -1 for -1.5.
    return static_cast<int64_t>(v);
}

// A sample computed in floating point, held within [-maxval, maxval].
int64_t clip(double v, int width) {
    double m = max_value(width);
    return clip_double(v, -m, m);
}

// A measurement as an int, held within the int range.
UmObject *int_result(double v) {
    return UmInt_FromLong(static_cast<long>(clip_double(v, INT_MIN, INT_MAX)));
}

// Returns nullptr so that a caller can set the exception and leave in one statement; helpers that
// return bool ignore the result.
UmObject *error(const char *message) {
    UmErr_SetString(AudioopError, message);
    return nullptr;
}

// True means the width was refused and the exception is already set, so callers just return
// nullptr. Later divisions by width depend on this check having passed.
bool bad_width(int width) {
    if (width == 1 || width == 2 || width == 4)
        return false;
    error("Size should be 1, 2 or 4");
    return true;
}

// A fragment must hold whole samples (or whole frames of `unit` bytes):
// a trailing part would otherwise be read as a whole sample.
bool partial(int len, int unit) {
    if (len % unit == 0)
        return false;
    error("not a whole number of frames");
    return true;
}

// A checked fragment and width, or false with the error set.
bool fragment(UmObject *args, const char *format, const unsigned char **cp, int *len, int *width) {
    // The order matters: parsing fills in the values, bad_width then rules out zero, and only
    // after that may partial divide by the width.
    return UmArg_Parse(args, format, cp, len, width) && !bad_width(*width) && !partial(*len, *width);
}

// Takes a long long so that callers can pass a product such as 2LL * len without overflow; a size
// past INT_MAX becomes a MemoryError here. The bytes of the new string are for the caller to fill,
// and the caller owns the reference.
UmObject *new_output(long long size) {
    if (size < 0 || size > INT_MAX) {
        UmErr_SetString(UmExc_MemoryError, "not enough memory for output buffer");
        return nullptr;
    }
    return UmString_FromStringAndSize(nullptr, static_cast<int>(size));
}

unsigned char *bytes_of(UmObject *s) { return reinterpret_cast<unsigned char *>(UmString_AS_STRING(s)); }

// ---------------------------------------------------------------------------
// Measurements

UmObject *audioop_getsample(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, index;
    if (!UmArg_Parse(args, "(s#ii)", &cp, &len, &width, &index) || bad_width(width))
        return nullptr;
    // The bound is the number of whole samples, so leftover bytes at the end cannot be reached,
    // and index * width below stays smaller than len.
    if (index < 0 || index >= len / width)
        return error("Index out of range");
    return UmInt_FromLong(get_sample(cp + index * width, width));
}

UmObject *audioop_max(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    // Held in 64 bits because the negation of the lowest 4-byte sample, 2147483648, does not fit
    // in an int32_t; int_result then holds it at 2147483647. An empty fragment gives 0.
    int64_t best = 0;
    for (int i = 0; i < len; i += width) {
        int64_t v = get_sample(cp + i, width);
        if (v < 0)
            v = -v;
        if (v > best)
            best = v;
    }
    return int_result(static_cast<double>(best));
}

UmObject *audioop_minmax(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    // The starting values lie at opposite ends so that a sample replaces them. An empty fragment
    // returns them as they stand, with the low value above the high one.
    int32_t lo = 2147483647, hi = -2147483647;
    for (int i = 0; i < len; i += width) {
        int32_t v = get_sample(cp + i, width);
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    return Um_BuildValue("(ii)", lo, hi);
}

UmObject *audioop_avg(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    // A double takes sums far beyond the int range. The mean is truncated toward zero by
    // int_result, and an empty fragment is answered with 0 before the division by the sample
    // count.
    double sum = 0.0;
    for (int i = 0; i < len; i += width)
        sum += get_sample(cp + i, width);
    return int_result(len == 0 ? 0.0 : sum / (len / width));
}

UmObject *audioop_rms(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    // Squares of 4-byte samples reach 2^62, so two or more could overflow a 64-bit integer sum; a
    // double holds them at the cost of some precision. Samples 3 and 4 give sqrt(12.5), returned
    // as 3.
    double sum = 0.0;
    for (int i = 0; i < len; i += width) {
        double v = get_sample(cp + i, width);
        sum += v * v;
    }
    return int_result(len == 0 ? 0.0 : sqrt(sum / (len / width)));
}

UmObject *audioop_cross(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    // The first sample differs from the starting sign and lifts the count to 0, so what remains is
    // the number of sign changes: 5, -3, -2, 4 gives 2. Zero counts as non-negative. An empty
    // fragment returns -1.
    long count = -1;
    int previous = 17;  // matches no sign
    for (int i = 0; i < len; i += width) {
        int sign = get_sample(cp + i, width) < 0;
        if (sign != previous) {
            count++;
            previous = sign;
        }
    }
    return UmInt_FromLong(count);
}

// Peak-to-peak differences between successive extremes: their average
// (want_max false) or their largest (want_max true).
UmObject *peak_to_peak(UmObject *args, bool want_max) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    // With fewer than two samples there is no slope, and the read of the second sample below would
    // run past the fragment.
    if (len < 2 * width)
        return UmInt_FromLong(0);
    // 64-bit values are needed because the difference of two 4-byte samples can take 33 bits.
    int64_t last = get_sample(cp, width);
    int64_t slope = get_sample(cp + width, width) - last;
    bool have_extreme = false;
    int64_t extreme = 0, largest = 0;
    double sum = 0.0;
    long count = 0;
    for (int i = width; i < len; i += width) {
        int64_t value = get_sample(cp + i, width);
        int64_t diff = value - last;
        // A turn is a change of direction, and the extreme is the sample before it, held in last.
        // For 0, 10, 4, 9 the first turn records 10, the second finds 4 and adds the difference 6,
        // so both the average and the largest are 6. The first and last samples do not count as
        // extremes.
        if ((diff < 0 && slope > 0) || (diff > 0 && slope < 0)) {
            // The first extreme has no predecessor to be measured against, so it is just
            // remembered.
            if (have_extreme) {
                int64_t d = last > extreme ? last - extreme : extreme - last;
                sum += static_cast<double>(d);
                count++;
                if (d > largest)
                    largest = d;
            }
            have_extreme = true;
            extreme = last;
        }
        last = value;
        // A flat stretch keeps the earlier direction, so 0, 5, 5, 2 still turns at 5. If the
        // fragment starts flat, slope stays 0 and no turn is seen until the samples begin to move.
        if (diff != 0)
            slope = diff;
    }
    if (want_max)
        return int_result(static_cast<double>(largest));
    return int_result(count == 0 ? 0.0 : sum / count);
}

UmObject *audioop_avgpp(UmObject *, UmObject *args) { return peak_to_peak(args, false); }
UmObject *audioop_maxpp(UmObject *, UmObject *args) { return peak_to_peak(args, true); }

// ---------------------------------------------------------------------------
// Searches over 16-bit fragments

int16_t s16(const unsigned char *p, int i) { return static_cast<int16_t>(get_sample(p + 2 * i, 2)); }

// Parses two 16-bit fragments and turns their byte lengths into sample counts. From here on na and
// nr, and the indexes handed to s16 and dot, count samples and not bytes.
bool two_even(UmObject *args, const unsigned char **a, int *na, const unsigned char **r, int *nr) {
    if (!UmArg_Parse(args, "(s#s#)", a, na, r, nr))
        return false;
    if ((*na & 1) || (*nr & 1)) {
        error("Strings should be even-sized");
        return false;
    }
    *na /= 2;
    *nr /= 2;
    return true;
}

// Sum of products of n samples of a, starting at sample offset, with the first n of r. Passing the
// same fragment twice gives its sum of squares. The caller must ensure that offset + n samples
// exist in a.
double dot(const unsigned char *a, int offset, const unsigned char *r, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += static_cast<double>(s16(a, offset + i)) * s16(r, i);
    return sum;
}

// Slides r along a and returns the offset where the two agree best up to a scale factor, along
// with that factor. The score is sum_r - x * x / sum_a, written over one denominator: the squared
// error left when the window of a is scaled to match r.
UmObject *audioop_findfit(UmObject *, UmObject *args) {
    const unsigned char *a, *r;
    int na, nr;
    if (!two_even(args, &a, &na, &r, &nr))
        return nullptr;
    if (na < nr)
        return error("First sample should be longer");
    double sum_r = dot(r, 0, r, nr);
    double sum_a = dot(a, 0, a, nr);
    double x = dot(a, 0, r, nr);
    double best = (sum_r * sum_a - x * x) / sum_a;
    int best_j = 0;
    // Sliding by one sample changes the window's sum of squares by one entering and one leaving
    // term; the product with r must be computed afresh. With a = 3, 1, 2 and r = 1, 2, offset 0
    // scores (5 * 10 - 25) / 10 = 2.5 and offset 1 scores (5 * 5 - 25) / 5 = 0, so offset 1 wins
    // with factor 1.
    for (int j = 1; j <= na - nr; j++) {
        double enter = s16(a, j + nr - 1), leave = s16(a, j - 1);
        sum_a += enter * enter - leave * leave;
        x = dot(a, j, r, nr);
        double score = (sum_r * sum_a - x * x) / sum_a;
        // The strict comparison keeps the earliest offset when scores are equal.
        if (score < best) {
            best = score;
            best_j = j;
        }
    }
    double factor = dot(a, best_j, r, nr) / sum_r;
    return Um_BuildValue("(if)", best_j, factor);
}

UmObject *audioop_findfactor(UmObject *, UmObject *args) {
    const unsigned char *a, *r;
    int na, nr;
    if (!two_even(args, &a, &na, &r, &nr))
        return nullptr;
    if (na != nr)
        return error("Samples should be same size");
    // The least-squares multiplier for r: scaling r by this factor brings it as close to a as a
    // single factor can.
    return UmFloat_FromDouble(dot(a, 0, r, nr) / dot(r, 0, r, nr));
}

// Finds the window of length samples with the largest sum of squares and returns its starting
// sample.
UmObject *audioop_findmax(UmObject *, UmObject *args) {
    const unsigned char *a;
    int na, length;
    if (!UmArg_Parse(args, "(s#i)", &a, &na, &length))
        return nullptr;
    if (na & 1)
        return error("Strings should be even-sized");
    na /= 2;
    if (length < 0)
        return error("Input length should be >= 0");
    // Ensures that the first window lies inside the fragment; the loop bound na - length does the
    // same for the later ones.
    if (length > na)
        return error("Input sample should be longer");
    double best = dot(a, 0, a, length), sum = best;
    int best_j = 0;
    // The sum is updated by one entering and one leaving square, so the search takes time linear
    // in na. For 1, 5, 2, 4 and length 2 the sums are 26, 29 and 20, which gives 1. Equal sums
    // keep the earlier start.
    for (int j = 1; j <= na - length; j++) {
        double enter = s16(a, j + length - 1), leave = s16(a, j - 1);
        sum += enter * enter - leave * leave;
        if (sum > best) {
            best = sum;
            best_j = j;
        }
    }
    return UmInt_FromLong(best_j);
}

// ---------------------------------------------------------------------------
// Arithmetic

UmObject *audioop_mul(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    double factor;
    if (!UmArg_Parse(args, "(s#id)", &cp, &len, &width, &factor) || bad_width(width) ||
        partial(len, width))
        return nullptr;
    UmObject *out = new_output(len);
    if (out == nullptr)
        return nullptr;
    // The product is formed in floating point and clipped, so a large factor saturates: a 2-byte
    // 20000 times 2 is stored as 32767.
    for (int i = 0; i < len; i += width)
        put_sample(bytes_of(out) + i, width, clip(get_sample(cp + i, width) * factor, width));
    return out;
}

UmObject *audioop_add(UmObject *, UmObject *args) {
    const unsigned char *a, *b;
    int na, nb, width;
    if (!UmArg_Parse(args, "(s#s#i)", &a, &na, &b, &nb, &width))
        return nullptr;
    // One width serves both fragments, so with equal lengths the single partial check on na covers
    // b as well.
    if (na != nb)
        return error("Lengths should be the same");
    if (bad_width(width) || partial(na, width))
        return nullptr;
    UmObject *out = new_output(na);
    if (out == nullptr)
        return nullptr;
    double m = max_value(width);
    for (int i = 0; i < na; i += width) {
        int32_t x = get_sample(a + i, width), y = get_sample(b + i, width);
        int64_t sum;
        // For 1 and 2 bytes the exact sum is held within [-m, m]: 30000 + 10000 is stored as
        // 32767, and a sum of exactly -32768 becomes -32767.
        if (width < 4) {
            sum = static_cast<int64_t>(x) + y;
            if (sum > m)
                sum = static_cast<int64_t>(m);
            else if (sum < -m)
                sum = -static_cast<int64_t>(m);
        } else {
            // In 32-bit arithmetic; a sum that wrapped is replaced by the
            // bound on the side of the first operand.
            int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
            // The addition wrapped exactly when the result's sign differs from that of both
            // operands. The bit arithmetic is unsigned because signed overflow is undefined.
            if ((wrapped < 0) != (x < 0) && (wrapped < 0) != (y < 0))
                sum = x > 0 ? 2147483647 : -2147483647;
            else if (wrapped == INT32_MIN)
                sum = -2147483647;
            else
                sum = wrapped;
        }
        put_sample(bytes_of(out) + i, width, sum);
    }
    return out;
}

UmObject *audioop_bias(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, bias;
    if (!UmArg_Parse(args, "(s#ii)", &cp, &len, &width, &bias) || bad_width(width) ||
        partial(len, width))
        return nullptr;
    UmObject *out = new_output(len);
    if (out == nullptr)
        return nullptr;
    // No clipping takes place here: put_sample keeps the low bytes, so the sum wraps round. A
    // 1-byte 127 with a bias of 1 is stored as -128.
    for (int i = 0; i < len; i += width)
        put_sample(bytes_of(out) + i, width, static_cast<int64_t>(get_sample(cp + i, width)) + bias);
    return out;
}

UmObject *audioop_tomono(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    double lfactor, rfactor;
    if (!UmArg_Parse(args, "(s#idd)", &cp, &len, &width, &lfactor, &rfactor) || bad_width(width) ||
        partial(len, 2 * width))
        return nullptr;
    UmObject *out = new_output(len / 2);
    if (out == nullptr)
        return nullptr;
    // A frame is a left sample followed by a right one, which is why the length was checked
    // against 2 * width. The scaled pair is summed before clipping, so 100 and 200 with factors of
    // 0.5 give 150; i / 2 is the matching output offset.
    for (int i = 0; i < len; i += 2 * width) {
        double v = get_sample(cp + i, width) * lfactor + get_sample(cp + i + width, width) * rfactor;
        put_sample(bytes_of(out) + i / 2, width, clip(v, width));
    }
    return out;
}

UmObject *audioop_tostereo(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    double lfactor, rfactor;
    if (!UmArg_Parse(args, "(s#idd)", &cp, &len, &width, &lfactor, &rfactor) || bad_width(width) ||
        partial(len, width))
        return nullptr;
    UmObject *out = new_output(2LL * len);
    if (out == nullptr)
        return nullptr;
    // One input sample becomes a left and a right sample, scaled and clipped separately, so the
    // output offset runs twice as fast as i.
    for (int i = 0; i < len; i += width) {
        int32_t v = get_sample(cp + i, width);
        put_sample(bytes_of(out) + 2 * i, width, clip(v * lfactor, width));
        put_sample(bytes_of(out) + 2 * i + width, width, clip(v * rfactor, width));
    }
    return out;
}

UmObject *audioop_reverse(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    UmObject *out = new_output(len);
    if (out == nullptr)
        return nullptr;
    // The sample at offset i lands at len - i - width, so the first goes to the end. Passing
    // through narrow and widen means that 4-byte samples come back with their low 16 bits zero.
    for (int i = 0; i < len; i += width)
        widen(bytes_of(out) + len - i - width, width, narrow(cp + i, width));
    return out;
}

UmObject *audioop_lin2lin(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, newwidth;
    if (!UmArg_Parse(args, "(s#ii)", &cp, &len, &width, &newwidth) || bad_width(width) ||
        bad_width(newwidth) || partial(len, width))
        return nullptr;
    UmObject *out = new_output(static_cast<long long>(len / width) * newwidth);
    if (out == nullptr)
        return nullptr;
    // Input and output advance by their own widths. Going through the 16-bit scale keeps the
    // loudness: 1-byte 0x12 becomes 4-byte 0x12000000, and narrowing drops the low bits.
    for (int i = 0, j = 0; i < len; i += width, j += newwidth)
        widen(bytes_of(out) + j, newwidth, narrow(cp + i, width));
    return out;
}

// ---------------------------------------------------------------------------
// Sample-rate conversion

int gcd(int a, int b) {
    // Euclid's algorithm. Both rates are checked to be positive before the call, so the result is
    // at least 1 and can be divided by.
    while (b > 0) {
        int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The state of ratecv: d and one (prev, cur) pair per channel. False with
// the error set.
bool parse_ratecv_state(UmObject *state, int nchannels, int *d, int *prev, int *cur) {
    UmObject *pairs;
    if (!UmArg_ParseTuple(state, "iO!;audioop.ratecv: illegal state argument", d, &UmTuple_Type,
                          &pairs))
        return false;
    // Must come before the loop below: prev and cur hold nchannels ints, and the loop fetches that
    // many items from the tuple.
    if (UmTuple_Size(pairs) != nchannels) {
        error("illegal state argument");
        return false;
    }
    for (int c = 0; c < nchannels; c++)
        if (!UmArg_ParseTuple(UmTuple_GetItem(pairs, c), "ii:ratecv", &prev[c], &cur[c]))
            return false;
    // A state this function returns has d < 0; a larger d would write
    // frames before reading any, past the output sized from the input.
    if (*d >= 0) {
        error("illegal state argument");
        return false;
    }
    return true;
}

// Resamples by linear interpolation between the last two input frames, prev and cur, for each
// channel. The counter d sets the pace: reading a frame adds rate_out, writing one subtracts
// rate_in. The final d and the frame pairs are returned as the state, so a stream cut into pieces
// continues without a seam.
UmObject *audioop_ratecv(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, nchannels, rate_in, rate_out, weight_a = 1, weight_b = 0;
    UmObject *state;
    if (!UmArg_ParseTuple(args, "s#iiiiO|ii:ratecv", &cp, &len, &width, &nchannels, &rate_in,
                          &rate_out, &state, &weight_a, &weight_b))
        return nullptr;
    if (bad_width(width))
        return nullptr;
    if (nchannels < 1)
        return error("# of channels should be >= 1");
    // Guards the multiplication below, whose result is used as a divisor and as the frame size.
    if (nchannels > INT_MAX / width) {
        UmErr_SetString(UmExc_OverflowError, "width * nchannels too big for a C int");
        return nullptr;
    }
    int frame_bytes = width * nchannels;
    if (weight_a < 1 || weight_b < 0)
        return error("weightA should be >= 1, weightB should be >= 0");
    if (len % frame_bytes != 0)
        return error("not a whole number of frames");
    if (rate_in <= 0 || rate_out <= 0)
        return error("sampling rate not > 0");
    // Reducing the rates keeps their ratio while making the counter steps and the output estimate
    // smaller: 44100 and 48000 become 147 and 160.
    int g = gcd(rate_in, rate_out);
    rate_in /= g;
    rate_out /= g;

    int *prev = static_cast<int *>(malloc(sizeof(int) * nchannels));
    int *cur = static_cast<int *>(malloc(sizeof(int) * nchannels));
    UmObject *result = nullptr;
    UmObject *out = nullptr;
    // The single-pass loop gives the failure paths one exit: break leads to the clean-up below,
    // with result still null unless the work was finished.
    do {
        if (prev == nullptr || cur == nullptr) {
            UmErr_NoMemory();
            break;
        }
        int n = len / frame_bytes;
        int d;
        if (state == Um_None) {
            // Starting at -rate_out makes the first frame read bring d to exactly 0, so the first
            // output frame equals the first input frame.
            d = -rate_out;
            for (int c = 0; c < nchannels; c++)
                prev[c] = cur[c] = 0;
        } else if (!parse_ratecv_state(state, nchannels, &d, prev, cur)) {
            break;
        }
        long long q = n / rate_in;
        // Rounding n / rate_in up to q + 1 blocks gives at least as many frames as the loop can
        // write, provided that d starts below 0. The string is cut to the bytes really used at the
        // end.
        long long bytes = (q + 1) * rate_out * static_cast<long long>(frame_bytes);
        if (bytes > INT_MAX || (out = UmString_FromStringAndSize(nullptr, static_cast<int>(bytes))) == nullptr) {
            UmErr_Clear();
            UmErr_SetString(UmExc_MemoryError, "not enough memory for output buffer");
            break;
        }
        unsigned char *o = bytes_of(out);
        const unsigned char *in = cp;
        long long used = 0;
        for (;;) {
            // Reads frames until d is no longer negative. Going from rate 1 to 2, d runs -2, 0,
            // -1, 1, 0, -1, so frames A and B produce A, their midpoint, and B.
            while (d < 0) {
                // Input runs out only here, with d negative, so the d that is returned satisfies
                // the check in parse_ratecv_state.
                if (n == 0)
                    goto finish;
                for (int c = 0; c < nchannels; c++) {
                    prev[c] = cur[c];
                    int64_t v = narrow(in, width);
                    in += width;
                    // A simple smoothing filter: prev is the previous filtered value, not the raw
                    // sample. With weights 1 and 1, a previous 100 and a new 200 give 150; the
                    // default weights 1 and 0 leave the sample unchanged.
                    cur[c] = static_cast<int>((weight_a * v + static_cast<int64_t>(weight_b) * prev[c]) /
                                              (static_cast<int64_t>(weight_a) + weight_b));
                }
                n--;
                d += rate_out;
            }
            while (d >= 0) {
                for (int c = 0; c < nchannels; c++) {
                    // Here d lies between 0 and rate_out - 1, so the two weights are non-negative
                    // and add up to rate_out, which places v between prev and cur. A d of 0 gives
                    // cur itself.
                    int64_t v = (static_cast<int64_t>(prev[c]) * d +
                                 static_cast<int64_t>(cur[c]) * (rate_out - d)) /
                                rate_out;
                    widen(o + used, width, static_cast<int32_t>(v));
                    used += width;
                }
                d -= rate_in;
            }
        }
    finish:
        UmObject *pairs = UmTuple_New(nchannels);
        if (pairs == nullptr)
            break;
        for (int c = 0; c < nchannels; c++)
            UmTuple_SetItem(pairs, c, Um_BuildValue("(ii)", prev[c], cur[c]));
        // One check after the loop covers a failure in building whichever pair.
        if (UmErr_Occurred()) {
            Um_DECREF(pairs);
            break;
        }
        if (used == 0) {
            Um_DECREF(out);
            out = UmString_FromStringAndSize("", 0);
        } else if (_UmString_Resize(&out, static_cast<int>(used)) < 0) {
            // After a failed resize there is no string left to release, so the pointer is cleared
            // before the common clean-up.
            out = nullptr;
        }
        if (out != nullptr)
            result = Um_BuildValue("(O(iO))", out, d, pairs);
        Um_DECREF(pairs);
    } while (false);
    // The returned tuple holds its own reference to the output, so the local one is dropped on
    // success as well as on failure.
    Um_XDECREF(out);
    free(prev);
    free(cur);
    return result;
}

// ---------------------------------------------------------------------------
// u-law and IMA ADPCM

struct CoderTables {
    int ulaw[256];
    unsigned char exponent[256];
};

// Fills both tables at compile time. ulaw maps a coded byte to its 16-bit value; exponent gives
// the position of the highest set bit of a byte, with 0 for both 0 and 1.
constexpr CoderTables make_coder_tables() {
    CoderTables t{};
    for (int byte = 0; byte < 256; byte++) {
        // u-law bytes are stored with their bits inverted. Byte 0x80 gives u = 0x7F, so exponent 7
        // and mantissa 15, and the magnitude is ((120 + 132) << 7) - 132 = 32124; byte 0xFF gives
        // 0.
        int u = ~byte & 0xFF;
        int exponent = (u >> 4) & 7, mantissa = u & 0x0F;
        int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
        t.ulaw[byte] = (u & 0x80) ? -magnitude : magnitude;
        int high = 0;
        for (int b = byte; b > 1; b >>= 1)
            high++;
        t.exponent[byte] = static_cast<unsigned char>(high);
    }
    return t;
}

constexpr CoderTables coder = make_coder_tables();

// Change of the step index for a 4-bit code. Both halves are alike because bit 8 is the sign;
// small magnitudes lower the index by one and large ones raise it by 2 to 8.
constexpr int index_table[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Quantiser step sizes for index 0 to 88. The clamps and the state check use 88 as their limit, so
// they must change along with the length of this table.
constexpr int step_table[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

UmObject *audioop_lin2ulaw(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!fragment(args, "(s#i)", &cp, &len, &width))
        return nullptr;
    UmObject *out = new_output(len / width);
    if (out == nullptr)
        return nullptr;
    for (int i = 0; i < len; i += width) {
        int v = narrow(cp + i, width);
        // Moves the sign bit of the 16-bit value to bit 7, its place in the coded byte.
        int sign = (v >> 8) & 0x80;
        if (sign)
            v = -v;
        // Limits the magnitude so that adding 132 gives at most 32767; v >> 7 then fits the
        // 256-entry table.
        if (v > 32635)
            v = 32635;
        v += 132;
        // The added 132 ensures a set bit at position 7 or above. For 1000, v is 1132, v >> 7 is
        // 8, the exponent is 3 and the mantissa is 1, so the byte is ~0x31 = 0xCE, which decodes
        // to 988.
        int exponent = coder.exponent[(v >> 7) & 0xFF];
        int mantissa = (v >> (exponent + 3)) & 0x0F;
        bytes_of(out)[i / width] = static_cast<unsigned char>(~(sign | exponent << 4 | mantissa));
    }
    return out;
}

UmObject *audioop_ulaw2lin(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    if (!UmArg_Parse(args, "(s#i)", &cp, &len, &width) || bad_width(width))
        return nullptr;
    UmObject *out = new_output(static_cast<long long>(len) * width);
    if (out == nullptr)
        return nullptr;
    // The input is one byte per sample whatever the output width, so no partial check applies; i *
    // width stays within the size that new_output accepted.
    for (int i = 0; i < len; i++)
        widen(bytes_of(out) + i * width, width, coder.ulaw[cp[i]]);
    return out;
}

// The ADPCM state: None, or (predicted, index) within the coder's ranges.
bool parse_adpcm_state(UmObject *state, int *predicted, int *index) {
    *predicted = 0;
    *index = 0;
    if (state == Um_None)
        return true;
    if (!UmArg_Parse(state, "(ii)", predicted, index))
        return false;
    // index is used directly as a subscript of step_table, so a value from the caller must be
    // refused here if it lies outside 0 to 88.
    if (*index < 0 || *index > 88 || *predicted < -32768 || *predicted > 32767) {
        error("illegal state argument");
        return false;
    }
    return true;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Codes the difference between each sample and a running prediction in 4 bits, two codes to a
// byte. The prediction is advanced by the quantised change and not by the true sample, so it
// follows the one adpcm2lin will compute from the same codes and starting state.
UmObject *audioop_lin2adpcm(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    UmObject *state;
    if (!UmArg_Parse(args, "(s#iO)", &cp, &len, &width, &state) || bad_width(width) ||
        partial(len, width))
        return nullptr;
    UmObject *out = new_output(len / (2 * width));
    if (out == nullptr)
        return nullptr;
    int predicted, index;
    if (!parse_adpcm_state(state, &predicted, &index)) {
        Um_DECREF(out);
        return nullptr;
    }
    int step = step_table[index];
    bool high_next = true;
    int pending = 0, w = 0;
    for (int i = 0; i < len; i += width) {
        int diff = narrow(cp + i, width) - predicted;
        int sign = diff < 0 ? 8 : 0;
        if (sign)
            diff = -diff;
        // change rebuilds the difference as the decoder will see it, starting from an eighth of
        // the step. With prediction 0, step 7 and sample 10, the first test leaves 3 and the
        // second leaves 0, so delta is 6, change is 10, and the index moves from 0 to 6.
        int delta = 0, change = step >> 3;
        if (diff >= step) {
            delta = 4;
            diff -= step;
            change += step;
        }
        if (diff >= step >> 1) {
            delta |= 2;
            diff -= step >> 1;
            change += step >> 1;
        }
        if (diff >= step >> 2) {
            delta |= 1;
            change += step >> 2;
        }
        predicted = clamp(sign ? predicted - change : predicted + change, -32768, 32767);
        delta |= sign;
        index = clamp(index + index_table[delta], 0, 88);
        step = step_table[index];
        // The earlier of two samples goes into the high four bits and waits in pending until the
        // next one completes the byte: codes 6 and 3 give 0x63.
        if (high_next)
            pending = (delta << 4) & 0xF0;
        else
            bytes_of(out)[w++] = static_cast<unsigned char>((delta & 0x0F) | pending);
        high_next = !high_next;
    }
    UmObject *result = Um_BuildValue("(O(ii))", out, predicted, index);
    Um_DECREF(out);
    return result;
}

UmObject *audioop_adpcm2lin(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width;
    UmObject *state;
    if (!UmArg_Parse(args, "(s#iO)", &cp, &len, &width, &state) || bad_width(width))
        return nullptr;
    int predicted, index;
    if (!parse_adpcm_state(state, &predicted, &index))
        return nullptr;
    long long samples = 2LL * len;
    UmObject *out = new_output(samples * width);
    if (out == nullptr)
        return nullptr;
    int step = step_table[index];
    bool low_next = false;
    int byte = 0;
    const unsigned char *in = cp;
    for (long long k = 0; k < samples; k++) {
        int delta;
        // A new byte is read for every second sample, high four bits first, matching the order in
        // which lin2adpcm packs them.
        if (low_next) {
            delta = byte & 0x0F;
        } else {
            byte = *in++;
            delta = (byte >> 4) & 0x0F;
        }
        low_next = !low_next;
        // index moves on to the next code's step here, but step itself must stay unchanged until
        // change has been computed, because the encoder used the old step for this code.
        index = clamp(index + index_table[delta], 0, 88);
        int change = step >> 3;
        if (delta & 4)
            change += step;
        if (delta & 2)
            change += step >> 1;
        if (delta & 1)
            change += step >> 2;
        predicted = clamp((delta & 8) ? predicted - change : predicted + change, -32768, 32767);
        step = step_table[index];
        widen(bytes_of(out) + k * width, width, predicted);
    }
    UmObject *result = Um_BuildValue("(O(ii))", out, predicted, index);
    Um_DECREF(out);
    return result;
}

// The flag must agree with how a function parses its arguments: METH_OLDARGS goes with UmArg_Parse
// and a parenthesised format, METH_VARARGS with UmArg_ParseTuple as in ratecv. The null entry
// marks the end of the table.
UmMethodDef audioop_methods[] = {
    {"max", audioop_max, METH_OLDARGS, nullptr},
    {"minmax", audioop_minmax, METH_OLDARGS, nullptr},
    {"avg", audioop_avg, METH_OLDARGS, nullptr},
    {"maxpp", audioop_maxpp, METH_OLDARGS, nullptr},
    {"avgpp", audioop_avgpp, METH_OLDARGS, nullptr},
    {"rms", audioop_rms, METH_OLDARGS, nullptr},
    {"findfit", audioop_findfit, METH_OLDARGS, nullptr},
    {"findmax", audioop_findmax, METH_OLDARGS, nullptr},
    {"findfactor", audioop_findfactor, METH_OLDARGS, nullptr},
    {"cross", audioop_cross, METH_OLDARGS, nullptr},
    {"mul", audioop_mul, METH_OLDARGS, nullptr},
    {"add", audioop_add, METH_OLDARGS, nullptr},
    {"bias", audioop_bias, METH_OLDARGS, nullptr},
    {"ulaw2lin", audioop_ulaw2lin, METH_OLDARGS, nullptr},
    {"lin2ulaw", audioop_lin2ulaw, METH_OLDARGS, nullptr},
    {"lin2lin", audioop_lin2lin, METH_OLDARGS, nullptr},
    {"adpcm2lin", audioop_adpcm2lin, METH_OLDARGS, nullptr},
    {"lin2adpcm", audioop_lin2adpcm, METH_OLDARGS, nullptr},
    {"tomono", audioop_tomono, METH_OLDARGS, nullptr},
    {"tostereo", audioop_tostereo, METH_OLDARGS, nullptr},
    {"getsample", audioop_getsample, METH_OLDARGS, nullptr},
    {"reverse", audioop_reverse, METH_OLDARGS, nullptr},
    {"ratecv", audioop_ratecv, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Hands over the address of AudioopError. Nothing else here assigns that variable, so error()
// depends on this entry.
const UmModuleException audioop_exceptions[] = {
    {"error", "audioop.error", &AudioopError},
};

const UmModuleSpec audioop_module = {
    .name = "audioop",
    .methods = audioop_methods,
    .exceptions = audioop_exceptions,
};

}  // namespace

// Stands outside the unnamed namespace and has C linkage, so that the symbol is visible to a
// loader under its plain name.
extern "C" void initaudioop(void) { _UmModule_FromSpec(audioop_module); }
