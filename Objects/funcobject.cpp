// Function objects, and the classmethod and staticmethod wrappers that
// change how a callable found in a class binds.
#define UM_SOURCE_FILE "Objects/funcobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

// Makes a function from code and globals, taking its own reference to each. The arguments are not
// checked here: code must be a code object and globals a dictionary, as func_new ensures through
// its argument format. The result has no defaults and no closure; func_new, or
// UmFunction_SetDefaults and UmFunction_SetClosure, add them afterwards.
UmObject *UmFunction_New(UmObject *code, UmObject *globals) {
    // The interned key is made on the first call and kept from then on. If making it fails, the
    // pointer stays null and the next call tries again.
    static UmObject *name_str;
    if (name_str == nullptr) {
        name_str = UmString_InternFromString("__name__");
        if (name_str == nullptr)
            return nullptr;
    }
    // The new record's fields are not yet set. Each one must hold a reference or null before
    // UmObject_GC_Track below, because func_traverse reads them as soon as the collector can see
    // the object.
    UmFunctionObject *op = UmObject_GC_New(UmFunctionObject, &UmFunction_Type);
    if (op == nullptr)
        return nullptr;
    UmCodeObject *co = (UmCodeObject *)code;
    Um_INCREF(code);
    op->func_code = code;
    Um_INCREF(globals);
    op->func_globals = globals;
    // The name starts as the code's own name and is not null from here on: the setter refuses
    // deletion, so the other functions here use func_name without a null test.
    op->func_name = co->co_name;
    Um_INCREF(op->func_name);
    op->func_defaults = nullptr;
    op->func_closure = nullptr;
    op->func_dict = nullptr;
    op->func_weakreflist = nullptr;
    op->func_module = nullptr;

    // The documentation is the first constant when that is text.
    UmObject *consts = co->co_consts;
    // None stands in when there is no text, so func_doc holds a real reference either way. For
    // constants ('Adds.', 1) the documentation is 'Adds.'; for (None, 1), or for an empty tuple,
    // it is None.
    UmObject *doc = Um_None;
    if (UmTuple_GET_SIZE(consts) >= 1) {
        UmObject *first = UmTuple_GET_ITEM(consts, 0);
        if (UmString_Check(first) || UmUnicode_Check(first))
            doc = first;
    }
    Um_INCREF(doc);
    op->func_doc = doc;

    // The lookup gives a borrowed reference, hence the increment before it is stored. Globals
    // without a __name__ entry are no error: func_module then stays null, which the deallocation
    // and the traversal both allow for.
    UmObject *module = UmDict_GetItem(globals, name_str);
    if (module != nullptr) {
        Um_INCREF(module);
        op->func_module = module;
    }
    UmObject_GC_Track(op);
    return (UmObject *)op;
}

