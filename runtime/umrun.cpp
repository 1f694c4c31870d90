// The run entry points: parsing source from strings and streams (with the
// parse error turned into its exception), compiling and evaluating it,
// running scripts and compiled files as __main__, the interactive loop,
// and the printing of uncaught exceptions (with SystemExit becoming the
// exit status).
#define UM_SOURCE_FILE "runtime/umrun"
#include "Umbrix.h"
#include "errcode.h"
#include "graminit.h"
#include "umpath.h"
#include "marshal.h"
#include "node.h"
#include "parsetok.h"
#include "token.h"
#include "symtable.h"
#include "umref.hpp"

#include <unistd.h>
#include <utility>

#include "traceback.h"


namespace {

// Finishes a pending print line; a failure is cleared.
void flush_line(void) {
    if (Um_FlushLine() != 0)
        UmErr_Clear();
}

// The parser flags the compiler flags ask for.
int parser_flags(const UmCompilerFlags *flags) {
    return flags != nullptr && (flags->cf_flags & UMCF_DONT_IMPLY_DEDENT) ? UMPARSE_DONT_IMPLY_DEDENT
                                                                          : 0;
}

UmObject *compile_tree(UmNode *n, const char *filename, UmCompilerFlags *flags) {
    return (UmObject *)UmNode_CompileFlags(n, filename, flags);
}

// Compiles the tree (and frees it), then evaluates the code in the two
// namespaces; new reference or null.
UmObject *run_node(UmNode *n, const char *filename, UmObject *globals, UmObject *locals,
                   UmCompilerFlags *flags) {
    UmRef co(compile_tree(n, filename, flags));
    UmNode_Free(n);
    if (!co)
        return nullptr;
    return UmEval_EvalCode(co.get(), globals, locals);
}

// Sets the exception that a parse-error record stands for.
void err_input(UmParseErrorDetail *err) {
    UmRef v(Um_BuildValue("(ziiz)", err->filename, err->lineno, err->offset, err->text));
    if (err->text != nullptr) {
        UmObject_Free(err->text);
        err->text = nullptr;
    }
    UmObject *errtype = UmExc_SyntaxError;
    const char *msg = nullptr;
    UmRef decode_msg;
    switch (err->error) {
    case E_EOF:
        msg = "unexpected EOF while parsing";
        break;
    case E_INTR:
        if (!UmErr_Occurred())
            UmErr_SetNone(UmExc_KeyboardInterrupt);
        return;
    case E_TOKEN:
        msg = "invalid token";
        break;
    case E_SYNTAX:
        if (err->expected == INDENT) {
            errtype = UmExc_IndentationError;
            msg = "expected an indented block";
        } else if (err->token == INDENT) {
            errtype = UmExc_IndentationError;
            msg = "unexpected indent";
        } else if (err->token == DEDENT) {
            errtype = UmExc_IndentationError;
            msg = "unexpected unindent";
        } else {
            msg = "invalid syntax";
        }
        break;
    case E_NOMEM:
        UmErr_NoMemory();
        return;
    case E_TABSPACE:
        errtype = UmExc_TabError;
        msg = "inconsistent use of tabs and spaces in indentation";
        break;
    case E_OVERFLOW:
        msg = "expression too long";
        break;
    case E_TOODEEP:
        errtype = UmExc_IndentationError;
        msg = "too many levels of indentation";
        break;
    case E_DEDENT:
        errtype = UmExc_IndentationError;
        msg = "unindent does not match any outer indentation level";
        break;
    case E_DECODE: {
        // The decoding error the tokenizer left names what went wrong.
        UmObject *type, *value, *tb;
        UmErr_Fetch(&type, &value, &tb);
        if (value != nullptr) {
            decode_msg.reset(UmObject_Repr(value));
            if (decode_msg && UmString_Check(decode_msg.get()))
                msg = UmString_AS_STRING(decode_msg.get());
            else
                UmErr_Clear();
        }
        Um_XDECREF(type);
        Um_XDECREF(value);
        Um_XDECREF(tb);
        if (msg == nullptr)
            msg = "unknown decode error";
        break;
    }
    case E_EOFS:
        msg = "EOF while scanning triple-quoted string";
        break;
    case E_EOLS:
        msg = "EOL while scanning single-quoted string";
        break;
    default:
        fprintf(stderr, "error=%d\n", err->error);
        msg = "unknown parsing error";
        break;
    }
    if (!v)
        return;  // the memory error is set
    UmRef w(Um_BuildValue("(sO)", msg, v.get()));
    if (w)
        UmErr_SetObject(errtype, w.get());
}

}  // namespace

