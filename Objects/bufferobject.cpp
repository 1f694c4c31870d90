// buffer objects: views of the bytes of another object (through its buffer
// slots) or of raw memory, located afresh at every use.
#define UM_SOURCE_FILE "Objects/bufferobject"
#include "Umbrix.h"

#include <stdint.h>
#include <string.h>

namespace {

// Lets a range of bytes that belongs to another object, or to raw memory, be read, compared,
// hashed and, when writable, overwritten in place. For another object the record keeps a base, an
// offset and a length instead of an address, and get_buf turns them into a pointer and a size
// whenever a slot needs the bytes. The constructors meet in buffer_from_memory, except the one
// that allocates its bytes behind the record. Items, slices and repeats copy the bytes into a str,
// while the buffer slots pass the located pointer on, so a view can itself be the base of another
// view.
struct UmBufferObject {
    UmObject_HEAD
    UmObject *bu_base;  // null for raw memory
    // Read only when bu_base is null. For UmBuffer_New it points just past the record in the same
    // allocation; for the memory constructors it is the caller's address, which buffer_dealloc
    // does not free.
    void *bu_ptr;
    int bu_size;  // UmBuffer_FROM_END: up to the end of the base
    // Not negative, because the constructors refuse that. It may lie past the end of the base,
    // which get_buf allows for at each use.
    int bu_offset;
    int bu_readonly;
    // The cached hash, with -1 for "not computed yet". This works because buffer_hash turns a
    // computed -1 into -2.
    long bu_hash;
};

inline UmBufferObject *B(UmObject *o) { return (UmBufferObject *)o; }

// Locates the viewed bytes. 1 with *ptr and *size set, 0 with an error.
// The view never reaches past the base's current segment.
int get_buf(UmBufferObject *self, void **ptr, int *size) {
    // bu_offset is not applied to raw memory: the constructors that leave bu_base null store an
    // offset of 0.
    if (self->bu_base == nullptr) {
        *ptr = self->bu_ptr;
        // A raw view made with no length shows nothing rather than guess.
        *size = self->bu_size < 0 ? 0 : self->bu_size;
        return 1;
    }
    UmBufferProcs *bp = self->bu_base->ob_type->tp_as_buffer;
    // The null second argument asks for the segment count alone, so a base that is itself a view
    // need not locate its bytes to answer.
    if (bp == nullptr || bp->bf_getsegcount == nullptr ||
        bp->bf_getsegcount(self->bu_base, nullptr) != 1) {
        UmErr_SetString(UmExc_TypeError, "single-segment buffer object expected");
        return 0;
    }
    // The view's own mode picks the slot, so a read-write view asks its base for writing even when
    // the caller only wants to read.
    getreadbufferproc proc = self->bu_readonly ? bp->bf_getreadbuffer : bp->bf_getwritebuffer;
    if (proc == nullptr) {
        UmErr_SetString(UmExc_TypeError, self->bu_readonly ? "buffer object expected"
                                                           : "buffer is read-only");
        return 0;
    }
    // On a negative count the base's slot has already reported the error, so nothing is set here.
    int count = proc(self->bu_base, 0, ptr);
    if (count < 0)
        return 0;
    // Clamping comes before the pointer is moved, so the pointer stops at the end of the segment
    // at the latest. With 10 bytes and an offset of 12, the offset becomes 10 and the size below
    // becomes 0.
    int offset = self->bu_offset;
    if (offset > count)
        offset = count;
    *ptr = (char *)*ptr + offset;
    // An open-ended view starts from the whole count and is then trimmed. With 10 bytes and an
    // offset of 3, len is 10, 3 + 10 exceeds 10, and len becomes 7.
    int len = self->bu_size == UmBuffer_FROM_END ? count : self->bu_size;
    // The sum is made in 64 bits because an offset and a length near INT_MAX would overflow an
    // int.
    if ((int64_t)offset + len > count)
        len = count - offset;
    *size = len;
    return 1;
}

// The checks come before the allocation, so a refused call has nothing to release. The view takes
// its own reference to base, which may be null; ptr matters only in that case.
UmObject *buffer_from_memory(UmObject *base, int size, int offset, void *ptr, int readonly) {
    if (size < 0 && size != UmBuffer_FROM_END) {
        UmErr_SetString(UmExc_ValueError, "size must be zero or positive");
        return nullptr;
    }
    if (offset < 0) {
        UmErr_SetString(UmExc_ValueError, "offset must be zero or positive");
        return nullptr;
    }
    UmBufferObject *b = (UmBufferObject *)UmObject_Malloc(sizeof(UmBufferObject));
    if (b == nullptr)
        return UmErr_NoMemory();
    UmObject_INIT(b, &UmBuffer_Type);
    Um_XINCREF(base);
    b->bu_base = base;
    b->bu_ptr = ptr;
    b->bu_size = size;
    b->bu_offset = offset;
    b->bu_readonly = readonly;
    b->bu_hash = -1;
    return (UmObject *)b;
}

// Offsets add up and lengths shrink when base is a view of an object, so such views do not pile up
// into chains. A view of raw memory has no underlying object and is kept as the base itself, which
// also keeps alive the bytes that UmBuffer_New put behind its record.
UmObject *buffer_from_object(UmObject *base, int size, int offset, int readonly) {
    if (offset < 0) {
        UmErr_SetString(UmExc_ValueError, "offset must be zero or positive");
        return nullptr;
    }
    if (UmBuffer_Check(base) && B(base)->bu_base != nullptr) {
        // A view of a view refers to the underlying object.
        UmBufferObject *b = B(base);
        // For an inner view of size 10 and offset 4, a request for offset 3 up to the end gets
        // size 7 here and offset 7 below. An offset of 12 gives -2, cut to 0. An open-ended inner
        // view sets no limit, since get_buf trims to the base anyway.
        if (b->bu_size != UmBuffer_FROM_END) {
            int base_size = b->bu_size - offset;
            if (base_size < 0)
                base_size = 0;
            // A negative size other than the marker passes through unchanged and is refused by
            // buffer_from_memory.
            if (size == UmBuffer_FROM_END || size > base_size)
                size = base_size;
        }
        if ((int64_t)offset + b->bu_offset > INT_MAX) {
            UmErr_SetString(UmExc_OverflowError, "buffer offset too large");
            return nullptr;
        }
        offset += b->bu_offset;
        base = b->bu_base;
    }
    return buffer_from_memory(base, size, offset, nullptr, readonly);
}

}  // namespace

