// The md5 module: MD5 message digests (RFC 1321). A digest object is fed
// strings and reports the digest of everything fed so far, as 16 bytes or
// as hexadecimal text, without ending the computation.
#define UM_SOURCE_FILE "Modules/md5module"
#include "Umbrix.h"
#include "ummodule.hpp"

#include <cstdint>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// The MD5 core, after RFC 1321.

struct MD5_CTX {
    // transform adds the outcome of each block into these words, and MD5Final writes them out as
    // the digest.
    uint32_t state[4];   // A, B, C, D
    // The count also tells how full buffer is: (count[0] >> 3) & 0x3f is the number of waiting
    // bytes. After 70 bytes count[0] is 560, 560 >> 3 is 70 and 70 & 0x3f is 6.
    uint32_t count[2];   // bits fed so far, low word first
    // Holds the tail that does not yet make a whole block, 0 to 63 bytes between updates. Bytes
    // past the fill are leftovers and must not be read.
    unsigned char buffer[64];
};

// 16 bytes of state, 8 of count and 64 of buffer, with no gaps between them.
static_assert(sizeof(MD5_CTX) == 88, "the context of the digest record");

// A bitwise choice: where a bit of x is 1 the result takes the bit of y, elsewhere that of z.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// The same choice with z as the selector: x where z is 1, y where it is 0.
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// n must lie between 1 and 31, because a shift by 32 is undefined; transform uses 4 to 23. For
// example, rotl(0x80000001, 4) is 0x18.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Only a is written; b, c and d are read. The sums rely on unsigned arithmetic wrapping modulo
// 2**32.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a = rotl(a + Fn(b, c, d) + x + t, s) + b;
}

// The little-endian words of a 64-byte block (this host stores words
// least significant byte first, so they are the bytes as they lie).
inline void decode(uint32_t *x, const unsigned char *block) { memcpy(x, block, 64); }

