/* Lists: mutable sequences with an over-allocated item vector. */
#ifndef UM_LISTOBJECT_H
#define UM_LISTOBJECT_H

#include "object.h"

/* Declares the list type and its C interface. The object is a counted header plus a pointer to a
   separate item vector, so the vector can be replaced while the list's own address stays the same.
   The upper-case access macros go straight to that vector and skip type and range checks. */
UM_BEGIN_DECLS

typedef struct {
    UmObject_VAR_HEAD
    UmObject **li_item;
    /* Room in the vector, kept apart from ob_size, which UmList_GET_SIZE reports as the length. */
    int li_allocated;
} UmListObject;

UmAPI_DATA(UmTypeObject) UmList_Type;

#define UmList_Check(op) UmObject_TypeCheck(op, &UmList_Type)
#define UmList_CheckExact(op) ((op)->ob_type == &UmList_Type)

UmAPI_FUNC(UmObject *) UmList_New(int size);
UmAPI_FUNC(int) UmList_Size(UmObject *);
UmAPI_FUNC(UmObject *) UmList_GetItem(UmObject *, int);
UmAPI_FUNC(int) UmList_SetItem(UmObject *, int, UmObject *);
UmAPI_FUNC(int) UmList_Insert(UmObject *, int, UmObject *);
UmAPI_FUNC(int) UmList_Append(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmList_GetSlice(UmObject *, int, int);
UmAPI_FUNC(int) UmList_SetSlice(UmObject *, int, int, UmObject *);
UmAPI_FUNC(int) UmList_Sort(UmObject *);
UmAPI_FUNC(int) UmList_Reverse(UmObject *);
UmAPI_FUNC(UmObject *) UmList_AsTuple(UmObject *);
UmAPI_FUNC(UmObject *) _UmList_Extend(UmListObject *, UmObject *);
UmAPI_FUNC(void) UmList_Fini(void);
/* The body of list.sort(cmp=None, key=None, reverse=False); args and kwds
   may be null. */
UmAPI_FUNC(UmObject *) _UmList_SortMethod(UmObject *self, UmObject *args, UmObject *kwds);

#define UmList_GET_ITEM(op, i) (((UmListObject *)(op))->li_item[i])
/* Neither releases the pointer already in the slot nor raises the count of v, so it suits filling
   the empty slots of a new list. */
#define UmList_SET_ITEM(op, i, v) (((UmListObject *)(op))->li_item[i] = (v))
#define UmList_GET_SIZE(op) (((UmListObject *)(op))->ob_size)

UM_END_DECLS

#endif /* UM_LISTOBJECT_H */
