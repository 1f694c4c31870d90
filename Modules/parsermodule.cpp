// The parser module: the interpreter's parse trees as script objects.
// Source text becomes a parser.st object; a tree becomes nested tuples or
// lists and back; a tree compiles into a code object.
//
// Trees built from sequences may have any shape, but the compiler accepts
// only trees its own parser could have made: before such a tree is
// wrapped it is checked rule by rule against the grammar, and the texts of
// its NAME, NUMBER and STRING tokens are checked too, so that a tree that
// passes never crashes the compiler.
#include "Umbrix.h"
#include "compile.h"
#include "errcode.h"
#include "graminit.h"
#include "node.h"
#include "token.h"
#include "ummodule.hpp"

#include <stdlib.h>
#include <string.h>

// Type records name only the slots they fill; the others are null.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Reached through its address in the parser_exceptions table. The checks and the tree builder
// raise it for trees of a wrong shape or with wrong texts; lack of memory, a non-sequence argument
// and a failed child insertion raise other exceptions.
UmObject *ParserError;
UmObject *sequence2st_function;  // kept for the pickling hook

// The kind is fixed when a tree is wrapped: eval_input gives UmST_EXPR, while file_input and
// encoding_decl give UmST_SUITE. kind_test reads nothing else, so isexpr and issuite are exact
// opposites for the same object.
constexpr int UmST_EXPR = 1;
constexpr int UmST_SUITE = 2;

// Sequences nested deeper than any tree of the parser are refused before
// the builder, the checks and the compiler would recurse that deep.
constexpr int kMaxDepth = 1500;

// Owns the node tree behind st_node, from wrap_tree until st_dealloc. The conversion, comparison
// and compile functions borrow the tree, so the object must outlive their use of it.
struct STObject {
    UmObject_HEAD
    UmNode *st_node;
    int st_type;
};

// Declared ahead because wrap_tree and the argument parsing need the type's address, while the
// record itself names st_dealloc, st_getattr and st_compare and so has to come after them.
extern UmTypeObject ST_Type;

// The cast checks nothing. Callers hold an object that the argument parser matched against ST_Type
// with "O!", or one that arrived through a method or a slot of that type.
STObject *ST(UmObject *o) { return reinterpret_cast<STObject *>(o); }

// Takes over `tree` in either outcome: on success the new object owns it, and when the allocation
// fails it is freed here. Callers return the result directly and must not free the tree
// afterwards.
UmObject *wrap_tree(UmNode *tree, int kind) {
    STObject *o = UmObject_New(STObject, &ST_Type);
    if (o == nullptr) {
        UmNode_Free(tree);
        return nullptr;
    }
    o->st_node = tree;
    o->st_type = kind;
    return reinterpret_cast<UmObject *>(o);
}

// The tree goes first, because its pointer lives in the object and could not be read once the
// object's own memory is released.
void st_dealloc(UmObject *self) {
    UmNode_Free(ST(self)->st_node);
    UmObject_Free(self);
}

// ---------------------------------------------------------------------------
// Grammar checks. Each returns true for a valid node, or false, usually
// with ParserError set (a few failures set nothing, and the caller then
// gives its fallback message).

bool error_set() { return UmErr_Occurred() != nullptr; }

// Returns false so that a check can end with `return fail(...)` or `condition || fail(...)`. It
// replaces an error already set, so checks that want to keep an earlier, more exact message test
// error_set() first.
bool fail(const char *message) {
    UmErr_SetString(ParserError, message);
    return false;
}

// Looks at the type alone. Checks use it directly for tokens whose text they leave unread, such as
// NEWLINE or RSQB; terminal() is the stricter form that compares the text too.
bool type_ok(UmNode *n, int type) {
    if (TYPE(n) == type)
        return true;
    UmErr_Format(ParserError, "Expected node type %d, got %d.", type, TYPE(n));
    return false;
}

// Some callers already know that the count is wrong and call this just to raise the error.
// check_trailer, given 5 children, returns count_ok(n, 2, "trailer"), which sets the message and
// yields false.
bool count_ok(UmNode *n, int count, const char *name) {
    if (NCH(n) == count)
        return true;
    UmErr_Format(ParserError, "Illegal number of children for %s node.", name);
    return false;
}

bool terminal(UmNode *n, int type, const char *text) {
    if (!type_ok(n, type))
        return false;
    // A node without text counts as a mismatch, which also keeps strcmp from reading a null
    // pointer. An error that is already pending is kept in preference to this one.
    if (text != nullptr && (STR(n) == nullptr || strcmp(text, STR(n)) != 0)) {
        if (!error_set())
            UmErr_Format(ParserError, "Illegal terminal: expected \"%s\"", text);
        return false;
    }
    return true;
}

// An operand followed by (operator, operand) pairs has 1, 3, 5... children. Zero is even, so
// passing this test also proves that child 0 exists. A failure sets no error.
bool is_odd(UmNode *n) { return NCH(n) & 1; }

using Check = bool (*)(UmNode *);

// Accepts one or more elements separated by commas, with one optional trailing comma. The type is
// checked here, so the wrappers below supply just the grammar symbol, the element check and the
// name for messages.
bool check_repeating_list(UmNode *n, int type, Check element, const char *name) {
    int nch = NCH(n);
    // The count is tested first so that child 0 exists before `element` gets it.
    bool ok = nch >= 1 && type_ok(n, type) && element(CHILD(n, 0));
    if (!ok) {
        if (!error_set())
            count_ok(n, 1, name);
        return false;
    }
    // An even count means that a comma ends the list. For `a, b,` there are 4 children: child 3
    // must be the comma, nch drops to 3, and the loop then checks the pair at 1 and 2.
    if (nch % 2 == 0) {
        if (!terminal(CHILD(n, nch - 1), COMMA, ","))
            return false;
        nch--;
    }
    for (int j = 1; ok && j < nch; j += 2)
        ok = terminal(CHILD(n, j), COMMA, ",") && element(CHILD(n, j + 1));
    return ok;
}

// A chain of operands with one kind of operator between them: `operand`,
// then (operator, operand) pairs; `op` checks an operator node.
template <typename Op>
bool binary_chain(UmNode *n, int type, Check operand, Op op, bool operand_first = false) {
    // The odd count guarantees child 0, and also that child j + 1 exists for each odd j in the
    // loop: with 5 children j takes the values 1 and 3.
    if (!type_ok(n, type) || !is_odd(n))
        return false;
    bool ok = operand(CHILD(n, 0));
    for (int j = 1; ok && j < NCH(n); j += 2) {
        // Both nodes must pass in either order, so the flag does not change which trees are
        // accepted. It decides which of two bad nodes is reported.
        if (operand_first)
            ok = operand(CHILD(n, j + 1)) && op(CHILD(n, j));
        else
            ok = op(CHILD(n, j)) && operand(CHILD(n, j + 1));
    }
    return ok;
}

// The grammar is recursive, so the checks need each other before they are defined: check_test
// leads down to check_atom, which comes back to check_test for the contents of brackets.
bool check_node(UmNode *n);
bool check_stmt(UmNode *n);
bool check_test(UmNode *n);
bool check_and_test(UmNode *n);
bool check_not_test(UmNode *n);
bool check_comparison(UmNode *n);
bool check_expr(UmNode *n);
bool check_xor_expr(UmNode *n);
bool check_and_expr(UmNode *n);
bool check_shift_expr(UmNode *n);
bool check_arith_expr(UmNode *n);
bool check_term(UmNode *n);
bool check_factor(UmNode *n);
bool check_power(UmNode *n);
bool check_atom(UmNode *n);
bool check_trailer(UmNode *n);
bool check_subscript(UmNode *n);
bool check_sliceop(UmNode *n);
bool check_lambdef(UmNode *n);
bool check_varargslist(UmNode *n);
bool check_fpdef(UmNode *n);
bool check_arglist(UmNode *n);
bool check_argument(UmNode *n);
bool check_gen_for(UmNode *n);
bool check_gen_iter(UmNode *n);
bool check_list_for(UmNode *n);
bool check_list_iter(UmNode *n);
bool check_suite(UmNode *n);
bool check_dotted_name(UmNode *n);

bool check_testlist(UmNode *n) { return check_repeating_list(n, testlist, check_test, "testlist"); }
bool check_testlist1(UmNode *n) { return check_repeating_list(n, testlist1, check_test, "testlist1"); }
bool check_testlist_safe(UmNode *n) {
    return check_repeating_list(n, testlist_safe, check_test, "testlist_safe");
}
bool check_exprlist(UmNode *n) { return check_repeating_list(n, exprlist, check_expr, "exprlist"); }
bool check_fplist(UmNode *n) { return check_repeating_list(n, fplist, check_fpdef, "fplist"); }
bool check_subscriptlist(UmNode *n) {
    return check_repeating_list(n, subscriptlist, check_subscript, "subscriptlist");
}

// --- expressions

bool check_test(UmNode *n) {
    if (!type_ok(n, test) || !is_odd(n))
        return false;
    // A lambda stands alone in its test node, so more children after it are refused. Other tests
    // are and_test nodes joined by the name token "or".
    if (TYPE(CHILD(n, 0)) == lambdef)
        return NCH(n) == 1 && check_lambdef(CHILD(n, 0));
    bool ok = check_and_test(CHILD(n, 0));
    for (int j = 1; ok && j < NCH(n); j += 2)
        ok = terminal(CHILD(n, j), NAME, "or") && check_and_test(CHILD(n, j + 1));
    return ok;
}

bool check_lambdef(UmNode *n) {
    int nch = NCH(n);
    // Three children are `lambda : test`; four have the parameter list at index 1. The colon and
    // the body are addressed from the end so that both forms share the code. The count comes first
    // in the chain because the later terms index by it.
    bool ok = (nch == 3 || nch == 4) && type_ok(n, lambdef) && terminal(CHILD(n, 0), NAME, "lambda") &&
              (nch == 3 || check_varargslist(CHILD(n, 1))) && terminal(CHILD(n, nch - 2), COLON, ":") &&
              check_test(CHILD(n, nch - 1));
    // Some failures above set no error, such as a wrong count. This gives them a message without
    // replacing a more exact one from a nested check.
    if (!ok && !error_set())
        count_ok(n, 3, "lambdef");
    return ok;
}

bool check_and_test(UmNode *n) {
    return binary_chain(n, and_test, check_not_test, [](UmNode *op) { return terminal(op, NAME, "and"); });
}

bool check_not_test(UmNode *n) {
    if (!type_ok(n, not_test))
        return false;
    // Two children are "not" and another not_test, so `not not x` nests one level for each "not".
    // A single child has to be a comparison.
    if (NCH(n) == 2)
        return terminal(CHILD(n, 0), NAME, "not") && check_not_test(CHILD(n, 1));
    return NCH(n) == 1 && check_comparison(CHILD(n, 0));
}

