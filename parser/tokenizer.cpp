// The tokenizer: source text to tokens, with indentation tracking, and its
// input layer, which honours a UTF-8 byte-order mark and coding
// declarations and reads other encodings through codec stream readers, so
// that the scanner always sees raw bytes or UTF-8.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"
#include "errcode.h"
#include "parsetok.h"
#include "token.h"
#include "tokenizer.h"

namespace {

// Turns source into tokens. UmTokenizer_Get calls tok_get, which pulls characters through
// tok_nextc; that refills the buffer a line at a time from a string, the prompt or a file, and
// file lines come raw or through a codec reader. The bytes from cur to inp are unread, and a
// non-null start marks a token whose text must survive a refill, so the buffer is extended instead
// of reused. An end or failure is stored in done, which makes tok_nextc keep returning EOF.
// Decoding errors set decoding_erred, which UmTokenizer_Get turns into ERRORTOKEN.
constexpr int BUFSIZE = 16384;

// Character classes of the scanner: ASCII only, whatever the locale.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char *new_string(const char *s, size_t len) {
    char *result = (char *)malloc(len + 1);
    if (result != nullptr) {
        memcpy(result, s, len);
        result[len] = '\0';
    }
    return result;
}

UmTokState *tok_new() {
    // calloc leaves pointers null and counters zero, so decoding_state 0 means the byte-order mark
    // has not been looked for and indstack[0] is column 0.
    UmTokState *tok = (UmTokState *)calloc(1, sizeof(UmTokState));
    if (tok == nullptr)
        return nullptr;
    tok->done = E_OK;
    tok->tabsize = 8;
    tok->atbol = 1;
    // A width of 1 for the alternate column makes a tab count as one space there, which is how
    // mixed indentation shows up.
    tok->alttabsize = 1;
    return tok;
}

// ---- Coding declarations ----

