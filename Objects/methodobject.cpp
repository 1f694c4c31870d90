// Built-in function objects: a method-table entry bound to a self object
// (a module's self, an instance or a class), with the argument dispatch of
// the entry's calling convention.
#include <stdint.h>
#include <string.h>

#define UM_SOURCE_FILE "Objects/methodobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

namespace {

// Function objects are made on every bound-method access, so released ones
// are kept on a list linked through m_self and reused with their collector
// header; UmCFunction_Fini gives the memory back.
UmCFunctionObject *free_list = nullptr;

// These flags say how an entry is bound, not how it is called. UmCFunction_Call masks them off,
// since an entry flagged METH_VARARGS | METH_STATIC would otherwise match no case of its switch.
constexpr int kMarkerBits = METH_CLASS | METH_STATIC | METH_COEXIST;

// The lines of this file's bad-internal-call reports, fixed by its interface.
enum FixedLine {
    kGetFunctionLine = 36,
    kGetSelfLine = 46,
    kGetFlagsLine = 56,
    kCallConventionLine = 112,
};

}  // namespace

// Stores the ml pointer itself, so the table entry must outlive the function object. self and
// module may be null; otherwise the object takes its own reference to each, which meth_dealloc
// drops. Returns a new reference, or null when allocation fails.
UmObject *UmCFunction_NewEx(UmMethodDef *ml, UmObject *self, UmObject *module) {
    UmCFunctionObject *op = free_list;
    if (op != nullptr) {
        // On a free object m_self holds the next link, so the list head must advance before m_self
        // is overwritten below.
        free_list = (UmCFunctionObject *)op->m_self;
        UmObject_INIT(op, &UmCFunction_Type);
    } else {
        op = UmObject_GC_New(UmCFunctionObject, &UmCFunction_Type);
        if (op == nullptr)
            return nullptr;
    }
    op->m_ml = ml;
    Um_XINCREF(self);
    op->m_self = self;
    Um_XINCREF(module);
    op->m_module = module;
    // Tracking comes last so that the collector never visits a reused object whose m_self is still
    // a free-list link.
    UmObject_GC_Track(op);
    return (UmObject *)op;
}

UmCFunction UmCFunction_GetFunction(UmObject *op) {
    if (op == nullptr || op->ob_type != &UmCFunction_Type) {
        _UmErr_BadInternalCallAt(kGetFunctionLine);
        return nullptr;
    }
    return ((UmCFunctionObject *)op)->m_ml->ml_meth;
}

// Returns a borrowed reference. Null means either a bad op or a function that was made without a
// self.
UmObject *UmCFunction_GetSelf(UmObject *op) {
    if (op == nullptr || op->ob_type != &UmCFunction_Type) {
        _UmErr_BadInternalCallAt(kGetSelfLine);
        return nullptr;
    }
    return ((UmCFunctionObject *)op)->m_self;
}

// The flags come back unmasked, with the binding markers included.
int UmCFunction_GetFlags(UmObject *op) {
    if (op == nullptr || op->ob_type != &UmCFunction_Type) {
        _UmErr_BadInternalCallAt(kGetFlagsLine);
        return -1;
    }
    return ((UmCFunctionObject *)op)->m_ml->ml_flags;
}

// The call slot: turns the positional tuple and keyword dict into the native
// call the entry's convention describes. Returns the native result.
UmObject *UmCFunction_Call(UmObject *func, UmObject *args, UmObject *kw) {
    UmCFunctionObject *f = (UmCFunctionObject *)func;
    UmCFunction meth = f->m_ml->ml_meth;
    UmObject *self = f->m_self;
    int convention = f->m_ml->ml_flags & ~kMarkerBits;

    // Keyword functions take a third parameter, so they are called through a different pointer
    // type and leave before the keyword check. kw is passed on as received, even when null.
    if (convention == METH_KEYWORDS || convention == (METH_VARARGS | METH_KEYWORDS))
        return ((UmCFunctionWithKeywords)(void (*)(void))meth)(self, args, kw);

    // An empty dict counts as no keywords. A non-null kw that is not a dict is refused without
    // asking for its size.
    if (kw != nullptr && (!UmDict_Check(kw) || UmDict_Size(kw) != 0)) {
        UmErr_Format(UmExc_TypeError, "%.200s() takes no keyword arguments", f->m_ml->ml_name);
        return nullptr;
    }
    int n = UmTuple_GET_SIZE(args);
    switch (convention) {
    // The argument count decides the shape: f(5) passes 5 itself, f() passes null and f(1, 2)
    // passes the whole tuple. The callee therefore can't tell f(1, 2) from f((1, 2)).
    case METH_OLDARGS:
        if (n == 1)
            return meth(self, UmTuple_GET_ITEM(args, 0));
        if (n == 0)
            return meth(self, nullptr);
        return meth(self, args);
    case METH_VARARGS:
        return meth(self, args);
    case METH_NOARGS:
        if (n != 0) {
            UmErr_Format(UmExc_TypeError, "%.200s() takes no arguments (%d given)",
                         f->m_ml->ml_name, n);
            return nullptr;
        }
        return meth(self, nullptr);
    case METH_O:
        if (n != 1) {
            UmErr_Format(UmExc_TypeError, "%.200s() takes exactly one argument (%d given)",
                         f->m_ml->ml_name, n);
            return nullptr;
        }
        return meth(self, UmTuple_GET_ITEM(args, 0));
    default:
        _UmErr_BadInternalCallAt(kCallConventionLine);
        return nullptr;
    }
}

