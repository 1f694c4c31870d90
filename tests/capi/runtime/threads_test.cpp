// The thread layer over the cooperative thread library, and the
// interpreter lock handed between threads started from C.
#include <pth.h>

#include "runtime_support.h"

namespace {

// A lock that starts held; released by whoever finishes a step.
UmThreadLock held_lock() {
    UmThreadLock l = UmThread_AllocateLock();
    EXPECT_NE(l, nullptr);
    EXPECT_EQ(UmThread_AcquireLock(l, NOWAIT_LOCK), 1);
    return l;
}

struct Shared {
    UmThreadLock done = nullptr;
    UmThreadLock lock = nullptr;
    int key = 0;
    long ident = 0;
    void *value_seen = nullptr;
    void *value_after_delete = (void *)1;
    bool finished = false;
    bool exit_returned = false;
    UmObject *list = nullptr;

    ~Shared() {
        if (done != nullptr)
            UmThread_FreeLock(done);
        if (lock != nullptr)
            UmThread_FreeLock(lock);
    }
};

}  // namespace

TEST(ThreadLayer, NonBlockingAcquireOfABusyLockFails) {
    UmThreadLock l = UmThread_AllocateLock();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(UmThread_AcquireLock(l, NOWAIT_LOCK), 1);
    EXPECT_EQ(UmThread_AcquireLock(l, NOWAIT_LOCK), 0);
    UmThread_ReleaseLock(l);
    EXPECT_EQ(UmThread_AcquireLock(l, WAIT_LOCK), 1);
    UmThread_ReleaseLock(l);
    UmThread_FreeLock(l);
}


// A failing library call is reported on standard error with its result and
// label, never on standard output, and the operation fails. A lock record
// whose mutex was never initialised makes the library refuse it.
TEST(ThreadLayer, ALibraryFailureIsReportedOnStandardError) {
    alignas(16) static unsigned char never_initialised[512] = {};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int acquired = UmThread_AcquireLock((UmThreadLock)never_initialised, NOWAIT_LOCK);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(acquired, 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("0 pth_mutex_acquire[1]: "), std::string::npos) << err;
}

TEST(ThreadLayer, AnotherThreadReleasesAndWakesTheWaiter) {
    Shared sh;
    sh.lock = held_lock();
    long id = UmThread_StartNewThread(
        [](void *p) {
            Shared *s = (Shared *)p;
            s->ident = UmThread_GetThreadIdent();
            // Not the thread that took it.
            UmThread_ReleaseLock(s->lock);
            s->finished = true;
        },
        &sh);
    ASSERT_NE(id, 0);
    // Waiting lets the new thread run; its release wakes this thread.
    EXPECT_EQ(UmThread_AcquireLock(sh.lock, WAIT_LOCK), 1);
    EXPECT_EQ(sh.ident, id);
    EXPECT_NE(sh.ident, UmThread_GetThreadIdent());
    EXPECT_EQ(UmThread_GetThreadIdent(), UmThread_GetThreadIdent());
    UmThread_ReleaseLock(sh.lock);
}

TEST(ThreadLayer, KeysHoldOneValuePerThread) {
    Shared sh;
    sh.key = UmThread_CreateKey();
    sh.done = held_lock();
    sh.lock = held_lock();
    int a = 1, b = 2, c = 3;
    ASSERT_EQ(UmThread_SetKeyValue(sh.key, &a), 0);
    // A second set without a delete keeps the first value.
    ASSERT_EQ(UmThread_SetKeyValue(sh.key, &b), 0);
    EXPECT_EQ(UmThread_GetKeyValue(sh.key), &a);
    static int other = 9;
    UmThread_StartNewThread(
        [](void *p) {
            Shared *s = (Shared *)p;
            UmThread_SetKeyValue(s->key, &other);
            s->value_seen = UmThread_GetKeyValue(s->key);
            UmThread_ReleaseLock(s->done);
            // Runs again after the main thread deleted the key.
            UmThread_AcquireLock(s->lock, WAIT_LOCK);
            s->value_after_delete = UmThread_GetKeyValue(s->key);
            UmThread_ReleaseLock(s->done);
        },
        &sh);
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    EXPECT_EQ(sh.value_seen, &other);
    EXPECT_EQ(UmThread_GetKeyValue(sh.key), &a);

    UmThread_DeleteKeyValue(sh.key);
    EXPECT_EQ(UmThread_GetKeyValue(sh.key), nullptr);
    ASSERT_EQ(UmThread_SetKeyValue(sh.key, &c), 0);
    EXPECT_EQ(UmThread_GetKeyValue(sh.key), &c);

    UmThread_DeleteKey(sh.key);
    EXPECT_EQ(UmThread_GetKeyValue(sh.key), nullptr);
    UmThread_ReleaseLock(sh.lock);
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    EXPECT_EQ(sh.value_after_delete, nullptr);
    EXPECT_GT(UmThread_CreateKey(), sh.key);
}

