// The _codecs_cn module: the simplified Chinese codecs gb2312 (EUC-CN),
// gbk (code page 936), gb18030 and hz (RFC 1843), over the tables that
// tools/cjkcodecs generates from the GB 2312, code page 936 and GB 18030
// mapping files.
#define UM_SOURCE_FILE "Modules/_codecs_cnmodule"
#include "Umbrix.h"
#include "cjkcodecs.hpp"
#include "ummodule.hpp"

namespace {

#include "cjk_cn.h"

// The three characters that GBK codes differently from GB 2312; they take
// precedence over the tables both ways.
bool gbk_special_encode(unsigned u, unsigned *code) {
    switch (u) {
    case 0x2014: *code = 0xA1AA; return true;
    case 0x2015: *code = 0xA844; return true;
    case 0x00B7: *code = 0xA1A4; return true;
    default: return false;
    }
}

// The inverse of gbk_special_encode. When the code is not one of the three, *u is left alone and
// false sends the caller on to the tables.
bool gbk_special_decode(unsigned b1, unsigned b2, Um_UNICODE *u) {
    unsigned code = b1 << 8 | b2;
    switch (code) {
    case 0xA1AA: *u = 0x2014; return true;
    case 0xA1A4: *u = 0x00B7; return true;
    case 0xA844: *u = 0x2015; return true;
    default: return false;
    }
}

// GBK: the special characters, then GB 2312 and the GBK extension.
bool gbk_code(unsigned u, unsigned *code) {
    if (gbk_special_encode(u, code))
        return true;
    uint16_t value;
    if (!encode_lookup(gbcommon_encmap, u, &value))
        return false;
    *code = euc_or_full(value);
    return true;
}

// The || chain stops at the first source that knows the code, so the special characters must stay
// in front. gb18030_decode uses it too, for its two-byte codes.
bool gbk_char(unsigned b1, unsigned b2, Um_UNICODE *u) {
    return gbk_special_decode(b1, b2, u) || euc_char(gb2312_decmap, b1, b2, u) ||
           decode_lookup(gbkext_decmap, b1, b2, u);
}

// ---- gb2312 and gbk -----------------------------------------------------

int gb2312_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                  unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_pairs(c, [](unsigned u, unsigned *code) { return euc_code(gbcommon_encmap, u, code); });
}

int gb2312_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                  Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_pairs(c, [](unsigned b1, unsigned b2, Um_UNICODE *u) {
        return euc_char(gb2312_decmap, b1, b2, u);
    });
}

int gbk_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
               unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_pairs(c, gbk_code);
}

int gbk_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
               Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_pairs(c, gbk_char);
}

// ---- gb18030 ------------------------------------------------------------

// The rows of the four-byte BMP runs end with a row of first 0 whose base
// is the number of four-byte BMP codes.
constexpr int kRangeRows = sizeof gb18030_ranges / sizeof gb18030_ranges[0] - 1;

// Writes the four bytes of linear number n: leads from `b1_base`.
int put_four(EncodeCursor &c, uint32_t n, unsigned b1_base, int units) {
    // Room for all four bytes is checked before the first is written, so a full buffer leaves both
    // cursors where they were and the character can be tried again.
    if (!c.room(4))
        return CODEC_OUTPUT_FULL;
    // The bytes are digits of a mixed-radix number, taken from the last: ten values, 126, ten, and
    // the rest in the lead. U+10FFFF arrives as n = 1048575 with lead base 0x90: remainder 5 gives
    // 0x35, 104857 leaves 25 for 0x9A, 832 leaves 2 for 0x32, and 83 gives the lead 0xE3.
    c.out[3] = static_cast<unsigned char>(0x30 + n % 10);
    n /= 10;
    c.out[2] = static_cast<unsigned char>(0x81 + n % 126);
    n /= 126;
    c.out[1] = static_cast<unsigned char>(0x30 + n % 10);
    c.out[0] = static_cast<unsigned char>(b1_base + n / 10);
    c.out += 4;
    c.in += units;
    return 0;
}

