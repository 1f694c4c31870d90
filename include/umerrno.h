/* Error numbers as scripts see them (the DOS platform library's numbering),
   and the translation from the host's errno. Inside the interpreter errno
   always holds the host's value; it is translated where it is published
   (the errno-based exceptions, the errno module, os.strerror). */
#ifndef UM_UMERRNO_H
#define UM_UMERRNO_H

#include "umconfig.h"

UM_BEGIN_DECLS

#define UM_EDOM 1
#define UM_ERANGE 2
#define UM_E2BIG 3
#define UM_EACCES 4
#define UM_EAGAIN 5
#define UM_EWOULDBLOCK 5
#define UM_EBADF 6
#define UM_EBUSY 7
#define UM_ECHILD 8
#define UM_EDEADLK 9
#define UM_EEXIST 10
#define UM_EFAULT 11
#define UM_EFBIG 12
#define UM_EINTR 13
#define UM_EINVAL 14
#define UM_EIO 15
#define UM_EISDIR 16
#define UM_EMFILE 17
#define UM_EMLINK 18
#define UM_ENAMETOOLONG 19
#define UM_ENFILE 20
#define UM_ENODEV 21
#define UM_ENOENT 22
#define UM_ENOEXEC 23
#define UM_ENOLCK 24
#define UM_ENOMEM 25
#define UM_ENOSPC 26
#define UM_ENOSYS 27
#define UM_ENOTDIR 28
#define UM_ENOTEMPTY 29
#define UM_ENOTTY 30
#define UM_ENXIO 31
#define UM_EPERM 32
#define UM_EPIPE 33
#define UM_EROFS 34
#define UM_ESPIPE 35
#define UM_ESRCH 36
#define UM_EXDEV 37
#define UM_ELOOP 39
#define UM_EOVERFLOW 40
#define UM_EILSEQ 41
#define UM_EREMOTE 66
#define UM_EPROTOTYPE 71
#define UM_EUSERS 87
#define UM_ENOTSOCK 88
#define UM_EDESTADDRREQ 89
#define UM_EMSGSIZE 90
#define UM_ENOPROTOOPT 92
#define UM_EPROTONOSUPPORT 93
#define UM_ESOCKTNOSUPPORT 94
#define UM_EOPNOTSUPP 95
#define UM_EPFNOSUPPORT 96
#define UM_EAFNOSUPPORT 97
#define UM_EADDRINUSE 98
#define UM_EADDRNOTAVAIL 99
#define UM_ENETDOWN 100
#define UM_ENETUNREACH 101
#define UM_ENETRESET 102
#define UM_ECONNABORTED 103
#define UM_ECONNRESET 104
#define UM_ENOBUFS 105
#define UM_EISCONN 106
#define UM_ENOTCONN 107
#define UM_ESHUTDOWN 108
#define UM_ETOOMANYREFS 109
#define UM_ETIMEDOUT 110
#define UM_ECONNREFUSED 111
#define UM_EHOSTDOWN 112
#define UM_EHOSTUNREACH 113
#define UM_EALREADY 114
#define UM_EINPROGRESS 115
#define UM_ESTALE 116
#define UM_EDQUOT 122

/* The script-visible number of a host errno value; 0 stays 0, and a host
   value the platform has no name for becomes UM_EIO. */
UmAPI_FUNC(int) UmOS_ErrnoToPlatform(int host_errno);

/* The host errno value of a script-visible number, or -1 when the number
   names no error of this platform. */
UmAPI_FUNC(int) UmOS_ErrnoFromPlatform(int platform_errno);

/* The message text of a script-visible error number ("Error" for 0,
   "Unknown error %d" for numbers without a name). The text lives in a
   static buffer that the next call may overwrite. */
UmAPI_FUNC(const char *) UmOS_StrError(int platform_errno);

/* The symbolic names the errno module publishes, in its insertion order
   (where two names share a number the later one is the number's name). */
typedef struct {
    const char *name;
    int value;
} UmErrnoSymbol;

UmAPI_DATA(const UmErrnoSymbol) _UmErrno_Symbols[];
UmAPI_DATA(const int) _UmErrno_SymbolCount;

UM_END_DECLS

#endif /* UM_UMERRNO_H */
