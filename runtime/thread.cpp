// The thread layer: the interpreter's only contact with the cooperative
// user-space thread library. Threads, their identity, plain locks that any
// thread may release, and per-thread values under numbered keys.
#include "Umbrix.h"

#include <fcntl.h>
#include <limits.h>
#include <pth.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The recursion limit must be reached before a thread's stack runs out, so
// threads get far more than the library's default; the sanitizer's frames
// are several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned int kStackSize = 32u << 20;
#else
constexpr unsigned int kStackSize = 8u << 20;
#endif

int thread_initialized = 0;
pth_attr_t thread_attributes = nullptr;

// The library's wake-up pipe: its signal handler writes to it to end the
// scheduler's wait. After fork the child needs one of its own, or a signal
// for one process wakes the other one's scheduler, which then finds no
// thread to run and aborts the process. The library does not publish the
// descriptors; they are the pipe that its initialisation opens, which takes
// the two lowest free descriptors, as a probe just before it did.
int library_pipe[2] = {-1, -1};

// Whether read_end and write_end are the two ends of one non-blocking pipe.
bool is_library_pipe(int read_end, int write_end) {
    struct stat r, w;
    if (fstat(read_end, &r) != 0 || fstat(write_end, &w) != 0)
        return false;
    if (!S_ISFIFO(r.st_mode) || r.st_ino != w.st_ino || r.st_dev != w.st_dev)
        return false;
    int rf = fcntl(read_end, F_GETFL);
    int wf = fcntl(write_end, F_GETFL);
    return rf >= 0 && wf >= 0 && (rf & O_ACCMODE) == O_RDONLY && (wf & O_ACCMODE) == O_WRONLY &&
           (rf & O_NONBLOCK) && (wf & O_NONBLOCK);
}

// In the child after fork: a new pipe at the same descriptors. Without
// descriptors to spare the child goes on sharing the parent's.
void renew_library_pipe() {
    if (library_pipe[0] < 0)
        return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK) != 0)
        return;
    dup2(fds[0], library_pipe[0]);
    dup2(fds[1], library_pipe[1]);
    close(fds[0]);
    close(fds[1]);
}

struct Lock {
    char locked;
    pth_cond_t lock_released;
    pth_mutex_t mut;
};

// A failing library call is reported with its result and its label; the
// caller counts the operation as failed.
bool check_status(int status, const char *label) {
    if (status == FALSE) {
        int saved = errno;
        fprintf(stderr, "%d ", status);
        errno = saved;
        perror(label);
        return false;
    }
    return true;
}

struct Bootstrap {
    void (*func)(void *);
    void *arg;
};

void *bootstrap(void *raw) {
    Bootstrap boot = *(Bootstrap *)raw;
    free(raw);
    boot.func(boot.arg);
    return nullptr;
}

struct KeyEntry {
    KeyEntry *next;
    long id;
    int key;
    void *value;
};

KeyEntry *key_list = nullptr;
UmThreadLock key_mutex = nullptr;
int key_count = 0;

// The calling thread's entry for key; made with value when missing and
// value is not null.
KeyEntry *find_key(int key, void *value) {
    long id = UmThread_GetThreadIdent();
    // No key was ever made, so no entry exists.
    if (key_mutex == nullptr)
        return nullptr;
    UmThread_AcquireLock(key_mutex, WAIT_LOCK);
    KeyEntry *p;
    for (p = key_list; p != nullptr; p = p->next) {
        if (p->id == id && p->key == key)
            break;
    }
    if (p == nullptr && value != nullptr) {
        p = (KeyEntry *)malloc(sizeof(KeyEntry));
        if (p != nullptr) {
            p->id = id;
            p->key = key;
            p->value = value;
            p->next = key_list;
            key_list = p;
        }
    }
    UmThread_ReleaseLock(key_mutex);
    return p;
}

}  // namespace

