// Classic classes, their instances and instance methods.
//
// Instances have no behaviour of their own: every slot of the "instance"
// type looks up a specially named attribute when it is needed, and an
// AttributeError from that lookup selects the documented fallback.
#define UM_SOURCE_FILE "Objects/classobject"
#include "Umbrix.h"
#include "structmember.h"
#include "classobject_impl.hpp"
#include "umref.hpp"

// ---------------------------------------------------------------------------
// Interned attribute names, made on first use and kept for the process.

#define UM_CLASSIC_NAMES(X)                                                   \
    X(getattr, "__getattr__") X(setattr, "__setattr__") X(delattr, "__delattr__") \
    X(doc, "__doc__") X(module, "__module__") X(name, "__name__")             \
    X(init, "__init__") X(del, "__del__") X(repr, "__repr__") X(str, "__str__") \
    X(hash, "__hash__") X(cmp, "__cmp__") X(len, "__len__")                   \
    X(nonzero, "__nonzero__") X(getitem, "__getitem__")                       \
    X(setitem, "__setitem__") X(delitem, "__delitem__")                       \
    X(getslice, "__getslice__") X(setslice, "__setslice__")                   \
    X(delslice, "__delslice__") X(contains, "__contains__") X(iter, "__iter__") \
    X(next, "next") X(call, "__call__") X(coerce, "__coerce__")               \
    X(neg, "__neg__") X(pos, "__pos__") X(abs, "__abs__") X(invert, "__invert__") \
    X(int, "__int__") X(long, "__long__") X(float, "__float__") X(oct, "__oct__") \
    X(hex, "__hex__")                                                         \
    X(lt, "__lt__") X(le, "__le__") X(eq, "__eq__") X(ne, "__ne__")           \
    X(gt, "__gt__") X(ge, "__ge__")                                           \
    X(add, "__add__") X(radd, "__radd__") X(iadd, "__iadd__")                 \
    X(sub, "__sub__") X(rsub, "__rsub__") X(isub, "__isub__")                 \
    X(mul, "__mul__") X(rmul, "__rmul__") X(imul, "__imul__")                 \
    X(div, "__div__") X(rdiv, "__rdiv__") X(idiv, "__idiv__")                 \
    X(mod, "__mod__") X(rmod, "__rmod__") X(imod, "__imod__")                 \
    X(divmod, "__divmod__") X(rdivmod, "__rdivmod__")                         \
    X(lshift, "__lshift__") X(rlshift, "__rlshift__") X(ilshift, "__ilshift__") \
    X(rshift, "__rshift__") X(rrshift, "__rrshift__") X(irshift, "__irshift__") \
    X(and, "__and__") X(rand, "__rand__") X(iand, "__iand__")                 \
    X(xor, "__xor__") X(rxor, "__rxor__") X(ixor, "__ixor__")                 \
    X(or, "__or__") X(ror, "__ror__") X(ior, "__ior__")                       \
    X(floordiv, "__floordiv__") X(rfloordiv, "__rfloordiv__")                 \
    X(ifloordiv, "__ifloordiv__")                                             \
    X(truediv, "__truediv__") X(rtruediv, "__rtruediv__")                     \
    X(itruediv, "__itruediv__")                                               \
    X(pow, "__pow__") X(rpow, "__rpow__") X(ipow, "__ipow__")

// Implements classes whose instances all share one type, whatever class made them. A class is a
// name, a tuple of bases and a dictionary, searched by class_lookup; an instance puts its own
// dictionary in front. The slots of the instance type fetch a named method through find_method or
// get_method, call it, and turn the result into the slot's return convention. Values found in a
// class are bound by their descriptor hook, and method objects put the bound instance in front of
// the arguments. The attribute hooks are cached in the class record, so replacing the bases or the
// dictionary refreshes them.
enum Name {
#define UM_NAME_ENUM(id, text) N_##id,
    UM_CLASSIC_NAMES(UM_NAME_ENUM)
#undef UM_NAME_ENUM
    N_COUNT
};

// Built from the same list as the enum, so a Name is a valid index here and in name_obj. A new
// name belongs in the list, which keeps them in step.
static const char *const name_text[N_COUNT] = {
#define UM_NAME_TEXT(id, text) text,
    UM_CLASSIC_NAMES(UM_NAME_TEXT)
#undef UM_NAME_TEXT
};

// Filled by name_of on demand. Each entry owns a reference, so the borrowed results stay valid.
static UmObject *name_obj[N_COUNT];

// Borrowed interned str for the name, or null with the error set.
static inline UmObject *name_of(Name n) {
    // A failed interning leaves the entry null, so a later call tries again.
    UmObject *s = name_obj[n];
    if (s == nullptr)
        s = name_obj[n] = UmString_InternFromString(name_text[n]);
    return s;
}

// The rich-comparison method names by comparison code.
static const Name richcmp_name[6] = {N_lt, N_le, N_eq, N_ne, N_gt, N_ge};

// The field is read only when the type's flags declare the feature; otherwise the type counts as
// having no descriptor hook.
static inline descrgetfunc descr_get_of(UmTypeObject *t) {
    return UmType_HasFeature(t, UM_TPFLAGS_HAVE_CLASS) ? t->tp_descr_get : nullptr;
}

// Text of an attribute name; the generic attribute protocol hands the
// slots str names only, but the slots may be called directly.
static const char *attr_name(UmObject *name) {
    // The returned text lies inside name and lasts only as long as that object does.
    if (!UmString_Check(name)) {
        UmErr_SetString(UmExc_TypeError, "attribute name must be a string");
        return nullptr;
    }
    return UmString_AS_STRING(name);
}

static bool is_dunder(UmObject *name, const char *s) {
    // The length test keeps the look at the last two characters inside the string. Four
    // underscores alone pass.
    int n = UmString_GET_SIZE(name);
    return n >= 4 && s[0] == '_' && s[1] == '_' && s[n - 1] == '_' && s[n - 2] == '_';
}

// Calls func with the given arguments (null-terminated); new reference.
#define call_args(func, ...) UmObject_CallFunctionObjArgs((func), __VA_ARGS__, nullptr)

static UmObject *call_noargs(UmObject *func) {
    UmRef args(UmTuple_New(0));
    if (!args)
        return nullptr;
    return UmObject_Call(func, args.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Classes

static int set_attr_slots(UmClassObject *c);

// Depth-first, left-to-right search along the bases; borrowed value or null
// without an error. *pclass receives the class whose dictionary held it.
static UmObject *class_lookup(UmClassObject *cp, UmObject *name, UmClassObject **pclass) {
    // The lookup gives a borrowed reference, so a caller that keeps the value, or runs other code
    // while using it, must take its own.
    UmObject *value = UmDict_GetItem(cp->cl_dict, name);
    if (value != nullptr) {
        *pclass = cp;
        return value;
    }
    int n = UmTuple_GET_SIZE(cp->cl_bases);
    // With D(B, C), where B and C both derive from A, the order is D, B, A, C. A name defined in
    // both A and C is therefore found in A.
    for (int i = 0; i < n; i++) {
        UmObject *base = UmTuple_GET_ITEM(cp->cl_bases, i);
        value = class_lookup((UmClassObject *)base, name, pclass);
        if (value != nullptr)
            return value;
    }
    return nullptr;
}

// The new class uses dict itself, not a copy, and adds __doc__ and, where it can, __module__ to
// it. A null bases means an empty tuple. All arguments stay the caller's, since the class takes
// its own references.
UmObject *UmClass_New(UmObject *bases, UmObject *dict, UmObject *name) {
    UmObject *docstr = name_of(N_doc);
    UmObject *modstr = name_of(N_module);
    UmObject *namestr = name_of(N_name);
    if (docstr == nullptr || modstr == nullptr || namestr == nullptr)
        return nullptr;
    if (name == nullptr || !UmString_Check(name)) {
        UmErr_SetString(UmExc_TypeError, "UmClass_New: name must be a string");
        return nullptr;
    }
    if (dict == nullptr || !UmDict_Check(dict)) {
        UmErr_SetString(UmExc_TypeError, "UmClass_New: dict must be a dictionary");
        return nullptr;
    }
    if (UmDict_GetItem(dict, docstr) == nullptr) {
        if (UmDict_SetItem(dict, docstr, Um_None) < 0)
            return nullptr;
    }
    // The module name is that of the code now running. With no globals or no __name__ in them the
    // entry is simply left out, and class_repr then shows "?" in its place.
    if (UmDict_GetItem(dict, modstr) == nullptr) {
        UmObject *globals = UmEval_GetGlobals();
        if (globals != nullptr) {
            UmObject *modname = UmDict_GetItem(globals, namestr);
            if (modname != nullptr && UmDict_SetItem(dict, modstr, modname) < 0)
                return nullptr;
        }
    }

    UmRef basetuple;
    if (bases == nullptr) {
        basetuple.reset(UmTuple_New(0));
        if (!basetuple)
            return nullptr;
    } else {
        if (!UmTuple_Check(bases)) {
            UmErr_SetString(UmExc_TypeError, "UmClass_New: bases must be a tuple");
            return nullptr;
        }
        int n = UmTuple_GET_SIZE(bases);
        // The first base that is not a classic class settles the matter, so the bases after it are
        // not looked at here.
        for (int i = 0; i < n; i++) {
            UmObject *base = UmTuple_GET_ITEM(bases, i);
            if (!UmClass_Check(base)) {
                // A base of another kind decides: its type makes the class.
                UmObject *metaclass = (UmObject *)base->ob_type;
                // The result of that call is returned as it is. By now dict already holds the
                // entries added above.
                if (UmCallable_Check(metaclass))
                    return UmObject_CallFunction(metaclass, "OOO", name, bases, dict);
                UmErr_SetString(UmExc_TypeError, "UmClass_New: base must be a class");
                return nullptr;
            }
        }
        basetuple = UmRef::borrow(bases);
    }

    UmClassObject *op = UmObject_GC_New(UmClassObject, &UmClass_Type);
    if (op == nullptr)
        return nullptr;
    op->cl_bases = basetuple.release();
    Um_INCREF(dict);
    op->cl_dict = dict;
    Um_INCREF(name);
    op->cl_name = name;
    // These must be null before set_attr_slots runs, because set_slot releases whatever value it
    // finds.
    op->cl_getattr = op->cl_setattr = op->cl_delattr = nullptr;
    // Lookups along classes are cached by the evaluation loop: its caches
    // watch the class dictionaries, and a new class may take the place of
    // one that is gone.
    _UmDict_Watch((UmDictObject *)dict, 1);
    _UmDict_AdvanceClassEpoch();
    if (set_attr_slots(op) < 0) {
        // The record is complete enough for its own deallocation.
        UmObject_GC_Track(op);
        Um_DECREF(op);
        return nullptr;
    }
    UmObject_GC_Track(op);
    return (UmObject *)op;
}

static UmObject *class_new(UmTypeObject *, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"name", "bases", "dict", nullptr};
    UmObject *name, *bases, *dict;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "SOO", kwlist, &name, &bases, &dict))
        return nullptr;
    return UmClass_New(bases, dict, name);
}

