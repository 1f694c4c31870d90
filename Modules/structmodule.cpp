// The struct module: interpreter values to and from packed binary records
// held in strs. A format is an optional byte-order character and a run of
// codes, each with an optional repeat count. The native table follows this
// machine (i386: little-endian, `long` and pointers of 4 bytes, and double
// and long long aligned to 4); the two standard tables have fixed sizes, no
// alignment and a fixed byte order.
#define UM_SOURCE_FILE "Modules/structmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <climits>
#include <cstring>

namespace {

// This is struct.error. It is null until the module set-up fills it through the address in the
// exceptions table below, so nothing here may raise it before initstruct has run.
UmObject *StructError;

// One format code of a table. `unpack` gives a new object for the `size`
// bytes at p; `pack` stores v there (0, or -1 with the error set). The
// codes x, s and p have neither: the walkers handle them.
struct struct_format_entry {
    // The character that selects the entry. A zero code ends a table.
    char code;
    // Bytes taken by one item. It is 1 for x, s and p, so that the repeat count multiplied by it
    // is the length of the field.
    int size;
    // The offset of an item must be a multiple of this. Zero means no alignment, and align() tests
    // for it before dividing.
    int alignment;
    // The walkers pass the entry itself as f, which lets one function serve several widths:
    // std_unpack_int reads f->size to handle b, h, i and l.
    UmObject *(*unpack)(const char *p, const struct_format_entry *f);
    int (*pack)(char *p, UmObject *v, const struct_format_entry *f);
};

// ---------------------------------------------------------------------------
// Argument conversion

// The integer value of v: 0, or -1 with struct.error when v is no integer
// (other errors, an OverflowError for a long too wide, pass unchanged).
int get_long(UmObject *v, long *p) {
    long x = UmInt_AsLong(v);
    // -1 is also a legitimate value, so it counts as a failure only together with a pending error.
    if (x == -1 && UmErr_Occurred()) {
        if (UmErr_ExceptionMatches(UmExc_TypeError))
            UmErr_SetString(StructError, "required argument is not an integer");
        return -1;
    }
    *p = x;
    return 0;
}

// The unsigned value of v: a long through the unsigned conversion (whose
// errors pass), anything else as a signed integer taken modulo 2**32.
int get_ulong(UmObject *v, unsigned long *p) {
    // Longs are tested first because values from 2**31 to 2**32-1 do not fit the signed conversion
    // used below.
    if (UmLong_Check(v)) {
        unsigned long x = UmLong_AsUnsignedLong(v);
        if (x == static_cast<unsigned long>(-1) && UmErr_Occurred())
            return -1;
        *p = x;
        return 0;
    }
    // A negative int wraps: -1 is stored as 4294967295, the bit pattern 0xffffffff.
    long x;
    if (get_long(v, &x) < 0)
        return -1;
    *p = static_cast<unsigned long>(x);
    return 0;
}

// v as a new long (null with struct.error when it has no conversion to
// one): ints are converted, longs taken as they are, other objects through
// their own conversion slot, which must give a long.
UmObject *struct_get_long(UmObject *v) {
    if (UmInt_Check(v))
        return UmLong_FromLong(UmInt_AS_LONG(v));
    if (UmLong_Check(v)) {
        // The caller gets a reference it must release on each successful path, so an existing long
        // needs one more.
        Um_INCREF(v);
        return v;
    }
    // A type may have no number methods at all, so both the table and the slot are tested before
    // the call.
    UmNumberMethods *m = v->ob_type->tp_as_number;
    if (m != nullptr && m->nb_long != nullptr) {
        // If the slot itself fails, its own error is left in place and not replaced by
        // struct.error.
        UmObject *r = m->nb_long(v);
        if (r == nullptr)
            return nullptr;
        // The callers hand the result to functions that work on longs, one of them by a plain
        // cast, so a slot that gave some other type must not get through.
        if (UmLong_Check(r))
            return r;
        Um_DECREF(r);
    }
    UmErr_SetString(StructError, "cannot convert argument to long");
    return nullptr;
}

// Stores the float value of v in *p and gives 0, or gives -1 with struct.error. Unlike get_long,
// it replaces whatever error the conversion set.
int get_double(UmObject *v, double *p) {
    double x = UmFloat_AsDouble(v);
    // -1.0 may be a real value, so the error indicator decides.
    if (x == -1.0 && UmErr_Occurred()) {
        UmErr_SetString(StructError, "required argument is not a float");
        return -1;
    }
    *p = x;
    return 0;
}

// ---------------------------------------------------------------------------
// The native table: values in the machine's own representation.

template <typename T>
T load(const char *p) {
    T x;
    // Copying the bytes works at any address. Reading through a cast pointer would need p to be
    // aligned for T, which a position inside a str does not promise.
    memcpy(&x, p, sizeof x);
    return x;
}

// The counterpart of load(): it writes the sizeof(T) bytes of x in machine order and likewise
// needs no alignment of p.
template <typename T>
void store(char *p, T x) {
    memcpy(p, &x, sizeof x);
}

// A single byte has no byte order, so the standard tables use this function and native_pack_char
// as well.
UmObject *native_unpack_char(const char *p, const struct_format_entry *) { return UmString_FromStringAndSize(p, 1); }
// The signed type is spelled out because the sign of plain char depends on the platform. The byte
// 0xff gives -1 here and 255 in native_unpack_ubyte.
UmObject *native_unpack_byte(const char *p, const struct_format_entry *) { return UmInt_FromLong(load<signed char>(p)); }
UmObject *native_unpack_ubyte(const char *p, const struct_format_entry *) { return UmInt_FromLong(load<unsigned char>(p)); }
UmObject *native_unpack_short(const char *p, const struct_format_entry *) { return UmInt_FromLong(load<short>(p)); }
UmObject *native_unpack_ushort(const char *p, const struct_format_entry *) { return UmInt_FromLong(load<unsigned short>(p)); }
UmObject *native_unpack_int(const char *p, const struct_format_entry *) { return UmInt_FromLong(load<int>(p)); }
// The result is a long even for small values, because an unsigned 4-byte value can exceed what a
// signed 4-byte long holds: 0xffffffff must come out as 4294967295, not -1.
UmObject *native_unpack_uint(const char *p, const struct_format_entry *) {
    return UmLong_FromUnsignedLong(load<unsigned int>(p));
}
UmObject *native_unpack_long(const char *p, const struct_format_entry *) { return UmInt_FromLong(load<long>(p)); }
// As for I, the upper half of the range does not fit an int object, so a long is made.
UmObject *native_unpack_ulong(const char *p, const struct_format_entry *) {
    return UmLong_FromUnsignedLong(load<unsigned long>(p));
}
UmObject *native_unpack_longlong(const char *p, const struct_format_entry *) {
    return UmLong_FromLongLong(load<long long>(p));
}
UmObject *native_unpack_ulonglong(const char *p, const struct_format_entry *) {
    return UmLong_FromUnsignedLongLong(load<unsigned long long>(p));
}
UmObject *native_unpack_float(const char *p, const struct_format_entry *) { return UmFloat_FromDouble(load<float>(p)); }
UmObject *native_unpack_double(const char *p, const struct_format_entry *) { return UmFloat_FromDouble(load<double>(p)); }
UmObject *native_unpack_void_p(const char *p, const struct_format_entry *) { return UmLong_FromVoidPtr(load<void *>(p)); }

// A checked integer code: the value must lie in [lo, hi], else struct.error
// with `message`.
template <typename T, long lo, long hi>
int native_pack_ranged(char *p, UmObject *v, const char *message) {
    long x;
    if (get_long(v, &x) < 0)
        return -1;
    // The test is made on the full long before narrowing. For b, 200 is refused here, whereas the
    // cast alone would have turned it into -56. Nothing is written to p on failure.
    if (x < lo || x > hi) {
        UmErr_SetString(StructError, message);
        return -1;
    }
    store<T>(p, static_cast<T>(x));
    return 0;
}

int native_pack_byte(char *p, UmObject *v, const struct_format_entry *) {
    return native_pack_ranged<signed char, -128, 127>(p, v, "byte format requires -128<=number<=127");
}
int native_pack_ubyte(char *p, UmObject *v, const struct_format_entry *) {
    return native_pack_ranged<unsigned char, 0, 255>(p, v, "ubyte format requires 0<=number<=255");
}
int native_pack_short(char *p, UmObject *v, const struct_format_entry *) {
    return native_pack_ranged<short, SHRT_MIN, SHRT_MAX>(
        p, v, "short format requires SHRT_MIN<=number<=SHRT_MAX");
}
int native_pack_ushort(char *p, UmObject *v, const struct_format_entry *) {
    return native_pack_ranged<unsigned short, 0, USHRT_MAX>(
        p, v, "short format requires 0<=number<=USHRT_MAX");
}

// Takes a str of exactly one byte. An integer is refused even if it would fit, since b and B are
// the codes for numbers.
int native_pack_char(char *p, UmObject *v, const struct_format_entry *) {
    if (!UmString_Check(v) || UmString_Size(v) != 1) {
        UmErr_SetString(StructError, "char format require string of length 1");
        return -1;
    }
    *p = UmString_AsString(v)[0];
    return 0;
}

// Serves both i and l, which have the same width here. The cast loses nothing as long as int and
// long are both 4 bytes.
int native_pack_int(char *p, UmObject *v, const struct_format_entry *) {
    long x;
    if (get_long(v, &x) < 0)
        return -1;
    store<int>(p, static_cast<int>(x));
    return 0;
}

int native_pack_uint(char *p, UmObject *v, const struct_format_entry *) {
    unsigned long x;
    if (get_ulong(v, &x) < 0)
        return -1;
    store<unsigned int>(p, static_cast<unsigned int>(x));
    return 0;
}

int native_pack_float(char *p, UmObject *v, const struct_format_entry *) {
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    // Narrowing rounds to the nearest precision a float has, so 0.1 does not come back from unpack
    // as exactly 0.1.
    store<float>(p, static_cast<float>(x));
    return 0;
}

int native_pack_double(char *p, UmObject *v, const struct_format_entry *) {
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    store<double>(p, x);
    return 0;
}

// Accepts whatever struct_get_long can convert, so the address that unpack returns for P can be
// packed again.
int native_pack_void_p(char *p, UmObject *v, const struct_format_entry *) {
    UmRef l(struct_get_long(v));
    if (!l)
        return -1;
    void *x = UmLong_AsVoidPtr(l.get());
    // A null pointer is a valid value to pack, namely 0, so the pending error must be checked too.
    if (x == nullptr && UmErr_Occurred())
        return -1;
    store<void *>(p, x);
    return 0;
}

// The value goes through a long object because an int object holds a 4-byte long, too narrow for
// the range of q. UmRef releases that temporary on each return path.
int native_pack_longlong(char *p, UmObject *v, const struct_format_entry *) {
    UmRef l(struct_get_long(v));
    if (!l)
        return -1;
    long long x = UmLong_AsLongLong(l.get());
    // -1 is an ordinary q value; only with a pending error does it mean that the conversion
    // failed.
    if (x == -1 && UmErr_Occurred())
        return -1;
    store<long long>(p, x);
    return 0;
}

int native_pack_ulonglong(char *p, UmObject *v, const struct_format_entry *) {
    UmRef l(struct_get_long(v));
    if (!l)
        return -1;
    unsigned long long x = UmLong_AsUnsignedLongLong(l.get());
    // The largest value, 2**64-1, has the same bits as the error mark, so the error indicator
    // tells them apart.
    if (x == static_cast<unsigned long long>(-1) && UmErr_Occurred())
        return -1;
    store<unsigned long long>(p, x);
    return 0;
}

// The table below relies on these widths: l and L share the pack functions of i and I, and the
// sizes 4 for l, L and P are written out as numbers.
static_assert(sizeof(long) == 4 && sizeof(void *) == 4, "the native table is the i386 one");

// Columns are code, size, alignment, unpack and pack. find_entry searches from the top and stops
// at the zero row, which must therefore stay last. A size has to equal the width that the row's
// functions load and store, or the walkers would step by the wrong amount.
const struct_format_entry native_table[] = {
    {'x', 1, 0, nullptr, nullptr},
    {'b', 1, 0, native_unpack_byte, native_pack_byte},
    {'B', 1, 0, native_unpack_ubyte, native_pack_ubyte},
    {'c', 1, 0, native_unpack_char, native_pack_char},
    {'s', 1, 0, nullptr, nullptr},
    {'p', 1, 0, nullptr, nullptr},
    {'h', 2, 2, native_unpack_short, native_pack_short},
    {'H', 2, 2, native_unpack_ushort, native_pack_ushort},
    {'i', 4, 4, native_unpack_int, native_pack_int},
    {'I', 4, 4, native_unpack_uint, native_pack_uint},
    {'l', 4, 4, native_unpack_long, native_pack_int},
    {'L', 4, 4, native_unpack_ulong, native_pack_uint},
    {'f', 4, 4, native_unpack_float, native_pack_float},
    // i386 aligns double and long long to 4 inside records.
    {'d', 8, 4, native_unpack_double, native_pack_double},
    {'P', 4, 4, native_unpack_void_p, native_pack_void_p},
    {'q', 8, 4, native_unpack_longlong, native_pack_longlong},
    {'Q', 8, 4, native_unpack_ulonglong, native_pack_ulonglong},
    {0, 0, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// The standard tables: fixed sizes in a fixed byte order. `Little` selects
// little-endian.

template <bool Little>
unsigned long long read_bytes(const char *p, int size) {
    unsigned long long x = 0;
    for (int i = 0; i < size; i++) {
        // Bytes are taken from the most significant to the least, so a little-endian field is read
        // from its last address backwards. The bytes 34 12 (hex) give 0x1234 when Little is set
        // and 0x3412 when not.
        int at = Little ? size - 1 - i : i;
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set
        // the higher bits of x.
        x = (x << 8) | static_cast<unsigned char>(p[at]);
    }
    return x;
}

// The inverse of read_bytes: it stores the low `size` bytes of x and drops the rest. Writing
// 0x1234 with size 2 gives 34 12 when Little is set, and with size 1 just 34.
template <bool Little>
void write_bytes(char *p, unsigned long long x, int size) {
    for (int i = 0; i < size; i++) {
        // The least significant byte is produced first, so big-endian output is filled from the
        // end.
        int at = Little ? i : size - 1 - i;
        p[at] = static_cast<char>(x & 0xff);
        x >>= 8;
    }
}

template <bool Little>
UmObject *std_unpack_int(const char *p, const struct_format_entry *f) {
    unsigned long long x = read_bytes<Little>(p, f->size);
    // The top bit of the field: 0x80 for size 1, 0x8000 for size 2.
    unsigned long long sign = 1ULL << (8 * f->size - 1);
    // Flipping the sign bit and subtracting its weight extends the sign for any field width. For
    // the byte 0xff, 255 ^ 128 is 127, and 127 - 128 is -1; for 0x7f, 127 ^ 128 is 255, and 255 -
    // 128 is 127.
    long v = static_cast<long>(static_cast<long long>((x ^ sign)) - static_cast<long long>(sign));
    return UmInt_FromLong(v);
}

template <bool Little>
UmObject *std_unpack_uint(const char *p, const struct_format_entry *f) {
    unsigned long x = static_cast<unsigned long>(read_bytes<Little>(p, f->size));
    // A 4-byte field may exceed the signed range of a 4-byte long and so becomes a long object.
    // One or two bytes give at most 65535, which an int holds.
    if (f->size >= 4)
        return UmLong_FromUnsignedLong(x);
    return UmInt_FromLong(static_cast<long>(x));
}

// Eight bytes are wider than the machine's long, so the long object is built straight from the
// bytes. The last argument asks for a signed reading.
template <bool Little>
UmObject *std_unpack_longlong(const char *p, const struct_format_entry *) {
    return _UmLong_FromByteArray(reinterpret_cast<const unsigned char *>(p), 8, Little, 1);
}

// The same reading as for q, but unsigned: eight bytes of 0xff give 2**64-1 instead of -1.
template <bool Little>
UmObject *std_unpack_ulonglong(const char *p, const struct_format_entry *) {
    return _UmLong_FromByteArray(reinterpret_cast<const unsigned char *>(p), 8, Little, 0);
}

template <bool Little>
UmObject *std_unpack_float(const char *p, const struct_format_entry *) {
    double x = _UmFloat_Unpack4(reinterpret_cast<const unsigned char *>(p), Little);
    // A record can really contain -1.0, so only a pending error makes it a failure.
    if (x == -1.0 && UmErr_Occurred())
        return nullptr;
    return UmFloat_FromDouble(x);
}

template <bool Little>
UmObject *std_unpack_double(const char *p, const struct_format_entry *) {
    double x = _UmFloat_Unpack8(reinterpret_cast<const unsigned char *>(p), Little);
    // As for f, the value -1.0 alone does not mean failure.
    if (x == -1.0 && UmErr_Occurred())
        return nullptr;
    return UmFloat_FromDouble(x);
}

// Signed and small unsigned codes: the low bytes of the value, unchecked.
template <bool Little>
int std_pack_int(char *p, UmObject *v, const struct_format_entry *f) {
    long x;
    if (get_long(v, &x) < 0)
        return -1;
    // Only f->size low bytes are kept: 300 is 0x12c, so packing it as a single byte stores 0x2c,
    // which is 44. The native codes refuse such a value instead.
    write_bytes<Little>(p, static_cast<unsigned long>(x), f->size);
    return 0;
}

template <bool Little>
int std_pack_uint(char *p, UmObject *v, const struct_format_entry *f) {
    unsigned long x;
    if (get_ulong(v, &x) < 0)
        return -1;
    write_bytes<Little>(p, x, f->size);
    return 0;
}

template <bool Little, int Signed>
int std_pack_longlong(char *p, UmObject *v, const struct_format_entry *) {
    // An int (that fits, being non-negative for Q) needs no long made of it.
    if (UmInt_Check(v) && (Signed || UmInt_AS_LONG(v) >= 0)) {
        // Going through long long extends the sign over eight bytes: -2 is written as fe followed
        // by seven bytes ff in little-endian order.
        write_bytes<Little>(p, static_cast<unsigned long long>(static_cast<long long>(UmInt_AS_LONG(v))), 8);
        return 0;
    }
    // Reached by longs, by objects with a conversion slot, and by a negative int for Q, which is
    // left to the unsigned conversion below. The cast there is valid because struct_get_long gives
    // nothing but longs.
    UmRef l(struct_get_long(v));
    if (!l)
        return -1;
    return _UmLong_AsByteArray(reinterpret_cast<UmLongObject *>(l.get()),
                               reinterpret_cast<unsigned char *>(p), 8, Little, Signed);
}

template <bool Little>
int std_pack_float(char *p, UmObject *v, const struct_format_entry *) {
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    // The helper's result is passed on as it is, and the walker takes a negative one as failure.
    return _UmFloat_Pack4(x, reinterpret_cast<unsigned char *>(p), Little);
}

template <bool Little>
int std_pack_double(char *p, UmObject *v, const struct_format_entry *) {
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    return _UmFloat_Pack8(x, reinterpret_cast<unsigned char *>(p), Little);
}

// One table for each byte order, with the same codes in both. The alignments are 0, so align()
// changes nothing and fields follow each other directly. P is not listed, so it is a bad format
// character after <, >, = or !.
template <bool Little>
constexpr struct_format_entry standard_table[] = {
    {'x', 1, 0, nullptr, nullptr},
    {'b', 1, 0, std_unpack_int<Little>, std_pack_int<Little>},
    {'B', 1, 0, std_unpack_uint<Little>, std_pack_int<Little>},
    {'c', 1, 0, native_unpack_char, native_pack_char},
    {'s', 1, 0, nullptr, nullptr},
    {'p', 1, 0, nullptr, nullptr},
    {'h', 2, 0, std_unpack_int<Little>, std_pack_int<Little>},
    {'H', 2, 0, std_unpack_uint<Little>, std_pack_uint<Little>},
    {'i', 4, 0, std_unpack_int<Little>, std_pack_int<Little>},
    {'I', 4, 0, std_unpack_uint<Little>, std_pack_uint<Little>},
    {'l', 4, 0, std_unpack_int<Little>, std_pack_int<Little>},
    {'L', 4, 0, std_unpack_uint<Little>, std_pack_uint<Little>},
    {'q', 8, 0, std_unpack_longlong<Little>, std_pack_longlong<Little, 1>},
    {'Q', 8, 0, std_unpack_ulonglong<Little>, std_pack_longlong<Little, 0>},
    {'f', 4, 0, std_unpack_float<Little>, std_pack_float<Little>},
    {'d', 8, 0, std_unpack_double<Little>, std_pack_double<Little>},
    {0, 0, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Walking a format

// The table chosen by the byte-order character at *fmt, which is consumed
// when it is one.
const struct_format_entry *choose_table(const char **fmt) {
    // Only the very first character counts. An empty format or one starting with a space gets the
    // native table, and a later '<' is then looked up as a code and refused. Callers must use the
    // advanced pointer for both walks, or the order character itself would be refused as a code.
    switch (**fmt) {
    case '<':
    case '=':  // this machine is little-endian
        (*fmt)++;
        return standard_table<true>;
    case '>':
    case '!':
        (*fmt)++;
        return standard_table<false>;
    case '@':
        (*fmt)++;
        return native_table;
    default:
        return native_table;
    }
}

// Linear search for c, which distinguishes case. It gives null with struct.error when the code is
// not in the table. c must not be zero, which next() ensures by handling the end of the format
// first.
const struct_format_entry *find_entry(char c, const struct_format_entry *f) {
    for (; f->code != '\0'; f++)
        if (f->code == c)
            return f;
    UmErr_SetString(StructError, "bad char in struct format");
    return nullptr;
}

// The platform's space class: space, tab, LF, VT, FF, CR.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The offset rounded up to the entry's alignment. In 64 bits, so that
// rounding a size near INT_MAX cannot wrap before the caller's check.
long long align(long long size, const struct_format_entry *e) {
    if (e->alignment != 0)
        size = (size + e->alignment - 1) / e->alignment * e->alignment;
    return size;
}

// Steps through the codes of a format: for each code its repeat count and
// table entry. next() answers 1 with a code, 0 at the end, -1 with
// struct.error.
class FormatWalker {
public:
    // Keeps the two pointers without copying, so the format text must outlive the walker.
    FormatWalker(const char *codes, const struct_format_entry *table) : s_(codes), table_(table) {}

    // On 0 and -1 the outputs are left unset. After 0 the position has passed the terminating
    // zero, so next() must not be called again.
    int next(int *count, const struct_format_entry **entry) {
        char c;
        for (;;) {
            c = *s_++;
            if (c == '\0')
                return 0;
            if (!is_space(c))
                break;
        }
        // A code without digits stands for one item.
        int num = 1;
        if (c >= '0' && c <= '9') {
            long long n = c - '0';
            // The loop also reads the character after the digits, which is taken as the code. A
            // space there is not skipped: "3 i" is an error, while "3i i" is fine.
            while ((c = *s_++) >= '0' && c <= '9') {
                n = n * 10 + (c - '0');
                // Checked after each digit, so n is at most INT_MAX before the next step, and ten
                // times that still fits a long long. The count 2147483648 is refused.
                if (n > INT_MAX) {
                    UmErr_SetString(StructError, "overflow in item count");
                    return -1;
                }
            }
            if (c == '\0')
                return 0;  // a trailing count adds nothing
            num = static_cast<int>(n);
        }
        *entry = find_entry(c, table_);
        if (*entry == nullptr)
            return -1;
        *count = num;
        return 1;
    }

private:
    const char *s_;
    const struct_format_entry *table_;
};

// The record size of the codes, or -1 with struct.error.
int struct_calcsize(const char *codes, const struct_format_entry *table) {
    FormatWalker walk(codes, table);
    // Kept in 64 bits: the largest count times 8 stays far below the limit, so the sum is exact
    // when it is tested.
    long long size = 0;
    int num;
    const struct_format_entry *e;
    int rc;
    while ((rc = walk.next(&num, &e)) > 0) {
        // Padding goes before an item and not after the last one. Natively "bhq" grows 1, then 2 +
        // 2 = 4, then 4 + 8 = 12; "<bhq" is 11. A zero count still aligns, so "b0i" is 4 bytes
        // long.
        size = align(size, e) + static_cast<long long>(num) * e->size;
        // Testing after each code keeps the running size small enough for the next addition and
        // for the int returned.
        if (size > INT_MAX) {
            UmErr_SetString(StructError, "total struct size too long");
            return -1;
        }
    }
    // An empty format gives 0, which is a valid size, so callers must test for a negative result.
    return rc < 0 ? -1 : static_cast<int>(size);
}

// ---------------------------------------------------------------------------
// Module functions

const char calcsize_doc[] =
    "calcsize(fmt) -> int\n"
    "Return size of C struct described by format string fmt.\n"
    "See struct.__doc__ for more on format strings.";

// Consumes the byte-order character first and measures the rest. The error, if any, was set during
// the walk.
UmObject *struct_calcsize_function(UmObject *, UmObject *args) {
    const char *fmt;
    if (!UmArg_ParseTuple(args, "s:calcsize", &fmt))
        return nullptr;
    const struct_format_entry *table = choose_table(&fmt);
    int size = struct_calcsize(fmt, table);
    if (size < 0)
        return nullptr;
    return UmInt_FromLong(size);
}

const char pack_doc[] =
    "pack(fmt, v1, v2, ...) -> string\n"
    "Return string containing values v1, v2, ... packed according to fmt.\n"
    "See struct.__doc__ for more on format strings.";

// Walks the format twice: once to size the result, then to fill it. Both walks must use the same
// table and apply the same padding and zero-count rules, or the writes would not match the
// allocated size.
UmObject *struct_pack(UmObject *, UmObject *args) {
    // The number of values depends on the format, so the tuple is examined by hand instead of
    // being parsed with a fixed pattern.
    if (args == nullptr || !UmTuple_Check(args) || UmTuple_Size(args) < 1) {
        UmErr_SetString(UmExc_TypeError, "struct.pack requires at least one argument");
        return nullptr;
    }
    const char *fmt = UmString_AsString(UmTuple_GET_ITEM(args, 0));
    if (fmt == nullptr)
        return nullptr;
    const struct_format_entry *table = choose_table(&fmt);
    int size = struct_calcsize(fmt, table);
    if (size < 0)
        return nullptr;
    // The str is created without contents, so the loop below has to write each of its bytes,
    // padding included. Until release() the reference is owned here, and an early return drops it.
    UmRef result(UmString_FromStringAndSize(nullptr, size));
    if (!result)
        return nullptr;
    char *start = UmString_AS_STRING(result.get());
    char *res = start;
    int nargs = UmTuple_GET_SIZE(args);
    // Item 0 is the format; i is the index of the next value to pack.
    int i = 1;

    FormatWalker walk(fmt, table);
    int num;
    const struct_format_entry *e;
    int rc;
    while ((rc = walk.next(&num, &e)) > 0) {
        // Alignment is computed on the offset from the start of the record, not on the memory
        // address, so the layout is the same wherever the str lies.
        char *aligned = start + align(res - start, e);
        while (res < aligned)
            *res++ = '\0';
        char c = e->code;
        // This comes after the padding, so a zero count can be used to align the end of a record.
        // "0s" goes on, because it still takes one argument, whereas "0p" takes none.
        if (num == 0 && c != 's')
            continue;
        // Pad bytes take no argument.
        if (c == 'x') {
            memset(res, 0, num);
            res += num;
            continue;
        }
        // For s and p the count is the length of a single value: "3s" takes one string but "3h"
        // takes three numbers.
        int reps = c == 's' || c == 'p' ? 1 : num;
        for (; reps > 0; reps--) {
            if (i >= nargs) {
                UmErr_SetString(StructError, "insufficient arguments to pack");
                return nullptr;
            }
            UmObject *v = UmTuple_GET_ITEM(args, i++);
            if (c == 's' || c == 'p') {
                if (!UmString_Check(v)) {
                    UmErr_SetString(StructError, c == 's' ? "argument for 's' must be a string"
                                                          : "argument for 'p' must be a string");
                    return nullptr;
                }
                int n = UmString_Size(v);
                const char *bytes = UmString_AsString(v);
                if (c == 's') {
                    // A longer string is cut and a shorter one is filled with zeros. With "5s",
                    // "abc" is stored as those three bytes and two zeros, and "abcdefg" as
                    // "abcde".
                    if (n > num)
                        n = num;
                    memcpy(res, bytes, n);
                    memset(res + n, 0, num - n);
                } else {
                    // One byte of the field is taken by the count, so at most num - 1 bytes of
                    // text fit. With "5p", "abc" becomes the byte 3, the text, and one zero. num
                    // is at least 1 here, since zero counts were skipped.
                    if (n > num - 1)
                        n = num - 1;
                    memcpy(res + 1, bytes, n);
                    memset(res + 1 + n, 0, num - 1 - n);
                    *res = static_cast<char>(static_cast<unsigned char>(n > 255 ? 255 : n));
                }
                // The whole field is passed over, however much of it the string filled.
                res += num;
            } else {
                // The pack function has set the error, and returning drops the partly filled
                // result.
                if (e->pack(res, v, e) < 0)
                    return nullptr;
                res += e->size;
            }
        }
    }
    if (rc < 0)
        return nullptr;
    // Surplus values are an error too. This can be known only after the walk, when i has moved
    // past the last value used.
    if (i < nargs) {
        UmErr_SetString(StructError, "too many arguments for pack format");
        return nullptr;
    }
    return result.release();
}

const char unpack_doc[] =
    "unpack(fmt, string) -> (v1, v2, ...)\n"
    "Unpack the string, containing packed C structure data, according\n"
    "to fmt.  Requires len(string)==calcsize(fmt).\n"
    "See struct.__doc__ for more on format strings.";

// Measures the format, requires the string to have exactly that size, then walks the format again
// and collects the values in a list that is turned into a tuple.
UmObject *struct_unpack(UmObject *, UmObject *args) {
    const char *fmt;
    const char *start;
    int len;
    if (!UmArg_ParseTuple(args, "ss#:unpack", &fmt, &start, &len))
        return nullptr;
    const struct_format_entry *table = choose_table(&fmt);
    int size = struct_calcsize(fmt, table);
    if (size < 0)
        return nullptr;
    // This check must stay ahead of the loop: the reads below have no bounds tests of their own
    // and rely on the record being exactly `size` bytes long.
    if (size != len) {
        UmErr_SetString(StructError, "unpack str size does not match format");
        return nullptr;
    }
    // The number of values is not known from the size alone, as pad bytes give none and a string
    // of any length gives one, so a list that can grow is used first.
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    const char *str = start;
    FormatWalker walk(fmt, table);
    int num;
    const struct_format_entry *e;
    int rc;
    while ((rc = walk.next(&num, &e)) > 0) {
        // Skips alignment bytes by the same rule as pack; their contents are not looked at.
        str = start + align(str - start, e);
        char c = e->code;
        // "0s" gives an empty string, matching the argument that pack takes for it. Other zero
        // counts give no value.
        if (num == 0 && c != 's')
            continue;
        // The body runs at least once, which is what lets "0s" give its value. The s and p
        // branches set num to 0 so that the loop ends after one round.
        do {
            UmObject *v;
            if (c == 'x') {
                // Leaves the loop at once, since pad bytes are passed over together and add
                // nothing to the list.
                str += num;
                break;
            }
            if (c == 's') {
                // The full field is returned, including zeros that pack added: "abc" packed with
                // "5s" comes back five bytes long.
                v = UmString_FromStringAndSize(str, num);
                str += num;
                num = 0;
            } else if (c == 'p') {
                // The count byte is read as unsigned, so lengths from 128 to 255 are not taken as
                // negative.
                int n = static_cast<unsigned char>(*str);
                // The count comes from the data and may claim more than the field holds. For "5p"
                // a count of 9 is reduced to 4, which keeps the read inside the field.
                if (n >= num)
                    n = num - 1;
                v = UmString_FromStringAndSize(str + 1, n);
                str += num;
                num = 0;
            } else {
                v = e->unpack(str, e);
                str += e->size;
            }
            if (v == nullptr)
                return nullptr;
            int added = UmList_Append(list.get(), v);
            // The reference made for v is dropped whether or not the append worked, so neither
            // path leaks it.
            Um_DECREF(v);
            if (added < 0)
                return nullptr;
        } while (--num > 0);
    }
    if (rc < 0)
        return nullptr;
    return UmList_AsTuple(list.get());
}

// The names scripts call, ended by a null row.
UmMethodDef struct_methods[] = {
    {"calcsize", UmCFunction_CAST(struct_calcsize_function), METH_VARARGS, calcsize_doc},
    {"pack", UmCFunction_CAST(struct_pack), METH_VARARGS, pack_doc},
    {"unpack", UmCFunction_CAST(struct_unpack), METH_VARARGS, unpack_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char struct_doc[] =
    "Functions to convert between Umbrix values and C structs.\n"
    "Umbrix strings are used to hold the data representing the C struct\n"
    "and also as format strings to describe the layout of data in the C struct.\n"
    "\n"
    "The optional first format char indicates byte order, size and alignment:\n"
    " @: native order, size & alignment (default)\n"
    " =: native order, std. size & alignment\n"
    " <: little-endian, std. size & alignment\n"
    " >: big-endian, std. size & alignment\n"
    " !: same as >\n"
    "\n"
    "The remaining chars indicate types of args and must match exactly;\n"
    "these can be preceded by a decimal repeat count:\n"
    " x: pad byte (no data); c:char; b:signed byte; B:unsigned byte;\n"
    " h:short; H:unsigned short; i:int; I:unsigned int;\n"
    " l:long; L:unsigned long; f:float; d:double.\n"
    "Special cases (preceding decimal count indicates length):\n"
    " s:string (array of char); p: pascal string (with count byte).\n"
    "Special case (only available in native format):\n"
    " P:an integer type that is wide enough to hold a pointer.\n"
    "Special case (not in native mode unless 'long long' in platform C):\n"
    " q:long long; Q:unsigned long long\n"
    "Whitespace between formats is ignored.\n"
    "\n"
    "The variable struct.error is an exception raised on errors.";

// Connects the exception's name in the module with the variable the functions above raise.
const UmModuleException exceptions[] = {
    {"error", "struct.error", &StructError},
};

const UmModuleSpec struct_module = {
    .name = "struct",
    .doc = struct_doc,
    .methods = struct_methods,
    .exceptions = exceptions,
};

}  // namespace

// Stands outside the unnamed namespace, with C linkage, so that the interpreter can find it under
// the plain name, init followed by the module's name.
extern "C" void initstruct(void) { _UmModule_FromSpec(struct_module); }
