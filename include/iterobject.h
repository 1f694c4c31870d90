/* Sequence and callable iterators, enumerate and reversed. */
#ifndef UM_ITEROBJECT_H
#define UM_ITEROBJECT_H

#include "object.h"

/* Declares the type records and constructors of the iterator objects. The two check macros compare
   the type pointer exactly, so an instance of a subtype does not pass. */
UM_BEGIN_DECLS

UmAPI_DATA(UmTypeObject) UmSeqIter_Type;
UmAPI_DATA(UmTypeObject) UmCallIter_Type;
UmAPI_DATA(UmTypeObject) UmEnum_Type;
UmAPI_DATA(UmTypeObject) UmReversed_Type;

#define UmSeqIter_Check(op) ((op)->ob_type == &UmSeqIter_Type)
#define UmCallIter_Check(op) ((op)->ob_type == &UmCallIter_Type)

UmAPI_FUNC(UmObject *) UmSeqIter_New(UmObject *);
UmAPI_FUNC(UmObject *) UmCallIter_New(UmObject *, UmObject *);

UM_END_DECLS

#endif /* UM_ITEROBJECT_H */
