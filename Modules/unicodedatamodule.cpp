// The unicodedata module: properties, decompositions and names of
// characters from the Unicode Character Database 3.2.0, and the four
// normalization forms of unicode strings. The tables are generated at build
// time by tools/unicodedata; Hangul syllables and CJK unified ideographs are
// decomposed and named by rule.
//
// The module also publishes the record "ucnhash_CAPI", through which the
// unicode-escape decoder resolves \N{...} escapes.
//
// The lookups below never set an error; the module functions turn their
// answers into exceptions.
#define UM_SOURCE_FILE "Modules/unicodedatamodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <type_traits>

namespace {

#include "unicodedata_db.h"
#include "unicodename_db.h"

constexpr Um_UCS4 kMaxCode = 0x10FFFF;

// ---------------------------------------------------------------------------
// Properties

// The property record of a code point (record 0 for unlisted ones).
const unsigned char *record_of(Um_UCS4 cp) {
    int n = 0;
    if (cp <= kMaxCode)
        n = ucd_index2[(ucd_index1[cp >> 8] << 8) + (cp & 255)];
    return ucd_records[n];
}

enum { kCategory, kCombining, kBidirectional, kMirrored, kWidth };

int combining_of(Um_UCS4 cp) { return record_of(cp)[kCombining]; }

// The decomposition of a code point: its header word (count << 8 | prefix
// index) with *items pointing at the code points; header 0 when none.
uint32_t decomposition_of(Um_UCS4 cp, const uint32_t **items) {
    int pos = 0;
    if (cp <= kMaxCode)
        pos = ucd_decomp_index2[(ucd_decomp_index1[cp >> 8] << 8) + (cp & 255)];
    *items = &ucd_decomp_data[pos + 1];
    return ucd_decomp_data[pos];
}

// Hangul syllables, composed and decomposed by rule.
constexpr Um_UCS4 SBase = 0xAC00, LBase = 0x1100, VBase = 0x1161, TBase = 0x11A7;
constexpr int LCount = 19, VCount = 21, TCount = 28;
constexpr int NCount = VCount * TCount, SCount = LCount * NCount;

bool is_syllable(Um_UCS4 cp) { return cp >= SBase && cp < SBase + SCount; }

// A unicode argument of exactly one unit, or -1 with TypeError.
long single_unit(UmObject *v) {
    if (UmUnicode_GET_SIZE(v) != 1) {
        UmErr_SetString(UmExc_TypeError, "need a single Unicode character as parameter");
        return -1;
    }
    return UmUnicode_AS_UNICODE(v)[0];
}

// Parses (character[, default]) with the given format; -1 on failure.
long unit_argument(UmObject *args, const char *format, UmObject **defobj) {
    UmObject *v;
    if (!UmArg_ParseTuple(args, format, &UmUnicode_Type, &v, defobj))
        return -1;
    return single_unit(v);
}

// The default when one was given (new reference), else ValueError.
UmObject *default_or_error(UmObject *defobj, const char *message) {
    if (defobj == nullptr) {
        UmErr_SetString(UmExc_ValueError, message);
        return nullptr;
    }
    Um_INCREF(defobj);
    return defobj;
}

// The value that `value_of` gives the character argument (negative: none),
// as an int or a float; without one the default, or ValueError `missing`.
template <typename T>
UmObject *numeric_value(UmObject *args, const char *format, T (*value_of)(Um_UNICODE),
                        const char *missing) {
    UmObject *defobj = nullptr;
    long c = unit_argument(args, format, &defobj);
    if (c < 0)
        return nullptr;
    T value = value_of(static_cast<Um_UNICODE>(c));
    if (value < 0)
        return default_or_error(defobj, missing);
    if constexpr (std::is_same_v<T, double>)
        return UmFloat_FromDouble(value);
    else
        return UmInt_FromLong(value);
}

UmObject *unicodedata_decimal(UmObject *, UmObject *args) {
    return numeric_value(args, "O!|O:decimal", _UmUnicode_ToDecimalDigit, "not a decimal");
}

UmObject *unicodedata_digit(UmObject *, UmObject *args) {
    return numeric_value(args, "O!|O:digit", _UmUnicode_ToDigit, "not a digit");
}

UmObject *unicodedata_numeric(UmObject *, UmObject *args) {
    return numeric_value(args, "O!|O:numeric", _UmUnicode_ToNumeric, "not a numeric character");
}

// The field of the argument's property record, for the one-argument
// property functions.
int record_field(UmObject *args, const char *format, int field) {
    long c = unit_argument(args, format, nullptr);
    if (c < 0)
        return -1;
    return record_of(static_cast<Um_UCS4>(c))[field];
}

UmObject *unicodedata_category(UmObject *, UmObject *args) {
    int n = record_field(args, "O!:category", kCategory);
    return n < 0 ? nullptr : UmString_FromString(ucd_category_names[n]);
}

UmObject *unicodedata_bidirectional(UmObject *, UmObject *args) {
    int n = record_field(args, "O!:bidirectional", kBidirectional);
    return n < 0 ? nullptr : UmString_FromString(ucd_bidirectional_names[n]);
}

UmObject *unicodedata_combining(UmObject *, UmObject *args) {
    int n = record_field(args, "O!:combining", kCombining);
    return n < 0 ? nullptr : UmInt_FromLong(n);
}

UmObject *unicodedata_mirrored(UmObject *, UmObject *args) {
    int n = record_field(args, "O!:mirrored", kMirrored);
    return n < 0 ? nullptr : UmInt_FromLong(n);
}

UmObject *unicodedata_east_asian_width(UmObject *, UmObject *args) {
    int n = record_field(args, "O!:east_asian_width", kWidth);
    return n < 0 ? nullptr : UmString_FromString(ucd_width_names[n]);
}

UmObject *unicodedata_decomposition(UmObject *, UmObject *args) {
    long c = unit_argument(args, "O!:decomposition", nullptr);
    if (c < 0)
        return nullptr;
    const uint32_t *items;
    uint32_t header = decomposition_of(static_cast<Um_UCS4>(c), &items);
    char buffer[256];
    int count = static_cast<int>(header >> 8);
    // The tag (empty for a canonical decomposition), then the code points.
    int i = UmOS_snprintf(buffer, sizeof buffer, "%s", count ? ucd_decomp_prefixes[header & 255] : "");
    for (int k = 0; k < count; k++) {
        i += UmOS_snprintf(buffer + i, sizeof buffer - i, i ? " %04X" : "%04X",
                           static_cast<unsigned>(items[k]));
    }
    return UmString_FromString(buffer);
}

// ---------------------------------------------------------------------------
// Normalization

// A growing array of code units (released by its owner).
class UnitBuffer {
public:
    ~UnitBuffer() { UmMem_Free(units_); }
    bool reserve(long long capacity) {
        if (capacity <= capacity_)
            return true;
        if (capacity > std::numeric_limits<int>::max() / static_cast<long long>(sizeof(Um_UNICODE))) {
            UmErr_NoMemory();
            return false;
        }
        void *p = UmMem_Realloc(units_, static_cast<size_t>(capacity) * sizeof(Um_UNICODE));
        if (p == nullptr) {
            UmErr_NoMemory();
            return false;
        }
        units_ = static_cast<Um_UNICODE *>(p);
        capacity_ = static_cast<int>(capacity);
        return true;
    }
    Um_UNICODE *data() { return units_; }
    int size() const { return size_; }
    int room() const { return capacity_ - size_; }
    void push(Um_UNICODE u) { units_[size_++] = u; }
    void truncate(int n) { size_ = n; }
    // A new unicode object (never a shared one) holding the units.
    UmObject *result() const {
        UmObject *r = UmUnicode_FromUnicode(nullptr, size_);
        if (r != nullptr && size_ > 0)
            memcpy(UmUnicode_AS_UNICODE(r), units_, size_ * sizeof(Um_UNICODE));
        return r;
    }

private:
    Um_UNICODE *units_ = nullptr;
    int capacity_ = 0;
    int size_ = 0;
};

// Fully decomposes the units into `out` (canonically, or with the
// compatibility decompositions as well), then puts every run of combining
// characters into canonical order. False with the error set.
bool decompose(const Um_UNICODE *in, int n, bool compat, UnitBuffer &out) {
    if (!out.reserve(static_cast<long long>(n) + (n < 10 ? n : 10)))
        return false;
    // Pending code points, taken off first to last; the generator checks
    // that no character needs more than these slots.
    Um_UCS4 stack[30];
    for (int i = 0; i < n; i++) {
        int depth = 0;
        stack[depth++] = in[i];
        while (depth > 0) {
            Um_UCS4 c = stack[--depth];
            if (out.room() <= 2 && !out.reserve(static_cast<long long>(out.size()) + out.room() + 10))
                return false;
            if (is_syllable(c)) {
                int s = static_cast<int>(c - SBase);
                out.push(static_cast<Um_UNICODE>(LBase + s / NCount));
                out.push(static_cast<Um_UNICODE>(VBase + (s % NCount) / TCount));
                if (s % TCount != 0)
                    out.push(static_cast<Um_UNICODE>(TBase + s % TCount));
                continue;
            }
            const uint32_t *items;
            uint32_t header = decomposition_of(c, &items);
            int count = static_cast<int>(header >> 8);
            if (count == 0 || ((header & 255) != 0 && !compat)) {
                out.push(static_cast<Um_UNICODE>(c));
                continue;
            }
            while (count > 0)
                stack[depth++] = items[--count];
        }
    }

    // Canonical ordering: a stable insertion of each combining character
    // behind the ones of a higher class before it.
    Um_UNICODE *u = out.data();
    int len = out.size();
    if (len == 0)
        return true;
    int prev = combining_of(u[0]);
    for (int i = 1; i < len; i++) {
        int cur = combining_of(u[i]);
        if (prev == 0 || cur == 0 || prev <= cur) {
            prev = cur;
            continue;
        }
        int o = i - 1;
        while (true) {
            Um_UNICODE tmp = u[o + 1];
            u[o + 1] = u[o];
            u[o] = tmp;
            if (--o < 0)
                break;
            prev = combining_of(u[o]);
            if (prev == 0 || prev <= cur)
                break;
        }
        prev = combining_of(u[i]);
    }
    return true;
}

// The position of a code point in a composition range table, or -1.
int comp_index(const UcdCompRange *ranges, Um_UCS4 c) {
    for (int i = 0; ranges[i].start != 0; i++) {
        if (c < ranges[i].start)
            return -1;
        if (c <= ranges[i].start + static_cast<Um_UCS4>(ranges[i].count))
            return ranges[i].index + static_cast<int>(c - ranges[i].start);
    }
    return -1;
}

// The composition of the pair (first index, last index), 0 when none.
Um_UNICODE comp_pair(int first, int last) {
    int k = first * ucd_comp_last_count + last;
    return ucd_comp_data[ucd_comp_index[k >> 3] * 8 + (k & 7)];
}

// Decomposes, then composes the canonical pairs in place: each starter
// takes in the following characters that are not blocked from it.
UmObject *compose(const Um_UNICODE *in, int n, bool compat) {
    UnitBuffer buf;
    if (!decompose(in, n, compat, buf))
        return nullptr;
    Um_UNICODE *u = buf.data();
    const int len = buf.size();
    // The positions already taken into a composition.
    unsigned char *consumed = static_cast<unsigned char *>(UmMem_Malloc(len > 0 ? len : 1));
    if (consumed == nullptr)
        return UmErr_NoMemory();
    memset(consumed, 0, len);

    int i = 0, o = 0;
    while (i < len) {
        if (consumed[i]) {
            i++;
            continue;
        }
        Um_UNICODE c = u[i];
        if (c >= LBase && c < LBase + LCount && i + 1 < len && u[i + 1] >= VBase &&
            u[i + 1] < VBase + VCount) {
            int l = c - LBase, v = u[i + 1] - VBase;
            Um_UNICODE s = static_cast<Um_UNICODE>(SBase + (l * VCount + v) * TCount);
            i += 2;
            if (i < len && u[i] > TBase && u[i] < TBase + TCount) {
                s = static_cast<Um_UNICODE>(s + (u[i] - TBase));
                i++;
            }
            u[o++] = s;
            continue;
        }
        int first = comp_index(ucd_comp_first, c);
        if (first >= 0) {
            int last_class = 0;
            for (int j = i + 1; j < len; j++) {
                int k = combining_of(u[j]);
                // A character is blocked by an uncomposed one of its own
                // class before it; a starter by any uncomposed one.
                if (k != 0 && k == last_class)
                    continue;
                if (k == 0 && last_class != 0)
                    break;
                int last = comp_index(ucd_comp_last, u[j]);
                Um_UNICODE composed = last >= 0 ? comp_pair(first, last) : 0;
                if (composed != 0) {
                    c = u[i] = composed;
                    consumed[j] = 1;
                    first = comp_index(ucd_comp_first, c);
                    if (first < 0)
                        break;
                    continue;
                }
                if (k == 0)
                    break;
                last_class = k;
            }
        }
        u[o++] = c;
        i++;
    }
    UmMem_Free(consumed);
    buf.truncate(o);
    return buf.result();
}

UmObject *unicodedata_normalize(UmObject *, UmObject *args) {
    const char *form;
    UmObject *input;
    if (!UmArg_ParseTuple(args, "sO!:normalize", &form, &UmUnicode_Type, &input))
        return nullptr;
    const Um_UNICODE *u = UmUnicode_AS_UNICODE(input);
    int n = UmUnicode_GET_SIZE(input);
    if (n == 0) {
        Um_INCREF(input);
        return input;
    }
    if (strcmp(form, "NFC") == 0)
        return compose(u, n, false);
    if (strcmp(form, "NFKC") == 0)
        return compose(u, n, true);
    if (strcmp(form, "NFD") == 0 || strcmp(form, "NFKD") == 0) {
        UnitBuffer buf;
        if (!decompose(u, n, form[2] == 'K', buf))
            return nullptr;
        return buf.result();
    }
    UmErr_SetString(UmExc_ValueError, "invalid normalization form");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Names

// The Unicode short names of the jamo, as {L, V, T} rows.
const char *const jamo_names[28][3] = {
    {"G", "A", ""},    {"GG", "AE", "G"}, {"N", "YA", "GG"}, {"D", "YAE", "GS"},
    {"DD", "EO", "N"}, {"R", "E", "NJ"},  {"M", "YEO", "NH"}, {"B", "YE", "D"},
    {"BB", "O", "L"},  {"S", "WA", "LG"}, {"SS", "WAE", "LM"}, {"", "OE", "LB"},
    {"J", "YO", "LS"}, {"JJ", "U", "LT"}, {"C", "WEO", "LP"}, {"K", "WE", "LH"},
    {"T", "WI", "M"},  {"P", "YU", "B"},  {"H", "EU", "BS"}, {nullptr, "YI", "S"},
    {nullptr, "I", "SS"}, {nullptr, nullptr, "NG"}, {nullptr, nullptr, "J"},
    {nullptr, nullptr, "C"}, {nullptr, nullptr, "K"}, {nullptr, nullptr, "T"},
    {nullptr, nullptr, "P"}, {nullptr, nullptr, "H"},
};

const char kHangulPrefix[] = "HANGUL SYLLABLE ";
const char kCjkPrefix[] = "CJK UNIFIED IDEOGRAPH-";
constexpr int kHangulPrefixLen = sizeof kHangulPrefix - 1;
constexpr int kCjkPrefixLen = sizeof kCjkPrefix - 1;

bool is_unified_ideograph(Um_UCS4 code) {
    return (code >= 0x3400 && code <= 0x4DB5) || (code >= 0x4E00 && code <= 0x9FA5) ||
           (code >= 0x20000 && code <= 0x2A6D6);
}

// The record's getname: 1 with the NUL-terminated name of `code` in
// buffer, 0 when it has none or the buffer is too small.
int unicodedata_getname(int code, char *buffer, int buflen) {
    Um_UCS4 cp = static_cast<Um_UCS4>(code);
    if (is_syllable(cp)) {
        // The longest syllable name fits, but the room asked for is fixed.
        if (buflen <= 26)
            return 0;
        int s = static_cast<int>(cp - SBase);
        UmOS_snprintf(buffer, buflen, "%s%s%s%s", kHangulPrefix, jamo_names[s / NCount][0],
                      jamo_names[(s % NCount) / TCount][1], jamo_names[s % TCount][2]);
        return 1;
    }
    if (is_unified_ideograph(cp)) {
        if (buflen <= 27)
            return 0;
        UmOS_snprintf(buffer, buflen, "%s%X", kCjkPrefix, static_cast<unsigned>(cp));
        return 1;
    }
    if (cp > kMaxCode)
        return 0;
    uint32_t offset = ucn_phrasebook_offset2[(ucn_phrasebook_offset1[cp >> 8] << 8) + (cp & 255)];
    if (offset == 0)
        return 0;
    const unsigned char *p = ucn_phrasebook + offset;
    int i = 0;
    while (true) {
        int word = *p++;
        if (word >= ucn_one_byte_words)
            word = ((word - ucn_one_byte_words) << 8) + *p++;
        if (i > 0) {
            if (i >= buflen)
                return 0;
            buffer[i++] = ' ';
        }
        const unsigned char *w = ucn_lexicon + ucn_lexicon_offset[word];
        while (!(*w & 0x80)) {
            if (i >= buflen)
                return 0;
            buffer[i++] = static_cast<char>(*w++);
        }
        // The closing byte holds the word's last character, or 0 when the
        // word also ends the name.
        if (i >= buflen)
            return 0;
        buffer[i++] = static_cast<char>(*w & 0x7F);
        if ((*w & 0x7F) == 0)
            return 1;
    }
}

// The longest of the jamo names in `column` (rows 0..count-1) that starts
// `s` (n bytes); a later row wins only with a longer name. The row, or -1.
int find_jamo(const char *s, int n, int column, int count, int *len) {
    int row = -1;
    *len = -1;
    for (int r = 0; r < count; r++) {
        const char *name = jamo_names[r][column];
        int l = static_cast<int>(strlen(name));
        if (l <= *len || l > n)
            continue;
        if (memcmp(s, name, l) == 0) {
            *len = l;
            row = r;
        }
    }
    if (*len < 0)
        *len = 0;
    return row;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The hash of a name, with its bytes upper-cased by the platform library.
uint32_t name_hash(const char *name, int namelen) {
    uint32_t h = 0;
    for (int i = 0; i < namelen; i++) {
        h = h * 47 + static_cast<uint32_t>(toupper(static_cast<unsigned char>(name[i])));
        if (h > 0xFFFFFF)
            h = (h ^ (h >> 24)) & 0xFFFFFF;
    }
    return h;
}

// Whether the stored name of `code` is `name` (ignoring case): the whole
// generated name, no more and no less.
bool name_matches(Um_UCS4 code, const char *name, int namelen) {
    char buffer[256];
    if (!unicodedata_getname(static_cast<int>(code), buffer, sizeof buffer))
        return false;
    if (static_cast<int>(strlen(buffer)) != namelen)
        return false;
    for (int i = 0; i < namelen; i++)
        if (toupper(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(buffer[i]))
            return false;
    return true;
}

// The record's getcode: 1 with the code point of the character called
// `name` stored in *code, 0 when there is none. Stored names are matched
// without regard to case; the Hangul and CJK forms must be exact.
int unicodedata_getcode(const char *name, int namelen, Um_UCS4 *code) {
    if (namelen < 0)
        return 0;
    if (namelen >= kHangulPrefixLen && memcmp(name, kHangulPrefix, kHangulPrefixLen) == 0) {
        const char *p = name + kHangulPrefixLen;
        int left = namelen - kHangulPrefixLen, len;
        int l = find_jamo(p, left, 0, LCount, &len);
        p += len, left -= len;
        int v = find_jamo(p, left, 1, VCount, &len);
        p += len, left -= len;
        int t = find_jamo(p, left, 2, TCount, &len);
        left -= len;
        if (l < 0 || v < 0 || t < 0 || left != 0)
            return 0;
        *code = SBase + (l * VCount + v) * TCount + t;
        return 1;
    }
    if (namelen >= kCjkPrefixLen && memcmp(name, kCjkPrefix, kCjkPrefixLen) == 0) {
        if (namelen != kCjkPrefixLen + 4 && namelen != kCjkPrefixLen + 5)
            return 0;
        Um_UCS4 v = 0;
        for (int i = kCjkPrefixLen; i < namelen; i++) {
            int d = hex_digit(name[i]);
            if (d < 0)
                return 0;
            v = v * 16 + d;
        }
        if (!is_unified_ideograph(v))
            return 0;
        *code = v;
        return 1;
    }

    const uint32_t mask = ucn_hash_size - 1;
    uint32_t h = name_hash(name, namelen);
    uint32_t i = ~h & mask;
    uint32_t v = ucn_hash[i];
    if (v == 0)
        return 0;
    if (name_matches(v, name, namelen)) {
        *code = v;
        return 1;
    }
    uint32_t incr = (h ^ (h >> 3)) & mask;
    if (incr == 0)
        incr = mask;
    while (true) {
        i = (i + incr) & mask;
        v = ucn_hash[i];
        if (v == 0)
            return 0;
        if (name_matches(v, name, namelen)) {
            *code = v;
            return 1;
        }
        incr <<= 1;
        if (incr > mask)
            incr ^= ucn_hash_size + 43;
    }
}

_UmUnicode_Name_CAPI ucnhash_record = {
    sizeof(_UmUnicode_Name_CAPI),
    unicodedata_getname,
    unicodedata_getcode,
};

UmObject *unicodedata_name(UmObject *, UmObject *args) {
    UmObject *defobj = nullptr;
    long c = unit_argument(args, "O!|O:name", &defobj);
    if (c < 0)
        return nullptr;
    char name[256];
    if (!unicodedata_getname(static_cast<int>(c), name, sizeof name))
        return default_or_error(defobj, "no such name");
    return UmString_FromString(name);
}

UmObject *unicodedata_lookup(UmObject *, UmObject *args) {
    const char *name;
    int namelen;
    if (!UmArg_ParseTuple(args, "s#:lookup", &name, &namelen))
        return nullptr;
    Um_UCS4 code;
    if (!unicodedata_getcode(name, namelen, &code)) {
        // The name as text (up to a NUL byte in it); the bytes of a buffer
        // other than a str need not end with one.
        UmRef text(UmString_FromStringAndSize(name, static_cast<int>(strnlen(name, static_cast<size_t>(namelen)))));
        if (!text)
            return nullptr;
        UmObject *message = UmString_FromFormat("undefined character name '%s'", UmString_AS_STRING(text.get()));
        if (message != nullptr) {
            UmErr_SetObject(UmExc_KeyError, message);
            Um_DECREF(message);
        }
        return nullptr;
    }
    // A character past the 16-bit range comes back as a surrogate pair, as
    // the \N escape gives it.
    Um_UNICODE units[2];
    int n = 1;
    if (code > 0xFFFF) {
        units[0] = static_cast<Um_UNICODE>(0xD800 + ((code - 0x10000) >> 10));
        units[1] = static_cast<Um_UNICODE>(0xDC00 + ((code - 0x10000) & 0x3FF));
        n = 2;
    } else {
        units[0] = static_cast<Um_UNICODE>(code);
    }
    return UmUnicode_FromUnicode(units, n);
}

UmMethodDef unicodedata_methods[] = {
    {"decimal", unicodedata_decimal, METH_VARARGS, nullptr},
    {"digit", unicodedata_digit, METH_VARARGS, nullptr},
    {"numeric", unicodedata_numeric, METH_VARARGS, nullptr},
    {"category", unicodedata_category, METH_VARARGS, nullptr},
    {"bidirectional", unicodedata_bidirectional, METH_VARARGS, nullptr},
    {"combining", unicodedata_combining, METH_VARARGS, nullptr},
    {"mirrored", unicodedata_mirrored, METH_VARARGS, nullptr},
    {"east_asian_width", unicodedata_east_asian_width, METH_VARARGS, nullptr},
    {"decomposition", unicodedata_decomposition, METH_VARARGS, nullptr},
    {"name", unicodedata_name, METH_VARARGS, nullptr},
    {"lookup", unicodedata_lookup, METH_VARARGS, nullptr},
    {"normalize", unicodedata_normalize, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const UmStringConstant unicodedata_strings[] = {
    {"unidata_version", "3.2.0"},
};

int add_capi(UmObject *module) {
    UmObject *capi = UmCObject_FromVoidPtr(&ucnhash_record, nullptr);
    if (capi == nullptr)
        return -1;
    return UmModule_AddObject(module, "ucnhash_CAPI", capi);
}

const UmModuleSpec unicodedata_module = {
    .name = "unicodedata",
    .doc = "unicode character database",
    .methods = unicodedata_methods,
    .string_constants = unicodedata_strings,
    .init = add_capi,
};

}  // namespace

extern "C" void initunicodedata(void) { _UmModule_FromSpec(unicodedata_module); }
