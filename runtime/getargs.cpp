// Argument parsing by format string: the units of the argument-format
// language turn the items of an argument tuple (and keyword dict) into
// native values, with their range checks and the exact error texts.
#define UM_SOURCE_FILE "runtime/getargs"
#include "Umbrix.h"
#include "umref.hpp"

#include <limits.h>
#include <stdarg.h>
#include <string.h>

namespace {

// The lines of this file's bad-internal-call reports, fixed by its interface.
enum FixedLine {
    kParseTupleAndKeywordsLine = 1146,
    kVaParseTupleAndKeywordsLine = 1171,
};

// Item positions recorded inside nested groups, outermost first, ended by 0.
constexpr int kMaxLevels = 32;

// Tests ASCII ranges directly, so the answer does not depend on the locale. The format scanners
// use it to tell unit letters from modifiers such as '#', '!', '&' and '?', which take no argument
// of their own.
inline bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Buffers that es/et units allocated during one parse: freed when the parse
// fails, handed to the caller when it succeeds.
struct Freelist {
    // The array is owned here, but its entries are plain pointers: nothing frees them on
    // destruction, so once a unit may have allocated, the parse has to end through cleanreturn.
    void **items = nullptr;
    int n = 0;
    int cap = 0;

    // Returns false when the array cannot grow; p is then not recorded and still belongs to the
    // caller of add.
    bool add(void *p) {
        if (n == cap) {
            // Capacity grows 4, 8, 16 and so on, so a parse without es or et units allocates
            // nothing.
            int ncap = cap == 0 ? 4 : cap * 2;
            void **nitems = (void **)UmMem_Realloc(items, (size_t)ncap * sizeof(void *));
            // The old array stays in items when growing fails, so the buffers recorded earlier can
            // still be freed by cleanreturn.
            if (nitems == nullptr)
                return false;
            items = nitems;
            cap = ncap;
        }
        items[n++] = p;
        return true;
    }
};

// Ends a parse and passes retval through, so callers can write it as their return expression. With
// 0, the recorded buffers are freed, and the pointers already stored through the caller's
// arguments must not be used or freed afterwards. With 1, those buffers belong to the caller.
int cleanreturn(int retval, Freelist *freelist) {
    if (retval == 0) {
        for (int i = 0; i < freelist->n; i++)
            UmMem_Free(freelist->items[i]);
    }
    // The array itself is freed in both cases, since it only lists the buffers. Resetting the
    // fields keeps a second call from freeing anything twice.
    UmMem_Free(freelist->items);
    freelist->items = nullptr;
    freelist->n = freelist->cap = 0;
    return retval;
}

// Formats the mismatch text into msgbuf and returns msgbuf, so a unit can fail in one return
// statement. The result carries no function name or argument number; seterror puts those in front.
// None is named as the value because that reads better than its type name.
const char *converterr(const char *expected, UmObject *arg, char *msgbuf, size_t bufsize) {
    UmOS_snprintf(msgbuf, bufsize, "must be %.50s, not %.50s", expected,
                  arg == Um_None ? "None" : arg->ob_type->tp_name);
    return msgbuf;
}

// A float passed for an integer unit is accepted after a deprecation
// warning; true when the warning became an exception.
bool float_argument_error(UmObject *arg) {
    // For an argument that is no float the check stops before the warning, so the result is false.
    // It is also false when the warning was issued without being raised, and the conversion then
    // goes on with the float.
    return UmFloat_Check(arg) &&
           UmErr_Warn(UmExc_DeprecationWarning, "integer argument expected, got float") != 0;
}

// The value of an integer argument for the units b, h, i and l; false with
// the error set when it is no integer or lies outside [lo, hi] (the texts
// say which side).
bool long_unit(UmObject *arg, long *ival, long lo = LONG_MIN, long hi = LONG_MAX,
               const char *too_small = nullptr, const char *too_big = nullptr) {
    // This runs before the conversion, because a warning turned into an exception must stop the
    // unit before any value is produced.
    if (float_argument_error(arg))
        return false;
    *ival = UmInt_AsLong(arg);
    // -1 is both a valid value and the failure result, so the error indicator has to decide
    // between them.
    if (*ival == -1 && UmErr_Occurred())
        return false;
    // With the default bounds neither comparison can be true for a long, so the null default texts
    // are never used. A caller that narrows the range has to pass both texts.
    if (*ival < lo) {
        UmErr_SetString(UmExc_OverflowError, too_small);
        return false;
    }
    if (*ival > hi) {
        UmErr_SetString(UmExc_OverflowError, too_big);
        return false;
    }
    return true;
}

// The value of an integer argument for the units B, H and I, which keep
// the low bits without a range check; false with the error set.
bool mask_unit(UmObject *arg, unsigned long *ival) {
    // The same float rule as in long_unit: a float is warned about first and then converted.
    if (float_argument_error(arg))
        return false;
    *ival = UmInt_AsUnsignedLongMask(arg);
    // All bits set is also the proper mask of -1, so this result counts as a failure only when an
    // error is pending.
    return !(*ival == (unsigned long)-1 && UmErr_Occurred());
}

// The single read-only segment of a buffer object; its length, or -1 with
// the expected text in *errmsg.
int convertbuffer(UmObject *arg, void **p, const char **errmsg) {
    UmBufferProcs *pb = arg->ob_type->tp_as_buffer;
    // The slots are tested before use because a type may have no buffer table, or a table with
    // some entries left null.
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr) {
        *errmsg = "string or read-only buffer";
        return -1;
    }
    // The unit hands out one pointer and one length, which cannot describe data split over several
    // segments.
    if (pb->bf_getsegcount(arg, nullptr) != 1) {
        *errmsg = "string or single-segment read-only buffer";
        return -1;
    }
    int count = pb->bf_getreadbuffer(arg, 0, p);
    if (count < 0)
        *errmsg = "(unspecified)";
    return count;
}

