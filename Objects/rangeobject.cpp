// xrange: a constant-size arithmetic progression of plain ints (start,
// step, number of values), producing its values on demand; and its
// iterator. Everything is computed in 32-bit signed arithmetic.
#define UM_SOURCE_FILE "Objects/rangeobject"
#include "Umbrix.h"
#include "rangeobject_impl.hpp"

namespace {

// Represents an integer progression by three numbers and computes its values when asked, for
// indexing, printing and iteration. Script calls arrive in range_new, which parses the arguments
// and leaves the checks to _UmRange_Make; UmRange_New is a separate entry that takes a length
// instead of a stop. Both store a non-negative length and a non-zero step, and the code below
// relies on that. An iterator gets copies of start, step and length, so it holds no reference to
// the range, and walking backwards is just another progression with the step negated.
struct UmRangeObject {
    UmObject_HEAD
    long rg_start;
    long rg_step;
    long rg_len;
};

inline UmRangeObject *as_range(UmObject *o) { return (UmRangeObject *)o; }
inline UmRangeIterObject *as_iter(UmObject *o) { return (UmRangeIterObject *)o; }

inline long range_value(long start, long i, long step) { return _UmRange_Value(start, i, step); }

// Number of values of lo, lo + step, ... below hi (step > 0), counted in
// unsigned arithmetic; more than LONG_MAX values come back as a negative
// number.
long get_len_of_range(long lo, long hi, long step) {
    if (lo >= hi)
        return 0;
    // For 0, 10 and 3 this gives 9 / 3 + 1 = 4, the values 0, 3, 6 and 9. The widest span,
    // LONG_MIN to LONG_MAX by 1, gives 4294967295, which still fits unsigned and becomes -1 in the
    // cast.
    unsigned long diff = (unsigned long)hi - (unsigned long)lo - 1UL;
    return (long)(diff / (unsigned long)step + 1UL);
}

}  // namespace

