// System paths to host paths: the system separates components with '\\'
// (and accepts '/'); the host wants '/'.
#include "hostpath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace {

// Large enough for any path the host accepts.
constexpr size_t kHostPathMax = PATH_MAX;

}  // namespace

// Copies path into buf and turns each '\\' into '/', so "a\\b" arrives as "a/b". When it returns
// -1, buf has not been touched.
int _UmOS_HostPath(const char *path, char *buf, size_t size) {
    size_t n = strlen(path);
    // Equality fails too, because the terminator needs a byte of its own: four characters do not
    // fit a size of 4. A size of 0 also ends here, before anything is written.
    if (n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (size_t i = 0; i < n; i++)
        buf[i] = path[i] == '\\' ? '/' : path[i];
    buf[n] = '\0';
    return 0;
}

FILE *_UmOS_fopen(const char *path, const char *mode) {
    char host[kHostPathMax];
    if (_UmOS_HostPath(path, host, sizeof host) != 0)
        return nullptr;
    return fopen(host, mode);
}

int _UmOS_stat(const char *path, struct stat *st) {
    char host[kHostPathMax];
    if (_UmOS_HostPath(path, host, sizeof host) != 0)
        return -1;
    return stat(host, st);
}

int _UmOS_open(const char *path, int flags, int mode) {
    char host[kHostPathMax];
    if (_UmOS_HostPath(path, host, sizeof host) != 0)
        return -1;
    // The flags go through unchanged, so they must already be the host's numbers; only the name is
    // translated here.
    return open(host, flags, mode);
}

int _UmOS_unlink(const char *path) {
    char host[kHostPathMax];
    if (_UmOS_HostPath(path, host, sizeof host) != 0)
        return -1;
    return unlink(host);
}
