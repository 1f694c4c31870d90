// The remaining slot functions of classes: each protocol operation on an
// instance reaches the special method of its class with the arguments the
// slot received.
#include "types_support.h"

namespace {

std::string log_text;

// Every method logs its name and the repr of its arguments and answers a
// value chosen by name.
UmObject *logged(const char *name, UmObject *args) {
    // One entry is the name, the repr of the argument tuple and a semicolon. An index of 3 gives
    // "getitem(3,);", the comma being that of a one-item tuple. The null returned below is dropped
    // by the macro.
    log_text += name;
    if (args != nullptr) {
        log_text += um_repr(args);
    }
    log_text += ";";
    return nullptr;
}

// The result expression is evaluated anew on each call, after the logging, and must yield a
// reference the caller may own. self is not logged.
#define LOGGING_METHOD(fname, mname, result)                  \
    UmObject *fname(UmObject *, UmObject *args) {             \
        logged(mname, args);                                  \
        return result;                                        \
    }

// The shared None and True are increased first and then yielded through the comma operator; the
// parentheses keep that comma from splitting the macro argument. In m_iter the temporary tuple
// lives to the end of the full expression, and after that the iterator holds it.
LOGGING_METHOD(m_getitem, "getitem", UmInt_FromLong(10))
LOGGING_METHOD(m_setitem, "setitem", (Um_INCREF(Um_None), Um_None))
LOGGING_METHOD(m_delitem, "delitem", (Um_INCREF(Um_None), Um_None))
LOGGING_METHOD(m_getslice, "getslice", str("slice"))
LOGGING_METHOD(m_call, "call", str("called"))
LOGGING_METHOD(m_iter, "iter", UmObject_GetIter(UmRef(Um_BuildValue("(ii)", 1, 2)).get()))
LOGGING_METHOD(m_contains, "contains", (Um_INCREF(Um_True), Um_True))
LOGGING_METHOD(m_neg, "neg", str("negated"))
LOGGING_METHOD(m_iadd, "iadd", str("iadded"))
LOGGING_METHOD(m_lt, "lt", str("lt-result"))
LOGGING_METHOD(m_gt, "gt", str("gt-result"))
LOGGING_METHOD(m_setattr, "setattr", (Um_INCREF(Um_None), Um_None))
LOGGING_METHOD(m_delattr, "delattr", (Um_INCREF(Um_None), Um_None))
LOGGING_METHOD(m_init_value, "init", UmInt_FromLong(1))
LOGGING_METHOD(m_get, "get", str("got"))
LOGGING_METHOD(m_set, "set", (Um_INCREF(Um_None), Um_None))
LOGGING_METHOD(m_delete, "delete", (Um_INCREF(Um_None), Um_None))
LOGGING_METHOD(m_coerce, "coerce", Um_BuildValue("(ii)", 1, 2))
LOGGING_METHOD(m_coerce_bad, "coerce", UmInt_FromLong(3))
LOGGING_METHOD(m_cmp, "cmp", UmInt_FromLong(-7))
LOGGING_METHOD(m_next, "next", UmInt_FromLong(5))
#undef LOGGING_METHOD

UmMethodDef defs[] = {
    {"__getitem__", m_getitem, METH_VARARGS, nullptr},
    {"__setitem__", m_setitem, METH_VARARGS, nullptr},
    {"__delitem__", m_delitem, METH_VARARGS, nullptr},
    {"__getslice__", m_getslice, METH_VARARGS, nullptr},
    {"__call__", m_call, METH_VARARGS, nullptr},
    {"__neg__", m_neg, METH_VARARGS, nullptr},
    {"__iadd__", m_iadd, METH_VARARGS, nullptr},
    {"__lt__", m_lt, METH_VARARGS, nullptr},
    {"__gt__", m_gt, METH_VARARGS, nullptr},
    {"__cmp__", m_cmp, METH_VARARGS, nullptr},
    {"next", m_next, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// __iter__ and __contains__ stay out of defs, because a class that had them from the start could
// not show the fallbacks to __getitem__ and to iteration.
UmMethodDef iter_def = {"__iter__", m_iter, METH_VARARGS, nullptr};
UmMethodDef contains_def = {"__contains__", m_contains, METH_VARARGS, nullptr};
UmMethodDef setattr_def = {"__setattr__", m_setattr, METH_VARARGS, nullptr};
UmMethodDef delattr_def = {"__delattr__", m_delattr, METH_VARARGS, nullptr};
UmMethodDef init_def = {"__init__", m_init_value, METH_VARARGS, nullptr};
// There is no end entry here; the descriptor test names the three items by index.
UmMethodDef descr_defs[] = {
    {"__get__", m_get, METH_VARARGS, nullptr},
    {"__set__", m_set, METH_VARARGS, nullptr},
    {"__delete__", m_delete, METH_VARARGS, nullptr},
};
UmMethodDef coerce_def = {"__coerce__", m_coerce, METH_VARARGS, nullptr};
UmMethodDef coerce_bad_def = {"__coerce__", m_coerce_bad, METH_VARARGS, nullptr};

UmObject *object_base() { return (UmObject *)&UmBaseObject_Type; }

// Returns a new class that the caller owns. If a method cannot be set, cls is cleared, the
// remaining methods are skipped and null is returned with the error still pending. Without a base
// the class derives from object.
UmObject *class_with(const char *name, std::initializer_list<UmMethodDef *> methods,
                     UmObject *base = nullptr) {
    UmObject *cls = make_simple_class(name, {base != nullptr ? base : object_base()});
    for (UmMethodDef *m : methods)
        if (cls != nullptr && set_method(cls, m) < 0)
            Um_CLEAR(cls);
    return cls;
}

// Reading also empties the log, so each check sees just the calls made since the one before it.
std::string take_log() {
    std::string s = log_text;
    log_text.clear();
    return s;
}

class SlotFunctions : public ::testing::Test {
protected:
    // Each test gets a fresh class, so methods that one test adds to cls do not show up in the
    // next. The log is emptied last, so whatever creation logged does not count.
    void SetUp() override {
        std::vector<UmMethodDef *> all;
        cls.reset(make_simple_class("Rich", {object_base()}));
        ASSERT_TRUE(cls) << um_take_error();
        for (UmMethodDef *m = defs; m->ml_name != nullptr; m++)
            ASSERT_EQ(set_method(cls.get(), m), 0) << um_take_error();
        inst.reset(instantiate(cls.get()));
        ASSERT_TRUE(inst) << um_take_error();
        take_log();
    }
    // Members are destroyed in reverse order, so the instance is released before the class.
    UmRef cls, inst;
};

}  // namespace

TEST_F(SlotFunctions, SequenceAndMappingSlots) {
    UmRef key(str("k")), one(UmInt_FromLong(1));
    // The sequence call takes a C int, which reaches __getitem__ as an int object. The mapping
    // call below passes its key as it is, and both end in the same method.
    EXPECT_EQ(result_text(UmSequence_GetItem(inst.get(), 3)), "10");
    EXPECT_EQ(take_log(), "getitem(3,);");
    EXPECT_EQ(result_text(UmObject_GetItem(inst.get(), key.get())), "10");
    EXPECT_EQ(take_log(), "getitem('k',);");
    EXPECT_EQ(UmObject_SetItem(inst.get(), key.get(), one.get()), 0);
    EXPECT_EQ(take_log(), "setitem('k', 1);");
    EXPECT_EQ(UmSequence_SetItem(inst.get(), 2, one.get()), 0);
    EXPECT_EQ(take_log(), "setitem(2, 1);");
    EXPECT_EQ(UmObject_DelItem(inst.get(), key.get()), 0);
    EXPECT_EQ(take_log(), "delitem('k',);");
    // The two bounds arrive as separate ints, not as one slice object.
    EXPECT_EQ(result_text(UmSequence_GetSlice(inst.get(), 1, 4)), "slice");
    EXPECT_EQ(take_log(), "getslice(1, 4);");
}

TEST_F(SlotFunctions, IterationWithAndWithoutIter) {
    // Only __getitem__: a sequence iterator over the instance.
    UmRef it(UmObject_GetIter(inst.get()));
    ASSERT_TRUE(it) << um_take_error();
    EXPECT_EQ(result_text(UmIter_Next(it.get())), "10");
    // Creating the iterator called nothing; the first step asks for index 0.
    EXPECT_EQ(take_log(), "getitem(0,);");
    // Setting the method on the class changes how the existing instance behaves at once.
    ASSERT_EQ(set_method(cls.get(), &iter_def), 0);
    UmRef it2(UmObject_GetIter(inst.get()));
    EXPECT_EQ(take_log(), "iter();");
    EXPECT_EQ(result_text(UmIter_Next(it2.get())), "1");
    // The instance as an iterator: next.
    EXPECT_EQ(result_text(UmIter_Next(inst.get())), "5");
    // This log also covers the step taken on it2. That step adds no entry, since __iter__ returned
    // a plain tuple iterator.
    EXPECT_EQ(take_log(), "next();");
    // Containment falls back to iteration until __contains__ exists.
    UmRef two(UmInt_FromLong(2));
    // The search walks the iterator over (1, 2) and finds 2 at the second step. Just the call of
    // __iter__ is logged.
    EXPECT_EQ(UmSequence_Contains(inst.get(), two.get()), 1);
    EXPECT_EQ(take_log(), "iter();");
    ASSERT_EQ(set_method(cls.get(), &contains_def), 0);
    EXPECT_EQ(UmSequence_Contains(inst.get(), two.get()), 1);
    EXPECT_EQ(take_log(), "contains(2,);");

    // The temporary reference to the class is dropped at the end of this statement, and from then
    // on the instance keeps its class alive. Plain has neither __iter__ nor __getitem__, so no
    // fallback is left.
    UmRef plain(instantiate(UmRef(make_simple_class("Plain", {object_base()})).get()));
    EXPECT_EQ(result_text(UmObject_GetIter(plain.get())), "TypeError: iteration over non-sequence");
}

TEST_F(SlotFunctions, CallNumbersAndComparisons) {
    UmRef args(Um_BuildValue("(ii)", 1, 2));
    UmRef kw(UmDict_New());
    EXPECT_EQ(result_text(UmObject_Call(inst.get(), args.get(), nullptr)), "called");
    EXPECT_EQ(take_log(), "call(1, 2);");
    EXPECT_EQ(result_text(UmNumber_Negative(inst.get())), "negated");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(result_text(UmNumber_InPlaceAdd(inst.get(), one.get())), "iadded");
    // A unary operation passes an empty tuple, hence "neg()". Both operations are checked in one
    // log, which also fixes their order.
    EXPECT_EQ(take_log(), "neg();iadd(1,);");
    // a < b between two instances; with the reflected side: b > a.
    UmRef other(instantiate(cls.get()));
    EXPECT_EQ(result_text(UmObject_RichCompare(inst.get(), other.get(), Um_LT)), "lt-result");
    EXPECT_EQ(result_text(UmObject_RichCompare(one.get(), inst.get(), Um_LT)), "gt-result");
    // The int on the left has no answer for an instance, so its comparison arrives as the
    // instance's __gt__ with 1 as argument. The repr of other is not known beforehand and is taken
    // at run time.
    EXPECT_EQ(take_log(), "lt(" + um_repr(other.get()) + ",);gt(1,);");
    // __cmp__ results are reduced to their sign.
    EXPECT_EQ(_UmObject_SlotCompare(inst.get(), other.get()), -1);
    // __cmp__ is asked with the instance first and gives -7, which becomes -1. The instance is the
    // right operand here, so the sign is turned and the result is 1.
    EXPECT_EQ(_UmObject_SlotCompare(one.get(), inst.get()), 1);
}

TEST_F(SlotFunctions, AttributeWritesAndInit) {
    ASSERT_EQ(set_method(cls.get(), &setattr_def), 0);
    ASSERT_EQ(set_method(cls.get(), &delattr_def), 0);
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "a", one.get()), 0);
    // A null value means deletion, and the same call then reaches __delattr__ with the name alone.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "a", nullptr), 0);
    EXPECT_EQ(take_log(), "setattr('a', 1);delattr('a',);");

