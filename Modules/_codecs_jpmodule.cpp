// The _codecs_jp module: the Japanese codecs shift_jis, cp932 (code page
// 932 with NEC's and IBM's extensions and the user area), euc_jp (with JIS
// X 0212), and the JIS X 0213 family euc_jis_2004, euc_jisx0213 (2000
// edition), shift_jis_2004 and shift_jisx0213 (2000 edition), over the
// tables that tools/cjkcodecs generates from the JIS X 0208, JIS X 0212,
// code page 932 and JIS X 0213 mapping files. _codecs_iso2022 borrows the
// tables through the "__map_" records.
#define UM_SOURCE_FILE "Modules/_codecs_jpmodule"
#include "Umbrix.h"
#include "cjkcodecs.hpp"
#include "jisx0213.hpp"

namespace {

#include "cjk_jp.h"

// combined_code and pair_code are handed this table without a length, so the generated array and
// the constant in the header have to agree; regenerating the tables with a different number of
// pairs stops the build here.
static_assert(sizeof jisx0213_pair_encmap / sizeof jisx0213_pair_encmap[0] == jisx0213::kPairs);

// The initializers are positional, so their order must follow the field order of jisx0213::Tables.
// All the 2004 and 2000 edition codecs share this one set; the edition is passed separately as a
// flag on each lookup.
const jisx0213::Tables tables = {
    jisx0208_decmap,       jisx0213_1_bmp_decmap, jisx0213_2_bmp_decmap, jisx0213_1_emp_decmap,
    jisx0213_2_emp_decmap, jisx0213_pair_decmap,  jisxcommon_encmap,     jisx0213_bmp_encmap,
    jisx0213_emp_encmap,   jisx0213_pair_encmap,
};

bool is_halfwidth_katakana(unsigned u) { return u >= 0xFF61 && u <= 0xFF9F; }

// ---- Shift_JIS forms ----------------------------------------------------

// A JIS row and cell (0x21..0x7E) as a Shift_JIS lead and trail; rows
// beyond 0x7E come out on the leads from F0 (plane 2 of the 2004 codecs).
unsigned jis_to_sjis(unsigned k, unsigned c) {
    // Two rows share a lead byte: an even k takes the first 94 trail positions and an odd k the
    // next 94, hence the 0x5E offset.
    unsigned j = c - 0x21 + ((k & 1) ? 0x5E : 0);
    // Leads jump from 9F to E0, leaving A0-DF to single bytes: k = 0x3D gives 9F and k = 0x3E
    // gives E0.
    unsigned s1 = (k >> 1) < 0x1F ? (k >> 1) + 0x81 : (k >> 1) + 0xC1;
    // Trails skip 7F, so positions above 0x3E move up by one more. For JIS 0x2140, k = 0 and j =
    // 0x1F give 815F; for 0x2221, k = 1 and j = 0x5E give 819F.
    return s1 << 8 | (j > 0x3E ? j + 0x41 : j + 0x40);
}

// Takes a plain two-byte JIS code with bit 15 clear. With that bit set the row index would be far
// too large, so callers test it first.
unsigned sjis_code(unsigned jis) { return jis_to_sjis((jis >> 8) - 0x21, jis & 0xFF); }

// The last lead depends on the codec: EA where the pairs are JIS X 0208 only, FC where plane 2 of
// JIS X 0213 follows. The gap A0-DF holds the half-width katakana bytes.
bool is_sjis_lead(unsigned b, unsigned last_lead) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= last_lead);
}

bool is_sjis_trail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// The row index k (0-based, two per lead) and the cell of a Shift_JIS
// pair with a valid lead and trail.
void sjis_to_k(unsigned s1, unsigned s2, unsigned *k, unsigned *cell) {
    // Undoes jis_to_sjis and relies on the caller's checks, since nothing here rejects a bad byte.
    // For 81 9F, lead is 0 and j is 0x5E, giving k = 1 and cell 0x21.
    unsigned lead = s1 < 0xE0 ? s1 - 0x81 : s1 - 0xC1;
    unsigned j = s2 < 0x80 ? s2 - 0x40 : s2 - 0x41;
    *k = 2 * lead + (j >= 0x5E ? 1 : 0);
    *cell = j < 0x5E ? j + 0x21 : j - 0x3D;
}

