// The import machinery: the modules dictionary, saved copies of extension
// modules, the import lock, the search for a module (import hooks, the
// built-in and frozen tables, packages, source, compiled and extension
// files along sys.path), loading what was found, the compiled files kept
// beside sources, the import of dotted names relative to packages, reload,
// and the clean-up of all modules at finalisation.
#define UM_SOURCE_FILE "runtime/import"
#include "Umbrix.h"
#include "errcode.h"
#include "graminit.h"
#include "umpath.h"
#include "import_internal.h"
#include "marshal.h"
#include "node.h"
#include "umref.hpp"

#include <dirent.h>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


// ---------------------------------------------------------------------------
// The suffix table and the compiled-file magic

// The magic of compiled files: 62061 in the low half, "\r\n" in the high
// half; one higher while string literals compile to unicode (-U).
constexpr long kMagic = 62061 | ((long)'\r' << 16) | ((long)'\n' << 24);

static long umc_magic = kMagic;

const UmImportSuffix _UmImport_DynLoadFiletab[] = {
    {".so", "rb", C_EXTENSION},
    {"module.so", "rb", C_EXTENSION},
    {nullptr, nullptr, 0},
};

static const UmImportSuffix standard_filetab[] = {
    {".um", "U", UM_SOURCE},
    {".umc", "rb", UM_COMPILED},
    {nullptr, nullptr, 0},
};

UmImportSuffix *_UmImport_Filetab = nullptr;

// The records of the kinds that have no file.
static const UmImportSuffix fd_frozen = {"", "", UM_FROZEN};
static const UmImportSuffix fd_builtin = {"", "", C_BUILTIN};
static const UmImportSuffix fd_package = {"", "", PKG_DIRECTORY};
static const UmImportSuffix importhookdescr = {"", "", IMP_HOOK};

void _UmImport_Init(void) {
    int countD = 0, countS = 0;
    while (_UmImport_DynLoadFiletab[countD].suffix != nullptr)
        countD++;
    while (standard_filetab[countS].suffix != nullptr)
        countS++;
    UmImportSuffix *filetab =
        (UmImportSuffix *)UmMem_Malloc((size_t)(countD + countS + 1) * sizeof(UmImportSuffix));
    if (filetab == nullptr)
        Um_FatalError("Can't initialize import file table.");
    memcpy(filetab, _UmImport_DynLoadFiletab, (size_t)countD * sizeof(UmImportSuffix));
    memcpy(filetab + countD, standard_filetab, (size_t)(countS + 1) * sizeof(UmImportSuffix));
    _UmImport_Filetab = filetab;
    if (Um_OptimizeFlag) {
        for (UmImportSuffix *p = filetab; p->suffix != nullptr; p++)
            if (strcmp(p->suffix, ".umc") == 0)
                p->suffix = ".umo";
    }
    umc_magic = Um_UnicodeFlag ? kMagic + 1 : kMagic;
}

static UmObject *extensions;

void _UmImport_Fini(void) {
    Um_CLEAR(extensions);
    UmMem_Free(_UmImport_Filetab);
    _UmImport_Filetab = nullptr;
}

long UmImport_GetMagicNumber(void) { return umc_magic; }

// The compiled suffix of the current mode: ".umc", or ".umo" under -O.
static const char *compiled_suffix(void) { return Um_OptimizeFlag ? ".umo" : ".umc"; }

// ---------------------------------------------------------------------------
// The import hooks

void _UmImport_InitHooks(void) {
    if (Um_VerboseFlag)
        UmSys_WriteStderr("# installing zipimport hook\n");
    bool err = false;
    {
        UmRef v(UmList_New(0));
        if (!v || UmSys_SetObject("meta_path", v.get()) != 0)
            err = true;
    }
    if (!err) {
        UmRef v(UmDict_New());
        if (!v || UmSys_SetObject("path_importer_cache", v.get()) != 0)
            err = true;
    }
    UmRef path_hooks;
    if (!err) {
        path_hooks.reset(UmList_New(0));
        if (!path_hooks || UmSys_SetObject("path_hooks", path_hooks.get()) != 0)
            err = true;
    }
    if (err) {
        UmErr_Print();
        Um_FatalError("initializing sys.meta_path, sys.path_hooks or path_importer_cache failed");
    }
    UmRef zimpimport(UmImport_ImportModule("zipimport"));
    if (!zimpimport) {
        UmErr_Clear();
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# can't import zipimport\n");
        return;
    }
    UmRef zipimporter(UmObject_GetAttrString(zimpimport.get(), "zipimporter"));
    if (!zipimporter) {
        UmErr_Clear();
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# can't import zipimport.zipimporter\n");
        return;
    }
    if (UmList_Append(path_hooks.get(), zipimporter.get()) < 0) {
        UmErr_Print();
        Um_FatalError("initializing sys.meta_path, sys.path_hooks or path_importer_cache failed");
    }
    if (Um_VerboseFlag)
        UmSys_WriteStderr("# installed zipimport hook\n");
}

// ---------------------------------------------------------------------------
// The modules dictionary

UmObject *UmImport_GetModuleDict(void) {
    UmInterpreterState *interp = UmThreadState_GET()->interp;
    if (interp->modules == nullptr)
        Um_FatalError("UmImport_GetModuleDict: no module dictionary!");
    return interp->modules;
}

UmObject *UmImport_AddModule(const char *name) {
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *m = UmDict_GetItemString(modules, name);
    if (m != nullptr && UmModule_Check(m))
        return m;
    UmRef mod(UmModule_New(name));
    if (!mod)
        return nullptr;
    if (UmDict_SetItemString(modules, name, mod.get()) != 0)
        return nullptr;
    // sys.modules now holds the module.
    return mod.get();
}

// Removes a module whose code failed from sys.modules.
static void remove_module(const char *name) {
    UmObject *modules = UmImport_GetModuleDict();
    if (UmDict_GetItemString(modules, name) == nullptr)
        return;
    if (UmDict_DelItemString(modules, name) < 0)
        Um_FatalError("import:  deleting existing key insys.modules failed");
}

UmObject *UmImport_ExecCodeModule(const char *name, UmObject *co) {
    return UmImport_ExecCodeModuleEx(name, co, nullptr);
}

