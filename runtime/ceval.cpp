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
#include "umcall.hpp"
#include "umref.hpp"
#include "ceval_quick.h"
#include "../Objects/classobject_impl.hpp"
#include "../Objects/compare_impl.hpp"
#include "../Objects/dictobject_impl.hpp"
#include "../Objects/frameobject_impl.hpp"
#include "../Objects/listobject_impl.hpp"
#include "../Objects/object_impl.hpp"
#include "../Objects/numfree_impl.hpp"
#include "../Objects/rangeobject_impl.hpp"
#include "../Objects/stringobject_impl.hpp"
#include "../Objects/tupleobject_impl.hpp"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <limits>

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
        if (_UmString_ResizeInPlace(&v, new_len) != 0) {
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

// fused_value writes only the result its return value names. GCC's
// profile-guided build cannot always see that and reports the other as
// maybe used unset where the operations below read the one returned;
// setting both first would cost the loop registers on i386 (5% more
// instructions in fib). The warning is off for these lines only.
#if defined(__GNUC__) && !defined(__clang__)
#define UM_MAYBE_UNSET_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define UM_MAYBE_UNSET_END _Pragma("GCC diagnostic pop")
#else
#define UM_MAYBE_UNSET_BEGIN
#define UM_MAYBE_UNSET_END
#endif

UM_MAYBE_UNSET_BEGIN
// What the fast paths of addition, subtraction, multiplication, modulo and
// floor division (kKind 0 to 4) compute for the loads fused with them:
// exact ints whose result fits, floats (and exact ints with them; no modulo
// or floor division). The result is unboxed: 1 with an int result in *ri,
// 2 with a float result in *rf, 0 for operands of other kinds, -1 for ints
// whose result does not fit.
template <int kKind>
inline int fused_value(UmObject *v, UmObject *w, long *ri, double *rf) {
    if (UmInt_CheckExact(v) && UmInt_CheckExact(w)) {
        long a = UmInt_AS_LONG(v), b = UmInt_AS_LONG(w);
        bool fits = kKind == 0   ? !__builtin_add_overflow(a, b, ri)
                    : kKind == 1 ? !__builtin_sub_overflow(a, b, ri)
                    : kKind == 2 ? int_mul_fits(a, b, ri)
                    : kKind == 3 ? int_mod_fits(a, b, ri)
                                 : int_floordiv_fits(a, b, ri);
        return fits ? 1 : -1;
    }
    double a, b;
    if (kKind >= 3 || !float_operands(v, w, &a, &b))
        return 0;
    *rf = kKind == 0 ? a + b : kKind == 1 ? a - b : a * b;
    return 2;
}

// The same boxed: 1 with *x the new result (null with MemoryError), 0 and
// -1 as above. Only an operand the stack holds (kStackOperand: v) may take
// the result in place (operands that stay in a local or a constant never
// do).
template <int kKind, bool kStackOperand = false>
inline int fused_arith(UmObject *v, UmObject *w, UmObject **x) {
    long ri;
    double rf;
    int r = fused_value<kKind>(v, w, &ri, &rf);
    if (r == 1)
        *x = kStackOperand ? _UmInt_Result(v, nullptr, ri) : _UmInt_FromLongInline(ri);
    else if (r == 2)
        *x = kStackOperand ? _UmFloat_Result(v, nullptr, rf) : _UmFloat_FromDoubleInline(rf);
    return r > 0 ? 1 : r;
}

UM_MAYBE_UNSET_END

// Whether the record that a local slot holds can take a new value in place
// of a new record: only the slot holds it (no other local, no container,
// no locals mapping), it is of the exact type, and an int result is not
// one that the small-int cache must give.
inline bool local_takes_int(UmObject *old, long r) {
    return old != nullptr && old->ob_refcnt == 1 && old->ob_type == &UmInt_Type && !_UmInt_IsSmall(r);
}
inline bool local_takes_float(UmObject *old) {
    return old != nullptr && old->ob_refcnt == 1 && old->ob_type == &UmFloat_Type;
}

// The search of an instance's own dictionary d for the name of an
// attribute cache, as _UmDict_StrProbe answers it (*e the entry found):
// the slot where the name was last time first, since instances of one
// class mostly set their attributes in the same order, and the hint then
// follows the name.
inline UmProbe instance_probe(UmQuickCache *c, UmDictObject *d, UmDictEntry **e) {
    if ((unsigned)c->hint <= (unsigned)d->di_mask && d->di_table[c->hint].de_key == c->name) {
        *e = &d->di_table[c->hint];
        return UmProbe::found;
    }
    UmProbe r = _UmDict_StrProbe((UmObject *)d, c->name, ((UmStringObject *)c->name)->ob_shash, e);
    if (r == UmProbe::found)
        c->hint = (int)(*e - d->di_table);
    return r;
}

// The entry that holds the cache's name in the dictionary of inst (an
// exact instance), or null when the name is not there or only a
// comparison of keys would tell.
inline UmDictEntry *instance_entry(UmQuickCache *c, UmObject *inst) {
    UmDictEntry *e;
    return instance_probe(c, (UmDictObject *)((UmInstanceObject *)inst)->in_dict, &e) == UmProbe::found ? e
                                                                                                       : nullptr;
}

// The comparisons of an exact int with a float convert the int: exact
// while a double holds every long.
static_assert(std::numeric_limits<long>::digits <= std::numeric_limits<double>::digits,
              "mixed comparisons need exact conversions");

// The frame of a call of the function with na positional arguments at
// args followed by nk (name, value) pairs, bound as UmEval_EvalCodeEx binds
// them (the arguments are copied); null with the error set.
inline UmFrameObject *bind_function(UmObject *func, UmObject **args, int na, int nk) {
    UmObject *defs = UmFunction_GET_DEFAULTS(func);
    return _UmEval_BindFrame((UmCodeObject *)UmFunction_GET_CODE(func), UmFunction_GET_GLOBALS(func), nullptr, args,
                             na, args + na, nk, defs != nullptr ? &UmTuple_GET_ITEM(defs, 0) : nullptr,
                             defs != nullptr ? UmTuple_GET_SIZE(defs) : 0, UmFunction_GET_CLOSURE(func));
}

// Counts one instruction against the check interval; true when the
// periodic work is due. The ticker is also written by signal handlers.
inline bool ticker_expired() {
    int t = UmEval_Ticker - 1;
    UmEval_Ticker = t;
    return t < 0;
}

// An address in the caller's stack frame, for the C stack measure: the
// loop itself takes no frame pointer, which would cost it a register.
__attribute__((noinline)) uintptr_t stack_address() { return (uintptr_t)__builtin_frame_address(0); }

// Reports an opcode that is no instruction.
void unknown_opcode(UmFrameObject *f, int opcode) {
    fprintf(stderr, "XXX lineno: %d, opcode: %d\n", UmCode_Addr2Line(f->f_code, f->f_lasti), opcode);
    UmErr_SetString(UmExc_SystemError, "unknown opcode");
}

// Frames called without a C call take no C stack. Deeper than this, calls
// nest on the C stack again, where the stack check bounds them: under a
// recursion limit raised far beyond, frames alone would fill the memory.
constexpr int kInlineMaxDepth = 1000;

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
//
// It comes in two forms. The plain form runs while no trace or profile
// function is installed: it makes no per-instruction test for hooks and
// stores f_lasti only where something can look at it (before calling out
// of the loop, at the periodic check, on an error, at a yield), from the
// start of the last dispatched instruction, which it keeps. The traced
// form stores f_lasti before every dispatched instruction and runs the
// line-trace step there. A plain loop that finds a hook installed (an
// attention request makes it look at the next counted instruction) hands
// the frame over to the traced form, which goes on at the same offset.

namespace {

template <bool kTraced>
UmObject *run_frame(UmThreadState *tstate, UmFrameObject *f, int resume_at, bool resume_quick,
                    UmFrameObject *base);

// Runs the frame from f_lasti + 1 (a new frame, or a generator resumed
// after its yield), or from the offset resume_at when a plain loop hands
// the frame over with its stack pointer in f_stacktop (on the private copy
// of the instructions when resume_quick). The plain form runs the private
// copy when the code has one; the traced form runs co_code. Does the frame's
// entry (depth, C stack, call events; not when resumed) and its exit.
//
// The plain form calls plain functions without a C call of its own: the
// callee's frame runs in this activation, and its return goes back to the
// caller's call instruction. base is the frame the activation was made
// for; when it ends, the activation does. Such calls are made only from
// and to frames that run their private copies.
template <bool kTraced>
UmObject *run_frame(UmThreadState *tstate, UmFrameObject *f, int resume_at, bool resume_quick,
                    UmFrameObject *base) {
    UmObject **stack_pointer;       // next free slot of the value stack
    const unsigned char *next_instr;
    // The first byte of the last dispatched instruction: what f_lasti
    // becomes when the plain form stores it.
    const unsigned char *instr_start;
    int opcode = 0;
    int oparg = 0;
    Why why;
    UmObject *x, *v, *w, *u, *t;
    UmObject *retval = nullptr;      // the pending result
    UmObject **fastlocals;
    UmCodeObject *co;
    UmObject *consts;
    const unsigned char *first_instr, *end_instr = nullptr;
    // The line window of the line-trace step.
    int instr_lb = 0, instr_ub = -1, instr_prev = -1;
    // The private copy being run, or null on co_code.
    _UmQuickCode *quick = nullptr;
    // A frame about to be called without a C call.
    UmFrameObject *callee = nullptr;
    bool cmp_res;
    // The result of an arithmetic fast path, before it has a record.
    double num_float = 0.0;

#if UM_COMPUTED_GOTO
    // One label per opcode value; the numbers without an instruction go to
    // the unknown-opcode report. Label addresses exist only inside this
    // function, so the first activation fills the table.
    // The private copy has a table of its own, where the private
    // instructions have their labels; in co_code they are unknown.
    static void *plain_table[256];
    static void *quick_table[256];
    static bool dispatch_ready = false;
    if (__builtin_expect(!dispatch_ready, 0)) {
        for (void *&slot : plain_table)
            slot = &&op_unknown;
#define UM_DISPATCH_ENTRY(name, number) plain_table[number] = &&op_##name;
        UM_OPCODE_LIST(UM_DISPATCH_ENTRY)
#undef UM_DISPATCH_ENTRY
        memcpy(quick_table, plain_table, sizeof(plain_table));
#define UM_DISPATCH_ENTRY(name, number) quick_table[number] = &&op_##name;
        UM_QUICK_OPCODE_LIST(UM_DISPATCH_ENTRY)
#undef UM_DISPATCH_ENTRY
        dispatch_ready = true;
    }
    void **dispatch_table = plain_table;
    // The plain form runs only private copies (below).
#define DISPATCH_TABLE (kTraced ? dispatch_table : quick_table)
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

// The opcode of the instruction being run, for the instructions that share
// their code: the plain form reads it where the instruction starts (none of
// them is rewritten in the private copy, nor runs after a prefix there), so
// that the dispatch need not keep it.
#define CUR_OPCODE() (kTraced ? opcode : (int)*instr_start)

// f_lasti for whatever may look at it next: the traced form keeps it
// exact at every dispatch, the plain form stores it here.
#define SAVE_LASTI()                                          \
    do {                                                      \
        if constexpr (!kTraced)                               \
            f->f_lasti = (int)(instr_start - first_instr);    \
    } while (0)

// Releases a reference in an instruction that otherwise never calls out:
// ints and floats go back to their free lists, and anything else may run
// a finaliser, which can look at the frame.
#define DECREF_OBSERVED(op)                                           \
    do {                                                              \
        UmObject *d_ = (op);                                          \
        if (--d_->ob_refcnt == 0 && !_UmNumber_Recycle(d_)) {         \
            SAVE_LASTI();                                             \
            (*d_->ob_type->tp_dealloc)(d_);                           \
        }                                                             \
    } while (0)
// The same in an instruction that ends without the periodic check: a
// finaliser may also have installed a hook, which the plain form must see
// before the next instruction.
#define DECREF_FAST(op)                                               \
    do {                                                              \
        UmObject *d_ = (op);                                          \
        if (--d_->ob_refcnt == 0 && !_UmNumber_Recycle(d_)) {         \
            SAVE_LASTI();                                             \
            (*d_->ob_type->tp_dealloc)(d_);                           \
            if constexpr (!kTraced) {                                 \
                if (_UmEval_AttentionPending)                         \
                    goto attention_uncounted;                         \
            }                                                         \
        }                                                             \
    } while (0)

// How an instruction ends: "fast" goes to the next instruction without the
// periodic check; "counted" goes through it; "error" unwinds.
#if UM_COMPUTED_GOTO
#define TARGET(op) \
    case op:       \
    op_##op:
// Each instruction fetches and dispatches the next one itself, so that the
// branch predictor sees one indirect jump per instruction kind.
#define FETCH_AND_DISPATCH()                                     \
    do {                                                         \
        instr_start = next_instr;                                \
        opcode = NEXTOP();                                       \
        if (opcode >= HAVE_ARGUMENT)                             \
            oparg = NEXTARG();                                   \
        goto *DISPATCH_TABLE[opcode];                            \
    } while (0)
#define DISPATCH_FAST()                                          \
    do {                                                         \
        if constexpr (kTraced) {                                 \
            f->f_lasti = INSTR_OFFSET();                         \
            if (tstate->c_tracefunc != nullptr)                  \
                goto fast_next_opcode;                           \
        }                                                        \
        FETCH_AND_DISPATCH();                                    \
    } while (0)
#define DISPATCH()               \
    do {                         \
        if (ticker_expired())    \
            goto periodic_check; \
        DISPATCH_FAST();         \
    } while (0)
#else
#define TARGET(op) case op:
#define DISPATCH_FAST() goto fast_next_opcode
#define DISPATCH() goto next_opcode
#endif
#define ON_ERROR() goto on_error
// Dispatches the opcode and argument already fetched, as they are.
#if UM_COMPUTED_GOTO
#define DISPATCH_OPCODE() goto *DISPATCH_TABLE[opcode]
#else
#define DISPATCH_OPCODE() goto dispatch_opcode
#endif

// Predicted pairs: when the next opcode is the expected one it runs at
// once, without f_lasti, line event or periodic check; what it stores as
// f_lasti is the offset of the instruction that predicted it.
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

// Points the activation at frame f running its private copy qc.
#define QUICK_VIEW(qc)                              \
    do {                                            \
        co = f->f_code;                             \
        consts = co->co_consts;                     \
        fastlocals = f->f_localsplus;               \
        quick = (qc);                               \
        first_instr = quick->code;                  \
    } while (0)

// Hands the loop to frame nf, which runs its private copy qc from its
// start: the current frame keeps sp as its stack top while nf runs.
#define ENTER_FRAME(nf, qc, sp)                     \
    do {                                            \
        f->f_stacktop = (sp);                       \
        tstate->frame = (nf);                       \
        f = (nf);                                   \
        QUICK_VIEW(qc);                             \
        stack_pointer = f->f_stacktop;              \
        f->f_stacktop = nullptr;                    \
        next_instr = first_instr;                   \
        instr_start = next_instr;                   \
        why = WHY_NOT;                              \
    } while (0)

    if (resume_at < 0) {
        // Entry. The C stack is measured here, inside the loop's own frame.
        if (++tstate->recursion_depth > UmEval_RecursionCheckLimit && _UmEval_CheckRecursiveCall(""))
            return nullptr;
        uintptr_t here = stack_address();
        if (tstate->recursion_depth <= 1) {
            _UmEval_NoteStackBase(tstate, here);
        } else if (here < tstate->c_stack_limit && _UmEval_CStackRecheck(tstate, here)) {
            --tstate->recursion_depth;
            UmErr_SetString(UmExc_RuntimeError, "maximum recursion depth exceeded");
            return nullptr;
        }

        tstate->frame = f;
        if (kTraced && tstate->use_tracing) {
            if (tstate->c_tracefunc != nullptr &&
                _UmEval_CallTrace(tstate->c_tracefunc, tstate->c_traceobj, f, UmTrace_CALL, Um_None)) {
                goto exit_eval_frame;
            }
            if (tstate->c_profilefunc != nullptr &&
                _UmEval_CallTrace(tstate->c_profilefunc, tstate->c_profileobj, f, UmTrace_CALL, Um_None)) {
                goto exit_eval_frame;
            }
        }
    }

    co = f->f_code;
    consts = co->co_consts;
    fastlocals = f->f_localsplus;
    first_instr = code_start(co, &end_instr);
    if (first_instr == nullptr)
        goto exit_eval_frame;
    if (resume_at >= 0 ? resume_quick : !kTraced) {
        quick = _UmQuick_Get(co);
        // Frames are made with room for the method pairs; one made by hand
        // may not be.
        if (quick != nullptr &&
            f->ob_size >= f->f_nlocals + f->f_ncells + f->f_nfreevars + co->co_stacksize + quick->extra_stack) {
            first_instr = quick->code;
            end_instr = first_instr + quick->size;
#if UM_COMPUTED_GOTO
            dispatch_table = quick_table;
#endif
        } else {
            quick = nullptr;
        }
    }
    if constexpr (!kTraced) {
        // The plain form runs private copies only, so that it dispatches
        // through one table whose address is known (a register more for
        // the loop's state): code without one runs in the traced form,
        // which does what the plain form would while no hook is installed.
        if (__builtin_expect(quick == nullptr, 0))
            return run_frame<true>(tstate, f, f->f_lasti + 1, false, base);
    }
    stack_pointer = f->f_stacktop;
    f->f_stacktop = nullptr;
    why = WHY_NOT;
    if (resume_at >= 0) {
        // Handed over by the plain form, which has done the periodic check.
        next_instr = first_instr + resume_at;
        instr_start = next_instr;
        goto fast_next_opcode;
    }
    // f_lasti is -1 in a new frame, the yield in a resumed generator.
    next_instr = first_instr + f->f_lasti + 1;
    instr_start = next_instr;

    for (;;) {
    next_opcode:
        __attribute__((unused));
        // The periodic check. It never comes just before the instruction that
        // opens a try/finally, so that nothing can interrupt the code between
        // taking a resource and guarding its release.
        if (ticker_expired()) {
        periodic_check:
            __attribute__((unused));
            SAVE_LASTI();
            // A request only zeroed the countdown; the work is due when the
            // countdown put back has run out too.
            if (_UmEval_AttentionPending && _UmEval_TakeAttention(1) >= 0)
                goto attention;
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
        attention:
            // Pins that slot code of the frame's own instructions took (an
            // operator on a buffer) end before the frame goes on.
            if (tstate->pin_count != 0)
                _UmBuffer_ReleaseFramePins(tstate, f);
            if constexpr (!kTraced) {
                if (__builtin_expect(tstate->use_tracing, 0)) {
                    // A hook was installed: the traced form goes on from here.
                    f->f_stacktop = stack_pointer;
                    return run_frame<true>(tstate, f, INSTR_OFFSET(), quick != nullptr, base);
                }
            }
            goto fast_next_opcode;
        attention_uncounted:
            __attribute__((unused));
            // A finaliser run by a fast instruction asked for attention; no
            // instruction was counted.
            if (_UmEval_AttentionPending)
                _UmEval_TakeAttention(0);
            goto attention;
        }

    fast_next_opcode:
        if constexpr (kTraced) {
            f->f_lasti = INSTR_OFFSET();
            if (__builtin_expect(tstate->c_tracefunc != nullptr, 0) && !tstate->tracing) {
                // The trace function may move f_lasti (a jump) and change what
                // is on the stack above the blocks it leaves.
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
        }

        instr_start = next_instr;
        opcode = NEXTOP();
        if (opcode >= HAVE_ARGUMENT)
            oparg = NEXTARG();

    dispatch_opcode:
#if UM_COMPUTED_GOTO
        goto *DISPATCH_TABLE[opcode];
#endif
        // The private instructions are unknown in co_code.
        switch (quick == nullptr && opcode > EXTENDED_ARG ? -1 : opcode) {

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
                DECREF_FAST(w);
            DISPATCH_FAST();

        PREDICTED(POP_TOP);
        TARGET(POP_TOP)
            v = POP();
            DECREF_FAST(v);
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
            SAVE_LASTI();
            v = TOP();
            x = UmNumber_Positive(v);
            goto unary_end;

        TARGET(UNARY_NEGATIVE)
            SAVE_LASTI();
            v = TOP();
            x = UmNumber_Negative(v);
            goto unary_end;

        TARGET(UNARY_INVERT)
            SAVE_LASTI();
            v = TOP();
            x = UmNumber_Invert(v);
            goto unary_end;

        TARGET(UNARY_CONVERT)
            SAVE_LASTI();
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
            SAVE_LASTI();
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
        SAVE_LASTI();            \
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
            SAVE_LASTI();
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
                x = _UmInt_Result(v, w, r_);                                   \
                goto binary_end;                                               \
            }                                                                  \
        } else if (double a_, b_, r_; float_operands(v, w, &a_, &b_) &&         \
                   floatop(a_, b_, &r_)) {                                     \
            num_float = r_;                                                    \
            goto float_result;                                                 \
        }                                                                      \
        SAVE_LASTI();                                                          \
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
                    x = _UmInt_Result(v, w, i);
                    goto binary_end;
                }
            } else if (double a, b; float_operands(v, w, &a, &b)) {
                num_float = a + b;
                goto float_result;
            } else if (UmString_CheckExact(v) && UmString_CheckExact(w)) {
                SAVE_LASTI();
                x = concat_strings_in_place(v, w, f, next_instr, quick != nullptr ? first_instr + quick->size : end_instr);
                // The left operand was consumed.
                Um_DECREF(w);
                SET_TOP(x);
                if (x != nullptr)
                    DISPATCH();
                STACKADJ(-1);
                ON_ERROR();
            }
            SAVE_LASTI();
            x = CUR_OPCODE() == BINARY_ADD ? UmNumber_Add(v, w) : UmNumber_InPlaceAdd(v, w);
            goto binary_end;

        TARGET(BINARY_SUBTRACT)
        TARGET(INPLACE_SUBTRACT)
            w = POP();
            v = TOP();
            if (UmInt_CheckExact(v) && UmInt_CheckExact(w)) {
                long i;
                if (!__builtin_sub_overflow(UmInt_AS_LONG(v), UmInt_AS_LONG(w), &i)) {
                    x = _UmInt_Result(v, w, i);
                    goto binary_end;
                }
            } else if (double a, b; float_operands(v, w, &a, &b)) {
                num_float = a - b;
                goto float_result;
            }
            SAVE_LASTI();
            x = CUR_OPCODE() == BINARY_SUBTRACT ? UmNumber_Subtract(v, w) : UmNumber_InPlaceSubtract(v, w);
            goto binary_end;

        // A float result of the fast paths, of the exact floats and ints v
        // and w (TOP, and popped): a STORE_FAST after the operation stores it
        // in the local's own record when only the local holds a float;
        // otherwise it goes on the stack, in the record of an operand that
        // only the stack holds where it can.
        float_result:
            if constexpr (!kTraced) {
                if (*next_instr == STORE_FAST) {
                    u = GETLOCAL(PEEKARG());
                    if (local_takes_float(u)) {
                        ((UmFloatObject *)u)->fl_value = num_float;
                        goto number_stored;
                    }
                } else if (next_instr[0] == ROT_TWO && next_instr[1] == STORE_ATTR_INSTANCE && v->ob_refcnt == 2 &&
                           v->ob_type == &UmFloat_Type && UmEval_Ticker > 0) {
                    // obj.name op= value, with the attribute's old value on
                    // the stack: when the instance's slot still holds it and
                    // nothing else does, it takes the result in place of the
                    // ROT_TWO and the store. The two count as they would.
                    u = SECOND();
                    if (u->ob_type == &UmInstance_Type && ((UmInstanceObject *)u)->in_class->cl_setattr == nullptr) {
                        UmQuickCache *c = &quick->caches[next_instr[2] | next_instr[3] << 8];
                        UmDictObject *d = (UmDictObject *)((UmInstanceObject *)u)->in_dict;
                        if ((unsigned)c->hint <= (unsigned)d->di_mask && d->di_table[c->hint].de_key == c->name &&
                            d->di_table[c->hint].de_value == v) {
                            ((UmFloatObject *)v)->fl_value = num_float;
                            STACKADJ(-2);
                            --v->ob_refcnt;
                            _UmNumber_DecRef(w);
                            next_instr += 4;
                            UmEval_Ticker = UmEval_Ticker - 1;
                            DECREF_OBSERVED(u);
                            DISPATCH();
                        }
                    }
                }
            }
            x = _UmFloat_Result(v, w, num_float);
            goto binary_end;
        number_stored:
            __attribute__((unused));
            STACKADJ(-1);
            _UmNumber_DecRef(v);
            _UmNumber_DecRef(w);
            next_instr += 3;
            DISPATCH();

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
            SAVE_LASTI();
            x = UmObject_GetItem(v, w);
        binary_end:
            DECREF_OBSERVED(v);
            DECREF_OBSERVED(w);
            SET_TOP(x);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(SLICE_0)
        TARGET(SLICE_1)
        TARGET(SLICE_2)
        TARGET(SLICE_3)
            SAVE_LASTI();
            w = (CUR_OPCODE() - SLICE_0) & 2 ? POP() : nullptr;
            v = (CUR_OPCODE() - SLICE_0) & 1 ? POP() : nullptr;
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
            SAVE_LASTI();
            w = (CUR_OPCODE() - STORE_SLICE_0) & 2 ? POP() : nullptr;
            v = (CUR_OPCODE() - STORE_SLICE_0) & 1 ? POP() : nullptr;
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
            SAVE_LASTI();
            w = (CUR_OPCODE() - DELETE_SLICE_0) & 2 ? POP() : nullptr;
            v = (CUR_OPCODE() - DELETE_SLICE_0) & 1 ? POP() : nullptr;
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
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            SAVE_LASTI();
            w = CUR_OPCODE() == PRINT_ITEM_TO ? POP() : nullptr;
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
            SAVE_LASTI();
            w = CUR_OPCODE() == PRINT_NEWLINE_TO ? POP() : nullptr;
            int err = print_newline(w);
            Um_XDECREF(w);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(BREAK_LOOP)
            SAVE_LASTI();
            why = WHY_BREAK;
            goto fast_block_end;

        TARGET(CONTINUE_LOOP)
            SAVE_LASTI();
            retval = UmInt_FromLong(oparg);
            if (retval == nullptr)
                ON_ERROR();
            why = WHY_CONTINUE;
            goto fast_block_end;

        TARGET(RAISE_VARARGS)
            SAVE_LASTI();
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
            SAVE_LASTI();
            x = f->f_locals;
            if (x != nullptr) {
                Um_INCREF(x);
                PUSH(x);
                DISPATCH();
            }
            UmErr_SetString(UmExc_SystemError, "no locals");
            ON_ERROR();

        TARGET(RETURN_VALUE)
            SAVE_LASTI();
            retval = POP();
            why = WHY_RETURN;
            if constexpr (!kTraced) {
                // The return of a frame called without a C call, with nothing
                // to unwind and nothing to put back: what the exit does. One
                // test for the block stack, the value stack, the saved
                // exception and the hooks.
                if (((uintptr_t)f->f_iblock | (uintptr_t)(stack_pointer - f->f_valuestack) |
                     (uintptr_t)f->f_exc_type | (uintptr_t)tstate->use_tracing) == 0 &&
                    f != base)
                    goto exit_eval_frame;
            }
            goto fast_block_end;

        TARGET(YIELD_VALUE)
            SAVE_LASTI();
            retval = POP();
            f->f_stacktop = stack_pointer;
            why = WHY_YIELD;
            goto fast_yield;

        TARGET(EXEC_STMT) {
            SAVE_LASTI();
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
            SAVE_LASTI();
            UmTryBlock *b = UmFrame_BlockPop(f);
            while (STACK_LEVEL() > b->b_level) {
                v = POP();
                Um_DECREF(v);
            }
            DISPATCH();
        }

        TARGET(END_FINALLY)
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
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
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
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
            SAVE_LASTI();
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
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
            v = TOP();
            u = SECOND();
            STACKADJ(-2);
            // v.w = u
            int err;
            if (UmInstance_Check(v) && _UmInstance_StoresInDict(v, w)) {
                // A name already present only has its value replaced, as the
                // dictionary's own store would: the entry takes u's reference.
                UmDictObject *d = (UmDictObject *)((UmInstanceObject *)v)->in_dict;
                UmDictEntry *e = _UmDict_StrEntry(d, w, ((UmStringObject *)w)->ob_shash);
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
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
            v = POP();
            int err = UmObject_SetAttr(v, w, nullptr);
            Um_DECREF(v);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(STORE_GLOBAL) {
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
            v = POP();
            int err = UmDict_SetItem(f->f_globals, w, v);
            Um_DECREF(v);
            if (err == 0)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(DELETE_GLOBAL)
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
            if (UmDict_DelItem(f->f_globals, w) == 0)
                DISPATCH();
            UmErr_Clear();
            goto global_name_error;

        TARGET(LOAD_NAME)
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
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
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
            if (UmString_CheckExact(w)) {
                // The name's cached hash goes straight to the dictionaries' own
                // lookup routine.
                long hash = ((UmStringObject *)w)->ob_shash;
                if (hash != -1) {
                    UmDictObject *d = (UmDictObject *)f->f_globals;
                    UmDictEntry *e = _UmDict_StrEntry(d, w, hash);
                    x = e->de_value;
                    if (x != nullptr) {
                        Um_INCREF(x);
                        PUSH(x);
                        DISPATCH();
                    }
                    d = (UmDictObject *)f->f_builtins;
                    e = _UmDict_StrEntry(d, w, hash);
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
            SAVE_LASTI();
            x = GETLOCAL(oparg);
            if (x != nullptr) {
                SETLOCAL(oparg, nullptr);
                DISPATCH();
            }
            UmErr_Format(UmExc_UnboundLocalError, "local variable '%.200s' referenced before assignment",
                         UmString_AsString(UmTuple_GET_ITEM(co->co_varnames, oparg)));
            ON_ERROR();

        TARGET(LOAD_CLOSURE)
            x = f->f_localsplus[f->f_nlocals + oparg];
            Um_INCREF(x);
            PUSH(x);
            DISPATCH();

        TARGET(LOAD_DEREF)
            x = f->f_localsplus[f->f_nlocals + oparg];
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
            SAVE_LASTI();
            w = POP();
            x = f->f_localsplus[f->f_nlocals + oparg];
            UmCell_Set(x, w);
            Um_DECREF(w);
            DISPATCH();

        TARGET(BUILD_TUPLE)
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            SAVE_LASTI();
            x = UmDict_New();
            if (x == nullptr)
                ON_ERROR();
            PUSH(x);
            DISPATCH();

        TARGET(LOAD_ATTR)
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
            v = TOP();
            if (!UmInstance_Check(v) || !_UmInstance_FastGetAttr(v, w, &x))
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
            } else if (double a, b; oparg <= UM_CMP_GE && float_operands(v, w, &a, &b)) {
                // IEEE comparison, unordered NaNs included, as float's own
                // (which converts an int operand first).
                bool res = _UmCompare_Ordered(oparg, a, b);
                x = res ? Um_True : Um_False;
                Um_INCREF(x);
            } else {
            slow_compare:
                SAVE_LASTI();
                x = cmp_outcome(oparg, v, w);
            }
            DECREF_OBSERVED(v);
            DECREF_OBSERVED(w);
            SET_TOP(x);
            if (x == nullptr) {
                STACKADJ(-1);
                ON_ERROR();
            }
            PREDICT(JUMP_IF_FALSE);
            PREDICT(JUMP_IF_TRUE);
            DISPATCH();

        TARGET(IMPORT_NAME) {
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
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
            SAVE_LASTI();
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
            SAVE_LASTI();
            w = UmTuple_GET_ITEM(co->co_names, oparg);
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
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            SAVE_LASTI();
            v = TOP();
            x = UmObject_GetIter(v);
            Um_DECREF(v);
            if (x != nullptr) {
                SET_TOP(x);
                PREDICT(FOR_ITER);
                if (quick != nullptr && ((*next_instr >= FOR_ITER_ADAPTIVE && *next_instr <= FOR_ITER_TUPLE) ||
                                        *next_instr == FOR_ITER_RANGE_STORE)) {
                    // A rewritten FOR_ITER is predicted as the original is.
                    opcode = *next_instr;
                    oparg = PEEKARG();
                    next_instr += 3;
                    DISPATCH_OPCODE();
                }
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
        for_iter_generic:
            SAVE_LASTI();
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
            DECREF_OBSERVED(v);
            JUMPBY(oparg);
            DISPATCH();

        TARGET(SETUP_LOOP)
        TARGET(SETUP_EXCEPT)
        TARGET(SETUP_FINALLY)
            UmFrame_BlockSetup(f, CUR_OPCODE(), INSTR_OFFSET() + oparg, STACK_LEVEL());
            DISPATCH();

        TARGET(CALL_FUNCTION) {
            SAVE_LASTI();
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
                    if (_UmEval_SimpleCall(fco, nargs)) {
                        UmFrameObject *nf = _UmFrame_ForCall(tstate, fco, fco->co_quick, UmFunction_GET_GLOBALS(func));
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
                        _UmFrame_ReleaseReturned(tstate, nf);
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
                    long a[3];
                    if (_UmRange_IntArgs(pfunc + 1, na, a)) {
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
            SAVE_LASTI();
            UmObject **sp = stack_pointer;
            x = _UmEval_CallFunctionExt(tstate, &sp, (CUR_OPCODE() - CALL_FUNCTION) & 3, oparg);
            stack_pointer = sp;
            PUSH(x);
            if (x != nullptr)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(MAKE_FUNCTION)
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            SAVE_LASTI();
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
            if constexpr (!kTraced) {
                // Only the traced form keeps f_lasti at the prefix of the
                // instruction it widens: such (very large) code runs there.
                f->f_stacktop = stack_pointer;
                return run_frame<true>(tstate, f, (int)(instr_start - first_instr), quick != nullptr, base);
            }
            opcode = NEXTOP();
            oparg = (int)(((unsigned)oparg << 16) | (unsigned)NEXTARG());
            goto dispatch_opcode;

        // ------------------------------------------------------------------
        // The private instructions of the rewritten copy (ceval_quick.h).
        // Each takes the original's place and argument count; a miss runs
        // the original from co_code, which is at the same offset.

#define CUR_OFFSET() ((int)(next_instr - first_instr) - 3)
#define QCACHE() (&quick->caches[oparg])
// Runs the instruction at offset as the copy now has it.
#define REDISPATCH_AT(off)                           \
    do {                                             \
        next_instr = first_instr + (off);            \
        opcode = next_instr[0];                      \
        oparg = PEEKARG();                           \
        next_instr += 3;                             \
        DISPATCH_OPCODE();                           \
    } while (0)
// Runs the instruction that the private one replaced, as co_code has it.
#define RUN_ORIGINAL()                                                         \
    do {                                                                       \
        int off_ = CUR_OFFSET();                                               \
        opcode = quick->orig[off_];                                            \
        oparg = quick->orig[off_ + 1] | quick->orig[off_ + 2] << 8;            \
        DISPATCH_OPCODE();                                                     \
    } while (0)
// Puts the original back for good and runs it.
#define DEOPTIMIZE()                                 \
    do {                                             \
        _UmQuick_Restore(quick, CUR_OFFSET());       \
        RUN_ORIGINAL();                              \
    } while (0)
#define NAME_HASH(name) (((UmStringObject *)(name))->ob_shash)

        TARGET(LOAD_GLOBAL_MODULE) {
            UmQuickCache *c = QCACHE();
            if (__builtin_expect(((UmDictObject *)f->f_globals)->di_version == c->tag, 1)) {
                x = c->entry->de_value;
                Um_INCREF(x);
                PUSH(x);
                DISPATCH();
            }
            goto load_global_adaptive;
        }

        TARGET(LOAD_GLOBAL_BUILTIN) {
            UmQuickCache *c = QCACHE();
            if (__builtin_expect(((UmDictObject *)f->f_globals)->di_version == c->tag &&
                                     ((UmDictObject *)f->f_builtins)->di_version == c->tag2,
                                 1)) {
                x = c->entry->de_value;
                Um_INCREF(x);
                PUSH(x);
                DISPATCH();
            }
            goto load_global_adaptive;
        }

        TARGET(LOAD_GLOBAL_ADAPTIVE)
        load_global_adaptive: {
            int off = CUR_OFFSET();
            if (_UmQuick_SpecializeLoadGlobal(quick, off, f->f_globals, f->f_builtins) == 0)
                RUN_ORIGINAL();
            REDISPATCH_AT(off);
        }

        TARGET(LOAD_ATTR_INSTANCE) {
            v = TOP();
            if (v->ob_type == &UmInstance_Type) {
                if (UmDictEntry *e = instance_entry(QCACHE(), v)) {
                    x = e->de_value;
                    Um_INCREF(x);
                    SET_TOP(x);
                    DECREF_OBSERVED(v);
                    DISPATCH();
                }
            }
            goto load_attr_adaptive;
        }

        TARGET(LOAD_ATTR_CLASS) {
            v = TOP();
            UmQuickCache *c = QCACHE();
            if (v->ob_type == &UmInstance_Type && ((UmInstanceObject *)v)->in_class == (UmClassObject *)c->obj &&
                c->tag == _UmDict_ClassEpoch) {
                UmDictEntry *e;
                if (_UmDict_StrProbe(((UmInstanceObject *)v)->in_dict, c->name, NAME_HASH(c->name), &e) ==
                    UmProbe::absent) {
                    // The class tree is as it was: the slot still holds the
                    // name, whatever its value is now.
                    SAVE_LASTI();
                    if (!_UmClass_BindValue(c->entry->de_value, v, c->obj, &x))
                        goto load_attr_adaptive;
                    goto load_attr_result;
                }
            }
            goto load_attr_adaptive;
        }

        // x: the attribute of v, the stack top, read by a cached form (null
        // with an error set).
        load_attr_result: {
            SET_TOP(x);
            DECREF_OBSERVED(v);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();
        }

        TARGET(LOAD_ATTR_MODULE) {
            v = TOP();
            UmQuickCache *c = QCACHE();
            if (v->ob_type == &UmModule_Type) {
                UmObject *d = ((UmModuleObject *)v)->md_dict;
                if (d != nullptr && ((UmDictObject *)d)->di_version == c->tag) {
                    x = c->entry->de_value;
                    Um_INCREF(x);
                    SET_TOP(x);
                    DECREF_OBSERVED(v);
                    DISPATCH();
                }
            }
            goto load_attr_adaptive;
        }

        // Instances of classes made by class statements: the lookup along
        // the class's order is cached under the class epoch, the instance
        // dictionary is probed each time, as the generic lookup does it.
        TARGET(LOAD_ATTR_OBJECT) {
            v = TOP();
            UmQuickCache *c = QCACHE();
            if (v->ob_type == (UmTypeObject *)c->obj && c->tag == _UmDict_ClassEpoch) {
                w = c->entry != nullptr ? c->entry->de_value : nullptr;
                if (w == nullptr || !_UmDescr_IsData(w)) {
                    UmProbe r = _UmObject_ProbeInstanceDict(v, c->name, &x);
                    if (r == UmProbe::found) {
                        Um_INCREF(x);
                    } else if (r == UmProbe::undecided || w == nullptr) {
                        goto load_attr_adaptive;
                    } else {
                        SAVE_LASTI();
                        if (!_UmClass_BindValue(w, v, (UmObject *)v->ob_type, &x))
                            goto load_attr_adaptive;
                    }
                    goto load_attr_result;
                }
            }
            goto load_attr_adaptive;
        }

        TARGET(LOAD_METHOD_OBJECT) {
            v = TOP();
            UmQuickCache *c = QCACHE();
            if (v->ob_type == (UmTypeObject *)c->obj && c->tag == _UmDict_ClassEpoch && c->entry != nullptr &&
                UmFunction_Check(c->entry->de_value) && _UmObject_ProbeInstanceDict(v, c->name, &x) == UmProbe::absent) {
                x = c->entry->de_value;
                Um_INCREF(x);
                SET_TOP(x);
                PUSH(v);
                DISPATCH();
            }
            goto load_method_adaptive;
        }

        TARGET(LOAD_ATTR_ADAPTIVE)
        load_attr_adaptive: {
            int off = CUR_OFFSET();
            if (_UmQuick_SpecializeLoadAttr(quick, off, TOP()) == 0)
                RUN_ORIGINAL();
            REDISPATCH_AT(off);
        }

        TARGET(STORE_ATTR_INSTANCE) {
            v = TOP();
            if (v->ob_type == &UmInstance_Type && ((UmInstanceObject *)v)->in_class->cl_setattr == nullptr) {
                UmQuickCache *c = QCACHE();
                UmDictObject *d = (UmDictObject *)((UmInstanceObject *)v)->in_dict;
                UmDictEntry *e;
                UmProbe r = instance_probe(c, d, &e);
                if (r == UmProbe::absent) {
                    // A new attribute: the dictionary's own store.
                    u = SECOND();
                    STACKADJ(-2);
                    SAVE_LASTI();
                    int err = UmDict_SetItem((UmObject *)d, c->name, u);
                    Um_DECREF(u);
                    Um_DECREF(v);
                    if (err == 0)
                        DISPATCH();
                    ON_ERROR();
                }
                if (r != UmProbe::found)
                    RUN_ORIGINAL();  // the lookup would compare keys
                // The value of a present name is replaced, as the
                // dictionary's own store would: the slot takes the
                // stack's reference.
                u = SECOND();
                STACKADJ(-2);
                x = e->de_value;
                e->de_value = u;
                DECREF_OBSERVED(x);
                DECREF_OBSERVED(v);
                DISPATCH();
            }
            goto store_attr_adaptive;
        }

        TARGET(STORE_ATTR_ADAPTIVE)
        store_attr_adaptive: {
            int off = CUR_OFFSET();
            _UmQuick_SpecializeStoreAttr(quick, off, TOP());
            REDISPATCH_AT(off);
        }

        // Method pairs: the attribute of a call target is looked up as a
        // function and the object it would be bound to, [function, self],
        // where LOAD_ATTR would make a bound method; anything else is
        // [null, attribute]. CALL_METHOD takes either.
        TARGET(LOAD_METHOD_CLASS) {
            v = TOP();
            UmQuickCache *c = QCACHE();
            if (v->ob_type == &UmInstance_Type && ((UmInstanceObject *)v)->in_class == (UmClassObject *)c->obj &&
                c->tag == _UmDict_ClassEpoch) {
                UmDictEntry *e;
                if (_UmDict_StrProbe(((UmInstanceObject *)v)->in_dict, c->name, NAME_HASH(c->name), &e) ==
                        UmProbe::absent &&
                    UmFunction_Check(c->entry->de_value)) {
                    x = c->entry->de_value;
                    Um_INCREF(x);
                    SET_TOP(x);
                    PUSH(v);
                    DISPATCH();
                }
            }
            goto load_method_adaptive;
        }

        TARGET(LOAD_METHOD_BUILTIN) {
            v = TOP();
            UmQuickCache *c = QCACHE();
            if (v->ob_type == (UmTypeObject *)c->obj) {
                x = c->obj2;
                Um_INCREF(x);
                SET_TOP(x);
                PUSH(v);
                DISPATCH();
            }
            goto load_method_adaptive;
        }

        TARGET(LOAD_METHOD_ADAPTIVE)
        load_method_adaptive: {
            int off = CUR_OFFSET();
            if (_UmQuick_SpecializeLoadMethod(quick, off, TOP()) != 0)
                REDISPATCH_AT(off);
            goto load_method_generic;
        }

        TARGET(LOAD_METHOD_GENERIC)
        load_method_generic: {
            SAVE_LASTI();
            w = QCACHE()->name;
            v = TOP();
            if (!UmInstance_Check(v) || !_UmInstance_FastGetAttr(v, w, &x))
                x = UmObject_GetAttr(v, w);
            Um_DECREF(v);
            SET_TOP(nullptr);
            PUSH(x);
            if (x != nullptr)
                DISPATCH();
            ON_ERROR();
        }

        TARGET(CALL_METHOD) {
            SAVE_LASTI();
            UmObject **pair = stack_pointer - oparg - 2;
            UmObject *meth = pair[0];
            if (meth != nullptr && __builtin_expect(tstate->use_tracing, 0) &&
                (UmFunction_Check(meth) || meth->ob_type == &UmMethodDescr_Type)) {
                // A profile function sees the bound method called, as the
                // general instructions make it.
                UmObject *self = pair[1];
                if (UmFunction_Check(meth)) {
                    x = UmMethod_New(meth, self, UmInstance_Check(self) ? (UmObject *)((UmInstanceObject *)self)->in_class
                                                                          : (UmObject *)self->ob_type);
                } else {
                    x = meth->ob_type->tp_descr_get(meth, self, (UmObject *)self->ob_type);
                }
                if (x == nullptr) {
                    while (stack_pointer > pair) {
                        v = POP();
                        Um_XDECREF(v);
                    }
                    ON_ERROR();
                }
                pair[0] = nullptr;
                pair[1] = x;
                Um_DECREF(meth);
                Um_DECREF(self);
                meth = nullptr;
            }
            if (meth == nullptr) {
                // [null, callable, arguments]: an ordinary call.
                UmObject **sp = stack_pointer;
                x = _UmEval_CallFunction(tstate, &sp, oparg);
                stack_pointer = sp;  // the null below the callable is on top
                SET_TOP(x);
                if (x != nullptr)
                    DISPATCH();
                STACKADJ(-1);
                ON_ERROR();
            }
            int nargs = oparg + 1;  // self first
            if (UmFunction_Check(meth)) {
                UmCodeObject *fco = (UmCodeObject *)UmFunction_GET_CODE(meth);
                _UmQuickCode *fq = fco->co_quick;
                if (UmFunction_GET_DEFAULTS(meth) == nullptr &&
                    ((fq != nullptr && fq->simple_nargs == nargs) || _UmEval_SimpleCall(fco, nargs))) {
                    UmFrameObject *nf = _UmFrame_ForCall(tstate, fco, fq, UmFunction_GET_GLOBALS(meth));
                    if (nf == nullptr) {
                        x = nullptr;
                    } else {
                        // The frame takes the references of self and the
                        // arguments over; the function stays on the stack.
                        for (int i = 0; i < nargs; i++)
                            nf->f_localsplus[i] = pair[1 + i];
                        stack_pointer = pair + 1;
                        if constexpr (!kTraced) {
                            callee = nf;
                            goto call_inline;
                        }
                        x = UmEval_EvalFrame(nf);
                        _UmFrame_ReleaseReturned(tstate, nf);
                    }
                } else if (fco->co_flags & CO_GENERATOR) {
                    UmObject *defs = UmFunction_GET_DEFAULTS(meth);
                    x = UmEval_EvalCodeEx((UmObject *)fco, UmFunction_GET_GLOBALS(meth), nullptr, pair + 1, nargs,
                                          nullptr, 0, defs != nullptr ? &UmTuple_GET_ITEM(defs, 0) : nullptr,
                                          defs != nullptr ? UmTuple_GET_SIZE(defs) : 0, UmFunction_GET_CLOSURE(meth));
                } else {
                    // Defaults, cells, *args or **kwargs: the general binding,
                    // which copies the arguments, then the call as above.
                    callee = bind_function(meth, pair + 1, nargs, 0);
                    while (stack_pointer > pair + 1) {
                        v = POP();
                        Um_DECREF(v);
                    }
                    if (callee == nullptr) {
                        x = nullptr;
                        goto call_inline_failed;
                    }
                    goto call_inline;
                }
            } else if (meth->ob_type == &UmMethodDescr_Type) {
                // A method descriptor of a type made by C code, called with
                // self as its bound form would call it.
                UmMethodDef *ml = ((UmMethodDescrObject *)meth)->d_method;
                UmObject *self = pair[1];
                int flags = ml->ml_flags & ~(METH_CLASS | METH_STATIC);
                if (flags == METH_O && oparg == 1) {
                    x = _UmEval_CallNative(tstate, [&] { return (*ml->ml_meth)(self, pair[2]); });
                } else if (flags == METH_NOARGS && oparg == 0) {
                    x = _UmEval_CallNative(tstate, [&] { return (*ml->ml_meth)(self, nullptr); });
                } else {
                    // The other conventions take the arguments as a tuple;
                    // the bound form reports the wrong counts.
                    x = nullptr;
                    if (UmObject *args = _UmTuple_FromItems(pair + 2, oparg)) {
                        if (flags == METH_VARARGS) {
                            x = _UmEval_CallNative(tstate, [&] { return (*ml->ml_meth)(self, args); });
                        } else if (flags == (METH_VARARGS | METH_KEYWORDS)) {
                            x = _UmEval_CallNative(tstate, [&] {
                                return ((UmCFunctionWithKeywords)(void (*)(void))ml->ml_meth)(self, args, nullptr);
                            });
                        } else if (UmObject *bound = UmCFunction_New(ml, self)) {
                            x = _UmEval_CallNative(tstate, [&] { return UmCFunction_Call(bound, args, nullptr); });
                            Um_DECREF(bound);
                        }
                        Um_DECREF(args);
                    }
                }
            } else {
                // Only hand-made code can pair anything else: it is called
                // with self first.
                x = nullptr;
                if (UmObject *args = _UmTuple_FromItems(pair + 1, nargs)) {
                    x = UmObject_Call(meth, args, nullptr);
                    Um_DECREF(args);
                }
            }
            while (stack_pointer > pair + 1) {
                v = POP();
                Um_DECREF(v);
            }
            SET_TOP(x);
            Um_DECREF(meth);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();
        }

        TARGET(COMPARE_ADAPTIVE) {
            int off = CUR_OFFSET();
            _UmQuick_SpecializeCompare(quick, off, SECOND(), TOP());
            REDISPATCH_AT(off);
        }

        TARGET(COMPARE_INT)
            w = TOP();
            v = SECOND();
            if (!UmInt_CheckExact(v) || !UmInt_CheckExact(w))
                goto compare_int_missed;
            cmp_res = _UmCompare_OrderedByMask(oparg, UmInt_AS_LONG(v), UmInt_AS_LONG(w));
            goto compare_push;

        TARGET(COMPARE_FLOAT) {
            w = TOP();
            v = SECOND();
            double a, b;
            if (UmInt_CheckExact(v) && UmInt_CheckExact(w))
                cmp_res = _UmCompare_OrderedByMask(oparg, UmInt_AS_LONG(v), UmInt_AS_LONG(w));
            else if (float_operands(v, w, &a, &b))
                cmp_res = _UmCompare_OrderedByMask(oparg, a, b);
            else
                DEOPTIMIZE();
        }
        compare_push:
            STACKADJ(-1);
            x = cmp_res ? Um_True : Um_False;
            Um_INCREF(x);
            SET_TOP(x);
            _UmNumber_DecRef(v);
            _UmNumber_DecRef(w);
            PREDICT(JUMP_IF_FALSE);
            PREDICT(JUMP_IF_TRUE);
            DISPATCH();

        // A comparison with the conditional jump and the POP_TOP after it:
        // what the predictions run, without the True or False in between.
        TARGET(COMPARE_INT_JUMP)
            w = TOP();
            v = SECOND();
            if (!UmInt_CheckExact(v) || !UmInt_CheckExact(w))
                goto compare_int_missed;
            cmp_res = _UmCompare_OrderedByMask(oparg, UmInt_AS_LONG(v), UmInt_AS_LONG(w));
            goto compare_jump;

        TARGET(COMPARE_FLOAT_JUMP) {
            w = TOP();
            v = SECOND();
            double a, b;
            if (UmInt_CheckExact(v) && UmInt_CheckExact(w))
                cmp_res = _UmCompare_OrderedByMask(oparg, UmInt_AS_LONG(v), UmInt_AS_LONG(w));
            else if (float_operands(v, w, &a, &b))
                cmp_res = _UmCompare_OrderedByMask(oparg, a, b);
            else
                DEOPTIMIZE();
        }
        compare_jump:
            STACKADJ(-2);
            _UmNumber_DecRef(v);
            _UmNumber_DecRef(w);
            if (cmp_res == (next_instr[0] == JUMP_IF_TRUE)) {
                // The jump is taken with the outcome left for its target.
                x = cmp_res ? Um_True : Um_False;
                Um_INCREF(x);
                PUSH(x);
                JUMPBY(3 + PEEKARG());
            } else {
                JUMPBY(4);
            }
            DISPATCH_FAST();

        // An int form that meets a float: the float forms take both, and
        // the instruction stays with them (it never goes back to the int
        // form, so that operands of both kinds cost one change at most).
        compare_int_missed: {
            double a, b;
            if (!float_operands(v, w, &a, &b))
                DEOPTIMIZE();
            int off = CUR_OFFSET();
            _UmQuick_SetOpcode(quick, off, CUR_OPCODE() == COMPARE_INT ? COMPARE_FLOAT : COMPARE_FLOAT_JUMP);
            REDISPATCH_AT(off);
        }

        // Two loads, an ordering comparison of what they load, the
        // conditional jump on its outcome and the POP_TOP on either way, as
        // one instruction: nothing goes on the stack. Ints, floats and the
        // two mixed; anything else runs the instructions one by one for good.
#define FUSED_COMPARE_JUMP(name, second)                                                \
        TARGET(name) {                                                                  \
            if constexpr (kTraced)                                                      \
                RUN_ORIGINAL();                                                         \
            v = GETLOCAL(oparg);                                                        \
            w = (second);                                                               \
            if (v == nullptr || w == nullptr)                                           \
                RUN_ORIGINAL();                                                         \
            /* next_instr is at the second load, the comparison follows it */          \
            int cop_ = next_instr[4] | next_instr[5] << 8;                              \
            double a_, b_;                                                              \
            if (UmInt_CheckExact(v) && UmInt_CheckExact(w))                             \
                cmp_res = _UmCompare_OrderedByMask(cop_, UmInt_AS_LONG(v), UmInt_AS_LONG(w)); \
            else if (float_operands(v, w, &a_, &b_))                                    \
                cmp_res = _UmCompare_OrderedByMask(cop_, a_, b_);                       \
            else                                                                        \
                DEOPTIMIZE();                                                           \
            next_instr += 6;                                                            \
            goto compare_jump_taken;                                                    \
        }
        FUSED_COMPARE_JUMP(LF_LF_COMPARE_JUMP, GETLOCAL(PEEKARG()))
        FUSED_COMPARE_JUMP(LF_LC_COMPARE_JUMP, UmTuple_GET_ITEM(consts, PEEKARG()))
#undef FUSED_COMPARE_JUMP
        // next_instr at the jump: past it and the POP_TOP at one end. Not
        // counted, as the instructions it stands for are not (they are
        // predicted).
        compare_jump_taken:
            if (cmp_res == (next_instr[0] == JUMP_IF_TRUE))
                JUMPBY(4 + PEEKARG());
            else
                JUMPBY(4);
            DISPATCH_FAST();

        TARGET(FOR_ITER_ADAPTIVE) {
            int off = CUR_OFFSET();
            _UmQuick_SpecializeForIter(quick, off, TOP());
            REDISPATCH_AT(off);
        }

        TARGET(FOR_ITER_RANGE) {
            v = TOP();
            if (v->ob_type != &UmRangeIter_Type)
                DEOPTIMIZE();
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

        // FOR_ITER_RANGE and the STORE_FAST after it: the loop variable's
        // record takes the next value in place when only the local holds it.
        // Not counted, as the predicted STORE_FAST is not.
        TARGET(FOR_ITER_RANGE_STORE) {
            v = TOP();
            if (v->ob_type != &UmRangeIter_Type)
                DEOPTIMIZE();
            UmRangeIterObject *ri = (UmRangeIterObject *)v;
            if (ri->ri_index >= ri->ri_len)
                goto for_iter_done;
            long r = _UmRange_Value(ri->ri_start, ri->ri_index++, ri->ri_step);
            int k = PEEKARG();
            w = GETLOCAL(k);
            if (local_takes_int(w, r)) {
                ((UmIntObject *)w)->iv_value = r;
                next_instr += 3;
                DISPATCH_FAST();
            }
            x = _UmInt_FromLongInline(r);
            if (x == nullptr)
                ON_ERROR();
            next_instr += 3;
            GETLOCAL(k) = x;
            if (w != nullptr)
                DECREF_FAST(w);
            DISPATCH_FAST();
        }

        TARGET(FOR_ITER_LIST)
            v = TOP();
            if (v->ob_type != &UmListIter_Type)
                DEOPTIMIZE();
            x = _UmListIter_NextItem(v);
            goto for_iter_sequence;

        TARGET(FOR_ITER_TUPLE)
            v = TOP();
            if (v->ob_type != &UmTupleIter_Type)
                DEOPTIMIZE();
            x = _UmTupleIter_NextItem(v);
        for_iter_sequence:
            if (x == nullptr)
                goto for_iter_generic;  // the end: the iterator lets go
            PUSH(x);
            PREDICT(STORE_FAST);
            PREDICT(UNPACK_SEQUENCE);
            DISPATCH();

        TARGET(CALL_ADAPTIVE) {
            int off = CUR_OFFSET();
            _UmQuick_SpecializeCall(quick, off, stack_pointer[-(oparg & 0xff) - 2 * ((oparg >> 8) & 0xff) - 1], oparg);
            REDISPATCH_AT(off);
        }

        TARGET(CALL_PY_SIMPLE) {
            UmObject **pfunc = stack_pointer - oparg - 1;
            UmObject *func = *pfunc;
            if constexpr (!kTraced) {
                // The common case in front: a function (no bound method)
                // whose code has a zombie for the frame, called inline at a
                // depth that needs no recursion check; what call_inline
                // does, without its tests of the general case.
                if (UmFunction_Check(func) && UmFunction_GET_DEFAULTS(func) == nullptr) {
                    _UmQuickCode *fq = ((UmCodeObject *)UmFunction_GET_CODE(func))->co_quick;
                    int depth = tstate->recursion_depth;
                    UmFrameObject *nf;
                    if (fq != nullptr && fq->simple_nargs == oparg && !tstate->use_tracing &&
                        depth < kInlineMaxDepth && depth < UmEval_RecursionCheckLimit &&
                        (nf = _UmFrame_FromZombie(tstate, (UmCodeObject *)UmFunction_GET_CODE(func), fq,
                                                  UmFunction_GET_GLOBALS(func))) != nullptr) {
                        SAVE_LASTI();
                        UmObject **dst = nf->f_localsplus;
                        for (int i = 0; i < oparg; i++)
                            dst[i] = pfunc[1 + i];
                        tstate->recursion_depth = depth + 1;
                        ENTER_FRAME(nf, fq, pfunc + 1);
                        goto next_opcode;
                    }
                }
            }
            UmObject *self = nullptr;
            if (UmMethod_Check(func) && UmMethod_GET_SELF(func) != nullptr) {
                self = UmMethod_GET_SELF(func);
                func = UmMethod_GET_FUNCTION(func);
            }
            if (!UmFunction_Check(func) || UmFunction_GET_DEFAULTS(func) != nullptr)
                DEOPTIMIZE();
            UmCodeObject *fco = (UmCodeObject *)UmFunction_GET_CODE(func);
            // A code without a copy has none of its released frames, and the
            // simple-binding count of _UmQuick_None matches no call.
            _UmQuickCode *fq = fco->co_quick;
            if ((fq == nullptr || fq->simple_nargs != oparg + (self != nullptr)) &&
                !_UmEval_SimpleCall(fco, oparg + (self != nullptr)))
                DEOPTIMIZE();
            SAVE_LASTI();
            UmFrameObject *nf = _UmFrame_ForCall(tstate, fco, fq, UmFunction_GET_GLOBALS(func));
            if (nf == nullptr) {
                x = nullptr;
            } else {
                UmObject **dst = nf->f_localsplus;
                if (self != nullptr) {
                    Um_INCREF(self);
                    *dst++ = self;
                }
                for (int i = 0; i < oparg; i++)
                    dst[i] = pfunc[1 + i];
                stack_pointer = pfunc + 1;
                // The callable slot holds the last reference that may keep
                // the function (and so the code) alive: released after.
                if constexpr (!kTraced) {
                    callee = nf;
                    goto call_inline;
                }
                x = UmEval_EvalFrame(nf);
                _UmFrame_ReleaseReturned(tstate, nf);
            }
            while (stack_pointer > pfunc + 1) {
                v = POP();
                Um_DECREF(v);
            }
            v = TOP();
            SET_TOP(x);
            Um_DECREF(v);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();
        }

        TARGET(CALL_PY_GENERAL) {
            int na = oparg & 0xff, nk = (oparg >> 8) & 0xff;
            UmObject **pfunc = stack_pointer - na - 2 * nk - 1;
            UmObject *func = *pfunc;
            if (!UmFunction_Check(func))
                DEOPTIMIZE();
            if (((UmCodeObject *)UmFunction_GET_CODE(func))->co_flags & CO_GENERATOR)
                RUN_ORIGINAL();
            SAVE_LASTI();
            callee = bind_function(func, pfunc + 1, na, nk);
            while (stack_pointer > pfunc + 1) {
                v = POP();
                Um_DECREF(v);
            }
            if (callee == nullptr) {
                x = nullptr;
                goto call_inline_failed;
            }
            goto call_inline;
        }

        TARGET(CALL_BUILTIN_O)
            w = SECOND();
            if (!UmCFunction_Check(w) ||
                (UmCFunction_GET_FLAGS(w) & (METH_O | METH_NOARGS | METH_KEYWORDS)) != METH_O)
                DEOPTIMIZE();
            if (__builtin_expect(tstate->use_tracing, 0))
                RUN_ORIGINAL();
            SAVE_LASTI();
            v = POP();
            x = _UmEval_CallNative(tstate, [&] { return (*UmCFunction_GET_FUNCTION(w))(UmCFunction_GET_SELF(w), v); });
            Um_DECREF(v);
            goto call_builtin_end;

        TARGET(CALL_BUILTIN_NOARGS)
            w = TOP();
            if (!UmCFunction_Check(w) ||
                (UmCFunction_GET_FLAGS(w) & (METH_O | METH_NOARGS | METH_KEYWORDS)) != METH_NOARGS)
                DEOPTIMIZE();
            if (__builtin_expect(tstate->use_tracing, 0))
                RUN_ORIGINAL();
            SAVE_LASTI();
            x = _UmEval_CallNative(tstate, [&] { return (*UmCFunction_GET_FUNCTION(w))(UmCFunction_GET_SELF(w), nullptr); });
        call_builtin_end:
            SET_TOP(x);
            Um_DECREF(w);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();

        TARGET(CALL_XRANGE) {
            UmObject **pfunc = stack_pointer - oparg - 1;
            if (*pfunc != (UmObject *)&UmRange_Type)
                DEOPTIMIZE();
            // xrange of plain ints, built as its constructor builds it.
            long a[3];
            if (!_UmRange_IntArgs(pfunc + 1, oparg, a))
                RUN_ORIGINAL();
            SAVE_LASTI();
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

        // Fused loads: the first instruction of LOAD_FAST or LOAD_CONST,
        // LOAD_FAST or LOAD_CONST and an arithmetic operation, or of a
        // LOAD_FAST and a LOAD_ATTR, runs them all when the fast path of the
        // operation applies; the operands stay where they are, without a
        // reference of the stack. Otherwise (and in the traced form, where
        // each instruction has its line-trace step) it runs as the first
        // instruction alone, and the others follow as they are.
#define FUSED_PAIR(name, kind, first, second)                              \
        TARGET(name) {                                                     \
            if constexpr (kTraced)                                         \
                RUN_ORIGINAL();                                            \
            v = (first);                                                   \
            w = (second);                                                  \
            int r_ = v != nullptr && w != nullptr ? fused_arith<kind>(v, w, &x) : 0; \
            if (r_ > 0) {                                                  \
                next_instr += 4;                                           \
                if (x == nullptr) {                                        \
                    instr_start = next_instr - 1;                          \
                    ON_ERROR();                                            \
                }                                                          \
                PUSH(x);                                                   \
                DISPATCH();                                                \
            }                                                              \
            if (r_ < 0)                                                    \
                RUN_ORIGINAL();                                            \
            DEOPTIMIZE();                                                  \
        }
        FUSED_PAIR(LF_LF_ADD, 0, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LF_LF_SUB, 1, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LF_LF_MUL, 2, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LF_LF_MOD, 3, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LF_LF_FLOORDIV, 4, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LF_LC_ADD, 0, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR(LF_LC_SUB, 1, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR(LF_LC_MUL, 2, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR(LF_LC_MOD, 3, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR(LF_LC_FLOORDIV, 4, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR(LC_LF_ADD, 0, UmTuple_GET_ITEM(consts, oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LC_LF_SUB, 1, UmTuple_GET_ITEM(consts, oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LC_LF_MUL, 2, UmTuple_GET_ITEM(consts, oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LC_LF_MOD, 3, UmTuple_GET_ITEM(consts, oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR(LC_LF_FLOORDIV, 4, UmTuple_GET_ITEM(consts, oparg), GETLOCAL(PEEKARG()))
#undef FUSED_PAIR

#define FUSED_CONST(name, kind)                                            \
        TARGET(name) {                                                     \
            if constexpr (kTraced)                                         \
                RUN_ORIGINAL();                                            \
            v = TOP();                                                     \
            w = UmTuple_GET_ITEM(consts, oparg);                           \
            int r_ = fused_arith<kind, true>(v, w, &x);                    \
            if (r_ > 0) {                                                  \
                next_instr += 1;                                           \
                _UmNumber_DecRef(v);                                       \
                SET_TOP(x);                                                \
                if (x != nullptr)                                          \
                    DISPATCH();                                            \
                STACKADJ(-1);                                              \
                instr_start = next_instr - 1;                              \
                ON_ERROR();                                                \
            }                                                              \
            if (r_ < 0)                                                    \
                RUN_ORIGINAL();                                            \
            DEOPTIMIZE();                                                  \
        }
        FUSED_CONST(LC_ADD, 0)
        FUSED_CONST(LC_SUB, 1)
        FUSED_CONST(LC_MUL, 2)
        FUSED_CONST(LC_MOD, 3)
        FUSED_CONST(LC_FLOORDIV, 4)
#undef FUSED_CONST

        // The same with the STORE_FAST after the operation: the result goes
        // into the local's own record when only the local holds one of its
        // type (the local may be an operand: its value has been read).
        UM_MAYBE_UNSET_BEGIN
#define FUSED_PAIR_STORE(name, op_kind, first, second)                     \
        TARGET(name) {                                                     \
            if constexpr (kTraced)                                         \
                RUN_ORIGINAL();                                            \
            v = (first);                                                   \
            w = (second);                                                  \
            long ri_;                                                      \
            double rf_;                                                    \
            int r_ = v != nullptr && w != nullptr ? fused_value<op_kind>(v, w, &ri_, &rf_) : 0; \
            if (r_ > 0) {                                                  \
                /* next_instr at the second load; the store follows the  \
                   operation after it */                                   \
                int k_ = next_instr[5] | next_instr[6] << 8;               \
                u = GETLOCAL(k_);                                          \
                next_instr += 7;                                           \
                if (r_ == 1 ? local_takes_int(u, ri_) : local_takes_float(u)) { \
                    if (r_ == 1)                                           \
                        ((UmIntObject *)u)->iv_value = ri_;                \
                    else                                                   \
                        ((UmFloatObject *)u)->fl_value = rf_;              \
                    DISPATCH();                                            \
                }                                                          \
                x = r_ == 1 ? _UmInt_FromLongInline(ri_) : _UmFloat_FromDoubleInline(rf_); \
                if (x == nullptr) {                                        \
                    instr_start = next_instr - 4;                          \
                    ON_ERROR();                                            \
                }                                                          \
                GETLOCAL(k_) = x;                                          \
                if (u != nullptr)                                          \
                    DECREF_FAST(u);                                        \
                DISPATCH();                                                \
            }                                                              \
            if (r_ < 0)                                                    \
                RUN_ORIGINAL();                                            \
            DEOPTIMIZE();                                                  \
        }
        FUSED_PAIR_STORE(LF_LF_ADD_STORE, 0, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR_STORE(LF_LF_SUB_STORE, 1, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR_STORE(LF_LF_MUL_STORE, 2, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR_STORE(LF_LF_MOD_STORE, 3, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR_STORE(LF_LF_FLOORDIV_STORE, 4, GETLOCAL(oparg), GETLOCAL(PEEKARG()))
        FUSED_PAIR_STORE(LF_LC_ADD_STORE, 0, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR_STORE(LF_LC_SUB_STORE, 1, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR_STORE(LF_LC_MUL_STORE, 2, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR_STORE(LF_LC_MOD_STORE, 3, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
        FUSED_PAIR_STORE(LF_LC_FLOORDIV_STORE, 4, GETLOCAL(oparg), UmTuple_GET_ITEM(consts, PEEKARG()))
#undef FUSED_PAIR_STORE

        // A constant, an operation on the stack top and the STORE_FAST after
        // it: the local's record, or else the operand the stack lets go,
        // takes the result.
#define FUSED_CONST_STORE(name, op_kind)                                   \
        TARGET(name) {                                                     \
            if constexpr (kTraced)                                         \
                RUN_ORIGINAL();                                            \
            v = TOP();                                                     \
            w = UmTuple_GET_ITEM(consts, oparg);                           \
            long ri_;                                                      \
            double rf_;                                                    \
            int r_ = fused_value<op_kind>(v, w, &ri_, &rf_);               \
            if (r_ > 0) {                                                  \
                /* next_instr at the operation, the store after it */      \
                int k_ = next_instr[2] | next_instr[3] << 8;               \
                u = GETLOCAL(k_);                                          \
                next_instr += 4;                                           \
                STACKADJ(-1);                                              \
                if (r_ == 1 ? local_takes_int(u, ri_) : local_takes_float(u)) { \
                    if (r_ == 1)                                           \
                        ((UmIntObject *)u)->iv_value = ri_;                \
                    else                                                   \
                        ((UmFloatObject *)u)->fl_value = rf_;              \
                    _UmNumber_DecRef(v);                                   \
                    DISPATCH();                                            \
                }                                                          \
                x = r_ == 1 ? _UmInt_Result(v, nullptr, ri_) : _UmFloat_Result(v, nullptr, rf_); \
                _UmNumber_DecRef(v);                                       \
                if (x == nullptr) {                                        \
                    instr_start = next_instr - 4;                          \
                    ON_ERROR();                                            \
                }                                                          \
                GETLOCAL(k_) = x;                                          \
                if (u != nullptr)                                          \
                    DECREF_FAST(u);                                        \
                DISPATCH();                                                \
            }                                                              \
            if (r_ < 0)                                                    \
                RUN_ORIGINAL();                                            \
            DEOPTIMIZE();                                                  \
        }
        FUSED_CONST_STORE(LC_ADD_STORE, 0)
        FUSED_CONST_STORE(LC_SUB_STORE, 1)
        FUSED_CONST_STORE(LC_MUL_STORE, 2)
        FUSED_CONST_STORE(LC_MOD_STORE, 3)
        FUSED_CONST_STORE(LC_FLOORDIV_STORE, 4)
#undef FUSED_CONST_STORE
        UM_MAYBE_UNSET_END

        TARGET(LOAD_FAST_ATTR) {
            if constexpr (kTraced)
                RUN_ORIGINAL();
            v = GETLOCAL(oparg);
            if (v == nullptr)
                RUN_ORIGINAL();
            // The LOAD_ATTR after it, once it has become the instance form.
            if (next_instr[0] == LOAD_ATTR_INSTANCE && v->ob_type == &UmInstance_Type) {
                if (UmDictEntry *e = instance_entry(&quick->caches[PEEKARG()], v)) {
                    x = e->de_value;
                    Um_INCREF(x);
                    PUSH(x);
                    next_instr += 3;
                    DISPATCH();
                }
            }
            Um_INCREF(v);
            PUSH(v);
            DISPATCH_FAST();
        }

        // A LOAD_FAST, the DUP_TOP after it and a LOAD_ATTR (the first half
        // of obj.name op= value): the object and its attribute.
        TARGET(LOAD_FAST_DUP_ATTR) {
            if constexpr (kTraced)
                RUN_ORIGINAL();
            v = GETLOCAL(oparg);
            if (v == nullptr)
                RUN_ORIGINAL();
            if (next_instr[1] == LOAD_ATTR_INSTANCE && v->ob_type == &UmInstance_Type) {
                if (UmDictEntry *e = instance_entry(&quick->caches[next_instr[2] | next_instr[3] << 8], v)) {
                    x = e->de_value;
                    Um_INCREF(x);
                    Um_INCREF(v);
                    PUSH(v);
                    PUSH(x);
                    next_instr += 4;
                    DISPATCH();
                }
            }
            Um_INCREF(v);
            PUSH(v);
            DISPATCH_FAST();
        }

        // The call of a plain function whose frame, made with its arguments,
        // is in callee, from a call instruction that leaves the callable on
        // top of the stack: the callee runs here, as its own activation
        // would run it. Its code has a private copy (frames are made with
        // one), and no hook is installed (the plain form runs).
        call_inline:
            __attribute__((unused));
        {
            _UmQuickCode *cq;
            if constexpr (kTraced) {
                x = UmEval_EvalFrame(callee);
                goto call_inline_done;
            }
            cq = _UmQuick_Get(callee->f_code);
            if (__builtin_expect(cq == nullptr || tstate->use_tracing || tstate->recursion_depth >= kInlineMaxDepth, 0)) {
                x = UmEval_EvalFrame(callee);
                goto call_inline_done;
            }
            if (++tstate->recursion_depth > UmEval_RecursionCheckLimit && _UmEval_CheckRecursiveCall("")) {
                x = nullptr;
                goto call_inline_done;
            }
            ENTER_FRAME(callee, cq, stack_pointer);
            callee = nullptr;
            goto next_opcode;
        call_inline_done:
            _UmFrame_ReleaseReturned(tstate, callee);
            callee = nullptr;
        call_inline_failed:
            v = TOP();
            SET_TOP(x);
            Um_DECREF(v);
            if (x != nullptr)
                DISPATCH();
            STACKADJ(-1);
            ON_ERROR();
        }

#undef CUR_OFFSET
#undef QCACHE
#undef REDISPATCH_AT
#undef RUN_ORIGINAL
#undef DEOPTIMIZE
#undef NAME_HASH

        default:
#if UM_COMPUTED_GOTO
        op_unknown:
#endif
            SAVE_LASTI();
            unknown_opcode(f, CUR_OPCODE());
            ON_ERROR();
        }  // switch

        // Every instruction ends by a dispatch or a jump to one of the labels
        // below; control never falls out of the switch.
        goto on_error;

    on_error:
        why = WHY_EXCEPTION;
    on_raise:
        SAVE_LASTI();
        // A handler of this frame may run next without a counted
        // instruction: the pins of the failed instruction end here.
        if (tstate->pin_count != 0)
            _UmBuffer_ReleaseFramePins(tstate, f);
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
    // The request that brought this loop into its traced form was taken by
    // it alone: the plain loops of the frames below look again.
    if constexpr (kTraced) {
        if (tstate->use_tracing)
            _UmEval_RequestAttention();
    }

exit_eval_frame:
    if (tstate->pin_count != 0)
        _UmBuffer_ReleaseFramePins(tstate, f);
    tstate->frame = f->f_back;
    if (f != base) {
        // A frame called without a C call returns to its caller's call
        // instruction, which left the callable on top of its stack. The
        // callee is released as a returned frame is, before its level is
        // left (its finalisers count as nested calls).
        UmFrameObject *callee = f;
        f = f->f_back;
        _UmFrame_ReleaseCalled(callee);
        --tstate->recursion_depth;
        QUICK_VIEW(f->f_code->co_quick);
        stack_pointer = f->f_stacktop;
        f->f_stacktop = nullptr;
        instr_start = first_instr + f->f_lasti;
        next_instr = instr_start + 3;
        why = WHY_NOT;
        if constexpr (kTraced) {
            instr_lb = 0;
            instr_ub = -1;
            instr_prev = -1;
        }
        x = retval;
        retval = nullptr;
        v = TOP();
        SET_TOP(x);
        Um_DECREF(v);
        if (x != nullptr)
            DISPATCH();
        STACKADJ(-1);
        ON_ERROR();
    }
    --tstate->recursion_depth;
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
#undef DISPATCH_OPCODE
#undef DISPATCH_TABLE
#undef CUR_OPCODE
#undef PREDICT
#undef PREDICTED
#undef PREDICTED_WITH_ARG
#undef SAVE_LASTI
#undef DECREF_OBSERVED
#undef DECREF_FAST
#undef FETCH_AND_DISPATCH
#undef QUICK_VIEW
#undef ENTER_FRAME
}

}  // namespace

UmObject *UmEval_EvalFrame(UmFrameObject *f) {
    if (f == nullptr)
        return nullptr;
    UmThreadState *tstate = UmThreadState_GET();
    if (tstate->use_tracing)
        return run_frame<true>(tstate, f, -1, false, f);
    return run_frame<false>(tstate, f, -1, false, f);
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
