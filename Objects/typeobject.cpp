// The type system: readying and slot inheritance, method resolution order
// and lookup, the types `type`, `object` and `super`, class creation with
// its instance layout, the slot-definition table that ties native slots to
// special-method names, the slot functions of classes and the slot wrappers
// of native types.
#include <stdint.h>
#include <string.h>

#define UM_SOURCE_FILE "Objects/typeobject"
#include "Umbrix.h"
#include "mangle.h"
#include "structmember.h"
#include "umref.hpp"

// Type records name only the slots they fill; the others start zeroed.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr int kWord = (int)sizeof(UmObject *);

// An interned str made on first use and kept for the life of the process;
// null (with the error set) when it cannot be made.
UmObject *interned(UmObject **cache, const char *text) {
    if (*cache == nullptr)
        *cache = UmString_InternFromString(text);
    return *cache;
}

UmObject *new_ref(UmObject *o) {
    Um_INCREF(o);
    return o;
}

bool is_classic_class(UmObject *o) {
    return o->ob_type == &UmClass_Type;
}

// The dictionary an MRO entry contributes to lookups: a classic class's
// namespace or a type's tp_dict (every entry is one or the other: orders
// are checked when they are computed); null while a type has none.
inline UmObject *mro_entry_dict(UmObject *base) {
    if (is_classic_class(base))
        return ((UmClassObject *)base)->cl_dict;
    return ((UmTypeObject *)base)->tp_dict;
}

}  // namespace

// ---------------------------------------------------------------------------
// Subtype test and lookup along the MRO.

int UmType_IsSubtype(UmTypeObject *a, UmTypeObject *b) {
    if (!(a->tp_flags & UM_TPFLAGS_HAVE_CLASS))
        return b == a || b == &UmBaseObject_Type;
    UmObject *mro = a->tp_mro;
    if (mro != nullptr) {
        int n = UmTuple_GET_SIZE(mro);
        for (int i = 0; i < n; i++) {
            if (UmTuple_GET_ITEM(mro, i) == (UmObject *)b)
                return 1;
        }
        return 0;
    }
    // Not readied yet: follow the base chain.
    do {
        if (a == b)
            return 1;
        a = a->tp_base;
    } while (a != nullptr);
    return b == &UmBaseObject_Type;
}

UmObject *_UmType_Lookup(UmTypeObject *type, UmObject *name) {
    UmObject *mro = type->tp_mro;
    if (mro == nullptr)
        return nullptr;
    int n = UmTuple_GET_SIZE(mro);
    for (int i = 0; i < n; i++) {
        UmObject *dict = mro_entry_dict(UmTuple_GET_ITEM(mro, i));
        if (dict == nullptr)
            continue;
        UmObject *res = UmDict_GetItem(dict, name);
        if (res != nullptr)
            return res;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Instance layouts.

namespace {

// Whether type adds fields to the layout of base (an instance dictionary or
// weak-reference list placed in the last words does not count).
bool extra_ivars(UmTypeObject *type, UmTypeObject *base) {
    int t_size = type->tp_basicsize;
    int b_size = base->tp_basicsize;
    if (type->tp_itemsize || base->tp_itemsize)
        return t_size != b_size || type->tp_itemsize != base->tp_itemsize;
    if (type->tp_weaklistoffset && base->tp_weaklistoffset == 0 &&
        type->tp_weaklistoffset + kWord == t_size)
        t_size -= kWord;
    if (type->tp_dictoffset && base->tp_dictoffset == 0 && type->tp_dictoffset + kWord == t_size)
        t_size -= kWord;
    return t_size != b_size;
}

// The nearest type, from type along tp_base, that adds fields to the layout
// of its own base; object when there is none. Borrowed.
UmTypeObject *layout_base(UmTypeObject *type) {
    UmTypeObject *base = type->tp_base != nullptr ? layout_base(type->tp_base) : &UmBaseObject_Type;
    return extra_ivars(type, base) ? type : base;
}

bool base_chain_contains(UmTypeObject *a, UmTypeObject *b) {
    for (; a != nullptr; a = a->tp_base)
        if (a == b)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Method resolution order.

namespace {

UmObject *mro_str;

// The name used for a class in MRO messages: its __name__ when that is a
// str, else its repr when that is a str; null (no error) for neither.
UmObject *class_name(UmObject *cls) {
    UmObject *name = UmObject_GetAttrString(cls, "__name__");
    if (name == nullptr) {
        UmErr_Clear();
        name = UmObject_Repr(cls);
    }
    if (name == nullptr) {
        UmErr_Clear();
        return nullptr;
    }
    if (!UmString_Check(name)) {
        Um_DECREF(name);
        return nullptr;
    }
    return name;
}

// Appends cls and its bases, depth first, each at its first occurrence.
int classic_linearize(UmObject *list, UmObject *cls) {
    int r = UmSequence_Contains(list, cls);
    if (r < 0)
        return -1;
    if (r == 0 && UmList_Append(list, cls) < 0)
        return -1;
    UmObject *bases = ((UmClassObject *)cls)->cl_bases;
    if (bases == nullptr || !UmTuple_Check(bases))
        return 0;
    int n = UmTuple_GET_SIZE(bases);
    for (int i = 0; i < n; i++) {
        if (classic_linearize(list, UmTuple_GET_ITEM(bases, i)) < 0)
            return -1;
    }
    return 0;
}

bool tail_contains(UmObject *list, int whence, UmObject *o) {
    int size = UmList_GET_SIZE(list);
    for (int j = whence + 1; j < size; j++)
        if (UmList_GET_ITEM(list, j) == o)
            return true;
    return false;
}

// TypeError naming the heads of the lists that could not be merged.
void set_mro_error(UmObject *to_merge, const int *remain) {
    int to_merge_size = UmList_GET_SIZE(to_merge);
    UmRef set(UmDict_New());
    if (!set)
        return;
    for (int i = 0; i < to_merge_size; i++) {
        UmObject *l = UmList_GET_ITEM(to_merge, i);
        if (remain[i] < UmList_GET_SIZE(l)) {
            if (UmDict_SetItem(set.get(), UmList_GET_ITEM(l, remain[i]), Um_None) < 0)
                return;
        }
    }
    char buf[1000];
    size_t off = (size_t)UmOS_snprintf(buf, sizeof buf, "%s",
                                       "Cannot create a consistent method resolution\n"
                                       "order (MRO) for bases");
    if (off >= sizeof buf)
        off = sizeof buf - 1;
    int n = UmDict_Size(set.get());
    int pos = 0;
    UmObject *k, *v;
    while (off < sizeof buf - 1 && UmDict_Next(set.get(), &pos, &k, &v)) {
        UmRef name(class_name(k));
        int w = UmOS_snprintf(buf + off, sizeof buf - off, " %s",
                              name ? UmString_AS_STRING(name.get()) : "?");
        if (w < 0)
            break;
        off += (size_t)w;
        if (off >= sizeof buf)
            off = sizeof buf - 1;
        if (--n && off + 1 < sizeof buf) {
            buf[off++] = ',';
            buf[off] = '\0';
        }
    }
    UmErr_SetString(UmExc_TypeError, buf);
}

// The C3 merge of the lists in to_merge, appended to acc.
int pmerge(UmObject *acc, UmObject *to_merge) {
    int to_merge_size = UmList_GET_SIZE(to_merge);
    int *remain = UmMem_New(int, to_merge_size > 0 ? to_merge_size : 1);
    if (remain == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    for (int i = 0; i < to_merge_size; i++)
        remain[i] = 0;

    int result = 0;
    for (;;) {
        int empty_cnt = 0;
        bool accepted = false;
        for (int i = 0; i < to_merge_size; i++) {
            UmObject *cur_list = UmList_GET_ITEM(to_merge, i);
            if (remain[i] >= UmList_GET_SIZE(cur_list)) {
                empty_cnt++;
                continue;
            }
            UmObject *candidate = UmList_GET_ITEM(cur_list, remain[i]);
            bool in_tail = false;
            for (int j = 0; j < to_merge_size && !in_tail; j++)
                in_tail = tail_contains(UmList_GET_ITEM(to_merge, j), remain[j], candidate);
            if (in_tail)
                continue;
            if (UmList_Append(acc, candidate) < 0) {
                result = -1;
                goto done;
            }
            for (int j = 0; j < to_merge_size; j++) {
                UmObject *j_lst = UmList_GET_ITEM(to_merge, j);
                if (remain[j] < UmList_GET_SIZE(j_lst) &&
                    UmList_GET_ITEM(j_lst, remain[j]) == candidate)
                    remain[j]++;
            }
            accepted = true;
            break;
        }
        if (accepted)
            continue;
        if (empty_cnt != to_merge_size) {
            set_mro_error(to_merge, remain);
            result = -1;
        }
        break;
    }
done:
    UmMem_Free(remain);
    return result;
}

int check_duplicates(UmObject *bases) {
    int n = UmTuple_GET_SIZE(bases);
    for (int i = 0; i < n; i++) {
        UmObject *o = UmTuple_GET_ITEM(bases, i);
        for (int j = i + 1; j < n; j++) {
            if (UmTuple_GET_ITEM(bases, j) == o) {
                UmRef name(class_name(o));
                UmErr_Format(UmExc_TypeError, "duplicate base class %s",
                             name ? UmString_AS_STRING(name.get()) : "?");
                return -1;
            }
        }
    }
    return 0;
}

// The default order of a type: new list or null.
UmObject *c3_linearize(UmTypeObject *type) {
    if (type->tp_dict == nullptr && UmType_Ready(type) < 0)
        return nullptr;
    UmObject *bases = type->tp_bases;
    int n = bases != nullptr ? UmTuple_GET_SIZE(bases) : 0;
    UmRef to_merge(UmList_New(n + 1));
    if (!to_merge)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *base = UmTuple_GET_ITEM(bases, i);
        UmObject *parent;
        if (UmType_Check(base)) {
            UmTypeObject *b = (UmTypeObject *)base;
            if (b->tp_mro == nullptr && UmType_Ready(b) < 0)
                return nullptr;
            parent = b->tp_mro != nullptr ? UmSequence_List(b->tp_mro) : UmList_New(0);
            if (parent != nullptr && b->tp_mro == nullptr && UmList_Append(parent, base) < 0) {
                Um_DECREF(parent);
                parent = nullptr;
            }
        } else {
            parent = UmList_New(0);
            if (parent != nullptr && is_classic_class(base) && classic_linearize(parent, base) < 0) {
                Um_DECREF(parent);
                parent = nullptr;
            }
        }
        if (parent == nullptr)
            return nullptr;
        UmList_SET_ITEM(to_merge.get(), i, parent);
    }
    if (bases != nullptr && check_duplicates(bases) < 0)
        return nullptr;
    UmObject *bases_list = bases != nullptr ? UmSequence_List(bases) : UmList_New(0);
    if (bases_list == nullptr)
        return nullptr;
    UmList_SET_ITEM(to_merge.get(), n, bases_list);

    UmRef result(UmList_New(1));
    if (!result)
        return nullptr;
    Um_INCREF(type);
    UmList_SET_ITEM(result.get(), 0, (UmObject *)type);
    if (pmerge(result.get(), to_merge.get()) < 0)
        return nullptr;
    return result.release();
}

// An order returned by a metatype's own mro() is used as it is, but every
// entry must be a class, and every type in it must have a layout that the
// type's own layout extends: slot functions inherited from the entries
// assume that layout.
int check_custom_mro(UmTypeObject *type, UmObject *mro) {
    UmTypeObject *solid = layout_base(type);
    int n = UmTuple_GET_SIZE(mro);
    for (int i = 0; i < n; i++) {
        UmObject *entry = UmTuple_GET_ITEM(mro, i);
        if (is_classic_class(entry))
            continue;
        if (!UmType_Check(entry)) {
            UmErr_Format(UmExc_TypeError, "mro() returned a non-class ('%.500s')",
                         entry->ob_type->tp_name);
            return -1;
        }
        if (!base_chain_contains(solid, layout_base((UmTypeObject *)entry))) {
            UmErr_Format(UmExc_TypeError, "mro() returned base with unsuitable layout ('%.500s')",
                         ((UmTypeObject *)entry)->tp_name);
            return -1;
        }
    }
    return 0;
}

// The order of a type as its metatype computes it: a new tuple or null. A
// metatype other than `type` itself is asked through its "mro" attribute.
UmObject *compute_mro(UmTypeObject *type) {
    UmRef result;
    bool custom = type->ob_type != &UmType_Type;
    if (!custom) {
        result.reset(c3_linearize(type));
    } else {
        if (interned(&mro_str, "mro") == nullptr)
            return nullptr;
        UmObject *mro = _UmType_Lookup(type->ob_type, mro_str);
        if (mro == nullptr) {
            if (!UmErr_Occurred())
                UmErr_SetObject(UmExc_AttributeError, mro_str);
            return nullptr;
        }
        descrgetfunc f = mro->ob_type->tp_descr_get;
        UmRef meth(f != nullptr ? f(mro, (UmObject *)type, (UmObject *)type->ob_type)
                                : new_ref(mro));
        if (!meth)
            return nullptr;
        UmRef noargs(UmTuple_New(0));
        if (!noargs)
            return nullptr;
        result.reset(UmObject_Call(meth.get(), noargs.get(), nullptr));
    }
    if (!result)
        return nullptr;
    UmRef tuple(UmSequence_Tuple(result.get()));
    if (!tuple)
        return nullptr;
    if (custom && check_custom_mro(type, tuple.get()) < 0)
        return nullptr;
    return tuple.release();
}

// A new list of the live direct subclasses of type.
UmObject *live_subclasses(UmTypeObject *type) {
    UmObject *list = UmList_New(0);
    if (list == nullptr)
        return nullptr;
    UmObject *raw = type->tp_subclasses;
    if (raw == nullptr)
        return list;
    int n = UmList_GET_SIZE(raw);
    for (int i = 0; i < n; i++) {
        UmObject *ref = UmList_GET_ITEM(raw, i);
        UmObject *sub = UmWeakref_GET_OBJECT(ref);
        if (sub != Um_None && UmList_Append(list, sub) < 0) {
            Um_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

// Recomputes the order of every live subclass, recursively, after the bases
// of type changed; each (subclass, previous order) pair is appended to undo.
int recompute_subclass_mros(UmTypeObject *type, UmObject *undo) {
    // A snapshot holds the subclasses alive: a metatype's mro() may run any
    // code, including code that changes the subclass lists.
    UmRef subclasses(live_subclasses(type));
    if (!subclasses)
        return -1;
    int n = UmList_GET_SIZE(subclasses.get());
    for (int i = 0; i < n; i++) {
        UmTypeObject *sub = (UmTypeObject *)UmList_GET_ITEM(subclasses.get(), i);
        UmObject *mro = compute_mro(sub);
        if (mro == nullptr)
            return -1;
        UmObject *old = sub->tp_mro;
        sub->tp_mro = mro;
        UmRef pair(UmTuple_New(2));
        if (!pair) {
            sub->tp_mro = old;
            Um_DECREF(mro);
            return -1;
        }
        Um_INCREF(sub);
        UmTuple_SET_ITEM(pair.get(), 0, (UmObject *)sub);
        UmTuple_SET_ITEM(pair.get(), 1, old != nullptr ? old : new_ref(Um_None));
        if (UmList_Append(undo, pair.get()) < 0) {
            sub->tp_mro = old != nullptr ? new_ref(old) : nullptr;
            Um_DECREF(mro);
            return -1;
        }
        if (recompute_subclass_mros(sub, undo) < 0)
            return -1;
    }
    return 0;
}

// Puts back every order remembered in undo (in list order).
void undo_subclass_mros(UmObject *undo) {
    int n = UmList_GET_SIZE(undo);
    for (int i = 0; i < n; i++) {
        UmObject *pair = UmList_GET_ITEM(undo, i);
        UmTypeObject *sub = (UmTypeObject *)UmTuple_GET_ITEM(pair, 0);
        UmObject *old = UmTuple_GET_ITEM(pair, 1);
        UmObject *cur = sub->tp_mro;
        sub->tp_mro = old == Um_None ? nullptr : new_ref(old);
        Um_XDECREF(cur);
    }
}

UmObject *type_mro(UmObject *self, UmObject *) {
    return c3_linearize((UmTypeObject *)self);
}

}  // namespace

// ---------------------------------------------------------------------------
// Slot wrappers: the adapters between a method call (self, argument tuple)
// and the native signature of one slot. `wrapped` is the slot function the
// wrapper descriptor holds.

namespace {

int check_num_args(UmObject *args, int n) {
    if (!UmTuple_CheckExact(args)) {
        UmErr_SetString(UmExc_SystemError, "UmArg_UnpackTuple() argument list is not a tuple");
        return 0;
    }
    if (n == UmTuple_GET_SIZE(args))
        return 1;
    UmErr_Format(UmExc_TypeError, "expected %d arguments, got %d", n, UmTuple_GET_SIZE(args));
    return 0;
}

template <typename F>
F as(void *wrapped) {
    return (F)(void (*)(void))wrapped;
}

UmObject *none_result() {
    Um_INCREF(Um_None);
    return Um_None;
}

UmObject *wrap_lenfunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 0))
        return nullptr;
    int res = as<inquiry>(wrapped)(self);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return UmInt_FromLong(res);
}

UmObject *wrap_inquirypred(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 0))
        return nullptr;
    int res = as<inquiry>(wrapped)(self);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return UmBool_FromLong(res);
}

UmObject *wrap_binaryfunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    return as<binaryfunc>(wrapped)(self, UmTuple_GET_ITEM(args, 0));
}

// Without UM_TPFLAGS_CHECKTYPES a binary number slot may assume both
// operands have its type, so other operands are answered NotImplemented.
bool operand_accepted(UmObject *self, UmObject *other) {
    return (self->ob_type->tp_flags & UM_TPFLAGS_CHECKTYPES) ||
           UmObject_TypeCheck(other, self->ob_type);
}

UmObject *wrap_binaryfunc_l(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    UmObject *other = UmTuple_GET_ITEM(args, 0);
    if (!operand_accepted(self, other))
        Um_RETURN_NOTIMPLEMENTED;
    return as<binaryfunc>(wrapped)(self, other);
}

UmObject *wrap_binaryfunc_r(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    UmObject *other = UmTuple_GET_ITEM(args, 0);
    if (!operand_accepted(self, other))
        Um_RETURN_NOTIMPLEMENTED;
    return as<binaryfunc>(wrapped)(other, self);
}

UmObject *wrap_coercefunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    UmObject *a = self, *b = UmTuple_GET_ITEM(args, 0);
    int ok = as<coercion>(wrapped)(&a, &b);
    if (ok < 0)
        return nullptr;
    if (ok > 0)
        Um_RETURN_NOTIMPLEMENTED;
    UmObject *res = UmTuple_New(2);
    if (res == nullptr) {
        Um_DECREF(a);
        Um_DECREF(b);
        return nullptr;
    }
    UmTuple_SET_ITEM(res, 0, a);
    UmTuple_SET_ITEM(res, 1, b);
    return res;
}

UmObject *wrap_ternaryfunc(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *other, *third = Um_None;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    return as<ternaryfunc>(wrapped)(self, other, third);
}

UmObject *wrap_ternaryfunc_r(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *other, *third = Um_None;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    return as<ternaryfunc>(wrapped)(other, self, third);
}

// nb_inplace_power is a ternary slot: x.__ipow__(y) passes None as the
// modulus.
UmObject *wrap_inplace_power(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    return as<ternaryfunc>(wrapped)(self, UmTuple_GET_ITEM(args, 0), Um_None);
}

UmObject *wrap_unaryfunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 0))
        return nullptr;
    return as<unaryfunc>(wrapped)(self);
}

