// The QMX matcher: character classes and folding, the set test, the
// backtracking interpreter of the program format, the repeat counter and
// the search with its header fast paths. One template over the character
// type serves 8-bit text (bytes) and 16-bit text (code units).
#define UM_SOURCE_FILE "Modules/_qmxengine"
#include "_qmxengine.hpp"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Runs a compiled pattern program, an array of code words, against 8-bit or 16-bit text and
// returns 1 for a match, 0 for none or a negative error code. A caller prepares a state with
// qmx_state_setup, gives it the program with qmx_state_set_program, calls a match or search
// function and ends with qmx_state_release. The search picks start positions and hands candidates
// to the matcher. The matcher keeps its backtracking contexts, saved marks and loop positions on a
// growable data stack in the state, so a pointer into that stack goes stale whenever the stack
// grows.
unsigned long qmx_module_budget = 0;

// Takes the place of a null data pointer when qmx_state_setup is given an empty text, so that the
// position pointers and their comparisons rest on a real object.
const QmxCode qmx_no_text[1] = {0};

namespace {

// ---------------------------------------------------------------------------
// Characters

enum : unsigned char {
    CH_DIGIT = 1,
    CH_SPACE = 2,
    CH_LINEBREAK = 4,
    CH_ALNUM = 8,
    CH_WORD = 16,
};

// Class flags and lower-case forms for codes 0 to 127, built at compile time. Both arrays have 128
// entries, so callers must test ch < 128 before indexing, as ascii_has and qmx_fold_ascii do.
struct AsciiTable {
    unsigned char flags[128];
    unsigned char lower[128];
    constexpr AsciiTable() : flags(), lower() {
        for (int c = 0; c < 128; c++) {
            unsigned char f = 0;
            if (c >= '0' && c <= '9')
                f |= CH_DIGIT | CH_ALNUM | CH_WORD;
            // Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. Of
            // these only line feed also gets CH_LINEBREAK, so a carriage return is a space but not
            // a line break.
            if ((c >= 9 && c <= 13) || c == ' ')
                f |= CH_SPACE;
            if (c == '\n')
                f |= CH_LINEBREAK;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                f |= CH_ALNUM | CH_WORD;
            if (c == '_')
                f |= CH_WORD;
            flags[c] = f;
            // Upper and lower case lie 32 apart in ASCII: 'A' is 65 and maps to 97, 'a'. Other
            // codes map to themselves.
            lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    }
};

constexpr AsciiTable ascii;

// Codes from 128 up carry no flag, so the negated ASCII classes in qmx_in_class hold for all of
// them.
inline bool ascii_has(unsigned ch, unsigned char flag) { return ch < 128 && (ascii.flags[ch] & flag); }

inline bool is_linebreak(unsigned ch) { return ascii_has(ch, CH_LINEBREAK); }

// isalnum is defined only for unsigned char values and EOF, hence the bound of 256. The answer
// follows the C locale in force at the time of the call, so it can change between runs.
inline bool locale_word(unsigned ch) { return (ch < 256 && isalnum(static_cast<int>(ch))) || ch == '_'; }

inline bool unicode_word(unsigned ch) {
    Um_UNICODE u = static_cast<Um_UNICODE>(ch);
    return _UmUnicode_IsAlpha(u) || _UmUnicode_IsDecimalDigit(u) || _UmUnicode_IsDigit(u) ||
           _UmUnicode_IsNumeric(u) || ch == '_';
}

// The word test that the word-edge position codes name.
enum class WordKind { ascii, locale, unicode };

inline bool word_char(WordKind kind, unsigned ch) {
    switch (kind) {
    case WordKind::ascii:
        return ascii_has(ch, CH_WORD);
    case WordKind::locale:
        return locale_word(ch);
    case WordKind::unicode:
        return unicode_word(ch);
    }
    return false;
}

}  // namespace

// Codes from 128 up come back unchanged, so accented letters keep their case under this fold.
unsigned qmx_fold_ascii(unsigned ch) { return ch < 128 ? ascii.lower[ch] : ch; }

unsigned qmx_fold_locale(unsigned ch) {
    return ch < 256 ? static_cast<unsigned>(tolower(static_cast<int>(ch))) : ch;
}

// The cast keeps the folded value within 16 bits, the width of the wider text unit it is compared
// with.
unsigned qmx_fold_unicode(unsigned ch) {
    return static_cast<uint16_t>(_UmUnicode_ToLowercase(static_cast<Um_UNICODE>(ch)));
}

// The locale flag is tested first, so it wins when both flags are set; with neither, the ASCII
// fold is used.
QmxFold qmx_fold_for_flags(int flags) {
    if (flags & QMX_FLAG_LOCALE)
        return qmx_fold_locale;
    if (flags & QMX_FLAG_UNICODE)
        return qmx_fold_unicode;
    return qmx_fold_ascii;
}

// An unknown class code matches nothing and is not reported as an error. Each negated code is the
// exact complement of its positive one, so for a given character one of the pair holds.
int qmx_in_class(unsigned code, unsigned ch) {
    Um_UNICODE u = static_cast<Um_UNICODE>(ch);
    switch (code) {
    case CLASS_DIGIT:
        return ascii_has(ch, CH_DIGIT);
    case CLASS_NOT_DIGIT:
        return !ascii_has(ch, CH_DIGIT);
    case CLASS_SPACE:
        return ascii_has(ch, CH_SPACE);
    case CLASS_NOT_SPACE:
        return !ascii_has(ch, CH_SPACE);
    case CLASS_WORD:
        return ascii_has(ch, CH_WORD);
    case CLASS_NOT_WORD:
        return !ascii_has(ch, CH_WORD);
    case CLASS_LINEBREAK:
        return is_linebreak(ch);
    case CLASS_NOT_LINEBREAK:
        return !is_linebreak(ch);
    case CLASS_LOCALE_WORD:
        return locale_word(ch);
    case CLASS_LOCALE_NOT_WORD:
        return !locale_word(ch);
    case CLASS_UNICODE_DIGIT:
        return _UmUnicode_IsDigit(u) != 0;
    case CLASS_UNICODE_NOT_DIGIT:
        return !_UmUnicode_IsDigit(u);
    case CLASS_UNICODE_SPACE:
        return _UmUnicode_IsWhitespace(u) != 0;
    case CLASS_UNICODE_NOT_SPACE:
        return !_UmUnicode_IsWhitespace(u);
    case CLASS_UNICODE_WORD:
        return unicode_word(ch);
    case CLASS_UNICODE_NOT_WORD:
        return !unicode_word(ch);
    case CLASS_UNICODE_LINEBREAK:
        return _UmUnicode_IsLinebreak(u) != 0;
    case CLASS_UNICODE_NOT_LINEBREAK:
        return !_UmUnicode_IsLinebreak(u);
    default:
        return 0;
    }
}

// Walks the items in order, and the first one that holds ch decides the answer. Reaching OP_FAIL
// means no item did, which gives the inverted flag itself. For OP_INVERT, OP_CHAR 'a', OP_FAIL,
// the character 'a' gives 0 and 'b' gives 1. The result is negative when the items run past limit,
// so callers must test for that before treating it as a truth value.
int qmx_set_contains(const QmxCode *items, const QmxCode *limit, unsigned ch) {
    int inverted = 0;
    for (;;) {
        if (items >= limit)
            return QMX_ERROR_BOUNDS;
        QmxCode op = *items++;
        size_t room = static_cast<size_t>(limit - items);
        switch (op) {
        case OP_FAIL:
            return inverted;
        case OP_CLASS:
            if (room < 1)
                return QMX_ERROR_BOUNDS;
            if (qmx_in_class(items[0], ch))
                return !inverted;
            items += 1;
            break;
        case OP_BITMAP:
            if (room < 16)
                return QMX_ERROR_BOUNDS;
            // The 16 words hold one bit for each code below 256: the high four bits of ch pick the
            // word and the low four the bit. For ch 0x41 that is bit 1 of word 4. Larger codes are
            // in no such bitmap and go on to the next item.
            if (ch < 256 && (items[ch >> 4] >> (ch & 15)) & 1)
                return !inverted;
            items += 16;
            break;
        case OP_BLOCK_BITMAP: {
            // The item starts with the block count and 128 words that pack 256 one-byte block
            // numbers, 129 words in all. This must be checked first, because the next test
            // subtracts 129 from the unsigned room.
            if (room < 129)
                return QMX_ERROR_BOUNDS;
            size_t blocks = items[0];
            if (room - 129 < blocks * 16)
                return QMX_ERROR_BOUNDS;
            unsigned hi = (ch >> 8) & 255;
            // Each word holds two block numbers, the even high byte's in its low half. For ch
            // 0x0141, hi is 1, so the block number is the upper half of items[1]; the bit is then
            // bit 1 of word 4 in that block.
            unsigned block = (items[1 + hi / 2] >> ((hi & 1) * 8)) & 255;
            if (block >= blocks)
                return QMX_ERROR_BOUNDS;
            QmxCode word = items[129 + block * 16 + ((ch & 255) >> 4)];
            if ((word >> (ch & 15)) & 1)
                return !inverted;
            items += 129 + blocks * 16;
            break;
        }
        case OP_CHAR:
            if (room < 1)
                return QMX_ERROR_BOUNDS;
            if (ch == items[0])
                return !inverted;
            items += 1;
            break;
        case OP_INVERT:
            // Takes effect for the items after it and for the final OP_FAIL.
            inverted = !inverted;
            break;
        case OP_CHAR_RANGE:
            if (room < 2)
                return QMX_ERROR_BOUNDS;
            if (items[0] <= ch && ch <= items[1])
                return !inverted;
            items += 2;
            break;
        default:
            return 0;
        }
    }
}

int qmx_uset_contains(const QmxCode *items, const QmxCode *limit, unsigned ch) {
    return qmx_set_contains(items, limit, ch);
}

// ---------------------------------------------------------------------------
// State

void qmx_state_setup(QmxState *state, const void *data, int length, int charsize, int pos,
                     int endpos, int flags) {
    // Clears every field without freeing anything, so a state that still owns a stack or loop
    // records must go through qmx_state_release first. It also leaves the budget at 0, which the
    // matcher takes as no limit.
    memset(state, 0, sizeof *state);
    state->lastmark = state->lastindex = -1;
    if (length < 0)
        length = 0;
    if (data == nullptr && length == 0)
        data = qmx_no_text;
    // Both positions are clamped to the text on their own and not against each other, so pos may
    // still lie beyond endpos. The matcher therefore tests p >= end before it reads or subtracts.
    pos = pos < 0 ? 0 : pos > length ? length : pos;
    endpos = endpos < 0 ? 0 : endpos > length ? length : endpos;
    const char *bytes = static_cast<const char *>(data);
    state->beginning = bytes;
    state->start = bytes + static_cast<size_t>(pos) * charsize;
    state->end = bytes + static_cast<size_t>(endpos) * charsize;
    // Kept apart from end because the slice may stop before the text does. has_prev needs the real
    // limit to know whether the character before a position can be read.
    state->text_end = bytes + static_cast<size_t>(length) * charsize;
    state->current = state->start;
    state->pos = pos;
    state->endpos = endpos;
    state->charsize = charsize;
    state->fold = qmx_fold_for_flags(flags);
}

// Stores the two pointers without copying the words, so the program must outlive its use by the
// state. Until this is called both are null after setup, and a match ends with QMX_ERROR_BOUNDS.
void qmx_state_set_program(QmxState *state, const QmxCode *code, size_t length) {
    state->code_begin = code;
    state->code_end = code + length;
}

static void free_repeat_list(QmxRepeat *r) {
    while (r != nullptr) {
        QmxRepeat *next = r->next_alloc;
        free(r);
        r = next;
    }
}

// Clears the pointer and both sizes together. The error path of the matcher relies on a null stack
// to tell that the stack is gone.
static void free_stack(QmxState *state) {
    free(state->stack);
    state->stack = nullptr;
    state->stack_size = state->stack_top = 0;
}

// Prepares the same state for another run from start. The mark array keeps its old values, which
// lastmark at -1 puts out of use, and the loop records stay on their lists until
// qmx_state_release.
void qmx_state_reset(QmxState *state) {
    state->lastmark = state->lastindex = -1;
    state->repeat = nullptr;
    free_stack(state);
    state->current = state->start;
}

// Frees both record lists, since a record is on the live list while in use and on the free list
// afterwards. All pointers end up null, so a second call does nothing.
void qmx_state_release(QmxState *state) {
    free_stack(state);
    free_repeat_list(state->repeat_live);
    free_repeat_list(state->repeat_free);
    state->repeat_live = state->repeat_free = nullptr;
    state->repeat = nullptr;
}

namespace {

// Makes room for `bytes` more at the top of the data stack. 0, or
// QMX_ERROR_MEMORY with the stack freed.
int stack_reserve(QmxState *st, size_t bytes) {
    if (st->stack_size - st->stack_top >= bytes)
        return 0;
    size_t need = st->stack_top + bytes;
    // The first test catches a sum that wrapped round. The second keeps need + need / 4 + 1024
    // within size_t.
    if (need < bytes || need > (SIZE_MAX - 1024) / 5 * 4) {
        free_stack(st);
        return QMX_ERROR_MEMORY;
    }
    // Growing by a quarter plus 1024 bytes keeps reallocations rare. A need of 100 bytes on an
    // empty stack gives 100 + 25 + 1024 = 1149.
    size_t size = need + need / 4 + 1024;
    char *grown = static_cast<char *>(realloc(st->stack, size));
    // A failed realloc leaves the old block allocated, so it has to be freed here.
    if (grown == nullptr) {
        free_stack(st);
        return QMX_ERROR_MEMORY;
    }
    st->stack = grown;
    st->stack_size = size;
    return 0;
}

// A loop record, reused from the free list when there is one; null when
// none can be allocated.
QmxRepeat *take_repeat(QmxState *st) {
    QmxRepeat *r = st->repeat_free;
    if (r != nullptr) {
        st->repeat_free = r->next_alloc;
    } else {
        r = static_cast<QmxRepeat *>(malloc(sizeof(QmxRepeat)));
        if (r == nullptr)
            return nullptr;
    }
    // The link next_alloc serves both lists. While a record is live it names the one that was live
    // before it, which the end of a loop uses to give back just the records taken since. The other
    // fields of a reused record hold old values until OP_LOOP fills them.
    r->next_alloc = st->repeat_live;
    st->repeat_live = r;
    return r;
}

// Loop records are taken and given back in nested order: the one given
// back is the latest still in use.
void give_back_repeats(QmxState *st, QmxRepeat *down_to) {
    // With down_to null the whole live list is given back. Records are moved and not freed, so
    // later loops can take them without allocating.
    while (st->repeat_live != down_to && st->repeat_live != nullptr) {
        QmxRepeat *r = st->repeat_live;
        st->repeat_live = r->next_alloc;
        r->next_alloc = st->repeat_free;
        st->repeat_free = r;
    }
}

// Where an instruction goes on when the child it started comes back.
enum Resume : int {
    R_TOP,
    R_LOOK,
    R_LOOK_NOT,
    R_ALTERNATIVE,
    R_LOOP,
    R_LOOP_MIN,
    R_GREEDY_MORE,
    R_GREEDY_TAIL,
    R_LAZY_TAIL,
    R_LAZY_MORE,
    R_ITEM_GREEDY_CHAR,
    R_ITEM_GREEDY,
    R_ITEM_LAZY,
};

// One suspended step of the matcher, kept on the data stack. Marks or a pointer that its
// instruction saves lie directly after it, and a child context lies after those. The offset prev
// links it to its parent, because a pointer would not survive a move of the stack.
struct QmxContext {
    ptrdiff_t prev;  // offset of the parent context, -1 for the outermost
    Resume resume;
    // Holds the position in the text. QMX_CALL stores it before a child runs and the leave step
    // reads it back, so a failed child cannot disturb it.
    const void *current;
    // First the place where the context starts, then, once it calls a child, the instruction it
    // waits at.
    const QmxCode *pattern;
    // Repetitions done so far, for a loop end or for a single-item repeat.
    int count;
    int saved_lastmark;
    int saved_lastindex;
    int saved_marks;  // marks this context's instruction put on the stack
    // Loops and alternatives use repeat, while a greedy item repeat uses ch. One context waits at
    // one instruction at a time, so the two are not needed together.
    union {
        QmxRepeat *repeat;
        unsigned ch;
    } extra;
};

// The result is good only until the next call that may grow the stack. After such a call it has to
// be fetched again from the offset.
inline QmxContext *context_at(QmxState *st, ptrdiff_t offset) {
    return reinterpret_cast<QmxContext *>(st->stack + offset);
}

// Pushes marks 0 .. lastmark. 0, or QMX_ERROR_MEMORY.
int push_marks(QmxState *st, int count) {
    size_t bytes = static_cast<size_t>(count) * sizeof(const void *);
    if (int err = stack_reserve(st, bytes))
        return err;
    memcpy(st->stack + st->stack_top, st->mark, bytes);
    st->stack_top += bytes;
    return 0;
}

// Copies the `count` marks at the top of the stack back, leaving them there.
void peek_marks(QmxState *st, int count) {
    size_t bytes = static_cast<size_t>(count) * sizeof(const void *);
    memcpy(st->mark, st->stack + st->stack_top - bytes, bytes);
}

// Must take the count that was pushed. A count of 0 changes nothing, so callers can pass
// saved_marks without testing it.
void drop_marks(QmxState *st, int count) {
    st->stack_top -= static_cast<size_t>(count) * sizeof(const void *);
}

// Records lastmark and lastindex in the context at `ctxoff` and, when
// `push` holds and marks beyond the first are set, pushes marks
// 0 .. lastmark after it, so that restore_marks can undo whatever a child
// does to them. 0, or QMX_ERROR_MEMORY (the context may then have moved).
int save_marks(QmxState *st, ptrdiff_t ctxoff, bool push) {
    int saved = push && st->lastmark > 0 ? st->lastmark + 1 : 0;
    if (saved != 0)
        if (int err = push_marks(st, saved))
            return err;
    // Fetched only after the push, which may have moved the stack.
    QmxContext *ctx = context_at(st, ctxoff);
    ctx->saved_lastmark = st->lastmark;
    ctx->saved_lastindex = st->lastindex;
    ctx->saved_marks = saved;
    return 0;
}

// The marks as save_marks found them; the saved copy stays on the stack,
// which must be at its top.
void restore_marks(QmxState *st, const QmxContext *ctx) {
    if (ctx->saved_marks != 0)
        peek_marks(st, ctx->saved_marks);
    st->lastmark = ctx->saved_lastmark;
    st->lastindex = ctx->saved_lastindex;
}

int push_pointer(QmxState *st, const void *value) {
    if (int err = stack_reserve(st, sizeof value))
        return err;
    // Copied as bytes, so it needs no typed object at the top of the stack. Each push is undone by
    // one pop_pointer before the marks below it are used again.
    memcpy(st->stack + st->stack_top, &value, sizeof value);
    st->stack_top += sizeof value;
    return 0;
}

const void *pop_pointer(QmxState *st) {
    const void *value;
    st->stack_top -= sizeof value;
    memcpy(&value, st->stack + st->stack_top, sizeof value);
    return value;
}

// Before an attempt at a new start position: nothing that a failed attempt
// set may take part in the next one.
inline void forget_marks(QmxState *st) { st->lastmark = st->lastindex = -1; }

// The condition of OP_BACKREF and OP_IF_GROUP: group i+1 has matched.
inline bool group_matched(const QmxState *st, unsigned i) {
    int m = static_cast<int>(2 * i);
    return st->lastmark > m && st->mark[m] != nullptr && st->mark[m + 1] != nullptr &&
           st->mark[m] <= st->mark[m + 1];
}

// The matcher for one character type, which must agree with the character size the state was set
// up with. It has static functions only; whatever lasts between calls is in the state.
template <typename C>
struct Engine {
    // Whether the single-character instruction at `op` (operands in
    // bounds) matches ch. Negative for a set that runs out of the program.
    static int item_matches(const QmxState *st, const QmxCode *op, unsigned ch) {
        switch (op[0]) {
        case OP_ANY_NOT_NEWLINE:
            return !is_linebreak(ch);
        case OP_ANY:
            return 1;
        case OP_CHAR:
            return ch == op[1];
        case OP_NOT_CHAR:
            return ch != op[1];
        case OP_CHAR_FOLD:
            return st->fold(ch) == st->fold(op[1]);
        case OP_NOT_CHAR_FOLD:
            return st->fold(ch) != st->fold(op[1]);
        case OP_CLASS:
            return qmx_in_class(op[1], ch);
        case OP_SET:
            return qmx_set_contains(op + 2, st->code_end, ch);
        case OP_SET_FOLD:
            return qmx_set_contains(op + 2, st->code_end, st->fold(ch));
        default:
            return QMX_ERROR_ILLEGAL;
        }
    }

