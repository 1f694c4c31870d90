// The string operations of the unicode type (search, split, join, replace,
// compare, concatenate, strip, case mapping) and its method table. The
// scanning work is done by the text kernels shared with str.
#define UM_SOURCE_FILE "Objects/unicodeobject"
#include "stringlib.hpp"
#include "unicodeimpl.hpp"
#include "umref.hpp"

namespace {

using umunicode::BOTHSTRIP;
using umunicode::LEFTSTRIP;
using umunicode::RIGHTSTRIP;

// Character classes and case of 16-bit units, from the character tables.
struct UnicodeTraits {
    // The kernels hand over units as unsigned, so these wrappers narrow to Um_UNICODE before the
    // table lookup. The lookup sees one unit at a time: a character stored as a surrogate pair is
    // classified and mapped half by half, not as one code point.
    static bool is_space(unsigned c) { return _UmUnicode_IsWhitespace(static_cast<Um_UNICODE>(c)); }
    static bool is_linebreak(unsigned c) {
        return _UmUnicode_IsLinebreak(static_cast<Um_UNICODE>(c));
    }
    static bool is_lower(unsigned c) { return _UmUnicode_IsLowercase(static_cast<Um_UNICODE>(c)); }
    static bool is_upper(unsigned c) { return _UmUnicode_IsUppercase(static_cast<Um_UNICODE>(c)); }
    static bool is_title(unsigned c) { return _UmUnicode_IsTitlecase(static_cast<Um_UNICODE>(c)); }
    // The case mappings give one unit for one unit, which is what lets the case kernels work in
    // place: a mapped string has the same length as its source.
    static unsigned to_lower(unsigned c) {
        return _UmUnicode_ToLowercase(static_cast<Um_UNICODE>(c));
    }
    static unsigned to_upper(unsigned c) {
        return _UmUnicode_ToUppercase(static_cast<Um_UNICODE>(c));
    }
    static unsigned to_title(unsigned c) {
        return _UmUnicode_ToTitlecase(static_cast<Um_UNICODE>(c));
    }
};

using Pieces = stringlib::PieceList<Um_UNICODE, UmUnicode_FromUnicode>;

// U and N read the object directly without a type check, so the argument must already be a unicode
// or a subclass instance. Anything taken from a caller goes through UmUnicode_FromObject first.
// The pointer from U is borrowed and lives only as long as the object does.
inline const Um_UNICODE *U(UmObject *o) { return UmUnicode_AS_UNICODE(o); }
inline int N(UmObject *o) { return UmUnicode_GET_SIZE(o); }

// Gives a new reference in both cases. An exact unicode can be shared because its value does not
// change; a subclass instance is copied into a plain unicode, so a method that alters nothing
// still returns the base type rather than the subclass.
UmObject *self_or_copy(UmObject *self) {
    if (UmUnicode_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    return UmUnicode_FromUnicode(U(self), N(self));
}

// Splits the coerced string s by the coerced separator (null: white space).
UmObject *split_units(UmObject *s, UmObject *sep, int maxsplit, bool right) {
    // A negative limit means no limit. The methods pass -1 when the argument is left out, and
    // INT_MAX lets the kernels count down without a special case.
    if (maxsplit < 0)
        maxsplit = INT_MAX;
    // The collector keeps pointers into s rather than a copy of its units, so the caller must hold
    // s until finish has returned.
    Pieces pieces(U(s), N(s));
    if (!pieces.ok())
        return nullptr;
    bool ok;
    if (sep == nullptr) {
        ok = right ? stringlib::rsplit_whitespace<UnicodeTraits>(U(s), N(s), maxsplit, pieces)
                   : stringlib::split_whitespace<UnicodeTraits>(U(s), N(s), maxsplit, pieces);
    } else if (N(sep) == 0) {
        // An empty separator is rejected here, before a substring kernel runs, since a zero-length
        // match would not move the scan forward. A null separator is a different case and has
        // already gone to the white space branch.
        UmErr_SetString(UmExc_ValueError, "empty separator");
        return nullptr;
    } else {
        ok = right ? stringlib::rsplit_substring(U(s), N(s), U(sep), N(sep), maxsplit, pieces)
                   : stringlib::split_substring(U(s), N(s), U(sep), N(sep), maxsplit, pieces);
    }
    // A kernel reports false when a piece could not be added; the exception is then already set,
    // and the partial list goes away with pieces.
    if (!ok)
        return nullptr;
    // The right-hand kernels work from the end of the string towards the front, so finish has to
    // know the direction to hand back the list in reading order.
    return pieces.finish(right);
}

// Entry for callers whose operands may be str or other convertible objects. Both coerced
// references are held in this frame while split_units reads their buffers. A null sep leaves sepu
// empty, so null reaches split_units and selects white space; None is recognised in split_method,
// not here.
UmObject *split_common(UmObject *s, UmObject *sep, int maxsplit, bool right) {
    UmRef str(UmUnicode_FromObject(s));
    if (!str)
        return nullptr;
    UmRef sepu;
    if (sep != nullptr) {
        sepu.reset(UmUnicode_FromObject(sep));
        if (!sepu)
            return nullptr;
    }
    return split_units(str.get(), sepu.get(), maxsplit, right);
}

// Replaces in self (all three already unicode).
UmObject *replace_units(UmObject *self, UmObject *old, UmObject *repl, int maxcount) {
    // As with splitting, a negative count means that every occurrence is replaced.
    if (maxcount < 0)
        maxcount = INT_MAX;
    const int n = N(self), m = N(old), rl = N(repl);
    // With one unit replaced by one unit the length cannot change, so the general route of
    // counting, sizing and filling is skipped: the units are copied once and patched in place.
    if (m == 1 && rl == 1) {
        // The search comes first so that an exact unicode without the old unit is returned as it
        // is, with no allocation. A subclass instance goes on to the copy even without a match,
        // because the result must be a plain unicode.
        if (stringlib::find_unit(U(self), n, U(old)[0]) < 0 && UmUnicode_CheckExact(self)) {
            Um_INCREF(self);
            return self;
        }
        UmObject *u = UmUnicode_FromUnicode(nullptr, n);
        if (u == nullptr)
            return nullptr;
        // The patching is done on the new object, which nobody else can see yet; self stays
        // untouched.
        memcpy(UmUnicode_AS_UNICODE(u), U(self), n * sizeof(Um_UNICODE));
        stringlib::replace_unit_inplace(UmUnicode_AS_UNICODE(u), n, U(old)[0], U(repl)[0],
                                        maxcount);
        return u;
    }
    // First of two passes: k is the number of matches that will be replaced, capped by maxcount.
    // The result is then sized exactly, so no resize is needed. Replacing "an" by "x" in "banana"
    // gives n = 6, k = 2, m = 2, rl = 1, hence 6 + 2 * (1 - 2) = 4 units: "bxxa".
    int k = stringlib::count(U(self), n, U(old), m, maxcount);
    if (k == 0)
        return self_or_copy(self);
    int len;
    // A longer replacement can push the length past INT_MAX, so the sum is checked before anything
    // is allocated.
    if (!stringlib::replace_length(n, k, m, rl, &len)) {
        UmErr_SetString(UmExc_OverflowError, "replace string is too long");
        return nullptr;
    }
    UmObject *u = UmUnicode_FromUnicode(nullptr, len);
    if (u == nullptr)
        return nullptr;
    // The fill pass must be given the same operands and the same k that determined len; a
    // different k would write too many units or leave some of the buffer unfilled.
    stringlib::replace_fill(UmUnicode_AS_UNICODE(u), U(self), n, U(old), m, U(repl), rl, k);
    return u;
}

// Linear scan of the set, so stripping costs up to n comparisons for each unit tested. An empty
// set contains nothing.
bool unit_in(Um_UNICODE c, const Um_UNICODE *set, int n) {
    return stringlib::find_unit(set, n, c) >= 0;
}

// Runs a case kernel on a copy; the source itself when nothing changed.
template <bool (*Kernel)(Um_UNICODE *, int)>
UmObject *case_mapped_copy(UmObject *self, bool always_changed = false) {
    // The kernel is a template argument, so each case method gets its own instance with a direct
    // call. A kernel edits the buffer in place and reports whether it changed a unit; that answer
    // decides between the copy and self.
    const int n = N(self);
    UmObject *u = UmUnicode_FromUnicode(nullptr, n);
    if (u == nullptr)
        return nullptr;
    // An empty string has nothing to map, so the kernel is not called and its change report is not
    // needed.
    if (n == 0)
        return u;
    memcpy(UmUnicode_AS_UNICODE(u), U(self), n * sizeof(Um_UNICODE));
    // The kernel stands on the left of the || so that it runs even when always_changed is true.
    // Swapping the operands would short-circuit and return an unmapped copy.
    bool changed = Kernel(UmUnicode_AS_UNICODE(u), n) || always_changed;
    // When nothing changed the copy is dropped and an exact self is shared instead. For a subclass
    // instance the copy is kept, as it already is the plain unicode that is wanted.
    if (!changed && UmUnicode_CheckExact(self)) {
        Um_DECREF(u);
        Um_INCREF(self);
        return self;
    }
    return u;
}

// --- Methods ---------------------------------------------------------------

// encode() and decode(): the codec's result must be a str or a unicode.
UmObject *codec_call(UmObject *self, UmObject *args, bool encode) {
    // Both names stay null when they are not given, and null is passed on for the codec layer to
    // replace with its defaults. The strings belong to args, which outlives the call.
    const char *encoding = nullptr, *errors = nullptr;
    if (!UmArg_ParseTuple(args, encode ? "|ss:encode" : "|ss:decode", &encoding, &errors))
        return nullptr;
    UmRef v(encode ? UmUnicode_AsEncodedObject(self, encoding, errors)
                   : UmUnicode_AsDecodedObject(self, encoding, errors));
    if (!v)
        return nullptr;
    // A registered codec can return an object of any type, so the result is checked before it
    // reaches the caller. The UmRef releases a rejected object; its type name is read before that,
    // and cut to 400 characters in the message.
    if (!UmString_Check(v.get()) && !UmUnicode_Check(v.get())) {
        UmErr_Format(UmExc_TypeError, "%s did not return a string/unicode object (type=%.400s)",
                     encode ? "encoder" : "decoder", v->ob_type->tp_name);
        return nullptr;
    }
    // Ownership passes to the caller; without release the reference would be dropped when v goes
    // out of scope.
    return v.release();
}

// The codec may yield a str or a unicode, so encode does not promise a str. The flag selects the
// format string, the call and the wording of the error.
UmObject *unicode_encode(UmObject *self, UmObject *args) { return codec_call(self, args, true); }

UmObject *unicode_decode(UmObject *self, UmObject *args) { return codec_call(self, args, false); }

// Method form of UmUnicode_Replace. self is already a unicode and is not coerced; old and repl may
// be str and are converted into references that last until replace_units returns. A failed
// conversion leaves its own exception standing.
UmObject *unicode_replace(UmObject *self, UmObject *args) {
    UmObject *old, *repl;
    int maxcount = -1;
    if (!UmArg_ParseTuple(args, "OO|i:replace", &old, &repl, &maxcount))
        return nullptr;
    UmRef o(UmUnicode_FromObject(old));
    if (!o)
        return nullptr;
    UmRef r(UmUnicode_FromObject(repl));
    if (!r)
        return nullptr;
    return replace_units(self, o.get(), r.get(), maxcount);
}

// Shared by split and rsplit. None and a missing separator mean the same, white space. A unicode
// separator goes straight to split_units, as neither operand needs coercion; anything else takes
// the C-level function, which converts it or fails with an exception.
UmObject *split_method(UmObject *self, UmObject *args, const char *format, bool right) {
    UmObject *sep = Um_None;
    int maxsplit = -1;
    if (!UmArg_ParseTuple(args, format, &sep, &maxsplit))
        return nullptr;
    if (sep == Um_None)
        return split_units(self, nullptr, maxsplit, right);
    if (UmUnicode_Check(sep))
        return split_units(self, sep, maxsplit, right);
    return right ? UmUnicode_RSplit(self, sep, maxsplit) : UmUnicode_Split(self, sep, maxsplit);
}

// The name after the colon in the format is the one that argument errors show, which is why each
// method passes its own format to the shared helper.
UmObject *unicode_split(UmObject *self, UmObject *args) {
    return split_method(self, args, "|Oi:split", false);
}

UmObject *unicode_rsplit(UmObject *self, UmObject *args) {
    return split_method(self, args, "|Oi:rsplit", true);
}

// self is the separator, not the first element of the result.
UmObject *unicode_join(UmObject *self, UmObject *seq) { return UmUnicode_Join(self, seq); }

// These wrappers bind the unicode character tables to the generic kernels and give them the exact
// signature that case_mapped_copy takes as its template argument.
bool capitalize_kernel(Um_UNICODE *s, int n) {
    return stringlib::capitalize_inplace<UnicodeTraits>(s, n);
}
bool title_kernel(Um_UNICODE *s, int n) { return stringlib::title_inplace<UnicodeTraits>(s, n); }
bool lower_kernel(Um_UNICODE *s, int n) { return stringlib::lower_inplace<UnicodeTraits>(s, n); }
bool upper_kernel(Um_UNICODE *s, int n) { return stringlib::upper_inplace<UnicodeTraits>(s, n); }
bool swapcase_kernel(Um_UNICODE *s, int n) {
    return stringlib::swapcase_inplace<UnicodeTraits>(s, n);
}

UmObject *unicode_capitalize(UmObject *self, UmObject *) {
    return case_mapped_copy<capitalize_kernel>(self);
}
// title always counts as a change except for one unit.
UmObject *unicode_title(UmObject *self, UmObject *) {
    // An already titled "Ab" therefore comes back as a new object, while an exact one-unit "A"
    // that needs no change comes back as itself.
    return case_mapped_copy<title_kernel>(self, N(self) != 1);
}
UmObject *unicode_lower(UmObject *self, UmObject *) { return case_mapped_copy<lower_kernel>(self); }
UmObject *unicode_upper(UmObject *self, UmObject *) { return case_mapped_copy<upper_kernel>(self); }
UmObject *unicode_swapcase(UmObject *self, UmObject *) {
    return case_mapped_copy<swapcase_kernel>(self);
}

// Converter for the "O&" format: it returns 1 after storing one unit at addr, or 0 with an
// exception set. It is not called when the argument is absent, so the caller's initial blank stays
// in force. addr must point to a Um_UNICODE.
int fill_char_converter(UmObject *obj, void *addr) {
    UmRef u(UmUnicode_FromObject(obj));
    if (!u) {
        // Whatever the conversion raised is replaced by this TypeError, so a decoding error in a
        // str fill character is reported as an argument error.
        UmErr_SetString(UmExc_TypeError, "The fill character cannot be converted to Unicode");
        return 0;
    }
    // The length is counted in units, so a character stored as a surrogate pair has length 2 and
    // is refused, as is an empty string.
    if (N(u.get()) != 1) {
        UmErr_SetString(UmExc_TypeError, "The fill character must be exactly one character long");
        return 0;
    }
    *static_cast<Um_UNICODE *>(addr) = U(u.get())[0];
    return 1;
}

// Builds left fill units, then self, then right fill units. Negative amounts count as zero. With
// no padding at all an exact self is returned; a subclass instance falls through and is copied
// into a plain unicode of the same length.
UmObject *pad(UmObject *self, int left, int right, Um_UNICODE fill) {
    if (left < 0)
        left = 0;
    if (right < 0)
        right = 0;
    if (left == 0 && right == 0 && UmUnicode_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    int len;
    // The sum of three counts is checked in two steps, the second starting from the first result,
    // so neither addition can wrap. The fill below relies on len being exactly left + N(self) +
    // right.
    if (!stringlib::checked_add(N(self), left, &len) || !stringlib::checked_add(len, right, &len)) {
        UmErr_SetString(UmExc_OverflowError, "padded string is too long");
        return nullptr;
    }
    UmObject *u = UmUnicode_FromUnicode(nullptr, len);
    if (u == nullptr)
        return nullptr;
    stringlib::pad_fill(UmUnicode_AS_UNICODE(u), U(self), N(self), left, right, fill);
    return u;
}

UmObject *unicode_center(UmObject *self, UmObject *args) {
    int width;
    Um_UNICODE fill = ' ';
    if (!UmArg_ParseTuple(args, "i|O&:center", &width, fill_char_converter, &fill))
        return nullptr;
    // Nothing to pad: an exact unicode is returned before any arithmetic. A subclass instance
    // continues to the clamp below, and pad then copies it with zero padding on both sides.
    if (width <= N(self) && UmUnicode_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    if (width < N(self))
        width = N(self);  // no padding, and width - N cannot overflow
    // The left share is computed first and the right side takes the remainder, so the two add up
    // to width - N(self) and an odd amount loses no unit.
    int left = stringlib::center_left(width, N(self));
    return pad(self, left, width - N(self) - left, fill);
}

UmObject *unicode_ljust(UmObject *self, UmObject *args) {
    int width;
    Um_UNICODE fill = ' ';
    if (!UmArg_ParseTuple(args, "i|O&:ljust", &width, fill_char_converter, &fill))
        return nullptr;
    if (width <= N(self) && UmUnicode_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    if (width < N(self))
        width = N(self);  // no padding, and width - N cannot overflow
    // The text keeps its place at the start and all padding goes to the right: "ab" with width 5
    // gets 0 units on the left and 3 on the right.
    return pad(self, 0, width - N(self), fill);
}

UmObject *unicode_rjust(UmObject *self, UmObject *args) {
    int width;
    Um_UNICODE fill = ' ';
    if (!UmArg_ParseTuple(args, "i|O&:rjust", &width, fill_char_converter, &fill))
        return nullptr;
    if (width < N(self))
        width = N(self);  // no padding, and width - N cannot overflow
    // The padding goes to the left. There is no early return above as in ljust, since pad itself
    // gives back an exact self when both amounts are zero.
    return pad(self, width - N(self), 0, fill);
}

UmObject *unicode_zfill(UmObject *self, UmObject *args) {
    int width;
    if (!UmArg_ParseTuple(args, "i:zfill", &width))
        return nullptr;
    // A string that is already wide enough is not cut and its sign is not moved. Past this point
    // fill is at least 1, so pad cannot return self and the edit below works on a new object.
    if (width <= N(self))
        return self_or_copy(self);
    int fill = width - N(self);
    UmObject *u = pad(self, fill, 0, '0');
    if (u == nullptr)
        return nullptr;
    Um_UNICODE *p = UmUnicode_AS_UNICODE(u);
    // p[fill] is the first unit of the original text. If it is a sign, it trades places with the
    // leading zero: "-42" with width 5 gives fill = 2 and "00-42", then p[0] becomes '-' and p[2]
    // becomes '0', giving "-0042". For an empty self p[fill] is the terminator, which matches
    // neither sign.
    if (p[fill] == '+' || p[fill] == '-') {
        p[0] = p[fill];
        p[fill] = '0';
    }
    return u;
}

UmObject *unicode_expandtabs(UmObject *self, UmObject *args) {
    int tabsize = 8;
    if (!UmArg_ParseTuple(args, "|i:expandtabs", &tabsize))
        return nullptr;
    int len;
    // First pass: measures the expanded text and reports overflow, so that the result can be
    // allocated once at its final size.
    if (!stringlib::expandtabs_length(U(self), N(self), tabsize, &len)) {
        UmErr_SetString(UmExc_OverflowError, "new string is too long");
        return nullptr;
    }
    UmObject *u = UmUnicode_FromUnicode(nullptr, len);
    if (u == nullptr)
        return nullptr;
    // Second pass: it must use the same tabsize and source as the measuring pass, because it
    // writes into a buffer of exactly that length.
    stringlib::expandtabs_fill(UmUnicode_AS_UNICODE(u), U(self), N(self), tabsize);
    return u;
}

// Parses (sub, start, end) of the search methods; sub is a new reference.
bool search_args(UmObject *args, const char *format, UmRef *sub, int *start, int *end) {
    // The bounds are preset to cover the whole string, since the parser leaves omitted optional
    // arguments alone. INT_MAX stands for "to the end" and is cut to the real length later, where
    // that length is known.
    UmObject *subobj;
    *start = 0;
    *end = INT_MAX;
    if (!UmArg_ParseTuple(args, format, &subobj, _UmEval_SliceIndex, start, _UmEval_SliceIndex,
                          end))
        return false;
    // On failure the exception of the conversion stays set and sub is empty; the callers then
    // return null without reading the bounds.
    sub->reset(UmUnicode_FromObject(subobj));
    return static_cast<bool>(*sub);
}

// The count is made by the same kernel as in UmUnicode_Count, but self needs no coercion here and
// a failure shows up as null instead of -1.
UmObject *unicode_count(UmObject *self, UmObject *args) {
    UmRef sub;
    int start, end;
    if (!search_args(args, "O|O&O&:count", &sub, &start, &end))
        return nullptr;
    return UmInt_FromLong(
        stringlib::count_slice(U(self), N(self), U(sub.get()), N(sub.get()), start, end));
}

// Common body of the four index methods. direction 1 searches for the lowest match and -1 for the
// highest. raise decides what a miss becomes: ValueError for index and rindex, the integer -1 for
// find and rfind.
UmObject *find_method(UmObject *self, UmObject *args, const char *format, int direction,
                      bool raise) {
    UmRef sub;
    int start, end;
    if (!search_args(args, format, &sub, &start, &end))
        return nullptr;
    int r = stringlib::find_slice(U(self), N(self), U(sub.get()), N(sub.get()), start, end,
                                  direction);
    if (r < 0 && raise) {
        UmErr_SetString(UmExc_ValueError, "substring not found");
        return nullptr;
    }
    return UmInt_FromLong(r);
}

UmObject *unicode_find(UmObject *self, UmObject *args) {
    return find_method(self, args, "O|O&O&:find", 1, false);
}
UmObject *unicode_index(UmObject *self, UmObject *args) {
    return find_method(self, args, "O|O&O&:index", 1, true);
}
UmObject *unicode_rfind(UmObject *self, UmObject *args) {
    return find_method(self, args, "O|O&O&:rfind", -1, false);
}
UmObject *unicode_rindex(UmObject *self, UmObject *args) {
    return find_method(self, args, "O|O&O&:rindex", -1, true);
}

// The tail test on already coerced operands.
int tailmatch(UmObject *self, UmObject *sub, int start, int end, int direction) {
    // A negative start counts from the end and stops at 0: with len 5, -2 becomes 3 and -9 becomes
    // 0. A start beyond the string is left as it is and fails the room test further down.
    const int len = N(self), m = N(sub);
    if (start < 0) {
        start += len;
        if (start < 0)
            start = 0;
    }
    // An empty operand matches before end is looked at or the room test is made, so the answer is
    // 1 whatever the bounds are.
    if (m == 0)
        return 1;
    // The default INT_MAX is cut to len here; a negative end is taken from the end, like start.
    // Afterwards end lies between 0 and len, which keeps the comparison inside the buffer.
    if (end > len)
        end = len;
    else if (end < 0) {
        end += len;
        if (end < 0)
            end = 0;
    }
    // There must be room for m units between start and end. This also covers crossed bounds and a
    // start past the end: with len 5, m 2 and start 7, end - m is 3, below 7, so the result is 0.
    if (end - m < start)
        return 0;
    // A positive direction tests the tail and any other value the head. For "hello" and "lo" with
    // default bounds end is 5, so at is 3 and units 3 and 4 are compared; with direction -1 the
    // comparison starts at start.
    const int at = direction > 0 ? end - m : start;
    return stringlib::equal(U(self) + at, U(sub), m);
}

// Parsing and coercion for startswith (direction -1) and endswith (direction 1). Since sub could
// be coerced, tailmatch can only yield 0 or 1 here, which maps directly to a bool.
UmObject *tail_method(UmObject *self, UmObject *args, const char *format, int direction) {
    UmRef sub;
    int start, end;
    if (!search_args(args, format, &sub, &start, &end))
        return nullptr;
    return UmBool_FromLong(tailmatch(self, sub.get(), start, end, direction));
}

UmObject *unicode_startswith(UmObject *self, UmObject *args) {
    return tail_method(self, args, "O|O&O&:startswith", -1);
}
UmObject *unicode_endswith(UmObject *self, UmObject *args) {
    return tail_method(self, args, "O|O&O&:endswith", 1);
}

// The kernel sets a half-open range [left, right) of the units to keep and striptype says which
// ends may move. If the range covers the whole string, an exact self is shared; otherwise the
// range is copied into a plain unicode.
UmObject *strip_whitespace(UmObject *self, int striptype) {
    int left, right;
    stringlib::strip_bounds(U(self), N(self), striptype, UnicodeTraits::is_space, &left, &right);
    if (left == 0 && right == N(self) && UmUnicode_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    return UmUnicode_FromUnicode(U(self) + left, right - left);
}

UmObject *strip_with_argument(UmObject *self, int striptype, UmObject *args) {
    // Both tables are indexed by striptype, so their order must follow the constants: LEFTSTRIP 0,
    // RIGHTSTRIP 1, BOTHSTRIP 2.
    static const char *const formats[] = {"|O:lstrip", "|O:rstrip", "|O:strip"};
    static const char *const names[] = {"lstrip", "rstrip", "strip"};
    UmObject *chars = nullptr;
    if (!UmArg_ParseTuple(args, formats[striptype], &chars))
        return nullptr;
    if (chars == nullptr || chars == Um_None)
        return strip_whitespace(self, striptype);
    if (UmUnicode_Check(chars))
        return _UmUnicode_StripChars(self, striptype, chars);
    // A str is decoded first, because _UmUnicode_StripChars reads its set as unicode units without
    // checking. u keeps the decoded set alive during the call. Other types are refused with a
    // TypeError rather than being offered to the general conversion.
    if (UmString_Check(chars)) {
        UmRef u(UmUnicode_FromObject(chars));
        if (!u)
            return nullptr;
        return _UmUnicode_StripChars(self, striptype, u.get());
    }
    UmErr_Format(UmExc_TypeError, "%s arg must be None, unicode or str", names[striptype]);
    return nullptr;
}

// The call without arguments is answered directly, with no format parsing. args is the tuple that
// METH_VARARGS supplies, so its size can be read with the unchecked macro.
UmObject *strip_method(UmObject *self, UmObject *args, int striptype) {
    if (UmTuple_GET_SIZE(args) == 0)
        return strip_whitespace(self, striptype);
    return strip_with_argument(self, striptype, args);
}

UmObject *unicode_lstrip(UmObject *self, UmObject *args) {
    return strip_method(self, args, LEFTSTRIP);
}
UmObject *unicode_rstrip(UmObject *self, UmObject *args) {
    return strip_method(self, args, RIGHTSTRIP);
}
UmObject *unicode_strip(UmObject *self, UmObject *args) {
    return strip_method(self, args, BOTHSTRIP);
}

UmObject *unicode_splitlines(UmObject *self, UmObject *args) {
    int keepends = 0;
    if (!UmArg_ParseTuple(args, "|i:splitlines", &keepends))
        return nullptr;
    // Any non-zero keepends counts as true; the C-level function does the rest.
    return UmUnicode_Splitlines(self, keepends);
}

UmObject *unicode_translate(UmObject *self, UmObject *table) {
    // The table is passed on unexamined, so errors about a bad mapping come from the translation
    // itself. The error mode is fixed at "ignore" and the method gives no way to choose another.
    return UmUnicode_TranslateCharmap(U(self), N(self), table, "ignore");
}

// Adapts a character table function, which takes a Um_UNICODE and returns an int, to the
// bool(unsigned) form that all_units expects. The function is a template argument, so each use is
// a separate plain function.
template <int (*Pred)(Um_UNICODE)>
bool unit_pred(unsigned c) {
    return Pred(static_cast<Um_UNICODE>(c)) != 0;
}

// A unit counts if at least one of the four tables accepts it. They are asked separately because
// the numeric classes differ: a unit can be numeric without being a decimal digit.
bool alnum_pred(unsigned c) {
    Um_UNICODE u = static_cast<Um_UNICODE>(c);
    return _UmUnicode_IsAlpha(u) || _UmUnicode_IsDecimalDigit(u) || _UmUnicode_IsDigit(u) ||
           _UmUnicode_IsNumeric(u);
}

// The three case tests need more than one yes or no for each unit: they must ignore uncased units
// and still find a cased one. They therefore use kernels of their own with the whole traits class,
// while the tests after them pass a single predicate to all_units.
UmObject *unicode_islower(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::is_lower<UnicodeTraits>(U(self), N(self)));
}
UmObject *unicode_isupper(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::is_upper<UnicodeTraits>(U(self), N(self)));
}
UmObject *unicode_istitle(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::is_title<UnicodeTraits>(U(self), N(self)));
}
UmObject *unicode_isspace(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::all_units(U(self), N(self), unit_pred<_UmUnicode_IsWhitespace>));
}
UmObject *unicode_isdecimal(UmObject *self, UmObject *) {
    return UmBool_FromLong(
        stringlib::all_units(U(self), N(self), unit_pred<_UmUnicode_IsDecimalDigit>));
}
UmObject *unicode_isdigit(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::all_units(U(self), N(self), unit_pred<_UmUnicode_IsDigit>));
}
UmObject *unicode_isnumeric(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::all_units(U(self), N(self), unit_pred<_UmUnicode_IsNumeric>));
}
UmObject *unicode_isalpha(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::all_units(U(self), N(self), unit_pred<_UmUnicode_IsAlpha>));
}
UmObject *unicode_isalnum(UmObject *self, UmObject *) {
    return UmBool_FromLong(stringlib::all_units(U(self), N(self), alnum_pred));
}

