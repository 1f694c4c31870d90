/* Complex numbers. */
#ifndef UM_COMPLEXOBJECT_H
#define UM_COMPLEXOBJECT_H

#include "object.h"

/* Declares a pair-of-doubles value type, arithmetic that takes and returns it by value, and the
   object that wraps one such pair. Native code can chain computations on bare UmComplexValue
   records and build an object only for the final result, through UmComplex_FromCComplex or
   UmComplex_FromDoubles. */
UM_BEGIN_DECLS

typedef struct {
    double real;
    double imag;
} UmComplexValue;

/* Value arithmetic, shared with the complex math module. */
UmAPI_FUNC(UmComplexValue) _UmComplex_Sum(UmComplexValue, UmComplexValue);
UmAPI_FUNC(UmComplexValue) _UmComplex_Diff(UmComplexValue, UmComplexValue);
UmAPI_FUNC(UmComplexValue) _UmComplex_Neg(UmComplexValue);
UmAPI_FUNC(UmComplexValue) _UmComplex_Prod(UmComplexValue, UmComplexValue);
/* The result is a bare pair in which any value is possible, so it cannot by itself tell the caller
   of a failure. */
UmAPI_FUNC(UmComplexValue) _UmComplex_Quot(UmComplexValue, UmComplexValue);
UmAPI_FUNC(UmComplexValue) _UmComplex_Pow(UmComplexValue, UmComplexValue);

typedef struct {
    UmObject_HEAD
    UmComplexValue cval;
} UmComplexObject;

UmAPI_DATA(UmTypeObject) UmComplex_Type;

#define UmComplex_Check(op) UmObject_TypeCheck(op, &UmComplex_Type)
#define UmComplex_CheckExact(op) ((op)->ob_type == &UmComplex_Type)

UmAPI_FUNC(UmObject *) UmComplex_FromCComplex(UmComplexValue);
UmAPI_FUNC(UmObject *) UmComplex_FromDoubles(double real, double imag);
UmAPI_FUNC(double) UmComplex_RealAsDouble(UmObject *op);
UmAPI_FUNC(double) UmComplex_ImagAsDouble(UmObject *op);
UmAPI_FUNC(UmComplexValue) UmComplex_AsCComplex(UmObject *op);

UM_END_DECLS

#endif /* UM_COMPLEXOBJECT_H */
