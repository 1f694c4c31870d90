/* The thread layer over the user-space thread library: start, identity,
   exit, locks and thread-local keys. */
#ifndef UM_UMTHREAD_H
#define UM_UMTHREAD_H

#include "umconfig.h"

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

UM_END_DECLS

#endif /* UM_UMTHREAD_H */
