// Lists: mutable sequences over an over-allocated item vector, with slice
// assignment, the list methods (the sort lives in listsort.cpp) and the
// forward and reverse iterators.
#define UM_SOURCE_FILE "Objects/listobject"
#include "Umbrix.h"
#include "listobject_impl.hpp"
#include "umref.hpp"

#include <stdint.h>
#include <string.h>

namespace {

// Upper bound on dead list objects kept for reuse by UmList_New.
constexpr int kMaxFreeLists = 80;
// With 4-byte pointers the largest vector takes 0xfffffffc bytes, which still fits an unsigned
// 32-bit byte count.
constexpr int kMaxCapacity = 0x3fffffff;

// A stack of exact list objects filled by list_dealloc. Their size and vector fields are stale, so
// UmList_New must set both before the object is used.
UmListObject *free_lists[kMaxFreeLists];
int num_free_lists = 0;

// The IndexError value of item access, made once.
UmObject *indexerr = nullptr;

// An unchecked cast: the caller must already know that op is a list.
inline UmListObject *L(UmObject *op) { return (UmListObject *)op; }
// The returned pointer goes stale with the next list_resize or list_clear, since the vector may
// move or be freed.
inline UmObject **list_items(UmObject *op) { return L(op)->li_item; }

// Changes the size to newsize, reallocating the vector by the
// over-allocation rule unless the capacity already fits: at least newsize
// and less than twice it.
int list_resize(UmListObject *self, int newsize) {
    int allocated = self->li_allocated;
    // Capacity 16 serves sizes 8 to 16 as it stands; size 7 reallocates to 7 + 0 + 3 = 10 slots.
    // Only ob_size changes here, and when it grows the new slots hold garbage until the caller
    // fills them, so no foreign code may run in between.
    if (allocated >= newsize && newsize >= (allocated >> 1)) {
        self->ob_size = newsize;
        return 0;
    }
    // Computed in 64 bits, since the spare room may pass the int range. Size 1 gets 1 + 0 + 3 = 4
    // slots and size 9 gets 9 + 1 + 6 = 16, so a run of appends reallocates only now and then.
    int64_t new_allocated = 0;
    if (newsize != 0)
        new_allocated = (int64_t)newsize + (newsize >> 3) + (newsize < 9 ? 3 : 6);
    // A negative size also arrives here, because it fails the lower bound of the test above.
    if (newsize < 0 || new_allocated > kMaxCapacity) {
        UmErr_NoMemory();
        return -1;
    }
    // One byte is requested for an empty vector, so that a null result means failure and not an
    // empty block.
    size_t nbytes = new_allocated == 0 ? 1 : (size_t)new_allocated * sizeof(UmObject *);
    UmObject **items = (UmObject **)UmMem_Realloc(self->li_item, nbytes);
    if (items == nullptr) {
        if (newsize < self->ob_size) {
            // Shrinking never fails: keep the larger vector.
            self->ob_size = newsize;
            return 0;
        }
        UmErr_NoMemory();
        return -1;
    }
    self->li_item = items;
    self->ob_size = newsize;
    self->li_allocated = (int)new_allocated;
    return 0;
}

// When the message string cannot be made, the function returns without setting IndexError; the
// next call tries to make it again.
void set_index_error() {
    if (indexerr == nullptr) {
        indexerr = UmString_FromString("list index out of range");
        if (indexerr == nullptr)
            return;
    }
    UmErr_SetObject(UmExc_IndexError, indexerr);
}

// Inserts a new reference to v before index where (clamped).
int ins1(UmListObject *self, int where, UmObject *v) {
    // The old size is kept, because list_resize changes ob_size and both the clamping and the
    // shift need the count before the insertion.
    int n = self->ob_size;
    if (v == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    if (n == INT_MAX) {
        UmErr_SetString(UmExc_OverflowError, "cannot add more objects to list");
        return -1;
    }
    if (list_resize(self, n + 1) == -1)
        return -1;
    // A negative index counts from the end of the old list: with 5 items, -2 becomes 3, while -9
    // becomes -4 and then 0.
    if (where < 0) {
        where += n;
        if (where < 0)
            where = 0;
    }
    if (where > n)
        where = n;
    UmObject **items = self->li_item;
    // Shifts from the end downwards. Going upwards would overwrite each item before it was moved.
    // Inserting at n moves nothing.
    for (int i = n; --i >= where;)
        items[i + 1] = items[i];
    Um_INCREF(v);
    items[where] = v;
    return 0;
}

// Appends v with a new reference, so the caller keeps its own. v must not be null, as it is not
// checked here. On failure the list is unchanged.
int app1(UmListObject *self, UmObject *v) {
    int n = self->ob_size;
    if (n == INT_MAX) {
        UmErr_SetString(UmExc_OverflowError, "cannot add more objects to list");
        return -1;
    }
    if (list_resize(self, n + 1) == -1)
        return -1;
    Um_INCREF(v);
    self->li_item[n] = v;
    return 0;
}

// Detaches the vector before releasing the items, so that code run by a
// released item sees an empty list.
int list_clear(UmObject *op) {
    // Serves the collector and also empties a list for list_init, list_ass_slice and
    // list_inplace_repeat. The capacity is reset as well, so a later append starts a fresh vector.
    UmListObject *a = L(op);
    UmObject **item = a->li_item;
    if (item != nullptr) {
        int i = a->ob_size;
        a->ob_size = 0;
        a->li_item = nullptr;
        a->li_allocated = 0;
        while (--i >= 0)
            Um_XDECREF(item[i]);
        UmMem_Free(item);
    }
    return 0;
}

// Copies items ilow to ihigh-1 into a new list. Bounds are clamped and not counted from the end:
// for 5 items, -3 and 9 become 0 and 5, and a reversed pair gives an empty list.
UmObject *list_slice(UmListObject *a, int ilow, int ihigh) {
    if (ilow < 0)
        ilow = 0;
    else if (ilow > a->ob_size)
        ilow = a->ob_size;
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > a->ob_size)
        ihigh = a->ob_size;
    int len = ihigh - ilow;
    UmObject *np = UmList_New(len);
    if (np == nullptr)
        return nullptr;
    // Read after UmList_New, whose allocation could run other code. The loop itself only raises
    // counts, so the vector cannot move under it.
    UmObject **src = a->li_item + ilow, **dest = L(np)->li_item;
    for (int i = 0; i < len; i++) {
        Um_INCREF(src[i]);
        dest[i] = src[i];
    }
    return np;
}

// Replaces items ilow .. ihigh-1 by the items of v (v null deletes). The
// replaced references are released last, when the list is consistent.
int list_ass_slice(UmListObject *a, int ilow, int ihigh, UmObject *v) {
    // Up to eight replaced references are kept on the stack; a longer slice needs a heap buffer,
    // freed at the end.
    UmObject *recycle_on_stack[8];
    UmObject **recycle = recycle_on_stack;
    UmObject **vitem = nullptr;
    UmRef v_as_sf;
    int n;
    int result = -1;

    if (v == nullptr) {
        n = 0;
    } else {
        // Reading and writing one vector would mix old and new items. The copy is a different
        // object, so the recursion goes one level deep.
        if ((UmObject *)a == v) {
            // Assigning a list to a slice of itself: use a copy.
            UmRef copy(list_slice(a, 0, a->ob_size));
            if (!copy)
                return -1;
            return list_ass_slice(a, ilow, ihigh, copy.get());
        }
        // v_as_sf holds the sequence until the function returns, which keeps vitem valid while the
        // items are copied.
        v_as_sf.reset(UmSequence_Fast(v, "can only assign an iterable"));
        if (!v_as_sf)
            return -1;
        n = UmSequence_Fast_GET_SIZE(v_as_sf.get());
        vitem = UmSequence_Fast_ITEMS(v_as_sf.get());
    }
    // Clamped only now, because converting v may have run code that changed the size of the list.
    if (ilow < 0)
        ilow = 0;
    else if (ilow > a->ob_size)
        ilow = a->ob_size;
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > a->ob_size)
        ihigh = a->ob_size;

