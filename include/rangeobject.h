/* xrange: a lazy arithmetic progression of ints. */
#ifndef UM_RANGEOBJECT_H
#define UM_RANGEOBJECT_H

#include "object.h"

UM_BEGIN_DECLS

UmAPI_DATA(UmTypeObject) UmRange_Type;
UmAPI_DATA(UmTypeObject) UmRangeIter_Type;

#define UmRange_Check(op) ((op)->ob_type == &UmRange_Type)

UmAPI_FUNC(UmObject *) UmRange_New(long start, long len, long step, int reps);

UM_END_DECLS

#endif /* UM_RANGEOBJECT_H */
