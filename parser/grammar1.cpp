// Grammar lookups used by the parser engine and its diagnostics.
#include <cstdio>

#include "Umbrix.h"
#include "grammar.h"
#include "token.h"

extern "C" {

// Finds a nonterminal's automaton by direct indexing, which needs g_dfa ordered by type from
// NT_OFFSET without gaps, and turns labels into readable text.
UmDFA *UmGrammar_FindDFA(UmGrammar *g, int type) { return &g->g_dfa[type - NT_OFFSET]; }

const char *UmGrammar_LabelRepr(const UmLabel *lb) {
    // Each formatted result overwrites the last, so copy it before the next call.
    static char buf[100];
    if (lb->lb_type == 0)
        return "EMPTY";
    if (ISNONTERMINAL(lb->lb_type)) {
        if (lb->lb_str == nullptr) {
            UmOS_snprintf(buf, sizeof buf, "NT%d", lb->lb_type);
            return buf;
        }
        return lb->lb_str;
    }
    if (lb->lb_str == nullptr)
        return _UmParser_TokenNames[lb->lb_type];
    UmOS_snprintf(buf, sizeof buf, "%.32s(%.32s)", _UmParser_TokenNames[lb->lb_type], lb->lb_str);
    return buf;
}

}  // extern "C"
