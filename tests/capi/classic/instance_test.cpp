// Instances: creation without __init__, attribute lookup with the class's
// __getattr__ hook, assignment and deletion hooks, and finalisation with
// __del__ (run once per death, resurrection, pending errors kept).
#include "classic_helpers.h"

namespace {

TEST(ClassicInstance, InstanceTypeSharesOrMakesTheDictionary) {
    UmRef k(new_class("K"));
    // None as the second argument asks for a new, empty dictionary.
    UmRef args(tuple_of({k.get(), Um_None}));
    UmRef a(UmObject_Call((UmObject *)&UmInstance_Type, args.get(), nullptr));
    ASSERT_TRUE(a) << um_take_error();
    EXPECT_EQ(UmDict_Size(((UmInstanceObject *)a.get())->in_dict), 0);

    UmRef dict(UmDict_New());
    // The dictionary given here is shared, not copied. The key is added after the instance was
    // made, and the instance still sees it.
    UmRef dargs(tuple_of({k.get(), dict.get()}));
    UmRef b(UmObject_Call((UmObject *)&UmInstance_Type, dargs.get(), nullptr));
    ASSERT_TRUE(b);
    UmRef one(UmInt_FromLong(1));
    UmDict_SetItemString(dict.get(), "late", one.get());
    UmRef late(UmObject_GetAttrString(b.get(), "late"));
    EXPECT_EQ(late.get(), one.get());

    UmRef list(UmList_New(0));
    UmRef largs(tuple_of({k.get(), list.get()}));
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmInstance_Type, largs.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: instance() second arg must be dictionary or None");

    // An int where a class is required is reported as an internal error, not as the TypeError that
    // the callable type gives its users.
    EXPECT_FALSE(UmInstance_NewRaw(one.get(), nullptr));
    EXPECT_NE(um_take_error().find("bad argument to internal function"), std::string::npos);
}

int hook_calls;

// The instance and the attribute name both arrive in args, as (self, name), so the name is item 1
// and the first C parameter goes unused. The name is borrowed from the tuple.
UmObject *getattr_hook(UmObject *, UmObject *args) {
    hook_calls++;
    UmObject *name = UmTuple_GET_ITEM(args, 1);
    return UmString_FromFormat("hooked:%s", UmString_AS_STRING(name));
}

UmMethodDef getattr_def = {"__getattr__", UmCFunction_CAST(getattr_hook), METH_VARARGS, nullptr};

// A descriptor whose get fails with ValueError.
UmObject *failing_get(UmObject *, UmObject *, UmObject *) {
    UmErr_SetString(UmExc_ValueError, "descriptor failed");
    return nullptr;
}

// The objects are a bare header with no references of their own, so freeing the memory is all
// there is to do.
void plain_dealloc(UmObject *o) { UmObject_Del(o); }

// A static type, so UmType_Ready has to run on it before the first object is created; the test
// does that as its first step.
UmTypeObject FailingDescr_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "failingdescr",
    .tp_basicsize = sizeof(UmObject),
    .tp_dealloc = plain_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_descr_get = failing_get,
};

TEST(ClassicInstance, GetattrHook) {
    ASSERT_EQ(UmType_Ready(&FailingDescr_Type), 0);
    UmRef k(new_class("K"));
    add_method(k.get(), &getattr_def);
    UmRef descr(_UmObject_New(&FailingDescr_Type));
    // The descriptor is put on the class, not the instance, so that a lookup through the instance
    // runs its get function.
    set_attr(k.get(), "prop", descr.get());
    UmRef inst(call0(k.get()));
    // Reset right before the first lookup, so the counts below do not depend on anything that
    // happened while the instance was created.
    hook_calls = 0;

    // Neither the instance nor the class has this name, so the hook is asked and its result
    // becomes the attribute value.
    UmRef v(UmObject_GetAttrString(inst.get(), "missing"));
    ASSERT_TRUE(v);
    EXPECT_EQ(str_of(v.get()), "hooked:missing");
    EXPECT_EQ(hook_calls, 1);

    // These two names are answered directly. The count staying at 1 shows that the hook was not
    // consulted for them.
    UmRef d(UmObject_GetAttrString(inst.get(), "__dict__"));
    UmRef c(UmObject_GetAttrString(inst.get(), "__class__"));
    EXPECT_TRUE(d && UmDict_Check(d.get()));
    EXPECT_EQ(c.get(), k.get());
    EXPECT_EQ(hook_calls, 1);

    // A non-AttributeError of a descriptor is not handed to the hook.
    EXPECT_FALSE(UmObject_GetAttrString(inst.get(), "prop"));
    EXPECT_EQ(um_take_error(), "ValueError: descriptor failed");
    EXPECT_EQ(hook_calls, 1);

    // Without a hook a miss is the AttributeError naming the class.
    UmRef bare(new_class("Bare"));
    UmRef b(call0(bare.get()));
    EXPECT_FALSE(UmObject_GetAttrString(b.get(), "missing"));
    EXPECT_EQ(um_take_error(), "AttributeError: Bare instance has no attribute 'missing'");
}

