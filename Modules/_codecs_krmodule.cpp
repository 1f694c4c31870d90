// The _codecs_kr module: the Korean codecs euc_kr (KS X 1001), cp949
// (Unified Hangul Code) and johab (KS C 5601-1992 annex 3), over the tables
// that tools/cjkcodecs generates from the KS X 1001 and code page 949
// mapping files; Johab's Hangul is arithmetic over the jamo.
#define UM_SOURCE_FILE "Modules/_codecs_krmodule"
#include "Umbrix.h"
#include "cjkcodecs.hpp"
#include "ummodule.hpp"

namespace {

#include "cjk_kr.h"

// ---- euc_kr and cp949 ---------------------------------------------------

// Code page 949: KS X 1001 in EUC form, then the extension's full codes.
bool cp949_code(unsigned u, unsigned *code) {
    uint16_t value;
    if (!encode_lookup(cp949_encmap, u, &value))
        return false;
    *code = euc_or_full(value);
    return true;
}

bool cp949_char(unsigned b1, unsigned b2, Um_UNICODE *u) {
    return euc_char(ksx1001_decmap, b1, b2, u) || decode_lookup(cp949ext_decmap, b1, b2, u);
}

int euc_kr_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                  unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_pairs(c, [](unsigned u, unsigned *code) { return euc_code(cp949_encmap, u, code); });
}

int euc_kr_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                  Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_pairs(c, [](unsigned b1, unsigned b2, Um_UNICODE *u) {
        return euc_char(ksx1001_decmap, b1, b2, u);
    });
}

int cp949_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                 unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_pairs(c, cp949_code);
}

int cp949_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                 Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_pairs(c, cp949_char);
}

// ---- johab --------------------------------------------------------------

// A Johab Hangul code is 1, then 5-bit initial, medial and final fields.
// In the field tables FILL stands for "no jamo" and NONE for "invalid".
constexpr unsigned char NONE = 0xFF, FILL = 0xFD;

// Field to jamo number (initial L, medial V, final T).
const unsigned char initial_number[32] = {
    NONE, FILL, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
    0x0E, 0x0F, 0x10, 0x11, 0x12, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE};
const unsigned char medial_number[32] = {
    NONE, NONE, FILL, 0x00, 0x01, 0x02, 0x03, 0x04, NONE, NONE, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
    NONE, NONE, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, NONE, NONE, 0x11, 0x12, 0x13, 0x14, NONE, NONE};
const unsigned char final_number[32] = {
    NONE, FILL, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
    0x0F, 0x10, NONE, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, NONE, NONE};

// Field to compatibility jamo (the low byte of U+31xx).
const unsigned char initial_jamo[32] = {
    NONE, FILL, 0x31, 0x32, 0x34, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x4B, 0x4C, 0x4D, 0x4E, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE};
const unsigned char medial_jamo[32] = {
    NONE, NONE, FILL, 0x4F, 0x50, 0x51, 0x52, 0x53, NONE, NONE, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    NONE, NONE, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, NONE, NONE, 0x60, 0x61, 0x62, 0x63, NONE, NONE};
const unsigned char final_jamo[32] = {
    NONE, FILL, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, NONE, 0x42, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, NONE, NONE};

// Jamo number to field.
const unsigned char initial_field[19] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                         0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14};
const unsigned char medial_field[21] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x0A, 0x0B,
                                        0x0C, 0x0D, 0x0E, 0x0F, 0x12, 0x13, 0x14,
                                        0x15, 0x16, 0x17, 0x1A, 0x1B, 0x1C, 0x1D};
const unsigned char final_field[28] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                       0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x13, 0x14, 0x15,
                                       0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D};

// The Johab codes of the compatibility jamo U+3131..U+3163.
const uint16_t compat_jamo_code[51] = {
    0x8841, 0x8C41, 0x8444, 0x9041, 0x8446, 0x8447, 0x9441, 0x9841, 0x9C41, 0x844A, 0x844B,
    0x844C, 0x844D, 0x844E, 0x844F, 0x8450, 0xA041, 0xA441, 0xA841, 0x8454, 0xAC41, 0xB041,
    0xB441, 0xB841, 0xBC41, 0xC041, 0xC441, 0xC841, 0xCC41, 0xD041, 0x8461, 0x8481, 0x84A1,
    0x84C1, 0x84E1, 0x8541, 0x8561, 0x8581, 0x85A1, 0x85C1, 0x85E1, 0x8641, 0x8661, 0x8681,
    0x86A1, 0x86C1, 0x86E1, 0x8741, 0x8761, 0x8781, 0x87A1};

