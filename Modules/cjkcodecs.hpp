// The contract between the multibyte codec engine (_multibytecodec) and the
// CJK codec modules (_codecs_cn, _codecs_tw, _codecs_hk, _codecs_kr,
// _codecs_jp, _codecs_iso2022): the codec record, the state area, the
// conversion functions and their result codes, the mapping tables, and the
// module plumbing (getcodec, the "__map_" attributes and borrowing another
// module's tables) that every codec module shares.
//
// The codec functions know nothing of objects: they convert between code
// units and bytes, stop at the first problem and report it by a result
// code, and never set the error indicator.
#ifndef UM_CJKCODECS_HPP
#define UM_CJKCODECS_HPP

#include "Umbrix.h"
#include "ummodule.hpp"

#include <stdint.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Records

// Result codes of the conversion functions; a positive n means that the
// next n input units (bytes or code units) cannot be converted.
constexpr int CODEC_OUTPUT_FULL = -1;     // no room for the next unit: grow and call again
constexpr int CODEC_INCOMPLETE = -2;      // the input ends inside a sequence
constexpr int CODEC_INTERNAL_ERROR = -3;  // inconsistent tables

// Flags of an encode call: no more input follows; the state is reset after.
constexpr int ENCODE_FLUSH = 1, ENCODE_RESET = 2;

// 8 bytes of codec state, read only by the codec's own functions.
union MultibyteCodecState {
    unsigned char c[8];
    uint32_t i[2];
};

using codec_init_func = int (*)(const void *config);
using encode_func = int (*)(MultibyteCodecState *state, const void *config,
                            const Um_UNICODE **inbuf, int inleft, unsigned char **outbuf,
                            int outleft, int flags);
using encode_init_func = int (*)(MultibyteCodecState *state, const void *config);
using encode_reset_func = int (*)(MultibyteCodecState *state, const void *config,
                                  unsigned char **outbuf, int outleft);
using decode_func = int (*)(MultibyteCodecState *state, const void *config,
                            const unsigned char **inbuf, int inleft, Um_UNICODE **outbuf,
                            int outleft);
using decode_init_func = int (*)(MultibyteCodecState *state, const void *config);
using decode_reset_func = int (*)(MultibyteCodecState *state, const void *config);

struct MultibyteCodecDef {
    const char *encoding;  // "" ends a codec list
    const void *config;
    codec_init_func codec_init;
    encode_func encode;
    encode_init_func encode_init;
    encode_reset_func encode_reset;
    decode_func decode;
    decode_init_func decode_init;
    decode_reset_func decode_reset;
};

// The record of a codec without state; ends a codec list when `encoding`
// is "".
constexpr MultibyteCodecDef stateless_codec(const char *encoding, encode_func encode,
                                            decode_func decode, const void *config = nullptr,
                                            codec_init_func codec_init = nullptr) {
    return {encoding, config, codec_init, encode, nullptr, nullptr, decode, nullptr, nullptr};
}
constexpr MultibyteCodecDef end_of_codecs = stateless_codec("", nullptr, nullptr);

// One row of a map index (256 rows, by the first key byte): the cells of
// second keys first..last, or no row.
struct CodecMapRow {
    const uint16_t *row;
    unsigned char first, last;
};

// The same with 32-bit cells (the decode side of the JIS X 0213 pairs).
struct CodecMapRow32 {
    const uint32_t *row;
    unsigned char first, last;
};

struct CodecMapDef {
    const char *charset;        // "" ends a map list
    const void *encode_index;
    const void *decode_index;
};

constexpr uint16_t UNMAPPED_CHAR = 0xFFFD;  // decode cell without a character
constexpr uint16_t UNMAPPED_CODE = 0xFFFF;  // encode cell without a code

// The value of (k1, k2) in a map index, or `unmapped` on a miss.
inline uint16_t map_value(const CodecMapRow *index, unsigned k1, unsigned k2, uint16_t unmapped) {
    const CodecMapRow &r = index[k1 & 0xFF];
    if (r.row == nullptr || k2 < r.first || k2 > r.last)
        return unmapped;
    return r.row[k2 - r.first];
}

// Decode lookup: true with the character of the code (k1, k2).
inline bool decode_lookup(const CodecMapRow *index, unsigned k1, unsigned k2, Um_UNICODE *out) {
    uint16_t v = map_value(index, k1, k2, UNMAPPED_CHAR);
    *out = v;
    return v != UNMAPPED_CHAR;
}

// Encode lookup: true with the code of the 16-bit unit (or the low 16 bits
// of a code point, for the tables keyed so).
inline bool encode_lookup(const CodecMapRow *index, unsigned u, uint16_t *code) {
    *code = map_value(index, (u >> 8) & 0xFF, u & 0xFF, UNMAPPED_CODE);
    return *code != UNMAPPED_CODE;
}

// The descriptions that mark the opaque pointers made for codec records
// and map records, so that no other opaque pointer is taken for one.
inline const char cjk_codec_record_tag[] = "MultibyteCodecDef";
inline const char cjk_map_record_tag[] = "CodecMapDef";

