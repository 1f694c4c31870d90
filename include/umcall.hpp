// The call scope of C functions, for the call machinery and the evaluation
// loop's fast paths (C++ only).
#ifndef UM_UMCALL_HPP
#define UM_UMCALL_HPP

#include "Umbrix.h"

// Makes a call of a C function: call() runs the function and returns its
// result, which is passed back. The pins of buffer memory that it took are
// released when it returns (umpin.h). Every path that calls a C function
// (a built-in function or method, a method descriptor, a slot wrapper, a
// type's tp_new and tp_init) runs it through this scope; the cost when no
// pin was taken is one compare.
template <class Call>
inline UmObject *_UmEval_CallNative(UmThreadState *tstate, Call &&call) {
    int mark = _UmBuffer_PinMark(tstate);
    UmObject *result = call();
    _UmBuffer_EndPins(tstate, mark);
    return result;
}

#endif  // UM_UMCALL_HPP
