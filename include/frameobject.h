/* Frames: the activation record of one run of a code object, with its
   namespaces, fast locals, cells, value stack and block stack. */
#ifndef UM_FRAMEOBJECT_H
#define UM_FRAMEOBJECT_H

#include "object.h"
#include "code.h"
#include "umstate.h"

UM_BEGIN_DECLS

/* One block-stack entry: the opcode that pushed it (SETUP_LOOP,
   SETUP_EXCEPT, SETUP_FINALLY or a kind of the evaluation loop's own), the
   code offset of its handler or loop exit, and the value-stack depth to
   restore when the block is left. */
typedef struct {
    int b_type;
    int b_handler;
    int b_level;
} UmTryBlock;

#define CO_MAXBLOCKS 20

/* ob_size is the capacity of f_localsplus in slots. Object fields own a
   reference unless marked borrowed; empty fields are null. A running frame
   of a plain call that the collector does not track borrows f_back,
   f_builtins and f_globals from its caller until it becomes an ordinary
   frame (Objects/frameobject_impl.hpp). */
typedef struct _frame {
    UmObject_VAR_HEAD
    struct _frame *f_back;      /* calling frame, or null */
    UmCodeObject *f_code;
    UmObject *f_builtins;
    UmObject *f_globals;
    UmObject *f_locals;         /* null for optimised code until needed */
    UmObject **f_valuestack;    /* first value-stack slot */
    UmObject **f_stacktop;      /* past the last live slot of a suspended frame */
    UmObject *f_trace;
    UmObject *f_exc_type, *f_exc_value, *f_exc_traceback;
    UmThreadState *f_tstate;    /* borrowed: the thread state that made it */
    int f_lasti;                /* offset of the last instruction started, -1 before */
    int f_lineno;               /* exact only while tracing */
    int f_restricted;           /* 1 when f_builtins is not the interpreter's */
    int f_iblock;               /* block-stack entries in use */
    UmTryBlock f_blockstack[CO_MAXBLOCKS];
    int f_nlocals;
    int f_ncells;
    int f_nfreevars;
    int f_stacksize;
    UmObject *f_localsplus[1];  /* locals, cells, free variables, value stack */
} UmFrameObject;

UmAPI_DATA(UmTypeObject) UmFrame_Type;

/* Frames cannot be subclassed: the test is exact. */
#define UmFrame_Check(op) ((op)->ob_type == &UmFrame_Type)

/* Released frames kept for reuse. */
#define UM_FRAME_MAXFREELIST 200

UmAPI_FUNC(UmFrameObject *) UmFrame_New(UmThreadState *, UmCodeObject *, UmObject *, UmObject *);
/* UmFrame_New for the call of a function whose code has no cells, no free
   variables and optimised new locals, with no locals given. */
UmAPI_FUNC(UmFrameObject *) _UmFrame_NewForCall(UmThreadState *, UmCodeObject *, UmObject *);
UmAPI_FUNC(void) UmFrame_BlockSetup(UmFrameObject *, int, int, int);
UmAPI_FUNC(UmTryBlock *) UmFrame_BlockPop(UmFrameObject *);
UmAPI_FUNC(void) UmFrame_FastToLocals(UmFrameObject *);
UmAPI_FUNC(void) UmFrame_LocalsToFast(UmFrameObject *, int);
UmAPI_FUNC(int) _UmFrame_Init(void);
UmAPI_FUNC(void) UmFrame_Fini(void);
/* Has the collector track every running frame of every thread that it
   does not track yet (the frames of calls of plain functions run
   untracked), for a look at all tracked objects. */
UmAPI_FUNC(void) _UmFrame_TrackRunning(void);
/* The number of frames on the free list (for tests). */
UmAPI_FUNC(int) _UmFrame_FreeListSize(void);

/* A frame whose trace function is handling its "line" event is the only one
   whose f_lineno may be assigned. The evaluation loop brackets that call
   with these two; the mark lives on the caller's stack, and one mark per
   thread can be active, so the marks form a list. */
typedef struct _UmLineEventMark {
    struct _frame *frame;
    struct _UmLineEventMark *prev, *next;
} _UmLineEventMark;
UmAPI_FUNC(void) _UmFrame_EnterLineEvent(_UmLineEventMark *, struct _frame *);
UmAPI_FUNC(void) _UmFrame_LeaveLineEvent(_UmLineEventMark *);

UM_END_DECLS

#endif /* UM_FRAMEOBJECT_H */
