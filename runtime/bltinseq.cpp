// The built-in functions that walk sequences and iterators or compute
// numbers: apply, filter, map, max, min, range, reduce, round, sorted, sum
// and zip. Result lists are preallocated from a length guess, filled by
// slot, extended by appending past the guess and trimmed once at the end.
#define UM_SOURCE_FILE "runtime/bltinseq"
#include "bltinseq.h"
#include "umref.hpp"

#include <math.h>
#include <stdint.h>
#include <string.h>

namespace {

// The length of o as a preallocation guess; dflt when o cannot tell (its
// error is cleared).
int length_guess(UmObject *o, int dflt) {
    int n = UmObject_Size(o);
    if (n < 0) {
        UmErr_Clear();
        return dflt;
    }
    return n;
}

// Stores item (reference taken over) as item k of a result list that was
// made with guess empty slots and filled in order; past the guess it is
// appended. 0 or -1.
int store_item(UmObject *list, int k, int guess, UmObject *item) {
    if (k < guess) {
        UmList_SET_ITEM(list, k, item);
        return 0;
    }
    int r = UmList_Append(list, item);
    Um_DECREF(item);
    return r;
}

// Removes the empty slots a result list still has after produced items.
int trim_list(UmObject *list, int produced, int guess) {
    if (produced < guess)
        return UmList_SetSlice(list, produced, guess, nullptr);
    return 0;
}

// Calls func with one argument through a 1-tuple that is kept from call
// to call. The tuple only borrows the item during the call; when the
// function kept the tuple, the tuple gets its own reference to the item and
// a fresh tuple serves the next call, so that what the function kept stays
// whole. New reference or null.
UmObject *call_with_one(UmObject *func, UmRef &arg, UmObject *item) {
    if (!arg) {
        arg.reset(UmTuple_New(1));
        if (!arg)
            return nullptr;
    }
    UmTuple_SET_ITEM(arg.get(), 0, item);
    UmObject *result = UmObject_Call(func, arg.get(), nullptr);
    if (Um_REFCNT(arg.get()) > 1) {
        Um_INCREF(item);
        arg.reset();
    } else {
        UmTuple_SET_ITEM(arg.get(), 0, nullptr);
    }
    return result;
}

// The truth of func(item), or of item itself when func is None: 1, 0 or -1.
int keep_item(UmObject *func, UmRef &arg, UmObject *item) {
    if (func == Um_None)
        return UmObject_IsTrue(item);
    UmRef good(call_with_one(func, arg, item));
    if (!good)
        return -1;
    return UmObject_IsTrue(good.get());
}

// The item i of a str, unicode or tuple through its type's item slot.
UmObject *sequence_item(UmObject *seq, int i) {
    UmSequenceMethods *sq = Um_TYPE(seq)->tp_as_sequence;
    if (sq == nullptr || sq->sq_item == nullptr) {
        UmErr_SetString(UmExc_TypeError, "unindexable object");
        return nullptr;
    }
    return sq->sq_item(seq, i);
}

// The new size of a str or unicode result that needs `need` units: at
// least doubled, so that growing costs amortised linear time. -1 with
// MemoryError when the need does not fit a size.
int grown_size(int64_t need, int old) {
    if (need > INT_MAX) {
        UmErr_NoMemory();
        return -1;
    }
    int64_t doubled = 2 * (int64_t)old;
    if (doubled > need && doubled <= INT_MAX)
        return (int)doubled;
    return (int)need;
}

// What filter() over a str or a unicode needs of the type: its checks,
// size and characters, a new object and a resize of the result held in
// owner (0, or -1 with the error set).
struct StrText {
    using Char = char;
    static constexpr const char *wrong_item =
        "can't filter str to str: __getitem__ returned different type";
    static bool check(UmObject *o) { return UmString_Check(o); }
    static bool check_exact(UmObject *o) { return UmString_CheckExact(o); }
    static int size(UmObject *o) { return UmString_GET_SIZE(o); }
    static Char *chars(UmObject *o) { return UmString_AS_STRING(o); }
    static UmObject *make(int len) { return UmString_FromStringAndSize(nullptr, len); }
    static int resize(UmRef &owner, int len) {
        UmObject *r = owner.release();
        if (_UmString_Resize(&r, len) < 0)
            return -1;  // r is released
        owner.reset(r);
        return 0;
    }
};

struct UnicodeText {
    using Char = Um_UNICODE;
    static constexpr const char *wrong_item =
        "can't filter unicode to unicode: __getitem__ returned different type";
    static bool check(UmObject *o) { return UmUnicode_Check(o); }
    static bool check_exact(UmObject *o) { return UmUnicode_CheckExact(o); }
    static int size(UmObject *o) { return UmUnicode_GET_SIZE(o); }
    static Char *chars(UmObject *o) { return UmUnicode_AS_UNICODE(o); }
    static UmObject *make(int len) { return UmUnicode_FromUnicode(nullptr, len); }
    static int resize(UmRef &owner, int len) {
        UmObject *r = owner.release();
        int status = UmUnicode_Resize(&r, len);
        owner.reset(r);  // r is kept on failure
        return status;
    }
};

template <typename Text>
UmObject *filter_text(UmObject *func, UmObject *strobj) {
    int len = Text::size(strobj);
    if (func == Um_None && Text::check_exact(strobj)) {
        // No character of a real str or unicode is false and its items
        // are its characters.
        Um_INCREF(strobj);
        return strobj;
    }
    UmRef owner(Text::make(len));
    if (!owner)
        return nullptr;
    UmRef arg;
    int outlen = len;
    int j = 0;
    for (int i = 0; i < len; ++i) {
        UmRef item(sequence_item(strobj, i));
        if (!item)
            return nullptr;
        int ok = func == Um_None ? 1 : keep_item(func, arg, item.get());
        if (ok < 0)
            return nullptr;
        if (!ok)
            continue;
        if (!Text::check(item.get())) {
            UmErr_SetString(UmExc_TypeError, Text::wrong_item);
            return nullptr;
        }
        int reslen = Text::size(item.get());
        if (reslen == 1) {
            Text::chars(owner.get())[j++] = Text::chars(item.get())[0];
            continue;
        }
        // Room for this item and one character per item still to come.
        int64_t need = (int64_t)j + reslen + (len - i - 1);
        if (need > outlen) {
            int newlen = grown_size(need, outlen);
            if (newlen < 0 || Text::resize(owner, newlen) < 0)
                return nullptr;
            outlen = newlen;
        }
        memcpy(Text::chars(owner.get()) + j, Text::chars(item.get()),
               (size_t)reslen * sizeof(typename Text::Char));
        j += reslen;
    }
    if (j < outlen && Text::resize(owner, j) < 0)
        return nullptr;
    return owner.release();
}

UmObject *filter_tuple(UmObject *func, UmObject *tuple) {
    int len = UmTuple_GET_SIZE(tuple);
    if (len == 0) {
        if (UmTuple_CheckExact(tuple)) {
            Um_INCREF(tuple);
            return tuple;
        }
        return UmTuple_New(0);
    }
    UmSequenceMethods *sq = Um_TYPE(tuple)->tp_as_sequence;
    if (sq == nullptr || sq->sq_item == nullptr) {
        UmErr_SetString(UmExc_TypeError, "filter(): unsubscriptable tuple");
        return nullptr;
    }
    UmRef owner(UmTuple_New(len));
    if (!owner)
        return nullptr;
    UmRef arg;
    int j = 0;
    for (int i = 0; i < len; ++i) {
        UmObject *item = sq->sq_item(tuple, i);
        if (item == nullptr)
            return nullptr;
        int ok = keep_item(func, arg, item);
        if (ok > 0) {
            UmTuple_SET_ITEM(owner.get(), j++, item);
        } else {
            Um_DECREF(item);
            if (ok < 0)
                return nullptr;
        }
    }
    UmObject *r = owner.release();
    if (_UmTuple_Resize(&r, j) < 0)
        return nullptr;
    return r;
}

}  // namespace

