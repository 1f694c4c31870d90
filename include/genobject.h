/* Generators: iterators that run a suspended frame up to its next yield. */
#ifndef UM_GENOBJECT_H
#define UM_GENOBJECT_H

#include "object.h"

UM_BEGIN_DECLS

struct _frame;

typedef struct {
    UmObject_HEAD
    struct _frame *gi_frame;   /* owned; set at creation, never replaced */
    int gi_running;            /* 1 while the frame executes */
    UmObject *gi_weakreflist;
} UmGenObject;

UmAPI_DATA(UmTypeObject) UmGen_Type;

#define UmGen_Check(op) ((op)->ob_type == &UmGen_Type)
#define UmGen_CheckExact(op) ((op)->ob_type == &UmGen_Type)

/* New generator that takes over the caller's reference to the frame (also
   when it fails: the frame is then released). */
UmAPI_FUNC(UmObject *) UmGen_New(struct _frame *);

UM_END_DECLS

#endif /* UM_GENOBJECT_H */
