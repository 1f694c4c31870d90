// The signal machinery at the C level: handlers run in increasing signal
// order and a failing one leaves the rest for the next poll; a signal that
// arrives while a handler runs is not lost; only callables are called;
// waits of the main thread end when a signal arrives; a wait for one
// descriptor ends ready or timed out; commands of os.system share SIGINT
// and SIGQUIT ignored; errors of the module's set-up are reported, not
// left set; shutdown puts the platform actions back.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "umtest_env.h"
#include "intrcheck.h"
#include "umsignal.h"

namespace {

std::vector<int> calls;
int raise_in_handler = 0;       // host signal a handler raises, or 0
int failing_signal = 0;         // platform signal whose handler raises

UmObject *record(UmObject *, UmObject *args) {
    int sig;
    UmObject *frame;
    if (!UmArg_ParseTuple(args, "iO", &sig, &frame))
        return nullptr;
    calls.push_back(sig);
    if (raise_in_handler != 0) {
        int host = raise_in_handler;
        raise_in_handler = 0;
        raise(host);
    }
    if (sig == failing_signal) {
        UmErr_SetString(UmExc_ValueError, "handler failed");
        return nullptr;
    }
    Um_INCREF(Um_None);
    return Um_None;
}

UmMethodDef record_def = {"record", record, METH_VARARGS, nullptr};

UmObject *signal_module() {
    static UmObject *m = UmImport_ImportModule("signal");
    return m;
}

// Installs the recording handler for the platform signal through the
// module, as a script does.
void install(int sig) {
    UmRef handler(UmCFunction_New(&record_def, nullptr));
    UmRef old(UmObject_CallMethod(signal_module(), "signal", "(iO)", sig, handler.get()));
    ASSERT_TRUE(old) << um_take_error();
}

void restore(int sig) {
    UmRef dfl(UmObject_GetAttrString(signal_module(), "SIG_DFL"));
    UmRef old(UmObject_CallMethod(signal_module(), "signal", "(iO)", sig, dfl.get()));
    ASSERT_TRUE(old) << um_take_error();
}

class Signals : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        raise_in_handler = 0;
        failing_signal = 0;
        install(UM_SIGUSR1);
        install(UM_SIGUSR2);
    }
    void TearDown() override {
        EXPECT_EQ(UmErr_CheckSignals(), 0) << um_take_error();
        restore(UM_SIGUSR1);
        restore(UM_SIGUSR2);
    }
};

TEST_F(Signals, HandlersRunInIncreasingOrderAndAFailureLeavesTheRest) {
    failing_signal = UM_SIGUSR1;
    raise(SIGUSR2);
    raise(SIGUSR1);
    EXPECT_EQ(UmErr_CheckSignals(), -1);
    EXPECT_EQ(um_take_error(), "ValueError: handler failed");
    EXPECT_EQ(calls, std::vector<int>({UM_SIGUSR1}));
    EXPECT_EQ(UmErr_CheckSignals(), 0) << um_take_error();
    EXPECT_EQ(calls, std::vector<int>({UM_SIGUSR1, UM_SIGUSR2}));
    // Nothing is left to run.
    EXPECT_EQ(UmErr_CheckSignals(), 0);
    EXPECT_EQ(calls.size(), 2u);
}

// SIGUSR1 comes before SIGUSR2 in the scan: raised while SIGUSR2's handler
// runs, it is past the scan's position, and only the pending mark set again
// by its arrival brings it to the next poll.
TEST_F(Signals, ASignalArrivingDuringAHandlerRunsAtTheNextPoll) {
    raise_in_handler = SIGUSR1;
    raise(SIGUSR2);
    EXPECT_EQ(UmErr_CheckSignals(), 0) << um_take_error();
    EXPECT_EQ(calls, std::vector<int>({UM_SIGUSR2}));
    EXPECT_EQ(UmErr_CheckSignals(), 0) << um_take_error();
    EXPECT_EQ(calls, std::vector<int>({UM_SIGUSR2, UM_SIGUSR1}));
}

// An interrupt (thread.interrupt_main) with SIGINT at SIG_IGN, SIG_DFL or
// an unknown action: only SIG_DFL does something, and nothing is called.
TEST_F(Signals, OnlyCallablesAreCalledOnAnInterrupt) {
    UmSignalEntry &sigint = _UmSignal_Table[UM_SIGINT];
    UmObject *saved = sigint.handler;
    UmRef ign(UmObject_GetAttrString(signal_module(), "SIG_IGN"));
    UmRef dfl(UmObject_GetAttrString(signal_module(), "SIG_DFL"));
    struct Case {
        UmObject *action;
        int result;
        const char *error;
    } cases[] = {
        {ign.get(), 0, ""},
        {Um_None, 0, ""},
        {dfl.get(), -1, "KeyboardInterrupt: "},
    };
    for (const Case &c : cases) {
        sigint.handler = c.action;
        UmErr_SetInterrupt();
        EXPECT_EQ(UmErr_CheckSignals(), c.result) << um_repr(c.action);
        EXPECT_EQ(um_take_error(), c.error) << um_repr(c.action);
        EXPECT_EQ(sigint.tripped, 0);
    }
    sigint.handler = saved;
}

// The main thread's wait ends at once while a signal's handler has yet to
// run; once it ran, a wait times out again.
TEST_F(Signals, AWaitOfTheMainThreadEndsWhenASignalArrives) {
    raise(SIGUSR1);
    UmThreadState *ts = UmEval_SaveThread();
    errno = 0;
    int rc = _UmOS_Select(0, nullptr, nullptr, nullptr, 5000000);
    int err = errno;
    UmEval_RestoreThread(ts);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_EQ(UmErr_CheckSignals(), 0) << um_take_error();
    EXPECT_EQ(calls, std::vector<int>({UM_SIGUSR1}));
    ts = UmEval_SaveThread();
    rc = _UmOS_Select(0, nullptr, nullptr, nullptr, 20000);
    UmEval_RestoreThread(ts);
    EXPECT_EQ(rc, 0);
}

