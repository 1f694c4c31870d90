// The old regex engine: syntax tables, the compiler with its precedence
// levels and pending jumps, the peephole pass over loops, the first-byte
// map, the backtracking matcher with its failure stack, and the search.
#define UM_SOURCE_FILE "Modules/regexpr"
#include "regexpr.hpp"

#include <stdlib.h>
#include <string.h>

// The syntax flags in force. The two token tables and precedence are derived from them, so they
// are to be changed through regex_set_syntax, which rebuilds those tables; an assignment alone
// would leave tables and flags in disagreement, and the compiler consults both.
int regex_syntax = 0;
// The CLASS_ bits of each byte value, independent of locale and syntax. Word tests, class
// instructions and the hex digits of escapes read it.
unsigned char regex_class_table[256];
// Limits the pushes on the failure stack; 0 means no limit. Each push takes one off, and at 1 the
// push fails, so a value of 10 allows 9 pushes before regex_match returns -2.
unsigned long regex_match_budget = 0;

namespace {

// What a pattern byte means under the current syntax, as against the C opcodes, which are what it
// compiles to. The order from Rword_start to Rnot_word_boundary matters: token() turns those four
// into table indexes by subtraction.
enum Token : unsigned char {
    Rend_of_pattern,
    Rliteral,
    Rany,
    Rquote,
    Rline_start,
    Rline_end,
    Rzero_or_one,
    Rzero_or_more,
    Rone_or_more,
    Ralternative,
    Rgroup_open,
    Rgroup_close,
    Rbackref,
    Rbackref_two_digits,
    Rset_open,
    Rbuffer_start,
    Rbuffer_end,
    Rword_char,
    Rnot_word_char,
    Rword_start,
    Rword_end,
    Rword_boundary,
    Rnot_word_boundary,
    Rnum_tokens,
};

unsigned char regex_plain_tokens[256];
unsigned char regex_escaped_tokens[256];
// How tightly each token binds, from 0 for the end of the pattern to 4 for single items and
// repeats. take_level compares it with the compiler's level.
unsigned char precedence[Rnum_tokens];
bool tables_ready = false;

constexpr int NUM_LEVELS = 5;
constexpr int MAX_NESTING = 100;  // open groups, the outermost context included
constexpr int MAX_PENDING = 100;

const char premature[] = "Regular expression ends prematurely";
const char too_complex[] = "Regular expression too complex";
const char bad_register[] = "Bad match register number";
const char no_memory[] = "Out of memory";
const char optimization_error[] = "Optimization error";
const char unknown_opcode[] = "Unknown regex opcode: memory corrupted?";

// A character as a table index.
constexpr unsigned char byte(char c) { return static_cast<unsigned char>(c); }

void regex_tables_init() {
    static bool classes_ready = false;
    // The class table depends on no syntax flag, so it is filled once, while everything below it
    // is redone at each change of syntax.
    if (!classes_ready) {
        for (int c = 0; c < 256; c++) {
            unsigned char bits = 0;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
                bits |= CLASS_WORD;
            if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ')
                bits |= CLASS_SPACE;
            if (c >= '0' && c <= '9')
                bits |= CLASS_DIGIT | CLASS_HEX;
            if (c >= '0' && c <= '7')
                bits |= CLASS_OCTAL;
            if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
                bits |= CLASS_HEX;
            regex_class_table[c] = bits;
        }
        classes_ready = true;
    }
    int syntax = regex_syntax;
    memset(regex_plain_tokens, Rliteral, sizeof regex_plain_tokens);
    memset(regex_escaped_tokens, Rliteral, sizeof regex_escaped_tokens);
    regex_plain_tokens[byte('.')] = Rany;
    regex_plain_tokens[byte('\\')] = Rquote;
    regex_plain_tokens[byte('^')] = Rline_start;
    regex_plain_tokens[byte('$')] = Rline_end;
    regex_plain_tokens[byte('*')] = Rzero_or_more;
    regex_plain_tokens[byte('[')] = Rset_open;
    unsigned char *plus_question =
        syntax & SYNTAX_ESCAPED_PLUS_QUESTION ? regex_escaped_tokens : regex_plain_tokens;
    plus_question[byte('?')] = Rzero_or_one;
    plus_question[byte('+')] = Rone_or_more;
    (syntax & SYNTAX_BARE_BAR ? regex_plain_tokens : regex_escaped_tokens)[byte('|')] = Ralternative;
    if (syntax & SYNTAX_NEWLINE_BAR)
        regex_plain_tokens[byte('\n')] = Ralternative;
    unsigned char *parens = syntax & SYNTAX_BARE_PARENS ? regex_plain_tokens : regex_escaped_tokens;
    parens[byte('(')] = Rgroup_open;
    parens[byte(')')] = Rgroup_close;
    for (int c = '0'; c <= '9'; c++)
        regex_escaped_tokens[c] = Rbackref;
    // Outside a set this takes \v away from control_escape, so there \V gives the vertical tab
    // byte 11 and \v does not; inside a set both do.
    if (syntax & SYNTAX_CONTROL_ESCAPES)
        regex_escaped_tokens[byte('v')] = Rbackref_two_digits;
    // These win over the control escapes: with extensions \b is a word boundary in the pattern
    // proper and means byte 8 only inside a set.
    if (!(syntax & SYNTAX_NO_EXTENSIONS)) {
        regex_escaped_tokens[byte('`')] = Rbuffer_start;
        regex_escaped_tokens[byte('\'')] = Rbuffer_end;
        regex_escaped_tokens[byte('w')] = Rword_char;
        regex_escaped_tokens[byte('W')] = Rnot_word_char;
        regex_escaped_tokens[byte('<')] = Rword_start;
        regex_escaped_tokens[byte('>')] = Rword_end;
        regex_escaped_tokens[byte('b')] = Rword_boundary;
        regex_escaped_tokens[byte('B')] = Rnot_word_boundary;
    }
    for (int t = 0; t < Rnum_tokens; t++)
        precedence[t] = 4;
    precedence[Rend_of_pattern] = 0;
    precedence[Rgroup_close] = 1;
    // Normally a bar binds more loosely than an anchor, so ^a|b is ^a or b. With SYNTAX_TIGHT_BAR
    // the two change places and the same pattern is ^ followed by a or b.
    bool tight = syntax & SYNTAX_TIGHT_BAR;
    precedence[Rline_start] = precedence[Rline_end] = tight ? 2 : 3;
    precedence[Ralternative] = tight ? 3 : 2;
    tables_ready = true;
}

// Length of the instruction with opcode `op`, or 0 for no opcode.
int instruction_length(unsigned char op) {
    switch (op) {
    case Cchar_set:
        return 33;
    case Cliteral:
    case Cgroup_open:
    case Cgroup_close:
    case Cbackref:
    case Cclass:
    case Cnot_class:
        return 2;
    case Cjump:
    case Cloop_jump:
    case Cfailure_jump:
    case Crefresh_failure_jump:
    case Cdummy_failure_jump:
    case Crepeat1:
        return 3;
    default:
        return op > Crepeat1 ? 0 : 1;
    }
}

// Reads a signed 16-bit offset, low byte first, whatever the alignment: bytes 248 and 255 make
// 0xfff8, which is -8.
inline int jump_offset(const unsigned char *at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8));
}