// The function argument of the accessors below, or null with the
// bad-internal-call error.
static UmFunctionObject *as_function(UmObject *op) {
    if (op == nullptr || !UmFunction_Check(op)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    return (UmFunctionObject *)op;
}

// Like the four accessors after it, returns a reference borrowed from the function: the caller
// must increment it to keep it beyond the function's life or beyond a later change of the field.
UmObject *UmFunction_GetCode(UmObject *op) {
    UmFunctionObject *f = as_function(op);
    return f != nullptr ? f->func_code : nullptr;
}

UmObject *UmFunction_GetGlobals(UmObject *op) {
    UmFunctionObject *f = as_function(op);
    return f != nullptr ? f->func_globals : nullptr;
}

// Null has two meanings here and in the next two accessors: the argument was no function, with the
// error set, or the function simply has no such value, with no error set. A caller that must tell
// them apart has to check for the error.
UmObject *UmFunction_GetModule(UmObject *op) {
    UmFunctionObject *f = as_function(op);
    return f != nullptr ? f->func_module : nullptr;
}

UmObject *UmFunction_GetDefaults(UmObject *op) {
    UmFunctionObject *f = as_function(op);
    return f != nullptr ? f->func_defaults : nullptr;
}

UmObject *UmFunction_GetClosure(UmObject *op) {
    UmFunctionObject *f = as_function(op);
    return f != nullptr ? f->func_closure : nullptr;
}

// Stores a tuple (new reference) or, for None, null in *slot.
static int set_tuple_field(UmObject *op, UmObject *value, UmObject **(*field)(UmFunctionObject *),
                           const char *message) {
    // Shared by the two setters below, which differ only in the field that their accessor picks
    // and in the message. Returns 0, or -1 with SystemError and the field unchanged.
    UmFunctionObject *f = as_function(op);
    if (f == nullptr)
        return -1;
    // None is the way to clear the field. A null value is refused like any other non-tuple, unlike
    // in func_set_defaults, where null means deletion.
    if (value == Um_None)
        value = nullptr;
    else if (value == nullptr || !UmTuple_Check(value)) {
        UmErr_SetString(UmExc_SystemError, message);
        return -1;
    }
    UmObject **slot = field(f);
    // The new value is in place before the old one is released: the release can run finalisers,
    // and these must not find a dangling pointer in the function. The increment comes first, so
    // storing the tuple that is already there works too.
    UmObject *old = *slot;
    Um_XINCREF(value);
    *slot = value;
    Um_XDECREF(old);
    return 0;
}

int UmFunction_SetDefaults(UmObject *op, UmObject *defaults) {
    return set_tuple_field(
        op, defaults, [](UmFunctionObject *f) { return &f->func_defaults; },
        "non-tuple default args");
}

// Only the tuple type is checked. The caller must see to it that the tuple holds one cell for each
// free variable of the code, a rule that func_new and func_set_code enforce for scripts.
int UmFunction_SetClosure(UmObject *op, UmObject *closure) {
    return set_tuple_field(
        op, closure, [](UmFunctionObject *f) { return &f->func_closure; }, "non-tuple closure");
}

// ---------------------------------------------------------------------------
// Attributes

// Computed attributes are refused to restricted code.
static int restricted(void) {
    // Returns 1 with RuntimeError set when access is refused, so that an accessor can return its
    // own failure value at once. The getters and setters below call it before they look at the
    // value or change anything; only func_get_name does without it.
    if (!UmEval_GetRestricted())
        return 0;
    UmErr_SetString(UmExc_RuntimeError, "function attributes not accessible in restricted mode");
    return 1;
}

// Returns a new reference to the attribute dictionary, made on first use so that functions without
// attributes do not carry one. The function keeps its own reference, so changes made through the
// result show up as attributes.
static UmObject *func_get_dict(UmObject *self, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    if (restricted())
        return nullptr;
    if (op->func_dict == nullptr) {
        op->func_dict = UmDict_New();
        if (op->func_dict == nullptr)
            return nullptr;
    }
    Um_INCREF(op->func_dict);
    return op->func_dict;
}

// Replaces the whole dictionary with the given one, which is shared and not copied: later changes
// to it by its other holders are changes to the function's attributes.
static int func_set_dict(UmObject *self, UmObject *value, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    if (restricted())
        return -1;
    // A function always has a dictionary, so deletion is refused.
    if (value == nullptr) {
        UmErr_SetString(UmExc_TypeError, "function's dictionary may not be deleted");
        return -1;
    }
    if (!UmDict_Check(value)) {
        UmErr_SetString(UmExc_TypeError, "setting function's dictionary to a non-dict");
        return -1;
    }
    // The old dictionary may be null, when none was asked for so far, hence the release that
    // allows null.
    UmObject *old = op->func_dict;
    Um_INCREF(value);
    op->func_dict = value;
    Um_XDECREF(old);
    return 0;
}

static UmObject *func_get_code(UmObject *self, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    if (restricted())
        return nullptr;
    Um_INCREF(op->func_code);
    return op->func_code;
}

static int func_set_code(UmObject *self, UmObject *value, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    if (restricted())
        return -1;
    // A null value is a request to delete the attribute, and it gets the same TypeError as a value
    // of the wrong type, since a function must have code.
    if (value == nullptr || !UmCode_Check(value)) {
        UmErr_SetString(UmExc_TypeError, "func_code must be set to a code object");
        return -1;
    }
    // The closure stays as it is when the code is replaced, so the new code must have exactly as
    // many free variables as there are cells. A function f with two cells refuses code with one
    // free variable: "f() requires a code object with 2 free vars, not 1".
    int nfree = UmCode_GetNumFree(value);
    int nclosure = op->func_closure == nullptr ? 0 : UmTuple_GET_SIZE(op->func_closure);
    if (nclosure != nfree) {
        UmErr_Format(UmExc_ValueError, "%s() requires a code object with %d free vars, not %d",
                     UmString_AsString(op->func_name), nclosure, nfree);
        return -1;
    }
    UmObject *old = op->func_code;
    Um_INCREF(value);
    op->func_code = value;
    Um_DECREF(old);
    return 0;
}

// The name can be read in restricted mode too; only setting it is refused there.
static UmObject *func_get_name(UmObject *self, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    Um_INCREF(op->func_name);
    return op->func_name;
}

static int func_set_name(UmObject *self, UmObject *value, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    if (restricted())
        return -1;
    if (value == nullptr || !UmString_Check(value)) {
        UmErr_SetString(UmExc_TypeError, "func_name must be set to a string object");
        return -1;
    }
    UmObject *old = op->func_name;
    Um_INCREF(value);
    op->func_name = value;
    Um_DECREF(old);
    return 0;
}

// A function without defaults stores null, which is shown to scripts as None; func_set_defaults
// turns None back into null.
static UmObject *func_get_defaults(UmObject *self, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    if (restricted())
        return nullptr;
    UmObject *v = op->func_defaults != nullptr ? op->func_defaults : Um_None;
    Um_INCREF(v);
    return v;
}

static int func_set_defaults(UmObject *self, UmObject *value, void *) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    if (restricted())
        return -1;
    // Deletion and None both leave the function without defaults.
    if (value == Um_None)
        value = nullptr;
    // After the step above only null or a tuple may pass. function_call takes the items straight
    // from this tuple, so another sequence type would not do.
    if (value != nullptr && !UmTuple_Check(value)) {
        UmErr_SetString(UmExc_TypeError, "func_defaults must be set to a tuple object");
        return -1;
    }
    UmObject *old = op->func_defaults;
    Um_XINCREF(value);
    op->func_defaults = value;
    Um_XDECREF(old);
    return 0;
}