    // Whether the character before p is in the subject. A position past
    // the end of the slice (pos beyond endpos, a scanner moved on) may lie
    // past the whole text too, where there is nothing to read.
    static bool has_prev(const QmxState *st, const C *p) {
        return p > static_cast<const C *>(st->beginning) && p <= static_cast<const C *>(st->text_end);
    }

    static bool at_position(const QmxState *st, unsigned code, const C *p) {
        const C *begin = static_cast<const C *>(st->beginning);
        const C *end = static_cast<const C *>(st->end);
        WordKind kind;
        bool edge;
        switch (code) {
        case POS_START:
        case POS_TEXT_START:
            // Compares with the start of the whole text and not with the start position, so a
            // search begun at position 3 does not satisfy it there.
            return p == begin;
        case POS_LINE_START:
            return p == begin || (has_prev(st, p) && is_linebreak(p[-1]));
        case POS_END:
            // Holds at the end and also just before a single line break that ends the slice: for
            // "ab\n" it holds at positions 2 and 3.
            return p == end || (p < end && end - p == 1 && is_linebreak(p[0]));
        case POS_LINE_END:
            return p == end || (p < end && is_linebreak(p[0]));
        case POS_TEXT_END:
            return p == end;
        case POS_WORD_EDGE:
            kind = WordKind::ascii, edge = true;
            break;
        case POS_NOT_WORD_EDGE:
            kind = WordKind::ascii, edge = false;
            break;
        case POS_LOCALE_WORD_EDGE:
            kind = WordKind::locale, edge = true;
            break;
        case POS_LOCALE_NOT_WORD_EDGE:
            kind = WordKind::locale, edge = false;
            break;
        case POS_UNICODE_WORD_EDGE:
            kind = WordKind::unicode, edge = true;
            break;
        case POS_UNICODE_NOT_WORD_EDGE:
            kind = WordKind::unicode, edge = false;
            break;
        default:
            return false;
        }
        // When the slice ends at the very start of the text, an edge code and its negation both
        // fail.
        if (begin == end)
            return false;
        bool before = has_prev(st, p) && word_char(kind, p[-1]);
        bool here = p < end && word_char(kind, p[0]);
        // An edge lies where exactly one side is a word character. In "ab c", position 2 has 'b'
        // before and a space after, so it is an edge; position 1 has letters on both sides and is
        // not. Outside the slice or text counts as no word character.
        return (before != here) == edge;
    }