UmObject *wrap_intargfunc(UmObject *self, UmObject *args, void *wrapped) {
    int i;
    if (!UmArg_ParseTuple(args, "i", &i))
        return nullptr;
    return as<intargfunc>(wrapped)(self, i);
}

// A sequence index from an argument, negative ones counted from the end
// when the type knows its length; -1 with the error set on failure.
int getindex(UmObject *self, UmObject *arg) {
    long i = UmInt_AsLong(arg);
    if (i == -1 && UmErr_Occurred())
        return -1;
    if (i < 0) {
        UmSequenceMethods *sq = self->ob_type->tp_as_sequence;
        if (sq != nullptr && sq->sq_length != nullptr) {
            int n = sq->sq_length(self);
            if (n < 0)
                return -1;
            i += n;
        }
    }
    return (int)i;
}

UmObject *wrap_sq_item(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    int i = getindex(self, UmTuple_GET_ITEM(args, 0));
    if (i == -1 && UmErr_Occurred())
        return nullptr;
    return as<intargfunc>(wrapped)(self, i);
}

UmObject *wrap_intintargfunc(UmObject *self, UmObject *args, void *wrapped) {
    int i, j;
    if (!UmArg_ParseTuple(args, "ii", &i, &j))
        return nullptr;
    return as<intintargfunc>(wrapped)(self, i, j);
}

UmObject *wrap_sq_setitem(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *arg, *value;
    if (!UmArg_UnpackTuple(args, "", 2, 2, &arg, &value))
        return nullptr;
    int i = getindex(self, arg);
    if (i == -1 && UmErr_Occurred())
        return nullptr;
    int res = as<intobjargproc>(wrapped)(self, i, value);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return none_result();
}

UmObject *wrap_sq_delitem(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    int i = getindex(self, UmTuple_GET_ITEM(args, 0));
    if (i == -1 && UmErr_Occurred())
        return nullptr;
    int res = as<intobjargproc>(wrapped)(self, i, nullptr);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return none_result();
}

UmObject *wrap_intintobjargproc(UmObject *self, UmObject *args, void *wrapped) {
    int i, j;
    UmObject *value;
    if (!UmArg_ParseTuple(args, "iiO", &i, &j, &value))
        return nullptr;
    int res = as<intintobjargproc>(wrapped)(self, i, j, value);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return none_result();
}

UmObject *wrap_delslice(UmObject *self, UmObject *args, void *wrapped) {
    int i, j;
    if (!UmArg_ParseTuple(args, "ii", &i, &j))
        return nullptr;
    int res = as<intintobjargproc>(wrapped)(self, i, j, nullptr);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return none_result();
}

UmObject *wrap_objobjproc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    int res = as<objobjproc>(wrapped)(self, UmTuple_GET_ITEM(args, 0));
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return UmBool_FromLong(res);
}

UmObject *wrap_objobjargproc(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *key, *value;
    if (!UmArg_UnpackTuple(args, "", 2, 2, &key, &value))
        return nullptr;
    int res = as<objobjargproc>(wrapped)(self, key, value);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return none_result();
}

UmObject *wrap_delitem(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    int res = as<objobjargproc>(wrapped)(self, UmTuple_GET_ITEM(args, 0), nullptr);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return none_result();
}

UmObject *wrap_cmpfunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    UmObject *other = UmTuple_GET_ITEM(args, 0);
    cmpfunc f = as<cmpfunc>(wrapped);
    if (other->ob_type->tp_compare != f && !UmObject_TypeCheck(other, self->ob_type)) {
        UmErr_Format(UmExc_TypeError, "%s.__cmp__(x,y) requires y to be a '%s', not a '%s'",
                     self->ob_type->tp_name, self->ob_type->tp_name, other->ob_type->tp_name);
        return nullptr;
    }
    int res = f(self, other);
    if (UmErr_Occurred())
        return nullptr;
    return UmInt_FromLong(res);
}

// The attribute write of one native type must not be applied to an object
// of another: the first static type above self's classes must use func.
int hackcheck(UmObject *self, setattrofunc func, const char *what) {
    UmTypeObject *type = self->ob_type;
    while (type != nullptr && (type->tp_flags & UM_TPFLAGS_HEAPTYPE))
        type = type->tp_base;
    if (type != nullptr && type->tp_setattro != func) {
        UmErr_Format(UmExc_TypeError, "can't apply this %s to %s object", what, type->tp_name);
        return 0;
    }
    return 1;
}

UmObject *wrap_setattr(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *name, *value;
    if (!UmArg_UnpackTuple(args, "", 2, 2, &name, &value))
        return nullptr;
    setattrofunc f = as<setattrofunc>(wrapped);
    if (!hackcheck(self, f, "__setattr__"))
        return nullptr;
    if (f(self, name, value) < 0)
        return nullptr;
    return none_result();
}

UmObject *wrap_delattr(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    setattrofunc f = as<setattrofunc>(wrapped);
    if (!hackcheck(self, f, "__delattr__"))
        return nullptr;
    if (f(self, UmTuple_GET_ITEM(args, 0), nullptr) < 0)
        return nullptr;
    return none_result();
}

UmObject *wrap_hashfunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 0))
        return nullptr;
    long res = as<hashfunc>(wrapped)(self);
    if (res == -1 && UmErr_Occurred())
        return nullptr;
    return UmInt_FromLong(res);
}

UmObject *wrap_call(UmObject *self, UmObject *args, void *wrapped, UmObject *kwds) {
    return as<ternaryfunc>(wrapped)(self, args, kwds);
}

template <int Op>
UmObject *wrap_richcmp(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    return as<richcmpfunc>(wrapped)(self, UmTuple_GET_ITEM(args, 0), Op);
}

UmObject *wrap_next(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 0))
        return nullptr;
    UmObject *res = as<iternextfunc>(wrapped)(self);
    if (res == nullptr && !UmErr_Occurred())
        UmErr_SetNone(UmExc_StopIteration);
    return res;
}

UmObject *wrap_descr_get(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *obj, *type = nullptr;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &obj, &type))
        return nullptr;
    if (obj == Um_None)
        obj = nullptr;
    if (type == Um_None)
        type = nullptr;
    if (type == nullptr && obj == nullptr) {
        UmErr_SetString(UmExc_TypeError, "__get__(None, None) is invalid");
        return nullptr;
    }
    return as<descrgetfunc>(wrapped)(self, obj, type);
}

UmObject *wrap_descr_set(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *obj, *value;
    if (!UmArg_UnpackTuple(args, "", 2, 2, &obj, &value))
        return nullptr;
    if (as<descrsetfunc>(wrapped)(self, obj, value) < 0)
        return nullptr;
    return none_result();
}

UmObject *wrap_descr_delete(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    if (as<descrsetfunc>(wrapped)(self, UmTuple_GET_ITEM(args, 0), nullptr) < 0)
        return nullptr;
    return none_result();
}

UmObject *wrap_init(UmObject *self, UmObject *args, void *wrapped, UmObject *kwds) {
    if (as<initproc>(wrapped)(self, args, kwds) < 0)
        return nullptr;
    return none_result();
}

// The function behind T.__new__(S, ...): checks that S is a type derived
// from T whose nearest static ancestor allocates as T does, then calls T's
// tp_new for S with the remaining arguments.
UmObject *tp_new_wrapper(UmObject *self, UmObject *args, UmObject *kwds) {
    if (self == nullptr || !UmType_Check(self))
        Um_FatalError("__new__() called with non-type 'self'");
    UmTypeObject *type = (UmTypeObject *)self;
    if (!UmTuple_Check(args) || UmTuple_GET_SIZE(args) < 1) {
        UmErr_Format(UmExc_TypeError, "%s.__new__(): not enough arguments", type->tp_name);
        return nullptr;
    }
    UmObject *arg0 = UmTuple_GET_ITEM(args, 0);
    if (!UmType_Check(arg0)) {
        UmErr_Format(UmExc_TypeError, "%s.__new__(X): X is not a type object (%s)", type->tp_name,
                     arg0->ob_type->tp_name);
        return nullptr;
    }
    UmTypeObject *subtype = (UmTypeObject *)arg0;
    if (!UmType_IsSubtype(subtype, type)) {
        UmErr_Format(UmExc_TypeError, "%s.__new__(%s): %s is not a subtype of %s", type->tp_name,
                     subtype->tp_name, subtype->tp_name, type->tp_name);
        return nullptr;
    }
    UmTypeObject *staticbase = subtype;
    while (staticbase != nullptr && (staticbase->tp_flags & UM_TPFLAGS_HEAPTYPE))
        staticbase = staticbase->tp_base;
    if (staticbase == nullptr || staticbase->tp_new != type->tp_new) {
        UmErr_Format(UmExc_TypeError, "%s.__new__(%s) is not safe, use %s.__new__()", type->tp_name,
                     subtype->tp_name, staticbase != nullptr ? staticbase->tp_name : "?");
        return nullptr;
    }
    if (type->tp_new == nullptr) {
        UmErr_Format(UmExc_TypeError, "cannot create '%.100s' instances", subtype->tp_name);
        return nullptr;
    }
    UmRef rest(UmTuple_GetSlice(args, 1, UmTuple_GET_SIZE(args)));
    if (!rest)
        return nullptr;
    return type->tp_new(subtype, rest.get(), kwds);
}

