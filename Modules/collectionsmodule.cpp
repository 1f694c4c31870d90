// The collections module: collections.deque, a double-ended queue kept as
// a doubly linked chain of fixed blocks of 62 item pointers, so that
// appends and pops at either end take constant time and allocate or free
// at most one block per 62 items. Its two iterator types notice changes
// of the deque through a mutation count.
#define UM_SOURCE_FILE "Modules/collectionsmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <stddef.h>
#include <stdint.h>

namespace {

constexpr int DEQUE_BLOCK_ITEMS = 62;
// A fresh or recentred block starts empty in its middle, so that either
// end can grow 31 items before a second block is needed.
constexpr int kCentreLeft = 31;
constexpr int kCentreRight = 30;
// No new block is made beyond this length, so that the length and the
// index arithmetic stay inside 32 bits.
constexpr int32_t kMaxLengthForNewBlock = 2147483522;

struct UmDequeBlock {
    UmDequeBlock *prev;
    UmDequeBlock *next;
    UmObject *items[DEQUE_BLOCK_ITEMS];
};

struct UmDequeObject {
    UmObject_HEAD
    UmDequeBlock *left_block;
    UmDequeBlock *right_block;
    int left_index;   // slot of the leftmost item, 0..61
    int right_index;  // slot of the rightmost item, -1..61
    int32_t length;
    // Moves with every append and pop (kept unsigned: it wraps).
    uint32_t mutation_count;
    UmObject *weak_list;
};

struct UmDequeIterObject {
    UmObject_HEAD
    int index;
    UmDequeBlock *block;
    UmDequeObject *deque;
    uint32_t mutation_count;
    int32_t remaining;
};

extern UmTypeObject Deque_Type;
extern UmTypeObject DequeIter_Type;
extern UmTypeObject DequeReverseIter_Type;

UmDequeObject *D(UmObject *op) { return reinterpret_cast<UmDequeObject *>(op); }

bool is_deque(UmObject *op) { return UmObject_TypeCheck(op, &Deque_Type); }

// A new unlinked block, or null with MemoryError.
UmDequeBlock *new_block() {
    auto *b = static_cast<UmDequeBlock *>(UmMem_Malloc(sizeof(UmDequeBlock)));
    if (b == nullptr)
        UmErr_NoMemory();
    return b;
}

// 0, or -1 with OverflowError when the deque is too long for another block.
int check_block_limit(UmDequeObject *d) {
    if (d->length > kMaxLengthForNewBlock) {
        UmErr_SetString(UmExc_OverflowError, "cannot add more blocks to the deque");
        return -1;
    }
    return 0;
}

// A block for the next append at the right end when the right block is
// full (null when none is needed). Returns -1 with the error set when one
// is needed and cannot be made. *spare is then null.
int block_for_right(UmDequeObject *d, UmDequeBlock **spare) {
    *spare = nullptr;
    if (d->right_index != DEQUE_BLOCK_ITEMS - 1)
        return 0;
    if (check_block_limit(d) < 0)
        return -1;
    *spare = new_block();
    return *spare == nullptr ? -1 : 0;
}

int block_for_left(UmDequeObject *d, UmDequeBlock **spare) {
    *spare = nullptr;
    if (d->left_index != 0)
        return 0;
    if (check_block_limit(d) < 0)
        return -1;
    *spare = new_block();
    return *spare == nullptr ? -1 : 0;
}

// Stores x (a reference handed over) at the right end. `spare` is the
// block from block_for_right, made while the deque still had its old
// shape; it is linked in when the right block is full.
void put_right(UmDequeObject *d, UmObject *x, UmDequeBlock *spare) {
    d->mutation_count++;
    if (spare != nullptr) {
        spare->prev = d->right_block;
        spare->next = nullptr;
        d->right_block->next = spare;
        d->right_block = spare;
        d->right_index = -1;
    }
    d->right_block->items[++d->right_index] = x;
    d->length++;
}

void put_left(UmDequeObject *d, UmObject *x, UmDequeBlock *spare) {
    d->mutation_count++;
    if (spare != nullptr) {
        spare->prev = nullptr;
        spare->next = d->left_block;
        d->left_block->prev = spare;
        d->left_block = spare;
        d->left_index = DEQUE_BLOCK_ITEMS;
    }
    d->left_block->items[--d->left_index] = x;
    d->length++;
}

// Appends x (borrowed) at one end: 0, or -1 with the error set and the
// deque unchanged.
int append_right(UmDequeObject *d, UmObject *x) {
    UmDequeBlock *spare;
    if (block_for_right(d, &spare) < 0)
        return -1;
    Um_INCREF(x);
    put_right(d, x, spare);
    return 0;
}

int append_left(UmDequeObject *d, UmObject *x) {
    UmDequeBlock *spare;
    if (block_for_left(d, &spare) < 0)
        return -1;
    Um_INCREF(x);
    put_left(d, x, spare);
    return 0;
}

// Removes the rightmost item of a non-empty deque and hands over its
// reference. A block emptied by the pop is freed, or recentred when it is
// the last one.
UmObject *take_right(UmDequeObject *d) {
    UmObject *x = d->right_block->items[d->right_index--];
    d->length--;
    d->mutation_count++;
    if (d->right_index == -1) {
        if (d->length == 0) {
            d->left_index = kCentreLeft;
            d->right_index = kCentreRight;
        } else {
            UmDequeBlock *prev = d->right_block->prev;
            UmMem_Free(d->right_block);
            prev->next = nullptr;
            d->right_block = prev;
            d->right_index = DEQUE_BLOCK_ITEMS - 1;
        }
    }
    return x;
}

UmObject *take_left(UmDequeObject *d) {
    UmObject *x = d->left_block->items[d->left_index++];
    d->length--;
    d->mutation_count++;
    if (d->left_index == DEQUE_BLOCK_ITEMS) {
        if (d->length == 0) {
            d->left_index = kCentreLeft;
            d->right_index = kCentreRight;
        } else {
            UmDequeBlock *next = d->left_block->next;
            UmMem_Free(d->left_block);
            next->prev = nullptr;
            d->left_block = next;
            d->left_index = 0;
        }
    }
    return x;
}

// Turns the deque n steps to the right (left when n is negative), one
// item at a time from one end to the other. The block an item moves into
// is made before the item leaves its place, so a failure (-1, the deque
// partly rotated) never loses an item.
int rotate_deque(UmDequeObject *d, long n) {
    long length = d->length;
    if (length == 0)
        return 0;
    long half = (length + 1) >> 1;
    if (n > half || n < -half) {
        n %= length;
        if (n > half)
            n -= length;
        else if (n < -half)
            n += length;
    }
    for (; n > 0; n--) {
        UmDequeBlock *spare;
        if (block_for_left(d, &spare) < 0)
            return -1;
        UmObject *x = take_right(d);
        put_left(d, x, spare);
    }
    for (; n < 0; n++) {
        UmDequeBlock *spare;
        if (block_for_right(d, &spare) < 0)
            return -1;
        UmObject *x = take_left(d);
        put_right(d, x, spare);
    }
    return 0;
}

// Pops and releases every item from the right. Releasing an item may run
// code that appends again; the loop goes on until the deque is empty.
void clear_deque(UmDequeObject *d) {
    while (d->length > 0) {
        UmObject *x = take_right(d);
        Um_DECREF(x);
    }
}

// The block and slot of item i (0 <= i < length), walking from the nearer
// end.
UmObject **item_slot(UmDequeObject *d, int32_t i) {
    long long p = static_cast<long long>(i) + d->left_index;
    long long block_number = p / DEQUE_BLOCK_ITEMS;
    int slot = static_cast<int>(p % DEQUE_BLOCK_ITEMS);
    UmDequeBlock *b;
    if (i < (d->length >> 1)) {
        b = d->left_block;
        for (long long k = 0; k < block_number; k++)
            b = b->next;
    } else {
        long long last = (static_cast<long long>(d->left_index) + d->length - 1) / DEQUE_BLOCK_ITEMS;
        b = d->right_block;
        for (long long k = block_number; k < last; k++)
            b = b->prev;
    }
    return &b->items[slot];
}

bool index_ok(UmDequeObject *d, int i) {
    if (i < 0 || i >= d->length) {
        UmErr_SetString(UmExc_IndexError, "deque index out of range");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Construction and destruction

UmObject *deque_new(UmTypeObject *type, UmObject *, UmObject *) {
    UmRef self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    UmDequeBlock *b = new_block();
    if (b == nullptr)
        return nullptr;
    UmDequeObject *d = D(self.get());
    b->prev = b->next = nullptr;
    d->left_block = d->right_block = b;
    d->left_index = kCentreLeft;
    d->right_index = kCentreRight;
    d->length = 0;
    d->mutation_count = 0;
    d->weak_list = nullptr;
    return self.release();
}

UmObject *deque_extend(UmObject *op, UmObject *iterable);

int deque_init(UmObject *op, UmObject *args, UmObject *) {
    UmObject *iterable = nullptr;
    if (!UmArg_UnpackTuple(args, "deque", 0, 1, &iterable))
        return -1;
    if (iterable != nullptr) {
        UmRef r(deque_extend(op, iterable));
        if (!r)
            return -1;
    }
    return 0;
}

void deque_dealloc(UmObject *op) {
    UmDequeObject *d = D(op);
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    if (d->weak_list != nullptr)
        UmObject_ClearWeakRefs(op);
    if (d->left_block != nullptr) {
        clear_deque(d);
        UmMem_Free(d->left_block);
        d->left_block = d->right_block = nullptr;
    }
    op->ob_type->tp_free(op);
    Um_TRASHCAN_SAFE_END(op)
}

int deque_traverse(UmObject *op, visitproc visit, void *arg) {
    UmDequeObject *d = D(op);
    UmDequeBlock *b = d->left_block;
    int index = d->left_index;
    for (int32_t n = d->length; n > 0; n--) {
        Um_VISIT(b->items[index]);
        if (++index == DEQUE_BLOCK_ITEMS) {
            b = b->next;
            index = 0;
        }
    }
    return 0;
}

int deque_tp_clear(UmObject *op) {
    clear_deque(D(op));
    return 0;
}

// ---------------------------------------------------------------------------
// Methods

UmObject *deque_append(UmObject *op, UmObject *x) {
    if (append_right(D(op), x) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *deque_appendleft(UmObject *op, UmObject *x) {
    if (append_left(D(op), x) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *deque_pop(UmObject *op, UmObject *) {
    UmDequeObject *d = D(op);
    if (d->length == 0) {
        UmErr_SetString(UmExc_IndexError, "pop from an empty deque");
        return nullptr;
    }
    return take_right(d);
}

UmObject *deque_popleft(UmObject *op, UmObject *) {
    UmDequeObject *d = D(op);
    if (d->length == 0) {
        UmErr_SetString(UmExc_IndexError, "pop from an empty deque");
        return nullptr;
    }
    return take_left(d);
}

// Appends every item of the iterable at one end (the left end reverses
// them). An iterator over this very deque fails on its second step.
template <int (*Append)(UmDequeObject *, UmObject *)>
UmObject *extend_with(UmObject *op, UmObject *iterable) {
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    for (;;) {
        UmRef item(UmIter_Next(it.get()));
        if (!item)
            break;
        if (Append(D(op), item.get()) < 0)
            return nullptr;
    }
    if (UmErr_Occurred())
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *deque_extend(UmObject *op, UmObject *iterable) {
    return extend_with<append_right>(op, iterable);
}

UmObject *deque_extendleft(UmObject *op, UmObject *iterable) {
    return extend_with<append_left>(op, iterable);
}

UmObject *deque_rotate(UmObject *op, UmObject *args) {
    int n = 1;
    if (!UmArg_ParseTuple(args, "|i:rotate", &n))
        return nullptr;
    if (rotate_deque(D(op), n) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *deque_clearmethod(UmObject *op, UmObject *) {
    clear_deque(D(op));
    Um_RETURN_NONE;
}

UmObject *deque_copy(UmObject *op, UmObject *) {
    return UmObject_CallFunctionObjArgs(reinterpret_cast<UmObject *>(op->ob_type), op, nullptr);
}

// (type(self), (), self.__dict__ or None, iter(self)): unpickling calls the
// type without arguments, restores the dict and extends from the iterator.
UmObject *deque_reduce(UmObject *op, UmObject *) {
    UmRef dict(UmObject_GetAttrString(op, "__dict__"));
    if (!dict) {
        UmErr_Clear();
        dict = UmRef::borrow(Um_None);
    }
    UmObject *it = UmObject_GetIter(op);
    if (it == nullptr)
        return nullptr;
    return Um_BuildValue("O()ON", op->ob_type, dict.get(), it);
}

UmObject *deque_iter_new(UmObject *op);
UmObject *deque_reversed(UmObject *op, UmObject *);

// ---------------------------------------------------------------------------
// Sequence slots

int deque_length(UmObject *op) { return D(op)->length; }

UmObject *deque_item(UmObject *op, int i) {
    UmDequeObject *d = D(op);
    if (!index_ok(d, i))
        return nullptr;
    UmObject *x = *item_slot(d, i);
    Um_INCREF(x);
    return x;
}

// del d[i]: the item is brought to the left end, popped, and the rest
// turned back.
int deque_del_item(UmDequeObject *d, int i) {
    if (rotate_deque(d, -static_cast<long>(i)) < 0)
        return -1;
    UmObject *x = take_left(d);
    Um_DECREF(x);
    return rotate_deque(d, i);
}

// Assignment leaves the mutation count alone: iterators go on.
int deque_ass_item(UmObject *op, int i, UmObject *value) {
    UmDequeObject *d = D(op);
    if (!index_ok(d, i))
        return -1;
    if (value == nullptr)
        return deque_del_item(d, i);
    UmObject **slot = item_slot(d, i);
    UmObject *old = *slot;
    Um_INCREF(value);
    *slot = value;
    Um_DECREF(old);
    return 0;
}

long deque_nohash(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "deque objects are unhashable");
    return -1;
}

// ---------------------------------------------------------------------------
// Representation

UmObject *deque_repr(UmObject *op) {
    int entered = Um_ReprEnter(op);
    if (entered != 0)
        return entered > 0 ? UmString_FromString("[...]") : nullptr;
    UmRef list(UmSequence_List(op));
    UmObject *result = nullptr;
    if (list) {
        UmRef args(UmTuple_Pack(1, list.get()));
        UmRef format(UmString_FromString("deque(%r)"));
        if (args && format)
            result = UmString_Format(format.get(), args.get());
    }
    Um_ReprLeave(op);
    return result;
}

int deque_print(UmObject *op, FILE *fp, int) {
    int entered = Um_ReprEnter(op);
    if (entered != 0) {
        if (entered < 0)
            return -1;
        fputs("[...]", fp);
        return 0;
    }
    int status = 0;
    UmRef it(UmObject_GetIter(op));
    if (!it) {
        status = -1;
    } else {
        fputs("deque([", fp);
        const char *separator = "";
        for (;;) {
            UmRef item(UmIter_Next(it.get()));
            if (!item)
                break;
            fputs(separator, fp);
            separator = ", ";
            if (UmObject_Print(item.get(), fp, 0) != 0) {
                status = -1;
                break;
            }
        }
        if (status == 0 && UmErr_Occurred())
            status = -1;
        else if (status == 0)
            fputs("])", fp);
    }
    Um_ReprLeave(op);
    return status;
}

// ---------------------------------------------------------------------------
// Comparison: both sides deques, item by item in step.

UmObject *deque_richcompare(UmObject *v, UmObject *w, int op) {
    if (!is_deque(v) || !is_deque(w))
        Um_RETURN_NOTIMPLEMENTED;
    if (op == Um_EQ || op == Um_NE) {
        if (v == w)
            return UmBool_FromLong(op == Um_EQ);
        if (D(v)->length != D(w)->length)
            return UmBool_FromLong(op == Um_NE);
    }
    UmRef it1(UmObject_GetIter(v));
    if (!it1)
        return nullptr;
    UmRef it2(UmObject_GetIter(w));
    if (!it2)
        return nullptr;
    for (;;) {
        UmRef x(UmIter_Next(it1.get()));
        if (!x && UmErr_Occurred())
            return nullptr;
        UmRef y(UmIter_Next(it2.get()));
        if (!x || !y) {
            if (!y && UmErr_Occurred())
                return nullptr;
            bool a_done = !x, b_done = !y;
            bool answer = false;
            switch (op) {
            case Um_LT: answer = !b_done; break;
            case Um_LE: answer = a_done; break;
            case Um_EQ: answer = a_done && b_done; break;
            case Um_NE: answer = !(a_done && b_done); break;
            case Um_GT: answer = !a_done; break;
            case Um_GE: answer = b_done; break;
            }
            return UmBool_FromLong(answer);
        }
        int equal = UmObject_RichCompareBool(x.get(), y.get(), Um_EQ);
        if (equal < 0)
            return nullptr;
        if (!equal) {
            int answer = UmObject_RichCompareBool(x.get(), y.get(), op);
            if (answer < 0)
                return nullptr;
            return UmBool_FromLong(answer);
        }
    }
}

// ---------------------------------------------------------------------------
// Iterators

UmObject *make_iterator(UmObject *op, UmTypeObject *type, UmDequeBlock *block, int index) {
    UmDequeObject *d = D(op);
    auto *it = UmObject_GC_New(UmDequeIterObject, type);
    if (it == nullptr)
        return nullptr;
    it->index = index;
    it->block = block;
    Um_INCREF(op);
    it->deque = d;
    it->mutation_count = d->mutation_count;
    it->remaining = d->length;
    UmObject_GC_Track(it);
    return reinterpret_cast<UmObject *>(it);
}

UmObject *deque_iter_new(UmObject *op) {
    return make_iterator(op, &DequeIter_Type, D(op)->left_block, D(op)->left_index);
}

UmObject *deque_reversed(UmObject *op, UmObject *) {
    return make_iterator(op, &DequeReverseIter_Type, D(op)->right_block, D(op)->right_index);
}

UmDequeIterObject *I(UmObject *op) { return reinterpret_cast<UmDequeIterObject *>(op); }

void dequeiter_dealloc(UmObject *op) {
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_XDECREF(I(op)->deque);
    UmObject_GC_Del(op);
    Um_TRASHCAN_SAFE_END(op)
}

int dequeiter_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(I(op)->deque);
    return 0;
}

// 0 when the iterator may go on; -1 at its end (with RuntimeError set
// when the deque has changed since the iterator was made).
int dequeiter_check(UmDequeIterObject *it) {
    if (it->remaining == 0)
        return -1;
    if (it->deque->mutation_count != it->mutation_count) {
        it->remaining = 0;
        UmErr_SetString(UmExc_RuntimeError, "deque mutated during iteration");
        return -1;
    }
    return 0;
}

UmObject *dequeiter_next(UmObject *op) {
    UmDequeIterObject *it = I(op);
    if (dequeiter_check(it) < 0)
        return nullptr;
    UmObject *x = it->block->items[it->index];
    it->index++;
    it->remaining--;
    if (it->index == DEQUE_BLOCK_ITEMS && it->remaining > 0) {
        it->block = it->block->next;
        it->index = 0;
    }
    Um_INCREF(x);
    return x;
}

UmObject *dequereviter_next(UmObject *op) {
    UmDequeIterObject *it = I(op);
    if (dequeiter_check(it) < 0)
        return nullptr;
    UmObject *x = it->block->items[it->index];
    it->index--;
    it->remaining--;
    if (it->index == -1 && it->remaining > 0) {
        it->block = it->block->prev;
        it->index = DEQUE_BLOCK_ITEMS - 1;
    }
    Um_INCREF(x);
    return x;
}

int dequeiter_len(UmObject *op) { return I(op)->remaining; }

UmSequenceMethods dequeiter_as_sequence = {
    .sq_length = dequeiter_len,
};

UmTypeObject DequeIter_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "deque_iterator",
    .tp_basicsize = sizeof(UmDequeIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = dequeiter_dealloc,
    .tp_as_sequence = &dequeiter_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = dequeiter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = dequeiter_next,
};

UmTypeObject DequeReverseIter_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "deque_reverse_iterator",
    .tp_basicsize = sizeof(UmDequeIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = dequeiter_dealloc,
    .tp_as_sequence = &dequeiter_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = dequeiter_traverse,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = dequereviter_next,
};

// ---------------------------------------------------------------------------
// The deque type and the module

UmMethodDef deque_methods[] = {
    {"append", UmCFunction_CAST(deque_append), METH_O, "Add an element to the right side of the deque."},
    {"appendleft", UmCFunction_CAST(deque_appendleft), METH_O,
     "Add an element to the left side of the deque."},
    {"clear", UmCFunction_CAST(deque_clearmethod), METH_NOARGS, "Remove all elements from the deque."},
    {"__copy__", UmCFunction_CAST(deque_copy), METH_NOARGS, "Return a shallow copy of a deque."},
    {"extend", UmCFunction_CAST(deque_extend), METH_O,
     "Extend the right side of the deque with elements from the iterable"},
    {"extendleft", UmCFunction_CAST(deque_extendleft), METH_O,
     "Extend the left side of the deque with elements from the iterable"},
    {"pop", UmCFunction_CAST(deque_pop), METH_NOARGS, "Remove and return the rightmost element."},
    {"popleft", UmCFunction_CAST(deque_popleft), METH_NOARGS, "Remove and return the leftmost element."},
    {"__reduce__", UmCFunction_CAST(deque_reduce), METH_NOARGS, "Return state information for pickling."},
    {"__reversed__", UmCFunction_CAST(deque_reversed), METH_NOARGS,
     "D.__reversed__() -- return a reverse iterator over the deque"},
    {"rotate", UmCFunction_CAST(deque_rotate), METH_VARARGS,
     "Rotate the deque n steps to the right (default n=1).  If n is negative, rotates left."},
    {nullptr, nullptr, 0, nullptr},
};

UmSequenceMethods deque_as_sequence = {
    .sq_length = deque_length,
    .sq_item = deque_item,
    .sq_ass_item = deque_ass_item,
};

UmTypeObject Deque_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "collections.deque",
    .tp_basicsize = sizeof(UmDequeObject),
    .tp_itemsize = 0,
    .tp_dealloc = deque_dealloc,
    .tp_print = deque_print,
    .tp_repr = deque_repr,
    .tp_as_sequence = &deque_as_sequence,
    .tp_hash = deque_nohash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "deque(iterable) --> deque object\n\n"
              "Build an ordered collection accessible from endpoints only.",
    .tp_traverse = deque_traverse,
    .tp_clear = deque_tp_clear,
    .tp_richcompare = deque_richcompare,
    .tp_weaklistoffset = offsetof(UmDequeObject, weak_list),
    .tp_iter = deque_iter_new,
    .tp_methods = deque_methods,
    .tp_init = deque_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = deque_new,
    .tp_free = UmObject_GC_Del,
};

const UmModuleType collections_types[] = {
    {"deque", &Deque_Type},
    {nullptr, &DequeIter_Type},
    {nullptr, &DequeReverseIter_Type},
};

const UmModuleSpec collections_module = {
    .name = "collections",
    .doc = "High performance data structures\n",
    .types = collections_types,
};

}  // namespace

extern "C" void initcollections(void) { _UmModule_FromSpec(collections_module); }
