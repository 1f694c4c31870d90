// Slice objects, their resolution against a sequence length, and the
// Ellipsis singleton.
#define UM_SOURCE_FILE "Objects/sliceobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

namespace {

// Builds the objects behind extended slicing and turns their bounds into concrete indices for a
// sequence of a given length. A call to the slice type goes through slice_new into UmSlice_New,
// which stores Um_None for each absent part; the two resolvers later read Um_None as "use the
// default for this direction". UmSlice_GetIndices refuses bounds past the end, while
// UmSlice_GetIndicesEx clips them, counts the items and backs the indices method. The Ellipsis
// object shares nothing with slices.
UmObject *ellipsis_repr(UmObject *) { return UmString_FromString("Ellipsis"); }

}  // namespace

UmTypeObject UmEllipsis_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "ellipsis",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_repr = ellipsis_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
};

// The static object starts with one reference of its own, so balanced increments and decrements
// never bring it to zero.
UmObject _Um_EllipsisObject = {
    .ob_refcnt = 1,
    .ob_type = &UmEllipsis_Type,
};

extern "C" {

// Returns a new reference, or null if allocation fails. The slice takes its own reference to each
// part, so the caller keeps the ones it passed in.
UmObject *UmSlice_New(UmObject *start, UmObject *stop, UmObject *step) {
    UmSliceObject *obj = (UmSliceObject *)_UmObject_New(&UmSlice_Type);
    // Tested before any count is raised, so a failed allocation leaves nothing to undo.
    if (obj == nullptr)
        return nullptr;
    if (step == nullptr)
        step = Um_None;
    Um_INCREF(step);
    if (start == nullptr)
        start = Um_None;
    Um_INCREF(start);
    if (stop == nullptr)
        stop = Um_None;
    Um_INCREF(stop);
    obj->step = step;
    obj->start = start;
    obj->stop = stop;
    return (UmObject *)obj;
}

// The strict resolver: a part must be None or pass UmInt_Check, and a bad value returns -1 without
// this function setting an exception. Outputs may already be partly written by then.
int UmSlice_GetIndices(UmSliceObject *r, int length, int *start, int *stop, int *step) {
    // The step comes first because its sign selects the defaults for the other two.
    if (r->step == Um_None) {
        *step = 1;
    } else {
        if (!UmInt_Check(r->step))
            return -1;
        *step = (int)UmInt_AsLong(r->step);
    }
    if (r->start == Um_None) {
        *start = *step < 0 ? length - 1 : 0;
    } else {
        if (!UmInt_Check(r->start))
            return -1;
        *start = (int)UmInt_AsLong(r->start);
        if (*start < 0)
            *start += length;
    }
    if (r->stop == Um_None) {
        *stop = *step < 0 ? -1 : length;
    } else {
        if (!UmInt_Check(r->stop))
            return -1;
        *stop = (int)UmInt_AsLong(r->stop);
        if (*stop < 0)
            *stop += length;
    }
    if (*stop > length)
        return -1;
    // A start at the end is refused too: with length 5, start 5 returns -1, and so does a None
    // start with length 0.
    if (*start >= length)
        return -1;
    if (*step == 0)
        return -1;
    return 0;
}

// Returns 0 with all four outputs set, or -1 on failure. Out-of-range bounds are not an error
// here; they are moved to the nearest edge that suits the direction of the step.
int UmSlice_GetIndicesEx(UmSliceObject *r, int length, int *start, int *stop, int *step,
                         int *slicelength) {
    int defstart, defstop;
    if (r->step == Um_None) {
        *step = 1;
    } else {
        if (!_UmEval_SliceIndex(r->step, step))
            return -1;
        if (*step == 0) {
            UmErr_SetString(UmExc_ValueError, "slice step cannot be zero");
            return -1;
        }
    }
    // Walking backwards runs from the last item to just before index 0, so length 5 with step -1
    // defaults to start 4 and stop -1.
    defstart = *step < 0 ? length - 1 : 0;
    defstop = *step < 0 ? -1 : length;

    if (r->start == Um_None) {
        *start = defstart;
    } else {
        if (!_UmEval_SliceIndex(r->start, start))
            return -1;
        if (*start < 0)
            *start += length;
        // Still negative after adding the length means before the first item. With length 5, start
        // -8 becomes -3, then 0 going forwards, or -1 going backwards, where nothing is left to
        // visit.
        if (*start < 0)
            *start = (*step < 0) ? -1 : 0;
        // With length 5, start 9 becomes 5 going forwards, which selects nothing, but 4 going
        // backwards, where the walk begins at the last item.
        if (*start >= length)
            *start = (*step < 0) ? length - 1 : length;
    }
    if (r->stop == Um_None) {
        *stop = defstop;
    } else {
        if (!_UmEval_SliceIndex(r->stop, stop))
            return -1;
        if (*stop < 0)
            *stop += length;
        // This -1 is an end marker and must not have the length added again. Under a positive step
        // it lies below every clipped start, so the count becomes zero.
        if (*stop < 0)
            *stop = -1;
        if (*stop > length)
            *stop = length;
    }
    // Empty ranges are settled first, since the divisions below assume at least one item. They
    // round up by moving one toward start: 0 to 10 by 3 gives 9 / 3 + 1 = 4, and 9 to -1 by -3
    // gives -9 / -3 + 1 = 4.
    if ((*step < 0 && *stop >= *start) || (*step > 0 && *start >= *stop))
        *slicelength = 0;
    else if (*step < 0)
        *slicelength = (int)(((long long)*stop - *start + 1) / *step + 1);
    else
        *slicelength = (int)(((long long)*stop - *start - 1) / *step + 1);
    return 0;
}

}  // extern "C"

