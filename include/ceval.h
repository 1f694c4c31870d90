/* Interface to the evaluation loop: calls back into scripts, the
   interpreter lock, pending calls, the recursion limit and hooks. */
#ifndef UM_CEVAL_H
#define UM_CEVAL_H

#include "object.h"
#include "umstate.h"
#include "compile.h"

UM_BEGIN_DECLS

/* Runs a code object in a new frame (or makes a generator of it); the
   arrays are borrowed. */
UmAPI_FUNC(UmObject *) UmEval_EvalCode(UmObject *co, UmObject *globals, UmObject *locals);
UmAPI_FUNC(UmObject *) UmEval_EvalCodeEx(UmObject *co, UmObject *globals, UmObject *locals,
                                         UmObject **args, int argc, UmObject **kws, int kwc,
                                         UmObject **defs, int defc, UmObject *closure);

/* Runs one frame until it returns, yields or lets an exception escape:
   new reference or null with the error set. */
UmAPI_FUNC(UmObject *) UmEval_EvalFrame(struct _frame *);

UmAPI_FUNC(UmObject *) UmEval_CallObjectWithKeywords(UmObject *, UmObject *, UmObject *);
/* UmEval_CallObjectWithKeywords without keywords. */
UmAPI_FUNC(UmObject *) UmEval_CallPlain(UmObject *, UmObject *);
#define UmEval_CallObject(func, arg) UmEval_CallObjectWithKeywords(func, arg, (UmObject *)NULL)
UmAPI_FUNC(UmObject *) UmEval_CallFunction(UmObject *obj, const char *format, ...);
UmAPI_FUNC(UmObject *) UmEval_CallMethod(UmObject *obj, const char *methodname,
                                         const char *format, ...);

UmAPI_FUNC(void) UmEval_SetProfile(Um_tracefunc, UmObject *);
UmAPI_FUNC(void) UmEval_SetTrace(Um_tracefunc, UmObject *);
/* Calls func with args while tracing stays active (sys.call_tracing). */
UmAPI_FUNC(UmObject *) _UmEval_CallTracing(UmObject *func, UmObject *args);
/* No call statistics are kept: None. */
UmAPI_FUNC(UmObject *) UmEval_CallStats(UmObject *);

UmAPI_FUNC(UmObject *) UmEval_GetBuiltins(void);
UmAPI_FUNC(UmObject *) UmEval_GetGlobals(void);
UmAPI_FUNC(UmObject *) UmEval_GetLocals(void);
UmAPI_FUNC(struct _frame *) UmEval_GetFrame(void);
UmAPI_FUNC(int) UmEval_GetRestricted(void);

UmAPI_FUNC(int) Um_FlushLine(void);

UmAPI_FUNC(int) UmEval_AddPendingCall(int (*func)(void *), void *arg);
UmAPI_FUNC(int) UmEval_MakePendingCalls(void);
/* Nonzero while queued pending calls wait to run. */
UmAPI_FUNC(int) _UmEval_PendingCallsWaiting(void);
#define Um_AddPendingCall UmEval_AddPendingCall
#define Um_MakePendingCalls UmEval_MakePendingCalls

UmAPI_FUNC(void) UmEval_SetRecursionLimit(int);
UmAPI_FUNC(int) UmEval_GetRecursionLimit(void);
#define Um_SetRecursionLimit UmEval_SetRecursionLimit
#define Um_GetRecursionLimit UmEval_GetRecursionLimit

/* The recursion check: raise the depth, test it against the limit. */
UmAPI_DATA(int) UmEval_RecursionLimit;
UmAPI_DATA(int) UmEval_RecursionCheckLimit;
UmAPI_FUNC(int) _UmEval_CheckRecursiveCall(const char *where);
/* The native stack check, for C code that calls back into itself (calls
   through C, wrapping iterators, repr and comparison of nested values):
   one compare of the stack pointer with the limit the thread state keeps.
   _UmEval_CStackExhausted is nonzero when the current thread's stack is
   nearly used up; _UmEval_CheckCStack then gives -1 with RuntimeError
   "maximum recursion depth exceeded" set, and 0 otherwise. */
