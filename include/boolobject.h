/* Booleans: the two static int records True and False of type bool. */
#ifndef UM_BOOLOBJECT_H
#define UM_BOOLOBJECT_H

#include "intobject.h"

UM_BEGIN_DECLS

typedef UmIntObject UmBoolObject;

UmAPI_DATA(UmTypeObject) UmBool_Type;

#define UmBool_Check(x) ((x)->ob_type == &UmBool_Type)

UmAPI_DATA(UmIntObject) _Um_ZeroStruct;
UmAPI_DATA(UmIntObject) _Um_TrueStruct;
#define Um_False ((UmObject *)&_Um_ZeroStruct)
#define Um_True ((UmObject *)&_Um_TrueStruct)

#define Um_RETURN_TRUE return Um_INCREF(Um_True), Um_True
#define Um_RETURN_FALSE return Um_INCREF(Um_False), Um_False

UmAPI_FUNC(UmObject *) UmBool_FromLong(long);

UM_END_DECLS

#endif /* UM_BOOLOBJECT_H */
