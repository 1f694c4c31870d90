// The signal module and the interpreter's whole signal machinery: the
// low-level handler that only marks a signal and queues a pending call,
// UmErr_CheckSignals that later runs the script-level handlers in the main
// thread, SIGINT's default handler raising KeyboardInterrupt, start-up and
// shutdown of signal handling, the interrupt mark that line input polls,
// and the re-establishment of the main thread after fork.
//
// Signal numbers are the platform's (SIGINT is 295, NSIG 320); the host's
// are reached through UmOS_SignalToHost/UmOS_SignalFromHost.
//
// The threads are cooperative: a wait of the main thread goes through the
// thread library (so that the other threads run), and a signal would not
// end it as it ends a blocking call. Such a wait (_UmOS_Select) watches a
// pipe into which the low-level handler writes a byte, for signals handled
// while another thread ran, and names the handled signals to the library,
// which catches them while every thread waits.
#include "Umbrix.h"
#include "intrcheck.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "umsignal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern "C" {
UmSignalEntry _UmSignal_Table[UM_NSIG];
volatile sig_atomic_t _UmSignal_Pending = 0;
long _UmSignal_MainThread = 0;
}

namespace {

// The process whose signals are recorded; a child of fork records nothing
// until UmOS_AfterFork makes it its own.
volatile pid_t main_pid = 0;

// The module's SIG_DFL and SIG_IGN (the ints 0 and -1): actions are told
// apart by identity with them. Owned, as is the default SIGINT handler.
UmObject *sig_dfl_object = nullptr;
UmObject *sig_ign_object = nullptr;
UmObject *int_handler_object = nullptr;

// SIGINT's platform action from before start-up, put back at shutdown.
UmOS_sighandler_t saved_sigint_action = SIG_DFL;
bool sigint_action_saved = false;

void signal_trip_handler(int host_signal);

// The host signals whose platform action is signal_trip_handler: the
// main thread's waits name them to the thread library (_UmOS_Select).
// Changed only by the main thread.
sigset_t trip_signals;

// Records the platform action just installed for a platform signal.
void note_action(int sig, UmOS_sighandler_t func) {
    int host = UmOS_SignalToHost(sig);
    if (host <= 0)
        return;
    if (func == signal_trip_handler)
        sigaddset(&trip_signals, host);
    else
        sigdelset(&trip_signals, host);
}

// The wake-up pipe, both ends non-blocking; -1 while there is none.
int wakeup_read = -1;
volatile sig_atomic_t wakeup_write = -1;

void close_wakeup_pipe() {
    int w = wakeup_write;
    wakeup_write = -1;
    if (w >= 0)
        close(w);
    if (wakeup_read >= 0)
        close(wakeup_read);
    wakeup_read = -1;
}

// Without a pipe (no descriptors left) signals still trip their handlers;
// only waits of the main thread are then not cut short.
void open_wakeup_pipe() {
    close_wakeup_pipe();
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    wakeup_read = fds[0];
    wakeup_write = fds[1];
}

// Bytes of signals whose handlers are about to run must not end a later
// wait.
void drain_wakeup_pipe() {
    if (wakeup_read < 0)
        return;
    char buf[64];
    int saved = errno;
    while (read(wakeup_read, buf, sizeof buf) > 0) {
    }
    errno = saved;
}

bool in_main_thread() {
    return _UmSignal_MainThread == 0 || UmThread_GetThreadIdent() == _UmSignal_MainThread;
}

int run_tripped_handlers(void *) { return UmErr_CheckSignals(); }

// Installed as the platform action of every signal with a script-level
// handler. sigaction keeps it installed; it touches no object, takes no
// lock and leaves errno as it found it.
void signal_trip_handler(int host_signal) {
    int saved = errno;
    if (getpid() == main_pid)
        _UmSignal_Trip(UmOS_SignalFromHost(host_signal));
    errno = saved;
}

// ---------------------------------------------------------------------------
// Script level

UmObject *signal_default_int_handler(UmObject *, UmObject *) {
    UmErr_SetNone(UmExc_KeyboardInterrupt);
    return nullptr;
}

UmObject *signal_alarm(UmObject *, UmObject *args) {
    int seconds;
    if (!UmArg_ParseTuple(args, "i:alarm", &seconds))
        return nullptr;
    return UmInt_FromLong((long)alarm((unsigned int)seconds));
}

// Other threads run during the wait in the main thread, which a signal
// ends. Elsewhere the platform's pause stops the whole process until a
// signal arrives, as it does on the platform.
UmObject *signal_pause(UmObject *, UmObject *) {
    {
        UmUnlockedScope unlocked;
        if (_UmSignal_MainThread != 0 && UmThread_GetThreadIdent() == _UmSignal_MainThread &&
            wakeup_read >= 0)
            _UmOS_Select(0, nullptr, nullptr, nullptr, -1);
        else
            pause();
    }
    if (UmErr_CheckSignals())
        return nullptr;
    Um_INCREF(Um_None);
    return Um_None;
}

bool check_signal_number(int sig) {
    if (sig < 1 || sig >= UM_NSIG) {
        UmErr_SetString(UmExc_ValueError, "signal number out of range");
        return false;
    }
    return true;
}

UmObject *signal_signal(UmObject *, UmObject *args) {
    int sig;
    UmObject *action;
    if (!UmArg_ParseTuple(args, "iO:signal", &sig, &action))
        return nullptr;
    if (!in_main_thread()) {
        UmErr_SetString(UmExc_ValueError, "signal only works in main thread");
        return nullptr;
    }
    if (!check_signal_number(sig))
        return nullptr;
    UmOS_sighandler_t func;
    if (action == sig_ign_object) {
        func = SIG_IGN;
    } else if (action == sig_dfl_object) {
        func = SIG_DFL;
    } else if (UmCallable_Check(action)) {
        func = signal_trip_handler;
    } else {
        UmErr_SetString(UmExc_TypeError,
                        "signal handler must be signal.SIG_IGN, signal.SIG_DFL, or a callable object");
        return nullptr;
    }
    // A number with no host signal is refused as an unknown signal is.
    if (UmOS_SignalToHost(sig) == 0)
        errno = EINVAL;
    if (UmOS_setsig(sig, func) == SIG_ERR) {
        UmErr_SetFromErrno(UmExc_RuntimeError);
        return nullptr;
    }
    note_action(sig, func);
    UmSignalEntry &entry = _UmSignal_Table[sig];
    entry.tripped = 0;
    UmObject *old = entry.handler;
    Um_INCREF(action);
    entry.handler = action;
    if (old == nullptr) {
        old = Um_None;
        Um_INCREF(old);
    }
    return old;
}

UmObject *signal_getsignal(UmObject *, UmObject *args) {
    int sig;
    if (!UmArg_ParseTuple(args, "i:getsignal", &sig))
        return nullptr;
    if (!check_signal_number(sig))
        return nullptr;
    UmObject *handler = _UmSignal_Table[sig].handler;
    if (handler == nullptr)
        handler = Um_None;
    Um_INCREF(handler);
    return handler;
}

const char module_doc[] =
    "This module provides mechanisms to use signal handlers in Umbrix.\n"
    "\n"
    "Functions:\n"
    "\n"
    "alarm() -- cause SIGALRM after a specified time [Unix only]\n"
    "signal() -- set the action for a given signal\n"
    "getsignal() -- get the signal action for a given signal\n"
    "pause() -- wait until a signal arrives [Unix only]\n"
    "default_int_handler() -- default SIGINT handler\n"
    "\n"
    "Constants:\n"
    "\n"
    "SIG_DFL -- used to refer to the system default handler\n"
    "SIG_IGN -- used to ignore the signal\n"
    "NSIG -- number of defined signals\n"
    "\n"
    "SIGINT, SIGTERM, etc. -- signal numbers\n"
    "\n"
    "*** IMPORTANT NOTICE ***\n"
    "A signal handler function is called with two arguments:\n"
    "the first is the signal number, the second is the interrupted stack frame.";

const char alarm_doc[] =
    "alarm(seconds)\n"
    "\n"
    "Arrange for SIGALRM to arrive after the given number of seconds.";

const char signal_doc[] =
    "signal(sig, action) -> action\n"
    "\n"
    "Set the action for the given signal.  The action can be SIG_DFL,\n"
    "SIG_IGN, or a callable Umbrix object.  The previous action is\n"
    "returned.  See getsignal() for possible return values.\n"
    "\n"
    "*** IMPORTANT NOTICE ***\n"
    "A signal handler function is called with two arguments:\n"
    "the first is the signal number, the second is the interrupted stack frame.";

const char getsignal_doc[] =
    "getsignal(sig) -> action\n"
    "\n"
    "Return the current action for the given signal.  The return value can be:\n"
    "SIG_IGN -- if the signal is being ignored\n"
    "SIG_DFL -- if the default action for the signal is in effect\n"
    "None -- if an unknown handler is in effect\n"
    "anything else -- the callable Umbrix object used as a handler";

const char pause_doc[] =
    "pause()\n"
    "\n"
    "Wait until a signal arrives.";

const char default_int_handler_doc[] =
    "default_int_handler(...)\n"
    "\n"
    "The default handler for SIGINT installed by Umbrix.\n"
    "It raises KeyboardInterrupt.";

UmMethodDef signal_methods[] = {
    {"alarm", signal_alarm, METH_VARARGS, alarm_doc},
    {"signal", signal_signal, METH_VARARGS, signal_doc},
    {"getsignal", signal_getsignal, METH_VARARGS, getsignal_doc},
    {"pause", signal_pause, METH_NOARGS, pause_doc},
    {"default_int_handler", signal_default_int_handler, METH_VARARGS, default_int_handler_doc},
    {nullptr, nullptr, 0, nullptr},
};

constexpr UmIntConstant signal_constants[] = {
    {"SIG_DFL", 0},
    {"SIG_IGN", -1},
    {"NSIG", UM_NSIG},
    {"SIGHUP", UM_SIGHUP},
    {"SIGINT", UM_SIGINT},
    {"SIGQUIT", UM_SIGQUIT},
    {"SIGILL", UM_SIGILL},
    {"SIGTRAP", UM_SIGTRAP},
    {"SIGABRT", UM_SIGABRT},
    {"SIGFPE", UM_SIGFPE},
    {"SIGKILL", UM_SIGKILL},
    {"SIGSEGV", UM_SIGSEGV},
    {"SIGPIPE", UM_SIGPIPE},
    {"SIGALRM", UM_SIGALRM},
    {"SIGTERM", UM_SIGTERM},
    {"SIGUSR1", UM_SIGUSR1},
    {"SIGUSR2", UM_SIGUSR2},
    {"SIGPROF", UM_SIGPROF},
};

// Replaces *slot with the module's attribute `name` (a new reference).
int fetch_attribute(UmObject *dict, const char *name, UmObject **slot) {
    UmObject *value = UmDict_GetItemString(dict, name);
    if (value == nullptr) {
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_SystemError, "signal module set-up failed");
        return -1;
    }
    Um_INCREF(value);
    Um_XDECREF(*slot);
    *slot = value;
    return 0;
}

