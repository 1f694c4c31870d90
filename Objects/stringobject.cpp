// The str type: immutable byte strings with the bytes inline behind the
// header (always followed by a NUL), a cached hash and an interning state;
// the shared empty and one-byte strings; the interned-string dict; creation,
// access and printf-style construction; repr, escape decoding and codec
// conversions. The methods and slots live in stringmethods.cpp, % formatting
// in stringformat.cpp.
#define UM_SOURCE_FILE "Objects/stringobject"

#include <cstdio>

#include "Umbrix.h"
#include "stringlib.hpp"
#include "stringobject_impl.hpp"
#include "umref.hpp"

// The empty str and the 256 one-byte strs, each holding one reference of its
// own once made; both are interned when made.
static UmStringObject *nullstring;
static UmStringObject *characters[UCHAR_MAX + 1];

// Interned strs: keys and values are the strs themselves; the dict's two
// references to each are not counted in its ob_refcnt (see
// UmString_InternInPlace), so an interned str can still die.
static UmObject *interned;

// ---------------------------------------------------------------------------
// Allocation.

UmStringObject *_UmString_Alloc(int size) {
    if (size < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // On a 32-bit size_t the header plus INT_MAX bytes still fits, but the
    // allocator would be asked for more than any str may hold; refuse early.
    if (static_cast<size_t>(size) > static_cast<size_t>(INT_MAX) - UM_STR_HEADER - 1) {
        UmErr_NoMemory();
        return nullptr;
    }
    auto *op = static_cast<UmStringObject *>(
        UmObject_Malloc(UM_STR_HEADER + static_cast<size_t>(size) + 1));
    if (op == nullptr) {
        UmErr_NoMemory();
        return nullptr;
    }
    UmObject_INIT_VAR(op, &UmString_Type, size);
    op->ob_shash = -1;
    op->ob_sstate = SSTATE_NOT_INTERNED;
    op->ob_sval[size] = '\0';
    return op;
}

// Returns a new reference to the one-byte str of c, making and caching it
// on first use; null with MemoryError.
UmObject *_UmString_Char(unsigned char c) {
    UmStringObject *op = characters[c];
    if (op != nullptr) {
        Um_INCREF(op);
        return reinterpret_cast<UmObject *>(op);
    }
    const char byte = static_cast<char>(c);
    return UmString_FromStringAndSize(&byte, 1);
}

// Returns a new reference to the shared empty str.
UmObject *_UmString_Empty() {
    if (nullstring != nullptr) {
        Um_INCREF(nullstring);
        return reinterpret_cast<UmObject *>(nullstring);
    }
    return UmString_FromStringAndSize(nullptr, 0);
}

UmObject *UmString_FromStringAndSize(const char *str, int size) {
    if (size == 0 && nullstring != nullptr) {
        Um_INCREF(nullstring);
        return reinterpret_cast<UmObject *>(nullstring);
    }
    if (size == 1 && str != nullptr) {
        UmStringObject *op = characters[static_cast<unsigned char>(*str)];
        if (op != nullptr) {
            Um_INCREF(op);
            return reinterpret_cast<UmObject *>(op);
        }
    }
    UmStringObject *op = _UmString_Alloc(size);
    if (op == nullptr)
        return nullptr;
    if (str != nullptr && size > 0)
        std::memcpy(op->ob_sval, str, static_cast<size_t>(size));
    // The caches: an empty str, or a one-byte str whose byte is known, is
    // interned and kept for later requests.
    if (size == 0) {
        UmObject *t = reinterpret_cast<UmObject *>(op);
        UmString_InternInPlace(&t);
        op = reinterpret_cast<UmStringObject *>(t);
        nullstring = op;
        Um_INCREF(op);
    } else if (size == 1 && str != nullptr) {
        UmObject *t = reinterpret_cast<UmObject *>(op);
        UmString_InternInPlace(&t);
        op = reinterpret_cast<UmStringObject *>(t);
        characters[static_cast<unsigned char>(*str)] = op;
        Um_INCREF(op);
    }
    return reinterpret_cast<UmObject *>(op);
}

UmObject *UmString_FromString(const char *str) {
    const size_t size = std::strlen(str);
    if (size > static_cast<size_t>(INT_MAX)) {
        UmErr_SetString(UmExc_OverflowError, "string is too long for a Umbrix string");
        return nullptr;
    }
    return UmString_FromStringAndSize(str, static_cast<int>(size));
}

// ---------------------------------------------------------------------------
// printf-style construction, the text of every formatted error message.
// Directives: %c (int), %d (int; %ld long), %i, %x (int), %s (text, at most
// the precision or width in bytes when one is given), %p (pointer, always
// "0x..."), %%. An unknown directive copies the rest of the format as it is.
// Other width and flag bytes have no effect.

namespace {

struct FormatDirective {
    const char *conv;  // the conversion byte (may be the terminating NUL)
    int limit;         // byte limit of %s; 0 for none
    bool longflag;     // "ld"
};

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char *read_digits(const char *f, int *n) {
    int v = 0;
    for (; *f >= '0' && *f <= '9'; ++f)
        v = v <= (INT_MAX - 9) / 10 ? v * 10 + (*f - '0') : INT_MAX;
    *n = v;
    return f;
}

// Reads the directive that starts at the '%' at f.
FormatDirective read_directive(const char *f) {
    FormatDirective d{nullptr, 0, false};
    f = read_digits(f + 1, &d.limit);
    if (*f == '.')
        f = read_digits(f + 1, &d.limit);
    while (*f && *f != '%' && !is_letter(*f))
        ++f;
    if (f[0] == 'l' && f[1] == 'd') {
        d.longflag = true;
        ++f;
    }
    d.conv = f;
    return d;
}

// Length of a %s argument, at most limit bytes when limit > 0 (the text need
// not be NUL-terminated then).
size_t format_text_length(const char *s, int limit) {
    return limit > 0 ? strnlen(s, static_cast<size_t>(limit)) : std::strlen(s);
}

}  // namespace

UmObject *UmString_FromFormatV(const char *format, va_list vargs) {
    // First pass: an upper bound of the size, reading a copy of the
    // arguments.
    va_list count;
    va_copy(count, vargs);
    size_t n = 0;
    for (const char *f = format; *f && n <= static_cast<size_t>(INT_MAX); ++f) {
        if (*f != '%') {
            ++n;
            continue;
        }
        const FormatDirective d = read_directive(f);
        const char *start = f;
        f = d.conv;
        switch (*f) {
        case '%':
            n += 1;
            continue;
        case 'c':
            (void)va_arg(count, int);
            n += 1;
            continue;
        case 'd':
            if (d.longflag)
                (void)va_arg(count, long);
            else
                (void)va_arg(count, int);
            n += 20;
            continue;
        case 'i':
        case 'x':
            (void)va_arg(count, int);
            n += 20;
            continue;
        case 's':
            n += format_text_length(va_arg(count, const char *), d.limit);
            continue;
        case 'p':
            (void)va_arg(count, void *);
            n += 19;
            continue;
        default:
            n += std::strlen(start);
            break;
        }
        break;
    }
    va_end(count);
    if (n > static_cast<size_t>(INT_MAX)) {
        UmErr_SetString(UmExc_OverflowError, "formatted string is too long for a Umbrix string");
        return nullptr;
    }

    UmObject *string = UmString_FromStringAndSize(nullptr, static_cast<int>(n));
    if (string == nullptr || n == 0)
        return string;  // n == 0: the shared empty str, nothing to write

    // Second pass: the bytes; every piece fits the bound of the first pass.
    char *s = UmString_AS_STRING(string);
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            *s++ = *f;
            continue;
        }
        const FormatDirective d = read_directive(f);
        const char *start = f;
        f = d.conv;
        char buf[32];
        switch (*f) {
        case 'c':
            *s++ = static_cast<char>(va_arg(vargs, int));
            continue;
        case 'd':
            if (d.longflag)
                std::snprintf(buf, sizeof buf, "%ld", va_arg(vargs, long));
            else
                std::snprintf(buf, sizeof buf, "%d", va_arg(vargs, int));
            s = stpcpy(s, buf);
            continue;
        case 'i':
            std::snprintf(buf, sizeof buf, "%i", va_arg(vargs, int));
            s = stpcpy(s, buf);
            continue;
        case 'x':
            std::snprintf(buf, sizeof buf, "%x", va_arg(vargs, int));
            s = stpcpy(s, buf);
            continue;
        case 's': {
            const char *p = va_arg(vargs, const char *);
            const size_t len = format_text_length(p, d.limit);
            std::memcpy(s, p, len);
            s += len;
            continue;
        }
        case 'p':
            // Written here rather than with the platform's %p, whose form
            // (and whose text for a null pointer) varies.
            std::snprintf(buf, sizeof buf, "0x%lx",
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(va_arg(vargs, void *))));
            s = stpcpy(s, buf);
            continue;
        case '%':
            *s++ = '%';
            continue;
        default:
            s = stpcpy(s, start);
            break;
        }
        break;
    }
    const int used = static_cast<int>(s - UmString_AS_STRING(string));
    if (used != static_cast<int>(n))
        _UmString_Resize(&string, used);
    return string;
}

