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

/* Creates the __builtin__ module at start-up; borrowed module or null. */
UmAPI_FUNC(UmObject *) _UmBuiltin_Init(void);

/* Printing of the pending exception. */
UmAPI_FUNC(void) UmErr_Print(void);
UmAPI_FUNC(void) UmErr_PrintEx(int);
UmAPI_FUNC(void) UmErr_Display(UmObject *, UmObject *, UmObject *);

UM_END_DECLS

#endif /* UM_UMRUN_H */
