// The itertools module: lazy iterator building blocks over any iterable.
// Thirteen iterator types that scripts call like functions, the grouping
// sub-iterator itertools._grouper, the copyable iterator itertools.tee
// with the blocks of values its copies share, and the function tee.
//
// Every iterator returns itself from iter() and steps with the usual three
// outcomes: a new reference, null without an error at the end, or null
// with an error. The steps that call into another iterator check the
// native stack first, so that iterators wrapped in each other thousands
// deep end with RuntimeError rather than a crash.
#define UM_SOURCE_FILE "Modules/itertoolsmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include <utility>

namespace {

// ---------------------------------------------------------------------------
// Shared pieces of the record types

template <typename T>
T *as(UmObject *op) {
    // An unchecked cast: the caller vouches for the type. It works because every record here
    // begins with UmObject_HEAD.
    return reinterpret_cast<T *>(op);
}

// The release macros as functions, for the field lists below.
void release_field(UmObject *field) { Um_XDECREF(field); }
// Takes the field by reference so that the record's own pointer becomes null. release_field leaves
// the pointer as it is, which is enough in a record about to be freed.
void clear_field(UmObject *&field) { Um_CLEAR(field); }

// Deallocation of a collector-managed record whose object fields are
// `Fields`: untracked first, released through the deferred release so that
// long chains of such records do not recurse deeply, freed by the type's
// free slot.
template <typename T, UmObject *T::*... Fields>
void gc_dealloc(UmObject *op) {
    // Releasing a field can run other objects' destructors and so start a collection. By then the
    // collector must no longer visit this record, whose fields are going away one after another.
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    T *self = as<T>(op);
    (release_field(self->*Fields), ...);
    // Uses the slot of the object's actual type, which may be a subclass of the type this template
    // was made for.
    op->ob_type->tp_free(op);
    Um_TRASHCAN_SAFE_END(op)
}

template <typename T, UmObject *T::*... Fields>
int gc_traverse(UmObject *op, visitproc visit, void *arg) {
    // The fold visits the fields from left to right, skips null ones, and stops calling visit
    // after the first nonzero status, which is passed back to the collector.
    T *self = as<T>(op);
    int status = 0;
    ((status == 0 && self->*Fields != nullptr ? status = visit(self->*Fields, arg) : 0), ...);
    return status;
}

template <typename T, UmObject *T::*... Fields>
int gc_clear(UmObject *op) {
    // Cleared fields stay null while the record can still be reached. The step function of a type
    // that installs this slot must therefore accept null fields, as groupby_read does.
    T *self = as<T>(op);
    (clear_field(self->*Fields), ...);
    return 0;
}

// The step slot of an iterator, called directly. Checks the native stack
// first: a step of one iterator may be a step of another wrapped inside.
UmObject *step(UmObject *it) {
    if (_UmEval_CheckCStack() < 0)
        return nullptr;
    // The object must come from UmObject_GetIter, since the slot is called without a test. The
    // result goes back untouched, so the end may show as a plain null or as null with
    // StopIteration set.
    return (*it->ob_type->tp_iternext)(it);
}

// UmIter_Next with the same check.
UmObject *next_of(UmObject *it) {
    if (_UmEval_CheckCStack() < 0)
        return nullptr;
    return UmIter_Next(it);
}

// A record of `type` (tracked by the collector when the type says so),
// or null.
template <typename T>
T *alloc(UmTypeObject *type) {
    // Fields the constructor does not set start as zero. groupby_new depends on this for its keys
    // and its pending value.
    return as<T>(type->tp_alloc(type, 0));
}

// A tuple of iterators over args[first:], or null. A TypeError of
// iter() is replaced by "<what> argument #N must support iteration" when
// `what` is set.
UmObject *iterators_of(UmObject *args, int first, const char *what) {
    // The caller makes sure that args has at least `first` items: izip and chain pass 0, and imap
    // checks for two arguments before it passes 1.
    int n = UmTuple_GET_SIZE(args) - first;
    // On an early return the UmRef drops the tuple, and with it the iterators stored so far.
    UmRef sources(UmTuple_New(n));
    if (!sources)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *it = UmObject_GetIter(UmTuple_GET_ITEM(args, first + i));
        if (it == nullptr) {
            // Only a TypeError is reworded; another exception raised by iter() passes through. The
            // number counts from 1 after the skipped arguments.
            if (what != nullptr && UmErr_ExceptionMatches(UmExc_TypeError))
                UmErr_Format(UmExc_TypeError, "%s argument #%d must support iteration", what,
                             i + 1);
            return nullptr;
        }
        UmTuple_SET_ITEM(sources.get(), i, it);
    }
    return sources.release();
}

// The truth of predicate(value), or of value itself when the predicate is
// None: 1, 0, or -1 with the error set.
int predicate_truth(UmObject *predicate, UmObject *value) {
    // None means the value is its own test, which saves a call. takewhile and dropwhile do not
    // come through here and call their function even when it is None.
    if (predicate == Um_None)
        return UmObject_IsTrue(value);
    UmRef answer(UmObject_CallFunctionObjArgs(predicate, value, nullptr));
    if (!answer)
        return -1;
    return UmObject_IsTrue(answer.get());
}

// BASETYPE allows subclasses, so the constructors of these types allocate through the type they
// are given rather than a fixed one.
constexpr long kIterFlags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE;

// ---------------------------------------------------------------------------
// groupby and _grouper

struct GroupByObject {
    UmObject_HEAD
    UmObject *source;
    // None makes each value its own key. It may be null after the collector cleared the record.
    UmObject *key_func;
    // The key of the run handed out last, or null before the first one.
    UmObject *target_key;
    // The key of the value read last. Null means that value has been handed out and a new one must
    // be read.
    UmObject *current_key;
    // The value read but not yet handed out. The groupby and its groupers share it: a grouper that
    // meets the first value of the next run leaves it here for groupby_next.
    UmObject *current_value;
};

struct GrouperObject {
    UmObject_HEAD
    UmObject *parent;
    UmObject *target_key;
};

// Declared ahead because the functions below need the addresses, while the definitions need those
// functions.
extern UmTypeObject GroupBy_Type;
extern UmTypeObject Grouper_Type;

UmObject *groupby_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"iterable", "key", nullptr};
    UmObject *iterable;
    UmObject *key = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "O|O:groupby", kwlist, &iterable, &key))
        return nullptr;
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    GroupByObject *g = alloc<GroupByObject>(type);
    if (g == nullptr)
        return nullptr;
    // The iterator moves out of its UmRef only after the allocation succeeded, so a failure before
    // this point releases it.
    g->source = it.release();
    Um_INCREF(key);
    g->key_func = key;
    return reinterpret_cast<UmObject *>(g);
}