// The two-byte code of a character: GBK's, or one that GB 18030 adds.
// GB 18030 reads A1 A4 and A1 AA as GBK's special characters, so the GB
// 2312 characters of those codes (U+30FB) take their four-byte codes.
bool gb18030_two_byte(unsigned u, unsigned *code) {
    Um_UNICODE special;
    // GBK's code is accepted only if it also reads back as u. U+00B7 gets A1 A4 and reads back as
    // itself; a character whose table code is A1 A4 would read back as U+00B7, so it is turned
    // down here and goes on to the extension table.
    if (gbk_code(u, code) &&
        !(gbk_special_decode(*code >> 8, *code & 0xFF, &special) && special != u))
        return true;
    uint16_t value;
    if (!encode_lookup(gb18030ext_encmap, u, &value))
        return false;
    *code = value;
    return true;
}

int gb18030_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                   unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_each(c, [&](unsigned) {
        uint32_t cp;
        int units;
        if (int r = next_code_point(c, &cp, &units))
            return r;
        // Supplementary characters skip the tables: their linear number is the distance from
        // U+10000, with leads from 0x90. The 2 consumes both surrogates.
        if (cp >= 0x10000)
            return put_four(c, cp - 0x10000, 0x90, 2);
        unsigned code;
        if (gb18030_two_byte(cp, &code))
            return put_code(c, code >> 8, code & 0xFF);
        // Within a row, characters and linear numbers run in step, so the offset from first is
        // added to base. The scan relies on the closing row with first 0 to stop.
        for (const Gb18030Range *row = gb18030_ranges; row->first != 0; row++)
            if (cp >= row->first && cp <= row->last)
                return put_four(c, cp - row->first + row->base, 0x81, 1);
        // A lone surrogate: in no row.
        return 1;
    });
}

bool is_digit(unsigned b) { return b >= 0x30 && b <= 0x39; }

int gb18030_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                   Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_each(c, [&](unsigned b1) {
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        unsigned b2 = c.in[1];
        // The second byte decides the length: a digit 0x30 to 0x39 starts a four-byte code,
        // anything else completes a two-byte one. That is why two bytes must be there before
        // either form is judged.
        if (!is_digit(b2)) {
            Um_UNICODE u;
            if (gbk_char(b1, b2, &u) || decode_lookup(gb18030ext_decmap, b1, b2, &u))
                return put_char(c, u, 2);
            return 2;
        }
        if (c.inleft() < 4)
            return CODEC_INCOMPLETE;
        unsigned b3 = c.in[2], b4 = c.in[3];
        if (b1 < 0x81 || b1 > 0xFE || b3 < 0x81 || b3 > 0xFE || !is_digit(b4))
            return 4;
        // Undoes put_four, after the checks above have put each byte in its range. For 90 30 81 30
        // it gives 15 * 10 * 126 * 10 = 189000.
        uint32_t n = (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
        if (b1 <= 0x84) {
            // The closing row's base is the first number past the BMP codes. Refusing it and all
            // above keeps the walk below inside the table: the step to row[1] stops at that
            // closing row at the latest.
            if (n >= gb18030_ranges[kRangeRows].base)
                return 4;
            const Gb18030Range *row = gb18030_ranges;
            while (row[1].base <= n)
                row++;
            return put_char(c, row->first + n - row->base, 4);
        }
        if (b1 < 0x90)
            return 4;
        // 189000 is the number of 90 30 81 30, the code of U+10000. With b1 at least 0x90, n
        // cannot be smaller, so the unsigned subtraction does not wrap. The last code accepted is
        // E3 32 9A 35, U+10FFFF.
        uint32_t cp = n - 189000 + 0x10000;
        if (cp > 0x10FFFF)
            return 4;
        if (!c.room(2))
            return CODEC_OUTPUT_FULL;
        put_pair(c, cp);
        c.in += 4;
        return 0;
    });
}

// ---- hz -----------------------------------------------------------------

// state->i[0]: 0 in ASCII mode, 1 in GB mode.
int hz_init(MultibyteCodecState *state, const void *) {
    // Serves as the encoder's start and as both start and reset of the decoder; the encoder's
    // reset is separate, since it may have output to write.
    state->i[0] = 0;
    return 0;
}