bool check_comp_op(UmNode *n) {
    // An operator is one child, a symbol token or the name "in" or "is", or two name tokens
    // forming "is not" or "not in". Symbols are told apart by token type, names by their text.
    if (!type_ok(n, comp_op))
        return false;
    if (NCH(n) == 1) {
        UmNode *op = CHILD(n, 0);
        switch (TYPE(op)) {
        case LESS:
        case GREATER:
        case EQEQUAL:
        case EQUAL:
        case LESSEQUAL:
        case GREATEREQUAL:
        case NOTEQUAL:
            return true;
        case NAME:
            // Names arrive as one token type, so the text has to separate an operator from an
            // ordinary identifier. A NAME type is below NT_OFFSET, and the sequence builder gives
            // such nodes a text.
            if (strcmp(STR(op), "in") == 0 || strcmp(STR(op), "is") == 0)
                return true;
            UmErr_Format(ParserError, "illegal operator '%s'", STR(op));
            return false;
        default:
            return fail("illegal comparison operator type");
        }
    }
    if (NCH(n) == 2) {
        if (!type_ok(CHILD(n, 0), NAME) || !type_ok(CHILD(n, 1), NAME))
            return false;
        // The order of the words matters: "is not" and "not in" pass, while "not is" and "in not"
        // end in the error.
        const char *a = STR(CHILD(n, 0)), *b = STR(CHILD(n, 1));
        if ((strcmp(a, "is") == 0 && strcmp(b, "not") == 0) || (strcmp(a, "not") == 0 && strcmp(b, "in") == 0))
            return true;
        return fail("unknown comparison operator");
    }
    return count_ok(n, 1, "comp_op");
}

// From here down the chains follow operator precedence, loosest first, and the operand of one
// level is a node of the next tighter level. A lone name still has to pass through a one-child
// node at each level until it reaches its atom.
bool check_comparison(UmNode *n) { return binary_chain(n, comparison, check_expr, check_comp_op); }

bool check_expr(UmNode *n) {
    return binary_chain(n, expr, check_xor_expr, [](UmNode *op) { return terminal(op, VBAR, "|"); }, true);
}

bool check_xor_expr(UmNode *n) {
    return binary_chain(n, xor_expr, check_and_expr, [](UmNode *op) { return terminal(op, CIRCUMFLEX, "^"); });
}

bool check_and_expr(UmNode *n) {
    return binary_chain(n, and_expr, check_shift_expr, [](UmNode *op) { return terminal(op, AMPER, "&"); });
}

bool check_shift_expr(UmNode *n) {
    // The first alternative is a plain comparison that sets no error; type_ok comes last so that a
    // wrong token is reported. The message then names just RIGHTSHIFT as expected, though
    // LEFTSHIFT is accepted as well. The same pattern serves plus and minus in check_arith_expr.
    return binary_chain(n, shift_expr, check_arith_expr,
                        [](UmNode *op) { return TYPE(op) == LEFTSHIFT || type_ok(op, RIGHTSHIFT); });
}

bool check_arith_expr(UmNode *n) {
    return binary_chain(n, arith_expr, check_term,
                        [](UmNode *op) { return TYPE(op) == PLUS || type_ok(op, MINUS); });
}

bool check_term(UmNode *n) {
    // A wrong operator here fails without setting an error, so the message comes from a caller
    // further up or from the fallback in build_st.
    return binary_chain(n, term, check_factor, [](UmNode *op) {
        int t = TYPE(op);
        return t == STAR || t == SLASH || t == PERCENT || t == DOUBLESLASH;
    });
}

bool check_factor(UmNode *n) {
    if (!type_ok(n, factor))
        return false;
    // Two children are a sign or a tilde and another factor, so `--x` nests. One child drops to
    // power. Other counts, and other prefix tokens, fail without a message.
    if (NCH(n) == 2) {
        int t = TYPE(CHILD(n, 0));
        return (t == PLUS || t == MINUS || t == TILDE) && check_factor(CHILD(n, 1));
    }
    return NCH(n) == 1 && check_power(CHILD(n, 0));
}

bool check_power(UmNode *n) {
    if (!type_ok(n, power) || NCH(n) < 1 || !check_atom(CHILD(n, 0)))
        return false;
    // After the atom come any number of trailer nodes (calls, subscripts, attributes); pos stops
    // at the first child that is not one.
    int pos = 1;
    while (pos < NCH(n) && TYPE(CHILD(n, pos)) == trailer) {
        if (!check_trailer(CHILD(n, pos)))
            return false;
        pos++;
    }
    // What remains must be ("**", factor) pairs. For `x.a ** 2` the children are atom, trailer,
    // "**" and factor: pos is 2, two nodes remain, and the parity test passes. It also keeps pos +
    // 1 in range below.
    if ((NCH(n) - pos) % 2 != 0)
        return fail("illegal number of nodes for 'power'");
    for (; pos < NCH(n); pos += 2)
        if (!terminal(CHILD(n, pos), DOUBLESTAR, "**") || !check_factor(CHILD(n, pos + 1)))
            return false;
    return true;
}

bool check_trailer(UmNode *n) {
    int nch = NCH(n);
    if (!type_ok(n, trailer))
        return false;
    // Bounding the count here lets the switch index children 0 and 1 and nch - 1. Each case then
    // narrows it: subscripts need 3, attributes 2, and calls have 3 with arguments or 2 without.
    if (nch != 2 && nch != 3)
        return count_ok(n, 2, "trailer");
    switch (TYPE(CHILD(n, 0))) {
    case LSQB:
        return count_ok(n, 3, "trailer") && check_subscriptlist(CHILD(n, 1)) && type_ok(CHILD(n, 2), RSQB);
    case LPAR:
        return terminal(CHILD(n, nch - 1), RPAR, ")") && (nch == 2 || check_arglist(CHILD(n, 1)));
    case DOT:
        return count_ok(n, 2, "trailer") && type_ok(CHILD(n, 1), NAME);
    default:
        return false;
    }
}

bool check_subscript(UmNode *n) {
    int nch = NCH(n);
    if (!type_ok(n, subscript))
        return false;
    if (nch < 1 || nch > 4)
        return error_set() ? false : fail("invalid number of arguments for subscript node");
    // A leading dot is the start of an ellipsis, which is three separate DOT tokens and cannot be
    // combined with anything else in the same subscript.
    if (TYPE(CHILD(n, 0)) == DOT)
        return count_ok(n, 3, "subscript") && terminal(CHILD(n, 0), DOT, ".") &&
               terminal(CHILD(n, 1), DOT, ".") && terminal(CHILD(n, 2), DOT, ".");
    // A lone child is either a bare colon, the full slice, or an index expression.
    if (nch == 1)
        return TYPE(CHILD(n, 0)) == COLON ? terminal(CHILD(n, 0), COLON, ":") : check_test(CHILD(n, 0));
    int pos = 0;
    // Four children can be nothing but `a:b:c`, so they need the lower bound; with fewer, a
    // leading colon means it was left out. For `::2` the children are a colon and a sliceop, and
    // pos starts at 0.
    if (nch == 4 || TYPE(CHILD(n, 0)) != COLON) {
        if (!check_test(CHILD(n, 0)))
            return false;
        pos = 1;
    }
    if (!terminal(CHILD(n, pos), COLON, ":"))
        return false;
    pos++;
    // The upper bound is optional and is recognised by its type. In `a::2` the child after the
    // colon is already the sliceop, so this step is passed over and pos stays where it is.
    if (pos < nch && TYPE(CHILD(n, pos)) == test) {
        if (!check_test(CHILD(n, pos)))
            return false;
        pos++;
    }
    if (pos < nch) {
        if (!check_sliceop(CHILD(n, pos)))
            return false;
        pos++;
    }
    // Nothing may follow the slice step.
    return pos == nch || fail("invalid number of arguments for subscript node");
}

bool check_sliceop(UmNode *n) {
    if (!type_ok(n, sliceop))
        return false;
    // The second colon may stand alone, as in `a:b:`, where the sliceop has one child and no step.
    if (NCH(n) != 1 && NCH(n) != 2)
        return count_ok(n, 1, "sliceop");
    return terminal(CHILD(n, 0), COLON, ":") && (NCH(n) == 1 || check_test(CHILD(n, 1)));
}

// testlist_gexp and listmaker: test, then the comprehension or a comma
// list with one trailing comma.
bool check_display_list(UmNode *n, int type, int for_type, Check for_check, const char *name) {
    if (!type_ok(n, type))
        return false;
    int nch = NCH(n);
    if (nch == 0) {
        UmErr_Format(ParserError, "missing child nodes of %s", name);
        return false;
    }
    if (!check_test(CHILD(n, 0)))
        return false;
    // A comprehension has exactly two children, the element and its for clause. A for clause at
    // another count is not taken here and fails below as a wrong comma.
    if (nch == 2 && TYPE(CHILD(n, 1)) == for_type)
        return for_check(CHILD(n, 1));
    int pos = 1;
    for (; pos + 1 < nch; pos += 2)
        if (!terminal(CHILD(n, pos), COMMA, ",") || !check_test(CHILD(n, pos + 1)))
            return false;
    // One child is left over when the count is even. In `a, b,` pos goes from 1 to 3 with 4
    // children, and child 3 must be the trailing comma.
    if (pos < nch) {
        if (TYPE(CHILD(n, pos)) == COMMA)
            return terminal(CHILD(n, pos), COMMA, ",");
        UmErr_Format(ParserError, "illegal trailing nodes for %s", name);
        return false;
    }
    return true;
}

bool check_dictmaker(UmNode *n) {
    if (!type_ok(n, dictmaker))
        return false;
    int nch = NCH(n);
    // The smallest dictionary body is `key : value`. This also guarantees the three children read
    // next; an empty display has no dictmaker node and is handled in check_atom.
    if (nch < 3)
        return false;
    if (!check_test(CHILD(n, 0)) || !terminal(CHILD(n, 1), COLON, ":") || !check_test(CHILD(n, 2)))
        return false;
    // The first entry takes 3 children and each further one takes 4, a comma included. So `a:1,
    // b:2` has 7, which is 3 modulo 4, and `a:1,` has 4, which is 0 and means a trailing comma.
    // Other remainders leave an incomplete entry.
    if (nch % 4 == 0) {
        if (!terminal(CHILD(n, nch - 1), COMMA, ","))
            return false;
        nch--;
    } else if (nch % 4 != 3) {
        return false;
    }
    for (int pos = 3; pos < nch; pos += 4)
        if (!terminal(CHILD(n, pos), COMMA, ",") || !check_test(CHILD(n, pos + 1)) ||
            !terminal(CHILD(n, pos + 2), COLON, ":") || !check_test(CHILD(n, pos + 3)))
            return false;
    return true;
}

bool check_atom(UmNode *n) {
    if (!type_ok(n, atom))
        return false;
    int nch = NCH(n);
    if (nch < 1)
        return count_ok(n, 1, "atom");
    // The first token decides the form, and the remaining children are checked against it. Several
    // of these cases fail without a message of their own.
    switch (TYPE(CHILD(n, 0))) {
    case NAME:
    case NUMBER:
        return nch == 1;
    // Adjacent literals such as 'a' 'b' form one atom, so any count is accepted as long as the
    // children are STRING tokens.
    case STRING:
        for (int i = 0; i < nch; i++)
            if (!type_ok(CHILD(n, i), STRING))
                return false;
        return true;
    // Two children are the empty parentheses and three enclose a testlist_gexp. A lone "(" fails
    // too, because then the last child is the "(" itself and not ")".
    case LPAR:
        return nch <= 3 && terminal(CHILD(n, nch - 1), RPAR, ")") &&
               (nch != 3 || check_display_list(CHILD(n, 1), testlist_gexp, gen_for, check_gen_for,
                                               "testlist_gexp"));
    case LSQB:
        if (nch == 2)
            return type_ok(CHILD(n, 1), RSQB);
        if (nch == 3)
            return check_display_list(CHILD(n, 1), listmaker, list_for, check_list_for, "listmaker") &&
                   type_ok(CHILD(n, 2), RSQB);
        return fail("illegal list display atom");
    case BACKQUOTE:
        return nch == 3 && check_testlist1(CHILD(n, 1)) && type_ok(CHILD(n, 2), BACKQUOTE);
    // As with parentheses, the contents are optional: `{}` has 2 children and skips
    // check_dictmaker. With a single child the last one is the opening brace, which fails the
    // RBRACE test.
    case LBRACE:
        return nch <= 3 && type_ok(CHILD(n, nch - 1), RBRACE) && (nch != 3 || check_dictmaker(CHILD(n, 1)));
    default:
        return false;
    }
}