// The table from the platform's actions. An entry whose platform action is
// the module's own handler keeps its script-level handler: that is a
// second initialisation, and the handler is still installed.
void fill_signal_table() {
    _UmSignal_Table[0].tripped = 0;
    for (int sig = 1; sig < UM_NSIG; sig++) {
        UmSignalEntry &entry = _UmSignal_Table[sig];
        entry.tripped = 0;
        UmOS_sighandler_t action = UmOS_getsig(sig);
        if (action == signal_trip_handler && entry.handler != nullptr)
            continue;
        UmObject *handler =
            action == SIG_IGN ? sig_ign_object : action == SIG_DFL ? sig_dfl_object : Um_None;
        Um_INCREF(handler);
        Um_XDECREF(entry.handler);
        entry.handler = handler;
    }
}

int finish_signal_module(UmObject *module) {
    UmObject *dict = UmModule_GetDict(module);
    if (fetch_attribute(dict, "SIG_DFL", &sig_dfl_object) < 0 ||
        fetch_attribute(dict, "SIG_IGN", &sig_ign_object) < 0 ||
        fetch_attribute(dict, "default_int_handler", &int_handler_object) < 0)
        return -1;
    fill_signal_table();
    UmSignalEntry &sigint = _UmSignal_Table[UM_SIGINT];
    if (sigint.handler == sig_dfl_object) {
        Um_INCREF(int_handler_object);
        Um_DECREF(sigint.handler);
        sigint.handler = int_handler_object;
        UmOS_sighandler_t previous = UmOS_setsig(UM_SIGINT, signal_trip_handler);
        if (previous != SIG_ERR) {
            note_action(UM_SIGINT, signal_trip_handler);
            if (!sigint_action_saved) {
                saved_sigint_action = previous;
                sigint_action_saved = true;
            }
        }
    }
    return 0;
}