// The bases and the dictionary are released without a null test. That relies on UmClass_New
// filling both before the class is tracked, and on set_dict and set_bases refusing null.
static void class_dealloc(UmObject *self) {
    UmClassObject *op = (UmClassObject *)self;
    UmObject_GC_UnTrack(op);
    Um_DECREF(op->cl_bases);
    Um_DECREF(op->cl_dict);
    Um_XDECREF(op->cl_name);
    Um_XDECREF(op->cl_getattr);
    Um_XDECREF(op->cl_setattr);
    Um_XDECREF(op->cl_delattr);
    UmObject_GC_Del(op);
}

static const char *class_name_text(UmClassObject *op) {
    return (op->cl_name != nullptr && UmString_Check(op->cl_name))
               ? UmString_AS_STRING(op->cl_name)
               : "?";
}

// __dict__, __bases__ and __name__ are answered from the record before any dictionary is searched,
// so entries with those names in a class dictionary do not show up here.
static UmObject *class_getattr(UmObject *self, UmObject *name) {
    UmClassObject *op = (UmClassObject *)self;
    const char *sname = attr_name(name);
    if (sname == nullptr)
        return nullptr;
    if (sname[0] == '_' && sname[1] == '_') {
        if (strcmp(sname, "__dict__") == 0) {
            if (UmEval_GetRestricted()) {
                UmErr_SetString(UmExc_RuntimeError,
                                "class.__dict__ not accessible in restricted mode");
                return nullptr;
            }
            Um_INCREF(op->cl_dict);
            return op->cl_dict;
        }
        if (strcmp(sname, "__bases__") == 0) {
            Um_INCREF(op->cl_bases);
            return op->cl_bases;
        }
        if (strcmp(sname, "__name__") == 0) {
            UmObject *v = op->cl_name != nullptr ? op->cl_name : Um_None;
            Um_INCREF(v);
            return v;
        }
    }
    UmClassObject *klass;
    UmObject *v = class_lookup(op, name, &klass);
    if (v == nullptr) {
        UmErr_Format(UmExc_AttributeError, "class %.50s has no attribute '%.400s'",
                     class_name_text(op), sname);
        return nullptr;
    }
    // The null instance tells the descriptor that access went through a class. It receives the
    // class that was asked, not the base where the value was found.
    descrgetfunc f = descr_get_of(v->ob_type);
    if (f != nullptr)
        return f(v, nullptr, self);
    Um_INCREF(v);
    return v;
}

// Replaces *slot with a new reference to v (which may be null).
static void set_slot(UmObject **slot, UmObject *v) {
    // The slot holds its new value before the old one is released, because the release can run
    // code that reads the slot. Taking the new reference first also makes it harmless to store the
    // value already there.
    UmObject *old = *slot;
    Um_XINCREF(v);
    *slot = v;
    Um_XDECREF(old);
}

// Refreshes the cached attribute hooks from the class tree.
static int set_attr_slots(UmClassObject *c) {
    // The two arrays run in parallel, so their order must agree. The search covers the bases too,
    // so an inherited hook is cached in the subclass, and a hook found nowhere resets its slot to
    // null.
    static const Name hooks[3] = {N_getattr, N_setattr, N_delattr};
    UmObject **slots[3] = {&c->cl_getattr, &c->cl_setattr, &c->cl_delattr};
    for (int i = 0; i < 3; i++) {
        UmObject *n = name_of(hooks[i]);
        if (n == nullptr)
            return -1;
        UmClassObject *dummy;
        set_slot(slots[i], class_lookup(c, n, &dummy));
    }
    return 0;
}

// A null v is a deletion and is refused, so cl_dict stays non-null for the lookups that use it
// unchecked.
static int set_dict(UmClassObject *c, UmObject *v) {
    if (v == nullptr || !UmDict_Check(v)) {
        UmErr_SetString(UmExc_TypeError, "__dict__ must be a dictionary object");
        return -1;
    }
    set_slot(&c->cl_dict, v);
    // The new dictionary has to be watched like the first one, or the evaluation loop's caches
    // would miss later changes to it. Advancing the epoch deals with what was cached from the old
    // one.
    _UmDict_Watch((UmDictObject *)v, 1);
    _UmDict_AdvanceClassEpoch();
    return set_attr_slots(c);
}

static int set_bases(UmClassObject *c, UmObject *v) {
    if (v == nullptr || !UmTuple_Check(v)) {
        UmErr_SetString(UmExc_TypeError, "__bases__ must be a tuple object");
        return -1;
    }
    // All items are checked before anything is stored, so a refused tuple leaves the class as it
    // was.
    int n = UmTuple_GET_SIZE(v);
    for (int i = 0; i < n; i++) {
        UmObject *x = UmTuple_GET_ITEM(v, i);
        if (!UmClass_Check(x)) {
            UmErr_SetString(UmExc_TypeError, "__bases__ items must be classes");
            return -1;
        }
        // If B derives from A, setting A's bases to (B,) is refused, and so is (A,), since a class
        // counts as its own subclass. A cycle would make class_lookup recurse without end.
        if (UmClass_IsSubclass(x, (UmObject *)c)) {
            UmErr_SetString(UmExc_TypeError, "a __bases__ item causes an inheritance cycle");
            return -1;
        }
    }
    set_slot(&c->cl_bases, v);
    // A change of bases alters lookups without touching a class dictionary, so watching the
    // dictionaries does not reveal it and the epoch has to be advanced by hand.
    _UmDict_AdvanceClassEpoch();
    return set_attr_slots(c);
}

static int set_name(UmClassObject *c, UmObject *v) {
    if (v == nullptr || !UmString_Check(v)) {
        UmErr_SetString(UmExc_TypeError, "__name__ must be a string object");
        return -1;
    }
    // The name is printed as null-terminated text in messages and reprs, so a null byte inside it
    // would cut it short. A length that differs from strlen reveals one.
    if ((size_t)UmString_GET_SIZE(v) != strlen(UmString_AS_STRING(v))) {
        UmErr_SetString(UmExc_TypeError, "__name__ must not contain null bytes");
        return -1;
    }
    set_slot(&c->cl_name, v);
    return 0;
}

static int class_setattr(UmObject *self, UmObject *name, UmObject *v) {
    UmClassObject *op = (UmClassObject *)self;
    // In restricted mode the refusal covers every name, not only the special ones.
    if (UmEval_GetRestricted()) {
        UmErr_SetString(UmExc_RuntimeError, "classes are read-only in restricted mode");
        return -1;
    }
    const char *sname = attr_name(name);
    if (sname == nullptr)
        return -1;
    // The three record fields return at once and never reach the dictionary. A null v, meaning
    // deletion, is turned down by each of their setters.
    if (is_dunder(name, sname)) {
        if (strcmp(sname, "__dict__") == 0)
            return set_dict(op, v);
        if (strcmp(sname, "__bases__") == 0)
            return set_bases(op, v);
        if (strcmp(sname, "__name__") == 0)
            return set_name(op, v);
        // The hooks are cached here and also stored in the dictionary below.
        if (strcmp(sname, "__getattr__") == 0)
            set_slot(&op->cl_getattr, v);
        else if (strcmp(sname, "__setattr__") == 0)
            set_slot(&op->cl_setattr, v);
        else if (strcmp(sname, "__delattr__") == 0)
            set_slot(&op->cl_delattr, v);
    }
    // Only the dictionary's KeyError is turned into an AttributeError; another failure passes
    // through unchanged.
    if (v == nullptr) {
        int rv = UmDict_DelItem(op->cl_dict, name);
        if (rv < 0 && UmErr_ExceptionMatches(UmExc_KeyError)) {
            UmErr_Clear();
            UmErr_Format(UmExc_AttributeError, "class %.50s has no attribute '%.400s'",
                         class_name_text(op), sname);
        }
        return rv;
    }
    return UmDict_SetItem(op->cl_dict, name, v);
}

static UmObject *class_repr(UmObject *self) {
    UmClassObject *op = (UmClassObject *)self;
    UmObject *modstr = name_of(N_module);
    // The class's own dictionary is read directly, so a __module__ in a base is not used.
    UmObject *mod = modstr != nullptr ? UmDict_GetItem(op->cl_dict, modstr) : nullptr;
    const char *name = class_name_text(op);
    if (mod == nullptr || !UmString_Check(mod))
        return UmString_FromFormat("<class ?.%s at %p>", name, (void *)op);
    return UmString_FromFormat("<class %s.%s at %p>", UmString_AS_STRING(mod), name, (void *)op);
}

