/* The symbol-table pass: one record per compilation and one "symtable
   entry" object per scope (module, class body, function, lambda,
   generator expression). The compiler reads the entries in its second
   walk; the _symtable module hands them to scripts. */
#ifndef UM_SYMTABLE_H
#define UM_SYMTABLE_H

#include "object.h"
#include "compile.h"
#include "node.h"

UM_BEGIN_DECLS

typedef struct _umsymtable_entry UmSymtableEntryObject;

typedef struct {
    int st_pass;                  /* 1 while built, 2 while the compiler walks it */
    const char *st_filename;      /* for error locations (borrowed) */
    UmSymtableEntryObject *st_cur;  /* the scope being visited (owned) */
    UmObject *st_symbols;         /* dict: scope id (int) -> entry */
    UmObject *st_stack;           /* list: entries of the enclosing scopes */
    UmObject *st_global;          /* the module scope's ste_symbols (borrowed) */
    int st_nscopes;               /* gives each scope entered its id */
    int st_errors;                /* number of errors reported */
    const char *st_private;       /* class being visited, for mangling, or null */
    UmFutureFeatures *st_future;  /* not owned */
} UmSymtable;

struct _umsymtable_entry {
    UmObject_HEAD
    UmObject *ste_id;        /* int: the scope's id */
    UmObject *ste_symbols;   /* dict: interned name -> int flags */
    UmObject *ste_name;      /* str */
    UmObject *ste_varnames;  /* list of parameter names in order */
    UmObject *ste_children;  /* list of the nested scopes' entries */
    int ste_type;            /* TYPE_ value */
    int ste_lineno;          /* line of the scope's node */
    int ste_optimized;       /* OPT_ bits */
    int ste_nested;          /* enclosed by a function scope */
    int ste_child_free;      /* some child scope has free names */
    int ste_generator;       /* 1 with yield, 2 for a generator expression */
    int ste_opt_lineno;      /* line of the last import * or bare exec */
    int ste_tmpname;         /* list-comprehension temporaries open */
    UmSymtable *ste_table;   /* back pointer, cleared when the table goes */
};

UmAPI_DATA(UmTypeObject) UmSymtableEntry_Type;

#define UmSymtableEntry_Check(op) ((op)->ob_type == &UmSymtableEntry_Type)

/* The entry of the next scope id: the one made by the first pass when it
   exists, else a new one stored under that id. New reference or null. */
UmAPI_FUNC(UmObject *) UmSymtableEntry_New(UmSymtable *st, const char *name, int node_type,
                                           int lineno);

/* Runs the future scan and the symbol-table pass over a tree (an
   encoding_decl root is stepped over): the table, with st_future set (the
   caller frees it with UmMem_Free), or null with the error set. */
UmAPI_FUNC(UmSymtable *) UmNode_CompileSymtable(UmNode *n, const char *filename);
/* The first pass with a future record the caller keeps. */
UmAPI_FUNC(UmSymtable *) UmSymtable_Build(UmNode *n, UmFutureFeatures *ff,
                                          const char *filename);
/* Releases the table (not its future record); entries held elsewhere
   survive. Accepts null. */
UmAPI_FUNC(void) UmSymtable_Free(UmSymtable *st);
/* Parses source text with the given start symbol and runs the symbol-table
   pass over it: the table (its st_future for the caller to release with
   UmMem_Free), or null with the syntax or symbol-table error set. */
UmAPI_FUNC(UmSymtable *) Um_SymtableString(const char *str, const char *filename, int start);

/* Definition flags of a name in a scope. */
#define DEF_GLOBAL 1
#define DEF_LOCAL 2
#define DEF_PARAM (2 << 1)
#define USE (2 << 2)
#define DEF_STAR (2 << 3)
#define DEF_DOUBLESTAR (2 << 4)
#define DEF_INTUPLE (2 << 5)
#define DEF_FREE (2 << 6)
#define DEF_FREE_GLOBAL (2 << 7)
#define DEF_FREE_CLASS (2 << 8)
#define DEF_IMPORT (2 << 9)
#define DEF_BOUND (DEF_LOCAL | DEF_PARAM | DEF_IMPORT)

/* Scope types. */
#define TYPE_FUNCTION 1
#define TYPE_CLASS 2
#define TYPE_MODULE 3

/* Name kinds of the compiler's scope lookup. */
#define LOCAL 1
#define GLOBAL_EXPLICIT 2
#define GLOBAL_IMPLICIT 3
#define FREE 4
#define CELL 5

/* ste_optimized bits. */
#define OPT_IMPORT_STAR 1
#define OPT_EXEC 2
#define OPT_BARE_EXEC 4

UM_END_DECLS

#endif /* UM_SYMTABLE_H */
