/* Module objects. */
#ifndef UM_MODULEOBJECT_H
#define UM_MODULEOBJECT_H

#include "object.h"

/* Declares the module object, a plain header with one dictionary pointer, and the calls that
   create, query and clear it. UmModule_Check accepts subtypes, UmModule_CheckExact does not. */
UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    UmObject *md_dict;
} UmModuleObject;

UmAPI_DATA(UmTypeObject) UmModule_Type;

#define UmModule_Check(op) UmObject_TypeCheck(op, &UmModule_Type)
#define UmModule_CheckExact(op) ((op)->ob_type == &UmModule_Type)

UmAPI_FUNC(UmObject *) UmModule_New(const char *);
UmAPI_FUNC(UmObject *) UmModule_GetDict(UmObject *);
UmAPI_FUNC(char *) UmModule_GetName(UmObject *);
UmAPI_FUNC(char *) UmModule_GetFilename(UmObject *);
UmAPI_FUNC(void) _UmModule_Clear(UmObject *);

UM_END_DECLS

#endif /* UM_MODULEOBJECT_H */