bool check_argument(UmNode *n) {
    if (!type_ok(n, argument))
        return false;
    int nch = NCH(n);
    // The count gives the form: 1 is a positional value, 2 a value with a generator clause, 3 a
    // keyword, "=" and a value. In all three the first child is a test node, even where it stands
    // for a keyword name.
    if (nch < 1 || nch > 3 || !check_test(CHILD(n, 0)))
        return false;
    if (nch == 2)
        return check_gen_for(CHILD(n, 1));
    if (nch == 3)
        return terminal(CHILD(n, 1), EQUAL, "=") && check_test(CHILD(n, 2));
    return true;
}

bool check_arglist(UmNode *n) {
    if (!type_ok(n, arglist))
        return false;
    int nch = NCH(n);
    if (nch < 1)
        return count_ok(n, 1, "arglist");
    // A generator expression may go without its own parentheses only as the sole argument: `f(x
    // for x in y)` has one child and skips this scan. With a comma or another argument beside it
    // the call is refused.
    if (nch >= 2)
        for (int i = 0; i < nch; i++) {
            UmNode *ch = CHILD(n, i);
            if (TYPE(ch) == argument && NCH(ch) == 2 && TYPE(CHILD(ch, 1)) == gen_for)
                return fail("need '(', ')' for generator expression");
        }
    // Consumes (argument, comma) pairs as far as they go. The loop ends at the last argument, at a
    // star form, or at a pair that fails, and the code below decides which of these was legal.
    int i = 0;
    while (i + 1 < nch && check_argument(CHILD(n, i)) && terminal(CHILD(n, i + 1), COMMA, ","))
        i += 2;
    // The pair that ended the loop may have set an error, for instance when check_argument met a
    // "*". That is no failure yet, so the error is dropped before the rest is judged.
    UmErr_Clear();
    int left = nch - i;
    // The last argument had a trailing comma, so that the pairs used up the whole list.
    if (left == 0)
        return true;
    UmNode *ch = CHILD(n, i);
    switch (TYPE(ch)) {
    case argument:
        if (left != 1)
            return fail("illegal arglist specification (extra stuff on end)");
        return check_argument(ch);
    // The rest must be `*x` (2 nodes) or `*x, **y` (5 nodes). For `f(a, *b, **c)` there are 7
    // children, the loop stops with i at 2, and left is 5.
    case STAR:
        if (left == 2)
            return terminal(ch, STAR, "*") && check_test(CHILD(n, i + 1));
        if (left == 5)
            return terminal(ch, STAR, "*") && check_test(CHILD(n, i + 1)) &&
                   terminal(CHILD(n, i + 2), COMMA, ",") && terminal(CHILD(n, i + 3), DOUBLESTAR, "**") &&
                   check_test(CHILD(n, i + 4));
        return fail("illegal use of '*' in arglist");
    case DOUBLESTAR:
        if (left == 2)
            return terminal(ch, DOUBLESTAR, "**") && check_test(CHILD(n, i + 1));
        return fail("illegal use of '**' in arglist");
    default:
        return fail("illegal arglist specification");
    }
}

// gen_for and list_for: NAME "for", exprlist, NAME "in", the source, and
// an optional iterator part, which is checked first.
bool check_for_clause(UmNode *n, int type, const char *name, Check source, Check iter) {
    int nch = NCH(n);
    if (!type_ok(n, type))
        return false;
    if (nch != 4 && nch != 5)
        return count_ok(n, 4, name);
    // Clauses chain to the right, so a fifth child holds the next for or if. Checking it first
    // means that, with several faults, the innermost clause is the one reported.
    if (nch == 5 && !iter(CHILD(n, 4)))
        return false;
    return terminal(CHILD(n, 0), NAME, "for") && check_exprlist(CHILD(n, 1)) &&
           terminal(CHILD(n, 2), NAME, "in") && source(CHILD(n, 3));
}

bool check_if_clause(UmNode *n, int type, const char *name, Check iter) {
    int nch = NCH(n);
    if (!type_ok(n, type))
        return false;
    if (nch != 2 && nch != 3)
        return count_ok(n, 2, name);
    // As in a for clause, the rest of the comprehension hangs off the last child. `iter` is the
    // caller's own iterator check, so the recursion follows the chain until a clause has no
    // iterator part.
    if (nch == 3 && !iter(CHILD(n, 2)))
        return false;
    return terminal(CHILD(n, 0), NAME, "if") && check_test(CHILD(n, 1));
}

bool check_gen_for(UmNode *n) { return check_for_clause(n, gen_for, "gen_for", check_test, check_gen_iter); }
bool check_list_for(UmNode *n) {
    return check_for_clause(n, list_for, "list_for", check_testlist_safe, check_list_iter);
}

bool check_gen_iter(UmNode *n) {
    if (!type_ok(n, gen_iter) || !count_ok(n, 1, "gen_iter"))
        return false;
    UmNode *ch = CHILD(n, 0);
    // A clause that is not a gen_for goes to check_if_clause, whose type test then rejects
    // anything but gen_if with an error. check_list_iter does the same for list comprehensions.
    return TYPE(ch) == gen_for ? check_gen_for(ch) : check_if_clause(ch, gen_if, "gen_if", check_gen_iter);
}

bool check_list_iter(UmNode *n) {
    if (!type_ok(n, list_iter) || !count_ok(n, 1, "list_iter"))
        return false;
    UmNode *ch = CHILD(n, 0);
    return TYPE(ch) == list_for ? check_list_for(ch) : check_if_clause(ch, list_if, "list_if", check_list_iter);
}

// --- parameters

bool check_fpdef(UmNode *n) {
    if (!type_ok(n, fpdef))
        return false;
    // A parameter is a plain name or a parenthesised fplist, which leads back here for its
    // elements, so tuple parameters can nest.
    if (NCH(n) == 1)
        return type_ok(CHILD(n, 0), NAME);
    if (NCH(n) == 3)
        return terminal(CHILD(n, 0), LPAR, "(") && check_fplist(CHILD(n, 1)) && terminal(CHILD(n, 2), RPAR, ")");
    return count_ok(n, 1, "fpdef");
}

// *NAME, *NAME, **NAME or **NAME from position pos to the end.
bool check_varargs_trailer(UmNode *n, int pos) {
    // The trailer has to reach the end of the list, so the number of remaining nodes selects the
    // form: 2 for `*a` or `**k`, and 5 for `*a, **k`.
    int left = NCH(n) - pos;
    if (left <= 0)
        return fail("expected variable argument trailer for varargslist");
    bool ok;
    if (TYPE(CHILD(n, pos)) == STAR)
        ok = (left == 2 && type_ok(CHILD(n, pos + 1), NAME)) ||
             (left == 5 && type_ok(CHILD(n, pos + 1), NAME) && terminal(CHILD(n, pos + 2), COMMA, ",") &&
              terminal(CHILD(n, pos + 3), DOUBLESTAR, "**") && type_ok(CHILD(n, pos + 4), NAME));
    else
        ok = TYPE(CHILD(n, pos)) == DOUBLESTAR && left == 2 && type_ok(CHILD(n, pos + 1), NAME);
    // Several alternatives may have been tried and may have left an error about one token. It is
    // replaced by a message about the whole trailer.
    if (!ok) {
        UmErr_Clear();
        return fail("illegal variable argument trailer for varargslist");
    }
    return true;
}

// fpdef, then optionally "=" test, from *pos; moves *pos past them.
bool check_parameter(UmNode *n, int *pos, int end) {
    if (!check_fpdef(CHILD(n, *pos)))
        return false;
    (*pos)++;
    // `end` is the limit for this parameter and may exclude a trailing comma, so the default's
    // position is compared with it and not with the child count. "=" as the last node before `end`
    // has no default and is refused.
    if (*pos < end && TYPE(CHILD(n, *pos)) == EQUAL) {
        if (*pos + 1 >= end)
            return fail("illegal formation for varargslist");
        if (!terminal(CHILD(n, *pos), EQUAL, "=") || !check_test(CHILD(n, *pos + 1)))
            return false;
        *pos += 2;
    }
    return true;
}

bool check_varargslist(UmNode *n) {
    if (!type_ok(n, varargslist))
        return false;
    int nch = NCH(n);
    if (nch < 1)
        return false;
    // A list with no plain parameters consists of the trailer alone and is handed over from
    // position 0.
    int first = TYPE(CHILD(n, 0));
    if (first == STAR || first == DOUBLESTAR)
        return check_varargs_trailer(n, 0);
    // A list starting with anything else cannot be compiled.
    if (first != fpdef)
        return fail("illegal formation for varargslist");
    int pos = 0;
    // A plain parameter list ends in an fpdef, a default or a comma; a NAME at the end can come
    // only from a star form. In `a, b=1, *c` there are 8 children, pos goes 0, 2, 6, and the
    // trailer check sees the last 2.
    if (TYPE(CHILD(n, nch - 1)) == NAME) {
        // Parameters, each followed by a comma, then the trailer.
        while (pos < nch) {
            int t = TYPE(CHILD(n, pos));
            if (t == STAR || t == DOUBLESTAR)
                return check_varargs_trailer(n, pos);
            if (!check_parameter(n, &pos, nch))
                return false;
            // Before a trailer even the last parameter needs its comma. The earlier error is kept
            // if terminal() set one; otherwise the list ended too soon and gets its own message.
            if (pos >= nch || !terminal(CHILD(n, pos), COMMA, ","))
                return error_set() ? false : fail("illegal formation for varargslist");
            pos++;
        }
        return fail("expected variable argument trailer for varargslist");
    }
    // No star form follows here. A trailing comma is taken off first, so that the loop below meets
    // just the separators.
    int end = nch;
    if (TYPE(CHILD(n, end - 1)) == COMMA) {
        if (!terminal(CHILD(n, end - 1), COMMA, ","))
            return false;
        end--;
    }
    if (!check_parameter(n, &pos, end))
        return false;
    // Goes on while a comma and at least one more node remain. A wrong separator or a leftover
    // node ends the loop early, and the comparison of pos with `end` then reports it.
    while (pos + 1 < end && TYPE(CHILD(n, pos)) == COMMA) {
        if (!terminal(CHILD(n, pos), COMMA, ","))
            return false;
        pos++;
        if (!check_parameter(n, &pos, end))
            return false;
    }
    return pos == end || fail("illegal formation for varargslist");
}

// --- statements