// Reads the next value and its key into current_value and current_key
// (both null on entry or to be replaced): 0, or -1 (end or error) with
// the fields as they were.
int groupby_read(GroupByObject *g) {
    // The collector may have cleared the fields of a groupby in a cycle.
    if (g->source == nullptr)
        return -1;
    // The value and its key are both in hand before the record changes. If the key function
    // raises, the value read from the source is dropped and the old fields stay.
    UmRef value(next_of(g->source));
    if (!value)
        return -1;
    UmRef key;
    if (g->key_func == Um_None || g->key_func == nullptr)
        key = UmRef::borrow(value.get());
    else
        key.reset(UmObject_CallFunctionObjArgs(g->key_func, value.get(), nullptr));
    if (!key)
        return -1;
    // The new pair is stored before the old one is released, because a release can run code that
    // looks at this groupby.
    UmObject *old_key = g->current_key;
    UmObject *old_value = g->current_value;
    g->current_key = key.release();
    g->current_value = value.release();
    Um_XDECREF(old_key);
    Um_XDECREF(old_value);
    return 0;
}

UmObject *groupby_next(UmObject *op) {
    GroupByObject *g = as<GroupByObject>(op);
    // Skip the rest of the run handed out last.
    for (;;) {
        // For the input A A B: the first call reads A and hands out its group at once, as there is
        // no target key yet. If that group is not used, the next call finds A equal to the target,
        // reads on to B and stops there. If the group was used up, B is already waiting and
        // nothing is read.
        if (g->current_key != nullptr) {
            if (g->target_key == nullptr)
                break;
            // The comparison runs the keys' own equality code and may fail; the error is then
            // passed on with the pending value still in place.
            int same = UmObject_RichCompareBool(g->target_key, g->current_key, Um_EQ);
            if (same < 0)
                return nullptr;
            if (!same)
                break;
        }
        if (groupby_read(g) < 0)
            return nullptr;
    }
    UmObject *old_target = g->target_key;
    Um_INCREF(g->current_key);
    g->target_key = g->current_key;
    Um_XDECREF(old_target);

    // This allocation does not go through alloc(), so both fields are filled before the record is
    // tracked and the collector can visit it.
    GrouperObject *grouper = UmObject_GC_New(GrouperObject, &Grouper_Type);
    if (grouper == nullptr)
        return nullptr;
    // The grouper keeps its groupby alive. The groupby holds no reference back, so the pair does
    // not form a cycle by itself.
    Um_INCREF(op);
    grouper->parent = op;
    // The grouper has its own reference to the key, since the groupby replaces its target key when
    // it moves on to the next run.
    Um_INCREF(g->target_key);
    grouper->target_key = g->target_key;
    UmObject_GC_Track(grouper);
    // UmTuple_Pack takes references of its own; this one is dropped on return, whether or not the
    // tuple could be made.
    UmRef group(reinterpret_cast<UmObject *>(grouper));
    return UmTuple_Pack(2, g->current_key, group.get());
}

UmObject *grouper_next(UmObject *op) {
    GrouperObject *self = as<GrouperObject>(op);
    GroupByObject *g = as<GroupByObject>(self->parent);
    // The first value of a run was already read by groupby_next, so it is used before the source
    // is asked for more.
    if (g->current_value == nullptr && groupby_read(g) < 0)
        return nullptr;
    // Unequal keys end the group with no error set and leave the value for the groupby; a failed
    // comparison returns null with its error.
    int same = UmObject_RichCompareBool(self->target_key, g->current_key, Um_EQ);
    if (same <= 0)
        return nullptr;
    // The record's reference passes to the caller. Emptying both fields marks the value as used,
    // so the next step of the grouper or the groupby reads a fresh one.
    UmObject *value = g->current_value;
    g->current_value = nullptr;
    Um_CLEAR(g->current_key);
    return value;
}

// The list drives release, traversal and clearing alike. An object field left out would leak and
// would be hidden from the collector.
#define GROUPBY_FIELDS GroupByObject, &GroupByObject::source, &GroupByObject::key_func, \
    &GroupByObject::target_key, &GroupByObject::current_key, &GroupByObject::current_value
#define GROUPER_FIELDS GrouperObject, &GrouperObject::parent, &GrouperObject::target_key

UmTypeObject GroupBy_Type = {
    .ob_refcnt = 1,
    .tp_name = "itertools.groupby",
    .tp_basicsize = sizeof(GroupByObject),
    .tp_dealloc = gc_dealloc<GROUPBY_FIELDS>,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kIterFlags,
    .tp_doc = "groupby(iterable[, keyfunc]) -> create an iterator which returns\n"
              "(key, sub-iterator) grouped by each value of key(value).\n",
    .tp_traverse = gc_traverse<GROUPBY_FIELDS>,
    .tp_clear = gc_clear<GROUPBY_FIELDS>,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = groupby_next,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = groupby_new,
    .tp_free = UmObject_GC_Del,
};

// Has no tp_clear, so parent and target_key stay set for as long as the grouper lives.
// grouper_next relies on this and tests only the fields of the groupby.
UmTypeObject Grouper_Type = {
    .ob_refcnt = 1,
    .tp_name = "itertools._grouper",
    .tp_basicsize = sizeof(GrouperObject),
    .tp_dealloc = gc_dealloc<GROUPER_FIELDS>,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = gc_traverse<GROUPER_FIELDS>,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = grouper_next,
    .tp_free = UmObject_GC_Del,
};

// ---------------------------------------------------------------------------
// tee: copyable iterators sharing a chain of blocks of values

constexpr int kTeeBlockValues = 57;

// One link in a chain of stored values. Each tee holds the block it stands in, and a block holds
// the next one, so the values from the slowest tee onward stay alive. Blocks behind every tee lose
// their last reference and go.
struct TeeDataObject {
    UmObject_HEAD
    UmObject *source;
    // The slots below this count hold owned references; those above it are not initialised and
    // must not be read or visited.
    int filled;
    // Set while the block reads its source, which must not step a tee
    // over this block again (it would store past the last slot).
    int reading;
    // Made by the first tee that needs it, and then followed by the others.
    UmObject *next_block;
    UmObject *values[kTeeBlockValues];
};

struct TeeObject {
    UmObject_HEAD
    UmObject *block;
    // The slot of the value to hand out next, from 0 up to kTeeBlockValues. The top value means
    // the block is used up and the tee must move on.
    int index;
    // Managed by the weak reference code through tp_weaklistoffset. It is not in TEE_FIELDS, so it
    // is neither visited nor released as an ordinary field.
    UmObject *weakrefs;
};

