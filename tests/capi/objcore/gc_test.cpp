// The cyclic collector and the gc module: cycles freed, the allocation
// thresholds, finalisers left in gc.garbage, the debug and threshold
// settings, referrers and referents, resurrection and resizing.
#include "objcore_support.h"

#include <vector>

// Declared by hand so that gc_module can create the module when the interpreter has not registered
// it yet.
extern "C" void initgc(void);

namespace {

// The gc module (borrowed).
UmObject *gc_module() {
    // An existing module is used if there is one, so the init function runs only when the name is
    // absent. Tests therefore share one garbage list and one group of settings, and must put back
    // what they change.
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *m = modules ? UmDict_GetItemString(modules, "gc") : nullptr;
    if (m == nullptr) {
        initgc();
        m = UmImport_AddModule("gc");
    }
    return m;
}

// Unlike gc_module this returns a new reference, which the callers keep in a UmRef.
UmObject *gc_garbage() { return UmObject_GetAttrString(gc_module(), "garbage"); }

// A cycle of two nodes that nothing else refers to.
void make_node_cycle() {
    NodeObject *a = node_new();
    NodeObject *b = node_new((UmObject *)a);
    node_set(a, (UmObject *)b);
    // After these two releases each node is held only by the other. Neither count can reach zero,
    // so reference counting alone never frees them.
    Um_DECREF(a);
    Um_DECREF(b);
}

// Allocates untracked collector objects one by one until the node cycle
// made before is freed (or limit is reached); the number allocated.
int allocations_until_freed(int limit, std::vector<UmObject *> &held) {
    // The counter is compared with its value at the start, so earlier deallocations do not matter.
    // The returned number covers this loop only, and allocations made by the caller since the last
    // collection come on top of it.
    int before = node_deallocs;
    for (int i = 1; i <= limit; ++i) {
        // The objects are kept in held because freeing one would lower the allocation count and
        // delay the trigger.
        held.push_back(_UmObject_GC_New(&Plain_GC_Type));
        if (node_deallocs != before)
            return i;
    }
    return -1;
}

void release(std::vector<UmObject *> &held) {
    for (UmObject *o : held)
        Um_DECREF(o);
    held.clear();
}

TEST(Collector, CycleOfTwoIsFreed) {
    // Garbage left by earlier tests is cleared first, because the exact counts below would include
    // it.
    collect_all();
    node_deallocs = 0;
    make_node_cycle();
    EXPECT_EQ(node_deallocs, 0);
    // The result is the number of unreachable objects found, here the two nodes. The repeated call
    // further down answers 0 because they are gone.
    EXPECT_EQ(collect_all(), 2);
    EXPECT_EQ(node_deallocs, 2);
    EXPECT_EQ(collect_all(), 0);

    UmObject *a = UmList_New(0);
    UmObject *b = UmList_New(0);
    UmList_Append(a, b);
    UmList_Append(b, a);
    Um_DECREF(a);
    Um_DECREF(b);
    // The same kind of cycle is built from lists and collected through the module function, which
    // must report the same count as the direct call.
    UmRef n(UmObject_CallMethod(gc_module(), "collect", nullptr));
    ASSERT_TRUE(n);
    EXPECT_EQ(UmInt_AsLong(n.get()), 2);
}

TEST(Collector, TheAllocationAfterTheThresholdCollectsGenerationZero) {
    // Objects made before the collection and freed after it must not drive
    // the count below zero.
    std::vector<UmObject *> early;
    // These 50 are counted before the collection and freed after it. If the count fell to -50, the
    // trigger would come 50 allocations late, at 749 instead of 699.
    for (int i = 0; i < 50; ++i)
        early.push_back(_UmObject_GC_New(&Plain_GC_Type));
    collect_all();  // all counts are 0 now
    release(early);

    make_node_cycle();  // two allocations
    node_deallocs = 0;
    std::vector<UmObject *> held;
    // The threshold is 700 and must be exceeded. The two nodes plus 699 plain objects make 701, so
    // the last of them starts the collection.
    EXPECT_EQ(allocations_until_freed(1000, held), 699) << "the 701st allocation triggers";
    release(held);
}

// Each collection of generation 0 adds one to the count of generation 1, whose threshold is 10.
// After eleven triggers the count is 11 and exceeds it, so the twelfth trigger collects generation
// 1 as well.
TEST(Collector, TheTwelfthTriggerCollectsGenerationOne) {
    collect_all();
    NodeObject *keep = node_new();
    NodeObject *other = node_new((UmObject *)keep);
    node_set(keep, (UmObject *)other);
    node_deallocs = 0;
    std::vector<UmObject *> held;

    // Trigger 1: the cycle is still referenced, survives into generation 1.
    EXPECT_EQ(allocations_until_freed(699, held), -1);
    // Releasing straight after a trigger is harmless to the arithmetic: the count is 0 and stays
    // there, so the next round needs the full 701 again.
    release(held);
    // The references are dropped only now that the nodes are in generation 1. Dropped earlier, the
    // cycle would have been freed by the first trigger.
    Um_DECREF(keep);
    Um_DECREF(other);
    // Triggers 2..11 collect generation 0 only; each needs 701 allocations.
    for (int trigger = 2; trigger <= 11; ++trigger) {
        EXPECT_EQ(allocations_until_freed(701, held), -1) << "trigger " << trigger;
        release(held);
    }
    EXPECT_EQ(allocations_until_freed(701, held), 701) << "trigger 12 collects generation 1";
    release(held);
}

TEST(Collector, ThresholdZeroStopsAutomaticCollection) {
    UmObject *gc = gc_module();
    // A single argument changes the first threshold only, so the other two still show 10.
    UmRef r(UmObject_CallMethod(gc, "set_threshold", "(i)", 5));
    ASSERT_TRUE(r);
    UmRef t(UmObject_CallMethod(gc, "get_threshold", nullptr));
    EXPECT_EQ(um_repr(t.get()), "(5, 10, 10)");

    r.reset(UmObject_CallMethod(gc, "set_threshold", "(iii)", 0, 3, 4));
    ASSERT_TRUE(r);
    t.reset(UmObject_CallMethod(gc, "get_threshold", nullptr));
    EXPECT_EQ(um_repr(t.get()), "(0, 3, 4)");
    collect_all();
    node_deallocs = 0;
    make_node_cycle();
    std::vector<UmObject *> held;
    // With the default of 700 this many allocations would trigger four times, so -1 shows that a
    // threshold of zero turns the automatic start off.
    EXPECT_EQ(allocations_until_freed(3000, held), -1);
    release(held);
    EXPECT_EQ(collect_all(), 2) << "explicit collection still works";

    EXPECT_EQ(UmObject_CallMethod(gc, "set_threshold", "(s)", "x"), nullptr);
    EXPECT_NE(um_take_error().find("TypeError"), std::string::npos);
    // The thresholds are global to the interpreter, and the tests that count to 701 need these
    // values back.
    r.reset(UmObject_CallMethod(gc, "set_threshold", "(iii)", 700, 10, 10));
}

TEST(Collector, DisableAndEnable) {
    UmObject *gc = gc_module();
    // Disabling stops only the automatic start. The 2000 allocations below pass the threshold
    // without effect, yet the explicit call at the end still finds the cycle.
    UmRef r(UmObject_CallMethod(gc, "disable", nullptr));
    UmRef on(UmObject_CallMethod(gc, "isenabled", nullptr));
    EXPECT_EQ(on.get(), Um_False);
    collect_all();
    node_deallocs = 0;
    make_node_cycle();
    std::vector<UmObject *> held;
    EXPECT_EQ(allocations_until_freed(2000, held), -1);
    release(held);
    // The switch is shared by the whole process, so it is turned on again for the tests that rely
    // on triggers.
    r.reset(UmObject_CallMethod(gc, "enable", nullptr));
    on.reset(UmObject_CallMethod(gc, "isenabled", nullptr));
    EXPECT_EQ(on.get(), Um_True);
    EXPECT_EQ(collect_all(), 2);
}

// A classic class with a __del__ entry (kept in *cls), and an instance of it
// in a cycle through its own dict and a list.
UmObject *finalizer_cycle(UmRef *cls_out) {
    // The caller gets one reference to the instance, and the class through cls_out. On failure the
    // result is null and cls_out is left untouched.
    UmRef name(UmString_FromString("Finalised"));
    UmRef dict(UmDict_New());
    // Any callable will do; tuple() accepts the call without arguments.
    UmDict_SetItemString(dict.get(), "__del__", (UmObject *)&UmTuple_Type);
    UmRef bases(UmTuple_New(0));
    UmRef cls(UmClass_New(bases.get(), dict.get(), name.get()));
    if (!cls)
        return nullptr;
    UmObject *inst = UmInstance_NewRaw(cls.get(), nullptr);
    *cls_out = std::move(cls);
    // The loop runs from the instance to its dict, to the list and back to the instance. The local
    // reference to the list ends with this function, so the caller's reference is the last one
    // from outside.
    UmRef l(UmList_New(0));
    UmList_Append(l.get(), inst);
    UmObject_SetAttrString(inst, "loop", l.get());
    return inst;
}

TEST(Collector, FinalisersAreNotCollectedButListedInGarbage) {
    collect_all();
    UmRef cls;  // held, so that only the cycle itself is garbage
    UmObject *inst = finalizer_cycle(&cls);
    ASSERT_NE(inst, nullptr);
    Um_DECREF(inst);
    // The instance, its dict and the list are found; none is freed.
    EXPECT_EQ(collect_all(), 3);
    UmRef garbage(gc_garbage());
    ASSERT_TRUE(garbage);
    ASSERT_EQ(UmList_GET_SIZE(garbage.get()), 1) << "only the object with the finaliser";
    // The list holds a reference of its own, so inst remains a valid pointer although the test
    // released it.
    EXPECT_EQ(UmList_GET_ITEM(garbage.get(), 0), inst);

    // Everything stays tracked in generation 2.
    UmRef all(UmObject_CallMethod(gc_module(), "get_objects", nullptr));
    ASSERT_TRUE(all);
    EXPECT_EQ(UmSequence_Contains(all.get(), inst), 1);

    // Breaking the cycle by hand frees it.
    UmObject_SetAttrString(inst, "loop", nullptr);
    UmSequence_DelSlice(garbage.get(), 0, 1);
    EXPECT_EQ(collect_all(), 0);
}

// With this flag unreachable objects are put in the garbage list instead of being cleared, whether
// they have a finaliser or not.
TEST(Collector, SaveAllKeepsEveryUnreachableObject) {
    UmObject *gc = gc_module();
    collect_all();
    UmRef dbg(UmObject_GetAttrString(gc, "DEBUG_SAVEALL"));
    ASSERT_TRUE(dbg);
    EXPECT_EQ(UmInt_AsLong(dbg.get()), 32);
    UmRef r(UmObject_CallMethod(gc, "set_debug", "(O)", dbg.get()));
    ASSERT_TRUE(r);
    UmRef got(UmObject_CallMethod(gc, "get_debug", nullptr));
    EXPECT_EQ(UmInt_AsLong(got.get()), 32);

    node_deallocs = 0;
    make_node_cycle();
    // The nodes are counted as found but not destroyed, so this number alone does not tell that
    // memory was released.
    EXPECT_EQ(collect_all(), 2);
    EXPECT_EQ(node_deallocs, 0) << "nothing is cleared";
    UmRef garbage(gc_garbage());
    EXPECT_EQ(UmList_GET_SIZE(garbage.get()), 2);

    // Both steps are needed before the next collection. With the flag still set the nodes would be
    // saved again, and while the list holds them they are reachable and would not be found.
    r.reset(UmObject_CallMethod(gc, "set_debug", "(i)", 0));
    UmSequence_DelSlice(garbage.get(), 0, 2);
    EXPECT_EQ(collect_all(), 2);
    EXPECT_EQ(node_deallocs, 2);
}

TEST(Collector, DebugConstants) {
    struct Case {
        const char *name;
        long value;
    };
    // The first six values are separate bits. DEBUG_LEAK combines 2, 4, 8, 16 and 32 into 62,
    // which leaves out only the statistics bit.
    const Case cases[] = {{"DEBUG_STATS", 1},     {"DEBUG_COLLECTABLE", 2}, {"DEBUG_UNCOLLECTABLE", 4},
                          {"DEBUG_INSTANCES", 8}, {"DEBUG_OBJECTS", 16},    {"DEBUG_SAVEALL", 32},
                          {"DEBUG_LEAK", 62}};
    for (const Case &c : cases) {
        UmRef v(UmObject_GetAttrString(gc_module(), c.name));
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(UmInt_AsLong(v.get()), c.value) << c.name;
    }
    UmRef doc(UmObject_GetAttrString(gc_module(), "__doc__"));
    ASSERT_TRUE(doc && UmString_Check(doc.get()));
    EXPECT_EQ(std::string(UmString_AS_STRING(doc.get()))
                  .rfind("This module provides access to the garbage collector for reference cycles.", 0),
              0u);
}

TEST(Collector, ReferrersAndReferents) {
    UmObject *gc = gc_module();
    UmRef x(UmString_FromString("target"));
    UmRef l(UmList_New(0));
    UmList_Append(l.get(), x.get());
    UmRef d(UmDict_New());
    UmDict_SetItemString(d.get(), "k", x.get());

    UmRef referrers(UmObject_CallMethod(gc, "get_referrers", "(O)", x.get()));
    ASSERT_TRUE(referrers);
    // Only the list and the dict count. The variable x in this test is no collector object, and
    // the argument tuple of the call must not appear either.
    EXPECT_EQ(UmList_GET_SIZE(referrers.get()), 2);
    EXPECT_EQ(UmSequence_Contains(referrers.get(), l.get()), 1);
    EXPECT_EQ(UmSequence_Contains(referrers.get(), d.get()), 1);

    UmRef a(UmString_FromString("a"));
    UmRef b(UmString_FromString("b"));
    UmRef aba(UmList_New(0));
    UmList_Append(aba.get(), a.get());
    UmList_Append(aba.get(), b.get());
    UmList_Append(aba.get(), a.get());
    UmRef one(UmInt_FromLong(1));
    UmRef referents(UmObject_CallMethod(gc, "get_referents", "(OO)", aba.get(), one.get()));
    ASSERT_TRUE(referents);
    // The items come in the order of the list, with the repeated one reported twice. The int
    // refers to no other object and adds nothing.
    EXPECT_EQ(um_repr(referents.get()), "['a', 'b', 'a']");

    UmRef none(UmObject_CallMethod(gc, "get_referents", "(O)", one.get()));
    EXPECT_EQ(um_repr(none.get()), "[]");
}

// A collector object that resurrects itself when cleared.
UmObject *phoenix_saved = nullptr;

// The extra reference is taken before the node's own clear runs, because that drops the reference
// the object has to itself, which would otherwise be the last one. It is owned by phoenix_saved
// until the test clears it.
int phoenix_clear(UmObject *self) {
    Um_INCREF(self);
    phoenix_saved = self;
    return Node_Type.tp_clear(self);
}

TEST(Collector, ResurrectedObjectMovesOnReachable) {
    // This copy of the type lives on the stack, so the object made from it must be gone before the
    // test returns.
    UmTypeObject phoenix = Node_Type;
    phoenix.tp_name = "phoenix";
    phoenix.tp_clear = phoenix_clear;
    collect_all();
    NodeObject *p = (NodeObject *)_UmObject_GC_New(&phoenix);
    // The field has to be set before tracking, because from then on the collector may visit the
    // object and follow it.
    p->ref = nullptr;
    UmObject_GC_Track(p);
    node_set(p, (UmObject *)p);  // a cycle of one
    Um_DECREF(p);
    EXPECT_EQ(collect_all(), 1);
    ASSERT_EQ(phoenix_saved, (UmObject *)p);
    // The cycle was broken even though the object survived, so a resurrected object comes back
    // without its contents.
    EXPECT_EQ(p->ref, nullptr);
    // The collector uses this field as scratch space during a run. The survivor must have the
    // normal mark again, or later collections would misread its state.
    EXPECT_EQ(_Um_AS_GC(p)->gc_refs, _UmGC_REFS_REACHABLE);
    UmRef all(UmObject_CallMethod(gc_module(), "get_objects", nullptr));
    EXPECT_EQ(UmSequence_Contains(all.get(), (UmObject *)p), 1);
    // The list from get_objects also refers to p, so it goes first. The next line then drops the
    // last reference while the type copy still exists.
    all.reset();
    Um_CLEAR(phoenix_saved);
}

TEST(Collector, ResizeNeedsAnUntrackedObject) {
    UmTypeObject vt = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "vgc",
                       .tp_basicsize = sizeof(UmVarObject), .tp_itemsize = 4,
                       .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC};
    UmVarObject *v = _UmObject_GC_NewVar(&vt, 2);
    ASSERT_NE(v, nullptr);
    // The items start right after the header. Their values are checked after the resize, which may
    // move the block.
    int *items = (int *)(v + 1);
    items[0] = 11;
    items[1] = 22;
    UmObject_GC_Track(v);
    // A tracked object is linked to its neighbours by address, so moving it would leave them
    // pointing at the old place. The call is refused and v stays usable.
    EXPECT_EQ(_UmObject_GC_Resize(v, 100), nullptr);
    EXPECT_NE(um_take_error().find("bad argument to internal function"), std::string::npos);
    UmObject_GC_UnTrack(v);
    UmObject_GC_UnTrack(v);  // harmless twice
    v = _UmObject_GC_Resize(v, 100);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ob_size, 100);
    items = (int *)(v + 1);
    EXPECT_EQ(items[0], 11);
    EXPECT_EQ(items[1], 22);
    // The items alone would take 4294967292 bytes. The result is not stored in v, because a failed
    // resize keeps the old block, which is used again below.
    EXPECT_EQ(_UmObject_GC_Resize(v, 0x3fffffff), nullptr);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
    UmObject_GC_Track(v);
    EXPECT_TRUE(_UmObject_GC_IS_TRACKED(v));
    // The type has no deallocator, so the object is freed directly and not through its reference
    // count.
    UmObject_GC_Del(v);
}

