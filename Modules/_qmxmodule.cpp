// The _qmx module: the built-in half of the regular expressions. The
// script library's qmx module compiles pattern text into the program
// format of _qmxengine.hpp and hands it to compile(); the pattern objects
// made here run the engine over str, unicode and buffer subjects and build
// match objects, lists and substituted texts. Templates with backslashes
// and match.expand() call back into the library module.
//
// Everything runs under the interpreter lock: matching never gives it up.
#define UM_SOURCE_FILE "Modules/_qmxmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "_qmxengine.hpp"

#include <limits.h>
#include <stddef.h>
#include <string.h>

namespace {

// Builds pattern objects from checked programs and runs the engine over subjects, giving back
// match objects, lists, joined texts or scanners. compile() copies the code words into the pattern
// object, and the engine reads them there. A pattern method sets up a QmxState over the subject;
// the looping methods reset it, run a search and turn its start, current and marks into offsets on
// each round. Offsets, not pointers, are carried across slices and callbacks, because script code
// may move a buffer's memory and qmx_state_refresh then points the state at the new place. Match
// objects hold offsets and their own references, so they outlive the state, while a scanner keeps
// its state from step to step.
struct QmxPatternObject {
    UmObject_VAR_HEAD
    int groups;
    // With null here, no name finds a group, lastgroup is unaffected, and groupdict() gives an
    // empty dict.
    UmObject *groupindex;  // name -> number, or null
    // Read as a sequence: item lastindex is the name that a match's lastgroup reports. Null makes
    // lastgroup None.
    UmObject *indexgroup;  // number -> name, or null
    // Beyond the `pattern` attribute, its empty slice supplies the join() that puts substituted
    // texts together (join_pieces).
    UmObject *pattern;     // the source the library compiled
    int flags;
    UmObject *weakreflist;
    // Counted in 16-bit code words, not bytes; it is the item count the object was allocated with.
    int codesize;
    // The array runs on past the declared one element: tp_basicsize stops at this field and
    // codesize words are allocated behind it. A QmxState points straight into this storage, so the
    // pattern has to stay alive as long as any state that runs it.
    QmxCode code[1];
};

// The record of one successful match. It stores character offsets instead of pointers, so it stays
// valid after the state is released or a buffer subject moves. The group texts are not stored:
// they are sliced from the subject each time they are asked for.
struct QmxMatchObject {
    UmObject_VAR_HEAD
    UmObject *string;
    // Cache of the `regs` tuple, null until it is first read.
    UmObject *regs;
    QmxPatternObject *pattern;
    int pos, endpos;
    int lastindex;
    // One more than the pattern's own count, so the valid group numbers are 0 to groups - 1.
    int groups;  // group 0 included
    // Holds 2 * groups offsets: group g starts at mark[2 * g] and ends at mark[2 * g + 1], with -1
    // in both when it took no part. With two groups in the pattern, groups is 3 and six ints are
    // allocated.
    int mark[1];
};

// A matching state kept between calls, so that each step goes on from where the one before left
// `start`.
struct QmxScannerObject {
    UmObject_HEAD
    UmObject *pattern;
    // Owns a reference to the subject and the engine's heap storage; qmx_state_fini gives back
    // both. Its program pointers lead into the pattern's code array, which is why the scanner also
    // holds the pattern.
    QmxState state;
};

extern UmTypeObject Pattern_Type;
extern UmTypeObject Match_Type;
extern UmTypeObject Scanner_Type;

const char internal_error[] = "internal error in regular expression engine";

// ---------------------------------------------------------------------------
// Subjects

struct TextView {
    const void *data;
    int length;  // in characters
    int charsize;
};

// The characters of a subject: a unicode object's code units, or the one
// segment of a buffer read as bytes or as 16-bit units. 0, or -1 with
// TypeError (or the error of the size query).
int qmx_text_view(UmObject *obj, TextView *view) {
    // Unicode objects are taken first and measured in code units of two bytes, so the buffer rules
    // below do not apply to them.
    if (UmUnicode_Check(obj)) {
        view->data = UmUnicode_AS_UNICODE(obj);
        view->length = UmUnicode_GET_SIZE(obj);
        view->charsize = 2;
        return 0;
    }
    UmBufferProcs *buffer = obj->ob_type->tp_as_buffer;
    // A single segment is required because the engine steps through the text with plain pointers,
    // from one end to the other.
    if (buffer == nullptr || buffer->bf_getreadbuffer == nullptr || buffer->bf_getsegcount == nullptr ||
        buffer->bf_getsegcount(obj, nullptr) != 1) {
        UmErr_SetString(UmExc_TypeError, "expected string or buffer");
        return -1;
    }
    void *data;
    int bytes = buffer->bf_getreadbuffer(obj, 0, &data);
    if (bytes < 0) {
        UmErr_SetString(UmExc_TypeError, "buffer has negative size");
        return -1;
    }
    // The engine's stand-in for the storage of an empty text, so that a
    // state taken again (qmx_state_refresh) finds the same address.
    view->data = data == nullptr && bytes == 0 ? qmx_no_text : data;
    if (UmString_Check(obj)) {
        // The str's own bytes: a subclass's __len__ says nothing about
        // how far its buffer reaches.
        view->length = bytes;
        view->charsize = 1;
        return 0;
    }
    int length = UmObject_Size(obj);
    if (length < 0 && UmErr_Occurred())
        return -1;
    // The object's own length decides the character width. Ten bytes with length 10 are read as
    // bytes, ten bytes with length 5 as 16-bit units, and twelve bytes with length 3 are refused.
    // An empty buffer meets the first test and counts as bytes. The doubling is done in long long
    // so that a large length cannot overflow int.
    if (length == bytes) {
        view->charsize = 1;
    } else if (2LL * length == bytes) {
        view->charsize = 2;
    } else {
        UmErr_SetString(UmExc_TypeError, "buffer size mismatch");
        return -1;
    }
    view->length = length;
    return 0;
}

// Sets the state up over `string` from pos to endpos for the pattern.
// 0, or -1 with the error set and nothing held.
int qmx_state_init(QmxState *state, QmxPatternObject *pattern, UmObject *string, int pos, int endpos) {
    TextView view;
    // The state is cleared on failure too, so that callers can hand it to qmx_state_fini whether
    // or not this worked.
    if (qmx_text_view(string, &view) < 0) {
        memset(state, 0, sizeof *state);
        return -1;
    }
    qmx_state_setup(state, view.data, view.length, view.charsize, pos, endpos, pattern->flags);
    qmx_state_set_program(state, pattern->code, static_cast<size_t>(pattern->codesize));
    state->budget = qmx_module_budget;
    // The state takes its own reference, given back by qmx_state_fini. It is taken after the
    // setup, which clears the whole record and would wipe an earlier `string`.
    Um_INCREF(string);
    state->string = string;
    return 0;
}

// The heap storage goes first and the subject last, since the state's positions point into the
// subject's text. Um_CLEAR leaves `string` null.
void qmx_state_fini(QmxState *state) {
    qmx_state_release(state);
    Um_CLEAR(state->string);
}

inline int length_of(const QmxState *st) {
    return static_cast<int>((static_cast<const char *>(st->text_end) - static_cast<const char *>(st->beginning)) /
                            st->charsize);
}

// A position of the state as a character offset from the subject's start.
inline int offset_of(const QmxState *st, const void *p) {
    // Pointers are byte addresses, so the distance is divided by the character width: 6 bytes into
    // a 16-bit text is offset 3.
    return static_cast<int>((static_cast<const char *>(p) - static_cast<const char *>(st->beginning)) /
                            st->charsize);
}

// The product is formed in ptrdiff_t, because the byte distance of a long 16-bit text can exceed
// the range of int. Callers pass either a pointer of the current view or `beginning` with a saved
// offset.
inline const void *advance(const QmxState *st, const void *p, int chars) {
    return static_cast<const char *>(p) + static_cast<ptrdiff_t>(chars) * st->charsize;
}

// Script code (a filter, a slice of a subclass, whatever ran between two
// scanner steps) may have changed a mutable buffer subject: its memory may
// have moved or gone. Takes the view again and points the state at it.
// 0, or -1 with an error when the subject no longer has the same length.
int qmx_state_refresh(QmxState *st) {
    // Exact str and unicode objects cannot change, so their storage stays where it is. Subclasses
    // and other buffers are looked at again.
    if (UmString_CheckExact(st->string) || UmUnicode_CheckExact(st->string))
        return 0;
    TextView view;
    if (qmx_text_view(st->string, &view) < 0)
        return -1;
    // Saved offsets and the slice end are meaningful only for the same number of characters of the
    // same width, so any difference ends the operation with an error instead of adjusting them.
    if (view.charsize != st->charsize || view.length != length_of(st)) {
        UmErr_SetString(UmExc_RuntimeError, "the subject changed size during the match");
        return -1;
    }
    if (view.data != st->beginning) {
        const char *old_base = static_cast<const char *>(st->beginning);
        const char *new_base = static_cast<const char *>(view.data);
        // Keeps each position's distance from the start of the text: with the old base at 1000 and
        // the new one at 2000, a pointer to 1006 becomes 2006. Null stays null.
        auto move = [&](const void *p) -> const void * {
            return p == nullptr ? nullptr : new_base + (static_cast<const char *>(p) - old_base);
        };
        st->current = move(st->current);
        st->start = move(st->start);
        st->end = move(st->end);
        st->text_end = move(st->text_end);
        st->beginning = view.data;
        // Group marks are dropped, not moved. Callers that still need the groups must therefore
        // have copied them with group_spans or qmx_make_match before any script code could run.
        for (const void *&m : st->mark)
            m = nullptr;
        st->lastmark = st->lastindex = -1;
    }
    return 0;
}

// Chooses the 8-bit or 16-bit engine by the width that qmx_text_view found. A match is anchored at
// `current`, while a search looks from `start` onwards and leaves `start` at the beginning of what
// it matched and `current` at its end.
int run_engine(QmxState *st, bool search) {
    const QmxCode *code = st->code_begin;
    if (st->charsize == 1)
        return search ? qmx_search(st, code) : qmx_match(st, code);
    return search ? qmx_usearch(st, code) : qmx_umatch(st, code);
}

// The error of a negative engine result; always null.
UmObject *engine_error(int status) {
    // Lack of memory and a spent budget get errors of their own. The remaining codes share one
    // message, as they mean the engine met a program or a state it could not run.
    if (status == QMX_ERROR_MEMORY)
        return UmErr_NoMemory();
    if (status == QMX_ERROR_BUDGET) {
        UmErr_SetString(UmExc_RuntimeError, "the step budget of the match ran out");
        return nullptr;
    }
    UmErr_SetString(UmExc_RuntimeError, internal_error);
    return nullptr;
}

// Moves the state's start to where the last attempt ended, one character
// further when it matched nothing. A scanner may be stepped without end,
// so the start never goes more than one character past the slice.
void step_on(QmxState *st, bool empty) {
    // The extra character after an empty match is what makes loops advance; without it the next
    // search would find the same empty match again. A match from 2 to 5 leads to a start at 5, an
    // empty one at 4 also to 5.
    const void *next = empty ? advance(st, st->current, 1) : st->current;
    const void *limit = advance(st, st->end, 1);
    // The limit is one character past the slice end, which lets a caller see that the slice is
    // used up. Since pos may lie beyond endpos, `start` can already be past the limit: with pos 5
    // and endpos 2 the limit is 3, and `start` then stays at 5 instead of moving back.
    if (next > limit && next > st->start)
        next = st->start > limit ? st->start : limit;
    st->start = next;
}

// The offsets of groups 1 .. groups after a successful engine call, two
// per group into `spans` (-1 and -1 for a group that took no part).
void group_spans(const QmxState *st, int groups, int *spans) {
    for (int g = 1; g <= groups; g++) {
        int j = 2 * g;
        // Marks above lastmark may be left over from an abandoned path, so a group counts only
        // when lastmark reaches its end mark and both marks are set. Group 2 has marks 2 and 3,
        // needs lastmark of at least 3, and is written to spans[2] and spans[3].
        bool set = st->lastmark >= j - 1 && st->mark[j - 2] != nullptr && st->mark[j - 1] != nullptr;
        spans[j - 2] = set ? offset_of(st, st->mark[j - 2]) : -1;
        spans[j - 1] = set ? offset_of(st, st->mark[j - 1]) : -1;
    }
}

// A method of the table bound to `op`, or null with no error set: the
// attributes of these types come after their methods.
UmObject *find_method(UmMethodDef *methods, UmObject *op, const char *name) {
    // The failed lookup sets an error that has to be cleared, or it would still be pending when
    // the caller goes on to find the name among its attributes.
    UmObject *method = UmCFunction_FindMethod(methods, op, name);
    if (method == nullptr)
        UmErr_Clear();
    return method;
}

// ---------------------------------------------------------------------------
// Match objects

// The match after an engine call that gave `status`: a new match object,
// None, or null with the error set.
UmObject *qmx_make_match(QmxPatternObject *pattern, QmxState *st, int status) {
    if (status == 0)
        Um_RETURN_NONE;
    if (status < 0)
        return engine_error(status);
    // Group 0, the whole match, is added to the pattern's groups, and each group takes two ints.
    int groups = pattern->groups + 1;
    QmxMatchObject *m = UmObject_GC_NewVar(QmxMatchObject, &Match_Type, 2 * groups);
    if (m == nullptr)
        return nullptr;
    Um_INCREF(pattern);
    m->pattern = pattern;
    Um_INCREF(st->string);
    m->string = st->string;
    m->regs = nullptr;
    m->groups = groups;
    // Group 0 comes from start and current, as the marks cover the numbered groups only.
    // group_spans then fills the array from the third int on.
    m->mark[0] = offset_of(st, st->start);
    m->mark[1] = offset_of(st, st->current);
    group_spans(st, pattern->groups, m->mark + 2);
    m->pos = st->pos;
    m->endpos = st->endpos;
    m->lastindex = st->lastindex;
    // Tracking comes last, when all fields are filled in, because the collector may visit the
    // object from then on.
    UmObject_GC_Track(m);
    return reinterpret_cast<UmObject *>(m);
}

// The group number an argument names, or -1 (group index rule).
int group_index(QmxMatchObject *self, UmObject *arg) {
    // Integers are taken as they are, even negative ones, and checked_group does the range test.
    // Other arguments are looked up as keys in groupindex.
    if (UmInt_Check(arg))
        return static_cast<int>(UmInt_AsLong(arg));
    if (self->pattern->groupindex == nullptr)
        return -1;
    UmObject *found = UmObject_GetItem(self->pattern->groupindex, arg);
    // A failed lookup, whatever its error, is turned into -1, so that the script sees the
    // IndexError of checked_group instead of a KeyError or TypeError.
    if (found == nullptr) {
        UmErr_Clear();
        return -1;
    }
    int index = UmInt_Check(found) ? static_cast<int>(UmInt_AsLong(found)) : -1;
    Um_DECREF(found);
    return index;
}

// The group an argument names, or -1 with IndexError.
int checked_group(QmxMatchObject *self, UmObject *arg) {
    int index = group_index(self, arg);
    if (index < 0 || index >= self->groups) {
        UmErr_SetString(UmExc_IndexError, "no such group");
        return -1;
    }
    return index;
}

// The text of group g (a slice of the subject), or `unset` when the group
// took no part.
UmObject *group_text(QmxMatchObject *self, int g, UmObject *unset) {
    // Testing the start alone is enough, since group_spans sets both offsets to -1 together. A
    // group that matched the empty text has equal offsets of 0 or more and gives an empty slice,
    // not `unset`.
    if (self->mark[2 * g] < 0) {
        Um_INCREF(unset);
        return unset;
    }
    return UmSequence_GetSlice(self->string, self->mark[2 * g], self->mark[2 * g + 1]);
}

UmObject *group_text_of(QmxMatchObject *self, UmObject *arg, UmObject *unset) {
    int g = checked_group(self, arg);
    return g < 0 ? nullptr : group_text(self, g, unset);
}

UmObject *match_group(UmObject *op, UmObject *args) {
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    int n = UmTuple_GET_SIZE(args);
    // The number of arguments shapes the result: none gives the whole match, one gives that
    // group's text, and more give a tuple in argument order.
    if (n == 0)
        return group_text(self, 0, Um_None);
    if (n == 1)
        return group_text_of(self, UmTuple_GET_ITEM(args, 0), Um_None);
    UmRef result(UmTuple_New(n));
    if (!result)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *item = group_text_of(self, UmTuple_GET_ITEM(args, i), Um_None);
        if (item == nullptr)
            return nullptr;
        // The tuple takes over the reference, so `item` is not released here. On an early return,
        // the tuple's own release frees the items placed so far.
        UmTuple_SET_ITEM(result.get(), i, item);
    }
    return result.release();
}

