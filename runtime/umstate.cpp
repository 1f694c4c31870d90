// Interpreter and thread states: the records, the global lists that link
// them under the head lock, and the automatic thread-state calls that give a
// thread not made by the interpreter its own state and the interpreter lock.
#include "Umbrix.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" {
// Get, Swap, GetDict and DeleteCurrent use this pointer without the head lock, which covers the
// lists alone. Null means that no thread state is current.
UmThreadState *UmThreadState_Current = nullptr;
UmThreadFrameGetter UmThreadState_FrameGetter = nullptr;
}

namespace {

UmInterpreterState *interpreter_list = nullptr;

// Guards interpreter_list and every interpreter's thread list; made by the
// first UmInterpreterState_New and never freed.
UmThreadLock head_lock = nullptr;

// WAIT_LOCK makes the call block until the lock is free. A thread that already holds the head lock
// must not come here again, or it would wait for itself.
inline void head_acquire() { UmThread_AcquireLock(head_lock, WAIT_LOCK); }
inline void head_release() { UmThread_ReleaseLock(head_lock); }

// The automatic thread-state calls map each platform thread to one thread
// state of this interpreter through a thread-layer key.
int autoTLSkey = 0;
// Null here, or a zero autoTLSkey, means the automatic calls are not set up: AutoGet then returns
// null and AutoEnsure ends the process.
UmInterpreterState *autoInterp = nullptr;

// The default for UmThreadState_FrameGetter, put in place by UmThreadState_New when no other
// getter has been set.
struct _frame *threadstate_getframe(UmThreadState *self) { return self->frame; }

// Unlinks a thread state from its interpreter's list and frees it.
void tstate_delete_common(UmThreadState *tstate) {
    if (tstate == nullptr)
        Um_FatalError("UmThreadState_Delete: NULL tstate");
    UmInterpreterState *interp = tstate->interp;
    if (interp == nullptr)
        Um_FatalError("UmThreadState_Delete: NULL interp");
    head_acquire();
    UmThreadState **p;
    // p points at the link that leads to the state, not at the state itself, so the head and a
    // middle entry are removed by the same assignment. With A, B, C in the list and B to go, p
    // stops at A's next field, which then receives C.
    for (p = &interp->tstate_head;; p = &(*p)->next) {
        if (*p == nullptr)
            Um_FatalError("UmThreadState_Delete: invalid tstate");
        if (*p == tstate)
            break;
    }
    *p = tstate->next;
    head_release();
    // Memory alone is given back here. The object references a state holds are dropped by
    // UmThreadState_Clear, which has to run before this if they are to be released.
    free(tstate->pins);
    free(tstate);
}

}  // namespace

UmInterpreterState *UmInterpreterState_New(void) {
    if (head_lock == nullptr) {
        head_lock = UmThread_AllocateLock();
        if (head_lock == nullptr)
            return nullptr;
    }
    // calloc leaves the thread list empty and the object fields null, so a new interpreter can be
    // cleared or deleted before anything is filled in.
    UmInterpreterState *interp = (UmInterpreterState *)calloc(1, sizeof(UmInterpreterState));
    if (interp == nullptr)
        return nullptr;
    interp->dlopenflags = 2;
    head_acquire();
    interp->next = interpreter_list;
    interpreter_list = interp;
    head_release();
    return interp;
}

// Drops what the interpreter and its thread states refer to, but unlinks and frees none of these
// records. UmInterpreterState_Delete does that afterwards.
void UmInterpreterState_Clear(UmInterpreterState *interp) {
    head_acquire();
    for (UmThreadState *p = interp->tstate_head; p != nullptr; p = p->next)
        UmThreadState_Clear(p);
    head_release();
    Um_CLEAR(interp->codec_search_path);
    Um_CLEAR(interp->codec_search_cache);
    Um_CLEAR(interp->codec_error_registry);
    Um_CLEAR(interp->modules);
    Um_CLEAR(interp->sysdict);
    Um_CLEAR(interp->builtins);
}

void UmInterpreterState_Delete(UmInterpreterState *interp) {
    // The remaining thread states go first; one of them being current is
    // the fatal "still current".
    while (interp->tstate_head != nullptr)
        UmThreadState_Delete(interp->tstate_head);
    // Taken after the loop above, because each UmThreadState_Delete takes the head lock itself.
    head_acquire();
    UmInterpreterState **p;
    for (p = &interpreter_list;; p = &(*p)->next) {
        if (*p == nullptr)
            Um_FatalError("UmInterpreterState_Delete: invalid interp");
        if (*p == interp)
            break;
    }
    // Looked at again under the lock, since a thread state could have been linked between the end
    // of the loop and head_acquire.
    if (interp->tstate_head != nullptr)
        Um_FatalError("UmInterpreterState_Delete: remaining threads");
    *p = interp->next;
    head_release();
    free(interp);
}

