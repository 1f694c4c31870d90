// The cStringIO module: file-like objects in memory. StringO is a growable
// output buffer that can be read back; StringI reads the bytes of a string
// or buffer object. Both are also reached through the native entry record
// "cStringIO_CAPI" (include/cstringio.h), which the pickle module uses.
//
// An input object over a str views the str's bytes, which cannot change;
// over any other buffer object (an array, say, whose memory moves when it
// grows) it keeps a private copy of the bytes instead.
#define UM_SOURCE_FILE "Modules/cStringIOmodule"
#include "Umbrix.h"
#include "cstringio.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "structmember.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The fields both kinds share, in the same place.
struct string_io {
    // An open object has a non-null buf, and null is the mark of a closed one. Any field added
    // before string_size here has to be added at the same place in both structs below.
    UmObject_HEAD
    char *buf;
    // Next byte to read or write. It can lie past string_size after a seek, so readers compare the
    // two before using it as an index.
    int pos;
    // Number of data bytes. The buffer holds no terminator that code may rely on, so this count is
    // what ends the data.
    int string_size;
};

// The first four members must stay in the order of string_io, because the shared methods reach
// them through a cast.
struct string_output {
    UmObject_HEAD
    char *buf;
    int pos;
    int string_size;
    // Allocated bytes. While the object is open, both pos and string_size stay at or below this;
    // write and seek grow the buffer before moving either beyond it.
    int buf_size;
    // Set to 0 at creation and otherwise reached through the attribute in output_members, whose
    // T_INT entry needs this to be an int.
    int softspace;
};

struct string_input {
    UmObject_HEAD
    char *buf;
    int pos;
    int string_size;
    // Owned reference to the str that buf points into: the caller's own str, or the private copy.
    // It keeps buf valid, and is null once the object is closed.
    UmObject *source;
};

// Declared ahead because is_output and the constructors need the types, while the type definitions
// need the method tables that follow.
extern UmTypeObject InputType;
extern UmTypeObject OutputType;

template <typename T>
string_io *as_io(T *op) {
    return reinterpret_cast<string_io *>(op);
}
string_output *as_output(UmObject *op) { return reinterpret_cast<string_output *>(op); }
string_input *as_input(UmObject *op) { return reinterpret_cast<string_input *>(op); }

// Compares the exact type. It is needed because string_io alone does not tell which struct lies
// behind the pointer.
bool is_output(UmObject *op) { return op->ob_type == &OutputType; }

// True when open; otherwise false with ValueError.
bool check_open(string_io *self) {
    if (self->buf == nullptr) {
        UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
        return false;
    }
    return true;
}

UmObject *none() { Um_RETURN_NONE; }

// ---------------------------------------------------------------------------
// The entry points

int entry_read(UmObject *op, char **out, int n) {
    // The pointer handed back leads into the object's own buffer, so the caller must copy the
    // bytes before anything writes to, grows or closes the object.
    string_io *self = as_io(op);
    if (!check_open(self))
        return -1;
    // Negative when a seek went past the data. With 10 bytes and pos 7, remaining is 3, so a
    // request for 5 returns 3 and leaves pos at 10.
    int remaining = self->string_size - self->pos;
    if (remaining < 0)
        remaining = 0;
    // A negative n means everything that is left.
    if (n < 0 || n > remaining)
        n = remaining;
    // A position past the data (after a seek) reads nothing from its end.
    *out = self->buf + (self->pos < self->string_size ? self->pos : self->string_size);
    // Moves only by what was delivered, so a position past the data stays where it is when n comes
    // out as 0.
    self->pos += n;
    return n;
}

// Returns the line's length with its newline included, 0 at the end of the data and -1 with an
// error set when closed. A blank line gives 1, so 0 is unambiguous. As with entry_read, the
// pointer leads into the object's buffer.
int entry_readline(UmObject *op, char **out) {
    string_io *self = as_io(op);
    if (!check_open(self))
        return -1;
    // Must come before the search: with pos past the data, end - start would be negative and turn
    // into a huge size_t.
    if (self->pos >= self->string_size) {
        *out = self->buf + self->string_size;
        return 0;
    }
    char *start = self->buf + self->pos;
    char *end = self->buf + self->string_size;
    char *nl = static_cast<char *>(memchr(start, '\n', static_cast<size_t>(end - start)));
    // A last line without a newline runs to the end of the data.
    char *stop = nl != nullptr ? nl + 1 : end;
    int n = static_cast<int>(stop - start);
    *out = start;
    self->pos += n;
    return n;
}

