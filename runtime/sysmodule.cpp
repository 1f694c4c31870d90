// The sys module: the interpreter's registry of shared objects (the
// standard streams, the modules dictionary, the search path, the arguments)
// with its C-level access and the bounded diagnostic writers, and the
// functions through which scripts see and steer the interpreter.
#include "Umbrix.h"
#include "frameobject.h"
#include "umref.hpp"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// Warning options given before sys exists (-W); published as
// sys.warnoptions.
UmObject *warnoptions = nullptr;

// Returns a borrowed dictionary, or null without setting an error when there is no thread state or
// interpreter yet. UmSys_GetObject passes that null on, while UmSys_SetObject turns it into an
// exception.
UmObject *sys_dict(void) {
    UmThreadState *tstate = UmThreadState_GET();
    if (tstate == nullptr || tstate->interp == nullptr)
        return nullptr;
    return tstate->interp->sysdict;
}

// The close routine of sys.stdout and sys.stderr: flushes instead of
// closing, so that the process keeps its streams.
int check_and_flush(FILE *stream) {
    // The error mark is read before the flush because a flush with nothing left to write can
    // succeed although an earlier write was lost. Either failure gives EOF.
    int prev_fail = ferror(stream);
    return fflush(stream) || prev_fail ? EOF : 0;
}

// Writes a message to the named sys stream, with fp as the fallback. It returns nothing and raises
// nothing, so it can be called while an error is being reported.
void mywrite(const char *name, FILE *fp, const char *format, va_list va) {
    UmObject *error_type, *error_value, *error_traceback;
    // The caller's pending exception is put aside first: the file calls below may run script code,
    // and UmErr_Clear would otherwise wipe it.
    UmErr_Fetch(&error_type, &error_value, &error_traceback);
    UmObject *file = UmSys_GetObject(name);
    // With no sys object, or one that wraps this same C stream, the text goes straight out and has
    // no length limit. Any other object gets it through the buffer below.
    if (file == nullptr || UmFile_AsFile(file) == fp) {
        vfprintf(fp, format, va);
    } else {
        // Room for 1000 characters and the terminator.
        char buffer[1001];
        int written = UmOS_vsnprintf(buffer, sizeof buffer, format, va);
        if (UmFile_WriteString(buffer, file) != 0) {
            // A stream object that fails must not hide the message, so its error is dropped and
            // the text goes to the C stream.
            UmErr_Clear();
            fputs(buffer, fp);
        }
        // The formatter returns the length the whole text would need. A message of 1500 characters
        // therefore writes its first 1000 and then the marker, while one of exactly 1000 fits and
        // gets none. A negative result, a formatting failure, is marked as well.
        if (written < 0 || written > 1000) {
            const char *truncated = "... truncated";
            if (UmFile_WriteString(truncated, file) != 0) {
                UmErr_Clear();
                fputs(truncated, fp);
            }
        }
    }
    UmErr_Restore(error_type, error_value, error_traceback);
}

// The names of the trace events, indexed by the event code the evaluation
// loop passes; made on the first settrace or setprofile.
UmObject *whatstrings[7] = {};

// Entries already made are kept, so a call that fails halfway can be repeated and continues with
// the missing names.
int init_whatstrings(void) {
    // The position of a name is its event code, so a change of order here would report events
    // under the wrong name.
    static const char *const names[7] = {"call",   "exception", "line",    "return",
                                         "c_call", "c_exception", "c_return"};
    for (int i = 0; i < 7; i++) {
        if (whatstrings[i] == nullptr) {
            whatstrings[i] = UmString_InternFromString(names[i]);
            if (whatstrings[i] == nullptr)
                return -1;
        }
    }
    return 0;
}

// Calls a script-level trace or profile function with (frame, event, arg),
// the frame's fast locals visible to it as its locals dict.
UmObject *call_trampoline(UmObject *callback, UmFrameObject *frame, int what, UmObject *arg) {
    // Returns a new reference, or null with the callback's exception pending. The names table must
    // be filled beforehand, which sys_settrace and sys_setprofile do before they install a
    // trampoline.
    UmRef args(UmTuple_New(3));
    if (!args)
        return nullptr;
    // The tuple slots take over the references put into them, so the borrowed frame, name and
    // argument each need one more.
    Um_INCREF(frame);
    UmTuple_SET_ITEM(args.get(), 0, (UmObject *)frame);
    Um_INCREF(whatstrings[what]);
    UmTuple_SET_ITEM(args.get(), 1, whatstrings[what]);
    if (arg == nullptr)
        arg = Um_None;
    Um_INCREF(arg);
    UmTuple_SET_ITEM(args.get(), 2, arg);

    // The locals are copied out before the call and back after it. The copy back comes before the
    // result is tested, so changes made by a callback that raised are written back too.
    UmFrame_FastToLocals(frame);
    UmObject *result = UmEval_CallObject(callback, args.get());
    UmFrame_LocalsToFast(frame, 1);
    // The exception goes on into the code being traced, so this frame is added to its traceback.
    if (result == nullptr)
        UmTraceBack_Here(frame);
    return result;
}