// Finds "coding[:=]" followed by a name in a comment line of the text.
char *find_coding_spec(const char *s, int size) {
    int i = 0;
    // The bound leaves room for the six letters and the sign after them, so t[6] stays inside the
    // text. Spaces, tabs and form feeds may come before the '#'.
    for (; i < size - 6; i++) {
        char c = s[i];
        if (c != ' ' && c != '\t' && c != '\014')
            break;
    }
    if (i >= size - 6 || s[i] != '#')
        return nullptr;
    for (; i < size - 6; i++) {
        const char *t = s + i;
        if (strncmp(t, "coding", 6) != 0 || (t[6] != ':' && t[6] != '='))
            continue;
        const char *begin = t + 7;
        while (*begin == ' ' || *begin == '\t')
            begin++;
        const char *e = begin;
        while (is_alnum(*e) || *e == '-' || *e == '_' || *e == '.')
            e++;
        if (e == begin)
            continue;
        char *name = new_string(begin, e - begin);
        if (name == nullptr)
            return nullptr;
        // The caller owns the returned name and frees it or stores it in tok->encoding.
        char *r = _UmTokenizer_NormaliseEncoding(name);
        free(name);
        return r;
    }
    return nullptr;
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// ---- Raw and codec line reading ----

UmObject *error_ret(UmTokState *tok) {
    tok->decoding_erred = 1;
    // Only a file source owns its buffer; a string source's text belongs to the caller or to
    // decoding_buffer.
    if (tok->fp != nullptr && tok->buf != nullptr)
        free(tok->buf);
    tok->buf = tok->cur = tok->inp = tok->end = nullptr;
    return nullptr;
}

// The UTF-8 bytes of the next codec line: the line read ahead, the surplus
// of a line that did not fit, or a fresh readline call. New reference to a
// str, or null with decoding_erred set.
UmObject *next_codec_line(UmTokState *tok, int size) {
    UmObject *buf = tok->decoding_buffer;
    // Bytes kept by fp_readl or decoding_feof come first; handing them over also passes on the
    // reference, so the field is emptied.
    if (buf != nullptr) {
        tok->decoding_buffer = nullptr;
    } else {
        UmObject *args = Um_BuildValue("(i)", size);
        if (args == nullptr)
            return error_ret(tok);
        buf = UmObject_Call(tok->decoding_readline, args, nullptr);
        Um_DECREF(args);
        if (buf == nullptr)
            return error_ret(tok);
    }
    if (UmString_Check(buf))
        return buf;
    if (!UmUnicode_Check(buf)) {
        Um_DECREF(buf);
        UmErr_SetString(UmExc_TypeError, "codec readline() must return a unicode object");
        return error_ret(tok);
    }
    UmObject *utf8 = UmUnicode_AsUTF8String(buf);
    Um_DECREF(buf);
    if (utf8 == nullptr)
        return error_ret(tok);
    return utf8;
}

// Reads one line through the codec reader into s (size bytes); null at
// the end of input or on a decoding error. A line whose UTF-8 form does not
// fit keeps its surplus for the next read, cut at a character boundary.
char *fp_readl(char *s, int size, UmTokState *tok, int *count) {
    UmObject *utf8 = next_codec_line(tok, size - 1);
    if (utf8 == nullptr)
        return nullptr;
    const char *str = UmString_AS_STRING(utf8);
    int len = UmString_GET_SIZE(utf8);
    if (len > size - 1) {
        // With size 10, cut starts at 9; if str[9] is a continuation byte (10xxxxxx), it moves
        // back to the lead byte, and the whole character goes to the rest.
        int cut = size - 1;
        while (cut > 0 && ((unsigned char)str[cut] & 0xC0) == 0x80)
            cut--;
        // Here progress matters more than the boundary: a cut of 0 would return an empty piece,
        // which reads as the end of input.
        if (cut == 0)
            cut = size - 1;
        UmObject *rest = UmString_FromStringAndSize(str + cut, len - cut);
        if (rest == nullptr) {
            Um_DECREF(utf8);
            return (char *)error_ret(tok);
        }
        tok->decoding_buffer = rest;
        len = cut;
    }
    memcpy(s, str, len);
    s[len] = '\0';
    Um_DECREF(utf8);
    *count = len;
    if (len == 0)
        return nullptr;
    return s;
}

// Wraps the open FILE in a file object and keeps only the bound readline of a codec stream reader
// on it. On 0 the caller reports a decoding error. Reading goes on from the current position,
// after the line that held the declaration.
int fp_open_reader(UmTokState *tok, const char *encoding) {
    UmObject *file = UmFile_FromFile(tok->fp, (char *)tok->filename, (char *)"rb", nullptr);
    if (file == nullptr)
        return 0;
    UmObject *reader = UmCodec_StreamReader(encoding, file, nullptr);
    Um_DECREF(file);
    if (reader == nullptr)
        return 0;
    UmObject *readline = UmObject_GetAttrString(reader, "readline");
    Um_DECREF(reader);
    if (readline == nullptr)
        return 0;
    tok->decoding_readline = readline;
    return 1;
}

// Examines the first bytes for the UTF-8 byte-order mark.
void check_bom_file(UmTokState *tok) {
    // The mark is the bytes EF BB BF. decoding_state becomes 1 first, so the check runs once and
    // lines are read raw unless a declaration changes that.
    int ch = getc(tok->fp);
    tok->decoding_state = 1;
    if (ch == EOF)
        return;
    if (ch != 0xEF) {
        ungetc(ch, tok->fp);
        return;
    }
    ch = getc(tok->fp);
    if (ch == 0xBB) {
        ch = getc(tok->fp);
        if (ch == 0xBF) {
            tok->encoding = new_string("utf-8", 5);
            return;
        }
    }
    // Not the mark: the bytes read are dropped and the file begins with
    // 0xFF instead, a byte the parser refuses (a syntax error on line 1).
    ungetc(0xFF, tok->fp);
}

// Looks for a coding declaration in one of the first two lines of a file
// and switches the reader accordingly. 0 on a decoding error.
int check_coding_spec_file(const char *line, int size, UmTokState *tok) {
    char *cs = find_coding_spec(line, size);
    if (cs == nullptr)
        return 1;
    // Set before the outcome is known, so later lines are not searched again.
    tok->read_coding_spec = 1;
    if (tok->encoding == nullptr) {
        // Both encodings are read raw, without a codec; cs itself becomes tok->encoding and is
        // freed with the tokenizer.
        if (strcmp(cs, "utf-8") == 0 || strcmp(cs, "iso-8859-1") == 0) {
            tok->encoding = cs;
            return 1;
        }
        if (!fp_open_reader(tok, cs)) {
            free(cs);
            return 0;
        }
        tok->encoding = cs;
        tok->decoding_state = -1;
        return 1;
    }
    // After a byte-order mark the declaration must name the same encoding.
    int same = strcmp(tok->encoding, cs) == 0;
    free(cs);
    return same;
}

// Reads one line of a file source into s; *count is the number of bytes
// stored (NUL bytes of the source among them). Null at the end.
char *read_source_line(char *s, int size, UmTokState *tok, int *count) {
    char *line = nullptr;
    bool raw;
    *count = 0;
    // 0 means not examined yet, positive reads raw, negative reads through the codec.
    if (tok->decoding_state == 0)
        check_bom_file(tok);
    if (tok->decoding_state > 0) {
        *count = _Um_UniversalNewlineGetLine(s, size, tok->fp);
        line = *count > 0 ? s : nullptr;
        raw = true;
    } else {
        line = fp_readl(s, size, tok, count);
        raw = false;
        if (tok->decoding_erred)
            return nullptr;
    }
    // For a fresh line, lineno still counts only the lines before it, so 0 and 1 stand for lines
    // one and two. Text that continues an earlier token or line is not searched.
    if (line != nullptr && tok->lineno < 2 && !tok->read_coding_spec && !tok->cont_line) {
        if (!check_coding_spec_file(line, *count, tok)) {
            error_ret(tok);
            return nullptr;
        }
        // A declaration read raw may have switched to the codec; the rest
        // of this line was read raw, which is what the declaration allows.
    }
    if (line != nullptr && raw && tok->encoding == nullptr && !tok->issued_encoding_warning) {
        for (const unsigned char *c = (const unsigned char *)line; c < (const unsigned char *)line + *count; c++) {
            if (*c > 127) {
                char buf[500];
                UmOS_snprintf(buf, sizeof buf,
                              "Non-ASCII character '\\x%.2x' in file %.200s on line %i, "
                              "but no encoding declared; see the section on source "
                              "encodings in the language reference for details",
                              *c, tok->filename ? tok->filename : "???", tok->lineno + 1);
                tok->issued_encoding_warning = 1;
                UmErr_Warn(UmExc_DeprecationWarning, buf);
                break;
            }
        }
    }
    return line;
}

// Whether the source is exhausted, asked while a token spans lines.
bool decoding_feof(UmTokState *tok) {
    if (tok->decoding_state >= 0)
        return feof(tok->fp) != 0;
    // A codec reader has no end flag, so one line is read ahead and kept for fp_readl; an empty
    // one means the end. A failed read also counts as the end, with decoding_erred set.
    UmObject *next = tok->decoding_buffer;
    if (next == nullptr) {
        next = next_codec_line(tok, BUFSIZE - 1);
        if (next == nullptr)
            return true;
        tok->decoding_buffer = next;
    }
    return UmString_GET_SIZE(next) == 0;
}

// ---- String sources ----

// Prepares a string source: the mark, a declaration on the first two
// lines, and for other encodings the text recoded as UTF-8. Null with
// *error set to E_DECODE or E_NOMEM.
const char *prepare_string_source(UmTokState *tok, const char *str, int *error) {
    *error = E_NOMEM;
    tok->decoding_state = 1;
    tok->str = str;
    const unsigned char *u = (const unsigned char *)str;
    // Comparing left to right stops at the NUL of a short string, so no byte past the end is read.
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        tok->encoding = new_string("utf-8", 5);
        if (tok->encoding == nullptr)
            return nullptr;
        str += 3;
    }
    // A lone 0xEF keeps its bytes, as in a file: the parser refuses them.
    const char *s = str;
    int newlines = 0;
    for (; *s; s++) {
        if (*s == '\n' && ++newlines == 2)
            break;
    }
    char *cs = find_coding_spec(str, (int)(s - str));
    if (cs == nullptr) {
        if (UmErr_Occurred())
            return nullptr;
        return str;
    }
    tok->read_coding_spec = 1;
    // After a byte-order mark the encoding is "utf-8", so only a declaration that normalises to it
    // is accepted.
    if (tok->encoding != nullptr) {
        int same = strcmp(tok->encoding, cs) == 0;
        free(cs);
        if (!same) {
            *error = E_DECODE;
            return nullptr;
        }
        return str;
    }
    tok->encoding = cs;
    if (strcmp(cs, "utf-8") == 0 || strcmp(cs, "iso-8859-1") == 0)
        return str;
    tok->decoding_state = -1;
    size_t len = strlen(str);
    if (len > INT_MAX) {
        UmErr_SetString(UmExc_OverflowError, "source too long");
        *error = E_DECODE;
        return nullptr;
    }
    UmObject *uni = UmUnicode_Decode(str, (int)len, cs, nullptr);
    if (uni == nullptr) {
        *error = E_DECODE;
        return nullptr;
    }
    UmObject *utf8 = UmUnicode_AsUTF8String(uni);
    Um_DECREF(uni);
    if (utf8 == nullptr) {
        *error = E_DECODE;
        return nullptr;
    }
    // The returned pointer lies inside this string, so the tokenizer holds the reference until
    // UmTokenizer_Free.
    tok->decoding_buffer = utf8;
    return UmString_AS_STRING(utf8);
}

