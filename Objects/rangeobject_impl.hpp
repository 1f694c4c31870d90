// The xrange iterator's record as the evaluation loop sees it, so that a
// for loop over an xrange steps the iterator without a call. Only
// rangeobject.cpp and the loop use this.
#ifndef UM_RANGEOBJECT_IMPL_HPP
#define UM_RANGEOBJECT_IMPL_HPP

#include "Umbrix.h"

struct UmRangeIterObject {
    UmObject_HEAD
    long ri_index;
    long ri_start;
    long ri_step;
    long ri_len;
};

// start + i * step with 32-bit wrap-around; the callers' values always
// lie inside the progression, whose ends fit 32 bits.
inline long _UmRange_Value(long start, long i, long step) {
    return (long)((unsigned long)start + (unsigned long)i * (unsigned long)step);
}

// xrange(ilow, ihigh, istep) of plain values, with the checks of the
// constructor: a zero step and too many items fail.
UmObject *_UmRange_Make(long ilow, long ihigh, long istep);

// The start, stop and step of xrange called with the n (1 to 3) arguments
// at args, as its constructor reads them, when all are exact ints; false
// for any other argument (the constructor itself then converts them).
inline bool _UmRange_IntArgs(UmObject *const *args, int n, long bounds[3]) {
    bounds[0] = 0;
    bounds[2] = 1;
    for (int i = 0; i < n; i++) {
        if (!UmInt_CheckExact(args[i]))
            return false;
        bounds[n == 1 ? 1 : i] = UmInt_AS_LONG(args[i]);
    }
    return true;
}

#endif /* UM_RANGEOBJECT_IMPL_HPP */
