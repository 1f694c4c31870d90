// The array module: array.array, a mutable sequence of machine values of
// one kind, chosen by a one-character type code and stored contiguously in
// one heap buffer.
//
// Every value is converted to its machine form before the array changes,
// so a rejected value leaves the array as it was; conversion may run
// script code (__int__, __float__), and no pointer into the buffer is held
// across it. Every byte count is checked against the largest str before
// the buffer is resized, and a failed resize leaves the array unchanged.
#define UM_SOURCE_FILE "Modules/arraymodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "structmember.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps values of one machine type in a malloc'd buffer and offers them to scripts as a list-like
// sequence. The typecode picks a row of a table whose function pointers carry values in and out,
// while the other code moves raw bytes in steps of the item size. Growth and shrinking go mostly
// through shared helpers that update address and capacity together. The buffer slots pin the
// array, after which changes of length fail but writes of equal length still work. Conversions and
// comparisons may run script code that resizes the array, so sizes and addresses are read again
// after them.
struct array_object;

// One element kind. `convert` turns a value into the item's machine bytes
// at `out` (itemsize bytes; 0, or -1 with the error set); `getitem` makes
// a new object of item i.
struct array_element_kind {
    // A zero typecode marks the end of the table and never belongs to an array.
    char typecode;
    int itemsize;
    // Does no range check: the caller must ensure 0 <= i < size. array_item checks this for script
    // callers, and the loops over an array test the size before each call.
    UmObject *(*getitem)(array_object *, int);
    int (*convert)(UmObject *, char *out);
};

// The object's size field counts items, not bytes, and does not exceed ar_allocated. ar_items may
// be null while the array is empty, so code that copies from it first checks that there is
// something to copy.
struct array_object {
    UmObject_VAR_HEAD
    char *ar_items;
    // Capacity in items. It can be larger than the size after an insert, which reserves spare
    // room, or after a shrink whose realloc failed.
    int ar_allocated;
    // Points into the static table and is set only at creation. There is one row per kind, so
    // comparing two of these pointers is enough to tell whether two arrays hold the same kind.
    const array_element_kind *ar_descr;
    UmObject *ar_weaklist;
    // Pins of the memory: while C code holds the address that the buffer
    // slots handed out, the items neither move nor change in number.
    int ar_exports;
};

// Owns a reference to the array, so the array outlives the iterator. The getitem pointer can be
// kept here because an array's kind never changes. The array is not pinned and may be resized
// between steps.
struct array_iterator {
    UmObject_HEAD
    int index;
    array_object *ao;
    UmObject *(*getitem)(array_object *, int);
};

extern UmTypeObject Arraytype;
extern UmTypeObject UmArrayIter_Type;

bool array_check(UmObject *op) { return UmObject_TypeCheck(op, &Arraytype); }

array_object *A(UmObject *op) { return reinterpret_cast<array_object *>(op); }

// The largest item buffer: a str must be able to hold its bytes.
constexpr long long kMaxBytes = INT_MAX;

// ---------------------------------------------------------------------------
// Element kinds

template <typename T>
T item_at(array_object *ap, int i) {
    T x;
    // Copying the bytes avoids reading through a cast pointer and so makes no demand on the
    // alignment of the item.
    memcpy(&x, ap->ar_items + static_cast<size_t>(i) * sizeof(T), sizeof x);
    return x;
}

template <typename T>
int put(char *out, T x) {
    // Writes exactly sizeof(T) bytes, so T must be the stored type of the kind. That is why
    // b_convert casts its short to signed char first: otherwise two bytes would be written for a
    // one-byte item.
    memcpy(out, &x, sizeof x);
    return 0;
}

// The parser's unit would report a value that is no number at all with the
// conversion's own "an integer is required" or "a float is required"; an
// array names what its items must be. Values that offer the conversion
// (even one that then fails) go on to the parser. False with TypeError.
bool integer_like(UmObject *v) {
    UmNumberMethods *nb = v->ob_type->tp_as_number;
    if (UmInt_Check(v) || UmLong_Check(v) || (nb != nullptr && nb->nb_int != nullptr))
        return true;
    UmErr_SetString(UmExc_TypeError, "array item must be integer");
    return false;
}

bool float_like(UmObject *v) {
    UmNumberMethods *nb = v->ob_type->tp_as_number;
    if (UmFloat_Check(v) || (nb != nullptr && nb->nb_float != nullptr))
        return true;
    UmErr_SetString(UmExc_TypeError, "array item must be float");
    return false;
}

UmObject *c_getitem(array_object *ap, int i) { return UmString_FromStringAndSize(ap->ar_items + i, 1); }

int c_convert(UmObject *v, char *out) {
    char x;
    if (!UmArg_Parse(v, "c;array item must be char", &x))
        return -1;
    return put(out, x);
}

UmObject *b_getitem(array_object *ap, int i) { return UmInt_FromLong(item_at<signed char>(ap, i)); }

int b_convert(UmObject *v, char *out) {
    // Parsed into a wider type so that the range can be tested here with a message for each side:
    // 200 fits a short and is then refused as greater than 127, and -129 is refused as less than
    // -128.
    short x;
    if (!integer_like(v) || !UmArg_Parse(v, "h;array item must be integer", &x))
        return -1;
    if (x < -128) {
        UmErr_SetString(UmExc_OverflowError, "signed char is less than minimum");
        return -1;
    }
    if (x > 127) {
        UmErr_SetString(UmExc_OverflowError, "signed char is greater than maximum");
        return -1;
    }
    return put(out, static_cast<signed char>(x));
}

UmObject *BB_getitem(array_object *ap, int i) { return UmInt_FromLong(item_at<unsigned char>(ap, i)); }

int BB_convert(UmObject *v, char *out) {
    unsigned char x;
    if (!integer_like(v) || !UmArg_Parse(v, "b;array item must be integer", &x))
        return -1;
    return put(out, x);
}

UmObject *u_getitem(array_object *ap, int i) {
    Um_UNICODE x = item_at<Um_UNICODE>(ap, i);
    return UmUnicode_FromUnicode(&x, 1);
}

int u_convert(UmObject *v, char *out) {
    Um_UNICODE *p;
    int len;
    if (!UmArg_Parse(v, "u#;array item must be unicode character", &p, &len))
        return -1;
    // The parser accepts a string of any length, so the empty one and longer ones are refused
    // here. p points into v's own characters, and the one unit is copied out at once.
    if (len != 1) {
        UmErr_SetString(UmExc_TypeError, "array item must be unicode character");
        return -1;
    }
    return put(out, p[0]);
}

UmObject *h_getitem(array_object *ap, int i) { return UmInt_FromLong(item_at<short>(ap, i)); }

int h_convert(UmObject *v, char *out) {
    short x;
    if (!integer_like(v) || !UmArg_Parse(v, "h;array item must be integer", &x))
        return -1;
    return put(out, x);
}

UmObject *HH_getitem(array_object *ap, int i) { return UmInt_FromLong(item_at<unsigned short>(ap, i)); }

int HH_convert(UmObject *v, char *out) {
    // An int can hold values on both sides of the unsigned short range, so -1 and 70000 arrive
    // unchanged and each gets its own message instead of being wrapped.
    int x;
    if (!integer_like(v) || !UmArg_Parse(v, "i;array item must be integer", &x))
        return -1;
    if (x < 0) {
        UmErr_SetString(UmExc_OverflowError, "unsigned short is less than minimum");
        return -1;
    }
    if (x > USHRT_MAX) {
        UmErr_SetString(UmExc_OverflowError, "unsigned short is greater than maximum");
        return -1;
    }
    return put(out, static_cast<unsigned short>(x));
}

UmObject *i_getitem(array_object *ap, int i) { return UmInt_FromLong(item_at<int>(ap, i)); }

int i_convert(UmObject *v, char *out) {
    // The test is for the exact type. An int subclass may define its own conversion and therefore
    // takes the longer way through the parser.
    if (UmInt_CheckExact(v))  // the common case, without the parser
        return put(out, static_cast<int>(UmInt_AS_LONG(v)));
    int x;
    if (!integer_like(v) || !UmArg_Parse(v, "i;array item must be integer", &x))
        return -1;
    return put(out, x);
}

UmObject *l_getitem(array_object *ap, int i) { return UmInt_FromLong(item_at<long>(ap, i)); }

int l_convert(UmObject *v, char *out) {
    if (UmInt_CheckExact(v))
        return put(out, UmInt_AS_LONG(v));
    long x;
    if (!integer_like(v) || !UmArg_Parse(v, "l;array item must be integer", &x))
        return -1;
    return put(out, x);
}