extern "C" {

UmObject *_UmBuiltin_Apply(UmObject *, UmObject *args) {
    UmObject *func, *alist = nullptr, *kwdict = nullptr;
    if (!UmArg_UnpackTuple(args, "apply", 1, 3, &func, &alist, &kwdict))
        return nullptr;
    UmRef converted;
    if (alist != nullptr && !UmTuple_Check(alist)) {
        if (!UmSequence_Check(alist)) {
            UmErr_Format(UmExc_TypeError, "apply() arg 2 expected sequence, found %s",
                         Um_TYPE(alist)->tp_name);
            return nullptr;
        }
        converted.reset(UmSequence_Tuple(alist));
        if (!converted)
            return nullptr;
        alist = converted.get();
    }
    if (kwdict != nullptr && !UmDict_Check(kwdict)) {
        UmErr_Format(UmExc_TypeError, "apply() arg 3 expected dictionary, found %s",
                     Um_TYPE(kwdict)->tp_name);
        return nullptr;
    }
    return UmEval_CallObjectWithKeywords(func, alist, kwdict);
}

UmObject *_UmBuiltin_Filter(UmObject *, UmObject *args) {
    UmObject *func, *seq;
    if (!UmArg_UnpackTuple(args, "filter", 2, 2, &func, &seq))
        return nullptr;
    if (UmString_Check(seq))
        return filter_text<StrText>(func, seq);
    if (UmUnicode_Check(seq))
        return filter_text<UnicodeText>(func, seq);
    if (UmTuple_Check(seq))
        return filter_tuple(func, seq);

    UmRef it(UmObject_GetIter(seq));
    if (!it)
        return nullptr;
    int guess = length_guess(seq, 8);
    UmRef result(UmList_New(guess));
    if (!result)
        return nullptr;
    // With the bool type as the function the item's own truth decides, as
    // with None, without a call.
    if (func == (UmObject *)&UmBool_Type)
        func = Um_None;
    UmRef arg;
    int j = 0;
    for (;;) {
        UmObject *item = UmIter_Next(it.get());
        if (item == nullptr) {
            if (UmErr_Occurred())
                return nullptr;
            break;
        }
        int ok = keep_item(func, arg, item);
        if (ok > 0) {
            if (store_item(result.get(), j++, guess, item) < 0)
                return nullptr;
        } else {
            Um_DECREF(item);
            if (ok < 0)
                return nullptr;
        }
    }
    if (trim_list(result.get(), j, guess) < 0)
        return nullptr;
    return result.release();
}

UmObject *_UmBuiltin_Map(UmObject *, UmObject *args) {
    int n = UmTuple_GET_SIZE(args);
    if (n < 2) {
        UmErr_SetString(UmExc_TypeError, "map() requires at least two args");
        return nullptr;
    }
    UmObject *func = UmTuple_GET_ITEM(args, 0);
    n--;
    if (func == Um_None && n == 1)
        return UmSequence_List(UmTuple_GET_ITEM(args, 1));

    struct Sequence {
        UmObject *it;
        bool exhausted;
    };
    // n is below the size of a tuple, so the product fits.
    Sequence *seqs = (Sequence *)UmMem_Malloc((size_t)n * sizeof(Sequence));
    if (seqs == nullptr)
        return UmErr_NoMemory();
    for (int i = 0; i < n; i++)
        seqs[i] = {nullptr, false};

    UmObject *result = nullptr;
    int guess = 0;
    int produced = 0;
    for (int i = 0; i < n; i++) {
        UmObject *seq = UmTuple_GET_ITEM(args, i + 1);
        seqs[i].it = UmObject_GetIter(seq);
        if (seqs[i].it == nullptr) {
            UmErr_Format(UmExc_TypeError, "argument %d to map() must support iteration", i + 2);
            goto fail;
        }
        int len = length_guess(seq, 8);
        if (len > guess)
            guess = len;
    }
    result = UmList_New(guess);
    if (result == nullptr)
        goto fail;
    for (;;) {
        UmObject *alist = UmTuple_New(n);
        if (alist == nullptr)
            goto fail;
        int numactive = 0;
        for (int j = 0; j < n; j++) {
            UmObject *item = nullptr;
            if (!seqs[j].exhausted) {
                item = UmIter_Next(seqs[j].it);
                if (item != nullptr) {
                    numactive++;
                } else if (UmErr_Occurred()) {
                    Um_DECREF(alist);
                    goto fail;
                } else {
                    seqs[j].exhausted = true;
                }
            }
            if (item == nullptr) {
                item = Um_None;
                Um_INCREF(item);
            }
            UmTuple_SET_ITEM(alist, j, item);
        }
        if (numactive == 0) {
            Um_DECREF(alist);
            break;
        }
        UmObject *value = alist;
        if (func != Um_None) {
            value = UmEval_CallObjectWithKeywords(func, alist, nullptr);
            Um_DECREF(alist);
            if (value == nullptr)
                goto fail;
        }
        if (store_item(result, produced++, guess, value) < 0)
            goto fail;
    }
    if (trim_list(result, produced, guess) < 0)
        goto fail;
    for (int i = 0; i < n; i++)
        Um_XDECREF(seqs[i].it);
    UmMem_Free(seqs);
    return result;

fail:
    Um_XDECREF(result);
    for (int i = 0; i < n; i++)
        Um_XDECREF(seqs[i].it);
    UmMem_Free(seqs);
    return nullptr;
}

}  // extern "C"