    // Operand words at pc (the instruction word included) that must lie
    // inside the program.
    static bool has_words(const QmxState *st, const QmxCode *pc, size_t words) {
        return static_cast<size_t>(st->code_end - pc) >= words;
    }

    // The target of the skip word at `skip`, or null when it lies outside
    // the program.
    static const QmxCode *target(const QmxState *st, const QmxCode *skip) {
        size_t room = static_cast<size_t>(st->code_end - skip);
        // The skip is counted from the skip word itself. The comparison is made before the
        // addition, so no pointer past the program is formed.
        return *skip < room ? skip + *skip : nullptr;
    }

    // Counts how many characters in a row from st->current match the single-character item, up to
    // maxcount, or gives a negative error. For the built-in items st->current stays where it was
    // and the caller moves by the count. A negative maxcount or QMX_NO_BOUND means no limit but
    // the end of the slice.
    static int count_run(QmxState *st, const QmxCode *item, int maxcount) {
        const C *s = static_cast<const C *>(st->current);
        const C *end = static_cast<const C *>(st->end);
        if (s >= end)
            return 0;
        const C *limit = end;
        if (maxcount != static_cast<int>(QMX_NO_BOUND) && maxcount >= 0 && end - s > maxcount)
            limit = s + maxcount;
        if (item < st->code_begin || !has_words(st, item, 1))
            return QMX_ERROR_BOUNDS;
        const C *p = s;
        QmxCode op = item[0];
        switch (op) {
        // Any character will do, so the length is known without reading the text.
        case OP_ANY:
            return static_cast<int>(limit - s);
        case OP_ANY_NOT_NEWLINE:
            while (p < limit && !is_linebreak(*p))
                p++;
            break;
        case OP_CHAR:
        case OP_NOT_CHAR:
        case OP_CHAR_FOLD:
        case OP_NOT_CHAR_FOLD:
        case OP_CLASS: {
            if (!has_words(st, item, 2))
                return QMX_ERROR_BOUNDS;
            unsigned c = item[1];
            if (op == OP_CHAR)
                while (p < limit && *p == c)
                    p++;
            else if (op == OP_NOT_CHAR)
                while (p < limit && *p != c)
                    p++;
            else if (op == OP_CHAR_FOLD)
                while (p < limit && st->fold(*p) == c)
                    p++;
            else if (op == OP_NOT_CHAR_FOLD)
                while (p < limit && st->fold(*p) != c)
                    p++;
            else
                while (p < limit && qmx_in_class(c, *p))
                    p++;
            break;
        }
        case OP_SET:
        case OP_SET_FOLD: {
            if (!has_words(st, item, 2))
                return QMX_ERROR_BOUNDS;
            bool folded = op == OP_SET_FOLD;
            while (p < limit) {
                unsigned ch = folded ? st->fold(*p) : *p;
                int r = qmx_set_contains(item + 2, st->code_end, ch);
                // A negative result has to be passed on before the truth test, which would take it
                // for a match.
                if (r < 0)
                    return r;
                if (!r)
                    break;
                p++;
            }
            break;
        }
        default:
            // Any other item is run as a program of its own, one
            // repetition at a time; a checked program never gets here.
            if (st->run_depth >= 8)
                return QMX_ERROR_ILLEGAL;
            st->run_depth++;
            while (st->current < limit) {
                const void *before = st->current;
                int r = match(st, item);
                if (r < 0) {
                    st->run_depth--;
                    return r;
                }
                // An item that matched nothing would repeat for ever.
                if (r == 0 || st->current <= before)
                    break;
            }
            st->run_depth--;
            p = static_cast<const C *>(st->current);
            if (p > end)
                p = end;
            break;
        }
        return static_cast<int>(p - s);
    }