// After a failed growth the object holds nothing and counts as closed.
void drop_buffer(string_output *self) {
    free(self->buf);
    self->buf = nullptr;
    self->pos = 0;
    self->string_size = 0;
    self->buf_size = 0;
}

// Makes room for `need` bytes (need >= buf_size): twice the size, or
// need + 1 when that is not enough. False when it cannot be had (the
// object is then closed; the caller sets the error).
bool grow(string_output *self, long long need) {
    // Computed in 64 bits, since doubling an int above half of INT_MAX would overflow. From 128
    // bytes, a need of 200 gives 256, while a need of 300 gives 301.
    long long size = 2LL * self->buf_size;
    if (size <= need)
        size = need + 1;
    if (size > INT_MAX) {
        // The size must exceed need by at least one byte. When doubling overshoots the int range
        // but need + 1 still fits, the size is capped at INT_MAX instead of failing.
        if (need + 1 > INT_MAX) {
            drop_buffer(self);
            return false;
        }
        size = INT_MAX;
    }
    char *p = static_cast<char *>(realloc(self->buf, static_cast<size_t>(size)));
    // realloc leaves the old block allocated when it fails, so drop_buffer still has to free it.
    if (p == nullptr) {
        drop_buffer(self);
        return false;
    }
    self->buf = p;
    self->buf_size = static_cast<int>(size);
    return true;
}

// Copies len bytes in at the position and returns len, or -1 with an error set. It casts op to the
// output layout without looking at its type, so the caller must pass an output object.
int entry_write(UmObject *op, const char *c, int len) {
    string_output *self = as_output(op);
    if (!check_open(as_io(self)))
        return -1;
    // Widened before adding, so that pos + len cannot overflow an int.
    long long end = static_cast<long long>(self->pos) + len;
    // Grows even when the write would exactly fill the buffer: at pos 120 of 128, writing 8 bytes
    // gives end 128 and a new size of 256.
    if (end >= self->buf_size && !grow(self, end)) {
        UmErr_SetString(UmExc_MemoryError, "out of memory");
        return -1;
    }
    memcpy(self->buf + self->pos, c, static_cast<size_t>(len));
    self->pos = static_cast<int>(end);
    // Overwriting inside the data leaves its length alone: with 10 bytes, writing 3 at pos 2 moves
    // pos to 5 and string_size stays 10. Only a write that ends past the data extends it.
    if (self->string_size < self->pos)
        self->string_size = self->pos;
    return len;
}

// Returns the bytes before the position, not all the data: with 10 bytes and pos 4 it gives 4. The
// getvalue method, io_getval, returns everything unless asked otherwise.
UmObject *entry_getvalue(UmObject *op) {
    string_io *self = as_io(op);
    if (!check_open(self))
        return nullptr;
    int n = self->pos;
    // Only an output object keeps bytes (zeroed by seek) past its data.
    if (!is_output(op) && n > self->string_size)
        n = self->string_size;
    return UmString_FromStringAndSize(self->buf, n);
}

UmObject *new_output_object(int size) {
    string_output *self = UmObject_New(string_output, &OutputType);
    if (self == nullptr)
        return nullptr;
    self->pos = 0;
    self->string_size = 0;
    self->softspace = 0;
    // malloc(0) may return null, which would look like a failure here and like a closed object
    // elsewhere, so at least one byte is requested.
    if (size < 1)
        size = 1;
    self->buf_size = size;
    self->buf = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (self->buf == nullptr) {
        self->buf_size = 0;
        // Runs output_dealloc, which frees buf; that is harmless because buf is null at this
        // point.
        Um_DECREF(self);
        UmErr_SetString(UmExc_MemoryError, "out of memory");
        return nullptr;
    }
    return reinterpret_cast<UmObject *>(self);
}

