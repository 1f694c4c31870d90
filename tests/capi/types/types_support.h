// Helpers shared by the type-system tests: classes made by calling the
// metatype, methods made from native functions, and short accessors.
#ifndef TYPES_SUPPORT_H
#define TYPES_SUPPORT_H

#include <string>
#include <vector>

#include "umtest_env.h"

// A new str (new reference).
inline UmObject *str(const char *s) {
    return UmString_FromString(s);
}

inline std::string as_string(UmObject *o) {
    return std::string(UmString_AS_STRING(o), UmString_GET_SIZE(o));
}

// A result as text, which it releases: a str as it is, anything else as
// its repr, and null as the pending error.
inline std::string result_text(UmObject *r) {
    if (r == nullptr)
        return um_take_error();
    std::string s = UmString_Check(r) ? as_string(r) : um_repr(r);
    Um_DECREF(r);
    return s;
}

// A tuple of borrowed objects (new reference).
inline UmObject *tuple_of(std::initializer_list<UmObject *> items) {
    UmObject *t = UmTuple_New((int)items.size());
    int i = 0;
    for (UmObject *o : items) {
        Um_INCREF(o);
        UmTuple_SET_ITEM(t, i++, o);
    }
    return t;
}

// The class made by calling metatype with (name, bases, namespace); null with
// the error pending when creation fails. New reference.
inline UmObject *make_class(const char *name, UmObject *bases, UmObject *ns,
                            UmTypeObject *metatype = &UmType_Type) {
    UmRef n(str(name));
    UmRef args(tuple_of({n.get(), bases, ns}));
    return UmObject_Call((UmObject *)metatype, args.get(), nullptr);
}

// A class with the given bases and an empty namespace.
inline UmObject *make_simple_class(const char *name, std::initializer_list<UmObject *> bases) {
    UmRef b(tuple_of(bases));
    UmRef ns(UmDict_New());
    return make_class(name, b.get(), ns.get());
}

// A method as a class body would hold one: a descriptor that binds the
// instance, wrapping a native function of the given table entry.
inline UmObject *make_method(UmMethodDef *def) {
    return UmDescr_NewMethod(&UmBaseObject_Type, def);
}

// Stores a method in a class (through type.__setattr__, so slots follow).
inline int set_method(UmObject *cls, UmMethodDef *def) {
    UmRef m(make_method(def));
    return UmObject_SetAttrString(cls, def->ml_name, m.get());
}

// A new instance of cls, called with no arguments.
inline UmObject *instantiate(UmObject *cls) {
    UmRef args(UmTuple_New(0));
    return UmObject_Call(cls, args.get(), nullptr);
}

// The names of the items of a tuple of types (their tp_name).
inline std::vector<std::string> type_names(UmObject *tuple) {
    std::vector<std::string> out;
    for (int i = 0; i < UmTuple_GET_SIZE(tuple); i++)
        out.push_back(((UmTypeObject *)UmTuple_GET_ITEM(tuple, i))->tp_name);
    return out;
}

#endif
