// Instance methods: binding through instances and classes, the checks of
// unbound calls with their exact messages, comparison, hashing, text, the
// attributes read from the function, and the free list.
#include "classic_helpers.h"

namespace {

// Returns its whole argument tuple, so a test sees what the method passed.
UmObject *echo(UmObject *, UmObject *args) {
    // The argument tuple is only lent to a C function, while its result must be a new reference
    // that the caller releases. Returning args without this increment would let the tuple be freed
    // too early.
    Um_INCREF(args);
    return args;
}

// The name and the doc string are expected literally by the tests below, in the unbound call
// messages, the text form, __name__ and __doc__, so a change here must be repeated there.
UmMethodDef echo_def = {"echo", UmCFunction_CAST(echo), METH_VARARGS, "echo the arguments"};

// Fresh classes for one test: B derives from A and reaches echo only by inheritance, while U has
// no relation to either. The members own the classes, so a Classes object must outlive the raw
// pointers taken from it.
struct Classes {
    UmRef a, b, unrelated;
    Classes() {
        a.reset(new_class("A"));
        add_method(a.get(), &echo_def);
        UmRef ab(tuple_of({a.get()}));
        b.reset(new_class("B", ab.get()));
        unrelated.reset(new_class("U"));
    }
};

TEST(ClassicMethod, BoundMethodPrependsSelf) {
    Classes c;
    UmRef inst(call0(c.b.get()));
    UmRef meth(UmObject_GetAttrString(inst.get(), "echo"));
    ASSERT_TRUE(meth && UmMethod_Check(meth.get()));
    EXPECT_EQ(UmMethod_GET_SELF(meth.get()), inst.get());
    // The class recorded is that of the instance, B, although echo sits in the dictionary of A.
    EXPECT_EQ(UmMethod_GET_CLASS(meth.get()), c.b.get());

    UmRef one(UmInt_FromLong(1));
    UmRef args(tuple_of({one.get()}));
    UmRef r(UmObject_Call(meth.get(), args.get(), nullptr));
    ASSERT_TRUE(r);
    // One argument went in and two arrive: the method builds a new tuple with its self in front,
    // here (inst, 1).
    ASSERT_EQ(UmTuple_GET_SIZE(r.get()), 2);
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 0), inst.get());
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 1), one.get());

    // The descriptor call of a bound method returns the method itself.
    UmObject *self2 = inst.get();
    UmRef same(UmMethod_Type.tp_descr_get(meth.get(), self2, c.a.get()));
    EXPECT_EQ(same.get(), meth.get());
}

TEST(ClassicMethod, UnboundCallChecksTheFirstArgument) {
    Classes c;
    UmRef unbound(UmObject_GetAttrString(c.a.get(), "echo"));
    ASSERT_TRUE(unbound);
    // A null self is what marks a method as unbound.
    EXPECT_EQ(UmMethod_GET_SELF(unbound.get()), nullptr);

    // An instance of the subclass B passes the check for A, so the test is for inheritance and not
    // for the exact class.
    UmRef binst(call0(c.b.get()));
    UmRef ok_args(tuple_of({binst.get()}));
    UmRef ok(UmObject_Call(unbound.get(), ok_args.get(), nullptr));
    EXPECT_TRUE(ok);

    struct Case {
        UmObject *first;  // null: no argument
        const char *message;
    };
    UmRef uinst(call0(c.unrelated.get()));
    UmRef one(UmInt_FromLong(1));
    const Case cases[] = {
        {nullptr, "TypeError: unbound method echo() must be called with A instance as first "
                  "argument (got nothing instead)"},
        {uinst.get(), "TypeError: unbound method echo() must be called with A instance as "
                      "first argument (got U instance instead)"},
        {one.get(), "TypeError: unbound method echo() must be called with A instance as first "
                    "argument (got int instance instead)"},
    };
    for (const Case &k : cases) {
        // The null case needs a really empty tuple, since a null pointer must not be stored as an
        // item. Both branches give a new reference, which args then owns.
        UmRef args(k.first != nullptr ? tuple_of({k.first}) : UmTuple_New(0));
        EXPECT_FALSE(UmObject_Call(unbound.get(), args.get(), nullptr));
        // The pending error is taken in each round, so that the next call starts without one.
        EXPECT_EQ(um_take_error(), k.message);
    }
}

