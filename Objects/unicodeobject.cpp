// The unicode type: storage of 16-bit code units with a free list, the
// shared empty string and the one-character cache; the default encoding;
// conversion by encoding name; construction; the type's slots.
#define UM_SOURCE_FILE "Objects/unicodeobject"
#include "unicodeimpl.hpp"
#include "umref.hpp"

namespace {

// Dead exact records kept for reuse, chained through their first word.
constexpr int kMaxFreeList = 1024;
// Buffers of at most this many units stay attached to records on the list.
constexpr int kKeepBufferUnits = 8;

// Head of the chain of dead records. A record with a buffer has room for at least length + 1
// units, and one without a buffer has length 0.
UmUnicodeObject *free_list = nullptr;
int free_count = 0;
// Holds one reference of its own. It is null until _UmUnicode_Init builds it and again once
// UmUnicode_Fini has started.
UmUnicodeObject *unicode_empty = nullptr;
// Filled on demand by one_unit. Each filled slot owns a reference, so a cached character stays
// alive until UmUnicode_Fini.
UmUnicodeObject *unicode_latin1[256];

constexpr size_t kEncodingBufferSize = 100;
char default_encoding[kEncodingBufferSize] = "ascii";

// The link lies over the object header, so memcpy reads it without treating that word as a pointer
// field.
UmUnicodeObject *free_list_next(UmUnicodeObject *u) {
    UmUnicodeObject *next;
    memcpy(&next, reinterpret_cast<const char *>(u), sizeof(UmUnicodeObject *));
    return next;
}

void free_list_push(UmUnicodeObject *u) {
    memcpy(reinterpret_cast<char *>(u), &free_list, sizeof(UmUnicodeObject *));
    free_list = u;
    free_count++;
}

// Bytes of a buffer of n + 1 units; 0 when that does not fit size_t.
size_t buffer_bytes(int n) {
    // The cast comes before the addition because n + 1 would overflow int at INT_MAX.
    if (n < 0 || static_cast<size_t>(n) + 1 > SIZE_MAX / sizeof(Um_UNICODE))
        return 0;
    // The extra unit is the terminator: n = 3 gives 8 bytes and n = 0 gives 2, so a result of 0
    // can only mean failure.
    return (static_cast<size_t>(n) + 1) * sizeof(Um_UNICODE);
}

bool is_shared(UmUnicodeObject *u) {
    return u == unicode_empty ||
           (u->length == 1 && u->u_str && u->u_str[0] < 256 && unicode_latin1[u->u_str[0]] == u);
}

// Returns a new reference to a record of n units whose contents the caller must fill. Only the
// first unit and the terminator are set. For n = 0 the result is normally the shared empty string,
// which must not be written to.
UmUnicodeObject *unicode_alloc(int n) {
    if (n == 0 && unicode_empty != nullptr) {
        Um_INCREF(unicode_empty);
        return unicode_empty;
    }
    if (n < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    size_t bytes = buffer_bytes(n);
    if (bytes == 0)
        return reinterpret_cast<UmUnicodeObject *>(UmErr_NoMemory());

    UmUnicodeObject *u;
    if (free_list != nullptr) {
        u = free_list;
        free_list = free_list_next(u);
        free_count--;
        if (u->u_str != nullptr) {
            // The old length is a lower bound on the buffer's capacity. A record that held 5 units
            // (12 bytes) serves a request for 3 as it is, while a request for 7 grows the buffer
            // to 16 bytes.
            if (u->length < n) {
                if (is_shared(u)) {
                    UmMem_Free(u->u_str);
                    UmObject_Free(u);
                    UmErr_SetString(UmExc_SystemError, "can't resize shared unicode objects");
                    return nullptr;
                }
                // The result goes to a separate pointer because a failed realloc leaves the old
                // buffer allocated, and it still has to be freed.
                Um_UNICODE *p = static_cast<Um_UNICODE *>(UmMem_Realloc(u->u_str, bytes));
                if (p == nullptr) {
                    UmMem_Free(u->u_str);
                    UmObject_Free(u);
                    return reinterpret_cast<UmUnicodeObject *>(UmErr_NoMemory());
                }
                u->u_str = p;
            }
        } else {
            u->u_str = static_cast<Um_UNICODE *>(UmMem_Malloc(bytes));
        }
        u->defenc = nullptr;
        // The free-list link overwrote the first word of the header, so the header must be set up
        // again before the record is used as an object.
        UmObject_INIT(u, &UmUnicode_Type);
        // Covers the malloc for a record that came off the list without a buffer. The record is
        // already unlinked, so it is freed here.
        if (u->u_str == nullptr) {
            UmObject_Free(u);
            return reinterpret_cast<UmUnicodeObject *>(UmErr_NoMemory());
        }
    } else {
        u = UmObject_New(UmUnicodeObject, &UmUnicode_Type);
        if (u == nullptr)
            return nullptr;
        u->u_str = static_cast<Um_UNICODE *>(UmMem_Malloc(bytes));
        if (u->u_str == nullptr) {
            UmObject_Free(u);
            return reinterpret_cast<UmUnicodeObject *>(UmErr_NoMemory());
        }
    }
    // Gives the first unit a defined value before the caller fills the buffer. For n = 0 this is
    // the same unit as the terminator.
    u->u_str[0] = 0;
    u->u_str[n] = 0;
    u->length = n;
    // -1 marks the hash as not yet computed.
    u->hash = -1;
    u->defenc = nullptr;
    return u;
}

void unicode_dealloc(UmObject *op) {
    UmUnicodeObject *u = reinterpret_cast<UmUnicodeObject *>(op);
    // Only exact instances are recycled, since unicode_alloc hands records out as plain unicode
    // objects. Subtype instances, and all records once the list is full, go back through tp_free.
    if (UmUnicode_CheckExact(op) && free_count < kMaxFreeList) {
        if (u->length > kKeepBufferUnits) {
            UmMem_Free(u->u_str);
            u->u_str = nullptr;
            // The length must drop to 0 with the buffer, to match the null pointer while the
            // record is on the list.
            u->length = 0;
        }
        // Must come before the push: a listed record carries no cached encoding, and unicode_alloc
        // overwrites the field without releasing it.
        Um_CLEAR(u->defenc);
        free_list_push(u);
    } else {
        UmMem_Free(u->u_str);
        Um_XDECREF(u->defenc);
        op->ob_type->tp_free(op);
    }
}

// Returns a new reference. Units below 256 share one object per value, so callers must not modify
// the result. Higher units get a fresh object each time.
UmObject *one_unit(Um_UNICODE unit) {
    if (unit < 256) {
        UmUnicodeObject *u = unicode_latin1[unit];
        if (u == nullptr) {
            u = unicode_alloc(1);
            if (u == nullptr)
                return nullptr;
            u->u_str[0] = unit;
            // The reference from unicode_alloc now belongs to the cache, and the increment below
            // makes the caller's own.
            unicode_latin1[unit] = u;
        }
        Um_INCREF(u);
        return reinterpret_cast<UmObject *>(u);
    }
    UmUnicodeObject *u = unicode_alloc(1);
    if (u == nullptr)
        return nullptr;
    u->u_str[0] = unit;
    return reinterpret_cast<UmObject *>(u);
}

// --- Slots --------------------------------------------------------------

int unicode_compare(UmObject *a, UmObject *b) {
    // The order is by code unit, not by code point: a surrogate pair starting with 0xD800 sorts
    // before the single unit 0xFFFF.
    const Um_UNICODE *s1 = UmUnicode_AS_UNICODE(a), *s2 = UmUnicode_AS_UNICODE(b);
    int n1 = UmUnicode_GET_SIZE(a), n2 = UmUnicode_GET_SIZE(b);
    int n = n1 < n2 ? n1 : n2;
    for (int i = 0; i < n; i++)
        if (s1[i] != s2[i])
            return s1[i] < s2[i] ? -1 : 1;
    // With a common prefix the shorter string is smaller: lengths 2 and 3 give -1, 3 and 2 give 1,
    // and equal lengths give 0.
    return n1 < n2 ? -1 : n1 != n2;
}

UmObject *unicode_repr(UmObject *u) {
    return _UmUnicode_EscapeEncode(UmUnicode_AS_UNICODE(u), UmUnicode_GET_SIZE(u), 1);
}

long unicode_hash(UmObject *op) {
    UmUnicodeObject *u = reinterpret_cast<UmUnicodeObject *>(op);
    if (u->hash != -1)
        return u->hash;
    const Um_UNICODE *p = u->u_str;
    int n = u->length;
    // For an empty string this reads the terminator, so x starts at 0 and the hash is 0.
    uint32_t x = static_cast<uint32_t>(p[0]) << 7;
    for (int i = 0; i < n; i++)
        x = (x * 1000003u) ^ p[i];
    x ^= static_cast<uint32_t>(n);
    // Going through int32_t gives the same signed value whatever the width of long. The single
    // unit 97 hashes to -468864544.
    long h = static_cast<long>(static_cast<int32_t>(x));
    // -1 is taken as the mark for "not computed", so a hash that comes out as -1 is stored as -2.
    if (h == -1)
        h = -2;
    u->hash = h;
    return h;
}

// Makes a new string on each call with the default encoding; unlike
// _UmUnicode_AsDefaultEncodedString, it neither reads nor fills defenc.
UmObject *unicode_str(UmObject *u) { return UmUnicode_AsEncodedString(u, nullptr, nullptr); }

// With the CHECKTYPES flag this slot can also be called when only the right operand is unicode, so
// the left one is tested first.
UmObject *unicode_mod(UmObject *v, UmObject *w) {
    if (!UmUnicode_Check(v))
        Um_RETURN_NOTIMPLEMENTED;
    return UmUnicode_Format(v, w);
}

int unicode_length(UmObject *u) { return UmUnicode_GET_SIZE(u); }

UmObject *unicode_repeat(UmObject *op, int k) {
    if (k < 0)
        k = 0;
    // A subtype instance is copied even for k == 1, so the result is an exact unicode object.
    if (k == 1 && UmUnicode_CheckExact(op)) {
        Um_INCREF(op);
        return op;
    }
    int len = UmUnicode_GET_SIZE(op);
    // The product of two ints fits in 64 bits, so the limits can be tested after multiplying. The
    // second limit refuses exactly INT_MAX units, whose buffer with terminator would need 2^32
    // bytes.
    int64_t product = static_cast<int64_t>(len) * k;
    if (product > INT_MAX || (product + 1) * 2 > static_cast<int64_t>(UINT32_MAX)) {
        UmErr_SetString(UmExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    int n = static_cast<int>(product);
    UmUnicodeObject *r = unicode_alloc(n);
    // For n == 0 the result is the shared empty string. Going on would copy len units into its
    // buffer, as with "abc" times 0.
    if (r == nullptr || n == 0)
        return reinterpret_cast<UmObject *>(r);
    const Um_UNICODE *src = UmUnicode_AS_UNICODE(op);
    Um_UNICODE *dst = r->u_str;
    if (len == 1) {
        for (int i = 0; i < n; i++)
            dst[i] = src[0];
    } else {
        // Copy once, then double what is already there.
        memcpy(dst, src, len * sizeof(Um_UNICODE));
        // For len = 3 and k = 5, n is 15 and done goes 3, 6, 12, 15. A chunk is never longer than
        // done, so source and target don't overlap, and comparing with n - done avoids doubling
        // done past the int range.
        int done = len;
        while (done < n) {
            int chunk = done <= n - done ? done : n - done;
            memcpy(dst + done, dst, chunk * sizeof(Um_UNICODE));
            done += chunk;
        }
    }
    return reinterpret_cast<UmObject *>(r);
}

// Takes a position that has already been adjusted: a negative i is an error here, not an offset
// from the end.
UmObject *unicode_item(UmObject *op, int i) {
    if (i < 0 || i >= UmUnicode_GET_SIZE(op)) {
        UmErr_SetString(UmExc_IndexError, "string index out of range");
        return nullptr;
    }
    return one_unit(UmUnicode_AS_UNICODE(op)[i]);
}

UmObject *unicode_slice(UmObject *op, int start, int end) {
    int len = UmUnicode_GET_SIZE(op);
    if (start < 0)
        start = 0;
    if (end < 0)
        end = 0;
    if (end > len)
        end = len;
    // Returning the same object is limited to exact instances; a full slice of a subtype instance
    // is copied into a plain unicode object.
    if (start <= 0 && end == len && UmUnicode_CheckExact(op)) {
        Um_INCREF(op);
        return op;
    }
    // Bounds that cross give an empty result: start 3 and end 2 become 2 and 2. After this, start
    // is at most len, so the pointer passed on stays within the buffer.
    if (start > end)
        start = end;
    return UmUnicode_FromUnicode(UmUnicode_AS_UNICODE(op) + start, end - start);
}

UmObject *unicode_subscript(UmObject *op, UmObject *key) {
    if (UmInt_Check(key) || UmLong_Check(key)) {
        long i = UmInt_Check(key) ? UmInt_AS_LONG(key) : UmLong_AsLong(key);
        // -1 is also a valid index, so only a pending exception tells a failed conversion apart
        // from it.
        if (i == -1 && UmErr_Occurred())
            return nullptr;
        // The length is added once. On 5 units, -1 becomes 4, and -6 becomes -1, which
        // unicode_item refuses.
        if (i < 0)
            i += UmUnicode_GET_SIZE(op);
        return unicode_item(op, static_cast<int>(i));
    }
    if (UmSlice_Check(key)) {
        int start, stop, step, slicelength;
        // Clips the slice to the string. For 5 units and [::-2] it gives start 4, step -2 and
        // slicelength 3, so the loop below reads positions 4, 2 and 0.
        if (UmSlice_GetIndicesEx(reinterpret_cast<UmSliceObject *>(key), UmUnicode_GET_SIZE(op),
                                 &start, &stop, &step, &slicelength) < 0)
            return nullptr;
        if (slicelength <= 0)
            return umunicode::empty_string();
        Um_UNICODE *tmp =
            static_cast<Um_UNICODE *>(UmMem_Malloc(buffer_bytes(slicelength)));
        if (tmp == nullptr)
            return UmErr_NoMemory();
        const Um_UNICODE *src = UmUnicode_AS_UNICODE(op);
        // Index by position rather than stepping past the last unit: with a
        // step near the int range, one step more would overflow.
        for (int i = 0; i < slicelength; i++)
            tmp[i] = src[start + i * step];
        // The units are copied, so tmp is freed whether or not this succeeds. Going through
        // UmUnicode_FromUnicode also lets a one-unit result come from the cache.
        UmObject *r = UmUnicode_FromUnicode(tmp, slicelength);
        UmMem_Free(tmp);
        return r;
    }
    UmErr_SetString(UmExc_TypeError, "string indices must be integers");
    return nullptr;
}

// Exposes the raw units in memory order and returns their size in bytes, without the terminator.
// The pointer refers to the object's own buffer, so it is valid only while the object lives and is
// not resized.
int unicode_getreadbuffer(UmObject *self, int index, void **ptr) {
    if (index != 0) {
        UmErr_SetString(UmExc_SystemError, "accessing non-existent unicode segment");
        return -1;
    }
    *ptr = UmUnicode_AS_UNICODE(self);
    return UmUnicode_GET_SIZE(self) * static_cast<int>(sizeof(Um_UNICODE));
}

int unicode_getwritebuffer(UmObject *, int, void **) {
    UmErr_SetString(UmExc_TypeError, "cannot use unicode as modifiable buffer");
    return -1;
}

int unicode_getsegcount(UmObject *self, int *lenp) {
    if (lenp)
        *lenp = UmUnicode_GET_SIZE(self) * static_cast<int>(sizeof(Um_UNICODE));
    return 1;
}

int unicode_getcharbuffer(UmObject *self, int index, const char **ptr) {
    if (index != 0) {
        UmErr_SetString(UmExc_SystemError, "accessing non-existent unicode segment");
        return -1;
    }
    // A borrowed reference held in defenc, so the pointer handed out stays valid after return for
    // as long as that cache entry does.
    UmObject *str = _UmUnicode_AsDefaultEncodedString(self, nullptr);
    if (str == nullptr)
        return -1;
    *ptr = UmString_AS_STRING(str);
    return UmString_GET_SIZE(str);
}

// --- Construction ---------------------------------------------------------

const char *const unicode_kwlist[] = {"string", "encoding", "errors", nullptr};

// The plain unicode value of the constructor's arguments.
UmObject *unicode_value(UmObject *args, UmObject *kwds) {
    UmObject *x = nullptr;
    const char *encoding = nullptr, *errors = nullptr;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|Oss:unicode", unicode_kwlist, &x, &encoding,
                                     &errors))
        return nullptr;
    // Without a string argument the result is empty even if an encoding was named; the name is not
    // looked up.
    if (x == nullptr)
        return umunicode::empty_string();
    // Naming either encoding or errors asks for decoding, and UmUnicode_FromEncodedObject then
    // refuses an argument that is already unicode.
    if (encoding == nullptr && errors == nullptr)
        return UmObject_Unicode(x);
    return UmUnicode_FromEncodedObject(x, encoding, errors);
}

// Builds the plain value first and copies it into an instance allocated by the subtype, because
// the plain value may be a shared object of another type.
UmObject *unicode_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    UmRef tmp(unicode_value(args, kwds));
    if (!tmp)
        return nullptr;
    // The value may be a subtype instance from __unicode__: take its units.
    if (!UmUnicode_Check(tmp.get())) {
        UmErr_Format(UmExc_TypeError, "coercing to Unicode: need string or buffer, %.80s found",
                     tmp->ob_type->tp_name);
        return nullptr;
    }
    int n = UmUnicode_GET_SIZE(tmp.get());
    UmObject *obj = type->tp_alloc(type, n);
    if (obj == nullptr)
        return nullptr;
    UmUnicodeObject *u = reinterpret_cast<UmUnicodeObject *>(obj);
    size_t bytes = buffer_bytes(n);
    u->u_str = bytes ? static_cast<Um_UNICODE *>(UmMem_Malloc(bytes)) : nullptr;
    if (u->u_str == nullptr) {
        // The instance must not release a buffer it never had.
        u->length = 0;
        Um_DECREF(obj);
        return UmErr_NoMemory();
    }
    // The byte count includes the terminator, so it is copied along with the units.
    memcpy(u->u_str, UmUnicode_AS_UNICODE(tmp.get()), bytes);
    u->length = n;
    // Equal units have an equal hash, so a computed value carries over, and so does the -1 that
    // means none yet.
    u->hash = reinterpret_cast<UmUnicodeObject *>(tmp.get())->hash;
    u->defenc = nullptr;
    return obj;
}

// For the exact type the result may be an existing object, such as the shared empty string. A
// subtype needs an instance of its own.
UmObject *unicode_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    if (type != &UmUnicode_Type)
        return unicode_subtype_new(type, args, kwds);
    return unicode_value(args, kwds);
}

