// The readline module: line editing, history and completion for the
// interactive prompt over GNU Readline. Importing it installs its line
// reader in UmOS_ReadlineFunctionPointer.
//
// The reader drives the library through its callback interface: it waits
// for input itself (through _UmOS_Select, so that other threads run and a
// signal ends the wait) and hands the library one character at a time. A
// Ctrl-C therefore never jumps out of the library: the signal's handler
// runs when the wait ends, and when it raises (KeyboardInterrupt) the
// library is told to drop the line and the reader reports the
// interruption. The completer and the start-up hook are script functions;
// the library calls them with the interpreter lock released, so each takes
// the lock back with the thread state recorded when it was set.
#define UM_SOURCE_FILE "Modules/readlinemodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "parsetok.h"
#include "umsignal.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include <readline/history.h>
#include <readline/readline.h>

namespace {

// The number of lines kept when the history file is written; negative:
// no truncation.
int history_length_limit = -1;

// A script hook with the thread state to take the lock back with.
struct Hook {
    UmObject *function = nullptr;
    UmThreadState *tstate = nullptr;
};

Hook completer;
Hook startup_hook;

// The start and end of the text being completed. Kept as plain ints: the
// library sets them with the interpreter lock released.
int completion_begin = 0;
int completion_end = 0;

// ---------------------------------------------------------------------------
// The character-type locale: the library reads multibyte input by the
// environment's locale, the interpreter keeps its own.

class SavedCtype {
public:
    SavedCtype() {
        const char *current = setlocale(LC_CTYPE, nullptr);
        saved_ = current != nullptr ? strdup(current) : nullptr;
        if (current != nullptr && saved_ == nullptr)
            Um_FatalError("not enough memory to save locale");
    }
    ~SavedCtype() {
        if (saved_ != nullptr)
            setlocale(LC_CTYPE, saved_);
        free(saved_);
    }
    SavedCtype(const SavedCtype &) = delete;
    SavedCtype &operator=(const SavedCtype &) = delete;

private:
    char *saved_;
};

// ---------------------------------------------------------------------------
// Hooks called by the library (interpreter lock released)

// Calls a hook's function with the lock taken back through its thread
// state; a new reference, or null with the error cleared.
UmObject *call_hook(Hook &hook, const char *format, ...) {
    UmEval_RestoreThread(hook.tstate);
    va_list va;
    va_start(va, format);
    UmRef args(Um_VaBuildValue(format, va));
    va_end(va);
    UmObject *result = args ? UmEval_CallObject(hook.function, args.get()) : nullptr;
    if (result == nullptr)
        UmErr_Clear();
    return result;
}

// Gives the lock up again after call_hook, remembering the thread state.
void release_hook(Hook &hook) { hook.tstate = UmEval_SaveThread(); }

int on_startup_hook(void) {
    if (startup_hook.function == nullptr)
        return 0;
    int result = 0;
    UmObject *r = call_hook(startup_hook, "()");
    if (r != nullptr) {
        result = r == Um_None ? 0 : static_cast<int>(UmInt_AsLong(r));
        if (result == -1 && UmErr_Occurred()) {
            UmErr_Clear();
            result = 0;
        }
        Um_DECREF(r);
    }
    release_hook(startup_hook);
    return result;
}

// The next match of the completer for `text`, or null when there is none;
// the library frees what it gets.
char *on_completion(const char *text, int state) {
    if (completer.function == nullptr)
        return nullptr;
    char *match = nullptr;
    // Matches come from the script only; no file-name completion after.
    rl_attempted_completion_over = 1;
    UmObject *r = call_hook(completer, "si", text, state);
    if (r != nullptr) {
        if (UmString_Check(r))
            match = strdup(UmString_AS_STRING(r));
        Um_DECREF(r);
    }
    release_hook(completer);
    return match;
}

char **flex_complete(const char *text, int start, int end) {
    // The library sets its defaults again before each completion: nothing
    // is to be appended after a match.
    rl_completion_append_character = '\0';
    completion_begin = start;
    completion_end = end;
    return rl_completion_matches(text, on_completion);
}

// ---------------------------------------------------------------------------
// The line reader

// What the callback interface delivered for the current line.
bool line_complete;
char *completed_line;

void line_handler(char *line) {
    rl_callback_handler_remove();
    completed_line = line;
    line_complete = true;
}

// Reads one line through the callback interface. Returns the library's
// line (null at end of input); *interrupted is set when a signal handler
// raised while waiting, with its exception pending.
char *read_line_until_enter_or_signal(char *prompt, bool *interrupted) {
    *interrupted = false;
    line_complete = false;
    completed_line = nullptr;
    rl_callback_handler_install(prompt, line_handler);
    int fd = fileno(rl_instream);
    while (!line_complete) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        // With an input hook the wait is cut into pieces so that it runs
        // regularly.
        long long timeout = UmOS_InputHook != nullptr ? 100000 : -1;
        int n = _UmOS_Select(fd + 1, &readable, nullptr, nullptr, timeout);
        if (UmOS_InputHook != nullptr)
            (void)UmOS_InputHook();
        if (n > 0) {
            rl_callback_read_char();
            continue;
        }
        if (n == 0)
            continue;
        if (errno == EINTR) {
            UmEval_RestoreThread(_UmOS_ReadlineTState);
            int s = UmErr_CheckSignals();
            UmEval_SaveThread();
            if (s < 0) {
                // The line is dropped; the library puts the terminal back.
                rl_free_line_state();
                rl_callback_sigcleanup();
                rl_cleanup_after_signal();
                rl_callback_handler_remove();
                *interrupted = true;
                return nullptr;
            }
            continue;
        }
        // The input cannot be waited for: end of input.
        rl_callback_handler_remove();
        return nullptr;
    }
    return completed_line;
}

