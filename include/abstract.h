/* The abstract object protocols: call, number, sequence, mapping, buffer
   and iteration, dispatched through the type slots. */
#ifndef UM_ABSTRACT_H
#define UM_ABSTRACT_H

#include "object.h"

/* Lets C code work on a value without knowing its concrete type. Operations that yield a value
   return a UmObject pointer, while tests, sizes and updates return an int, with further outputs
   written through pointer arguments. Code that walks a sequence can step an iterator with
   UmIter_Next, or pass the value through UmSequence_Fast and read the result with the
   UmSequence_Fast_ macros. Those macros expand in place and only tell a list from everything else,
   so the type has to be settled before they are used. */
UM_BEGIN_DECLS

/* Calls. */
UmAPI_FUNC(UmObject *) UmObject_Call(UmObject *callable, UmObject *args, UmObject *kw);
UmAPI_FUNC(UmObject *) UmObject_CallObject(UmObject *callable, UmObject *args);
/* The format describes the C arguments that follow, and the compiler does not convert them to fit
   it, so each must already have the matching type. In zipdir_fuzz.cpp "(s)" goes with one char
   pointer; a null result there is followed by UmErr_Clear, and a non-null one is a reference the
   caller drops. */
UmAPI_FUNC(UmObject *) UmObject_CallFunction(UmObject *callable, const char *format, ...);
/* The method is named by a C string here, but by an object in UmObject_CallMethodObjArgs.
   unicodedata_fuzz.cpp passes "sO" with a char pointer and an object, so two arguments do not need
   the outer parentheses of the "(s)" form. */
UmAPI_FUNC(UmObject *) UmObject_CallMethod(UmObject *o, const char *m, const char *format, ...);
/* Nothing in the signature gives the number of arguments, so the end has to be marked in the list
   itself. The marker needs pointer type, since a variadic call does not convert a plain 0 to a
   pointer. */
UmAPI_FUNC(UmObject *) UmObject_CallFunctionObjArgs(UmObject *callable, ...);
UmAPI_FUNC(UmObject *) UmObject_CallMethodObjArgs(UmObject *o, UmObject *m, ...);

/* Generic operations. */
UmAPI_FUNC(int) UmObject_Cmp(UmObject *o1, UmObject *o2, int *result);
UmAPI_FUNC(UmObject *) UmObject_Type(UmObject *o);
UmAPI_FUNC(int) UmObject_Size(UmObject *o);
UmAPI_FUNC(int) UmObject_Length(UmObject *o);
UmAPI_FUNC(UmObject *) UmObject_GetItem(UmObject *o, UmObject *key);
UmAPI_FUNC(int) UmObject_SetItem(UmObject *o, UmObject *key, UmObject *v);
UmAPI_FUNC(int) UmObject_DelItemString(UmObject *o, const char *key);
UmAPI_FUNC(int) UmObject_DelItem(UmObject *o, UmObject *key);

/* Buffers. */
UmAPI_FUNC(int) UmObject_AsCharBuffer(UmObject *obj, const char **buffer, int *buffer_len);
UmAPI_FUNC(int) UmObject_CheckReadBuffer(UmObject *obj);
/* The pointer comes back without a reference to obj, and this group has no release call, so keep
   obj alive and unresized while the bytes are in use. */
UmAPI_FUNC(int) UmObject_AsReadBuffer(UmObject *obj, const void **buffer, int *buffer_len);
UmAPI_FUNC(int) UmObject_AsWriteBuffer(UmObject *obj, void **buffer, int *buffer_len);

/* Iteration. */
UmAPI_FUNC(UmObject *) UmObject_GetIter(UmObject *);
/* The flag is tested first, so tp_iternext is read only from a type that declares the iterator
   slots. A type with the flag but a null tp_iternext gives 0. The argument is expanded more than
   once, so it must have no side effects. */
#define UmIter_Check(obj)                                        \
    (UmType_HasFeature((obj)->ob_type, UM_TPFLAGS_HAVE_ITER) &&  \
     (obj)->ob_type->tp_iternext != NULL)