// A wait for one descriptor of a pipe (r, w): r times out while empty, w is
// ready at once, r is ready once a byte was written.
void check_waits(int r, int w) {
    UmThreadState *ts = UmEval_SaveThread();
    int empty = _UmOS_WaitReady(r, 0, 20000);
    int writable = _UmOS_WaitReady(w, 1, 0);
    int wrote = (int)write(w, "x", 1);
    int readable = _UmOS_WaitReady(r, 0, -1);
    UmEval_RestoreThread(ts);
    char c;
    EXPECT_EQ(read(r, &c, 1), 1);
    EXPECT_EQ(empty, 0) << r;
    EXPECT_EQ(writable, 1) << w;
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(readable, 1) << r;
}

// Whether a descriptor blocks is its O_NONBLOCK flag; errno is kept.
TEST(DescriptorWaits, ReadyOrTimedOut) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    check_waits(fds[0], fds[1]);
    EXPECT_EQ(_UmOS_DescriptorBlocks(fds[0]), 1);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(_UmOS_DescriptorBlocks(fds[0]), 0);
    errno = ENOENT;
    EXPECT_EQ(_UmOS_DescriptorBlocks(-1), 0);
    EXPECT_EQ(errno, ENOENT);
    close(fds[0]);
    close(fds[1]);
}

// Past select()'s limit the wait is made with poll(), with the same results.
TEST(DescriptorWaits, PastTheSelectLimit) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct rlimit raised = limit;
    if (raised.rlim_cur < FD_SETSIZE + 2)
        raised.rlim_cur = FD_SETSIZE + 2;
    if (raised.rlim_cur > limit.rlim_max || setrlimit(RLIMIT_NOFILE, &raised) != 0)
        GTEST_SKIP() << "the process may not have descriptors past FD_SETSIZE";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], FD_SETSIZE), FD_SETSIZE);
    ASSERT_EQ(dup2(fds[1], FD_SETSIZE + 1), FD_SETSIZE + 1);
    close(fds[0]);
    close(fds[1]);
    check_waits(FD_SETSIZE, FD_SETSIZE + 1);
    close(FD_SETSIZE);
    close(FD_SETSIZE + 1);
    setrlimit(RLIMIT_NOFILE, &limit);
}

UmOS_sighandler_t host_action(int host) {
    struct sigaction current;
    sigaction(host, nullptr, &current);
    return current.sa_handler;
}

// Commands of os.system ignore SIGINT and SIGQUIT from the start of the
// first to the end of the last; each starts with those of the two that
// were not ignored before the first at their default actions.
TEST(CommandInterrupts, IgnoredFromTheFirstCommandToTheLast) {
    UmOS_sighandler_t saved_int = signal(SIGINT, SIG_DFL);
    UmOS_sighandler_t saved_quit = signal(SIGQUIT, SIG_IGN);
    sigset_t first, second;
    sigemptyset(&first);
    sigemptyset(&second);
    _UmOS_IgnoreInterruptsForCommand(&first);
    _UmOS_IgnoreInterruptsForCommand(&second);
    for (const sigset_t *d : {&first, &second}) {
        EXPECT_TRUE(sigismember(d, SIGINT));
        EXPECT_FALSE(sigismember(d, SIGQUIT));
    }
    EXPECT_EQ(host_action(SIGINT), SIG_IGN);
    _UmOS_RestoreInterrupts();
    EXPECT_EQ(host_action(SIGINT), SIG_IGN);
    _UmOS_RestoreInterrupts();
    EXPECT_EQ(host_action(SIGINT), SIG_DFL);
    EXPECT_EQ(host_action(SIGQUIT), SIG_IGN);
    signal(SIGINT, saved_int);
    signal(SIGQUIT, saved_quit);
}

// Runs body in a child process and returns its exit status (-1 when it did
// not exit).
template <typename Body>
int in_child(Body body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(SignalSetUp, AnErrorOfTheModulesSetUpIsReportedNotLeftSet) {
    int status = in_child([] {
        // The module cannot be entered in a modules table that is no dict.
        UmInterpreterState *interp = UmThreadState_Get()->interp;
        UmObject *modules = interp->modules;
        interp->modules = Um_None;
        char path[] = "/tmp/umbrix-signal-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || dup2(fd, 2) < 0)
            return 3;
        UmOS_InitInterrupts();
        bool left_set = UmErr_Occurred() != nullptr;
        interp->modules = modules;
        fflush(stderr);
        char report[4096] = {0};
        ssize_t n = pread(fd, report, sizeof report - 1, 0);
        unlink(path);
        if (left_set)
            return 1;
        if (n <= 0 || strstr(report, "signal handling could not be set up") == nullptr)
            return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(SignalShutdown, PlatformActionsComeBack) {
    int status = in_child([] {
        struct sigaction before;
        sigaction(SIGINT, nullptr, &before);
        install(UM_SIGUSR1);
        UmOS_FiniInterrupts();
        struct sigaction usr1, sigint;
        sigaction(SIGUSR1, nullptr, &usr1);
        sigaction(SIGINT, nullptr, &sigint);
        if (usr1.sa_handler != SIG_DFL)
            return 1;
        // Start-up had replaced SIGINT's default action with its own.
        if (sigint.sa_handler != SIG_DFL || before.sa_handler == SIG_DFL)
            return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
