// The slot functions of classes: each looks its special method up on the
// object's type (never in the instance dictionary), binds it, calls it and
// converts the result to what the slot returns.
#include <stdint.h>
#include <string.h>

// Carries operations that the runtime starts through a type's slots to the methods a class
// defines. Slots with a fixed argument shape go through call_method, where a missing method is an
// error, or call_maybe, where it becomes NotImplemented so that the other operand can be tried.
// Other slots take the bound method from lookup_maybe or lookup_method and choose their own
// fallback. Slots with two operands compare an operand's slot pointer with their own address to
// decide whose method may be asked. Method names are kept as interned objects in static variables,
// shared by later calls.
#define UM_SOURCE_FILE "Objects/typeobject"
#include "Umbrix.h"
#include "typeimpl.hpp"
#include "umref.hpp"

namespace umtype {

// Special lookup: the name along the type's MRO, bound to self through the
// found object's tp_descr_get. New reference, or null (an error is set only
// when interning or binding failed).
static UmObject *lookup_maybe(UmObject *self, const char *name, UmObject **cache) {
    // Once this succeeds *cache holds the name object, which lookup_method relies on when it
    // raises AttributeError.
    if (interned(cache, name) == nullptr)
        return nullptr;
    // The result is borrowed from the type, so both ways out below have to produce a reference of
    // their own.
    UmObject *res = _UmType_Lookup(self->ob_type, *cache);
    if (res == nullptr)
        return nullptr;
    descrgetfunc f = res->ob_type->tp_descr_get;
    // A class attribute whose type has no tp_descr_get is handed back unbound, so a later call
    // does not receive self.
    if (f == nullptr)
        return new_ref(res);
    // The binding may run code that drops the class attribute.
    UmRef hold = UmRef::borrow(res);
    return f(res, self, (UmObject *)self->ob_type);
}

// As lookup_maybe, with AttributeError (the name object) when not found.
static UmObject *lookup_method(UmObject *self, const char *name, UmObject **cache) {
    UmObject *res = lookup_maybe(self, name, cache);
    // A null without a pending error means "not found"; an error from interning or binding is left
    // as it is.
    if (res == nullptr && !UmErr_Occurred())
        UmErr_SetObject(UmExc_AttributeError, *cache);
    return res;
}

// Returns a new tuple, or null when building failed, because UmObject_Call takes its positional
// arguments as a tuple.
static UmObject *build_args(const char *format, va_list va) {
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
        // The tuple takes over the reference to args, so it is released by hand only on the
        // failure path above.
        UmTuple_SET_ITEM(t, 0, args);
        args = t;
    }
    return args;
}

// Takes over the caller's reference to func and releases it on every path, also when the arguments
// cannot be built. Callers must not release func afterwards.
static UmObject *call_bound(UmObject *func, const char *format, va_list va) {
    UmRef f(func);
    UmRef args(build_args(format, va));
    if (!args)
        return nullptr;
    return UmObject_Call(f.get(), args.get(), nullptr);
}

// Calls the special method name of self with arguments built from format.
static UmObject *call_method(UmObject *self, const char *name, UmObject **cache, const char *format, ...) {
    UmObject *func = lookup_method(self, name, cache);
    if (func == nullptr)
        return nullptr;
    // Started only after the lookup has succeeded, so the early return above needs no va_end.
    va_list va;
    va_start(va, format);
    UmObject *res = call_bound(func, format, va);
    va_end(va);
    return res;
}

