// Parser accelerators: for every automaton state a direct table from label
// to action, so that each token costs one lookup per step. The grammar of
// the language comes with its accelerators built (tools/pgen writes them
// into one static pool); these functions build them at run time for any
// other grammar, and again after finalisation removed them.
//
// An entry is -1 (label not acceptable), a next state below 128 (shift),
// or next state | 0x80 | (nonterminal index << 8) (push that nonterminal).
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "Umbrix.h"
#include "grammar.h"
#include "token.h"

// The pool of the generated grammar's accelerators (graminit.cpp).
extern "C" int _UmParser_AccelPool[];
extern "C" const int _UmParser_AccelPoolSize;

namespace {

// Accelerators of the generated pool are static data, never freed.
bool is_static_accel(const int *accel) {
    auto p = reinterpret_cast<uintptr_t>(accel);
    auto lo = reinterpret_cast<uintptr_t>(_UmParser_AccelPool);
    return p >= lo && p < lo + (uintptr_t)_UmParser_AccelPoolSize * sizeof(int);
}

void drop_accel(UmDFAState *s) {
    if (s->s_accel != nullptr && !is_static_accel(s->s_accel))
        UmObject_Free(s->s_accel);
    s->s_accel = nullptr;
    s->s_lower = s->s_upper = 0;
}

void fixstate(UmGrammar *g, UmDFAState *s) {
    int nl = g->g_ll.ll_nlabels;
    drop_accel(s);
    s->s_accept = 0;
    int *accel = (int *)UmObject_Malloc((size_t)nl * sizeof(int));
    if (accel == nullptr) {
        fprintf(stderr, "no mem to build parser accelerators\n");
        exit(1);
    }
    for (int k = 0; k < nl; k++)
        accel[k] = -1;
    // In arc order: where two arcs claim a label, the later one wins.
    for (int k = 0; k < s->s_narcs; k++) {
        const UmArc *a = &s->s_arc[k];
        int lbl = a->a_lbl;
        const UmLabel *l = &g->g_ll.ll_label[lbl];
        int type = l->lb_type;
        if (a->a_arrow >= (1 << 7)) {
            puts("XXX too many states!");
            continue;
        }
        if (ISNONTERMINAL(type)) {
            UmDFA *d1 = UmGrammar_FindDFA(g, type);
            if (type - NT_OFFSET >= (1 << 7)) {
                puts("XXX too high nonterminal number!");
                continue;
            }
            for (int ibit = 0; ibit < nl; ibit++) {
                if (UmBitset_Test(d1->dfa_first, ibit)) {
                    if (accel[ibit] != -1)
                        puts("XXX ambiguity!");
                    accel[ibit] = a->a_arrow | (1 << 7) | ((type - NT_OFFSET) << 8);
                }
            }
        } else if (lbl == EMPTY) {
            s->s_accept = 1;
        } else if (lbl >= 0 && lbl < nl) {
            accel[lbl] = a->a_arrow;
        }
    }
    while (nl > 0 && accel[nl - 1] == -1)
        nl--;
    int k = 0;
    while (k < nl && accel[k] == -1)
        k++;
    if (k < nl) {
        s->s_accel = (int *)UmObject_Malloc((size_t)(nl - k) * sizeof(int));
        if (s->s_accel == nullptr) {
            fprintf(stderr, "no mem to add parser accelerators\n");
            exit(1);
        }
        s->s_lower = k;
        s->s_upper = nl;
        for (int j = 0; k < nl; j++, k++)
            s->s_accel[j] = accel[k];
    }
    UmObject_Free(accel);
}

}  // namespace

extern "C" {

void UmGrammar_AddAccelerators(UmGrammar *g) {
    UmDFA *d = g->g_dfa;
    for (int i = g->g_ndfas; --i >= 0; d++)
        for (int j = 0; j < d->dfa_nstates; j++)
            fixstate(g, &d->dfa_state[j]);
    g->g_accel = 1;
}

void UmGrammar_RemoveAccelerators(UmGrammar *g) {
    g->g_accel = 0;
    UmDFA *d = g->g_dfa;
    for (int i = g->g_ndfas; --i >= 0; d++) {
        for (int j = 0; j < d->dfa_nstates; j++) {
            drop_accel(&d->dfa_state[j]);
        }
    }
}

}  // extern "C"