extern UmTypeObject TeeData_Type;
extern UmTypeObject Tee_Type;

// A new empty block over `source` (borrowed), or null with MemoryError.
UmObject *new_block(UmObject *source) {
    // The values array is left unset here; filled = 0 is what keeps traversal and release away
    // from it.
    TeeDataObject *b = UmObject_GC_New(TeeDataObject, &TeeData_Type);
    if (b == nullptr)
        return nullptr;
    // Each block has its own reference to the shared source iterator, so an early block can go
    // while later ones read on.
    Um_INCREF(source);
    b->source = source;
    b->filled = 0;
    b->reading = 0;
    b->next_block = nullptr;
    UmObject_GC_Track(b);
    return reinterpret_cast<UmObject *>(b);
}

// Releases the values and the source. A long chain of following blocks
// that nothing else holds is released in a loop, block after block,
// instead of each block releasing the next from inside its own release.
void teedata_release(TeeDataObject *b) {
    for (int i = 0; i < b->filled; i++)
        Um_CLEAR(b->values[i]);
    b->filled = 0;
    // A null source is also the sign by which tee_next recognises a block that the collector has
    // cleared.
    Um_CLEAR(b->source);
    // The link is taken out of the block first, so that this function owns the reference and the
    // block no longer leads to the chain.
    UmObject *next = b->next_block;
    b->next_block = nullptr;
    // A count of 1 means the loop holds the sole reference. The link to the following block is
    // moved out before the release, so freeing this block ends with its own values and goes no
    // deeper.
    while (next != nullptr && next->ob_refcnt == 1) {
        TeeDataObject *n = as<TeeDataObject>(next);
        UmObject *after = n->next_block;
        n->next_block = nullptr;
        Um_DECREF(next);
        next = after;
    }
    // What is left is null or a block that a tee or other holder still uses; the chain from there
    // on stays intact.
    Um_XDECREF(next);
}

void teedata_dealloc(UmObject *op) {
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    teedata_release(as<TeeDataObject>(op));
    UmObject_GC_Del(op);
    Um_TRASHCAN_SAFE_END(op)
}

int teedata_traverse(UmObject *op, visitproc visit, void *arg) {
    TeeDataObject *b = as<TeeDataObject>(op);
    Um_VISIT(b->source);
    // Stops at filled, because the slots after it hold no valid pointers.
    for (int i = 0; i < b->filled; i++)
        Um_VISIT(b->values[i]);
    Um_VISIT(b->next_block);
    return 0;
}

int teedata_clear(UmObject *op) {
    teedata_release(as<TeeDataObject>(op));
    return 0;
}

// A new tee object at `index` of `block` (borrowed), or null.
UmObject *new_tee(UmObject *block, int index) {
    TeeObject *t = UmObject_GC_New(TeeObject, &Tee_Type);
    if (t == nullptr)
        return nullptr;
    Um_INCREF(block);
    t->block = block;
    t->index = index;
    t->weakrefs = nullptr;
    UmObject_GC_Track(t);
    return reinterpret_cast<UmObject *>(t);
}

UmObject *tee_copy(UmObject *op, UmObject *) {
    // The copy starts at the same block and slot. From then on the two move separately and meet
    // only in the stored values, so copying reads nothing from the source.
    TeeObject *t = as<TeeObject>(op);
    return new_tee(t->block, t->index);
}

// A tee object over the iterable: a copy when its iterator is a tee.
UmObject *tee_wrap(UmObject *iterable) {
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    // Copying avoids a tee that reads from another tee: the new one joins the existing chain and
    // no value is stored twice.
    if (UmObject_TypeCheck(it.get(), &Tee_Type))
        return tee_copy(it.get(), nullptr);
    // The tee takes its own reference to the block, and the UmRef drops the first one, which
    // leaves the tee as the sole holder.
    UmRef block(new_block(it.get()));
    if (!block)
        return nullptr;
    return new_tee(block.get(), 0);
}

UmObject *tee_next(UmObject *op) {
    TeeObject *t = as<TeeObject>(op);
    TeeDataObject *b = as<TeeDataObject>(t->block);
    // The collector clears the blocks of a cycle: such a tee has ended.
    if (b->source == nullptr)
        return nullptr;
    // The move to the next block is put off until a value is asked for. After 57 values the index
    // is 57; the next call finds or makes the following block and goes on at slot 0.
    if (t->index == kTeeBlockValues) {
        if (b->next_block == nullptr) {
            b->next_block = new_block(b->source);
            if (b->next_block == nullptr)
                return nullptr;
        }
        UmObject *next = b->next_block;
        // The new block is referenced and installed before the old one is dropped. If this was the
        // slowest tee, that drop frees the old block, which would take the new one with it.
        Um_INCREF(next);
        UmObject *old = t->block;
        t->block = next;
        t->index = 0;
        Um_DECREF(old);
        b = as<TeeDataObject>(next);
    }
    UmObject *value;
    // Another tee has been here already, so the value is stored and the source is not touched.
    if (t->index < b->filled) {
        value = b->values[t->index];
    } else {
        // Asked again because b may now be the next block, which the test at the top did not
        // cover.
        if (b->source == nullptr)
            return nullptr;
        // Reached when stepping the source leads back to a tee that needs a value from the same
        // block. Slots already filled are still served, as that path does not come here.
        if (b->reading) {
            UmErr_SetString(UmExc_RuntimeError, "cannot re-enter the tee iterator");
            return nullptr;
        }
        // The block stays alive while its source runs: the source may
        // drop the last tee that holds it.
        UmRef keep = UmRef::borrow(t->block);
        b->reading = 1;
        value = next_of(b->source);
        // Reset before the result is looked at, so that a failing source does not leave the block
        // locked.
        b->reading = 0;
        if (value == nullptr)
            return nullptr;
        // The index is below kTeeBlockValues and equals filled at this point, so there is room for
        // the value. The source's reference now belongs to the block.
        b->values[b->filled++] = value;
    }
    // Moves on only after a value is in hand; a call that failed can be repeated at the same slot.
    // The caller gets its own reference next to the block's.
    t->index++;
    Um_INCREF(value);
    return value;
}

// Keyword arguments are ignored.
UmObject *tee_new(UmTypeObject *, UmObject *args, UmObject *) {
    UmObject *iterable;
    // The type argument is ignored, and tee_wrap makes a plain tee; Tee_Type has no BASETYPE flag,
    // so there is no subclass to serve.
    if (!UmArg_UnpackTuple(args, "tee", 1, 1, &iterable))
        return nullptr;
    return tee_wrap(iterable);
}