// Errors past the creation of the module do not end its set-up: they are
// left set for the caller.
const UmModuleSpec signal_module = {
    .name = "signal",
    .doc = module_doc,
    .methods = signal_methods,
    .int_constants = signal_constants,
    .init = finish_signal_module,
    .constants_rule = UmInitRule::carry_on,
};

}  // namespace

// ---------------------------------------------------------------------------
// Interpreter level

void _UmSignal_Trip(int signum) {
    if (signum <= 0 || signum >= UM_NSIG)
        return;
    int saved = errno;
    _UmSignal_Table[signum].tripped = 1;
    _UmSignal_Pending = 1;
    // A full queue drops the request; the entry stays tripped and the next
    // poll runs it.
    UmEval_AddPendingCall(run_tripped_handlers, nullptr);
    int w = wakeup_write;
    if (w >= 0) {
        // A full pipe already holds a byte that ends the wait.
        ssize_t n = write(w, "", 1);
        (void)n;
    }
    errno = saved;
}

// Runs the handlers of tripped signals in increasing number order, in the
// main thread only. The pending mark is cleared before the scan, so that a
// signal arriving while a handler runs is not lost, and set again when a
// handler fails, so that those after it run at the next poll. Only
// callables are called: SIGINT's SIG_DFL raises KeyboardInterrupt, any
// other action does nothing.
int UmErr_CheckSignals(void) {
    if (!_UmSignal_Pending)
        return 0;
    if (!in_main_thread())
        return 0;
    _UmSignal_Pending = 0;
    drain_wakeup_pipe();
    UmObject *frame = (UmObject *)UmEval_GetFrame();
    if (frame == nullptr)
        frame = Um_None;
    for (int sig = 1; sig < UM_NSIG; sig++) {
        UmSignalEntry &entry = _UmSignal_Table[sig];
        if (!entry.tripped)
            continue;
        UmObject *handler = entry.handler;
        if (handler == nullptr || handler == sig_dfl_object || handler == sig_ign_object ||
            !UmCallable_Check(handler)) {
            entry.tripped = 0;
            if (sig == UM_SIGINT && handler != nullptr && handler == sig_dfl_object) {
                UmErr_SetNone(UmExc_KeyboardInterrupt);
                _UmSignal_Pending = 1;
                return -1;
            }
            continue;
        }
        UmObject *args = Um_BuildValue("(iO)", sig, frame);
        if (args == nullptr) {
            _UmSignal_Pending = 1;
            return -1;
        }
        entry.tripped = 0;
        // The handler may replace itself while it runs.
        UmRef keep = UmRef::borrow(handler);
        UmObject *result = UmEval_CallObject(handler, args);
        Um_DECREF(args);
        if (result == nullptr) {
            _UmSignal_Pending = 1;
            return -1;
        }
        Um_DECREF(result);
    }
    return 0;
}

