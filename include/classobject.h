/* Classic classes, their instances and instance methods. */
#ifndef UM_CLASSOBJECT_H
#define UM_CLASSOBJECT_H

#include "object.h"

/* Keeps the class, the instance and the method as three linked records: an instance points to its
   class, and a method ties a function to a self and a class. Name lookup starts in the instance's
   own dict and moves to the class chain only afterwards, so an instance entry hides a class entry
   of the same name. */
UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    UmObject *cl_bases;
    UmObject *cl_dict;
    UmObject *cl_name;
    UmObject *cl_getattr;
    UmObject *cl_setattr;
    UmObject *cl_delattr;
} UmClassObject;

typedef struct {
    UmObject_HEAD
    UmClassObject *in_class;
    UmObject *in_dict;
    UmObject *in_weakreflist;
} UmInstanceObject;

typedef struct {
    UmObject_HEAD
    UmObject *im_func;
    UmObject *im_self;
    /* Typed as a plain object, unlike in_class, so check it with UmClass_Check before casting to
       UmClassObject. */
    UmObject *im_class;
    UmObject *im_weakreflist;
} UmMethodObject;

UmAPI_DATA(UmTypeObject) UmClass_Type;
UmAPI_DATA(UmTypeObject) UmInstance_Type;
UmAPI_DATA(UmTypeObject) UmMethod_Type;

/* These tests compare the type pointer exactly, so a subtype does not match. */
#define UmClass_Check(op) ((op)->ob_type == &UmClass_Type)
#define UmInstance_Check(op) ((op)->ob_type == &UmInstance_Type)
#define UmMethod_Check(op) ((op)->ob_type == &UmMethod_Type)

UmAPI_FUNC(UmObject *) UmClass_New(UmObject *, UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmInstance_New(UmObject *, UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmInstance_NewRaw(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmMethod_New(UmObject *, UmObject *, UmObject *);

UmAPI_FUNC(UmObject *) UmMethod_Function(UmObject *);
UmAPI_FUNC(UmObject *) UmMethod_Self(UmObject *);
UmAPI_FUNC(UmObject *) UmMethod_Class(UmObject *);

/* Looks a name up in the instance dict, then along the class chain, without
   binding; borrowed reference or null, no error set. */
UmAPI_FUNC(UmObject *) _UmInstance_Lookup(UmObject *pinst, UmObject *name);

/* The cast is unchecked and no reference is added, so test with UmMethod_Check first. */
#define UmMethod_GET_FUNCTION(meth) (((UmMethodObject *)(meth))->im_func)
#define UmMethod_GET_SELF(meth) (((UmMethodObject *)(meth))->im_self)
#define UmMethod_GET_CLASS(meth) (((UmMethodObject *)(meth))->im_class)

UmAPI_FUNC(int) UmClass_IsSubclass(UmObject *, UmObject *);

UmAPI_FUNC(void) UmMethod_Fini(void);

UM_END_DECLS

#endif /* UM_CLASSOBJECT_H */
