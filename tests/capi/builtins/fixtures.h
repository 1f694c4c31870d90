// Callbacks and classes shared by the built-in function tests.
#ifndef BUILTINS_FIXTURES_H
#define BUILTINS_FIXTURES_H

#include "builtins_support.h"

namespace fixtures {

// add(a, b) -> a + b
inline UmObject *add_impl(UmObject *, UmObject *args) {
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, "add", 2, 2, &a, &b))
        return nullptr;
    return UmNumber_Add(a, b);
}

// neg(a) -> -a
inline UmObject *neg_impl(UmObject *, UmObject *args) {
    UmObject *a;
    if (!UmArg_UnpackTuple(args, "neg", 1, 1, &a))
        return nullptr;
    return UmNumber_Negative(a);
}

// not_b(c) -> c != 'b'
inline UmObject *not_b_impl(UmObject *, UmObject *args) {
    UmObject *c;
    if (!UmArg_UnpackTuple(args, "not_b", 1, 1, &c))
        return nullptr;
    bool is_b = (UmString_Check(c) && UmString_GET_SIZE(c) == 1 && UmString_AS_STRING(c)[0] == 'b') ||
                (UmUnicode_Check(c) && UmUnicode_GET_SIZE(c) == 1 && UmUnicode_AS_UNICODE(c)[0] == 'b');
    return UmBool_FromLong(!is_b);
}

// fail(...) raises RuntimeError "called"
inline UmObject *fail_impl(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_RuntimeError, "called");
    return nullptr;
}

// The argument tuples that keep() was called with, in order.
inline UmObject *kept_list() {
    static UmObject *kept = UmList_New(0);
    return kept;
}

// keep(...) stores its argument tuple itself and returns True.
inline UmObject *keep_impl(UmObject *, UmObject *args) {
    if (UmList_Append(kept_list(), args) < 0)
        return nullptr;
    Um_RETURN_TRUE;
}

// echo(*args, **kwds) -> (args, kwds or None)
inline UmObject *echo_impl(UmObject *, UmObject *args, UmObject *kwds) {
    return UmTuple_Pack(2, args, kwds != nullptr ? kwds : Um_None);
}

inline UmRef add() { return cfunc("add", add_impl); }
inline UmRef neg() { return cfunc("neg", neg_impl); }
inline UmRef not_b() { return cfunc("not_b", not_b_impl); }
inline UmRef fail() { return cfunc("fail", fail_impl); }
inline UmRef keep() { return cfunc("keep", keep_impl); }
inline UmRef echo() {
    return cfunc("echo", UmCFunction_CAST(echo_impl), METH_VARARGS | METH_KEYWORDS);
}

// Instances of the classic class Seq are sequences by __getitem__ only:
// self.n items 0, 10, 20, ...; __len__ returns self.len, or raises when
// self.len is None. Item self.bad (when set) raises ValueError "bad item".
inline UmObject *seq_getitem(UmObject *, UmObject *args) {
    UmObject *self, *index;
    if (!UmArg_UnpackTuple(args, "__getitem__", 2, 2, &self, &index))
        return nullptr;
    UmRef n(UmObject_GetAttrString(self, "n"));
    UmRef bad(UmObject_GetAttrString(self, "bad"));
    if (!n || !bad)
        return nullptr;
    long i = UmInt_AsLong(index);
    if (bad.get() != Um_None && i == UmInt_AsLong(bad.get())) {
        UmErr_SetString(UmExc_ValueError, "bad item");
        return nullptr;
    }
    if (i < 0 || i >= UmInt_AsLong(n.get())) {
        UmErr_SetString(UmExc_IndexError, "index out of range");
        return nullptr;
    }
    return UmInt_FromLong(i * 10);
}

inline UmObject *seq_len(UmObject *, UmObject *args) {
    UmObject *self;
    if (!UmArg_UnpackTuple(args, "__len__", 1, 1, &self))
        return nullptr;
    UmRef len(UmObject_GetAttrString(self, "len"));
    if (!len)
        return nullptr;
    if (len.get() == Um_None) {
        UmErr_SetString(UmExc_RuntimeError, "no length");
        return nullptr;
    }
    return len.release();
}

inline UmObject *seq_class() {
    static UmMethodDef methods[] = {
        {"__getitem__", seq_getitem, METH_VARARGS, nullptr},
        {"__len__", seq_len, METH_VARARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static UmObject *cls = nullptr;
    if (cls == nullptr) {
        cls = classic_class("Seq", methods).release();
        UmObject_SetAttrString(cls, "bad", Um_None);
    }
    return cls;
}

// A Seq of n items whose __len__ reports len (None: raises).
inline UmRef seq(long n, UmObject *len, UmObject *bad = Um_None) {
    UmRef s(UmInstance_New(seq_class(), nullptr, nullptr));
    UmRef nv(UmInt_FromLong(n));
    UmObject_SetAttrString(s.get(), "n", nv.get());
    UmObject_SetAttrString(s.get(), "len", len);
    UmObject_SetAttrString(s.get(), "bad", bad);
    return s;
}

inline UmRef seq(long n) { return seq(n, UmRef(UmInt_FromLong(n)).get()); }

}  // namespace fixtures

#endif
