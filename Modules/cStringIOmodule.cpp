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
struct IOobject {
    UmObject_HEAD
    char *buf;
    int pos;
    int string_size;
};

struct Oobject {
    UmObject_HEAD
    char *buf;
    int pos;
    int string_size;
    int buf_size;
    int softspace;
};

struct Iobject {
    UmObject_HEAD
    char *buf;
    int pos;
    int string_size;
    UmObject *pbuf;
};

extern UmTypeObject Itype;
extern UmTypeObject Otype;

template <typename T>
IOobject *IO(T *op) {
    return reinterpret_cast<IOobject *>(op);
}
Oobject *O(UmObject *op) { return reinterpret_cast<Oobject *>(op); }
Iobject *I(UmObject *op) { return reinterpret_cast<Iobject *>(op); }

bool is_output(UmObject *op) { return op->ob_type == &Otype; }

// True when open; otherwise false with ValueError.
bool check_open(IOobject *self) {
    if (self->buf == nullptr) {
        UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
        return false;
    }
    return true;
}

UmObject *none() { Um_RETURN_NONE; }

// ---------------------------------------------------------------------------
// The entry points

int IO_cread(UmObject *op, char **out, int n) {
    IOobject *self = IO(op);
    if (!check_open(self))
        return -1;
    int remaining = self->string_size - self->pos;
    if (remaining < 0)
        remaining = 0;
    if (n < 0 || n > remaining)
        n = remaining;
    // A position past the data (after a seek) reads nothing from its end.
    *out = self->buf + (self->pos < self->string_size ? self->pos : self->string_size);
    self->pos += n;
    return n;
}

int IO_creadline(UmObject *op, char **out) {
    IOobject *self = IO(op);
    if (!check_open(self))
        return -1;
    if (self->pos >= self->string_size) {
        *out = self->buf + self->string_size;
        return 0;
    }
    char *start = self->buf + self->pos;
    char *end = self->buf + self->string_size;
    char *nl = static_cast<char *>(memchr(start, '\n', static_cast<size_t>(end - start)));
    char *stop = nl != nullptr ? nl + 1 : end;
    int n = static_cast<int>(stop - start);
    *out = start;
    self->pos += n;
    return n;
}

// After a failed growth the object holds nothing and counts as closed.
void drop_buffer(Oobject *self) {
    free(self->buf);
    self->buf = nullptr;
    self->pos = 0;
    self->string_size = 0;
    self->buf_size = 0;
}

// Makes room for `need` bytes (need >= buf_size): twice the size, or
// need + 1 when that is not enough. False when it cannot be had (the
// object is then closed; the caller sets the error).
bool grow(Oobject *self, long long need) {
    long long size = 2LL * self->buf_size;
    if (size <= need)
        size = need + 1;
    if (size > INT_MAX) {
        if (need + 1 > INT_MAX) {
            drop_buffer(self);
            return false;
        }
        size = INT_MAX;
    }
    char *p = static_cast<char *>(realloc(self->buf, static_cast<size_t>(size)));
    if (p == nullptr) {
        drop_buffer(self);
        return false;
    }
    self->buf = p;
    self->buf_size = static_cast<int>(size);
    return true;
}

int O_cwrite(UmObject *op, const char *c, int len) {
    Oobject *self = O(op);
    if (!check_open(IO(self)))
        return -1;
    long long end = static_cast<long long>(self->pos) + len;
    if (end >= self->buf_size && !grow(self, end)) {
        UmErr_SetString(UmExc_MemoryError, "out of memory");
        return -1;
    }
    memcpy(self->buf + self->pos, c, static_cast<size_t>(len));
    self->pos = static_cast<int>(end);
    if (self->string_size < self->pos)
        self->string_size = self->pos;
    return len;
}

UmObject *IO_cgetval(UmObject *op) {
    IOobject *self = IO(op);
    if (!check_open(self))
        return nullptr;
    int n = self->pos;
    // Only an output object keeps bytes (zeroed by seek) past its data.
    if (!is_output(op) && n > self->string_size)
        n = self->string_size;
    return UmString_FromStringAndSize(self->buf, n);
}

UmObject *newOobject(int size) {
    Oobject *self = UmObject_New(Oobject, &Otype);
    if (self == nullptr)
        return nullptr;
    self->pos = 0;
    self->string_size = 0;
    self->softspace = 0;
    if (size < 1)
        size = 1;
    self->buf_size = size;
    self->buf = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (self->buf == nullptr) {
        self->buf_size = 0;
        Um_DECREF(self);
        UmErr_SetString(UmExc_MemoryError, "out of memory");
        return nullptr;
    }
    return reinterpret_cast<UmObject *>(self);
}