extern "C" {

// The result is read-only. Only the presence of the slots is tested; the segment count is checked
// by get_buf at each use. Mind the argument order: offset comes before size here, but after it in
// buffer_from_object.
UmObject *UmBuffer_FromObject(UmObject *base, int offset, int size) {
    UmBufferProcs *pb = base->ob_type->tp_as_buffer;
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr) {
        UmErr_SetString(UmExc_TypeError, "buffer object expected");
        return nullptr;
    }
    return buffer_from_object(base, size, offset, 1);
}

// The write slot must exist but is not called yet, so a base whose slot refuses to write is
// reported at the first access to the bytes.
UmObject *UmBuffer_FromReadWriteObject(UmObject *base, int offset, int size) {
    UmBufferProcs *pb = base->ob_type->tp_as_buffer;
    if (pb == nullptr || pb->bf_getwritebuffer == nullptr || pb->bf_getsegcount == nullptr) {
        UmErr_SetString(UmExc_TypeError, "buffer object expected");
        return nullptr;
    }
    return buffer_from_object(base, size, offset, 0);
}

// The memory is neither copied nor freed by the view, so it must outlive it.
UmObject *UmBuffer_FromMemory(void *ptr, int size) {
    return buffer_from_memory(nullptr, size, 0, ptr, 1);
}

UmObject *UmBuffer_FromReadWriteMemory(void *ptr, int size) {
    return buffer_from_memory(nullptr, size, 0, ptr, 0);
}

// Makes a writable buffer that owns its bytes. Their contents are not set here, so the caller has
// to fill them.
UmObject *UmBuffer_New(int size) {
    if (size < 0) {
        UmErr_SetString(UmExc_ValueError, "size must be zero or positive");
        return nullptr;
    }
    // Written as a subtraction from INT_MAX, so that adding the record's size to a large request
    // cannot overflow.
    if ((size_t)size > (size_t)INT_MAX - sizeof(UmBufferObject))
        return UmErr_NoMemory();
    // The bytes live in the same block, right after the record.
    UmBufferObject *b = (UmBufferObject *)UmObject_Malloc(sizeof(UmBufferObject) + (size_t)size);
    if (b == nullptr)
        return UmErr_NoMemory();
    UmObject_INIT(b, &UmBuffer_Type);
    b->bu_base = nullptr;
    b->bu_ptr = (void *)(b + 1);
    b->bu_size = size;
    b->bu_offset = 0;
    b->bu_readonly = 0;
    b->bu_hash = -1;
    return (UmObject *)b;
}

}  // extern "C"

