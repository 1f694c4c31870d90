// The interpreter lock and the calls that take and give it with the current
// thread state, the ring of pending calls, the check-interval globals, the
// recursion limit, the installation of trace and profile hooks, and the
// queries of the current frame.
#include "Umbrix.h"
#include "frameobject.h"

#include <errno.h>
#include <limits.h>
#include <sys/resource.h>

extern "C" {
volatile int UmEval_Ticker = 100;
volatile int _UmEval_AttentionPending = 0;
int UmEval_CheckInterval = 100;
int UmEval_RecursionLimit = 1000;
int UmEval_RecursionCheckLimit = 1000;
}

namespace {

UmThreadLock interpreter_lock = nullptr;
long main_thread = 0;

struct UmPendingCall {
    int (*func)(void *);
    void *arg;
};

constexpr int kNPendingCalls = 32;

UmPendingCall pending_calls[kNPendingCalls];
volatile int pending_first = 0;
volatile int pending_last = 0;
volatile int calls_to_do = 0;
volatile int pending_busy = 0;
int pending_running = 0;

// The countdown as it stood when an attention request zeroed it; counted
// down in its place until the loop takes the request.
int ticker_held = 0;

inline void recompute_use_tracing(UmThreadState *tstate) {
    tstate->use_tracing = (tstate->c_tracefunc != nullptr) || (tstate->c_profilefunc != nullptr);
}

}  // namespace

int UmEval_ThreadsInitialized(void) { return interpreter_lock != nullptr; }

void UmEval_InitThreads(void) {
    if (interpreter_lock != nullptr)
        return;
    interpreter_lock = UmThread_AllocateLock();
    if (interpreter_lock == nullptr)
        Um_FatalError("UmEval_InitThreads: can't allocate the interpreter lock");
    UmThread_AcquireLock(interpreter_lock, WAIT_LOCK);
    main_thread = UmThread_GetThreadIdent();
}

void UmEval_AcquireLock(void) {
    if (interpreter_lock != nullptr)
        UmThread_AcquireLock(interpreter_lock, WAIT_LOCK);
}

// Releasing the lock lets a thread waiting for it run, and also the threads
// that are merely ready: the threads are cooperative, and one that handed
// the lock over earlier is ready rather than waiting, so without the yield
// a busy thread would keep it from ever running again.
void UmEval_ReleaseLock(void) {
    if (interpreter_lock != nullptr) {
        UmThread_ReleaseLock(interpreter_lock);
        UmThread_Yield();
    }
}

void UmEval_AcquireThread(UmThreadState *tstate) {
    if (tstate == nullptr)
        Um_FatalError("UmEval_AcquireThread: NULL new thread state");
    UmEval_AcquireLock();
    if (UmThreadState_Swap(tstate) != nullptr)
        Um_FatalError("UmEval_AcquireThread: non-NULL old thread state");
}

void UmEval_ReleaseThread(UmThreadState *tstate) {
    if (tstate == nullptr)
        Um_FatalError("UmEval_ReleaseThread: NULL thread state");
    if (UmThreadState_Swap(nullptr) != tstate)
        Um_FatalError("UmEval_ReleaseThread: wrong thread state");
    UmEval_ReleaseLock();
}

// Detaches the current thread state and gives the lock away, so that other
// threads run while this one blocks; the caller touches no object until
// UmEval_RestoreThread.
UmThreadState *UmEval_SaveThread(void) {
    UmThreadState *tstate = UmThreadState_Swap(nullptr);
    if (tstate == nullptr)
        Um_FatalError("UmEval_SaveThread: NULL tstate");
    if (interpreter_lock != nullptr)
        UmThread_ReleaseLock(interpreter_lock);
    return tstate;
}

// Other threads run during the wait for the lock; errno is kept so that the
// blocking call's error can still be reported.
void UmEval_RestoreThread(UmThreadState *tstate) {
    if (tstate == nullptr)
        Um_FatalError("UmEval_RestoreThread: NULL tstate");
    if (interpreter_lock != nullptr) {
        int err = errno;
        UmThread_AcquireLock(interpreter_lock, WAIT_LOCK);
        errno = err;
    }
    UmThreadState_Swap(tstate);
    // A hook installed while this thread waited may have been taken by
    // another thread's loop: ask again.
    if (tstate->use_tracing)
        _UmEval_RequestAttention();
}