int hz_encode_reset(MultibyteCodecState *state, const void *, unsigned char **outbuf, int outleft) {
    // Text that ends in GB mode must be closed with ~}. The mode changes only once the two bytes
    // are written, so a call that found no room can be repeated.
    if (state->i[0] != 0) {
        if (outleft < 2)
            return CODEC_OUTPUT_FULL;
        (*outbuf)[0] = '~';
        (*outbuf)[1] = '}';
        *outbuf += 2;
        state->i[0] = 0;
    }
    return 0;
}

int hz_encode(MultibyteCodecState *state, const void *, const Um_UNICODE **inbuf, int inleft,
              unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    while (c.inleft() > 0) {
        unsigned u = c.in[0];
        if (u < 0x80) {
            // Counts everything this character needs, so that the mode switch and the character go
            // out together or not at all. A tilde in GB mode takes 4 bytes: ~} and then ~~.
            int need = (u == '~' ? 2 : 1) + (state->i[0] ? 2 : 0);
            if (!c.room(need))
                return CODEC_OUTPUT_FULL;
            if (state->i[0]) {
                c.put2('~', '}');
                state->i[0] = 0;
            }
            if (u == '~')
                c.put2('~', '~');
            else
                c.put(u);
            c.in++;
            continue;
        }
        uint16_t code;
        // The map is shared with gbk; codes with bit 15 set lie outside GB 2312, and HZ has no way
        // to write them.
        if (!encode_lookup(gbcommon_encmap, u, &code) || (code & 0x8000))
            return 1;
        if (!c.room(state->i[0] ? 2 : 4))
            return CODEC_OUTPUT_FULL;
        if (!state->i[0]) {
            c.put2('~', '{');
            state->i[0] = 1;
        }
        c.put2(code >> 8, code & 0xFF);
        c.in++;
    }
    return 0;
}

int hz_decode(MultibyteCodecState *state, const void *, const unsigned char **inbuf, int inleft,
              Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    while (c.inleft() > 0) {
        unsigned b = c.in[0];
        if (b == '~') {
            if (c.inleft() < 2)
                return CODEC_INCOMPLETE;
            unsigned b2 = c.in[1];
            // In either mode ~~ is a tilde, and ~ before a newline vanishes together with it. A
            // shift into the mode already in force matches no branch but the last and is an error,
            // as is any other byte after the tilde.
            if (b2 == '~') {
                if (!c.room(1))
                    return CODEC_OUTPUT_FULL;
                c.put('~');
            } else if (b2 == '{' && state->i[0] == 0) {
                state->i[0] = 1;
            } else if (b2 == '}' && state->i[0] == 1) {
                state->i[0] = 0;
            } else if (b2 != '\n') {
                return 2;
            }
            c.in += 2;
            continue;
        }
        if (b >= 0x80)
            return 1;
        if (!c.room(1))
            return CODEC_OUTPUT_FULL;
        if (state->i[0] == 0) {
            put_char(c, b, 1);
            continue;
        }
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        Um_UNICODE u;
        // GB mode carries the 7-bit codes as they stand in the table, so no high bits are removed
        // first.
        if (!decode_lookup(gb2312_decmap, b, c.in[1], &u))
            return 2;
        put_char(c, u, 2);
    }
    return 0;
}

const MultibyteCodecDef cn_codecs[] = {
    stateless_codec("gb2312", gb2312_encode, gb2312_decode),
    stateless_codec("gbk", gbk_encode, gbk_decode),
    stateless_codec("gb18030", gb18030_encode, gb18030_decode),
    {"hz", nullptr, nullptr, hz_encode, hz_init, hz_encode_reset, hz_decode, hz_init, hz_init},
    end_of_codecs,
};

// Each row names the directions it offers and has null for the other. The _codecs_iso2022 module
// borrows the gb2312 and gbcommon rows for its own GB 2312 set.
const CodecMapDef cn_maps[] = {
    {"gb2312", nullptr, gb2312_decmap},
    {"gbkext", nullptr, gbkext_decmap},
    {"gbcommon", gbcommon_encmap, nullptr},
    {"gb18030ext", gb18030ext_encmap, gb18030ext_decmap},
    {"", nullptr, nullptr},
};

constexpr CjkCodecModule cn_module = {"_codecs_cn", cn_codecs, cn_maps};

}  // namespace

extern "C" void init_codecs_cn(void) { cjk_init_module<cn_module>(); }