void UmThread_InitThread(void) {
    if (thread_initialized)
        return;
    thread_initialized = 1;
    int probe[2];
    bool probed = pipe(probe) == 0;
    if (probed) {
        close(probe[0]);
        close(probe[1]);
    }
    pth_init();
    if (probed && is_library_pipe(probe[0], probe[1])) {
        library_pipe[0] = probe[0];
        library_pipe[1] = probe[1];
    }
    thread_attributes = pth_attr_new();
    pth_attr_set(thread_attributes, PTH_ATTR_STACK_SIZE, kStackSize);
    pth_attr_set(thread_attributes, PTH_ATTR_JOINABLE, FALSE);
}

long UmThread_StartNewThread(void (*func)(void *), void *arg) {
    if (!thread_initialized)
        UmThread_InitThread();
    Bootstrap *boot = (Bootstrap *)malloc(sizeof(Bootstrap));
    if (boot == nullptr)
        return 0;
    boot->func = func;
    boot->arg = arg;
    pth_t th = pth_spawn(thread_attributes, bootstrap, boot);
    if (th == nullptr) {
        free(boot);
        return 0;
    }
    return (long)th;
}

long UmThread_GetThreadIdent(void) {
    if (!thread_initialized)
        UmThread_InitThread();
    return (long)pth_self();
}

// A started thread ends by returning from its start function; only a
// process that never started the layer ends here.
void UmThread_ExitThread(void) {
    if (!thread_initialized)
        exit(0);
}

void UmThread__ExitThread(void) {
    if (!thread_initialized)
        _exit(0);
}

UmThreadLock UmThread_AllocateLock(void) {
    if (!thread_initialized)
        UmThread_InitThread();
    Lock *lock = (Lock *)calloc(1, sizeof(Lock));
    if (lock == nullptr)
        return nullptr;
    bool ok = check_status(pth_mutex_init(&lock->mut), "pth_mutex_init");
    if (ok)
        ok = check_status(pth_cond_init(&lock->lock_released), "pth_cond_init");
    if (!ok) {
        free(lock);
        return nullptr;
    }
    return lock;
}

// No thread may wait on a lock that is freed.
void UmThread_FreeLock(UmThreadLock raw) { free(raw); }

int UmThread_AcquireLock(UmThreadLock raw, int waitflag) {
    Lock *lock = (Lock *)raw;
    if (!check_status(pth_mutex_acquire(&lock->mut, !waitflag, nullptr), "pth_mutex_acquire[1]"))
        return 0;
    bool success = lock->locked == 0;
    if (success)
        lock->locked = 1;
    bool ok = check_status(pth_mutex_release(&lock->mut), "pth_mutex_release[1]");
    if (!success && waitflag) {
        ok = check_status(pth_mutex_acquire(&lock->mut, FALSE, nullptr), "pth_mutex_acquire[2]") &&
             ok;
        while (lock->locked) {
            if (!check_status(pth_cond_await(&lock->lock_released, &lock->mut, nullptr),
                              "pth_cond_await")) {
                ok = false;
                break;
            }
        }
        lock->locked = 1;
        ok = check_status(pth_mutex_release(&lock->mut), "pth_mutex_release[2]") && ok;
        success = true;
    }
    return success && ok ? 1 : 0;
}

void UmThread_ReleaseLock(UmThreadLock raw) {
    Lock *lock = (Lock *)raw;
    check_status(pth_mutex_acquire(&lock->mut, FALSE, nullptr), "pth_mutex_acquire[3]");
    lock->locked = 0;
    check_status(pth_mutex_release(&lock->mut), "pth_mutex_release[3]");
    // Wakes one waiter; when there is one, the library yields to it.
    check_status(pth_cond_notify(&lock->lock_released, FALSE), "pth_cond_notify");
}

// A thread that gave up the processor inside a notify is ready, not waiting:
// only a yield of the running thread lets it go on.
void UmThread_Yield(void) {
    if (thread_initialized)
        pth_yield(nullptr);
}