// The bytes of a str, or of the default-encoded form of a unicode; null
// with *errmsg set otherwise (an encoding error is left pending).
UmObject *text_bytes(UmObject *arg, const char *not_text, const char **errmsg) {
    // A str is returned as it is. The callers here treat either result as borrowed: they point
    // into its bytes and do not release it.
    if (UmString_Check(arg))
        return arg;
    if (UmUnicode_Check(arg)) {
        // When encoding fails, the pending error is what the user sees, because seterror gives way
        // to it; the text in *errmsg only marks the failure for the caller.
        UmObject *s = _UmUnicode_AsDefaultEncodedString(arg, nullptr);
        if (s == nullptr)
            *errmsg = "(unicode conversion error)";
        return s;
    }
    *errmsg = not_text;
    return nullptr;
}

// A new buffer of size bytes for an es or et unit, on the freelist; null
// with MemoryError set and the conversion text in *errmsg.
char *new_unit_buffer(size_t size, Freelist *freelist, const char **errmsg) {
    char *buffer = (char *)UmMem_Malloc(size);
    if (buffer == nullptr) {
        UmErr_NoMemory();
        *errmsg = "(memory error)";
        return nullptr;
    }
    // A buffer missing from the freelist would leak if a later unit failed, so it is freed at once
    // and the unit fails.
    if (!freelist->add(buffer)) {
        UmMem_Free(buffer);
        UmErr_NoMemory();
        *errmsg = "(cleanup problem)";
        return nullptr;
    }
    return buffer;
}

