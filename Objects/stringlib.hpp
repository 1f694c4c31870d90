// Text kernels shared by str (code unit char) and unicode (code unit
// Um_UNICODE): searching, counting, splitting, joining, replacing, padding,
// tab expansion and case mapping, written once over the code-unit type.
//
// Conventions for every kernel below:
// - Lengths, positions and counts are non-negative ints of code units;
//   callers have already resolved negative indices (adjust_indices).
// - Units compare as unsigned numbers (a char byte 0xE9 is 233).
// - Kernels never allocate and never touch the error indicator, except the
//   PieceList helper at the end, which builds a list of new objects.
// - "maxcount" / "maxsplit" below 0 means no limit.
// - Size helpers return false when the result would not fit an int; the
//   caller reports OverflowError (or MemoryError) and allocates nothing.
// - Character classes and case mappings come from a Traits type with static
//   members is_space, is_linebreak, is_lower, is_upper, is_title, to_lower,
//   to_upper, to_title, each taking and returning an unsigned unit value.
//   ByteTraits (ASCII only) is the str one; the unicode side supplies its
//   own over the character tables.
#ifndef UM_STRINGLIB_HPP
#define UM_STRINGLIB_HPP

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Umbrix.h"

namespace stringlib {

// The unsigned number type of a code unit.
template <class T>
using unit_t = std::conditional_t<sizeof(T) == 1, unsigned char, unsigned short>;

template <class T>
inline unsigned uval(T c) {
    return static_cast<unit_t<T>>(c);
}

enum { LEFTSTRIP = 0, RIGHTSTRIP = 1, BOTHSTRIP = 2 };

// ---------------------------------------------------------------------------
// Checked size arithmetic.

// *out = a + b; false when the sum leaves the int range.
inline bool checked_add(int a, int b, int *out) {
    return !__builtin_add_overflow(a, b, out);
}

// *out = a * b; false when the product leaves the int range.
inline bool checked_mul(int a, int b, int *out) {
    return !__builtin_mul_overflow(a, b, out);
}

// Slice-style range of find/count/startswith: end beyond len becomes len, a
// negative end or start counts from the end and is clamped at 0; a start
// beyond len is left as it is (so an empty range start > end can result).
inline void adjust_indices(int &start, int &end, int len) {
    if (end > len)
        end = len;
    else if (end < 0) {
        end += len;
        if (end < 0)
            end = 0;
    }
    if (start < 0) {
        start += len;
        if (start < 0)
            start = 0;
    }
}

// ---------------------------------------------------------------------------
// Searching.

// Whether a[0..n) and b[0..n) hold the same units.
template <class T>
inline bool equal(const T *a, const T *b, int n) {
    return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(T)) == 0;
}

// Index of the first unit c in s[0..n), or -1.
template <class T>
inline int find_unit(const T *s, int n, T c) {
    if (n <= 0)
        return -1;
    if constexpr (sizeof(T) == 1) {
        const void *hit = std::memchr(s, uval(c), static_cast<size_t>(n));
        return hit ? static_cast<int>(static_cast<const T *>(hit) - s) : -1;
    } else {
        for (int i = 0; i < n; ++i)
            if (s[i] == c)
                return i;
        return -1;
    }
}

// Index of the last unit c in s[0..n), or -1.
template <class T>
inline int rfind_unit(const T *s, int n, T c) {
    if constexpr (sizeof(T) == 1) {
        if (n <= 0)
            return -1;
        const void *hit = memrchr(s, uval(c), static_cast<size_t>(n));
        return hit ? static_cast<int>(static_cast<const T *>(hit) - s) : -1;
    } else {
        for (int i = n - 1; i >= 0; --i)
            if (s[i] == c)
                return i;
        return -1;
    }
}