// Builds an input object whose source owns the bytes that buf points to. Returns a new reference,
// or null with an error set.
UmObject *new_input_object(UmObject *s) {
    const void *bytes;
    int size;
    // Whatever error the buffer call set is replaced by a TypeError naming the argument's type.
    if (UmObject_AsReadBuffer(s, &bytes, &size) < 0) {
        UmErr_Format(UmExc_TypeError, "expected read buffer, %.200s found", s->ob_type->tp_name);
        return nullptr;
    }
    UmRef source;
    if (UmString_Check(s)) {
        // UmRef takes over a reference rather than adding one, so the borrowed argument needs its
        // own first.
        Um_INCREF(s);
        source = UmRef(s);
    } else {
        // The bytes of a mutable object may move or go: keep a copy.
        source = UmRef(UmString_FromStringAndSize(static_cast<const char *>(bytes), size));
        if (!source)
            return nullptr;
        // From here on bytes must point into the copy, since that is what source keeps alive.
        bytes = UmString_AS_STRING(source.get());
    }
    string_input *self = UmObject_New(string_input, &InputType);
    if (self == nullptr)
        return nullptr;
    // The const is cast away only to fit the shared field; the input kind has no write method.
    self->buf = const_cast<char *>(static_cast<const char *>(bytes));
    self->string_size = size;
    self->pos = 0;
    // Hands the reference over to the object, and input_close or input_dealloc gives it up. Until
    // this line, an early return lets the UmRef drop it.
    self->source = source.release();
    return reinterpret_cast<UmObject *>(self);
}

// Filled by position, so the order must match the members of StringIOEntryRecord. The record is
// static, so pointers to it stay valid as long as the module's code is loaded.
StringIOEntryRecord entry_record = {
    entry_read, entry_readline, entry_write, entry_getvalue, new_output_object, new_input_object, &InputType, &OutputType,
};

// ---------------------------------------------------------------------------
// Methods of both kinds

UmObject *io_flush(UmObject *op, UmObject *) {
    // The only effect is the ValueError on a closed object.
    if (!check_open(as_io(op)))
        return nullptr;
    return none();
}

UmObject *io_getval(UmObject *op, UmObject *args) {
    string_io *self = as_io(op);
    UmObject *use_pos = nullptr;
    if (!UmArg_UnpackTuple(args, "getval", 0, 1, &use_pos))
        return nullptr;
    if (!check_open(self))
        return nullptr;
    int n = self->string_size;
    if (use_pos != nullptr) {
        int truth = UmObject_IsTrue(use_pos);
        if (truth < 0)
            return nullptr;
        // A position past the data does not lengthen the result: with 10 bytes, pos 4 gives 4 and
        // pos 15 gives 10.
        if (truth && self->pos < n)
            n = self->pos;
    }
    return UmString_FromStringAndSize(self->buf, n);
}

UmObject *io_isatty(UmObject *, UmObject *) {
    Um_INCREF(Um_False);
    return Um_False;
}

UmObject *io_read(UmObject *op, UmObject *args) {
    // Stays -1 when no argument is given, which entry_read takes as the rest of the data.
    int n = -1;
    if (!UmArg_ParseTuple(args, "|i:read", &n))
        return nullptr;
    char *out;
    n = entry_read(op, &out, n);
    if (n < 0)
        return nullptr;
    return UmString_FromStringAndSize(out, n);
}

UmObject *io_readline(UmObject *op, UmObject *args) {
    int size = -1;
    // io_iternext passes null for args, which means no size limit.
    if (args != nullptr && !UmArg_ParseTuple(args, "|i:readline", &size))
        return nullptr;
    char *out;
    int n = entry_readline(op, &out);
    if (n < 0)
        return nullptr;
    if (size >= 0 && size < n) {
        // entry_readline has already passed the whole line, so the part that is not returned is
        // given back. For "hello\n" and size 2, n is 6, pos steps back 4 and the result is "he";
        // the next call continues with "llo\n".
        as_io(op)->pos -= n - size;
        n = size;
    }
    return UmString_FromStringAndSize(out, n);
}

// Collects lines from the position until the data ends, or until the hint is reached.
UmObject *io_readlines(UmObject *op, UmObject *args) {
    int hint = 0;
    if (!UmArg_ParseTuple(args, "|i:readlines", &hint))
        return nullptr;
    UmRef result(UmList_New(0));
    if (!result)
        return nullptr;
    long long total = 0;
    for (;;) {
        char *out;
        int n = entry_readline(op, &out);
        if (n < 0)
            return nullptr;
        if (n == 0)
            break;
        // The line is copied into a string before the next step, since out is only a pointer into
        // the buffer.
        UmRef line(UmString_FromStringAndSize(out, n));
        if (!line || UmList_Append(result.get(), line.get()) < 0)
            return nullptr;
        total += n;
        // The hint is checked after a whole line is added, so lines are never cut: with 4-byte
        // lines and a hint of 6, two lines are returned. A hint of 0 or less reads them all.
        if (hint > 0 && total >= hint)
            break;
    }
    return result.release();
}

UmObject *io_reset(UmObject *op, UmObject *) {
    if (!check_open(as_io(op)))
        return nullptr;
    as_io(op)->pos = 0;
    return none();
}