inline UmObject *cjk_wrap(const void *record, const char *tag) {
    return UmCObject_FromVoidPtrAndDesc(const_cast<void *>(record), const_cast<char *>(tag),
                                        nullptr);
}

// The record held by `o` when it is an opaque pointer made with `tag`.
inline const void *cjk_unwrap(UmObject *o, const char *tag) {
    if (o == nullptr || o->ob_type != &UmCObject_Type || UmCObject_GetDesc(o) != tag)
        return nullptr;
    return UmCObject_AsVoidPtr(o);
}

// ---------------------------------------------------------------------------
// Cursors of the conversion functions: positions that are written back to
// the caller's on every return, so that a function stops with them at the
// start of the unit it could not convert.

template <typename In, typename Out>
class Cursor {
public:
    Cursor(const In **inbuf, int inleft, Out **outbuf, int outleft)
        : inbuf_(inbuf), outbuf_(outbuf), in(*inbuf), in_end(*inbuf + inleft), out(*outbuf),
          out_end(*outbuf + outleft) {}
    ~Cursor() {
        *inbuf_ = in;
        *outbuf_ = out;
    }
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    int inleft() const { return static_cast<int>(in_end - in); }
    bool room(int n) const { return out_end - out >= n; }
    void put(unsigned v) { *out++ = static_cast<Out>(v); }
    void put2(unsigned a, unsigned b) {
        out[0] = static_cast<Out>(a);
        out[1] = static_cast<Out>(b);
        out += 2;
    }

private:
    const In **inbuf_;
    Out **outbuf_;

public:
    const In *in;
    const In *const in_end;
    Out *out;
    Out *const out_end;
};

using EncodeCursor = Cursor<Um_UNICODE, unsigned char>;
using DecodeCursor = Cursor<unsigned char, Um_UNICODE>;

inline bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at the cursor: a surrogate pair is combined (*units 2),
// anything else is itself (*units 1). CODEC_INCOMPLETE when a high
// surrogate is the last unit, else 0.
inline int next_code_point(const EncodeCursor &c, uint32_t *cp, int *units) {
    unsigned u = c.in[0];
    *cp = u;
    *units = 1;
    if (is_high_surrogate(u)) {
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        unsigned low = c.in[1];
        if (is_low_surrogate(low)) {
            *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            *units = 2;
        }
    }
    return 0;
}

// Writes a code point past U+FFFF as its surrogate pair (needs 2 units).
inline void put_pair(DecodeCursor &c, uint32_t cp) {
    c.put2(0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF));
}

// Writes one byte (room for it is needed) and consumes one unit.
inline int put_byte(EncodeCursor &c, unsigned b) {
    if (!c.room(1))
        return CODEC_OUTPUT_FULL;
    c.put(b);
    c.in++;
    return 0;
}

// The loop of most encoders: units below 0x80 are single bytes; `other`
// converts any other unit at the cursor, returning 0 once it has consumed
// it, or a result code.
template <typename Other>
int encode_each(EncodeCursor &c, Other other) {
    while (c.inleft() > 0) {
        unsigned u = c.in[0];
        int r = u < 0x80 ? put_byte(c, u) : other(u);
        if (r != 0)
            return r;
    }
    return 0;
}

// The loop of most decoders: bytes below 0x80 are themselves; `lead` gets
// any other byte at the cursor, with room for one unit at least, and
// returns 0 once it has consumed its sequence, or a result code.
template <typename Lead>
int decode_each(DecodeCursor &c, Lead lead) {
    while (c.inleft() > 0) {
        unsigned b = c.in[0];
        if (!c.room(1))
            return CODEC_OUTPUT_FULL;
        if (b < 0x80) {
            c.put(b);
            c.in++;
            continue;
        }
        int r = lead(b);
        if (r != 0)
            return r;
    }
    return 0;
}

// Writes the two bytes of a code (room for them is needed) and consumes
// `units` input units.
inline int put_code(EncodeCursor &c, unsigned b1, unsigned b2, int units = 1) {
    if (!c.room(2))
        return CODEC_OUTPUT_FULL;
    c.put2(b1, b2);
    c.in += units;
    return 0;
}

// Writes one character (room for it has been checked) and consumes `bytes`.
inline int put_char(DecodeCursor &c, unsigned u, int bytes) {
    c.put(u);
    c.in += bytes;
    return 0;
}

// The loop of the double-byte encoders: `code_of(u, &code)` gives the
// two-byte code (lead << 8 | trail) of a unit other than ASCII, or false
// when it has none (1 bad unit).
template <typename CodeOf>
int encode_pairs(EncodeCursor &c, CodeOf code_of) {
    return encode_each(c, [&](unsigned u) {
        unsigned code;
        if (!code_of(u, &code))
            return 1;
        return put_code(c, code >> 8, code & 0xFF);
    });
}

// The loop of the double-byte decoders: a lead byte needs its trail, and
// `char_of(lead, trail, &u)` gives the character, or false (2 bad bytes).
template <typename CharOf>
int decode_pairs(DecodeCursor &c, CharOf char_of) {
    return decode_each(c, [&](unsigned b1) {
        if (c.inleft() < 2)
            return CODEC_INCOMPLETE;
        Um_UNICODE u;
        if (!char_of(b1, c.in[1], &u))
            return 2;
        return put_char(c, u, 2);
    });
}