// Number of units c in s[0..n), at most maxcount.
template <class T>
inline int count_unit(const T *s, int n, T c, int maxcount) {
    if (maxcount < 0 || maxcount >= n) {
        // No limit can be reached: a plain loop the compiler vectorises.
        int k = 0;
        for (int i = 0; i < n; ++i)
            k += (s[i] == c);
        return k;
    }
    int k = 0;
    for (int i = 0; i < n && k < maxcount; ++i)
        k += (s[i] == c);
    return k;
}

// A preprocessed pattern of at least two units for repeated searches in
// either direction: a skip on a failed candidate and a 32-bit bloom mask of
// the pattern's units, so a unit that cannot occur lets the scan jump past
// the whole window. Results are those of a plain scan.
template <class T>
class Searcher {
public:
    Searcher(const T *p, int m) : p_(p), m_(m) {
        const int mlast = m - 1;
        skip_ = mlast - 1;
        rskip_ = mlast - 1;
        mask_ = 0;
        for (int j = 0; j < mlast; ++j) {
            mask_ |= bit(p[j]);
            if (p[j] == p[mlast])
                skip_ = mlast - j - 1;
        }
        mask_ |= bit(p[mlast]);
        for (int j = mlast; j > 0; --j)
            if (p[j] == p[0])
                rskip_ = j - 1;
    }

    // First match at an index >= from in s[0..n), or -1.
    int find(const T *s, int n, int from) const {
        const int m = m_, mlast = m - 1;
        const int w = n - m;
        const T last = p_[mlast];
        for (int i = from; i <= w; ++i) {
            if (s[i + mlast] == last) {
                if (equal(s + i, p_, mlast))
                    return i;
                if (i < w && !in_mask(s[i + m]))
                    i += m;
                else
                    i += skip_;
            } else if (i < w && !in_mask(s[i + m])) {
                i += m;
            }
        }
        return -1;
    }

    // Last match starting at an index <= from in s[0..n), or -1; from must
    // be at most n - m.
    int rfind(const T *s, int from) const {
        const int m = m_;
        const T first = p_[0];
        for (int i = from; i >= 0; --i) {
            if (s[i] == first) {
                if (equal(s + i + 1, p_ + 1, m - 1))
                    return i;
                if (i > 0 && !in_mask(s[i - 1]))
                    i -= m;
                else
                    i -= rskip_;
            } else if (i > 0 && !in_mask(s[i - 1])) {
                i -= m;
            }
        }
        return -1;
    }

    int size() const { return m_; }

private:
    static uint32_t bit(T c) { return uint32_t(1) << (uval(c) & 31u); }
    bool in_mask(T c) const { return (mask_ & bit(c)) != 0; }

    const T *p_;
    int m_;
    int skip_, rskip_;
    uint32_t mask_;
};

// Index of the first occurrence of p[0..m) in s[0..n), or -1; an empty
// pattern is found at 0.
template <class T>
inline int find(const T *s, int n, const T *p, int m) {
    if (m == 0)
        return 0;
    if (m > n)
        return -1;
    if (m == 1)
        return find_unit(s, n, p[0]);
    return Searcher<T>(p, m).find(s, n, 0);
}

// Index of the last occurrence of p[0..m) in s[0..n), or -1; an empty
// pattern is found at n.
template <class T>
inline int rfind(const T *s, int n, const T *p, int m) {
    if (m == 0)
        return n;
    if (m > n)
        return -1;
    if (m == 1)
        return rfind_unit(s, n, p[0]);
    return Searcher<T>(p, m).rfind(s, n - m);
}

// Number of non-overlapping occurrences of p[0..m) in s[0..n), scanning from
// the left and jumping past each match, at most maxcount. An empty pattern
// occurs n + 1 times (once before each unit and once at the end).
template <class T>
inline int count(const T *s, int n, const T *p, int m, int maxcount) {
    if (maxcount < 0)
        maxcount = INT_MAX;
    if (m == 0)
        return n < maxcount ? n + 1 : maxcount;
    if (m > n)
        return 0;
    if (m == 1)
        return count_unit(s, n, p[0], maxcount);
    Searcher<T> searcher(p, m);
    int k = 0;
    for (int i = 0; k < maxcount; ++k) {
        i = searcher.find(s, n, i);
        if (i < 0)
            break;
        i += m;
    }
    return k;
}