void UmParser_SetError(UmParseErrorDetail *err) { err_input(err); }

// ---------------------------------------------------------------------------
// Parsing and compiling

UmNode *UmParser_SimpleParseStringFlagsFilename(const char *str, const char *filename, int start,
                                                int flags) {
    UmParseErrorDetail err;
    UmNode *n =
        UmParser_ParseStringFlagsFilename(str, filename, &_UmParser_Grammar, start, &err, flags);
    if (n == nullptr)
        err_input(&err);
    return n;
}

UmNode *UmParser_SimpleParseStringFilename(const char *str, const char *filename, int start) {
    return UmParser_SimpleParseStringFlagsFilename(str, filename, start, 0);
}

// The symbol table of the parsed source; the tree is freed before the
// table is returned. Null with the syntax or symbol-table error set.
UmSymtable *Um_SymtableString(const char *str, const char *filename, int start) {
    UmNode *n = UmParser_SimpleParseStringFilename(str, filename, start);
    if (n == nullptr)
        return nullptr;
    UmSymtable *st = UmNode_CompileSymtable(n, filename);
    UmNode_Free(n);
    return st;
}

UmNode *UmParser_SimpleParseStringFlags(const char *str, int start, int flags) {
    return UmParser_SimpleParseStringFlagsFilename(str, "<string>", start, flags);
}

UmNode *UmParser_SimpleParseString(const char *str, int start) {
    return UmParser_SimpleParseStringFlagsFilename(str, "<string>", start, 0);
}

UmNode *UmParser_SimpleParseFileFlags(FILE *fp, const char *filename, int start, int flags) {
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseFileFlags(fp, filename, &_UmParser_Grammar, start, nullptr,
                                        nullptr, &err, flags);
    if (n == nullptr)
        err_input(&err);
    return n;
}

UmNode *UmParser_SimpleParseFile(FILE *fp, const char *filename, int start) {
    return UmParser_SimpleParseFileFlags(fp, filename, start, 0);
}

UmObject *Um_CompileStringFlags(const char *str, const char *filename, int start,
                                UmCompilerFlags *flags) {
    UmNode *n = UmParser_SimpleParseStringFlagsFilename(str, filename, start, parser_flags(flags));
    if (n == nullptr)
        return nullptr;
    // The parser stops after one statement of single input: more would be
    // dropped silently, so it is an error.
    if (start == single_input && UmCompile_CheckSingleSource(n, str, filename) < 0) {
        UmNode_Free(n);
        return nullptr;
    }
    UmObject *co = compile_tree(n, filename, flags);
    UmNode_Free(n);
    return co;
}

UmObject *Um_CompileString(const char *str, const char *filename, int start) {
    return Um_CompileStringFlags(str, filename, start, nullptr);
}

// ---------------------------------------------------------------------------
// Running source in namespaces

UmObject *UmRun_StringFlags(const char *str, int start, UmObject *globals, UmObject *locals,
                            UmCompilerFlags *flags) {
    UmNode *n = UmParser_SimpleParseStringFlags(str, start, parser_flags(flags));
    if (n == nullptr)
        return nullptr;
    return run_node(n, "<string>", globals, locals, flags);
}

UmObject *UmRun_String(const char *str, int start, UmObject *globals, UmObject *locals) {
    UmNode *n = UmParser_SimpleParseString(str, start);
    if (n == nullptr)
        return nullptr;
    return run_node(n, "<string>", globals, locals, nullptr);
}

