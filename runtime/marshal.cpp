// The marshal format: writing and reading the values of compiled code
// (None, booleans, numbers, strings, containers and code objects) to and
// from streams and strings, and the marshal module over them.
//
// Every number is little-endian. Reading treats its input as untrusted: a
// truncated or corrupt input ends in EOFError or ValueError, never in a
// read outside the input, and nesting is bounded so that hostile data
// cannot exhaust the native stack.
#define UM_SOURCE_FILE "runtime/marshal"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "marshal.h"
#include "umref.hpp"

#include <sys/stat.h>

namespace {

// Data written by the writer never nests deeper; the reader refuses deeper
// nesting for the same bound.
constexpr int kMaxDepth = 5000;

// Type codes.
constexpr char TYPE_NULL = '0';
constexpr char TYPE_NONE = 'N';
constexpr char TYPE_FALSE = 'F';
constexpr char TYPE_TRUE = 'T';
constexpr char TYPE_STOPITER = 'S';
constexpr char TYPE_ELLIPSIS = '.';
constexpr char TYPE_INT = 'i';
constexpr char TYPE_INT64 = 'I';
constexpr char TYPE_FLOAT = 'f';
constexpr char TYPE_COMPLEX = 'x';
constexpr char TYPE_LONG = 'l';
constexpr char TYPE_STRING = 's';
constexpr char TYPE_INTERNED = 't';
constexpr char TYPE_STRINGREF = 'R';
constexpr char TYPE_TUPLE = '(';
constexpr char TYPE_LIST = '[';
constexpr char TYPE_DICT = '{';
constexpr char TYPE_CODE = 'c';
constexpr char TYPE_UNICODE = 'u';
constexpr char TYPE_UNKNOWN = '?';

// Writer errors, reported once at the end.
constexpr int WFERR_OK = 0;
constexpr int WFERR_UNMARSHALLABLE = 1;
constexpr int WFERR_NESTEDTOODEEP = 2;

// String output grows in steps of this many bytes.
constexpr int kStringGrowth = 1024;

// Compiled files up to this size are parsed from one read into memory;
// up to the first bound the buffer lives on the stack.
constexpr long kSmallFile = 16384;
constexpr long kLargeFile = 262144;

// ---------------------------------------------------------------------------
// Writing

struct UmMarshalWriter {
    FILE *fp;           // the stream, or null when writing into str
    int error;          // WFERR_*
    int depth;          // current nesting
    UmObject *str;      // the str being filled; null after a failed resize
    char *pos;          // next byte of str to write
    char *end;          // end of str's storage
    UmObject *strings;  // interned str -> index (version 1), or null
};

// Makes room for at least one more byte in the str; drops it (and every
// later byte) when it cannot grow.
void w_grow(UmMarshalWriter *p) {
    if (p->str == nullptr)
        return;
    int size = UmString_GET_SIZE(p->str);
    if (size > INT_MAX - kStringGrowth) {
        Um_CLEAR(p->str);
        UmErr_NoMemory();
        p->pos = p->end = nullptr;
        return;
    }
    if (_UmString_Resize(&p->str, size + kStringGrowth) != 0) {
        p->pos = p->end = nullptr;
        return;  // the str is released and the memory error set
    }
    p->pos = UmString_AS_STRING(p->str) + size;
    p->end = UmString_AS_STRING(p->str) + size + kStringGrowth;
}

void w_byte(int c, UmMarshalWriter *p) {
    if (p->fp != nullptr) {
        putc(c, p->fp);
        return;
    }
    if (p->pos == p->end) {
        w_grow(p);
        if (p->str == nullptr)
            return;
    }
    *p->pos++ = (char)c;
}

void w_bytes(const char *s, size_t n, UmMarshalWriter *p) {
    if (p->fp != nullptr) {
        fwrite(s, 1, n, p->fp);
        return;
    }
    while (n > 0) {
        if (p->pos == p->end) {
            w_grow(p);
            if (p->str == nullptr)
                return;
        }
        size_t room = (size_t)(p->end - p->pos);
        size_t chunk = n < room ? n : room;
        memcpy(p->pos, s, chunk);
        p->pos += chunk;
        s += chunk;
        n -= chunk;
    }
}

void w_short(int x, UmMarshalWriter *p) {
    w_byte(x & 0xff, p);
    w_byte((x >> 8) & 0xff, p);
}

void w_long(long x, UmMarshalWriter *p) {
    unsigned long u = (unsigned long)x;
    w_byte((int)(u & 0xff), p);
    w_byte((int)((u >> 8) & 0xff), p);
    w_byte((int)((u >> 16) & 0xff), p);
    w_byte((int)((u >> 24) & 0xff), p);
}

// A float as its length byte and repr text.
void w_float_text(double x, UmMarshalWriter *p) {
    // Only the value field is read by the formatter.
    UmFloatObject tmp;
    memset(&tmp, 0, sizeof tmp);
    tmp.fl_value = x;
    char buf[256];
    UmFloat_AsReprString(buf, &tmp);
    size_t n = strlen(buf);
    w_byte((int)n, p);
    w_bytes(buf, n, p);
}

void w_object(UmObject *v, UmMarshalWriter *p);

void w_string_body(const char *s, int n, UmMarshalWriter *p) {
    w_long(n, p);
    w_bytes(s, (size_t)n, p);
}

void w_str(UmObject *v, UmMarshalWriter *p) {
    if (p->strings != nullptr && UmString_CheckExact(v) && UmString_CHECK_INTERNED(v)) {
        UmObject *o = UmDict_GetItem(p->strings, v);
        if (o != nullptr) {
            w_byte(TYPE_STRINGREF, p);
            w_long(UmInt_AsLong(o), p);
            return;
        }
        UmRef index(UmInt_FromLong(UmDict_Size(p->strings)));
        if (index && UmDict_SetItem(p->strings, v, index.get()) == 0) {
            w_byte(TYPE_INTERNED, p);
        } else {
            // Not in the table: written in full, so that the reader's table
            // stays in step with ours.
            UmErr_Clear();
            w_byte(TYPE_STRING, p);
        }
    } else {
        w_byte(TYPE_STRING, p);
    }
    w_string_body(UmString_AS_STRING(v), UmString_GET_SIZE(v), p);
}

void w_code(UmCodeObject *co, UmMarshalWriter *p) {
    w_byte(TYPE_CODE, p);
    w_long(co->co_argcount, p);
    w_long(co->co_nlocals, p);
    w_long(co->co_stacksize, p);
    w_long(co->co_flags, p);
    w_object(co->co_code, p);
    w_object(co->co_consts, p);
    w_object(co->co_names, p);
    w_object(co->co_varnames, p);
    w_object(co->co_freevars, p);
    w_object(co->co_cellvars, p);
    w_object(co->co_filename, p);
    w_object(co->co_name, p);
    w_long(co->co_firstlineno, p);
    w_object(co->co_lnotab, p);
}

void w_object(UmObject *v, UmMarshalWriter *p) {
    if (++p->depth > kMaxDepth) {
        p->error = WFERR_NESTEDTOODEEP;
    } else if (v == nullptr) {
        w_byte(TYPE_NULL, p);
    } else if (v == Um_None) {
        w_byte(TYPE_NONE, p);
    } else if (v == UmExc_StopIteration) {
        w_byte(TYPE_STOPITER, p);
    } else if (v == Um_Ellipsis) {
        w_byte(TYPE_ELLIPSIS, p);
    } else if (v == Um_True) {
        w_byte(TYPE_TRUE, p);
    } else if (v == Um_False) {
        w_byte(TYPE_FALSE, p);
    } else if (UmInt_Check(v)) {
        w_byte(TYPE_INT, p);
        w_long(UmInt_AS_LONG(v), p);
    } else if (UmLong_Check(v)) {
        UmLongObject *ob = (UmLongObject *)v;
        int n = ob->ob_size;
        w_byte(TYPE_LONG, p);
        w_long(n, p);
        if (n < 0)
            n = -n;
        for (int i = 0; i < n; i++)
            w_short(ob->lg_digit[i], p);
    } else if (UmFloat_Check(v)) {
        w_byte(TYPE_FLOAT, p);
        w_float_text(UmFloat_AS_DOUBLE(v), p);
    } else if (UmComplex_Check(v)) {
        w_byte(TYPE_COMPLEX, p);
        w_float_text(UmComplex_RealAsDouble(v), p);
        w_float_text(UmComplex_ImagAsDouble(v), p);
    } else if (UmString_Check(v)) {
        w_str(v, p);
    } else if (UmUnicode_Check(v)) {
        UmRef utf8(UmUnicode_AsUTF8String(v));
        if (!utf8) {
            UmErr_Clear();
            p->error = WFERR_UNMARSHALLABLE;
        } else {
            w_byte(TYPE_UNICODE, p);
            w_string_body(UmString_AS_STRING(utf8.get()), UmString_GET_SIZE(utf8.get()), p);
        }
    } else if (UmTuple_Check(v)) {
        int n = UmTuple_GET_SIZE(v);
        w_byte(TYPE_TUPLE, p);
        w_long(n, p);
        for (int i = 0; i < n; i++)
            w_object(UmTuple_GET_ITEM(v, i), p);
    } else if (UmList_Check(v)) {
        int n = UmList_GET_SIZE(v);
        w_byte(TYPE_LIST, p);
        w_long(n, p);
        for (int i = 0; i < n; i++)
            w_object(UmList_GET_ITEM(v, i), p);
    } else if (UmDict_Check(v)) {
        w_byte(TYPE_DICT, p);
        int pos = 0;
        UmObject *key, *value;
        while (UmDict_Next(v, &pos, &key, &value)) {
            w_object(key, p);
            w_object(value, p);
        }
        w_object(nullptr, p);
    } else if (UmCode_Check(v)) {
        w_code((UmCodeObject *)v, p);
    } else if (UmObject_CheckReadBuffer(v)) {
        // Any other single-segment byte buffer is written as a str.
        void *s;
        int n = v->ob_type->tp_as_buffer->bf_getreadbuffer(v, 0, &s);
        if (n < 0) {
            UmErr_Clear();
            p->error = WFERR_UNMARSHALLABLE;
        } else {
            w_byte(TYPE_STRING, p);
            w_string_body((const char *)s, n, p);
        }
    } else {
        w_byte(TYPE_UNKNOWN, p);
        p->error = WFERR_UNMARSHALLABLE;
    }
    p->depth--;
}

// Sets the ValueError of a writer error; the error indicator must be free.
void set_write_error(int error) {
    UmErr_SetString(UmExc_ValueError, error == WFERR_UNMARSHALLABLE
                                          ? "unmarshallable object"
                                          : "object too deeply nested to marshal");
}

// ---------------------------------------------------------------------------
// Reading

struct UmMarshalReader {
    FILE *fp;                  // the stream, or null when reading memory
    const unsigned char *pos;  // next byte of the input in memory
    const unsigned char *end;  // end of the input in memory
    UmObject *strings;         // list of the strings read as 't'
    int depth;                 // current nesting
};

inline int r_byte(UmMarshalReader *p) {
    if (p->fp != nullptr)
        return getc(p->fp);
    return p->pos < p->end ? *p->pos++ : EOF;
}

// The bytes left in memory; a stream has no known bound.
inline size_t r_remaining(const UmMarshalReader *p) {
    return p->fp != nullptr ? SIZE_MAX : (size_t)(p->end - p->pos);
}

// Reads exactly n bytes; false when the input ends first.
bool r_bytes(char *s, size_t n, UmMarshalReader *p) {
    if (p->fp != nullptr)
        return fread(s, 1, n, p->fp) == n;
    if (r_remaining(p) < n)
        return false;
    memcpy(s, p->pos, n);
    p->pos += n;
    return true;
}

UmObject *eof_error(void) {
    UmErr_SetString(UmExc_EOFError, "EOF read where object expected");
    return nullptr;
}

UmObject *bad_data(void) {
    UmErr_SetString(UmExc_ValueError, "bad marshal data");
    return nullptr;
}

// A 4-byte signed value of an object's payload; false (with EOFError set)
// when the input ends inside it.
bool r_long(UmMarshalReader *p, long *out) {
    unsigned char b[4];
    if (!r_bytes((char *)b, 4, p)) {
        eof_error();
        return false;
    }
    uint32_t u = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                 ((uint32_t)b[3] << 24);
    *out = (long)(int32_t)u;
    return true;
}

// A length or count: negative is corrupt data, and from memory it cannot
// exceed the bytes left times the smallest size of one unit (so hostile
// input cannot ask for a huge allocation).
bool r_size(UmMarshalReader *p, size_t unit, long *out) {
    if (!r_long(p, out))
        return false;
    if (*out < 0) {
        bad_data();
        return false;
    }
    if ((size_t)*out > r_remaining(p) / unit) {
        eof_error();
        return false;
    }
    return true;
}

UmObject *r_object(UmMarshalReader *p);

// The item of a container: an object, never the no-object code.
UmObject *r_item(UmMarshalReader *p) {
    UmObject *v = r_object(p);
    if (v == nullptr && !UmErr_Occurred())
        UmErr_SetString(UmExc_TypeError, "NULL object in marshal data");
    return v;
}

// A float's text (length byte and at most 255 bytes) as a double.
__attribute__((noinline)) bool r_float_text(UmMarshalReader *p, double *out) {
    int n = r_byte(p);
    if (n == EOF) {
        eof_error();
        return false;
    }
    char buf[256];
    if (!r_bytes(buf, (size_t)n, p)) {
        eof_error();
        return false;
    }
    buf[n] = '\0';
    *out = UmOS_ascii_atof(buf);
    return true;
}

// A stream does not say how much it holds: storage for a count it
// announces grows with what actually arrives, from this many units on.
constexpr long kStreamChunk = 65536;

// The first allocation for n units.
inline long first_allocation(const UmMarshalReader *p, long n) {
    return p->fp != nullptr && n > kStreamChunk ? kStreamChunk : n;
}

UmObject *r_long_object(UmMarshalReader *p) {
    long n;
    if (!r_long(p, &n))
        return nullptr;
    if (n == LONG_MIN)
        return bad_data();
    long size = n < 0 ? -n : n;
    if ((size_t)size > r_remaining(p) / 2)
        return eof_error();
    long room = first_allocation(p, size);
    UmRef owner((UmObject *)_UmLong_New((int)room));
    if (!owner)
        return nullptr;
    for (long i = 0; i < size; i++) {
        if (i == room) {
            room = room > size / 2 ? size : room * 2;
            UmLongObject *bigger = _UmLong_New((int)room);
            if (bigger == nullptr)
                return nullptr;
            memcpy(bigger->lg_digit, ((UmLongObject *)owner.get())->lg_digit,
                   (size_t)i * sizeof(digit));
            owner.reset((UmObject *)bigger);
        }
        int lo = r_byte(p);
        int hi = r_byte(p);
        if (lo == EOF || hi == EOF)
            return eof_error();
        if (hi & 0x80)
            return bad_data();  // a digit holds at most 15 bits
        ((UmLongObject *)owner.get())->lg_digit[i] = (digit)(lo | (hi << 8));
    }
    // Leading zero digits would make a number that compares and computes
    // wrongly: drop them.
    UmLongObject *ob = (UmLongObject *)owner.get();
    while (size > 0 && ob->lg_digit[size - 1] == 0)
        size--;
    ob->ob_size = (int)(n < 0 ? -size : size);
    return owner.release();
}

// A new str of exactly n bytes of the input, or null (EOFError when the
// input ends first).
UmObject *r_str_bytes(UmMarshalReader *p, long n) {
    long room = first_allocation(p, n);
    UmObject *v = UmString_FromStringAndSize(nullptr, (int)room);
    if (v == nullptr)
        return nullptr;
    long got = 0;
    for (;;) {
        if (!r_bytes(UmString_AS_STRING(v) + got, (size_t)(room - got), p)) {
            Um_DECREF(v);
            return eof_error();
        }
        got = room;
        if (got == n)
            return v;
        room = room > n / 2 ? n : room * 2;
        if (_UmString_Resize(&v, (int)room) != 0)
            return nullptr;
    }
}

UmObject *r_string(UmMarshalReader *p, bool interned) {
    long n;
    if (!r_size(p, 1, &n))
        return nullptr;
    UmObject *v = r_str_bytes(p, n);
    if (v == nullptr)
        return nullptr;
    if (interned) {
        UmString_InternInPlace(&v);
        if (UmList_Append(p->strings, v) < 0) {
            Um_DECREF(v);
            return nullptr;
        }
    }
    return v;
}

UmObject *r_unicode(UmMarshalReader *p) {
    long n;
    if (!r_size(p, 1, &n))
        return nullptr;
    if (p->fp == nullptr) {
        // Decoded straight from the input.
        const char *s = (const char *)p->pos;
        p->pos += n;
        return UmUnicode_DecodeUTF8(s, (int)n, nullptr);
    }
    UmRef bytes(r_str_bytes(p, n));
    if (!bytes)
        return nullptr;
    return UmUnicode_DecodeUTF8(UmString_AS_STRING(bytes.get()), (int)n, nullptr);
}

UmObject *r_sequence(UmMarshalReader *p, bool tuple) {
    long n;
    if (!r_size(p, 1, &n))
        return nullptr;
    if (n > first_allocation(p, n)) {
        // A long sequence from a stream grows as its items arrive.
        UmRef list(UmList_New(0));
        if (!list)
            return nullptr;
        for (long i = 0; i < n; i++) {
            UmRef item(r_item(p));
            if (!item || UmList_Append(list.get(), item.get()) < 0)
                return nullptr;
        }
        return tuple ? UmList_AsTuple(list.get()) : list.release();
    }
    UmRef v(tuple ? UmTuple_New((int)n) : UmList_New((int)n));
    if (!v)
        return nullptr;
    for (long i = 0; i < n; i++) {
        UmObject *item = r_item(p);
        if (item == nullptr)
            return nullptr;
        if (tuple)
            UmTuple_SET_ITEM(v.get(), i, item);
        else
            UmList_SET_ITEM(v.get(), i, item);
    }
    return v.release();
}

UmObject *r_dict(UmMarshalReader *p) {
    UmRef d(UmDict_New());
    if (!d)
        return nullptr;
    for (;;) {
        UmRef key(r_object(p));
        if (!key)
            break;
        UmRef value(r_object(p));
        if (!value) {
            if (UmErr_Occurred())
                break;
            continue;  // no object as a value: the pair is skipped
        }
        if (UmDict_SetItem(d.get(), key.get(), value.get()) < 0)
            break;
    }
    if (UmErr_Occurred())
        return nullptr;
    return d.release();
}

// The four name tuples of a code object must hold exact strs.
bool only_strs(UmObject *t) {
    if (!UmTuple_Check(t))
        return true;  // UmCode_New reports a field of the wrong type
    for (int i = 0; i < UmTuple_GET_SIZE(t); i++)
        if (!UmString_CheckExact(UmTuple_GET_ITEM(t, i)))
            return false;
    return true;
}

UmObject *r_code(UmMarshalReader *p) {
    if (UmEval_GetRestricted()) {
        UmErr_SetString(UmExc_RuntimeError,
                        "cannot unmarshal code objects in restricted execution mode");
        return nullptr;
    }
    long argcount, nlocals, stacksize, flags, firstlineno = 0;
    if (!r_long(p, &argcount) || !r_long(p, &nlocals) || !r_long(p, &stacksize) ||
        !r_long(p, &flags))
        return nullptr;
    // Read in order, stopping at the first field that fails or is missing.
    UmRef fields[8];
    for (auto &f : fields) {
        f.reset(r_object(p));
        if (!f)
            break;
    }
    UmRef lnotab;
    if (fields[7]) {
        if (!r_long(p, &firstlineno))
            return nullptr;
        lnotab.reset(r_object(p));
    }
    if (UmErr_Occurred())
        return nullptr;
    UmObject *varnames = fields[3].get();
    for (int i = 2; i < 6; i++)
        if (fields[i] && !only_strs(fields[i].get()))
            return bad_data();
    // The argument binding fills argcount (plus *args and **kw) slots of
    // the frame's locals, named by the first variable names: counts that do
    // not fit would make a call write outside its frame. (Module code names
    // its variables without having slots for them.)
    if (varnames != nullptr && UmTuple_Check(varnames)) {
        long named = UmTuple_GET_SIZE(varnames);
        long params = argcount + ((flags & CO_VARARGS) != 0) + ((flags & CO_VARKEYWORDS) != 0);
        if (argcount < 0 || stacksize < 0 || params > named || params > nlocals)
            return bad_data();
    }
    return (UmObject *)UmCode_New((int)argcount, (int)nlocals, (int)stacksize, (int)flags,
                                  fields[0].get(), fields[1].get(), fields[2].get(),
                                  fields[3].get(), fields[4].get(), fields[5].get(),
                                  fields[6].get(), fields[7].get(), (int)firstlineno,
                                  lnotab.get());
}

// One value: a new reference; null with the error set, or null without an
// error for the no-object code.
UmObject *r_object_inner(UmMarshalReader *p, int code) {
    switch (code) {
    case EOF:
        return eof_error();
    case TYPE_NULL:
        return nullptr;
    case TYPE_NONE:
        Um_INCREF(Um_None);
        return Um_None;
    case TYPE_STOPITER:
        Um_INCREF(UmExc_StopIteration);
        return UmExc_StopIteration;
    case TYPE_ELLIPSIS:
        Um_INCREF(Um_Ellipsis);
        return Um_Ellipsis;
    case TYPE_FALSE:
        Um_INCREF(Um_False);
        return Um_False;
    case TYPE_TRUE:
        Um_INCREF(Um_True);
        return Um_True;
    case TYPE_INT: {
        long x;
        if (!r_long(p, &x))
            return nullptr;
        return UmInt_FromLong(x);
    }
    case TYPE_INT64: {
        unsigned char buf[8];
        if (!r_bytes((char *)buf, 8, p))
            return eof_error();
        return _UmLong_FromByteArray(buf, 8, 1, 1);
    }
    case TYPE_LONG:
        return r_long_object(p);
    case TYPE_FLOAT: {
        double x;
        if (!r_float_text(p, &x))
            return nullptr;
        return UmFloat_FromDouble(x);
    }
    case TYPE_COMPLEX: {
        double re, im;
        if (!r_float_text(p, &re) || !r_float_text(p, &im))
            return nullptr;
        return UmComplex_FromDoubles(re, im);
    }
    case TYPE_STRING:
    case TYPE_INTERNED:
        return r_string(p, code == TYPE_INTERNED);
    case TYPE_STRINGREF: {
        long i;
        if (!r_long(p, &i))
            return nullptr;
        if (i < 0 || i >= UmList_GET_SIZE(p->strings))
            return bad_data();
        UmObject *v = UmList_GET_ITEM(p->strings, i);
        Um_INCREF(v);
        return v;
    }
    case TYPE_UNICODE:
        return r_unicode(p);
    case TYPE_TUPLE:
    case TYPE_LIST:
        return r_sequence(p, code == TYPE_TUPLE);
    case TYPE_DICT:
        return r_dict(p);
    case TYPE_CODE:
        return r_code(p);
    default:
        return bad_data();
    }
}

UmObject *r_object(UmMarshalReader *p) {
    if (p->depth >= kMaxDepth)
        return bad_data();
    p->depth++;
    UmObject *v = r_object_inner(p, r_byte(p));
    p->depth--;
    return v;
}

// Reads one whole value with a fresh string table.
UmObject *read_whole(UmMarshalReader *rf) {
    rf->depth = 0;
    rf->strings = UmList_New(0);
    if (rf->strings == nullptr)
        return nullptr;
    UmObject *v = r_object(rf);
    Um_CLEAR(rf->strings);
    return v;
}

// The platform's 4-byte and 2-byte readers: past the end of the file the
// missing byte and every bit above it read as 1.
uint32_t read_file_bits(FILE *fp, int nbytes) {
    uint32_t x = 0;
    for (int i = 0; i < nbytes; i++) {
        int c = getc(fp);
        if (c == EOF) {
            x |= ~(uint32_t)0 << (8 * i);
            break;
        }
        x |= (uint32_t)c << (8 * i);
    }
    return x;
}

}  // namespace