void UmErr_SetInterrupt(void) { _UmSignal_Trip(UM_SIGINT); }

int UmOS_InterruptOccurred(void) {
    if (!_UmSignal_Table[UM_SIGINT].tripped || !in_main_thread())
        return 0;
    _UmSignal_Table[UM_SIGINT].tripped = 0;
    return 1;
}

namespace {

// The commands of os.system that run while threads exist share SIGINT and
// SIGQUIT ignored, from the start of the first to the end of the last:
// their count, and the two actions from before the first. The count
// changes only with the interpreter lock given up, in a thread that has
// the processor to itself until it waits.
struct CommandSignal {
    int host;
    struct sigaction before;
};
CommandSignal command_signals[] = {{SIGINT, {}}, {SIGQUIT, {}}};
int commands_running = 0;

// When the commands start ignoring or stop, a wait of the main thread
// (main_waiting) is woken through the wake-up pipe, to be made again with
// the signals to name then; woken_for_commands says that a byte of the
// pipe is for that, not for a signal.
bool main_waiting = false;
bool woken_for_commands = false;

void commands_changed() {
    int w = wakeup_write;
    if (main_waiting && w >= 0) {
        int saved = errno;
        // A full pipe already holds a byte that ends the wait.
        ssize_t n = write(w, "", 1);
        (void)n;
        errno = saved;
        woken_for_commands = true;
    }
}

// The signals that the main thread's waits name to the thread library: those
// whose platform action is the trip handler, less those that the commands
// ignore while they run; the library would catch those too, in place of the
// ignoring.
sigset_t waited_signals() {
    sigset_t signals = trip_signals;
    if (commands_running > 0) {
        for (const CommandSignal &s : command_signals)
            sigdelset(&signals, s.host);
    }
    return signals;
}

long long microseconds_since(const struct timespec &start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)(now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000;
}

}  // namespace

