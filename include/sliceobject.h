/* Slice objects and Ellipsis. */
#ifndef UM_SLICEOBJECT_H
#define UM_SLICEOBJECT_H

#include "object.h"

/* Declares the slice record, whose three bounds are objects and not C ints, and Ellipsis as one
   static object recognised by its address. */
UM_BEGIN_DECLS

UmAPI_DATA(UmObject) _Um_EllipsisObject;
/* A bare address that takes no reference, so count it before handing it out as a new one. */
#define Um_Ellipsis (&_Um_EllipsisObject)

typedef struct {
    UmObject_HEAD
    UmObject *start, *stop, *step;
} UmSliceObject;

UmAPI_DATA(UmTypeObject) UmSlice_Type;
UmAPI_DATA(UmTypeObject) UmEllipsis_Type;

#define UmSlice_Check(op) ((op)->ob_type == &UmSlice_Type)

UmAPI_FUNC(UmObject *) UmSlice_New(UmObject *start, UmObject *stop, UmObject *step);
UmAPI_FUNC(int) UmSlice_GetIndices(UmSliceObject *r, int length, int *start, int *stop, int *step);
UmAPI_FUNC(int) UmSlice_GetIndicesEx(UmSliceObject *r, int length, int *start, int *stop,
                                     int *step, int *slicelength);

UM_END_DECLS

#endif /* UM_SLICEOBJECT_H */