// The self argument is the script function that was given to UmEval_SetProfile. Its return value
// is thrown away, unlike that of a trace function; -1 reports that its exception is pending.
int profile_trampoline(UmObject *self, UmFrameObject *frame, int what, UmObject *arg) {
    UmObject *result = call_trampoline(self, frame, what, arg);
    if (result == nullptr) {
        // A profile function that raises is removed.
        UmEval_SetProfile(nullptr, nullptr);
        return -1;
    }
    Um_DECREF(result);
    return 0;
}

// The global trace function gets the "call" events; every other event goes
// to the frame's own trace function, which the global one returned.
int trace_trampoline(UmObject *self, UmFrameObject *frame, int what, UmObject *arg) {
    UmObject *callback = what == UmTrace_CALL ? self : frame->f_trace;
    // The global function left this frame without a local one, so the event ends here without a
    // script call.
    if (callback == nullptr)
        return 0;
    UmObject *result = call_trampoline(callback, frame, what, arg);
    if (result == nullptr) {
        // A trace function that raises is switched off at both levels, globally and on this frame;
        // otherwise the next event here would call it again while the exception is being handled.
        UmEval_SetTrace(nullptr, nullptr);
        Um_CLEAR(frame->f_trace);
        return -1;
    }
    // A function returned by the callback becomes the frame's trace function from the next event
    // on. None changes nothing: after a "call" event a fresh frame stays untraced, and after a
    // "line" event the current function stays in place.
    if (result != Um_None) {
        UmObject *old = frame->f_trace;
        // The new function is stored before the old one is released, because the release may run
        // script code that looks at this frame.
        frame->f_trace = result;
        Um_XDECREF(old);
    } else {
        Um_DECREF(result);
    }
    return 0;
}

// The method is METH_O, so args is the single argument itself and not a tuple. The event names are
// made first because the trampoline indexes them without a check.
UmObject *sys_settrace(UmObject *, UmObject *args) {
    if (init_whatstrings() < 0)
        return nullptr;
    if (args == Um_None)
        UmEval_SetTrace(nullptr, nullptr);
    else
        UmEval_SetTrace(trace_trampoline, args);
    Um_RETURN_NONE;
}

// The script function is registered together with the trampoline and comes back to it as self.
// Passing None removes both.
UmObject *sys_setprofile(UmObject *, UmObject *args) {
    if (init_whatstrings() < 0)
        return nullptr;
    if (args == Um_None)
        UmEval_SetProfile(nullptr, nullptr);
    else
        UmEval_SetProfile(profile_trampoline, args);
    Um_RETURN_NONE;
}

