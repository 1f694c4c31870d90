// The strop module: the old byte-string functions, over the character
// classes and case tables of the current locale. Every function but
// maketrans warns that it is obsolete first; functions that change
// nothing return their argument itself.
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

// Implements string functions that parse their arguments, work on raw bytes with int lengths, and
// return a new reference, or nullptr with an error set. A negative result from warn_obsolete means
// the warning became an error, so its callers return nullptr before touching their arguments.
// Searches share clamp_bounds and matches_at, stripping goes through strip_common, case changes go
// through map_bytes, and number parsing shares skip_space and only_space_left. Results that can
// outgrow their input are sized in 64 bits and checked against INT_MAX before allocation.
// strop_methods binds script names to the functions, and initstrop hands that table and
// add_character_classes to the module setup.
int warn_obsolete() {
    return UmErr_Warn(UmExc_DeprecationWarning,
                      "strop functions are obsolete; use string methods");
}

// The unsigned char parameter matters: isspace is defined only for EOF and values in the unsigned
// char range, so a plain char of 0x80 or above, negative where char is signed, must be converted
// before the call.
bool is_space(unsigned char c) { return isspace(c) != 0; }

// The bytes of a one-argument function's argument (a str, or a unicode
// through the default encoding); false with the parser's error.
bool one_argument(UmObject *arg, const char *format, const unsigned char **s, int *len) {
    return UmArg_Parse(arg, format, s, len) != 0;
}

// Allocates a result of `size` bytes for the caller to fill. The limit is tested before the cast,
// since a larger value would not survive the conversion to int.
UmObject *new_str(long long size) {
    if (size > INT_MAX) {
        UmErr_NoMemory();
        return nullptr;
    }
    return UmString_FromStringAndSize(nullptr, static_cast<int>(size));
}

// Clamps [start, end) to a string of `len` bytes as count, find and rfind
// do: end past the length becomes the length; negative bounds count from
// the end and stop at 0; a start past the length stays as it is.
void clamp_bounds(int len, int *start, int *end) {
    // An omitted end arrives as INT_MAX and becomes the length here. With len 5, bounds of -2 and
    // 99 become 3 and 5, while a start of 9 stays 9, so start > end marks an empty range and even
    // an empty pattern is not found there.
    if (*end > len)
        *end = len;
    if (*end < 0) {
        *end += len;
        if (*end < 0)
            *end = 0;
    }
    if (*start < 0) {
        *start += len;
        if (*start < 0)
            *start = 0;
    }
}

// Does no bounds check of its own: the caller must ensure that i >= 0 and that i + n does not pass
// the end of s.
bool matches_at(const char *s, int i, const char *sub, int n) {
    return memcmp(s + i, sub, n) == 0;
}

// ---------------------------------------------------------------------------
// Splitting and joining

int append_slice(UmObject *list, const char *s, int from, int to) {
    // Appends the bytes [from, to) as a new string; from == to gives an empty one. On failure it
    // returns a negative value and leaves the list for the caller to release.
    UmObject *item = UmString_FromStringAndSize(s + from, to - from);
    if (item == nullptr)
        return -1;
    int status = UmList_Append(list, item);
    // The list holds its own reference after the append, so the local one is dropped whether or
    // not the append worked.
    Um_DECREF(item);
    return status;
}

// Collects runs of non-space bytes, so leading, trailing and repeated white space never yields
// empty items, and a blank string gives an empty list. A maxsplit of 0 means no limit.
UmObject *split_whitespace(const char *s, int len, int maxsplit) {
    UmObject *list = UmList_New(0);
    if (list == nullptr)
        return nullptr;
    int i = 0, words = 0;
    while (i < len && is_space(s[i]))
        i++;
    while (i < len) {
        int j = i;
        while (i < len && !is_space(s[i]))
            i++;
        if (append_slice(list, s, j, i) < 0) {
            Um_DECREF(list);
            return nullptr;
        }
        // White space is skipped before the limit is tested, so the remainder starts at a word,
        // and i == len means that only white space followed.
        while (i < len && is_space(s[i]))
            i++;
        // Once maxsplit words are out, the rest goes in as one item with its inner and trailing
        // white space kept. With maxsplit 2, "a b c d" gives "a", "b" and "c d". A negative
        // maxsplit stops after the first word, as 1 does.
        if (maxsplit != 0 && ++words >= maxsplit && i < len) {
            if (append_slice(list, s, i, len) < 0) {
                Um_DECREF(list);
                return nullptr;
            }
            break;
        }
    }
    return list;
}

