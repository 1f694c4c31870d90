/* Weak references and proxies. */
#ifndef UM_WEAKREFOBJECT_H
#define UM_WEAKREFOBJECT_H

#include "object.h"

/* Lays out the weak reference record, linked to its neighbours in both directions, with macros
   that tell references from the two proxy types by an object's type. */
UM_BEGIN_DECLS

typedef struct _UmWeakReference UmWeakReference;

struct _UmWeakReference {
    UmObject_HEAD
    UmObject *wr_object;
    UmObject *wr_callback;
    long wr_hash;
    UmWeakReference *wr_prev;
    UmWeakReference *wr_next;
};

UmAPI_DATA(UmTypeObject) _UmWeakref_RefType;
UmAPI_DATA(UmTypeObject) _UmWeakref_ProxyType;
UmAPI_DATA(UmTypeObject) _UmWeakref_CallableProxyType;

#define UmWeakref_CheckRef(op) UmObject_TypeCheck(op, &_UmWeakref_RefType)
#define UmWeakref_CheckRefExact(op) ((op)->ob_type == &_UmWeakref_RefType)
/* Compares the type pointer exactly, so an instance of a derived type does not match; op is
   evaluated again when the first comparison fails, so it must have no side effects. */
#define UmWeakref_CheckProxy(op) \
    (((op)->ob_type == &_UmWeakref_ProxyType) || ((op)->ob_type == &_UmWeakref_CallableProxyType))
#define UmWeakref_Check(op) (UmWeakref_CheckRef(op) || UmWeakref_CheckProxy(op))

UmAPI_FUNC(UmObject *) UmWeakref_NewRef(UmObject *ob, UmObject *callback);
UmAPI_FUNC(UmObject *) UmWeakref_NewProxy(UmObject *ob, UmObject *callback);
UmAPI_FUNC(UmObject *) UmWeakref_GetObject(UmObject *ref);
UmAPI_FUNC(long) _UmWeakref_GetWeakrefCount(UmWeakReference *head);
/* Detaches a reference from its referent, keeping its callback; used by
   the collector. */
UmAPI_FUNC(void) _UmWeakref_ClearRef(UmWeakReference *self);

/* Casts without looking at the type, so the caller must already know that ref has this record's
   layout. */
#define UmWeakref_GET_OBJECT(ref) (((UmWeakReference *)(ref))->wr_object)

UM_END_DECLS

#endif /* UM_WEAKREFOBJECT_H */