// find/rfind over s[start:end] of a string of len units (raw bounds, adjusted
// here): the index in s of the first (direction > 0) or last (direction < 0)
// match, or -1. An empty pattern gives start (forward) or end (backward)
// when start <= end, else -1.
template <class T>
inline int find_slice(const T *s, int len, const T *p, int m, int start, int end,
                      int direction) {
    adjust_indices(start, end, len);
    if (m == 0)
        return start <= end ? (direction > 0 ? start : end) : -1;
    if (end - start < m)
        return -1;
    const int r = direction > 0 ? find(s + start, end - start, p, m)
                                : rfind(s + start, end - start, p, m);
    return r < 0 ? -1 : r + start;
}

// count over s[start:end] (raw bounds, adjusted here). An empty pattern
// gives end - start + 1, and 0 when start lies beyond end.
template <class T>
inline int count_slice(const T *s, int len, const T *p, int m, int start, int end) {
    adjust_indices(start, end, len);
    if (start > end)
        return 0;
    return count(s + start, end - start, p, m, -1);
}

// Whether p[0..m) occurs in s[0..n); the empty pattern always does.
template <class T>
inline bool contains(const T *s, int n, const T *p, int m) {
    return find(s, n, p, m) >= 0;
}

// ---------------------------------------------------------------------------
// Character classes and case of the str type: ASCII only, as the platform
// classifies bytes; bytes 128..255 belong to no class.

struct ByteTraits {
    static constexpr bool is_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static constexpr bool is_linebreak(unsigned c) { return c == '\n' || c == '\r'; }
    static constexpr bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }
    static constexpr bool is_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
    static constexpr bool is_title(unsigned) { return false; }
    static constexpr bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }
    static constexpr bool is_alpha(unsigned c) { return is_lower(c) || is_upper(c); }
    static constexpr bool is_alnum(unsigned c) { return is_alpha(c) || is_digit(c); }
    static constexpr unsigned to_lower(unsigned c) { return is_upper(c) ? c + ('a' - 'A') : c; }
    static constexpr unsigned to_upper(unsigned c) { return is_lower(c) ? c - ('a' - 'A') : c; }
    static constexpr unsigned to_title(unsigned c) { return to_upper(c); }
};

// ---------------------------------------------------------------------------
// Splitting. Each splitter reports the pieces through emit(start, end) ->
// bool (false stops the split and is passed back as a failure). Forward
// splitters emit pieces left to right; the r-splitters emit them right to
// left (the caller reverses the list once at the end).

// Words separated by runs of white space; leading and trailing white space
// gives no empty words. When maxsplit runs out, the rest of the string from
// the start of the next word (trailing white space included) is the last
// piece.
template <class Traits, class T, class Emit>
bool split_whitespace(const T *s, int n, int maxsplit, Emit &&emit) {
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    int i = 0;
    while (i < n) {
        while (i < n && Traits::is_space(uval(s[i])))
            ++i;
        if (i == n)
            break;
        if (maxsplit-- <= 0)
            return emit(i, n);
        const int j = i;
        while (i < n && !Traits::is_space(uval(s[i])))
            ++i;
        if (!emit(j, i))
            return false;
    }
    return true;
}

// Pieces between occurrences of one unit; the last piece (possibly empty)
// is always emitted, so an empty string gives one empty piece.
template <class T, class Emit>
bool split_unit(const T *s, int n, T sep, int maxsplit, Emit &&emit) {
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    int j = 0;
    while (maxsplit-- > 0) {
        const int hit = find_unit(s + j, n - j, sep);
        if (hit < 0)
            break;
        if (!emit(j, j + hit))
            return false;
        j += hit + 1;
    }
    return emit(j, n);
}