    int norig = ihigh - ilow;
    // The change in size. Replacing items 1 and 2 of a 5-item list by three items gives norig 2, d
    // 1 and a final size of 6.
    int d = n - norig;
    if ((int64_t)a->ob_size + d > INT_MAX) {
        UmErr_NoMemory();
        return -1;
    }
    // Nothing would remain, so list_clear does both the emptying and the releases.
    if (a->ob_size + d == 0)
        return list_clear((UmObject *)a);
    UmObject **item = a->li_item;
    size_t s = (size_t)norig * sizeof(UmObject *);
    if (s > sizeof(recycle_on_stack)) {
        recycle = (UmObject **)UmMem_Malloc(s);
        if (recycle == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
    }
    // Only the pointers are copied. The references they stand for pass to recycle once the slots
    // are overwritten, so no count changes here.
    if (norig > 0)
        memcpy(recycle, &item[ilow], s);

    if (d < 0) {
        // The tail moves down before the resize, which could cut it off. With 6 items, ihigh 4 and
        // d -2, items 4 and 5 move to 2 and 3.
        memmove(&item[ihigh + d], &item[ihigh], (size_t)(a->ob_size - ihigh) * sizeof(UmObject *));
        list_resize(a, a->ob_size + d);
        // The vector may have moved, so the pointer is read again.
        item = a->li_item;
    } else if (d > 0) {
        // Growing goes the other way round: room first, then the tail moves up. The old size is
        // saved because list_resize overwrites ob_size and the tail length depends on it.
        int k = a->ob_size;
        // A failed growth leaves vector and size untouched. The list still owns the saved items,
        // so the error path frees the buffer without releasing them.
        if (list_resize(a, k + d) < 0)
            goto error;
        item = a->li_item;
        memmove(&item[ihigh + d], &item[ihigh], (size_t)(k - ihigh) * sizeof(UmObject *));
    }
    // Each stored item gets its own reference, because the source sequence keeps the ones it has.
    // Null slots of a list still being filled are tolerated.
    for (int k = 0; k < n; k++, ilow++) {
        UmObject *w = vitem[k];
        Um_XINCREF(w);
        item[ilow] = w;
    }
    // These releases may run code that changes the list, so nothing after them touches it.
    for (int k = norig - 1; k >= 0; --k)
        Um_XDECREF(recycle[k]);
    result = 0;
// Success also passes through here, with result already 0.
error:
    if (recycle != recycle_on_stack)
        UmMem_Free(recycle);
    return result;
}

// Stores with a new reference, or deletes when v is null. Negative indexes are rejected; a caller
// that wants them counted from the end must resolve them first.
int list_ass_item(UmObject *op, int i, UmObject *v) {
    UmListObject *a = L(op);
    if (i < 0 || i >= a->ob_size) {
        UmErr_SetString(UmExc_IndexError, "list assignment index out of range");
        return -1;
    }
    if (v == nullptr)
        return list_ass_slice(a, i, i + 1, v);
    Um_INCREF(v);
    // The new item is in place before the old one is released, since that release may run code
    // that looks at the list.
    UmObject *old_value = a->li_item[i];
    a->li_item[i] = v;
    Um_DECREF(old_value);
    return 0;
}

// Returns a new reference to None, or null on error. Exact lists and tuples are copied directly;
// other objects, subclasses included, go through their iterator, which may be overridden. The list
// itself always takes the direct path, as iterating over a list that grows might not end.
UmObject *listextend(UmListObject *self, UmObject *b) {
    if (UmList_CheckExact(b) || UmTuple_CheckExact(b) || (UmObject *)self == b) {
        UmRef seq(UmSequence_Fast(b, "argument must be iterable"));
        if (!seq)
            return nullptr;
        // Taken before the resize, because b may be self. Extending [a, b] with itself gives n 2
        // and m 2; the size becomes 4 and slots 0 and 1 are copied to 2 and 3.
        int n = UmSequence_Fast_GET_SIZE(seq.get());
        if (n == 0)
            Um_RETURN_NONE;
        int m = self->ob_size;
        if ((int64_t)m + n > INT_MAX) {
            UmErr_NoMemory();
            return nullptr;
        }
        if (list_resize(self, m + n) == -1)
            return nullptr;
        // Read the source after the resize: extending a list with itself
        // copies the items it had before.
        UmObject **src = UmSequence_Fast_ITEMS(seq.get());
        UmObject **dest = self->li_item + m;
        for (int i = 0; i < n; i++) {
            UmObject *o = src[i];
            Um_INCREF(o);
            dest[i] = o;
        }
        Um_RETURN_NONE;
    }

    UmRef it(UmObject_GetIter(b));
    if (!it)
        return nullptr;
    iternextfunc iternext = it->ob_type->tp_iternext;

    // The size is only a hint for reserving room. An object without one is not an error here: the
    // failure is cleared and eight items are assumed.
    int n = UmObject_Size(b);
    if (n < 0) {
        UmErr_Clear();
        n = 8;
    }
    int m = self->ob_size;
    // When the hint would pass the int range nothing is reserved, and app1 grows the list as items
    // really arrive.
    if ((int64_t)m + n <= INT_MAX) {
        if (list_resize(self, m + n) == -1)
            return nullptr;
        self->ob_size = m;  // capacity only
    }
    for (;;) {
        // Size and capacity are read again on each round, because the iterator may run code that
        // changes this list. On an error the items added so far stay in the list.
        UmObject *item = iternext(it.get());
        if (item == nullptr) {
            if (UmErr_Occurred()) {
                if (UmErr_ExceptionMatches(UmExc_StopIteration))
                    UmErr_Clear();
                else
                    return nullptr;
            }
            break;
        }
        if (self->ob_size < self->li_allocated) {
            // The reference returned by the iterator moves into the slot, so no count changes.
            self->li_item[self->ob_size] = item;
            self->ob_size++;
        } else {
            int status = app1(self, item);
            // app1 took a reference of its own, so the iterator's one is dropped whether or not
            // the append worked.
            Um_DECREF(item);
            if (status < 0)
                return nullptr;
        }
    }
    // Gives back room that the hint overestimated. An empty list with a hint of 8 reserves 12
    // slots; if 3 items arrive, that is under half and the vector shrinks to 6.
    if (self->ob_size < self->li_allocated)
        list_resize(self, self->ob_size);
    Um_RETURN_NONE;
}

// --- Slots -------------------------------------------------------------------

void list_dealloc(UmObject *obj) {
    UmListObject *op = L(obj);
    // The list leaves the collector's set before its items go, so that a collection cannot visit
    // it half freed.
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    if (op->li_item != nullptr) {
        int i = op->ob_size;
        while (--i >= 0)
            Um_XDECREF(op->li_item[i]);
        UmMem_Free(op->li_item);
    }
    // Only exact lists are kept, because UmList_New reuses the object without setting its type. A
    // subclass instance goes to the tp_free of its own type.
    if (num_free_lists < kMaxFreeLists && UmList_CheckExact(obj))
        free_lists[num_free_lists++] = op;
    else
        op->ob_type->tp_free((UmObject *)op);
    Um_TRASHCAN_SAFE_END(op)
}

int list_print(UmObject *obj, FILE *fp, int) {
    UmListObject *op = L(obj);
    // A positive result means this list is already being printed further up, as in a list that
    // contains itself. Each exit after a successful enter must call Um_ReprLeave.
    int rc = Um_ReprEnter(obj);
    if (rc != 0) {
        if (rc < 0)
            return rc;
        fputs("[...]", fp);
        return 0;
    }
    fputc('[', fp);
    for (int i = 0; i < op->ob_size; i++) {
        if (i > 0)
            fputs(", ", fp);
        // The item is held while its printing code runs, since that code may remove it from the
        // list.
        UmRef item = UmRef::borrow(op->li_item[i]);
        if (UmObject_Print(item.get(), fp, 0) != 0) {
            Um_ReprLeave(obj);
            return -1;
        }
    }
    fputc(']', fp);
    Um_ReprLeave(obj);
    return 0;
}

// Collects the repr of each item in a list, puts "[" on the first piece and "]" on the last, then
// joins them with ", ". The pieces "1" and "2" become "[1" and "2]", and then "[1, 2]".
UmObject *list_repr(UmObject *obj) {
    UmListObject *v = L(obj);
    int rc = Um_ReprEnter(obj);
    if (rc != 0)
        return rc > 0 ? UmString_FromString("[...]") : nullptr;
    UmObject *result = nullptr;
    if (v->ob_size == 0) {
        result = UmString_FromString("[]");
        Um_ReprLeave(obj);
        return result;
    }
    {
        // The inner block lets goto done leave the scope of these variables; C++ does not allow a
        // jump forward past their initialisation into the same scope.
        UmRef pieces(UmList_New(0));
        if (!pieces)
            goto done;
        // The size and vector are re-read: a repr may change the list.
        for (int i = 0; i < v->ob_size; ++i) {
            UmRef item = UmRef::borrow(v->li_item[i]);
            UmRef s(UmObject_Repr(item.get()));
            if (!s || UmList_Append(pieces.get(), s.get()) < 0)
                goto done;
        }
        int n = UmList_GET_SIZE(pieces.get());
        // The list may have been emptied since the first check, and the code below needs at least
        // one piece.
        if (n == 0) {
            result = UmString_FromString("[]");
            goto done;
        }
        UmObject *s = UmString_FromString("[");
        if (s == nullptr)
            goto done;
        // The concatenation uses up the reference held in the slot and leaves its result in s, so
        // s must go back into the slot even when it is null.
        UmObject **first = &L(pieces.get())->li_item[0];
        UmString_ConcatAndDel(&s, *first);
        *first = s;
        if (s == nullptr)
            goto done;
        // With a single item this is the same slot as the first, which by now holds "[" and the
        // repr.
        UmObject **last = &L(pieces.get())->li_item[n - 1];
        UmString_ConcatAndDel(last, UmString_FromString("]"));
        if (*last == nullptr)
            goto done;
        UmRef sep(UmString_FromString(", "));
        if (!sep)
            goto done;
        result = _UmString_Join(sep.get(), pieces.get());
    }
done:
    Um_ReprLeave(obj);
    return result;
}

int list_length(UmObject *a) { return L(a)->ob_size; }

// cmp stays 0 while nothing matches; 1 for a match and -1 for an error both end the loop and are
// returned as they are. el is the left operand here, while index, count and remove put the list
// item on the left.
int list_contains(UmObject *op, UmObject *el) {
    UmListObject *a = L(op);
    int cmp = 0;
    for (int i = 0; cmp == 0 && i < a->ob_size; ++i) {
        UmRef item = UmRef::borrow(a->li_item[i]);
        cmp = UmObject_RichCompareBool(el, item.get(), Um_EQ);
    }
    return cmp;
}

// Returns a new reference. Negative indexes are errors here; list_subscript adds the size before
// it calls this.
UmObject *list_item(UmObject *op, int i) {
    UmListObject *a = L(op);
    if (i < 0 || i >= a->ob_size) {
        set_index_error();
        return nullptr;
    }
    Um_INCREF(a->li_item[i]);
    return a->li_item[i];
}

UmObject *list_sq_slice(UmObject *a, int ilow, int ihigh) { return list_slice(L(a), ilow, ihigh); }

// Subclasses are accepted on either side, but the result is a plain list.
UmObject *list_concat(UmObject *op, UmObject *bb) {
    if (!UmList_Check(bb)) {
        UmErr_Format(UmExc_TypeError, "can only concatenate list (not \"%.200s\") to list",
                     bb->ob_type->tp_name);
        return nullptr;
    }
    UmListObject *a = L(op), *b = L(bb);
    // Added in 64 bits, because the sum of two valid sizes can pass INT_MAX.
    int64_t size = (int64_t)a->ob_size + b->ob_size;
    if (size > INT_MAX)
        return UmErr_NoMemory();
    UmObject *np = UmList_New((int)size);
    if (np == nullptr)
        return nullptr;
    UmObject **dest = L(np)->li_item;
    for (int i = 0; i < a->ob_size; i++) {
        Um_INCREF(a->li_item[i]);
        dest[i] = a->li_item[i];
    }
    dest += a->ob_size;
    for (int i = 0; i < b->ob_size; i++) {
        Um_INCREF(b->li_item[i]);
        dest[i] = b->li_item[i];
    }
    return np;
}

// A negative count acts as zero. Each repetition takes one more reference to the same items; the
// items are not copied.
UmObject *list_repeat(UmObject *op, int n) {
    UmListObject *a = L(op);
    if (n < 0)
        n = 0;
    int64_t size = (int64_t)a->ob_size * n;
    // Covers an empty list as well as a zero count, so the code below has at least one item to
    // place.
    if (size == 0)
        return UmList_New(0);
    if (size > INT_MAX)
        return UmErr_NoMemory();
    UmObject *np = UmList_New((int)size);
    if (np == nullptr)
        return nullptr;
    UmObject **p = L(np)->li_item;
    if (a->ob_size == 1) {
        UmObject *elem = a->li_item[0];
        for (int i = 0; i < n; i++) {
            p[i] = elem;
            Um_INCREF(elem);
        }
        return np;
    }
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < a->ob_size; j++) {
            *p = a->li_item[j];
            Um_INCREF(*p);
            p++;
        }
    }
    return np;
}

