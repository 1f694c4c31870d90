// Script-visible path names on a POSIX host: '\\' separates directories
// for scripts, the host knows only '/'; the host's PATH separates its
// entries with ':' where scripts expect ';'.
#include "umpath.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Host path names are short in practice; this fits any name the search
// path and the run functions build (256 characters) with room to spare.
constexpr size_t kHostPathMax = 4096;

}  // namespace

int UmOS_HostPath(const char *path, char *buffer, size_t size) {
    size_t n = strlen(path);
    if (size == 0 || n >= size) {
        if (size > 0)
            buffer[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    for (size_t i = 0; i < n; i++)
        buffer[i] = path[i] == UM_SEP ? '/' : path[i];
    buffer[n] = '\0';
    return 0;
}

int UmOS_Stat(const char *path, struct stat *st) {
    char host[kHostPathMax];
    if (UmOS_HostPath(path, host, sizeof host) < 0)
        return -1;
    return stat(host, st);
}

FILE *UmOS_FOpen(const char *path, const char *mode) {
    char host[kHostPathMax];
    if (UmOS_HostPath(path, host, sizeof host) < 0)
        return nullptr;
    return fopen(host, mode);
}

int UmOS_IsDirectory(const char *path) {
    struct stat st;
    if (UmOS_Stat(path, &st) != 0)
        return -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

const char *UmOS_ProgramSearchPath(void) {
    static char *translated = nullptr;
    const char *path = getenv("PATH");
    free(translated);
    translated = nullptr;
    if (path == nullptr)
        return nullptr;
    // Out of memory: the program is then not looked for, as without PATH.
    translated = strdup(path);
    if (translated == nullptr)
        return nullptr;
    for (char *p = translated; *p != '\0'; p++)
        if (*p == ':')
            *p = UM_DELIM;
    return translated;
}

int UmOS_ProgramFullPath(const char *path, char *buffer, size_t size) {
    char host[kHostPathMax];
    char resolved[PATH_MAX];
    if (size > 0)
        buffer[0] = '\0';
    if (UmOS_HostPath(path, host, sizeof host) < 0 || realpath(host, resolved) == nullptr)
        return -1;
    size_t n = strlen(resolved);
    if (n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buffer, resolved, n + 1);
    return 0;
}