// JIS X 0208 through its Shift_JIS form: U+FF3C is 0x2140, whose own
// character (U+005C) is ASCII's.
bool sjis_code_of(unsigned u, unsigned *code) {
    uint16_t value;
    if (encode_lookup(jisxcommon_encmap, u, &value)) {
        // Bit 15 marks a JIS X 0212 code in this map. Shift_JIS has no room for that set, so the
        // character counts as unencodable.
        if (value & 0x8000)
            return false;
        *code = sjis_code(value);
        return true;
    }
    // Reached only when the map has no entry for U+FF3C; the result is 815F, the pair
    // shift_jis_decode turns back into U+FF3C.
    if (u == 0xFF3C) {
        *code = sjis_code(0x2140);
        return true;
    }
    return false;
}

int shift_jis_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                     unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_each(c, [&](unsigned u) {
        // The yen sign and overline take the bytes 5C and 7E, while katakana shift by a constant:
        // U+FF61 - 0xFEC0 = A1 and U+FF9F gives DF.
        if (u == 0x00A5 || u == 0x203E || is_halfwidth_katakana(u))
            return put_byte(c, u == 0x00A5 ? 0x5C : u == 0x203E ? 0x7E : u - 0xFEC0);
        unsigned code;
        if (!sjis_code_of(u, &code))
            return 1;
        return put_code(c, code >> 8, code & 0xFF);
    });
}

int shift_jis_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                     Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_each(c, [&](unsigned b1) {
        if (b1 >= 0xA1 && b1 <= 0xDF)
            return put_char(c, b1 + 0xFEC0, 1);
        // A byte that is no lead is bad at once, with or without a trail.
        if (!is_sjis_lead(b1, 0xEA))
            return 2;
        // The lead is already known to be valid, so a missing trail means the character was cut
        // off, not that it is bad.
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        unsigned b2 = c.in[1], k, cell;
        if (!is_sjis_trail(b2))
            return 2;
        sjis_to_k(b1, b2, &k, &cell);
        // Has to come before the table lookup, which would give the backslash of cell 0x2140
        // instead of its full-width form.
        if (k == 0 && cell == 0x40)
            return put_char(c, 0xFF3C, 2);
        Um_UNICODE u;
        if (!decode_lookup(jisx0208_decmap, k + 0x21, cell, &u))
            return 2;
        return put_char(c, u, 2);
    });
}

// ---- cp932 --------------------------------------------------------------

int cp932_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                 unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_each(c, [&](unsigned u) {
        // Zero can mean "no single byte" because no branch below produces it; the smallest result
        // is 80.
        unsigned single = 0;
        // These bytes have no standard character of their own: 80 maps to U+0080, while A0 and
        // FD-FF use U+F8F0 to U+F8F3. cp932_decode has the same four ranges in reverse, so both
        // must change together.
        if (u == 0x80)
            single = 0x80;
        else if (is_halfwidth_katakana(u))
            single = u - 0xFEC0;
        else if (u == 0xF8F0)
            single = 0xA0;
        else if (u >= 0xF8F1 && u <= 0xF8F3)
            single = u - 0xF8F1 + 0xFD;
        if (single != 0)
            return put_byte(c, single);
        uint16_t value;
        unsigned code;
        // The extension map is asked first, so where both maps hold a character the code page's
        // own choice wins over the JIS X 0208 one.
        if (encode_lookup(cp932ext_encmap, u, &value)) {
            code = value;
        } else if (encode_lookup(jisxcommon_encmap, u, &value)) {
            if (value & 0x8000)
                return 1;
            code = sjis_code(value);
        } else if (u >= 0xE000 && u <= 0xE757) {
            // The user area: leads F0-F9, 188 codes each.
            unsigned n = u - 0xE000, t = n % 188;
            code = (0xF0 + n / 188) << 8 | (t > 0x3E ? t + 0x41 : t + 0x40);
        } else {
            return 1;
        }
        return put_code(c, code >> 8, code & 0xFF);
    });
}

