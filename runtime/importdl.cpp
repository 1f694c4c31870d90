// Extension modules from dynamically loaded files (".so", "module.so"):
// the file is opened with the host's dynamic loader, its initialiser
// "init" + the module's last name component runs with the package context
// set, and a copy of the new module's dict is kept so that the file's
// initialiser never runs twice. Also the source time stamp of the
// compiled-file check.
#define UM_SOURCE_FILE "runtime/importdl"
#include "Umbrix.h"
#include "umpath.h"
#include "importdl.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// Handles of files loaded through an open stream, by device and inode, so
// that one file reached by two paths is loaded once. Handles are never
// closed.
struct UmDynLoadCacheEntry {
    dev_t dev;
    ino_t ino;
    void *handle;
};

constexpr int kCacheSize = 128;
UmDynLoadCacheEntry handles[kCacheSize];
int nhandles = 0;

}  // namespace

long UmOS_GetLastModificationTime(const char *, FILE *fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0)
        return -1;
    // Compiled files record the time in 32 bits.
    return (long)(int32_t)(uint32_t)st.st_mtime;
}

dl_funcptr _UmImport_GetDynLoadFunc(const char *, const char *shortname, const char *pathname,
                                    FILE *fp) {
    // The loader searches its library path for names without '/': a file
    // of the module path is named from the current directory.
    char pathbuf[260];
    if (strchr(pathname, '/') == nullptr && strchr(pathname, '\\') == nullptr) {
        UmOS_snprintf(pathbuf, sizeof pathbuf, "./%-.255s", pathname);
        pathname = pathbuf;
    }
    char funcname[258];
    UmOS_snprintf(funcname, sizeof funcname, "init%.200s", shortname);

    struct stat st;
    bool cached = false;
    if (fp != nullptr && fstat(fileno(fp), &st) == 0) {
        for (int i = 0; i < nhandles; i++) {
            if (handles[i].dev == st.st_dev && handles[i].ino == st.st_ino)
                return (dl_funcptr)dlsym(handles[i].handle, funcname);
        }
        if (nhandles < kCacheSize) {
            handles[nhandles].dev = st.st_dev;
            handles[nhandles].ino = st.st_ino;
            cached = true;
        }
    }

    int dlopenflags = UmThreadState_GET()->interp->dlopenflags;
    if (Um_VerboseFlag)
        UmSys_WriteStderr("dlopen(\"%s\", %x);\n", pathname, dlopenflags);
    char host[PATH_MAX];
    if (UmOS_HostPath(pathname, host, sizeof host) != 0) {
        UmErr_SetString(UmExc_ImportError, "File name too long");
        return nullptr;
    }
    void *handle = dlopen(host, dlopenflags);
    if (handle == nullptr) {
        const char *error = dlerror();
        UmErr_SetString(UmExc_ImportError, error != nullptr ? error : "dlopen failed");
        return nullptr;
    }
    if (cached) {
        handles[nhandles].handle = handle;
        nhandles++;
    }
    return (dl_funcptr)dlsym(handle, funcname);
}

UmObject *_UmImport_LoadDynamicModule(const char *name, const char *pathname, FILE *fp) {
    UmObject *m = _UmImport_FindExtension(name, pathname);
    if (m != nullptr) {
        Um_INCREF(m);
        return m;
    }
    if (UmErr_Occurred())
        return nullptr;
    const char *lastdot = strrchr(name, '.');
    const char *shortname = lastdot != nullptr ? lastdot + 1 : name;
    const char *packagecontext = lastdot != nullptr ? name : nullptr;

    dl_funcptr p = _UmImport_GetDynLoadFunc(name, shortname, pathname, fp);
    if (UmErr_Occurred())
        return nullptr;
    if (p == nullptr) {
        UmErr_Format(UmExc_ImportError, "dynamic module does not define init function (init%.200s)",
                     shortname);
        return nullptr;
    }
    // The module-creation call names the module after the package context.
    const char *oldcontext = _Um_PackageContext;
    _Um_PackageContext = packagecontext;
    (*p)();
    _Um_PackageContext = oldcontext;
    if (UmErr_Occurred())
        return nullptr;

    m = UmDict_GetItemString(UmImport_GetModuleDict(), name);
    if (m == nullptr) {
        UmErr_SetString(UmExc_SystemError, "dynamic module not initialized properly");
        return nullptr;
    }
    if (UmModule_AddStringConstant(m, "__file__", pathname) < 0)
        UmErr_Clear();  // not important enough to fail the import
    if (_UmImport_FixupExtension(name, pathname) == nullptr)
        return nullptr;
    if (Um_VerboseFlag)
        UmSys_WriteStderr("import %s # dynamically loaded from %s\n", name, pathname);
    Um_INCREF(m);
    return m;
}
