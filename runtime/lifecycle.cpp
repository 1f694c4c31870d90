// The interpreter's life cycle: the flags, start-up and finalisation in
// their fixed order, native exit functions, the program name and home, the
// cached warnings module, the platform signal-action helpers and the
// fatal-error exit.
#include "Umbrix.h"
#include "grammar.h"
#include "umref.hpp"
#include "umsignal.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The signal module sets up and takes down signal handling; without it
// there is none to install.
extern "C" void UmOS_InitInterrupts(void) __attribute__((weak));
// Both symbols are weak, so one that is not linked has a null address; that is what the tests
// before the two calls look at.
extern "C" void UmOS_FiniInterrupts(void) __attribute__((weak));

extern "C" {
// Um_InitializeEx reads these flags while it runs, so an embedding program sets them before that
// call. The environment can then still raise the debug, verbose and optimize flags, unless
// Um_IgnoreEnvironmentFlag is set.
int Um_DebugFlag = 0;
int Um_VerboseFlag = 0;
int Um_InteractiveFlag = 0;
int Um_OptimizeFlag = 0;
int Um_NoSiteFlag = 0;
int Um_UseClassExceptionsFlag = 1;
int Um_FrozenFlag = 0;
int Um_TabcheckFlag = 0;
int Um_UnicodeFlag = 0;
int Um_IgnoreEnvironmentFlag = 0;
int Um_DivisionWarningFlag = 0;
int _Um_QnewFlag = 0;
}

namespace {

// Set at the very start of start-up and cleared early in finalisation, so a nested or repeated
// call of either one returns at once.
int initialized = 0;
// Only the pointer is kept, here and in default_home, so a string passed to the setters must stay
// valid for as long as the getters may return it.
char *progname = (char *)"umbrix";
char *default_home = nullptr;

// Imported at the end of start-up; owned, or null when that import failed.
UmObject *warnings_module = nullptr;

constexpr int kNExitFuncs = 32;
// Used as a stack: nexitfuncs is both the number of entries and the next free slot.
void (*exitfuncs[kNExitFuncs])(void);
int nexitfuncs = 0;

// An environment variable that is set and not empty raises the flag to its
// decimal value, and to at least 1; it never lowers the flag.
void add_flag(int *flag, const char *envs) {
    // With the flag at 1, "3" gives 3. With the flag at 0, "yes" parses as 0 and the second test
    // makes it 1, as it does for "0".
    int env = atoi(envs);
    if (*flag < env)
        *flag = env;
    if (*flag < 1)
        *flag = 1;
}

void raise_flag_from_env(int *flag, const char *name) {
    const char *p = getenv(name);
    if (p != nullptr && *p != '\0')
        add_flag(flag, p);
}

// The __main__ module with __builtins__ in its dict; a failure is fatal.
void init_main(void) {
    UmObject *m = UmImport_AddModule("__main__");
    if (m == nullptr)
        Um_FatalError("can't create __main__ module");
    UmObject *d = UmModule_GetDict(m);
    // A null dict also enters this branch, where it ends in the fatal error below. A __builtins__
    // that is already present is left alone.
    if (d == nullptr || UmDict_GetItemString(d, "__builtins__") == nullptr) {
        UmObject *bimod = UmImport_ImportModule("__builtin__");
        if (d == nullptr || bimod == nullptr ||
            UmDict_SetItemString(d, "__builtins__", bimod) != 0)
            Um_FatalError("can't add __builtins__ to __main__");
        Um_DECREF(bimod);
    }
}

// The site step of start-up: a failing `import site` is reported on
// sys.stderr and start-up goes on.
void import_site(void) {
    UmObject *m = UmImport_ImportModule("site");
    if (m != nullptr) {
        Um_DECREF(m);
        return;
    }
    UmObject *f = UmSys_GetObject("stderr");
    if (Um_VerboseFlag) {
        UmFile_WriteString("'import site' failed; traceback:\n", f);
        UmErr_PrintEx(1);
    } else {
        UmFile_WriteString("'import site' failed; use -v for traceback\n", f);
        // The error must not stay pending: Um_NewInterpreter takes one left after this step as a
        // failed creation.
        UmErr_Clear();
    }
}

// The script's exit function runs once, while the interpreter still counts
// as initialised. It is taken out of sys first, so that a SystemExit from it
// (which finalises from the exception printer) does not run it again.
void call_sys_exitfunc(void) {
    UmObject *exitfunc = UmSys_GetObject("exitfunc");
    if (exitfunc == nullptr)
        return;
    // Removing the entry from sys may drop the last other reference, so one is held here until the
    // call has returned.
    Um_INCREF(exitfunc);
    UmSys_SetObject("exitfunc", nullptr);
    UmObject *res = UmEval_CallObject(exitfunc, nullptr);
    if (res == nullptr) {
        // A SystemExit is an ordinary way to leave, so it gets no heading, but it still goes to
        // the printer below.
        if (!UmErr_ExceptionMatches(UmExc_SystemExit))
            UmSys_WriteStderr("Error in sys.exitfunc:\n");
        UmErr_PrintEx(1);
    }
    Um_XDECREF(res);
    Um_DECREF(exitfunc);
    if (Um_FlushLine())
        UmErr_Clear();
}

void call_ll_exitfuncs(void) {
    // The last function registered runs first. The count drops before the call, so a running
    // function is already off the stack, and one that it registers itself is run next.
    while (nexitfuncs > 0)
        (*exitfuncs[--nexitfuncs])();
    fflush(stdout);
    fflush(stderr);
}

}  // namespace

