// The binascii module: conversions between binary strings and ASCII
// encodings (uuencode lines, base64 lines, the binhex 4.0 six-bit code with
// its run-length compression and CRC, hexadecimal, quoted-printable) and
// CRC-32. Every function takes str arguments and returns new strs.
#include "Umbrix.h"
#include "ummodule.hpp"

#include <string.h>

namespace {

// Each codec runs input bytes through a small bit accumulator or a table lookup and writes to a
// buffer sized beforehand. Where that size is only an upper bound, cut() trims the string before
// it is returned. All decoding and CRC tables are built at compile time by make_tables() and stay
// read-only, so no conversion state survives between calls; the CRC functions take their running
// value from the caller. Malformed input raises Error, or TypeError in the hex decoder, while
// binhex data that stops too early raises Incomplete. The tables at the end register the functions
// and exceptions with the interpreter through initbinascii().
UmObject *Error;
UmObject *Incomplete;

// The three binhex markers share a table with the six-bit values, so they must stay above 63 to be
// told apart from data.
constexpr unsigned char kSkip = 126;   // binhex: ignored (LF, CR)
constexpr unsigned char kDone = 127;   // binhex: ':' ends the data
constexpr unsigned char kFail = 125;   // binhex: not in the alphabet
// In run-length coded data this byte introduces a repeat count. A literal 0x90 is therefore
// written as 0x90 0x00, and a count of zero can never mean a run.
constexpr unsigned char kRunChar = 0x90;
// Marks characters outside the base64 and hex alphabets; it cannot collide with real values, which
// reach at most 63 and 15.
constexpr unsigned char kNoValue = 255;

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A character's position is its six-bit value, so the order matters for both directions: b2a_hqx
// indexes this string and make_tables() inverts it. ':' is absent, which leaves it free to end the
// data.
constexpr char hqx_alphabet[] =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// The decoding tables, derived from the alphabets at compile time.
struct DecodeTables {
    // Only 128 entries, unlike the other tables, so an index must be checked against 128 first;
    // is_base64() does this.
    unsigned char base64[128];
    unsigned char hqx[256];
    unsigned char hex[256];
    unsigned int crc32[256];
    unsigned short ccitt[256];
};

// The 65th byte is the terminating NUL. A lost or doubled character in either string would shift
// the values after it, and this stops the build if the length changes.
static_assert(sizeof base64_alphabet == 65 && sizeof hqx_alphabet == 65, "64-character alphabets");

// Each decoding table is first filled with its "invalid" marker and then overwritten for the valid
// characters, so the fill loops must come first.
constexpr DecodeTables make_tables() {
    DecodeTables t{};
    for (int i = 0; i < 128; i++)
        t.base64[i] = kNoValue;
    for (int i = 0; i < 64; i++)
        t.base64[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<unsigned char>(i);
    // '=' gets a value here, yet is_base64() still rejects it: a2b_base64 handles padding by
    // itself before any lookup.
    t.base64[static_cast<unsigned char>('=')] = 0;
    for (int i = 0; i < 256; i++)
        t.hqx[i] = kFail;
    for (int i = 0; i < 64; i++)
        t.hqx[static_cast<unsigned char>(hqx_alphabet[i])] = static_cast<unsigned char>(i);
    t.hqx[static_cast<unsigned char>('\n')] = kSkip;
    t.hqx[static_cast<unsigned char>('\r')] = kSkip;
    t.hqx[static_cast<unsigned char>(':')] = kDone;
    for (int i = 0; i < 256; i++)
        t.hex[i] = kNoValue;
    for (int i = 0; i < 10; i++)
        t.hex['0' + i] = static_cast<unsigned char>(i);
    // Both cases map to the same value, so 'a' and 'A' each decode to 10.
    for (int i = 0; i < 6; i++) {
        t.hex['a' + i] = static_cast<unsigned char>(10 + i);
        t.hex['A' + i] = static_cast<unsigned char>(10 + i);
    }
    for (unsigned int n = 0; n < 256; n++) {
        // CRC-32 is computed with the low bit first: each step shifts right and applies the
        // reversed polynomial when a 1 bit falls out. The lookup in crc32() shifts right as well
        // and must keep matching this.
        unsigned int c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.crc32[n] = c;
        // The 16-bit CRC goes the other way, high bit first. Bits shifted beyond bit 15 stay in r
        // during the loop, but only bit 15 is tested and the final mask drops the rest.
        unsigned int r = n << 8;
        for (int k = 0; k < 8; k++)
            r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
        t.ccitt[n] = static_cast<unsigned short>(r & 0xFFFF);
    }
    return t;
}

constexpr DecodeTables tables = make_tables();

// A str of `size` bytes to fill, or null with MemoryError.
UmObject *new_str(long long size) {
    // Sizes arrive as long long because a product such as len * 2 can exceed the int range; this
    // check must come before the narrowing cast below.
    if (size > INT_MAX) {
        UmErr_NoMemory();
        return nullptr;
    }
    return UmString_FromStringAndSize(nullptr, static_cast<int>(size));
}

// Cuts `out` to `used` bytes; the result (new reference) or null.
UmObject *cut(UmObject *out, int used) {
    // Takes over the caller's reference. The resize works through &out and may replace the object,
    // so callers must go on with the returned pointer and must not release the old one after a
    // failure.
    if (used != UmString_GET_SIZE(out) && _UmString_Resize(&out, used) < 0)
        return nullptr;
    return out;
}

// ---------------------------------------------------------------------------
// uuencode

UmObject *a2b_uu(UmObject *, UmObject *args) {
    // The first character gives the number of decoded bytes, and four characters then carry three
    // bytes. For "#0V%T", '#' is 35 - 32 = 3, and the values 16, 54, 5 and 52 join into 24 bits
    // that read "Cat".
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "t#:a2b_uu", &in, &len))
        return nullptr;
    // The mask limits the count to 63 and makes '`' (96) count as zero, just like a space. Empty
    // input also gives zero and so returns an empty string.
    int n = len > 0 ? (in[0] - ' ') & 0x3F : 0;
    UmObject *out = UmString_FromStringAndSize(nullptr, n);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = reinterpret_cast<unsigned char *>(UmString_AS_STRING(out));
    int i = len > 0 ? 1 : 0;
    unsigned int acc = 0;
    int bits = 0, written = 0;
    // The declared count drives the loop, not the input length. A line cut short, for instance by
    // stripped trailing spaces, is filled up with zero bits: "#" alone decodes to three zero
    // bytes.
    while (written < n) {
        unsigned int v;
        if (i >= len || in[i] == '\n' || in[i] == '\r') {
            v = 0;  // padding past the end of the line
        } else {
            unsigned char c = in[i];
            // The range includes 96 because some encoders write '`' for zero instead of a space;
            // the mask below turns it into 0.
            if (c < ' ' || c > ' ' + 64) {
                Um_DECREF(out);
                UmErr_SetString(Error, "Illegal char");
                return nullptr;
            }
            v = (c - ' ') & 0x3F;
        }
        if (i < len)
            i++;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            o[written++] = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    // Once the declared bytes are out, only zero-valued characters and line ends may remain.
    // Anything else means the count and the data disagree.
    for (; i < len; i++) {
        unsigned char c = in[i];
        if (c != ' ' && c != ' ' + 64 && c != '\n' && c != '\r') {
            Um_DECREF(out);
            UmErr_SetString(Error, "Trailing garbage");
            return nullptr;
        }
    }
    return out;
}

UmObject *b2a_uu(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "s#:b2a_uu", &in, &len))
        return nullptr;
    // The length must fit in the single leading character; 45 bytes give ' ' + 45, which is 'M',
    // followed by 60 data characters.
    if (len > 45) {
        UmErr_SetString(Error, "At most 45 bytes at once");
        return nullptr;
    }
    // The two extra bytes hold the length character and the newline. Each group started takes four
    // characters, so 4 bytes of input need 2 + 8 = 10.
    UmObject *out = UmString_FromStringAndSize(nullptr, 2 + (len + 2) / 3 * 4);
    if (out == nullptr)
        return nullptr;
    char *o = UmString_AS_STRING(out);
    int w = 0;
    o[w++] = static_cast<char>(' ' + (len & 0x3F));
    // Groups of three bytes make four characters; the last group is
    // padded with zero bytes.
    for (int i = 0; i < len; i += 3) {
        unsigned int group = static_cast<unsigned int>(in[i]) << 16;
        if (i + 1 < len)
            group |= static_cast<unsigned int>(in[i + 1]) << 8;
        if (i + 2 < len)
            group |= in[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            o[w++] = static_cast<char>(' ' + ((group >> shift) & 0x3F));
    }
    o[w++] = '\n';
    return cut(out, w);
}

