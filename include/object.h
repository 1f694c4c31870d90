/* The object header, the type record with its slot tables, reference
   counting and the generic object protocol. */
#ifndef UM_OBJECT_H
#define UM_OBJECT_H

#include <stdio.h>
#include "umconfig.h"

/* Defines the memory layout and the operations that objects share. An object begins with a
   reference count and a type pointer; the type record holds function pointers, some directly and
   some in separate number, sequence, mapping and buffer tables. Feature flags in the record tell
   which groups of fields may be read. The counting macros end an object's life by calling its
   type's tp_dealloc, and the trashcan macros wrap the body of such a function to bound the
   recursion when containers are nested. */
UM_BEGIN_DECLS

#define UmObject_HEAD \
    int ob_refcnt;    \
    struct _typeobject *ob_type;

#define UmObject_HEAD_INIT(type) 1, type,

#define UmObject_VAR_HEAD \
    UmObject_HEAD         \
    int ob_size;

typedef struct _object {
    /* Object structs can be cast to UmObject * because they begin with these same fields; a struct
       with anything in front of the head would break such casts. */
    UmObject_HEAD
} UmObject;

typedef struct {
    /* ob_size comes after the common head, so a variable-size object can still be handled as a
       plain UmObject. */
    UmObject_VAR_HEAD
} UmVarObject;

/* Slot function types. */
typedef UmObject *(*unaryfunc)(UmObject *);
typedef UmObject *(*binaryfunc)(UmObject *, UmObject *);
typedef UmObject *(*ternaryfunc)(UmObject *, UmObject *, UmObject *);
typedef int (*inquiry)(UmObject *);
/* Takes the addresses of both operands so that it can replace them with converted objects. */
typedef int (*coercion)(UmObject **, UmObject **);
typedef UmObject *(*intargfunc)(UmObject *, int);
typedef UmObject *(*intintargfunc)(UmObject *, int, int);
typedef int (*intobjargproc)(UmObject *, int, UmObject *);
typedef int (*intintobjargproc)(UmObject *, int, int, UmObject *);
typedef int (*objobjargproc)(UmObject *, UmObject *, UmObject *);
typedef int (*getreadbufferproc)(UmObject *, int, void **);
typedef int (*getwritebufferproc)(UmObject *, int, void **);
typedef int (*getsegcountproc)(UmObject *, int *);
typedef int (*getcharbufferproc)(UmObject *, int, const char **);
typedef int (*objobjproc)(UmObject *, UmObject *);
typedef int (*visitproc)(UmObject *, void *);
/* The void pointer is handed through to visit unchanged. A nonzero result from visit ends the walk
   and becomes the result of the traversal, as Um_VISIT does it. */
typedef int (*traverseproc)(UmObject *, visitproc, void *);

typedef struct {
    binaryfunc nb_add;
    binaryfunc nb_subtract;
    binaryfunc nb_multiply;
    binaryfunc nb_divide;
    binaryfunc nb_remainder;
    binaryfunc nb_divmod;
    ternaryfunc nb_power;
    unaryfunc nb_negative;
    unaryfunc nb_positive;
    unaryfunc nb_absolute;
    inquiry nb_nonzero;
    unaryfunc nb_invert;
    binaryfunc nb_lshift;
    binaryfunc nb_rshift;
    binaryfunc nb_and;
    binaryfunc nb_xor;
    binaryfunc nb_or;
    coercion nb_coerce;
    unaryfunc nb_int;
    unaryfunc nb_long;
    unaryfunc nb_float;
    unaryfunc nb_oct;
    unaryfunc nb_hex;
    /* Read only with UM_TPFLAGS_HAVE_INPLACEOPS. */
    binaryfunc nb_inplace_add;
    binaryfunc nb_inplace_subtract;
    binaryfunc nb_inplace_multiply;
    binaryfunc nb_inplace_divide;
    binaryfunc nb_inplace_remainder;
    ternaryfunc nb_inplace_power;
    binaryfunc nb_inplace_lshift;
    binaryfunc nb_inplace_rshift;
    binaryfunc nb_inplace_and;
    binaryfunc nb_inplace_xor;
    binaryfunc nb_inplace_or;
    /* Read only with UM_TPFLAGS_HAVE_CLASS. */
    binaryfunc nb_floor_divide;
    binaryfunc nb_true_divide;
    binaryfunc nb_inplace_floor_divide;
    binaryfunc nb_inplace_true_divide;
} UmNumberMethods;