// ---- Interactive lines ----

// Recodes a typed line from the console's encoding to UTF-8. 0, or -1
// after setting done = E_NOMEM.
int recode_interactive_line(UmTokState *tok, char **pline) {
    if (UmSys_GetFile("stdin", nullptr) != stdin)
        return 0;
    UmObject *sysstdin = UmSys_GetObject("stdin");
    if (sysstdin == nullptr || !UmFile_Check(sysstdin))
        return 0;
    UmObject *encoding = UmObject_GetAttrString(sysstdin, "encoding");
    if (encoding == nullptr) {
        UmErr_Clear();
        return 0;
    }
    if (!UmString_Check(encoding)) {
        Um_DECREF(encoding);
        return 0;
    }
    char *line = *pline;
    size_t len = strlen(line);
    UmObject *uni = len <= INT_MAX ? UmUnicode_Decode(line, (int)len, UmString_AS_STRING(encoding), nullptr)
                                   : nullptr;
    UmObject *utf8 = uni ? UmUnicode_AsUTF8String(uni) : nullptr;
    Um_XDECREF(uni);
    if (utf8 == nullptr) {
        bool nomem = UmErr_ExceptionMatches(UmExc_MemoryError);
        UmErr_Clear();
        Um_DECREF(encoding);
        // A line that cannot be decoded is kept as typed; only running out of memory stops the
        // input.
        if (nomem) {
            tok->done = E_NOMEM;
            return -1;
        }
        return 0;
    }
    // Both copies are made before anything is replaced, so on failure the caller still owns the
    // old line and frees it.
    char *converted = new_string(UmString_AS_STRING(utf8), UmString_GET_SIZE(utf8));
    char *encname = new_string(UmString_AS_STRING(encoding), UmString_GET_SIZE(encoding));
    Um_DECREF(utf8);
    Um_DECREF(encoding);
    if (converted == nullptr || encname == nullptr) {
        free(converted);
        free(encname);
        tok->done = E_NOMEM;
        return -1;
    }
    free(line);
    *pline = converted;
    free(tok->encoding);
    // Recording the console's encoding lets the parser driver wrap the tree with it.
    tok->encoding = encname;
    return 0;
}

