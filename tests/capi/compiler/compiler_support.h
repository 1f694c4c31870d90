// Helpers for the compiler tests: compiling source text, a small
// disassembler, and the fields of compile errors.
#ifndef COMPILER_SUPPORT_H
#define COMPILER_SUPPORT_H

#include <string>

#include "umtest_env.h"
#include "compile.h"
#include "graminit.h"
#include "node.h"

// Parses src with the start symbol (file_input unless given) and compiles
// it with the flags (none when null). Null when parsing or compiling
// failed; a parse failure is reported as a test failure.
UmCodeObject *compile_source(const char *src, int start = file_input,
                             UmCompilerFlags *flags = nullptr,
                             const char *filename = "<string>");

// A parse tree of src, or null (test failure); free it with UmNode_Free.
UmNode *parse_source(const char *src, int start = file_input);

// One line per instruction: "OFFSET NAME [ARG] [(meaning)]", where the
// meaning is the constant's repr, the name, the jump target ("to N") or
// the comparison. EXTENDED_ARG prefixes are folded into the argument and
// shown as "EXT" before the name.
std::string disassemble(UmCodeObject *co);

// The first nested code object among the constants of co (borrowed), or
// the one at the given position among the code constants.
UmCodeObject *nested_code(UmCodeObject *co, int which = 0);

// repr of a code object field as text; nested code objects among the
// constants show as "<code NAME>".
std::string field_repr(UmCodeObject *co, const char *field);

// The pending exception, cleared: its class name, message and line (0 when
// it has none). All empty when nothing is pending.
struct CompileError {
    std::string type;
    std::string msg;
    int lineno = 0;
    std::string filename;
};
CompileError take_compile_error();

// Compiles src expecting failure; the error it raised.
CompileError compile_error(const char *src, int start = file_input,
                           UmCompilerFlags *flags = nullptr);

// The line-number table as "(addr,line) ..." byte pairs.
std::string lnotab_pairs(UmCodeObject *co);

// Sets Um_OptimizeFlag for the life of the object.
struct OptimizeLevel {
    int saved;
    explicit OptimizeLevel(int level) : saved(Um_OptimizeFlag) { Um_OptimizeFlag = level; }
    ~OptimizeLevel() { Um_OptimizeFlag = saved; }
};

#endif

// One compiled block and every field the tests compare: the source, its
// start symbol, whether the optimiser runs, the path of the block among
// nested code constants ("" the outermost, "0.1" the second code constant
// of the first one), then the fields.
constexpr int kFile = file_input;
constexpr int kEval = eval_input;
constexpr int kSingle = single_input;

struct CodeCase {
    const char *src;
    int start;
    int optimize;
    const char *path;
    const char *code;  // disassemble()
    const char *consts;
    const char *names;
    const char *varnames;
    const char *cellvars;
    const char *freevars;
    int argcount;
    int flags;
    int stacksize;
    const char *lnotab;  // lnotab_pairs()
};

// Compiles the case's source and compares the block at its path.
void check_code_case(const CodeCase &c);