// Weak-reference callbacks: (number of calls, whether the reference was
// already dead each time).
int callback_calls = 0;
bool callback_saw_dead = false;

UmObject *on_weakref_death(UmObject *, UmObject *ref) {
    ++callback_calls;
    // A dead reference yields None. Only the answer of the latest call is kept, which is enough
    // because the test expects one call.
    callback_saw_dead = UmWeakref_GetObject(ref) == Um_None;
    Um_RETURN_NONE;
}

UmMethodDef callback_def = {"on_death", UmCFunction_CAST(on_weakref_death), METH_O, nullptr};

TEST(Collector, WeakReferenceCallbacksOfGarbage) {
    UmRef callback(UmCFunction_NewEx(&callback_def, nullptr, nullptr));
    ASSERT_TRUE(callback);
    collect_all();
    callback_calls = 0;

    // A reference from outside the cycle: its callback runs once, with the
    // reference already cleared.
    WeakNodeObject *a = weak_node_new();
    WeakNodeObject *b = weak_node_new((UmObject *)a);
    node_set((NodeObject *)a, (UmObject *)b);
    // The test holds this weak reference itself, so it is not part of the garbage and its callback
    // must run. The count of 2 covers the nodes only.
    UmRef outside(UmWeakref_NewRef((UmObject *)a, callback.get()));
    ASSERT_TRUE(outside);
    Um_DECREF(a);
    Um_DECREF(b);
    EXPECT_EQ(collect_all(), 2);
    EXPECT_EQ(callback_calls, 1);
    EXPECT_TRUE(callback_saw_dead);
    EXPECT_EQ(UmWeakref_GetObject(outside.get()), Um_None);

    // A reference that is garbage itself: its callback is dropped.
    callback_calls = 0;
    WeakNodeObject *c = weak_node_new();
    UmObject *inner = UmWeakref_NewRef((UmObject *)c, callback.get());
    UmRef holder(UmList_New(0));
    UmList_Append(holder.get(), (UmObject *)c);
    UmList_Append(holder.get(), inner);
    // The list becomes the only owner of the weak reference. Once the holder and c are released
    // too, the weak reference can be reached only through the cycle.
    Um_DECREF(inner);
    node_set((NodeObject *)c, holder.get());
    Um_DECREF(c);
    holder.reset();
    // The three are the node, the list and the weak reference.
    EXPECT_EQ(collect_all(), 3);
    EXPECT_EQ(callback_calls, 0);
}