// The text of the last history entry ("" when there is none).
bool equals_last_history_entry(const char *line) {
    HISTORY_STATE *state = history_get_history_state();
    bool same = false;
    if (state != nullptr) {
        if (state->length > 0) {
            HIST_ENTRY *last = history_get(history_base + state->length - 1);
            same = last != nullptr && last->line != nullptr && strcmp(last->line, line) == 0;
        }
        free(state);
    }
    return same;
}

// The reader installed in UmOS_ReadlineFunctionPointer (called with the
// interpreter lock released): a malloc'd line that ends in "\n", "" at the
// end of input, or null when a signal interrupted the input.
char *call_readline(FILE *sys_stdin, FILE *sys_stdout, char *prompt) {
    SavedCtype saved;
    setlocale(LC_CTYPE, "");
    if (sys_stdin != rl_instream || sys_stdout != rl_outstream) {
        rl_instream = sys_stdin;
        rl_outstream = sys_stdout;
        rl_prep_terminal(1);
    }
    bool interrupted;
    char *line = read_line_until_enter_or_signal(prompt, &interrupted);
    if (interrupted)
        return nullptr;
    if (line == nullptr) {
        char *empty = static_cast<char *>(UmMem_Malloc(1));
        if (empty != nullptr)
            empty[0] = '\0';
        return empty;
    }
    size_t n = strlen(line);
    if (n > 0 && !equals_last_history_entry(line))
        add_history(line);
    char *p = static_cast<char *>(UmMem_Malloc(n + 2));
    if (p != nullptr) {
        memcpy(p, line, n);
        p[n] = '\n';
        p[n + 1] = '\0';
    }
    free(line);
    return p;
}

// ---------------------------------------------------------------------------
// Module functions

UmObject *parse_and_bind(UmObject *, UmObject *args) {
    char *s;
    if (!UmArg_ParseTuple(args, "s:parse_and_bind", &s))
        return nullptr;
    // The library may change the line it parses.
    char *copy = strdup(s);
    if (copy == nullptr)
        return UmErr_NoMemory();
    rl_parse_and_bind(copy);
    free(copy);
    Um_RETURN_NONE;
}

UmObject *get_line_buffer(UmObject *, UmObject *) {
    return UmString_FromString(rl_line_buffer != nullptr ? rl_line_buffer : "");
}

