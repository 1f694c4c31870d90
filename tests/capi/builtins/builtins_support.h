// Helpers for calling the built-in functions through the __builtin__
// module's dict, building arguments and reading results as repr text.
#ifndef BUILTINS_SUPPORT_H
#define BUILTINS_SUPPORT_H

#include <deque>
#include <initializer_list>
#include <string>
#include <utility>

#include "umtest_env.h"

// The __builtin__ module's dict (borrowed): the interpreter's built-ins.
inline UmObject *builtins_dict() {
    UmObject *mod = UmDict_GetItemString(UmImport_GetModuleDict(), "__builtin__");
    return mod != nullptr ? UmModule_GetDict(mod) : nullptr;
}

// A built-in by name (borrowed; null when absent).
inline UmObject *builtin(const char *name) {
    return UmDict_GetItemString(builtins_dict(), name);
}

// Argument holders: a new reference handed over, or a borrowed one added.
inline UmObject *own(UmRef &&r) { return r.release(); }
inline UmObject *own(const UmRef &r) {
    Um_XINCREF(r.get());
    return r.get();
}
inline UmObject *own(UmObject *borrowed) {
    Um_XINCREF(borrowed);
    return borrowed;
}

template <class... T>
UmRef tup(T &&...items) {
    UmObject *t = UmTuple_New((int)sizeof...(items));
    int i = 0;
    ((UmTuple_SET_ITEM(t, i++, own(std::forward<T>(items)))), ...);
    return UmRef(t);
}

template <class... T>
UmRef lst(T &&...items) {
    UmObject *l = UmList_New((int)sizeof...(items));
    int i = 0;
    ((UmList_SET_ITEM(l, i++, own(std::forward<T>(items)))), ...);
    return UmRef(l);
}

inline UmRef I(long v) { return UmRef(UmInt_FromLong(v)); }
inline UmRef F(double v) { return UmRef(UmFloat_FromDouble(v)); }
inline UmRef S(const char *s) { return UmRef(UmString_FromString(s)); }
inline UmRef S(const char *s, int n) { return UmRef(UmString_FromStringAndSize(s, n)); }
inline UmRef U(const char *ascii) {
    return UmRef(UmUnicode_DecodeASCII(ascii, (int)strlen(ascii), nullptr));
}
// A long from its decimal text.
inline UmRef Lng(const char *text) { return UmRef(UmLong_FromString((char *)text, nullptr, 10)); }
inline UmObject *None() { return Um_None; }

// Calls a built-in with the argument tuple (and keyword dict).
inline UmRef call_args(const char *name, UmObject *args, UmObject *kwds = nullptr) {
    UmObject *f = builtin(name);
    if (f == nullptr) {
        UmErr_Format(UmExc_NameError, "no built-in %s", name);
        return UmRef();
    }
    return UmRef(UmObject_Call(f, args, kwds));
}

template <class... T>
UmRef call(const char *name, T &&...args) {
    UmRef a = tup(std::forward<T>(args)...);
    return call_args(name, a.get());
}

// The repr of a result, or "!" and the pending error ("!Type: message").
inline std::string rep(const UmRef &r) {
    if (!r)
        return "!" + um_take_error();
    return um_repr(r.get());
}

// A call of a built-in by name with an argument tuple, and the repr of its
// result (or "!Type: message").
struct CallCase {
    const char *fn;
    UmRef args;
    const char *expect;
};

inline void run_cases(CallCase *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(std::string(cases[i].fn) + um_repr(cases[i].args.get()));
        EXPECT_EQ(rep(call_args(cases[i].fn, cases[i].args.get())), cases[i].expect);
    }
}

#define RUN(cases) run_cases(cases, sizeof cases / sizeof cases[0])

inline std::string str_of(UmObject *s) {
    return std::string(UmString_AS_STRING(s), UmString_GET_SIZE(s));
}

// A dict from name/value pairs (values borrowed or handed over).
inline UmRef dict_of(std::initializer_list<std::pair<const char *, UmObject *>> items) {
    UmRef d(UmDict_New());
    for (auto &kv : items)
        UmDict_SetItemString(d.get(), kv.first, kv.second);
    return d;
}

// A new classic class whose methods are the given records, stored as
// unbound methods so that instances bind them. The records must outlive
// the class.
inline UmRef classic_class(const char *name, UmMethodDef *methods, UmObject *bases = nullptr) {
    UmRef n(UmString_FromString(name));
    UmRef d(UmDict_New());
    UmRef k(UmClass_New(bases, d.get(), n.get()));
    for (UmMethodDef *m = methods; m != nullptr && m->ml_name != nullptr; m++) {
        UmRef f(UmCFunction_NewEx(m, nullptr, nullptr));
        UmRef meth(UmMethod_New(f.get(), nullptr, k.get()));
        UmObject_SetAttrString(k.get(), m->ml_name, meth.get());
    }
    return k;
}

// A new-style subclass of base with an empty namespace.
inline UmRef subtype(const char *name, UmTypeObject *base) {
    return UmRef(UmObject_CallFunction((UmObject *)&UmType_Type, "s(O)N", name, (UmObject *)base,
                                       UmDict_New()));
}

// An instance of a class made by calling it with the arguments.
template <class... T>
UmRef make(UmObject *cls, T &&...args) {
    UmRef a = tup(std::forward<T>(args)...);
    return UmRef(UmObject_Call(cls, a.get(), nullptr));
}

// A built-in function object for a C function, for use as a callback.
inline UmRef cfunc(const char *name, UmCFunction f, int flags = METH_VARARGS) {
    static std::deque<UmMethodDef> *keep = new std::deque<UmMethodDef>;
    keep->push_back({name, f, flags, nullptr});
    return UmRef(UmCFunction_NewEx(&keep->back(), nullptr, nullptr));
}

#endif
