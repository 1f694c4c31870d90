/* Opaque native pointers that modules hand to one another. */
#ifndef UM_COBJECT_H
#define UM_COBJECT_H

#include "object.h"

/* Wraps a void pointer as an object, so one module can publish a C table and another can fetch it
   by module and attribute name. */
UM_BEGIN_DECLS

UmAPI_DATA(UmTypeObject) UmCObject_Type;

#define UmCObject_Check(op) ((op)->ob_type == &UmCObject_Type)

UmAPI_FUNC(UmObject *) UmCObject_FromVoidPtr(void *cobj, void (*destruct)(void *));
UmAPI_FUNC(UmObject *) UmCObject_FromVoidPtrAndDesc(void *cobj, void *desc,
                                                    void (*destruct)(void *, void *));
UmAPI_FUNC(void *) UmCObject_AsVoidPtr(UmObject *);
UmAPI_FUNC(void *) UmCObject_GetDesc(UmObject *);
/* The result is untyped: cast it to the type the exporter stored, and test for null first, as
   unicodedata_fuzz.cpp does. */
UmAPI_FUNC(void *) UmCObject_Import(const char *module_name, const char *cobject_name);
UmAPI_FUNC(int) UmCObject_SetVoidPtr(UmObject *self, void *cobj);

UM_END_DECLS

#endif /* UM_COBJECT_H */