// start, end and span: the group's offsets by `which` (0 start, 1 end,
// 2 both).
template <int which>
UmObject *match_offsets(UmObject *op, UmObject *args) {
    static const char *const formats[] = {"|O:start", "|O:end", "|O:span"};
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    UmObject *arg = nullptr;
    if (!UmArg_ParseTuple(args, formats[which], &arg))
        return nullptr;
    int g = 0;
    // Without an argument g stays 0, the whole match. A group that took no part gives -1, or the
    // pair (-1, -1) from span.
    if (arg != nullptr && (g = checked_group(self, arg)) < 0)
        return nullptr;
    if (which == 2)
        return Um_BuildValue("(ii)", self->mark[2 * g], self->mark[2 * g + 1]);
    return UmInt_FromLong(self->mark[2 * g + which]);
}

UmObject *match_groups(UmObject *op, UmObject *args, UmObject *kw) {
    static const char *const kwlist[] = {"default", nullptr};
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    UmObject *unset = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|O:groups", kwlist, &unset))
        return nullptr;
    // Group 0 is left out, so a pattern without groups gives an empty tuple. Group g goes to slot
    // g - 1.
    UmRef result(UmTuple_New(self->groups - 1));
    if (!result)
        return nullptr;
    for (int g = 1; g < self->groups; g++) {
        UmObject *item = group_text(self, g, unset);
        if (item == nullptr)
            return nullptr;
        UmTuple_SET_ITEM(result.get(), g - 1, item);
    }
    return result.release();
}

