/* The compiler's entry points: parse tree to code object, the compiler-flags
   record passed between the run functions, compile() and the evaluation
   loop, future statements, and the line-number lookup of code objects. */
#ifndef UM_COMPILE_H
#define UM_COMPILE_H

#include <stdio.h>
#include "object.h"
#include "code.h"
/* Parse trees are an internal matter: this header names them only as an
   incomplete type, so that extension code does not see node.h's macros. */
struct _node;

UM_BEGIN_DECLS

/* Compiler flags: input and output. After a whole tree is compiled,
   cf_flags holds its old bits together with the future features the tree
   declared, so later compilations with the same record keep them. A null
   record pointer means no flags. */
typedef struct {
    int cf_flags;
} UmCompilerFlags;

/* The future-feature bits that nested blocks inherit from their parent. */
#define UMCF_MASK CO_FUTURE_DIVISION
/* The source text is UTF-8 (a unicode source given to compile()). */
#define UMCF_SOURCE_IS_UTF8 0x0100
/* A parser option: no DEDENT tokens implied at the end of the input. */
#define UMCF_DONT_IMPLY_DEDENT 0x0200

/* New code object for a whole tree (file_input, eval_input, single_input,
   or an encoding_decl root around one of them), or null with the compile
   error set. The tree is left untouched. */
UmAPI_FUNC(UmCodeObject *) UmNode_Compile(struct _node *n, const char *filename);
UmAPI_FUNC(UmCodeObject *) UmNode_CompileFlags(struct _node *n, const char *filename,
                                               UmCompilerFlags *flags);

/* For source text that was parsed as single_input into tree: 0 when
   nothing but blank lines and comments follows the statement the tree
   holds, else -1 with SyntaxError "multiple statements found while
   compiling a single statement" at the first line that holds more (the
   parser stops after one statement and would drop the rest silently). */
UmAPI_FUNC(int) UmCompile_CheckSingleSource(const struct _node *tree, const char *source,
                                            const char *filename);

/* Nonzero (the default): every block passes through the bytecode
   optimiser. The tests clear it to see the code as generated. */
UmAPI_DATA(int) _UmCompile_OptimizeCode;

/* The source line of the instruction at byte offset addr of the code. */
UmAPI_FUNC(int) UmCode_Addr2Line(UmCodeObject *co, int addr);

/* Future statements: the features a module asks for and where the region
   in which future statements may stand ends. Allocated with UmMem_Malloc;
   the caller frees it with UmMem_Free. */
typedef struct {
    int ff_found_docstring; /* a leading string statement has been seen */
    int ff_last_lineno;     /* -1 while future statements are possible */
    int ff_features;        /* co_flags bits of the features requested */
} UmFutureFeatures;

#define FUTURE_NESTED_SCOPES "nested_scopes"
#define FUTURE_GENERATORS "generators"
#define FUTURE_DIVISION "division"

/* Scans the leading statements of a tree: new record, or null with
   SyntaxError (file and line) or MemoryError. */
UmAPI_FUNC(UmFutureFeatures *) UmFuture_FromNode(struct _node *n, const char *filename);

UM_END_DECLS

#endif /* UM_COMPILE_H */