// ---- Reading characters ----

int tok_nextc(UmTokState *tok) {
    // Returns the next byte, refilling when cur reaches inp. After a prompt or file refill the
    // loop comes round again to hand out the first new byte; the string branch returns it
    // directly.
    for (;;) {
        if (tok->cur != tok->inp)
            return Um_CHARMASK(*tok->cur++);
        if (tok->done != E_OK)
            return EOF;
        // The text is already in memory, so a refill only moves inp past the next newline, or to
        // the NUL for a last line without one. For "a\nb", inp stops after the newline and then
        // after 'b'.
        if (tok->fp == nullptr) {
            char *end = strchr(tok->inp, '\n');
            if (end != nullptr)
                end++;
            else {
                end = strchr(tok->inp, '\0');
                if (end == tok->inp) {
                    tok->done = E_EOF;
                    return EOF;
                }
            }
            // Outside a token the line start moves up to here, which keeps error offsets relative
            // to the current line; inside one, buf stays at the token's first line.
            if (tok->start == nullptr)
                tok->buf = tok->cur;
            tok->lineno++;
            tok->inp = end;
            return Um_CHARMASK(*tok->cur++);
        }
        if (tok->prompt != nullptr) {
            char *newtok = UmOS_Readline(stdin, stdout, tok->prompt);
            if (tok->nextprompt != nullptr)
                tok->prompt = tok->nextprompt;
            // Null means the read was interrupted or failed; an empty string means end of input.
            if (newtok == nullptr)
                tok->done = E_INTR;
            else if (*newtok == '\0') {
                free(newtok);
                tok->done = E_EOF;
            } else if (recode_interactive_line(tok, &newtok) < 0) {
                free(newtok);
                return EOF;
            } else if (tok->start != nullptr) {
                // A token is open, so the typed line is appended. Positions are saved as offsets
                // because realloc may move the buffer.
                size_t start = tok->start - tok->buf;
                size_t oldlen = tok->cur - tok->buf;
                size_t newlen = oldlen + strlen(newtok);
                char *buf = (char *)realloc(tok->buf, newlen + 1);
                tok->lineno++;
                if (buf == nullptr) {
                    free(tok->buf);
                    tok->buf = nullptr;
                    free(newtok);
                    tok->done = E_NOMEM;
                    return EOF;
                }
                tok->buf = buf;
                tok->cur = tok->buf + oldlen;
                strcpy(tok->buf + oldlen, newtok);
                free(newtok);
                tok->inp = tok->buf + newlen;
                tok->end = tok->inp + 1;
                tok->start = tok->buf + start;
            } else {
                tok->lineno++;
                if (tok->buf != nullptr)
                    free(tok->buf);
                tok->buf = newtok;
                tok->cur = tok->buf;
                tok->inp = strchr(tok->buf, '\0');
                tok->end = tok->inp + 1;
            }
        } else {
            bool done = false;
            ptrdiff_t cur = 0;
            int count;
            // Where the bytes read now begin: a token that spans lines keeps
            // the earlier ones.
            ptrdiff_t fresh = tok->start == nullptr ? 0 : tok->inp - tok->buf;
            if (tok->start == nullptr) {
                if (tok->buf == nullptr) {
                    tok->buf = (char *)malloc(BUFSIZE);
                    if (tok->buf == nullptr) {
                        tok->done = E_NOMEM;
                        return EOF;
                    }
                    tok->end = tok->buf + BUFSIZE;
                }
                if (read_source_line(tok->buf, (int)(tok->end - tok->buf), tok, &count) == nullptr) {
                    tok->done = E_EOF;
                    done = true;
                } else {
                    tok->done = E_OK;
                    tok->inp = tok->buf + count;
                    // A line longer than the buffer arrives in pieces; without a final newline the
                    // loop below reads the rest.
                    done = tok->inp > tok->buf && tok->inp[-1] == '\n';
                }
            } else {
                // Inside a token nothing is read into the buffer yet: the loop below appends the
                // next line after inp, and cur is restored from its offset.
                cur = tok->cur - tok->buf;
                if (decoding_feof(tok)) {
                    tok->done = E_EOF;
                    done = true;
                } else {
                    tok->done = E_OK;
                }
            }
            tok->lineno++;
            if (tok->decoding_erred) {
                // The buffer is gone; nothing more is read.
                tok->done = E_EOF;
                return EOF;
            }
            while (!done) {
                // Each pass makes room for BUFSIZE bytes after the valid text. start, inp and end
                // are rebuilt from offsets, since realloc may move the block.
                ptrdiff_t curstart = tok->start == nullptr ? -1 : tok->start - tok->buf;
                ptrdiff_t curvalid = tok->inp - tok->buf;
                if (curvalid > INT_MAX - BUFSIZE) {
                    tok->done = E_NOMEM;
                    tok->cur = tok->inp;
                    return EOF;
                }
                size_t newsize = curvalid + BUFSIZE;
                char *newbuf = (char *)realloc(tok->buf, newsize);
                if (newbuf == nullptr) {
                    tok->done = E_NOMEM;
                    tok->cur = tok->inp;
                    return EOF;
                }
                tok->buf = newbuf;
                tok->inp = tok->buf + curvalid;
                tok->end = tok->buf + newsize;
                tok->start = curstart < 0 ? nullptr : tok->buf + curstart;
                if (read_source_line(tok->inp, (int)(tok->end - tok->inp), tok, &count) == nullptr) {
                    if (tok->decoding_erred) {
                        tok->done = E_EOF;
                        return EOF;
                    }
                    // The last line lacks its newline: supply one.
                    strcpy(tok->inp, "\n");
                    count = 1;
                }
                tok->inp += count;
                done = tok->inp[-1] == '\n';
            }
            tok->cur = tok->buf + cur;
            // A final "\r\n" becomes "\n": for "x\r\n", pt is at the '\r', and inp ends up just
            // after the new '\n'. One-byte lines fail the range test.
            char *pt = tok->inp - 2;
            if (pt >= tok->buf && *pt == '\r') {
                *pt++ = '\n';
                *pt = '\0';
                tok->inp = pt;
            }
            // A NUL byte is no part of any token: the source is refused at
            // it, rather than read as if the line ended there.
            const char *nul = tok->done == E_OK
                                  ? (const char *)memchr(tok->buf + fresh, '\0', tok->inp - (tok->buf + fresh))
                                  : nullptr;
            if (nul != nullptr) {
                tok->done = E_TOKEN;
                tok->cur = tok->inp = (char *)nul + 1;
                return EOF;
            }
        }
        if (tok->done != E_OK) {
            if (tok->prompt != nullptr)
                UmSys_WriteStderr("\n");
            tok->cur = tok->inp;
            return EOF;
        }
    }
}