TEST(ThreadLayer, ExitThreadInAStartedThreadReturns) {
    Shared sh;
    sh.done = held_lock();
    UmThread_StartNewThread(
        [](void *p) {
            Shared *s = (Shared *)p;
            UmThread_ExitThread();
            s->exit_returned = true;
            UmThread_ReleaseLock(s->done);
        },
        &sh);
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    EXPECT_TRUE(sh.exit_returned);
}

TEST(InterpreterLock, ThreadsTakeAndHandOverTheLock) {
    UmEval_InitThreads();
    ASSERT_TRUE(UmEval_ThreadsInitialized());
    UmRef list(UmList_New(0));
    Shared sh;
    sh.list = list.get();
    sh.done = held_lock();
    UmThread_StartNewThread(
        [](void *p) {
            Shared *s = (Shared *)p;
            // Waits here until the main thread gives the lock away.
            UmGILState_STATE st = UmThreadState_AutoEnsure();
            EXPECT_EQ(st, UmGILState_UNLOCKED);
            EXPECT_NE(UmThreadState_GET(), nullptr);
            UmRef item(UmString_FromString("from the thread"));
            UmList_Append(s->list, item.get());
            UmThreadState_AutoRelease(st);
            s->finished = true;
            UmThread_ReleaseLock(s->done);
        },
        &sh);
    // Lets the thread run up to its wait for the interpreter lock.
    pth_yield(nullptr);
    EXPECT_EQ(UmList_GET_SIZE(list.get()), 0);
    UmThreadState *main_state = UmThreadState_GET();
    {
        // Giving the lock away switches to the waiting thread.
        UmThreadState *save = UmEval_SaveThread();
        UmThread_AcquireLock(sh.done, WAIT_LOCK);
        UmEval_RestoreThread(save);
    }
    EXPECT_EQ(UmThreadState_GET(), main_state);
    EXPECT_TRUE(sh.finished);
    ASSERT_EQ(UmList_GET_SIZE(list.get()), 1);
    EXPECT_EQ(str_of(UmList_GET_ITEM(list.get(), 0)), "from the thread");
}

TEST(InterpreterLock, BlockingCallLetsAnotherThreadRunAndKeepsErrno) {
    UmEval_InitThreads();
    Shared sh;
    sh.done = held_lock();
    UmRef list(UmList_New(0));
    sh.list = list.get();
    UmThread_StartNewThread(
        [](void *p) {
            Shared *s = (Shared *)p;
            UmGILState_STATE st = UmThreadState_AutoEnsure();
            for (int i = 0; i < 3; i++) {
                UmRef n(UmInt_FromLong(i));
                UmList_Append(s->list, n.get());
            }
            // Still holding the interpreter lock, so the main thread waits
            // for it in its RestoreThread.
            UmThread_ReleaseLock(s->done);
            errno = ENOENT;
            UmThreadState_AutoRelease(st);
        },
        &sh);
    Um_BEGIN_ALLOW_THREADS
    // The "blocking call" fails with its own errno; other threads run and
    // change theirs before the lock comes back.
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    errno = EACCES;
    Um_END_ALLOW_THREADS
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(um_repr(list.get()), "[0, 1, 2]");
}

