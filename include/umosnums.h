/* The platform's numbers for file, process and configuration calls (the
   DOS library's values, which scripts see) and their translation to the
   host's at each call. */
#ifndef UM_UMOSNUMS_H
#define UM_UMOSNUMS_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* open(2) flags. O_BINARY and O_TEXT mean nothing on the host;
   O_NOINHERIT is close-on-exec; O_TEMPORARY (delete on close) is carried
   out by the caller, which removes the name once the file is open. */
#define UM_O_RDONLY 0
#define UM_O_WRONLY 1
#define UM_O_RDWR 2
#define UM_O_BINARY 4
#define UM_O_TEXT 8
#define UM_O_NOINHERIT 0x80
#define UM_O_CREAT 0x100
#define UM_O_EXCL 0x200
#define UM_O_NOCTTY 0x400
#define UM_O_TRUNC 0x800
#define UM_O_APPEND 0x1000
#define UM_O_NONBLOCK 0x2000
#define UM_O_NDELAY 0x2000
#define UM_O_NOFOLLOW 0x8000
#define UM_O_TEMPORARY 0x10000

/* The host's flags for published ones (bits without a host meaning are
   dropped), and the published flags of host ones. */
UmAPI_FUNC(int) UmOS_OpenFlagsToHost(int flags);
UmAPI_FUNC(int) UmOS_OpenFlagsFromHost(int host_flags);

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
