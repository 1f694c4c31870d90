/* Descriptors: method, class-method, member, get/set and wrapper
   descriptors, method wrappers, property and dictproxy. */
#ifndef UM_DESCROBJECT_H
#define UM_DESCROBJECT_H

#include "object.h"
#include "methodobject.h"
#include "structmember.h"

/* Lays out the descriptor objects that expose native methods, fields and slots as attributes of a
   type. The four specific structs share one leading set of fields and then point to the record
   that describes the attribute. The UmDescr_New functions follow the same pattern: the owning type
   first, that record second. */
UM_BEGIN_DECLS

typedef UmObject *(*getter)(UmObject *, void *);
typedef int (*setter)(UmObject *, UmObject *, void *);

struct UmGetSetDef {
    const char *gs_name;
    getter gs_get;
    setter gs_set;
    const char *gs_doc;
    /* Has the type of the last argument of getter and setter, so one pair of functions can serve
       several records that differ only in this pointer. */
    void *gs_closure;
};
typedef struct UmGetSetDef UmGetSetDef;

typedef UmObject *(*wrapperfunc)(UmObject *self, UmObject *args, void *wrapped);
typedef UmObject *(*wrapperfunc_kwds)(UmObject *self, UmObject *args, void *wrapped,
                                      UmObject *kwds);

/* One record of the slot-definition table. */
struct wrapperbase {
    const char *name;
    int offset;
    void *function;
    /* Typed for the form without keywords. When flags holds UmWrapperFlag_KEYWORDS the function is
       a wrapperfunc_kwds, and the pointer must be cast to that type before the call. */
    wrapperfunc wrapper;
    const char *doc;
    int flags;
    UmObject *name_strobj;
};

/* The wrapper takes keyword arguments. */
#define UmWrapperFlag_KEYWORDS 1

/* The last field has no semicolon because the user of the macro writes it. These fields must stay
   first in each struct, so that a descriptor of any kind can be read through a UmDescrObject
   pointer. */
#define UmDescr_COMMON \
    UmObject_HEAD      \
    UmTypeObject *d_type; \
    UmObject *d_name

typedef struct {
    UmDescr_COMMON;
} UmDescrObject;

typedef struct {
    UmDescr_COMMON;
    UmMethodDef *d_method;
} UmMethodDescrObject;

typedef struct {
    UmDescr_COMMON;
    UmMemberDef *d_member;
} UmMemberDescrObject;

typedef struct {
    UmDescr_COMMON;
    UmGetSetDef *d_getset;
} UmGetSetDescrObject;

typedef struct {
    UmDescr_COMMON;
    struct wrapperbase *d_base;
    void *d_wrapped;
} UmWrapperDescrObject;

UmAPI_DATA(UmTypeObject) UmMethodDescr_Type;
UmAPI_DATA(UmTypeObject) UmClassMethodDescr_Type;
UmAPI_DATA(UmTypeObject) UmMemberDescr_Type;
UmAPI_DATA(UmTypeObject) UmGetSetDescr_Type;
UmAPI_DATA(UmTypeObject) UmWrapperDescr_Type;
UmAPI_DATA(UmTypeObject) UmMethodWrapper_Type;
UmAPI_DATA(UmTypeObject) UmDictProxy_Type;
UmAPI_DATA(UmTypeObject) UmProperty_Type;

UmAPI_FUNC(UmObject *) UmDescr_NewMethod(UmTypeObject *, UmMethodDef *);
UmAPI_FUNC(UmObject *) UmDescr_NewClassMethod(UmTypeObject *, UmMethodDef *);
UmAPI_FUNC(UmObject *) UmDescr_NewMember(UmTypeObject *, struct UmMemberDef *);
UmAPI_FUNC(UmObject *) UmDescr_NewGetSet(UmTypeObject *, struct UmGetSetDef *);
UmAPI_FUNC(UmObject *) UmDescr_NewWrapper(UmTypeObject *, struct wrapperbase *, void *);
/* Looks at the slot of the descriptor's type, not at the single record: a null gs_set in one
   UmGetSetDef does not change the answer. */
#define UmDescr_IsData(d) ((d)->ob_type->tp_descr_set != NULL)

UmAPI_FUNC(UmObject *) UmDictProxy_New(UmObject *);
/* A slot wrapper descriptor bound to an object ("method-wrapper"). */
UmAPI_FUNC(UmObject *) UmWrapper_New(UmObject *, UmObject *);
#define UmMethodWrapper_New UmWrapper_New

UM_END_DECLS

#endif /* UM_DESCROBJECT_H */
