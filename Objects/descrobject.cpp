// Descriptors published in type dictionaries (method, class-method, member,
// get/set and slot-wrapper descriptors), the bound slot wrapper
// ("method-wrapper"), property, and the read-only dictproxy view.
#include <string.h>

#define UM_SOURCE_FILE "Objects/descrobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

namespace {

// The fallback "?" keeps error messages and reprs printable when d_name is null or not a str. The
// returned pointer belongs to d_name, so it must not be freed or kept longer than the descriptor.
const char *descr_name(UmDescrObject *d) {
    if (d->d_name != nullptr && UmString_Check(d->d_name))
        return UmString_AS_STRING(d->d_name);
    return "?";
}

const char *descr_owner(UmDescrObject *d) {
    return d->d_type != nullptr ? d->d_type->tp_name : "?";
}

// Shared by the five descriptor types. The null-tolerant releases matter because descr_new drops a
// descriptor whose d_name is still null. The definition record (d_method, d_member, d_getset or
// d_base) is not released here: the descriptor merely points at it.
void descr_dealloc(UmObject *op) {
    UmDescrObject *d = (UmDescrObject *)op;
    // Untracking comes first so that the collector cannot visit the object while its references
    // are being dropped.
    UmObject_GC_UnTrack(d);
    Um_XDECREF(d->d_type);
    Um_XDECREF(d->d_name);
    UmObject_GC_Del(d);
}

// The owner type holds the descriptor in its dictionary and the descriptor holds the type, which
// makes a cycle the collector has to see. The name is a str and cannot lead back here, so it is
// not visited.
int descr_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(((UmDescrObject *)op)->d_type);
    return 0;
}

// The format must take exactly two strings, the name first and the owner second: for "append" on
// list, method_repr gives "<method 'append' of 'list' objects>".
UmObject *descr_repr(UmDescrObject *d, const char *format) {
    return UmString_FromFormat(format, descr_name(d), descr_owner(d));
}

UmObject *method_repr(UmObject *op) {
    return descr_repr((UmDescrObject *)op, "<method '%s' of '%s' objects>");
}

UmObject *member_repr(UmObject *op) {
    return descr_repr((UmDescrObject *)op, "<member '%s' of '%s' objects>");
}

UmObject *getset_repr(UmObject *op) {
    return descr_repr((UmDescrObject *)op, "<attribute '%s' of '%s' objects>");
}

UmObject *wrapperdescr_repr(UmObject *op) {
    return descr_repr((UmDescrObject *)op, "<slot wrapper '%s' of '%s' objects>");
}

// The shared first step of the read side: a null instance gives the
// descriptor itself, an instance of another type an error. Returns true when
// *pres holds the final answer (or null with the error).
bool descr_check(UmDescrObject *d, UmObject *obj, UmObject **pres) {
    if (obj == nullptr) {
        // The caller of a tp_descr_get slot receives a new reference, so returning the descriptor
        // itself needs its own count.
        Um_INCREF(d);
        *pres = (UmObject *)d;
        return true;
    }
    if (!UmObject_TypeCheck(obj, d->d_type)) {
        UmErr_Format(UmExc_TypeError, "descriptor '%s' for '%s' objects doesn't apply to '%s' object",
                     descr_name(d), descr_owner(d), obj->ob_type->tp_name);
        *pres = nullptr;
        return true;
    }
    return false;
}

// The write side and the unbound call hand the instance to native code that
// assumes the owner's layout, so the instance's real type must be the owner
// or derive from it (an object merely claiming the class through __class__
// is refused). Returns 0 when it does, -1 with the error otherwise.
int descr_setcheck(UmDescrObject *d, UmObject *obj) {
    if (!UmObject_TypeCheck(obj, d->d_type)) {
        UmErr_Format(UmExc_TypeError,
                     "descriptor '%.200s' for '%.100s' objects doesn't apply to '%.100s' object",
                     descr_name(d), descr_owner(d), obj->ob_type->tp_name);
        return -1;
    }
    return 0;
}

// Runs on attribute access. Through an instance it gives a builtin function with obj as its self;
// through the type, obj is null and descr_check hands back the descriptor, whose later call goes
// through methoddescr_call.
UmObject *method_get(UmObject *op, UmObject *obj, UmObject *) {
    UmMethodDescrObject *d = (UmMethodDescrObject *)op;
    UmObject *res;
    if (descr_check((UmDescrObject *)d, obj, &res))
        return res;
    return UmCFunction_NewEx(d->d_method, obj, nullptr);
}

