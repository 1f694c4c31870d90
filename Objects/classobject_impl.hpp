// The attribute lookup of classic instances as the evaluation loop sees
// it: searches of the instance dictionary and of the class tree by
// identity probes, which never call out and give the same answer as the
// instances' own lookup or leave the question to it. Only classobject.cpp
// and the loop use this.
#ifndef UM_CLASSOBJECT_IMPL_HPP
#define UM_CLASSOBJECT_IMPL_HPP

#include "Umbrix.h"
#include "dictobject_impl.hpp"

// A name that the instances' lookup treats like any other: an exact str
// with its hash cached that does not begin with two underscores (those
// include __dict__, __class__ and the hooks, which it looks at first).
inline bool _UmInstance_OrdinaryName(UmObject *name) {
    if (!UmString_CheckExact(name) || ((UmStringObject *)name)->ob_shash == -1)
        return false;
    const char *s = UmString_AS_STRING(name);
    return !(s[0] == '_' && s[1] == '_');
}

// The search of a classic class and its bases, depth first, as the
// instances' lookup makes it, by probes alone; deep hierarchies are left
// undecided. *entry is the slot that holds the name.
inline UmProbe _UmClass_Probe(UmClassObject *cp, UmObject *name, long hash, UmDictEntry **entry,
                              int depth = 0) {
    UmProbe r = _UmDict_StrProbe(cp->cl_dict, name, hash, entry);
    if (r != UmProbe::absent)
        return r;
    UmObject *bases = cp->cl_bases;
    int n = UmTuple_GET_SIZE(bases);
    if (n > 0 && depth >= 8)
        return UmProbe::undecided;
    for (int i = 0; i < n; i++) {
        r = _UmClass_Probe((UmClassObject *)UmTuple_GET_ITEM(bases, i), name, hash, entry, depth + 1);
        if (r != UmProbe::absent)
            return r;
    }
    return UmProbe::absent;
}

// Whether a value found in a class is returned as it is by the instances'
// lookup: anything without a __get__ of its type.
inline bool _UmClass_PlainValue(UmObject *v) {
    UmTypeObject *t = v->ob_type;
    return !UmType_HasFeature(t, UM_TPFLAGS_HAVE_CLASS) || t->tp_descr_get == nullptr;
}

// What reading value, found in class cls, through the instance obj gives:
// a bound method for a plain function, the value itself for a plain value.
// False for anything else (a descriptor the full lookup calls); true with
// *result a new reference, or null with an error set.
inline bool _UmClass_BindValue(UmObject *value, UmObject *obj, UmObject *cls, UmObject **result) {
    if (UmFunction_Check(value)) {
        *result = UmMethod_New(value, obj, cls);
        return true;
    }
    if (!_UmClass_PlainValue(value))
        return false;
    Um_INCREF(value);
    *result = value;
    return true;
}

// What the instances' lookup gives for an ordinary name found in the
// instance dictionary, or else in the class tree as a plain function
// (made a bound method) or a plain value; everything else (a miss, which
// may call __getattr__, other descriptors, searches that would compare
// keys) is left to the full lookup, which then starts from the beginning:
// the probes have no effects. False when the full lookup is needed; true
// with *result a new reference, or null with an error set.
inline bool _UmInstance_FastGetAttr(UmObject *obj, UmObject *name, UmObject **result) {
    if (!_UmInstance_OrdinaryName(name))
        return false;
    UmInstanceObject *inst = (UmInstanceObject *)obj;
    long hash = ((UmStringObject *)name)->ob_shash;
    UmDictEntry *e;
    UmProbe r = _UmDict_StrProbe(inst->in_dict, name, hash, &e);
    if (r == UmProbe::found) {
        Um_INCREF(e->de_value);
        *result = e->de_value;
        return true;
    }
    if (r == UmProbe::undecided || _UmClass_Probe(inst->in_class, name, hash, &e) != UmProbe::found)
        return false;
    return _UmClass_BindValue(e->de_value, obj, (UmObject *)inst->in_class, result);
}

// Whether storing an attribute goes straight into the instance dictionary:
// an ordinary name, and a class without a __setattr__ hook.
inline bool _UmInstance_StoresInDict(UmObject *inst, UmObject *name) {
    return _UmInstance_OrdinaryName(name) && ((UmInstanceObject *)inst)->in_class->cl_setattr == nullptr;
}

#endif  // UM_CLASSOBJECT_IMPL_HPP