UmObject *strop_split(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    const char *s, *sep = nullptr;
    int len, seplen = 0, maxsplit = 0;
    if (!UmArg_ParseTuple(args, "t#|z#i:split", &s, &len, &sep, &seplen, &maxsplit))
        return nullptr;
    // Must come before the empty-separator test: when no separator is given, seplen is still 0 and
    // would be reported as an error.
    if (sep == nullptr)
        return split_whitespace(s, len, maxsplit);
    if (seplen == 0) {
        UmErr_SetString(UmExc_ValueError, "empty separator");
        return nullptr;
    }
    UmObject *list = UmList_New(0);
    if (list == nullptr)
        return nullptr;
    // j marks where the current piece starts and i is the scan position. Both jump past a
    // separator, so matches never overlap and adjacent separators give an empty piece: "a,,b"
    // yields "a", "" and "b".
    int i = 0, j = 0, splits = 0;
    while (i + seplen <= len) {
        if (matches_at(s, i, sep, seplen)) {
            if (append_slice(list, s, j, i) < 0) {
                Um_DECREF(list);
                return nullptr;
            }
            i = j = i + seplen;
            if (maxsplit != 0 && ++splits >= maxsplit)
                break;
        } else {
            i++;
        }
    }
    // The last piece is appended even when empty, so "a," gives "a" and "", and an empty input
    // gives a list of one empty string. After an early break it holds everything left: "a,b,c"
    // with maxsplit 1 ends in "b,c".
    if (append_slice(list, s, j, len) < 0) {
        Um_DECREF(list);
        return nullptr;
    }
    return list;
}

// Copies the items into a buffer that starts at 100 bytes, grows by doubling and is cut to the
// used length at the end. An empty sequence therefore gives an empty string.
UmObject *strop_join(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    UmObject *seq;
    const char *sep = " ";
    int seplen = 1;
    if (!UmArg_ParseTuple(args, "O|t#:join", &seq, &sep, &seplen))
        return nullptr;
    if (!UmList_Check(seq) &&
        (seq->ob_type->tp_as_sequence == nullptr || seq->ob_type->tp_as_sequence->sq_item == nullptr)) {
        UmErr_SetString(UmExc_TypeError, "first argument must be a sequence");
        return nullptr;
    }
    int n = UmSequence_Size(seq);
    if (n < 0)
        return nullptr;
    // Returns nullptr so that callers can set the error and leave in one statement. They must
    // release their own references first.
    auto not_strings = [] {
        UmErr_SetString(UmExc_TypeError, "first argument must be sequence of strings");
        return nullptr;
    };
    // A single item needs no separator and no copy. The reference obtained from the sequence is
    // passed straight on to the caller.
    if (n == 1) {
        UmObject *item = UmSequence_GetItem(seq, 0);
        if (item == nullptr)
            return nullptr;
        if (!UmString_Check(item)) {
            Um_DECREF(item);
            return not_strings();
        }
        return item;
    }
    UmObject *out = UmString_FromStringAndSize(nullptr, 100);
    if (out == nullptr)
        return nullptr;
    long long used = 0;
    for (int i = 0; i < n; i++) {
        // A list is read directly (no script code runs meanwhile); other
        // sequences through their item slot.
        UmObject *item;
        if (UmList_Check(seq)) {
            item = UmList_GET_ITEM(seq, i);
            // UmList_GET_ITEM only lends its reference, while UmSequence_GetItem gives a new one.
            // Taking one here lets both paths hand `hold` a reference to release at the end of the
            // iteration.
            Um_INCREF(item);
        } else if ((item = UmSequence_GetItem(seq, i)) == nullptr) {
            Um_DECREF(out);
            return nullptr;
        }
        UmRef hold(item);
        if (!UmString_Check(item)) {
            Um_DECREF(out);
            return not_strings();
        }
        // The total length once this item and the separator before it are in. The sum is done in
        // 64 bits, so it can pass INT_MAX without wrapping.
        long long need = used + UmString_GET_SIZE(item) + (i > 0 ? seplen : 0);
        // Growing also when need equals the size keeps the buffer longer than its contents. With
        // 90 bytes used, a 30-byte item and a 1-byte separator, need is 121 and the size goes from
        // 100 to 200.
        if (need >= UmString_GET_SIZE(out)) {
            // Doubled until the item fits, however long it is.
            long long size = UmString_GET_SIZE(out);
            while (size <= need)
                size *= 2;
            // Doubling can pass INT_MAX although the contents still fit, so the size is then
            // capped there. Only a need of INT_MAX or more ends in the memory error below.
            if (size > INT_MAX && need < INT_MAX)
                size = INT_MAX;
            if (size > INT_MAX) {
                Um_DECREF(out);
                return UmErr_NoMemory();
            }
            if (_UmString_Resize(&out, static_cast<int>(size)) < 0)
                return nullptr;
        }
        // Computed after the resize, which may replace `out` and so invalidate an earlier pointer.
        char *p = UmString_AS_STRING(out) + used;
        if (i > 0) {
            memcpy(p, sep, seplen);
            p += seplen;
        }
        memcpy(p, UmString_AS_STRING(item), UmString_GET_SIZE(item));
        used = need;
    }
    if (_UmString_Resize(&out, static_cast<int>(used)) < 0)
        return nullptr;
    return out;
}

