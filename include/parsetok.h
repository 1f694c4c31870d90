/* The parser driver: source text to parse tree, or a filled error record. */
#ifndef UM_PARSETOK_H
#define UM_PARSETOK_H

#include <stdio.h>
#include "grammar.h"
#include "node.h"
#include "umstate.h"

UM_BEGIN_DECLS

typedef struct {
    int error;
    const char *filename;
    int lineno;
    int offset;
    char *text;
    int token;
    int expected;
} UmParseErrorDetail;

/* At the end of the input, supply no DEDENT tokens for open levels. */
#define UMPARSE_DONT_IMPLY_DEDENT 0x0002

UmAPI_FUNC(UmNode *) UmParser_ParseString(const char *, UmGrammar *, int, UmParseErrorDetail *);
UmAPI_FUNC(UmNode *) UmParser_ParseFile(FILE *, const char *, UmGrammar *, int, char *, char *,
                                        UmParseErrorDetail *);
UmAPI_FUNC(UmNode *) UmParser_ParseStringFlags(const char *, UmGrammar *, int,
                                               UmParseErrorDetail *, int);
UmAPI_FUNC(UmNode *) UmParser_ParseFileFlags(FILE *, const char *, UmGrammar *, int, char *,
                                             char *, UmParseErrorDetail *, int);
UmAPI_FUNC(UmNode *) UmParser_ParseStringFlagsFilename(const char *, const char *, UmGrammar *,
                                                       int, UmParseErrorDetail *, int);

/* Sets the exception of a filled parse-error record (SyntaxError and its
   relatives) and frees the record's text copy. */
UmAPI_FUNC(void) UmParser_SetError(UmParseErrorDetail *err);

/* Interactive line input through the replaceable reader. */
UmAPI_DATA(char *(*UmOS_ReadlineFunctionPointer)(FILE *, FILE *, char *));
UmAPI_DATA(int (*UmOS_InputHook)(void));
UmAPI_FUNC(char *) UmOS_Readline(FILE *, FILE *, char *);
UmAPI_FUNC(char *) UmOS_StdioReadline(FILE *, FILE *, char *);
/* The thread state of the thread inside UmOS_Readline (null when none is):
   a reader that must run script code, such as signal handlers, takes the
   interpreter lock back with it. */
UmAPI_DATA(UmThreadState *) _UmOS_ReadlineTState;

UM_END_DECLS

#endif /* UM_PARSETOK_H */