// Makes and links a state for the calling thread but does not make it current. It returns null
// when memory runs out, and gilstate_counter starts at 0 from calloc.
UmThreadState *UmThreadState_New(UmInterpreterState *interp) {
    if (UmThreadState_FrameGetter == nullptr)
        UmThreadState_FrameGetter = threadstate_getframe;
    UmThreadState *tstate = (UmThreadState *)calloc(1, sizeof(UmThreadState));
    if (tstate == nullptr)
        return nullptr;
    tstate->interp = interp;
    tstate->thread_id = UmThread_GetThreadIdent();
    // The state is made on the stack of the thread that runs it.
    _UmEval_NoteStackBase(tstate, (uintptr_t)__builtin_frame_address(0));
    // The fields are filled in before the state is linked, so a walker holding the head lock does
    // not meet a half-made entry.
    head_acquire();
    tstate->next = interp->tstate_head;
    interp->tstate_head = tstate;
    head_release();
    return tstate;
}

void UmThreadState_Clear(UmThreadState *tstate) {
    if (Um_VerboseFlag && tstate->frame != nullptr)
        fprintf(stderr, "UmThreadState_Clear: warning: thread still has a frame\n");
    // The frame is borrowed.
    tstate->frame = nullptr;
    Um_CLEAR(tstate->dict);
    Um_CLEAR(tstate->async_exc);
    Um_CLEAR(tstate->curexc_type);
    Um_CLEAR(tstate->curexc_value);
    Um_CLEAR(tstate->curexc_traceback);
    Um_CLEAR(tstate->exc_type);
    Um_CLEAR(tstate->exc_value);
    Um_CLEAR(tstate->exc_traceback);
    // The hook functions go before their objects, so no hook stays set after its object has been
    // dropped.
    tstate->c_profilefunc = nullptr;
    tstate->c_tracefunc = nullptr;
    Um_CLEAR(tstate->c_profileobj);
    Um_CLEAR(tstate->c_traceobj);
    // Pins still held (taken outside any call) end with the thread.
    _UmBuffer_ReleasePins(tstate, 0);
    free(tstate->pins);
    // tstate_delete_common frees pins again. With the pointer null, that second free does nothing.
    tstate->pins = nullptr;
    tstate->pin_room = 0;
}

void UmThreadState_Delete(UmThreadState *tstate) {
    // Null is let through because Current may be null as well. The two would compare equal and
    // give the wrong message, while tstate_delete_common reports the null properly.
    if (tstate != nullptr && tstate == UmThreadState_Current)
        Um_FatalError("UmThreadState_Delete: tstate is still current");
    tstate_delete_common(tstate);
}

void UmThreadState_DeleteCurrent(void) {
    UmThreadState *tstate = UmThreadState_Current;
    if (tstate == nullptr)
        Um_FatalError("UmThreadState_DeleteCurrent: no current tstate");
    // The order matters: the pointer is cleared before the state is freed, so it does not dangle,
    // and the interpreter lock is released last, by the call that needs no thread state. The
    // caller returns without the lock.
    UmThreadState_Current = nullptr;
    tstate_delete_common(tstate);
    UmEval_ReleaseLock();
}

UmThreadState *UmThreadState_Get(void) {
    if (UmThreadState_Current == nullptr)
        Um_FatalError("UmThreadState_Get: no current thread");
    return UmThreadState_Current;
}

// Exchanges the pointer and nothing else: the interpreter lock is neither taken nor released. Null
// is accepted and leaves no state current.
UmThreadState *UmThreadState_Swap(UmThreadState *newts) {
    UmThreadState *old = UmThreadState_Current;
    UmThreadState_Current = newts;
    return old;
}

// The dictionary is made on first use and stays owned by the thread state, so the caller gets a
// borrowed reference. A null result comes with no error set, both without a current state and when
// the dictionary can't be made.
UmObject *UmThreadState_GetDict(void) {
    UmThreadState *tstate = UmThreadState_Current;
    if (tstate == nullptr)
        return nullptr;
    if (tstate->dict == nullptr) {
        tstate->dict = UmDict_New();
        if (tstate->dict == nullptr)
            UmErr_Clear();
    }
    return tstate->dict;
}