namespace {

// Calling the type makes a read-only view, because it goes through UmBuffer_FromObject.
UmObject *buffer_new(UmTypeObject *, UmObject *args, UmObject *) {
    UmObject *ob;
    int offset = 0;
    int size = UmBuffer_FROM_END;
    if (!UmArg_ParseTuple(args, "O|ii:buffer", &ob, &offset, &size))
        return nullptr;
    return UmBuffer_FromObject(ob, offset, size);
}

void buffer_dealloc(UmObject *self) {
    // The base may be an object that holds further buffers.
    Um_TRASHCAN_SAFE_BEGIN(self)
    Um_XDECREF(B(self)->bu_base);
    // This also frees the bytes of a UmBuffer_New buffer, which share the record's block.
    UmObject_Free(self);
    Um_TRASHCAN_SAFE_END(self)
}

// Orders by bytes first and by length second, so "ab" comes before "abc". The value -1 also
// reports failure, so a caller has to look for a pending error to tell the two apart.
int buffer_compare(UmObject *a, UmObject *b) {
    if (!UmBuffer_Check(b)) {
        UmErr_BadArgument();
        return -1;
    }
    void *p1, *p2;
    int len_self, len_other;
    if (!get_buf(B(a), &p1, &len_self) || !get_buf(B(b), &p2, &len_other))
        return -1;
    int min_len = len_self < len_other ? len_self : len_other;
    if (min_len > 0) {
        int cmp = memcmp(p1, p2, (size_t)min_len);
        if (cmp != 0)
            return cmp < 0 ? -1 : 1;
    }
    return len_self < len_other ? -1 : len_self > len_other ? 1 : 0;
}

// Prints the stored size and offset without calling get_buf, so it works even when the base can no
// longer supply its bytes. An open-ended view shows the marker value, not its present length.
UmObject *buffer_repr(UmObject *op) {
    UmBufferObject *self = B(op);
    const char *status = self->bu_readonly ? "read-only" : "read-write";
    if (self->bu_base == nullptr)
        return UmString_FromFormat("<%s buffer ptr %p, size %d at %p>", status, self->bu_ptr,
                                   self->bu_size, (void *)self);
    return UmString_FromFormat("<%s buffer for %p, size %d, offset %d at %p>", status,
                               (void *)self->bu_base, self->bu_size, self->bu_offset,
                               (void *)self);
}

// The str hash over the viewed bytes, so that equal bytes hash alike.
long buffer_hash(UmObject *op) {
    UmBufferObject *self = B(op);
    if (self->bu_hash != -1)
        return self->bu_hash;
    // The contents of a read-write view can be changed through the view itself, which would leave
    // a stored hash out of date.
    if (!self->bu_readonly) {
        UmErr_SetString(UmExc_TypeError, "writable buffers are not hashable");
        return -1;
    }
    void *ptr;
    int size;
    if (!get_buf(self, &ptr, &size))
        return -1;
    const unsigned char *p = (const unsigned char *)ptr;
    int len = size;
    // The empty case must not read *p, and ends with hash 0. For the single byte "a" (97), x
    // starts at 12416, and the multiply, the byte and the length 1 bring the result to -468864544.
    uint32_t x = len > 0 ? (uint32_t)*p << 7 : 0;
    while (--len >= 0)
        x = (1000003U * x) ^ *p++;
    x ^= (uint32_t)size;
    if (x == (uint32_t)-1)
        x = (uint32_t)-2;
    // Going through int32_t gives the same value whether long has 32 or 64 bits.
    self->bu_hash = (long)(int32_t)x;
    return self->bu_hash;
}

UmObject *buffer_str(UmObject *op) {
    void *ptr;
    int size;
    if (!get_buf(B(op), &ptr, &size))
        return nullptr;
    return UmString_FromStringAndSize((const char *)ptr, size);
}

int buffer_length(UmObject *op) {
    void *ptr;
    int size;
    if (!get_buf(B(op), &ptr, &size))
        return -1;
    return size;
}

// The buffer slots of other when it is a readable single-segment buffer;
// null with the error set otherwise.
UmBufferProcs *single_segment_procs(UmObject *other) {
    // A null other is how the assignment slots receive a deletion, so deleting from a buffer ends
    // in the bad-argument error below.
    UmBufferProcs *pb = other != nullptr ? other->ob_type->tp_as_buffer : nullptr;
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr) {
        UmErr_BadArgument();
        return nullptr;
    }
    if (pb->bf_getsegcount(other, nullptr) != 1) {
        UmErr_SetString(UmExc_TypeError, "single-segment buffer object expected");
        return nullptr;
    }
    return pb;
}