// Binds to a type where method_get binds to an instance. The type comes from the third argument,
// or from obj when that is null, and has to be the owner or a subtype of it. With a subclass of
// dict as the type, the native function receives that subclass as its self, not dict.
UmObject *classmethod_get(UmObject *op, UmObject *obj, UmObject *type) {
    UmMethodDescrObject *d = (UmMethodDescrObject *)op;
    UmDescrObject *dd = (UmDescrObject *)d;
    if (type == nullptr) {
        if (obj == nullptr) {
            UmErr_Format(UmExc_TypeError,
                         "descriptor '%s' for type '%s' needs either an object or a type",
                         descr_name(dd), descr_owner(dd));
            return nullptr;
        }
        type = (UmObject *)obj->ob_type;
    }
    // This test has to precede the subtype test, which casts the argument to UmTypeObject and
    // reads it as one.
    if (!UmType_Check(type)) {
        UmErr_Format(UmExc_TypeError, "descriptor '%s' for type '%s' needs a type, not a '%s' as arg 2",
                     descr_name(dd), descr_owner(dd), type->ob_type->tp_name);
        return nullptr;
    }
    if (!UmType_IsSubtype((UmTypeObject *)type, d->d_type)) {
        UmErr_Format(UmExc_TypeError, "descriptor '%s' for type '%s' doesn't apply to type '%s'",
                     descr_name(dd), descr_owner(dd), ((UmTypeObject *)type)->tp_name);
        return nullptr;
    }
    return UmCFunction_NewEx(d->d_method, type, nullptr);
}

// The instance is passed as a raw base address to which the member's offset applies. An object of
// another layout would make that read unrelated memory, so descr_check must run first.
UmObject *member_get(UmObject *op, UmObject *obj, UmObject *) {
    UmMemberDescrObject *d = (UmMemberDescrObject *)op;
    UmObject *res;
    if (descr_check((UmDescrObject *)d, obj, &res))
        return res;
    return UmMember_GetOne((const char *)obj, d->d_member);
}

// The instance check comes before the test for a getter, so a wrong instance is reported as such
// even when the attribute is unreadable. gs_closure is handed to the getter unchanged, which lets
// one function serve several table entries.
UmObject *getset_get(UmObject *op, UmObject *obj, UmObject *) {
    UmGetSetDescrObject *d = (UmGetSetDescrObject *)op;
    UmObject *res;
    if (descr_check((UmDescrObject *)d, obj, &res))
        return res;
    if (d->d_getset->gs_get != nullptr)
        return d->d_getset->gs_get(obj, d->d_getset->gs_closure);
    UmErr_Format(UmExc_TypeError, "attribute '%.300s' of '%.100s' objects is not readable",
                 descr_name((UmDescrObject *)d), descr_owner((UmDescrObject *)d));
    return nullptr;
}

// Gives a method-wrapper that holds both this descriptor and obj. The native slot function does
// not run until that object is called, in wrapper_call.
UmObject *wrapperdescr_get(UmObject *op, UmObject *obj, UmObject *) {
    UmObject *res;
    if (descr_check((UmDescrObject *)op, obj, &res))
        return res;
    return UmWrapper_New(op, obj);
}

// A null value is a request to delete, by the convention of the tp_descr_set slot. It is passed on
// as it is, leaving UmMember_SetOne to decide what that means for the member's type.
int member_set(UmObject *op, UmObject *obj, UmObject *value) {
    UmMemberDescrObject *d = (UmMemberDescrObject *)op;
    if (descr_setcheck((UmDescrObject *)d, obj) < 0)
        return -1;
    return UmMember_SetOne((char *)obj, d->d_member, value);
}

// A null value means deletion and reaches gs_set unchanged, so each setter has to expect it. An
// entry without a setter refuses assignment and deletion alike, with a TypeError.
int getset_set(UmObject *op, UmObject *obj, UmObject *value) {
    UmGetSetDescrObject *d = (UmGetSetDescrObject *)op;
    if (descr_setcheck((UmDescrObject *)d, obj) < 0)
        return -1;
    if (d->d_getset->gs_set != nullptr)
        return d->d_getset->gs_set(obj, value, d->d_getset->gs_closure);
    UmErr_Format(UmExc_TypeError, "attribute '%.300s' of '%.100s' objects is not writable",
                 descr_name((UmDescrObject *)d), descr_owner((UmDescrObject *)d));
    return -1;
}

