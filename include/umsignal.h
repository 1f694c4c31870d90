/* The interpreter's record of signals that arrived: the low-level handler
   marks an entry and queues a pending call; UmErr_CheckSignals runs the
   script-level handlers later, in the main thread. Numbers are the
   platform's (SIGINT is 295, NSIG 320). The signal module owns all of it. */
#ifndef UM_UMSIGNAL_H
#define UM_UMSIGNAL_H

#include "object.h"

#include <signal.h>
#include <sys/select.h>
#include <sys/types.h>

UM_BEGIN_DECLS

#define UM_NSIG 320
#define UM_SIGABRT 288
#define UM_SIGFPE 289
#define UM_SIGILL 290
#define UM_SIGSEGV 291
#define UM_SIGTERM 292
#define UM_SIGALRM 293
#define UM_SIGHUP 294
#define UM_SIGINT 295
#define UM_SIGKILL 296
#define UM_SIGPIPE 297
#define UM_SIGQUIT 298
#define UM_SIGUSR1 299
#define UM_SIGUSR2 300
#define UM_SIGTRAP 302
#define UM_SIGPROF 304

typedef struct {
    volatile sig_atomic_t tripped; /* arrived, handler not run yet */
    UmObject *handler;             /* the script-level action, owned, or null */
} UmSignalEntry;

UmAPI_DATA(UmSignalEntry) _UmSignal_Table[UM_NSIG];
/* Nonzero while some entry may be tripped. */
UmAPI_DATA(volatile sig_atomic_t) _UmSignal_Pending;
/* The thread that runs handlers; 0 until the signal module records it. */
UmAPI_DATA(long) _UmSignal_MainThread;

/* Marks a signal as arrived, queues the running of its handler and wakes
   a wait of the main thread; safe in a signal handler (touches no object,
   takes no lock, keeps errno). */
UmAPI_FUNC(void) _UmSignal_Trip(int signum);

/* select(2) through the thread library (UmThread_Select), for the blocking
   waits of modules: the caller has given up the interpreter lock. In the
   main thread a signal that arrives before or during the wait ends it with
   -1 and errno EINTR, as it ends a blocking call of the platform, so that
   its handler runs at once; the sets are then left as they were passed.
   timeout_us < 0 waits without end. */
UmAPI_FUNC(int) _UmOS_Select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                             long long timeout_us);

/* Whether a read or write of fd can block: a pipe, FIFO, socket or
   terminal (any character device), as opposed to a regular file. */
UmAPI_FUNC(int) _UmOS_DescriptorMayBlock(int fd);
/* Whether fd is in blocking mode: not O_NONBLOCK, and its flags could be
   read. errno is kept. */
UmAPI_FUNC(int) _UmOS_DescriptorBlocks(int fd);
/* Waits until fd is ready (readable, or writable when `writing`) or
   timeout_us has passed (< 0: no end), with the interpreter lock given up:
   through _UmOS_Select, or for a descriptor past select()'s limit
   (FD_SETSIZE) with the host's poll(), which stops every thread until it
   returns. 1 ready, 0 timed out, -1 failed (errno; EINTR when a signal
   ended the wait). */
UmAPI_FUNC(int) _UmOS_WaitReady(int fd, int writing, long long timeout_us);
/* Made before a read (writing 0) or a write of fd that could block, with
   the interpreter lock given up: once threads exist, waits through
   _UmOS_Select until fd is ready, so that the other threads run instead of
   the whole process blocking in the call. 0 to make the call; -1 with
   errno EINTR when a signal ended the wait, as it would have ended the
   call. No wait for a descriptor in non-blocking mode; errno is kept. */
UmAPI_FUNC(int) _UmOS_WaitForDescriptor(int fd, int writing);
/* write(2) of n bytes of data to fd, a descriptor that may block, with the
   interpreter lock given up: once threads exist and fd is in blocking mode,
   in pieces of at most PIPE_BUF bytes, each after a wait as
   _UmOS_WaitForDescriptor makes it, so that the other threads run while fd
   is full; otherwise one plain write. The count written, short when a
   signal ended a wait or a write failed (errno says which), or -1 with
   errno when nothing went out. */
UmAPI_FUNC(ssize_t) _UmOS_WriteWaiting(int fd, const void *data, size_t n);

/* For os.system while threads exist, with the interpreter lock given up:
   SIGINT and SIGQUIT are ignored while a command runs, as the C library's
   system() ignores them, from the start of the first of the commands that
   threads run at once to the end of the last (one call of each per
   command). *child_defaults gets those of the two that were not ignored
   before: the command starts with them at their default actions. The main
   thread's waits (_UmOS_Select) leave the ignored signals alone meanwhile. */
UmAPI_FUNC(void) _UmOS_IgnoreInterruptsForCommand(sigset_t *child_defaults);
UmAPI_FUNC(void) _UmOS_RestoreInterrupts(void);

/* The platform's signal numbers and the host's: 0 when the other side has
   no such signal. */
UmAPI_FUNC(int) UmOS_SignalToHost(int platform_signal);
UmAPI_FUNC(int) UmOS_SignalFromHost(int host_signal);

UM_END_DECLS

#endif /* UM_UMSIGNAL_H */