int cp932_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                 Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_each(c, [&](unsigned b1) {
        if (b1 == 0x80)
            return put_char(c, 0x80, 1);
        if (b1 == 0xA0)
            return put_char(c, 0xF8F0, 1);
        if (b1 >= 0xA1 && b1 <= 0xDF)
            return put_char(c, b1 + 0xFEC0, 1);
        if (b1 >= 0xFD)
            return put_char(c, b1 - 0xFD + 0xF8F1, 1);
        // All single-byte cases must be settled before this point, or a last byte such as A0 would
        // be reported as incomplete.
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        unsigned b2 = c.in[1];
        Um_UNICODE u;
        // The extension table is tried before the trail check and before JIS X 0208, so its
        // entries take precedence over the rules below.
        if (decode_lookup(cp932ext_decmap, b1, b2, &u))
            return put_char(c, u, 2);
        if (!is_sjis_trail(b2))
            return 2;
        if (is_sjis_lead(b1, 0xEA)) {
            unsigned k, cell;
            sjis_to_k(b1, b2, &k, &cell);
            if (!decode_lookup(jisx0208_decmap, k + 0x21, cell, &u))
                return 2;
            return put_char(c, u, 2);
        }
        // Reverses the user-area arithmetic of cp932_encode: F1 40 gives U+E000 + 188 = U+E0BC,
        // and the last pair, F9 FC, gives U+E757.
        if (b1 >= 0xF0 && b1 <= 0xF9)
            return put_char(c, 0xE000 + (b1 - 0xF0) * 188 + (b2 < 0x80 ? b2 - 0x40 : b2 - 0x41), 2);
        // Leads that belong neither to JIS X 0208 nor to the user area, such as EB or FA, are
        // valid only through the extension table, which has already missed.
        return 2;
    });
}

// ---- euc_jp -------------------------------------------------------------

// 8E and a half-width katakana byte A1-DF. At the end of the input the
// byte after 8E may still come (a stream reads on).
int halfwidth_katakana(DecodeCursor &c) {
    if (c.inleft() < 2)
        return CODEC_INCOMPLETE;
    if (c.in[1] < 0xA1 || c.in[1] > 0xDF)
        return 2;
    // Adds back the constant the encoders subtract: A1 becomes U+FF61. Both EUC decoders share
    // this routine, and it consumes the 8E together with its byte.
    return put_char(c, c.in[1] + 0xFEC0, 2);
}

int euc_jp_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                  unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_each(c, [&](unsigned u) {
        uint16_t value;
        if (encode_lookup(jisxcommon_encmap, u, &value)) {
            // With bit 15 clear this is JIS X 0208, sent as two bytes with bit 7 set on each:
            // 0x2140 would become A1 C0.
            if (!(value & 0x8000))
                return put_code(c, (value >> 8) | 0x80, (value & 0xFF) | 0x80);
            // Space for all three bytes is checked before the first is written, so a full buffer
            // never leaves a lone 8F behind and the character can be retried whole.
            if (!c.room(3))
                return CODEC_OUTPUT_FULL;
            c.put(0x8F);
            // The marker in bit 15 is already bit 7 of the high byte, so only the low byte needs
            // it added.
            c.put2(value >> 8, (value & 0xFF) | 0x80);
            // The bytes were written with put and put2, so the input has to be advanced by hand
            // here.
            c.in++;
            return 0;
        }
        // The low byte of U+FF61 is 0x61, and 0x61 + 0x40 = A1, the first byte value
        // halfwidth_katakana accepts after 8E.
        if (is_halfwidth_katakana(u))
            return put_code(c, 0x8E, (u & 0xFF) + 0x40);
        if (u == 0xFF3C)
            return put_code(c, 0xA1, 0xC0);
        if (u == 0x00A5 || u == 0x203E)
            return put_byte(c, u == 0x00A5 ? 0x5C : 0x7E);
        return 1;
    });
}

int euc_jp_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                  Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_each(c, [&](unsigned b1) {
        Um_UNICODE u;
        if (b1 == 0x8E)
            return halfwidth_katakana(c);
        // 8F introduces a three-byte JIS X 0212 character. It must be caught before the two-byte
        // path, which would take 8F for a row byte; a failed lookup condemns all three bytes.
        if (b1 == 0x8F) {
            if (c.inleft() < 3)
                return CODEC_INCOMPLETE;
            if (!euc_char(jisx0212_decmap, c.in[1], c.in[2], &u))
                return 3;
            return put_char(c, u, 3);
        }
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        // Intercepts cell 0x2140 before the table, for the same reason as in shift_jis_decode.
        if (b1 == 0xA1 && c.in[1] == 0xC0)
            return put_char(c, 0xFF3C, 2);
        if (!euc_char(jisx0208_decmap, b1, c.in[1], &u))
            return 2;
        return put_char(c, u, 2);
    });
}

