/* Cells: the boxes through which nested scopes share a variable. */
#ifndef UM_CELLOBJECT_H
#define UM_CELLOBJECT_H

#include "object.h"

UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    UmObject *ob_ref; /* contents, or null when the cell is empty */
} UmCellObject;

UmAPI_DATA(UmTypeObject) UmCell_Type;

#define UmCell_Check(op) ((op)->ob_type == &UmCell_Type)

UmAPI_FUNC(UmObject *) UmCell_New(UmObject *);
UmAPI_FUNC(UmObject *) UmCell_Get(UmObject *);
UmAPI_FUNC(int) UmCell_Set(UmObject *, UmObject *);

#define UmCell_GET(op) (((UmCellObject *)(op))->ob_ref)
#define UmCell_SET(op, v) (((UmCellObject *)(op))->ob_ref = (v))

UM_END_DECLS

#endif /* UM_CELLOBJECT_H */