    // __init__ returning a value warns (the warning is not an error here).
    UmRef k(class_with("I", {&init_def}));
    UmRef made(UmObject_CallFunction(k.get(), "(i)", 4));
    // The 1 returned by __init__ is dropped and the new object still comes back.
    EXPECT_TRUE(made) << um_take_error();
    EXPECT_EQ(take_log(), "init(4,);");
}

TEST_F(SlotFunctions, DescriptorClass) {
    UmRef d(class_with("D", {&descr_defs[0], &descr_defs[1], &descr_defs[2]}));
    UmRef dinst(instantiate(d.get()));
    UmRef ns(UmDict_New());
    // A descriptor takes effect when it is found in the class, so the instance of D goes into the
    // namespace that Owner is built from, not into o.
    UmDict_SetItemString(ns.get(), "attr", dinst.get());
    UmRef bases(tuple_of({object_base()}));
    UmRef owner(make_class("Owner", bases.get(), ns.get()));
    UmRef o(instantiate(owner.get()));
    take_log();
    EXPECT_EQ(result_text(UmObject_GetAttrString(o.get(), "attr")), "got");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_SetAttrString(o.get(), "attr", one.get()), 0);
    EXPECT_EQ(UmObject_SetAttrString(o.get(), "attr", nullptr), 0);
    std::string orepr = um_repr(o.get());
    // __get__ receives the instance and its class, __set__ the instance and the value, __delete__
    // the instance alone.
    EXPECT_EQ(take_log(), "get(" + orepr + ", <class 'Owner'>);set(" + orepr + ", 1);delete(" + orepr + ",);");
    // Through the class, the instance is passed as None.
    EXPECT_EQ(result_text(UmObject_GetAttrString(owner.get(), "attr")), "got");
    EXPECT_EQ(take_log(), "get(None, <class 'Owner'>);");
}

