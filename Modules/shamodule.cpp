// The sha module: SHA-1 message digests (FIPS 180-1). A digest object is
// fed strings and reports the digest of everything fed so far, as 20
// bytes or as hexadecimal text, without ending the computation.
#define UM_SOURCE_FILE "Modules/shamodule"
#include "Umbrix.h"
#include "ummodule.hpp"

#include <cstdint>
#include <cstring>

namespace {

// The code depends on this being 64 beyond the uses of the name: sha_transform reads 16 words of 4
// bytes, and sha_final masks with 0x3f and stores the length at offsets 56 and 60.
constexpr int kBlockSize = 64;
constexpr int kDigestSize = 20;

// The digest record: the chaining values, the bit count and the bytes of
// the incomplete block. `endianness` says that block words are read most
// significant byte first on this little-endian host.
struct sha_object {
    // The header has to come first, because the methods cast between UmObject pointers and
    // sha_object pointers.
    UmObject_HEAD
    uint32_t digest[5];
    // A count of bits, not bytes, kept as one 64-bit number in two halves; sha_update carries from
    // the low half into the high one.
    uint32_t count_lo, count_hi;
    // Only the first `local` bytes are meaningful; whatever follows them is left over from earlier
    // input until sha_final overwrites it.
    unsigned char data[kBlockSize];
    int endianness;
    // Number of bytes waiting in `data`. Between calls it stays within 0 to 63, since sha_update
    // compresses a block as soon as it is full.
    int local;
};

// Declared ahead because new_sha_object needs the type, while its definition further down needs
// the deallocator and getattr functions.
extern UmTypeObject sha_type;

// n must lie within 1 to 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The callers here use 1, 5 and 30.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The compression function over one 64-byte block: 80 rounds over a
// 16-word window of the message schedule.
void sha_transform(uint32_t digest[5], const unsigned char *block) {
    uint32_t W[16];
    for (int i = 0; i < 16; i++) {
        uint32_t w;
        // Copying through memcpy lets the block start at any address, which matters because
        // sha_update passes pointers straight into the caller's string.
        memcpy(&w, block + 4 * i, 4);
        W[i] = __builtin_bswap32(w);  // the words are big-endian
    }
    uint32_t A = digest[0], B = digest[1], C = digest[2], D = digest[3], E = digest[4];
// Computes schedule word i from words i-3, i-8, i-14 and i-16, and stores it over word i-16, which
// is no longer needed. For i = 16 it reads slots 13, 8, 2 and 0 and writes slot 0. Because it
// modifies W, it must be evaluated exactly once for each i, in increasing order.
#define SHA_W(i) (W[(i) & 15] = rotl(W[((i) + 13) & 15] ^ W[((i) + 8) & 15] ^ W[((i) + 2) & 15] ^ W[(i) & 15], 1))
// The new leading word is built in e and b is rotated in place; the next round then passes the
// same variables shifted by one name. After five rounds the names are back where they started,
// which is why the rounds are grouped in fives.
#define SHA_ROUND(a, b, c, d, e, f, k, w)            \
    do {                                             \
        e += rotl(a, 5) + (f) + (k) + (w);           \
        b = rotl(b, 30);                             \
    } while (0)
// Picks the bit of c where b is 1 and the bit of d where b is 0.
#define F1(b, c, d) (((c ^ d) & b) ^ d)
#define F2(b, c, d) (b ^ c ^ d)
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
#define F3(b, c, d) (((b | c) & d) | (b & c))
    // Each step names the five words in rotation instead of moving them.
#define STEP5(f, k, i, wfn)                                \
    SHA_ROUND(A, B, C, D, E, f(B, C, D), k, wfn(i));       \
    SHA_ROUND(E, A, B, C, D, f(A, B, C), k, wfn(i + 1));   \
    SHA_ROUND(D, E, A, B, C, f(E, A, B), k, wfn(i + 2));   \
    SHA_ROUND(C, D, E, A, B, f(D, E, A), k, wfn(i + 3));   \
    SHA_ROUND(B, C, D, E, A, f(C, D, E), k, wfn(i + 4))
#define SHA_W0(i) W[i]
    STEP5(F1, 0x5a827999u, 0, SHA_W0);
    STEP5(F1, 0x5a827999u, 5, SHA_W0);
    STEP5(F1, 0x5a827999u, 10, SHA_W0);
    // Rounds 15 to 19 are spelled out because the word source changes inside this group of five:
    // word 15 still comes from the block, and word 16 is the first computed one.
    SHA_ROUND(A, B, C, D, E, F1(B, C, D), 0x5a827999u, W[15]);
    SHA_ROUND(E, A, B, C, D, F1(A, B, C), 0x5a827999u, SHA_W(16));
    SHA_ROUND(D, E, A, B, C, F1(E, A, B), 0x5a827999u, SHA_W(17));
    SHA_ROUND(C, D, E, A, B, F1(D, E, A), 0x5a827999u, SHA_W(18));
    SHA_ROUND(B, C, D, E, A, F1(C, D, E), 0x5a827999u, SHA_W(19));
    STEP5(F2, 0x6ed9eba1u, 20, SHA_W);
    STEP5(F2, 0x6ed9eba1u, 25, SHA_W);
    STEP5(F2, 0x6ed9eba1u, 30, SHA_W);
    STEP5(F2, 0x6ed9eba1u, 35, SHA_W);
    STEP5(F3, 0x8f1bbcdcu, 40, SHA_W);
    STEP5(F3, 0x8f1bbcdcu, 45, SHA_W);
    STEP5(F3, 0x8f1bbcdcu, 50, SHA_W);
    STEP5(F3, 0x8f1bbcdcu, 55, SHA_W);
    STEP5(F2, 0xca62c1d6u, 60, SHA_W);
    STEP5(F2, 0xca62c1d6u, 65, SHA_W);
    STEP5(F2, 0xca62c1d6u, 70, SHA_W);
    STEP5(F2, 0xca62c1d6u, 75, SHA_W);
#undef SHA_W0
#undef STEP5
#undef F3
#undef F2
#undef F1
#undef SHA_ROUND
#undef SHA_W
    // The working words are added to the old chaining values, not stored over them, so each
    // block's result depends on all the blocks before it.
    digest[0] += A;
    digest[1] += B;
    digest[2] += C;
    digest[3] += D;
    digest[4] += E;
}

// A new object needs either this or sha_copy_into before use, since sha_update and sha_final read
// the counters and `local` without checking them.
void sha_init(sha_object *state) {
    state->endianness = 1;
    state->digest[0] = 0x67452301u;
    state->digest[1] = 0xefcdab89u;
    state->digest[2] = 0x98badcfeu;
    state->digest[3] = 0x10325476u;
    state->digest[4] = 0xc3d2e1f0u;
    state->count_lo = 0;
    state->count_hi = 0;
    state->local = 0;
}

void sha_update(sha_object *state, const unsigned char *buffer, int count) {
    // Multiplying by 8 drops the top three bits of the byte count, which are added to the high
    // half below. With 0x20000000 bytes the shift gives 0 and count >> 29 gives 1, that is 2^32
    // bits.
    uint32_t clo = state->count_lo + (static_cast<uint32_t>(count) << 3);
    // An unsigned sum smaller than one of its operands has wrapped, so a carry is due.
    if (clo < state->count_lo)
        ++state->count_hi;
    state->count_lo = clo;
    state->count_hi += static_cast<uint32_t>(count) >> 29;
    // Tops up a partly filled block first. With 10 bytes waiting and 70 arriving, 54 complete the
    // block and the remaining 16 end up in `data`.
    if (state->local) {
        int i = kBlockSize - state->local;
        if (i > count)
            i = count;
        memcpy(state->data + state->local, buffer, static_cast<size_t>(i));
        count -= i;
        buffer += i;
        state->local += i;
        if (state->local != kBlockSize)
            return;
        // `local` is still 64 here; the assignment at the end of the function replaces it.
        sha_transform(state->digest, state->data);
    }
    // Whole blocks are compressed directly from the caller's buffer, without passing through
    // `data`.
    while (count >= kBlockSize) {
        sha_transform(state->digest, buffer);
        buffer += kBlockSize;
        count -= kBlockSize;
    }
    memcpy(state->data, buffer, static_cast<size_t>(count));
    state->local = count;
}

// Pads the block, appends the 64-bit count (most significant first) and
// writes the digest; state is a copy that may be spoiled.
void sha_final(unsigned char digest[kDigestSize], sha_object *state) {
    uint32_t lo_bit_count = state->count_lo;
    uint32_t hi_bit_count = state->count_hi;
    // Bytes in the incomplete block, derived from the bit count; this equals `local`, so at most
    // 63, and the 0x80 marker always fits.
    int count = (lo_bit_count >> 3) & 0x3f;
    state->data[count++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes waiting, the marker makes 56 and everything
    // fits; with 56 it makes 57, so this block is zero-filled and compressed, and the length goes
    // into an extra one.
    if (count > kBlockSize - 8) {
        memset(state->data + count, 0, static_cast<size_t>(kBlockSize - count));
        sha_transform(state->digest, state->data);
        memset(state->data, 0, kBlockSize - 8);
    } else {
        memset(state->data + count, 0, static_cast<size_t>(kBlockSize - 8 - count));
    }
    // For the three bytes "abc" the bit count is 24, so bytes 56 to 62 are zero and byte 63 is
    // 0x18.
    for (int i = 0; i < 4; i++) {
        state->data[56 + i] = static_cast<unsigned char>(hi_bit_count >> (24 - 8 * i));
        state->data[60 + i] = static_cast<unsigned char>(lo_bit_count >> (24 - 8 * i));
    }
    sha_transform(state->digest, state->data);
    for (int i = 0; i < 5; i++)
        for (int b = 0; b < 4; b++)
            digest[4 * i + b] = static_cast<unsigned char>(state->digest[i] >> (24 - 8 * b));
}

// ---------------------------------------------------------------------------
// The digest object

sha_object *new_sha_object() { return UmObject_New(sha_object, &sha_type); }

sha_object *S(UmObject *op) { return reinterpret_cast<sha_object *>(op); }

void sha_dealloc(UmObject *op) { UmObject_Del(op); }

// Leaves the object header alone, so dest keeps its own reference count and type, and a bare stack
// record will do as dest.
void sha_copy_into(sha_object *dest, const sha_object *src) {
    dest->endianness = src->endianness;
    dest->local = src->local;
    dest->count_lo = src->count_lo;
    dest->count_hi = src->count_hi;
    memcpy(dest->digest, src->digest, sizeof src->digest);
    memcpy(dest->data, src->data, sizeof src->data);
}

// Padding alters both the block and the chaining values, so it is done on a stack copy; self can
// go on being fed afterwards.
void sha_digest_of(sha_object *self, unsigned char digest[kDigestSize]) {
    sha_object temp;
    sha_copy_into(&temp, self);
    sha_final(digest, &temp);
}

UmObject *sha_copy(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":copy"))
        return nullptr;
    sha_object *newobj = new_sha_object();
    if (newobj == nullptr)
        return nullptr;
    sha_copy_into(newobj, S(op));
    return reinterpret_cast<UmObject *>(newobj);
}