void UmEval_ReInitThreads(void) {
    if (interpreter_lock == nullptr)
        return;
    // The old lock may be held by a thread that does not exist in the
    // child; it is abandoned.
    interpreter_lock = UmThread_AllocateLock();
    if (interpreter_lock == nullptr)
        Um_FatalError("UmEval_ReInitThreads: can't allocate the interpreter lock");
    UmThread_AcquireLock(interpreter_lock, WAIT_LOCK);
    main_thread = UmThread_GetThreadIdent();
}

// May run from a signal handler: it never waits, and the busy flag keeps a
// nested call from corrupting the ring. One slot always stays free, so at
// most 31 calls wait.
int UmEval_AddPendingCall(int (*func)(void *), void *arg) {
    if (pending_busy)
        return -1;
    pending_busy = 1;
    int i = pending_last;
    int j = (i + 1) % kNPendingCalls;
    if (j == pending_first) {
        pending_busy = 0;
        return -1;
    }
    pending_calls[i].func = func;
    pending_calls[i].arg = arg;
    pending_last = j;
    UmEval_Ticker = 0;
    calls_to_do = 1;
    pending_busy = 0;
    return 0;
}

// Runs the queued calls in the order they were queued, in the main thread
// only and never re-entrantly. A failing call stops the run with its error
// pending; the calls after it stay queued.
int UmEval_MakePendingCalls(void) {
    if (main_thread != 0 && UmThread_GetThreadIdent() != main_thread)
        return 0;
    if (pending_running)
        return 0;
    pending_running = 1;
    calls_to_do = 0;
    while (pending_first != pending_last) {
        int i = pending_first;
        int (*func)(void *) = pending_calls[i].func;
        void *arg = pending_calls[i].arg;
        pending_first = (i + 1) % kNPendingCalls;
        if (func(arg) < 0) {
            pending_running = 0;
            calls_to_do = 1;
            return -1;
        }
    }
    pending_running = 0;
    return 0;
}

// Whether calls wait in the ring; the evaluation loop keeps looking at the
// queue while this is so.
int _UmEval_PendingCallsWaiting(void) { return calls_to_do; }

// The countdown is zeroed so that the loop's next counted instruction
// looks at its thread state; the value it had is kept aside, so that the
// periodic work still comes after exactly as many instructions as without
// the request.
void _UmEval_RequestAttention(void) {
    if (_UmEval_AttentionPending)
        return;
    ticker_held = UmEval_Ticker;
    _UmEval_AttentionPending = 1;
    UmEval_Ticker = 0;
}

// A pending call queued meanwhile zeroed the countdown for good: the
// periodic work is then due at once, as it would have been.
int _UmEval_TakeAttention(int counted) {
    _UmEval_AttentionPending = 0;
    int t = ticker_held - counted;
    if (calls_to_do && t > -counted)
        t = -counted;
    UmEval_Ticker = t;
    return t;
}

int _UmEval_CountTick(void) {
    if (_UmEval_AttentionPending) {
        if (--ticker_held < 0) {
            ticker_held = UmEval_CheckInterval;
            return 1;
        }
        return 0;
    }
    int t = UmEval_Ticker - 1;
    UmEval_Ticker = t;
    if (t < 0) {
        UmEval_Ticker = UmEval_CheckInterval;
        return 1;
    }
    return 0;
}

int UmEval_GetRecursionLimit(void) { return UmEval_RecursionLimit; }

// Up to this depth every thread's stack holds the C code between two
// levels of recursion; beyond it, under a limit raised past it, each deeper
// entry also measures the stack.
constexpr int kStackSafeDepth = 1000;

void UmEval_SetRecursionLimit(int new_limit) {
    UmEval_RecursionLimit = new_limit;
    UmEval_RecursionCheckLimit = new_limit < kStackSafeDepth ? new_limit : kStackSafeDepth;
}

