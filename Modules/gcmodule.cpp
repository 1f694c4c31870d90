// The cyclic garbage collector over three generations of tracked container
// objects, the collector's allocation functions, and the gc module.
//
// A collection of generation g finds the objects of g (and the younger
// generations merged into it) that are referenced only from inside that
// set: every tracked object's reference count is copied into its header,
// references from inside the set are subtracted through tp_traverse, and
// whatever remains reachable from an object with a count left over is
// kept. The rest is garbage; it is broken up through tp_clear, except for
// objects with finalisers and what they reach, which go to gc.garbage.

#define UM_SOURCE_FILE "Modules/gcmodule"
#include "Umbrix.h"
#include "ummodule.hpp"

// Objects that the collector tracks sit 12 bytes after the start of their
// block: two links and the reference count the collector works with.
static_assert(sizeof(UmGC_Head) == 12, "the collector header is two pointers and an int");

namespace {

struct gc_generation {
    UmGC_Head head;
    int threshold;
    int count;
};

constexpr int NUM_GENERATIONS = 3;

#define GEN_HEAD(n) (&generations[n].head)

gc_generation generations[NUM_GENERATIONS] = {
    {{GEN_HEAD(0), GEN_HEAD(0), 0}, 700, 0},
    {{GEN_HEAD(1), GEN_HEAD(1), 0}, 10, 0},
    {{GEN_HEAD(2), GEN_HEAD(2), 0}, 10, 0},
};

int enabled = 1;
int collecting = 0;
int debug = 0;

// gc.garbage: the collector keeps its own reference.
UmObject *garbage = nullptr;
UmObject *delstr = nullptr;
UmObject *gc_str = nullptr;

constexpr int DEBUG_STATS = 1;
constexpr int DEBUG_COLLECTABLE = 2;
constexpr int DEBUG_UNCOLLECTABLE = 4;
constexpr int DEBUG_INSTANCES = 8;
constexpr int DEBUG_OBJECTS = 16;
constexpr int DEBUG_SAVEALL = 32;
constexpr int DEBUG_LEAK = DEBUG_COLLECTABLE | DEBUG_UNCOLLECTABLE | DEBUG_INSTANCES |
                           DEBUG_OBJECTS | DEBUG_SAVEALL;

constexpr int GC_UNTRACKED = _UmGC_REFS_UNTRACKED;
constexpr int GC_REACHABLE = _UmGC_REFS_REACHABLE;
constexpr int GC_TENTATIVELY_UNREACHABLE = _UmGC_REFS_TENTATIVELY_UNREACHABLE;

inline bool is_tentatively_unreachable(UmObject *o) {
    return UmObject_IS_GC(o) && _Um_AS_GC(o)->gc_refs == GC_TENTATIVELY_UNREACHABLE;
}

// List operations on circular doubly linked lists of headers.

inline void gc_list_init(UmGC_Head *list) {
    list->gc_prev = list;
    list->gc_next = list;
}

inline bool gc_list_is_empty(UmGC_Head *list) { return list->gc_next == list; }

inline void gc_list_append(UmGC_Head *node, UmGC_Head *list) {
    node->gc_next = list;
    node->gc_prev = list->gc_prev;
    node->gc_prev->gc_next = node;
    list->gc_prev = node;
}

inline void gc_list_remove(UmGC_Head *node) {
    node->gc_prev->gc_next = node->gc_next;
    node->gc_next->gc_prev = node->gc_prev;
    node->gc_next = nullptr;
}

// Moves node from whatever list it is on to the end of list.
inline void gc_list_move(UmGC_Head *node, UmGC_Head *list) {
    node->gc_prev->gc_next = node->gc_next;
    node->gc_next->gc_prev = node->gc_prev;
    gc_list_append(node, list);
}

// Appends the whole of from to the end of to; from becomes empty.
void gc_list_merge(UmGC_Head *from, UmGC_Head *to) {
    if (!gc_list_is_empty(from)) {
        UmGC_Head *tail = to->gc_prev;
        tail->gc_next = from->gc_next;
        tail->gc_next->gc_prev = tail;
        to->gc_prev = from->gc_prev;
        to->gc_prev->gc_next = to;
    }
    gc_list_init(from);
}

long gc_list_size(UmGC_Head *list) {
    long n = 0;
    for (UmGC_Head *gc = list->gc_next; gc != list; gc = gc->gc_next)
        n++;
    return n;
}

inline int traverse(UmObject *op, visitproc visit, void *arg) {
    traverseproc t = op->ob_type->tp_traverse;
    return t != nullptr ? (*t)(op, visit, arg) : 0;
}

// gc_refs starts as the object's reference count.
void update_refs(UmGC_Head *containers) {
    for (UmGC_Head *gc = containers->gc_next; gc != containers; gc = gc->gc_next)
        gc->gc_refs = _Um_FROM_GC(gc)->ob_refcnt;
}

int visit_decref(UmObject *op, void *) {
    // Objects of other generations are marked reachable (-3) and untracked
    // ones -2: only counts of the set being collected go down.
    if (UmObject_IS_GC(op)) {
        UmGC_Head *gc = _Um_AS_GC(op);
        if (gc->gc_refs > 0)
            gc->gc_refs--;
    }
    return 0;
}

// Subtracts the references from inside the set.
void subtract_refs(UmGC_Head *containers) {
    for (UmGC_Head *gc = containers->gc_next; gc != containers; gc = gc->gc_next)
        traverse(_Um_FROM_GC(gc), visit_decref, nullptr);
}

int visit_reachable(UmObject *op, void *arg) {
    UmGC_Head *reachable = static_cast<UmGC_Head *>(arg);
    if (UmObject_IS_GC(op)) {
        UmGC_Head *gc = _Um_AS_GC(op);
        if (gc->gc_refs == 0) {
            // Not seen yet by the walk: reachable after all.
            gc->gc_refs = 1;
        } else if (gc->gc_refs == GC_TENTATIVELY_UNREACHABLE) {
            // Moved away too early: bring it back so the walk sees it again.
            gc_list_move(gc, reachable);
            gc->gc_refs = 1;
        }
    }
    return 0;
}

// Moves what is unreachable from outside the set to unreachable.
// The walk sees the objects that visit_reachable appends to young.
void move_unreachable(UmGC_Head *young, UmGC_Head *unreachable) {
    UmGC_Head *gc = young->gc_next;
    while (gc != young) {
        UmGC_Head *next;
        if (gc->gc_refs != 0) {
            UmObject *op = _Um_FROM_GC(gc);
            gc->gc_refs = GC_REACHABLE;
            traverse(op, visit_reachable, young);
            next = gc->gc_next;
        } else {
            next = gc->gc_next;
            gc_list_move(gc, unreachable);
            gc->gc_refs = GC_TENTATIVELY_UNREACHABLE;
        }
        gc = next;
    }
}

bool has_finalizer(UmObject *op) {
    if (UmInstance_Check(op))
        return _UmInstance_Lookup(op, delstr) != nullptr;
    if (UmType_HasFeature(op->ob_type, UM_TPFLAGS_HEAPTYPE))
        return op->ob_type->tp_del != nullptr;
    return false;
}

// Objects with finalisers, and everything they reach, cannot be
// freed safely; they leave the unreachable list.
void move_finalizers(UmGC_Head *unreachable, UmGC_Head *finalizers) {
    UmGC_Head *next;
    for (UmGC_Head *gc = unreachable->gc_next; gc != unreachable; gc = next) {
        next = gc->gc_next;
        if (has_finalizer(_Um_FROM_GC(gc))) {
            gc_list_move(gc, finalizers);
            gc->gc_refs = GC_REACHABLE;
        }
    }
}

int visit_move(UmObject *op, void *arg) {
    if (is_tentatively_unreachable(op)) {
        UmGC_Head *gc = _Um_AS_GC(op);
        gc_list_move(gc, static_cast<UmGC_Head *>(arg));
        gc->gc_refs = GC_REACHABLE;
    }
    return 0;
}

void move_finalizer_reachable(UmGC_Head *finalizers) {
    for (UmGC_Head *gc = finalizers->gc_next; gc != finalizers; gc = gc->gc_next)
        traverse(_Um_FROM_GC(gc), visit_move, finalizers);
}

UmObject *ensure_garbage() {
    if (garbage == nullptr) {
        garbage = UmList_New(0);
        if (garbage == nullptr)
            Um_FatalError("gc couldn't create gc.garbage list");
    }
    return garbage;
}

void debug_cycle(const char *msg, UmObject *op) {
    if ((debug & DEBUG_INSTANCES) && UmInstance_Check(op)) {
        UmObject *classname = ((UmInstanceObject *)op)->in_class->cl_name;
        const char *cname =
            classname != nullptr && UmString_Check(classname) ? UmString_AS_STRING(classname) : "?";
        UmSys_WriteStderr("gc: %.100s <%.100s instance at %p>\n", msg, cname, (void *)op);
    } else if (debug & DEBUG_OBJECTS) {
        UmSys_WriteStderr("gc: %.100s <%.100s %p>\n", msg, op->ob_type->tp_name, (void *)op);
    }
}

// Detaches the weak references to garbage and calls the callbacks of
// those that are not garbage themselves, only after every reference has
// been detached, since a callback may run any code. Returns the number of
// such references that died meanwhile.
long handle_weakrefs(UmGC_Head *unreachable, UmGC_Head *old) {
    UmGC_Head wrcb_to_call;
    long num_freed = 0;
    gc_list_init(&wrcb_to_call);

    UmGC_Head *next;
    for (UmGC_Head *gc = unreachable->gc_next; gc != unreachable; gc = next) {
        UmObject *op = _Um_FROM_GC(gc);
        next = gc->gc_next;
        if (!UmType_SUPPORTS_WEAKREFS(op->ob_type))
            continue;
        UmObject **wrlist = UmObject_GET_WEAKREFS_LISTPTR(op);
        for (UmWeakReference *wr = (UmWeakReference *)*wrlist; wr != nullptr;
             wr = (UmWeakReference *)*wrlist) {
            _UmWeakref_ClearRef(wr);
            if (wr->wr_callback == nullptr)
                continue;
            UmObject *wro = (UmObject *)wr;
            // A reference that is garbage itself has its callback dropped.
            if (is_tentatively_unreachable(wro))
                continue;
            if (!UmObject_IS_GC(wro) || _Um_AS_GC(wro)->gc_refs == GC_UNTRACKED)
                continue;
            Um_INCREF(wro);
            gc_list_move(_Um_AS_GC(wro), &wrcb_to_call);
        }
    }

    while (!gc_list_is_empty(&wrcb_to_call)) {
        UmGC_Head *gc = wrcb_to_call.gc_next;
        UmObject *op = _Um_FROM_GC(gc);
        UmObject *callback = ((UmWeakReference *)op)->wr_callback;
        UmObject *temp = UmObject_CallFunction(callback, "O", op);
        if (temp == nullptr)
            UmErr_WriteUnraisable(callback);
        else
            Um_DECREF(temp);
        Um_DECREF(op);
        if (wrcb_to_call.gc_next == gc)
            gc_list_move(gc, old);
        else
            ++num_freed;
    }
    return num_freed;
}

// Reports the pending error as raised by "garbage collection" and clears it.
void report_unraisable() {
    if (gc_str == nullptr)
        gc_str = UmString_FromString("garbage collection");
    UmErr_WriteUnraisable(gc_str);
}

// Breaks the cycles. An object still first in the list after its
// tp_clear survived (was resurrected) and moves on to old.
void delete_garbage(UmGC_Head *collectable, UmGC_Head *old) {
    while (!gc_list_is_empty(collectable)) {
        UmGC_Head *gc = collectable->gc_next;
        UmObject *op = _Um_FROM_GC(gc);
        if (debug & DEBUG_SAVEALL) {
            if (UmList_Append(ensure_garbage(), op) < 0)
                report_unraisable();
        } else if (op->ob_type->tp_clear != nullptr) {
            Um_INCREF(op);
            (*op->ob_type->tp_clear)(op);
            Um_DECREF(op);
        }
        if (collectable->gc_next == gc) {
            gc_list_move(gc, old);
            gc->gc_refs = GC_REACHABLE;
        }
    }
}

// Objects with finalisers go to gc.garbage; the whole finaliser
// list joins old in every case, so that no tracked object stays linked to
// the list head on the collector's stack.
void handle_finalizers(UmGC_Head *finalizers, UmGC_Head *old) {
    UmObject *list = ensure_garbage();
    for (UmGC_Head *gc = finalizers->gc_next; gc != finalizers; gc = gc->gc_next) {
        UmObject *op = _Um_FROM_GC(gc);
        if ((debug & DEBUG_SAVEALL) || has_finalizer(op)) {
            if (UmList_Append(list, op) < 0) {
                // Running out of memory here only means the objects are not
                // listed; they stay alive in old. Report it and go on.
                report_unraisable();
                break;
            }
        }
    }
    gc_list_merge(finalizers, old);
}

// Collects generation g; the number of unreachable objects found.
long collect(int generation) {
    long m = 0;
    long n = 0;
    UmGC_Head unreachable;
    UmGC_Head finalizers;

    if (delstr == nullptr) {
        delstr = UmString_InternFromString("__del__");
        if (delstr == nullptr)
            Um_FatalError("gc couldn't allocate \"__del__\"");
    }

    if (debug & DEBUG_STATS) {
        UmSys_WriteStderr("gc: collecting generation %d...\n", generation);
        UmSys_WriteStderr("gc: objects in each generation:");
        for (int i = 0; i < NUM_GENERATIONS; i++)
            UmSys_WriteStderr(" %ld", gc_list_size(GEN_HEAD(i)));
        UmSys_WriteStderr("\n");
    }

    if (generation + 1 < NUM_GENERATIONS)
        generations[generation + 1].count += 1;
    for (int i = 0; i <= generation; i++)
        generations[i].count = 0;

    for (int i = 0; i < generation; i++)
        gc_list_merge(GEN_HEAD(i), GEN_HEAD(generation));
    UmGC_Head *young = GEN_HEAD(generation);
    UmGC_Head *old = generation < NUM_GENERATIONS - 1 ? GEN_HEAD(generation + 1) : young;

    update_refs(young);
    subtract_refs(young);
    gc_list_init(&unreachable);
    move_unreachable(young, &unreachable);
    if (young != old)
        gc_list_merge(young, old);

    gc_list_init(&finalizers);
    move_finalizers(&unreachable, &finalizers);
    move_finalizer_reachable(&finalizers);

    for (UmGC_Head *gc = unreachable.gc_next; gc != &unreachable; gc = gc->gc_next) {
        m++;
        if (debug & DEBUG_COLLECTABLE)
            debug_cycle("collectable", _Um_FROM_GC(gc));
    }
    m += handle_weakrefs(&unreachable, old);
    delete_garbage(&unreachable, old);

    for (UmGC_Head *gc = finalizers.gc_next; gc != &finalizers; gc = gc->gc_next) {
        n++;
        if (debug & DEBUG_UNCOLLECTABLE)
            debug_cycle("uncollectable", _Um_FROM_GC(gc));
    }
    if (debug & DEBUG_STATS) {
        if (m == 0 && n == 0)
            UmSys_WriteStderr("gc: done.\n");
        else
            UmSys_WriteStderr("gc: done, %ld unreachable, %ld uncollectable.\n", n + m, n);
    }

    handle_finalizers(&finalizers, old);

    if (UmErr_Occurred()) {
        report_unraisable();
        Um_FatalError("unexpected exception during garbage collection");
    }
    return n + m;
}

// Collects the oldest generation whose count exceeds its threshold.
long collect_generations() {
    for (int i = NUM_GENERATIONS - 1; i >= 0; i--) {
        if (generations[i].count > generations[i].threshold)
            return collect(i);
    }
    return 0;
}

inline void count_and_trigger() {
    generations[0].count++;
    if (generations[0].count > generations[0].threshold && enabled && generations[0].threshold &&
        !collecting && !UmErr_Occurred()) {
        collecting = 1;
        collect_generations();
        collecting = 0;
    }
}

// Bytes of a collector object of n items, or (size_t)-1.
inline size_t gc_var_size(UmTypeObject *tp, int nitems) {
    size_t size = _UmObject_VarSize(tp, nitems);
    if (size == (size_t)-1 || size > (size_t)INT_MAX - sizeof(UmGC_Head))
        return (size_t)-1;
    return size;
}

}  // namespace

