// The _codecs_iso2022 module: the stateful 7-bit codecs iso2022_kr,
// iso2022_jp, iso2022_jp_1, iso2022_jp_2, iso2022_jp_2004, iso2022_jp_3
// and iso2022_jp_ext. One encoder and one decoder serve all seven; a
// configuration lists the character sets each may designate, in the order
// the encoder tries them. The sets' tables are borrowed from _codecs_cn,
// _codecs_jp and _codecs_kr when a codec is first made; this module
// publishes none.
#define UM_SOURCE_FILE "Modules/_codecs_iso2022module"
#include "Umbrix.h"
#include "cjkcodecs.hpp"
#include "jisx0213.hpp"

namespace {

// Converts between Unicode and 7-bit text in which escape sequences and shifts select the current
// character set. The encoder offers each non-ASCII character to the configuration's sets in turn,
// takes the first that can code it, and writes whatever escape or shift makes that set current.
// The decoder works the other way: escapes record a mark in the state, and later bytes go to the
// set with that mark. The marks and mode bits live in the codec state, so text may be split
// between calls. iso2022_codec_init must have succeeded first, because the sets' functions read
// table pointers that it fills.
constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;

// Configuration flags.
constexpr uint32_t CONFIG_NO_SHIFT = 1;      // SO and SI are characters
constexpr uint32_t CONFIG_G2 = 2;            // ESC . F and the single shift ESC N
constexpr uint32_t CONFIG_JIS_REVISION = 4;  // ESC & @ ESC $ B

// State bytes: the marks designated to G0, G1, G2 ("B" is ASCII), and the
// mode bits.
enum { G0 = 0, G1 = 1, G2 = 2, MODE = 4 };
// Separate bits of one state byte. The second is used by the decoder alone: it is set at an
// unknown escape and cleared at that escape's final byte.
constexpr unsigned char MODE_SHIFTED = 1, MODE_ESCAPE_PASS = 2;
// The final byte of ESC ( B. JIS X 0208 has the same final letter, but its mark has bit 7 set and
// is 0xC2, so the two stay apart.
constexpr unsigned char ASCII = 'B';

// A designation: the final byte of its escape (bit 7 set for a double-byte
// set), its plane, its bytes per character, and its functions.
struct Iso2022Designation {
    // plane is 0, 1 or 2 and matches the state indices G0, G1 and G2. width decides both the form
    // of the escape and how many bytes are written or read per character.
    unsigned char mark, plane, width;
    // Null for sets that are computed and need no table.
    int (*initializer)();
    // The character of `width` bytes: below 0x10000 one unit,
    // 0x10000..0x2FFFF a code point, from 0x30000 two units; 0xFFFF none.
    uint32_t (*decoder)(const unsigned char *data);
    // The code of data[0] (a code point, *length 1), of the pair data[0]
    // data[1] (*length 2), or of the last unit when flushing (*length -1);
    // *length is left at the units the code stands for. 0xFFFF none,
    // 0xFFFE a pair base.
    uint16_t (*encoder)(const uint32_t *data, int *length);
};

struct Iso2022Config {
    uint32_t flags;
    // The order matters twice: the encoder takes the first set that can code a character, and
    // find_set returns the first entry with a given mark.
    const Iso2022Designation *designations;  // ended by mark 0
};

// ---- borrowed tables ----------------------------------------------------

const CodecMapRow *jisxcommon_encmap, *jisx0208_decmap, *jisx0212_decmap;
// These pointers are shared by all the codecs here and stay null until the initializer of a set
// that uses them has run.
const CodecMapRow *cp949_encmap, *ksx1001_decmap, *gbcommon_encmap, *gb2312_decmap;
jisx0213::Tables jisx0213_tables;
// One flag per character set rather than per table: jisxcommon_encmap, for instance, is fetched by
// both JIS X 0208 and JIS X 0212, and fetching it again does no harm.
bool jisx0208_loaded, jisx0212_loaded, ksx1001_loaded, gb2312_loaded, jisx0213_loaded;

// Borrows the tables of (module, charset) pairs once; the flag is set only
// when all of them were had, so that a failure is tried again next time.
template <typename... Maps>
int borrow(bool *loaded, Maps... maps) {
    if (*loaded)
        return 0;
    for (auto [module, attr, enc, dec] : {maps...})
        if (import_codec_map(module, attr, enc, dec) < 0)
            return -1;
    *loaded = true;
    return 0;
}

// enc or dec is null when that direction is not wanted from the map. borrow takes the fields apart
// by position, so their order must match its binding.
struct MapRef {
    const char *module, *attr;
    const CodecMapRow **enc, **dec;
};

int init_jisx0208() {
    return borrow(&jisx0208_loaded, MapRef{"_codecs_jp", "__map_jisxcommon", &jisxcommon_encmap, nullptr},
                  MapRef{"_codecs_jp", "__map_jisx0208", nullptr, &jisx0208_decmap});
}

int init_jisx0212() {
    return borrow(&jisx0212_loaded, MapRef{"_codecs_jp", "__map_jisxcommon", &jisxcommon_encmap, nullptr},
                  MapRef{"_codecs_jp", "__map_jisx0212", nullptr, &jisx0212_decmap});
}

int init_ksx1001() {
    return borrow(&ksx1001_loaded, MapRef{"_codecs_kr", "__map_cp949", &cp949_encmap, nullptr},
                  MapRef{"_codecs_kr", "__map_ksx1001", nullptr, &ksx1001_decmap});
}

int init_gb2312() {
    return borrow(&gb2312_loaded, MapRef{"_codecs_cn", "__map_gbcommon", &gbcommon_encmap, nullptr},
                  MapRef{"_codecs_cn", "__map_gb2312", nullptr, &gb2312_decmap});
}

int init_jisx0213() {
    if (jisx0213_loaded)
        return 0;
    // JIS X 0213 builds on the JIS X 0208 tables, whose pointers are copied into the Tables object
    // below, so they have to be there first.
    if (init_jisx0208() < 0)
        return -1;
    jisx0213::Tables &t = jisx0213_tables;
    // borrow sets the flag once its six maps are in, but the pair map is fetched after that and
    // outside it. If that last step fails, the flag is taken back; otherwise the next attempt
    // would return success with no pair table.
    if (borrow(&jisx0213_loaded,
               MapRef{"_codecs_jp", "__map_jisx0213_1_bmp", nullptr, &t.p1_bmp_dec},
               MapRef{"_codecs_jp", "__map_jisx0213_2_bmp", nullptr, &t.p2_bmp_dec},
               MapRef{"_codecs_jp", "__map_jisx0213_bmp", &t.bmp_enc, nullptr},
               MapRef{"_codecs_jp", "__map_jisx0213_1_emp", nullptr, &t.p1_emp_dec},
               MapRef{"_codecs_jp", "__map_jisx0213_2_emp", nullptr, &t.p2_emp_dec},
               MapRef{"_codecs_jp", "__map_jisx0213_emp", &t.emp_enc, nullptr}) < 0 ||
        import_codec_map("_codecs_jp", "__map_jisx0213_pair", &t.pair_enc, &t.pair_dec) < 0) {
        jisx0213_loaded = false;
        return -1;
    }
    t.jisx0208_dec = jisx0208_decmap;
    t.jisxcommon_enc = jisxcommon_encmap;
    return 0;
}

// ---- the character sets -------------------------------------------------

constexpr uint32_t NONE = 0xFFFF;

uint32_t table_char(const CodecMapRow *decmap, const unsigned char *d) {
    Um_UNICODE u;
    return decode_lookup(decmap, d[0], d[1], &u) ? u : NONE;
}

// A BMP character's "jisxcommon"-style code with bit 15 as `high` asks.
uint16_t table_code(const CodecMapRow *encmap, const uint32_t *data, bool high) {
    // Bit 15 splits a map shared by two sets. In jisxcommon it is clear for JIS X 0208 and set for
    // JIS X 0212, so each set asks for its own half and treats the other as unmapped. The bit is
    // only a label and is stripped from the code returned.
    uint16_t code;
    if (data[0] >= 0x10000 || !encode_lookup(encmap, data[0], &code) || bool(code & 0x8000) != high)
        return UNMAPPED_CODE;
    return code & 0x7FFF;
}

// 21 40 is fixed to the fullwidth backslash U+FF3C ahead of the table, and jisx0208_encode does
// the same in reverse, so the pair survives a round trip.
uint32_t jisx0208_decode(const unsigned char *d) {
    if (d[0] == 0x21 && d[1] == 0x40)
        return 0xFF3C;
    return table_char(jisx0208_decmap, d);
}

uint16_t jisx0208_encode(const uint32_t *data, int *) {
    if (data[0] == 0xFF3C)
        return 0x2140;
    return table_code(jisxcommon_encmap, data, false);
}

uint32_t jisx0212_decode(const unsigned char *d) { return table_char(jisx0212_decmap, d); }
uint16_t jisx0212_encode(const uint32_t *data, int *) { return table_code(jisxcommon_encmap, data, true); }
uint32_t ksx1001_decode(const unsigned char *d) { return table_char(ksx1001_decmap, d); }
uint16_t ksx1001_encode(const uint32_t *data, int *) { return table_code(cp949_encmap, data, false); }
uint32_t gb2312_decode(const unsigned char *d) { return table_char(gb2312_decmap, d); }
uint16_t gb2312_encode(const uint32_t *data, int *) { return table_code(gbcommon_encmap, data, false); }

// JIS X 0201 Roman is ASCII except for two places: 0x5C is the yen sign and 0x7E the overline.
uint32_t roman_decode(const unsigned char *d) {
    return d[0] == 0x5C ? 0x00A5 : d[0] == 0x7E ? 0x203E : d[0];
}

uint16_t roman_encode(const uint32_t *data, int *) {
    uint32_t c = data[0];
    if (c < 0x80 && c != 0x5C && c != 0x7E)
        return c;
    return c == 0x00A5 ? 0x5C : c == 0x203E ? 0x7E : UNMAPPED_CODE;
}

// The 63 halfwidth katakana lie in the same order in both codes, so an offset is enough: 0x31
// gives 0xFF61 + 0x10 = U+FF71.
uint32_t katakana_decode(const unsigned char *d) {
    return d[0] >= 0x21 && d[0] <= 0x5F ? 0xFF61 + d[0] - 0x21 : NONE;
}

uint16_t katakana_encode(const uint32_t *data, int *) {
    return data[0] >= 0xFF61 && data[0] <= 0xFF9F ? data[0] - 0xFF61 + 0x21 : UNMAPPED_CODE;
}

// JIS X 0213: plane 1 of either edition, plane 2.
uint32_t jisx0213_2000_1_decode(const unsigned char *d) {
    return jisx0213::decode_plane1(jisx0213_tables, true, d[0], d[1], true);
}

uint32_t jisx0213_2004_1_decode(const unsigned char *d) {
    return jisx0213::decode_plane1(jisx0213_tables, false, d[0], d[1], true);
}

uint32_t jisx0213_2_decode(const unsigned char *d) {
    return jisx0213::plane_value(jisx0213_tables.p2_bmp_dec, jisx0213_tables.p2_emp_dec, d[0], d[1]);
}

// The core encoder of an edition: a single code point (with the pair-base
// mark), a pair, or the base alone for the last unit when flushing.
uint16_t jisx0213_core(bool mode2000, const uint32_t *data, int *length) {
    // The first call for a character has length 1 and may answer kPairBase, meaning that the next
    // unit has to be seen. iso2022_encode then calls again with length 2, or with -1 when no unit
    // follows.
    if (*length == 1)
        return jisx0213::encode_single(jisx0213_tables, mode2000, data[0], false);
    // When the two units form no pair, control falls through to the base alone, and *length
    // becomes 1 so that the caller consumes only the base.
    if (*length == 2) {
        int code = jisx0213::combined_code(jisx0213_tables.pair_enc, data[0], data[1]);
        if (code >= 0)
            return code;
    }
    *length = 1;
    int code = jisx0213::pair_code(jisx0213_tables.pair_enc, data[0], 0);
    return code >= 0 ? code : UNMAPPED_CODE;
}

// The three designation entries built on the core.
template <bool Mode2000>
uint16_t jisx0213_pair_only(const uint32_t *data, int *length) {
    // A length of 1 after the core means that no pair was found. Only the request for a second
    // unit is let through then; a plain character is refused and goes on to the later sets. So
    // U+304B before U+309A is coded here as a pair, while U+304B on its own is left to JIS X 0208.
    uint16_t code = jisx0213_core(Mode2000, data, length);
    if (*length == 1)
        return code == jisx0213::kPairBase ? code : UNMAPPED_CODE;
    return code;
}

template <bool Mode2000>
uint16_t jisx0213_plane1(const uint32_t *data, int *length) {
    uint16_t code = jisx0213_core(Mode2000, data, length);
    // Bit 15 marks a plane 2 code. The pair-base value has that bit set too, so it is tested for
    // first.
    return code != jisx0213::kPairBase && (code & 0x8000) ? UNMAPPED_CODE : code;
}

uint16_t jisx0213_plane2(const uint32_t *data, int *length) {
    uint16_t code = jisx0213_core(false, data, length);
    return code == jisx0213::kPairBase || (code & 0x8000) ? code : UNMAPPED_CODE;
}

// The G2 sets: decoded by the single shift of the decoder itself.
uint32_t g2_decode(const unsigned char *) { return NONE; }
// With no code ever returned, the encoder passes over these sets and writes nothing through G2.
// They are listed so that decode_escape accepts their designations.
uint16_t g2_encode(const uint32_t *, int *) { return UNMAPPED_CODE; }

constexpr Iso2022Designation JISX0208 = {0xC2, 0, 2, init_jisx0208, jisx0208_decode, jisx0208_encode};
// Shares its tables with JISX0208 under another mark. In the lists it comes after JISX0208, which
// has the same encoder, so it is never chosen for output and serves only to read ESC $ @.
constexpr Iso2022Designation JISX0208_1978 = {0xC0, 0, 2, init_jisx0208, jisx0208_decode, jisx0208_encode};
constexpr Iso2022Designation JISX0212 = {0xC4, 0, 2, init_jisx0212, jisx0212_decode, jisx0212_encode};
constexpr Iso2022Designation KSX1001_G1 = {0xC3, 1, 2, init_ksx1001, ksx1001_decode, ksx1001_encode};
// The same set as KSX1001_G1, but reached through G0, so no SO is written before its characters.
constexpr Iso2022Designation KSX1001_G0 = {0xC3, 0, 2, init_ksx1001, ksx1001_decode, ksx1001_encode};
constexpr Iso2022Designation GB2312_G0 = {0xC1, 0, 2, init_gb2312, gb2312_decode, gb2312_encode};
constexpr Iso2022Designation JISX0201_ROMAN = {'J', 0, 1, nullptr, roman_decode, roman_encode};
constexpr Iso2022Designation JISX0201_KATAKANA = {'I', 0, 1, nullptr, katakana_decode, katakana_encode};
constexpr Iso2022Designation ISO8859_1 = {'A', 2, 1, nullptr, g2_decode, g2_encode};
constexpr Iso2022Designation ISO8859_7 = {'F', 2, 1, nullptr, g2_decode, g2_encode};
// Has the mark and decoder of JISX0213_2000_1, so find_set may return either. Only the encoders
// differ, and moving from one entry to the other needs no new escape.
constexpr Iso2022Designation JISX0213_2000_PAIR = {0xCF, 0, 2, init_jisx0213, jisx0213_2000_1_decode, jisx0213_pair_only<true>};
constexpr Iso2022Designation JISX0213_2000_1 = {0xCF, 0, 2, init_jisx0213, jisx0213_2000_1_decode, jisx0213_plane1<true>};
constexpr Iso2022Designation JISX0213_2004_PAIR = {0xD1, 0, 2, init_jisx0213, jisx0213_2004_1_decode, jisx0213_pair_only<false>};
constexpr Iso2022Designation JISX0213_2004_1 = {0xD1, 0, 2, init_jisx0213, jisx0213_2004_1_decode, jisx0213_plane1<false>};
constexpr Iso2022Designation JISX0213_2 = {0xD0, 0, 2, init_jisx0213, jisx0213_2_decode, jisx0213_plane2};
constexpr Iso2022Designation END = {0, 0, 0, nullptr, nullptr, nullptr};

const Iso2022Designation kr_sets[] = {KSX1001_G1, END};
const Iso2022Designation jp_sets[] = {JISX0208, JISX0201_ROMAN, JISX0208_1978, END};
const Iso2022Designation jp_1_sets[] = {JISX0208, JISX0212, JISX0201_ROMAN, JISX0208_1978, END};
// KS X 1001 and GB 2312 go to G0, so that the text this codec writes needs
// no shifts, which its decoder passes through as characters.
const Iso2022Designation jp_2_sets[] = {JISX0208,       JISX0212,  KSX1001_G0, GB2312_G0,
                                        JISX0201_ROMAN, JISX0208_1978, ISO8859_1,  ISO8859_7,
                                        END};
// The pair entry must come before JIS X 0208, which would otherwise take the base and leave the
// combining mark behind. Plane 1 comes after it, so characters found in both are written as JIS X
// 0208.
const Iso2022Designation jp_2004_sets[] = {JISX0213_2004_PAIR, JISX0208, JISX0213_2004_1, JISX0213_2, END};
const Iso2022Designation jp_3_sets[] = {JISX0213_2000_PAIR, JISX0208, JISX0213_2000_1, JISX0213_2, END};
const Iso2022Designation jp_ext_sets[] = {JISX0208, JISX0212, JISX0201_ROMAN, JISX0201_KATAKANA,
                                          JISX0208_1978, END};

constexpr uint32_t JP_FLAGS = CONFIG_NO_SHIFT | CONFIG_JIS_REVISION;
// With no flags set, SO and SI are real shifts here, which the G1 set in this list depends on.
const Iso2022Config kr_config = {0, kr_sets};
const Iso2022Config jp_config = {JP_FLAGS, jp_sets};
const Iso2022Config jp_1_config = {JP_FLAGS, jp_1_sets};
const Iso2022Config jp_2_config = {JP_FLAGS | CONFIG_G2, jp_2_sets};
const Iso2022Config jp_2004_config = {JP_FLAGS, jp_2004_sets};
const Iso2022Config jp_3_config = {JP_FLAGS, jp_3_sets};
const Iso2022Config jp_ext_config = {JP_FLAGS, jp_ext_sets};

const Iso2022Config *config_of(const void *config) { return static_cast<const Iso2022Config *>(config); }

// ---- the codec ----------------------------------------------------------

int iso2022_codec_init(const void *config) {
    // Stops at the first set whose tables cannot be had. Sets already loaded keep their flags, so
    // a later attempt goes on from there.
    for (const Iso2022Designation *d = config_of(config)->designations; d->mark; d++)
        if (d->initializer != nullptr && d->initializer() != 0)
            return -1;
    return 0;
}

int iso2022_encode_init(MultibyteCodecState *state, const void *) {
    state->c[G0] = state->c[G1] = ASCII;
    state->c[MODE] = 0;
    return 0;
}

int iso2022_decode_init(MultibyteCodecState *state, const void *) {
    state->c[G0] = state->c[G1] = state->c[G2] = ASCII;
    state->c[MODE] = 0;
    return 0;
}

int iso2022_decode_reset(MultibyteCodecState *state, const void *) {
    // Only the shift and G0 go back to their starting values; what was designated to G1 and G2
    // stays.
    state->c[MODE] &= ~MODE_SHIFTED;
    state->c[G0] = ASCII;
    return 0;
}

// Back to the initial shift state: SI when shifted, then ESC ( B.
int to_initial_state(MultibyteCodecState *state, unsigned char **out, unsigned char *end) {
    // Each part of the state is updated as soon as its bytes are written. If the escape does not
    // fit after the SI, a repeated call writes just the escape.
    if (state->c[MODE] & MODE_SHIFTED) {
        if (end - *out < 1)
            return CODEC_OUTPUT_FULL;
        *(*out)++ = SI;
        state->c[MODE] &= ~MODE_SHIFTED;
    }
    if (state->c[G0] != ASCII) {
        if (end - *out < 3)
            return CODEC_OUTPUT_FULL;
        *(*out)++ = ESC;
        *(*out)++ = '(';
        *(*out)++ = 'B';
        state->c[G0] = ASCII;
    }
    return 0;
}

int iso2022_encode_reset(MultibyteCodecState *state, const void *, unsigned char **outbuf,
                         int outleft) {
    return to_initial_state(state, outbuf, *outbuf + outleft);
}

// Writes `bytes` if there is room; false otherwise.
bool put_bytes(EncodeCursor &c, std::initializer_list<unsigned> bytes) {
    // All or nothing, so a sequence is never cut in the middle and the caller can record the new
    // state whenever this returns true.
    if (!c.room(static_cast<int>(bytes.size())))
        return false;
    for (unsigned b : bytes)
        c.put(b);
    return true;
}

int iso2022_encode(MultibyteCodecState *state, const void *config, const Um_UNICODE **inbuf,
                   int inleft, unsigned char **outbuf, int outleft, int flags) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    unsigned char *g = state->c;
    while (c.inleft() > 0) {
        unsigned u = c.in[0];
        if (u < 0x80) {
            // ASCII needs both G0 back at ASCII and the shift off. This covers newline and the
            // other control characters too, so a line never ends in a shifted state.
            if (g[G0] != ASCII) {
                if (!put_bytes(c, {ESC, '(', 'B'}))
                    return CODEC_OUTPUT_FULL;
                g[G0] = ASCII;
            }
            if (g[MODE] & MODE_SHIFTED) {
                if (!put_bytes(c, {SI}))
                    return CODEC_OUTPUT_FULL;
                g[MODE] &= ~MODE_SHIFTED;
            }
            if (!put_bytes(c, {u}))
                return CODEC_OUTPUT_FULL;
            c.in++;
            continue;
        }
        uint32_t data[2];
        int units;
        if (int r = next_code_point(c, &data[0], &units))
            return r;
        const Iso2022Designation *set = nullptr;
        uint16_t code = UNMAPPED_CODE;
        for (const Iso2022Designation *d = config_of(config)->designations; d->mark; d++) {
            int length = 1;
            code = d->encoder(data, &length);
            if (code == jisx0213::kPairBase) {
                // A possible pair base at the end of the input waits for the next unit unless this
                // is the final flush; then length -1 asks for the base by itself.
                if (c.inleft() < 2) {
                    if (!(flags & ENCODE_FLUSH))
                        return CODEC_INCOMPLETE;
                    length = -1;
                } else {
                    data[1] = c.in[1];
                    length = 2;
                }
                code = d->encoder(data, &length);
            }
            if (code == UNMAPPED_CODE)
                continue;
            // A coded pair consumes two units. Otherwise the count from next_code_point stands,
            // which is already 2 for a surrogate pair.
            if (code != jisx0213::kPairBase)
                units = length == 2 ? 2 : units;
            set = d;
            break;
        }
        if (set == nullptr || code == jisx0213::kPairBase)
            return 1;

        // Designate and shift as the set needs.
        unsigned char mark = set->mark, final = mark & 0x7F;
        // A G0 set is read only while unshifted, so SI comes first if needed. The designation is
        // written only when G0 holds another set, and a run of characters from one set shares a
        // single escape.
        if (set->plane == 0) {
            if (g[MODE] & MODE_SHIFTED) {
                if (!put_bytes(c, {SI}))
                    return CODEC_OUTPUT_FULL;
                g[MODE] &= ~MODE_SHIFTED;
            }
            if (g[G0] != mark) {
                bool ok;
                // Three forms occur: ESC ( J for the one-byte Roman set, ESC $ B for mark 0xC2,
                // and ESC $ ( D for JIS X 0212, whose mark 0xC4 loses bit 7 to become D.
                if (set->width == 1)
                    ok = put_bytes(c, {ESC, '(', final});
                else if (mark == 0xC2 || mark == 0xC1)
                    ok = put_bytes(c, {ESC, '$', final});  // the short forms ESC $ B, ESC $ A
                else
                    ok = put_bytes(c, {ESC, '$', '(', final});
                if (!ok)
                    return CODEC_OUTPUT_FULL;
                g[G0] = mark;
            }
        } else if (set->plane == 1) {
            // The designation to G1 outlasts the shifts. For iso2022_kr, ESC $ ) C therefore goes
            // out once before the first Korean character, and later runs need only SO.
            if (g[G1] != mark) {
                if (!(set->width == 1 ? put_bytes(c, {ESC, ')', final}) : put_bytes(c, {ESC, '$', ')', final})))
                    return CODEC_OUTPUT_FULL;
                g[G1] = mark;
            }
            if (!(g[MODE] & MODE_SHIFTED)) {
                if (!put_bytes(c, {SO}))
                    return CODEC_OUTPUT_FULL;
                g[MODE] |= MODE_SHIFTED;
            }
        } else {
            return CODEC_INTERNAL_ERROR;
        }
        // The mask removes bit 15, by which the JIS X 0213 encoders mark plane 2; the escape has
        // already told the planes apart.
        unsigned hi = (code >> 8) & 0x7F, lo = code & 0xFF;
        bool ok = set->width == 1 ? put_bytes(c, {lo})
                                  : put_bytes(c, {hi, lo});
        if (!ok)
            return CODEC_OUTPUT_FULL;
        // The input moves only after the character's bytes are out. If the output filled up
        // earlier, the next call starts again at the same character, and the recorded state spares
        // it the escapes already written.
        c.in += units;
    }
    return 0;
}