UmObject *io_tell(UmObject *op, UmObject *) {
    if (!check_open(as_io(op)))
        return nullptr;
    // May be larger than the data length after a seek past the end.
    return UmInt_FromLong(as_io(op)->pos);
}

UmObject *io_truncate(UmObject *op, UmObject *args) {
    string_io *self = as_io(op);
    if (!check_open(self))
        return nullptr;
    int size = -1;
    if (!UmArg_ParseTuple(args, "|i:truncate", &size))
        return nullptr;
    // With no size, or a negative one, the data is cut at the current position.
    if (size < 0)
        size = self->pos;
    // Only shortens. With 10 bytes, a size of 4 leaves 4, while a size of 20 leaves all 10. The
    // buffer itself is neither shrunk nor cleared.
    if (self->string_size > size)
        self->string_size = size;
    // The position goes to the end of what remains, even if it was before the cut.
    self->pos = self->string_size;
    return none();
}

// The position that seek's offset and mode ask for, in 64 bits: mode 1
// counts from the position, mode 2 from the end of the data, any other
// mode from the start.
long long seek_target(string_io *self, int position, int mode) {
    // The result can be negative or above INT_MAX, and each seek deals with both before narrowing
    // it to an int. For example, pos 10 with offset -3 gives 7.
    if (mode == 1)
        return static_cast<long long>(self->pos) + position;
    if (mode == 2)
        return static_cast<long long>(self->string_size) + position;
    return position;
}

UmObject *output_seek(UmObject *op, UmObject *args) {
    string_output *self = as_output(op);
    if (!check_open(as_io(self)))
        return nullptr;
    int position, mode = 0;
    if (!UmArg_ParseTuple(args, "i|i:seek", &position, &mode))
        return nullptr;
    long long p = seek_target(as_io(self), position, mode);
    // Such a position can never be backed by a buffer whose size is an int. The object ends up
    // closed, just as after a failed grow.
    if (p > INT_MAX) {
        drop_buffer(self);
        return UmErr_NoMemory();
    }
    // A position equal to buf_size needs no growth yet, because entry_write grows when its end
    // reaches buf_size.
    if (p > self->buf_size) {
        if (!grow(self, p))
            return UmErr_NoMemory();
    } else if (p < 0) {
        p = 0;
    }
    // The buffer now reaches at least to p, so the fill below stays inside it. The gap must be
    // cleared each time, as it may hold fresh malloc memory or bytes cut off by truncate. With 10
    // bytes of data, seek(15) clears bytes 10 to 14, and writing 2 bytes then makes the length 17.
    self->pos = static_cast<int>(p);
    // Bytes between the data and a position past it read as zeros once a
    // write extends the data over them.
    if (self->pos > self->string_size)
        memset(self->buf + self->string_size, 0,
               static_cast<size_t>(self->pos - self->string_size));
    return none();
}

// Nothing is allocated or filled here, unlike in output_seek: the position is only a number, and
// the reading code checks it against string_size.
UmObject *input_seek(UmObject *op, UmObject *args) {
    string_input *self = as_input(op);
    if (!check_open(as_io(self)))
        return nullptr;
    int position, mode = 0;
    if (!UmArg_ParseTuple(args, "i|i:seek", &position, &mode))
        return nullptr;
    long long p = seek_target(as_io(self), position, mode);
    if (p < 0)
        p = 0;
    // Past the data reads give nothing; a position beyond what an int
    // holds stays at the largest one.
    if (p > INT_MAX)
        p = INT_MAX;
    self->pos = static_cast<int>(p);
    return none();
}

// Closing twice does no harm, since free accepts the null left by the first call.
UmObject *output_close(UmObject *op, UmObject *) {
    drop_buffer(as_output(op));
    return none();
}

UmObject *input_close(UmObject *op, UmObject *) {
    string_input *self = as_input(op);
    // buf points into source, so both are given up together. Um_CLEAR accepts the null left by an
    // earlier close.
    Um_CLEAR(self->source);
    self->buf = nullptr;
    self->pos = 0;
    self->string_size = 0;
    return none();
}

// ---------------------------------------------------------------------------
// Methods of the output kind

UmObject *output_write(UmObject *op, UmObject *args) {
    const char *c;
    int len;
    if (!UmArg_ParseTuple(args, "t#:write", &c, &len))
        return nullptr;
    // The open check and any growth happen in entry_write, which also sets the error.
    if (entry_write(op, c, len) < 0)
        return nullptr;
    return none();
}

