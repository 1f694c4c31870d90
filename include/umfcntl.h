/* File-control numbers as scripts see them (the DOS platform library's),
   and their translation to the host's: the open and status flags, the
   fcntl commands and the lock types. */
#ifndef UM_UMFCNTL_H
#define UM_UMFCNTL_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* Open and status flags. */
#define UM_O_RDONLY 0
#define UM_O_WRONLY 1
#define UM_O_RDWR 2
#define UM_O_ACCMODE 3
#define UM_O_BINARY 4
#define UM_O_TEXT 8
#define UM_O_NOINHERIT 0x80
#define UM_O_CREAT 0x100
#define UM_O_EXCL 0x200
#define UM_O_NOCTTY 0x400
#define UM_O_TRUNC 0x800
#define UM_O_APPEND 0x1000
#define UM_O_NONBLOCK 0x2000
#define UM_O_NDELAY UM_O_NONBLOCK
#define UM_O_NOFOLLOW 0x8000
#define UM_O_TEMPORARY 0x10000

/* fcntl commands. */
#define UM_F_DUPFD 1
#define UM_F_GETFD 2
#define UM_F_GETFL 3
#define UM_F_GETLK 4
#define UM_F_SETFD 5
#define UM_F_SETFL 6
#define UM_F_SETLK 7
#define UM_F_SETLKW 8
#define UM_F_GETLK64 9
#define UM_F_SETLK64 10
#define UM_F_SETLKW64 11
#define UM_F_GETOWN 16
#define UM_F_SETOWN 17

/* Lock types and the descriptor flag. */
#define UM_F_UNLCK 0
#define UM_F_RDLCK 1
#define UM_F_WRLCK 2
#define UM_FD_CLOEXEC 1

/* The host's flags for published ones: 0, or -1 (errno EINVAL) when a bit
   is no published flag. O_BINARY and O_TEXT have no host meaning and are
   dropped, O_NOINHERIT is the host's O_CLOEXEC, O_TEMPORARY has none and is
   dropped (the caller that honours it removes the file itself). */
UmAPI_FUNC(int) UmOS_OpenFlagsToHost(long flags, int *host_flags);
/* The published flags of host ones; host-only bits (O_LARGEFILE and the
   like) are dropped. */
UmAPI_FUNC(long) UmOS_OpenFlagsFromHost(int host_flags);
/* The host's fcntl command for a published one, or -1 (errno EINVAL). */
UmAPI_FUNC(int) UmOS_FcntlCommandToHost(int command);

UM_END_DECLS

#endif /* UM_UMFCNTL_H */