// Does not return, and callers rely on that: they use the pointer they have just tested with no
// further check.
void Um_FatalError(const char *msg) {
    fprintf(stderr, "Fatal Umbrix error: %s\n", msg);
    fflush(stderr);
    abort();
}

int Um_IsInitialized(void) { return initialized; }

void Um_InitializeEx(int install_signals) {
    if (initialized)
        return;
    // Set before the work is done, so that code run during start-up, such as the site import,
    // cannot start it a second time.
    initialized = 1;

    if (!Um_IgnoreEnvironmentFlag) {
        raise_flag_from_env(&Um_DebugFlag, "UMBRIXDEBUG");
        raise_flag_from_env(&Um_VerboseFlag, "UMBRIXVERBOSE");
        raise_flag_from_env(&Um_OptimizeFlag, "UMBRIXOPTIMIZE");
    }

    UmInterpreterState *interp = UmInterpreterState_New();
    if (interp == nullptr)
        Um_FatalError("Um_Initialize: can't make first interpreter");
    UmThreadState *tstate = UmThreadState_New(interp);
    if (tstate == nullptr)
        Um_FatalError("Um_Initialize: can't make first thread");
    UmThreadState_Swap(tstate);

    _Um_ReadyTypes();

    if (!_UmFrame_Init())
        Um_FatalError("Um_Initialize: can't init frames");

    if (!_UmInt_Init())
        Um_FatalError("Um_Initialize: can't init ints");

    interp->modules = UmDict_New();
    if (interp->modules == nullptr)
        Um_FatalError("Um_Initialize: can't make modules dictionary");

    _UmUnicode_Init();

    {
        UmObject *bimod = _UmBuiltin_Init();
        if (bimod == nullptr)
            Um_FatalError("Um_Initialize: can't initialize __builtin__");
        interp->builtins = UmModule_GetDict(bimod);
        if (interp->builtins == nullptr)
            Um_FatalError("Um_Initialize: can't initialize __builtin__");
        // The module's dict is a borrowed reference; the interpreter state keeps its own. The same
        // holds for sysdict below.
        Um_INCREF(interp->builtins);
    }

    UmObject *sysmod = _UmSys_Init();
    if (sysmod == nullptr)
        Um_FatalError("Um_Initialize: can't initialize sys");
    interp->sysdict = UmModule_GetDict(sysmod);
    if (interp->sysdict == nullptr)
        Um_FatalError("Um_Initialize: can't initialize sys");
    Um_INCREF(interp->sysdict);
    // Saves the copy of sys that Um_NewInterpreter later fetches under the same pair of names;
    // __builtin__ is saved the same way further down.
    _UmImport_FixupExtension("sys", "sys");

    UmSys_SetPath(Um_GetPath());

    // sys.modules and interp->modules are one and the same dict, so a change through either is
    // seen by both.
    if (UmDict_SetItemString(interp->sysdict, "modules", interp->modules) != 0)
        Um_FatalError("Um_Initialize: can't initialize sys");

    _UmImport_Init();

    _UmExc_Init();
    _UmImport_FixupExtension("exceptions", "exceptions");
    _UmImport_FixupExtension("__builtin__", "__builtin__");

    _UmImport_InitHooks();

    if (install_signals) {
        struct sigaction context;
        memset(&context, 0, sizeof context);
        // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE instead
        // of ending the process. A caller that passes 0 for install_signals keeps its own signal
        // set-up.
        context.sa_handler = SIG_IGN;
        sigemptyset(&context.sa_mask);
        sigaction(SIGPIPE, &context, nullptr);
        if (UmOS_InitInterrupts != nullptr)
            UmOS_InitInterrupts();
    }

    init_main();

    if (!Um_NoSiteFlag)
        import_site();

    _UmThreadState_AutoInit(interp, tstate);

    warnings_module = UmImport_ImportModule("warnings");
    // The warnings module is optional: start-up succeeds without it, and
    // UmModule_GetWarningsModule looks for it again later.
    if (warnings_module == nullptr)
        UmErr_Clear();
}

