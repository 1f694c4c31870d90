/*
 * Defines the object types shared by the object-core tests, with deallocators that let a test
 * observe when objects die. The counters are global and only ever incremented here, so a test
 * resets the one it reads first. The node constructors fill in every field before handing the
 * object to the collector, and the node deallocators withdraw it again before releasing anything.
 */
#include "objcore_support.h"

int counted_deallocs = 0;
int node_deallocs = 0;

static void counted_dealloc(UmObject *self) {
    ++counted_deallocs;
    UmObject_Free(self);
}

UmTypeObject Counted_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "counted",
    .tp_basicsize = sizeof(UmObject),
    .tp_dealloc = counted_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT,
};

UmObject *counted_new() { return _UmObject_New(&Counted_Type); }

// Also serves WeakNode_Type: ref directly follows the header in both structs, so the cast reaches
// the right field.
static int node_traverse(UmObject *self, visitproc visit, void *arg) {
    Um_VISIT(((NodeObject *)self)->ref);
    return 0;
}

// Um_CLEAR empties the slot before dropping the reference, so code run by that release never sees
// a dying object through it.
static int node_clear(UmObject *self) {
    Um_CLEAR(((NodeObject *)self)->ref);
    return 0;
}

static void node_dealloc(UmObject *self) {
    UmObject_GC_UnTrack(self);
    ++node_deallocs;
    // The slot is null when the node was made without a reference or has already been cleared.
    Um_XDECREF(((NodeObject *)self)->ref);
    UmObject_GC_Del(self);
}

UmTypeObject Node_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "node",
    .tp_basicsize = sizeof(NodeObject),
    .tp_dealloc = node_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = node_traverse,
    .tp_clear = node_clear,
};

NodeObject *node_new(UmObject *ref) {
    NodeObject *n = (NodeObject *)_UmObject_GC_New(&Node_Type);
    if (n == nullptr)
        return nullptr;
    Um_XINCREF(ref);
    n->ref = ref;
    UmObject_GC_Track(n);
    return n;
}

// The new reference is taken before the old one is dropped, so storing the object already held
// cannot free it.
void node_set(NodeObject *n, UmObject *ref) {
    Um_XINCREF(ref);
    Um_XDECREF(n->ref);
    n->ref = ref;
}

// No untracking is needed, as these objects are never tracked.
static void plain_gc_dealloc(UmObject *self) { UmObject_GC_Del(self); }

UmTypeObject Plain_GC_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "plain_gc",
    .tp_basicsize = sizeof(UmObject),
    .tp_dealloc = plain_gc_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
};

UmObject *nested_list(int depth) {
    UmObject *l = UmList_New(0);
    for (int i = 0; i < depth && l != nullptr; ++i) {
        UmObject *outer = UmList_New(1);
        if (outer == nullptr) {
            Um_DECREF(l);
            return nullptr;
        }
        // The list takes over the reference to l, so l always stands for a single owned reference
        // and the failure path above releases just that one.
        UmList_SET_ITEM(outer, 0, l);
        l = outer;
    }
    return l;
}

static void weak_node_dealloc(UmObject *self) {
    UmObject_GC_UnTrack(self);
    ++node_deallocs;
    // Weak references are cleared while the object is still whole, before its own reference goes.
    if (((WeakNodeObject *)self)->weakreflist != nullptr)
        UmObject_ClearWeakRefs(self);
    Um_XDECREF(((WeakNodeObject *)self)->ref);
    UmObject_GC_Del(self);
}

UmTypeObject WeakNode_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "weaknode",
    .tp_basicsize = sizeof(WeakNodeObject),
    .tp_dealloc = weak_node_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = node_traverse,
    .tp_clear = node_clear,
    .tp_weaklistoffset = offsetof(WeakNodeObject, weakreflist),
};

WeakNodeObject *weak_node_new(UmObject *ref) {
    WeakNodeObject *n = (WeakNodeObject *)_UmObject_GC_New(&WeakNode_Type);
    if (n == nullptr)
        return nullptr;
    Um_XINCREF(ref);
    n->ref = ref;
    n->weakreflist = nullptr;
    UmObject_GC_Track(n);
    return n;
}
