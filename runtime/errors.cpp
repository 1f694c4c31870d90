// The error indicator of the current thread: setting, fetching, matching
// and normalising exceptions, the helpers that build common errors, the
// report of errors that cannot be raised, the bridge to the script-level
// warnings module, and the location of syntax errors.
#include "Umbrix.h"
#include "umerrno.h"
#include "umpath.h"
#include "umref.hpp"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

namespace {

inline bool is_traceback(UmObject *tb) {
    return UmTraceBack_Check(tb);
}

// The current thread state; touching the indicator without one is a misuse
// that cannot be reported through the indicator itself.
inline UmThreadState *current_tstate(const char *where) {
    UmThreadState *ts = UmThreadState_GET();
    if (ts == nullptr)
        Um_FatalError(where);
    return ts;
}

}  // namespace

void UmErr_Restore(UmObject *type, UmObject *value, UmObject *traceback) {
    UmThreadState *ts = current_tstate("UmErr_Restore: no current thread state");
    if (traceback != nullptr && !is_traceback(traceback)) {
        Um_DECREF(traceback);
        traceback = nullptr;
    }
    UmObject *oldtype = ts->curexc_type;
    UmObject *oldvalue = ts->curexc_value;
    UmObject *oldtb = ts->curexc_traceback;
    ts->curexc_type = type;
    ts->curexc_value = value;
    ts->curexc_traceback = traceback;
    // Released only now: their destructors may raise and read the indicator.
    Um_XDECREF(oldtype);
    Um_XDECREF(oldvalue);
    Um_XDECREF(oldtb);
}

void UmErr_SetObject(UmObject *type, UmObject *value) {
    Um_XINCREF(type);
    Um_XINCREF(value);
    UmErr_Restore(type, value, nullptr);
}

void UmErr_SetNone(UmObject *type) { UmErr_SetObject(type, nullptr); }

void UmErr_SetString(UmObject *type, const char *message) {
    UmObject *value = UmString_FromString(message);
    UmErr_SetObject(type, value);
    Um_XDECREF(value);
}

UmObject *UmErr_Occurred(void) {
    UmThreadState *ts = UmThreadState_GET();
    return ts == nullptr ? nullptr : ts->curexc_type;
}

void UmErr_Fetch(UmObject **p_type, UmObject **p_value, UmObject **p_traceback) {
    UmThreadState *ts = UmThreadState_GET();
    if (ts == nullptr) {
        *p_type = *p_value = *p_traceback = nullptr;
        return;
    }
    *p_type = ts->curexc_type;
    *p_value = ts->curexc_value;
    *p_traceback = ts->curexc_traceback;
    ts->curexc_type = nullptr;
    ts->curexc_value = nullptr;
    ts->curexc_traceback = nullptr;
}

void UmErr_Clear(void) {
    if (UmThreadState_GET() != nullptr)
        UmErr_Restore(nullptr, nullptr, nullptr);
}

// An except clause's object matches the raised class (or the class of a
// raised instance) when it is that class or a classic base of it, or a
// tuple holding such an object at any depth; anything else matches only
// itself (string exceptions by identity).
int UmErr_GivenExceptionMatches(UmObject *err, UmObject *exc) {
    if (err == nullptr || exc == nullptr)
        return 0;
    if (UmTuple_Check(exc)) {
        int n = UmTuple_GET_SIZE(exc);
        for (int i = 0; i < n; i++) {
            if (UmErr_GivenExceptionMatches(err, UmTuple_GET_ITEM(exc, i)))
                return 1;
        }
        return 0;
    }
    if (UmInstance_Check(err))
        err = (UmObject *)((UmInstanceObject *)err)->in_class;
    if (UmClass_Check(err) && UmClass_Check(exc))
        return UmClass_IsSubclass(err, exc);
    return err == exc;
}

int UmErr_ExceptionMatches(UmObject *exc) {
    return UmErr_GivenExceptionMatches(UmErr_Occurred(), exc);
}