typedef struct {
    inquiry sq_length;
    binaryfunc sq_concat;
    intargfunc sq_repeat;
    intargfunc sq_item;
    intintargfunc sq_slice;
    intobjargproc sq_ass_item;
    intintobjargproc sq_ass_slice;
    objobjproc sq_contains;
    binaryfunc sq_inplace_concat;
    intargfunc sq_inplace_repeat;
} UmSequenceMethods;

typedef struct {
    inquiry mp_length;
    binaryfunc mp_subscript;
    objobjargproc mp_ass_subscript;
} UmMappingMethods;

typedef struct {
    getreadbufferproc bf_getreadbuffer;
    getwritebufferproc bf_getwritebuffer;
    getsegcountproc bf_getsegcount;
    getcharbufferproc bf_getcharbuffer;
} UmBufferProcs;

typedef void (*freefunc)(void *);
typedef void (*destructor)(UmObject *);
typedef int (*printfunc)(UmObject *, FILE *, int);
typedef UmObject *(*getattrfunc)(UmObject *, char *);
typedef UmObject *(*getattrofunc)(UmObject *, UmObject *);
typedef int (*setattrfunc)(UmObject *, char *, UmObject *);
typedef int (*setattrofunc)(UmObject *, UmObject *, UmObject *);
typedef int (*cmpfunc)(UmObject *, UmObject *);
typedef UmObject *(*reprfunc)(UmObject *);
typedef long (*hashfunc)(UmObject *);
typedef UmObject *(*richcmpfunc)(UmObject *, UmObject *, int);
typedef UmObject *(*getiterfunc)(UmObject *);
typedef UmObject *(*iternextfunc)(UmObject *);
typedef UmObject *(*descrgetfunc)(UmObject *, UmObject *, UmObject *);
typedef int (*descrsetfunc)(UmObject *, UmObject *, UmObject *);
typedef int (*initproc)(UmObject *, UmObject *, UmObject *);
/* Takes the type instead of an instance, because no object exists yet; initproc works on an object
   that has already been made. */
typedef UmObject *(*newfunc)(struct _typeobject *, UmObject *, UmObject *);
typedef UmObject *(*allocfunc)(struct _typeobject *, int);

/* Named without a definition because the type record only needs pointers to them. methodobject.h
   defines UmMethodDef and itself includes this header, so including it here would be circular. */
struct UmMethodDef;
struct UmMemberDef;
struct UmGetSetDef;

/* A type is an object too, and its own ob_type is its metatype. The order of the fields matters: a
   record written with a positional initialiser would put its values in the wrong slots if a field
   were moved or inserted. */
typedef struct _typeobject {
    UmObject_VAR_HEAD
    const char *tp_name;
    /* Bytes of the fixed part and of one item. With 12 and 2, an object of three items needs 12 +
       3 * 2 = 18 bytes, which _UmObject_VarSize rounds up to 20. */
    int tp_basicsize, tp_itemsize;

    /* Called by Um_DECREF when the count reaches zero, without a null test. */
    destructor tp_dealloc;
    printfunc tp_print;
    getattrfunc tp_getattr;
    setattrfunc tp_setattr;
    cmpfunc tp_compare;
    reprfunc tp_repr;

    UmNumberMethods *tp_as_number;
    UmSequenceMethods *tp_as_sequence;
    UmMappingMethods *tp_as_mapping;

    hashfunc tp_hash;
    ternaryfunc tp_call;
    reprfunc tp_str;
    /* Receives the attribute name as an object, where tp_getattr receives a C string. */
    getattrofunc tp_getattro;
    setattrofunc tp_setattro;

    UmBufferProcs *tp_as_buffer;

    /* Tested through UmType_HasFeature before one of the flag-dependent groups below is read. */
    long tp_flags;

    const char *tp_doc;

    /* With UM_TPFLAGS_HAVE_RICHCOMPARE. */
    traverseproc tp_traverse;
    inquiry tp_clear;
    richcmpfunc tp_richcompare;

    /* With UM_TPFLAGS_HAVE_WEAKREFS. */
    long tp_weaklistoffset;

    /* With UM_TPFLAGS_HAVE_ITER. */
    getiterfunc tp_iter;
    iternextfunc tp_iternext;

    /* With UM_TPFLAGS_HAVE_CLASS. */
    struct UmMethodDef *tp_methods;
    struct UmMemberDef *tp_members;
    struct UmGetSetDef *tp_getset;
    struct _typeobject *tp_base;
    UmObject *tp_dict;
    descrgetfunc tp_descr_get;
    descrsetfunc tp_descr_set;
    long tp_dictoffset;
    initproc tp_init;
    allocfunc tp_alloc;
    newfunc tp_new;
    freefunc tp_free;
    /* UmObject_IS_GC asks this after the type's flag has passed; null means that all instances
       take part, a function decides for each instance. */
    inquiry tp_is_gc;
    UmObject *tp_bases;
    UmObject *tp_mro;
    UmObject *tp_cache;
    UmObject *tp_subclasses;
    UmObject *tp_weaklist;
    destructor tp_del;
} UmTypeObject;

