/* Object allocation: the small-object allocator, object creation, and the
   collector header with the collector's allocation functions. */
#ifndef UM_OBJIMPL_H
#define UM_OBJIMPL_H

#include "umem.h"
#include "object.h"

UM_BEGIN_DECLS

/* The small-object allocator: 1..256 bytes from pools, the rest from the
   platform heap. These never set the error indicator. */
UmAPI_FUNC(void *) UmObject_Malloc(size_t);
UmAPI_FUNC(void *) UmObject_Realloc(void *, size_t);
UmAPI_FUNC(void) UmObject_Free(void *);
/* 1 when the block came from the allocator's pools. */
UmAPI_FUNC(int) _UmObject_AllocatorOwns(void *);

#define UmObject_MALLOC UmObject_Malloc
#define UmObject_REALLOC UmObject_Realloc
#define UmObject_FREE UmObject_Free

/* Object creation without a collector header. */
UmAPI_FUNC(UmObject *) UmObject_Init(UmObject *, UmTypeObject *);
UmAPI_FUNC(UmVarObject *) UmObject_InitVar(UmVarObject *, UmTypeObject *, int);
UmAPI_FUNC(UmObject *) _UmObject_New(UmTypeObject *);
UmAPI_FUNC(UmVarObject *) _UmObject_NewVar(UmTypeObject *, int);
UmAPI_FUNC(void) UmObject_Del(void *);

/* Storage size of a variable-size object of n items, rounded up to a
   multiple of 4; (size_t)-1 when it overflows. */
UmAPI_FUNC(size_t) _UmObject_VarSize(UmTypeObject *, int);

#define UmObject_New(type, typeobj) ((type *)_UmObject_New(typeobj))
#define UmObject_NewVar(type, typeobj, n) ((type *)_UmObject_NewVar((typeobj), (n)))
#define UmObject_NEW UmObject_New
#define UmObject_NEW_VAR UmObject_NewVar
#define UmObject_DEL UmObject_Del
#define UmObject_INIT(op, typeobj) \
    (((UmObject *)(op))->ob_type = (typeobj), ((UmObject *)(op))->ob_refcnt = 1, (op))
#define UmObject_INIT_VAR(op, typeobj, size) \
    (((UmVarObject *)(op))->ob_size = (size), UmObject_INIT((op), (typeobj)))

/* The collector header, in front of every object whose type has
   UM_TPFLAGS_HAVE_GC. */
typedef struct _gc_head {
    struct _gc_head *gc_next;
    struct _gc_head *gc_prev;
    int gc_refs;
} UmGC_Head;

#define _UmGC_REFS_UNTRACKED (-2)
#define _UmGC_REFS_REACHABLE (-3)
#define _UmGC_REFS_TENTATIVELY_UNREACHABLE (-4)

#define _Um_AS_GC(o) ((UmGC_Head *)(o) - 1)
#define _Um_FROM_GC(g) ((UmObject *)(((UmGC_Head *)(g)) + 1))

/* Whether an object takes part in collection. */
#define UmObject_IS_GC(o) \
    (UmType_IS_GC((o)->ob_type) && ((o)->ob_type->tp_is_gc == NULL || (o)->ob_type->tp_is_gc(o)))
#define UmType_IS_GC(t) UmType_HasFeature((t), UM_TPFLAGS_HAVE_GC)

UmAPI_FUNC(UmObject *) _UmObject_GC_Malloc(size_t);
UmAPI_FUNC(UmObject *) _UmObject_GC_New(UmTypeObject *);
UmAPI_FUNC(UmVarObject *) _UmObject_GC_NewVar(UmTypeObject *, int);
UmAPI_FUNC(UmVarObject *) _UmObject_GC_Resize(UmVarObject *, int);
UmAPI_FUNC(void) UmObject_GC_Track(void *);
UmAPI_FUNC(void) UmObject_GC_UnTrack(void *);
UmAPI_FUNC(void) UmObject_GC_Del(void *);
UmAPI_FUNC(int) UmObject_GC_Collect(void);

#define UmObject_GC_New(type, typeobj) ((type *)_UmObject_GC_New(typeobj))
#define UmObject_GC_NewVar(type, typeobj, n) ((type *)_UmObject_GC_NewVar((typeobj), (n)))
#define UmObject_GC_Resize(type, op, n) ((type *)_UmObject_GC_Resize((UmVarObject *)(op), (n)))

/* The youngest generation's list head, for the inline tracking forms. */
UmAPI_DATA(UmGC_Head *) _UmGC_generation0;

/* The second entries of the tracking and release functions. */
UmAPI_FUNC(void) _UmObject_GC_Track(void *);
UmAPI_FUNC(void) _UmObject_GC_UnTrack(void *);
UmAPI_FUNC(void) _UmObject_GC_Del(void *);
/* Dumps the object behind a collector header to standard error. */
UmAPI_FUNC(void) _UmObject_GC_Dump(UmGC_Head *);

/* Tracking and untracking written out inline for the hot constructors and
   deallocators; tracking an object twice still ends in the fatal error of
   UmObject_GC_Track. */
static inline void _UmObject_GC_TRACK_inline(void *o) {
    UmGC_Head *g = _Um_AS_GC(o);
    if (g->gc_refs != _UmGC_REFS_UNTRACKED) {
        UmObject_GC_Track(o);
        return;
    }
    g->gc_refs = _UmGC_REFS_REACHABLE;
    g->gc_next = _UmGC_generation0;
    g->gc_prev = _UmGC_generation0->gc_prev;
    g->gc_prev->gc_next = g;
    _UmGC_generation0->gc_prev = g;
}

static inline void _UmObject_GC_UNTRACK_inline(void *o) {
    UmGC_Head *g = _Um_AS_GC(o);
    if (g->gc_refs != _UmGC_REFS_UNTRACKED) {
        g->gc_refs = _UmGC_REFS_UNTRACKED;
        g->gc_prev->gc_next = g->gc_next;
        g->gc_next->gc_prev = g->gc_prev;
        g->gc_next = NULL;
    }
}

#define _UmObject_GC_TRACK(o) _UmObject_GC_TRACK_inline(o)
#define _UmObject_GC_UNTRACK(o) _UmObject_GC_UNTRACK_inline(o)
#define UmObject_GC_TRACK _UmObject_GC_TRACK
#define UmObject_GC_UNTRACK _UmObject_GC_UNTRACK
#define _UmObject_GC_IS_TRACKED(o) (_Um_AS_GC(o)->gc_refs != _UmGC_REFS_UNTRACKED)

/* Used by tp_traverse implementations. */
#define Um_VISIT(op)                                    \
    do {                                                \
        if (op) {                                       \
            int vret = visit((UmObject *)(op), arg);    \
            if (vret)                                   \
                return vret;                            \
        }                                               \
    } while (0)

/* Whether instances of a type can be weakly referenced, and the address of
   the list head inside an instance. */
#define UmType_SUPPORTS_WEAKREFS(t) \
    (UmType_HasFeature((t), UM_TPFLAGS_HAVE_WEAKREFS) && ((t)->tp_weaklistoffset > 0))
#define UmObject_GET_WEAKREFS_LISTPTR(o) \
    ((UmObject **)(((char *)(o)) + (o)->ob_type->tp_weaklistoffset))

UM_END_DECLS

#endif /* UM_OBJIMPL_H */
