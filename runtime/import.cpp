// The import machinery: the modules dictionary, the built-in module table,
// saved copies of extension modules, the import lock, and the import of
// dotted names through sys.modules and the module finders.
//
// Finders for now: the built-in module table. The frozen modules, the
// search along sys.path (packages, source and compiled files, extension
// files, path hooks) and the meta-path hooks plug into find_module and
// load_module below.
#define UM_SOURCE_FILE "runtime/import"
#include "Umbrix.h"
#include "umref.hpp"

// ---------------------------------------------------------------------------
// The built-in module table

extern "C" {
void initgc(void);
void init_codecs(void);
void initzlib(void);
}

// In the order of sys.builtin_module_names. The entries without an
// initialiser are the modules that start-up makes itself; they cannot be
// initialised again.
static UmInittabEntry builtin_modules[] = {
    {"_codecs", init_codecs},
    {"zlib", initzlib},
    {"__main__", nullptr},
    {"__builtin__", nullptr},
    {"sys", nullptr},
    {"exceptions", nullptr},
    {"gc", initgc},
    {nullptr, nullptr},
};

UmInittabEntry *UmImport_Inittab = builtin_modules;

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
    if (i > INT_MAX - 1 - n ||
        (size_t)(i + n + 1) > SIZE_MAX / sizeof(UmInittabEntry))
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

// ---------------------------------------------------------------------------
// Saved copies of extension modules, so that a second interpreter or a
// reload gets the module's first dictionary without running its
// initialiser again.

static UmObject *extensions;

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

// 1 when initialised, 0 when the name is not in the table, -1 on error.
static int init_builtin(const char *name) {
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

static bool is_builtin(const char *name) {
    for (UmInittabEntry *p = UmImport_Inittab; p->name != nullptr; p++)
        if (strcmp(name, p->name) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// The import lock: re-entrant for its owner thread; waiting for it releases
// the interpreter lock so that the owner can finish its import.

static UmThreadLock import_lock;
static long import_lock_thread = -1;
static int import_lock_level;

static void lock_import(void) {
    long me = UmThread_GetThreadIdent();
    if (me == -1)
        return; // no threads yet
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

// 1, or 0 when this thread does not hold the lock.
static int unlock_import(void) {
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

// ---------------------------------------------------------------------------
// Finding and loading one module

// The kinds of a found module, also the constants of the imp module.
enum {
    SEARCH_ERROR = 0,
    UM_SOURCE = 1,
    UM_COMPILED = 2,
    C_EXTENSION = 3,
    UM_RESOURCE = 4,
    PKG_DIRECTORY = 5,
    C_BUILTIN = 6,
    UM_FROZEN = 7,
    UM_CODERESOURCE = 8,
    IMP_HOOK = 9,
};

struct UmImportSuffix {
    const char *suffix;
    const char *mode;
    int kind;
};

static const UmImportSuffix fd_builtin = {"", "", C_BUILTIN};

// Path buffers hold UM_MAXPATHLEN characters and the terminator.
enum { PATHBUF = UM_MAXPATHLEN + 1 };

// Finds the module `subname` (full name `fullname`) along `path` (null: the
// top level). Returns the record of its kind, with the name or path found
// in buf and an open stream in *p_fp for file kinds; null with the error
// set, ImportError meaning that it does not exist.
static const UmImportSuffix *find_module(const char *fullname, const char *subname,
                                         UmObject *path, char *buf, size_t buflen, FILE **p_fp,
                                         UmObject **p_loader) {
    (void)fullname;
    (void)p_loader;
    *p_fp = nullptr;
    if (strlen(subname) > UM_MAXPATHLEN) {
        UmErr_SetString(UmExc_OverflowError, "module name is too long");
        return nullptr;
    }
    if (path == nullptr) {
        if (is_builtin(subname)) {
            UmOS_snprintf(buf, buflen, "%s", subname);
            return &fd_builtin;
        }
    }
    UmErr_Format(UmExc_ImportError, "No module named %.200s", subname);
    return nullptr;
}

// Loads a found module; new reference to sys.modules[name] or null.
static UmObject *load_module(const char *name, FILE *fp, const char *buf, int kind,
                             UmObject *loader) {
    (void)fp;
    (void)loader;
    switch (kind) {
    case C_BUILTIN: {
        const char *which = buf[0] != '\0' ? buf : name;
        int err = init_builtin(which);
        if (err < 0)
            return nullptr;
        if (err == 0) {
            UmErr_Format(UmExc_ImportError, "Purported %s module %.200s not found", "builtin",
                         name);
            return nullptr;
        }
        UmObject *m = UmDict_GetItemString(UmImport_GetModuleDict(), name);
        if (m == nullptr) {
            UmErr_Format(UmExc_ImportError, "%s module %.200s not properly initialized",
                         "builtin", name);
            return nullptr;
        }
        Um_INCREF(m);
        return m;
    }
    default:
        UmErr_Format(UmExc_ImportError, "Don't know how to import %.200s (type code %d)", name,
                     kind);
        return nullptr;
    }
}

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
    char buf[PATHBUF];
    buf[0] = '\0';
    FILE *fp = nullptr;
    UmObject *loader = nullptr;
    const UmImportSuffix *fdp = find_module(fullname, subname, path.get(), buf, sizeof buf, &fp,
                                            &loader);
    path.reset();
    if (fdp == nullptr) {
        if (!UmErr_ExceptionMatches(UmExc_ImportError))
            return nullptr;
        UmErr_Clear();
        Um_RETURN_NONE;
    }
    m = load_module(fullname, fp, buf, fdp->kind, loader);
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
                continue; // an __all__ naming "*" would recurse for ever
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
    char buf[PATHBUF];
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
    lock_import();
    UmObject *result = import_module_ex(name, globals, locals, fromlist);
    if (!unlock_import()) {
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
        globals.reset(UmDict_New());
        if (!globals || UmDict_SetItem(globals.get(), builtins_str, builtins.get()) < 0)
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
