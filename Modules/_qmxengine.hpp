// The QMX regular-expression engine: the program format (flat lists of
// 16-bit code words made by the script library's pattern compiler), a
// validator of whole programs, and the backtracking matcher over 8-bit
// and 16-bit text.
//
// The matcher never recurses on the machine stack to backtrack: every
// pending sub-match is a context record on a data stack that lives in the
// matching state and grows on the heap. It reads no object and sets no
// error; it reports through its result (1 matched, 0 no match, negative
// for the errors below) and the module turns those into exceptions.
#ifndef UM_QMXENGINE_HPP
#define UM_QMXENGINE_HPP

#include "Umbrix.h"

#include <stddef.h>
#include <stdint.h>

typedef uint16_t QmxCode;

constexpr long QMX_MAGIC = 20031017;
constexpr int QMX_CODESIZE = 2;

// Instructions.
enum : QmxCode {
    OP_FAIL = 0,
    OP_SUCCEED = 1,
    OP_ANY_NOT_NEWLINE = 2,
    OP_ANY = 3,
    OP_LOOK = 4,
    OP_LOOK_NOT = 5,
    OP_POSITION = 6,
    OP_ALTERNATIVES = 7,
    OP_CLASS = 9,
    OP_BITMAP = 10,        // set item only
    OP_BLOCK_BITMAP = 11,  // set item only
    OP_BACKREF = 12,
    OP_IF_GROUP = 13,
    OP_BACKREF_FOLD = 14,
    OP_SET = 15,
    OP_SET_FOLD = 16,
    OP_HEADER = 17,
    OP_GOTO = 18,
    OP_CHAR = 19,
    OP_CHAR_FOLD = 20,
    OP_SAVE = 21,
    OP_LOOP_END_GREEDY = 22,
    OP_LOOP_END_LAZY = 23,
    OP_NOT_CHAR = 24,
    OP_NOT_CHAR_FOLD = 25,
    OP_INVERT = 26,      // set item only
    OP_CHAR_RANGE = 27,  // set item only
    OP_LOOP = 28,
    OP_REPEAT_ITEM_GREEDY = 29,
    OP_REPEAT_ITEM_LAZY = 31,
};

// Class codes (operand of OP_CLASS).
enum : QmxCode {
    CLASS_DIGIT = 0,
    CLASS_NOT_DIGIT = 1,
    CLASS_SPACE = 2,
    CLASS_NOT_SPACE = 3,
    CLASS_WORD = 4,
    CLASS_NOT_WORD = 5,
    CLASS_LINEBREAK = 6,
    CLASS_NOT_LINEBREAK = 7,
    CLASS_LOCALE_WORD = 8,
    CLASS_LOCALE_NOT_WORD = 9,
    CLASS_UNICODE_DIGIT = 10,
    CLASS_UNICODE_NOT_DIGIT = 11,
    CLASS_UNICODE_SPACE = 12,
    CLASS_UNICODE_NOT_SPACE = 13,
    CLASS_UNICODE_WORD = 14,
    CLASS_UNICODE_NOT_WORD = 15,
    CLASS_UNICODE_LINEBREAK = 16,
    CLASS_UNICODE_NOT_LINEBREAK = 17,
};

// Position codes (operand of OP_POSITION).
enum : QmxCode {
    POS_START = 0,
    POS_LINE_START = 1,
    POS_TEXT_START = 2,
    POS_WORD_EDGE = 3,
    POS_NOT_WORD_EDGE = 4,
    POS_END = 5,
    POS_LINE_END = 6,
    POS_TEXT_END = 7,
    POS_LOCALE_WORD_EDGE = 8,
    POS_LOCALE_NOT_WORD_EDGE = 9,
    POS_UNICODE_WORD_EDGE = 10,
    POS_UNICODE_NOT_WORD_EDGE = 11,
};

// Header flags (word 2 of OP_HEADER).
enum : QmxCode {
    HEADER_HAS_PREFIX = 1,
    HEADER_WHOLE_LITERAL = 2,
    HEADER_HAS_SET = 4,
};

// Bits of the flags word that choose the case folding.
constexpr int QMX_FLAG_LOCALE = 4;
constexpr int QMX_FLAG_UNICODE = 32;

// A repetition maximum of this value has no bound.
constexpr unsigned QMX_NO_BOUND = 65535;
constexpr int QMX_MARKS = 200;
constexpr int QMX_MAX_GROUPS = 100;

// Results.
constexpr int QMX_ERROR_ILLEGAL = -1;  // a word that is no instruction
constexpr int QMX_ERROR_STATE = -2;    // a loop end with no active loop
constexpr int QMX_ERROR_BOUNDS = -3;   // an operand or target outside the program
constexpr int QMX_ERROR_BUDGET = -4;   // the step budget ran out (only when one is set)
constexpr int QMX_ERROR_MEMORY = -9;   // the data stack or a loop record could not grow