const Iso2022Designation *find_set(const Iso2022Config *config, unsigned char mark) {
    for (const Iso2022Designation *d = config->designations; d->mark; d++)
        if (d->mark == mark)
            return d;
    return nullptr;
}

// ISO 8859-7 (1987) upper half, for the single shift: its character, or
// none.
uint32_t greek(unsigned v) {
    if (v < 0xA0)
        return v;
    switch (v) {
    case 0xA1: return 0x2018;
    case 0xA2: return 0x2019;
    case 0xAF: return 0x2015;
    case 0xA4: case 0xA5: case 0xAA: case 0xAE: case 0xD2: case 0xFF: return NONE;
    default: break;
    }
    // These positions hold the same characters as Latin-1 and keep their value. The remaining ones
    // are Greek at a fixed distance: 0xC1 + 0x2D0 = U+0391.
    if (v == 0xA0 || v == 0xA3 || (v >= 0xA6 && v <= 0xA9) || (v >= 0xAB && v <= 0xAD) ||
        (v >= 0xB0 && v <= 0xB3) || v == 0xB7 || v == 0xBB || v == 0xBD)
        return v;
    return v + 0x2D0;
}

// An escape sequence at the cursor (c.in[0] is ESC, and a second byte is
// there): designations, the single shift, or the start of a pass-through.
int decode_escape(MultibyteCodecState *state, const Iso2022Config *config, DecodeCursor &c) {
    unsigned char *g = state->c;
    unsigned second = c.in[1];
    if (second == 'N' && (config->flags & CONFIG_G2)) {
        if (c.inleft() < 3)
            return CODEC_INCOMPLETE;
        unsigned d = c.in[2];
        uint32_t v;
        // The single shift takes one character from the upper half of the G2 set and leaves G0 and
        // the shift mode alone. With Latin-1 in G2, ESC N 0x69 gives 0x80 + 0x69 = U+00E9.
        if (g[G2] == 'A')
            v = d < 0x80 ? 0x80 + d : NONE;
        else if (g[G2] == ASCII)
            v = d < 0x80 ? d : NONE;
        else if (g[G2] == 'F')
            v = greek(d ^ 0x80);
        else
            return CODEC_INTERNAL_ERROR;
        if (v == NONE)
            return 3;
        return put_char(c, v, 3);
    }
    if (second != '$' && second != '(' && second != ')' && second != '.' && second != '&') {
        // An unknown escape: passed through up to a final byte.
        put_char(c, ESC, 1);
        // From here iso2022_decode copies bytes unchanged until it has copied one from 0x40 to
        // 0x5A.
        g[MODE] |= MODE_ESCAPE_PASS;
        return 0;
    }
    int length = 0;
    for (int i = 1;;) {
        if (i >= c.inleft())
            return CODEC_INCOMPLETE;
        // Limits the search for a final byte, so that a stray ESC cannot keep asking for more
        // input without end.
        if (i >= 16)
            return 1;
        unsigned b = c.in[i];
        // The @ of ESC & @ lies in the range of final bytes and would end the scan too early.
        // Skipping three bytes passes over &, @ and the second ESC; the scan goes on at $ and
        // finds B at index 5, giving length 6.
        if ((config->flags & CONFIG_JIS_REVISION) && b == '&' && i + 1 < c.inleft() &&
            c.in[i + 1] == '@') {
            i += 3;
            continue;
        }
        if (b >= 0x40 && b <= 0x5A) {
            length = i + 1;
            break;
        }
        i++;
    }
    const unsigned char *e = c.in;
    unsigned char mark = 0;
    int plane = 0;
    if (length == 3) {
        // Double-byte sets get bit 7 in their mark, so ESC $ B becomes 0xC2 and ESC ( B stays
        // 0x42. The plane stays 0 unless the escape names G1 or G2.
        if (e[1] == '$')
            mark = e[2] | 0x80;
        else if (e[1] == '(')
            mark = e[2];
        else if (e[1] == ')')
            mark = e[2], plane = 1;
        else if (e[1] == '.' && (config->flags & CONFIG_G2))
            mark = e[2], plane = 2;
    } else if (length == 4) {
        if (e[1] == '$' && e[2] == '(')
            mark = e[3] | 0x80;
        else if (e[1] == '$' && e[2] == ')')
            mark = e[3] | 0x80, plane = 1;
    } else if (length == 6) {
        if ((config->flags & CONFIG_JIS_REVISION) && e[1] == '&' && e[2] == '@' && e[3] == ESC &&
            e[4] == '$' && e[5] == 'B')
            mark = 0xC2;
    }
    // ASCII is in no list but may be designated in any configuration; other marks must belong to
    // one of the configuration's sets. A refused escape leaves state and cursor unchanged.
    if (mark == 0 || (mark != ASCII && find_set(config, mark) == nullptr))
        return length;
    g[plane] = mark;
    c.in += length;
    return 0;
}