// The unsigned 32-bit kinds: a long through the unsigned conversion, any
// other value as a non-negative integer.
template <typename T>
int unsigned_convert(UmObject *v, char *out, const char *too_small) {
    unsigned long x;
    // A long may lie in the upper half of the unsigned range, which a signed parse would reject:
    // with a 32-bit long, 4000000000 is valid here but above LONG_MAX.
    if (UmLong_Check(v)) {
        x = UmLong_AsUnsignedLong(v);
        // The largest unsigned value equals the error marker, so only a pending error tells a
        // failure from a genuine maximum.
        if (x == static_cast<unsigned long>(-1) && UmErr_Occurred())
            return -1;
    } else {
        // Other values are parsed as signed, which keeps a minus sign visible: -1 is refused with
        // the kind's own message rather than stored as the maximum.
        long y;
        if (!integer_like(v) || !UmArg_Parse(v, "l;array item must be integer", &y))
            return -1;
        if (y < 0) {
            UmErr_SetString(UmExc_OverflowError, too_small);
            return -1;
        }
        x = static_cast<unsigned long>(y);
    }
    return put(out, static_cast<T>(x));
}

UmObject *II_getitem(array_object *ap, int i) {
    // Built as a long because values in the upper half of the range do not fit the signed C long
    // that the int constructor takes.
    return UmLong_FromUnsignedLong(item_at<unsigned int>(ap, i));
}

int II_convert(UmObject *v, char *out) {
    return unsigned_convert<unsigned int>(v, out, "unsigned int is less than minimum");
}

UmObject *LL_getitem(array_object *ap, int i) {
    return UmLong_FromUnsignedLong(item_at<unsigned long>(ap, i));
}

int LL_convert(UmObject *v, char *out) {
    return unsigned_convert<unsigned long>(v, out, "unsigned long is less than minimum");
}

UmObject *f_getitem(array_object *ap, int i) { return UmFloat_FromDouble(item_at<float>(ap, i)); }

int f_convert(UmObject *v, char *out) {
    // Narrowing to float rounds to the nearest representable value, so 0.1 stored in an 'f' array
    // reads back as about 0.10000000149. The 'd' kind stores the double unchanged.
    if (UmFloat_CheckExact(v))
        return put(out, static_cast<float>(UmFloat_AS_DOUBLE(v)));
    float x;
    if (!float_like(v) || !UmArg_Parse(v, "f;array item must be float", &x))
        return -1;
    return put(out, x);
}

UmObject *d_getitem(array_object *ap, int i) { return UmFloat_FromDouble(item_at<double>(ap, i)); }

int d_convert(UmObject *v, char *out) {
    if (UmFloat_CheckExact(v))
        return put(out, UmFloat_AS_DOUBLE(v));
    double x;
    if (!float_like(v) || !UmArg_Parse(v, "d;array item must be float", &x))
        return -1;
    return put(out, x);
}

// The size in a row must match the type that its two functions read and write, since offsets are
// computed from the size alone. A new kind must also fit into kMaxItemSize, the room that the
// conversion scratch buffers provide.
const array_element_kind descriptors[] = {
    {'c', sizeof(char), c_getitem, c_convert},
    {'b', sizeof(char), b_getitem, b_convert},
    {'B', sizeof(char), BB_getitem, BB_convert},
    {'u', sizeof(Um_UNICODE), u_getitem, u_convert},
    {'h', sizeof(short), h_getitem, h_convert},
    {'H', sizeof(short), HH_getitem, HH_convert},
    {'i', sizeof(int), i_getitem, i_convert},
    {'I', sizeof(int), II_getitem, II_convert},
    {'l', sizeof(long), l_getitem, l_convert},
    {'L', sizeof(long), LL_getitem, LL_convert},
    {'f', sizeof(float), f_getitem, f_convert},
    {'d', sizeof(double), d_getitem, d_convert},
    {'\0', 0, nullptr, nullptr},
};

// The widest item: the scratch room for one converted value.
constexpr int kMaxItemSize = 8;

// Stores v as item i (0 <= i < size), converting first.
int setitem(array_object *ap, int i, UmObject *v) {
    char bytes[kMaxItemSize];
    if (ap->ar_descr->convert(v, bytes) < 0)
        return -1;
    // The conversion may have run code that shrank the array.
    if (i >= Um_SIZE(ap)) {
        UmErr_SetString(UmExc_IndexError, "array assignment index out of range");
        return -1;
    }
    // The address is computed only now, because the conversion may have moved the buffer. The
    // length stays the same, so a pinned array can be written this way.
    memcpy(ap->ar_items + static_cast<size_t>(i) * ap->ar_descr->itemsize, bytes,
           ap->ar_descr->itemsize);
    return 0;
}

// ---------------------------------------------------------------------------
// Storage

// The byte count of n items of the array's kind in *bytes; false with
// MemoryError when it is negative or larger than a str can hold.
bool byte_count(const array_object *ap, long long n, size_t *bytes) {
    // The product is formed in 64 bits, so it can be compared with the limit before it is
    // narrowed. For a 4-byte kind n = 536870911 passes with 2147483644 bytes, and one item more is
    // refused.
    long long b = n * ap->ar_descr->itemsize;
    if (n < 0 || b > kMaxBytes) {
        UmErr_NoMemory();
        return false;
    }
    *bytes = static_cast<size_t>(b);
    return true;
}

// Whether the items may move or change in number: not while the array is
// pinned. False with RuntimeError.
bool resizable(const array_object *ap) {
    if (ap->ar_exports == 0)
        return true;
    UmErr_SetString(UmExc_RuntimeError, "cannot resize an array while its memory is in use");
    return false;
}

