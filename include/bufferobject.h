/* Buffer objects: views of another object's bytes or of raw memory. */
#ifndef UM_BUFFEROBJECT_H
#define UM_BUFFEROBJECT_H

#include "object.h"

/* Wraps bytes in an object, either borrowed from a base object or raw memory, or sized by
   UmBuffer_New without caller memory. */
UM_BEGIN_DECLS

UmAPI_DATA(UmTypeObject) UmBuffer_Type;

#define UmBuffer_Check(op) ((op)->ob_type == &UmBuffer_Type)

#define UmBuffer_FROM_END (-1)

UmAPI_FUNC(UmObject *) UmBuffer_FromObject(UmObject *base, int offset, int size);
UmAPI_FUNC(UmObject *) UmBuffer_FromReadWriteObject(UmObject *base, int offset, int size);
/* No owner or destructor is passed, so the caller must keep the memory valid while the buffer uses
   it. */
UmAPI_FUNC(UmObject *) UmBuffer_FromMemory(void *ptr, int size);
UmAPI_FUNC(UmObject *) UmBuffer_FromReadWriteMemory(void *ptr, int size);
UmAPI_FUNC(UmObject *) UmBuffer_New(int size);

UM_END_DECLS

#endif /* UM_BUFFEROBJECT_H */