// ---------------------------------------------------------------------------
// Searching

UmObject *strop_find(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    const char *s, *sub;
    int len, n, start = 0, end = INT_MAX;
    if (!UmArg_ParseTuple(args, "t#t#|ii:find", &s, &len, &sub, &n, &start, &end))
        return nullptr;
    clamp_bounds(len, &start, &end);
    // An empty pattern matches at the first position of the range, provided the range has not
    // become inverted by a start past the end.
    if (n == 0)
        return UmInt_FromLong(start <= end ? start : -1);
    // The last candidate is end - n, which keeps the compared bytes inside the range; a pattern
    // longer than the range runs no iteration. The result counts from the start of s, not of the
    // range: finding "c" in "abcabc" from -3 gives 5.
    for (long long i = start; i <= static_cast<long long>(end) - n; i++)
        if (matches_at(s, static_cast<int>(i), sub, n))
            return UmInt_FromLong(static_cast<long>(i));
    return UmInt_FromLong(-1);
}

UmObject *strop_rfind(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    const char *s, *sub;
    int len, n, start = 0, end = INT_MAX;
    if (!UmArg_ParseTuple(args, "t#t#|ii:rfind", &s, &len, &sub, &n, &start, &end))
        return nullptr;
    clamp_bounds(len, &start, &end);
    // Mirrors find: the highest place an empty pattern matches is the end of the range, not its
    // start.
    if (n == 0)
        return UmInt_FromLong(start <= end ? end : -1);
    // Walks down from the last position where the pattern still fits. For "abc" in "abcabc" that
    // is 6 - 3 = 3, which matches at once.
    for (long long i = static_cast<long long>(end) - n; i >= start; i--)
        if (matches_at(s, static_cast<int>(i), sub, n))
            return UmInt_FromLong(static_cast<long>(i));
    return UmInt_FromLong(-1);
}

UmObject *strop_count(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    const char *s, *sub;
    int len, n, start = 0, end = INT_MAX;
    if (!UmArg_ParseTuple(args, "t#t#|ii:count", &s, &len, &sub, &n, &start, &end))
        return nullptr;
    clamp_bounds(len, &start, &end);
    // An empty pattern matches before each byte and once at the end, so "abc" gives 3 - 0 + 1 = 4.
    // An inverted range gives 0.
    if (n == 0)
        return UmInt_FromLong(start > end ? 0 : static_cast<long>(end) - start + 1);
    long count = 0;
    long long last = static_cast<long long>(end) - n;
    for (long long i = start; i <= last;) {
        if (matches_at(s, static_cast<int>(i), sub, n)) {
            count++;
            // Skips the whole match, so occurrences do not overlap: "aa" in "aaaa" is found at 0
            // and 2 and counts 2, not 3.
            i += n;
        } else {
            i++;
        }
    }
    return UmInt_FromLong(count);
}

// ---------------------------------------------------------------------------
// White space and case

