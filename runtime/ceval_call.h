// The call layer as the evaluation loop sees it: the call instructions work
// on the loop's value stack, which they receive by address.
#ifndef UM_RUNTIME_CEVAL_CALL_H
#define UM_RUNTIME_CEVAL_CALL_H

#include "Umbrix.h"

// Flags of the extended call instructions (opcode - CALL_FUNCTION).
constexpr int UM_CALL_FLAG_VAR = 1;
constexpr int UM_CALL_FLAG_KW = 2;

// CALL_FUNCTION: the callable and its arguments are on the stack below
// *pp_stack; all of them are popped (the callable slot included) and the
// result is returned (new reference, or null with the error set).
UmObject *_UmEval_CallFunction(UmThreadState *tstate, UmObject ***pp_stack, int oparg);

// CALL_FUNCTION_VAR, _KW and _VAR_KW, with the flags above; pops like
// _UmEval_CallFunction.
UmObject *_UmEval_CallFunctionExt(UmThreadState *tstate, UmObject ***pp_stack, int flags, int oparg);

// Calls a trace or profile hook by the hook-calling rule: not while a hook
// of the thread runs already, and with tracing off during the call. The
// result is the hook's: nonzero when it raised.
int _UmEval_CallTrace(Um_tracefunc func, UmObject *obj, UmFrameObject *frame, int what, UmObject *arg);

// A new frame for the code with the arguments bound to its parameters (the
// arrays are borrowed), as UmEval_EvalCodeEx binds them, before it runs
// the frame or makes a generator of it; null with the error set. The
// globals and the code must be valid.
UmFrameObject *_UmEval_BindFrame(UmCodeObject *co, UmObject *globals, UmObject *locals, UmObject **args,
                                 int argcount, UmObject **kws, int kwcount, UmObject **defs, int defcount,
                                 UmObject *closure);

// Whether a code object's flags allow the plain-function fast path: no
// *args, **kwargs, generator, cells or free variables. The future-feature
// bits do not change how arguments bind.
inline bool _UmEval_IsSimpleCode(const UmCodeObject *co) {
    constexpr int kBindingFlags =
        CO_OPTIMIZED | CO_NEWLOCALS | CO_VARARGS | CO_VARKEYWORDS | CO_GENERATOR | CO_NOFREE;
    return (co->co_flags & kBindingFlags) == (CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE);
}

// Whether a call of the code with n positional arguments (and no defaults
// to fill in) binds them to its first n fast locals and nothing else.
inline bool _UmEval_SimpleCall(const UmCodeObject *co, int n) {
    return co->co_argcount == n && _UmEval_IsSimpleCode(co) && co->co_nlocals >= n;
}

#endif  // UM_RUNTIME_CEVAL_CALL_H