UmObject *UmImport_ExecCodeModuleEx(const char *name, UmObject *co, const char *pathname) {
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *m = UmImport_AddModule(name);
    if (m == nullptr)
        return nullptr;
    // A module being reloaded keeps its dict.
    UmObject *d = UmModule_GetDict(m);
    if (UmDict_GetItemString(d, "__builtins__") == nullptr) {
        if (UmDict_SetItemString(d, "__builtins__", UmEval_GetBuiltins()) != 0) {
            remove_module(name);
            return nullptr;
        }
    }
    {
        UmRef file;
        if (pathname != nullptr) {
            file.reset(UmString_FromString(pathname));
            if (!file)
                UmErr_Clear();
        }
        if (!file)
            file = UmRef::borrow(((UmCodeObject *)co)->co_filename);
        if (UmDict_SetItemString(d, "__file__", file.get()) != 0)
            UmErr_Clear();  // not fatal
    }
    UmObject *v = UmEval_EvalCode(co, d, d);
    if (v == nullptr) {
        remove_module(name);
        return nullptr;
    }
    Um_DECREF(v);
    // The code may have replaced its module in sys.modules.
    m = UmDict_GetItemString(modules, name);
    if (m == nullptr) {
        UmErr_Format(UmExc_ImportError, "Loaded module %.200s not found in sys.modules", name);
        return nullptr;
    }
    Um_INCREF(m);
    return m;
}

// ---------------------------------------------------------------------------
// Saved copies of extension modules, so that a second interpreter or a
// reload gets the module's first dictionary without running its
// initialiser again.

UmObject *_UmImport_FixupExtension(const char *name, const char *filename) {
    if (extensions == nullptr) {
        extensions = UmDict_New();
        if (extensions == nullptr)
            return nullptr;
    }
    UmObject *mod = UmDict_GetItemString(UmImport_GetModuleDict(), name);
    if (mod == nullptr || !UmModule_Check(mod)) {
        UmErr_Format(UmExc_SystemError, "_UmImport_FixupExtension: module %.200s not loaded",
                     name);
        return nullptr;
    }
    UmObject *dict = UmModule_GetDict(mod);
    if (dict == nullptr)
        return nullptr;
    UmRef copy(UmDict_Copy(dict));
    if (!copy)
        return nullptr;
    if (UmDict_SetItemString(extensions, filename, copy.get()) < 0)
        return nullptr;
    // The extensions dictionary holds the copy.
    return copy.get();
}

UmObject *_UmImport_FindExtension(const char *name, const char *filename) {
    if (extensions == nullptr)
        return nullptr;
    UmObject *dict = UmDict_GetItemString(extensions, filename);
    if (dict == nullptr)
        return nullptr;
    UmObject *mod = UmImport_AddModule(name);
    if (mod == nullptr)
        return nullptr;
    UmObject *mdict = UmModule_GetDict(mod);
    if (mdict == nullptr || UmDict_Update(mdict, dict) != 0)
        return nullptr;
    if (Um_VerboseFlag)
        UmSys_WriteStderr("import %s # previously loaded (%s)\n", name, filename);
    return mod;
}

// ---------------------------------------------------------------------------
// Built-in and frozen modules

int _UmImport_InitBuiltin(const char *name) {
    // The modules start-up makes itself are never made again, not even
    // from their saved copies (which would reset sys.stdout and the rest).
    if (_UmImport_IsBuiltin(name) < 0) {
        UmErr_Format(UmExc_ImportError, "Cannot re-init internal module %.200s", name);
        return -1;
    }
    if (_UmImport_FindExtension(name, name) != nullptr)
        return 1;
    if (UmErr_Occurred())
        return -1;
    for (UmInittabEntry *p = UmImport_Inittab; p->name != nullptr; p++) {
        if (strcmp(name, p->name) != 0)
            continue;
        if (p->initfunc == nullptr) {
            UmErr_Format(UmExc_ImportError, "Cannot re-init internal module %.200s", name);
            return -1;
        }
        if (Um_VerboseFlag)
            UmSys_WriteStderr("import %s # builtin\n", name);
        (*p->initfunc)();
        if (UmErr_Occurred())
            return -1;
        if (_UmImport_FixupExtension(name, name) == nullptr)
            return -1;
        return 1;
    }
    return 0;
}

int _UmImport_IsBuiltin(const char *name) {
    for (UmInittabEntry *p = UmImport_Inittab; p->name != nullptr; p++)
        if (strcmp(name, p->name) == 0)
            return p->initfunc == nullptr ? -1 : 1;
    return 0;
}

const UmFrozenModule *_UmImport_FindFrozen(const char *name) {
    for (const UmFrozenModule *p = UmImport_FrozenModules; p->name != nullptr; p++)
        if (strcmp(p->name, name) == 0)
            return p;
    return nullptr;
}

static bool frozen_excluded(const UmFrozenModule *p, const char *name) {
    if (p->code != nullptr)
        return false;
    UmErr_Format(UmExc_ImportError, "Excluded frozen object named %.200s", name);
    return true;
}

UmObject *_UmImport_GetFrozenObject(const char *name) {
    const UmFrozenModule *p = _UmImport_FindFrozen(name);
    if (p == nullptr) {
        UmErr_Format(UmExc_ImportError, "No such frozen object named %.200s", name);
        return nullptr;
    }
    if (frozen_excluded(p, name))
        return nullptr;
    int size = p->size < 0 ? -p->size : p->size;
    return UmMarshal_ReadObjectFromString((const char *)p->code, size);
}

int UmImport_ImportFrozenModule(const char *name) {
    const UmFrozenModule *p = _UmImport_FindFrozen(name);
    if (p == nullptr)
        return 0;
    if (frozen_excluded(p, name))
        return -1;
    bool ispackage = p->size < 0;
    int size = ispackage ? -p->size : p->size;
    if (Um_VerboseFlag)
        UmSys_WriteStderr("import %s # frozen%s\n", name, ispackage ? " package" : "");
    UmRef co(UmMarshal_ReadObjectFromString((const char *)p->code, size));
    if (!co) {
        if (!UmErr_Occurred())
            UmErr_Format(UmExc_TypeError, "frozen object %.200s is not a code object", name);
        return -1;
    }
    if (!UmCode_Check(co.get())) {
        UmErr_Format(UmExc_TypeError, "frozen object %.200s is not a code object", name);
        return -1;
    }
    if (ispackage) {
        // A frozen package's path is its own name, so that its submodules
        // are looked for among the frozen modules only.
        UmObject *m = UmImport_AddModule(name);
        if (m == nullptr)
            return -1;
        UmRef s(UmString_InternFromString(name));
        if (!s || UmDict_SetItemString(UmModule_GetDict(m), "__path__", s.get()) != 0)
            return -1;
    }
    UmRef m(UmImport_ExecCodeModuleEx(name, co.get(), "<frozen>"));
    return m ? 1 : -1;
}

// ---------------------------------------------------------------------------
// The import lock: re-entrant for its owner thread; waiting for it releases
// the interpreter lock so that the owner can finish its import.

static UmThreadLock import_lock;
static long import_lock_thread = -1;
static int import_lock_level;

