// Code generation of expressions: boolean operators, comparison chains,
// operator chains, unary operators with constant folding, calls,
// subscripts and slices, displays, list comprehensions, generator
// expressions, lambdas, and assignment, deletion and augmented-assignment
// targets.
#define UM_SOURCE_FILE "compiler/compile_expr"
#include "compile_impl.h"

#include "umref.hpp"

namespace {

// The mode argument of the target functions has two kinds of value: OP_DELETE, OP_ASSIGN and
// OP_APPLY pick a plain action, while a value above OP_APPLY is itself the binary opcode of an
// augmented assignment. In that second case augn is the right-hand side, compiled between the load
// and the store of the target.
void com_subscripts(UmCompileUnit *c, const UmNode *n, int mode, const UmNode *augn);

// Loads a freshly made constant (the reference is taken over); a null
// value means the literal failed: the error is counted so that nothing
// later clears it, and a placeholder index is emitted.
void emit_const(UmCompileUnit *c, UmObject *v) {
    int i = 255;
    if (v == nullptr) {
        c->cu_error_count++;
    } else {
        i = com_add_const(c, v);
        Um_DECREF(v);
    }
    // A failed literal still emits its load and counts its push, so the pops that callers make
    // later keep the recorded stack depth balanced.
    com_emit_oparg(c, LOAD_CONST, i);
    com_stack_push(c, 1);
}

// A nested block (lambda, generator expression) in the scope the symbol
// table enters for it; its code object, or null with the error counted.
UmCodeObject *compile_nested(UmCompileUnit *c, const UmNode *n, const char *scope_name,
                             int node_type, int lineno) {
    // A scope that could not be entered is not left either, which is why this return skips
    // _UmSymtable_ExitScope.
    if (!_UmSymtable_EnterScope(c->cu_symtable, scope_name, node_type, lineno)) {
        c->cu_error_count++;
        return nullptr;
    }
    UmCodeObject *co = com_compile_tree(n, c->cu_filename, c, nullptr);
    // The scope is left whether or not the block compiled, so the enclosing block goes on with the
    // symbol table in its own scope.
    _UmSymtable_ExitScope(c->cu_symtable);
    if (co == nullptr)
        c->cu_error_count++;
    return co;
}

// Makes the function of a nested code object whose defaults are on the
// stack; the code object is released.
void emit_make_function(UmCompileUnit *c, UmCodeObject *co, int ndefs) {
    // The closure has to be prepared before the code constant is loaded, because the code object
    // must end up on top of the defaults and the closure's variables.
    int closure = com_make_closure(c, co);
    int i = com_add_const(c, reinterpret_cast<UmObject *>(co));
    com_emit_oparg(c, LOAD_CONST, i);
    com_stack_push(c, 1);
    if (closure) {
        com_emit_oparg(c, MAKE_CLOSURE, ndefs);
        com_stack_pop(c, UmTuple_GET_SIZE(co->co_freevars));
    } else {
        com_emit_oparg(c, MAKE_FUNCTION, ndefs);
    }
    // The function takes the stack slot of the code object, so just the defaults and free
    // variables are counted off. With two defaults and no free variables the depth goes 2, 3, 1.
    com_stack_pop(c, ndefs);
    // Released last, since co_freevars is still read above for the depth count.
    Um_DECREF(co);
}

// ---------------------------------------------------------------------------
// Comparisons and operators

int comparison_code(const UmNode *n) {
    // An operator of one child is a token or one of the words "in" and "is"; two children are "not
    // in" or "is not". Whatever fits neither pattern gives UM_CMP_BAD, which com_comparison
    // reports.
    if (NCH(n) == 1) {
        const UmNode *op = CHILD(n, 0);
        switch (TYPE(op)) {
        case LESS:
            return UM_CMP_LT;
        case GREATER:
            return UM_CMP_GT;
        case EQEQUAL:
            return UM_CMP_EQ;
        case LESSEQUAL:
            return UM_CMP_LE;
        case GREATEREQUAL:
            return UM_CMP_GE;
        case NOTEQUAL:
            return UM_CMP_NE;
        case NAME:
            if (strcmp(STR(op), "in") == 0)
                return UM_CMP_IN;
            if (strcmp(STR(op), "is") == 0)
                return UM_CMP_IS;
            break;
        }
    } else if (NCH(n) == 2 && TYPE(CHILD(n, 0)) == NAME) {
        // The second word decides "not in" and the first decides "is not", so one string
        // comparison is enough for either form.
        if (strcmp(STR(CHILD(n, 1)), "in") == 0)
            return UM_CMP_NOT_IN;
        if (strcmp(STR(CHILD(n, 0)), "is") == 0)
            return UM_CMP_IS_NOT;
    }
    return UM_CMP_BAD;
}

// The opcode of a binary operator at an operator level, or -1.
int binary_opcode(const UmCompileUnit *c, int level, int token) {
    // The level is the node type of the whole chain. A token that does not belong to its level
    // gives -1 and makes com_binary_chain ask binary_operator_error for the message.
    switch (level) {
    case expr:
        return token == VBAR ? BINARY_OR : -1;
    case xor_expr:
        return token == CIRCUMFLEX ? BINARY_XOR : -1;
    case and_expr:
        return token == AMPER ? BINARY_AND : -1;
    case shift_expr:
        return token == LEFTSHIFT ? BINARY_LSHIFT : token == RIGHTSHIFT ? BINARY_RSHIFT : -1;
    case arith_expr:
        return token == PLUS ? BINARY_ADD : token == MINUS ? BINARY_SUBTRACT : -1;
    case term:
        switch (token) {
        case STAR:
            return BINARY_MULTIPLY;
        case SLASH:
            // The meaning of / depends on the unit's flags, so two units can compile the same tree
            // to different opcodes.
            return (c->cu_flags & CO_FUTURE_DIVISION) ? BINARY_TRUE_DIVIDE : BINARY_DIVIDE;
        case PERCENT:
            return BINARY_MODULO;
        case DOUBLESLASH:
            return BINARY_FLOOR_DIVIDE;
        }
        return -1;
    }
    return -1;
}

// The default branch serves term, the one level of binary_opcode without a case of its own here.
const char *binary_operator_error(int level) {
    switch (level) {
    case expr:
        return "com_expr: expr operator not |";
    case xor_expr:
        return "com_xor_expr: operator not ^";
    case and_expr:
        return "com_and_expr: operator not &";
    case shift_expr:
        return "com_shift_expr: operator not << or >>";
    case arith_expr:
        return "com_arith_expr: operator not + or -";
    default:
        return "com_term: operator not *, /, // or %";
    }
}

// A floating zero: only zeros and a dot, or zeros and dots before an
// exponent or imaginary mark. Its sign matters, so -0.0 is not folded.
bool is_float_zero(const char *p) {
    // The text ".0" gives true at its end and ".0e5" gives true at the e, while ".5" fails at the
    // 5. A plain "0" has no point and gives false; com_factor rules that out by its leading digit
    // before it asks here.
    bool found_radix_point = false;
    for (; *p != '\0'; p++) {
        switch (*p) {
        case '0':
            break;
        case 'e':
        case 'E':
        case 'j':
        case 'J':
            return true;
        case '.':
            found_radix_point = true;
            break;
        default:
            return false;
        }
    }
    return found_radix_point;
}

// ~ applied to a number literal: the inverted value when the number
// supports it, else the literal and UNARY_INVERT.
void invert_constant(UmCompileUnit *c, const UmNode *num) {
    UmObject *v = parse_number_literal(STR(num));
    if (v == nullptr) {
        emit_const(c, nullptr);
        return;
    }
    // For example ~5 becomes the constant -6, and no operator is left to run.
    UmObject *inv = UmNumber_Invert(v);
    if (inv != nullptr) {
        Um_DECREF(v);
        emit_const(c, inv);
        return;
    }
    // A literal such as 1.5 has no inverse. The error is dropped here because the program should
    // fail when the expression runs, not while it is compiled, so the literal is loaded and the
    // operator left to raise it.
    UmErr_Clear();
    emit_const(c, v);
    com_emit_byte(c, UNARY_INVERT);
}

// -NUMBER as one negative constant. The literal text is not touched: the
// tree may be compiled again (the parser module does that).
void negative_constant(UmCompileUnit *c, const UmNode *num) {
    const char *text = STR(num);
    size_t len = strlen(text);
    char small[64];
    char *buf = small;
    // Two bytes go to the minus sign and the terminating zero, so a literal of up to 62 characters
    // fits the local buffer and a longer one gets a heap buffer.
    if (len + 2 > sizeof small) {
        buf = static_cast<char *>(UmMem_Malloc(len + 2));
        if (buf == nullptr) {
            com_report_error(c, UmExc_MemoryError, "");
            com_emit_byte(c, 255);
            return;
        }
    }
    buf[0] = '-';
    // Copying len + 1 bytes brings the terminating zero along.
    memcpy(buf + 1, text, len + 1);
    UmObject *v = parse_number_literal(buf);
    if (buf != small)
        UmMem_Free(buf);
    emit_const(c, v);
}

// ---------------------------------------------------------------------------
// Calls

void com_argument(UmCompileUnit *c, const UmNode *n, UmRef &keywords) {
    // The shape of the node decides the kind of argument: one child is positional, two are a bare
    // generator expression, and three are name, equals sign and value. The caller shares keywords
    // between the arguments of one call; it stays null until the first keyword, and that is how a
    // later positional argument is recognised and how com_call_function knows which counter to
    // raise.
    if (NCH(n) == 1) {
        if (keywords)
            com_report_error(c, UmExc_SyntaxError, "non-keyword arg after keyword arg");
        else
            com_node(c, CHILD(n, 0));
        return;
    }
    if (NCH(n) == 2) {
        com_genexp(c, n);
        return;
    }
    // Walks down through levels of one child to what really stands left of the equals sign. In
    // f(x=1) it ends at the NAME token; in f(a.b=1) it stops at the power node, which has several
    // children, and the argument is refused.
    const UmNode *m = n;
    do {
        m = CHILD(m, 0);
    } while (NCH(m) == 1);
    if (TYPE(m) != NAME) {
        com_report_error(c, UmExc_SyntaxError,
                         TYPE(m) == lambdef ? "lambda cannot contain assignment"
                                            : "keyword can't be an expression");
    } else {
        UmRef v(UmString_InternFromString(STR(m)));
        if (strcmp(STR(m), "None") == 0)
            com_report_error(c, UmExc_SyntaxError, "assignment to None");
        if (v && !keywords)
            keywords.reset(UmDict_New());
        if (!v || !keywords) {
            c->cu_error_count++;
        } else {
            // The dictionary serves as a set of the names seen so far, so f(a=1, a=2) is caught at
            // compile time.
            if (UmDict_GetItem(keywords.get(), v.get()) != nullptr)
                com_report_error(c, UmExc_SyntaxError, "duplicate keyword argument");
            else if (UmDict_SetItem(keywords.get(), v.get(), v.get()) != 0)
                c->cu_error_count++;
            // The name goes on the stack below its value, so a keyword argument takes two slots;
            // com_call_function counts them off as 2 * nk.
            com_emit_oparg(c, LOAD_CONST, com_add_const(c, v.get()));
            com_stack_push(c, 1);
        }
    }
    com_node(c, CHILD(n, 2));
}

// ---------------------------------------------------------------------------
// Subscripts and slices

// A simple slice: one colon, no step.
bool is_simple_slice(const UmNode *sub) {
    // x[:], x[:b], x[a:] and x[a:b] qualify. In x[a:b:c] and x[::] the last child is a sliceop, so
    // these need a slice object from com_sliceobj.
    return (TYPE(CHILD(sub, 0)) == COLON || (NCH(sub) > 1 && TYPE(CHILD(sub, 1)) == COLON)) &&
           TYPE(CHILD(sub, NCH(sub) - 1)) != sliceop;
}

// The four slice opcodes of a family are consecutive, and op is the first: op for [:], op + 1 for
// [a:], op + 2 for [:b] and op + 3 for [a:b]. The bounds alone are counted off here;
// com_subscripts accounts for the sliced object and, in a store, the value.
void com_slice(UmCompileUnit *c, const UmNode *n, int op) {
    if (NCH(n) == 1) {
        com_emit_byte(c, op);
    } else if (NCH(n) == 2) {
        if (TYPE(CHILD(n, 0)) != COLON) {
            com_node(c, CHILD(n, 0));
            com_emit_byte(c, op + 1);
        } else {
            com_node(c, CHILD(n, 1));
            com_emit_byte(c, op + 2);
        }
        com_stack_pop(c, 1);
    } else {
        com_node(c, CHILD(n, 0));
        com_node(c, CHILD(n, 2));
        com_emit_byte(c, op + 3);
        com_stack_pop(c, 2);
    }
}

// The object and its bounds are evaluated once and then duplicated: one copy feeds the load, the
// other waits for the store. The final rotation moves the result below them, the order in which
// the store takes its operands. For x[a:] += v the stack runs x a, x a x a, x a old, x a old v, x
// a new, new x a, and is empty after the store.
void com_augassign_slice(UmCompileUnit *c, const UmNode *n, int opcode, const UmNode *augn) {
    if (NCH(n) == 1) {
        com_emit_byte(c, DUP_TOP);
        com_stack_push(c, 1);
        com_emit_byte(c, SLICE_0);
        com_node(c, augn);
        com_emit_byte(c, opcode);
        com_stack_pop(c, 1);
        // Turns object, result into result, object for the store.
        com_emit_byte(c, ROT_TWO);
        com_emit_byte(c, STORE_SLICE_0);
        com_stack_pop(c, 2);
    } else if (NCH(n) == 2) {
        bool lower = TYPE(CHILD(n, 0)) != COLON;
        com_node(c, CHILD(n, lower ? 0 : 1));
        com_emit_oparg(c, DUP_TOPX, 2);
        com_stack_push(c, 2);
        // A lower bound alone and an upper bound alone have the same stack layout, so the two
        // cases differ just in their opcodes.
        com_emit_byte(c, lower ? SLICE_1 : SLICE_2);
        com_stack_pop(c, 1);
        com_node(c, augn);
        com_emit_byte(c, opcode);
        com_stack_pop(c, 1);
        com_emit_byte(c, ROT_THREE);
        com_emit_byte(c, lower ? STORE_SLICE_1 : STORE_SLICE_2);
        com_stack_pop(c, 3);
    } else {
        com_node(c, CHILD(n, 0));
        com_node(c, CHILD(n, 2));
        com_emit_oparg(c, DUP_TOPX, 3);
        com_stack_push(c, 3);
        com_emit_byte(c, SLICE_3);
        com_stack_pop(c, 2);
        com_node(c, augn);
        com_emit_byte(c, opcode);
        com_stack_pop(c, 1);
        // One rotation deeper than in the case of one bound, since object, lower and upper bound
        // all lie under the result.
        com_emit_byte(c, ROT_FOUR);
        com_emit_byte(c, STORE_SLICE_3);
        com_stack_pop(c, 4);
    }
}

void emit_none(UmCompileUnit *c) {
    com_emit_oparg(c, LOAD_CONST, com_add_const(c, Um_None));
    com_stack_push(c, 1);
}

// A slice object: lower bound, upper bound and steps, None where missing.
void com_sliceobj(UmCompileUnit *c, const UmNode *n) {
    int i = 0;
    int ns = 2;
    if (TYPE(CHILD(n, i)) == COLON) {
        emit_none(c);
        i++;
    } else {
        com_node(c, CHILD(n, i));
        // Steps over the lower bound and its colon; without a lower bound the colon alone was
        // skipped. In both cases i now stands at the upper bound, if there is one.
        i += 2;
    }
    if (i < NCH(n) && TYPE(CHILD(n, i)) == test) {
        com_node(c, CHILD(n, i));
        i++;
    } else {
        emit_none(c);
    }
    // What remains is the sliceop. In x[a:b:] it is a lone colon and the step becomes None, yet ns
    // still rises to 3. For x[::2] the three values are None, None and 2.
    for (; i < NCH(n); i++) {
        const UmNode *ch = CHILD(n, i);
        ns++;
        if (NCH(ch) == 1)
            emit_none(c);
        else
            com_node(c, CHILD(ch, 1));
    }
    com_emit_oparg(c, BUILD_SLICE, ns);
    // The slice object replaces its two or three parts, so the depth falls by one or two.
    com_stack_pop(c, 1 + (ns == 3));
}

void com_subscript(UmCompileUnit *c, const UmNode *n) {
    const UmNode *ch = CHILD(n, 0);
    // The dots have to be tested before the number of children, as an ellipsis also has more than
    // one child and would otherwise be compiled as a slice.
    if (TYPE(ch) == DOT && NCH(n) > 1 && TYPE(CHILD(n, 1)) == DOT) {
        com_emit_oparg(c, LOAD_CONST, com_add_const(c, Um_Ellipsis));
        com_stack_push(c, 1);
    } else if (TYPE(ch) == COLON || NCH(n) > 1) {
        com_sliceobj(c, n);
    } else {
        com_node(c, ch);
    }
}

void com_subscripts(UmCompileUnit *c, const UmNode *n, int mode, const UmNode *augn) {
    // The slice opcodes serve a lone simple slice. As soon as there is a comma, as in x[1:2, 3],
    // the parts become slice objects and plain values in a tuple, and the general subscript
    // opcodes take over.
    if (NCH(n) == 1 && is_simple_slice(CHILD(n, 0))) {
        const UmNode *sub = CHILD(n, 0);
        switch (mode) {
        case OP_DELETE:
            com_slice(c, sub, DELETE_SLICE_0);
            // The object alone is left to count off after com_slice; a store also takes the value
            // beneath it, and a load leaves its result in the object's slot.
            com_stack_pop(c, 1);
            return;
        case OP_ASSIGN:
            com_slice(c, sub, STORE_SLICE_0);
            com_stack_pop(c, 2);
            return;
        case OP_APPLY:
            com_slice(c, sub, SLICE_0);
            return;
        default:
            com_augassign_slice(c, sub, mode, augn);
            return;
        }
    }
    for (int i = 0; i < NCH(n); i += 2)
        com_subscript(c, CHILD(n, i));
    // A trailing comma is enough to make a tuple: x[1,] has two children and gives one item, x[1,
    // 2] has three and gives two.
    if (NCH(n) > 1) {
        int items = (NCH(n) + 1) / 2;
        com_emit_oparg(c, BUILD_TUPLE, items);
        com_stack_pop(c, items - 1);
    }
    int op, npop;
    switch (mode) {
    case OP_DELETE:
        op = DELETE_SUBSCR;
        npop = 2;
        break;
    case OP_APPLY:
        op = BINARY_SUBSCR;
        npop = 1;
        break;
    default:
        op = STORE_SUBSCR;
        npop = 3;
        break;
    }
    // Object and index are duplicated so that neither is evaluated twice. The stack runs x i, x i
    // x i, x i old, x i old v, x i new, and after ROT_THREE new x i, which is what STORE_SUBSCR
    // takes. Here mode is emitted directly as the operator.
    if (mode > OP_APPLY) {
        com_emit_oparg(c, DUP_TOPX, 2);
        com_stack_push(c, 2);
        com_emit_byte(c, BINARY_SUBSCR);
        com_stack_pop(c, 1);
        com_node(c, augn);
        com_emit_byte(c, mode);
        com_stack_pop(c, 1);
        com_emit_byte(c, ROT_THREE);
    }
    com_emit_byte(c, op);
    com_stack_pop(c, npop);
}

// Expects the object on top of the stack and replaces it with the result of the call, attribute
// load or subscript, so trailers can be applied one after another. For empty parentheses the child
// handed on is the closing one, which com_call_function recognises.
void com_apply_trailer(UmCompileUnit *c, const UmNode *n) {
    switch (TYPE(CHILD(n, 0))) {
    case LPAR:
        com_call_function(c, CHILD(n, 1));
        break;
    case DOT:
        com_emit_dotted_name_op(c, LOAD_ATTR, CHILD(n, 1));
        break;
    case LSQB:
        com_subscripts(c, CHILD(n, 1), OP_APPLY, nullptr);
        break;
    default:
        com_report_error(c, UmExc_SystemError, "com_apply_trailer: unknown trailer type");
    }
}

// ---------------------------------------------------------------------------
// Displays and comprehensions

void emit_list_iter(UmCompileUnit *c, const UmNode *p, const UmNode *elt, const char *tmp);

// The clause node holds the target at child 1 and the sequence at child 3; a further clause, if
// there is one, comes last, where emit_list_iter looks for it. The iterator stays on the stack for
// the whole loop.
void emit_list_for(UmCompileUnit *c, const UmNode *n, const UmNode *elt, const char *tmp) {
    int chain = 0;
    int save_begin = c->cu_loop_start;
    com_node(c, CHILD(n, 3));
    com_emit_byte(c, GET_ITER);
    // FOR_ITER itself is the loop head, so the jump back lands on it and fetches the next item.
    // The old value was saved above because clauses nest and an enclosing loop still needs its own
    // start.
    c->cu_loop_start = c->cu_code.len;
    com_emit_forward_jump(c, FOR_ITER, &chain);
    // Counts the item that FOR_ITER delivers; the assignment to the target takes it off again.
    com_stack_push(c, 1);
    com_assign(c, CHILD(n, 1), OP_ASSIGN, nullptr);
    c->cu_loop_depth++;
    emit_list_iter(c, n, elt, tmp);
    c->cu_loop_depth--;
    com_emit_oparg(c, JUMP_ABSOLUTE, c->cu_loop_start);
    c->cu_loop_start = save_begin;
    com_backpatch(c, chain);
    // FOR_ITER leaves through the chain when the sequence is used up and has then dropped the
    // iterator, so its slot is counted off here.
    com_stack_pop(c, 1);
}

void emit_list_if(UmCompileUnit *c, const UmNode *n, const UmNode *elt, const char *tmp) {
    int a = 0, b = 0;
    com_node(c, CHILD(n, 1));
    // The jump leaves the condition on the stack, so both paths must pop it: the true path right
    // away, the false path at its target. The jump over that second POP_TOP keeps the true path
    // from popping twice. A run takes just one of the paths, hence the single com_stack_pop.
    com_emit_forward_jump(c, JUMP_IF_FALSE, &a);
    com_emit_byte(c, POP_TOP);
    com_stack_pop(c, 1);
    emit_list_iter(c, n, elt, tmp);
    com_emit_forward_jump(c, JUMP_FORWARD, &b);
    com_backpatch(c, a);
    com_emit_byte(c, POP_TOP);
    com_backpatch(c, b);
}

// The rest of a comprehension after the clause p: the next clause, or at
// the innermost level the append of the element.
void emit_list_iter(UmCompileUnit *c, const UmNode *p, const UmNode *elt, const char *tmp) {
    // A clause ends either in a list_iter, when more clauses follow, or in its own sequence or
    // condition, when it is the innermost.
    const UmNode *n = CHILD(p, NCH(p) - 1);
    if (TYPE(n) == list_iter) {
        n = CHILD(n, 0);
        switch (TYPE(n)) {
        case list_for:
            emit_list_for(c, n, elt, tmp);
            break;
        case list_if:
            emit_list_if(c, n, elt, tmp);
            break;
        default:
            com_report_error(c, UmExc_SystemError, "invalid list_iter node type");
        }
        return;
    }
    // The list is fetched through its temporary name, because the iterators of the open loops lie
    // above it on the stack.
    com_emit_var_op(c, ACCESS_LOAD, tmp);
    com_stack_push(c, 1);
    com_node(c, elt);
    com_emit_byte(c, LIST_APPEND);
    com_stack_pop(c, 2);
}

void list_comprehension(UmCompileUnit *c, const UmNode *n) {
    char tmpname[30];
    // The depth keeps nested comprehensions apart: the outer one uses _[1] and one inside its
    // element uses _[2]. The brackets cannot occur in an identifier, so no variable of the program
    // has such a name.
    UmOS_snprintf(tmpname, sizeof tmpname, "_[%d]", ++c->cu_listcomp_depth);
    com_emit_oparg(c, BUILD_LIST, 0);
    // One reference is stored under the temporary name for the appends, the other stays on the
    // stack as the value of the expression.
    com_emit_byte(c, DUP_TOP);
    com_stack_push(c, 2);
    com_emit_var_op(c, ACCESS_STORE, tmpname);
    com_stack_pop(c, 1);
    emit_list_for(c, CHILD(n, 1), CHILD(n, 0), tmpname);
    // The name is removed once the loop is done, and the depth is lowered after that so the number
    // can be used again.
    com_emit_var_op(c, ACCESS_DELETE, tmpname);
    --c->cu_listcomp_depth;
}

void com_listmaker(UmCompileUnit *c, const UmNode *n) {
    if (NCH(n) > 1 && TYPE(CHILD(n, 1)) == list_for) {
        list_comprehension(c, n);
        return;
    }
    int len = 0;
    // Elements sit at the even positions, so a trailing comma adds nothing: [a, b,] has four
    // children and two elements. The empty list is handled in com_atom.
    for (int i = 0; i < NCH(n); i += 2, len++)
        com_node(c, CHILD(n, i));
    com_emit_oparg(c, BUILD_LIST, len);
    com_stack_pop(c, len - 1);
}

void com_dictmaker(UmCompileUnit *c, const UmNode *n) {
    // An entry takes four children: key, colon, value, comma. With two entries there are seven
    // children and i takes the values 0 and 4; a trailing comma makes eight and starts no third
    // entry.
    for (int i = 0; i + 2 < NCH(n); i += 4) {
        // STORE_SUBSCR wants value, dict, key on the stack.
        com_emit_byte(c, DUP_TOP);
        com_stack_push(c, 1);
        com_node(c, CHILD(n, i));
        com_node(c, CHILD(n, i + 2));
        // Turns dict, key, value into value, dict, key. The first copy of the dict stays
        // underneath for the next entry and as the final result.
        com_emit_byte(c, ROT_THREE);
        com_emit_byte(c, STORE_SUBSCR);
        com_stack_pop(c, 3);
    }
}

void emit_gen_iter(UmCompileUnit *c, const UmNode *n, const UmNode *elt);

// Inside a generator expression: the element is yielded.
void gen_yield(UmCompileUnit *c, const UmNode *elt) {
    com_node(c, elt);
    com_emit_byte(c, YIELD_VALUE);
    // The yield takes the element off, so the loop goes round with the same depth it started with.
    com_stack_pop(c, 1);
}

// Same layout as emit_list_if, with the condition popped on both paths. A third child means that
// another clause follows; without it the element is yielded here.
void emit_gen_if(UmCompileUnit *c, const UmNode *n, const UmNode *elt) {
    int a = 0, b = 0;
    com_node(c, CHILD(n, 1));
    com_emit_forward_jump(c, JUMP_IF_FALSE, &a);
    com_emit_byte(c, POP_TOP);
    com_stack_pop(c, 1);
    if (NCH(n) == 3)
        emit_gen_iter(c, CHILD(n, 2), elt);
    else
        gen_yield(c, elt);
    com_emit_forward_jump(c, JUMP_FORWARD, &b);
    com_backpatch(c, a);
    com_emit_byte(c, POP_TOP);
    com_backpatch(c, b);
}

void emit_gen_iter(UmCompileUnit *c, const UmNode *n, const UmNode *elt) {
    const UmNode *ch = CHILD(n, 0);
    switch (TYPE(ch)) {
    case gen_for:
        // The zero marks an inner loop, which evaluates its own sequence in place of reading the
        // block's parameter.
        com_gen_for(c, ch, elt, 0);
        break;
    case gen_if:
        emit_gen_if(c, ch, elt);
        break;
    default:
        com_report_error(c, UmExc_SystemError, "invalid gen_iter node type");
    }
}

// ---------------------------------------------------------------------------
// Assignment targets

void com_assign_sequence(UmCompileUnit *c, const UmNode *n, int mode) {
    // A zero mode deletes, and then nothing lies on the stack to be unpacked: the targets are
    // deleted one by one from left to right. Otherwise the value is replaced by its items, a net
    // gain of items - 1, and the assignments take them off. No augn is passed on, since com_assign
    // refuses augmented assignment to a sequence beforehand.
    if (mode) {
        int items = (NCH(n) + 1) / 2;
        com_emit_oparg(c, UNPACK_SEQUENCE, items);
        com_stack_push(c, items - 1);
    }
    for (int i = 0; i < NCH(n); i += 2)
        com_assign(c, CHILD(n, i), mode, nullptr);
}

void com_assign_name(UmCompileUnit *c, const UmNode *n, int mode) {
    // A store takes the value from the stack; deleting a name takes nothing.
    com_emit_var_op(c, mode ? ACCESS_STORE : ACCESS_DELETE, STR(n));
    if (mode)
        com_stack_pop(c, 1);
}

void com_augassign_name(UmCompileUnit *c, const UmNode *n, int opcode, const UmNode *augn) {
    // The old value is loaded before the right-hand side is evaluated, so a change that the
    // right-hand side makes to the variable does not affect the left operand.
    com_emit_var_op(c, ACCESS_LOAD, STR(n));
    com_stack_push(c, 1);
    com_node(c, augn);
    com_emit_byte(c, opcode);
    com_stack_pop(c, 1);
    com_assign_name(c, n, OP_ASSIGN);
}

void com_assign_attr(UmCompileUnit *c, const UmNode *n, int mode) {
    if (strcmp(STR(n), "None") == 0) {
        com_report_error(c, UmExc_SyntaxError, mode ? "assignment to None" : "deleting None");
        return;
    }
    com_emit_dotted_name_op(c, mode ? STORE_ATTR : DELETE_ATTR, n);
    // A store takes value and object, a deletion the object alone.
    com_stack_pop(c, mode ? 2 : 1);
}

void com_augassign_attr(UmCompileUnit *c, const UmNode *n, int opcode, const UmNode *augn) {
    // The object is evaluated once: one copy is used up by the attribute load, the other waits for
    // the store. The stack runs o, o o, o old, o old v, o new, new o.
    com_emit_byte(c, DUP_TOP);
    com_stack_push(c, 1);
    com_emit_dotted_name_op(c, LOAD_ATTR, n);
    com_node(c, augn);
    com_emit_byte(c, opcode);
    com_stack_pop(c, 1);
    com_emit_byte(c, ROT_TWO);
    com_emit_dotted_name_op(c, STORE_ATTR, n);
    com_stack_pop(c, 2);
}

void com_assign_trailer(UmCompileUnit *c, const UmNode *n, int mode, const UmNode *augn) {
    // Deals with the last trailer of a target; com_assign has already evaluated what stands before
    // it. A call produces a value and no place to store to, so it is refused in every mode.
    switch (TYPE(CHILD(n, 0))) {
    case LPAR:
        com_report_error(c, UmExc_SyntaxError,
                         mode == OP_DELETE ? "can't delete function call"
                                           : "can't assign to function call");
        break;
    case DOT:
        if (mode > OP_APPLY)
            com_augassign_attr(c, CHILD(n, 1), mode, augn);
        else
            com_assign_attr(c, CHILD(n, 1), mode);
        break;
    case LSQB:
        com_subscripts(c, CHILD(n, 1), mode, augn);
        break;
    default:
        com_report_error(c, UmExc_SystemError, "unknown trailer type");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points shared with the statement compiler

void com_test(UmCompileUnit *c, const UmNode *n) {
    if (NCH(n) == 1 && TYPE(CHILD(n, 0)) == lambdef) {
        const UmNode *lam = CHILD(n, 0);
        // Defaults are evaluated where the lambda stands, in the enclosing block, and must be on
        // the stack before emit_make_function runs.
        int ndefs = com_default_args(c, lam);
        UmCodeObject *co = compile_nested(c, lam, "lambda", lambdef, n->n_lineno);
        if (co == nullptr)
            return;
        emit_make_function(c, co, ndefs);
        return;
    }
    int chain = 0;
    // In a or b, a true a is left on the stack by the jump and becomes the result; otherwise it is
    // popped and b takes its slot. The jumps of a longer chain are linked through chain and share
    // one target behind the last operand.
    for (int i = 0;;) {
        com_and_test(c, CHILD(n, i));
        if ((i += 2) >= NCH(n))
            break;
        com_emit_forward_jump(c, JUMP_IF_TRUE, &chain);
        com_emit_byte(c, POP_TOP);
        com_stack_pop(c, 1);
    }
    com_backpatch(c, chain);
}

void com_and_test(UmCompileUnit *c, const UmNode *n) {
    // A node of another type goes back to com_node, which makes this callable on operands at other
    // levels; com_not_test and com_comparison do the same.
    if (TYPE(n) != and_test) {
        com_node(c, n);
        return;
    }
    int chain = 0;
    for (int i = 0;;) {
        com_not_test(c, CHILD(n, i));
        if ((i += 2) >= NCH(n))
            break;
        // Mirror image of the or chain in com_test: a false operand stays as the result and ends
        // the evaluation.
        com_emit_forward_jump(c, JUMP_IF_FALSE, &chain);
        com_emit_byte(c, POP_TOP);
        com_stack_pop(c, 1);
    }
    com_backpatch(c, chain);
}

void com_not_test(UmCompileUnit *c, const UmNode *n) {
    if (TYPE(n) != not_test) {
        com_node(c, n);
        return;
    }
    if (NCH(n) == 1) {
        com_comparison(c, CHILD(n, 0));
        return;
    }
    // The recursion handles repeated operators: not not a compiles a and then emits UNARY_NOT
    // twice. The operator replaces its operand, so the depth does not change.
    com_not_test(c, CHILD(n, 1));
    com_emit_byte(c, UNARY_NOT);
}

void com_comparison(UmCompileUnit *c, const UmNode *n) {
    if (TYPE(n) != comparison) {
        com_node(c, n);
        return;
    }
    com_node(c, CHILD(n, 0));
    if (NCH(n) == 1)
        return;
    // All but the last comparison keep the middle operand for the next
    // one: b is evaluated once in a < b < c.
    int chain = 0;
    for (int i = 2; i < NCH(n); i += 2) {
        com_node(c, CHILD(n, i));
        bool last = i + 2 >= NCH(n);
        if (!last) {
            // Puts a spare b under the operands: a b becomes a b b and then b a b, so the
            // comparison uses up a and b and leaves b below its result.
            com_emit_byte(c, DUP_TOP);
            com_stack_push(c, 1);
            com_emit_byte(c, ROT_THREE);
        }
        int op = comparison_code(CHILD(n, i - 1));
        if (op == UM_CMP_BAD)
            com_report_error(c, UmExc_SystemError, "com_comparison: unknown comparison op");
        // An unknown operator is emitted as well after its report, which keeps the depth count in
        // step.
        com_emit_oparg(c, COMPARE_OP, op);
        com_stack_pop(c, 1);
        if (!last) {
            // A false comparison ends the chain with its own result. A true one is popped, which
            // leaves the spare operand as left side of the next comparison.
            com_emit_forward_jump(c, JUMP_IF_FALSE, &chain);
            com_emit_byte(c, POP_TOP);
            com_stack_pop(c, 1);
        }
    }
    // An early exit arrives with the spare operand under the result, so it is swapped up and
    // popped. The normal end has no spare operand and jumps over this. A single comparison has no
    // exits and needs none of it.
    if (chain != 0) {
        int end = 0;
        com_emit_forward_jump(c, JUMP_FORWARD, &end);
        com_backpatch(c, chain);
        com_emit_byte(c, ROT_TWO);
        com_emit_byte(c, POP_TOP);
        com_backpatch(c, end);
    }
}

void com_binary_chain(UmCompileUnit *c, const UmNode *n) {
    int level = TYPE(n);
    // Applying the operator after each further operand makes the chain associate to the left: a -
    // b - c is emitted as a, b, subtract, c, subtract.
    com_node(c, CHILD(n, 0));
    for (int i = 2; i < NCH(n); i += 2) {
        com_node(c, CHILD(n, i));
        int op = binary_opcode(c, level, TYPE(CHILD(n, i - 1)));
        if (op < 0) {
            com_report_error(c, UmExc_SystemError, binary_operator_error(level));
            // A placeholder byte stands in after the error, so the code below runs as usual and
            // the depth still falls by one.
            op = 255;
        }
        com_emit_byte(c, op);
        com_stack_pop(c, 1);
    }
}

void com_factor(UmCompileUnit *c, const UmNode *n) {
    if (NCH(n) == 1) {
        com_node(c, CHILD(n, 0));
        return;
    }
    int childtype = TYPE(CHILD(n, 0));
    const UmNode *pfactor = CHILD(n, 1);
    // Folding requires the operand to be a bare number, hence the test of every level between
    // factor and NUMBER. In -2**2 the power node has several children, so the number is not folded
    // with the sign and the minus applies to the result of the power.
    if ((childtype == PLUS || childtype == MINUS || childtype == TILDE) &&
        TYPE(pfactor) == factor && NCH(pfactor) == 1) {
        const UmNode *ppower = CHILD(pfactor, 0);
        if (TYPE(ppower) == power && NCH(ppower) == 1) {
            const UmNode *patom = CHILD(ppower, 0);
            const UmNode *pnum = CHILD(patom, 0);
            // A minus before text that starts with 0, such as -0 or -0.5, is left to run time, and
            // so is a zero written as .0. A literal such as -1.5 is folded.
            if (TYPE(patom) == atom && TYPE(pnum) == NUMBER &&
                !(childtype == MINUS && (STR(pnum)[0] == '0' || is_float_zero(STR(pnum))))) {
                if (childtype == TILDE)
                    invert_constant(c, pnum);
                else if (childtype == MINUS)
                    negative_constant(c, pnum);
                else
                    com_atom(c, patom);
                return;
            }
        }
    }
    // The general case: the operand is compiled first, and the operator then replaces it on the
    // stack.
    com_node(c, pfactor);
    switch (childtype) {
    case PLUS:
        com_emit_byte(c, UNARY_POSITIVE);
        break;
    case MINUS:
        com_emit_byte(c, UNARY_NEGATIVE);
        break;
    case TILDE:
        com_emit_byte(c, UNARY_INVERT);
        break;
    default:
        com_report_error(c, UmExc_SystemError, "com_factor: bad operator");
    }
}

void com_power(UmCompileUnit *c, const UmNode *n) {
    com_atom(c, CHILD(n, 0));
    // Trailers are applied from left to right, and an exponent ends the node. In x.f(1)**2 the
    // attribute and the call come first, then 2 and BINARY_POWER. The operand after ** is a node
    // of its own, so in 2**3**2 it contains 3**2 and the chain groups to the right.
    for (int i = 1; i < NCH(n); i++) {
        if (TYPE(CHILD(n, i)) == DOUBLESTAR) {
            if (i + 1 < NCH(n))
                com_node(c, CHILD(n, i + 1));
            com_emit_byte(c, BINARY_POWER);
            com_stack_pop(c, 1);
            break;
        }
        com_apply_trailer(c, CHILD(n, i));
    }
}

void com_atom(UmCompileUnit *c, const UmNode *n) {
    if (TYPE(n) != atom) {
        com_node(c, n);
        return;
    }
    const UmNode *ch = CHILD(n, 0);
    switch (TYPE(ch)) {
    case LPAR:
        // Empty parentheses have the closing one at child 1 and no list node, so they are dealt
        // with before that child is treated as a list.
        if (TYPE(CHILD(n, 1)) == RPAR) {
            com_emit_oparg(c, BUILD_TUPLE, 0);
            com_stack_push(c, 1);
            return;
        }
        {
            const UmNode *inner = CHILD(n, 1);
            // The second child tells the forms apart: a gen_for makes a generator expression,
            // anything else goes to com_list, which gives the bare value for (a) and a tuple for
            // (a,).
            if (NCH(inner) > 1 && TYPE(CHILD(inner, 1)) == gen_for)
                com_genexp(c, inner);
            else
                com_list(c, inner);
        }
        return;
    case LSQB:
        if (TYPE(CHILD(n, 1)) == RSQB) {
            com_emit_oparg(c, BUILD_LIST, 0);
            com_stack_push(c, 1);
            return;
        }
        com_listmaker(c, CHILD(n, 1));
        return;
    case LBRACE:
        // The dictionary starts out empty, and com_dictmaker stores its entries one at a time.
        com_emit_oparg(c, BUILD_MAP, 0);
        com_stack_push(c, 1);
        if (TYPE(CHILD(n, 1)) == dictmaker)
            com_dictmaker(c, CHILD(n, 1));
        return;
    case BACKQUOTE:
        com_node(c, CHILD(n, 1));
        com_emit_byte(c, UNARY_CONVERT);
        return;
    case NAME:
        com_emit_var_op(c, ACCESS_LOAD, STR(ch));
        com_stack_push(c, 1);
        return;
    case NUMBER:
        emit_const(c, parse_number_literal(STR(ch)));
        return;
    case STRING:
        // The whole atom is passed on and not just its first child, because adjacent string
        // literals are siblings under it and form one constant.
        emit_const(c, parse_string_literals(c, n));
        return;
    default:
        com_report_error(c, UmExc_SystemError, "com_atom: unexpected node type");
    }
}

// testlist, exprlist, testlist_gexp and the like: one element alone, or a
// tuple of them.
void com_list(UmCompileUnit *c, const UmNode *n) {
    if (NCH(n) == 1) {
        com_node(c, CHILD(n, 0));
        return;
    }
    // Rounding up makes a trailing comma count correctly: "a," has two children and gives a tuple
    // of one, "a, b" has three and gives two.
    int len = (NCH(n) + 1) / 2;
    for (int i = 0; i < NCH(n); i += 2)
        com_node(c, CHILD(n, i));
    com_emit_oparg(c, BUILD_TUPLE, len);
    com_stack_pop(c, len - 1);
}

void com_call_function(UmCompileUnit *c, const UmNode *n) {
    // A call without arguments has the closing parenthesis in place of an argument list. The
    // result takes the slot of the function, so the depth stays the same.
    if (TYPE(n) == RPAR) {
        com_emit_oparg(c, CALL_FUNCTION, 0);
        return;
    }
    UmRef keywords;
    int na = 0, nk = 0;
    int lineno = n->n_lineno;
    int i = 0;
    for (; i < NCH(n); i += 2) {
        const UmNode *ch = CHILD(n, i);
        if (TYPE(ch) == STAR || TYPE(ch) == DOUBLESTAR)
            break;
        // Multi-line calls get a line entry per argument.
        if (ch->n_lineno != lineno) {
            lineno = ch->n_lineno;
            com_set_line(c, lineno);
        }
        com_argument(c, ch, keywords);
        // Tested after the argument is compiled, because the first keyword argument creates the
        // dictionary and must itself be counted as a keyword.
        if (!keywords)
            na++;
        else
            nk++;
    }
    int star = 0, starstar = 0;
    // A star form takes three children: the star, its expression and a comma. The values are
    // pushed above the ordinary arguments, in source order.
    for (; i + 1 < NCH(n); i += 3) {
        if (TYPE(CHILD(n, i)) == STAR)
            star = 1;
        else if (TYPE(CHILD(n, i)) == DOUBLESTAR)
            starstar = 1;
        com_node(c, CHILD(n, i + 1));
    }
    // Both counts share one operand with a byte each, so a larger positional count would spill
    // into the keyword count.
    if (na > 255 || nk > 255)
        com_report_error(c, UmExc_SyntaxError, "more than 255 arguments");
    // The sum gives 140 for * alone, 141 for ** alone and 142 for both.
    int opcode = (star || starstar) ? 139 + star + 2 * starstar : CALL_FUNCTION;
    // Positional count in the low byte, keyword count in the next: two positional and one keyword
    // argument give 2 | 256 = 258. That call takes four slots off, two values and one pair of name
    // and value, and its result replaces the function.
    com_emit_oparg(c, opcode, na | (nk << 8));
    com_stack_pop(c, na + 2 * nk + star + starstar);
}

void com_assign(UmCompileUnit *c, const UmNode *n, int mode, const UmNode *augn) {
    // Goes down from the target to the node that decides what is stored to. For OP_ASSIGN the
    // value is already on the stack. Lists of several targets go to com_assign_sequence, which
    // calls back here for each part, so nested targets such as (a, (b, c)) are unpacked
    // recursively.
    for (;;) {
        n = com_skip_levels(n);
        switch (TYPE(n)) {
        case exprlist:
        case testlist:
        case testlist1:
        case testlist_gexp:
            if (NCH(n) > 1) {
                if (TYPE(CHILD(n, 1)) == gen_for) {
                    com_report_error(c, UmExc_SyntaxError,
                                     "assign to generator expression not possible");
                    return;
                }
                if (mode > OP_APPLY) {
                    com_report_error(c, UmExc_SyntaxError,
                                     "augmented assign to generator expression not possible");
                    return;
                }
                com_assign_sequence(c, n, mode);
                return;
            }
            n = CHILD(n, 0);
            continue;
        case power: {
            if (TYPE(CHILD(n, 0)) != atom) {
                com_report_error(c, UmExc_SyntaxError, "can't assign to operator");
                return;
            }
            // Everything except the last child is compiled as an ordinary load, and the last
            // trailer then becomes the store or deletion. For a.b[i].c = v this loads a, b and the
            // item i, and stores the attribute c.
            com_node(c, CHILD(n, 0));
            int i = 1;
            for (; i + 1 < NCH(n); i++) {
                if (TYPE(CHILD(n, i)) == DOUBLESTAR) {
                    com_report_error(c, UmExc_SyntaxError, "can't assign to operator");
                    return;
                }
                com_apply_trailer(c, CHILD(n, i));
            }
            if (TYPE(CHILD(n, i)) != trailer) {
                // The last child of a power is a trailer or the operand
                // of **.
                com_report_error(c, UmExc_SyntaxError, "can't assign to operator");
                return;
            }
            com_assign_trailer(c, CHILD(n, i), mode, augn);
            return;
        }
        case atom:
            switch (TYPE(CHILD(n, 0))) {
            case LPAR:
                n = CHILD(n, 1);
                if (TYPE(n) == RPAR) {
                    com_report_error(c, UmExc_SyntaxError, "can't assign to ()");
                    return;
                }
                // Tested before the parentheses are taken away, so (a) += 1 is refused just like
                // (a, b) += 1.
                if (mode > OP_APPLY) {
                    com_report_error(
                        c, UmExc_SyntaxError,
                        "augmented assign to tuple literal or generator expression not possible");
                    return;
                }
                // Parentheses alone do not make a sequence: (a) = v goes round the loop and
                // assigns to a, while (a, b) = v reaches the list case and is unpacked.
                continue;
            case LSQB:
                n = CHILD(n, 1);
                if (TYPE(n) == RSQB) {
                    com_report_error(c, UmExc_SyntaxError, "can't assign to []");
                    return;
                }
                if (mode > OP_APPLY) {
                    com_report_error(
                        c, UmExc_SyntaxError,
                        "augmented assign to list literal or comprehension not possible");
                    return;
                }
                if (NCH(n) > 1 && TYPE(CHILD(n, 1)) == list_for) {
                    com_report_error(c, UmExc_SyntaxError, "can't assign to list comprehension");
                    return;
                }
                // Brackets unpack even a single target: [a] = v expects a sequence of one item,
                // unlike (a) = v.
                com_assign_sequence(c, n, mode);
                return;
            case NAME:
                if (mode > OP_APPLY)
                    com_augassign_name(c, CHILD(n, 0), mode, augn);
                else
                    com_assign_name(c, CHILD(n, 0), mode);
                return;
            default:
                com_report_error(c, UmExc_SyntaxError, "can't assign to literal");
                return;
            }
        case lambdef:
            com_report_error(c, UmExc_SyntaxError, "can't assign to lambda");
            return;
        default:
            // Separates a mistake in the program, such as a + b = c, from a node type that should
            // not occur in a target and is reported as an internal error.
            if (com_is_expression_level(TYPE(n))) {
                // A level of several parts: an operator expression.
                com_report_error(c, UmExc_SyntaxError, "can't assign to operator");
                return;
            }
            com_report_error(c, UmExc_SystemError, "com_assign: bad node");
            return;
        }
    }
}

// The default values of a function or lambda, pushed left to right: their
// number, or -1 after "non-default argument follows default argument".
int com_default_args(UmCompileUnit *c, const UmNode *n) {
    // A lambda has its parameter list at child 1, or the colon if it has none. In a function
    // definition the parameters are found by counting from the end, so optional children at the
    // front do not matter, and child 1 is then the list or the closing parenthesis.
    if (TYPE(n) == lambdef) {
        n = CHILD(n, 1);
    } else {
        n = RCHILD(const_cast<UmNode *>(n), -3);  // parameters
        n = CHILD(n, 1);
    }
    if (TYPE(n) != varargslist)
        return 0;
    int nch = NCH(n);
    int ndefs = 0;
    // Each round handles one parameter and ends at its comma, which the loop increment steps over.
    // For a, b=1, *c the children are a , b = 1 , * c: the first round meets the comma at 1, the
    // second compiles the default at 4 and stops at the comma at 5, and the star at 6 ends the
    // loop with a count of 1.
    for (int i = 0; i < nch; i++) {
        if (TYPE(CHILD(n, i)) == STAR || TYPE(CHILD(n, i)) == DOUBLESTAR)
            break;
        i++;
        // The end of the list is represented by RPAR, so a last parameter without a default still
        // passes through the check below before the loop ends.
        int t = i >= nch ? RPAR : TYPE(CHILD(n, i));
        if (t == EQUAL) {
            i++;
            ndefs++;
            if (i < nch)
                com_node(c, CHILD(n, i));
            i++;
            if (i >= nch)
                break;
            t = TYPE(CHILD(n, i));
        } else if (ndefs) {
            com_report_error(c, UmExc_SyntaxError,
                             "non-default argument follows default argument");
            return -1;
        }
        if (t != COMMA)
            break;
    }
    return ndefs;
}

// The loop of a generator expression's nested block: the outermost clause
// iterates the block's only parameter, the inner ones their own sequence.
void com_gen_for(UmCompileUnit *c, const UmNode *n, const UmNode *elt, int outmost) {
    int break_chain = 0, chain = 0;
    int save_begin = c->cu_loop_start;
    com_emit_forward_jump(c, SETUP_LOOP, &break_chain);
    com_block_push(c, SETUP_LOOP);
    if (outmost) {
        // The parameter already holds an iterator, because com_genexp applies GET_ITER before the
        // call, so GET_ITER is needed for the inner sequences alone.
        com_emit_var_op(c, ACCESS_LOAD, "[outmost-iterable]");
        com_stack_push(c, 1);
    } else {
        com_node(c, CHILD(n, 3));
        com_emit_byte(c, GET_ITER);
    }
    c->cu_loop_start = c->cu_code.len;
    com_set_line(c, c->cu_lnotab_line);
    com_emit_forward_jump(c, FOR_ITER, &chain);
    com_stack_push(c, 1);
    com_assign(c, CHILD(n, 1), OP_ASSIGN, nullptr);
    // A fifth child is the next clause; without one this is the innermost loop and the element is
    // yielded.
    if (NCH(n) == 5)
        emit_gen_iter(c, CHILD(n, 4), elt);
    else
        gen_yield(c, elt);
    com_emit_oparg(c, JUMP_ABSOLUTE, c->cu_loop_start);
    // Restores the start of the enclosing loop, whose own jump back is emitted after this returns.
    c->cu_loop_start = save_begin;
    com_backpatch(c, chain);
    com_stack_pop(c, 1);
    // Reached when the iterator is used up. It undoes SETUP_LOOP, and the compile-time block stack
    // is popped with it; break_chain is patched behind it because an exit through the block has
    // already removed that block.
    com_emit_byte(c, POP_BLOCK);
    com_block_pop(c, SETUP_LOOP);
    com_backpatch(c, break_chain);
}

// A generator expression where it stands: the function of its nested
// block called with the iterator of the outermost iterable.
void com_genexp(UmCompileUnit *c, const UmNode *n) {
    UmCodeObject *co = compile_nested(c, n, "<genexpr>", TYPE(n), n->n_lineno);
    if (co == nullptr)
        return;
    emit_make_function(c, co, 0);
    // The outermost iterable is evaluated here, in the enclosing block and at once, while the rest
    // of the expression runs when the generator is advanced. In (f(x) for x in g()) the call g()
    // therefore happens even if no item is ever requested.
    com_node(c, CHILD(CHILD(n, 1), 3));
    com_emit_byte(c, GET_ITER);
    com_emit_oparg(c, CALL_FUNCTION, 1);
    // Function and iterator are replaced by the generator, a net loss of one slot.
    com_stack_pop(c, 1);
}
