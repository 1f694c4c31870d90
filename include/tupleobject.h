/* Tuples: fixed sequences with their items inline. */
#ifndef UM_TUPLEOBJECT_H
#define UM_TUPLEOBJECT_H

#include "object.h"

/* Offers tuples through functions and through macros that reach straight into the record, where
   the items continue past tu_item[1]. */
UM_BEGIN_DECLS

typedef struct {
    UmObject_VAR_HEAD
    UmObject *tu_item[1];
} UmTupleObject;

UmAPI_DATA(UmTypeObject) UmTuple_Type;

#define UmTuple_Check(op) UmObject_TypeCheck(op, &UmTuple_Type)
#define UmTuple_CheckExact(op) ((op)->ob_type == &UmTuple_Type)

UmAPI_FUNC(UmObject *) UmTuple_New(int size);
UmAPI_FUNC(int) UmTuple_Size(UmObject *);
UmAPI_FUNC(UmObject *) UmTuple_GetItem(UmObject *, int);
UmAPI_FUNC(int) UmTuple_SetItem(UmObject *, int, UmObject *);
UmAPI_FUNC(UmObject *) UmTuple_GetSlice(UmObject *, int, int);
/* Takes the address of the caller's pointer because resizing can move the record; other copies of
   the pointer then go stale. */
UmAPI_FUNC(int) _UmTuple_Resize(UmObject **, int);
UmAPI_FUNC(UmObject *) UmTuple_Pack(int, ...);
UmAPI_FUNC(void) UmTuple_Fini(void);

/* Checks neither type nor index and adds no reference, so count the item to keep it beyond the
   tuple. */
#define UmTuple_GET_ITEM(op, i) (((UmTupleObject *)(op))->tu_item[i])
#define UmTuple_GET_SIZE(op) (((UmTupleObject *)(op))->ob_size)
/* Only to fill a new tuple; steals the reference. */
#define UmTuple_SET_ITEM(op, i, v) (((UmTupleObject *)(op))->tu_item[i] = v)

#define UM_MAXSAVESIZE 20
#define UM_MAXSAVEDTUPLES 2000

UM_END_DECLS

#endif /* UM_TUPLEOBJECT_H */