UmObject *newIobject(UmObject *s) {
    const void *bytes;
    int size;
    if (UmObject_AsReadBuffer(s, &bytes, &size) < 0) {
        UmErr_Format(UmExc_TypeError, "expected read buffer, %.200s found", s->ob_type->tp_name);
        return nullptr;
    }
    UmRef source;
    if (UmString_Check(s)) {
        Um_INCREF(s);
        source = UmRef(s);
    } else {
        // The bytes of a mutable object may move or go: keep a copy.
        source = UmRef(UmString_FromStringAndSize(static_cast<const char *>(bytes), size));
        if (!source)
            return nullptr;
        bytes = UmString_AS_STRING(source.get());
    }
    Iobject *self = UmObject_New(Iobject, &Itype);
    if (self == nullptr)
        return nullptr;
    self->buf = const_cast<char *>(static_cast<const char *>(bytes));
    self->string_size = size;
    self->pos = 0;
    self->pbuf = source.release();
    return reinterpret_cast<UmObject *>(self);
}

StringIOEntryRecord CAPI = {
    IO_cread, IO_creadline, O_cwrite, IO_cgetval, newOobject, newIobject, &Itype, &Otype,
};

// ---------------------------------------------------------------------------
// Methods of both kinds

UmObject *IO_flush(UmObject *op, UmObject *) {
    if (!check_open(IO(op)))
        return nullptr;
    return none();
}

UmObject *IO_getval(UmObject *op, UmObject *args) {
    IOobject *self = IO(op);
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
        if (truth && self->pos < n)
            n = self->pos;
    }
    return UmString_FromStringAndSize(self->buf, n);
}

UmObject *IO_isatty(UmObject *, UmObject *) {
    Um_INCREF(Um_False);
    return Um_False;
}

UmObject *IO_read(UmObject *op, UmObject *args) {
    int n = -1;
    if (!UmArg_ParseTuple(args, "|i:read", &n))
        return nullptr;
    char *out;
    n = IO_cread(op, &out, n);
    if (n < 0)
        return nullptr;
    return UmString_FromStringAndSize(out, n);
}

UmObject *IO_readline(UmObject *op, UmObject *args) {
    int size = -1;
    if (args != nullptr && !UmArg_ParseTuple(args, "|i:readline", &size))
        return nullptr;
    char *out;
    int n = IO_creadline(op, &out);
    if (n < 0)
        return nullptr;
    if (size >= 0 && size < n) {
        IO(op)->pos -= n - size;
        n = size;
    }
    return UmString_FromStringAndSize(out, n);
}

UmObject *IO_readlines(UmObject *op, UmObject *args) {
    int hint = 0;
    if (!UmArg_ParseTuple(args, "|i:readlines", &hint))
        return nullptr;
    UmRef result(UmList_New(0));
    if (!result)
        return nullptr;
    long long total = 0;
    for (;;) {
        char *out;
        int n = IO_creadline(op, &out);
        if (n < 0)
            return nullptr;
        if (n == 0)
            break;
        UmRef line(UmString_FromStringAndSize(out, n));
        if (!line || UmList_Append(result.get(), line.get()) < 0)
            return nullptr;
        total += n;
        if (hint > 0 && total >= hint)
            break;
    }
    return result.release();
}

UmObject *IO_reset(UmObject *op, UmObject *) {
    if (!check_open(IO(op)))
        return nullptr;
    IO(op)->pos = 0;
    return none();
}

UmObject *IO_tell(UmObject *op, UmObject *) {
    if (!check_open(IO(op)))
        return nullptr;
    return UmInt_FromLong(IO(op)->pos);
}

UmObject *IO_truncate(UmObject *op, UmObject *args) {
    IOobject *self = IO(op);
    if (!check_open(self))
        return nullptr;
    int size = -1;
    if (!UmArg_ParseTuple(args, "|i:truncate", &size))
        return nullptr;
    if (size < 0)
        size = self->pos;
    if (self->string_size > size)
        self->string_size = size;
    self->pos = self->string_size;
    return none();
}

// The position that seek's offset and mode ask for, in 64 bits: mode 1
// counts from the position, mode 2 from the end of the data, any other
// mode from the start.
long long seek_target(IOobject *self, int position, int mode) {
    if (mode == 1)
        return static_cast<long long>(self->pos) + position;
    if (mode == 2)
        return static_cast<long long>(self->string_size) + position;
    return position;
}

