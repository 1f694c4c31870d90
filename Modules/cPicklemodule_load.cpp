// The reader of the cPickle module: the Unpickler object, its three input
// sources, and the two loops (load builds every object, noload walks a
// stream without importing or creating instances) over one set of
// loaders.
//
// Every count read from the stream and every mark is checked against what
// the stack holds, so damaged or hostile data ends in an exception.
// Values are moved off the stack before any script code runs for them.
#define UM_SOURCE_FILE "Modules/cPicklemodule_load"
#include "cPicklemodule.hpp"

#include "umref.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace cpickle {

namespace {

// Sets EOFError without a value. The readers return int, so they call this for the error alone and
// give -1 themselves.
UmObject *eof() {
    UmErr_SetNone(UmExc_EOFError);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Input sources: read(out, n) points *out at exactly n bytes (-1, EOFError
// at the end of the data); readline(out) points it at the next line, line
// feed included, and gives its length (0 at the end).

// The open stream of a file source, or null with ValueError.
FILE *source_stream(Unpickler *self) {
    // The stream is asked for again on every read, because script code run between two reads may
    // have closed the file. The constructor's copy in self->fp is not consulted here.
    FILE *fp = UmFile_AsFile(self->file);
    if (fp == nullptr)
        UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
    return fp;
}

// Grows the file source's buffer to at least `size` bytes.
bool reserve(Unpickler *self, int size) {
    // The buffer only grows. Growing may move it, so a pointer handed out by an earlier read must
    // not be used after the next read or readline.
    if (size <= self->buf_size)
        return true;
    char *p = static_cast<char *>(realloc(self->buf, static_cast<size_t>(size)));
    if (p == nullptr) {
        UmErr_NoMemory();
        return false;
    }
    // The fields change only after success. A failed realloc leaves the old block alive, and buf
    // and buf_size still describe it for the deallocator.
    self->buf = p;
    self->buf_size = size;
    return true;
}

// Reads in steps that double what has arrived, so that a damaged count
// costs memory only for the data that is really there.
int read_stream(Unpickler *self, char **s, int n) {
    // A four-byte count above INT_MAX reaches the readers as a negative int: 0x80000000, for
    // instance, turns into INT_MIN. All three read functions answer that with EOFError before they
    // touch the source.
    if (n < 0) {
        eof();
        return -1;
    }
    if (!reserve(self, n < 32 ? 32 : (n < (1 << 16) ? n : 1 << 16)))
        return -1;
    FILE *fp = source_stream(self);
    if (fp == nullptr)
        return -1;
    int have = 0;
    while (have < n) {
        int step = n - have;
        if (have > 0 && step > have)
            step = have;
        if (!reserve(self, have + step))
            return -1;
        // The file object refuses to close while the read runs unlocked.
        UmFileObject *f = reinterpret_cast<UmFileObject *>(self->file);
        f->f_unlocked_count++;
        UmThreadState *save = UmEval_SaveThread();
        size_t got = fread(self->buf + have, 1, static_cast<size_t>(step), fp);
        UmEval_RestoreThread(save);
        f->f_unlocked_count--;
        have += static_cast<int>(got);
        // fread comes back short both at the end of the data and on a failure, and feof tells the
        // two apart. The bytes already taken from the stream are not put back.
        if (got != static_cast<size_t>(step)) {
            if (feof(fp)) {
                eof();
                return -1;
            }
            UmErr_SetFromErrno(UmExc_IOError);
            return -1;
        }
    }
    *s = self->buf;
    return n;
}

// Collects the line byte by byte and ends it with a NUL that the returned length does not count. A
// last line without a line feed is returned as it stands, and no data at all gives 0.
int readline_stream(Unpickler *self, char **s) {
    if (self->buf_size == 0) {
        self->buf = static_cast<char *>(malloc(40));
        if (self->buf == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
        self->buf_size = 40;
    }
    FILE *fp = source_stream(self);
    if (fp == nullptr)
        return -1;
    int i = 0;
    for (;;) {
        // One byte stays free for the closing NUL. A buffer of 40 thus holds 39 bytes of text and
        // doubles to 80 before the 40th is read.
        if (i >= self->buf_size - 1) {
            // Doubling a size above INT_MAX / 2 would overflow the int, so such a line ends in
            // MemoryError instead.
            if (self->buf_size > INT_MAX / 2) {
                UmErr_NoMemory();
                return -1;
            }
            int bigger = self->buf_size * 2;
            char *p = static_cast<char *>(realloc(self->buf, static_cast<size_t>(bigger)));
            if (p == nullptr) {
                UmErr_NoMemory();
                return -1;
            }
            self->buf = p;
            self->buf_size = bigger;
        }
        int c = getc(fp);
        if (c == EOF)
            break;
        self->buf[i++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    self->buf[i] = '\0';
    *s = self->buf;
    return i;
}

// Hands on the pointer that the StringIO call gives, without a copy into self->buf. Fewer bytes
// than asked for count as the end of the data.
int read_stringio(Unpickler *self, char **s, int n) {
    if (n < 0) {
        eof();
        return -1;
    }
    char *ptr;
    int got = stringio_record->read(self->file, &ptr, n);
    if (got < 0)
        return -1;
    if (got != n) {
        eof();
        return -1;
    }
    *s = ptr;
    return n;
}

// A length of 0 is passed on as the end of the data. Loaders that need a line, such as those using
// read_line, turn it into the truncation error.
int readline_stringio(Unpickler *self, char **s) {
    char *ptr;
    int n = stringio_record->readline(self->file, &ptr);
    if (n < 0)
        return -1;
    *s = ptr;
    return n;
}

// Calls the file's own read method with the byte count. The result is kept in last_string because
// *s points into it, so the bytes stay valid only until the next read or readline replaces that
// string.
int read_by_method(Unpickler *self, char **s, int n) {
    if (n < 0) {
        eof();
        return -1;
    }
    UmObject *bytes = UmInt_FromLong(n);
    if (bytes == nullptr)
        return -1;
    UmObject *str = call_with_arg(&self->arg_tuple, self->read_method, bytes);
    if (str == nullptr)
        return -1;
    Um_XDECREF(self->last_string);
    self->last_string = str;
    const char *p;
    int len;
    if (str_bytes(str, &p, &len) < 0)
        return -1;
    // A shorter answer is the end of the data. A longer one is accepted, but only its first n
    // bytes are used.
    if (len < n) {
        eof();
        return -1;
    }
    *s = const_cast<char *>(p);
    return n;
}

// Calls the file's readline without arguments. As in read_by_method, last_string keeps the
// returned bytes alive until the next call, and an empty result gives length 0.
int readline_by_method(Unpickler *self, char **s) {
    UmObject *str = UmObject_Call(self->readline_method, empty_tuple, nullptr);
    if (str == nullptr)
        return -1;
    Um_XDECREF(self->last_string);
    self->last_string = str;
    const char *p;
    int len;
    if (str_bytes(str, &p, &len) < 0)
        return -1;
    *s = const_cast<char *>(p);
    return len;
}

// ---------------------------------------------------------------------------
// Stack helpers

int push(Unpickler *self, UmObject *o) {
    // A null object means that creating it failed with the error already set. That is why loaders
    // can pass the result of a creation call straight in. The reference is taken over, also when
    // the push fails.
    if (o == nullptr)
        return -1;
    return pdata_push(self->stack, o);
}

// Pops the top value (a reference the caller owns), or null with
// "bad pickle data" on an empty stack.
UmObject *pop(Unpickler *self) {
    if (self->stack->length == 0) {
        UmErr_SetString(UnpicklingError, "bad pickle data");
        return nullptr;
    }
    // Lowering the length is what hands the stack's reference to the caller; the slot itself is
    // not cleared. Marks are not consulted, so a pop can go below one, which marker() then
    // notices.
    return self->stack->data[--self->stack->length];
}

// Gives -1 so that a loader can return the call itself.
int bad_readline() {
    UmErr_SetString(UnpicklingError, "pickle data was truncated");
    return -1;
}

// The most recent mark, taken off the mark stack; it must lie within the
// stack (values may have been dropped below it since).
int marker(Unpickler *self) {
    if (self->num_marks < 1) {
        UmErr_SetString(UnpicklingError, "could not find MARK");
        return -1;
    }
    // A mark set at length 3 is refused once the stack has shrunk to 2, since 3 > 2. It is used up
    // even when it is refused.
    int k = self->marks[--self->num_marks];
    if (k > self->stack->length)
        return stack_underflow();
    return k;
}

// Joins bytes with the lowest first: 0x34 0x12 gives 0x34 | 0x12 << 8 = 0x1234, or 4660. The cast
// through unsigned char keeps a byte such as 0xff from spreading its sign into the higher bytes.
long calc_binint(const char *s, int size) {
    unsigned long x = 0;
    for (int i = 0; i < size; i++)
        x |= static_cast<unsigned long>(static_cast<unsigned char>(s[i])) << (8 * i);
    return static_cast<long>(x);
}

// A line of at least one byte besides its line feed: its length without
// the line feed, or -1 (the truncation error when shorter).
int read_line(Unpickler *self, char **s) {
    // The line "ab" with its line feed has length 3 and gives 2. A bare line feed has length 1 and
    // is refused as truncated, just like the 0 at the end of the data.
    int len = self->readline_func(self, s);
    if (len < 0)
        return -1;
    if (len < 2)
        return bad_readline();
    return len - 1;
}

// The readline text of a number opcode (line feed included) as a
// NUL-terminated copy for the C number parsers. ok() is false with the
// error set: the read's, the truncation error for less than two bytes, or
// MemoryError.
struct TextLine {
    // Owned by this object. It stays null until the copy exists, which is what ok() tests.
    char *text = nullptr;
    // Counts the line feed but not the closing NUL. load_int relies on this to recognise booleans.
    int len = 0;
    explicit TextLine(Unpickler *self) {
        char *s;
        len = self->readline_func(self, &s);
        if (len < 0)
            return;
        if (len < 2) {
            bad_readline();
            return;
        }
        // The extra byte is for the NUL. The readline functions promise only a pointer and a
        // length, while the C parsers need a terminated text.
        text = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
        if (text == nullptr) {
            UmErr_NoMemory();
            return;
        }
        memcpy(text, s, static_cast<size_t>(len));
        text[len] = '\0';
    }
    ~TextLine() { free(text); }
    // A copy would own the same text, and the two destructors would free it twice.
    TextLine(const TextLine &) = delete;
    TextLine &operator=(const TextLine &) = delete;
    bool ok() const { return text != nullptr; }
};

// ---------------------------------------------------------------------------
// Loaders shared by both loops

int load_int(Unpickler *self) {
    TextLine line(self);
    if (!line.ok())
        return -1;
    char *endptr;
    // strtol reports an overflow through errno and does not reset it on success, so an old value
    // would look like a failure.
    errno = 0;
    long l = strtol(line.text, &endptr, 0);
    UmObject *number;
    // The number must reach exactly to the line feed, and the line feed must be the last byte.
    // Trailing text, an embedded NUL or a missing line feed therefore all lead to the second
    // attempt.
    if (errno || *endptr != '\n' || endptr[1] != '\0') {
        // Too wide for an int, perhaps: a long then.
        errno = 0;
        number = UmLong_FromString(line.text, nullptr, 0);
        if (number == nullptr) {
            // Replaces whatever error the long parser set, so bad text is reported in the same way
            // whichever parser refused it.
            UmErr_SetString(UmExc_ValueError, "could not convert string to int");
            return -1;
        }
    } else if (line.len == 3 && (l == 0 || l == 1)) {
        // Text pickles write booleans with two digits. "01" plus its line feed has length 3 and
        // gives True, while "1" plus its line feed has length 2 and stays the int 1.
        number = UmBool_FromLong(l);
    } else {
        number = UmInt_FromLong(l);
    }
    return push(self, number);
}

// Loads a binary int of x bytes; the loop passes 1, 2 or 4.
int load_binintx(Unpickler *self, int x) {
    char *s;
    if (self->read_func(self, &s, x) < 0)
        return -1;
    return push(self, UmInt_FromLong(calc_binint(s, x)));
}

int load_long(Unpickler *self) {
    TextLine line(self);
    if (!line.ok())
        return -1;
    return push(self, UmLong_FromString(line.text, nullptr, 0));
}

// Two reads in a row: first a count of `size` bytes, then that many bytes of number. The count is
// decoded before the second read, because that read may reuse the buffer s points into.
int load_counted_long(Unpickler *self, int size) {
    char *s;
    if (self->read_func(self, &s, size) < 0)
        return -1;
    long n = calc_binint(s, size);
    if (n < 0) {
        UmErr_SetString(UnpicklingError, "LONG pickle has negative byte count");
        return -1;
    }
    // A count of zero stands for the number 0 and has no bytes after it.
    if (n == 0)
        return push(self, UmLong_FromLong(0L));
    char *pdata;
    if (self->read_func(self, &pdata, static_cast<int>(n)) < 0)
        return -1;
    // The bytes are little-endian two's complement. A single 0xff is therefore -1, and 255 needs a
    // second byte: 0xff 0x00.
    return push(self, _UmLong_FromByteArray(reinterpret_cast<unsigned char *>(pdata),
                                            static_cast<size_t>(n), 1, 1));
}

int load_float(Unpickler *self) {
    TextLine line(self);
    if (!line.ok())
        return -1;
    char *endptr;
    errno = 0;
    double d = UmOS_ascii_strtod(line.text, &endptr);
    // As in load_int, nothing may stand between the number and the line feed that ends the line. A
    // range error in errno is refused too.
    if (errno || endptr[0] != '\n' || endptr[1] != '\0') {
        UmErr_SetString(UmExc_ValueError, "could not convert string to float");
        return -1;
    }
    return push(self, UmFloat_FromDouble(d));
}

int load_binfloat(Unpickler *self) {
    char *p;
    if (self->read_func(self, &p, 8) < 0)
        return -1;
    double x = _UmFloat_Unpack8(reinterpret_cast<unsigned char *>(p), 0);
    // -1.0 is also a valid float, so a failure shows only in the pending error.
    if (x == -1.0 && UmErr_Occurred())
        return -1;
    return push(self, UmFloat_FromDouble(x));
}

int load_string(Unpickler *self) {
    char *s;
    int len = self->readline_func(self, &s);
    if (len < 0)
        return -1;
    if (len < 2)
        return bad_readline();
    // Trailing control bytes, spaces and bytes from 0x80 up go; then the
    // text must be a quoted literal, two matching quotes at least.
    while (len > 0 && static_cast<signed char>(s[len - 1]) <= ' ')
        len--;
    // The length test keeps a single quote character from serving as both ends. The literal 'ab'
    // is 4 bytes long here, and the decoder gets the 2 bytes from s + 1.
    if (len < 2 || !((s[0] == '"' && s[len - 1] == '"') || (s[0] == '\'' && s[len - 1] == '\''))) {
        UmErr_SetString(UmExc_ValueError, "insecure string pickle");
        return -1;
    }
    return push(self, UmString_DecodeEscape(s + 1, len - 2, nullptr, 0, nullptr));
}

// Loads a str preceded by a count of 1 or 4 bytes. The count is taken out before the second read,
// which points s at the text itself.
int load_counted_string(Unpickler *self, int countsize) {
    char *s;
    if (self->read_func(self, &s, countsize) < 0)
        return -1;
    long l = calc_binint(s, countsize);
    // A count too large for an int becomes negative in the cast, and the read refuses it before a
    // string is made.
    if (self->read_func(self, &s, static_cast<int>(l)) < 0)
        return -1;
    return push(self, UmString_FromStringAndSize(s, static_cast<int>(l)));
}

int load_unicode(Unpickler *self) {
    char *s;
    int len = self->readline_func(self, &s);
    if (len < 0)
        return -1;
    // Unlike the other text opcodes, this one accepts a bare line feed: length 1 leaves 0 bytes to
    // decode, the empty unicode.
    if (len < 1)
        return bad_readline();
    return push(self, UmUnicode_DecodeRawUnicodeEscape(s, len - 1, nullptr));
}

int load_binunicode(Unpickler *self) {
    char *s;
    if (self->read_func(self, &s, 4) < 0)
        return -1;
    // The count is in encoded UTF-8 bytes, not in characters.
    long l = calc_binint(s, 4);
    if (self->read_func(self, &s, static_cast<int>(l)) < 0)
        return -1;
    return push(self, UmUnicode_DecodeUTF8(s, static_cast<int>(l), nullptr));
}

int load_tuple(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    return push(self, pdata_pop_tuple(self->stack, i));
}

int load_counted_tuple(Unpickler *self, int len) {
    // Checked first because the start position is computed by subtraction: TUPLE_OF_3 on a stack
    // of two values would start at -1.
    if (self->stack->length < len) {
        UmErr_SetString(UnpicklingError, "bad pickle data");
        return -1;
    }
    return push(self, pdata_pop_tuple(self->stack, self->stack->length - len));
}

int load_list(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    return push(self, pdata_pop_list(self->stack, i));
}

int load_dict(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    UmRef dict(UmDict_New());
    if (!dict)
        return -1;
    int j = self->stack->length;
    // k is the position of a value and k - 1 that of its key. With the mark at 2 and a length of
    // 6, k takes 3 and 5, which stores the pairs (2, 3) and (4, 5). An odd last value has no
    // partner and is not stored. Of equal keys, the later value remains.
    for (int k = i + 1; k < j; k += 2)
        if (UmDict_SetItem(dict.get(), self->stack->data[k - 1], self->stack->data[k]) < 0)
            return -1;
    // The stack keeps its references throughout the loop and gives them up here. The dict holds
    // its own by then.
    if (pdata_clear(self->stack, i) < 0)
        return -1;
    return push(self, dict.release());
}

// The class of a global: through the find_global hook when set (None
// refuses every global), else from sys.modules or by import.
UmObject *unpickler_find_class(UmObject *module_name, UmObject *global_name, UmObject *fc) {
    if (fc != nullptr) {
        if (fc == Um_None) {
            UmErr_SetString(UnpicklingError, "Global and instance pickles are not supported.");
            return nullptr;
        }
        // Holds the hook for the length of the call, since the hook itself may set find_global to
        // something else.
        UmRef hook = UmRef::borrow(fc);
        return UmObject_CallFunctionObjArgs(hook.get(), module_name, global_name, nullptr);
    }
    UmObject *modules = UmSys_GetObject("modules");
    if (modules == nullptr || !UmDict_Check(modules)) {
        UmErr_SetString(UmExc_RuntimeError, "lost sys.modules");
        return nullptr;
    }
    // A module that is already loaded is not imported again. The reference keeps it alive while
    // the attribute is looked up, even if sys.modules changes meanwhile.
    UmRef module = UmRef::borrow(UmDict_GetItem(modules, module_name));
    if (!module) {
        module = UmRef(UmImport_Import(module_name));
        if (!module)
            return nullptr;
    }
    // The name is looked up as a single attribute, so a dotted name is not split into steps.
    return UmObject_GetAttr(module.get(), global_name);
}

// Two lines naming a module and a global, as strs.
int read_global_name(Unpickler *self, UmRef *module_name, UmRef *class_name) {
    char *s;
    int len = read_line(self, &s);
    if (len < 0)
        return -1;
    *module_name = UmRef(UmString_FromStringAndSize(s, len));
    if (!*module_name)
        return -1;
    // The first name is already a str of its own at this point. This read may overwrite or release
    // the bytes that s pointed to.
    len = read_line(self, &s);
    if (len < 0)
        return -1;
    *class_name = UmRef(UmString_FromStringAndSize(s, len));
    return *class_name ? 0 : -1;
}

// Creates an instance of cls from args: classic classes without
// arguments or __getinitargs__ skip __init__; args None asks for
// cls.__basicnew__(). A failure keeps its type, with the value (error
// value, cls, args).
UmObject *unpickler_instance_new(UmObject *cls, UmObject *args) {
    UmObject *r = nullptr;
    // Classic classes are made through the instance functions, and anything else is simply called.
    // With None as args the size call fails for a classic class, so l is negative and that error
    // goes on to the wrapping at the end.
    if (UmClass_Check(cls)) {
        int l = UmObject_Size(args);
        if (l == 0) {
            UmObject *getinitargs = UmObject_GetAttr(cls, getinitargs_str);
            if (getinitargs == nullptr) {
                // A failed lookup counts as having no __getinitargs__, so its error must not stay
                // pending behind a successful result.
                UmErr_Clear();
                return UmInstance_NewRaw(cls, nullptr);
            }
            // Only the presence of the method matters here. Its values were already gathered when
            // the pickle was written, and with none of them the class is called with the empty
            // tuple.
            Um_DECREF(getinitargs);
        }
        if (l >= 0) {
            if (!UmTuple_Check(args))
                UmErr_SetString(UmExc_TypeError, "argument list must be a tuple");
            else
                r = UmInstance_New(cls, args, nullptr);
        }
    } else {
        if (args == Um_None) {
            UmObject *basicnew = UmObject_GetAttr(cls, basicnew_str);
            if (basicnew == nullptr)
                return nullptr;
            r = UmObject_CallObject(basicnew, nullptr);
            Um_DECREF(basicnew);
            if (r != nullptr)
                return r;
        }
        // Calling with anything but a tuple of arguments fails (None
        // after a failed __basicnew__ too).
        if (UmTuple_Check(args))
            r = UmObject_CallObject(cls, args);
        else
            UmErr_SetString(UmExc_TypeError, "argument list must be a tuple");
    }
    if (r != nullptr)
        return r;
    UmObject *tp, *v, *tb;
    UmErr_Fetch(&tp, &v, &tb);
    // If packing fails, v stays as it was, and the restore below puts the first error back over
    // the one from packing.
    UmObject *t = UmTuple_Pack(3, v != nullptr ? v : Um_None, cls, args);
    if (t != nullptr) {
        Um_XDECREF(v);
        v = t;
    }
    UmErr_Restore(tp, v, tb);
    return nullptr;
}

// Takes the values above the mark as arguments and the class from two text lines after the opcode.
int load_inst(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    UmRef module_name, class_name;
    if (read_global_name(self, &module_name, &class_name) < 0)
        return -1;
    // The arguments leave the stack before the class is looked up, because the lookup can run an
    // import or a hook.
    UmRef tup(pdata_pop_tuple(self->stack, i));
    if (!tup)
        return -1;
    UmRef klass(unpickler_find_class(module_name.get(), class_name.get(), self->find_global));
    if (!klass)
        return -1;
    return push(self, unpickler_instance_new(klass.get(), tup.get()));
}

int load_obj(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    // The class lies at the mark, its arguments above it.
    if (i >= self->stack->length)
        return stack_underflow();
    // With the mark at 2 and five values on the stack, positions 3 and 4 become the arguments, and
    // the pop that follows yields the class at 2.
    UmRef tup(pdata_pop_tuple(self->stack, i + 1));
    if (!tup)
        return -1;
    UmRef klass(pop(self));
    if (!klass)
        return -1;
    return push(self, unpickler_instance_new(klass.get(), tup.get()));
}

int load_newobj(Unpickler *self) {
    // The argument tuple lies on top and the class below it, so this order of pops is fixed by the
    // stream.
    UmRef args(pop(self));
    if (!args)
        return -1;
    if (!UmTuple_Check(args.get())) {
        UmErr_SetString(UnpicklingError, "NEWOBJ expected an arg tuple.");
        return -1;
    }
    UmRef cls(pop(self));
    if (!cls)
        return -1;
    if (!UmType_Check(cls.get())) {
        UmErr_SetString(UnpicklingError, "NEWOBJ class argument isn't a type object");
        return -1;
    }
    UmTypeObject *type = reinterpret_cast<UmTypeObject *>(cls.get());
    // The slot is called directly below, so a type that leaves it empty must be refused first.
    if (type->tp_new == nullptr) {
        UmErr_SetString(UnpicklingError, "NEWOBJ class argument has NULL tp_new");
        return -1;
    }
    // Only tp_new runs, not __init__. Any further state comes from a later SET_STATE opcode.
    return push(self, type->tp_new(type, args.get(), nullptr));
}

int load_global(Unpickler *self) {
    UmRef module_name, class_name;
    if (read_global_name(self, &module_name, &class_name) < 0)
        return -1;
    // Pushes whatever object the lookup gives; it need not be a class.
    return push(self, unpickler_find_class(module_name.get(), class_name.get(), self->find_global));
}

// The object a persistent id stands for: a list hook collects the id and
// stands for it itself; otherwise the hook's result.
int load_persistent(Unpickler *self, UmObject *pid) {
    // Takes over pid at once, so every way out releases it or hands it on.
    UmRef id(pid);
    // An own reference, because the call may replace persistent_load on this unpickler.
    UmRef hook = UmRef::borrow(self->persistent_load);
    if (UmList_Check(hook.get())) {
        if (UmList_Append(hook.get(), id.get()) < 0)
            return -1;
        // The list took its own reference when the id was appended, so this one can go to the
        // stack.
        return push(self, id.release());
    }
    return push(self, call_with_arg(&self->arg_tuple, hook.get(), id.release()));
}

int no_persistent_load() {
    UmErr_SetString(UnpicklingError,
                    "A load persistent id instruction was encountered,\n"
                    "but no persistent_load function was specified.");
    return -1;
}

// The id is a line of text, so the hook gets it as a str. Without a hook the load stops before the
// line is read.
int load_persid(Unpickler *self) {
    if (self->persistent_load == nullptr)
        return no_persistent_load();
    char *s;
    int len = read_line(self, &s);
    if (len < 0)
        return -1;
    UmObject *pid = UmString_FromStringAndSize(s, len);
    if (pid == nullptr)
        return -1;
    return load_persistent(self, pid);
}

int load_binpersid(Unpickler *self) {
    if (self->persistent_load == nullptr)
        return no_persistent_load();
    // In this form the id is any object built earlier in the stream, not just a str.
    UmObject *pid = pop(self);
    if (pid == nullptr)
        return -1;
    return load_persistent(self, pid);
}

int load_pop(Unpickler *self) {
    int len = self->stack->length;
    // A mark at the top stands for nothing on the value stack; it goes
    // first, also on an empty stack (a recursive tuple at the top of a
    // text pickle drops its own mark this way).
    if (self->num_marks > 0 && self->marks[self->num_marks - 1] == len) {
        self->num_marks--;
        return 0;
    }
    if (len <= 0)
        return stack_underflow();
    // The length goes down before the release. Releasing may run a destructor written in script
    // code, and by then the stack no longer lists the value.
    self->stack->length = len - 1;
    Um_DECREF(self->stack->data[len - 1]);
    return 0;
}

int load_pop_mark(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    return pdata_clear(self->stack, i);
}

int load_dup(Unpickler *self) {
    int len = self->stack->length;
    if (len <= 0)
        return stack_underflow();
    // Both entries are the same object, not a copy. The second one gets its own reference.
    return pdata_append(self->stack, self->stack->data[len - 1]);
}

int load_get(Unpickler *self) {
    char *s;
    int len = read_line(self, &s);
    if (len < 0)
        return -1;
    UmRef text_key(UmString_FromStringAndSize(s, len));
    if (!text_key)
        return -1;
    // Text opcodes key the memo by str and binary ones by int. A value stored by MEMO_PUT_TEXT as
    // "1" is therefore not found by MEMO_GET1 with the byte 1. The memo is not emptied between
    // runs, so a later pickle from the same source can fetch what an earlier one stored.
    UmObject *value = UmDict_GetItem(self->memo, text_key.get());
    if (value == nullptr) {
        UmErr_SetObject(BadPickleGet, text_key.get());
        return -1;
    }
    return pdata_append(self->stack, value);
}

int load_bingetx(Unpickler *self, int size) {
    char *s;
    if (self->read_func(self, &s, size) < 0)
        return -1;
    UmRef int_key(UmInt_FromLong(calc_binint(s, size)));
    if (!int_key)
        return -1;
    // The memo keeps ownership of what it returns here. pdata_append adds the reference that the
    // stack needs.
    UmObject *value = UmDict_GetItem(self->memo, int_key.get());
    if (value == nullptr) {
        UmErr_SetObject(BadPickleGet, int_key.get());
        return -1;
    }
    return pdata_append(self->stack, value);
}

// Takes over the key. A null key means that creating it failed, so the loaders can pass the
// creation call directly.
int memo_store(Unpickler *self, UmObject *key) {
    if (key == nullptr)
        return -1;
    UmRef k(key);
    int len = self->stack->length;
    if (len <= 0)
        return stack_underflow();
    // The value stays on the stack and is not copied. A container can thus be stored while it is
    // still empty, and its contents can refer back to it. Storing under a used key replaces the
    // entry.
    return UmDict_SetItem(self->memo, k.get(), self->stack->data[len - 1]);
}

int load_put(Unpickler *self) {
    char *s;
    int len = read_line(self, &s);
    if (len < 0)
        return -1;
    return memo_store(self, UmString_FromStringAndSize(s, len));
}

int load_binputx(Unpickler *self, int size) {
    char *s;
    if (self->read_func(self, &s, size) < 0)
        return -1;
    return memo_store(self, UmInt_FromLong(calc_binint(s, size)));
}

// Appends the values from position x up to the value below them.
int do_append(Unpickler *self, int x) {
    int len = self->stack->length;
    // The container sits at x - 1, so x must be at least 1. LIST_ADD on a stack of one value
    // arrives with x = 0, and on an empty stack with -1.
    if (!(len >= x && x > 0))
        return stack_underflow();
    // A mark with nothing above it adds nothing, and the container is not even examined.
    if (len == x)
        return 0;
    UmRef list = UmRef::borrow(self->stack->data[x - 1]);
    if (UmList_Check(list.get())) {
        UmRef slice(pdata_pop_list(self->stack, x));
        if (!slice)
            return -1;
        int list_len = UmList_GET_SIZE(list.get());
        // Replacing the empty slice at the end appends all the values in one step. The list itself
        // stays on the stack for the opcodes that follow.
        return UmList_SetSlice(list.get(), list_len, list_len, slice.get());
    }
    // Other containers get one append call for each value. The method is fetched first, and the
    // values leave the stack before the first call runs.
    UmRef append_method(UmObject_GetAttr(list.get(), append_str));
    if (!append_method)
        return -1;
    UmRef values(pdata_pop_tuple(self->stack, x));
    if (!values)
        return -1;
    for (int i = 0; i < UmTuple_GET_SIZE(values.get()); i++) {
        UmObject *value = UmTuple_GET_ITEM(values.get(), i);
        // call_with_arg takes over a reference, while the tuple still owns its own.
        Um_INCREF(value);
        UmObject *junk = call_with_arg(&self->arg_tuple, append_method.get(), value);
        if (junk == nullptr)
            return -1;
        Um_DECREF(junk);
    }
    return 0;
}

// The single value on top is the range to append, and the container lies directly below it.
int load_append(Unpickler *self) { return do_append(self, self->stack->length - 1); }

int load_appends(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    return do_append(self, i);
}

// Stores the pairs of values from position x up into the mapping below
// them; an odd last value is dropped.
int do_setitems(Unpickler *self, int x) {
    int len = self->stack->length;
    if (!(len >= x && x > 0))
        return stack_underflow();
    // The reference keeps the mapping alive through the assignments, which may run script code. It
    // also stays on the stack as the result.
    UmRef dict = UmRef::borrow(self->stack->data[x - 1]);
    UmRef values(pdata_pop_tuple(self->stack, x));
    if (!values)
        return -1;
    // i is the position of a value and i - 1 that of its key. The general item assignment is used,
    // so the target need not be a real dict.
    for (int i = 1; i < UmTuple_GET_SIZE(values.get()); i += 2)
        if (UmObject_SetItem(dict.get(), UmTuple_GET_ITEM(values.get(), i - 1),
                             UmTuple_GET_ITEM(values.get(), i)) < 0)
            return -1;
    return 0;
}

// With a mapping, a key and a value on the stack, the length is 3 and x is 1, so the mapping is
// found at 0. With only two values x would be 0, which is refused.
int load_setitem(Unpickler *self) { return do_setitems(self, self->stack->length - 2); }

int load_setitems(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    return do_setitems(self, i);
}

// Stores every item of a dict with `store` (a snapshot, so the stores may
// change the dict).
template <typename Store>
int store_items(UmObject *dict, Store store) {
    UmRef items(UmDict_Items(dict));
    if (!items)
        return -1;
    for (int i = 0; i < UmList_GET_SIZE(items.get()); i++) {
        // The pair is borrowed from the items list, which outlives every call to `store`.
        UmObject *pair = UmList_GET_ITEM(items.get(), i);
        if (store(UmTuple_GET_ITEM(pair, 0), UmTuple_GET_ITEM(pair, 1)) < 0)
            return -1;
    }
    return 0;
}

int load_build(Unpickler *self) {
    // Needs the state and the instance below it. Only the state is popped; the instance remains as
    // the result of the opcode.
    if (self->stack->length < 2)
        return stack_underflow();
    UmRef state(pop(self));
    UmRef inst = UmRef::borrow(self->stack->data[self->stack->length - 1]);
    UmRef setstate(UmObject_GetAttr(inst.get(), setstate_str));
    if (setstate) {
        // __setstate__ receives the state just as it was pickled, including a 2-tuple, which is
        // taken apart only when there is no such method.
        UmObject *junk = call_with_arg(&self->arg_tuple, setstate.get(), state.release());
        if (junk == nullptr)
            return -1;
        Um_DECREF(junk);
        return 0;
    }
    // Only a missing __setstate__ leads to the default handling. Any other error from the lookup
    // ends the load.
    if (!UmErr_ExceptionMatches(UmExc_AttributeError))
        return -1;
    UmErr_Clear();
    // A 2-tuple also carries the state of slots.
    UmRef slotstate;
    if (UmTuple_Check(state.get()) && UmTuple_GET_SIZE(state.get()) == 2) {
        // Keeps the tuple alive while each half gets a reference of its own. state can then be
        // reassigned without losing them.
        UmRef both(state.release());
        state = UmRef::borrow(UmTuple_GET_ITEM(both.get(), 0));
        slotstate = UmRef::borrow(UmTuple_GET_ITEM(both.get(), 1));
    }
    // None means that there is nothing for __dict__, which still leaves the slots to be set.
    if (state.get() != Um_None) {
        if (!UmDict_Check(state.get())) {
            UmErr_SetString(UnpicklingError, "state is not a dictionary");
            return -1;
        }
        UmRef dict(UmObject_GetAttr(inst.get(), dict_str));
        if (!dict)
            return -1;
        // Writes into the instance's __dict__ itself, so no __setattr__ of the class is run for
        // these entries.
        if (store_items(state.get(), [&](UmObject *k, UmObject *v) {
                return UmObject_SetItem(dict.get(), k, v);
            }) < 0)
            return -1;
    }
    if (slotstate) {
        if (!UmDict_Check(slotstate.get())) {
            UmErr_SetString(UnpicklingError, "slot state is not a dictionary");
            return -1;
        }
        // Slots do not live in __dict__, so they have to go through normal attribute assignment.
        if (store_items(slotstate.get(), [&](UmObject *k, UmObject *v) {
                return UmObject_SetAttr(inst.get(), k, v);
            }) < 0)
            return -1;
    }
    return 0;
}

// A mark is just the current stack length, kept in a separate array; nothing goes onto the value
// stack. It is also the position that the next pushed value will have.
int load_mark(Unpickler *self) {
    if (self->num_marks + 1 >= self->marks_size) {
        if (self->marks_size > INT_MAX / 2 - 20) {
            UmErr_NoMemory();
            return -1;
        }
        // The array starts as null with size 0, and realloc on null allocates. The first mark
        // makes room for 20, and with 19 in use the next one grows it to 40. The array is kept for
        // later runs.
        int s = self->marks_size + 20;
        int *marks = static_cast<int *>(realloc(self->marks, static_cast<size_t>(s) * sizeof(int)));
        if (marks == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
        self->marks = marks;
        self->marks_size = s;
    }
    self->marks[self->num_marks++] = self->stack->length;
    return 0;
}

int load_reduce(Unpickler *self) {
    // The arguments lie above the callable. unpickler_instance_new serves plain functions as well
    // as classes, since it calls anything that is not a classic class. None as arguments asks for
    // __basicnew__.
    UmRef arg_tup(pop(self));
    if (!arg_tup)
        return -1;
    UmRef callable(pop(self));
    if (!callable)
        return -1;
    return push(self, unpickler_instance_new(callable.get(), arg_tup.get()));
}

int load_proto(Unpickler *self) {
    char *protobyte;
    if (self->read_func(self, &protobyte, 1) < 0)
        return -1;
    // This is only a check: the number is not stored, and the loop accepts the same opcodes after
    // it. The cast keeps a byte above 0x7f positive, both for the comparison and for the message.
    int i = static_cast<unsigned char>(protobyte[0]);
    if (i <= HIGHEST_PROTOCOL)
        return 0;
    UmErr_Format(UmExc_ValueError, "unsupported pickle protocol: %d", i);
    return -1;
}

int load_extension(Unpickler *self, int nbytes) {
    char *codebytes;
    if (self->read_func(self, &codebytes, nbytes) < 0)
        return -1;
    long code = calc_binint(codebytes, nbytes);
    if (code <= 0) {
        UmErr_SetString(UnpicklingError, "EXT specifies code <= 0");
        return -1;
    }
    UmRef code_object(UmInt_FromLong(code));
    if (!code_object)
        return -1;
    // The cache belongs to the module, so a code found once is not looked up again, in this load
    // or a later one. The entry is borrowed, hence the append rather than a push.
    UmObject *obj = UmDict_GetItem(extension_cache, code_object.get());
    if (obj != nullptr)
        return pdata_append(self->stack, obj);
    // The registry can be changed by scripts: its entry must be checked,
    // and held while the global is found.
    UmRef pair = UmRef::borrow(UmDict_GetItem(inverted_registry, code_object.get()));
    if (!pair) {
        UmErr_Format(UmExc_ValueError, "unregistered extension code %ld", code);
        return -1;
    }
    if (!UmTuple_Check(pair.get()) || UmTuple_GET_SIZE(pair.get()) != 2 ||
        !UmString_Check(UmTuple_GET_ITEM(pair.get(), 0)) ||
        !UmString_Check(UmTuple_GET_ITEM(pair.get(), 1))) {
        UmErr_Format(UmExc_ValueError, "_inverted_registry[%ld] isn't a 2-tuple of strings",
                     code);
        return -1;
    }
    // The registry entry holds the module name first and the global name second.
    UmRef found(unpickler_find_class(UmTuple_GET_ITEM(pair.get(), 0), UmTuple_GET_ITEM(pair.get(), 1),
                           self->find_global));
    // Cached only after a successful lookup, so a code that failed is tried again the next time it
    // appears.
    if (!found || UmDict_SetItem(extension_cache, code_object.get(), found.get()) < 0)
        return -1;
    return push(self, found.release());
}

// ---------------------------------------------------------------------------
// What noload does instead

int noload_inst(Unpickler *self) {
    // Changes the stack depth exactly as load_inst does: the values above the mark go and one
    // value comes, here None. Later opcodes depend on finding the stack at that depth.
    int i = marker(self);
    if (i < 0)
        return -1;
    // marker() has already shown that i lies within the stack, so this cannot underflow.
    pdata_clear(self->stack, i);
    char *s;
    // The two names are read only to step past them; otherwise their bytes would be taken for
    // opcodes.
    if (self->readline_func(self, &s) < 0 || self->readline_func(self, &s) < 0)
        return -1;
    return pdata_append(self->stack, Um_None);
}

int noload_obj(Unpickler *self) {
    int i = marker(self);
    if (i < 0)
        return -1;
    if (i >= self->stack->length)
        return stack_underflow();
    // Releases the arguments and keeps the value at the mark, which then stands for the instance.
    return pdata_clear(self->stack, i + 1);
}

int noload_newobj(Unpickler *self) {
    // Takes off the arguments and the class without looking at their types, since nothing is
    // created from them.
    UmRef args(pop(self));
    if (!args)
        return -1;
    UmRef cls(pop(self));
    if (!cls)
        return -1;
    return pdata_append(self->stack, Um_None);
}

int noload_global(Unpickler *self) {
    // Steps over the module and global names, so nothing is imported, and leaves None where
    // load_global would leave the object.
    char *s;
    if (self->readline_func(self, &s) < 0 || self->readline_func(self, &s) < 0)
        return -1;
    return pdata_append(self->stack, Um_None);
}

int noload_reduce(Unpickler *self) {
    if (self->stack->length < 2)
        return stack_underflow();
    // The callable and its arguments go and one None comes, the same change of depth as in
    // load_reduce.
    pdata_clear(self->stack, self->stack->length - 2);
    return pdata_append(self->stack, Um_None);
}

int noload_build(Unpickler *self) {
    if (self->stack->length < 1)
        return stack_underflow();
    // Drops the state alone. The value below it stays as the instance, as it does after
    // load_build.
    return pdata_clear(self->stack, self->stack->length - 1);
}

int noload_extension(Unpickler *self, int nbytes) {
    char *codebytes;
    // The code is not used, but its bytes must be consumed to reach the next opcode.
    if (self->read_func(self, &codebytes, nbytes) < 0)
        return -1;
    return pdata_append(self->stack, Um_None);
}

// ---------------------------------------------------------------------------
// The loops

// Runs the stream up to its end opcode: the result, or null. `walking`
// selects noload's handling of globals, calls, instances and states.
UmObject *run_loop(Unpickler *self, bool walking) {
    // Tested before the guard below exists. A refused nested call thus leaves the flag of the
    // outer run set.
    if (self->busy) {
        UmErr_SetString(UmExc_RuntimeError, "the unpickler is already loading a pickle");
        return nullptr;
    }
    // The destructor clears the flag on every way out, including the early return for an unknown
    // opcode.
    struct Busy {
        Unpickler *u;
        explicit Busy(Unpickler *p) : u(p) { u->busy = 1; }
        ~Busy() { u->busy = 0; }
    } busy(self);
    // An earlier run may have ended in an error or left values under its result, so both stacks
    // start empty. The memo is left as it is.
    self->num_marks = 0;
    // Runs with the flag already set: a destructor called by this release that tries to load from
    // the same unpickler gets the RuntimeError.
    if (self->stack->length > 0)
        pdata_clear(self->stack, 0);

    for (;;) {
        char *s;
        if (self->read_func(self, &s, 1) < 0)
            break;
        int rc;
        // Opcodes from 0x80 up would be negative in a signed char and match none of the cases. The
        // byte is also copied out before a loader's own read can overwrite the buffer.
        unsigned char op = static_cast<unsigned char>(s[0]);
        switch (op) {
        case PUSH_NONE: rc = pdata_append(self->stack, Um_None); break;
        case INT_LE4: rc = load_binintx(self, 4); break;
        case INT_U1: rc = load_binintx(self, 1); break;
        case INT_U2: rc = load_binintx(self, 2); break;
        case INT_TEXT: rc = load_int(self); break;
        case LONG_TEXT: rc = load_long(self); break;
        case LONG_LEN1: rc = load_counted_long(self, 1); break;
        case LONG_LEN4: rc = load_counted_long(self, 4); break;
        case FLOAT_TEXT: rc = load_float(self); break;
        case FLOAT_BE8: rc = load_binfloat(self); break;
        case STR_LEN4: rc = load_counted_string(self, 4); break;
        case STR_LEN1: rc = load_counted_string(self, 1); break;
        case STR_QUOTED: rc = load_string(self); break;
        case UNICODE_ESCAPED: rc = load_unicode(self); break;
        case UNICODE_UTF8: rc = load_binunicode(self); break;
        case PUSH_EMPTY_TUPLE: rc = push(self, UmTuple_New(0)); break;
        case TUPLE_OF_1: rc = load_counted_tuple(self, 1); break;
        case TUPLE_OF_2: rc = load_counted_tuple(self, 2); break;
        case TUPLE_OF_3: rc = load_counted_tuple(self, 3); break;
        case TUPLE_FROM_MARK: rc = load_tuple(self); break;
        case PUSH_EMPTY_LIST: rc = push(self, UmList_New(0)); break;
        case LIST_FROM_MARK: rc = load_list(self); break;
        case PUSH_EMPTY_DICT: rc = push(self, UmDict_New()); break;
        case DICT_FROM_MARK: rc = load_dict(self); break;
        case INSTANCE_STACK: rc = walking ? noload_obj(self) : load_obj(self); break;
        case INSTANCE_TEXT: rc = walking ? noload_inst(self) : load_inst(self); break;
        case NEWOBJ: rc = walking ? noload_newobj(self) : load_newobj(self); break;
        case GLOBAL_REF: rc = walking ? noload_global(self) : load_global(self); break;
        case LIST_ADD: rc = load_append(self); break;
        case LIST_ADD_MANY: rc = load_appends(self); break;
        case SET_STATE: rc = walking ? noload_build(self) : load_build(self); break;
        case COPY_TOP: rc = load_dup(self); break;
        case MEMO_GET1: rc = load_bingetx(self, 1); break;
        case MEMO_GET4: rc = load_bingetx(self, 4); break;
        case MEMO_GET_TEXT: rc = load_get(self); break;
        case EXT_1: rc = walking ? noload_extension(self, 1) : load_extension(self, 1); break;
        case EXT_2: rc = walking ? noload_extension(self, 2) : load_extension(self, 2); break;
        case EXT_4: rc = walking ? noload_extension(self, 4) : load_extension(self, 4); break;
        case MARK: rc = load_mark(self); break;
        case MEMO_PUT1: rc = load_binputx(self, 1); break;
        case MEMO_PUT4: rc = load_binputx(self, 4); break;
        case MEMO_PUT_TEXT: rc = load_put(self); break;
        case DROP: rc = load_pop(self); break;
        case DROP_TO_MARK: rc = load_pop_mark(self); break;
        case DICT_SET: rc = load_setitem(self); break;
        case DICT_SET_MANY: rc = load_setitems(self); break;
        // 1 leaves the loop without setting an error, which sets it apart from the -1 of a failed
        // loader.
        case END: rc = 1; break;
        // The persistent hook runs in both loops. With a list as the hook, noload can therefore
        // collect the ids in a stream.
        case PERSID_TEXT: rc = load_persid(self); break;
        case PERSID_STACK: rc = load_binpersid(self); break;
        case CALL: rc = walking ? noload_reduce(self) : load_reduce(self); break;
        case PROTOCOL: rc = load_proto(self); break;
        case PUSH_TRUE: rc = pdata_append(self->stack, Um_True); break;
        case PUSH_FALSE: rc = pdata_append(self->stack, Um_False); break;
        case '\0':
            if (!walking) {
                // The end of the data.
                UmErr_SetNone(UmExc_EOFError);
                rc = -1;
                break;
            }
            [[fallthrough]];
        default:
            // Every other failure leaves through the check after the loop. This one returns
            // directly, as the error is already complete.
            pickle_error_format(UnpicklingError, "invalid load key, '%s'.", "c", s[0]);
            return nullptr;
        }
        if (rc != 0)
            break;
    }
    // The loop ends the same way for END and for a failure, and the pending error tells them
    // apart.
    UmObject *err = UmErr_Occurred();
    if (err != nullptr) {
        // An EOFError is set again without a value, so it looks the same whether it came from a
        // reader here or from the file's own method.
        if (err == UmExc_EOFError)
            UmErr_SetNone(UmExc_EOFError);
        return nullptr;
    }
    // Hands the stack's reference to the caller. Values below the result stay until the next run
    // or the deallocation, and an END on an empty stack gives "bad pickle data".
    return pop(self);
}

// ---------------------------------------------------------------------------
// The Unpickler object

Unpickler *U(UmObject *op) { return reinterpret_cast<Unpickler *>(op); }

UmObject *unpickler_load_method(UmObject *op, UmObject *args) {
    // The format takes no arguments, so passing one is an error; the name after the colon is for
    // the message.
    if (!UmArg_ParseTuple(args, ":load"))
        return nullptr;
    return run_loop(U(op), false);
}

UmObject *unpickler_noload_method(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":noload"))
        return nullptr;
    return run_loop(U(op), true);
}

// Unpickler_getattr searches this table once the field names have been tried. The null entry ends
// the search.
UmMethodDef Unpickler_methods[] = {
    {"load", unpickler_load_method, METH_VARARGS, "load() -- Load a pickle"},
    {"noload", unpickler_noload_method, METH_VARARGS,
     "noload() -- not load a pickle, but go through most of the motions\n"
     "\n"
     "This function can be used to read past a pickle without instantiating\n"
     "any objects or importing any modules.  It can also be used to find all\n"
     "persistent references without instantiating any objects or importing\n"
     "any modules.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Calls fn with the address of each object field, in the collector's
// order, until it answers non-zero.
template <typename Fn>
int for_each_field(Unpickler *self, Fn fn) {
    // The clear and traverse functions both work from this one list, so a new object field has to
    // be added here. Left out, it would be hidden from the collector and never released. The cast
    // on stack works because a Pdata starts with the object header.
    UmObject **fields[] = {
        &self->readline_method, &self->read_method, &self->file, &self->memo,
        reinterpret_cast<UmObject **>(&self->stack), &self->persistent_load, &self->arg_tuple,
        &self->last_string, &self->find_global,
    };
    // Fields that are still null are passed on too, so each callback has to cope with them.
    for (UmObject **field : fields)
        if (int rc = fn(field))
            return rc;
    return 0;
}

int Unpickler_clear(UmObject *op) {
    // Always answers 0, so the walk reaches every field.
    return for_each_field(U(op), [](UmObject **field) {
        Um_CLEAR(*field);
        return 0;
    });
}

void Unpickler_dealloc(UmObject *op) {
    Unpickler *self = U(op);
    // The collector must stop seeing the object before its fields are taken apart.
    UmObject_GC_UnTrack(op);
    // Limits the depth of the C stack when releasing the fields leads to long chains of nested
    // deallocations.
    Um_TRASHCAN_SAFE_BEGIN(op)
    Unpickler_clear(op);
    free(self->marks);
    // buf is allocated exactly when buf_size is above 0. It is used only for file sources and
    // stays null for the other two.
    if (self->buf_size)
        free(self->buf);
    op->ob_type->tp_free(op);
    Um_TRASHCAN_SAFE_END(op)
}

int Unpickler_traverse(UmObject *op, visitproc visit, void *arg) {
    // Skips null fields and stops at the first non-zero answer, which goes back to the collector.
    return for_each_field(U(op), [&](UmObject **field) { return *field ? visit(*field, arg) : 0; });
}

// Gives a new reference to a field, or AttributeError with the attribute's name when the field is
// unset. A hook that was never set thus looks like a missing attribute to scripts.
UmObject *field(UmObject *value, const char *name) {
    if (value == nullptr) {
        UmErr_SetString(UmExc_AttributeError, name);
        return nullptr;
    }
    Um_INCREF(value);
    return value;
}

UmObject *Unpickler_getattr(UmObject *op, char *name) {
    Unpickler *self = U(op);
    if (strcmp(name, "persistent_load") == 0)
        return field(self->persistent_load, name);
    if (strcmp(name, "find_global") == 0)
        return field(self->find_global, name);
    // This is the live dict, not a copy, so changes made by a script show up in the next memo
    // lookup.
    if (strcmp(name, "memo") == 0)
        return field(self->memo, name);
    if (strcmp(name, "UnpicklingError") == 0)
        return field(UnpicklingError, name);
    return UmCFunction_FindMethod(Unpickler_methods, op, name);
}

// The two hooks can be set to anything or deleted. The memo can only be replaced by another dict,
// and all other names are refused.
int Unpickler_setattr(UmObject *op, char *name, UmObject *value) {
    Unpickler *self = U(op);
    UmObject **slot = nullptr;
    if (strcmp(name, "persistent_load") == 0)
        slot = &self->persistent_load;
    else if (strcmp(name, "find_global") == 0)
        slot = &self->find_global;
    if (slot != nullptr) {
        // The new value is in place before the old one is released, because that release may run
        // script code that reads the attribute. Deleting stores null, which for find_global brings
        // back the normal import, whereas None refuses every global.
        UmObject *old = *slot;
        Um_XINCREF(value);
        *slot = value;
        Um_XDECREF(old);
        return 0;
    }
    if (value == nullptr) {
        UmErr_SetString(UmExc_TypeError, "attribute deletion is not supported");
        return -1;
    }
    if (strcmp(name, "memo") == 0) {
        // The loaders use the dict functions on the memo directly, so no other mapping will do.
        if (!UmDict_Check(value)) {
            UmErr_SetString(UmExc_TypeError, "memo must be a dictionary");
            return -1;
        }
        UmObject *old = self->memo;
        Um_INCREF(value);
        self->memo = value;
        Um_XDECREF(old);
        return 0;
    }
    UmErr_SetString(UmExc_AttributeError, name);
    return -1;
}

}  // namespace

// Takes part in garbage collection because a hook or the memo can refer back to the unpickler and
// form a cycle. The free function matches the collector allocation in new_unpickler.
UmTypeObject Unpicklertype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cPickle.Unpickler",
    .tp_basicsize = sizeof(Unpickler),
    .tp_itemsize = 0,
    .tp_dealloc = Unpickler_dealloc,
    .tp_getattr = Unpickler_getattr,
    .tp_setattr = Unpickler_setattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "Objects that know how to unpickle",
    .tp_traverse = Unpickler_traverse,
    .tp_clear = Unpickler_clear,
    .tp_free = UmObject_GC_Del,
};

// Shares the loop and its busy flag with the load method, so a nested call is refused here too.
UmObject *unpickler_load(Unpickler *self) { return run_loop(self, false); }

Unpickler *new_unpickler(UmObject *f) {
    Unpickler *self = UmObject_GC_New(Unpickler, &Unpicklertype);
    if (self == nullptr)
        return nullptr;
    // Every field that the deallocator looks at gets a value before `owner` exists. From then on
    // an early return releases the half-built object, and the deallocator must find null or 0
    // rather than leftover memory.
    self->fp = nullptr;
    self->file = nullptr;
    self->readline_method = nullptr;
    self->read_method = nullptr;
    self->memo = nullptr;
    self->arg_tuple = nullptr;
    self->stack = nullptr;
    self->persistent_load = nullptr;
    self->last_string = nullptr;
    self->marks = nullptr;
    self->num_marks = 0;
    self->marks_size = 0;
    self->buf_size = 0;
    self->buf = nullptr;
    self->find_global = nullptr;
    self->busy = 0;
    UmRef owner(reinterpret_cast<UmObject *>(self));

    self->stack = reinterpret_cast<Pdata *>(pdata_new());
    if (self->stack == nullptr)
        return nullptr;
    self->memo = UmDict_New();
    if (self->memo == nullptr)
        return nullptr;
    // The unpickler keeps the source alive for as long as it exists, whichever of the three reader
    // pairs is chosen.
    Um_INCREF(f);
    self->file = f;
    if (UmFile_Check(f)) {
        // Only tests that the file is open at this moment. The stream functions fetch the stream
        // afresh for every read.
        self->fp = UmFile_AsFile(f);
        if (self->fp == nullptr) {
            UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
            return nullptr;
        }
        self->read_func = read_stream;
        self->readline_func = readline_stream;
    } else if (f->ob_type == stringio_record->InputType) {
        // Chosen only for the exact input type of the StringIO module. Any other object, its
        // output type included, is read through its methods.
        self->read_func = read_stringio;
        self->readline_func = readline_stringio;
    } else {
        self->read_func = read_by_method;
        self->readline_func = readline_by_method;
        self->readline_method = UmObject_GetAttr(f, readline_str);
        // read is looked up only when readline was found, so a single null test below covers both.
        self->read_method = self->readline_method != nullptr ? UmObject_GetAttr(f, read_str) : nullptr;
        if (self->read_method == nullptr) {
            // Drops the lookup's own error in favour of one message that names both required
            // methods.
            UmErr_Clear();
            UmErr_SetString(UmExc_TypeError, "argument must have 'read' and 'readline' attributes");
            return nullptr;
        }
    }
    // Tracked last, so the collector never meets an unpickler that is still being built.
    UmObject_GC_Track(self);
    return reinterpret_cast<Unpickler *>(owner.release());
}

}  // namespace cpickle