// ---------------------------------------------------------------------------
// base64

bool is_base64(unsigned char c) { return c < 128 && tables.base64[c] != kNoValue && c != '='; }

UmObject *a2b_base64(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "t#:a2b_base64", &in, &len))
        return nullptr;
    // An upper bound of three bytes for each four characters started. Skipped characters and
    // padding make the real result shorter, and cut() removes the excess.
    UmObject *out = new_str((static_cast<long long>(len) + 3) / 4 * 3);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = reinterpret_cast<unsigned char *>(UmString_AS_STRING(out));
    // quad is the position within the current group of four characters, while bits counts the bits
    // not yet written. "QUI=" leaves quad at 3 with two spare bits after "AB" has been written, so
    // the '=' ends the data.
    int w = 0, quad = 0, bits = 0;
    unsigned int acc = 0;
    bool ended = false;
    for (int i = 0; i < len && !ended; i++) {
        unsigned char c = in[i];
        // Padding counts only after two or three characters of a group; at other positions '=' is
        // skipped like any foreign character. Once ended is set the loop stops, so text after
        // valid padding is ignored.
        if (c == '=') {
            if (quad == 3) {
                ended = true;
            } else if (quad == 2) {
                // The data ends only when the next byte that counts is a
                // second '='.
                for (int k = i + 1; k < len; k++) {
                    if (in[k] == '=') {
                        ended = true;
                        break;
                    }
                    // Another data character before the second '=' shows that the first one was
                    // stray, so decoding continues. In "QQ=QQ" the '=' is skipped and the four
                    // letters form one complete group.
                    if (is_base64(in[k]))
                        break;
                }
            }
            continue;
        }
        if (!is_base64(c))
            continue;
        acc = (acc << 6) | tables.base64[c];
        bits += 6;
        quad = (quad + 1) & 3;
        if (bits >= 8) {
            bits -= 8;
            o[w++] = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    // bits returns to zero only after a complete group of four. "QQ" or "QQ=" therefore fails,
    // while "QQ==" passes with four spare bits, which are dropped.
    if (!ended && bits != 0) {
        Um_DECREF(out);
        UmErr_SetString(Error, "Incorrect padding");
        return nullptr;
    }
    return cut(out, w);
}

UmObject *b2a_base64(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "s#:b2a_base64", &in, &len))
        return nullptr;
    if (len > 1073741796) {
        UmErr_SetString(Error, "Too much data for base64 line");
        return nullptr;
    }
    // Four characters for each group of three started, plus the newline. The arithmetic is done in
    // long long so that it cannot overflow before new_str() checks it.
    UmObject *out = new_str((static_cast<long long>(len) + 2) / 3 * 4 + 1);
    if (out == nullptr)
        return nullptr;
    char *o = UmString_AS_STRING(out);
    int w = 0, bits = 0;
    unsigned int acc = 0;
    for (int i = 0; i < len; i++) {
        acc = (acc << 8) | in[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            o[w++] = base64_alphabet[(acc >> bits) & 0x3F];
        }
        acc &= (1u << bits) - 1;
    }
    // One input byte left over leaves 2 bits, two leave 4. They move to the top of a final six-bit
    // value and '=' fills the group: "A" (0x41) gives 16 and then 1 << 4 = 16, hence "QQ==".
    if (bits == 2) {
        o[w++] = base64_alphabet[(acc & 0x3) << 4];
        o[w++] = '=';
        o[w++] = '=';
    } else if (bits == 4) {
        o[w++] = base64_alphabet[(acc & 0xF) << 2];
        o[w++] = '=';
    }
    o[w++] = '\n';
    return cut(out, w);
}

