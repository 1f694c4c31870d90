/* The interpreter's life cycle, its flags and the fatal-error exit. */
#ifndef UM_UMRUN_H
#define UM_UMRUN_H

#include <stdio.h>
#include "object.h"
#include "umstate.h"

UM_BEGIN_DECLS

/* Interpreter flags: 0 at start, raised by options and the environment. */
UmAPI_DATA(int) Um_DebugFlag;
UmAPI_DATA(int) Um_VerboseFlag;
UmAPI_DATA(int) Um_InteractiveFlag;
UmAPI_DATA(int) Um_OptimizeFlag;
UmAPI_DATA(int) Um_NoSiteFlag;
UmAPI_DATA(int) Um_UseClassExceptionsFlag;
UmAPI_DATA(int) Um_FrozenFlag;
UmAPI_DATA(int) Um_TabcheckFlag;
UmAPI_DATA(int) Um_UnicodeFlag;
UmAPI_DATA(int) Um_IgnoreEnvironmentFlag;
UmAPI_DATA(int) Um_DivisionWarningFlag;
UmAPI_DATA(int) _Um_QnewFlag;

/* Writes "Fatal Umbrix error: %s\n" to standard error and aborts. */
UmAPI_FUNC(void) Um_FatalError(const char *message) __attribute__((noreturn));

/* Starts the interpreter (installing signal handling); does nothing when it
   runs already. Um_InitializeEx takes the install-signals flag. */
UmAPI_FUNC(void) Um_Initialize(void);
UmAPI_FUNC(void) Um_InitializeEx(int);
UmAPI_FUNC(void) Um_InitializeWithSignals(void);
UmAPI_FUNC(void) Um_Finalize(void);
UmAPI_FUNC(int) Um_IsInitialized(void);
UmAPI_FUNC(UmThreadState *) Um_NewInterpreter(void);
UmAPI_FUNC(void) Um_EndInterpreter(UmThreadState *);

UmAPI_FUNC(int) Um_AtExit(void (*func)(void));
UmAPI_FUNC(void) Um_Exit(int) __attribute__((noreturn));

UmAPI_FUNC(void) Um_SetProgramName(char *);
UmAPI_FUNC(char *) Um_GetProgramName(void);
UmAPI_FUNC(void) Um_SetUmbrixHome(char *);
UmAPI_FUNC(char *) Um_GetUmbrixHome(void);
UmAPI_FUNC(void) Um_SetHome(char *);
UmAPI_FUNC(char *) Um_GetHome(void);

/* The warnings module cached at start-up (borrowed), or null; never sets
   an error. */
UmAPI_FUNC(UmObject *) UmModule_GetWarningsModule(void);

/* Platform signal actions, queried and installed with sigaction. */
typedef void (*UmOS_sighandler_t)(int);
UmAPI_FUNC(UmOS_sighandler_t) UmOS_getsig(int);
UmAPI_FUNC(UmOS_sighandler_t) UmOS_setsig(int, UmOS_sighandler_t);

/* The search path, version and platform strings. */
UmAPI_FUNC(char *) Um_GetProgramFullPath(void);
UmAPI_FUNC(char *) Um_GetPrefix(void);
UmAPI_FUNC(char *) Um_GetExecPrefix(void);
UmAPI_FUNC(char *) Um_GetPath(void);
/* Forgets the computed search path, program path and prefix, so that the
   next call of the four functions above computes them again. */
UmAPI_FUNC(void) _UmPath_Reset(void);
UmAPI_FUNC(const char *) Um_GetVersion(void);
UmAPI_FUNC(const char *) Um_GetPlatform(void);
UmAPI_FUNC(const char *) Um_GetCopyright(void);
UmAPI_FUNC(const char *) Um_GetCompiler(void);
UmAPI_FUNC(const char *) Um_GetBuildInfo(void);

/* The run functions pass the compiler-flags record (compile.h) down to the
   compiler, which merges the future features of the code it compiles into
   it. */
#include "compile.h"

/* Creates the __builtin__ module at start-up; borrowed module or null. */
UmAPI_FUNC(UmObject *) _UmBuiltin_Init(void);

struct _node;

/* Parsing with the language grammar; a failure becomes the exception of
   the parse error (SyntaxError, IndentationError, ...) and a null tree. */
UmAPI_FUNC(struct _node *) UmParser_SimpleParseString(const char *str, int start);
UmAPI_FUNC(struct _node *) UmParser_SimpleParseStringFlags(const char *str, int start, int flags);
UmAPI_FUNC(struct _node *) UmParser_SimpleParseStringFilename(const char *str,
                                                              const char *filename, int start);