// Converts one simple unit; null on success, else the conversion message.
const char *convertsimple(UmObject *arg, const char **p_format, va_list *p_va, char *msgbuf,
                          size_t bufsize, Freelist *freelist) {
    // Works on a local copy of the format position. *p_format moves only on success, whereas
    // pointers already taken from *p_va stay consumed, so a failed unit cannot be retried with the
    // same list.
    const char *format = *p_format;
    // The switch takes the unit's target pointers from *p_va in a fixed number and order. skipitem
    // has to step over the same pointers, so a change to a unit here needs the matching change
    // there.
    char c = *format++;

    switch (c) {
    case 'b': {
        unsigned char *p = va_arg(*p_va, unsigned char *);
        long ival;
        // The range is 0 to UCHAR_MAX: with 8-bit bytes 255 is stored, while 256 and -1 raise
        // OverflowError. The target is written only after the check, so a failure leaves it
        // unchanged.
        if (!long_unit(arg, &ival, 0, UCHAR_MAX, "unsigned byte integer is less than minimum",
                       "unsigned byte integer is greater than maximum"))
            return converterr("integer<b>", arg, msgbuf, bufsize);
        *p = (unsigned char)ival;
        break;
    }
    case 'B': {
        unsigned char *p = va_arg(*p_va, unsigned char *);
        unsigned long ival;
        // Only the low byte survives the cast: with 8-bit bytes 300 is stored as 44 and -1 as 255.
        if (!mask_unit(arg, &ival))
            return converterr("integer<B>", arg, msgbuf, bufsize);
        *p = (unsigned char)ival;
        break;
    }
    case 'h': {
        short *p = va_arg(*p_va, short *);
        long ival;
        // The value is checked as a long before the cast, so a number too large for a short is
        // reported and not wrapped.
        if (!long_unit(arg, &ival, SHRT_MIN, SHRT_MAX, "signed short integer is less than minimum",
                       "signed short integer is greater than maximum"))
            return converterr("integer<h>", arg, msgbuf, bufsize);
        *p = (short)ival;
        break;
    }
    case 'H': {
        unsigned short *p = va_arg(*p_va, unsigned short *);
        unsigned long ival;
        // With a 16-bit short, 65537 is stored as 1, since the higher bits are dropped without an
        // error.
        if (!mask_unit(arg, &ival))
            return converterr("integer<H>", arg, msgbuf, bufsize);
        *p = (unsigned short)ival;
        break;
    }
    case 'i': {
        int *p = va_arg(*p_va, int *);
        long ival;
        if (!long_unit(arg, &ival))
            return converterr("integer<i>", arg, msgbuf, bufsize);
        *p = (int)ival;
        break;
    }
    case 'I': {
        unsigned int *p = va_arg(*p_va, unsigned int *);
        unsigned long ival;
        if (!mask_unit(arg, &ival))
            return converterr("integer<I>", arg, msgbuf, bufsize);
        *p = (unsigned int)ival;
        break;
    }
    case 'l': {
        long *p = va_arg(*p_va, long *);
        long ival;
        if (!long_unit(arg, &ival))
            return converterr("integer<l>", arg, msgbuf, bufsize);
        *p = ival;
        break;
    }
    case 'k': {
        unsigned long *p = va_arg(*p_va, unsigned long *);
        unsigned long ival;
        // Requires a real int or long, so a float is a type mismatch here and gets no deprecation
        // warning. Bits above the width of unsigned long are dropped.
        if (UmInt_Check(arg))
            ival = UmInt_AsUnsignedLongMask(arg);
        else if (UmLong_Check(arg))
            ival = UmLong_AsUnsignedLongMask(arg);
        else
            return converterr("integer<k>", arg, msgbuf, bufsize);
        *p = ival;
        break;
    }
    case 'L': {
        UM_LONG_LONG *p = va_arg(*p_va, UM_LONG_LONG *);
        // Has no float check of its own; what is accepted is decided by UmLong_AsLongLong. As in
        // long_unit, -1 needs the error indicator to be told from a failure.
        UM_LONG_LONG ival = UmLong_AsLongLong(arg);
        if (ival == (UM_LONG_LONG)-1 && UmErr_Occurred())
            return converterr("long<L>", arg, msgbuf, bufsize);
        *p = ival;
        break;
    }
    case 'K': {
        unsigned UM_LONG_LONG *p = va_arg(*p_va, unsigned UM_LONG_LONG *);
        unsigned UM_LONG_LONG ival;
        if (UmInt_Check(arg))
            ival = (unsigned UM_LONG_LONG)UmInt_AsUnsignedLongMask(arg);
        else if (UmLong_Check(arg))
            ival = UmLong_AsUnsignedLongLongMask(arg);
        else
            return converterr("integer<K>", arg, msgbuf, bufsize);
        *p = ival;
        break;
    }
    case 'f': {
        float *p = va_arg(*p_va, float *);
        double dval = UmFloat_AsDouble(arg);
        // The indicator alone decides, whatever the value, so an error left pending before the
        // parse would also fail this unit.
        if (UmErr_Occurred())
            return converterr("float<f>", arg, msgbuf, bufsize);
        *p = (float)dval;
        break;
    }
    case 'd': {
        double *p = va_arg(*p_va, double *);
        double dval = UmFloat_AsDouble(arg);
        if (UmErr_Occurred())
            return converterr("float<d>", arg, msgbuf, bufsize);
        *p = dval;
        break;
    }
    case 'D': {
        UmComplexValue *p = va_arg(*p_va, UmComplexValue *);
        UmComplexValue cval = UmComplex_AsCComplex(arg);
        if (UmErr_Occurred())
            return converterr("complex<D>", arg, msgbuf, bufsize);
        *p = cval;
        break;
    }
    case 'c': {
        char *p = va_arg(*p_va, char *);
        // An empty or longer str is refused with the same text as a non-string, so the message
        // names only the argument's type.
        if (UmString_Check(arg) && UmString_GET_SIZE(arg) == 1)
            *p = UmString_AS_STRING(arg)[0];
        else
            return converterr("char", arg, msgbuf, bufsize);
        break;
    }
    case 's':
    case 'z': {
        bool none_ok = c == 'z';
        // The '#' form takes a second pointer for the length. That allows null bytes in the data
        // and also lets buffer objects in, which the form without '#' refuses.
        if (*format == '#') {
            void **p = (void **)va_arg(*p_va, char **);
            int *q = va_arg(*p_va, int *);
            format++;
            // For z# None becomes a null pointer with length 0, while an empty string gives a
            // non-null pointer with length 0.
            if (none_ok && arg == Um_None) {
                *p = nullptr;
                *q = 0;
                break;
            }
            if (UmString_Check(arg) || UmUnicode_Check(arg)) {
                const char *err = nullptr;
                // No not_text message is needed, since the test above has already limited arg to
                // str or unicode.
                UmObject *s = text_bytes(arg, nullptr, &err);
                if (s == nullptr)
                    return converterr(err, arg, msgbuf, bufsize);
                *p = UmString_AS_STRING(s);
                *q = UmString_GET_SIZE(s);
            } else {
                const char *err = nullptr;
                // Neither str nor unicode, so only the buffer interface is left. The pointer goes
                // straight into the caller's variable and refers to the object's own memory, not
                // to a copy.
                int count = convertbuffer(arg, p, &err);
                if (count < 0)
                    return converterr(err, arg, msgbuf, bufsize);
                *q = count;
            }
        } else {
            const char **p = va_arg(*p_va, const char **);
            if (none_ok && arg == Um_None) {
                *p = nullptr;
                break;
            }
            const char *err = nullptr;
            UmObject *s = text_bytes(arg, none_ok ? "string or None" : "string", &err);
            if (s == nullptr)
                return converterr(err, arg, msgbuf, bufsize);
            const char *text = UmString_AS_STRING(s);
            // The caller gets no length in this form, so a null byte inside would silently cut the
            // text. For 'a', NUL, 'b' strlen gives 1 and the size is 3, so the argument is
            // refused.
            if ((int)strlen(text) != UmString_GET_SIZE(s))
                return converterr(none_ok ? "string without null bytes or None"
                                          : "string without null bytes",
                                  arg, msgbuf, bufsize);
            *p = text;
        }
        break;
    }
    case 'e': {
        const char *encoding = va_arg(*p_va, const char *);
        // A null encoding name selects the default encoding, so callers need not look it up.
        if (encoding == nullptr)
            encoding = UmUnicode_GetDefaultEncoding();
        // es decodes and re-encodes even a str argument, while et takes a str as bytes already in
        // the right encoding. The second letter is mandatory, and it is the one the scanners count
        // as the argument.
        bool recode_strings;
        if (*format == 's')
            recode_strings = true;
        else if (*format == 't')
            recode_strings = false;
        else
            return converterr("(unknown parser marker combination)", arg, msgbuf, bufsize);
        format++;
        char **buffer = va_arg(*p_va, char **);
        if (buffer == nullptr)
            return converterr("(buffer is NULL)", arg, msgbuf, bufsize);

        // Holds the string for the rest of the unit. An encoded result may have no other owner, so
        // its bytes are copied into the caller's buffer before s lets go.
        UmRef s;
        if (!recode_strings && UmString_Check(arg)) {
            s = UmRef::borrow(arg);
        } else {
            // Any object that is not passed through goes by way of unicode, and the temporary
            // unicode object is dropped once it is encoded.
            UmRef u(UmUnicode_FromObject(arg));
            if (!u)
                return converterr("string or unicode or text buffer", arg, msgbuf, bufsize);
            s.reset(UmUnicode_AsEncodedString(u.get(), encoding, nullptr));
            if (!s)
                return converterr("(encoding failed)", arg, msgbuf, bufsize);
            // An encoder may return another kind of object, and the size and byte macros below are
            // valid only for a str.
            if (!UmString_Check(s.get()))
                return converterr("(encoder failed to return a string)", arg, msgbuf, bufsize);
        }
        int size = UmString_GET_SIZE(s.get());
        const char *bytes = UmString_AS_STRING(s.get());

        if (*format == '#') {
            int *buffer_len = va_arg(*p_va, int *);
            format++;
            if (buffer_len == nullptr)
                return converterr("(buffer_len is NULL)", arg, msgbuf, bufsize);
            // The value of *buffer on entry selects the mode, so the caller must initialise it:
            // null asks for an allocation, anything else is used as a buffer of *buffer_len bytes.
            // Four encoded bytes need a length of at least 5, since 4 + 1 > 5 is false, whereas a
            // length of 4 is refused.
            if (*buffer == nullptr) {
                const char *err = nullptr;
                *buffer = new_unit_buffer((size_t)size + 1, freelist, &err);
                if (*buffer == nullptr)
                    return converterr(err, arg, msgbuf, bufsize);
            } else if (size + 1 > *buffer_len) {
                // The caller's buffer holds *buffer_len bytes, the
                // terminating NUL included.
                return converterr("(buffer overflow)", arg, msgbuf, bufsize);
            }
            // The extra byte is the NUL that ends the str's own storage. The length stored next
            // leaves it out, so *buffer_len goes in as a capacity and comes back as a size.
            memcpy(*buffer, bytes, (size_t)size + 1);
            *buffer_len = size;
        } else {
            // Without '#' the caller has no length to go by, so embedded null bytes are refused.
            if ((int)strlen(bytes) != size)
                return converterr("(encoded string without NULL bytes)", arg, msgbuf, bufsize);
            // In this form the old value of *buffer is not looked at: a new buffer always replaces
            // it.
            const char *err = nullptr;
            *buffer = new_unit_buffer((size_t)size + 1, freelist, &err);
            if (*buffer == nullptr)
                return converterr(err, arg, msgbuf, bufsize);
            memcpy(*buffer, bytes, (size_t)size + 1);
        }
        break;
    }
    case 'u': {
        if (*format == '#') {
            void **p = (void **)va_arg(*p_va, char **);
            int *q = va_arg(*p_va, int *);
            format++;
            if (UmUnicode_Check(arg)) {
                *p = UmUnicode_AS_UNICODE(arg);
                *q = UmUnicode_GET_SIZE(arg);
            } else {
                const char *err = nullptr;
                int count = convertbuffer(arg, p, &err);
                // The buffer length is in bytes and the caller expects characters, so it is
                // divided by the character size. Leftover bytes are dropped: with 4-byte
                // characters, 10 bytes count as 2.
                if (count < 0)
                    return converterr(err, arg, msgbuf, bufsize);
                *q = count / (int)sizeof(Um_UNICODE);
            }
        } else {
            Um_UNICODE **p = va_arg(*p_va, Um_UNICODE **);
            if (!UmUnicode_Check(arg))
                return converterr("unicode", arg, msgbuf, bufsize);
            *p = UmUnicode_AS_UNICODE(arg);
        }
        break;
    }
    case 'S': {
        UmObject **p = va_arg(*p_va, UmObject **);
        // Stores the object itself without taking a reference, as U and the storing forms of O do,
        // so the caller holds a borrowed pointer.
        if (!UmString_Check(arg))
            return converterr("string", arg, msgbuf, bufsize);
        *p = arg;
        break;
    }
    case 'U': {
        UmObject **p = va_arg(*p_va, UmObject **);
        if (!UmUnicode_Check(arg))
            return converterr("unicode", arg, msgbuf, bufsize);
        *p = arg;
        break;
    }
    case 'O': {
        if (*format == '!') {
            // The type comes before the target in the argument list. Instances of subtypes pass as
            // well, and the type's name becomes the expected text of the message.
            UmTypeObject *type = va_arg(*p_va, UmTypeObject *);
            UmObject **p = va_arg(*p_va, UmObject **);
            format++;
            if (!UmType_IsSubtype(arg->ob_type, type))
                return converterr(type->tp_name, arg, msgbuf, bufsize);
            *p = arg;
        } else if (*format == '?') {
            int (*pred)(UmObject *) = va_arg(*p_va, int (*)(UmObject *));
            UmObject **p = va_arg(*p_va, UmObject **);
            format++;
            // A zero result refuses the object. If the predicate set an error, seterror keeps it;
            // otherwise the user gets the unspecified text.
            if (!pred(arg))
                return converterr("(unspecified)", arg, msgbuf, bufsize);
            *p = arg;
        } else if (*format == '&') {
            typedef int (*converter)(UmObject *, void *);
            converter convert = va_arg(*p_va, converter);
            void *addr = va_arg(*p_va, void *);
            format++;
            // The converter does its own storing through addr, which may point to anything. Zero
            // means failure, preferably with an error set, since the fallback text says nothing
            // about the cause.
            if (!convert(arg, addr))
                return converterr("(unspecified)", arg, msgbuf, bufsize);
        } else {
            UmObject **p = va_arg(*p_va, UmObject **);
            *p = arg;
        }
        break;
    }
    case 'w': {
        void **p = va_arg(*p_va, void **);
        UmBufferProcs *pb = arg->ob_type->tp_as_buffer;
        if (pb == nullptr || pb->bf_getwritebuffer == nullptr || pb->bf_getsegcount == nullptr)
            return converterr("read-write buffer", arg, msgbuf, bufsize);
        if (pb->bf_getsegcount(arg, nullptr) != 1)
            return converterr("single-segment read-write buffer", arg, msgbuf, bufsize);
        int count = pb->bf_getwritebuffer(arg, 0, p);
        if (count < 0)
            return converterr("(unspecified)", arg, msgbuf, bufsize);
        // The '#' is optional here, so the length is stored only when asked for; without it the
        // caller gets the pointer alone.
        if (*format == '#') {
            int *q = va_arg(*p_va, int *);
            *q = count;
            format++;
        }
        break;
    }
    case 't': {
        const char **p = va_arg(*p_va, const char **);
        // Unlike in w, the '#' is required, because the character data comes with no promise of an
        // ending NUL and the length must be delivered.
        if (*format++ != '#')
            return converterr("invalid use of 't' format character", arg, msgbuf, bufsize);
        int *q = va_arg(*p_va, int *);
        UmBufferProcs *pb = arg->ob_type->tp_as_buffer;
        // The type flag is tested before bf_getcharbuffer is read, so the slot is used only for
        // types that declare it.
        if (!UmType_HasFeature(arg->ob_type, UM_TPFLAGS_HAVE_GETCHARBUFFER) || pb == nullptr ||
            pb->bf_getcharbuffer == nullptr || pb->bf_getsegcount == nullptr)
            return converterr("string or read-only character buffer", arg, msgbuf, bufsize);
        if (pb->bf_getsegcount(arg, nullptr) != 1)
            return converterr("string or single-segment read-only buffer", arg, msgbuf, bufsize);
        int count = pb->bf_getcharbuffer(arg, 0, p);
        if (count < 0)
            return converterr("(unspecified)", arg, msgbuf, bufsize);
        *q = count;
        break;
    }
    default:
        return converterr("impossible<bad format char>", arg, msgbuf, bufsize);
    }

    *p_format = format;
    return nullptr;
}