// ---------------------------------------------------------------------------
// binhex 4.0

UmObject *a2b_hqx(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "t#:a2b_hqx", &in, &len))
        return nullptr;
    // Four characters yield three bytes, so this bounds the output; line breaks and the ending ':'
    // only reduce it.
    UmObject *out = new_str(static_cast<long long>(len) * 3 / 4 + 2);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = reinterpret_cast<unsigned char *>(UmString_AS_STRING(out));
    // done becomes 1 when ':' is met and is returned as the second tuple item, which lets a caller
    // who feeds the data in pieces know when to stop.
    int w = 0, bits = 0, done = 0;
    unsigned int acc = 0;
    for (int i = 0; i < len; i++) {
        unsigned char v = tables.hqx[in[i]];
        if (v == kSkip)
            continue;
        if (v == kFail) {
            Um_DECREF(out);
            UmErr_SetString(Error, "Illegal char");
            return nullptr;
        }
        if (v == kDone) {
            done = 1;
            break;
        }
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            o[w++] = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    // Without ':' the piece must hold a multiple of four data characters, because leftover bits
    // would be lost between calls. After ':' the leftover bits are just fill and are discarded.
    if (bits != 0 && !done) {
        Um_DECREF(out);
        UmErr_SetString(Incomplete, "String has incomplete number of bytes");
        return nullptr;
    }
    out = cut(out, w);
    if (out == nullptr)
        return nullptr;
    return Um_BuildValue("Ni", out, done);
}