int UmThread_CreateKey(void) {
    if (key_mutex == nullptr)
        key_mutex = UmThread_AllocateLock();
    return ++key_count;
}

void UmThread_DeleteKey(int key) {
    if (key_mutex == nullptr)
        return;
    UmThread_AcquireLock(key_mutex, WAIT_LOCK);
    KeyEntry **q = &key_list;
    while (*q != nullptr) {
        KeyEntry *p = *q;
        if (p->key == key) {
            *q = p->next;
            free(p);
        } else {
            q = &p->next;
        }
    }
    UmThread_ReleaseLock(key_mutex);
}

// An entry that exists already keeps its value: a second set without a
// delete in between does not change it.
int UmThread_SetKeyValue(int key, void *value) {
    return find_key(key, value) != nullptr ? 0 : -1;
}

void *UmThread_GetKeyValue(int key) {
    KeyEntry *p = find_key(key, nullptr);
    return p != nullptr ? p->value : nullptr;
}

void UmThread_DeleteKeyValue(int key) {
    long id = UmThread_GetThreadIdent();
    if (key_mutex == nullptr)
        return;
    UmThread_AcquireLock(key_mutex, WAIT_LOCK);
    for (KeyEntry **q = &key_list; *q != nullptr; q = &(*q)->next) {
        KeyEntry *p = *q;
        if (p->id == id && p->key == key) {
            *q = p->next;
            free(p);
            break;
        }
    }
    UmThread_ReleaseLock(key_mutex);
}

// The wait goes through the library's scheduler, so that the other threads
// run while this one waits.
//
// While every thread waits, the scheduler blocks the signals that it reads
// as blocked in each thread's saved mask, and with this library's context
// switching that saved mask is never filled in: whatever the heap held.
// Signals named in a signal event are unblocked and caught for the wait
// whatever the masks say, so a wait that a signal must end names them.
int UmThread_SelectUntilSignal(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                               long long timeout_us, const sigset_t *signals, int *caught) {
    if (!thread_initialized)
        UmThread_InitThread();
    struct timeval tv, *timeout = nullptr;
    if (timeout_us >= 0) {
        // The library's time is 32-bit; longer waits end at its limit.
        long long secs = timeout_us / 1000000;
        tv.tv_sec = secs > INT_MAX ? INT_MAX : (time_t)secs;
        tv.tv_usec = (suseconds_t)(timeout_us % 1000000);
        timeout = &tv;
    }
    if (signals == nullptr)
        return pth_select(nfds, readfds, writefds, exceptfds, timeout);
    sigset_t set = *signals;
    int sig = 0;
    pth_event_t ev = pth_event(PTH_EVENT_SIGS, &set, &sig);
    if (ev == nullptr)
        return pth_select(nfds, readfds, writefds, exceptfds, timeout);
    int rc = pth_select_ev(nfds, readfds, writefds, exceptfds, timeout, ev);
    int err = errno;
    bool arrived = pth_event_status(ev) == PTH_STATUS_OCCURRED;
    pth_event_free(ev, PTH_FREE_THIS);
    if (arrived) {
        // The library took the signal in place of its handler.
        *caught = sig;
        rc = -1;
        err = EINTR;
    }
    errno = err;
    return rc;
}

int UmThread_Select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                    long long timeout_us) {
    return UmThread_SelectUntilSignal(nfds, readfds, writefds, exceptfds, timeout_us, nullptr,
                                      nullptr);
}

// A plain fork would copy every thread into the child, where they would go
// on running; the library's own leaves only the caller. The child's
// scheduler gets a wake-up pipe of its own.
pid_t UmThread_Fork(void) {
    if (!thread_initialized)
        UmThread_InitThread();
    pid_t pid = pth_fork();
    if (pid == 0)
        renew_library_pipe();
    return pid;
}
