// The generic attribute lookup of new-style instances as the evaluation
// loop sees it: the search of the type's method resolution order by
// identity probes, which never calls out and gives what the lookup gives or
// leaves the question to it. Only object.cpp and the loop use this.
#ifndef UM_OBJECT_IMPL_HPP
#define UM_OBJECT_IMPL_HPP

#include "Umbrix.h"
#include "dictobject_impl.hpp"

// The dictionary an entry of a method resolution order contributes: a
// classic class's namespace or a type's tp_dict (null while it has none).
inline UmObject *_UmType_MroEntryDict(UmObject *base) {
    return UmClass_Check(base) ? ((UmClassObject *)base)->cl_dict : ((UmTypeObject *)base)->tp_dict;
}

// The search of the type's method resolution order for an exact str with
// its hash cached; *entry is the slot that holds it.
inline UmProbe _UmType_ProbeMro(UmTypeObject *tp, UmObject *name, long hash, UmDictEntry **entry) {
    UmObject *mro = tp->tp_mro;
    if (mro == nullptr)
        return UmProbe::undecided;
    int n = UmTuple_GET_SIZE(mro);
    for (int i = 0; i < n; i++) {
        UmObject *dict = _UmType_MroEntryDict(UmTuple_GET_ITEM(mro, i));
        if (dict == nullptr)
            continue;
        UmProbe r = _UmDict_StrProbe(dict, name, hash, entry);
        if (r != UmProbe::absent)
            return r;
    }
    return UmProbe::absent;
}

// Whether the generic lookup calls what it found in the type before it
// looks at the instance dictionary: a data descriptor.
inline bool _UmDescr_IsData(UmObject *descr) {
    UmTypeObject *t = descr->ob_type;
    return UmType_HasFeature(t, UM_TPFLAGS_HAVE_CLASS) && t->tp_descr_get != nullptr && t->tp_descr_set != nullptr;
}

// The instance dictionary of an object whose type puts it at a positive
// offset (null when none was made yet).
inline UmObject *_UmObject_InstanceDict(UmObject *obj, UmTypeObject *tp) {
    return *(UmObject **)((char *)obj + tp->tp_dictoffset);
}

// What the instance dictionary of an object whose type puts it at a
// positive offset, or has none, says of an exact str with its hash cached;
// *value is the value found (borrowed).
inline UmProbe _UmObject_ProbeInstanceDict(UmObject *obj, UmObject *name, UmObject **value) {
    UmTypeObject *tp = obj->ob_type;
    UmObject *dict = tp->tp_dictoffset != 0 ? _UmObject_InstanceDict(obj, tp) : nullptr;
    if (dict == nullptr)
        return UmProbe::absent;
    UmDictEntry *e;
    UmProbe r = _UmDict_StrProbe(dict, name, ((UmStringObject *)name)->ob_shash, &e);
    if (r == UmProbe::found)
        *value = e->de_value;
    return r;
}

#endif  // UM_OBJECT_IMPL_HPP