TEST(InterpreterLock, AutoStateOfAThreadSurvivesNestedPairs) {
    UmEval_InitThreads();
    Shared sh;
    sh.done = held_lock();
    struct Steps {
        Shared *sh;
        int results[2];
        int counter_after;
        bool state_kept;
        bool key_removed;
    } steps{&sh, {-1, -1}, -1, false, false};
    UmThread_StartNewThread(
        [](void *p) {
            Steps *s = (Steps *)p;
            UmGILState_STATE first = UmThreadState_AutoEnsure();
            UmThreadState *mine = UmThreadState_GET();
            UmThreadState *save = UmEval_SaveThread();
            s->results[0] = UmThreadState_AutoEnsure();
            s->results[1] = UmThreadState_AutoEnsure();
            UmThreadState_AutoRelease((UmGILState_STATE)s->results[1]);
            UmThreadState_AutoRelease((UmGILState_STATE)s->results[0]);
            // No lock now, state intact and still mapped to this thread.
            s->state_kept = UmThreadState_GET() != mine && UmThreadState_AutoGet() == mine;
            UmEval_RestoreThread(save);
            s->counter_after = mine->gilstate_counter;
            UmThreadState_AutoRelease(first);
            s->key_removed = UmThreadState_AutoGet() == nullptr;
            UmThread_ReleaseLock(s->sh->done);
        },
        &steps);
    Um_BEGIN_ALLOW_THREADS
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    Um_END_ALLOW_THREADS
    EXPECT_EQ(steps.results[0], UmGILState_UNLOCKED);
    EXPECT_EQ(steps.results[1], UmGILState_LOCKED);
    EXPECT_TRUE(steps.state_kept);
    EXPECT_EQ(steps.counter_after, 1);
    EXPECT_TRUE(steps.key_removed);
}

TEST(InterpreterLock, PendingCallsRunOnlyInTheMainThread) {
    UmEval_InitThreads();
    static int runs = 0;
    ASSERT_EQ(UmEval_AddPendingCall([](void *) { return ++runs, 0; }, nullptr), 0);
    Shared sh;
    sh.done = held_lock();
    static int worker_result = -7;
    UmThread_StartNewThread(
        [](void *p) {
            worker_result = UmEval_MakePendingCalls();
            UmThread_ReleaseLock(((Shared *)p)->done);
        },
        &sh);
    Um_BEGIN_ALLOW_THREADS
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    Um_END_ALLOW_THREADS
    EXPECT_EQ(worker_result, 0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(UmEval_MakePendingCalls(), 0);
    EXPECT_EQ(runs, 1);
}

TEST(InterpreterLock, AThreadReachesTheRecursionLimitBeforeItsStackEnds) {
    UmEval_InitThreads();
    Shared sh;
    sh.done = held_lock();
    static std::string outcome;
    UmThread_StartNewThread(
        [](void *p) {
            UmGILState_STATE st = UmThreadState_AutoEnsure();
            // Comparing two deeply nested lists recurses once per level,
            // under the recursion check.
            UmRef a(UmList_New(0)), b(UmList_New(0));
            for (int i = 0; i < 20000; i++) {
                UmRef na(UmList_New(1)), nb(UmList_New(1));
                UmList_SET_ITEM(na.get(), 0, a.release());
                UmList_SET_ITEM(nb.get(), 0, b.release());
                a = std::move(na);
                b = std::move(nb);
            }
            // Ten times the default limit: threads have room for deep
            // recursion of the interpreter's own frames too.
            int saved = UmEval_GetRecursionLimit();
            UmEval_SetRecursionLimit(10000);
            int r = UmObject_RichCompareBool(a.get(), b.get(), Um_EQ);
            UmEval_SetRecursionLimit(saved);
            outcome = std::to_string(r) + " " + um_take_error();
            a.reset();
            b.reset();
            UmThreadState_AutoRelease(st);
            UmThread_ReleaseLock(((Shared *)p)->done);
        },
        &sh);
    Um_BEGIN_ALLOW_THREADS
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    Um_END_ALLOW_THREADS
    EXPECT_EQ(outcome, "-1 RuntimeError: maximum recursion depth exceeded in cmp");
}