// Turns a (class, value) pair into (class of the instance, instance): a
// value that is already an instance of the class (or a subclass) is kept,
// otherwise the class is called with the value as its arguments. When that
// call fails, its exception replaces the pair and is normalised in turn,
// keeping the earlier traceback when the new exception has none.
void UmErr_NormalizeException(UmObject **exc, UmObject **val, UmObject **tb) {
    for (;;) {
        UmObject *type = *exc;
        UmObject *value = *val;
        if (type == nullptr)
            return;
        if (value == nullptr) {
            value = Um_None;
            Um_INCREF(value);
        }
        UmObject *inclass = nullptr;
        if (UmInstance_Check(value))
            inclass = (UmObject *)((UmInstanceObject *)value)->in_class;

        bool failed = false;
        if (UmClass_Check(type)) {
            if (inclass != nullptr && UmClass_IsSubclass(inclass, type)) {
                // The instance is believed over the class it was raised with.
                if (inclass != type) {
                    Um_DECREF(type);
                    type = inclass;
                    Um_INCREF(type);
                }
            } else {
                UmObject *args;
                if (value == Um_None) {
                    args = UmTuple_New(0);
                } else if (UmTuple_Check(value)) {
                    Um_INCREF(value);
                    args = value;
                } else {
                    args = UmTuple_Pack(1, value);
                }
                UmObject *res = nullptr;
                if (args != nullptr) {
                    res = UmEval_CallObject(type, args);
                    Um_DECREF(args);
                }
                if (res == nullptr) {
                    failed = true;
                } else {
                    Um_DECREF(value);
                    value = res;
                }
            }
        }
        if (!failed) {
            *exc = type;
            *val = value;
            return;
        }
        Um_DECREF(type);
        Um_DECREF(value);
        UmObject *initial_tb = *tb;
        UmErr_Fetch(exc, val, tb);
        if (initial_tb != nullptr) {
            if (*tb == nullptr)
                *tb = initial_tb;
            else
                Um_DECREF(initial_tb);
        }
    }
}

int UmErr_BadArgument(void) {
    UmErr_SetString(UmExc_TypeError, "bad argument type for built-in operation");
    return 0;
}

UmObject *UmErr_NoMemory(void) {
    if (UmErr_ExceptionMatches(UmExc_MemoryError))
        return nullptr;
    // The instance made at start-up needs no memory to report the shortage.
    if (UmExc_MemoryErrorInst != nullptr)
        UmErr_SetObject(UmExc_MemoryError, UmExc_MemoryErrorInst);
    else
        UmErr_SetNone(UmExc_MemoryError);
    return nullptr;
}

UmObject *UmErr_SetFromErrnoWithFilenameObject(UmObject *exc, UmObject *filename) {
    int host = errno;
    if (host == EINTR && UmErr_CheckSignals())
        return nullptr;
    const char *text = host == 0 ? "Error" : strerror(host);
    int code = UmOS_ErrnoToPlatform(host);
    UmObject *v;
    if (filename != nullptr)
        v = Um_BuildValue("(isO)", code, text, filename);
    else
        v = Um_BuildValue("(is)", code, text);
    if (v != nullptr) {
        UmErr_SetObject(exc, v);
        Um_DECREF(v);
    }
    return nullptr;
}

UmObject *UmErr_SetFromErrnoWithFilename(UmObject *exc, const char *filename) {
    // Making the name may clobber errno; the error to report is the caller's.
    int saved = errno;
    UmObject *name = filename != nullptr ? UmString_FromString(filename) : nullptr;
    errno = saved;
    UmErr_SetFromErrnoWithFilenameObject(exc, name);
    Um_XDECREF(name);
    return nullptr;
}

UmObject *UmErr_SetFromErrno(UmObject *exc) {
    return UmErr_SetFromErrnoWithFilenameObject(exc, nullptr);
}

UmObject *UmErr_Format(UmObject *exc, const char *format, ...) {
    va_list vargs;
    va_start(vargs, format);
    UmObject *string = UmString_FromFormatV(format, vargs);
    va_end(vargs);
    UmErr_SetObject(exc, string);
    Um_XDECREF(string);
    return nullptr;
}