void tee_dealloc(UmObject *op) {
    TeeObject *t = as<TeeObject>(op);
    // Untracked first, as the releases below can start a collection. Weak references are cleared
    // while the tee is still whole, before its block goes.
    UmObject_GC_UnTrack(op);
    Um_TRASHCAN_SAFE_BEGIN(op)
    if (t->weakrefs != nullptr)
        UmObject_ClearWeakRefs(op);
    Um_CLEAR(t->block);
    UmObject_GC_Del(op);
    Um_TRASHCAN_SAFE_END(op)
}

#define TEE_FIELDS TeeObject, &TeeObject::block

UmObject *tee_function(UmObject *, UmObject *args) {
    UmObject *iterable;
    int n = 2;
    if (!UmArg_ParseTuple(args, "O|i", &iterable, &n))
        return nullptr;
    UmRef result(UmTuple_New(n));
    // A count of 0 returns the empty tuple without asking the iterable for an iterator. A failed
    // allocation leaves by the same line with null.
    if (!result || n == 0)
        return result.release();
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    UmRef first;
    // An iterator that can copy itself is used as the first item directly, without a tee around
    // it. Item 0 is then that very iterator, and stepping it elsewhere moves item 0 too.
    if (UmObject_HasAttrString(it.get(), "__copy__"))
        first = std::move(it);
    else
        first.reset(tee_wrap(it.get()));
    if (!first)
        return nullptr;
    UmTuple_SET_ITEM(result.get(), 0, first.release());
    // Each item is copied from the one before it. No item is stepped in between, so they all stand
    // at the same position when the tuple is returned.
    for (int i = 1; i < n; i++) {
        UmObject *copy = UmObject_CallMethod(UmTuple_GET_ITEM(result.get(), i - 1), "__copy__", nullptr);
        if (copy == nullptr)
            return nullptr;
        UmTuple_SET_ITEM(result.get(), i, copy);
    }
    return result.release();
}

UmMethodDef tee_methods[] = {
    {"__copy__", UmCFunction_CAST(tee_copy), METH_NOARGS, "Returns an independent iterator."},
    {nullptr, nullptr, 0, nullptr},
};

// Has no tp_iternext: a block is storage, and reading goes through a tee.
UmTypeObject TeeData_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "itertools.tee_dataobject",
    .tp_basicsize = sizeof(TeeDataObject),
    .tp_dealloc = teedata_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "Data container common to multiple tee objects.",
    .tp_traverse = teedata_traverse,
    .tp_clear = teedata_clear,
    .tp_free = UmObject_GC_Del,
};

// Has no tp_clear. A cycle through a tee is broken by clearing its block, so t->block stays set
// while the tee lives.
UmTypeObject Tee_Type = {
    .ob_refcnt = 1,
    .tp_name = "itertools.tee",
    .tp_basicsize = sizeof(TeeObject),
    .tp_dealloc = tee_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "Iterator wrapped to make it copyable",
    .tp_traverse = gc_traverse<TEE_FIELDS>,
    .tp_weaklistoffset = offsetof(TeeObject, weakrefs),
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = tee_next,
    .tp_methods = tee_methods,
    .tp_new = tee_new,
    .tp_free = UmObject_GC_Del,
};

// ---------------------------------------------------------------------------
// count

struct CountObject {
    UmObject_HEAD
    // Kept unsigned so that it wraps from 2**31 - 1 to -2**31 without
    // signed overflow.
    uint32_t next_value;
};

extern UmTypeObject Count_Type;

// The type argument is ignored, in line with Count_Type having no BASETYPE flag. The record holds
// no object references and so is made outside the collector.
UmObject *count_new(UmTypeObject *, UmObject *args, UmObject *) {
    long start = 0;
    if (!UmArg_ParseTuple(args, "|l:count", &start))
        return nullptr;
    CountObject *c = UmObject_New(CountObject, &Count_Type);
    if (c == nullptr)
        return nullptr;
    // The conversion keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF and read back as -1.
    c->next_value = static_cast<uint32_t>(start);
    return reinterpret_cast<UmObject *>(c);
}

UmObject *count_next(UmObject *op) {
    CountObject *c = as<CountObject>(op);
    // Read as signed before stepping: 0x7FFFFFFF gives 2147483647, and the following call reads
    // 0x80000000 as -2147483648.
    long value = static_cast<int32_t>(c->next_value);
    c->next_value++;
    return UmInt_FromLong(value);
}

UmObject *count_repr(UmObject *op) {
    // Shows the value the next step will return and does not advance: count(5) prints as count(7)
    // after two steps.
    return UmString_FromFormat("count(%ld)", static_cast<long>(static_cast<int32_t>(as<CountObject>(op)->next_value)));
}

void count_dealloc(UmObject *op) { UmObject_Del(op); }

UmTypeObject Count_Type = {
    .ob_refcnt = 1,
    .tp_name = "itertools.count",
    .tp_basicsize = sizeof(CountObject),
    .tp_dealloc = count_dealloc,
    .tp_repr = count_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "count([firstval]) --> count object\n"
              "\n"
              "Return a count object whose .next() method returns consecutive\n"
              "integers starting from zero or, if specified, from firstval.",
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = count_next,
    .tp_new = count_new,
};

// ---------------------------------------------------------------------------
// cycle

struct CycleObject {
    UmObject_HEAD
    UmObject *source;
    // The values of the first pass in order, kept for replaying.
    UmObject *saved;
    // Zero during the first pass; set once source has become an iterator over saved.
    int replaying;
};

UmObject *cycle_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *iterable;
    if (!UmArg_UnpackTuple(args, "cycle", 1, 1, &iterable))
        return nullptr;
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    UmRef saved(UmList_New(0));
    if (!saved)
        return nullptr;
    CycleObject *c = alloc<CycleObject>(type);
    if (c == nullptr)
        return nullptr;
    c->source = it.release();
    c->saved = saved.release();
    c->replaying = 0;
    return reinterpret_cast<UmObject *>(c);
}

UmObject *cycle_next(UmObject *op) {
    CycleObject *c = as<CycleObject>(op);
    for (;;) {
        UmObject *value = next_of(c->source);
        if (value != nullptr) {
            // Values are saved during the first pass only. Appending during a replay would
            // lengthen the list under its own iterator, and the pass would not end.
            if (!c->replaying && UmList_Append(c->saved, value) < 0) {
                Um_DECREF(value);
                return nullptr;
            }
            return value;
        }
        // The end may come with or without StopIteration set. Both count as the end here; another
        // error is passed on and the position is kept.
        if (UmErr_Occurred()) {
            if (!UmErr_ExceptionMatches(UmExc_StopIteration))
                return nullptr;
            UmErr_Clear();
        }
        // An iterable that gave nothing ends the cycle; without this test the loop would go round
        // forever over an empty list.
        if (UmList_GET_SIZE(c->saved) == 0)
            return nullptr;
        // A new pass starts with a fresh iterator over the saved values. For a, b: both are saved
        // and returned, the source ends, and the loop returns a from the list within the same
        // call.
        UmObject *it = UmObject_GetIter(c->saved);
        if (it == nullptr)
            return nullptr;
        // The new iterator is installed before the old one is released, because the release can
        // run code that steps this cycle.
        UmObject *old = c->source;
        c->source = it;
        Um_DECREF(old);
        c->replaying = 1;
    }
}