UmObject *sha_digest(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":digest"))
        return nullptr;
    unsigned char digest[kDigestSize];
    sha_digest_of(S(op), digest);
    // The length is passed explicitly because a digest may contain zero bytes.
    return UmString_FromStringAndSize(reinterpret_cast<char *>(digest), sizeof digest);
}

UmObject *sha_hexdigest(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":hexdigest"))
        return nullptr;
    static const char hexdigits[] = "0123456789abcdef";
    unsigned char digest[kDigestSize];
    // Holds no terminating zero; the string is made from the explicit size of 40.
    char hex[2 * kDigestSize];
    sha_digest_of(S(op), digest);
    for (int i = 0; i < kDigestSize; i++) {
        // High half first: the byte 0xa9 becomes "a9".
        hex[2 * i] = hexdigits[digest[i] >> 4];
        hex[2 * i + 1] = hexdigits[digest[i] & 0xf];
    }
    return UmString_FromStringAndSize(hex, sizeof hex);
}

UmObject *sha_update(UmObject *op, UmObject *args) {
    const char *cp;
    int len;
    if (!UmArg_ParseTuple(args, "s#:update", &cp, &len))
        return nullptr;
    // Resolves to the three-argument overload above, not to this method.
    sha_update(S(op), reinterpret_cast<const unsigned char *>(cp), len);
    Um_RETURN_NONE;
}

