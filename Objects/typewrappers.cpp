// The slot wrappers of native types: each publishes one native slot as a
// special method, adapting a method call (self, argument tuple) to the
// slot's signature.
#include <string.h>

#define UM_SOURCE_FILE "Objects/typeobject"
#include "Umbrix.h"
#include "typeimpl.hpp"
#include "umref.hpp"

namespace umtype {

// The wrappers that read items with UmTuple_GET_ITEM test nothing afterwards, so this has to
// return 1 first. The size must equal n exactly: with n = 1, an empty tuple and a pair both end in
// TypeError. An args object that is not exactly a tuple gives SystemError, because no ordinary
// method call produces one.
static int check_num_args(UmObject *args, int n) {
    if (!UmTuple_CheckExact(args)) {
        UmErr_SetString(UmExc_SystemError, "UmArg_UnpackTuple() argument list is not a tuple");
        return 0;
    }
    if (n == UmTuple_GET_SIZE(args))
        return 1;
    UmErr_Format(UmExc_TypeError, "expected %d arguments, got %d", n, UmTuple_GET_SIZE(args));
    return 0;
}

// The slot arrives as void * with no record of its signature, so the caller has to name the
// function type the slot really has; a call through a wrong type is undefined behavior. The step
// through void (*)(void) keeps it a conversion between function pointer types.
template <typename F>
static F as(void *wrapped) {
    return (F)(void (*)(void))wrapped;
}

// Slots that report success as an int have no object to hand back, so their wrappers return None
// as a new reference.
static UmObject *none_result() {
    Um_INCREF(Um_None);
    return Um_None;
}

UmObject *wrap_lenfunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 0))
        return nullptr;
    // A result of -1 counts as failure only when an error is also set, since the int alone cannot
    // tell the two cases apart.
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
    // The slot type is that of wrap_lenfunc, but the number is reduced to a truth value: a slot
    // result of 5 becomes True here and stays 5 there.
    return UmBool_FromLong(res);
}

UmObject *wrap_binaryfunc(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    return as<binaryfunc>(wrapped)(self, UmTuple_GET_ITEM(args, 0));
}

// Without UM_TPFLAGS_CHECKTYPES a binary number slot may assume both
// operands have its type, so other operands are answered NotImplemented.
static bool operand_accepted(UmObject *self, UmObject *other) {
    // With the flag set on self's type, whatever other is goes straight to the slot, which then
    // has to check it. Without it, other must be an instance of self's type or of a subtype. Only
    // self's flags are consulted, for the reflected wrapper as well.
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

// The reflected form has self as the right operand, so the slot receives the arguments swapped.
// For 10 - 3 answered by the right operand, self is 3 and other is 10, and the slot is called with
// (10, 3) and yields 7, not -7.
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
    // Both pointers start out borrowed. A coercion slot that returns 0 leaves new references in a
    // and b, possibly to other objects; with a negative or positive result there is nothing to
    // release.
    UmObject *a = self, *b = UmTuple_GET_ITEM(args, 0);
    int ok = as<coercion>(wrapped)(&a, &b);
    if (ok < 0)
        return nullptr;
    if (ok > 0)
        Um_RETURN_NOTIMPLEMENTED;
    UmObject *res = UmTuple_New(2);
    // The tuple takes over both references once they are stored, so they must be dropped by hand
    // only on this path, where there is no tuple to own them.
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
    // The modulus is optional and None stands for its absence: x.__pow__(y) reaches the slot as
    // (x, y, None).
    UmObject *other, *third = Um_None;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    return as<ternaryfunc>(wrapped)(self, other, third);
}

UmObject *wrap_ternaryfunc_r(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *other, *third = Um_None;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    // Only the first two operands trade places; the modulus stays third.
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
static int getindex(UmObject *self, UmObject *arg) {
    long i = UmInt_AsLong(arg);
    if (i == -1 && UmErr_Occurred())
        return -1;
    // With a length of 5, index -1 becomes 4, while -7 becomes -2 and goes to the slot still
    // negative. If the type has no sq_length, a negative index is passed on unchanged.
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
    // A result of -1 can be a genuine index, for example -6 on a sequence of length 5, so the
    // error indicator has to be asked too.
    if (i == -1 && UmErr_Occurred())
        return nullptr;
    return as<intargfunc>(wrapped)(self, i);
}

UmObject *wrap_intintargfunc(UmObject *self, UmObject *args, void *wrapped) {
    int i, j;
    if (!UmArg_ParseTuple(args, "ii", &i, &j))
        return nullptr;
    // Both bounds reach the slot as parsed; unlike the item wrappers, nothing here adds the length
    // to a negative one.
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
    // Assignment and deletion share one slot, and a null value is what tells the slot to delete.
    // The slice, mapping, attribute and descriptor deleters below rely on the same convention. The
    // assigning wrappers take the value from the argument tuple, so deletion by way of None cannot
    // happen: None is a real object.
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
    // A compare slot may read both objects as its own type. The other operand is therefore
    // accepted if its type uses the very same slot function, or if it is an instance of self's
    // type or a subtype; otherwise the TypeError comes before the call.
    if (other->ob_type->tp_compare != f && !UmObject_TypeCheck(other, self->ob_type)) {
        UmErr_Format(UmExc_TypeError, "%s.__cmp__(x,y) requires y to be a '%s', not a '%s'",
                     self->ob_type->tp_name, self->ob_type->tp_name, other->ob_type->tp_name);
        return nullptr;
    }
    int res = f(self, other);
    // The result is not examined, because -1 is also the ordinary answer for "less than"; the
    // error indicator alone decides.
    if (UmErr_Occurred())
        return nullptr;
    return UmInt_FromLong(res);
}

// The attribute write of one native type must not be applied to an object
// of another: the first static type above self's classes must use func.
static int hackcheck(UmObject *self, setattrofunc func, const char *what) {
    UmTypeObject *type = self->ob_type;
    // Classes created at run time carry the heap flag and are skipped. If the first static type
    // below them in the base chain has its own tp_setattro, calling a more general type's function
    // on the object would bypass it, so that is refused. A chain without a static type passes.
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

// The argument tuple and keywords go through whole and uncounted, since the slot has the same
// calling form and does its own parsing.
UmObject *wrap_call(UmObject *self, UmObject *args, void *wrapped, UmObject *kwds) {
    return as<ternaryfunc>(wrapped)(self, args, kwds);
}

// The wrapper signature has no room for the comparison operator, so it is compiled in as Op,
// giving one function per operator. The body is visible only in this source file, so the explicit
// instantiations below are what other source files can link to; a further operator would need its
// own line there.
template <int Op>
UmObject *wrap_richcmp(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 1))
        return nullptr;
    return as<richcmpfunc>(wrapped)(self, UmTuple_GET_ITEM(args, 0), Op);
}

