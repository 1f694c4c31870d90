// The compiling unit and the code-generation services shared by the
// compiler's files (unit and emission, expressions, statements, symbol
// loading). Internal to compiler/.
#ifndef UM_COMPILER_COMPILE_IMPL_H
#define UM_COMPILER_COMPILE_IMPL_H

#include "Umbrix.h"
#include "compile.h"
#include "graminit.h"
#include "node.h"
#include "opcode.h"
#include "symtable.h"
#include "token.h"

// Block-stack entries a unit can hold; one more nested loop or try is the
// SystemError "too many statically nested blocks".
#define UM_MAXBLOCKS 20

// Buffer size for private-name mangling: names up to 255 bytes.
#define UM_MANGLE_LEN 256

// Modes of com_assign and com_subscripts; any in-place opcode above these
// is an augmented assignment with that operator.
enum { OP_DELETE = 0, OP_ASSIGN = 1, OP_APPLY = 2 };

// Access kinds of com_emit_var_op.
enum { ACCESS_LOAD = 0, ACCESS_STORE = 1, ACCESS_DELETE = 2 };

// A growable byte buffer of the unit (code or line table). data is null
// once growing it has failed: every later byte is then dropped.
struct UmByteBuffer {
    unsigned char *data;
    int len;
    int cap;
};

struct UmCompileUnit {
    UmByteBuffer cu_code;      // bytecode
    UmObject *cu_consts;       // list: constants in index order
    UmObject *cu_const_index;  // dict: (value, type) -> index
    UmObject *cu_names;        // list: names in index order
    UmObject *cu_name_index;   // dict: (name, type) -> index
    UmObject *cu_globals;      // dict: name -> None (declared), True (implicit)
    UmObject *cu_locals;       // dict: name -> fast-local slot
    UmObject *cu_varnames;     // list, shared with the entry's ste_varnames
    UmObject *cu_freevars;     // dict: name -> closure index
    UmObject *cu_cellvars;     // dict: name -> closure index
    int cu_nlocals;
    int cu_argcount;
    int cu_flags;
    int cu_error_count;
    int cu_in_function;
    int cu_interactive;
    int cu_loop_depth;
    int cu_loop_start;
    int cu_blocks[UM_MAXBLOCKS];
    int cu_block_depth;
    const char *cu_filename;
    const char *cu_name;
    int cu_line;
    int cu_stack_depth;
    int cu_stack_max;
    int cu_firstlineno;
    UmByteBuffer cu_lnotab;    // line-number table
    int cu_lnotab_addr;
    int cu_lnotab_line;
    int cu_lnotab_group;
    const char *cu_mangle_class;
    int cu_listcomp_depth;
    UmSymtable *cu_symtable;
    UmFutureFeatures *cu_future;  // owned by the outermost unit
    const char *cu_encoding;
};

// Emission (compile.cpp).
void com_emit_byte(UmCompileUnit *c, int byte);
void com_emit_oparg(UmCompileUnit *c, int opcode, int arg);
void com_emit_forward_jump(UmCompileUnit *c, int opcode, int *chain);
void com_backpatch(UmCompileUnit *c, int chain);
void com_set_line(UmCompileUnit *c, int lineno);
void com_strip_line(UmCompileUnit *c);
int com_add_const(UmCompileUnit *c, UmObject *v);
int com_add_name(UmCompileUnit *c, UmObject *v);
void com_emit_name_op(UmCompileUnit *c, int opcode, const char *name);
void com_emit_dotted_name_op(UmCompileUnit *c, int opcode, const UmNode *n);
void com_emit_var_op(UmCompileUnit *c, int kind, const char *name);
int com_scope_of(UmCompileUnit *c, const char *name);
int com_make_closure(UmCompileUnit *c, UmCodeObject *co);
void com_stack_push(UmCompileUnit *c, int n);
void com_stack_pop(UmCompileUnit *c, int n);
void com_block_push(UmCompileUnit *c, int type);
void com_block_pop(UmCompileUnit *c, int type);
void com_report_error(UmCompileUnit *c, UmObject *exc, const char *msg);
UmObject *parse_number_literal(const char *text);
UmObject *parse_string_literal(UmCompileUnit *c, const char *text);
UmObject *parse_string_literals(UmCompileUnit *c, const UmNode *atom);
// Whether a node type is one of the expression levels, test down to power.
bool com_is_expression_level(int type);
// The node a chain of one-child expression levels leads to (the parser
// wraps every plain operand in one): n itself unless it is such a level
// with exactly one child.
const UmNode *com_skip_levels(const UmNode *n);
int com_is_false_constant(UmCompileUnit *c, const UmNode *n);
const UmNode *com_find_return_value(const UmNode *n);
const UmNode *com_raw_docstring(const UmNode *n);
UmObject *com_docstring(UmCompileUnit *c, const UmNode *n);

// The worker of the entry points; nested blocks pass their parent unit.
UmCodeObject *com_compile_tree(const UmNode *n, const char *filename, UmCompileUnit *parent,
                               UmCompilerFlags *flags);

// Symbol loading (compile.cpp).
int com_load_symbols(UmCompileUnit *c);

// The symbol table's scope walk, shared with code generation (symtable.cpp).
int _UmSymtable_EnterScope(UmSymtable *st, const char *name, int node_type, int lineno);
void _UmSymtable_ExitScope(UmSymtable *st);

// Expressions (compile_expr.cpp).
void com_test(UmCompileUnit *c, const UmNode *n);
void com_and_test(UmCompileUnit *c, const UmNode *n);
void com_not_test(UmCompileUnit *c, const UmNode *n);
void com_comparison(UmCompileUnit *c, const UmNode *n);
void com_binary_chain(UmCompileUnit *c, const UmNode *n);
void com_factor(UmCompileUnit *c, const UmNode *n);
void com_power(UmCompileUnit *c, const UmNode *n);
void com_atom(UmCompileUnit *c, const UmNode *n);
void com_list(UmCompileUnit *c, const UmNode *n);
void com_call_function(UmCompileUnit *c, const UmNode *n);
void com_assign(UmCompileUnit *c, const UmNode *n, int mode, const UmNode *augn);
int com_default_args(UmCompileUnit *c, const UmNode *n);
void com_gen_for(UmCompileUnit *c, const UmNode *n, const UmNode *elt, int outmost);
void com_genexp(UmCompileUnit *c, const UmNode *n);

// Statements and block bodies (compile_stmt.cpp).
void com_node(UmCompileUnit *c, const UmNode *n);
void compile_node(UmCompileUnit *c, const UmNode *n);

// The optimiser (peephole.cpp): rewrites code in place and returns its new
// length, or returns len unchanged when it leaves the code alone. lnotab is
// rewritten in place when the code changes; consts may grow.
int com_optimize_code(unsigned char *code, int len, UmObject *consts, UmObject *names,
                      unsigned char *lnotab, int lnotab_len);

#endif