TEST(ClassicMethod, UnboundBindingThroughClasses) {
    Classes c;
    UmRef unbound(UmObject_GetAttrString(c.a.get(), "echo"));
    // Through a subclass: a new unbound method of the subclass.
    UmRef viasub(UmMethod_Type.tp_descr_get(unbound.get(), nullptr, c.b.get()));
    ASSERT_TRUE(viasub);
    // The original method stays as it was. Narrowing it to B makes a second object with the same
    // function and still no self.
    EXPECT_NE(viasub.get(), unbound.get());
    EXPECT_EQ(UmMethod_GET_CLASS(viasub.get()), c.b.get());
    EXPECT_EQ(UmMethod_GET_SELF(viasub.get()), nullptr);
    // Through an unrelated class: the same object.
    UmRef viaother(UmMethod_Type.tp_descr_get(unbound.get(), nullptr, c.unrelated.get()));
    EXPECT_EQ(viaother.get(), unbound.get());
    // Looking up through the subclass attribute machinery gives B too.
    UmRef fromb(UmObject_GetAttrString(c.b.get(), "echo"));
    EXPECT_EQ(UmMethod_GET_CLASS(fromb.get()), c.b.get());
}

TEST(ClassicMethod, ComparisonAndHash) {
    Classes c;
    UmRef x(call0(c.a.get())), y(call0(c.a.get()));
    UmRef mx1(UmObject_GetAttrString(x.get(), "echo"));
    UmRef mx2(UmObject_GetAttrString(x.get(), "echo"));
    UmRef my(UmObject_GetAttrString(y.get(), "echo"));
    // Both methods are held at the same time, so they must be separate records. This makes the
    // equality below a comparison of contents and not of one object with itself.
    ASSERT_NE(mx1.get(), mx2.get());
    EXPECT_EQ(UmObject_Compare(mx1.get(), mx2.get()), 0);
    // Methods that compare equal must also hash equal, or they could not replace each other as
    // dictionary keys.
    EXPECT_EQ(UmObject_Hash(mx1.get()), UmObject_Hash(mx2.get()));
    // With the same function on both sides, the order comes from the addresses of the two
    // instances. These differ from run to run, so the expected sign is worked out here.
    int expect = (uintptr_t)x.get() < (uintptr_t)y.get() ? -1 : 1;
    EXPECT_EQ(UmObject_Compare(mx1.get(), my.get()), expect);
    UmRef unbound(UmObject_GetAttrString(c.a.get(), "echo"));
    // The missing self of the unbound method sorts before the instance held by mx1.
    EXPECT_EQ(UmObject_Compare(unbound.get(), mx1.get()), -1);
}

TEST(ClassicMethod, ReprAndAttributesFromTheFunction) {
    Classes c;
    UmRef inst(call0(c.a.get()));
    UmRef unbound(UmObject_GetAttrString(c.a.get(), "echo"));
    EXPECT_EQ(um_repr(unbound.get()), "<unbound method A.echo>");
    UmRef bound(UmObject_GetAttrString(inst.get(), "echo"));
    // The question mark takes the place of the module name, because the test class has no
    // __module__.
    EXPECT_EQ(um_repr(bound.get()),
              "<bound method A.echo of <?.A instance at " + addr(inst.get()) + ">>");

    UmRef doc(UmObject_GetAttrString(bound.get(), "__doc__"));
    ASSERT_TRUE(doc) << um_take_error();
    EXPECT_EQ(str_of(doc.get()), "echo the arguments");
    UmRef self(UmObject_GetAttrString(bound.get(), "im_self"));
    EXPECT_EQ(self.get(), inst.get());
    UmRef uself(UmObject_GetAttrString(unbound.get(), "im_self"));
    // The null self in the record is shown to callers as None, so a reader of im_self never meets
    // a null pointer.
    EXPECT_EQ(uself.get(), Um_None);
    // Not defined by the method type: read from the function.
    UmRef name(UmObject_GetAttrString(bound.get(), "__name__"));
    ASSERT_TRUE(name) << um_take_error();
    EXPECT_EQ(str_of(name.get()), "echo");
}