namespace {

void slice_dealloc(UmObject *op) {
    UmSliceObject *r = (UmSliceObject *)op;
    // A slice may hold a slice: long chains are freed from the deferred chain.
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_DECREF(r->step);
    // No null checks are needed, because UmSlice_New stores Um_None for a missing part.
    Um_DECREF(r->start);
    Um_DECREF(r->stop);
    UmObject_Free(r);
    Um_TRASHCAN_SAFE_END(op)
}

UmObject *slice_new(UmTypeObject *, UmObject *args, UmObject *) {
    UmObject *start = nullptr, *stop = nullptr, *step = nullptr;
    if (!UmArg_UnpackTuple(args, "slice", 1, 3, &start, &stop, &step))
        return nullptr;
    // slice(x) is slice(None, x, None).
    if (stop == nullptr) {
        // Only an argument that was not passed is null here; slice(1, None) has a stop, so its
        // start stays 1.
        stop = start;
        start = nullptr;
    }
    return UmSlice_New(start, stop, step);
}

UmObject *slice_repr(UmObject *op) {
    UmSliceObject *r = (UmSliceObject *)op;
    UmObject *s = UmString_FromString("slice(");
    UmRef comma(UmString_FromString(", "));
    if (!comma) {
        // Unlike comma, which its UmRef releases, s is a plain owned pointer and must be dropped
        // by hand.
        Um_XDECREF(s);
        return nullptr;
    }
    UmString_ConcatAndDel(&s, UmObject_Repr(r->start));
    // The separator is used twice, so it is appended without giving up its reference; the freshly
    // made pieces are handed over and consumed.
    UmString_Concat(&s, comma.get());
    UmString_ConcatAndDel(&s, UmObject_Repr(r->stop));
    UmString_Concat(&s, comma.get());
    UmString_ConcatAndDel(&s, UmObject_Repr(r->step));
    UmString_ConcatAndDel(&s, UmString_FromString(")"));
    return s;
}

// Orders like a tuple: start decides first, then stop, then step. A failed comparison returns -2,
// which keeps it apart from a result meaning "less".
int slice_compare(UmObject *vv, UmObject *ww) {
    UmSliceObject *v = (UmSliceObject *)vv, *w = (UmSliceObject *)ww;
    if (v == w)
        return 0;
    int result = 0;
    if (UmObject_Cmp(v->start, w->start, &result) < 0)
        return -2;
    if (result != 0)
        return result;
    if (UmObject_Cmp(v->stop, w->stop, &result) < 0)
        return -2;
    if (result != 0)
        return result;
    if (UmObject_Cmp(v->step, w->step, &result) < 0)
        return -2;
    return result;
}

long slice_hash(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "unhashable type");
    return -1;
}

UmObject *slice_indices(UmObject *self, UmObject *len) {
    long ilen = UmInt_AsLong(len);
    // -1 is also a value the argument can hold, so only a pending exception marks failure; a
    // genuine -1 goes on to the negative length check.
    if (ilen == -1 && UmErr_Occurred())
        return nullptr;
    // The resolution adds the length to negative bounds: a negative length
    // describes no sequence and could overflow that sum.
    if (ilen < 0) {
        UmErr_SetString(UmExc_ValueError, "length should not be negative");
        return nullptr;
    }
    int start, stop, step, slicelength;
    if (UmSlice_GetIndicesEx((UmSliceObject *)self, (int)ilen, &start, &stop, &step,
                             &slicelength) < 0)
        return nullptr;
    return Um_BuildValue("(iii)", start, stop, step);
}

// The parts are exposed read-only, so attribute assignment cannot change a slice after creation.
// The null row ends the table.
UmMemberDef slice_members[] = {
    {"start", T_OBJECT, UM_MEMBER_OFFSET(UmSliceObject, start), READONLY, nullptr},
    {"stop", T_OBJECT, UM_MEMBER_OFFSET(UmSliceObject, stop), READONLY, nullptr},
    {"step", T_OBJECT, UM_MEMBER_OFFSET(UmSliceObject, step), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

UmMethodDef slice_methods[] = {
    {"indices", UmCFunction_CAST(slice_indices), METH_O,
     "S.indices(len) -> (start, stop, stride)\n"
     "\n"
     "Assuming a sequence of length len, calculate the start and stop\n"
     "indices, and the stride length of the extended slice described by\n"
     "S. Out of bounds indices are clipped in a manner consistent with the\n"
     "handling of normal slices."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

UmTypeObject UmSlice_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "slice",
    .tp_basicsize = sizeof(UmSliceObject),
    .tp_itemsize = 0,
    .tp_dealloc = slice_dealloc,
    .tp_compare = slice_compare,
    .tp_repr = slice_repr,
    .tp_hash = slice_hash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "slice([start,] stop[, step])\n"
              "\n"
              "Create a slice object.  This is used for extended slicing (e.g. a[0:10:2]).",
    .tp_methods = slice_methods,
    .tp_members = slice_members,
    .tp_new = slice_new,
};