UmObject *UmString_FromFormat(const char *format, ...) {
    va_list vargs;
    va_start(vargs, format);
    UmObject *r = UmString_FromFormatV(format, vargs);
    va_end(vargs);
    return r;
}

// ---------------------------------------------------------------------------
// Access.

int UmString_AsStringAndSize(UmObject *obj, char **s, int *len) {
    if (s == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    if (obj == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    if (!UmString_Check(obj)) {
        if (UmUnicode_Check(obj)) {
            // Borrowed: the unicode object keeps its default-encoded form.
            obj = _UmUnicode_AsDefaultEncodedString(obj, nullptr);
            if (obj == nullptr)
                return -1;
        } else {
            UmErr_Format(UmExc_TypeError, "expected string or Unicode object, %.200s found",
                         obj->ob_type->tp_name);
            return -1;
        }
    }
    *s = UmString_AS_STRING(obj);
    if (len != nullptr)
        *len = UmString_GET_SIZE(obj);
    else if (std::strlen(*s) != static_cast<size_t>(UmString_GET_SIZE(obj))) {
        UmErr_SetString(UmExc_TypeError, "expected string without null bytes");
        return -1;
    }
    return 0;
}

char *UmString_AsString(UmObject *op) {
    if (op != nullptr && UmString_Check(op))
        return UmString_AS_STRING(op);
    char *s;
    int len;
    if (UmString_AsStringAndSize(op, &s, &len) < 0)
        return nullptr;
    return s;
}

int UmString_Size(UmObject *op) {
    if (op != nullptr && UmString_Check(op))
        return UmString_GET_SIZE(op);
    char *s;
    int len;
    if (UmString_AsStringAndSize(op, &s, &len) < 0)
        return -1;
    return len;
}

// ---------------------------------------------------------------------------
// Resizing and concatenation.

int _UmString_Resize(UmObject **pv, int newsize) {
    UmObject *v = *pv;
    if (v == nullptr || !UmString_Check(v) || v->ob_refcnt != 1 || newsize < 0 ||
        UmString_CHECK_INTERNED(v) != SSTATE_NOT_INTERNED) {
        *pv = nullptr;
        Um_XDECREF(v);
        UmErr_BadInternalCall();
        return -1;
    }
    if (_UmString_ResizeInPlace(pv, newsize) < 0) {
        *pv = nullptr;
        UmObject_Free(v);
        return -1;
    }
    return 0;
}

void UmString_Concat(UmObject **pv, UmObject *w) {
    if (*pv == nullptr)
        return;
    if (w == nullptr || !UmString_Check(*pv)) {
        Um_CLEAR(*pv);
        return;
    }
    UmObject *v = (*pv)->ob_type->tp_as_sequence->sq_concat(*pv, w);
    Um_DECREF(*pv);
    *pv = v;
}

void UmString_ConcatAndDel(UmObject **pv, UmObject *w) {
    UmString_Concat(pv, w);
    Um_XDECREF(w);
}

int _UmString_Eq(UmObject *o1, UmObject *o2) {
    auto *a = reinterpret_cast<UmStringObject *>(o1);
    auto *b = reinterpret_cast<UmStringObject *>(o2);
    return a->ob_size == b->ob_size && a->ob_sval[0] == b->ob_sval[0] &&
           std::memcmp(a->ob_sval, b->ob_sval, static_cast<size_t>(a->ob_size)) == 0;
}

// ---------------------------------------------------------------------------
// Hash: x = first byte << 7; x = (1000003 * x) ^ byte for every byte;
// x ^= size; -1 becomes -2. Computed in unsigned 32-bit arithmetic, so it
// wraps as the signed form of the algorithm does.

long _UmString_HashBytes(const unsigned char *p, int len) {
    uint32_t x = static_cast<uint32_t>(len > 0 ? p[0] : 0) << 7;
    for (int i = 0; i < len; ++i)
        x = (1000003u * x) ^ p[i];
    x ^= static_cast<uint32_t>(len);
    long h = static_cast<long>(static_cast<int32_t>(x));
    return h == -1 ? -2 : h;
}

long _UmString_Hash(UmObject *op) {
    auto *a = reinterpret_cast<UmStringObject *>(op);
    if (a->ob_shash != -1)
        return a->ob_shash;
    a->ob_shash =
        _UmString_HashBytes(reinterpret_cast<const unsigned char *>(a->ob_sval), a->ob_size);
    return a->ob_shash;
}

// ---------------------------------------------------------------------------
// Interning.

void UmString_InternInPlace(UmObject **p) {
    UmObject *s = *p;
    if (s == nullptr || !UmString_Check(s))
        Um_FatalError("UmString_InternInPlace: strings only please!");
    // Subclass instances may carry state of their own; they are never
    // interned.
    if (!UmString_CheckExact(s))
        return;
    if (UmString_CHECK_INTERNED(s))
        return;
    if (interned == nullptr) {
        interned = UmDict_New();
        if (interned == nullptr) {
            UmErr_Clear();
            return;
        }
    }
    UmObject *t = UmDict_GetItem(interned, s);
    if (t != nullptr) {
        Um_INCREF(t);
        Um_DECREF(*p);
        *p = t;
        return;
    }
    if (UmDict_SetItem(interned, s, s) < 0) {
        UmErr_Clear();
        return;
    }
    // The dict's key and value references are not counted, so that the str
    // dies (and leaves the dict in str_dealloc) when its last outside
    // reference goes.
    s->ob_refcnt -= 2;
    reinterpret_cast<UmStringObject *>(s)->ob_sstate = SSTATE_INTERNED_MORTAL;
}

void UmString_InternImmortal(UmObject **p) {
    UmString_InternInPlace(p);
    if (UmString_CHECK_INTERNED(*p) != SSTATE_INTERNED_IMMORTAL) {
        reinterpret_cast<UmStringObject *>(*p)->ob_sstate = SSTATE_INTERNED_IMMORTAL;
        Um_INCREF(*p);
    }
}

UmObject *UmString_InternFromString(const char *cp) {
    UmObject *s = UmString_FromString(cp);
    if (s == nullptr)
        return nullptr;
    UmString_InternInPlace(&s);
    return s;
}

void _Um_ReleaseInternedStrings(void) {
    if (interned == nullptr || !UmDict_Check(interned))
        return;
    UmObject *keys = UmDict_Keys(interned);
    if (keys == nullptr || !UmList_Check(keys)) {
        Um_XDECREF(keys);
        UmErr_Clear();
        return;
    }
    std::fprintf(stderr, "releasing interned strings\n");
    const int n = UmList_GET_SIZE(keys);
    for (int i = 0; i < n; ++i) {
        auto *s = reinterpret_cast<UmStringObject *>(UmList_GET_ITEM(keys, i));
        switch (s->ob_sstate) {
        case SSTATE_NOT_INTERNED:
            break;
        case SSTATE_INTERNED_IMMORTAL:
            s->ob_refcnt += 1;
            break;
        case SSTATE_INTERNED_MORTAL:
            s->ob_refcnt += 2;
            break;
        default:
            Um_FatalError("Inconsistent interned string state.");
        }
        s->ob_sstate = SSTATE_NOT_INTERNED;
    }
    Um_DECREF(keys);
    UmDict_Clear(interned);
    Um_CLEAR(interned);
}

void UmString_Fini(void) {
    for (auto &c : characters)
        Um_CLEAR(c);
    Um_CLEAR(nullstring);
}

// ---------------------------------------------------------------------------
// Deallocation.

void _UmString_Dealloc(UmObject *op) {
    switch (UmString_CHECK_INTERNED(op)) {
    case SSTATE_NOT_INTERNED:
        break;
    case SSTATE_INTERNED_MORTAL:
        // The removal releases the dict's two references; they were never
        // counted, so start from 3 to end at 1.
        op->ob_refcnt = 3;
        if (UmDict_DelItem(interned, op) != 0)
            Um_FatalError("deletion of interned string failed");
        break;
    case SSTATE_INTERNED_IMMORTAL:
        Um_FatalError("Immortal interned string died.");
    default:
        Um_FatalError("Inconsistent interned string state.");
    }
    op->ob_type->tp_free(op);
}

// ---------------------------------------------------------------------------
// repr and print.

namespace {

// The quote repr uses: ' unless smartquotes is set and the bytes hold a '
// but no ".
char repr_quote(const char *s, int n, int smartquotes) {
    if (smartquotes && std::memchr(s, '\'', static_cast<size_t>(n)) != nullptr &&
        std::memchr(s, '"', static_cast<size_t>(n)) == nullptr)
        return '"';
    return '\'';
}

// Bytes the escaped form of c takes inside the quotes.
int repr_width(unsigned char c, char quote) {
    if (c == static_cast<unsigned char>(quote) || c == '\\' || c == '\t' || c == '\n' || c == '\r')
        return 2;
    if (c < ' ' || c >= 0x7f)
        return 4;
    return 1;
}

// Writes the escaped form of c at p; returns the position after it.
char *repr_put(char *p, unsigned char c, char quote) {
    static constexpr char hexdigits[] = "0123456789abcdef";
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
        *p++ = '\\';
        *p++ = static_cast<char>(c);
    } else if (c == '\t') {
        *p++ = '\\';
        *p++ = 't';
    } else if (c == '\n') {
        *p++ = '\\';
        *p++ = 'n';
    } else if (c == '\r') {
        *p++ = '\\';
        *p++ = 'r';
    } else if (c < ' ' || c >= 0x7f) {
        *p++ = '\\';
        *p++ = 'x';
        *p++ = hexdigits[c >> 4];
        *p++ = hexdigits[c & 15];
    } else {
        *p++ = static_cast<char>(c);
    }
    return p;
}

// Writes the repr form of s[0..n) to fp, byte by byte.
void print_repr(const char *s, int n, FILE *fp) {
    const char quote = repr_quote(s, n, 1);
    std::fputc(quote, fp);
    for (int i = 0; i < n; ++i) {
        char buf[4];
        const char *end = repr_put(buf, static_cast<unsigned char>(s[i]), quote);
        std::fwrite(buf, 1, static_cast<size_t>(end - buf), fp);
    }
    std::fputc(quote, fp);
}

}  // namespace

UmObject *UmString_Repr(UmObject *obj, int smartquotes) {
    if (obj == nullptr || !UmString_Check(obj)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    const char *s = UmString_AS_STRING(obj);
    const int n = UmString_GET_SIZE(obj);
    if (n > (INT_MAX - 2) / 4) {
        UmErr_SetString(UmExc_OverflowError, "string is too large to make repr");
        return nullptr;
    }
    const char quote = repr_quote(s, n, smartquotes);
    // The exact size first, so a long text does not take four times its
    // size for a moment.
    int size = 2;
    for (int i = 0; i < n; ++i)
        size += repr_width(static_cast<unsigned char>(s[i]), quote);
    UmStringObject *r = _UmString_Alloc(size);
    if (r == nullptr)
        return nullptr;
    char *p = r->ob_sval;
    *p++ = quote;
    for (int i = 0; i < n; ++i)
        p = repr_put(p, static_cast<unsigned char>(s[i]), quote);
    *p = quote;
    return reinterpret_cast<UmObject *>(r);
}

static UmObject *str_repr(UmObject *op) {
    return UmString_Repr(op, 1);
}

static int str_print(UmObject *op, FILE *fp, int flags) {
    UmRef text;
    if (!UmString_CheckExact(op)) {
        // A subclass instance prints as its str().
        text.reset(UmObject_Str(op));
        if (!text)
            return -1;
        if (!UmString_Check(text.get()))
            return UmObject_Print(text.get(), fp, flags);
        op = text.get();
    }
    if (flags & UM_PRINT_RAW)
        std::fwrite(UmString_AS_STRING(op), 1, static_cast<size_t>(UmString_GET_SIZE(op)), fp);
    else
        print_repr(UmString_AS_STRING(op), UmString_GET_SIZE(op), fp);
    return 0;
}

// ---------------------------------------------------------------------------
// str(), the constructor and the type objects.

static UmObject *str_str(UmObject *op) {
    return _UmString_ExactOrCopy(op);
}

static UmObject *str_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds);

static UmObject *str_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    if (type != &UmString_Type)
        return str_subtype_new(type, args, kwds);
    UmObject *x = nullptr;
    static const char *const kwlist[] = {"object", nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|O:str", kwlist, &x))
        return nullptr;
    if (x == nullptr)
        return UmString_FromStringAndSize(nullptr, 0);
    return UmObject_Str(x);
}

// A subclass instance: the exact str is made first, then copied into a
// record of the subclass.
static UmObject *str_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    UmRef tmp(str_new(&UmString_Type, args, kwds));
    if (!tmp)
        return nullptr;
    const int n = UmString_GET_SIZE(tmp.get());
    UmObject *pnew = type->tp_alloc(type, n);
    if (pnew != nullptr) {
        auto *sp = reinterpret_cast<UmStringObject *>(pnew);
        std::memcpy(sp->ob_sval, UmString_AS_STRING(tmp.get()), static_cast<size_t>(n) + 1);
        sp->ob_shash = reinterpret_cast<UmStringObject *>(tmp.get())->ob_shash;
        sp->ob_sstate = SSTATE_NOT_INTERNED;
    }
    return pnew;
}