// The None from listextend is dropped, and self comes back with a new reference, as an in-place
// operator must return its result.
UmObject *list_inplace_concat(UmObject *self, UmObject *other) {
    UmRef result(listextend(L(self), other));
    if (!result)
        return nullptr;
    Um_INCREF(self);
    return self;
}

UmObject *list_inplace_repeat(UmObject *op, int n) {
    UmListObject *self = L(op);
    int size = self->ob_size;
    if (size == 0) {
        Um_INCREF(op);
        return op;
    }
    // A count of zero or less empties this same object instead of making a new list.
    if (n < 1) {
        list_clear(op);
        Um_INCREF(op);
        return op;
    }
    int64_t total = (int64_t)size * n;
    if (total > INT_MAX)
        return UmErr_NoMemory();
    if (list_resize(self, (int)total) == -1)
        return nullptr;
    // Read after the resize, which may move the vector. For two items and n 3 the size is now 6;
    // slots 0 and 1 are read twice while p fills 2 to 5. With n 1 nothing is copied.
    UmObject **items = self->li_item;
    int p = size;
    for (int i = 1; i < n; i++) {
        for (int j = 0; j < size; j++) {
            UmObject *o = items[j];
            Um_INCREF(o);
            items[p++] = o;
        }
    }
    Um_INCREF(op);
    return op;
}

