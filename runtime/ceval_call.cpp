// Calls: the call instructions with their fast paths for built-in
// functions, bound methods and plain functions, and UmEval_EvalCodeEx,
// which makes a frame for a code object and binds positional, keyword and
// default arguments, *args, **kwargs, cells and free variables (or turns a
// generator function's frame into a generator).
#define UM_SOURCE_FILE "runtime/ceval_call"
#include "Umbrix.h"
#include "ceval_call.h"
#include "umcall.hpp"
#include "frameobject.h"
#include "../Objects/frameobject_impl.hpp"

#include <string.h>

namespace {

inline UmObject *ext_pop(UmObject ***pp_stack) { return *--(*pp_stack); }

// The n arguments on top of the stack, popped into a new tuple (first
// pushed is item 0); null with the arguments left on the stack.
UmObject *load_args(UmObject ***pp_stack, int na) {
    UmObject *args = UmTuple_New(na);
    if (args == nullptr)
        return nullptr;
    while (--na >= 0)
        UmTuple_SET_ITEM(args, na, ext_pop(pp_stack));
    return args;
}

// The keyword pairs on top of the stack, popped (the last pair first) into a
// copy of orig_kwdict, or a new dict. Consumes orig_kwdict. A name given
// twice is refused; on failure the pairs not yet popped stay on the stack.
UmObject *collect_keyword_args(UmObject *orig_kwdict, int nk, UmObject ***pp_stack, UmObject *func) {
    UmObject *kwdict;
    if (orig_kwdict == nullptr) {
        kwdict = UmDict_New();
    } else {
        kwdict = UmDict_Copy(orig_kwdict);
        Um_DECREF(orig_kwdict);
    }
    if (kwdict == nullptr)
        return nullptr;
    while (--nk >= 0) {
        UmObject *value = ext_pop(pp_stack);
        UmObject *key = ext_pop(pp_stack);
        if (UmDict_GetItem(kwdict, key) != nullptr) {
            UmErr_Format(UmExc_TypeError, "%.200s%s got multiple values for keyword argument '%.200s'",
                         UmEval_GetFuncName(func), UmEval_GetFuncDesc(func),
                         UmString_Check(key) ? UmString_AS_STRING(key) : "?");
            Um_DECREF(key);
            Um_DECREF(value);
            Um_DECREF(kwdict);
            return nullptr;
        }
        int err = UmDict_SetItem(kwdict, key, value);
        Um_DECREF(key);
        Um_DECREF(value);
        if (err != 0) {
            Um_DECREF(kwdict);
            return nullptr;
        }
    }
    return kwdict;
}

// The na stack arguments followed by the items of the star tuple (borrowed,
// may be null), as a new tuple; the stack arguments are popped.
UmObject *star_args(int na, int nstar, UmObject *stararg, UmObject ***pp_stack) {
    int total;
    if (__builtin_add_overflow(na, nstar, &total)) {
        UmErr_NoMemory();
        return nullptr;
    }
    UmObject *callargs = UmTuple_New(total);
    if (callargs == nullptr)
        return nullptr;
    for (int i = 0; i < nstar; i++) {
        UmObject *a = UmTuple_GET_ITEM(stararg, i);
        Um_INCREF(a);
        UmTuple_SET_ITEM(callargs, na + i, a);
    }
    while (--na >= 0)
        UmTuple_SET_ITEM(callargs, na, ext_pop(pp_stack));
    return callargs;
}

// A built-in function call, in the call scope of C functions, wrapped in
// the profile events: "c_call" before, "c_return" or "c_exception" after
// (the call's pins are released before the hook runs). A hook that raises
// fails the call.
template <typename Call>
inline UmObject *c_trace(UmThreadState *tstate, UmObject *func, Call call) {
    if (!tstate->use_tracing || tstate->c_profilefunc == nullptr)
        return _UmEval_CallNative(tstate, call);
    if (_UmEval_CallTrace(tstate->c_profilefunc, tstate->c_profileobj, tstate->frame, UmTrace_C_CALL,
                          func))
        return nullptr;
    UmObject *x = _UmEval_CallNative(tstate, call);
    if (tstate->c_profilefunc != nullptr) {
        if (x == nullptr) {
            // The hook runs with the call's exception put aside.
            UmObject *type, *value, *tb;
            UmErr_Fetch(&type, &value, &tb);
            if (_UmEval_CallTrace(tstate->c_profilefunc, tstate->c_profileobj, tstate->frame,
                                  UmTrace_C_EXCEPTION, func)) {
                Um_XDECREF(type);
                Um_XDECREF(value);
                Um_XDECREF(tb);
            } else {
                UmErr_Restore(type, value, tb);
            }
        } else if (_UmEval_CallTrace(tstate->c_profilefunc, tstate->c_profileobj, tstate->frame,
                                     UmTrace_C_RETURN, func)) {
            Um_DECREF(x);
            x = nullptr;
        }
    }
    return x;
}

// Runs a frame made for a call and releases it; finalisers run by the
// release count as nested calls.
inline UmObject *run_frame(UmThreadState *tstate, UmFrameObject *f) {
    UmObject *retval = UmEval_EvalFrame(f);
    _UmFrame_ReleaseReturned(tstate, f);
    return retval;
}

// A call of a function object with n arguments on the stack (na positional,
// nk keyword pairs).
UmObject *fast_function(UmThreadState *tstate, UmObject *func, UmObject ***pp_stack, int n, int na,
                        int nk) {
    UmCodeObject *co = (UmCodeObject *)UmFunction_GET_CODE(func);
    UmObject *globals = UmFunction_GET_GLOBALS(func);
    UmObject *argdefs = UmFunction_GET_DEFAULTS(func);

    if (argdefs == nullptr && nk == 0 && _UmEval_SimpleCall(co, n)) {
        UmFrameObject *f = _UmFrame_ForCall(tstate, co, co->co_quick, globals);
        if (f == nullptr)
            return nullptr;
        UmObject **fastlocals = f->f_localsplus;
        UmObject **stack = (*pp_stack) - n;
        for (int i = 0; i < n; i++) {
            Um_INCREF(*stack);
            fastlocals[i] = *stack++;
        }
        return run_frame(tstate, f);
    }
    UmObject **d = nullptr;
    int nd = 0;
    if (argdefs != nullptr) {
        d = &UmTuple_GET_ITEM(argdefs, 0);
        nd = UmTuple_GET_SIZE(argdefs);
    }
    return UmEval_EvalCodeEx((UmObject *)co, globals, nullptr, (*pp_stack) - n, na, (*pp_stack) - 2 * nk,
                             nk, d, nd, UmFunction_GET_CLOSURE(func));
}

// Any other callable: arguments as a tuple, keywords as a dict.
UmObject *do_call(UmObject *func, UmObject ***pp_stack, int na, int nk) {
    UmObject *kwdict = nullptr;
    if (nk > 0) {
        kwdict = collect_keyword_args(nullptr, nk, pp_stack, func);
        if (kwdict == nullptr)
            return nullptr;
    }
    UmObject *callargs = load_args(pp_stack, na);
    UmObject *result = nullptr;
    if (callargs != nullptr)
        result = UmObject_Call(func, callargs, kwdict);
    Um_XDECREF(callargs);
    Um_XDECREF(kwdict);
    return result;
}

// The argument-count error of a built-in function with METH_NOARGS or
// METH_O.
void err_args(UmObject *func, int flags, int nargs) {
    if (flags & METH_NOARGS)
        UmErr_Format(UmExc_TypeError, "%.200s() takes no arguments (%d given)",
                     ((UmCFunctionObject *)func)->m_ml->ml_name, nargs);
    else
        UmErr_Format(UmExc_TypeError, "%.200s() takes exactly one argument (%d given)",
                     ((UmCFunctionObject *)func)->m_ml->ml_name, nargs);
}

}  // namespace