UmObject *UmRun_FileExFlags(FILE *fp, const char *filename, int start, UmObject *globals,
                            UmObject *locals, int closeit, UmCompilerFlags *flags) {
    UmNode *n = UmParser_SimpleParseFileFlags(fp, filename, start, parser_flags(flags));
    if (closeit)
        fclose(fp);
    if (n == nullptr)
        return nullptr;
    return run_node(n, filename, globals, locals, flags);
}

UmObject *UmRun_File(FILE *fp, const char *filename, int start, UmObject *globals,
                     UmObject *locals) {
    return UmRun_FileExFlags(fp, filename, start, globals, locals, 0, nullptr);
}

UmObject *UmRun_FileEx(FILE *fp, const char *filename, int start, UmObject *globals,
                       UmObject *locals, int closeit) {
    return UmRun_FileExFlags(fp, filename, start, globals, locals, closeit, nullptr);
}

UmObject *UmRun_FileFlags(FILE *fp, const char *filename, int start, UmObject *globals,
                          UmObject *locals, UmCompilerFlags *flags) {
    return UmRun_FileExFlags(fp, filename, start, globals, locals, 0, flags);
}

// ---------------------------------------------------------------------------
// Running in __main__

namespace {

// Whether a script holds compiled code: by its name, or (when the caller
// lets the stream be closed, so that it can be read again) by the first
// two bytes at position 0, which are the low half of the magic.
bool maybe_compiled_file(FILE *fp, const char *filename, int closeit) {
    size_t len = strlen(filename);
    if (len >= 4) {
        const char *ext = filename + len - 4;
        if (strcmp(ext, ".umc") == 0 || strcmp(ext, ".umo") == 0)
            return true;
    }
    if (!closeit || ftell(fp) != 0)
        return false;
    unsigned int halfmagic = (unsigned int)UmImport_GetMagicNumber() & 0xFFFF;
    unsigned char buf[2];
    bool is_compiled = fread(buf, 1, 2, fp) == 2 && ((unsigned int)buf[1] << 8 | buf[0]) == halfmagic;
    rewind(fp);
    return is_compiled;
}

// Runs a compiled file's code in the namespaces; closes the stream.
UmObject *run_compiled_file(FILE *fp, UmObject *globals, UmObject *locals,
                            UmCompilerFlags *flags) {
    long magic = UmMarshal_ReadLongFromFile(fp);
    if (magic != UmImport_GetMagicNumber()) {
        fclose(fp);
        UmErr_SetString(UmExc_RuntimeError, "Bad magic number in .umc file");
        return nullptr;
    }
    (void)UmMarshal_ReadLongFromFile(fp);  // the time stamp
    UmRef v(UmMarshal_ReadLastObjectFromFile(fp));
    fclose(fp);
    if (!v || !UmCode_Check(v.get())) {
        // A damaged file keeps the reader's own error.
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_RuntimeError, "Bad code object in .umc file");
        return nullptr;
    }
    UmObject *result = UmEval_EvalCode(v.get(), globals, locals);
    if (result != nullptr && flags != nullptr)
        flags->cf_flags |= ((UmCodeObject *)v.get())->co_flags & CO_FUTURE_DIVISION;
    return result;
}

// The dict of __main__ (borrowed), or null.
UmObject *main_dict(void) {
    UmObject *m = UmImport_AddModule("__main__");
    return m != nullptr ? UmModule_GetDict(m) : nullptr;
}

// Releases a run's result: 0, or -1 after printing the exception.
int finish_run(UmObject *v) {
    if (v == nullptr) {
        UmErr_Print();
        return -1;
    }
    Um_DECREF(v);
    flush_line();
    return 0;
}

}  // namespace

