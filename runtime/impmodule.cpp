// The imp module: the pieces of the import machinery for scripts that
// build their own import (search, loading by kind, the suffix table, the
// compiled-file magic, the import lock, built-in and frozen modules).
#define UM_SOURCE_FILE "runtime/impmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umpath.h"
#include "import_internal.h"
#include "umref.hpp"

namespace {

// Exposes the import internals to scripts: a handler parses its arguments, calls an import helper,
// and returns a script object, or null with an exception set. Searching and loading are separate
// steps: find_module yields a file, a path and a (suffix, mode, kind) triple, which load_module
// takes back to choose the loader. File arguments go through optional_stream, and load_by_path
// serves the source and compiled loaders. The search and load handlers do not call the lock
// functions themselves, so a script that needs several steps under the import lock brackets them
// with acquire_lock and release_lock.
UmObject *imp_lock_held(UmObject *, UmObject *) {
    return UmBool_FromLong(_UmImport_LockHeld());
}

UmObject *imp_acquire_lock(UmObject *, UmObject *) {
    _UmImport_AcquireLock();
    Um_RETURN_NONE;
}

UmObject *imp_release_lock(UmObject *, UmObject *) {
    // A false result means there was nothing this caller could release; it becomes a RuntimeError,
    // so an unpaired release is reported to the script.
    if (!_UmImport_ReleaseLock()) {
        UmErr_SetString(UmExc_RuntimeError, "not holding the import lock");
        return nullptr;
    }
    Um_RETURN_NONE;
}

UmObject *imp_get_magic(UmObject *, UmObject *) {
    long magic = UmImport_GetMagicNumber();
    char buf[4];
    // Lowest byte first, by shifting rather than copying memory, so the string is the same on
    // hosts of either byte order: 0x04030201 gives the bytes 01 02 03 04.
    buf[0] = (char)(magic & 0xff);
    buf[1] = (char)((magic >> 8) & 0xff);
    buf[2] = (char)((magic >> 16) & 0xff);
    buf[3] = (char)((magic >> 24) & 0xff);
    // The length is explicit because a magic byte may be zero, which would end a C string early.
    return UmString_FromStringAndSize(buf, 4);
}

UmObject *imp_get_suffixes(UmObject *, UmObject *) {
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    // The table has no count; an entry with a null suffix ends it.
    for (const UmImportSuffix *fdp = _UmImport_Filetab; fdp->suffix != nullptr; fdp++) {
        UmRef item(Um_BuildValue("ssi", fdp->suffix, fdp->mode, fdp->kind));
        // On failure both references drop their objects on return, so a half-built list never
        // reaches the script.
        if (!item || UmList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    return list.release();
}

UmObject *imp_find_module(UmObject *, UmObject *args) {
    const char *name;
    UmObject *path = nullptr;
    if (!UmArg_ParseTuple(args, "s|O:find_module", &name, &path))
        return nullptr;
    // An explicit None is treated as an omitted path, so both select the helper's default search.
    if (path == Um_None)
        path = nullptr;
    char pathname[kImportPathBuf];
    // Starts as an empty string so that the result tuple has a valid filename even if the search
    // finds a module without writing a path.
    pathname[0] = '\0';
    FILE *fp = nullptr;
    const UmImportSuffix *fdp =
        _UmImport_Find(nullptr, name, path, pathname, sizeof pathname, &fp, nullptr);
    if (fdp == nullptr)
        return nullptr;
    UmRef fob;
    if (fp != nullptr) {
        // The new file object takes over the stream and closes it through fclose. If it could not
        // be made, the stream still belongs to this function and is closed below.
        fob.reset(UmFile_FromFile(fp, pathname, (char *)fdp->mode, fclose));
        if (!fob) {
            fclose(fp);
            return nullptr;
        }
    } else {
        fob = UmRef::borrow(Um_None);
    }
    // The tuple holds its own reference to the file; fob gives up the local one on return. If
    // building the tuple fails, that release also disposes of the file object and its stream.
    return Um_BuildValue("Os(ssi)", fob.get(), pathname, fdp->suffix, fdp->mode, fdp->kind);
}

// The stream of an optional file argument: the open file's own, or null
// when none was given; false with ValueError for a closed file.
bool optional_stream(UmObject *fob, FILE **p_fp) {
    *p_fp = nullptr;
    // Null is an omitted optional argument, None an explicit one; both succeed with a null stream,
    // so callers must test the stream as well as the result.
    if (fob == nullptr || fob == Um_None)
        return true;
    *p_fp = UmFile_AsFile(fob);
    if (*p_fp == nullptr) {
        UmErr_SetString(UmExc_ValueError, "bad/closed file object");
        return false;
    }
    return true;
}

UmObject *imp_load_module(UmObject *, UmObject *args) {
    const char *name, *pathname, *suffix, *mode;
    UmObject *fob;
    int kind;
    if (!UmArg_ParseTuple(args, "sOs(ssi):load_module", &name, &fob, &pathname, &suffix, &mode,
                          &kind))
        return nullptr;
    // An empty mode is accepted, for kinds that have no file to open. Otherwise the mode must
    // start with 'r' or 'U' and contain no '+': "rb" and "U" pass, "w" and "r+" are refused.
    if (*mode != '\0' && ((*mode != 'r' && *mode != 'U') || strchr(mode, '+') != nullptr)) {
        UmErr_Format(UmExc_ValueError, "invalid file open mode %.200s", mode);
        return nullptr;
    }
    // The "O" format accepts any object, so the type is checked here, before optional_stream
    // treats it as a file.
    if (fob != Um_None && !UmFile_Check(fob)) {
        UmErr_SetString(UmExc_ValueError, "load_module arg#2 should be a file or None");
        return nullptr;
    }
    FILE *fp;
    if (!optional_stream(fob, &fp))
        return nullptr;
    // The stream may be null when None was given. It still belongs to the script's file object, so
    // it is not closed here.
    return _UmImport_Load(name, fp, pathname, kind, nullptr);
}

UmObject *imp_new_module(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:new_module", &name))
        return nullptr;
    return UmModule_New(name);
}

UmObject *imp_get_frozen_object(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:get_frozen_object", &name))
        return nullptr;
    return _UmImport_GetFrozenObject(name);
}

// The module just made by a loader of the table: a new reference to
// sys.modules[name], or None when the loader did not know the name.
UmObject *loaded_or_none(int ret, const char *name) {
    // The loaders return a negative number for an error with the exception already set, zero for
    // an unknown name, and a positive number for success.
    if (ret < 0)
        return nullptr;
    if (ret == 0)
        Um_RETURN_NONE;
    UmObject *m = UmImport_AddModule(name);
    // The reference from UmImport_AddModule is borrowed, so one is added for the caller. The
    // null-tolerant form lets a failed lookup pass through as null.
    Um_XINCREF(m);
    return m;
}

UmObject *imp_init_builtin(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:init_builtin", &name))
        return nullptr;
    return loaded_or_none(_UmImport_InitBuiltin(name), name);
}

UmObject *imp_init_frozen(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:init_frozen", &name))
        return nullptr;
    return loaded_or_none(UmImport_ImportFrozenModule(name), name);
}

UmObject *imp_is_builtin(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:is_builtin", &name))
        return nullptr;
    // Returned as an integer, not a boolean, so the script sees the helper's number unchanged.
    return UmInt_FromLong(_UmImport_IsBuiltin(name));
}

UmObject *imp_is_frozen(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:is_frozen", &name))
        return nullptr;
    const UmFrozenModule *p = _UmImport_FindFrozen(name);
    // An entry of size zero is listed but has no code, so it counts as not frozen.
    return UmBool_FromLong(p != nullptr && p->size != 0);
}

// Loads a file by path with one of the file loaders: through the given
// open file object, or by opening (and afterwards closing) the path.
UmObject *load_by_path(UmObject *args, const char *format, const char *open_mode,
                       UmObject *(*loader)(const char *, const char *, FILE *)) {
    const char *name, *pathname;
    UmObject *fob = nullptr;
    // The format must describe two strings and an optional "O!" object, since the arguments after
    // it are fixed; "O!" consumes both the type and the address, and rejects anything that is not
    // a file, None included.
    if (!UmArg_ParseTuple(args, format, &name, &pathname, &UmFile_Type, &fob))
        return nullptr;
    FILE *fp;
    if (!optional_stream(fob, &fp))
        return nullptr;
    // A stream supplied by the script stays open after the load; its file object remains the
    // owner.
    if (fp != nullptr)
        return loader(name, pathname, fp);
    fp = UmOS_FOpen(pathname, open_mode);
    if (fp == nullptr) {
        // Must come straight after the failed open, before another call can change errno.
        UmErr_SetFromErrnoWithFilename(UmExc_IOError, pathname);
        return nullptr;
    }
    UmObject *m = loader(name, pathname, fp);
    // Closed whether or not the load succeeded, so a loader passed in here must not close the
    // stream itself.
    fclose(fp);
    return m;
}

UmObject *imp_load_compiled(UmObject *, UmObject *args) {
    return load_by_path(args, "ss|O!:load_compiled", "rb", _UmImport_LoadCompiled);
}

UmObject *imp_load_source(UmObject *, UmObject *args) {
    // Source is opened in binary too, so the C library does not translate line endings before the
    // loader reads them.
    return load_by_path(args, "ss|O!:load_source", "rb", _UmImport_LoadSource);
}

UmObject *imp_load_dynamic(UmObject *, UmObject *args) {
    const char *name, *pathname;
    UmObject *fob = nullptr;
    if (!UmArg_ParseTuple(args, "ss|O!:load_dynamic", &name, &pathname, &UmFile_Type, &fob))
        return nullptr;
    FILE *fp;
    if (!optional_stream(fob, &fp))
        return nullptr;
    // Unlike load_by_path, this opens nothing when no file was given: the loader receives a null
    // stream and works from the path.
    return _UmImport_LoadDynamicModule(name, pathname, fp);
}

UmObject *imp_load_package(UmObject *, UmObject *args) {
    const char *name, *pathname;
    if (!UmArg_ParseTuple(args, "ss:load_package", &name, &pathname))
        return nullptr;
    return _UmImport_LoadPackage(name, pathname);
}

// The flags must match how a handler reads its arguments: METH_VARARGS passes a tuple to parse,
// METH_NOARGS passes nothing useful, which is why those handlers leave the parameter unnamed. The
// all-null row ends the table and must stay last.
UmMethodDef imp_methods[] = {
    {"find_module", imp_find_module, METH_VARARGS,
     "find_module(name, [path]) -> (file, filename, (suffix, mode, type))\n"
     "Search for a module.  If path is omitted or None, search for a\n"
     "built-in, frozen or special module and continue search in sys.path.\n"
     "The module name cannot contain '.'; to search for a submodule of a\n"
     "package, pass the submodule name and the package's __path__."},
    {"get_magic", imp_get_magic, METH_NOARGS,
     "get_magic() -> string\n"
     "Return the magic number for .umc or .umo files."},
    {"get_suffixes", imp_get_suffixes, METH_NOARGS,
     "get_suffixes() -> [(suffix, mode, type), ...]\n"
     "Return a list of (suffix, mode, type) tuples describing the files\n"
     "that find_module() looks for."},
    {"load_module", imp_load_module, METH_VARARGS,
     "load_module(name, file, filename, (suffix, mode, type)) -> module\n"
     "Load a module, given information returned by find_module().\n"
     "The module name must include the full package name, if any."},
    {"new_module", imp_new_module, METH_VARARGS,
     "new_module(name) -> module\n"
     "Create a new module.  Do not enter it in sys.modules.\n"
     "The module name must include the full package name, if any."},
    {"lock_held", imp_lock_held, METH_NOARGS,
     "lock_held() -> boolean\n"
     "Return True if the import lock is currently held, else False."},
    {"acquire_lock", imp_acquire_lock, METH_NOARGS,
     "acquire_lock() -> None\n"
     "Acquires the interpreter's import lock for the current thread.\n"
     "This lock should be used by import hooks to ensure thread-safety\n"
     "when importing modules."},
    {"release_lock", imp_release_lock, METH_NOARGS,
     "release_lock() -> None\n"
     "Release the interpreter's import lock."},
    {"get_frozen_object", imp_get_frozen_object, METH_VARARGS, nullptr},
    {"init_builtin", imp_init_builtin, METH_VARARGS, nullptr},
    {"init_frozen", imp_init_frozen, METH_VARARGS, nullptr},
    {"is_builtin", imp_is_builtin, METH_VARARGS, nullptr},
    {"is_frozen", imp_is_frozen, METH_VARARGS, nullptr},
    {"load_compiled", imp_load_compiled, METH_VARARGS, nullptr},
    {"load_dynamic", imp_load_dynamic, METH_VARARGS, nullptr},
    {"load_package", imp_load_package, METH_VARARGS, nullptr},
    {"load_source", imp_load_source, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The kind numbers, published so that scripts can interpret the third item of the triples from
// get_suffixes and find_module and pass it back to load_module.
constexpr UmIntConstant kConstants[] = {
    {"SEARCH_ERROR", SEARCH_ERROR}, {"UM_SOURCE", UM_SOURCE},
    {"UM_COMPILED", UM_COMPILED},   {"C_EXTENSION", C_EXTENSION},
    {"UM_RESOURCE", UM_RESOURCE},   {"PKG_DIRECTORY", PKG_DIRECTORY},
    {"C_BUILTIN", C_BUILTIN},       {"UM_FROZEN", UM_FROZEN},
    {"UM_CODERESOURCE", UM_CODERESOURCE}, {"IMP_HOOK", IMP_HOOK},
};

// Fields not named here are zero-initialized. The spec and its tables have static storage, so
// pointers into them stay valid after the module has been set up.
const UmModuleSpec imp_module = {
    .name = "imp",
    .doc = "This module provides the components needed to build your own\n"
           "__import__ function.  Undocumented functions are obsolete.",
    .methods = imp_methods,
    .int_constants = kConstants,
};

}  // namespace

UmMODINIT_FUNC initimp(void) { _UmModule_FromSpec(imp_module); }