UmObject *recorded;  // the last (name, value) tuple a hook saw

UmObject *setattr_hook(UmObject *, UmObject *args) {
    // The variable owns its tuple, so the previous one is released before it is replaced; it is
    // null before the first call.
    Um_XDECREF(recorded);
    // Cutting off self at index 0 leaves (name, value) for an assignment and (name,) for a
    // deletion. That lets one function serve both hooks and still show which was called.
    recorded = UmTuple_GetSlice(args, 1, UmTuple_GET_SIZE(args));
    Um_RETURN_NONE;
}

// The table needs its null entry at the end, since add_methods is given no length.
UmMethodDef setattr_defs[] = {
    {"__setattr__", UmCFunction_CAST(setattr_hook), METH_VARARGS, nullptr},
    {"__delattr__", UmCFunction_CAST(setattr_hook), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

TEST(ClassicInstance, SetattrAndDelattrHooks) {
    UmRef k(new_class("K"));
    add_methods(k.get(), setattr_defs);
    UmRef inst(call0(k.get()));
    UmRef five(UmInt_FromLong(5));

    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "a", five.get()), 0);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(um_repr(recorded), "('a', 5)");
    // The hook stores nothing itself here, so nothing was stored.
    EXPECT_EQ(UmDict_Size(((UmInstanceObject *)inst.get())->in_dict), 0);

    // A null value means delete, so this call goes to __delattr__ and the recorded tuple has just
    // the name.
    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "a", nullptr), 0);
    EXPECT_EQ(um_repr(recorded), "('a',)");

    // __dict__ and __class__ never reach the hook.
    Um_CLEAR(recorded);
    // Emptied first, so that finding it still null at the end proves that neither assignment below
    // called a hook.
    UmRef dict(UmDict_New());
    UmDict_SetItemString(dict.get(), "b", five.get());
    // The whole dictionary is exchanged, so the attribute b becomes visible without having been
    // assigned on the instance.
    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "__dict__", dict.get()), 0);
    UmRef b(UmObject_GetAttrString(inst.get(), "b"));
    EXPECT_EQ(b.get(), five.get());
    UmRef other(new_class("Other"));
    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "__class__", other.get()), 0);
    EXPECT_EQ((UmObject *)((UmInstanceObject *)inst.get())->in_class, other.get());
    EXPECT_EQ(recorded, nullptr);
}

TEST(ClassicInstance, PlainAssignmentAndItsErrors) {
    UmRef k(new_class("K"));
    UmRef inst(call0(k.get()));
    UmRef five(UmInt_FromLong(5));
    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "a", five.get()), 0);
    UmRef a(UmObject_GetAttrString(inst.get(), "a"));
    EXPECT_EQ(a.get(), five.get());
    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "a", nullptr), 0);

    // The name was deleted just above, so a second delete fails. Deleting and reading a missing
    // name give the same message.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "a", nullptr), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: K instance has no attribute 'a'");
    EXPECT_FALSE(UmObject_GetAttrString(inst.get(), "a"));
    EXPECT_EQ(um_take_error(), "AttributeError: K instance has no attribute 'a'");

    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__dict__", five.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __dict__ must be set to a dictionary");
    // Null means delete here too, and it is refused like a wrong type: an instance must keep a
    // dictionary.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__dict__", nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __dict__ must be set to a dictionary");
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__class__", five.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __class__ must be set to a class");

    // Lookup without binding or hooks, as the collector uses it.
    UmRef name(UmString_FromString("__del__"));
    // A miss returns null without setting an error, so a caller can ask whether __del__ exists and
    // has nothing to clear afterwards.
    EXPECT_EQ(_UmInstance_Lookup(inst.get(), name.get()), nullptr);
    EXPECT_FALSE(UmErr_Occurred());
}

// __del__ bookkeeping shared by the finalisation tests.
int del_runs;
UmObject *keep_alive;       // where a resurrecting __del__ stores self
// Borrowed from the test that sets it, which resets it to null before its own weak reference goes
// away.
UmObject *weak_to_dying;    // a weak reference checked inside __del__
bool weak_was_dead;

UmObject *del_counting(UmObject *, UmObject *) {
    del_runs++;
    if (weak_to_dying != nullptr)
        weak_was_dead = UmWeakref_GET_OBJECT(weak_to_dying) == Um_None;
    Um_RETURN_NONE;
}

UmObject *del_resurrecting(UmObject *, UmObject *args) {
    del_runs++;
    // Only the first run saves the instance. If every run did, the second death in the test would
    // fail too and the object would never be freed.
    if (del_runs == 1) {
        keep_alive = SELF_OF(args);
        // This added reference is the resurrection itself: the deallocation finds the object still
        // in use after __del__ and has to leave it alone.
        Um_INCREF(keep_alive);
    }
    Um_RETURN_NONE;
}

