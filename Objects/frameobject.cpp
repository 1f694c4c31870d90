// Frames: creation and recycling, the block stack, the conversion between
// fast locals and the locals mapping, and the script-visible attributes,
// among them the f_lineno assignment by which a trace function makes a
// running frame jump.
#define UM_SOURCE_FILE "Objects/frameobject"
#include "Umbrix.h"
#include "frameobject.h"
#include "opcode.h"
#include "structmember.h"
#include "umref.hpp"
#include "frameobject_impl.hpp"

#include <limits.h>
#include <stdint.h>

// Keeps GCC from turning a function's slot-clearing loops into calls of
// memset, which cost more for the few slots of a frame (GCC only: clang
// does not know the attribute).
#if defined(__clang__)
#define UM_CLEAR_IN_PLACE
#else
#define UM_CLEAR_IN_PLACE __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif

namespace {

// Released frames, chained through f_back.
UmFrameObject *free_list = nullptr;
int numfree = 0;

// The lookup key of the builtins in a globals dictionary.
UmObject *builtin_object = nullptr;

// Frames whose trace function is handling their "line" event.
_UmLineEventMark *line_event_marks = nullptr;

inline int frame_nfast(const UmFrameObject *f) { return f->f_nlocals + f->f_ncells + f->f_nfreevars; }

// The bytes of a code object's bytecode and their count, or null for code
// whose code string offers no single-segment buffer.
const unsigned char *code_bytes(UmCodeObject *co, int *len) {
    UmObject *code = co->co_code;
    if (UmString_CheckExact(code)) {
        *len = UmString_GET_SIZE(code);
        return (const unsigned char *)UmString_AS_STRING(code);
    }
    const void *buf;
    int n;
    if (UmObject_AsReadBuffer(code, &buf, &n) < 0) {
        UmErr_Clear();
        *len = 0;
        return nullptr;
    }
    *len = n;
    return (const unsigned char *)buf;
}

bool in_line_event(UmFrameObject *f) {
    for (_UmLineEventMark *m = line_event_marks; m != nullptr; m = m->next)
        if (m->frame == f)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line events.

void _UmFrame_EnterLineEvent(_UmLineEventMark *mark, UmFrameObject *f) {
    mark->frame = f;
    mark->prev = nullptr;
    mark->next = line_event_marks;
    if (line_event_marks != nullptr)
        line_event_marks->prev = mark;
    line_event_marks = mark;
}

void _UmFrame_LeaveLineEvent(_UmLineEventMark *mark) {
    if (mark->prev != nullptr)
        mark->prev->next = mark->next;
    else
        line_event_marks = mark->next;
    if (mark->next != nullptr)
        mark->next->prev = mark->prev;
    mark->prev = mark->next = nullptr;
}

// ---------------------------------------------------------------------------
// Attributes.

namespace {

#define OFF(x) offsetof(UmFrameObject, x)

UmMemberDef frame_memberlist[] = {
    {"f_back", T_OBJECT, OFF(f_back), READONLY, nullptr},
    {"f_code", T_OBJECT, OFF(f_code), READONLY, nullptr},
    {"f_builtins", T_OBJECT, OFF(f_builtins), READONLY, nullptr},
    {"f_globals", T_OBJECT, OFF(f_globals), READONLY, nullptr},
    {"f_lasti", T_INT, OFF(f_lasti), READONLY, nullptr},
    {"f_restricted", T_INT, OFF(f_restricted), READONLY, nullptr},
    {"f_exc_type", T_OBJECT, OFF(f_exc_type), 0, nullptr},
    {"f_exc_value", T_OBJECT, OFF(f_exc_value), 0, nullptr},
    {"f_exc_traceback", T_OBJECT, OFF(f_exc_traceback), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

#undef OFF

UmObject *frame_getlocals(UmObject *op, void *) {
    UmFrameObject *f = (UmFrameObject *)op;
    UmFrame_FastToLocals(f);
    UmObject *locals = f->f_locals != nullptr ? f->f_locals : Um_None;
    Um_INCREF(locals);
    return locals;
}

UmObject *frame_getlineno(UmObject *op, void *) {
    UmFrameObject *f = (UmFrameObject *)op;
    int lineno = f->f_trace != nullptr ? f->f_lineno : UmCode_Addr2Line(f->f_code, f->f_lasti);
    return UmInt_FromLong(lineno);
}

// The jump of a trace function: moves the frame to the first instruction
// of a line (the first line with code at or after the one asked for). Only
// jumps that keep the block stack consistent are allowed: none into the
// middle of a block, none into or out of a finally clause, none onto an
// except clause, whose code expects an exception on the stack.
int frame_setlineno(UmObject *op, UmObject *value, void *) {
    UmFrameObject *f = (UmFrameObject *)op;
    if (value == nullptr || !UmInt_Check(value)) {
        UmErr_SetString(UmExc_ValueError, "lineno must be an integer");
        return -1;
    }
    // Only during the frame's own line event is the loop at an instruction
    // boundary with its stack pointer stored in the frame, and only then does
    // it resume at the new f_lasti.
    if (f->f_trace == nullptr || f->f_stacktop == nullptr || !in_line_event(f)) {
        UmErr_SetString(UmExc_ValueError, "f_lineno can only be set by a trace function");
        return -1;
    }
    long new_lineno = UmInt_AS_LONG(value);
    UmCodeObject *co = f->f_code;
    if (new_lineno < co->co_firstlineno) {
        UmErr_Format(UmExc_ValueError, "line %d comes before the current code block", (int)new_lineno);
        return -1;
    }

    int code_len;
    const unsigned char *code = code_bytes(co, &code_len);
    const unsigned char *lnotab = (const unsigned char *)UmString_AS_STRING(co->co_lnotab);
    int lnotab_len = UmString_GET_SIZE(co->co_lnotab);

    // The first line-table entry that reaches the target line.
    int new_lasti = -1;
    {
        long addr = 0, line = co->co_firstlineno;
        for (int off = 0; off + 1 < lnotab_len; off += 2) {
            addr += lnotab[off];
            line += lnotab[off + 1];
            if (line >= new_lineno) {
                new_lasti = (int)addr;
                new_lineno = line;
                break;
            }
        }
    }
    // A table that points past the code (hand-made code objects) counts as
    // not reaching the line.
    if (new_lasti == -1 || code == nullptr || new_lasti >= code_len) {
        UmErr_Format(UmExc_ValueError, "line %d comes after the current code block", (int)new_lineno);
        return -1;
    }

    if (code[new_lasti] == DUP_TOP || code[new_lasti] == POP_TOP) {
        UmErr_SetString(UmExc_ValueError, "can't jump to 'except' line as there's no exception");
        return -1;
    }

    // The finally clause around each end of the jump, found by simulating
    // the block stack over the whole code.
    {
        int blockstack[CO_MAXBLOCKS];
        bool in_finally[CO_MAXBLOCKS];
        int top = 0;
        int new_lasti_setup = -1, f_lasti_setup = -1;
        for (int addr = 0; addr < code_len; addr++) {
            unsigned char opc = code[addr];
            switch (opc) {
            case SETUP_LOOP:
            case SETUP_EXCEPT:
            case SETUP_FINALLY:
                if (top >= CO_MAXBLOCKS) {
                    // Deeper than any compiled code nests.
                    UmErr_SetString(UmExc_ValueError, "can't jump into the middle of a block");
                    return -1;
                }
                blockstack[top] = addr;
                in_finally[top] = false;
                top++;
                break;
            case POP_BLOCK:
                if (top > 0) {
                    if (code[blockstack[top - 1]] == SETUP_FINALLY)
                        in_finally[top - 1] = true;
                    else
                        top--;
                }
                break;
            case END_FINALLY:
                if (top > 0 && code[blockstack[top - 1]] == SETUP_FINALLY)
                    top--;
                break;
            default:
                break;
            }
            if (addr == new_lasti || addr == f->f_lasti) {
                int setup = -1;
                for (int i = top - 1; i >= 0; i--) {
                    if (in_finally[i]) {
                        setup = blockstack[i];
                        break;
                    }
                }
                if (addr == new_lasti)
                    new_lasti_setup = setup;
                if (addr == f->f_lasti)
                    f_lasti_setup = setup;
            }
            if (opc >= HAVE_ARGUMENT)
                addr += 2;
        }
        if (new_lasti_setup != f_lasti_setup) {
            UmErr_SetString(UmExc_ValueError, "can't jump into or out of a 'finally' block");
            return -1;
        }
    }

    // Block-stack depth at the target, and the lowest depth passed on the
    // way: a jump may leave blocks but never enter one in its middle.
    int min_addr = new_lasti < f->f_lasti ? new_lasti : f->f_lasti;
    int max_addr = new_lasti < f->f_lasti ? f->f_lasti : new_lasti;
    int delta_iblock = 0, min_delta_iblock = 0;
    for (int addr = min_addr; addr < max_addr && addr < code_len; addr++) {
        unsigned char opc = code[addr];
        switch (opc) {
        case SETUP_LOOP:
        case SETUP_EXCEPT:
        case SETUP_FINALLY:
            delta_iblock++;
            break;
        case POP_BLOCK:
            delta_iblock--;
            break;
        default:
            break;
        }
        if (delta_iblock < min_delta_iblock)
            min_delta_iblock = delta_iblock;
        if (opc >= HAVE_ARGUMENT)
            addr += 2;
    }
    int min_iblock = f->f_iblock + min_delta_iblock;
    int new_iblock = new_lasti > f->f_lasti ? f->f_iblock + delta_iblock : f->f_iblock - delta_iblock;
    if (new_iblock > min_iblock || min_iblock < 0) {
        UmErr_SetString(UmExc_ValueError, "can't jump into the middle of a block");
        return -1;
    }

    // Leave the blocks the jump goes out of, with what they left on the
    // value stack.
    while (f->f_iblock > new_iblock) {
        UmTryBlock *b = &f->f_blockstack[--f->f_iblock];
        while ((f->f_stacktop - f->f_valuestack) > b->b_level) {
            UmObject *v = *--f->f_stacktop;
            Um_XDECREF(v);
        }
    }

    f->f_lineno = (int)new_lineno;
    f->f_lasti = new_lasti;
    return 0;
}

UmObject *frame_gettrace(UmObject *op, void *) {
    UmFrameObject *f = (UmFrameObject *)op;
    UmObject *trace = f->f_trace != nullptr ? f->f_trace : Um_None;
    Um_INCREF(trace);
    return trace;
}

int frame_settrace(UmObject *op, UmObject *v, void *) {
    UmFrameObject *f = (UmFrameObject *)op;
    UmObject *old = f->f_trace;
    Um_XINCREF(v);
    f->f_trace = v;
    // From now on f_lineno is kept exact by the line events.
    if (v != nullptr)
        f->f_lineno = UmCode_Addr2Line(f->f_code, f->f_lasti);
    Um_XDECREF(old);
    return 0;
}

UmGetSetDef frame_getsetlist[] = {
    {"f_locals", frame_getlocals, nullptr, nullptr, nullptr},
    {"f_lineno", frame_getlineno, frame_setlineno, nullptr, nullptr},
    {"f_trace", frame_gettrace, frame_settrace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Type slots.

void frame_dealloc(UmObject *op) {
    UmFrameObject *f = (UmFrameObject *)op;
    _UmObject_GC_UNTRACK_inline(f);
    Um_TRASHCAN_SAFE_BEGIN(f)
    UmObject **p = f->f_localsplus;
    for (int i = frame_nfast(f); --i >= 0; ++p)
        Um_CLEAR(*p);
    // A suspended frame still owns what its value stack holds.
    if (f->f_stacktop != nullptr) {
        for (p = f->f_valuestack; p < f->f_stacktop; p++)
            Um_XDECREF(*p);
    }
    Um_XDECREF(f->f_back);
    Um_DECREF(f->f_code);
    Um_DECREF(f->f_builtins);
    Um_DECREF(f->f_globals);
    Um_CLEAR(f->f_locals);
    Um_CLEAR(f->f_trace);
    Um_CLEAR(f->f_exc_type);
    Um_CLEAR(f->f_exc_value);
    Um_CLEAR(f->f_exc_traceback);
    if (numfree < UM_FRAME_MAXFREELIST) {
        ++numfree;
        f->f_back = free_list;
        free_list = f;
    } else {
        UmObject_GC_Del(f);
    }
    Um_TRASHCAN_SAFE_END(f)
}

int frame_traverse(UmObject *op, visitproc visit, void *arg) {
    UmFrameObject *f = (UmFrameObject *)op;
#define VISIT(o)                              \
    do {                                      \
        if ((o) != nullptr) {                 \
            int r = visit((UmObject *)(o), arg); \
            if (r != 0)                       \
                return r;                     \
        }                                     \
    } while (0)
    VISIT(f->f_back);
    VISIT(f->f_code);
    VISIT(f->f_builtins);
    VISIT(f->f_globals);
    VISIT(f->f_locals);
    VISIT(f->f_trace);
    VISIT(f->f_exc_type);
    VISIT(f->f_exc_value);
    VISIT(f->f_exc_traceback);
    UmObject **p = f->f_localsplus;
    for (int i = frame_nfast(f); --i >= 0; ++p)
        VISIT(*p);
    if (f->f_stacktop != nullptr) {
        for (p = f->f_valuestack; p < f->f_stacktop; p++)
            VISIT(*p);
    }
#undef VISIT
    return 0;
}

int frame_clear(UmObject *op) {
    UmFrameObject *f = (UmFrameObject *)op;
    Um_CLEAR(f->f_exc_type);
    Um_CLEAR(f->f_exc_value);
    Um_CLEAR(f->f_exc_traceback);
    Um_CLEAR(f->f_trace);
    UmObject **p = f->f_localsplus;
    for (int i = frame_nfast(f); --i >= 0; ++p)
        Um_CLEAR(*p);
    // The entries are emptied but f_stacktop stays: the frame still counts
    // as suspended, and its deallocation skips the empty entries.
    if (f->f_stacktop != nullptr) {
        for (p = f->f_valuestack; p < f->f_stacktop; p++)
            Um_CLEAR(*p);
    }
    return 0;
}

}  // namespace

UmTypeObject UmFrame_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "frame",
    .tp_basicsize = sizeof(UmFrameObject) - sizeof(UmObject *),
    .tp_itemsize = sizeof(UmObject *),
    .tp_dealloc = frame_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = frame_traverse,
    .tp_clear = frame_clear,
    .tp_members = frame_memberlist,
    .tp_getset = frame_getsetlist,
};

// ---------------------------------------------------------------------------
// Creation and the block stack.

int _UmFrame_Init(void) {
    if (builtin_object == nullptr)
        builtin_object = UmString_InternFromString("__builtins__");
    return builtin_object != nullptr;
}

void UmFrame_Fini(void) {
    while (free_list != nullptr) {
        UmFrameObject *f = free_list;
        free_list = f->f_back;
        UmObject_GC_Del(f);
        --numfree;
    }
    Um_CLEAR(builtin_object);
}

// The builtins dictionary of a new frame: the caller's when it runs with the
// same globals, else the one named by "__builtins__" in the globals, else a
// minimal one that only knows None. New reference, or null.
static UmObject *frame_builtins(UmFrameObject *back, UmObject *globals) {
    if (back != nullptr && back->f_globals == globals) {
        Um_INCREF(back->f_builtins);
        return back->f_builtins;
    }
    if (builtin_object == nullptr && !_UmFrame_Init())
        return nullptr;
    UmObject *builtins = UmDict_GetItem(globals, builtin_object);
    if (builtins != nullptr) {
        if (UmModule_Check(builtins))
            builtins = UmModule_GetDict(builtins);
        else if (!UmDict_Check(builtins))
            builtins = nullptr;
    }
    if (builtins != nullptr) {
        Um_INCREF(builtins);
        return builtins;
    }
    // No builtins: only None can be found.
    builtins = UmDict_New();
    if (builtins == nullptr || UmDict_SetItemString(builtins, "None", Um_None) < 0) {
        Um_XDECREF(builtins);
        return nullptr;
    }
    return builtins;
}

// The slots are cleared in place, as in _UmFrame_NewForCall.
UM_CLEAR_IN_PLACE
UmFrameObject *UmFrame_New(UmThreadState *tstate, UmCodeObject *code, UmObject *globals,
                           UmObject *locals) {
    if (tstate == nullptr || code == nullptr || !UmCode_Check((UmObject *)code) || globals == nullptr ||
        !UmDict_Check(globals) || (locals != nullptr && !UmMapping_Check(locals))) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmFrameObject *back = tstate->frame;
    int ncells = UmTuple_GET_SIZE(code->co_cellvars);
    int nfrees = UmTuple_GET_SIZE(code->co_freevars);
    // Hand-made code objects can carry any counts; the slots must fit.
    // The loop's method pairs may need a few more stack slots.
    int64_t extras64 = (int64_t)code->co_stacksize + _UmQuick_ExtraStack(code) + code->co_nlocals + ncells + nfrees;
    if (code->co_stacksize < 0 || code->co_nlocals < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (extras64 > (int64_t)(INT_MAX / (int)sizeof(UmObject *)) - (int64_t)sizeof(UmFrameObject)) {
        UmErr_NoMemory();
        return nullptr;
    }
    int extras = (int)extras64;

    UmObject *builtins = frame_builtins(back, globals);
    if (builtins == nullptr)
        return nullptr;

    UmFrameObject *f;
    if (free_list != nullptr) {
        f = free_list;
        free_list = f->f_back;
        --numfree;
        if (f->ob_size < extras) {
            UmFrameObject *g = UmObject_GC_Resize(UmFrameObject, f, extras);
            if (g == nullptr) {
                // The old block is still valid: hand it back to the heap.
                UmObject_GC_Del(f);
                Um_DECREF(builtins);
                return nullptr;
            }
            f = g;
        }
        f->ob_refcnt = 1;
        f->ob_type = &UmFrame_Type;
    } else {
        f = UmObject_GC_NewVar(UmFrameObject, &UmFrame_Type, extras);
        if (f == nullptr) {
            Um_DECREF(builtins);
            return nullptr;
        }
    }
    f->f_builtins = builtins;
    Um_XINCREF(back);
    f->f_back = back;
    Um_INCREF(code);
    f->f_code = code;
    Um_INCREF(globals);
    f->f_globals = globals;

    int flags = code->co_flags;
    if ((flags & (CO_NEWLOCALS | CO_OPTIMIZED)) == (CO_NEWLOCALS | CO_OPTIMIZED)) {
        f->f_locals = nullptr;
    } else if (flags & CO_NEWLOCALS) {
        f->f_locals = UmDict_New();
        if (f->f_locals == nullptr) {
            f->f_nlocals = f->f_ncells = f->f_nfreevars = 0;
            f->f_stacktop = nullptr;
            f->f_trace = f->f_exc_type = f->f_exc_value = f->f_exc_traceback = nullptr;
            Um_DECREF(f);
            return nullptr;
        }
    } else {
        if (locals == nullptr)
            locals = globals;
        Um_INCREF(locals);
        f->f_locals = locals;
    }
    f->f_trace = nullptr;
    f->f_exc_type = f->f_exc_value = f->f_exc_traceback = nullptr;
    f->f_tstate = tstate;
    f->f_lasti = -1;
    f->f_lineno = code->co_firstlineno;
    f->f_restricted = builtins != tstate->interp->builtins;
    f->f_iblock = 0;
    f->f_nlocals = code->co_nlocals;
    f->f_stacksize = code->co_stacksize;
    f->f_ncells = ncells;
    f->f_nfreevars = nfrees;
    int nfast = code->co_nlocals + ncells + nfrees;
    for (int i = 0; i < nfast; i++)
        f->f_localsplus[i] = nullptr;
    f->f_valuestack = f->f_localsplus + nfast;
    f->f_stacktop = f->f_valuestack;
    _UmObject_GC_TRACK_inline(f);
    return f;
}

// The few slots are cleared in place: a call of memset costs more.
UM_CLEAR_IN_PLACE
UmFrameObject *_UmFrame_NewForCall(UmThreadState *tstate, UmCodeObject *code, UmObject *globals) {
    _UmQuickCode *q = _UmQuick_Get(code);
    UmFrameObject *back = tstate->frame;
    // Hand-made code objects can carry any counts: UmFrame_New checks them.
    int64_t extras = (int64_t)code->co_stacksize + (q != nullptr ? q->extra_stack : 0) + code->co_nlocals;
    if (free_list == nullptr || code->co_stacksize < 0 || code->co_nlocals < 0 || free_list->ob_size < extras ||
        back == nullptr || back->f_globals != globals)
        return UmFrame_New(tstate, code, globals, nullptr);
    // A recycled frame that is large enough, and the caller's builtins: the
    // common case of a call, without the general checks.
    UmFrameObject *f = free_list;
    free_list = f->f_back;
    --numfree;
    f->ob_refcnt = 1;
    f->ob_type = &UmFrame_Type;
    Um_INCREF(back->f_builtins);
    f->f_builtins = back->f_builtins;
    Um_INCREF(back);
    f->f_back = back;
    Um_INCREF(code);
    f->f_code = code;
    Um_INCREF(globals);
    f->f_globals = globals;
    f->f_locals = nullptr;
    f->f_trace = nullptr;
    f->f_exc_type = f->f_exc_value = f->f_exc_traceback = nullptr;
    f->f_tstate = tstate;
    f->f_lasti = -1;
    f->f_lineno = code->co_firstlineno;
    f->f_restricted = back->f_restricted;
    f->f_iblock = 0;
    int nlocals = code->co_nlocals;
    f->f_nlocals = nlocals;
    f->f_stacksize = code->co_stacksize;
    f->f_ncells = 0;
    f->f_nfreevars = 0;
    UmObject **p = f->f_localsplus;
    for (int i = 0; i < nlocals; i++)
        p[i] = nullptr;
    f->f_valuestack = p + nlocals;
    f->f_stacktop = f->f_valuestack;
    _UmObject_GC_TRACK_inline(f);
    return f;
}

void UmFrame_BlockSetup(UmFrameObject *f, int type, int handler, int level) {
    if (f->f_iblock >= CO_MAXBLOCKS)
        Um_FatalError("XXX block stack overflow");
    UmTryBlock *b = &f->f_blockstack[f->f_iblock++];
    b->b_type = type;
    b->b_level = level;
    b->b_handler = handler;
}

UmTryBlock *UmFrame_BlockPop(UmFrameObject *f) {
    if (f->f_iblock <= 0)
        Um_FatalError("XXX block stack underflow");
    return &f->f_blockstack[--f->f_iblock];
}

// ---------------------------------------------------------------------------
// Fast locals and the locals mapping.

// Copies the slots (or the cells' contents) of the names into the mapping,
// from the last to the first; an empty slot removes the name. Failures of
// single items are ignored.
static void map_to_dict(UmObject *map, int nmap, UmObject *dict, UmObject **values, bool deref) {
    for (int j = nmap; --j >= 0;) {
        UmObject *key = UmTuple_GET_ITEM(map, j);
        UmObject *value = values[j];
        if (deref)
            value = value != nullptr ? UmCell_GET(value) : nullptr;
        if (value == nullptr) {
            if (UmObject_DelItem(dict, key) != 0)
                UmErr_Clear();
        } else if (UmObject_SetItem(dict, key, value) != 0) {
            UmErr_Clear();
        }
    }
}

// The reverse: names found in the mapping rebind their slot (or set their
// cell); with clear, missing names unbind it.
static void dict_to_map(UmObject *map, int nmap, UmObject *dict, UmObject **values, bool deref,
                        bool clear) {
    for (int j = nmap; --j >= 0;) {
        UmObject *key = UmTuple_GET_ITEM(map, j);
        UmObject *value = UmObject_GetItem(dict, key);
        if (value == nullptr)
            UmErr_Clear();
        if (deref) {
            if ((value != nullptr || clear) && values[j] != nullptr && UmCell_Check(values[j]) &&
                UmCell_GET(values[j]) != value) {
                if (UmCell_Set(values[j], value) < 0)
                    UmErr_Clear();
            }
        } else if (value != nullptr || clear) {
            if (values[j] != value) {
                UmObject *old = values[j];
                Um_XINCREF(value);
                values[j] = value;
                Um_XDECREF(old);
            }
        }
        Um_XDECREF(value);
    }
}

static inline int min_int(int a, int b) { return a < b ? a : b; }

// Whether the free variables take part in the copies. In a function they
// are its variables, which a trace function may read and rebind. Code that
// is not optimised (a class body, a module, exec) has its namespace as its
// locals; a free variable there only hands a cell on to nested functions
// and is none of the namespace's names: copying it in would overwrite the
// namespace's own binding of that name, and copying back would store that
// binding into the enclosing function's cell.
static inline bool copies_freevars(const UmCodeObject *co) {
    return (co->co_flags & CO_OPTIMIZED) != 0;
}

void UmFrame_FastToLocals(UmFrameObject *f) {
    if (f == nullptr)
        return;
    if (f->f_locals == nullptr) {
        f->f_locals = UmDict_New();
        if (f->f_locals == nullptr) {
            UmErr_Clear();
            return;
        }
    }
    UmCodeObject *co = f->f_code;
    UmObject *map = co->co_varnames;
    if (!UmTuple_Check(map))
        return;
    UmObject *et, *ev, *tb;
    UmErr_Fetch(&et, &ev, &tb);
    // The mapping may be changed by code (a mapping type of a script) that
    // drops the frame's last other reference: hold it.
    UmRef locals = UmRef::borrow(f->f_locals);
    map_to_dict(map, min_int(UmTuple_GET_SIZE(map), f->f_nlocals), locals.get(), f->f_localsplus,
                false);
    if (f->f_ncells || f->f_nfreevars) {
        if (UmTuple_Check(co->co_cellvars))
            map_to_dict(co->co_cellvars, min_int(UmTuple_GET_SIZE(co->co_cellvars), f->f_ncells),
                        locals.get(), f->f_localsplus + f->f_nlocals, true);
        if (copies_freevars(co) && UmTuple_Check(co->co_freevars))
            map_to_dict(co->co_freevars, min_int(UmTuple_GET_SIZE(co->co_freevars), f->f_nfreevars),
                        locals.get(), f->f_localsplus + f->f_nlocals + f->f_ncells, true);
    }
    UmErr_Restore(et, ev, tb);
}

void UmFrame_LocalsToFast(UmFrameObject *f, int clear) {
    if (f == nullptr || f->f_locals == nullptr)
        return;
    UmCodeObject *co = f->f_code;
    UmObject *map = co->co_varnames;
    if (!UmTuple_Check(map))
        return;
    UmObject *et, *ev, *tb;
    UmErr_Fetch(&et, &ev, &tb);
    UmRef locals = UmRef::borrow(f->f_locals);
    dict_to_map(map, min_int(UmTuple_GET_SIZE(map), f->f_nlocals), locals.get(), f->f_localsplus,
                false, clear != 0);
    if (f->f_ncells || f->f_nfreevars) {
        if (UmTuple_Check(co->co_cellvars))
            dict_to_map(co->co_cellvars, min_int(UmTuple_GET_SIZE(co->co_cellvars), f->f_ncells),
                        locals.get(), f->f_localsplus + f->f_nlocals, true, clear != 0);
        if (copies_freevars(co) && UmTuple_Check(co->co_freevars))
            dict_to_map(co->co_freevars, min_int(UmTuple_GET_SIZE(co->co_freevars), f->f_nfreevars),
                        locals.get(), f->f_localsplus + f->f_nlocals + f->f_ncells, true,
                        clear != 0);
    }
    UmErr_Restore(et, ev, tb);
}

// For tests: the number of frames waiting on the free list.
int _UmFrame_FreeListSize(void) { return numfree; }

void _UmFrame_TrackRunning(void) {
    for (UmInterpreterState *interp = UmInterpreterState_Head(); interp != nullptr;
         interp = UmInterpreterState_Next(interp)) {
        for (UmThreadState *ts = UmInterpreterState_ThreadHead(interp); ts != nullptr; ts = UmThreadState_Next(ts)) {
            for (UmFrameObject *f = ts->frame; f != nullptr; f = f->f_back) {
                _UmFrame_Escape(f);
            }
        }
    }
}
