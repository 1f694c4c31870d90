// Classic classes: creation, lookup along the bases, attributes of the
// class record, the cached hooks, subclass tests and the class call.
#include "classic_helpers.h"

namespace {

// The search order is C, then A, then A's base Z, and B last, so Z's x is found before B is
// visited. A breadth-first walk would reach B first and give "B".
TEST(ClassicClass, LookupIsDepthFirstLeftToRight) {
    // class Z: x = "Z"; class A(Z): pass; class B: x = "B"; class C(A, B)
    UmRef z(new_class("Z"));
    UmRef zval(UmString_FromString("Z"));
    set_attr(z.get(), "x", zval.get());
    UmRef zb(tuple_of({z.get()}));
    UmRef a(new_class("A", zb.get()));
    UmRef b(new_class("B"));
    UmRef bval(UmString_FromString("B"));
    set_attr(b.get(), "x", bval.get());
    UmRef cb(tuple_of({a.get(), b.get()}));
    UmRef c(new_class("C", cb.get()));
    ASSERT_TRUE(c);

    UmRef x(UmObject_GetAttrString(c.get(), "x"));
    ASSERT_TRUE(x);
    // Comparing pointers shows that the lookup hands out the stored object itself. The instance
    // has no x of its own, so its lookup below goes on to the class and takes the same path.
    EXPECT_EQ(x.get(), zval.get());
    UmRef inst(call0(c.get()));
    UmRef ix(UmObject_GetAttrString(inst.get(), "x"));
    EXPECT_EQ(ix.get(), zval.get());

    EXPECT_FALSE(UmObject_GetAttrString(c.get(), "missing"));
    EXPECT_EQ(um_take_error(), "AttributeError: class C has no attribute 'missing'");
}

TEST(ClassicClass, NewChecksItsArguments) {
    UmRef name(UmString_FromString("K"));
    UmRef dict(UmDict_New());
    UmRef notdict(UmList_New(0));
    UmRef five(UmInt_FromLong(5));

    // UmClass_New takes bases, dictionary and name, in that order. Each of these three calls has
    // one wrong argument, so the message can come from one check alone; a null for the bases means
    // no bases.
    EXPECT_FALSE(UmClass_New(nullptr, dict.get(), five.get()));
    EXPECT_EQ(um_take_error(), "TypeError: UmClass_New: name must be a string");
    EXPECT_FALSE(UmClass_New(nullptr, notdict.get(), name.get()));
    EXPECT_EQ(um_take_error(), "TypeError: UmClass_New: dict must be a dictionary");
    EXPECT_FALSE(UmClass_New(five.get(), dict.get(), name.get()));
    EXPECT_EQ(um_take_error(), "TypeError: UmClass_New: bases must be a tuple");

    // Made without a running frame: __doc__ is added, __module__ is not.
    UmRef k(UmClass_New(nullptr, dict.get(), name.get()));
    ASSERT_TRUE(k);
    EXPECT_EQ(UmDict_GetItemString(dict.get(), "__doc__"), Um_None);
    EXPECT_EQ(UmDict_GetItemString(dict.get(), "__module__"), nullptr);
    EXPECT_EQ(um_repr(k.get()), "<class ?.K at " + addr(k.get()) + ">");
    EXPECT_EQ(um_str(k.get()), "K");

    UmRef mod(UmString_FromString("pkg.mod"));
    // The class keeps the dictionary it was given, not a copy, and looks __module__ up when it is
    // printed: this write, made after creation, turns K into pkg.mod.K in both texts.
    UmDict_SetItemString(dict.get(), "__module__", mod.get());
    EXPECT_EQ(um_repr(k.get()), "<class pkg.mod.K at " + addr(k.get()) + ">");
    EXPECT_EQ(um_str(k.get()), "pkg.mod.K");
}

// A stand-in metaclass: calling the type returns the (name, bases, dict)
// it was given, so the test sees what the class statement would get.
UmObject *meta_new(UmTypeObject *, UmObject *args, UmObject *) {
    // args belongs to the caller, while the result has to be a new reference; without this
    // increment the tuple would be released once too often.
    Um_INCREF(args);
    return args;
}

void probe_dealloc(UmObject *o) { UmObject_Del(o); }

// Instances are a bare object header, which is why the deallocator just frees the memory.
// UmType_Ready has to complete the type before the first instance is made.
UmTypeObject MetaProbe_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "metaprobe",
    .tp_basicsize = sizeof(UmObject),
    .tp_dealloc = probe_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_new = meta_new,
};