UmAPI_FUNC(struct _node *) UmParser_SimpleParseStringFlagsFilename(const char *str,
                                                                   const char *filename,
                                                                   int start, int flags);
UmAPI_FUNC(struct _node *) UmParser_SimpleParseFile(FILE *fp, const char *filename, int start);
UmAPI_FUNC(struct _node *) UmParser_SimpleParseFileFlags(FILE *fp, const char *filename,
                                                         int start, int flags);
/* Parse and compile: new code object or null. */
UmAPI_FUNC(UmObject *) Um_CompileString(const char *str, const char *filename, int start);

/* Run functions: parse, compile and evaluate in the given namespaces; a
   new reference to the result or null with the exception set. The Ex
   forms close the stream after parsing when closeit is nonzero. */
UmAPI_FUNC(UmObject *) UmRun_String(const char *str, int start, UmObject *globals,
                                    UmObject *locals);
UmAPI_FUNC(UmObject *) UmRun_File(FILE *fp, const char *filename, int start, UmObject *globals,
                                  UmObject *locals);
UmAPI_FUNC(UmObject *) UmRun_FileEx(FILE *fp, const char *filename, int start,
                                    UmObject *globals, UmObject *locals, int closeit);

/* Runners in __main__: 0, or -1 after the exception was printed. */
UmAPI_FUNC(int) UmRun_SimpleString(const char *command);
UmAPI_FUNC(int) UmRun_SimpleFile(FILE *fp, const char *filename);
UmAPI_FUNC(int) UmRun_SimpleFileEx(FILE *fp, const char *filename, int closeit);

/* The interactive loop over a stream, and its single statement: 0 after a
   statement ran, -1 after a run-time error was printed, E_EOF at the end
   of input, another E_ code after a syntax error was printed. */
UmAPI_FUNC(int) UmRun_InteractiveOne(FILE *fp, const char *filename);
UmAPI_FUNC(int) UmRun_InteractiveLoop(FILE *fp, const char *filename);
/* The interactive loop for a terminal, otherwise the file as __main__. */
UmAPI_FUNC(int) UmRun_AnyFile(FILE *fp, const char *filename);
UmAPI_FUNC(int) UmRun_AnyFileEx(FILE *fp, const char *filename, int closeit);
/* 1 when the stream is a terminal (or, under -i, has no name, "<stdin>"
   or "???"). */
UmAPI_FUNC(int) Um_FdIsInteractive(FILE *fp, const char *filename);

/* The same with a compiler-flags record (or null). */
UmAPI_FUNC(UmObject *) Um_CompileStringFlags(const char *str, const char *filename, int start,
                                             UmCompilerFlags *flags);
UmAPI_FUNC(UmObject *) UmRun_StringFlags(const char *str, int start, UmObject *globals,
                                         UmObject *locals, UmCompilerFlags *flags);
UmAPI_FUNC(UmObject *) UmRun_FileFlags(FILE *fp, const char *filename, int start,
                                       UmObject *globals, UmObject *locals,
                                       UmCompilerFlags *flags);
UmAPI_FUNC(UmObject *) UmRun_FileExFlags(FILE *fp, const char *filename, int start,
                                         UmObject *globals, UmObject *locals, int closeit,
                                         UmCompilerFlags *flags);
UmAPI_FUNC(int) UmRun_SimpleStringFlags(const char *command, UmCompilerFlags *flags);
UmAPI_FUNC(int) UmRun_SimpleFileExFlags(FILE *fp, const char *filename, int closeit,
                                        UmCompilerFlags *flags);
UmAPI_FUNC(int) UmRun_InteractiveOneFlags(FILE *fp, const char *filename,
                                          UmCompilerFlags *flags);
UmAPI_FUNC(int) UmRun_InteractiveLoopFlags(FILE *fp, const char *filename,
                                           UmCompilerFlags *flags);
UmAPI_FUNC(int) UmRun_AnyFileFlags(FILE *fp, const char *filename, UmCompilerFlags *flags);
UmAPI_FUNC(int) UmRun_AnyFileExFlags(FILE *fp, const char *filename, int closeit,
                                     UmCompilerFlags *flags);

/* Printing of the pending exception: sys.excepthook, or the default
   display; a SystemExit ends the process with its status. */
UmAPI_FUNC(void) UmErr_Print(void);
UmAPI_FUNC(void) UmErr_PrintEx(int set_sys_last_vars);
UmAPI_FUNC(void) UmErr_Display(UmObject *type, UmObject *value, UmObject *tb);

/* The command-line driver: the process exit status. */
UmAPI_FUNC(int) Um_Main(int argc, char **argv);
UmAPI_FUNC(void) Um_GetArgcArgv(int *argc, char ***argv);
UM_END_DECLS

#endif /* UM_UMRUN_H */