UmObject *_UmEval_CallFunction(UmThreadState *tstate, UmObject ***pp_stack, int oparg) {
    int na = oparg & 0xff;
    int nk = (oparg >> 8) & 0xff;
    int n = na + 2 * nk;
    UmObject **pfunc = (*pp_stack) - n - 1;
    UmObject *func = *pfunc;
    UmObject *x;

    if (UmCFunction_Check(func) && nk == 0) {
        int flags = UmCFunction_GET_FLAGS(func);
        if (flags & (METH_NOARGS | METH_O)) {
            UmCFunction meth = UmCFunction_GET_FUNCTION(func);
            UmObject *self = UmCFunction_GET_SELF(func);
            if ((flags & METH_NOARGS) && na == 0) {
                x = c_trace(tstate, func, [&] { return (*meth)(self, nullptr); });
            } else if ((flags & METH_O) && na == 1) {
                UmObject *arg = ext_pop(pp_stack);
                x = c_trace(tstate, func, [&] { return (*meth)(self, arg); });
                Um_DECREF(arg);
            } else {
                err_args(func, flags, na);
                x = nullptr;
            }
        } else {
            UmObject *callargs = load_args(pp_stack, na);
            if (callargs == nullptr)
                x = nullptr;
            else
                x = c_trace(tstate, func, [&] { return UmCFunction_Call(func, callargs, nullptr); });
            Um_XDECREF(callargs);
        }
    } else {
        if (UmMethod_Check(func) && UmMethod_GET_SELF(func) != nullptr) {
            // A bound method: self takes the callable's slot, so that no new
            // argument tuple is needed for it.
            UmObject *self = UmMethod_GET_SELF(func);
            Um_INCREF(self);
            func = UmMethod_GET_FUNCTION(func);
            Um_INCREF(func);
            Um_DECREF(*pfunc);
            *pfunc = self;
            na++;
            n++;
        } else {
            Um_INCREF(func);
        }
        if (UmFunction_Check(func))
            x = fast_function(tstate, func, pp_stack, n, na, nk);
        else
            x = do_call(func, pp_stack, na, nk);
        Um_DECREF(func);
    }

    // What is left of the arguments, and the callable slot.
    while ((*pp_stack) > pfunc) {
        UmObject *w = ext_pop(pp_stack);
        Um_DECREF(w);
    }
    return x;
}