UmObject *match_groupdict(UmObject *op, UmObject *args, UmObject *kw) {
    static const char *const kwlist[] = {"default", nullptr};
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    UmObject *unset = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|O:groupdict", kwlist, &unset))
        return nullptr;
    UmRef result(UmDict_New());
    // One return serves two cases: release() gives null when the dict could not be made, and the
    // empty dict when the pattern names no groups.
    if (!result || self->pattern->groupindex == nullptr)
        return result.release();
    UmRef keys(UmObject_CallMethod(self->pattern->groupindex, "keys", nullptr));
    if (!keys)
        return nullptr;
    int n = UmObject_Size(keys.get());
    if (n < 0)
        return nullptr;
    // keys() is script-visible and may give any sequence, so size and items are read through the
    // general calls and each item is checked. A key whose value is no valid group number ends the
    // call with IndexError.
    for (int i = 0; i < n; i++) {
        UmRef key(UmSequence_GetItem(keys.get(), i));
        if (!key)
            return nullptr;
        UmRef value(group_text_of(self, key.get(), unset));
        if (!value || UmDict_SetItem(result.get(), key.get(), value.get()) < 0)
            return nullptr;
    }
    return result.release();
}

// Calls function `name` of the script library's qmx module with `args`,
// which is released here (also on failure); a null `args` is a failure.
UmObject *qmx_call_library(const char *module_name, const char *name, UmObject *args) {
    // Ownership is taken before the null test, so callers can pass the result of Um_BuildValue
    // directly: a failed build comes in as null and its error is passed on.
    UmRef owned_args(args);
    if (args == nullptr)
        return nullptr;
    UmRef module_str(UmString_FromString(module_name));
    if (!module_str)
        return nullptr;
    UmRef module(UmImport_Import(module_str.get()));
    if (!module)
        return nullptr;
    UmRef function(UmObject_GetAttrString(module.get(), name));
    if (!function)
        return nullptr;
    // The references to the module and the function are held until the call returns.
    return UmObject_CallObject(function.get(), args);
}