void tok_backup(UmTokState *tok, int c) {
    if (c == EOF)
        return;
    if (--tok->cur < tok->buf)
        Um_FatalError("tok_backup: begin of buffer");
    // Normally the byte is already there and no write happens, which matters because a string
    // source may be the caller's const memory.
    if (Um_CHARMASK(*tok->cur) != c)
        *tok->cur = (char)c;
}

// Returns 1 when the token must be refused. Otherwise it warns at most once, by clearing
// altwarning, and scanning goes on.
int indenterror(UmTokState *tok) {
    if (tok->alterror) {
        tok->done = E_TABSPACE;
        tok->cur = tok->inp;
        return 1;
    }
    if (tok->altwarning) {
        UmSys_WriteStderr("%s: inconsistent use of tabs and spaces in indentation\n",
                          tok->filename ? tok->filename : "<unknown>");
        tok->altwarning = 0;
    }
    return 0;
}

// ---- The scanner ----

int tok_get(UmTokState *tok, char **p_start, char **p_end) {
    // Returns one token per call, with its text between p_start and p_end; both stay null for
    // tokens without text. State kept between calls includes atbol, level, pendin and the
    // indentation stack.
    int c;
    bool blankline;

    *p_start = *p_end = nullptr;
nextline:
    tok->start = nullptr;
    blankline = false;

    if (tok->atbol) {
        // The line's depth is measured twice, with tabsize and with alttabsize. At the default
        // widths a tab gives col 8 and altcol 1, eight spaces give 8 and 8: equal col but
        // different altcol reveals the mix.
        int col = 0;
        int altcol = 0;
        tok->atbol = 0;
        for (;;) {
            c = tok_nextc(tok);
            if (c == ' ') {
                col++;
                altcol++;
            } else if (c == '\t') {
                col = (col / tok->tabsize + 1) * tok->tabsize;
                altcol = (altcol / tok->alttabsize + 1) * tok->alttabsize;
            } else if (c == '\014') {
                col = altcol = 0;
            } else {
                break;
            }
        }
        tok_backup(tok, c);
        if (c == '#' || c == '\n') {
            // Blank and comment-only lines leave the indentation alone, but
            // a totally empty line at the prompt ends a compound statement.
            if (col == 0 && c == '\n' && tok->prompt != nullptr)
                blankline = false;
            else
                blankline = true;
        }
        // level counts open brackets; while it is above 0, line breaks and indentation carry no
        // meaning.
        if (!blankline && tok->level == 0) {
            if (col == tok->indstack[tok->indent]) {
                if (altcol != tok->altindstack[tok->indent] && indenterror(tok))
                    return ERRORTOKEN;
            } else if (col > tok->indstack[tok->indent]) {
                if (tok->indent + 1 >= UM_MAXINDENT) {
                    tok->done = E_TOODEEP;
                    tok->cur = tok->inp;
                    return ERRORTOKEN;
                }
                if (altcol <= tok->altindstack[tok->indent] && indenterror(tok))
                    return ERRORTOKEN;
                tok->pendin++;
                tok->indstack[++tok->indent] = col;
                tok->altindstack[tok->indent] = altcol;
            } else {
                // One DEDENT is owed per closed level: with the stack 0, 4, 8 and col 0, pendin
                // falls by 2 and indent returns to 0.
                while (tok->indent > 0 && col < tok->indstack[tok->indent]) {
                    tok->pendin--;
                    tok->indent--;
                }
                // The line must land on an open level: with 0, 4 on the stack and col 2, level 4
                // closes and 2 does not match 0.
                if (col != tok->indstack[tok->indent]) {
                    tok->done = E_DEDENT;
                    tok->cur = tok->inp;
                    return ERRORTOKEN;
                }
                if (altcol != tok->altindstack[tok->indent] && indenterror(tok))
                    return ERRORTOKEN;
            }
        }
    }

    tok->start = tok->cur;

    // One pending token leaves per call; atbol is already 0, so the next call comes straight back
    // here.
    if (tok->pendin != 0) {
        if (tok->pendin < 0) {
            tok->pendin++;
            return DEDENT;
        }
        tok->pendin--;
        return INDENT;
    }

again:
    // Clearing start lets a refill during the blanks reuse the buffer, as no text must be kept.
    tok->start = nullptr;
    do {
        c = tok_nextc(tok);
    } while (c == ' ' || c == '\t' || c == '\014');

    // After a decoding error the buffer is gone and cur is null.
    tok->start = tok->cur != nullptr ? tok->cur - 1 : nullptr;

    // Up to 79 bytes after the '#' are searched for tab settings: a comment containing ":ts=4"
    // makes tabsize 4, so a tab at column 0 then reaches column 4. Values outside 1 to 40 are
    // ignored. Afterwards c is the newline or EOF, handled below.
    if (c == '#') {
        static const char *const tab_width_markers[] = {"tab-width:", ":tabstop=", ":ts=", "set tabsize="};
        char cbuf[80];
        char *tp = cbuf;
        do {
            *tp++ = (char)(c = tok_nextc(tok));
        } while (c != EOF && c != '\n' && tp - cbuf + 1 < (ptrdiff_t)sizeof(cbuf));
        *tp = '\0';
        for (const char *marker : tab_width_markers) {
            const char *found = strstr(cbuf, marker);
            if (found == nullptr)
                continue;
            int newsize = atoi(found + strlen(marker));
            if (newsize >= 1 && newsize <= 40) {
                tok->tabsize = newsize;
                if (Um_VerboseFlag)
                    UmSys_WriteStderr("Tab size set to %d\n", newsize);
            }
        }
        while (c != EOF && c != '\n')
            c = tok_nextc(tok);
    }

    // E_EOF gives ENDMARKER; other codes, such as an interrupt or a refused byte, give ERRORTOKEN
    // and leave the reason in done.
    if (c == EOF)
        return tok->done == E_EOF ? ENDMARKER : ERRORTOKEN;

    if (is_alpha(c) || c == '_') {
        // r, u and ur, in either case, may prefix a string. When a quote follows, the jump keeps
        // start at the prefix so it belongs to the token; otherwise c is already the character
        // after the letters read.
        switch (c) {
        case 'r':
        case 'R':
            c = tok_nextc(tok);
            if (c == '"' || c == '\'')
                goto letter_quote;
            break;
        case 'u':
        case 'U':
            c = tok_nextc(tok);
            if (c == 'r' || c == 'R')
                c = tok_nextc(tok);
            if (c == '"' || c == '\'')
                goto letter_quote;
            break;
        }
        while (is_alnum(c) || c == '_')
            c = tok_nextc(tok);
        tok_backup(tok, c);
        *p_start = tok->start;
        *p_end = tok->cur;
        return NAME;
    }

    if (c == '\n') {
        tok->atbol = 1;
        // Such a newline ends no statement, so scanning restarts on the next line without a token.
        if (blankline || tok->level > 0)
            goto nextline;
        *p_start = tok->start;
        *p_end = tok->cur - 1;  // the newline is not part of the text
        tok->cont_line = 0;
        return NEWLINE;
    }

    if (c == '.') {
        c = tok_nextc(tok);
        // ".5" enters the number scanner after its first digit; the loop there starts by reading
        // the next character, so it serves both a '.' and a digit in c.
        if (is_digit(c))
            goto fraction;
        tok_backup(tok, c);
        *p_start = tok->start;
        *p_end = tok->cur;
        return DOT;
    }

    if (is_digit(c)) {
        if (c == '0') {
            c = tok_nextc(tok);
            if (c == '.')
                goto fraction;
            if (c == 'j' || c == 'J')
                goto imaginary;
            if (c == 'x' || c == 'X') {
                // At least one digit: "0x" alone is no number at all.
                c = tok_nextc(tok);
                if (!is_xdigit(c)) {
                    tok->done = E_TOKEN;
                    tok_backup(tok, c);
                    return ERRORTOKEN;
                }
                do {
                    c = tok_nextc(tok);
                } while (is_xdigit(c));
            } else {
                bool found_decimal = false;
                while ('0' <= c && c < '8')
                    c = tok_nextc(tok);
                // An 8 or 9 rules out octal, but the text may still be a float: "09.5" and "09e1"
                // pass, "09" alone ends in E_TOKEN.
                if (is_digit(c)) {
                    found_decimal = true;
                    do {
                        c = tok_nextc(tok);
                    } while (is_digit(c));
                }
                if (c == '.')
                    goto fraction;
                if (c == 'e' || c == 'E')
                    goto exponent;
                if (c == 'j' || c == 'J')
                    goto imaginary;
                if (found_decimal) {
                    tok->done = E_TOKEN;
                    tok_backup(tok, c);
                    return ERRORTOKEN;
                }
            }
            if (c == 'l' || c == 'L')
                c = tok_nextc(tok);
        } else {
            do {
                c = tok_nextc(tok);
            } while (is_digit(c));
            if (c == 'l' || c == 'L') {
                c = tok_nextc(tok);
            } else {
                if (c == '.') {
                fraction:
                    do {
                        c = tok_nextc(tok);
                    } while (is_digit(c));
                }
                if (c == 'e' || c == 'E') {
                exponent:
                    c = tok_nextc(tok);
                    if (c == '+' || c == '-')
                        c = tok_nextc(tok);
                    // An exponent needs at least one digit after its optional sign; "1e" and "1e+"
                    // are refused.
                    if (!is_digit(c)) {
                        tok->done = E_TOKEN;
                        tok_backup(tok, c);
                        return ERRORTOKEN;
                    }
                    do {
                        c = tok_nextc(tok);
                    } while (is_digit(c));
                }
                if (c == 'j' || c == 'J') {
                imaginary:
                    c = tok_nextc(tok);
                }
            }
        }
        tok_backup(tok, c);
        *p_start = tok->start;
        *p_end = tok->cur;
        return NUMBER;
    }

letter_quote:
    if (c == '\'' || c == '"') {
        // Offset of cur just after a quote that directly follows the opening one: 2 for a plain
        // string, 3 with prefix r. An offset stays right when a refill moves the buffer.
        ptrdiff_t quote2 = tok->cur - tok->start + 1;
        int quote = c;
        bool triple = false;
        int tripcount = 0;
        for (;;) {
            c = tok_nextc(tok);
            if (c == '\n') {
                if (!triple) {
                    tok->done = E_EOLS;
                    tok_backup(tok, c);
                    return ERRORTOKEN;
                }
                tripcount = 0;
                tok->cont_line = 1;
            } else if (c == EOF) {
                // A refused byte (or a read that failed) keeps its own code.
                if (tok->done == E_EOF)
                    tok->done = triple ? E_EOFS : E_EOLS;
                tok->cur = tok->inp;
                return ERRORTOKEN;
            } else if (c == quote) {
                tripcount++;
                // Two quotes at the start are either an empty string or the opening of a
                // triple-quoted one; the third character decides.
                if (tok->cur - tok->start == quote2) {
                    c = tok_nextc(tok);
                    if (c == quote) {
                        triple = true;
                        tripcount = 0;
                        continue;
                    }
                    tok_backup(tok, c);
                }
                // A plain string closes at its first unescaped quote, a triple-quoted one at three
                // in a row.
                if (!triple || tripcount == 3)
                    break;
            } else if (c == '\\') {
                tripcount = 0;
                // The escaped character is skipped, so an escaped quote does not close the string
                // and a backslash before a newline continues it.
                c = tok_nextc(tok);
                if (c == EOF) {
                    tok->done = E_EOLS;
                    tok->cur = tok->inp;
                    return ERRORTOKEN;
                }
            } else {
                tripcount = 0;
            }
        }
        *p_start = tok->start;
        *p_end = tok->cur;
        return STRING;
    }

    // A backslash joins lines only if the newline comes right after it; even a space between them
    // gives E_TOKEN.
    if (c == '\\') {
        c = tok_nextc(tok);
        if (c != '\n') {
            tok->done = E_TOKEN;
            tok->cur = tok->inp;
            return ERRORTOKEN;
        }
        tok->cont_line = 1;
        goto again;
    }

    {
        // The longest operator wins. OP stands for no match, so three characters are tried only
        // when the first two already form an operator, and a character that did not help is given
        // back.
        int c2 = tok_nextc(tok);
        int token = UmToken_TwoChars(c, c2);
        if (token != OP) {
            int c3 = tok_nextc(tok);
            int token3 = UmToken_ThreeChars(c, c2, c3);
            if (token3 != OP)
                token = token3;
            else
                tok_backup(tok, c3);
            *p_start = tok->start;
            *p_end = tok->cur;
            return token;
        }
        tok_backup(tok, c2);
    }

    switch (c) {
    case '(':
    case '[':
    case '{':
        tok->level++;
        break;
    case ')':
    case ']':
    case '}':
        tok->level--;
        break;
    }
    *p_start = tok->start;
    *p_end = tok->cur;
    return UmToken_OneChar(c);
}

}  // namespace