// Pieces between non-overlapping occurrences of p[0..m) (m >= 2 for the
// fast path; m == 1 is passed to split_unit), found from the left.
template <class T, class Emit>
bool split_substring(const T *s, int n, const T *p, int m, int maxsplit, Emit &&emit) {
    if (m == 1)
        return split_unit(s, n, p[0], maxsplit, emit);
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    int j = 0;
    if (m <= n) {
        Searcher<T> searcher(p, m);
        while (maxsplit-- > 0) {
            const int hit = searcher.find(s, n, j);
            if (hit < 0)
                break;
            if (!emit(j, hit))
                return false;
            j = hit + m;
        }
    }
    return emit(j, n);
}

// The mirror of split_whitespace from the right: when maxsplit runs out, the
// rest from the start of the string to the end of the current word (leading
// white space included) is the last piece emitted.
template <class Traits, class T, class Emit>
bool rsplit_whitespace(const T *s, int n, int maxsplit, Emit &&emit) {
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    int i = n;
    while (i > 0) {
        while (i > 0 && Traits::is_space(uval(s[i - 1])))
            --i;
        if (i == 0)
            break;
        if (maxsplit-- <= 0)
            return emit(0, i);
        const int j = i;
        while (i > 0 && !Traits::is_space(uval(s[i - 1])))
            --i;
        if (!emit(i, j))
            return false;
    }
    return true;
}

// The mirror of split_unit; the first piece of the string (possibly empty)
// is always emitted, last.
template <class T, class Emit>
bool rsplit_unit(const T *s, int n, T sep, int maxsplit, Emit &&emit) {
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    int j = n;
    while (maxsplit-- > 0) {
        const int hit = rfind_unit(s, j, sep);
        if (hit < 0)
            break;
        if (!emit(hit + 1, j))
            return false;
        j = hit;
    }
    return emit(0, j);
}

// The mirror of split_substring: occurrences found from the right.
template <class T, class Emit>
bool rsplit_substring(const T *s, int n, const T *p, int m, int maxsplit, Emit &&emit) {
    if (m == 1)
        return rsplit_unit(s, n, p[0], maxsplit, emit);
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    int j = n;
    if (m <= n) {
        Searcher<T> searcher(p, m);
        while (maxsplit-- > 0 && j >= m) {
            const int hit = searcher.rfind(s, j - m);
            if (hit < 0)
                break;
            if (!emit(hit + m, j))
                return false;
            j = hit;
        }
    }
    return emit(0, j);
}