UmAPI_FUNC(void) _UmEval_NoteStackBase(UmThreadState *tstate, uintptr_t here);
UmAPI_FUNC(int) _UmEval_CStackRecheck(UmThreadState *tstate, uintptr_t here);
UmAPI_FUNC(int) _UmEval_CStackError(void);
static inline int _UmEval_CStackExhausted(void) {
    UmThreadState *tstate = UmThreadState_GET();
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    return tstate != NULL && here < tstate->c_stack_limit && _UmEval_CStackRecheck(tstate, here);
}
static inline int _UmEval_CheckCStack(void) {
    return _UmEval_CStackExhausted() ? _UmEval_CStackError() : 0;
}
#define Um_EnterRecursiveCall(where)                                       \
    (++UmThreadState_GET()->recursion_depth > UmEval_RecursionCheckLimit && \
     _UmEval_CheckRecursiveCall(where))
#define Um_LeaveRecursiveCall() (--UmThreadState_GET()->recursion_depth)

/* Adds the running code's future features to the flags; nonzero when any
   flag is then set. */
UmAPI_FUNC(int) UmEval_MergeCompilerFlags(UmCompilerFlags *cf);

UmAPI_FUNC(const char *) UmEval_GetFuncName(UmObject *);
UmAPI_FUNC(const char *) UmEval_GetFuncDesc(UmObject *);

/* The periodic check of the evaluation loop. */
UmAPI_DATA(volatile int) UmEval_Ticker;
UmAPI_DATA(int) UmEval_CheckInterval;
#define Um_Ticker UmEval_Ticker
#define Um_CheckInterval UmEval_CheckInterval

/* Attention requests: something the loops must look at before their next
   counted instruction (a hook installed). The request zeroes the countdown
   and keeps its value aside; _UmEval_TakeAttention, called by a loop whose
   countdown ran out after `counted` more instructions, clears the request
   and puts back (and returns) the countdown it would have had. */
UmAPI_DATA(volatile int) _UmEval_AttentionPending;
UmAPI_FUNC(void) _UmEval_RequestAttention(void);
UmAPI_FUNC(int) _UmEval_TakeAttention(int counted);
/* Counts one step of a long-running native loop against the check
   interval; 1 when the countdown ran out (it is then reset), so that the
   caller looks for signals. */
UmAPI_FUNC(int) _UmEval_CountTick(void);

/* The interpreter lock around blocking calls. */
UmAPI_FUNC(UmThreadState *) UmEval_SaveThread(void);
UmAPI_FUNC(void) UmEval_RestoreThread(UmThreadState *);
UmAPI_FUNC(int) UmEval_ThreadsInitialized(void);
UmAPI_FUNC(void) UmEval_InitThreads(void);
UmAPI_FUNC(void) UmEval_AcquireLock(void);
UmAPI_FUNC(void) UmEval_ReleaseLock(void);
UmAPI_FUNC(void) UmEval_AcquireThread(UmThreadState *tstate);
UmAPI_FUNC(void) UmEval_ReleaseThread(UmThreadState *tstate);
UmAPI_FUNC(void) UmEval_ReInitThreads(void);

#define Um_BEGIN_ALLOW_THREADS                 \
    {                                          \
        UmThreadState *_save;                  \
        _save = UmEval_SaveThread();
#define Um_BLOCK_THREADS UmEval_RestoreThread(_save);
#define Um_UNBLOCK_THREADS _save = UmEval_SaveThread();
#define Um_END_ALLOW_THREADS                   \
        UmEval_RestoreThread(_save);           \
    }

/* Converts an int or long to a slice index clamped to the int range. */
UmAPI_FUNC(int) _UmEval_SliceIndex(UmObject *, int *);

UM_END_DECLS

#endif /* UM_CEVAL_H */