UmGC_Head *_UmGC_generation0 = GEN_HEAD(0);

// ---------------------------------------------------------------------------
// The collector object interface.

extern "C" UmObject *_UmObject_GC_Malloc(size_t basicsize) {
    if (basicsize > (size_t)INT_MAX - sizeof(UmGC_Head))
        return UmErr_NoMemory();
    UmGC_Head *g = (UmGC_Head *)UmObject_Malloc(sizeof(UmGC_Head) + basicsize);
    if (g == nullptr)
        return UmErr_NoMemory();
    g->gc_next = nullptr;
    g->gc_prev = nullptr;
    g->gc_refs = GC_UNTRACKED;
    count_and_trigger();
    return _Um_FROM_GC(g);
}

extern "C" UmObject *_UmObject_GC_New(UmTypeObject *tp) {
    if (tp == nullptr || tp->tp_basicsize < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmObject *op = _UmObject_GC_Malloc((size_t)tp->tp_basicsize);
    if (op == nullptr)
        return nullptr;
    return UmObject_INIT(op, tp);
}

extern "C" UmVarObject *_UmObject_GC_NewVar(UmTypeObject *tp, int nitems) {
    if (tp == nullptr || nitems < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    size_t size = gc_var_size(tp, nitems);
    if (size == (size_t)-1)
        return (UmVarObject *)UmErr_NoMemory();
    UmVarObject *op = (UmVarObject *)_UmObject_GC_Malloc(size);
    if (op == nullptr)
        return nullptr;
    return UmObject_INIT_VAR(op, tp, nitems);
}

// The object may move, so it must not be linked into a generation.
extern "C" UmVarObject *_UmObject_GC_Resize(UmVarObject *op, int nitems) {
    if (op == nullptr || nitems < 0 || _Um_AS_GC(op)->gc_refs != GC_UNTRACKED) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    size_t size = gc_var_size(op->ob_type, nitems);
    if (size == (size_t)-1)
        return (UmVarObject *)UmErr_NoMemory();
    UmGC_Head *g = (UmGC_Head *)UmObject_Realloc(_Um_AS_GC(op), sizeof(UmGC_Head) + size);
    if (g == nullptr)
        return (UmVarObject *)UmErr_NoMemory();
    op = (UmVarObject *)_Um_FROM_GC(g);
    op->ob_size = nitems;
    return op;
}

extern "C" void UmObject_GC_Track(void *op) {
    UmGC_Head *g = _Um_AS_GC(op);
    if (g->gc_refs != GC_UNTRACKED)
        Um_FatalError("GC object already tracked");
    g->gc_refs = GC_REACHABLE;
    gc_list_append(g, _UmGC_generation0);
}

extern "C" void _UmObject_GC_Track(void *op) { UmObject_GC_Track(op); }

extern "C" void UmObject_GC_UnTrack(void *op) {
    UmGC_Head *g = _Um_AS_GC(op);
    if (g->gc_refs != GC_UNTRACKED) {
        gc_list_remove(g);
        g->gc_refs = GC_UNTRACKED;
    }
}

extern "C" void _UmObject_GC_UnTrack(void *op) { UmObject_GC_UnTrack(op); }

extern "C" void UmObject_GC_Del(void *op) {
    UmGC_Head *g = _Um_AS_GC(op);
    if (g->gc_refs != GC_UNTRACKED)
        gc_list_remove(g);
    if (generations[0].count > 0)
        generations[0].count--;
    UmObject_Free(g);
}

extern "C" void _UmObject_GC_Del(void *op) { UmObject_GC_Del(op); }

extern "C" int UmObject_GC_Collect(void) {
    if (collecting)
        return 0;
    collecting = 1;
    long n = collect(NUM_GENERATIONS - 1);
    collecting = 0;
    return (int)n;
}

extern "C" void _UmObject_GC_Dump(UmGC_Head *g) { _UmObject_Dump(_Um_FROM_GC(g)); }

// ---------------------------------------------------------------------------
// The gc module.

namespace {

UmObject *gc_enable(UmObject *, UmObject *) {
    enabled = 1;
    Um_RETURN_NONE;
}

UmObject *gc_disable(UmObject *, UmObject *) {
    enabled = 0;
    Um_RETURN_NONE;
}

UmObject *gc_isenabled(UmObject *, UmObject *) { return UmBool_FromLong((long)enabled); }

UmObject *gc_collect(UmObject *, UmObject *) {
    long n = 0;
    if (!collecting) {
        collecting = 1;
        n = collect(NUM_GENERATIONS - 1);
        collecting = 0;
    }
    return UmInt_FromLong(n);
}

UmObject *gc_set_debug(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, "i:set_debug", &debug))
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *gc_get_debug(UmObject *, UmObject *) { return UmInt_FromLong((long)debug); }

UmObject *gc_set_threshold(UmObject *, UmObject *args) {
    // Thresholds not given keep their values.
    if (!UmArg_ParseTuple(args, "i|ii:set_threshold", &generations[0].threshold,
                          &generations[1].threshold, &generations[2].threshold))
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *gc_get_threshold(UmObject *, UmObject *) {
    return Um_BuildValue("(iii)", generations[0].threshold, generations[1].threshold,
                         generations[2].threshold);
}

// Whether op is a list or tuple still being filled: constructors that run
// script code or allocate between items (tuple(seq), map, zip, dict.items
// and others) keep null slots in a tracked container until they are done.
// No script may be handed such a container.
bool has_null_slot(UmObject *op) {
    UmObject **items;
    int n;
    if (UmTuple_Check(op)) {
        items = &UmTuple_GET_ITEM(op, 0);
        n = UmTuple_GET_SIZE(op);
    } else if (UmList_Check(op)) {
        items = ((UmListObject *)op)->li_item;
        n = UmList_GET_SIZE(op);
        if (items == nullptr)
            return n != 0;
    } else {
        return false;
    }
    for (int i = 0; i < n; i++) {
        if (items[i] == nullptr)
            return true;
    }
    return false;
}

int referrersvisit(UmObject *obj, void *arg) {
    UmObject *objs = static_cast<UmObject *>(arg);
    for (int i = 0; i < UmTuple_GET_SIZE(objs); i++) {
        if (UmTuple_GET_ITEM(objs, i) == obj)
            return 1;
    }
    return 0;
}

// Appends to result the objects of list that refer to any item of objs;
// 0 when an append failed.
int gc_referrers_for(UmObject *objs, UmGC_Head *list, UmObject *result) {
    for (UmGC_Head *gc = list->gc_next; gc != list; gc = gc->gc_next) {
        UmObject *obj = _Um_FROM_GC(gc);
        if (obj == objs || obj == result || has_null_slot(obj))
            continue;
        if (traverse(obj, referrersvisit, objs) && UmList_Append(result, obj) < 0)
            return 0;
    }
    return 1;
}

// Running frames are among the objects seen: the untracked ones are
// tracked first (here and in get_objects).
UmObject *gc_get_referrers(UmObject *, UmObject *args) {
    _UmFrame_TrackRunning();
    UmObject *result = UmList_New(0);
    if (result == nullptr)
        return nullptr;
    for (int i = 0; i < NUM_GENERATIONS; i++) {
        if (!gc_referrers_for(args, GEN_HEAD(i), result)) {
            Um_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

int referentsvisit(UmObject *obj, void *arg) {
    return UmList_Append(static_cast<UmObject *>(arg), obj) < 0;
}

UmObject *gc_get_referents(UmObject *, UmObject *args) {
    UmObject *result = UmList_New(0);
    if (result == nullptr)
        return nullptr;
    for (int i = 0; i < UmTuple_GET_SIZE(args); i++) {
        UmObject *obj = UmTuple_GET_ITEM(args, i);
        if (!UmObject_IS_GC(obj))
            continue;
        if (traverse(obj, referentsvisit, result)) {
            Um_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

UmObject *gc_get_objects(UmObject *, UmObject *) {
    _UmFrame_TrackRunning();
    UmObject *result = UmList_New(0);
    if (result == nullptr)
        return nullptr;
    for (int i = 0; i < NUM_GENERATIONS; i++) {
        UmGC_Head *list = GEN_HEAD(i);
        for (UmGC_Head *gc = list->gc_next; gc != list; gc = gc->gc_next) {
            UmObject *op = _Um_FROM_GC(gc);
            if (op == result || has_null_slot(op))
                continue;
            if (UmList_Append(result, op) < 0) {
                Um_DECREF(result);
                return nullptr;
            }
        }
    }
    return result;
}

const char gc__doc__[] =
    "This module provides access to the garbage collector for reference cycles.\n"
    "\n"
    "enable() -- Enable automatic garbage collection.\n"
    "disable() -- Disable automatic garbage collection.\n"
    "isenabled() -- Returns true if automatic collection is enabled.\n"
    "collect() -- Do a full collection right now.\n"
    "set_debug() -- Set debugging flags.\n"
    "get_debug() -- Get debugging flags.\n"
    "set_threshold() -- Set the collection thresholds.\n"
    "get_threshold() -- Return the current the collection thresholds.\n"
    "get_objects() -- Return a list of all objects tracked by the collector.\n"
    "get_referrers() -- Return the list of objects that refer to an object.\n"
    "get_referents() -- Return the list of objects that an object refers to.\n";

UmMethodDef GcMethods[] = {
    {"enable", UmCFunction_CAST(gc_enable), METH_NOARGS,
     "enable() -> None\n\nEnable automatic garbage collection.\n"},
    {"disable", UmCFunction_CAST(gc_disable), METH_NOARGS,
     "disable() -> None\n\nDisable automatic garbage collection.\n"},
    {"isenabled", UmCFunction_CAST(gc_isenabled), METH_NOARGS,
     "isenabled() -> status\n\nReturns true if automatic garbage collection is enabled.\n"},
    {"set_debug", UmCFunction_CAST(gc_set_debug), METH_VARARGS,
     "set_debug(flags) -> None\n\nSet the garbage collection debugging flags. Debugging\n"
     "information is written to sys.stderr.\n"},
    {"get_debug", UmCFunction_CAST(gc_get_debug), METH_NOARGS,
     "get_debug() -> flags\n\nGet the garbage collection debugging flags.\n"},
    {"get_threshold", UmCFunction_CAST(gc_get_threshold), METH_NOARGS,
     "get_threshold() -> (threshold0, threshold1, threshold2)\n\n"
     "Return the current collection thresholds\n"},
    {"set_threshold", UmCFunction_CAST(gc_set_threshold), METH_VARARGS,
     "set_threshold(threshold0, [threshold1, threshold2]) -> None\n\n"
     "Sets the collection thresholds.  Setting threshold0 to zero disables\n"
     "collection.\n"},
    {"collect", UmCFunction_CAST(gc_collect), METH_NOARGS,
     "collect() -> n\n\nRun a full collection.  The number of unreachable objects is returned.\n"},
    {"get_objects", UmCFunction_CAST(gc_get_objects), METH_NOARGS,
     "get_objects() -> [...]\n\nReturn a list of objects tracked by the collector (excluding the "
     "list\nreturned).\n"},
    {"get_referrers", UmCFunction_CAST(gc_get_referrers), METH_VARARGS,
     "get_referrers(*objs) -> list\nReturn the list of objects that directly refer to any of objs."},
    {"get_referents", UmCFunction_CAST(gc_get_referents), METH_VARARGS,
     "get_referents(*objs) -> list\nReturn the list of objects that are directly referred to by "
     "objs."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr UmIntConstant gc_constants[] = {
    {"DEBUG_STATS", DEBUG_STATS},
    {"DEBUG_COLLECTABLE", DEBUG_COLLECTABLE},
    {"DEBUG_UNCOLLECTABLE", DEBUG_UNCOLLECTABLE},
    {"DEBUG_INSTANCES", DEBUG_INSTANCES},
    {"DEBUG_OBJECTS", DEBUG_OBJECTS},
    {"DEBUG_SAVEALL", DEBUG_SAVEALL},
    {"DEBUG_LEAK", DEBUG_LEAK},
};

// The module attribute holds a reference of its own, so rebinding
// gc.garbage leaves the collector's list alive.
int add_garbage(UmObject *m) {
    if (garbage == nullptr) {
        garbage = UmList_New(0);
        if (garbage == nullptr)
            return -1;
    }
    Um_INCREF(garbage);
    if (UmModule_AddObject(m, "garbage", garbage) < 0) {
        Um_DECREF(garbage);
        return -1;
    }
    return 0;
}

const UmModuleSpec gc_module = {
    .name = "gc",
    .doc = gc__doc__,
    .methods = GcMethods,
    .int_constants = gc_constants,
    .init = add_garbage,
};

}  // namespace

UmMODINIT_FUNC initgc(void) { _UmModule_FromSpec(gc_module); }