UmObject *match_expand(UmObject *op, UmObject *args) {
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    UmObject *templ;
    if (!UmArg_ParseTuple(args, "O:expand", &templ))
        return nullptr;
    return qmx_call_library("qmx", "_expand", Um_BuildValue("OOO", self->pattern, self, templ));
}

UmObject *match_copy(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_TypeError, "cannot copy this match object");
    return nullptr;
}

UmObject *match_deepcopy(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_TypeError, "cannot deepcopy this match object");
    return nullptr;
}

UmMethodDef match_methods[] = {
    {"group", UmCFunction_CAST(match_group), METH_VARARGS, nullptr},
    {"start", UmCFunction_CAST(match_offsets<0>), METH_VARARGS, nullptr},
    {"end", UmCFunction_CAST(match_offsets<1>), METH_VARARGS, nullptr},
    {"span", UmCFunction_CAST(match_offsets<2>), METH_VARARGS, nullptr},
    {"groups", UmCFunction_CAST(match_groups), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"groupdict", UmCFunction_CAST(match_groupdict), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"expand", UmCFunction_CAST(match_expand), METH_VARARGS, nullptr},
    {"__copy__", UmCFunction_CAST(match_copy), METH_VARARGS, nullptr},
    {"__deepcopy__", UmCFunction_CAST(match_deepcopy), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

UmObject *match_regs(QmxMatchObject *self) {
    // The tuple is built on first use and kept. That is sound because the offsets do not change
    // after the match is made. It is stored only when complete, so a failure half way leaves the
    // cache null and a later read tries again.
    if (self->regs == nullptr) {
        UmRef regs(UmTuple_New(self->groups));
        if (!regs)
            return nullptr;
        for (int g = 0; g < self->groups; g++) {
            UmObject *pair = Um_BuildValue("(ii)", self->mark[2 * g], self->mark[2 * g + 1]);
            if (pair == nullptr)
                return nullptr;
            UmTuple_SET_ITEM(regs.get(), g, pair);
        }
        self->regs = regs.release();
    }
    Um_INCREF(self->regs);
    return self->regs;
}

UmObject *match_getattr(UmObject *op, char *name) {
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    // Methods are looked up before attributes.
    if (UmObject *method = find_method(match_methods, op, name))
        return method;
    if (strcmp(name, "lastindex") == 0) {
        // -1 stands for no group and is shown to scripts as None.
        if (self->lastindex >= 0)
            return UmInt_FromLong(self->lastindex);
        Um_RETURN_NONE;
    }
    if (strcmp(name, "lastgroup") == 0) {
        if (self->pattern->indexgroup != nullptr && self->lastindex >= 0) {
            UmObject *name_obj = UmSequence_GetItem(self->pattern->indexgroup, self->lastindex);
            if (name_obj != nullptr)
                return name_obj;
            // An index that the sequence does not hold is no error for the script: the lookup's
            // exception is cleared and the answer is None.
            UmErr_Clear();
        }
        Um_RETURN_NONE;
    }
    if (strcmp(name, "string") == 0) {
        Um_INCREF(self->string);
        return self->string;
    }
    if (strcmp(name, "regs") == 0)
        return match_regs(self);
    if (strcmp(name, "re") == 0) {
        Um_INCREF(self->pattern);
        return reinterpret_cast<UmObject *>(self->pattern);
    }
    if (strcmp(name, "pos") == 0)
        return UmInt_FromLong(self->pos);
    if (strcmp(name, "endpos") == 0)
        return UmInt_FromLong(self->endpos);
    UmErr_SetString(UmExc_AttributeError, name);
    return nullptr;
}

void match_dealloc(UmObject *op) {
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    // The object leaves the collector's lists before its fields are released, because releasing
    // them can run code that starts a collection. The trashcan macros bound the stack depth when
    // long chains of containers are freed.
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    Um_XDECREF(self->regs);
    Um_XDECREF(self->string);
    Um_XDECREF(self->pattern);
    UmObject_GC_Del(self);
    Um_TRASHCAN_SAFE_END(self)
}

int match_traverse(UmObject *op, visitproc visit, void *arg) {
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    Um_VISIT(self->regs);
    Um_VISIT(self->string);
    Um_VISIT(self->pattern);
    return 0;
}

int match_clear(UmObject *op) {
    QmxMatchObject *self = reinterpret_cast<QmxMatchObject *>(op);
    // Only the cache is dropped, and match_regs can build it again. The methods use `string` and
    // `pattern` without a null test, so those two stay until the object is freed.
    Um_CLEAR(self->regs);
    return 0;
}

// The basic size ends where `mark` begins, and each item adds one int, which fits the 2 * groups
// items that qmx_make_match asks for.
UmTypeObject Match_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_qmx.QMX_Match",
    .tp_basicsize = static_cast<int>(offsetof(QmxMatchObject, mark)),
    .tp_itemsize = sizeof(int),
    .tp_dealloc = match_dealloc,
    .tp_getattr = match_getattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = match_traverse,
    .tp_clear = match_clear,
};

// ---------------------------------------------------------------------------
// Pattern objects

// A state over the pattern's subject for one method call; released on
// every way out.
class CallState {
public:
    QmxState st;
    // The constructor sets nothing but `string`. init() must therefore be called before the object
    // goes out of scope, as it fills or clears the rest of the state that the destructor hands to
    // the engine for release.
    CallState() { st.string = nullptr; }
    ~CallState() { qmx_state_fini(&st); }
    CallState(const CallState &) = delete;
    CallState &operator=(const CallState &) = delete;
    bool init(QmxPatternObject *pattern, UmObject *string, int pos, int endpos) {
        return qmx_state_init(&st, pattern, string, pos, endpos) == 0;
    }
};

// The subject's keyword here is `pattern`, while findall and split call theirs `source`. Scripts
// that pass it by keyword depend on these spellings.
const char *const match_kwlist[] = {"pattern", "pos", "endpos", nullptr};

template <bool search>
UmObject *pattern_match(UmObject *op, UmObject *args, UmObject *kw) {
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    UmObject *string;
    // INT_MAX stands for the end of the subject: the setup clamps it to the length.
    int pos = 0, endpos = INT_MAX;
    if (!UmArg_ParseTupleAndKeywords(args, kw, search ? "O|ii:search" : "O|ii:match", match_kwlist, &string,
                                     &pos, &endpos))
        return nullptr;
    CallState cs;
    if (!cs.init(self, string, pos, endpos))
        return nullptr;
    int status = run_engine(&cs.st, search);
    // The match is made before `cs` goes out of scope, while the subject is still held by the
    // state.
    return qmx_make_match(self, &cs.st, status);
}

// The slice subject[i:j] of the state's subject, the view taken again
// afterwards (a subclass's slicing is script code).
UmObject *subject_slice(QmxState *st, int i, int j) {
    UmObject *slice = UmSequence_GetSlice(st->string, i, j);
    // When the refresh fails, the slice is dropped and null returned with the error set, so
    // callers have a single failure test. After a success the state's pointers are current again,
    // but its marks may be gone.
    if (slice != nullptr && qmx_state_refresh(st) < 0)
        Um_CLEAR(slice);
    return slice;
}

// The text of a group by its span: `unset` (a new reference) when it took
// no part, or the subject's empty slice when `unset` is null.
UmObject *span_text(QmxState *st, const int *span, UmObject *unset) {
    if (span[0] < 0) {
        // findall passes null here so that its lists hold only texts, while split passes None to
        // mark groups that took no part.
        if (unset == nullptr)
            return subject_slice(st, 0, 0);
        Um_INCREF(unset);
        return unset;
    }
    return subject_slice(st, span[0], span[1]);
}

UmObject *pattern_findall(UmObject *op, UmObject *args, UmObject *kw) {
    static const char *const kwlist[] = {"source", "pos", "endpos", nullptr};
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    UmObject *string;
    int pos = 0, endpos = INT_MAX;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "O|ii:findall", kwlist, &string, &pos, &endpos))
        return nullptr;
    CallState cs;
    QmxState *st = &cs.st;
    if (!cs.init(self, string, pos, endpos))
        return nullptr;
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    // The slice end itself is still tried, as an empty match may lie there. For a pattern of zero
    // or more a's on "baa", the matches are 0 to 0, 1 to 3 and 3 to 3, giving "", "aa" and "".
    // step_on then puts `start` at 4, past the end, and the loop stops.
    while (st->start <= st->end) {
        qmx_state_reset(st);
        int status = run_engine(st, true);
        if (status == 0)
            break;
        if (status < 0)
            return engine_error(status);
        // The offsets are read before any slicing can move the subject.
        int b = offset_of(st, st->start), e = offset_of(st, st->current);
        bool empty = b == e;
        UmRef item;
        // The shape of an entry depends on the group count: the whole match for none, the group's
        // text for one, and a tuple of all group texts for more.
        if (self->groups == 0) {
            item = UmRef(subject_slice(st, b, e));
        } else {
            // The spans are copied first: a slice may refresh the state.
            int spans[2 * QMX_MAX_GROUPS];
            group_spans(st, self->groups, spans);
            if (self->groups == 1) {
                item = UmRef(span_text(st, spans, nullptr));
            } else {
                item = UmRef(UmTuple_New(self->groups));
                if (!item)
                    return nullptr;
                for (int g = 0; g < self->groups; g++) {
                    UmObject *text = span_text(st, spans + 2 * g, nullptr);
                    if (text == nullptr)
                        return nullptr;
                    UmTuple_SET_ITEM(item.get(), g, text);
                }
            }
        }
        if (!item || UmList_Append(list.get(), item.get()) < 0)
            return nullptr;
        // `current` is rebuilt from the saved offset, because slicing may have moved the text
        // since the search. step_on works from it.
        st->current = advance(st, st->beginning, e);
        step_on(st, empty);
    }
    return list.release();
}

