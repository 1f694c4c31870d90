// The tuple iterator's record as the evaluation loop sees it, so that a
// for loop over a tuple takes the next item without a call, and tuples
// of items on the value stack. Only tupleobject.cpp and the loop use this.
#ifndef UM_TUPLEOBJECT_IMPL_HPP
#define UM_TUPLEOBJECT_IMPL_HPP

#include "Umbrix.h"

struct UmTupleIterObject {
    UmObject_HEAD
    int it_index;
    UmTupleObject *it_seq;   // null once the iterator is done
};

extern "C" UmTypeObject UmTupleIter_Type;

// The next item of a tuple iterator (new reference), or null when the
// iterator has come to the end; the iterator's own next then lets the
// tuple go.
inline UmObject *_UmTupleIter_NextItem(UmObject *op) {
    UmTupleIterObject *it = (UmTupleIterObject *)op;
    UmTupleObject *seq = it->it_seq;
    if (seq == nullptr || it->it_index >= seq->ob_size)
        return nullptr;
    UmObject *item = seq->tu_item[it->it_index++];
    Um_INCREF(item);
    return item;
}

// A new tuple of the n objects at items, each a new reference; null with
// MemoryError.
inline UmObject *_UmTuple_FromItems(UmObject *const *items, int n) {
    UmObject *t = UmTuple_New(n);
    if (t != nullptr) {
        for (int i = 0; i < n; i++) {
            Um_INCREF(items[i]);
            UmTuple_SET_ITEM(t, i, items[i]);
        }
    }
    return t;
}

#endif  // UM_TUPLEOBJECT_IMPL_HPP
