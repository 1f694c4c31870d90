/* Interrupt handling shared by the signal module and line input. */
#ifndef UM_INTRCHECK_H
#define UM_INTRCHECK_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* 1 when SIGINT is tripped and the caller is the main thread (the mark is
   then cleared), else 0. */
UmAPI_FUNC(int) UmOS_InterruptOccurred(void);
UmAPI_FUNC(void) UmOS_InitInterrupts(void);
UmAPI_FUNC(void) UmOS_FiniInterrupts(void);
UmAPI_FUNC(void) UmOS_AfterFork(void);

UM_END_DECLS

#endif /* UM_INTRCHECK_H */