namespace {

// A method may be bound to a method (len.__reduce_ex__.__reduce_ex__...)
// without limit; deep chains are freed from the deferred chain.
void meth_dealloc(UmObject *op) {
    UmCFunctionObject *m = (UmCFunctionObject *)op;
    // Untracking comes first because dropping the references below can run other code and start a
    // collection, which must not traverse a half-released object.
    UmObject_GC_UnTrack(m);
    Um_TRASHCAN_SAFE_BEGIN(m)
    Um_XDECREF(m->m_self);
    Um_XDECREF(m->m_module);
    // The reference in m_self is already dropped, so the field can carry the list link. m_module
    // keeps a stale pointer until UmCFunction_NewEx overwrites it.
    m->m_self = (UmObject *)free_list;
    free_list = m;
    Um_TRASHCAN_SAFE_END(m)
}

UmObject *meth_get_doc(UmObject *op, void *) {
    const char *doc = ((UmCFunctionObject *)op)->m_ml->ml_doc;
    if (doc == nullptr) {
        Um_INCREF(Um_None);
        return Um_None;
    }
    return UmString_FromString(doc);
}

UmObject *meth_get_name(UmObject *op, void *) {
    return UmString_FromString(((UmCFunctionObject *)op)->m_ml->ml_name);
}

UmObject *meth_get_self(UmObject *op, void *) {
    if (UmEval_GetRestricted()) {
        UmErr_SetString(UmExc_RuntimeError, "method.__self__ not accessible in restricted mode");
        return nullptr;
    }
    // The slot's reference is borrowed, so the result gets its own; a missing self is reported as
    // None.
    UmObject *self = ((UmCFunctionObject *)op)->m_self;
    if (self == nullptr)
        self = Um_None;
    Um_INCREF(self);
    return self;
}

int meth_traverse(UmObject *op, visitproc visit, void *arg) {
    UmCFunctionObject *m = (UmCFunctionObject *)op;
    Um_VISIT(m->m_self);
    Um_VISIT(m->m_module);
    return 0;
}

UmObject *meth_repr(UmObject *op) {
    UmCFunctionObject *m = (UmCFunctionObject *)op;
    if (m->m_self == nullptr)
        return UmString_FromFormat("<built-in function %s>", m->m_ml->ml_name);
    return UmString_FromFormat("<built-in method %s of %s object at %p>", m->m_ml->ml_name,
                               m->m_self->ob_type->tp_name, (void *)m->m_self);
}

// Orders by the address of self, then by name when the functions differ. Self is compared by
// identity, so the append methods of two equal but separate lists are unequal. Two table entries
// sharing one function and self compare equal.
int meth_compare(UmObject *a, UmObject *b) {
    UmCFunctionObject *x = (UmCFunctionObject *)a;
    UmCFunctionObject *y = (UmCFunctionObject *)b;
    if (x->m_self != y->m_self)
        return ((uintptr_t)x->m_self < (uintptr_t)y->m_self) ? -1 : 1;
    if (x->m_ml->ml_meth == y->m_ml->ml_meth)
        return 0;
    if (strcmp(x->m_ml->ml_name, y->m_ml->ml_name) < 0)
        return -1;
    return 1;
}

// Mixes self's hash with the function pointer's, the two values that decide equality in
// meth_compare. A self that can't be hashed, such as a list, makes its methods unhashable too.
long meth_hash(UmObject *op) {
    UmCFunctionObject *m = (UmCFunctionObject *)op;
    long x = 0;
    if (m->m_self != nullptr) {
        x = UmObject_Hash(m->m_self);
        if (x == -1)
            return -1;
    }
    long y = _Um_HashPointer((void *)(uintptr_t)m->m_ml->ml_meth);
    if (y == -1)
        return -1;
    x ^= y;
    // -1 is reserved for failure, so a valid result must avoid it: hashes 5 and -6 combine to -1,
    // which becomes -2.
    if (x == -1)
        x = -2;
    return x;
}

UmGetSetDef meth_getsets[] = {
    {"__doc__", meth_get_doc, nullptr, nullptr, nullptr},
    {"__name__", meth_get_name, nullptr, nullptr, nullptr},
    {"__self__", meth_get_self, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMemberDef meth_members[] = {
    {"__module__", T_OBJECT, UM_MEMBER_OFFSET(UmCFunctionObject, m_module), WRITE_RESTRICTED,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// A new sorted list of the names of every entry of every table in the chain.
UmObject *list_method_chain(UmMethodChain *chain) {
    // The first pass counts so that the second fills every slot exactly: tables of 3 and 2 entries
    // give slots 0 to 4. Names repeated across tables are kept.
    int n = 0;
    for (UmMethodChain *c = chain; c != nullptr; c = c->mt_next)
        for (UmMethodDef *ml = c->mt_methods; ml->ml_name != nullptr; ml++)
            n++;
    // UmRef owns the list, so the early returns below release it even when partly filled.
    UmRef v(UmList_New(n));
    if (!v)
        return nullptr;
    int i = 0;
    for (UmMethodChain *c = chain; c != nullptr; c = c->mt_next) {
        for (UmMethodDef *ml = c->mt_methods; ml->ml_name != nullptr; ml++) {
            UmObject *s = UmString_FromString(ml->ml_name);
            if (s == nullptr)
                return nullptr;
            // The list takes over the reference to s, so it is not released here.
            UmList_SET_ITEM(v.get(), i++, s);
        }
    }
    if (UmList_Sort(v.get()) < 0)
        return nullptr;
    return v.release();
}

}  // namespace

// Tables are searched in chain order and the first match wins, so an earlier table hides
// same-named entries in later ones. A match yields a new function object bound to self.
UmObject *Um_FindMethodInChain(UmMethodChain *chain, UmObject *self, const char *name) {
    if (name[0] == '_' && name[1] == '_') {
        if (strcmp(name, "__methods__") == 0)
            return list_method_chain(chain);
        // Without a self or a type doc, the lookup falls through to the tables, which may define
        // their own __doc__ entry.
        if (strcmp(name, "__doc__") == 0) {
            const char *doc = self != nullptr ? self->ob_type->tp_doc : nullptr;
            if (doc != nullptr)
                return UmString_FromString(doc);
        }
    }
    for (UmMethodChain *c = chain; c != nullptr; c = c->mt_next) {
        for (UmMethodDef *ml = c->mt_methods; ml->ml_name != nullptr; ml++) {
            // The first characters are compared before the whole names.
            if (ml->ml_name[0] == name[0] && strcmp(ml->ml_name, name) == 0)
                return UmCFunction_New(ml, self);
        }
    }
    UmErr_SetString(UmExc_AttributeError, name);
    return nullptr;
}

UmObject *Um_FindMethod(UmMethodDef methods[], UmObject *self, const char *name) {
    // The chain can live on the stack because a returned function object points at the table
    // entry, not at the chain.
    UmMethodChain chain = {methods, nullptr};
    return Um_FindMethodInChain(&chain, self, name);
}

void UmCFunction_Fini(void) {
    while (free_list != nullptr) {
        UmCFunctionObject *v = free_list;
        // The link is read before its object is freed. Function objects still alive are untouched
        // and rejoin the list when they are released later.
        free_list = (UmCFunctionObject *)v->m_self;
        UmObject_GC_Del(v);
    }
}

// Every instance has the same fixed size, which lets any released object on the free list serve
// any new function. The collector flag matches the allocation and tracking in UmCFunction_NewEx.
UmTypeObject UmCFunction_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "builtin_function_or_method",
    .tp_basicsize = sizeof(UmCFunctionObject),
    .tp_itemsize = 0,
    .tp_dealloc = meth_dealloc,
    .tp_compare = meth_compare,
    .tp_repr = meth_repr,
    .tp_hash = meth_hash,
    .tp_call = UmCFunction_Call,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = meth_traverse,
    .tp_members = meth_members,
    .tp_getset = meth_getsets,
    .tp_free = UmObject_GC_Del,
};
