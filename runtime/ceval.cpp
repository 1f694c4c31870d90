// The evaluation loop. Until the loop lands, running code reports that it
// cannot, so that the object core links and its tests run.
#include "Umbrix.h"

extern "C" UmObject *UmEval_EvalCodeEx(UmObject *, UmObject *, UmObject *, UmObject **, int, UmObject **, int,
                                       UmObject **, int, UmObject *) {
    UmErr_SetString(UmExc_SystemError, "the evaluation loop is not built yet");
    return nullptr;
}

extern "C" UmObject *UmEval_EvalCode(UmObject *co, UmObject *globals, UmObject *locals) {
    return UmEval_EvalCodeEx(co, globals, locals, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
}
