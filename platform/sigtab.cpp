// The platform's signal numbers (SIGINT is 295) and the host's.
#include "umsignal.h"

#include <signal.h>

namespace {

struct SignalPair {
    int platform;
    int host;
};

constexpr SignalPair kSignals[] = {
    {UM_SIGABRT, SIGABRT}, {UM_SIGFPE, SIGFPE},   {UM_SIGILL, SIGILL},   {UM_SIGSEGV, SIGSEGV},
    {UM_SIGTERM, SIGTERM}, {UM_SIGALRM, SIGALRM}, {UM_SIGHUP, SIGHUP},   {UM_SIGINT, SIGINT},
    {UM_SIGKILL, SIGKILL}, {UM_SIGPIPE, SIGPIPE}, {UM_SIGQUIT, SIGQUIT}, {UM_SIGUSR1, SIGUSR1},
    {UM_SIGUSR2, SIGUSR2}, {UM_SIGTRAP, SIGTRAP}, {UM_SIGPROF, SIGPROF},
};

}  // namespace

// Returns 0 for a number the table lacks, which no host signal uses; 295 gives the host's SIGINT.
int UmOS_SignalToHost(int platform_signal) {
    for (const SignalPair &p : kSignals) {
        if (p.platform == platform_signal)
            return p.host;
    }
    return 0;
}

// The reverse search, also with 0 for a signal that has no entry. UmOS_WaitStatusFromHost relies
// on that 0 to fall back to the host's own number.
int UmOS_SignalFromHost(int host_signal) {
    for (const SignalPair &p : kSignals) {
        if (p.host == host_signal)
            return p.platform;
    }
    return 0;
}
