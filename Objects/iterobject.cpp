// The sequence iterator (indexing from 0 until IndexError) and the callable
// iterator (calling until a sentinel comes back).
#define UM_SOURCE_FILE "Objects/iterobject"
#include "Umbrix.h"

namespace {

// Holds an owned reference to the sequence and the next index to ask for. it_seq is dropped at the
// first IndexError or StopIteration, so a finished iterator stays finished even if the sequence
// grows later.
struct UmSeqIterObject {
    UmObject_HEAD
    int it_index;
    UmObject *it_seq;  // null once exhausted
};

// Both references are owned, and they are set and cleared as a pair. calliter_iternext relies on
// this: it tests the callable before the call and the sentinel after it.
struct UmCallIterObject {
    UmObject_HEAD
    UmObject *it_callable;  // both null once exhausted
    UmObject *it_sentinel;
};

void iter_dealloc(UmObject *op) {
    UmSeqIterObject *it = (UmSeqIterObject *)op;
    // Untracked first, so that a collection started by the releases below does not visit a
    // half-destroyed iterator.
    UmObject_GC_UnTrack(it);
    // Iterators may wrap iterators: long chains are freed from the
    // deferred chain.
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_XDECREF(it->it_seq);
    UmObject_GC_Del(it);
    Um_TRASHCAN_SAFE_END(op)
}

int iter_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(((UmSeqIterObject *)op)->it_seq);
    return 0;
}

// Null without an error set means the end; null with an error set is a failure. Only IndexError
// and StopIteration are turned into the end.
UmObject *iter_iternext(UmObject *op) {
    UmSeqIterObject *it = (UmSeqIterObject *)op;
    UmObject *seq = it->it_seq;
    if (seq == nullptr)
        return nullptr;
    UmObject *result = UmSequence_GetItem(seq, it->it_index);
    if (result != nullptr) {
        // The index moves only on success, so after another kind of error the next call asks for
        // the same index again.
        it->it_index++;
        return result;
    }
    if (UmErr_ExceptionMatches(UmExc_IndexError) || UmErr_ExceptionMatches(UmExc_StopIteration)) {
        UmErr_Clear();
        // The field is cleared before the release, because freeing the sequence may run code that
        // comes back to this iterator.
        it->it_seq = nullptr;
        Um_DECREF(seq);
    }
    return nullptr;
}

int iter_len(UmObject *op) {
    UmSeqIterObject *it = (UmSeqIterObject *)op;
    if (it->it_seq == nullptr)
        return 0;
    int seqsize = UmSequence_Size(it->it_seq);
    if (seqsize == -1)
        return -1;
    // Negative when the sequence has shrunk: with index 4 and size 2 this gives -2, reported as 0.
    int len = seqsize - it->it_index;
    return len >= 0 ? len : 0;
}

UmSequenceMethods iter_as_sequence = {.sq_length = iter_len};

void calliter_dealloc(UmObject *op) {
    UmCallIterObject *it = (UmCallIterObject *)op;
    UmObject_GC_UnTrack(it);
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_XDECREF(it->it_callable);
    Um_XDECREF(it->it_sentinel);
    UmObject_GC_Del(it);
    Um_TRASHCAN_SAFE_END(op)
}

int calliter_traverse(UmObject *op, visitproc visit, void *arg) {
    UmCallIterObject *it = (UmCallIterObject *)op;
    Um_VISIT(it->it_callable);
    Um_VISIT(it->it_sentinel);
    return 0;
}

// Um_CLEAR tolerates null, so a second call after re-entry does no harm.
void calliter_exhaust(UmCallIterObject *it) {
    Um_CLEAR(it->it_callable);
    Um_CLEAR(it->it_sentinel);
}

UmObject *calliter_iternext(UmObject *op) {
    UmCallIterObject *it = (UmCallIterObject *)op;
    if (it->it_callable == nullptr)
        return nullptr;
    UmObject *args = UmTuple_New(0);
    if (args == nullptr)
        return nullptr;
    UmObject *result = UmObject_Call(it->it_callable, args, nullptr);
    Um_DECREF(args);
    if (result != nullptr) {
        // The call may have exhausted this iterator through re-entry.
        if (it->it_sentinel == nullptr) {
            Um_DECREF(result);
            return nullptr;
        }
        // 0 means different and hands the result out, 1 means the sentinel was met and ends the
        // iteration, and -1 passes the comparison error on while leaving the iterator usable.
        int ok = UmObject_RichCompareBool(result, it->it_sentinel, Um_EQ);
        if (ok == 0)
            return result;
        Um_DECREF(result);
        if (ok > 0)
            calliter_exhaust(it);
    } else if (UmErr_ExceptionMatches(UmExc_StopIteration)) {
        UmErr_Clear();
        calliter_exhaust(it);
    }
    return nullptr;
}

}  // namespace

UmTypeObject UmSeqIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "iterator",
    .tp_basicsize = sizeof(UmSeqIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = iter_dealloc,
    .tp_as_sequence = &iter_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = iter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = iter_iternext,
};

UmTypeObject UmCallIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "callable-iterator",
    .tp_basicsize = sizeof(UmCallIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = calliter_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = calliter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = calliter_iternext,
};

extern "C" {

UmObject *UmSeqIter_New(UmObject *seq) {
    if (!UmSequence_Check(seq)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmSeqIterObject *it = (UmSeqIterObject *)_UmObject_GC_New(&UmSeqIter_Type);
    if (it == nullptr)
        return nullptr;
    it->it_index = 0;
    Um_INCREF(seq);
    it->it_seq = seq;
    // Tracked last: the collector may visit the iterator from here on, so both fields must be set.
    UmObject_GC_Track(it);
    return (UmObject *)it;
}

// The callable is not checked here; one that cannot be called fails at the first step of the
// iteration.
UmObject *UmCallIter_New(UmObject *callable, UmObject *sentinel) {
    UmCallIterObject *it = (UmCallIterObject *)_UmObject_GC_New(&UmCallIter_Type);
    if (it == nullptr)
        return nullptr;
    Um_INCREF(callable);
    it->it_callable = callable;
    Um_INCREF(sentinel);
    it->it_sentinel = sentinel;
    UmObject_GC_Track(it);
    return (UmObject *)it;
}

}  // extern "C"