UmAPI_FUNC(UmObject *) UmIter_Next(UmObject *);

/* Numbers. */
UmAPI_FUNC(int) UmNumber_Check(UmObject *o);
UmAPI_FUNC(UmObject *) UmNumber_Add(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Subtract(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Multiply(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Divide(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_FloorDivide(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_TrueDivide(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Remainder(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Divmod(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Power(UmObject *o1, UmObject *o2, UmObject *o3);
UmAPI_FUNC(UmObject *) UmNumber_Negative(UmObject *o);
UmAPI_FUNC(UmObject *) UmNumber_Positive(UmObject *o);
UmAPI_FUNC(UmObject *) UmNumber_Absolute(UmObject *o);
UmAPI_FUNC(UmObject *) UmNumber_Invert(UmObject *o);
UmAPI_FUNC(UmObject *) UmNumber_Lshift(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Rshift(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_And(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Xor(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Or(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_Int(UmObject *o);
UmAPI_FUNC(UmObject *) UmNumber_Long(UmObject *o);
UmAPI_FUNC(UmObject *) UmNumber_Float(UmObject *o);
/* The left operand is passed by value, so these calls cannot replace the caller's pointer. Store
   the returned object as the new left operand even when o1 could have been changed in place. */
UmAPI_FUNC(UmObject *) UmNumber_InPlaceAdd(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceSubtract(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceMultiply(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceDivide(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceFloorDivide(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceTrueDivide(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceRemainder(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlacePower(UmObject *o1, UmObject *o2, UmObject *o3);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceLshift(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceRshift(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceAnd(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceXor(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmNumber_InPlaceOr(UmObject *o1, UmObject *o2);

/* Helpers of the number constructors that parse text. */
UmAPI_FUNC(UmObject *) _UmNumber_FromDecimalUnicode(const unsigned short *s, int length, int base,
                                                    UmObject *(*from_string)(const char *, char **,
                                                                             int));
/* The text is delivered through *s and *len, so read it from there and not from buffer. Since *s
   may point into buffer, buffer has to outlive its use. */
UmAPI_FUNC(int) _UmNumber_TextOf(UmObject *v, char *buffer, int size, const char **s, int *len,
                                 const char *too_long, const char *not_text);

/* Sequences. */
UmAPI_FUNC(int) UmSequence_Check(UmObject *o);
UmAPI_FUNC(int) UmSequence_Size(UmObject *o);
UmAPI_FUNC(int) UmSequence_Length(UmObject *o);
UmAPI_FUNC(UmObject *) UmSequence_Concat(UmObject *o1, UmObject *o2);
/* Counts and positions are int, so check the range of a wider value first: with a 32-bit int,
   4294967297 would normally arrive as 1. */
UmAPI_FUNC(UmObject *) UmSequence_Repeat(UmObject *o, int count);
UmAPI_FUNC(UmObject *) UmSequence_GetItem(UmObject *o, int i);
UmAPI_FUNC(UmObject *) UmSequence_GetSlice(UmObject *o, int i1, int i2);
UmAPI_FUNC(int) UmSequence_SetItem(UmObject *o, int i, UmObject *v);
UmAPI_FUNC(int) UmSequence_DelItem(UmObject *o, int i);
UmAPI_FUNC(int) UmSequence_SetSlice(UmObject *o, int i1, int i2, UmObject *v);
UmAPI_FUNC(int) UmSequence_DelSlice(UmObject *o, int i1, int i2);
UmAPI_FUNC(UmObject *) UmSequence_Tuple(UmObject *o);
UmAPI_FUNC(UmObject *) UmSequence_List(UmObject *o);
/* Test the result for null before handing it to the UmSequence_Fast_ macros, which look at the
   object's type straight away. */
UmAPI_FUNC(UmObject *) UmSequence_Fast(UmObject *o, const char *m);
UmAPI_FUNC(int) UmSequence_Count(UmObject *o, UmObject *value);
UmAPI_FUNC(int) UmSequence_Contains(UmObject *seq, UmObject *ob);
UmAPI_FUNC(int) UmSequence_In(UmObject *o, UmObject *value);
UmAPI_FUNC(int) UmSequence_Index(UmObject *o, UmObject *value);
UmAPI_FUNC(UmObject *) UmSequence_InPlaceConcat(UmObject *o1, UmObject *o2);
UmAPI_FUNC(UmObject *) UmSequence_InPlaceRepeat(UmObject *o, int count);

/* Values for the operation argument of _UmSequence_IterSearch, selecting what the shared search
   reports. They start at 1, so zero is none of them. */
#define UM_ITERSEARCH_COUNT 1
#define UM_ITERSEARCH_INDEX 2
#define UM_ITERSEARCH_CONTAINS 3
UmAPI_FUNC(int) _UmSequence_IterSearch(UmObject *seq, UmObject *obj, int operation);
/* Rich comparison of two sequences of one kind by their item arrays. */
UmAPI_FUNC(UmObject *) _UmSequence_RichCompareItems(UmObject *v, UmObject *w, int op,
                                                    UmObject **(*items)(UmObject *),
                                                    int sizes_decide_equality);

/* Whatever is not a list is taken for a tuple without a further check. The argument is expanded
   more than once, so pass a plain variable. */
#define UmSequence_Fast_GET_SIZE(o) \
    (UmList_Check(o) ? UmList_GET_SIZE(o) : UmTuple_GET_SIZE(o))
/* Keep i from 0 to the size less one, so 0 to 2 for three items. */
#define UmSequence_Fast_GET_ITEM(o, i) \
    (UmList_Check(o) ? UmList_GET_ITEM(o, i) : UmTuple_GET_ITEM(o, i))
/* Calls the slot directly: both tp_as_sequence and sq_item must be non-null, and i reaches the
   slot unadjusted, so -1 arrives as -1. */
#define UmSequence_ITEM(o, i) ((o)->ob_type->tp_as_sequence->sq_item(o, i))
/* Gives the item array itself, for loops that index it directly. Fetch it again after anything
   that may resize a list. */
#define UmSequence_Fast_ITEMS(sf)                                   \
    (UmList_Check(sf) ? ((UmListObject *)(sf))->li_item             \
                      : ((UmTupleObject *)(sf))->tu_item)

/* Mappings. */
UmAPI_FUNC(int) UmMapping_Check(UmObject *o);
UmAPI_FUNC(int) UmMapping_Size(UmObject *o);
UmAPI_FUNC(int) UmMapping_Length(UmObject *o);
UmAPI_FUNC(int) UmMapping_HasKeyString(UmObject *o, const char *key);
UmAPI_FUNC(int) UmMapping_HasKey(UmObject *o, UmObject *key);
UmAPI_FUNC(UmObject *) UmMapping_GetItemString(UmObject *o, const char *key);
UmAPI_FUNC(int) UmMapping_SetItemString(UmObject *o, const char *key, UmObject *value);
/* Deletion has no separate mapping entry point; both names expand to the generic object calls. */
#define UmMapping_DelItemString(O, K) UmObject_DelItemString((O), (K))
#define UmMapping_DelItem(O, K) UmObject_DelItem((O), (K))
/* The null format means no arguments. The method is found by name, so the result is whatever that
   method returns; check its type before using list macros on it. */
#define UmMapping_Keys(O) UmObject_CallMethod(O, "keys", NULL)
#define UmMapping_Values(O) UmObject_CallMethod(O, "values", NULL)
#define UmMapping_Items(O) UmObject_CallMethod(O, "items", NULL)

/* Instance and subclass tests. */
UmAPI_FUNC(int) UmObject_IsInstance(UmObject *object, UmObject *typeorclass);
UmAPI_FUNC(int) UmObject_IsSubclass(UmObject *object, UmObject *typeorclass);

UM_END_DECLS

#endif /* UM_ABSTRACT_H */
