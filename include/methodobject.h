/* Built-in function objects: a method-table entry bound to a self object. */
#ifndef UM_METHODOBJECT_H
#define UM_METHODOBJECT_H

#include "object.h"

/* Ties C functions to callable objects. A table row holds the name, function, flags and doc text,
   and a function object points at its row and adds a self and a module object. The row must
   therefore stay alive as long as the function object does. Tables can also be linked into a chain
   for lookup. */
UM_BEGIN_DECLS

UmAPI_DATA(UmTypeObject) UmCFunction_Type;

#define UmCFunction_Check(op) ((op)->ob_type == &UmCFunction_Type)

typedef UmObject *(*UmCFunction)(UmObject *, UmObject *);
/* Stored in ml_meth as a UmCFunction, so it has to be cast back to this signature before the call;
   ml_flags tells which signature applies. */
typedef UmObject *(*UmCFunctionWithKeywords)(UmObject *, UmObject *, UmObject *);
typedef UmObject *(*UmNoArgsFunction)(UmObject *);

UmAPI_FUNC(UmCFunction) UmCFunction_GetFunction(UmObject *);
UmAPI_FUNC(UmObject *) UmCFunction_GetSelf(UmObject *);
UmAPI_FUNC(int) UmCFunction_GetFlags(UmObject *);

/* The cast is unchecked here and in the next two macros: func must already be known to be a
   UmCFunctionObject. */
#define UmCFunction_GET_FUNCTION(func) (((UmCFunctionObject *)(func))->m_ml->ml_meth)
#define UmCFunction_GET_SELF(func) (((UmCFunctionObject *)(func))->m_self)
#define UmCFunction_GET_FLAGS(func) (((UmCFunctionObject *)(func))->m_ml->ml_flags)

UmAPI_FUNC(UmObject *) UmCFunction_Call(UmObject *, UmObject *, UmObject *);

struct UmMethodDef {
    const char *ml_name;
    UmCFunction ml_meth;
    int ml_flags;
    const char *ml_doc;
};
typedef struct UmMethodDef UmMethodDef;

/* Casts a function of any of the calling conventions to the stored type. */
#define UmCFunction_CAST(f) ((UmCFunction)(void (*)(void))(f))

UmAPI_FUNC(UmObject *) Um_FindMethod(UmMethodDef[], UmObject *, const char *);
#define UmCFunction_FindMethod Um_FindMethod

#define UmCFunction_New(ML, SELF) UmCFunction_NewEx((ML), (SELF), NULL)
UmAPI_FUNC(UmObject *) UmCFunction_NewEx(UmMethodDef *, UmObject *, UmObject *);

/* Calling conventions. */
#define METH_OLDARGS 0x0000
#define METH_VARARGS 0x0001
/* The conventions are separate bits and can be combined: METH_VARARGS | METH_KEYWORDS is 0x0003. */
#define METH_KEYWORDS 0x0002
#define METH_NOARGS 0x0004
#define METH_O 0x0008
/* Marker bits for methods of types. */
#define METH_CLASS 0x0010
/* Lies above the convention bits, so METH_VARARGS | METH_STATIC is 0x0021 and both parts can still
   be tested. */
#define METH_STATIC 0x0020
#define METH_COEXIST 0x0040

typedef struct UmMethodTableLink {
    UmMethodDef *mt_methods;
    struct UmMethodTableLink *mt_next;
} UmMethodTableLink;
typedef UmMethodTableLink UmMethodChain;

UmAPI_FUNC(UmObject *) Um_FindMethodInChain(UmMethodChain *, UmObject *, const char *);
#define UmCFunction_FindMethodInChain Um_FindMethodInChain

typedef struct {
    UmObject_HEAD
    UmMethodDef *m_ml;
    UmObject *m_self;
    UmObject *m_module;
} UmCFunctionObject;

UmAPI_FUNC(void) UmCFunction_Fini(void);

UM_END_DECLS

#endif /* UM_METHODOBJECT_H */