TEST(Collector, DeeplyNestedGarbageIsCollected) {
    collect_all();
    UmObject *outer = nested_list(100000);
    UmObject *inner = outer;
    // The walk uses borrowed items, which is fine while outer is still held. It stops at the one
    // empty list, the innermost.
    while (UmList_GET_SIZE(inner) > 0)
        inner = UmList_GET_ITEM(inner, 0);
    UmList_Append(inner, outer);  // the innermost list closes the cycle
    Um_DECREF(outer);
    // There are 100000 wrapping lists and the innermost one. Freeing them one inside another must
    // not exhaust the native stack.
    EXPECT_EQ(collect_all(), 100001);
    // Deallocations nested too deeply are put off in this chain. It must be empty at the end, or
    // some lists would still be waiting to be freed.
    EXPECT_EQ(_UmTrash_delete_later, nullptr);
}

TEST(Collector, FailureToListGarbageLeavesTheGenerationsIntact) {
    collect_all();
    UmRef garbage(gc_garbage());
    ASSERT_TRUE(garbage);
    // The later checks expect exactly one entry, so leftovers of another test must stop this one
    // here.
    ASSERT_EQ(UmList_GET_SIZE(garbage.get()), 0);
    UmRef cls;
    UmObject *inst = finalizer_cycle(&cls);
    ASSERT_NE(inst, nullptr);
    Um_DECREF(inst);

    // A list that cannot grow: its append fails before touching any item.
    // It is untracked meanwhile so that the collector does not walk it.
    UmObject_GC_UnTrack(garbage.get());
    int saved = Um_SIZE(garbage.get());
    // The size claims the largest int, so adding one more item would overflow. The real size is
    // saved because no other code may read the list in this state.
    Um_SIZE(garbage.get()) = INT_MAX;
    testing::internal::CaptureStderr();
    int found = collect_all();
    std::string report = testing::internal::GetCapturedStderr();
    // The size is put back before the list is tracked again, since a collector visit would
    // otherwise run far past the real items.
    Um_SIZE(garbage.get()) = saved;
    UmObject_GC_Track(garbage.get());

    EXPECT_EQ(found, 3);
    EXPECT_NE(report.find("garbage collection"), std::string::npos) << report;
    EXPECT_EQ(um_take_error(), "") << "the failure is reported, not left pending";
    EXPECT_EQ(UmList_GET_SIZE(garbage.get()), 0);
    // The uncollectable objects are still tracked, and later collections
    // find them again and list them.
    UmRef all(UmObject_CallMethod(gc_module(), "get_objects", nullptr));
    EXPECT_EQ(UmSequence_Contains(all.get(), inst), 1);
    // This list refers to the three objects from outside. As long as it exists they count as
    // reachable, and the next collection would find none of them.
    all.reset();
    EXPECT_EQ(collect_all(), 3);
    ASSERT_EQ(UmList_GET_SIZE(garbage.get()), 1);
    EXPECT_EQ(UmList_GET_ITEM(garbage.get(), 0), inst);
    // The cycle is undone by hand before the entry is removed, so that no later test finds these
    // objects again.
    UmObject_SetAttrString(inst, "loop", nullptr);
    UmSequence_DelSlice(garbage.get(), 0, 1);
}