#define CYCLE_FIELDS CycleObject, &CycleObject::source, &CycleObject::saved

// ---------------------------------------------------------------------------
// repeat

struct RepeatObject {
    UmObject_HEAD
    UmObject *element;
    // Counts down to 0, which means finished.
    long remaining;  // -1: endless
};

UmObject *repeat_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *element;
    // Also the mark for endless. A count of -1 given by the script has to be told apart by the
    // number of arguments, and is turned into 0.
    long times = -1;
    if (!UmArg_ParseTuple(args, "O|l:repeat", &element, &times))
        return nullptr;
    // Only an omitted count is endless.
    if (UmTuple_GET_SIZE(args) == 2 && times < 0)
        times = 0;
    RepeatObject *r = alloc<RepeatObject>(type);
    if (r == nullptr)
        return nullptr;
    Um_INCREF(element);
    r->element = element;
    r->remaining = times;
    return reinterpret_cast<UmObject *>(r);
}

UmObject *repeat_next(UmObject *op) {
    RepeatObject *r = as<RepeatObject>(op);
    if (r->remaining == 0)
        return nullptr;
    // The endless mark is below zero and so passes both tests unchanged.
    if (r->remaining > 0)
        r->remaining--;
    Um_INCREF(r->element);
    return r->element;
}

UmObject *repeat_repr(UmObject *op) {
    RepeatObject *r = as<RepeatObject>(op);
    UmRef element(UmObject_Repr(r->element));
    if (!element)
        return nullptr;
    // Prints what is left, not the original count: repeat(x, 3) shows a 2 after one step.
    if (r->remaining == -1)
        return UmString_FromFormat("repeat(%s)", UmString_AS_STRING(element.get()));
    return UmString_FromFormat("repeat(%s, %ld)", UmString_AS_STRING(element.get()), r->remaining);
}

int repeat_len(UmObject *op) {
    RepeatObject *r = as<RepeatObject>(op);
    // An endless repeat has no length. Otherwise the result is the number of steps left, so it
    // shrinks as the iterator runs.
    if (r->remaining == -1) {
        UmErr_SetString(UmExc_TypeError, "len() of unsized object");
        return -1;
    }
    return static_cast<int>(r->remaining);
}

UmSequenceMethods repeat_as_sequence = {
    .sq_length = repeat_len,
};

#define REPEAT_FIELDS RepeatObject, &RepeatObject::element

// ---------------------------------------------------------------------------
// izip

struct IzipObject {
    UmObject_HEAD
    int count;
    UmObject *sources;
    // A tuple kept for reuse. izip_next fills it again when nobody else holds it, which saves an
    // allocation per step in loops that unpack the tuple and drop it.
    UmObject *result;
};

UmObject *izip_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmRef sources(iterators_of(args, 0, "izip"));
    if (!sources)
        return nullptr;
    int n = UmTuple_GET_SIZE(sources.get());
    UmRef result(UmTuple_New(n));
    if (!result)
        return nullptr;
    // Fills the tuple with None so that the first round can release the old item of each slot like
    // any later round.
    for (int i = 0; i < n; i++) {
        Um_INCREF(Um_None);
        UmTuple_SET_ITEM(result.get(), i, Um_None);
    }
    IzipObject *z = alloc<IzipObject>(type);
    if (z == nullptr)
        return nullptr;
    z->count = n;
    z->sources = sources.release();
    z->result = result.release();
    return reinterpret_cast<UmObject *>(z);
}

UmObject *izip_next(UmObject *op) {
    IzipObject *z = as<IzipObject>(op);
    // izip() without arguments ends at once; with no source to run dry it would otherwise return
    // empty tuples forever.
    if (z->count == 0)
        return nullptr;
    // A count of 1 is the record's own reference. The borrow below raises it to 2, so a source
    // that steps this same izip meanwhile finds the tuple in use and gets a new one.
    if (z->result->ob_refcnt == 1) {
        // Nobody holds the last tuple any more: fill it again.
        UmRef result = UmRef::borrow(z->result);
        for (int i = 0; i < z->count; i++) {
            UmObject *value = step(UmTuple_GET_ITEM(z->sources, i));
            // The shortest source ends the whole. Sources before it have already given up a value
            // for this round, which is lost: with "abc" and "x", the second step takes b and then
            // ends.
            if (value == nullptr)
                return nullptr;
            // The new item is in the slot before the old one is released, so the tuple holds valid
            // items whenever other code runs.
            UmObject *old = UmTuple_GET_ITEM(result.get(), i);
            UmTuple_SET_ITEM(result.get(), i, value);
            Um_DECREF(old);
        }
        return result.release();
    }
    // The last tuple is still in use. The new one is not stored in the record; reuse begins again
    // once the first tuple has been dropped by its holder.
    UmRef result(UmTuple_New(z->count));
    if (!result)
        return nullptr;
    for (int i = 0; i < z->count; i++) {
        UmObject *value = step(UmTuple_GET_ITEM(z->sources, i));
        if (value == nullptr)
            return nullptr;
        UmTuple_SET_ITEM(result.get(), i, value);
    }
    return result.release();
}

#define IZIP_FIELDS IzipObject, &IzipObject::sources, &IzipObject::result

// ---------------------------------------------------------------------------
// imap and starmap

struct ImapObject {
    UmObject_HEAD
    UmObject *sources;
    UmObject *function;
};

UmObject *imap_new(UmTypeObject *type, UmObject *args, UmObject *) {
    // Checked by hand because the number of iterables is open. It also guarantees that args[0]
    // exists when it is read below.
    if (UmTuple_GET_SIZE(args) < 2) {
        UmErr_SetString(UmExc_TypeError, "imap() must have at least two arguments.");
        return nullptr;
    }
    // Skips the function in front. With no name given, the TypeError raised by iter() keeps its
    // own text.
    UmRef sources(iterators_of(args, 1, nullptr));
    if (!sources)
        return nullptr;
    ImapObject *m = alloc<ImapObject>(type);
    if (m == nullptr)
        return nullptr;
    m->sources = sources.release();
    UmObject *function = UmTuple_GET_ITEM(args, 0);
    Um_INCREF(function);
    m->function = function;
    return reinterpret_cast<UmObject *>(m);
}