// Declared ahead because groups nest: converttuple calls convertitem for its items, and
// convertitem calls converttuple for an inner group.
const char *convertitem(UmObject *arg, const char **p_format, va_list *p_va, int *levels,
                        char *msgbuf, size_t bufsize, Freelist *freelist);

// Converts a sequence by the units of a group; the format points just
// after the '('.
const char *converttuple(UmObject *arg, const char **p_format, va_list *p_va, int *levels,
                         char *msgbuf, size_t bufsize, Freelist *freelist) {
    // The first pass only counts the units up to the matching ')', so the sequence length can be
    // checked before any target is written. For "O(SS)es)" it counts O, the inner group once, and
    // the s of es, giving 3.
    int level = 0;
    int n = 0;
    const char *format = *p_format;
    for (;;) {
        int c = *format++;
        if (c == '(') {
            // An inner group stands for one item here; its own units are counted when that item is
            // converted.
            if (level == 0)
                n++;
            level++;
        } else if (c == ')') {
            if (level == 0)
                break;
            level--;
        } else if (c == ':' || c == ';' || c == '\0') {
            break;
        } else if (level == 0 && is_letter(c) && c != 'e') {
            // The e of es and et is left out because the letter after it is counted; counting both
            // would demand one item too many.
            n++;
        }
    }

    // A str is a sequence too, but it is refused so that "ab" is not taken apart as a pair of
    // characters. The 0 in levels[0] says the fault lies with the whole argument and not with one
    // of its items.
    if (!UmSequence_Check(arg) || UmString_Check(arg)) {
        levels[0] = 0;
        UmOS_snprintf(msgbuf, bufsize, "must be %d-item sequence, not %.50s", n,
                      arg == Um_None ? "None" : arg->ob_type->tp_name);
        return msgbuf;
    }
    int size = UmSequence_Size(arg);
    if (size != n) {
        levels[0] = 0;
        // A size below zero is a failed length request. Its pending error takes precedence over
        // the returned text.
        if (size < 0 && UmErr_Occurred())
            return converterr("(unspecified)", arg, msgbuf, bufsize);
        UmOS_snprintf(msgbuf, bufsize, "must be sequence of length %d, not %d", n, size);
        return msgbuf;
    }

    // The second pass converts from the start of the group, and the format position and *p_va move
    // on together from one item to the next.
    format = *p_format;
    for (int i = 0; i < n; i++) {
        UmRef item(UmSequence_GetItem(arg, i));
        if (!item) {
            // The fetch's own error stands.
            levels[0] = i + 1;
            levels[1] = 0;
            return converterr("(unspecified)", arg, msgbuf, bufsize);
        }
        const char *msg =
            convertitem(item.get(), &format, p_va, levels + 1, msgbuf, bufsize, freelist);
        // The recursive call got levels + 1 and has filled in the deeper positions, so adding this
        // one completes the path. Positions are stored plus one, because 0 is the end mark.
        if (msg != nullptr) {
            levels[0] = i + 1;
            return msg;
        }
    }
    *p_format = format;
    // On success the format is left at the group's ')', which convertitem then steps over.
    return nullptr;
}