int UmRun_SimpleFileExFlags(FILE *fp, const char *filename, int closeit,
                            UmCompilerFlags *flags) {
    UmObject *d = main_dict();
    if (d == nullptr)
        return -1;
    if (UmDict_GetItemString(d, "__file__") == nullptr) {
        UmRef f(UmString_FromString(filename));
        if (!f || UmDict_SetItemString(d, "__file__", f.get()) < 0)
            return -1;
    }
    UmObject *v;
    if (maybe_compiled_file(fp, filename, closeit)) {
        if (closeit)
            fclose(fp);
        // Compiled code is read in binary mode.
        fp = UmOS_FOpen(filename, "rb");
        if (fp == nullptr) {
            fprintf(stderr, "umbrix: Can't reopen .umc file\n");
            return -1;
        }
        size_t len = strlen(filename);
        if (len >= 4 && strcmp(filename + len - 4, ".umo") == 0)
            Um_OptimizeFlag = 1;
        v = run_compiled_file(fp, d, d, flags);
    } else {
        v = UmRun_FileExFlags(fp, filename, file_input, d, d, closeit, flags);
    }
    return finish_run(v);
}

int UmRun_SimpleFileEx(FILE *fp, const char *filename, int closeit) {
    return UmRun_SimpleFileExFlags(fp, filename, closeit, nullptr);
}

int UmRun_SimpleFile(FILE *fp, const char *filename) {
    return UmRun_SimpleFileExFlags(fp, filename, 0, nullptr);
}

int UmRun_SimpleStringFlags(const char *command, UmCompilerFlags *flags) {
    UmObject *d = main_dict();
    if (d == nullptr)
        return -1;
    return finish_run(UmRun_StringFlags(command, file_input, d, d, flags));
}

int UmRun_SimpleString(const char *command) { return UmRun_SimpleStringFlags(command, nullptr); }

// ---------------------------------------------------------------------------
// The interactive loop

namespace {

// The prompt text of a sys attribute: its str when that is a str, else "".
// The str is kept in *holder while the prompt is in use.
const char *prompt_text(const char *name, UmRef *holder) {
    UmObject *v = UmSys_GetObject(name);
    if (v == nullptr)
        return "";
    holder->reset(UmObject_Str(v));
    if (!*holder) {
        UmErr_Clear();
        return "";
    }
    if (!UmString_Check(holder->get()))
        return "";
    return UmString_AS_STRING(holder->get());
}

}  // namespace

int UmRun_InteractiveOneFlags(FILE *fp, const char *filename, UmCompilerFlags *flags) {
    UmRef ps1_holder, ps2_holder;
    const char *ps1 = prompt_text("ps1", &ps1_holder);
    const char *ps2 = prompt_text("ps2", &ps2_holder);
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseFileFlags(fp, filename, &_UmParser_Grammar, single_input,
                                        (char *)ps1, (char *)ps2, &err, parser_flags(flags));
    if (n == nullptr) {
        if (err.error == E_EOF) {
            if (err.text != nullptr)
                UmObject_Free(err.text);
            return E_EOF;
        }
        err_input(&err);
        UmErr_Print();
        return err.error;
    }
    UmObject *d = main_dict();
    if (d == nullptr) {
        UmNode_Free(n);
        return -1;
    }
    // The value of an expression statement is shown by sys.displayhook
    // from the compiled code.
    return finish_run(run_node(n, filename, d, d, flags));
}

int UmRun_InteractiveOne(FILE *fp, const char *filename) {
    return UmRun_InteractiveOneFlags(fp, filename, nullptr);
}

int UmRun_InteractiveLoopFlags(FILE *fp, const char *filename, UmCompilerFlags *flags) {
    UmCompilerFlags local_flags;
    if (flags == nullptr) {
        // Future statements typed at the prompt stay in force for the
        // rest of the session.
        local_flags.cf_flags = 0;
        flags = &local_flags;
    }
    static const char *const prompts[][2] = {{"ps1", ">>> "}, {"ps2", "... "}};
    for (const auto &p : prompts) {
        if (UmSys_GetObject(p[0]) == nullptr) {
            UmRef v(UmString_FromString(p[1]));
            if (!v || UmSys_SetObject(p[0], v.get()) != 0)
                UmErr_Clear();
        }
    }
    for (;;) {
        if (UmRun_InteractiveOneFlags(fp, filename, flags) == E_EOF)
            return 0;
    }
}