bool check_small_stmt(UmNode *n) {
    if (!type_ok(n, small_stmt) || !count_ok(n, 1, "small_stmt"))
        return false;
    // The list guards check_node, which knows many more symbols: without it an expression or a
    // compound statement would be accepted in place of a small statement.
    switch (TYPE(CHILD(n, 0))) {
    case expr_stmt:
    case print_stmt:
    case del_stmt:
    case pass_stmt:
    case flow_stmt:
    case import_stmt:
    case global_stmt:
    case exec_stmt:
    case assert_stmt:
        return check_node(CHILD(n, 0));
    default:
        return fail("illegal small_stmt child type");
    }
}

bool check_simple_stmt(UmNode *n) {
    if (!type_ok(n, simple_stmt))
        return false;
    int nch = NCH(n);
    if (nch < 2)
        return count_ok(n, 2, "simple_stmt");
    if (!check_small_stmt(CHILD(n, 0)) || !type_ok(CHILD(n, nch - 1), NEWLINE))
        return false;
    // Leaves out the NEWLINE, which makes the rest a list separated by semicolons. For `a; b;`
    // there are 5 children, `before` is 4 and even, child 3 must be ";", and the loop then runs
    // over the first 3.
    int before = nch - 1;
    if (before % 2 == 0) {
        if (!terminal(CHILD(n, before - 1), SEMI, ";"))
            return false;
        before--;
    }
    for (int j = 1; j < before; j += 2)
        if (!terminal(CHILD(n, j), SEMI, ";") || !check_small_stmt(CHILD(n, j + 1)))
            return false;
    return true;
}

bool check_compound_stmt(UmNode *n) {
    if (!type_ok(n, compound_stmt) || !count_ok(n, 1, "compound_stmt"))
        return false;
    UmNode *ch = CHILD(n, 0);
    // As in check_small_stmt, the cases restrict what check_node may be given: a symbol it knows
    // but which is no compound statement ends in the error.
    switch (TYPE(ch)) {
    case funcdef:
    case if_stmt:
    case while_stmt:
    case for_stmt:
    case try_stmt:
    case classdef:
        return check_node(ch);
    default:
        UmErr_Format(ParserError, "Illegal compound statement type: %d.", TYPE(ch));
        return false;
    }
}

bool check_stmt(UmNode *n) {
    if (!type_ok(n, stmt) || !count_ok(n, 1, "stmt"))
        return false;
    UmNode *ch = CHILD(n, 0);
    if (TYPE(ch) == simple_stmt)
        return check_simple_stmt(ch);
    return check_compound_stmt(ch);
}

bool check_expr_stmt(UmNode *n) {
    if (!type_ok(n, expr_stmt) || !is_odd(n) || !check_testlist(CHILD(n, 0)))
        return false;
    int nch = NCH(n);
    // An augmented assignment has exactly one target and one value, so the augassign node is
    // looked for only with 3 children. In a longer statement it falls to the loop below, which
    // demands "=".
    if (nch == 3 && TYPE(CHILD(n, 1)) == augassign) {
        UmNode *aug = CHILD(n, 1);
        if (!count_ok(aug, 1, "augassign") || !check_testlist(CHILD(n, 2)))
            return false;
        static const char *const operators[] = {"+=", "-=", "*=", "/=",  "//=", "%=",
                                                "&=", "|=", "^=", "<<=", ">>=", "**="};
        // The operator is identified by its text and not by its token type. The text is null when
        // the child is no terminal, and that ends in the error too.
        const char *text = STR(CHILD(aug, 0));
        for (const char *op : operators)
            if (text != nullptr && strcmp(text, op) == 0)
                return true;
        return fail("illegal augmmented assignment operator");
    }
    // Chained assignment: `a = b = c` has 5 children, and each "=" is followed by another
    // testlist. A lone expression has 1 child and skips the loop.
    for (int j = 1; j < nch; j += 2)
        if (!terminal(CHILD(n, j), EQUAL, "=") || !check_testlist(CHILD(n, j + 1)))
            return false;
    return true;
}

bool check_print_stmt(UmNode *n) {
    if (!type_ok(n, print_stmt))
        return false;
    int nch = NCH(n);
    if (nch < 1 || !terminal(CHILD(n, 0), NAME, "print"))
        return false;
    if (nch == 1)
        return true;
    int pos;
    // The second child separates the two forms: a test starts the values of a plain print, and
    // anything else must be the ">>" of a redirected one. pos is left just after the first value
    // or the target file.
    if (TYPE(CHILD(n, 1)) == test) {
        if (!check_test(CHILD(n, 1)))
            return false;
        pos = 2;
    } else {
        if (nch < 3)
            return count_ok(n, 3, "print_stmt");
        if (!type_ok(CHILD(n, 1), RIGHTSHIFT) || !check_test(CHILD(n, 2)))
            return false;
        pos = 3;
    }
    // Counts the values after the leading part, which the trailing comma rule needs. `print >>f,
    // x,` has 6 children: one pair at 3 and 4, and the comma at 5 is accepted. In `print >>f,`
    // pairs stays 0 and the comma is refused.
    int pairs = 0;
    for (; pos + 1 < nch; pos += 2, pairs++)
        if (!terminal(CHILD(n, pos), COMMA, ",") || !check_test(CHILD(n, pos + 1)))
            return false;
    if (pos < nch) {
        // One trailing comma; after ">> file" only once a value followed.
        if (TYPE(CHILD(n, 1)) != test && pairs == 0)
            return count_ok(n, 3, "print_stmt");
        return terminal(CHILD(n, pos), COMMA, ",");
    }
    return true;
}

// For statements that are one keyword and nothing more. The node type is not tested, because
// check_node has already selected the case by it.
bool check_keyword_stmt(UmNode *n, const char *keyword, const char *name) {
    return count_ok(n, 1, name) && terminal(CHILD(n, 0), NAME, keyword);
}

bool check_flow_stmt(UmNode *n) {
    if (!type_ok(n, flow_stmt) || !count_ok(n, 1, "flow_stmt"))
        return false;
    switch (TYPE(CHILD(n, 0))) {
    case break_stmt:
    case continue_stmt:
    case return_stmt:
    case yield_stmt:
    case raise_stmt:
        return check_node(CHILD(n, 0));
    default:
        return fail("illegal flow_stmt type");
    }
}

bool check_raise_stmt(UmNode *n) {
    if (!type_ok(n, raise_stmt))
        return false;
    int nch = NCH(n);
    // A bare raise has 1 child, and one, two or three expressions give 2, 4 or 6, as commas stand
    // between them. Odd counts above 1 would leave a comma or an expression without its partner.
    if (nch != 1 && nch != 2 && nch != 4 && nch != 6)
        return count_ok(n, 2, "raise");
    if (!terminal(CHILD(n, 0), NAME, "raise"))
        return false;
    if (nch >= 2 && !check_test(CHILD(n, 1)))
        return false;
    for (int pos = 2; pos < nch; pos += 2)
        if (!terminal(CHILD(n, pos), COMMA, ",") || !check_test(CHILD(n, pos + 1)))
            return false;
    return true;
}

bool check_dotted_name(UmNode *n) {
    // Reuses the operator chain with names as operands and dots as operators: `a.b.c` has 5
    // children. Two names or two dots in a row fail on the type of the node at that position.
    return binary_chain(n, dotted_name, [](UmNode *ch) { return type_ok(ch, NAME); },
                        [](UmNode *op) { return terminal(op, DOT, "."); });
}

bool check_dotted_as_name(UmNode *n) {
    if (!type_ok(n, dotted_as_name))
        return false;
    if (NCH(n) == 1)
        return check_dotted_name(CHILD(n, 0));
    if (NCH(n) == 3)
        return check_dotted_name(CHILD(n, 0)) && terminal(CHILD(n, 1), NAME, "as") &&
               type_ok(CHILD(n, 2), NAME);
    return fail("illegal number of children for dotted_as_name");
}

bool check_dotted_as_names(UmNode *n) {
    // The chain demands an odd count, so unlike check_import_as_names this list takes no trailing
    // comma.
    return binary_chain(n, dotted_as_names, check_dotted_as_name,
                        [](UmNode *op) { return terminal(op, COMMA, ","); });
}

bool check_import_as_name(UmNode *n) {
    if (!type_ok(n, import_as_name))
        return false;
    if (NCH(n) == 1)
        return type_ok(CHILD(n, 0), NAME);
    if (NCH(n) == 3)
        return type_ok(CHILD(n, 0), NAME) && terminal(CHILD(n, 1), NAME, "as") && type_ok(CHILD(n, 2), NAME);
    return count_ok(n, 1, "import_as_name");
}

bool check_import_as_names(UmNode *n) {
    if (!type_ok(n, import_as_names) || NCH(n) < 1 || !check_import_as_name(CHILD(n, 0)))
        return false;
    int pos = 1;
    for (; pos + 1 < NCH(n); pos += 2)
        if (!terminal(CHILD(n, pos), COMMA, ",") || !check_import_as_name(CHILD(n, pos + 1)))
            return false;
    // A child left over is the trailing comma.
    return pos == NCH(n) || terminal(CHILD(n, pos), COMMA, ",");
}

bool check_import_from(UmNode *n) {
    if (!type_ok(n, import_from))
        return false;
    int nch = NCH(n);
    if (nch < 4 || !terminal(CHILD(n, 0), NAME, "from") || !check_dotted_name(CHILD(n, 1)) ||
        !terminal(CHILD(n, 2), NAME, "import"))
        return false;
    // Child 3 selects the form: "*" must end the statement, "(" needs the names and a ")" for 6
    // children in total, and otherwise an unparenthesised name list stands alone as the fourth
    // child.
    UmNode *what = CHILD(n, 3);
    if (TYPE(what) == STAR)
        return nch == 4 || fail("illegal import_from: nothing may follow '*'");
    if (TYPE(what) == LPAR)
        return nch == 6 && terminal(what, LPAR, "(") && check_import_as_names(CHILD(n, 4)) &&
               terminal(CHILD(n, 5), RPAR, ")");
    return nch == 4 && check_import_as_names(what);
}

bool check_import_stmt(UmNode *n) {
    if (!type_ok(n, import_stmt) || !count_ok(n, 1, "import_stmt"))
        return false;
    int t = TYPE(CHILD(n, 0));
    if (t != import_name && t != import_from)
        return fail("illegal import_stmt child type");
    return check_node(CHILD(n, 0));
}

bool check_global_stmt(UmNode *n) {
    if (!type_ok(n, global_stmt))
        return false;
    int nch = NCH(n);
    // The keyword and the first name make 2, and each further name adds a comma and itself, so
    // `global a, b` has 4. The even count keeps pos + 1 in range in the loop.
    if (nch < 2 || nch % 2 != 0)
        return error_set() ? false : fail("illegal global statement");
    if (!terminal(CHILD(n, 0), NAME, "global") || !type_ok(CHILD(n, 1), NAME))
        return false;
    for (int pos = 2; pos < nch; pos += 2)
        if (!terminal(CHILD(n, pos), COMMA, ",") || !type_ok(CHILD(n, pos + 1), NAME))
            return false;
    return true;
}