// Gives a one-element tuple with the text as a plain unicode, from which __new__ can rebuild the
// object, including one of a subclass. The length is passed along with the pointer, so a zero unit
// inside the text does not end it.
UmObject *unicode_getnewargs(UmObject *self, UmObject *) {
    return Um_BuildValue("(u#)", U(self), N(self));
}

// Casts each function to the common C function type of the table. The cast hides a wrong signature
// from the compiler, so the flags must fit the function: METH_VARARGS passes a tuple, METH_O the
// argument itself, and METH_NOARGS functions leave their second parameter unused.
#define METH(name, func, flags, doc) {name, UmCFunction_CAST(func), flags, doc}

}  // namespace

extern "C" {

// Defined outside the unnamed namespace because other source files reach it through the extern
// declaration in the header. The entry of null pointers at the end marks where the table stops, so
// new methods must go above it.
UmMethodDef _UmUnicode_Methods[] = {
    METH("encode", unicode_encode, METH_VARARGS,
         "S.encode([encoding[,errors]]) -> string or unicode\n\nEncodes S using the codec "
         "registered for encoding. encoding defaults\nto the default encoding. errors may be "
         "given to set a different error\nhandling scheme. Default is 'strict' meaning that "
         "encoding errors raise\na UnicodeEncodeError. Other possible values are 'ignore', "
         "'replace' and\n'xmlcharrefreplace' as well as any other name registered with\n"
         "codecs.register_error that can handle UnicodeEncodeErrors."),
    METH("replace", unicode_replace, METH_VARARGS,
         "S.replace (old, new[, maxsplit]) -> unicode\n\nReturn a copy of S with all "
         "occurrences of substring\nold replaced by new.  If the optional argument maxsplit "
         "is\ngiven, only the first maxsplit occurrences are replaced."),
    METH("split", unicode_split, METH_VARARGS,
         "S.split([sep [,maxsplit]]) -> list of strings\n\nReturn a list of the words in S, "
         "using sep as the\ndelimiter string.  If maxsplit is given, at most maxsplit\nsplits "
         "are done. If sep is not specified or is None,\nany whitespace string is a "
         "separator."),
    METH("rsplit", unicode_rsplit, METH_VARARGS,
         "S.rsplit([sep [,maxsplit]]) -> list of strings\n\nReturn a list of the words in S, "
         "using sep as the\ndelimiter string, starting at the end of the string and\nworking "
         "to the front.  If maxsplit is given, at most maxsplit\nsplits are done. If sep is "
         "not specified, any whitespace string\nis a separator."),
    METH("join", unicode_join, METH_O,
         "S.join(sequence) -> unicode\n\nReturn a string which is the concatenation of the "
         "strings in the\nsequence.  The separator between elements is S."),
    METH("capitalize", unicode_capitalize, METH_NOARGS,
         "S.capitalize() -> unicode\n\nReturn a capitalized version of S, i.e. make the first "
         "character\nhave upper case."),
    METH("title", unicode_title, METH_NOARGS,
         "S.title() -> unicode\n\nReturn a titlecased version of S, i.e. words start with "
         "title case\ncharacters, all remaining cased characters have lower case."),
    METH("center", unicode_center, METH_VARARGS,
         "S.center(width[, fillchar]) -> unicode\n\nReturn S centered in a Unicode string of "
         "length width. Padding is\ndone using the specified fill character (default is a "
         "space)"),
    METH("count", unicode_count, METH_VARARGS,
         "S.count(sub[, start[, end]]) -> int\n\nReturn the number of occurrences of "
         "substring sub in Unicode string\nS[start:end].  Optional arguments start and end "
         "are\ninterpreted as in slice notation."),
    METH("expandtabs", unicode_expandtabs, METH_VARARGS,
         "S.expandtabs([tabsize]) -> unicode\n\nReturn a copy of S where all tab characters "
         "are expanded using spaces.\nIf tabsize is not given, a tab size of 8 characters is "
         "assumed."),
    METH("find", unicode_find, METH_VARARGS,
         "S.find(sub [,start [,end]]) -> int\n\nReturn the lowest index in S where substring "
         "sub is found,\nsuch that sub is contained within s[start,end].  Optional\narguments "
         "start and end are interpreted as in slice notation.\n\nReturn -1 on failure."),
    METH("index", unicode_index, METH_VARARGS,
         "S.index(sub [,start [,end]]) -> int\n\nLike S.find() but raise ValueError when the "
         "substring is not found."),
    METH("ljust", unicode_ljust, METH_VARARGS,
         "S.ljust(width[, fillchar]) -> int\n\nReturn S left justified in a Unicode string of "
         "length width. Padding is\ndone using the specified fill character (default is a "
         "space)."),
    METH("lower", unicode_lower, METH_NOARGS,
         "S.lower() -> unicode\n\nReturn a copy of the string S converted to lowercase."),
    METH("lstrip", unicode_lstrip, METH_VARARGS,
         "S.lstrip([chars]) -> unicode\n\nReturn a copy of the string S with leading "
         "whitespace removed.\nIf chars is given and not None, remove characters in chars "
         "instead.\nIf chars is a str, it will be converted to unicode before stripping"),
    METH("decode", unicode_decode, METH_VARARGS,
         "S.decode([encoding[,errors]]) -> string or unicode\n\nDecodes S using the codec "
         "registered for encoding. encoding defaults\nto the default encoding. errors may be "
         "given to set a different error\nhandling scheme. Default is 'strict' meaning that "
         "encoding errors raise\na UnicodeDecodeError. Other possible values are 'ignore' "
         "and 'replace'\nas well as any other name registerd with codecs.register_error that "
         "is\nable to handle UnicodeDecodeErrors."),
    METH("rfind", unicode_rfind, METH_VARARGS,
         "S.rfind(sub [,start [,end]]) -> int\n\nReturn the highest index in S where "
         "substring sub is found,\nsuch that sub is contained within s[start,end].  "
         "Optional\narguments start and end are interpreted as in slice notation.\n\nReturn "
         "-1 on failure."),
    METH("rindex", unicode_rindex, METH_VARARGS,
         "S.rindex(sub [,start [,end]]) -> int\n\nLike S.rfind() but raise ValueError when "
         "the substring is not found."),
    METH("rjust", unicode_rjust, METH_VARARGS,
         "S.rjust(width[, fillchar]) -> unicode\n\nReturn S right justified in a Unicode "
         "string of length width. Padding is\ndone using the specified fill character "
         "(default is a space)."),
    METH("rstrip", unicode_rstrip, METH_VARARGS,
         "S.rstrip([chars]) -> unicode\n\nReturn a copy of the string S with trailing "
         "whitespace removed.\nIf chars is given and not None, remove characters in chars "
         "instead.\nIf chars is a str, it will be converted to unicode before stripping"),
    METH("splitlines", unicode_splitlines, METH_VARARGS,
         "S.splitlines([keepends]]) -> list of strings\n\nReturn a list of the lines in S, "
         "breaking at line boundaries.\nLine breaks are not included in the resulting list "
         "unless keepends\nis given and true."),
    METH("strip", unicode_strip, METH_VARARGS,
         "S.strip([chars]) -> unicode\n\nReturn a copy of the string S with leading and "
         "trailing\nwhitespace removed.\nIf chars is given and not None, remove characters in "
         "chars instead.\nIf chars is a str, it will be converted to unicode before "
         "stripping"),
    METH("swapcase", unicode_swapcase, METH_NOARGS,
         "S.swapcase() -> unicode\n\nReturn a copy of S with uppercase characters converted "
         "to lowercase\nand vice versa."),
    METH("translate", unicode_translate, METH_O,
         "S.translate(table) -> unicode\n\nReturn a copy of the string S, where all "
         "characters have been mapped\nthrough the given translation table, which must be a "
         "mapping of\nUnicode ordinals to Unicode ordinals, Unicode strings or "
         "None.\nUnmapped characters are left untouched. Characters mapped to None\nare "
         "deleted."),
    METH("upper", unicode_upper, METH_NOARGS,
         "S.upper() -> unicode\n\nReturn a copy of S converted to uppercase."),
    METH("startswith", unicode_startswith, METH_VARARGS,
         "S.startswith(prefix[, start[, end]]) -> bool\n\nReturn True if S starts with the "
         "specified prefix, False otherwise.\nWith optional start, test S beginning at that "
         "position.\nWith optional end, stop comparing S at that position."),
    METH("endswith", unicode_endswith, METH_VARARGS,
         "S.endswith(suffix[, start[, end]]) -> bool\n\nReturn True if S ends with the "
         "specified suffix, False otherwise.\nWith optional start, test S beginning at that "
         "position.\nWith optional end, stop comparing S at that position."),
    METH("islower", unicode_islower, METH_NOARGS,
         "S.islower() -> bool\n\nReturn True if all cased characters in S are lowercase and "
         "there is\nat least one cased character in S, False otherwise."),
    METH("isupper", unicode_isupper, METH_NOARGS,
         "S.isupper() -> bool\n\nReturn True if all cased characters in S are uppercase and "
         "there is\nat least one cased character in S, False otherwise."),
    METH("istitle", unicode_istitle, METH_NOARGS,
         "S.istitle() -> bool\n\nReturn True if S is a titlecased string and there is at "
         "least one\ncharacter in S, i.e. upper- and titlecase characters may only\nfollow "
         "uncased characters and lowercase characters only cased ones.\nReturn False "
         "otherwise."),
    METH("isspace", unicode_isspace, METH_NOARGS,
         "S.isspace() -> bool\n\nReturn True if all characters in S are whitespace\nand there "
         "is at least one character in S, False otherwise."),
    METH("isdecimal", unicode_isdecimal, METH_NOARGS,
         "S.isdecimal() -> bool\n\nReturn True if there are only decimal characters in "
         "S,\nFalse otherwise."),
    METH("isdigit", unicode_isdigit, METH_NOARGS,
         "S.isdigit() -> bool\n\nReturn True if all characters in S are digits\nand there is "
         "at least one character in S, False otherwise."),
    METH("isnumeric", unicode_isnumeric, METH_NOARGS,
         "S.isnumeric() -> bool\n\nReturn True if there are only numeric characters in "
         "S,\nFalse otherwise."),
    METH("isalpha", unicode_isalpha, METH_NOARGS,
         "S.isalpha() -> bool\n\nReturn True if all characters in S are alphabetic\nand there "
         "is at least one character in S, False otherwise."),
    METH("isalnum", unicode_isalnum, METH_NOARGS,
         "S.isalnum() -> bool\n\nReturn True if all characters in S are alphanumeric\nand "
         "there is at least one character in S, False otherwise."),
    METH("zfill", unicode_zfill, METH_VARARGS,
         "S.zfill(width) -> unicode\n\nPad a numeric string x with zeros on the left, to fill "
         "a field\nof the specified width. The string x is never truncated."),
    METH("__getnewargs__", unicode_getnewargs, METH_NOARGS, nullptr),
    {nullptr, nullptr, 0, nullptr},
};

// --- C-level operations -------------------------------------------------------

int UmUnicode_Count(UmObject *str, UmObject *substr, int start, int end) {
    // Both operands are coerced and held until the kernel is done with their buffers. A count
    // cannot be negative, so -1 unmistakably reports an exception.
    UmRef s(UmUnicode_FromObject(str));
    if (!s)
        return -1;
    UmRef sub(UmUnicode_FromObject(substr));
    if (!sub)
        return -1;
    return stringlib::count_slice(U(s.get()), N(s.get()), U(sub.get()), N(sub.get()), start, end);
}

// Failure has its own value, -2, because -1 already means that the substring does not occur. A
// caller that tests only for a negative result would take an exception for a miss.
int UmUnicode_Find(UmObject *str, UmObject *substr, int start, int end, int direction) {
    UmRef s(UmUnicode_FromObject(str));
    if (!s)
        return -2;
    UmRef sub(UmUnicode_FromObject(substr));
    if (!sub)
        return -2;
    // The kernel gets just 1 or -1: any positive direction searches forward, while zero and
    // negative values search from the end.
    return stringlib::find_slice(U(s.get()), N(s.get()), U(sub.get()), N(sub.get()), start, end,
                                 direction > 0 ? 1 : -1);
}

// Returns 1 for a match, 0 for none and -1 with an exception set, so the result cannot be used
// directly as a truth value.
int UmUnicode_Tailmatch(UmObject *str, UmObject *substr, int start, int end, int direction) {
    UmRef s(UmUnicode_FromObject(str));
    if (!s)
        return -1;
    UmRef sub(UmUnicode_FromObject(substr));
    if (!sub)
        return -1;
    return tailmatch(s.get(), sub.get(), start, end, direction);
}

UmObject *UmUnicode_Join(UmObject *separator, UmObject *seq) {
    // Gives a list or tuple whose items can be read by index; other iterables are first collected
    // into one. fseq holds that object for the whole loop.
    UmRef fseq(UmSequence_Fast(seq, ""));
    if (!fseq) {
        // Only a TypeError is reworded to name the offending type. Other exceptions, such as one
        // raised while iterating, pass through unchanged.
        if (UmErr_ExceptionMatches(UmExc_TypeError))
            UmErr_Format(UmExc_TypeError, "sequence expected, %.80s found",
                         seq->ob_type->tp_name);
        return nullptr;
    }
    int seqlen = UmSequence_Fast_GET_SIZE(fseq.get());
    if (seqlen == 0)
        return umunicode::empty_string();
    // A single exact unicode is the result itself and is shared, without even converting the
    // separator. A str or a subclass instance takes the general path below and comes out as a new
    // plain unicode.
    if (seqlen == 1) {
        UmObject *item = UmSequence_Fast_GET_ITEM(fseq.get(), 0);
        if (UmUnicode_CheckExact(item)) {
            Um_INCREF(item);
            return item;
        }
    }
    UmRef sep;
    if (seqlen > 1) {
        // A null separator means one blank. It is possible for C callers only, as the join method
        // passes self.
        if (separator == nullptr) {
            Um_UNICODE blank = ' ';
            sep.reset(UmUnicode_FromUnicode(&blank, 1));
        } else {
            sep.reset(UmUnicode_FromObject(separator));
        }
        if (!sep)
            return nullptr;
    }
    const Um_UNICODE *sepu = sep ? U(sep.get()) : nullptr;
    const int seplen = sep ? N(sep.get()) : 0;

    // used counts the units written so far and allocated the units available. The result starts at
    // 100 units and grows by doubling, so many small items cost few resizes, and it is trimmed at
    // the end.
    int allocated = 100, used = 0;
    UmObject *res = _UmUnicode_New(allocated);
    if (res == nullptr)
        return nullptr;
    UmRef result(res);
    for (int i = 0; i < seqlen; i++) {
        UmObject *item = UmSequence_Fast_GET_ITEM(fseq.get(), i);
        if (!UmUnicode_Check(item) && !UmString_Check(item)) {
            UmErr_Format(UmExc_TypeError,
                         "sequence item %i: expected string or Unicode, %.80s found", i,
                         item->ob_type->tp_name);
            return nullptr;
        }
        // The item is merely borrowed from the sequence, and converting it can run code that
        // removes it from a list. It is therefore held across the conversion.
        UmRef keep = UmRef::borrow(item);
        UmRef u(UmUnicode_FromObject(item));
        if (!u)
            return nullptr;
        // Decoding may have run code that changed a list.
        seqlen = UmSequence_Fast_GET_SIZE(fseq.get());
        const int itemlen = N(u.get());
        int needed;
        // The separator is counted only if another item follows, using the size just read again.
        // This condition must agree with the one that writes the separator below, or the room
        // reserved would not fit what is written.
        if (!stringlib::checked_add(used, itemlen, &needed) ||
            (i < seqlen - 1 && !stringlib::checked_add(needed, seplen, &needed))) {
            UmErr_SetString(UmExc_OverflowError, "join() is too long for a Umbrix string");
            return nullptr;
        }
        if (needed > allocated) {
            while (needed > allocated) {
                // Guards the doubling: beyond INT_MAX / 2 the next step would overflow. From 100,
                // a need of 250 units goes through 200 to 400.
                if (allocated > INT_MAX / 2) {
                    UmErr_SetString(UmExc_OverflowError,
                                    "join() is too long for a Umbrix string");
                    return nullptr;
                }
                allocated *= 2;
            }
            // The resize may put a different object into r, so ownership leaves the UmRef first
            // and the new pointer is stored back afterwards. If it fails, r is owned here and has
            // to be released by hand.
            UmObject *r = result.release();
            if (UmUnicode_Resize(&r, allocated) < 0) {
                Um_DECREF(r);
                return nullptr;
            }
            result.reset(r);
        }
        // The buffer address is fetched again for each item, because the resize above may have
        // moved it.
        Um_UNICODE *out = UmUnicode_AS_UNICODE(result.get());
        memcpy(out + used, U(u.get()), itemlen * sizeof(Um_UNICODE));
        used += itemlen;
        if (i < seqlen - 1) {
            memcpy(out + used, sepu, seplen * sizeof(Um_UNICODE));
            used += seplen;
        }
    }
    // Cuts the spare room so that the length is the number of units written. The same hand-over of
    // ownership as in the loop applies, but on success r goes to the caller.
    UmObject *r = result.release();
    if (UmUnicode_Resize(&r, used) < 0) {
        Um_DECREF(r);
        return nullptr;
    }
    return r;
}

UmObject *UmUnicode_Split(UmObject *s, UmObject *sep, int maxsplit) {
    return split_common(s, sep, maxsplit, false);
}

UmObject *UmUnicode_RSplit(UmObject *s, UmObject *sep, int maxsplit) {
    return split_common(s, sep, maxsplit, true);
}

// Coerces, then cuts at the line breaks the character tables know. s must outlive pieces, which
// refers to its buffer; it is declared first and therefore destroyed last.
UmObject *UmUnicode_Splitlines(UmObject *string, int keepends) {
    UmRef s(UmUnicode_FromObject(string));
    if (!s)
        return nullptr;
    Pieces pieces(U(s.get()), N(s.get()));
    if (!pieces.ok())
        return nullptr;
    if (!stringlib::splitlines<UnicodeTraits>(U(s.get()), N(s.get()), keepends != 0, pieces))
        return nullptr;
    return pieces.finish();
}

// C-level form of the replace method. All three operands are coerced, str included, and the
// references last until the result is built. maxcount below zero replaces all occurrences.
UmObject *UmUnicode_Replace(UmObject *str, UmObject *substr, UmObject *replstr, int maxcount) {
    UmRef self(UmUnicode_FromObject(str));
    if (!self)
        return nullptr;
    UmRef old(UmUnicode_FromObject(substr));
    if (!old)
        return nullptr;
    UmRef repl(UmUnicode_FromObject(replstr));
    if (!repl)
        return nullptr;
    return replace_units(self.get(), old.get(), repl.get(), maxcount);
}

// Orders by unit value, not by code point: a surrogate sorts below a unit such as 0xE000 although
// the character it belongs to has a higher code point. Failure gives -1, the same as "less", so
// callers must check for a pending exception to tell them apart.
int UmUnicode_Compare(UmObject *left, UmObject *right) {
    UmRef u(UmUnicode_FromObject(left));
    if (!u)
        return -1;
    UmRef v(UmUnicode_FromObject(right));
    if (!v)
        return -1;
    // One object on both sides is equal without looking at its units.
    if (u.get() == v.get())
        return 0;
    const Um_UNICODE *s1 = U(u.get()), *s2 = U(v.get());
    const int n1 = N(u.get()), n2 = N(v.get()), n = n1 < n2 ? n1 : n2;
    for (int i = 0; i < n; i++)
        if (s1[i] != s2[i])
            return s1[i] < s2[i] ? -1 : 1;
    // The common part is equal, so the length decides: "ab" against "abc" gives -1. The second
    // comparison yields 0 for equal lengths and 1 when left is longer.
    return n1 < n2 ? -1 : n1 != n2;
}

// Returns 1, 0, or -1 with an exception set. The element is converted first, and its failure is
// turned into a TypeError about the left operand of "in"; a failure of the container keeps its own
// exception.
int UmUnicode_Contains(UmObject *container, UmObject *element) {
    UmRef v(UmUnicode_FromObject(element));
    if (!v) {
        UmErr_SetString(UmExc_TypeError, "'in <string>' requires string as left operand");
        return -1;
    }
    UmRef u(UmUnicode_FromObject(container));
    if (!u)
        return -1;
    return stringlib::contains(U(u.get()), N(u.get()), U(v.get()), N(v.get()));
}

UmObject *UmUnicode_Concat(UmObject *left, UmObject *right) {
    UmRef u(UmUnicode_FromObject(left));
    if (!u)
        return nullptr;
    UmRef v(UmUnicode_FromObject(right));
    if (!v)
        return nullptr;
    // Joining with the shared empty string just returns the other coerced operand. The test is by
    // identity, so another zero-length object takes the copying path with the same value as
    // result. Before start-up empty is null and equals neither operand.
    UmRef empty(umunicode::empty_string());
    if (v.get() == empty.get())
        return u.release();
    if (u.get() == empty.get())
        return v.release();
    int len;
    // The lengths are added with a check, since two valid strings can together exceed INT_MAX
    // units.
    if (!stringlib::checked_add(N(u.get()), N(v.get()), &len)) {
        UmErr_SetString(UmExc_OverflowError, "strings are too large to concat");
        return nullptr;
    }
    UmObject *w = UmUnicode_FromUnicode(nullptr, len);
    if (w == nullptr)
        return nullptr;
    memcpy(UmUnicode_AS_UNICODE(w), U(u.get()), N(u.get()) * sizeof(Um_UNICODE));
    // The second block starts right after the units of u: for lengths 3 and 2, u fills 0 to 2 and
    // v fills 3 and 4 of the five.
    memcpy(UmUnicode_AS_UNICODE(w) + N(u.get()), U(v.get()), N(v.get()) * sizeof(Um_UNICODE));
    return w;
}

// Both objects must already be unicode, as their buffers are read without a check;
// strip_with_argument sees to that. chars is a set of single units whose order and repeats do not
// matter, not a prefix or suffix. Stripping "xy" from both ends of "yxaxby" leaves "axb".
UmObject *_UmUnicode_StripChars(UmObject *self, int striptype, UmObject *chars) {
    const Um_UNICODE *set = U(chars);
    const int nset = N(chars);
    int left, right;
    stringlib::strip_bounds(
        U(self), N(self), striptype,
        [set, nset](unsigned c) { return unit_in(static_cast<Um_UNICODE>(c), set, nset); },
        &left, &right);
    // With nothing removed, as with an empty set, an exact self is shared. Otherwise the kept
    // range [left, right) is copied, which also turns a subclass instance into a plain unicode.
    if (left == 0 && right == N(self) && UmUnicode_CheckExact(self)) {
        Um_INCREF(self);
        return self;
    }
    return UmUnicode_FromUnicode(U(self) + left, right - left);
}

}  // extern "C"