UmObject *imap_next(UmObject *op) {
    ImapObject *m = as<ImapObject>(op);
    int n = UmTuple_GET_SIZE(m->sources);
    // A new tuple for each step, since the called function may keep its arguments.
    UmRef values(UmTuple_New(n));
    if (!values)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *value = next_of(UmTuple_GET_ITEM(m->sources, i));
        // The first source to end, or to fail, stops the step; values already taken from the
        // others are released with the tuple.
        if (value == nullptr)
            return nullptr;
        UmTuple_SET_ITEM(values.get(), i, value);
    }
    // With None as the function the argument tuple is itself the result, even for a single source.
    if (m->function == Um_None)
        return values.release();
    return UmObject_Call(m->function, values.get(), nullptr);
}

#define IMAP_FIELDS ImapObject, &ImapObject::sources, &ImapObject::function

// The constructor of the types that keep a function (or predicate) and
// one iterator: starmap, ifilter, ifilterfalse, takewhile, dropwhile.
// Their records start with the two fields and an int flag (unused by
// some), all zero in a fresh record.
struct FunctionSourceObject {
    UmObject_HEAD
    UmObject *function;
    // The iterator made from the second argument. It stays set for the life of the record, as
    // these types install no tp_clear.
    UmObject *source;
    // takewhile uses it as "stopped", dropwhile as "started".
    int flag;
};

template <const char *Name>
UmObject *function_source_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *function, *iterable;
    // Exactly two arguments are needed. Name appears in the error text and is a template parameter
    // because the tp_new slot leaves no room to pass it.
    if (!UmArg_UnpackTuple(args, Name, 2, 2, &function, &iterable))
        return nullptr;
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    FunctionSourceObject *f = alloc<FunctionSourceObject>(type);
    if (f == nullptr)
        return nullptr;
    Um_INCREF(function);
    f->function = function;
    f->source = it.release();
    f->flag = 0;
    return reinterpret_cast<UmObject *>(f);
}

UmObject *starmap_next(UmObject *op) {
    FunctionSourceObject *s = as<FunctionSourceObject>(op);
    UmRef args(step(s->source));
    if (!args)
        return nullptr;
    // The item is passed on directly as the argument tuple, so a list or a tuple subclass is
    // refused rather than converted.
    if (!UmTuple_CheckExact(args.get())) {
        UmErr_SetString(UmExc_TypeError, "iterator must return a tuple");
        return nullptr;
    }
    return UmObject_Call(s->function, args.get(), nullptr);
}

#define FUNCTION_SOURCE_FIELDS \
    FunctionSourceObject, &FunctionSourceObject::function, &FunctionSourceObject::source

// ---------------------------------------------------------------------------
// chain

struct ChainObject {
    UmObject_HEAD
    int count;
    // The index of the source being read. It only moves forward; when it reaches count, the chain
    // has ended for good.
    int current;
    UmObject *sources;
};

UmObject *chain_new(UmTypeObject *type, UmObject *args, UmObject *) {
    // iter() is called on every argument right away, so one that cannot be iterated fails at
    // construction and not in the middle of the run.
    UmRef sources(iterators_of(args, 0, "chain"));
    if (!sources)
        return nullptr;
    ChainObject *c = alloc<ChainObject>(type);
    if (c == nullptr)
        return nullptr;
    c->count = UmTuple_GET_SIZE(sources.get());
    c->current = 0;
    c->sources = sources.release();
    return reinterpret_cast<UmObject *>(c);
}

UmObject *chain_next(UmObject *op) {
    ChainObject *c = as<ChainObject>(op);
    // A loop rather than a single test, so that empty sources are passed over in one call: for
    // "a", "", "b" the second step goes through two ends before it returns b.
    while (c->current < c->count) {
        UmObject *value = next_of(UmTuple_GET_ITEM(c->sources, c->current));
        if (value != nullptr)
            return value;
        // An error other than StopIteration leaves current where it is, and the next call asks the
        // same source again.
        if (UmErr_Occurred()) {
            if (!UmErr_ExceptionMatches(UmExc_StopIteration))
                return nullptr;
            UmErr_Clear();
        }
        c->current++;
    }
    return nullptr;
}

#define CHAIN_FIELDS ChainObject, &ChainObject::sources

// ---------------------------------------------------------------------------
// ifilter, ifilterfalse, takewhile, dropwhile
//
// A failing truth test of the predicate's answer raises: no value is
// handed out with an error pending.

template <bool Keep>
UmObject *filter_next(UmObject *op) {
    // One body for both filters: ifilter keeps true values and ifilterfalse false ones. With None
    // over 0 and 3, the first gives 3 and the second 0.
    FunctionSourceObject *f = as<FunctionSourceObject>(op);
    for (;;) {
        // The UmRef drops a rejected value at the end of the pass. The loop ends only with a
        // match, the end of the source or an error.
        UmRef value(step(f->source));
        if (!value)
            return nullptr;
        int truth = predicate_truth(f->function, value.get());
        if (truth < 0)
            return nullptr;
        if ((truth != 0) == Keep)
            return value.release();
    }
}

// flag: stopped.
UmObject *takewhile_next(UmObject *op) {
    FunctionSourceObject *t = as<FunctionSourceObject>(op);
    // Once a value has failed, the source is not stepped again even if later values would pass.
    if (t->flag)
        return nullptr;
    UmRef value(step(t->source));
    if (!value)
        return nullptr;
    UmRef answer(UmObject_CallFunctionObjArgs(t->function, value.get(), nullptr));
    if (!answer)
        return nullptr;
    int truth = UmObject_IsTrue(answer.get());
    if (truth < 0)
        return nullptr;
    if (truth)
        return value.release();
    // The value that failed has been taken from the source and is released here; code that shares
    // the source will not see it.
    t->flag = 1;
    return nullptr;
}

// flag: started.
UmObject *dropwhile_next(UmObject *op) {
    FunctionSourceObject *d = as<FunctionSourceObject>(op);
    for (;;) {
        UmRef value(step(d->source));
        if (!value)
            return nullptr;
        // After the first value that failed the test, the predicate is no longer called and values
        // pass straight through.
        if (d->flag)
            return value.release();
        UmRef answer(UmObject_CallFunctionObjArgs(d->function, value.get(), nullptr));
        if (!answer)
            return nullptr;
        int truth = UmObject_IsTrue(answer.get());
        if (truth < 0)
            return nullptr;
        if (!truth) {
            // The value that ends the dropping is itself returned, and later calls take the short
            // way above.
            d->flag = 1;
            return value.release();
        }
    }
}

// ---------------------------------------------------------------------------
// islice