void Um_Initialize(void) { Um_InitializeEx(1); }

void Um_InitializeWithSignals(void) { Um_InitializeEx(1); }

// On success the new thread state is left current and is returned. On failure the result is null
// and the caller's thread state is current again.
UmThreadState *Um_NewInterpreter(void) {
    if (!initialized)
        Um_FatalError("Um_NewInterpreter: call Um_Initialize first");
    UmInterpreterState *interp = UmInterpreterState_New();
    if (interp == nullptr)
        return nullptr;
    UmThreadState *tstate = UmThreadState_New(interp);
    if (tstate == nullptr) {
        UmInterpreterState_Delete(interp);
        return nullptr;
    }
    UmThreadState *save_tstate = UmThreadState_Swap(tstate);

    // __builtin__ and sys come back from the copies saved at start-up.
    interp->modules = UmDict_New();
    UmObject *bimod = _UmImport_FindExtension("__builtin__", "__builtin__");
    UmObject *sysmod = bimod != nullptr ? _UmImport_FindExtension("sys", "sys") : nullptr;
    if (interp->modules != nullptr && bimod != nullptr && sysmod != nullptr) {
        interp->builtins = UmModule_GetDict(bimod);
        Um_INCREF(interp->builtins);
        interp->sysdict = UmModule_GetDict(sysmod);
        Um_INCREF(interp->sysdict);
        UmSys_SetPath(Um_GetPath());
        UmDict_SetItemString(interp->sysdict, "modules", interp->modules);
        _UmImport_InitHooks();
        init_main();
        if (!Um_NoSiteFlag)
            import_site();
    }
    if (!UmErr_Occurred())
        return tstate;

    // The new interpreter could not be made: the error is printed, the
    // caller's thread state comes back.
    UmErr_PrintEx(1);
    // The order matters: the state is cleared while it is still current, swapped out, and only
    // then deleted, followed by the interpreter it belongs to.
    UmThreadState_Clear(tstate);
    UmThreadState_Swap(save_tstate);
    UmThreadState_Delete(tstate);
    UmInterpreterState_Delete(interp);
    return nullptr;
}

// The thread state must be current, run no frame and be the only one of its interpreter; anything
// else is fatal. No thread state is current afterwards, so the caller has to swap one in before
// using the runtime again.
void Um_EndInterpreter(UmThreadState *tstate) {
    UmInterpreterState *interp = tstate->interp;
    if (tstate != UmThreadState_Get())
        Um_FatalError("Um_EndInterpreter: thread is not current");
    if (tstate->frame != nullptr)
        Um_FatalError("Um_EndInterpreter: thread still has a frame");
    // Being the head of the list with no successor means that no other thread state exists in this
    // interpreter.
    if (tstate != interp->tstate_head || tstate->next != nullptr)
        Um_FatalError("Um_EndInterpreter: not the last thread");
    UmImport_Cleanup();
    UmInterpreterState_Clear(interp);
    UmThreadState_Swap(nullptr);
    UmInterpreterState_Delete(interp);
}