UmObject *insert_text(UmObject *, UmObject *args) {
    char *s;
    if (!UmArg_ParseTuple(args, "s:insert_text", &s))
        return nullptr;
    rl_insert_text(s);
    Um_RETURN_NONE;
}

UmObject *redisplay(UmObject *, UmObject *) {
    rl_redisplay();
    Um_RETURN_NONE;
}

// The library's result of a file operation: None, or IOError from the
// error number it returned.
UmObject *file_result(int err) {
    if (err != 0) {
        errno = err;
        return UmErr_SetFromErrno(UmExc_IOError);
    }
    Um_RETURN_NONE;
}

UmObject *read_init_file(UmObject *, UmObject *args) {
    char *s = nullptr;
    if (!UmArg_ParseTuple(args, "|z:read_init_file", &s))
        return nullptr;
    return file_result(rl_read_init_file(s));
}

UmObject *read_history_file(UmObject *, UmObject *args) {
    char *s = nullptr;
    if (!UmArg_ParseTuple(args, "|z:read_history_file", &s))
        return nullptr;
    return file_result(read_history(s));
}

UmObject *write_history_file(UmObject *, UmObject *args) {
    char *s = nullptr;
    if (!UmArg_ParseTuple(args, "|z:write_history_file", &s))
        return nullptr;
    // Only the calls' results count: errno may be left over from inside
    // the library (ENOENT for a file that is new).
    int err = write_history(s);
    if (err == 0 && history_length_limit >= 0)
        err = history_truncate_file(s, history_length_limit);
    return file_result(err);
}

UmObject *get_history_item(UmObject *, UmObject *args) {
    int index;
    if (!UmArg_ParseTuple(args, "i:index", &index))
        return nullptr;
    HIST_ENTRY *entry = history_get(index);
    if (entry == nullptr)
        Um_RETURN_NONE;
    return UmString_FromString(entry->line);
}

UmObject *get_current_history_length(UmObject *, UmObject *) {
    HISTORY_STATE *state = history_get_history_state();
    int length = 0;
    if (state != nullptr) {
        length = state->length;
        free(state);
    }
    return UmInt_FromLong(length);
}

UmObject *set_history_length(UmObject *, UmObject *args) {
    int length = history_length_limit;
    if (!UmArg_ParseTuple(args, "i:set_history_length", &length))
        return nullptr;
    history_length_limit = length;
    Um_RETURN_NONE;
}

UmObject *get_history_length(UmObject *, UmObject *) {
    return UmInt_FromLong(history_length_limit);
}

// set_completer and set_startup_hook: no argument or None removes the
// hook; a callable becomes it, with the caller's thread state.
UmObject *set_hook(const char *name, Hook *hook, UmObject *args) {
    char buf[80];
    UmOS_snprintf(buf, sizeof buf, "|O:set_%.50s", name);
    UmObject *function = Um_None;
    if (!UmArg_ParseTuple(args, buf, &function))
        return nullptr;
    if (function == Um_None) {
        Um_XDECREF(hook->function);
        hook->function = nullptr;
        hook->tstate = nullptr;
    } else if (UmCallable_Check(function)) {
        UmObject *old = hook->function;
        Um_INCREF(function);
        hook->function = function;
        Um_XDECREF(old);
        hook->tstate = UmThreadState_GET();
    } else {
        UmOS_snprintf(buf, sizeof buf, "set_%.50s(func): argument not callable", name);
        UmErr_SetString(UmExc_TypeError, buf);
        return nullptr;
    }
    Um_RETURN_NONE;
}

UmObject *set_completer(UmObject *, UmObject *args) { return set_hook("completer", &completer, args); }

UmObject *set_startup_hook(UmObject *, UmObject *args) {
    return set_hook("startup_hook", &startup_hook, args);
}

UmObject *get_completer(UmObject *, UmObject *) {
    if (completer.function == nullptr)
        Um_RETURN_NONE;
    Um_INCREF(completer.function);
    return completer.function;
}

UmObject *get_begidx(UmObject *, UmObject *) { return UmInt_FromLong(completion_begin); }

UmObject *get_endidx(UmObject *, UmObject *) { return UmInt_FromLong(completion_end); }