struct IsliceObject {
    UmObject_HEAD
    UmObject *source;
    // The index arithmetic runs in 64 bits; the arguments are 32-bit.
    long long next_index;
    // As -1 is taken for "no limit", the constructor must refuse it as an argument.
    long long stop;  // -1: no limit
    // The distance between returned indexes, at least 1.
    long long step;
    // How many values have been taken from the source, which is also the index of the value it
    // gives next.
    long long consumed;
};

UmObject *islice_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *iterable, *a1, *a2 = nullptr;
    long step_arg = 1;
    if (!UmArg_ParseTuple(args, "OO|Ol:islice", &iterable, &a1, &a2, &step_arg))
        return nullptr;
    long start = 0, stop = -1;
    UmObject *stop_arg = a1;
    // The meaning of the second argument depends on the count: with two arguments it is the stop,
    // with more it is the start and the third is the stop.
    if (UmTuple_GET_SIZE(args) > 2) {
        start = UmInt_AsLong(a1);
        // The conversion error is replaced by a ValueError with a clearer text. A genuine -1 gets
        // past this test and is caught by the range check below.
        if (start == -1 && UmErr_Occurred()) {
            UmErr_Clear();
            UmErr_SetString(UmExc_ValueError, "Start argument must be a non-negative integer.");
            return nullptr;
        }
        stop_arg = a2;
    }
    if (stop_arg != Um_None) {
        stop = UmInt_AsLong(stop_arg);
        // Here -1 is refused with or without an error, since stored as it is it would mean no
        // limit. Other negative stops fall to the range check.
        if (stop == -1) {
            if (UmErr_Occurred())
                UmErr_Clear();
            UmErr_SetString(UmExc_ValueError,
                            "Stop argument must be a non-negative integer or None.");
            return nullptr;
        }
    }
    if (start < 0 || stop < -1) {
        UmErr_SetString(UmExc_ValueError, "Indices for islice() must be non-negative integers.");
        return nullptr;
    }
    if (step_arg < 1) {
        UmErr_SetString(UmExc_ValueError, "Step must be one or larger for islice().");
        return nullptr;
    }
    // Asked for after the checks, so bad arguments are reported before the iterable is touched.
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    IsliceObject *s = alloc<IsliceObject>(type);
    if (s == nullptr)
        return nullptr;
    s->source = it.release();
    s->next_index = start;
    s->stop = stop;
    s->step = step_arg;
    s->consumed = 0;
    return reinterpret_cast<UmObject *>(s);
}

UmObject *islice_next(UmObject *op) {
    IsliceObject *s = as<IsliceObject>(op);
    // Steps over the values in front of the next index. For start 1 and step 2, the first call
    // drops index 0 and returns index 1; next_index is then 3 and consumed 2, so the second call
    // drops index 2 and returns index 3.
    while (s->consumed < s->next_index) {
        UmObject *skipped = step(s->source);
        if (skipped == nullptr)
            return nullptr;
        Um_DECREF(skipped);
        s->consumed++;
    }
    // Tested after the skipping, when consumed is the index about to be read. A stop at or below
    // the start therefore gives no values.
    if (s->stop != -1 && s->consumed >= s->stop)
        return nullptr;
    UmObject *value = step(s->source);
    if (value == nullptr)
        return nullptr;
    s->consumed++;
    // Past the 32-bit range the next index is the stop: nothing more is
    // read than the stop asks for.
    s->next_index += s->step;
    // For start 1, stop 5 and step 2147483647, the sum after the first value is 2147483648 and is
    // replaced by 5. The next call then skips indexes 2 to 4 and ends. Without a stop, the large
    // index is kept.
    if (s->next_index > INT32_MAX && s->stop != -1)
        s->next_index = s->stop;
    return value;
}

#define ISLICE_FIELDS IsliceObject, &IsliceObject::source

// ---------------------------------------------------------------------------
// The type records of the iterators over other iterators

constexpr char starmap_name[] = "starmap";
constexpr char ifilter_name[] = "ifilter";
constexpr char ifilterfalse_name[] = "ifilterfalse";
constexpr char takewhile_name[] = "takewhile";
constexpr char dropwhile_name[] = "dropwhile";

// `fields` is given as one of the *_FIELDS names. The commas in its expansion appear after the
// macro arguments have been separated, so the list arrives whole in the template arguments. No
// tp_clear is set, which is why the step functions of these types do not test their fields for
// null. The closing semicolon is part of the macro.
#define ITER_TYPE(var, name, record, fields, doc, next, new_fn)            \
    UmTypeObject var = {                                                   \
        .ob_refcnt = 1,                                                    \
        .tp_name = name,                                                   \
        .tp_basicsize = sizeof(record),                                    \
        .tp_dealloc = gc_dealloc<fields>,                                  \
        .tp_getattro = UmObject_GenericGetAttr,                            \
        .tp_flags = kIterFlags,                                            \
        .tp_doc = doc,                                                     \
        .tp_traverse = gc_traverse<fields>,                                \
        .tp_iter = UmObject_SelfIter,                                      \
        .tp_iternext = next,                                               \
        .tp_alloc = UmType_GenericAlloc,                                   \
        .tp_new = new_fn,                                                  \
        .tp_free = UmObject_GC_Del,                                        \
    };

ITER_TYPE(Cycle_Type, "itertools.cycle", CycleObject, CYCLE_FIELDS,
          "cycle(iterable) --> cycle object\n"
          "\n"
          "Return elements from the iterable until it is exhausted.\n"
          "Then repeat the sequence indefinitely.",
          cycle_next, cycle_new)

ITER_TYPE(Dropwhile_Type, "itertools.dropwhile", FunctionSourceObject, FUNCTION_SOURCE_FIELDS,
          "dropwhile(predicate, iterable) --> dropwhile object\n"
          "\n"
          "Drop items from the iterable while predicate(item) is true.\n"
          "Afterwards, return every element until the iterable is exhausted.",
          dropwhile_next, function_source_new<dropwhile_name>)

ITER_TYPE(Takewhile_Type, "itertools.takewhile", FunctionSourceObject, FUNCTION_SOURCE_FIELDS,
          "takewhile(predicate, iterable) --> takewhile object\n"
          "\n"
          "Return successive entries from an iterable as long as the \n"
          "predicate evaluates to true for each entry.",
          takewhile_next, function_source_new<takewhile_name>)

ITER_TYPE(Islice_Type, "itertools.islice", IsliceObject, ISLICE_FIELDS,
          "islice(iterable, [start,] stop [, step]) --> islice object\n"
          "\n"
          "Return an iterator whose next() method returns selected values from an\n"
          "iterable.  If start is specified, will skip all preceding elements;\n"
          "otherwise, start defaults to zero.  Step defaults to one.  If\n"
          "specified as another value, step determines how many values are \n"
          "skipped between successive calls.  Works like a slice() on a list\n"
          "but returns an iterator.",
          islice_next, islice_new)