namespace {

// min() and max(): the first item that no later item beats under op.
UmObject *min_max(UmObject *args, int op, const char *name) {
    UmObject *v = args;
    if (UmTuple_GET_SIZE(args) <= 1 && !UmArg_UnpackTuple(args, name, 1, 1, &v))
        return nullptr;
    UmRef it(UmObject_GetIter(v));
    if (!it)
        return nullptr;
    UmRef best;
    for (;;) {
        UmRef item(UmIter_Next(it.get()));
        if (!item) {
            if (UmErr_Occurred())
                return nullptr;
            break;
        }
        if (!best) {
            best = std::move(item);
            continue;
        }
        int cmp = UmObject_RichCompareBool(item.get(), best.get(), op);
        if (cmp < 0)
            return nullptr;
        if (cmp > 0)
            best = std::move(item);
    }
    if (!best)
        UmErr_Format(UmExc_ValueError, "%s() arg is an empty sequence", name);
    return best.release();
}

// The count of lo, lo + step, ... below hi, for step > 0, in unsigned
// arithmetic so that no intermediate overflows.
unsigned long range_count(long lo, long hi, unsigned long step) {
    if (lo >= hi)
        return 0;
    unsigned long diff = (unsigned long)hi - (unsigned long)lo - 1;
    return diff / step + 1;
}

// The count of (lo, hi, step) for int or long operands with step > 0;
// -1 with OverflowError when it does not fit an int, -1 with the error of
// the arithmetic when that fails.
int range_count_longs(UmObject *lo, UmObject *hi, UmObject *step) {
    int c = UmObject_Compare(lo, hi);
    if (UmErr_Occurred())
        return -1;
    if (c >= 0)
        return 0;
    UmRef one(UmLong_FromLong(1));
    if (!one)
        return -1;
    UmRef span(UmNumber_Subtract(hi, lo));
    if (!span)
        return -1;
    UmRef diff(UmNumber_Subtract(span.get(), one.get()));
    if (!diff)
        return -1;
    UmRef quot(UmNumber_FloorDivide(diff.get(), step));
    if (!quot)
        return -1;
    UmRef count(UmNumber_Add(quot.get(), one.get()));
    if (!count)
        return -1;
    long n = UmLong_AsLong(count.get());
    if (UmErr_Occurred() || n < 0) {
        UmErr_Clear();
        UmErr_SetString(UmExc_OverflowError, "range() result has too many items");
        return -1;
    }
    return (int)n;
}

// range() over ints and longs of any size: the form taken when the
// arguments do not all fit a native long.
UmObject *range_longs(UmObject *args) {
    UmObject *ilow, *ihigh = nullptr, *istep = nullptr;
    if (!UmArg_UnpackTuple(args, "range", 1, 3, &ilow, &ihigh, &istep))
        return nullptr;
    UmRef zero(UmLong_FromLong(0));
    if (!zero)
        return nullptr;
    if (ihigh == nullptr) {
        ihigh = ilow;
        ilow = zero.get();
    }
    UmRef one;
    if (istep == nullptr) {
        one.reset(UmLong_FromLong(1));
        if (!one)
            return nullptr;
        istep = one.get();
    }
    struct {
        UmObject *value;
        const char *what;
    } const checks[] = {{ilow, "start"}, {ihigh, "end"}, {istep, "step"}};
    for (const auto &check : checks) {
        if (!UmInt_Check(check.value) && !UmLong_Check(check.value)) {
            UmErr_Format(UmExc_TypeError, "range() integer %s argument expected, got %s.",
                         check.what, Um_TYPE(check.value)->tp_name);
            return nullptr;
        }
    }
    int c;
    if (UmObject_Cmp(istep, zero.get(), &c) < 0)
        return nullptr;
    if (c == 0) {
        UmErr_SetString(UmExc_ValueError, "range() step argument must not be zero");
        return nullptr;
    }
    int n;
    if (c > 0) {
        n = range_count_longs(ilow, ihigh, istep);
    } else {
        UmRef neg(UmNumber_Negative(istep));
        if (!neg)
            return nullptr;
        n = range_count_longs(ihigh, ilow, neg.get());
    }
    if (n < 0)
        return nullptr;
    UmRef v(UmList_New(n));
    if (!v)
        return nullptr;
    UmRef cur = UmRef::borrow(ilow);
    for (int i = 0; i < n; i++) {
        UmObject *w = UmNumber_Long(cur.get());
        if (w == nullptr)
            return nullptr;
        UmList_SET_ITEM(v.get(), i, w);
        cur.reset(UmNumber_Add(cur.get(), istep));
        if (!cur)
            return nullptr;
    }
    return v.release();
}

}  // namespace

