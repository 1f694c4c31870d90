/* The platform's numbers for access modes, waits and configuration names
   (the DOS library's values, which scripts see) and their translation to
   the host's at each call. Open flags are in umfcntl.h. */
#ifndef UM_UMOSNUMS_H
#define UM_UMOSNUMS_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* access(2) modes. */
#define UM_F_OK 1
#define UM_R_OK 2
#define UM_W_OK 4
#define UM_X_OK 8
UmAPI_FUNC(int) UmOS_AccessModeToHost(int mode);

/* waitpid(2) options and status words. A published status holds the exit
   status in bits 0-7 and the published number of a terminating signal in
   bits 8-17. */
#define UM_WNOHANG 1
#define UM_WUNTRACED 0
UmAPI_FUNC(int) UmOS_WaitOptionsToHost(int options);
UmAPI_FUNC(int) UmOS_WaitStatusFromHost(int host_status);

/* Configuration names of sysconf, pathconf and confstr: the host's name
   for a published one, or -1 when the host has none. */
UmAPI_FUNC(int) UmOS_SysconfNameToHost(int name);
UmAPI_FUNC(int) UmOS_PathconfNameToHost(int name);
UmAPI_FUNC(int) UmOS_ConfstrNameToHost(int name);

UM_END_DECLS

#endif /* UM_UMOSNUMS_H */
