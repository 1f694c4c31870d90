// The evaluation loop: one activation per frame. Frame entry with its trace
// events, instruction fetch and dispatch (computed goto where the compiler
// has labels as values, a switch elsewhere), the periodic check, line
// tracing, the meaning of every instruction, the block stack walk that
// finds handlers, the exception being handled, and the exit.
#define UM_SOURCE_FILE "runtime/ceval"
#include "Umbrix.h"
#include "ceval_call.h"
#include "frameobject.h"
#include "opcode.h"
#include "umref.hpp"
#include "../Objects/compare_impl.hpp"
#include "../Objects/numfree_impl.hpp"
#include "../Objects/rangeobject_impl.hpp"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(__GNUC__) && !defined(UM_EVAL_SWITCH_DISPATCH)
#define UM_COMPUTED_GOTO 1
#else
#define UM_COMPUTED_GOTO 0
#endif

namespace {

// Why the block stack is being unwound.
enum Why : int {
    WHY_NOT = 0x0001,
    WHY_EXCEPTION = 0x0002,
    WHY_RERAISE = 0x0004,
    WHY_RETURN = 0x0008,
    WHY_BREAK = 0x0010,
    WHY_CONTINUE = 0x0020,
    WHY_YIELD = 0x0040,
};

// ---------------------------------------------------------------------------
// Hooks.

// Sends the exception event: the hook gets (type, value, traceback); when
// it raises, its exception replaces the pending one.
void call_exc_trace(Um_tracefunc func, UmObject *obj, UmFrameObject *f) {
    UmObject *type, *value, *traceback;
    UmErr_Fetch(&type, &value, &traceback);
    if (value == nullptr) {
        value = Um_None;
        Um_INCREF(value);
    }
    UmObject *arg = UmTuple_Pack(3, type, value, traceback != nullptr ? traceback : Um_None);
    if (arg == nullptr) {
        UmErr_Restore(type, value, traceback);
        return;
    }
    int err = _UmEval_CallTrace(func, obj, f, UmTrace_EXCEPTION, arg);
    Um_DECREF(arg);
    if (err == 0) {
        UmErr_Restore(type, value, traceback);
    } else {
        Um_XDECREF(type);
        Um_XDECREF(value);
        Um_XDECREF(traceback);
    }
}

// A hook call that leaves the pending exception pending unless the hook
// raises one of its own.
void call_trace_protected(Um_tracefunc func, UmObject *obj, UmFrameObject *frame, int what) {
    UmObject *type, *value, *traceback;
    UmErr_Fetch(&type, &value, &traceback);
    int err = _UmEval_CallTrace(func, obj, frame, what, nullptr);
    if (err == 0) {
        UmErr_Restore(type, value, traceback);
    } else {
        Um_XDECREF(type);
        Um_XDECREF(value);
        Um_XDECREF(traceback);
    }
}

// The line-trace step, run before an instruction while a trace function is
// installed: a "line" event at the first instruction of each source line
// reached, and at every backward jump that stays inside one line. The
// window [*instr_lb, *instr_ub) is the byte range of the current line.
int maybe_call_line_trace(Um_tracefunc func, UmObject *obj, UmFrameObject *frame, int *instr_lb,
                          int *instr_ub, int *instr_prev) {
    int result = 0;
    if (frame->f_lasti < *instr_lb || frame->f_lasti >= *instr_ub) {
        UmCodeObject *co = frame->f_code;
        int size = UmString_GET_SIZE(co->co_lnotab) / 2;
        const unsigned char *p = (const unsigned char *)UmString_AS_STRING(co->co_lnotab);
        int addr = 0;
        int line = co->co_firstlineno;
        // Pairs are (address increment, line increment): p moves by two.
        while (size > 0) {
            if (addr + *p > frame->f_lasti)
                break;
            addr += *p++;
            if (*p)
                *instr_lb = addr;
            line += *p++;
            --size;
        }
        if (addr == frame->f_lasti) {
            frame->f_lineno = line;
            _UmLineEventMark mark;
            _UmFrame_EnterLineEvent(&mark, frame);
            result = _UmEval_CallTrace(func, obj, frame, UmTrace_LINE, Um_None);
            _UmFrame_LeaveLineEvent(&mark);
        }
        if (size > 0) {
            while (--size >= 0) {
                addr += *p++;
                if (*p++)
                    break;
            }
            *instr_ub = addr;
        } else {
            *instr_ub = INT_MAX;
        }
    } else if (frame->f_lasti <= *instr_prev) {
        _UmLineEventMark mark;
        _UmFrame_EnterLineEvent(&mark, frame);
        result = _UmEval_CallTrace(func, obj, frame, UmTrace_LINE, Um_None);
        _UmFrame_LeaveLineEvent(&mark);
    }
    *instr_prev = frame->f_lasti;
    return result;
}

// ---------------------------------------------------------------------------
// The exception being handled.

// Makes (type, value, tb) the exception being handled, saving the thread's
// previous one in the frame the first time, so that the frame's exit can
// put it back.
void set_exc_info(UmThreadState *tstate, UmObject *type, UmObject *value, UmObject *tb) {
    UmFrameObject *frame = tstate->frame;
    if (frame->f_exc_type == nullptr) {
        if (tstate->exc_type == nullptr) {
            Um_INCREF(Um_None);
            tstate->exc_type = Um_None;
        }
        Um_XINCREF(tstate->exc_type);
        Um_XINCREF(tstate->exc_value);
        Um_XINCREF(tstate->exc_traceback);
        frame->f_exc_type = tstate->exc_type;
        frame->f_exc_value = tstate->exc_value;
        frame->f_exc_traceback = tstate->exc_traceback;
    }
    UmObject *tmp_type = tstate->exc_type;
    UmObject *tmp_value = tstate->exc_value;
    UmObject *tmp_tb = tstate->exc_traceback;
    Um_XINCREF(type);
    Um_XINCREF(value);
    Um_XINCREF(tb);
    tstate->exc_type = type;
    tstate->exc_value = value;
    tstate->exc_traceback = tb;
    Um_XDECREF(tmp_type);
    Um_XDECREF(tmp_value);
    Um_XDECREF(tmp_tb);
    // For the deprecated sys.exc_* variables.
    UmSys_SetObject("exc_type", type);
    UmSys_SetObject("exc_value", value);
    UmSys_SetObject("exc_traceback", tb);
}

// Puts back the exception the thread was handling before this frame
// handled one.
void reset_exc_info(UmThreadState *tstate) {
    UmFrameObject *frame = tstate->frame;
    UmObject *tmp_type = tstate->exc_type;
    UmObject *tmp_value = tstate->exc_value;
    UmObject *tmp_tb = tstate->exc_traceback;
    Um_XINCREF(frame->f_exc_type);
    Um_XINCREF(frame->f_exc_value);
    Um_XINCREF(frame->f_exc_traceback);
    tstate->exc_type = frame->f_exc_type;
    tstate->exc_value = frame->f_exc_value;
    tstate->exc_traceback = frame->f_exc_traceback;
    Um_XDECREF(tmp_type);
    Um_XDECREF(tmp_value);
    Um_XDECREF(tmp_tb);
    UmSys_SetObject("exc_type", frame->f_exc_type);
    UmSys_SetObject("exc_value", frame->f_exc_value);
    UmSys_SetObject("exc_traceback", frame->f_exc_traceback);
    Um_CLEAR(frame->f_exc_type);
    Um_CLEAR(frame->f_exc_value);
    Um_CLEAR(frame->f_exc_traceback);
}

// ---------------------------------------------------------------------------
// Helpers of single instructions.

// RAISE_VARARGS: installs the exception and says how to unwind. Steals the
// three references (any may be null).
Why do_raise(UmObject *type, UmObject *value, UmObject *tb) {
    if (type == nullptr) {
        // Re-raise the exception being handled.
        UmThreadState *tstate = UmThreadState_GET();
        type = tstate->exc_type == nullptr ? Um_None : tstate->exc_type;
        value = tstate->exc_value;
        tb = tstate->exc_traceback;
        Um_XINCREF(type);
        Um_XINCREF(value);
        Um_XINCREF(tb);
    }
    if (tb == Um_None) {
        Um_DECREF(tb);
        tb = nullptr;
    } else if (tb != nullptr && !UmTraceBack_Check(tb)) {
        UmErr_SetString(UmExc_TypeError, "raise: arg 3 must be a traceback or None");
        goto raise_error;
    }
    if (value == nullptr) {
        value = Um_None;
        Um_INCREF(value);
    }
    // raise (A, B), v is raise A, v.
    while (UmTuple_Check(type) && UmTuple_Size(type) > 0) {
        UmObject *tmp = type;
        type = UmTuple_GET_ITEM(type, 0);
        Um_INCREF(type);
        Um_DECREF(tmp);
    }
    if (UmString_CheckExact(type)) {
        if (UmErr_Warn(UmExc_PendingDeprecationWarning, "raising a string exception is deprecated"))
            goto raise_error;
    } else if (UmClass_Check(type)) {
        UmErr_NormalizeException(&type, &value, &tb);
    } else if (UmInstance_Check(type)) {
        if (value != Um_None) {
            UmErr_SetString(UmExc_TypeError, "instance exception may not have a separate value");
            goto raise_error;
        }
        // The instance is the value, its class the type.
        Um_DECREF(value);
        value = type;
        type = (UmObject *)((UmInstanceObject *)type)->in_class;
        Um_INCREF(type);
    } else {
        UmErr_Format(UmExc_TypeError,
                     "exceptions must be classes, instances, or strings (deprecated), not %s",
                     type->ob_type->tp_name);
        goto raise_error;
    }
    UmErr_Restore(type, value, tb);
    return tb == nullptr ? WHY_EXCEPTION : WHY_RERAISE;

raise_error:
    Um_XDECREF(value);
    Um_XDECREF(type);
    Um_XDECREF(tb);
    return WHY_EXCEPTION;
}

// UNPACK_SEQUENCE of anything iterable: fills sp[-1] down to sp[-argcnt]
// (item 0 ends on top). 1, or 0 with the items taken released.
int unpack_iterable(UmObject *v, int argcnt, UmObject **sp) {
    UmRef it(UmObject_GetIter(v));
    int i = 0;
    if (it) {
        for (; i < argcnt; i++) {
            UmObject *w = UmIter_Next(it.get());
            if (w == nullptr) {
                if (!UmErr_Occurred())
                    UmErr_Format(UmExc_ValueError, "need more than %d value%s to unpack", i,
                                 i == 1 ? "" : "s");
                goto error;
            }
            *--sp = w;
        }
        UmObject *w = UmIter_Next(it.get());
        if (w == nullptr) {
            if (UmErr_Occurred())
                goto error;
            return 1;
        }
        Um_DECREF(w);
        UmErr_SetString(UmExc_ValueError, "too many values to unpack");
    }
error:
    for (; i > 0; i--, sp++)
        Um_DECREF(*sp);
    return 0;
}

inline bool is_index(UmObject *x) { return x == nullptr || UmInt_Check(x) || UmLong_Check(x); }

// SLICE_n: u[v:w], missing bounds null.
UmObject *apply_slice(UmObject *u, UmObject *v, UmObject *w) {
    UmTypeObject *tp = u->ob_type;
    UmSequenceMethods *sq = tp->tp_as_sequence;
    if (sq != nullptr && sq->sq_slice != nullptr && is_index(v) && is_index(w)) {
        int ilow = 0, ihigh = INT_MAX;
        if (!_UmEval_SliceIndex(v, &ilow))
            return nullptr;
        if (!_UmEval_SliceIndex(w, &ihigh))
            return nullptr;
        return UmSequence_GetSlice(u, ilow, ihigh);
    }
    UmRef slice(UmSlice_New(v, w, nullptr));
    if (!slice)
        return nullptr;
    return UmObject_GetItem(u, slice.get());
}

// STORE_SLICE_n and DELETE_SLICE_n: u[v:w] = x, or del u[v:w] for a null x.
int assign_slice(UmObject *u, UmObject *v, UmObject *w, UmObject *x) {
    UmTypeObject *tp = u->ob_type;
    UmSequenceMethods *sq = tp->tp_as_sequence;
    if (sq != nullptr && sq->sq_ass_slice != nullptr && is_index(v) && is_index(w)) {
        int ilow = 0, ihigh = INT_MAX;
        if (!_UmEval_SliceIndex(v, &ilow))
            return -1;
        if (!_UmEval_SliceIndex(w, &ihigh))
            return -1;
        if (x == nullptr)
            return UmSequence_DelSlice(u, ilow, ihigh);
        return UmSequence_SetSlice(u, ilow, ihigh, x);
    }
    UmRef slice(UmSlice_New(v, w, nullptr));
    if (!slice)
        return -1;
    if (x != nullptr)
        return UmObject_SetItem(u, slice.get(), x);
    return UmObject_DelItem(u, slice.get());
}

// COMPARE_OP for everything but the int fast path.
UmObject *cmp_outcome(int op, UmObject *v, UmObject *w) {
    int res;
    switch (op) {
    case UM_CMP_IS:
        res = v == w;
        break;
    case UM_CMP_IS_NOT:
        res = v != w;
        break;
    case UM_CMP_IN:
        res = UmSequence_Contains(w, v);
        if (res < 0)
            return nullptr;
        break;
    case UM_CMP_NOT_IN:
        res = UmSequence_Contains(w, v);
        if (res < 0)
            return nullptr;
        res = !res;
        break;
    case UM_CMP_EXC_MATCH:
        res = UmErr_GivenExceptionMatches(v, w);
        break;
    default:
        return UmObject_RichCompare(v, w, op);
    }
    UmObject *r = res ? Um_True : Um_False;
    Um_INCREF(r);
    return r;
}

// IMPORT_FROM: the attribute, with a missing one reported as an import error.
UmObject *import_from(UmObject *v, UmObject *name) {
    UmObject *x = UmObject_GetAttr(v, name);
    if (x == nullptr && UmErr_ExceptionMatches(UmExc_AttributeError))
        UmErr_Format(UmExc_ImportError, "cannot import name %.230s", UmString_AsString(name));
    return x;
}

// IMPORT_STAR: binds the names of __all__, or the public names of the
// module's __dict__, in the locals. 0 or -1.
int import_all_from(UmObject *locals, UmObject *v) {
    UmRef all(UmObject_GetAttrString(v, "__all__"));
    bool skip_leading_underscores = false;
    if (!all) {
        if (!UmErr_ExceptionMatches(UmExc_AttributeError))
            return -1;
        UmErr_Clear();
        UmRef dict(UmObject_GetAttrString(v, "__dict__"));
        if (!dict) {
            if (!UmErr_ExceptionMatches(UmExc_AttributeError))
                return -1;
            UmErr_SetString(UmExc_ImportError, "from-import-* object has no __dict__ and no __all__");
            return -1;
        }
        all.reset(UmObject_CallMethod(dict.get(), "keys", nullptr));
        if (!all)
            return -1;
        skip_leading_underscores = true;
    }
    for (int pos = 0;; pos++) {
        UmRef name(UmSequence_GetItem(all.get(), pos));
        if (!name) {
            if (!UmErr_ExceptionMatches(UmExc_IndexError))
                return -1;
            UmErr_Clear();
            return 0;
        }
        if (skip_leading_underscores && UmString_Check(name.get()) &&
            UmString_AS_STRING(name.get())[0] == '_')
            continue;
        UmRef value(UmObject_GetAttr(v, name.get()));
        if (!value)
            return -1;
        int err = UmDict_CheckExact(locals) ? UmDict_SetItem(locals, name.get(), value.get())
                                            : UmObject_SetItem(locals, name.get(), value.get());
        if (err != 0)
            return -1;
    }
}

// BUILD_CLASS: calls the metaclass with (name, bases, methods).
UmObject *build_class(UmObject *methods, UmObject *bases, UmObject *name) {
    UmObject *metaclass = nullptr;
    if (UmDict_Check(methods))
        metaclass = UmDict_GetItemString(methods, "__metaclass__");
    if (metaclass != nullptr) {
        Um_INCREF(metaclass);
    } else if (UmTuple_Check(bases) && UmTuple_GET_SIZE(bases) > 0) {
        UmObject *base = UmTuple_GET_ITEM(bases, 0);
        metaclass = UmObject_GetAttrString(base, "__class__");
        if (metaclass == nullptr) {
            UmErr_Clear();
            metaclass = (UmObject *)base->ob_type;
            Um_INCREF(metaclass);
        }
    } else {
        UmObject *g = UmEval_GetGlobals();
        if (g != nullptr && UmDict_Check(g))
            metaclass = UmDict_GetItemString(g, "__metaclass__");
        if (metaclass == nullptr)
            metaclass = (UmObject *)&UmClass_Type;
        Um_INCREF(metaclass);
    }
    UmObject *result = UmObject_CallFunction(metaclass, "OOO", name, bases, methods);
    Um_DECREF(metaclass);
    if (result == nullptr && UmErr_ExceptionMatches(UmExc_TypeError)) {
        // A base that is not a class is the common mistake: say where the
        // error came from.
        UmObject *ptype, *pvalue, *ptraceback;
        UmErr_Fetch(&ptype, &pvalue, &ptraceback);
        if (pvalue != nullptr && UmString_Check(pvalue)) {
            UmObject *newmsg = UmString_FromFormat("Error when calling the metaclass bases\n    %s",
                                                   UmString_AS_STRING(pvalue));
            if (newmsg != nullptr) {
                Um_DECREF(pvalue);
                pvalue = newmsg;
            }
        }
        UmErr_Restore(ptype, pvalue, ptraceback);
    }
    return result;
}

// The in-place growth of a str that only the value stack holds: the block
// is reallocated, and on failure the original stays valid.
int grow_string(UmObject **pv, int newsize) {
    UmObject *v = *pv;
    size_t header = offsetof(UmStringObject, ob_sval);
    if ((size_t)newsize > (size_t)INT_MAX - header - 1) {
        UmErr_NoMemory();
        return -1;
    }
    UmStringObject *sv = (UmStringObject *)UmObject_Realloc(v, header + (size_t)newsize + 1);
    if (sv == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    sv->ob_size = newsize;
    sv->ob_sval[newsize] = '\0';
    sv->ob_shash = -1;
    *pv = (UmObject *)sv;
    return 0;
}

// str + str where the left operand is about to be stored back into the
// variable it came from (s = s + t, s += t): when the stack and that
// variable are its only holders, the variable lets go of it first and the
// str grows in place. Consumes the reference to v; new reference or null.
// When the growth fails the variable gets its old value back.
UmObject *concat_strings_in_place(UmObject *v, UmObject *w, UmFrameObject *f,
                                  const unsigned char *next_instr, const unsigned char *end_instr) {
    int v_len = UmString_GET_SIZE(v);
    int w_len = UmString_GET_SIZE(w);
    int new_len;
    if (__builtin_add_overflow(v_len, w_len, &new_len)) {
        Um_DECREF(v);
        UmErr_SetString(UmExc_OverflowError, "strings are too large to concat");
        return nullptr;
    }

    // What was taken from the variable, to be given back on failure.
    enum { TOOK_NONE, TOOK_FAST, TOOK_DEREF, TOOK_NAME } took = TOOK_NONE;
    UmObject **slot = nullptr;
    UmObject *cell = nullptr, *name = nullptr, *locals = nullptr;
    // Only a whole store instruction (opcode and two argument bytes) inside
    // the bytecode says where the result goes.
    if (v->ob_refcnt == 2 && end_instr - next_instr >= 3 && *next_instr >= HAVE_ARGUMENT) {
        int oparg = next_instr[2] << 8 | next_instr[1];
        switch (*next_instr) {
        case STORE_FAST:
            slot = &f->f_localsplus[oparg];
            if (*slot == v) {
                *slot = nullptr;
                Um_DECREF(v);
                took = TOOK_FAST;
            }
            break;
        case STORE_DEREF:
            cell = f->f_localsplus[f->f_nlocals + oparg];
            if (UmCell_GET(cell) == v) {
                UmCell_Set(cell, nullptr);
                took = TOOK_DEREF;
            }
            break;
        case STORE_NAME:
            name = UmTuple_GET_ITEM(f->f_code->co_names, oparg);
            locals = f->f_locals;
            // Replacing the value of a present key never allocates, so it
            // can be undone without failing.
            if (locals != nullptr && UmDict_CheckExact(locals) && UmDict_GetItem(locals, name) == v) {
                if (UmDict_SetItem(locals, name, Um_None) == 0)
                    took = TOOK_NAME;
                else
                    UmErr_Clear();
            }
            break;
        default:
            break;
        }
    }

    if (v->ob_refcnt == 1 && !UmString_CHECK_INTERNED(v)) {
        if (grow_string(&v, new_len) != 0) {
            switch (took) {
            case TOOK_FAST:
                Um_INCREF(v);
                *slot = v;
                break;
            case TOOK_DEREF:
                UmCell_Set(cell, v);
                break;
            case TOOK_NAME: {
                // Holds the error of the growth across the store.
                UmObject *et, *ev, *etb;
                UmErr_Fetch(&et, &ev, &etb);
                if (UmDict_SetItem(locals, name, v) != 0)
                    UmErr_Clear();
                UmErr_Restore(et, ev, etb);
                break;
            }
            case TOOK_NONE:
                break;
            }
            Um_DECREF(v);
            return nullptr;
        }
        memcpy(UmString_AS_STRING(v) + v_len, UmString_AS_STRING(w), (size_t)w_len);
        return v;
    }
    UmString_Concat(&v, w);
    return v;
}

// PRINT_ITEM and PRINT_ITEM_TO: writes v to the stream (null or None: the
// current sys.stdout), with the soft space before it. Steals neither.
int print_item(UmObject *v, UmObject *stream) {
    if (stream == nullptr || stream == Um_None) {
        stream = UmSys_GetObject("stdout");
        if (stream == nullptr) {
            UmErr_SetString(UmExc_RuntimeError, "lost sys.stdout");
            return -1;
        }
    }
    // Writing may replace sys.stdout and drop its last reference.
    UmRef w = UmRef::borrow(stream);
    int err = 0;
    if (UmFile_SoftSpace(w.get(), 0))
        err = UmFile_WriteString(" ", w.get());
    if (err == 0)
        err = UmFile_WriteObject(v, w.get(), UM_PRINT_RAW);
    if (err == 0) {
        // A text ending in white space other than a blank needs no
        // separating blank before the next item.
        if (UmString_Check(v)) {
            const char *s = UmString_AS_STRING(v);
            int len = UmString_GET_SIZE(v);
            if (len == 0 || !isspace((unsigned char)s[len - 1]) || s[len - 1] == ' ')
                UmFile_SoftSpace(w.get(), 1);
        } else if (UmUnicode_Check(v)) {
            const Um_UNICODE *s = UmUnicode_AS_UNICODE(v);
            int len = UmUnicode_GET_SIZE(v);
            if (len == 0 || !_UmUnicode_IsWhitespace(s[len - 1]) || s[len - 1] == ' ')
                UmFile_SoftSpace(w.get(), 1);
        } else {
            UmFile_SoftSpace(w.get(), 1);
        }
    }
    return err;
}

// PRINT_NEWLINE and PRINT_NEWLINE_TO.
int print_newline(UmObject *stream) {
    if (stream == nullptr || stream == Um_None) {
        stream = UmSys_GetObject("stdout");
        if (stream == nullptr) {
            UmErr_SetString(UmExc_RuntimeError, "lost sys.stdout");
            return -1;
        }
    }
    UmRef w = UmRef::borrow(stream);
    int err = UmFile_WriteString("\n", w.get());
    if (err == 0)
        UmFile_SoftSpace(w.get(), 0);
    return err;
}

// The run functions come with the command-line driver; without them exec
// of text reports that it cannot run it.
}  // namespace

extern "C" {
UmObject *UmRun_String(const char *, int, UmObject *, UmObject *) __attribute__((weak));
UmObject *UmRun_StringFlags(const char *, int, UmObject *, UmObject *, UmCompilerFlags *)
    __attribute__((weak));
UmObject *UmRun_File(FILE *, const char *, int, UmObject *, UmObject *) __attribute__((weak));
UmObject *UmRun_FileFlags(FILE *, const char *, int, UmObject *, UmObject *, UmCompilerFlags *)
    __attribute__((weak));
}

namespace {

// The compiler flag of text given as UTF-8 (a unicode program).
constexpr int kSourceIsUtf8 = 0x0100;

// The start symbol of whole files and of exec'd text.
constexpr int kFileInput = 257;

// EXEC_STMT.
int exec_statement(UmFrameObject *f, UmObject *prog, UmObject *globals, UmObject *locals) {
    bool plain = false;
    if (UmTuple_Check(prog) && globals == Um_None && locals == Um_None &&
        (UmTuple_Size(prog) == 2 || UmTuple_Size(prog) == 3)) {
        // exec (code, globals[, locals]).
        int n = UmTuple_Size(prog);
        globals = UmTuple_GetItem(prog, 1);
        if (n == 3)
            locals = UmTuple_GetItem(prog, 2);
        prog = UmTuple_GetItem(prog, 0);
    }
    if (globals == Um_None) {
        globals = UmEval_GetGlobals();
        if (locals == Um_None) {
            locals = UmEval_GetLocals();
            plain = true;
        }
        if (globals == nullptr || locals == nullptr) {
            UmErr_SetString(UmExc_SystemError, "globals and locals cannot be NULL");
            return -1;
        }
    } else if (locals == Um_None) {
        locals = globals;
    }
    if (!UmString_Check(prog) && !UmUnicode_Check(prog) && !UmCode_Check(prog) && !UmFile_Check(prog)) {
        UmErr_SetString(UmExc_TypeError, "exec: arg 1 must be a string, file, or code object");
        return -1;
    }
    if (!UmDict_Check(globals)) {
        UmErr_SetString(UmExc_TypeError, "exec: arg 2 must be a dictionary or None");
        return -1;
    }
    if (!UmMapping_Check(locals)) {
        UmErr_SetString(UmExc_TypeError, "exec: arg 3 must be a mapping or None");
        return -1;
    }
    if (UmDict_GetItemString(globals, "__builtins__") == nullptr &&
        UmDict_SetItemString(globals, "__builtins__", f->f_builtins) < 0)
        return -1;

    // The program and the namespaces are held while the code runs.
    UmRef hold_prog = UmRef::borrow(prog);
    UmRef hold_globals = UmRef::borrow(globals);
    UmRef hold_locals = UmRef::borrow(locals);
    UmObject *v;
    if (UmCode_Check(prog)) {
        if (UmTuple_GET_SIZE(((UmCodeObject *)prog)->co_freevars) > 0) {
            UmErr_SetString(UmExc_TypeError,
                            "code object passed to exec may not contain free variables");
            return -1;
        }
        v = UmEval_EvalCode(prog, globals, locals);
    } else if (UmFile_Check(prog)) {
        if (UmRun_File == nullptr || UmRun_FileFlags == nullptr) {
            UmErr_SetString(UmExc_SystemError, "exec: no run functions in this build");
            return -1;
        }
        FILE *fp = UmFile_AsFile(prog);
        UmObject *nameobj = UmFile_Name(prog);
        const char *name = nameobj != nullptr ? UmString_AsString(nameobj) : nullptr;
        if (fp == nullptr || name == nullptr)
            return -1;
        UmCompilerFlags cf = {0};
        if (UmEval_MergeCompilerFlags(&cf))
            v = UmRun_FileFlags(fp, name, kFileInput, globals, locals, &cf);
        else
            v = UmRun_File(fp, name, kFileInput, globals, locals);
    } else {
        UmRef utf8;
        UmObject *text = prog;
        UmCompilerFlags cf = {0};
        if (UmUnicode_Check(prog)) {
            utf8.reset(UmUnicode_AsUTF8String(prog));
            if (!utf8)
                return -1;
            text = utf8.get();
            cf.cf_flags |= kSourceIsUtf8;
        }
        char *str;
        if (UmString_AsStringAndSize(text, &str, nullptr) != 0)
            return -1;
        if (UmRun_String == nullptr || UmRun_StringFlags == nullptr) {
            UmErr_SetString(UmExc_SystemError, "exec: no run functions in this build");
            return -1;
        }
        if (UmEval_MergeCompilerFlags(&cf))
            v = UmRun_StringFlags(str, kFileInput, globals, locals, &cf);
        else
            v = UmRun_String(str, kFileInput, globals, locals);
    }
    if (plain)
        UmFrame_LocalsToFast(f, 0);
    if (v == nullptr)
        return -1;
    Um_DECREF(v);
    return 0;
}

// SystemError for a name instruction of a frame without locals; the
// message names the repr of the name.
void no_locals_error(const char *format, UmObject *name) {
    UmRef r(UmObject_Repr(name));
    if (r)
        UmErr_Format(UmExc_SystemError, format, UmString_AS_STRING(r.get()));
}

// Results of int operations that fit in an int (the fast paths of the
// loop); false sends the operands to the general operation.
inline bool int_mul_fits(long a, long b, long *r) { return !__builtin_mul_overflow(a, b, r); }
inline bool int_and(long a, long b, long *r) { return *r = a & b, true; }
inline bool int_xor(long a, long b, long *r) { return *r = a ^ b, true; }
inline bool int_or(long a, long b, long *r) { return *r = a | b, true; }

// Floor division and modulo: the quotient rounds toward minus infinity and
// the remainder takes the divisor's sign.
inline bool int_divmod_fits(long a, long b, long *q, long *m) {
    if (b == 0 || (b == -1 && a == LONG_MIN))
        return false;
    long xdivy = a / b;
    long xmody = a - xdivy * b;
    if (xmody != 0 && ((b ^ xmody) < 0)) {
        xmody += b;
        --xdivy;
    }
    *q = xdivy;
    *m = xmody;
    return true;
}
inline bool int_floordiv_fits(long a, long b, long *r) {
    long m;
    return int_divmod_fits(a, b, r, &m);
}
inline bool int_mod_fits(long a, long b, long *r) {
    long q;
    return int_divmod_fits(a, b, &q, r);
}
inline bool int_classic_div_fits(long a, long b, long *r) {
    return !_Um_QnewFlag && !Um_DivisionWarningFlag && int_floordiv_fits(a, b, r);
}
inline bool no_int_op(long, long, long *) { return false; }

// Float operands of the fast paths: two exact floats, or an exact float
// and an exact int (whose value a double holds exactly), as the float
// operations convert them.
inline bool float_operands(UmObject *v, UmObject *w, double *a, double *b) {
    if (UmFloat_CheckExact(v)) {
        *a = UmFloat_AS_DOUBLE(v);
        if (UmFloat_CheckExact(w))
            *b = UmFloat_AS_DOUBLE(w);
        else if (UmInt_CheckExact(w))
            *b = (double)UmInt_AS_LONG(w);
        else
            return false;
        return true;
    }
    if (UmInt_CheckExact(v) && UmFloat_CheckExact(w)) {
        *a = (double)UmInt_AS_LONG(v);
        *b = UmFloat_AS_DOUBLE(w);
        return true;
    }
    return false;
}

// Float results of the fast paths; false sends the operands to the general
// operation (division by zero, and the warnings of -Qwarnall).
inline bool no_float_op(double, double, double *) { return false; }
inline bool float_mul(double a, double b, double *r) { return *r = a * b, true; }
inline bool float_div(double a, double b, double *r) {
    if (b == 0.0)
        return false;
    *r = a / b;
    return true;
}
inline bool float_classic_div(double a, double b, double *r) {
    return !_Um_QnewFlag && Um_DivisionWarningFlag < 2 && float_div(a, b, r);
}

// Counts one instruction against the check interval; true when the
// periodic work is due. The ticker is also written by signal handlers.
inline bool ticker_expired() {
    int t = UmEval_Ticker - 1;
    UmEval_Ticker = t;
    return t < 0;
}

// The entry of a dictionary for an exact str whose hash is cached, or an
// entry without a value when the name is absent. The probe sequence is the
// dictionaries' own: the identical key or an empty slot ends the search,
// a key of another hash is passed over, as both lookup routines do; a key
// of the same hash, which may need a comparison, sends the search to the
// dictionary's own routine.
inline UmDictEntry *dict_str_entry(UmDictObject *d, UmObject *name, long hash) {
    UmDictEntry *table = d->di_table;
    uint32_t mask = (uint32_t)d->di_mask;
    uint32_t i = (uint32_t)hash & mask;
    UmDictEntry *e = &table[i];
    for (uint32_t perturb = (uint32_t)hash;; perturb >>= 5) {
        UmObject *k = e->de_key;
        if (__builtin_expect(k == name || k == nullptr, 1))
            return e;
        if (e->de_hash == hash)
            return d->di_lookup(d, name, hash);
        i = (i << 2) + i + perturb + 1;
        e = &table[i & mask];
    }
}

inline bool ordinary_attribute_name(UmObject *name) {
    if (!UmString_CheckExact(name) || ((UmStringObject *)name)->ob_shash == -1)
        return false;
    const char *s = UmString_AS_STRING(name);
    return !(s[0] == '_' && s[1] == '_');
}

// Where a probe-only search of a dictionary ends.
enum class Probe { found, absent, undecided };

// A search for an exact str with its hash cached that never calls out: the
// identical key is found, an empty slot says absent, and a key of the same
// hash (which would need a comparison) or a mapping that is no dictionary
// leaves it undecided. *value is borrowed.
inline Probe dict_str_probe(UmObject *dict, UmObject *name, long hash, UmObject **value) {
    if (!UmDict_Check(dict))
        return Probe::undecided;
    UmDictObject *d = (UmDictObject *)dict;
    UmDictEntry *table = d->di_table;
    uint32_t mask = (uint32_t)d->di_mask;
    uint32_t i = (uint32_t)hash & mask;
    UmDictEntry *e = &table[i];
    for (uint32_t perturb = (uint32_t)hash;; perturb >>= 5) {
        UmObject *k = e->de_key;
        if (k == name) {
            *value = e->de_value;
            return Probe::found;
        }
        if (k == nullptr)
            return Probe::absent;
        if (e->de_hash == hash)
            return Probe::undecided;
        i = (i << 2) + i + perturb + 1;
        e = &table[i & mask];
    }
}

// The search of a classic class and its bases, depth first, as the
// instances' attribute lookup makes it, by probes alone; deep hierarchies
// are left to that lookup.
Probe class_probe(UmClassObject *cp, UmObject *name, long hash, UmObject **value, int depth) {
    Probe r = dict_str_probe(cp->cl_dict, name, hash, value);
    if (r != Probe::absent)
        return r;
    UmObject *bases = cp->cl_bases;
    int n = UmTuple_GET_SIZE(bases);
    if (n > 0 && depth >= 8)
        return Probe::undecided;
    for (int i = 0; i < n; i++) {
        r = class_probe((UmClassObject *)UmTuple_GET_ITEM(bases, i), name, hash, value, depth + 1);
        if (r != Probe::absent)
            return r;
    }
    return Probe::absent;
}

// Attributes of classic instances. An ordinary name (an exact str that
// does not begin with two underscores) found in the instance dictionary,
// or else in the class or its bases as a plain function (made a bound
// method) or a value that is no descriptor, is what the instance's
// attribute lookup gives; everything else (a miss, which may call the
// __getattr__ hook, other descriptors, names of the special kind, searches
// that would compare keys) takes the full lookup, which then starts from
// the beginning: the probes have no effects. False when the full lookup
// is needed; true with *result a new reference, or null with an error set.
inline bool instance_attribute(UmObject *obj, UmObject *name, UmObject **result) {
    if (!ordinary_attribute_name(name))
        return false;
    UmInstanceObject *inst = (UmInstanceObject *)obj;
    long hash = ((UmStringObject *)name)->ob_shash;
    UmObject *value;
    Probe r = dict_str_probe(inst->in_dict, name, hash, &value);
    if (r == Probe::found) {
        Um_INCREF(value);
        *result = value;
        return true;
    }
    if (r == Probe::undecided || class_probe(inst->in_class, name, hash, &value, 0) != Probe::found)
        return false;
    if (UmFunction_Check(value)) {
        *result = UmMethod_New(value, obj, (UmObject *)inst->in_class);
        return true;
    }
    UmTypeObject *t = value->ob_type;
    if (UmType_HasFeature(t, UM_TPFLAGS_HAVE_CLASS) && t->tp_descr_get != nullptr)
        return false;
    Um_INCREF(value);
    *result = value;
    return true;
}

// Whether storing the attribute goes straight into the instance dictionary:
// an ordinary name and a class without a __setattr__ hook.
inline bool stores_in_instance_dict(UmObject *inst, UmObject *name) {
    return ordinary_attribute_name(name) && ((UmInstanceObject *)inst)->in_class->cl_setattr == nullptr;
}

// Reports an opcode that is no instruction.
void unknown_opcode(UmFrameObject *f, int opcode) {
    fprintf(stderr, "XXX lineno: %d, opcode: %d\n", UmCode_Addr2Line(f->f_code, f->f_lasti), opcode);
    UmErr_SetString(UmExc_SystemError, "unknown opcode");
}

// The bytes of a code object's bytecode and where they end, or null with
// an error.
const unsigned char *code_start(UmCodeObject *co, const unsigned char **end) {
    UmObject *code = co->co_code;
    if (UmString_CheckExact(code)) {
        const unsigned char *start = (const unsigned char *)UmString_AS_STRING(code);
        *end = start + UmString_GET_SIZE(code);
        return start;
    }
    const void *buf;
    int len;
    if (UmObject_AsReadBuffer(code, &buf, &len) < 0)
        return nullptr;
    *end = (const unsigned char *)buf + len;
    return (const unsigned char *)buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// The loop.

UmObject *UmEval_EvalFrame(UmFrameObject *f) {
    if (f == nullptr)
        return nullptr;

    UmThreadState *tstate = UmThreadState_GET();
    UmObject **stack_pointer;       // next free slot of the value stack
    const unsigned char *next_instr;
    int opcode = 0;
    int oparg = 0;
    Why why;
    UmObject *x, *v, *w, *u, *t;
    UmObject *retval = nullptr;      // the pending result
    UmObject **fastlocals, **freevars;
    UmCodeObject *co;
    UmObject *names, *consts;
    const unsigned char *first_instr, *end_instr = nullptr;
    // The line window of the line-trace step.
    int instr_lb = 0, instr_ub = -1, instr_prev = -1;

#if UM_COMPUTED_GOTO
    // One label per opcode value; the numbers without an instruction go to
    // the unknown-opcode report. Label addresses exist only inside this
    // function, so the first activation fills the table.
    static void *dispatch_table[256];
    static bool dispatch_ready = false;
    if (__builtin_expect(!dispatch_ready, 0)) {
        for (void *&slot : dispatch_table)
            slot = &&op_unknown;
#define UM_DISPATCH_ENTRY(name, number) dispatch_table[number] = &&op_##name;
        UM_OPCODE_LIST(UM_DISPATCH_ENTRY)
#undef UM_DISPATCH_ENTRY
        dispatch_ready = true;
    }
#endif

#define INSTR_OFFSET() ((int)(next_instr - first_instr))
#define NEXTOP() (*next_instr++)
#define NEXTARG() (next_instr += 2, (next_instr[-1] << 8) + next_instr[-2])
#define PEEKARG() ((next_instr[2] << 8) + next_instr[1])
#define JUMPTO(x) (next_instr = first_instr + (x))
#define JUMPBY(x) (next_instr += (x))

#define STACK_LEVEL() ((int)(stack_pointer - f->f_valuestack))
#define EMPTY() (STACK_LEVEL() == 0)
#define TOP() (stack_pointer[-1])
#define SECOND() (stack_pointer[-2])
#define THIRD() (stack_pointer[-3])
#define FOURTH() (stack_pointer[-4])
#define SET_TOP(v) (stack_pointer[-1] = (v))
#define SET_SECOND(v) (stack_pointer[-2] = (v))
#define SET_THIRD(v) (stack_pointer[-3] = (v))
#define SET_FOURTH(v) (stack_pointer[-4] = (v))
#define STACKADJ(n) (stack_pointer += (n))
#define PUSH(v) (*stack_pointer++ = (v))
#define POP() (*--stack_pointer)

#define GETLOCAL(i) (fastlocals[i])
#define SETLOCAL(i, value)              \
    do {                                \
        UmObject *tmp_ = GETLOCAL(i);   \
        GETLOCAL(i) = (value);          \
        Um_XDECREF(tmp_);               \
    } while (0)

// How an instruction ends: "fast" goes to the next instruction without the
// periodic check; "counted" goes through it; "error" unwinds.
#if UM_COMPUTED_GOTO
#define TARGET(op) \
    case op:       \
    op_##op:
// Each instruction fetches and dispatches the next one itself, so that the
// branch predictor sees one indirect jump per instruction kind.
#define DISPATCH_FAST()                                          \
    do {                                                         \
        f->f_lasti = INSTR_OFFSET();                             \
        if (__builtin_expect(_UmEval_TraceInstalled, 0))         \
            goto fast_next_opcode;                               \
        opcode = NEXTOP();                                       \
        if (opcode >= HAVE_ARGUMENT)                             \
            oparg = NEXTARG();                                   \
        goto *dispatch_table[opcode];                            \
    } while (0)
#define DISPATCH()               \
    do {                         \
        if (ticker_expired()) \
            goto periodic_check; \
        DISPATCH_FAST();         \
    } while (0)
#else
#define TARGET(op) case op:
#define DISPATCH_FAST() goto fast_next_opcode
#define DISPATCH() goto next_opcode
#endif
#define ON_ERROR() goto on_error

// Predicted pairs: when the next opcode is the expected one it runs at
// once, without f_lasti, line event or periodic check.
#define PREDICT(op)                 \
    do {                            \
        if (*next_instr == (op))    \
            goto pred_##op;         \
    } while (0)
#define PREDICTED(op) \
    pred_##op:        \
    next_instr++;     \
    [[fallthrough]]
#define PREDICTED_WITH_ARG(op) \
    pred_##op:                 \
    oparg = PEEKARG();         \
    next_instr += 3;           \
    [[fallthrough]]

    // Entry.
    if (++tstate->recursion_depth > UmEval_RecursionCheckLimit && _UmEval_CheckRecursiveCall(""))
        return nullptr;
    {
        uintptr_t here = (uintptr_t)__builtin_frame_address(0);
        if (tstate->recursion_depth <= 1) {
            _UmEval_NoteStackBase(tstate, here);
        } else if (here < tstate->c_stack_limit && _UmEval_CStackRecheck(tstate, here)) {
            --tstate->recursion_depth;
            UmErr_SetString(UmExc_RuntimeError, "maximum recursion depth exceeded");
            return nullptr;
        }
    }

    tstate->frame = f;
    if (tstate->use_tracing) {
        if (tstate->c_tracefunc != nullptr &&
            _UmEval_CallTrace(tstate->c_tracefunc, tstate->c_traceobj, f, UmTrace_CALL, Um_None)) {
            goto exit_eval_frame;
        }
        if (tstate->c_profilefunc != nullptr &&
            _UmEval_CallTrace(tstate->c_profilefunc, tstate->c_profileobj, f, UmTrace_CALL, Um_None)) {
            goto exit_eval_frame;
        }
    }

    co = f->f_code;
    names = co->co_names;
    consts = co->co_consts;
    fastlocals = f->f_localsplus;
    freevars = f->f_localsplus + f->f_nlocals;
    first_instr = code_start(co, &end_instr);
    if (first_instr == nullptr)
        goto exit_eval_frame;
    // f_lasti is -1 in a new frame, the yield in a resumed generator.
    next_instr = first_instr + f->f_lasti + 1;
    stack_pointer = f->f_stacktop;
    f->f_stacktop = nullptr;
    why = WHY_NOT;

    for (;;) {
    next_opcode:
        __attribute__((unused));
        // The periodic check. It never comes just before the instruction that
        // opens a try/finally, so that nothing can interrupt the code between
        // taking a resource and guarding its release.
        if (ticker_expired()) {
        periodic_check:
            __attribute__((unused));
            if (*next_instr != SETUP_FINALLY) {
                UmEval_Ticker = UmEval_CheckInterval;
                tstate->tick_counter++;
                if (_UmEval_PendingCallsWaiting()) {
                    if (UmEval_MakePendingCalls() < 0) {
                        why = WHY_EXCEPTION;
                        goto on_error;
                    }
                    // Not the main thread, or the queue is being run below us:
                    // look again at the next counted instruction.
                    if (_UmEval_PendingCallsWaiting())
                        UmEval_Ticker = 0;
                }
                if (UmEval_ThreadsInitialized()) {
                    // Let other threads run.
                    if (UmThreadState_Swap(nullptr) != tstate)
                        Um_FatalError("ceval: tstate mix-up");
                    UmEval_ReleaseLock();
                    UmEval_AcquireLock();
                    if (UmThreadState_Swap(tstate) != nullptr)
                        Um_FatalError("ceval: orphan tstate");
                    if (tstate->async_exc != nullptr) {
                        x = tstate->async_exc;
                        tstate->async_exc = nullptr;
                        UmErr_SetNone(x);
                        Um_DECREF(x);
                        why = WHY_EXCEPTION;
                        goto on_error;
                    }
                }
            }
        }

    fast_next_opcode:
        f->f_lasti = INSTR_OFFSET();

        if (__builtin_expect(tstate->c_tracefunc != nullptr, 0) && !tstate->tracing) {
            // The trace function may move f_lasti (a jump) and change what is
            // on the stack above the blocks it leaves.
            f->f_stacktop = stack_pointer;
            int err = maybe_call_line_trace(tstate->c_tracefunc, tstate->c_traceobj, f, &instr_lb,
                                            &instr_ub, &instr_prev);
            JUMPTO(f->f_lasti);
            if (f->f_stacktop != nullptr) {
                stack_pointer = f->f_stacktop;
                f->f_stacktop = nullptr;
            }
            if (err)
                goto on_error;
        }

        opcode = NEXTOP();
        if (opcode >= HAVE_ARGUMENT)
            oparg = NEXTARG();

    dispatch_opcode:
#if UM_COMPUTED_GOTO
        goto *dispatch_table[opcode];
#endif
        switch (opcode) {

        TARGET(NOP)
            DISPATCH_FAST();

        TARGET(LOAD_FAST) {
            x = GETLOCAL(oparg);
            if (x != nullptr) {
                Um_INCREF(x);
                PUSH(x);
                DISPATCH_FAST();
            }
            UmErr_Format(UmExc_UnboundLocalError, "local variable '%.200s' referenced before assignment",
                         UmString_AsString(UmTuple_GET_ITEM(co->co_varnames, oparg)));
            ON_ERROR();
        }

        TARGET(LOAD_CONST)
            x = UmTuple_GET_ITEM(consts, oparg);
            Um_INCREF(x);
            PUSH(x);
            DISPATCH_FAST();

        PREDICTED_WITH_ARG(STORE_FAST);
        TARGET(STORE_FAST)
            v = POP();
            w = GETLOCAL(oparg);
            GETLOCAL(oparg) = v;
            if (w != nullptr)
                _UmNumber_DecRef(w);
            DISPATCH_FAST();

        PREDICTED(POP_TOP);
        TARGET(POP_TOP)
            v = POP();
            _UmNumber_DecRef(v);
            DISPATCH_FAST();

        TARGET(ROT_TWO)
            v = TOP();
            w = SECOND();
            SET_TOP(w);
            SET_SECOND(v);
            DISPATCH_FAST();

        TARGET(ROT_THREE)
            v = TOP();
            w = SECOND();
            x = THIRD();
            SET_TOP(w);
            SET_SECOND(x);
            SET_THIRD(v);
            DISPATCH_FAST();

        TARGET(ROT_FOUR)
            u = TOP();
            v = SECOND();
            w = THIRD();
            x = FOURTH();
            SET_TOP(v);
            SET_SECOND(w);
            SET_THIRD(x);
            SET_FOURTH(u);
            DISPATCH_FAST();

        TARGET(DUP_TOP)
            v = TOP();
            Um_INCREF(v);
            PUSH(v);
            DISPATCH_FAST();

        TARGET(DUP_TOPX)
            if (oparg == 2) {
                x = TOP();
                w = SECOND();
                Um_INCREF(x);
                Um_INCREF(w);
                STACKADJ(2);
                SET_TOP(x);
                SET_SECOND(w);
                DISPATCH_FAST();
            }
            if (oparg == 3) {
                x = TOP();
                w = SECOND();
                v = THIRD();
                Um_INCREF(x);
                Um_INCREF(w);
                Um_INCREF(v);
                STACKADJ(3);
                SET_TOP(x);
                SET_SECOND(w);
                SET_THIRD(v);
                DISPATCH_FAST();
            }
            Um_FatalError("invalid argument to DUP_TOPX (bytecode corruption?)");

        TARGET(UNARY_POSITIVE)
            v = TOP();
            x = UmNumber_Positive(v);
            goto unary_end;

        TARGET(UNARY_NEGATIVE)
            v = TOP();
            x = UmNumber_Negative(v);
            goto unary_end;

        TARGET(UNARY_INVERT)
            v = TOP();
            x = UmNumber_Invert(v);
            goto unary_end;

        TARGET(UNARY_CONVERT)
            v = TOP();
            x = UmObject_Repr(v);
        unary_end:
            Um_DECREF(v);
            SET_TOP(x);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(UNARY_NOT) {
            v = TOP();
            int err = UmObject_IsTrue(v);
            Um_DECREF(v);
            if (err == 0) {
                Um_INCREF(Um_True);
                SET_TOP(Um_True);
                DISPATCH();
            }
            if (err > 0) {
                Um_INCREF(Um_False);
                SET_TOP(Um_False);
                DISPATCH();
            }
            STACKADJ(-1);
            ON_ERROR();
        }

#define BINARY_OP(opname, call)  \
    TARGET(opname)               \
        w = POP();               \
        v = TOP();               \
        x = call;                \
        goto binary_end;

        TARGET(BINARY_POWER)
            w = POP();
            v = TOP();
            if (UmFloat_CheckExact(v) && UmFloat_CheckExact(w) && UmFloat_AS_DOUBLE(v) > 0.0) {
                // A positive float base: the power of float's own slot when
                // the library reports nothing; any doubt takes that slot.
                errno = 0;
                double r = pow(UmFloat_AS_DOUBLE(v), UmFloat_AS_DOUBLE(w));
                if (errno == 0 && isfinite(r)) {
                    x = _UmFloat_FromDoubleInline(r);
                    goto binary_end;
                }
            }
            x = UmNumber_Power(v, w, Um_None);
            goto binary_end;

        BINARY_OP(BINARY_LSHIFT, UmNumber_Lshift(v, w))
        BINARY_OP(BINARY_RSHIFT, UmNumber_Rshift(v, w))
        BINARY_OP(INPLACE_POWER, UmNumber_InPlacePower(v, w, Um_None))
        BINARY_OP(INPLACE_LSHIFT, UmNumber_InPlaceLshift(v, w))
        BINARY_OP(INPLACE_RSHIFT, UmNumber_InPlaceRshift(v, w))
#undef BINARY_OP

// Exact ints whose result fits in an int are computed here; anything else
// (other types, overflow, division by zero) takes the general operation,
// which also reports the errors.
#define INT_BINARY_OP(opname, intop, call) NUMBER_BINARY_OP(opname, intop, no_float_op, call)
#define NUMBER_BINARY_OP(opname, intop, floatop, call)                         \
    TARGET(opname)                                                             \
        w = POP();                                                             \
        v = TOP();                                                             \
        if (UmInt_CheckExact(v) && UmInt_CheckExact(w)) {                      \
            long r_;                                                           \
            if (intop(UmInt_AS_LONG(v), UmInt_AS_LONG(w), &r_)) {              \
                x = _UmInt_FromLongInline(r_);                                 \
                goto binary_end;                                               \
            }                                                                  \
        } else if (double a_, b_, r_; float_operands(v, w, &a_, &b_) &&         \
                   floatop(a_, b_, &r_)) {                                     \
            x = _UmFloat_FromDoubleInline(r_);                                  \
            goto binary_end;                                                   \
        }                                                                      \
        x = call;                                                              \
        goto binary_end;

        NUMBER_BINARY_OP(BINARY_MULTIPLY, int_mul_fits, float_mul, UmNumber_Multiply(v, w))
        NUMBER_BINARY_OP(INPLACE_MULTIPLY, int_mul_fits, float_mul, UmNumber_InPlaceMultiply(v, w))
        INT_BINARY_OP(BINARY_FLOOR_DIVIDE, int_floordiv_fits, UmNumber_FloorDivide(v, w))
        INT_BINARY_OP(INPLACE_FLOOR_DIVIDE, int_floordiv_fits, UmNumber_InPlaceFloorDivide(v, w))
        INT_BINARY_OP(BINARY_MODULO, int_mod_fits, UmNumber_Remainder(v, w))
        INT_BINARY_OP(INPLACE_MODULO, int_mod_fits, UmNumber_InPlaceRemainder(v, w))
        INT_BINARY_OP(BINARY_AND, int_and, UmNumber_And(v, w))
        INT_BINARY_OP(INPLACE_AND, int_and, UmNumber_InPlaceAnd(v, w))
        INT_BINARY_OP(BINARY_XOR, int_xor, UmNumber_Xor(v, w))
        INT_BINARY_OP(INPLACE_XOR, int_xor, UmNumber_InPlaceXor(v, w))
        INT_BINARY_OP(BINARY_OR, int_or, UmNumber_Or(v, w))
        INT_BINARY_OP(INPLACE_OR, int_or, UmNumber_InPlaceOr(v, w))
        // Classic division of ints is floor division, unless -Qnew makes it
        // true division or -Qwarn asks for a warning at each one.
        // True division of ints is left to the general operation: the result
        // is the correctly rounded quotient, which a double division of the
        // operands does not always give for large ones.
        NUMBER_BINARY_OP(BINARY_TRUE_DIVIDE, no_int_op, float_div, UmNumber_TrueDivide(v, w))
        NUMBER_BINARY_OP(INPLACE_TRUE_DIVIDE, no_int_op, float_div, UmNumber_InPlaceTrueDivide(v, w))
        NUMBER_BINARY_OP(BINARY_DIVIDE, int_classic_div_fits, float_classic_div,
                         _Um_QnewFlag ? UmNumber_TrueDivide(v, w) : UmNumber_Divide(v, w))
        NUMBER_BINARY_OP(INPLACE_DIVIDE, int_classic_div_fits, float_classic_div,
                         _Um_QnewFlag ? UmNumber_InPlaceTrueDivide(v, w) : UmNumber_InPlaceDivide(v, w))
#undef INT_BINARY_OP
#undef NUMBER_BINARY_OP

        TARGET(BINARY_ADD)
        TARGET(INPLACE_ADD)
            w = POP();
            v = TOP();
            if (UmInt_CheckExact(v) && UmInt_CheckExact(w)) {
                long i;
                if (!__builtin_add_overflow(UmInt_AS_LONG(v), UmInt_AS_LONG(w), &i)) {
                    x = _UmInt_FromLongInline(i);
                    goto binary_end;
                }
            } else if (double a, b; float_operands(v, w, &a, &b)) {
                x = _UmFloat_FromDoubleInline(a + b);
                goto binary_end;
            } else if (UmString_CheckExact(v) && UmString_CheckExact(w)) {
                x = concat_strings_in_place(v, w, f, next_instr, end_instr);
                // The left operand was consumed.
                Um_DECREF(w);
                SET_TOP(x);
                if (x != nullptr)
                    DISPATCH();
                STACKADJ(-1);
                ON_ERROR();
            }
            x = opcode == BINARY_ADD ? UmNumber_Add(v, w) : UmNumber_InPlaceAdd(v, w);
            goto binary_end;

        TARGET(BINARY_SUBTRACT)
        TARGET(INPLACE_SUBTRACT)
            w = POP();
            v = TOP();
            if (UmInt_CheckExact(v) && UmInt_CheckExact(w)) {
                long i;
                if (!__builtin_sub_overflow(UmInt_AS_LONG(v), UmInt_AS_LONG(w), &i)) {
                    x = _UmInt_FromLongInline(i);
                    goto binary_end;
                }
            } else if (double a, b; float_operands(v, w, &a, &b)) {
                x = _UmFloat_FromDoubleInline(a - b);
                goto binary_end;
            }
            x = opcode == BINARY_SUBTRACT ? UmNumber_Subtract(v, w) : UmNumber_InPlaceSubtract(v, w);
            goto binary_end;

        TARGET(BINARY_SUBSCR)
            w = POP();
            v = TOP();
            if (UmInt_CheckExact(w)) {
                long i = UmInt_AS_LONG(w);
                if (UmList_CheckExact(v)) {
                    if (i < 0)
                        i += UmList_GET_SIZE(v);
                    if (i >= 0 && i < UmList_GET_SIZE(v)) {
                        x = UmList_GET_ITEM(v, i);
                        Um_INCREF(x);
                        goto binary_end;
                    }
                } else if (UmTuple_CheckExact(v)) {
                    if (i < 0)
                        i += UmTuple_GET_SIZE(v);
                    if (i >= 0 && i < UmTuple_GET_SIZE(v)) {
                        x = UmTuple_GET_ITEM(v, i);
                        Um_INCREF(x);
                        goto binary_end;
                    }
                }
            }
            x = UmObject_GetItem(v, w);
        binary_end:
            _UmNumber_DecRef(v);
            _UmNumber_DecRef(w);
            SET_TOP(x);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(SLICE_0)
        TARGET(SLICE_1)
        TARGET(SLICE_2)
        TARGET(SLICE_3)
            w = (opcode - SLICE_0) & 2 ? POP() : nullptr;
            v = (opcode - SLICE_0) & 1 ? POP() : nullptr;
            u = TOP();
            x = apply_slice(u, v, w);
            Um_DECREF(u);
            Um_XDECREF(v);
            Um_XDECREF(w);
            SET_TOP(x);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(STORE_SLICE_0)
        TARGET(STORE_SLICE_1)
        TARGET(STORE_SLICE_2)
        TARGET(STORE_SLICE_3) {
            w = (opcode - STORE_SLICE_0) & 2 ? POP() : nullptr;
            v = (opcode - STORE_SLICE_0) & 1 ? POP() : nullptr;
            u = POP();
            t = POP();
            int err = assign_slice(u, v, w, t);
            Um_DECREF(t);
            Um_DECREF(u);
            Um_XDECREF(v);
            Um_XDECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(DELETE_SLICE_0)
        TARGET(DELETE_SLICE_1)
        TARGET(DELETE_SLICE_2)
        TARGET(DELETE_SLICE_3) {
            w = (opcode - DELETE_SLICE_0) & 2 ? POP() : nullptr;
            v = (opcode - DELETE_SLICE_0) & 1 ? POP() : nullptr;
            u = POP();
            int err = assign_slice(u, v, w, nullptr);
            Um_DECREF(u);
            Um_XDECREF(v);
            Um_XDECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(STORE_SUBSCR) {
            w = TOP();
            v = SECOND();
            u = THIRD();
            STACKADJ(-3);
            // v[w] = u
            int err = UmObject_SetItem(v, w, u);
            Um_DECREF(u);
            Um_DECREF(v);
            Um_DECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(DELETE_SUBSCR) {
            w = TOP();
            v = SECOND();
            STACKADJ(-2);
            int err = UmObject_DelItem(v, w);
            Um_DECREF(v);
            Um_DECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(PRINT_EXPR) {
            v = POP();
            w = UmSys_GetObject("displayhook");
            if (w == nullptr) {
                UmErr_SetString(UmExc_RuntimeError, "lost sys.displayhook");
                Um_DECREF(v);
                ON_ERROR();
            }
            x = UmTuple_Pack(1, v);
            Um_DECREF(v);
            if (x == nullptr)
                ON_ERROR();
            // The hook is held across the call: it may replace itself.
            Um_INCREF(w);
            u = UmEval_CallObjectWithKeywords(w, x, nullptr);
            Um_DECREF(w);
            Um_DECREF(x);
            w = u;
            if (w == nullptr)
                ON_ERROR();
            Um_DECREF(w);
            DISPATCH();
        }

        TARGET(PRINT_ITEM_TO)
        TARGET(PRINT_ITEM) {
            w = opcode == PRINT_ITEM_TO ? POP() : nullptr;
            v = POP();
            int err = print_item(v, w);
            Um_DECREF(v);
            Um_XDECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(PRINT_NEWLINE_TO)
        TARGET(PRINT_NEWLINE) {
            w = opcode == PRINT_NEWLINE_TO ? POP() : nullptr;
            int err = print_newline(w);
            Um_XDECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(BREAK_LOOP)
            why = WHY_BREAK;
            goto fast_block_end;

        TARGET(CONTINUE_LOOP)
            retval = UmInt_FromLong(oparg);
            if (retval == nullptr)
                ON_ERROR();
            why = WHY_CONTINUE;
            goto fast_block_end;

        TARGET(RAISE_VARARGS)
            u = v = w = nullptr;
            switch (oparg) {
            case 3:
                u = POP();  // traceback
                [[fallthrough]];
            case 2:
                v = POP();  // value
                [[fallthrough]];
            case 1:
                w = POP();  // type
                [[fallthrough]];
            case 0:
                why = do_raise(w, v, u);
                break;
            default:
                UmErr_SetString(UmExc_SystemError, "bad RAISE_VARARGS oparg");
                why = WHY_EXCEPTION;
                break;
            }
            goto on_raise;

        TARGET(LOAD_LOCALS)
            x = f->f_locals;
            if (x != nullptr) {
                Um_INCREF(x);
                PUSH(x);
                DISPATCH();
            }
            UmErr_SetString(UmExc_SystemError, "no locals");
            ON_ERROR();

        TARGET(RETURN_VALUE)
            retval = POP();
            why = WHY_RETURN;
            goto fast_block_end;

        TARGET(YIELD_VALUE)
            retval = POP();
            f->f_stacktop = stack_pointer;
            why = WHY_YIELD;
            goto fast_yield;

        TARGET(EXEC_STMT) {
            w = TOP();
            v = SECOND();
            u = THIRD();
            STACKADJ(-3);
            int err = exec_statement(f, u, v, w);
            Um_DECREF(u);
            Um_DECREF(v);
            Um_DECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(POP_BLOCK) {
            UmTryBlock *b = UmFrame_BlockPop(f);
            while (STACK_LEVEL() > b->b_level) {
                v = POP();
                Um_DECREF(v);
            }
            DISPATCH();
        }

        TARGET(END_FINALLY)
            v = POP();
            if (UmInt_Check(v)) {
                long reason = UmInt_AS_LONG(v);
                Um_DECREF(v);
                switch (reason) {
                case WHY_NOT:
                    DISPATCH();
                case WHY_RETURN:
                case WHY_CONTINUE:
                    retval = POP();
                    why = (Why)reason;
                    goto fast_block_end;
                case WHY_BREAK:
                    why = WHY_BREAK;
                    goto fast_block_end;
                default:
                    // Only the unwinding pushes ints here; anything else is
                    // broken bytecode.
                    UmErr_SetString(UmExc_SystemError, "'finally' pops bad exception");
                    why = WHY_EXCEPTION;
                    goto on_raise;
                }
            }
            if (UmString_Check(v) || UmClass_Check(v)) {
                w = POP();
                u = POP();
                UmErr_Restore(v, w, u);
                why = WHY_RERAISE;
                goto on_raise;
            }
            if (v != Um_None) {
                Um_DECREF(v);
                UmErr_SetString(UmExc_SystemError, "'finally' pops bad exception");
                why = WHY_EXCEPTION;
                goto on_raise;
            }
            Um_DECREF(v);
            DISPATCH();

        TARGET(BUILD_CLASS)
            u = TOP();
            v = SECOND();
            w = THIRD();
            STACKADJ(-2);
            x = build_class(u, v, w);
            SET_TOP(x);
            Um_DECREF(u);
            Um_DECREF(v);
            Um_DECREF(w);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(STORE_NAME) {
            w = UmTuple_GET_ITEM(names, oparg);
            v = POP();
            x = f->f_locals;
            if (x == nullptr) {
                no_locals_error("no locals found when storing %s", w);
                Um_DECREF(v);
                ON_ERROR();
            }
            int err = UmDict_CheckExact(x) ? UmDict_SetItem(x, w, v) : UmObject_SetItem(x, w, v);
            Um_DECREF(v);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(DELETE_NAME)
            w = UmTuple_GET_ITEM(names, oparg);
            x = f->f_locals;
            if (x == nullptr) {
                no_locals_error("no locals when deleting %s", w);
                ON_ERROR();
            }
            if (UmObject_DelItem(x, w) == 0)
                DISPATCH();
            UmErr_Clear();
            goto name_error;

        PREDICTED_WITH_ARG(UNPACK_SEQUENCE);
        TARGET(UNPACK_SEQUENCE)
            v = POP();
            if (UmTuple_CheckExact(v) && UmTuple_GET_SIZE(v) == oparg) {
                UmObject **items = ((UmTupleObject *)v)->tu_item;
                while (oparg--) {
                    w = items[oparg];
                    Um_INCREF(w);
                    PUSH(w);
                }
                Um_DECREF(v);
                DISPATCH();
            }
            if (UmList_CheckExact(v) && UmList_GET_SIZE(v) == oparg) {
                UmObject **items = ((UmListObject *)v)->li_item;
                while (oparg--) {
                    w = items[oparg];
                    Um_INCREF(w);
                    PUSH(w);
                }
                Um_DECREF(v);
                DISPATCH();
            }
            if (unpack_iterable(v, oparg, stack_pointer + oparg)) {
                stack_pointer += oparg;
                Um_DECREF(v);
                DISPATCH();
            }
            // A TypeError here means the object cannot be iterated at all.
            if (UmErr_ExceptionMatches(UmExc_TypeError))
                UmErr_SetString(UmExc_TypeError, "unpack non-sequence");
            Um_DECREF(v);
            ON_ERROR();

        TARGET(STORE_ATTR) {
            w = UmTuple_GET_ITEM(names, oparg);
            v = TOP();
            u = SECOND();
            STACKADJ(-2);
            // v.w = u
            int err;
            if (UmInstance_Check(v) && stores_in_instance_dict(v, w)) {
                // A name already present only has its value replaced, as the
                // dictionary's own store would: the entry takes u's reference.
                UmDictObject *d = (UmDictObject *)((UmInstanceObject *)v)->in_dict;
                UmDictEntry *e = dict_str_entry(d, w, ((UmStringObject *)w)->ob_shash);
                if (e->de_value != nullptr) {
                    x = e->de_value;
                    e->de_value = u;
                    _UmNumber_DecRef(x);
                    Um_DECREF(v);
                    DISPATCH();
                }
                err = UmDict_SetItem((UmObject *)d, w, u);
            } else {
                err = UmObject_SetAttr(v, w, u);
            }
            Um_DECREF(v);
            Um_DECREF(u);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(DELETE_ATTR) {
            w = UmTuple_GET_ITEM(names, oparg);
            v = POP();
            int err = UmObject_SetAttr(v, w, nullptr);
            Um_DECREF(v);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(STORE_GLOBAL) {
            w = UmTuple_GET_ITEM(names, oparg);
            v = POP();
            int err = UmDict_SetItem(f->f_globals, w, v);
            Um_DECREF(v);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(DELETE_GLOBAL)
            w = UmTuple_GET_ITEM(names, oparg);
            if (UmDict_DelItem(f->f_globals, w) == 0)
                DISPATCH();
            UmErr_Clear();
            goto global_name_error;

        TARGET(LOAD_NAME)
            w = UmTuple_GET_ITEM(names, oparg);
            v = f->f_locals;
            if (v == nullptr) {
                no_locals_error("no locals when loading %s", w);
                ON_ERROR();
            }
            if (UmDict_CheckExact(v)) {
                x = UmDict_GetItem(v, w);
                Um_XINCREF(x);
            } else {
                x = UmObject_GetItem(v, w);
                if (x == nullptr && UmErr_Occurred()) {
                    if (!UmErr_ExceptionMatches(UmExc_KeyError))
                        ON_ERROR();
                    UmErr_Clear();
                }
            }
            if (x == nullptr) {
                x = UmDict_GetItem(f->f_globals, w);
                if (x == nullptr) {
                    x = UmDict_GetItem(f->f_builtins, w);
                    if (x == nullptr)
                        goto name_error;
                }
                Um_INCREF(x);
            }
            PUSH(x);
            DISPATCH();

        name_error:
            if (UmString_Check(w))
                UmErr_Format(UmExc_NameError, "name '%.200s' is not defined", UmString_AS_STRING(w));
            ON_ERROR();

        TARGET(LOAD_GLOBAL)
            w = UmTuple_GET_ITEM(names, oparg);
            if (UmString_CheckExact(w)) {
                // The name's cached hash goes straight to the dictionaries' own
                // lookup routine.
                long hash = ((UmStringObject *)w)->ob_shash;
                if (hash != -1) {
                    UmDictObject *d = (UmDictObject *)f->f_globals;
                    UmDictEntry *e = dict_str_entry(d, w, hash);
                    x = e->de_value;
                    if (x != nullptr) {
                        Um_INCREF(x);
                        PUSH(x);
                        DISPATCH();
                    }
                    d = (UmDictObject *)f->f_builtins;
                    e = dict_str_entry(d, w, hash);
                    x = e->de_value;
                    if (x != nullptr) {
                        Um_INCREF(x);
                        PUSH(x);
                        DISPATCH();
                    }
                    goto global_name_error;
                }
            }
            x = UmDict_GetItem(f->f_globals, w);
            if (x == nullptr) {
                x = UmDict_GetItem(f->f_builtins, w);
                if (x == nullptr)
                    goto global_name_error;
            }
            Um_INCREF(x);
            PUSH(x);
            DISPATCH();

        global_name_error:
            if (UmString_Check(w))
                UmErr_Format(UmExc_NameError, "global name '%.200s' is not defined",
                             UmString_AS_STRING(w));
            ON_ERROR();

        TARGET(DELETE_FAST)
            x = GETLOCAL(oparg);
            if (x != nullptr) {
                SETLOCAL(oparg, nullptr);
                DISPATCH();
            }
            UmErr_Format(UmExc_UnboundLocalError, "local variable '%.200s' referenced before assignment",
                         UmString_AsString(UmTuple_GET_ITEM(co->co_varnames, oparg)));
            ON_ERROR();

        TARGET(LOAD_CLOSURE)
            x = freevars[oparg];
            Um_INCREF(x);
            PUSH(x);
            DISPATCH();

        TARGET(LOAD_DEREF)
            x = freevars[oparg];
            w = UmCell_Get(x);
            if (w != nullptr) {
                PUSH(w);
                DISPATCH();
            }
            // An empty cell of this scope is an unbound local; one of an
            // enclosing scope a free variable not yet bound there.
            if (oparg < UmTuple_GET_SIZE(co->co_cellvars)) {
                v = UmTuple_GET_ITEM(co->co_cellvars, oparg);
                UmErr_Format(UmExc_UnboundLocalError,
                             "local variable '%.200s' referenced before assignment",
                             UmString_AsString(v));
            } else {
                v = UmTuple_GET_ITEM(co->co_freevars, oparg - UmTuple_GET_SIZE(co->co_cellvars));
                UmErr_Format(UmExc_NameError,
                             "free variable '%.200s' referenced before assignment in enclosing scope",
                             UmString_AsString(v));
            }
            ON_ERROR();

        TARGET(STORE_DEREF)
            w = POP();
            x = freevars[oparg];
            UmCell_Set(x, w);
            Um_DECREF(w);
            DISPATCH();

        TARGET(BUILD_TUPLE)
            x = UmTuple_New(oparg);
            if (x == nullptr)
                ON_ERROR();
            while (--oparg >= 0) {
                w = POP();
                UmTuple_SET_ITEM(x, oparg, w);
            }
            PUSH(x);
            DISPATCH();

        TARGET(BUILD_LIST)
            x = UmList_New(oparg);
            if (x == nullptr)
                ON_ERROR();
            while (--oparg >= 0) {
                w = POP();
                UmList_SET_ITEM(x, oparg, w);
            }
            PUSH(x);
            DISPATCH();

        TARGET(BUILD_MAP)
            x = UmDict_New();
            if (x == nullptr)
                ON_ERROR();
            PUSH(x);
            DISPATCH();

        TARGET(LOAD_ATTR)
            w = UmTuple_GET_ITEM(names, oparg);
            v = TOP();
            if (!UmInstance_Check(v) || !instance_attribute(v, w, &x))
                x = UmObject_GetAttr(v, w);
            Um_DECREF(v);
            SET_TOP(x);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(COMPARE_OP)
            w = POP();
            v = TOP();
            if (UmInt_CheckExact(w) && UmInt_CheckExact(v)) {
                long a = UmInt_AS_LONG(v);
                long b = UmInt_AS_LONG(w);
                bool res;
                if (oparg <= UM_CMP_GE)
                    res = _UmCompare_Ordered(oparg, a, b);
                else if (oparg == UM_CMP_IS)
                    res = v == w;
                else if (oparg == UM_CMP_IS_NOT)
                    res = v != w;
                else
                    goto slow_compare;
                x = res ? Um_True : Um_False;
                Um_INCREF(x);
            } else if (UmFloat_CheckExact(v) && UmFloat_CheckExact(w) && oparg <= UM_CMP_GE) {
                // IEEE comparison, unordered NaNs included, as float's own.
                double a = UmFloat_AS_DOUBLE(v);
                double b = UmFloat_AS_DOUBLE(w);
                bool res = _UmCompare_Ordered(oparg, a, b);
                x = res ? Um_True : Um_False;
                Um_INCREF(x);
            } else {
            slow_compare:
                x = cmp_outcome(oparg, v, w);
            }
            _UmNumber_DecRef(v);
            _UmNumber_DecRef(w);
            SET_TOP(x);
            if (x == nullptr) {
                STACKADJ(-1);
                ON_ERROR();
            }
            PREDICT(JUMP_IF_FALSE);
            PREDICT(JUMP_IF_TRUE);
            DISPATCH();

        TARGET(IMPORT_NAME) {
            w = UmTuple_GET_ITEM(names, oparg);
            x = UmDict_GetItemString(f->f_builtins, "__import__");
            if (x == nullptr) {
                UmErr_SetString(UmExc_ImportError, "__import__ not found");
                ON_ERROR();
            }
            u = TOP();
            // The import function is held across the call: it may replace
            // itself in the builtins.
            Um_INCREF(x);
            t = x;
            w = UmTuple_Pack(4, w, f->f_globals, f->f_locals == nullptr ? Um_None : f->f_locals, u);
            Um_DECREF(u);
            if (w == nullptr) {
                Um_DECREF(t);
                STACKADJ(-1);
                ON_ERROR();
            }
            x = UmEval_CallObjectWithKeywords(t, w, nullptr);
            Um_DECREF(t);
            Um_DECREF(w);
            SET_TOP(x);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();
        }

        TARGET(IMPORT_STAR) {
            v = POP();
            UmFrame_FastToLocals(f);
            x = f->f_locals;
            if (x == nullptr) {
                UmErr_SetString(UmExc_SystemError, "no locals found during 'import *'");
                Um_DECREF(v);
                ON_ERROR();
            }
            int err = import_all_from(x, v);
            UmFrame_LocalsToFast(f, 0);
            Um_DECREF(v);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(IMPORT_FROM)
            w = UmTuple_GET_ITEM(names, oparg);
            v = TOP();
            x = import_from(v, w);
            if (x == nullptr)
                ON_ERROR();
            PUSH(x);
            DISPATCH();

        TARGET(JUMP_FORWARD)
            JUMPBY(oparg);
            DISPATCH_FAST();

        PREDICTED_WITH_ARG(JUMP_IF_FALSE);
        TARGET(JUMP_IF_FALSE) {
            w = TOP();
            if (w == Um_True) {
                PREDICT(POP_TOP);
                DISPATCH_FAST();
            }
            if (w == Um_False) {
                JUMPBY(oparg);
                DISPATCH_FAST();
            }
            int err = UmObject_IsTrue(w);
            if (err == 0)
                JUMPBY(oparg);
            else if (err < 0)
                ON_ERROR();
            DISPATCH();
        }

        PREDICTED_WITH_ARG(JUMP_IF_TRUE);
        TARGET(JUMP_IF_TRUE) {
            w = TOP();
            if (w == Um_False) {
                PREDICT(POP_TOP);
                DISPATCH_FAST();
            }
            if (w == Um_True) {
                JUMPBY(oparg);
                DISPATCH_FAST();
            }
            int err = UmObject_IsTrue(w);
            if (err > 0)
                JUMPBY(oparg);
            else if (err < 0)
                ON_ERROR();
            DISPATCH();
        }

        PREDICTED_WITH_ARG(JUMP_ABSOLUTE);
        TARGET(JUMP_ABSOLUTE)
            JUMPTO(oparg);
            // Counted: a loop that does nothing else still lets the periodic
            // work happen.
            DISPATCH();

        TARGET(GET_ITER)
            v = TOP();
            x = UmObject_GetIter(v);
            Um_DECREF(v);
            if (x != nullptr) {
                SET_TOP(x);
                PREDICT(FOR_ITER);
                DISPATCH();
            }
            STACKADJ(-1);
            ON_ERROR();

        PREDICTED_WITH_ARG(FOR_ITER);
        TARGET(FOR_ITER)
            v = TOP();
            if (v->ob_type == &UmRangeIter_Type) {
                // An xrange iterator steps here, as its own next would.
                UmRangeIterObject *ri = (UmRangeIterObject *)v;
                if (ri->ri_index >= ri->ri_len)
                    goto for_iter_done;
                x = _UmInt_FromLongInline(_UmRange_Value(ri->ri_start, ri->ri_index++, ri->ri_step));
                if (x == nullptr)
                    ON_ERROR();
                PUSH(x);
                PREDICT(STORE_FAST);
                DISPATCH();
            }
            x = (*v->ob_type->tp_iternext)(v);
            if (x != nullptr) {
                PUSH(x);
                PREDICT(STORE_FAST);
                PREDICT(UNPACK_SEQUENCE);
                DISPATCH();
            }
            if (UmErr_Occurred()) {
                if (!UmErr_ExceptionMatches(UmExc_StopIteration))
                    ON_ERROR();
                UmErr_Clear();
            }
        for_iter_done:
            // The iterator is done.
            v = POP();
            Um_DECREF(v);
            JUMPBY(oparg);
            DISPATCH();

        TARGET(SETUP_LOOP)
        TARGET(SETUP_EXCEPT)
        TARGET(SETUP_FINALLY)
            UmFrame_BlockSetup(f, opcode, INSTR_OFFSET() + oparg, STACK_LEVEL());
            DISPATCH();

        TARGET(CALL_FUNCTION) {
            // The commonest call: a plain function (or a method bound to one)
            // with positional arguments only and a simple signature. The new
            // frame takes the arguments' references over from the stack.
            if ((oparg & 0xff00) == 0) {
                int na = oparg;
                UmObject **pfunc = stack_pointer - na - 1;
                UmObject *func = *pfunc;
                UmObject *self = nullptr;
                if (UmMethod_Check(func) && UmMethod_GET_SELF(func) != nullptr) {
                    self = UmMethod_GET_SELF(func);
                    func = UmMethod_GET_FUNCTION(func);
                }
                if (UmFunction_Check(func) && UmFunction_GET_DEFAULTS(func) == nullptr) {
                    UmCodeObject *fco = (UmCodeObject *)UmFunction_GET_CODE(func);
                    int nargs = na + (self != nullptr);
                    if (fco->co_argcount == nargs && _UmEval_IsSimpleCode(fco) && fco->co_nlocals >= nargs) {
                        UmFrameObject *nf = _UmFrame_NewForCall(tstate, fco, UmFunction_GET_GLOBALS(func));
                        if (nf == nullptr) {
                            while (stack_pointer > pfunc) {
                                v = POP();
                                Um_DECREF(v);
                            }
                            ON_ERROR();
                        }
                        UmObject **dst = nf->f_localsplus;
                        if (self != nullptr) {
                            Um_INCREF(self);
                            *dst++ = self;
                        }
                        for (int i = 0; i < na; i++)
                            dst[i] = pfunc[1 + i];
                        stack_pointer = pfunc + 1;
                        // The callable slot holds the last reference that may keep
                        // the function (and so the code) alive: released after.
                        x = UmEval_EvalFrame(nf);
                        ++tstate->recursion_depth;
                        Um_DECREF(nf);
                        --tstate->recursion_depth;
                        v = POP();
                        Um_DECREF(v);
                        PUSH(x);
                        if (x != nullptr)
                            DISPATCH();
                        ON_ERROR();
                    }
                }
                if (func == (UmObject *)&UmRange_Type && self == nullptr && na >= 1 && na <= 3) {
                    // xrange of plain ints, built as its constructor builds it.
                    long a[3] = {0, 0, 1};
                    bool ints = true;
                    for (int i = 0; i < na; i++) {
                        UmObject *arg = pfunc[1 + i];
                        ints = ints && UmInt_CheckExact(arg);
                        if (ints)
                            a[na == 1 ? 1 : i] = UmInt_AS_LONG(arg);
                    }
                    if (ints) {
                        x = _UmRange_Make(a[0], a[1], a[2]);
                        while (stack_pointer > pfunc) {
                            v = POP();
                            Um_DECREF(v);
                        }
                        PUSH(x);
                        if (x != nullptr)
                            DISPATCH();
                        ON_ERROR();
                    }
                }
            }
            UmObject **sp = stack_pointer;
            x = _UmEval_CallFunction(tstate, &sp, oparg);
            stack_pointer = sp;
            PUSH(x);
            if (x != nullptr)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(CALL_FUNCTION_VAR)
        TARGET(CALL_FUNCTION_KW)
        TARGET(CALL_FUNCTION_VAR_KW) {
            UmObject **sp = stack_pointer;
            x = _UmEval_CallFunctionExt(tstate, &sp, (opcode - CALL_FUNCTION) & 3, oparg);
            stack_pointer = sp;
            PUSH(x);
            if (x != nullptr)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(MAKE_FUNCTION)
            v = POP();  // the code object
            x = UmFunction_New(v, f->f_globals);
            Um_DECREF(v);
            if (x != nullptr && oparg > 0) {
                v = UmTuple_New(oparg);
                if (v == nullptr) {
                    Um_DECREF(x);
                    x = nullptr;
                    ON_ERROR();
                }
                while (--oparg >= 0) {
                    w = POP();
                    UmTuple_SET_ITEM(v, oparg, w);
                }
                int err = UmFunction_SetDefaults(x, v);
                Um_DECREF(v);
                if (err != 0) {
                    Um_DECREF(x);
                    ON_ERROR();
                }
            }
            if (x == nullptr)
                ON_ERROR();
            PUSH(x);
            DISPATCH();

        TARGET(MAKE_CLOSURE) {
            v = POP();  // the code object
            x = UmFunction_New(v, f->f_globals);
            int nfree = UmCode_GetNumFree(v);
            Um_DECREF(v);
            if (x == nullptr)
                ON_ERROR();
            if (nfree > 0) {
                v = UmTuple_New(nfree);
                if (v == nullptr) {
                    Um_DECREF(x);
                    ON_ERROR();
                }
                while (--nfree >= 0) {
                    w = POP();
                    UmTuple_SET_ITEM(v, nfree, w);
                }
                int err = UmFunction_SetClosure(x, v);
                Um_DECREF(v);
                if (err != 0) {
                    Um_DECREF(x);
                    ON_ERROR();
                }
            }
            if (oparg > 0) {
                v = UmTuple_New(oparg);
                if (v == nullptr) {
                    Um_DECREF(x);
                    ON_ERROR();
                }
                while (--oparg >= 0) {
                    w = POP();
                    UmTuple_SET_ITEM(v, oparg, w);
                }
                int err = UmFunction_SetDefaults(x, v);
                Um_DECREF(v);
                if (err != 0) {
                    Um_DECREF(x);
                    ON_ERROR();
                }
            }
            PUSH(x);
            DISPATCH();
        }

        TARGET(BUILD_SLICE)
            w = oparg == 3 ? POP() : nullptr;
            v = POP();
            u = TOP();
            x = UmSlice_New(u, v, w);
            Um_DECREF(u);
            Um_DECREF(v);
            Um_XDECREF(w);
            SET_TOP(x);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(LIST_APPEND) {
            w = POP();
            v = POP();
            int err = UmList_Append(v, w);
            Um_DECREF(v);
            Um_DECREF(w);
            if (err == 0) {
                PREDICT(JUMP_ABSOLUTE);
                DISPATCH();
            }
            ON_ERROR();
        }

        TARGET(EXTENDED_ARG)
            opcode = NEXTOP();
            oparg = (int)(((unsigned)oparg << 16) | (unsigned)NEXTARG());
            goto dispatch_opcode;

        default:
#if UM_COMPUTED_GOTO
        op_unknown:
#endif
            unknown_opcode(f, opcode);
            ON_ERROR();
        }  // switch

        // Every instruction ends by a dispatch or a jump to one of the labels
        // below; control never falls out of the switch.
        goto on_error;

    on_error:
        why = WHY_EXCEPTION;
    on_raise:
        // An instruction that failed must have said why.
        if ((why == WHY_EXCEPTION || why == WHY_RERAISE) && !UmErr_Occurred()) {
            UmErr_SetString(UmExc_SystemError, "error return without exception set");
            why = WHY_EXCEPTION;
        }
        if (why == WHY_EXCEPTION) {
            UmTraceBack_Here(f);
            if (tstate->c_tracefunc != nullptr)
                call_exc_trace(tstate->c_tracefunc, tstate->c_traceobj, f);
        }
        // A re-raise keeps the traceback it came with.
        if (why == WHY_RERAISE)
            why = WHY_EXCEPTION;

    fast_block_end:
        while (why != WHY_NOT && f->f_iblock > 0) {
            UmTryBlock *b = UmFrame_BlockPop(f);
            if (b->b_type == SETUP_LOOP && why == WHY_CONTINUE) {
                // continue inside try: the loop block stays.
                UmFrame_BlockSetup(f, b->b_type, b->b_handler, b->b_level);
                why = WHY_NOT;
                JUMPTO(UmInt_AS_LONG(retval));
                Um_DECREF(retval);
                retval = nullptr;
                break;
            }
            while (STACK_LEVEL() > b->b_level) {
                v = POP();
                Um_XDECREF(v);
            }
            if (b->b_type == SETUP_LOOP && why == WHY_BREAK) {
                why = WHY_NOT;
                JUMPTO(b->b_handler);
                break;
            }
            if (b->b_type == SETUP_FINALLY || (b->b_type == SETUP_EXCEPT && why == WHY_EXCEPTION)) {
                if (why == WHY_EXCEPTION) {
                    UmObject *exc, *val, *tb;
                    UmErr_Fetch(&exc, &val, &tb);
                    if (val == nullptr) {
                        val = Um_None;
                        Um_INCREF(val);
                    }
                    // An except clause sees the instance, and the exception
                    // becomes the one being handled; a finally clause
                    // re-raises what it got unchanged.
                    if (b->b_type == SETUP_EXCEPT) {
                        UmErr_NormalizeException(&exc, &val, &tb);
                        set_exc_info(tstate, exc, val, tb);
                    }
                    if (tb == nullptr) {
                        Um_INCREF(Um_None);
                        PUSH(Um_None);
                    } else {
                        PUSH(tb);
                    }
                    PUSH(val);
                    PUSH(exc);
                } else {
                    if (why & (WHY_RETURN | WHY_CONTINUE))
                        PUSH(retval);
                    v = UmInt_FromLong((long)why);
                    // Small ints are cached: this cannot fail.
                    PUSH(v);
                }
                why = WHY_NOT;
                JUMPTO(b->b_handler);
                break;
            }
        }
        if (why != WHY_NOT)
            break;
        // At the handler, the loop end or the loop start.
    }  // main loop

    // Leaving the frame.
    while (!EMPTY()) {
        v = POP();
        Um_XDECREF(v);
    }
    if (why != WHY_RETURN)
        retval = nullptr;

fast_yield:
    if (tstate->use_tracing) {
        if (tstate->c_tracefunc != nullptr && (why == WHY_RETURN || why == WHY_YIELD)) {
            if (_UmEval_CallTrace(tstate->c_tracefunc, tstate->c_traceobj, f, UmTrace_RETURN, retval)) {
                Um_XDECREF(retval);
                retval = nullptr;
                why = WHY_EXCEPTION;
            }
        }
        if (tstate->c_profilefunc != nullptr) {
            if (why == WHY_EXCEPTION) {
                call_trace_protected(tstate->c_profilefunc, tstate->c_profileobj, f, UmTrace_RETURN);
            } else if (_UmEval_CallTrace(tstate->c_profilefunc, tstate->c_profileobj, f, UmTrace_RETURN,
                                         retval)) {
                Um_XDECREF(retval);
                retval = nullptr;
                why = WHY_EXCEPTION;
            }
        }
    }
    if (f->f_exc_type != nullptr)
        reset_exc_info(tstate);

exit_eval_frame:
    --tstate->recursion_depth;
    tstate->frame = f->f_back;
    return retval;

#undef INSTR_OFFSET
#undef NEXTOP
#undef NEXTARG
#undef PEEKARG
#undef JUMPTO
#undef JUMPBY
#undef STACK_LEVEL
#undef EMPTY
#undef TOP
#undef SECOND
#undef THIRD
#undef FOURTH
#undef SET_TOP
#undef SET_SECOND
#undef SET_THIRD
#undef SET_FOURTH
#undef STACKADJ
#undef PUSH
#undef POP
#undef GETLOCAL
#undef SETLOCAL
#undef TARGET
#undef DISPATCH_FAST
#undef DISPATCH
#undef ON_ERROR
#undef PREDICT
#undef PREDICTED
#undef PREDICTED_WITH_ARG
}

// ---------------------------------------------------------------------------
// Entry points around the loop.

int _UmEval_CallTrace(Um_tracefunc func, UmObject *obj, UmFrameObject *frame, int what, UmObject *arg) {
    UmThreadState *tstate = frame->f_tstate;
    if (tstate->tracing)
        return 0;
    tstate->tracing++;
    tstate->use_tracing = 0;
    int result = func(obj, frame, what, arg);
    tstate->use_tracing = (tstate->c_tracefunc != nullptr) || (tstate->c_profilefunc != nullptr);
    tstate->tracing--;
    return result;
}

int Um_FlushLine(void) {
    UmObject *f = UmSys_GetObject("stdout");
    if (f == nullptr)
        return 0;
    if (!UmFile_SoftSpace(f, 0))
        return 0;
    return UmFile_WriteString("\n", f);
}