/* A type created at run time: the type record followed by its own slot
   tables, its name and slot names, and (as its items) one member record per
   slot name plus a terminating empty record. */
typedef struct _heaptypeobject {
    /* Has to stay first, so that a pointer to the heap type is also a valid UmTypeObject pointer. */
    UmTypeObject ht_type;
    /* The tables are embedded, so the tp_as_ pointers of the type can refer to storage that lives
       exactly as long as the type. */
    UmNumberMethods ht_number;
    UmMappingMethods ht_mapping;
    UmSequenceMethods ht_sequence;
    UmBufferProcs ht_buffer;
    UmObject *ht_name;
    UmObject *ht_slots;
} UmHeapTypeObject;

/* The records start where the fixed part ends, as measured by the metatype's tp_basicsize and not
   by sizeof(UmHeapTypeObject), since a derived metatype may add fields. With a basic size of 500,
   the first record is 500 bytes past etype. */
#define UmHeapType_GET_MEMBERS(etype) \
    ((struct UmMemberDef *)(((char *)(etype)) + (etype)->ht_type.ob_type->tp_basicsize))

/* Type flag bits. */
#define UM_TPFLAGS_HAVE_GETCHARBUFFER (1L << 0)
#define UM_TPFLAGS_HAVE_SEQUENCE_IN (1L << 1)
/* Being zero, it changes nothing when or-ed into tp_flags, and testing for it yields 0. */
#define UM_TPFLAGS_GC 0 /* unused, kept for source compatibility */
#define UM_TPFLAGS_HAVE_INPLACEOPS (1L << 3)
#define UM_TPFLAGS_CHECKTYPES (1L << 4)
#define UM_TPFLAGS_HAVE_RICHCOMPARE (1L << 5)
#define UM_TPFLAGS_HAVE_WEAKREFS (1L << 6)
#define UM_TPFLAGS_HAVE_ITER (1L << 7)
#define UM_TPFLAGS_HAVE_CLASS (1L << 8)
#define UM_TPFLAGS_HEAPTYPE (1L << 9)
#define UM_TPFLAGS_BASETYPE (1L << 10)
#define UM_TPFLAGS_READY (1L << 12)
#define UM_TPFLAGS_READYING (1L << 13)
#define UM_TPFLAGS_HAVE_GC (1L << 14)

/* Adds up to 0x1EB. UM_TPFLAGS_CHECKTYPES, UM_TPFLAGS_BASETYPE and UM_TPFLAGS_HAVE_GC are not
   included, so a type that wants them has to name them. */
#define UM_TPFLAGS_DEFAULT                                                      \
    (UM_TPFLAGS_HAVE_GETCHARBUFFER | UM_TPFLAGS_HAVE_SEQUENCE_IN |              \
     UM_TPFLAGS_HAVE_INPLACEOPS | UM_TPFLAGS_HAVE_RICHCOMPARE |                 \
     UM_TPFLAGS_HAVE_WEAKREFS | UM_TPFLAGS_HAVE_ITER | UM_TPFLAGS_HAVE_CLASS)

/* When f combines several bits, one of them being set is enough for a result of 1. */
#define UmType_HasFeature(t, f) (((t)->tp_flags & (f)) != 0)

/* Rich comparison operation codes. */
#define Um_LT 0
/* The codes run from 0 to 5 without gaps and can index _Um_SwappedOp. Reflection pairs Um_LT (0)
   with Um_GT (4) and leaves Um_EQ (2) as it is, so renumbering the codes means reordering that
   table. */
#define Um_LE 1
#define Um_EQ 2
#define Um_NE 3
#define Um_GT 4
#define Um_GE 5

/* Flag for tp_print: write the str form. */
#define UM_PRINT_RAW 1

