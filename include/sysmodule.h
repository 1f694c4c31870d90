/* The sys module's C-level interface. */
#ifndef UM_SYSMODULE_H
#define UM_SYSMODULE_H

#include "object.h"

UM_BEGIN_DECLS

UmAPI_FUNC(UmObject *) UmSys_GetObject(const char *);
UmAPI_FUNC(int) UmSys_SetObject(const char *, UmObject *);
UmAPI_FUNC(FILE *) UmSys_GetFile(const char *, FILE *);
UmAPI_FUNC(void) UmSys_SetArgv(int, char **);
UmAPI_FUNC(void) UmSys_SetPath(const char *);

/* At most 1000 characters of the formatted text go to sys.stdout or
   sys.stderr (the platform stream when those are missing). */
UmAPI_FUNC(void) UmSys_WriteStdout(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
UmAPI_FUNC(void) UmSys_WriteStderr(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

UmAPI_FUNC(void) UmSys_ResetWarnOptions(void);
UmAPI_FUNC(void) UmSys_AddWarnOption(const char *);

/* Creates the sys module at start-up; borrowed module or null. */
UmAPI_FUNC(UmObject *) _UmSys_Init(void);

UM_END_DECLS

#endif /* UM_SYSMODULE_H */