UmObject *del_raising(UmObject *, UmObject *) {
    del_runs++;
    // Fails the way any C function does, with an error set and a null result, so the finaliser's
    // caller has an exception to deal with.
    UmErr_SetString(UmExc_RuntimeError, "from __del__");
    return nullptr;
}

UmMethodDef del_counting_def = {"__del__", UmCFunction_CAST(del_counting), METH_VARARGS, nullptr};
UmMethodDef del_resurrecting_def = {"__del__", UmCFunction_CAST(del_resurrecting), METH_VARARGS,
                                    nullptr};
UmMethodDef del_raising_def = {"__del__", UmCFunction_CAST(del_raising), METH_VARARGS, nullptr};

TEST(ClassicInstance, DelRunsOnceAfterWeakReferencesAreCleared) {
    UmRef k(new_class("K"));
    add_method(k.get(), &del_counting_def);
    del_runs = 0;
    // Held as a raw pointer rather than in a UmRef, because the test has to choose the exact
    // moment at which the last reference goes.
    UmObject *inst = call0(k.get());
    ASSERT_TRUE(inst);
    UmRef weak(UmWeakref_NewRef(inst, nullptr));
    ASSERT_TRUE(weak) << um_take_error();
    weak_to_dying = weak.get();
    weak_was_dead = false;
    // This drops the last reference, so __del__ runs inside this call and the results can be read
    // right after it.
    Um_DECREF(inst);
    weak_to_dying = nullptr;
    EXPECT_EQ(del_runs, 1);
    // Weak references must be cleared before __del__ runs, or the code in it could reach the dying
    // instance through one.
    EXPECT_TRUE(weak_was_dead);
}

TEST(ClassicInstance, ResurrectedInstanceRunsDelAgain) {
    UmRef k(new_class("K"));
    add_method(k.get(), &del_resurrecting_def);
    del_runs = 0;
    UmObject *inst = call0(k.get());
    // The object survives this release because __del__ stored it, so inst still points to a live
    // object and can be compared below.
    Um_DECREF(inst);
    EXPECT_EQ(del_runs, 1);
    ASSERT_EQ(keep_alive, inst);
    // Still usable, and tracked by the collector again.
    UmRef five(UmInt_FromLong(5));
    EXPECT_EQ(UmObject_SetAttrString(keep_alive, "x", five.get()), 0);
    EXPECT_TRUE(_UmObject_GC_IS_TRACKED(keep_alive));
    // The single reference passes from keep_alive to again. With the global already null, the
    // release below is the second and final death.
    UmObject *again = keep_alive;
    keep_alive = nullptr;
    Um_DECREF(again);
    // __del__ runs once per death, not once per object: one run for the death it undid and one for
    // the real end.
    EXPECT_EQ(del_runs, 2);
}

TEST(ClassicInstance, DelKeepsThePendingException) {
    UmRef k(new_class("K"));
    add_method(k.get(), &del_raising_def);
    del_runs = 0;
    UmObject *inst = call0(k.get());
    // Set before the release, so the finaliser starts with an error already pending. Deallocation
    // has to put it aside, deal with the RuntimeError from __del__ and then restore it.
    UmErr_SetString(UmExc_KeyError, "pending");
    Um_DECREF(inst);  // __del__ raises; the report goes to sys.stderr
    EXPECT_EQ(del_runs, 1);
    // The quotes around the word come from KeyError, which shows the repr of its argument.
    EXPECT_EQ(um_take_error(), "KeyError: 'pending'");
}

}  // namespace

namespace {

UmObject *late_weak;  // a weak reference __del__ makes to its own instance

UmObject *del_making_weakref(UmObject *, UmObject *args) {
    // The references that existed earlier have been cleared by the time __del__ runs, but this one
    // is created afterwards. It is kept in a global, so it outlives the instance.
    late_weak = UmWeakref_NewRef(SELF_OF(args), nullptr);
    if (late_weak == nullptr)
        return nullptr;
    Um_RETURN_NONE;
}

UmMethodDef del_weakref_def = {"__del__", UmCFunction_CAST(del_making_weakref), METH_VARARGS,
                               nullptr};

TEST(ClassicInstance, WeakReferenceMadeByDelDoesNotDangle) {
    UmRef k(new_class("K"));
    add_method(k.get(), &del_weakref_def);
    UmObject *inst = call0(k.get());
    Um_DECREF(inst);
    ASSERT_TRUE(late_weak);
    // Deallocation has to clear weak references once more after __del__; otherwise this one would
    // still point at the freed instance.
    EXPECT_EQ(UmWeakref_GET_OBJECT(late_weak), Um_None);
    // The global owns the weak reference, which is released here and set to null.
    Um_CLEAR(late_weak);
}

}  // namespace