bool check_exec_stmt(UmNode *n) {
    if (!type_ok(n, exec_stmt))
        return false;
    int nch = NCH(n);
    // The three counts are `exec code`, `exec code in g` and `exec code in g, l`. They are tested
    // before any child is read, and the later steps look only at the children their count
    // promises.
    bool ok = (nch == 2 || nch == 4 || nch == 6) && terminal(CHILD(n, 0), NAME, "exec") && check_expr(CHILD(n, 1));
    if (!ok)
        return error_set() ? false : fail("illegal exec statement");
    if (nch >= 4 && (!terminal(CHILD(n, 2), NAME, "in") || !check_test(CHILD(n, 3))))
        return false;
    return nch != 6 || (terminal(CHILD(n, 4), COMMA, ",") && check_test(CHILD(n, 5)));
}

bool check_assert_stmt(UmNode *n) {
    if (!type_ok(n, assert_stmt))
        return false;
    int nch = NCH(n);
    // Two children are `assert test`; four add a comma and the message. The generic error is used
    // just when no nested check has given a better one.
    bool ok = (nch == 2 || nch == 4) && terminal(CHILD(n, 0), NAME, "assert") && check_test(CHILD(n, 1));
    if (!ok)
        return error_set() ? false : fail("illegal assert statement");
    return nch != 4 || (terminal(CHILD(n, 2), COMMA, ",") && check_test(CHILD(n, 3)));
}

// Checks `keyword : suite` at pos, the form of an else part. It reads pos to pos + 2 without a
// bounds test, so callers must have settled the child count first.
bool check_block(UmNode *n, int pos, const char *keyword) {
    return terminal(CHILD(n, pos), NAME, keyword) && terminal(CHILD(n, pos + 1), COLON, ":") &&
           check_suite(CHILD(n, pos + 2));
}

bool check_if_stmt(UmNode *n) {
    if (!type_ok(n, if_stmt))
        return false;
    int nch = NCH(n);
    // `if` and each `elif` take 4 children and `else` takes 3. An if with one elif and an else has
    // 11, which is 3 modulo 4; remainders of 1 and 2 cannot occur in a complete statement.
    if (nch < 4 || (nch % 4 != 0 && nch % 4 != 3))
        return error_set() ? false : count_ok(n, 4, "if");
    if (!terminal(CHILD(n, 0), NAME, "if") || !check_test(CHILD(n, 1)) ||
        !terminal(CHILD(n, 2), COLON, ":") || !check_suite(CHILD(n, 3)))
        return false;
    int end = nch;
    // The else part is checked from the end and then cut off, so that the loop walks only elif
    // groups. With 11 children `end` becomes 8 and the loop runs once, at pos 4.
    if (nch % 4 == 3) {
        if (!check_block(n, nch - 3, "else"))
            return false;
        end = nch - 3;
    }
    for (int pos = 4; pos < end; pos += 4)
        if (!terminal(CHILD(n, pos), NAME, "elif") || !check_test(CHILD(n, pos + 1)) ||
            !terminal(CHILD(n, pos + 2), COLON, ":") || !check_suite(CHILD(n, pos + 3)))
            return false;
    return true;
}

bool check_while_stmt(UmNode *n) {
    // 4 children without an else part and 7 with one. Other counts fail silently and are named
    // later by a fallback message.
    if (!type_ok(n, while_stmt) || (NCH(n) != 4 && NCH(n) != 7))
        return false;
    return terminal(CHILD(n, 0), NAME, "while") && check_test(CHILD(n, 1)) &&
           terminal(CHILD(n, 2), COLON, ":") && check_suite(CHILD(n, 3)) &&
           (NCH(n) == 4 || check_block(n, 4, "else"));
}

bool check_for_stmt(UmNode *n) {
    if (!type_ok(n, for_stmt) || (NCH(n) != 6 && NCH(n) != 9))
        return false;
    // With 9 children the last three are the else part, starting at index 6. The loop target is an
    // exprlist, while the sequence is a testlist.
    return terminal(CHILD(n, 0), NAME, "for") && check_exprlist(CHILD(n, 1)) &&
           terminal(CHILD(n, 2), NAME, "in") && check_testlist(CHILD(n, 3)) &&
           terminal(CHILD(n, 4), COLON, ":") && check_suite(CHILD(n, 5)) &&
           (NCH(n) == 6 || check_block(n, 6, "else"));
}

bool check_except_clause(UmNode *n) {
    if (!type_ok(n, except_clause))
        return false;
    int nch = NCH(n);
    // The forms are a bare except, one with a class, and one with a class, a comma and a target.
    // The colon and the suite are no part of this node; check_try_stmt checks them as its own
    // children.
    if (nch != 1 && nch != 2 && nch != 4)
        return false;
    if (!terminal(CHILD(n, 0), NAME, "except"))
        return false;
    if (nch >= 2 && !check_test(CHILD(n, 1)))
        return false;
    return nch != 4 || (terminal(CHILD(n, 2), COMMA, ",") && check_test(CHILD(n, 3)));
}

bool check_try_stmt(UmNode *n) {
    if (!type_ok(n, try_stmt))
        return false;
    int nch = NCH(n);
    // The statement comes in groups of three (head, colon, suite) and needs at least two of them.
    // Because nch is a multiple of 3, pos + 1 and pos + 2 exist wherever a group starts.
    if (nch < 6 || nch % 3 != 0) {
        if (!error_set()) {
            const char *what = "except";
            // Takes the text of the last group's head for the message, such as "else" or
            // "finally". The count of 3 is tested first because this branch also sees nodes with
            // fewer children.
            if (nch >= 3 && TYPE(CHILD(n, nch - 3)) != except_clause && STR(CHILD(n, nch - 3)) != nullptr)
                what = STR(CHILD(n, nch - 3));
            UmErr_Format(ParserError, "Illegal number of children for try/%s node.", what);
        }
        return false;
    }
    // The first group is checked in full, and so are the colon and suite of the last one. For a
    // closing group of three, that leaves just its keyword to be compared below.
    if (!terminal(CHILD(n, 0), NAME, "try") || !terminal(CHILD(n, 1), COLON, ":") ||
        !check_suite(CHILD(n, 2)) || !terminal(CHILD(n, nch - 2), COLON, ":") ||
        !check_suite(CHILD(n, nch - 1)))
        return false;
    int pos = 3;
    // Skips the except groups, so pos ends at nch if nothing follows them, or at the first head
    // that is a plain token.
    while (pos < nch && TYPE(CHILD(n, pos)) == except_clause) {
        if (!check_except_clause(CHILD(n, pos)) || !terminal(CHILD(n, pos + 1), COLON, ":") ||
            !check_suite(CHILD(n, pos + 2)))
            return false;
        pos += 3;
    }
    if (pos >= nch)
        return true;
    UmNode *name = CHILD(n, pos);
    if (!type_ok(name, NAME))
        return false;
    int left = nch - pos;
    // The count must be 6, the try group and the finally group. With an except clause before it
    // the total is at least 9, so that combination is refused here.
    if (strcmp(STR(name), "finally") == 0)
        return count_ok(n, 6, "try/finally");
    if (left == 3)
        return strcmp(STR(name), "except") == 0 || strcmp(STR(name), "else") == 0 ||
               fail("illegal trailing triple in try statement");
    if (left == 6)
        return terminal(name, NAME, "except") && terminal(CHILD(n, pos + 1), COLON, ":") &&
               check_suite(CHILD(n, pos + 2)) && terminal(CHILD(n, pos + 3), NAME, "else");
    return count_ok(n, 3, "try/except");
}

bool check_suite(UmNode *n) {
    if (!type_ok(n, suite))
        return false;
    int nch = NCH(n);
    // One child is a body on the same line as its colon. An indented body has NEWLINE, INDENT, at
    // least one statement and DEDENT, hence the minimum of 4.
    if (nch == 1)
        return check_simple_stmt(CHILD(n, 0));
    if (nch < 4)
        return false;
    // DEDENT is compared with an empty text, so a tree built from a sequence has to give "" there,
    // while INDENT is checked by type and may hold any text.
    if (!type_ok(CHILD(n, 0), NEWLINE) || !type_ok(CHILD(n, 1), INDENT) ||
        !terminal(CHILD(n, nch - 1), DEDENT, ""))
        return false;
    for (int pos = 2; pos < nch - 1; pos++)
        if (!check_stmt(CHILD(n, pos)))
            return false;
    return true;
}

bool check_decorator(UmNode *n) {
    if (!type_ok(n, decorator))
        return false;
    int nch = NCH(n);
    // Three children are `@ name NEWLINE`, five add empty parentheses, and six hold an arglist
    // between them. The closing tokens are found from the end, so both call forms share the code.
    if (nch != 3 && nch != 5 && nch != 6)
        return false;
    if (!terminal(CHILD(n, 0), AT, "@") || !check_dotted_name(CHILD(n, 1)) ||
        !type_ok(CHILD(n, nch - 1), NEWLINE))
        return false;
    if (nch == 3)
        return true;
    return terminal(CHILD(n, 2), LPAR, "(") && (nch == 5 || check_arglist(CHILD(n, 3))) &&
           terminal(CHILD(n, nch - 2), RPAR, ")");
}

bool check_decorators(UmNode *n) {
    if (!type_ok(n, decorators) || NCH(n) < 1)
        return false;
    for (int i = 0; i < NCH(n); i++)
        if (!check_decorator(CHILD(n, i)))
            return false;
    return true;
}

bool check_parameters(UmNode *n) {
    if (!type_ok(n, parameters))
        return false;
    if (NCH(n) != 2 && NCH(n) != 3)
        return count_ok(n, 2, "parameters");
    // The varargslist node is left out for an empty list, so `()` has 2 children and skips the
    // check.
    return terminal(CHILD(n, 0), LPAR, "(") && (NCH(n) == 2 || check_varargslist(CHILD(n, 1))) &&
           terminal(CHILD(n, NCH(n) - 1), RPAR, ")");
}

bool check_funcdef(UmNode *n) {
    if (!type_ok(n, funcdef) || (NCH(n) != 5 && NCH(n) != 6))
        return false;
    // Decorators, when present, come first and shift the rest by one. k is 0 for 5 children and 1
    // for 6, so "def" is at k and the suite at k + 4.
    int k = NCH(n) - 5;
    return terminal(CHILD(n, k), NAME, "def") && type_ok(CHILD(n, k + 1), NAME) &&
           check_parameters(CHILD(n, k + 2)) && terminal(CHILD(n, k + 3), COLON, ":") &&
           check_suite(CHILD(n, k + 4)) && (k == 0 || check_decorators(CHILD(n, 0)));
}

bool check_classdef(UmNode *n) {
    if (!type_ok(n, classdef))
        return false;
    int nch = NCH(n);
    if (nch != 4 && nch != 7)
        return count_ok(n, 4, "class");
    if (!terminal(CHILD(n, 0), NAME, "class") || !type_ok(CHILD(n, 1), NAME))
        return false;
    // A base list is optional here, but empty parentheses are not accepted: 7 children include a
    // testlist at index 3, and a class without bases has 4.
    if (nch == 7 && (!terminal(CHILD(n, 2), LPAR, "(") || !check_testlist(CHILD(n, 3)) ||
                     !terminal(CHILD(n, 4), RPAR, ")")))
        return false;
    // Counted from the end, so the colon and the body are found both with and without a base list.
    return terminal(CHILD(n, nch - 2), COLON, ":") && check_suite(CHILD(n, nch - 1));
}

