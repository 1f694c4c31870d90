// The writer of the cPickle module: the Pickler object, its four output
// sinks, the recursive save step for every kind of object, the memo, the
// reduce protocol and the assembly of a list-based pickle.
#define UM_SOURCE_FILE "Modules/cPicklemodule_save"
#include "cPicklemodule.hpp"

#include "umref.hpp"
#include "structmember.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace cpickle {

namespace {

// Also the size new_pickler allocates for write_buf, so the overflow test and the memcpy in
// write_buffered rely on this one value.
constexpr int WRITE_BUF_SIZE = 256;
// The most items batch_items takes from an iterator in one round, and the heap capacity of Batch.
// The two must stay equal, because Batch grows once and to exactly this size.
constexpr int BATCHSIZE = 1000;
// Nesting of containers below this depth costs fast mode no bookkeeping. From this depth on,
// fast_guard_enter records the address of each object it lets in.
constexpr int FAST_LIMIT = 50;

// ---------------------------------------------------------------------------
// Output sinks: write(bytes, n) gives n, or -1 with the error set; a null
// bytes pointer flushes and gives 0.

int write_stream(Pickler *self, const char *s, int n) {
    // stdio buffers for itself, so a flush request has nothing to do here and counts as success.
    if (s == nullptr || n == 0)
        return 0;
    // The file may have been closed by a script since the pickler was made.
    UmFileObject *f = reinterpret_cast<UmFileObject *>(self->file);
    // The pointer is asked for again on each write instead of using the one found at construction,
    // which may be stale by now.
    FILE *fp = UmFile_AsFile(self->file);
    if (fp == nullptr) {
        UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
        return -1;
    }
    // The file object refuses to close while the write runs unlocked.
    f->f_unlocked_count++;
    // Other threads can run during the fwrite. The count raised just before must be lowered again
    // after the lock is back, on the short-write path as well, which is why the result is tested
    // last.
    UmThreadState *save = UmEval_SaveThread();
    size_t nbyteswritten = fwrite(s, 1, static_cast<size_t>(n), fp);
    UmEval_RestoreThread(save);
    f->f_unlocked_count--;
    if (nbyteswritten != static_cast<size_t>(n)) {
        UmErr_SetFromErrno(UmExc_IOError);
        return -1;
    }
    return n;
}

int write_stringio(Pickler *self, const char *s, int n) {
    if (s == nullptr)
        return 0;
    if (stringio_record->write(self->file, s, n) != n)
        return -1;
    return n;
}

// The sink chosen when the file is None. Bytes are counted and dropped, but the whole object graph
// is still walked, so the memo fills up and objects that cannot be pickled still raise their
// errors.
int write_nothing(Pickler *, const char *s, int n) {
    if (s == nullptr)
        return 0;
    return n;
}

// Buffers small writes in write_buf; sends the buffer when it would
// overflow, and data longer than the buffer at once, as one str, to the
// write method or onto the internal list.
int write_buffered(Pickler *self, const char *s, int n) {
    UmObject *chunk;
    if (s == nullptr) {
        if (self->buf_size == 0)
            return 0;
        chunk = UmString_FromStringAndSize(self->write_buf, self->buf_size);
        if (chunk == nullptr)
            return -1;
    } else {
        // The sum is taken in long long because n may lie near INT_MAX. With 200 bytes held and
        // 100 coming, 300 exceeds 256 and the buffer goes out first; with 56 coming the total is
        // exactly 256 and it just fills up. Flushing before a long chunk also keeps the bytes in
        // order.
        if (self->buf_size > 0 && static_cast<long long>(n) + self->buf_size > WRITE_BUF_SIZE &&
            write_buffered(self, nullptr, 0) < 0)
            return -1;
        // The flush above guarantees room here: either the buffer is empty and n is at most 256,
        // or the sum was found to fit.
        if (n <= WRITE_BUF_SIZE) {
            memcpy(self->write_buf + self->buf_size, s, static_cast<size_t>(n));
            self->buf_size += n;
            return n;
        }
        chunk = UmString_FromStringAndSize(s, n);
        if (chunk == nullptr)
            return -1;
    }
    // The buffer's bytes are in the chunk now.
    self->buf_size = 0;
    // buf_size is already zero, so a write method that leads back into this pickler does not send
    // the same bytes twice. It also means that the bytes are not kept for another try when the
    // write fails.
    if (self->write_method != nullptr) {
        UmObject *junk = call_with_arg(&self->arg_tuple, self->write_method, chunk);
        if (junk == nullptr)
            return -1;
        Um_DECREF(junk);
    } else if (pdata_push(reinterpret_cast<Pdata *>(self->file), chunk) < 0) {
        return -1;
    }
    // After a flush this is the 0 that was passed in, which the callers take as success.
    return n;
}

// Goes through the sink picked in new_pickler. Callers compare the result with zero, since success
// may be any non-negative count.
int emit(Pickler *self, const char *s, int n) { return self->write_func(self, s, n); }

int emit_op(Pickler *self, unsigned char op) {
    char c = static_cast<char>(op);
    return self->write_func(self, &c, 1);
}

// The opcode op followed by a little-endian argument of `size` bytes.
int emit_op_arg(Pickler *self, unsigned char op, unsigned long value, int size) {
    // Room for the opcode and at most four argument bytes, so size must not exceed 4.
    char c[5];
    c[0] = static_cast<char>(op);
    // The value 300 with size 2 goes out as 0x2c 0x01. Bits above the given size are dropped, so
    // the caller picks a size that holds the value.
    for (int i = 0; i < size; i++)
        c[1 + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return self->write_func(self, c, 1 + size);
}

// A line of text: the opcode, the bytes and a line feed.
int emit_line(Pickler *self, unsigned char op, const char *s, int n) {
    // The line feed ends the argument, so the text passed in must not contain one.
    // modified_escape, for example, rewrites line feeds for this reason.
    if (emit_op(self, op) < 0 || emit(self, s, n) < 0 || emit(self, "\n", 1) < 0)
        return -1;
    return 0;
}

// Puts an object itself on the internal list after the buffered bytes.
int push_object(Pickler *self, UmObject *o) {
    // The bytes still in the buffer come before the object in the stream. Without this flush they
    // would land after it on the list.
    if (write_buffered(self, nullptr, 0) < 0)
        return -1;
    return pdata_append(reinterpret_cast<Pdata *>(self->file), o);
}

// When this holds, new_pickler has chosen write_buffered as the sink, so push_object may flush
// with it directly and treat self->file as a Pdata.
bool list_based(Pickler *self) { return pdata_check(self->file); }

int pickler_save(Pickler *self, UmObject *args, int pers_save);

// ---------------------------------------------------------------------------
// The memo

// Stores ob under the next memo number, whatever its reference count.
int memo_store(Pickler *self, UmObject *ob) {
    // Fast mode keeps no memo: an object met twice is written twice, and cycles have to be caught
    // by the fast guard instead.
    if (self->fast)
        return 0;
    int size = UmDict_Size(self->memo);
    if (size < 0)
        return -1;
    // Numbers start at 1 and follow the size of the memo. This code adds entries and clears the
    // memo as a whole but does not remove single ones, so size plus one is a number not yet given
    // out.
    long p = static_cast<long>(size) + 1;
    // The key is the object's address, so lookup goes by identity; two equal but separate lists
    // get two entries.
    UmRef ob_id(UmLong_FromVoidPtr(ob));
    UmRef memo_number(UmInt_FromLong(p));
    if (!ob_id || !memo_number)
        return -1;
    // The tuple holds a reference to ob, which keeps it alive while its address is a key.
    // Otherwise a new object could be created at the same address and be mistaken for it. That
    // reference is also why a memoised object passed to save_step has a count above one.
    UmRef t(UmTuple_Pack(2, memo_number.get(), ob));
    if (!t || UmDict_SetItem(self->memo, ob_id.get(), t.get()) < 0)
        return -1;
    if (!self->binary) {
        char c_str[30];
        int len = UmOS_snprintf(c_str, sizeof c_str, "%ld", p);
        return emit_line(self, MEMO_PUT_TEXT, c_str, len);
    }
    // The number goes on the list as a bare int, not as opcode bytes. pickler_getvalue_list later
    // writes a store for it if a fetch of the same number follows, and leaves it out otherwise.
    if (list_based(self))
        return push_object(self, memo_number.get());
    // Number 255 still fits the one-byte form; 256 is the first to take four bytes.
    if (p >= 256)
        return emit_op_arg(self, MEMO_PUT4, static_cast<unsigned long>(p), 4);
    return emit_op_arg(self, MEMO_PUT1, static_cast<unsigned long>(p), 1);
}

// Stores ob only when something else may refer to it.
int memo_store_shared(Pickler *self, UmObject *ob) {
    // With a single reference nobody else can lead back to the object, so a store would be wasted
    // bytes. The count includes references held by the code on the way here, such as the slice in
    // batch_items.
    if (Um_REFCNT(ob) < 2 || self->fast)
        return 0;
    return memo_store(self, ob);
}

// Writes a fetch of the memo entry of the identity key id.
int memo_fetch(Pickler *self, UmObject *id) {
    // The value is borrowed from the memo and is the (number, object) tuple made by memo_store.
    UmObject *value = UmDict_GetItem(self->memo, id);
    if (value == nullptr) {
        UmErr_SetObject(UmExc_KeyError, id);
        return -1;
    }
    // A script can replace the memo through its attribute, so the shape of the entry is tested
    // before the unchecked macros read it.
    if (!UmTuple_Check(value) || UmTuple_GET_SIZE(value) < 1 ||
        !UmInt_Check(UmTuple_GET_ITEM(value, 0))) {
        UmErr_SetString(PicklingError, "no int where int expected in memo");
        return -1;
    }
    long c_value = UmInt_AS_LONG(UmTuple_GET_ITEM(value, 0));
    if (!self->binary) {
        char c_str[30];
        int len = UmOS_snprintf(c_str, sizeof c_str, "%ld", c_value);
        return emit_line(self, MEMO_GET_TEXT, c_str, len);
    }
    // The whole tuple is pushed. Its type is how pickler_getvalue_list tells a fetch from a store,
    // which is a bare int.
    if (list_based(self))
        return push_object(self, value);
    if (c_value >= 0 && c_value < 256)
        return emit_op_arg(self, MEMO_GET1, static_cast<unsigned long>(c_value), 1);
    return emit_op_arg(self, MEMO_GET4, static_cast<unsigned long>(c_value), 4);
}

// The cycle guard of fast mode: false with the error set.
bool fast_guard_enter(Pickler *self, UmObject *obj) {
    // The depth is raised before the test, so callers pair this with fast_guard_leave even when it
    // refuses. A list that holds itself passes unrecorded at depths 1 to 49, is recorded at depth
    // 50 and is found at depth 51, where the error is raised.
    if (++self->fast_depth < FAST_LIMIT)
        return true;
    // Made on first need, since pickles nested less than 50 deep do without it.
    if (self->fast_memo == nullptr) {
        self->fast_memo = UmDict_New();
        if (self->fast_memo == nullptr) {
            self->fast_depth = -1;
            return false;
        }
    }
    UmRef key(UmLong_FromVoidPtr(obj));
    if (!key)
        return false;
    if (UmDict_GetItem(self->fast_memo, key.get()) != nullptr) {
        UmErr_Format(UmExc_ValueError,
                     "fast mode: can't pickle cyclic objects including object type %s at %p",
                     obj->ob_type->tp_name, static_cast<void *>(obj));
        // The caller still runs fast_guard_leave after this refusal. At -1 the depth is below the
        // limit, so neither that call nor those of the enclosing levels delete entries; the entry
        // found here belongs to an outer visit. dump resets the depth and empties the dict.
        self->fast_depth = -1;
        return false;
    }
    if (UmDict_SetItem(self->fast_memo, key.get(), Um_None) < 0) {
        self->fast_depth = -1;
        return false;
    }
    return true;
}

bool fast_guard_leave(Pickler *self, UmObject *obj) {
    // Compares the depth before lowering it, which is the depth fast_guard_enter tested after
    // raising it. So an object let in at depth 50 is removed here, and one at 49, which was not
    // recorded, is not looked for. Removal lets the same object appear again beside this one,
    // which is sharing and not a cycle.
    if (self->fast_depth-- >= FAST_LIMIT) {
        UmRef key(UmLong_FromVoidPtr(obj));
        if (!key || UmDict_DelItem(self->fast_memo, key.get()) < 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Scalars

int save_none(Pickler *self) { return emit_op(self, PUSH_NONE); }

// Tells True from False by identity. Protocols below 2 have the bool written as an int line with a
// leading zero, and the four bytes include the line feed.
int save_bool(Pickler *self, UmObject *args) {
    bool value = args == Um_True;
    if (self->protocol >= 2)
        return emit_op(self, value ? PUSH_TRUE : PUSH_FALSE);
    return emit(self, value ? "I01\n" : "I00\n", 4);
}

int save_int(Pickler *self, UmObject *args) {
    long l = UmInt_AS_LONG(args);
    if (!self->binary) {
        char c_str[32];
        int len = UmOS_snprintf(c_str, sizeof c_str, "%ld", l);
        return emit_line(self, INT_TEXT, c_str, len);
    }
    // The shortest form that holds the value is taken: 255 goes out in one argument byte, 256 and
    // 65535 in two. Negative values fail both range tests.
    if (l >= 0 && l < 256)
        return emit_op_arg(self, INT_U1, static_cast<unsigned long>(l), 1);
    if (l >= 0 && l < 65536)
        return emit_op_arg(self, INT_U2, static_cast<unsigned long>(l), 2);
    return emit_op_arg(self, INT_LE4, static_cast<unsigned long>(l), 4);
}

int save_long(Pickler *self, UmObject *args) {
    if (self->protocol >= 2) {
        // The fewest two's complement bytes, least significant first.
        int sign = _UmLong_Sign(args);
        // Zero gets a length of 0 and no data bytes, so the byte count below can assume at least
        // one significant bit.
        if (sign == 0)
            return emit_op_arg(self, LONG_LEN1, 0, 1);
        size_t nbits = _UmLong_NumBits(args);
        if (nbits == static_cast<size_t>(-1) && UmErr_Occurred())
            return -1;
        // One bit more than the magnitude is needed for the sign. 127 has 7 bits and takes 1 byte;
        // 255 has 8 bits and takes 2, 0xff 0x00, because 0xff alone would read as -1.
        size_t nbytes = (nbits >> 3) + 1;
        // Lengths are ints from here on, so the count must fit one before it is cast.
        if (nbytes > static_cast<size_t>(INT_MAX) - 5) {
            UmErr_SetString(UmExc_OverflowError, "long too large to pickle");
            return -1;
        }
        UmRef repr(UmString_FromStringAndSize(nullptr, static_cast<int>(nbytes)));
        if (!repr)
            return -1;
        // The string was just created and nobody else has it, so its bytes may be filled in place.
        unsigned char *pdata = reinterpret_cast<unsigned char *>(UmString_AS_STRING(repr.get()));
        if (_UmLong_AsByteArray(reinterpret_cast<UmLongObject *>(args), pdata, nbytes, 1, 1) < 0)
            return -1;
        // A negative value whose top byte only extends the sign of the
        // byte below it needs one byte less.
        if (sign < 0 && nbytes > 1 && pdata[nbytes - 1] == 0xff &&
            (pdata[nbytes - 2] & 0x80) != 0)
            --nbytes;
        int n = static_cast<int>(nbytes);
        if (n < 256) {
            if (emit_op_arg(self, LONG_LEN1, static_cast<unsigned long>(n), 1) < 0)
                return -1;
        } else if (emit_op_arg(self, LONG_LEN4, static_cast<unsigned long>(n), 4) < 0) {
            return -1;
        }
        return emit(self, reinterpret_cast<char *>(pdata), n);
    }
    UmRef repr(UmObject_Repr(args));
    if (!repr)
        return -1;
    return emit_line(self, LONG_TEXT, UmString_AS_STRING(repr.get()), UmString_GET_SIZE(repr.get()));
}

int save_float(Pickler *self, UmObject *args) {
    double x = UmFloat_AS_DOUBLE(args);
    if (self->binary) {
        char str[9];
        // The opcode and the eight data bytes are put together first so that they go out in a
        // single write.
        str[0] = static_cast<char>(FLOAT_BE8);
        // The last argument 0 asks for big-endian order, unlike the integer arguments in this
        // file, which are little-endian.
        if (_UmFloat_Pack8(x, reinterpret_cast<unsigned char *>(str + 1), 0) < 0)
            return -1;
        return emit(self, str, 9);
    }
    char c_str[250];
    // 17 significant digits are enough to get the same double back from the text.
    int len = UmOS_snprintf(c_str, sizeof c_str, "%.17g", x);
    return emit_line(self, FLOAT_TEXT, c_str, len);
}

// A str, or encoded unicode text, as a counted binary string: short
// counts in one byte, others in four.
int save_counted(Pickler *self, unsigned char short_op, unsigned char long_op,
                 UmObject *bytes, bool always_long) {
    // The count is in bytes, which for unicode text means the length of its UTF-8 form and not the
    // number of characters.
    int size = UmString_GET_SIZE(bytes);
    int rc = !always_long && size < 256
                 ? emit_op_arg(self, short_op, static_cast<unsigned long>(size), 1)
                 : emit_op_arg(self, long_op, static_cast<unsigned long>(size), 4);
    if (rc < 0)
        return -1;
    // Long data stays one object on the internal list instead of a copy.
    if (size > 128 && list_based(self))
        return push_object(self, bytes);
    return emit(self, UmString_AS_STRING(bytes), size);
}

// doput is 0 for strings shorter than two bytes, which save_step writes in full each time.
// Otherwise the store follows the string itself, so the loader has the object on its stack when it
// meets the store.
int save_string(Pickler *self, UmObject *args, int doput) {
    if (!self->binary) {
        UmRef repr(UmObject_Repr(args));
        if (!repr ||
            emit_line(self, STR_QUOTED, UmString_AS_STRING(repr.get()), UmString_GET_SIZE(repr.get())) < 0)
            return -1;
    } else if (save_counted(self, STR_LEN1, STR_LEN4, args, false) < 0) {
        return -1;
    }
    if (doput && memo_store_shared(self, args) < 0)
        return -1;
    return 0;
}

// The protocol-0 text of a unicode string: units below 256 other than
// backslash and line feed as one byte, the rest as \uXXXX.
UmObject *modified_escape(const Um_UNICODE *s, int size) {
    static const char hexdigit[] = "0123456789ABCDEF";
    // A unit can grow to six characters, so this bound keeps 6 * size from overflowing an int.
    if (size > INT_MAX / 6)
        return UmErr_NoMemory();
    UmObject *repr = UmString_FromStringAndSize(nullptr, 6 * size);
    if (repr == nullptr)
        return nullptr;
    if (size == 0)
        return repr;
    char *p = UmString_AS_STRING(repr);
    char *q = p;
    for (int i = 0; i < size; i++) {
        Um_UNICODE ch = s[i];
        if (ch >= 256 || ch == '\\' || ch == '\n') {
            *p++ = '\\';
            *p++ = 'u';
            *p++ = hexdigit[(ch >> 12) & 0xf];
            *p++ = hexdigit[(ch >> 8) & 0xf];
            *p++ = hexdigit[(ch >> 4) & 0xf];
            *p++ = hexdigit[ch & 0xf];
        } else {
            *p++ = static_cast<char>(ch);
        }
    }
    // The string was allocated for the worst case and is cut to what was written.
    if (_UmString_Resize(&repr, static_cast<int>(p - q)) < 0)
        return nullptr;
    return repr;
}

int save_unicode(Pickler *self, UmObject *args, int doput) {
    if (!self->binary) {
        UmRef repr(modified_escape(UmUnicode_AS_UNICODE(args), UmUnicode_GET_SIZE(args)));
        if (!repr ||
            emit_line(self, UNICODE_ESCAPED, UmString_AS_STRING(repr.get()), UmString_GET_SIZE(repr.get())) < 0)
            return -1;
    } else {
        UmRef repr(UmUnicode_AsUTF8String(args));
        // The same opcode is passed for both lengths and always_long is true, so UTF-8 data gets a
        // four-byte count even when it is short.
        if (!repr || save_counted(self, UNICODE_UTF8, UNICODE_UTF8, repr.get(), true) < 0)
            return -1;
    }
    if (doput && memo_store_shared(self, args) < 0)
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Containers

int store_tuple_elements(Pickler *self, UmObject *t, int len) {
    for (int i = 0; i < len; i++) {
        // The element is borrowed from the tuple. Its reference count is thus not raised on the
        // way down, which matters because save_step and memo_store_shared read that count.
        UmObject *element = UmTuple_GET_ITEM(t, i);
        if (pickler_save(self, element, 0) < 0)
            return -1;
    }
    return 0;
}

int save_tuple(Pickler *self, UmObject *args) {
    // Indexed by the tuple's length. The lookup below happens for lengths 1 to 3, since empty
    // tuples have returned by then.
    static const unsigned char len2opcode[] = {PUSH_EMPTY_TUPLE, TUPLE_OF_1, TUPLE_OF_2, TUPLE_OF_3};
    int len = UmTuple_GET_SIZE(args);
    if (len == 0) {
        // The empty tuple is never memoised.
        if (self->protocol)
            return emit_op(self, PUSH_EMPTY_TUPLE);
        // The text form is a mark followed at once by the opcode that builds a tuple from
        // everything above the mark.
        return emit(self, "(t", 2);
    }
    // If the tuple shows up in the memo after its items were saved, it
    // was reached through one of them: what was written for it is
    // dropped and it is fetched from the memo instead.
    UmRef tuple_id(UmLong_FromVoidPtr(args));
    if (!tuple_id)
        return -1;
    // Short tuples in protocol 2 do without a mark; the opcode itself tells how many items to take
    // from the stack.
    if (len <= 3 && self->protocol >= 2) {
        if (store_tuple_elements(self, args, len) < 0)
            return -1;
        // Take t = ([t],). Saving the list stores the list and then saves t again; that inner call
        // fetches the list, builds t and stores it. Back here t is in the memo, so the one item
        // written at this level is dropped and t is fetched. Building it again would give the
        // loader two tuples where there was one.
        if (UmDict_GetItem(self->memo, tuple_id.get()) != nullptr) {
            // No mark was written on this path, so the items are dropped one at a time.
            for (int i = 0; i < len; ++i)
                if (emit_op(self, DROP) < 0)
                    return -1;
            return memo_fetch(self, tuple_id.get());
        }
        if (emit_op(self, len2opcode[len]) < 0)
            return -1;
        // The store comes after the items because a tuple cannot exist before them, unlike a list,
        // which is stored while still empty.
        return memo_store_shared(self, args);
    }
    if (emit_op(self, MARK) < 0 || store_tuple_elements(self, args, len) < 0)
        return -1;
    if (UmDict_GetItem(self->memo, tuple_id.get()) != nullptr) {
        // Binary protocols have an opcode that discards everything down to and including the mark.
        if (self->binary) {
            if (emit_op(self, DROP_TO_MARK) < 0)
                return -1;
        } else {
            // One more than the items, for the mark.
            for (int i = 0; i <= len; i++)
                if (emit_op(self, DROP) < 0)
                    return -1;
        }
        return memo_fetch(self, tuple_id.get());
    }
    if (emit_op(self, TUPLE_FROM_MARK) < 0)
        return -1;
    return memo_store_shared(self, args);
}

// A batch of items taken from an iterator: on the stack for the usual few,
// on the heap once it holds more.
class Batch {
public:
    Batch() = default;
    // Also runs on the early error returns of batch_items, so items already taken from the
    // iterator are given back there too.
    ~Batch() {
        release();
        if (items_ != small_)
            free(items_);
    }
    // A copy would share the references and the heap block with the original, and both would then
    // be released twice.
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    int size() const { return n_; }
    UmObject *operator[](int i) const { return items_[i]; }

    // Takes over o; false with MemoryError (o released) when there is no
    // room.
    bool add(UmObject *o) {
        // Growth happens once, from the 16 slots inside the object to BATCHSIZE on the heap, and
        // the old block is not freed because it is small_. A batch must therefore not be given
        // more than BATCHSIZE items; the loop in batch_items keeps to that.
        if (n_ == capacity_) {
            UmObject **p = static_cast<UmObject **>(malloc(BATCHSIZE * sizeof(UmObject *)));
            if (p == nullptr) {
                Um_DECREF(o);
                UmErr_NoMemory();
                return false;
            }
            memcpy(p, items_, static_cast<size_t>(n_) * sizeof(UmObject *));
            items_ = p;
            capacity_ = BATCHSIZE;
        }
        items_[n_++] = o;
        return true;
    }

    void release() {
        while (n_ > 0)
            Um_DECREF(items_[--n_]);
    }

private:
    UmObject *small_[16];
    UmObject **items_ = small_;
    int capacity_ = 16;
    int n_ = 0;
};

// The next item of an iterator: 1 with it, 0 at the end, -1 with an error.
int next_item(UmObject *iter, UmObject **out) {
    *out = UmIter_Next(iter);
    // A null result stands for the end of the iteration as well as for a failure, so the error
    // indicator has to decide between them.
    if (*out != nullptr)
        return 1;
    return UmErr_Occurred() ? -1 : 0;
}

// The iterator a reduce value gives for its list or dict items must be
// one.
bool check_iterator(UmObject *iter, const char *what) {
    // The value comes from a user's reduce method, so its type is checked before the iterator is
    // asked for items through that slot.
    if (iter->ob_type->tp_iternext == nullptr) {
        UmErr_Format(UmExc_TypeError, "%s must be an iterator, not %.200s", what,
                     iter->ob_type->tp_name);
        return false;
    }
    return true;
}

int save_item(Pickler *self, UmObject *item) { return pickler_save(self, item, 0); }

// The next (key, value) pair of a dict items iterator.
int next_pair(UmObject *iter, UmObject **out) {
    int rc = next_item(iter, out);
    // save_pair reads both fields with unchecked macros, so the shape is settled here. A rejected
    // item is released, since the caller takes ownership on a positive result only.
    if (rc > 0 && (!UmTuple_Check(*out) || UmTuple_GET_SIZE(*out) != 2)) {
        Um_DECREF(*out);
        UmErr_SetString(UmExc_TypeError, "dict items iterator must return 2-tuples");
        return -1;
    }
    return rc;
}

int save_pair(Pickler *self, UmObject *p) {
    // The key goes first and the value second, the order in which the two lie on the stack when
    // the opcode that sets the item follows.
    if (pickler_save(self, UmTuple_GET_ITEM(p, 0), 0) < 0 || pickler_save(self, UmTuple_GET_ITEM(p, 1), 0) < 0)
        return -1;
    return 0;
}

// The items of an iterator (taken by Next, written by Save): protocol 0
// writes `one` after each; the others take up to 1000 at a time and write
// a batch of two or more between MARK and `many`, a single item with
// `one`. Another batch follows only a full one.
template <int (*Next)(UmObject *, UmObject **), int (*Save)(Pickler *, UmObject *)>
int batch_items(Pickler *self, UmObject *iter, const char *what, unsigned char one,
                unsigned char many) {
    if (!check_iterator(iter, what))
        return -1;
    UmObject *obj;
    int rc;
    if (self->protocol == 0) {
        while ((rc = Next(iter, &obj)) > 0) {
            // obj is released before the result is looked at, so the failing path does not leak
            // it.
            int i = Save(self, obj);
            Um_DECREF(obj);
            if (i < 0 || emit_op(self, one) < 0)
                return -1;
        }
        // 0 when the iterator ended and -1 when it failed.
        return rc;
    }
    int n;
    do {
        // Lives for one round, so the references to a batch are dropped before the next one is
        // collected, and at most 1000 items are held at a time.
        Batch slice;
        // Items are collected before anything is written, because whether a mark is needed depends
        // on there being more than one.
        for (n = 0; n < BATCHSIZE; ++n) {
            rc = Next(iter, &obj);
            if (rc < 0)
                return -1;
            if (rc == 0)
                break;
            if (!slice.add(obj))
                return -1;
        }
        // With 1001 items the first round writes 1000 between MARK and `many` and the second
        // writes one with `one`. With exactly 1000 a second round is still made, finds n equal to
        // 0 and writes nothing.
        if (n > 1) {
            if (emit_op(self, MARK) < 0)
                return -1;
            for (int i = 0; i < n; ++i)
                if (Save(self, slice[i]) < 0)
                    return -1;
            if (emit_op(self, many) < 0)
                return -1;
        } else if (n == 1) {
            if (Save(self, slice[0]) < 0 || emit_op(self, one) < 0)
                return -1;
        }
    } while (n == BATCHSIZE);
    return 0;
}

int batch_list(Pickler *self, UmObject *iter) {
    return batch_items<next_item, save_item>(self, iter, "listitems", LIST_ADD, LIST_ADD_MANY);
}

int batch_dict(Pickler *self, UmObject *iter) {
    return batch_items<next_pair, save_pair>(self, iter, "dictitems", DICT_SET, DICT_SET_MANY);
}

// The list and dict steps share their shape: an empty container, memo
// store, then the items in batches; in fast mode inside the cycle guard.
template <int (*Batch)(Pickler *, UmObject *)>
int save_container(Pickler *self, UmObject *args, unsigned char empty_op,
                   const char *text_form, int len, UmObject *(*items)(UmObject *)) {
    if (self->fast && !fast_guard_enter(self, args)) {
        fast_guard_leave(self, args);
        return -1;
    }
    // Stays -1 until all is written. Failures fall through to the guard below instead of
    // returning, so that the depth is lowered on each path past this point.
    int res = -1;
    int written = self->binary ? emit_op(self, empty_op) : emit(self, text_form, 2);
    if (written >= 0) {
        if (len == 0) {
            // An empty container has no items that could lead back to it, so it needs an entry
            // only when something else refers to it.
            res = memo_store_shared(self, args);
        } else if (memo_store(self, args) >= 0) {
            UmRef iter(items(args));
            if (iter)
                res = Batch(self, iter.get());
        }
    }
    if (self->fast && !fast_guard_leave(self, args))
        res = -1;
    return res;
}

UmObject *list_items(UmObject *list) { return UmObject_GetIter(list); }
UmObject *dict_items(UmObject *dict) { return UmObject_CallMethod(dict, "iteritems", "()"); }

int save_list(Pickler *self, UmObject *args) {
    return save_container<batch_list>(self, args, PUSH_EMPTY_LIST, "(l", UmList_GET_SIZE(args),
                                      list_items);
}

int save_dict(Pickler *self, UmObject *args) {
    // The size decides between the empty and the filled path in save_container; the items
    // themselves come from the iterator.
    int len = UmDict_Size(args);
    if (len < 0)
        return -1;
    return save_container<batch_dict>(self, args, PUSH_EMPTY_DICT, "(d", len, dict_items);
}

// ---------------------------------------------------------------------------
// Globals, classic instances, persistent ids and the reduce protocol

// The module that holds a global: its __module__, else the first module
// in sys.modules (not __main__) whose attribute of that name is it, else
// "__main__". New reference or null.
UmObject *which_module(UmObject *global, UmObject *global_name) {
    UmObject *module = UmObject_GetAttrString(global, "__module__");
    if (module != nullptr)
        return module;
    // A missing attribute is the one failure that leads on to the search; other errors from the
    // lookup go to the caller.
    if (!UmErr_ExceptionMatches(UmExc_AttributeError))
        return nullptr;
    UmErr_Clear();
    UmObject *modules_dict = UmSys_GetObject("modules");
    if (modules_dict == nullptr || !UmDict_Check(modules_dict)) {
        UmErr_SetString(UmExc_RuntimeError, "lost sys.modules");
        return nullptr;
    }
    // The dict is borrowed from sys, and scripts can rebind sys.modules, so it is held while the
    // loop runs.
    UmRef keep(modules_dict);
    Um_INCREF(modules_dict);
    int i = 0;
    UmObject *key, *value;
    while (UmDict_Next(modules_dict, &i, &key, &value)) {
        // The attribute lookup may run code that changes sys.modules.
        UmRef name(key), mod(value);
        Um_INCREF(key);
        Um_INCREF(value);
        int cmp = UmObject_RichCompareBool(name.get(), main_str, Um_EQ);
        if (cmp < 0)
            return nullptr;
        // __main__ is passed over here because it is the answer anyway if no other module has the
        // object.
        if (cmp > 0)
            continue;
        UmObject *attr = UmObject_GetAttr(mod.get(), global_name);
        if (attr == nullptr) {
            if (!UmErr_ExceptionMatches(UmExc_AttributeError))
                return nullptr;
            UmErr_Clear();
            continue;
        }
        Um_DECREF(attr);
        // The reference is already gone, but the address is merely compared and not followed. On a
        // match the module's name is handed over as the new reference.
        if (attr == global)
            return name.release();
    }
    Um_INCREF(main_str);
    return main_str;
}

// A non-null name comes from a reduce method that returned a string; otherwise the object's own
// __name__ is used. Just the module and the name are written, so the function first makes sure
// that looking them up leads back to this very object.
int save_global(Pickler *self, UmObject *args, UmObject *name) {
    UmRef global_name;
    if (name != nullptr) {
        Um_INCREF(name);
        global_name = UmRef(name);
    } else {
        global_name = UmRef(UmObject_GetAttr(args, name_str));
        if (!global_name)
            return -1;
    }
    UmRef module(which_module(args, global_name.get()));
    if (!module)
        return -1;
    const char *module_text, *name_text;
    int module_size, name_size;
    if (str_bytes(module.get(), &module_text, &module_size) < 0 ||
        str_bytes(global_name.get(), &name_text, &name_size) < 0)
        return -1;
    // This import can run the module's code. It is done here so that a name the loader could not
    // resolve fails while writing.
    UmRef mod(UmImport_ImportModule(module_text));
    if (!mod) {
        pickle_error_format(PicklingError, "Can't pickle %s: import of module %s failed", "(OS)", args,
                     module.get());
        return -1;
    }
    UmRef klass(UmObject_GetAttrString(mod.get(), name_text));
    if (!klass) {
        pickle_error_format(PicklingError, "Can't pickle %s: attribute lookup %s.%s failed", "(OSS)",
                     args, module.get(), global_name.get());
        return -1;
    }
    // A name that was rebound, say a decorated function hiding the original, would load as a
    // different object, so equality is not enough and identity is required.
    if (klass.get() != args) {
        pickle_error_format(PicklingError, "Can't pickle %s: it's not the same object as %s.%s",
                     "(OSS)", args, module.get(), global_name.get());
        return -1;
    }
    if (self->protocol >= 2) {
        // A global registered with an extension code is written as the code.
        UmObject *old0 = UmTuple_GET_ITEM(two_tuple, 0);
        UmObject *old1 = UmTuple_GET_ITEM(two_tuple, 1);
        Um_INCREF(module.get());
        Um_INCREF(global_name.get());
        UmTuple_SET_ITEM(two_tuple, 0, module.get());
        UmTuple_SET_ITEM(two_tuple, 1, global_name.get());
        Um_DECREF(old0);
        Um_DECREF(old1);
        // The result is borrowed. It gets a reference of its own before the key is reset, since
        // releasing objects can run other code.
        UmObject *found = UmDict_GetItem(extension_registry, two_tuple);
        UmRef code_object(found);
        Um_XINCREF(found);
        // The key goes back to holding None.
        for (int i = 0; i < 2; i++) {
            UmObject *old = UmTuple_GET_ITEM(two_tuple, i);
            Um_INCREF(Um_None);
            UmTuple_SET_ITEM(two_tuple, i, Um_None);
            Um_DECREF(old);
        }
        if (code_object) {
            if (!UmInt_Check(code_object.get())) {
                pickle_error_format(PicklingError, "Can't pickle %s: extension code %s isn't an integer",
                             "(OO)", args, code_object.get());
                return -1;
            }
            long code = UmInt_AS_LONG(code_object.get());
            // Zero and negative codes are refused; the size choice below treats the code as an
            // unsigned number.
            if (code <= 0) {
                pickle_error_format(PicklingError, "Can't pickle %s: extension code %ld is out of range",
                             "(Ol)", args, code);
                return -1;
            }
            unsigned long c = static_cast<unsigned long>(code);
            // Code 200 takes one byte, 1000 takes two and 70000 takes four. These paths return
            // without a memo store, so the same global is written as its code each time it
            // appears.
            if (code <= 0xff)
                return emit_op_arg(self, EXT_1, c, 1);
            if (code <= 0xffff)
                return emit_op_arg(self, EXT_2, c, 2);
            return emit_op_arg(self, EXT_4, c, 4);
        }
    }
    // Module and name go out as two text lines in binary protocols too. This is the form used when
    // no extension code applies.
    if (emit_op(self, GLOBAL_REF) < 0 || emit(self, module_text, module_size) < 0 ||
        emit(self, "\n", 1) < 0 || emit(self, name_text, name_size) < 0 ||
        emit(self, "\n", 1) < 0)
        return -1;
    return memo_store_shared(self, args);
}

// 1 when the hook gave a persistent id for args (written), 0 when it
// gave None, -1 on failure.
int save_pers(Pickler *self, UmObject *args, UmObject *f) {
    // The callers of call_with_arg hand it a reference along with the argument. args is borrowed
    // here, so one has to be taken first; pickler_save goes on using the object if the hook gives
    // None.
    Um_INCREF(args);
    UmRef pid(call_with_arg(&self->arg_tuple, f, args));
    if (!pid)
        return -1;
    if (pid.get() == Um_None)
        return 0;
    // Protocol 0 writes the id as a line of text, so it must be a string. Binary protocols save
    // the id as an object of its own and can take other types.
    if (!self->binary) {
        if (!UmString_Check(pid.get())) {
            UmErr_SetString(PicklingError, "persistent id must be string");
            return -1;
        }
        if (emit_line(self, PERSID_TEXT, UmString_AS_STRING(pid.get()), UmString_GET_SIZE(pid.get())) < 0)
            return -1;
        return 1;
    }
    // The 1 keeps the id itself from being offered to the hooks, which would ask for the id of an
    // id. Objects inside it are saved with 0 and do go to the hooks.
    if (pickler_save(self, pid.get(), 1) < 0 || emit_op(self, PERSID_STACK) < 0)
        return -1;
    return 1;
}

int save_inst(Pickler *self, UmObject *args) {
    if (self->fast && !fast_guard_enter(self, args)) {
        fast_guard_leave(self, args);
        return -1;
    }
    int res = -1;
    // Runs once. The loop is there so that break can leave from any step and still reach the fast
    // guard at the end.
    do {
        if (emit_op(self, MARK) < 0)
            break;
        UmRef klass(UmObject_GetAttr(args, class_str));
        if (!klass)
            break;
        // In binary protocols the class is an object on the stack right above the mark, followed
        // by the constructor arguments. In protocol 0 its module and name come after the
        // arguments, as text.
        if (self->binary && pickler_save(self, klass.get(), 0) < 0)
            break;
        UmRef getinitargs_func(UmObject_GetAttr(args, getinitargs_str));
        if (getinitargs_func) {
            UmRef class_args(UmObject_Call(getinitargs_func.get(), empty_tuple, nullptr));
            if (!class_args)
                break;
            int len = UmObject_Size(class_args.get());
            if (len < 0)
                break;
            // A break inside the for loop would leave that loop alone, so the failure is carried
            // out in a flag and acted on below.
            bool failed = false;
            for (int i = 0; i < len && !failed; i++) {
                UmRef element(UmSequence_GetItem(class_args.get(), i));
                failed = !element || pickler_save(self, element.get(), 0) < 0;
            }
            if (failed)
                break;
        } else if (UmErr_ExceptionMatches(UmExc_AttributeError)) {
            UmErr_Clear();
        } else {
            break;
        }
        if (!self->binary) {
            // The unchecked cast needs a real classic class, and __class__ is an attribute that
            // may have given something else.
            UmObject *name = UmClass_Check(klass.get())
                                 ? reinterpret_cast<UmClassObject *>(klass.get())->cl_name
                                 : nullptr;
            if (name == nullptr) {
                UmErr_SetString(PicklingError, "class has no name");
                break;
            }
            UmRef module(which_module(klass.get(), name));
            if (!module)
                break;
            const char *module_text, *name_text;
            int module_size, name_size;
            if (str_bytes(module.get(), &module_text, &module_size) < 0 ||
                str_bytes(name, &name_text, &name_size) < 0)
                break;
            if (emit_op(self, INSTANCE_TEXT) < 0 || emit(self, module_text, module_size) < 0 ||
                emit(self, "\n", 1) < 0 || emit(self, name_text, name_size) < 0 ||
                emit(self, "\n", 1) < 0)
                break;
        } else if (emit_op(self, INSTANCE_STACK) < 0) {
            break;
        }
        UmRef state;
        UmRef getstate_func(UmObject_GetAttr(args, getstate_str));
        if (getstate_func) {
            state = UmRef(UmObject_Call(getstate_func.get(), empty_tuple, nullptr));
            if (!state)
                break;
        } else {
            if (!UmErr_ExceptionMatches(UmExc_AttributeError))
                break;
            UmErr_Clear();
            state = UmRef(UmObject_GetAttr(args, dict_str));
            if (!state) {
                if (!UmErr_ExceptionMatches(UmExc_AttributeError))
                    break;
                UmErr_Clear();
                // With neither __getstate__ nor __dict__ there is no state to write, and the
                // instance ends as a success without a SET_STATE.
                res = 0;
                break;
            }
        }
        // The store follows the opcode that creates the instance and precedes the state, so state
        // that leads back to the instance finds it in the memo. When the state is not a dict, the
        // store is made whatever the reference count.
        if ((UmDict_Check(state.get()) ? memo_store_shared(self, args) : memo_store(self, args)) < 0)
            break;
        if (pickler_save(self, state.get(), 0) < 0 || emit_op(self, SET_STATE) < 0)
            break;
        res = 0;
    } while (false);
    if (self->fast && !fast_guard_leave(self, args))
        res = -1;
    return res;
}

// args is the tuple a reduce method returned: callable, arguments and up to three optional parts.
// ob is the object being written, needed for the memo and for the class check.
int save_reduce(Pickler *self, UmObject *args, UmObject *ob) {
    UmObject *callable, *argtup;
    UmObject *state = nullptr, *listitems = nullptr, *dictitems = nullptr;
    if (!UmArg_UnpackTuple(args, "save_reduce", 2, 5, &callable, &argtup, &state, &listitems,
                           &dictitems))
        return -1;
    // None in an optional place means the same as leaving it out.
    if (state == Um_None)
        state = nullptr;
    if (listitems == Um_None)
        listitems = nullptr;
    if (dictitems == Um_None)
        dictitems = nullptr;

    // Protocol 2: a callable named __newobj__ becomes NEWOBJ.
    bool use_newobj = self->protocol >= 2;
    if (use_newobj) {
        UmObject *temp = UmObject_GetAttr(callable, name_str);
        if (temp == nullptr) {
            if (!UmErr_ExceptionMatches(UmExc_AttributeError))
                return -1;
            UmErr_Clear();
            use_newobj = false;
        } else {
            // Goes by the callable's name and not by its identity, so any function called
            // __newobj__ qualifies.
            use_newobj = UmString_Check(temp) && strcmp(UmString_AS_STRING(temp), "__newobj__") == 0;
            Um_DECREF(temp);
        }
    }
    if (use_newobj) {
        // An argument value that is not a tuple, such as the None that save_by_reduce lets
        // through, counts as having no items and raises the error below.
        int n = UmTuple_Check(argtup) ? UmTuple_GET_SIZE(argtup) : 0;
        if (n < 1) {
            UmErr_SetString(PicklingError, "__newobj__ arglist is empty");
            return -1;
        }
        UmObject *cls = UmTuple_GET_ITEM(argtup, 0);
        if (!UmObject_HasAttrString(cls, "__new__")) {
            UmErr_SetString(PicklingError, "args[0] from __newobj__ args has no __new__");
            return -1;
        }
        UmObject *ob_dot_class = UmObject_GetAttr(ob, class_str);
        if (ob_dot_class == nullptr) {
            if (!UmErr_ExceptionMatches(UmExc_AttributeError))
                return -1;
            UmErr_Clear();
        }
        // Worked out before the release because it compares addresses. A missing __class__ leaves
        // null, which differs from cls and so counts as wrong too.
        bool wrong = ob_dot_class != cls;
        Um_XDECREF(ob_dot_class);
        if (wrong) {
            UmErr_SetString(PicklingError, "args[0] from __newobj__ args has the wrong class");
            return -1;
        }
        if (pickler_save(self, cls, 0) < 0)
            return -1;
        // The class has been written on its own, so it is cut from the arguments: (C, 1, 2)
        // becomes C followed by (1, 2).
        UmRef newargtup(UmTuple_GetSlice(argtup, 1, n));
        if (!newargtup || pickler_save(self, newargtup.get(), 0) < 0 || emit_op(self, NEWOBJ) < 0)
            return -1;
    } else if (pickler_save(self, callable, 0) < 0 || pickler_save(self, argtup, 0) < 0 ||
               emit_op(self, CALL) < 0) {
        return -1;
    }
    // The object exists on the loader's stack once CALL or NEWOBJ has run, so it is stored now,
    // before list items, dict items and state. Each of those may refer back to it. The callable
    // and its arguments were saved earlier and cannot use this entry.
    if ((state != nullptr && !UmDict_Check(state) ? memo_store(self, ob) : memo_store_shared(self, ob)) < 0)
        return -1;
    if (listitems != nullptr && batch_list(self, listitems) < 0)
        return -1;
    if (dictitems != nullptr && batch_dict(self, dictitems) < 0)
        return -1;
    // State goes last, after the items have been added, and loads in that order as well.
    if (state != nullptr && (pickler_save(self, state, 0) < 0 || emit_op(self, SET_STATE) < 0))
        return -1;
    return 0;
}

// The reduce protocol for an object without a writer of its own.
int save_by_reduce(Pickler *self, UmObject *args) {
    UmTypeObject *type = args->ob_type;
    UmRef reducer;
    UmRef t;
    // Looks up the exact type, so a function registered for a base class does not apply to its
    // subclasses here.
    UmObject *found = UmDict_GetItem(dispatch_table, reinterpret_cast<UmObject *>(type));
    if (found != nullptr) {
        // The table lends the function. A reference is kept because the call could change the
        // table, and the error messages below still name the function.
        Um_INCREF(found);
        reducer = UmRef(found);
        Um_INCREF(args);
        t = UmRef(call_with_arg(&self->arg_tuple, found, args));
    } else {
        reducer = UmRef(UmObject_GetAttr(args, reduce_ex_str));
        if (reducer) {
            UmObject *proto = UmInt_FromLong(self->protocol);
            if (proto == nullptr)
                return -1;
            // __reduce_ex__ is preferred and is told the protocol; __reduce__ is tried when the
            // first is missing and is called without arguments.
            t = UmRef(call_with_arg(&self->arg_tuple, reducer.get(), proto));
        } else {
            if (!UmErr_ExceptionMatches(UmExc_AttributeError))
                return -1;
            UmErr_Clear();
            reducer = UmRef(UmObject_GetAttr(args, reduce_str));
            if (!reducer) {
                UmErr_SetObject(UnpickleableError, args);
                return -1;
            }
            t = UmRef(UmObject_Call(reducer.get(), empty_tuple, nullptr));
        }
    }
    if (!t)
        return -1;
    // A string names a global under which the object can be found again, so nothing of its content
    // is written.
    if (UmString_Check(t.get()))
        return save_global(self, args, t.get());
    if (!UmTuple_Check(t.get())) {
        pickle_error_format(PicklingError, "Value returned by %s must be string or tuple", "O",
                     reducer.get());
        return -1;
    }
    int size = UmTuple_GET_SIZE(t.get());
    // save_reduce unpacks the same range of 2 to 5, but testing it here allows a message that
    // names the reducer.
    if (size < 2 || size > 5) {
        pickle_error_format(PicklingError, "tuple returned by %s must contain 2 through 5 elements",
                     "O", reducer.get());
        return -1;
    }
    UmObject *arg_tup = UmTuple_GET_ITEM(t.get(), 1);
    if (!(UmTuple_Check(arg_tup) || arg_tup == Um_None)) {
        pickle_error_format(PicklingError, "Second element of tuple returned by %s must be a tuple", "O",
                     reducer.get());
        return -1;
    }
    return save_reduce(self, t.get(), args);
}

int save_step(Pickler *self, UmObject *args, int pers_save) {
    // The hook sees each object before the memo does, including None and numbers. A result of 1
    // means the id was written and ends the step as a success; 0 goes on with the normal save.
    if (!pers_save && self->persistent_id != nullptr) {
        int tmp = save_pers(self, args, self->persistent_id);
        if (tmp != 0)
            return tmp;
    }
    if (args == Um_None)
        return save_none(self);

    // Kinds that are never memoised, by exact type; the first letter of
    // the type's name picks the one or two candidates.
    UmTypeObject *type = args->ob_type;
    switch (type->tp_name[0]) {
    case 'b':
        if (args == Um_False || args == Um_True)
            return save_bool(self, args);
        break;
    case 'i':
        if (type == &UmInt_Type)
            return save_int(self, args);
        break;
    case 'l':
        if (type == &UmLong_Type)
            return save_long(self, args);
        break;
    case 'f':
        if (type == &UmFloat_Type)
            return save_float(self, args);
        break;
    case 't':
        // Non-empty tuples wait for the second switch, after the memo lookup.
        if (type == &UmTuple_Type && UmTuple_GET_SIZE(args) == 0)
            return save_tuple(self, args);
        break;
    case 's':
        // Strings of zero or one byte are written in full each time, with no memo lookup or store.
        if (type == &UmString_Type && UmString_GET_SIZE(args) < 2)
            return save_string(self, args, 0);
        break;
    case 'u':
        if (type == &UmUnicode_Type && UmUnicode_GET_SIZE(args) < 2)
            return save_unicode(self, args, 0);
        break;
    }

    // Only an object that something else refers to can be in the memo.
    if (Um_REFCNT(args) > 1) {
        UmRef ob_id(UmLong_FromVoidPtr(args));
        if (!ob_id)
            return -1;
        if (UmDict_GetItem(self->memo, ob_id.get()) != nullptr)
            return memo_fetch(self, ob_id.get());
    }

    // These tests want the exact type. An instance of a subclass of list or dict matches none of
    // them and goes on to the reduce protocol, which can keep its class and attributes.
    switch (type->tp_name[0]) {
    case 's':
        if (type == &UmString_Type)
            return save_string(self, args, 1);
        break;
    case 'u':
        if (type == &UmUnicode_Type)
            return save_unicode(self, args, 1);
        break;
    case 't':
        if (type == &UmTuple_Type)
            return save_tuple(self, args);
        if (type == &UmType_Type)
            return save_global(self, args, nullptr);
        break;
    case 'l':
        if (type == &UmList_Type)
            return save_list(self, args);
        break;
    case 'd':
        if (type == &UmDict_Type)
            return save_dict(self, args);
        break;
    case 'i':
        if (type == &UmInstance_Type)
            return save_inst(self, args);
        break;
    case 'c':
        if (type == &UmClass_Type)
            return save_global(self, args, nullptr);
        break;
    case 'f':
        if (type == &UmFunction_Type) {
            // save_global makes its checks before it writes, so a name that cannot be resolved
            // leaves no partial output and another way can still be tried.
            int res = save_global(self, args, nullptr);
            if (res < 0 && UmErr_ExceptionMatches(PickleError)) {
                // A function that cannot be found by name may still reduce.
                UmErr_Clear();
                // Leaves the switch, so the function goes on to the instance hook and then to
                // save_by_reduce.
                break;
            }
            return res;
        }
        break;
    case 'b':
        if (type == &UmCFunction_Type)
            return save_global(self, args, nullptr);
        break;
    }

    // Asked later than persistent_id: objects handled by the switches above have returned by now,
    // so this hook sees those that are left.
    if (!pers_save && self->inst_persistent_id != nullptr) {
        int tmp = save_pers(self, args, self->inst_persistent_id);
        if (tmp != 0)
            return tmp;
    }
    // Classes made by a metaclass have a type derived from type and are written by name, like
    // plain classes.
    if (UmType_IsSubtype(type, &UmType_Type))
        return save_global(self, args, nullptr);
    return save_by_reduce(self, args);
}

// Each level of nested data passes through here, directly or by way of a container writer. nesting
// counts the calls already active, and it is lowered on the failing path too, so a pickler can be
// used again after an error.
int pickler_save(Pickler *self, UmObject *args, int pers_save) {
    int res;
    if (self->nesting++ > UmEval_GetRecursionLimit() || _UmEval_CStackExhausted()) {
        UmErr_SetString(UmExc_RuntimeError, "maximum recursion depth exceeded");
        res = -1;
    } else {
        res = save_step(self, args, pers_save);
    }
    self->nesting--;
    return res;
}

// ---------------------------------------------------------------------------
// The Pickler object

UmObject *pickler_getvalue_list(Pickler *self, int clear) {
    if (!list_based(self)) {
        UmErr_SetString(PicklingError, "Attempt to getvalue() a non-list-based pickler");
        return nullptr;
    }
    // The tail of the pickle may still be in the buffer and belongs on the list before it is read.
    if (write_buffered(self, nullptr, 0) < 0)
        return nullptr;
    Pdata *data = reinterpret_cast<Pdata *>(self->file);
    int l = data->length;
    int lm = UmDict_Size(self->memo);
    if (lm < 0)
        return nullptr;
    // Memo numbers start at 1, so three entries use indexes 1 to 3 and need four flags; index 0
    // stays unused.
    lm++;
    // Which memo numbers some fetch refers to.
    char *have_get = static_cast<char *>(calloc(static_cast<size_t>(lm), 1));
    if (have_get == nullptr)
        return UmErr_NoMemory();
    struct Freer {
        char *p;
        ~Freer() { free(p); }
    } freer{have_get};

    // From the end, so that every store sees whether a later fetch uses it.
    long long rsize = 0;
    for (int i = l; --i >= 0;) {
        UmObject *k = data->data[i];
        if (UmString_Check(k)) {
            rsize += UmString_GET_SIZE(k);
        } else if (UmInt_Check(k)) {
            long ik = UmInt_AS_LONG(k);
            // The number is used as an index into have_get, so it is checked against the present
            // memo. A memo cleared or replaced since the dump can make it too small for the
            // numbers on the list.
            if (ik >= lm || ik <= 0) {
                UmErr_SetString(PicklingError, "Invalid get data");
                return nullptr;
            }
            // Take the list "a", 1, "b", 2, (1, x). Going backwards, the fetch of 1 adds 2 bytes
            // and sets its flag, the store of 2 finds no flag and adds nothing, and the store of 1
            // adds 2 bytes. With the two strings the total is 6.
            if (have_get[ik])
                rsize += ik < 256 ? 2 : 5;
        } else if (!(UmTuple_Check(k) && UmTuple_GET_SIZE(k) == 2 &&
                     UmInt_Check(UmTuple_GET_ITEM(k, 0)))) {
            UmErr_SetString(PicklingError, "Unexpected data in internal list");
            return nullptr;
        } else {
            long ik = UmInt_AS_LONG(UmTuple_GET_ITEM(k, 0));
            if (ik >= lm || ik <= 0) {
                UmErr_SetString(PicklingError, "Invalid get data");
                return nullptr;
            }
            have_get[ik] = 1;
            // An opcode and one byte below 256, an opcode and four bytes from there on, matching
            // put_op below.
            rsize += ik < 256 ? 2 : 5;
        }
    }
    if (rsize > INT_MAX)
        return UmErr_NoMemory();
    UmObject *r = UmString_FromStringAndSize(nullptr, static_cast<int>(rsize));
    if (r == nullptr)
        return nullptr;
    char *s = UmString_AS_STRING(r);
    auto put_op = [&s](unsigned char short_op, unsigned char long_op, long ik) {
        if (ik < 256) {
            *s++ = static_cast<char>(short_op);
            *s++ = static_cast<char>(ik & 0xff);
        } else {
            *s++ = static_cast<char>(long_op);
            for (int b = 0; b < 4; b++)
                *s++ = static_cast<char>((ik >> (8 * b)) & 0xff);
        }
    };
    for (int i = 0; i < l; i++) {
        UmObject *k = data->data[i];
        // The first pass let through strings, ints and tuples with an int in front, so the tests
        // here need not check the shapes again.
        if (UmString_Check(k)) {
            int ssize = UmString_GET_SIZE(k);
            memcpy(s, UmString_AS_STRING(k), static_cast<size_t>(ssize));
            s += ssize;
        } else if (UmTuple_Check(k)) {
            put_op(MEMO_GET1, MEMO_GET4, UmInt_AS_LONG(UmTuple_GET_ITEM(k, 0)));
        } else {
            long ik = UmInt_AS_LONG(k);
            if (have_get[ik])
                put_op(MEMO_PUT1, MEMO_PUT4, ik);
        }
    }
    // Done after the string is complete, since the loops read from the list. Memo and list are
    // cleared together because the stores on the list are checked against the memo.
    if (clear) {
        UmDict_Clear(self->memo);
        pdata_clear(data, 0);
    }
    return r;
}

UmObject *pickler_getvalue(UmObject *op, UmObject *args) {
    int clear = 1;
    if (!UmArg_ParseTuple(args, "|i:getvalue", &clear))
        return nullptr;
    return pickler_getvalue_list(reinterpret_cast<Pickler *>(op), clear);
}

// Returns the pickler itself, so calls can be chained. With a true second argument it returns the
// finished string instead and clears the memo and the list.
UmObject *pickler_dump(UmObject *op, UmObject *args) {
    Pickler *self = reinterpret_cast<Pickler *>(op);
    UmObject *ob;
    int get_value = 0;
    if (!UmArg_ParseTuple(args, "O|i:dump", &ob, &get_value))
        return nullptr;
    if (dump(self, ob) < 0)
        return nullptr;
    if (get_value)
        return pickler_getvalue_list(self, 1);
    Um_INCREF(self);
    return op;
}

// dump does not clear the memo, so a later dump on the same pickler writes a fetch for objects
// already written. Calling this between dumps makes the next one stand on its own.
UmObject *pickler_clear_memo(UmObject *op, UmObject *) {
    Pickler *self = reinterpret_cast<Pickler *>(op);
    if (self->memo != nullptr)
        UmDict_Clear(self->memo);
    Um_RETURN_NONE;
}

UmMethodDef Pickler_methods[] = {
    {"dump", pickler_dump, METH_VARARGS,
     "dump(object) -- Write an object in pickle format to the object's pickle stream"},
    {"clear_memo", pickler_clear_memo, METH_NOARGS, "clear_memo() -- Clear the picklers memo"},
    {"getvalue", pickler_getvalue, METH_VARARGS,
     "getvalue() -- Finish picking a list-based pickle"},
    {nullptr, nullptr, 0, nullptr},
};

Pickler *P(UmObject *op) { return reinterpret_cast<Pickler *>(op); }

// Calls fn with the address of each object field, in the collector's
// order, until it answers non-zero.
template <typename Fn>
int for_each_field(Pickler *self, Fn fn) {
    // The collector's traverse and clear, and through them the destructor, work from this one
    // table. A new object field in Pickler has to be added here, or its references would leak and
    // cycles through it would go unseen.
    UmObject **fields[] = {
        &self->write_method, &self->memo, &self->fast_memo, &self->arg_tuple,
        &self->file, &self->persistent_id, &self->inst_persistent_id, &self->dispatch_table,
    };
    for (UmObject **field : fields)
        if (int rc = fn(field))
            return rc;
    return 0;
}

int Pickler_clear(UmObject *op) {
    return for_each_field(P(op), [](UmObject **field) {
        Um_CLEAR(*field);
        return 0;
    });
}

void Pickler_dealloc(UmObject *op) {
    Pickler *self = P(op);
    // Taken out of the collector's sight before the fields are cleared, since releasing them can
    // run code that starts a collection.
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    Pickler_clear(op);
    // write_buf is plain memory and not an object, so for_each_field does not cover it. It is null
    // for sinks that do not buffer.
    UmMem_Free(self->write_buf);
    op->ob_type->tp_free(op);
    Um_TRASHCAN_SAFE_END(op)
}

int Pickler_traverse(UmObject *op, visitproc visit, void *arg) {
    return for_each_field(P(op), [&](UmObject **field) { return *field ? visit(*field, arg) : 0; });
}

int no_deletion(UmObject *value) {
    if (value == nullptr) {
        UmErr_SetString(UmExc_TypeError, "attribute deletion is not supported");
        return -1;
    }
    return 0;
}

// Replaces *slot by a new reference to value.
void replace(UmObject **slot, UmObject *value) {
    UmObject *old = *slot;
    // The new reference is taken before the old one is dropped, so setting the value already held
    // cannot bring its count to zero. The release comes last because it may run code that looks at
    // this slot.
    Um_XINCREF(value);
    *slot = value;
    Um_XDECREF(old);
}

UmObject *Pickler_get_pers_func(UmObject *op, void *) {
    if (P(op)->persistent_id == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "persistent_id");
        return nullptr;
    }
    Um_INCREF(P(op)->persistent_id);
    return P(op)->persistent_id;
}

int Pickler_set_pers_func(UmObject *op, UmObject *v, void *) {
    if (no_deletion(v) < 0)
        return -1;
    replace(&P(op)->persistent_id, v);
    return 0;
}

int Pickler_set_inst_pers_func(UmObject *op, UmObject *v, void *) {
    if (no_deletion(v) < 0)
        return -1;
    replace(&P(op)->inst_persistent_id, v);
    return 0;
}

UmObject *Pickler_get_memo(UmObject *op, void *) {
    if (P(op)->memo == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "memo");
        return nullptr;
    }
    Um_INCREF(P(op)->memo);
    return P(op)->memo;
}

// Keeps the given dict itself and not a copy, so entries added by later dumps show up in the
// caller's dict. memo_store carries on numbering from its size.
int Pickler_set_memo(UmObject *op, UmObject *v, void *) {
    if (no_deletion(v) < 0)
        return -1;
    if (!UmDict_Check(v)) {
        UmErr_SetString(UmExc_TypeError, "memo must be a dictionary");
        return -1;
    }
    replace(&P(op)->memo, v);
    return 0;
}

UmObject *Pickler_get_error(UmObject *, void *) {
    Um_INCREF(PicklingError);
    return PicklingError;
}

// The flags value 0 leaves both writable, so a script may switch on fast mode after the pickler is
// made; the save steps read these fields anew for each object.
UmMemberDef Pickler_members[] = {
    {"binary", T_INT, offsetof(Pickler, binary), 0, nullptr},
    {"fast", T_INT, offsetof(Pickler, fast), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// inst_persistent_id has no getter and can only be set, while PicklingError has no setter and can
// only be read.
UmGetSetDef Pickler_getsets[] = {
    {"persistent_id", Pickler_get_pers_func, Pickler_set_pers_func, nullptr, nullptr},
    {"inst_persistent_id", nullptr, Pickler_set_inst_pers_func, nullptr, nullptr},
    {"memo", Pickler_get_memo, Pickler_set_memo, nullptr, nullptr},
    {"PicklingError", Pickler_get_error, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

UmTypeObject Picklertype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cPickle.Pickler",
    .tp_basicsize = sizeof(Pickler),
    .tp_itemsize = 0,
    .tp_dealloc = Pickler_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "Objects that know how to pickle objects\n",
    .tp_traverse = Pickler_traverse,
    .tp_clear = Pickler_clear,
    .tp_methods = Pickler_methods,
    .tp_members = Pickler_members,
    .tp_getset = Pickler_getsets,
    .tp_free = UmObject_GC_Del,
};

int dump(Pickler *self, UmObject *args) {
    // A cycle error of an earlier dump leaves nothing behind for this one.
    self->fast_depth = 0;
    if (self->fast_memo != nullptr)
        UmDict_Clear(self->fast_memo);
    // The header announces the protocol and exists from protocol 2 on; older pickles start
    // straight with the first object.
    if (self->protocol >= 2) {
        char bytes[2] = {static_cast<char>(PROTOCOL), static_cast<char>(self->protocol)};
        if (emit(self, bytes, 2) < 0)
            return -1;
    }
    // The null pointer at the end flushes write_buf. Without it the tail of a pickle would stay
    // behind in a pickler that writes through a write method.
    if (pickler_save(self, args, 0) < 0 || emit_op(self, END) < 0 || emit(self, nullptr, 0) < 0)
        return -1;
    return 0;
}

Pickler *new_pickler(UmObject *file, int proto) {
    // A negative protocol asks for the highest one.
    if (proto < 0)
        proto = HIGHEST_PROTOCOL;
    if (proto > HIGHEST_PROTOCOL) {
        UmErr_Format(UmExc_ValueError,
                     "pickle protocol %d asked for; the highest available protocol is %d", proto,
                     HIGHEST_PROTOCOL);
        return nullptr;
    }
    Pickler *self = UmObject_GC_New(Pickler, &Picklertype);
    if (self == nullptr)
        return nullptr;
    // Every field gets a value before owner takes the object, because from then on an error return
    // destroys it, and the destructor reads the object fields and write_buf.
    self->protocol = proto;
    self->binary = proto > 0;
    self->fp = nullptr;
    self->write_method = nullptr;
    self->memo = nullptr;
    self->arg_tuple = nullptr;
    self->persistent_id = nullptr;
    self->inst_persistent_id = nullptr;
    self->write_buf = nullptr;
    self->fast = 0;
    self->nesting = 0;
    self->fast_depth = 0;
    self->fast_memo = nullptr;
    self->buf_size = 0;
    self->dispatch_table = nullptr;
    self->file = nullptr;
    // Owns the half-built pickler, so the returns with null below free it together with whatever
    // it has acquired so far.
    UmRef owner(reinterpret_cast<UmObject *>(self));

    if (file != nullptr) {
        Um_INCREF(file);
    } else {
        // Without a file the output collects on an internal list, to be fetched with getvalue.
        file = pdata_new();
        if (file == nullptr)
            return nullptr;
    }
    self->file = file;
    self->memo = UmDict_New();
    if (self->memo == nullptr)
        return nullptr;
    // The sink is chosen once, here. Real files and the module's own string output are written to
    // directly; whatever else has a write method goes through the 256-byte buffer, which saves a
    // method call per opcode.
    if (UmFile_Check(file)) {
        self->fp = UmFile_AsFile(file);
        if (self->fp == nullptr) {
            UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
            return nullptr;
        }
        self->write_func = write_stream;
    } else if (file->ob_type == stringio_record->OutputType) {
        self->write_func = write_stringio;
    } else if (file == Um_None) {
        self->write_func = write_nothing;
    } else {
        self->write_func = write_buffered;
        // The internal list needs no write method; a null write_method is what makes
        // write_buffered push its chunks on the list.
        if (!pdata_check(file)) {
            self->write_method = UmObject_GetAttr(file, write_str);
            if (self->write_method == nullptr) {
                UmErr_Clear();
                UmErr_SetString(UmExc_TypeError, "argument must have 'write' attribute");
                return nullptr;
            }
        }
        self->write_buf = static_cast<char *>(UmMem_Malloc(WRITE_BUF_SIZE));
        if (self->write_buf == nullptr) {
            UmErr_NoMemory();
            return nullptr;
        }
    }
    if (UmEval_GetRestricted()) {
        // Restricted execution gets the tables of its own copy_reg.
        UmRef m(UmImport_Import(copyreg_str));
        if (!m)
            return nullptr;
        self->dispatch_table = UmObject_GetAttr(m.get(), dispatch_table_str);
        if (self->dispatch_table == nullptr)
            return nullptr;
    } else {
        self->dispatch_table = dispatch_table;
        Um_INCREF(dispatch_table);
    }
    // Tracked last, when all fields are in place, because the collector may call Pickler_traverse
    // from this point on.
    UmObject_GC_Track(self);
    return reinterpret_cast<Pickler *>(owner.release());
}

}  // namespace cpickle
