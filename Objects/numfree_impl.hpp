// The record allocators of ints and floats as the evaluation loop sees
// them: the cached small ints and the two free lists, so that the loop's
// fast paths make and release numbers without a call. Only intobject.cpp,
// floatobject.cpp and the loop use this.
#ifndef UM_NUMFREE_IMPL_HPP
#define UM_NUMFREE_IMPL_HPP

#include "Umbrix.h"

extern "C" {
// Free records, chained through ob_type.
extern UmIntObject *_UmInt_FreeList;
extern UmFloatObject *_UmFloat_FreeList;
// The ints SMALL_INT_MIN..SMALL_INT_MAX; each entry owns one reference
// (null before start-up).
extern UmIntObject *_UmInt_SmallInts[SMALL_INT_MAX - SMALL_INT_MIN + 1];
}

// Whether ival is one of the values that the small-int cache gives.
inline bool _UmInt_IsSmall(long ival) {
    return (unsigned long)ival - (unsigned long)SMALL_INT_MIN < (unsigned long)(SMALL_INT_MAX - SMALL_INT_MIN + 1);
}

// UmInt_FromLong, inline when the value is cached or a free record waits.
inline UmObject *_UmInt_FromLongInline(long ival) {
    if (_UmInt_IsSmall(ival)) {
        UmIntObject *v = _UmInt_SmallInts[ival - SMALL_INT_MIN];
        if (__builtin_expect(v != nullptr, 1)) {
            Um_INCREF(v);
            return (UmObject *)v;
        }
    } else if (UmIntObject *v = _UmInt_FreeList; __builtin_expect(v != nullptr, 1)) {
        _UmInt_FreeList = (UmIntObject *)(void *)v->ob_type;
        v->ob_type = &UmInt_Type;
        v->ob_refcnt = 1;
        v->iv_value = ival;
        return (UmObject *)v;
    }
    return UmInt_FromLong(ival);
}

// UmFloat_FromDouble, inline when a free record waits.
inline UmObject *_UmFloat_FromDoubleInline(double fval) {
    if (UmFloatObject *v = _UmFloat_FreeList; __builtin_expect(v != nullptr, 1)) {
        _UmFloat_FreeList = (UmFloatObject *)(void *)v->ob_type;
        v->ob_type = &UmFloat_Type;
        v->ob_refcnt = 1;
        v->fl_value = fval;
        return (UmObject *)v;
    }
    return UmFloat_FromDouble(fval);
}

// The int result of an operation whose operands the caller holds on its
// stack and will release: an exact int operand that only the stack holds
// takes the value in place of a new record, unless the small-int cache
// holds the value (the result must then be the cached int). w may be null
// (an operand that stays elsewhere). New reference.
inline UmObject *_UmInt_Result(UmObject *v, UmObject *w, long r) {
    if (!_UmInt_IsSmall(r)) {
        UmObject *dead = v->ob_refcnt == 1 && v->ob_type == &UmInt_Type                    ? v
                         : w != nullptr && w->ob_refcnt == 1 && w->ob_type == &UmInt_Type ? w
                                                                                         : nullptr;
        if (dead != nullptr) {
            ((UmIntObject *)dead)->iv_value = r;
            Um_INCREF(dead);
            return dead;
        }
    }
    return _UmInt_FromLongInline(r);
}

// The same for a float result and exact float operands.
inline UmObject *_UmFloat_Result(UmObject *v, UmObject *w, double r) {
    UmObject *dead = v->ob_refcnt == 1 && v->ob_type == &UmFloat_Type                    ? v
                     : w != nullptr && w->ob_refcnt == 1 && w->ob_type == &UmFloat_Type ? w
                                                                                       : nullptr;
    if (dead != nullptr) {
        ((UmFloatObject *)dead)->fl_value = r;
        Um_INCREF(dead);
        return dead;
    }
    return _UmFloat_FromDoubleInline(r);
}

// Puts a dead object back on its free list when it is an exact int or
// float, as the type's own deallocator would; false for any other object,
// which the caller then deallocates.
__attribute__((always_inline)) inline bool _UmNumber_Recycle(UmObject *op) {
    if (op->ob_type == &UmInt_Type) {
        op->ob_type = (UmTypeObject *)(void *)_UmInt_FreeList;
        _UmInt_FreeList = (UmIntObject *)op;
        return true;
    }
    if (op->ob_type == &UmFloat_Type) {
        op->ob_type = (UmTypeObject *)(void *)_UmFloat_FreeList;
        _UmFloat_FreeList = (UmFloatObject *)op;
        return true;
    }
    return false;
}

// Um_DECREF that puts a dead exact int or float straight back on its free
// list.
__attribute__((always_inline)) inline void _UmNumber_DecRef(UmObject *op) {
    if (--op->ob_refcnt == 0 && !_UmNumber_Recycle(op))
        (*op->ob_type->tp_dealloc)(op);
}

#endif  // UM_NUMFREE_IMPL_HPP