// The Johab code of a unit: syllables and jamo by rule, KS X 1001 symbols
// and hanja from their row and cell.
bool johab_code(unsigned u, unsigned *code) {
    if (u >= 0xAC00 && u <= 0xD7A3) {
        unsigned s = u - 0xAC00;
        *code = 0x8000 | initial_field[s / 588] << 10 | medial_field[(s / 28) % 21] << 5 |
                final_field[s % 28];
        return true;
    }
    if (u >= 0x3131 && u <= 0x3163) {
        *code = compat_jamo_code[u - 0x3131];
        return true;
    }
    uint16_t value;
    if (!encode_lookup(cp949_encmap, u, &value))
        return false;
    unsigned r = value >> 8, cell = value & 0xFF;
    // Not the Hangul rows of KS X 1001, and no code page 949 extension.
    if (!((r >= 0x21 && r <= 0x2C) || (r >= 0x4A && r <= 0x7D)) || cell < 0x21 || cell > 0x7E)
        return false;
    unsigned t = r < 0x4A ? r + 0x191 : r + 0x176;
    unsigned j = cell - 0x21 + ((t & 1) ? 0x5E : 0);
    *code = (t >> 1) << 8 | (j <= 0x4D ? j + 0x31 : j + 0x43);
    return true;
}

int johab_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                 unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_pairs(c, johab_code);
}

// A Hangul code (lead below D8): a syllable or a compatibility jamo.
bool johab_hangul(unsigned b1, unsigned b2, Um_UNICODE *u) {
    unsigned i = (b1 >> 2) & 0x1F, m = (b2 >> 5) | ((b1 & 3) << 3), f = b2 & 0x1F;
    unsigned L = initial_number[i], V = medial_number[m], T = final_number[f];
    if (L == NONE || V == NONE || T == NONE)
        return false;
    if (L == FILL && V == FILL) {
        *u = T == FILL ? 0x3000 : 0x3100 | final_jamo[f];
    } else if (L == FILL || V == FILL) {
        if (T != FILL)
            return false;
        *u = 0x3100 | (L == FILL ? medial_jamo[m] : initial_jamo[i]);
    } else {
        *u = 0xAC00 + L * 588 + V * 28 + (T == FILL ? 0 : T);
    }
    return true;
}

// A symbol or hanja code (lead from D8): KS X 1001 by rule.
bool johab_ksx1001(unsigned b1, unsigned b2, Um_UNICODE *u) {
    if (b1 > 0xF9 || b1 == 0xDF || b2 < 0x31 || (b2 >= 0x80 && b2 <= 0x90) || b2 == 0x7F ||
        b2 == 0xFF || (b1 == 0xDA && b2 >= 0xA1 && b2 <= 0xD3))
        return false;
    unsigned base = (b1 < 0xE0 ? 2 * b1 + 0x4E : 2 * b1 + 0x69) & 0xFF;
    unsigned j = b2 <= 0x90 ? b2 - 0x31 : b2 - 0x43;
    unsigned row = j < 0x5E ? base + 0x21 : base + 0x22;
    unsigned cell = j < 0x5E ? j + 0x21 : j - 0x3D;
    return row <= 0xFF && decode_lookup(ksx1001_decmap, row, cell, u);
}

int johab_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                 Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_pairs(c, [](unsigned b1, unsigned b2, Um_UNICODE *u) {
        return b1 < 0xD8 ? johab_hangul(b1, b2, u) : johab_ksx1001(b1, b2, u);
    });
}

const MultibyteCodecDef kr_codecs[] = {
    stateless_codec("euc_kr", euc_kr_encode, euc_kr_decode),
    stateless_codec("cp949", cp949_encode, cp949_decode),
    stateless_codec("johab", johab_encode, johab_decode),
    end_of_codecs,
};

const CodecMapDef kr_maps[] = {
    {"ksx1001", nullptr, ksx1001_decmap},
    {"cp949", cp949_encmap, nullptr},
    {"cp949ext", nullptr, cp949ext_decmap},
    {"", nullptr, nullptr},
};

constexpr CjkCodecModule kr_module = {"_codecs_kr", kr_codecs, kr_maps};

}  // namespace

extern "C" void init_codecs_kr(void) { cjk_init_module<kr_module>(); }
