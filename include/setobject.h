/* Sets and frozensets: a dict whose keys are the elements. */
#ifndef UM_SETOBJECT_H
#define UM_SETOBJECT_H

#include "object.h"

/* Gives set and frozenset one record layout over a dict, so code that has passed UmAnySet_Check
   can read se_data whichever type it holds. */
UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    UmObject *se_data;
    long se_hash;
    UmObject *se_weakreflist;
} UmSetObject;

UmAPI_DATA(UmTypeObject) UmSet_Type;
UmAPI_DATA(UmTypeObject) UmFrozenSet_Type;

#define UmFrozenSet_CheckExact(ob) ((ob)->ob_type == &UmFrozenSet_Type)
/* The pointer compares come first and spare exact types the subtype calls; ob may be evaluated
   four times. */
#define UmAnySet_Check(ob)                                                        \
    ((ob)->ob_type == &UmSet_Type || (ob)->ob_type == &UmFrozenSet_Type ||       \
     UmType_IsSubtype((ob)->ob_type, &UmSet_Type) ||                              \
     UmType_IsSubtype((ob)->ob_type, &UmFrozenSet_Type))

UM_END_DECLS

#endif /* UM_SETOBJECT_H */