void(UmErr_BadInternalCall)(void) {
    UmErr_SetString(UmExc_SystemError, "bad argument to internal function");
}

// Reports misuse of the C-level interface with the caller's source path,
// shortened to its last two components without extension
// ("/src/Objects/tupleobject.cpp" becomes "Objects/tupleobject").
void _UmErr_BadInternalCall(const char *filename, int lineno) {
    char path[UM_MAXPATHLEN + 1];
    if (filename == nullptr)
        filename = "<unknown>";
    size_t len = strlen(filename);
    const char *start = filename;
    int seps = 0;
    for (const char *p = filename + len; p > filename; p--) {
        if (p[-1] == '/' || p[-1] == '\\') {
            if (++seps == 2) {
                start = p;
                break;
            }
        }
    }
    UmOS_snprintf(path, sizeof path, "%s", start);
    char *dot = strrchr(path, '.');
    char *slash = strrchr(path, '/');
    char *bslash = strrchr(path, '\\');
    if (bslash > slash)
        slash = bslash;
    if (dot != nullptr && (slash == nullptr || dot > slash))
        *dot = '\0';
    UmErr_Format(UmExc_SystemError, "%s:%d: bad argument to internal function", path, lineno);
}

UmObject *UmErr_NewException(const char *name, UmObject *base, UmObject *dict) {
    const char *dot = strrchr(name, '.');
    if (dot == nullptr) {
        UmErr_SetString(UmExc_SystemError, "UmErr_NewException: name must be module.class");
        return nullptr;
    }
    if (base == nullptr)
        base = UmExc_Exception;
    if (!UmClass_Check(base))
        return UmString_FromString(name);
    UmRef owned_dict;
    if (dict == nullptr) {
        owned_dict.reset(UmDict_New());
        if (!owned_dict)
            return nullptr;
        dict = owned_dict.get();
    }
    if (UmDict_GetItemString(dict, "__module__") == nullptr) {
        UmRef modulename(UmString_FromStringAndSize(name, (int)(dot - name)));
        if (!modulename || UmDict_SetItemString(dict, "__module__", modulename.get()) != 0)
            return nullptr;
    }
    UmRef classname(UmString_FromString(dot + 1));
    if (!classname)
        return nullptr;
    UmRef bases(UmTuple_Pack(1, base));
    if (!bases)
        return nullptr;
    return UmClass_New(bases.get(), dict, classname.get());
}

// Reports an exception that has no caller to go to (finalisers, weak
// reference callbacks, the collector) on sys.stderr and drops it.
void UmErr_WriteUnraisable(UmObject *obj) {
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    UmObject *f = UmSys_GetObject("stderr");
    if (f != nullptr) {
        UmFile_WriteString("Exception ", f);
        if (t != nullptr) {
            UmFile_WriteObject(t, f, UM_PRINT_RAW);
            if (v != nullptr && v != Um_None) {
                UmFile_WriteString(": ", f);
                UmFile_WriteObject(v, f, 0);
            }
        }
        UmFile_WriteString(" in ", f);
        UmFile_WriteObject(obj, f, 0);
        UmFile_WriteString(" ignored\n", f);
        UmErr_Clear();
    }
    Um_XDECREF(t);
    Um_XDECREF(v);
    Um_XDECREF(tb);
}

int UmErr_Warn(UmObject *category, const char *message) {
    UmObject *mod = UmModule_GetWarningsModule();
    UmObject *func = nullptr;
    if (mod != nullptr) {
        UmObject *dict = UmModule_GetDict(mod);
        if (dict != nullptr)
            func = UmDict_GetItemString(dict, "warn");
    }
    if (func == nullptr) {
        UmSys_WriteStderr("warning: %s\n", message);
        return 0;
    }
    if (category == nullptr)
        category = UmExc_RuntimeWarning;
    UmRef args(Um_BuildValue("(sO)", message, category));
    if (!args)
        return -1;
    UmRef res(UmEval_CallObject(func, args.get()));
    return res ? 0 : -1;
}

