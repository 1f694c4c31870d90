// Code generation of statements and block bodies: the dispatch over every
// node, simple and compound statements with their placement checks,
// function and class definitions, and the body of each kind of block.
#define UM_SOURCE_FILE "compiler/compile_stmt"
#include "compile_impl.h"

#include "umref.hpp"

namespace {

// Generates bytecode for statements and for the bodies of modules, functions, lambdas, classes and
// generator expressions. compile_node picks the layout of a body, and com_node walks the
// statements inside it, handing expressions on to the expression code. A nested def or class goes
// through compile_block, which yields a finished code object that the enclosing unit loads as a
// constant. Everything is appended to the shared UmCompileUnit, whose stack depth is counted by
// hand: pushes and pops must match the opcodes emitted on the path that falls through. Loops and
// try statements also keep the unit's block stack, which the checks for yield and continue read.
void emit_none(UmCompileUnit *c) {
    com_emit_oparg(c, LOAD_CONST, com_add_const(c, Um_None));
    com_stack_push(c, 1);
}

// ---------------------------------------------------------------------------
// Simple statements

void com_expr_stmt(UmCompileUnit *c, const UmNode *n) {
    // A bare string statement (a docstring) compiles to nothing.
    if (NCH(n) == 1 && !c->cu_interactive && com_raw_docstring(n) != nullptr)
        return;
    // A lone expression leaves one value, and both opcodes consume it: PRINT_EXPR shows it in an
    // interactive unit, POP_TOP drops it elsewhere.
    if (NCH(n) == 1) {
        com_node(c, CHILD(n, 0));
        com_emit_byte(c, c->cu_interactive ? PRINT_EXPR : POP_TOP);
        com_stack_pop(c, 1);
        return;
    }
    // The operator is chosen from the first character of the token's text. A second look at s[1]
    // is needed just where two operators share that character.
    if (TYPE(CHILD(n, 1)) == augassign) {
        const UmNode *op = CHILD(CHILD(n, 1), 0);
        const char *s = STR(op);
        int opcode = -1;
        switch (s[0]) {
        case '+':
            opcode = INPLACE_ADD;
            break;
        case '-':
            opcode = INPLACE_SUBTRACT;
            break;
        case '/':
            // For "//=" s[1] is '/', for "/=" it is '='. Plain division then depends on the unit's
            // flags, so the same source can give INPLACE_TRUE_DIVIDE or INPLACE_DIVIDE.
            if (s[1] == '/')
                opcode = INPLACE_FLOOR_DIVIDE;
            else if (c->cu_flags & CO_FUTURE_DIVISION)
                opcode = INPLACE_TRUE_DIVIDE;
            else
                opcode = INPLACE_DIVIDE;
            break;
        case '%':
            opcode = INPLACE_MODULO;
            break;
        case '<':
            opcode = INPLACE_LSHIFT;
            break;
        case '>':
            opcode = INPLACE_RSHIFT;
            break;
        case '&':
            opcode = INPLACE_AND;
            break;
        case '^':
            opcode = INPLACE_XOR;
            break;
        case '|':
            opcode = INPLACE_OR;
            break;
        case '*':
            opcode = s[1] == '*' ? INPLACE_POWER : INPLACE_MULTIPLY;
            break;
        }
        if (opcode < 0) {
            com_report_error(c, UmExc_SystemError, "com_augassign: bad operator");
            return;
        }
        // The opcode doubles as the mode: being above OP_APPLY, it tells com_assign to combine the
        // target with the right-hand node. That node is passed uncompiled, so its value must not
        // be emitted here.
        com_assign(c, CHILD(n, 0), opcode, CHILD(n, 2));
        return;
    }
    // t1 = t2 = value: the value once, then each target from the left.
    com_node(c, CHILD(n, NCH(n) - 1));
    // Targets sit at even indexes before the value. For a = b = v there are 5 children, so i takes
    // 0 and 2; the value is duplicated at 0 (2 < 3) but not at 2 (4 < 3 fails), and the last
    // target consumes the original.
    for (int i = 0; i < NCH(n) - 2; i += 2) {
        if (i + 2 < NCH(n) - 2) {
            com_emit_byte(c, DUP_TOP);
            com_stack_push(c, 1);
        }
        com_assign(c, CHILD(n, i), OP_ASSIGN, nullptr);
    }
}

void com_print_stmt(UmCompileUnit *c, const UmNode *n) {
    int i = 1;
    const UmNode *stream = nullptr;
    // With "print >>f, x" the children are print, >>, f, the comma and x, so items start at index
    // 4. With "print >>f" alone i becomes 3, which is past the end, and the item loop does not
    // run.
    if (NCH(n) >= 2 && TYPE(CHILD(n, 1)) == RIGHTSHIFT) {
        stream = CHILD(n, 2);
        com_node(c, stream);
        i = NCH(n) > 3 && TYPE(CHILD(n, 3)) == COMMA ? 4 : 3;
    }
    for (; i < NCH(n); i += 2) {
        if (stream != nullptr) {
            // The stream stays at the bottom for the whole statement, and an item is printed
            // through a copy. The stack goes stream, stream, item, then ROT_TWO gives stream,
            // item, stream, and PRINT_ITEM_TO consumes the top two.
            com_emit_byte(c, DUP_TOP);
            com_stack_push(c, 1);
            com_node(c, CHILD(n, i));
            com_emit_byte(c, ROT_TWO);
            com_emit_byte(c, PRINT_ITEM_TO);
            com_stack_pop(c, 2);
        } else {
            com_node(c, CHILD(n, i));
            com_emit_byte(c, PRINT_ITEM);
            com_stack_pop(c, 1);
        }
    }
    // A trailing comma suppresses the newline. The stream kept on the stack must still be dropped
    // then, whereas PRINT_NEWLINE_TO would have consumed it. A bare print has the keyword as its
    // last child and so gets its newline.
    if (TYPE(CHILD(n, NCH(n) - 1)) == COMMA) {
        if (stream != nullptr) {
            com_emit_byte(c, POP_TOP);
            com_stack_pop(c, 1);
        }
    } else if (stream != nullptr) {
        com_emit_byte(c, PRINT_NEWLINE_TO);
        com_stack_pop(c, 1);
    } else {
        com_emit_byte(c, PRINT_NEWLINE);
    }
}

void com_return_stmt(UmCompileUnit *c, const UmNode *n) {
    if (!c->cu_in_function)
        com_report_error(c, UmExc_SyntaxError, "'return' outside function");
    // A bare return stays legal in a generator; more than one child means a value follows the
    // keyword.
    if ((c->cu_flags & CO_GENERATOR) && NCH(n) > 1)
        com_report_error(c, UmExc_SyntaxError, "'return' with argument inside generator");
    if (NCH(n) < 2)
        emit_none(c);
    else
        com_node(c, CHILD(n, 1));
    com_emit_byte(c, RETURN_VALUE);
    com_stack_pop(c, 1);
}

void com_yield_stmt(UmCompileUnit *c, const UmNode *n) {
    if (!c->cu_in_function)
        com_report_error(c, UmExc_SyntaxError, "'yield' outside function");
    // Just SETUP_FINALLY entries matter here. com_try_finally replaces that entry with END_FINALLY
    // before it compiles the clause, so a yield inside the finally clause itself passes this
    // check, as does one in a try with except.
    for (int i = 0; i < c->cu_block_depth; i++) {
        if (c->cu_blocks[i] == SETUP_FINALLY) {
            com_report_error(c, UmExc_SyntaxError,
                             "'yield' not allowed in a 'try' block with a 'finally' clause");
            return;
        }
    }
    com_node(c, CHILD(n, 1));
    com_emit_byte(c, YIELD_VALUE);
    com_stack_pop(c, 1);
}

void com_raise_stmt(UmCompileUnit *c, const UmNode *n) {
    for (int i = 1; i < NCH(n); i += 2)
        com_node(c, CHILD(n, i));
    // Operands and commas alternate after the keyword, so "raise" has 1 child and gives 0, "raise
    // a" has 2 and gives 1, and "raise a, b, c" has 6 and gives 3.
    int count = NCH(n) / 2;
    com_emit_oparg(c, RAISE_VARARGS, count);
    com_stack_pop(c, count);
}

void com_break_stmt(UmCompileUnit *c) {
    // cu_loop_depth is raised just around a loop's body, so a break in the else part of an
    // outermost loop is rejected here.
    if (c->cu_loop_depth == 0)
        com_report_error(c, UmExc_SyntaxError, "'break' outside loop");
    com_emit_byte(c, BREAK_LOOP);
}

void com_continue_stmt(UmCompileUnit *c) {
    // The innermost block decides the form. Directly inside a loop a plain jump is enough; from
    // within a try, the blocks in between must be unwound at run time.
    int i = c->cu_block_depth - 1;
    if (i >= 0 && c->cu_blocks[i] == SETUP_LOOP) {
        com_emit_oparg(c, JUMP_ABSOLUTE, c->cu_loop_start);
        return;
    }
    // At i == 0 the single open block is not a loop, so nothing further out can be one. Otherwise
    // look for the nearest enclosing loop at index j.
    if (i > 0) {
        int j = i - 1;
        while (j >= 0 && c->cu_blocks[j] != SETUP_LOOP)
            j--;
        if (j >= 0) {
            // A loop encloses the try: unwind its blocks on the way.
            for (; i > j; --i) {
                // With the blocks SETUP_LOOP, SETUP_EXCEPT, i is 1 and j is 0: the first step
                // finds the try and emits CONTINUE_LOOP, which carries the loop start as its
                // argument. One instruction covers the whole unwinding, so the search ends here.
                if (c->cu_blocks[i] == SETUP_EXCEPT || c->cu_blocks[i] == SETUP_FINALLY) {
                    com_emit_oparg(c, CONTINUE_LOOP, c->cu_loop_start);
                    return;
                }
                if (c->cu_blocks[i] == END_FINALLY) {
                    com_report_error(c, UmExc_SyntaxError,
                                     "'continue' not supported inside 'finally' clause");
                    return;
                }
            }
        }
    }
    com_report_error(c, UmExc_SyntaxError, "'continue' not properly in loop");
}

void com_exec_stmt(UmCompileUnit *c, const UmNode *n) {
    com_node(c, CHILD(n, 1));
    // The forms "exec code", "exec code in g" and "exec code in g, l" have 2, 4 and 6 children.
    // EXEC_STMT takes three operands in each case, so the absent ones are filled in.
    if (NCH(n) >= 4) {
        com_node(c, CHILD(n, 3));
    } else {
        emit_none(c);
    }
    if (NCH(n) >= 6) {
        com_node(c, CHILD(n, 5));
    } else {
        // Without separate locals the second operand is used twice: "exec code in g" runs with g
        // as both, and plain "exec code" passes None for both.
        com_emit_byte(c, DUP_TOP);
        com_stack_push(c, 1);
    }
    com_emit_byte(c, EXEC_STMT);
    com_stack_pop(c, 3);
}

void com_assert_stmt(UmCompileUnit *c, const UmNode *n) {
    // Under the optimise flag nothing is emitted, so neither the condition nor the message is
    // evaluated.
    if (Um_OptimizeFlag)
        return;
    int chain = 0;
    com_node(c, CHILD(n, 1));
    // JUMP_IF_TRUE leaves the tested value on the stack, so both paths need their own POP_TOP: one
    // right below for the failing path, one at the jump target. The pop is counted once, as just
    // one of them runs.
    com_emit_forward_jump(c, JUMP_IF_TRUE, &chain);
    com_emit_byte(c, POP_TOP);
    com_stack_pop(c, 1);
    com_emit_name_op(c, LOAD_GLOBAL, "AssertionError");
    com_stack_push(c, 1);
    // This counts the exception class plus an optional message: "assert x" has 2 children and
    // gives 1, "assert x, m" has 4 and gives 2.
    int count = NCH(n) / 2;
    if (NCH(n) > 3)
        com_node(c, CHILD(n, 3));
    com_emit_oparg(c, RAISE_VARARGS, count);
    com_stack_pop(c, count);
    com_backpatch(c, chain);
    com_emit_byte(c, POP_TOP);
}

// ---------------------------------------------------------------------------
// Imports

// The "as" word of import_as_name and dotted_as_name is a plain NAME.
bool check_as(UmCompileUnit *c, const UmNode *word) {
    if (strcmp(STR(word), "as") == 0)
        return true;
    com_report_error(c, UmExc_SyntaxError, "invalid syntax");
    return false;
}

void com_from_import(UmCompileUnit *c, const UmNode *n) {
    // The imported module lies on top of the stack and stays there, so that the caller can take
    // further names from it. The fetched value goes above it and is consumed by the store.
    com_emit_dotted_name_op(c, IMPORT_FROM, CHILD(n, 0));
    com_stack_push(c, 1);
    if (NCH(n) > 1) {
        if (!check_as(c, CHILD(n, 1)))
            return;
        com_emit_var_op(c, ACCESS_STORE, STR(CHILD(n, 2)));
    } else {
        com_emit_var_op(c, ACCESS_STORE, STR(CHILD(n, 0)));
    }
    com_stack_pop(c, 1);
}

void com_import_stmt(UmCompileUnit *c, const UmNode *n) {
    n = CHILD(n, 0);
    if (TYPE(n) == import_from) {
        // The names follow "import" at index 3, or at index 4 when a parenthesis comes first; the
        // comparison adds 0 or 1.
        const UmNode *nn = CHILD(n, 3 + (TYPE(CHILD(n, 3)) == LPAR));
        UmRef tup;
        if (TYPE(nn) == STAR) {
            tup.reset(Um_BuildValue("(s)", "*"));
        } else {
            if (TYPE(CHILD(nn, NCH(nn) - 1)) == COMMA && TYPE(CHILD(n, 3)) != LPAR) {
                com_report_error(c, UmExc_SyntaxError,
                                 "trailing comma not allowed without surrounding parentheses");
                return;
            }
            // Rounding up covers both spellings inside parentheses: "a, b" has 3 children and "a,
            // b," has 4, and both give 2 names.
            tup.reset(UmTuple_New((NCH(nn) + 1) / 2));
            // A failed string creation empties tup, which also ends the loop; the check after it
            // then reports the failure once for both kinds of import.
            for (int i = 0; tup && i < NCH(nn); i += 2) {
                UmObject *s = UmString_FromString(STR(CHILD(CHILD(nn, i), 0)));
                if (s == nullptr)
                    tup.reset();
                else
                    UmTuple_SET_ITEM(tup.get(), i / 2, s);
            }
        }
        if (!tup) {
            com_report_error(c, UmExc_MemoryError, "");
            return;
        }
        // IMPORT_NAME takes this tuple of names and leaves the module in its place, so the single
        // counted slot serves for both.
        com_emit_oparg(c, LOAD_CONST, com_add_const(c, tup.get()));
        com_stack_push(c, 1);
        com_emit_dotted_name_op(c, IMPORT_NAME, CHILD(n, 1));
        // Either IMPORT_STAR or the POP_TOP after the last name removes the module, and the one
        // stack pop below accounts for both cases.
        if (TYPE(nn) == STAR) {
            com_emit_byte(c, IMPORT_STAR);
        } else {
            for (int i = 0; i < NCH(nn); i += 2)
                com_from_import(c, CHILD(nn, i));
            com_emit_byte(c, POP_TOP);
        }
        com_stack_pop(c, 1);
        return;
    }
    const UmNode *nn = CHILD(n, 1);
    for (int i = 0; i < NCH(nn); i += 2) {
        const UmNode *subn = CHILD(nn, i);
        const UmNode *dotted = CHILD(subn, 0);
        // None stands where the from form puts its tuple of names. The import then leaves the
        // top-level package on the stack.
        emit_none(c);
        com_emit_dotted_name_op(c, IMPORT_NAME, dotted);
        if (NCH(subn) > 1) {
            if (!check_as(c, CHILD(subn, 1)))
                return;
            // "import a.b.c as x" must bind the innermost module, so the attributes b and c (j = 2
            // and 4) are loaded from the package a in turn. Without "as", just the first component
            // is bound: "import a.b.c" stores a.
            for (int j = 2; j < NCH(dotted); j += 2)
                com_emit_dotted_name_op(c, LOAD_ATTR, CHILD(dotted, j));
            com_emit_var_op(c, ACCESS_STORE, STR(CHILD(subn, 2)));
        } else {
            com_emit_var_op(c, ACCESS_STORE, STR(CHILD(dotted, 0)));
        }
        com_stack_pop(c, 1);
    }
}

// ---------------------------------------------------------------------------
// Compound statements

void com_if_stmt(UmCompileUnit *c, const UmNode *n) {
    int end_chain = 0;
    int i = 0;
    // A branch takes four children: keyword, test, colon, suite. With if, elif and else there are
    // 11, so the loop handles i = 0 and 4 and stops at 8, where i + 2 = 10 is the else suite.
    // Without an else, i + 2 lies past the end.
    for (; i + 3 < NCH(n); i += 4) {
        const UmNode *test_node = CHILD(n, i + 1);
        // The symbol-table pass asks the same question without the unit
        // (and its source encoding): both walks must skip the same
        // branches, or the nested scopes would be numbered apart.
        if (com_is_false_constant(nullptr, test_node)) {
            // The dead branch is skipped, but a generator must not hide a
            // return with a value in it.
            if (c->cu_flags & CO_GENERATOR) {
                if (const UmNode *p = com_find_return_value(n)) {
                    // The unit's line is moved to the return statement just for the report and
                    // then put back, so code generated afterwards keeps its own line.
                    int saved = c->cu_line;
                    c->cu_line = p->n_lineno;
                    com_report_error(c, UmExc_SyntaxError,
                                     "'return' with argument inside generator");
                    c->cu_line = saved;
                }
            }
            continue;
        }
        int a = 0;
        // The first test shares the line that com_node set for the whole statement; an elif stands
        // on a later one.
        if (i > 0)
            com_set_line(c, test_node->n_lineno);
        com_node(c, test_node);
        // JUMP_IF_FALSE does not pop the tested value. The POP_TOP below serves the true path, the
        // one after the backpatch the false path, and the depth is lowered once for the two.
        com_emit_forward_jump(c, JUMP_IF_FALSE, &a);
        com_emit_byte(c, POP_TOP);
        com_stack_pop(c, 1);
        com_node(c, CHILD(n, i + 3));
        com_emit_forward_jump(c, JUMP_FORWARD, &end_chain);
        com_backpatch(c, a);
        // The jump arrives with the tested value still on the stack.
        com_emit_byte(c, POP_TOP);
    }
    if (i + 2 < NCH(n))
        com_node(c, CHILD(n, i + 2));
    com_backpatch(c, end_chain);
}

void com_while_stmt(UmCompileUnit *c, const UmNode *n) {
    int break_chain = 0, a = 0;
    // The enclosing loop's start is kept here because the unit has a single cu_loop_start, which
    // this loop overwrites.
    int save_begin = c->cu_loop_start;
    com_emit_forward_jump(c, SETUP_LOOP, &break_chain);
    com_block_push(c, SETUP_LOOP);
    c->cu_loop_start = c->cu_code.len;
    com_set_line(c, n->n_lineno);
    com_node(c, CHILD(n, 1));
    com_emit_forward_jump(c, JUMP_IF_FALSE, &a);
    com_emit_byte(c, POP_TOP);
    com_stack_pop(c, 1);
    // The depth covers the suite alone, so break checks made for the else part see the state of
    // the enclosing loop.
    c->cu_loop_depth++;
    com_node(c, CHILD(n, 3));
    c->cu_loop_depth--;
    com_emit_oparg(c, JUMP_ABSOLUTE, c->cu_loop_start);
    // Restored before the else part is compiled: a continue there belongs to the enclosing loop
    // and must jump to its start.
    c->cu_loop_start = save_begin;
    // The failed test arrives here with its value still on the stack. POP_BLOCK then closes the
    // loop before the else part, so a break in that part acts on the enclosing loop.
    com_backpatch(c, a);
    com_emit_byte(c, POP_TOP);
    com_emit_byte(c, POP_BLOCK);
    com_block_pop(c, SETUP_LOOP);
    if (NCH(n) > 4)
        com_node(c, CHILD(n, 6));
    // break skips the else part.
    com_backpatch(c, break_chain);
}

void com_for_stmt(UmCompileUnit *c, const UmNode *n) {
    int break_chain = 0, a = 0;
    int save_begin = c->cu_loop_start;
    // The block is set up before the iterable is evaluated, so its stack level lies below the
    // iterator. A break unwinds to that level, which removes the iterator along the way.
    com_emit_forward_jump(c, SETUP_LOOP, &break_chain);
    com_block_push(c, SETUP_LOOP);
    com_node(c, CHILD(n, 3));
    // The iterator takes the place of the iterable, so the depth is unchanged. The loop start is
    // taken after this, as jumping back must not create a new iterator.
    com_emit_byte(c, GET_ITER);
    c->cu_loop_start = c->cu_code.len;
    com_set_line(c, c->cu_lnotab_line);
    // FOR_ITER keeps the iterator and pushes the next item above it, which the assignment to the
    // target consumes.
    com_emit_forward_jump(c, FOR_ITER, &a);
    com_stack_push(c, 1);
    com_assign(c, CHILD(n, 1), OP_ASSIGN, nullptr);
    c->cu_loop_depth++;
    com_node(c, CHILD(n, 5));
    c->cu_loop_depth--;
    com_emit_oparg(c, JUMP_ABSOLUTE, c->cu_loop_start);
    c->cu_loop_start = save_begin;
    com_backpatch(c, a);
    // FOR_ITER drops the exhausted iterator itself when it jumps here, so the depth is lowered
    // without a POP_TOP.
    com_stack_pop(c, 1);
    com_emit_byte(c, POP_BLOCK);
    com_block_pop(c, SETUP_LOOP);
    if (NCH(n) > 8)
        com_node(c, CHILD(n, 8));
    com_backpatch(c, break_chain);
}

void com_try_finally(UmCompileUnit *c, const UmNode *n) {
    int finally_chain = 0;
    com_emit_forward_jump(c, SETUP_FINALLY, &finally_chain);
    com_block_push(c, SETUP_FINALLY);
    com_node(c, CHILD(n, 2));
    com_emit_byte(c, POP_BLOCK);
    // The block entry changes from SETUP_FINALLY to END_FINALLY between body and clause. The
    // checks for yield and continue rely on this to tell the two apart.
    com_block_pop(c, SETUP_FINALLY);
    com_block_push(c, END_FINALLY);
    // When the body completes normally, control falls into the clause with this None, which tells
    // END_FINALLY that nothing is pending. It is not counted on its own, since the push of 3 below
    // allows for the largest case.
    com_emit_oparg(c, LOAD_CONST, com_add_const(c, Um_None));
    // The clause is entered with up to three values: 3 after an exception,
    // 2 after return or continue, 1 after break or normal completion.
    com_stack_push(c, 3);
    com_backpatch(c, finally_chain);
    const UmNode *final_suite = CHILD(n, NCH(n) - 1);
    com_set_line(c, final_suite->n_lineno);
    com_node(c, final_suite);
    com_emit_byte(c, END_FINALLY);
    com_block_pop(c, END_FINALLY);
    com_stack_pop(c, 3);
}

void com_try_except(UmCompileUnit *c, const UmNode *n) {
    // The three chains have separate targets: except_chain leads to the next handler, else_chain
    // from a completed body to the else part, and end_chain from a finished handler past
    // everything.
    int except_chain = 0, end_chain = 0, else_chain = 0;
    com_emit_forward_jump(c, SETUP_EXCEPT, &except_chain);
    com_block_push(c, SETUP_EXCEPT);
    com_node(c, CHILD(n, 2));
    com_emit_byte(c, POP_BLOCK);
    com_block_pop(c, SETUP_EXCEPT);
    com_emit_forward_jump(c, JUMP_FORWARD, &else_chain);
    com_backpatch(c, except_chain);
    int i = 3;
    // Clause, colon and suite make three children per handler. The loop stops at the else keyword
    // or at the end, and i then tells which it was.
    for (; i < NCH(n) && TYPE(CHILD(n, i)) == except_clause; i += 3) {
        const UmNode *ch = CHILD(n, i);
        // A clause with a test leaves a pending jump in except_chain, while a bare except leaves
        // it at 0. Finding 0 here means a bare clause came before this one.
        if (except_chain == 0) {
            com_report_error(c, UmExc_SyntaxError, "default 'except:' must be last");
            break;
        }
        except_chain = 0;
        // Traceback, value and type are on the stack.
        com_stack_push(c, 3);
        com_set_line(c, ch->n_lineno);
        if (NCH(ch) > 1) {
            // The match test works on a copy of the type so that the three values survive a
            // mismatch for the next clause. The depth goes 3, 4 with the copy, 5 with the tested
            // class, 4 after the comparison and 3 once its result is popped.
            com_emit_byte(c, DUP_TOP);
            com_stack_push(c, 1);
            com_node(c, CHILD(ch, 1));
            com_emit_oparg(c, COMPARE_OP, UM_CMP_EXC_MATCH);
            com_stack_pop(c, 1);
            com_emit_forward_jump(c, JUMP_IF_FALSE, &except_chain);
            com_emit_byte(c, POP_TOP);
            com_stack_pop(c, 1);
        }
        // On a match the three values are removed from the top down: the type is popped, the value
        // is assigned to the clause's target or popped, and the traceback is popped.
        com_emit_byte(c, POP_TOP);
        com_stack_pop(c, 1);
        if (NCH(ch) > 3) {
            com_assign(c, CHILD(ch, 3), OP_ASSIGN, nullptr);
        } else {
            com_emit_byte(c, POP_TOP);
            com_stack_pop(c, 1);
        }
        com_emit_byte(c, POP_TOP);
        com_stack_pop(c, 1);
        com_node(c, CHILD(n, i + 2));
        // A finished handler must jump over END_FINALLY and also over the else part, which belongs
        // to a body that raised nothing.
        com_emit_forward_jump(c, JUMP_FORWARD, &end_chain);
        if (except_chain != 0) {
            // The failed match arrives with its result on the stack.
            com_backpatch(c, except_chain);
            com_emit_byte(c, POP_TOP);
        }
    }
    // END_FINALLY re-raises an exception no clause matched.
    com_emit_byte(c, END_FINALLY);
    com_backpatch(c, else_chain);
    if (i < NCH(n))
        com_node(c, CHILD(n, i + 2));
    com_backpatch(c, end_chain);
}

// ---------------------------------------------------------------------------
// Definitions

// The enclosing scope's view of a nested block: enter its scope, compile
// it, leave. The code object, or null with the error counted.
UmCodeObject *compile_block(UmCompileUnit *c, const UmNode *n, const char *name) {
    if (!_UmSymtable_EnterScope(c->cu_symtable, name, TYPE(n), n->n_lineno)) {
        c->cu_error_count++;
        return nullptr;
    }
    // The parent unit is passed along with no flags of its own. The scope is left whether or not
    // this succeeds, so the symbol table's walk stays balanced for the caller.
    UmCodeObject *co = com_compile_tree(n, c->cu_filename, c, nullptr);
    _UmSymtable_ExitScope(c->cu_symtable);
    if (co == nullptr)
        c->cu_error_count++;
    // The caller owns the returned reference and must release it once the code has been added to
    // its constants.
    return co;
}

void com_decorator(UmCompileUnit *c, const UmNode *n) {
    // decorator: '@' dotted_name [ '(' [arglist] ')' ] NEWLINE
    const UmNode *name = CHILD(n, 1);
    com_emit_var_op(c, ACCESS_LOAD, STR(CHILD(name, 0)));
    com_stack_push(c, 1);
    for (int i = 2; i < NCH(name); i += 2)
        com_emit_name_op(c, LOAD_ATTR, STR(CHILD(name, i)));
    // Without arguments the third child is the last, the NEWLINE. The decorator's value stays on
    // the stack for com_funcdef, which calls it after the function has been built.
    if (NCH(n) > 3)
        com_call_function(c, CHILD(n, 3));
}

void com_funcdef(UmCompileUnit *c, const UmNode *n) {
    int ndecorators = 0;
    // Six children mean a leading decorators node; an undecorated def has five. Decorators are
    // evaluated first, in source order, and lie below the default values.
    if (NCH(n) == 6) {
        const UmNode *decs = CHILD(n, 0);
        for (int i = 0; i < NCH(decs); i++)
            com_decorator(c, CHILD(decs, i));
        ndecorators = NCH(decs);
    }
    int ndefs = com_default_args(c, n);
    if (ndefs < 0)
        return;
    // Counting from the right finds the name at the same place with or without decorators: the
    // suite is -1, the colon -2, the parameters -3 and the name -4.
    const char *fname = STR(RCHILD(const_cast<UmNode *>(n), -4));
    UmCodeObject *co = compile_block(c, n, fname);
    if (co == nullptr)
        return;
    // The closure's free variables must be pushed after the defaults and before the code object.
    // With 2 defaults and 1 free variable there are 4 entries; popping 1 and then 2 leaves the
    // slot that now holds the function.
    int closure = com_make_closure(c, co);
    com_emit_oparg(c, LOAD_CONST, com_add_const(c, reinterpret_cast<UmObject *>(co)));
    com_stack_push(c, 1);
    if (closure) {
        com_emit_oparg(c, MAKE_CLOSURE, ndefs);
        com_stack_pop(c, UmTuple_GET_SIZE(co->co_freevars));
    } else {
        com_emit_oparg(c, MAKE_FUNCTION, ndefs);
    }
    com_stack_pop(c, ndefs);
    // Released after the last read of co_freevars above; the constant list has taken the code
    // object by then.
    Um_DECREF(co);
    // The decorator nearest to the def is applied first.
    for (; ndecorators > 0; ndecorators--) {
        // A call takes the function and the decorator beneath it and leaves one result, which
        // becomes the argument of the next call.
        com_emit_oparg(c, CALL_FUNCTION, 1);
        com_stack_pop(c, 1);
    }
    com_emit_var_op(c, ACCESS_STORE, fname);
    com_stack_pop(c, 1);
}

void com_classdef(UmCompileUnit *c, const UmNode *n) {
    const char *cname = STR(CHILD(n, 1));
    UmRef v(UmString_InternFromString(cname));
    if (!v) {
        c->cu_error_count++;
        return;
    }
    // BUILD_CLASS needs the name, the tuple of bases and the namespace in this order, so the name
    // is pushed before the bases are evaluated.
    com_emit_oparg(c, LOAD_CONST, com_add_const(c, v.get()));
    com_stack_push(c, 1);
    if (TYPE(CHILD(n, 2)) != LPAR) {
        com_emit_oparg(c, BUILD_TUPLE, 0);
        com_stack_push(c, 1);
    } else {
        const UmNode *bases = CHILD(n, 3);
        for (int i = 0; i < NCH(bases); i += 2)
            com_node(c, CHILD(bases, i));
        // Commas are counted among the children: "A, B" has 3 and gives 2 bases. The tuple
        // replaces them, so the depth falls by count - 1, which is 0 for a single base.
        int count = (NCH(bases) + 1) / 2;
        com_emit_oparg(c, BUILD_TUPLE, count);
        com_stack_pop(c, count - 1);
    }
    UmCodeObject *co = compile_block(c, n, cname);
    if (co == nullptr)
        return;
    int closure = com_make_closure(c, co);
    com_emit_oparg(c, LOAD_CONST, com_add_const(c, reinterpret_cast<UmObject *>(co)));
    com_stack_push(c, 1);
    if (closure) {
        com_emit_oparg(c, MAKE_CLOSURE, 0);
        com_stack_pop(c, UmTuple_GET_SIZE(co->co_freevars));
    } else {
        com_emit_oparg(c, MAKE_FUNCTION, 0);
    }
    Um_DECREF(co);
    // The class body is run as a function without arguments and returns its namespace, which takes
    // the function's slot. BUILD_CLASS turns the three entries into one, hence the pop of 2.
    com_emit_oparg(c, CALL_FUNCTION, 0);
    com_emit_byte(c, BUILD_CLASS);
    com_stack_pop(c, 2);
    com_emit_var_op(c, ACCESS_STORE, cname);
    com_stack_pop(c, 1);
}

// ---------------------------------------------------------------------------
// Block bodies

void com_fpdef(UmCompileUnit *c, const UmNode *n);

// Unpacks a tuple parameter: one element alone, else each in turn.
void com_fplist(UmCompileUnit *c, const UmNode *n) {
    // "(a)" has one child and is just a, with nothing to unpack. "(a,)" has two, so it goes on
    // with items = 1 and does unpack a sequence of one element.
    if (NCH(n) == 1) {
        com_fpdef(c, CHILD(n, 0));
        return;
    }
    int items = (NCH(n) + 1) / 2;
    com_emit_oparg(c, UNPACK_SEQUENCE, items);
    // The sequence is replaced by its items, a net gain of items - 1. The calls to com_fpdef then
    // consume one item apiece, recursing for nested tuples.
    com_stack_push(c, items - 1);
    for (int i = 0; i < NCH(n); i += 2)
        com_fpdef(c, CHILD(n, i));
}

void com_fpdef(UmCompileUnit *c, const UmNode *n) {
    if (TYPE(CHILD(n, 0)) == LPAR) {
        com_fplist(c, CHILD(n, 1));
    } else {
        com_emit_var_op(c, ACCESS_STORE, STR(CHILD(n, 0)));
        com_stack_pop(c, 1);
    }
}

// The code at the start of a body that unpacks its tuple parameters.
void com_tuple_params(UmCompileUnit *c, const UmNode *n) {
    // The first pass just finds out whether a tuple parameter exists; the second emits the code.
    // Both step alike: for "a=1, (b, c)" i goes from 0 to the '=' at 1, then to the comma at 3,
    // and the loop moves it to 4.
    int nch = NCH(n);
    bool complex = false;
    for (int i = 0; i < nch; i++) {
        const UmNode *ch = CHILD(n, i);
        if (TYPE(ch) == STAR || TYPE(ch) == DOUBLESTAR)
            break;
        if (TYPE(CHILD(ch, 0)) != NAME)
            complex = true;
        if (++i >= nch)
            break;
        if (TYPE(CHILD(n, i)) == EQUAL)
            i += 2;
    }
    if (!complex)
        return;
    // An argument's slot equals its position, so ilocal must advance for plain names too. In "a=1,
    // (b, c)" the tuple is loaded from slot 1.
    int ilocal = 0;
    for (int i = 0; i < nch; i++) {
        const UmNode *ch = CHILD(n, i);
        if (TYPE(ch) == STAR || TYPE(ch) == DOUBLESTAR)
            break;
        if (TYPE(CHILD(ch, 0)) != NAME) {
            com_emit_oparg(c, LOAD_FAST, ilocal);
            com_stack_push(c, 1);
            com_fpdef(c, ch);
        }
        ilocal++;
        if (++i >= nch)
            break;
        if (TYPE(CHILD(n, i)) == EQUAL)
            i += 2;
    }
}

void emit_return_none(UmCompileUnit *c) {
    // Callers emit this ending without checking whether the body already ends in a return, so
    // control cannot run off the end of the code.
    com_strip_line(c);
    emit_none(c);
    com_emit_byte(c, RETURN_VALUE);
    com_stack_pop(c, 1);
}

// Stores the docstring of a module or class body under __doc__; the
// class body always gets a first constant (the docstring or None).
void store_docstring(UmCompileUnit *c, const UmNode *body, bool is_class) {
    UmObject *doc = com_docstring(c, body);
    if (doc != nullptr) {
        int i = com_add_const(c, doc);
        // The constant index stays valid after the local reference is dropped.
        Um_DECREF(doc);
        com_emit_oparg(c, LOAD_CONST, i);
        com_stack_push(c, 1);
        com_emit_name_op(c, STORE_NAME, "__doc__");
        com_stack_pop(c, 1);
    } else if (is_class) {
        // The None is added as a constant but not loaded; it just takes the place the docstring
        // would have had.
        com_add_const(c, Um_None);
    }
}

void compile_funcdef(UmCompileUnit *c, const UmNode *n) {
    c->cu_name = STR(RCHILD(const_cast<UmNode *>(n), -4));
    const UmNode *body = RCHILD(const_cast<UmNode *>(n), -1);
    UmObject *doc = com_docstring(c, body);
    // The docstring or None is added before code for the body is generated. Without the None, the
    // first constant the body uses would take the docstring's place.
    if (doc != nullptr) {
        com_add_const(c, doc);
        Um_DECREF(doc);
    } else {
        com_add_const(c, Um_None);
    }
    // The child after the opening parenthesis is either the varargslist or, with no parameters,
    // the closing parenthesis.
    const UmNode *ch = CHILD(RCHILD(const_cast<UmNode *>(n), -3), 1);
    if (TYPE(ch) == varargslist)
        com_tuple_params(c, ch);
    // The flag belongs to this unit alone. A class body inside the function is compiled in a unit
    // of its own, so a return placed directly in it is still rejected.
    c->cu_in_function = 1;
    com_node(c, body);
    c->cu_in_function = 0;
    emit_return_none(c);
}

void compile_lambdef(UmCompileUnit *c, const UmNode *n) {
    c->cu_name = "<lambda>";
    // A lambda has no docstring, so None is entered as its first constant, as for a function
    // without one.
    com_add_const(c, Um_None);
    const UmNode *ch = CHILD(n, 1);
    // The parameters shift the expression: it is child 3 in "lambda x: e" and child 2 in "lambda:
    // e".
    if (TYPE(ch) == varargslist) {
        com_tuple_params(c, ch);
        ch = CHILD(n, 3);
    } else {
        ch = CHILD(n, 2);
    }
    com_node(c, ch);
    com_emit_byte(c, RETURN_VALUE);
    com_stack_pop(c, 1);
}

void compile_classdef(UmCompileUnit *c, const UmNode *n) {
    c->cu_name = STR(CHILD(n, 1));
    // Set before the body is compiled, so that private names in it are mangled with this class's
    // name.
    c->cu_mangle_class = c->cu_name;
    // __module__ comes from the global __name__; no stack accounting for
    // the pair.
    com_emit_name_op(c, LOAD_GLOBAL, "__name__");
    com_emit_name_op(c, STORE_NAME, "__module__");
    const UmNode *body = CHILD(n, NCH(n) - 1);
    store_docstring(c, body, true);
    com_node(c, body);
    com_strip_line(c);
    // The body returns its local namespace, which the BUILD_CLASS emitted by com_classdef in the
    // enclosing unit consumes.
    com_emit_byte(c, LOAD_LOCALS);
    com_stack_push(c, 1);
    com_emit_byte(c, RETURN_VALUE);
    com_stack_pop(c, 1);
}

}  // namespace

