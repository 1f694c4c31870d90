/* Argument parsing and value building by format string, and module
   creation from method tables. */
#ifndef UM_MODSUPPORT_H
#define UM_MODSUPPORT_H

#include <stdarg.h>
#include "object.h"
#include "methodobject.h"

/* Declares the variadic functions that unpack arguments into C variables and build objects from C
   values, plus helpers that create a module and add values to it. The types of the variadic
   arguments have to agree with the format string, since the prototypes cannot enforce it. The
   va_list forms let another variadic function pass on its own arguments. */
UM_BEGIN_DECLS

UmAPI_FUNC(int) UmArg_Parse(UmObject *, const char *, ...);
UmAPI_FUNC(int) UmArg_ParseTuple(UmObject *, const char *, ...);
UmAPI_FUNC(int) UmArg_ParseTupleAndKeywords(UmObject *, UmObject *, const char *,
                                            const char *const *, ...);
UmAPI_FUNC(int) UmArg_UnpackTuple(UmObject *, const char *, int, int, ...);
UmAPI_FUNC(UmObject *) Um_BuildValue(const char *, ...);
UmAPI_FUNC(int) UmArg_VaParse(UmObject *, const char *, va_list);
UmAPI_FUNC(int) UmArg_VaParseTupleAndKeywords(UmObject *, UmObject *, const char *,
                                              const char *const *, va_list);
UmAPI_FUNC(UmObject *) Um_VaBuildValue(const char *, va_list);

UmAPI_FUNC(int) UmModule_AddObject(UmObject *, const char *, UmObject *);
UmAPI_FUNC(int) UmModule_AddIntConstant(UmObject *, const char *, long);
UmAPI_FUNC(int) UmModule_AddStringConstant(UmObject *, const char *, const char *);

UmAPI_FUNC(UmObject *) Um_InitModule4(const char *name, UmMethodDef *methods, const char *doc,
                                      UmObject *self, int apiver);
/* UMBRIX_API_VERSION is expanded where the macro is used, so a module passes the version of the
   headers it was compiled with. */
#define Um_InitModule(name, methods) \
    Um_InitModule4(name, methods, (const char *)NULL, (UmObject *)NULL, UMBRIX_API_VERSION)
#define Um_InitModule3(name, methods, doc) \
    Um_InitModule4(name, methods, doc, (UmObject *)NULL, UMBRIX_API_VERSION)

UmAPI_DATA(const char *) _Um_PackageContext;

UM_END_DECLS

#endif /* UM_MODSUPPORT_H */
