/* The error indicator, the standard exception classes and warnings. */
#ifndef UM_UMERRORS_H
#define UM_UMERRORS_H

#include <stdarg.h>
#include "object.h"

/* Declares how C code reports and inspects errors. A failing routine sets the error indicator
   through one of the UmErr_Set calls or a convenience function, and code further up tests it,
   matches it against an exception class, and clears or saves it. The class variables are shared by
   the whole interpreter and get their values at run time. Bad-internal-call reports go through
   macros that add the source position of the place where they are used. The Unicode exceptions
   have typed constructors and accessors of their own. */
UM_BEGIN_DECLS

UmAPI_FUNC(void) UmErr_SetNone(UmObject *);
UmAPI_FUNC(void) UmErr_SetObject(UmObject *, UmObject *);
UmAPI_FUNC(void) UmErr_SetString(UmObject *, const char *);
UmAPI_FUNC(UmObject *) UmErr_Occurred(void);
UmAPI_FUNC(void) UmErr_Clear(void);
/* Takes the addresses of three caller variables, where UmErr_Restore takes three values, so the
   pair can bracket code that would disturb a pending error. */
UmAPI_FUNC(void) UmErr_Fetch(UmObject **, UmObject **, UmObject **);
UmAPI_FUNC(void) UmErr_Restore(UmObject *, UmObject *, UmObject *);

UmAPI_FUNC(int) UmErr_GivenExceptionMatches(UmObject *, UmObject *);
/* Takes only what to match against; the error itself comes from the indicator, whereas
   UmErr_GivenExceptionMatches is handed both. */
UmAPI_FUNC(int) UmErr_ExceptionMatches(UmObject *);
/* The addresses let the call replace what the caller holds, so use the three variables afterwards
   and not copies made before. */
UmAPI_FUNC(void) UmErr_NormalizeException(UmObject **, UmObject **, UmObject **);

/* The standard exception classes, made by the exceptions module. */
UmAPI_DATA(UmObject *) UmExc_Exception;
/* These are variables, not constants: a static table has to store the address, as the base field
   of UmModuleException does, and read the class through it once the exceptions module has made it. */
UmAPI_DATA(UmObject *) UmExc_StopIteration;
UmAPI_DATA(UmObject *) UmExc_StandardError;
UmAPI_DATA(UmObject *) UmExc_TypeError;
UmAPI_DATA(UmObject *) UmExc_SystemExit;
UmAPI_DATA(UmObject *) UmExc_KeyboardInterrupt;
UmAPI_DATA(UmObject *) UmExc_ImportError;
UmAPI_DATA(UmObject *) UmExc_EnvironmentError;
UmAPI_DATA(UmObject *) UmExc_IOError;
UmAPI_DATA(UmObject *) UmExc_OSError;
UmAPI_DATA(UmObject *) UmExc_EOFError;
UmAPI_DATA(UmObject *) UmExc_RuntimeError;
UmAPI_DATA(UmObject *) UmExc_NotImplementedError;
UmAPI_DATA(UmObject *) UmExc_NameError;
UmAPI_DATA(UmObject *) UmExc_UnboundLocalError;
UmAPI_DATA(UmObject *) UmExc_AttributeError;
UmAPI_DATA(UmObject *) UmExc_SyntaxError;
UmAPI_DATA(UmObject *) UmExc_IndentationError;
UmAPI_DATA(UmObject *) UmExc_TabError;
UmAPI_DATA(UmObject *) UmExc_AssertionError;
UmAPI_DATA(UmObject *) UmExc_LookupError;
UmAPI_DATA(UmObject *) UmExc_IndexError;
UmAPI_DATA(UmObject *) UmExc_KeyError;
UmAPI_DATA(UmObject *) UmExc_ArithmeticError;
UmAPI_DATA(UmObject *) UmExc_OverflowError;
UmAPI_DATA(UmObject *) UmExc_ZeroDivisionError;
UmAPI_DATA(UmObject *) UmExc_FloatingPointError;
UmAPI_DATA(UmObject *) UmExc_ValueError;
UmAPI_DATA(UmObject *) UmExc_UnicodeError;
UmAPI_DATA(UmObject *) UmExc_UnicodeEncodeError;
UmAPI_DATA(UmObject *) UmExc_UnicodeDecodeError;
UmAPI_DATA(UmObject *) UmExc_UnicodeTranslateError;
UmAPI_DATA(UmObject *) UmExc_ReferenceError;
UmAPI_DATA(UmObject *) UmExc_SystemError;
/* The class, used for matching; UmExc_MemoryErrorInst is the ready-made instance. */
UmAPI_DATA(UmObject *) UmExc_MemoryError;
UmAPI_DATA(UmObject *) UmExc_Warning;
UmAPI_DATA(UmObject *) UmExc_UserWarning;
UmAPI_DATA(UmObject *) UmExc_DeprecationWarning;
UmAPI_DATA(UmObject *) UmExc_PendingDeprecationWarning;
UmAPI_DATA(UmObject *) UmExc_SyntaxWarning;
UmAPI_DATA(UmObject *) UmExc_OverflowWarning;
UmAPI_DATA(UmObject *) UmExc_RuntimeWarning;
UmAPI_DATA(UmObject *) UmExc_FutureWarning;