// The single segment of another object's buffer, or -1 with an error.
int other_segment(UmObject *other, void **ptr) {
    UmBufferProcs *pb = single_segment_procs(other);
    if (pb == nullptr)
        return -1;
    return pb->bf_getreadbuffer(other, 0, ptr);
}

UmObject *buffer_concat(UmObject *op, UmObject *other) {
    UmBufferProcs *pb = single_segment_procs(other);
    if (pb == nullptr)
        return nullptr;
    void *ptr1, *ptr2;
    int size;
    if (!get_buf(B(op), &ptr1, &size))
        return nullptr;
    // The result is then other itself, whatever its type, and not a str copy of its bytes.
    if (size == 0) {
        Um_INCREF(other);
        return other;
    }
    int count = pb->bf_getreadbuffer(other, 0, &ptr2);
    if (count < 0)
        return nullptr;
    if ((int64_t)size + count > INT_MAX)
        return UmErr_NoMemory();
    // The str is created without contents and filled below before it is returned.
    UmObject *ob = UmString_FromStringAndSize(nullptr, size + count);
    if (ob == nullptr)
        return nullptr;
    char *p = UmString_AS_STRING(ob);
    memcpy(p, ptr1, (size_t)size);
    memcpy(p + size, ptr2, (size_t)count);
    return ob;
}

UmObject *buffer_repeat(UmObject *op, int count) {
    if (count < 0)
        count = 0;
    void *ptr;
    int size;
    if (!get_buf(B(op), &ptr, &size))
        return nullptr;
    // In int arithmetic 70000 bytes repeated 70000 times would wrap; in 64 bits the product is
    // 4900000000 and fails the test below.
    int64_t total = (int64_t)size * count;
    if (total > INT_MAX)
        return UmErr_NoMemory();
    UmObject *ob = UmString_FromStringAndSize(nullptr, (int)total);
    if (ob == nullptr)
        return nullptr;
    char *p = UmString_AS_STRING(ob);
    while (count--) {
        memcpy(p, ptr, (size_t)size);
        p += size;
    }
    return ob;
}

UmObject *buffer_item(UmObject *op, int idx) {
    void *ptr;
    int size;
    if (!get_buf(B(op), &ptr, &size))
        return nullptr;
    // A negative index is out of range here; it is not counted from the end.
    if (idx < 0 || idx >= size) {
        UmErr_SetString(UmExc_IndexError, "buffer index out of range");
        return nullptr;
    }
    return UmString_FromStringAndSize((const char *)ptr + idx, 1);
}

UmObject *buffer_slice(UmObject *op, int left, int right) {
    void *ptr;
    int size;
    if (!get_buf(B(op), &ptr, &size))
        return nullptr;
    // Out-of-range bounds are clamped, not refused. For 10 bytes, -2 and 20 give the whole view,
    // while 7 and 3 give an empty slice at 7.
    if (left < 0)
        left = 0;
    if (left > size)
        left = size;
    if (right < 0)
        right = 0;
    if (right > size)
        right = size;
    if (right < left)
        right = left;
    return UmString_FromStringAndSize((const char *)ptr + left, right - left);
}

int buffer_ass_item(UmObject *op, int idx, UmObject *other) {
    UmBufferObject *self = B(op);
    if (self->bu_readonly) {
        UmErr_SetString(UmExc_TypeError, "buffer is read-only");
        return -1;
    }
    void *ptr1, *ptr2;
    int size;
    if (!get_buf(self, &ptr1, &size))
        return -1;
    if (idx < 0 || idx >= size) {
        UmErr_SetString(UmExc_IndexError, "buffer assignment index out of range");
        return -1;
    }
    // The source may be any readable single-segment buffer, not just a str, but it has to hold
    // exactly one byte.
    int count = other_segment(other, &ptr2);
    if (count < 0)
        return -1;
    if (count != 1) {
        UmErr_SetString(UmExc_TypeError, "right operand must be a single byte");
        return -1;
    }
    ((char *)ptr1)[idx] = *(char *)ptr2;
    return 0;
}

