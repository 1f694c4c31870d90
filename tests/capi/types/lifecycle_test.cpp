// The life of instances of classes: __del__ finalisers (resurrection,
// errors), cycles through classes and their instances, deep nesting.
#include "types_support.h"

// gc_module() calls this to create the gc module when the module table has no entry for it.
extern "C" void initgc(void);

namespace {

// The gc module (borrowed).
UmObject *gc_module() {
    // The module table is asked first, so initgc() runs only when "gc" is absent from it. Callers
    // must not release the result.
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *m = modules ? UmDict_GetItemString(modules, "gc") : nullptr;
    if (m == nullptr) {
        initgc();
        m = UmImport_AddModule("gc");
    }
    return m;
}

UmObject *object_base() { return (UmObject *)&UmBaseObject_Type; }

// Counts the calls of both finalisers below, and SetUp() puts it back to zero.
int del_calls;
bool resurrect;
// Owns a reference once del_method() has stored one here. The test has to take it out and release
// it, because SetUp() only overwrites the pointer.
UmObject *saved;

UmObject *del_method(UmObject *self, UmObject *) {
    del_calls++;
    if (resurrect) {
        // This reference keeps the object alive after the finaliser returns. Without it, saved
        // would point at freed memory.
        Um_INCREF(self);
        saved = self;
    }
    Um_RETURN_NONE;
}
UmObject *del_raises(UmObject *, UmObject *) {
    del_calls++;
    UmErr_SetString(UmExc_RuntimeError, "from __del__");
    return nullptr;
}
UmMethodDef del_def = {"__del__", del_method, METH_NOARGS, nullptr};
UmMethodDef del_raises_def = {"__del__", del_raises, METH_NOARGS, nullptr};

UmObject *weakref_to(UmObject *o) {
    return UmWeakref_NewRef(o, nullptr);
}

// A weak reference whose object has gone reads as None, not as null, so the test is a comparison
// with Um_None. The weak reference itself must still be held by the caller.
bool is_dead(UmObject *ref) {
    return UmWeakref_GET_OBJECT(ref) == Um_None;
}

class Lifecycle : public ::testing::Test {
protected:
    // The finalisers report through globals, so each test has to start from a known state whatever
    // the previous one left.
    void SetUp() override {
        del_calls = 0;
        resurrect = false;
        saved = nullptr;
    }
};

}  // namespace

TEST_F(Lifecycle, DelThatResurrectsKeepsTheObjectWhole) {
    UmRef k(make_simple_class("R", {object_base()}));
    ASSERT_EQ(set_method(k.get(), &del_def), 0) << um_take_error();
    // Held as a raw pointer, because the test itself drops the last reference and the moment of
    // that release matters.
    UmObject *inst = instantiate(k.get());
    UmRef value(str("kept"));
    ASSERT_EQ(UmObject_SetAttrString(inst, "field", value.get()), 0);
    resurrect = true;
    Um_DECREF(inst);
    EXPECT_EQ(del_calls, 1);
    ASSERT_EQ(saved, inst);
    // Reading the attribute shows that the instance's contents were not torn down before __del__
    // had its chance to revive the object.
    UmRef field(UmObject_GetAttrString(saved, "field"));
    EXPECT_EQ(field.get(), value.get());
    // Released again: __del__ runs again; this time the object goes.
    resurrect = false;
    UmRef ref(weakref_to(saved));
    UmObject *again = saved;
    // Cleared before the release so that no dangling pointer stays in the global; with resurrect
    // false, del_method() does not write it again.
    saved = nullptr;
    Um_DECREF(again);
    EXPECT_EQ(del_calls, 2);
    EXPECT_TRUE(is_dead(ref.get()));
}

TEST_F(Lifecycle, DelThatRaisesIsReportedAndTheObjectFreed) {
    UmRef k(make_simple_class("E", {object_base()}));
    ASSERT_EQ(set_method(k.get(), &del_raises_def), 0);
    UmObject *inst = instantiate(k.get());
    UmRef ref(weakref_to(inst));
    // An error pending before the deallocation survives it.
    UmErr_SetString(UmExc_KeyError, "pending");
    Um_DECREF(inst);
    EXPECT_EQ(del_calls, 1);
    EXPECT_TRUE(is_dead(ref.get()));
    // __del__ raised RuntimeError in between. Had the deallocation not put the earlier error back,
    // the text here would be the RuntimeError or empty.
    EXPECT_EQ(um_take_error(), "KeyError: 'pending'");
}

TEST_F(Lifecycle, DelOnSlottedClassWithoutCollector) {
    // An empty __slots__ adds no per-instance storage, which is how the class comes to lack the
    // collector flag asserted below.
    UmRef empty(UmTuple_New(0));
    UmRef ns(UmDict_New());
    UmDict_SetItemString(ns.get(), "__slots__", empty.get());
    UmRef bases(tuple_of({object_base()}));
    UmRef k(make_class("Bare", bases.get(), ns.get()));
    ASSERT_EQ(set_method(k.get(), &del_def), 0);
    ASSERT_FALSE(((UmTypeObject *)k.get())->tp_flags & UM_TPFLAGS_HAVE_GC);
    resurrect = true;
    UmObject *inst = instantiate(k.get());
    Um_DECREF(inst);
    EXPECT_EQ(saved, inst);
    resurrect = false;
    UmObject *again = saved;
    saved = nullptr;
    Um_DECREF(again);
    // One call from the resurrecting release and one from the final release make 2.
    EXPECT_EQ(del_calls, 2);
}