UmObject *strip_common(UmObject *arg, const char *format, bool left, bool right) {
    if (warn_obsolete() < 0)
        return nullptr;
    const unsigned char *s;
    int len;
    if (!one_argument(arg, format, &s, &len))
        return nullptr;
    int i = 0, j = len;
    if (left)
        while (i < j && is_space(s[i]))
            i++;
    // The j > i test stops this loop at once when the first one consumed an all-blank string,
    // which leaves an empty result.
    if (right)
        while (j > i && is_space(s[j - 1]))
            j--;
    if (i == 0 && j == len) {
        Um_INCREF(arg);
        return arg;
    }
    return UmString_FromStringAndSize(reinterpret_cast<const char *>(s) + i, j - i);
}

UmObject *strop_strip(UmObject *, UmObject *arg) { return strip_common(arg, "t#:strip", true, true); }
UmObject *strop_lstrip(UmObject *, UmObject *arg) {
    return strip_common(arg, "t#:lstrip", true, false);
}
UmObject *strop_rstrip(UmObject *, UmObject *arg) {
    return strip_common(arg, "t#:rstrip", false, true);
}

// Maps every byte through `convert` (which sees the byte's position);
// returns the argument itself when no byte changed.
template <typename Convert>
UmObject *map_bytes(UmObject *arg, const char *format, Convert convert) {
    if (warn_obsolete() < 0)
        return nullptr;
    const unsigned char *s;
    int len;
    if (!one_argument(arg, format, &s, &len))
        return nullptr;
    UmObject *out = UmString_FromStringAndSize(nullptr, len);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = reinterpret_cast<unsigned char *>(UmString_AS_STRING(out));
    bool changed = false;
    for (int i = 0; i < len; i++) {
        // The result is built in full even if nothing changes; `changed` then decides whether it
        // is returned or dropped in favour of the argument.
        o[i] = static_cast<unsigned char>(convert(s[i], i));
        changed = changed || o[i] != s[i];
    }
    if (!changed) {
        Um_DECREF(out);
        Um_INCREF(arg);
        return arg;
    }
    return out;
}

UmObject *strop_lower(UmObject *, UmObject *arg) {
    return map_bytes(arg, "t#:lower", [](unsigned char c, int) { return isupper(c) ? tolower(c) : c; });
}

UmObject *strop_upper(UmObject *, UmObject *arg) {
    return map_bytes(arg, "t#:upper", [](unsigned char c, int) { return islower(c) ? toupper(c) : c; });
}

UmObject *strop_swapcase(UmObject *, UmObject *arg) {
    return map_bytes(arg, "t#:swapcase", [](unsigned char c, int) {
        return islower(c) ? toupper(c) : isupper(c) ? tolower(c) : c;
    });
}

// Only the byte at position 0 can be raised, and all later ones are lowered: "hELLO" becomes
// "Hello", but " aB" becomes " ab" because its first byte is a space.
UmObject *strop_capitalize(UmObject *, UmObject *arg) {
    return map_bytes(arg, "t#:capitalize", [](unsigned char c, int i) {
        if (i == 0)
            return islower(c) ? toupper(c) : static_cast<int>(c);
        return isupper(c) ? tolower(c) : static_cast<int>(c);
    });
}

