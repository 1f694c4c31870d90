// Module objects: a thin record around the dictionary of a module's global
// names, cleared in two passes when the module dies.
#define UM_SOURCE_FILE "Objects/moduleobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

UmObject *UmModule_New(const char *name) {
    UmModuleObject *m = UmObject_GC_New(UmModuleObject, &UmModule_Type);
    if (m == nullptr)
        return nullptr;
    m->md_dict = nullptr;
    UmRef mod((UmObject *)m);
    UmRef nameobj(UmString_FromString(name));
    m->md_dict = UmDict_New();
    if (!nameobj || m->md_dict == nullptr)
        return nullptr;
    if (UmDict_SetItemString(m->md_dict, "__name__", nameobj.get()) != 0 ||
        UmDict_SetItemString(m->md_dict, "__doc__", Um_None) != 0)
        return nullptr;
    UmObject_GC_Track(m);
    return mod.release();
}

UmObject *UmModule_GetDict(UmObject *m) {
    if (m == nullptr || !UmModule_Check(m)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmModuleObject *mod = (UmModuleObject *)m;
    if (mod->md_dict == nullptr)
        mod->md_dict = UmDict_New();
    return mod->md_dict;
}

// The characters of a str entry of the module dictionary; null with
// SystemError `missing` when the entry is absent or not a str.
static char *module_str_entry(UmObject *m, const char *key, const char *missing) {
    if (m == nullptr || !UmModule_Check(m)) {
        UmErr_BadArgument();
        return nullptr;
    }
    UmObject *d = ((UmModuleObject *)m)->md_dict;
    UmObject *v = d != nullptr ? UmDict_GetItemString(d, key) : nullptr;
    if (v == nullptr || !UmString_Check(v)) {
        UmErr_SetString(UmExc_SystemError, missing);
        return nullptr;
    }
    return UmString_AsString(v);
}

char *UmModule_GetName(UmObject *m) {
    return module_str_entry(m, "__name__", "nameless module");
}

char *UmModule_GetFilename(UmObject *m) {
    return module_str_entry(m, "__file__", "module filename missing");
}

void _UmModule_Clear(UmObject *m) {
    // Values are replaced by None rather than deleted, so the keys stay and
    // the walk over the dictionary is not disturbed. Names with a single
    // leading underscore go first, so that a module's private helpers are
    // released before the public objects that may still use them.
    UmObject *d = ((UmModuleObject *)m)->md_dict;
    if (d == nullptr)
        return;

    int pos = 0;
    UmObject *key, *value;
    while (UmDict_Next(d, &pos, &key, &value)) {
        if (value == Um_None || !UmString_Check(key))
            continue;
        const char *s = UmString_AS_STRING(key);
        if (s[0] == '_' && s[1] != '_') {
            if (Um_VerboseFlag > 1)
                UmSys_WriteStderr("#   clear[1] %s\n", s);
            UmDict_SetItem(d, key, Um_None);
        }
    }

    // "__builtins__" keeps its value, so that code still running during
    // the clean-up can reach the built-in functions.
    pos = 0;
    while (UmDict_Next(d, &pos, &key, &value)) {
        if (value == Um_None || !UmString_Check(key))
            continue;
        const char *s = UmString_AS_STRING(key);
        if (s[0] != '_' || strcmp(s, "__builtins__") != 0) {
            if (Um_VerboseFlag > 1)
                UmSys_WriteStderr("#   clear[2] %s\n", s);
            UmDict_SetItem(d, key, Um_None);
        }
    }
}

static int module_init(UmObject *self, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"name", "doc", nullptr};
    UmObject *name, *doc = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "S|O:module.__init__", kwlist, &name, &doc))
        return -1;
    UmModuleObject *m = (UmModuleObject *)self;
    if (m->md_dict == nullptr) {
        m->md_dict = UmDict_New();
        if (m->md_dict == nullptr)
            return -1;
    }
    if (UmDict_SetItemString(m->md_dict, "__name__", name) < 0 ||
        UmDict_SetItemString(m->md_dict, "__doc__", doc) < 0)
        return -1;
    return 0;
}

static void module_dealloc(UmObject *self) {
    UmModuleObject *m = (UmModuleObject *)self;
    UmObject_GC_UnTrack(m);
    // Clearing the dictionary releases its values while the dictionary
    // lives on, so a module holding a module nests without the dictionary's
    // own deferral: long chains are freed from the deferred chain.
    Um_TRASHCAN_SAFE_BEGIN(self)
    if (m->md_dict != nullptr) {
        // Cleared even when others still hold the dictionary: functions of
        // the module then see their globals set to None.
        _UmModule_Clear(self);
        Um_DECREF(m->md_dict);
    }
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(self)
}

static UmObject *module_repr(UmObject *self) {
    const char *name = UmModule_GetName(self);
    if (name == nullptr) {
        UmErr_Clear();
        name = "?";
    }
    const char *filename = UmModule_GetFilename(self);
    if (filename == nullptr) {
        UmErr_Clear();
        return UmString_FromFormat("<module '%s' (built-in)>", name);
    }
    return UmString_FromFormat("<module '%s' from '%s'>", name, filename);
}

static int module_traverse(UmObject *self, visitproc visit, void *arg) {
    Um_VISIT(((UmModuleObject *)self)->md_dict);
    return 0;
}

static UmMemberDef module_members[] = {
    {"__dict__", T_OBJECT, offsetof(UmModuleObject, md_dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

static const char module_doc[] =
    "module(name[, doc])\n"
    "\n"
    "Create a module object.\n"
    "The name must be a string; the optional doc argument can have any type.";

UmTypeObject UmModule_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "module",
    .tp_basicsize = sizeof(UmModuleObject),
    .tp_itemsize = 0,
    .tp_dealloc = module_dealloc,
    .tp_repr = module_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = module_doc,
    .tp_traverse = module_traverse,
    .tp_members = module_members,
    .tp_dictoffset = offsetof(UmModuleObject, md_dict),
    .tp_init = module_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_GC_Del,
};
