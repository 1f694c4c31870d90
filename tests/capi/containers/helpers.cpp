/*
 * Builds the objects that container tests work with and moves values between C++ and the runtime.
 * An equality test between two keys passes through key_richcompare, which counts it and runs the
 * global hook before the values are compared, so a test can raise or alter a container in the
 * middle of a lookup. The hook and the counter are shared state: a test that uses them sets and
 * resets them itself. Callables own a heap copy of their C++ function, which is deleted with the
 * object.
 */
#include "helpers.hpp"

#include <climits>

std::function<int()> test_key_eq_hook;
int test_key_eq_calls = 0;

namespace {

void key_dealloc(UmObject *o) { UmObject_Free(o); }

long key_hash(UmObject *o) { return ((TestKey *)o)->hash; }

UmObject *key_richcompare(UmObject *a, UmObject *b, int op) {
    // Mixed types leave before the counter and the hook, so an int with the same hash as a key
    // triggers neither.
    if (a->ob_type != &TestKey_Type || b->ob_type != &TestKey_Type)
        Um_RETURN_NOTIMPLEMENTED;
    long x = ((TestKey *)a)->value, y = ((TestKey *)b)->value;
    if (op == Um_EQ || op == Um_NE) {
        ++test_key_eq_calls;
        // A null result means a raised exception, so the hook must set an error before it returns
        // non-zero. The call has been counted by then.
        if (test_key_eq_hook && test_key_eq_hook() != 0)
            return nullptr;
    }
    bool r = false;
    switch (op) {
    case Um_LT: r = x < y; break;
    case Um_LE: r = x <= y; break;
    case Um_EQ: r = x == y; break;
    case Um_NE: r = x != y; break;
    case Um_GT: r = x > y; break;
    case Um_GE: r = x >= y; break;
    }
    return UmBool_FromLong(r);
}

UmObject *key_repr(UmObject *o) {
    return UmString_FromFormat("K%ld", ((TestKey *)o)->value);
}

struct TestCallable {
    UmObject_HEAD
    TestFunction *fn;
};

void callable_dealloc(UmObject *o) {
    // make_callable allocated the function with new, so it needs its own delete before the
    // object's memory goes.
    delete ((TestCallable *)o)->fn;
    UmObject_Free(o);
}

UmObject *callable_call(UmObject *o, UmObject *args, UmObject *) {
    return (*((TestCallable *)o)->fn)(args);
}

UmTypeObject TestCallable_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "testcallable",
    .tp_basicsize = sizeof(TestCallable),
    .tp_itemsize = 0,
    .tp_dealloc = callable_dealloc,
    .tp_call = callable_call,
    .tp_flags = UM_TPFLAGS_DEFAULT,
};

}  // namespace

UmTypeObject TestKey_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "testkey",
    .tp_basicsize = sizeof(TestKey),
    .tp_itemsize = 0,
    .tp_dealloc = key_dealloc,
    .tp_repr = key_repr,
    .tp_hash = key_hash,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_richcompare = key_richcompare,
};

UmObject *make_key(long value, long hash) {
    TestKey *k = (TestKey *)_UmObject_New(&TestKey_Type);
    k->value = value;
    k->hash = hash;
    return (UmObject *)k;
}

UmObject *make_callable(TestFunction fn) {
    TestCallable *c = (TestCallable *)_UmObject_New(&TestCallable_Type);
    c->fn = new TestFunction(std::move(fn));
    return (UmObject *)c;
}

UmObject *int_list(const std::vector<long> &values) {
    UmObject *l = UmList_New((int)values.size());
    for (size_t i = 0; i < values.size(); i++)
        UmList_SET_ITEM(l, (int)i, UmInt_FromLong(values[i]));
    return l;
}

UmObject *int_tuple(const std::vector<long> &values) {
    UmObject *t = UmTuple_New((int)values.size());
    for (size_t i = 0; i < values.size(); i++)
        UmTuple_SET_ITEM(t, (int)i, UmInt_FromLong(values[i]));
    return t;
}

std::vector<long> to_longs(UmObject *seq) {
    std::vector<long> out;
    bool is_list = UmList_Check(seq);
    int n = is_list ? UmList_GET_SIZE(seq) : UmTuple_GET_SIZE(seq);
    for (int i = 0; i < n; i++) {
        UmObject *o = is_list ? UmList_GET_ITEM(seq, i) : UmTuple_GET_ITEM(seq, i);
        out.push_back(UmInt_Check(o) ? UmInt_AS_LONG(o) : LONG_MIN);
    }
    return out;
}

UmObject *call_method(UmObject *obj, const char *name, std::vector<UmObject *> args) {
    UmRef meth(UmObject_GetAttrString(obj, name));
    if (!meth)
        return nullptr;
    UmRef tuple(UmTuple_New((int)args.size()));
    for (size_t i = 0; i < args.size(); i++) {
        // The tuple takes over one reference per item, while args holds borrowed ones. Without the
        // extra reference, releasing the tuple would use up the caller's.
        Um_INCREF(args[i]);
        UmTuple_SET_ITEM(tuple.get(), (int)i, args[i]);
    }
    return UmObject_Call(meth.get(), tuple.get(), nullptr);
}
