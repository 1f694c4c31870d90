// The table-driven parser engine's state; internal to the parser folder.
#ifndef UM_PARSER_PARSER_H
#define UM_PARSER_PARSER_H

#include "grammar.h"
#include "node.h"

#define UM_MAXSTACK 500

struct UmParserStackEntry {
    int s_state;      // state in the current automaton
    UmDFA *s_dfa;     // the automaton
    UmNode *s_parent; // node that collects this automaton's children
};

struct UmParserStack {
    UmParserStackEntry *s_top;                // top entry
    UmParserStackEntry s_base[UM_MAXSTACK];   // grows downward from the end
};

struct UmParserState {
    UmParserStack p_stack;
    UmGrammar *p_grammar;
    UmNode *p_tree;
};

UmParserState *UmParser_New(UmGrammar *g, int start);
void UmParser_Delete(UmParserState *ps);
// Feeds one token; takes over str when the token is shifted. E_OK, E_DONE,
// E_SYNTAX, E_NOMEM or E_OVERFLOW.
int UmParser_AddToken(UmParserState *ps, int type, char *str, int lineno, int *expected_ret);

#endif