// Shows the value of an expression statement at the interactive prompt and
// keeps it as __builtin__._ ; None shows nothing.
UmObject *sys_displayhook(UmObject *, UmObject *o) {
    // The modules dictionary may have been changed by scripts, so both it and the __builtin__
    // entry are tested before use. The module reference is borrowed.
    UmObject *modules = UmThreadState_Get()->interp->modules;
    UmObject *builtins = modules != nullptr ? UmDict_GetItemString(modules, "__builtin__") : nullptr;
    if (builtins == nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "lost __builtin__");
        return nullptr;
    }
    if (o == Um_None)
        Um_RETURN_NONE;
    // The old value is let go before anything is printed. If the display fails at a later step, _
    // stays None and does not show a stale result.
    if (UmObject_SetAttrString(builtins, "_", Um_None) != 0)
        return nullptr;
    if (Um_FlushLine() != 0)
        return nullptr;
    // Looked up at each call, so output follows a script that has replaced sys.stdout.
    UmObject *outf = UmSys_GetObject("stdout");
    if (outf == nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "lost sys.stdout");
        return nullptr;
    }
    if (UmFile_WriteObject(o, outf, 0) != 0)
        return nullptr;
    UmFile_SoftSpace(outf, 1);
    if (Um_FlushLine() != 0)
        return nullptr;
    // The value is kept last, once it has been displayed in full.
    if (UmObject_SetAttrString(builtins, "_", o) != 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *sys_callstats(UmObject *self, UmObject *) { return UmEval_CallStats(self); }

UmObject *sys_exc_info(UmObject *, UmObject *) {
    UmThreadState *tstate = UmThreadState_Get();
    // A thread that handles no exception has null fields. They must become None here, because the
    // O unit of Um_BuildValue treats a null object as an error; for real objects it adds the
    // reference that the tuple owns.
    return Um_BuildValue("(OOO)", tstate->exc_type != nullptr ? tstate->exc_type : Um_None,
                         tstate->exc_value != nullptr ? tstate->exc_value : Um_None,
                         tstate->exc_traceback != nullptr ? tstate->exc_traceback : Um_None);
}

UmObject *sys_exc_clear(UmObject *, UmObject *) {
    UmThreadState *tstate = UmThreadState_Get();
    // The fields are copied out and set to null before anything is released. A release can run
    // script code, which then finds the thread state already cleared and not pointing at dying
    // objects.
    UmObject *tmp_type = tstate->exc_type;
    UmObject *tmp_value = tstate->exc_value;
    UmObject *tmp_tb = tstate->exc_traceback;
    tstate->exc_type = nullptr;
    tstate->exc_value = nullptr;
    tstate->exc_traceback = nullptr;
    Um_XDECREF(tmp_type);
    Um_XDECREF(tmp_value);
    Um_XDECREF(tmp_tb);
    // The deprecated copies in sys follow the thread state.
    UmSys_SetObject("exc_type", Um_None);
    UmSys_SetObject("exc_value", Um_None);
    UmSys_SetObject("exc_traceback", Um_None);
    Um_RETURN_NONE;
}

UmObject *sys_excepthook(UmObject *, UmObject *args) {
    UmObject *exc, *value, *tb;
    // Exactly three arguments are accepted, and the objects stay owned by the args tuple while
    // they are displayed.
    if (!UmArg_UnpackTuple(args, "excepthook", 3, 3, &exc, &value, &tb))
        return nullptr;
    UmErr_Display(exc, value, tb);
    Um_RETURN_NONE;
}

// Returning null is the normal outcome here, since that is how a native function raises. Without
// an argument exit_code stays null, and SystemExit is raised without a value.
UmObject *sys_exit(UmObject *, UmObject *args) {
    UmObject *exit_code = nullptr;
    if (!UmArg_ParseTuple(args, "|O:exit", &exit_code))
        return nullptr;
    // The exception carries the status; the exception printer ends the
    // process with it.
    UmErr_SetObject(UmExc_SystemExit, exit_code);
    return nullptr;
}

UmObject *sys_getdefaultencoding(UmObject *, UmObject *) {
    return UmString_FromString(UmUnicode_GetDefaultEncoding());
}

UmObject *sys_getdlopenflags(UmObject *, UmObject *) {
    // The flags are kept per interpreter, not per process or thread.
    return UmInt_FromLong(UmThreadState_Get()->interp->dlopenflags);
}

// No file-system encoding is set on this platform.
UmObject *sys_getfilesystemencoding(UmObject *, UmObject *) { Um_RETURN_NONE; }

UmObject *sys_getrefcount(UmObject *, UmObject *arg) { return UmInt_FromLong(arg->ob_refcnt); }

UmObject *sys_getrecursionlimit(UmObject *, UmObject *) {
    return UmInt_FromLong(UmEval_GetRecursionLimit());
}

// Follows f_back depth times from the current frame, so depth 2 gives the caller's caller. The
// loop does not run for zero, a negative number or a missing argument, and all of these give the
// current frame.
UmObject *sys_getframe(UmObject *, UmObject *args) {
    int depth = -1;
    if (!UmArg_ParseTuple(args, "|i:_getframe", &depth))
        return nullptr;
    UmFrameObject *f = (UmFrameObject *)UmEval_GetFrame();
    while (depth > 0 && f != nullptr) {
        f = f->f_back;
        --depth;
    }
    // Reached when the walk ran past the outermost frame, and also when no frame is running at
    // all.
    if (f == nullptr) {
        UmErr_SetString(UmExc_ValueError, "call stack is not deep enough");
        return nullptr;
    }
    // The frame found is borrowed from the call stack, and the caller needs a reference of its
    // own.
    Um_INCREF(f);
    return (UmObject *)f;
}

UmObject *sys_setdefaultencoding(UmObject *, UmObject *args) {
    const char *encoding;
    if (!UmArg_ParseTuple(args, "s:setdefaultencoding", &encoding))
        return nullptr;
    // A nonzero result means that the encoding was refused with its error already set, so it is
    // passed on as it is.
    if (UmUnicode_SetDefaultEncoding(encoding))
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *sys_setcheckinterval(UmObject *, UmObject *args) {
    // The parser writes straight into the evaluation loop's own variable, the one that
    // sys_getcheckinterval reads, so a new interval needs no further call to take effect.
    if (!UmArg_ParseTuple(args, "i:setcheckinterval", &UmEval_CheckInterval))
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *sys_getcheckinterval(UmObject *, UmObject *) {
    return UmInt_FromLong(UmEval_CheckInterval);
}

UmObject *sys_setdlopenflags(UmObject *, UmObject *args) {
    int new_val;
    if (!UmArg_ParseTuple(args, "i:setdlopenflags", &new_val))
        return nullptr;
    // The number is stored as given, without a check of its bits.
    UmThreadState_Get()->interp->dlopenflags = new_val;
    Um_RETURN_NONE;
}

UmObject *sys_setrecursionlimit(UmObject *, UmObject *args) {
    int new_limit;
    if (!UmArg_ParseTuple(args, "i:setrecursionlimit", &new_limit))
        return nullptr;
    // Zero and negative limits are refused before the evaluator sees them, so 1 is the smallest
    // value that gets through.
    if (new_limit <= 0) {
        UmErr_SetString(UmExc_ValueError, "recursion limit must be positive");
        return nullptr;
    }
    UmEval_SetRecursionLimit(new_limit);
    Um_RETURN_NONE;
}

UmObject *sys_call_tracing(UmObject *, UmObject *args) {
    UmObject *func, *funcargs;
    if (!UmArg_ParseTuple(args, "OO:call_tracing", &func, &funcargs))
        return nullptr;
    // Both objects are borrowed from args, which outlives the call; the result is passed on with
    // its reference.
    return _UmEval_CallTracing(func, funcargs);
}

// The flag decides what a handler gets as its second parameter: METH_VARARGS a tuple to be parsed,
// METH_O the bare argument, METH_NOARGS nothing of use. A handler and its flag must therefore be
// changed together. Um_InitModule4 walks the table up to the null name, so that entry has to stay
// last.
UmMethodDef sys_methods[] = {
    {"callstats", sys_callstats, METH_NOARGS,
     "callstats() -> tuple of integers\n\nNo call statistics are kept; returns None."},
    {"displayhook", sys_displayhook, METH_O,
     "displayhook(object) -> None\n\nPrint an object to sys.stdout and also save it in __builtin__._"},
    {"exc_info", sys_exc_info, METH_NOARGS,
     "exc_info() -> (type, value, traceback)\n\nReturn information about the most recent "
     "exception caught by an except\nclause in the current stack frame or in an older stack "
     "frame."},
    {"exc_clear", sys_exc_clear, METH_NOARGS,
     "exc_clear() -> None\n\nClear global information on the current exception.  "
     "Subsequent calls to\nexc_info() will return (None,None,None) until another exception is "
     "raised\nin the current thread or the execution stack returns to a frame where\nanother "
     "exception is being handled."},
    {"excepthook", sys_excepthook, METH_VARARGS,
     "excepthook(exctype, value, traceback) -> None\n\nHandle an exception by displaying it "
     "with a traceback on sys.stderr."},
    {"exit", sys_exit, METH_VARARGS,
     "exit([status])\n\nExit the interpreter by raising SystemExit(status).\nIf the status is "
     "omitted or None, it defaults to zero (i.e., success).\nIf the status is numeric, it will "
     "be used as the system exit status.\nIf it is another kind of object, it will be printed "
     "and the system\nexit status will be one (i.e., failure)."},
    {"getdefaultencoding", sys_getdefaultencoding, METH_NOARGS,
     "getdefaultencoding() -> string\n\nReturn the current default string encoding used by the "
     "Unicode\nimplementation."},
    {"getdlopenflags", sys_getdlopenflags, METH_NOARGS,
     "getdlopenflags() -> int\n\nReturn the current value of the flags that are used for "
     "dlopen()\ncalls when loading extension modules."},
    {"getfilesystemencoding", sys_getfilesystemencoding, METH_NOARGS,
     "getfilesystemencoding() -> string\n\nReturn the encoding used to convert Unicode "
     "filenames in\noperating system filenames; None on this platform."},
    {"getrefcount", sys_getrefcount, METH_O,
     "getrefcount(object) -> integer\n\nReturn the reference count of object.  The count "
     "returned is generally\none higher than you might expect, because it includes the "
     "(temporary)\nreference as an argument to getrefcount()."},
    {"getrecursionlimit", sys_getrecursionlimit, METH_NOARGS,
     "getrecursionlimit()\n\nReturn the current value of the recursion limit, the maximum "
     "depth\nof the interpreter stack."},
    {"_getframe", sys_getframe, METH_VARARGS,
     "_getframe([depth]) -> frameobject\n\nReturn a frame object from the call stack.  If "
     "optional integer depth is\ngiven, return the frame object that many calls below the top "
     "of the stack.\nIf that is deeper than the call stack, ValueError is raised.  The "
     "default\nfor depth is zero, returning the frame at the top of the call stack."},
    {"setdefaultencoding", sys_setdefaultencoding, METH_VARARGS,
     "setdefaultencoding(encoding)\n\nSet the current default string encoding used by the "
     "Unicode implementation."},
    {"setcheckinterval", sys_setcheckinterval, METH_VARARGS,
     "setcheckinterval(n)\n\nTell the interpreter to perform periodic things (thread "
     "switches,\nsignal handlers) every n instructions."},
    {"getcheckinterval", sys_getcheckinterval, METH_NOARGS,
     "getcheckinterval() -> current check interval; see setcheckinterval()."},
    {"setdlopenflags", sys_setdlopenflags, METH_VARARGS,
     "setdlopenflags(n) -> None\n\nSet the flags that will be used for dlopen() calls when "
     "loading\nextension modules."},
    {"setprofile", sys_setprofile, METH_O,
     "setprofile(function)\n\nSet the profiling function.  It will be called on each function call\nand return."},
    {"setrecursionlimit", sys_setrecursionlimit, METH_VARARGS,
     "setrecursionlimit(n)\n\nSet the maximum depth of the interpreter stack to n.  This\n"
     "limit prevents infinite recursion from overflowing the native stack."},
    {"settrace", sys_settrace, METH_O,
     "settrace(function)\n\nSet the global debug tracing function.  It will be called on each\nfunction call."},
    {"call_tracing", sys_call_tracing, METH_VARARGS,
     "call_tracing(func, args) -> object\n\nCall func(*args), while tracing is enabled.  The "
     "tracing state is\nsaved, and restored afterwards."},
    {nullptr, nullptr, 0, nullptr},
};

// Um_InitModule4 stores this text as sys.__doc__. It is written by hand, so a function added to
// the table does not appear here by itself.
const char sys_doc[] =
    "This module provides access to some objects used or maintained by the\n"
    "interpreter and to functions that interact strongly with the interpreter.\n"
    "\n"
    "Dynamic objects:\n"
    "\n"
    "argv -- command line arguments; argv[0] is the script pathname if known\n"
    "path -- module search path; path[0] is the script directory, else ''\n"
    "modules -- dictionary of loaded modules\n"
    "\n"
    "stdin -- standard input file object; used by raw_input() and input()\n"
    "stdout -- standard output file object; used by the print statement\n"
    "stderr -- standard error object; used for error messages\n"
    "\n"
    "exc_info() -- the exception being handled by the current thread\n"
    "\n"
    "Static objects:\n"
    "\n"
    "maxint -- the largest supported integer\n"
    "maxunicode -- the largest supported character\n"
    "version -- the version of this interpreter as a string\n"
    "version_info -- version information as a tuple\n"
    "hexversion -- version information encoded as a single integer\n"
    "copyright -- copyright notice pertaining to this interpreter\n"
    "platform -- platform identifier\n"
    "byteorder -- byte order of the platform\n"
    "__stdin__ -- the original stdin; don't touch!\n"
    "__stdout__ -- the original stdout; don't touch!\n"
    "__stderr__ -- the original stderr; don't touch!\n"
    "\n"
    "Functions:\n"
    "\n"
    "exc_info() -- return the exception being handled\n"
    "exit() -- exit the interpreter by raising SystemExit\n"
    "getrecursionlimit() -- return the max recursion depth for the interpreter\n"
    "setrecursionlimit() -- set the max recursion depth for the interpreter\n"
    "getrefcount() -- return the reference count for an object\n";

// Stores a value in the sys dict, taking over the reference; a failure to
// make the value leaves its error for _UmSys_Init to find.
void set_item(UmObject *dict, const char *key, UmObject *v) {
    // The dictionary takes a reference of its own, so the one from the constructor is dropped
    // whether or not the store worked. A failed store leaves its error pending in the same way as
    // a failed constructor.
    if (v != nullptr) {
        UmDict_SetItemString(dict, key, v);
        Um_DECREF(v);
    }
}

// The names of the built-in module table, sorted, as a tuple.
UmObject *list_builtin_module_names(void) {
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    // The table has no count; a null name ends it.
    for (int i = 0; UmImport_Inittab[i].name != nullptr; i++) {
        UmRef name(UmString_FromString(UmImport_Inittab[i].name));
        if (!name || UmList_Append(list.get(), name.get()) != 0)
            return nullptr;
    }
    // Sorting makes the result independent of the order in which modules are entered in the table.
    if (UmList_Sort(list.get()) != 0)
        return nullptr;
    return UmList_AsTuple(list.get());
}

// Splits a search path into a list of strings. The delimiters are counted first so that the list
// has its final size: "/a:/b" with ':' has one, so n is 2. Neighbouring delimiters are not merged,
// and "/a::/b" gives three items with an empty one in the middle.
UmObject *makepathobject(const char *path, char delim) {
    int n = 1;
    for (const char *p = path; (p = strchr(p, delim)) != nullptr; p++)
        n++;
    UmObject *v = UmList_New(n);
    if (v == nullptr)
        return nullptr;
    for (int i = 0;; i++) {
        const char *p = strchr(path, delim);
        // The last piece has no delimiter after it and runs up to the terminator, which is also
        // what ends the loop below.
        if (p == nullptr)
            p = path + strlen(path);
        UmObject *w = UmString_FromStringAndSize(path, (int)(p - path));
        if (w == nullptr) {
            // Releasing the list also releases the pieces already stored in it.
            Um_DECREF(v);
            return nullptr;
        }
        UmList_SET_ITEM(v, i, w);
        if (*p == '\0')
            break;
        path = p + 1;
    }
    return v;
}

UmObject *makeargvobject(int argc, char **argv) {
    static char empty[] = "";
    char *fallback[1] = {empty};
    // A missing or empty argument vector is replaced by a single entry, so scripts can count on
    // sys.argv[0] being there.
    if (argc <= 0 || argv == nullptr) {
        argv = fallback;
        argc = 1;
    }
    UmObject *av = UmList_New(argc);
    if (av == nullptr)
        return nullptr;
    for (int i = 0; i < argc; i++) {
        UmObject *v = UmString_FromString(argv[i]);
        if (v == nullptr) {
            Um_DECREF(av);
            return nullptr;
        }
        UmList_SET_ITEM(av, i, v);
    }
    return av;
}

}  // namespace

// The result is borrowed from the sys dict and stays valid while the entry does; a caller that
// runs script code in between needs its own reference.
UmObject *UmSys_GetObject(const char *name) {
    UmObject *sd = sys_dict();
    if (sd == nullptr)
        return nullptr;
    return UmDict_GetItemString(sd, name);
}

// The caller keeps its reference to v; UmSys_SetPath, for one, releases its list afterwards.
// Before the sys dict exists the call fails with RuntimeError.
int UmSys_SetObject(const char *name, UmObject *v) {
    UmObject *sd = sys_dict();
    if (sd == nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "lost sys module");
        return -1;
    }
    if (v == nullptr) {
        // A null value means delete, and deleting a name that is not there counts as success, not
        // as a key error.
        if (UmDict_GetItemString(sd, name) == nullptr)
            return 0;
        return UmDict_DelItemString(sd, name);
    }
    return UmDict_SetItemString(sd, name, v);
}

// Falls back to def when the name is missing, when a script has put an object there that is not a
// real file, and when the file object has no C stream to give.
FILE *UmSys_GetFile(const char *name, FILE *def) {
    FILE *fp = nullptr;
    UmObject *v = UmSys_GetObject(name);
    if (v != nullptr && UmFile_Check(v))
        fp = UmFile_AsFile(v);
    return fp != nullptr ? fp : def;
}

void UmSys_ResetWarnOptions(void) {
    if (warnoptions == nullptr || !UmList_Check(warnoptions))
        return;
    // A null replacement deletes the whole range. The list is emptied in place because
    // sys.warnoptions is the same object and has to show the change.
    UmList_SetSlice(warnoptions, 0, UmList_GET_SIZE(warnoptions), nullptr);
}

void UmSys_AddWarnOption(const char *s) {
    // Options can arrive before _UmSys_Init has run, so the list is made on first use. An option
    // that cannot be stored for lack of memory is skipped, since the function has no result to
    // report it with.
    if (warnoptions == nullptr || !UmList_Check(warnoptions)) {
        Um_XDECREF(warnoptions);
        warnoptions = UmList_New(0);
        if (warnoptions == nullptr)
            return;
    }
    UmRef str(UmString_FromString(s));
    if (str)
        UmList_Append(warnoptions, str.get());
}

// There is no way to report failure from here, and the interpreter could not import without a
// path, so both failures end the process.
void UmSys_SetPath(const char *path) {
    UmObject *v = makepathobject(path, UM_DELIM);
    if (v == nullptr)
        Um_FatalError("can't create sys.path");
    if (UmSys_SetObject("path", v) != 0)
        Um_FatalError("can't assign sys.path");
    Um_DECREF(v);
}

void UmSys_SetArgv(int argc, char **argv) {
    static char empty[] = "";
    char *fallback[1] = {empty};
    // The same replacement as in makeargvobject is needed here as well, because argv[0] is read
    // again below to find the script's directory.
    if (argc <= 0 || argv == nullptr) {
        argv = fallback;
        argc = 1;
    }
    UmObject *av = makeargvobject(argc, argv);
    if (av == nullptr)
        Um_FatalError("no mem for sys.argv");
    if (UmSys_SetObject("argv", av) != 0)
        Um_FatalError("can't assign sys.argv");
    Um_DECREF(av);

    // The search path has to be set before this call. Without one the arguments are still stored,
    // but no script directory is inserted.
    UmObject *path = UmSys_GetObject("path");
    if (path == nullptr)
        return;
    char *argv0 = argv[0];
    // One byte more than readlink may fill, for the terminator that readlink does not write. The
    // copy is twice as large because it joins the directory of argv0 with the link text.
    char link[UM_MAXPATHLEN + 1];
    char argv0copy[2 * UM_MAXPATHLEN + 1];
    // For an ordinary file or a missing name readlink gives -1 and argv0 stays as it is. One link
    // is followed, not a chain of them.
    ssize_t nr = readlink(argv0, link, UM_MAXPATHLEN);
    if (nr > 0) {
        link[nr] = '\0';
        // A link target starting at the root replaces the script name outright.
        if (link[0] == UM_SEP) {
            argv0 = link;
        } else if (strchr(link, UM_SEP) == nullptr) {
            // A link without a directory leaves the name as given.
        } else {
            // A relative target counts from the directory that holds the link, not from the
            // current one. If argv0 names no directory, the two are the same and the target can
            // stand alone.
            char *q = strrchr(argv0, UM_SEP);
            if (q == nullptr) {
                argv0 = link;
            } else {
                // The precision copies argv0 up to and including its last separator. For "bin/run"
                // linked to "../lib/run.um" that is 4 characters, which gives "bin/../lib/run.um".
                UmOS_snprintf(argv0copy, sizeof argv0copy, "%.*s%s", (int)(q + 1 - argv0), argv0,
                              link);
                argv0 = argv0copy;
            }
        }
    }
    char *p = strrchr(argv0, UM_SEP);
    // The alternative separator is searched from the last normal one onwards, so p ends up at
    // whichever of the two comes last, or stays null if neither occurs.
    char *q = strrchr(p != nullptr ? p : argv0, UM_ALTSEP);
    if (q > p)
        p = q;
    // A script name without a directory keeps length 0, which puts an empty entry at the front of
    // the path.
    int n = 0;
    if (p != nullptr) {
        // For "/home/x/run.um" this is 8, then 7 without the separator: "/home/x". For "/run.um"
        // it is 1 and stays, giving "/". For "c:/run.um" it is 3 and the colon before the
        // separator keeps it, giving "c:/".
        n = (int)(p + 1 - argv0);
        // The separator is dropped unless it is the root of the path.
        if (n > 1 && p[-1] != ':')
            n--;
    }
    UmObject *a = UmString_FromStringAndSize(argv0, n);
    if (a == nullptr)
        Um_FatalError("no mem for sys.path insertion");
    // The directory goes to the front, so modules beside the script are found before others of the
    // same name. A further call inserts another entry and does not replace this one. A sys.path
    // that is not a list ends the process.
    if (!UmList_Check(path) || UmList_Insert(path, 0, a) < 0)
        Um_FatalError("sys.path.insert(0) failed");
    Um_DECREF(a);
}

void UmSys_WriteStdout(const char *format, ...) {
    va_list va;
    va_start(va, format);
    mywrite("stdout", stdout, format, va);
    va_end(va);
}

// The name and the C stream must belong together: the stream is what receives the text before sys
// exists or when the script's object fails.
void UmSys_WriteStderr(const char *format, ...) {
    va_list va;
    va_start(va, format);
    mywrite("stderr", stderr, format, va);
    va_end(va);
}

// Builds the sys module and returns it borrowed from the modules dictionary. The file type has to
// be ready before the three stream objects are made from it.
UmObject *_UmSys_Init(void) {
    if (UmType_Ready(&UmFile_Type) < 0)
        return nullptr;
    UmObject *m = Um_InitModule4("sys", sys_methods, sys_doc, nullptr, UMBRIX_API_VERSION);
    if (m == nullptr)
        return nullptr;
    UmObject *sysdict = UmModule_GetDict(m);
    if (sysdict == nullptr)
        return nullptr;

    UmRef sysin(UmFile_FromFile(stdin, (char *)"<stdin>", (char *)"r", nullptr));
    UmRef sysout(UmFile_FromFile(stdout, (char *)"<stdout>", (char *)"w", check_and_flush));
    UmRef syserr(UmFile_FromFile(stderr, (char *)"<stderr>", (char *)"w", check_and_flush));
    // The streams are checked here, before they are stored, as a null one must not reach the
    // dictionary.
    if (!sysin || !sysout || !syserr || UmErr_Occurred())
        return nullptr;
    // Each stream is entered under two names that share one object. A script may replace
    // sys.stdout and still find the first stream as sys.__stdout__. The dictionary holds its own
    // references, and the local ones end with this function.
    UmDict_SetItemString(sysdict, "stdin", sysin.get());
    UmDict_SetItemString(sysdict, "stdout", sysout.get());
    UmDict_SetItemString(sysdict, "stderr", syserr.get());
    UmDict_SetItemString(sysdict, "__stdin__", sysin.get());
    UmDict_SetItemString(sysdict, "__stdout__", sysout.get());
    UmDict_SetItemString(sysdict, "__stderr__", syserr.get());
    // The hooks are already in the dictionary, put there from sys_methods when the module was
    // made. Saving them under a second name lets a script that has replaced one restore it.
    UmObject *hook = UmDict_GetItemString(sysdict, "displayhook");
    if (hook != nullptr)
        UmDict_SetItemString(sysdict, "__displayhook__", hook);
    hook = UmDict_GetItemString(sysdict, "excepthook");
    if (hook != nullptr)
        UmDict_SetItemString(sysdict, "__excepthook__", hook);

    // None of the stores from here on is tested by itself; a failure leaves its entry out and its
    // error pending for the check at the end.
    set_item(sysdict, "version", UmString_FromString(Um_GetVersion()));
    set_item(sysdict, "hexversion", UmInt_FromLong(UM_VERSION_HEX));
    // The brackets make a single unit of the format, so the result is one tuple of five items:
    // three integers, a string and an integer.
    set_item(sysdict, "version_info", Um_BuildValue("(iiisi)", 2, 4, 1, "final", 0));
    set_item(sysdict, "api_version", UmInt_FromLong(UMBRIX_API_VERSION));
    set_item(sysdict, "copyright", UmString_FromString(Um_GetCopyright()));
    set_item(sysdict, "platform", UmString_FromString(Um_GetPlatform()));
    set_item(sysdict, "executable", UmString_FromString(Um_GetProgramFullPath()));
    set_item(sysdict, "prefix", UmString_FromString(Um_GetPrefix()));
    set_item(sysdict, "exec_prefix", UmString_FromString(Um_GetExecPrefix()));
    set_item(sysdict, "maxint", UmInt_FromLong(UmInt_GetMax()));
    set_item(sysdict, "maxunicode", UmInt_FromLong(UmUnicode_GetMax()));
    set_item(sysdict, "builtin_module_names", list_builtin_module_names());
    set_item(sysdict, "byteorder", UmString_FromString("little"));

    // A list that UmSys_AddWarnOption has already filled is used as it is. The static variable
    // keeps its reference beside the dictionary's, so options added later show up in
    // sys.warnoptions too.
    if (warnoptions == nullptr)
        warnoptions = UmList_New(0);
    if (warnoptions != nullptr)
        UmDict_SetItemString(sysdict, "warnoptions", warnoptions);

    // This one test covers the stores above, so code added before it must not clear a pending
    // error.
    if (UmErr_Occurred())
        return nullptr;
    return m;
}