template UmObject *wrap_richcmp<Um_LT>(UmObject *, UmObject *, void *);
template UmObject *wrap_richcmp<Um_LE>(UmObject *, UmObject *, void *);
template UmObject *wrap_richcmp<Um_EQ>(UmObject *, UmObject *, void *);
template UmObject *wrap_richcmp<Um_NE>(UmObject *, UmObject *, void *);
template UmObject *wrap_richcmp<Um_GT>(UmObject *, UmObject *, void *);
template UmObject *wrap_richcmp<Um_GE>(UmObject *, UmObject *, void *);

UmObject *wrap_next(UmObject *self, UmObject *args, void *wrapped) {
    if (!check_num_args(args, 0))
        return nullptr;
    UmObject *res = as<iternextfunc>(wrapped)(self);
    // An iterator slot may signal exhaustion by returning null without an error, but a method call
    // that returns null must have an exception set, so StopIteration is supplied. An error the
    // slot did set is left alone.
    if (res == nullptr && !UmErr_Occurred())
        UmErr_SetNone(UmExc_StopIteration);
    return res;
}

UmObject *wrap_descr_get(UmObject *self, UmObject *args, void *wrapped) {
    UmObject *obj, *type = nullptr;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &obj, &type))
        return nullptr;
    // Script code cannot pass null, so None stands for it in both positions. None with a type
    // means access through the class; None for both, or None with the type left out, names nothing
    // to bind to and is rejected.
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
    // The slot reports only success or failure, so __init__ yields None, whatever the initializer
    // did with the arguments.
    if (as<initproc>(wrapped)(self, args, kwds) < 0)
        return nullptr;
    return none_result();
}

// The function behind T.__new__(S, ...): checks that S is a type derived
// from T whose nearest static ancestor allocates as T does, then calls T's
// tp_new for S with the remaining arguments.
UmObject *tp_new_wrapper(UmObject *self, UmObject *args, UmObject *kwds) {
    // Here self is the type T that publishes __new__, not an instance. Anything else means the
    // method object was built wrongly in C, which is treated as fatal rather than raised.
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
    // Example: D is a run-time class over static type B, which has its own tp_new.
    // object.__new__(D) finds B as staticbase, sees that the two tp_new differ and raises, naming
    // B.__new__ instead; otherwise B's part of the new object would be left without its own
    // set-up.
    if (staticbase == nullptr || staticbase->tp_new != type->tp_new) {
        UmErr_Format(UmExc_TypeError, "%s.__new__(%s) is not safe, use %s.__new__()", type->tp_name,
                     subtype->tp_name, staticbase != nullptr ? staticbase->tp_name : "?");
        return nullptr;
    }
    // Two null slots compare equal in the test above, so a type that cannot be instantiated is
    // caught here, before the call through a null pointer.
    if (type->tp_new == nullptr) {
        UmErr_Format(UmExc_TypeError, "cannot create '%.100s' instances", subtype->tp_name);
        return nullptr;
    }
    // S was passed as the first positional argument but tp_new takes it separately, so it is cut
    // off: T.__new__(S, 1, 2) calls tp_new with S and (1, 2). The UmRef keeps the slice alive
    // during the call and releases it afterwards.
    UmRef rest(UmTuple_GetSlice(args, 1, UmTuple_GET_SIZE(args)));
    if (!rest)
        return nullptr;
    return type->tp_new(subtype, rest.get(), kwds);
}

// The METH_KEYWORDS flag matches the three-parameter signature of tp_new_wrapper, and the entry of
// nulls ends the table.
UmMethodDef tp_new_methoddef[] = {
    {"__new__", UmCFunction_CAST(tp_new_wrapper), METH_KEYWORDS,
     "T.__new__(S, ...) -> a new object with type S, a subtype of T"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace umtype