// Resizes the buffer to room for `items` items (at least one byte is
// asked for). 0, or -1 with MemoryError (RuntimeError when pinned) and the
// array unchanged.
int resize_buffer(array_object *ap, long long items) {
    // The pin and the byte limit are tested before realloc, so a refusal changes nothing. Um_SIZE
    // is left alone: the caller sets it to cover the new items.
    if (!resizable(ap))
        return -1;
    size_t bytes;
    if (!byte_count(ap, items, &bytes))
        return -1;
    // With a size of zero, realloc may free the block and return null, which would look like a
    // failure and leave ar_items dangling. Asking for one byte rules that out.
    char *p = static_cast<char *>(realloc(ap->ar_items, bytes == 0 ? 1 : bytes));
    if (p == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    ap->ar_items = p;
    // The cast cannot cut the count, because the byte check has already limited items to INT_MAX.
    ap->ar_allocated = static_cast<int>(items);
    return 0;
}

// Makes the array `items` items long with a buffer of exactly that size,
// used when an operation shrinks it; a failed shrink keeps the larger
// buffer, which is harmless.
void shrink_to(array_object *ap, int items) {
    // There is no pin check here, so the caller must have passed resizable or resize_buffer
    // before. The items to keep must already stand at the front, since the bytes beyond the new
    // length are given up.
    Um_SIZE(ap) = items;
    char *p = static_cast<char *>(realloc(ap->ar_items, items == 0 ? 1 : static_cast<size_t>(items) * ap->ar_descr->itemsize));
    if (p != nullptr) {
        ap->ar_items = p;
        ap->ar_allocated = items;
    }
}

// A new array of `size` items of the kind with an uninitialised buffer
// (none for size 0). Null with MemoryError when the bytes do not fit.
UmObject *array_new_sized(UmTypeObject *type, int size, const array_element_kind *descr) {
    if (size < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    long long nbytes = static_cast<long long>(size) * descr->itemsize;
    if (nbytes > kMaxBytes)
        return UmErr_NoMemory();
    // The allocation asks for no trailing items, because the values live in a separate buffer. The
    // size field is therefore set by hand below.
    array_object *op = reinterpret_cast<array_object *>(type->tp_alloc(type, 0));
    if (op == nullptr)
        return nullptr;
    // The fields are filled in before the buffer is allocated, so that the object is complete
    // enough to be released if malloc fails.
    op->ar_descr = descr;
    op->ar_allocated = size;
    op->ar_weaklist = nullptr;
    op->ar_exports = 0;
    Um_SIZE(op) = size;
    op->ar_items = nullptr;
    if (size > 0) {
        op->ar_items = static_cast<char *>(malloc(static_cast<size_t>(nbytes)));
        if (op->ar_items == nullptr) {
            // With size and capacity at zero and a null ar_items, the release below runs the
            // normal deallocator, whose free then does nothing.
            op->ar_allocated = 0;
            Um_SIZE(op) = 0;
            Um_DECREF(op);
            return UmErr_NoMemory();
        }
    }
    return reinterpret_cast<UmObject *>(op);
}

// A new plain array holding a copy of items [low, high) of a.
UmObject *array_copy_range(array_object *a, int low, int high) {
    int n = high > low ? high - low : 0;
    // The result is a plain array even when a is an instance of a subclass. The bounds are used as
    // given, so callers must have clamped them to the size of a.
    UmObject *np = array_new_sized(&Arraytype, n, a->ar_descr);
    if (np != nullptr && n > 0)
        memcpy(A(np)->ar_items, a->ar_items + static_cast<size_t>(low) * a->ar_descr->itemsize,
               static_cast<size_t>(n) * a->ar_descr->itemsize);
    return np;
}

// Inserts v before position `where` (negative counts from the end,
// clamped to the ends). The capacity grows by about a sixteenth.
int array_insert_item(array_object *self, int where, UmObject *v) {
    char bytes[kMaxItemSize];
    // The pin is tested after the conversion, because script code run by the conversion could have
    // taken one. The size is read after it for the same reason.
    if (self->ar_descr->convert(v, bytes) < 0 || !resizable(self))
        return -1;
    int n = Um_SIZE(self);
    if (n == INT_MAX) {
        UmErr_NoMemory();
        return -1;
    }
    int newsize = n + 1;
    if (self->ar_allocated < newsize || self->ar_items == nullptr) {
        // The new capacity includes spare room so that a run of appends does not call realloc each
        // time: the first item gives 1 + 0 + 3 = 4, and the 101st gives 101 + 6 + 7 = 114.
        long long cap = static_cast<long long>(newsize) + (newsize >> 4) + (n < 8 ? 3 : 7);
        if (resize_buffer(self, cap) < 0)
            return -1;
    }
    Um_SIZE(self) = newsize;
    // With five items, -1 becomes 4 and inserts before the last item, while -9 becomes -4 and is
    // then raised to 0.
    if (where < 0) {
        where += n;
        if (where < 0)
            where = 0;
    }
    // Also catches a position that was valid before the conversion but lies past the end now,
    // because the conversion shortened the array.
    if (where > n)
        where = n;
    int itemsize = self->ar_descr->itemsize;
    char *at = self->ar_items + static_cast<size_t>(where) * itemsize;
    // Source and target overlap, which memmove allows and memcpy does not. When inserting at the
    // end, zero bytes are moved.
    memmove(at + itemsize, at, static_cast<size_t>(n - where) * itemsize);
    memcpy(at, bytes, itemsize);
    return 0;
}

// Replaces items [ilow, ihigh) of a by the items of v (an array of the
// same kind), or deletes them when v is null.
int array_assign_slice(UmObject *op, int ilow, int ihigh, UmObject *v) {
    array_object *a = A(op);
    UmRef copy;
    int n;
    if (v == nullptr) {
        n = 0;
    } else if (array_check(v)) {
        if (v == op) {
            // a[i:j] = a: the contents as they were before.
            copy = UmRef(array_copy_range(a, 0, Um_SIZE(a)));
            if (!copy)
                return -1;
            v = copy.get();
        }
        n = Um_SIZE(v);
        // Items are copied as raw bytes further down, so both arrays must use the same kind. Even
        // two integer kinds of equal width are refused.
        if (A(v)->ar_descr != a->ar_descr) {
            UmErr_BadArgument();
            return -1;
        }
    } else {
        UmErr_Format(UmExc_TypeError, "can only assign array (not \"%.200s\") to array slice",
                     v->ob_type->tp_name);
        return -1;
    }
    int size = Um_SIZE(a);
    if (ilow < 0)
        ilow = 0;
    else if (ilow > size)
        ilow = size;
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > size)
        ihigh = size;
    int itemsize = a->ar_descr->itemsize;
    // d is the change in length. Replacing items 2 to 4 of ten by one item gives 1 - 3 = -2, and
    // replacing them by four gives 1. With d = 0 nothing moves, so a pinned array accepts the
    // assignment.
    long long d = static_cast<long long>(n) - (ihigh - ilow);
    if (d != 0 && !resizable(a))
        return -1;
    if (d < 0) {
        // When shrinking, the tail moves down before the buffer is cut. In the ten-item example
        // with n = 1, items 5 to 9 move to position 3 and the new size is 8. Cutting first would
        // lose the end of the tail.
        memmove(a->ar_items + static_cast<size_t>(ilow + n) * itemsize,
                a->ar_items + static_cast<size_t>(ihigh) * itemsize,
                static_cast<size_t>(size - ihigh) * itemsize);
        shrink_to(a, static_cast<int>(size + d));
    } else if (d > 0) {
        // When growing, the room must exist before the tail moves up into it. If the resize fails,
        // no item has been touched yet.
        if (resize_buffer(a, size + d) < 0)
            return -1;
        memmove(a->ar_items + static_cast<size_t>(ihigh + d) * itemsize,
                a->ar_items + static_cast<size_t>(ihigh) * itemsize,
                static_cast<size_t>(size - ihigh) * itemsize);
        Um_SIZE(a) = static_cast<int>(size + d);
    }
    // The target range now has exactly n places. v cannot share this buffer, because assigning an
    // array to itself was turned into a copy above.
    if (n > 0)
        memcpy(a->ar_items + static_cast<size_t>(ilow) * itemsize, A(v)->ar_items,
               static_cast<size_t>(n) * itemsize);
    return 0;
}

// Appends the bytes of n items. The bytes are never the array's own:
// growing moves the buffer, so a method whose argument may be the array
// itself (or a buffer over it) copies the bytes first (copy_pinned_source).
int append_bytes(array_object *self, const char *bytes, int n) {
    // Adding nothing succeeds even while the array is pinned, since the resize that would refuse
    // it is not reached.
    if (n == 0)
        return 0;
    int size = Um_SIZE(self);
    // Asks for exactly the new length without spare room. The size is raised only after the bytes
    // are in place.
    if (resize_buffer(self, static_cast<long long>(size) + n) < 0)
        return -1;
    memcpy(self->ar_items + static_cast<size_t>(size) * self->ar_descr->itemsize, bytes,
           static_cast<size_t>(n) * self->ar_descr->itemsize);
    Um_SIZE(self) = size + n;
    return 0;
}

int array_extend_from_iterable(array_object *self, UmObject *bb) {
    UmRef it(UmObject_GetIter(bb));
    if (!it)
        return -1;
    UmObject *v;
    while ((v = UmIter_Next(it.get())) != nullptr) {
        // Items go in one at a time, with the end read afresh for each, so when an item is
        // rejected the ones before it remain in the array.
        int rc = array_insert_item(self, Um_SIZE(self), v);
        Um_DECREF(v);
        if (rc < 0)
            return -1;
    }
    // The iterator returns null both at its end and on failure, and only the pending error tells
    // the two apart.
    return UmErr_Occurred() ? -1 : 0;
}

int array_extend_from(array_object *self, UmObject *bb) {
    if (!array_check(bb))
        return array_extend_from_iterable(self, bb);
    array_object *b = A(bb);
    if (self->ar_descr != b->ar_descr) {
        UmErr_SetString(UmExc_TypeError, "can only extend with array of same kind");
        return -1;
    }
    // Both lengths are taken before the resize. When an array extends itself, [1, 2, 3] has size =
    // bsize = 3, and the first three items are copied behind themselves without overlap.
    int size = Um_SIZE(self);
    int bsize = Um_SIZE(b);
    if (bsize == 0)
        return 0;
    if (resize_buffer(self, static_cast<long long>(size) + bsize) < 0)
        return -1;
    // b's bytes are taken after the resize: extending by itself doubles it.
    memcpy(self->ar_items + static_cast<size_t>(size) * self->ar_descr->itemsize, b->ar_items,
           static_cast<size_t>(bsize) * b->ar_descr->itemsize);
    Um_SIZE(self) = size + bsize;
    return 0;
}

// ---------------------------------------------------------------------------
// Slots

void array_dealloc(UmObject *op) {
    array_object *self = A(op);
    // Weak references are cleared while the object is still whole, because their callbacks may run
    // script code. The buffer and the object go afterwards.
    if (self->ar_weaklist != nullptr)
        UmObject_ClearWeakRefs(op);
    free(self->ar_items);
    op->ob_type->tp_free(op);
}

UmObject *array_richcompare(UmObject *v, UmObject *w, int op) {
    if (!array_check(v) || !array_check(w))
        Um_RETURN_NOTIMPLEMENTED;
    array_object *va = A(v);
    array_object *wa = A(w);
    // Arrays of different length cannot be equal, so these two operators are answered without
    // creating any item objects.
    if (Um_SIZE(va) != Um_SIZE(wa) && (op == Um_EQ || op == Um_NE)) {
        UmObject *res = op == Um_EQ ? Um_False : Um_True;
        Um_INCREF(res);
        return res;
    }
    // The first index where the items differ.
    int i;
    int k = 1;
    for (i = 0; i < Um_SIZE(va) && i < Um_SIZE(wa); i++) {
        UmRef vi(va->ar_descr->getitem(va, i));
        UmRef wi(wa->ar_descr->getitem(wa, i));
        if (!vi || !wi)
            return nullptr;
        k = UmObject_RichCompareBool(vi.get(), wi.get(), Um_EQ);
        // The first unequal pair decides. For [1, 2, 9] < [1, 3] this is index 1, and the answer
        // is that of 2 < 3; the third item is never looked at.
        if (k == 0) {
            if (op == Um_EQ || op == Um_NE) {
                UmObject *res = op == Um_EQ ? Um_False : Um_True;
                Um_INCREF(res);
                return res;
            }
            return UmObject_RichCompare(vi.get(), wi.get(), op);
        }
        if (k < 0)
            return nullptr;
    }
    // Reached when one array is a prefix of the other or both are equal, so the lengths decide:
    // [1, 2] < [1, 2, 0] holds because 2 < 3.
    int vs = Um_SIZE(va);
    int ws = Um_SIZE(wa);
    bool cmp;
    switch (op) {
    case Um_LT: cmp = vs < ws; break;
    case Um_LE: cmp = vs <= ws; break;
    case Um_EQ: cmp = vs == ws; break;
    case Um_NE: cmp = vs != ws; break;
    case Um_GT: cmp = vs > ws; break;
    case Um_GE: cmp = vs >= ws; break;
    default: UmErr_BadInternalCall(); return nullptr;
    }
    UmObject *res = cmp ? Um_True : Um_False;
    Um_INCREF(res);
    return res;
}

int array_length(UmObject *op) { return Um_SIZE(op); }

UmObject *array_item(UmObject *op, int i) {
    array_object *a = A(op);
    // An index that is still negative here is out of range: array_subscr has already added the
    // length, so -7 on five items arrives as -2.
    if (i < 0 || i >= Um_SIZE(a)) {
        UmErr_SetString(UmExc_IndexError, "array index out of range");
        return nullptr;
    }
    return a->ar_descr->getitem(a, i);
}

UmObject *array_slice(UmObject *op, int ilow, int ihigh) {
    array_object *a = A(op);
    int size = Um_SIZE(a);
    // Bounds are clamped instead of refused: on five items, 2 to 100 becomes 2 to 5, and an end
    // before the start gives an empty array.
    if (ilow < 0)
        ilow = 0;
    else if (ilow > size)
        ilow = size;
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > size)
        ihigh = size;
    return array_copy_range(a, ilow, ihigh);
}