TEST(ClassicClass, ANonClassBaseLetsItsTypeMakeTheClass) {
    ASSERT_EQ(UmType_Ready(&MetaProbe_Type), 0);
    UmRef a(new_class("A"));
    UmObject *probe = _UmObject_New(&MetaProbe_Type);
    UmRef hold(probe);
    // A is a classic class but probe is not, so the search for a non-class base has to go past the
    // first item. The type of probe is then called in place of building a class.
    UmRef bases(tuple_of({a.get(), probe}));
    UmRef dict(UmDict_New());
    UmRef name(UmString_FromString("C"));
    UmRef r(UmClass_New(bases.get(), dict.get(), name.get()));
    ASSERT_TRUE(r) << um_take_error();
    ASSERT_TRUE(UmTuple_Check(r.get()));
    ASSERT_EQ(UmTuple_GET_SIZE(r.get()), 3);
    // The arguments went in as (bases, dict, name) and must reach the type as (name, bases, dict).
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 0), name.get());
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 1), bases.get());
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 2), dict.get());
}

TEST(ClassicClass, RecordAttributes) {
    UmRef a(new_class("A"));
    UmRef ab(tuple_of({a.get()}));
    UmRef b(new_class("B", ab.get()));
    UmRef bases(UmObject_GetAttrString(b.get(), "__bases__"));
    EXPECT_EQ(bases.get(), ab.get());
    UmRef name(UmObject_GetAttrString(b.get(), "__name__"));
    EXPECT_EQ(str_of(name.get()), "B");
    UmRef dict(UmObject_GetAttrString(b.get(), "__dict__"));
    EXPECT_TRUE(dict && UmDict_Check(dict.get()));

    // Setting a name with a NUL byte, or a non-str, fails.
    UmRef nul(UmString_FromStringAndSize("a\0b", 3));
    EXPECT_EQ(UmObject_SetAttrString(b.get(), "__name__", nul.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __name__ must not contain null bytes");
    EXPECT_EQ(UmObject_SetAttrString(b.get(), "__name__", Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __name__ must be a string object");
    UmRef newname(UmString_FromString("Renamed"));
    EXPECT_EQ(UmObject_SetAttrString(b.get(), "__name__", newname.get()), 0);
    EXPECT_EQ(um_str(b.get()), "Renamed");

    EXPECT_EQ(UmObject_SetAttrString(b.get(), "__dict__", Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __dict__ must be a dictionary object");

    // A null value asks for deletion. The message says Renamed, so it is built from the current
    // name and not from the one given at creation.
    EXPECT_EQ(UmObject_SetAttrString(b.get(), "nothere", nullptr), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: class Renamed has no attribute 'nothere'");
}

TEST(ClassicClass, BasesAssignmentRefusesCycles) {
    UmRef a(new_class("A"));
    UmRef ab(tuple_of({a.get()}));
    UmRef b(new_class("B", ab.get()));

    UmRef self_base(tuple_of({a.get()}));
    // A class as its own base is the shortest cycle. Lookup follows the bases, so a cycle would
    // leave the search for an absent name without an end.
    EXPECT_EQ(UmObject_SetAttrString(a.get(), "__bases__", self_base.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: a __bases__ item causes an inheritance cycle");
    UmRef sub_base(tuple_of({b.get()}));
    // B already has A as its base, so this would lead from A to B and back to A.
    EXPECT_EQ(UmObject_SetAttrString(a.get(), "__bases__", sub_base.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: a __bases__ item causes an inheritance cycle");
    UmRef bad(tuple_of({Um_None}));
    EXPECT_EQ(UmObject_SetAttrString(a.get(), "__bases__", bad.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __bases__ items must be classes");
    EXPECT_EQ(UmObject_SetAttrString(a.get(), "__bases__", Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __bases__ must be a tuple object");
}

TEST(ClassicClass, IsSubclassFollowsBasesAndTuples) {
    UmRef a(new_class("A"));
    UmRef ab(tuple_of({a.get()}));
    UmRef b(new_class("B", ab.get()));
    UmRef c(new_class("C"));
    EXPECT_EQ(UmClass_IsSubclass(b.get(), a.get()), 1);
    EXPECT_EQ(UmClass_IsSubclass(a.get(), b.get()), 0);
    EXPECT_EQ(UmClass_IsSubclass(a.get(), a.get()), 1);
    UmRef inner(tuple_of({a.get()}));
    UmRef nested(tuple_of({c.get(), inner.get()}));
    // The tuple is searched item by item and into nested tuples: B does not derive from C, but the
    // inner tuple leads to A, so the answer is 1.
    EXPECT_EQ(UmClass_IsSubclass(b.get(), nested.get()), 1);
    // A first argument that is no class, or is null, gives a plain 0 and leaves no error pending.
    EXPECT_EQ(UmClass_IsSubclass(Um_None, a.get()), 0);
    EXPECT_EQ(UmClass_IsSubclass(nullptr, a.get()), 0);
    EXPECT_FALSE(UmErr_Occurred());
}

// add_method stores this as an unbound method, so the instance arrives as item 0 of args and the
// wanted name as item 1. The tuple lends that item, hence the increment before it is returned.
UmObject *hook_getattr(UmObject *, UmObject *args) {
    // Answers every name with the name itself.
    UmObject *name = UmTuple_GET_ITEM(args, 1);
    Um_INCREF(name);
    return name;
}

UmMethodDef hook_def = {"__getattr__", UmCFunction_CAST(hook_getattr), METH_VARARGS, nullptr};

TEST(ClassicClass, HookCacheFollowsOnlyThisClass) {
    UmRef base(new_class("Base"));
    // The hook has to be in Base before Derived is made, because Derived looks its hooks up
    // through its bases at creation and keeps the result.
    add_method(base.get(), &hook_def);
    UmRef bb(tuple_of({base.get()}));
    UmRef derived(new_class("Derived", bb.get()));
    UmRef inst(call0(derived.get()));

    UmRef v(UmObject_GetAttrString(inst.get(), "anything"));
    ASSERT_TRUE(v);
    EXPECT_EQ(str_of(v.get()), "anything");

    // Deleting the (inherited) hook name on the class clears the cache even
    // though the base still defines it; the dictionary delete then fails.
    EXPECT_EQ(UmObject_SetAttrString(derived.get(), "__getattr__", nullptr), -1);
    um_take_error();
    EXPECT_FALSE(UmObject_GetAttrString(inst.get(), "anything"));
    EXPECT_EQ(um_take_error(), "AttributeError: Derived instance has no attribute 'anything'");

    // Assigning __bases__ again looks the hooks up afresh.
    EXPECT_EQ(UmObject_SetAttrString(derived.get(), "__bases__", bb.get()), 0);
    UmRef again(UmObject_GetAttrString(inst.get(), "anything"));
    EXPECT_TRUE(again);
}

UmObject *init_returns_zero(UmObject *, UmObject *) { return UmInt_FromLong(0); }
UmObject *init_stores(UmObject *, UmObject *args) {
    // __init__(self, value, key=...) stores value and the keyword count.
    UmObject *self = SELF_OF(args);
    // Item 1 is the caller's first argument, so the class has to be called with at least one. If
    // storing fails, the null result passes on the error already set.
    if (UmObject_SetAttrString(self, "value", UmTuple_GET_ITEM(args, 1)) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmMethodDef bad_init_def = {"__init__", UmCFunction_CAST(init_returns_zero), METH_VARARGS,
                            nullptr};
UmMethodDef good_init_def = {"__init__", UmCFunction_CAST(init_stores), METH_VARARGS, nullptr};

TEST(ClassicClass, CallRunsInit) {
    UmRef bad(new_class("Bad"));
    add_method(bad.get(), &bad_init_def);
    EXPECT_FALSE(call0(bad.get()));
    EXPECT_EQ(um_take_error(), "TypeError: __init__() should return None");

    UmRef good(new_class("Good"));
    add_method(good.get(), &good_init_def);
    UmRef seven(UmInt_FromLong(7));
    UmRef args(tuple_of({seven.get()}));
    // __init__ receives (instance, 7). Its own result is dropped and the call returns the
    // instance, whose value is the same object as seven.
    UmRef inst(UmObject_Call(good.get(), args.get(), nullptr));
    ASSERT_TRUE(inst) << um_take_error();
    UmRef v(UmObject_GetAttrString(inst.get(), "value"));
    EXPECT_EQ(v.get(), seven.get());

    // Without __init__ any argument is refused, an empty keyword dict is not.
    UmRef plain(new_class("Plain"));
    EXPECT_FALSE(UmObject_Call(plain.get(), args.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: this constructor takes no arguments");
    UmRef noargs(UmTuple_New(0));
    UmRef nokw(UmDict_New());
    UmRef ok(UmObject_Call(plain.get(), noargs.get(), nokw.get()));
    EXPECT_TRUE(ok);
    // The dictionary accepted above is refused once it holds an entry, so the check goes by its
    // size and not by whether one was passed.
    UmDict_SetItemString(nokw.get(), "k", seven.get());
    EXPECT_FALSE(UmObject_Call(plain.get(), noargs.get(), nokw.get()));
    EXPECT_EQ(um_take_error(), "TypeError: this constructor takes no arguments");
}

TEST(ClassicClass, TypeCallMakesAClass) {
    UmRef name(UmString_FromString("Made"));
    UmRef bases(UmTuple_New(0));
    UmRef dict(UmDict_New());
    UmRef args(tuple_of({name.get(), bases.get(), dict.get()}));
    UmRef k(UmObject_Call((UmObject *)&UmClass_Type, args.get(), nullptr));
    ASSERT_TRUE(k) << um_take_error();
    EXPECT_TRUE(UmClass_Check(k.get()));
    UmRef badargs(tuple_of({name.get(), Um_None, dict.get()}));
    // The message names UmClass_New, so the type call hands None through to it. "No bases" is
    // written as an empty tuple here, not as None.
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmClass_Type, badargs.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: UmClass_New: bases must be a tuple");
}

}  // namespace