// Registered as METH_O, so args is the iterable itself and not a tuple. Strings written before a
// failing item stay in the buffer.
UmObject *output_writelines(UmObject *op, UmObject *args) {
    UmRef it(UmObject_GetIter(args));
    if (!it)
        return nullptr;
    for (;;) {
        UmRef s(UmIter_Next(it.get()));
        // Null means either the end of the iteration or an error, and only the error indicator
        // tells them apart.
        if (!s) {
            if (UmErr_Occurred())
                return nullptr;
            break;
        }
        char *c;
        int n;
        // c points into s, which the UmRef holds until entry_write has copied the bytes.
        if (UmString_AsStringAndSize(s.get(), &c, &n) < 0)
            return nullptr;
        if (entry_write(op, c, n) < 0)
            return nullptr;
    }
    return none();
}

// Does not call check_open, because asking a closed object must answer True rather than raise.
UmObject *io_get_closed(UmObject *op, void *) {
    UmObject *r = as_io(op)->buf == nullptr ? Um_True : Um_False;
    Um_INCREF(r);
    return r;
}

// Shares the position with read and readline, so mixing them with a loop continues from wherever
// the last one stopped. A closed object raises ValueError through io_readline.
UmObject *io_iternext(UmObject *op) {
    UmObject *line = io_readline(op, nullptr);
    if (line == nullptr)
        return nullptr;
    // Even a blank line holds its newline, so an empty string can only mean the end of the data.
    if (UmString_GET_SIZE(line) == 0) {
        Um_DECREF(line);
        UmErr_SetNone(UmExc_StopIteration);
        return nullptr;
    }
    return line;
}

void output_dealloc(UmObject *op) {
    // buf is null if the object was closed or its allocation failed, and free ignores that.
    free(as_output(op)->buf);
    UmObject_Del(op);
}

void input_dealloc(UmObject *op) {
    // The X form is needed because input_close leaves source null.
    Um_XDECREF(as_input(op)->source);
    UmObject_Del(op);
}

const char io_flush_doc[] = "flush(): does nothing.";
const char io_getval_doc[] =
    "getvalue([use_pos]) -- Get the string value.\n"
    "If use_pos is specified and is a true value, then the string returned\n"
    "will include only the text up to the current file position.\n";
const char io_isatty_doc[] = "isatty(): always returns 0";
const char io_read_doc[] = "read([s]) -- Read s characters, or the rest of the string";
const char io_readline_doc[] = "readline() -- Read one line";
const char io_readlines_doc[] = "readlines() -- Read all lines";
const char io_reset_doc[] =
    "reset() -- Reset the file position to the beginning";
const char io_tell_doc[] = "tell() -- get the current position.";
const char io_truncate_doc[] = "truncate(): truncate the file at the current position.";
const char io_seek_doc[] =
    "seek(position)       -- set the current position\n"
    "seek(position, mode) -- mode 0: absolute; 1: relative; 2: relative to EOF";
const char io_close_doc[] = "close(): explicitly release resources held.";
const char output_write_doc[] = "write(s) -- Write a string to the file";
const char output_writelines_doc[] =
    "writelines(sequence_of_strings) -> None.  Write the strings to the file.\n"
    "\n"
    "Note that newlines are not added.  The sequence can be any iterable object\n"
    "producing strings. This is equivalent to calling write() for each string.";

// The methods both kinds share, at the head of each table.
#define io_SHARED_METHODS                                                 \
    {"flush", io_flush, METH_NOARGS, io_flush_doc},                       \
    {"getvalue", io_getval, METH_VARARGS, io_getval_doc},                 \
    {"isatty", io_isatty, METH_NOARGS, io_isatty_doc},                    \
    {"read", io_read, METH_VARARGS, io_read_doc},                         \
    {"readline", io_readline, METH_VARARGS, io_readline_doc},             \
    {"readlines", io_readlines, METH_VARARGS, io_readlines_doc},          \
    {"reset", io_reset, METH_NOARGS, io_reset_doc},                       \
    {"tell", io_tell, METH_NOARGS, io_tell_doc},                          \
    {"truncate", io_truncate, METH_VARARGS, io_truncate_doc}