extern "C" {

UmObject *UmRange_New(long start, long len, long step, int reps) {
    if (reps != 1) {
        UmErr_SetString(UmExc_ValueError, "UmRange_New's 'repetitions' argument must be 1");
        return nullptr;
    }
    if (len < 0 || step == 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmRangeObject *obj = (UmRangeObject *)_UmObject_New(&UmRange_Type);
    if (obj == nullptr)
        return nullptr;
    // Empty progressions are stored in one form, so they print as xrange(0) whatever start and
    // step were passed.
    if (len == 0) {
        start = 0;
        step = 1;
    } else {
        // The last value must leave room for one more step.
        long long last = (long long)start + (long long)(len - 1) * step;
        // The step is moved to the limit's side of the comparison. Start LONG_MAX, length 1 and
        // step 1 compares 2147483647 with 2147483646 and is refused, although the single value
        // itself would fit.
        bool overflow = step > 0 ? last > (long long)LONG_MAX - step
                                 : last < (long long)LONG_MIN - step;
        if (overflow) {
            UmErr_SetString(UmExc_OverflowError, "integer addition");
            UmObject_Free(obj);
            return nullptr;
        }
    }
    obj->rg_start = start;
    obj->rg_len = len;
    obj->rg_step = step;
    return (UmObject *)obj;
}

}  // extern "C"

// Serves both types here: neither object holds references, so giving back its memory is enough.
static void range_dealloc(UmObject *r) { UmObject_Free(r); }

static UmObject *range_new(UmTypeObject *type, UmObject *args, UmObject *kw) {
    long ilow = 0, ihigh = 0, istep = 1;
    Um_UNUSED(type);
    Um_UNUSED(kw);
    // A single argument is the stop, leaving start 0 and step 1. An empty tuple also goes this way
    // and fails in the parser, because the format demands one value.
    if (UmTuple_Size(args) <= 1) {
        if (!UmArg_ParseTuple(args, "l;xrange() requires 1-3 int arguments", &ihigh))
            return nullptr;
    } else {
        if (!UmArg_ParseTuple(args, "ll|l;xrange() requires 1-3 int arguments", &ilow, &ihigh,
                              &istep))
            return nullptr;
    }
    return _UmRange_Make(ilow, ihigh, istep);
}

UmObject *_UmRange_Make(long ilow, long ihigh, long istep) {
    if (istep == 0) {
        UmErr_SetString(UmExc_ValueError, "xrange() arg 3 must not be zero");
        return nullptr;
    }
    long n;
    // A falling progression is counted as the rising one with its bounds swapped: 10, 0, -3 is
    // counted from 0 to 10 by 3, giving 4 values (10, 7, 4, 1). The step is negated in unsigned
    // arithmetic because LONG_MIN has no positive counterpart in a long.
    if (istep > 0)
        n = get_len_of_range(ilow, ihigh, istep);
    else
        n = get_len_of_range(ihigh, ilow, (long)(0UL - (unsigned long)istep));
    if (n < 0) {
        UmErr_SetString(UmExc_OverflowError, "xrange() result has too many items");
        return nullptr;
    }
    UmRangeObject *obj = (UmRangeObject *)_UmObject_New(&UmRange_Type);
    if (obj == nullptr)
        return nullptr;
    // Unlike UmRange_New, an empty result keeps its start and step, and one step past the last
    // value may lie outside 32 bits.
    obj->rg_start = ilow;
    obj->rg_len = n;
    obj->rg_step = istep;
    return (UmObject *)obj;
}

static UmObject *range_item(UmObject *o, int i) {
    UmRangeObject *r = as_range(o);
    if (i < 0 || i >= r->rg_len) {
        UmErr_SetString(UmExc_IndexError, "xrange object index out of range");
        return nullptr;
    }
    return UmInt_FromLong(range_value(r->rg_start, i, r->rg_step));
}

static int range_length(UmObject *o) { return (int)as_range(o)->rg_len; }

// The stop shown is start + len * step, computed in 64 bits so that a
// progression ending near the limits shows its true stop.
static UmObject *range_repr(UmObject *o) {
    UmRangeObject *r = as_range(o);
    if (r->rg_start == 0 && r->rg_step == 1)
        return UmString_FromFormat("xrange(%ld)", r->rg_len);
    char buf[100];
    // This is the normalized stop, not the one passed in: xrange(0, 10, 3) has 4 values and shows
    // as xrange(0, 12, 3).
    long long stop = (long long)r->rg_start + (long long)r->rg_len * r->rg_step;
    if (r->rg_step == 1)
        UmOS_snprintf(buf, sizeof(buf), "xrange(%ld, %lld)", r->rg_start, stop);
    else
        UmOS_snprintf(buf, sizeof(buf), "xrange(%ld, %lld, %ld)", r->rg_start, stop,
                      r->rg_step);
    return UmString_FromString(buf);
}

static UmObject *make_range_iter(long start, long step, long len) {
    UmRangeIterObject *it = (UmRangeIterObject *)_UmObject_New(&UmRangeIter_Type);
    if (it == nullptr)
        return nullptr;
    it->ri_index = 0;
    it->ri_start = start;
    it->ri_step = step;
    it->ri_len = len;
    return (UmObject *)it;
}

static UmObject *range_iter(UmObject *seq) {
    if (!UmRange_Check(seq)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmRangeObject *r = as_range(seq);
    return make_range_iter(r->rg_start, r->rg_step, r->rg_len);
}

static UmObject *range_reverse(UmObject *seq, UmObject *) {
    if (!UmRange_Check(seq)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmRangeObject *r = as_range(seq);
    // Starts at the last value and steps back: 0, 3, 6, 9 becomes start 9, step -3, length 4. An
    // empty range has no last value, so its start is used and never produced.
    long start = r->rg_len == 0 ? r->rg_start : range_value(r->rg_start, r->rg_len - 1, r->rg_step);
    return make_range_iter(start, (long)(0UL - (unsigned long)r->rg_step), r->rg_len);
}

static UmSequenceMethods range_as_sequence = {
    .sq_length = range_length,
    .sq_item = range_item,
};

static UmMethodDef range_methods[] = {
    {"__reversed__", UmCFunction_CAST(range_reverse), METH_NOARGS, "Returns a reverse iterator."},
    {nullptr, nullptr, 0, nullptr},
};

static const char range_doc[] =
    "xrange([start,] stop[, step]) -> xrange object\n\nLike range(), but instead of returning "
    "a list, returns an object that\ngenerates the numbers in the range on demand.  For "
    "looping, this is \nslightly faster than range() and more memory efficient.";

UmTypeObject UmRange_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "xrange",
    .tp_basicsize = sizeof(UmRangeObject),
    .tp_itemsize = 0,
    .tp_dealloc = range_dealloc,
    .tp_repr = range_repr,
    .tp_as_sequence = &range_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = range_doc,
    .tp_iter = range_iter,
    .tp_methods = range_methods,
    .tp_new = range_new,
};

static UmObject *rangeiter_next(UmObject *o) {
    UmRangeIterObject *r = as_iter(o);
    // The index moves on before the value object is created. Once it reaches the length, null is
    // returned with no error set, which means the end of the iteration.
    if (r->ri_index < r->ri_len)
        return UmInt_FromLong(range_value(r->ri_start, r->ri_index++, r->ri_step));
    return nullptr;
}

static int rangeiter_len(UmObject *o) {
    UmRangeIterObject *r = as_iter(o);
    // The length of an iterator is what is still to come, so it falls by one with each step.
    return (int)(r->ri_len - r->ri_index);
}

static UmSequenceMethods rangeiter_as_sequence = {
    .sq_length = rangeiter_len,
};

UmTypeObject UmRangeIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "rangeiterator",
    .tp_basicsize = sizeof(UmRangeIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = range_dealloc,
    .tp_as_sequence = &rangeiter_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = rangeiter_next,
};
