// Opaque native pointers wrapped as objects, so that one module can hand a
// table of native functions to another through an ordinary attribute.

#define UM_SOURCE_FILE "Objects/cobject"
#include "Umbrix.h"

namespace {

// Instances come only from new_cobject; the struct stays local to this file, so other code reaches
// the fields through the functions below. Neither pointer is interpreted here: they are stored,
// handed back and passed to the destructor.
struct UmCObject {
    UmObject_HEAD
    void *cobj_pointer;
    void *cobj_desc;
    // Called as (pointer) without a description, (pointer, description)
    // with one.
    void (*cobj_destructor)(void *);
};

// The description decides how the destructor is called. One stored by UmCObject_FromVoidPtrAndDesc
// really takes two arguments, so it is cast back to that signature before the call. The destructor
// runs while the fields can still be read, and the object's own memory goes last.
void cobject_dealloc(UmObject *op) {
    UmCObject *self = (UmCObject *)op;
    if (self->cobj_destructor != nullptr) {
        if (self->cobj_desc != nullptr)
            ((void (*)(void *, void *))(void (*)(void))self->cobj_destructor)(self->cobj_pointer,
                                                                             self->cobj_desc);
        else
            (*self->cobj_destructor)(self->cobj_pointer);
    }
    UmObject_Free(self);
}

const char cobject_doc[] =
    "C objects to be exported from one extension module to another\n"
    "\n"
    "C objects are used for communication between extension modules.  They\n"
    "provide a way for an extension module to export a C interface to other\n"
    "extension modules, so that extension modules can use the Umbrix import\n"
    "mechanism to link to one another.";

UmCObject *new_cobject(void *cobj, void *desc, void (*destr)(void *)) {
    UmCObject *self = UmObject_New(UmCObject, &UmCObject_Type);
    if (self == nullptr)
        return nullptr;
    self->cobj_pointer = cobj;
    self->cobj_desc = desc;
    self->cobj_destructor = destr;
    return self;
}

}  // namespace

// Stands outside the unnamed namespace because new_cobject and code elsewhere refer to it by name.
UmTypeObject UmCObject_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "UmCObject",
    .tp_basicsize = sizeof(UmCObject),
    .tp_itemsize = 0,
    .tp_dealloc = cobject_dealloc,
    .tp_flags = 0,
    .tp_doc = cobject_doc,
};

extern "C" UmObject *UmCObject_FromVoidPtr(void *cobj, void (*destr)(void *)) {
    return (UmObject *)new_cobject(cobj, nullptr, destr);
}

// A null description is refused because cobject_dealloc takes null to mean a destructor of one
// argument, and would call this one with the wrong signature. The cast passes through void
// (*)(void) only to store the pointer; it is undone before the call.
extern "C" UmObject *UmCObject_FromVoidPtrAndDesc(void *cobj, void *desc, void (*destr)(void *, void *)) {
    if (desc == nullptr) {
        UmErr_SetString(UmExc_TypeError, "UmCObject_FromVoidPtrAndDesc called with null description");
        return nullptr;
    }
    return (UmObject *)new_cobject(cobj, desc, (void (*)(void *))(void (*)(void))destr);
}

// A null result is ambiguous: the wrapped pointer may itself be null, so a caller has to look at
// UmErr_Occurred to tell. For a null self an error already set is kept, so the result of a failed
// call can be passed straight in.
extern "C" void *UmCObject_AsVoidPtr(UmObject *self) {
    if (self == nullptr) {
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_TypeError, "UmCObject_AsVoidPtr called with null pointer");
        return nullptr;
    }
    if (!UmCObject_Check(self)) {
        UmErr_SetString(UmExc_TypeError, "UmCObject_AsVoidPtr with non-C-object");
        return nullptr;
    }
    return ((UmCObject *)self)->cobj_pointer;
}

// Null without an error is the normal answer for an object made by UmCObject_FromVoidPtr.
extern "C" void *UmCObject_GetDesc(UmObject *self) {
    if (self == nullptr) {
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_TypeError, "UmCObject_GetDesc called with null pointer");
        return nullptr;
    }
    if (!UmCObject_Check(self)) {
        UmErr_SetString(UmExc_TypeError, "UmCObject_GetDesc with non-C-object");
        return nullptr;
    }
    return ((UmCObject *)self)->cobj_desc;
}

extern "C" void *UmCObject_Import(const char *module_name, const char *name) {
    UmObject *m = UmImport_ImportModule(module_name);
    if (m == nullptr)
        return nullptr;
    void *r = nullptr;
    UmObject *c = UmObject_GetAttrString(m, name);
    if (c != nullptr) {
        // Checks the type as well, so an attribute that is no C object gives null with a
        // TypeError. The result carries no reference; both objects are released before returning.
        r = UmCObject_AsVoidPtr(c);
        Um_DECREF(c);
    }
    Um_DECREF(m);
    return r;
}

// Replacing the pointer is allowed only where no destructor would be
// handed the wrong one.
extern "C" int UmCObject_SetVoidPtr(UmObject *self, void *cobj) {
    if (self == nullptr || !UmCObject_Check(self) || ((UmCObject *)self)->cobj_destructor != nullptr) {
        UmErr_SetString(UmExc_TypeError, "Invalid call to UmCObject_SetVoidPtr");
        return 0;
    }
    ((UmCObject *)self)->cobj_pointer = cobj;
    return 1;
}