// Returns how many states of the current interpreter carry this thread id, 0 if none does. Each
// match takes its own reference to exc, and a null exc removes a pending exception.
int UmThreadState_SetAsyncExc(long id, UmObject *exc) {
    UmInterpreterState *interp = UmThreadState_Get()->interp;
    // The replaced values are released after the head lock is given back:
    // their destructors may run code that takes it.
    constexpr int kDeferred = 8;
    UmObject *olds[kDeferred];
    int nold = 0;
    int count = 0;
    head_acquire();
    for (UmThreadState *p = interp->tstate_head; p != nullptr; p = p->next) {
        if (p->thread_id != id)
            continue;
        UmObject *old = p->async_exc;
        Um_XINCREF(exc);
        p->async_exc = exc;
        count++;
        if (old != nullptr) {
            if (nold < kDeferred)
                olds[nold++] = old;
            else
                Um_DECREF(old);
        }
    }
    head_release();
    for (int i = 0; i < nold; i++)
        Um_DECREF(olds[i]);
    return count;
}

// This and the three accessors below take no head lock, so the lists must not change while a
// caller walks them.
UmInterpreterState *UmInterpreterState_Head(void) { return interpreter_list; }

UmInterpreterState *UmInterpreterState_Next(UmInterpreterState *interp) { return interp->next; }

UmThreadState *UmInterpreterState_ThreadHead(UmInterpreterState *interp) {
    return interp->tstate_head;
}

UmThreadState *UmThreadState_Next(UmThreadState *tstate) { return tstate->next; }

void _UmThreadState_AutoInit(UmInterpreterState *interp, UmThreadState *tstate) {
    autoTLSkey = UmThread_CreateKey();
    autoInterp = interp;
    if (UmThread_SetKeyValue(autoTLSkey, tstate) < 0)
        Um_FatalError("Couldn't create autoTLSkey mapping");
    // This starting count belongs to the thread itself. A balanced AutoEnsure and AutoRelease go
    // from 1 to 2 and back to 1, so they do not reach 0 and delete the state.
    tstate->gilstate_counter = 1;
}

void _UmThreadState_AutoFini(void) {
    if (autoTLSkey != 0)
        UmThread_DeleteKey(autoTLSkey);
    autoTLSkey = 0;
    autoInterp = nullptr;
}

// Also returns null for a thread that has no state yet; it does not create one.
UmThreadState *UmThreadState_AutoGet(void) {
    if (autoInterp == nullptr || autoTLSkey == 0)
        return nullptr;
    return (UmThreadState *)UmThread_GetKeyValue(autoTLSkey);
}

UmGILState_STATE UmThreadState_AutoEnsure(void) {
    if (autoInterp == nullptr || autoTLSkey == 0)
        Um_FatalError("Couldn't create thread-state for new thread");
    UmThreadState *tcur = (UmThreadState *)UmThread_GetKeyValue(autoTLSkey);
    bool current;
    if (tcur == nullptr) {
        tcur = UmThreadState_New(autoInterp);
        if (tcur == nullptr)
            Um_FatalError("Couldn't create thread-state for new thread");
        if (UmThread_SetKeyValue(autoTLSkey, tcur) < 0)
            Um_FatalError("Couldn't create autoTLSkey mapping");
        // A state made just now can't be current, so the interpreter lock still has to be taken
        // below.
        current = false;
    } else {
        current = tcur == UmThreadState_Current;
    }
    if (!current)
        UmEval_RestoreThread(tcur);
    ++tcur->gilstate_counter;
    // The caller hands this value to the matching AutoRelease, which uses it to put the lock back
    // as it was found.
    return current ? UmGILState_LOCKED : UmGILState_UNLOCKED;
}

void UmThreadState_AutoRelease(UmGILState_STATE oldstate) {
    UmThreadState *tcur =
        autoTLSkey != 0 ? (UmThreadState *)UmThread_GetKeyValue(autoTLSkey) : nullptr;
    if (tcur == nullptr)
        Um_FatalError("auto-releasing thread-state, but no thread-state for this thread");
    if (tcur != UmThreadState_Current)
        Um_FatalError("This thread state must be current when releasing");
    --tcur->gilstate_counter;
    if (tcur->gilstate_counter == 0) {
        // Cleared while the lock is still held: destructors may run.
        UmThreadState_Clear(tcur);
        UmThreadState_DeleteCurrent();
        // Removes the mapping to the freed state, so that a later AutoEnsure on this thread makes
        // a new one. Nothing after UmThreadState_DeleteCurrent may touch tcur.
        UmThread_DeleteKeyValue(autoTLSkey);
    } else if (oldstate == UmGILState_UNLOCKED) {
        // An outer call is still open here, or the state came from _UmThreadState_AutoInit. The
        // lock is given back if the matching AutoEnsure had to take it; after UmGILState_LOCKED it
        // stays held.
        UmEval_ReleaseThread(tcur);
    }
}