// Converts one argument, either a single unit or a whole group, and moves *p_format past it only
// on success. On failure levels holds the item path for seterror.
const char *convertitem(UmObject *arg, const char **p_format, va_list *p_va, int *levels,
                        char *msgbuf, size_t bufsize, Freelist *freelist) {
    const char *format = *p_format;
    const char *msg;
    if (*format == '(') {
        format++;
        msg = converttuple(arg, &format, p_va, levels, msgbuf, bufsize, freelist);
        // Steps over the ')' where converttuple stopped, so the next unit is found right after the
        // group.
        if (msg == nullptr)
            format++;
    } else {
        msg = convertsimple(arg, &format, p_va, msgbuf, bufsize, freelist);
        // A single unit has no item position, so the path ends at this depth.
        if (msg != nullptr)
            levels[0] = 0;
    }
    if (msg == nullptr)
        *p_format = format;
    return msg;
}

// Sets the TypeError of a failed conversion of argument iarg (0 for the
// single unit of an old-style format), unless the conversion left an error
// of its own.
void seterror(int iarg, const char *msg, const int *levels, const char *fname,
              const char *message) {
    // An error raised by the conversion, such as an OverflowError from unit b, says more than the
    // generic text and must not be replaced.
    if (UmErr_Occurred())
        return;
    char buf[512];
    // A message given after ';' in the format replaces the whole text, including the function name
    // and argument number.
    if (message == nullptr) {
        char *p = buf;
        auto left = [&]() { return sizeof(buf) - (size_t)(p - buf); };
        if (fname != nullptr) {
            UmOS_snprintf(p, left(), "%.200s() ", fname);
            p += strlen(p);
        }
        if (iarg != 0) {
            UmOS_snprintf(p, left(), "argument %d", iarg);
            p += strlen(p);
            // Stored positions are one-based and printed zero-based. For "(O(OS))" with (1, (2,
            // 3)) as the first argument, levels is 2, 2, 0 and the text reads "argument 1, item 1,
            // item 1". The limit of 220 characters leaves room in buf for the conversion message
            // of up to 256.
            for (int i = 0; i < kMaxLevels && levels[i] > 0 && (int)(p - buf) < 220; i++) {
                UmOS_snprintf(p, left(), ", item %d", levels[i] - 1);
                p += strlen(p);
            }
        } else {
            UmOS_snprintf(p, left(), "argument");
            p += strlen(p);
        }
        UmOS_snprintf(p, left(), " %.256s", msg);
        message = buf;
    }
    UmErr_SetString(UmExc_TypeError, message);
}

// The function name or replacement message of a format, with its argument
// counts; -1 after setting SystemError for a format nested too deeply.
struct FormatInfo {
    // Both texts point into the format string and are not copied, so they last only as long as the
    // format does.
    const char *fname = nullptr;
    const char *message = nullptr;
    // -1 means no '|' has been seen; scan_positional then sets it to max, making all arguments
    // required.
    int min = -1;
    int max = 0;
};