int UmRun_InteractiveLoop(FILE *fp, const char *filename) {
    return UmRun_InteractiveLoopFlags(fp, filename, nullptr);
}

int Um_FdIsInteractive(FILE *fp, const char *filename) {
    if (isatty(fileno(fp)))
        return 1;
    if (!Um_InteractiveFlag)
        return 0;
    return filename == nullptr || strcmp(filename, "<stdin>") == 0 ||
           strcmp(filename, "???") == 0;
}

int UmRun_AnyFileExFlags(FILE *fp, const char *filename, int closeit, UmCompilerFlags *flags) {
    if (filename == nullptr)
        filename = "???";
    if (Um_FdIsInteractive(fp, filename)) {
        int err = UmRun_InteractiveLoopFlags(fp, filename, flags);
        if (closeit)
            fclose(fp);
        return err;
    }
    return UmRun_SimpleFileExFlags(fp, filename, closeit, flags);
}

int UmRun_AnyFile(FILE *fp, const char *filename) {
    return UmRun_AnyFileExFlags(fp, filename, 0, nullptr);
}

int UmRun_AnyFileEx(FILE *fp, const char *filename, int closeit) {
    return UmRun_AnyFileExFlags(fp, filename, closeit, nullptr);
}

int UmRun_AnyFileFlags(FILE *fp, const char *filename, UmCompilerFlags *flags) {
    return UmRun_AnyFileExFlags(fp, filename, 0, flags);
}

// ---------------------------------------------------------------------------
// Printing uncaught exceptions