ITER_TYPE(Starmap_Type, "itertools.starmap", FunctionSourceObject, FUNCTION_SOURCE_FIELDS,
          "starmap(function, sequence) --> starmap object\n"
          "\n"
          "Return an iterator whose values are returned from the function evaluated\n"
          "with a argument tuple taken from the given sequence.",
          starmap_next, function_source_new<starmap_name>)

ITER_TYPE(Imap_Type, "itertools.imap", ImapObject, IMAP_FIELDS,
          "imap(func, *iterables) --> imap object\n"
          "\n"
          "Make an iterator that computes the function using arguments from\n"
          "each of the iterables.\tLike map() except that it returns\n"
          "an iterator instead of a list and that it stops when the shortest\n"
          "iterable is exhausted instead of filling in None for shorter\n"
          "iterables.",
          imap_next, imap_new)

ITER_TYPE(Chain_Type, "itertools.chain", ChainObject, CHAIN_FIELDS,
          "chain(*iterables) --> chain object\n"
          "\n"
          "Return a chain object whose .next() method returns elements from the\n"
          "first iterable until it is exhausted, then elements from the next\n"
          "iterable, until all of the iterables are exhausted.",
          chain_next, chain_new)

ITER_TYPE(Ifilter_Type, "itertools.ifilter", FunctionSourceObject, FUNCTION_SOURCE_FIELDS,
          "ifilter(function or None, sequence) --> ifilter object\n"
          "\n"
          "Return those items of sequence for which function(item) is true.\n"
          "If function is None, return the items that are true.",
          filter_next<true>, function_source_new<ifilter_name>)

ITER_TYPE(Ifilterfalse_Type, "itertools.ifilterfalse", FunctionSourceObject,
          FUNCTION_SOURCE_FIELDS,
          "ifilterfalse(function or None, sequence) --> ifilterfalse object\n"
          "\n"
          "Return those items of sequence for which function(item) is false.\n"
          "If function is None, return the items that are false.",
          filter_next<false>, function_source_new<ifilterfalse_name>)

ITER_TYPE(Izip_Type, "itertools.izip", IzipObject, IZIP_FIELDS,
          "izip(iter1 [,iter2 [...]]) --> izip object\n"
          "\n"
          "Return an izip object whose .next() method returns a tuple where\n"
          "the i-th element comes from the i-th iterable argument.  The .next()\n"
          "method continues until the shortest iterable in the argument sequence\n"
          "is exhausted and then it raises StopIteration.  Works like the zip()\n"
          "function but consumes less memory by returning an iterator instead of\n"
          "a list.",
          izip_next, izip_new)

#undef ITER_TYPE

UmTypeObject Repeat_Type = {
    .ob_refcnt = 1,
    .tp_name = "itertools.repeat",
    .tp_basicsize = sizeof(RepeatObject),
    .tp_dealloc = gc_dealloc<REPEAT_FIELDS>,
    .tp_repr = repeat_repr,
    .tp_as_sequence = &repeat_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kIterFlags,
    .tp_doc = "repeat(element [,times]) -> create an iterator which returns the element\n"
              "for the specified number of times.  If not specified, returns the element\n"
              "endlessly.",
    .tp_traverse = gc_traverse<REPEAT_FIELDS>,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = repeat_next,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = repeat_new,
    .tp_free = UmObject_GC_Del,
};

// ---------------------------------------------------------------------------
// The module

const char itertools_doc[] =
    "Functional tools for creating and using iterators.\n"
    "\n"
    "Infinite iterators:\n"
    "count([n]) --> n, n+1, n+2, ...\n"
    "cycle(p) --> p0, p1, ... plast, p0, p1, ...\n"
    "repeat(elem [,n]) --> elem, elem, elem, ... endlessly or up to n times\n"
    "\n"
    "Iterators terminating on the shortest input sequence:\n"
    "izip(p, q, ...) --> (p[0], q[0]), (p[1], q[1]), ... \n"
    "ifilter(pred, seq) --> elements of seq where pred(elem) is True\n"
    "ifilterfalse(pred, seq) --> elements of seq where pred(elem) is False\n"
    "islice(seq, [start,] stop [, step]) --> elements from\n"
    "       seq[start:stop:step]\n"
    "imap(fun, p, q, ...) --> fun(p0, q0), fun(p1, q1), ...\n"
    "starmap(fun, seq) --> fun(*seq[0]), fun(*seq[1]), ...\n"
    "tee(it, n=2) --> (it1, it2 , ... itn) splits one iterator into n\n"
    "chain(p, q, ...) --> p0, p1, ... plast, q0, q1, ... \n"
    "takewhile(pred, seq) --> seq[0], seq[1], until pred fails\n"
    "dropwhile(pred, seq) --> seq[n], seq[n+1], starting when pred fails\n"
    "groupby(iterable[, keyfunc]) --> sub-iterators grouped by value of keyfunc(v)\n";

// The module's name tee is this function; the type of the same name is listed without a published
// name below, so the two do not collide.
UmMethodDef itertools_methods[] = {
    {"tee", UmCFunction_CAST(tee_function), METH_VARARGS,
     "tee(iterable, n=2) --> tuple of n independent iterators."},
    {nullptr, nullptr, 0, nullptr},
};

// Published under the part of their names after the first ".", in this
// order; then the three types scripts reach only through type().
const UmModuleType itertools_types[] = {
    {"cycle", &Cycle_Type},
    {"dropwhile", &Dropwhile_Type},
    {"takewhile", &Takewhile_Type},
    {"islice", &Islice_Type},
    {"starmap", &Starmap_Type},
    {"imap", &Imap_Type},
    {"chain", &Chain_Type},
    {"ifilter", &Ifilter_Type},
    {"ifilterfalse", &Ifilterfalse_Type},
    {"count", &Count_Type},
    {"izip", &Izip_Type},
    {"repeat", &Repeat_Type},
    {"groupby", &GroupBy_Type},
    {nullptr, &TeeData_Type},
    {nullptr, &Tee_Type},
    {nullptr, &Grouper_Type},
};

const UmModuleSpec itertools_module = {
    .name = "itertools",
    .doc = itertools_doc,
    .methods = itertools_methods,
    .types = itertools_types,
};

}  // namespace

// Has C linkage and stands outside the unnamed namespace, so that it is visible to the code that
// loads the module.
extern "C" void inititertools(void) { _UmModule_FromSpec(itertools_module); }
