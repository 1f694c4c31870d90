// The _weakref module: the three weak-reference types, and functions that
// count, list and create the weak references of an object. The references
// themselves (sharing of the callback-less ones, callbacks, clearing when
// the referent dies) belong to Objects/weakrefobject; this module only
// reads an object's list and calls the constructors there.

#define UM_SOURCE_FILE "Modules/_weakrefmodule"
#include "Umbrix.h"
#include "ummodule.hpp"

namespace {

// The head of o's weak-reference list, or null when o's type cannot be
// weakly referenced or nothing refers to o. Borrowed.
UmWeakReference *list_head(UmObject *o) {
    if (!UmType_SUPPORTS_WEAKREFS(o->ob_type))
        return nullptr;
    return reinterpret_cast<UmWeakReference *>(*UmObject_GET_WEAKREFS_LISTPTR(o));
}

UmObject *weakref_getweakrefcount(UmObject *, UmObject *object) {
    return UmInt_FromLong(_UmWeakref_GetWeakrefCount(list_head(object)));
}

UmObject *weakref_getweakrefs(UmObject *, UmObject *object) {
    UmWeakReference *head = list_head(object);
    long count = _UmWeakref_GetWeakrefCount(head);
    UmObject *result = UmList_New(count);
    if (result == nullptr)
        return nullptr;
    UmWeakReference *current = head;
    for (long i = 0; i < count; i++, current = current->wr_next) {
        UmObject *ref = reinterpret_cast<UmObject *>(current);
        Um_INCREF(ref);
        UmList_SET_ITEM(result, i, ref);
    }
    return result;
}

UmObject *weakref_proxy(UmObject *, UmObject *args) {
    UmObject *object;
    UmObject *callback = nullptr;
    if (!UmArg_UnpackTuple(args, "proxy", 1, 2, &object, &callback))
        return nullptr;
    return UmWeakref_NewProxy(object, callback);
}

UmMethodDef WeakrefMethods[] = {
    {"getweakrefcount", UmCFunction_CAST(weakref_getweakrefcount), METH_O,
     "getweakrefcount(object) -- return the number of weak references\n"
     "to 'object'."},
    {"getweakrefs", UmCFunction_CAST(weakref_getweakrefs), METH_O,
     "getweakrefs(object) -- return a list of all weak reference objects\n"
     "that point to 'object'."},
    {"proxy", UmCFunction_CAST(weakref_proxy), METH_VARARGS,
     "proxy(object[, callback]) -- create a proxy object that weakly\n"
     "references 'object'.  'callback', if given, is called with a\n"
     "reference to the proxy when 'object' is about to be finalized."},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleType weakref_types[] = {
    {"ref", &_UmWeakref_RefType},
    {"ReferenceType", &_UmWeakref_RefType},
    {"ProxyType", &_UmWeakref_ProxyType},
    {"CallableProxyType", &_UmWeakref_CallableProxyType},
};

const UmModuleSpec weakref_module = {
    .name = "_weakref",
    .doc = "Weak-reference support module.",
    .methods = WeakrefMethods,
    .types = weakref_types,
};

}  // namespace

UmMODINIT_FUNC init_weakref(void) { _UmModule_FromSpec(weakref_module); }