TEST(ClassicMethod, TypeCallAndArgumentChecks) {
    Classes c;
    UmRef func(UmCFunction_NewEx(&echo_def, nullptr, nullptr));
    UmRef inst(call0(c.a.get()));
    UmRef args(tuple_of({func.get(), inst.get(), c.a.get()}));
    UmRef m(UmObject_Call((UmObject *)&UmMethod_Type, args.get(), nullptr));
    ASSERT_TRUE(m) << um_take_error();
    EXPECT_EQ(UmMethod_GET_SELF(m.get()), inst.get());
    // None as the self argument is turned into a null self, which gives an unbound method. The
    // class argument may be left out.
    UmRef noneargs(tuple_of({func.get(), Um_None}));
    UmRef u(UmObject_Call((UmObject *)&UmMethod_Type, noneargs.get(), nullptr));
    ASSERT_TRUE(u);
    EXPECT_EQ(UmMethod_GET_SELF(u.get()), nullptr);
    UmRef five(UmInt_FromLong(5));
    UmRef badargs(tuple_of({five.get(), Um_None}));
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmMethod_Type, badargs.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: first argument must be callable");
    // The C constructor treats a function that can't be called as an internal error, unlike the
    // type call above with its TypeError. Only a part of the path is matched, so the rest of the
    // message may vary.
    EXPECT_FALSE(UmMethod_New(five.get(), nullptr, nullptr));
    EXPECT_NE(um_take_error().find("Objects/classobject"), std::string::npos);
    EXPECT_FALSE(UmMethod_Function(five.get()));
    EXPECT_NE(um_take_error().find("bad argument to internal function"), std::string::npos);
}

TEST(ClassicMethod, ReleasedRecordsAreReused) {
    Classes c;
    UmRef inst(call0(c.a.get()));
    // A plain pointer is used because the test must drop the reference itself at a chosen moment.
    UmObject *first = UmObject_GetAttrString(inst.get(), "echo");
    // This was the only reference, so the record goes to the free list. From here on first is just
    // an address to compare and must not be dereferenced. No other method may be created before
    // the next lookup, or it could take the record.
    Um_DECREF(first);
    UmRef second(UmObject_GetAttrString(inst.get(), "echo"));
    EXPECT_EQ(second.get(), first);
}

}  // namespace

namespace {

TEST(ClassicMethod, HashNeverReportsFailureByChance) {
    // hash(self) ^ hash(func) == -1 would read as a failed hash.
    UmRef func(UmCFunction_NewEx(&echo_def, nullptr, nullptr));
    long y = UmObject_Hash(func.get());
    ASSERT_NE(y, -1);
    // A number xored with its complement has all bits set, which is -1. For example, y = 5 gives
    // ~y = -6, and 5 ^ -6 is -1. An int can serve as self, and its hash is its own value, which
    // the assertion below confirms.
    UmRef self(UmInt_FromLong(~y));
    UmRef m(UmMethod_New(func.get(), self.get(), nullptr));
    ASSERT_EQ(UmObject_Hash(self.get()) ^ y, -1);
    // The value -1 is reserved for errors, so the method reports -2 in its place, with no
    // exception set.
    EXPECT_EQ(UmObject_Hash(m.get()), -2);
    EXPECT_FALSE(UmErr_Occurred());
}

}  // namespace
