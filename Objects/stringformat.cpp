// str % values: the formatter behind the % operator of str, with integer,
// float and character conversions into fixed buffers, the text of long
// values, and the hand-over to unicode formatting when a unicode value
// meets %s or %c.
#define UM_SOURCE_FILE "Objects/stringformat"

#include <cmath>
#include <cstdio>

#include "Umbrix.h"
#include "stringlib.hpp"
#include "stringobject_impl.hpp"
#include "umref.hpp"

namespace {

constexpr int F_LJUST = 0x01;
constexpr int F_SIGN = 0x02;
constexpr int F_BLANK = 0x04;
constexpr int F_ALT = 0x08;
constexpr int F_ZERO = 0x10;

// Room for the text of one integer, float or character conversion; the
// precision limits below keep every conversion inside it.
constexpr int FORMATBUFLEN = 120;

// The next value: item argidx of a tuple, or the single value once.
UmObject *getnextarg(UmObject *args, int arglen, int *p_argidx) {
    const int argidx = *p_argidx;
    if (argidx < arglen) {
        ++*p_argidx;
        if (arglen < 0)
            return args;
        return UmTuple_GET_ITEM(args, argidx);
    }
    UmErr_SetString(UmExc_TypeError, "not enough arguments for format string");
    return nullptr;
}

// %d %i %u %o %x %X of a value that is not a long, into buf; returns the
// length, or -1 with an error.
int formatint(char *buf, size_t buflen, int flags, int prec, int type, UmObject *v) {
    const long x = UmInt_AsLong(v);
    if (x == -1 && UmErr_Occurred()) {
        UmErr_SetString(UmExc_TypeError, "int argument required");
        return -1;
    }
    if (x < 0 && type == 'u')
        type = 'd';
    const char *sign = "";
    // The magnitude of a negative value, in unsigned arithmetic so that the
    // most negative value has one too.
    unsigned long ux = static_cast<unsigned long>(x);
    if (x < 0 && (type == 'x' || type == 'X' || type == 'o')) {
        sign = "-";
        ux = 0UL - ux;
    }
    if (prec < 0)
        prec = 1;
    if (type == 'd' && prec == 1) {
        // The common plain %d, written without going through the platform
        // formatter.
        char digits[16];
        char *q = digits + sizeof digits;
        unsigned long m = x < 0 ? 0UL - ux : ux;
        do {
            *--q = static_cast<char>('0' + m % 10);
            m /= 10;
        } while (m != 0);
        if (x < 0)
            *--q = '-';
        const size_t len = static_cast<size_t>(digits + sizeof digits - q);
        std::memcpy(buf, q, len);
        buf[len] = '\0';
        return static_cast<int>(len);
    }
    if (prec >= FORMATBUFLEN - 3) {
        UmErr_SetString(UmExc_OverflowError,
                        "formatted integer is too long (precision too large?)");
        return -1;
    }
    char fmt[64];
    if ((flags & F_ALT) && (type == 'x' || type == 'X'))
        UmOS_snprintf(fmt, sizeof fmt, "%s0%c%%.%dl%c", sign, type, prec, type);
    else
        UmOS_snprintf(fmt, sizeof fmt, "%s%%%s.%dl%c", sign, (flags & F_ALT) ? "#" : "", prec,
                      type);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (type == 'd')
        UmOS_snprintf(buf, buflen, fmt, x);
    else
        UmOS_snprintf(buf, buflen, fmt, ux);
#pragma GCC diagnostic pop
    return static_cast<int>(std::strlen(buf));
}

// %e %E %f %g %G into buf; returns the length, or -1 with an error.
int formatfloat(char *buf, size_t buflen, int flags, int prec, int type, UmObject *v) {
    const double x = UmFloat_AsDouble(v);
    if (x == -1.0 && UmErr_Occurred()) {
        UmErr_SetString(UmExc_TypeError, "float argument required");
        return -1;
    }
    if (prec < 0)
        prec = 6;
    // Fixed notation of a huge number would not fit; it takes the g form.
    if (type == 'f' && std::fabs(x) / 1e25 >= 1e25)
        type = 'g';
    // The exponent forms are held to the same room as the others rather
    // than having their text cut off at the end of the buffer.
    if ((type == 'f' && prec >= FORMATBUFLEN - 53) ||
        ((type == 'g' || type == 'G' || type == 'e' || type == 'E') &&
         prec >= FORMATBUFLEN - 10)) {
        UmErr_SetString(UmExc_OverflowError, "formatted float is too long (precision too large?)");
        return -1;
    }
    char fmt[20];
    UmOS_snprintf(fmt, sizeof fmt, "%%%s.%d%c", (flags & F_ALT) ? "#" : "", prec, type);
    UmOS_ascii_formatd(buf, static_cast<int>(buflen), fmt, x);
    return static_cast<int>(std::strlen(buf));
}

// %c of an int (0..255) or a one-byte str, into buf; returns 1, or -1 with
// an error.
int formatchar(char *buf, UmObject *v) {
    const char *unit = UmString_Check(v) ? "c;%c requires int or char" : "b;%c requires int or char";
    if (!UmArg_Parse(v, unit, &buf[0])) {
        // A wrong type may fail inside the integer conversion with its own
        // message; the range error of a byte value stays as it is.
        if (UmErr_ExceptionMatches(UmExc_TypeError))
            UmErr_SetString(UmExc_TypeError, "%c requires int or char");
        return -1;
    }
    buf[1] = '\0';
    return 1;
}

}  // namespace