void _UmImport_AcquireLock(void) {
    long me = UmThread_GetThreadIdent();
    if (me == -1)
        return;  // no threads yet
    if (import_lock == nullptr) {
        import_lock = UmThread_AllocateLock();
        if (import_lock == nullptr)
            return;
    }
    if (import_lock_thread == me) {
        import_lock_level++;
        return;
    }
    if (import_lock_thread != -1 || !UmThread_AcquireLock(import_lock, NOWAIT_LOCK)) {
        UmThreadState *tstate = UmEval_SaveThread();
        UmThread_AcquireLock(import_lock, WAIT_LOCK);
        UmEval_RestoreThread(tstate);
    }
    import_lock_thread = me;
    import_lock_level = 1;
}

int _UmImport_ReleaseLock(void) {
    long me = UmThread_GetThreadIdent();
    if (me == -1)
        return 1;
    if (import_lock_thread != me)
        return 0;
    if (--import_lock_level == 0) {
        import_lock_thread = -1;
        UmThread_ReleaseLock(import_lock);
    }
    return 1;
}

bool _UmImport_LockHeld(void) { return import_lock_thread != -1; }

// ---------------------------------------------------------------------------
// The search

// Whether a found file's directory entry carries the module name in the
// same letter case (the platform's file system ignores case). With
// UMBRIXCASEOK set every name matches.
static bool case_ok(const char *path, size_t namelen, const char *name) {
    if (!Um_IgnoreEnvironmentFlag && getenv("UMBRIXCASEOK") != nullptr)
        return true;
    char host[PATH_MAX];
    if (UmOS_HostPath(path, host, sizeof host) != 0)
        return false;
    char *slash = strrchr(host, '/');
    const char *base = slash != nullptr ? slash + 1 : host;
    const char *dirname = ".";
    if (slash == host)
        dirname = "/";
    else if (slash != nullptr) {
        *slash = '\0';
        dirname = host;
    }
    // The platform finds the entry whatever its case; an exact match wins
    // where the host keeps names that differ only in case apart.
    DIR *dir = opendir(dirname);
    if (dir == nullptr) {
        // A directory that may be searched but not listed: the file was
        // opened under exactly this name.
        return strncmp(base, name, namelen) == 0;
    }
    bool found = false, match = false;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, base) == 0) {
            found = true;
            match = strncmp(e->d_name, name, namelen) == 0;
            break;
        }
        if (!found && strcasecmp(e->d_name, base) == 0) {
            found = true;
            match = strncmp(e->d_name, name, namelen) == 0;
        }
    }
    closedir(dir);
    return found && match;
}

// Whether a package directory holds an __init__ file (source or compiled);
// buf holds the directory and is restored.
static bool find_init_module(char *buf) {
    size_t save_len = strlen(buf);
    if (save_len + 13 > UM_MAXPATHLEN - 1)
        return false;
    const char *suffixes[] = {".um", compiled_suffix()};
    for (const char *suffix : suffixes) {
        char *pname = buf + save_len;
        *pname++ = UM_SEP;
        strcpy(pname, "__init__");
        strcat(pname, suffix);
        struct stat st;
        bool ok = UmOS_Stat(buf, &st) == 0 && case_ok(buf, 8, "__init__");
        buf[save_len] = '\0';
        if (ok)
            return true;
    }
    return false;
}

// The importer of a sys.path entry: from sys.path_importer_cache, else
// from the first hook of sys.path_hooks that accepts the entry (None when
// none does). New reference, or null with the error set.
static UmObject *get_path_importer(UmObject *path_importer_cache, UmObject *path_hooks,
                                   UmObject *p) {
    UmObject *importer = UmDict_GetItem(path_importer_cache, p);
    if (importer != nullptr) {
        Um_INCREF(importer);
        return importer;
    }
    // None first, so that a hook that imports does not come back here.
    if (UmDict_SetItem(path_importer_cache, p, Um_None) != 0)
        return nullptr;
    UmRef result = UmRef::borrow(Um_None);
    for (int j = 0; j < UmList_Size(path_hooks); j++) {
        UmRef hook = UmRef::borrow(UmList_GetItem(path_hooks, j));
        if (!hook)
            return nullptr;
        UmRef imp(UmObject_CallFunctionObjArgs(hook.get(), p, nullptr));
        if (imp) {
            result = std::move(imp);
            break;
        }
        if (!UmErr_ExceptionMatches(UmExc_ImportError))
            return nullptr;
        UmErr_Clear();
    }
    if (result.get() != Um_None && UmDict_SetItem(path_importer_cache, p, result.get()) != 0)
        return nullptr;
    return result.release();
}

// The meta-path hooks: the loader of the first hook that takes the name.
// 1 found (*p_loader set), 0 not found, -1 error.
static int find_in_meta_path(const char *fullname, UmObject *path, UmObject **p_loader) {
    UmRef meta_path = UmRef::borrow(UmSys_GetObject("meta_path"));
    if (!meta_path || !UmList_Check(meta_path.get())) {
        UmErr_SetString(UmExc_ImportError, "sys.meta_path must be a list of import hooks");
        return -1;
    }
    for (int i = 0; i < UmList_GET_SIZE(meta_path.get()); i++) {
        UmRef hook = UmRef::borrow(UmList_GET_ITEM(meta_path.get(), i));
        UmRef loader(UmObject_CallMethod(hook.get(), "find_module", "sO", fullname,
                                         path != nullptr ? path : Um_None));
        if (!loader)
            return -1;
        if (loader.get() != Um_None) {
            *p_loader = loader.release();
            return 1;
        }
    }
    return 0;
}