// Counts top-level arguments before anything is converted. For "Oi|(ii)s:f" max becomes 4, min
// becomes 2 and fname points to "f". Unit letters are not checked for validity here; convertsimple
// reports unknown ones when it reaches them.
int scan_positional(const char *format, FormatInfo *info) {
    int level = 0;
    for (;;) {
        int c = *format++;
        if (c == '(') {
            if (level == 0)
                info->max++;
            level++;
            // Each level of nesting takes one item position and the one
            // below it a terminator.
            if (level >= kMaxLevels - 1) {
                // Depth 31 is refused, so at most 30 groups nest. Their positions fill levels[0]
                // to levels[29] and the terminator goes to levels[30], inside the 32 entries.
                UmErr_SetString(UmExc_SystemError,
                                "too many tuple nesting levels in argument format string");
                return -1;
            }
        } else if (c == ')') {
            // Unbalanced parentheses are a mistake in the calling C code, not in the user's
            // arguments, so the process is stopped.
            if (level == 0)
                Um_FatalError("excess ')' in getargs format");
            level--;
        } else if (c == '\0') {
            break;
        } else if (c == ':') {
            info->fname = format;
            break;
        } else if (c == ';') {
            info->message = format;
            break;
        } else if (level == 0) {
            if (is_letter(c)) {
                // As in converttuple, the letter after e carries the count.
                if (c != 'e')
                    info->max++;
            } else if (c == '|') {
                // The arguments counted so far are the required ones.
                info->min = info->max;
            }
        }
    }
    if (level != 0)
        Um_FatalError("missing ')' in getargs format");
    if (info->min < 0)
        info->min = info->max;
    return 0;
}

// Sets the TypeError of a call with len arguments to a format taking min
// to max of them: the format's own message when it has one, else a text
// with the function name cut at name_width characters.
void set_count_error(int len, int min, int max, const char *fname, const char *message,
                     int name_width) {
    char msgbuf[512];
    if (message == nullptr) {
        // With limits 2 and 3, one argument gives "at least 2 arguments (1 given)" and four give
        // "at most 3 arguments (4 given)". When the limits are equal both branches yield the same
        // bound, and the wording is "exactly".
        int bound = len < min ? min : max;
        UmOS_snprintf(msgbuf, sizeof msgbuf, "%.*s%s takes %s %d argument%s (%d given)",
                      name_width, fname == nullptr ? "function" : fname,
                      fname == nullptr ? "" : "()",
                      min == max ? "exactly" : len < min ? "at least" : "at most", bound,
                      bound == 1 ? "" : "s", len);
        message = msgbuf;
    }
    UmErr_SetString(UmExc_TypeError, message);
}

// Runs one parse without keywords and returns 1 on success, or 0 with an error set. In compat mode
// args is the single value itself, or null for no arguments; otherwise it must be a tuple. Targets
// converted before a failing one keep their new values.
int vgetargs1(UmObject *args, const char *format, va_list *p_va, bool compat) {
    char msgbuf[256];
    int levels[kMaxLevels];
    Freelist freelist;
    const char *formatsave = format;
    FormatInfo info;
    // A plain return is enough until the first conversion starts, since the freelist is still
    // empty.
    if (scan_positional(format, &info) < 0)
        return 0;
    const char *fname = info.fname;
    const char *message = info.message;
    int min = info.min, max = info.max;

    if (compat) {
        if (max == 0) {
            if (args == nullptr)
                return 1;
            UmOS_snprintf(msgbuf, sizeof msgbuf, "%.200s%s takes no arguments",
                          fname == nullptr ? "function" : fname, fname == nullptr ? "" : "()");
            UmErr_SetString(UmExc_TypeError, msgbuf);
            return 0;
        }
        // A group counts as one argument, so an old-style "(ii)" also comes here and takes args
        // apart as a pair.
        if (min == 1 && max == 1) {
            if (args == nullptr) {
                UmOS_snprintf(msgbuf, sizeof msgbuf, "%.200s%s takes at least one argument",
                              fname == nullptr ? "function" : fname,
                              fname == nullptr ? "" : "()");
                UmErr_SetString(UmExc_TypeError, msgbuf);
                return 0;
            }
            const char *msg =
                convertitem(args, &format, p_va, levels, msgbuf, sizeof msgbuf, &freelist);
            if (msg == nullptr)
                return cleanreturn(1, &freelist);
            // Argument number 0 makes the text say just "argument", as there is no position to
            // name.
            seterror(0, msg, levels, fname, message);
            return cleanreturn(0, &freelist);
        }
        // Old-style formats have no way to express optional or multiple top-level arguments: "|i"
        // gives min 0 and max 1, and "ii" gives 2 and 2, so both end here.
        UmErr_SetString(UmExc_SystemError, "old style getargs format uses new features");
        return 0;
    }

    if (args == nullptr || !UmTuple_Check(args)) {
        UmErr_SetString(UmExc_SystemError, "new style getargs format but argument is not a tuple");
        return 0;
    }
    // The count is checked before converting, so a call with the wrong number of arguments leaves
    // the targets unchanged.
    int len = UmTuple_GET_SIZE(args);
    if (len < min || max < len) {
        set_count_error(len, min, max, fname, message, 150);
        return 0;
    }

    for (int i = 0; i < len; i++) {
        // The '|' belongs to no unit, so it has to be passed before the next one is converted.
        if (*format == '|')
            format++;
        const char *msg = convertitem(UmTuple_GET_ITEM(args, i), &format, p_va, levels, msgbuf,
                                      sizeof msgbuf, &freelist);
        if (msg != nullptr) {
            seterror(i + 1, msg, levels, fname, message);
            return cleanreturn(0, &freelist);
        }
    }

    // After the last argument the format must stand at its end, at a name or message, or at a unit
    // that was not given. For "i?" with one argument it stands at '?', a modifier i does not have,
    // so the format is reported.
    if (*format != '\0' && !is_letter(Um_CHARMASK(*format)) && *format != '(' &&
        *format != '|' && *format != ':' && *format != ';') {
        UmErr_Format(UmExc_SystemError, "bad format string: %.200s", formatsave);
        return cleanreturn(0, &freelist);
    }
    return cleanreturn(1, &freelist);
}