void _UmOS_IgnoreInterruptsForCommand(sigset_t *child_defaults) {
    if (commands_running++ == 0) {
        struct sigaction ignore;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (CommandSignal &s : command_signals)
            sigaction(s.host, &ignore, &s.before);
        commands_changed();
    }
    for (const CommandSignal &s : command_signals) {
        if (s.before.sa_handler != SIG_IGN)
            sigaddset(child_defaults, s.host);
    }
}

void _UmOS_RestoreInterrupts(void) {
    if (commands_running == 0 || --commands_running > 0)
        return;
    for (const CommandSignal &s : command_signals)
        sigaction(s.host, &s.before, nullptr);
    commands_changed();
}

// A start or end of the commands' ignoring wakes the wait, which is made
// again for the time left with the signals to name then, so that a wait
// that began before a command neither ends at a signal that the command
// ignores nor misses one after the command.
int _UmOS_Select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                 long long timeout_us) {
    int wake = wakeup_read;
    if (wake < 0 || wake >= FD_SETSIZE || _UmSignal_MainThread == 0 ||
        UmThread_GetThreadIdent() != _UmSignal_MainThread)
        return UmThread_Select(nfds, readfds, writefds, exceptfds, timeout_us);
    struct timespec start;
    if (timeout_us > 0)
        clock_gettime(CLOCK_MONOTONIC, &start);
    long long left = timeout_us;
    for (;;) {
        fd_set r, w, e;
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_ZERO(&e);
        if (readfds != nullptr)
            r = *readfds;
        if (writefds != nullptr)
            w = *writefds;
        if (exceptfds != nullptr)
            e = *exceptfds;
        FD_SET(wake, &r);
        sigset_t signals = waited_signals();
        int caught = 0;
        main_waiting = true;
        int n = UmThread_SelectUntilSignal(nfds > wake ? nfds : wake + 1, &r, &w, &e, left,
                                           sigisemptyset(&signals) ? nullptr : &signals, &caught);
        main_waiting = false;
        if (n < 0 && caught != 0) {
            signal_trip_handler(caught);
            errno = EINTR;
            return -1;
        }
        if (n > 0 && FD_ISSET(wake, &r)) {
            // Woken for the commands (in this wait or an earlier one that
            // ended otherwise), not by a signal: the byte goes, and a signal
            // that trips meanwhile still ends the wait.
            if (woken_for_commands && !_UmSignal_Pending) {
                woken_for_commands = false;
                drain_wakeup_pipe();
                if (!_UmSignal_Pending) {
                    if (timeout_us > 0) {
                        left = timeout_us - microseconds_since(start);
                        if (left < 0)
                            left = 0;
                    }
                    continue;
                }
            }
            errno = EINTR;
            return -1;
        }
        if (n >= 0) {
            if (readfds != nullptr)
                *readfds = r;
            if (writefds != nullptr)
                *writefds = w;
            if (exceptfds != nullptr)
                *exceptfds = e;
        }
        return n;
    }
}