// The target of the 3-byte jump instruction at `pc`.
inline int jump_target(const unsigned char *code, int pc) { return pc + 3 + jump_offset(code + pc + 1); }

// Bit c & 7 of byte c >> 3: for 'a' (97) that is bit 1 of byte 12.
bool in_map(const unsigned char *set, unsigned c) { return (set[c >> 3] >> (c & 7)) & 1; }

// ---------------------------------------------------------------------------
// The first-byte map

// Adds to `map` every byte a match from `start` can begin with, and sets
// *empty as the code walked can match empty (1) or only at
// a line end (2). The paths of failure jumps are kept on a heap stack, so
// long patterns of optional items take no machine stack. 0; -1 with
// SystemError; -2 when memory ran out (nothing set).
int walk_first_bytes(const unsigned char *code, int length, int start, unsigned char *map, int *empty) {
    unsigned char local_visited[512];
    unsigned char *visited = local_visited;
    if (length > static_cast<int>(sizeof local_visited)) {
        visited = static_cast<unsigned char *>(calloc(static_cast<size_t>(length), 1));
        if (visited == nullptr)
            return -2;
    } else {
        memset(visited, 0, sizeof local_visited);
    }
    int local_paths[64];
    int *paths = local_paths;
    int npaths = 0, cap = 64;
    int result = 0;
    paths[npaths++] = start;
    while (npaths > 0 && result == 0) {
        int pc = paths[--npaths];
        for (;;) {
            if (pc < 0 || pc >= length) {
                UmErr_SetString(UmExc_SystemError, unknown_opcode);
                result = -1;
                break;
            }
            // An offset is walked once at most, which ends the walk on loops and bounds the work
            // by the code length.
            if (visited[pc])
                break;
            visited[pc] = 1;
            unsigned char op = code[pc];
            bool ends = true;
            switch (op) {
            case Cstop:
                *empty = 1;
                break;
            // A line end matches before a newline or at the end of the subject, without taking a
            // byte; 2 records the second case, and an earlier 1 is kept because it is the stronger
            // statement.
            case Cline_end:
                map[byte('\n')] = 1;
                if (*empty == 0)
                    *empty = 2;
                break;
            case Cchar_set:
                for (int c = 0; c < 256; c++)
                    if (in_map(code + pc + 1, c))
                        map[c] = 1;
                break;
            case Cliteral:
                map[code[pc + 1]] = 1;
                break;
            case Cany_but_newline:
                for (int c = 0; c < 256; c++)
                    if (c != '\n')
                        map[c] = 1;
                break;
            // A back-reference can begin with any byte or match nothing, so the map is opened
            // fully and the path ends here.
            case Cbackref:
                memset(map, 1, 256);
                *empty = 1;
                break;
            case Cclass:
            case Cnot_class:
                for (int c = 0; c < 256; c++)
                    if (((regex_class_table[c] & code[pc + 1]) != 0) == (op == Cclass))
                        map[c] = 1;
                break;
            // These take no byte. The map is filled, as nothing is known about the next byte, but
            // the walk goes on to learn whether the path can match empty.
            case Cline_start:
            case Cbuffer_start:
            case Cbuffer_end:
            case Cword_start:
            case Cword_end:
            case Cword_boundary:
            case Cnot_word_boundary:
                memset(map, 1, 256);
                pc += 1;
                ends = false;
                break;
            case Cgroup_open:
            case Cgroup_close:
                pc += 2;
                ends = false;
                break;
            case Crepeat1:
                pc += 3;
                ends = false;
                break;
            case Cjump:
            case Cloop_jump:
            case Crefresh_failure_jump:
            case Cdummy_failure_jump:
                pc = jump_target(code, pc);
                ends = false;
                break;
            case Cfailure_jump:
                // The path after the instruction waits; the target's is
                // walked first.
                if (npaths == cap) {
                    // At first the stack is a local array, so it is grown by malloc and copy;
                    // realloc could not take the local one. Failure gives -2 without an exception,
                    // and peephole then keeps the general form of the loop.
                    int *grown = static_cast<int *>(malloc(sizeof(int) * static_cast<size_t>(cap) * 2));
                    if (grown == nullptr) {
                        result = -2;
                        break;
                    }
                    memcpy(grown, paths, sizeof(int) * static_cast<size_t>(npaths));
                    if (paths != local_paths)
                        free(paths);
                    paths = grown;
                    cap *= 2;
                }
                paths[npaths++] = pc + 3;
                pc = jump_target(code, pc);
                ends = false;
                break;
            default:
                UmErr_SetString(UmExc_SystemError, unknown_opcode);
                result = -1;
                break;
            }
            if (ends || result != 0)
                break;
        }
    }
    if (paths != local_paths)
        free(paths);
    if (visited != local_visited)
        free(visited);
    return result;
}

// ---------------------------------------------------------------------------
// The compiler