TEST(Collector, DebugOutput) {
    UmObject *gc = gc_module();
    collect_all();
    make_node_cycle();
    // The bits stand for statistics, collectable objects and objects other than classic instances.
    // They are set after the cycle is built and cleared right after the run, so the captured text
    // comes from one collection.
    UmRef r(UmObject_CallMethod(gc, "set_debug", "(i)", 1 | 2 | 16));
    testing::internal::CaptureStderr();
    collect_all();
    std::string out = testing::internal::GetCapturedStderr();
    r.reset(UmObject_CallMethod(gc, "set_debug", "(i)", 0));
    EXPECT_EQ(out.rfind("gc: collecting generation 2...\ngc: objects in each generation: ", 0), 0u) << out;
    EXPECT_NE(out.find("gc: collectable <node 0x"), std::string::npos) << out;
    EXPECT_NE(out.find("gc: done, 2 unreachable, 0 uncollectable.\n"), std::string::npos) << out;

    // With no garbage left the closing line has the short form without numbers.
    r.reset(UmObject_CallMethod(gc, "set_debug", "(i)", 1));
    testing::internal::CaptureStderr();
    collect_all();
    out = testing::internal::GetCapturedStderr();
    r.reset(UmObject_CallMethod(gc, "set_debug", "(i)", 0));
    EXPECT_NE(out.find("gc: done.\n"), std::string::npos) << out;

    // Classic instances are named by their class.
    UmRef cls;
    UmObject *inst = finalizer_cycle(&cls);
    Um_DECREF(inst);
    // The bits stand for uncollectable objects and classic instances, which makes the finaliser
    // case print under its class name.
    r.reset(UmObject_CallMethod(gc, "set_debug", "(i)", 4 | 8));
    testing::internal::CaptureStderr();
    collect_all();
    out = testing::internal::GetCapturedStderr();
    r.reset(UmObject_CallMethod(gc, "set_debug", "(i)", 0));
    EXPECT_NE(out.find("gc: uncollectable <Finalised instance at 0x"), std::string::npos) << out;
    UmObject_SetAttrString(inst, "loop", nullptr);
    UmRef garbage(gc_garbage());
    // The whole list is emptied, whatever its length, so that the next test starts without
    // garbage.
    UmSequence_DelSlice(garbage.get(), 0, UmList_GET_SIZE(garbage.get()));
}

// The body runs in a child process, so the abort does not end the test program. One explicit call
// is enough because node_new has already tracked the node.
TEST(CollectorDeathTest, TrackingTwiceIsFatal) {
    EXPECT_DEATH(
        {
            NodeObject *n = node_new();
            UmObject_GC_Track(n);
        },
        "Fatal Umbrix error: GC object already tracked");
}

}  // namespace
