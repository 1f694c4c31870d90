// The type `super`: attribute lookup along the MRO of an object's class,
// starting after a given class.
#include <string.h>

#define UM_SOURCE_FILE "Objects/typeobject"
#include "Umbrix.h"
#include "structmember.h"
#include "typeimpl.hpp"
#include "umref.hpp"

using namespace umtype;

namespace {

// Each pointer is an owned reference or null. obj and obj_type are set together: both are null in
// an unbound super, for which super_getattro does only an ordinary lookup. obj_type comes from
// super_target_type and is a subtype of type.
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
    // Untracked before any field is released, so that a collection set off by a release cannot
    // traverse a half-dismantled object.
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    Um_XDECREF(su->obj);
    Um_XDECREF(su->type);
    Um_XDECREF(su->obj_type);
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(self)
}

// The class shown second is the one whose MRO is searched, not necessarily obj's own type.
// super_init stores None as null, so super(C, None) prints as unbound.
UmObject *super_repr(UmObject *self) {
    UmSuperObject *su = (UmSuperObject *)self;
    if (su->obj_type != nullptr)
        return UmString_FromFormat("<super: <class '%s'>, <%s object>>",
                                   su->type != nullptr ? su->type->tp_name : "NULL",
                                   su->obj_type->tp_name);
    return UmString_FromFormat("<super: <class '%s'>, NULL>",
                               su->type != nullptr ? su->type->tp_name : "NULL");
}

// With D(B, C) and the MRO D, B, C, object, super(B, d) finds B at index 1 and searches C, then
// object, so attributes of D and B are passed over. The walk reads class dicts, not the instance
// dict of obj. If it finds nothing, the super object's own attributes, such as __self__, are
// tried.
UmObject *super_getattro(UmObject *self, UmObject *name) {
    UmSuperObject *su = (UmSuperObject *)self;
    // __class__ bypasses the walk and reports the super object's own type; otherwise the entry in
    // object's dict would answer for obj. The length test (9 characters) spares other names the
    // strcmp.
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
        // The extra i++ steps past type itself. If type was not found, i goes from n to n + 1, the
        // loop does not run and the generic lookup takes over.
        for (i++; i < n; i++) {
            UmObject *dict = mro_entry_dict(UmTuple_GET_ITEM(mro.get(), i));
            if (dict == nullptr)
                continue;
            UmObject *res = UmDict_GetItem(dict, name);
            if (res == nullptr)
                continue;
            // res is borrowed from the dict, and its getter may run code that removes it there.
            // This reference keeps it alive during the call, or becomes the result when there is
            // no getter.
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
    // The order matters when obj passes both tests: for a class D, super(object, D) selects D
    // rather than D's metaclass.
    if (UmType_Check(obj) && UmType_IsSubtype((UmTypeObject *)obj, type))
        return (UmTypeObject *)new_ref(obj);
    if (UmType_IsSubtype(obj->ob_type, type))
        return (UmTypeObject *)new_ref((UmObject *)obj->ob_type);
    if (interned(&class_str, "__class__") != nullptr) {
        // Admits a proxy whose __class__ names a class other than its real type. A result equal to
        // ob_type is refused because it has just failed the same test.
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

// An unbound super(C) stored as a class attribute becomes super(C, x) when read through an
// instance x. Binding happens once: a super that already has an obj returns itself.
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
    // tp_new is called directly and super_init is not run, since the fields are filled in below
    // from values already worked out.
    UmRef noargs(UmTuple_New(0));
    UmSuperObject *newobj =
        noargs ? (UmSuperObject *)UmSuper_Type.tp_new(&UmSuper_Type, noargs.get(), nullptr) : nullptr;
    if (newobj == nullptr) {
        Um_DECREF(obj_type);
        return nullptr;
    }
    // type and obj each need a new reference; obj_type already carries the one from
    // super_target_type.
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
    // Worked out before any field changes, so a failed call leaves the object as it was.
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
    // Released after the new values are in place, because a destructor run from here may use this
    // same object.
    Um_XDECREF(old_type);
    Um_XDECREF(old_obj);
    Um_XDECREF(old_obj_type);
    return 0;
}

// Covers the same three references that super_dealloc releases; another owned field would have to
// be added to both.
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