struct Compiler {
    regex_program *prog;
    const unsigned char *pattern;
    int length;
    int pos = 0;
    const unsigned char *translate;
    unsigned char *code;
    int capacity;
    int used = 0;

    int level = 0;
    // Code offset where the latest operand at each level began, in rows of NUM_LEVELS, one row per
    // nesting depth. A repeat or a bar inserts its jump at such an offset.
    int starts[MAX_NESTING * NUM_LEVELS];
    int base = 0;  // the level starts of the innermost open group
    int depth = 0;
    bool group_register[MAX_NESTING];
    int open_registers[REGEX_REGISTERS];
    int nopen = 0;
    int next_register = 1;
    // Operand offsets of the Cjump instructions that end alternatives, in rising order, so
    // take_level can stop at the first one below its start.
    int pending[MAX_PENDING];
    int npending = 0;
    // True at the start, after a bar and after an opened group, where a repeat has nothing to
    // repeat and ^ is an anchor.
    bool context_start = true;

    int &start_of_level() { return starts[base + level]; }
    void record_start() { start_of_level() = used; }

    // Room for n more bytes. Null, or the error text.
    const char *ensure(int n) {
        if (capacity - used >= n)
            return nullptr;
        // Grows by 256 bytes more than asked, computed in a wider type so the sum cannot overflow.
        // The block may move, so offsets rather than pointers must be kept across calls; when
        // realloc fails, the old block stays in code for regex_compile to hand back.
        long long grown = static_cast<long long>(capacity) + 256 + n;
        if (grown > 0x7fffffff)
            return no_memory;
        unsigned char *fresh = static_cast<unsigned char *>(realloc(code, static_cast<size_t>(grown)));
        if (fresh == nullptr)
            return no_memory;
        code = fresh;
        capacity = static_cast<int>(grown);
        return nullptr;
    }

    const char *emit(unsigned char byte) {
        if (const char *err = ensure(1))
            return err;
        code[used++] = byte;
        return nullptr;
    }

    const char *emit2(unsigned char op, unsigned char operand) {
        if (const char *err = ensure(2))
            return err;
        code[used++] = op;
        code[used++] = operand;
        return nullptr;
    }

    // Writes the jump `op` at `at` to `target`. Offsets are 16 bits: a
    // jump that does not fit makes the pattern too complex (rather than
    // wrapping into the middle of some other instruction).
    const char *put_jump(int at, unsigned char op, int target) {
        // Offsets count from the end of the 3-byte instruction, as jump_target reads them: a jump
        // at 5 to 0 stores -8.
        int offset = target - (at + 3);
        if (offset < -32768 || offset > 32767)
            return too_complex;
        code[at] = op;
        code[at + 1] = static_cast<unsigned char>(offset & 255);
        code[at + 2] = static_cast<unsigned char>((offset >> 8) & 255);
        return nullptr;
    }

    // Makes room for 3 bytes at `at`, moving the code from there on.
    const char *open_gap(int at) {
        if (const char *err = ensure(3))
            return err;
        // Jumps inside the moved part keep their targets because offsets are relative. A jump
        // across the gap would go wrong, so the callers insert only at the start of a complete
        // operand.
        memmove(code + at + 3, code + at, static_cast<size_t>(used - at));
        used += 3;
        return nullptr;
    }

    // The next pattern byte, translated; -1 at the end.
    int next_translated() {
        if (pos >= length)
            return -1;
        // The translation applies to a pattern byte before its token is looked up, so a table can
        // also turn a byte into a special one.
        unsigned char c = pattern[pos++];
        return translate ? translate[c] : c;
    }