UmObject *b2a_hqx(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "s#:b2a_hqx", &in, &len))
        return nullptr;
    // Rounds the number of six-bit characters up: one byte needs (8 + 5) / 6 = 2. No ':' or line
    // breaks are added here, so the size is exact.
    UmObject *out = new_str((static_cast<long long>(len) * 8 + 5) / 6);
    if (out == nullptr)
        return nullptr;
    char *o = UmString_AS_STRING(out);
    int w = 0, bits = 0;
    unsigned int acc = 0;
    for (int i = 0; i < len; i++) {
        acc = (acc << 8) | in[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            o[w++] = hqx_alphabet[(acc >> bits) & 0x3F];
        }
        acc &= (1u << bits) - 1;
    }
    // The last 2 or 4 bits are shifted to the top of a six-bit value with zeros below, which is
    // where a2b_hqx expects them.
    if (bits > 0)
        o[w++] = hqx_alphabet[(acc << (6 - bits)) & 0x3F];
    return cut(out, w);
}

UmObject *rlecode_hqx(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "s#:rlecode_hqx", &in, &len))
        return nullptr;
    // The worst case doubles the input (every byte 0x90) plus a little.
    UmObject *out = new_str(static_cast<long long>(len) * 2 + 2);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = reinterpret_cast<unsigned char *>(UmString_AS_STRING(out));
    int w = 0;
    for (int i = 0; i < len;) {
        unsigned char c = in[i];
        // This must be tested before counting a run: a literal 0x90 is escaped byte by byte and
        // never compressed, even when repeated.
        if (c == kRunChar) {
            o[w++] = kRunChar;
            o[w++] = 0;
            i++;
            continue;
        }
        // A run stops at 255 because the count is one byte. 300 equal bytes become a run of 255
        // followed by a separate run of 45.
        int run = 1;
        while (i + run < len && in[i + run] == c && run < 255)
            run++;
        // A run takes three bytes, so it pays only from four on: "aaaa" becomes 'a' 0x90 4.
        // Shorter repeats are written one byte at a time, and the rest is counted again on the
        // next pass.
        if (run > 3) {
            o[w++] = c;
            o[w++] = kRunChar;
            o[w++] = static_cast<unsigned char>(run);
            i += run;
        } else {
            o[w++] = c;
            i++;
        }
    }
    return cut(out, w);
}

