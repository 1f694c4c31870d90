// The _codecs_tw module: the traditional Chinese codecs big5 and cp950
// (code page 950, Big5 with Microsoft's additions), over the tables that
// tools/cjkcodecs generates from the Big5 and code page 950 mapping files.
// _codecs_hk borrows the Big5 tables through "__map_big5".
#define UM_SOURCE_FILE "Modules/_codecs_twmodule"
#include "Umbrix.h"
#include "cjkcodecs.hpp"
#include "ummodule.hpp"

namespace {

#include "cjk_tw.h"

// The code of a unit in the first of the encode indexes that has it.
template <size_t N>
bool big5_code(const CodecMapRow *const (&indexes)[N], unsigned u, unsigned *code) {
    // The lookup fills a 16-bit value, which is widened into *code on a hit; when no index has u,
    // *code keeps what it held and the caller sees false.
    uint16_t value;
    for (const CodecMapRow *index : indexes) {
        if (encode_lookup(index, u, &value)) {
            *code = value;
            return true;
        }
    }
    return false;
}

// The decoding counterpart of big5_code: the indexes are tried in array order and the first that
// knows the byte pair b1, b2 stores the character in *u, so a pair present in two of them gets the
// reading of the earlier one.
template <size_t N>
bool big5_char(const CodecMapRow *const (&indexes)[N], unsigned b1, unsigned b2, Um_UNICODE *u) {
    for (const CodecMapRow *index : indexes)
        if (decode_lookup(index, b1, b2, u))
            return true;
    return false;
}

const CodecMapRow *const big5_encode_order[] = {big5_encmap};
const CodecMapRow *const big5_decode_order[] = {big5_decmap};
// cp950ext stands before big5 so that its entry wins for a character or byte pair found in both.
// Keep the encode and decode orders alike, or text may not survive a round trip.
const CodecMapRow *const cp950_encode_order[] = {cp950ext_encmap, big5_encmap};
const CodecMapRow *const cp950_decode_order[] = {cp950ext_decmap, big5_decmap};

int big5_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    // The lambda needs no capture because the index list is a namespace constant; the codecs
    // differ in nothing but the list they name here.
    return encode_pairs(c, [](unsigned u, unsigned *code) { return big5_code(big5_encode_order, u, code); });
}

int big5_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_pairs(c, [](unsigned b1, unsigned b2, Um_UNICODE *u) {
        return big5_char(big5_decode_order, b1, b2, u);
    });
}

int cp950_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                 unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_pairs(c, [](unsigned u, unsigned *code) { return big5_code(cp950_encode_order, u, code); });
}

int cp950_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                 Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_pairs(c, [](unsigned b1, unsigned b2, Um_UNICODE *u) {
        return big5_char(cp950_decode_order, b1, b2, u);
    });
}

const MultibyteCodecDef tw_codecs[] = {
    stateless_codec("big5", big5_encode, big5_decode),
    stateless_codec("cp950", cp950_encode, cp950_decode),
    end_of_codecs,
};

// cp950ext is published apart from big5. Whoever wants the whole of cp950 from these maps has to
// search both, extension first, as the order arrays above do.
const CodecMapDef tw_maps[] = {
    {"big5", big5_encmap, big5_decmap},
    {"cp950ext", cp950ext_encmap, cp950ext_decmap},
    {"", nullptr, nullptr},
};

constexpr CjkCodecModule tw_module = {"_codecs_tw", tw_codecs, tw_maps};

}  // namespace

extern "C" void init_codecs_tw(void) { cjk_init_module<tw_module>(); }