// Finds the module `subname` (full name `fullname`) along `path` (null:
// the top level; a str: the path of a frozen package). Returns the record
// of its kind, with the name or path found in buf and an open stream in
// *p_fp for file kinds; null with the error set, ImportError meaning that
// it does not exist. With a loader place the import hooks are consulted
// and a loader may be returned (new reference) with the hook record.
static const UmImportSuffix *find_module(const char *fullname, const char *subname,
                                         UmObject *path, char *buf, size_t buflen, FILE **p_fp,
                                         UmObject **p_loader) {
    *p_fp = nullptr;
    if (p_loader != nullptr)
        *p_loader = nullptr;
    size_t namelen = strlen(subname);
    if (namelen > UM_MAXPATHLEN) {
        UmErr_SetString(UmExc_OverflowError, "module name is too long");
        return nullptr;
    }
    char name[UM_MAXPATHLEN + 1];
    strcpy(name, subname);

    if (p_loader != nullptr) {
        int r = find_in_meta_path(fullname, path, p_loader);
        if (r < 0)
            return nullptr;
        if (r > 0)
            return &importhookdescr;
    }

    if (path != nullptr && UmString_Check(path)) {
        // The submodules of a frozen package are frozen too.
        if ((size_t)UmString_Size(path) + 1 + namelen >= buflen) {
            UmErr_SetString(UmExc_ImportError, "full frozen module name too long");
            return nullptr;
        }
        strcpy(buf, UmString_AsString(path));
        strcat(buf, ".");
        strcat(buf, name);
        if (_UmImport_FindFrozen(buf) != nullptr)
            return &fd_frozen;
        UmErr_Format(UmExc_ImportError, "No frozen submodule named %.200s", buf);
        return nullptr;
    }

    UmRef pathlist;
    if (path == nullptr) {
        if (_UmImport_IsBuiltin(name) != 0) {
            strcpy(buf, name);
            return &fd_builtin;
        }
        if (_UmImport_FindFrozen(name) != nullptr) {
            strcpy(buf, name);
            return &fd_frozen;
        }
        path = UmSys_GetObject("path");
    }
    if (path == nullptr || !UmList_Check(path)) {
        UmErr_SetString(UmExc_ImportError, "sys.path must be a list of directory names");
        return nullptr;
    }
    // Hooks may change sys.path and the others while the search runs.
    pathlist = UmRef::borrow(path);
    UmRef path_hooks = UmRef::borrow(UmSys_GetObject("path_hooks"));
    if (!path_hooks || !UmList_Check(path_hooks.get())) {
        UmErr_SetString(UmExc_ImportError, "sys.path_hooks must be a list of import hooks");
        return nullptr;
    }
    UmRef path_importer_cache = UmRef::borrow(UmSys_GetObject("path_importer_cache"));
    if (!path_importer_cache || !UmDict_Check(path_importer_cache.get())) {
        UmErr_SetString(UmExc_ImportError, "sys.path_importer_cache must be a dict");
        return nullptr;
    }

    const UmImportSuffix *fdp = nullptr;
    FILE *fp = nullptr;
    for (int i = 0; i < UmList_GET_SIZE(pathlist.get()); i++) {
        UmRef v = UmRef::borrow(UmList_GET_ITEM(pathlist.get(), i));
        if (UmUnicode_Check(v.get())) {
            UmObject *copy =
                UmUnicode_AsEncodedString(v.get(), Um_FileSystemDefaultEncoding, nullptr);
            if (copy == nullptr)
                return nullptr;
            v.reset(copy);
        } else if (!UmString_Check(v.get())) {
            continue;
        }
        size_t len = (size_t)UmString_GET_SIZE(v.get());
        if (len + namelen + 14 >= buflen)
            continue;  // too long
        strcpy(buf, UmString_AS_STRING(v.get()));
        if (strlen(buf) != len)
            continue;  // a NUL byte inside
        if (p_loader != nullptr) {
            UmRef importer(get_path_importer(path_importer_cache.get(), path_hooks.get(),
                                             v.get()));
            if (!importer)
                return nullptr;
            if (importer.get() != Um_None) {
                UmRef loader(UmObject_CallMethod(importer.get(), "find_module", "s", fullname));
                if (!loader)
                    return nullptr;
                if (loader.get() != Um_None) {
                    *p_loader = loader.release();
                    return &importhookdescr;
                }
                // The importer does not have it: the directory may.
            }
        }
        if (len > 0 && buf[len - 1] != UM_SEP && buf[len - 1] != UM_ALTSEP)
            buf[len++] = UM_SEP;
        strcpy(buf + len, name);
        len += namelen;

        // A package directory comes before module files of the same name.
        struct stat st;
        if (UmOS_Stat(buf, &st) == 0 && S_ISDIR(st.st_mode) && find_init_module(buf) &&
            case_ok(buf, namelen, name))
            return &fd_package;

        for (fdp = _UmImport_Filetab; fdp->suffix != nullptr; fdp++) {
            strcpy(buf + len, fdp->suffix);
            if (Um_VerboseFlag > 1)
                UmSys_WriteStderr("# trying %s\n", buf);
            // Source files are read in binary: the tokenizer handles the
            // line ends itself.
            const char *mode = fdp->mode[0] == 'U' ? "rb" : fdp->mode;
            fp = UmOS_FOpen(buf, mode);
            if (fp != nullptr) {
                if (case_ok(buf, namelen, name))
                    break;
                fclose(fp);
                fp = nullptr;
            }
        }
        if (fp != nullptr)
            break;
    }
    if (fp == nullptr) {
        UmErr_Format(UmExc_ImportError, "No module named %.200s", name);
        return nullptr;
    }
    *p_fp = fp;
    return fdp;
}

const UmImportSuffix *_UmImport_Find(const char *fullname, const char *subname, UmObject *path,
                                     char *buf, size_t buflen, FILE **p_fp,
                                     UmObject **p_loader) {
    return find_module(fullname, subname, path, buf, buflen, p_fp, p_loader);
}

const UmImportSuffix *_UmImport_FindModule(const char *name, UmObject *path, char *buf,
                                           size_t buflen, FILE **p_fp, UmObject **p_loader) {
    return find_module(name, name, path, buf, buflen, p_fp, p_loader);
}

int _UmImport_IsScript(const UmImportSuffix *fd) {
    return fd->kind == UM_SOURCE || fd->kind == UM_COMPILED;
}

// ---------------------------------------------------------------------------
// Source and compiled files

// Reads the code object after a compiled file's header; new reference or
// null with the error set.
static UmObject *read_compiled_module(const char *cpathname, FILE *fp) {
    UmRef co(UmMarshal_ReadLastObjectFromFile(fp));
    if (!co) {
        if (!UmErr_Occurred())
            UmErr_Format(UmExc_ImportError, "Non-code object in %.200s", cpathname);
        return nullptr;
    }
    if (!UmCode_Check(co.get())) {
        UmErr_Format(UmExc_ImportError, "Non-code object in %.200s", cpathname);
        return nullptr;
    }
    return co.release();
}

// The compiled file of a source when its header matches the magic and the
// source's time stamp: an open stream past the header, or null.
static FILE *check_compiled_module(const char *pathname, long mtime, const char *cpathname) {
    FILE *fp = UmOS_FOpen(cpathname, "rb");
    if (fp == nullptr)
        return nullptr;
    long magic = UmMarshal_ReadLongFromFile(fp);
    if (magic != umc_magic) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# %s has bad magic\n", cpathname);
        fclose(fp);
        return nullptr;
    }
    long umc_mtime = UmMarshal_ReadLongFromFile(fp);
    if (umc_mtime != mtime) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# %s has bad mtime\n", cpathname);
        fclose(fp);
        return nullptr;
    }
    if (Um_VerboseFlag)
        UmSys_WriteStderr("# %s matches %s\n", cpathname, pathname);
    return fp;
}

// Parses and compiles a source file; new code object or null.
static UmObject *parse_source_module(const char *pathname, FILE *fp) {
    UmNode *n = UmParser_SimpleParseFile(fp, pathname, file_input);
    if (n == nullptr)
        return nullptr;
    UmObject *co = (UmObject *)UmNode_Compile(n, pathname);
    UmNode_Free(n);
    return co;
}

