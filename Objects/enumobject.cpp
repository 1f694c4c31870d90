// enumerate (a running count paired with the items of an iterable) and
// reversed (a sequence walked from its end).
#define UM_SOURCE_FILE "Objects/enumobject"
#include "Umbrix.h"

namespace {

// State of one enumerate: the count to hand out next, the iterator it draws from and a pair kept
// for reuse. The object owns both references, and enum_dealloc gives them up.
struct UmEnumerateObject {
    UmObject_HEAD
    int enum_count;
    UmObject *enum_iter;
    UmObject *enum_pair;  // reused as the result while nobody else holds it
};

// Walks by index rather than through an iterator, so it holds the sequence itself and asks for one
// item per step. rev_index is the item to fetch next, so rev_index + 1 items are left while the
// sequence keeps its length.
struct UmReversedObject {
    UmObject_HEAD
    int rev_index;  // -1 once exhausted
    UmObject *rev_seq;  // null once exhausted
};

// Allocates through the type passed in, so that a subclass gets an instance of its own size.
UmObject *enum_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    UmObject *seq = nullptr;
    static const char *const kwlist[] = {"sequence", nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "O:enumerate", kwlist, &seq))
        return nullptr;
    UmEnumerateObject *en = (UmEnumerateObject *)type->tp_alloc(type, 0);
    if (en == nullptr)
        return nullptr;
    en->enum_count = 0;
    en->enum_iter = UmObject_GetIter(seq);
    if (en->enum_iter == nullptr) {
        // Dropping the half-built object runs enum_dealloc, whose Um_XDECREF accepts null fields.
        // enum_pair is not assigned yet, so this relies on tp_alloc having zeroed it.
        Um_DECREF(en);
        return nullptr;
    }
    en->enum_pair = UmTuple_Pack(2, Um_None, Um_None);
    if (en->enum_pair == nullptr) {
        Um_DECREF(en);
        return nullptr;
    }
    return (UmObject *)en;
}

void enum_dealloc(UmObject *op) {
    UmEnumerateObject *en = (UmEnumerateObject *)op;
    // Untracked before any field is released, so that a collection started by those releases does
    // not traverse an object being torn down.
    UmObject_GC_UnTrack(en);
    // enumerate(enumerate(...)) nests without limit.
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_XDECREF(en->enum_iter);
    Um_XDECREF(en->enum_pair);
    op->ob_type->tp_free(op);
    Um_TRASHCAN_SAFE_END(op)
}

int enum_traverse(UmObject *op, visitproc visit, void *arg) {
    UmEnumerateObject *en = (UmEnumerateObject *)op;
    Um_VISIT(en->enum_iter);
    Um_VISIT(en->enum_pair);
    return 0;
}

// Takes the next item first and the number second, so the end of the iterable, or an error from
// it, returns null with the count unchanged.
UmObject *enum_next(UmObject *op) {
    UmEnumerateObject *en = (UmEnumerateObject *)op;
    UmObject *it = en->enum_iter;
    // enumerate(enumerate(...)) nests without frames.
    if (_UmEval_CheckCStack() < 0)
        return nullptr;
    UmObject *next_item = it->ob_type->tp_iternext(it);
    if (next_item == nullptr)
        return nullptr;
    // Past the largest int the count stops at it rather than wrapping.
    if (en->enum_count == INT_MAX) {
        // The item has already been drawn and is lost here. The last index given out is INT_MAX -
        // 1, and since the count stays put, further calls that draw an item fail the same way.
        Um_DECREF(next_item);
        UmErr_SetString(UmExc_OverflowError, "enumerate count overflowed");
        return nullptr;
    }
    UmObject *next_index = UmInt_FromLong(en->enum_count);
    if (next_index == nullptr) {
        Um_DECREF(next_item);
        return nullptr;
    }
    en->enum_count++;

    // A count of 1 means only this iterator holds the pair. A loop that unpacks and drops each
    // pair gets the same tuple every time, while a caller that keeps the pair raises its count to
    // 2, so the next call builds a new tuple, which is not stored in enum_pair.
    UmObject *result = en->enum_pair;
    if (result->ob_refcnt == 1) {
        // This reference is the caller's; the iterator keeps its own.
        Um_INCREF(result);
        Um_DECREF(UmTuple_GET_ITEM(result, 0));
        Um_DECREF(UmTuple_GET_ITEM(result, 1));
    } else {
        result = UmTuple_New(2);
        if (result == nullptr) {
            Um_DECREF(next_index);
            Um_DECREF(next_item);
            return nullptr;
        }
    }
    // The tuple takes over both references, so neither is released here.
    UmTuple_SET_ITEM(result, 0, next_index);
    UmTuple_SET_ITEM(result, 1, next_item);
    return result;
}