void Um_Finalize(void) {
    if (!initialized)
        return;

    call_sys_exitfunc();

    // From here on a nested Um_Finalize does nothing, so the teardown below runs once for each
    // start-up.
    initialized = 0;
    UmThreadState *tstate = UmThreadState_Get();
    UmInterpreterState *interp = tstate->interp;

    if (UmOS_FiniInterrupts != nullptr)
        UmOS_FiniInterrupts();

    // Released while the modules and the thread state still exist, since this may be the last
    // reference to the module.
    Um_CLEAR(warnings_module);

    // Collected while all modules still exist, so that finalisers of cyclic
    // garbage see a working interpreter.
    UmObject_GC_Collect();

    UmImport_Cleanup();
    _UmImport_Fini();

    _UmThreadState_AutoFini();
    UmInterpreterState_Clear(interp);
    _UmExc_Fini();

    UmThreadState_Swap(nullptr);
    UmInterpreterState_Delete(interp);

    UmMethod_Fini();
    UmFrame_Fini();
    UmCFunction_Fini();
    UmTuple_Fini();
    UmList_Fini();
    UmString_Fini();
    UmInt_Fini();
    UmFloat_Fini();
    UmUnicode_Fini();

    UmGrammar_RemoveAccelerators(&_UmParser_Grammar);

    // Native exit functions run last, with no interpreter or thread state left, so they must not
    // touch runtime objects.
    call_ll_exitfuncs();
}

// When the interpreter is not initialised, Um_Finalize returns at once, and the process exits
// without running the functions registered with Um_AtExit.
void Um_Exit(int sts) {
    Um_Finalize();
    exit(sts);
}

// Takes up to 32 functions; with the table full the next gets -1 and is not registered. Duplicates
// are not filtered, so a function added twice runs twice.
int Um_AtExit(void (*func)(void)) {
    if (nexitfuncs >= kNExitFuncs)
        return -1;
    exitfuncs[nexitfuncs++] = func;
    return 0;
}

void Um_SetProgramName(char *pn) {
    // A null or empty name is ignored and the previous one stays.
    if (pn != nullptr && *pn != '\0')
        progname = pn;
}

char *Um_GetProgramName(void) { return progname; }

void Um_SetHome(char *home) { default_home = home; }

// A home set by the program wins over UMBRIXHOME. Setting it to null brings the environment back
// into play, and the result is null when neither gives one.
char *Um_GetHome(void) {
    if (default_home != nullptr)
        return default_home;
    if (Um_IgnoreEnvironmentFlag)
        return nullptr;
    return getenv("UMBRIXHOME");
}

void Um_SetUmbrixHome(char *home) { Um_SetHome(home); }

char *Um_GetUmbrixHome(void) { return Um_GetHome(); }

// Returns a borrowed reference, or null when the module is not loaded. It only looks in
// sys.modules and never starts an import; a null result is not remembered, so the next call looks
// again.
UmObject *UmModule_GetWarningsModule(void) {
    if (warnings_module == nullptr) {
        UmObject *t, *v, *tb;
        // The caller may have an exception pending; it is put aside during the lookup and restored
        // unchanged.
        UmErr_Fetch(&t, &v, &tb);
        UmObject *modules = UmSys_GetObject("modules");
        if (modules != nullptr && UmDict_Check(modules)) {
            warnings_module = UmDict_GetItemString(modules, "warnings");
            // The dict lookup gives a borrowed reference, while the static variable owns its own
            // until Um_Finalize clears it.
            Um_XINCREF(warnings_module);
        }
        UmErr_Restore(t, v, tb);
    }
    return warnings_module;
}

UmOS_sighandler_t UmOS_getsig(int sig) {
    int host = UmOS_SignalToHost(sig);
    struct sigaction context;
    // A null new action makes sigaction only report the current one. A signal number that maps to
    // no positive host number gives SIG_ERR, as in UmOS_setsig.
    if (host <= 0 || sigaction(host, nullptr, &context) == -1)
        return SIG_ERR;
    return context.sa_handler;
}

UmOS_sighandler_t UmOS_setsig(int sig, UmOS_sighandler_t handler) {
    int host = UmOS_SignalToHost(sig);
    if (host <= 0)
        return SIG_ERR;
    struct sigaction context, ocontext;
    memset(&context, 0, sizeof context);
    context.sa_handler = handler;
    sigemptyset(&context.sa_mask);
    // Without SA_RESTART a blocking system call interrupted by the handler can fail with EINTR,
    // and without SA_RESETHAND the handler stays installed after a signal is delivered.
    context.sa_flags = 0;
    if (sigaction(host, &context, &ocontext) == -1)
        return SIG_ERR;
    // The previous handler is returned, so the caller can put it back later.
    return ocontext.sa_handler;
}