// unlink and open of a path of the system.
static int unlink_path(const char *path) {
    char host[PATH_MAX];
    if (UmOS_HostPath(path, host, sizeof host) != 0)
        return -1;
    return unlink(host);
}

static int open_path(const char *path, int flags, int mode) {
    char host[PATH_MAX];
    if (UmOS_HostPath(path, host, sizeof host) != 0)
        return -1;
    return open(host, flags, mode);
}

// Writes a compiled file beside its source. The header first carries a
// zero time stamp and gets the real one only when everything else is
// written, so a partly written file never matches its source. Failures
// are traced and otherwise ignored: the cache is an optimisation.
static void write_compiled_module(UmObject *co, const char *cpathname, long mtime) {
    // The whole body first, so that an unmarshallable constant leaves no
    // file behind that could only fail to load.
    UmRef body(UmMarshal_WriteObjectToString(co, Um_MARSHAL_VERSION));
    if (!body) {
        UmErr_Clear();
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# can't write %s\n", cpathname);
        return;
    }
    unlink_path(cpathname);
    // Write-only, created afresh (the platform's 0xB05 with binary mode).
    int fd = open_path(cpathname, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0666);
    FILE *fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (fp == nullptr) {
        if (fd >= 0)
            close(fd);
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# can't create %s\n", cpathname);
        return;
    }
    UmMarshal_WriteLongToFile(umc_magic, fp, Um_MARSHAL_VERSION);
    UmMarshal_WriteLongToFile(0L, fp, Um_MARSHAL_VERSION);
    fwrite(UmString_AS_STRING(body.get()), 1, (size_t)UmString_GET_SIZE(body.get()), fp);
    if (fflush(fp) != 0 || ferror(fp)) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# can't write %s\n", cpathname);
        fclose(fp);
        unlink_path(cpathname);
        return;
    }
    fseek(fp, 4L, SEEK_SET);
    UmMarshal_WriteLongToFile(mtime, fp, Um_MARSHAL_VERSION);
    if (fflush(fp) != 0 || ferror(fp)) {
        // The zero time stamp stays: the file never matches its source.
        fclose(fp);
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# can't write %s\n", cpathname);
        return;
    }
    fclose(fp);
    if (Um_VerboseFlag)
        UmSys_WriteStderr("# wrote %s\n", cpathname);
}

UmObject *_UmImport_LoadSource(const char *name, const char *pathname, FILE *fp) {
    long mtime = UmOS_GetLastModificationTime(pathname, fp);
    if (mtime == -1) {
        UmErr_SetFromErrnoWithFilename(UmExc_IOError, pathname);
        return nullptr;
    }
    // The compiled path: ".um" + "c" (or "o"); none for a source path that
    // leaves no room in a path buffer.
    char buf[kImportPathBuf];
    const char *cpathname = nullptr;
    if (strlen(pathname) + 2 <= kImportPathBuf) {
        strcpy(buf, pathname);
        strcat(buf, Um_OptimizeFlag ? "o" : "c");
        cpathname = buf;
    }
    UmRef co;
    const char *modpath = pathname;
    FILE *fpc = cpathname != nullptr ? check_compiled_module(pathname, mtime, cpathname) : nullptr;
    if (fpc != nullptr) {
        co.reset(read_compiled_module(cpathname, fpc));
        fclose(fpc);
        if (co) {
            if (Um_VerboseFlag)
                UmSys_WriteStderr("import %s # precompiled from %s\n", name, cpathname);
            modpath = cpathname;
        } else {
            // The source is at hand: a damaged cache is rebuilt from it.
            UmErr_Clear();
            if (Um_VerboseFlag)
                UmSys_WriteStderr("# %s is damaged\n", cpathname);
        }
    }
    if (!co) {
        co.reset(parse_source_module(pathname, fp));
        if (!co)
            return nullptr;
        if (Um_VerboseFlag)
            UmSys_WriteStderr("import %s # from %s\n", name, pathname);
        if (cpathname != nullptr)
            write_compiled_module(co.get(), cpathname, mtime);
    }
    return UmImport_ExecCodeModuleEx(name, co.get(), modpath);
}

UmObject *_UmImport_LoadCompiled(const char *name, const char *cpathname, FILE *fp) {
    long magic = UmMarshal_ReadLongFromFile(fp);
    if (magic != umc_magic) {
        UmErr_Format(UmExc_ImportError, "Bad magic number in %.200s", cpathname);
        return nullptr;
    }
    (void)UmMarshal_ReadLongFromFile(fp);  // the time stamp
    UmRef co(read_compiled_module(cpathname, fp));
    if (!co)
        return nullptr;
    if (Um_VerboseFlag)
        UmSys_WriteStderr("import %s # precompiled from %s\n", name, cpathname);
    return UmImport_ExecCodeModuleEx(name, co.get(), cpathname);
}

UmObject *_UmImport_LoadPackage(const char *name, const char *pathname) {
    UmObject *m = UmImport_AddModule(name);
    if (m == nullptr)
        return nullptr;
    if (Um_VerboseFlag)
        UmSys_WriteStderr("import %s # directory %s\n", name, pathname);
    UmObject *d = UmModule_GetDict(m);
    UmRef file(UmString_FromString(pathname));
    if (!file)
        return nullptr;
    UmRef path(Um_BuildValue("[O]", file.get()));
    if (!path)
        return nullptr;
    if (UmDict_SetItemString(d, "__file__", file.get()) < 0 ||
        UmDict_SetItemString(d, "__path__", path.get()) < 0)
        return nullptr;
    char buf[kImportPathBuf];
    buf[0] = '\0';
    FILE *fp = nullptr;
    const UmImportSuffix *fdp =
        find_module(name, "__init__", path.get(), buf, sizeof buf, &fp, nullptr);
    if (fdp == nullptr) {
        if (UmErr_ExceptionMatches(UmExc_ImportError)) {
            UmErr_Clear();
            Um_INCREF(m);
            return m;
        }
        return nullptr;
    }
    UmObject *result = _UmImport_Load(name, fp, buf, fdp->kind, nullptr);
    if (fp != nullptr)
        fclose(fp);
    return result;
}