int UmErr_WarnExplicit(UmObject *category, const char *message, const char *filename,
                       int lineno, const char *module, UmObject *registry) {
    UmObject *func = nullptr;
    {
        UmRef mod(UmImport_ImportModule("warnings"));
        if (mod) {
            UmObject *dict = UmModule_GetDict(mod.get());
            if (dict != nullptr)
                func = UmDict_GetItemString(dict, "warn_explicit");
            // The function stays alive in sys.modules' copy of the module.
            Um_XINCREF(func);
        }
    }
    if (func == nullptr) {
        // Success must not be reported with the import's error pending.
        UmErr_Clear();
        UmSys_WriteStderr("warning: %s\n", message);
        return 0;
    }
    UmRef owned_func(func);
    if (category == nullptr)
        category = UmExc_RuntimeWarning;
    if (registry == nullptr)
        registry = Um_None;
    UmRef args(Um_BuildValue("(sOsizO)", message, category, filename, lineno, module, registry));
    if (!args)
        return -1;
    UmRef res(UmEval_CallObject(func, args.get()));
    return res ? 0 : -1;
}

// Line `lineno` (1-based) of a file, without its leading blanks, tabs and
// form feeds; null (no error) when the file cannot be read that far.
UmObject *UmErr_ProgramText(const char *filename, int lineno) {
    if (filename == nullptr || lineno <= 0)
        return nullptr;
    FILE *fp = UmOS_FOpen(filename, "rb");
    if (fp == nullptr)
        return nullptr;
    char linebuf[1000];
    int i;
    for (i = 0; i < lineno;) {
        // A line longer than the buffer is read piece by piece: a piece
        // that fills the buffer without a newline is followed by more.
        char *last = &linebuf[sizeof(linebuf) - 2];
        bool got = false;
        do {
            *last = '\0';
            if (Um_UniversalNewlineFgets(linebuf, sizeof linebuf, fp, nullptr) == nullptr)
                break;
            got = true;
        } while (*last != '\0' && *last != '\n');
        if (!got)
            break;
        ++i;
    }
    fclose(fp);
    if (i != lineno)
        return nullptr;
    char *p = linebuf;
    while (*p == ' ' || *p == '\t' || *p == '\014')
        p++;
    UmObject *res = UmString_FromString(p);
    if (res == nullptr)
        UmErr_Clear();
    return res;
}

namespace {

// Stores an attribute on the exception value; a failure is dropped so that
// the other attributes are still set.
void set_attr_or_clear(UmObject *v, const char *name, UmObject *value) {
    if (value == nullptr) {
        UmErr_Clear();
        return;
    }
    if (UmObject_SetAttrString(v, name, value) != 0)
        UmErr_Clear();
}

}  // namespace

void UmErr_SyntaxLocation(const char *filename, int lineno) {
    UmObject *exc, *v, *tb;
    UmErr_Fetch(&exc, &v, &tb);
    UmErr_NormalizeException(&exc, &v, &tb);
    if (v != nullptr) {
        {
            UmRef tmp(UmInt_FromLong(lineno));
            set_attr_or_clear(v, "lineno", tmp.get());
        }
        if (filename != nullptr) {
            {
                UmRef tmp(UmString_FromString(filename));
                set_attr_or_clear(v, "filename", tmp.get());
            }
            UmRef text(UmErr_ProgramText(filename, lineno));
            if (text)
                set_attr_or_clear(v, "text", text.get());
        }
        set_attr_or_clear(v, "offset", Um_None);
        if (exc != UmExc_SyntaxError) {
            if (!UmObject_HasAttrString(v, "msg")) {
                UmRef s(UmObject_Str(v));
                set_attr_or_clear(v, "msg", s.get());
            }
            if (!UmObject_HasAttrString(v, "print_file_and_line"))
                set_attr_or_clear(v, "print_file_and_line", Um_None);
        }
    }
    UmErr_Restore(exc, v, tb);
}
