/* The import machinery's C-level interface. */
#ifndef UM_IMPORT_H
#define UM_IMPORT_H

#include "object.h"

/* Declares the calls that import, reload and execute modules from C, and two tables that supply
   modules by name. UmImport_Inittab pairs a name with an initialiser function, while
   UmImport_FrozenModules pairs it with code held in memory. */
UM_BEGIN_DECLS

UmAPI_FUNC(long) UmImport_GetMagicNumber(void);
UmAPI_FUNC(UmObject *) UmImport_ExecCodeModule(const char *name, UmObject *co);
UmAPI_FUNC(UmObject *) UmImport_ExecCodeModuleEx(const char *name, UmObject *co, const char *pathname);
UmAPI_FUNC(UmObject *) UmImport_GetModuleDict(void);
UmAPI_FUNC(UmObject *) UmImport_AddModule(const char *name);
UmAPI_FUNC(UmObject *) UmImport_ImportModule(const char *name);
UmAPI_FUNC(UmObject *) UmImport_ImportModuleEx(const char *name, UmObject *globals, UmObject *locals,
                                               UmObject *fromlist);
UmAPI_FUNC(UmObject *) UmImport_Import(UmObject *name);
UmAPI_FUNC(UmObject *) UmImport_ReloadModule(UmObject *m);
UmAPI_FUNC(void) UmImport_Cleanup(void);
UmAPI_FUNC(int) UmImport_ImportFrozenModule(const char *);

/* Start-up and finalisation of the import machinery: the suffix table
   and the magic; sys.meta_path, sys.path_hooks and sys.path_importer_cache
   with the zip-archive hook. */
UmAPI_FUNC(void) _UmImport_Init(void);
UmAPI_FUNC(void) _UmImport_InitHooks(void);
UmAPI_FUNC(void) _UmImport_Fini(void);

UmAPI_FUNC(UmObject *) _UmImport_FindExtension(const char *, const char *);
UmAPI_FUNC(UmObject *) _UmImport_FixupExtension(const char *, const char *);

struct _inittab {
    const char *name;
    /* Returns nothing, so a failed initialisation cannot be told from a result. */
    void (*initfunc)(void);
};
typedef struct _inittab UmInittabEntry;

/* A pointer, not an array, so it can be set to another table. Read it afresh instead of keeping a
   copy across the two calls below. */
UmAPI_DATA(UmInittabEntry *) UmImport_Inittab;
UmAPI_FUNC(int) UmImport_AppendInittab(const char *name, void (*initfunc)(void));
/* No length is passed, so the end of newtab must be marked within the table. */
UmAPI_FUNC(int) UmImport_ExtendInittab(UmInittabEntry *newtab);

struct _frozen {
    const char *name;
    const unsigned char *code;
    int size;
};
typedef struct _frozen UmFrozenModule;

UmAPI_DATA(const UmFrozenModule *) UmImport_FrozenModules;

UM_END_DECLS

#endif /* UM_IMPORT_H */
