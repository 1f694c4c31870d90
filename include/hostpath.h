/* File names of the system ('\\' between components, '/' accepted too)
   handed to the host, which takes '/'. Every call that passes a path the
   interpreter built or a script gave to the host's file system goes
   through these. */
#ifndef UM_HOSTPATH_H
#define UM_HOSTPATH_H

#include <stdio.h>
#include <sys/stat.h>
#include "umconfig.h"

UM_BEGIN_DECLS

/* Copies path into buf (size bytes) with every '\\' turned into '/'.
   0, or -1 with errno ENAMETOOLONG when it does not fit. */
UmAPI_FUNC(int) _UmOS_HostPath(const char *path, char *buf, size_t size);

/* The host calls on a path of the system; they fail with ENAMETOOLONG for
   a path that cannot be converted. */
UmAPI_FUNC(FILE *) _UmOS_fopen(const char *path, const char *mode);
UmAPI_FUNC(int) _UmOS_stat(const char *path, struct stat *st);
UmAPI_FUNC(int) _UmOS_open(const char *path, int flags, int mode);
UmAPI_FUNC(int) _UmOS_unlink(const char *path);

UM_END_DECLS

#endif /* UM_HOSTPATH_H */
