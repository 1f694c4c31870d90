// Locale-independent number text: integer scanners with the language's
// prefixes and overflow reported through errno, and double parsing and
// formatting that always use '.' as the decimal point.
#include "Umbrix.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The C library's space class in the "C" locale, fixed here so that the
// scanners do not follow the locale.
inline bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of a digit character in bases up to 36; 99 for anything else.
constexpr unsigned char digit_value_table_entry(int c) {
    return (c >= '0' && c <= '9')   ? (unsigned char)(c - '0')
           : (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 10)
           : (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 10)
                                    : (unsigned char)99;
}

struct DigitTable {
    unsigned char v[256];
    constexpr DigitTable() : v() {
        for (int c = 0; c < 256; c++)
            v[c] = digit_value_table_entry(c);
    }
};
constexpr DigitTable digit_table;

// A "C" locale for strtod_l, made on first use; null when it cannot be
// made.
locale_t c_numeric_locale() {
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    return loc;
}

}  // namespace

extern "C" {

// Unsigned 32-bit value of the digits at str in the given base (0 picks
// the base from a "0x" or "0" prefix). *ptr receives the end of the scan.
// Overflow: errno ERANGE and 4294967295.
unsigned long UmOS_strtoul(char *str, char **ptr, int base) {
    unsigned long result = 0;
    bool ovf = false;

    if (base != 0 && (base < 2 || base > 36)) {
        if (ptr)
            *ptr = str;
        return 0;
    }
    while (*str && is_space(Um_CHARMASK(*str)))
        str++;

    if (base == 0) {
        if (*str == '0') {
            ++str;
            if (*str == 'x' || *str == 'X') {
                ++str;
                base = 16;
            } else {
                base = 8;
            }
        } else {
            base = 10;
        }
    } else if (base == 16 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
        str += 2;
    }

    for (;;) {
        unsigned int c = digit_table.v[Um_CHARMASK(*str)];
        if (c >= (unsigned)base)
            break;
        unsigned long temp = result;
        result = result * (unsigned long)base + c;
        if (base == 10) {
            // The decimal test is made on signed values, so a step
            // reaching 2**31 already counts as overflow.
            if ((long)(result - c) / 10 != (long)temp)
                ovf = true;
        } else if ((result - c) / (unsigned long)base != temp) {
            ovf = true;
        }
        ++str;
    }
    if (ptr)
        *ptr = str;
    if (ovf) {
        errno = ERANGE;
        return (unsigned long)~0UL;
    }
    return result;
}

// Signed 32-bit value with an optional sign. Overflow: errno ERANGE and
// 2147483647 (-2147483647 with a minus sign).
long UmOS_strtol(char *str, char **ptr, int base) {
    while (*str && is_space(Um_CHARMASK(*str)))
        str++;
    char sign = *str;
    if (sign == '+' || sign == '-')
        str++;
    unsigned long u = UmOS_strtoul(str, ptr, base);
    if (u < 0x80000000UL) {
        long r = (long)u;
        return sign == '-' ? -r : r;
    }
    if (sign == '-' && u == 0x80000000UL)
        return LONG_MIN;
    errno = ERANGE;
    return sign == '-' ? -LONG_MAX : LONG_MAX;
}

// Parses a double with '.' as the decimal point whatever the locale.
// errno is cleared and then reflects the platform's strtod.
double UmOS_ascii_strtod(const char *nptr, char **endptr) {
    errno = 0;
    if (locale_t loc = c_numeric_locale())
        return strtod_l(nptr, endptr, loc);
    // Only when the "C" locale object could not be made (no memory at all):
    // the platform parser as it stands.
    return strtod(nptr, endptr);
}

double UmOS_ascii_atof(const char *nptr) { return UmOS_ascii_strtod(nptr, nullptr); }

// Formats d with a printf floating format of one conversion ("%.17g"),
// always with '.' as the decimal point. Null, with the buffer untouched,
// for any other format.
char *UmOS_ascii_formatd(char *buffer, int buf_len, const char *format, double d) {
    if (format[0] != '%')
        return nullptr;
    size_t fl = strlen(format);
    if (strpbrk(format + 1, "'l%"))
        return nullptr;
    char conv = format[fl - 1];
    if (!(conv == 'e' || conv == 'E' || conv == 'f' || conv == 'F' || conv == 'g' ||
          conv == 'G'))
        return nullptr;
    if (buf_len <= 0)
        return nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    UmOS_snprintf(buffer, (size_t)buf_len, format, d);
#pragma GCC diagnostic pop

    const char *decimal_point = localeconv()->decimal_point;
    size_t dp_len = strlen(decimal_point);
    if (dp_len != 0 && !(dp_len == 1 && decimal_point[0] == '.')) {
        char *p = buffer;
        if (*p == '+' || *p == '-')
            p++;
        while (*p >= '0' && *p <= '9')
            p++;
        if (strncmp(p, decimal_point, dp_len) == 0) {
            *p = '.';
            if (dp_len > 1)
                memmove(p + 1, p + dp_len, strlen(p + dp_len) + 1);
        }
    }
    return buffer;
}

}  // extern "C"