/* Made at start-up, so that running out of memory can be reported without
   allocating. */
UmAPI_DATA(UmObject *) UmExc_MemoryErrorInst;

UmAPI_FUNC(void) _UmExc_Init(void);
UmAPI_FUNC(void) _UmExc_Fini(void);

/* Convenience functions. */
UmAPI_FUNC(int) UmErr_BadArgument(void);
UmAPI_FUNC(UmObject *) UmErr_NoMemory(void);
/* The error number travels in errno, not as an argument, so no call that may change errno can come
   between the failure and this one. UmUnlockedScope keeps errno across the retake of the lock, so
   a blocking call made inside it can still be reported here. */
UmAPI_FUNC(UmObject *) UmErr_SetFromErrno(UmObject *);
UmAPI_FUNC(UmObject *) UmErr_SetFromErrnoWithFilenameObject(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) UmErr_SetFromErrnoWithFilename(UmObject *, const char *);
/* The attribute makes the compiler check the arguments from the third on against the format in the
   second, so a pointer passed for %d draws a warning where format warnings are enabled. */
UmAPI_FUNC(UmObject *) UmErr_Format(UmObject *, const char *, ...)
    __attribute__((format(printf, 2, 3)));
/* Must stay above the macro of the same name: that macro takes no arguments, so it would reject
   the void written here. */
UmAPI_FUNC(void) UmErr_BadInternalCall(void);
UmAPI_FUNC(void) _UmErr_BadInternalCall(const char *filename, int lineno);
/* A bad internal call of this file: UmErr_BadInternalCall() reports the line
   of the check; _UmErr_BadInternalCallAt(LINE) a line fixed for the callers
   that match the message (each file names its fixed lines in one table). */
#define UmErr_BadInternalCall() _UmErr_BadInternalCall(UM_SOURCE_FILE, __LINE__)
/* With UM_SOURCE_FILE defined as "Objects/x", an argument of 120 gives
   _UmErr_BadInternalCall("Objects/x", (120)). Macros expand where they are used, so UM_SOURCE_FILE
   may be defined further down, and its __FILE__ default names the calling file, not this header. */
#define _UmErr_BadInternalCallAt(line) _UmErr_BadInternalCall(UM_SOURCE_FILE, (line))

/* The source path without its extension, for bad-internal-call messages.
   Each file may define UM_SOURCE_FILE before including this header. */
#ifndef UM_SOURCE_FILE
#define UM_SOURCE_FILE __FILE__
#endif

/* The name is dotted, as in "zlib.error". Modules read by _UmModule_FromSpec keep the class in a
   slot, because a second call would make a different class that handlers naming the first would
   not match. */
UmAPI_FUNC(UmObject *) UmErr_NewException(const char *name, UmObject *base, UmObject *dict);
UmAPI_FUNC(void) UmErr_WriteUnraisable(UmObject *);