namespace {

// A SystemExit ends the process: its value gives the exit status.
__attribute__((noreturn)) void handle_system_exit(void) {
    int exitcode = 0;
    UmObject *exception, *value, *tb;
    UmErr_Fetch(&exception, &value, &tb);
    flush_line();
    fflush(stdout);
    if (value != nullptr && value != Um_None) {
        if (UmInstance_Check(value)) {
            // The instance's code attribute, when it has one, is the value.
            UmObject *code = UmObject_GetAttrString(value, "code");
            if (code != nullptr) {
                Um_DECREF(value);
                value = code;
            } else {
                UmErr_Clear();
            }
        }
        if (value == Um_None) {
            exitcode = 0;
        } else if (UmInt_Check(value)) {
            exitcode = (int)UmInt_AsLong(value);
        } else {
            if (UmObject_Print(value, stderr, UM_PRINT_RAW) != 0)
                UmErr_Clear();
            UmSys_WriteStderr("\n");
            exitcode = 1;
        }
    }
    UmErr_Restore(exception, value, tb);
    UmErr_Clear();
    Um_Exit(exitcode);
}

// The parts of a syntax error: from the (msg, (filename, lineno, offset,
// text)) tuple, or from the instance's attributes. The objects stay alive
// in the holders. false with an error set when a part is missing or of the
// wrong type.
struct SyntaxErrorParts {
    UmRef message;
    UmRef filename_obj;
    UmRef text_obj;
    const char *filename = nullptr;
    int lineno = 0;
    int offset = -1;
    const char *text = nullptr;
};

bool parse_syntax_error(UmObject *err, SyntaxErrorParts *p) {
    if (UmTuple_Check(err)) {
        UmObject *message;
        const char *filename, *text;
        int lineno, offset;
        if (!UmArg_ParseTuple(err, "O(ziiz)", &message, &filename, &lineno, &offset, &text))
            return false;
        p->message = UmRef::borrow(message);
        p->filename = filename;
        p->lineno = lineno;
        p->offset = offset;
        p->text = text;
        return true;
    }
    p->message.reset(UmObject_GetAttrString(err, "msg"));
    if (!p->message)
        return false;
    p->filename_obj.reset(UmObject_GetAttrString(err, "filename"));
    if (!p->filename_obj)
        return false;
    if (p->filename_obj.get() != Um_None) {
        p->filename = UmString_AsString(p->filename_obj.get());
        if (p->filename == nullptr)
            return false;
    }
    UmRef v(UmObject_GetAttrString(err, "lineno"));
    if (!v)
        return false;
    long hold = UmInt_AsLong(v.get());
    if (hold == -1 && UmErr_Occurred())
        return false;
    p->lineno = (int)hold;
    v.reset(UmObject_GetAttrString(err, "offset"));
    if (!v)
        return false;
    if (v.get() == Um_None) {
        p->offset = -1;
    } else {
        hold = UmInt_AsLong(v.get());
        if (hold == -1 && UmErr_Occurred())
            return false;
        p->offset = (int)hold;
    }
    p->text_obj.reset(UmObject_GetAttrString(err, "text"));
    if (!p->text_obj)
        return false;
    if (p->text_obj.get() != Um_None) {
        p->text = UmString_AsString(p->text_obj.get());
        if (p->text == nullptr)
            return false;
    }
    return true;
}

// The offending line of a syntax error, without its indentation, and a
// caret under the offset (counted from 1).
void print_error_text(UmObject *f, int offset, const char *text) {
    if (offset >= 0) {
        if (offset > 0 && (size_t)offset == strlen(text))
            offset--;
        for (;;) {
            const char *nl = strchr(text, '\n');
            if (nl == nullptr || nl - text >= offset)
                break;
            offset -= (int)(nl + 1 - text);
            text = nl + 1;
        }
        while (*text == ' ' || *text == '\t') {
            text++;
            offset--;
        }
    }
    UmFile_WriteString("    ", f);
    UmFile_WriteString(text, f);
    size_t len = strlen(text);
    if (len == 0 || text[len - 1] != '\n')
        UmFile_WriteString("\n", f);
    if (offset == -1)
        return;
    UmFile_WriteString("    ", f);
    // A caret past the end of the line says no more than one at its end;
    // a huge offset of a hand-made exception must not flood the output.
    int spaces = offset - 1;
    if (spaces > (int)len)
        spaces = (int)len;
    char blanks[64];
    memset(blanks, ' ', sizeof blanks - 1);
    blanks[sizeof blanks - 1] = '\0';
    while (spaces > 0) {
        int chunk = spaces < (int)sizeof blanks - 1 ? spaces : (int)sizeof blanks - 1;
        blanks[chunk] = '\0';
        UmFile_WriteString(blanks, f);
        blanks[chunk] = ' ';
        spaces -= chunk;
    }
    UmFile_WriteString("^\n", f);
}

}  // namespace