void com_node(UmCompileUnit *c, const UmNode *n) {
    for (;;) {
        // Once an error has been counted, further nodes produce nothing. Helpers can therefore
        // report an error and carry on without compiling the rest of the tree.
        if (c->cu_error_count != 0)
            return;
        switch (TYPE(n)) {
        case funcdef:
            com_funcdef(c, n);
            return;
        case classdef:
            com_classdef(c, n);
            return;
        case stmt:
        case small_stmt:
        case flow_stmt:
            // A node that merely wraps another is replaced by its child and dispatched again in
            // the loop, which saves a recursive call.
            n = CHILD(n, 0);
            continue;
        case simple_stmt:
            com_set_line(c, n->n_lineno);
            // The last child is the NEWLINE and semicolons sit at odd indexes. "a; b" has 4
            // children and "a; b;" has 5, and in both cases i takes 0 and 2.
            for (int i = 0; i < NCH(n) - 1; i += 2)
                com_node(c, CHILD(n, i));
            return;
        case compound_stmt:
            com_set_line(c, n->n_lineno);
            n = CHILD(n, 0);
            continue;
        case expr_stmt:
            com_expr_stmt(c, n);
            return;
        case print_stmt:
            com_print_stmt(c, n);
            return;
        case del_stmt:
            com_assign(c, CHILD(n, 1), OP_DELETE, nullptr);
            return;
        case pass_stmt:
        case global_stmt:
            return;
        case break_stmt:
            com_break_stmt(c);
            return;
        case continue_stmt:
            com_continue_stmt(c);
            return;
        case yield_stmt:
            com_yield_stmt(c, n);
            return;
        case raise_stmt:
            com_raise_stmt(c, n);
            return;
        case return_stmt:
            com_return_stmt(c, n);
            return;
        case import_stmt:
            com_import_stmt(c, n);
            return;
        case exec_stmt:
            com_exec_stmt(c, n);
            return;
        case assert_stmt:
            com_assert_stmt(c, n);
            return;
        case if_stmt:
            com_if_stmt(c, n);
            return;
        case while_stmt:
            com_while_stmt(c, n);
            return;
        case for_stmt:
            com_for_stmt(c, n);
            return;
        case try_stmt:
            // The child after the try suite is either an except_clause or the finally keyword, so
            // the two forms exclude each other.
            if (NCH(n) > 3 && TYPE(CHILD(n, 3)) == except_clause)
                com_try_except(c, n);
            else
                com_try_finally(c, n);
            return;
        case suite:
            // A suite on the header's line is a single simple_stmt. An indented one also holds
            // layout tokens, which the loop below passes over by taking just stmt nodes.
            if (NCH(n) == 1) {
                n = CHILD(n, 0);
                continue;
            }
            for (int i = 0; i < NCH(n) && c->cu_error_count == 0; i++) {
                const UmNode *ch = CHILD(n, i);
                if (TYPE(ch) == stmt)
                    com_node(c, ch);
            }
            return;
        case testlist:
        case testlist1:
        case testlist_safe:
        case exprlist:
        case testlist_gexp:
            com_list(c, n);
            return;
        case test:
            com_test(c, n);
            return;
        case and_test:
            com_and_test(c, n);
            return;
        case not_test:
            com_not_test(c, n);
            return;
        case comparison:
            com_comparison(c, n);
            return;
        case expr:
        case xor_expr:
        case and_expr:
        case shift_expr:
        case arith_expr:
        case term:
            com_binary_chain(c, n);
            return;
        case factor:
            com_factor(c, n);
            return;
        case power:
            com_power(c, n);
            return;
        case atom:
            com_atom(c, n);
            return;
        default:
            com_report_error(c, UmExc_SystemError, "com_node: unexpected node type");
            return;
        }
    }
}