// Lines ending at a line-break unit, CR LF counting as one break; with
// keepends the break stays in the line. A string ending in a break gives no
// empty last line; an empty string gives no lines.
template <class Traits, class T, class Emit>
bool splitlines(const T *s, int n, bool keepends, Emit &&emit) {
    int i = 0;
    while (i < n) {
        int j = i;
        while (j < n && !Traits::is_linebreak(uval(s[j])))
            ++j;
        int eol = j;
        if (j < n) {
            if (uval(s[j]) == '\r' && j + 1 < n && uval(s[j + 1]) == '\n')
                j += 2;
            else
                ++j;
            if (keepends)
                eol = j;
        }
        if (!emit(i, eol))
            return false;
        i = j;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stripping: [*left, *right) is what remains of s[0..n) after the units for
// which strip_this(unit) holds were removed from the ends chosen by
// striptype (LEFTSTRIP, RIGHTSTRIP or BOTHSTRIP).
template <class T, class Pred>
void strip_bounds(const T *s, int n, int striptype, Pred &&strip_this, int *left, int *right) {
    int i = 0, j = n;
    if (striptype != RIGHTSTRIP)
        while (i < n && strip_this(uval(s[i])))
            ++i;
    if (striptype != LEFTSTRIP)
        while (j > i && strip_this(uval(s[j - 1])))
            --j;
    *left = i;
    *right = j;
}

// ---------------------------------------------------------------------------
// Joining: the result length of nitems pieces with a separator between
// them, lenof(i) giving the length of piece i. False when it would pass the
// int range.
template <class LenOf>
bool join_length(int nitems, int seplen, LenOf &&lenof, int *out) {
    int total = 0;
    for (int i = 0; i < nitems; ++i) {
        if (!checked_add(total, lenof(i), &total))
            return false;
        if (i + 1 < nitems && !checked_add(total, seplen, &total))
            return false;
    }
    *out = total;
    return true;
}

// Writes piece, separator, piece, ... into out (sized by join_length);
// item(i, &ptr, &len) gives piece i. Returns the units written.
template <class T, class ItemOf>
int join_fill(T *out, const T *sep, int seplen, int nitems, ItemOf &&item) {
    T *p = out;
    for (int i = 0; i < nitems; ++i) {
        const T *data;
        int len;
        item(i, &data, &len);
        if (len > 0) {
            std::memcpy(p, data, static_cast<size_t>(len) * sizeof(T));
            p += len;
        }
        if (seplen > 0 && i + 1 < nitems) {
            std::memcpy(p, sep, static_cast<size_t>(seplen) * sizeof(T));
            p += seplen;
        }
    }
    return static_cast<int>(p - out);
}

// ---------------------------------------------------------------------------
// Replacing.

// Length of s (n units) after k replacements of m units by rl units; false
// when it would pass the int range.
inline bool replace_length(int n, int k, int m, int rl, int *out) {
    long long total = static_cast<long long>(n) +
                      static_cast<long long>(k) * (static_cast<long long>(rl) - m);
    if (total < 0 || total > INT_MAX)
        return false;
    *out = static_cast<int>(total);
    return true;
}

// Writes s with its first k occurrences of p[0..m) (found from the left,
// non-overlapping) replaced by r[0..rl); with an empty p, r goes before each
// of the first k units (and after the last when k is n + 1). out must hold
// replace_length(n, k, m, rl) units, k being at most count(s, n, p, m).
template <class T>
void replace_fill(T *out, const T *s, int n, const T *p, int m, const T *r, int rl, int k) {
    const size_t usz = sizeof(T);
    if (m == 0) {
        int i = 0;
        for (; k > 0; --k) {
            if (rl > 0) {
                std::memcpy(out, r, rl * usz);
                out += rl;
            }
            if (i < n)
                *out++ = s[i++];
        }
        if (i < n)
            std::memcpy(out, s + i, (n - i) * usz);
        return;
    }
    int i = 0;
    if (m == 1) {
        for (; k > 0; --k) {
            const int hit = i + find_unit(s + i, n - i, p[0]);
            std::memcpy(out, s + i, (hit - i) * usz);
            out += hit - i;
            if (rl > 0) {
                std::memcpy(out, r, rl * usz);
                out += rl;
            }
            i = hit + 1;
        }
    } else if (k > 0) {
        Searcher<T> searcher(p, m);
        for (; k > 0; --k) {
            const int hit = searcher.find(s, n, i);
            std::memcpy(out, s + i, (hit - i) * usz);
            out += hit - i;
            if (rl > 0) {
                std::memcpy(out, r, rl * usz);
                out += rl;
            }
            i = hit + m;
        }
    }
    if (i < n)
        std::memcpy(out, s + i, (n - i) * usz);
}

// Replaces the first maxcount units from by to in s[0..n) in place; returns
// how many were replaced.
template <class T>
int replace_unit_inplace(T *s, int n, T from, T to, int maxcount) {
    if (maxcount < 0 || maxcount >= n) {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const bool hit = s[i] == from;
            k += hit;
            s[i] = hit ? to : s[i];
        }
        return k;
    }
    int k = 0;
    for (int i = 0; i < n && k < maxcount; ++i)
        if (s[i] == from) {
            s[i] = to;
            ++k;
        }
    return k;
}

// ---------------------------------------------------------------------------
// Repetition, padding and tabs.

// Fills out with copies of s[0..n) up to total units (a multiple of n, or 0),
// copying the part already written so each pass doubles it.
template <class T>
void repeat_fill(T *out, const T *s, int n, int total) {
    if (total <= 0 || n <= 0)
        return;
    if (n == 1) {
        if constexpr (sizeof(T) == 1) {
            std::memset(out, uval(s[0]), static_cast<size_t>(total));
        } else {
            for (int i = 0; i < total; ++i)
                out[i] = s[0];
        }
        return;
    }
    std::memcpy(out, s, static_cast<size_t>(n) * sizeof(T));
    int done = n;
    while (done < total) {
        const int chunk = done <= total - done ? done : total - done;
        std::memcpy(out + done, out, static_cast<size_t>(chunk) * sizeof(T));
        done += chunk;
    }
}

// Writes left fill units, s[0..n), right fill units.
template <class T>
void pad_fill(T *out, const T *s, int n, int left, int right, T fill) {
    for (int i = 0; i < left; ++i)
        out[i] = fill;
    if (n > 0)
        std::memcpy(out + left, s, static_cast<size_t>(n) * sizeof(T));
    for (int i = 0; i < right; ++i)
        out[left + n + i] = fill;
}

// The left margin of center(): an odd margin puts the extra unit on the left
// when width is odd.
inline int center_left(int width, int len) {
    const int marg = width - len;
    return marg / 2 + (marg & width & 1);
}

// Length of s after expandtabs(tabsize): a tab advances to the next multiple
// of tabsize (removed when tabsize <= 0), the column restarting after LF or
// CR. False when the length would pass the int range.
template <class T>
bool expandtabs_length(const T *s, int n, int tabsize, int *out) {
    int total = 0, col = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        if (c == '\t') {
            if (tabsize > 0 && !checked_add(col, tabsize - col % tabsize, &col))
                return false;
        } else {
            if (!checked_add(col, 1, &col))
                return false;
            if (c == '\n' || c == '\r') {
                if (!checked_add(total, col, &total))
                    return false;
                col = 0;
            }
        }
    }
    return checked_add(total, col, out);
}

