// The slots and methods of str: comparison, concatenation, repetition,
// indexing, slicing, membership, the buffer interface and the method table.
// The text work is done by the shared kernels of stringlib.hpp; an argument
// that is a unicode hands the whole call to the unicode operation.
#define UM_SOURCE_FILE "Objects/stringmethods"

#include "Umbrix.h"
#include "stringlib.hpp"
#include "stringobject_impl.hpp"
#include "umref.hpp"

namespace sl = stringlib;
using Bytes = sl::ByteTraits;
using StrPieces = sl::PieceList<char, UmString_FromStringAndSize>;

namespace {

// The macro makes no type check, so op must already be known to be a str or a subclass instance.
// The pointer leads into the object itself and is only good while op is alive.
inline const char *sval(UmObject *op) {
    return UmString_AS_STRING(op);
}
// The size is the stored one, not a search for a terminator, so bytes of value 0 inside the text
// count like all others.
inline int ssize(UmObject *op) {
    return UmString_GET_SIZE(op);
}

// The bytes of a str-like argument: a str directly, anything else (but a
// unicode, which callers hand over first) through its character buffer.
// Returns false with the buffer protocol's error.
bool str_getbuffer(UmObject *obj, const char **p, int *n) {
    // For a str the pointer leads into obj, not to a copy, so callers must keep obj alive while
    // they read from it. They test for unicode before calling here, since a unicode argument must
    // reach the unicode operation instead.
    if (UmString_Check(obj)) {
        *p = sval(obj);
        *n = ssize(obj);
        return true;
    }
    // Turns the C convention of 0 for success into true; on false the exception is already set, so
    // callers just return their own error value.
    return UmObject_AsCharBuffer(obj, p, n) == 0;
}

// A new exact str of size bytes to be filled in.
inline UmStringObject *new_str(int size) {
    // Callers check for null and then write all size bytes before the object is handed out. None
    // of them writes a terminator, so the kernels may fill exactly size bytes and no more.
    return _UmString_Alloc(size);
}

inline UmObject *as_obj(UmStringObject *s) {
    return reinterpret_cast<UmObject *>(s);
}

// self when it is exact (new reference), else an exact copy.
inline UmObject *self_or_copy(UmObject *self) {
    return _UmString_ExactOrCopy(self);
}

// True and False are shared objects, so each return needs its own reference; without the increment
// the caller's release would eat into the count of the singleton.
inline UmObject *new_bool(bool v) {
    UmObject *r = v ? Um_True : Um_False;
    Um_INCREF(r);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Slots.

static int str_length(UmObject *a) {
    return ssize(a);
}

// Joins two strings into one fresh block, after handing a unicode right operand to the unicode
// code and refusing other types. Unlike split or replace, it does not accept objects that merely
// offer a character buffer.
static UmObject *str_concat(UmObject *a, UmObject *bb) {
    if (!UmString_Check(bb)) {
        if (UmUnicode_Check(bb))
            return UmUnicode_Concat(a, bb);
        UmErr_Format(UmExc_TypeError, "cannot concatenate 'str' and '%.200s' objects",
                     bb->ob_type->tp_name);
        return nullptr;
    }
    const int na = ssize(a), nb = ssize(bb);
    // With an empty operand the other one can be shared instead of copied, but only if both are
    // exact. A subclass instance falls through to the copy, so that the result of the str path is
    // a plain str. For "" + "ab", nb is 2 and bb is returned; for "ab" + "", a is returned.
    if ((na == 0 || nb == 0) && UmString_CheckExact(a) && UmString_CheckExact(bb)) {
        UmObject *r = nb == 0 ? a : bb;
        Um_INCREF(r);
        return r;
    }
    int size;
    // The sum is tested before it is used as a size: sizes are ints, and a wrapped sum would give
    // a block too small for the two copies below.
    if (!sl::checked_add(na, nb, &size)) {
        UmErr_SetString(UmExc_OverflowError, "strings are too large to concat");
        return nullptr;
    }
    UmStringObject *op = new_str(size);
    if (op == nullptr)
        return nullptr;
    std::memcpy(op->ob_sval, sval(a), static_cast<size_t>(na));
    std::memcpy(op->ob_sval + na, sval(bb), static_cast<size_t>(nb));
    return as_obj(op);
}

// Builds n copies of a. A negative n counts as 0, which makes size 0 and gives an empty string.
static UmObject *str_repeat(UmObject *a, int n) {
    if (n < 0)
        n = 0;
    const int len = ssize(a);
    int size;
    // Two limits apply: n * len must fit an int, and the product plus the object header and one
    // extra byte must fit as well. The subtraction is done on the INT_MAX side so that the test
    // itself cannot overflow.
    if (!sl::checked_mul(n, len, &size) ||
        static_cast<size_t>(size) > static_cast<size_t>(INT_MAX) - UM_STR_HEADER - 1) {
        UmErr_SetString(UmExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    // The sizes agree when n is 1 or when a is empty, whatever n is; in both cases the result has
    // the same text as a, so an exact a is shared.
    if (size == len && UmString_CheckExact(a)) {
        Um_INCREF(a);
        return a;
    }
    // A fresh block even when empty: the result is never a cached str.
    UmStringObject *op = new_str(size);
    if (op == nullptr)
        return nullptr;
    sl::repeat_fill(op->ob_sval, sval(a), len, size);
    return as_obj(op);
}

// A negative index is an error here and is not counted from the end; str_subscript is the one that
// adds the length.
static UmObject *str_item(UmObject *a, int i) {
    if (i < 0 || i >= ssize(a)) {
        UmErr_SetString(UmExc_IndexError, "string index out of range");
        return nullptr;
    }
    // The cast to unsigned char keeps bytes from 128 up positive where plain char is signed.
    return _UmString_Char(static_cast<unsigned char>(sval(a)[i]));
}

// Clamps both bounds into 0..n and never raises for a range. Negative bounds become 0 here instead
// of counting from the end.
static UmObject *str_slice(UmObject *a, int i, int j) {
    const int n = ssize(a);
    if (i < 0)
        i = 0;
    else if (i > n)
        i = n;  // so that the start pointer stays inside the string
    if (j < 0)
        j = 0;
    if (j > n)
        j = n;
    // The full range of an exact str is the string itself. The test comes after the clamping, so
    // a[0:100] of a 5-byte string is shared too.
    if (i == 0 && j == n && UmString_CheckExact(a)) {
        Um_INCREF(a);
        return a;
    }
    // Crossed bounds give an empty result: for "hello" with i = 3 and j = 1, j is raised to 3 and
    // the length passed on is 0, never negative.
    if (j < i)
        j = i;
    return UmString_FromStringAndSize(sval(a) + i, j - i);
}

// Returns 1, 0 or -1 with an exception set. Note the order of operands: a is the container and el
// the text looked for, although el stands on the left in the source expression.
static int str_contains(UmObject *a, UmObject *el) {
    if (!UmString_Check(el)) {
        if (UmUnicode_Check(el))
            return UmUnicode_Contains(a, el);
        UmErr_SetString(UmExc_TypeError, "'in <string>' requires string as left operand");
        return -1;
    }
    return sl::contains(sval(a), ssize(a), sval(el), ssize(el)) ? 1 : 0;
}

// Serves both a[i] and a[i:j:k]. Integers and slices take separate paths, and any other type of
// index is a TypeError.
static UmObject *str_subscript(UmObject *self, UmObject *item) {
    const int n = ssize(self);
    if (UmInt_Check(item) || UmLong_Check(item)) {
        long i = UmInt_Check(item) ? UmInt_AS_LONG(item) : UmLong_AsLong(item);
        // -1 is also a valid index, so it means failure only when an exception is pending, as when
        // a long does not fit.
        if (i == -1 && UmErr_Occurred())
            return nullptr;
        // A negative index counts from the end once: for n = 3, -1 becomes 2 and -4 becomes -1,
        // which the range test below rejects.
        if (i < 0)
            i += n;
        if (i < 0 || i >= n) {
            UmErr_SetString(UmExc_IndexError, "string index out of range");
            return nullptr;
        }
        return _UmString_Char(static_cast<unsigned char>(sval(self)[i]));
    }
    if (UmSlice_Check(item)) {
        int start, stop, step, slicelength;
        // This call applies the defaults and clamps the bounds to n. From here on start, step and
        // slicelength are enough; stop is only filled in because the call wants somewhere to put
        // it.
        if (UmSlice_GetIndicesEx(reinterpret_cast<UmSliceObject *>(item), n, &start, &stop,
                                 &step, &slicelength) < 0)
            return nullptr;
        if (slicelength <= 0)
            return _UmString_Empty();
        const char *src = sval(self);
        // A step of 1 is one contiguous run and can be copied whole. With a single byte selected
        // the step does not matter either: "abc"[::5] has start 0 and length 1 and gives "a".
        if (step == 1 || slicelength == 1)
            return UmString_FromStringAndSize(src + start, step == 1 ? slicelength : 1);
        // Other steps are gathered byte by byte. For "abcdef"[5:0:-2], start is 5 and slicelength
        // 3, so bytes 5, 3 and 1 are read and the result is "fdb".
        UmStringObject *op = new_str(slicelength);
        if (op == nullptr)
            return nullptr;
        // start + k * step stays inside the string for every k used.
        for (int k = 0; k < slicelength; ++k)
            op->ob_sval[k] = src[start + k * step];
        return as_obj(op);
    }
    UmErr_SetString(UmExc_TypeError, "string indices must be integers");
    return nullptr;
}

// Compares as unsigned bytes, a shorter string sorting before a longer one that it begins.
// Anything but two strs, or an unknown op, is answered with NotImplemented so that the other
// operand's type can have its say; a str against a unicode goes that way.
UmObject *_UmString_RichCompare(UmObject *a, UmObject *b, int op) {
    if (!UmString_Check(a) || !UmString_Check(b) || op < Um_LT || op > Um_GE)
        Um_RETURN_NOTIMPLEMENTED;
    // An object equals itself, so the three operators that include equality are true and the other
    // three false, without looking at the bytes.
    if (a == b)
        return new_bool(op == Um_LE || op == Um_EQ || op == Um_GE);
    const int na = ssize(a), nb = ssize(b);
    if (op == Um_EQ || op == Um_NE) {
        // The length is tested first, so memcmp never runs over the end of the shorter string.
        // Reading byte 0 before it settles most unequal pairs without a call; for two empty
        // strings this reads the byte after the text, so that byte must exist and be the same in
        // both.
        const bool eq = na == nb && sval(a)[0] == sval(b)[0] &&
                        std::memcmp(sval(a), sval(b), static_cast<size_t>(na)) == 0;
        return new_bool(op == Um_EQ ? eq : !eq);
    }
    int c = 0;
    const int minlen = na < nb ? na : nb;
    if (minlen > 0) {
        // The casts make this agree with memcmp, which compares unsigned bytes. For 0x80 against
        // 'a' the difference is 128 - 97 = 31, so the first is greater; with signed chars the sign
        // would flip.
        c = static_cast<unsigned char>(sval(a)[0]) - static_cast<unsigned char>(sval(b)[0]);
        if (c == 0)
            c = std::memcmp(sval(a), sval(b), static_cast<size_t>(minlen));
    }
    // Only when the common part is equal does the length decide. For "ab" and "abc", minlen is 2,
    // memcmp gives 0 and c becomes -1, so LT and LE are true.
    if (c == 0)
        c = na < nb ? -1 : na > nb ? 1 : 0;
    bool r = false;
    switch (op) {
    case Um_LT: r = c < 0; break;
    case Um_LE: r = c <= 0; break;
    case Um_GT: r = c > 0; break;
    case Um_GE: r = c >= 0; break;
    default: break;
    }
    return new_bool(r);
}

// A str is one contiguous segment, so 0 is the only valid index. The caller gets a pointer to the
// live bytes, not a copy, and must not write through it, since str objects are shared freely.
static int str_buffer_getreadbuf(UmObject *self, int index, void **ptr) {
    if (index != 0) {
        UmErr_SetString(UmExc_SystemError, "accessing non-existent string segment");
        return -1;
    }
    *ptr = UmString_AS_STRING(self);
    return ssize(self);
}

// Refuses every request: strings are immutable, and the methods here return self in place of a
// copy wherever the text is unchanged, so a write would show up in unrelated places.
static int str_buffer_getwritebuf(UmObject *, int, void **) {
    UmErr_SetString(UmExc_TypeError, "Cannot use string as modifiable buffer");
    return -1;
}

// The segment count is fixed at 1; the total length is optional, and a caller that does not want
// it passes null.
static int str_buffer_getsegcount(UmObject *self, int *lenp) {
    if (lenp != nullptr)
        *lenp = ssize(self);
    return 1;
}

// Gives the same bytes as the read buffer, through a const pointer. An object that offers this
// slot can serve as an argument wherever str_getbuffer is used.
static int str_buffer_getcharbuf(UmObject *self, int index, const char **ptr) {
    if (index != 0) {
        UmErr_SetString(UmExc_SystemError, "accessing non-existent string segment");
        return -1;
    }
    *ptr = UmString_AS_STRING(self);
    return ssize(self);
}

// The remainder slot may be tried with the str on the right only, as in 5 % "x", so v has to be
// tested before it is taken as a format string.
static UmObject *str_mod(UmObject *v, UmObject *w) {
    if (!UmString_Check(v))
        Um_RETURN_NOTIMPLEMENTED;
    return UmString_Format(v, w);
}

// Slots not named here are null, so there is no item or slice assignment and strings stay
// immutable at this level. Designated initialisers must follow the order in which the struct
// declares its fields.
UmSequenceMethods _UmString_AsSequence = {
    .sq_length = str_length,
    .sq_concat = str_concat,
    .sq_repeat = str_repeat,
    .sq_item = str_item,
    .sq_slice = str_slice,
    .sq_contains = str_contains,
};

// The length function is shared with the sequence table, while indexing here goes through
// str_subscript, which adds support for negative indices and steps.
UmMappingMethods _UmString_AsMapping = {
    .mp_length = str_length,
    .mp_subscript = str_subscript,
};

UmBufferProcs _UmString_AsBuffer = {
    .bf_getreadbuffer = str_buffer_getreadbuf,
    .bf_getwritebuffer = str_buffer_getwritebuf,
    .bf_getsegcount = str_buffer_getsegcount,
    .bf_getcharbuffer = str_buffer_getcharbuf,
};

// Only the % operator is filled in, for formatting; + and * come from the sequence table.
UmNumberMethods _UmString_AsNumber = {
    .nb_remainder = str_mod,
};

// ---------------------------------------------------------------------------
// join.

UmObject *_UmString_Join(UmObject *sep, UmObject *orig) {
    if (sep == nullptr || !UmString_Check(sep) || orig == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // An iterable that is not a list or tuple is turned into one, so that items can be read twice
    // by index. The holder releases it on every return path and must outlive the items pointer
    // taken below.
    UmRef seq(UmSequence_Fast(orig, ""));
    if (!seq) {
        // Only a TypeError is reworded to name the type found; other exceptions, such as one
        // raised while iterating orig, pass through unchanged.
        if (UmErr_ExceptionMatches(UmExc_TypeError))
            UmErr_Format(UmExc_TypeError, "sequence expected, %.80s found",
                         orig->ob_type->tp_name);
        return nullptr;
    }
    UmObject *const s = seq.get();
    const int seqlen = UmSequence_Fast_GET_SIZE(s);
    if (seqlen == 0)
        return _UmString_Empty();
    UmObject **items = UmSequence_Fast_ITEMS(s);
    if (seqlen == 1) {
        UmObject *item = items[0];
        // A single exact item is the result itself, and the separator is not used. A subclass
        // instance goes on to the loop, as does an item of a wrong type, which gets its error
        // message there.
        if (UmString_CheckExact(item) || UmUnicode_CheckExact(item)) {
            Um_INCREF(item);
            return item;
        }
    }
    const int seplen = ssize(sep);
    int total = 0;
    for (int i = 0; i < seqlen; ++i) {
        UmObject *item = items[i];
        if (!UmString_Check(item)) {
            // One unicode item sends the whole join to the unicode code. It is given s and not
            // orig, because orig may be an iterator that is already used up.
            if (UmUnicode_Check(item))
                return UmUnicode_Join(sep, s);
            UmErr_Format(UmExc_TypeError, "sequence item %i: expected string, %.80s found", i,
                         item->ob_type->tp_name);
            return nullptr;
        }
        // Each item after the first brings one separator. For ", " and the items "a", "bc", "d"
        // the total runs 1, then 3 and 5, then 6 and 8, the length of "a, bc, d".
        if (!sl::checked_add(total, ssize(item), &total) ||
            (i != 0 && !sl::checked_add(total, seplen, &total))) {
            UmErr_SetString(UmExc_OverflowError, "join() is too long for a Umbrix string");
            return nullptr;
        }
    }
    UmStringObject *res = new_str(total);
    if (res == nullptr)
        return nullptr;
    // The callback reads the items without checking them again, so it depends on the loop above
    // having seen only strs, and on the sequence not changing between the two passes; otherwise
    // total would not match what is written.
    sl::join_fill(res->ob_sval, sval(sep), seplen, seqlen,
                  [items](int i, const char **p, int *n) {
                      *p = sval(items[i]);
                      *n = ssize(items[i]);
                  });
    return as_obj(res);
}

static UmObject *str_join(UmObject *self, UmObject *orig) {
    return _UmString_Join(self, orig);
}

// ---------------------------------------------------------------------------
// split, rsplit, splitlines.

// Splits self at white space or at sep; reverse selects rsplit.
static UmObject *do_split(UmObject *self, UmObject *args, bool reverse) {
    UmObject *subobj = Um_None;
    int maxsplit = -1;
    // The method name in the format appears in argument errors, so each direction has its own
    // format string.
    if (!UmArg_ParseTuple(args, reverse ? "|Oi:rsplit" : "|Oi:split", &subobj, &maxsplit))
        return nullptr;
    // A negative limit means no limit. INT_MAX serves for that, as a string whose size is an int
    // cannot be split more often.
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    const char *s = sval(self);
    const int n = ssize(self);
    // The third argument is self only if self is exact. With null the collector has no object to
    // hand out as a piece, so splitting a subclass instance cannot put that instance into the
    // list.
    StrPieces pieces(s, n, UmString_CheckExact(self) ? self : nullptr);
    if (!pieces.ok())
        return nullptr;
    bool ok;
    if (subobj == Um_None) {
        ok = reverse ? sl::rsplit_whitespace<Bytes>(s, n, maxsplit, pieces)
                     : sl::split_whitespace<Bytes>(s, n, maxsplit, pieces);
    } else {
        // Must come before str_getbuffer, so that a unicode separator yields unicode pieces and is
        // not read as raw characters.
        if (UmUnicode_Check(subobj))
            return reverse ? UmUnicode_RSplit(self, subobj, maxsplit)
                           : UmUnicode_Split(self, subobj, maxsplit);
        const char *sub;
        int m;
        if (!str_getbuffer(subobj, &sub, &m))
            return nullptr;
        // An empty separator would match at every position without moving on, so it is refused
        // before the substring kernels see it.
        if (m == 0) {
            UmErr_SetString(UmExc_ValueError, "empty separator");
            return nullptr;
        }
        ok = reverse ? sl::rsplit_substring(s, n, sub, m, maxsplit, pieces)
                     : sl::split_substring(s, n, sub, m, maxsplit, pieces);
    }
    if (!ok)
        return nullptr;
    // The direction is passed along because rsplit gathers its pieces starting from the end of the
    // string.
    return pieces.finish(reverse);
}

static UmObject *str_split(UmObject *self, UmObject *args) {
    return do_split(self, args, false);
}

static UmObject *str_rsplit(UmObject *self, UmObject *args) {
    return do_split(self, args, true);
}

// Shares the piece collector with do_split, but takes no separator and no limit; keepends is an
// int, and any nonzero value keeps the line ends.
static UmObject *str_splitlines(UmObject *self, UmObject *args) {
    int keepends = 0;
    if (!UmArg_ParseTuple(args, "|i:splitlines", &keepends))
        return nullptr;
    const char *s = sval(self);
    const int n = ssize(self);
    StrPieces pieces(s, n, UmString_CheckExact(self) ? self : nullptr);
    // The collector is tested first, so the kernel never adds pieces to one that failed to set up;
    // in both cases the exception is already set.
    if (!pieces.ok() || !sl::splitlines<Bytes>(s, n, keepends != 0, pieces))
        return nullptr;
    return pieces.finish();
}

// ---------------------------------------------------------------------------
// Case mapping and predicates.

// Byte maps of lower(), upper() and swapcase(), built at compile time from
// the ASCII case rules, so each byte is one table load.
template <unsigned (*Map)(unsigned)>
struct ByteMap {
    unsigned char table[256];
    constexpr ByteMap() : table() {
        for (unsigned c = 0; c < 256; ++c)
            table[c] = static_cast<unsigned char>(Map(c));
    }
};

// Only upper case needs a test: any other byte goes to to_upper, which by the ASCII rules changes
// lower case letters and leaves digits, punctuation and bytes from 128 up alone. Thus "aB1"
// becomes "Ab1".
constexpr unsigned swap_byte(unsigned c) {
    return Bytes::is_upper(c) ? Bytes::to_lower(c) : Bytes::to_upper(c);
}

constexpr ByteMap<Bytes::to_lower> lower_map;
constexpr ByteMap<Bytes::to_upper> upper_map;
constexpr ByteMap<swap_byte> swap_map;

// A new exact str with every byte of self passed through the table.
static UmObject *table_mapped(UmObject *self, const unsigned char *table) {
    const int n = ssize(self);
    UmStringObject *op = new_str(n);
    if (op == nullptr)
        return nullptr;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(sval(self));
    unsigned char *dst = reinterpret_cast<unsigned char *>(op->ob_sval);
    for (int i = 0; i < n; ++i)
        dst[i] = table[src[i]];
    return as_obj(op);
}

// A new exact str with the bytes of self rewritten by map(bytes, n).
template <class Map>
static UmObject *mapped_copy(UmObject *self, Map &&map) {
    const int n = ssize(self);
    UmStringObject *op = new_str(n);
    if (op == nullptr)
        return nullptr;
    std::memcpy(op->ob_sval, sval(self), static_cast<size_t>(n));
    map(op->ob_sval, n);
    return as_obj(op);
}

static UmObject *str_lower(UmObject *self, UmObject *) {
    return table_mapped(self, lower_map.table);
}
static UmObject *str_upper(UmObject *self, UmObject *) {
    return table_mapped(self, upper_map.table);
}
static UmObject *str_swapcase(UmObject *self, UmObject *) {
    return table_mapped(self, swap_map.table);
}

// A byte's new case depends on whether it comes first, so this takes the copy-and-edit path and
// not a byte table.
static UmObject *str_capitalize(UmObject *self, UmObject *) {
    return mapped_copy(self, sl::capitalize_inplace<Bytes, char>);
}
static UmObject *str_title(UmObject *self, UmObject *) {
    return mapped_copy(self, sl::title_inplace<Bytes, char>);
}

// This and the predicates below pass the bytes and length to a kernel and wrap its answer; they
// allocate nothing and cannot fail.
static UmObject *str_islower(UmObject *self, UmObject *) {
    return new_bool(sl::is_lower<Bytes>(sval(self), ssize(self)));
}
static UmObject *str_isupper(UmObject *self, UmObject *) {
    return new_bool(sl::is_upper<Bytes>(sval(self), ssize(self)));
}
static UmObject *str_istitle(UmObject *self, UmObject *) {
    return new_bool(sl::is_title<Bytes>(sval(self), ssize(self)));
}
// The last four predicates differ only in the test applied to each byte. The result for an empty
// string comes from all_units and has to be false to match the docstrings.
static UmObject *str_isspace(UmObject *self, UmObject *) {
    return new_bool(sl::all_units(sval(self), ssize(self), Bytes::is_space));
}
static UmObject *str_isdigit(UmObject *self, UmObject *) {
    return new_bool(sl::all_units(sval(self), ssize(self), Bytes::is_digit));
}
static UmObject *str_isalpha(UmObject *self, UmObject *) {
    return new_bool(sl::all_units(sval(self), ssize(self), Bytes::is_alpha));
}
static UmObject *str_isalnum(UmObject *self, UmObject *) {
    return new_bool(sl::all_units(sval(self), ssize(self), Bytes::is_alnum));
}

// ---------------------------------------------------------------------------
// count, find, index and the tail matches.

// Parses (sub [, start [, end]]) under the method name fmt.
static bool parse_sub_range(UmObject *args, const char *fmt, UmObject **sub, int *start,
                            int *end) {
    *start = 0;
    *end = INT_MAX;
    // The range defaults to the whole string; omitted arguments leave 0 and INT_MAX in place. The
    // values are still raw here, possibly negative or past the end, and are adjusted to the length
    // by the code that uses them.
    return UmArg_ParseTuple(args, fmt, sub, _UmEval_SliceIndex, start, _UmEval_SliceIndex,
                            end) != 0;
}

// The index of find (direction > 0) or rfind, -1 when absent, -2 on error.
static int str_find_internal(UmObject *self, UmObject *args, int direction, const char *fmt) {
    UmObject *subobj;
    int start, end;
    if (!parse_sub_range(args, fmt, &subobj, &start, &end))
        return -2;
    // The raw start and end go along unchanged, since the unicode operation does its own
    // adjusting.
    if (UmUnicode_Check(subobj))
        return UmUnicode_Find(self, subobj, start, end, direction);
    const char *sub;
    int m;
    if (!str_getbuffer(subobj, &sub, &m))
        return -2;
    return sl::find_slice(sval(self), ssize(self), sub, m, start, end, direction);
}

static UmObject *str_find(UmObject *self, UmObject *args) {
    const int r = str_find_internal(self, args, +1, "O|O&O&:find");
    return r == -2 ? nullptr : UmInt_FromLong(r);
}

static UmObject *str_rfind(UmObject *self, UmObject *args) {
    const int r = str_find_internal(self, args, -1, "O|O&O&:rfind");
    return r == -2 ? nullptr : UmInt_FromLong(r);
}

// Turns the find convention into that of index: -2 means an exception is already set and must not
// be replaced, -1 becomes a ValueError, and the rest is a position.
static UmObject *found_or_error(int r) {
    if (r == -2)
        return nullptr;
    if (r == -1) {
        UmErr_SetString(UmExc_ValueError, "substring not found");
        return nullptr;
    }
    return UmInt_FromLong(r);
}

static UmObject *str_index(UmObject *self, UmObject *args) {
    return found_or_error(str_find_internal(self, args, +1, "O|O&O&:index"));
}

static UmObject *str_rindex(UmObject *self, UmObject *args) {
    return found_or_error(str_find_internal(self, args, -1, "O|O&O&:rindex"));
}

// Takes the same arguments as find, but the answer is a number of occurrences, so 0 and not -1
// stands for an absent substring.
static UmObject *str_count(UmObject *self, UmObject *args) {
    UmObject *subobj;
    int start, end;
    if (!parse_sub_range(args, "O|O&O&:count", &subobj, &start, &end))
        return nullptr;
    if (UmUnicode_Check(subobj)) {
        const int r = UmUnicode_Count(self, subobj, start, end);
        // For the unicode count, -1 is taken as failure only together with a pending exception.
        return r == -1 && UmErr_Occurred() ? nullptr : UmInt_FromLong(r);
    }
    const char *sub;
    int m;
    if (!str_getbuffer(subobj, &sub, &m))
        return nullptr;
    return UmInt_FromLong(sl::count_slice(sval(self), ssize(self), sub, m, start, end));
}

static UmObject *str_startswith(UmObject *self, UmObject *args) {
    UmObject *subobj;
    int start, end;
    if (!parse_sub_range(args, "O|O&O&:startswith", &subobj, &start, &end))
        return nullptr;
    if (UmUnicode_Check(subobj)) {
        // The last argument picks the end to test: -1 for the prefix here, +1 for the suffix in
        // str_endswith. A result of -1 is an error.
        const int r = UmUnicode_Tailmatch(self, subobj, start, end, -1);
        return r == -1 ? nullptr : new_bool(r != 0);
    }
    const char *prefix;
    int plen;
    if (!str_getbuffer(subobj, &prefix, &plen))
        return nullptr;
    const int len = ssize(self);
    // Brings the raw bounds into line with the length. For "hello".startswith("lo", 3), end drops
    // from INT_MAX to 5; then 3 + 2 <= 5 and 5 - 3 >= 2 hold, and the bytes from 3 on are
    // compared.
    sl::adjust_indices(start, end, len);
    // start <= len here, so start + plen cannot pass the int range unless
    // plen is near it; compare in a wider type.
    const bool r = static_cast<long long>(start) + plen <= len && end - start >= plen &&
                   sl::equal(sval(self) + start, prefix, plen);
    return new_bool(r);
}

static UmObject *str_endswith(UmObject *self, UmObject *args) {
    UmObject *subobj;
    int start, end;
    if (!parse_sub_range(args, "O|O&O&:endswith", &subobj, &start, &end))
        return nullptr;
    if (UmUnicode_Check(subobj)) {
        const int r = UmUnicode_Tailmatch(self, subobj, start, end, +1);
        return r == -1 ? nullptr : new_bool(r != 0);
    }
    const char *suffix;
    int slen;
    if (!str_getbuffer(subobj, &suffix, &slen))
        return nullptr;
    const int len = ssize(self);
    sl::adjust_indices(start, end, len);
    // The suffix must fit between start and end, which also keeps end - slen from falling below
    // start. A start beyond the string gives False even for an empty suffix.
    if (end - start < slen || start > len)
        return new_bool(false);
    // The comparison is anchored at end, not at the end of self: for "hello".endswith("ell", 0, 4)
    // it starts at 4 - 3 = 1 and matches.
    return new_bool(sl::equal(sval(self) + end - slen, suffix, slen));
}

// ---------------------------------------------------------------------------
// strip, lstrip, rstrip.

static const char *const strip_names[] = {"lstrip", "rstrip", "strip"};

// Takes bounds with 0 <= i <= j <= size. If nothing was stripped from an exact str, that object is
// returned; a subclass instance is always copied.
static UmObject *strip_piece(UmObject *self, int i, int j) {
    if (i == 0 && j == ssize(self) && UmString_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    return UmString_FromStringAndSize(sval(self) + i, j - i);
}

// Finds the bounds i and j of what remains and leaves the copying to strip_piece. The kinds of sep
// differ only in the test for a byte to be removed, except that a unicode sep turns the whole call
// over to the unicode code.
static UmObject *do_strip(UmObject *self, UmObject *args, int striptype) {
    UmObject *sep = nullptr;
    static const char *const formats[] = {"|O:lstrip", "|O:rstrip", "|O:strip"};
    if (!UmArg_ParseTuple(args, formats[striptype], &sep))
        return nullptr;
    const char *s = sval(self);
    const int n = ssize(self);
    int i, j;
    if (sep == nullptr || sep == Um_None) {
        sl::strip_bounds(s, n, striptype, Bytes::is_space, &i, &j);
    } else if (UmString_Check(sep)) {
        // The characters of sep are a set, not a prefix or suffix, and their order and repetition
        // do not matter. Marking them once makes each test a single load. For "xxabx".strip("x")
        // the bounds are 2 and 4, leaving "ab".
        bool table[256] = {};
        const char *chars = sval(sep);
        // Without the cast a byte from 128 up could index before the table where char is signed.
        for (int k = 0, m = ssize(sep); k < m; ++k)
            table[static_cast<unsigned char>(chars[k])] = true;
        sl::strip_bounds(s, n, striptype, [&table](unsigned c) { return table[c]; }, &i, &j);
    } else if (UmUnicode_Check(sep)) {
        // The result has to be unicode, so self is converted first. The holder releases the
        // converted copy on return.
        UmRef u(UmUnicode_FromObject(self));
        if (!u)
            return nullptr;
        return _UmUnicode_StripChars(u.get(), striptype, sep);
    } else {
        UmErr_Format(UmExc_TypeError, "%s arg must be None, str or unicode",
                     strip_names[striptype]);
        return nullptr;
    }
    return strip_piece(self, i, j);
}

static UmObject *str_strip(UmObject *self, UmObject *args) {
    return do_strip(self, args, sl::BOTHSTRIP);
}
static UmObject *str_lstrip(UmObject *self, UmObject *args) {
    return do_strip(self, args, sl::LEFTSTRIP);
}
static UmObject *str_rstrip(UmObject *self, UmObject *args) {
    return do_strip(self, args, sl::RIGHTSTRIP);
}

// ---------------------------------------------------------------------------
// replace and translate.

static UmObject *str_replace(UmObject *self, UmObject *args) {
    UmObject *subobj, *replobj;
    int count = -1;
    if (!UmArg_ParseTuple(args, "OO|i:replace", &subobj, &replobj, &count))
        return nullptr;
    // Either argument being unicode is enough to move the whole call, and the test must precede
    // the buffer access below.
    if (UmUnicode_Check(subobj) || UmUnicode_Check(replobj))
        return UmUnicode_Replace(self, subobj, replobj, count);
    const char *old, *repl;
    int m, rl;
    if (!str_getbuffer(subobj, &old, &m) || !str_getbuffer(replobj, &repl, &rl))
        return nullptr;
    const char *s = sval(self);
    const int n = ssize(self);
    // Cases that cannot change the text. An empty self comes back as it is even for an empty
    // pattern, so "".replace("", "x") is "". The test m > n also spares the search when the
    // pattern cannot fit.
    if (n == 0 || (m == 0 && rl == 0) || m > n)
        return self_or_copy(self);
    const int k = sl::count(s, n, old, m, count);
    if (k == 0)
        return self_or_copy(self);
    int size;
    // Each match changes the length by rl - m. For "aXbX" with "X" replaced by "--", n is 4 and k
    // is 2, so the size is 4 + 2 * (2 - 1) = 6. The check matters because k and rl can both be
    // large.
    if (!sl::replace_length(n, k, m, rl, &size)) {
        UmErr_SetString(UmExc_OverflowError, "replace string is too long");
        return nullptr;
    }
    // Everything was removed, as when "a" is replaced by nothing in "aaa": 3 + 3 * (0 - 1) = 0.
    if (size == 0)
        return _UmString_Empty();
    UmStringObject *op = new_str(size);
    if (op == nullptr)
        return nullptr;
    // One byte for one byte keeps all positions, so the text is copied whole and the matches
    // overwritten. The general fill takes k, the number of matches already counted, and must write
    // exactly size bytes.
    if (m == 1 && rl == 1) {
        std::memcpy(op->ob_sval, s, static_cast<size_t>(n));
        sl::replace_unit_inplace(op->ob_sval, n, old[0], repl[0], count);
    } else {
        sl::replace_fill(op->ob_sval, s, n, old, m, repl, rl, k);
    }
    return as_obj(op);
}

// Maps each byte through a 256-entry table after dropping those in delobj. The new block is
// allocated at full length up front and given up again if the text turns out unchanged and self is
// exact.
static UmObject *str_translate(UmObject *self, UmObject *args) {
    UmObject *tableobj, *delobj = nullptr;
    if (!UmArg_UnpackTuple(args, "translate", 1, 2, &tableobj, &delobj))
        return nullptr;
    if (UmUnicode_Check(tableobj)) {
        // A unicode table can express deletions itself, so a separate set of characters to delete
        // is refused with either kind of unicode argument.
        if (delobj != nullptr) {
            UmErr_SetString(UmExc_TypeError, "deletions are implemented differently for unicode");
            return nullptr;
        }
        return UmUnicode_Translate(self, tableobj, nullptr);
    }
    const char *table;
    int tablen;
    if (!str_getbuffer(tableobj, &table, &tablen))
        return nullptr;
    // Every byte value is used as an index below, so a shorter table would be read past its end.
    if (tablen != 256) {
        UmErr_SetString(UmExc_ValueError, "translation table must be 256 characters long");
        return nullptr;
    }
    const char *del = nullptr;
    int dellen = 0;
    if (delobj != nullptr) {
        if (UmUnicode_Check(delobj)) {
            UmErr_SetString(UmExc_TypeError, "deletions are implemented differently for unicode");
            return nullptr;
        }
        if (!str_getbuffer(delobj, &del, &dellen))
            return nullptr;
    }
    const unsigned char *s = reinterpret_cast<const unsigned char *>(sval(self));
    const int n = ssize(self);
    UmStringObject *op = new_str(n);
    if (op == nullptr)
        return nullptr;
    char *out = op->ob_sval;
    bool changed = false;
    // Without deletions the length is fixed and the table can be used directly, with no second
    // table and no resize.
    if (delobj == nullptr) {
        for (int i = 0; i < n; ++i) {
            out[i] = table[s[i]];
            // Both sides are compared as unsigned; a plain char from 128 up could be negative and
            // never equal s[i], so unchanged text would look changed.
            changed |= static_cast<unsigned char>(out[i]) != s[i];
        }
        if (!changed && UmString_CheckExact(self)) {
            Um_DECREF(op);
            Um_INCREF(self);
            return self;
        }
        return as_obj(op);
    }
    // The entries are ints so that -1 can mark a deleted byte apart from all mapped values 0 to
    // 255. The marks are set after the mapping is copied, so deletion wins over it.
    int trans[256];
    for (int c = 0; c < 256; ++c)
        trans[c] = static_cast<unsigned char>(table[c]);
    for (int k = 0; k < dellen; ++k)
        trans[static_cast<unsigned char>(del[k])] = -1;
    int w = 0;
    for (int i = 0; i < n; ++i) {
        // Deletion is decided by the original byte, not the mapped one. With 'a' mapped to 'b' and
        // "b" deleted, "ab" gives "b": the 'a' is mapped and kept, the real 'b' is dropped.
        const int t = trans[s[i]];
        if (t == -1) {
            changed = true;
            continue;
        }
        out[w++] = static_cast<char>(t);
        changed |= t != s[i];
    }
    if (!changed && UmString_CheckExact(self)) {
        Um_DECREF(op);
        Um_INCREF(self);
        return self;
    }
    UmObject *r = as_obj(op);
    // Shrinks the block to the w bytes written, only if some were dropped. The pointer is passed
    // by address because resizing may move the object, so op must not be used afterwards.
    if (n > 0 && w != n && _UmString_Resize(&r, w) < 0)
        return nullptr;
    return r;
}

// ---------------------------------------------------------------------------
// Justification, zfill and tabs.

// A new exact str: left fill bytes, self, right fill bytes (negative counts
// count as 0); self itself when nothing is added and it is exact.
static UmObject *pad(UmObject *self, int left, int right, char fill) {
    if (left < 0)
        left = 0;
    if (right < 0)
        right = 0;
    if (left == 0 && right == 0)
        return self_or_copy(self);
    const int n = ssize(self);
    int size;
    // Checked in two steps, since n + left may fit an int while adding right does not.
    if (!sl::checked_add(n, left, &size) || !sl::checked_add(size, right, &size)) {
        UmErr_SetString(UmExc_OverflowError, "padded string is too long");
        return nullptr;
    }
    UmStringObject *op = new_str(size);
    if (op == nullptr)
        return nullptr;
    sl::pad_fill(op->ob_sval, sval(self), n, left, right, fill);
    return as_obj(op);
}

// Tells justify which side gets the padding: JUSTIFY_LEFT keeps the text at the left and so pads
// on the right.
enum Justify { JUSTIFY_LEFT, JUSTIFY_RIGHT, JUSTIFY_CENTER };

// ljust, rjust and center: a str that is wide enough already is returned
// itself, anything else padded to width.
static UmObject *justify(UmObject *self, UmObject *args, const char *format, Justify how) {
    int width;
    char fill = ' ';
    if (!UmArg_ParseTuple(args, format, &width, &fill))
        return nullptr;
    const int n = ssize(self);
    // Covers negative widths as well. A subclass instance that is wide enough goes on, and pad
    // then gives an exact copy of it.
    if (n >= width && UmString_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    if (width < n)
        width = n;  // no padding, and width - n cannot overflow
    int left = 0;
    if (how == JUSTIFY_RIGHT)
        left = width - n;
    else if (how == JUSTIFY_CENTER && n < width)
        left = sl::center_left(width, n);
    // The right side gets what the left side leaves, so the total is always width. For
    // "ab".rjust(5), left is 3 and right is 5 - 2 - 3 = 0.
    return pad(self, left, width - n - left, fill);
}

static UmObject *str_ljust(UmObject *self, UmObject *args) {
    return justify(self, args, "i|c:ljust", JUSTIFY_LEFT);
}

static UmObject *str_rjust(UmObject *self, UmObject *args) {
    return justify(self, args, "i|c:rjust", JUSTIFY_RIGHT);
}

static UmObject *str_center(UmObject *self, UmObject *args) {
    return justify(self, args, "i|c:center", JUSTIFY_CENTER);
}

// Pads with zeros on the left and then moves a leading sign in front of them. The text is not
// checked to be a number.
static UmObject *str_zfill(UmObject *self, UmObject *args) {
    int width;
    if (!UmArg_ParseTuple(args, "i:zfill", &width))
        return nullptr;
    const int n = ssize(self);
    if (n >= width)
        return self_or_copy(self);
    // At least 1, because n >= width has returned already; so p[0] below is a padding zero that
    // the sign may overwrite.
    const int fill = width - n;
    UmStringObject *op = new_str(width);
    if (op == nullptr)
        return nullptr;
    char *p = op->ob_sval;
    sl::pad_fill(p, sval(self), n, fill, 0, '0');
    // p[fill] is the first byte of the original text. For "-42" and width 5, fill is 2 and the
    // padded text "00-42"; swapping the sign with the first zero gives "-0042".
    if (p[fill] == '+' || p[fill] == '-') {
        p[0] = p[fill];
        p[fill] = '0';
    }
    return as_obj(op);
}

// Runs two kernels over the same text, one to measure and one to write. Both must get the same
// tabsize and agree on the column rules, or the second would write more or fewer bytes than were
// allocated.
static UmObject *str_expandtabs(UmObject *self, UmObject *args) {
    int tabsize = 8;
    if (!UmArg_ParseTuple(args, "|i:expandtabs", &tabsize))
        return nullptr;
    const char *s = sval(self);
    const int n = ssize(self);
    int size;
    if (!sl::expandtabs_length(s, n, tabsize, &size)) {
        UmErr_SetString(UmExc_OverflowError, "expanded string is too long");
        return nullptr;
    }
    UmStringObject *op = new_str(size);
    if (op == nullptr)
        return nullptr;
    sl::expandtabs_fill(op->ob_sval, s, n, tabsize);
    return as_obj(op);
}

// ---------------------------------------------------------------------------
// encode, decode, __getnewargs__.

// The result of a codec call on self, which must be a str or a unicode.
static UmObject *codec_call(UmObject *self, UmObject *args, bool encode) {
    const char *encoding = nullptr, *errors = nullptr;
    if (!UmArg_ParseTuple(args, encode ? "|ss:encode" : "|ss:decode", &encoding, &errors))
        return nullptr;
    if (encoding == nullptr)
        encoding = UmUnicode_GetDefaultEncoding();
    UmObject *v = encode ? UmCodec_Encode(self, encoding, errors)
                         : UmCodec_Decode(self, encoding, errors);
    if (v == nullptr)
        return nullptr;
    // A codec is looked up by name and may return any object, so the type is checked here. The
    // message is built before v is released, because it reads the name of v's type.
    if (!UmString_Check(v) && !UmUnicode_Check(v)) {
        UmErr_Format(UmExc_TypeError, "%s did not return a string/unicode object (type=%.400s)",
                     encode ? "encoder" : "decoder", v->ob_type->tp_name);
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

static UmObject *str_encode(UmObject *self, UmObject *args) {
    return codec_call(self, args, true);
}

static UmObject *str_decode(UmObject *self, UmObject *args) {
    return codec_call(self, args, false);
}

// Gives the one-element argument tuple from which a copy or unpickled string is built. The
// explicit length keeps zero bytes inside the text, where a plain C string would stop at the
// first.
static UmObject *str_getnewargs(UmObject *self, UmObject *) {
    return Um_BuildValue("(s#)", sval(self), ssize(self));
}

// ---------------------------------------------------------------------------
// The method table.

#define STR_METHOD(name, func, flags, doc) \
    {name, UmCFunction_CAST(func), flags, doc}

// The flags must match how each function reads its second parameter: the sequence itself for
// METH_O, a tuple to be parsed for METH_VARARGS, and nothing useful for METH_NOARGS, where the
// parameter is unnamed. The cast hides a wrong signature from the compiler. The all-null entry
// ends the table and must stay last.
UmMethodDef _UmString_Methods[] = {
    STR_METHOD("join", str_join, METH_O,
               "S.join(sequence) -> string\n\nReturn a string which is the concatenation of "
               "the strings in the\nsequence.  The separator between elements is S."),
    STR_METHOD("split", str_split, METH_VARARGS,
               "S.split([sep [,maxsplit]]) -> list of strings\n\nReturn a list of the words "
               "in the string S, using sep as the\ndelimiter string.  If maxsplit is given, at "
               "most maxsplit\nsplits are done. If sep is not specified or is None, any\n"
               "whitespace string is a separator."),
    STR_METHOD("rsplit", str_rsplit, METH_VARARGS,
               "S.rsplit([sep [,maxsplit]]) -> list of strings\n\nReturn a list of the words "
               "in the string S, using sep as the\ndelimiter string, starting at the end of "
               "the string and working\nto the front.  If maxsplit is given, at most maxsplit "
               "splits are\ndone. If sep is not specified or is None, any whitespace string\n"
               "is a separator."),
    STR_METHOD("lower", str_lower, METH_NOARGS,
               "S.lower() -> string\n\nReturn a copy of the string S converted to lowercase."),
    STR_METHOD("upper", str_upper, METH_NOARGS,
               "S.upper() -> string\n\nReturn a copy of the string S converted to uppercase."),
    STR_METHOD("islower", str_islower, METH_NOARGS,
               "S.islower() -> bool\n\nReturn True if all cased characters in S are "
               "lowercase and there is\nat least one cased character in S, False otherwise."),
    STR_METHOD("isupper", str_isupper, METH_NOARGS,
               "S.isupper() -> bool\n\nReturn True if all cased characters in S are "
               "uppercase and there is\nat least one cased character in S, False otherwise."),
    STR_METHOD("isspace", str_isspace, METH_NOARGS,
               "S.isspace() -> bool\n\nReturn True if all characters in S are whitespace\n"
               "and there is at least one character in S, False otherwise."),
    STR_METHOD("isdigit", str_isdigit, METH_NOARGS,
               "S.isdigit() -> bool\n\nReturn True if all characters in S are digits\nand "
               "there is at least one character in S, False otherwise."),
    STR_METHOD("istitle", str_istitle, METH_NOARGS,
               "S.istitle() -> bool\n\nReturn True if S is a titlecased string and there is "
               "at least one\ncharacter in S, i.e. uppercase characters may only follow "
               "uncased\ncharacters and lowercase characters only cased ones. Return False\n"
               "otherwise."),
    STR_METHOD("isalpha", str_isalpha, METH_NOARGS,
               "S.isalpha() -> bool\n\nReturn True if all characters in S are alphabetic\n"
               "and there is at least one character in S, False otherwise."),
    STR_METHOD("isalnum", str_isalnum, METH_NOARGS,
               "S.isalnum() -> bool\n\nReturn True if all characters in S are alphanumeric\n"
               "and there is at least one character in S, False otherwise."),
    STR_METHOD("capitalize", str_capitalize, METH_NOARGS,
               "S.capitalize() -> string\n\nReturn a copy of the string S with only its first "
               "character\ncapitalized."),
    STR_METHOD("count", str_count, METH_VARARGS,
               "S.count(sub[, start[, end]]) -> int\n\nReturn the number of occurrences of "
               "substring sub in string\nS[start:end].  Optional arguments start and end are\n"
               "interpreted as in slice notation."),
    STR_METHOD("endswith", str_endswith, METH_VARARGS,
               "S.endswith(suffix[, start[, end]]) -> bool\n\nReturn True if S ends with the "
               "specified suffix, False otherwise.\nWith optional start, test S beginning at "
               "that position.\nWith optional end, stop comparing S at that position."),
    STR_METHOD("find", str_find, METH_VARARGS,
               "S.find(sub [,start [,end]]) -> int\n\nReturn the lowest index in S where "
               "substring sub is found,\nsuch that sub is contained within s[start,end].  "
               "Optional\narguments start and end are interpreted as in slice notation.\n\n"
               "Return -1 on failure."),
    STR_METHOD("index", str_index, METH_VARARGS,
               "S.index(sub [,start [,end]]) -> int\n\nLike S.find() but raise ValueError "
               "when the substring is not found."),
    STR_METHOD("lstrip", str_lstrip, METH_VARARGS,
               "S.lstrip([chars]) -> string or unicode\n\nReturn a copy of the string S with "
               "leading whitespace removed.\nIf chars is given and not None, remove characters "
               "in chars instead.\nIf chars is unicode, S will be converted to unicode before "
               "stripping"),
    STR_METHOD("replace", str_replace, METH_VARARGS,
               "S.replace (old, new[, count]) -> string\n\nReturn a copy of string S with all "
               "occurrences of substring\nold replaced by new.  If the optional argument count "
               "is\ngiven, only the first count occurrences are replaced."),
    STR_METHOD("rfind", str_rfind, METH_VARARGS,
               "S.rfind(sub [,start [,end]]) -> int\n\nReturn the highest index in S where "
               "substring sub is found,\nsuch that sub is contained within s[start,end].  "
               "Optional\narguments start and end are interpreted as in slice notation.\n\n"
               "Return -1 on failure."),
    STR_METHOD("rindex", str_rindex, METH_VARARGS,
               "S.rindex(sub [,start [,end]]) -> int\n\nLike S.rfind() but raise ValueError "
               "when the substring is not found."),
    STR_METHOD("rstrip", str_rstrip, METH_VARARGS,
               "S.rstrip([chars]) -> string or unicode\n\nReturn a copy of the string S with "
               "trailing whitespace removed.\nIf chars is given and not None, remove "
               "characters in chars instead.\nIf chars is unicode, S will be converted to "
               "unicode before stripping"),
    STR_METHOD("startswith", str_startswith, METH_VARARGS,
               "S.startswith(prefix[, start[, end]]) -> bool\n\nReturn True if S starts with "
               "the specified prefix, False otherwise.\nWith optional start, test S beginning "
               "at that position.\nWith optional end, stop comparing S at that position."),
    STR_METHOD("strip", str_strip, METH_VARARGS,
               "S.strip([chars]) -> string or unicode\n\nReturn a copy of the string S with "
               "leading and trailing\nwhitespace removed.\nIf chars is given and not None, "
               "remove characters in chars instead.\nIf chars is unicode, S will be converted "
               "to unicode before stripping"),
    STR_METHOD("swapcase", str_swapcase, METH_NOARGS,
               "S.swapcase() -> string\n\nReturn a copy of the string S with uppercase "
               "characters\nconverted to lowercase and vice versa."),
    STR_METHOD("translate", str_translate, METH_VARARGS,
               "S.translate(table [,deletechars]) -> string\n\nReturn a copy of the string S, "
               "where all characters occurring\nin the optional argument deletechars are "
               "removed, and the\nremaining characters have been mapped through the given\n"
               "translation table, which must be a string of length 256."),
    STR_METHOD("title", str_title, METH_NOARGS,
               "S.title() -> string\n\nReturn a titlecased version of S, i.e. words start "
               "with uppercase\ncharacters, all remaining cased characters have lowercase."),
    STR_METHOD("ljust", str_ljust, METH_VARARGS,
               "S.ljust(width[, fillchar]) -> string\n\nReturn S left justified in a string "
               "of length width. Padding is\ndone using the specified fill character (default "
               "is a space)."),
    STR_METHOD("rjust", str_rjust, METH_VARARGS,
               "S.rjust(width[, fillchar]) -> string\n\nReturn S right justified in a string "
               "of length width. Padding is\ndone using the specified fill character (default "
               "is a space)"),
    STR_METHOD("center", str_center, METH_VARARGS,
               "S.center(width[, fillchar]) -> string\n\nReturn S centered in a string of "
               "length width. Padding is\ndone using the specified fill character (default is "
               "a space)"),
    STR_METHOD("zfill", str_zfill, METH_VARARGS,
               "S.zfill(width) -> string\n\nPad a numeric string S with zeros on the left, to "
               "fill a field\nof the specified width.  The string S is never truncated."),
    STR_METHOD("encode", str_encode, METH_VARARGS,
               "S.encode([encoding[,errors]]) -> object\n\nEncodes S using the codec "
               "registered for encoding. encoding defaults\nto the default encoding. errors "
               "may be given to set a different error\nhandling scheme. Default is 'strict' "
               "meaning that encoding errors raise\na UnicodeEncodeError. Other possible "
               "values are 'ignore', 'replace' and\n'xmlcharrefreplace' as well as any other "
               "name registered with\ncodecs.register_error that is able to handle "
               "UnicodeEncodeErrors."),
    STR_METHOD("decode", str_decode, METH_VARARGS,
               "S.decode([encoding[,errors]]) -> object\n\nDecodes S using the codec "
               "registered for encoding. encoding defaults\nto the default encoding. errors "
               "may be given to set a different error\nhandling scheme. Default is 'strict' "
               "meaning that encoding errors raise\na UnicodeDecodeError. Other possible "
               "values are 'ignore' and 'replace'\nas well as any other name registerd with "
               "codecs.register_error that is\nable to handle UnicodeDecodeErrors."),
    STR_METHOD("expandtabs", str_expandtabs, METH_VARARGS,
               "S.expandtabs([tabsize]) -> string\n\nReturn a copy of S where all tab "
               "characters are expanded using spaces.\nIf tabsize is not given, a tab size of "
               "8 characters is assumed."),
    STR_METHOD("splitlines", str_splitlines, METH_VARARGS,
               "S.splitlines([keepends]) -> list of strings\n\nReturn a list of the lines in "
               "S, breaking at line boundaries.\nLine breaks are not included in the resulting "
               "list unless keepends\nis given and true."),
    STR_METHOD("__getnewargs__", str_getnewargs, METH_NOARGS, nullptr),
    {nullptr, nullptr, 0, nullptr},
};