UmObject *set_completer_delims(UmObject *, UmObject *args) {
    char *delims;
    if (!UmArg_ParseTuple(args, "s:set_completer_delims", &delims))
        return nullptr;
    char *copy = strdup(delims);
    if (copy == nullptr)
        return UmErr_NoMemory();
    // The start-up delimiters are a heap copy too, so the old string can
    // always be freed.
    free(const_cast<char *>(rl_completer_word_break_characters));
    rl_completer_word_break_characters = copy;
    Um_RETURN_NONE;
}

UmObject *get_completer_delims(UmObject *, UmObject *) {
    return UmString_FromString(rl_completer_word_break_characters != nullptr
                                   ? rl_completer_word_break_characters
                                   : "");
}

UmObject *add_history_item(UmObject *, UmObject *args) {
    char *line;
    if (!UmArg_ParseTuple(args, "s:add_history", &line))
        return nullptr;
    add_history(line);
    Um_RETURN_NONE;
}

// Frees a history entry the library gave back, with its line and data.
void free_entry(HIST_ENTRY *entry) {
    histdata_t data = free_history_entry(entry);
    free(data);
}

UmObject *remove_history_item(UmObject *, UmObject *args) {
    int pos;
    if (!UmArg_ParseTuple(args, "i:remove_history", &pos))
        return nullptr;
    if (pos < 0) {
        UmErr_SetString(UmExc_ValueError, "History index cannot be negative");
        return nullptr;
    }
    HIST_ENTRY *entry = remove_history(pos);
    if (entry == nullptr)
        return UmErr_Format(UmExc_ValueError, "No history item at position %d", pos);
    free_entry(entry);
    Um_RETURN_NONE;
}

UmObject *replace_history_item(UmObject *, UmObject *args) {
    int pos;
    char *line;
    if (!UmArg_ParseTuple(args, "is:replace_history", &pos, &line))
        return nullptr;
    if (pos < 0) {
        UmErr_SetString(UmExc_ValueError, "History index cannot be negative");
        return nullptr;
    }
    HIST_ENTRY *old = replace_history_entry(pos, line, nullptr);
    if (old == nullptr)
        return UmErr_Format(UmExc_ValueError, "No history item at position %d", pos);
    free_entry(old);
    Um_RETURN_NONE;
}

UmObject *clear_history_items(UmObject *, UmObject *) {
    clear_history();
    Um_RETURN_NONE;
}

#define RL_FUNCTION(f) UmCFunction_CAST(f)