UmObject *O_seek(UmObject *op, UmObject *args) {
    Oobject *self = O(op);
    if (!check_open(IO(self)))
        return nullptr;
    int position, mode = 0;
    if (!UmArg_ParseTuple(args, "i|i:seek", &position, &mode))
        return nullptr;
    long long p = seek_target(IO(self), position, mode);
    if (p > INT_MAX) {
        drop_buffer(self);
        return UmErr_NoMemory();
    }
    if (p > self->buf_size) {
        if (!grow(self, p))
            return UmErr_NoMemory();
    } else if (p < 0) {
        p = 0;
    }
    self->pos = static_cast<int>(p);
    // Bytes between the data and a position past it read as zeros once a
    // write extends the data over them.
    if (self->pos > self->string_size)
        memset(self->buf + self->string_size, 0,
               static_cast<size_t>(self->pos - self->string_size));
    return none();
}

UmObject *I_seek(UmObject *op, UmObject *args) {
    Iobject *self = I(op);
    if (!check_open(IO(self)))
        return nullptr;
    int position, mode = 0;
    if (!UmArg_ParseTuple(args, "i|i:seek", &position, &mode))
        return nullptr;
    long long p = seek_target(IO(self), position, mode);
    if (p < 0)
        p = 0;
    // Past the data reads give nothing; a position beyond what an int
    // holds stays at the largest one.
    if (p > INT_MAX)
        p = INT_MAX;
    self->pos = static_cast<int>(p);
    return none();
}

UmObject *O_close(UmObject *op, UmObject *) {
    drop_buffer(O(op));
    return none();
}

UmObject *I_close(UmObject *op, UmObject *) {
    Iobject *self = I(op);
    Um_CLEAR(self->pbuf);
    self->buf = nullptr;
    self->pos = 0;
    self->string_size = 0;
    return none();
}

// ---------------------------------------------------------------------------
// Methods of the output kind

UmObject *O_write(UmObject *op, UmObject *args) {
    const char *c;
    int len;
    if (!UmArg_ParseTuple(args, "t#:write", &c, &len))
        return nullptr;
    if (O_cwrite(op, c, len) < 0)
        return nullptr;
    return none();
}

UmObject *O_writelines(UmObject *op, UmObject *args) {
    UmRef it(UmObject_GetIter(args));
    if (!it)
        return nullptr;
    for (;;) {
        UmRef s(UmIter_Next(it.get()));
        if (!s) {
            if (UmErr_Occurred())
                return nullptr;
            break;
        }
        char *c;
        int n;
        if (UmString_AsStringAndSize(s.get(), &c, &n) < 0)
            return nullptr;
        if (O_cwrite(op, c, n) < 0)
            return nullptr;
    }
    return none();
}

UmObject *IO_get_closed(UmObject *op, void *) {
    UmObject *r = IO(op)->buf == nullptr ? Um_True : Um_False;
    Um_INCREF(r);
    return r;
}

UmObject *IO_iternext(UmObject *op) {
    UmObject *line = IO_readline(op, nullptr);
    if (line == nullptr)
        return nullptr;
    if (UmString_GET_SIZE(line) == 0) {
        Um_DECREF(line);
        UmErr_SetNone(UmExc_StopIteration);
        return nullptr;
    }
    return line;
}

void O_dealloc(UmObject *op) {
    free(O(op)->buf);
    UmObject_Del(op);
}

void I_dealloc(UmObject *op) {
    Um_XDECREF(I(op)->pbuf);
    UmObject_Del(op);
}

const char IO_flush_doc[] = "flush(): does nothing.";
const char IO_getval_doc[] =
    "getvalue([use_pos]) -- Get the string value.\n"
    "If use_pos is specified and is a true value, then the string returned\n"
    "will include only the text up to the current file position.\n";
const char IO_isatty_doc[] = "isatty(): always returns 0";
const char IO_read_doc[] = "read([s]) -- Read s characters, or the rest of the string";
const char IO_readline_doc[] = "readline() -- Read one line";
const char IO_readlines_doc[] = "readlines() -- Read all lines";
const char IO_reset_doc[] =
    "reset() -- Reset the file position to the beginning";
