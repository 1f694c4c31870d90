// Frames for calls of plain functions as the evaluation loop makes and
// releases them. Each code object that has a private copy of its
// instructions keeps a few released frames there (its zombies), whose
// layout already fits the code: the next call fills in only what changes.
// Only frameobject.cpp and the loop use this.
#ifndef UM_FRAMEOBJECT_IMPL_HPP
#define UM_FRAMEOBJECT_IMPL_HPP

#include "Umbrix.h"
#include "frameobject.h"
#include "numfree_impl.hpp"
#include "../runtime/ceval_quick.h"

// A zombie of code co (with private copy q) made the frame of a call
// from the current frame with globals: new reference, every fast local
// empty. Null when there is none, or the caller runs with other globals
// (the frame takes the caller's builtins over). Nothing can fail.
//
// The frame is not tracked by the collector, and borrows its caller, its
// builtins and its globals from the caller (which holds them, or borrows
// them from its own caller, for longer): while it runs, its thread's
// frame chain reaches it. It becomes an ordinary frame (_UmFrame_Escape)
// when the collector is to see it, and at its release unless it goes back
// to the zombies: every frame that the collector does not track while it
// lives is such a one. It must be released with _UmFrame_ReleaseCalled.
inline UmFrameObject *_UmFrame_FromZombie(UmThreadState *tstate, UmCodeObject *co, _UmQuickCode *q,
                                          UmObject *globals) {
    UmFrameObject *f = q->zombie;
    UmFrameObject *back = tstate->frame;
    if (f == nullptr || back == nullptr || back->f_globals != globals)
        return nullptr;
    q->zombie = f->f_back;
    q->nzombies--;
    f->ob_refcnt = 1;
    f->f_back = back;
    f->f_builtins = back->f_builtins;
    f->f_globals = globals;
    Um_INCREF(co);
    f->f_tstate = tstate;
    f->f_lasti = -1;
    f->f_lineno = co->co_firstlineno;
    f->f_restricted = back->f_restricted;
    f->f_iblock = 0;
    f->f_stacktop = f->f_valuestack;
    return f;
}

// Makes a running frame taken from the zombies an ordinary one, which owns
// its caller, builtins and globals and is tracked by the collector;
// nothing for any other frame.
inline void _UmFrame_Escape(UmFrameObject *f) {
    if (_UmObject_GC_IS_TRACKED(f))
        return;
    Um_XINCREF(f->f_back);
    Um_INCREF(f->f_builtins);
    Um_INCREF(f->f_globals);
    _UmObject_GC_TRACK_inline(f);
}

// The frame of a call of code co (with private copy q, which may be null)
// that _UmFrame_NewForCall could make: a zombie of the code when it has
// one for these globals, which borrows as _UmFrame_FromZombie says, else a
// new ordinary frame. New reference, null with the error set; released
// with _UmFrame_ReleaseCalled, or made ordinary first (_UmFrame_Escape)
// by a caller that releases it in any other way.
inline UmFrameObject *_UmFrame_ForCall(UmThreadState *tstate, UmCodeObject *co, _UmQuickCode *q,
                                       UmObject *globals) {
    if (q != nullptr) {
        if (UmFrameObject *z = _UmFrame_FromZombie(tstate, co, q, globals))
            return z;
    }
    return _UmFrame_NewForCall(tstate, co, globals);
}

// Keeps a released frame (which holds no references) as a zombie of its
// code; false when the code keeps enough already.
inline bool _UmFrame_KeepZombie(UmFrameObject *f, _UmQuickCode *q) {
    if (q->nzombies >= kQuickMaxZombies)
        return false;
    f->f_back = q->zombie;
    q->zombie = f;
    q->nzombies++;
    return true;
}

// Releases the last reference to a frame that has returned and holds
// nothing but its locals (no locals mapping, trace function, saved
// exception or suspended stack), keeping it as a zombie of its code when
// the code has room; false, with nothing done, for any other frame.
// Frames keep their code's layout: whether one fits the zombies of its
// code is the code's property (see _UmQuick_Make).
__attribute__((always_inline)) inline bool _UmFrame_ReleaseToZombie(UmFrameObject *f) {
    UmCodeObject *co = f->f_code;
    _UmQuickCode *q = co->co_quick;
    // One test for the four fields that must be empty; _UmQuick_None and
    // code whose frames have another layout count as full.
    if (f->ob_refcnt != 1 ||
        ((uintptr_t)f->f_locals | (uintptr_t)f->f_trace | (uintptr_t)f->f_exc_type | (uintptr_t)f->f_stacktop) != 0 ||
        q == nullptr || q->nzombies >= kQuickMaxZombies)
        return false;
    // An untracked frame borrows what an ordinary one owns.
    bool owner = _UmObject_GC_IS_TRACKED(f);
    if (owner)
        _UmObject_GC_UNTRACK_inline(f);
    f->ob_refcnt = 0;
    UmObject **p = f->f_localsplus;
    for (int i = f->f_nlocals; --i >= 0; ++p) {
        if (UmObject *v = *p) {
            *p = nullptr;
            _UmNumber_DecRef(v);
        }
    }
    UmFrameObject *back = f->f_back;
    UmObject *builtins = f->f_builtins, *globals = f->f_globals;
    // A finaliser run by a local may have called the code again.
    if (!_UmFrame_KeepZombie(f, q))
        UmObject_GC_Del(f);
    if (owner) {
        Um_XDECREF(back);
        Um_DECREF(builtins);
        Um_DECREF(globals);
    }
    // Last: the code may go, and its copy with the zombie.
    Um_DECREF(co);
    return true;
}

// Releases the caller's reference to a frame that a call made and that
// has returned. One that does not become a zombie becomes an ordinary
// frame first: it may outlive the call (a traceback or a script holds it),
// and the deallocation releases what an ordinary frame owns.
__attribute__((always_inline)) inline void _UmFrame_ReleaseCalled(UmFrameObject *f) {
    if (_UmFrame_ReleaseToZombie(f))
        return;
    _UmFrame_Escape(f);
    Um_DECREF(f);
}

// The same as a nested call: its finalisers count towards the recursion
// depth.
__attribute__((always_inline)) inline void _UmFrame_ReleaseReturned(UmThreadState *tstate, UmFrameObject *f) {
    ++tstate->recursion_depth;
    _UmFrame_ReleaseCalled(f);
    --tstate->recursion_depth;
}

#endif  // UM_FRAMEOBJECT_IMPL_HPP
