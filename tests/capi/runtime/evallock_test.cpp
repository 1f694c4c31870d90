// Pending calls, the recursion limit, hook installation and the thread
// states' bookkeeping.
#include <vector>

#include "runtime_support.h"

namespace {

// Shared log of the pending calls that ran, in run order. It outlives a single test, so each
// PendingCalls test clears it before queueing anything.
std::vector<long> ran;

// The void pointer carries a plain integer, cast back here rather than dereferenced. Returning 0
// tells the queue to go on to the next call.
int record_call(void *arg) {
    ran.push_back((long)arg);
    return 0;
}

// Logs its argument before failing, so the log shows that the failing call did run. The exception
// is set before returning -1, because the drain passes both on to its caller.
int failing_call(void *arg) {
    ran.push_back((long)arg);
    UmErr_SetString(UmExc_ValueError, "pending call failed");
    return -1;
}

// The inner drain returns 0, so being refused re-entry counts as success and not as an error. The
// outer drain then carries on with the calls still queued.
int nested_call(void *arg) {
    ran.push_back((long)arg);
    // Running the queue from inside a pending call runs nothing.
    EXPECT_EQ(UmEval_MakePendingCalls(), 0);
    return 0;
}

int dummy_hook(UmObject *, struct _frame *, int, UmObject *) { return 0; }

}  // namespace

// Arguments 0 to 30 fill the queue; the next call, with 99, gets -1. The refused call must leave
// no trace, which the size check of 31 after the drain confirms.
TEST(PendingCalls, ThirtyOneFitInOrderAndTheThirtySecondIsRefused) {
    ran.clear();
    for (long i = 0; i < 31; i++)
        ASSERT_EQ(UmEval_AddPendingCall(record_call, (void *)i), 0) << i;
    EXPECT_EQ(UmEval_Ticker, 0);
    EXPECT_EQ(UmEval_AddPendingCall(record_call, (void *)99), -1);
    EXPECT_EQ(UmEval_MakePendingCalls(), 0);
    // Has to be an ASSERT: the loop below indexes ran up to 30 and would read past its end if
    // fewer calls had run.
    ASSERT_EQ(ran.size(), 31u);
    for (long i = 0; i < 31; i++)
        EXPECT_EQ(ran[i], i);
    // The ring is usable again once drained.
    EXPECT_EQ(UmEval_AddPendingCall(record_call, (void *)40), 0);
    EXPECT_EQ(UmEval_MakePendingCalls(), 0);
    EXPECT_EQ(ran.back(), 40);
}

// The first drain runs 1 and 2 and stops at the failure, so 3 stays queued. The failed call has
// already left the queue: the second drain adds only 3 and does not repeat 2.
TEST(PendingCalls, AFailureReachesTheCallerAndLeavesTheRestQueued) {
    ran.clear();
    UmEval_AddPendingCall(record_call, (void *)1);
    UmEval_AddPendingCall(failing_call, (void *)2);
    UmEval_AddPendingCall(record_call, (void *)3);
    EXPECT_EQ(UmEval_MakePendingCalls(), -1);
    // The exception is taken before the second drain, so that the later call does not run with an
    // old error pending.
    EXPECT_EQ(um_take_error(), "ValueError: pending call failed");
    EXPECT_EQ(ran, (std::vector<long>{1, 2}));
    EXPECT_EQ(UmEval_MakePendingCalls(), 0);
    EXPECT_EQ(ran, (std::vector<long>{1, 2, 3}));
}

TEST(PendingCalls, NeverReentrant) {
    ran.clear();
    UmEval_AddPendingCall(nested_call, (void *)1);
    UmEval_AddPendingCall(record_call, (void *)2);
    EXPECT_EQ(UmEval_MakePendingCalls(), 0);
    EXPECT_EQ(ran, (std::vector<long>{1, 2}));
}