// Loads a found module; new reference to the module or null.
UmObject *_UmImport_Load(const char *name, FILE *fp, const char *buf, int kind,
                         UmObject *loader) {
    if ((kind == UM_SOURCE || kind == UM_COMPILED) && fp == nullptr) {
        UmErr_Format(UmExc_ValueError, "file object required for import (type code %d)", kind);
        return nullptr;
    }
    switch (kind) {
    case UM_SOURCE:
        return _UmImport_LoadSource(name, buf, fp);
    case UM_COMPILED:
        return _UmImport_LoadCompiled(name, buf, fp);
    case C_EXTENSION:
        return _UmImport_LoadDynamicModule(name, buf, fp);
    case PKG_DIRECTORY:
        return _UmImport_LoadPackage(name, buf);
    case C_BUILTIN:
    case UM_FROZEN: {
        const char *which = buf != nullptr && buf[0] != '\0' ? buf : name;
        int err = kind == C_BUILTIN ? _UmImport_InitBuiltin(which)
                                    : UmImport_ImportFrozenModule(which);
        if (err < 0)
            return nullptr;
        const char *what = kind == C_BUILTIN ? "builtin" : "frozen";
        if (err == 0) {
            UmErr_Format(UmExc_ImportError, "Purported %s module %.200s not found", what, name);
            return nullptr;
        }
        UmObject *m = UmDict_GetItemString(UmImport_GetModuleDict(), name);
        if (m == nullptr) {
            UmErr_Format(UmExc_ImportError, "%s module %.200s not properly initialized", what,
                         name);
            return nullptr;
        }
        Um_INCREF(m);
        return m;
    }
    case IMP_HOOK:
        if (loader == nullptr) {
            UmErr_SetString(UmExc_ImportError, "import hook without loader");
            return nullptr;
        }
        return UmObject_CallMethod(loader, "load_module", "s", name);
    default:
        UmErr_Format(UmExc_ImportError, "Don't know how to import %.200s (type code %d)", name,
                     kind);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Import of dotted names

// Binds a loaded submodule in its parent package (or, when loading failed,
// whatever sys.modules holds under its name). 1, or 0 on failure.
static int add_submodule(UmObject *mod, UmObject *submod, const char *fullname,
                         const char *subname, UmObject *modules) {
    if (mod == Um_None)
        return 1;
    if (submod == nullptr) {
        submod = UmDict_GetItemString(modules, fullname);
        if (submod == nullptr)
            return 1;
    }
    if (UmModule_Check(mod)) {
        // The dictionary directly: the attribute machinery is not wanted.
        UmObject *dict = UmModule_GetDict(mod);
        if (dict == nullptr || UmDict_SetItemString(dict, subname, submod) < 0)
            return 0;
    } else if (UmObject_SetAttrString(mod, subname, submod) < 0) {
        return 0;
    }
    return 1;
}

// New reference to the module, None when it does not exist, or null.
static UmObject *import_submodule(UmObject *mod, const char *subname, const char *fullname) {
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *m = UmDict_GetItemString(modules, fullname);
    if (m != nullptr) {
        Um_INCREF(m);
        return m;
    }
    UmRef path;
    if (mod != Um_None) {
        path.reset(UmObject_GetAttrString(mod, "__path__"));
        if (!path) {
            UmErr_Clear();
            Um_RETURN_NONE;
        }
    }
    char buf[kImportPathBuf];
    buf[0] = '\0';
    FILE *fp = nullptr;
    UmObject *loader = nullptr;
    const UmImportSuffix *fdp =
        find_module(fullname, subname, path.get(), buf, sizeof buf, &fp, &loader);
    path.reset();
    if (fdp == nullptr) {
        if (!UmErr_ExceptionMatches(UmExc_ImportError))
            return nullptr;
        UmErr_Clear();
        Um_RETURN_NONE;
    }
    m = _UmImport_Load(fullname, fp, buf, fdp->kind, loader);
    Um_XDECREF(loader);
    if (fp != nullptr)
        fclose(fp);
    if (!add_submodule(mod, m, fullname, subname, modules)) {
        Um_XDECREF(m);
        m = nullptr;
    }
    return m;
}

// Records that `name` is not a module of the package, so that the next
// import from inside it goes straight to the absolute name.
static int mark_miss(const char *name) {
    return UmDict_SetItemString(UmImport_GetModuleDict(), name, Um_None);
}

// The package the importing code lives in (borrowed; None at the top
// level), with its name in buf.
static UmObject *get_parent(UmObject *globals, char *buf, int *p_buflen) {
    static UmObject *namestr, *pathstr;
    if (namestr == nullptr) {
        namestr = UmString_InternFromString("__name__");
        if (namestr == nullptr)
            return nullptr;
    }
    if (pathstr == nullptr) {
        pathstr = UmString_InternFromString("__path__");
        if (pathstr == nullptr)
            return nullptr;
    }
    buf[0] = '\0';
    *p_buflen = 0;
    if (globals == nullptr || !UmDict_Check(globals))
        return Um_None;
    UmObject *modname = UmDict_GetItem(globals, namestr);
    if (modname == nullptr || !UmString_Check(modname))
        return Um_None;

    const char *start = UmString_AS_STRING(modname);
    int len;
    if (UmDict_GetItem(globals, pathstr) != nullptr) {
        // The importing module is itself a package.
        len = UmString_GET_SIZE(modname);
        if (len > UM_MAXPATHLEN) {
            UmErr_SetString(UmExc_ValueError, "Module name too long");
            return nullptr;
        }
    } else {
        const char *lastdot = strrchr(start, '.');
        if (lastdot == nullptr)
            return Um_None;
        len = (int)(lastdot - start);
        if (len >= UM_MAXPATHLEN) {
            UmErr_SetString(UmExc_ValueError, "Module name too long");
            return nullptr;
        }
    }
    memcpy(buf, start, (size_t)len);
    buf[len] = '\0';
    *p_buflen = len;
    UmObject *parent = UmDict_GetItemString(UmImport_GetModuleDict(), buf);
    return parent != nullptr ? parent : Um_None;
}

// Imports the next component of *p_name below mod (altmod: where to retry
// absolutely); advances *p_name and extends the full name in buf.
static UmObject *load_next(UmObject *mod, UmObject *altmod, const char **p_name, char *buf,
                           int *p_buflen) {
    const char *name = *p_name;
    const char *dot = strchr(name, '.');
    size_t len;
    if (dot == nullptr) {
        *p_name = nullptr;
        len = strlen(name);
    } else {
        *p_name = dot + 1;
        len = (size_t)(dot - name);
    }
    if (len == 0) {
        UmErr_SetString(UmExc_ValueError, "Empty module name");
        return nullptr;
    }
    char *p = buf + *p_buflen;
    if (p != buf)
        *p++ = '.';
    if (len >= UM_MAXPATHLEN || (size_t)(p - buf) + len >= UM_MAXPATHLEN) {
        UmErr_SetString(UmExc_ValueError, "Module name too long");
        return nullptr;
    }
    memcpy(p, name, len);
    p[len] = '\0';
    *p_buflen = (int)(p + len - buf);

    UmObject *result = import_submodule(mod, p, buf);
    if (result == Um_None && altmod != mod) {
        Um_DECREF(result);
        // The head of a relative import: note the miss inside the package,
        // then try the absolute name.
        if (mark_miss(buf) != 0)
            return nullptr;
        result = import_submodule(altmod, p, p);
        if (result != nullptr && result != Um_None) {
            memcpy(buf, name, len);
            buf[len] = '\0';
            *p_buflen = (int)len;
        }
    }
    if (result == nullptr)
        return nullptr;
    if (result == Um_None) {
        Um_DECREF(result);
        UmErr_Format(UmExc_ImportError, "No module named %.200s", name);
        return nullptr;
    }
    return result;
}

// Imports the submodules a from-list names that the package does not have
// as attributes yet. 1, or 0 on failure.
static int ensure_fromlist(UmObject *mod, UmObject *fromlist, char *buf, int buflen,
                           int recursive) {
    if (!UmObject_HasAttrString(mod, "__path__"))
        return 1;
    for (int i = 0;; i++) {
        UmRef item(UmSequence_GetItem(fromlist, i));
        if (!item) {
            if (UmErr_ExceptionMatches(UmExc_IndexError)) {
                UmErr_Clear();
                return 1;
            }
            return 0;
        }
        if (!UmString_Check(item.get())) {
            UmErr_SetString(UmExc_TypeError, "Item in ``from list'' not a string");
            return 0;
        }
        const char *subname = UmString_AS_STRING(item.get());
        if (subname[0] == '*') {
            if (recursive)
                continue;  // an __all__ naming "*" would recurse for ever
            UmRef all(UmObject_GetAttrString(mod, "__all__"));
            if (!all)
                UmErr_Clear();
            else if (!ensure_fromlist(mod, all.get(), buf, buflen, 1))
                return 0;
            continue;
        }
        if (UmObject_HasAttr(mod, item.get()))
            continue;
        if ((size_t)buflen + strlen(subname) >= UM_MAXPATHLEN) {
            UmErr_SetString(UmExc_ValueError, "Module name too long");
            return 0;
        }
        char *p = buf + buflen;
        *p++ = '.';
        strcpy(p, subname);
        UmObject *submod = import_submodule(mod, subname, buf);
        if (submod == nullptr)
            return 0;
        Um_DECREF(submod);
    }
}

static UmObject *import_module_ex(const char *name, UmObject *globals, UmObject *,
                                  UmObject *fromlist) {
    char buf[kImportPathBuf];
    int buflen = 0;
    UmObject *parent = get_parent(globals, buf, &buflen);
    if (parent == nullptr)
        return nullptr;

    UmRef head(load_next(parent, Um_None, &name, buf, &buflen));
    if (!head)
        return nullptr;
    UmRef tail = UmRef::borrow(head.get());
    while (name != nullptr) {
        UmObject *next = load_next(tail.get(), tail.get(), &name, buf, &buflen);
        if (next == nullptr)
            return nullptr;
        tail.reset(next);
    }

    if (fromlist != nullptr && fromlist != Um_None) {
        int t = UmObject_IsTrue(fromlist);
        if (t < 0)
            return nullptr;
        if (!t)
            fromlist = nullptr;
    } else {
        fromlist = nullptr;
    }
    // A plain import of a dotted name gives its first module, an import
    // with a from-list the last one.
    if (fromlist == nullptr)
        return head.release();
    if (!ensure_fromlist(tail.get(), fromlist, buf, buflen, 0))
        return nullptr;
    return tail.release();
}

UmObject *UmImport_ImportModuleEx(const char *name, UmObject *globals, UmObject *locals,
                                  UmObject *fromlist) {
    _UmImport_AcquireLock();
    UmObject *result = import_module_ex(name, globals, locals, fromlist);
    if (!_UmImport_ReleaseLock()) {
        Um_XDECREF(result);
        UmErr_SetString(UmExc_RuntimeError, "not holding the import lock");
        return nullptr;
    }
    return result;
}

UmObject *UmImport_Import(UmObject *module_name) {
    static UmObject *silly_list, *builtins_str, *import_str;
    if (import_str == nullptr) {
        import_str = UmString_InternFromString("__import__");
        if (import_str == nullptr)
            return nullptr;
    }
    if (builtins_str == nullptr) {
        builtins_str = UmString_InternFromString("__builtins__");
        if (builtins_str == nullptr)
            return nullptr;
    }
    if (silly_list == nullptr) {
        // A non-empty from-list makes a dotted name return the innermost
        // module.
        silly_list = Um_BuildValue("[s]", "__doc__");
        if (silly_list == nullptr)
            return nullptr;
    }

    UmRef globals, builtins;
    UmObject *g = UmEval_GetGlobals();
    if (g != nullptr) {
        globals = UmRef::borrow(g);
        builtins.reset(UmObject_GetItem(g, builtins_str));
        if (!builtins)
            return nullptr;
    } else {
        // No frame: take the built-ins by a plain import and make globals
        // that name them.
        UmErr_Clear();
        builtins.reset(UmImport_ImportModuleEx("__builtin__", nullptr, nullptr, nullptr));
        if (!builtins)
            return nullptr;
        globals.reset(Um_BuildValue("{OO}", builtins_str, builtins.get()));
        if (!globals)
            return nullptr;
    }

    UmRef import(UmDict_Check(builtins.get()) ? UmObject_GetItem(builtins.get(), import_str)
                                               : UmObject_GetAttr(builtins.get(), import_str));
    if (!import)
        return nullptr;
    return UmObject_CallFunctionObjArgs(import.get(), module_name, globals.get(), globals.get(),
                                        silly_list, nullptr);
}

UmObject *UmImport_ImportModule(const char *name) {
    UmRef pname(UmString_FromString(name));
    if (!pname)
        return nullptr;
    return UmImport_Import(pname.get());
}

UmObject *UmImport_ReloadModule(UmObject *m) {
    if (m == nullptr || !UmModule_Check(m)) {
        UmErr_SetString(UmExc_TypeError, "reload() argument must be module");
        return nullptr;
    }
    const char *name = UmModule_GetName(m);
    if (name == nullptr)
        return nullptr;
    UmObject *modules = UmImport_GetModuleDict();
    if (m != UmDict_GetItemString(modules, name)) {
        UmErr_Format(UmExc_ImportError, "reload(): module %.200s not in sys.modules", name);
        return nullptr;
    }
    // The module stays alive while it is out of sys.modules.
    UmRef keep = UmRef::borrow(m);
    const char *subname = strrchr(name, '.');
    UmRef path;
    if (subname == nullptr) {
        subname = name;
    } else {
        UmRef parentname(UmString_FromStringAndSize(name, (int)(subname - name)));
        if (!parentname)
            return nullptr;
        UmObject *parent = UmDict_GetItem(modules, parentname.get());
        if (parent == nullptr) {
            UmErr_Format(UmExc_ImportError, "reload(): parent %.200s not in sys.modules",
                         UmString_AS_STRING(parentname.get()));
            return nullptr;
        }
        subname++;
        path.reset(UmObject_GetAttrString(parent, "__path__"));
        if (!path)
            UmErr_Clear();
    }
    char buf[kImportPathBuf];
    buf[0] = '\0';
    FILE *fp = nullptr;
    UmObject *loader = nullptr;
    const UmImportSuffix *fdp =
        find_module(name, subname, path.get(), buf, sizeof buf, &fp, &loader);
    if (fdp == nullptr)
        return nullptr;
    UmObject *newm = _UmImport_Load(name, fp, buf, fdp->kind, loader);
    Um_XDECREF(loader);
    if (fp != nullptr)
        fclose(fp);
    if (newm == nullptr) {
        // Loading removed the name from sys.modules: the old module goes
        // back.
        UmObject *t, *v, *tb;
        UmErr_Fetch(&t, &v, &tb);
        if (UmDict_SetItemString(modules, name, m) != 0)
            UmErr_Clear();
        UmErr_Restore(t, v, tb);
    }
    return newm;
}

// ---------------------------------------------------------------------------
// Finalisation: every module is cleared, in an order that keeps sys and
// __builtin__ usable to the end. Entries are replaced by None.

static const char *const sys_deletes[] = {
    "path",      "argv",          "ps1",        "ps2",       "exitfunc",
    "exc_type",  "exc_value",     "exc_traceback", "last_type", "last_value",
    "last_traceback", "path_hooks", "path_importer_cache", "meta_path",
};

static const char *const sys_files[][2] = {
    {"stdin", "__stdin__"},
    {"stdout", "__stdout__"},
    {"stderr", "__stderr__"},
};

static void clear_and_forget(UmObject *modules, UmObject *key, UmObject *value) {
    _UmModule_Clear(value);
    UmDict_SetItem(modules, key, Um_None);
}

void UmImport_Cleanup(void) {
    UmInterpreterState *interp = UmThreadState_GET()->interp;
    UmObject *modules = interp->modules;
    if (modules == nullptr)
        return;

    UmObject *value = UmDict_GetItemString(modules, "__builtin__");
    if (value != nullptr && UmModule_Check(value)) {
        UmObject *dict = UmModule_GetDict(value);
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# clear __builtin__._\n");
        UmDict_SetItemString(dict, "_", Um_None);
    }
    value = UmDict_GetItemString(modules, "sys");
    if (value != nullptr && UmModule_Check(value)) {
        UmObject *dict = UmModule_GetDict(value);
        for (const char *name : sys_deletes) {
            if (Um_VerboseFlag)
                UmSys_WriteStderr("# clear sys.%s\n", name);
            UmDict_SetItemString(dict, name, Um_None);
        }
        for (auto &pair : sys_files) {
            if (Um_VerboseFlag)
                UmSys_WriteStderr("# restore sys.%s\n", pair[0]);
            UmObject *v = UmDict_GetItemString(dict, pair[1]);
            UmDict_SetItemString(dict, pair[0], v != nullptr ? v : Um_None);
        }
    }
    value = UmDict_GetItemString(modules, "__main__");
    if (value != nullptr && UmModule_Check(value)) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# cleanup __main__\n");
        _UmModule_Clear(value);
        UmDict_SetItemString(modules, "__main__", Um_None);
    }
    UmErr_Clear();

    // Modules that only sys.modules holds go first, repeatedly, since
    // clearing one may release others.
    int ndone;
    do {
        ndone = 0;
        int pos = 0;
        UmObject *key;
        while (UmDict_Next(modules, &pos, &key, &value)) {
            if (value->ob_refcnt != 1 || !UmString_Check(key) || !UmModule_Check(value))
                continue;
            const char *name = UmString_AS_STRING(key);
            if (strcmp(name, "__builtin__") == 0 || strcmp(name, "sys") == 0)
                continue;
            if (Um_VerboseFlag)
                UmSys_WriteStderr("# cleanup[1] %s\n", name);
            clear_and_forget(modules, key, value);
            ndone++;
        }
    } while (ndone > 0);

    int pos = 0;
    UmObject *key;
    while (UmDict_Next(modules, &pos, &key, &value)) {
        if (!UmString_Check(key) || !UmModule_Check(value))
            continue;
        const char *name = UmString_AS_STRING(key);
        if (strcmp(name, "__builtin__") == 0 || strcmp(name, "sys") == 0)
            continue;
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# cleanup[2] %s\n", name);
        clear_and_forget(modules, key, value);
    }

    value = UmDict_GetItemString(modules, "sys");
    if (value != nullptr && UmModule_Check(value)) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# cleanup sys\n");
        _UmModule_Clear(value);
        UmDict_SetItemString(modules, "sys", Um_None);
    }
    value = UmDict_GetItemString(modules, "__builtin__");
    if (value != nullptr && UmModule_Check(value)) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# cleanup __builtin__\n");
        _UmModule_Clear(value);
        UmDict_SetItemString(modules, "__builtin__", Um_None);
    }
    UmErr_Clear();

    UmDict_Clear(modules);
    interp->modules = nullptr;
    Um_DECREF(modules);
}