// Writes s with its tabs expanded (out sized by expandtabs_length); returns
// the units written.
template <class T>
int expandtabs_fill(T *out, const T *s, int n, int tabsize) {
    T *p = out;
    int col = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        if (c == '\t') {
            if (tabsize > 0) {
                for (int k = tabsize - col % tabsize; k > 0; --k) {
                    *p++ = T(' ');
                    ++col;
                }
            }
        } else {
            *p++ = s[i];
            ++col;
            if (c == '\n' || c == '\r')
                col = 0;
        }
    }
    return static_cast<int>(p - out);
}

// ---------------------------------------------------------------------------
// Case mapping in place, on a fresh copy the caller owns; each returns
// whether any unit changed.

template <class Traits, class T>
bool upper_inplace(T *s, int n) {
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]), u = Traits::to_upper(c);
        if (u != c) {
            s[i] = static_cast<T>(u);
            changed = true;
        }
    }
    return changed;
}

template <class Traits, class T>
bool lower_inplace(T *s, int n) {
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]), l = Traits::to_lower(c);
        if (l != c) {
            s[i] = static_cast<T>(l);
            changed = true;
        }
    }
    return changed;
}

// Upper-case units are lowered, lower-case units uppered.
template <class Traits, class T>
bool swapcase_inplace(T *s, int n) {
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        unsigned d = c;
        if (Traits::is_upper(c))
            d = Traits::to_lower(c);
        else if (Traits::is_lower(c))
            d = Traits::to_upper(c);
        if (d != c) {
            s[i] = static_cast<T>(d);
            changed = true;
        }
    }
    return changed;
}

// The first unit uppered when lower-case, every later upper-case unit
// lowered; title-case units are left alone.
template <class Traits, class T>
bool capitalize_inplace(T *s, int n) {
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        unsigned d = c;
        if (i == 0) {
            if (Traits::is_lower(c))
                d = Traits::to_upper(c);
        } else if (Traits::is_upper(c)) {
            d = Traits::to_lower(c);
        }
        if (d != c) {
            s[i] = static_cast<T>(d);
            changed = true;
        }
    }
    return changed;
}