bool check_node(UmNode *n) {
    // A missing node counts as valid, and the test must come before TYPE reads the node.
    if (n == nullptr)
        return true;
    // Picks the check by the node's own type, so the simple cases handled inline need no type_ok.
    // It does not say whether the node is allowed at its place: the statement checks restrict the
    // type first. Symbols not listed end in the error.
    switch (TYPE(n)) {
    case funcdef: return check_funcdef(n);
    case stmt: return check_stmt(n);
    case simple_stmt: return check_simple_stmt(n);
    case small_stmt: return check_small_stmt(n);
    case expr_stmt: return check_expr_stmt(n);
    case print_stmt: return check_print_stmt(n);
    case del_stmt:
        return count_ok(n, 2, "del_stmt") && terminal(CHILD(n, 0), NAME, "del") && check_exprlist(CHILD(n, 1));
    case pass_stmt: return check_keyword_stmt(n, "pass", "pass");
    case flow_stmt: return check_flow_stmt(n);
    case break_stmt: return check_keyword_stmt(n, "break", "break");
    case continue_stmt: return check_keyword_stmt(n, "continue", "continue");
    case return_stmt:
        return (NCH(n) == 1 || NCH(n) == 2) && terminal(CHILD(n, 0), NAME, "return") &&
               (NCH(n) == 1 || check_testlist(CHILD(n, 1)));
    case yield_stmt:
        return count_ok(n, 2, "yield_stmt") && terminal(CHILD(n, 0), NAME, "yield") &&
               check_testlist(CHILD(n, 1));
    case raise_stmt: return check_raise_stmt(n);
    case import_stmt: return check_import_stmt(n);
    case import_name:
        return count_ok(n, 2, "import_name") && terminal(CHILD(n, 0), NAME, "import") &&
               check_dotted_as_names(CHILD(n, 1));
    case import_from: return check_import_from(n);
    case global_stmt: return check_global_stmt(n);
    case exec_stmt: return check_exec_stmt(n);
    case assert_stmt: return check_assert_stmt(n);
    case compound_stmt: return check_compound_stmt(n);
    case if_stmt: return check_if_stmt(n);
    case while_stmt: return check_while_stmt(n);
    case for_stmt: return check_for_stmt(n);
    case try_stmt: return check_try_stmt(n);
    case suite: return check_suite(n);
    case test: return check_test(n);
    case and_test: return check_and_test(n);
    case not_test: return check_not_test(n);
    case comparison: return check_comparison(n);
    case comp_op: return check_comp_op(n);
    case expr: return check_expr(n);
    case xor_expr: return check_xor_expr(n);
    case and_expr: return check_and_expr(n);
    case shift_expr: return check_shift_expr(n);
    case arith_expr: return check_arith_expr(n);
    case term: return check_term(n);
    case factor: return check_factor(n);
    case power: return check_power(n);
    case atom: return check_atom(n);
    case exprlist: return check_exprlist(n);
    case testlist: return check_testlist(n);
    case classdef: return check_classdef(n);
    case testlist1: return check_testlist1(n);
    default: return fail("unrecognized node type");
    }
}

bool check_file_input(UmNode *n) {
    int nch = NCH(n);
    // An empty source is just the ENDMARKER, so one child is enough. The node's own type is not
    // tested here; build_st has settled it before either call.
    if (nch < 1 || !type_ok(CHILD(n, nch - 1), ENDMARKER))
        return false;
    for (int i = 0; i < nch - 1; i++) {
        UmNode *ch = CHILD(n, i);
        if (TYPE(ch) == stmt) {
            if (!check_stmt(ch))
                return false;
        } else if (!type_ok(ch, NEWLINE)) {
            return false;
        }
    }
    return true;
}

bool check_eval_input(UmNode *n) {
    int nch = NCH(n);
    // Needs the expression list and the ENDMARKER, with any number of NEWLINE tokens between them,
    // so statements are refused.
    if (nch < 2 || !check_testlist(CHILD(n, 0)) || !type_ok(CHILD(n, nch - 1), ENDMARKER))
        return false;
    for (int i = 1; i < nch - 1; i++)
        if (!type_ok(CHILD(n, i), NEWLINE))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Token texts. The grammar checks look at the texts of keywords and
// operators; the texts of names, numbers and strings must also be ones the
// tokenizer could have made, for the compiler takes them as such.

bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Letters are plain ASCII ones, by is_ident_start, whatever the locale. An empty text fails at
// once, because its terminating zero starts no identifier. Keywords pass, since they are NAME
// tokens as well.
bool valid_name(const char *s) {
    if (!is_ident_start(*s))
        return false;
    for (s++; *s; s++)
        if (!is_ident_start(*s) && !is_digit(*s))
            return false;
    return true;
}

// Returns the first position that is not a digit, or `s` itself if there is none, so callers
// compare the two pointers to learn whether any digit was read.
const char *digits(const char *s) {
    while (is_digit(*s))
        s++;
    return s;
}

bool valid_number(const char *s) {
    // The hexadecimal form is settled here completely. At least one digit must follow the prefix,
    // so "0x" and "0xL" fail, while "0x1F" and "0x1FL" pass.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        const char *p = s + 2;
        if (!is_hex(*p))
            return false;
        while (is_hex(*p))
            p++;
        if (*p == 'l' || *p == 'L')
            p++;
        return *p == '\0';
    }
    const char *p = digits(s);
    bool whole = p != s;
    // A long suffix goes with whole numbers only and must be the last character: "10L" passes,
    // "10Lj" fails here, and "1.5L" fails at the final test.
    if (whole && (*p == 'l' || *p == 'L'))
        return p[1] == '\0';
    bool fraction = false;
    if (*p == '.') {
        const char *q = digits(p + 1);
        fraction = q != p + 1;
        p = q;
    }
    // Digits are needed on at least one side of the point: "1." and ".5" pass, and "." alone is
    // refused.
    if (!whole && !fraction)
        return false;
    // In "1.5e-3j" the exponent is read after the fraction, its sign is optional but its digits
    // are not, and the imaginary suffix comes last. "1e" and "1e+" fail for want of digits.
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-')
            p++;
        const char *q = digits(p);
        if (q == p)
            return false;
        p = q;
    }
    if (*p == 'j' || *p == 'J')
        p++;
    return *p == '\0';
}

bool valid_string(const char *s) {
    // The prefix letters are optional and in fixed order, so ur'x' passes and ru'x' does not. `s`
    // is moved past them, and the lengths and indexes below count from the opening quote.
    if (*s == 'u' || *s == 'U')
        s++;
    if (*s == 'r' || *s == 'R')
        s++;
    char q = *s;
    if (q != '\'' && q != '"')
        return false;
    size_t n = strlen(s);
    // Triple quotes need 6 characters for both delimiters, so '' with a length of 2 is an empty
    // string in single quotes. The test after this makes sure that the opening and closing quotes
    // do not overlap: a lone ' has length 1 and fails.
    size_t quotes = (n >= 6 && s[1] == q && s[2] == q) ? 3 : 1;
    if (n < 2 * quotes)
        return false;
    for (size_t i = 0; i < quotes; i++)
        if (s[n - 1 - i] != q)
            return false;
    // The closing quote must not be escaped.
    size_t backslashes = 0;
    // Counts the backslashes directly before the closing quote without going back into the opening
    // one. 'a\' has one, which is odd and escapes the quote, so it fails; '\\' has two, which
    // escape each other, so it passes.
    for (size_t i = n - quotes; i > quotes && s[i - 1] == '\\'; i--)
        backslashes++;
    return backslashes % 2 == 0;
}

