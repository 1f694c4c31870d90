// The parser driver: ties a tokenizer to a parser engine, supplies the
// implied NEWLINE and DEDENT tokens at the end of the input, wraps the tree
// in an encoding_decl node when the source declared an encoding, and fills
// the parse-error record when the parse fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"
#include "errcode.h"
#include "graminit.h"
#include "parser.h"
#include "parsetok.h"
#include "token.h"
#include "tokenizer.h"

namespace {

// Runs a parse from text or file to tree. The entry points clear the error record, create a
// tokenizer, set its tab checks and pass it to parse_tokens, which owns it from then on and frees
// it on each path. There, tokens flow one by one from UmTokenizer_Get into UmParser_AddToken until
// the parser reports E_DONE or an error. Success detaches the tree from the parser before the
// parser is deleted; failure returns null and leaves the code, position and a copy of the current
// text in the record.
void init_error(UmParseErrorDetail *err, const char *filename) {
    err->error = E_OK;
    err->filename = filename;
    err->lineno = 0;
    err->offset = 0;
    err->text = nullptr;
    err->token = -1;
    err->expected = -1;
}

void set_tab_checks(UmTokState *tok) {
    if (Um_TabcheckFlag || Um_VerboseFlag) {
        tok->altwarning = tok->filename != nullptr;
        // The tokenizer tests alterror before altwarning, so a level of 2 or more turns
        // inconsistent indentation into an error instead of a warning.
        if (Um_TabcheckFlag >= 2)
            tok->alterror++;
    }
}

UmNode *parse_tokens(UmTokState *tok, UmGrammar *g, int start, UmParseErrorDetail *err, int flags) {
    UmParserState *ps = UmParser_New(g, start);
    if (ps == nullptr) {
        fprintf(stderr, "no mem for new parser\n");
        err->error = E_NOMEM;
        UmTokenizer_Free(tok);
        return nullptr;
    }
    bool started = false;
    for (;;) {
        char *a, *b;
        int type = UmTokenizer_Get(tok, &a, &b);
        if (type == ERRORTOKEN) {
            err->error = tok->done;
            break;
        }
        if (type == ENDMARKER && started) {
            // The last line gets its NEWLINE; the next ENDMARKER then passes.
            type = NEWLINE;
            started = false;
            if (!(flags & UMPARSE_DONT_IMPLY_DEDENT)) {
                // A negative pendin makes the tokenizer return one DEDENT per call: with indent 2,
                // pendin becomes -2 and the next two calls close both blocks. The DEDENTs set
                // started again, so one more NEWLINE precedes the ENDMARKER that passes.
                tok->pendin = -tok->indent;
                tok->indent = 0;
            }
        } else {
            started = true;
        }
        // Tokens without text, such as DEDENT, still get an allocated empty string.
        size_t len = (a != nullptr && b != nullptr) ? (size_t)(b - a) : 0;
        char *str = (char *)UmObject_Malloc(len + 1);
        if (str == nullptr) {
            fprintf(stderr, "no mem for next token\n");
            err->error = E_NOMEM;
            break;
        }
        if (len > 0)
            memcpy(str, a, len);
        str[len] = '\0';
        err->error = UmParser_AddToken(ps, type, str, tok->lineno, &err->expected);
        if (err->error != E_OK) {
            if (err->error != E_DONE) {
                // A refused token was never put in the tree, so its text is still owned here;
                // after E_DONE the tree owns it.
                UmObject_Free(str);
                err->token = type;
            }
            break;
        }
    }

    UmNode *n = nullptr;
    if (err->error == E_DONE) {
        n = ps->p_tree;
        ps->p_tree = nullptr;
        UmParser_Delete(ps);
        if (tok->encoding != nullptr) {
            UmNode *r = UmNode_New(encoding_decl);
            // The tokenizer's name comes from malloc and dies with it; the node needs a copy that
            // UmObject_Free can release.
            char *name = r ? (char *)UmObject_Malloc(strlen(tok->encoding) + 1) : nullptr;
            if (name == nullptr) {
                // The parse succeeded but its wrapper cannot be made.
                if (r != nullptr)
                    UmObject_Free(r);
                UmNode_Free(n);
                n = nullptr;
                err->error = E_NOMEM;
            } else {
                strcpy(name, tok->encoding);
                r->n_str = name;
                r->n_nchildren = 1;
                r->n_child = n;
                n = r;
            }
        }
    } else {
        UmParser_Delete(ps);
        // An empty file has lineno 1 after its failed first read and an empty string has 0, so a
        // failed parse of either reports end of input rather than a syntax error.
        if (tok->lineno <= 1 && tok->done == E_EOF)
            err->error = E_EOF;
        err->lineno = tok->lineno;
        // No buffer remains after a decoding error. The text runs from buf to inp and must be
        // copied before the tokenizer is freed.
        if (tok->buf != nullptr) {
            err->offset = (int)(tok->cur - tok->buf);
            size_t len = tok->inp - tok->buf;
            err->text = (char *)UmObject_Malloc(len + 1);
            if (err->text != nullptr) {
                if (len > 0)
                    memcpy(err->text, tok->buf, len);
                err->text[len] = '\0';
            }
        }
    }
    UmTokenizer_Free(tok);
    return n;
}

}  // namespace

extern "C" {

UmNode *UmParser_ParseString(const char *s, UmGrammar *g, int start, UmParseErrorDetail *err) {
    return UmParser_ParseStringFlagsFilename(s, nullptr, g, start, err, 0);
}

UmNode *UmParser_ParseStringFlags(const char *s, UmGrammar *g, int start, UmParseErrorDetail *err,
                                  int flags) {
    return UmParser_ParseStringFlagsFilename(s, nullptr, g, start, err, flags);
}

UmNode *UmParser_ParseStringFlagsFilename(const char *s, const char *filename, UmGrammar *g, int start,
                                          UmParseErrorDetail *err, int flags) {
    init_error(err, filename);
    int why;
    UmTokState *tok = UmTokenizer_FromStringEx(s, &why);
    if (tok == nullptr) {
        err->error = why;
        return nullptr;
    }
    tok->filename = filename ? filename : "<string>";
    set_tab_checks(tok);
    return parse_tokens(tok, g, start, err, flags);
}

UmNode *UmParser_ParseFile(FILE *fp, const char *filename, UmGrammar *g, int start, char *ps1, char *ps2,
                           UmParseErrorDetail *err) {
    return UmParser_ParseFileFlags(fp, filename, g, start, ps1, ps2, err, 0);
}

UmNode *UmParser_ParseFileFlags(FILE *fp, const char *filename, UmGrammar *g, int start, char *ps1,
                                char *ps2, UmParseErrorDetail *err, int flags) {
    init_error(err, filename);
    UmTokState *tok = UmTokenizer_FromFile(fp, ps1, ps2);
    if (tok == nullptr) {
        err->error = E_NOMEM;
        return nullptr;
    }
    tok->filename = filename;
    set_tab_checks(tok);
    return parse_tokens(tok, g, start, err, flags);
}

}  // extern "C"