int iso2022_decode(MultibyteCodecState *state, const void *config_ptr, const unsigned char **inbuf,
                   int inleft, Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    const Iso2022Config *config = config_of(config_ptr);
    unsigned char *g = state->c;
    // Remembers the set last used within this call, which saves a search of the list for every
    // character of a run.
    const Iso2022Designation *last = nullptr;
    while (c.inleft() > 0) {
        unsigned b = c.in[0];
        // Checked once at the top, so the branches that write a single unit need not look at
        // put_char's result.
        if (!c.room(1))
            return CODEC_OUTPUT_FULL;
        // This comes before all other tests: inside an unknown escape, even SO, ESC and newline
        // are copied as plain characters.
        if (g[MODE] & MODE_ESCAPE_PASS) {
            if (b >= 0x40 && b <= 0x5A)
                g[MODE] &= ~MODE_ESCAPE_PASS;
            put_char(c, b, 1);
            continue;
        }
        // In configurations with CONFIG_NO_SHIFT, these two bytes go on to the control character
        // branch and appear in the output.
        if ((b == SO || b == SI) && !(config->flags & CONFIG_NO_SHIFT)) {
            if (b == SO)
                g[MODE] |= MODE_SHIFTED;
            else
                g[MODE] &= ~MODE_SHIFTED;
            c.in++;
            continue;
        }
        if (b == ESC) {
            if (c.inleft() < 2)
                return CODEC_INCOMPLETE;
            if (int r = decode_escape(state, config, c))
                return r;
            continue;
        }
        // The end of a line cancels the shift but not the designations, so the next line needs a
        // new SO and no new escape.
        if (b == '\n') {
            g[MODE] &= ~MODE_SHIFTED;
            put_char(c, b, 1);
            continue;
        }
        if (b < 0x20) {
            put_char(c, b, 1);
            continue;
        }
        if (b >= 0x80)
            return 1;
        unsigned char mark = g[(g[MODE] & MODE_SHIFTED) ? G1 : G0];
        if (mark == ASCII) {
            put_char(c, b, 1);
            continue;
        }
        if (last == nullptr || last->mark != mark)
            last = find_set(config, mark);
        // A mark other than ASCII enters the state only after decode_escape has found it in this
        // configuration, so a failed search points to a damaged state, not to bad input.
        if (last == nullptr)
            return CODEC_INTERNAL_ERROR;
        if (c.inleft() < last->width)
            return CODEC_INCOMPLETE;
        uint32_t v = last->decoder(c.in);
        if (v == NONE)
            return last->width;
        // A value may need two units, for a pair or a surrogate pair, while only one was checked
        // for above; the result therefore has to be looked at here.
        if (int r = jisx0213::put_value(c, v, last->width))
            return r;
    }
    return 0;
}

