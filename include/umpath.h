/* Path names as scripts see them and their host form. Scripts use '\\' as
   the directory separator with '/' accepted too, and ';' between the
   entries of a path list; the calls below translate such names for the
   host before they reach the file system. */
#ifndef UM_UMPATH_H
#define UM_UMPATH_H

#include <stdio.h>
#include <sys/stat.h>
#include "umconfig.h"

UM_BEGIN_DECLS

/* True for either directory separator. */
#define UM_IS_SEP(c) ((c) == UM_SEP || (c) == UM_ALTSEP)

/* Copies a script-visible path name into buffer (of size bytes) in the
   host's form. 0, or -1 with errno set to ENAMETOOLONG when it does not fit
   (the buffer then holds an empty string). */
UmAPI_FUNC(int) UmOS_HostPath(const char *path, char *buffer, size_t size);

/* stat and fopen of a script-visible path name: -1 (NULL) with errno set on
   failure, like the host calls they stand for. The few sources compiled
   with a 64-bit time_t (_TIME_BITS 64) see another layout of struct stat
   than the rest of the build, so UmOS_Stat is hidden from them: they call
   the host's stat on UmOS_HostPath's result. */
#if !(defined(_TIME_BITS) && _TIME_BITS == 64)
UmAPI_FUNC(int) UmOS_Stat(const char *path, struct stat *st);
#endif
UmAPI_FUNC(FILE *) UmOS_FOpen(const char *path, const char *mode);

/* The file-type test: 1 when the path names a directory, 0 when it names
   something else, -1 with errno set when stat fails. */
UmAPI_FUNC(int) UmOS_IsDirectory(const char *path);

/* The full path of a program whose name (as it was started) is path: made
   absolute and with symbolic links resolved, in the script-visible form, as
   the platform hands a program its own name. 0, or -1 with errno set when
   the file is not there or the result does not fit (the buffer is then
   empty). */
UmAPI_FUNC(int) UmOS_ProgramFullPath(const char *path, char *buffer, size_t size);

/* The program search list (the platform's PATH) in the script-visible form,
   its entries separated by ';'; NULL when PATH is not set. The text lives
   until the next call. */
UmAPI_FUNC(const char *) UmOS_ProgramSearchPath(void);

UM_END_DECLS

#endif /* UM_UMPATH_H */
