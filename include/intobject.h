/* Plain integers: a native 32-bit long in an immutable record. */
#ifndef UM_INTOBJECT_H
#define UM_INTOBJECT_H

#include "object.h"

UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    long iv_value;
} UmIntObject;

UmAPI_DATA(UmTypeObject) UmInt_Type;

#define UmInt_Check(op) UmObject_TypeCheck(op, &UmInt_Type)
#define UmInt_CheckExact(op) ((op)->ob_type == &UmInt_Type)

UmAPI_FUNC(UmObject *) UmInt_FromString(const char *, char **, int);
UmAPI_FUNC(UmObject *) UmInt_FromUnicode(const unsigned short *, int, int);
UmAPI_FUNC(UmObject *) UmInt_FromLong(long);
UmAPI_FUNC(long) UmInt_AsLong(UmObject *);
UmAPI_FUNC(unsigned long) UmInt_AsUnsignedLongMask(UmObject *);
UmAPI_FUNC(unsigned UM_LONG_LONG) UmInt_AsUnsignedLongLongMask(UmObject *);
UmAPI_FUNC(long) UmInt_GetMax(void);

#define UmInt_AS_LONG(op) (((UmIntObject *)(op))->iv_value)

/* Formatting of an int for %d, %x and the rest into a buffer. */
UmAPI_FUNC(int) _UmInt_Init(void);
UmAPI_FUNC(void) UmInt_Fini(void);

/* Range of the small-integer cache. */
#define SMALL_INT_MIN (-5)
#define SMALL_INT_MAX 99
#define INTS_PER_BLOCK 82

UM_END_DECLS

#endif /* UM_INTOBJECT_H */