static UmObject *basestring_new(UmTypeObject *, UmObject *, UmObject *) {
    UmErr_SetString(UmExc_TypeError, "The basestring type cannot be instantiated");
    return nullptr;
}

UmTypeObject UmBaseString_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "basestring",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "Type basestring cannot be instantiated; it is the base for str and unicode.",
    .tp_base = &UmBaseObject_Type,
    .tp_new = basestring_new,
};

UmTypeObject UmString_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "str",
    .tp_basicsize = sizeof(UmStringObject),
    .tp_itemsize = sizeof(char),
    .tp_dealloc = _UmString_Dealloc,
    .tp_print = str_print,
    .tp_repr = str_repr,
    .tp_as_number = &_UmString_AsNumber,
    .tp_as_sequence = &_UmString_AsSequence,
    .tp_as_mapping = &_UmString_AsMapping,
    .tp_hash = _UmString_Hash,
    .tp_str = str_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_as_buffer = &_UmString_AsBuffer,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = "str(object) -> string\n\nReturn a nice string representation of the object.\n"
              "If the argument is a string, the return value is the same object.",
    .tp_richcompare = _UmString_RichCompare,
    .tp_methods = _UmString_Methods,
    .tp_base = &UmBaseString_Type,
    .tp_new = str_new,
    .tp_free = UmObject_Free,
};