// Called when the depth was just raised past the inexpensive threshold.
// Beyond the limit the raise is undone, so that the caller's matching leave
// does not happen, and RuntimeError is set.
int _UmEval_CheckRecursiveCall(const char *where) {
    UmThreadState *tstate = UmThreadState_GET();
    if (tstate->recursion_depth > UmEval_RecursionLimit) {
        --tstate->recursion_depth;
        UmErr_Format(UmExc_RuntimeError, "maximum recursion depth exceeded%s", where);
        return -1;
    }
    if (UmEval_RecursionLimit > kStackSafeDepth) {
        // The check limit stays low, so that every deeper entry comes here:
        // C-level recursion (repr, comparison, hashing) has no frames whose
        // entry would measure the stack.
        if (tstate->recursion_depth > kStackSafeDepth && _UmEval_CStackExhausted()) {
            --tstate->recursion_depth;
            UmErr_Format(UmExc_RuntimeError, "maximum recursion depth exceeded%s", where);
            return -1;
        }
        UmEval_RecursionCheckLimit = kStackSafeDepth;
        return 0;
    }
    UmEval_RecursionCheckLimit = UmEval_RecursionLimit;
    return 0;
}

// ---------------------------------------------------------------------------
// The native stack. The recursion limit counts frames, but a script may
// raise it far beyond what a thread's stack holds, and the C code between
// two frames (attribute hooks, repr, comparison) and C code that calls back
// into itself without frames use stack of their own. So each thread state
// keeps the highest address its activations were measured from and a limit
// a budget below it, which every thread's stack can afford; a check is one
// compare of the stack pointer with that limit.

namespace {

// The main thread's stack is the process stack (its soft limit); other
// threads get at least as much from the thread layer. A margin is left for
// unwinding and for the C code that runs on the way.
size_t c_stack_budget() {
    static size_t budget = 0;
    if (budget == 0) {
        size_t limit = (size_t)8 << 20;
        struct rlimit rl;
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit)
            limit = (size_t)rl.rlim_cur;
        size_t margin = (size_t)512 << 10;
        budget = limit > 2 * margin ? limit - margin : limit / 2;
    }
    return budget;
}

}  // namespace

// Called where a thread's state is made and at each outermost activation:
// the stack is measured from the highest of these places.
void _UmEval_NoteStackBase(UmThreadState *tstate, uintptr_t here) {
    if (here <= tstate->c_stack_base)
        return;
    size_t budget = c_stack_budget();
    tstate->c_stack_base = here;
    tstate->c_stack_limit = here > budget ? here - budget : 0;
}

// The stack pointer is below the limit: the stack is used up, unless the
// record is of another stack (a state made on one stack and run on another,
// far below it), which is then measured from here.
int _UmEval_CStackRecheck(UmThreadState *tstate, uintptr_t here) {
    if (tstate->c_stack_base - here > 4 * c_stack_budget()) {
        tstate->c_stack_base = 0;
        _UmEval_NoteStackBase(tstate, here);
        return 0;
    }
    return 1;
}

int _UmEval_CStackError(void) {
    UmErr_SetString(UmExc_RuntimeError, "maximum recursion depth exceeded");
    return -1;
}

void UmEval_SetProfile(Um_tracefunc func, UmObject *arg) {
    UmThreadState *tstate = UmThreadState_Get();
    UmObject *temp = tstate->c_profileobj;
    Um_XINCREF(arg);
    tstate->c_profilefunc = nullptr;
    tstate->c_profileobj = nullptr;
    // The old object dies with no hook installed: its destructor may run
    // code that would otherwise be profiled by a half-installed hook.
    recompute_use_tracing(tstate);
    Um_XDECREF(temp);
    tstate->c_profilefunc = func;
    tstate->c_profileobj = arg;
    recompute_use_tracing(tstate);
    // Running loops switch to their traced form at their next instruction.
    if (func != nullptr)
        _UmEval_RequestAttention();
}

void UmEval_SetTrace(Um_tracefunc func, UmObject *arg) {
    UmThreadState *tstate = UmThreadState_Get();
    UmObject *temp = tstate->c_traceobj;
    Um_XINCREF(arg);
    tstate->c_tracefunc = nullptr;
    tstate->c_traceobj = nullptr;
    recompute_use_tracing(tstate);
    Um_XDECREF(temp);
    tstate->c_tracefunc = func;
    tstate->c_traceobj = arg;
    recompute_use_tracing(tstate);
    if (func != nullptr)
        _UmEval_RequestAttention();
}