// The unbound call of a method or wrapper descriptor: checks the first
// argument, binds it and calls the bound form with the rest.
UmObject *call_unbound(UmDescrObject *d, UmObject *args, UmObject *kwds, bool wrapper) {
    int argc = UmTuple_GET_SIZE(args);
    if (argc < 1) {
        UmErr_Format(UmExc_TypeError, "descriptor '%.300s' of '%.100s' object needs an argument",
                     descr_name(d), descr_owner(d));
        return nullptr;
    }
    UmObject *self = UmTuple_GET_ITEM(args, 0);
    if (!UmObject_TypeCheck(self, d->d_type)) {
        UmErr_Format(UmExc_TypeError,
                     "descriptor '%.200s' requires a '%.100s' object but received a '%.100s'",
                     descr_name(d), descr_owner(d), self->ob_type->tp_name);
        return nullptr;
    }
    // The bound form is an ordinary new object held by a UmRef, so it is released on every way
    // out, including a failed slice.
    UmRef func(wrapper ? UmWrapper_New((UmObject *)d, self)
                       : UmCFunction_NewEx(((UmMethodDescrObject *)d)->d_method, self, nullptr));
    if (!func)
        return nullptr;
    // With args (lst, 3), argc is 2 and the slice from 1 to 2 gives (3,), so lst arrives as self
    // and is not passed twice. With a lone argument the slice is an empty tuple.
    UmRef rest(UmTuple_GetSlice(args, 1, argc));
    if (!rest)
        return nullptr;
    return UmEval_CallObjectWithKeywords(func.get(), rest.get(), kwds);
}

UmObject *methoddescr_call(UmObject *op, UmObject *args, UmObject *kwds) {
    return call_unbound((UmDescrObject *)op, args, kwds, false);
}

UmObject *wrapperdescr_call(UmObject *op, UmObject *args, UmObject *kwds) {
    return call_unbound((UmDescrObject *)op, args, kwds, true);
}

// Calling the descriptor directly binds the owner type itself, so no argument is used up as self
// and args is passed on whole. A subclass is taken into account by classmethod_get, not here.
UmObject *classmethoddescr_call(UmObject *op, UmObject *args, UmObject *kwds) {
    UmMethodDescrObject *d = (UmMethodDescrObject *)op;
    UmRef func(UmCFunction_NewEx(d->d_method, (UmObject *)d->d_type, nullptr));
    if (!func)
        return nullptr;
    return UmEval_CallObjectWithKeywords(func.get(), args, kwds);
}

// Returns a new reference either way. None has to be counted like any other object, since the
// caller will release what it gets.
UmObject *doc_or_none(const char *doc) {
    if (doc == nullptr) {
        Um_INCREF(Um_None);
        return Um_None;
    }
    return UmString_FromString(doc);
}

UmObject *method_get_doc(UmObject *op, void *) {
    return doc_or_none(((UmMethodDescrObject *)op)->d_method->ml_doc);
}

UmObject *member_get_doc(UmObject *op, void *) {
    return doc_or_none(((UmMemberDescrObject *)op)->d_member->doc);
}

UmObject *getset_get_doc(UmObject *op, void *) {
    return doc_or_none(((UmGetSetDescrObject *)op)->d_getset->gs_doc);
}

// The text comes from the slot record in d_base, which is shared by the descriptors made from that
// record.
UmObject *wrapperdescr_get_doc(UmObject *op, void *) {
    return doc_or_none(((UmWrapperDescrObject *)op)->d_base->doc);
}

