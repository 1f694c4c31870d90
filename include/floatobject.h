/* Floating-point numbers: IEEE 754 doubles. */
#ifndef UM_FLOATOBJECT_H
#define UM_FLOATOBJECT_H

#include "object.h"

/* Wraps one C double in an object and declares the conversions around it: from text or a double,
   back to a double, to repr and str text, and to and from packed forms in byte buffers. */
UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    double fl_value;
} UmFloatObject;

UmAPI_DATA(UmTypeObject) UmFloat_Type;

#define UmFloat_Check(op) UmObject_TypeCheck(op, &UmFloat_Type)
#define UmFloat_CheckExact(op) ((op)->ob_type == &UmFloat_Type)

UmAPI_FUNC(UmObject *) UmFloat_FromString(UmObject *, char **);
UmAPI_FUNC(UmObject *) UmFloat_FromDouble(double);
UmAPI_FUNC(double) UmFloat_AsDouble(UmObject *);
/* Reads the field with no type check, so op must already be known to be a float. */
#define UmFloat_AS_DOUBLE(op) (((UmFloatObject *)(op))->fl_value)

/* repr and str text of a float into a buffer of the given size. */
UmAPI_FUNC(void) UmFloat_AsReprString(char *, UmFloatObject *);
UmAPI_FUNC(void) UmFloat_AsString(char *, UmFloatObject *);

UmAPI_FUNC(int) _UmFloat_Pack4(double, unsigned char *, int);
UmAPI_FUNC(int) _UmFloat_Pack8(double, unsigned char *, int);
UmAPI_FUNC(double) _UmFloat_Unpack4(const unsigned char *, int);
UmAPI_FUNC(double) _UmFloat_Unpack8(const unsigned char *, int);

UmAPI_FUNC(void) UmFloat_Fini(void);

#define FLOATS_PER_BLOCK 62

UM_END_DECLS

#endif /* UM_FLOATOBJECT_H */