// Mixes one block into state. The block may lie at any alignment, since decode copies it out
// first; MD5Update relies on that when it passes pointers straight into its input.
void transform(uint32_t state[4], const unsigned char block[64]) {
    // The rounds work on copies because the old state is still needed for the additions at the
    // end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    decode(x, block);

    // Round 1.
    step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    // The variables change roles instead of trading values: a, d, c and b are overwritten in turn,
    // and after four steps the pattern repeats. Each step reads what the previous ones wrote, so
    // the lines cannot be reordered.
    step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    step<F>(c, d, a, b, x[2], 17, 0x242070db);
    step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2.
    step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    // This round takes word (5 * i + 1) mod 16 in step i: 1, 6, 11, then 16 mod 16 = 0.
    step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    step<G>(d, a, b, c, x[10], 9, 0x02441453);
    step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3.
    step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    // Here step i takes word (3 * i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4.
    step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    // Here step i takes word 7 * i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the old state instead of replacing it chains this block to all those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Must run before the first MD5Update. The buffer is left as it is, since a count of zero marks it
// as empty.
void MD5Init(MD5_CTX *ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

// Tops up the waiting block, hashes further whole blocks directly from input and keeps the rest.
// With 60 bytes waiting and 70 fed, 4 complete the buffer, 64 are hashed in place and 2 are
// stored.
void MD5Update(MD5_CTX *ctx, const unsigned char *input, unsigned int len) {
    // Taken before the count changes, so it is the fill left by the previous call.
    unsigned int index = (ctx->count[0] >> 3) & 0x3f;
    // The bit count, carried into the high word.
    uint32_t bits = static_cast<uint32_t>(len) << 3;
    // An unsigned sum smaller than what was added has wrapped: 0xfffffff8 + 16 gives 8, so one is
    // carried.
    if ((ctx->count[0] += bits) < bits)
        ctx->count[1]++;
    // The shift by 3 above drops the top three bits of len; they belong to the high word. A len of
    // 0x20000000 gives bits of 0 and adds 1 here.
    ctx->count[1] += static_cast<uint32_t>(len) >> 29;
    unsigned int part = 64 - index;
    unsigned int i = 0;
    // With less than part bytes no block is completed, and only the final copy runs.
    if (len >= part) {
        memcpy(&ctx->buffer[index], input, part);
        transform(ctx->state, ctx->buffer);
        // The condition holds only while at least 64 bytes remain from i on.
        for (i = part; i + 63 < len; i += 64)
            transform(ctx->state, &input[i]);
        // The buffer has been hashed, so the remainder starts at its front.
        index = 0;
    }
    // If no block was completed, i is still 0 and the whole input goes behind the bytes already
    // waiting.
    memcpy(&ctx->buffer[index], &input[i], len - i);
}

// Shifts fix the order as least significant byte first: 0x67452301 becomes 01 23 45 67.
void encode(unsigned char *out, const uint32_t *in, int words) {
    for (int i = 0; i < words; i++)
        for (int b = 0; b < 4; b++)
            out[4 * i + b] = static_cast<unsigned char>((in[i] >> (8 * b)) & 0xff);
}

// Pads, appends the bit count and gives the 16 digest bytes; the context
// is cleared afterwards.
void MD5Final(unsigned char digest[16], MD5_CTX *ctx) {
    // One 1 bit followed by zeros. The longest padding, for an index of 56, is 64 bytes and uses
    // the whole array.
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    // Saved before padding, because the MD5Update calls below add their own bytes to the count.
    encode(bits, ctx->count, 2);
    unsigned int index = (ctx->count[0] >> 3) & 0x3f;
    // Padding ends 8 bytes short of a block boundary and is at least one byte long. An index of 3
    // needs 53 bytes; an index of 60 needs 60, running into a further block.
    unsigned int padlen = index < 56 ? 56 - index : 120 - index;
    MD5Update(ctx, padding, padlen);
    // These 8 bytes complete the last block, so the state is final when it is encoded next.
    MD5Update(ctx, bits, 8);
    encode(digest, ctx->state, 4);
    // Zeros are not the starting state, so the context needs MD5Init before it is fed again.
    memset(ctx, 0, sizeof *ctx);
}

// ---------------------------------------------------------------------------
// The digest object

struct md5_object {
    // The header must stay first, since the casts to and from UmObject depend on it.
    UmObject_HEAD
    MD5_CTX md5;
};

// Declared early because new_md5_object needs its address, while its definition needs the
// functions below.
extern UmTypeObject md5_type;

// Gives a new object ready for feeding, or null if the allocation fails.
md5_object *new_md5_object() {
    md5_object *self = UmObject_New(md5_object, &md5_type);
    if (self != nullptr)
        MD5Init(&self->md5);
    return self;
}

// The object holds no references to others, so there is only its memory to give back.
void md5_dealloc(UmObject *op) { UmObject_Del(op); }

// An unchecked cast: op must be an md5 object.
md5_object *M(UmObject *op) { return reinterpret_cast<md5_object *>(op); }

// Strs are at most INT_MAX bytes, so one update always fits the counts.
void feed(md5_object *self, const char *p, int len) {
    MD5Update(&self->md5, reinterpret_cast<const unsigned char *>(p), static_cast<unsigned int>(len));
}

UmObject *md5_update(UmObject *op, UmObject *args) {
    const char *cp;
    int len;
    if (!UmArg_ParseTuple(args, "s#:update", &cp, &len))
        return nullptr;
    feed(M(op), cp, len);
    Um_RETURN_NONE;
}

// The digest of a copy of the context, so that feeding may go on.
void finish(md5_object *self, unsigned char out[16]) {
    // The context contains arrays and no pointers, so plain assignment copies it completely,
    // waiting bytes included.
    MD5_CTX copy = self->md5;
    MD5Final(out, &copy);
}

UmObject *md5_digest(UmObject *op, UmObject *) {
    unsigned char aDigest[16];
    finish(M(op), aDigest);
    // The explicit length keeps zero bytes within the digest from ending the string.
    return UmString_FromStringAndSize(reinterpret_cast<char *>(aDigest), sizeof aDigest);
}

UmObject *md5_hexdigest(UmObject *op, UmObject *) {
    static const char hexdigits[] = "0123456789abcdef";
    unsigned char digest[16];
    char hex[32];
    finish(M(op), digest);
    for (int i = 0; i < 16; i++) {
        // The high half comes first, so byte 0xd4 gives "d4".
        hex[2 * i] = hexdigits[digest[i] >> 4];
        hex[2 * i + 1] = hexdigits[digest[i] & 0xf];
    }
    // hex has no terminating null; its size of 32 sets the length.
    return UmString_FromStringAndSize(hex, sizeof hex);
}

UmObject *md5_copy(UmObject *op, UmObject *) {
    md5_object *digest_object = new_md5_object();
    if (digest_object == nullptr)
        return nullptr;
    // Replaces the fresh context with the fed one; afterwards the two objects can be fed
    // independently.
    digest_object->md5 = M(op)->md5;
    return reinterpret_cast<UmObject *>(digest_object);
}

UmMethodDef md5_methods[] = {
    {"update", md5_update, METH_VARARGS,
     "update (arg)\n"
     "\n"
     "Update the md5 object with the string arg. Repeated calls are\n"
     "equivalent to a single call with the concatenation of all the\n"
     "arguments."},
    {"digest", md5_digest, METH_NOARGS,
     "digest() -> string\n"
     "\n"
     "Return the digest of the strings passed to the update() method so\n"
     "far. This is a 16-byte string which may contain non-ASCII characters,\n"
     "including null bytes."},
    {"hexdigest", md5_hexdigest, METH_NOARGS,
     "hexdigest() -> string\n"
     "\n"
     "Like digest(), but returns the digest as a string of hexadecimal digits."},
    {"copy", md5_copy, METH_NOARGS,
     "copy() -> md5 object\n"
     "\n"
     "Return a copy (``clone'') of the md5 object."},
    {nullptr, nullptr, 0, nullptr},
};

// digest_size is answered before the method table is searched, as it is a plain int and not a
// method.
UmObject *md5_getattr(UmObject *self, char *name) {
    if (strcmp(name, "digest_size") == 0)
        return UmInt_FromLong(16);
    return UmCFunction_FindMethod(md5_methods, self, name);
}

const char md5type_doc[] =
    "An md5 represents the object used to calculate the MD5 checksum of a\n"
    "string of information.\n"
    "\n"
    "Methods:\n"
    "\n"
    "update() -- updates the current digest with an additional string\n"
    "digest() -- return the current digest value\n"
    "hexdigest() -- return the current digest as a string of hexadecimal digits\n"
    "copy() -- return a copy of the current md5 object";

UmTypeObject md5_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "md5.md5",
    .tp_basicsize = sizeof(md5_object),
    .tp_itemsize = 0,
    .tp_dealloc = md5_dealloc,
    .tp_getattr = md5_getattr,
    .tp_flags = 0,
    .tp_doc = md5type_doc,
};

const char new_doc[] =
    "new([arg]) -> md5 object\n"
    "\n"
    "Return a new md5 object. If arg is present, the method call update(arg)\n"
    "is made.";

UmObject *md5_new(UmObject *, UmObject *args) {
    const char *cp = nullptr;
    int len = 0;
    if (!UmArg_ParseTuple(args, "|s#:new", &cp, &len))
        return nullptr;
    md5_object *digest_object = new_md5_object();
    if (digest_object == nullptr)
        return nullptr;
    // cp stays null when no argument was given, and the object then stands for the empty message.
    if (cp != nullptr)
        feed(digest_object, cp, len);
    return reinterpret_cast<UmObject *>(digest_object);
}

// Both names lead to the same constructor.
UmMethodDef md5_functions[] = {
    {"new", md5_new, METH_VARARGS, new_doc},
    {"md5", md5_new, METH_VARARGS, new_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "This module implements the interface to RSA's MD5 message digest\n"
    "algorithm (see also Internet RFC 1321). Its use is quite\n"
    "straightforward: use the new() to create an md5 object. You can now\n"
    "feed this object with arbitrary strings using the update() method, and\n"
    "at any point you can ask it for the digest (a strong kind of 128-bit\n"
    "checksum, a.k.a. ``fingerprint'') of the concatenation of the strings\n"
    "fed to it so far using the digest() method.\n"
    "\n"
    "Functions:\n"
    "\n"
    "new([arg]) -- return a new md5 object, initialized with arg if provided\n"
    "md5([arg]) -- DEPRECATED, same as new, but for compatibility\n"
    "\n"
    "Special Objects:\n"
    "\n"
    "MD5Type -- type object for md5 objects";

constexpr UmModuleType types[] = {
    {"MD5Type", &md5_type},
};

// Must agree with the digest_size that md5_getattr gives for each object.
constexpr UmIntConstant int_constants[] = {
    {"digest_size", 16},
};

const UmModuleSpec md5_module = {
    .name = "md5",
    .doc = module_doc,
    .methods = md5_functions,
    .types = types,
    .int_constants = int_constants,
};

}  // namespace

// The only function here with external linkage, under its unmangled C name.
extern "C" void initmd5(void) { _UmModule_FromSpec(md5_module); }
