// The tuple iterator's record as the evaluation loop sees it, so that a
// for loop over a tuple takes the next item without a call. Only
// tupleobject.cpp and the loop use this.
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

#endif  // UM_TUPLEOBJECT_IMPL_HPP