TEST_F(SlotFunctions, Coercion) {
    UmRef c(class_with("C", {&coerce_def}));
    UmObject *a = instantiate(c.get());
    UmObject *b = UmInt_FromLong(9);
    // On success the call overwrites both pointers with new references. It works on copies, so
    // that a and b keep the originals for the later calls and for their release.
    UmObject *pa = a, *pb = b;
    ASSERT_EQ(UmNumber_CoerceEx(&pa, &pb), 0) << um_take_error();
    EXPECT_EQ(um_repr(pa), "1");
    EXPECT_EQ(um_repr(pb), "2");
    Um_DECREF(pa);
    Um_DECREF(pb);
    // From the other side the items are swapped.
    pa = b;
    pb = a;
    // The int 9 is now on the left, and a's __coerce__ still answers (1, 2). The 1 belongs to a,
    // which is the second operand, so it ends up in pb and the 2 in pa.
    ASSERT_EQ(UmNumber_CoerceEx(&pa, &pb), 0) << um_take_error();
    EXPECT_EQ(um_repr(pa), "2");
    EXPECT_EQ(um_repr(pb), "1");
    Um_DECREF(pa);
    Um_DECREF(pb);
    UmRef bad(class_with("Bad", {&coerce_bad_def}));
    UmObject *x = instantiate(bad.get());
    pa = x;
    pb = b;
    // After a failure there are no new references in pa and pb; just the three original objects
    // are released below.
    EXPECT_EQ(UmNumber_CoerceEx(&pa, &pb), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __coerce__ didn't return a 2-tuple");
    Um_DECREF(x);
    Um_DECREF(a);
    Um_DECREF(b);
}
