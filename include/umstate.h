/* Interpreter and thread states. */
#ifndef UM_UMSTATE_H
#define UM_UMSTATE_H

#include "object.h"

UM_BEGIN_DECLS

struct _ts;
struct _is;
struct _frame;

typedef struct _is {
    struct _is *next;
    struct _ts *tstate_head;

    UmObject *modules;
    UmObject *sysdict;
    UmObject *builtins;

    UmObject *codec_search_path;
    UmObject *codec_search_cache;
    UmObject *codec_error_registry;

    int dlopenflags;
} UmInterpreterState;

/* Trace and profile hooks: (object, frame, event, argument) -> nonzero when
   the hook raised. */
typedef int (*Um_tracefunc)(UmObject *, struct _frame *, int, UmObject *);

#define UmTrace_CALL 0
#define UmTrace_EXCEPTION 1
#define UmTrace_LINE 2
#define UmTrace_RETURN 3
#define UmTrace_C_CALL 4
#define UmTrace_C_EXCEPTION 5
#define UmTrace_C_RETURN 6

typedef struct _ts {
    struct _ts *next;
    UmInterpreterState *interp;

    struct _frame *frame;
    int recursion_depth;
    int tracing;
    int use_tracing;

    Um_tracefunc c_profilefunc;
    Um_tracefunc c_tracefunc;
    UmObject *c_profileobj;
    UmObject *c_traceobj;

    UmObject *curexc_type;
    UmObject *curexc_value;
    UmObject *curexc_traceback;

    UmObject *exc_type;
    UmObject *exc_value;
    UmObject *exc_traceback;

    UmObject *dict;

    int tick_counter;
    int gilstate_counter;

    UmObject *async_exc;
    long thread_id;

    /* The native stack: the highest address the thread's activations have
       been measured from, and the address below which the stack is close
       to running out (see _UmEval_CStackExhausted). */
    uintptr_t c_stack_base;
    uintptr_t c_stack_limit;

    /* The pins of buffer memory the thread holds (umpin.h): pin_count
       records in pins, which has room for pin_room. */
    int pin_count;
    int pin_room;
    struct _UmPin *pins;
} UmThreadState;

UmAPI_FUNC(UmInterpreterState *) UmInterpreterState_New(void);
UmAPI_FUNC(void) UmInterpreterState_Clear(UmInterpreterState *);
UmAPI_FUNC(void) UmInterpreterState_Delete(UmInterpreterState *);

UmAPI_FUNC(UmThreadState *) UmThreadState_New(UmInterpreterState *);
UmAPI_FUNC(void) UmThreadState_Clear(UmThreadState *);
UmAPI_FUNC(void) UmThreadState_Delete(UmThreadState *);
UmAPI_FUNC(void) UmThreadState_DeleteCurrent(void);

UmAPI_FUNC(UmThreadState *) UmThreadState_Get(void);
UmAPI_FUNC(UmThreadState *) UmThreadState_Swap(UmThreadState *);
UmAPI_FUNC(UmObject *) UmThreadState_GetDict(void);
UmAPI_FUNC(int) UmThreadState_SetAsyncExc(long, UmObject *);

/* The current thread state: the one whose thread holds the interpreter
   lock, or null. */
UmAPI_DATA(UmThreadState *) UmThreadState_Current;
#define _UmThreadState_Current UmThreadState_Current
#define UmThreadState_GET() (UmThreadState_Current)

/* The automatic thread-state calls, for threads not made by the
   interpreter. */
typedef enum { UmGILState_LOCKED, UmGILState_UNLOCKED } UmGILState_STATE;
UmAPI_FUNC(UmGILState_STATE) UmThreadState_AutoEnsure(void);
UmAPI_FUNC(void) UmThreadState_AutoRelease(UmGILState_STATE);
UmAPI_FUNC(UmThreadState *) UmThreadState_AutoGet(void);
UmAPI_FUNC(void) _UmThreadState_AutoInit(UmInterpreterState *, UmThreadState *);
UmAPI_FUNC(void) _UmThreadState_AutoFini(void);

UmAPI_FUNC(UmInterpreterState *) UmInterpreterState_Head(void);
UmAPI_FUNC(UmInterpreterState *) UmInterpreterState_Next(UmInterpreterState *);
UmAPI_FUNC(UmThreadState *) UmInterpreterState_ThreadHead(UmInterpreterState *);
UmAPI_FUNC(UmThreadState *) UmThreadState_Next(UmThreadState *);

/* Every query of the current frame reads it through this hook; the first
   UmThreadState_New installs the default, which reads the frame field. */
typedef struct _frame *(*UmThreadFrameGetter)(UmThreadState *self_);
UmAPI_DATA(UmThreadFrameGetter) UmThreadState_FrameGetter;
#define _UmThreadState_GetFrame UmThreadState_FrameGetter

UM_END_DECLS

#endif /* UM_UMSTATE_H */