int _UmOS_DescriptorMayBlock(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

int _UmOS_DescriptorBlocks(int fd) {
    int saved = errno;
    int flags = fcntl(fd, F_GETFL);
    errno = saved;
    return flags >= 0 && !(flags & O_NONBLOCK);
}

int _UmOS_WaitReady(int fd, int writing, long long timeout_us) {
    if (fd < FD_SETSIZE) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        int n = _UmOS_Select(fd + 1, writing ? nullptr : &set, writing ? &set : nullptr, nullptr,
                             timeout_us);
        return n > 0 ? 1 : n;
    }
    struct pollfd p = {fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    for (;;) {
        long long ms = timeout_us < 0 ? -1 : (timeout_us + 999) / 1000;
        int n = poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        if (n != 0)
            return n > 0 ? 1 : -1;
        if (ms <= INT_MAX)
            return 0;
        timeout_us -= static_cast<long long>(INT_MAX) * 1000;
    }
}

// A descriptor in non-blocking mode does not block, and one past select()'s
// limit cannot be waited for through the thread library: the call goes
// ahead at once. A wait that fails otherwise (a closed descriptor) also
// lets the call go ahead, which then reports the error itself.
int _UmOS_WaitForDescriptor(int fd, int writing) {
    if (!UmEval_ThreadsInitialized() || fd < 0 || fd >= FD_SETSIZE || !_UmOS_DescriptorBlocks(fd))
        return 0;
    int saved = errno;
    if (_UmOS_WaitReady(fd, writing, -1) < 0 && errno == EINTR)
        return -1;
    errno = saved;
    return 0;
}

ssize_t _UmOS_WriteWaiting(int fd, const void *data, size_t n) {
    // Not known to block: one plain write, as without threads. The mode is
    // read once for all the pieces.
    if (!UmEval_ThreadsInitialized() || !_UmOS_DescriptorBlocks(fd))
        return write(fd, data, n);
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    do {
        if (fd < FD_SETSIZE) {
            int saved = errno;
            if (_UmOS_WaitReady(fd, 1, -1) < 0 && errno == EINTR)
                break;
            errno = saved;
        }
        size_t piece = n - done < PIPE_BUF ? n - done : PIPE_BUF;
        ssize_t k = write(fd, bytes + done, piece);
        if (k < 0)
            break;
        done += (size_t)k;
    } while (done < n);
    if (done == 0 && n > 0)
        return -1;
    return (ssize_t)done;
}

extern "C" void initsignal(void) {
    if (main_pid == 0) {
        sigemptyset(&trip_signals);
        _UmSignal_MainThread = UmThread_GetThreadIdent();
        main_pid = getpid();
        open_wakeup_pipe();
    }
    _UmModule_FromSpec(signal_module);
}

// Start-up goes on whatever happens here; an error that the module's
// set-up left is reported now rather than surfacing at an unrelated call
// later.
void UmOS_InitInterrupts(void) {
    initsignal();
    _UmImport_FixupExtension("signal", "signal");
    if (UmErr_Occurred()) {
        fprintf(stderr, "signal handling could not be set up:\n");
        UmErr_PrintEx(0);
    }
}

// SIGINT gets back the action it had before start-up; every other signal
// with a script-level handler (and SIGINT, when start-up left it alone)
// gets the default action.
void UmOS_FiniInterrupts(void) {
    bool sigint_restored = sigint_action_saved;
    if (sigint_action_saved) {
        UmOS_setsig(UM_SIGINT, saved_sigint_action);
        sigint_action_saved = false;
    }
    for (int sig = 1; sig < UM_NSIG; sig++) {
        UmSignalEntry &entry = _UmSignal_Table[sig];
        UmObject *action = entry.handler;
        entry.tripped = 0;
        entry.handler = nullptr;
        if ((sig != UM_SIGINT || !sigint_restored) && action != nullptr && action != Um_None &&
            action != sig_dfl_object && action != sig_ign_object)
            UmOS_setsig(sig, SIG_DFL);
        Um_XDECREF(action);
    }
    sigemptyset(&trip_signals);
    Um_CLEAR(int_handler_object);
    Um_CLEAR(sig_dfl_object);
    Um_CLEAR(sig_ign_object);
    close_wakeup_pipe();
}

// In the child after fork: the interpreter lock is made anew, turns at file
// objects that other threads had count as free, and the calling thread and
// the new process become the ones that handle signals. The pipe is the
// parent's too, so the child takes one of its own.
void UmOS_AfterFork(void) {
    UmEval_ReInitThreads();
    _UmFile_AfterFork();
    _UmSignal_MainThread = UmThread_GetThreadIdent();
    main_pid = getpid();
    if (wakeup_read >= 0)
        open_wakeup_pipe();
}