    static int match(QmxState *st, const QmxCode *code);
    static int search(QmxState *st, const QmxCode *code);
};

// Interprets the program from st->current and returns 1 with st->current at the end of the match,
// 0, or an error. An instruction that may have to be undone runs its continuation as a child
// context; leave pops the child and resumes the parent with the result. Most parents pass success
// straight on, since their child ran all that was left, and on failure restore the state and try
// their next choice.
template <typename C>
int Engine<C>::match(QmxState *st, const QmxCode *code) {
    const C *const begin = static_cast<const C *>(st->beginning);
    const C *const end = static_cast<const C *>(st->end);
    // count_run can start a match inside another, so the stack and the live loop records are put
    // back to these levels and not to empty.
    const size_t stack_base = st->stack_top;
    QmxRepeat *const repeats_before = st->repeat_live;
    const QmxFold fold = st->fold;

    // The offset is the lasting name of the current context; ctx is only its address until the
    // stack next grows.
    ptrdiff_t ctxoff;
    QmxContext *ctx;
    const C *p;
    const QmxCode *pc;
    int result = 0;
    int err = 0;

    // Starts the child context `child_pc`, to come back at `resume_at`;
    // the caller has put the child's start in st->current.
#define QMX_CALL(resume_at, child_pc)                                          \
    do {                                                                        \
        ctx->current = p;                                                       \
        ctx->pattern = pc;                                                      \
        const QmxCode *child_ = (child_pc);                                     \
        if ((err = stack_reserve(st, sizeof(QmxContext))) != 0)                 \
            goto error;                                                         \
        ptrdiff_t child_off_ = static_cast<ptrdiff_t>(st->stack_top);            \
        st->stack_top += sizeof(QmxContext);                                    \
        ctx = context_at(st, child_off_);                                       \
        ctx->prev = ctxoff;                                                     \
        ctx->resume = (resume_at);                                              \
        ctx->pattern = child_;                                                  \
        ctxoff = child_off_;                                                    \
        goto enter;                                                             \
    } while (0)
#define QMX_FAIL   \
    do {           \
        result = 0; \
        goto leave; \
    } while (0)
#define QMX_BOUNDS                 \
    do {                           \
        err = QMX_ERROR_BOUNDS;    \
        goto error;                \
    } while (0)
#define QMX_NEED(words)                \
    do {                               \
        if (!has_words(st, pc, words)) \
            QMX_BOUNDS;                \
    } while (0)

    if ((err = stack_reserve(st, sizeof(QmxContext))) != 0)
        goto error;
    ctxoff = static_cast<ptrdiff_t>(st->stack_top);
    st->stack_top += sizeof(QmxContext);
    ctx = context_at(st, ctxoff);
    ctx->prev = -1;
    ctx->resume = R_TOP;
    ctx->pattern = code;

enter:
    // A budget of 0 means no limit. Each context entered costs one unit: with 3, the first two
    // entries bring it to 1 and the third ends with QMX_ERROR_BUDGET.
    if (st->budget != 0) {
        // The last unit is kept, so that the budget stays spent.
        if (st->budget == 1) {
            err = QMX_ERROR_BUDGET;
            goto error;
        }
        st->budget--;
    }
    p = static_cast<const C *>(st->current);
    ctx->current = p;
    pc = ctx->pattern;
    if (pc < st->code_begin)
        QMX_BOUNDS;
    if (pc < st->code_end && *pc == OP_HEADER) {
        QMX_NEED(5);
        unsigned min = pc[3];
        // Word 3 of the header is the least length a match can have, so a text too short for it
        // fails without running anything.
        if (min != 0 && (p >= end || static_cast<size_t>(end - p) < min))
            QMX_FAIL;
        if ((pc = target(st, pc + 1)) == nullptr)
            QMX_BOUNDS;
    }

next:
    if (pc >= st->code_end)
        QMX_BOUNDS;
    switch (*pc) {
    case OP_FAIL:
        QMX_FAIL;

    case OP_SUCCEED:
        // Publishes the end position. The contexts above hand the success on without changing it.
        st->current = p;
        result = 1;
        goto leave;

    case OP_ANY_NOT_NEWLINE:
        if (p >= end || is_linebreak(*p))
            QMX_FAIL;
        p++;
        pc++;
        goto next;

    case OP_ANY:
        if (p >= end)
            QMX_FAIL;
        p++;
        pc++;
        goto next;

    case OP_CHAR:
        QMX_NEED(2);
        if (p >= end || *p != pc[1])
            QMX_FAIL;
        p++;
        pc += 2;
        goto next;

    case OP_NOT_CHAR:
        QMX_NEED(2);
        if (p >= end || *p == pc[1])
            QMX_FAIL;
        p++;
        pc += 2;
        goto next;

    case OP_CHAR_FOLD:
        QMX_NEED(2);
        if (p >= end || fold(*p) != fold(pc[1]))
            QMX_FAIL;
        p++;
        pc += 2;
        goto next;

    case OP_NOT_CHAR_FOLD:
        QMX_NEED(2);
        if (p >= end || fold(*p) == fold(pc[1]))
            QMX_FAIL;
        p++;
        pc += 2;
        goto next;

    case OP_CLASS:
        QMX_NEED(2);
        if (p >= end || !qmx_in_class(pc[1], *p))
            QMX_FAIL;
        p++;
        pc += 2;
        goto next;

    case OP_SET:
    case OP_SET_FOLD: {
        QMX_NEED(2);
        // The skip word leads past the set items, so the matcher need not parse them to find the
        // next instruction.
        const QmxCode *after = target(st, pc + 1);
        if (after == nullptr)
            QMX_BOUNDS;
        if (p >= end)
            QMX_FAIL;
        unsigned ch = *pc == OP_SET ? *p : fold(*p);
        int held = qmx_set_contains(pc + 2, st->code_end, ch);
        if (held < 0) {
            err = held;
            goto error;
        }
        if (!held)
            QMX_FAIL;
        p++;
        pc = after;
        goto next;
    }

    case OP_POSITION:
        QMX_NEED(2);
        if (!at_position(st, pc[1], p))
            QMX_FAIL;
        pc += 2;
        goto next;

    case OP_GOTO:
    case OP_HEADER:
        QMX_NEED(2);
        if ((pc = target(st, pc + 1)) == nullptr)
            QMX_BOUNDS;
        goto next;

    case OP_SAVE: {
        QMX_NEED(2);
        int m = pc[1];
        if (m >= QMX_MARKS)
            QMX_BOUNDS;
        // An odd mark closes a group, so lastindex becomes the number, from 1, of the group closed
        // last. Mark 5 gives 5 / 2 + 1 = 3.
        if (m & 1)
            st->lastindex = m / 2 + 1;
        if (m > st->lastmark) {
            // Marks skipped over may hold values from an abandoned attempt. If lastmark is 1 and
            // mark 5 is set, marks 2 to 4 become null, so their groups read as unmatched.
            for (int i = st->lastmark + 1; i < m; i++)
                st->mark[i] = nullptr;
            st->lastmark = m;
        }
        st->mark[m] = p;
        pc += 2;
        goto next;
    }

    case OP_BACKREF:
    case OP_BACKREF_FOLD: {
        QMX_NEED(2);
        unsigned i = pc[1];
        if (i >= QMX_MAX_GROUPS)
            QMX_BOUNDS;
        // A reference to a group that has not matched fails; one to a group that matched the empty
        // string succeeds and consumes nothing.
        if (!group_matched(st, i))
            QMX_FAIL;
        const C *from = static_cast<const C *>(st->mark[2 * i]);
        const C *to = static_cast<const C *>(st->mark[2 * i + 1]);
        size_t length = static_cast<size_t>(to - from);
        if (length > 0 && (p >= end || static_cast<size_t>(end - p) < length))
            QMX_FAIL;
        if (*pc == OP_BACKREF) {
            for (size_t k = 0; k < length; k++)
                if (p[k] != from[k])
                    QMX_FAIL;
        } else {
            for (size_t k = 0; k < length; k++)
                if (fold(p[k]) != fold(from[k]))
                    QMX_FAIL;
        }
        p += length;
        pc += 2;
        goto next;
    }

    case OP_IF_GROUP: {
        QMX_NEED(3);
        unsigned i = pc[1];
        if (i >= QMX_MAX_GROUPS)
            QMX_BOUNDS;
        if (group_matched(st, i)) {
            pc += 3;
        } else {
            // The else branch counts from the group word, not the skip word.
            size_t room = static_cast<size_t>(st->code_end - (pc + 1));
            if (pc[2] >= room)
                QMX_BOUNDS;
            pc = pc + 1 + pc[2];
        }
        goto next;
    }

    case OP_LOOK:
    case OP_LOOK_NOT: {
        QMX_NEED(3);
        if (target(st, pc + 1) == nullptr)
            QMX_BOUNDS;
        unsigned back = pc[2];
        // A look-behind starts back characters earlier. If the text has fewer before p, its body
        // cannot match, so the positive form fails and the negative one goes on after it.
        if (static_cast<size_t>(p - begin) < back) {
            if (*pc == OP_LOOK)
                QMX_FAIL;
            pc = target(st, pc + 1);
            goto next;
        }
        st->current = p - back;
        if (*pc == OP_LOOK)
            QMX_CALL(R_LOOK, pc + 3);
        // The groups of a negative look-around never take part in the
        // match: what its body set is undone when the body fails.
        if ((err = save_marks(st, ctxoff, st->repeat != nullptr)) != 0)
            goto error;
        // save_marks may have moved the stack, and QMX_CALL writes through ctx at once.
        ctx = context_at(st, ctxoff);
        QMX_CALL(R_LOOK_NOT, pc + 3);
    }

    case OP_ALTERNATIVES:
        ctx->saved_lastmark = st->lastmark;
        ctx->saved_lastindex = st->lastindex;
        ctx->extra.repeat = st->repeat;
        ctx->saved_marks = 0;
        // Lowering lastmark is enough to drop marks that a failed branch added. Inside a loop a
        // branch can also overwrite marks from an earlier repetition, and only a pushed copy
        // brings those back.
        if (st->repeat != nullptr && st->lastmark > 0) {
            if ((err = push_marks(st, st->lastmark + 1)) != 0)
                goto error;
            ctx = context_at(st, ctxoff);
            ctx->saved_marks = st->lastmark + 1;
        }
        pc++;
        goto next_alternative;

    case OP_LOOP: {
        QMX_NEED(4);
        const QmxCode *loop_end = target(st, pc + 1);
        if (loop_end == nullptr)
            QMX_BOUNDS;
        QmxRepeat *rp = take_repeat(st);
        if (rp == nullptr) {
            err = QMX_ERROR_MEMORY;
            goto error;
        }
        // The loop end adds one before it uses the count, so the first arrival there, before any
        // repetition, sees 0.
        rp->count = -1;
        // Points at the skip word, so word 1 is the minimum, word 2 the maximum and the body
        // starts at word 3.
        rp->pattern = pc + 1;
        rp->last_entry = nullptr;
        rp->prev = st->repeat;
        st->repeat = rp;
        ctx->extra.repeat = rp;
        st->current = p;
        // Starts at the loop end and not at the body, so the zero-repetition case and the limits
        // are handled in one place. This context waits until the whole rest of the match has
        // succeeded or failed, and then retires the record.
        QMX_CALL(R_LOOP, loop_end);
    }

    case OP_LOOP_END_GREEDY:
    case OP_LOOP_END_LAZY: {
        QmxRepeat *rp = st->repeat;
        if (rp == nullptr) {
            err = QMX_ERROR_STATE;
            goto error;
        }
        if (!has_words(st, rp->pattern, 3))
            QMX_BOUNDS;
        st->current = p;
        // Reached before the first repetition and after each one. For a greedy loop of 2 to 3,
        // counts 0 and 1 force another repetition, count 2 tries one more before the tail, and
        // count 3 goes to the tail alone.
        int count = rp->count + 1;
        unsigned min = rp->pattern[1], max = rp->pattern[2];
        ctx->extra.repeat = rp;
        ctx->count = count;
        // Whatever runs from here may fail and be backtracked over: the
        // marks as they stand at the loop end come back when it does, so
        // that a failed repetition leaves no group set or moved.
        if ((err = save_marks(st, ctxoff, true)) != 0)
            goto error;
        ctx = context_at(st, ctxoff);
        if (static_cast<unsigned>(count) < min) {
            rp->count = count;
            QMX_CALL(R_LOOP_MIN, rp->pattern + 3);
        }
        if (*pc == OP_LOOP_END_LAZY) {
            // The tail lies outside this loop, and a loop end met there belongs to the enclosing
            // loop, so that loop's record must be current.
            st->repeat = rp->prev;
            QMX_CALL(R_LAZY_TAIL, pc + 1);
        }
        // A repetition that would start where the last optional one did has consumed nothing
        // since, so the loop stops there; otherwise a body that can match the empty string would
        // repeat without end.
        if ((static_cast<unsigned>(count) < max || max == QMX_NO_BOUND) &&
            st->current != rp->last_entry) {
            rp->count = count;
            // The old entry position goes on top of the saved marks and must be popped before they
            // are read back.
            if ((err = push_pointer(st, rp->last_entry)) != 0)
                goto error;
            ctx = context_at(st, ctxoff);
            rp->last_entry = st->current;
            QMX_CALL(R_GREEDY_MORE, rp->pattern + 3);
        }
        goto greedy_tail;
    }

    case OP_REPEAT_ITEM_GREEDY:
    case OP_REPEAT_ITEM_LAZY: {
        QMX_NEED(5);
        const QmxCode *after = target(st, pc + 1);
        if (after == nullptr)
            QMX_BOUNDS;
        unsigned min = pc[2], max = pc[3];
        // p may lie beyond end when pos exceeds endpos, so that is tested before the difference is
        // made unsigned.
        if (p > end || static_cast<size_t>(end - p) < min)
            QMX_FAIL;
        st->current = p;
        int n;
        // Greedy takes as many as it can and gives some back later. Lazy takes only the minimum
        // and adds one at a time.
        if (*pc == OP_REPEAT_ITEM_GREEDY)
            n = count_run(st, pc + 4, static_cast<int>(max));
        else
            n = min == 0 ? 0 : count_run(st, pc + 4, static_cast<int>(min));
        if (n < 0) {
            err = n;
            goto error;
        }
        // count_run may have run a nested match that grew the stack.
        ctx = context_at(st, ctxoff);
        if (static_cast<unsigned>(n) < min)
            QMX_FAIL;
        p += n;
        // With nothing left to match after the repeat, the count just found is final and no child
        // context is needed.
        if (*after == OP_SUCCEED) {
            st->current = p;
            result = 1;
            goto leave;
        }
        ctx->saved_lastmark = st->lastmark;
        ctx->saved_lastindex = st->lastindex;
        ctx->count = n;
        if (*pc == OP_REPEAT_ITEM_LAZY)
            goto lazy_item_try;
        // When the tail starts with a fixed character, positions without it can be passed over
        // without starting a child.
        if (*after == OP_CHAR) {
            if (!has_words(st, after, 2))
                QMX_BOUNDS;
            ctx->extra.ch = after[1];
            goto greedy_char_try;
        }
        st->current = p;
        QMX_CALL(R_ITEM_GREEDY, after);
    }

    default:
        err = QMX_ERROR_ILLEGAL;
        goto error;
    }

// Each alternative is a skip word followed by its body, and a skip of 0 ends the list. A body that
// starts with OP_CHAR or OP_SET is tested against the next character here, so a branch that cannot
// start costs no context and no budget unit.
next_alternative:
    // pc is the skip word of the alternative to try.
    for (;;) {
        if (pc >= st->code_end)
            QMX_BOUNDS;
        if (*pc == 0)
            break;
        const QmxCode *following = target(st, pc);
        if (following == nullptr || !has_words(st, pc, 2))
            QMX_BOUNDS;
        const QmxCode *body = pc + 1;
        if (*body == OP_CHAR) {
            if (!has_words(st, body, 2))
                QMX_BOUNDS;
            if (p >= end || *p != body[1]) {
                pc = following;
                continue;
            }
        } else if (*body == OP_SET) {
            if (p >= end) {
                pc = following;
                continue;
            }
            int held = qmx_set_contains(body + 2, st->code_end, *p);
            if (held < 0) {
                err = held;
                goto error;
            }
            if (!held) {
                pc = following;
                continue;
            }
        }
        st->current = p;
        QMX_CALL(R_ALTERNATIVE, body);
    }
    drop_marks(st, ctx->saved_marks);
    QMX_FAIL;

greedy_tail: {
    QmxRepeat *rp = ctx->extra.repeat;
    st->repeat = rp->prev;
    st->current = p;
    QMX_CALL(R_GREEDY_TAIL, pc + 1);
}

greedy_char_try: {
    unsigned min = pc[2];
    unsigned c = ctx->extra.ch;
    int n = ctx->count;
    // Gives characters back until the next one is the tail's first. With five taken from "aabab"
    // and a tail that starts with 'b', p steps from 5 to 4 and the tail runs there; if that fails,
    // the next try is at 2.
    while (n >= static_cast<int>(min) && (p >= end || *p != c)) {
        // At zero repetitions p must not step back past where the repeat began. The count -1 is
        // below any minimum, so the test after the loop fails.
        if (n == 0) {
            n = -1;
            break;
        }
        p--;
        n--;
    }
    if (n < static_cast<int>(min))
        QMX_FAIL;
    ctx->count = n;
    st->current = p;
    QMX_CALL(R_ITEM_GREEDY_CHAR, target(st, pc + 1));
}

lazy_item_try: {
    unsigned max = pc[3];
    // The item is taken before this test, so a count of max still gets its try at the tail and max
    // + 1 fails.
    if (max != QMX_NO_BOUND && static_cast<unsigned>(ctx->count) > max)
        QMX_FAIL;
    st->current = p;
    QMX_CALL(R_ITEM_LAZY, target(st, pc + 1));
}

leave:
    // The context at ctxoff ends with `result`; its parent resumes.
    {
        Resume resume = ctx->resume;
        ptrdiff_t parent = ctx->prev;
        // Removes the child and whatever it pushed in one step, so what the parent saved is again
        // at the top, where peek_marks and pop_pointer expect it.
        st->stack_top = static_cast<size_t>(ctxoff);
        if (parent < 0)
            goto done;
        ctxoff = parent;
        ctx = context_at(st, ctxoff);
        p = static_cast<const C *>(ctx->current);
        pc = ctx->pattern;
        switch (resume) {
        case R_TOP:
            goto done;

        case R_LOOK:
            if (!result)
                QMX_FAIL;
            // The position stays the parent's own, so the look-around consumes nothing. The marks
            // its body set are kept.
            pc = target(st, pc + 1);
            goto next;

        case R_LOOK_NOT:
            if (result)
                QMX_FAIL;
            restore_marks(st, ctx);
            // This context goes on to further instructions, which may save marks of their own
            // after it, so the copy must leave the stack now.
            drop_marks(st, ctx->saved_marks);
            pc = target(st, pc + 1);
            goto next;

        case R_ALTERNATIVE:
            if (result)
                goto leave;
            // The copy stays on the stack, as the next alternative may need it too.
            if (ctx->saved_marks)
                peek_marks(st, ctx->saved_marks);
            st->lastmark = ctx->saved_lastmark;
            st->lastindex = ctx->saved_lastindex;
            st->repeat = ctx->extra.repeat;
            pc = target(st, pc);
            goto next_alternative;

        case R_LOOP: {
            QmxRepeat *rp = ctx->extra.repeat;
            st->repeat = rp->prev;
            // rp->next_alloc is the record that was live before this loop began, so this gives
            // back the loop's own record and any that were taken after it.
            give_back_repeats(st, rp->next_alloc);
            goto leave;
        }

        case R_LOOP_MIN: {
            if (result)
                goto leave;
            restore_marks(st, ctx);
            QmxRepeat *rp = ctx->extra.repeat;
            // Undoes the increment made before the child ran: a context that stored 2 puts the
            // record back to 1, the count an earlier loop end expects when it tries something
            // else.
            rp->count = ctx->count - 1;
            st->repeat = rp;
            st->current = p;
            QMX_FAIL;
        }

        case R_GREEDY_MORE: {
            QmxRepeat *rp = ctx->extra.repeat;
            // Popped whether or not the child matched, and before restore_marks, which reads the
            // marks directly below it.
            rp->last_entry = pop_pointer(st);
            if (result)
                goto leave;
            restore_marks(st, ctx);
            rp->count = ctx->count - 1;
            st->repeat = rp;
            st->current = p;
            // One more repetition did not lead to a match, so the tail is tried with the
            // repetitions so far.
            goto greedy_tail;
        }

        case R_GREEDY_TAIL:
            if (result)
                goto leave;
            // The tail ran with the outer loop's record current. The contexts further up are still
            // inside this loop and need its own.
            st->repeat = ctx->extra.repeat;
            st->current = p;
            QMX_FAIL;

        case R_LAZY_TAIL: {
            if (result)
                goto leave;
            QmxRepeat *rp = ctx->extra.repeat;
            st->repeat = rp;
            st->current = p;
            // The tail may have set groups before it failed, and these must not show in the
            // further repetition tried next.
            restore_marks(st, ctx);
            unsigned max = rp->pattern[2];
            int count = ctx->count;
            if (static_cast<unsigned>(count) >= max && max != QMX_NO_BOUND)
                QMX_FAIL;
            // A repetition that would start where the previous one did
            // can only match nothing again: stop here, as the greedy end
            // does, rather than repeat until the stack is full.
            if (p == rp->last_entry)
                QMX_FAIL;
            rp->count = count;
            if ((err = push_pointer(st, rp->last_entry)) != 0)
                goto error;
            ctx = context_at(st, ctxoff);
            rp->last_entry = p;
            QMX_CALL(R_LAZY_MORE, rp->pattern + 3);
        }

        case R_LAZY_MORE: {
            QmxRepeat *rp = ctx->extra.repeat;
            rp->last_entry = pop_pointer(st);
            if (result)
                goto leave;
            restore_marks(st, ctx);
            rp->count = ctx->count - 1;
            st->repeat = rp;
            st->current = p;
            QMX_FAIL;
        }

        case R_ITEM_GREEDY_CHAR:
            if (result)
                goto leave;
            st->lastmark = ctx->saved_lastmark;
            st->lastindex = ctx->saved_lastindex;
            if (ctx->count == 0)
                QMX_FAIL;
            p--;
            ctx->count--;
            goto greedy_char_try;

        case R_ITEM_GREEDY: {
            if (result)
                goto leave;
            unsigned min = pc[2];
            // Gives one repetition back as long as the minimum still holds. With a minimum of 2, a
            // count of 3 goes down to 2 and a count of 2 fails. The test for 0 comes first because
            // the count is compared as unsigned.
            if (ctx->count == 0 || static_cast<unsigned>(ctx->count - 1) < min)
                QMX_FAIL;
            p--;
            ctx->count--;
            st->lastmark = ctx->saved_lastmark;
            st->lastindex = ctx->saved_lastindex;
            st->current = p;
            QMX_CALL(R_ITEM_GREEDY, target(st, pc + 1));
        }

        case R_ITEM_LAZY: {
            if (result)
                goto leave;
            st->current = p;
            // The tail failed with the present count, so the item must match once more at p before
            // the tail is tried again.
            int c = count_run(st, pc + 4, 1);
            if (c < 0) {
                err = c;
                goto error;
            }
            ctx = context_at(st, ctxoff);
            if (c == 0)
                QMX_FAIL;
            p++;
            ctx->count++;
            st->lastmark = ctx->saved_lastmark;
            st->lastindex = ctx->saved_lastindex;
            goto lazy_item_try;
        }
        }
        err = QMX_ERROR_STATE;
        goto error;
    }

done:
    st->stack_top = stack_base;
    return result;

error:
    give_back_repeats(st, repeats_before);
    // An allocation failure has already freed the stack and set its top to 0, and that must stay.
    if (st->stack != nullptr)
        st->stack_top = stack_base;
    return err;

#undef QMX_CALL
#undef QMX_FAIL
#undef QMX_BOUNDS
#undef QMX_NEED
}

// Tries start positions from left to right and stops at the first that matches or gives an error.
// On success st->start is where the match begins and st->current where it ends. The header selects
// the way candidates are found: a literal prefix, a single character or a set; without one, each
// position is tried.
template <typename C>
int Engine<C>::search(QmxState *st, const QmxCode *code) {
    const C *p = static_cast<const C *>(st->start);
    const C *const end = static_cast<const C *>(st->end);
    const C *last = end;
    unsigned flags = 0;
    const QmxCode *prefix = nullptr;
    const QmxCode *overlap = nullptr;
    size_t prefix_len = 0, prefix_skip = 0;
    const QmxCode *charset = nullptr;

    if (code < st->code_begin || code >= st->code_end)
        return QMX_ERROR_BOUNDS;
    if (code[0] == OP_HEADER) {
        if (!has_words(st, code, 5))
            return QMX_ERROR_BOUNDS;
        flags = code[2];
        unsigned min = code[3];
        if (min > 1) {
            // Start positions stop where fewer than min characters remain,
            // but the first two are always tried.
            if (p >= end || static_cast<size_t>(end - p) < min) {
                // last bounds only the plain loop at the end, which includes it. The prefix,
                // character and set scans run to the end of the slice.
                last = p < end ? p + 1 : p;
            } else {
                // With ten characters left and a minimum of 3, last is two before the end, index
                // 8.
                last = end - (min - 1);
                if (last <= p)
                    last = p + 1;
            }
            if (last > end)
                last = end;
        }
        if (flags & HEADER_HAS_PREFIX) {
            if (!has_words(st, code, 7))
                return QMX_ERROR_BOUNDS;
            prefix_len = code[5];
            prefix_skip = code[6];
            // Word 5 is the prefix length and word 6 the part of it the program need not check
            // again. The prefix characters and an overlap table of the same length follow from
            // word 7.
            if (static_cast<size_t>(st->code_end - code) < 7 + 2 * prefix_len ||
                prefix_skip > prefix_len)
                return QMX_ERROR_BOUNDS;
            prefix = code + 7;
            overlap = prefix + prefix_len;
        } else if (flags & HEADER_HAS_SET) {
            charset = code + 5;
        }
        const QmxCode *after = target(st, code + 1);
        if (after == nullptr)
            return QMX_ERROR_BOUNDS;
        code = after;
    }
    if (code >= st->code_end)
        return QMX_ERROR_BOUNDS;

    if (prefix_len > 1) {
        // Knuth-Morris-Pratt over the literal prefix.
        if (!has_words(st, code, 2 * prefix_skip + 1))
            return QMX_ERROR_BOUNDS;
        size_t i = 0;
        // i counts the prefix characters matched up to q. For the prefix "abab" the table is 0, 0,
        // 1, 2: a mismatch after three characters goes on with one matched, so q never moves back.
        for (const C *q = p; q < end; q++) {
            for (;;) {
                if (*q == prefix[i]) {
                    if (++i == prefix_len) {
                        forget_marks(st);
                        st->start = q - (prefix_len - 1);
                        // The start is the first character of the occurrence, while matching
                        // resumes prefix_skip characters in, in step with the program words
                        // skipped below.
                        st->current = q - (prefix_len - 1) + prefix_skip;
                        if (flags & HEADER_WHOLE_LITERAL)
                            return 1;
                        int r = match(st, code + 2 * prefix_skip);
                        if (r != 0)
                            return r;
                        // The match failed here, but the end of this occurrence may begin another.
                        // After "abab" two characters are already matched, so an overlapping
                        // occurrence is still found.
                        i = overlap[prefix_len - 1];
                        if (i >= prefix_len)
                            return QMX_ERROR_BOUNDS;
                    }
                    break;
                }
                if (i == 0)
                    break;
                // The table must shorten the match, or the scan never ends.
                size_t shorter = overlap[i - 1];
                if (shorter >= i)
                    return QMX_ERROR_BOUNDS;
                i = shorter;
            }
        }
        return 0;
    }

    if (code[0] == OP_CHAR) {
        if (!has_words(st, code, 2))
            return QMX_ERROR_BOUNDS;
        // Narrowing can change the value: in 8-bit text the code 300 becomes 44, which differs
        // from it, so the search ends with no match.
        C c = static_cast<C>(code[1]);
        if (code[1] != c)
            return 0;  // a character the text cannot hold
        for (const C *q = p; q < end; q++) {
            if (*q != c)
                continue;
            forget_marks(st);
            st->start = q;
            st->current = q + 1;
            if (flags & HEADER_WHOLE_LITERAL)
                return 1;
            // The character is already matched, so the program resumes after its two words and one
            // position further on.
            int r = match(st, code + 2);
            if (r != 0)
                return r;
        }
        return 0;
    }

    if (charset != nullptr) {
        for (const C *q = p; q < end; q++) {
            // Tests only the first character, so a hit is a candidate and the matcher still runs
            // the whole program from q. The end of the slice itself is not tried.
            int held = qmx_set_contains(charset, st->code_end, *q);
            if (held < 0)
                return held;
            if (!held)
                continue;
            forget_marks(st);
            st->start = st->current = q;
            int r = match(st, code);
            if (r != 0)
                return r;
        }
        return 0;
    }

    // The upper limit is included, so a pattern that can match the empty string gets its try at
    // the end of the slice.
    for (const C *q = p; q <= last; q++) {
        forget_marks(st);
        st->start = st->current = q;
        int r = match(st, code);
        if (r != 0)
            return r;
    }
    return 0;
}

}  // namespace

// These functions read the text as unsigned char and their u-named partners as uint16_t. The
// matcher does not look at the state's charsize, so the caller has to choose the one that fits.
int qmx_match(QmxState *state, const QmxCode *code) { return Engine<unsigned char>::match(state, code); }
int qmx_umatch(QmxState *state, const QmxCode *code) { return Engine<uint16_t>::match(state, code); }
int qmx_search(QmxState *state, const QmxCode *code) { return Engine<unsigned char>::search(state, code); }
int qmx_usearch(QmxState *state, const QmxCode *code) { return Engine<uint16_t>::search(state, code); }

// Counts from state->current, and needs the program set, because the item is checked against its
// bounds.
int qmx_count_run(QmxState *state, const QmxCode *item, int maxcount) {
    return Engine<unsigned char>::count_run(state, item, maxcount);
}

int qmx_ucount_run(QmxState *state, const QmxCode *item, int maxcount) {
    return Engine<uint16_t>::count_run(state, item, maxcount);
}