// Attributes read straight from the record. func_doc and __doc__ are two names for one field, so
// setting either changes both. The closure and the globals are read-only, as changing them could
// break the match with the code.
static UmMemberDef func_memberlist[] = {
    {"func_closure", T_OBJECT, offsetof(UmFunctionObject, func_closure), RESTRICTED | READONLY,
     nullptr},
    {"func_doc", T_OBJECT, offsetof(UmFunctionObject, func_doc), WRITE_RESTRICTED, nullptr},
    {"__doc__", T_OBJECT, offsetof(UmFunctionObject, func_doc), WRITE_RESTRICTED, nullptr},
    {"func_globals", T_OBJECT, offsetof(UmFunctionObject, func_globals), RESTRICTED | READONLY,
     nullptr},
    {"__module__", T_OBJECT, offsetof(UmFunctionObject, func_module), WRITE_RESTRICTED, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Attributes that need a check, a conversion or creation on demand. The paired names share their
// functions, so that func_dict and __dict__, like func_name and __name__, cannot drift apart.
static UmGetSetDef func_getsetlist[] = {
    {"func_code", func_get_code, func_set_code, nullptr, nullptr},
    {"func_defaults", func_get_defaults, func_set_defaults, nullptr, nullptr},
    {"func_dict", func_get_dict, func_set_dict, nullptr, nullptr},
    {"__dict__", func_get_dict, func_set_dict, nullptr, nullptr},
    {"func_name", func_get_name, func_set_name, nullptr, nullptr},
    {"__name__", func_get_name, func_set_name, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Slots

static UmObject *func_new(UmTypeObject *, UmObject *args, UmObject *kw) {
    // The constructor that scripts call. The parsed arguments are borrowed, and all checks come
    // before the function is made, so that an error return has nothing to release.
    static const char *const kwlist[] = {"code", "globals", "name", "argdefs", "closure", nullptr};
    UmObject *code, *globals, *name = Um_None, *defaults = Um_None, *closure = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "O!O!|OOO:function", kwlist, &UmCode_Type, &code,
                                     &UmDict_Type, &globals, &name, &defaults, &closure))
        return nullptr;
    if (name != Um_None && !UmString_Check(name)) {
        UmErr_SetString(UmExc_TypeError, "arg 3 (name) must be None or string");
        return nullptr;
    }
    if (defaults != Um_None && !UmTuple_Check(defaults)) {
        UmErr_SetString(UmExc_TypeError, "arg 4 (defaults) must be None or tuple");
        return nullptr;
    }
    int nfree = UmCode_GetNumFree(code);
    // Settles the closure's type. None passes only for code without free variables, a tuple goes
    // on to the length check, and anything else is refused whatever the code needs.
    if (!UmTuple_Check(closure)) {
        if (nfree != 0 && closure == Um_None) {
            UmErr_SetString(UmExc_TypeError, "arg 5 (closure) must be tuple");
            return nullptr;
        }
        if (closure != Um_None) {
            UmErr_SetString(UmExc_TypeError, "arg 5 (closure) must be None or tuple");
            return nullptr;
        }
    }
    // For code with two free variables, a closure of one cell gives "requires closure of length 2,
    // not 1". A tuple passed for code without free variables must be empty.
    int nclosure = closure == Um_None ? 0 : UmTuple_GET_SIZE(closure);
    if (nfree != nclosure)
        return UmErr_Format(UmExc_ValueError, "%s requires closure of length %d, not %d",
                            UmString_AS_STRING(((UmCodeObject *)code)->co_name), nfree, nclosure);
    // Each item must be a cell, since code reaches its free variables through the cells. Checking
    // here keeps other objects out of the closure for good: scripts cannot replace it later.
    for (int i = 0; i < nclosure; i++) {
        UmObject *o = UmTuple_GET_ITEM(closure, i);
        if (!UmCell_Check(o))
            return UmErr_Format(UmExc_TypeError, "arg 5 (closure) expected cell, found %s",
                                o->ob_type->tp_name);
    }

    // Nothing after this call can fail. The new function has a name but neither defaults nor
    // closure, so only the name has an old reference to release.
    UmFunctionObject *op = (UmFunctionObject *)UmFunction_New(code, globals);
    if (op == nullptr)
        return nullptr;
    if (name != Um_None) {
        Um_INCREF(name);
        Um_DECREF(op->func_name);
        op->func_name = name;
    }
    if (defaults != Um_None) {
        Um_INCREF(defaults);
        op->func_defaults = defaults;
    }
    if (closure != Um_None) {
        Um_INCREF(closure);
        op->func_closure = closure;
    }
    return (UmObject *)op;
}

// Functions reach functions through their __doc__ and defaults without
// limit; the weak references go first, so that nothing reaches a function
// whose release is deferred.
static void func_dealloc(UmObject *self) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    // The collector must lose sight of the function before its fields are released, or a
    // collection set off by one of these releases would traverse a half-dismantled object.
    UmObject_GC_UnTrack(op);
    if (op->func_weakreflist != nullptr)
        UmObject_ClearWeakRefs(self);
    // Releasing the fields can free another function, which frees another in turn. The macro pair
    // limits the depth of that recursion by putting off deep deallocations, so the releases and
    // the freeing of the memory must both stay between the two.
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_DECREF(op->func_code);
    Um_DECREF(op->func_globals);
    Um_XDECREF(op->func_module);
    Um_DECREF(op->func_name);
    Um_XDECREF(op->func_defaults);
    Um_XDECREF(op->func_doc);
    Um_XDECREF(op->func_dict);
    Um_XDECREF(op->func_closure);
    UmObject_GC_Del(op);
    Um_TRASHCAN_SAFE_END(op)
}

static UmObject *func_repr(UmObject *self) {
    UmFunctionObject *op = (UmFunctionObject *)self;
    return UmString_FromFormat("<function %s at %p>", UmString_AsString(op->func_name),
                               (void *)op);
}

// Visits the references that the function owns; a field added to the record that owns one must be
// added here and in func_dealloc. The weak reference list is left out because it owns nothing. The
// type has no tp_clear, so a cycle through a function has to be broken at another member, such as
// a dictionary.
static int func_traverse(UmObject *self, visitproc visit, void *arg) {
    UmFunctionObject *f = (UmFunctionObject *)self;
    Um_VISIT(f->func_code);
    Um_VISIT(f->func_globals);
    Um_VISIT(f->func_module);
    Um_VISIT(f->func_defaults);
    Um_VISIT(f->func_doc);
    Um_VISIT(f->func_name);
    Um_VISIT(f->func_dict);
    Um_VISIT(f->func_closure);
    return 0;
}

// Calls the function with a tuple of positional arguments and an optional keyword dictionary. It
// only lays the values out as arrays for UmEval_EvalCodeEx, which matches them with the
// parameters. The arguments, the defaults and the keyword pairs are passed as borrowed pointers
// into their containers.
static UmObject *function_call(UmObject *func, UmObject *arg, UmObject *kw) {
    UmFunctionObject *f = (UmFunctionObject *)func;
    UmObject **defs = nullptr;
    int ndefs = 0;
    if (f->func_defaults != nullptr && UmTuple_Check(f->func_defaults)) {
        defs = &UmTuple_GET_ITEM(f->func_defaults, 0);
        ndefs = UmTuple_GET_SIZE(f->func_defaults);
    }

    // The keywords go to the evaluation loop as an array of borrowed
    // (name, value) pairs.
    UmObject **kws = nullptr;
    int nk = 0;
    if (kw != nullptr && UmDict_Check(kw)) {
        nk = UmDict_Size(kw);
        // Guards the multiplication below: each keyword takes two pointers, and a wrapped size
        // would give an array too small for the pairs written to it.
        if ((size_t)nk > SIZE_MAX / (2 * sizeof(UmObject *))) {
            UmErr_NoMemory();
            return nullptr;
        }
        size_t bytes = (size_t)nk * 2 * sizeof(UmObject *);
        // At least one byte is asked for, as an allocation of zero bytes may return null, which
        // would be taken for lack of memory.
        kws = (UmObject **)UmMem_Malloc(bytes != 0 ? bytes : 1);
        if (kws == nullptr) {
            UmErr_NoMemory();
            return nullptr;
        }
        // pos is the dictionary's own iteration state and i counts the pairs. Two keywords fill
        // kws[0] and kws[1] with the first name and value, kws[2] and kws[3] with the second.
        int pos = 0, i = 0;
        // The dictionary cannot change while the pairs are collected.
        while (i < nk && UmDict_Next(kw, &pos, &kws[2 * i], &kws[2 * i + 1]))
            i++;
        nk = i;
    }

    UmObject *result = UmEval_EvalCodeEx(f->func_code, f->func_globals, nullptr,
                                         &UmTuple_GET_ITEM(arg, 0), UmTuple_GET_SIZE(arg), kws,
                                         nk, defs, ndefs, f->func_closure);
    // Only the array is freed, on success and on failure alike, since its entries are borrowed
    // from the dictionary.
    UmMem_Free(kws);
    return result;
}

// Bind a function to an object: a method bound to the instance, or an
// unbound method of the class when there is none.
static UmObject *func_descr_get(UmObject *func, UmObject *obj, UmObject *type) {
    // None counts as no instance, so looking a function up with None as the object gives an
    // unbound method.
    if (obj == Um_None)
        obj = nullptr;
    return UmMethod_New(func, obj, type);
}

static const char func_doc[] =
    "function(code, globals[, name[, argdefs[, closure]]])\n"
    "\n"
    "Create a function object from a code object and a dictionary.\n"
    "The optional name string overrides the name from the code object.\n"
    "The optional argdefs tuple specifies the default argument values.\n"
    "The optional closure tuple supplies the bindings for free variables.";

// UM_TPFLAGS_BASETYPE is absent, so the type cannot be subclassed. That is why func_new ignores
// its type argument and func_dealloc frees the memory directly instead of through tp_free.
UmTypeObject UmFunction_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "function",
    .tp_basicsize = sizeof(UmFunctionObject),
    .tp_itemsize = 0,
    .tp_dealloc = func_dealloc,
    .tp_repr = func_repr,
    .tp_call = function_call,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = func_doc,
    .tp_traverse = func_traverse,
    .tp_weaklistoffset = offsetof(UmFunctionObject, func_weakreflist),
    .tp_members = func_memberlist,
    .tp_getset = func_getsetlist,
    .tp_descr_get = func_descr_get,
    .tp_dictoffset = offsetof(UmFunctionObject, func_dict),
    .tp_new = func_new,
};