static UmObject *class_str(UmObject *self) {
    UmClassObject *op = (UmClassObject *)self;
    // Gives "module.name", or the bare name without a str __module__, or the repr without a usable
    // name.
    if (op->cl_name == nullptr || !UmString_Check(op->cl_name))
        return class_repr(self);
    UmObject *modstr = name_of(N_module);
    UmObject *mod = modstr != nullptr ? UmDict_GetItem(op->cl_dict, modstr) : nullptr;
    if (mod == nullptr || !UmString_Check(mod)) {
        Um_INCREF(op->cl_name);
        return op->cl_name;
    }
    int m = UmString_GET_SIZE(mod), n = UmString_GET_SIZE(op->cl_name);
    // Arranged as a subtraction so that the test itself cannot overflow. It guards the sum m + 1 +
    // n below.
    if (m > INT_MAX - 1 - n) {
        UmErr_SetString(UmExc_OverflowError, "class name too long");
        return nullptr;
    }
    // For module "abc" and class "Point" this makes 3 + 1 + 5 = 9 bytes, with the dot at index 3.
    UmObject *res = UmString_FromStringAndSize(nullptr, m + 1 + n);
    if (res == nullptr)
        return nullptr;
    char *s = UmString_AS_STRING(res);
    memcpy(s, UmString_AS_STRING(mod), (size_t)m);
    s[m] = '.';
    memcpy(s + m + 1, UmString_AS_STRING(op->cl_name), (size_t)n);
    return res;
}

static int class_traverse(UmObject *self, visitproc visit, void *arg) {
    UmClassObject *o = (UmClassObject *)self;
    Um_VISIT(o->cl_bases);
    Um_VISIT(o->cl_dict);
    Um_VISIT(o->cl_name);
    // The cached hooks are references of their own, besides those in the dictionaries, so the
    // collector has to be told of them as well.
    Um_VISIT(o->cl_getattr);
    Um_VISIT(o->cl_setattr);
    Um_VISIT(o->cl_delattr);
    return 0;
}

int UmClass_IsSubclass(UmObject *klass, UmObject *base) {
    if (klass == base)
        return 1;
    // A tuple asks whether klass derives from any of its items, and an item may be a tuple in
    // turn.
    if (base != nullptr && UmTuple_Check(base)) {
        int n = UmTuple_GET_SIZE(base);
        for (int i = 0; i < n; i++)
            if (UmClass_IsSubclass(klass, UmTuple_GET_ITEM(base, i)))
                return 1;
        return 0;
    }
    // Anything that is not a classic class is a subclass of nothing but itself. The answer is 0
    // and no error is set.
    if (klass == nullptr || !UmClass_Check(klass))
        return 0;
    UmObject *bases = ((UmClassObject *)klass)->cl_bases;
    int n = UmTuple_GET_SIZE(bases);
    for (int i = 0; i < n; i++)
        if (UmClass_IsSubclass(UmTuple_GET_ITEM(bases, i), base))
            return 1;
    return 0;
}

static const char class_doc[] =
    "classobj(name, bases, dict)\n"
    "\n"
    "Create a class object.  The name must be a string; the second argument\n"
    "a tuple of classes, and the third a dictionary.";

// Calling a class runs UmInstance_New through tp_call, which is how instances are normally made.
UmTypeObject UmClass_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "classobj",
    .tp_basicsize = sizeof(UmClassObject),
    .tp_itemsize = 0,
    .tp_dealloc = class_dealloc,
    .tp_repr = class_repr,
    .tp_call = UmInstance_New,
    .tp_str = class_str,
    .tp_getattro = class_getattr,
    .tp_setattro = class_setattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = class_doc,
    .tp_traverse = class_traverse,
    .tp_new = class_new,
};

// ---------------------------------------------------------------------------
// Instances: creation and attributes