UmNumberMethods unicode_as_number = {
    .nb_remainder = unicode_mod,
};

UmSequenceMethods unicode_as_sequence = {
    .sq_length = unicode_length,
    .sq_concat = UmUnicode_Concat,
    .sq_repeat = unicode_repeat,
    .sq_item = unicode_item,
    .sq_slice = unicode_slice,
    .sq_contains = UmUnicode_Contains,
};

UmMappingMethods unicode_as_mapping = {
    .mp_length = unicode_length,
    .mp_subscript = unicode_subscript,
};

// The read buffer gives raw 16-bit units, while the character buffer gives the string in the
// default encoding, so the two differ in content and length.
UmBufferProcs unicode_as_buffer = {
    .bf_getreadbuffer = unicode_getreadbuffer,
    .bf_getwritebuffer = unicode_getwritebuffer,
    .bf_getsegcount = unicode_getsegcount,
    .bf_getcharbuffer = unicode_getcharbuffer,
};

const char unicode_doc[] =
    "unicode(string [, encoding[, errors]]) -> object\n\n"
    "Create a new Unicode object from the given encoded string.\n"
    "encoding defaults to the current default string encoding.\n"
    "errors can be 'strict', 'replace' or 'ignore' and defaults to 'strict'.";

}  // namespace