UmObject *reversed_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *seq;
    if (!UmArg_UnpackTuple(args, "reversed", 1, 1, &seq))
        return nullptr;
    // An object's own __reversed__ takes precedence, and its result is returned as it is, whatever
    // its type.
    if (UmObject_HasAttrString(seq, "__reversed__"))
        return UmObject_CallMethod(seq, "__reversed__", nullptr);
    if (!UmSequence_Check(seq)) {
        UmErr_SetString(UmExc_TypeError, "argument to reversed() must be a sequence");
        return nullptr;
    }
    int n = UmSequence_Size(seq);
    if (n == -1)
        return nullptr;
    UmReversedObject *ro = (UmReversedObject *)type->tp_alloc(type, 0);
    if (ro == nullptr)
        return nullptr;
    // An empty sequence starts at -1, so the first call to reversed_next ends at once.
    ro->rev_index = n - 1;
    Um_INCREF(seq);
    ro->rev_seq = seq;
    return (UmObject *)ro;
}

void reversed_dealloc(UmObject *op) {
    UmReversedObject *ro = (UmReversedObject *)op;
    UmObject_GC_UnTrack(ro);
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_XDECREF(ro->rev_seq);
    op->ob_type->tp_free(op);
    Um_TRASHCAN_SAFE_END(op)
}

int reversed_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(((UmReversedObject *)op)->rev_seq);
    return 0;
}

// Steps down only after a successful fetch. With three items it fetches indexes 2, 1 and 0, then
// stops at -1.
UmObject *reversed_next(UmObject *op) {
    UmReversedObject *ro = (UmReversedObject *)op;
    if (ro->rev_index >= 0 && ro->rev_seq != nullptr) {
        UmObject *item = UmSequence_GetItem(ro->rev_seq, ro->rev_index);
        if (item != nullptr) {
            ro->rev_index--;
            return item;
        }
        // A sequence that shrank during the walk ends it quietly. Other exceptions stay set for
        // the caller, but the iterator is finished in either case.
        if (UmErr_ExceptionMatches(UmExc_IndexError) ||
            UmErr_ExceptionMatches(UmExc_StopIteration))
            UmErr_Clear();
    }
    ro->rev_index = -1;
    // Releases the sequence as soon as the walk is over, and later calls return null without
    // touching it.
    Um_CLEAR(ro->rev_seq);
    return nullptr;
}

int reversed_len(UmObject *op) {
    UmReversedObject *ro = (UmReversedObject *)op;
    if (ro->rev_seq == nullptr)
        return 0;
    int seqsize = UmSequence_Size(ro->rev_seq);
    if (seqsize == -1)
        return -1;
    int position = ro->rev_index + 1;
    // With rev_index 1 two items are left, but if the sequence has shrunk to one item, index 1 no
    // longer exists and the answer is 0. Growth does not change the result.
    return seqsize < position ? 0 : position;
}

UmSequenceMethods reversed_as_sequence = {.sq_length = reversed_len};

}  // namespace

UmTypeObject UmEnum_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "enumerate",
    .tp_basicsize = sizeof(UmEnumerateObject),
    .tp_itemsize = 0,
    .tp_dealloc = enum_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = "enumerate(iterable) -> iterator for index, value of iterable\n"
              "\n"
              "Return an enumerate object.  iterable must be an other object that supports\n"
              "iteration.  The enumerate object yields pairs containing a count (from\n"
              "zero) and a value yielded by the iterable argument.  enumerate is useful\n"
              "for obtaining an indexed list: (0, seq[0]), (1, seq[1]), (2, seq[2]), ...",
    .tp_traverse = enum_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = enum_next,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = enum_new,
    .tp_free = UmObject_GC_Del,
};

// An instance is its own iterator, so a second loop over it carries on where the first stopped.
UmTypeObject UmReversed_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "reversed",
    .tp_basicsize = sizeof(UmReversedObject),
    .tp_itemsize = 0,
    .tp_dealloc = reversed_dealloc,
    .tp_as_sequence = &reversed_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = "reversed(sequence) -> reverse iterator over values of the sequence\n"
              "\n"
              "Return a reverse iterator",
    .tp_traverse = reversed_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = reversed_next,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = reversed_new,
    .tp_free = UmObject_GC_Del,
};