// ---------------------------------------------------------------------------
// Escape decoding: backslash escapes of a string literal resolved into a new
// str. With recode_encoding, runs of bytes >= 128 are UTF-8 text to be
// re-encoded into that encoding.

namespace {

// The result being written: a str grown on demand, so that re-encoded runs
// longer than expected never write past its end.
class EscapeOutput {
public:
    explicit EscapeOutput(int capacity)
        : str_(UmString_FromStringAndSize(nullptr, capacity)), cap_(capacity) {}
    bool ok() const { return str_ != nullptr; }
    char *at() { return UmString_AS_STRING(str_) + used_; }
    void put(char c) { UmString_AS_STRING(str_)[used_++] = c; }  // room reserved before
    bool reserve(int extra) {
        int need;
        if (!stringlib::checked_add(used_, extra, &need)) {
            UmErr_NoMemory();
            return false;
        }
        if (need <= cap_)
            return true;
        int grown = cap_ <= INT_MAX / 2 ? cap_ * 2 : INT_MAX;
        if (grown < need)
            grown = need;
        if (_UmString_Resize(&str_, grown) < 0)
            return false;
        cap_ = grown;
        return true;
    }
    void advance(int n) { used_ += n; }
    UmObject *finish() {
        if (used_ == 0)
            return _UmString_Empty();
        if (used_ != cap_ && _UmString_Resize(&str_, used_) < 0)
            return nullptr;
        UmObject *r = str_;
        str_ = nullptr;
        return r;
    }
    ~EscapeOutput() { Um_XDECREF(str_); }

private:
    UmObject *str_;
    int cap_;
    int used_ = 0;
};

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

UmObject *UmString_DecodeEscape(const char *s, int len, const char *errors, int unicode,
                                const char *recode_encoding) {
    (void)unicode;
    if (len < 0 || (s == nullptr && len > 0)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    int capacity = len;
    if (recode_encoding != nullptr && !stringlib::checked_mul(len, 4, &capacity))
        capacity = len;  // grown on demand instead
    // The empty str would be the shared one, which cannot be resized; one
    // spare byte keeps the buffer private.
    EscapeOutput out(capacity > 0 ? capacity : 1);
    if (!out.ok())
        return nullptr;
    const char *end = s + len;
    while (s < end) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c != '\\') {
            if (recode_encoding != nullptr && c >= 0x80) {
                const char *t = s;
                while (t < end && static_cast<unsigned char>(*t) >= 0x80)
                    ++t;
                UmRef u(UmUnicode_DecodeUTF8(s, static_cast<int>(t - s), errors));
                if (!u)
                    return nullptr;
                UmRef w(UmUnicode_AsEncodedString(u.get(), recode_encoding, errors));
                if (!w)
                    return nullptr;
                const int wn = UmString_GET_SIZE(w.get());
                if (!out.reserve(wn))
                    return nullptr;
                std::memcpy(out.at(), UmString_AS_STRING(w.get()), static_cast<size_t>(wn));
                out.advance(wn);
                s = t;
            } else {
                if (!out.reserve(1))
                    return nullptr;
                out.put(*s++);
            }
            continue;
        }
        ++s;
        if (s == end) {
            UmErr_SetString(UmExc_ValueError, "Trailing \\ in string");
            return nullptr;
        }
        // Every escape below writes at most two bytes.
        if (!out.reserve(2))
            return nullptr;
        const unsigned char e = static_cast<unsigned char>(*s++);
        switch (e) {
        case '\n':
            break;
        case '\\':
        case '\'':
        case '"':
            out.put(static_cast<char>(e));
            break;
        case 'b':
            out.put('\b');
            break;
        case 'f':
            out.put('\f');
            break;
        case 't':
            out.put('\t');
            break;
        case 'n':
            out.put('\n');
            break;
        case 'r':
            out.put('\r');
            break;
        case 'v':
            out.put('\v');
            break;
        case 'a':
            out.put('\a');
            break;
        case '0': case '1': case '2': case '3':
        case '4': case '5': case '6': case '7': {
            unsigned v = e - '0';
            for (int k = 0; k < 2 && s < end && *s >= '0' && *s <= '7'; ++k)
                v = v * 8 + static_cast<unsigned>(*s++ - '0');
            out.put(static_cast<char>(v & 0xff));
            break;
        }
        case 'x':
            if (end - s >= 2) {
                const int hi = hex_value(static_cast<unsigned char>(s[0]));
                const int lo = hex_value(static_cast<unsigned char>(s[1]));
                if (hi >= 0 && lo >= 0) {
                    out.put(static_cast<char>(hi * 16 + lo));
                    s += 2;
                    break;
                }
            }
            if (errors == nullptr || std::strcmp(errors, "strict") == 0) {
                UmErr_SetString(UmExc_ValueError, "invalid \\x escape");
                return nullptr;
            }
            if (std::strcmp(errors, "replace") == 0) {
                out.put('?');
            } else if (std::strcmp(errors, "ignore") != 0) {
                UmErr_Format(UmExc_ValueError,
                             "decoding error; unknown error handling code: %.400s", errors);
                return nullptr;
            }
            // Then the backslash stays and the x is an ordinary byte.
            [[fallthrough]];
        default:
            out.put('\\');
            --s;
            break;
        }
    }
    return out.finish();
}