// An output that doubles when full; -1 with MemoryError.
int grow(UmObject **out) {
    // The size must not be zero, or doubling would gain nothing; rledecode_hqx ensures this by
    // returning early for empty input.
    long long target = 2LL * UmString_GET_SIZE(*out);
    if (target > INT_MAX) {
        // Releases the string and nulls the caller's pointer, so the caller can simply return and
        // must not release it again.
        Um_CLEAR(*out);
        UmErr_NoMemory();
        return -1;
    }
    return _UmString_Resize(out, static_cast<int>(target));
}

UmObject *rledecode_hqx(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "s#:rledecode_hqx", &in, &len))
        return nullptr;
    // The code below reads in[0] and needs a buffer that is not empty, so empty input is answered
    // here.
    if (len == 0)
        return UmString_FromStringAndSize("", 0);
    UmObject *out = new_str(static_cast<long long>(len) * 2);
    if (out == nullptr)
        return nullptr;
    int w = 0;
    // Size and data pointer are read again on every call because grow() may have replaced the
    // string. 'a' 0x90 255 starts with 6 bytes and doubles up to 384 before cut() trims it to 255.
    auto put = [&](unsigned char c) {
        if (w == UmString_GET_SIZE(out) && grow(&out) < 0)
            return false;
        UmString_AS_STRING(out)[w++] = static_cast<char>(c);
        return true;
    };
    auto incomplete = [&]() -> UmObject * {
        Um_XDECREF(out);
        UmErr_SetString(Incomplete, "");
        return nullptr;
    };
    int i = 0;
    // The first byte is handled apart because a repeat needs an earlier byte to copy. Only an
    // escaped 0x90 may open the data; this also guarantees w >= 1 wherever the main loop reads o[w
    // - 1] through last.
    if (in[0] == kRunChar) {
        if (len < 2)
            return incomplete();
        if (in[1] != 0) {
            Um_DECREF(out);
            UmErr_SetString(Error, "Orphaned RLE code at start");
            return nullptr;
        }
        // The result of put() needs no check for the first byte, since the buffer holds at least
        // two.
        put(kRunChar);
        i = 2;
    } else {
        put(in[0]);
        i = 1;
    }
    while (i < len) {
        unsigned char c = in[i++];
        if (c != kRunChar) {
            if (!put(c))
                return nullptr;
            continue;
        }
        // Data that ends right after 0x90 may merely have been split there, so it raises
        // Incomplete rather than Error.
        if (i >= len)
            return incomplete();
        int count = in[i++];
        if (count == 0) {
            if (!put(kRunChar))
                return nullptr;
            continue;
        }
        unsigned char last = static_cast<unsigned char>(UmString_AS_STRING(out)[w - 1]);
        // The count includes the byte already written, so the loop adds count - 1 copies: 'a' 0x90
        // 4 gives one 'a' plus three. A count of 1 adds nothing.
        for (int k = 1; k < count; k++)
            if (!put(last))
                return nullptr;
    }
    return cut(out, w);
}

UmObject *crc_hqx(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    unsigned int crc;
    if (!UmArg_ParseTuple(args, "s#i:crc_hqx", &in, &len, &crc))
        return nullptr;
    // The high byte of the running CRC, combined with the input byte, picks the table entry. The
    // masks keep 16 bits, so higher bits of the starting value vanish after the first byte; empty
    // data returns the starting value unchanged.
    for (int i = 0; i < len; i++)
        crc = ((crc << 8) & 0xFF00) ^ tables.ccitt[((crc >> 8) & 0xFF) ^ in[i]];
    return UmInt_FromLong(static_cast<int>(crc));
}

UmObject *crc32(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    long crc = 0;
    if (!UmArg_ParseTuple(args, "s#|l:crc32", &in, &len, &crc))
        return nullptr;
    // The value is inverted on entry and again on return. The two cancel between calls, so passing
    // the CRC of one piece as the start for the next gives the CRC of both joined, and empty data
    // returns the old value.
    unsigned int c = ~static_cast<unsigned int>(crc);
    for (int i = 0; i < len; i++)
        c = tables.crc32[(c ^ in[i]) & 0xFF] ^ (c >> 8);
    // The cast to int makes the result signed: values from 0x80000000 up come back negative. Such
    // a result can be passed in again, since only its low 32 bits are used.
    return UmInt_FromLong(static_cast<int>(~c));
}

