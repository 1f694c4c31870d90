// The parser engine: an LL(1) parser over the grammar's automata that
// builds the concrete parse tree one token at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"
#include "errcode.h"
#include "parser.h"
#include "token.h"

namespace {

// Drives a stack of automata, where each entry pairs a state with the tree node that collects its
// children. UmParser_New pushes the start symbol; UmParser_AddToken then classifies each token as
// a label and, until the token is shifted or refused, pushes nonterminals or pops completed
// automata. The stack starts empty at the end of s_base and grows down. Only the top entry's node
// gains children, so growing its child vector moves no node that a stack entry points to.
void s_reset(UmParserStack *s) { s->s_top = &s->s_base[UM_MAXSTACK]; }

bool s_empty(const UmParserStack *s) { return s->s_top == &s->s_base[UM_MAXSTACK]; }

int s_push(UmParserStack *s, UmDFA *d, UmNode *parent) {
    if (s->s_top == s->s_base) {
        fprintf(stderr, "s_push: parser stack overflow\n");
        return E_NOMEM;
    }
    UmParserStackEntry *top = --s->s_top;
    top->s_dfa = d;
    top->s_parent = parent;
    top->s_state = 0;
    return 0;
}

void s_pop(UmParserStack *s) { s->s_top++; }

int shift(UmParserStack *s, int type, char *str, int newstate, int lineno) {
    int err = UmNode_AddChild(s->s_top->s_parent, type, str, lineno);
    if (err)
        return err;
    // The state advances only after the child is stored, so a failed append leaves the automaton
    // where it was.
    s->s_top->s_state = newstate;
    return 0;
}

int push(UmParserStack *s, int type, UmDFA *d, int newstate, int lineno) {
    UmNode *n = s->s_top->s_parent;
    int err = UmNode_AddChild(n, type, nullptr, lineno);
    if (err)
        return err;
    s->s_top->s_state = newstate;
    // The parent's state is already past the nonterminal, so a later pop resumes there. The
    // child's address is taken after the append, which may have moved the vector.
    return s_push(s, d, CHILD(n, NCH(n) - 1));
}

// The label of a token: a keyword label for a NAME with a keyword's text,
// else the first label of the token's type without text; -1 when none.
int classify(UmParserState *ps, int type, const char *str) {
    UmGrammar *g = ps->p_grammar;
    int n = g->g_ll.ll_nlabels;
    if (type == NAME) {
        const UmLabel *l = g->g_ll.ll_label;
        for (int i = n; i > 0; i--, l++) {
            if (l->lb_type != NAME || l->lb_str == nullptr || l->lb_str[0] != str[0] ||
                strcmp(l->lb_str, str) != 0)
                continue;
            return n - i;
        }
    }
    // A name that is no keyword falls through to the plain NAME label.
    const UmLabel *l = g->g_ll.ll_label;
    for (int i = n; i > 0; i--, l++) {
        if (l->lb_type == type && l->lb_str == nullptr)
            return n - i;
    }
    return -1;
}

}  // namespace

UmParserState *UmParser_New(UmGrammar *g, int start) {
    if (!g->g_accel)
        UmGrammar_AddAccelerators(g);
    UmParserState *ps = (UmParserState *)malloc(sizeof(UmParserState));
    if (ps == nullptr)
        return nullptr;
    ps->p_grammar = g;
    ps->p_tree = UmNode_New(start);
    if (ps->p_tree == nullptr) {
        free(ps);
        return nullptr;
    }
    s_reset(&ps->p_stack);
    (void)s_push(&ps->p_stack, UmGrammar_FindDFA(g, start), ps->p_tree);
    return ps;
}

void UmParser_Delete(UmParserState *ps) {
    UmNode_Free(ps->p_tree);
    free(ps);
}

int UmParser_AddToken(UmParserState *ps, int type, char *str, int lineno, int *expected_ret) {
    int ilabel = classify(ps, type, str);
    if (ilabel < 0)
        return E_SYNTAX;

    for (;;) {
        UmDFA *d = ps->p_stack.s_top->s_dfa;
        UmDFAState *s = &d->dfa_state[ps->p_stack.s_top->s_state];

        // The accelerator covers labels from s_lower up to but not including s_upper; -1 inside it
        // means no move.
        if (s->s_lower <= ilabel && ilabel < s->s_upper) {
            int x = s->s_accel[ilabel - s->s_lower];
            if (x != -1) {
                // Bit 7 marks a nonterminal: x = 0x385 gives nt = 3 + NT_OFFSET and arrow = 5.
                if (x & (1 << 7)) {
                    // Push the nonterminal; this automaton continues in
                    // state x & 0x7f once it is complete.
                    int nt = (x >> 8) + NT_OFFSET;
                    int arrow = x & ((1 << 7) - 1);
                    UmDFA *d1 = UmGrammar_FindDFA(ps->p_grammar, nt);
                    int err = push(&ps->p_stack, nt, d1, arrow, lineno);
                    if (err > 0)
                        return err;
                    // The token is not consumed yet: the pushed automaton gets to match it next.
                    continue;
                }
                int err = shift(&ps->p_stack, type, str, x, lineno);
                if (err > 0)
                    return err;
                // Pop while the automaton can only end here.
                while (s = &d->dfa_state[ps->p_stack.s_top->s_state],
                       s->s_accept && s->s_narcs == 1) {
                    s_pop(&ps->p_stack);
                    if (s_empty(&ps->p_stack))
                        return E_DONE;
                    d = ps->p_stack.s_top->s_dfa;
                }
                return E_OK;
            }
        }

        // No move on this label, but the automaton may end here, so the enclosing one tries the
        // same token.
        if (s->s_accept) {
            s_pop(&ps->p_stack);
            if (s_empty(&ps->p_stack))
                return E_SYNTAX;
            continue;
        }

        if (expected_ret != nullptr) {
            // One possible label can be reported as the expected token; with several there is no
            // single answer.
            if (s->s_lower == s->s_upper - 1)
                *expected_ret = ps->p_grammar->g_ll.ll_label[s->s_lower].lb_type;
            else
                *expected_ret = -1;
        }
        return E_SYNTAX;
    }
}