    // The byte a control escape stands for (c is the byte after the
    // backslash, untranslated); -1 with *err set on a fault.
    int control_escape(unsigned char c, const char **err) {
        switch (c) {
        case 'a':
        case 'A':
            return 7;
        case 'b':
        case 'B':
            return 8;
        case 'f':
        case 'F':
            return 12;
        case 'n':
        case 'N':
            return 10;
        case 'r':
        case 'R':
            return 13;
        case 't':
        case 'T':
            return 9;
        case 'v':
        case 'V':
            return 11;
        case 'x':
        case 'X': {
            // Exactly two digits are taken: \x4a gives 4 * 16 + 10 = 74. For letters, | 0x20 folds
            // to lower case first.
            int value = 0;
            for (int i = 0; i < 2; i++) {
                if (pos >= length) {
                    *err = premature;
                    return -1;
                }
                unsigned char h = pattern[pos++];
                if (!(regex_class_table[h] & CLASS_HEX)) {
                    *err = "Bad hexadecimal number";
                    return -1;
                }
                value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            return value;
        }
        default:
            return translate ? translate[c] : c;
        }
    }

    // A member byte of a set: `c` as read, or the escape it starts.
    int set_member(int c, const char **err) {
        if (c != '\\' || !(regex_syntax & SYNTAX_CONTROL_ESCAPES))
            return c;
        if (pos >= length) {
            *err = premature;
            return -1;
        }
        return control_escape(pattern[pos++], err);
    }

    // Compiles a set into Cchar_set and its bitmap. A member is stored before ] is tested, so a ]
    // in first place is a member: []a] holds ] and a. In [a-] the hyphen before ] makes no range
    // and becomes a member on the next round.
    const char *char_set() {
        record_start();
        // Room for the whole instruction is taken at once; set points into code and stays valid
        // only because nothing below grows it.
        if (const char *err = ensure(33))
            return err;
        int at = used;
        code[used++] = Cchar_set;
        memset(code + used, 0, 32);
        used += 32;
        unsigned char *set = code + at + 1;
        const char *err = nullptr;
        bool complement = false;
        int c = next_translated();
        if (c == '^') {
            complement = true;
            c = next_translated();
        }
        for (;;) {
            if (c < 0)
                return premature;
            int low = set_member(c, &err);
            if (low < 0)
                return err;
            c = next_translated();
            if (c < 0)
                return premature;
            int high = low;
            if (c == '-') {
                int after = pos < length ? (translate ? translate[pattern[pos]] : pattern[pos]) : -1;
                if (after < 0)
                    return premature;
                if (after != ']') {
                    high = set_member(next_translated(), &err);
                    if (high < 0)
                        return err;
                    c = next_translated();
                    if (c < 0)
                        return premature;
                }
            }
            // A reversed range such as z-a runs zero times and adds nothing.
            for (int b = low; b <= high; b++)
                set[b >> 3] = static_cast<unsigned char>(set[b >> 3] | 1 << (b & 7));
            if (c == ']')
                break;
        }
        // The complement covers the newline as well, so [^a] matches it.
        if (complement)
            for (int i = 0; i < 32; i++)
                set[i] = static_cast<unsigned char>(~set[i]);
        return nullptr;
    }

    // Whether the pattern goes on, at pos, with the syntax's spelling of an
    // alternative or a group close (or ends).
    bool line_end_here() {
        if (pos >= length)
            return true;
        auto spelled = [&](unsigned char c, bool bare) {
            if (bare)
                return pattern[pos] == c;
            return pos + 1 < length && pattern[pos] == '\\' && pattern[pos + 1] == c;
        };
        return spelled('|', regex_syntax & SYNTAX_BARE_BAR) || spelled(')', regex_syntax & SYNTAX_BARE_PARENS);
    }

    // record_start makes this byte the operand of a repeat that follows, so in ab* the star takes
    // only b.
    const char *literal(int c) {
        record_start();
        return emit2(Cliteral, static_cast<unsigned char>(c));
    }

    // A special byte where it cannot act: an error with strict specials,
    // else the byte itself.
    const char *misplaced(int c) {
        if (regex_syntax & SYNTAX_STRICT_SPECIALS)
            return "Badly placed special character";
        return literal(c);
    }

    // Wraps the operand already emitted in jumps. For a*, Cliteral a at 0 moves to 3,
    // Cfailure_jump at 0 leads to 8 and Cloop_jump at 5 leads back to 0. For a+ a
    // Cdummy_failure_jump goes in front, which enters the body at 6 and so passes over the
    // Cfailure_jump at 3 the first time.
    const char *repeat(Token token, int c) {
        if (context_start)
            return misplaced(c);
        int s = start_of_level();
        // Nothing was emitted at this level, as in ^*, where the star opened a fresh level behind
        // the anchor: the repeat is ignored.
        if (s == used)
            return nullptr;
        const char *err;
        if (token == Rzero_or_one) {
            if ((err = open_gap(s)) != nullptr)
                return err;
            // The failure point leads past the operand, so taking it is tried first and leaving it
            // out second.
            return put_jump(s, Cfailure_jump, used);
        }
        if ((err = open_gap(s)) != nullptr || (err = ensure(3)) != nullptr)
            return err;
        int back = used;
        // Counted in before the jumps are written, because the loop's exit lies behind the back
        // jump.
        used += 3;
        if ((err = put_jump(back, Cloop_jump, s)) != nullptr || (err = put_jump(s, Cfailure_jump, used)) != nullptr)
            return err;
        if (token == Rone_or_more) {
            if ((err = open_gap(s)) != nullptr)
                return err;
            return put_jump(s, Cdummy_failure_jump, s + 6);
        }
        return nullptr;
    }

    // Puts a choice in front of the branch just finished and a jump behind it. For a|b,
    // Cfailure_jump at 0 leads to 8, a is at 3, Cjump at 5 waits in pending, and b starts at 8;
    // take_level later points the jump at 10, past b.
    const char *alternative() {
        int s = start_of_level();
        const char *err;
        if ((err = open_gap(s)) != nullptr)
            return err;
        if (npending >= MAX_PENDING)
            return too_complex;
        if ((err = put_jump(s, Cfailure_jump, used + 3)) != nullptr || (err = ensure(3)) != nullptr)
            return err;
        code[used] = Cjump;
        code[used + 1] = code[used + 2] = 0;
        pending[npending++] = used + 1;
        used += 3;
        record_start();
        return nullptr;
    }

    const char *group_open() {
        // Marks the outer level first, so a repeat after the closing parenthesis takes in the
        // whole group with its Cgroup_open.
        record_start();
        bool has_register = next_register < REGEX_REGISTERS;
        if (has_register) {
            if (const char *err = emit2(Cgroup_open, static_cast<unsigned char>(next_register)))
                return err;
            open_registers[nopen++] = next_register++;
            prog->group_count++;
        }
        // Tested before base moves on, so the deepest row reached is the last one of starts and
        // group_register stays within its bounds.
        if (depth + 1 >= MAX_NESTING)
            return too_complex;
        group_register[depth] = has_register;
        depth++;
        base += NUM_LEVELS;
        level = 0;
        record_start();
        return nullptr;
    }

    const char *group_close() {
        if (depth == 0)
            return "Badly placed parenthesis";
        depth--;
        base -= NUM_LEVELS;
        // Back in the outer context the whole group counts as one operand of the highest level,
        // whose start group_open recorded.
        level = precedence[Rgroup_open];
        if (group_register[depth])
            return emit2(Cgroup_close, static_cast<unsigned char>(open_registers[--nopen]));
        return nullptr;
    }

    // Reads two digits after \v, the low one first, so that \v21 names register 2 + 10 * 1 = 12.
    const char *backref_two_digits() {
        int digits[2];
        for (int &d : digits) {
            if (pos >= length)
                return premature;
            unsigned char c = pattern[pos++];
            if (c < '0' || c > '9')
                return bad_register;
            d = c - '0';
        }
        // The second digit is the tens digit.
        int reg = digits[0] + 10 * digits[1];
        if (reg < 1 || reg > 99)
            return bad_register;
        record_start();
        return emit2(Cbackref, static_cast<unsigned char>(reg));
    }

    // Moves to the precedence of the next token: a higher one opens the
    // levels up to it here; a lower one closes the levels above it, which
    // patches the jumps of their alternatives to this point.
    const char *take_level(int p) {
        if (p > level) {
            // In ab|c, the a opens levels 1 to 4 at offset 0, and b moves only level 4 on; the
            // start of level 2 is thus still 0 when the bar comes, and its jump takes in both.
            while (level < p) {
                level++;
                start_of_level() = used;
            }
            return nullptr;
        }
        if (p < level) {
            level = p;
            // Jumps below the start belong to alternatives still open, in this group or around it,
            // and stay pending.
            while (npending > 0 && pending[npending - 1] >= start_of_level()) {
                int operand = pending[--npending];
                if (const char *err = put_jump(operand - 1, Cjump, used))
                    return err;
            }
        }
        return nullptr;
    }

    const char *token(Token t, int c) {
        switch (t) {
        case Rliteral:
            return literal(c);
        case Rany:
            record_start();
            return emit(Cany_but_newline);
        case Rquote:
            Um_FatalError("Rquote");
        case Rline_start:
            if (!context_start)
                return misplaced(c);
            record_start();
            return emit(Cline_start);
        case Rline_end:
            if (!line_end_here())
                return misplaced(c);
            record_start();
            return emit(Cline_end);
        case Rzero_or_one:
        case Rzero_or_more:
        case Rone_or_more:
            return repeat(t, c);
        case Ralternative:
            return alternative();
        case Rgroup_open:
            return group_open();
        case Rgroup_close:
            return group_close();
        case Rbackref:
            if (c == '0')
                return bad_register;
            record_start();
            return emit2(Cbackref, static_cast<unsigned char>(c - '0'));
        case Rbackref_two_digits:
            return backref_two_digits();
        case Rset_open:
            return char_set();
        case Rbuffer_start:
        case Rbuffer_end:
        case Rword_start:
        case Rword_end:
        case Rword_boundary:
        case Rnot_word_boundary: {
            static const unsigned char ops[] = {Cbuffer_start, Cbuffer_end, Cword_start,
                                                Cword_end, Cword_boundary, Cnot_word_boundary};
            record_start();
            int i = t == Rbuffer_start ? 0 : t == Rbuffer_end ? 1 : t - Rword_start + 2;
            return emit(ops[i]);
        }
        case Rword_char:
        case Rnot_word_char:
            record_start();
            return emit2(t == Rword_char ? Cclass : Cnot_class, CLASS_WORD);
        default:
            abort();
        }
    }

    // Takes one token per round: its precedence first settles the levels and pending jumps, then
    // its code is emitted, because repeat() and alternative() read the start of the level they act
    // at.
    const char *compile() {
        for (;;) {
            Token t;
            int c = 0;
            if (pos >= length) {
                t = Rend_of_pattern;
            } else {
                c = next_translated();
                t = static_cast<Token>(regex_plain_tokens[c]);
                if (t == Rquote) {
                    if (pos >= length)
                        return premature;
                    c = pattern[pos++];
                    t = static_cast<Token>(regex_escaped_tokens[c]);
                    if (t == Rliteral && (regex_syntax & SYNTAX_CONTROL_ESCAPES)) {
                        const char *err = nullptr;
                        c = control_escape(static_cast<unsigned char>(c), &err);
                        if (c < 0)
                            return err;
                    }
                }
            }
            if (const char *err = take_level(precedence[t]))
                return err;
            if (t == Rend_of_pattern) {
                if (depth > 0)
                    return "Badly placed parenthesis";
                // Precedence 0 has patched the jumps of the top-level alternatives to this point,
                // so they land on Cstop.
                return emit(Cstop);
            }
            if (const char *err = token(t, c))
                return err;
            context_start = t == Ralternative || t == Rgroup_open;
        }
    }
};

// Turns the loop jumps that need no backtrack point per repetition into
// refreshing jumps (or runs of one instruction): those whose body cannot
// start with a byte that the code after the loop could start with.
const char *peephole(unsigned char *code, int length) {
    // The rewrite happens in place: the three replacements are 3 bytes long like Cloop_jump, so no
    // other offset changes.
    for (int j = 0; j < length;) {
        unsigned char op = code[j];
        int step = instruction_length(op);
        if (step == 0)
            return optimization_error;
        if (op != Cloop_jump) {
            j += step;
            continue;
        }
        int target = jump_target(code, j);
        if (target < 0 || target + 3 > length) {
            UmErr_SetString(UmExc_SystemError, "Regex VM jump out of bounds (failure_jump opt)");
            return optimization_error;
        }
        int body = target + 3;
        unsigned char follow[256] = {0};
        int empty = 0;
        // follow gets the bytes the code after the loop can start with. In a*b that is b only, so
        // giving back an a could not help; in a*a it holds a, and each repetition needs a point of
        // its own.
        int walked = walk_first_bytes(code, length, j + 3, follow, &empty);
        if (walked == -1)
            return optimization_error;
        // Plain means a jump back to the Cfailure_jump, with one point per repetition. It is
        // correct for any loop, so running out of memory in the walk costs speed and not the
        // compilation.
        bool plain = walked != 0;
        int p = body;
        // Group marks and position tests take no byte, so the first byte is decided by what comes
        // after them.
        while (!plain && p < j) {
            unsigned char q = code[p];
            if (q == Cgroup_open || q == Cgroup_close) {
                p += 2;
            } else if (q == Cline_start || q == Cline_end || (q >= Cbuffer_start && q <= Cnot_word_boundary)) {
                p += 1;
            } else {
                break;
            }
        }
        if (p >= j)
            plain = true;
        if (!plain) {
            unsigned char q = code[p];
            switch (q) {
            case Cliteral:
                plain = follow[code[p + 1]];
                break;
            case Cchar_set:
                for (int c = 0; c < 256 && !plain; c++)
                    plain = follow[c] && in_map(code + p + 1, c);
                break;
            case Cany_but_newline:
                for (int c = 0; c < 256 && !plain; c++)
                    plain = follow[c] && c != '\n';
                break;
            default:
                plain = q == Cstop || (q >= Cbackref && q <= Cdummy_failure_jump) || q > Cnot_word_boundary;
                break;
            }
        }
        bool single = false;
        if (!plain) {
            int first_length = instruction_length(code[p]);
            single = p == body && p + first_length == j;
            // refresh() expects the loop's point right below the register saves. A jump within the
            // body could bring other points in between, so such a loop stays plain.
            for (int r = p + first_length; r < j;) {
                unsigned char q = code[r];
                if (q >= Cjump && q <= Cdummy_failure_jump) {
                    plain = true;
                    break;
                }
                if (q == Cstop || q > Cnot_class)
                    return optimization_error;
                r += instruction_length(q);
            }
        }
        if (plain) {
            code[j] = Cjump;
        } else if (single && (code[p] == Cchar_set || code[p] == Cliteral || code[p] == Cany_but_newline ||
                              code[p] == Cclass || code[p] == Cnot_class)) {
            // For a*b the loop jump at 5 becomes Crepeat1 with offset 3 - 8 = -5, which leads to
            // the Cliteral at 3.
            int offset = p - (j + 3);
            code[j] = Crepeat1;
            code[j + 1] = static_cast<unsigned char>(offset & 255);
            code[j + 2] = static_cast<unsigned char>((offset >> 8) & 255);
        } else {
            // The jump goes to the body, past the Cfailure_jump, because refresh() does the work
            // of pushing or moving the point.
            int offset = body - (j + 3);
            code[j] = Crefresh_failure_jump;
            code[j + 1] = static_cast<unsigned char>(offset & 255);
            code[j + 2] = static_cast<unsigned char>((offset >> 8) & 255);
        }
        j += step;
    }
    return nullptr;
}

}  // namespace