extern "C" {

UmObject *_UmBuiltin_Max(UmObject *, UmObject *args) { return min_max(args, Um_GT, "max"); }

UmObject *_UmBuiltin_Min(UmObject *, UmObject *args) { return min_max(args, Um_LT, "min"); }

UmObject *_UmBuiltin_Range(UmObject *, UmObject *args) {
    long ilow = 0, ihigh = 0, istep = 1;
    int nargs = UmTuple_GET_SIZE(args);
    bool exact = nargs >= 1 && nargs <= 3;
    for (int i = 0; exact && i < nargs; i++)
        exact = UmInt_CheckExact(UmTuple_GET_ITEM(args, i));
    if (exact) {
        // The common case, read without the format parser.
        long values[3] = {0, 0, 1};
        for (int i = 0; i < nargs; i++)
            values[i] = UmInt_AS_LONG(UmTuple_GET_ITEM(args, i));
        if (nargs == 1) {
            ihigh = values[0];
        } else {
            ilow = values[0];
            ihigh = values[1];
            istep = values[2];
        }
    } else {
        int ok = nargs <= 1
                     ? UmArg_ParseTuple(args, "l;range() requires 1-3 int arguments", &ihigh)
                     : UmArg_ParseTuple(args, "ll|l;range() requires 1-3 int arguments", &ilow,
                                        &ihigh, &istep);
        if (!ok) {
            UmErr_Clear();
            return range_longs(args);
        }
    }
    if (istep == 0) {
        UmErr_SetString(UmExc_ValueError, "range() step argument must not be zero");
        return nullptr;
    }
    unsigned long count = istep > 0 ? range_count(ilow, ihigh, (unsigned long)istep)
                                    : range_count(ihigh, ilow, 0UL - (unsigned long)istep);
    if (count > (unsigned long)INT_MAX) {
        UmErr_SetString(UmExc_OverflowError, "range() result has too many items");
        return nullptr;
    }
    int n = (int)count;
    UmObject *v = UmList_New(n);
    if (v == nullptr)
        return nullptr;
    // Every value lies between start and stop; the unsigned running value
    // never overflows a signed long on the way.
    unsigned long cur = (unsigned long)ilow;
    for (int i = 0; i < n; i++) {
        UmObject *w = UmInt_FromLong((long)cur);
        if (w == nullptr) {
            Um_DECREF(v);
            return nullptr;
        }
        UmList_SET_ITEM(v, i, w);
        cur += (unsigned long)istep;
    }
    return v;
}

UmObject *_UmBuiltin_Reduce(UmObject *, UmObject *args) {
    UmObject *func, *seq, *initial = nullptr;
    if (!UmArg_UnpackTuple(args, "reduce", 2, 3, &func, &seq, &initial))
        return nullptr;
    UmRef result = UmRef::borrow(initial);
    UmRef it(UmObject_GetIter(seq));
    if (!it) {
        UmErr_SetString(UmExc_TypeError, "reduce() arg 2 must support iteration");
        return nullptr;
    }
    UmRef pair(UmTuple_New(2));
    if (!pair)
        return nullptr;
    for (;;) {
        // The function kept the last argument tuple: it must not change.
        if (Um_REFCNT(pair.get()) > 1) {
            pair.reset(UmTuple_New(2));
            if (!pair)
                return nullptr;
        }
        UmObject *item = UmIter_Next(it.get());
        if (item == nullptr) {
            if (UmErr_Occurred())
                return nullptr;
            break;
        }
        if (!result) {
            result.reset(item);
            continue;
        }
        UmTuple_SetItem(pair.get(), 0, result.release());
        UmTuple_SetItem(pair.get(), 1, item);
        result.reset(UmEval_CallObjectWithKeywords(func, pair.get(), nullptr));
        if (!result)
            return nullptr;
    }
    if (!result)
        UmErr_SetString(UmExc_TypeError, "reduce() of empty sequence with no initial value");
    return result.release();
}

UmObject *_UmBuiltin_Round(UmObject *, UmObject *args) {
    double number;
    int ndigits = 0;
    if (!UmArg_ParseTuple(args, "d|i:round", &number, &ndigits))
        return nullptr;
    // 10 ** |ndigits|; once it overflows to infinity it stays there.
    double f = 1.0;
    unsigned int i = ndigits < 0 ? 0u - (unsigned int)ndigits : (unsigned int)ndigits;
    while (i-- > 0 && !isinf(f))
        f *= 10.0;
    double x = ndigits < 0 ? number / f : number * f;
    x = x >= 0.0 ? floor(x + 0.5) : ceil(x - 0.5);
    x = ndigits < 0 ? x * f : x / f;
    if (isfinite(number) && !isfinite(x)) {
        // The scaling overflowed: with more digits than a double holds the
        // number is its own rounding, and rounded to a power of ten beyond
        // the range of doubles it is zero.
        if (ndigits >= 0)
            x = number;
        else if (isinf(f))
            x = copysign(0.0, number);
    }
    return UmFloat_FromDouble(x);
}

UmObject *_UmBuiltin_Sorted(UmObject *, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"iterable", "cmp", "key", "reverse", nullptr};
    UmObject *seq, *compare = nullptr, *keyfunc = nullptr;
    int reverse = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "O|OOi:sorted", kwlist, &seq, &compare,
                                     &keyfunc, &reverse))
        return nullptr;
    UmRef newlist(UmSequence_List(seq));
    if (!newlist)
        return nullptr;
    UmRef sort(UmObject_GetAttrString(newlist.get(), "sort"));
    if (!sort)
        return nullptr;
    UmRef newargs(UmTuple_GetSlice(args, 1, 4));
    if (!newargs)
        return nullptr;
    UmRef v(UmObject_Call(sort.get(), newargs.get(), kwds));
    if (!v)
        return nullptr;
    return newlist.release();
}

