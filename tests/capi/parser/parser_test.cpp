// The parser engine and driver: trees of every statement and expression
// form, the implied tokens at the end of input, the error record, and the
// limits of the parser stack and of indentation.
#include <cstdio>
#include <string>
#include <vector>

#include "parser_support.h"
#include "umtest_env.h"

namespace {

// One row of a form table: a source without a final newline and the dump expected for its
// statement, which simple() wraps before the comparison.
struct FormCase {
    const char *src;
    const char *tree;  // compact dump without the file_input wrapper's ENDMARKER
};

// Wraps a statement's dump as a module holding it.
std::string module(const std::string &stmt) { return "(file_input " + stmt + " ENDMARKER:)"; }
// A module whose source ends in a newline: the driver's implied NEWLINE
// stands between the last statement and the ENDMARKER.
std::string module_nl(const std::string &stmt) { return module(stmt + " NEWLINE:"); }
// The NEWLINE sits inside simple_stmt because the sources have none of their own and the implied
// one ends the statement. For NAME:x the result is (file_input (simple_stmt NAME:x NEWLINE:)
// ENDMARKER:).
std::string simple(const std::string &expr) { return module("(simple_stmt " + expr + " NEWLINE:)"); }

// Pins the size of the grammar tables, so a grammar change has to update these counts along with
// the tree dumps below.
TEST(Grammar, RecordHasTheDerivedShape) {
    EXPECT_EQ(_UmParser_Grammar.g_ndfas, 78);
    EXPECT_EQ(_UmParser_Grammar.g_ll.ll_nlabels, 160);
    EXPECT_EQ(_UmParser_Grammar.g_start, single_input);
    for (int i = 0; i < _UmParser_Grammar.g_ndfas; i++) {
        const UmDFA &d = _UmParser_Grammar.g_dfa[i];
        // Nonterminal numbers run without gaps from 256 in table order, so the last of the 78
        // automata has type 333.
        EXPECT_EQ(d.dfa_type, 256 + i);
        EXPECT_GE(d.dfa_nstates, 2) << d.dfa_name;
        EXPECT_LE(d.dfa_nstates, 11) << d.dfa_name;
    }
    // Looks a name up by symbol number, the same call that type_name in the dump helpers depends
    // on.
    EXPECT_STREQ(UmGrammar_FindDFA(&_UmParser_Grammar, encoding_decl)->dfa_name, "encoding_decl");
}

// The generated grammar arrives with its accelerators; they must be the
// ones the run-time builder makes from the arcs, and removing them (as
// finalisation does) must leave a grammar that parses again.
TEST(Grammar, GeneratedAcceleratorsMatchTheRunTimeBuild) {
    // A reference to the shared grammar, not a copy: the removal further down changes the tables
    // that the other tests parse with, and the parse after it has to bring them back.
    UmGrammar &g = _UmParser_Grammar;
    EXPECT_EQ(g.g_accel, 1);
    // These vectors own the copied states. The arcs stay shared with the real grammar, while the
    // accelerator fields start at zero and null so that the builder has to fill them in.
    std::vector<std::vector<UmDFAState>> states(g.g_ndfas);
    std::vector<UmDFA> dfas(g.g_dfa, g.g_dfa + g.g_ndfas);
    for (int i = 0; i < g.g_ndfas; i++) {
        for (int j = 0; j < g.g_dfa[i].dfa_nstates; j++)
            states[i].push_back({g.g_dfa[i].dfa_state[j].s_narcs, g.g_dfa[i].dfa_state[j].s_arc, 0, 0, nullptr, 0});
        // Taken only once this automaton's states are all pushed, since a later push_back could
        // move the array and leave the pointer dangling.
        dfas[i].dfa_state = states[i].data();
    }
    // The final 0 marks the copy as having no accelerators yet.
    UmGrammar copy = {g.g_ndfas, dfas.data(), g.g_ll, g.g_start, 0};
    UmGrammar_AddAccelerators(&copy);
    ASSERT_EQ(copy.g_accel, 1);

    // A fatal ASSERT inside the lambda leaves only the lambda, so the test body goes on after a
    // failed comparison.
    auto compare = [&](const char *when) {
        int covered = 0;
        for (int i = 0; i < g.g_ndfas; i++) {
            for (int j = 0; j < g.g_dfa[i].dfa_nstates; j++) {
                // The builder wrote through the copy's dfa_state pointers, so its results are read
                // straight from the states vectors.
                const UmDFAState &want = states[i][j], &got = g.g_dfa[i].dfa_state[j];
                SCOPED_TRACE(std::string(when) + " " + g.g_dfa[i].dfa_name + " state " + std::to_string(j));
                // Both bounds are fatal checks because the loop below indexes the two tables with
                // a length taken from the expected state alone.
                ASSERT_EQ(got.s_lower, want.s_lower);
                ASSERT_EQ(got.s_upper, want.s_upper);
                EXPECT_EQ(got.s_accept, want.s_accept);
                ASSERT_EQ(got.s_accel == nullptr, want.s_accel == nullptr);
                // Tables start at s_lower, not at label 0: with bounds 5 and 8, entries 0 to 2
                // stand for labels 5 to 7.
                for (int k = 0; k < want.s_upper - want.s_lower; k++)
                    ASSERT_EQ(got.s_accel[k], want.s_accel[k]) << "label " << want.s_lower + k;
                covered += want.s_upper - want.s_lower;
            }
        }
        // Guards against a comparison that passes because the states have empty ranges and nothing
        // was compared.
        EXPECT_GT(covered, 1000);
    };
    compare("generated");

    UmGrammar_RemoveAccelerators(&g);
    EXPECT_EQ(g.g_accel, 0);
    EXPECT_EQ(g.g_dfa[0].dfa_state[0].s_accel, nullptr);
    // This parse is what rebuilds the accelerators. It has to come before the g_accel check and
    // the second comparison.
    EXPECT_EQ(parse_dump("x = 1"), simple("(expr_stmt NAME:x EQUAL:= NUMBER:1)"));
    EXPECT_EQ(g.g_accel, 1);
    compare("rebuilt");

    // The copy is stripped last because both comparisons read its tables. The states themselves
    // belong to the vectors.
    UmGrammar_RemoveAccelerators(&copy);
    EXPECT_EQ(copy.g_accel, 0);
    EXPECT_EQ(states[0][0].s_accel, nullptr);
}

// Precedence levels with a single child vanish from the dump, so only the operators really present
// show up. In -x ** -y the power node lies inside the outer factor, which shows that ** binds
// tighter than the minus on its left.
TEST(Parser, ExpressionForms) {
    const FormCase cases[] = {
        {"x", "NAME:x"},
        {"a < b < c", "(comparison NAME:a LESS:< NAME:b LESS:< NAME:c)"},
        {"a is not b", "(comparison NAME:a (comp_op NAME:is NAME:not) NAME:b)"},
        {"a not in b", "(comparison NAME:a (comp_op NAME:not NAME:in) NAME:b)"},
        {"a <> b", "(comparison NAME:a NOTEQUAL:<> NAME:b)"},
        {"not a or b and c", "(test (not_test NAME:not NAME:a) NAME:or (and_test NAME:b NAME:and NAME:c))"},
        {"a | b ^ c & d << e + f * g // h % i",
         "(expr NAME:a VBAR:| (xor_expr NAME:b CIRCUMFLEX:^ (and_expr NAME:c AMPER:& (shift_expr NAME:d "
         "LEFTSHIFT:<< (arith_expr NAME:e PLUS:+ (term NAME:f STAR:* NAME:g DOUBLESLASH:// NAME:h PERCENT:% "
         "NAME:i))))))"},
        {"-x ** -y", "(factor MINUS:- (power NAME:x DOUBLESTAR:** (factor MINUS:- NAME:y)))"},
        {"~+x", "(factor TILDE:~ (factor PLUS:+ NAME:x))"},
        {"f(a=1, *b, **c)",
         "(power NAME:f (trailer LPAR:( (arglist (argument NAME:a EQUAL:= NUMBER:1) COMMA:, STAR:* NAME:b "
         "COMMA:, DOUBLESTAR:** NAME:c) RPAR:)))"},
        {"f(x for x in y)",
         "(power NAME:f (trailer LPAR:( (argument NAME:x (gen_for NAME:for NAME:x NAME:in NAME:y)) RPAR:)))"},
        {"x[...]", "(power NAME:x (trailer LSQB:[ (subscript DOT:. DOT:. DOT:.) RSQB:]))"},
        {"x[. . .]", "(power NAME:x (trailer LSQB:[ (subscript DOT:. DOT:. DOT:.) RSQB:]))"},
        {"x[1:2, ::3]",
         "(power NAME:x (trailer LSQB:[ (subscriptlist (subscript NUMBER:1 COLON:: NUMBER:2) COMMA:, "
         "(subscript COLON:: (sliceop COLON:: NUMBER:3))) RSQB:]))"},
        {"a.b.c", "(power NAME:a (trailer DOT:. NAME:b) (trailer DOT:. NAME:c))"},
        {"`a, b`", "(atom BACKQUOTE:` (testlist1 NAME:a COMMA:, NAME:b) BACKQUOTE:`)"},
        {"'abc' \"def\"", "(atom STRING:'abc' STRING:\"def\")"},
        {"[x for x in y if x]",
         "(atom LSQB:[ (listmaker NAME:x (list_for NAME:for NAME:x NAME:in NAME:y (list_if NAME:if "
         "NAME:x))) RSQB:])"},
        {"[1, 2,]", "(atom LSQB:[ (listmaker NUMBER:1 COMMA:, NUMBER:2 COMMA:,) RSQB:])"},
        {"(x for x in y)", "(atom LPAR:( (testlist_gexp NAME:x (gen_for NAME:for NAME:x NAME:in NAME:y)) RPAR:))"},
        {"()", "(atom LPAR:( RPAR:))"},
        {"{1: 2, 3: 4}", "(atom LBRACE:{ (dictmaker NUMBER:1 COLON:: NUMBER:2 COMMA:, NUMBER:3 COLON:: NUMBER:4) RBRACE:})"},
        {"lambda *a: 0", "(lambdef NAME:lambda (varargslist STAR:* NAME:a) COLON:: NUMBER:0)"},
        {"lambda: 0", "(lambdef NAME:lambda COLON:: NUMBER:0)"},
        {"a, b", "(testlist NAME:a COMMA:, NAME:b)"},
    };
    for (const FormCase &c : cases)
        EXPECT_EQ(parse_dump(c.src), simple(c.tree)) << c.src;
}

// A bare print, pass or return dumps as its keyword alone, because its statement node has one
// child. Trailing commas stay in the tree, as in print a, where the comma is the last child.
TEST(Parser, SimpleStatementForms) {
    const FormCase cases[] = {
        {"x = 1", "(expr_stmt NAME:x EQUAL:= NUMBER:1)"},
        {"a = b = c", "(expr_stmt NAME:a EQUAL:= NAME:b EQUAL:= NAME:c)"},
        {"x //= 1", "(expr_stmt NAME:x DOUBLESLASHEQUAL://= NUMBER:1)"},
        {"print", "NAME:print"},
        {"print >>f", "(print_stmt NAME:print RIGHTSHIFT:>> NAME:f)"},
        {"print >>f, a, b,", "(print_stmt NAME:print RIGHTSHIFT:>> NAME:f COMMA:, NAME:a COMMA:, NAME:b COMMA:,)"},
        {"print a,", "(print_stmt NAME:print NAME:a COMMA:,)"},
        {"del a, b[1]", "(del_stmt NAME:del (exprlist NAME:a COMMA:, (power NAME:b (trailer LSQB:[ NUMBER:1 RSQB:]))))"},
        {"pass", "NAME:pass"},
        {"return", "NAME:return"},
        {"return a, b", "(return_stmt NAME:return (testlist NAME:a COMMA:, NAME:b))"},
        {"yield x", "(yield_stmt NAME:yield NAME:x)"},
        {"raise E, v, t", "(raise_stmt NAME:raise NAME:E COMMA:, NAME:v COMMA:, NAME:t)"},
        {"import a.b as c, d",
         "(import_name NAME:import (dotted_as_names (dotted_as_name (dotted_name NAME:a DOT:. NAME:b) "
         "NAME:as NAME:c) COMMA:, NAME:d))"},
        {"from m import (a, b,)",
         "(import_from NAME:from NAME:m NAME:import LPAR:( (import_as_names NAME:a COMMA:, NAME:b COMMA:,) RPAR:))"},
        {"from m import *", "(import_from NAME:from NAME:m NAME:import STAR:*)"},
        {"from m import a as b", "(import_from NAME:from NAME:m NAME:import (import_as_name NAME:a NAME:as NAME:b))"},
        {"global a, b", "(global_stmt NAME:global NAME:a COMMA:, NAME:b)"},
        {"exec c in g, l", "(exec_stmt NAME:exec NAME:c NAME:in NAME:g COMMA:, NAME:l)"},
        {"assert x, \"m\"", "(assert_stmt NAME:assert NAME:x COMMA:, STRING:\"m\")"},
    };
    for (const FormCase &c : cases)
        EXPECT_EQ(parse_dump(c.src), simple(c.tree)) << c.src;
    // Both statements share one simple_stmt, and the last semicolon stays as a child before the
    // NEWLINE.
    EXPECT_EQ(parse_dump("a; b;"), module("(simple_stmt NAME:a SEMI:; NAME:b SEMI:; NEWLINE:)"));
}

// These sources end in a newline, so the expected trees use module_nl with its extra NEWLINE
// before the ENDMARKER.
TEST(Parser, CompoundStatementForms) {
    const std::string pass = "(simple_stmt NAME:pass NEWLINE:)";
    // An indented suite has four children here and keeps its name. A body on the same line as the
    // colon is a suite with one child, which collapses to its simple_stmt.
    const std::string block = "(suite NEWLINE: INDENT: " + pass + " DEDENT:)";
    EXPECT_EQ(parse_dump("if a: pass\nelif b: pass\nelse: pass\n"),
              module_nl("(if_stmt NAME:if NAME:a COLON:: " + pass + " NAME:elif NAME:b COLON:: " + pass +
                     " NAME:else COLON:: " + pass + ")"));
    EXPECT_EQ(parse_dump("while 1: break\nelse: continue\n"),
              module_nl("(while_stmt NAME:while NUMBER:1 COLON:: (simple_stmt NAME:break NEWLINE:) NAME:else "
                     "COLON:: (simple_stmt NAME:continue NEWLINE:))"));
    EXPECT_EQ(parse_dump("for i, j in x: pass\n"),
              module_nl("(for_stmt NAME:for (exprlist NAME:i COMMA:, NAME:j) NAME:in NAME:x COLON:: " + pass + ")"));
    EXPECT_EQ(parse_dump("try:\n  pass\nexcept E, e:\n  pass\nelse:\n  pass\n"),
              module_nl("(try_stmt NAME:try COLON:: " + block + " (except_clause NAME:except NAME:E COMMA:, NAME:e) COLON:: " +
                     block + " NAME:else COLON:: " + block + ")"));
    EXPECT_EQ(parse_dump("try: pass\nfinally: pass\n"),
              module_nl("(try_stmt NAME:try COLON:: " + pass + " NAME:finally COLON:: " + pass + ")"));
    // With a single decorator the enclosing list node has one child and drops out, leaving the
    // decorator directly under funcdef.
    EXPECT_EQ(parse_dump("@d\ndef f(a, b=1, *c, **d): return a\n"),
              module_nl("(funcdef (decorator AT:@ NAME:d NEWLINE:) NAME:def NAME:f (parameters LPAR:( (varargslist "
                     "NAME:a COMMA:, NAME:b EQUAL:= NUMBER:1 COMMA:, STAR:* NAME:c COMMA:, DOUBLESTAR:** NAME:d) "
                     "RPAR:)) COLON:: (simple_stmt (return_stmt NAME:return NAME:a) NEWLINE:))"));
    EXPECT_EQ(parse_dump("def f((a, b)): pass\n"),
              module_nl("(funcdef NAME:def NAME:f (parameters LPAR:( (fpdef LPAR:( (fplist NAME:a COMMA:, NAME:b) "
                     "RPAR:)) RPAR:)) COLON:: " + pass + ")"));
    EXPECT_EQ(parse_dump("class C(B): pass\n"),
              module_nl("(classdef NAME:class NAME:C LPAR:( NAME:B RPAR:) COLON:: " + pass + ")"));
}

// Each source splits into valid tokens, so the refusal has to come from the grammar and gives
// E_SYNTAX, not a tokenizer code.
TEST(Parser, RejectedForms) {
    const char *bad[] = {
        "def f(**c, *b): pass\n", "f(*b, a)\n", "import (a)\n", "``\n", "x = yield y\n",
        "print >>f,\n", "print = 1\n", "x = )\n",
    };
    for (const char *src : bad) {
        // A new record for each source, freed at the end of the pass, so no text or code carries
        // over from the previous one.
        UmParseErrorDetail err;
        EXPECT_EQ(parse_dump(src, file_input, &err), "") << src;
        EXPECT_EQ(err.error, E_SYNTAX) << src;
        free_error(err);
    }
}

TEST(Parser, FullDumpKeepsTypesTextsAndLines) {
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseString("if x:\n    y = 'a'\n", &_UmParser_Grammar, file_input, &err);
    ASSERT_NE(n, nullptr);
    // Nonterminals carry the line of the token that opened them.
    std::string d = full_dump(n);
    // The search matches any part of the dump, so the six spaces demand a depth of at least three
    // and not exactly three.
    EXPECT_NE(d.find("      NAME 'if' 1\n"), std::string::npos) << d;
    EXPECT_NE(d.find("INDENT 2\n"), std::string::npos) << d;
    // The doubled quotes are right: full_dump puts quotes around the text, and the literal's own
    // quotes are part of that text.
    EXPECT_NE(d.find("STRING ''a'' 2\n"), std::string::npos) << d;
    EXPECT_EQ(d.substr(0, 13), "file_input 0\n");
    UmNode_Free(n);
}

// Empty input gives a lone ENDMARKER with no NEWLINE. The tree is read directly, since dump would
// collapse file_input into its only child.
TEST(Parser, EndOfInputImpliesNewlineAndDedent) {
    UmParseErrorDetail empty;
    UmNode *n = UmParser_ParseString("", &_UmParser_Grammar, file_input, &empty);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(TYPE(n), file_input);
    ASSERT_EQ(NCH(n), 1);
    EXPECT_EQ(TYPE(CHILD(n, 0)), ENDMARKER);
    UmNode_Free(n);
    EXPECT_EQ(parse_dump("x = 1"), simple("(expr_stmt NAME:x EQUAL:= NUMBER:1)"));
    EXPECT_NE(parse_dump("if x:\n    pass"), "");
    UmParseErrorDetail err;
    // The same source parsed on the line before. With this flag the open block is not closed at
    // the end of input, so the parse fails.
    EXPECT_EQ(parse_dump("if x:\n    pass", file_input, &err, UMPARSE_DONT_IMPLY_DEDENT), "");
    EXPECT_EQ(err.error, E_SYNTAX);
    free_error(err);
}

TEST(Parser, SingleAndEvalInput) {
    // The statement is the only child of single_input, so that name disappears, and no ENDMARKER
    // is part of the tree.
    EXPECT_EQ(parse_dump("x = 1\n", single_input), "(simple_stmt (expr_stmt NAME:x EQUAL:= NUMBER:1) NEWLINE:)");
    // A blank line gives no token, so one NEWLINE comes from the source and the other is the
    // implied one.
    EXPECT_EQ(parse_dump("1 + 2\n\n", eval_input), "(eval_input (arith_expr NUMBER:1 PLUS:+ NUMBER:2) NEWLINE: NEWLINE: ENDMARKER:)");
}

TEST(Parser, ErrorRecord) {
    struct ErrCase {
        const char *src;
        // The offset is the position where the offending token ends: in "x = )" the parenthesis is
        // the fifth character. The token and expected fields are -1 when the tokenizer itself
        // failed, and expected is also -1 where no single token is named.
        int error, lineno, offset, token, expected;
        const char *text;
    };
    const ErrCase cases[] = {
        {"x = (", E_EOF, 1, 5, NEWLINE, -1, "x = ("},
        {"x = 1\ny = (", E_SYNTAX, 2, 5, NEWLINE, -1, "y = ("},
        {"if x:\npass\n", E_SYNTAX, 2, 4, NAME, INDENT, "pass\n"},
        {"  x = 1\n", E_SYNTAX, 1, 2, INDENT, -1, "  x = 1\n"},
        {"x = )\ny\n", E_SYNTAX, 1, 5, RPAR, -1, "x = )\n"},
        {"x = '\ny\n", E_EOLS, 1, 5, -1, -1, "x = '\n"},
        {"x = '''\ny\n", E_EOFS, 2, 10, -1, -1, "x = '''\ny\n"},
        {"x = 09\n", E_TOKEN, 1, 6, -1, -1, "x = 09\n"},
        {"x = 1 \\ y\n", E_TOKEN, 1, 10, -1, -1, "x = 1 \\ y\n"},
        {"if x:\n    a\n  b\n", E_DEDENT, 3, 4, -1, -1, "  b\n"},
    };
    for (const ErrCase &c : cases) {
        UmParseErrorDetail err;
        EXPECT_EQ(parse_dump(c.src, file_input, &err), "") << c.src;
        EXPECT_EQ(err.error, c.error) << c.src;
        EXPECT_EQ(err.lineno, c.lineno) << c.src;
        EXPECT_EQ(err.offset, c.offset) << c.src;
        EXPECT_EQ(err.token, c.token) << c.src;
        EXPECT_EQ(err.expected, c.expected) << c.src;
        EXPECT_STREQ(err.text ? err.text : "", c.text) << c.src;
        // parse_dump passes no file name, so the record has none.
        EXPECT_EQ(err.filename, nullptr);
        free_error(err);
    }
}

TEST(Parser, StackLimitIsThirtyFourParentheses) {
    // nested(2) gives "x = ((1))" and a newline. The temporary string lives until the whole
    // expression ends, so its c_str() stays valid during the parse.
    auto nested = [](int depth) { return "x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n"; };
    EXPECT_NE(parse_dump(nested(34).c_str()), "");
    UmParseErrorDetail err;
    // The overflow is also reported on stderr, so capture starts just before the failing parse and
    // the message is compared in full.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_dump(nested(35).c_str(), file_input, &err), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "s_push: parser stack overflow\n");
    EXPECT_EQ(err.error, E_NOMEM);
    free_error(err);
}

TEST(Parser, IndentationLimitIsNinetyNineLevels) {
    // Each header is indented one space more than the one before, so nested(2) has headers at
    // columns 0 and 1 and pass at column 2.
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; i++)
            s += std::string(i, ' ') + "if x:\n";
        return s + std::string(levels, ' ') + "pass\n";
    };
    EXPECT_NE(parse_dump(nested(99).c_str()), "");
    UmParseErrorDetail err;
    EXPECT_EQ(parse_dump(nested(100).c_str(), file_input, &err), "");
    EXPECT_EQ(err.error, E_TOODEEP);
    EXPECT_EQ(err.lineno, 101);
    free_error(err);
}