// Each unit is title-cased when the previous unit was not cased, else
// lowered; casedness is that of the unit before the mapping.
template <class Traits, class T>
bool title_inplace(T *s, int n) {
    bool changed = false, prev_cased = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        const unsigned d = prev_cased ? Traits::to_lower(c) : Traits::to_title(c);
        if (d != c) {
            s[i] = static_cast<T>(d);
            changed = true;
        }
        prev_cased = Traits::is_lower(c) || Traits::is_upper(c) || Traits::is_title(c);
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Predicates.

// True when s is not empty and pred holds for every unit.
template <class T, class Pred>
bool all_units(const T *s, int n, Pred &&pred) {
    if (n <= 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (!pred(uval(s[i])))
            return false;
    return true;
}

// At least one lower-case unit and no upper- or title-case unit.
template <class Traits, class T>
bool is_lower(const T *s, int n) {
    bool cased = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        if (Traits::is_upper(c) || Traits::is_title(c))
            return false;
        if (Traits::is_lower(c))
            cased = true;
    }
    return cased;
}

// At least one upper-case unit and no lower- or title-case unit.
template <class Traits, class T>
bool is_upper(const T *s, int n) {
    bool cased = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        if (Traits::is_lower(c) || Traits::is_title(c))
            return false;
        if (Traits::is_upper(c))
            cased = true;
    }
    return cased;
}

// Upper- and title-case units only after uncased ones, lower-case units only
// after cased ones, and at least one cased unit.
template <class Traits, class T>
bool is_title(const T *s, int n) {
    bool cased = false, prev_cased = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = uval(s[i]);
        if (Traits::is_upper(c) || Traits::is_title(c)) {
            if (prev_cased)
                return false;
            prev_cased = cased = true;
        } else if (Traits::is_lower(c)) {
            if (!prev_cased)
                return false;
            prev_cased = cased = true;
        } else {
            prev_cased = false;
        }
    }
    return cased;
}

// ---------------------------------------------------------------------------
// PieceList: collects pieces base[start..end) as new objects made by Make
// (UmString_FromStringAndSize or UmUnicode_FromUnicode) into a new list; it
// is the emit function of the splitters. When whole is given (an exact
// string owning base), a piece covering all of it reuses that object.
template <class T, UmObject *(*Make)(const T *, int)>
class PieceList {
public:
    PieceList(const T *base, int n, UmObject *whole = nullptr)
        : base_(base), n_(n), whole_(whole), list_(UmList_New(0)) {}
    PieceList(const PieceList &) = delete;
    PieceList &operator=(const PieceList &) = delete;
    ~PieceList() { Um_XDECREF(list_); }

    bool ok() const { return list_ != nullptr; }

    bool operator()(int start, int end) {
        UmObject *piece;
        if (whole_ != nullptr && start == 0 && end == n_) {
            Um_INCREF(whole_);
            piece = whole_;
        } else {
            piece = Make(base_ + start, end - start);
            if (piece == nullptr)
                return false;
        }
        const int r = UmList_Append(list_, piece);
        Um_DECREF(piece);
        return r == 0;
    }

    // The list (new reference), reversed first when the pieces came from an
    // r-splitter.
    UmObject *finish(bool reverse = false) {
        if (reverse) {
            UmObject **items = reinterpret_cast<UmListObject *>(list_)->li_item;
            for (int i = 0, j = UmList_GET_SIZE(list_) - 1; i < j; ++i, --j) {
                UmObject *t = items[i];
                items[i] = items[j];
                items[j] = t;
            }
        }
        UmObject *r = list_;
        list_ = nullptr;
        return r;
    }

private:
    const T *base_;
    int n_;
    UmObject *whole_;
    UmObject *list_;
};

}  // namespace stringlib

#endif  // UM_STRINGLIB_HPP