UmObject *array_concat(UmObject *op, UmObject *bb) {
    array_object *a = A(op);
    if (!array_check(bb)) {
        UmErr_Format(UmExc_TypeError, "can only append array (not \"%.200s\") to array",
                     bb->ob_type->tp_name);
        return nullptr;
    }
    array_object *b = A(bb);
    if (a->ar_descr != b->ar_descr) {
        UmErr_BadArgument();
        return nullptr;
    }
    // Added in 64 bits, because two valid lengths can together exceed an int. The operands do not
    // change, so pins on them do not matter.
    long long size = static_cast<long long>(Um_SIZE(a)) + Um_SIZE(b);
    size_t bytes;
    if (size > INT_MAX || !byte_count(a, size, &bytes)) {
        UmErr_NoMemory();
        return nullptr;
    }
    UmObject *np = array_new_sized(&Arraytype, static_cast<int>(size), a->ar_descr);
    if (np == nullptr)
        return nullptr;
    size_t abytes = static_cast<size_t>(Um_SIZE(a)) * a->ar_descr->itemsize;
    if (abytes > 0)
        memcpy(A(np)->ar_items, a->ar_items, abytes);
    // Both arrays have the same item size, so what is left of the total after a's bytes is exactly
    // b's share. The guards also keep the null buffer of an empty array out of memcpy.
    if (bytes > abytes)
        memcpy(A(np)->ar_items + abytes, b->ar_items, bytes - abytes);
    return np;
}

UmObject *array_repeat(UmObject *op, int n) {
    array_object *a = A(op);
    if (n < 0)
        n = 0;
    long long size = static_cast<long long>(Um_SIZE(a)) * n;
    size_t bytes;
    if (size > INT_MAX || !byte_count(a, size, &bytes)) {
        UmErr_NoMemory();
        return nullptr;
    }
    UmObject *np = array_new_sized(&Arraytype, static_cast<int>(size), a->ar_descr);
    if (np == nullptr)
        return nullptr;
    size_t block = static_cast<size_t>(Um_SIZE(a)) * a->ar_descr->itemsize;
    char *p = A(np)->ar_items;
    // The test of block ends the loop at once for an empty array, which has nothing to copy
    // however large n is.
    for (int i = 0; i < n && block > 0; i++, p += block)
        memcpy(p, a->ar_items, block);
    return np;
}

int array_ass_item(UmObject *op, int i, UmObject *v) {
    array_object *a = A(op);
    if (i < 0 || i >= Um_SIZE(a)) {
        UmErr_SetString(UmExc_IndexError, "array assignment index out of range");
        return -1;
    }
    // A null value means deletion, done as a slice of one item so that the pin check and the
    // closing of the gap are shared.
    if (v == nullptr)
        return array_assign_slice(op, i, i + 1, nullptr);
    return setitem(a, i, v);
}

int array_contains(UmObject *op, UmObject *v) {
    array_object *a = A(op);
    int cmp = 0;
    // The loop stops at a match (1) or a failed comparison (-1), and cmp is returned as it stands.
    // The size is read on each pass because comparing with v may run code that shortens the array.
    for (int i = 0; cmp == 0 && i < Um_SIZE(a); i++) {
        UmRef item(a->ar_descr->getitem(a, i));
        if (!item)
            return -1;
        cmp = UmObject_RichCompareBool(item.get(), v, Um_EQ);
    }
    return cmp;
}

UmObject *array_inplace_concat(UmObject *op, UmObject *bb) {
    // The += operator takes arrays only, while extend() also takes other iterables. The check has
    // to come first because the shared helper would accept them.
    if (!array_check(bb)) {
        UmErr_Format(UmExc_TypeError, "can only extend array with array (not \"%.200s\")",
                     bb->ob_type->tp_name);
        return nullptr;
    }
    if (array_extend_from(A(op), bb) < 0)
        return nullptr;
    Um_INCREF(op);
    return op;
}

UmObject *array_inplace_repeat(UmObject *op, int n) {
    array_object *a = A(op);
    int size = Um_SIZE(a);
    // An empty array or a factor of one needs no change and succeeds even when the array is
    // pinned.
    if (size > 0 && n != 1) {
        // Checked here because the branch that empties the array frees the buffer itself and does
        // not pass through resize_buffer.
        if (!resizable(a))
            return nullptr;
        if (n <= 0) {
            free(a->ar_items);
            a->ar_items = nullptr;
            Um_SIZE(a) = 0;
            a->ar_allocated = 0;
        } else {
            long long items = static_cast<long long>(size) * n;
            size_t block = static_cast<size_t>(size) * a->ar_descr->itemsize;
            if (resize_buffer(a, items) < 0)
                return nullptr;
            // The first block stays where it is and is copied n - 1 times behind itself: three
            // items times four give 12, with copies starting at 3, 6 and 9. The address is taken
            // after the resize, which may have moved the buffer.
            char *p = a->ar_items + block;
            for (int i = 1; i < n; i++, p += block)
                memcpy(p, a->ar_items, block);
            Um_SIZE(a) = static_cast<int>(items);
        }
    }
    Um_INCREF(op);
    return op;
}

// An index key as an int: ints, and longs that fit. Answers false with
// the error of the conversion, or true with *is_index false for other keys.
bool index_key(UmObject *item, long *i, bool *is_index) {
    *is_index = false;
    if (UmInt_Check(item)) {
        *i = UmInt_AS_LONG(item);
    } else if (UmLong_Check(item)) {
        *i = UmLong_AsLong(item);
        // -1 is a valid index, so it counts as a failed conversion only when an error is pending.
        if (*i == -1 && UmErr_Occurred())
            return false;
    } else {
        return true;
    }
    *is_index = true;
    return true;
}