// As call_method, but a method that is not found gives NotImplemented.
static UmObject *call_maybe(UmObject *self, const char *name, UmObject **cache, const char *format, ...) {
    UmObject *func = lookup_maybe(self, name, cache);
    if (func == nullptr) {
        // Only a plain absence may turn into NotImplemented; a real error must reach the caller as
        // null.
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
static UmObject *call_with(UmObject *func, UmObject *a, UmObject *b = nullptr, UmObject *c = nullptr) {
    // The first null ends the argument list: call_with(f, x) gives n = 1 and call_with(f, x, y)
    // gives n = 2. A null b hides c, so a caller with an absent middle argument has to pass
    // Um_None.
    int n = b == nullptr ? 1 : (c == nullptr ? 2 : 3);
    UmRef args(UmTuple_New(n));
    if (!args)
        return nullptr;
    UmObject *items[3] = {a, b, c};
    // The tuple takes over one reference per item, while a, b and c still belong to the caller;
    // hence new_ref.
    for (int i = 0; i < n; i++)
        UmTuple_SET_ITEM(args.get(), i, new_ref(items[i]));
    // Some callers pass a function borrowed from the class, and the call itself may remove it from
    // there. The extra reference keeps it alive until the call returns.
    UmRef hold = UmRef::borrow(func);
    return UmObject_Call(func, args.get(), nullptr);
}

// Does not hold func itself: the caller must keep its reference until this returns.
UmObject *call_noargs(UmObject *func) {
    UmRef args(UmTuple_New(0));
    if (!args)
        return nullptr;
    return UmObject_Call(func, args.get(), nullptr);
}

// Whether the reflected method name of right's type is one that left's type
// does not share (so that a subclass's own reflected method is tried first).
// Errors are cleared.
static bool reflected_overrides(UmObject *left, UmObject *right, const char *name) {
    // Read through the type objects, so inherited methods count as well. If both types yield equal
    // objects, the right one adds nothing of its own and the result is false.
    UmRef b(UmObject_GetAttrString((UmObject *)right->ob_type, name));
    if (!b) {
        UmErr_Clear();
        return false;
    }
    UmRef a(UmObject_GetAttrString((UmObject *)left->ob_type, name));
    // Right has the method and left has none, which counts as overriding.
    if (!a) {
        UmErr_Clear();
        return true;
    }
    // A comparison that fails is treated as "not overridden", which keeps the normal left-first
    // order.
    int ok = UmObject_RichCompareBool(a.get(), b.get(), Um_NE);
    if (ok < 0) {
        UmErr_Clear();
        return false;
    }
    return ok != 0;
}

// Whether the number slot of o's type selected by get is f.
template <typename Get, typename F>
static bool slot_is(UmObject *o, Get get, F f) {
    // The table pointer may be null for types without number slots, so it is tested before get
    // reads from it.
    UmNumberMethods *nb = o->ob_type->tp_as_number;
    return nb != nullptr && get(nb) == f;
}

// The rule shared by the two-operand number slots: the reflected method of
// the right operand goes first only when its class is a proper subclass of
// the left's and supplies its own reflected method.
template <typename Get, typename F>
static UmObject *binary_op(UmObject *self, UmObject *other, Get get, F me, const char *lname,
                    UmObject **lcache, const char *rname, UmObject **rcache) {
    // True only for operands of different types where the right one also dispatches through this
    // slot. For 1 + x, with x of such a class, self is the integer: the block below is skipped and
    // x's reflected method is called at the end.
    bool do_other = self->ob_type != other->ob_type && slot_is(other, get, me);
    if (slot_is(self, get, me)) {
        // UmType_IsSubtype would also accept equal types, but do_other has already excluded them,
        // so this means a proper subclass.
        if (do_other && UmType_IsSubtype(other->ob_type, self->ob_type) &&
            reflected_overrides(self, other, rname)) {
            // A null result differs from Um_NotImplemented and is returned at once, so an
            // exception stops the search.
            UmObject *r = call_maybe(other, rname, rcache, "(O)", self);
            if (r != Um_NotImplemented)
                return r;
            Um_DECREF(r);
            // The reflected method has declined; clearing the flag keeps it from being called a
            // second time after the left method.
            do_other = false;
        }
        UmObject *r = call_maybe(self, lname, lcache, "(O)", other);
        // With equal types there is no other class to ask, so even NotImplemented is passed on,
        // together with its reference.
        if (r != Um_NotImplemented || other->ob_type == self->ob_type)
            return r;
        Um_DECREF(r);
    }
    if (do_other)
        return call_maybe(other, rname, rcache, "(O)", self);
    Um_RETURN_NOTIMPLEMENTED;
}

// S supplies the slot selector and the two method names. Each instantiation has its own address,
// which binary_op compares with the operands' slots, and its own pair of name caches.
template <typename S>
UmObject *slot_nb_binary(UmObject *self, UmObject *other) {
    static UmObject *lcache, *rcache;
    return binary_op(self, other, S::get, &slot_nb_binary<S>, S::left, &lcache, S::right, &rcache);
}

// The template body is visible only in this source file, so every slot has to be instantiated
// explicitly for other files to link to it.
#define UM_INSTANTIATE_BINARY_SLOT(Tag, field, lname, rname) \
    template UmObject *slot_nb_binary<Tag>(UmObject *, UmObject *);
UM_TYPE_BINARY_SLOTS(UM_INSTANTIATE_BINARY_SLOT)
#undef UM_INSTANTIATE_BINARY_SLOT

UmObject *slot_nb_power(UmObject *self, UmObject *other, UmObject *modulus) {
    static UmObject *pow_str, *rpow_str;
    auto get = [](UmNumberMethods *nb) { return nb->nb_power; };
    // With no modulus this is an ordinary two-operand slot and follows the full left and reflected
    // order.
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

// Each expansion defines a separate function with its own static cache, so two slots never share a
// name object. A missing method surfaces as AttributeError through call_method.
UM_TYPE_UNARY_SLOTS(UM_SLOT0)
UM_TYPE_ONEARG_SLOTS(UM_SLOT1)
#undef UM_SLOT0
#undef UM_SLOT1

UmObject *slot_nb_inplace_power(UmObject *self, UmObject *other, UmObject *) {
    // The third slot argument is ignored; __ipow__ receives only the other operand.
    static UmObject *cache;
    return call_method(self, "__ipow__", &cache, "(O)", other);
}

// The count is boxed as an integer, so the class sees an ordinary __mul__ call and cannot tell it
// came through the sequence slot.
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
    // -1 is both a possible value and the error mark, so the error state decides. A __len__ that
    // returns -1 passes this test and gets the ValueError below.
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
    // The slot receives a C int, while the method expects an object. func is already bound, so the
    // index is its only argument.
    UmRef index(UmInt_FromLong(i));
    if (!index)
        return nullptr;
    return call_with(func.get(), index.get());
}

UmObject *slot_sq_slice(UmObject *self, int i, int j) {
    static UmObject *cache;
    return call_method(self, "__getslice__", &cache, "(ii)", i, j);
}

// A null value means deletion, which selects __delitem__. The method's result is dropped; only
// whether the call succeeded matters.
int slot_sq_ass_item(UmObject *self, int index, UmObject *value) {
    static UmObject *del_str, *set_str;
    UmRef res(value == nullptr ? call_method(self, "__delitem__", &del_str, "(i)", index)
                               : call_method(self, "__setitem__", &set_str, "(iO)", index, value));
    return res ? 0 : -1;
}

// Null again means deletion, here of the range from i to j.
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
        // The method may return any object; its truth value becomes the answer.
        return UmObject_IsTrue(res.get());
    }
    if (UmErr_Occurred())
        return -1;
    // Without __contains__ the value is searched for by iterating over self.
    return _UmSequence_IterSearch(self, value, UM_ITERSEARCH_CONTAINS);
}