extern "C" {

// BASETYPE allows subclasses, which is why code here that reuses or recycles objects tests with
// CheckExact. _UmUnicode_Init has to run UmType_Ready on this type.
UmTypeObject UmUnicode_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "unicode",
    .tp_basicsize = sizeof(UmUnicodeObject),
    .tp_itemsize = 0,
    .tp_dealloc = unicode_dealloc,
    .tp_compare = unicode_compare,
    .tp_repr = unicode_repr,
    .tp_as_number = &unicode_as_number,
    .tp_as_sequence = &unicode_as_sequence,
    .tp_as_mapping = &unicode_as_mapping,
    .tp_hash = unicode_hash,
    .tp_str = unicode_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_as_buffer = &unicode_as_buffer,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = unicode_doc,
    .tp_methods = _UmUnicode_Methods,
    .tp_base = &UmBaseString_Type,
    .tp_new = unicode_new,
    .tp_free = UmObject_Free,
};

UmObject *_UmUnicode_New(int length) {
    return reinterpret_cast<UmObject *>(unicode_alloc(length));
}

// Copies size units. A null u asks for an object the caller will fill, so the one-character cache
// is passed over: a cached object must not be written to.
UmObject *UmUnicode_FromUnicode(const Um_UNICODE *u, int size) {
    if (size < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (u != nullptr) {
        // The empty string is missing only during start-up and finalisation; then unicode_alloc
        // below makes a separate one.
        if (size == 0 && unicode_empty != nullptr)
            return umunicode::empty_string();
        if (size == 1 && u[0] < 256)
            return one_unit(u[0]);
    }
    UmUnicodeObject *r = unicode_alloc(size);
    if (r == nullptr)
        return nullptr;
    if (u != nullptr && size > 0)
        memcpy(r->u_str, u, size * sizeof(Um_UNICODE));
    return reinterpret_cast<UmObject *>(r);
}

// Copies units one for one. Unlike UmUnicode_FromUnicode, it does not use the one-character cache.
UmObject *UmUnicode_FromWideChar(const Um_UNICODE *w, int size) {
    if (w == nullptr || size < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmUnicodeObject *r = unicode_alloc(size);
    if (r == nullptr)
        return nullptr;
    if (size > 0)
        memcpy(r->u_str, w, size * sizeof(Um_UNICODE));
    return reinterpret_cast<UmObject *>(r);
}

int UmUnicode_AsWideChar(UmObject *unicode, Um_UNICODE *w, int size) {
    if (unicode == nullptr || w == nullptr || size < 0) {
        UmErr_BadInternalCall();
        return -1;
    }
    int len = UmUnicode_GET_SIZE(unicode);
    // A terminator is written only if there is room. For 3 units, a buffer of 4 receives 4 and one
    // of 3 receives 3 without a terminator; both calls return 3.
    if (size > len) {
        memcpy(w, UmUnicode_AS_UNICODE(unicode), (len + 1) * sizeof(Um_UNICODE));
        return len;
    }
    memcpy(w, UmUnicode_AS_UNICODE(unicode), size * sizeof(Um_UNICODE));
    return size;
}

UmObject *UmUnicode_FromOrdinal(int ordinal) {
    // As unsigned, a negative ordinal becomes a huge value, so one comparison covers both ends of
    // the range. Surrogate values are accepted as they are.
    if (static_cast<unsigned>(ordinal) > 0xFFFF) {
        UmErr_SetString(UmExc_ValueError,
                        "unichr() arg not in range(0x10000) (narrow Umbrix build)");
        return nullptr;
    }
    return one_unit(static_cast<Um_UNICODE>(ordinal));
}

// Returns the object's own buffer, not a copy. UmUnicode_Resize may move it, so the pointer must
// be fetched again after a resize.
Um_UNICODE *UmUnicode_AsUnicode(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmUnicode_AS_UNICODE(unicode);
}

int UmUnicode_GetSize(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return -1;
    }
    return UmUnicode_GET_SIZE(unicode);
}

Um_UNICODE UmUnicode_GetMax(void) { return 0xFFFF; }

// Changes the length in place or replaces *p, so callers must use *p afterwards and not an older
// copy of the pointer. On failure *p still holds the old object.
int UmUnicode_Resize(UmObject **p, int length) {
    if (p == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    UmUnicodeObject *v = reinterpret_cast<UmUnicodeObject *>(*p);
    // Needs a single reference: other holders would see the string change under them.
    if (v == nullptr || !UmUnicode_Check(*p) || v->ob_refcnt != 1 || length < 0) {
        UmErr_BadInternalCall();
        return -1;
    }
    if (length != v->length) {
        // Such an object may be one of the shared ones, so its contents move to another record and
        // the original stays as it was.
        if (v == unicode_empty || v->length == 1) {
            UmUnicodeObject *w = unicode_alloc(length);
            if (w == nullptr)
                return -1;
            // When this shrinks to 0, w may be the shared empty string; keep is then 0 and nothing
            // is written to it.
            int keep = v->length < length ? v->length : length;
            if (keep > 0)
                memcpy(w->u_str, v->u_str, keep * sizeof(Um_UNICODE));
            Um_DECREF(*p);
            *p = reinterpret_cast<UmObject *>(w);
            return 0;
        }
        size_t bytes = buffer_bytes(length);
        Um_UNICODE *np = bytes ? static_cast<Um_UNICODE *>(UmMem_Realloc(v->u_str, bytes))
                               : nullptr;
        if (np == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
        // Shrinking a longer string to 0 also ends here, so an empty string need not be the
        // unicode_empty object. Test the length, not the identity.
        v->u_str = np;
        v->u_str[length] = 0;
        v->length = length;
    }
    // Done even when the length is unchanged, because the caller may have written new units into
    // the buffer and both cached values depend on them.
    Um_CLEAR(v->defenc);
    v->hash = -1;
    return 0;
}

const char *UmUnicode_GetDefaultEncoding(void) { return default_encoding; }

int UmUnicode_SetDefaultEncoding(const char *encoding) {
    if (encoding == nullptr) {
        UmErr_BadArgument();
        return -1;
    }
    // Looked up only to make sure that the codec exists, so an unknown name fails here and leaves
    // the default as it was.
    UmObject *codec = _UmCodec_Lookup(encoding);
    if (codec == nullptr)
        return -1;
    Um_DECREF(codec);
    // The name is compared byte for byte later; a cut name would be another
    // name, so one that does not fit is refused.
    if (strlen(encoding) >= kEncodingBufferSize) {
        // The longest name accepted is 99 characters, which leaves one byte for the terminator.
        UmErr_SetString(UmExc_ValueError, "default encoding name too long");
        return -1;
    }
    strcpy(default_encoding, encoding);
    return 0;
}

// --- Conversion by encoding name -----------------------------------------

UmObject *UmUnicode_Decode(const char *s, int size, const char *encoding, const char *errors) {
    if (encoding == nullptr)
        encoding = default_encoding;
    // These names skip the codec registry. The match is exact, so another spelling such as "UTF-8"
    // takes the general route below.
    if (strcmp(encoding, "utf-8") == 0)
        return UmUnicode_DecodeUTF8(s, size, errors);
    if (strcmp(encoding, "latin-1") == 0)
        return UmUnicode_DecodeLatin1(s, size, errors);
    if (strcmp(encoding, "ascii") == 0)
        return UmUnicode_DecodeASCII(s, size, errors);

    UmRef buffer(UmBuffer_FromMemory(const_cast<char *>(s), size));
    if (!buffer)
        return nullptr;
    UmRef unicode(UmCodec_Decode(buffer.get(), encoding, errors));
    if (!unicode)
        return nullptr;
    // A registered codec can return any object, but callers rely on getting unicode.
    if (!UmUnicode_Check(unicode.get())) {
        UmErr_Format(UmExc_TypeError, "decoder did not return an unicode object (type=%.400s)",
                     unicode->ob_type->tp_name);
        return nullptr;
    }
    return unicode.release();
}

UmObject *UmUnicode_FromEncodedObject(UmObject *obj, const char *encoding, const char *errors) {
    if (obj == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    const char *s;
    int len;
    if (UmUnicode_Check(obj)) {
        UmErr_SetString(UmExc_TypeError, "decoding Unicode is not supported");
        return nullptr;
    }
    if (UmString_Check(obj)) {
        s = UmString_AS_STRING(obj);
        len = UmString_GET_SIZE(obj);
    } else if (UmObject_AsCharBuffer(obj, &s, &len)) {
        // Only a TypeError is reworded to name the offending type; other exceptions pass through
        // unchanged.
        if (UmErr_ExceptionMatches(UmExc_TypeError))
            UmErr_Format(UmExc_TypeError,
                         "coercing to Unicode: need string or buffer, %.80s found",
                         obj->ob_type->tp_name);
        return nullptr;
    }
    // Empty input returns before any codec is consulted, so an unknown encoding name goes
    // unreported.
    if (len == 0)
        return umunicode::empty_string();
    return UmUnicode_Decode(s, len, encoding, errors);
}

// Returns a new reference in each successful case: the object itself if exact, a plain copy for a
// subtype instance, and otherwise the result of strict decoding.
UmObject *UmUnicode_FromObject(UmObject *obj) {
    if (obj == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (UmUnicode_CheckExact(obj)) {
        Um_INCREF(obj);
        return obj;
    }
    if (UmUnicode_Check(obj))
        return UmUnicode_FromUnicode(UmUnicode_AS_UNICODE(obj), UmUnicode_GET_SIZE(obj));
    return UmUnicode_FromEncodedObject(obj, default_encoding, "strict");
}

UmObject *UmUnicode_AsEncodedString(UmObject *unicode, const char *encoding, const char *errors) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    if (encoding == nullptr)
        encoding = default_encoding;
    // The direct encoders are used only without an errors name. With one, even "utf-8" goes
    // through the registry, unlike in UmUnicode_Decode, which passes errors to its direct
    // decoders.
    if (errors == nullptr) {
        const Um_UNICODE *s = UmUnicode_AS_UNICODE(unicode);
        int n = UmUnicode_GET_SIZE(unicode);
        if (strcmp(encoding, "utf-8") == 0)
            return UmUnicode_EncodeUTF8(s, n, nullptr);
        if (strcmp(encoding, "latin-1") == 0)
            return UmUnicode_EncodeLatin1(s, n, nullptr);
        if (strcmp(encoding, "ascii") == 0)
            return UmUnicode_EncodeASCII(s, n, nullptr);
    }
    UmRef v(UmCodec_Encode(unicode, encoding, errors));
    if (!v)
        return nullptr;
    if (!UmString_Check(v.get())) {
        UmErr_Format(UmExc_TypeError, "encoder did not return a string object (type=%.400s)",
                     v->ob_type->tp_name);
        return nullptr;
    }
    return v.release();
}

UmObject *UmUnicode_Encode(const Um_UNICODE *s, int size, const char *encoding,
                           const char *errors) {
    UmRef unicode(UmUnicode_FromUnicode(s, size));
    if (!unicode)
        return nullptr;
    return UmUnicode_AsEncodedString(unicode.get(), encoding, errors);
}

// Returns a borrowed reference that callers must not release. It lasts until the object dies or is
// resized.
UmObject *_UmUnicode_AsDefaultEncodedString(UmObject *unicode, const char *errors) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    UmUnicodeObject *u = reinterpret_cast<UmUnicodeObject *>(unicode);
    if (u->defenc != nullptr)
        return u->defenc;
    // On failure v is null, so defenc stays empty and the next call tries again.
    UmObject *v = UmUnicode_AsEncodedString(unicode, nullptr, errors);
    // The result is borrowed: it lives in the cache whatever the errors
    // name, so that it is neither leaked nor freed under the caller.
    u->defenc = v;
    return v;
}

UmObject *UmUnicode_AsDecodedObject(UmObject *unicode, const char *encoding, const char *errors) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    // The result is passed on as the codec gave it, with no check of its type, unlike in
    // UmUnicode_Decode.
    return UmCodec_Decode(unicode, encoding ? encoding : default_encoding, errors);
}

UmObject *UmUnicode_AsEncodedObject(UmObject *unicode, const char *encoding, const char *errors) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmCodec_Encode(unicode, encoding ? encoding : default_encoding, errors);
}

// --- Start-up and finalisation --------------------------------------------

void _UmUnicode_Init(void) {
    free_list = nullptr;
    free_count = 0;
    for (auto &slot : unicode_latin1)
        slot = nullptr;
    // Must be null before the call below, or unicode_alloc would return the old object instead of
    // building one. The free list is reset earlier because unicode_alloc draws on it.
    unicode_empty = nullptr;
    unicode_empty = unicode_alloc(0);
    if (unicode_empty == nullptr)
        Um_FatalError("Can't initialize 'unicode'");
    strcpy(default_encoding, "ascii");
    if (UmType_Ready(&UmUnicode_Type) < 0)
        Um_FatalError("Can't initialize 'unicode'");
}

// The shared objects go first and the free list last, because releasing them can push their
// records onto that list.
void UmUnicode_Fini(void) {
    UmObject *empty = reinterpret_cast<UmObject *>(unicode_empty);
    unicode_empty = nullptr;
    Um_XDECREF(empty);
    for (auto &slot : unicode_latin1) {
        UmObject *u = reinterpret_cast<UmObject *>(slot);
        // The slot is cleared before the release, so the cache does not point to a dying object.
        slot = nullptr;
        Um_XDECREF(u);
    }
    for (UmUnicodeObject *u = free_list; u != nullptr;) {
        // The link must be read before the record that holds it is freed.
        UmUnicodeObject *next = free_list_next(u);
        UmMem_Free(u->u_str);
        Um_XDECREF(u->defenc);
        UmObject_Free(u);
        u = next;
    }
    free_list = nullptr;
    free_count = 0;
}

}  // extern "C"

// Returns a new reference that the caller owns, also when no shared object exists and a separate
// one is made.
UmObject *umunicode::empty_string() {
    if (unicode_empty == nullptr)
        return reinterpret_cast<UmObject *>(unicode_alloc(0));
    Um_INCREF(unicode_empty);
    return reinterpret_cast<UmObject *>(unicode_empty);
}