UmObject *array_subscr(UmObject *op, UmObject *item) {
    array_object *self = A(op);
    long i;
    bool is_index;
    if (!index_key(item, &i, &is_index))
        return nullptr;
    if (is_index) {
        // Negative indexes count from the end: -1 on five items becomes 4. The range check is left
        // to array_item.
        if (i < 0)
            i += Um_SIZE(self);
        return array_item(op, static_cast<int>(i));
    }
    if (!UmSlice_Check(item)) {
        UmErr_SetString(UmExc_TypeError, "list indices must be integers");
        return nullptr;
    }
    int start, stop, step, slicelength;
    if (UmSlice_GetIndicesEx(reinterpret_cast<UmSliceObject *>(item), Um_SIZE(self), &start,
                             &stop, &step, &slicelength) < 0)
        return nullptr;
    if (slicelength <= 0)
        return array_new_sized(&Arraytype, 0, self->ar_descr);
    UmObject *result = array_new_sized(&Arraytype, slicelength, self->ar_descr);
    if (result == nullptr)
        return nullptr;
    int itemsize = self->ar_descr->itemsize;
    // Items are picked with the given step and packed side by side: start 8, step -3 and length 3
    // copy items 8, 5 and 2 to 0, 1 and 2. The count j ends the loop, so the last, possibly
    // outlying value of cur is not used.
    for (int cur = start, j = 0; j < slicelength; cur += step, j++)
        memcpy(A(result)->ar_items + static_cast<size_t>(j) * itemsize,
               self->ar_items + static_cast<size_t>(cur) * itemsize, itemsize);
    return result;
}

int array_ass_subscr(UmObject *op, UmObject *item, UmObject *value) {
    array_object *self = A(op);
    long i;
    bool is_index;
    if (!index_key(item, &i, &is_index))
        return -1;
    if (is_index) {
        if (i < 0)
            i += Um_SIZE(self);
        return array_ass_item(op, static_cast<int>(i), value);
    }
    if (!UmSlice_Check(item)) {
        UmErr_SetString(UmExc_TypeError, "list indices must be integers");
        return -1;
    }
    UmSliceObject *slice = reinterpret_cast<UmSliceObject *>(item);
    int start, stop, step, slicelength;
    if (UmSlice_GetIndicesEx(slice, Um_SIZE(self), &start, &stop, &step, &slicelength) < 0)
        return -1;
    // A simple slice assigns and deletes with a change of length.
    if (step == 1 && slice->step == Um_None)
        return array_assign_slice(op, start, stop, value);

    // From here on the slice was written with a step. An assignment must then match the length
    // exactly, even if that step is 1.
    int itemsize = self->ar_descr->itemsize;
    if (value == nullptr) {
        if (slicelength <= 0)
            return 0;
        if (!resizable(self))
            return -1;
        // A descending slice is turned into the ascending one that covers the same items. Start 8,
        // step -2 and length 3 mean items 8, 6, 4: stop becomes 9, start becomes 9 - 4 - 1 = 4 and
        // step becomes 2.
        if (step < 0) {
            stop = start + 1;
            start = stop + step * (slicelength - 1) - 1;
            step = -step;
        }
        // Closes the gap behind each deleted item but the last.
        int cur, j;
        // Each pass moves the step - 1 kept items after a deleted one down by the j + 1 places
        // freed so far. Deleting 4, 6 and 8 moves item 5 to 4 and then item 7 to 5.
        for (cur = start, j = 0; j < slicelength - 1; cur += step, j++) {
            memmove(self->ar_items + static_cast<size_t>(cur - j) * itemsize,
                    self->ar_items + static_cast<size_t>(cur + 1) * itemsize,
                    static_cast<size_t>(step - 1) * itemsize);
        }
        // Everything behind the last deleted item moves in one piece. In the same example last is
        // 8, so items from 9 on move to 8 - 2 = 6, and the array is then three items shorter.
        int last = start + step * (slicelength - 1);
        int size = Um_SIZE(self);
        memmove(self->ar_items + static_cast<size_t>(last - (slicelength - 1)) * itemsize,
                self->ar_items + static_cast<size_t>(last + 1) * itemsize,
                static_cast<size_t>(size - last - 1) * itemsize);
        shrink_to(self, size - slicelength);
        return 0;
    }
    if (!array_check(value)) {
        UmErr_Format(UmExc_TypeError, "must assign array (not \"%.200s\") to slice",
                     value->ob_type->tp_name);
        return -1;
    }
    array_object *av = A(value);
    if (av->ar_descr != self->ar_descr) {
        UmErr_BadArgument();
        return -1;
    }
    // Steps leave fixed places to fill, so the lengths must agree. The array's length therefore
    // never changes below, and no pin check is needed.
    if (Um_SIZE(av) != slicelength) {
        UmErr_Format(UmExc_ValueError,
                     "attempt to assign array of size %d to extended slice of size %d",
                     Um_SIZE(av), slicelength);
        return -1;
    }
    if (slicelength == 0)
        return 0;
    UmRef copy;
    // Without the copy, a[::-1] = a would read items it had already overwritten: [1, 2, 3] would
    // end as [1, 2, 1] instead of [3, 2, 1].
    if (value == op) {
        copy = UmRef(array_copy_range(self, 0, Um_SIZE(self)));
        if (!copy)
            return -1;
        av = A(copy.get());
    }
    for (int cur = start, j = 0; j < slicelength; cur += step, j++)
        memcpy(self->ar_items + static_cast<size_t>(cur) * itemsize,
               av->ar_items + static_cast<size_t>(j) * itemsize, itemsize);
    return 0;
}

int array_buffer_getreadbuf(UmObject *op, int index, void **ptr) {
    // The items form one block, so only segment 0 exists.
    if (index != 0) {
        UmErr_SetString(UmExc_SystemError, "Accessing non-existent array segment");
        return -1;
    }
    array_object *self = A(op);
    // The caller may run script code before it is done with the address:
    // the items stay where they are until the pin is released.
    if (_UmBuffer_Pin(op, &self->ar_exports) < 0)
        return -1;
    *ptr = self->ar_items;
    // The length is in bytes and fits an int, because buffers are limited to kMaxBytes. For an
    // empty array the address handed out may be null.
    return Um_SIZE(self) * self->ar_descr->itemsize;
}

int array_buffer_getsegcount(UmObject *op, int *lenp) {
    // The total is optional for the caller. No address is given out here, so nothing is pinned.
    if (lenp != nullptr)
        *lenp = Um_SIZE(op) * A(op)->ar_descr->itemsize;
    return 1;
}

// ---------------------------------------------------------------------------
// Methods

UmObject *none() { Um_RETURN_NONE; }

UmObject *array_append(UmObject *op, UmObject *v) {
    if (array_insert_item(A(op), Um_SIZE(op), v) < 0)
        return nullptr;
    return none();
}

UmObject *array_buffer_info(UmObject *op, UmObject *) {
    // The address is returned as a plain number and does not pin the array, so it is valid only
    // until the next change of length. The second value counts items, not bytes.
    UmRef addr(UmLong_FromVoidPtr(A(op)->ar_items));
    UmRef len(UmInt_FromLong(Um_SIZE(op)));
    if (!addr || !len)
        return nullptr;
    return UmTuple_Pack(2, addr.get(), len.get());
}

UmObject *array_byteswap(UmObject *op, UmObject *) {
    array_object *self = A(op);
    int itemsize = self->ar_descr->itemsize;
    if (itemsize != 1 && itemsize != 2 && itemsize != 4 && itemsize != 8) {
        UmErr_SetString(UmExc_RuntimeError, "don't know how to byteswap this array type");
        return nullptr;
    }
    char *p = self->ar_items;
    // Bytes are swapped in pairs from the outside in, so 01 02 03 04 becomes 04 03 02 01. One-byte
    // items have no pair and stay as they are. The length does not change, so pins do not matter.
    for (int i = Um_SIZE(self); --i >= 0; p += itemsize)
        for (int lo = 0, hi = itemsize - 1; lo < hi; lo++, hi--) {
            char t = p[lo];
            p[lo] = p[hi];
            p[hi] = t;
        }
    return none();
}

// __copy__ and __deepcopy__: the items are plain values, so a flat copy
// is also a deep one; __deepcopy__ accepts the copy protocol's memo.
UmObject *array_copy(UmObject *op, UmObject *args) {
    UmObject *memo = nullptr;
    // __copy__ is registered without arguments and passes null here, while __deepcopy__ passes a
    // tuple. The memo is parsed but otherwise not used.
    if (args != nullptr && !UmArg_ParseTuple(args, "|O:__deepcopy__", &memo))
        return nullptr;
    return array_copy_range(A(op), 0, Um_SIZE(op));
}

UmObject *array_count(UmObject *op, UmObject *v) {
    array_object *self = A(op);
    int count = 0;
    // The size is read on each pass, because comparing with v may run script code that shortens
    // the array.
    for (int i = 0; i < Um_SIZE(self); i++) {
        UmRef item(self->ar_descr->getitem(self, i));
        if (!item)
            return nullptr;
        int cmp = UmObject_RichCompareBool(item.get(), v, Um_EQ);
        if (cmp > 0)
            count++;
        else if (cmp < 0)
            return nullptr;
    }
    return UmInt_FromLong(count);
}