int list_sq_ass_slice(UmObject *a, int ilow, int ihigh, UmObject *v) {
    return list_ass_slice(L(a), ilow, ihigh, v);
}

// Reports the owned items to the collector, which is how a list that contains itself can be found.
int list_traverse(UmObject *op, visitproc visit, void *arg) {
    UmListObject *o = L(op);
    for (int i = o->ob_size; --i >= 0;)
        Um_VISIT(o->li_item[i]);
    return 0;
}

// Lists compare by contents, which can change, so a hash would not stay valid.
long list_nohash(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "list objects are unhashable");
    return -1;
}

// With a non-list operand the answer is NotImplemented, which leaves the comparison to the other
// side.
UmObject *list_richcompare(UmObject *v, UmObject *w, int op) {
    if (!UmList_Check(v) || !UmList_Check(w))
        Um_RETURN_NOTIMPLEMENTED;
    return _UmSequence_RichCompareItems(v, w, op, list_items, 1);
}

int list_init(UmObject *self, UmObject *args, UmObject *kw) {
    UmObject *arg = nullptr;
    static const char *const kwlist[] = {"sequence", nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|O:list", kwlist, &arg))
        return -1;
    // The arguments are parsed first, so a bad call keeps the old contents. Calling init again
    // replaces the items; passing the list itself leaves it empty, because it is cleared before it
    // is read.
    list_clear(self);
    if (arg != nullptr) {
        UmRef rv(listextend(L(self), arg));
        if (!rv)
            return -1;
    }
    return 0;
}

// Resolves an integer subscript: an int or long, with the size added to a
// negative value. 1 with *out set, 0 when item is no integer, -1 on error.
int integer_index(UmObject *item, int size, long *out) {
    long i;
    if (UmInt_Check(item)) {
        i = UmInt_AS_LONG(item);
    } else if (UmLong_Check(item)) {
        i = UmLong_AsLong(item);
        // -1 is also a valid index, so only a pending error tells a failure apart.
        if (i == -1 && UmErr_Occurred())
            return -1;
    } else {
        return 0;
    }
    // With size 5, -2 becomes 3, while -7 becomes -2 and is left negative for the caller to
    // reject.
    if (i < 0)
        i += size;
    *out = i;
    return 1;
}

UmObject *list_subscript(UmObject *op, UmObject *item) {
    UmListObject *self = L(op);
    long i;
    int k = integer_index(item, self->ob_size, &i);
    if (k < 0)
        return nullptr;
    if (k > 0) {
        // Tested as a long before the cast, so a value beyond the int range cannot wrap into a
        // valid index.
        if (i < 0 || i >= self->ob_size) {
            set_index_error();
            return nullptr;
        }
        return list_item(op, (int)i);
    }
    if (UmSlice_Check(item)) {
        // For 10 items, the slice 8:2:-3 gives start 8, step -3 and length 2, which selects items
        // 8 and 5.
        int start, stop, step, slicelength;
        if (UmSlice_GetIndicesEx((UmSliceObject *)item, self->ob_size, &start, &stop, &step,
                                 &slicelength) < 0)
            return nullptr;
        if (slicelength <= 0)
            return UmList_New(0);
        UmObject *result = UmList_New(slicelength);
        if (result == nullptr)
            return nullptr;
        // Index by position rather than stepping past the last item: with a
        // step near the int range, one step more would overflow.
        for (int j = 0; j < slicelength; j++) {
            UmObject *it = self->li_item[start + j * step];
            Um_INCREF(it);
            L(result)->li_item[j] = it;
        }
        return result;
    }
    UmErr_SetString(UmExc_TypeError, "list indices must be integers");
    return nullptr;
}

// Sends integers to list_ass_item and slices without a step to list_ass_slice. The rest handles
// extended slices: deletion when value is null, otherwise replacement one for one.
int list_ass_subscript(UmObject *op, UmObject *item, UmObject *value) {
    UmListObject *self = L(op);
    long i;
    int k = integer_index(item, self->ob_size, &i);
    if (k < 0)
        return -1;
    if (k > 0) {
        return list_ass_item(op, (int)i, value);
    }
    if (!UmSlice_Check(item)) {
        UmErr_SetString(UmExc_TypeError, "list indices must be integers");
        return -1;
    }
    // An explicit step of 1 does not count as an ordinary slice: L[a:b:1] = v takes the extended
    // path and needs exactly as many values as slots.
    UmSliceObject *slice = (UmSliceObject *)item;
    int start, stop, step, slicelength;
    if (UmSlice_GetIndicesEx(slice, self->ob_size, &start, &stop, &step, &slicelength) < 0)
        return -1;
    // L[a:b] and L[slice(a, b)] are the ordinary slice assignment.
    if (step == 1 && slice->step == Um_None)
        return list_ass_slice(self, start, stop, value);

    if (value == nullptr) {
        if (slicelength <= 0)
            return 0;
        // Walk upwards from the lowest removed index. A single item is
        // removed with step 1: its own step may be near the int range, and
        // stepping once past it would overflow.
        if (slicelength == 1) {
            step = 1;
        } else if (step < 0) {
            // A downward slice is turned into the same set of indexes going up: 9, 6, 3 becomes
            // start 3 with step 3.
            start = start + step * (slicelength - 1);
            step = -step;
        }
        stop = start + (slicelength - 1) * step + 1;
        // Allocated before the list is touched, so a failure here leaves it as it was.
        UmObject **garbage = UmMem_New(UmObject *, slicelength);
        if (garbage == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
        // Each removed item leaves a gap; the items after it close up.
        int cur, j;
        // j counts the gaps so far, and each kept run moves down past all of them. For 10 items
        // without 1, 4 and 7, items 2-3 move to 1-2, 5-6 to 3-4 and 8-9 to 5-6.
        for (cur = start, j = 0; cur < stop; cur += step, j++) {
            int lim = step - 1;
            garbage[j] = self->li_item[cur];
            // The last run may be shorter than a full step, so it is cut at the end of the list.
            if (cur + step >= self->ob_size)
                lim = self->ob_size - cur - 1;
            memmove(self->li_item + cur - j, self->li_item + cur + 1,
                    (size_t)lim * sizeof(UmObject *));
        }
        // Moves the items beyond the last full step. Removing 0 and 2 from 10 items starts at 4
        // and moves 4-9 to 2-7. A single deletion does all its shifting here, since its step of 1
        // leaves no run between gaps.
        for (cur = start + slicelength * step; cur < self->ob_size; cur++)
            self->li_item[cur - slicelength] = self->li_item[cur];
        list_resize(self, self->ob_size - slicelength);
        // Released only once the list has its final size, since this may run code that uses it.
        for (j = 0; j < slicelength; j++)
            Um_DECREF(garbage[j]);
        UmMem_Free(garbage);
        return 0;
    }

    UmRef seq;
    // A copy is needed because slots are read and written in one pass. Without it, L[::-1] = L on
    // [a, b, c] would end as [a, b, a].
    if (op == value)
        seq.reset(list_slice(self, 0, self->ob_size));
    else
        seq.reset(UmSequence_Fast(value, "must assign iterable to extended slice"));
    if (!seq)
        return -1;
    // Converting the value may have run code that resized the list.
    if (UmSlice_GetIndicesEx(slice, self->ob_size, &start, &stop, &step, &slicelength) < 0)
        return -1;
    int seqlen = UmSequence_Fast_GET_SIZE(seq.get());
    // An extended slice cannot change the size of the list, so each slot needs exactly one value.
    if (seqlen != slicelength) {
        UmErr_Format(UmExc_ValueError,
                     "attempt to assign sequence of size %d to extended slice of size %d", seqlen,
                     slicelength);
        return -1;
    }
    if (slicelength == 0)
        return 0;
    UmObject **garbage = UmMem_New(UmObject *, slicelength);
    if (garbage == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    UmObject **selfitems = self->li_item;
    UmObject **seqitems = UmSequence_Fast_ITEMS(seq.get());
    for (int j = 0; j < slicelength; j++) {
        int cur = start + j * step;
        // The old references are collected and released after all slots are filled, so code run by
        // a release sees the finished assignment.
        garbage[j] = selfitems[cur];
        UmObject *ins = seqitems[j];
        Um_INCREF(ins);
        selfitems[cur] = ins;
    }
    for (int j = 0; j < slicelength; j++)
        Um_DECREF(garbage[j]);
    UmMem_Free(garbage);
    return 0;
}

// --- Methods -----------------------------------------------------------------

UmObject *listinsert(UmObject *self, UmObject *args) {
    // Any int is accepted as position: ins1 counts negative values from the end and clamps the
    // rest.
    int i;
    UmObject *v;
    if (!UmArg_ParseTuple(args, "iO:insert", &i, &v))
        return nullptr;
    if (ins1(L(self), i, v) == 0)
        Um_RETURN_NONE;
    return nullptr;
}

UmObject *listappend(UmObject *self, UmObject *v) {
    if (app1(L(self), v) == 0)
        Um_RETURN_NONE;
    return nullptr;
}

UmObject *listextend_meth(UmObject *self, UmObject *b) { return listextend(L(self), b); }

// Without an argument the index is -1, the last item. The item is returned with one reference that
// now belongs to the caller.
UmObject *listpop(UmObject *op, UmObject *args) {
    UmListObject *self = L(op);
    int i = -1;
    UmObject *arg = nullptr;
    if (!UmArg_UnpackTuple(args, "pop", 0, 1, &arg))
        return nullptr;
    if (arg != nullptr) {
        if (UmInt_Check(arg)) {
            i = (int)UmInt_AS_LONG(arg);
        } else if (!UmArg_ParseTuple(args, "|i:pop", &i)) {
            return nullptr;
        }
    }
    if (self->ob_size == 0) {
        UmErr_SetString(UmExc_IndexError, "pop from empty list");
        return nullptr;
    }
    if (i < 0)
        i += self->ob_size;
    if (i < 0 || i >= self->ob_size) {
        UmErr_SetString(UmExc_IndexError, "pop index out of range");
        return nullptr;
    }
    UmObject *v = self->li_item[i];
    if (i == self->ob_size - 1) {
        // Shrinking by one drops the slot without touching the count, so the list's own reference
        // passes to the caller. list_resize does not fail when shrinking.
        list_resize(self, self->ob_size - 1);
        return v;
    }
    // Deleting from the middle releases the list's reference, so the caller's must exist first; it
    // is given back if the deletion fails.
    Um_INCREF(v);
    if (list_ass_slice(self, i, i + 1, nullptr) < 0) {
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

UmObject *listindex(UmObject *op, UmObject *args) {
    UmListObject *self = L(op);
    int start = 0, stop = self->ob_size;
    UmObject *v;
    if (!UmArg_ParseTuple(args, "O|O&O&:index", &v, _UmEval_SliceIndex, &start,
                          _UmEval_SliceIndex, &stop))
        return nullptr;
    // A negative bound counts from the end and stops at 0: with 5 items, -2 becomes 3 and -8
    // becomes 0.
    if (start < 0) {
        start += self->ob_size;
        if (start < 0)
            start = 0;
    }
    if (stop < 0) {
        stop += self->ob_size;
        if (stop < 0)
            stop = 0;
    }
    // The current size is tested next to stop, because a comparison may run code that shortens the
    // list.
    for (int i = start; i < stop && i < self->ob_size; i++) {
        UmRef item = UmRef::borrow(self->li_item[i]);
        int cmp = UmObject_RichCompareBool(item.get(), v, Um_EQ);
        if (cmp > 0)
            return UmInt_FromLong((long)i);
        if (cmp < 0)
            return nullptr;
    }
    UmErr_SetString(UmExc_ValueError, "list.index(x): x not in list");
    return nullptr;
}

// A comparison error ends the count at once and is passed on; no partial count is returned.
UmObject *listcount(UmObject *op, UmObject *v) {
    UmListObject *self = L(op);
    int count = 0;
    for (int i = 0; i < self->ob_size; i++) {
        UmRef item = UmRef::borrow(self->li_item[i]);
        int cmp = UmObject_RichCompareBool(item.get(), v, Um_EQ);
        if (cmp > 0)
            count++;
        else if (cmp < 0)
            return nullptr;
    }
    return UmInt_FromLong((long)count);
}

UmObject *listremove(UmObject *op, UmObject *v) {
    UmListObject *self = L(op);
    for (int i = 0; i < self->ob_size; i++) {
        UmRef item = UmRef::borrow(self->li_item[i]);
        int cmp = UmObject_RichCompareBool(item.get(), v, Um_EQ);
        if (cmp > 0) {
            // The search ends at the first match, so later equal items stay.
            if (list_ass_slice(self, i, i + 1, nullptr) == 0)
                Um_RETURN_NONE;
            return nullptr;
        }
        if (cmp < 0)
            return nullptr;
    }
    UmErr_SetString(UmExc_ValueError, "list.remove(x): x not in list");
    return nullptr;
}

// hi points one past the last item and the range must not be empty, as hi is stepped back first.
// With five items, 0 and 4 then 1 and 3 are swapped and the middle stays. Reference counts do not
// change.
void reverse_slice(UmObject **lo, UmObject **hi) {
    --hi;
    while (lo < hi) {
        UmObject *t = *lo;
        *lo = *hi;
        *hi = t;
        ++lo;
        --hi;
    }
}

UmObject *listreverse(UmObject *op, UmObject *) {
    UmListObject *self = L(op);
    // An empty list may have a null vector, and a single item needs no work.
    if (self->ob_size > 1)
        reverse_slice(self->li_item, self->li_item + self->ob_size);
    Um_RETURN_NONE;
}

// Declared ahead because the method table names it, while its definition needs UmListRevIter_Type
// further down.
UmObject *list_reversed(UmObject *op, UmObject *);
UmObject *list_iter(UmObject *seq);

UmMethodDef list_methods[] = {
    {"__getitem__", UmCFunction_CAST(list_subscript), METH_O | METH_COEXIST,
     "x.__getitem__(y) <==> x[y]"},
    {"__reversed__", UmCFunction_CAST(list_reversed), METH_NOARGS,
     "L.__reversed__() -- return a reverse iterator over the list"},
    {"append", UmCFunction_CAST(listappend), METH_O, "L.append(object) -- append object to end"},
    {"insert", UmCFunction_CAST(listinsert), METH_VARARGS,
     "L.insert(index, object) -- insert object before index"},
    {"extend", UmCFunction_CAST(listextend_meth), METH_O,
     "L.extend(iterable) -- extend list by appending elements from the iterable"},
    {"pop", UmCFunction_CAST(listpop), METH_VARARGS,
     "L.pop([index]) -> item -- remove and return item at index (default last)"},
    {"remove", UmCFunction_CAST(listremove), METH_O,
     "L.remove(value) -- remove first occurrence of value"},
    {"index", UmCFunction_CAST(listindex), METH_VARARGS,
     "L.index(value, [start, [stop]]) -> integer -- return first index of value"},
    {"count", UmCFunction_CAST(listcount), METH_O,
     "L.count(value) -> integer -- return number of occurrences of value"},
    {"reverse", UmCFunction_CAST(listreverse), METH_NOARGS, "L.reverse() -- reverse *IN PLACE*"},
    {"sort", UmCFunction_CAST(_UmList_SortMethod), METH_VARARGS | METH_KEYWORDS,
     "L.sort(cmp=None, key=None, reverse=False) -- stable sort *IN PLACE*;\n"
     "cmp(x, y) -> -1, 0, 1"},
    {nullptr, nullptr, 0, nullptr}};

UmSequenceMethods list_as_sequence = {
    .sq_length = list_length,
    .sq_concat = list_concat,
    .sq_repeat = list_repeat,
    .sq_item = list_item,
    .sq_slice = list_sq_slice,
    .sq_ass_item = list_ass_item,
    .sq_ass_slice = list_sq_ass_slice,
    .sq_contains = list_contains,
    .sq_inplace_concat = list_inplace_concat,
    .sq_inplace_repeat = list_inplace_repeat,
};

// Unlike the sequence slots, these take any subscript object: slices, and integers that count from
// the end when negative.
UmMappingMethods list_as_mapping = {
    .mp_length = list_length,
    .mp_subscript = list_subscript,
    .mp_ass_subscript = list_ass_subscript,
};

// --- Iterators ---------------------------------------------------------------

void listiter_dealloc(UmObject *op) {
    // Shared by the forward and reverse iterators. it_seq is null here if the iteration ran to its
    // end.
    UmListIterObject *it = (UmListIterObject *)op;
    UmObject_GC_UnTrack(it);
    Um_XDECREF(it->it_seq);
    UmObject_GC_Del(it);
}

int listiter_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(((UmListIterObject *)op)->it_seq);
    return 0;
}

UmObject *listiter_next(UmObject *op) {
    if (UmObject *item = _UmListIter_NextItem(op))
        return item;
    UmListIterObject *it = (UmListIterObject *)op;
    // Letting go of the list makes the end final, even if items are appended later, and allows the
    // list to be freed before the iterator.
    Um_CLEAR(it->it_seq);
    return nullptr;
}

int listiter_len(UmObject *op) {
    UmListIterObject *it = (UmListIterObject *)op;
    if (it->it_seq) {
        // Negative when the list has shrunk below the position already reached; 0 is reported
        // then.
        int len = it->it_seq->ob_size - it->it_index;
        if (len >= 0)
            return len;
    }
    return 0;
}

// Walks from the index set at creation down to 0. If the list has shrunk so that the index lies
// past its end, the iteration stops there and does not skip down to the new last item.
UmObject *listreviter_next(UmObject *op) {
    UmListIterObject *it = (UmListIterObject *)op;
    UmListObject *seq = it->it_seq;
    int index = it->it_index;
    if (seq != nullptr && index >= 0 && index < seq->ob_size) {
        UmObject *item = seq->li_item[index];
        it->it_index--;
        Um_INCREF(item);
        return item;
    }
    it->it_index = -1;
    if (seq != nullptr) {
        // Cleared before the release, which may free the list and run code that uses this iterator
        // again.
        it->it_seq = nullptr;
        Um_DECREF(seq);
    }
    return nullptr;
}

int listreviter_len(UmObject *op) {
    UmListIterObject *it = (UmListIterObject *)op;
    // A new iterator over 3 items has index 2 and so length 3. If the list is now shorter than
    // that, listreviter_next would stop at once, hence 0.
    int len = it->it_index + 1;
    if (it->it_seq == nullptr || it->it_seq->ob_size < len)
        return 0;
    return len;
}

UmSequenceMethods listiter_as_sequence = {.sq_length = listiter_len};
UmSequenceMethods listreviter_as_sequence = {.sq_length = listreviter_len};

}  // namespace

UmTypeObject UmListIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "listiterator",
    .tp_basicsize = sizeof(UmListIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = listiter_dealloc,
    .tp_as_sequence = &listiter_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = listiter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = listiter_next,
};

// Uses the object layout, deallocation and traversal of the forward iterator; only the length and
// the step differ.
UmTypeObject UmListRevIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "listreverseiterator",
    .tp_basicsize = sizeof(UmListIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = listiter_dealloc,
    .tp_as_sequence = &listreviter_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = listiter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = listreviter_next,
};

namespace {

// seq must be a list, since it is stored by an unchecked cast. The iterator is tracked only after
// both fields are set, because the collector may visit it from then on.
UmObject *new_list_iter(UmObject *seq, UmTypeObject *type, int index) {
    UmListIterObject *it = (UmListIterObject *)_UmObject_GC_New(type);
    if (it == nullptr)
        return nullptr;
    it->it_index = index;
    Um_INCREF(seq);
    it->it_seq = L(seq);
    UmObject_GC_Track(it);
    return (UmObject *)it;
}

UmObject *list_iter(UmObject *seq) {
    if (!UmList_Check(seq)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    return new_list_iter(seq, &UmListIter_Type, 0);
}

UmObject *list_reversed(UmObject *seq, UmObject *) {
    // An empty list gives index -1, so the first step already ends the iteration.
    return new_list_iter(seq, &UmListRevIter_Type, L(seq)->ob_size - 1);
}

}  // namespace

// Calls to the type fill the list through list_init, while C code uses UmList_New, which may reuse
// an object from the free list.
UmTypeObject UmList_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "list",
    .tp_basicsize = sizeof(UmListObject),
    .tp_itemsize = 0,
    .tp_dealloc = list_dealloc,
    .tp_print = list_print,
    .tp_repr = list_repr,
    .tp_as_sequence = &list_as_sequence,
    .tp_as_mapping = &list_as_mapping,
    .tp_hash = list_nohash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = "list() -> new list\n"
              "list(sequence) -> new list initialized from sequence's items",
    .tp_traverse = list_traverse,
    .tp_clear = list_clear,
    .tp_richcompare = list_richcompare,
    .tp_iter = list_iter,
    .tp_methods = list_methods,
    .tp_init = list_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_GC_Del,
};

extern "C" {

// Makes a list of exactly size slots with no spare capacity. The slots are null, and the caller
// must fill them before handing the list to code that expects items.
UmObject *UmList_New(int size) {
    if (size < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if ((size_t)size > (size_t)INT_MAX / sizeof(UmObject *))
        return UmErr_NoMemory();
    size_t nbytes = (size_t)size * sizeof(UmObject *);
    UmListObject *op;
    if (num_free_lists) {
        op = free_lists[--num_free_lists];
        // A reused object keeps its type, so only the count is set here; size, capacity and vector
        // follow below.
        op->ob_refcnt = 1;
    } else {
        op = (UmListObject *)_UmObject_GC_New(&UmList_Type);
        if (op == nullptr)
            return nullptr;
    }
    if (size <= 0) {
        op->li_item = nullptr;
    } else {
        op->li_item = (UmObject **)UmMem_Malloc(nbytes);
        if (op->li_item == nullptr) {
            op->ob_size = 0;
            op->li_allocated = 0;
            // The object is not tracked yet, so it is freed directly and bypasses list_dealloc.
            UmObject_GC_Del(op);
            return UmErr_NoMemory();
        }
        // Null slots let a partly filled list be freed at any time, as list_dealloc skips them.
        memset(op->li_item, 0, nbytes);
    }
    op->ob_size = size;
    op->li_allocated = size;
    UmObject_GC_Track(op);
    return (UmObject *)op;
}

int UmList_Size(UmObject *op) {
    if (op == nullptr || !UmList_Check(op)) {
        UmErr_BadInternalCall();
        return -1;
    }
    return L(op)->ob_size;
}

// Returns a borrowed reference, unlike list_item: it is good only while the list keeps the item.
UmObject *UmList_GetItem(UmObject *op, int i) {
    if (op == nullptr || !UmList_Check(op)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (i < 0 || i >= L(op)->ob_size) {
        set_index_error();
        return nullptr;
    }
    return L(op)->li_item[i];
}

// Takes over the caller's reference to newitem, and releases it even when the call fails.
// list_ass_item differs: it adds a reference of its own.
int UmList_SetItem(UmObject *op, int i, UmObject *newitem) {
    if (op == nullptr || !UmList_Check(op)) {
        Um_XDECREF(newitem);
        UmErr_BadInternalCall();
        return -1;
    }
    if (i < 0 || i >= L(op)->ob_size) {
        Um_XDECREF(newitem);
        UmErr_SetString(UmExc_IndexError, "list assignment index out of range");
        return -1;
    }
    UmObject **p = L(op)->li_item + i;
    UmObject *olditem = *p;
    *p = newitem;
    // The old slot may be null in a list fresh from UmList_New. It is released after the store,
    // since that may run code that reads the list.
    Um_XDECREF(olditem);
    return 0;
}

int UmList_Insert(UmObject *op, int where, UmObject *newitem) {
    if (op == nullptr || !UmList_Check(op)) {
        UmErr_BadInternalCall();
        return -1;
    }
    return ins1(L(op), where, newitem);
}

// Null is refused here because app1 would raise its count without checking. The caller keeps its
// reference to newitem.
int UmList_Append(UmObject *op, UmObject *newitem) {
    if (op == nullptr || !UmList_Check(op) || newitem == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    return app1(L(op), newitem);
}

UmObject *UmList_GetSlice(UmObject *a, int ilow, int ihigh) {
    if (a == nullptr || !UmList_Check(a)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    return list_slice(L(a), ilow, ihigh);
}

// Passing null for v deletes the range.
int UmList_SetSlice(UmObject *a, int ilow, int ihigh, UmObject *v) {
    if (a == nullptr || !UmList_Check(a)) {
        UmErr_BadInternalCall();
        return -1;
    }
    return list_ass_slice(L(a), ilow, ihigh, v);
}

int UmList_Sort(UmObject *v) {
    if (v == nullptr || !UmList_Check(v)) {
        UmErr_BadInternalCall();
        return -1;
    }
    // Runs the same function as the sort method with default settings; its result object is only a
    // sign of success and is dropped.
    UmObject *rv = _UmList_SortMethod(v, nullptr, nullptr);
    if (rv == nullptr)
        return -1;
    Um_DECREF(rv);
    return 0;
}

int UmList_Reverse(UmObject *v) {
    if (v == nullptr || !UmList_Check(v)) {
        UmErr_BadInternalCall();
        return -1;
    }
    if (L(v)->ob_size > 1)
        reverse_slice(L(v)->li_item, L(v)->li_item + L(v)->ob_size);
    return 0;
}

UmObject *UmList_AsTuple(UmObject *v) {
    if (v == nullptr || !UmList_Check(v)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    int n = L(v)->ob_size;
    UmObject *w = UmTuple_New(n);
    if (w == nullptr)
        return nullptr;
    // A tuple allocation may run a collection; the list may have changed.
    n = n < L(v)->ob_size ? n : L(v)->ob_size;
    for (int i = 0; i < n; i++) {
        UmObject *item = L(v)->li_item[i];
        Um_INCREF(item);
        UmTuple_SET_ITEM(w, i, item);
    }
    // If the list shrank during the allocation, the tuple is cut to the items really copied, so it
    // has no null slots. Items added meanwhile are left out.
    if (n != UmTuple_GET_SIZE(w) && _UmTuple_Resize(&w, n) < 0)
        return nullptr;
    return w;
}

UmObject *_UmList_Extend(UmListObject *self, UmObject *b) { return listextend(self, b); }

// Frees only the list objects, because list_dealloc had already released their items and vectors.
void UmList_Fini(void) {
    while (num_free_lists) {
        UmListObject *op = free_lists[--num_free_lists];
        UmObject_GC_Del(op);
    }
}

}  // extern "C"