UmMethodDef readline_methods[] = {
    {"parse_and_bind", RL_FUNCTION(parse_and_bind), METH_VARARGS,
     "parse_and_bind(string) -> None\nParse and execute single line of a readline init file."},
    {"get_line_buffer", RL_FUNCTION(get_line_buffer), METH_NOARGS,
     "get_line_buffer() -> string\nreturn the current contents of the line buffer."},
    {"insert_text", RL_FUNCTION(insert_text), METH_VARARGS,
     "insert_text(string) -> None\nInsert text into the command line."},
    {"redisplay", RL_FUNCTION(redisplay), METH_NOARGS,
     "redisplay() -> None\nChange what's displayed on the screen to reflect the current\n"
     "contents of the line buffer."},
    {"read_init_file", RL_FUNCTION(read_init_file), METH_VARARGS,
     "read_init_file([filename]) -> None\nParse a readline initialization file.\n"
     "The default filename is the last filename used."},
    {"read_history_file", RL_FUNCTION(read_history_file), METH_VARARGS,
     "read_history_file([filename]) -> None\nLoad a readline history file.\n"
     "The default filename is ~/.history."},
    {"write_history_file", RL_FUNCTION(write_history_file), METH_VARARGS,
     "write_history_file([filename]) -> None\nSave a readline history file.\n"
     "The default filename is ~/.history."},
    {"get_history_item", RL_FUNCTION(get_history_item), METH_VARARGS,
     "get_history_item() -> string\nreturn the current contents of history item at index."},
    {"get_current_history_length", RL_FUNCTION(get_current_history_length), METH_NOARGS,
     "get_current_history_length() -> integer\n"
     "return the current (not the maximum) length of history."},
    {"set_history_length", RL_FUNCTION(set_history_length), METH_VARARGS,
     "set_history_length(length) -> None\n"
     "set the maximal number of items which will be written to\n"
     "the history file. A negative length is used to inhibit\n"
     "history truncation."},
    {"get_history_length", RL_FUNCTION(get_history_length), METH_NOARGS,
     "get_history_length() -> int\n"
     "return the maximum number of items that will be written to\n"
     "the history file."},
    {"set_completer", RL_FUNCTION(set_completer), METH_VARARGS,
     "set_completer([function]) -> None\n"
     "Set or remove the completer function.\n"
     "The function is called as function(text, state),\n"
     "for state in 0, 1, 2, ..., until it returns a non-string.\n"
     "It should return the next possible completion starting with 'text'."},
    {"get_completer", RL_FUNCTION(get_completer), METH_NOARGS,
     "get_completer() -> function\n\nReturns current completer function."},
    {"get_begidx", RL_FUNCTION(get_begidx), METH_NOARGS,
     "get_begidx() -> int\nget the beginning index of the readline tab-completion scope"},
    {"get_endidx", RL_FUNCTION(get_endidx), METH_NOARGS,
     "get_endidx() -> int\nget the ending index of the readline tab-completion scope"},
    {"set_completer_delims", RL_FUNCTION(set_completer_delims), METH_VARARGS,
     "set_completer_delims(string) -> None\nset the readline word delimiters for tab-completion"},
    {"add_history", RL_FUNCTION(add_history_item), METH_VARARGS,
     "add_history(string) -> None\nadd a line to the history buffer"},
    {"remove_history_item", RL_FUNCTION(remove_history_item), METH_VARARGS,
     "remove_history_item(pos) -> None\nremove history item given by its position"},
    {"replace_history_item", RL_FUNCTION(replace_history_item), METH_VARARGS,
     "replace_history_item(pos, line) -> None\n"
     "replaces history item given by its position with contents of line"},
    {"get_completer_delims", RL_FUNCTION(get_completer_delims), METH_NOARGS,
     "get_completer_delims() -> string\nget the readline word delimiters for tab-completion"},
    {"set_startup_hook", RL_FUNCTION(set_startup_hook), METH_VARARGS,
     "set_startup_hook([function]) -> None\n"
     "Set or remove the startup_hook function.\n"
     "The function is called with no arguments just\n"
     "before readline prints the first prompt."},
    {"clear_history", RL_FUNCTION(clear_history_items), METH_NOARGS,
     "clear_history() -> None\nClear the current readline history."},
    {nullptr, nullptr, 0, nullptr},
};

// The library is set up once per process; a second initialisation of the
// module only makes the module again.
bool library_ready = false;

void setup_library() {
    SavedCtype saved;
    using_history();
    rl_readline_name = const_cast<char *>("umbrix");
    // TAB inserts a tab; ESC TAB and ESC ESC complete (TAB too, after
    // parse_and_bind('tab: complete')).
    rl_bind_key('\t', rl_insert);
    rl_bind_key_in_map('\t', rl_complete, emacs_meta_keymap);
    rl_bind_key_in_map('\033', rl_complete, emacs_meta_keymap);
    rl_startup_hook = on_startup_hook;
    rl_attempted_completion_function = flex_complete;
    rl_completer_word_break_characters = strdup(" \t\n`~!@#$%^&*()-=+[{]}\\|;:'\",<>/?");
    rl_completion_append_character = '\0';
    completion_begin = completion_end = 0;
    rl_initialize();
}

int install_reader(UmObject *) {
    UmOS_ReadlineFunctionPointer = call_readline;
    if (!library_ready) {
        setup_library();
        library_ready = true;
    }
    return 0;
}

const UmModuleSpec readline_module = {
    .name = "readline",
    .doc = "Importing this module enables command line editing using GNU readline.",
    .methods = readline_methods,
    .init = install_reader,
};

}  // namespace

extern "C" void initreadline(void) { _UmModule_FromSpec(readline_module); }