// ---------------------------------------------------------------------------
// classmethod and staticmethod: a header and one callable, shared layout.

typedef struct {
    UmObject_HEAD
    UmObject *callable; // null until initialised
} UmWrapperObject;

// staticmethod(staticmethod(...)) nests without limit; deep ones are freed
// from the deferred chain.
static void wrapper_dealloc(UmObject *self) {
    UmWrapperObject *w = (UmWrapperObject *)self;
    UmObject_GC_UnTrack(w);
    Um_TRASHCAN_SAFE_BEGIN(w)
    Um_XDECREF(w->callable);
    // Both wrapper types can be subclassed, so the memory goes back through the tp_free of the
    // object's actual type.
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(w)
}

static int wrapper_traverse(UmObject *self, visitproc visit, void *arg) {
    Um_VISIT(((UmWrapperObject *)self)->callable);
    return 0;
}

// Lets the collector break a cycle through the wrapper. The wrapper is then in the same state as
// before its initialisation, and binding it raises RuntimeError instead of following a null
// pointer.
static int wrapper_clear(UmObject *self) {
    Um_CLEAR(((UmWrapperObject *)self)->callable);
    return 0;
}

// Takes a new reference and releases any earlier callable last, so calling __init__ again on a
// live wrapper neither leaks nor fails, even with the same callable.
static void wrapper_store(UmObject *self, UmObject *callable) {
    UmWrapperObject *w = (UmWrapperObject *)self;
    UmObject *old = w->callable;
    Um_INCREF(callable);
    w->callable = callable;
    Um_XDECREF(old);
}