int regex_set_syntax(int syntax) {
    int previous = regex_syntax;
    regex_syntax = syntax;
    regex_tables_init();
    return previous;
}

// Compiles into prog, reusing its code buffer if there is one. The buffer may have been moved by
// realloc, so it is handed back on errors too and remains the caller's to free. Returns null or
// the error text.
const char *regex_compile(const unsigned char *pattern, int length, regex_program *prog) {
    if (!tables_ready)
        regex_tables_init();
    prog->reports_groups = 1;
    prog->group_count = 1;
    prog->first_map_ready = 0;
    Compiler c;
    c.prog = prog;
    c.pattern = pattern;
    c.length = length;
    c.translate = prog->translation_table;
    c.code = prog->code;
    c.capacity = prog->code_capacity;
    c.starts[0] = 0;
    const char *err = nullptr;
    if (c.code == nullptr || c.capacity == 0) {
        free(c.code);
        c.capacity = 256;
        c.code = static_cast<unsigned char *>(malloc(256));
        if (c.code == nullptr) {
            c.capacity = 0;
            err = no_memory;
        }
    }
    if (err == nullptr)
        err = c.compile();
    prog->code = c.code;
    prog->code_capacity = c.capacity;
    prog->code_length = c.used;
    if (err == nullptr)
        err = peephole(prog->code, prog->code_length);
    return err;
}

