// Running the script-level handlers of signals that arrived. The signal
// module installs the handlers and the low-level platform handler; this
// part only keeps the table and runs what is tripped.
#include "Umbrix.h"
#include "umsignal.h"
#include "intrcheck.h"

#include <csignal>

extern "C" {
UmSignalEntry _UmSignal_Table[UM_NSIG];
volatile int _UmSignal_Pending = 0;
long _UmSignal_MainThread = 0;
}

namespace {

int run_tripped_handlers(void *) { return UmErr_CheckSignals(); }

}  // namespace

void _UmSignal_Trip(int signum) {
    if (signum <= 0 || signum >= UM_NSIG)
        return;
    _UmSignal_Table[signum].tripped = 1;
    _UmSignal_Pending = 1;
    // A full queue drops the request; the entry stays tripped and the next
    // poll runs it.
    UmEval_AddPendingCall(run_tripped_handlers, nullptr);
}

// Runs the handlers of tripped signals in increasing number order, in the
// main thread only. A handler that raises stops the run with its exception
// pending; the signals after it are handled at the next poll.
int UmErr_CheckSignals(void) {
    if (!_UmSignal_Pending)
        return 0;
    if (_UmSignal_MainThread != 0 && UmThread_GetThreadIdent() != _UmSignal_MainThread)
        return 0;
    UmObject *frame = (UmObject *)UmEval_GetFrame();
    if (frame == nullptr)
        frame = Um_None;
    for (int i = 1; i < UM_NSIG; i++) {
        if (!_UmSignal_Table[i].tripped)
            continue;
        UmObject *handler = _UmSignal_Table[i].handler;
        if (handler == nullptr || handler == Um_None) {
            _UmSignal_Table[i].tripped = 0;
            continue;
        }
        UmObject *args = Um_BuildValue("(iO)", i, frame);
        if (args == nullptr)
            return -1;
        _UmSignal_Table[i].tripped = 0;
        UmObject *result = UmEval_CallObject(handler, args);
        Um_DECREF(args);
        if (result == nullptr)
            return -1;
        Um_DECREF(result);
    }
    _UmSignal_Pending = 0;
    return 0;
}

void UmErr_SetInterrupt(void) { _UmSignal_Trip(UM_SIGINT); }

// Until the signal module installs handlers, SIGINT keeps its default
// action and nothing trips this mark; line input polls it.
namespace {
volatile sig_atomic_t sigint_tripped = 0;
}  // namespace

int UmOS_InterruptOccurred(void) {
    if (!sigint_tripped)
        return 0;
    sigint_tripped = 0;
    return 1;
}