TEST(RecursionLimit, FiresAtTheLimitAndRestoresTheDepth) {
    int saved_limit = UmEval_GetRecursionLimit();
    UmThreadState *ts = UmThreadState_GET();
    // The limit is set relative to the current depth, so the test gets exactly 50 levels however
    // deep the thread already is.
    int base = ts->recursion_depth;
    UmEval_SetRecursionLimit(base + 50);
    int entered = 0;
    // A nonzero result means the entry was refused, so entered counts only successful entries. The
    // argument is the tail of the error message, giving "exceeded in cmp".
    while (!Um_EnterRecursiveCall(" in cmp")) {
        // Keeps the loop finite if the limit does not fire: it gives up at 101 entries, and the
        // check for 50 then fails.
        if (++entered > 100)
            break;
    }
    EXPECT_EQ(entered, 50);
    // The refused 51st attempt does not stay counted in the depth, so it needs no matching leave
    // call.
    EXPECT_EQ(ts->recursion_depth, base + 50);
    // The error unwinds the nested calls before anyone looks at it.
    UmObject *t, *v, *tb;
    // Sets the pending exception aside while the depth is unwound, then puts it back so that its
    // text can be checked.
    UmErr_Fetch(&t, &v, &tb);
    for (int i = 0; i < entered; i++)
        Um_LeaveRecursiveCall();
    UmErr_Restore(t, v, tb);
    EXPECT_EQ(um_take_error(), "RuntimeError: maximum recursion depth exceeded in cmp");
    EXPECT_EQ(ts->recursion_depth, base);
    // The limit outlives this test, so the saved value is put back. UmEval_RecursionCheckLimit has
    // to follow it.
    UmEval_SetRecursionLimit(saved_limit);
    EXPECT_EQ(UmEval_RecursionCheckLimit, saved_limit);
}

// use_tracing is one flag for two hooks: it stays 1 while either is installed and drops to 0 only
// when both are gone.
TEST(Hooks, UseTracingFollowsTheInstalledHooks) {
    UmThreadState *ts = UmThreadState_GET();
    UmRef tobj(UmString_FromString("trace object"));
    UmRef pobj(UmString_FromString("profile object"));
    // Baseline for the reference checks: installing the hook adds one reference to its object, and
    // removing it gives that one back.
    int before = tobj->ob_refcnt;
    UmEval_SetTrace(dummy_hook, tobj.get());
    EXPECT_EQ(ts->use_tracing, 1);
    EXPECT_EQ(tobj->ob_refcnt, before + 1);
    UmEval_SetProfile(dummy_hook, pobj.get());
    EXPECT_EQ(ts->use_tracing, 1);
    // Only the trace hook goes away here; the profile hook still keeps the flag at 1.
    UmEval_SetTrace(nullptr, nullptr);
    EXPECT_EQ(ts->use_tracing, 1);
    EXPECT_EQ(tobj->ob_refcnt, before);
    UmEval_SetProfile(nullptr, nullptr);
    EXPECT_EQ(ts->use_tracing, 0);
    EXPECT_EQ(ts->c_profileobj, nullptr);
}

TEST(InterpreterLock, SaveAndRestoreWithoutTheLockSwapOnly) {
    if (UmEval_ThreadsInitialized())
        GTEST_SKIP() << "the interpreter lock was made by an earlier test in this process";
    UmThreadState *ts = UmThreadState_GET();
    // Saving hands back the current state and leaves the thread with none. The checks before the
    // restore are EXPECTs, so a failure there still reaches UmEval_RestoreThread and later tests
    // get their state back.
    UmThreadState *save = UmEval_SaveThread();
    EXPECT_EQ(save, ts);
    EXPECT_EQ(UmThreadState_GET(), nullptr);
    UmEval_RestoreThread(save);
    EXPECT_EQ(UmThreadState_GET(), ts);
    EXPECT_FALSE(UmEval_ThreadsInitialized());
}

