// Interactive line input through a replaceable reader: the stdio reader by
// default, the line editor once the readline module is loaded. The
// interpreter lock is released while the user types; a second lock keeps
// two threads from reading at once.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "Umbrix.h"
#include "intrcheck.h"
#include "parsetok.h"

extern "C" {

char *(*UmOS_ReadlineFunctionPointer)(FILE *, FILE *, char *) = nullptr;
int (*UmOS_InputHook)(void) = nullptr;
UmThreadState *_UmOS_ReadlineTState = nullptr;

}  // extern "C"

namespace {

UmThreadLock readline_lock = nullptr;

enum ReadResult { READ_OK, READ_EOF, READ_INTERRUPTED, READ_ERROR };

// One physical read of at most n bytes. A signal that arrives during the
// read runs its handler with the interpreter lock held.
ReadResult my_fgets(char *buf, int len, FILE *fp) {
    if (UmOS_InputHook != nullptr)
        (void)(UmOS_InputHook)();
    errno = 0;
    if (fgets(buf, len, fp) != nullptr)
        return READ_OK;
    if (feof(fp))
        return READ_EOF;
    if (errno == EINTR) {
        UmEval_RestoreThread(_UmOS_ReadlineTState);
        int s = UmErr_CheckSignals();
        UmEval_SaveThread();
        if (s < 0)
            return READ_INTERRUPTED;
    }
    if (UmOS_InterruptOccurred())
        return READ_INTERRUPTED;
    return READ_ERROR;
}

// Sets an error from inside line input, where the interpreter lock is not
// held.
void set_error_unlocked(UmObject *type, const char *msg) {
    if (_UmOS_ReadlineTState != nullptr)
        UmEval_RestoreThread(_UmOS_ReadlineTState);
    if (msg == nullptr)
        UmErr_NoMemory();
    else
        UmErr_SetString(type, msg);
    if (_UmOS_ReadlineTState != nullptr)
        UmEval_SaveThread();
}

}  // namespace

extern "C" {

char *UmOS_StdioReadline(FILE *sys_stdin, FILE *sys_stdout, char *prompt) {
    size_t n = 100;
    char *p = (char *)malloc(n);
    if (p == nullptr)
        return nullptr;
    fflush(sys_stdout);
    if (prompt != nullptr)
        fprintf(stderr, "%s", prompt);
    fflush(stderr);
    // A terminal's end of input (Ctrl-D) ends one input, not the stream:
    // the C library keeps the stream at end of file once it has seen one,
    // so the mark is cleared before each new read. Text ended by it without
    // a newline is followed by one end of input first, which completes it.
    static bool text_ended_by_eof = false;
    if (isatty(fileno(sys_stdin)) && !text_ended_by_eof)
        clearerr(sys_stdin);
    text_ended_by_eof = false;
    switch (my_fgets(p, (int)n, sys_stdin)) {
    case READ_OK:
        break;
    case READ_INTERRUPTED:
        free(p);
        return nullptr;
    case READ_EOF:
    case READ_ERROR:
        p[0] = '\0';
        break;
    }
    n = strlen(p);
    while (n > 0 && p[n - 1] != '\n') {
        size_t incr = n + 2;
        if (incr > INT_MAX) {
            set_error_unlocked(UmExc_OverflowError, "input line too long");
            free(p);
            return nullptr;
        }
        char *np = (char *)realloc(p, n + incr);
        if (np == nullptr) {
            set_error_unlocked(UmExc_MemoryError, nullptr);
            free(p);
            return nullptr;
        }
        p = np;
        ReadResult r = my_fgets(p + n, (int)incr, sys_stdin);
        if (r == READ_INTERRUPTED) {
            free(p);
            return nullptr;
        }
        if (r != READ_OK)
            break;
        n += strlen(p + n);
    }
    text_ended_by_eof = n > 0 && p[n - 1] != '\n' && feof(sys_stdin);
    char *shrunk = (char *)realloc(p, n + 1);
    return shrunk != nullptr ? shrunk : p;
}

char *UmOS_Readline(FILE *sys_stdin, FILE *sys_stdout, char *prompt) {
    if (_UmOS_ReadlineTState != nullptr && _UmOS_ReadlineTState == UmThreadState_GET()) {
        UmErr_SetString(UmExc_RuntimeError, "can't re-enter readline");
        return nullptr;
    }
    if (UmOS_ReadlineFunctionPointer == nullptr)
        UmOS_ReadlineFunctionPointer = UmOS_StdioReadline;
    if (readline_lock == nullptr) {
        readline_lock = UmThread_AllocateLock();
        if (readline_lock == nullptr) {
            UmErr_NoMemory();
            return nullptr;
        }
    }
    _UmOS_ReadlineTState = UmThreadState_GET();
    UmThreadState *saved = UmEval_SaveThread();
    UmThread_AcquireLock(readline_lock, 1);

    char *rv;
    if (!isatty(fileno(sys_stdin)) || !isatty(fileno(sys_stdout)))
        rv = UmOS_StdioReadline(sys_stdin, sys_stdout, prompt);
    else
        rv = (*UmOS_ReadlineFunctionPointer)(sys_stdin, sys_stdout, prompt);

    UmEval_RestoreThread(saved);
    UmThread_ReleaseLock(readline_lock);
    _UmOS_ReadlineTState = nullptr;
    return rv;
}

}  // extern "C"