char *_UmTokenizer_NormaliseEncoding(const char *name) {
    char buf[13];
    int i = 0;
    // Twelve characters are enough to tell the known names apart: "iso-latin-1-" is the longest
    // prefix compared. Case and underscores are folded, so "UTF_8" and "utf-8-sig" both give
    // "utf-8".
    for (; i < 12 && name[i]; i++) {
        char c = name[i];
        buf[i] = c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    buf[i] = '\0';
    if (strcmp(buf, "utf-8") == 0 || starts_with(buf, "utf-8-"))
        return new_string("utf-8", 5);
    // The dash in the prefixes keeps other encodings out: "iso-8859-15" matches neither
    // "iso-8859-1" nor "iso-8859-1-".
    if (strcmp(buf, "latin-1") == 0 || strcmp(buf, "iso-8859-1") == 0 || strcmp(buf, "iso-latin-1") == 0 ||
        starts_with(buf, "latin-1-") || starts_with(buf, "iso-8859-1-") || starts_with(buf, "iso-latin-1-"))
        return new_string("iso-8859-1", 10);
    return new_string(name, strlen(name));
}

UmTokState *UmTokenizer_FromStringEx(const char *str, int *error) {
    UmTokState *tok = tok_new();
    *error = E_NOMEM;
    if (tok == nullptr)
        return nullptr;
    str = prepare_string_source(tok, str, error);
    if (str == nullptr) {
        UmTokenizer_Free(tok);
        return nullptr;
    }
    // Equal pointers mean nothing is unread, so the first tok_nextc call looks for the first line.
    // The text is not copied: unless it was recoded, str must outlive the tokenizer.
    tok->buf = tok->cur = tok->end = tok->inp = (char *)str;
    return tok;
}

UmTokState *UmTokenizer_FromString(const char *str) {
    int error;
    return UmTokenizer_FromStringEx(str, &error);
}

// With ps1 set, lines come from UmOS_Readline on stdin and fp is not read; without it, fp is read
// directly. The tokenizer does not close fp.
UmTokState *UmTokenizer_FromFile(FILE *fp, char *ps1, char *ps2) {
    UmTokState *tok = tok_new();
    if (tok == nullptr)
        return nullptr;
    tok->buf = (char *)malloc(BUFSIZE);
    if (tok->buf == nullptr) {
        free(tok);
        return nullptr;
    }
    tok->cur = tok->inp = tok->buf;
    tok->end = tok->buf + BUFSIZE;
    tok->fp = fp;
    tok->prompt = ps1;
    tok->nextprompt = ps2;
    return tok;
}

// Only a source with fp owns buf. For a recoded string, releasing decoding_buffer gives up the
// text that buf points to.
void UmTokenizer_Free(UmTokState *tok) {
    free(tok->encoding);
    Um_XDECREF(tok->decoding_readline);
    Um_XDECREF(tok->decoding_buffer);
    if (tok->fp != nullptr && tok->buf != nullptr)
        free(tok->buf);
    free(tok);
}

int UmTokenizer_Get(UmTokState *tok, char **p_start, char **p_end) {
    int result = tok_get(tok, p_start, p_end);
    // A decoding error looks like a plain end to tok_get, so without this step the parser could
    // take the truncated source as complete.
    if (tok->decoding_erred) {
        result = ERRORTOKEN;
        tok->done = E_DECODE;
    }
    return result;
}