UmObject *_UmBuiltin_Sum(UmObject *, UmObject *args) {
    UmObject *seq, *start = nullptr;
    if (!UmArg_UnpackTuple(args, "sum", 1, 2, &seq, &start))
        return nullptr;
    UmRef it(UmObject_GetIter(seq));
    if (!it)
        return nullptr;
    UmRef result;
    if (start == nullptr) {
        result.reset(UmInt_FromLong(0));
        if (!result)
            return nullptr;
    } else {
        if (UmObject_TypeCheck(start, &UmBaseString_Type)) {
            UmErr_SetString(UmExc_TypeError,
                            "sum() can't sum strings [use ''.join(seq) instead]");
            return nullptr;
        }
        result = UmRef::borrow(start);
    }
    for (;;) {
        UmRef item(UmIter_Next(it.get()));
        if (!item) {
            if (UmErr_Occurred())
                return nullptr;
            break;
        }
        result.reset(UmNumber_Add(result.get(), item.get()));
        if (!result)
            return nullptr;
    }
    return result.release();
}

UmObject *_UmBuiltin_Zip(UmObject *, UmObject *args) {
    int itemsize = UmTuple_GET_SIZE(args);
    if (itemsize == 0)
        return UmList_New(0);
    // The shortest length; an argument that cannot tell makes the guess a
    // small fixed one, lest a huge lazy sequence lead it astray.
    int guess = -1;
    for (int i = 0; i < itemsize; ++i) {
        int len = UmObject_Size(UmTuple_GET_ITEM(args, i));
        if (len < 0) {
            UmErr_Clear();
            guess = -1;
            break;
        }
        if (guess < 0 || len < guess)
            guess = len;
    }
    if (guess < 0)
        guess = 10;
    UmRef result(UmList_New(guess));
    if (!result)
        return nullptr;
    UmRef iters(UmTuple_New(itemsize));
    if (!iters)
        return nullptr;
    for (int i = 0; i < itemsize; ++i) {
        UmObject *it = UmObject_GetIter(UmTuple_GET_ITEM(args, i));
        if (it == nullptr) {
            if (UmErr_ExceptionMatches(UmExc_TypeError))
                UmErr_Format(UmExc_TypeError, "zip argument #%d must support iteration", i + 1);
            return nullptr;
        }
        UmTuple_SET_ITEM(iters.get(), i, it);
    }
    int produced = 0;
    for (;;) {
        UmRef next(UmTuple_New(itemsize));
        if (!next)
            return nullptr;
        for (int j = 0; j < itemsize; j++) {
            UmObject *item = UmIter_Next(UmTuple_GET_ITEM(iters.get(), j));
            if (item == nullptr) {
                if (UmErr_Occurred())
                    return nullptr;
                if (trim_list(result.get(), produced, guess) < 0)
                    return nullptr;
                return result.release();
            }
            UmTuple_SET_ITEM(next.get(), j, item);
        }
        if (store_item(result.get(), produced++, guess, next.release()) < 0)
            return nullptr;
    }
}

}  // extern "C"
