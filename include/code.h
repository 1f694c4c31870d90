/* Code objects: the compiled form of one code block. */
#ifndef UM_CODE_H
#define UM_CODE_H

#include "object.h"

UM_BEGIN_DECLS

typedef struct {
    UmObject_HEAD
    int co_argcount;        /* positional parameters, without *args and **kw */
    int co_nlocals;         /* fast-locals slots */
    int co_stacksize;       /* maximum depth of the value stack */
    int co_flags;           /* CO_ bits below */
    UmObject *co_code;      /* bytecode: an object with a single-segment read buffer */
    UmObject *co_consts;    /* tuple of constants */
    UmObject *co_names;     /* tuple of interned str: globals, attributes, imports */
    UmObject *co_varnames;  /* tuple of interned str: locals, parameters first */
    UmObject *co_freevars;  /* tuple of interned str: cells from enclosing scopes */
    UmObject *co_cellvars;  /* tuple of interned str: locals referenced by nested scopes */
    UmObject *co_filename;  /* str */
    UmObject *co_name;      /* str */
    int co_firstlineno;
    UmObject *co_lnotab;    /* str: (address increment, line increment) byte pairs */
    /* The evaluation loop's private copy of the instructions, made on first
       use (null before). */
    struct _UmQuickCode *co_quick;
} UmCodeObject;

/* co_flags bits. */
#define CO_OPTIMIZED 0x0001
#define CO_NEWLOCALS 0x0002
#define CO_VARARGS 0x0004
#define CO_VARKEYWORDS 0x0008
#define CO_NESTED 0x0010
#define CO_GENERATOR 0x0020
#define CO_NOFREE 0x0040
/* Values of future features, carried in the compiler flags. */
#define CO_GENERATOR_ALLOWED 0x1000
#define CO_FUTURE_DIVISION 0x2000

UmAPI_DATA(UmTypeObject) UmCode_Type;

#define UmCode_Check(op) ((op)->ob_type == &UmCode_Type)
#define UmCode_GetNumFree(op) (UmTuple_GET_SIZE(((UmCodeObject *)(op))->co_freevars))

/* New code object, or null with the error set; takes new references to
   every object argument. The name tuples must hold exact str items (they
   are interned in place). */
UmAPI_FUNC(UmCodeObject *) UmCode_New(int argcount, int nlocals, int stacksize, int flags,
                                      UmObject *code, UmObject *consts, UmObject *names,
                                      UmObject *varnames, UmObject *freevars,
                                      UmObject *cellvars, UmObject *filename, UmObject *name,
                                      int firstlineno, UmObject *lnotab);

UM_END_DECLS

#endif /* UM_CODE_H */
