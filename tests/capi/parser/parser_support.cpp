/*
 * Turns tokenizer output and parse trees into strings that tests can compare with literals. Source
 * text goes either through the tokenizer into a token list and its summary, or through the parser
 * into a tree that is dumped as text and then freed. A caller that passes its own error record to
 * the parse owns the record's text afterwards and releases it with free_error.
 */
#include "parser_support.h"

#include "Umbrix.h"
#include "parser/tokenizer.h"

// The ending token is stored too. When no tokenizer can be made, the list is empty and *done keeps
// its old value.
std::vector<Token> tokenize(const char *src, int *done) {
    std::vector<Token> out;
    UmTokState *tok = UmTokenizer_FromString(src);
    if (tok == nullptr)
        return out;
    for (;;) {
        char *a, *b;
        int type = UmTokenizer_Get(tok, &a, &b);
        std::string text = (a && b) ? std::string(a, b - a) : std::string();
        out.push_back({type, text, tok->lineno});
        if (type == ENDMARKER || type == ERRORTOKEN)
            break;
    }
    if (done)
        *done = tok->done;
    UmTokenizer_Free(tok);
    return out;
}

std::string token_summary(const std::vector<Token> &toks) {
    std::string s;
    for (const Token &t : toks) {
        if (!s.empty())
            s += ' ';
        s += _UmParser_TokenNames[t.type];
        if (!t.text.empty())
            s += ":" + t.text;
    }
    return s;
}

static const char *type_name(int type) {
    if (ISTERMINAL(type))
        return _UmParser_TokenNames[type];
    return UmGrammar_FindDFA(&_UmParser_Grammar, type)->dfa_name;
}

// A one-child nonterminal loses its name and its text here, so an encoding_decl root has to be
// checked on the node itself.
std::string dump(const UmNode *n) {
    if (ISTERMINAL(TYPE(n)))
        return std::string(type_name(TYPE(n))) + ":" + (STR(n) ? STR(n) : "");
    if (NCH(n) == 1)
        return dump(CHILD(const_cast<UmNode *>(n), 0));
    std::string s = std::string("(") + type_name(TYPE(n));
    for (int i = 0; i < NCH(n); i++)
        s += " " + dump(CHILD(const_cast<UmNode *>(n), i));
    return s + ")";
}

static void full_dump_into(const UmNode *n, int depth, std::string &out) {
    out += std::string(depth * 2, ' ') + type_name(TYPE(n));
    if (STR(n) && *STR(n))
        out += std::string(" '") + STR(n) + "'";
    out += " " + std::to_string(n->n_lineno) + "\n";
    for (int i = 0; i < NCH(n); i++)
        full_dump_into(CHILD(const_cast<UmNode *>(n), i), depth + 1, out);
}

std::string full_dump(const UmNode *n) {
    std::string out;
    full_dump_into(n, 0, out);
    return out;
}

std::string parse_dump(const char *src, int start, UmParseErrorDetail *err, int flags) {
    UmParseErrorDetail local;
    UmParseErrorDetail *e = err ? err : &local;
    UmNode *n = UmParser_ParseStringFlags(src, &_UmParser_Grammar, start, e, flags);
    // No caller can receive the local record, so its text is released before either return.
    if (!err)
        free_error(local);
    if (n == nullptr)
        return "";
    std::string s = dump(n);
    UmNode_Free(n);
    return s;
}

// Clearing the pointer makes a second call on the same record do nothing.
void free_error(UmParseErrorDetail &err) {
    if (err.text != nullptr)
        UmObject_Free(err.text);
    err.text = nullptr;
}