bool check_token_texts(UmNode *n) {
    // Walks the whole tree below n. The node n itself is not looked at, which is enough because
    // build_st passes a root that is no terminal.
    for (int i = 0; i < NCH(n); i++) {
        UmNode *ch = CHILD(n, i);
        if (TYPE(ch) >= NT_OFFSET) {
            if (!check_token_texts(ch))
                return false;
            continue;
        }
        // A terminal without text is treated as an empty one, which fails for the three kinds
        // tested here. Other tokens pass, whatever their text is.
        const char *s = STR(ch) != nullptr ? STR(ch) : "";
        const char *kind = nullptr;
        if (TYPE(ch) == NAME && !valid_name(s))
            kind = "NAME";
        else if (TYPE(ch) == NUMBER && !valid_number(s))
            kind = "NUMBER";
        else if (TYPE(ch) == STRING && !valid_string(s))
            kind = "STRING";
        if (kind != nullptr) {
            // The text comes from the caller and can have any length, so the message shows at most
            // 200 characters of it.
            UmErr_Format(ParserError, "illegal text for a %s token: '%.200s'", kind, s);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Building trees from sequences

UmObject *illegal(UmObject *item, const char *message) {
    // Raises ParserError with the pair (item, message), so that a script can see which part of its
    // sequence was refused. It returns null so that callers can return the result. If building the
    // pair fails, that error stays set instead.
    UmObject *value = Um_BuildValue("(Os)", item, message);
    if (value != nullptr) {
        UmErr_SetObject(ParserError, value);
        Um_DECREF(value);
    }
    return nullptr;
}

bool is_int(UmObject *o) { return o != nullptr && UmInt_Check(o); }

// Appends one child per item of `sequence` from item 1 on; false with the
// error set.
bool fill_node_from_sequence(UmObject *sequence, UmNode *node, int *line, int depth) {
    // Tested on entry, before anything at this level is read. It bounds this recursion, and the
    // checks and conversions that later follow the finished tree as well. A sequence that contains
    // itself is stopped here too.
    if (depth > kMaxDepth) {
        UmErr_SetString(ParserError, "syntax tree nested too deeply");
        return false;
    }
    int len = UmObject_Size(sequence);
    if (len < 0)
        return false;
    // Item 0 is the symbol number, which the caller has already used to make `node`. Item i
    // therefore becomes child i - 1, and the recursive call below relies on that.
    for (int i = 1; i < len; i++) {
        UmObject *item = UmSequence_GetItem(sequence, i);
        if (item == nullptr)
            return false;
        // A child is described by a sequence with an integer in front. An empty sequence gives
        // null here and takes the same path as an item of the wrong type.
        UmObject *first = UmSequence_Check(item) ? UmSequence_GetItem(item, 0) : nullptr;
        if (first == nullptr || !is_int(first)) {
            // A failed lookup leaves an error that would hide the real complaint, so it is dropped
            // before illegal() reports the whole item.
            UmErr_Clear();
            Um_XDECREF(first);
            illegal(item, "Illegal node construct.");
            Um_DECREF(item);
            return false;
        }
        long type = UmInt_AS_LONG(first);
        Um_DECREF(first);
        // Node types are limited to the range of a short, and a larger number is refused before it
        // is narrowed for the node.
        if (type < 0 || type > SHRT_MAX) {
            illegal(item, "Illegal node construct.");
            Um_DECREF(item);
            return false;
        }
        char *text = nullptr;
        if (type < NT_OFFSET) {
            // A terminal is (type, text) or (type, text, line). A negative size comes with an
            // error of its own, which is then kept in place of the message about the length.
            int items = UmObject_Size(item);
            if (items != 2 && items != 3) {
                Um_DECREF(item);
                if (!UmErr_Occurred())
                    UmErr_SetString(ParserError, "terminal nodes must have 2 or 3 entries");
                return false;
            }
            UmObject *s = UmSequence_GetItem(item, 1);
            if (s == nullptr || !UmString_Check(s)) {
                if (s != nullptr)
                    UmErr_Format(ParserError, "second item in terminal node must be a string, found %s",
                                 s->ob_type->tp_name);
                Um_XDECREF(s);
                Um_DECREF(item);
                return false;
            }
            // `line` is shared by the entire build: a number given here also serves the later
            // nodes that have none, until another one is given or a NEWLINE token advances it.
            if (items == 3) {
                UmObject *o = UmSequence_GetItem(item, 2);
                if (o == nullptr || !is_int(o)) {
                    if (o != nullptr)
                        UmErr_Format(ParserError, "third item in terminal node must be an integer, found %s",
                                     o->ob_type->tp_name);
                    Um_XDECREF(o);
                    Um_DECREF(s);
                    Um_DECREF(item);
                    return false;
                }
                *line = static_cast<int>(UmInt_AS_LONG(o));
                Um_DECREF(o);
            }
            int n = UmString_GET_SIZE(s);
            // The node needs a text of its own that outlives the script's string. The extra byte
            // takes the terminating zero, which the text checks and comparisons depend on.
            text = static_cast<char *>(malloc(n + 1));
            if (text == nullptr) {
                Um_DECREF(s);
                Um_DECREF(item);
                UmErr_NoMemory();
                return false;
            }
            memcpy(text, UmString_AS_STRING(s), n + 1);
            Um_DECREF(s);
        }
        // On success the node takes over `text`. A nonterminal passes null as its text and gets
        // its children from the recursion below.
        int err = UmNode_AddChild(node, static_cast<int>(type), text, *line);
        if (err != 0) {
            // The node was not added, so the copy still belongs to this function. For a
            // nonterminal it is null, and free ignores that.
            free(text);
            Um_DECREF(item);
            if (err == E_NOMEM)
                UmErr_NoMemory();
            else
                UmErr_SetString(UmExc_ValueError, "unsupported number of child nodes");
            return false;
        }
        if (type >= NT_OFFSET) {
            // On failure the partly filled child stays attached to its parent. Nothing is freed at
            // this level, because build_st frees the tree from its root.
            if (!fill_node_from_sequence(item, CHILD(node, i - 1), line, depth + 1)) {
                Um_DECREF(item);
                return false;
            }
        } else if (type == NEWLINE) {
            (*line)++;
        }
        Um_DECREF(item);
    }
    return true;
}

// Turns a sequence into a checked st object: find the start symbol, build the nodes, check the
// shape, check the token texts, then wrap. Until wrap_tree takes the tree over, each failure path
// after its creation has to free it.
UmObject *build_st(UmObject *sequence) {
    if (!UmSequence_Check(sequence)) {
        UmErr_SetString(UmExc_ValueError, "sequence2st() requires a single sequence argument");
        return nullptr;
    }
    UmObject *first = UmSequence_GetItem(sequence, 0);
    // A missing or non-integer first item becomes -1, which the range test refuses along with
    // terminal numbers. Any lookup error is cleared so that the one raised below is the one seen.
    long start = is_int(first) ? UmInt_AS_LONG(first) : -1;
    Um_XDECREF(first);
    UmErr_Clear();
    if (start < NT_OFFSET || start > SHRT_MAX)
        return illegal(sequence, "Illegal syntax-tree; cannot start with terminal symbol.");
    UmObject *body = sequence;
    Um_INCREF(body);
    char *encoding = nullptr;
    // An encoding_decl has the form (number, file_input tree, encoding name). The name is a bare
    // string and not a node, so it is taken out here, before the generic builder would refuse it.
    if (start == encoding_decl) {
        UmObject *name = UmSequence_GetItem(sequence, 2);
        if (name == nullptr || !UmString_Check(name)) {
            Um_XDECREF(name);
            Um_DECREF(body);
            UmErr_Clear();
            UmErr_SetString(ParserError, "encoding_decl needs an encoding name as its third item");
            return nullptr;
        }
        int n = UmString_GET_SIZE(name);
        encoding = static_cast<char *>(malloc(n + 1));
        if (encoding != nullptr)
            memcpy(encoding, UmString_AS_STRING(name), n + 1);
        Um_DECREF(name);
        // Drops the reference to the full sequence before `body` is set to the slice. The caller's
        // own reference keeps `sequence` alive for the call that follows.
        Um_DECREF(body);
        if (encoding == nullptr)
            return UmErr_NoMemory();
        // Keeps just the symbol number and the one child tree. The slice is a new object, so both
        // ways leave `body` holding one reference to release later.
        body = UmSequence_GetSlice(sequence, 0, 2);
        if (body == nullptr) {
            free(encoding);
            return nullptr;
        }
    }
    UmNode *tree = UmNode_New(static_cast<int>(start));
    if (tree == nullptr) {
        free(encoding);
        Um_DECREF(body);
        return UmErr_NoMemory();
    }
    int line = 0;
    bool built = fill_node_from_sequence(body, tree, &line, 0);
    Um_DECREF(body);
    // From here the name belongs to the tree. It is stored before the result of the build is
    // examined, so that the failure path needs no separate free.
    if (encoding != nullptr)
        STR(tree) = encoding;
    if (!built) {
        UmNode_Free(tree);
        return nullptr;
    }
    int kind = UmST_SUITE;
    bool ok;
    const char *fallback;
    // Only three start symbols are supported. The messages set here are fallbacks, used when a
    // check fails without raising an error itself.
    switch (start) {
    case eval_input:
        ok = check_eval_input(tree);
        kind = UmST_EXPR;
        fallback = "could not validate expression tuple";
        break;
    case file_input:
        ok = check_file_input(tree);
        fallback = "VALIDATION FAILURE: report this to the maintainer!";
        break;
    case encoding_decl:
        if (NCH(tree) != 1) {
            ok = false;
            fallback = "Error Parsing encoding_decl";
        } else {
            // The type is tested separately because check_file_input looks only at the children;
            // in the file_input case the switch itself has done that test.
            ok = type_ok(CHILD(tree, 0), file_input) && check_file_input(CHILD(tree, 0));
            fallback = "VALIDATION FAILURE: report this to the maintainer!";
        }
        break;
    default:
        UmNode_Free(tree);
        UmErr_SetString(ParserError, "parse tree does not use a valid start symbol");
        return nullptr;
    }
    // The texts are examined once the shape is known to be right, so a shape error is reported in
    // preference to a bad name or number.
    if (ok)
        ok = check_token_texts(tree);
    if (!ok) {
        UmNode_Free(tree);
        if (!UmErr_Occurred())
            UmErr_SetString(ParserError, fallback);
        return nullptr;
    }
    return wrap_tree(tree, kind);
}

// ---------------------------------------------------------------------------
// Trees to sequences

using NewSequence = UmObject *(*)(int);
using SetItem = int (*)(UmObject *, int, UmObject *);

UmObject *node_to_sequence(UmNode *n, NewSequence make, SetItem set, bool lines) {
    // A missing tree becomes None, not an error.
    if (n == nullptr)
        Um_RETURN_NONE;
    if (TYPE(n) < NT_OFFSET) {
        UmObject *result = make(lines ? 3 : 2);
        if (result == nullptr)
            return nullptr;
        set(result, 0, UmInt_FromLong(TYPE(n)));
        set(result, 1, UmString_FromString(STR(n) != nullptr ? STR(n) : ""));
        if (lines)
            set(result, 2, UmInt_FromLong(n->n_lineno));
        // The creation calls above may have put null into the container. One test at the end
        // covers them all, which works only if no error was pending on entry; line_flag clears its
        // own for that reason.
        if (UmErr_Occurred()) {
            Um_DECREF(result);
            return nullptr;
        }
        return result;
    }
    // An encoding_decl gets one more slot at the end for the encoding name, the place where
    // build_st looks for it. This lets such a tree be converted and built again.
    int extra = TYPE(n) == encoding_decl ? 1 : 0;
    UmObject *result = make(NCH(n) + 1 + extra);
    if (result == nullptr)
        return nullptr;
    UmObject *number = UmInt_FromLong(TYPE(n));
    if (number == nullptr) {
        Um_DECREF(result);
        return nullptr;
    }
    set(result, 0, number);
    for (int i = 0; i < NCH(n); i++) {
        // The container takes over each child through `set`, so nothing is released after a
        // successful step. On failure, dropping `result` releases the children stored so far.
        UmObject *child = node_to_sequence(CHILD(n, i), make, set, lines);
        if (child == nullptr) {
            Um_DECREF(result);
            return nullptr;
        }
        set(result, i + 1, child);
    }
    if (extra) {
        UmObject *name = UmString_FromString(STR(n) != nullptr ? STR(n) : "");
        if (name == nullptr) {
            Um_DECREF(result);
            return nullptr;
        }
        set(result, NCH(n) + 1, name);
    }
    return result;
}

bool line_flag(UmObject *line_info) {
    if (line_info == nullptr)
        return false;
    int truth = UmObject_IsTrue(line_info);
    // A value whose truth test fails counts as true, since -1 is not 0. Its error must not stay
    // set, or node_to_sequence would take it for its own failure at the first terminal.
    if (truth < 0)
        UmErr_Clear();
    return truth != 0;
}

// The functions below serve both as module functions (self null: the tree
// is the first argument) and as methods (self the tree).
// keywords[0] names the tree argument of the function form; the method
// form takes the other keywords only.
bool tree_argument(UmObject *self, UmObject *args, UmObject *kw, const char *function_format,
                   const char *method_format, const char **keywords, UmObject **st, void *out) {
    // The function form also checks the type of the first argument, because any object may be
    // passed there. The method form below gets its tree from the method call.
    if (self == nullptr)
        return UmArg_ParseTupleAndKeywords(args, kw, function_format, const_cast<char **>(keywords),
                                           &ST_Type, st, out) != 0;
    *st = self;
    // Starts one keyword later, which leaves out "ast" and keeps the list in step with a format
    // that has no tree in it.
    return UmArg_ParseTupleAndKeywords(args, kw, method_format, const_cast<char **>(keywords + 1), out) != 0;
}

UmObject *st_to_sequence(UmObject *self, UmObject *args, UmObject *kw, bool lists) {
    static const char *keywords[] = {"ast", "line_info", nullptr};
    UmObject *st, *line_info = nullptr;
    if (!tree_argument(self, args, kw, lists ? "O!|O:st2list" : "O!|O:st2tuple",
                       lists ? "|O:tolist" : "|O:totuple", keywords, &st, &line_info))
        return nullptr;
    // Without the flag terminals have 2 items and line numbers are lost; a tree built again from
    // such a sequence gets its numbers by counting NEWLINE tokens from 0.
    bool lines = line_flag(line_info);
    return lists ? node_to_sequence(ST(st)->st_node, UmList_New, UmList_SetItem, lines)
                 : node_to_sequence(ST(st)->st_node, UmTuple_New, UmTuple_SetItem, lines);
}

UmObject *parser_st2tuple(UmObject *self, UmObject *args, UmObject *kw) { return st_to_sequence(self, args, kw, false); }
UmObject *parser_st2list(UmObject *self, UmObject *args, UmObject *kw) { return st_to_sequence(self, args, kw, true); }

UmObject *parser_compilest(UmObject *self, UmObject *args, UmObject *kw) {
    static const char *keywords[] = {"ast", "filename", nullptr};
    UmObject *st;
    const char *filename = "<syntax-tree>";
    if (!tree_argument(self, args, kw, "O!|s:compilest", "|s:compile", keywords, &st, &filename))
        return nullptr;
    // The tree is lent to the compiler and stays with the st object, so the same object can be
    // compiled again. The default file name remains in place when the argument is left out.
    return reinterpret_cast<UmObject *>(UmNode_Compile(ST(st)->st_node, filename));
}

UmObject *kind_test(UmObject *self, UmObject *args, UmObject *kw, bool expression) {
    static const char *keywords[] = {"ast", nullptr};
    UmObject *st;
    if (self == nullptr) {
        if (!UmArg_ParseTupleAndKeywords(args, kw, expression ? "O!:isexpr" : "O!:issuite",
                                         const_cast<char **>(keywords), &ST_Type, &st))
            return nullptr;
    } else {
        if (!UmArg_ParseTuple(args, expression ? ":isexpr" : ":issuite"))
            return nullptr;
        st = self;
    }
    // A suite is defined as whatever is no expression, so one comparison answers both questions.
    bool is_expr = ST(st)->st_type == UmST_EXPR;
    return UmBool_FromLong(expression ? is_expr : !is_expr);
}

UmObject *parser_isexpr(UmObject *self, UmObject *args, UmObject *kw) { return kind_test(self, args, kw, true); }
UmObject *parser_issuite(UmObject *self, UmObject *args, UmObject *kw) { return kind_test(self, args, kw, false); }

UmObject *parse_source(UmObject *args, UmObject *kw, const char *format, int start, int kind) {
    static const char *keywords[] = {"source", nullptr};
    const char *source;
    if (!UmArg_ParseTupleAndKeywords(args, kw, format, const_cast<char **>(keywords), &source))
        return nullptr;
    // Source text goes through the real parser, so its tree is wrapped without the grammar and
    // text checks that sequences need. On a syntax error the parser's own exception is passed on.
    UmNode *tree = UmParser_SimpleParseString(source, start);
    if (tree == nullptr)
        return nullptr;
    return wrap_tree(tree, kind);
}

UmObject *parser_expr(UmObject *, UmObject *args, UmObject *kw) {
    return parse_source(args, kw, "s:expr", eval_input, UmST_EXPR);
}

UmObject *parser_suite(UmObject *, UmObject *args, UmObject *kw) {
    return parse_source(args, kw, "s:suite", file_input, UmST_SUITE);
}

UmObject *parser_sequence2st(UmObject *, UmObject *args, UmObject *kw) {
    static const char *keywords[] = {"sequence", nullptr};
    UmObject *sequence;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "O:sequence2st", const_cast<char **>(keywords), &sequence))
        return nullptr;
    return build_st(sequence);
}

UmObject *parser_pickler(UmObject *, UmObject *args) {
    UmObject *st;
    if (!UmArg_ParseTuple(args, "O!:_pickler", &ST_Type, &st))
        return nullptr;
    // Line numbers are included so that a restored tree keeps them.
    UmObject *tuple = node_to_sequence(ST(st)->st_node, UmTuple_New, UmTuple_SetItem, true);
    if (tuple == nullptr)
        return nullptr;
    // Builds the pair (sequence2st, (tuple,)), a callable with its arguments, which is what the
    // pickle protocol expects of such a function. Restoring thus goes through build_st, and a
    // pickled tree is checked like any other sequence.
    UmObject *result = Um_BuildValue("O(O)", sequence2st_function, tuple);
    Um_DECREF(tuple);
    return result;
}

// Trees compare by their nodes: type, then terminal text or child count,
// then the children in order. Line numbers and the kind never count.
int compare_nodes(UmNode *a, UmNode *b) {
    if (TYPE(a) != TYPE(b))
        return TYPE(a) < TYPE(b) ? -1 : 1;
    if (TYPE(a) < NT_OFFSET) {
        // Brought to -1, 0 or 1, because strcmp promises just the sign of its result. A missing
        // text compares like an empty one.
        int c = strcmp(STR(a) != nullptr ? STR(a) : "", STR(b) != nullptr ? STR(b) : "");
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (NCH(a) != NCH(b))
        return NCH(a) < NCH(b) ? -1 : 1;
    for (int i = 0; i < NCH(a); i++) {
        // Reached only with equal types and equal counts, so the same index exists in both nodes.
        // The first child that differs decides the order.
        int c = compare_nodes(CHILD(a, i), CHILD(b, i));
        if (c != 0)
            return c;
    }
    return 0;
}

int st_compare(UmObject *a, UmObject *b) {
    // The same object is equal to itself without a walk through its tree.
    if (a == b)
        return 0;
    if (a == nullptr || b == nullptr)
        return -1;
    return compare_nodes(ST(a)->st_node, ST(b)->st_node);
}

#define TREE_FUNCTION(f) UmCFunction_CAST(f)

// Called through this table the functions receive the object as self, which selects their method
// form. The module table uses wrappers that pass null instead.
UmMethodDef st_methods[] = {
    {"compile", TREE_FUNCTION(parser_compilest), METH_VARARGS | METH_KEYWORDS,
     "Compile this ST object into a code object."},
    {"isexpr", TREE_FUNCTION(parser_isexpr), METH_VARARGS | METH_KEYWORDS,
     "Determines if this ST object was created from an expression."},
    {"issuite", TREE_FUNCTION(parser_issuite), METH_VARARGS | METH_KEYWORDS,
     "Determines if this ST object was created from a suite."},
    {"tolist", TREE_FUNCTION(parser_st2list), METH_VARARGS | METH_KEYWORDS,
     "Creates a list-tree representation of this ST."},
    {"totuple", TREE_FUNCTION(parser_st2tuple), METH_VARARGS | METH_KEYWORDS,
     "Creates a tuple-tree representation of this ST."},
    {nullptr, nullptr, 0, nullptr},
};

// Methods are the only attributes of an st object; the node tree and the kind cannot be read
// directly from a script.
UmObject *st_getattr(UmObject *self, char *name) { return Um_FindMethod(st_methods, self, name); }

UmTypeObject ST_Type = {
    .ob_refcnt = 1,
    .tp_name = "parser.st",
    .tp_basicsize = sizeof(STObject),
    .tp_dealloc = st_dealloc,
    .tp_getattr = st_getattr,
    .tp_compare = st_compare,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "Intermediate representation of a Umbrix parse tree.",
};

// Module functions have no self: the tree is their first argument.
UmObject *module_st2tuple(UmObject *, UmObject *a, UmObject *k) { return parser_st2tuple(nullptr, a, k); }
UmObject *module_st2list(UmObject *, UmObject *a, UmObject *k) { return parser_st2list(nullptr, a, k); }
UmObject *module_compilest(UmObject *, UmObject *a, UmObject *k) { return parser_compilest(nullptr, a, k); }
UmObject *module_isexpr(UmObject *, UmObject *a, UmObject *k) { return parser_isexpr(nullptr, a, k); }
UmObject *module_issuite(UmObject *, UmObject *a, UmObject *k) { return parser_issuite(nullptr, a, k); }

#define KW (METH_VARARGS | METH_KEYWORDS)
// Each operation has an "ast" and an "st" name for the same C function, apart from the few with a
// single name. register_pickler looks up "sequence2st" and "_pickler" by these names, so they must
// match the strings there.
UmMethodDef parser_functions[] = {
    {"ast2tuple", UmCFunction_CAST(module_st2tuple), KW, "Creates a tuple-tree representation of an ST."},
    {"ast2list", UmCFunction_CAST(module_st2list), KW, "Creates a list-tree representation of an ST."},
    {"compileast", UmCFunction_CAST(module_compilest), KW, "Compiles an ST object into a code object."},
    {"compilest", UmCFunction_CAST(module_compilest), KW, "Compiles an ST object into a code object."},
    {"expr", UmCFunction_CAST(parser_expr), KW, "Creates an ST object from an expression."},
    {"isexpr", UmCFunction_CAST(module_isexpr), KW, "Determines if an ST object was created from an expression."},
    {"issuite", UmCFunction_CAST(module_issuite), KW, "Determines if an ST object was created from a suite."},
    {"suite", UmCFunction_CAST(parser_suite), KW, "Creates an ST object from a suite."},
    {"sequence2ast", UmCFunction_CAST(parser_sequence2st), KW, "Creates an ST object from a tree representation."},
    {"sequence2st", UmCFunction_CAST(parser_sequence2st), KW, "Creates an ST object from a tree representation."},
    {"st2tuple", UmCFunction_CAST(module_st2tuple), KW, "Creates a tuple-tree representation of an ST."},
    {"st2list", UmCFunction_CAST(module_st2list), KW, "Creates a list-tree representation of an ST."},
    {"tuple2ast", UmCFunction_CAST(parser_sequence2st), KW, "Creates an ST object from a tree representation."},
    {"tuple2st", UmCFunction_CAST(parser_sequence2st), KW, "Creates an ST object from a tree representation."},
    {"_pickler", parser_pickler, METH_VARARGS, "Returns the pickle magic to allow ST objects to be pickled."},
    {nullptr, nullptr, 0, nullptr},
};
#undef KW

constexpr UmStringConstant parser_strings[] = {
    {"__copyright__", "Copyright the Umbrix developers.\nAll rights reserved."},
    {"__doc__", "This is an interface to Umbrix's internal parser."},
    {"__version__", "0.5"},
};

// Registers the pickling pair with copy_reg; an error of any step stays
// set and fails the import.
int register_pickler(UmObject *m) {
    // Runs as the module's init step and needs the module dictionary to hold the functions
    // already.
    UmObject *copy_reg = UmImport_ImportModule("copy_reg");
    if (copy_reg == nullptr)
        return -1;
    UmObject *pickle = UmObject_GetAttrString(copy_reg, "pickle");
    UmObject *d = UmModule_GetDict(m);
    UmObject *sequence2st = UmDict_GetItemString(d, "sequence2st");
    UmObject *pickler = UmDict_GetItemString(d, "_pickler");
    if (pickle != nullptr && sequence2st != nullptr && pickler != nullptr) {
        // The dictionary lends its entries, so the global takes a reference of its own. Increasing
        // it before the old value is dropped keeps the object alive even if both are the same one.
        Um_INCREF(sequence2st);
        Um_XDECREF(sequence2st_function);
        sequence2st_function = sequence2st;
        // Tells copy_reg to use _pickler for objects of ST_Type and names sequence2st as the
        // function that restores them. A null result leaves its error set, which the final return
        // turns into -1.
        UmObject *r = UmObject_CallFunction(pickle, "OOO", &ST_Type, pickler, sequence2st);
        Um_XDECREF(r);
    }
    Um_XDECREF(pickle);
    Um_DECREF(copy_reg);
    return UmErr_Occurred() ? -1 : 0;
}

// Two names for one type object, so type tests in scripts give the same answer with either.
const UmModuleType parser_types[] = {
    {"ASTType", &ST_Type},
    {"STType", &ST_Type},
};

const UmModuleException parser_exceptions[] = {
    {"ParserError", "parser.ParserError", &ParserError},
};

// Ties the tables together; `init` is the one entry that is code, and its -1 reports a failed
// registration.
const UmModuleSpec parser_module = {
    .name = "parser",
    .methods = parser_functions,
    .types = parser_types,
    .exceptions = parser_exceptions,
    .string_constants = parser_strings,
    .init = register_pickler,
};

}  // namespace

extern "C" void initparser(void) { _UmModule_FromSpec(parser_module); }