void UmErr_Display(UmObject *exception, UmObject *value, UmObject *tb) {
    int err = 0;
    UmObject *f = UmSys_GetObject("stderr");
    UmRef v = UmRef::borrow(value);
    flush_line();
    fflush(stdout);
    if (f == nullptr) {
        fprintf(stderr, "lost sys.stderr\n");
        return;
    }
    // The stream stays alive while it is written to.
    UmRef fkeep = UmRef::borrow(f);
    if (tb != nullptr && tb != Um_None) {
        err = UmTraceBack_Print(tb, f);
    }
    if (err == 0 && v && UmObject_HasAttrString(v.get(), "print_file_and_line")) {
        SyntaxErrorParts parts;
        if (!parse_syntax_error(v.get(), &parts)) {
            UmErr_Clear();
        } else {
            char buf[16];
            UmFile_WriteString("  File \"", f);
            UmFile_WriteString(parts.filename != nullptr ? parts.filename : "<string>", f);
            UmFile_WriteString("\", line ", f);
            UmOS_snprintf(buf, sizeof buf, "%d", parts.lineno);
            UmFile_WriteString(buf, f);
            UmFile_WriteString("\n", f);
            if (parts.text != nullptr)
                print_error_text(f, parts.offset, parts.text);
            // The message takes the place of the value.
            v = std::move(parts.message);
            if (UmErr_Occurred())
                err = -1;
        }
    }
    if (err != 0) {
        // Nothing more once a write failed.
    } else if (exception != nullptr && UmClass_Check(exception)) {
        UmClassObject *exc = (UmClassObject *)exception;
        UmObject *className = exc->cl_name;
        UmObject *moduleName = UmDict_GetItemString(exc->cl_dict, "__module__");
        if (moduleName == nullptr) {
            err = UmFile_WriteString("<unknown>", f);
        } else if (UmString_Check(moduleName) &&
                   strcmp(UmString_AS_STRING(moduleName), "exceptions") != 0) {
            err = UmFile_WriteString(UmString_AS_STRING(moduleName), f);
            if (err == 0)
                err = UmFile_WriteString(".", f);
        }
        if (err == 0) {
            if (className == nullptr)
                err = UmFile_WriteString("<unknown>", f);
            else
                err = UmFile_WriteObject(className, f, UM_PRINT_RAW);
        }
    } else if (exception != nullptr) {
        err = UmFile_WriteObject(exception, f, UM_PRINT_RAW);
    }
    if (err == 0 && v && v.get() != Um_None) {
        UmRef s(UmObject_Str(v.get()));
        if (!s) {
            // A value whose str fails (a unicode message that the default
            // encoding cannot encode, say) leaves the name alone on its
            // line; the line is still ended, so that what follows on the
            // stream does not run on after it.
            UmErr_Clear();
        } else {
            // No colon before a value whose str is empty.
            if (!UmString_Check(s.get()) || UmString_GET_SIZE(s.get()) != 0)
                err = UmFile_WriteString(": ", f);
            if (err == 0)
                err = UmFile_WriteObject(s.get(), f, UM_PRINT_RAW);
        }
    }
    if (err == 0)
        err = UmFile_WriteString("\n", f);
    // The printer never raises.
    if (err != 0)
        UmErr_Clear();
}

void UmErr_PrintEx(int set_sys_last_vars) {
    if (UmErr_ExceptionMatches(UmExc_SystemExit))
        handle_system_exit();
    UmObject *exception, *v, *tb;
    UmErr_Fetch(&exception, &v, &tb);
    if (exception == nullptr)
        return;
    UmErr_NormalizeException(&exception, &v, &tb);
    UmRef exception_ref(exception), v_ref(v), tb_ref(tb);
    if (exception == nullptr)
        return;
    if (set_sys_last_vars) {
        if (UmSys_SetObject("last_type", exception) != 0 ||
            UmSys_SetObject("last_value", v) != 0 || UmSys_SetObject("last_traceback", tb) != 0)
            UmErr_Clear();
    }
    UmRef hook = UmRef::borrow(UmSys_GetObject("excepthook"));
    if (!hook) {
        UmSys_WriteStderr("sys.excepthook is missing\n");
        UmErr_Display(exception, v, tb);
        return;
    }
    UmRef args(UmTuple_Pack(3, exception, v != nullptr ? v : Um_None,
                            tb != nullptr ? tb : Um_None));
    UmRef result(args ? UmEval_CallObject(hook.get(), args.get()) : nullptr);
    if (result)
        return;
    if (UmErr_ExceptionMatches(UmExc_SystemExit))
        handle_system_exit();
    UmObject *exception2, *v2, *tb2;
    UmErr_Fetch(&exception2, &v2, &tb2);
    UmErr_NormalizeException(&exception2, &v2, &tb2);
    UmRef e2(exception2), v2_ref(v2), tb2_ref(tb2);
    flush_line();
    fflush(stdout);
    UmSys_WriteStderr("Error in sys.excepthook:\n");
    UmErr_Display(exception2, v2, tb2);
    UmSys_WriteStderr("\nOriginal exception was:\n");
    UmErr_Display(exception, v, tb);
}

void UmErr_Print(void) { UmErr_PrintEx(1); }