UmObject *pattern_split(UmObject *op, UmObject *args, UmObject *kw) {
    static const char *const kwlist[] = {"source", "maxsplit", nullptr};
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    UmObject *string;
    int maxsplit = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "O|i:split", kwlist, &string, &maxsplit))
        return nullptr;
    CallState cs;
    QmxState *st = &cs.st;
    if (!cs.init(self, string, 0, INT_MAX))
        return nullptr;
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    int n = 0;
    int last = 0;
    // A negative maxsplit skips the loop and gives the whole subject as one piece; 0 sets no
    // limit, and a positive value caps the splits at line ends of the loop.
    while (maxsplit >= 0) {
        qmx_state_reset(st);
        int status = run_engine(st, true);
        if (status == 0)
            break;
        if (status < 0)
            return engine_error(status);
        int b = offset_of(st, st->start), e = offset_of(st, st->current);
        // Empty matches do not split. The search is tried again one character further, or given up
        // when the last piece already ends at the end of the subject. No slicing has run in this
        // round, so `start` can be advanced directly.
        if (b == e) {
            if (last == st->endpos)
                break;
            st->start = advance(st, st->start, 1);
            continue;
        }
        // Sized for the largest group count that compile() accepts, two offsets per group.
        int spans[2 * QMX_MAX_GROUPS];
        group_spans(st, self->groups, spans);
        UmRef piece(subject_slice(st, last, b));
        if (!piece || UmList_Append(list.get(), piece.get()) < 0)
            return nullptr;
        // Group texts go into the list between the pieces. Splitting "a,b" at a comma captured by
        // a group matches 1 to 2 and gives "a", ",", and finally "b".
        for (int g = 0; g < self->groups; g++) {
            UmRef text(span_text(st, spans + 2 * g, Um_None));
            if (!text || UmList_Append(list.get(), text.get()) < 0)
                return nullptr;
        }
        n++;
        last = e;
        st->start = advance(st, st->beginning, e);
        if (maxsplit != 0 && n >= maxsplit)
            break;
    }
    // The remainder is added even when it is empty, so a subject that ends in a separator yields
    // an empty last piece, and one without any separator comes back as a single entry.
    UmRef rest(subject_slice(st, last, st->endpos));
    if (!rest || UmList_Append(list.get(), rest.get()) < 0)
        return nullptr;
    return list.release();
}