// ---------------------------------------------------------------------------
// The C-level interface

void UmMarshal_WriteLongToFile(long x, FILE *fp, int) {
    UmMarshalWriter wf = {};
    wf.fp = fp;
    w_long(x, &wf);
}

void UmMarshal_WriteObjectToFile(UmObject *x, FILE *fp, int version) {
    UmMarshalWriter wf = {};
    wf.fp = fp;
    if (version > 0) {
        wf.strings = UmDict_New();
        if (wf.strings == nullptr)
            UmErr_Clear();  // written without back references
    }
    w_object(x, &wf);
    Um_XDECREF(wf.strings);
}

UmObject *UmMarshal_WriteObjectToString(UmObject *x, int version) {
    UmMarshalWriter wf = {};
    wf.str = UmString_FromStringAndSize(nullptr, 50);
    if (wf.str == nullptr)
        return nullptr;
    wf.pos = UmString_AS_STRING(wf.str);
    wf.end = wf.pos + UmString_GET_SIZE(wf.str);
    if (version > 0) {
        wf.strings = UmDict_New();
        if (wf.strings == nullptr) {
            Um_DECREF(wf.str);
            return nullptr;
        }
    }
    w_object(x, &wf);
    Um_XDECREF(wf.strings);
    if (wf.str == nullptr)
        return nullptr;  // a resize failed; its memory error is set
    int written = (int)(wf.pos - UmString_AS_STRING(wf.str));
    if (_UmString_Resize(&wf.str, written) != 0)
        return nullptr;
    if (wf.error != WFERR_OK) {
        Um_CLEAR(wf.str);
        set_write_error(wf.error);
        return nullptr;
    }
    return wf.str;
}