void regex_compile_first_map(regex_program *prog) {
    if (prog->first_map == nullptr || prog->first_map_ready)
        return;
    // Built aside and copied only when complete, so a failed walk leaves first_map and its ready
    // flag as they were.
    unsigned char map[256] = {0};
    int empty = 0;
    int r = walk_first_bytes(prog->code, prog->code_length, 0, map, &empty);
    if (r == -2)
        UmErr_NoMemory();
    if (r != 0)
        return;
    memcpy(prog->first_map, map, 256);
    prog->empty_match = static_cast<unsigned char>(empty);
    // Only the first instruction counts: in ^a|b, with the usual precedence, it is the
    // Cfailure_jump of the alternative, and the pattern is not taken as anchored.
    prog->start_anchor = prog->code[0] == Cline_start ? 1 : prog->code[0] == Cbuffer_start ? 2 : 0;
    prog->first_map_ready = 1;
}

// ---------------------------------------------------------------------------
// The matcher

namespace {

// A failure-stack entry: a register save or a failure point.
struct FailEntry {
    bool point;
    // register save: register, previous level, start and end
    // failure point: items below, level, phantom, resume code, resume position (-1: dummy)
    int a, b, c, d, e;
};

// The failure stack: 256 entries in the call, more from the heap.
class FailStack {
public:
    FailEntry local[256];
    FailEntry *items = local;
    int size = 0, capacity = 256;
    ~FailStack() {
        if (items != local)
            free(items);
    }
    bool push(const FailEntry &entry) {
        if (regex_match_budget != 0) {
            if (regex_match_budget == 1)
                return false;
            regex_match_budget--;
        }
        if (size == capacity) {
            if (capacity > (0x7fffffff / 2) / static_cast<int>(sizeof(FailEntry)))
                return false;
            FailEntry *grown = static_cast<FailEntry *>(malloc(sizeof(FailEntry) * static_cast<size_t>(capacity) * 2));
            if (grown == nullptr)
                return false;
            memcpy(grown, items, sizeof(FailEntry) * static_cast<size_t>(size));
            // The first heap block replaces the array inside the object, which must not be freed.
            if (items != local)
                free(items);
            items = grown;
            capacity *= 2;
        }
        items[size++] = entry;
        return true;
    }
};

inline bool word_byte(unsigned char c) { return regex_class_table[c] & CLASS_WORD; }

// Whether the one-byte instruction at `op` accepts subject byte `raw`.
inline bool accepts(const unsigned char *op, unsigned char raw, const unsigned char *translate) {
    // The subject is translated as the pattern was, so with a case-folding table Cliteral a
    // accepts A.
    unsigned char c = translate ? translate[raw] : raw;
    switch (op[0]) {
    case Cchar_set:
        return in_map(op + 1, c);
    case Cliteral:
        return c == op[1];
    case Cany_but_newline:
        return c != '\n';
    case Cclass:
        return (regex_class_table[c] & op[1]) != 0;
    default:  // Cnot_class
        return (regex_class_table[c] & op[1]) == 0;
    }
}

}  // namespace