// Calls the same two methods as slot_sq_ass_item, but passes the key object through unchanged
// instead of boxing an index.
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
        // __nonzero__ is missing without an error, so the length decides. If __len__ is missing
        // too, the object counts as true.
        func.reset(lookup_maybe(self, "__len__", &len_str));
        if (!func)
            return UmErr_Occurred() ? -1 : 1;
    }
    UmRef res(call_noargs(func.get()));
    if (!res)
        return -1;
    // This check also covers a result that came from __len__. A length of 3 passes and gives 1
    // below, a length of 0 gives 0.
    if (!UmInt_CheckExact(res.get()) && !UmBool_Check(res.get())) {
        UmErr_Format(UmExc_TypeError, "__nonzero__ should return bool or int, returned %s",
                     res->ob_type->tp_name);
        return -1;
    }
    return UmObject_IsTrue(res.get());
}

// Stores the items of a coercion result (a 2-tuple) through pa and pb.
static int coerce_result(UmObject *r, UmObject **pa, UmObject **pb, bool swapped) {
    // Checked before anything is stored, so pa and pb stay untouched on failure. With swapped set,
    // the tuple came from the right operand's method and its own value is first: for (b2, a2),
    // item 1 goes to pa and item 0 to pb.
    if (!UmTuple_Check(r) || UmTuple_GET_SIZE(r) != 2) {
        UmErr_SetString(UmExc_TypeError, "__coerce__ didn't return a 2-tuple");
        return -1;
    }
    *pa = new_ref(UmTuple_GET_ITEM(r, swapped ? 1 : 0));
    *pb = new_ref(UmTuple_GET_ITEM(r, swapped ? 0 : 1));
    return 0;
}

