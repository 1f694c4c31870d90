// JIS X 0213 rules shared by the codecs of _codecs_jp and the JIS X 0213
// designations of _codecs_iso2022: the tables they read (their own or
// borrowed), the repertoire of the 2000 edition, the combining pairs, and
// the lookups of both planes. Codes are 7-bit rows and cells; bit 15 marks
// plane 2.
#ifndef UM_JISX0213_HPP
#define UM_JISX0213_HPP

#include "cjkcodecs.hpp"

// A record of the pair table: the two units of a combining sequence (the
// first in the high half; a second of 0 is the base alone) and its code.
struct Jisx0213Pair {
    uint32_t key;
    uint16_t code;
};

namespace jisx0213 {

constexpr int kPairs = 46;         // records of the pair table
constexpr uint16_t kPairBase = 0xFFFE;  // encode mark of a pair base
constexpr uint32_t kNone = 0xFFFF;      // "no character" of the decoders

struct Tables {
    const CodecMapRow *jisx0208_dec;
    const CodecMapRow *p1_bmp_dec, *p2_bmp_dec, *p1_emp_dec, *p2_emp_dec;
    const CodecMapRow32 *pair_dec;
    const CodecMapRow *jisxcommon_enc, *bmp_enc, *emp_enc;
    const Jisx0213Pair *pair_enc;
};

// The characters that the 2004 edition added, which 2000 mode refuses.
inline bool added_in_2004(uint32_t cp) {
    switch (cp) {
    case 0x4FF1: case 0x9B1C: case 0x541E: case 0x525D: case 0x59F8: case 0x5653:
    case 0x5E77: case 0x5C5B: case 0x7E6B: case 0x7626: case 0x20B9F:
        return true;
    default:
        return false;
    }
}

// Their plane-1 codes.
inline bool code_added_in_2004(unsigned r, unsigned c) {
    unsigned code = r << 8 | c;
    switch (code) {
    case 0x2E21: case 0x2F7E: case 0x4F54: case 0x4F7E: case 0x7427:
    case 0x7E7A: case 0x7E7B: case 0x7E7C: case 0x7E7D: case 0x7E7E:
        return true;
    default:
        return false;
    }
}

// 2000 mode gives U+9B1D the plane-2 code 7D 3B.
constexpr uint16_t k9B1DCode = 0xFD3B;

// The code of a combining sequence (second 0: the base alone), or -1.
inline int pair_code(const Jisx0213Pair *pairs, unsigned first, unsigned second) {
    uint32_t key = first << 16 | second;
    int lo = 0, hi = kPairs - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (pairs[mid].key == key)
            return pairs[mid].code;
        if (pairs[mid].key < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// The code of a base followed by the unit `next`, or -1. A NUL after the
// base is a character of its own, not the "base alone" key.
inline int combined_code(const Jisx0213Pair *pairs, unsigned base, unsigned next) {
    return next == 0 ? -1 : pair_code(pairs, base, next);
}

// A decoded value: below 0x10000 one unit, 0x10000..0x2FFFF a code point,
// from 0x30000 two units (the first in the high half); kNone for none.
inline uint32_t plane_value(const CodecMapRow *bmp, const CodecMapRow *emp, unsigned r,
                            unsigned c) {
    Um_UNICODE u;
    if (decode_lookup(bmp, r, c, &u))
        return u;
    if (decode_lookup(emp, r, c, &u))
        return 0x20000 | u;
    return kNone;
}

// Plane 1 (after JIS X 0208, whose 0x2140 gives U+FF3C when `fullwidth`).
inline uint32_t decode_plane1(const Tables &t, bool mode2000, unsigned r, unsigned c,
                              bool fullwidth) {
    if (mode2000 && code_added_in_2004(r, c))
        return kNone;
    Um_UNICODE u;
    if (fullwidth && r == 0x21 && c == 0x40)
        return 0xFF3C;
    if (decode_lookup(t.jisx0208_dec, r, c, &u))
        return u;
    uint32_t v = plane_value(t.p1_bmp_dec, t.p1_emp_dec, r, c);
    if (v != kNone)
        return v;
    const CodecMapRow32 &row = t.pair_dec[r & 0xFF];
    if (row.row != nullptr && c >= row.first && c <= row.last &&
        row.row[c - row.first] != UNMAPPED_CHAR)
        return row.row[c - row.first];
    return kNone;
}

inline uint32_t decode_plane2(const Tables &t, bool mode2000, unsigned r, unsigned c) {
    if (mode2000 && r == 0x7D && c == 0x3B)
        return 0x9B1D;
    return plane_value(t.p2_bmp_dec, t.p2_emp_dec, r, c);
}

// Writes a decoded value (1 or 2 units; room is checked) and consumes
// `bytes`.
inline int put_value(DecodeCursor &c, uint32_t v, int bytes) {
    if (v < 0x10000)
        return put_char(c, v, bytes);
    if (!c.room(2))
        return CODEC_OUTPUT_FULL;
    if (v < 0x30000)
        put_pair(c, v);
    else
        c.put2(v >> 16, v & 0xFFFF);
    c.in += bytes;
    return 0;
}

// The JIS X 0213 code of a single code point under the edition's
// repertoire: a pair base gives kPairBase; `common` says whether JIS X 0208
// (and with `with_0212` JIS X 0212) values of "jisxcommon" are taken.
// UNMAPPED_CODE when there is none.
inline uint16_t encode_single(const Tables &t, bool mode2000, uint32_t cp, bool with_0212) {
    if (mode2000) {
        if (added_in_2004(cp))
            return UNMAPPED_CODE;
        if (cp == 0x9B1D)
            return k9B1DCode;
    }
    uint16_t code;
    if (cp >= 0x10000)
        return (cp >> 16) == 2 && encode_lookup(t.emp_enc, cp & 0xFFFF, &code) ? code : UNMAPPED_CODE;
    if (encode_lookup(t.bmp_enc, cp, &code))
        return code;
    if (encode_lookup(t.jisxcommon_enc, cp, &code) && (with_0212 || !(code & 0x8000)))
        return code;
    return UNMAPPED_CODE;
}

}  // namespace jisx0213

#endif  // UM_JISX0213_HPP
