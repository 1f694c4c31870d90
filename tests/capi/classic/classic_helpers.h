// Helpers for building classic classes at the C level: classes from a name,
// bases and namespace, methods from built-in functions.
#ifndef CLASSIC_HELPERS_H
#define CLASSIC_HELPERS_H

#include <initializer_list>
#include <deque>
#include <string>

#include "umtest_env.h"

// A new tuple of new references to the given objects.
inline UmObject *tuple_of(std::initializer_list<UmObject *> items) {
    UmObject *t = UmTuple_New((int)items.size());
    int i = 0;
    for (UmObject *o : items) {
        Um_INCREF(o);
        UmTuple_SET_ITEM(t, i++, o);
    }
    return t;
}

// A new classic class; bases may be null (no bases).
inline UmObject *new_class(const char *name, UmObject *bases = nullptr, UmObject *dict = nullptr) {
    UmRef n(UmString_FromString(name));
    UmRef d(dict != nullptr ? UmRef::borrow(dict) : UmRef(UmDict_New()));
    return UmClass_New(bases, d.get(), n.get());
}

// Stores the method record in the class as an unbound method of the class,
// the way the exceptions module does: instances then bind it.
inline void add_method(UmObject *klass, UmMethodDef *def) {
    UmRef func(UmCFunction_NewEx(def, nullptr, nullptr));
    ASSERT_TRUE(func);
    UmRef meth(UmMethod_New(func.get(), nullptr, klass));
    ASSERT_TRUE(meth);
    ASSERT_EQ(UmObject_SetAttrString(klass, def->ml_name, meth.get()), 0);
}

inline void add_methods(UmObject *klass, UmMethodDef *defs) {
    for (UmMethodDef *d = defs; d->ml_name != nullptr; d++)
        add_method(klass, d);
}

// A plain value stored as a class attribute.
inline void set_attr(UmObject *o, const char *name, UmObject *v) {
    ASSERT_EQ(UmObject_SetAttrString(o, name, v), 0) << um_take_error();
}

// The str of an object ("<error>" with the error cleared).
inline std::string um_str(UmObject *o) {
    UmRef r(UmObject_Str(o));
    if (!r || !UmString_Check(r.get())) {
        UmErr_Clear();
        return "<error>";
    }
    return std::string(UmString_AS_STRING(r.get()), UmString_GET_SIZE(r.get()));
}

inline std::string str_of(UmObject *s) {
    return std::string(UmString_AS_STRING(s), UmString_GET_SIZE(s));
}

// A new instance made by calling the class with no arguments.
inline UmObject *call0(UmObject *callable) {
    UmRef args(UmTuple_New(0));
    return UmObject_Call(callable, args.get(), nullptr);
}

// An address as the str formatter writes %p.
inline std::string addr(const void *p) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%lx", (unsigned long)(uintptr_t)p);
    return buf;
}

// The args tuple and self of a METH_VARARGS method of a classic class.
#define SELF_OF(args) UmTuple_GET_ITEM((args), 0)

// Each method returns what the test stored in the instance attribute
// "result" (None when absent) and records its argument tuple in "got".
inline UmObject *answer(UmObject *, UmObject *args) {
    UmObject *self = SELF_OF(args);
    UmRef rest(UmTuple_GetSlice(args, 1, UmTuple_GET_SIZE(args)));
    if (UmObject_SetAttrString(self, "got", rest.get()) < 0)
        return nullptr;
    UmObject *r = _UmInstance_Lookup(self, UmRef(UmString_FromString("result")).get());
    if (r == nullptr)
        r = Um_None;
    Um_INCREF(r);
    return r;
}

#define ANSWER(name) {name, UmCFunction_CAST(answer), METH_VARARGS, nullptr}

// A class with the named methods, all answering from "result".
inline UmObject *class_with(const char *name, std::initializer_list<const char *> methods) {
    // Method records must outlive every function made from them, so the
    // store is never destroyed (a deque keeps their addresses stable).
    static std::deque<UmMethodDef> *keep = new std::deque<UmMethodDef>;
    UmObject *k = new_class(name);
    for (const char *m : methods) {
        keep->push_back(ANSWER(m));
        add_method(k, &keep->back());
    }
    return k;
}

inline void set_result(UmObject *inst, UmObject *value) { set_attr(inst, "result", value); }

inline std::string got(UmObject *inst) {
    UmRef g(UmObject_GetAttrString(inst, "got"));
    return g ? um_repr(g.get()) : "<none>";
}


#endif
