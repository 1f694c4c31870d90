// The loop under the interpreter lock: a busy loop of the main thread
// gives the lock away at the check interval, so that another thread runs,
// and an asynchronous exception queued for a thread is raised in it.
#include "eval_helpers.h"

#include <pth.h>

using namespace evaltest;

namespace {

// Runs in a new thread: takes the interpreter lock with a thread state of
// its own and sets "done" in the globals it is given.
void worker(void *arg) {
    UmGILState_STATE st = UmThreadState_AutoEnsure();
    UmObject *globals = (UmObject *)arg;
    UmDict_SetItemString(globals, "done", Um_True);
    UmThreadState_AutoRelease(st);
}

TEST(Threads, ABusyLoopLetsOtherThreadsRun) {
    UmEval_InitThreads();
    UmRef g = new_globals();
    UmDict_SetItemString(g.get(), "done", Um_False);
    ASSERT_NE(UmThread_StartNewThread(worker, g.get()), -1);
    // Threads are cooperative: the new one starts when this one yields, and
    // then waits for the interpreter lock that this one holds.
    pth_yield(nullptr);
    // while not done: pass
    Asm a;
    a.label("top").op(LOAD_NAME, a.n("done")).jump(JUMP_IF_TRUE, "out").op(POP_TOP).jump(JUMP_ABSOLUTE, "top");
    a.label("out").op(POP_TOP);
    EXPECT_EQ(run_module(a, g.get()), "");
    EXPECT_EQ(UmDict_GetItemString(g.get(), "done"), Um_True);
}

TEST(Threads, AnAsynchronousExceptionIsRaisedAtTheNextCheck) {
    UmEval_InitThreads();
    UmThreadState *tstate = UmThreadState_Get();
    // while 1: pass -- ended by the exception queued for this thread.
    Asm a;
    a.label("top").jump(JUMP_ABSOLUTE, "top");
    ASSERT_EQ(UmThreadState_SetAsyncExc(tstate->thread_id, UmExc_KeyboardInterrupt), 1);
    EXPECT_EQ(run_module(a), "!KeyboardInterrupt: ");
    EXPECT_EQ(tstate->async_exc, nullptr);
}

}  // namespace