// Measures the result in a first pass and writes it in a second. Both passes must treat tabs,
// newlines and columns alike, or the writes would not match the allocated size.
UmObject *strop_expandtabs(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    const char *s;
    int len, tabsize = 8;
    if (!UmArg_ParseTuple(args, "s#|i:expandtabs", &s, &len, &tabsize))
        return nullptr;
    // Besides giving the message, this keeps zero out of the modulo below.
    if (tabsize <= 0) {
        UmErr_SetString(UmExc_ValueError, "tabsize must be at least 1");
        return nullptr;
    }
    // First pass: the length of the result, in 64 bits.
    long long size = 0, column = 0;
    for (int i = 0; i < len; i++) {
        if (s[i] == '\t') {
            // The distance to the next tab stop, from 1 to tabsize. With tabsize 8, a tab at
            // column 3 gives 5 spaces, and one at column 8 gives a full 8.
            long long spaces = tabsize - column % tabsize;
            size += spaces;
            column += spaces;
        } else {
            size++;
            column = s[i] == '\n' ? 0 : column + 1;
        }
        // Tested on each byte, so the loop ends as soon as the result cannot fit in an int length.
        if (size > INT_MAX) {
            UmErr_SetString(UmExc_OverflowError, "result too long");
            return nullptr;
        }
    }
    UmObject *out = new_str(size);
    if (out == nullptr)
        return nullptr;
    char *o = UmString_AS_STRING(out);
    column = 0;
    for (int i = 0; i < len; i++) {
        if (s[i] == '\t') {
            long long spaces = tabsize - column % tabsize;
            memset(o, ' ', static_cast<size_t>(spaces));
            o += spaces;
            column += spaces;
        } else {
            *o++ = s[i];
            column = s[i] == '\n' ? 0 : column + 1;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Numbers

const char *skip_space(const char *s) {
    while (*s != '\0' && is_space(*s))
        s++;
    return s;
}

// Used after a conversion to accept trailing white space and reject any other leftover: " 12 "
// passes, "12x" does not.
bool only_space_left(const char *end) { return *skip_space(end) == '\0'; }

// Sets a ValueError and returns nullptr for the caller to return. The format takes exactly one
// string; callers write it as %.200s, so that a long literal still fits the buffer with its
// message.
UmObject *value_error(const char *format, const char *s) {
    char buffer[256];
    UmOS_snprintf(buffer, sizeof buffer, format, s);
    UmErr_SetString(UmExc_ValueError, buffer);
    return nullptr;
}

UmObject *strop_atoi(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    char *text;
    int base = 10;
    if (!UmArg_ParseTuple(args, "s|i:atoi", &text, &base))
        return nullptr;
    // Accepts 0, meaning that the prefix decides, and 2 to 36. Both 1 and negative bases are
    // refused.
    if ((base != 0 && base < 2) || base > 36) {
        UmErr_SetString(UmExc_ValueError, "invalid base for atoi()");
        return nullptr;
    }
    char *s = const_cast<char *>(skip_space(text));
    char *end;
    long x;
    // The conversion sets errno only on trouble, so a value left by an earlier call must be
    // cleared for the test below to mean anything.
    errno = 0;
    // A literal with a leading 0 and no sign is read as unsigned, then cast. With a 32-bit long,
    // 0xffffffff thus becomes -1 instead of being out of range. A signed literal such as -0x1
    // takes the other branch.
    if (base == 0 && s[0] == '0')
        x = static_cast<long>(UmOS_strtoul(s, &end, base));
    else
        x = UmOS_strtol(s, &end, base);
    // The end == s test must come first, because end[-1] would otherwise lie before the text.
    // Syntax is checked before range, so an overlong number with trailing junk is reported as
    // invalid, not as too large.
    if (end == s || !isalnum(static_cast<unsigned char>(end[-1])) || !only_space_left(end))
        return value_error("invalid literal for atoi(): %.200s", s);
    if (errno != 0)
        return value_error("atoi() literal too large: %.200s", s);
    return UmInt_FromLong(x);
}

UmObject *strop_atol(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    char *text;
    int base = 10;
    if (!UmArg_ParseTuple(args, "s|i:atol", &text, &base))
        return nullptr;
    if ((base != 0 && base < 2) || base > 36) {
        UmErr_SetString(UmExc_ValueError, "invalid base for atol()");
        return nullptr;
    }
    char *s = const_cast<char *>(skip_space(text));
    if (*s == '\0') {
        UmErr_SetString(UmExc_ValueError, "empty string for atol()");
        return nullptr;
    }
    char *end;
    UmObject *x = UmLong_FromString(s, &end, base);
    if (x == nullptr)
        return nullptr;
    // A trailing L is stepped over only for base 0, and before the leftover check: "12L" is
    // accepted with base 0 and refused with base 10.
    if (base == 0 && (*end == 'l' || *end == 'L'))
        end++;
    if (!only_space_left(end)) {
        // The number was already built when the leftover text is found, so it has to be released
        // before the error return.
        Um_DECREF(x);
        return value_error("invalid literal for atol(): %.200s", s);
    }
    return x;
}

UmObject *strop_atof(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    char *text;
    if (!UmArg_ParseTuple(args, "s:atof", &text))
        return nullptr;
    const char *s = skip_space(text);
    if (*s == '\0') {
        UmErr_SetString(UmExc_ValueError, "empty string for atof()");
        return nullptr;
    }
    char *end;
    errno = 0;
    double x = UmOS_ascii_strtod(s, &end);
    if (end == s || !only_space_left(end))
        return value_error("invalid literal for atof(): %.200s", s);
    // The C library reports underflow to a tiny or zero value with ERANGE
    // too; only an overflow is a literal too large.
    if (errno == ERANGE && (x > 1.0 || x < -1.0))
        return value_error("atof() literal too large: %.200s", s);
    return UmFloat_FromDouble(x);
}

// ---------------------------------------------------------------------------
// Translation and replacement

UmObject *strop_maketrans(UmObject *, UmObject *args) {
    const unsigned char *from, *to;
    int n1, n2;
    if (!UmArg_ParseTuple(args, "t#t#:maketrans", &from, &n1, &to, &n2))
        return nullptr;
    if (n1 != n2) {
        UmErr_SetString(UmExc_ValueError, "maketrans arguments must have same length");
        return nullptr;
    }
    UmObject *out = UmString_FromStringAndSize(nullptr, 256);
    if (out == nullptr)
        return nullptr;
    unsigned char *table = reinterpret_cast<unsigned char *>(UmString_AS_STRING(out));
    // Starts from the identity mapping, so bytes not named in `from` translate to themselves.
    for (int i = 0; i < 256; i++)
        table[i] = static_cast<unsigned char>(i);
    // Pairs are applied in order, so a repeated byte keeps its last mapping: "aa" to "xy" maps a
    // to y. The equal-length check above keeps to[i] in bounds.
    for (int i = 0; i < n1; i++)
        table[from[i]] = to[i];
    return out;
}

UmObject *strop_translate(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    UmObject *input;
    const unsigned char *table, *del = nullptr;
    int tablen, dellen = 0;
    if (!UmArg_ParseTuple(args, "St#|t#:translate", &input, &table, &tablen, &del, &dellen))
        return nullptr;
    // The table is indexed by any byte value, so it must have exactly 256 entries.
    if (tablen != 256) {
        UmErr_SetString(UmExc_ValueError, "translation table must be 256 characters long");
        return nullptr;
    }
    // A lookup by byte value, so that deletion costs one test per input byte however long the
    // delete string is.
    bool drop[256] = {};
    for (int i = 0; i < dellen; i++)
        drop[del[i]] = true;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(UmString_AS_STRING(input));
    int len = UmString_GET_SIZE(input);
    UmObject *out = UmString_FromStringAndSize(nullptr, len);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = reinterpret_cast<unsigned char *>(UmString_AS_STRING(out));
    int w = 0;
    bool changed = false;
    for (int i = 0; i < len; i++) {
        // Deletion looks at the original byte, before the table is applied. Deleting "b" from
        // "abc" with a table that maps a to x gives "xc", with w ending at 2.
        if (drop[s[i]]) {
            changed = true;
            continue;
        }
        o[w] = table[s[i]];
        changed = changed || o[w] != s[i];
        w++;
    }
    if (!changed) {
        Um_DECREF(out);
        Um_INCREF(input);
        return input;
    }
    // The buffer was allocated for the full input, so it is cut down only if bytes were dropped.
    if (w != len && _UmString_Resize(&out, w) < 0)
        return nullptr;
    return out;
}

// Counts the matches first to size the result exactly, then copies. Both scans go left to right
// without overlaps, and the second depends on finding the same matches as the first.
UmObject *strop_replace(UmObject *, UmObject *args) {
    if (warn_obsolete() < 0)
        return nullptr;
    const char *s, *old, *repl;
    int len, oldlen, repllen, maxsplit = -1;
    if (!UmArg_ParseTuple(args, "t#t#t#|i:replace", &s, &len, &old, &oldlen, &repl, &repllen,
                          &maxsplit))
        return nullptr;
    if (oldlen == 0) {
        UmErr_SetString(UmExc_ValueError, "empty pattern string");
        return nullptr;
    }
    long n = 0;
    for (int i = 0; i + oldlen <= len;) {
        if (matches_at(s, i, old, oldlen)) {
            n++;
            i += oldlen;
        } else {
            i++;
        }
    }
    // Only a positive maxsplit limits the count; 0 and negative values, including the default of
    // -1, replace every occurrence.
    if (maxsplit > 0 && maxsplit < n)
        n = maxsplit;
    if (n == 0) {
        UmObject *first = UmTuple_GET_ITEM(args, 0);
        Um_INCREF(first);
        return first;
    }
    // Each replacement changes the length by repllen - oldlen, which may be negative. Replacing
    // both X in "aXbXc" with "--" gives 5 + 2 * (2 - 1) = 7.
    long long size = len + static_cast<long long>(n) * (repllen - oldlen);
    UmObject *out = new_str(size);
    if (out == nullptr)
        return nullptr;
    char *o = UmString_AS_STRING(out);
    int i = 0;
    // Needs no test against len: while done < n, another counted match lies at or after i, so the
    // compared bytes are inside s. The loop ends right after the last replacement, and the tail is
    // copied in one go.
    for (long done = 0; done < n;) {
        if (matches_at(s, i, old, oldlen)) {
            memcpy(o, repl, repllen);
            o += repllen;
            i += oldlen;
            done++;
        } else {
            *o++ = s[i++];
        }
    }
    memcpy(o, s + i, len - i);
    return out;
}

// Shared by the join and joinfields rows of strop_methods, which run the same function.
const char join_doc[] =
    "join(list [,sep]) -> string\n"
    "joinfields(list [,sep]) -> string\n"
    "\n"
    "Return a string composed of the words in list, with\n"
    "intervening occurrences of sep.  Sep defaults to a single\n"
    "space.\n"
    "\n"
    "(join and joinfields are synonymous)";

const char split_doc[] =
    "split(s [,sep [,maxsplit]]) -> list of strings\n"
    "splitfields(s [,sep [,maxsplit]]) -> list of strings\n"
    "\n"
    "Return a list of the words in the string s, using sep as the\n"
    "delimiter string.  If maxsplit is nonzero, splits into at most\n"
    "maxsplit words.  If sep is not specified, any whitespace string\n"
    "is a separator.  Maxsplit defaults to 0.\n"
    "\n"
    "(split and splitfields are synonymous)";

// The flag must agree with the function's second parameter: METH_VARARGS passes a tuple to be
// parsed, METH_O the single argument itself. The row of nulls ends the table.
UmMethodDef strop_methods[] = {
    {"atof", strop_atof, METH_VARARGS,
     "atof(s) -> float\n\nReturn the floating point number represented by the string s."},
    {"atoi", strop_atoi, METH_VARARGS,
     "atoi(s [,base]) -> int\n\nReturn the integer represented by the string s in the given\n"
     "base, which defaults to 10.  The string s must consist of one\n"
     "or more digits, possibly preceded by a sign.  If base is 0, it\n"
     "is chosen from the leading characters of s, 0 for octal, 0x or\n"
     "0X for hexadecimal.  If base is 16, a preceding 0x or 0X is\n"
     "accepted."},
    {"atol", strop_atol, METH_VARARGS,
     "atol(s [,base]) -> long\n\nReturn the long integer represented by the string s in the\n"
     "given base, which defaults to 10.  The string s must consist\n"
     "of one or more digits, possibly preceded by a sign.  If base\n"
     "is 0, it is chosen from the leading characters of s, 0 for\n"
     "octal, 0x or 0X for hexadecimal.  If base is 16, a preceding\n"
     "0x or 0X is accepted.  A trailing L or l is not accepted,\n"
     "unless base is 0."},
    {"capitalize", strop_capitalize, METH_O,
     "capitalize(s) -> string\n\nReturn a copy of the string s with only its first character\n"
     "capitalized."},
    {"count", strop_count, METH_VARARGS,
     "count(s, sub[, start[, end]]) -> int\n\nReturn the number of occurrences of substring sub in\n"
     "string s[start:end].  Optional arguments start and end are\n"
     "interpreted as in slice notation."},
    {"expandtabs", strop_expandtabs, METH_VARARGS,
     "expandtabs(string, [tabsize]) -> string\n\nExpand tabs in a string, i.e. replace them by "
     "one or more spaces,\ndepending on the current column and the given tab size (default 8).\n"
     "The column number is reset to zero after each newline occurring in the\nstring.  "
     "This doesn't understand other non-printing characters."},
    {"find", strop_find, METH_VARARGS,
     "find(s, sub [,start [,end]]) -> in\n\nReturn the lowest index in s where substring sub is\n"
     "found, such that sub is contained within s[start,end].  Optional\n"
     "arguments start and end are interpreted as in slice notation.\n\nReturn -1 on failure."},
    {"join", strop_join, METH_VARARGS, join_doc},
    {"joinfields", strop_join, METH_VARARGS, join_doc},
    {"lstrip", strop_lstrip, METH_O,
     "lstrip(s) -> string\n\nReturn a copy of the string s with leading whitespace removed."},
    {"lower", strop_lower, METH_O,
     "lower(s) -> string\n\nReturn a copy of the string s converted to lowercase."},
    {"maketrans", strop_maketrans, METH_VARARGS,
     "maketrans(frm, to) -> string\n\nReturn a translation table (a string of 256 bytes long)\n"
     "suitable for use in string.translate.  The strings frm and to\n"
     "must be of the same length."},
    {"replace", strop_replace, METH_VARARGS,
     "replace (str, old, new[, maxsplit]) -> string\n\nReturn a copy of string str with all "
     "occurrences of substring\nold replaced by new. If the optional argument maxsplit is\n"
     "given, only the first maxsplit occurrences are replaced."},
    {"rfind", strop_rfind, METH_VARARGS,
     "rfind(s, sub [,start [,end]]) -> int\n\nReturn the highest index in s where substring sub "
     "is\nfound, such that sub is contained within s[start,end].  Optional\n"
     "arguments start and end are interpreted as in slice notation.\n\nReturn -1 on failure."},
    {"rstrip", strop_rstrip, METH_O,
     "rstrip(s) -> string\n\nReturn a copy of the string s with trailing whitespace removed."},
    {"split", strop_split, METH_VARARGS, split_doc},
    {"splitfields", strop_split, METH_VARARGS, split_doc},
    {"strip", strop_strip, METH_O,
     "strip(s) -> string\n\nReturn a copy of the string s with leading and trailing\n"
     "whitespace removed."},
    {"swapcase", strop_swapcase, METH_O,
     "swapcase(s) -> string\n\nReturn a copy of the string s with upper case characters\n"
     "converted to lowercase and vice versa."},
    {"translate", strop_translate, METH_VARARGS,
     "translate(s,table [,deletechars]) -> string\n\nReturn a copy of the string s, where all "
     "characters occurring\nin the optional argument deletechars are removed, and the\n"
     "remaining characters have been mapped through the given\ntranslation table, which must "
     "be a string of length 256."},
    {"upper", strop_upper, METH_O,
     "upper(s) -> string\n\nReturn a copy of the string s converted to uppercase."},
    {nullptr, nullptr, 0, nullptr},
};

// whitespace, lowercase and uppercase: the bytes of each class in the
// locale in force when the module is set up.
int add_character_classes(UmObject *m) {
    // The strings built from this table are snapshots. After a later locale change they stay as
    // they are, while the functions above consult the new locale on their next call.
    static const struct {
        const char *name;
        int (*test)(int);
    } classes[] = {{"whitespace", isspace}, {"lowercase", islower}, {"uppercase", isupper}};
    for (const auto &k : classes) {
        // Large enough for a class that contains all 256 byte values. The string is built from the
        // count n, so no terminator is needed and a NUL byte could be included.
        char buffer[256];
        int n = 0;
        for (int c = 0; c < 256; c++)
            if (k.test(c))
                buffer[n++] = static_cast<char>(c);
        UmObject *s = UmString_FromStringAndSize(buffer, n);
        if (s == nullptr || UmModule_AddObject(m, k.name, s) < 0) {
            // Reached with s null or not added. On success nothing is released here, because the
            // reference then belongs to the module.
            Um_XDECREF(s);
            return -1;
        }
    }
    return 0;
}

const UmModuleSpec strop_module = {
    .name = "strop",
    .doc = "Common string manipulations, optimized for speed.\n"
           "\n"
           "Always use \"import string\" rather than referencing\n"
           "this module directly.",
    .methods = strop_methods,
    .init = add_character_classes,
};

}  // namespace

// C linkage keeps the function's name unmangled, so it can be looked up as initstrop.
extern "C" void initstrop(void) { _UmModule_FromSpec(strop_module); }