// Whether `templ` is a text without any backslash (its text view's error
// is cleared: such a template goes to the library).
bool literal_template(UmObject *templ) {
    TextView view;
    if (qmx_text_view(templ, &view) < 0) {
        UmErr_Clear();
        return false;
    }
    // One-byte texts can be searched in a single call; 16-bit texts are compared unit by unit,
    // since a byte equal to a backslash may be half of another character. An empty template holds
    // no backslash and is literal.
    if (view.charsize == 1)
        return memchr(view.data, '\\', static_cast<size_t>(view.length)) == nullptr;
    const uint16_t *units = static_cast<const uint16_t *>(view.data);
    for (int i = 0; i < view.length; i++)
        if (units[i] == '\\')
            return false;
    return true;
}

// The pieces joined: the source's empty slice for none, the one piece
// itself, else that empty slice's join of them.
UmObject *join_pieces(QmxPatternObject *self, UmObject *pieces) {
    int n = UmList_GET_SIZE(pieces);
    // Returning a lone piece avoids both the slice and the join.
    if (n == 1) {
        UmObject *only = UmList_GET_ITEM(pieces, 0);
        Um_INCREF(only);
        return only;
    }
    // The empty text is cut from the pattern's source, so it is that object's type whose join() is
    // used. release() serves both outcomes here: null for a failed slice and the empty text when
    // there are no pieces.
    UmRef empty(UmSequence_GetSlice(self->pattern, 0, 0));
    if (!empty || n == 0)
        return empty.release();
    UmRef join(UmObject_GetAttrString(empty.get(), "join"));
    if (!join)
        return nullptr;
    return UmObject_CallFunction(join.get(), "(O)", pieces);
}

UmObject *qmx_substitute(QmxPatternObject *self, UmObject *templ, UmObject *string, int count, bool want_count) {
    UmRef filter;
    bool function;
    // Three kinds of replacement are told apart: a callable is called with each match, a text
    // without backslashes is inserted as it is, and anything else goes to the library's _subx,
    // whose answer may be a callable or a fixed value.
    if (UmCallable_Check(templ)) {
        Um_INCREF(templ);
        filter = UmRef(templ);
        function = true;
    } else if (literal_template(templ)) {
        Um_INCREF(templ);
        filter = UmRef(templ);
        function = false;
    } else {
        filter = UmRef(qmx_call_library("qmx", "_subx", Um_BuildValue("OO", self, templ)));
        if (!filter)
            return nullptr;
        function = UmCallable_Check(filter.get());
    }

    CallState cs;
    QmxState *st = &cs.st;
    if (!cs.init(self, string, 0, INT_MAX))
        return nullptr;
    UmRef pieces(UmList_New(0));
    if (!pieces)
        return nullptr;
    int n = 0, i = 0;
    // A count of 0 means no limit. With a negative count the condition fails at once and the
    // subject comes back without replacements.
    while (count == 0 || n < count) {
        qmx_state_reset(st);
        int status = run_engine(st, true);
        if (status == 0)
            break;
        if (status < 0)
            return engine_error(status);
        int b = offset_of(st, st->start), e = offset_of(st, st->current);
        // `i` is the end of the previous match. For zero or more x's replaced by "-" in "abxd",
        // the x matches 2 to 3 and the search at 3 finds an empty match touching it, which is
        // skipped. The result is "-a-b-d-". The test on n lets an empty match at offset 0 through
        // when it is the first.
        if (i >= b && b == e && n > 0) {
            // An empty match right after the previous match: no
            // replacement there.
            st->start = advance(st, st->beginning, e + 1);
            continue;
        }
        // The match is built before any slicing can move the subject.
        UmRef match;
        if (function) {
            match = UmRef(qmx_make_match(self, st, status));
            if (!match)
                return nullptr;
        }
        // The untouched text between the previous match and this one is added before the
        // replacement, which keeps the pieces in subject order.
        if (i < b) {
            UmRef piece(subject_slice(st, i, b));
            if (!piece || UmList_Append(pieces.get(), piece.get()) < 0)
                return nullptr;
        }
        UmRef replacement;
        if (function) {
            replacement = UmRef(UmObject_CallFunction(filter.get(), "(O)", match.get()));
            // The callback may have changed a mutable subject, so the state is refreshed before
            // its pointers are used again.
            if (!replacement || qmx_state_refresh(st) < 0)
                return nullptr;
        } else {
            Um_INCREF(filter.get());
            replacement = UmRef(filter.get());
        }
        // None adds no text, which deletes the match, but it still counts as a replacement below.
        if (replacement.get() != Um_None && UmList_Append(pieces.get(), replacement.get()) < 0)
            return nullptr;
        n++;
        i = e;
        // Both pointers are set from the saved offset, as the text may have moved. step_on reads
        // `current` and adds a character only when the match was empty.
        st->start = advance(st, st->beginning, e);
        st->current = st->start;
        step_on(st, b == e);
        if (count != 0 && n >= count)
            break;
    }
    // Adds the text after the last match. Without any match `i` is 0, and the whole subject
    // becomes the only piece.
    if (i < st->endpos) {
        UmRef piece(subject_slice(st, i, st->endpos));
        if (!piece || UmList_Append(pieces.get(), piece.get()) < 0)
            return nullptr;
    }
    UmObject *result = join_pieces(self, pieces.get());
    if (result == nullptr || !want_count)
        return result;
    // The N format hands the reference to `result` over to the tuple, so it is not released here.
    return Um_BuildValue("Ni", result, n);
}

template <bool want_count>
UmObject *pattern_sub(UmObject *op, UmObject *args, UmObject *kw) {
    static const char *const kwlist[] = {"repl", "string", "count", nullptr};
    UmObject *templ, *string;
    int count = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kw, want_count ? "OO|i:subn" : "OO|i:sub", kwlist, &templ, &string,
                                     &count))
        return nullptr;
    return qmx_substitute(reinterpret_cast<QmxPatternObject *>(op), templ, string, count, want_count);
}

UmObject *pattern_scanner(UmObject *op, UmObject *args) {
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    UmObject *string;
    int pos = 0, endpos = INT_MAX;
    if (!UmArg_ParseTuple(args, "O|ii:scanner", &string, &pos, &endpos))
        return nullptr;
    QmxScannerObject *scanner = UmObject_GC_New(QmxScannerObject, &Scanner_Type);
    if (scanner == nullptr)
        return nullptr;
    // Set to null until the reference is taken further down. The failure path frees the object
    // directly and does not run scanner_dealloc, which is right because the failed setup holds
    // nothing.
    scanner->pattern = nullptr;
    if (qmx_state_init(&scanner->state, self, string, pos, endpos) < 0) {
        UmObject_GC_Del(scanner);
        return nullptr;
    }
    Um_INCREF(self);
    // `op` and `self` are the same object, so the reference taken on `self` is the one stored
    // here. Tracking waits until both the state and this field are filled in.
    scanner->pattern = op;
    UmObject_GC_Track(scanner);
    return reinterpret_cast<UmObject *>(scanner);
}

