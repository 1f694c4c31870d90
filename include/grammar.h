/* Grammar records: one deterministic automaton per nonterminal, the label
   list, and the accelerators built on first use. */
#ifndef UM_GRAMMAR_H
#define UM_GRAMMAR_H

#include "umconfig.h"

UM_BEGIN_DECLS

typedef unsigned char UmBitsetByte;
typedef const UmBitsetByte *UmBitset;

#define UmBitset_Test(set, ibit) (((set)[(ibit) >> 3] >> ((ibit) & 7)) & 1)

#define EMPTY 0 /* label number of the empty arc */

typedef struct {
    short lb_type;
    const char *lb_str;
} UmLabel;

typedef struct {
    int ll_nlabels;
    const UmLabel *ll_label;
} UmLabelList;

typedef struct {
    short a_lbl;
    short a_arrow;
} UmArc;

typedef struct {
    int s_narcs;
    const UmArc *s_arc;
    /* Filled when the accelerators are built. */
    int s_lower;
    int s_upper;
    int *s_accel;
    int s_accept;
} UmDFAState;

typedef struct {
    int dfa_type;
    const char *dfa_name;
    int dfa_initial;
    int dfa_nstates;
    UmDFAState *dfa_state;
    UmBitset dfa_first;
} UmDFA;

typedef struct {
    int g_ndfas;
    UmDFA *g_dfa;
    UmLabelList g_ll;
    int g_start;
    int g_accel;
} UmGrammar;

/* The grammar of the language, generated at build time. */
UmAPI_DATA(UmGrammar) _UmParser_Grammar;

UmAPI_FUNC(UmDFA *) UmGrammar_FindDFA(UmGrammar *g, int type);
UmAPI_FUNC(const char *) UmGrammar_LabelRepr(const UmLabel *lb);
UmAPI_FUNC(void) UmGrammar_AddAccelerators(UmGrammar *g);
UmAPI_FUNC(void) UmGrammar_RemoveAccelerators(UmGrammar *g);

UM_END_DECLS

#endif /* UM_GRAMMAR_H */
