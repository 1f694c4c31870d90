// Internals shared by the source files of the type system: readying and
// lookup (typeobject.cpp), the slot wrappers of native types
// (typewrappers.cpp), the slot functions of classes (typeslots.cpp), the
// slot-definition table (typeslotdefs.cpp), class creation (typenew.cpp) and
// `super` (superobject.cpp). Not part of the C-level interface.
#ifndef UM_TYPEIMPL_HPP
#define UM_TYPEIMPL_HPP

#include "Umbrix.h"
#include "object_impl.hpp"

namespace umtype {

constexpr int kWord = (int)sizeof(UmObject *);

// An interned str made on first use and kept for the life of the process;
// null (with the error set) when it cannot be made.
inline UmObject *interned(UmObject **cache, const char *text) {
    if (*cache == nullptr)
        *cache = UmString_InternFromString(text);
    return *cache;
}

inline UmObject *new_ref(UmObject *o) {
    Um_INCREF(o);
    return o;
}

inline bool is_classic_class(UmObject *o) {
    return o->ob_type == &UmClass_Type;
}

// The dictionary an MRO entry contributes to lookups: a classic class's
// namespace or a type's tp_dict (every entry is one or the other: orders
// are checked when they are computed); null while a type has none.
inline UmObject *mro_entry_dict(UmObject *base) { return _UmType_MroEntryDict(base); }

// --- typeobject.cpp: layouts, orders, subclass lists

// The nearest type, from type along tp_base, that adds fields to the layout
// of its own base; object when there is none. Borrowed.
UmTypeObject *layout_base(UmTypeObject *type);

// The base whose layout a class with these bases extends: borrowed, or null
// with a TypeError.
UmTypeObject *select_base(UmObject *bases);

// The order of a type as its metatype computes it: a new tuple or null.
UmObject *compute_mro(UmTypeObject *type);

// A new list of the live direct subclasses of type.
UmObject *live_subclasses(UmTypeObject *type);

// --- typewrappers.cpp: the adapters between a method call (self, argument
// tuple) and the native signature of one slot. `wrapped` is the slot
// function the wrapper descriptor holds.

#define UM_TYPE_WRAPPERS(X)                                                    \
    X(wrap_lenfunc) X(wrap_inquirypred) X(wrap_binaryfunc) X(wrap_binaryfunc_l) \
    X(wrap_binaryfunc_r) X(wrap_coercefunc) X(wrap_ternaryfunc)                \
    X(wrap_ternaryfunc_r) X(wrap_inplace_power) X(wrap_unaryfunc)              \
    X(wrap_intargfunc) X(wrap_sq_item) X(wrap_intintargfunc) X(wrap_sq_setitem) \
    X(wrap_sq_delitem) X(wrap_intintobjargproc) X(wrap_delslice)               \
    X(wrap_objobjproc) X(wrap_objobjargproc) X(wrap_delitem) X(wrap_cmpfunc)   \
    X(wrap_setattr) X(wrap_delattr) X(wrap_hashfunc) X(wrap_next)              \
    X(wrap_descr_get) X(wrap_descr_set) X(wrap_descr_delete)

#define UM_DECLARE_WRAPPER(name) UmObject *name(UmObject *self, UmObject *args, void *wrapped);
UM_TYPE_WRAPPERS(UM_DECLARE_WRAPPER)
#undef UM_DECLARE_WRAPPER

// The wrappers that take keywords.
UmObject *wrap_call(UmObject *self, UmObject *args, void *wrapped, UmObject *kwds);
UmObject *wrap_init(UmObject *self, UmObject *args, void *wrapped, UmObject *kwds);

// The comparison wrapper of one rich-comparison code (Um_LT ... Um_GE).
template <int Op>
UmObject *wrap_richcmp(UmObject *self, UmObject *args, void *wrapped);

// The function behind T.__new__(S, ...), and its method-table entry.
UmObject *tp_new_wrapper(UmObject *self, UmObject *args, UmObject *kwds);
extern UmMethodDef tp_new_methoddef[];

// --- typeslots.cpp: the slot functions of classes, each calling the
// special method its slot stands for.

// The two-operand number slots: tag, slot field, method, reflected method.
#define UM_TYPE_BINARY_SLOTS(X)                                       \
    X(NbAdd, nb_add, "__add__", "__radd__")                           \
    X(NbSubtract, nb_subtract, "__sub__", "__rsub__")                 \
    X(NbMultiply, nb_multiply, "__mul__", "__rmul__")                 \
    X(NbDivide, nb_divide, "__div__", "__rdiv__")                     \
    X(NbRemainder, nb_remainder, "__mod__", "__rmod__")               \
    X(NbDivmod, nb_divmod, "__divmod__", "__rdivmod__")               \
    X(NbLshift, nb_lshift, "__lshift__", "__rlshift__")               \
    X(NbRshift, nb_rshift, "__rshift__", "__rrshift__")               \
    X(NbAnd, nb_and, "__and__", "__rand__")                           \
    X(NbXor, nb_xor, "__xor__", "__rxor__")                           \
    X(NbOr, nb_or, "__or__", "__ror__")                               \
    X(NbFloorDivide, nb_floor_divide, "__floordiv__", "__rfloordiv__") \
    X(NbTrueDivide, nb_true_divide, "__truediv__", "__rtruediv__")

#define UM_BINARY_SLOT_TAG(Tag, field, lname, rname)                     \
    struct Tag {                                                          \
        static constexpr const char *left = lname;                        \
        static constexpr const char *right = rname;                       \
        static binaryfunc get(UmNumberMethods *nb) { return nb->field; } \
    };
UM_TYPE_BINARY_SLOTS(UM_BINARY_SLOT_TAG)
#undef UM_BINARY_SLOT_TAG

template <typename S>
UmObject *slot_nb_binary(UmObject *self, UmObject *other);

// The slots that call one method without arguments, and with the other
// operand: function, method.
#define UM_TYPE_UNARY_SLOTS(X)                                                     \
    X(slot_nb_negative, "__neg__") X(slot_nb_positive, "__pos__")                  \
    X(slot_nb_absolute, "__abs__") X(slot_nb_invert, "__invert__")                 \
    X(slot_nb_int, "__int__") X(slot_nb_long, "__long__")                          \
    X(slot_nb_float, "__float__") X(slot_nb_oct, "__oct__") X(slot_nb_hex, "__hex__") \
    X(slot_tp_iternext, "next")
#define UM_TYPE_ONEARG_SLOTS(X)                                                    \
    X(slot_nb_inplace_add, "__iadd__") X(slot_nb_inplace_subtract, "__isub__")     \
    X(slot_nb_inplace_multiply, "__imul__") X(slot_nb_inplace_divide, "__idiv__")  \
    X(slot_nb_inplace_remainder, "__imod__") X(slot_nb_inplace_lshift, "__ilshift__") \
    X(slot_nb_inplace_rshift, "__irshift__") X(slot_nb_inplace_and, "__iand__")    \
    X(slot_nb_inplace_xor, "__ixor__") X(slot_nb_inplace_or, "__ior__")            \
    X(slot_nb_inplace_floor_divide, "__ifloordiv__")                               \
    X(slot_nb_inplace_true_divide, "__itruediv__") X(slot_sq_concat, "__add__")     \
    X(slot_sq_inplace_concat, "__iadd__") X(slot_mp_subscript, "__getitem__")

#define UM_DECLARE_SLOT0(fname, mname) UmObject *fname(UmObject *self);
#define UM_DECLARE_SLOT1(fname, mname) UmObject *fname(UmObject *self, UmObject *other);
UM_TYPE_UNARY_SLOTS(UM_DECLARE_SLOT0)
UM_TYPE_ONEARG_SLOTS(UM_DECLARE_SLOT1)
#undef UM_DECLARE_SLOT0
#undef UM_DECLARE_SLOT1

UmObject *slot_nb_power(UmObject *self, UmObject *other, UmObject *modulus);
UmObject *slot_nb_inplace_power(UmObject *self, UmObject *other, UmObject *);
int slot_nb_nonzero(UmObject *self);
int slot_nb_coerce(UmObject **a, UmObject **b);
UmObject *slot_sq_repeat(UmObject *self, int n);
UmObject *slot_sq_inplace_repeat(UmObject *self, int n);
int slot_sq_length(UmObject *self);
UmObject *slot_sq_item(UmObject *self, int i);
UmObject *slot_sq_slice(UmObject *self, int i, int j);
int slot_sq_ass_item(UmObject *self, int index, UmObject *value);
int slot_sq_ass_slice(UmObject *self, int i, int j, UmObject *value);
int slot_sq_contains(UmObject *self, UmObject *value);
int slot_mp_ass_subscript(UmObject *self, UmObject *key, UmObject *value);
UmObject *slot_tp_repr(UmObject *self);
UmObject *slot_tp_str(UmObject *self);
long slot_tp_hash(UmObject *self);
UmObject *slot_tp_call(UmObject *self, UmObject *args, UmObject *kwds);
UmObject *slot_tp_getattro(UmObject *self, UmObject *name);
UmObject *slot_tp_getattr_hook(UmObject *self, UmObject *name);
int slot_tp_setattro(UmObject *self, UmObject *name, UmObject *value);
UmObject *slot_tp_richcompare(UmObject *self, UmObject *other, int op);
UmObject *slot_tp_iter(UmObject *self);
UmObject *slot_tp_descr_get(UmObject *self, UmObject *obj, UmObject *type);
int slot_tp_descr_set(UmObject *self, UmObject *target, UmObject *value);
int slot_tp_init(UmObject *self, UmObject *args, UmObject *kwds);
UmObject *slot_tp_new(UmTypeObject *type, UmObject *args, UmObject *kwds);
void slot_tp_del(UmObject *self);

// Calls func without arguments: new reference or null.
UmObject *call_noargs(UmObject *func);

// --- typeslotdefs.cpp: the slot-definition table.

// Publishes every filled slot of type under its special-method name, and
// __new__ for a type with tp_new.
int add_operators(UmTypeObject *type);

// Resolves every slot of a new class.
void fixup_slot_dispatchers(UmTypeObject *type);

// Recomputes every slot whose group has a record named name (an interned
// str), in type and the subclasses that inherit the name.
int refresh_slots_named(UmTypeObject *type, UmObject *name);

// Every slot of type, after its bases changed.
void refresh_all_slots(UmTypeObject *type);

// --- typenew.cpp: class creation.

// type.__new__(metatype, name, bases, dict) and type(x).
UmObject *type_new(UmTypeObject *metatype, UmObject *args, UmObject *kwds);

}  // namespace umtype

#endif  // UM_TYPEIMPL_HPP