UmObject *pattern_finditer(UmObject *op, UmObject *args) {
    UmRef scanner(pattern_scanner(op, args));
    if (!scanner)
        return nullptr;
    UmRef search(UmObject_GetAttrString(scanner.get(), "search"));
    if (!search)
        return nullptr;
    // The iterator calls the scanner's search() until it returns None. The bound method keeps the
    // scanner alive after the local reference is gone.
    return UmCallIter_New(search.get(), Um_None);
}

UmObject *pattern_copy(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_TypeError, "cannot copy this pattern object");
    return nullptr;
}

UmObject *pattern_deepcopy(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_TypeError, "cannot deepcopy this pattern object");
    return nullptr;
}

UmMethodDef pattern_methods[] = {
    {"match", UmCFunction_CAST(pattern_match<false>), METH_VARARGS | METH_KEYWORDS,
     "match(string[, pos[, endpos]]) --> match object or None."},
    {"search", UmCFunction_CAST(pattern_match<true>), METH_VARARGS | METH_KEYWORDS,
     "search(string[, pos[, endpos]]) --> match object or None."},
    {"sub", UmCFunction_CAST(pattern_sub<false>), METH_VARARGS | METH_KEYWORDS,
     "sub(repl, string[, count = 0]) --> newstring"},
    {"subn", UmCFunction_CAST(pattern_sub<true>), METH_VARARGS | METH_KEYWORDS,
     "subn(repl, string[, count = 0]) --> (newstring, number of subs)"},
    {"split", UmCFunction_CAST(pattern_split), METH_VARARGS | METH_KEYWORDS,
     "split(string[, maxsplit = 0])  --> list."},
    {"findall", UmCFunction_CAST(pattern_findall), METH_VARARGS | METH_KEYWORDS,
     "findall(string[, pos[, endpos]]) --> list."},
    {"finditer", UmCFunction_CAST(pattern_finditer), METH_VARARGS,
     "finditer(string[, pos[, endpos]]) --> iterator."},
    {"scanner", UmCFunction_CAST(pattern_scanner), METH_VARARGS, nullptr},
    {"__copy__", UmCFunction_CAST(pattern_copy), METH_VARARGS, nullptr},
    {"__deepcopy__", UmCFunction_CAST(pattern_deepcopy), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

UmObject *pattern_getattr(UmObject *op, char *name) {
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    if (UmObject *method = find_method(pattern_methods, op, name))
        return method;
    if (strcmp(name, "pattern") == 0) {
        Um_INCREF(self->pattern);
        return self->pattern;
    }
    if (strcmp(name, "flags") == 0)
        return UmInt_FromLong(self->flags);
    if (strcmp(name, "groups") == 0)
        return UmInt_FromLong(self->groups);
    // A null groupindex falls through to the AttributeError instead of being shown as None.
    if (strcmp(name, "groupindex") == 0 && self->groupindex != nullptr) {
        Um_INCREF(self->groupindex);
        return self->groupindex;
    }
    UmErr_SetString(UmExc_AttributeError, name);
    return nullptr;
}

void pattern_dealloc(UmObject *op) {
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    // Untracking comes before the teardown, and weak references are cleared while the fields are
    // still whole, because their callbacks may run script code.
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    if (self->weakreflist != nullptr)
        UmObject_ClearWeakRefs(op);
    Um_XDECREF(self->pattern);
    Um_XDECREF(self->groupindex);
    Um_XDECREF(self->indexgroup);
    UmObject_GC_Del(self);
    Um_TRASHCAN_SAFE_END(self)
}

int pattern_traverse(UmObject *op, visitproc visit, void *arg) {
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    Um_VISIT(self->pattern);
    Um_VISIT(self->groupindex);
    Um_VISIT(self->indexgroup);
    return 0;
}

int pattern_clear(UmObject *op) {
    QmxPatternObject *self = reinterpret_cast<QmxPatternObject *>(op);
    // Both fields may be null at any time, and their users test for it. The source is kept, since
    // the `pattern` attribute and join_pieces read it without a test.
    Um_CLEAR(self->groupindex);
    Um_CLEAR(self->indexgroup);
    return 0;
}

// The basic size ends where `code` begins and each item adds one code word. The weak list offset
// is what lets scripts hold weak references to patterns.
UmTypeObject Pattern_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_qmx.QMX_Pattern",
    .tp_basicsize = static_cast<int>(offsetof(QmxPatternObject, code)),
    .tp_itemsize = sizeof(QmxCode),
    .tp_dealloc = pattern_dealloc,
    .tp_getattr = pattern_getattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "Compiled regular expression objects",
    .tp_traverse = pattern_traverse,
    .tp_clear = pattern_clear,
    .tp_weaklistoffset = offsetof(QmxPatternObject, weakreflist),
};

// ---------------------------------------------------------------------------
// Scanners

template <bool search>
UmObject *scanner_step(UmObject *op, UmObject *) {
    QmxScannerObject *self = reinterpret_cast<QmxScannerObject *>(op);
    QmxState *st = &self->state;
    // Script code may have run since the previous step, so the view is taken again before any
    // pointer of the state is used. On failure `start` is left as it was.
    if (qmx_state_refresh(st) < 0)
        return nullptr;
    qmx_state_reset(st);
    int status = run_engine(st, search);
    // Made before `start` moves, as the match's offsets are read from `start` and `current`.
    UmObject *match = qmx_make_match(reinterpret_cast<QmxPatternObject *>(self->pattern), st, status);
    // After a match the next step begins at its end, or one character later if it was empty. After
    // a failed attempt or an engine error, it begins one character past where `current` was left.
    // In both cases step_on keeps `start` from running ever further past the slice.
    if (status > 0) {
        step_on(st, st->current == st->start);
    } else {
        st->start = st->current;
        step_on(st, true);
    }
    return match;
}

UmMethodDef scanner_methods[] = {
    {"match", UmCFunction_CAST(scanner_step<false>), METH_VARARGS, nullptr},
    {"search", UmCFunction_CAST(scanner_step<true>), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

UmObject *scanner_getattr(UmObject *op, char *name) {
    QmxScannerObject *self = reinterpret_cast<QmxScannerObject *>(op);
    if (UmObject *method = find_method(scanner_methods, op, name))
        return method;
    if (strcmp(name, "pattern") == 0) {
        Um_INCREF(self->pattern);
        return self->pattern;
    }
    UmErr_SetString(UmExc_AttributeError, name);
    return nullptr;
}

void scanner_dealloc(UmObject *op) {
    QmxScannerObject *self = reinterpret_cast<QmxScannerObject *>(op);
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    qmx_state_fini(&self->state);
    Um_XDECREF(self->pattern);
    UmObject_GC_Del(self);
    Um_TRASHCAN_SAFE_END(self)
}

int scanner_traverse(UmObject *op, visitproc visit, void *arg) {
    QmxScannerObject *self = reinterpret_cast<QmxScannerObject *>(op);
    // The reference to the subject lies inside the embedded state, but it belongs to this object
    // and has to be reported to the collector like its own fields.
    Um_VISIT(self->state.string);
    Um_VISIT(self->pattern);
    return 0;
}

UmTypeObject Scanner_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_qmx.QMX_Scanner",
    .tp_basicsize = sizeof(QmxScannerObject),
    .tp_itemsize = 0,
    .tp_dealloc = scanner_dealloc,
    .tp_getattr = scanner_getattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = scanner_traverse,
};

// ---------------------------------------------------------------------------
// Module functions

UmObject *qmx_compile(UmObject *, UmObject *args) {
    UmObject *pattern, *code;
    int flags, groups = 0;
    UmObject *groupindex = nullptr, *indexgroup = nullptr;
    if (!UmArg_ParseTuple(args, "OiO!|iOO", &pattern, &flags, &UmList_Type, &code, &groups, &groupindex,
                          &indexgroup))
        return nullptr;
    int n = UmList_GET_SIZE(code);
    QmxPatternObject *self = UmObject_GC_NewVar(QmxPatternObject, &Pattern_Type, n);
    if (self == nullptr)
        return nullptr;
    // The object's memory is not cleared by this function otherwise, so each field gets a value.
    // Until the end it stays untracked and holds no references, which is why the failure paths
    // below can free it with UmObject_GC_Del alone.
    self->pattern = self->groupindex = self->indexgroup = nullptr;
    self->weakreflist = nullptr;
    self->codesize = n;
    // Every item is converted, even after one fails.
    for (int i = 0; i < n; i++) {
        UmObject *item = UmList_GET_ITEM(code, i);
        unsigned long value = UmInt_Check(item) ? static_cast<unsigned long>(UmInt_AsLong(item))
                                                : UmLong_AsUnsignedLong(item);
        self->code[i] = static_cast<QmxCode>(value);
    }
    // One test after the loop catches a failed conversion of any item; the error of the failing
    // item is passed on.
    if (UmErr_Occurred()) {
        UmObject_GC_Del(self);
        return nullptr;
    }
    // The limit protects the fixed span arrays in findall and split, which have room for
    // QMX_MAX_GROUPS groups.
    if (groups < 0 || groups > QMX_MAX_GROUPS) {
        UmObject_GC_Del(self);
        UmErr_Format(UmExc_RuntimeError, "invalid compiled pattern: %d groups (at most %d)", groups,
                     QMX_MAX_GROUPS);
        return nullptr;
    }
    // The check runs on the object's own copy of the words, so changing the script's list
    // afterwards cannot alter a program that has passed.
    QmxCheck check = qmx_check_program(self->code, static_cast<size_t>(n), groups);
    if (check.what != nullptr) {
        UmObject_GC_Del(self);
        // Running out of memory is reported through the same field as a bad program, so its text
        // is compared first to raise MemoryError instead of blaming the pattern.
        if (strcmp(check.what, "out of memory") == 0)
            return UmErr_NoMemory();
        UmErr_Format(UmExc_RuntimeError, "invalid compiled pattern: %s (code word %d)", check.what,
                     static_cast<int>(check.at));
        return nullptr;
    }
    self->groups = groups;
    self->flags = flags;
    // The arguments are borrowed, so references are taken here, after the last point of failure.
    // The two index objects are optional and may be null.
    Um_INCREF(pattern);
    self->pattern = pattern;
    Um_XINCREF(groupindex);
    self->groupindex = groupindex;
    Um_XINCREF(indexgroup);
    self->indexgroup = indexgroup;
    UmObject_GC_Track(self);
    return reinterpret_cast<UmObject *>(self);
}

UmObject *qmx_getcodesize(UmObject *, UmObject *) { return UmInt_FromLong(QMX_CODESIZE); }

// The folded code of a character under a pattern's flags. The plain and
// locale tables take the code as an unsigned number, so negative codes
// come back unchanged; the Unicode fold reads its low 16 bits.
UmObject *qmx_getlower(UmObject *, UmObject *args) {
    int character, flags;
    if (!UmArg_ParseTuple(args, "ii", &character, &flags))
        return nullptr;
    QmxFold fold = qmx_fold_for_flags(flags);
    // Masking maps 65601 to 65 and -1 to 65535 before the fold. This comes ahead of the test for
    // negative codes, which applies to the other two modes only.
    if (fold == qmx_fold_unicode)
        return UmInt_FromLong(static_cast<long>(fold(static_cast<unsigned>(character) & 0xFFFF)));
    if (character < 0)
        return UmInt_FromLong(character);
    return UmInt_FromLong(static_cast<long>(fold(static_cast<unsigned>(character))));
}

UmMethodDef qmx_functions[] = {
    {"compile", UmCFunction_CAST(qmx_compile), METH_VARARGS, nullptr},
    {"getcodesize", UmCFunction_CAST(qmx_getcodesize), METH_VARARGS, nullptr},
    {"getlower", UmCFunction_CAST(qmx_getlower), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

constexpr UmIntConstant int_constants[] = {
    {"MAGIC", QMX_MAGIC},
    {"CODESIZE", QMX_CODESIZE},
};

constexpr UmStringConstant string_constants[] = {
    {"copyright", " QMX regular expression engine for Umbrix "},
};

// Readied once, not published: scripts reach them through the objects.
constexpr UmModuleType types[] = {
    {nullptr, &Pattern_Type},
    {nullptr, &Match_Type},
    {nullptr, &Scanner_Type},
};

const UmModuleSpec qmx_module = {
    .name = "_qmx",
    .methods = qmx_functions,
    .types = types,
    .int_constants = int_constants,
    .string_constants = string_constants,
};

}  // namespace

extern "C" void init_qmx(void) {
    // The three types are of type `type`, as the module's own record says.
    Pattern_Type.ob_type = Match_Type.ob_type = Scanner_Type.ob_type = &UmType_Type;
    // Runs after the types have been given their own type, which their initialisers leave null.
    _UmModule_FromSpec(qmx_module);
}