// ---------------------------------------------------------------------------
// hexadecimal

UmObject *b2a_hex(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "t#:b2a_hex", &in, &len))
        return nullptr;
    // Exactly two digits per byte, so the string is filled completely and needs no cut().
    UmObject *out = new_str(2LL * len);
    if (out == nullptr)
        return nullptr;
    char *o = UmString_AS_STRING(out);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < len; i++) {
        o[2 * i] = digits[in[i] >> 4];
        o[2 * i + 1] = digits[in[i] & 0xF];
    }
    return out;
}

UmObject *a2b_hex(UmObject *, UmObject *args) {
    const unsigned char *in;
    int len;
    if (!UmArg_ParseTuple(args, "s#:a2b_hex", &in, &len))
        return nullptr;
    // Must precede the loop, which reads in[i + 1] without a bounds check of its own.
    if (len % 2 != 0) {
        UmErr_SetString(UmExc_TypeError, "Odd-length string");
        return nullptr;
    }
    UmObject *out = UmString_FromStringAndSize(nullptr, len / 2);
    if (out == nullptr)
        return nullptr;
    char *o = UmString_AS_STRING(out);
    for (int i = 0; i < len; i += 2) {
        // Two digits form one byte, the high half first: "4A" gives 4 << 4 | 10 = 0x4A.
        unsigned char hi = tables.hex[in[i]], lo = tables.hex[in[i + 1]];
        if (hi == kNoValue || lo == kNoValue) {
            Um_DECREF(out);
            UmErr_SetString(UmExc_TypeError, "Non-hexadecimal digit found");
            return nullptr;
        }
        o[i / 2] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

// ---------------------------------------------------------------------------
// quoted-printable

bool is_hex(unsigned char c) { return tables.hex[c] != kNoValue; }

UmObject *a2b_qp(UmObject *, UmObject *args, UmObject *kwargs) {
    static const char *kwlist[] = {"data", "header", nullptr};
    const unsigned char *in;
    int len, header = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, "s#|i", const_cast<char **>(kwlist), &in,
                                     &len, &header))
        return nullptr;
    // Every branch below consumes at least as many bytes as it writes, so the input length is
    // enough room. The minimum of 1 avoids a zero-size request for empty input.
    unsigned char *o = static_cast<unsigned char *>(UmMem_Malloc(len > 0 ? len : 1));
    if (o == nullptr)
        return UmErr_NoMemory();
    memset(o, 0, len > 0 ? len : 1);
    int w = 0;
    for (int i = 0; i < len;) {
        unsigned char c = in[i];
        if (c == '=') {
            if (i + 1 >= len)
                break;  // a final '=' is dropped
            unsigned char n = in[i + 1];
            // Blanks are accepted here because they may trail the '=' before the line end.
            // Everything up to the LF is dropped, and without a further LF decoding stops.
            if (n == '\n' || n == '\r' || n == ' ' || n == '\t') {
                // A soft line break: skip to just past the next LF.
                i++;
                while (i < len && in[i] != '\n')
                    i++;
                if (i >= len)
                    break;
                i++;
                continue;
            }
            if (n == '=') {
                o[w++] = '=';
                i += 2;
                continue;
            }
            // Both digits must be present and valid: "=41" becomes 'A'. Otherwise the '=' is kept
            // as text and the next character is examined afresh, so "=4" at the end stays "=4".
            if (i + 2 < len && is_hex(n) && is_hex(in[i + 2])) {
                o[w++] = static_cast<unsigned char>((tables.hex[n] << 4) | tables.hex[in[i + 2]]);
                i += 3;
                continue;
            }
            o[w++] = '=';
            i++;
            continue;
        }
        // In header mode '_' stands for a space; a real underscore arrives as "=5F" and is decoded
        // by the branch above.
        o[w++] = (header && c == '_') ? ' ' : c;
        i++;
    }
    UmObject *out = UmString_FromStringAndSize(reinterpret_cast<char *>(o), w);
    UmMem_Free(o);
    return out;
}

