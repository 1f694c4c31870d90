// The tokenizer's state and entry points; internal to the parser folder
// (the driver and the tests use them).
#ifndef UM_PARSER_TOKENIZER_H
#define UM_PARSER_TOKENIZER_H

#include <cstdio>

#include "object.h"

#define UM_MAXINDENT 100 /* max indentation levels */

struct UmTokState {
    // Input state; buf <= cur <= inp <= end.
    char *buf;
    char *cur;
    char *inp;
    char *end;
    char *start;      // start of the token being scanned, or null
    int done;         // E_OK while input remains, else the end or error code
    FILE *fp;         // null for string input
    int tabsize;
    int indent;
    int indstack[UM_MAXINDENT];
    int atbol;
    int pendin;       // pending INDENTs (> 0) or DEDENTs (< 0)
    char *prompt, *nextprompt;
    int lineno;
    int level;        // bracket nesting
    const char *filename;
    int altwarning;
    int alterror;
    int alttabsize;
    int altindstack[UM_MAXINDENT];
    // Source decoding.
    int decoding_state;   // 0 not examined, 1 raw bytes, -1 through a codec reader
    int decoding_erred;
    int read_coding_spec;
    int issued_encoding_warning;
    char *encoding;       // owned, normalised name or null
    int cont_line;
    UmObject *decoding_readline;
    UmObject *decoding_buffer;
    const char *enc;
    const char *str;
};

UmTokState *UmTokenizer_FromString(const char *str);
// The same, telling why creation failed: *error is E_DECODE when the source
// declares an encoding that disagrees with its byte-order mark or that
// cannot decode it, else E_NOMEM.
UmTokState *UmTokenizer_FromStringEx(const char *str, int *error);
UmTokState *UmTokenizer_FromFile(FILE *fp, char *ps1, char *ps2);
void UmTokenizer_Free(UmTokState *tok);
int UmTokenizer_Get(UmTokState *tok, char **p_start, char **p_end);

// The normalised form of an encoding name ("utf-8", "iso-8859-1" or the
// name as written), as a new heap string; null when memory runs out.
char *_UmTokenizer_NormaliseEncoding(const char *name);

#endif