UmObject *array_extend(UmObject *op, UmObject *bb) {
    if (array_extend_from(A(op), bb) < 0)
        return nullptr;
    return none();
}

UmObject *array_fromfile(UmObject *op, UmObject *args) {
    array_object *self = A(op);
    UmObject *f;
    int n;
    if (!UmArg_ParseTuple(args, "Oi:fromfile", &f, &n))
        return nullptr;
    FILE *fp = UmFile_AsFile(f);
    if (fp == nullptr) {
        UmErr_SetString(UmExc_TypeError, "arg1 must be open file");
        return nullptr;
    }
    if (n <= 0)
        return none();
    int size = Um_SIZE(self);
    long long newsize = static_cast<long long>(size) + n;
    if (newsize > INT_MAX)
        return UmErr_NoMemory();
    // Room for all n items is made before reading, so a refusal by the pin or the byte limit
    // consumes nothing from the file.
    if (resize_buffer(self, newsize) < 0)
        return nullptr;
    int itemsize = self->ar_descr->itemsize;
    size_t nread = fread(self->ar_items + static_cast<size_t>(size) * itemsize, itemsize,
                         static_cast<size_t>(n), fp);
    // The size first covers the full request and is then cut to the whole items that arrived. With
    // 2 items present and 3 of 5 read, the array keeps 5 and EOFError is raised.
    Um_SIZE(self) = static_cast<int>(newsize);
    if (nread < static_cast<size_t>(n)) {
        // The items read stay.
        shrink_to(self, size + static_cast<int>(nread));
        UmErr_SetString(UmExc_EOFError, "not enough items in file");
        return nullptr;
    }
    return none();
}

UmObject *array_fromlist(UmObject *op, UmObject *list) {
    array_object *self = A(op);
    if (!UmList_Check(list)) {
        UmErr_SetString(UmExc_TypeError, "arg must be list");
        return nullptr;
    }
    // Conversions may run code that changes the list or the array, so the
    // items are taken from a snapshot and converted into scratch memory;
    // the array changes only once all of them were accepted.
    UmRef items(UmList_AsTuple(list));
    if (!items)
        return nullptr;
    int n = UmTuple_GET_SIZE(items.get());
    if (n == 0)
        return none();
    size_t bytes;
    // The first call only tests the final length, and its byte count is overwritten. The second
    // leaves the size of the n new items, which is what the scratch buffer needs, so the order
    // matters.
    if (!byte_count(self, static_cast<long long>(Um_SIZE(self)) + n, &bytes) ||
        !byte_count(self, n, &bytes))
        return nullptr;
    char *scratch = static_cast<char *>(malloc(bytes));
    if (scratch == nullptr)
        return UmErr_NoMemory();
    int itemsize = self->ar_descr->itemsize;
    for (int i = 0; i < n; i++) {
        if (self->ar_descr->convert(UmTuple_GET_ITEM(items.get(), i),
                                    scratch + static_cast<size_t>(i) * itemsize) < 0) {
            free(scratch);
            return nullptr;
        }
    }
    // The append takes the array's length as it is now and repeats the pin and limit checks, since
    // the conversions may have changed the array in the meantime.
    int rc = append_bytes(self, scratch, n);
    free(scratch);
    if (rc < 0)
        return nullptr;
    return none();
}

// Appends the n bytes at str as items. 0, or -1 with the error set.
int fromstring_bytes(array_object *self, const char *str, int n) {
    int itemsize = self->ar_descr->itemsize;
    // Only whole items are accepted: with 4-byte items, 10 bytes leave a remainder of 2 and are
    // refused, while 12 bytes give 3 items.
    if (n % itemsize != 0) {
        UmErr_SetString(UmExc_ValueError, "string length not a multiple of item size");
        return -1;
    }
    return append_bytes(self, str, n / itemsize);
}

// After the parse of a method's bytes (since `mark`): when the parse pinned
// memory and this array is pinned, the bytes (nbytes at *bytes) may be its
// own, so they are copied into *copy and the pins the parse took are given
// up, and the array can grow by them. False with the error.
bool copy_pinned_source(array_object *self, UmThreadState *tstate, int mark, const char **bytes, int nbytes,
                        UmRef *copy) {
    // An unchanged mark means that the parse pinned nothing, and a zero count means that the bytes
    // are not this array's buffer. In either case they can be used where they are.
    if (_UmBuffer_PinMark(tstate) == mark || self->ar_exports == 0)
        return true;
    *copy = UmRef(UmString_FromStringAndSize(*bytes, nbytes));
    if (!*copy)
        return false;
    *bytes = UmString_AS_STRING(copy->get());
    // Given up only after *bytes points to the copy, because the pins are what kept the old
    // address valid. Pins held by others remain, and the append then fails in resize_buffer.
    _UmBuffer_ReleasePins(tstate, mark);
    return true;
}

UmObject *array_fromstring(UmObject *op, UmObject *args) {
    UmThreadState *tstate = UmThreadState_GET();
    // The mark has to be taken before the parse, so that the pins the parse adds can be told from
    // older ones.
    int mark = _UmBuffer_PinMark(tstate);
    const char *str;
    int n;
    // Owns the copied bytes, if any, and is declared at this level so that they last until the
    // append is done.
    UmRef copy;
    if (!UmArg_ParseTuple(args, "s#:fromstring", &str, &n) ||
        !copy_pinned_source(A(op), tstate, mark, &str, n, &copy))
        return nullptr;
    if (fromstring_bytes(A(op), str, n) < 0)
        return nullptr;
    return none();
}

UmObject *array_fromunicode(UmObject *op, UmObject *args) {
    array_object *self = A(op);
    UmThreadState *tstate = UmThreadState_GET();
    int mark = _UmBuffer_PinMark(tstate);
    Um_UNICODE *ustr;
    int n;
    if (!UmArg_ParseTuple(args, "u#:fromunicode", &ustr, &n))
        return nullptr;
    if (self->ar_descr->typecode != 'u') {
        UmErr_SetString(UmExc_ValueError, "fromunicode() may only be called on type 'u' arrays");
        return nullptr;
    }
    const char *bytes = reinterpret_cast<const char *>(ustr);
    UmRef copy;
    if (!copy_pinned_source(self, tstate, mark, &bytes, n * 2, &copy))
        return nullptr;
    // The count is in characters, which for a 'u' array is also the count of items; only the copy
    // step above needed bytes.
    if (append_bytes(self, bytes, n) < 0)
        return nullptr;
    return none();
}

// The position of the first item equal to v: -1 when none, -2 with the
// comparison's error.
int find_item(array_object *self, UmObject *v) {
    // Returns at the first match. The comparison may itself have changed the array, so the
    // position is not a promise; array_remove relies on array_assign_slice to clamp it.
    for (int i = 0; i < Um_SIZE(self); i++) {
        UmRef item(self->ar_descr->getitem(self, i));
        if (!item)
            return -2;
        int cmp = UmObject_RichCompareBool(item.get(), v, Um_EQ);
        if (cmp > 0)
            return i;
        if (cmp < 0)
            return -2;
    }
    return -1;
}

UmObject *array_index(UmObject *op, UmObject *v) {
    int i = find_item(A(op), v);
    if (i == -2)
        return nullptr;
    if (i < 0) {
        UmErr_SetString(UmExc_ValueError, "array.index(x): x not in list");
        return nullptr;
    }
    return UmInt_FromLong(i);
}

UmObject *array_insert(UmObject *op, UmObject *args) {
    int i;
    UmObject *v;
    if (!UmArg_ParseTuple(args, "iO:insert", &i, &v))
        return nullptr;
    if (array_insert_item(A(op), i, v) < 0)
        return nullptr;
    return none();
}