// Encodes (or, with `out` null, only measures) quoted-printable text;
// returns the length of the encoded text.
long long encode_qp(const unsigned char *in, int len, bool quotetabs, bool istext, bool header,
                    char *out) {
    // The line end is CRLF when the first LF (searched as in a
    // NUL-terminated string) follows a CR.
    bool crlf = false;
    const void *lf = memchr(in, '\n', len);
    const void *nul = memchr(in, '\0', len);
    if (lf != nullptr && (nul == nullptr || nul > lf)) {
        const unsigned char *p = static_cast<const unsigned char *>(lf);
        crlf = p > in && p[-1] == '\r';
    }
    static const char digits[] = "0123456789ABCDEF";
    long long w = 0;
    int linelen = 0;
    char last = 0;  // the last character written on the current line
    // The only place that touches out, so the measuring pass and the writing pass take the same
    // branches. The last character is remembered in a variable because it cannot be read back
    // while measuring.
    auto put = [&](char c) {
        if (out != nullptr)
            out[w] = c;
        w++;
        last = c;
    };
    auto put_line_end = [&] {
        if (crlf)
            put('\r');
        put('\n');
    };
    auto soft_break = [&] {
        put('=');
        put_line_end();
        linelen = 0;
        last = 0;
    };
    for (int i = 0; i < len;) {
        unsigned char c = in[i];
        // Decides which bytes become "=XX". A blank as the very last byte is encoded so that it is
        // not lost as trailing space; with istext off, CR and LF are data and are encoded too.
        bool encode = c > '~' || c == '=' || (header && c == '_') ||
                      (c == '.' && linelen == 1) ||
                      (!istext && (c == '\r' || c == '\n')) ||
                      ((c == ' ' || c == '\t') && i + 1 == len) ||
                      (quotetabs && c < '!' && c != '\r' && c != '\n');
        if (encode) {
            // The three characters must stay together on one line, so the break comes first: at
            // linelen 73 an encoded byte would reach 76 and moves to the next line.
            if (linelen + 3 > 75)
                soft_break();
            put('=');
            put(digits[c >> 4]);
            put(digits[c & 0xF]);
            linelen += 3;
            i++;
            continue;
        }
        if (istext && (c == '\n' || (c == '\r' && i + 1 < len && in[i + 1] == '\n'))) {
            // A space or tab at the end of a line is written encoded.
            if (linelen > 0 && (last == ' ' || last == '\t')) {
                unsigned char blank = static_cast<unsigned char>(last);
                w--;
                put('=');
                put(digits[blank >> 4]);
                put(digits[blank & 0xF]);
            }
            put_line_end();
            linelen = 0;
            last = 0;
            // A CRLF pair is consumed as one line end. A CR without a following LF never gets here
            // and is copied as ordinary text.
            i += c == '\r' ? 2 : 1;
            continue;
        }
        // The break is skipped when the data or the line ends right after this byte, since no '='
        // then has to fit behind it.
        if (linelen + 1 > 75 && i + 1 != len && in[i + 1] != '\n')
            soft_break();
        put((header && c == ' ') ? '_' : static_cast<char>(c));
        linelen++;
        i++;
    }
    return w;
}

UmObject *b2a_qp(UmObject *, UmObject *args, UmObject *kwargs) {
    static const char *kwlist[] = {"data", "quotetabs", "istext", "header", nullptr};
    const unsigned char *in;
    int len, quotetabs = 0, istext = 1, header = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, "s#|iii", const_cast<char **>(kwlist), &in,
                                     &len, &quotetabs, &istext, &header))
        return nullptr;
    // The first pass only measures, because the encoded length depends on where line breaks fall.
    // The second call must get the same arguments, or the buffer size would no longer match what
    // is written.
    long long size = encode_qp(in, len, quotetabs, istext, header, nullptr);
    if (size > INT_MAX)
        return UmErr_NoMemory();
    char *o = static_cast<char *>(UmMem_Malloc(size > 0 ? size : 1));
    if (o == nullptr)
        return UmErr_NoMemory();
    memset(o, 0, size > 0 ? size : 1);
    long long used = encode_qp(in, len, quotetabs, istext, header, o);
    UmObject *out = UmString_FromStringAndSize(o, static_cast<int>(used));
    UmMem_Free(o);
    return out;
}