/* Type objects of this file. */
UmAPI_DATA(UmTypeObject) UmType_Type;
UmAPI_DATA(UmTypeObject) UmBaseObject_Type;
UmAPI_DATA(UmTypeObject) UmSuper_Type;

#define UmType_Check(op) UmObject_TypeCheck(op, &UmType_Type)
#define UmType_CheckExact(op) ((op)->ob_type == &UmType_Type)

UmAPI_FUNC(int) UmType_IsSubtype(UmTypeObject *, UmTypeObject *);
/* The pointer comparison comes first and saves the call when the type matches exactly. Both
   arguments may be evaluated twice, so they should have no side effects. */
#define UmObject_TypeCheck(ob, tp) \
    ((ob)->ob_type == (tp) || UmType_IsSubtype((ob)->ob_type, (tp)))

UmAPI_FUNC(int) UmType_Ready(UmTypeObject *);
UmAPI_FUNC(UmObject *) UmType_GenericAlloc(UmTypeObject *, int);
UmAPI_FUNC(UmObject *) UmType_GenericNew(UmTypeObject *, UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) _UmType_Lookup(UmTypeObject *, UmObject *);

/* The generic object protocol. */
UmAPI_FUNC(int) UmObject_Print(UmObject *, FILE *, int);
UmAPI_FUNC(void) _UmObject_Dump(UmObject *);
UmAPI_FUNC(UmObject *) UmObject_Repr(UmObject *);
UmAPI_FUNC(UmObject *) _UmObject_Str(UmObject *);
UmAPI_FUNC(UmObject *) UmObject_Str(UmObject *);
UmAPI_FUNC(UmObject *) UmObject_Unicode(UmObject *);
UmAPI_FUNC(int) UmObject_Compare(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmObject_RichCompare(UmObject *, UmObject *, int);
UmAPI_FUNC(int) UmObject_RichCompareBool(UmObject *, UmObject *, int);
UmAPI_FUNC(UmObject *) UmObject_GetAttrString(UmObject *, const char *);
UmAPI_FUNC(int) UmObject_SetAttrString(UmObject *, const char *, UmObject *);
UmAPI_FUNC(int) UmObject_HasAttrString(UmObject *, const char *);
UmAPI_FUNC(UmObject *) UmObject_GetAttr(UmObject *, UmObject *);
UmAPI_FUNC(int) UmObject_SetAttr(UmObject *, UmObject *, UmObject *);
UmAPI_FUNC(int) UmObject_HasAttr(UmObject *, UmObject *);
UmAPI_FUNC(UmObject **) _UmObject_GetDictPtr(UmObject *);
UmAPI_FUNC(UmObject *) UmObject_SelfIter(UmObject *);
UmAPI_FUNC(UmObject *) UmObject_GenericGetAttr(UmObject *, UmObject *);
UmAPI_FUNC(int) UmObject_GenericSetAttr(UmObject *, UmObject *, UmObject *);
UmAPI_FUNC(long) UmObject_Hash(UmObject *);
UmAPI_FUNC(int) UmObject_IsTrue(UmObject *);
UmAPI_FUNC(int) UmObject_Not(UmObject *);
UmAPI_FUNC(int) UmObject_IsCallable(UmObject *);
UmAPI_FUNC(int) UmNumber_Coerce(UmObject **, UmObject **);
UmAPI_FUNC(int) UmNumber_CoerceEx(UmObject **, UmObject **);
UmAPI_FUNC(void) UmObject_ClearWeakRefs(UmObject *);
UmAPI_FUNC(int) _UmObject_SlotCompare(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmObject_Dir(UmObject *);
UmAPI_FUNC(int) Um_ReprEnter(UmObject *);
UmAPI_FUNC(void) Um_ReprLeave(UmObject *);
UmAPI_FUNC(long) _UmObject_HashDouble(double);
UmAPI_FUNC(long) _Um_HashDouble(double);
UmAPI_FUNC(long) _Um_HashPointer(void *);
UmAPI_FUNC(void) _Um_ReadyTypes(void);
UmAPI_FUNC(void) Um_IncRef(UmObject *);
UmAPI_FUNC(void) Um_DecRef(UmObject *);
UmAPI_FUNC(void) _Um_Dealloc(UmObject *);

#define UmCallable_Check UmObject_IsCallable

/* Reference counting; the forms without X do not accept null. */
#define Um_INCREF(op) ((void)(((UmObject *)(op))->ob_refcnt++))
/* The temporary makes sure op is evaluated once, and the do/while makes the macro a single
   statement. At zero the deallocator runs at once and may run further code, so the caller's data
   must be consistent beforehand. Afterwards op may be used only if another reference is known to
   remain. */
#define Um_DECREF(op)                                                \
    do {                                                             \
        UmObject *_um_decref_tmp = (UmObject *)(op);                 \
        if (--_um_decref_tmp->ob_refcnt == 0)                        \
            (*_um_decref_tmp->ob_type->tp_dealloc)(_um_decref_tmp);  \
    } while (0)
/* The null test is made on a temporary, so an argument such as a function call runs once. */
#define Um_XINCREF(op)                  \
    do {                                \
        UmObject *_um_xincref_tmp = (UmObject *)(op); \
        if (_um_xincref_tmp != NULL)    \
            Um_INCREF(_um_xincref_tmp); \
    } while (0)
#define Um_XDECREF(op)                  \
    do {                                \
        UmObject *_um_xdecref_tmp = (UmObject *)(op); \
        if (_um_xdecref_tmp != NULL)    \
            Um_DECREF(_um_xdecref_tmp); \
    } while (0)
/* The variable is set to null before the count drops, because the deallocator can run code that
   reaches the same variable again; in the other order it would find an object being destroyed. op
   must be assignable, and it is evaluated more than once. */
#define Um_CLEAR(op)                                   \
    do {                                               \
        if (op) {                                      \
            UmObject *_um_clear_tmp = (UmObject *)(op); \
            (op) = NULL;                               \
            Um_DECREF(_um_clear_tmp);                  \
        }                                              \
    } while (0)

#define Um_REFCNT(ob) (((UmObject *)(ob))->ob_refcnt)
#define Um_TYPE(ob) (((UmObject *)(ob))->ob_type)
/* Meaningful only for objects declared with UmObject_VAR_HEAD; for others it reads whatever
   follows the head. */
#define Um_SIZE(ob) (((UmVarObject *)(ob))->ob_size)

/* The singletons None and NotImplemented. */
UmAPI_DATA(UmObject) _Um_NoneStruct;
/* There is one static object, so a test for None is a pointer comparison. It is still reference
   counted like other objects. */
#define Um_None (&_Um_NoneStruct)
UmAPI_DATA(UmObject) _Um_NotImplementedStruct;
#define Um_NotImplemented (&_Um_NotImplementedStruct)
UmAPI_DATA(UmTypeObject) UmNone_Type;
UmAPI_DATA(UmTypeObject) UmNotImplemented_Type;

/* The comma operator keeps this a single statement, usable under an if without braces, and takes
   the reference before the return, so the caller receives one of its own. */
#define Um_RETURN_NONE return Um_INCREF(Um_None), Um_None
#define Um_RETURN_NOTIMPLEMENTED return Um_INCREF(Um_NotImplemented), Um_NotImplemented

/* The reflected comparison operation of each code. */
UmAPI_DATA(int) _Um_SwappedOp[];

/* Deferred deallocation of deeply nested containers. */
#define UM_TRASHCAN_LIMIT 50
UmAPI_FUNC(void) _UmObject_TrashDeposit(UmObject *);
UmAPI_FUNC(void) _UmObject_TrashDestroyChain(void);
/* One counter for all types that use the macros, so a nest of mixed container types is measured as
   a whole. */
UmAPI_DATA(int) _UmTrash_delete_nesting;
UmAPI_DATA(UmObject *) _UmTrash_delete_later;

/* Opens a brace that Um_TRASHCAN_SAFE_END closes, so both belong in the same function. The body
   runs while the counter is 0 to 49; at 50 the else branch hands the object to
   _UmObject_TrashDeposit and the body is skipped. A return inside the body would leave the counter
   one too high. */
#define Um_TRASHCAN_SAFE_BEGIN(op)                                 \
    if (_UmTrash_delete_nesting < UM_TRASHCAN_LIMIT) {             \
        ++_UmTrash_delete_nesting;
/* The counter drops before it is tested, so the deferred objects are destroyed only by the
   outermost deallocator, once the nested calls have returned and the stack is shallow again. */
#define Um_TRASHCAN_SAFE_END(op)                                   \
        --_UmTrash_delete_nesting;                                 \
        if (_UmTrash_delete_later && _UmTrash_delete_nesting <= 0) \
            _UmObject_TrashDestroyChain();                         \
    } else                                                         \
        _UmObject_TrashDeposit((UmObject *)(op));

UM_END_DECLS

#endif /* UM_OBJECT_H */