// Returns 0 when a and b were replaced by new references, 1 when neither operand could coerce, and
// -1 on error. The originals are not released here.
int slot_nb_coerce(UmObject **a, UmObject **b) {
    static UmObject *coerce_str;
    // a and b are both input and output, so the operands are copied out before anything is
    // written.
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
static int call_cmp_method(UmObject *self, UmObject *other) {
    static UmObject *cmp_str;
    UmRef func(lookup_maybe(self, "__cmp__", &cmp_str));
    if (!func) {
        // Any lookup error is dropped here too, so the caller sees it as "not defined".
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
    // Reduced to the sign, so 17 gives 1 and -5 gives -1. A value returned by the method can
    // therefore never be mistaken for the codes -2 and 2.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

UmObject *slot_tp_repr(UmObject *self) {
    static UmObject *cache;
    UmRef func(lookup_method(self, "__repr__", &cache));
    if (func)
        return call_noargs(func.get());
    // lookup_method has left an error behind, which must go before a result is returned normally.
    UmErr_Clear();
    return UmString_FromFormat("<%s object at %p>", self->ob_type->tp_name, (void *)self);
}

UmObject *slot_tp_str(UmObject *self) {
    static UmObject *str_cache, *repr_cache;
    UmRef func(lookup_method(self, "__str__", &str_cache));
    if (func)
        return call_noargs(func.get());
    UmErr_Clear();
    // __repr__ stands in for a missing __str__, and the type name with the address is the last
    // resort.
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
        // -1 is reserved for errors in the hash slot, so a genuine hash of -1 becomes -2. With an
        // error pending, h stays -1.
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
    // A class that defines equality or ordering but no __hash__ is refused, since a hash by
    // address could differ for objects that compare equal.
    if (func) {
        UmErr_SetString(UmExc_TypeError, "unhashable type");
        return -1;
    }
    UmErr_Clear();
    // No custom comparison exists, so identity is enough and the address serves as the hash.
    return _Um_HashPointer(self);
}

UmObject *slot_tp_call(UmObject *self, UmObject *args, UmObject *kwds) {
    static UmObject *cache;
    UmRef func(lookup_method(self, "__call__", &cache));
    if (!func)
        return nullptr;
    // A __call__ that is an instance of the class itself (or leads back
    // to one) calls this slot again without a frame to count.
    if (Um_EnterRecursiveCall(" in __call__"))
        return nullptr;
    // The result is stored first so that the recursion count is lowered on failure as well.
    UmObject *res = UmObject_Call(func.get(), args, kwds);
    Um_LeaveRecursiveCall();
    return res;
}

UmObject *slot_tp_getattro(UmObject *self, UmObject *name) {
    static UmObject *cache;
    return call_method(self, "__getattribute__", &cache, "(O)", name);
}

static UmObject *getattr_str, *getattribute_str;

// The attribute hook of classes that define __getattr__: the ordinary read
// (the class's __getattribute__, or the generic read) and, on
// AttributeError, __getattr__.
UmObject *slot_tp_getattr_hook(UmObject *self, UmObject *name) {
    UmTypeObject *tp = self->ob_type;
    if (interned(&getattr_str, "__getattr__") == nullptr ||
        interned(&getattribute_str, "__getattribute__") == nullptr)
        return nullptr;
    // This lookup does not bind, unlike lookup_maybe, so self is passed explicitly as the first
    // argument in the calls below.
    UmObject *getattr = _UmType_Lookup(tp, getattr_str);
    if (getattr == nullptr) {
        // Without __getattr__ the plain call of __getattribute__ does.
        tp->tp_getattro = slot_tp_getattro;
        // The slot has just been replaced, so later reads through this type skip the hook.
        return slot_tp_getattro(self, name);
    }
    // The ordinary read below can run code that removes __getattr__ from the class, yet getattr
    // may still be needed after it.
    UmRef hold_getattr = UmRef::borrow(getattr);
    UmObject *getattribute = _UmType_Lookup(tp, getattribute_str);
    UmObject *res;
    // If __getattribute__ is absent or merely wraps the generic read, the C function is called
    // directly, without building an argument tuple.
    if (getattribute == nullptr ||
        (getattribute->ob_type == &UmWrapperDescr_Type &&
         ((UmWrapperDescrObject *)getattribute)->d_wrapped == (void *)UmObject_GenericGetAttr))
        res = UmObject_GenericGetAttr(self, name);
    else
        res = call_with(getattribute, self, name);
    // Only AttributeError leads to __getattr__; other exceptions from the ordinary read go to the
    // caller unchanged.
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

// Indexed by the comparison code, so the order must match the numbering of the Um_LT to Um_GE
// constants, as must the table below.
static constexpr const char *kRichcmpNames[] = {"__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__"};
// The operator to use once the operands change places: a < b is asked of b as b > a, so Um_LT maps
// to Um_GT. Equality and inequality map to themselves.
static constexpr int kSwappedOp[] = {Um_GT, Um_GE, Um_EQ, Um_NE, Um_LT, Um_LE};
static UmObject *richcmp_cache[6];

// Asks one operand only. A failed lookup becomes NotImplemented, so the caller can go on to the
// other side.
static UmObject *half_richcompare(UmObject *self, UmObject *other, int op) {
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
    // Also reached when both operands have the same type: for a < b, a's __lt__ is tried first,
    // then b's __gt__ with a as the argument.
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
    // __getitem__ was looked up only to prove that it exists; the iterator is given self, not the
    // bound method.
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
        // With no __get__ left, the object itself is the value of the attribute.
        return new_ref(self);
    }
    // An absent instance or type is passed as None, because call_with would take a null as the end
    // of the arguments.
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
    // A result other than None only causes a warning; initialisation fails only if issuing that
    // warning reports an error.
    if (res.get() != Um_None && UmErr_Warn(UmExc_RuntimeWarning, "__init__() should return None") < 0)
        return -1;
    return 0;
}

UmObject *slot_tp_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static UmObject *cache;
    if (interned(&cache, "__new__") == nullptr)
        return nullptr;
    // Read as an attribute of the type itself, not through the type's own type, so no instance is
    // involved and the class has to be passed explicitly.
    UmRef func(UmObject_GetAttr((UmObject *)type, cache));
    if (!func)
        return nullptr;
    int n = UmTuple_GET_SIZE(args);
    // One place more than args, for the class in front: arguments (1, 2) become (type, 1, 2).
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
    // Deallocation can happen while an exception is pending. It is set aside so that __del__
    // starts without it, and put back at the end.
    UmErr_Fetch(&etype, &evalue, &etb);
    UmObject *del = lookup_maybe(self, "__del__", &cache);
    if (del != nullptr) {
        UmObject *res = call_noargs(del);
        // The deallocator has no caller to pass an exception to, so a failing __del__ is only
        // reported.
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

}  // namespace umtype

// Returns -1, 0 or 1, and -2 for an error. Its own address in tp_compare marks the types whose
// __cmp__ may be asked.
int _UmObject_SlotCompare(UmObject *self, UmObject *other) {
    if (self->ob_type->tp_compare == _UmObject_SlotCompare) {
        int c = umtype::call_cmp_method(self, other);
        // The range includes -2, so an error is returned at once; only 2, meaning no answer, moves
        // on to the other operand.
        if (c >= -2 && c <= 1)
            return c;
    }
    if (other->ob_type->tp_compare == _UmObject_SlotCompare) {
        int c = umtype::call_cmp_method(other, self);
        // Tested before the negation below, which would otherwise turn the error code -2 into 2.
        if (c < -1)
            return -2;
        // The operands were swapped, so the sign is turned round: if other reports 1, being
        // greater than self, the result is -1.
        if (c <= 1)
            return -c;
    }
    // Neither side gave an answer, so the addresses decide, and 0 means the very same object. The
    // casts are needed because C++ does not specify the order of unrelated pointers under <.
    return ((uintptr_t)self < (uintptr_t)other) ? -1 : ((uintptr_t)self > (uintptr_t)other) ? 1 : 0;
}
