// Weak references and proxies: sharing, callbacks when the referent dies,
// unraisable callback errors, forwarding and ReferenceError.
#include <vector>

#include "runtime_support.h"

namespace {

// A callback that records which reference it got and whether it was dead.
struct CallbackLog {
    // Each entry is the tag plus ":dead" or ":alive", in the order the callbacks ran, so one
    // comparison checks order, number and state together.
    std::vector<std::string> calls;
};

// The callable keeps the raw log pointer, so the log must live until the referent has died. With
// raise set, the call is logged before it fails, so a failing callback still shows.
UmObject *recording_callback(CallbackLog *log, const char *tag, bool raise = false) {
    return make_callable([log, tag, raise](UmObject *args) -> UmObject * {
        UmObject *ref = UmTuple_GET_ITEM(args, 0);
        log->calls.push_back(std::string(tag) +
                             (UmWeakref_GetObject(ref) == Um_None ? ":dead" : ":alive"));
        if (raise) {
            UmErr_SetString(UmExc_ValueError, "callback failed");
            return nullptr;
        }
        Um_RETURN_NONE;
    });
}

}  // namespace

TEST(WeakRefs, BasicReferencesAreSharedAndSeeTheReferentDie) {
    UmObject *t = make_target(7);
    UmRef cb(make_callable([](UmObject *) -> UmObject * { Um_RETURN_NONE; }));
    // A null callback and None both mean no callback, so r1 and r2 are the same object, while r3
    // with its callback gets one of its own.
    UmRef r1(UmWeakref_NewRef(t, nullptr));
    UmRef r2(UmWeakref_NewRef(t, Um_None));
    UmRef r3(UmWeakref_NewRef(t, cb.get()));
    ASSERT_TRUE(r1 && r2 && r3);
    EXPECT_EQ(r1.get(), r2.get());
    EXPECT_NE(r1.get(), r3.get());
    UmRef viacall(UmObject_CallFunction((UmObject *)&_UmWeakref_RefType, "(O)", t));
    EXPECT_EQ(viacall.get(), r1.get());
    UmRef withcb(UmObject_CallFunction((UmObject *)&_UmWeakref_RefType, "(OO)", t, cb.get()));
    EXPECT_NE(withcb.get(), r1.get());
    // r1, r2 and viacall are one object; r3 and withcb add one each, which makes three.
    EXPECT_EQ(_UmWeakref_GetWeakrefCount((UmWeakReference *)((Target *)t)->weakreflist), 3);

    // A live reference, when called, yields an owned reference to the target. Without the reset
    // below, the later Um_DECREF would not destroy the target.
    UmRef got(UmObject_CallObject(r1.get(), nullptr));
    EXPECT_EQ(got.get(), t);
    got.reset();
    EXPECT_EQ(UmObject_RichCompareBool(r1.get(), r3.get(), Um_EQ), 1);
    // Only r1 is hashed before the target dies; the checks after its death depend on r3 not having
    // been hashed here.
    long h = UmObject_Hash(r1.get());
    EXPECT_NE(h, -1) << um_take_error();
    std::string live = um_repr(r1.get());
    EXPECT_NE(live.find("; to 'target' at 0x"), std::string::npos) << live;

    int deaths = target_deaths;
    Um_DECREF(t);
    EXPECT_EQ(target_deaths, deaths + 1);
    UmRef dead(UmObject_CallObject(r1.get(), nullptr));
    EXPECT_EQ(dead.get(), Um_None);
    EXPECT_EQ(UmWeakref_GetObject(r3.get()), Um_None);
    EXPECT_EQ(um_repr(r1.get()).find("; dead>"), um_repr(r1.get()).size() - 7);
    // The hash taken while alive survives; none was taken for r3.
    EXPECT_EQ(UmObject_Hash(r1.get()), h);
    EXPECT_EQ(UmObject_Hash(r3.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: weak object has gone away");
    // Dead references are equal only to themselves.
    EXPECT_EQ(UmObject_RichCompareBool(r1.get(), r3.get(), Um_EQ), 0);
    EXPECT_EQ(UmObject_RichCompareBool(r3.get(), r3.get(), Um_EQ), 1);
    UmRef args(Um_BuildValue("(i)", 1));
    EXPECT_EQ(UmObject_Call(r1.get(), args.get(), nullptr), nullptr);
    EXPECT_NE(um_take_error().find("TypeError"), std::string::npos);
}

TEST(WeakRefs, CallbacksRunOnceNewestFirstWithDeadReferences) {
    CallbackLog log;
    UmObject *t = make_target(1);
    UmRef basic(UmWeakref_NewRef(t, nullptr));
    UmRef proxy(UmWeakref_NewProxy(t, nullptr));
    UmRef c1(recording_callback(&log, "first"));
    UmRef c2(recording_callback(&log, "second"));
    UmRef c3(recording_callback(&log, "third"));
    // References with callbacks are created in the order first, second, third. The callbacks run
    // newest first, and the proxy takes its place in that order like the plain references.
    UmRef r1(UmWeakref_NewRef(t, c1.get()));
    UmRef r2(UmWeakref_NewProxy(t, c2.get()));
    UmRef r3(UmWeakref_NewRef(t, c3.get()));
    // The basic reference leads the list, then the basic proxy.
    UmWeakReference *head = (UmWeakReference *)((Target *)t)->weakreflist;
    EXPECT_EQ((UmObject *)head, basic.get());
    EXPECT_EQ((UmObject *)head->wr_next, proxy.get());
    // The target dies here and the callbacks run before the call returns. r1, r2 and r3 are still
    // owned, so each callback gets a valid reference object.
    Um_DECREF(t);
    // The proxy with a callback is dead too; its callback still runs.
    std::vector<std::string> expected = {"third:dead", "second:dead", "first:dead"};
    EXPECT_EQ(log.calls, expected);
    // The callback is let go when the referent dies, which leaves nothing that could run a second
    // time.
    EXPECT_EQ(((UmWeakReference *)r1.get())->wr_callback, nullptr);
}

TEST(WeakRefs, ARaisingCallbackIsReportedAndTheOthersStillRun) {
    CallbackLog log;
    SysStreamCapture err("stderr");
    UmObject *t = make_target(2);
    UmRef c1(recording_callback(&log, "a"));
    // The failing callback is the middle one: c runs before it and a after it, so the log shows
    // that the failure does not stop the rest.
    UmRef c2(recording_callback(&log, "b", true));
    UmRef c3(recording_callback(&log, "c"));
    UmRef r1(UmWeakref_NewRef(t, c1.get()));
    UmRef r2(UmWeakref_NewRef(t, c2.get()));
    UmRef r3(UmWeakref_NewRef(t, c3.get()));
    // An error pending when the referent dies survives the callbacks.
    UmErr_SetString(UmExc_ValueError, "pending");
    Um_DECREF(t);
    EXPECT_EQ(um_take_error(), "ValueError: pending");
    EXPECT_EQ(log.calls, (std::vector<std::string>{"c:dead", "b:dead", "a:dead"}));
    std::string expected_prefix = "Exception exceptions.ValueError: ";
    EXPECT_EQ(err.text().rfind(expected_prefix, 0), 0u) << err.text();
    EXPECT_NE(err.text().find(" in <testcallable object at "), std::string::npos) << err.text();
    EXPECT_EQ(err.text().substr(err.text().size() - 9), " ignored\n");

    // A single reference with a callback takes the short path.
    CallbackLog single;
    UmObject *u = make_target(3);
    UmRef cs(recording_callback(&single, "only"));
    UmRef rs(UmWeakref_NewRef(u, cs.get()));
    Um_DECREF(u);
    EXPECT_EQ(single.calls, (std::vector<std::string>{"only:dead"}));
}

TEST(WeakRefs, ProxiesForwardAndRaiseOnceDead) {
    UmObject *t = make_target(7);
    UmRef p(UmWeakref_NewProxy(t, nullptr));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ob_type, &_UmWeakref_CallableProxyType);
    UmRef five(UmInt_FromLong(5));
    UmRef three(UmInt_FromLong(3));
    // The target holds 7, and each forwarded result follows from it: 7 + 5 is 12 with the proxy on
    // either side, the length is 7, item 3 is 7 + 3 = 10 and a call gives 7.
    UmRef sum(UmNumber_Add(p.get(), five.get()));
    EXPECT_EQ(um_repr(sum.get()), "12");
    UmRef rsum(UmNumber_Add(five.get(), p.get()));
    EXPECT_EQ(um_repr(rsum.get()), "12");
    EXPECT_EQ(UmObject_Size(p.get()), 7);
    UmRef item(UmObject_GetItem(p.get(), three.get()));
    EXPECT_EQ(um_repr(item.get()), "10");
    UmRef called(UmObject_CallObject(p.get(), nullptr));
    EXPECT_EQ(um_repr(called.get()), "7");
    EXPECT_EQ(UmObject_IsTrue(p.get()), 1);
    std::string r = um_repr(p.get());
    EXPECT_EQ(r.find("<weakproxy at 0x"), 0u) << r;
    EXPECT_NE(r.find(" to target at 0x"), std::string::npos) << r;
    UmRef again(UmWeakref_NewProxy(t, nullptr));
    EXPECT_EQ(again.get(), p.get());

    Um_DECREF(t);
    const std::string gone = "ReferenceError: weakly-referenced object no longer exists";
    // Each error is taken before the next operation, so a left-over one cannot pass for the new
    // one. Object results fail with null, int results with -1.
    EXPECT_EQ(UmNumber_Add(p.get(), five.get()), nullptr);
    EXPECT_EQ(um_take_error(), gone);
    EXPECT_EQ(UmObject_Size(p.get()), -1);
    EXPECT_EQ(um_take_error(), gone);
    EXPECT_EQ(UmObject_GetItem(p.get(), three.get()), nullptr);
    EXPECT_EQ(um_take_error(), gone);
    EXPECT_EQ(UmObject_CallObject(p.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), gone);
    EXPECT_EQ(UmObject_IsTrue(p.get()), -1);
    EXPECT_EQ(um_take_error(), gone);
    EXPECT_EQ(UmObject_Str(p.get()), nullptr);
    EXPECT_EQ(um_take_error(), gone);
    // The repr is the proxy's own and is not forwarded, so it works after the target's death. A
    // dead proxy refers to None, hence NoneType.
    EXPECT_NE(um_repr(p.get()).find(" to NoneType at "), std::string::npos);
}

TEST(WeakRefs, RefusedReferentsAndMisuse) {
    UmRef n(UmInt_FromLong(1));
    EXPECT_EQ(UmWeakref_NewRef(n.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: cannot create weak reference to 'int' object");
    EXPECT_EQ(UmWeakref_NewProxy(n.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: cannot create weak reference to 'int' object");
    EXPECT_EQ(UmWeakref_GetObject(n.get()), nullptr);
    EXPECT_EQ(um_take_error(), "SystemError: Objects/weakrefobject:847: bad argument to internal function");
    UmRef live(make_target(1));
    // live still owns the target, and clearing is refused for an object that is not being
    // destroyed.
    UmObject_ClearWeakRefs(live.get());
    EXPECT_EQ(um_take_error(), "SystemError: Objects/weakrefobject:881: bad argument to internal function");
}

TEST(WeakRefs, CollectorClearKeepsTheCallback) {
    CallbackLog log;
    UmObject *t = make_target(4);
    UmRef cb(recording_callback(&log, "kept"));
    UmRef r(UmWeakref_NewRef(t, cb.get()));
    // This clears and unlinks the reference but neither runs nor drops its callback. With the
    // target's list empty, its death below finds no reference to notify, so the log stays empty.
    _UmWeakref_ClearRef((UmWeakReference *)r.get());
    EXPECT_EQ(UmWeakref_GET_OBJECT(r.get()), Um_None);
    EXPECT_EQ(((UmWeakReference *)r.get())->wr_callback, cb.get());
    EXPECT_EQ(((Target *)t)->weakreflist, nullptr);
    Um_DECREF(t);
    EXPECT_TRUE(log.calls.empty());
}

TEST(WeakRefs, SubclassesNeverShareAndFollowTheBasicOnes) {
    UmRef sub(UmObject_CallFunction((UmObject *)&UmType_Type, "s(O){}", "myref",
                                    (UmObject *)&_UmWeakref_RefType));
    ASSERT_TRUE(sub) << um_take_error();
    // The value 0 gives the target length 0, which makes it false for the truth checks below.
    UmObject *t = make_target(0);
    UmRef basic(UmWeakref_NewRef(t, nullptr));
    UmRef proxy(UmWeakref_NewProxy(t, nullptr));
    // Neither call has a callback, yet each makes a new object: a reference of a subclass is not
    // shared as the basic one is.
    UmRef s1(UmObject_CallFunction(sub.get(), "(O)", t));
    UmRef s2(UmObject_CallFunction(sub.get(), "(O)", t));
    ASSERT_TRUE(s1 && s2) << um_take_error();
    EXPECT_NE(s1.get(), s2.get());
    UmWeakReference *head = (UmWeakReference *)((Target *)t)->weakreflist;
    EXPECT_EQ((UmObject *)head, basic.get());
    EXPECT_EQ((UmObject *)head->wr_next, proxy.get());
    // The target is false by its length; its proxy has no truth slot to
    // forward to and is true.
    EXPECT_EQ(UmObject_IsTrue(t), 0);
    EXPECT_EQ(UmObject_IsTrue(proxy.get()), 1);
    Um_DECREF(t);
    EXPECT_EQ(UmWeakref_GET_OBJECT(s1.get()), Um_None);
}