UmObject *_UmEval_CallFunctionExt(UmThreadState *, UmObject ***pp_stack, int flags, int oparg) {
    int na = oparg & 0xff;
    int nk = (oparg >> 8) & 0xff;
    int n = na + 2 * nk;
    if (flags & UM_CALL_FLAG_VAR)
        n++;
    if (flags & UM_CALL_FLAG_KW)
        n++;
    UmObject **pfunc = (*pp_stack) - n - 1;
    UmObject *func = *pfunc;
    if (UmMethod_Check(func) && UmMethod_GET_SELF(func) != nullptr) {
        UmObject *self = UmMethod_GET_SELF(func);
        Um_INCREF(self);
        func = UmMethod_GET_FUNCTION(func);
        Um_INCREF(func);
        Um_DECREF(*pfunc);
        *pfunc = self;
        na++;
    } else {
        Um_INCREF(func);
    }

    UmObject *callargs = nullptr, *kwdict = nullptr, *stararg = nullptr, *result = nullptr;
    int nstar = 0;
    if (flags & UM_CALL_FLAG_KW) {
        kwdict = ext_pop(pp_stack);
        if (!UmDict_Check(kwdict)) {
            UmErr_Format(UmExc_TypeError, "%s%s argument after ** must be a dictionary",
                         UmEval_GetFuncName(func), UmEval_GetFuncDesc(func));
            goto done;
        }
    }
    if (flags & UM_CALL_FLAG_VAR) {
        stararg = ext_pop(pp_stack);
        if (!UmTuple_Check(stararg)) {
            UmObject *t = UmSequence_Tuple(stararg);
            if (t == nullptr) {
                if (UmErr_ExceptionMatches(UmExc_TypeError))
                    UmErr_Format(UmExc_TypeError, "%s%s argument after * must be a sequence",
                                 UmEval_GetFuncName(func), UmEval_GetFuncDesc(func));
                goto done;
            }
            Um_DECREF(stararg);
            stararg = t;
        }
        nstar = UmTuple_GET_SIZE(stararg);
    }
    if (nk > 0) {
        kwdict = collect_keyword_args(kwdict, nk, pp_stack, func);
        if (kwdict == nullptr)
            goto done;
    }
    callargs = star_args(na, nstar, stararg, pp_stack);
    if (callargs == nullptr)
        goto done;
    result = UmObject_Call(func, callargs, kwdict);

done:
    Um_XDECREF(callargs);
    Um_XDECREF(kwdict);
    Um_XDECREF(stararg);
    Um_DECREF(func);
    while ((*pp_stack) > pfunc) {
        UmObject *w = ext_pop(pp_stack);
        Um_DECREF(w);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Frames for code objects.

UmFrameObject *_UmEval_BindFrame(UmCodeObject *co, UmObject *globals, UmObject *locals, UmObject **args,
                                 int argcount, UmObject **kws, int kwcount, UmObject **defs, int defcount,
                                 UmObject *closure) {
    UmThreadState *tstate = UmThreadState_GET();

    // Code objects can be made by hand: the parameters must have slots, and
    // the closure must supply every free variable.
    int nparams = co->co_argcount + ((co->co_flags & CO_VARARGS) != 0) + ((co->co_flags & CO_VARKEYWORDS) != 0);
    int nfree = UmTuple_GET_SIZE(co->co_freevars);
    if (co->co_argcount < 0 || nparams > co->co_nlocals || nparams > UmTuple_GET_SIZE(co->co_varnames) ||
        (nfree > 0 && (closure == nullptr || !UmTuple_Check(closure) || UmTuple_GET_SIZE(closure) < nfree))) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Defaults belong to the last parameters: surplus ones (a function made
    // by hand with more defaults than parameters) have no slot.
    if (defcount > co->co_argcount) {
        defs += defcount - co->co_argcount;
        defcount = co->co_argcount;
    }

    // Functions without cells or free variables take the frames that calls
    // of plain functions take (a recycled one of the code when it has one).
    constexpr int kPlainLayout = CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE;
    UmFrameObject *f = locals == nullptr && (co->co_flags & kPlainLayout) == kPlainLayout
                           ? _UmFrame_ForCall(tstate, co, co->co_quick, globals)
                           : UmFrame_New(tstate, co, globals, locals);
    if (f == nullptr)
        return nullptr;
    // An ordinary frame: it may outlive the call (a generator's), and a
    // failed binding releases it with Um_DECREF.
    _UmFrame_Escape(f);
    UmObject **fastlocals = f->f_localsplus;
    UmObject **freevars = f->f_localsplus + f->f_nlocals;
    const char *co_name = UmString_AS_STRING(co->co_name);

#define GETLOCAL(i) (fastlocals[i])
#define SETLOCAL(i, value)              \
    do {                                \
        UmObject *tmp_ = GETLOCAL(i);   \
        GETLOCAL(i) = (value);          \
        Um_XDECREF(tmp_);               \
    } while (0)

    if (co->co_argcount > 0 || (co->co_flags & (CO_VARARGS | CO_VARKEYWORDS))) {
        int n = argcount;
        UmObject *kwdict = nullptr;
        if (co->co_flags & CO_VARKEYWORDS) {
            kwdict = UmDict_New();
            if (kwdict == nullptr)
                goto fail;
            int i = co->co_argcount;
            if (co->co_flags & CO_VARARGS)
                i++;
            SETLOCAL(i, kwdict);
        }
        if (argcount > co->co_argcount) {
            if (!(co->co_flags & CO_VARARGS)) {
                UmErr_Format(UmExc_TypeError, "%.200s() takes %s %d %sargument%s (%d given)", co_name,
                             defcount ? "at most" : "exactly", co->co_argcount,
                             kwcount ? "non-keyword " : "", co->co_argcount == 1 ? "" : "s", argcount);
                goto fail;
            }
            n = co->co_argcount;
        }
        for (int i = 0; i < n; i++) {
            UmObject *x = args[i];
            Um_INCREF(x);
            SETLOCAL(i, x);
        }
        if (co->co_flags & CO_VARARGS) {
            UmObject *u = UmTuple_New(argcount - n);
            if (u == nullptr)
                goto fail;
            SETLOCAL(co->co_argcount, u);
            for (int i = n; i < argcount; i++) {
                UmObject *x = args[i];
                Um_INCREF(x);
                UmTuple_SET_ITEM(u, i - n, x);
            }
        }
        for (int i = 0; i < kwcount; i++) {
            UmObject *keyword = kws[2 * i];
            UmObject *value = kws[2 * i + 1];
            if (keyword == nullptr || !UmString_Check(keyword)) {
                UmErr_Format(UmExc_TypeError, "%.200s() keywords must be strings", co_name);
                goto fail;
            }
            // Parameter names are interned, like most keywords: identity
            // answers the common case before any comparison.
            int j;
            for (j = 0; j < co->co_argcount; j++) {
                UmObject *nm = UmTuple_GET_ITEM(co->co_varnames, j);
                if (nm == keyword)
                    break;
            }
            if (j == co->co_argcount) {
                for (j = 0; j < co->co_argcount; j++) {
                    UmObject *nm = UmTuple_GET_ITEM(co->co_varnames, j);
                    int cmp = UmObject_RichCompareBool(keyword, nm, Um_EQ);
                    if (cmp > 0)
                        break;
                    if (cmp < 0)
                        goto fail;
                }
            }
            if (UmErr_Occurred())
                goto fail;
            if (j >= co->co_argcount) {
                if (kwdict == nullptr) {
                    UmErr_Format(UmExc_TypeError, "%.200s() got an unexpected keyword argument '%.400s'",
                                 co_name, UmString_AS_STRING(keyword));
                    goto fail;
                }
                if (UmDict_SetItem(kwdict, keyword, value) != 0)
                    goto fail;
            } else {
                if (GETLOCAL(j) != nullptr) {
                    UmErr_Format(UmExc_TypeError,
                                 "%.200s() got multiple values for keyword argument '%.400s'", co_name,
                                 UmString_AS_STRING(keyword));
                    goto fail;
                }
                Um_INCREF(value);
                SETLOCAL(j, value);
            }
        }
        if (argcount < co->co_argcount) {
            int m = co->co_argcount - defcount;
            int i;
            for (i = argcount; i < m; i++) {
                if (GETLOCAL(i) == nullptr) {
                    UmErr_Format(UmExc_TypeError, "%.200s() takes %s %d %sargument%s (%d given)", co_name,
                                 ((co->co_flags & CO_VARARGS) || defcount) ? "at least" : "exactly", m,
                                 kwcount ? "non-keyword " : "", m == 1 ? "" : "s", i);
                    goto fail;
                }
            }
            i = n > m ? n - m : 0;
            for (; i < defcount; i++) {
                if (GETLOCAL(m + i) == nullptr) {
                    UmObject *def = defs[i];
                    Um_INCREF(def);
                    SETLOCAL(m + i, def);
                }
            }
        }
    } else if (argcount > 0 || kwcount > 0) {
        UmErr_Format(UmExc_TypeError, "%.200s() takes no arguments (%d given)", co_name,
                     argcount + kwcount);
        goto fail;
    }

    // Cells: a cell variable that is also a parameter starts with the
    // parameter's value. Cell names and parameter names come in the same
    // order, so one forward walk pairs them.
    if (f->f_ncells) {
        int i = 0, j = 0;
        for (; i < f->f_ncells && j < nparams; ++i) {
            const char *cellname = UmString_AS_STRING(UmTuple_GET_ITEM(co->co_cellvars, i));
            bool found = false;
            while (j < nparams) {
                const char *argname = UmString_AS_STRING(UmTuple_GET_ITEM(co->co_varnames, j));
                if (strcmp(cellname, argname) == 0) {
                    UmObject *c = UmCell_New(GETLOCAL(j));
                    if (c == nullptr)
                        goto fail;
                    GETLOCAL(f->f_nlocals + i) = c;
                    found = true;
                    break;
                }
                j++;
            }
            if (!found) {
                UmObject *c = UmCell_New(nullptr);
                if (c == nullptr)
                    goto fail;
                SETLOCAL(f->f_nlocals + i, c);
            }
        }
        for (; i < f->f_ncells; i++) {
            UmObject *c = UmCell_New(nullptr);
            if (c == nullptr)
                goto fail;
            SETLOCAL(f->f_nlocals + i, c);
        }
    }
    for (int i = 0; i < f->f_nfreevars; ++i) {
        UmObject *o = UmTuple_GET_ITEM(closure, i);
        Um_INCREF(o);
        freevars[f->f_ncells + i] = o;
    }

#undef GETLOCAL
#undef SETLOCAL
    return f;

fail:
    ++tstate->recursion_depth;
    Um_DECREF(f);
    --tstate->recursion_depth;
    return nullptr;
}

UmObject *UmEval_EvalCodeEx(UmObject *code, UmObject *globals, UmObject *locals, UmObject **args,
                            int argcount, UmObject **kws, int kwcount, UmObject **defs, int defcount,
                            UmObject *closure) {
    if (globals == nullptr) {
        UmErr_SetString(UmExc_SystemError, "UmEval_EvalCodeEx: NULL globals");
        return nullptr;
    }
    if (code == nullptr || !UmCode_Check(code) || argcount < 0 || kwcount < 0 || defcount < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmFrameObject *f =
        _UmEval_BindFrame((UmCodeObject *)code, globals, locals, args, argcount, kws, kwcount, defs, defcount, closure);
    if (f == nullptr)
        return nullptr;
    if (f->f_code->co_flags & CO_GENERATOR) {
        // A generator's frame is linked below its caller only while it runs.
        Um_CLEAR(f->f_back);
        return UmGen_New(f);
    }
    UmThreadState *tstate = f->f_tstate;
    UmObject *retval = UmEval_EvalFrame(f);
    _UmFrame_ReleaseReturned(tstate, f);
    return retval;
}

UmObject *UmEval_EvalCode(UmObject *co, UmObject *globals, UmObject *locals) {
    return UmEval_EvalCodeEx(co, globals, locals, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
}

UmObject *UmEval_CallPlain(UmObject *func, UmObject *args) {
    return UmEval_CallObjectWithKeywords(func, args, nullptr);
}

int UmEval_MergeCompilerFlags(UmCompilerFlags *cf) {
    int result = cf->cf_flags != 0;
    UmFrameObject *frame = (UmFrameObject *)UmEval_GetFrame();
    if (frame != nullptr) {
        // Only the division feature is inherited by code compiled at run time.
        int features = frame->f_code->co_flags & CO_FUTURE_DIVISION;
        if (features != 0) {
            cf->cf_flags |= features;
            result = 1;
        }
    }
    return result;
}