const char IO_tell_doc[] = "tell() -- get the current position.";
const char IO_truncate_doc[] = "truncate(): truncate the file at the current position.";
const char IO_seek_doc[] =
    "seek(position)       -- set the current position\n"
    "seek(position, mode) -- mode 0: absolute; 1: relative; 2: relative to EOF";
const char IO_close_doc[] = "close(): explicitly release resources held.";
const char O_write_doc[] = "write(s) -- Write a string to the file";
const char O_writelines_doc[] =
    "writelines(sequence_of_strings) -> None.  Write the strings to the file.\n"
    "\n"
    "Note that newlines are not added.  The sequence can be any iterable object\n"
    "producing strings. This is equivalent to calling write() for each string.";

// The methods both kinds share, at the head of each table.
#define IO_SHARED_METHODS                                                 \
    {"flush", IO_flush, METH_NOARGS, IO_flush_doc},                       \
    {"getvalue", IO_getval, METH_VARARGS, IO_getval_doc},                 \
    {"isatty", IO_isatty, METH_NOARGS, IO_isatty_doc},                    \
    {"read", IO_read, METH_VARARGS, IO_read_doc},                         \
    {"readline", IO_readline, METH_VARARGS, IO_readline_doc},             \
    {"readlines", IO_readlines, METH_VARARGS, IO_readlines_doc},          \
    {"reset", IO_reset, METH_NOARGS, IO_reset_doc},                       \
    {"tell", IO_tell, METH_NOARGS, IO_tell_doc},                          \
    {"truncate", IO_truncate, METH_VARARGS, IO_truncate_doc}

UmMethodDef O_methods[] = {
    IO_SHARED_METHODS,
    {"close", O_close, METH_NOARGS, IO_close_doc},
    {"seek", O_seek, METH_VARARGS, IO_seek_doc},
    {"write", O_write, METH_VARARGS, O_write_doc},
    {"writelines", O_writelines, METH_O, O_writelines_doc},
    {nullptr, nullptr, 0, nullptr},
};

UmMethodDef I_methods[] = {
    IO_SHARED_METHODS,
    {"close", I_close, METH_NOARGS, IO_close_doc},
    {"seek", I_seek, METH_VARARGS, IO_seek_doc},
    {nullptr, nullptr, 0, nullptr},
};

UmGetSetDef IO_getsets[] = {
    {"closed", IO_get_closed, nullptr, "True if the file is closed", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMemberDef O_members[] = {
    {"softspace", T_INT, offsetof(Oobject, softspace), 0,
     "flag indicating that a space needs to be printed; used by print"},
    {nullptr, 0, 0, 0, nullptr},
};

UmTypeObject Otype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cStringIO.StringO",
    .tp_basicsize = sizeof(Oobject),
    .tp_itemsize = 0,
    .tp_dealloc = O_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "Simple type for output to strings.",
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = IO_iternext,
    .tp_methods = O_methods,
    .tp_members = O_members,
    .tp_getset = IO_getsets,
};

UmTypeObject Itype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cStringIO.StringI",
    .tp_basicsize = sizeof(Iobject),
    .tp_itemsize = 0,
    .tp_dealloc = I_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "Simple type for treating strings as input file streams",
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = IO_iternext,
    .tp_methods = I_methods,
    .tp_getset = IO_getsets,
};

const char StringIO_doc[] = "StringIO([s]) -- Return a StringIO-like stream for reading or writing";

UmObject *IO_StringIO(UmObject *, UmObject *args) {
    UmObject *s = nullptr;
    if (!UmArg_UnpackTuple(args, "StringIO", 0, 1, &s))
        return nullptr;
    if (s != nullptr)
        return newIobject(s);
    return newOobject(128);
}

UmMethodDef IO_methods[] = {
    {"StringIO", IO_StringIO, METH_VARARGS, StringIO_doc},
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
    {"OutputType", &Otype},
    {"InputType", &Itype},
};

int add_capi(UmObject *module) {
    UmObject *capi = UmCObject_FromVoidPtr(&CAPI, nullptr);
    if (capi == nullptr)
        return -1;
    int rc = UmDict_SetItemString(UmModule_GetDict(module), "cStringIO_CAPI", capi);
    Um_DECREF(capi);
    return rc;
}

const UmModuleSpec cStringIO_module = {
    .name = "cStringIO",
    .doc = cStringIO_module_documentation,
    .methods = IO_methods,
    .types = types,
    .init = add_capi,
};

}  // namespace

extern "C" void initcStringIO(void) { _UmModule_FromSpec(cStringIO_module); }