UmMethodDef sha_methods[] = {
    {"copy", sha_copy, METH_VARARGS, "Return a copy of the hashing object."},
    {"digest", sha_digest, METH_VARARGS, "Return the digest value as a string of binary data."},
    {"hexdigest", sha_hexdigest, METH_VARARGS,
     "Return the digest value as a string of hexadecimal digits."},
    {"update", sha_update, METH_VARARGS, "Update this hashing object's state with the provided string."},
    {nullptr, nullptr, 0, nullptr},
};

// The size attributes are answered here; other names are looked up in the method table.
UmObject *sha_getattr(UmObject *self, char *name) {
    if (strcmp(name, "blocksize") == 0)
        return UmInt_FromLong(1);
    if (strcmp(name, "digest_size") == 0 || strcmp(name, "digestsize") == 0)
        return UmInt_FromLong(kDigestSize);
    return UmCFunction_FindMethod(sha_methods, self, name);
}

UmTypeObject sha_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "sha.SHA",
    .tp_basicsize = sizeof(sha_object),
    .tp_itemsize = 0,
    .tp_dealloc = sha_dealloc,
    .tp_getattr = sha_getattr,
};

const char *const kwlist[] = {"string", nullptr};

UmObject *sha_new(UmObject *, UmObject *args, UmObject *kwdict) {
    // Stays null when no string is given, in which case the object starts out as the digest of
    // empty input.
    const char *cp = nullptr;
    int len = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kwdict, "|s#:new", kwlist, &cp, &len))
        return nullptr;
    sha_object *digest_object = new_sha_object();
    if (digest_object == nullptr)
        return nullptr;
    sha_init(digest_object);
    if (UmErr_Occurred()) {
        // Dropping the only reference frees the new object before the error is reported.
        Um_DECREF(digest_object);
        return nullptr;
    }
    if (cp != nullptr)
        sha_update(digest_object, reinterpret_cast<const unsigned char *>(cp), len);
    return reinterpret_cast<UmObject *>(digest_object);
}

const char new_doc[] =
    "Return a new SHA hashing object.  An optional string argument\n"
    "may be provided; if present, this string will be automatically\n"
    "hashed.";

UmMethodDef sha_functions[] = {
    {"new", UmCFunction_CAST(sha_new), METH_VARARGS | METH_KEYWORDS, new_doc},
    {"sha", UmCFunction_CAST(sha_new), METH_VARARGS | METH_KEYWORDS, new_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The block size is given as 1, as the module always has.
constexpr UmIntConstant int_constants[] = {
    {"blocksize", 1},
    {"digestsize", kDigestSize},
    {"digest_size", kDigestSize},
};

constexpr UmModuleType types[] = {
    {nullptr, &sha_type},
};

const UmModuleSpec sha_module = {
    .name = "sha",
    .methods = sha_functions,
    .types = types,
    .int_constants = int_constants,
};

}  // namespace

extern "C" void initsha(void) { _UmModule_FromSpec(sha_module); }