TEST(ThreadStates, DictNeedsACurrentStateAndLeavesTheIndicatorAlone) {
    UmObject *d = UmThreadState_GetDict();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(UmDict_Check(d));
    EXPECT_EQ(UmThreadState_GetDict(), d);
    // With no current state the lookup gives null but sets no exception, so callers cannot rely on
    // the error indicator to explain the null. The swap returns the old state, which must be put
    // back.
    UmThreadState *ts = UmThreadState_Swap(nullptr);
    EXPECT_EQ(UmThreadState_GetDict(), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    UmThreadState_Swap(ts);
}

TEST(ThreadStates, AsyncExceptionsByThreadIdentity) {
    UmThreadState *ts = UmThreadState_GET();
    // The result is the number of thread states matched: 0 for an identity that belongs to no
    // thread, 1 for this thread's own.
    EXPECT_EQ(UmThreadState_SetAsyncExc(-12345, UmExc_ValueError), 0);
    EXPECT_EQ(ts->async_exc, nullptr);
    EXPECT_EQ(UmThreadState_SetAsyncExc(ts->thread_id, UmExc_ValueError), 1);
    EXPECT_EQ(ts->async_exc, UmExc_ValueError);
    // Null withdraws the exception stored above, so it is not left on the thread for later tests.
    // The result is still 1, since it counts matched states.
    EXPECT_EQ(UmThreadState_SetAsyncExc(ts->thread_id, nullptr), 1);
    EXPECT_EQ(ts->async_exc, nullptr);
}

// The state is already current, so ensure reports LOCKED and only raises the counter by one.
// Release must be given that same value, and brings the counter back without dropping the state.
TEST(ThreadStates, MainThreadEnsureReleasePairKeepsItsState) {
    UmThreadState *ts = UmThreadState_GET();
    ASSERT_EQ(UmThreadState_AutoGet(), ts);
    int counter = ts->gilstate_counter;
    EXPECT_GE(counter, 1);
    UmGILState_STATE st = UmThreadState_AutoEnsure();
    EXPECT_EQ(st, UmGILState_LOCKED);
    EXPECT_EQ(ts->gilstate_counter, counter + 1);
    UmThreadState_AutoRelease(st);
    EXPECT_EQ(ts->gilstate_counter, counter);
    EXPECT_EQ(UmThreadState_GET(), ts);
}

TEST(ThreadStates, NewStatesAreLinkedAndClearWarnsOnlyWhenVerbose) {
    UmInterpreterState *interp = UmThreadState_GET()->interp;
    // A new state becomes the head of its interpreter's list and records the identity of the
    // thread that created it, but it is not made current.
    UmThreadState *t = UmThreadState_New(interp);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(UmInterpreterState_ThreadHead(interp), t);
    EXPECT_EQ(t->thread_id, UmThread_GetThreadIdent());
    EXPECT_EQ(t->interp, interp);
    bool found = false;
    for (UmInterpreterState *i = UmInterpreterState_Head(); i != nullptr; i = UmInterpreterState_Next(i))
        found = found || i == interp;
    EXPECT_TRUE(found);

    t->frame = (struct _frame *)&t->frame;  // any non-null marker; frames are borrowed
    testing::internal::CaptureStderr();
    UmThreadState_Clear(t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The first clear ran with the marker and printed nothing; the same setup is now repeated with
    // the verbose flag on. The dict is added to show that clearing also drops what the state
    // holds.
    t->frame = (struct _frame *)&t->frame;
    t->dict = UmDict_New();
    int saved = Um_VerboseFlag;
    Um_VerboseFlag = 1;
    testing::internal::CaptureStderr();
    UmThreadState_Clear(t);
    // Restored before the comparison, so the flag is back in place whatever the captured text
    // turns out to be.
    Um_VerboseFlag = saved;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "UmThreadState_Clear: warning: thread still has a frame\n");
    EXPECT_EQ(t->frame, nullptr);
    EXPECT_EQ(t->dict, nullptr);
    // The state can be deleted because it was never current. Afterwards t is only compared as an
    // address and must not be dereferenced.
    UmThreadState_Delete(t);
    EXPECT_NE(UmInterpreterState_ThreadHead(interp), t);
}

using ThreadStatesDeathTest = testing::Test;

// EXPECT_DEATH runs each statement in a child process, so swapping the current state to null there
// does not disturb this one.
TEST_F(ThreadStatesDeathTest, MisuseIsFatal) {
    EXPECT_DEATH(
        {
            UmThreadState_Swap(nullptr);
            UmThreadState_Get();
        },
        "Fatal Umbrix error: UmThreadState_Get: no current thread");
    EXPECT_DEATH(UmThreadState_Delete(UmThreadState_GET()),
                 "Fatal Umbrix error: UmThreadState_Delete: tstate is still current");
    // Deleting the interpreter also deletes its thread states, so the fatal message comes from
    // UmThreadState_Delete and not from the function called here.
    EXPECT_DEATH(UmInterpreterState_Delete(UmThreadState_GET()->interp),
                 "Fatal Umbrix error: UmThreadState_Delete: tstate is still current");
    EXPECT_DEATH(
        {
            UmThreadState_Swap(nullptr);
            UmEval_SaveThread();
        },
        "Fatal Umbrix error: UmEval_SaveThread: NULL tstate");
    EXPECT_DEATH(UmEval_RestoreThread(nullptr), "Fatal Umbrix error: UmEval_RestoreThread: NULL tstate");
    EXPECT_DEATH(Um_FatalError("spam"), "^Fatal Umbrix error: spam\n");
}
