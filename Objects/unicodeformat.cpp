// The % operator of unicode: directives read from a format of code units,
// values from a tuple, a single argument or a mapping.
#define UM_SOURCE_FILE "Objects/unicodeobject"
#include "unicodeimpl.hpp"
#include "umref.hpp"

#include <cmath>
#include <cstdio>

namespace {

// Bits OR-ed together into the flags of one directive. The same word is handed to
// _UmString_FormatLong, so that function sees these bits too.
constexpr int F_LJUST = 0x01;
constexpr int F_SIGN = 0x02;
constexpr int F_BLANK = 0x04;
constexpr int F_ALT = 0x08;
constexpr int F_ZERO = 0x10;

// Sizes both the byte buffer in format_to_units and formatbuf in UmUnicode_Format, so any text
// that fits the first also fits the second.
constexpr int FORMAT_BUFFER_UNITS = 120;

// Prints a number with a platform format into units; the length, or -1.
template <class T>
int format_to_units(Um_UNICODE *buf, const char *fmt, T value) {
    char bytes[FORMAT_BUFFER_UNITS];
    int n = snprintf(bytes, sizeof bytes, fmt, value);
    // snprintf returns the length it wanted, so a value of 120 or more means the text was cut. At
    // most 119 units are copied, without the terminator.
    if (n < 0 || n >= static_cast<int>(sizeof bytes)) {
        UmErr_SetString(UmExc_OverflowError, "formatted number is too long");
        return -1;
    }
    // The cast through unsigned char keeps bytes of 0x80 and above from being sign-extended into
    // large units.
    for (int i = n - 1; i >= 0; i--)
        buf[i] = static_cast<unsigned char>(bytes[i]);
    return n;
}

// Builds a C format in fmt and prints v through it, returning the length or -1 with an error set.
// Width, padding and the + and blank flags are left to the caller; only precision and # are
// handled here.
int format_int(Um_UNICODE *buf, int flags, int prec, int type, UmObject *v) {
    long x = UmInt_AsLong(v);
    if (x == -1 && UmErr_Occurred())
        return -1;
    // A negative value has no unsigned decimal form here, so -5 under %u prints as "-5".
    if (x < 0 && type == 'u')
        type = 'd';
    // Negative hex and octal print as a minus and the magnitude: -255 under %x gives "-ff", not a
    // two's complement pattern.
    const bool negate = x < 0 && (type == 'x' || type == 'X' || type == 'o');
    if (prec < 0)
        prec = 1;
    // The worst case is "-0x" plus prec digits plus the terminator. Precision 116 needs exactly
    // 120 bytes and passes; 117 is refused.
    if (prec + 3 >= FORMAT_BUFFER_UNITS) {
        UmErr_SetString(UmExc_OverflowError,
                        "formatted integer is too long (precision too large?)");
        return -1;
    }
    const char *sign = negate ? "-" : "";
    char fmt[64];
    // The 0x is written literally because C's # flag drops the prefix for zero; this way 0 under
    // %#x gives "0x0". Octal still uses C's #.
    if ((flags & F_ALT) && (type == 'x' || type == 'X'))
        UmOS_snprintf(fmt, sizeof fmt, "%s0%c%%.%dl%c", sign, type, prec, type);
    else
        UmOS_snprintf(fmt, sizeof fmt, "%s%%%s.%dl%c", sign, (flags & F_ALT) ? "#" : "", prec,
                      type);
    // The argument's type must match the conversion: a signed long for d, an unsigned long for u,
    // o and x.
    if (type == 'd')
        return format_to_units(buf, fmt, x);
    // The magnitude of a negative value, taken without signed overflow.
    unsigned long u = negate ? 0UL - static_cast<unsigned long>(x) : static_cast<unsigned long>(x);
    return format_to_units(buf, fmt, u);
}

int format_float(Um_UNICODE *buf, int flags, int prec, int type, UmObject *v) {
    double x = UmFloat_AsDouble(v);
    // -1.0 is also a legitimate value, so it counts as failure only when an error is pending.
    if (x == -1.0 && UmErr_Occurred())
        return -1;
    if (prec < 0)
        prec = 6;
    // From 1e50 on, f would print more than 50 digits before the point, so g takes over: 1e60
    // under %f gives "1e+60".
    if (type == 'f' && std::fabs(x) / 1e25 >= 1e25)
        type = 'g';
    // For f, a sign, 50 integer digits, the point and the terminator take 53 bytes besides the
    // precision. The exponent forms need far less, hence the smaller margin. This must follow the
    // switch to g, which changes the limit that applies.
    if ((type == 'f' && prec + 53 >= FORMAT_BUFFER_UNITS) ||
        (type != 'f' && prec + 10 >= FORMAT_BUFFER_UNITS)) {
        UmErr_SetString(UmExc_OverflowError,
                        "formatted float is too long (precision too large?)");
        return -1;
    }
    char fmt[20];
    UmOS_snprintf(fmt, sizeof fmt, "%%%s.%d%c", (flags & F_ALT) ? "#" : "", prec, type);
    return format_to_units(buf, fmt, x);
}

// Stores one unit in buf[0] and returns 1, or returns -1 with an error set. Accepts a one-unit
// unicode, a one-byte str or an integer from 0 to 0xFFFF.
int format_char(Um_UNICODE *buf, UmObject *v) {
    if (UmUnicode_Check(v) || UmString_Check(v)) {
        // A str is decoded like every other str operand of unicode text.
        UmRef u(UmUnicode_Check(v) ? UmRef::borrow(v) : UmRef(UmUnicode_FromObject(v)));
        if (!u) {
            // For a one-byte str the decoding error is left in place; a str of another length gets
            // the TypeError instead.
            if (UmUnicode_Check(v) || UmString_GET_SIZE(v) != 1)
                UmErr_SetString(UmExc_TypeError, "%c requires int or char");
            return -1;
        }
        // Both lengths are tested, since several bytes may decode to a single unit and must still
        // be refused.
        if (UmUnicode_GET_SIZE(u.get()) != 1 ||
            (UmString_Check(v) && UmString_GET_SIZE(v) != 1)) {
            UmErr_SetString(UmExc_TypeError, "%c requires int or char");
            return -1;
        }
        buf[0] = UmUnicode_AS_UNICODE(u.get())[0];
        return 1;
    }
    long x = UmInt_AsLong(v);
    // Whatever error the conversion raised is replaced by this TypeError. A genuine -1 passes on
    // to the range test.
    if (x == -1 && UmErr_Occurred()) {
        UmErr_SetString(UmExc_TypeError, "%c requires int or char");
        return -1;
    }
    if (x < 0 || x > 0xFFFF) {
        UmErr_SetString(UmExc_OverflowError,
                        "%c arg not in range(0x10000) (narrow Umbrix build)");
        return -1;
    }
    buf[0] = static_cast<Um_UNICODE>(x);
    return 1;
}

// A unicode holding the bytes widened unit by unit.
UmObject *widen(const char *bytes, int n) {
    // A null source gives an object of n units to be filled in here before anyone else sees it.
    UmObject *u = UmUnicode_FromUnicode(nullptr, n);
    if (u == nullptr)
        return nullptr;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(bytes);
    Um_UNICODE *p = UmUnicode_AS_UNICODE(u);
    for (int i = 0; i < n; i++)
        p[i] = s[i];
    return u;
}

// The result being built: units written through pos, grown in steps of the
// format still to read plus 100.
struct Output {
    // Owned. The destructor releases it on early returns, and UmUnicode_Format clears it when
    // handing the result over.
    UmObject *res = nullptr;
    int pos = 0;
    ~Output() { Um_XDECREF(res); }
    // Makes room for extra units after pos, or returns false with an error set. With pos 95, extra
    // 30, fmt_left 10 and a size of 110, 125 units are needed and the object grows to 235.
    bool ensure(int extra, int fmt_left) {
        int needed;
        if (!umunicode::add_size(pos, extra, &needed)) {
            UmErr_NoMemory();
            return false;
        }
        if (needed <= UmUnicode_GET_SIZE(res))
            return true;
        int grown;
        if (!umunicode::add_size(needed, fmt_left, &grown) ||
            !umunicode::add_size(grown, 100, &grown)) {
            UmErr_NoMemory();
            return false;
        }
        return UmUnicode_Resize(&res, grown) == 0;
    }
    // Does no bounds check, so ensure must have reserved the unit. The buffer is fetched anew each
    // time because a resize may replace res.
    void put(Um_UNICODE c) { UmUnicode_AS_UNICODE(res)[pos++] = c; }
};

}  // namespace

