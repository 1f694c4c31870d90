// The list iterator's record as the evaluation loop sees it, so that a for
// loop over a list takes the next item without a call. Only listobject.cpp
// and the loop use this.
#ifndef UM_LISTOBJECT_IMPL_HPP
#define UM_LISTOBJECT_IMPL_HPP

#include "Umbrix.h"

struct UmListIterObject {
    UmObject_HEAD
    int it_index;
    UmListObject *it_seq;    // null once the iterator is done
};

extern "C" UmTypeObject UmListIter_Type;

// The next item of a list iterator (new reference), or null when the
// iterator has come to the end; the iterator's own next then lets the
// list go.
inline UmObject *_UmListIter_NextItem(UmObject *op) {
    UmListIterObject *it = (UmListIterObject *)op;
    UmListObject *seq = it->it_seq;
    if (seq == nullptr || it->it_index >= seq->ob_size)
        return nullptr;
    UmObject *item = seq->li_item[it->it_index++];
    Um_INCREF(item);
    return item;
}

#endif  // UM_LISTOBJECT_IMPL_HPP
