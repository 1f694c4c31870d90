// The engine of the old regex module: a process-wide syntax word, the
// compiler from pattern bytes to a small byte-code (with its peephole
// pass and the first-byte map), and the backtracking matcher and search.
// Patterns and subjects are bytes; an optional 256-byte translation table
// maps every byte before it is compared.
#ifndef UM_REGEXPR_HPP
#define UM_REGEXPR_HPP

#include "Umbrix.h"

// Options of the syntax word.
enum : int {
    SYNTAX_BARE_PARENS = 0x01,
    SYNTAX_BARE_BAR = 0x02,
    SYNTAX_ESCAPED_PLUS_QUESTION = 0x04,
    SYNTAX_TIGHT_BAR = 0x08,
    SYNTAX_NEWLINE_BAR = 0x10,
    SYNTAX_STRICT_SPECIALS = 0x20,
    SYNTAX_CONTROL_ESCAPES = 0x40,
    SYNTAX_NO_EXTENSIONS = 0x80,
};

// Byte-code.
enum : unsigned char {
    Cstop = 0,
    Cline_start = 1,
    Cline_end = 2,
    Cchar_set = 3,
    Cliteral = 4,
    Cany_but_newline = 5,
    Cgroup_open = 6,
    Cgroup_close = 7,
    Cbackref = 8,
    Cjump = 9,
    Cloop_jump = 10,
    Cfailure_jump = 11,
    Crefresh_failure_jump = 12,
    Cdummy_failure_jump = 13,
    Cbuffer_start = 14,
    Cbuffer_end = 15,
    Cword_start = 16,
    Cword_end = 17,
    Cword_boundary = 18,
    Cnot_word_boundary = 19,
    Cclass = 20,
    Cnot_class = 21,
    Crepeat1 = 22,
};

// Bits of the class table.
enum : unsigned char {
    CLASS_WORD = 1,
    CLASS_SPACE = 2,
    CLASS_DIGIT = 4,
    CLASS_OCTAL = 8,
    CLASS_HEX = 16,
};

constexpr int REGEX_REGISTERS = 100;

struct regex_program {
    unsigned char *code;  // platform heap
    int code_capacity;
    int code_length;  // bytes, the final Cstop included
    unsigned char *first_map;                  // 256 bytes of the caller, or null
    const unsigned char *translation_table;    // 256 bytes, or null
    unsigned char first_map_ready;
    unsigned char empty_match;  // 0 no, 1 anywhere, 2 only at a line end
    unsigned char reports_groups;
    int group_count;  // 1 + groups that got a register
    unsigned char start_anchor;  // 0 none, 1 Cline_start, 2 Cbuffer_start
};

struct regex_registers {
    int start[REGEX_REGISTERS];
    int end[REGEX_REGISTERS];
};

extern int regex_syntax;
extern unsigned char regex_class_table[256];
// When not 0, one more than the failure-stack entries that the matches
// may still push, all calls together; when it is spent a match gives -2
// (nothing set). Only the fuzz target sets it.
extern unsigned long regex_match_budget;

// Stores the syntax word and rebuilds the token tables; the previous word.
int regex_set_syntax(int syntax);

// Compiles `length` pattern bytes into `prog` (its translation table is
// read). Null on success, else the error text; code, code_capacity and
// code_length are stored in every case. May set SystemError (with
// "Optimization error").
const char *regex_compile(const unsigned char *pattern, int length, regex_program *prog);

// Fills the first-byte map, empty_match and start_anchor; nothing without
// a map or when it is ready. May set SystemError.
void regex_compile_first_map(regex_program *prog);

// A match at `start`: its length, -1 for none, -2 for an error (SystemError
// set, or nothing set when memory ran out).
int regex_match(regex_program *prog, const unsigned char *subject, int length, int start,
                regex_registers *regs);

// The first match from `start` over `range` more positions (backwards for
// a negative range): its position, -1, or -2.
int regex_search(regex_program *prog, const unsigned char *subject, int length, int start, int range,
                 regex_registers *regs);

#endif  // UM_REGEXPR_HPP