// One table serves all five descriptor types. Its offsets are those of UmDescrObject, so each
// concrete descriptor struct must start with the same fields in the same order.
UmMemberDef descr_members[] = {
    {"__objclass__", T_OBJECT, UM_MEMBER_OFFSET(UmDescrObject, d_type), READONLY, nullptr},
    {"__name__", T_OBJECT, UM_MEMBER_OFFSET(UmDescrObject, d_name), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Used by both the method and the class-method descriptor types, which share the
// UmMethodDescrObject layout that method_get_doc casts to.
UmGetSetDef method_getset[] = {
    {"__doc__", method_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmGetSetDef member_getset[] = {
    {"__doc__", member_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmGetSetDef getset_getset[] = {
    {"__doc__", getset_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmGetSetDef wrapperdescr_getset[] = {
    {"__doc__", wrapperdescr_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// UM_TPFLAGS_BASETYPE is left out, so scripts cannot subclass the types that use these flags. That
// is why their deallocators may call UmObject_GC_Del directly instead of going through tp_free.
constexpr long kDescrFlags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC;

}  // namespace

// There is no tp_descr_set, so this is a non-data descriptor: an entry of the same name in an
// instance's own dictionary hides the method.
UmTypeObject UmMethodDescr_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "method_descriptor",
    .tp_basicsize = sizeof(UmMethodDescrObject),
    .tp_dealloc = descr_dealloc,
    .tp_repr = method_repr,
    .tp_call = methoddescr_call,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kDescrFlags,
    .tp_traverse = descr_traverse,
    .tp_members = descr_members,
    .tp_getset = method_getset,
    .tp_descr_get = method_get,
};

// Differs from the method descriptor in tp_call and tp_descr_get, which bind a type instead of an
// instance. The struct, repr and docstring getter are the same.
UmTypeObject UmClassMethodDescr_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "classmethod_descriptor",
    .tp_basicsize = sizeof(UmMethodDescrObject),
    .tp_dealloc = descr_dealloc,
    .tp_repr = method_repr,
    .tp_call = classmethoddescr_call,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kDescrFlags,
    .tp_traverse = descr_traverse,
    .tp_members = descr_members,
    .tp_getset = method_getset,
    .tp_descr_get = classmethod_get,
};

// Having tp_descr_set makes this a data descriptor, which takes precedence over an instance
// dictionary entry of the same name. No tp_call is given, because the descriptor stands for a
// value in the instance.
UmTypeObject UmMemberDescr_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "member_descriptor",
    .tp_basicsize = sizeof(UmMemberDescrObject),
    .tp_dealloc = descr_dealloc,
    .tp_repr = member_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kDescrFlags,
    .tp_traverse = descr_traverse,
    .tp_members = descr_members,
    .tp_getset = member_getset,
    .tp_descr_get = member_get,
    .tp_descr_set = member_set,
};

// Also a data descriptor, even for entries without a setter: assigning to such an attribute
// reaches getset_set and fails there instead of landing in the instance dictionary.
UmTypeObject UmGetSetDescr_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "getset_descriptor",
    .tp_basicsize = sizeof(UmGetSetDescrObject),
    .tp_dealloc = descr_dealloc,
    .tp_repr = getset_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kDescrFlags,
    .tp_traverse = descr_traverse,
    .tp_members = descr_members,
    .tp_getset = getset_getset,
    .tp_descr_get = getset_get,
    .tp_descr_set = getset_set,
};

// A non-data descriptor like the method descriptor. An access through an instance leads to
// wrapperdescr_get, a direct call to wrapperdescr_call, and both end in a method-wrapper.
UmTypeObject UmWrapperDescr_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "wrapper_descriptor",
    .tp_basicsize = sizeof(UmWrapperDescrObject),
    .tp_dealloc = descr_dealloc,
    .tp_repr = wrapperdescr_repr,
    .tp_call = wrapperdescr_call,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kDescrFlags,
    .tp_traverse = descr_traverse,
    .tp_members = descr_members,
    .tp_getset = wrapperdescr_getset,
    .tp_descr_get = wrapperdescr_get,
};

namespace {

// Allocates a descriptor of the given type for the owner and the entry name;
// null (nothing half-built left behind) when allocation or interning fails.
// interned: the name as an interned str when the caller has one (borrowed),
// which saves making and looking up a new str for every descriptor.
UmDescrObject *descr_new(UmTypeObject *descrtype, UmTypeObject *type, const char *name,
                         UmObject *interned = nullptr) {
    UmDescrObject *d = (UmDescrObject *)UmType_GenericAlloc(descrtype, 0);
    if (d == nullptr)
        return nullptr;
    // The descriptor owns a reference to its type, released in descr_dealloc. A null type is
    // tolerated here and in descr_owner.
    Um_XINCREF(type);
    d->d_type = type;
    // The borrowed name gets its own count, since descr_dealloc releases d_name whichever way it
    // was obtained. When it is given, the C string name is not looked at.
    Um_XINCREF(interned);
    d->d_name = interned != nullptr ? interned : UmString_InternFromString(name);
    // By now d_type is set and d_name is null, a state descr_dealloc can handle, so dropping the
    // single reference undoes everything.
    if (d->d_name == nullptr) {
        Um_DECREF(d);
        return nullptr;
    }
    return d;
}

}  // namespace

// The descriptor keeps the pointer to the method record and copies nothing, so the record must
// outlive it; static tables fit this. The record-specific field is filled in after descr_new
// returns, and on failure the null is passed on with the error set. The three constructors that
// follow work the same way.
UmObject *UmDescr_NewMethod(UmTypeObject *type, UmMethodDef *method) {
    UmMethodDescrObject *d =
        (UmMethodDescrObject *)descr_new(&UmMethodDescr_Type, type, method->ml_name);
    if (d != nullptr)
        d->d_method = method;
    return (UmObject *)d;
}

UmObject *UmDescr_NewClassMethod(UmTypeObject *type, UmMethodDef *method) {
    UmMethodDescrObject *d =
        (UmMethodDescrObject *)descr_new(&UmClassMethodDescr_Type, type, method->ml_name);
    if (d != nullptr)
        d->d_method = method;
    return (UmObject *)d;
}

UmObject *UmDescr_NewMember(UmTypeObject *type, UmMemberDef *member) {
    UmMemberDescrObject *d =
        (UmMemberDescrObject *)descr_new(&UmMemberDescr_Type, type, member->name);
    if (d != nullptr)
        d->d_member = member;
    return (UmObject *)d;
}

UmObject *UmDescr_NewGetSet(UmTypeObject *type, UmGetSetDef *getset) {
    UmGetSetDescrObject *d =
        (UmGetSetDescrObject *)descr_new(&UmGetSetDescr_Type, type, getset->gs_name);
    if (d != nullptr)
        d->d_getset = getset;
    return (UmObject *)d;
}

// base describes the slot (name, docstring, flags and calling function), while wrapped is the
// type's own slot function. The two stay apart until wrapper_call passes wrapped to base's
// function, so one record can serve many types. Neither is copied or freed here.
UmObject *UmDescr_NewWrapper(UmTypeObject *type, struct wrapperbase *base, void *wrapped) {
    // The slot table keeps its names interned; a record of other origin
    // may not.
    UmObject *name = base->name_strobj;
    // The exact type is tested first, so that the interned state is read from a plain str. A
    // missing, subclassed or uninterned name becomes null, and descr_new then interns base->name
    // instead.
    if (name != nullptr && !(UmString_CheckExact(name) && UmString_CHECK_INTERNED(name)))
        name = nullptr;
    UmWrapperDescrObject *d =
        (UmWrapperDescrObject *)descr_new(&UmWrapperDescr_Type, type, base->name, name);
    if (d != nullptr) {
        d->d_base = base;
        d->d_wrapped = wrapped;
    }
    return (UmObject *)d;
}

// ---------------------------------------------------------------------------
// method-wrapper: a slot wrapper bound to an object.

namespace {

// Both fields are owned references, set once in UmWrapper_New. wrapper_call relies on mw_descr
// being a wrapper descriptor and on mw_self being an instance of its owner type.
typedef struct {
    UmObject_HEAD
    UmWrapperDescrObject *mw_descr;
    UmObject *mw_self;
} UmMethodWrapperObject;

// A chain of method-wrappers (f.__call__.__call__...) can be as long as a
// script likes; its tail is freed from the deferred chain, not recursively.
void wrapper_dealloc(UmObject *op) {
    UmMethodWrapperObject *wp = (UmMethodWrapperObject *)op;
    // Untracking has to happen before the trashcan block: the object may be set aside there to be
    // freed later, and the collector must not come across it in the meantime.
    UmObject_GC_UnTrack(wp);
    Um_TRASHCAN_SAFE_BEGIN(wp)
    Um_XDECREF(wp->mw_descr);
    Um_XDECREF(wp->mw_self);
    UmObject_GC_Del(wp);
    Um_TRASHCAN_SAFE_END(wp)
}

// mw_self can be any object, including one that stores this wrapper as an attribute, so both
// references are reported to let such cycles be found.
int wrapper_traverse(UmObject *op, visitproc visit, void *arg) {
    UmMethodWrapperObject *wp = (UmMethodWrapperObject *)op;
    Um_VISIT(wp->mw_descr);
    Um_VISIT(wp->mw_self);
    return 0;
}

// Builds a new str on each access from the slot record's C name; the descriptor's d_name is not
// used.
UmObject *wrapper_get_name(UmObject *op, void *) {
    return UmString_FromString(((UmMethodWrapperObject *)op)->mw_descr->d_base->name);
}

UmObject *wrapper_get_doc(UmObject *op, void *) {
    return doc_or_none(((UmMethodWrapperObject *)op)->mw_descr->d_base->doc);
}

// The end of the slot-wrapper path. The record's function receives the bound object, the argument
// tuple and the raw slot pointer; its job is to unpack the arguments and call that slot with the
// right C signature.
UmObject *wrapper_call(UmObject *op, UmObject *args, UmObject *kwds) {
    UmMethodWrapperObject *wp = (UmMethodWrapperObject *)op;
    // x.__call__.__call__... nests wrappers without frames.
    if (_UmEval_CheckCStack() < 0)
        return nullptr;
    struct wrapperbase *def = wp->mw_descr->d_base;
    void *wrapped = wp->mw_descr->d_wrapped;
    // This flag alone tells which signature the stored function has. Setting it on a
    // three-argument function, or omitting it on a four-argument one, would call through the wrong
    // type.
    if (def->flags & UmWrapperFlag_KEYWORDS) {
        wrapperfunc_kwds wk = (wrapperfunc_kwds)(void (*)(void))def->wrapper;
        return wk(wp->mw_self, args, wrapped, kwds);
    }
    // Both a null kwds and an empty dict count as no keywords, so a call such as f(**{}) is
    // accepted. Anything that is not a dict is refused along with a non-empty one.
    if (kwds != nullptr && (!UmDict_Check(kwds) || UmDict_Size(kwds) != 0)) {
        UmErr_Format(UmExc_TypeError, "wrapper %s doesn't take keyword arguments", def->name);
        return nullptr;
    }
    return def->wrapper(wp->mw_self, args, wrapped);
}

UmMethodDef wrapper_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

UmGetSetDef wrapper_getsets[] = {
    {"__name__", wrapper_get_name, nullptr, nullptr, nullptr},
    {"__doc__", wrapper_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

UmTypeObject UmMethodWrapper_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "method-wrapper",
    .tp_basicsize = sizeof(UmMethodWrapperObject),
    .tp_dealloc = wrapper_dealloc,
    .tp_call = wrapper_call,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kDescrFlags,
    .tp_traverse = wrapper_traverse,
    .tp_methods = wrapper_methods,
    .tp_getset = wrapper_getsets,
};

// Makes no type checks: d must be a wrapper descriptor and self an instance of its owner.
// wrapperdescr_get and call_unbound test the instance before they come here.
UmObject *UmWrapper_New(UmObject *d, UmObject *self) {
    UmMethodWrapperObject *wp = UmObject_GC_New(UmMethodWrapperObject, &UmMethodWrapper_Type);
    if (wp == nullptr)
        return nullptr;
    Um_INCREF(d);
    wp->mw_descr = (UmWrapperDescrObject *)d;
    Um_INCREF(self);
    wp->mw_self = self;
    // Tracking waits until both fields are filled, because the collector may traverse the object
    // from then on and would otherwise follow uninitialised pointers.
    UmObject_GC_Track(wp);
    return (UmObject *)wp;
}

// ---------------------------------------------------------------------------
// property

namespace {

// A null function field means that the operation is not supported. property_store turns a None
// given for a function into that null, so the access code needs one test. prop_doc may hold None
// itself.
typedef struct {
    UmObject_HEAD
    UmObject *prop_get;
    UmObject *prop_set;
    UmObject *prop_del;
    UmObject *prop_doc;
} UmPropertyObject;

// The functions can be inspected but not replaced by assignment. Calling __init__ again is the way
// by which they change.
UmMemberDef property_members[] = {
    {"fget", T_OBJECT, UM_MEMBER_OFFSET(UmPropertyObject, prop_get), READONLY, nullptr},
    {"fset", T_OBJECT, UM_MEMBER_OFFSET(UmPropertyObject, prop_set), READONLY, nullptr},
    {"fdel", T_OBJECT, UM_MEMBER_OFFSET(UmPropertyObject, prop_del), READONLY, nullptr},
    {"__doc__", T_OBJECT, UM_MEMBER_OFFSET(UmPropertyObject, prop_doc), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Properties nest (property(property(...))); deep ones are freed from the
// deferred chain.
void property_dealloc(UmObject *self) {
    UmPropertyObject *gs = (UmPropertyObject *)self;
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    Um_XDECREF(gs->prop_get);
    Um_XDECREF(gs->prop_set);
    Um_XDECREF(gs->prop_del);
    Um_XDECREF(gs->prop_doc);
    // Property can be subclassed, so the memory is released through the actual type's tp_free and
    // not by a fixed function.
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(self)
}

// None is treated like a missing instance, so reading the property through either gives the
// property object. Otherwise the getter is called with the instance as its one argument, and its
// result or exception is passed on.
UmObject *property_descr_get(UmObject *self, UmObject *obj, UmObject *) {
    UmPropertyObject *gs = (UmPropertyObject *)self;
    if (obj == nullptr || obj == Um_None) {
        Um_INCREF(self);
        return self;
    }
    if (gs->prop_get == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "unreadable attribute");
        return nullptr;
    }
    return UmObject_CallFunction(gs->prop_get, "(O)", obj);
}

// One slot serves assignment and deletion: a null value selects fdel, called with (obj), any other
// value selects fset, called with (obj, value). None is an ordinary value here and goes to fset.
int property_descr_set(UmObject *self, UmObject *obj, UmObject *value) {
    UmPropertyObject *gs = (UmPropertyObject *)self;
    UmObject *func = value == nullptr ? gs->prop_del : gs->prop_set;
    if (func == nullptr) {
        UmErr_SetString(UmExc_AttributeError,
                        value == nullptr ? "can't delete attribute" : "can't set attribute");
        return -1;
    }
    // The function's return value is dropped; whether there is one at all tells success from an
    // exception.
    UmRef res(value == nullptr ? UmObject_CallFunction(func, "(O)", obj)
                               : UmObject_CallFunction(func, "(OO)", obj, value));
    return res ? 0 : -1;
}

// Replaces one field with a new reference to value (None given for a
// function is kept as null); the old value is released afterwards, so that
// calling __init__ again does not leak the earlier functions.
void property_store(UmObject **field, UmObject *value, bool none_is_null) {
    if (value == Um_None && none_is_null)
        value = nullptr;
    UmObject *old = *field;
    // The new value is counted before the old one is released, which matters when both are the
    // same object. The release comes after the field is updated because it can run arbitrary code,
    // which must not find a dead pointer in the field.
    Um_XINCREF(value);
    *field = value;
    Um_XDECREF(old);
}

// The fields are touched after parsing has succeeded, so bad arguments leave an existing property
// as it was. Arguments left out stay null and clear their field: after property(f, g), a second
// __init__(f) removes the setter.
int property_init(UmObject *self, UmObject *args, UmObject *kwds) {
    UmObject *get = nullptr, *set = nullptr, *del = nullptr, *doc = nullptr;
    static const char *const kwlist[] = {"fget", "fset", "fdel", "doc", nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|OOOO:property", kwlist, &get, &set, &del, &doc))
        return -1;
    UmPropertyObject *gs = (UmPropertyObject *)self;
    property_store(&gs->prop_get, get, true);
    property_store(&gs->prop_set, set, true);
    property_store(&gs->prop_del, del, true);
    // A doc of None is stored as a real reference, unlike the functions, for which None means
    // absent.
    property_store(&gs->prop_doc, doc, false);
    return 0;
}

int property_traverse(UmObject *self, visitproc visit, void *arg) {
    UmPropertyObject *pp = (UmPropertyObject *)self;
    Um_VISIT(pp->prop_get);
    Um_VISIT(pp->prop_set);
    Um_VISIT(pp->prop_del);
    Um_VISIT(pp->prop_doc);
    return 0;
}

const char property_doc[] =
    "property(fget=None, fset=None, fdel=None, doc=None) -> property attribute\n"
    "\n"
    "fget is a function to be used for getting an attribute value, and likewise\n"
    "fset is a function for setting, and fdel a function for del'ing, an\n"
    "attribute.  Typical use is to define a managed attribute x:\n"
    "class C(object):\n"
    "    def getx(self): return self.__x\n"
    "    def setx(self, value): self.__x = value\n"
    "    def delx(self): del self.__x\n"
    "    x = property(getx, setx, delx, \"I'm the 'x' property.\")";

}  // namespace

// Both descriptor slots are present, so a property is a data descriptor and an instance dictionary
// entry cannot hide it, even without an fset. The allocator must give zeroed memory:
// property_store releases whatever a field held before, and an instance whose __init__ has not run
// must show null functions.
UmTypeObject UmProperty_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "property",
    .tp_basicsize = sizeof(UmPropertyObject),
    .tp_dealloc = property_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = property_doc,
    .tp_traverse = property_traverse,
    .tp_members = property_members,
    .tp_descr_get = property_descr_get,
    .tp_descr_set = property_descr_set,
    .tp_init = property_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_GC_Del,
};

// ---------------------------------------------------------------------------
// dictproxy: a read-only view of a mapping (the __dict__ of types).

namespace {

// Owns a reference to the mapping and not a copy of its contents, so later changes to the mapping
// show through the proxy.
typedef struct {
    UmObject_HEAD
    UmObject *dict;
} UmDictProxyObject;

int proxy_len(UmObject *pp) {
    return UmObject_Size(((UmDictProxyObject *)pp)->dict);
}

// Uses the general item protocol, so a missing key raises whatever the underlying mapping raises.
UmObject *proxy_getitem(UmObject *pp, UmObject *key) {
    return UmObject_GetItem(((UmDictProxyObject *)pp)->dict, key);
}

// Goes straight to the dict API, unlike the item lookup, so the wrapped object is expected to be a
// real dict. The result is 1, 0, or -1 with an error, for instance for an unhashable key.
int proxy_contains(UmObject *pp, UmObject *key) {
    return UmDict_Contains(((UmDictProxyObject *)pp)->dict, key);
}

UmObject *proxy_has_key(UmObject *pp, UmObject *key) {
    int r = UmDict_Contains(((UmDictProxyObject *)pp)->dict, key);
    // The error has to be caught before the conversion, since -1 would otherwise become True.
    if (r < 0)
        return nullptr;
    return UmBool_FromLong(r);
}

// The default is passed on explicitly even when the caller left it out, so get(k) calls the
// mapping's get with (k, None). Both pointers are borrowed from args or the None singleton and
// need no release.
UmObject *proxy_get(UmObject *pp, UmObject *args) {
    UmObject *key, *def = Um_None;
    if (!UmArg_UnpackTuple(args, "get", 1, 2, &key, &def))
        return nullptr;
    return UmObject_CallMethod(((UmDictProxyObject *)pp)->dict, "get", "(OO)", key, def);
}

// Looks the method up by name on the wrapped object and returns its result unchanged. For copy,
// this means the caller gets what the mapping's own copy makes, not another proxy.
UmObject *proxy_call_noargs(UmObject *pp, const char *name) {
    return UmObject_CallMethod(((UmDictProxyObject *)pp)->dict, name, nullptr);
}

UmObject *proxy_keys(UmObject *pp, UmObject *) { return proxy_call_noargs(pp, "keys"); }
UmObject *proxy_values(UmObject *pp, UmObject *) { return proxy_call_noargs(pp, "values"); }
UmObject *proxy_items(UmObject *pp, UmObject *) { return proxy_call_noargs(pp, "items"); }
UmObject *proxy_iterkeys(UmObject *pp, UmObject *) { return proxy_call_noargs(pp, "iterkeys"); }
UmObject *proxy_itervalues(UmObject *pp, UmObject *) {
    return proxy_call_noargs(pp, "itervalues");
}
UmObject *proxy_iteritems(UmObject *pp, UmObject *) {
    return proxy_call_noargs(pp, "iteritems");
}
UmObject *proxy_copy(UmObject *pp, UmObject *) { return proxy_call_noargs(pp, "copy"); }

// These methods read or copy the mapping; no method that changes it is offered. Adding an entry
// such as update or pop would break the read-only view.
UmMethodDef proxy_methods[] = {
    {"has_key", proxy_has_key, METH_O, "D.has_key(k) -> True if D has a key k, else False"},
    {"get", proxy_get, METH_VARARGS,
     "D.get(k[,d]) -> D[k] if D.has_key(k), else d.  d defaults to None."},
    {"keys", proxy_keys, METH_NOARGS, "D.keys() -> list of D's keys"},
    {"values", proxy_values, METH_NOARGS, "D.values() -> list of D's values"},
    {"items", proxy_items, METH_NOARGS, "D.items() -> list of D's (key, value) pairs, as 2-tuples"},
    {"iterkeys", proxy_iterkeys, METH_NOARGS, "D.iterkeys() -> an iterator over the keys of D"},
    {"itervalues", proxy_itervalues, METH_NOARGS,
     "D.itervalues() -> an iterator over the values of D"},
    {"iteritems", proxy_iteritems, METH_NOARGS,
     "D.iteritems() -> an iterator over the (key, value) items of D"},
    {"copy", proxy_copy, METH_NOARGS, "D.copy() -> a shallow copy of D"},
    {nullptr, nullptr, 0, nullptr},
};

void proxy_dealloc(UmObject *op) {
    UmDictProxyObject *pp = (UmDictProxyObject *)op;
    UmObject_GC_UnTrack(pp);
    // The field cannot be null here, because UmDictProxy_New sets it before anyone else can see
    // the object, so the plain release is enough.
    Um_DECREF(pp->dict);
    UmObject_GC_Del(pp);
}

UmObject *proxy_getiter(UmObject *pp) {
    return UmObject_GetIter(((UmDictProxyObject *)pp)->dict);
}

UmObject *proxy_str(UmObject *pp) {
    return UmObject_Str(((UmDictProxyObject *)pp)->dict);
}

// A type's dictionary commonly leads back to the type and to objects that may hold this proxy, so
// the reference must be visible to the collector.
int proxy_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(((UmDictProxyObject *)op)->dict);
    return 0;
}

int proxy_compare(UmObject *v, UmObject *w) {
    return UmObject_Compare(((UmDictProxyObject *)v)->dict, w);
}

// Unwraps the left operand and leaves w as it is, so a proxy compares with a plain dict by
// contents. The operator code is passed on unchanged, since the operands keep their order.
UmObject *proxy_richcompare(UmObject *v, UmObject *w, int op) {
    return UmObject_RichCompare(((UmDictProxyObject *)v)->dict, w, op);
}

UmSequenceMethods proxy_as_sequence = {
    .sq_contains = proxy_contains,
};

// The slot for item assignment and deletion is left empty, which is what makes proxy[key] = value
// and del proxy[key] fail.
UmMappingMethods proxy_as_mapping = {
    .mp_length = proxy_len,
    .mp_subscript = proxy_getitem,
};

}  // namespace

UmTypeObject UmDictProxy_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "dictproxy",
    .tp_basicsize = sizeof(UmDictProxyObject),
    .tp_dealloc = proxy_dealloc,
    .tp_compare = proxy_compare,
    .tp_as_sequence = &proxy_as_sequence,
    .tp_as_mapping = &proxy_as_mapping,
    .tp_str = proxy_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = kDescrFlags,
    .tp_traverse = proxy_traverse,
    .tp_richcompare = proxy_richcompare,
    .tp_iter = proxy_getiter,
    .tp_methods = proxy_methods,
};

// Takes its own reference and leaves the caller's alone. dict must not be null, and it is not
// checked to be a dict. As in UmWrapper_New, the field is filled before tracking starts.
UmObject *UmDictProxy_New(UmObject *dict) {
    UmDictProxyObject *pp = UmObject_GC_New(UmDictProxyObject, &UmDictProxy_Type);
    if (pp == nullptr)
        return nullptr;
    Um_INCREF(dict);
    pp->dict = dict;
    UmObject_GC_Track(pp);
    return (UmObject *)pp;
}