// Binds the callable to the class instead of the instance. If D derives from C and C defines f,
// D.f and D().f both arrive with type D, so f receives D as its first argument.
static UmObject *cm_descr_get(UmObject *self, UmObject *obj, UmObject *type) {
    UmWrapperObject *cm = (UmWrapperObject *)self;
    if (cm->callable == nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "uninitialized classmethod object");
        return nullptr;
    }
    // Without a class, the object's own type is used. With neither there is nothing to bind to,
    // which is an error of the calling C code and not of the script.
    if (type == nullptr) {
        if (obj == nullptr) {
            UmErr_BadInternalCall();
            return nullptr;
        }
        type = (UmObject *)obj->ob_type;
    }
    // The class takes the place of the instance, so the class of the method is the class's own
    // type.
    return UmMethod_New(cm->callable, type, (UmObject *)type->ob_type);
}

// The callable is checked here, so a wrong argument is reported when the classmethod is made and
// not when it is first called. Keyword arguments are ignored.
static int cm_init(UmObject *self, UmObject *args, UmObject *) {
    UmObject *callable;
    if (!UmArg_UnpackTuple(args, "classmethod", 1, 1, &callable))
        return -1;
    if (!UmCallable_Check(callable)) {
        UmErr_Format(UmExc_TypeError, "'%s' object is not callable", callable->ob_type->tp_name);
        return -1;
    }
    wrapper_store(self, callable);
    return 0;
}