// Keeps the address of config, not a copy, so the configuration has to live as long as the codec
// table.
constexpr MultibyteCodecDef iso2022_codec(const char *name, const Iso2022Config &config) {
    return {name,           &config,         iso2022_codec_init,  iso2022_encode,      iso2022_encode_init,
            iso2022_encode_reset, iso2022_decode, iso2022_decode_init, iso2022_decode_reset};
}

const MultibyteCodecDef iso2022_codecs[] = {
    iso2022_codec("iso2022_kr", kr_config),
    iso2022_codec("iso2022_jp", jp_config),
    iso2022_codec("iso2022_jp_1", jp_1_config),
    iso2022_codec("iso2022_jp_2", jp_2_config),
    iso2022_codec("iso2022_jp_2004", jp_2004_config),
    iso2022_codec("iso2022_jp_3", jp_3_config),
    iso2022_codec("iso2022_jp_ext", jp_ext_config),
    end_of_codecs,
};

const CodecMapDef iso2022_maps[] = {
    {"", nullptr, nullptr},
};

constexpr CjkCodecModule iso2022_module = {"_codecs_iso2022", iso2022_codecs, iso2022_maps};

}  // namespace

extern "C" void init_codecs_iso2022(void) { cjk_init_module<iso2022_module>(); }