// Copies literal units and expands each directive in turn: key, flags, width, precision, length
// letter, conversion, then padding. Returns a new reference, or null with an error set.
extern "C" UmObject *UmUnicode_Format(UmObject *format, UmObject *args) {
    if (format == nullptr || args == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Keeps the converted format alive, since fmt points into its units throughout the loop.
    UmRef uformat(UmUnicode_FromObject(format));
    if (!uformat)
        return nullptr;
    const Um_UNICODE *fmt = UmUnicode_AS_UNICODE(uformat.get());
    const int fmtlen = UmUnicode_GET_SIZE(uformat.get());

    Output out;
    int initial;
    if (!umunicode::add_size(fmtlen, 100, &initial))
        return UmErr_NoMemory();
    out.res = _UmUnicode_New(initial);
    if (out.res == nullptr)
        return nullptr;

    int arglen, argidx;
    if (UmTuple_Check(args)) {
        arglen = UmTuple_GET_SIZE(args);
        argidx = 0;
    } else {
        // Marks a single argument: -2 is below -1, so getnextarg hands out args once, argidx
        // becomes -1, and the next request fails.
        arglen = -1;
        argidx = -2;
    }
    UmObject *dict = nullptr;
    // Strings are excluded even if their type has mapping slots, so they act as plain single
    // values. dict keeps the original mapping while args is replaced by looked-up values.
    if (args->ob_type->tp_as_mapping && !UmTuple_Check(args) &&
        !UmObject_TypeCheck(args, &UmBaseString_Type))
        dict = args;
    UmRef owned_args;  // the arguments after a mapping lookup

    // Returns a borrowed reference, or null with TypeError when the arguments have run out.
    auto getnextarg = [&]() -> UmObject * {
        if (argidx < arglen) {
            argidx++;
            return arglen < 0 ? args : UmTuple_GET_ITEM(args, argidx - 1);
        }
        UmErr_SetString(UmExc_TypeError, "not enough arguments for format string");
        return nullptr;
    };

    int i = 0;  // index of the next format unit
    while (i < fmtlen) {
        if (fmt[i] != '%') {
            if (!out.ensure(1, fmtlen - i))
                return nullptr;
            out.put(fmt[i++]);
            continue;
        }
        i++;
        // -1 stands for "not given", which differs from an explicit 0. These are declared inside
        // the loop so that each directive starts afresh.
        int flags = 0, width = -1, prec = -1;
        Um_UNICODE c = 0;
        Um_UNICODE fill = ' ';
        Um_UNICODE sign = 0;
        bool numeric = false;
        Um_UNICODE formatbuf[FORMAT_BUFFER_UNITS];
        // Points at the converted text, in formatbuf or in the units of temp. temp therefore has
        // to live until the text is copied to out.
        const Um_UNICODE *pbuf = formatbuf;
        int len = 0;
        UmRef temp;

        if (i < fmtlen && fmt[i] == '(') {
            if (dict == nullptr) {
                UmErr_SetString(UmExc_TypeError, "format requires a mapping");
                return nullptr;
            }
            i++;
            const int keystart = i;
            // Nested parentheses belong to the key: "%(a(b))s" looks up "a(b)".
            int pcount = 1;
            while (pcount > 0 && i < fmtlen) {
                if (fmt[i] == ')')
                    --pcount;
                else if (fmt[i] == '(')
                    ++pcount;
                i++;
            }
            if (pcount > 0) {
                UmErr_SetString(UmExc_ValueError, "incomplete format key");
                return nullptr;
            }
            // i is now just past the closing parenthesis, hence the -1. In "%(a(b))s" keystart is
            // 2 and i is 7, giving 4 units.
            UmRef key(UmUnicode_FromUnicode(fmt + keystart, i - keystart - 1));
            if (!key)
                return nullptr;
            UmObject *value = UmObject_GetItem(dict, key.get());
            if (value == nullptr)
                return nullptr;
            // Holds the value until the next key replaces it, because args is only a plain pointer
            // to it.
            owned_args.reset(value);
            args = value;
            // The value becomes a single argument, so a tuple found in the mapping is not
            // unpacked. A * after the key would use it up and leave nothing for the conversion.
            arglen = -1;
            argidx = -2;
        }
        bool ended = true;  // the format ran out before the conversion unit
        // Flags may come in any order and repeat. A leading 0 is taken here, so "%05d" yields
        // F_ZERO and then width 5. On exit c is the first unit that is no flag.
        while (i < fmtlen) {
            c = fmt[i++];
            if (c == '-')
                flags |= F_LJUST;
            else if (c == '+')
                flags |= F_SIGN;
            else if (c == ' ')
                flags |= F_BLANK;
            else if (c == '#')
                flags |= F_ALT;
            else if (c == '0')
                flags |= F_ZERO;
            else {
                ended = false;
                break;
            }
        }
        // At the end of the format c keeps its old value, so ended has to be tested before c.
        auto next_unit = [&]() {
            if (i < fmtlen) {
                c = fmt[i++];
                ended = false;
            } else {
                ended = true;
            }
        };
        // The digits of a width or precision, from c on; false after
        // ValueError too_big when the value passes INT_MAX.
        auto read_digits = [&](int *value, const char *too_big) {
            *value = c - '0';
            for (;;) {
                next_unit();
                if (ended || c < '0' || c > '9')
                    return true;
                // Tested before multiplying to avoid overflow. With INT_MAX at 2147483647,
                // 214748364 may be followed by 7 but not by 8.
                if (*value > (INT_MAX - (c - '0')) / 10) {
                    UmErr_SetString(UmExc_ValueError, too_big);
                    return false;
                }
                *value = *value * 10 + (c - '0');
            }
        };
        if (!ended && c == '*') {
            UmObject *v = getnextarg();
            if (v == nullptr)
                return nullptr;
            if (!UmInt_Check(v)) {
                UmErr_SetString(UmExc_TypeError, "* wants int");
                return nullptr;
            }
            long w = UmInt_AS_LONG(v);
            // A negative width means left-justified: -6 acts like the flag - with width 6.
            if (w < 0) {
                flags |= F_LJUST;
                // LONG_MIN has no positive counterpart in a long, so it must be refused before the
                // negation.
                if (w == LONG_MIN) {
                    UmErr_SetString(UmExc_ValueError, "width too big");
                    return nullptr;
                }
                w = -w;
            }
            width = static_cast<int>(w);
            next_unit();
        } else if (!ended && c >= '0' && c <= '9') {
            if (!read_digits(&width, "width too big"))
                return nullptr;
        }
        if (!ended && c == '.') {
            // A point with no digits after it means precision 0, so "%.s" yields no text.
            prec = 0;
            next_unit();
            if (!ended && c == '*') {
                UmObject *v = getnextarg();
                if (v == nullptr)
                    return nullptr;
                if (!UmInt_Check(v)) {
                    UmErr_SetString(UmExc_TypeError, "* wants int");
                    return nullptr;
                }
                long p = UmInt_AS_LONG(v);
                // A negative precision counts as 0, not as absent.
                prec = p < 0 ? 0 : static_cast<int>(p);
                next_unit();
            } else if (!ended && c >= '0' && c <= '9') {
                if (!read_digits(&prec, "prec too big"))
                    return nullptr;
            }
        }
        // One length letter is skipped without effect. A second one, as in "%lld", reaches the
        // switch and is reported as unsupported.
        if (!ended && (c == 'h' || c == 'l' || c == 'L'))
            next_unit();
        if (ended) {
            UmErr_SetString(UmExc_ValueError, "incomplete format");
            return nullptr;
        }

        UmObject *v = nullptr;
        // %% consumes no argument, though a width still applies: "%5%" gives four blanks and a
        // percent sign.
        if (c != '%') {
            v = getnextarg();
            if (v == nullptr)
                return nullptr;
        }
        switch (c) {
        case '%':
            formatbuf[0] = '%';
            len = 1;
            break;
        case 's':
        case 'r': {
            if (c == 's' && UmUnicode_Check(v)) {
                temp = UmRef::borrow(v);
            } else {
                UmRef text(c == 's' ? UmObject_Unicode(v) : UmObject_Repr(v));
                if (!text)
                    return nullptr;
                // str() or repr() may give a byte string, which is decoded strictly so that
                // undecodable bytes raise an error.
                if (UmString_Check(text.get())) {
                    temp.reset(UmUnicode_Decode(UmString_AS_STRING(text.get()),
                                                UmString_GET_SIZE(text.get()), nullptr,
                                                "strict"));
                    if (!temp)
                        return nullptr;
                } else if (UmUnicode_Check(text.get())) {
                    temp = std::move(text);
                } else {
                    UmErr_SetString(UmExc_TypeError, "%s argument has non-string str()");
                    return nullptr;
                }
            }
            pbuf = UmUnicode_AS_UNICODE(temp.get());
            len = UmUnicode_GET_SIZE(temp.get());
            // Precision cuts text by units: "%.3s" of "abcdef" gives "abc".
            if (prec >= 0 && len > prec)
                len = prec;
            break;
        }
        case 'i':
        case 'd':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            // format_int treats only d as signed, so i has to be folded into it first.
            if (c == 'i')
                c = 'd';
            // Long integers may exceed both a C long and formatbuf, so they take their own route
            // through an allocated object.
            if (UmLong_Check(v)) {
                char *digits;
                int ndigits;
                UmRef str(_UmString_FormatLong(v, flags, prec, c, &digits, &ndigits));
                if (!str)
                    return nullptr;
                // Copies the digits while str is still held, as digits comes from the same call.
                temp.reset(widen(digits, ndigits));
                if (!temp)
                    return nullptr;
                pbuf = UmUnicode_AS_UNICODE(temp.get());
                len = UmUnicode_GET_SIZE(temp.get());
            } else {
                len = format_int(formatbuf, flags, prec, c, v);
                if (len < 0)
                    return nullptr;
            }
            numeric = true;
            if (flags & F_ZERO)
                fill = '0';
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            // Lets F share the large-value and length rules that format_float applies to f.
            if (c == 'F')
                c = 'f';
            len = format_float(formatbuf, flags, prec, c, v);
            if (len < 0)
                return nullptr;
            numeric = true;
            if (flags & F_ZERO)
                fill = '0';
            break;
        case 'c':
            len = format_char(formatbuf, v);
            if (len < 0)
                return nullptr;
            break;
        default:
            // i is already past the offending unit, so its index is i - 1. Units outside the
            // printable range show as ? beside their hex value.
            UmErr_Format(UmExc_ValueError, "unsupported format character '%c' (0x%x) at index %i",
                         (c >= 31 && c <= 126) ? static_cast<char>(c) : '?',
                         static_cast<unsigned>(c), i - 1);
            return nullptr;
        }

        if (numeric) {
            // Takes the sign off the digits so that padding can go between them. A real sign wins
            // over the + flag, and + wins over the blank.
            if (len > 0 && (pbuf[0] == '-' || pbuf[0] == '+')) {
                sign = pbuf[0];
                pbuf++;
                len--;
            } else if (flags & F_SIGN) {
                sign = '+';
            } else if (flags & F_BLANK) {
                sign = ' ';
            }
        }
        if (width < len)
            width = len;
        // Reserves for the whole directive, so the put calls below need no further check. The sign
        // gets its own unit because width may equal len, which leaves it out.
        if (!out.ensure(width + (sign ? 1 : 0), fmtlen - i))
            return nullptr;
        if (sign) {
            // With zero fill the sign precedes the padding: -42 under "%05d" gives "-0042", while
            // "%5d" gives "  -42".
            if (fill != ' ')
                out.put(sign);
            // The sign uses up one unit of the width, unless the text already fills it.
            if (width > len)
                width--;
        }
        const bool alt_prefix = (flags & F_ALT) && (c == 'x' || c == 'X') && len >= 2 &&
                                pbuf[0] == '0' && (pbuf[1] == 'x' || pbuf[1] == 'X');
        if (alt_prefix) {
            if (fill != ' ') {
                out.put(pbuf[0]);
                out.put(pbuf[1]);
                pbuf += 2;
            }
            // The prefix is counted in both width and len, so taking 2 from each keeps the padding
            // the same. 255 under "%#06x" writes 0x, then two zeros, then ff.
            width -= 2;
            if (width < 0)
                width = 0;
            len -= 2;
        }
        if (!(flags & F_LJUST))
            while (width > len) {
                out.put(fill);
                width--;
            }
        // With blank fill, sign and prefix follow the padding and touch the digits: 255 under
        // "%#6x" gives "  0xff".
        if (fill == ' ') {
            if (sign)
                out.put(sign);
            if (alt_prefix) {
                out.put(pbuf[0]);
                out.put(pbuf[1]);
                pbuf += 2;
            }
        }
        for (int k = 0; k < len; k++)
            out.put(pbuf[k]);
        // Runs only for left-justified output, since the earlier loop brings width down to len. It
        // pads with blanks even under the 0 flag, as trailing zeros would change the number.
        while (width > len) {
            out.put(' ');
            width--;
        }
    }
    // Catches surplus tuple items and an unused single argument. A mapping is exempt, since a
    // format need not use its contents.
    if (argidx < arglen && dict == nullptr) {
        UmErr_SetString(UmExc_TypeError, "not all arguments converted during string formatting");
        return nullptr;
    }
    // Trims the spare room left by the growth steps, so the length equals the units written.
    if (UmUnicode_Resize(&out.res, out.pos) < 0)
        return nullptr;
    UmObject *r = out.res;
    // Gives up ownership; otherwise the destructor would release the object being returned.
    out.res = nullptr;
    return r;
}