// ---- the JIS X 0213 codecs ----------------------------------------------

bool mode2000(const void *config) { return reinterpret_cast<intptr_t>(config) == 2000; }

// The JIS X 0213 code of the unit (or pair) at the cursor: *units is how
// many it takes. 0 with the code, or a result code (n bad units,
// CODEC_INCOMPLETE for a pair base or a high surrogate at the end without
// ENCODE_FLUSH). `euc` selects the EUC form's repertoire: JIS X 0212 and
// the rules for U+FF3C and U+FF5E.
int jisx0213_code(const EncodeCursor &c, bool mode_2000, bool euc, int flags, unsigned *code,
                  int *units) {
    uint32_t cp;
    // Fills in both cp and *units, so the paths below touch *units only when a combining unit is
    // taken as well.
    if (int r = next_code_point(c, &cp, units))
        return r;
    uint16_t value = jisx0213::encode_single(tables, mode_2000, cp, euc);
    // Characters beyond the BMP are settled here, since neither the pair bases nor the EUC
    // fallbacks below concern them.
    if (cp >= 0x10000) {
        if (value == UNMAPPED_CODE)
            return mode_2000 && cp == 0x20B9F ? 1 : 2;
        *code = value;
        return 0;
    }
    if (value == jisx0213::kPairBase) {
        // A pair base: the code of the pair with the next unit, or of the
        // base alone; at the end, wait for more unless flushing.
        int pair = -1;
        if (c.inleft() < 2) {
            // The next chunk may begin with the combining unit. Encoding the base now would split
            // the pair into two codes, so it stays unread until more input or a flush arrives.
            if (!(flags & ENCODE_FLUSH))
                return CODEC_INCOMPLETE;
        } else {
            pair = jisx0213::combined_code(tables.pair_enc, cp, c.in[1]);
        }
        // Only a match consumes the second unit. Otherwise the base gets its own code, looked up
        // with 0 as the second unit, and the next unit is handled in its own turn.
        if (pair >= 0) {
            *units = 2;
        } else {
            pair = jisx0213::pair_code(tables.pair_enc, cp, 0);
            if (pair < 0)
                return 1;
        }
        *code = pair;
        return 0;
    }
    // Fallbacks apply only after the tables have missed, and only for EUC; the Shift_JIS encoder
    // deals with katakana before calling this function.
    if (value == UNMAPPED_CODE && euc) {
        if (is_halfwidth_katakana(cp))
            value = 0x0E00 | ((cp & 0xFF) + 0x40);  // written as 8E, byte
        else if (cp == 0xFF3C)
            value = 0x2140;
        else if (cp == 0xFF5E)
            value = 0x2232;
    }
    if (value == UNMAPPED_CODE)
        return 1;
    *code = value;
    return 0;
}

int euc_jis_2004_encode(MultibyteCodecState *, const void *config, const Um_UNICODE **inbuf,
                        int inleft, unsigned char **outbuf, int outleft, int flags) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    // The unit passed in is ignored because jisx0213_code reads from the cursor itself and may
    // take two units.
    return encode_each(c, [&](unsigned) {
        unsigned code;
        int units;
        if (int r = jisx0213_code(c, mode2000(config), true, flags, &code, &units))
            return r;
        // 0x0E is a private mark from jisx0213_code, not a JIS row, since rows start at 0x21.
        // U+FF71 arrives as 0x0EB1 and leaves as 8E B1; treated as a JIS code it would come out as
        // 8E with the wrong meaning of its row.
        if ((code >> 8) == 0x0E)
            return put_code(c, 0x8E, code & 0xFF, units);
        if (!(code & 0x8000))
            return put_code(c, (code >> 8) | 0x80, (code & 0xFF) | 0x80, units);
        if (!c.room(3))
            return CODEC_OUTPUT_FULL;
        c.put(0x8F);
        c.put2(code >> 8, (code & 0xFF) | 0x80);
        // Advances by one or two units, so a surrogate pair or a base with its combining unit is
        // consumed whole.
        c.in += units;
        return 0;
    });
}