TEST_F(Lifecycle, CycleOfInstancesIsCollected) {
    UmRef k(make_simple_class("C", {object_base()}));
    UmObject *a = instantiate(k.get());
    UmObject *b = instantiate(k.get());
    // Each object now has two references, the test's and its partner's. After both releases below
    // one remains on each, so counting alone cannot free them.
    UmObject_SetAttrString(a, "other", b);
    UmObject_SetAttrString(b, "other", a);
    UmRef ra(weakref_to(a)), rb(weakref_to(b));
    Um_DECREF(a);
    Um_DECREF(b);
    // Still alive here, which proves that it is the collection that frees the pair.
    EXPECT_FALSE(is_dead(ra.get()));
    UmObject_GC_Collect();
    EXPECT_TRUE(is_dead(ra.get()));
    EXPECT_TRUE(is_dead(rb.get()));
}

TEST_F(Lifecycle, CycleThroughSlotsIsCollected) {
    UmRef name(str("link"));
    UmRef ns(UmDict_New());
    UmDict_SetItemString(ns.get(), "__slots__", name.get());
    UmRef bases(tuple_of({object_base()}));
    UmRef s(make_class("S", bases.get(), ns.get()));
    UmRef w(make_simple_class("W", {object_base()}));
    ASSERT_TRUE(s && w) << um_take_error();
    // a (slots only) -> b (with a dict) -> a: only the slot traversal shows
    // the collector the link from a.
    UmObject *a = instantiate(s.get());
    UmObject *b = instantiate(w.get());
    ASSERT_EQ(UmObject_SetAttrString(a, "link", b), 0);
    ASSERT_EQ(UmObject_SetAttrString(b, "back", a), 0);
    // b is held only by a's slot once the test lets go, so its death shows that the link was
    // followed and cleared.
    UmRef rb(weakref_to(b));
    Um_DECREF(a);
    Um_DECREF(b);
    UmObject_GC_Collect();
    EXPECT_TRUE(is_dead(rb.get()));
}

TEST_F(Lifecycle, CycleThroughInstanceWithDelIsKeptInGarbage) {
    UmRef k(make_simple_class("D", {object_base()}));
    ASSERT_EQ(set_method(k.get(), &del_def), 0);
    UmObject *a = instantiate(k.get());
    // One object that refers to itself is the smallest cycle.
    UmObject_SetAttrString(a, "me", a);
    UmRef ra(weakref_to(a));
    Um_DECREF(a);
    UmObject_GC_Collect();
    EXPECT_FALSE(is_dead(ra.get()));
    // The collector must not run __del__ on a member of a cycle; it only sets the object aside.
    EXPECT_EQ(del_calls, 0);
    UmRef garbage(UmObject_GetAttrString(gc_module(), "garbage"));
    ASSERT_TRUE(garbage) << um_take_error();
    // The pointer is still valid although the test has released its own reference, because the
    // object's "me" attribute and the garbage list hold it.
    ASSERT_EQ(UmSequence_Contains(garbage.get(), a), 1);
    // Broken by hand, it is freed (and finalised).
    UmObject_SetAttrString(a, "me", nullptr);
    UmSequence_DelSlice(garbage.get(), 0, UmList_GET_SIZE(garbage.get()));
    EXPECT_TRUE(is_dead(ra.get()));
    EXPECT_EQ(del_calls, 1);
}

TEST_F(Lifecycle, UnreferencedClassIsCollected) {
    UmRef base(make_simple_class("Base", {object_base()}));
    UmObject *k = make_simple_class("Gone", {base.get()});
    UmObject *inst = instantiate(k);
    UmRef rk(weakref_to(k));
    Um_DECREF(k);
    // Held by its instance.
    UmObject_GC_Collect();
    EXPECT_FALSE(is_dead(rk.get()));
    Um_DECREF(inst);
    UmObject_GC_Collect();
    EXPECT_TRUE(is_dead(rk.get()));
    // The base must not go on listing a subclass that has been freed.
    UmRef subs(UmObject_CallMethod(base.get(), "__subclasses__", ""));
    EXPECT_EQ(UmList_GET_SIZE(subs.get()), 0);
}

TEST_F(Lifecycle, DeeplyNestedInstancesAreFreedWithoutDeepRecursion) {
    UmRef k(make_simple_class("Node", {object_base()}));
    UmObject *head = instantiate(k.get());
    UmRef first(weakref_to(head));
    for (int i = 0; i < 100000; i++) {
        UmObject *node = instantiate(k.get());
        // The new node must take its reference to head before the test drops its own, or the chain
        // so far would be freed at once.
        UmObject_SetAttrString(node, "next", head);
        Um_DECREF(head);
        head = node;
    }
    // Starts the release of 100,001 linked objects. If each deallocation called the next one
    // directly, the C stack could run out.
    Um_DECREF(head);
    // What was deferred is freed when the next container deallocation
    // finishes at the outermost level.
    Um_DECREF(UmList_New(0));
    // The first object is the far end of the chain, so its death means that the whole chain was
    // unwound.
    EXPECT_TRUE(is_dead(first.get()));
    EXPECT_EQ(_UmTrash_delete_nesting, 0);
    EXPECT_EQ(_UmTrash_delete_later, nullptr);
}
