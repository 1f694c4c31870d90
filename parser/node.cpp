// Parse-tree nodes. Each node holds its children inline in one vector whose
// capacity follows from the child count, so no capacity field is needed.
#include <climits>
#include <cstdio>

#include "Umbrix.h"
#include "errcode.h"
#include "node.h"
#include "token.h"

namespace {

// Capacity of the child vector of a node with n children; -1 on overflow.
int child_capacity(int n) {
    // For example, 5 children give (5 + 3) & ~3 = 8 slots and 129 give 256. Reallocation happens
    // only where this value steps up, so appending stays cheap.
    if (n <= 1)
        return n;
    if (n <= 128)
        return (n + 3) & ~3;
    int result = 256;
    while (result < n) {
        if (result > INT_MAX / 2)
            return -1;
        result <<= 1;
    }
    return result;
}

// Releases what the node owns, not the node itself: children live inside their parent's vector, so
// the vector is freed once, after their own contents.
void free_children(UmNode *n) {
    for (int i = NCH(n); --i >= 0;)
        free_children(CHILD(n, i));
    if (n->n_child != nullptr)
        UmObject_Free(n->n_child);
    if (STR(n) != nullptr)
        UmObject_Free(STR(n));
}

void list_tree(UmNode *n, FILE *fp, int depth) {
    fprintf(fp, "%*s", depth * 2, "");
    if (ISTERMINAL(TYPE(n)))
        fprintf(fp, "%s %s %d\n", _UmParser_TokenNames[TYPE(n)], STR(n) ? STR(n) : "", n->n_lineno);
    else
        fprintf(fp, "%d %d\n", TYPE(n), n->n_lineno);
    for (int i = 0; i < NCH(n); i++)
        list_tree(CHILD(n, i), fp, depth + 1);
}

}  // namespace

extern "C" {

UmNode *UmNode_New(int type) {
    UmNode *n = (UmNode *)UmObject_Malloc(sizeof(UmNode));
    if (n == nullptr)
        return nullptr;
    n->n_type = (short)type;
    n->n_str = nullptr;
    n->n_lineno = 0;
    n->n_nchildren = 0;
    n->n_child = nullptr;
    return n;
}

int UmNode_AddChild(UmNode *n1, int type, char *str, int lineno) {
    int nch = n1->n_nchildren;
    if (nch == INT_MAX || nch < 0)
        return E_OVERFLOW;
    // With 4 children the capacities are 4 and 8, so the vector grows; with 5 both are 8 and the
    // new child takes a spare slot.
    int current = child_capacity(nch);
    int required = child_capacity(nch + 1);
    if (current < 0 || required < 0 || (size_t)required > (size_t)INT_MAX / sizeof(UmNode))
        return E_OVERFLOW;
    if (current < required) {
        // The move can change the address of each existing child, so pointers to them are stale
        // afterwards; on failure the old vector stays valid and attached to n1.
        void *v = UmObject_Realloc(n1->n_child, (size_t)required * sizeof(UmNode));
        if (v == nullptr)
            return E_NOMEM;
        n1->n_child = (UmNode *)v;
    }
    UmNode *n = &n1->n_child[n1->n_nchildren++];
    n->n_type = (short)type;
    // The string is taken over, not copied; free_children later releases it with UmObject_Free.
    n->n_str = str;
    n->n_lineno = lineno;
    n->n_nchildren = 0;
    n->n_child = nullptr;
    return 0;
}

void UmNode_Free(UmNode *n) {
    if (n == nullptr)
        return;
    free_children(n);
    UmObject_Free(n);
}

void UmNode_ListTree(UmNode *n, FILE *fp) { list_tree(n, fp, 0); }

}  // extern "C"