// Steps over the unit of an omitted optional keyword argument and its
// pointers, leaving the pointed-to values untouched.
const char *skipitem(const char **p_format, va_list *p_va) {
    // Takes the same pointers as convertsimple would, because the argument list can only be read
    // in order. With "i|ss" and only the third argument given by name, skipping the first s lets
    // the second find its own pointer.
    const char *format = *p_format;
    char c = *format++;
    switch (c) {
    case 'b':
    case 'B':
    case 'h':
    case 'H':
    case 'i':
    case 'I':
    case 'l':
    case 'k':
    case 'L':
    case 'K':
    case 'f':
    case 'd':
    case 'D':
    case 'c':
    case 'S':
    case 'U':
        (void)va_arg(*p_va, void *);
        break;
    case 's':
    case 'z':
    case 'u':
    case 'w':
    case 't':
        (void)va_arg(*p_va, void *);
        // The '#' has to be looked at, since it adds a length pointer to be passed over.
        if (*format == '#') {
            (void)va_arg(*p_va, int *);
            format++;
        }
        break;
    case 'e':
        (void)va_arg(*p_va, const char *);
        // Both es and et take an encoding name and a buffer pointer, so they are skipped alike;
        // another second letter is reported as convertsimple would refuse it.
        if (*format != 's' && *format != 't')
            return "impossible<bad format char>";
        format++;
        (void)va_arg(*p_va, char **);
        if (*format == '#') {
            (void)va_arg(*p_va, int *);
            format++;
        }
        break;
    case 'O':
        // These three forms take two pointers each: a type, predicate or converter first, then the
        // target.
        if (*format == '!' || *format == '&' || *format == '?') {
            (void)va_arg(*p_va, void *);
            (void)va_arg(*p_va, void *);
            format++;
        } else {
            (void)va_arg(*p_va, UmObject **);
        }
        break;
    default:
        return "impossible<bad format char>";
    }
    *p_format = format;
    return nullptr;
}

// Parses in three stages: the format is counted against kwlist, the arguments are counted, then
// the positional ones and after them the named ones are converted. format and *p_va advance in
// parameter order throughout, whatever the order of the keywords. Both callers have already
// checked the types of args and keywords.
int vgetargskeywords(UmObject *args, UmObject *keywords, const char *format,
                     const char *const *kwlist, va_list *p_va) {
    char msgbuf[512];
    int levels[kMaxLevels];
    Freelist freelist;
    const char *fname = nullptr;
    const char *message = nullptr;
    int min = -1, max = 0;
    const char *formatsave = format;

    const char *const *p = kwlist;
    while (*format) {
        int c = *format++;
        // Groups are refused here, so each counted letter matches exactly one entry of kwlist.
        if (c == '(') {
            UmErr_SetString(UmExc_RuntimeError,
                            "tuple found in format when using keyword arguments");
            return 0;
        }
        if (c == ':') {
            fname = format;
            break;
        }
        if (c == ';') {
            message = format;
            break;
        }
        if (c == '|') {
            min = max;
        } else if (is_letter(c) && c != 'e') {
            max++;
            // kwlist is walked along with the units. Together with the check after the loop, this
            // guarantees exactly max names before the null entry, so indexes below max are valid.
            if (*p == nullptr) {
                UmErr_SetString(UmExc_RuntimeError,
                                "more argument specifiers than keyword list entries");
                return 0;
            }
            p++;
        }
    }
    if (min < 0)
        min = max;
    if (*p != nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "more keyword list entries than argument specifiers");
        return 0;
    }
    format = formatsave;

    int nargs = UmTuple_GET_SIZE(args);
    int nkeywords = keywords == nullptr ? 0 : UmDict_Size(keywords);

    // A keyword must not name an argument that was also given by position.
    if (nkeywords > 0) {
        // Stops at the end of kwlist because nargs may still exceed max here; that count is
        // checked further down.
        for (int i = 0; i < nargs && kwlist[i] != nullptr; i++) {
            if (UmDict_GetItemString(keywords, kwlist[i]) != nullptr) {
                UmErr_Format(UmExc_TypeError,
                             "keyword parameter '%s' was given by position and by name",
                             kwlist[i]);
                return 0;
            }
            // A null result means either an absent key or a failed lookup, and only the indicator
            // tells them apart.
            if (UmErr_Occurred())
                return 0;
        }
    }

    int len = nargs;
    // Only required parameters given by name are added, so len is not the total of all arguments.
    // For "ii|i" with names a, b and c, a call with one positional argument and c finds no b: len
    // stays 1 and the error says 1 given.
    if (nkeywords > 0 && nargs < min) {
        for (int i = nargs; i < min; i++) {
            if (UmDict_GetItemString(keywords, kwlist[i]) != nullptr)
                len++;
            else if (UmErr_Occurred())
                return 0;
        }
    }

    // The upper limit can be broken only by positional arguments, since the loop above adds
    // nothing once nargs has reached min. Surplus keywords are caught by the name check at the
    // end.
    if (len < min || max < len) {
        set_count_error(len, min, max, fname, message, 200);
        return 0;
    }

    for (int i = 0; i < nargs; i++) {
        if (*format == '|')
            format++;
        const char *msg = convertitem(UmTuple_GET_ITEM(args, i), &format, p_va, levels, msgbuf,
                                      sizeof msgbuf, &freelist);
        if (msg != nullptr) {
            seterror(i + 1, msg, levels, fname, message);
            return cleanreturn(0, &freelist);
        }
    }

    // The remaining parameters are optional and were not given, so their targets keep the caller's
    // defaults.
    if (nkeywords == 0)
        return cleanreturn(1, &freelist);

    // Continues at parameter nargs, where the positional loop left both the format and the
    // argument list.
    for (int i = nargs; i < max; i++) {
        if (*format == '|')
            format++;
        UmObject *item = UmDict_GetItemString(keywords, kwlist[i]);
        if (item != nullptr) {
            // The dictionary lookup gives no reference of its own, so one is held while a
            // converter or other code runs during the conversion.
            UmRef held = UmRef::borrow(item);
            const char *msg =
                convertitem(item, &format, p_va, levels, msgbuf, sizeof msgbuf, &freelist);
            if (msg != nullptr) {
                seterror(i + 1, msg, levels, fname, message);
                return cleanreturn(0, &freelist);
            }
            // Once all keywords are used up the rest need not even be skipped, because nothing
            // after them reads the argument list.
            if (--nkeywords == 0)
                break;
        } else if (UmErr_Occurred()) {
            return cleanreturn(0, &freelist);
        } else {
            // An absent parameter is optional here, as the count check has made sure the required
            // ones are present.
            const char *msg = skipitem(&format, p_va);
            if (msg != nullptr) {
                seterror(i + 1, msg, levels, fname, message);
                return cleanreturn(0, &freelist);
            }
        }
    }

    // The keywords left over must all be known names.
    if (nkeywords > 0) {
        // Names of positional parameters were refused earlier and the later ones were counted off,
        // so a remainder points to a key outside kwlist. This pass finds it in order to name it in
        // the error.
        UmObject *key, *value;
        int pos = 0;
        while (UmDict_Next(keywords, &pos, &key, &value)) {
            // The type is checked before the bytes are read, since a dictionary may have keys of
            // other types.
            if (!UmString_Check(key)) {
                UmErr_SetString(UmExc_TypeError, "keywords must be strings");
                return cleanreturn(0, &freelist);
            }
            const char *ks = UmString_AS_STRING(key);
            bool match = false;
            for (int i = 0; i < max; i++) {
                if (strcmp(ks, kwlist[i]) == 0) {
                    match = true;
                    break;
                }
            }
            // Buffers from es and et units converted by now are freed as well, because one unknown
            // name fails the whole call.
            if (!match) {
                UmErr_Format(UmExc_TypeError, "'%s' is an invalid keyword argument for this function",
                             ks);
                return cleanreturn(0, &freelist);
            }
        }
    }
    return cleanreturn(1, &freelist);
}

}  // namespace