UmObject *UmInstance_NewRaw(UmObject *klass, UmObject *dict) {
    if (klass == nullptr || !UmClass_Check(klass)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Both branches leave this function owning one reference to dict, which passes to the instance
    // or is given back when the allocation fails. A given dictionary is used itself, so the caller
    // and the instance share it.
    if (dict == nullptr) {
        dict = UmDict_New();
        if (dict == nullptr)
            return nullptr;
    } else {
        if (!UmDict_Check(dict)) {
            UmErr_BadInternalCall();
            return nullptr;
        }
        Um_INCREF(dict);
    }
    UmInstanceObject *inst = UmObject_GC_New(UmInstanceObject, &UmInstance_Type);
    if (inst == nullptr) {
        Um_DECREF(dict);
        return nullptr;
    }
    // Each field is set before the object is tracked, because the collector may visit it from then
    // on.
    inst->in_weakreflist = nullptr;
    Um_INCREF(klass);
    inst->in_class = (UmClassObject *)klass;
    inst->in_dict = dict;
    UmObject_GC_Track(inst);
    return (UmObject *)inst;
}

// The core lookup without its first step: the instance dictionary, then the
// class tree with descriptor binding. New reference, or null: with an error
// when a descriptor failed, without one when the name is nowhere.
static UmObject *instance_getattr2(UmInstanceObject *inst, UmObject *name) {
    // A value from the instance dictionary is returned without binding, so a function stored on an
    // instance does not receive the instance as an argument.
    UmObject *v = UmDict_GetItem(inst->in_dict, name);
    if (v != nullptr) {
        Um_INCREF(v);
        return v;
    }
    UmClassObject *klass;
    v = class_lookup(inst->in_class, name, &klass);
    if (v == nullptr)
        return nullptr;
    // The descriptor is given the instance's own class, even when the value was found in one of
    // its bases.
    descrgetfunc f = descr_get_of(v->ob_type);
    if (f != nullptr)
        return f(v, (UmObject *)inst, (UmObject *)inst->in_class);
    Um_INCREF(v);
    return v;
}

// The core lookup: "__dict__" and "__class__" from the record, then
// instance_getattr2; a miss is AttributeError.
static UmObject *instance_getattr1(UmInstanceObject *inst, UmObject *name) {
    const char *sname = attr_name(name);
    if (sname == nullptr)
        return nullptr;
    // Two leading underscores are tested first so that ordinary names skip the string comparisons.
    if (sname[0] == '_' && sname[1] == '_') {
        if (strcmp(sname, "__dict__") == 0) {
            if (UmEval_GetRestricted()) {
                UmErr_SetString(UmExc_RuntimeError,
                                "instance.__dict__ not accessible in restricted mode");
                return nullptr;
            }
            Um_INCREF(inst->in_dict);
            return inst->in_dict;
        }
        if (strcmp(sname, "__class__") == 0) {
            Um_INCREF(inst->in_class);
            return (UmObject *)inst->in_class;
        }
    }
    UmObject *v = instance_getattr2(inst, name);
    // Null without an error means that the name was found nowhere. An error raised by a descriptor
    // is kept as it is.
    if (v == nullptr && !UmErr_Occurred())
        UmErr_Format(UmExc_AttributeError, "%.50s instance has no attribute '%.400s'",
                     UmString_AS_STRING(inst->in_class->cl_name), sname);
    return v;
}

// The attribute-get slot: the core lookup, then the class's __getattr__
// hook for an AttributeError.
static UmObject *instance_getattr(UmObject *self, UmObject *name) {
    UmInstanceObject *inst = (UmInstanceObject *)self;
    UmObject *res = instance_getattr1(inst, name);
    // The hook was cached from the class without binding, so the instance has to be passed as its
    // first argument.
    UmObject *hook = inst->in_class->cl_getattr;
    if (res == nullptr && hook != nullptr) {
        // An AttributeError raised by a descriptor counts like a missing name and also brings in
        // the hook. Any other error ends the lookup.
        if (!UmErr_ExceptionMatches(UmExc_AttributeError))
            return nullptr;
        UmErr_Clear();
        res = call_args(hook, self, name);
    }
    return res;
}

// The lookup of a special method, as the attribute-get slot does it, but
// without making the AttributeError of a plain miss. New reference; null
// with `missing` set and no error pending when the method does not exist
// (any AttributeError cleared); null with an error otherwise.
static UmObject *find_method(UmObject *self, Name n, bool &missing) {
    missing = false;
    UmObject *name = name_of(n);
    if (name == nullptr)
        return nullptr;
    UmInstanceObject *inst = (UmInstanceObject *)self;
    // The instance dictionary is searched first here too, so a single instance can carry its own
    // special method.
    UmObject *res = instance_getattr2(inst, name);
    if (res != nullptr)
        return res;
    if (UmErr_Occurred()) {
        if (!UmErr_ExceptionMatches(UmExc_AttributeError))
            return nullptr;
        UmErr_Clear();
    }
    // The hook is also asked for special names. A class whose __getattr__ answers every name
    // therefore seems to have every special method, and the fallbacks of the slots are not
    // reached.
    UmObject *hook = inst->in_class->cl_getattr;
    if (hook != nullptr) {
        res = call_args(hook, self, name);
        if (res != nullptr)
            return res;
        if (!UmErr_ExceptionMatches(UmExc_AttributeError))
            return nullptr;
        UmErr_Clear();
    }
    // Callers test `missing` to choose between their fallback and passing on a pending error.
    missing = true;
    return nullptr;
}

// The attribute-get slot for a special name; a miss is the usual
// AttributeError naming the class and the method.
static UmObject *get_method(UmObject *self, Name n) {
    // This is for slots that have no fallback: the AttributeError then goes to the caller as it
    // stands.
    UmObject *name = name_of(n);
    if (name == nullptr)
        return nullptr;
    return instance_getattr(self, name);
}

// Finds the raw value: a borrowed reference, with no binding and no call of the __getattr__ hook.
// Null also answers an object that is not an instance, and no error is set for it.
UmObject *_UmInstance_Lookup(UmObject *pinst, UmObject *name) {
    if (pinst == nullptr || !UmInstance_Check(pinst))
        return nullptr;
    UmInstanceObject *inst = (UmInstanceObject *)pinst;
    UmObject *v = UmDict_GetItem(inst->in_dict, name);
    if (v == nullptr) {
        UmClassObject *klass;
        v = class_lookup(inst->in_class, name, &klass);
    }
    return v;
}

UmObject *UmInstance_New(UmObject *klass, UmObject *arg, UmObject *kw) {
    UmObject *initstr = name_of(N_init);
    if (initstr == nullptr)
        return nullptr;
    UmRef inst(UmInstance_NewRaw(klass, nullptr));
    if (!inst)
        return nullptr;
    // The lookup leaves out the __getattr__ hook, so a class that answers all names with it does
    // not appear to have an __init__. A method found in the class comes back bound, which is why
    // the instance is not added to arg.
    UmRef init(instance_getattr2((UmInstanceObject *)inst.get(), initstr));
    if (!init) {
        if (UmErr_Occurred())
            return nullptr;
        // With no __init__ to take them, arguments are refused instead of being dropped. Null or
        // empty arguments are fine.
        if ((arg != nullptr && (!UmTuple_Check(arg) || UmTuple_GET_SIZE(arg) != 0)) ||
            (kw != nullptr && (!UmDict_Check(kw) || UmDict_Size(kw) != 0))) {
            UmErr_SetString(UmExc_TypeError, "this constructor takes no arguments");
            return nullptr;
        }
        return inst.release();
    }
    // Owns the empty tuple until the call below is over, since arg itself is only a borrowed
    // pointer.
    UmRef noargs;
    if (arg == nullptr) {
        noargs.reset(UmTuple_New(0));
        if (!noargs)
            return nullptr;
        arg = noargs.get();
    }
    UmRef res(UmObject_Call(init.get(), arg, kw));
    if (!res)
        return nullptr;
    // A result other than None is an error, and the new instance is released on that path.
    if (res.get() != Um_None) {
        UmErr_SetString(UmExc_TypeError, "__init__() should return None");
        return nullptr;
    }
    return inst.release();
}

static UmObject *instance_new(UmTypeObject *, UmObject *args, UmObject *) {
    UmObject *klass, *dict = Um_None;
    if (!UmArg_ParseTuple(args, "O!|O:instance", &UmClass_Type, &klass, &dict))
        return nullptr;
    // None is mapped to null, which makes UmInstance_NewRaw create a fresh dictionary.
    if (dict == Um_None)
        dict = nullptr;
    else if (!UmDict_Check(dict)) {
        UmErr_SetString(UmExc_TypeError, "instance() second arg must be dictionary or None");
        return nullptr;
    }
    return UmInstance_NewRaw(klass, dict);
}

// The plain store, used when the class has no hook for the operation. It writes to the instance
// dictionary only, so deleting a name that exists just in the class is an AttributeError.
static int instance_setattr1(UmInstanceObject *inst, UmObject *name, UmObject *v) {
    if (v == nullptr) {
        int rv = UmDict_DelItem(inst->in_dict, name);
        if (rv < 0 && UmErr_ExceptionMatches(UmExc_KeyError)) {
            UmErr_Clear();
            UmErr_Format(UmExc_AttributeError, "%.50s instance has no attribute '%.400s'",
                         UmString_AS_STRING(inst->in_class->cl_name), UmString_AS_STRING(name));
        }
        return rv;
    }
    return UmDict_SetItem(inst->in_dict, name, v);
}

static int instance_setattr(UmObject *self, UmObject *name, UmObject *v) {
    UmInstanceObject *inst = (UmInstanceObject *)self;
    const char *sname = attr_name(name);
    if (sname == nullptr)
        return -1;
    // __dict__ and __class__ are dealt with before the hooks are consulted, so a class's
    // __setattr__ or __delattr__ does not see them.
    if (is_dunder(name, sname)) {
        if (strcmp(sname, "__dict__") == 0) {
            if (UmEval_GetRestricted()) {
                UmErr_SetString(UmExc_RuntimeError, "__dict__ not accessible in restricted mode");
                return -1;
            }
            // A null v is a deletion. Refusing it keeps in_dict usable for the lookups, which do
            // not test it.
            if (v == nullptr || !UmDict_Check(v)) {
                UmErr_SetString(UmExc_TypeError, "__dict__ must be set to a dictionary");
                return -1;
            }
            set_slot(&inst->in_dict, v);
            return 0;
        }
        if (strcmp(sname, "__class__") == 0) {
            if (UmEval_GetRestricted()) {
                UmErr_SetString(UmExc_RuntimeError,
                                "__class__ not accessible in restricted mode");
                return -1;
            }
            if (v == nullptr || !UmClass_Check(v)) {
                UmErr_SetString(UmExc_TypeError, "__class__ must be set to a class");
                return -1;
            }
            // The new class is stored before the old one is released, since that may have been the
            // last reference to it.
            UmObject *old = (UmObject *)inst->in_class;
            Um_INCREF(v);
            inst->in_class = (UmClassObject *)v;
            Um_DECREF(old);
            return 0;
        }
    }
    // Deletion and assignment arrive through one slot and are told apart by v alone, here and
    // again in the call below.
    UmObject *hook = v == nullptr ? inst->in_class->cl_delattr : inst->in_class->cl_setattr;
    if (hook == nullptr)
        return instance_setattr1(inst, name, v);
    // The hook does the storing itself.
    UmObject *res = v == nullptr ? call_args(hook, self, name) : call_args(hook, self, name, v);
    if (res == nullptr)
        return -1;
    // Whatever the hook returns is dropped; only failure matters.
    Um_DECREF(res);
    return 0;
}

// ---------------------------------------------------------------------------
// Instances: finalisation

static void instance_dealloc(UmObject *self) {
    UmInstanceObject *inst = (UmInstanceObject *)self;
    // The collector must not visit the object while it is being finalised. It is tracked again
    // only if it survives.
    UmObject_GC_UnTrack(inst);
    // Weak references are cleared before __del__ runs, so they cannot lead to the object during
    // its finalisation.
    if (inst->in_weakreflist != nullptr)
        UmObject_ClearWeakRefs(self);

    // Resurrect the object for the duration of __del__, keeping whatever
    // exception was being propagated.
    inst->ob_refcnt = 1;
    UmObject *et, *ev, *tb;
    UmErr_Fetch(&et, &ev, &tb);
    UmObject *delstr = name_of(N_del);
    if (delstr != nullptr) {
        // This lookup also leaves out the __getattr__ hook, so only a __del__ that is really
        // defined gets called.
        UmObject *del = instance_getattr2(inst, delstr);
        if (del != nullptr) {
            // An error cannot travel out of a deallocation, so it is reported as unraisable. The
            // exception fetched above is then restored unchanged.
            UmObject *res = call_noargs(del);
            if (res == nullptr)
                UmErr_WriteUnraisable(del);
            else
                Um_DECREF(res);
            Um_DECREF(del);
        }
    }
    UmErr_Restore(et, ev, tb);

    // Takes back the temporary reference from above. Zero means that __del__ kept no new
    // reference; with one kept, the count stays at 1 or more.
    if (--inst->ob_refcnt == 0) {
        // Weak references that __del__ made to the dying object would
        // dangle: clear them, without their callbacks, which could reach the
        // half-finalised object.
        while (inst->in_weakreflist != nullptr)
            _UmWeakref_ClearRef((UmWeakReference *)inst->in_weakreflist);
        Um_DECREF(inst->in_class);
        Um_XDECREF(inst->in_dict);
        UmObject_GC_Del(inst);
        return;
    }
    // __del__ stored a new reference somewhere: the object lives on, and
    // its __del__ runs again when the count next falls to zero.
    UmObject_GC_Track(inst);
}

static int instance_traverse(UmObject *self, visitproc visit, void *arg) {
    UmInstanceObject *o = (UmInstanceObject *)self;
    // The list of weak references is not visited, because the instance does not own them.
    Um_VISIT(o->in_class);
    Um_VISIT(o->in_dict);
    return 0;
}

// ---------------------------------------------------------------------------
// Instances: text, hashing, truth, containers, iteration, call

static UmObject *instance_repr(UmObject *self) {
    bool missing;
    UmRef func(find_method(self, N_repr, missing));
    if (func)
        return call_noargs(func.get());
    // A null func with `missing` false means that an exception is pending. The other slots built
    // on find_method follow the same pattern.
    if (!missing)
        return nullptr;
    UmInstanceObject *inst = (UmInstanceObject *)self;
    UmClassObject *klass = inst->in_class;
    UmObject *modstr = name_of(N_module);
    // Only the class's own dictionary is searched for __module__, as in class_repr.
    UmObject *mod = modstr != nullptr ? UmDict_GetItem(klass->cl_dict, modstr) : nullptr;
    const char *cname = class_name_text(klass);
    if (mod == nullptr || !UmString_Check(mod))
        return UmString_FromFormat("<?.%s instance at %p>", cname, (void *)inst);
    return UmString_FromFormat("<%s.%s instance at %p>", UmString_AS_STRING(mod), cname,
                               (void *)inst);
}

static UmObject *instance_str(UmObject *self) {
    bool missing;
    UmRef func(find_method(self, N_str, missing));
    if (func)
        return call_noargs(func.get());
    if (!missing)
        return nullptr;
    // The fallback still honours a __repr__ of the class, since instance_repr looks for one before
    // using its default text.
    return instance_repr(self);
}

static long instance_hash(UmObject *self) {
    bool missing;
    UmRef func(find_method(self, N_hash, missing));
    if (func) {
        UmRef res(call_noargs(func.get()));
        if (!res)
            return -1;
        if (!UmInt_Check(res.get())) {
            UmErr_SetString(UmExc_TypeError, "__hash__() should return an int");
            return -1;
        }
        long outcome = UmInt_AsLong(res.get());
        // A hash of -1 would look like a failure to the caller, so it becomes -2.
        return outcome == -1 ? -2 : outcome;
    }
    if (!missing)
        return -1;
    // Without __hash__, a class that compares is unhashable.
    static const Name comparers[2] = {N_eq, N_cmp};
    // Only the existence of the methods counts; they are not called. Hashing by address would let
    // instances that compare equal get different hashes.
    for (Name n : comparers) {
        UmRef cmp(find_method(self, n, missing));
        if (cmp) {
            UmErr_SetString(UmExc_TypeError, "unhashable instance");
            return -1;
        }
        if (!missing)
            return -1;
    }
    // With no comparison defined, an instance equals only itself, and its address makes a fitting
    // hash.
    return _Um_HashPointer(self);
}

static int instance_length(UmObject *self) {
    // There is no fallback for the length, so a missing __len__ is reported as an AttributeError.
    UmRef func(get_method(self, N_len));
    if (!func)
        return -1;
    UmRef res(call_noargs(func.get()));
    if (!res)
        return -1;
    if (!UmInt_Check(res.get())) {
        UmErr_SetString(UmExc_TypeError, "__len__() should return an int");
        return -1;
    }
    long outcome = UmInt_AsLong(res.get());
    if (outcome < 0) {
        // -1, the failure value of the slot, whatever negative value came.
        UmErr_SetString(UmExc_ValueError, "__len__() should return >= 0");
        return -1;
    }
    return (int)outcome;
}

static int instance_nonzero(UmObject *self) {
    bool missing;
    UmRef func(find_method(self, N_nonzero, missing));
    if (!func) {
        if (!missing)
            return -1;
        // Truth comes from __nonzero__ first and from __len__ second, so an instance whose __len__
        // returns 0 is false. With neither method it is true.
        func.reset(find_method(self, N_len, missing));
        if (!func)
            return missing ? 1 : -1;
    }
    UmRef res(call_noargs(func.get()));
    if (!res)
        return -1;
    if (!UmInt_Check(res.get())) {
        UmErr_SetString(UmExc_TypeError, "__nonzero__ should return an int");
        return -1;
    }
    long outcome = UmInt_AsLong(res.get());
    if (outcome < 0) {
        UmErr_SetString(UmExc_ValueError, "__nonzero__ should return >= 0");
        return -1;
    }
    // Reduces the result to 0 or 1, so a length of 5 gives 1.
    return outcome > 0;
}

// The key goes to __getitem__ as it is, whether an int, a slice or anything else.
static UmObject *instance_subscript(UmObject *self, UmObject *key) {
    UmRef func(get_method(self, N_getitem));
    if (!func)
        return nullptr;
    return call_args(func.get(), key);
}

static int instance_ass_subscript(UmObject *self, UmObject *key, UmObject *value) {
    // A null value means deletion, which picks the method here and the number of arguments below.
    UmRef func(get_method(self, value == nullptr ? N_delitem : N_setitem));
    if (!func)
        return -1;
    UmRef res(value == nullptr ? call_args(func.get(), key) : call_args(func.get(), key, value));
    return res ? 0 : -1;
}

static UmObject *instance_item(UmObject *self, int i) {
    UmRef func(get_method(self, N_getitem));
    if (!func)
        return nullptr;
    // The slot receives a C int, while the method needs an object, so the index is wrapped for the
    // call.
    UmRef index(UmInt_FromLong(i));
    if (!index)
        return nullptr;
    return call_args(func.get(), index.get());
}

// slice(i, j) with int bounds and no step; new reference.
static UmObject *make_slice(int i, int j) {
    UmRef start(UmInt_FromLong(i));
    UmRef stop(UmInt_FromLong(j));
    // When only one of the two ints could be made, its UmRef releases it on return.
    if (!start || !stop)
        return nullptr;
    return UmSlice_New(start.get(), stop.get(), nullptr);
}

static UmObject *instance_slice(UmObject *self, int i, int j) {
    bool missing;
    // For bounds 1 and 3 this calls __getslice__(1, 3) where that exists, and otherwise
    // __getitem__(slice(1, 3)).
    UmRef func(find_method(self, N_getslice, missing));
    if (func) {
        UmRef a(UmInt_FromLong(i)), b(UmInt_FromLong(j));
        if (!a || !b)
            return nullptr;
        return call_args(func.get(), a.get(), b.get());
    }
    if (!missing)
        return nullptr;
    func.reset(get_method(self, N_getitem));
    if (!func)
        return nullptr;
    UmRef slice(make_slice(i, j));
    if (!slice)
        return nullptr;
    return call_args(func.get(), slice.get());
}

static int instance_ass_item(UmObject *self, int i, UmObject *item) {
    // As in instance_ass_subscript, a null item selects __delitem__ with one argument less.
    UmRef func(get_method(self, item == nullptr ? N_delitem : N_setitem));
    if (!func)
        return -1;
    UmRef index(UmInt_FromLong(i));
    if (!index)
        return -1;
    UmRef res(item == nullptr ? call_args(func.get(), index.get())
                              : call_args(func.get(), index.get(), item));
    return res ? 0 : -1;
}

static int instance_ass_slice(UmObject *self, int i, int j, UmObject *value) {
    bool missing;
    // Tries __setslice__ or __delslice__ first. Without it the bounds are packed into a slice
    // object for __setitem__ or __delitem__.
    UmRef func(find_method(self, value == nullptr ? N_delslice : N_setslice, missing));
    UmRef res;
    if (func) {
        UmRef a(UmInt_FromLong(i)), b(UmInt_FromLong(j));
        if (!a || !b)
            return -1;
        res.reset(value == nullptr ? call_args(func.get(), a.get(), b.get())
                                   : call_args(func.get(), a.get(), b.get(), value));
        return res ? 0 : -1;
    }
    if (!missing)
        return -1;
    func.reset(get_method(self, value == nullptr ? N_delitem : N_setitem));
    if (!func)
        return -1;
    UmRef slice(make_slice(i, j));
    if (!slice)
        return -1;
    res.reset(value == nullptr ? call_args(func.get(), slice.get())
                               : call_args(func.get(), slice.get(), value));
    return res ? 0 : -1;
}

static int instance_contains(UmObject *self, UmObject *member) {
    bool missing;
    UmRef func(find_method(self, N_contains, missing));
    if (func) {
        UmRef res(call_args(func.get(), member));
        if (!res)
            return -1;
        // Any object may be returned. Its truth gives 1 or 0, and -1 comes back when the truth
        // test itself fails.
        return UmObject_IsTrue(res.get());
    }
    if (!missing)
        return -1;
    // Without __contains__ the member is searched for by iterating over the instance, so __iter__
    // or __getitem__ may be called.
    return _UmSequence_IterSearch(self, member, UM_ITERSEARCH_CONTAINS);
}

static UmObject *instance_getiter(UmObject *self) {
    bool missing;
    UmRef func(find_method(self, N_iter, missing));
    if (func) {
        UmRef res(call_noargs(func.get()));
        // The check sits here so that a bad result is reported when the iterator is requested and
        // not at its first step.
        if (res && !UmIter_Check(res.get())) {
            UmErr_Format(UmExc_TypeError, "__iter__ returned non-iterator of type '%.100s'",
                         res->ob_type->tp_name);
            return nullptr;
        }
        return res.release();
    }
    if (!missing)
        return nullptr;
    // __getitem__ only has to exist. The method found is not kept, because the sequence iterator
    // is made over the instance itself.
    func.reset(find_method(self, N_getitem, missing));
    if (!func) {
        UmErr_SetString(UmExc_TypeError, "iteration over non-sequence");
        return nullptr;
    }
    return UmSeqIter_New(self);
}

static UmObject *instance_iternext(UmObject *self) {
    bool missing;
    UmRef func(find_method(self, N_next, missing));
    if (!func) {
        UmErr_SetString(UmExc_TypeError, "instance has no next() method");
        return nullptr;
    }
    UmObject *res = call_noargs(func.get());
    // Null without an error is the slot's sign for the end of the iteration, so StopIteration is
    // cleared. Other errors stay pending.
    if (res == nullptr && UmErr_ExceptionMatches(UmExc_StopIteration))
        UmErr_Clear();
    return res;
}

// An instance whose __call__ calls the instance again would otherwise
// recurse without a frame to count; so would one whose __getattr__ is an
// instance of the class, which the lookup of __call__ itself calls. The
// depth is raised before the lookup.
static UmObject *instance_call(UmObject *self, UmObject *arg, UmObject *kw) {
    // Each exit after this point has to lower the depth again, including the one for a failed
    // lookup.
    if (Um_EnterRecursiveCall(" in __call__"))
        return nullptr;
    UmRef func(get_method(self, N_call));
    if (!func) {
        Um_LeaveRecursiveCall();
        if (!UmErr_ExceptionMatches(UmExc_AttributeError))
            return nullptr;
        // The error of the lookup is replaced by one that says the instance cannot be called.
        // Errors of other kinds are passed on above.
        UmErr_Clear();
        UmErr_Format(UmExc_AttributeError, "%.200s instance has no __call__ method",
                     UmString_AS_STRING(((UmInstanceObject *)self)->in_class->cl_name));
        return nullptr;
    }
    UmObject *res = UmObject_Call(func.get(), arg, kw);
    Um_LeaveRecursiveCall();
    return res;
}

// ---------------------------------------------------------------------------
// Instances: numeric operators, coercion and comparison

template <Name N>
static UmObject *instance_unary(UmObject *self) {
    // Unary operators and conversions have no fallback and no coercion. The method's result is
    // returned unchecked.
    UmRef func(get_method(self, N));
    if (!func)
        return nullptr;
    return call_noargs(func.get());
}

// The method `name` of the instance v called with w; NotImplemented when v
// has no such method.
static UmObject *generic_binary_op(UmObject *v, UmObject *w, Name name) {
    bool missing;
    UmRef func(find_method(v, name, missing));
    if (!func) {
        if (missing)
            Um_RETURN_NOTIMPLEMENTED;
        return nullptr;
    }
    // The method may itself return NotImplemented, which callers treat just like a missing method.
    return call_args(func.get(), w);
}

// One side of a binary operator, with the instance v's own coercion.
static UmObject *half_binop(UmObject *v, UmObject *w, Name name, binaryfunc operation,
                            bool swapped) {
    // Either operand may be of another type. Answering NotImplemented lets do_binop try both sides
    // without checking them first.
    if (!UmInstance_Check(v))
        Um_RETURN_NOTIMPLEMENTED;
    bool missing;
    // Coercion comes before the operator method: v may replace both operands, and only then is the
    // operation chosen.
    UmRef coercefunc(find_method(v, N_coerce, missing));
    if (!coercefunc) {
        if (!missing)
            return nullptr;
        return generic_binary_op(v, w, name);
    }
    UmRef coerced(call_args(coercefunc.get(), w));
    if (!coerced)
        return nullptr;
    // Either value says that v declines to coerce, so the method is called with the operands as
    // they were.
    if (coerced.get() == Um_None || coerced.get() == Um_NotImplemented)
        return generic_binary_op(v, w, name);
    if (!UmTuple_Check(coerced.get()) || UmTuple_GET_SIZE(coerced.get()) != 2) {
        UmErr_SetString(UmExc_TypeError, "coercion should return None or 2-tuple");
        return nullptr;
    }
    // Both are borrowed from the tuple, which `coerced` keeps alive until this function returns.
    UmObject *first = UmTuple_GET_ITEM(coerced.get(), 0);
    UmObject *second = UmTuple_GET_ITEM(coerced.get(), 1);
    // An instance is asked for its method directly, since the abstract operation would lead back
    // to this slot and coerce again. As an example of the other case, take 3 - x where
    // x.__coerce__(3) returns (5, 3): swapped is true, first is 5 and second is 3, and the result
    // is 3 - 5 = -2.
    if (UmInstance_Check(first))
        return generic_binary_op(first, second, name);
    // The abstract operation sees the operands in the order the expression
    // wrote them.
    return swapped ? operation(second, first) : operation(first, second);
}

static UmObject *do_binop(UmObject *v, UmObject *w, Name name, Name rname,
                          binaryfunc operation) {
    // For v - w this tries v.__sub__(w) and then w.__rsub__(v). The second side is asked only
    // after NotImplemented; an error from the first ends the attempt. NotImplemented from both
    // goes back to the caller.
    UmObject *result = half_binop(v, w, name, operation, false);
    if (result == Um_NotImplemented) {
        Um_DECREF(result);
        result = half_binop(w, v, rname, operation, true);
    }
    return result;
}

static UmObject *do_binop_inplace(UmObject *v, UmObject *w, Name iname, Name name, Name rname,
                                  binaryfunc operation) {
    // For v += w the order is v.__iadd__, v.__add__, w.__radd__. Each step is taken only when the
    // one before gave NotImplemented.
    UmObject *result = half_binop(v, w, iname, operation, false);
    if (result == Um_NotImplemented) {
        Um_DECREF(result);
        result = do_binop(v, w, name, rname, operation);
    }
    return result;
}

// Names and operation are template arguments because a slot is a plain function pointer and cannot
// carry them. Each operator gets a function of its own.
template <Name L, Name R, binaryfunc Op>
static UmObject *instance_binop(UmObject *v, UmObject *w) {
    return do_binop(v, w, L, R, Op);
}

template <Name I, Name L, Name R, binaryfunc Op>
static UmObject *instance_inplace(UmObject *v, UmObject *w) {
    return do_binop_inplace(v, w, I, L, R, Op);
}

// Adapts the three-operand power to the two-operand signature that half_binop calls after a
// coercion.
static UmObject *power_without_modulus(UmObject *v, UmObject *w) {
    return UmNumber_Power(v, w, Um_None);
}

static UmObject *inplace_power_without_modulus(UmObject *v, UmObject *w) {
    return UmNumber_InPlacePower(v, w, Um_None);
}

static UmObject *instance_pow(UmObject *v, UmObject *w, UmObject *z) {
    if (z == Um_None)
        return do_binop(v, w, N_pow, N_rpow, power_without_modulus);
    // The three-operand form calls __pow__ directly, without coercion.
    UmObject *name = name_of(N_pow);
    if (name == nullptr)
        return nullptr;
    // The general attribute lookup is used here because it works for a v that is not an instance
    // as well.
    UmRef func(UmObject_GetAttr(v, name));
    if (!func)
        return nullptr;
    return call_args(func.get(), w, z);
}

static UmObject *instance_ipow(UmObject *v, UmObject *w, UmObject *z) {
    if (z == Um_None)
        return do_binop_inplace(v, w, N_ipow, N_pow, N_rpow, inplace_power_without_modulus);
    UmObject *name = name_of(N_ipow);
    if (name == nullptr)
        return nullptr;
    UmRef func(UmObject_GetAttr(v, name));
    if (!func) {
        // Only a missing __ipow__ leads on to __pow__; any other error is final. instance_pow then
        // also takes its three-operand path, since z is not None.
        if (!UmErr_ExceptionMatches(UmExc_AttributeError))
            return nullptr;
        UmErr_Clear();
        return instance_pow(v, w, z);
    }
    return call_args(func.get(), w, z);
}

// 0 with both replaced by new references, 1 when not coercible, -1 on error.
static int instance_coerce(UmObject **pv, UmObject **pw) {
    UmObject *v = *pv, *w = *pw;
    bool missing;
    UmRef coercefunc(find_method(v, N_coerce, missing));
    if (!coercefunc)
        return missing ? 1 : -1;
    UmRef coerced(call_args(coercefunc.get(), w));
    if (!coerced)
        return -1;
    if (coerced.get() == Um_None || coerced.get() == Um_NotImplemented)
        return 1;
    if (!UmTuple_Check(coerced.get()) || UmTuple_GET_SIZE(coerced.get()) != 2) {
        UmErr_SetString(UmExc_TypeError, "coercion should return None or 2-tuple");
        return -1;
    }
    *pv = UmTuple_GET_ITEM(coerced.get(), 0);
    *pw = UmTuple_GET_ITEM(coerced.get(), 1);
    // The items belong to the tuple, which is released on return, so the caller needs references
    // of its own. On the other paths *pv and *pw keep their values and no references are added.
    Um_INCREF(*pv);
    Um_INCREF(*pw);
    return 0;
}

// v.__cmp__(w) as -1, 0, 1; 2 when not implemented, -2 on error.
static int half_cmp(UmObject *v, UmObject *w) {
    bool missing;
    UmRef func(find_method(v, N_cmp, missing));
    // Keeps the special values 2 and -2 apart from real outcomes, so that instance_compare can
    // test for "decided or failed" with a single c <= 1.
    if (!func)
        return missing ? 2 : -2;
    UmRef result(call_args(func.get(), w));
    if (!result)
        return -2;
    if (result.get() == Um_NotImplemented)
        return 2;
    long l = UmInt_AsLong(result.get());
    // -1 is both an ordinary result and the conversion's failure value, so only a pending error
    // tells them apart.
    if (l == -1 && UmErr_Occurred()) {
        UmErr_SetString(UmExc_TypeError, "comparison did not return an int");
        return -2;
    }
    // Only the sign counts. A __cmp__ that returns 7 gives 1, and one that returns -2 gives -1,
    // which keeps it distinct from the error code.
    return l < 0 ? -1 : l > 0 ? 1 : 0;
}

static int instance_compare(UmObject *v, UmObject *w) {
    // On 0 both variables have been replaced by new references; on a positive result they still
    // hold the borrowed operands. The branches below bring both cases to the same state.
    int c = UmNumber_CoerceEx(&v, &w);
    if (c < 0)
        return -2;
    if (c == 0) {
        // If coercion left no instance, the general comparison can decide. Its int result does not
        // show a failure, hence the check for a pending error once the references are released.
        if (!UmInstance_Check(v) && !UmInstance_Check(w)) {
            c = UmObject_Compare(v, w);
            Um_DECREF(v);
            Um_DECREF(w);
            if (UmErr_Occurred())
                return -2;
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
    } else {
        // Hold the operands like coerced ones, so that every exit releases.
        Um_INCREF(v);
        Um_INCREF(w);
    }
    // These take over the references and do not add any, so the returns below need no release of
    // their own.
    UmRef hold_v(v), hold_w(w);
    if (UmInstance_Check(v)) {
        c = half_cmp(v, w);
        // This covers the three outcomes and the error code -2; only 2, not implemented, goes on
        // to the other operand.
        if (c <= 1)
            return c;
    }
    if (UmInstance_Check(w)) {
        c = half_cmp(w, v);
        if (c <= 1) {
            // The operands were swapped, so the sign is turned: w.__cmp__(v) giving 1 means that w
            // is greater, and the answer for v against w is -1. The error code -2 must not be
            // turned into 2.
            if (c >= -1)
                c = -c;
            return c;
        }
    }
    return 2;
}

// The code op indexes richcmp_name directly, so callers must have checked its range, as
// instance_richcompare does.
static UmObject *half_richcompare(UmObject *v, UmObject *w, int op) {
    bool missing;
    UmRef method(find_method(v, richcmp_name[op], missing));
    if (!method) {
        if (missing)
            Um_RETURN_NOTIMPLEMENTED;
        return nullptr;
    }
    return call_args(method.get(), w);
}

static UmObject *instance_richcompare(UmObject *v, UmObject *w, int op) {
    if (op < Um_LT || op > Um_GE) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (UmInstance_Check(v)) {
        UmObject *res = half_richcompare(v, w, op);
        // An error, which is null, and a real result are both returned here. Only NotImplemented
        // lets the other operand be asked.
        if (res != Um_NotImplemented)
            return res;
        Um_DECREF(res);
    }
    // The right operand gets the mirrored question, so v < w becomes w.__gt__(v).
    if (UmInstance_Check(w))
        return half_richcompare(w, v, _Um_SwappedOp[op]);
    Um_RETURN_NOTIMPLEMENTED;
}

// The template arguments of an entry must all name the same operator: for in-place entries the
// in-place method, the plain one, the reflected one and the in-place abstract operation. The
// compiler would accept a mixture.
static UmNumberMethods instance_as_number = {
    .nb_add = instance_binop<N_add, N_radd, UmNumber_Add>,
    .nb_subtract = instance_binop<N_sub, N_rsub, UmNumber_Subtract>,
    .nb_multiply = instance_binop<N_mul, N_rmul, UmNumber_Multiply>,
    .nb_divide = instance_binop<N_div, N_rdiv, UmNumber_Divide>,
    .nb_remainder = instance_binop<N_mod, N_rmod, UmNumber_Remainder>,
    .nb_divmod = instance_binop<N_divmod, N_rdivmod, UmNumber_Divmod>,
    .nb_power = instance_pow,
    .nb_negative = instance_unary<N_neg>,
    .nb_positive = instance_unary<N_pos>,
    .nb_absolute = instance_unary<N_abs>,
    .nb_nonzero = instance_nonzero,
    .nb_invert = instance_unary<N_invert>,
    .nb_lshift = instance_binop<N_lshift, N_rlshift, UmNumber_Lshift>,
    .nb_rshift = instance_binop<N_rshift, N_rrshift, UmNumber_Rshift>,
    .nb_and = instance_binop<N_and, N_rand, UmNumber_And>,
    .nb_xor = instance_binop<N_xor, N_rxor, UmNumber_Xor>,
    .nb_or = instance_binop<N_or, N_ror, UmNumber_Or>,
    .nb_coerce = instance_coerce,
    .nb_int = instance_unary<N_int>,
    .nb_long = instance_unary<N_long>,
    .nb_float = instance_unary<N_float>,
    .nb_oct = instance_unary<N_oct>,
    .nb_hex = instance_unary<N_hex>,
    .nb_inplace_add = instance_inplace<N_iadd, N_add, N_radd, UmNumber_InPlaceAdd>,
    .nb_inplace_subtract = instance_inplace<N_isub, N_sub, N_rsub, UmNumber_InPlaceSubtract>,
    .nb_inplace_multiply = instance_inplace<N_imul, N_mul, N_rmul, UmNumber_InPlaceMultiply>,
    .nb_inplace_divide = instance_inplace<N_idiv, N_div, N_rdiv, UmNumber_InPlaceDivide>,
    .nb_inplace_remainder = instance_inplace<N_imod, N_mod, N_rmod, UmNumber_InPlaceRemainder>,
    .nb_inplace_power = instance_ipow,
    .nb_inplace_lshift = instance_inplace<N_ilshift, N_lshift, N_rlshift, UmNumber_InPlaceLshift>,
    .nb_inplace_rshift = instance_inplace<N_irshift, N_rshift, N_rrshift, UmNumber_InPlaceRshift>,
    .nb_inplace_and = instance_inplace<N_iand, N_and, N_rand, UmNumber_InPlaceAnd>,
    .nb_inplace_xor = instance_inplace<N_ixor, N_xor, N_rxor, UmNumber_InPlaceXor>,
    .nb_inplace_or = instance_inplace<N_ior, N_or, N_ror, UmNumber_InPlaceOr>,
    .nb_floor_divide = instance_binop<N_floordiv, N_rfloordiv, UmNumber_FloorDivide>,
    .nb_true_divide = instance_binop<N_truediv, N_rtruediv, UmNumber_TrueDivide>,
    .nb_inplace_floor_divide =
        instance_inplace<N_ifloordiv, N_floordiv, N_rfloordiv, UmNumber_InPlaceFloorDivide>,
    .nb_inplace_true_divide =
        instance_inplace<N_itruediv, N_truediv, N_rtruediv, UmNumber_InPlaceTrueDivide>,
};

// Concatenation and repetition stay null, because + and * on instances are served by the add and
// multiply slots of the number table.
static UmSequenceMethods instance_as_sequence = {
    .sq_length = instance_length,
    .sq_concat = nullptr,
    .sq_repeat = nullptr,
    .sq_item = instance_item,
    .sq_slice = instance_slice,
    .sq_ass_item = instance_ass_item,
    .sq_ass_slice = instance_ass_slice,
    .sq_contains = instance_contains,
};

static UmMappingMethods instance_as_mapping = {
    .mp_length = instance_length,
    .mp_subscript = instance_subscript,
    .mp_ass_subscript = instance_ass_subscript,
};

static const char instance_doc[] =
    "instance(class[, dict])\n"
    "\n"
    "Create an instance without calling its __init__() method.\n"
    "The class must be a classic class.\n"
    "If present, dict must be a dictionary or None.";

// The instance type is shared by all classic classes, so what sets one instance apart from another
// comes from in_class and in_dict alone.
UmTypeObject UmInstance_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "instance",
    .tp_basicsize = sizeof(UmInstanceObject),
    .tp_itemsize = 0,
    .tp_dealloc = instance_dealloc,
    .tp_compare = instance_compare,
    .tp_repr = instance_repr,
    .tp_as_number = &instance_as_number,
    .tp_as_sequence = &instance_as_sequence,
    .tp_as_mapping = &instance_as_mapping,
    .tp_hash = instance_hash,
    .tp_call = instance_call,
    .tp_str = instance_str,
    .tp_getattro = instance_getattr,
    .tp_setattro = instance_setattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_CHECKTYPES,
    .tp_doc = instance_doc,
    .tp_traverse = instance_traverse,
    .tp_richcompare = instance_richcompare,
    .tp_weaklistoffset = offsetof(UmInstanceObject, in_weakreflist),
    .tp_iter = instance_getiter,
    .tp_iternext = instance_iternext,
    .tp_new = instance_new,
};

// ---------------------------------------------------------------------------
// Instance methods

// Released method records, linked through im_self; emptied only by
// UmMethod_Fini.
static UmMethodObject *free_list;

// A null self makes an unbound method, and klass may be null as well. The method takes its own
// reference to each argument it is given.
UmObject *UmMethod_New(UmObject *func, UmObject *self, UmObject *klass) {
    if (func == nullptr || !UmCallable_Check(func)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmMethodObject *im = free_list;
    if (im != nullptr) {
        // On the free list im_self is only a link, not a reference. A record there owns nothing,
        // so the fields below are overwritten without releasing old values.
        free_list = (UmMethodObject *)im->im_self;
        UmObject_INIT(im, &UmMethod_Type);
    } else {
        im = UmObject_GC_New(UmMethodObject, &UmMethod_Type);
        if (im == nullptr)
            return nullptr;
    }
    im->im_weakreflist = nullptr;
    Um_INCREF(func);
    im->im_func = func;
    Um_XINCREF(self);
    im->im_self = self;
    Um_XINCREF(klass);
    im->im_class = klass;
    // Both a recycled and a new record are untracked up to this point, since the deallocation
    // untracks a method before it puts it on the list.
    UmObject_GC_Track(im);
    return (UmObject *)im;
}

// The result is borrowed from the method and lasts only as long as the method does.
UmObject *UmMethod_Function(UmObject *im) {
    if (im == nullptr || !UmMethod_Check(im)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    return ((UmMethodObject *)im)->im_func;
}

UmObject *UmMethod_Self(UmObject *im) {
    if (im == nullptr || !UmMethod_Check(im)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Borrowed, and null without an error for an unbound method, so null alone does not signal
    // failure.
    return ((UmMethodObject *)im)->im_self;
}

UmObject *UmMethod_Class(UmObject *im) {
    if (im == nullptr || !UmMethod_Check(im)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Borrowed as well. Null without an error means that no class was recorded.
    return ((UmMethodObject *)im)->im_class;
}

void UmMethod_Fini(void) {
    while (free_list != nullptr) {
        UmMethodObject *im = free_list;
        // The link must be read before the record is freed.
        free_list = (UmMethodObject *)im->im_self;
        UmObject_GC_Del(im);
    }
}

static UmObject *instancemethod_new(UmTypeObject *, UmObject *args, UmObject *) {
    UmObject *func, *self, *classObj = nullptr;
    if (!UmArg_UnpackTuple(args, "instancemethod", 2, 3, &func, &self, &classObj))
        return nullptr;
    if (!UmCallable_Check(func)) {
        UmErr_SetString(UmExc_TypeError, "first argument must be callable");
        return nullptr;
    }
    // None is the caller's way to ask for an unbound method, which is stored as a null im_self.
    if (self == Um_None)
        self = nullptr;
    return UmMethod_New(func, self, classObj);
}

// Methods bound to methods nest without limit; the weak references go
// first, so that nothing reaches a method whose release is deferred.
static void instancemethod_dealloc(UmObject *self) {
    UmMethodObject *im = (UmMethodObject *)self;
    UmObject_GC_UnTrack(im);
    if (im->im_weakreflist != nullptr)
        UmObject_ClearWeakRefs(self);
    Um_TRASHCAN_SAFE_BEGIN(im)
    Um_DECREF(im->im_func);
    Um_XDECREF(im->im_self);
    Um_XDECREF(im->im_class);
    // The references have been given up by now, so im_self is free to serve as the list link.
    // Setting it any earlier would lose the pointer to the object still to be released.
    im->im_self = (UmObject *)free_list;
    free_list = im;
    Um_TRASHCAN_SAFE_END(im)
}

static int instancemethod_compare(UmObject *a, UmObject *b) {
    UmMethodObject *x = (UmMethodObject *)a, *y = (UmMethodObject *)b;
    // Methods are equal only when bound to the very same object; instances that merely compare
    // equal are not enough. The order by address is arbitrary, but it holds as long as the objects
    // live.
    if (x->im_self != y->im_self)
        return (uintptr_t)x->im_self < (uintptr_t)y->im_self ? -1 : 1;
    return UmObject_Compare(x->im_func, y->im_func);
}

// The __name__ of obj when it is a str, else "?" (any error cleared),
// copied into buf.
static void getclassname(UmObject *klass, char *buf, size_t bufsize) {
    strcpy(buf, "?");
    if (klass == nullptr)
        return;
    UmRef name(UmObject_GetAttrString(klass, "__name__"));
    if (!name) {
        UmErr_Clear();
        return;
    }
    if (UmString_Check(name.get())) {
        // strncpy leaves the text without a terminator when the name fills the space, so the last
        // byte is set by hand. A 256-byte buffer keeps up to 255 characters.
        strncpy(buf, UmString_AS_STRING(name.get()), bufsize - 1);
        buf[bufsize - 1] = '\0';
    }
}

// The class name of inst's __class__ (its type when that is missing), or
// "nothing" without an instance.
static void getinstclassname(UmObject *inst, char *buf, size_t bufsize) {
    if (inst == nullptr) {
        strcpy(buf, "nothing");
        return;
    }
    UmRef klass(UmObject_GetAttrString(inst, "__class__"));
    if (!klass) {
        UmErr_Clear();
        // UmRef::borrow is used because the type pointer is not a new reference, unlike the
        // attribute result that klass would otherwise hold.
        klass = UmRef::borrow((UmObject *)inst->ob_type);
    }
    getclassname(klass.get(), buf, bufsize);
}

static UmObject *instancemethod_call(UmObject *func, UmObject *arg, UmObject *kw) {
    UmMethodObject *im = (UmMethodObject *)func;
    UmObject *self = im->im_self;
    UmRef callargs;
    if (self == nullptr) {
        // Unbound: the first argument must be an instance of the class.
        int ok = 0;
        UmObject *first = nullptr;
        // A call without arguments leaves ok at 0 and first null, and the message then ends in
        // "got nothing instead".
        if (UmTuple_GET_SIZE(arg) >= 1) {
            first = UmTuple_GET_ITEM(arg, 0);
            ok = UmObject_IsInstance(first, im->im_class);
            if (ok < 0)
                return nullptr;
        }
        if (!ok) {
            char clsbuf[256], instbuf[256];
            getclassname(im->im_class, clsbuf, sizeof clsbuf);
            getinstclassname(first, instbuf, sizeof instbuf);
            UmErr_Format(UmExc_TypeError,
                         "unbound method %s%s must be called with %s instance as first argument "
                         "(got %s%s instead)",
                         UmEval_GetFuncName(im->im_func), UmEval_GetFuncDesc(im->im_func),
                         clsbuf, instbuf, first == nullptr ? "" : " instance");
            return nullptr;
        }
        // The instance is already the first item, so the tuple is passed on unchanged.
        callargs = UmRef::borrow(arg);
    } else {
        int argcount = UmTuple_GET_SIZE(arg);
        // One more item would overflow the size computed below.
        if (argcount == INT_MAX) {
            UmErr_NoMemory();
            return nullptr;
        }
        // A method bound to x and called with (1, 2) calls its function with (x, 1, 2). The items
        // move up by one place, and the keywords are passed along untouched.
        callargs.reset(UmTuple_New(argcount + 1));
        if (!callargs)
            return nullptr;
        // UmTuple_SET_ITEM takes over the reference it is given, so the tuple needs one of its own
        // for each item.
        Um_INCREF(self);
        UmTuple_SET_ITEM(callargs.get(), 0, self);
        for (int i = 0; i < argcount; i++) {
            UmObject *v = UmTuple_GET_ITEM(arg, i);
            Um_INCREF(v);
            UmTuple_SET_ITEM(callargs.get(), i + 1, v);
        }
    }
    return UmObject_Call(im->im_func, callargs.get(), kw);
}

static UmObject *instancemethod_descr_get(UmObject *meth, UmObject *obj, UmObject *cls) {
    UmMethodObject *im = (UmMethodObject *)meth;
    // A bound method keeps its first instance. Storing it in a class and reading it through
    // another instance does not bind it again.
    if (im->im_self != nullptr) {
        Um_INCREF(meth);
        return meth;
    }
    // An unbound method found through an unrelated class stays as it is.
    if (im->im_class != nullptr && cls != nullptr) {
        // An unbound method of A reached through an instance of a subclass B passes this test and
        // is bound. The new method records B, the class used for the access, as its class.
        int ok = UmObject_IsSubclass(cls, im->im_class);
        if (ok < 0)
            return nullptr;
        if (!ok) {
            Um_INCREF(meth);
            return meth;
        }
    }
    // With a null obj, as for access through a class, the result is again an unbound method, now
    // recorded with cls.
    return UmMethod_New(im->im_func, obj, cls);
}

// __name__ of obj when it is a str: new reference, or null without an error
// (attribute errors cleared); -1 in *failed for any other error.
static UmObject *str_name_of(UmObject *obj, bool &failed) {
    failed = false;
    if (obj == nullptr)
        return nullptr;
    UmObject *name = UmObject_GetAttrString(obj, "__name__");
    if (name == nullptr) {
        // Only a missing attribute counts as "no name". Other errors set `failed`, so that the
        // caller stops and does not print "?".
        if (!UmErr_ExceptionMatches(UmExc_AttributeError)) {
            failed = true;
            return nullptr;
        }
        UmErr_Clear();
        return nullptr;
    }
    // A __name__ that is not a str is treated as absent, so callers may read the result as text
    // without another check.
    if (!UmString_Check(name)) {
        Um_DECREF(name);
        return nullptr;
    }
    return name;
}

static UmObject *instancemethod_repr(UmObject *self) {
    UmMethodObject *im = (UmMethodObject *)self;
    bool failed;
    UmRef funcname(str_name_of(im->im_func, failed));
    if (failed)
        return nullptr;
    UmRef klassname(str_name_of(im->im_class, failed));
    if (failed)
        return nullptr;
    const char *sfuncname = funcname ? UmString_AS_STRING(funcname.get()) : "?";
    const char *sklassname = klassname ? UmString_AS_STRING(klassname.get()) : "?";
    // Unbound methods are finished here, so the repr below is only made for an instance that
    // exists.
    if (im->im_self == nullptr)
        return UmString_FromFormat("<unbound method %s.%s>", sklassname, sfuncname);
    UmRef selfrepr(UmObject_Repr(im->im_self));
    if (!selfrepr)
        return nullptr;
    // The text is about to be read as a str, so another type has to be refused first.
    if (!UmString_Check(selfrepr.get())) {
        UmErr_Format(UmExc_TypeError, "__repr__ returned non-string (type %.200s)",
                     selfrepr->ob_type->tp_name);
        return nullptr;
    }
    return UmString_FromFormat("<bound method %s.%s of %s>", sklassname, sfuncname,
                               UmString_AS_STRING(selfrepr.get()));
}

static long instancemethod_hash(UmObject *self) {
    UmMethodObject *im = (UmMethodObject *)self;
    // An unbound method has no object to hash, so None stands in for it. Methods that compare
    // equal share im_self and have equal functions, so their hashes agree too.
    long x = UmObject_Hash(im->im_self != nullptr ? im->im_self : Um_None);
    if (x == -1)
        return -1;
    long y = UmObject_Hash(im->im_func);
    if (y == -1)
        return -1;
    long h = x ^ y;
    // -1 is the failure value; an exclusive or may produce it by chance.
    return h == -1 ? -2 : h;
}

static int instancemethod_traverse(UmObject *self, visitproc visit, void *arg) {
    // The weak reference list is left out because the method does not own those references.
    UmMethodObject *im = (UmMethodObject *)self;
    Um_VISIT(im->im_func);
    Um_VISIT(im->im_self);
    Um_VISIT(im->im_class);
    return 0;
}

static UmObject *instancemethod_getattro(UmObject *obj, UmObject *name) {
    UmMethodObject *im = (UmMethodObject *)obj;
    // A method of a method forwards what it lacks (and __doc__) to the one
    // it wraps: a long chain of them nests without frames.
    if (_UmEval_CheckCStack() < 0)
        return nullptr;
    UmTypeObject *tp = obj->ob_type;
    UmObject *descr = nullptr;
    if (UmType_HasFeature(tp, UM_TPFLAGS_HAVE_CLASS)) {
        // The type's dictionary must exist before it is searched, so a type that is not ready yet
        // is prepared first.
        if (tp->tp_dict == nullptr && UmType_Ready(tp) < 0)
            return nullptr;
        // The method type is searched before the function, so im_func, im_self, im_class and
        // __doc__ are answered here even if the function has attributes with the same names.
        descr = _UmType_Lookup(tp, name);
    }
    if (descr != nullptr) {
        descrgetfunc f = descr_get_of(descr->ob_type);
        if (f != nullptr)
            return f(descr, obj, (UmObject *)obj->ob_type);
        Um_INCREF(descr);
        return descr;
    }
    // Anything the method type does not define comes from the function.
    return UmObject_GetAttr(im->im_func, name);
}

// Fetches the text from the wrapped function at each access, so a later change of the function's
// __doc__ shows up in the method.
static UmObject *instancemethod_get_doc(UmObject *self, void *) {
    return UmObject_GetAttrString(((UmMethodObject *)self)->im_func, "__doc__");
}

// The fields are read-only because a method's hash and comparison depend on its function and
// instance. The null entry ends the table.
static UmMemberDef instancemethod_memberlist[] = {
    {"im_class", T_OBJECT, offsetof(UmMethodObject, im_class), READONLY | RESTRICTED,
     "the class associated with a method"},
    {"im_func", T_OBJECT, offsetof(UmMethodObject, im_func), READONLY | RESTRICTED,
     "the function (or other callable) implementing a method"},
    {"im_self", T_OBJECT, offsetof(UmMethodObject, im_self), READONLY | RESTRICTED,
     "the instance to which a method is bound; None for unbound methods"},
    {nullptr, 0, 0, 0, nullptr},
};

static UmGetSetDef instancemethod_getset[] = {
    {"__doc__", instancemethod_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static const char instancemethod_doc[] =
    "instancemethod(function, instance, class)\n"
    "\n"
    "Create an instance method object.";

// The type has a descriptor hook of its own, so a method stored in a class goes through
// instancemethod_descr_get when it is looked up there, and may be bound at that moment.
UmTypeObject UmMethod_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "instancemethod",
    .tp_basicsize = sizeof(UmMethodObject),
    .tp_itemsize = 0,
    .tp_dealloc = instancemethod_dealloc,
    .tp_compare = instancemethod_compare,
    .tp_repr = instancemethod_repr,
    .tp_hash = instancemethod_hash,
    .tp_call = instancemethod_call,
    .tp_getattro = instancemethod_getattro,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = instancemethod_doc,
    .tp_traverse = instancemethod_traverse,
    .tp_weaklistoffset = offsetof(UmMethodObject, im_weakreflist),
    .tp_members = instancemethod_memberlist,
    .tp_getset = instancemethod_getset,
    .tp_descr_get = instancemethod_descr_get,
    .tp_new = instancemethod_new,
};