static const char classmethod_doc[] =
    "classmethod(function) -> method\n"
    "\n"
    "Convert a function to be a class method.\n"
    "\n"
    "A class method receives the class as implicit first argument,\n"
    "just like an instance method receives the instance.\n"
    "To declare a class method, use this idiom:\n"
    "\n"
    "  class C:\n"
    "      def f(cls, arg1, arg2, ...): ...\n"
    "      f = classmethod(f)\n"
    "\n"
    "It can be called either on the class (e.g. C.f()) or on an instance\n"
    "(e.g. C().f()).  The instance is ignored except for its class.\n"
    "If a class method is called for a derived class, the derived class\n"
    "object is passed as the implied first argument.";

UmTypeObject UmClassMethod_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "classmethod",
    .tp_basicsize = sizeof(UmWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = wrapper_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = classmethod_doc,
    .tp_traverse = wrapper_traverse,
    .tp_clear = wrapper_clear,
    .tp_descr_get = cm_descr_get,
    .tp_init = cm_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_GC_Del,
};

// New wrapper of the given type holding a new reference to the callable.
static UmObject *wrapper_new(UmTypeObject *type, UmObject *callable) {
    // The generic allocation clears the record, so wrapper_store finds null as the earlier
    // callable. The check made by cm_init is skipped on this path: the C caller answers for what
    // it passes.
    UmWrapperObject *w = (UmWrapperObject *)UmType_GenericAlloc(type, 0);
    if (w != nullptr)
        wrapper_store((UmObject *)w, callable);
    return (UmObject *)w;
}

