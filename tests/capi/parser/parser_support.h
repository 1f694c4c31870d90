// Helpers for the tokenizer and parser tests: token lists and compact
// tree dumps.
#ifndef PARSER_SUPPORT_H
#define PARSER_SUPPORT_H

#include <string>
#include <vector>

#include "errcode.h"
#include "grammar.h"
#include "graminit.h"
#include "node.h"
#include "parsetok.h"
#include "token.h"

struct Token {
    int type;
    std::string text;
    int line;
};

// Tokenizes a string until ENDMARKER or ERRORTOKEN (which is included);
// *done receives the tokenizer's final code.
std::vector<Token> tokenize(const char *src, int *done = nullptr);

// "NAME:x NUMBER:1 ..." of the token types and texts.
std::string token_summary(const std::vector<Token> &toks);

// A compact dump: tokens as TYPE:text, nonterminals with two or more
// children as (name child ...); nonterminals with one child stand for it.
std::string dump(const UmNode *n);

// The full dump: every node with its type name, text and line.
std::string full_dump(const UmNode *n);

// Parses as file_input (or the given start symbol); "" with the record
// filled on failure.
std::string parse_dump(const char *src, int start = file_input, UmParseErrorDetail *err = nullptr,
                       int flags = 0);

// Frees the error record's text.
void free_error(UmParseErrorDetail &err);

#endif