int buffer_ass_slice(UmObject *op, int left, int right, UmObject *other) {
    UmBufferObject *self = B(op);
    if (self->bu_readonly) {
        UmErr_SetString(UmExc_TypeError, "buffer is read-only");
        return -1;
    }
    UmBufferProcs *pb = single_segment_procs(other);
    if (pb == nullptr)
        return -1;
    void *ptr1, *ptr2;
    int size;
    if (!get_buf(self, &ptr1, &size))
        return -1;
    int count = pb->bf_getreadbuffer(other, 0, &ptr2);
    if (count < 0)
        return -1;
    // The bounds are clamped as for reading: with 10 bytes, 12 and 15 both become 10, and only an
    // empty source fits.
    if (left < 0)
        left = 0;
    else if (left > size)
        left = size;
    if (right < left)
        right = left;
    else if (right > size)
        right = size;
    int slice_len = right - left;
    // The viewed memory has a fixed place in its base, so an assignment can neither grow nor
    // shrink it.
    if (count != slice_len) {
        UmErr_SetString(UmExc_TypeError, "right operand length must match slice length");
        return -1;
    }
    // The source may view the same bytes.
    if (slice_len)
        memmove((char *)ptr1 + left, ptr2, (size_t)slice_len);
    return 0;
}

int buffer_getreadbuf(UmObject *op, int idx, void **pp) {
    if (idx != 0) {
        UmErr_SetString(UmExc_SystemError, "accessing non-existent buffer segment");
        return -1;
    }
    int size;
    if (!get_buf(B(op), pp, &size))
        return -1;
    return size;
}

// Once the mode is checked, the read path serves for writing too, because get_buf asks the base's
// write slot when bu_readonly is 0.
int buffer_getwritebuf(UmObject *op, int idx, void **pp) {
    if (B(op)->bu_readonly) {
        UmErr_SetString(UmExc_TypeError, "buffer is read-only");
        return -1;
    }
    return buffer_getreadbuf(op, idx, pp);
}

int buffer_getsegcount(UmObject *op, int *lenp) {
    // Without lenp the base is not touched, so the segment count can be had even when locating the
    // bytes would fail.
    if (lenp) {
        void *ptr;
        int size;
        if (!get_buf(B(op), &ptr, &size))
            return -1;
        *lenp = size;
    }
    return 1;
}

int buffer_getcharbuf(UmObject *op, int idx, const char **pp) {
    void *ptr;
    int size = buffer_getreadbuf(op, idx, &ptr);
    // On failure *pp is left as it was.
    if (size >= 0)
        *pp = (const char *)ptr;
    return size;
}

UmSequenceMethods buffer_as_sequence = {
    .sq_length = buffer_length,
    .sq_concat = buffer_concat,
    .sq_repeat = buffer_repeat,
    .sq_item = buffer_item,
    .sq_slice = buffer_slice,
    .sq_ass_item = buffer_ass_item,
    .sq_ass_slice = buffer_ass_slice,
};

UmBufferProcs buffer_as_buffer = {
    .bf_getreadbuffer = buffer_getreadbuf,
    .bf_getwritebuffer = buffer_getwritebuf,
    .bf_getsegcount = buffer_getsegcount,
    .bf_getcharbuffer = buffer_getcharbuf,
};

}  // namespace

UmTypeObject UmBuffer_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "buffer",
    .tp_basicsize = sizeof(UmBufferObject),
    .tp_itemsize = 0,
    .tp_dealloc = buffer_dealloc,
    .tp_compare = buffer_compare,
    .tp_repr = buffer_repr,
    .tp_as_sequence = &buffer_as_sequence,
    .tp_hash = buffer_hash,
    .tp_str = buffer_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_as_buffer = &buffer_as_buffer,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "buffer(object [, offset[, size]])\n"
              "\n"
              "Create a new buffer object which references the given object.\n"
              "The buffer will reference a slice of the target object from the\n"
              "start of the object (or at the specified offset). The slice will\n"
              "extend to the end of the target object (or with the specified size).",
    .tp_new = buffer_new,
};