int euc_jis_2004_decode(MultibyteCodecState *, const void *config, const unsigned char **inbuf,
                        int inleft, Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    bool mode_2000 = mode2000(config);
    return decode_each(c, [&](unsigned b1) {
        if (b1 == 0x8E)
            return halfwidth_katakana(c);
        if (b1 == 0x8F) {
            if (c.inleft() < 3)
                return CODEC_INCOMPLETE;
            // Flipping bit 7, not masking it off, keeps bad bytes apart: A1 becomes 0x21, but a
            // stray 21 becomes A1, which is no valid row or cell.
            unsigned r = c.in[1] ^ 0x80, cell = c.in[2] ^ 0x80;
            uint32_t v = jisx0213::decode_plane2(tables, mode_2000, r, cell);
            Um_UNICODE u;
            // Plane 2 of JIS X 0213 has priority over JIS X 0212; the older set is consulted only
            // for positions plane 2 leaves empty.
            if (v == jisx0213::kNone && decode_lookup(jisx0212_decmap, r, cell, &u))
                v = u;
            if (v == jisx0213::kNone)
                return 3;
            return jisx0213::put_value(c, v, 3);
        }
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        // EUC bytes have bit 7 set: a byte without it is no trail.
        unsigned r = b1 ^ 0x80, cell = c.in[1] ^ 0x80;
        // The EUC form reads 0x2232 as U+FF5E (the table has ASCII's tilde).
        uint32_t v = r == 0x22 && cell == 0x32
                         ? 0xFF5E
                         : jisx0213::decode_plane1(tables, mode_2000, r, cell, true);
        if (v == jisx0213::kNone)
            return 2;
        // A value may stand for more than one output unit, so it goes through put_value instead of
        // put_char.
        return jisx0213::put_value(c, v, 2);
    });
}

// A JIS X 0213 code in Shift_JIS form; plane-2 rows land on leads F0-FC.
unsigned sjis_2004_code(unsigned code) {
    if (!(code & 0x8000))
        return sjis_code(code);
    // R still has bit 7 set. Plane 2 uses scattered rows, packed here onto consecutive k from
    // 0x5E: A1 gives 0x5E, A8 gives 0x5F, A3-A5 give 0x60-0x62, AC-AF give 0x63-0x66 and EE-FE
    // give 0x67-0x77. So 0xA121 becomes F040 and 0xA821 becomes F09F. shift_jis_2004_decode holds
    // the inverse.
    unsigned R = code >> 8, k;
    if (R >= 0xEE)
        k = R - 0x87;
    else if (R == 0xA8 || (R >= 0xAC && R <= 0xED))
        k = R - 0x49;
    else
        k = R - 0x43;
    return jis_to_sjis(k, code & 0xFF);
}

int shift_jis_2004_encode(MultibyteCodecState *, const void *config, const Um_UNICODE **inbuf,
                          int inleft, unsigned char **outbuf, int outleft, int flags) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    while (c.inleft() > 0) {
        unsigned u = c.in[0];
        // The "no single byte" mark lies outside the byte range because U+0000 is a real result
        // here.
        unsigned single = 0x100;
        // Bytes 5C and 7E mean the yen sign and overline in this codec, so backslash and tilde
        // must go on to the two-byte tables.
        if (u < 0x80 && u != 0x5C && u != 0x7E)
            single = u;
        else if (u == 0x00A5)
            single = 0x5C;
        else if (u == 0x203E)
            single = 0x7E;
        else if (is_halfwidth_katakana(u))
            single = u - 0xFEC0;
        if (single != 0x100) {
            if (int r = put_byte(c, single))
                return r;
            continue;
        }
        unsigned code;
        int units;
        // Passing false for euc leaves out the EUC fallbacks; a pair base at the end still returns
        // CODEC_INCOMPLETE unless flushing.
        if (int r = jisx0213_code(c, mode2000(config), false, flags, &code, &units))
            return r;
        code = sjis_2004_code(code);
        if (int r = put_code(c, code >> 8, code & 0xFF, units))
            return r;
    }
    return 0;
}