// Old-style entry: args is one value or null, and the format may describe at most one argument,
// which can be a group.
int UmArg_Parse(UmObject *args, const char *format, ...) {
    va_list va;
    va_start(va, format);
    int retval = vgetargs1(args, format, &va, true);
    va_end(va);
    return retval;
}

// New-style entry: args must be a tuple, and its length is checked against the format.
int UmArg_ParseTuple(UmObject *args, const char *format, ...) {
    va_list va;
    va_start(va, format);
    int retval = vgetargs1(args, format, &va, false);
    va_end(va);
    return retval;
}

int UmArg_VaParse(UmObject *args, const char *format, va_list va) {
    va_list lva;
    // Works on a copy so that the caller's list is not advanced. The copy is also a local
    // variable, whose address has the right type even where va_list is an array type and the
    // parameter has become a pointer.
    va_copy(lva, va);
    int retval = vgetargs1(args, format, &lva, false);
    va_end(lva);
    return retval;
}

int UmArg_ParseTupleAndKeywords(UmObject *args, UmObject *keywords, const char *format,
                                const char *const *kwlist, ...) {
    // A null keywords is allowed and means none were given. The types are checked here because
    // vgetargskeywords uses the tuple size macro without testing.
    if (args == nullptr || !UmTuple_Check(args) || (keywords != nullptr && !UmDict_Check(keywords)) ||
        format == nullptr || kwlist == nullptr) {
        _UmErr_BadInternalCallAt(kParseTupleAndKeywordsLine);
        return 0;
    }
    va_list va;
    va_start(va, kwlist);
    int retval = vgetargskeywords(args, keywords, format, kwlist, &va);
    va_end(va);
    return retval;
}

int UmArg_VaParseTupleAndKeywords(UmObject *args, UmObject *keywords, const char *format,
                                  const char *const *kwlist, va_list va) {
    if (args == nullptr || !UmTuple_Check(args) || (keywords != nullptr && !UmDict_Check(keywords)) ||
        format == nullptr || kwlist == nullptr) {
        _UmErr_BadInternalCallAt(kVaParseTupleAndKeywordsLine);
        return 0;
    }
    va_list lva;
    // Copied for the same reasons as in UmArg_VaParse.
    va_copy(lva, va);
    int retval = vgetargskeywords(args, keywords, format, kwlist, &lva);
    va_end(lva);
    return retval;
}

// Stores the items of the tuple, borrowed, in the first object pointers;
// the pointers past the count given are left untouched.
int UmArg_UnpackTuple(UmObject *args, const char *name, int min, int max, ...) {
    if (args == nullptr || !UmTuple_Check(args)) {
        UmErr_SetString(UmExc_SystemError, "UmArg_UnpackTuple() argument list is not a tuple");
        return 0;
    }
    int l = UmTuple_GET_SIZE(args);
    // The text depends on the limits: for 1 to 3 arguments and none given it reads "expected at
    // least 1 arguments, got 0", while equal limits leave out the "at least" or "at most". No
    // target has been touched yet.
    if (l < min || l > max) {
        const char *bound_text = min == max ? "" : l < min ? "at least " : "at most ";
        int bound = l < min ? min : max;
        if (name != nullptr)
            UmErr_Format(UmExc_TypeError, "%s expected %s%d arguments, got %d", name, bound_text,
                         bound, l);
        else
            UmErr_Format(UmExc_TypeError, "unpacked tuple should have %s%d elements, but has %d",
                         bound_text, bound, l);
        return 0;
    }
    va_list vargs;
    va_start(vargs, max);
    // Reads as many pointers as there are items. The caller should still pass max of them, because
    // l may be as large as max, and preset the optional ones.
    for (int i = 0; i < l; i++) {
        UmObject **o = va_arg(vargs, UmObject **);
        *o = UmTuple_GET_ITEM(args, i);
    }
    va_end(vargs);
    return 1;
}
