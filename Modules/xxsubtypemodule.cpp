// The xxsubtype module: an example of extension types that derive from
// built-in types in native code. spamlist (a list) and spamdict (a dict)
// each add one int field, state; spamlist also has a class method and a
// static method. bench times attribute reads.
#include "Umbrix.h"
#include "structmember.h"
#include "ummodule.hpp"

#include <stddef.h>
#include <time.h>

namespace {

// Builds two types on top of the built-in list and dict by placing an int after the base object's
// own struct. One pair of get and set functions serves both types: a type check picks the struct
// layout, and a shared accessor returns the int by reference. The same int can also be read as an
// attribute, through a getter on the list type and a member table on the dict type. Module
// start-up must link each type to its base and ready it before the module is created and the types
// are added to it.
struct SpamListObject {
    UmListObject list;
    int state;
};

struct SpamDictObject {
    UmDictObject dict;
    int state;
};

// The flag must match the object's real type: the int sits at a different offset in each struct,
// and nothing here checks the choice.
int &state_of(UmObject *self, bool is_list) {
    return is_list ? reinterpret_cast<SpamListObject *>(self)->state
                   : reinterpret_cast<SpamDictObject *>(self)->state;
}

// Declared ahead of its definition because the type check below needs its address, while its
// method table needs the functions that use that check.
extern UmTypeObject SpamList_Type;

bool is_spamlist(UmObject *self) { return UmObject_TypeCheck(self, &SpamList_Type); }

// Listed in both method tables. Subclasses of spamlist pass the type check too; whatever fails it
// is read with the dict layout.
UmObject *spam_getstate(UmObject *self, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":getstate"))
        return nullptr;
    return UmInt_FromLong(state_of(self, is_spamlist(self)));
}

UmObject *spam_setstate(UmObject *self, UmObject *args) {
    int state;
    if (!UmArg_ParseTuple(args, "i:setstate", &state))
        return nullptr;
    // Reached only after the argument has parsed, so a failed call leaves the old value in place.
    state_of(self, is_spamlist(self)) = state;
    Um_RETURN_NONE;
}

// Both the class method and the static method: (the class or None, the
// arguments, the keywords or None).
UmObject *spamlist_specialmeth(UmObject *self, UmObject *args, UmObject *kw) {
    // A null self or kw becomes None, so the triple has no null item: classmeth(1, 2) gives
    // (spamlist, (1, 2), None).
    return Um_BuildValue("(OOO)", self != nullptr ? self : Um_None, args, kw != nullptr ? kw : Um_None);
}

UmMethodDef spamlist_methods[] = {
    {"getstate", spam_getstate, METH_VARARGS, "getstate() -> state"},
    {"setstate", spam_setstate, METH_VARARGS, "setstate(state)"},
    {"classmeth", UmCFunction_CAST(spamlist_specialmeth), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "classmeth(*args, **kw)"},
    {"staticmeth", UmCFunction_CAST(spamlist_specialmeth), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "staticmeth(*args, **kw)"},
    {nullptr, nullptr, 0, nullptr},
};

UmMethodDef spamdict_methods[] = {
    {"getstate", spam_getstate, METH_VARARGS, "getstate() -> state"},
    {"setstate", spam_setstate, METH_VARARGS, "setstate(state)"},
    {nullptr, nullptr, 0, nullptr},
};

int spamlist_init(UmObject *self, UmObject *args, UmObject *kw) {
    if (UmList_Type.tp_init(self, args, kw) < 0)
        return -1;
    // Set only after the base's init succeeds; running init again on the same object puts the
    // value back to 0.
    state_of(self, true) = 0;
    return 0;
}

int spamdict_init(UmObject *self, UmObject *args, UmObject *kw) {
    if (UmDict_Type.tp_init(self, args, kw) < 0)
        return -1;
    state_of(self, false) = 0;
    return 0;
}

UmObject *spamlist_state_get(UmObject *self, void *) { return UmInt_FromLong(state_of(self, true)); }

// The null setter makes the attribute read-only; scripts change the value through setstate.
UmGetSetDef spamlist_getsets[] = {
    {"state", spamlist_state_get, nullptr, "an int variable for demonstration purposes", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMemberDef spamdict_members[] = {
    {"state", T_INT, offsetof(SpamDictObject, state), READONLY, "an int variable for demonstration purposes"},
    {nullptr, 0, 0, 0, nullptr},
};

// The base and ob_type are absent here and filled in by initxxsubtype.
UmTypeObject SpamList_Type = {
    .ob_refcnt = 1,
    .tp_name = "xxsubtype.spamlist",
    .tp_basicsize = sizeof(SpamListObject),
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_methods = spamlist_methods,
    .tp_getset = spamlist_getsets,
    .tp_init = spamlist_init,
};

UmTypeObject SpamDict_Type = {
    .ob_refcnt = 1,
    .tp_name = "xxsubtype.spamdict",
    .tp_basicsize = sizeof(SpamDictObject),
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_methods = spamdict_methods,
    .tp_members = spamdict_members,
    .tp_init = spamdict_init,
};

// bench(obj, name, n=1000): the processor time of n reads of the
// attribute, in seconds.
UmObject *spam_bench(UmObject *, UmObject *args) {
    UmObject *obj, *name;
    int n = 1000;
    // With n left out, the 1000 stays; with zero or a negative n the loop body does not run.
    if (!UmArg_ParseTuple(args, "OS|i", &obj, &name, &n))
        return nullptr;
    clock_t t0 = clock();
    for (int i = 0; i < n; i++) {
        UmObject *v = UmObject_GetAttr(obj, name);
        if (v == nullptr)
            return nullptr;
        Um_DECREF(v);
    }
    clock_t t1 = clock();
    // The cast comes before the division to keep fractions: 250 ticks at 1000 per second give
    // 0.25, not 0.
    return UmFloat_FromDouble(static_cast<double>(t1 - t0) / CLOCKS_PER_SEC);
}

UmMethodDef xxsubtype_functions[] = {
    {"bench", spam_bench, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The bases are set before the types are readied.
int add_types(UmObject *m) {
    UmTypeObject *types[] = {&SpamList_Type, &SpamDict_Type};
    const char *names[] = {"spamlist", "spamdict"};
    for (int i = 0; i < 2; i++) {
        // Adding to the module hands this reference over on success; on failure it is still held
        // here and is released below.
        Um_INCREF(types[i]);
        if (UmModule_AddObject(m, names[i], reinterpret_cast<UmObject *>(types[i])) < 0) {
            Um_DECREF(types[i]);
            return -1;
        }
    }
    return 0;
}

const UmModuleSpec xxsubtype_module = {
    .name = "xxsubtype",
    .doc = "xxsubtype is an example module showing how to derive types from\n"
           "built-in types in native code. The descriptor tests of the test\n"
           "suite use it; nothing else needs it.",
    .methods = xxsubtype_functions,
    .init = add_types,
};

}  // namespace

extern "C" void initxxsubtype(void) {
    // Readying a type inherits from its base the slots its table leaves empty, so the base has to
    // be in place first.
    SpamDict_Type.tp_base = &UmDict_Type;
    if (SpamDict_Type.ob_type == nullptr)
        SpamDict_Type.ob_type = &UmType_Type;
    if (UmType_Ready(&SpamDict_Type) < 0)
        return;
    SpamList_Type.tp_base = &UmList_Type;
    if (SpamList_Type.ob_type == nullptr)
        SpamList_Type.ob_type = &UmType_Type;
    if (UmType_Ready(&SpamList_Type) < 0)
        return;
    _UmModule_FromSpec(xxsubtype_module);
}