void compile_node(UmCompileUnit *c, const UmNode *n) {
    com_set_line(c, n->n_lineno);
    switch (TYPE(n)) {
    case single_input:
        // While this is raised, com_expr_stmt prints the values of bare expressions and also
        // compiles bare strings, which it would otherwise drop.
        c->cu_interactive++;
        // An empty input line consists of a NEWLINE alone and compiles to nothing but the closing
        // return of None.
        if (TYPE(CHILD(n, 0)) != NEWLINE)
            com_node(c, CHILD(n, 0));
        emit_return_none(c);
        c->cu_interactive--;
        return;
    case file_input:
        // The docstring is stored from here because com_expr_stmt emits nothing for the string
        // statement itself when the loop reaches it.
        store_docstring(c, n, false);
        for (int i = 0; i < NCH(n); i++) {
            const UmNode *ch = CHILD(n, i);
            if (TYPE(ch) != ENDMARKER && TYPE(ch) != NEWLINE)
                com_node(c, ch);
        }
        emit_return_none(c);
        return;
    case eval_input:
        // The expression's value is the result, so no closing return of None follows.
        com_node(c, CHILD(n, 0));
        com_emit_byte(c, RETURN_VALUE);
        com_stack_pop(c, 1);
        return;
    case lambdef:
        compile_lambdef(c, n);
        return;
    case funcdef:
        compile_funcdef(c, n);
        return;
    case classdef:
        compile_classdef(c, n);
        return;
    // A generator expression reaches here under either node type, depending on whether it stood in
    // parentheses or as a call argument. In both, child 0 is the element and child 1 the for
    // clause.
    case testlist_gexp:
    case argument:
        c->cu_name = "<generator expression>";
        com_gen_for(c, CHILD(n, 1), CHILD(n, 0), 1);
        // Reached when the outermost loop has run out of items; the elements themselves are
        // produced inside com_gen_for.
        emit_none(c);
        com_emit_byte(c, RETURN_VALUE);
        com_stack_pop(c, 1);
        return;
    default:
        com_report_error(c, UmExc_SystemError, "compile_node: unexpected node type");
    }
}
