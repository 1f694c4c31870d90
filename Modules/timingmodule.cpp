// The timing module: one interval, from start() to finish(), measured with
// microsecond resolution and read in seconds, milliseconds or
// microseconds.
#include "Umbrix.h"
#include "ummodule.hpp"

#include <sys/time.h>

namespace {

// Seconds and microseconds; the differences are computed in 64 bits, so
// that a long interval in microseconds becomes a long rather than wrapping.
struct Stamp {
    long long sec;
    long long usec;
};

Stamp timing_start = {0, 0};
Stamp timing_stop = {0, 0};

Stamp now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return Stamp{tv.tv_sec, tv.tv_usec};
}

UmObject *none() {
    Um_INCREF(Um_None);
    return Um_None;
}

UmObject *timing_start_fn(UmObject *, UmObject *) {
    timing_start = now();
    return none();
}

// The stop time borrows a second when its microseconds are below the
// start's, so that the microsecond difference is never negative.
UmObject *timing_finish(UmObject *, UmObject *) {
    timing_stop = now();
    if (timing_stop.usec < timing_start.usec) {
        timing_stop.usec += 1000000;
        timing_stop.sec -= 1;
    }
    return none();
}

UmObject *timing_seconds(UmObject *, UmObject *) {
    return um_int_or_long((timing_stop.sec - timing_start.sec) +
                          (timing_stop.usec - timing_start.usec) / 1000000);
}

UmObject *timing_milli(UmObject *, UmObject *) {
    return um_int_or_long((timing_stop.sec - timing_start.sec) * 1000 +
                          (timing_stop.usec - timing_start.usec) / 1000);
}

UmObject *timing_micro(UmObject *, UmObject *) {
    return um_int_or_long((timing_stop.sec - timing_start.sec) * 1000000 +
                          (timing_stop.usec - timing_start.usec));
}

UmMethodDef timing_methods[] = {
    {"start", timing_start_fn, METH_NOARGS, nullptr},
    {"finish", timing_finish, METH_NOARGS, nullptr},
    {"seconds", timing_seconds, METH_NOARGS, nullptr},
    {"milli", timing_milli, METH_NOARGS, nullptr},
    {"micro", timing_micro, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleSpec timing_module = {
    .name = "timing",
    .methods = timing_methods,
};

}  // namespace

extern "C" void inittiming(void) { _UmModule_FromSpec(timing_module); }