// Adds children one at a time, so the child array has to grow repeatedly. The index doubles as the
// line number, which shows that the last child is still in its place afterwards.
TEST(Parser, NodeChildCapacity) {
    UmNode *n = UmNode_New(file_input);
    ASSERT_NE(n, nullptr);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(UmNode_AddChild(n, NAME, nullptr, i), 0);
    EXPECT_EQ(NCH(n), 300);
    EXPECT_EQ(CHILD(n, 299)->n_lineno, 299);
    UmNode_Free(n);
}

TEST(Parser, CodingDeclarationWrapsTheTree) {
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseString("# -*- coding: latin-1 -*-\nx = 1\n", &_UmParser_Grammar, file_input, &err);
    ASSERT_NE(n, nullptr);
    // The declaration adds a node above file_input whose text is the normalised encoding name, not
    // the latin-1 written in the source. Code that expects file_input at the root has to step down
    // one level first.
    EXPECT_EQ(TYPE(n), encoding_decl);
    EXPECT_STREQ(STR(n), "iso-8859-1");
    ASSERT_EQ(NCH(n), 1);
    EXPECT_EQ(TYPE(CHILD(n, 0)), file_input);
    UmNode_Free(n);
}

TEST(Parser, FileInputAndFileNames) {
    char path[] = "/tmp/umparserXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so the later fclose closes both.
    FILE *fp = fdopen(fd, "w+");
    fputs("def f():\r\n    return 1\r\nx = f()", fp);  // CR LF, no final newline
    // A stream opened for update needs a repositioning call between writing and reading, and the
    // parser has to start at the first byte.
    rewind(fp);
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseFile(fp, "t.um", &_UmParser_Grammar, file_input, nullptr, nullptr, &err);
    ASSERT_NE(n, nullptr);
    // Lines read from a file get their missing newline, so the last statement has its own NEWLINE
    // and the implied one follows. The same text parsed from a string would have only the first.
    EXPECT_EQ(dump(n),
              "(file_input (funcdef NAME:def NAME:f (parameters LPAR:( RPAR:)) COLON:: (suite NEWLINE: INDENT: "
              "(simple_stmt (return_stmt NAME:return NUMBER:1) NEWLINE:) DEDENT:)) (simple_stmt (expr_stmt NAME:x "
              "EQUAL:= (power NAME:f (trailer LPAR:( RPAR:)))) NEWLINE:) NEWLINE: ENDMARKER:)");
    UmNode_Free(n);
    fclose(fp);
    unlink(path);

    // A dollar sign is tokenized as a plain OP, which the grammar refuses. That makes it a short
    // way to get a filled record and check that the given file name reaches it.
    EXPECT_EQ(UmParser_ParseStringFlagsFilename("$\n", "named.um", &_UmParser_Grammar, file_input, &err, 0),
              nullptr);
    EXPECT_STREQ(err.filename, "named.um");
    free_error(err);
}

}  // namespace