// ---------------------------------------------------------------------------
// Additions to the built-in module table

// The heap copy of the table once entries were added, or null.
static UmInittabEntry *our_copy;

int UmImport_ExtendInittab(UmInittabEntry *newtab) {
    int n = 0, i = 0;
    while (newtab[n].name != nullptr)
        n++;
    if (n == 0)
        return 0;
    while (UmImport_Inittab[i].name != nullptr)
        i++;
    // Room for both tables and the terminator.
    if (i > INT_MAX - 1 - n || (size_t)(i + n + 1) > SIZE_MAX / sizeof(UmInittabEntry))
        return -1;
    size_t size = (size_t)(i + n + 1) * sizeof(UmInittabEntry);
    UmInittabEntry *p;
    if (our_copy == nullptr) {
        p = (UmInittabEntry *)UmMem_Malloc(size);
        if (p == nullptr)
            return -1;
        memcpy(p, UmImport_Inittab, (size_t)i * sizeof(UmInittabEntry));
    } else {
        p = (UmInittabEntry *)UmMem_Realloc(our_copy, size);
        if (p == nullptr)
            return -1;
    }
    memcpy(p + i, newtab, (size_t)(n + 1) * sizeof(UmInittabEntry));
    UmImport_Inittab = our_copy = p;
    return 0;
}

int UmImport_AppendInittab(const char *name, void (*initfunc)(void)) {
    if (name == nullptr)
        return 0;
    UmInittabEntry newtab[2] = {{name, initfunc}, {nullptr, nullptr}};
    return UmImport_ExtendInittab(newtab);
}