UmMethodDef tp_new_methoddef[] = {
    {"__new__", UmCFunction_CAST(tp_new_wrapper), METH_KEYWORDS,
     "T.__new__(S, ...) -> a new object with type S, a subtype of T"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Slot functions of classes: each looks its special method up on the
// object's type (never in the instance dictionary), binds it, calls it and
// converts the result to what the slot returns.

namespace {

// Special lookup: the name along the type's MRO, bound to self through the
// found object's tp_descr_get. New reference, or null (an error is set only
// when interning or binding failed).
UmObject *lookup_maybe(UmObject *self, const char *name, UmObject **cache) {
    if (interned(cache, name) == nullptr)
        return nullptr;
    UmObject *res = _UmType_Lookup(self->ob_type, *cache);
    if (res == nullptr)
        return nullptr;
    descrgetfunc f = res->ob_type->tp_descr_get;
    if (f == nullptr)
        return new_ref(res);
    // The binding may run code that drops the class attribute.
    UmRef hold = UmRef::borrow(res);
    return f(res, self, (UmObject *)self->ob_type);
}

// As lookup_maybe, with AttributeError (the name object) when not found.
UmObject *lookup_method(UmObject *self, const char *name, UmObject **cache) {
    UmObject *res = lookup_maybe(self, name, cache);
    if (res == nullptr && !UmErr_Occurred())
        UmErr_SetObject(UmExc_AttributeError, *cache);
    return res;
}

UmObject *build_args(const char *format, va_list va) {
    if (format == nullptr || *format == '\0')
        return UmTuple_New(0);
    UmObject *args = Um_VaBuildValue(format, va);
    if (args != nullptr && !UmTuple_Check(args)) {
        // Every format used here is parenthesised; a single value is
        // wrapped anyway.
        UmObject *t = UmTuple_New(1);
        if (t == nullptr) {
            Um_DECREF(args);
            return nullptr;
        }
        UmTuple_SET_ITEM(t, 0, args);
        args = t;
    }
    return args;
}

UmObject *call_bound(UmObject *func, const char *format, va_list va) {
    UmRef f(func);
    UmRef args(build_args(format, va));
    if (!args)
        return nullptr;
    return UmObject_Call(f.get(), args.get(), nullptr);
}

// Calls the special method name of self with arguments built from format.
UmObject *call_method(UmObject *self, const char *name, UmObject **cache, const char *format, ...) {
    UmObject *func = lookup_method(self, name, cache);
    if (func == nullptr)
        return nullptr;
    va_list va;
    va_start(va, format);
    UmObject *res = call_bound(func, format, va);
    va_end(va);
    return res;
}

// As call_method, but a method that is not found gives NotImplemented.
UmObject *call_maybe(UmObject *self, const char *name, UmObject **cache, const char *format, ...) {
    UmObject *func = lookup_maybe(self, name, cache);
    if (func == nullptr) {
        if (UmErr_Occurred())
            return nullptr;
        Um_RETURN_NOTIMPLEMENTED;
    }
    va_list va;
    va_start(va, format);
    UmObject *res = call_bound(func, format, va);
    va_end(va);
    return res;
}

// Calls func with the given arguments (no keywords).
UmObject *call_with(UmObject *func, UmObject *a, UmObject *b = nullptr, UmObject *c = nullptr) {
    int n = b == nullptr ? 1 : (c == nullptr ? 2 : 3);
    UmRef args(UmTuple_New(n));
    if (!args)
        return nullptr;
    UmObject *items[3] = {a, b, c};
    for (int i = 0; i < n; i++)
        UmTuple_SET_ITEM(args.get(), i, new_ref(items[i]));
    UmRef hold = UmRef::borrow(func);
    return UmObject_Call(func, args.get(), nullptr);
}

UmObject *call_noargs(UmObject *func) {
    UmRef args(UmTuple_New(0));
    if (!args)
        return nullptr;
    return UmObject_Call(func, args.get(), nullptr);
}

// Whether the reflected method name of right's type is one that left's type
// does not share (so that a subclass's own reflected method is tried first).
// Errors are cleared.
bool reflected_overrides(UmObject *left, UmObject *right, const char *name) {
    UmRef b(UmObject_GetAttrString((UmObject *)right->ob_type, name));
    if (!b) {
        UmErr_Clear();
        return false;
    }
    UmRef a(UmObject_GetAttrString((UmObject *)left->ob_type, name));
    if (!a) {
        UmErr_Clear();
        return true;
    }
    int ok = UmObject_RichCompareBool(a.get(), b.get(), Um_NE);
    if (ok < 0) {
        UmErr_Clear();
        return false;
    }
    return ok != 0;
}

// The names and slot of one two-operand number slot.
#define UM_BINARY_SLOT(Tag, field, lname, rname)                     \
    struct Tag {                                                      \
        static constexpr const char *left = lname;                    \
        static constexpr const char *right = rname;                   \
        static binaryfunc get(UmNumberMethods *nb) { return nb->field; } \
    };

UM_BINARY_SLOT(NbAdd, nb_add, "__add__", "__radd__")
UM_BINARY_SLOT(NbSubtract, nb_subtract, "__sub__", "__rsub__")
UM_BINARY_SLOT(NbMultiply, nb_multiply, "__mul__", "__rmul__")
UM_BINARY_SLOT(NbDivide, nb_divide, "__div__", "__rdiv__")
UM_BINARY_SLOT(NbRemainder, nb_remainder, "__mod__", "__rmod__")
UM_BINARY_SLOT(NbDivmod, nb_divmod, "__divmod__", "__rdivmod__")
UM_BINARY_SLOT(NbLshift, nb_lshift, "__lshift__", "__rlshift__")
UM_BINARY_SLOT(NbRshift, nb_rshift, "__rshift__", "__rrshift__")
UM_BINARY_SLOT(NbAnd, nb_and, "__and__", "__rand__")
UM_BINARY_SLOT(NbXor, nb_xor, "__xor__", "__rxor__")
UM_BINARY_SLOT(NbOr, nb_or, "__or__", "__ror__")
UM_BINARY_SLOT(NbFloorDivide, nb_floor_divide, "__floordiv__", "__rfloordiv__")
UM_BINARY_SLOT(NbTrueDivide, nb_true_divide, "__truediv__", "__rtruediv__")
#undef UM_BINARY_SLOT

// Whether the number slot of o's type selected by get is f.
template <typename Get, typename F>
bool slot_is(UmObject *o, Get get, F f) {
    UmNumberMethods *nb = o->ob_type->tp_as_number;
    return nb != nullptr && get(nb) == f;
}

// The rule shared by the two-operand number slots: the reflected method of
// the right operand goes first only when its class is a proper subclass of
// the left's and supplies its own reflected method.
template <typename Get, typename F>
UmObject *binary_op(UmObject *self, UmObject *other, Get get, F me, const char *lname,
                    UmObject **lcache, const char *rname, UmObject **rcache) {
    bool do_other = self->ob_type != other->ob_type && slot_is(other, get, me);
    if (slot_is(self, get, me)) {
        if (do_other && UmType_IsSubtype(other->ob_type, self->ob_type) &&
            reflected_overrides(self, other, rname)) {
            UmObject *r = call_maybe(other, rname, rcache, "(O)", self);
            if (r != Um_NotImplemented)
                return r;
            Um_DECREF(r);
            do_other = false;
        }
        UmObject *r = call_maybe(self, lname, lcache, "(O)", other);
        if (r != Um_NotImplemented || other->ob_type == self->ob_type)
            return r;
        Um_DECREF(r);
    }
    if (do_other)
        return call_maybe(other, rname, rcache, "(O)", self);
    Um_RETURN_NOTIMPLEMENTED;
}

template <typename S>
UmObject *slot_nb_binary(UmObject *self, UmObject *other) {
    static UmObject *lcache, *rcache;
    return binary_op(self, other, S::get, &slot_nb_binary<S>, S::left, &lcache, S::right, &rcache);
}

UmObject *slot_nb_power(UmObject *self, UmObject *other, UmObject *modulus) {
    static UmObject *pow_str, *rpow_str;
    auto get = [](UmNumberMethods *nb) { return nb->nb_power; };
    if (modulus == Um_None)
        return binary_op(self, other, get, &slot_nb_power, "__pow__", &pow_str, "__rpow__",
                         &rpow_str);
    // Three-argument pow() has no reflected form.
    if (slot_is(self, get, &slot_nb_power))
        return call_method(self, "__pow__", &pow_str, "(OO)", other, modulus);
    Um_RETURN_NOTIMPLEMENTED;
}

// The unary and in-place number slots: one method, one argument format.
#define UM_SLOT0(fname, mname)                                    \
    UmObject *fname(UmObject *self) {                             \
        static UmObject *cache;                                   \
        return call_method(self, mname, &cache, "()");            \
    }
#define UM_SLOT1(fname, mname)                                    \
    UmObject *fname(UmObject *self, UmObject *other) {            \
        static UmObject *cache;                                   \
        return call_method(self, mname, &cache, "(O)", other);    \
    }

UM_SLOT0(slot_nb_negative, "__neg__")
UM_SLOT0(slot_nb_positive, "__pos__")
UM_SLOT0(slot_nb_absolute, "__abs__")
UM_SLOT0(slot_nb_invert, "__invert__")
UM_SLOT0(slot_nb_int, "__int__")
UM_SLOT0(slot_nb_long, "__long__")
UM_SLOT0(slot_nb_float, "__float__")
UM_SLOT0(slot_nb_oct, "__oct__")
UM_SLOT0(slot_nb_hex, "__hex__")
UM_SLOT0(slot_tp_iternext, "next")
UM_SLOT1(slot_nb_inplace_add, "__iadd__")
UM_SLOT1(slot_nb_inplace_subtract, "__isub__")
UM_SLOT1(slot_nb_inplace_multiply, "__imul__")
UM_SLOT1(slot_nb_inplace_divide, "__idiv__")
UM_SLOT1(slot_nb_inplace_remainder, "__imod__")
UM_SLOT1(slot_nb_inplace_lshift, "__ilshift__")
UM_SLOT1(slot_nb_inplace_rshift, "__irshift__")
UM_SLOT1(slot_nb_inplace_and, "__iand__")
UM_SLOT1(slot_nb_inplace_xor, "__ixor__")
UM_SLOT1(slot_nb_inplace_or, "__ior__")
UM_SLOT1(slot_nb_inplace_floor_divide, "__ifloordiv__")
UM_SLOT1(slot_nb_inplace_true_divide, "__itruediv__")
UM_SLOT1(slot_sq_concat, "__add__")
UM_SLOT1(slot_sq_inplace_concat, "__iadd__")
UM_SLOT1(slot_mp_subscript, "__getitem__")
#undef UM_SLOT0
#undef UM_SLOT1

UmObject *slot_nb_inplace_power(UmObject *self, UmObject *other, UmObject *) {
    static UmObject *cache;
    return call_method(self, "__ipow__", &cache, "(O)", other);
}

UmObject *slot_sq_repeat(UmObject *self, int n) {
    static UmObject *cache;
    return call_method(self, "__mul__", &cache, "(i)", n);
}

UmObject *slot_sq_inplace_repeat(UmObject *self, int n) {
    static UmObject *cache;
    return call_method(self, "__imul__", &cache, "(i)", n);
}

int slot_sq_length(UmObject *self) {
    static UmObject *cache;
    UmRef res(call_method(self, "__len__", &cache, "()"));
    if (!res)
        return -1;
    long len = UmInt_AsLong(res.get());
    if (len == -1 && UmErr_Occurred())
        return -1;
    if (len < 0) {
        UmErr_SetString(UmExc_ValueError, "__len__() should return >= 0");
        return -1;
    }
    return (int)len;
}

UmObject *slot_sq_item(UmObject *self, int i) {
    static UmObject *cache;
    UmRef func(lookup_method(self, "__getitem__", &cache));
    if (!func)
        return nullptr;
    UmRef index(UmInt_FromLong(i));
    if (!index)
        return nullptr;
    return call_with(func.get(), index.get());
}

UmObject *slot_sq_slice(UmObject *self, int i, int j) {
    static UmObject *cache;
    return call_method(self, "__getslice__", &cache, "(ii)", i, j);
}

int slot_sq_ass_item(UmObject *self, int index, UmObject *value) {
    static UmObject *del_str, *set_str;
    UmRef res(value == nullptr ? call_method(self, "__delitem__", &del_str, "(i)", index)
                               : call_method(self, "__setitem__", &set_str, "(iO)", index, value));
    return res ? 0 : -1;
}

int slot_sq_ass_slice(UmObject *self, int i, int j, UmObject *value) {
    static UmObject *del_str, *set_str;
    UmRef res(value == nullptr ? call_method(self, "__delslice__", &del_str, "(ii)", i, j)
                               : call_method(self, "__setslice__", &set_str, "(iiO)", i, j, value));
    return res ? 0 : -1;
}

int slot_sq_contains(UmObject *self, UmObject *value) {
    static UmObject *cache;
    UmRef func(lookup_maybe(self, "__contains__", &cache));
    if (func) {
        UmRef res(call_with(func.get(), value));
        if (!res)
            return -1;
        return UmObject_IsTrue(res.get());
    }
    if (UmErr_Occurred())
        return -1;
    return _UmSequence_IterSearch(self, value, UM_ITERSEARCH_CONTAINS);
}

int slot_mp_ass_subscript(UmObject *self, UmObject *key, UmObject *value) {
    static UmObject *del_str, *set_str;
    UmRef res(value == nullptr ? call_method(self, "__delitem__", &del_str, "(O)", key)
                               : call_method(self, "__setitem__", &set_str, "(OO)", key, value));
    return res ? 0 : -1;
}

int slot_nb_nonzero(UmObject *self) {
    static UmObject *nonzero_str, *len_str;
    UmRef func(lookup_maybe(self, "__nonzero__", &nonzero_str));
    if (!func) {
        if (UmErr_Occurred())
            return -1;
        func.reset(lookup_maybe(self, "__len__", &len_str));
        if (!func)
            return UmErr_Occurred() ? -1 : 1;
    }
    UmRef res(call_noargs(func.get()));
    if (!res)
        return -1;
    if (!UmInt_CheckExact(res.get()) && !UmBool_Check(res.get())) {
        UmErr_Format(UmExc_TypeError, "__nonzero__ should return bool or int, returned %s",
                     res->ob_type->tp_name);
        return -1;
    }
    return UmObject_IsTrue(res.get());
}

// Stores the items of a coercion result (a 2-tuple) through pa and pb.
int coerce_result(UmObject *r, UmObject **pa, UmObject **pb, bool swapped) {
    if (!UmTuple_Check(r) || UmTuple_GET_SIZE(r) != 2) {
        UmErr_SetString(UmExc_TypeError, "__coerce__ didn't return a 2-tuple");
        return -1;
    }
    *pa = new_ref(UmTuple_GET_ITEM(r, swapped ? 1 : 0));
    *pb = new_ref(UmTuple_GET_ITEM(r, swapped ? 0 : 1));
    return 0;
}

int slot_nb_coerce(UmObject **a, UmObject **b) {
    static UmObject *coerce_str;
    UmObject *self = *a, *other = *b;
    if (slot_is(self, [](UmNumberMethods *nb) { return nb->nb_coerce; }, &slot_nb_coerce)) {
        UmRef r(call_maybe(self, "__coerce__", &coerce_str, "(O)", other));
        if (!r)
            return -1;
        if (r.get() != Um_NotImplemented)
            return coerce_result(r.get(), a, b, false);
    }
    if (slot_is(other, [](UmNumberMethods *nb) { return nb->nb_coerce; }, &slot_nb_coerce)) {
        UmRef r(call_maybe(other, "__coerce__", &coerce_str, "(O)", self));
        if (!r)
            return -1;
        if (r.get() != Um_NotImplemented)
            return coerce_result(r.get(), a, b, true);
    }
    return 1;
}

// __cmp__ of self called with other: -1, 0, 1; -2 for an error; 2 when not
// defined or not implemented.
int call_cmp_method(UmObject *self, UmObject *other) {
    static UmObject *cmp_str;
    UmRef func(lookup_maybe(self, "__cmp__", &cmp_str));
    if (!func) {
        UmErr_Clear();
        return 2;
    }
    UmRef res(call_with(func.get(), other));
    if (!res)
        return -2;
    if (res.get() == Um_NotImplemented)
        return 2;
    long c = UmInt_AsLong(res.get());
    if (c == -1 && UmErr_Occurred())
        return -2;
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

UmObject *slot_tp_repr(UmObject *self) {
    static UmObject *cache;
    UmRef func(lookup_method(self, "__repr__", &cache));
    if (func)
        return call_noargs(func.get());
    UmErr_Clear();
    return UmString_FromFormat("<%s object at %p>", self->ob_type->tp_name, (void *)self);
}

UmObject *slot_tp_str(UmObject *self) {
    static UmObject *str_cache, *repr_cache;
    UmRef func(lookup_method(self, "__str__", &str_cache));
    if (func)
        return call_noargs(func.get());
    UmErr_Clear();
    func.reset(lookup_method(self, "__repr__", &repr_cache));
    if (func)
        return call_noargs(func.get());
    UmErr_Clear();
    return UmString_FromFormat("<%s object at %p>", self->ob_type->tp_name, (void *)self);
}

long slot_tp_hash(UmObject *self) {
    static UmObject *hash_str, *eq_str, *cmp_str;
    UmRef func(lookup_method(self, "__hash__", &hash_str));
    if (func) {
        UmRef res(call_noargs(func.get()));
        if (!res)
            return -1;
        long h = UmInt_AsLong(res.get());
        if (h == -1 && !UmErr_Occurred())
            h = -2;
        return h;
    }
    UmErr_Clear();
    func.reset(lookup_method(self, "__eq__", &eq_str));
    if (!func) {
        UmErr_Clear();
        func.reset(lookup_method(self, "__cmp__", &cmp_str));
    }
    if (func) {
        UmErr_SetString(UmExc_TypeError, "unhashable type");
        return -1;
    }
    UmErr_Clear();
    return _Um_HashPointer(self);
}

UmObject *slot_tp_call(UmObject *self, UmObject *args, UmObject *kwds) {
    static UmObject *cache;
    UmRef func(lookup_method(self, "__call__", &cache));
    if (!func)
        return nullptr;
    return UmObject_Call(func.get(), args, kwds);
}

UmObject *slot_tp_getattro(UmObject *self, UmObject *name) {
    static UmObject *cache;
    return call_method(self, "__getattribute__", &cache, "(O)", name);
}

UmObject *getattr_str, *getattribute_str;

// The attribute hook of classes that define __getattr__: the ordinary read
// (the class's __getattribute__, or the generic read) and, on
// AttributeError, __getattr__.
UmObject *slot_tp_getattr_hook(UmObject *self, UmObject *name) {
    UmTypeObject *tp = self->ob_type;
    if (interned(&getattr_str, "__getattr__") == nullptr ||
        interned(&getattribute_str, "__getattribute__") == nullptr)
        return nullptr;
    UmObject *getattr = _UmType_Lookup(tp, getattr_str);
    if (getattr == nullptr) {
        // Without __getattr__ the plain call of __getattribute__ does.
        tp->tp_getattro = slot_tp_getattro;
        return slot_tp_getattro(self, name);
    }
    UmRef hold_getattr = UmRef::borrow(getattr);
    UmObject *getattribute = _UmType_Lookup(tp, getattribute_str);
    UmObject *res;
    if (getattribute == nullptr ||
        (getattribute->ob_type == &UmWrapperDescr_Type &&
         ((UmWrapperDescrObject *)getattribute)->d_wrapped == (void *)UmObject_GenericGetAttr))
        res = UmObject_GenericGetAttr(self, name);
    else
        res = call_with(getattribute, self, name);
    if (res == nullptr && UmErr_ExceptionMatches(UmExc_AttributeError)) {
        UmErr_Clear();
        res = call_with(getattr, self, name);
    }
    return res;
}

int slot_tp_setattro(UmObject *self, UmObject *name, UmObject *value) {
    static UmObject *del_str, *set_str;
    UmRef res(value == nullptr ? call_method(self, "__delattr__", &del_str, "(O)", name)
                               : call_method(self, "__setattr__", &set_str, "(OO)", name, value));
    return res ? 0 : -1;
}

constexpr const char *kRichcmpNames[] = {"__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__"};
constexpr int kSwappedOp[] = {Um_GT, Um_GE, Um_EQ, Um_NE, Um_LT, Um_LE};
UmObject *richcmp_cache[6];

UmObject *half_richcompare(UmObject *self, UmObject *other, int op) {
    UmRef func(lookup_method(self, kRichcmpNames[op], &richcmp_cache[op]));
    if (!func) {
        UmErr_Clear();
        Um_RETURN_NOTIMPLEMENTED;
    }
    return call_with(func.get(), other);
}

UmObject *slot_tp_richcompare(UmObject *self, UmObject *other, int op) {
    if (self->ob_type->tp_richcompare == slot_tp_richcompare) {
        UmObject *res = half_richcompare(self, other, op);
        if (res != Um_NotImplemented)
            return res;
        Um_DECREF(res);
    }
    if (other->ob_type->tp_richcompare == slot_tp_richcompare) {
        UmObject *res = half_richcompare(other, self, kSwappedOp[op]);
        if (res != Um_NotImplemented)
            return res;
        Um_DECREF(res);
    }
    Um_RETURN_NOTIMPLEMENTED;
}

UmObject *slot_tp_iter(UmObject *self) {
    static UmObject *iter_str, *getitem_str;
    UmRef func(lookup_method(self, "__iter__", &iter_str));
    if (func)
        return call_noargs(func.get());
    UmErr_Clear();
    func.reset(lookup_method(self, "__getitem__", &getitem_str));
    if (!func) {
        UmErr_SetString(UmExc_TypeError, "iteration over non-sequence");
        return nullptr;
    }
    return UmSeqIter_New(self);
}

UmObject *slot_tp_descr_get(UmObject *self, UmObject *obj, UmObject *type) {
    static UmObject *get_str;
    UmTypeObject *tp = self->ob_type;
    if (interned(&get_str, "__get__") == nullptr)
        return nullptr;
    UmObject *get = _UmType_Lookup(tp, get_str);
    if (get == nullptr) {
        // No __get__ any more: the class stops being a descriptor type.
        if (tp->tp_descr_get == slot_tp_descr_get)
            tp->tp_descr_get = nullptr;
        return new_ref(self);
    }
    return call_with(get, self, obj != nullptr ? obj : Um_None, type != nullptr ? type : Um_None);
}

int slot_tp_descr_set(UmObject *self, UmObject *target, UmObject *value) {
    static UmObject *del_str, *set_str;
    UmRef res(value == nullptr ? call_method(self, "__delete__", &del_str, "(O)", target)
                               : call_method(self, "__set__", &set_str, "(OO)", target, value));
    return res ? 0 : -1;
}

int slot_tp_init(UmObject *self, UmObject *args, UmObject *kwds) {
    static UmObject *cache;
    UmRef meth(lookup_method(self, "__init__", &cache));
    if (!meth)
        return -1;
    UmRef res(UmObject_Call(meth.get(), args, kwds));
    if (!res)
        return -1;
    if (res.get() != Um_None && UmErr_Warn(UmExc_RuntimeWarning, "__init__() should return None") < 0)
        return -1;
    return 0;
}

UmObject *slot_tp_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static UmObject *cache;
    if (interned(&cache, "__new__") == nullptr)
        return nullptr;
    UmRef func(UmObject_GetAttr((UmObject *)type, cache));
    if (!func)
        return nullptr;
    int n = UmTuple_GET_SIZE(args);
    UmRef args2(UmTuple_New(n + 1));
    if (!args2)
        return nullptr;
    UmTuple_SET_ITEM(args2.get(), 0, new_ref((UmObject *)type));
    for (int i = 0; i < n; i++)
        UmTuple_SET_ITEM(args2.get(), i + 1, new_ref(UmTuple_GET_ITEM(args, i)));
    return UmObject_Call(func.get(), args2.get(), kwds);
}

// The finaliser of classes with __del__, run by the deallocator while the
// count is 0: the object is alive (count 1) during the call; a count above
// 0 afterwards means the method kept a new reference.
void slot_tp_del(UmObject *self) {
    static UmObject *cache;
    self->ob_refcnt = 1;
    UmObject *etype, *evalue, *etb;
    UmErr_Fetch(&etype, &evalue, &etb);
    UmObject *del = lookup_maybe(self, "__del__", &cache);
    if (del != nullptr) {
        UmObject *res = call_noargs(del);
        if (res == nullptr)
            UmErr_WriteUnraisable(del);
        else
            Um_DECREF(res);
        Um_DECREF(del);
    }
    // A failed lookup leaves nothing to report.
    UmErr_Clear();
    UmErr_Restore(etype, evalue, etb);
    // Lowered by hand: reaching 0 here must not run the deallocator again,
    // the caller is the deallocator.
    --self->ob_refcnt;
}

}  // namespace

int _UmObject_SlotCompare(UmObject *self, UmObject *other) {
    if (self->ob_type->tp_compare == _UmObject_SlotCompare) {
        int c = call_cmp_method(self, other);
        if (c >= -2 && c <= 1)
            return c;
    }
    if (other->ob_type->tp_compare == _UmObject_SlotCompare) {
        int c = call_cmp_method(other, self);
        if (c < -1)
            return -2;
        if (c <= 1)
            return -c;
    }
    return ((uintptr_t)self < (uintptr_t)other) ? -1 : ((uintptr_t)self > (uintptr_t)other) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The slot-definition table: which special-method names fill which slot,
// with the slot function classes get and the wrapper native types publish.

namespace {

typedef struct wrapperbase slotdef;

template <typename F>
void *fn(F f) {
    return (void *)(void (*)(void))f;
}

template <typename W>
wrapperfunc wr(W w) {
    return (wrapperfunc)(void (*)(void))w;
}

constexpr int kNumberBase = (int)offsetof(UmHeapTypeObject, ht_number);
constexpr int kMappingBase = (int)offsetof(UmHeapTypeObject, ht_mapping);
constexpr int kSequenceBase = (int)offsetof(UmHeapTypeObject, ht_sequence);
constexpr int kBufferBase = (int)offsetof(UmHeapTypeObject, ht_buffer);

#define UM_TP(SLOT) ((int)offsetof(UmTypeObject, SLOT))
#define UM_NB(SLOT) (kNumberBase + (int)offsetof(UmNumberMethods, SLOT))
#define UM_MP(SLOT) (kMappingBase + (int)offsetof(UmMappingMethods, SLOT))
#define UM_SQ(SLOT) (kSequenceBase + (int)offsetof(UmSequenceMethods, SLOT))

#define ENTRY(NAME, OFFSET, FUNCTION, WRAPPER, DOC) \
    {NAME, OFFSET, FUNCTION, WRAPPER, DOC, 0, nullptr}
#define ENTRY_KW(NAME, OFFSET, FUNCTION, WRAPPER, DOC) \
    {NAME, OFFSET, FUNCTION, WRAPPER, DOC, UmWrapperFlag_KEYWORDS, nullptr}
#define BINL(NAME, SLOT, TAG, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(&slot_nb_binary<TAG>), wr(wrap_binaryfunc_l), DOC)
#define BINR(NAME, SLOT, TAG, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(&slot_nb_binary<TAG>), wr(wrap_binaryfunc_r), DOC)
#define NBUNARY(NAME, SLOT, FUNCTION, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(FUNCTION), wr(wrap_unaryfunc), DOC)
#define NBINPLACE(NAME, SLOT, FUNCTION, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(FUNCTION), wr(wrap_binaryfunc), DOC)
#define RICHCMP(NAME, OP, DOC) \
    ENTRY(NAME, UM_TP(tp_richcompare), fn(slot_tp_richcompare), wr(wrap_richcmp<OP>), DOC)

slotdef slotdefs[] = {
    ENTRY("__len__", UM_SQ(sq_length), fn(slot_sq_length), wr(wrap_lenfunc),
          "x.__len__() <==> len(x)"),
    ENTRY("__add__", UM_SQ(sq_concat), fn(slot_sq_concat), wr(wrap_binaryfunc),
          "x.__add__(y) <==> x+y"),
    ENTRY("__mul__", UM_SQ(sq_repeat), fn(slot_sq_repeat), wr(wrap_intargfunc),
          "x.__mul__(n) <==> x*n"),
    ENTRY("__rmul__", UM_SQ(sq_repeat), fn(slot_sq_repeat), wr(wrap_intargfunc),
          "x.__rmul__(n) <==> n*x"),
    ENTRY("__getitem__", UM_SQ(sq_item), fn(slot_sq_item), wr(wrap_sq_item),
          "x.__getitem__(y) <==> x[y]"),
    ENTRY("__getslice__", UM_SQ(sq_slice), fn(slot_sq_slice), wr(wrap_intintargfunc),
          "x.__getslice__(i, j) <==> x[i:j]\n"
          "               \n"
          "               Use of negative indices is not supported."),
    ENTRY("__setitem__", UM_SQ(sq_ass_item), fn(slot_sq_ass_item), wr(wrap_sq_setitem),
          "x.__setitem__(i, y) <==> x[i]=y"),
    ENTRY("__delitem__", UM_SQ(sq_ass_item), fn(slot_sq_ass_item), wr(wrap_sq_delitem),
          "x.__delitem__(y) <==> del x[y]"),
    ENTRY("__setslice__", UM_SQ(sq_ass_slice), fn(slot_sq_ass_slice), wr(wrap_intintobjargproc),
          "x.__setslice__(i, j, y) <==> x[i:j]=y\n"
          "               \n"
          "               Use  of negative indices is not supported."),
    ENTRY("__delslice__", UM_SQ(sq_ass_slice), fn(slot_sq_ass_slice), wr(wrap_delslice),
          "x.__delslice__(i, j) <==> del x[i:j]\n"
          "               \n"
          "               Use of negative indices is not supported."),
    ENTRY("__contains__", UM_SQ(sq_contains), fn(slot_sq_contains), wr(wrap_objobjproc),
          "x.__contains__(y) <==> y in x"),
    ENTRY("__iadd__", UM_SQ(sq_inplace_concat), fn(slot_sq_inplace_concat), wr(wrap_binaryfunc),
          "x.__iadd__(y) <==> x+=y"),
    ENTRY("__imul__", UM_SQ(sq_inplace_repeat), fn(slot_sq_inplace_repeat), wr(wrap_intargfunc),
          "x.__imul__(y) <==> x*=y"),

    ENTRY("__len__", UM_MP(mp_length), fn(slot_sq_length), wr(wrap_lenfunc),
          "x.__len__() <==> len(x)"),
    ENTRY("__getitem__", UM_MP(mp_subscript), fn(slot_mp_subscript), wr(wrap_binaryfunc),
          "x.__getitem__(y) <==> x[y]"),
    ENTRY("__setitem__", UM_MP(mp_ass_subscript), fn(slot_mp_ass_subscript),
          wr(wrap_objobjargproc), "x.__setitem__(i, y) <==> x[i]=y"),
    ENTRY("__delitem__", UM_MP(mp_ass_subscript), fn(slot_mp_ass_subscript), wr(wrap_delitem),
          "x.__delitem__(y) <==> del x[y]"),

    BINL("__add__", nb_add, NbAdd, "x.__add__(y) <==> x+y"),
    BINR("__radd__", nb_add, NbAdd, "x.__radd__(y) <==> y+x"),
    BINL("__sub__", nb_subtract, NbSubtract, "x.__sub__(y) <==> x-y"),
    BINR("__rsub__", nb_subtract, NbSubtract, "x.__rsub__(y) <==> y-x"),
    BINL("__mul__", nb_multiply, NbMultiply, "x.__mul__(y) <==> x*y"),
    BINR("__rmul__", nb_multiply, NbMultiply, "x.__rmul__(y) <==> y*x"),
    BINL("__div__", nb_divide, NbDivide, "x.__div__(y) <==> x/y"),
    BINR("__rdiv__", nb_divide, NbDivide, "x.__rdiv__(y) <==> y/x"),
    BINL("__mod__", nb_remainder, NbRemainder, "x.__mod__(y) <==> x%y"),
    BINR("__rmod__", nb_remainder, NbRemainder, "x.__rmod__(y) <==> y%x"),
    BINL("__divmod__", nb_divmod, NbDivmod, "x.__divmod__(y) <==> divmod(x, y)"),
    BINR("__rdivmod__", nb_divmod, NbDivmod, "x.__rdivmod__(y) <==> divmod(y, x)"),
    ENTRY("__pow__", UM_NB(nb_power), fn(slot_nb_power), wr(wrap_ternaryfunc),
          "x.__pow__(y[, z]) <==> pow(x, y[, z])"),
    ENTRY("__rpow__", UM_NB(nb_power), fn(slot_nb_power), wr(wrap_ternaryfunc_r),
          "y.__rpow__(x[, z]) <==> pow(x, y[, z])"),
    NBUNARY("__neg__", nb_negative, slot_nb_negative, "x.__neg__() <==> -x"),
    NBUNARY("__pos__", nb_positive, slot_nb_positive, "x.__pos__() <==> +x"),
    NBUNARY("__abs__", nb_absolute, slot_nb_absolute, "x.__abs__() <==> abs(x)"),
    ENTRY("__nonzero__", UM_NB(nb_nonzero), fn(slot_nb_nonzero), wr(wrap_inquirypred),
          "x.__nonzero__() <==> x != 0"),
    NBUNARY("__invert__", nb_invert, slot_nb_invert, "x.__invert__() <==> ~x"),
    BINL("__lshift__", nb_lshift, NbLshift, "x.__lshift__(y) <==> x<<y"),
    BINR("__rlshift__", nb_lshift, NbLshift, "x.__rlshift__(y) <==> y<<x"),
    BINL("__rshift__", nb_rshift, NbRshift, "x.__rshift__(y) <==> x>>y"),
    BINR("__rrshift__", nb_rshift, NbRshift, "x.__rrshift__(y) <==> y>>x"),
    BINL("__and__", nb_and, NbAnd, "x.__and__(y) <==> x&y"),
    BINR("__rand__", nb_and, NbAnd, "x.__rand__(y) <==> y&x"),
    BINL("__xor__", nb_xor, NbXor, "x.__xor__(y) <==> x^y"),
    BINR("__rxor__", nb_xor, NbXor, "x.__rxor__(y) <==> y^x"),
    BINL("__or__", nb_or, NbOr, "x.__or__(y) <==> x|y"),
    BINR("__ror__", nb_or, NbOr, "x.__ror__(y) <==> y|x"),
    ENTRY("__coerce__", UM_NB(nb_coerce), fn(slot_nb_coerce), wr(wrap_coercefunc),
          "x.__coerce__(y) <==> coerce(x, y)"),
    NBUNARY("__int__", nb_int, slot_nb_int, "x.__int__() <==> int(x)"),
    NBUNARY("__long__", nb_long, slot_nb_long, "x.__long__() <==> long(x)"),
    NBUNARY("__float__", nb_float, slot_nb_float, "x.__float__() <==> float(x)"),
    NBUNARY("__oct__", nb_oct, slot_nb_oct, "x.__oct__() <==> oct(x)"),
    NBUNARY("__hex__", nb_hex, slot_nb_hex, "x.__hex__() <==> hex(x)"),
    NBINPLACE("__iadd__", nb_inplace_add, slot_nb_inplace_add, "x.__iadd__(y) <==> x+y"),
    NBINPLACE("__isub__", nb_inplace_subtract, slot_nb_inplace_subtract, "x.__isub__(y) <==> x-y"),
    NBINPLACE("__imul__", nb_inplace_multiply, slot_nb_inplace_multiply, "x.__imul__(y) <==> x*y"),
    NBINPLACE("__idiv__", nb_inplace_divide, slot_nb_inplace_divide, "x.__idiv__(y) <==> x/y"),
    NBINPLACE("__imod__", nb_inplace_remainder, slot_nb_inplace_remainder,
              "x.__imod__(y) <==> x%y"),
    ENTRY("__ipow__", UM_NB(nb_inplace_power), fn(slot_nb_inplace_power), wr(wrap_inplace_power),
          "x.__ipow__(y) <==> x**y"),
    NBINPLACE("__ilshift__", nb_inplace_lshift, slot_nb_inplace_lshift, "x.__ilshift__(y) <==> x<<y"),
    NBINPLACE("__irshift__", nb_inplace_rshift, slot_nb_inplace_rshift, "x.__irshift__(y) <==> x>>y"),
    NBINPLACE("__iand__", nb_inplace_and, slot_nb_inplace_and, "x.__iand__(y) <==> x&y"),
    NBINPLACE("__ixor__", nb_inplace_xor, slot_nb_inplace_xor, "x.__ixor__(y) <==> x^y"),
    NBINPLACE("__ior__", nb_inplace_or, slot_nb_inplace_or, "x.__ior__(y) <==> x|y"),
    BINL("__floordiv__", nb_floor_divide, NbFloorDivide, "x.__floordiv__(y) <==> x//y"),
    BINR("__rfloordiv__", nb_floor_divide, NbFloorDivide, "x.__rfloordiv__(y) <==> y//x"),
    BINL("__truediv__", nb_true_divide, NbTrueDivide, "x.__truediv__(y) <==> x/y"),
    BINR("__rtruediv__", nb_true_divide, NbTrueDivide, "x.__rtruediv__(y) <==> y/x"),
    NBINPLACE("__ifloordiv__", nb_inplace_floor_divide, slot_nb_inplace_floor_divide,
              "x.__ifloordiv__(y) <==> x//y"),
    NBINPLACE("__itruediv__", nb_inplace_true_divide, slot_nb_inplace_true_divide,
              "x.__itruediv__(y) <==> x/y"),

    ENTRY("__str__", UM_TP(tp_str), fn(slot_tp_str), wr(wrap_unaryfunc),
          "x.__str__() <==> str(x)"),
    ENTRY("__str__", UM_TP(tp_print), nullptr, nullptr, nullptr),
    ENTRY("__repr__", UM_TP(tp_repr), fn(slot_tp_repr), wr(wrap_unaryfunc),
          "x.__repr__() <==> repr(x)"),
    ENTRY("__repr__", UM_TP(tp_print), nullptr, nullptr, nullptr),
    ENTRY("__cmp__", UM_TP(tp_compare), fn(_UmObject_SlotCompare), wr(wrap_cmpfunc),
          "x.__cmp__(y) <==> cmp(x,y)"),
    ENTRY("__hash__", UM_TP(tp_hash), fn(slot_tp_hash), wr(wrap_hashfunc),
          "x.__hash__() <==> hash(x)"),
    ENTRY_KW("__call__", UM_TP(tp_call), fn(slot_tp_call), wr(wrap_call),
             "x.__call__(...) <==> x(...)"),
    ENTRY("__getattribute__", UM_TP(tp_getattro), fn(slot_tp_getattr_hook), wr(wrap_binaryfunc),
          "x.__getattribute__('name') <==> x.name"),
    ENTRY("__getattribute__", UM_TP(tp_getattr), nullptr, nullptr, nullptr),
    ENTRY("__getattr__", UM_TP(tp_getattro), fn(slot_tp_getattr_hook), nullptr, nullptr),
    ENTRY("__getattr__", UM_TP(tp_getattr), nullptr, nullptr, nullptr),
    ENTRY("__setattr__", UM_TP(tp_setattro), fn(slot_tp_setattro), wr(wrap_setattr),
          "x.__setattr__('name', value) <==> x.name = value"),
    ENTRY("__setattr__", UM_TP(tp_setattr), nullptr, nullptr, nullptr),
    ENTRY("__delattr__", UM_TP(tp_setattro), fn(slot_tp_setattro), wr(wrap_delattr),
          "x.__delattr__('name') <==> del x.name"),
    ENTRY("__delattr__", UM_TP(tp_setattr), nullptr, nullptr, nullptr),
    RICHCMP("__lt__", Um_LT, "x.__lt__(y) <==> x<y"),
    RICHCMP("__le__", Um_LE, "x.__le__(y) <==> x<=y"),
    RICHCMP("__eq__", Um_EQ, "x.__eq__(y) <==> x==y"),
    RICHCMP("__ne__", Um_NE, "x.__ne__(y) <==> x!=y"),
    RICHCMP("__gt__", Um_GT, "x.__gt__(y) <==> x>y"),
    RICHCMP("__ge__", Um_GE, "x.__ge__(y) <==> x>=y"),
    ENTRY("__iter__", UM_TP(tp_iter), fn(slot_tp_iter), wr(wrap_unaryfunc),
          "x.__iter__() <==> iter(x)"),
    ENTRY("next", UM_TP(tp_iternext), fn(slot_tp_iternext), wr(wrap_next),
          "x.next() -> the next value, or raise StopIteration"),
    ENTRY("__get__", UM_TP(tp_descr_get), fn(slot_tp_descr_get), wr(wrap_descr_get),
          "descr.__get__(obj[, type]) -> value"),
    ENTRY("__set__", UM_TP(tp_descr_set), fn(slot_tp_descr_set), wr(wrap_descr_set),
          "descr.__set__(obj, value)"),
    ENTRY("__delete__", UM_TP(tp_descr_set), fn(slot_tp_descr_set), wr(wrap_descr_delete),
          "descr.__delete__(obj)"),
    ENTRY_KW("__init__", UM_TP(tp_init), fn(slot_tp_init), wr(wrap_init),
             "x.__init__(...) initializes x; see x.__class__.__doc__ for signature"),
    ENTRY("__new__", UM_TP(tp_new), fn(slot_tp_new), nullptr, nullptr),
    ENTRY("__del__", UM_TP(tp_del), fn(slot_tp_del), nullptr, nullptr),
    {nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

#undef UM_TP
#undef UM_NB
#undef UM_MP
#undef UM_SQ
#undef ENTRY
#undef ENTRY_KW
#undef BINL
#undef BINR
#undef NBUNARY
#undef NBINPLACE
#undef RICHCMP

constexpr int kSlotdefCount = (int)(sizeof slotdefs / sizeof slotdefs[0]) - 1;
static_assert(kSlotdefCount == 98, "the slot-definition table has 98 records");

bool slotdefs_ready = false;

// Interns the names and orders the records by slot position (type-record
// slots, then number, mapping and sequence slots), ties in stored order, so
// that the records of one slot are adjacent.
void init_slotdefs() {
    if (slotdefs_ready)
        return;
    for (int i = 0; i < kSlotdefCount; i++) {
        slotdefs[i].name_strobj = UmString_InternFromString(slotdefs[i].name);
        if (slotdefs[i].name_strobj == nullptr)
            Um_FatalError("Out of memory interning slotdef names");
    }
    // Insertion sort: stable, allocation-free, and the table is small.
    for (int i = 1; i < kSlotdefCount; i++) {
        slotdef p = slotdefs[i];
        int j = i;
        for (; j > 0 && slotdefs[j - 1].offset > p.offset; j--)
            slotdefs[j] = slotdefs[j - 1];
        slotdefs[j] = p;
    }
    slotdefs_ready = true;
}

// The address of the slot at offset in type, or null when the table that
// would hold it does not exist.
void **slotptr(UmTypeObject *type, int offset) {
    char *ptr;
    if (offset >= kBufferBase)
        return nullptr;
    if (offset >= kSequenceBase) {
        ptr = (char *)type->tp_as_sequence;
        offset -= kSequenceBase;
    } else if (offset >= kMappingBase) {
        ptr = (char *)type->tp_as_mapping;
        offset -= kMappingBase;
    } else if (offset >= kNumberBase) {
        ptr = (char *)type->tp_as_number;
        offset -= kNumberBase;
    } else {
        ptr = (char *)type;
    }
    if (ptr == nullptr)
        return nullptr;
    return (void **)(ptr + offset);
}

// The one filled slot of type among all records named name, or null when
// there is none or more than one. The records of the last name asked for
// are kept.
void **resolve_slotdups(UmTypeObject *type, UmObject *name) {
    static UmObject *pname;
    static slotdef *ptrs[kSlotdefCount + 1];
    if (pname != name) {
        int n = 0;
        for (slotdef *p = slotdefs; p->name_strobj != nullptr; p++)
            if (p->name_strobj == name)
                ptrs[n++] = p;
        ptrs[n] = nullptr;
        pname = name;
    }
    void **res = nullptr;
    for (slotdef **pp = ptrs; *pp != nullptr; pp++) {
        void **ptr = slotptr(type, (*pp)->offset);
        if (ptr == nullptr || *ptr == nullptr)
            continue;
        if (res != nullptr)
            return nullptr;
        res = ptr;
    }
    return res;
}

// Recomputes the one slot of the group starting at p; returns the record
// after the group. A native function found along the MRO through a wrapper
// of the same kind is kept; a method written in the language gets the
// generic slot function.
slotdef *resolve_slot_group(UmTypeObject *type, slotdef *p) {
    int offset = p->offset;
    void **ptr = slotptr(type, offset);
    if (ptr == nullptr) {
        do {
            ++p;
        } while (p->offset == offset);
        return p;
    }
    void *generic = nullptr, *specific = nullptr;
    bool use_generic = false;
    do {
        UmObject *descr = _UmType_Lookup(type, p->name_strobj);
        if (descr == nullptr)
            continue;
        if (descr->ob_type == &UmWrapperDescr_Type) {
            void **tptr = resolve_slotdups(type, p->name_strobj);
            if (tptr == nullptr || tptr == ptr)
                generic = p->function;
            UmWrapperDescrObject *d = (UmWrapperDescrObject *)descr;
            if (d->d_base->wrapper == p->wrapper && UmType_IsSubtype(type, d->d_type)) {
                if (specific == nullptr || specific == d->d_wrapped)
                    specific = d->d_wrapped;
                else
                    use_generic = true;
            }
        } else if (descr->ob_type == &UmCFunction_Type &&
                   UmCFunction_GET_FUNCTION(descr) == UmCFunction_CAST(tp_new_wrapper) &&
                   strcmp(p->name, "__new__") == 0) {
            specific = fn(type->tp_new);
        } else {
            use_generic = true;
            generic = p->function;
        }
    } while ((++p)->offset == offset);
    *ptr = (specific != nullptr && !use_generic) ? specific : generic;
    return p;
}

// Resolves every slot of a new class.
void fixup_slot_dispatchers(UmTypeObject *type) {
    init_slotdefs();
    for (slotdef *p = slotdefs; p->name != nullptr;)
        p = resolve_slot_group(type, p);
}

// Applies the groups listed in pp (null-terminated) to type and to every
// live subclass that does not define name itself, recursively.
int propagate_slot_change(UmTypeObject *type, UmObject *name, slotdef **pp) {
    for (slotdef **q = pp; *q != nullptr; q++)
        resolve_slot_group(type, *q);
    UmRef subclasses(live_subclasses(type));
    if (!subclasses)
        return -1;
    int n = UmList_GET_SIZE(subclasses.get());
    for (int i = 0; i < n; i++) {
        UmTypeObject *sub = (UmTypeObject *)UmList_GET_ITEM(subclasses.get(), i);
        UmObject *dict = sub->tp_dict;
        if (dict != nullptr && UmDict_Check(dict) && UmDict_GetItem(dict, name) != nullptr)
            continue;
        if (propagate_slot_change(sub, name, pp) < 0)
            return -1;
    }
    return 0;
}

// Recomputes every slot whose group has a record named name (an interned
// str), in type and the subclasses that inherit the name.
int refresh_slots_named(UmTypeObject *type, UmObject *name) {
    init_slotdefs();
    slotdef *ptrs[kSlotdefCount + 1];
    int n = 0;
    for (slotdef *p = slotdefs; p->name != nullptr; p++) {
        if (p->name_strobj != name)
            continue;
        while (p > slotdefs && (p - 1)->offset == p->offset)
            --p;
        // Records of one name may share a group: list each group once.
        bool seen = false;
        for (int i = 0; i < n && !seen; i++)
            seen = ptrs[i] == p;
        if (!seen)
            ptrs[n++] = p;
        // Go on after the group.
        int offset = p->offset;
        while ((p + 1)->name != nullptr && (p + 1)->offset == offset)
            ++p;
    }
    ptrs[n] = nullptr;
    if (n == 0)
        return 0;
    return propagate_slot_change(type, name, ptrs);
}

// Every slot of type, after its bases changed.
void refresh_all_slots(UmTypeObject *type) {
    init_slotdefs();
    for (slotdef *p = slotdefs; p->name != nullptr; p++) {
        if (refresh_slots_named(type, p->name_strobj) < 0)
            UmErr_Clear();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Readying: a type's base, bases, dictionary of descriptors, MRO and the
// slots it inherits.

namespace {

// Publishes every filled slot under its special-method name.
int add_operators(UmTypeObject *type) {
    UmObject *dict = type->tp_dict;
    init_slotdefs();
    for (slotdef *p = slotdefs; p->name != nullptr; p++) {
        if (p->wrapper == nullptr)
            continue;
        void **ptr = slotptr(type, p->offset);
        if (ptr == nullptr || *ptr == nullptr)
            continue;
        if (UmDict_GetItem(dict, p->name_strobj) != nullptr)
            continue;
        UmRef descr(UmDescr_NewWrapper(type, p, *ptr));
        if (!descr)
            return -1;
        if (UmDict_SetItem(dict, p->name_strobj, descr.get()) < 0)
            return -1;
    }
    if (type->tp_new != nullptr && UmDict_GetItemString(dict, "__new__") == nullptr) {
        UmRef func(UmCFunction_NewEx(tp_new_methoddef, (UmObject *)type, nullptr));
        if (!func)
            return -1;
        if (UmDict_SetItemString(dict, "__new__", func.get()) < 0)
            return -1;
    }
    return 0;
}

int add_methods(UmTypeObject *type, UmMethodDef *meth) {
    UmObject *dict = type->tp_dict;
    for (; meth->ml_name != nullptr; meth++) {
        if (UmDict_GetItemString(dict, meth->ml_name) != nullptr && !(meth->ml_flags & METH_COEXIST))
            continue;
        UmRef descr;
        if (meth->ml_flags & METH_CLASS) {
            if (meth->ml_flags & METH_STATIC) {
                UmErr_SetString(UmExc_ValueError, "method cannot be both class and static");
                return -1;
            }
            descr.reset(UmDescr_NewClassMethod(type, meth));
        } else if (meth->ml_flags & METH_STATIC) {
            UmRef cfunc(UmCFunction_NewEx(meth, nullptr, nullptr));
            if (!cfunc)
                return -1;
            descr.reset(UmStaticMethod_New(cfunc.get()));
        } else {
            descr.reset(UmDescr_NewMethod(type, meth));
        }
        if (!descr)
            return -1;
        if (UmDict_SetItemString(dict, meth->ml_name, descr.get()) < 0)
            return -1;
    }
    return 0;
}

// Adds a descriptor made by Make for each entry of a table ended by a
// null name, unless the type's dict has that name already.
template <typename Def, const char *Def::*Name, UmObject *(*Make)(UmTypeObject *, Def *)>
int add_descriptors(UmTypeObject *type, Def *def) {
    UmObject *dict = type->tp_dict;
    for (; def->*Name != nullptr; def++) {
        if (UmDict_GetItemString(dict, def->*Name) != nullptr)
            continue;
        UmRef descr(Make(type, def));
        if (!descr)
            return -1;
        if (UmDict_SetItem(dict, ((UmDescrObject *)descr.get())->d_name, descr.get()) < 0)
            return -1;
    }
    return 0;
}

constexpr auto add_members = add_descriptors<UmMemberDef, &UmMemberDef::name, UmDescr_NewMember>;
constexpr auto add_getset = add_descriptors<UmGetSetDef, &UmGetSetDef::gs_name, UmDescr_NewGetSet>;

// Flags and numeric fields taken from the direct base.
void inherit_special(UmTypeObject *type, UmTypeObject *base) {
    if (type->tp_as_buffer == nullptr && base->tp_as_buffer != nullptr) {
        type->tp_flags &= ~UM_TPFLAGS_HAVE_GETCHARBUFFER;
        type->tp_flags |= base->tp_flags & UM_TPFLAGS_HAVE_GETCHARBUFFER;
    }
    if (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr) {
        type->tp_flags &= ~UM_TPFLAGS_HAVE_SEQUENCE_IN;
        type->tp_flags |= base->tp_flags & UM_TPFLAGS_HAVE_SEQUENCE_IN;
    }
    if ((type->tp_flags & UM_TPFLAGS_HAVE_INPLACEOPS) != (base->tp_flags & UM_TPFLAGS_HAVE_INPLACEOPS)) {
        if ((type->tp_as_number == nullptr && base->tp_as_number != nullptr) ||
            (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr)) {
            type->tp_flags &= ~UM_TPFLAGS_HAVE_INPLACEOPS;
            if (type->tp_as_number == nullptr && type->tp_as_sequence == nullptr)
                type->tp_flags |= base->tp_flags & UM_TPFLAGS_HAVE_INPLACEOPS;
        }
    }
    if (type->tp_as_number == nullptr && base->tp_as_number != nullptr) {
        type->tp_flags &= ~UM_TPFLAGS_CHECKTYPES;
        type->tp_flags |= base->tp_flags & UM_TPFLAGS_CHECKTYPES;
    }
    if (type->tp_basicsize == 0)
        type->tp_basicsize = base->tp_basicsize;
    if (!(type->tp_flags & UM_TPFLAGS_HAVE_GC) && (base->tp_flags & UM_TPFLAGS_HAVE_GC) &&
        (type->tp_flags & UM_TPFLAGS_HAVE_RICHCOMPARE) && type->tp_traverse == nullptr &&
        type->tp_clear == nullptr) {
        type->tp_flags |= UM_TPFLAGS_HAVE_GC;
        type->tp_traverse = base->tp_traverse;
        type->tp_clear = base->tp_clear;
    }
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_CLASS) {
        // A static type whose base is object keeps a null tp_new: it cannot
        // be instantiated unless it says how.
        if (type->tp_new == nullptr &&
            (base != &UmBaseObject_Type || (type->tp_flags & UM_TPFLAGS_HEAPTYPE)))
            type->tp_new = base->tp_new;
    }
    if (type->tp_itemsize == 0)
        type->tp_itemsize = base->tp_itemsize;
    if ((type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_WEAKREFS) && type->tp_weaklistoffset == 0)
        type->tp_weaklistoffset = base->tp_weaklistoffset;
    if ((type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_CLASS) && type->tp_dictoffset == 0)
        type->tp_dictoffset = base->tp_dictoffset;
}

// The copy rule: an empty slot takes the base's slot when the base
// introduced it (its own base has none of that kind, or a different one).
template <typename T>
void copy_slot(T &dst, T src, const T *basebase_slot) {
    if (dst == T() && src != T() && (basebase_slot == nullptr || src != *basebase_slot))
        dst = src;
}

void inherit_slots(UmTypeObject *type, UmTypeObject *base) {
    UmTypeObject *basebase = base->tp_base;

#define SLOTDEF(table, field)                                                          \
    copy_slot(type->table->field, base->table->field,                                 \
              (basebase != nullptr && basebase->table != nullptr) ? &basebase->table->field \
                                                                  : nullptr)
    if (type->tp_as_number != nullptr && base->tp_as_number != nullptr) {
        SLOTDEF(tp_as_number, nb_add);
        SLOTDEF(tp_as_number, nb_subtract);
        SLOTDEF(tp_as_number, nb_multiply);
        SLOTDEF(tp_as_number, nb_divide);
        SLOTDEF(tp_as_number, nb_remainder);
        SLOTDEF(tp_as_number, nb_divmod);
        SLOTDEF(tp_as_number, nb_power);
        SLOTDEF(tp_as_number, nb_negative);
        SLOTDEF(tp_as_number, nb_positive);
        SLOTDEF(tp_as_number, nb_absolute);
        SLOTDEF(tp_as_number, nb_nonzero);
        SLOTDEF(tp_as_number, nb_invert);
        SLOTDEF(tp_as_number, nb_lshift);
        SLOTDEF(tp_as_number, nb_rshift);
        SLOTDEF(tp_as_number, nb_and);
        SLOTDEF(tp_as_number, nb_xor);
        SLOTDEF(tp_as_number, nb_or);
        SLOTDEF(tp_as_number, nb_coerce);
        SLOTDEF(tp_as_number, nb_int);
        SLOTDEF(tp_as_number, nb_long);
        SLOTDEF(tp_as_number, nb_float);
        SLOTDEF(tp_as_number, nb_oct);
        SLOTDEF(tp_as_number, nb_hex);
        SLOTDEF(tp_as_number, nb_inplace_add);
        SLOTDEF(tp_as_number, nb_inplace_subtract);
        SLOTDEF(tp_as_number, nb_inplace_multiply);
        SLOTDEF(tp_as_number, nb_inplace_divide);
        SLOTDEF(tp_as_number, nb_inplace_remainder);
        SLOTDEF(tp_as_number, nb_inplace_power);
        SLOTDEF(tp_as_number, nb_inplace_lshift);
        SLOTDEF(tp_as_number, nb_inplace_rshift);
        SLOTDEF(tp_as_number, nb_inplace_and);
        SLOTDEF(tp_as_number, nb_inplace_xor);
        SLOTDEF(tp_as_number, nb_inplace_or);
        if (base->tp_flags & UM_TPFLAGS_CHECKTYPES) {
            SLOTDEF(tp_as_number, nb_true_divide);
            SLOTDEF(tp_as_number, nb_floor_divide);
            SLOTDEF(tp_as_number, nb_inplace_true_divide);
            SLOTDEF(tp_as_number, nb_inplace_floor_divide);
        }
    }
    if (type->tp_as_sequence != nullptr && base->tp_as_sequence != nullptr) {
        SLOTDEF(tp_as_sequence, sq_length);
        SLOTDEF(tp_as_sequence, sq_concat);
        SLOTDEF(tp_as_sequence, sq_repeat);
        SLOTDEF(tp_as_sequence, sq_item);
        SLOTDEF(tp_as_sequence, sq_slice);
        SLOTDEF(tp_as_sequence, sq_ass_item);
        SLOTDEF(tp_as_sequence, sq_ass_slice);
        SLOTDEF(tp_as_sequence, sq_contains);
        SLOTDEF(tp_as_sequence, sq_inplace_concat);
        SLOTDEF(tp_as_sequence, sq_inplace_repeat);
    }
    if (type->tp_as_mapping != nullptr && base->tp_as_mapping != nullptr) {
        SLOTDEF(tp_as_mapping, mp_length);
        SLOTDEF(tp_as_mapping, mp_subscript);
        SLOTDEF(tp_as_mapping, mp_ass_subscript);
    }
    if (type->tp_as_buffer != nullptr && base->tp_as_buffer != nullptr) {
        SLOTDEF(tp_as_buffer, bf_getreadbuffer);
        SLOTDEF(tp_as_buffer, bf_getwritebuffer);
        SLOTDEF(tp_as_buffer, bf_getsegcount);
        SLOTDEF(tp_as_buffer, bf_getcharbuffer);
    }
#undef SLOTDEF

#define COPYSLOT(field) copy_slot(type->field, base->field, basebase != nullptr ? &basebase->field : nullptr)
    COPYSLOT(tp_dealloc);
    COPYSLOT(tp_print);
    if (type->tp_getattr == nullptr && type->tp_getattro == nullptr) {
        type->tp_getattr = base->tp_getattr;
        type->tp_getattro = base->tp_getattro;
    }
    if (type->tp_setattr == nullptr && type->tp_setattro == nullptr) {
        type->tp_setattr = base->tp_setattr;
        type->tp_setattro = base->tp_setattro;
    }
    COPYSLOT(tp_repr);
    COPYSLOT(tp_call);
    COPYSLOT(tp_str);
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_RICHCOMPARE) {
        // A type that defines any of the three inherits none of them.
        if (type->tp_compare == nullptr && type->tp_richcompare == nullptr && type->tp_hash == nullptr) {
            type->tp_compare = base->tp_compare;
            type->tp_richcompare = base->tp_richcompare;
            type->tp_hash = base->tp_hash;
        }
    } else {
        COPYSLOT(tp_compare);
    }
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_ITER) {
        COPYSLOT(tp_iter);
        COPYSLOT(tp_iternext);
    }
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_CLASS) {
        COPYSLOT(tp_descr_get);
        COPYSLOT(tp_descr_set);
        COPYSLOT(tp_dictoffset);
        COPYSLOT(tp_init);
        COPYSLOT(tp_alloc);
        COPYSLOT(tp_is_gc);
        if ((type->tp_flags & UM_TPFLAGS_HAVE_GC) == (base->tp_flags & UM_TPFLAGS_HAVE_GC)) {
            COPYSLOT(tp_free);
        } else if ((type->tp_flags & UM_TPFLAGS_HAVE_GC) && type->tp_free == nullptr &&
                   base->tp_free == UmObject_Free) {
            // A collector type below a plain one frees its collector header
            // too.
            type->tp_free = UmObject_GC_Del;
        }
    }
#undef COPYSLOT
}

// Enters type in the subclass list of base, reusing the place of a dead
// subclass.
int add_subclass(UmTypeObject *base, UmTypeObject *type) {
    if (base->tp_subclasses == nullptr) {
        base->tp_subclasses = UmList_New(0);
        if (base->tp_subclasses == nullptr)
            return -1;
    }
    UmObject *list = base->tp_subclasses;
    UmObject *ref = UmWeakref_NewRef((UmObject *)type, nullptr);
    if (ref == nullptr)
        return -1;
    for (int i = UmList_GET_SIZE(list) - 1; i >= 0; i--) {
        if (UmWeakref_GET_OBJECT(UmList_GET_ITEM(list, i)) == Um_None)
            return UmList_SetItem(list, i, ref);
    }
    int result = UmList_Append(list, ref);
    Um_DECREF(ref);
    return result;
}

// Removes the last entry of base's subclass list that refers to type.
void remove_subclass(UmTypeObject *base, UmTypeObject *type) {
    UmObject *list = base->tp_subclasses;
    if (list == nullptr || !UmList_Check(list))
        return;
    for (int i = UmList_GET_SIZE(list) - 1; i >= 0; i--) {
        if (UmWeakref_GET_OBJECT(UmList_GET_ITEM(list, i)) == (UmObject *)type) {
            UmList_SetSlice(list, i, i + 1, nullptr);
            return;
        }
    }
}

int ready_steps(UmTypeObject *type) {
    UmTypeObject *base = type->tp_base;
    if (base == nullptr && type != &UmBaseObject_Type) {
        base = &UmBaseObject_Type;
        Um_INCREF(base);
        type->tp_base = base;
    }
    if (base != nullptr && base->tp_dict == nullptr && UmType_Ready(base) < 0)
        return -1;
    if (type->ob_type == nullptr && base != nullptr)
        type->ob_type = base->ob_type;

    if (type->tp_bases == nullptr) {
        type->tp_bases = base == nullptr ? UmTuple_New(0) : UmTuple_Pack(1, (UmObject *)base);
        if (type->tp_bases == nullptr)
            return -1;
    }
    if (type->tp_dict == nullptr) {
        type->tp_dict = UmDict_New();
        if (type->tp_dict == nullptr)
            return -1;
    }

    if (add_operators(type) < 0)
        return -1;
    if (type->tp_methods != nullptr && add_methods(type, type->tp_methods) < 0)
        return -1;
    if (type->tp_members != nullptr && add_members(type, type->tp_members) < 0)
        return -1;
    if (type->tp_getset != nullptr && add_getset(type, type->tp_getset) < 0)
        return -1;

    UmObject *mro = compute_mro(type);
    if (mro == nullptr)
        return -1;
    UmObject *old = type->tp_mro;
    type->tp_mro = mro;
    Um_XDECREF(old);

    if (base != nullptr)
        inherit_special(type, base);
    int n = UmTuple_GET_SIZE(mro);
    for (int i = 1; i < n; i++) {
        UmObject *b = UmTuple_GET_ITEM(mro, i);
        if (UmType_Check(b))
            inherit_slots(type, (UmTypeObject *)b);
    }

    if ((type->tp_flags & UM_TPFLAGS_HAVE_GC) && (type->tp_flags & UM_TPFLAGS_BASETYPE) &&
        (type->tp_free == nullptr || type->tp_free == UmObject_Free)) {
        UmErr_Format(UmExc_TypeError,
                     "type '%.100s' participates in gc and is a base type but has inappropriate "
                     "tp_free slot",
                     type->tp_name);
        return -1;
    }

    if (UmDict_GetItemString(type->tp_dict, "__doc__") == nullptr) {
        UmRef doc(type->tp_doc != nullptr ? UmString_FromString(type->tp_doc) : new_ref(Um_None));
        if (!doc || UmDict_SetItemString(type->tp_dict, "__doc__", doc.get()) < 0)
            return -1;
    }

    if (base != nullptr) {
        if (type->tp_as_number == nullptr)
            type->tp_as_number = base->tp_as_number;
        if (type->tp_as_sequence == nullptr)
            type->tp_as_sequence = base->tp_as_sequence;
        if (type->tp_as_mapping == nullptr)
            type->tp_as_mapping = base->tp_as_mapping;
        if (type->tp_as_buffer == nullptr)
            type->tp_as_buffer = base->tp_as_buffer;
    }

    UmObject *bases = type->tp_bases;
    int nb = UmTuple_GET_SIZE(bases);
    for (int i = 0; i < nb; i++) {
        UmObject *b = UmTuple_GET_ITEM(bases, i);
        if (UmType_Check(b) && add_subclass((UmTypeObject *)b, type) < 0)
            return -1;
    }
    return 0;
}

}  // namespace

int UmType_Ready(UmTypeObject *type) {
    if (type->tp_flags & UM_TPFLAGS_READY)
        return 0;
    type->tp_flags |= UM_TPFLAGS_READYING;
    if (ready_steps(type) < 0) {
        type->tp_flags &= ~UM_TPFLAGS_READYING;
        return -1;
    }
    type->tp_flags = (type->tp_flags & ~UM_TPFLAGS_READYING) | UM_TPFLAGS_READY;
    return 0;
}

// ---------------------------------------------------------------------------
// Allocation and the life of instances of classes.

UmObject *UmType_GenericAlloc(UmTypeObject *type, int nitems) {
    // basicsize + (nitems + 1) * itemsize, rounded up to a word: the extra
    // item is the zeroed sentinel some layouts need (the member table of a
    // class).
    if (nitems < 0 || type->tp_basicsize < 0 || type->tp_itemsize < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    uint64_t size = (uint64_t)type->tp_basicsize + ((uint64_t)nitems + 1) * (uint64_t)type->tp_itemsize;
    size = (size + 3) & ~(uint64_t)3;
    if (size > (uint64_t)INT_MAX) {
        UmErr_NoMemory();
        return nullptr;
    }
    UmObject *obj;
    if (UmType_IS_GC(type))
        obj = _UmObject_GC_Malloc((size_t)size);
    else
        obj = (UmObject *)UmObject_Malloc((size_t)size);
    if (obj == nullptr)
        return UmErr_NoMemory();
    memset(obj, 0, (size_t)size);
    // Instances own a reference to their class.
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE)
        Um_INCREF(type);
    if (type->tp_itemsize == 0)
        UmObject_INIT(obj, type);
    else
        UmObject_INIT_VAR(obj, type, nitems);
    if (UmType_IS_GC(type))
        UmObject_GC_Track(obj);
    return obj;
}

UmObject *UmType_GenericNew(UmTypeObject *type, UmObject *, UmObject *) {
    return type->tp_alloc(type, 0);
}

namespace {

void heaptype_dealloc(UmObject *self);

// Releases and nulls the writable slot fields that class level type adds.
void clear_slots(UmTypeObject *type, UmObject *self) {
    int n = type->ob_size;
    UmMemberDef *mp = (UmMemberDef *)UmHeapType_GET_MEMBERS((UmHeapTypeObject *)type);
    for (int i = 0; i < n; i++, mp++) {
        if (mp->type == T_OBJECT_EX && !(mp->flags & READONLY)) {
            UmObject **addr = (UmObject **)((char *)self + mp->offset);
            UmObject *obj = *addr;
            if (obj != nullptr) {
                *addr = nullptr;
                Um_DECREF(obj);
            }
        }
    }
}

void heaptype_dealloc(UmObject *self) {
    UmTypeObject *type = self->ob_type;
    // The nearest class level with a deallocator of its own.
    UmTypeObject *base = type;
    while (base->tp_dealloc == heaptype_dealloc)
        base = base->tp_base;

    if (!UmType_IS_GC(type)) {
        // Such a class adds no fields at all.
        if (type->tp_del != nullptr) {
            type->tp_del(self);
            if (self->ob_refcnt > 0)
                return;
        }
        base->tp_dealloc(self);
        Um_DECREF(type);
        return;
    }

    UmObject_GC_UnTrack(self);
    // Deeply nested instances are finished later from the deferred chain;
    // the counter stays raised while this one is torn down, so the chain is
    // never emptied from here.
    if (++_UmTrash_delete_nesting > UM_TRASHCAN_LIMIT - 1) {
        _UmObject_TrashDeposit(self);
        --_UmTrash_delete_nesting;
        return;
    }

    // Weak references go first: their callbacks must not see a half-torn
    // object, and __del__ must not be reachable through them.
    if (type->tp_weaklistoffset && !base->tp_weaklistoffset)
        UmObject_ClearWeakRefs(self);

    if (type->tp_del != nullptr) {
        UmObject_GC_Track(self);
        type->tp_del(self);
        if (self->ob_refcnt > 0) {
            // Resurrected: it stays tracked and whole.
            --_UmTrash_delete_nesting;
            return;
        }
        UmObject_GC_UnTrack(self);
        // Weak references that __del__ made to the dying object would
        // dangle: clear them, without their callbacks, which could reach
        // the half-finalised object.
        if (type->tp_weaklistoffset && !base->tp_weaklistoffset) {
            UmObject **list = UmObject_GET_WEAKREFS_LISTPTR(self);
            while (*list != nullptr)
                _UmWeakref_ClearRef((UmWeakReference *)*list);
        }
    }

    for (UmTypeObject *t = type; t != base; t = t->tp_base) {
        if (t->ob_size > 0)
            clear_slots(t, self);
    }

    if (type->tp_dictoffset && !base->tp_dictoffset) {
        UmObject **dictptr = _UmObject_GetDictPtr(self);
        if (dictptr != nullptr && *dictptr != nullptr) {
            UmObject *dict = *dictptr;
            *dictptr = nullptr;
            Um_DECREF(dict);
        }
    }

    // The base's deallocator untracks the object itself.
    if (UmType_IS_GC(base))
        UmObject_GC_Track(self);
    base->tp_dealloc(self);
    Um_DECREF(type);
    --_UmTrash_delete_nesting;
}

int heaptype_traverse(UmObject *self, visitproc visit, void *arg) {
    UmTypeObject *type = self->ob_type;
    UmTypeObject *base = type;
    traverseproc basetraverse;
    while ((basetraverse = base->tp_traverse) == heaptype_traverse) {
        int n = base->ob_size;
        UmMemberDef *mp = (UmMemberDef *)UmHeapType_GET_MEMBERS((UmHeapTypeObject *)base);
        for (int i = 0; i < n; i++, mp++) {
            if (mp->type == T_OBJECT_EX)
                Um_VISIT(*(UmObject **)((char *)self + mp->offset));
        }
        base = base->tp_base;
    }
    if (type->tp_dictoffset != base->tp_dictoffset) {
        UmObject **dictptr = _UmObject_GetDictPtr(self);
        if (dictptr != nullptr)
            Um_VISIT(*dictptr);
    }
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE)
        Um_VISIT(type);
    if (basetraverse != nullptr)
        return basetraverse(self, visit, arg);
    return 0;
}

int heaptype_clear(UmObject *self) {
    UmTypeObject *base = self->ob_type;
    inquiry baseclear;
    while ((baseclear = base->tp_clear) == heaptype_clear) {
        if (base->ob_size > 0)
            clear_slots(base, self);
        base = base->tp_base;
    }
    if (baseclear != nullptr)
        return baseclear(self);
    return 0;
}

UmObject *instance_dict_get(UmObject *obj, void *) {
    UmObject **dictptr = _UmObject_GetDictPtr(obj);
    if (dictptr == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "This object has no __dict__");
        return nullptr;
    }
    if (*dictptr == nullptr) {
        *dictptr = UmDict_New();
        if (*dictptr == nullptr)
            return nullptr;
    }
    return new_ref(*dictptr);
}

int instance_dict_set(UmObject *obj, UmObject *value, void *) {
    UmObject **dictptr = _UmObject_GetDictPtr(obj);
    if (dictptr == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "This object has no __dict__");
        return -1;
    }
    if (value != nullptr && !UmDict_Check(value)) {
        UmErr_SetString(UmExc_TypeError, "__dict__ must be set to a dictionary");
        return -1;
    }
    UmObject *old = *dictptr;
    Um_XINCREF(value);
    *dictptr = value;
    Um_XDECREF(old);
    return 0;
}

UmObject *instance_weaklist_get(UmObject *obj, void *) {
    if (obj->ob_type->tp_weaklistoffset == 0) {
        UmErr_SetString(UmExc_AttributeError, "This object has no __weaklist__");
        return nullptr;
    }
    UmObject *head = *(UmObject **)((char *)obj + obj->ob_type->tp_weaklistoffset);
    return new_ref(head != nullptr ? head : Um_None);
}

UmGetSetDef instance_getsets_full[] = {
    {"__dict__", instance_dict_get, instance_dict_set, "dictionary for instance variables (if defined)",
     nullptr},
    {"__weakref__", instance_weaklist_get, nullptr, "list of weak references to the object (if defined)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmGetSetDef instance_getsets_weakref_only[] = {
    {"__weakref__", instance_weaklist_get, nullptr, "list of weak references to the object (if defined)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmGetSetDef instance_getsets_dict_only[] = {
    {"__dict__", instance_dict_get, instance_dict_set, "dictionary for instance variables (if defined)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// The base type `object`.

namespace {

// The module a type reports: a class's "__module__" entry (when it is a
// str), else the part of a static type's name before its last dot, else
// "__builtin__". New reference, or null without an error.
UmObject *type_module_for_repr(UmTypeObject *type) {
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE) {
        UmObject *mod = type->tp_dict != nullptr ? UmDict_GetItemString(type->tp_dict, "__module__")
                                                 : nullptr;
        if (mod != nullptr && UmString_Check(mod))
            return new_ref(mod);
        return nullptr;
    }
    UmObject *res;
    const char *s = strrchr(type->tp_name, '.');
    if (s != nullptr)
        res = UmString_FromStringAndSize(type->tp_name, (int)(s - type->tp_name));
    else
        res = UmString_FromString("__builtin__");
    if (res == nullptr)
        UmErr_Clear();
    return res;
}

// The short name of a type: a class's name, else the part of tp_name after
// its last dot. New reference or null.
UmObject *type_short_name(UmTypeObject *type) {
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE)
        return new_ref(((UmHeapTypeObject *)type)->ht_name);
    const char *s = strrchr(type->tp_name, '.');
    return UmString_FromString(s != nullptr ? s + 1 : type->tp_name);
}

bool is_builtin_module(UmObject *mod) {
    return mod == nullptr || strcmp(UmString_AS_STRING(mod), "__builtin__") == 0;
}

int object_init(UmObject *, UmObject *, UmObject *) {
    return 0;
}

bool excess_args(UmObject *args, UmObject *kwds) {
    return UmTuple_GET_SIZE(args) != 0 || (kwds != nullptr && UmDict_Check(kwds) && UmDict_Size(kwds) != 0);
}

UmObject *object_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    if (type->tp_init == object_init && excess_args(args, kwds)) {
        UmErr_SetString(UmExc_TypeError, "default __new__ takes no parameters");
        return nullptr;
    }
    return type->tp_alloc(type, 0);
}

void object_dealloc(UmObject *self) {
    self->ob_type->tp_free(self);
}

UmObject *object_repr(UmObject *self) {
    UmTypeObject *type = self->ob_type;
    UmRef mod(type_module_for_repr(type));
    UmRef name(type_short_name(type));
    if (!name)
        return nullptr;
    if (!is_builtin_module(mod.get()))
        return UmString_FromFormat("<%s.%s object at %p>", UmString_AS_STRING(mod.get()),
                                   UmString_AS_STRING(name.get()), (void *)self);
    return UmString_FromFormat("<%s object at %p>", type->tp_name, (void *)self);
}

UmObject *object_str(UmObject *self) {
    reprfunc f = self->ob_type->tp_repr;
    if (f == nullptr)
        f = object_repr;
    return f(self);
}

long object_hash(UmObject *self) {
    return _Um_HashPointer(self);
}

UmObject *object_get_class(UmObject *self, void *) {
    return new_ref((UmObject *)self->ob_type);
}

bool same_structure(UmTypeObject *a, UmTypeObject *b) {
    return a == b || (a != nullptr && b != nullptr && a->tp_basicsize == b->tp_basicsize &&
                      a->tp_itemsize == b->tp_itemsize && a->tp_dictoffset == b->tp_dictoffset &&
                      a->tp_weaklistoffset == b->tp_weaklistoffset &&
                      (a->tp_flags & UM_TPFLAGS_HAVE_GC) == (b->tp_flags & UM_TPFLAGS_HAVE_GC));
}

// Whether a and b (with one common base) add nothing but the same optional
// dictionary and weak-reference list to it.
bool same_slots_added(UmTypeObject *a, UmTypeObject *b) {
    UmTypeObject *base = a->tp_base;
    if (base != b->tp_base)
        return false;
    if (same_structure(a, base) && same_structure(b, base))
        return true;
    int size = base->tp_basicsize;
    if (a->tp_dictoffset == size && b->tp_dictoffset == size)
        size += kWord;
    if (a->tp_weaklistoffset == size && b->tp_weaklistoffset == size)
        size += kWord;
    return size == a->tp_basicsize && size == b->tp_basicsize;
}

// Whether objects laid out for oldtype may be treated as newtype; 0 with a
// TypeError when not.
int compatible_for_assignment(UmTypeObject *newtype, UmTypeObject *oldtype, const char *attr) {
    if (newtype->tp_dealloc != oldtype->tp_dealloc || newtype->tp_free != oldtype->tp_free) {
        UmErr_Format(UmExc_TypeError, "%s assignment: '%s' deallocator differs from '%s'", attr,
                     oldtype->tp_name, newtype->tp_name);
        return 0;
    }
    UmTypeObject *newbase = newtype;
    UmTypeObject *oldbase = oldtype;
    while (newbase->tp_base != nullptr && same_structure(newbase, newbase->tp_base))
        newbase = newbase->tp_base;
    while (oldbase->tp_base != nullptr && same_structure(oldbase, oldbase->tp_base))
        oldbase = oldbase->tp_base;
    if (newbase != oldbase &&
        (newbase->tp_base != oldbase->tp_base || !same_slots_added(newbase, oldbase))) {
        UmErr_Format(UmExc_TypeError, "%s assignment: '%s' object layout differs from '%s'", attr,
                     oldtype->tp_name, newtype->tp_name);
        return 0;
    }
    return 1;
}

int object_set_class(UmObject *self, UmObject *value, void *) {
    if (value == nullptr) {
        UmErr_SetString(UmExc_TypeError, "can't delete __class__ attribute");
        return -1;
    }
    if (!UmType_Check(value)) {
        UmErr_Format(UmExc_TypeError, "__class__ must be set to new-style class, not '%s' object",
                     value->ob_type->tp_name);
        return -1;
    }
    UmTypeObject *newtype = (UmTypeObject *)value;
    UmTypeObject *oldtype = self->ob_type;
    if (!(newtype->tp_flags & UM_TPFLAGS_HEAPTYPE) || !(oldtype->tp_flags & UM_TPFLAGS_HEAPTYPE)) {
        UmErr_SetString(UmExc_TypeError, "__class__ assignment: only for heap types");
        return -1;
    }
    if (!compatible_for_assignment(newtype, oldtype, "__class__"))
        return -1;
    Um_INCREF(newtype);
    self->ob_type = newtype;
    Um_DECREF(oldtype);
    return 0;
}

UmObject *copy_reg_str;

UmObject *import_copy_reg() {
    if (interned(&copy_reg_str, "copy_reg") == nullptr)
        return nullptr;
    return UmImport_Import(copy_reg_str);
}

// The slot names of cls for protocol 2: its "__slotnames__" entry, else
// copy_reg._slotnames(cls); None for objects that are not types. New
// reference or null.
UmObject *slotnames(UmObject *cls) {
    if (!UmType_Check(cls))
        return new_ref(Um_None);
    UmObject *dict = ((UmTypeObject *)cls)->tp_dict;
    UmObject *names = dict != nullptr ? UmDict_GetItemString(dict, "__slotnames__") : nullptr;
    if (names != nullptr)
        return new_ref(names);
    UmRef copy_reg(import_copy_reg());
    if (!copy_reg)
        return nullptr;
    UmRef res(UmObject_CallMethod(copy_reg.get(), "_slotnames", "O", cls));
    if (!res)
        return nullptr;
    if (res.get() != Um_None && !UmList_Check(res.get())) {
        UmErr_SetString(UmExc_TypeError, "copy_reg._slotnames didn't return a list or None");
        return nullptr;
    }
    return res.release();
}

UmObject *call_attr_noargs(UmObject *obj, const char *name, bool *found) {
    UmRef meth(UmObject_GetAttrString(obj, name));
    if (!meth) {
        UmErr_Clear();
        *found = false;
        return nullptr;
    }
    *found = true;
    return call_noargs(meth.get());
}

// The protocol-2 reduction: (copy_reg.__newobj__, (cls,) + newargs, state,
// list items, dict items).
UmObject *reduce_2(UmObject *obj) {
    UmRef cls(UmObject_GetAttrString(obj, "__class__"));
    if (!cls)
        return nullptr;

    bool found;
    UmRef args(call_attr_noargs(obj, "__getnewargs__", &found));
    if (found) {
        if (!args)
            return nullptr;
        if (!UmTuple_Check(args.get())) {
            UmErr_SetString(UmExc_TypeError, "__getnewargs__ should return a tuple");
            return nullptr;
        }
    } else {
        args.reset(UmTuple_New(0));
        if (!args)
            return nullptr;
    }

    UmRef state(call_attr_noargs(obj, "__getstate__", &found));
    if (found) {
        if (!state)
            return nullptr;
    } else {
        state.reset(UmObject_GetAttrString(obj, "__dict__"));
        if (!state) {
            UmErr_Clear();
            state.reset(new_ref(Um_None));
        }
        UmRef names(slotnames(cls.get()));
        if (!names)
            return nullptr;
        if (names.get() != Um_None) {
            UmRef slots(UmDict_New());
            if (!slots)
                return nullptr;
            int stored = 0;
            for (int i = 0; i < UmList_GET_SIZE(names.get()); i++) {
                UmObject *name = UmList_GET_ITEM(names.get(), i);
                UmRef value(UmObject_GetAttr(obj, name));
                if (!value) {
                    UmErr_Clear();
                    continue;
                }
                if (UmDict_SetItem(slots.get(), name, value.get()) < 0)
                    return nullptr;
                stored++;
            }
            if (stored > 0) {
                state.reset(Um_BuildValue("(NO)", state.release(), slots.get()));
                if (!state)
                    return nullptr;
            }
        }
    }

    UmRef listitems(UmList_Check(obj) ? UmObject_GetIter(obj) : new_ref(Um_None));
    if (!listitems)
        return nullptr;
    UmRef dictitems(UmDict_Check(obj) ? UmObject_CallMethod(obj, "iteritems", "") : new_ref(Um_None));
    if (!dictitems)
        return nullptr;

    UmRef copy_reg(import_copy_reg());
    if (!copy_reg)
        return nullptr;
    UmRef newobj(UmObject_GetAttrString(copy_reg.get(), "__newobj__"));
    if (!newobj)
        return nullptr;

    int n = UmTuple_GET_SIZE(args.get());
    UmRef args2(UmTuple_New(n + 1));
    if (!args2)
        return nullptr;
    UmTuple_SET_ITEM(args2.get(), 0, new_ref(cls.get()));
    for (int i = 0; i < n; i++)
        UmTuple_SET_ITEM(args2.get(), i + 1, new_ref(UmTuple_GET_ITEM(args.get(), i)));

    return UmTuple_Pack(5, newobj.get(), args2.get(), state.get(), listitems.get(), dictitems.get());
}

UmObject *common_reduce(UmObject *self, int proto) {
    if (proto >= 2)
        return reduce_2(self);
    UmRef copy_reg(import_copy_reg());
    if (!copy_reg)
        return nullptr;
    return UmObject_CallMethod(copy_reg.get(), "_reduce_ex", "(Oi)", self, proto);
}

UmObject *object_reduce_ex(UmObject *self, UmObject *args) {
    int proto = 0;
    if (!UmArg_ParseTuple(args, "|i:__reduce_ex__", &proto))
        return nullptr;
    UmRef reduce(UmObject_GetAttrString(self, "__reduce__"));
    if (!reduce) {
        UmErr_Clear();
    } else {
        UmRef cls(UmObject_GetAttrString(self, "__class__"));
        if (!cls)
            return nullptr;
        UmRef clsreduce(UmObject_GetAttrString(cls.get(), "__reduce__"));
        if (!clsreduce)
            return nullptr;
        UmObject *objreduce = UmDict_GetItemString(UmBaseObject_Type.tp_dict, "__reduce__");
        if (clsreduce.get() != objreduce)
            return call_noargs(reduce.get());
    }
    return common_reduce(self, proto);
}

// object.__reduce__ goes straight to the default reduction: an overriding
// __reduce__ that calls it must not be called back.
UmObject *object_reduce(UmObject *self, UmObject *args) {
    int proto = 0;
    if (!UmArg_ParseTuple(args, "|i:__reduce__", &proto))
        return nullptr;
    return common_reduce(self, proto);
}

UmMethodDef object_methods[] = {
    {"__reduce_ex__", object_reduce_ex, METH_VARARGS, "helper for pickle"},
    {"__reduce__", object_reduce, METH_VARARGS, "helper for pickle"},
    {nullptr, nullptr, 0, nullptr},
};

UmGetSetDef object_getsets[] = {
    {"__class__", object_get_class, object_set_class, "the object's class", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

UmTypeObject UmBaseObject_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "object",
    .tp_basicsize = sizeof(UmObject),
    .tp_itemsize = 0,
    .tp_dealloc = object_dealloc,
    .tp_repr = object_repr,
    .tp_hash = object_hash,
    .tp_str = object_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "The most base type",
    .tp_methods = object_methods,
    .tp_getset = object_getsets,
    .tp_init = object_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = object_new,
    .tp_free = UmObject_Free,
};

// ---------------------------------------------------------------------------
// Class creation: type.__new__.

namespace {

// The base whose layout a class with these bases extends: borrowed, or null
// with a TypeError.
UmTypeObject *select_base(UmObject *bases) {
    int n = UmTuple_GET_SIZE(bases);
    UmTypeObject *base = nullptr, *winner = nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *b = UmTuple_GET_ITEM(bases, i);
        if (is_classic_class(b))
            continue;
        if (!UmType_Check(b)) {
            UmErr_SetString(UmExc_TypeError, "bases must be types");
            return nullptr;
        }
        UmTypeObject *base_i = (UmTypeObject *)b;
        if (base_i->tp_dict == nullptr && UmType_Ready(base_i) < 0)
            return nullptr;
        UmTypeObject *candidate = layout_base(base_i);
        if (winner == nullptr) {
            winner = candidate;
            base = base_i;
        } else if (UmType_IsSubtype(winner, candidate)) {
            // The winner's layout already extends the candidate's.
        } else if (UmType_IsSubtype(candidate, winner)) {
            winner = candidate;
            base = base_i;
        } else {
            UmErr_SetString(UmExc_TypeError, "multiple bases have instance lay-out conflict");
            return nullptr;
        }
    }
    if (base == nullptr)
        UmErr_SetString(UmExc_TypeError, "a new-style class can't have only classic bases");
    return base;
}

bool is_ascii_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An identifier: an ASCII letter or "_" first, then letters, digits or "_".
bool valid_identifier_text(const char *p, int n) {
    if (n == 0)
        return false;
    unsigned char c = (unsigned char)p[0];
    if (!(c == '_' || is_ascii_letter(c)))
        return false;
    for (int i = 1; i < n; i++) {
        c = (unsigned char)p[i];
        if (!(c == '_' || is_ascii_letter(c) || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

struct SlotPlan {
    UmRef names;  // the processed slot names (tuple), or null without __slots__
    int nslots = 0;
    bool add_dict = false;
    bool add_weak = false;
};

// Works out the __slots__ of a new class: the names it stores (mangled with
// the class name), and whether it adds a dictionary and a weak-reference
// list. -1 with the error set when __slots__ is unusable.
int plan_slots(UmObject *name, UmObject *bases, UmTypeObject *base, UmObject *dict, SlotPlan *plan) {
    bool may_add_dict = base->tp_dictoffset == 0;
    bool may_add_weak = base->tp_weaklistoffset == 0 && base->tp_itemsize == 0;
    UmObject *slots = UmDict_GetItemString(dict, "__slots__");
    if (slots == nullptr) {
        plan->add_dict = may_add_dict;
        plan->add_weak = may_add_weak;
        return 0;
    }
    UmRef tuple;
    if (UmString_Check(slots))
        tuple.reset(UmTuple_Pack(1, slots));
    else
        tuple.reset(UmSequence_Tuple(slots));
    if (!tuple)
        return -1;
    int nslots = UmTuple_GET_SIZE(tuple.get());
    if (nslots > 0 && base->tp_itemsize != 0) {
        UmErr_Format(UmExc_TypeError, "nonempty __slots__ not supported for subtype of '%s'",
                     base->tp_name);
        return -1;
    }
    // Unicode names are replaced by their default-encoded str, in a copy.
    UmRef copy(UmTuple_New(nslots));
    if (!copy)
        return -1;
    for (int i = 0; i < nslots; i++) {
        UmObject *tmp = UmTuple_GET_ITEM(tuple.get(), i);
        if (UmUnicode_Check(tmp)) {
            tmp = _UmUnicode_AsDefaultEncodedString(tmp, nullptr);
            if (tmp == nullptr)
                return -1;
        }
        UmTuple_SET_ITEM(copy.get(), i, new_ref(tmp));
    }
    for (int i = 0; i < nslots; i++) {
        UmObject *tmp = UmTuple_GET_ITEM(copy.get(), i);
        if (!UmString_Check(tmp)) {
            UmErr_SetString(UmExc_TypeError, "__slots__ must be strings");
            return -1;
        }
        const char *s = UmString_AS_STRING(tmp);
        if (!valid_identifier_text(s, UmString_GET_SIZE(tmp))) {
            UmErr_SetString(UmExc_TypeError, "__slots__ must be identifiers");
            return -1;
        }
        if (strcmp(s, "__dict__") == 0) {
            if (!may_add_dict || plan->add_dict) {
                UmErr_SetString(UmExc_TypeError, "__dict__ slot disallowed: we already got one");
                return -1;
            }
            plan->add_dict = true;
        }
        if (strcmp(s, "__weakref__") == 0) {
            if (!may_add_weak || plan->add_weak) {
                UmErr_SetString(UmExc_TypeError,
                                "__weakref__ slot disallowed: either we already got one, or "
                                "__itemsize__ != 0");
                return -1;
            }
            plan->add_weak = true;
        }
    }
    int nreal = nslots - (plan->add_dict ? 1 : 0) - (plan->add_weak ? 1 : 0);
    UmRef names(UmTuple_New(nreal));
    if (!names)
        return -1;
    int j = 0;
    for (int i = 0; i < nslots; i++) {
        UmObject *tmp = UmTuple_GET_ITEM(copy.get(), i);
        const char *s = UmString_AS_STRING(tmp);
        if ((plan->add_dict && strcmp(s, "__dict__") == 0) ||
            (plan->add_weak && strcmp(s, "__weakref__") == 0))
            continue;
        char buffer[256];
        UmObject *stored;
        if (_UmCompile_Mangle(UmString_AS_STRING(name), s, buffer, sizeof buffer))
            stored = UmString_FromString(buffer);
        else
            stored = new_ref(tmp);
        if (stored == nullptr)
            return -1;
        UmTuple_SET_ITEM(names.get(), j++, stored);
    }

    // Secondary bases may provide the dictionary or weak-reference list.
    int nbases = UmTuple_GET_SIZE(bases);
    if (nbases > 1 && ((may_add_dict && !plan->add_dict) || (may_add_weak && !plan->add_weak))) {
        for (int i = 0; i < nbases; i++) {
            UmObject *tmp = UmTuple_GET_ITEM(bases, i);
            if (tmp == (UmObject *)base)
                continue;
            if (is_classic_class(tmp)) {
                plan->add_dict = plan->add_dict || may_add_dict;
                plan->add_weak = plan->add_weak || may_add_weak;
                break;
            }
            UmTypeObject *t = (UmTypeObject *)tmp;
            if (may_add_dict && !plan->add_dict && t->tp_dictoffset != 0)
                plan->add_dict = true;
            if (may_add_weak && !plan->add_weak && t->tp_weaklistoffset != 0)
                plan->add_weak = true;
            if (may_add_dict && !plan->add_dict)
                continue;
            if (may_add_weak && !plan->add_weak)
                continue;
            break;
        }
    }
    plan->names.reset(names.release());
    plan->nslots = nreal;
    return 0;
}

UmObject *type_new(UmTypeObject *metatype, UmObject *args, UmObject *kwds) {
    int nargs = UmTuple_GET_SIZE(args);
    int nkwds = kwds == nullptr ? 0 : UmDict_Size(kwds);
    // type(x) is the type of x.
    if (metatype->ob_type == &UmType_Type && nargs == 1 && nkwds == 0)
        return new_ref((UmObject *)UmTuple_GET_ITEM(args, 0)->ob_type);
    if (nargs + nkwds != 3) {
        UmErr_SetString(UmExc_TypeError, "type() takes 1 or 3 arguments");
        return nullptr;
    }
    UmObject *name, *bases, *dict;
    static const char *const kwlist[] = {"name", "bases", "dict", nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "SO!O!:type", kwlist, &name, &UmTuple_Type, &bases,
                                     &UmDict_Type, &dict))
        return nullptr;

    // The metatype: the most derived of the one called and those of the
    // bases.
    int nbases = UmTuple_GET_SIZE(bases);
    UmTypeObject *winner = metatype;
    for (int i = 0; i < nbases; i++) {
        UmObject *tmp = UmTuple_GET_ITEM(bases, i);
        UmTypeObject *tmptype = tmp->ob_type;
        if (tmptype == &UmClass_Type)
            continue;
        if (UmType_IsSubtype(winner, tmptype))
            continue;
        if (UmType_IsSubtype(tmptype, winner)) {
            winner = tmptype;
            continue;
        }
        UmErr_SetString(UmExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    if (winner != metatype) {
        if (winner->tp_new != type_new)
            return winner->tp_new(winner, args, kwds);
        metatype = winner;
    }

    UmRef bases_ref;
    if (nbases == 0) {
        bases_ref.reset(UmTuple_Pack(1, (UmObject *)&UmBaseObject_Type));
        if (!bases_ref)
            return nullptr;
        nbases = 1;
    } else {
        bases_ref.reset(new_ref(bases));
    }
    bases = bases_ref.get();

    UmTypeObject *base = select_base(bases);
    if (base == nullptr)
        return nullptr;
    if (!(base->tp_flags & UM_TPFLAGS_BASETYPE)) {
        UmErr_Format(UmExc_TypeError, "type '%.100s' is not an acceptable base type", base->tp_name);
        return nullptr;
    }

    SlotPlan plan;
    if (plan_slots(name, bases, base, dict, &plan) < 0)
        return nullptr;
    // The layout below must fit an int.
    if (plan.nslots > (INT_MAX - base->tp_basicsize) / kWord - 2) {
        UmErr_NoMemory();
        return nullptr;
    }

    UmRef typeref(metatype->tp_alloc(metatype, plan.nslots));
    if (!typeref)
        return nullptr;
    UmHeapTypeObject *et = (UmHeapTypeObject *)typeref.get();
    UmTypeObject *type = &et->ht_type;

    et->ht_name = new_ref(name);
    et->ht_slots = plan.names.release();

    type->tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HEAPTYPE | UM_TPFLAGS_BASETYPE;
    if (base->tp_flags & UM_TPFLAGS_HAVE_GC)
        type->tp_flags |= UM_TPFLAGS_HAVE_GC;
    if (base->tp_as_number == nullptr || (base->tp_flags & UM_TPFLAGS_CHECKTYPES))
        type->tp_flags |= UM_TPFLAGS_CHECKTYPES;

    type->tp_as_number = &et->ht_number;
    type->tp_as_sequence = &et->ht_sequence;
    type->tp_as_mapping = &et->ht_mapping;
    type->tp_as_buffer = &et->ht_buffer;
    type->tp_name = UmString_AS_STRING(name);

    type->tp_bases = new_ref(bases);
    Um_INCREF(base);
    type->tp_base = base;

    type->tp_dict = UmDict_Copy(dict);
    if (type->tp_dict == nullptr)
        return nullptr;
    dict = type->tp_dict;

    if (UmDict_GetItemString(dict, "__module__") == nullptr) {
        UmObject *globals = UmEval_GetGlobals();
        if (globals != nullptr) {
            UmObject *modname = UmDict_GetItemString(globals, "__name__");
            if (modname != nullptr && UmDict_SetItemString(dict, "__module__", modname) < 0)
                return nullptr;
        }
    }

    UmObject *doc = UmDict_GetItemString(dict, "__doc__");
    if (doc != nullptr && UmString_Check(doc)) {
        size_t n = (size_t)UmString_GET_SIZE(doc) + 1;
        char *tp_doc = (char *)UmObject_Malloc(n);
        if (tp_doc == nullptr) {
            UmErr_NoMemory();
            return nullptr;
        }
        memcpy(tp_doc, UmString_AS_STRING(doc), n);
        type->tp_doc = tp_doc;
    }

    // A plain function as __new__ is a static method.
    UmObject *newfunc_obj = UmDict_GetItemString(dict, "__new__");
    if (newfunc_obj != nullptr && UmFunction_Check(newfunc_obj)) {
        UmRef sm(UmStaticMethod_New(newfunc_obj));
        if (!sm || UmDict_SetItemString(dict, "__new__", sm.get()) < 0)
            return nullptr;
    }

    // Layout: the base's fields, the slots, the dictionary, the weak list.
    int slotoffset = base->tp_basicsize;
    UmMemberDef *mp = (UmMemberDef *)UmHeapType_GET_MEMBERS(et);
    for (int i = 0; i < plan.nslots; i++, mp++) {
        mp->name = UmString_AS_STRING(UmTuple_GET_ITEM(et->ht_slots, i));
        mp->type = T_OBJECT_EX;
        mp->offset = slotoffset;
        mp->flags = 0;
        mp->doc = nullptr;
        slotoffset += kWord;
    }
    if (plan.add_dict) {
        type->tp_dictoffset = base->tp_itemsize ? -(long)kWord : slotoffset;
        slotoffset += kWord;
    }
    if (plan.add_weak) {
        type->tp_weaklistoffset = slotoffset;
        slotoffset += kWord;
    }
    type->tp_basicsize = slotoffset;
    type->tp_itemsize = base->tp_itemsize;
    type->tp_members = (UmMemberDef *)UmHeapType_GET_MEMBERS(et);
    if (type->tp_weaklistoffset && type->tp_dictoffset)
        type->tp_getset = instance_getsets_full;
    else if (type->tp_weaklistoffset)
        type->tp_getset = instance_getsets_weakref_only;
    else if (type->tp_dictoffset)
        type->tp_getset = instance_getsets_dict_only;

    if (type->tp_dictoffset != 0 || plan.nslots > 0) {
        if (base->tp_getattr == nullptr && base->tp_getattro == nullptr)
            type->tp_getattro = UmObject_GenericGetAttr;
        if (base->tp_setattr == nullptr && base->tp_setattro == nullptr)
            type->tp_setattro = UmObject_GenericSetAttr;
    }
    type->tp_dealloc = heaptype_dealloc;

    // Collection is needed unless no instance variable is possible.
    if (!(type->tp_basicsize == (int)sizeof(UmObject) && type->tp_itemsize == 0))
        type->tp_flags |= UM_TPFLAGS_HAVE_GC;
    type->tp_alloc = UmType_GenericAlloc;
    if (type->tp_flags & UM_TPFLAGS_HAVE_GC) {
        type->tp_free = UmObject_GC_Del;
        type->tp_traverse = heaptype_traverse;
        type->tp_clear = heaptype_clear;
    } else {
        type->tp_free = UmObject_Free;
    }

    if (UmType_Ready(type) < 0)
        return nullptr;
    fixup_slot_dispatchers(type);
    return typeref.release();
}

}  // namespace

// ---------------------------------------------------------------------------
// The type `type`.

namespace {

UmObject *type_call(UmObject *self, UmObject *args, UmObject *kwds) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (type->tp_new == nullptr) {
        UmErr_Format(UmExc_TypeError, "cannot create '%.100s' instances", type->tp_name);
        return nullptr;
    }
    UmObject *obj = type->tp_new(type, args, kwds);
    if (obj == nullptr)
        return nullptr;
    // type(x) is not initialised.
    if (type == &UmType_Type && UmTuple_Check(args) && UmTuple_GET_SIZE(args) == 1 &&
        (kwds == nullptr || (UmDict_Check(kwds) && UmDict_Size(kwds) == 0)))
        return obj;
    // __new__ may return an object of another type: it is not initialised.
    if (!UmType_IsSubtype(obj->ob_type, type))
        return obj;
    type = obj->ob_type;
    if ((type->tp_flags & UM_TPFLAGS_HAVE_CLASS) && type->tp_init != nullptr &&
        type->tp_init(obj, args, kwds) < 0) {
        Um_DECREF(obj);
        return nullptr;
    }
    return obj;
}

// The name of an attribute access as a str (borrowed); null with a
// TypeError for anything but a str or unicode.
UmObject *attribute_name(UmObject *name) {
    if (UmString_Check(name))
        return name;
    if (UmUnicode_Check(name))
        return _UmUnicode_AsDefaultEncodedString(name, nullptr);
    UmErr_SetString(UmExc_TypeError, "attribute name must be string");
    return nullptr;
}

UmObject *type_getattro(UmObject *self, UmObject *name) {
    UmTypeObject *type = (UmTypeObject *)self;
    UmTypeObject *metatype = type->ob_type;
    name = attribute_name(name);
    if (name == nullptr)
        return nullptr;
    if (type->tp_dict == nullptr && UmType_Ready(type) < 0)
        return nullptr;

    // A data descriptor of the metatype wins.
    UmRef meta_attribute = UmRef::borrow(_UmType_Lookup(metatype, name));
    descrgetfunc meta_get = nullptr;
    if (meta_attribute) {
        meta_get = meta_attribute->ob_type->tp_descr_get;
        if (meta_get != nullptr && meta_attribute->ob_type->tp_descr_set != nullptr)
            return meta_get(meta_attribute.get(), self, (UmObject *)metatype);
    }

    // Then the type's own MRO, descriptors bound with no instance.
    UmObject *attribute = _UmType_Lookup(type, name);
    if (attribute != nullptr) {
        UmRef hold = UmRef::borrow(attribute);
        descrgetfunc local_get = attribute->ob_type->tp_descr_get;
        if (local_get != nullptr)
            return local_get(attribute, nullptr, self);
        return hold.release();
    }

    if (meta_get != nullptr)
        return meta_get(meta_attribute.get(), self, (UmObject *)metatype);
    if (meta_attribute)
        return meta_attribute.release();

    UmErr_Format(UmExc_AttributeError, "type object '%.50s' has no attribute '%.400s'", type->tp_name,
                 UmString_AS_STRING(name));
    return nullptr;
}

int type_setattro(UmObject *self, UmObject *name, UmObject *value) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!(type->tp_flags & UM_TPFLAGS_HEAPTYPE)) {
        UmErr_Format(UmExc_TypeError, "can't set attributes of built-in/extension type '%s'",
                     type->tp_name);
        return -1;
    }
    if (UmObject_GenericSetAttr(self, name, value) < 0)
        return -1;
    // The slots are matched by the interned name (names written through
    // the attribute protocol come interned; a direct __setattr__ call may
    // pass any str or a unicode).
    UmObject *key = UmUnicode_Check(name) ? _UmUnicode_AsDefaultEncodedString(name, nullptr) : name;
    if (key == nullptr || !UmString_Check(key)) {
        UmErr_Clear();
        return 0;
    }
    UmObject *k = UmString_CheckExact(key)
                      ? new_ref(key)
                      : UmString_FromStringAndSize(UmString_AS_STRING(key), UmString_GET_SIZE(key));
    if (k == nullptr)
        return -1;
    UmString_InternInPlace(&k);
    UmRef interned_key(k);
    return refresh_slots_named(type, interned_key.get());
}

UmObject *type_repr(UmObject *self) {
    UmTypeObject *type = (UmTypeObject *)self;
    UmRef mod(type_module_for_repr(type));
    UmRef name(type_short_name(type));
    if (!name)
        return nullptr;
    const char *kind = (type->tp_flags & UM_TPFLAGS_HEAPTYPE) ? "class" : "type";
    if (!is_builtin_module(mod.get()))
        return UmString_FromFormat("<%s '%s.%s'>", kind, UmString_AS_STRING(mod.get()),
                                   UmString_AS_STRING(name.get()));
    return UmString_FromFormat("<%s '%s'>", kind, type->tp_name);
}

int type_compare(UmObject *v, UmObject *w) {
    uintptr_t a = (uintptr_t)v, b = (uintptr_t)w;
    return a < b ? -1 : (a > b ? 1 : 0);
}

long type_hash(UmObject *self) {
    return _Um_HashPointer(self);
}

UmObject *type_get_name(UmObject *self, void *) {
    return type_short_name((UmTypeObject *)self);
}

// Refuses changes to a static type and deletions.
int check_set_special_type_attr(UmTypeObject *type, UmObject *value, const char *name) {
    if (!(type->tp_flags & UM_TPFLAGS_HEAPTYPE)) {
        UmErr_Format(UmExc_TypeError, "can't set %s.%s", type->tp_name, name);
        return 0;
    }
    if (value == nullptr) {
        UmErr_Format(UmExc_TypeError, "can't delete %s.%s", type->tp_name, name);
        return 0;
    }
    return 1;
}

int type_set_name(UmObject *self, UmObject *value, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__name__"))
        return -1;
    if (!UmString_Check(value)) {
        UmErr_Format(UmExc_TypeError, "can only assign string to %s.__name__, not '%s'", type->tp_name,
                     value->ob_type->tp_name);
        return -1;
    }
    if (strlen(UmString_AS_STRING(value)) != (size_t)UmString_GET_SIZE(value)) {
        UmErr_SetString(UmExc_ValueError, "__name__ must not contain null bytes");
        return -1;
    }
    UmHeapTypeObject *et = (UmHeapTypeObject *)type;
    UmObject *old = et->ht_name;
    et->ht_name = new_ref(value);
    type->tp_name = UmString_AS_STRING(value);
    Um_DECREF(old);
    return 0;
}

UmObject *type_get_module(UmObject *self, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE) {
        UmObject *mod = type->tp_dict != nullptr ? UmDict_GetItemString(type->tp_dict, "__module__")
                                                 : nullptr;
        if (mod == nullptr) {
            UmErr_SetString(UmExc_AttributeError, "__module__");
            return nullptr;
        }
        return new_ref(mod);
    }
    const char *s = strrchr(type->tp_name, '.');
    if (s != nullptr)
        return UmString_FromStringAndSize(type->tp_name, (int)(s - type->tp_name));
    return UmString_FromString("__builtin__");
}

int type_set_module(UmObject *self, UmObject *value, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__module__"))
        return -1;
    return UmDict_SetItemString(type->tp_dict, "__module__", value);
}

UmObject *type_get_bases(UmObject *self, void *) {
    UmObject *bases = ((UmTypeObject *)self)->tp_bases;
    return new_ref(bases != nullptr ? bases : Um_None);
}

int type_set_bases(UmObject *self, UmObject *value, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__bases__"))
        return -1;
    if (!UmTuple_Check(value)) {
        UmErr_Format(UmExc_TypeError, "can only assign tuple to %s.__bases__, not %s", type->tp_name,
                     value->ob_type->tp_name);
        return -1;
    }
    if (UmTuple_GET_SIZE(value) == 0) {
        UmErr_Format(UmExc_TypeError, "can only assign non-empty tuple to %s.__bases__, not ()",
                     type->tp_name);
        return -1;
    }
    for (int i = 0; i < UmTuple_GET_SIZE(value); i++) {
        UmObject *ob = UmTuple_GET_ITEM(value, i);
        if (!is_classic_class(ob) && !UmType_Check(ob)) {
            UmErr_Format(UmExc_TypeError, "%s.__bases__ must be tuple of old- or new-style classes, not '%s'",
                         type->tp_name, ob->ob_type->tp_name);
            return -1;
        }
        if (UmType_Check(ob) && UmType_IsSubtype((UmTypeObject *)ob, type)) {
            UmErr_SetString(UmExc_TypeError, "a __bases__ item causes an inheritance cycle");
            return -1;
        }
    }
    UmTypeObject *new_base = select_base(value);
    if (new_base == nullptr)
        return -1;
    if (!compatible_for_assignment(type->tp_base, new_base, "__bases__"))
        return -1;

    UmObject *old_bases = type->tp_bases;
    UmTypeObject *old_base = type->tp_base;
    UmObject *old_mro = type->tp_mro;
    type->tp_bases = new_ref(value);
    Um_INCREF(new_base);
    type->tp_base = new_base;

    UmRef undo(UmList_New(0));
    UmObject *new_mro = undo ? compute_mro(type) : nullptr;
    if (new_mro != nullptr) {
        type->tp_mro = new_mro;
        if (recompute_subclass_mros(type, undo.get()) == 0) {
            // Committed: move the type between the subclass lists.
            int r = 0;
            if (old_bases != nullptr) {
                for (int i = UmTuple_GET_SIZE(old_bases) - 1; i >= 0; i--) {
                    UmObject *b = UmTuple_GET_ITEM(old_bases, i);
                    if (UmType_Check(b))
                        remove_subclass((UmTypeObject *)b, type);
                }
            }
            for (int i = UmTuple_GET_SIZE(value) - 1; i >= 0; i--) {
                UmObject *b = UmTuple_GET_ITEM(value, i);
                if (UmType_Check(b) && add_subclass((UmTypeObject *)b, type) < 0)
                    r = -1;
            }
            UmObject *etype, *evalue, *etb;
            UmErr_Fetch(&etype, &evalue, &etb);
            refresh_all_slots(type);
            UmErr_Restore(etype, evalue, etb);
            Um_XDECREF(old_bases);
            Um_XDECREF(old_base);
            Um_XDECREF(old_mro);
            return r;
        }
        undo_subclass_mros(undo.get());
    }
    // Failed: everything goes back as it was.
    Um_DECREF(type->tp_bases);
    Um_DECREF(type->tp_base);
    if (type->tp_mro != old_mro)
        Um_XDECREF(type->tp_mro);
    type->tp_bases = old_bases;
    type->tp_base = old_base;
    type->tp_mro = old_mro;
    return -1;
}

UmObject *type_get_dict(UmObject *self, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (type->tp_dict == nullptr)
        return new_ref(Um_None);
    return UmDictProxy_New(type->tp_dict);
}

UmObject *type_get_doc(UmObject *self, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!(type->tp_flags & UM_TPFLAGS_HEAPTYPE) && type->tp_doc != nullptr)
        return UmString_FromString(type->tp_doc);
    UmObject *result = type->tp_dict != nullptr ? UmDict_GetItemString(type->tp_dict, "__doc__") : nullptr;
    if (result == nullptr)
        return new_ref(Um_None);
    descrgetfunc f = result->ob_type->tp_descr_get;
    if (f != nullptr) {
        UmRef hold = UmRef::borrow(result);
        return f(result, nullptr, self);
    }
    return new_ref(result);
}

UmObject *type_subclasses(UmObject *self, UmObject *) {
    return live_subclasses((UmTypeObject *)self);
}

void type_dealloc(UmObject *self) {
    // Only classes get here: static types are never released.
    UmTypeObject *type = (UmTypeObject *)self;
    UmHeapTypeObject *et = (UmHeapTypeObject *)self;
    UmObject_GC_UnTrack(type);
    if (type->tp_weaklist != nullptr)
        UmObject_ClearWeakRefs(self);
    Um_XDECREF(type->tp_base);
    Um_XDECREF(type->tp_dict);
    Um_XDECREF(type->tp_bases);
    Um_XDECREF(type->tp_mro);
    Um_XDECREF(type->tp_cache);
    Um_XDECREF(type->tp_subclasses);
    if (type->tp_doc != nullptr)
        UmObject_Free((void *)type->tp_doc);
    Um_XDECREF(et->ht_name);
    Um_XDECREF(et->ht_slots);
    type->ob_type->tp_free(self);
}

int type_traverse(UmObject *self, visitproc visit, void *arg) {
    UmTypeObject *type = (UmTypeObject *)self;
    Um_VISIT(type->tp_dict);
    Um_VISIT(type->tp_cache);
    Um_VISIT(type->tp_mro);
    Um_VISIT(type->tp_bases);
    Um_VISIT(type->tp_base);
    return 0;
}

int type_clear(UmObject *self) {
    // The MRO tuple holds the type itself: dropping it breaks the cycle.
    UmTypeObject *type = (UmTypeObject *)self;
    Um_CLEAR(type->tp_mro);
    return 0;
}

int type_is_gc(UmObject *self) {
    return (((UmTypeObject *)self)->tp_flags & UM_TPFLAGS_HEAPTYPE) != 0;
}

UmMemberDef type_members[] = {
    {"__basicsize__", T_INT, UM_MEMBER_OFFSET(UmTypeObject, tp_basicsize), READONLY, nullptr},
    {"__itemsize__", T_INT, UM_MEMBER_OFFSET(UmTypeObject, tp_itemsize), READONLY, nullptr},
    {"__flags__", T_LONG, UM_MEMBER_OFFSET(UmTypeObject, tp_flags), READONLY, nullptr},
    {"__weakrefoffset__", T_LONG, UM_MEMBER_OFFSET(UmTypeObject, tp_weaklistoffset), READONLY, nullptr},
    {"__base__", T_OBJECT, UM_MEMBER_OFFSET(UmTypeObject, tp_base), READONLY, nullptr},
    {"__dictoffset__", T_LONG, UM_MEMBER_OFFSET(UmTypeObject, tp_dictoffset), READONLY, nullptr},
    {"__mro__", T_OBJECT, UM_MEMBER_OFFSET(UmTypeObject, tp_mro), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

UmGetSetDef type_getsets[] = {
    {"__name__", type_get_name, type_set_name, nullptr, nullptr},
    {"__bases__", type_get_bases, type_set_bases, nullptr, nullptr},
    {"__module__", type_get_module, type_set_module, nullptr, nullptr},
    {"__dict__", type_get_dict, nullptr, nullptr, nullptr},
    {"__doc__", type_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMethodDef type_methods[] = {
    {"mro", type_mro, METH_NOARGS, "mro() -> list\nreturn a type's method resolution order"},
    {"__subclasses__", type_subclasses, METH_NOARGS, "__subclasses__() -> list of immediate subclasses"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

UmTypeObject UmType_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "type",
    .tp_basicsize = sizeof(UmHeapTypeObject),
    .tp_itemsize = sizeof(UmMemberDef),
    .tp_dealloc = type_dealloc,
    .tp_compare = type_compare,
    .tp_repr = type_repr,
    .tp_hash = type_hash,
    .tp_call = type_call,
    .tp_getattro = type_getattro,
    .tp_setattro = type_setattro,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "type(object) -> the object's type\ntype(name, bases, dict) -> a new type",
    .tp_traverse = type_traverse,
    .tp_clear = type_clear,
    .tp_weaklistoffset = offsetof(UmTypeObject, tp_weaklist),
    .tp_methods = type_methods,
    .tp_members = type_members,
    .tp_getset = type_getsets,
    .tp_dictoffset = offsetof(UmTypeObject, tp_dict),
    .tp_new = type_new,
    .tp_free = UmObject_GC_Del,
    .tp_is_gc = type_is_gc,
};

// ---------------------------------------------------------------------------
// The type `super`: attribute lookup along the MRO of an object's class,
// starting after a given class.

namespace {

typedef struct {
    UmObject_HEAD
    UmTypeObject *type;      // the class invoking super()
    UmObject *obj;           // the instance (or class) bound, or null
    UmTypeObject *obj_type;  // the type whose MRO is searched, or null
} UmSuperObject;

UmMemberDef super_members[] = {
    {"__thisclass__", T_OBJECT, UM_MEMBER_OFFSET(UmSuperObject, type), READONLY,
     "the class invoking super()"},
    {"__self__", T_OBJECT, UM_MEMBER_OFFSET(UmSuperObject, obj), READONLY,
     "the instance invoking super(); may be None"},
    {"__self_class__", T_OBJECT, UM_MEMBER_OFFSET(UmSuperObject, obj_type), READONLY,
     "the type of the instance invoking super(); may be None"},
    {nullptr, 0, 0, 0, nullptr},
};

// super(super, super(...)) nests without limit; deep ones are freed from
// the deferred chain.
void super_dealloc(UmObject *self) {
    UmSuperObject *su = (UmSuperObject *)self;
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    Um_XDECREF(su->obj);
    Um_XDECREF(su->type);
    Um_XDECREF(su->obj_type);
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(self)
}

UmObject *super_repr(UmObject *self) {
    UmSuperObject *su = (UmSuperObject *)self;
    if (su->obj_type != nullptr)
        return UmString_FromFormat("<super: <class '%s'>, <%s object>>",
                                   su->type != nullptr ? su->type->tp_name : "NULL",
                                   su->obj_type->tp_name);
    return UmString_FromFormat("<super: <class '%s'>, NULL>",
                               su->type != nullptr ? su->type->tp_name : "NULL");
}

UmObject *super_getattro(UmObject *self, UmObject *name) {
    UmSuperObject *su = (UmSuperObject *)self;
    bool skip = su->obj_type == nullptr ||
                (UmString_Check(name) && UmString_GET_SIZE(name) == 9 &&
                 strcmp(UmString_AS_STRING(name), "__class__") == 0);
    if (!skip) {
        UmTypeObject *starttype = su->obj_type;
        // Held: the lookups may run code that changes the order.
        UmRef mro = UmRef::borrow(starttype->tp_mro);
        int n = mro ? UmTuple_GET_SIZE(mro.get()) : 0;
        int i;
        for (i = 0; i < n; i++) {
            if (UmTuple_GET_ITEM(mro.get(), i) == (UmObject *)su->type)
                break;
        }
        for (i++; i < n; i++) {
            UmObject *dict = mro_entry_dict(UmTuple_GET_ITEM(mro.get(), i));
            if (dict == nullptr)
                continue;
            UmObject *res = UmDict_GetItem(dict, name);
            if (res == nullptr)
                continue;
            UmRef hold = UmRef::borrow(res);
            descrgetfunc f = res->ob_type->tp_descr_get;
            if (f == nullptr)
                return hold.release();
            // A class-level super binds with no instance.
            UmObject *inst = su->obj == (UmObject *)su->obj_type ? nullptr : su->obj;
            return f(res, inst, (UmObject *)starttype);
        }
    }
    return UmObject_GenericGetAttr(self, name);
}

UmObject *class_str;

// The type whose MRO a super object for type and obj searches: obj itself
// when it is a subclass of type, else obj's type, else the class obj claims
// through __class__. New reference, or null with a TypeError.
UmTypeObject *super_target_type(UmTypeObject *type, UmObject *obj) {
    if (UmType_Check(obj) && UmType_IsSubtype((UmTypeObject *)obj, type))
        return (UmTypeObject *)new_ref(obj);
    if (UmType_IsSubtype(obj->ob_type, type))
        return (UmTypeObject *)new_ref((UmObject *)obj->ob_type);
    if (interned(&class_str, "__class__") != nullptr) {
        UmRef class_attr(UmObject_GetAttr(obj, class_str));
        if (class_attr && UmType_Check(class_attr.get()) &&
            (UmTypeObject *)class_attr.get() != obj->ob_type &&
            UmType_IsSubtype((UmTypeObject *)class_attr.get(), type))
            return (UmTypeObject *)class_attr.release();
    }
    UmErr_Clear();
    UmErr_SetString(UmExc_TypeError, "super(type, obj): obj must be an instance or subtype of type");
    return nullptr;
}

UmObject *super_descr_get(UmObject *self, UmObject *obj, UmObject *) {
    UmSuperObject *su = (UmSuperObject *)self;
    if (obj == nullptr || obj == Um_None || su->obj != nullptr)
        return new_ref(self);
    if (su->ob_type != &UmSuper_Type)
        // A subclass of super is called to make the bound form.
        return UmObject_CallFunction((UmObject *)su->ob_type, "OO", su->type, obj);
    UmTypeObject *obj_type = super_target_type(su->type, obj);
    if (obj_type == nullptr)
        return nullptr;
    UmRef noargs(UmTuple_New(0));
    UmSuperObject *newobj =
        noargs ? (UmSuperObject *)UmSuper_Type.tp_new(&UmSuper_Type, noargs.get(), nullptr) : nullptr;
    if (newobj == nullptr) {
        Um_DECREF(obj_type);
        return nullptr;
    }
    Um_INCREF(su->type);
    newobj->type = su->type;
    newobj->obj = new_ref(obj);
    newobj->obj_type = obj_type;
    return (UmObject *)newobj;
}

int super_init(UmObject *self, UmObject *args, UmObject *) {
    UmSuperObject *su = (UmSuperObject *)self;
    UmTypeObject *type;
    UmObject *obj = nullptr;
    if (!UmArg_ParseTuple(args, "O!|O:super", &UmType_Type, &type, &obj))
        return -1;
    if (obj == Um_None)
        obj = nullptr;
    UmTypeObject *obj_type = nullptr;
    if (obj != nullptr) {
        obj_type = super_target_type(type, obj);
        if (obj_type == nullptr)
            return -1;
    }
    // Initialising again replaces (and releases) the earlier fields.
    UmTypeObject *old_type = su->type;
    UmObject *old_obj = su->obj;
    UmTypeObject *old_obj_type = su->obj_type;
    Um_INCREF(type);
    su->type = type;
    Um_XINCREF(obj);
    su->obj = obj;
    su->obj_type = obj_type;
    Um_XDECREF(old_type);
    Um_XDECREF(old_obj);
    Um_XDECREF(old_obj_type);
    return 0;
}

int super_traverse(UmObject *self, visitproc visit, void *arg) {
    UmSuperObject *su = (UmSuperObject *)self;
    Um_VISIT(su->obj);
    Um_VISIT(su->type);
    Um_VISIT(su->obj_type);
    return 0;
}

const char super_doc[] =
    "super(type) -> unbound super object\n"
    "super(type, obj) -> bound super object; requires isinstance(obj, type)\n"
    "super(type, type2) -> bound super object; requires issubclass(type2, type)\n"
    "Typical use to call a cooperative superclass method:\n"
    "class C(B):\n"
    "    def meth(self, arg):\n"
    "        super(C, self).meth(arg)";

}  // namespace

UmTypeObject UmSuper_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "super",
    .tp_basicsize = sizeof(UmSuperObject),
    .tp_itemsize = 0,
    .tp_dealloc = super_dealloc,
    .tp_repr = super_repr,
    .tp_getattro = super_getattro,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = super_doc,
    .tp_traverse = super_traverse,
    .tp_members = super_members,
    .tp_descr_get = super_descr_get,
    .tp_init = super_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_GC_Del,
};