// The hexlify and unhexlify entries reuse the b2a_hex and a2b_hex functions. The two
// quoted-printable functions take a third parameter for keywords, which is why they need the cast
// and the extra flag; the null entry ends the table.
UmMethodDef binascii_methods[] = {
    {"a2b_uu", a2b_uu, METH_VARARGS, "(ascii) -> bin. Decode a line of uuencoded data"},
    {"b2a_uu", b2a_uu, METH_VARARGS, "(bin) -> ascii. Uuencode line of data"},
    {"a2b_base64", a2b_base64, METH_VARARGS, "(ascii) -> bin. Decode a line of base64 data"},
    {"b2a_base64", b2a_base64, METH_VARARGS, "(bin) -> ascii. Base64-code line of data"},
    {"a2b_hqx", a2b_hqx, METH_VARARGS, "ascii -> bin, done. Decode .hqx coding"},
    {"b2a_hqx", b2a_hqx, METH_VARARGS, "Encode .hqx data"},
    {"b2a_hex", b2a_hex, METH_VARARGS,
     "b2a_hex(data) -> s; Hexadecimal representation of binary data.\n"
     "\n"
     "This function is also available as \"hexlify()\"."},
    {"a2b_hex", a2b_hex, METH_VARARGS,
     "a2b_hex(hexstr) -> s; Binary data of hexadecimal representation.\n"
     "\n"
     "hexstr must contain an even number of hex digits (upper or lower case).\n"
     "This function is also available as \"unhexlify()\""},
    {"hexlify", b2a_hex, METH_VARARGS,
     "b2a_hex(data) -> s; Hexadecimal representation of binary data.\n"
     "\n"
     "This function is also available as \"hexlify()\"."},
    {"unhexlify", a2b_hex, METH_VARARGS,
     "a2b_hex(hexstr) -> s; Binary data of hexadecimal representation.\n"
     "\n"
     "hexstr must contain an even number of hex digits (upper or lower case).\n"
     "This function is also available as \"unhexlify()\""},
    {"rlecode_hqx", rlecode_hqx, METH_VARARGS, "Binhex RLE-code binary data"},
    {"rledecode_hqx", rledecode_hqx, METH_VARARGS, "Decode hexbin RLE-coded string"},
    {"crc_hqx", crc_hqx, METH_VARARGS, "(data, oldcrc) -> newcrc. Compute hqx CRC incrementally"},
    {"crc32", crc32, METH_VARARGS, "(data, oldcrc = 0) -> newcrc. Compute CRC-32 incrementally"},
    {"a2b_qp", UmCFunction_CAST(a2b_qp), METH_VARARGS | METH_KEYWORDS,
     "Decode a string of qp-encoded data"},
    {"b2a_qp", UmCFunction_CAST(b2a_qp), METH_VARARGS | METH_KEYWORDS,
     "b2a_qp(data, quotetabs=0, istext=1, header=0) -> s; \n"
     " Encode a string using quoted-printable encoding. \n"
     "\n"
     "On encoding, when istext is set, newlines are not encoded, and white \n"
     "space at end of lines is.  When istext is not set, \\r and \\n (CR/LF) are \n"
     "both encoded.  When quotetabs is set, space and tabs are encoded."},
    {nullptr, nullptr, 0, nullptr},
};

// Ties each exception name to the global that the functions raise through, so those globals must
// be filled in before any conversion can report an error.
const UmModuleException binascii_exceptions[] = {
    {"Error", "binascii.Error", &Error},
    {"Incomplete", "binascii.Incomplete", &Incomplete},
};

const UmModuleSpec binascii_module = {
    .name = "binascii",
    .doc = "Conversion between binary data and ASCII",
    .methods = binascii_methods,
    .exceptions = binascii_exceptions,
};

}  // namespace

extern "C" void initbinascii(void) { _UmModule_FromSpec(binascii_module); }
