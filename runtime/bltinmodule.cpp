// The __builtin__ module: the built-in namespace of every frame. Its
// functions (the sequence and numeric ones live in bltinseq.cpp), the
// singletons, the built-in types under their script names and __debug__.
#define UM_SOURCE_FILE "runtime/bltinmodule"
// The compiler-flags record, from the compiler's header when it is there.
#include "runflags.h"
#include "Umbrix.h"
#include "bltinseq.h"
#include "graminit.h"
#include "parsetok.h"
#include "umpath.h"
#include "umref.hpp"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Adds the running code's future features to the flags (evaluation loop);
// nonzero when any flag is then set.
extern "C" int UmEval_MergeCompilerFlags(UmCompilerFlags *);

namespace {

// Compiler flags of compile(), eval(), execfile() and input().
constexpr int kSourceIsUtf8 = 0x0100;
// These two are accepted from a script in the flags argument of compile(), beside the
// future-feature flags.
constexpr int kDontImplyDedent = 0x0200;
constexpr int kObsoleteFeatures = 0x0010;

// The namespaces of eval, execfile and input: None for globals means the
// running frame's globals and locals; locals default to the globals. Stores
// "__builtins__" in globals when missing. Borrowed results; false with an
// error set.
bool resolve_namespaces(const char *fname, UmObject **globals, UmObject **locals) {
    // The frame's locals are taken only when globals was None as well. With globals None and
    // locals given, the caller's locals are kept.
    if (*globals == Um_None) {
        *globals = UmEval_GetGlobals();
        if (*locals == Um_None)
            *locals = UmEval_GetLocals();
        if (*globals == nullptr) {
            // A built-in started directly as a thread's function has no
            // frame to take the namespaces from.
            if (!UmErr_Occurred())
                UmErr_Format(UmExc_SystemError, "%s(): no current frame; pass the globals",
                             fname);
            return false;
        }
    }
    // Reached with explicit globals and no locals: eval(s, g) then reads and writes names in g for
    // both roles.
    if (*locals == Um_None || *locals == nullptr)
        *locals = *globals;
    // Code run in a fresh dict such as {} finds the built-in names through this entry. One the
    // caller has put there is kept, so a script can supply its own set.
    if (UmDict_GetItemString(*globals, "__builtins__") == nullptr) {
        UmObject *builtins = UmEval_GetBuiltins();
        if (builtins == nullptr) {
            UmErr_Format(UmExc_SystemError, "%s(): no built-in namespace", fname);
            return false;
        }
        if (UmDict_SetItemString(*globals, "__builtins__", builtins) != 0)
            return false;
    }
    return true;
}

// Lets eval("  1+1") start at the '1'. Only spaces and tabs are passed over; a newline or the
// closing NUL ends the loop, so an all-blank text becomes an empty one.
const char *skip_blanks(const char *s) {
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// A unicode attribute name becomes its default-encoded str (borrowed); any
// other non-str name is a TypeError with the message given.
UmObject *attribute_name(UmObject *name, const char *message) {
    if (UmUnicode_Check(name)) {
        name = _UmUnicode_AsDefaultEncodedString(name, nullptr);
        if (name == nullptr)
            return nullptr;
    }
    // A converted unicode name is a str by now and passes this test like one given directly.
    if (!UmString_Check(name)) {
        UmErr_SetString(UmExc_TypeError, message);
        return nullptr;
    }
    return name;
}

// ---------------------------------------------------------------------------
// The functions.

UmObject *builtin___import__(UmObject *, UmObject *args) {
    const char *name;
    // Arguments the script leaves out stay null and are handed on as null, which keeps them apart
    // from an explicit None.
    UmObject *globals = nullptr, *locals = nullptr, *fromlist = nullptr;
    if (!UmArg_ParseTuple(args, "s|OOO:__import__", &name, &globals, &locals, &fromlist))
        return nullptr;
    return UmImport_ImportModuleEx(name, globals, locals, fromlist);
}

UmObject *builtin_abs(UmObject *, UmObject *v) { return UmNumber_Absolute(v); }

UmObject *builtin_callable(UmObject *, UmObject *v) {
    return UmBool_FromLong(UmObject_IsCallable(v));
}

UmObject *builtin_chr(UmObject *, UmObject *args) {
    long x;
    if (!UmArg_ParseTuple(args, "l:chr", &x))
        return nullptr;
    // The cast folds both ends of the range into one test: -1 becomes the largest unsigned value
    // and is refused like 256.
    if ((unsigned long)x > 255) {
        UmErr_SetString(UmExc_ValueError, "chr() arg not in range(256)");
        return nullptr;
    }
    char s = (char)x;
    // The length is given explicitly, so chr(0) is a string of one zero byte and not an empty one.
    return UmString_FromStringAndSize(&s, 1);
}

UmObject *builtin_unichr(UmObject *, UmObject *args) {
    long x;
    if (!UmArg_ParseTuple(args, "l:unichr", &x))
        return nullptr;
    return UmUnicode_FromOrdinal((int)x);
}

UmObject *builtin_cmp(UmObject *, UmObject *args) {
    UmObject *a, *b;
    int c;
    if (!UmArg_UnpackTuple(args, "cmp", 2, 2, &a, &b))
        return nullptr;
    // The ordering comes back through c and the return value carries only the status, so a result
    // of -1 cannot be mistaken for an error.
    if (UmObject_Cmp(a, b, &c) < 0)
        return nullptr;
    return UmInt_FromLong(c);
}

UmObject *builtin_coerce(UmObject *, UmObject *args) {
    UmObject *v, *w;
    if (!UmArg_UnpackTuple(args, "coerce", 2, 2, &v, &w))
        return nullptr;
    if (UmNumber_Coerce(&v, &w) < 0)
        return nullptr;
    // Until the coercion succeeds, v and w are borrowed from args; afterwards they are new
    // references. The holders take them over only at this point and release them once the tuple
    // has its own.
    UmRef cv(v), cw(w);
    return UmTuple_Pack(2, v, w);
}

// Prepares the source in steps: unicode becomes UTF-8, any other object gives its bytes through
// the buffer interface, and the compiler receives NUL-terminated text. The mode and the flags are
// checked before anything is compiled.
UmObject *builtin_compile(UmObject *, UmObject *args) {
    UmObject *cmd;
    const char *filename, *startstr;
    int supplied_flags = 0, dont_inherit = 0;
    if (!UmArg_ParseTuple(args, "Oss|ii:compile", &cmd, &filename, &startstr, &supplied_flags,
                          &dont_inherit))
        return nullptr;

    UmCompilerFlags cf;
    cf.cf_flags = supplied_flags;
    // Owns the encoded text until the function returns, because cmd, buffer and text may all point
    // into it.
    UmRef utf8;
    if (UmUnicode_Check(cmd)) {
        utf8.reset(UmUnicode_AsUTF8String(cmd));
        if (!utf8)
            return nullptr;
        cmd = utf8.get();
        // Tells the compiler how to read the bytes; without it a non-ASCII literal from a unicode
        // source would carry no sign of its encoding.
        cf.cf_flags |= kSourceIsUtf8;
    }
    const void *buffer;
    int length;
    if (UmObject_AsReadBuffer(cmd, &buffer, &length) != 0)
        return nullptr;
    // The buffer of an object other than a str need not end with a NUL, so
    // the test looks only at its own bytes, and the compiler gets a
    // terminated copy.
    if (memchr(buffer, '\0', (size_t)length) != nullptr) {
        // The compiler is given a pointer without a length, so it would silently ignore everything
        // after such a byte.
        UmErr_SetString(UmExc_TypeError, "compile() expected string without null bytes");
        return nullptr;
    }
    // Stays empty for a str, whose own storage ends with a NUL and can be used in place.
    UmRef copy;
    const char *text = (const char *)buffer;
    if (!UmString_Check(cmd)) {
        copy.reset(UmString_FromStringAndSize(text, length));
        if (!copy)
            return nullptr;
        text = UmString_AS_STRING(copy.get());
    }

    // The grammar symbol to start from: a whole file, one expression or one interactive statement.
    // The comparison is exact, so "Exec" is refused.
    int start;
    if (strcmp(startstr, "exec") == 0)
        start = file_input;
    else if (strcmp(startstr, "eval") == 0)
        start = eval_input;
    else if (strcmp(startstr, "single") == 0)
        start = single_input;
    else {
        UmErr_SetString(UmExc_ValueError, "compile() arg 3 must be 'exec' or 'eval' or 'single'");
        return nullptr;
    }

    // Tests supplied_flags and not cf.cf_flags, which may already hold the UTF-8 flag added above
    // for a unicode source. A single bit outside the mask refuses the whole call.
    if (supplied_flags &
        ~(CO_FUTURE_DIVISION | CO_GENERATOR_ALLOWED | kObsoleteFeatures | kDontImplyDedent)) {
        UmErr_SetString(UmExc_ValueError, "compile(): unrecognised flags");
        return nullptr;
    }
    // Comes after the check, so flags inherited from the calling code are not measured against the
    // mask. The result can be ignored because cf is passed on whether or not a flag is set.
    if (!dont_inherit)
        UmEval_MergeCompilerFlags(&cf);
    return Um_CompileStringFlags(text, filename, start, &cf);
}

UmObject *builtin_delattr(UmObject *, UmObject *args) {
    UmObject *v, *name;
    if (!UmArg_UnpackTuple(args, "delattr", 2, 2, &v, &name))
        return nullptr;
    // A null value is the request to delete; setattr uses the same call with a real object.
    if (UmObject_SetAttr(v, name, nullptr) != 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *builtin_setattr(UmObject *, UmObject *args) {
    UmObject *v, *name, *value;
    if (!UmArg_UnpackTuple(args, "setattr", 3, 3, &v, &name, &value))
        return nullptr;
    if (UmObject_SetAttr(v, name, value) != 0)
        return nullptr;
    // The status is an int, so None has to be returned explicitly to give the script a result.
    Um_RETURN_NONE;
}

UmObject *builtin_dir(UmObject *, UmObject *args) {
    UmObject *arg = nullptr;
    if (!UmArg_UnpackTuple(args, "dir", 0, 1, &arg))
        return nullptr;
    // Without an argument arg is still null, which selects the names of the current scope.
    return UmObject_Dir(arg);
}

UmObject *builtin_divmod(UmObject *, UmObject *args) {
    UmObject *v, *w;
    if (!UmArg_UnpackTuple(args, "divmod", 2, 2, &v, &w))
        return nullptr;
    return UmNumber_Divmod(v, w);
}

// Checks the namespaces first, then takes one of two ways: a code object runs as it is, while text
// is encoded if needed, stripped of leading blanks and compiled as a single expression.
UmObject *builtin_eval(UmObject *, UmObject *args) {
    // None as the default makes an omitted argument and an explicit None equal for
    // resolve_namespaces.
    UmObject *cmd, *globals = Um_None, *locals = Um_None;
    if (!UmArg_UnpackTuple(args, "eval", 1, 3, &cmd, &globals, &locals))
        return nullptr;
    if (locals != Um_None && !UmMapping_Check(locals)) {
        UmErr_SetString(UmExc_TypeError, "locals must be a mapping");
        return nullptr;
    }
    if (globals != Um_None && !UmDict_Check(globals)) {
        // Globals must be a dict, but locals may be any mapping. The longer message is for a
        // caller who passed a mapping in the wrong place and shows where it would be accepted.
        UmErr_SetString(UmExc_TypeError,
                        UmMapping_Check(globals)
                            ? "globals must be a real dict; try eval(expr, {}, mapping)"
                            : "globals must be a dict");
        return nullptr;
    }
    // Has to follow the type checks, since it stores into globals with a dict call. It also comes
    // before the code-object branch, so compiled code gets "__builtins__" too.
    if (!resolve_namespaces("eval", &globals, &locals))
        return nullptr;

    if (UmCode_Check(cmd)) {
        // Free variables take their values from an enclosing function's closure, and eval has only
        // two namespaces to offer.
        if (UmCode_GetNumFree(cmd) > 0) {
            UmErr_SetString(UmExc_TypeError,
                            "code object passed to eval() may not contain free variables");
            return nullptr;
        }
        // No flags are merged on this way, because the code was compiled earlier and its flags are
        // settled.
        return UmEval_EvalCode(cmd, globals, locals);
    }
    if (!UmString_Check(cmd) && !UmUnicode_Check(cmd)) {
        UmErr_SetString(UmExc_TypeError, "eval() arg 1 must be a string or code object");
        return nullptr;
    }
    UmCompilerFlags cf;
    cf.cf_flags = 0;
    // Must live until the run is over: str and text point into the string it owns.
    UmRef utf8;
    if (UmUnicode_Check(cmd)) {
        utf8.reset(UmUnicode_AsUTF8String(cmd));
        if (!utf8)
            return nullptr;
        cmd = utf8.get();
        cf.cf_flags |= kSourceIsUtf8;
    }
    char *str;
    if (UmString_AsStringAndSize(cmd, &str, nullptr) != 0)
        return nullptr;
    const char *text = skip_blanks(str);
    // Adds to the flags already set, so the UTF-8 mark survives and the expression follows the
    // future statements of the code that called eval.
    UmEval_MergeCompilerFlags(&cf);
    return UmRun_StringFlags(text, eval_input, globals, locals, &cf);
}

// Runs a file in the chosen namespaces. Locals and globals are settled before the file is opened,
// so a bad argument leaves no stream to close.
UmObject *builtin_execfile(UmObject *, UmObject *args) {
    const char *filename;
    UmObject *globals = Um_None, *locals = Um_None;
    // The format tests globals against UmDict_Type, so this function needs no dict check of its
    // own as eval does.
    if (!UmArg_ParseTuple(args, "s|O!O:execfile", &filename, &UmDict_Type, &globals, &locals))
        return nullptr;
    if (locals != Um_None && !UmMapping_Check(locals)) {
        UmErr_SetString(UmExc_TypeError, "locals must be a mapping");
        return nullptr;
    }
    if (!resolve_namespaces("execfile", &globals, &locals))
        return nullptr;
    FILE *fp = nullptr;
    // Three answers are possible: 1 for a directory, 0 for something else and -1 when the stat
    // failed. A directory is singled out because a host may open one for reading and fail only at
    // the first read.
    int isdir = UmOS_IsDirectory(filename);
    if (isdir == 1)
        errno = EISDIR;
    if (isdir == 0) {
        // Taking the interpreter lock back may change errno, so the value left by the open is kept
        // aside and restored for the error report. No object may be touched between the two
        // macros.
        int saved;
        Um_BEGIN_ALLOW_THREADS
        fp = UmOS_FOpen(filename, "rb");
        saved = errno;
        Um_END_ALLOW_THREADS
        errno = saved;
    }
    // A directory, a failed stat and a failed open all meet here. Each has left its reason in
    // errno, which becomes the IOError.
    if (fp == nullptr) {
        UmErr_SetFromErrnoWithFilename(UmExc_IOError, filename);
        return nullptr;
    }
    UmCompilerFlags cf;
    cf.cf_flags = 0;
    // The merge reports whether any flag is set; the call that takes flags is needed only then.
    if (UmEval_MergeCompilerFlags(&cf))
        return UmRun_FileExFlags(fp, filename, file_input, globals, locals, 1, &cf);
    return UmRun_FileEx(fp, filename, file_input, globals, locals, 1);
}

UmObject *builtin_getattr(UmObject *, UmObject *args) {
    int n = UmTuple_GET_SIZE(args);
    UmObject *v, *name, *dflt = nullptr;
    // The count is tested by hand, and UmArg_UnpackTuple is called in the failing case just to
    // raise its usual message. The two results it would fill are not used.
    if (n < 2 || n > 3) {
        UmArg_UnpackTuple(args, "getattr", 2, 3, &v, &name, &dflt);
        return nullptr;
    }
    v = UmTuple_GET_ITEM(args, 0);
    // The name is borrowed, like v and the default, so none of the exits below has to release it.
    name = attribute_name(UmTuple_GET_ITEM(args, 1), "getattr(): attribute name must be string");
    if (name == nullptr)
        return nullptr;
    UmObject *result = UmObject_GetAttr(v, name);
    // The default replaces a missing attribute only. Another error, such as one raised inside a
    // property, still reaches the caller, and so does AttributeError when no default was given.
    if (result == nullptr && n == 3 && UmErr_ExceptionMatches(UmExc_AttributeError)) {
        UmErr_Clear();
        result = UmTuple_GET_ITEM(args, 2);
        // The default belongs to the argument tuple, while the caller expects a reference of its
        // own.
        Um_INCREF(result);
    }
    return result;
}

UmObject *builtin_globals(UmObject *, UmObject *) {
    UmObject *d = UmEval_GetGlobals();
    // Happens when no frame is running. An error that is already set is kept, since it says more
    // than the general message.
    if (d == nullptr) {
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_SystemError, "globals(): no current frame");
        return nullptr;
    }
    // The frame's dict is borrowed; without this the caller's release would take away the frame's
    // own reference.
    Um_INCREF(d);
    return d;
}

UmObject *builtin_hasattr(UmObject *, UmObject *args) {
    UmObject *v, *name;
    // As in getattr, the unpacking call serves only to raise the argument-count error.
    if (UmTuple_GET_SIZE(args) != 2) {
        UmArg_UnpackTuple(args, "hasattr", 2, 2, &v, &name);
        return nullptr;
    }
    v = UmTuple_GET_ITEM(args, 0);
    name = attribute_name(UmTuple_GET_ITEM(args, 1), "hasattr(): attribute name must be string");
    if (name == nullptr)
        return nullptr;
    UmObject *value = UmObject_GetAttr(v, name);
    // Unlike getattr, this clears whatever error the lookup raised, so a property that fails for
    // another reason also counts as absent.
    if (value == nullptr) {
        UmErr_Clear();
        Um_RETURN_FALSE;
    }
    // Only the existence of the value matters, but the lookup returned a new reference that has to
    // be given back.
    Um_DECREF(value);
    Um_RETURN_TRUE;
}

UmObject *builtin_hash(UmObject *, UmObject *v) {
    long x = UmObject_Hash(v);
    // The value -1 is reserved for failure, so it can be told from a hash without asking for the
    // error state.
    if (x == -1)
        return nullptr;
    return UmInt_FromLong(x);
}

// hex() and oct(): the number table's conversion slot, whose result must be
// a str.
UmObject *convert_base(UmObject *v, bool hex) {
    // Types without number behaviour have no table at all, and a type with one may still leave the
    // slot empty. Both cases end in the same TypeError.
    UmNumberMethods *nb = Um_TYPE(v)->tp_as_number;
    unaryfunc slot = nb == nullptr ? nullptr : hex ? nb->nb_hex : nb->nb_oct;
    if (slot == nullptr) {
        UmErr_SetString(UmExc_TypeError, hex ? "hex() argument can't be converted to hex"
                                             : "oct() argument can't be converted to oct");
        return nullptr;
    }
    UmObject *res = slot(v);
    // The slot may run a script's own __hex__ or __oct__, which can return anything, so the type
    // is checked before the result goes out.
    if (res != nullptr && !UmString_Check(res)) {
        UmErr_Format(UmExc_TypeError,
                     hex ? "__hex__ returned non-string (type %.200s)"
                         : "__oct__ returned non-string (type %.200s)",
                     Um_TYPE(res)->tp_name);
        // Comes after the message is built, because the message reads the type name through res.
        Um_DECREF(res);
        return nullptr;
    }
    return res;
}

UmObject *builtin_hex(UmObject *, UmObject *v) { return convert_base(v, true); }

UmObject *builtin_oct(UmObject *, UmObject *v) { return convert_base(v, false); }

UmObject *builtin_id(UmObject *, UmObject *v) { return UmLong_FromVoidPtr(v); }

// Reads one line in one of two ways. When stdin and stdout are both terminals, the prompt and the
// reading go together through UmOS_Readline; otherwise the prompt is written to stdout and the
// line comes from the stdin object, which a script may have replaced.
UmObject *builtin_raw_input(UmObject *, UmObject *args) {
    // Neither stream is released at the end, as both are borrowed. They are looked up at each
    // call, so a script that rebinds sys.stdin is honoured.
    UmObject *fin = UmSys_GetObject("stdin");
    UmObject *fout = UmSys_GetObject("stdout");
    UmObject *prompt = nullptr;
    if (!UmArg_UnpackTuple(args, "[raw_]input", 0, 1, &prompt))
        return nullptr;
    if (fin == nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "[raw_]input: lost sys.stdin");
        return nullptr;
    }
    if (fout == nullptr) {
        UmErr_SetString(UmExc_RuntimeError, "[raw_]input: lost sys.stdout");
        return nullptr;
    }
    // Resets the mark that a print with a trailing comma leaves on the file, and writes the blank
    // it stood for, so the prompt does not run into the earlier output.
    if (UmFile_SoftSpace(fout, 0)) {
        if (UmFile_WriteString(" ", fout) != 0)
            return nullptr;
    }
    // A closed file has no stream; it takes the plain path, whose reads and
    // writes report the closed file.
    FILE *in = UmFile_Check(fin) ? UmFile_AsFile(fin) : nullptr;
    FILE *out = UmFile_Check(fout) ? UmFile_AsFile(fout) : nullptr;
    // The null tests must come first, as fileno needs a real stream. One redirected side is enough
    // to choose the plain path.
    if (in != nullptr && out != nullptr && isatty(fileno(in)) && isatty(fileno(out))) {
        // Holds the str form of the prompt for as long as text points into it, which is until the
        // line has been read.
        UmRef po;
        char *text = (char *)"";
        if (prompt != nullptr) {
            po.reset(UmObject_Str(prompt));
            if (!po)
                return nullptr;
            text = UmString_AsString(po.get());
            if (text == nullptr)
                return nullptr;
        }
        char *s = UmOS_Readline(in, out, text);
        // No line at all means the read was interrupted. An error set by the reader is kept, and
        // KeyboardInterrupt fills in only when there is none.
        if (s == nullptr) {
            if (!UmErr_Occurred())
                UmErr_SetNone(UmExc_KeyboardInterrupt);
            return nullptr;
        }
        UmObject *result = nullptr;
        size_t len = strlen(s);
        // Enter alone gives "\n" with length 1, which becomes an empty str below. A length of 0
        // therefore can only mean the end of input.
        if (len == 0) {
            UmErr_SetNone(UmExc_EOFError);
        } else if (len > INT_MAX) {
            // String sizes are int here, so a longer line is refused before the cast below could
            // cut its length.
            UmErr_SetString(UmExc_OverflowError, "[raw_]input: input too long");
        } else {
            // A last line ended by the end of input has no newline to drop.
            if (s[len - 1] == '\n')
                len--;
            result = UmString_FromStringAndSize(s, (int)len);
        }
        // The line was allocated for this function. The branches above set result or an error and
        // do not return, so that each of them passes through this release.
        free(s);
        return result;
    }
    if (prompt != nullptr) {
        // The raw mode writes the prompt's str form, so a string appears without quotes, as on the
        // terminal path.
        if (UmFile_WriteObject(prompt, fout, UM_PRINT_RAW) != 0)
            return nullptr;
    }
    // The file object does its own reading here, and its errors, such as the one for a closed
    // file, go straight to the caller.
    return UmFile_GetLine(fin, -1);
}

// Takes its line from raw_input with the same arguments, so the prompt and the end of input behave
// alike, and then evaluates it as an expression in the caller's namespaces.
UmObject *builtin_input(UmObject *self, UmObject *args) {
    // Has to outlive the evaluation, since str and text point into this string.
    UmRef line(builtin_raw_input(self, args));
    if (!line)
        return nullptr;
    char *str;
    // The conversion refuses a line with a zero byte, and the words after the semicolon replace
    // its standard message.
    if (!UmArg_Parse(line.get(), "s;embedded '\\0' in input line", &str))
        return nullptr;
    const char *text = skip_blanks(str);
    // Both are None, so the running frame always supplies the namespaces: a typed name means what
    // it means at the place of the call.
    UmObject *globals = Um_None, *locals = Um_None;
    if (!resolve_namespaces("input", &globals, &locals))
        return nullptr;
    UmCompilerFlags cf;
    cf.cf_flags = 0;
    UmEval_MergeCompilerFlags(&cf);
    return UmRun_StringFlags(text, eval_input, globals, locals, &cf);
}

UmObject *builtin_intern(UmObject *, UmObject *args) {
    UmObject *s;
    if (!UmArg_ParseTuple(args, "S:intern", &s))
        return nullptr;
    // The format lets subclasses of str through; this narrows the argument to the exact type
    // before it can enter the shared table.
    if (!UmString_CheckExact(s)) {
        UmErr_SetString(UmExc_TypeError, "can't intern subclass of string");
        return nullptr;
    }
    // The string is borrowed from args, but interning may exchange it for an equal one already in
    // the table and give up the reference it was handed. That reference must therefore be our own.
    Um_INCREF(s);
    UmString_InternInPlace(&s);
    return s;
}

// isinstance() and issubclass(): exactly two arguments, given to Test.
template <int (*Test)(UmObject *, UmObject *)>
UmObject *class_test(UmObject *args, const char *name) {
    // These are filled only by the failing call below, which is made for its error message; the
    // normal way reads the tuple directly.
    UmObject *obj, *cls;
    if (UmTuple_GET_SIZE(args) != 2) {
        UmArg_UnpackTuple(args, name, 2, 2, &obj, &cls);
        return nullptr;
    }
    int r = Test(UmTuple_GET_ITEM(args, 0), UmTuple_GET_ITEM(args, 1));
    // Test has three outcomes: negative for an error already set, 0 for no and positive for yes.
    if (r < 0)
        return nullptr;
    return UmBool_FromLong(r);
}

UmObject *builtin_isinstance(UmObject *, UmObject *args) {
    return class_test<UmObject_IsInstance>(args, "isinstance");
}

UmObject *builtin_issubclass(UmObject *, UmObject *args) {
    return class_test<UmObject_IsSubclass>(args, "issubclass");
}

UmObject *builtin_iter(UmObject *, UmObject *args) {
    UmObject *v, *w = nullptr;
    if (!UmArg_UnpackTuple(args, "iter", 1, 2, &v, &w))
        return nullptr;
    // A null w and not None marks the one-argument form, so None can itself be used as the
    // sentinel.
    if (w == nullptr)
        return UmObject_GetIter(v);
    // Checked at once, so that the mistake shows here and not at the first step of the iteration.
    if (!UmObject_IsCallable(v)) {
        UmErr_SetString(UmExc_TypeError, "iter(v, w): v must be callable");
        return nullptr;
    }
    return UmCallIter_New(v, w);
}

UmObject *builtin_len(UmObject *, UmObject *v) {
    int res = UmObject_Size(v);
    // A negative size counts as a failure only together with a pending error.
    if (res < 0 && UmErr_Occurred())
        return nullptr;
    return UmInt_FromLong(res);
}

UmObject *builtin_locals(UmObject *, UmObject *) {
    UmObject *d = UmEval_GetLocals();
    // Handled as in globals(): an earlier error is kept, and a missing frame is reported
    // otherwise.
    if (d == nullptr) {
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_SystemError, "locals(): no current frame");
        return nullptr;
    }
    Um_INCREF(d);
    return d;
}

UmObject *builtin_ord(UmObject *, UmObject *obj) {
    // Set in both string branches, which drop through to the shared length message when the size
    // is not 1. The last branch returns by itself, because it has no size to report.
    int size;
    if (UmString_Check(obj)) {
        size = UmString_GET_SIZE(obj);
        // The cast keeps bytes above 127 positive: 0xe9 gives 233, where a signed char would give
        // -23.
        if (size == 1)
            return UmInt_FromLong((unsigned char)UmString_AS_STRING(obj)[0]);
    } else if (UmUnicode_Check(obj)) {
        size = UmUnicode_GET_SIZE(obj);
        if (size == 1)
            return UmInt_FromLong(UmUnicode_AS_UNICODE(obj)[0]);
    } else {
        UmErr_Format(UmExc_TypeError, "ord() expected string of length 1, but %.200s found",
                     Um_TYPE(obj)->tp_name);
        return nullptr;
    }
    UmErr_Format(UmExc_TypeError, "ord() expected a character, but string of length %d found",
                 size);
    return nullptr;
}

UmObject *builtin_pow(UmObject *, UmObject *args) {
    // None for z stands for "no modulus", so pow(2, 5) gives 32 and pow(2, 5, 7) gives 4.
    UmObject *v, *w, *z = Um_None;
    if (!UmArg_UnpackTuple(args, "pow", 2, 3, &v, &w, &z))
        return nullptr;
    return UmNumber_Power(v, w, z);
}

UmObject *builtin_reload(UmObject *, UmObject *v) {
    return UmImport_ReloadModule(v);
}

UmObject *builtin_repr(UmObject *, UmObject *v) { return UmObject_Repr(v); }

UmObject *builtin_vars(UmObject *, UmObject *args) {
    UmObject *v = nullptr;
    if (!UmArg_UnpackTuple(args, "vars", 0, 1, &v))
        return nullptr;
    // Without an argument this acts as locals(), including the extra reference on the borrowed
    // dict.
    if (v == nullptr) {
        UmObject *d = UmEval_GetLocals();
        if (d == nullptr) {
            if (!UmErr_Occurred())
                UmErr_SetString(UmExc_SystemError, "vars(): no locals!?");
            return nullptr;
        }
        Um_INCREF(d);
        return d;
    }
    // This lookup already returns a new reference, so it needs no increment as the frame's dict
    // above does.
    UmObject *d = UmObject_GetAttrString(v, "__dict__");
    if (d == nullptr) {
        // Overwrites whatever the lookup raised, so the caller sees a TypeError and not an
        // AttributeError.
        UmErr_SetString(UmExc_TypeError, "vars() argument must have __dict__ attribute");
        return nullptr;
    }
    return d;
}

// ---------------------------------------------------------------------------
// The module.

constexpr const char kBuiltinDoc[] =
    "Built-in functions, exceptions, and other objects.\n\nNoteworthy: None is the `nil' "
    "object; Ellipsis represents `...' in slices.";

// Needed for a function that also takes a keyword dict, such as _UmBuiltin_Sorted, whose signature
// differs from the one the table declares.
#define UM_FUNC(f) UmCFunction_CAST(f)

// The flag settles what a function finds in its second parameter: METH_O passes the object itself,
// METH_VARARGS a tuple. Changing one without the other would make builtin_len, for example,
// measure the argument tuple. The row of nulls ends the table and must stay last.
UmMethodDef builtin_methods[] = {
    {"__import__", builtin___import__, METH_VARARGS,
     "__import__(name, globals, locals, fromlist) -> module\n\n"
     "Import a module.  The globals are only used to determine the context;\n"
     "they are not modified.  The locals are currently unused.  The fromlist\n"
     "should be a list of names to emulate ``from name import ...'', or an\n"
     "empty list to emulate ``import name''."},
    {"abs", builtin_abs, METH_O,
     "abs(number) -> number\n\nReturn the absolute value of the argument."},
    {"apply", _UmBuiltin_Apply, METH_VARARGS,
     "apply(object[, args[, kwargs]]) -> value\n\n"
     "Call a callable object with positional arguments taken from the tuple args,\n"
     "and keyword arguments taken from the optional dictionary kwargs.\n"
     "Note that classes are callable, as are instances with a __call__() method."},
    {"callable", builtin_callable, METH_O,
     "callable(object) -> bool\n\n"
     "Return whether the object is callable (i.e., some kind of function).\n"
     "Note that classes are callable, as are instances with a __call__() method."},
    {"chr", builtin_chr, METH_VARARGS,
     "chr(i) -> character\n\nReturn a string of one character with ordinal i; 0 <= i < 256."},
    {"cmp", builtin_cmp, METH_VARARGS,
     "cmp(x, y) -> integer\n\nReturn negative if x<y, zero if x==y, positive if x>y."},
    {"coerce", builtin_coerce, METH_VARARGS,
     "coerce(x, y) -> (x1, y1)\n\n"
     "Return a tuple consisting of the two numeric arguments converted to\n"
     "a common type, using the same rules as used by arithmetic operations.\n"
     "If coercion is not possible, raise TypeError."},
    {"compile", builtin_compile, METH_VARARGS,
     "compile(source, filename, mode[, flags[, dont_inherit]]) -> code object\n\n"
     "Compile the source string (a module, statement or expression)\n"
     "into a code object that can be executed by the exec statement or eval().\n"
     "The filename will be used for run-time error messages.\n"
     "The mode must be 'exec' to compile a module, 'single' to compile a\n"
     "single (interactive) statement, or 'eval' to compile an expression.\n"
     "The flags argument, if present, controls which future statements influence\n"
     "the compilation of the code.\n"
     "The dont_inherit argument, if non-zero, stops the compilation inheriting\n"
     "the effects of any future statements in effect in the code calling\n"
     "compile; if absent or zero these statements do influence the compilation,\n"
     "in addition to any features explicitly specified."},
    {"delattr", builtin_delattr, METH_VARARGS,
     "delattr(object, name)\n\n"
     "Delete a named attribute on an object; delattr(x, 'y') is equivalent to\n"
     "``del x.y''."},
    {"dir", builtin_dir, METH_VARARGS,
     "dir([object]) -> list of strings\n\n"
     "Return an alphabetized list of names comprising (some of) the attributes\n"
     "of the given object, and of attributes reachable from it:\n\n"
     "No argument:  the names in the current scope.\n"
     "Module object:  the module attributes.\n"
     "Type or class object:  its attributes, and recursively the attributes of\n"
     "    its bases.\n"
     "Otherwise:  its attributes, its class's attributes, and recursively the\n"
     "    attributes of its class's base classes."},
    {"divmod", builtin_divmod, METH_VARARGS,
     "divmod(x, y) -> (div, mod)\n\nReturn the tuple ((x-x%y)/y, x%y).  Invariant: div*y + mod == x."},
    {"eval", builtin_eval, METH_VARARGS,
     "eval(source[, globals[, locals]]) -> value\n\n"
     "Evaluate the source in the context of globals and locals.\n"
     "The source may be a string representing an expression\n"
     "or a code object as returned by compile().\n"
     "The globals must be a dictionary and locals can be any mapping,\n"
     "defaulting to the current globals and locals.\n"
     "If only globals is given, locals defaults to it."},
    {"execfile", builtin_execfile, METH_VARARGS,
     "execfile(filename[, globals[, locals]])\n\n"
     "Read and execute an Umbrix script from a file.\n"
     "The globals and locals are dictionaries, defaulting to the current\n"
     "globals and locals.  If only globals is given, locals defaults to it."},
    {"filter", _UmBuiltin_Filter, METH_VARARGS,
     "filter(function or None, sequence) -> list, tuple, or string\n\n"
     "Return those items of sequence for which function(item) is true.  If\n"
     "function is None, return the items that are true.  If sequence is a tuple\n"
     "or string, return the same type, else return a list."},
    {"getattr", builtin_getattr, METH_VARARGS,
     "getattr(object, name[, default]) -> value\n\n"
     "Get a named attribute from an object; getattr(x, 'y') is equivalent to x.y.\n"
     "When a default argument is given, it is returned when the attribute doesn't\n"
     "exist; without it, an exception is raised in that case."},
    {"globals", builtin_globals, METH_NOARGS,
     "globals() -> dictionary\n\nReturn the dictionary containing the current scope's global "
     "variables."},
    {"hasattr", builtin_hasattr, METH_VARARGS,
     "hasattr(object, name) -> bool\n\n"
     "Return whether the object has an attribute with the given name.\n"
     "(This is done by calling getattr(object, name) and catching exceptions.)"},
    {"hash", builtin_hash, METH_O,
     "hash(object) -> integer\n\n"
     "Return a hash value for the object.  Two objects with the same value have\n"
     "the same hash value.  The reverse is not necessarily true, but likely."},
    {"hex", builtin_hex, METH_O,
     "hex(number) -> string\n\nReturn the hexadecimal representation of an integer or long "
     "integer."},
    {"id", builtin_id, METH_O,
     "id(object) -> integer\n\n"
     "Return the identity of an object.  This is guaranteed to be unique among\n"
     "simultaneously existing objects.  (Hint: it's the object's memory address.)"},
    {"input", builtin_input, METH_VARARGS,
     "input([prompt]) -> value\n\nEquivalent to eval(raw_input(prompt))."},
    {"intern", builtin_intern, METH_VARARGS,
     "intern(string) -> string\n\n"
     "``Intern'' the given string.  This enters the string in the (global)\n"
     "table of interned strings whose purpose is to speed up dictionary lookups.\n"
     "Return the string itself or the previously interned string object with the\n"
     "same value."},
    {"isinstance", builtin_isinstance, METH_VARARGS,
     "isinstance(object, class-or-type-or-tuple) -> bool\n\n"
     "Return whether an object is an instance of a class or of a subclass thereof.\n"
     "With a type as second argument, return whether that is the object's type.\n"
     "The form using a tuple, isinstance(x, (A, B, ...)), is a shortcut for\n"
     "isinstance(x, A) or isinstance(x, B) or ... (etc.)."},
    {"issubclass", builtin_issubclass, METH_VARARGS,
     "issubclass(C, B) -> bool\n\n"
     "Return whether class C is a subclass (i.e., a derived class) of class B.\n"
     "When using a tuple as the second argument issubclass(X, (A, B, ...)),\n"
     "is a shortcut for issubclass(X, A) or issubclass(X, B) or ... (etc.)."},
    {"iter", builtin_iter, METH_VARARGS,
     "iter(collection) -> iterator\niter(callable, sentinel) -> iterator\n\n"
     "Get an iterator from an object.  In the first form, the argument must\n"
     "supply its own iterator, or be a sequence.\n"
     "In the second form, the callable is called until it returns the sentinel."},
    {"len", builtin_len, METH_O,
     "len(object) -> integer\n\nReturn the number of items of a sequence or mapping."},
    {"locals", builtin_locals, METH_NOARGS,
     "locals() -> dictionary\n\nUpdate and return a dictionary containing the current scope's "
     "local variables."},
    {"map", _UmBuiltin_Map, METH_VARARGS,
     "map(function, sequence[, sequence, ...]) -> list\n\n"
     "Return a list of the results of applying the function to the items of\n"
     "the argument sequence(s).  If more than one sequence is given, the\n"
     "function is called with an argument list consisting of the corresponding\n"
     "item of each sequence, substituting None for missing values when not all\n"
     "sequences have the same length.  If the function is None, return a list of\n"
     "the items of the sequence (or a list of tuples if more than one sequence)."},
    {"max", _UmBuiltin_Max, METH_VARARGS,
     "max(sequence) -> value\nmax(a, b, c, ...) -> value\n\n"
     "With a single sequence argument, return its largest item.\n"
     "With two or more arguments, return the largest argument."},
    {"min", _UmBuiltin_Min, METH_VARARGS,
     "min(sequence) -> value\nmin(a, b, c, ...) -> value\n\n"
     "With a single sequence argument, return its smallest item.\n"
     "With two or more arguments, return the smallest argument."},
    {"oct", builtin_oct, METH_O,
     "oct(number) -> string\n\nReturn the octal representation of an integer or long integer."},
    {"ord", builtin_ord, METH_O,
     "ord(c) -> integer\n\nReturn the integer ordinal of a one-character string."},
    {"pow", builtin_pow, METH_VARARGS,
     "pow(x, y[, z]) -> number\n\n"
     "With two arguments, equivalent to x**y.  With three arguments,\n"
     "equivalent to (x**y) % z, but may be more efficient (e.g. for longs)."},
    {"range", _UmBuiltin_Range, METH_VARARGS,
     "range([start,] stop[, step]) -> list of integers\n\n"
     "Return a list containing an arithmetic progression of integers.\n"
     "range(i, j) returns [i, i+1, i+2, ..., j-1]; start (!) defaults to 0.\n"
     "When step is given, it specifies the increment (or decrement).\n"
     "For example, range(4) returns [0, 1, 2, 3].  The end point is omitted!\n"
     "These are exactly the valid indices for a list of 4 elements."},
    {"raw_input", builtin_raw_input, METH_VARARGS,
     "raw_input([prompt]) -> string\n\n"
     "Read a string from standard input.  The trailing newline is stripped.\n"
     "If the user hits EOF, raise EOFError.\n"
     "If the prompt argument is present, it is written to standard output without\n"
     "a trailing newline before reading."},
    {"reduce", _UmBuiltin_Reduce, METH_VARARGS,
     "reduce(function, sequence[, initial]) -> value\n\n"
     "Apply a function of two arguments cumulatively to the items of a sequence,\n"
     "from left to right, so as to reduce the sequence to a single value.\n"
     "For example, reduce(lambda x, y: x+y, [1, 2, 3, 4, 5]) calculates\n"
     "((((1+2)+3)+4)+5).  If initial is present, it is placed before the items\n"
     "of the sequence in the calculation, and serves as a default when the\n"
     "sequence is empty."},
    {"reload", builtin_reload, METH_O,
     "reload(module) -> module\n\nReload the module.  The module must have been successfully "
     "imported before."},
    {"repr", builtin_repr, METH_O,
     "repr(object) -> string\n\n"
     "Return the canonical string representation of the object.\n"
     "For most object types, eval(repr(object)) == object."},
    {"round", _UmBuiltin_Round, METH_VARARGS,
     "round(number[, ndigits]) -> floating point number\n\n"
     "Round a number to a given precision in decimal digits (default 0 digits).\n"
     "This always returns a floating point number.  Precision may be negative."},
    {"setattr", builtin_setattr, METH_VARARGS,
     "setattr(object, name, value)\n\n"
     "Set a named attribute on an object; setattr(x, 'y', v) is equivalent to\n"
     "``x.y = v''."},
    {"sorted", UM_FUNC(_UmBuiltin_Sorted), METH_VARARGS | METH_KEYWORDS,
     "sorted(iterable, cmp=None, key=None, reverse=False) --> new sorted list"},
    {"sum", _UmBuiltin_Sum, METH_VARARGS,
     "sum(sequence, start=0) -> value\n\n"
     "Returns the sum of a sequence of numbers (NOT strings) plus the value\n"
     "of parameter 'start'.  When the sequence is empty, returns start."},
    {"unichr", builtin_unichr, METH_VARARGS,
     "unichr(i) -> Unicode character\n\nReturn a Unicode string of one character with ordinal "
     "i; 0 <= i <= 0xffff."},
    {"vars", builtin_vars, METH_VARARGS,
     "vars([object]) -> dictionary\n\n"
     "Without arguments, equivalent to locals().\n"
     "With an argument, equivalent to object.__dict__."},
    {"zip", _UmBuiltin_Zip, METH_VARARGS,
     "zip(seq1 [, seq2 [...]]) -> [(seq1[0], seq2[0] ...), (...)]\n\n"
     "Return a list of tuples, where each tuple contains the i-th element\n"
     "from each of the argument sequences.  The returned list is truncated\n"
     "in length to the length of the shortest argument sequence."},
    {nullptr, nullptr, 0, nullptr},
};

// Pairs a script name with an object it does not own; the entries live only while the module is
// being set up.
struct NamedObject {
    const char *name;
    UmObject *object;
};

}  // namespace

