// The module search path: where the program lives, the installation prefix
// (the directory above "lib" holding the landmark "lib\os.um"), and the
// default search path, computed once on first use.
//
// Path components live in buffers of UM_MAXPATHLEN + 1 bytes and are cut to
// fit; the separators are those of scripts ('\\', '/' accepted, ';' between
// entries), translated for the host only where a name reaches the file
// system.
#define UM_SOURCE_FILE "runtime/getpath"
#include "Umbrix.h"
#include "umpath.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char kLandmark[] = "lib\\os.um";
constexpr const char kDefaultPath[] = "./lib";
constexpr const char kDefaultProgram[] = "umbrix";

char progpath[UM_MAXPATHLEN + 1];
char prefix[UM_MAXPATHLEN + 1];
char *module_search_path = nullptr;
// Set when module_search_path was allocated here (and not a fallback that
// points at the environment or at kDefaultPath).
bool search_path_owned = false;
bool computed = false;

// Copies at most UM_MAXPATHLEN characters of src and terminates.
void copy_path(char *dst, const char *src) {
    size_t n = strnlen(src, UM_MAXPATHLEN);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

bool exists(const char *path) {
    struct stat st;
    return UmOS_Stat(path, &st) == 0;
}

// Removes the last component: cuts at the last separator; a name without
// one becomes empty.
void reduce(char *dir) {
    size_t i = strlen(dir);
    while (i > 0 && !UM_IS_SEP(dir[i]))
        --i;
    dir[i] = '\0';
}

// Appends a path component to buffer (UM_MAXPATHLEN + 1 bytes); a component
// that starts with a separator replaces the contents. The result is cut to
// UM_MAXPATHLEN characters.
void joinpath(char *buffer, const char *stuff) {
    size_t n;
    if (UM_IS_SEP(stuff[0])) {
        n = 0;
    } else {
        n = strlen(buffer);
        if (n > 0 && !UM_IS_SEP(buffer[n - 1]) && n < UM_MAXPATHLEN)
            buffer[n++] = UM_SEP;
    }
    if (n > UM_MAXPATHLEN)
        Um_FatalError("buffer overflow in getpathp's joinpath()");
    size_t k = strlen(stuff);
    if (n + k > UM_MAXPATHLEN)
        k = UM_MAXPATHLEN - n;
    memmove(buffer + n, stuff, k);
    buffer[n + k] = '\0';
}

// Walks up from argv0_path looking for the landmark, or its compiled form;
// on success the prefix buffer holds the directory where it was found.
bool search_for_prefix(const char *argv0_path) {
    copy_path(prefix, argv0_path);
    do {
        size_t n = strlen(prefix);
        joinpath(prefix, kLandmark);
        bool found = exists(prefix);
        if (!found) {
            size_t len = strlen(prefix);
            if (len < UM_MAXPATHLEN) {
                prefix[len] = Um_OptimizeFlag ? 'o' : 'c';
                prefix[len + 1] = '\0';
                found = exists(prefix);
            }
        }
        prefix[n] = '\0';
        if (found)
            return true;
        reduce(prefix);
    } while (prefix[0] != '\0');
    return false;
}

// The program's path: its name when that holds a separator, else the first
// entry of the program search list that has a file of that name.
void search_progpath(const char *name) {
    progpath[0] = '\0';
    if (strchr(name, UM_SEP) != nullptr || strchr(name, UM_ALTSEP) != nullptr) {
        copy_path(progpath, name);
        return;
    }
    const char *path = UmOS_ProgramSearchPath();
    if (path == nullptr)
        return;
    for (;;) {
        const char *delim = strchr(path, UM_DELIM);
        size_t len = delim != nullptr ? (size_t)(delim - path) : strlen(path);
        if (len > UM_MAXPATHLEN)
            len = UM_MAXPATHLEN;
        memcpy(progpath, path, len);
        progpath[len] = '\0';
        joinpath(progpath, name);
        if (exists(progpath))
            return;
        if (delim == nullptr)
            break;
        path = delim + 1;
    }
    progpath[0] = '\0';
}

// The program's full path, as the platform gives a program its own name:
// a name relative to the current directory, or a symbolic link to the
// program, would lead the landmark search astray. A path that is already
// full keeps its separators; one that cannot be resolved stays as found.
void find_progpath(const char *name) {
    search_progpath(name);
    char full[UM_MAXPATHLEN + 1], host[UM_MAXPATHLEN + 1];
    if (progpath[0] == '\0' || UmOS_ProgramFullPath(progpath, full, sizeof full) != 0)
        return;
    if (UmOS_HostPath(progpath, host, sizeof host) == 0 && strcmp(host, full) == 0)
        return;
    copy_path(progpath, full);
}

// a + b with the overflow reported.
bool add_size(size_t *total, size_t n) {
    if (*total > SIZE_MAX - n)
        return false;
    *total += n;
    return true;
}

void calculate_path(void) {
    char argv0_path[UM_MAXPATHLEN + 1];
    const char *home = Um_GetHome();
    const char *envpath = Um_IgnoreEnvironmentFlag ? nullptr : getenv("UMBRIXPATH");
    if (envpath != nullptr && *envpath == '\0')
        envpath = nullptr;

    const char *name = Um_GetProgramName();
    find_progpath(name != nullptr && *name != '\0' ? name : kDefaultProgram);
    copy_path(argv0_path, progpath);
    reduce(argv0_path);

    if (home != nullptr && *home != '\0')
        copy_path(prefix, home);
    else if (search_for_prefix(argv0_path) && prefix[0] != '\0')
        home = prefix;
    else
        home = nullptr;  // a library in the current directory is "./lib" itself

    // Room for: envpath ';' (home "/lib" | "./lib") ';' argv0_path NUL.
    size_t bufsz = 0;
    bool fits = true;
    if (home != nullptr)
        fits = add_size(&bufsz, strlen(home));
    fits = fits && add_size(&bufsz, sizeof kDefaultPath);
    fits = fits && add_size(&bufsz, strlen(argv0_path) + 1);
    if (envpath != nullptr)
        fits = fits && add_size(&bufsz, strlen(envpath)) && add_size(&bufsz, 1);
    char *buf = fits ? (char *)malloc(bufsz) : nullptr;
    if (buf == nullptr) {
        fprintf(stderr, "Can't malloc dynamic UMBRIXPATH.\n");
        if (envpath != nullptr) {
            fprintf(stderr, "Using environment $UMBRIXPATH.\n");
            module_search_path = (char *)envpath;
        } else {
            fprintf(stderr, "Using default static path.\n");
            module_search_path = (char *)kDefaultPath;
        }
        search_path_owned = false;
        return;
    }

    char *p = buf;
    if (envpath != nullptr) {
        size_t n = strlen(envpath);
        memcpy(p, envpath, n);
        p += n;
        *p++ = UM_DELIM;
    }
    // The default path, with a leading "." of each entry replaced by home.
    const char *defpath = kDefaultPath;
    for (;;) {
        const char *delim = strchr(defpath, UM_DELIM);
        size_t n = delim != nullptr ? (size_t)(delim - defpath) : strlen(defpath);
        if (home != nullptr && n >= 2 && defpath[0] == '.' && UM_IS_SEP(defpath[1])) {
            size_t h = strlen(home);
            memcpy(p, home, h);
            p += h;
            memcpy(p, defpath + 1, n - 1);
            p += n - 1;
        } else {
            memcpy(p, defpath, n);
            p += n;
        }
        if (delim == nullptr)
            break;
        *p++ = UM_DELIM;
        defpath = delim + 1;
    }
    *p++ = UM_DELIM;
    size_t n = strlen(argv0_path);
    memcpy(p, argv0_path, n);
    p[n] = '\0';
    module_search_path = buf;
    search_path_owned = true;

    // No prefix yet: a parent of one of the entries may hold the library.
    if (prefix[0] == '\0') {
        char entry[UM_MAXPATHLEN + 1];
        size_t end = strlen(buf);
        for (;;) {
            size_t start = end;
            while (start > 0 && buf[start - 1] != UM_DELIM)
                --start;
            size_t len = end - start;
            if (len > UM_MAXPATHLEN)
                len = UM_MAXPATHLEN;
            memcpy(entry, buf + start, len);
            entry[len] = '\0';
            reduce(entry);
            if (search_for_prefix(entry))
                break;
            prefix[0] = '\0';
            if (start == 0)
                break;
            end = start - 1;
        }
    }
}

void ensure_computed(void) {
    if (!computed) {
        computed = true;
        calculate_path();
    }
}

}  // namespace

char *Um_GetPath(void) {
    ensure_computed();
    return module_search_path;
}

char *Um_GetPrefix(void) {
    ensure_computed();
    return prefix;
}

char *Um_GetExecPrefix(void) {
    ensure_computed();
    return prefix;
}

char *Um_GetProgramFullPath(void) {
    ensure_computed();
    return progpath;
}

void _UmPath_Reset(void) {
    if (search_path_owned)
        free(module_search_path);
    module_search_path = nullptr;
    search_path_owned = false;
    progpath[0] = '\0';
    prefix[0] = '\0';
    computed = false;
}