// Runs the code at one start offset. Returns the length matched, -1 for no match, or -2 for an
// error, where an exception may or may not be set. regs is written only on success. depth rises
// with each failure point set or moved, and saved counts the register saves above the latest one;
// both must change together with the stack.
int regex_match(regex_program *prog, const unsigned char *subject, int length, int start, regex_registers *regs) {
    const unsigned char *code = prog->code;
    const int code_length = prog->code_length;
    const unsigned char *translate = prog->translation_table;
    if (code == nullptr || start < 0 || start > length)
        return -1;
    // Every register starts unset, also those past the pattern's groups
    // that a back-reference may name.
    int group_start[REGEX_REGISTERS], group_end[REGEX_REGISTERS], group_level[REGEX_REGISTERS];
    for (int r = 0; r < REGEX_REGISTERS; r++) {
        group_start[r] = group_end[r] = -1;
        group_level[r] = 0;
    }
    FailStack stack;
    int depth = 0, saved = 0;
    int pos = start, pc = 0;

    auto jump_ok = [&](int target, const char *what) {
        if (target >= 0 && target < code_length)
            return true;
        UmErr_Format(UmExc_SystemError, "Regex VM jump out of bounds (%s)", what);
        return false;
    };
    // Code that cannot have come from the compiler: SystemError, -2.
    auto corrupt = []() {
        UmErr_SetString(UmExc_SystemError, unknown_opcode);
        return -2;
    };
    // Pushes a failure point, which starts a new depth; false when the
    // stack cannot grow.
    auto push_point = [&](int phantom, int resume, int position) {
        // The point remembers saved and depth as they were, so popping it brings both back; saved
        // restarts at 0 because new saves lie above this point.
        FailEntry point = {true, saved, depth, phantom, resume, position};
        if (!stack.push(point))
            return false;
        saved = 0;
        depth++;
        return true;
    };
    // Keeps one backtrack point for all the repetitions of a loop: the
    // point below the register saves of this repetition is moved to the
    // current position (a phantom one), or a phantom copy is pushed. 0, or
    // -2 on an error (SystemError set, or nothing when memory ran out).
    auto refresh = [&]() -> int {
        int below = stack.size - saved - 1;
        if (below < 0 || !stack.items[below].point)
            return corrupt();
        FailEntry &found = stack.items[below];
        // The point set at the loop head is kept, and a phantom one is pushed above it; later
        // repetitions only move the phantom, so the loop holds two points however often it
        // repeats.
        if (!found.c)
            return push_point(1, found.d, pos) ? 0 : -2;
        // Drops the register saves of the finished repetition, for the registers are now right for
        // the new position.
        stack.size = below + 1;
        found.e = pos;
        saved = 0;
        // A register saved at the old depth has that value in group_level; only a higher depth
        // makes its next change save again, as the moved point needs.
        depth++;
        return 0;
    };

    for (;;) {
        bool failed = false;
        if (pc < 0 || pc >= code_length) {
            UmErr_SetString(UmExc_SystemError, unknown_opcode);
            return -2;
        }
        unsigned char op = code[pc];
        switch (op) {
        case Cstop:
            if (regs != nullptr) {
                regs->start[0] = start;
                regs->end[0] = pos;
                for (int r = 1; r < REGEX_REGISTERS; r++) {
                    // A group counts only when both its ends were passed, and registers past the
                    // pattern's groups are reported as -1.
                    bool set = r < prog->group_count && group_start[r] >= 0 && group_end[r] >= 0;
                    regs->start[r] = set ? group_start[r] : -1;
                    regs->end[r] = set ? group_end[r] : -1;
                }
            }
            return pos - start;
        case Cline_start:
            failed = !(pos == 0 || subject[pos - 1] == '\n');
            pc += 1;
            break;
        case Cline_end:
            failed = !(pos == length || subject[pos] == '\n');
            pc += 1;
            break;
        case Cbuffer_start:
            failed = pos != 0;
            pc += 1;
            break;
        case Cbuffer_end:
            failed = pos != length;
            pc += 1;
            break;
        case Cchar_set:
        case Cliteral:
        case Cany_but_newline:
        case Cclass:
        case Cnot_class:
            if (pc + instruction_length(op) > code_length) {
                return corrupt();
            }
            failed = pos == length || !accepts(code + pc, subject[pos], translate);
            if (!failed)
                pos++;
            pc += instruction_length(op);
            break;
        case Cgroup_open:
        case Cgroup_close: {
            int r = code[pc + 1];
            if (r >= REGEX_REGISTERS) {
                return corrupt();
            }
            // Saves the old values once per depth, before the first change after a failure point.
            // At depth 0 there is no point to go back to, so nothing is saved.
            if (group_level[r] < depth) {
                FailEntry save = {false, r, group_level[r], group_start[r], group_end[r], 0};
                if (!stack.push(save))
                    return -2;
                group_level[r] = depth;
                saved++;
            }
            (op == Cgroup_open ? group_start : group_end)[r] = pos;
            pc += 2;
            break;
        }
        case Cbackref: {
            int r = code[pc + 1];
            if (r >= REGEX_REGISTERS) {
                return corrupt();
            }
            int from = group_start[r], to = group_end[r];
            int n = to - from;
            // An unset group fails instead of matching empty, and a group too long for the rest of
            // the subject fails before a byte is read. A group that matched empty has n 0 and
            // succeeds.
            failed = from < 0 || to < 0 || n < 0 || length - pos < n;
            for (int i = 0; !failed && i < n; i++) {
                unsigned char x = subject[from + i], y = subject[pos + i];
                if (translate)
                    x = translate[x], y = translate[y];
                failed = x != y;
            }
            if (!failed)
                pos += n;
            pc += 2;
            break;
        }
        // The word tests read subject bytes without the translation table, and the position checks
        // come first so that no byte before 0 or at length is read.
        case Cword_start:
            failed = pos == length || !word_byte(subject[pos]) || (pos > 0 && word_byte(subject[pos - 1]));
            pc += 1;
            break;
        case Cword_end:
            failed = pos == 0 || !word_byte(subject[pos - 1]) || (pos < length && word_byte(subject[pos]));
            pc += 1;
            break;
        case Cword_boundary:
            failed = !(pos == 0 || pos == length || word_byte(subject[pos - 1]) != word_byte(subject[pos]));
            pc += 1;
            break;
        case Cnot_word_boundary:
            failed = pos == 0 || pos == length || word_byte(subject[pos - 1]) != word_byte(subject[pos]);
            pc += 1;
            break;
        case Cjump:
        case Cloop_jump:
        case Crefresh_failure_jump: {
            if (pc + 3 > code_length)
                return corrupt();
            int target = jump_target(code, pc);
            if (!jump_ok(target, "Cjump"))
                return -2;
            if (op == Crefresh_failure_jump) {
                int r = refresh();
                if (r < 0)
                    return -2;
            } else if (target < pc && code[target] == Cfailure_jump && target + 3 <= code_length) {
                // The back jump of a loop. When this repetition matched
                // nothing (it began here: the loop head's latest point
                // holds this position), another would too, for ever: the
                // loop ends instead.
                int exit = jump_target(code, target);
                // Points of constructs inside the loop may lie above the loop's own, so the latest
                // one is recognised by its resume offset, the loop's exit.
                for (int k = stack.size - 1; k >= 0; k--) {
                    const FailEntry &e = stack.items[k];
                    if (e.point && e.d == exit) {
                        if (e.e == pos)
                            target = exit;
                        break;
                    }
                }
            }
            pc = target;
            break;
        }
        case Cfailure_jump: {
            if (pc + 3 > code_length)
                return corrupt();
            int target = jump_target(code, pc);
            if (!jump_ok(target, "Cfailure_jump"))
                return -2;
            if (!push_point(0, target, pos))
                return -2;
            pc += 3;
            break;
        }
        case Cdummy_failure_jump: {
            if (pc + 6 > code_length)
                return corrupt();
            int target = jump_target(code, pc);
            if (!jump_ok(target, "Cdummy_failure_jump code"))
                return -2;
            // The exit is read from the Cfailure_jump that repeat() placed right behind this
            // instruction.
            int destination = jump_target(code, pc + 3);
            if (!jump_ok(destination, "Cdummy_failure_jump failuredest"))
                return -2;
            // Position -1 makes it a dummy: one repetition is required, so failing in the first
            // leaves no exit to try. The point is still needed, since refresh() takes the resume
            // offset from it.
            if (!push_point(0, destination, -1))
                return -2;
            pc = target;
            break;
        }
        case Crepeat1: {
            if (pc + 3 > code_length)
                return corrupt();
            int target = jump_target(code, pc);
            if (!jump_ok(target, "Crepeat1"))
                return -2;
            unsigned char item = code[target];
            if (!(item == Cchar_set || item == Cliteral || item == Cany_but_newline || item == Cclass ||
                  item == Cnot_class) ||
                target + instruction_length(item) > code_length) {
                return corrupt();
            }
            if (item == Cany_but_newline) {
                // The run stops at a newline of the subject as it stands.
                while (pos < length && subject[pos] != '\n')
                    pos++;
            } else {
                while (pos < length && accepts(code + target, subject[pos], translate))
                    pos++;
            }
            if (refresh() < 0)
                return -2;
            // Failing on purpose pops the point refresh() just set, which resumes at the loop exit
            // behind the run. For a*b over aaab: the head sets a point at 0, a is taken, the run
            // reaches 3, the popped point leads to b, and the match has length 4.
            failed = true;
            break;
        }
        default:
            UmErr_SetString(UmExc_SystemError, unknown_opcode);
            return -2;
        }
        if (!failed)
            continue;
        // Backtrack: undo the register saves since the latest point, then
        // resume there; a dummy point passes the failure on.
        for (;;) {
            while (saved > 0) {
                // Undone newest first, and only down to the latest point, so that a register ends
                // with the value it had there.
                FailEntry &save = stack.items[--stack.size];
                group_level[save.a] = save.b;
                group_start[save.a] = save.c;
                group_end[save.a] = save.d;
                saved--;
            }
            if (stack.size == 0)
                return -1;
            FailEntry &point = stack.items[--stack.size];
            // The saves below this point become current again, so a further failure undoes those
            // next.
            saved = point.a;
            depth = point.b;
            pc = point.d;
            pos = point.e;
            if (pos >= 0)
                break;
        }
    }
}