// The code that an encode value of a 7-bit set with extensions stands for:
// a row and cell (bit 15 clear) in EUC form, with the high bits set; an
// extension's full code (bit 15 set) as it is.
inline unsigned euc_or_full(uint16_t value) { return (value & 0x8000) ? value : value | 0x8080; }

// The EUC form of a 7-bit set: only values with bit 15 clear.
inline bool euc_code(const CodecMapRow *encmap, unsigned u, unsigned *code) {
    uint16_t value;
    if (!encode_lookup(encmap, u, &value) || (value & 0x8000))
        return false;
    *code = value | 0x8080;
    return true;
}

// The character of an EUC code of a 7-bit set (the bytes without bit 7).
inline bool euc_char(const CodecMapRow *decmap, unsigned b1, unsigned b2, Um_UNICODE *u) {
    return decode_lookup(decmap, b1 ^ 0x80, b2 ^ 0x80, u);
}

// ---------------------------------------------------------------------------
// Module plumbing shared by every codec module

struct CjkCodecModule {
    const char *name;
    const MultibyteCodecDef *codecs;
    const CodecMapDef *maps;
};

// getcodec(encoding): a MultibyteCodec for the codec of that exact name.
template <const CjkCodecModule &M>
UmObject *cjk_getcodec(UmObject *, UmObject *encoding) {
    static UmObject *create_codec = nullptr;
    if (!UmString_Check(encoding)) {
        UmErr_SetString(UmExc_TypeError, "encoding name must be a string.");
        return nullptr;
    }
    if (create_codec == nullptr) {
        UmObject *mod = UmImport_ImportModule("_multibytecodec");
        if (mod == nullptr)
            return nullptr;
        create_codec = UmObject_GetAttrString(mod, "__create_codec");
        Um_DECREF(mod);
        if (create_codec == nullptr)
            return nullptr;
    }
    const char *name = UmString_AS_STRING(encoding);
    for (const MultibyteCodecDef *c = M.codecs; c->encoding[0] != '\0'; c++) {
        if (strcmp(name, c->encoding) != 0 ||
            static_cast<size_t>(UmString_GET_SIZE(encoding)) != strlen(c->encoding))
            continue;
        UmObject *record = cjk_wrap(c, cjk_codec_record_tag);
        if (record == nullptr)
            return nullptr;
        UmObject *codec = UmObject_CallFunctionObjArgs(create_codec, record, nullptr);
        Um_DECREF(record);
        return codec;
    }
    UmErr_SetString(UmExc_LookupError, "no such codec is supported.");
    return nullptr;
}

// Publishes each map record as "__map_" + charset, in list order; stops at
// the first failure.
template <const CjkCodecModule &M>
int cjk_add_maps(UmObject *module) {
    for (const CodecMapDef *m = M.maps; m->charset[0] != '\0'; m++) {
        char name[256] = {0};
        UmOS_snprintf(name, sizeof name, "__map_%s", m->charset);
        UmObject *wrapped = cjk_wrap(m, cjk_map_record_tag);
        if (wrapped == nullptr || UmModule_AddObject(module, name, wrapped) < 0)
            return -1;
    }
    return 0;
}

template <const CjkCodecModule &M>
UmMethodDef cjk_methods[] = {
    {"getcodec", cjk_getcodec<M>, METH_O, ""},
    {nullptr, nullptr, 0, nullptr},
};

// Creates the codec module described by M (its getcodec and its map
// records); the whole of a codec module's initialiser.
template <const CjkCodecModule &M>
void cjk_init_module() {
    static const UmModuleSpec spec = {
        .name = M.name,
        .methods = cjk_methods<M>,
        .init = cjk_add_maps<M>,
    };
    _UmModule_FromSpec(spec);
}

// Borrows the indexes of the map record published by `module` as `attr`:
// copies its encode and decode index into the given places (either may be
// null). 0, or -1 with the import or attribute error, or ValueError when
// the attribute is no map record.
template <typename Enc, typename Dec>
int import_codec_map(const char *module, const char *attr, const Enc **encode_index,
                     const Dec **decode_index) {
    UmObject *mod = UmImport_ImportModule(module);
    if (mod == nullptr)
        return -1;
    UmObject *o = UmObject_GetAttrString(mod, attr);
    Um_DECREF(mod);
    if (o == nullptr)
        return -1;
    const CodecMapDef *map = static_cast<const CodecMapDef *>(cjk_unwrap(o, cjk_map_record_tag));
    Um_DECREF(o);
    if (map == nullptr) {
        UmErr_SetString(UmExc_ValueError, "map data must be a CObject.");
        return -1;
    }
    if (encode_index != nullptr)
        *encode_index = static_cast<const Enc *>(map->encode_index);
    if (decode_index != nullptr)
        *decode_index = static_cast<const Dec *>(map->decode_index);
    return 0;
}

#endif  // UM_CJKCODECS_HPP