UmObject *UmClassMethod_New(UmObject *callable) {
    return wrapper_new(&UmClassMethod_Type, callable);
}

// Returns the callable itself as a new reference; object and class are ignored, so no first
// argument is added.
static UmObject *sm_descr_get(UmObject *self, UmObject *, UmObject *) {
    UmWrapperObject *sm = (UmWrapperObject *)self;
    if (sm->callable == nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "uninitialized staticmethod object");
        return nullptr;
    }
    Um_INCREF(sm->callable);
    return sm->callable;
}

// Unlike cm_init, takes any object without asking whether it is callable.
static int sm_init(UmObject *self, UmObject *args, UmObject *) {
    UmObject *callable;
    if (!UmArg_UnpackTuple(args, "staticmethod", 1, 1, &callable))
        return -1;
    wrapper_store(self, callable);
    return 0;
}

static const char staticmethod_doc[] =
    "staticmethod(function) -> method\n"
    "\n"
    "Convert a function to be a static method.\n"
    "\n"
    "A static method does not receive an implicit first argument.\n"
    "To declare a static method, use this idiom:\n"
    "\n"
    "     class C:\n"
    "         def f(arg1, arg2, ...): ...\n"
    "         f = staticmethod(f)\n"
    "\n"
    "It can be called either on the class (e.g. C.f()) or on an instance\n"
    "(e.g. C().f()).  The instance is ignored except for its class.";

// Differs from UmClassMethod_Type only in name, documentation, binding and initialisation; the
// record and its memory handling are shared.
UmTypeObject UmStaticMethod_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "staticmethod",
    .tp_basicsize = sizeof(UmWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = wrapper_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = staticmethod_doc,
    .tp_traverse = wrapper_traverse,
    .tp_clear = wrapper_clear,
    .tp_descr_get = sm_descr_get,
    .tp_init = sm_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_GC_Del,
};

UmObject *UmStaticMethod_New(UmObject *callable) {
    return wrapper_new(&UmStaticMethod_Type, callable);
}