UmObject *array_pop(UmObject *op, UmObject *args) {
    array_object *self = A(op);
    int i = -1;
    if (!UmArg_ParseTuple(args, "|i:pop", &i))
        return nullptr;
    if (Um_SIZE(self) == 0) {
        UmErr_SetString(UmExc_IndexError, "pop from empty array");
        return nullptr;
    }
    // The default of -1 selects the last item, and with five items -2 selects item 3. The range is
    // tested after this shift.
    if (i < 0)
        i += Um_SIZE(self);
    if (i < 0 || i >= Um_SIZE(self)) {
        UmErr_SetString(UmExc_IndexError, "pop index out of range");
        return nullptr;
    }
    // The value is made before its slot is deleted. If the deletion is refused, for example by a
    // pin, the new object is dropped and the array is unchanged.
    UmObject *v = self->ar_descr->getitem(self, i);
    if (v == nullptr)
        return nullptr;
    if (array_assign_slice(op, i, i + 1, nullptr) != 0) {
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

UmObject *array_remove(UmObject *op, UmObject *v) {
    int i = find_item(A(op), v);
    if (i == -2)
        return nullptr;
    if (i < 0) {
        UmErr_SetString(UmExc_ValueError, "array.remove(x): x not in list");
        return nullptr;
    }
    if (array_assign_slice(op, i, i + 1, nullptr) != 0)
        return nullptr;
    return none();
}

UmObject *array_reverse(UmObject *op, UmObject *) {
    array_object *self = A(op);
    int itemsize = self->ar_descr->itemsize;
    char tmp[kMaxItemSize];
    // Needed for the empty array, where the last position would lie before the buffer. With an odd
    // count the two pointers meet in the middle and that item stays.
    if (Um_SIZE(self) > 1) {
        char *p = self->ar_items;
        char *q = self->ar_items + static_cast<size_t>(Um_SIZE(self) - 1) * itemsize;
        for (; p < q; p += itemsize, q -= itemsize) {
            memcpy(tmp, p, itemsize);
            memcpy(p, q, itemsize);
            memcpy(q, tmp, itemsize);
        }
    }
    return none();
}

UmObject *array_tofile(UmObject *op, UmObject *f) {
    array_object *self = A(op);
    FILE *fp = UmFile_AsFile(f);
    if (fp == nullptr) {
        UmErr_SetString(UmExc_TypeError, "arg must be open file");
        return nullptr;
    }
    int n = Um_SIZE(self);
    if (n > 0) {
        // The items are written as they lie in memory, in this machine's byte order and sizes, so
        // a file is readable only where both agree.
        if (fwrite(self->ar_items, self->ar_descr->itemsize, static_cast<size_t>(n), fp) !=
            static_cast<size_t>(n)) {
            // The error is built from errno before clearerr is called. Clearing the stream's error
            // flag keeps later operations on the file from reporting this failure again.
            UmErr_SetFromErrno(UmExc_IOError);
            clearerr(fp);
            return nullptr;
        }
    }
    return none();
}

UmObject *array_tolist(UmObject *op, UmObject *) {
    array_object *self = A(op);
    UmRef list(UmList_New(Um_SIZE(self)));
    if (!list)
        return nullptr;
    // On a failure the partly filled list is released by its holder. The list takes over the
    // reference to each item.
    for (int i = 0; i < Um_SIZE(self); i++) {
        UmObject *v = array_item(op, i);
        if (v == nullptr)
            return nullptr;
        UmList_SET_ITEM(list.get(), i, v);
    }
    return list.release();
}

UmObject *array_tostring(UmObject *op, UmObject *) {
    array_object *self = A(op);
    // The product is in range for an int, because resizing and creation refuse byte counts above
    // kMaxBytes.
    return UmString_FromStringAndSize(self->ar_items, Um_SIZE(self) * self->ar_descr->itemsize);
}

UmObject *array_tounicode(UmObject *op, UmObject *) {
    array_object *self = A(op);
    if (self->ar_descr->typecode != 'u') {
        UmErr_SetString(UmExc_ValueError, "tounicode() may only be called on type 'u' arrays");
        return nullptr;
    }
    return UmUnicode_FromUnicode(reinterpret_cast<Um_UNICODE *>(self->ar_items), Um_SIZE(self));
}

UmObject *array_get_typecode(UmObject *op, void *) {
    char tc = A(op)->ar_descr->typecode;
    return UmString_FromStringAndSize(&tc, 1);
}

UmObject *array_get_itemsize(UmObject *op, void *) {
    return UmInt_FromLong(A(op)->ar_descr->itemsize);
}

UmGetSetDef array_getsets[] = {
    {"typecode", array_get_typecode, nullptr, "the typecode character used to create the array",
     nullptr},
    {"itemsize", array_get_itemsize, nullptr, "the size, in bytes, of one array item", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// "read" and "write" are second names for the fromfile and tofile functions. The two copy entries
// also share one function but use different calling flags, which array_copy tells apart by its
// argument.
UmMethodDef array_methods[] = {
    {"append", array_append, METH_O, "append(x)"},
    {"buffer_info", array_buffer_info, METH_NOARGS, "buffer_info() -> (address, length)"},
    {"byteswap", array_byteswap, METH_NOARGS, "byteswap()"},
    {"__copy__", array_copy, METH_NOARGS, "copy(array)"},
    {"count", array_count, METH_O, "count(x)"},
    {"__deepcopy__", array_copy, METH_VARARGS, "copy(array)"},
    {"extend", array_extend, METH_O, "extend(array or iterable)"},
    {"fromfile", array_fromfile, METH_VARARGS, "fromfile(f, n)"},
    {"fromlist", array_fromlist, METH_O, "fromlist(list)"},
    {"fromstring", array_fromstring, METH_VARARGS, "fromstring(string)"},
    {"fromunicode", array_fromunicode, METH_VARARGS, "fromunicode(ustr)"},
    {"index", array_index, METH_O, "index(x)"},
    {"insert", array_insert, METH_VARARGS, "insert(i,x)"},
    {"pop", array_pop, METH_VARARGS, "pop([i])"},
    {"read", array_fromfile, METH_VARARGS, "fromfile(f, n)"},
    {"remove", array_remove, METH_O, "remove(x)"},
    {"reverse", array_reverse, METH_NOARGS, "reverse()"},
    {"tofile", array_tofile, METH_O, "tofile(f)"},
    {"tolist", array_tolist, METH_NOARGS, "tolist() -> list"},
    {"tostring", array_tostring, METH_NOARGS, "tostring() -> string"},
    {"tounicode", array_tounicode, METH_NOARGS, "tounicode() -> unicode"},
    {"write", array_tofile, METH_O, "tofile(f)"},
    {nullptr, nullptr, 0, nullptr},
};

UmObject *array_repr(UmObject *op) {
    array_object *a = A(op);
    char typecode = a->ar_descr->typecode;
    // An empty array is shown without an initializer, as in array('i'). Otherwise the text can be
    // passed back to the constructor for most kinds, as in array('i', [1, 2]).
    if (Um_SIZE(a) == 0) {
        char buf[256];
        UmOS_snprintf(buf, sizeof buf, "array('%c')", typecode);
        return UmString_FromString(buf);
    }
    UmRef v;
    // Character kinds are shown as one string and the others as a list, matching the initializers
    // that array_new accepts for them.
    if (typecode == 'c')
        v = UmRef(array_tostring(op, nullptr));
    else if (typecode == 'u')
        v = UmRef(array_tounicode(op, nullptr));
    else
        v = UmRef(array_tolist(op, nullptr));
    if (!v)
        return nullptr;
    UmRef vr(UmObject_Repr(v.get()));
    if (!vr)
        return nullptr;
    char head[256];
    UmOS_snprintf(head, sizeof head, "array('%c', ", typecode);
    UmObject *s = UmString_FromString(head);
    // The call takes over the reference to the second string, so vr must let go of it first;
    // otherwise it would be released twice.
    UmString_ConcatAndDel(&s, vr.release());
    UmString_ConcatAndDel(&s, UmString_FromString(")"));
    return s;
}

const array_element_kind *find_descr(char c) {
    // The search stops at the sentinel row, which is never returned, so a typecode of '\0' counts
    // as unknown.
    for (const array_element_kind *d = descriptors; d->typecode != '\0'; d++)
        if (d->typecode == c)
            return d;
    return nullptr;
}

UmObject *array_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    // An empty keyword dict is accepted, since callers may pass one without any keywords having
    // been written.
    if (kwds != nullptr) {
        int n = UmDict_Size(kwds);
        if (n < 0)
            return nullptr;
        if (n > 0) {
            UmErr_SetString(UmExc_TypeError,
                            "array.array constructor takes no keyword arguments");
            return nullptr;
        }
    }
    char c;
    UmObject *initial = nullptr;
    if (!UmArg_ParseTuple(args, "c|O:array", &c, &initial))
        return nullptr;
    UmRef it;
    // Lists, tuples, strings and, for 'u', unicode strings have their own paths below. Anything
    // else is read through an iterator, including another array, so array('d', array('i', [1, 2]))
    // converts item by item.
    if (initial != nullptr && !UmList_Check(initial) && !UmString_Check(initial) &&
        !UmTuple_Check(initial) && !(c == 'u' && UmUnicode_Check(initial))) {
        it = UmRef(UmObject_GetIter(initial));
        if (!it)
            return nullptr;
        // The iterator is consumed below instead.
        initial = nullptr;
    }
    const array_element_kind *descr = find_descr(c);
    if (descr == nullptr) {
        UmErr_SetString(UmExc_ValueError,
                        "bad typecode (must be c, b, B, u, h, H, i, I, l, L, f or d)");
        return nullptr;
    }
    int len = 0;
    // With a known length the buffer is allocated once at its final size. For the other
    // initializers the array starts empty and grows.
    if (initial != nullptr && (UmList_Check(initial) || UmTuple_Check(initial)))
        len = UmSequence_Size(initial);
    if (len < 0)
        return nullptr;
    UmRef a(array_new_sized(type, len, descr));
    if (!a)
        return nullptr;
    array_object *self = A(a.get());
    if (len > 0) {
        // The new array is seen by nobody yet; the sequence may change
        // under the conversions, and then its item lookup fails.
        for (int i = 0; i < len; i++) {
            UmRef v(UmSequence_GetItem(initial, i));
            if (!v || setitem(self, i, v.get()) < 0)
                return nullptr;
        }
    } else if (initial != nullptr && UmString_Check(initial)) {
        // The string is taken as raw machine bytes, not as text to be parsed, and its length must
        // be a multiple of the item size.
        if (fromstring_bytes(self, UmString_AS_STRING(initial), UmString_GET_SIZE(initial)) < 0)
            return nullptr;
    } else if (initial != nullptr && UmUnicode_Check(initial)) {
        int n = UmUnicode_GET_SIZE(initial);
        if (append_bytes(self, UmUnicode_AS_DATA(initial), n) < 0)
            return nullptr;
    }
    if (it && array_extend_from_iterable(self, it.get()) < 0)
        return nullptr;
    return a.release();
}

// ---------------------------------------------------------------------------
// The iterator

UmObject *array_iter(UmObject *op) {
    if (!array_check(op)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    array_iterator *it = UmObject_GC_New(array_iterator, &UmArrayIter_Type);
    if (it == nullptr)
        return nullptr;
    Um_INCREF(op);
    it->ao = A(op);
    it->index = 0;
    it->getitem = A(op)->ar_descr->getitem;
    // Tracking starts only when the fields are set, since from then on the collector may call the
    // traverse function, which reads ao.
    UmObject_GC_Track(it);
    return reinterpret_cast<UmObject *>(it);
}

UmObject *arrayiter_next(UmObject *op) {
    array_iterator *it = reinterpret_cast<array_iterator *>(op);
    // The size is read at each step, so items appended during the loop are still visited and a
    // shortened array ends it early. Null without an error is the normal end.
    if (it->index < Um_SIZE(it->ao))
        return it->getitem(it->ao, it->index++);
    return nullptr;
}

void arrayiter_dealloc(UmObject *op) {
    array_iterator *it = reinterpret_cast<array_iterator *>(op);
    // The iterator leaves the collector's lists first, so that a collection started by the
    // releases below does not visit a half-dismantled object.
    UmObject_GC_UnTrack(it);
    Um_TRASHCAN_SAFE_BEGIN(it)
    Um_XDECREF(it->ao);
    UmObject_GC_Del(it);
    Um_TRASHCAN_SAFE_END(it)
}

int arrayiter_traverse(UmObject *op, visitproc visit, void *arg) {
    // The array is the only object the iterator refers to. Reporting it lets the collector find
    // cycles that run through the iterator.
    Um_VISIT(reinterpret_cast<array_iterator *>(op)->ao);
    return 0;
}

UmSequenceMethods array_as_sequence = {
    .sq_length = array_length,
    .sq_concat = array_concat,
    .sq_repeat = array_repeat,
    .sq_item = array_item,
    .sq_slice = array_slice,
    .sq_ass_item = array_ass_item,
    .sq_ass_slice = array_assign_slice,
    .sq_contains = array_contains,
    .sq_inplace_concat = array_inplace_concat,
    .sq_inplace_repeat = array_inplace_repeat,
};

UmMappingMethods array_as_mapping = {
    .mp_length = array_length,
    .mp_subscript = array_subscr,
    .mp_ass_subscript = array_ass_subscr,
};

// Reading and writing share one function, since both need the same address, length and pin.
// Writers may change the items but not their number.
UmBufferProcs array_as_buffer = {
    .bf_getreadbuffer = array_buffer_getreadbuf,
    .bf_getwritebuffer = array_buffer_getreadbuf,
    .bf_getsegcount = array_buffer_getsegcount,
    .bf_getcharbuffer = nullptr,
};

const char arraytype_doc[] =
    "array(typecode [, initializer]) -> array\n"
    "\n"
    "Return a new array whose items are restricted by typecode, and\n"
    "initialized from the optional initializer value, which must be a list,\n"
    "string, or iterable over elements of the appropriate type.\n"
    "\n"
    "Arrays represent basic values and behave very much like lists, except\n"
    "the type of objects stored in them is constrained.\n"
    "\n"
    "Methods:\n"
    "\n"
    "append() -- append a new item to the end of the array\n"
    "buffer_info() -- return information giving the current memory info\n"
    "byteswap() -- byteswap all the items of the array\n"
    "count() -- return number of occurences of an object\n"
    "extend() -- extend array by appending multiple elements from an iterable\n"
    "fromfile() -- read items from a file object\n"
    "fromlist() -- append items from the list\n"
    "fromstring() -- append items from the string\n"
    "index() -- return index of first occurence of an object\n"
    "insert() -- insert a new item into the array at a provided position\n"
    "pop() -- remove and return item (default last)\n"
    "read() -- DEPRECATED, use fromfile()\n"
    "remove() -- remove first occurence of an object\n"
    "reverse() -- reverse the order of the items in the array\n"
    "tofile() -- write all items to a file object\n"
    "tolist() -- return the array converted to an ordinary list\n"
    "tostring() -- return the array converted to a string\n"
    "write() -- DEPRECATED, use tofile()\n"
    "\n"
    "Attributes:\n"
    "\n"
    "typecode -- the typecode character used to create the array\n"
    "itemsize -- the length in bytes of one array item\n";

// The type can be subclassed, which is why the constructor allocates through the type it is given.
// It takes no part in cycle collection itself: the items are plain values, not references to
// objects.
UmTypeObject Arraytype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "array.array",
    .tp_basicsize = sizeof(array_object),
    .tp_itemsize = 0,
    .tp_dealloc = array_dealloc,
    .tp_repr = array_repr,
    .tp_as_sequence = &array_as_sequence,
    .tp_as_mapping = &array_as_mapping,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_as_buffer = &array_as_buffer,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = arraytype_doc,
    .tp_richcompare = array_richcompare,
    .tp_weaklistoffset = offsetof(array_object, ar_weaklist),
    .tp_iter = array_iter,
    .tp_methods = array_methods,
    .tp_getset = array_getsets,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = array_new,
    .tp_free = UmObject_Del,
};

UmTypeObject UmArrayIter_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "arrayiterator",
    .tp_basicsize = sizeof(array_iterator),
    .tp_itemsize = 0,
    .tp_dealloc = arrayiter_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = arrayiter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = arrayiter_next,
};

const char module_doc[] =
    "This module defines an object type which can efficiently represent\n"
    "an array of basic values: characters, integers, floating point\n"
    "numbers.  Arrays are sequence types and behave very much like lists,\n"
    "except that the type of objects stored in them is constrained.  The\n"
    "type is specified at object creation time by using a type code, which\n"
    "is a single character.  The following type codes are defined:\n"
    "\n"
    "    Type code   C Type             Minimum size in bytes \n"
    "    'c'         character          1 \n"
    "    'b'         signed integer     1 \n"
    "    'B'         unsigned integer   1 \n"
    "    'u'         Unicode character  2 \n"
    "    'h'         signed integer     2 \n"
    "    'H'         unsigned integer   2 \n"
    "    'i'         signed integer     2 \n"
    "    'I'         unsigned integer   2 \n"
    "    'l'         signed integer     4 \n"
    "    'L'         unsigned integer   4 \n"
    "    'f'         floating point     4 \n"
    "    'd'         floating point     8 \n"
    "\n"
    "The constructor is:\n"
    "\n"
    "array(typecode [, initializer]) -- create a new array\n";

// The type is published under two names for the same object, so isinstance tests with either one
// agree.
constexpr UmModuleType types[] = {
    {"ArrayType", &Arraytype},
    {"array", &Arraytype},
    {nullptr, &UmArrayIter_Type},
};

const UmModuleSpec array_module = {
    .name = "array",
    .doc = module_doc,
    .types = types,
};

}  // namespace

extern "C" void initarray(void) { _UmModule_FromSpec(array_module); }
