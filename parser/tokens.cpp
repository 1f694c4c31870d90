// Token names and the operator tables. Shared with the grammar generator,
// so this file depends on nothing but token.h.
#include "token.h"

extern "C" {

// Classifies operator text by its length: separate lookups take one, two or three characters and
// return a token code, or OP when the characters form no operator of that length. The lookups keep
// no state and don't call one another, so a caller that wants the longest operator has to try the
// longer forms itself. For "**=", the one-character lookup gives STAR, the two-character one
// DOUBLESTAR and the three-character one DOUBLESTAREQUAL. The name table carries no count, only a
// final "<N_TOKENS>" entry.
const char *const _UmParser_TokenNames[] = {
    "ENDMARKER",      "NAME",            "NUMBER",          "STRING",
    "NEWLINE",        "INDENT",          "DEDENT",          "LPAR",
    "RPAR",           "LSQB",            "RSQB",            "COLON",
    "COMMA",          "SEMI",            "PLUS",            "MINUS",
    "STAR",           "SLASH",           "VBAR",            "AMPER",
    "LESS",           "GREATER",         "EQUAL",           "DOT",
    "PERCENT",        "BACKQUOTE",       "LBRACE",          "RBRACE",
    "EQEQUAL",        "NOTEQUAL",        "LESSEQUAL",       "GREATEREQUAL",
    "TILDE",          "CIRCUMFLEX",      "LEFTSHIFT",       "RIGHTSHIFT",
    "DOUBLESTAR",     "PLUSEQUAL",       "MINEQUAL",        "STAREQUAL",
    "SLASHEQUAL",     "PERCENTEQUAL",    "AMPEREQUAL",      "VBAREQUAL",
    "CIRCUMFLEXEQUAL", "LEFTSHIFTEQUAL", "RIGHTSHIFTEQUAL", "DOUBLESTAREQUAL",
    "DOUBLESLASH",    "DOUBLESLASHEQUAL", "AT",             "OP",
    "<ERRORTOKEN>",   "<N_TOKENS>",
};

// A lone '!' has no case here and gives OP, because it is an operator only as the first half of
// "!=".
int UmToken_OneChar(int c) {
    switch (c) {
    case '(': return LPAR;
    case ')': return RPAR;
    case '[': return LSQB;
    case ']': return RSQB;
    case ':': return COLON;
    case ',': return COMMA;
    case ';': return SEMI;
    case '+': return PLUS;
    case '-': return MINUS;
    case '*': return STAR;
    case '/': return SLASH;
    case '|': return VBAR;
    case '&': return AMPER;
    case '<': return LESS;
    case '>': return GREATER;
    case '=': return EQUAL;
    case '.': return DOT;
    case '%': return PERCENT;
    case '`': return BACKQUOTE;
    case '{': return LBRACE;
    case '}': return RBRACE;
    case '^': return CIRCUMFLEX;
    case '~': return TILDE;
    case '@': return AT;
    }
    // OP doubles as the "no match" answer, so callers can compare against it instead of a separate
    // error value.
    return OP;
}

// The outer switch picks the first character and the tests inside it the second. A known first
// character with an unsuitable second breaks out to the final OP, so '+' followed by '-' gives OP,
// not PLUS.
int UmToken_TwoChars(int c1, int c2) {
    switch (c1) {
    case '=':
        if (c2 == '=') return EQEQUAL;
        break;
    case '!':
        if (c2 == '=') return NOTEQUAL;
        break;
    case '<':
        // "<>" and "!=" share one code, so telling the two spellings apart needs the source text.
        if (c2 == '>') return NOTEQUAL;
        if (c2 == '=') return LESSEQUAL;
        if (c2 == '<') return LEFTSHIFT;
        break;
    case '>':
        if (c2 == '=') return GREATEREQUAL;
        if (c2 == '>') return RIGHTSHIFT;
        break;
    case '+':
        if (c2 == '=') return PLUSEQUAL;
        break;
    case '-':
        if (c2 == '=') return MINEQUAL;
        break;
    case '*':
        if (c2 == '*') return DOUBLESTAR;
        if (c2 == '=') return STAREQUAL;
        break;
    case '/':
        if (c2 == '/') return DOUBLESLASH;
        if (c2 == '=') return SLASHEQUAL;
        break;
    case '|':
        if (c2 == '=') return VBAREQUAL;
        break;
    case '%':
        if (c2 == '=') return PERCENTEQUAL;
        break;
    case '&':
        if (c2 == '=') return AMPEREQUAL;
        break;
    case '^':
        if (c2 == '=') return CIRCUMFLEXEQUAL;
        break;
    }
    return OP;
}

// Each three-character operator here is a doubled character followed by '=', so one test of c3
// rejects everything else early. "<<=" gives LEFTSHIFTEQUAL, while "<>=" passes that test but
// matches no pair and gives OP.
int UmToken_ThreeChars(int c1, int c2, int c3) {
    if (c3 != '=')
        return OP;
    if (c1 == '<' && c2 == '<') return LEFTSHIFTEQUAL;
    if (c1 == '>' && c2 == '>') return RIGHTSHIFTEQUAL;
    if (c1 == '*' && c2 == '*') return DOUBLESTAREQUAL;
    if (c1 == '/' && c2 == '/') return DOUBLESLASHEQUAL;
    return OP;
}

}  // extern "C"