int UmMarshal_ReadShortFromFile(FILE *fp) { return (int)(int16_t)read_file_bits(fp, 2); }

long UmMarshal_ReadLongFromFile(FILE *fp) { return (long)(int32_t)read_file_bits(fp, 4); }

UmObject *UmMarshal_ReadObjectFromString(const char *data, int len) {
    if (data == nullptr || len < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmMarshalReader rf = {};
    rf.pos = (const unsigned char *)data;
    rf.end = rf.pos + len;
    return read_whole(&rf);
}

UmObject *UmMarshal_ReadObjectFromFile(FILE *fp) {
    UmMarshalReader rf = {};
    rf.fp = fp;
    return read_whole(&rf);
}

UmObject *UmMarshal_ReadLastObjectFromFile(FILE *fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && st.st_size > 0 && st.st_size <= kLargeFile) {
        long filesize = (long)st.st_size;
        if (filesize <= kSmallFile) {
            char buf[kSmallFile];
            size_t n = fread(buf, 1, (size_t)filesize, fp);
            return UmMarshal_ReadObjectFromString(buf, (int)n);
        }
        char *buf = (char *)UmMem_Malloc((size_t)filesize);
        if (buf != nullptr) {
            size_t n = fread(buf, 1, (size_t)filesize, fp);
            UmObject *v = UmMarshal_ReadObjectFromString(buf, (int)n);
            UmMem_Free(buf);
            return v;
        }
    }
    // No size, a large file or no memory: byte by byte from the stream.
    return UmMarshal_ReadObjectFromFile(fp);
}