// Tries regex_match at successive starts, forwards for a positive range and backwards for a
// negative one, at most one start more than the size of range. Returns the offset found, -1 for no
// match or -2 for an error.
int regex_search(regex_program *prog, const unsigned char *subject, int length, int pos, int range,
                 regex_registers *regs) {
    if (prog->first_map != nullptr && !prog->first_map_ready) {
        regex_compile_first_map(prog);
        if (UmErr_Occurred())
            return -2;
    }
    int direction = 1;
    if (range < 0) {
        direction = -1;
        range = -range;
    }
    const unsigned char *translate = prog->translation_table;
    // A pattern that can match empty may succeed at any offset, so the map could skip a match and
    // is not used. One whose only empty match is at a line end (2) can use it, as the map then
    // holds the newline.
    const unsigned char *map =
        prog->first_map != nullptr && prog->first_map_ready && prog->empty_match != 1 ? prog->first_map : nullptr;
    if (prog->first_map_ready && prog->start_anchor == 2) {
        if (pos != 0)
            return -1;
        range = 0;
    }
    for (; range >= 0 && pos >= 0 && pos <= length; range--, pos += direction) {
        if (map != nullptr) {
            if (direction == 1) {
                // Starts whose first byte cannot begin a match are passed over cheaply; with the
                // pattern bc over aaabc this goes from 0 straight to 3.
                while (range > 0 && pos < length && !map[translate ? translate[subject[pos]] : subject[pos]]) {
                    pos++;
                    range--;
                }
                // With no byte left, only a pattern that can match at the end is still tried.
                if (pos >= length && prog->empty_match == 0)
                    return -1;
            } else {
                int skipped = 0;
                // At length there is no byte to look up, so that start goes to the matcher
                // unskipped.
                while (skipped < range && pos > 0 && pos < length &&
                       !map[translate ? translate[subject[pos]] : subject[pos]]) {
                    pos--;
                    skipped++;
                }
                range -= skipped;
            }
        }
        // A leading ^ can hold only at 0 or after a newline; continue still counts the step.
        if (prog->first_map_ready && prog->start_anchor == 1 && pos > 0 && subject[pos - 1] != '\n')
            continue;
        int r = regex_match(prog, subject, length, pos, regs);
        if (r >= 0)
            return pos;
        if (r == -2)
            return -2;
    }
    return -1;
}
