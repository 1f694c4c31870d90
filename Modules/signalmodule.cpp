// The signal module. So far it holds the mark of a tripped SIGINT that
// line input polls; handlers that set it are installed once the module's
// functions exist, and until then SIGINT keeps its default action.
#include <csignal>

#include "Umbrix.h"
#include "intrcheck.h"

namespace {

volatile sig_atomic_t sigint_tripped = 0;

}  // namespace

extern "C" {

int UmOS_InterruptOccurred(void) {
    if (!sigint_tripped)
        return 0;
    sigint_tripped = 0;
    return 1;
}

}  // extern "C"