// ---------------------------------------------------------------------------
// Conversions through the codec registry.

static const char *encoding_or_default(const char *encoding) {
    return encoding != nullptr ? encoding : UmUnicode_GetDefaultEncoding();
}

UmObject *UmString_AsDecodedObject(UmObject *str, const char *encoding, const char *errors) {
    if (str == nullptr || !UmString_Check(str)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmCodec_Decode(str, encoding_or_default(encoding), errors);
}

UmObject *UmString_AsEncodedObject(UmObject *str, const char *encoding, const char *errors) {
    if (str == nullptr || !UmString_Check(str)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmCodec_Encode(str, encoding_or_default(encoding), errors);
}

// A codec result that must be a str: a unicode one is encoded with the
// default encoding; anything else is a TypeError naming its type.
static UmObject *codec_result_as_str(UmObject *v, const char *what) {
    if (v == nullptr)
        return nullptr;
    if (UmUnicode_Check(v)) {
        UmObject *w = UmUnicode_AsEncodedString(v, nullptr, nullptr);
        Um_DECREF(v);
        if (w == nullptr)
            return nullptr;
        v = w;
    }
    if (!UmString_Check(v)) {
        UmErr_Format(UmExc_TypeError, "%s did not return a string object (type=%.400s)", what,
                     v->ob_type->tp_name);
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

UmObject *UmString_AsDecodedString(UmObject *str, const char *encoding, const char *errors) {
    return codec_result_as_str(UmString_AsDecodedObject(str, encoding, errors), "decoder");
}

UmObject *UmString_AsEncodedString(UmObject *str, const char *encoding, const char *errors) {
    return codec_result_as_str(UmString_AsEncodedObject(str, encoding, errors), "encoder");
}

UmObject *UmString_Decode(const char *s, int size, const char *encoding, const char *errors) {
    UmRef str(UmString_FromStringAndSize(s, size));
    if (!str)
        return nullptr;
    return UmString_AsDecodedString(str.get(), encoding, errors);
}

UmObject *UmString_Encode(const char *s, int size, const char *encoding, const char *errors) {
    UmRef str(UmString_FromStringAndSize(s, size));
    if (!str)
        return nullptr;
    return UmString_AsEncodedString(str.get(), encoding, errors);
}