/* Warnings. */
UmAPI_FUNC(int) UmErr_Warn(UmObject *, const char *);
UmAPI_FUNC(int) UmErr_WarnExplicit(UmObject *, const char *, const char *, int, const char *,
                                   UmObject *);

/* Signals: runs the script-level handlers of tripped signals. */
UmAPI_FUNC(int) UmErr_CheckSignals(void);
UmAPI_FUNC(void) UmErr_SetInterrupt(void);

/* Syntax error locations and program text. */
UmAPI_FUNC(void) UmErr_SyntaxLocation(const char *, int);
UmAPI_FUNC(UmObject *) UmErr_ProgramText(const char *, int);

/* The Unicode error exceptions. */
UmAPI_FUNC(UmObject *) UmUnicodeDecodeError_Create(const char *, const char *, int, int, int,
                                                   const char *);
/* The input is an array of unsigned short units, where the decode error takes char bytes. The
   three ints share a type, so the compiler cannot catch two of them swapped. */
UmAPI_FUNC(UmObject *) UmUnicodeEncodeError_Create(const char *, const unsigned short *, int, int,
                                                   int, const char *);
/* Translation involves no encoding, so there is no encoding argument here and no GetEncoding
   accessor for this exception. */
UmAPI_FUNC(UmObject *) UmUnicodeTranslateError_Create(const unsigned short *, int, int, int,
                                                      const char *);
UmAPI_FUNC(UmObject *) UmUnicodeEncodeError_GetEncoding(UmObject *);
UmAPI_FUNC(UmObject *) UmUnicodeDecodeError_GetEncoding(UmObject *);
UmAPI_FUNC(UmObject *) UmUnicodeEncodeError_GetObject(UmObject *);
UmAPI_FUNC(UmObject *) UmUnicodeDecodeError_GetObject(UmObject *);
UmAPI_FUNC(UmObject *) UmUnicodeTranslateError_GetObject(UmObject *);
/* The position goes out through the int pointer, which keeps the return value free for the status:
   a start of 0 is not confused with a result of 0. */
UmAPI_FUNC(int) UmUnicodeEncodeError_GetStart(UmObject *, int *);
UmAPI_FUNC(int) UmUnicodeDecodeError_GetStart(UmObject *, int *);
UmAPI_FUNC(int) UmUnicodeTranslateError_GetStart(UmObject *, int *);
UmAPI_FUNC(int) UmUnicodeEncodeError_SetStart(UmObject *, int);
UmAPI_FUNC(int) UmUnicodeDecodeError_SetStart(UmObject *, int);
UmAPI_FUNC(int) UmUnicodeTranslateError_SetStart(UmObject *, int);
UmAPI_FUNC(int) UmUnicodeEncodeError_GetEnd(UmObject *, int *);
UmAPI_FUNC(int) UmUnicodeDecodeError_GetEnd(UmObject *, int *);
UmAPI_FUNC(int) UmUnicodeTranslateError_GetEnd(UmObject *, int *);
UmAPI_FUNC(int) UmUnicodeEncodeError_SetEnd(UmObject *, int);
UmAPI_FUNC(int) UmUnicodeDecodeError_SetEnd(UmObject *, int);
UmAPI_FUNC(int) UmUnicodeTranslateError_SetEnd(UmObject *, int);
UmAPI_FUNC(UmObject *) UmUnicodeEncodeError_GetReason(UmObject *);
UmAPI_FUNC(UmObject *) UmUnicodeDecodeError_GetReason(UmObject *);
UmAPI_FUNC(UmObject *) UmUnicodeTranslateError_GetReason(UmObject *);
/* Takes C text although UmUnicodeEncodeError_GetReason gives an object, so a reason read from one
   exception cannot be passed straight to the setter of another. */
UmAPI_FUNC(int) UmUnicodeEncodeError_SetReason(UmObject *, const char *);
UmAPI_FUNC(int) UmUnicodeDecodeError_SetReason(UmObject *, const char *);
UmAPI_FUNC(int) UmUnicodeTranslateError_SetReason(UmObject *, const char *);

UM_END_DECLS

#endif /* UM_UMERRORS_H */
