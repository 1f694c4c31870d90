/* Functions, classmethod and staticmethod. */
#ifndef UM_FUNCOBJECT_H
#define UM_FUNCOBJECT_H

#include "object.h"

/* Represents a function as a code object together with the surroundings it runs in, so that one
   code object can back several functions with different globals, defaults or closures.
   UmFunction_New takes only two objects; defaults and closure have setters of their own. */
UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    UmObject *func_code;
    UmObject *func_globals;
    UmObject *func_defaults;
    UmObject *func_closure;
    UmObject *func_doc;
    UmObject *func_name;
    UmObject *func_dict;
    UmObject *func_weakreflist;
    UmObject *func_module;
} UmFunctionObject;

UmAPI_DATA(UmTypeObject) UmFunction_Type;

/* Compares the type pointer itself, so an instance of a subtype would not pass. */
#define UmFunction_Check(op) ((op)->ob_type == &UmFunction_Type)

UmAPI_FUNC(UmObject *) UmFunction_New(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmFunction_GetCode(UmObject *);
UmAPI_FUNC(UmObject *) UmFunction_GetGlobals(UmObject *);
UmAPI_FUNC(UmObject *) UmFunction_GetModule(UmObject *);
UmAPI_FUNC(UmObject *) UmFunction_GetDefaults(UmObject *);
UmAPI_FUNC(int) UmFunction_SetDefaults(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmFunction_GetClosure(UmObject *);
UmAPI_FUNC(int) UmFunction_SetClosure(UmObject *, UmObject *);

/* These macros do no type check, so test with UmFunction_Check first. They yield the field itself
   and add no reference: take one before keeping the object. */
#define UmFunction_GET_CODE(func) (((UmFunctionObject *)func)->func_code)
#define UmFunction_GET_GLOBALS(func) (((UmFunctionObject *)func)->func_globals)
#define UmFunction_GET_MODULE(func) (((UmFunctionObject *)func)->func_module)
#define UmFunction_GET_DEFAULTS(func) (((UmFunctionObject *)func)->func_defaults)
#define UmFunction_GET_CLOSURE(func) (((UmFunctionObject *)func)->func_closure)

UmAPI_DATA(UmTypeObject) UmClassMethod_Type;
UmAPI_DATA(UmTypeObject) UmStaticMethod_Type;

UmAPI_FUNC(UmObject *) UmClassMethod_New(UmObject *);
UmAPI_FUNC(UmObject *) UmStaticMethod_New(UmObject *);

UM_END_DECLS

#endif /* UM_FUNCOBJECT_H */
