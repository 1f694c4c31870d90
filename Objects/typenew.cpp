// Class creation: type.__new__, which works out a new class's base, its
// __slots__ and its instance layout, and the deallocation, traversal and
// __dict__/__weakref__ access of the instances of classes.
#include <stdint.h>
#include <string.h>

#define UM_SOURCE_FILE "Objects/typeobject"
#include "Umbrix.h"
#include "mangle.h"
#include "structmember.h"
#include "dictobject_impl.hpp"
#include "typeimpl.hpp"
#include "umref.hpp"

namespace umtype {

// ---------------------------------------------------------------------------
// The life of instances of classes.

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
    // Weak references go first: their callbacks must not see a half-torn
    // object, and __del__ must not be reachable through them. Nor may an
    // object waiting on the deferred chain be: a callback that ran before
    // the chain is emptied could fetch it through a reference and revive it.
    if (type->tp_weaklistoffset && !base->tp_weaklistoffset)
        UmObject_ClearWeakRefs(self);

    // Deeply nested instances are finished later from the deferred chain;
    // the counter stays raised while this one is torn down, so the chain is
    // never emptied from here.
    if (++_UmTrash_delete_nesting > UM_TRASHCAN_LIMIT - 1) {
        _UmObject_TrashDeposit(self);
        --_UmTrash_delete_nesting;
        return;
    }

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

// The dictionary slot of a metaclass's instances is the class's own
// tp_dict. Reached through the __dict__ descriptor of another base of the
// metaclass, it must behave as type.__dict__ does (a read-only proxy), or
// a script could replace or delete the class's namespace behind the back
// of its slots and subclasses.
bool is_class_namespace(UmObject *obj, UmObject **dictptr) {
    return UmType_Check(obj) && dictptr == &((UmTypeObject *)obj)->tp_dict;
}

UmObject *instance_dict_get(UmObject *obj, void *) {
    UmObject **dictptr = _UmObject_GetDictPtr(obj);
    if (dictptr == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "This object has no __dict__");
        return nullptr;
    }
    if (is_class_namespace(obj, dictptr) && *dictptr != nullptr)
        return UmDictProxy_New(*dictptr);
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
    if (is_class_namespace(obj, dictptr)) {
        UmErr_SetString(UmExc_TypeError, "attribute '__dict__' of 'type' objects is not writable");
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
// Class creation: type.__new__.

namespace {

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

}  // namespace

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
    // The evaluation loop caches lookups along classes: its caches watch the
    // dictionaries of classes, and a new class may take the place of one
    // that is gone.
    _UmDict_Watch((UmDictObject *)dict, 1);
    _UmDict_AdvanceClassEpoch();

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

}  // namespace umtype
