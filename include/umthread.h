/* The thread layer over the user-space thread library: start, identity,
   exit, locks and thread-local keys. */
#ifndef UM_UMTHREAD_H
#define UM_UMTHREAD_H

#include "umconfig.h"

#include <signal.h>
#include <sys/select.h>
#include <sys/types.h>

UM_BEGIN_DECLS

typedef void *UmThreadLock;

#define WAIT_LOCK 1
#define NOWAIT_LOCK 0

UmAPI_FUNC(void) UmThread_InitThread(void);
UmAPI_FUNC(long) UmThread_StartNewThread(void (*)(void *), void *);
UmAPI_FUNC(void) UmThread_ExitThread(void);
UmAPI_FUNC(void) UmThread__ExitThread(void);
UmAPI_FUNC(long) UmThread_GetThreadIdent(void);

UmAPI_FUNC(UmThreadLock) UmThread_AllocateLock(void);
UmAPI_FUNC(void) UmThread_FreeLock(UmThreadLock);
UmAPI_FUNC(int) UmThread_AcquireLock(UmThreadLock, int);
UmAPI_FUNC(void) UmThread_ReleaseLock(UmThreadLock);
/* Lets the other threads that are ready to run do so before the caller goes on. */
UmAPI_FUNC(void) UmThread_Yield(void);

/* Thread-local keys: one value per thread. */
UmAPI_FUNC(int) UmThread_CreateKey(void);
UmAPI_FUNC(void) UmThread_DeleteKey(int);
UmAPI_FUNC(int) UmThread_SetKeyValue(int, void *);
UmAPI_FUNC(void *) UmThread_GetKeyValue(int);
UmAPI_FUNC(void) UmThread_DeleteKeyValue(int);

/* Waits as select(2) does, but through the thread library, so that the
   other threads run meanwhile (the caller has given up the interpreter
   lock). timeout_us < 0 waits without end. */
UmAPI_FUNC(int) UmThread_Select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                                long long timeout_us);
/* The same wait, ended by the arrival of one of the host signals in
   `signals` as well: -1 with errno EINTR and the signal in *caught. The
   library takes such a signal in place of its handler, so the caller does
   what the handler would have done. */
UmAPI_FUNC(int) UmThread_SelectUntilSignal(int nfds, fd_set *readfds, fd_set *writefds,
                                           fd_set *exceptfds, long long timeout_us,
                                           const sigset_t *signals, int *caught);
/* fork(2) for a process with threads: only the calling thread lives on in
   the child. */
UmAPI_FUNC(pid_t) UmThread_Fork(void);

UM_END_DECLS

#endif /* UM_UMTHREAD_H */