// The text of a long for %d %u %o %x %X: made by the value's own conversion
// (str, oct or hex), with the trailing L removed, the base marker dropped
// unless F_ALT, zeros added up to prec digits and the case of hex fixed.
// Returns a new str holding the text, *pbuf / *plen giving the text inside
// it; null with an error, or null without one for another type byte.
UmObject *_UmString_FormatLong(UmObject *val, int flags, int prec, int type, char **pbuf,
                               int *plen) {
    if (val == nullptr || pbuf == nullptr || plen == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmNumberMethods *nb = val->ob_type->tp_as_number;
    UmObject *text;
    const char *what;
    int numnondigits = 0;
    switch (type) {
    case 'd':
    case 'u':
        what = "__str__";
        text = val->ob_type->tp_str != nullptr ? val->ob_type->tp_str(val) : UmObject_Str(val);
        break;
    case 'o':
        what = "__oct__";
        if (nb == nullptr || nb->nb_oct == nullptr) {
            UmErr_SetString(UmExc_TypeError, "%o format: a number is required");
            return nullptr;
        }
        text = nb->nb_oct(val);
        break;
    case 'x':
    case 'X':
        what = "__hex__";
        numnondigits = 2;
        if (nb == nullptr || nb->nb_hex == nullptr) {
            UmErr_SetString(UmExc_TypeError, "%x format: a number is required");
            return nullptr;
        }
        text = nb->nb_hex(val);
        break;
    default:
        return nullptr;
    }
    if (text == nullptr)
        return nullptr;
    UmRef result(text);
    if (!UmString_Check(text)) {
        UmErr_Format(UmExc_TypeError, "%s returned non-string (type %.200s)", what,
                     text->ob_type->tp_name);
        return nullptr;
    }
    // The text is edited in place below, so it must be a private object.
    if (text->ob_refcnt != 1 || !UmString_CheckExact(text) || UmString_CHECK_INTERNED(text)) {
        result.reset(reinterpret_cast<UmObject *>(_UmString_Alloc(UmString_GET_SIZE(text))));
        if (!result)
            return nullptr;
        std::memcpy(UmString_AS_STRING(result.get()), UmString_AS_STRING(text),
                    static_cast<size_t>(UmString_GET_SIZE(text)));
    }
    char *buf = UmString_AS_STRING(result.get());
    int len = UmString_GET_SIZE(result.get());
    if (len > 0 && buf[len - 1] == 'L') {
        --len;
        buf[len] = '\0';
    }
    const int sign = buf[0] == '-' ? 1 : 0;
    numnondigits += sign;
    int numdigits = len - numnondigits;
    // A conversion written in the language may return any text; refuse what
    // does not have the shape the edits below rely on.
    const bool shaped =
        numdigits > 0 &&
        (type == 'o' ? buf[sign] == '0'
                     : (type == 'x' || type == 'X')
                           ? buf[sign] == '0' && (buf[sign + 1] == 'x' || buf[sign + 1] == 'X')
                           : true);
    if (!shaped) {
        UmErr_Format(UmExc_ValueError, "%s returned an invalid number text", what);
        return nullptr;
    }
    if (!(flags & F_ALT)) {
        int skipped = 0;
        if (type == 'o') {
            // A lone 0 stays.
            if (numdigits > 1) {
                skipped = 1;
                --numdigits;
            }
        } else if (type == 'x' || type == 'X') {
            skipped = 2;
            numnondigits -= 2;
        }
        if (skipped) {
            buf += skipped;
            len -= skipped;
            if (sign)
                buf[0] = '-';
        }
    }
    if (prec > numdigits) {
        int size;
        if (!stringlib::checked_add(numnondigits, prec, &size)) {
            UmErr_SetString(UmExc_OverflowError,
                            "formatted integer is too long (precision too large?)");
            return nullptr;
        }
        UmStringObject *r1 = _UmString_Alloc(size);
        if (r1 == nullptr)
            return nullptr;
        char *b1 = r1->ob_sval;
        std::memcpy(b1, buf, static_cast<size_t>(numnondigits));
        std::memset(b1 + numnondigits, '0', static_cast<size_t>(prec - numdigits));
        std::memcpy(b1 + numnondigits + prec - numdigits, buf + numnondigits,
                    static_cast<size_t>(numdigits));
        result.reset(reinterpret_cast<UmObject *>(r1));
        buf = r1->ob_sval;
        len = size;
    }
    if (type == 'x') {
        for (int i = 0; i < len; ++i)
            if (buf[i] >= 'A' && buf[i] <= 'F')
                buf[i] = static_cast<char>(buf[i] + ('a' - 'A'));
    } else if (type == 'X') {
        // The marker and the digits, whatever case the conversion used.
        for (int i = 0; i < len; ++i)
            if ((buf[i] >= 'a' && buf[i] <= 'f') || buf[i] == 'x')
                buf[i] = static_cast<char>(buf[i] - ('a' - 'A'));
    }
    *pbuf = buf;
    *plen = len;
    return result.release();
}

namespace {

// The state of one formatting call.
class Formatter {
public:
    Formatter(UmObject *format, UmObject *args)
        : format_(format), orig_args_(args), args_(args) {}
    ~Formatter() {
        if (args_owned_)
            Um_DECREF(args_);
        Um_XDECREF(result_);
    }
    UmObject *run();

private:
    bool reserve(int need);
    UmObject *hand_over(const char *directive, int argidx_start);

    UmObject *format_;
    UmObject *orig_args_;
    UmObject *args_;
    bool args_owned_ = false;
    UmObject *result_ = nullptr;
    char *res_ = nullptr;  // write position
    int reslen_ = 0;       // allocated size of result_
    int fmtcnt_ = 0;       // template bytes left
};

// Makes room for need more bytes at the write position, growing by at
// least the rest of the template plus 100.
bool Formatter::reserve(int need) {
    const int used = static_cast<int>(res_ - UmString_AS_STRING(result_));
    if (reslen_ - used >= need)
        return true;
    long long grown = static_cast<long long>(used) + need + fmtcnt_ + 100;
    if (grown > INT_MAX - static_cast<long long>(UM_STR_HEADER) - 1) {
        UmErr_NoMemory();
        return false;
    }
    if (_UmString_Resize(&result_, static_cast<int>(grown)) < 0)
        return false;
    reslen_ = static_cast<int>(grown);
    res_ = UmString_AS_STRING(result_) + used;
    return true;
}

// The rest of the template, from the directive at `directive` on, is
// formatted by the unicode formatter with the values not yet used, and the
// str built so far is put in front of its result.
UmObject *Formatter::hand_over(const char *directive, int argidx_start) {
    if (args_owned_) {
        Um_DECREF(args_);
        args_owned_ = false;
    }
    UmRef values;
    if (UmTuple_Check(orig_args_) && argidx_start > 0) {
        values.reset(UmTuple_GetSlice(orig_args_, argidx_start, UmTuple_GET_SIZE(orig_args_)));
        if (!values)
            return nullptr;
    } else {
        values = UmRef::borrow(orig_args_);
    }
    const int used = static_cast<int>(res_ - UmString_AS_STRING(result_));
    if (used == 0) {
        Um_CLEAR(result_);
        result_ = _UmString_Empty();
        if (result_ == nullptr)
            return nullptr;
    } else if (_UmString_Resize(&result_, used) < 0) {
        return nullptr;
    }
    const char *fmtstart = UmString_AS_STRING(format_);
    const int rest = UmString_GET_SIZE(format_) - static_cast<int>(directive - fmtstart);
    UmRef uformat(UmUnicode_Decode(directive, rest, nullptr, nullptr));
    if (!uformat)
        return nullptr;
    UmRef tail(UmUnicode_Format(uformat.get(), values.get()));
    if (!tail)
        return nullptr;
    return UmUnicode_Concat(result_, tail.get());
}

UmObject *Formatter::run() {
    const char *const fmtbegin = UmString_AS_STRING(format_);
    const char *const end = fmtbegin + UmString_GET_SIZE(format_);
    const char *p = fmtbegin;
    fmtcnt_ = UmString_GET_SIZE(format_);
    int reslen;
    if (!stringlib::checked_add(fmtcnt_, 100, &reslen)) {
        UmErr_NoMemory();
        return nullptr;
    }
    result_ = reinterpret_cast<UmObject *>(_UmString_Alloc(reslen));
    if (result_ == nullptr)
        return nullptr;
    reslen_ = reslen;
    res_ = UmString_AS_STRING(result_);

    int arglen, argidx;
    if (UmTuple_Check(args_)) {
        arglen = UmTuple_GET_SIZE(args_);
        argidx = 0;
    } else {
        arglen = -1;
        argidx = -2;
    }
    UmObject *dict = nullptr;
    if (args_->ob_type->tp_as_mapping != nullptr && !UmTuple_Check(args_) &&
        !UmObject_TypeCheck(args_, &UmBaseString_Type))
        dict = args_;

    while (p < end) {
        if (*p != '%') {
            // A run of plain bytes is copied in one piece.
            const char *pct =
                static_cast<const char *>(std::memchr(p, '%', static_cast<size_t>(end - p)));
            const int run = static_cast<int>((pct != nullptr ? pct : end) - p);
            fmtcnt_ = static_cast<int>(end - p);
            if (!reserve(run))
                return nullptr;
            std::memcpy(res_, p, static_cast<size_t>(run));
            res_ += run;
            p += run;
            continue;
        }

        // A directive: '%' [(key)] [flags] [width] [.prec] [h|l|L] conversion.
        const char *const directive = p;
        const int argidx_start = argidx;
        ++p;
        int flags = 0, width = -1, prec = -1;
        char fill = ' ';
        char formatbuf[FORMATBUFLEN];
        UmRef temp;
        const char *pbuf = nullptr;
        int len = 0;
        bool number = false;
        UmObject *v = nullptr;

        if (p < end && *p == '(') {
            if (dict == nullptr) {
                UmErr_SetString(UmExc_TypeError, "format requires a mapping");
                return nullptr;
            }
            const char *keystart = ++p;
            int pcount = 1;
            while (pcount > 0 && p < end) {
                if (*p == ')')
                    --pcount;
                else if (*p == '(')
                    ++pcount;
                ++p;
            }
            if (pcount > 0) {
                UmErr_SetString(UmExc_ValueError, "incomplete format key");
                return nullptr;
            }
            UmRef key(UmString_FromStringAndSize(keystart, static_cast<int>(p - keystart) - 1));
            if (!key)
                return nullptr;
            if (args_owned_) {
                Um_DECREF(args_);
                args_owned_ = false;
            }
            args_ = UmObject_GetItem(dict, key.get());
            if (args_ == nullptr) {
                args_ = orig_args_;
                return nullptr;
            }
            args_owned_ = true;
            arglen = -1;
            argidx = -2;
        }
        for (; p < end; ++p) {
            if (*p == '-')
                flags |= F_LJUST;
            else if (*p == '+')
                flags |= F_SIGN;
            else if (*p == ' ')
                flags |= F_BLANK;
            else if (*p == '#')
                flags |= F_ALT;
            else if (*p == '0')
                flags |= F_ZERO;
            else
                break;
        }
        if (p < end && *p == '*') {
            ++p;
            UmObject *w = getnextarg(args_, arglen, &argidx);
            if (w == nullptr)
                return nullptr;
            if (!UmInt_Check(w)) {
                UmErr_SetString(UmExc_TypeError, "* wants int");
                return nullptr;
            }
            long wv = UmInt_AsLong(w);
            if (wv < 0) {
                flags |= F_LJUST;
                // The most negative int has no positive counterpart.
                wv = wv == LONG_MIN ? LONG_MAX : -wv;
            }
            width = static_cast<int>(wv);
        } else if (p < end && *p >= '0' && *p <= '9') {
            width = 0;
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                if (width > (INT_MAX - 9) / 10) {
                    UmErr_SetString(UmExc_ValueError, "width too big");
                    return nullptr;
                }
                width = width * 10 + (*p - '0');
            }
        }
        if (p < end && *p == '.') {
            ++p;
            prec = 0;
            if (p < end && *p == '*') {
                ++p;
                UmObject *w = getnextarg(args_, arglen, &argidx);
                if (w == nullptr)
                    return nullptr;
                if (!UmInt_Check(w)) {
                    UmErr_SetString(UmExc_TypeError, "* wants int");
                    return nullptr;
                }
                const long pv = UmInt_AsLong(w);
                prec = pv < 0 ? 0 : static_cast<int>(pv);
            } else {
                for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                    if (prec > (INT_MAX - 9) / 10) {
                        UmErr_SetString(UmExc_ValueError, "prec too big");
                        return nullptr;
                    }
                    prec = prec * 10 + (*p - '0');
                }
            }
        }
        if (p < end && (*p == 'h' || *p == 'l' || *p == 'L'))
            ++p;
        if (p >= end) {
            UmErr_SetString(UmExc_ValueError, "incomplete format");
            return nullptr;
        }
        int c = static_cast<unsigned char>(*p++);
        if (c != '%') {
            v = getnextarg(args_, arglen, &argidx);
            if (v == nullptr)
                return nullptr;
        }

        switch (c) {
        case '%':
            pbuf = "%";
            len = 1;
            break;
        case 's':
        case 'r':
            if (c == 's' && UmUnicode_Check(v))
                return hand_over(directive, argidx_start);
            temp.reset(c == 's' ? UmObject_Str(v) : UmObject_Repr(v));
            if (!temp)
                return nullptr;
            if (!UmString_Check(temp.get())) {
                UmErr_SetString(UmExc_TypeError, "%s argument has non-string str()");
                return nullptr;
            }
            pbuf = UmString_AS_STRING(temp.get());
            len = UmString_GET_SIZE(temp.get());
            if (prec >= 0 && len > prec)
                len = prec;
            break;
        case 'i':
        case 'd':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (c == 'i')
                c = 'd';
            if (UmLong_Check(v)) {
                char *lbuf;
                temp.reset(_UmString_FormatLong(v, flags, prec, c, &lbuf, &len));
                if (!temp)
                    return nullptr;
                pbuf = lbuf;
            } else {
                len = formatint(formatbuf, sizeof formatbuf, flags, prec, c, v);
                if (len < 0)
                    return nullptr;
                pbuf = formatbuf;
            }
            number = true;
            if (flags & F_ZERO)
                fill = '0';
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            if (c == 'F')
                c = 'f';
            len = formatfloat(formatbuf, sizeof formatbuf, flags, prec, c, v);
            if (len < 0)
                return nullptr;
            pbuf = formatbuf;
            number = true;
            if (flags & F_ZERO)
                fill = '0';
            break;
        case 'c':
            if (UmUnicode_Check(v))
                return hand_over(directive, argidx_start);
            len = formatchar(formatbuf, v);
            if (len < 0)
                return nullptr;
            pbuf = formatbuf;
            break;
        default:
            UmErr_Format(UmExc_ValueError, "unsupported format character '%c' (0x%x) at index %i",
                         c, c, static_cast<int>(p - 1 - fmtbegin));
            return nullptr;
        }

        char sign = 0;
        if (number) {
            if (len > 0 && (pbuf[0] == '-' || pbuf[0] == '+')) {
                sign = *pbuf++;
                --len;
            } else if (flags & F_SIGN) {
                sign = '+';
            } else if (flags & F_BLANK) {
                sign = ' ';
            }
        }
        if (width < len)
            width = len;
        // All this directive writes fits in width + 1 bytes (the sign may
        // stand outside a width that the text fills).
        fmtcnt_ = static_cast<int>(end - p);
        int need;
        if (!stringlib::checked_add(width, 1, &need)) {
            UmErr_NoMemory();
            return nullptr;
        }
        if (!reserve(need))
            return nullptr;
        const bool altx = (flags & F_ALT) && (c == 'x' || c == 'X') && len >= 2;
        if (sign) {
            if (fill != ' ')
                *res_++ = sign;
            if (width > len)
                --width;
        }
        if (altx) {
            if (fill != ' ') {
                *res_++ = *pbuf++;
                *res_++ = *pbuf++;
            }
            width -= 2;
            if (width < 0)
                width = 0;
            len -= 2;
        }
        if (width > len && !(flags & F_LJUST)) {
            std::memset(res_, fill, static_cast<size_t>(width - len));
            res_ += width - len;
            width = len;
        }
        if (fill == ' ') {
            if (sign)
                *res_++ = sign;
            if (altx) {
                *res_++ = *pbuf++;
                *res_++ = *pbuf++;
            }
        }
        std::memcpy(res_, pbuf, static_cast<size_t>(len));
        res_ += len;
        if (width > len) {
            std::memset(res_, ' ', static_cast<size_t>(width - len));
            res_ += width - len;
        }
    }

    if (argidx < arglen && dict == nullptr) {
        UmErr_SetString(UmExc_TypeError, "not all arguments converted during string formatting");
        return nullptr;
    }
    const int used = static_cast<int>(res_ - UmString_AS_STRING(result_));
    if (_UmString_Resize(&result_, used) < 0)
        return nullptr;
    UmObject *r = result_;
    result_ = nullptr;
    return r;
}

}  // namespace

UmObject *UmString_Format(UmObject *format, UmObject *args) {
    if (format == nullptr || !UmString_Check(format) || args == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    Formatter f(format, args);
    return f.run();
}