typedef unsigned (*QmxFold)(unsigned ch);

// One active general loop (OP_LOOP).
struct QmxRepeat {
    int count;                  // repetitions completed; -1 before the first
    const QmxCode *pattern;     // the OP_LOOP skip word; min, max and the body follow
    const void *last_entry;     // where the latest greedy repetition started
    QmxRepeat *prev;            // the enclosing loop
    QmxRepeat *next_alloc;      // the record allocated before this one (live or free list)
};

// The matching state of one call (or of a scanner, between its steps).
struct QmxState {
    const void *current;
    const void *beginning;
    const void *start;
    const void *end;
    const void *text_end;  // end of the whole subject (end is that of the slice)
    UmObject *string;  // owned by the module while the state lives
    int pos, endpos;
    int charsize;
    int lastindex;
    int lastmark;
    const void *mark[QMX_MARKS];
    char *stack;
    size_t stack_size, stack_top;
    QmxRepeat *repeat;
    QmxFold fold;
    // The whole program the matcher may read (for the run-time bounds
    // checks), set by qmx_state_set_program.
    const QmxCode *code_begin;
    const QmxCode *code_end;
    // Loop records in use, most recent first, and records kept for reuse.
    QmxRepeat *repeat_live;
    QmxRepeat *repeat_free;
    // Nesting of count runs that call the matcher for their item.
    int run_depth;
    // When not 0, the number of contexts the calls may still start; the
    // call that would start the last one returns QMX_ERROR_BUDGET. The module
    // leaves it 0 (no limit); tests and the fuzz target bound their runs.
    unsigned long budget;
};

// Folding functions of the three modes.
unsigned qmx_fold_ascii(unsigned ch);
unsigned qmx_fold_locale(unsigned ch);
unsigned qmx_fold_unicode(unsigned ch);
// The folding function chosen by a flags word (4: locale, else 32:
// Unicode, else plain).
QmxFold qmx_fold_for_flags(int flags);

// 1 when ch is in class `code`, else 0.
int qmx_in_class(unsigned code, unsigned ch);

// The set test over the items at `items` (ended by word 0); `limit` is the
// end of the program, past which nothing is read. 1 held, 0 not held,
// QMX_ERROR_BOUNDS when the items run past the limit.
int qmx_set_contains(const QmxCode *items, const QmxCode *limit, unsigned ch);
int qmx_uset_contains(const QmxCode *items, const QmxCode *limit, unsigned ch);

// Where an empty text that comes without storage (a null address, as an
// empty buffer may give it) is taken to be: the matcher steps and compares
// positions, which needs an address.
extern const QmxCode qmx_no_text[1];

// Sets the state up over a text of `length` characters of `charsize`
// bytes at `data` (pos and endpos clamped to 0..length), with the fold of
// `flags`; an empty text at a null address is read at qmx_no_text. The
// whole record is cleared first; `string` is left null.
void qmx_state_setup(QmxState *state, const void *data, int length, int charsize, int pos,
                     int endpos, int flags);
// Records the program of `length` words that the calls will run.
void qmx_state_set_program(QmxState *state, const QmxCode *code, size_t length);
// Before a new attempt: marks forgotten, data stack freed, current = start.
void qmx_state_reset(QmxState *state);
// Frees what the engine holds (data stack, loop records); `string` is the
// caller's.
void qmx_state_release(QmxState *state);

// Anchored match of the program at `code` from state->current.
int qmx_match(QmxState *state, const QmxCode *code);
int qmx_umatch(QmxState *state, const QmxCode *code);
// The first match at or after state->start.
int qmx_search(QmxState *state, const QmxCode *code);
int qmx_usearch(QmxState *state, const QmxCode *code);
// How many characters from state->current the single-character item
// matches, at most maxcount (65535: no limit); negative on error.
int qmx_count_run(QmxState *state, const QmxCode *item, int maxcount);
int qmx_ucount_run(QmxState *state, const QmxCode *item, int maxcount);

// The verdict of qmx_check_program: `what` is null for a sound program,
// else what is wrong and the word index where it was found.
struct QmxCheck {
    const char *what;
    size_t at;
};

// Checks a whole program before it may run: every instruction known,
// every operand in range (marks below 200, groups below 100), every set,
// header and repeat item well formed and inside its block, every skip
// target an instruction of the same block, loop ends only where their loop
// puts them, no block that runs off its end, `groups` in 0..100. A program
// that passes cannot make the matcher read outside it or loop for ever.
// what = "out of memory" when the check itself could not allocate.
QmxCheck qmx_check_program(const QmxCode *code, size_t length, int groups);

// The step budget (QmxState.budget) that every matching state of the
// module starts with: 0, no limit, unless a fuzz target sets it.
extern unsigned long qmx_module_budget;

#endif  // UM_QMXENGINE_HPP