// The entry of nulls ends the table, so new methods go before it.
UmMethodDef output_methods[] = {
    io_SHARED_METHODS,
    {"close", output_close, METH_NOARGS, io_close_doc},
    {"seek", output_seek, METH_VARARGS, io_seek_doc},
    {"write", output_write, METH_VARARGS, output_write_doc},
    {"writelines", output_writelines, METH_O, output_writelines_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Has its own close and seek, since the two kinds hold their bytes differently, and no write or
// writelines.
UmMethodDef input_methods[] = {
    io_SHARED_METHODS,
    {"close", input_close, METH_NOARGS, io_close_doc},
    {"seek", input_seek, METH_VARARGS, io_seek_doc},
    {nullptr, nullptr, 0, nullptr},
};

UmGetSetDef io_getsets[] = {
    {"closed", io_get_closed, nullptr, "True if the file is closed", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMemberDef output_members[] = {
    {"softspace", T_INT, offsetof(string_output, softspace), 0,
     "flag indicating that a space needs to be printed; used by print"},
    {nullptr, 0, 0, 0, nullptr},
};

// tp_iter returns the object itself, so there is no separate iterator state and a second loop
// starts where the first one ended.
UmTypeObject OutputType = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cStringIO.StringO",
    .tp_basicsize = sizeof(string_output),
    .tp_itemsize = 0,
    .tp_dealloc = output_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "Simple type for output to strings.",
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = io_iternext,
    .tp_methods = output_methods,
    .tp_members = output_members,
    .tp_getset = io_getsets,
};

// Has no member table, so softspace exists only on the output kind.
UmTypeObject InputType = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cStringIO.StringI",
    .tp_basicsize = sizeof(string_input),
    .tp_itemsize = 0,
    .tp_dealloc = input_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "Simple type for treating strings as input file streams",
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = io_iternext,
    .tp_methods = input_methods,
    .tp_getset = io_getsets,
};

const char StringIO_doc[] = "StringIO([s]) -- Return a StringIO-like stream for reading or writing";

UmObject *cstringio_StringIO(UmObject *, UmObject *args) {
    UmObject *s = nullptr;
    if (!UmArg_UnpackTuple(args, "StringIO", 0, 1, &s))
        return nullptr;
    // Whether an argument was passed decides the kind, not its value: StringIO("") is an empty
    // input object, while StringIO() is an output object.
    if (s != nullptr)
        return new_input_object(s);
    // Only the starting capacity; the buffer grows as data is written.
    return new_output_object(128);
}

UmMethodDef module_methods[] = {
    {"StringIO", cstringio_StringIO, METH_VARARGS, StringIO_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char cStringIO_module_documentation[] =
    "A simple fast partial StringIO replacement.\n"
    "\n"
    "This module provides a simple useful replacement for\n"
    "the StringIO module that is written in C.  It does not provide the\n"
    "full generality of StringIO, but it provides enough for most\n"
    "applications and is especially useful in conjunction with the\n"
    "pickle module.\n"
    "\n"
    "Usage:\n"
    "\n"
    "  from cStringIO import StringIO\n"
    "\n"
    "  an_output_stream=StringIO()\n"
    "  an_output_stream.write(some_stuff)\n"
    "  ...\n"
    "  value=an_output_stream.getvalue()\n"
    "\n"
    "  an_input_stream=StringIO(a_string)\n"
    "  spam=an_input_stream.readline()\n"
    "  spam=an_input_stream.read(5)\n"
    "  an_input_stream.seek(0)           # OK, start over\n"
    "  spam=an_input_stream.read()       # and read it all\n"
    "\n"
    "If someone else wants to provide a more complete implementation,\n"
    "go for it. :-)\n";

// The output type is readied first.
constexpr UmModuleType types[] = {
    {"OutputType", &OutputType},
    {"InputType", &InputType},
};

// Publishes entry_record in the module's dictionary so that other native code can find it. Returns
// -1 with an error set on failure.
int add_capi(UmObject *module) {
    // No destructor is passed, since the record is static and must not be freed.
    UmObject *capi = UmCObject_FromVoidPtr(&entry_record, nullptr);
    if (capi == nullptr)
        return -1;
    int rc = UmDict_SetItemString(UmModule_GetDict(module), "cStringIO_CAPI", capi);
    // The dictionary holds its own reference after a successful insert, so the local one is
    // dropped whether or not the insert worked.
    Um_DECREF(capi);
    return rc;
}

const UmModuleSpec cStringIO_module = {
    .name = "cStringIO",
    .doc = cStringIO_module_documentation,
    .methods = module_methods,
    .types = types,
    .init = add_capi,
};

}  // namespace

// Needs C linkage and this exact name, because the import machinery looks for "init" followed by
// the module name.
extern "C" void initcStringIO(void) { _UmModule_FromSpec(cStringIO_module); }
