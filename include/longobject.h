/* Long integers: arbitrary precision in 15-bit digits. */
#ifndef UM_LONGOBJECT_H
#define UM_LONGOBJECT_H

#include "object.h"

/* Declares the long type and its conversions to and from C integers, doubles, pointers, text and
   byte arrays. A value is a run of digits stored inline behind the object header, each below 32768
   and held in an unsigned short, while the two wider integer types are there for intermediate
   results. */
UM_BEGIN_DECLS

#define LONG_DIGIT_BITS 15
#define LONG_DIGIT_BASE ((digit)1 << LONG_DIGIT_BITS)
#define LONG_DIGIT_MASK ((int)(LONG_DIGIT_BASE - 1))

typedef unsigned short digit;
/* Holds a digit product plus two carries: 32767 * 32767 + 2 * 32767 = 1073741823, which is 2^30 -
   1. */
typedef unsigned int twodigits;
/* Signed, for steps that can go below zero, such as a digit difference. */
typedef signed int stwodigits;

typedef struct _longobject {
    /* The digits follow the header in the same block, and the one-element array only marks where
       they start. As an example, 100000 is 3 * 32768 + 1696, so it needs two digits. */
    UmObject_VAR_HEAD
    digit lg_digit[1];
} UmLongObject;

UmAPI_DATA(UmTypeObject) UmLong_Type;

#define UmLong_Check(op) UmObject_TypeCheck(op, &UmLong_Type)
#define UmLong_CheckExact(op) ((op)->ob_type == &UmLong_Type)

UmAPI_FUNC(UmLongObject *) _UmLong_New(int);
UmAPI_FUNC(UmObject *) _UmLong_Copy(UmLongObject *);
UmAPI_FUNC(UmObject *) UmLong_FromLong(long);
UmAPI_FUNC(UmObject *) UmLong_FromUnsignedLong(unsigned long);
UmAPI_FUNC(UmObject *) UmLong_FromDouble(double);
UmAPI_FUNC(long) UmLong_AsLong(UmObject *);
UmAPI_FUNC(unsigned long) UmLong_AsUnsignedLong(UmObject *);
UmAPI_FUNC(unsigned long) UmLong_AsUnsignedLongMask(UmObject *);
UmAPI_FUNC(double) _UmLong_AsScaledDouble(UmObject *, int *);
UmAPI_FUNC(double) UmLong_AsDouble(UmObject *);
UmAPI_FUNC(UmObject *) UmLong_FromVoidPtr(void *);
UmAPI_FUNC(void *) UmLong_AsVoidPtr(UmObject *);
UmAPI_FUNC(UmObject *) UmLong_FromLongLong(UM_LONG_LONG);
UmAPI_FUNC(UmObject *) UmLong_FromUnsignedLongLong(unsigned UM_LONG_LONG);
UmAPI_FUNC(UM_LONG_LONG) UmLong_AsLongLong(UmObject *);
UmAPI_FUNC(unsigned UM_LONG_LONG) UmLong_AsUnsignedLongLong(UmObject *);
UmAPI_FUNC(unsigned UM_LONG_LONG) UmLong_AsUnsignedLongLongMask(UmObject *);
UmAPI_FUNC(UmObject *) UmLong_FromString(const char *, char **, int);
UmAPI_FUNC(UmObject *) UmLong_FromUnicode(const unsigned short *, int, int);
UmAPI_FUNC(int) _UmLong_Sign(UmObject *);
UmAPI_FUNC(size_t) _UmLong_NumBits(UmObject *);
UmAPI_FUNC(UmObject *) _UmLong_FromByteArray(const unsigned char *, size_t, int, int);
UmAPI_FUNC(int) _UmLong_AsByteArray(UmLongObject *, unsigned char *, size_t, int, int);
/* Text of a long in base 8, 10 or 16, with the trailing 'L' when addL. */
UmAPI_FUNC(UmObject *) _UmLong_Format(UmObject *, int, int);

UM_END_DECLS

#endif /* UM_LONGOBJECT_H */
