// Small object types for the object-core tests: a plain object that counts
// its deallocations, and a collector object with one reference slot.
#ifndef OBJCORE_SUPPORT_H
#define OBJCORE_SUPPORT_H

#include "umtest_env.h"

// Plain object; deallocations are counted in counted_deallocs.
extern int counted_deallocs;
extern UmTypeObject Counted_Type;
UmObject *counted_new();

// Collector object holding one reference (ref, may be null); its
// deallocations are counted in node_deallocs. Nodes are tracked.
struct NodeObject {
    UmObject_HEAD
    UmObject *ref;
};
extern int node_deallocs;
extern UmTypeObject Node_Type;
NodeObject *node_new(UmObject *ref = nullptr);
void node_set(NodeObject *n, UmObject *ref);

// A node that can be weakly referenced.
struct WeakNodeObject {
    UmObject_HEAD
    UmObject *ref;
    UmObject *weakreflist;
};
extern UmTypeObject WeakNode_Type;
WeakNodeObject *weak_node_new(UmObject *ref = nullptr);

// An untracked collector object without references, for driving the
// allocation counts.
extern UmTypeObject Plain_GC_Type;

// Runs one full collection; the number of unreachable objects found.
inline int collect_all() { return UmObject_GC_Collect(); }

// A list nested depth levels deep: [[[...[]...]]].
UmObject *nested_list(int depth);

#endif