int shift_jis_2004_decode(MultibyteCodecState *, const void *config, const unsigned char **inbuf,
                          int inleft, Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    bool mode_2000 = mode2000(config);
    while (c.inleft() > 0) {
        unsigned b1 = c.in[0];
        // Checked once for every character, which is why the single-byte branches below can ignore
        // the result of put_char. Without it, a full buffer would leave the cursor in place and
        // the loop spinning.
        if (!c.room(1))
            return CODEC_OUTPUT_FULL;
        if (b1 < 0x80) {
            put_char(c, b1 == 0x5C ? 0x00A5 : b1 == 0x7E ? 0x203E : b1, 1);
            continue;
        }
        if (b1 >= 0xA1 && b1 <= 0xDF) {
            put_char(c, b1 + 0xFEC0, 1);
            continue;
        }
        if (!is_sjis_lead(b1, 0xFC))
            return 2;
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        unsigned b2 = c.in[1], k, cell;
        if (!is_sjis_trail(b2))
            return 2;
        sjis_to_k(b1, b2, &k, &cell);
        uint32_t v;
        // Plane 1 fills the 94 rows k = 0 to 0x5D, ending with lead EF; higher k belong to plane
        // 2.
        if (k <= 0x5D) {
            v = jisx0213::decode_plane1(tables, mode_2000, k + 0x21, cell, false);
        } else {
            // Undoes the row packing of sjis_2004_code, but with bit 7 clear: k = 0x5E gives row
            // 0x21, 0x5F gives 0x28, 0x63 gives 0x2C and 0x67 gives 0x6E.
            unsigned row;
            if (k == 0x5E || (k >= 0x60 && k <= 0x62))
                row = k - 0x3D;
            else if (k == 0x5F || (k >= 0x63 && k <= 0x66))
                row = k - 0x37;
            else
                row = k + 7;
            v = jisx0213::decode_plane2(tables, mode_2000, row, cell);
        }
        if (v == jisx0213::kNone)
            return 2;
        if (int r = jisx0213::put_value(c, v, 2))
            return r;
    }
    return 0;
}

// An integer dressed as a pointer, to be read back by mode2000 alone.
const void *const kEdition2000 = reinterpret_cast<const void *>(2000);

// The 2000 edition codecs reuse the 2004 functions and differ only in the config passed as the
// last argument.
const MultibyteCodecDef jp_codecs[] = {
    stateless_codec("shift_jis", shift_jis_encode, shift_jis_decode),
    stateless_codec("cp932", cp932_encode, cp932_decode),
    stateless_codec("euc_jp", euc_jp_encode, euc_jp_decode),
    stateless_codec("shift_jis_2004", shift_jis_2004_encode, shift_jis_2004_decode),
    stateless_codec("euc_jis_2004", euc_jis_2004_encode, euc_jis_2004_decode),
    stateless_codec("euc_jisx0213", euc_jis_2004_encode, euc_jis_2004_decode, kEdition2000),
    stateless_codec("shift_jisx0213", shift_jis_2004_encode, shift_jis_2004_decode, kEdition2000),
    end_of_codecs,
};

// A null pointer marks the direction a map does not serve. jisxcommon is for encoding only and
// covers both JIS X 0208 and JIS X 0212, whose decoding maps are listed separately.
const CodecMapDef jp_maps[] = {
    {"jisx0208", nullptr, jisx0208_decmap},
    {"jisx0212", nullptr, jisx0212_decmap},
    {"jisxcommon", jisxcommon_encmap, nullptr},
    {"jisx0213_1_bmp", nullptr, jisx0213_1_bmp_decmap},
    {"jisx0213_2_bmp", nullptr, jisx0213_2_bmp_decmap},
    {"jisx0213_bmp", jisx0213_bmp_encmap, nullptr},
    {"jisx0213_1_emp", nullptr, jisx0213_1_emp_decmap},
    {"jisx0213_2_emp", nullptr, jisx0213_2_emp_decmap},
    {"jisx0213_emp", jisx0213_emp_encmap, nullptr},
    {"jisx0213_pair", jisx0213_pair_encmap, jisx0213_pair_decmap},
    {"cp932ext", cp932ext_encmap, cp932ext_decmap},
    {"", nullptr, nullptr},
};

// Used as a template argument below, so the module's description is bound at compile time.
constexpr CjkCodecModule jp_module = {"_codecs_jp", jp_codecs, jp_maps};

}  // namespace

extern "C" void init_codecs_jp(void) { cjk_init_module<jp_module>(); }