// ---------------------------------------------------------------------------
// The marshal module

namespace {

UmObject *marshal_dump(UmObject *, UmObject *args) {
    UmObject *x, *f;
    int version = Um_MARSHAL_VERSION;
    if (!UmArg_ParseTuple(args, "OO|i:dump", &x, &f, &version))
        return nullptr;
    if (!UmFile_Check(f)) {
        UmErr_SetString(UmExc_TypeError, "marshal.dump() 2nd arg must be file");
        return nullptr;
    }
    FILE *fp = UmFile_AsFile(f);
    if (fp == nullptr)
        Um_RETURN_NONE;  // a closed file: nothing to write to
    UmMarshalWriter wf = {};
    wf.fp = fp;
    if (version > 0) {
        wf.strings = UmDict_New();
        if (wf.strings == nullptr)
            return nullptr;
    }
    w_object(x, &wf);
    Um_XDECREF(wf.strings);
    if (wf.error != WFERR_OK) {
        set_write_error(wf.error);
        return nullptr;
    }
    Um_RETURN_NONE;
}

// A read without a value and without an error is a no-object code where a
// value was wanted.
UmObject *check_read_result(UmObject *v) {
    if (v == nullptr && !UmErr_Occurred())
        UmErr_SetString(UmExc_TypeError, "NULL object in marshal data");
    return v;
}

bool error_already_set(void) {
    if (UmErr_Occurred() == nullptr)
        return false;
    fprintf(stderr, "XXX readobject called with exception set\n");
    return true;
}

UmObject *marshal_load(UmObject *, UmObject *args) {
    UmObject *f;
    if (!UmArg_ParseTuple(args, "O:load", &f))
        return nullptr;
    if (!UmFile_Check(f)) {
        UmErr_SetString(UmExc_TypeError, "marshal.load() arg must be file");
        return nullptr;
    }
    FILE *fp = UmFile_AsFile(f);
    if (fp == nullptr) {
        UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
        return nullptr;
    }
    if (error_already_set())
        return nullptr;
    return check_read_result(UmMarshal_ReadObjectFromFile(fp));
}

UmObject *marshal_dumps(UmObject *, UmObject *args) {
    UmObject *x;
    int version = Um_MARSHAL_VERSION;
    if (!UmArg_ParseTuple(args, "O|i:dumps", &x, &version))
        return nullptr;
    return UmMarshal_WriteObjectToString(x, version);
}

UmObject *marshal_loads(UmObject *, UmObject *args) {
    char *s;
    int n;
    int version = Um_MARSHAL_VERSION;
    if (!UmArg_ParseTuple(args, "s#|i:loads", &s, &n, &version))
        return nullptr;
    if (error_already_set())
        return nullptr;
    return check_read_result(UmMarshal_ReadObjectFromString(s, n));
}

UmMethodDef marshal_methods[] = {
    {"dump", marshal_dump, METH_VARARGS, nullptr},
    {"load", marshal_load, METH_VARARGS, nullptr},
    {"dumps", marshal_dumps, METH_VARARGS, nullptr},
    {"loads", marshal_loads, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

constexpr UmIntConstant marshal_constants[] = {
    {"version", Um_MARSHAL_VERSION},
};

const UmModuleSpec marshal_module = {
    .name = "marshal",
    .methods = marshal_methods,
    .int_constants = marshal_constants,
};

}  // namespace

void initmarshal(void) { _UmModule_FromSpec(marshal_module); }
