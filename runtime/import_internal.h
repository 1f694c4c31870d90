// The pieces of the import machinery that the imp module exposes to
// scripts. Internal to the interpreter's runtime.
#ifndef UM_RUNTIME_IMPORT_INTERNAL_H
#define UM_RUNTIME_IMPORT_INTERNAL_H

#include "Umbrix.h"
#include "importdl.h"

// Path buffers hold UM_MAXPATHLEN characters and the terminator.
constexpr size_t kImportPathBuf = UM_MAXPATHLEN + 1;

// The search for one module (see import.cpp); with a null p_loader the
// import hooks are not consulted.
const UmImportSuffix *_UmImport_Find(const char *fullname, const char *subname, UmObject *path,
                                     char *buf, size_t buflen, FILE **p_fp,
                                     UmObject **p_loader);
// Loads what the search found; new reference or null.
UmObject *_UmImport_Load(const char *name, FILE *fp, const char *buf, int kind,
                         UmObject *loader);
UmObject *_UmImport_LoadSource(const char *name, const char *pathname, FILE *fp);
UmObject *_UmImport_LoadCompiled(const char *name, const char *pathname, FILE *fp);
UmObject *_UmImport_LoadPackage(const char *name, const char *pathname);

// Built-in modules: 1 initialised, 0 not in the table, -1 error.
int _UmImport_InitBuiltin(const char *name);
// 1 in the table with an initialiser, -1 without one, 0 not in the table.
int _UmImport_IsBuiltin(const char *name);

// The frozen entry of a name, or null.
const UmFrozenModule *_UmImport_FindFrozen(const char *name);
// The code object of a frozen module, or null with ImportError.
UmObject *_UmImport_GetFrozenObject(const char *name);

// The import lock, re-entrant for its owner thread.
void _UmImport_AcquireLock(void);
// 1, or 0 when the calling thread does not hold the lock.
int _UmImport_ReleaseLock(void);
bool _UmImport_LockHeld(void);

#endif  // UM_RUNTIME_IMPORT_INTERNAL_H
