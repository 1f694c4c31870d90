/* The import machinery's file-suffix records and module kinds, and the
   loader of extension modules from dynamically loaded files. Not part of
   Umbrix.h: the kind names are the import machinery's own. */
#ifndef UM_IMPORTDL_H
#define UM_IMPORTDL_H

#include <stdio.h>
#include "object.h"

UM_BEGIN_DECLS

/* What a found module is; also the constants of the imp module. */
enum UmImportKind {
    SEARCH_ERROR = 0,
    UM_SOURCE = 1,
    UM_COMPILED = 2,
    C_EXTENSION = 3,
    UM_RESOURCE = 4,
    PKG_DIRECTORY = 5,
    C_BUILTIN = 6,
    UM_FROZEN = 7,
    UM_CODERESOURCE = 8,
    IMP_HOOK = 9
};

/* One file suffix of the search: the suffix, the fopen mode ("U" marks
   source files) and the kind. Tables end with a record without suffix. */
typedef struct {
    const char *suffix;
    const char *mode;
    int kind;
} UmImportSuffix;

/* The search order of a directory, made at start-up: extension suffixes,
   then ".um" and ".umc" (".umo" under -O). */
UmAPI_DATA(UmImportSuffix *) _UmImport_Filetab;
/* The extension suffixes: ".so" and "module.so". */
UmAPI_DATA(const UmImportSuffix) _UmImport_DynLoadFiletab[];

/* Finds a top-level module the way import does, without the import hooks:
   the suffix record of what was found (path or name in buf, an open
   stream in *p_fp for files), or null with ImportError when there is no
   such module. Used by the -m option. */
UmAPI_FUNC(const UmImportSuffix *) _UmImport_FindModule(const char *name, UmObject *path,
                                                        char *buf, size_t buflen, FILE **p_fp,
                                                        UmObject **p_loader);
/* 1 when the record is a source or compiled file. */
UmAPI_FUNC(int) _UmImport_IsScript(const UmImportSuffix *fd);

/* Loads the extension module name from the file pathname (the stream may
   be null): a new reference, or null with the error set. */
UmAPI_FUNC(UmObject *) _UmImport_LoadDynamicModule(const char *name, const char *pathname,
                                                   FILE *fp);
typedef void (*dl_funcptr)(void);
/* The initialiser of the file's module, or null: with ImportError when the
   file cannot be loaded, without an error when it has no initialiser. */
UmAPI_FUNC(dl_funcptr) _UmImport_GetDynLoadFunc(const char *fqname, const char *shortname,
                                                const char *pathname, FILE *fp);
/* The open stream's modification time, or -1 when it cannot be read. */
UmAPI_FUNC(long) UmOS_GetLastModificationTime(const char *pathname, FILE *fp);

UM_END_DECLS

#endif /* UM_IMPORTDL_H */
