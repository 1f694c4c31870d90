/* Parse-tree nodes: a concrete syntax tree with the children held inline. */
#ifndef UM_NODE_H
#define UM_NODE_H

#include "umconfig.h"

UM_BEGIN_DECLS

typedef struct _node {
    short n_type;
    char *n_str;
    int n_lineno;
    int n_nchildren;
    struct _node *n_child;
} UmNode;

UmAPI_FUNC(UmNode *) UmNode_New(int type);
/* Appends a child; takes over str. 0, E_OVERFLOW or E_NOMEM. */
UmAPI_FUNC(int) UmNode_AddChild(UmNode *n, int type, char *str, int lineno);
UmAPI_FUNC(void) UmNode_Free(UmNode *n);
/* Writes an indented dump of the tree (type, text, line). */
UmAPI_FUNC(void) UmNode_ListTree(UmNode *n, FILE *fp);

#define NCH(n) ((n)->n_nchildren)
#define CHILD(n, i) (&(n)->n_child[i])
#define RCHILD(n, i) (CHILD(n, NCH(n) + (i)))
#define TYPE(n) ((n)->n_type)
#define STR(n) ((n)->n_str)

UM_END_DECLS

#endif /* UM_NODE_H */