// Creates the module from the method table, then adds the singletons, the types and __debug__ to
// its dict. Returns null with the work half done when a step fails, so a caller must not go on
// after that.
UmObject *_UmBuiltin_Init(void) {
    UmObject *mod = Um_InitModule4("__builtin__", builtin_methods, kBuiltinDoc, nullptr,
                                   UMBRIX_API_VERSION);
    if (mod == nullptr)
        return nullptr;
    UmObject *dict = UmModule_GetDict(mod);
    if (dict == nullptr)
        return nullptr;
    // One object may have several names: open and file are both the file type, so open(...) is a
    // call of that type.
    const NamedObject objects[] = {
        {"None", Um_None},
        {"Ellipsis", Um_Ellipsis},
        {"NotImplemented", Um_NotImplemented},
        {"False", Um_False},
        {"True", Um_True},
        {"basestring", (UmObject *)&UmBaseString_Type},
        {"bool", (UmObject *)&UmBool_Type},
        {"buffer", (UmObject *)&UmBuffer_Type},
        {"classmethod", (UmObject *)&UmClassMethod_Type},
        {"complex", (UmObject *)&UmComplex_Type},
        {"dict", (UmObject *)&UmDict_Type},
        {"enumerate", (UmObject *)&UmEnum_Type},
        {"float", (UmObject *)&UmFloat_Type},
        {"frozenset", (UmObject *)&UmFrozenSet_Type},
        {"property", (UmObject *)&UmProperty_Type},
        {"int", (UmObject *)&UmInt_Type},
        {"list", (UmObject *)&UmList_Type},
        {"long", (UmObject *)&UmLong_Type},
        {"object", (UmObject *)&UmBaseObject_Type},
        {"reversed", (UmObject *)&UmReversed_Type},
        {"set", (UmObject *)&UmSet_Type},
        {"slice", (UmObject *)&UmSlice_Type},
        {"staticmethod", (UmObject *)&UmStaticMethod_Type},
        {"str", (UmObject *)&UmString_Type},
        {"super", (UmObject *)&UmSuper_Type},
        {"tuple", (UmObject *)&UmTuple_Type},
        {"type", (UmObject *)&UmType_Type},
        {"xrange", (UmObject *)&UmRange_Type},
        {"open", (UmObject *)&UmFile_Type},
        {"file", (UmObject *)&UmFile_Type},
        {"unicode", (UmObject *)&UmUnicode_Type},
    };
    // The dict takes its own reference to each object, so the static types and singletons need no
    // counting here.
    for (const NamedObject &entry : objects) {
        if (UmDict_SetItemString(dict, entry.name, entry.object) != 0)
            return nullptr;
    }
    // True unless the interpreter runs with optimisation. The flag is read once, here, so a later
    // change to it does not alter __debug__.
    UmObject *debug = UmBool_FromLong(Um_OptimizeFlag == 0);
    if (UmDict_SetItemString(dict, "__debug__", debug) != 0) {
        // Tolerates null, in case the bool could not be made.
        Um_XDECREF(debug);
        return nullptr;
    }
    // The dict holds its own reference by now, so the one from UmBool_FromLong is given back.
    Um_DECREF(debug);
    return mod;
}