// Calls func with the argument tuple while tracing stays active, even when
// called from inside a trace function.
UmObject *_UmEval_CallTracing(UmObject *func, UmObject *args) {
    UmFrameObject *frame = (UmFrameObject *)UmEval_GetFrame();
    UmThreadState *tstate = frame != nullptr ? frame->f_tstate : UmThreadState_Get();
    int save_tracing = tstate->tracing;
    int save_use_tracing = tstate->use_tracing;
    tstate->tracing = 0;
    recompute_use_tracing(tstate);
    UmObject *result = UmObject_Call(func, args, nullptr);
    tstate->tracing = save_tracing;
    tstate->use_tracing = save_use_tracing;
    return result;
}

// No call statistics are kept.
UmObject *UmEval_CallStats(UmObject *) { Um_RETURN_NONE; }

struct _frame *UmEval_GetFrame(void) {
    UmThreadState *tstate = UmThreadState_GET();
    if (tstate == nullptr)
        return nullptr;
    return UmThreadState_FrameGetter(tstate);
}

UmObject *UmEval_GetBuiltins(void) {
    UmFrameObject *frame = (UmFrameObject *)UmEval_GetFrame();
    if (frame != nullptr)
        return frame->f_builtins;
    UmThreadState *tstate = UmThreadState_GET();
    return tstate != nullptr ? tstate->interp->builtins : nullptr;
}

UmObject *UmEval_GetLocals(void) {
    UmFrameObject *frame = (UmFrameObject *)UmEval_GetFrame();
    if (frame == nullptr)
        return nullptr;
    UmFrame_FastToLocals(frame);
    return frame->f_locals;
}

UmObject *UmEval_GetGlobals(void) {
    UmFrameObject *frame = (UmFrameObject *)UmEval_GetFrame();
    return frame != nullptr ? frame->f_globals : nullptr;
}

int UmEval_GetRestricted(void) {
    UmFrameObject *frame = (UmFrameObject *)UmEval_GetFrame();
    return frame != nullptr ? frame->f_restricted : 0;
}

// A slice bound from an int or long, clamped to -INT_MAX .. INT_MAX; a null
// bound leaves *pi alone. Usable as an "O&" converter.
int _UmEval_SliceIndex(UmObject *v, int *pi) {
    if (v == nullptr)
        return 1;
    long x;
    if (UmInt_Check(v)) {
        x = UmInt_AsLong(v);
    } else if (UmLong_Check(v)) {
        x = UmLong_AsLong(v);
        if (x == -1 && UmErr_Occurred()) {
            if (!UmErr_ExceptionMatches(UmExc_OverflowError))
                return 0;
            UmErr_Clear();
            x = _UmLong_Sign(v) < 0 ? -INT_MAX : INT_MAX;
        }
    } else {
        UmErr_SetString(UmExc_TypeError, "slice indices must be integers");
        return 0;
    }
    if (x > INT_MAX)
        x = INT_MAX;
    else if (x < -INT_MAX)
        x = -INT_MAX;
    *pi = (int)x;
    return 1;
}

// The name of a callable for messages; methods are unwrapped to their
// function.
const char *UmEval_GetFuncName(UmObject *func) {
    while (UmMethod_Check(func))
        func = UmMethod_GET_FUNCTION(func);
    if (UmFunction_Check(func))
        return UmString_AsString(((UmFunctionObject *)func)->func_name);
    if (UmCFunction_Check(func))
        return ((UmCFunctionObject *)func)->m_ml->ml_name;
    if (UmClass_Check(func))
        return UmString_AsString(((UmClassObject *)func)->cl_name);
    if (UmInstance_Check(func))
        return UmString_AsString(((UmInstanceObject *)func)->in_class->cl_name);
    return func->ob_type->tp_name;
}

const char *UmEval_GetFuncDesc(UmObject *func) {
    if (UmMethod_Check(func) || UmFunction_Check(func) || UmCFunction_Check(func))
        return "()";
    if (UmClass_Check(func))
        return " constructor";
    if (UmInstance_Check(func))
        return " instance";
    return " object";
}
