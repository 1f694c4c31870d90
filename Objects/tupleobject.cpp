// Tuples: immutable sequences with their items inline, per-size free lists,
// the shared empty tuple, and the tuple iterator.
#define UM_SOURCE_FILE "Objects/tupleobject"
#include "Umbrix.h"
#include "tupleobject_impl.hpp"
#include "umref.hpp"

#include <stdint.h>

namespace {

// free_list[0] holds the empty tuple; free_list[n] for 1 <= n < 20 chains
// dead tuples of n items through item 0.
UmTupleObject *free_list[UM_MAXSAVESIZE];
// Length of each chain, which tupledealloc keeps from growing past UM_MAXSAVEDTUPLES. Entry 0
// becomes 1 when the empty tuple is created.
int num_free[UM_MAXSAVESIZE];

// Does no type check, so op must already be known to be a tuple. tuplerichcompare also passes this
// function on as the accessor for the items.
inline UmObject **items(UmObject *op) { return ((UmTupleObject *)op)->tu_item; }

}  // namespace

extern "C" {

// Returns a new reference. For a size above 0 the slots are null and the caller fills them before
// handing the tuple on; for size 0 the shared empty tuple comes back.
UmObject *UmTuple_New(int size) {
    UmTupleObject *op;
    if (size < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (size == 0 && free_list[0] != nullptr) {
        op = free_list[0];
        Um_INCREF(op);
        return (UmObject *)op;
    }
    // A recycled tuple still has the right ob_type and ob_size, because tupledealloc chains only
    // exact tuples and sorts them by length. Only the chain, the count and the refcount need
    // updating.
    if (size < UM_MAXSAVESIZE && (op = free_list[size]) != nullptr) {
        free_list[size] = (UmTupleObject *)op->tu_item[0];
        num_free[size]--;
        op->ob_refcnt = 1;
    } else {
        // The division detects a wrapped product, the second test a total beyond INT_MAX. With
        // 8-byte pointers and a 32-bit int, 300000000 items need 2400000000 bytes, more than
        // 2147483647, and are refused.
        size_t nbytes = (size_t)size * sizeof(UmObject *);
        if (nbytes / sizeof(UmObject *) != (size_t)size ||
            nbytes + sizeof(UmTupleObject) - sizeof(UmObject *) > (size_t)INT_MAX) {
            return UmErr_NoMemory();
        }
        op = (UmTupleObject *)_UmObject_GC_NewVar(&UmTuple_Type, size);
        if (op == nullptr)
            return nullptr;
    }
    // A recycled tuple still has the chain link in item 0, and fresh memory may hold anything, so
    // the slots are cleared before the collector can see the tuple.
    for (int i = 0; i < size; i++)
        op->tu_item[i] = nullptr;
    if (size == 0) {
        free_list[0] = op;
        ++num_free[0];
        Um_INCREF(op);  // the free-list slot's own reference
    }
    UmObject_GC_Track(op);
    return (UmObject *)op;
}

int UmTuple_Size(UmObject *op) {
    if (op == nullptr || !UmTuple_Check(op)) {
        UmErr_BadInternalCall();
        return -1;
    }
    return ((UmTupleObject *)op)->ob_size;
}

// The result is a borrowed reference, unlike that of tupleitem. A negative index is an error here
// and does not count from the end.
UmObject *UmTuple_GetItem(UmObject *op, int i) {
    if (op == nullptr || !UmTuple_Check(op)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (i < 0 || i >= ((UmTupleObject *)op)->ob_size) {
        UmErr_SetString(UmExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    return items(op)[i];
}

// Takes over the reference to newitem on every path, failures included, so the caller must not
// release it afterwards. The refcount must be 1: a tuple may be filled in only while its creator
// is the sole owner.
int UmTuple_SetItem(UmObject *op, int i, UmObject *newitem) {
    if (op == nullptr || !UmTuple_Check(op) || op->ob_refcnt != 1) {
        Um_XDECREF(newitem);
        UmErr_BadInternalCall();
        return -1;
    }
    if (i < 0 || i >= ((UmTupleObject *)op)->ob_size) {
        Um_XDECREF(newitem);
        UmErr_SetString(UmExc_IndexError, "tuple assignment index out of range");
        return -1;
    }
    UmObject *olditem = items(op)[i];
    // The slot gets its new value before the old item is released, since that release may run code
    // that reaches this tuple.
    items(op)[i] = newitem;
    Um_XDECREF(olditem);
    return 0;
}

// Takes n object pointers, none of them null, and adds a reference to each, so the caller keeps
// its own.
UmObject *UmTuple_Pack(int n, ...) {
    UmObject *result = UmTuple_New(n);
    if (result == nullptr)
        return nullptr;
    va_list vargs;
    va_start(vargs, n);
    for (int i = 0; i < n; i++) {
        UmObject *o = va_arg(vargs, UmObject *);
        Um_INCREF(o);
        items(result)[i] = o;
    }
    va_end(vargs);
    return result;
}

}  // extern "C"

namespace {

void tupledealloc(UmObject *obj) {
    UmTupleObject *op = (UmTupleObject *)obj;
    int len = op->ob_size;
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    if (len > 0) {
        int i = len;
        while (--i >= 0)
            Um_XDECREF(op->tu_item[i]);
        // Item 0 can carry the chain link because the items have been released by now. Subclass
        // instances are left out: UmTuple_New would hand them out again as plain tuples.
        if (len < UM_MAXSAVESIZE && num_free[len] < UM_MAXSAVEDTUPLES &&
            op->ob_type == &UmTuple_Type) {
            op->tu_item[0] = (UmObject *)free_list[len];
            num_free[len]++;
            free_list[len] = op;
            goto done;
        }
    }
    op->ob_type->tp_free((UmObject *)op);
// The goto lands here rather than returning, so that the trashcan block is closed for recycled
// tuples too.
done:
    Um_TRASHCAN_SAFE_END(op)
}

int tupleprint(UmObject *op, FILE *fp, int) {
    int n = ((UmTupleObject *)op)->ob_size;
    fputc('(', fp);
    for (int i = 0; i < n; i++) {
        if (i > 0)
            fputs(", ", fp);
        if (UmObject_Print(items(op)[i], fp, 0) != 0)
            return -1;
    }
    // The trailing comma tells the one-item tuple (1,) from a parenthesised 1; tuplerepr does the
    // same.
    if (n == 1)
        fputc(',', fp);
    fputc(')', fp);
    return 0;
}

// Collects the item reprs in a scratch tuple, adds the brackets to its first and last piece and
// joins them. (1, 2) gives the pieces "(1" and "2)". With one item both ends are the same piece:
// "1" becomes "(1", then "(1,)".
UmObject *tuplerepr(UmObject *op) {
    int n = ((UmTupleObject *)op)->ob_size;
    if (n == 0)
        return UmString_FromString("()");
    UmRef pieces(UmTuple_New(n));
    if (!pieces)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        UmObject *s = UmObject_Repr(items(op)[i]);
        if (s == nullptr)
            return nullptr;
        items(pieces.get())[i] = s;
    }
    UmObject *temp = UmString_FromString("(");
    if (temp == nullptr)
        return nullptr;
    UmObject **p = &items(pieces.get())[0];
    // The call uses up the reference held in the slot and may leave temp null, so the slot is
    // overwritten at once, before the error test; otherwise pieces would release the old string
    // again.
    UmString_ConcatAndDel(&temp, *p);
    *p = temp;
    if (*p == nullptr)
        return nullptr;
    p = &items(pieces.get())[n - 1];
    UmString_ConcatAndDel(p, UmString_FromString(n == 1 ? ",)" : ")"));
    if (*p == nullptr)
        return nullptr;
    UmRef sep(UmString_FromString(", "));
    if (!sep)
        return nullptr;
    return _UmString_Join(sep.get(), pieces.get());
}

// The hash mixes the item hashes with a multiplier that changes with the
// position, in wrapping unsigned arithmetic.
// Nested tuples hash recursively: the depth counts against the recursion
// limit, so that a deep nesting fails instead of exhausting the C stack.
long tuplehash(UmObject *op) {
    int len = ((UmTupleObject *)op)->ob_size;
    UmObject **p = items(op);
    uint32_t x = 0x345678U;
    uint32_t mult = 1000003U;
    // Start-up hashes tuples before the first thread state exists.
    UmThreadState *tstate = UmThreadState_GET();
    if (tstate != nullptr && ++tstate->recursion_depth > UmEval_RecursionCheckLimit &&
        _UmEval_CheckRecursiveCall(""))
        return -1;
    long y = 0;
    // len is already decremented when it enters mult. For two items mult is 1000003 for the first,
    // then grows by 82520 + 2 to 1082525 for the second, so swapping the items normally changes
    // the hash.
    while (--len >= 0) {
        y = UmObject_Hash(*p++);
        // Leaves the loop instead of returning, so that the recursion depth is restored below.
        if (y == -1)
            break;
        x = (x ^ (uint32_t)y) * mult;
        mult += (uint32_t)(82520 + len + len);
    }
    if (tstate != nullptr)
        --tstate->recursion_depth;
    if (y == -1)
        return -1;
    x += 97531U;
    // -1 is reserved for errors, so a hash that comes out as -1 is changed to -2. The empty tuple
    // skips the loop and hashes to 3430008 + 97531 = 3527539.
    if (x == (uint32_t)-1)
        x = (uint32_t)-2;
    return (long)(int32_t)x;
}

int tuplelength(UmObject *a) { return ((UmTupleObject *)a)->ob_size; }

// The comparison gives 1 for equal, 0 for different and -1 for an error; any nonzero value ends
// the loop and is returned as it is.
int tuplecontains(UmObject *a, UmObject *el) {
    int cmp = 0;
    for (int i = 0; cmp == 0 && i < ((UmTupleObject *)a)->ob_size; ++i)
        cmp = UmObject_RichCompareBool(el, items(a)[i], Um_EQ);
    return cmp;
}

UmObject *tupleitem(UmObject *a, int i) {
    if (i < 0 || i >= ((UmTupleObject *)a)->ob_size) {
        UmErr_SetString(UmExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    Um_INCREF(items(a)[i]);
    return items(a)[i];
}

// Out-of-range bounds are clamped, not rejected: with five items, 3 to 99 becomes 3 to 5 and
// yields two items, and 4 to 1 becomes 4 to 4 and yields the empty tuple.
UmObject *tupleslice(UmObject *a, int ilow, int ihigh) {
    int size = ((UmTupleObject *)a)->ob_size;
    if (ilow < 0)
        ilow = 0;
    else if (ilow > size)
        ilow = size;  // so that the item pointer stays inside the tuple
    if (ihigh > size)
        ihigh = size;
    if (ihigh < ilow)
        ihigh = ilow;
    // Sharing is fine for an exact tuple, which is immutable. A subclass instance is copied, so
    // the result is a plain tuple.
    if (ilow == 0 && ihigh == size && UmTuple_CheckExact(a)) {
        Um_INCREF(a);
        return a;
    }
    int len = ihigh - ilow;
    UmObject *np = UmTuple_New(len);
    if (np == nullptr)
        return nullptr;
    UmObject **src = items(a) + ilow;
    for (int i = 0; i < len; i++) {
        Um_INCREF(src[i]);
        items(np)[i] = src[i];
    }
    return np;
}

UmObject *tupleconcat(UmObject *a, UmObject *bb) {
    if (!UmTuple_Check(bb)) {
        UmErr_Format(UmExc_TypeError, "can only concatenate tuple (not \"%.200s\") to tuple",
                     bb->ob_type->tp_name);
        return nullptr;
    }
    int na = ((UmTupleObject *)a)->ob_size, nb = ((UmTupleObject *)bb)->ob_size;
    // Added in 64 bits, because two int lengths can exceed INT_MAX together.
    int64_t size = (int64_t)na + nb;
    if (size > INT_MAX)
        return UmErr_NoMemory();
    UmObject *np = UmTuple_New((int)size);
    if (np == nullptr)
        return nullptr;
    for (int i = 0; i < na; i++) {
        Um_INCREF(items(a)[i]);
        items(np)[i] = items(a)[i];
    }
    for (int i = 0; i < nb; i++) {
        Um_INCREF(items(bb)[i]);
        items(np)[i + na] = items(bb)[i];
    }
    return np;
}

UmObject *tuplerepeat(UmObject *a, int n) {
    int len = ((UmTupleObject *)a)->ob_size;
    if (n < 0)
        n = 0;
    // Nothing needs copying here for an exact tuple. A subclass instance must not be returned as
    // it is: when empty it gives the shared empty tuple, and with n == 1 it goes on to the copy
    // below.
    if (len == 0 || n == 1) {
        if (UmTuple_CheckExact(a)) {
            Um_INCREF(a);
            return a;
        }
        if (len == 0)
            return UmTuple_New(0);
    }
    int64_t size = (int64_t)len * n;
    if (size > INT_MAX)
        return UmErr_NoMemory();
    UmObject *np = UmTuple_New((int)size);
    if (np == nullptr)
        return nullptr;
    UmObject **p = items(np);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < len; j++) {
            *p = items(a)[j];
            Um_INCREF(*p);
            p++;
        }
    }
    return np;
}

int tupletraverse(UmObject *o, visitproc visit, void *arg) {
    for (int i = ((UmTupleObject *)o)->ob_size; --i >= 0;)
        Um_VISIT(items(o)[i]);
    return 0;
}

// A non-tuple operand gives NotImplemented rather than an error, which leaves the other operand's
// type a chance to compare.
UmObject *tuplerichcompare(UmObject *v, UmObject *w, int op) {
    if (!UmTuple_Check(v) || !UmTuple_Check(w))
        Um_RETURN_NOTIMPLEMENTED;
    return _UmSequence_RichCompareItems(v, w, op, items, 0);
}

UmObject *tuple_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds);

UmObject *tuple_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    if (type != &UmTuple_Type)
        return tuple_subtype_new(type, args, kwds);
    UmObject *arg = nullptr;
    static const char *const kwlist[] = {"sequence", nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|O:tuple", kwlist, &arg))
        return nullptr;
    if (arg == nullptr)
        return UmTuple_New(0);
    return UmSequence_Tuple(arg);
}

// Lets tuple_new parse the arguments into an exact tuple first, because the item count must be
// known before an instance of the subclass can be allocated. Passing UmTuple_Type keeps the two
// functions from calling each other endlessly.
UmObject *tuple_subtype_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    UmRef tmp(tuple_new(&UmTuple_Type, args, kwds));
    if (!tmp)
        return nullptr;
    int n = ((UmTupleObject *)tmp.get())->ob_size;
    UmObject *newobj = type->tp_alloc(type, n);
    if (newobj == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *item = items(tmp.get())[i];
        Um_INCREF(item);
        items(newobj)[i] = item;
    }
    return newobj;
}

// A negative index has the size added once: with three items, -1 becomes 2, while -4 becomes -1
// and is refused by tupleitem.
UmObject *tuplesubscript(UmObject *self, UmObject *item) {
    int size = ((UmTupleObject *)self)->ob_size;
    if (UmInt_Check(item)) {
        long i = UmInt_AS_LONG(item);
        if (i < 0)
            i += size;
        return tupleitem(self, (int)i);
    }
    if (UmLong_Check(item)) {
        long i = UmLong_AsLong(item);
        // -1 is also a valid index, so only a pending error shows that the conversion failed.
        if (i == -1 && UmErr_Occurred())
            return nullptr;
        if (i < 0)
            i += size;
        return tupleitem(self, (int)i);
    }
    if (UmSlice_Check(item)) {
        int start, stop, step, slicelength;
        if (UmSlice_GetIndicesEx((UmSliceObject *)item, size, &start, &stop, &step,
                                 &slicelength) < 0)
            return nullptr;
        if (slicelength <= 0)
            return UmTuple_New(0);
        UmObject *result = UmTuple_New(slicelength);
        if (result == nullptr)
            return nullptr;
        // Index by position rather than stepping past the last item: with a
        // step near the int range, one step more would overflow.
        for (int i = 0; i < slicelength; i++) {
            // For five items and the slice [4:0:-2], start is 4, step is -2 and slicelength is 2,
            // so items 4 and 2 are copied.
            UmObject *it = items(self)[start + i * step];
            Um_INCREF(it);
            items(result)[i] = it;
        }
        return result;
    }
    UmErr_SetString(UmExc_TypeError, "tuple indices must be integers");
    return nullptr;
}

// Returns the argument tuple for recreating v through __new__: one item, a plain tuple of v's
// contents. "N" passes on the reference from tupleslice, so none is released here.
UmObject *tuple_getnewargs(UmObject *v, UmObject *) {
    return Um_BuildValue("(N)", tupleslice(v, 0, ((UmTupleObject *)v)->ob_size));
}

UmMethodDef tuple_methods[] = {
    {"__getnewargs__", UmCFunction_CAST(tuple_getnewargs), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

UmSequenceMethods tuple_as_sequence = {
    .sq_length = tuplelength,
    .sq_concat = tupleconcat,
    .sq_repeat = tuplerepeat,
    .sq_item = tupleitem,
    .sq_slice = tupleslice,
    .sq_contains = tuplecontains,
};

UmMappingMethods tuple_as_mapping = {
    .mp_length = tuplelength,
    .mp_subscript = tuplesubscript,
};

// --- Iterator ----------------------------------------------------------------

void tupleiter_dealloc(UmObject *op) {
    UmTupleIterObject *it = (UmTupleIterObject *)op;
    UmObject_GC_UnTrack(it);
    Um_XDECREF(it->it_seq);
    UmObject_GC_Del(it);
}

int tupleiter_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(((UmTupleIterObject *)op)->it_seq);
    return 0;
}

// Null without an exception set marks the end. The tuple is let go at that point, not when the
// iterator dies, and tupleiter_len gives 0 from then on.
UmObject *tupleiter_next(UmObject *op) {
    if (UmObject *item = _UmTupleIter_NextItem(op))
        return item;
    UmTupleIterObject *it = (UmTupleIterObject *)op;
    Um_CLEAR(it->it_seq);
    return nullptr;
}

// Counts the items still to come: with it_index at 2 in a tuple of five, the result is 3.
int tupleiter_len(UmObject *op) {
    UmTupleIterObject *it = (UmTupleIterObject *)op;
    if (it->it_seq)
        return it->it_seq->ob_size - it->it_index;
    return 0;
}

UmSequenceMethods tupleiter_as_sequence = {
    .sq_length = tupleiter_len,
};

UmObject *tuple_iter(UmObject *seq);

}  // namespace

// No BASETYPE flag, so the type cannot be subclassed, and tupleiter_dealloc can free the object
// with UmObject_GC_Del directly.
UmTypeObject UmTupleIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "tupleiterator",
    .tp_basicsize = sizeof(UmTupleIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = tupleiter_dealloc,
    .tp_as_sequence = &tupleiter_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = tupleiter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = tupleiter_next,
};

namespace {

UmObject *tuple_iter(UmObject *seq) {
    if (!UmTuple_Check(seq)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmTupleIterObject *it =
        (UmTupleIterObject *)_UmObject_GC_New(&UmTupleIter_Type);
    if (it == nullptr)
        return nullptr;
    // Both fields are set before tracking, since the collector may traverse the iterator as soon
    // as it is tracked.
    it->it_index = 0;
    Um_INCREF(seq);
    it->it_seq = (UmTupleObject *)seq;
    UmObject_GC_Track(it);
    return (UmObject *)it;
}

}  // namespace

// tp_basicsize leaves out one item pointer, because the struct already includes one and
// tp_itemsize counts them all. UmTuple_New's size check makes the same subtraction.
UmTypeObject UmTuple_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "tuple",
    .tp_basicsize = sizeof(UmTupleObject) - sizeof(UmObject *),
    .tp_itemsize = sizeof(UmObject *),
    .tp_dealloc = tupledealloc,
    .tp_print = tupleprint,
    .tp_repr = tuplerepr,
    .tp_as_sequence = &tuple_as_sequence,
    .tp_as_mapping = &tuple_as_mapping,
    .tp_hash = tuplehash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = "tuple() -> an empty tuple\n"
              "tuple(sequence) -> tuple initialized from sequence's items\n"
              "\n"
              "If the argument is a tuple, the return value is the same object.",
    .tp_traverse = tupletraverse,
    .tp_richcompare = tuplerichcompare,
    .tp_iter = tuple_iter,
    .tp_methods = tuple_methods,
    .tp_new = tuple_new,
    .tp_free = UmObject_GC_Del,
};

extern "C" {

// Bounds are clamped by tupleslice, so they raise no IndexError, and the result may be op itself
// with a new reference.
UmObject *UmTuple_GetSlice(UmObject *op, int i, int j) {
    if (op == nullptr || !UmTuple_Check(op)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    return tupleslice(op, i, j);
}

// For a tuple under construction, held by the caller alone; an empty one may be shared. The object
// can move, so the caller must go on with *pv and drop other pointers to it. On failure the old
// tuple is released, *pv is null and the result is -1.
int _UmTuple_Resize(UmObject **pv, int newsize) {
    UmTupleObject *v = (UmTupleObject *)*pv;
    if (v == nullptr || v->ob_type != &UmTuple_Type || (v->ob_size != 0 && v->ob_refcnt != 1) ||
        newsize < 0) {
        *pv = nullptr;
        Um_XDECREF(v);
        UmErr_BadInternalCall();
        return -1;
    }
    int oldsize = v->ob_size;
    if (oldsize == newsize)
        return 0;
    if (oldsize == 0) {
        // The shared empty tuple is never resized in place.
        Um_DECREF(v);
        *pv = UmTuple_New(newsize);
        return *pv == nullptr ? -1 : 0;
    }
    if ((size_t)newsize > ((size_t)INT_MAX - sizeof(UmTupleObject)) / sizeof(UmObject *)) {
        *pv = nullptr;
        Um_DECREF(v);
        UmErr_NoMemory();
        return -1;
    }
    // The collector links objects by address, so the tuple must be off its list before the memory
    // may move.
    UmObject_GC_UnTrack(v);
    // Runs only when shrinking: from five items to three, items 3 and 4 are released. This has to
    // precede the resize, which cuts those slots off.
    for (int i = newsize; i < oldsize; i++) {
        UmObject *item = v->tu_item[i];
        v->tu_item[i] = nullptr;
        Um_XDECREF(item);
    }
    UmTupleObject *sv = (UmTupleObject *)_UmObject_GC_Resize((UmVarObject *)v, newsize);
    if (sv == nullptr) {
        *pv = nullptr;
        // The remaining items go with the tuple.
        for (int i = 0; i < newsize && i < oldsize; i++)
            Um_XDECREF(v->tu_item[i]);
        UmObject_GC_Del(v);
        return -1;
    }
    sv->ob_refcnt = 1;
    // Runs only when growing; the added slots hold garbage until cleared, and tracking follows.
    for (int i = oldsize; i < newsize; i++)
        sv->tu_item[i] = nullptr;
    *pv = (UmObject *)sv;
    UmObject_GC_Track(sv);
    return 0;
}

// Gives up the free-list slot's reference to the empty tuple, which survives if others still hold
// it. The chained tuples are dead already, untracked and without items, so their memory is freed
// directly.
void UmTuple_Fini(void) {
    Um_XDECREF(free_list[0]);
    free_list[0] = nullptr;
    num_free[0] = 0;
    for (int i = 1; i < UM_MAXSAVESIZE; i++) {
        UmTupleObject *p = free_list[i];
        free_list[i] = nullptr;
        num_free[i] = 0;
        while (p) {
            UmTupleObject *q = p;
            // The link is inside the tuple about to be freed, so it is read first.
            p = (UmTupleObject *)p->tu_item[0];
            UmObject_GC_Del(q);
        }
    }
}

}  // extern "C"
