// The symbol-table pass and its entry objects: scopes, name flags,
// parameters, free-name propagation, and the warnings of the pass.
#include "compiler_support.h"

#include "symtable.h"

namespace {

// The table of a source, freed with its future record.
struct Table {
    UmSymtable *st = nullptr;
    explicit Table(const char *src, int start = file_input) {
        UmNode *n = parse_source(src, start);
        if (n == nullptr)
            return;
        st = UmNode_CompileSymtable(n, "<string>");
        UmNode_Free(n);
    }
    ~Table() {
        if (st != nullptr) {
            UmMem_Free(st->st_future);
            UmSymtable_Free(st);
        }
    }
    // The entry with the given id (borrowed): the module is 0, the other
    // scopes count from 1 in the order they are entered.
    UmSymtableEntryObject *entry(int id) const {
        UmRef k(UmInt_FromLong(id));
        UmObject *e = UmDict_GetItem(st->st_symbols, k.get());
        if (e == nullptr)
            ADD_FAILURE() << "no scope " << id;
        return (UmSymtableEntryObject *)e;
    }
};

// The flags of a name in a scope, -1 when absent.
int flags_of(UmSymtableEntryObject *ste, const char *name) {
    UmObject *v = UmDict_GetItemString(ste->ste_symbols, name);
    return v != nullptr ? (int)UmInt_AS_LONG(v) : -1;
}

std::string attr(UmSymtableEntryObject *ste, const char *name) {
    UmRef v(UmObject_GetAttrString((UmObject *)ste, name));
    if (!v) {
        UmErr_Clear();
        return "<missing>";
    }
    return um_repr(v.get());
}

}  // namespace

TEST(Symtable, ModuleEntryAndItsAttributes) {
    Table t("x = 1\ndef f(a):\n    return a + x\n");
    ASSERT_NE(t.st, nullptr);
    EXPECT_EQ(UmDict_Size(t.st->st_symbols), 2);
    UmSymtableEntryObject *mod = t.entry(0);
    EXPECT_EQ(attr(mod, "name"), "'global'");
    EXPECT_EQ(attr(mod, "id"), "0");
    EXPECT_EQ(attr(mod, "type"), "3");
    EXPECT_EQ(attr(mod, "lineno"), "0");
    EXPECT_EQ(attr(mod, "optimized"), "0");
    EXPECT_EQ(attr(mod, "nested"), "0");
    EXPECT_EQ(attr(mod, "varnames"), "[]");
    EXPECT_EQ(flags_of(mod, "x"), DEF_LOCAL);
    EXPECT_EQ(flags_of(mod, "f"), DEF_LOCAL);
    EXPECT_EQ(um_repr((UmObject *)mod), "<symtable entry global(0), line 0>");

    UmSymtableEntryObject *f = t.entry(1);
    EXPECT_EQ(attr(f, "name"), "'f'");
    EXPECT_EQ(attr(f, "type"), "1");
    EXPECT_EQ(attr(f, "lineno"), "2");
    EXPECT_EQ(attr(f, "varnames"), "['a']");
    EXPECT_EQ(flags_of(f, "a"), DEF_PARAM | USE);
    // A module-level function's free name stays free; the compiler makes
    // it an implicit global.
    EXPECT_EQ(flags_of(f, "x"), USE);
    EXPECT_EQ(um_repr((UmObject *)f), "<symtable entry f(1), line 2>");
    ASSERT_EQ(UmList_GET_SIZE(mod->ste_children), 1);
    EXPECT_EQ(UmList_GET_ITEM(mod->ste_children, 0), (UmObject *)f);
    // No constructor for scripts; attributes are read-only.
    EXPECT_EQ(UmObject_SetAttrString((UmObject *)f, "name", Um_None), -1);
    UmErr_Clear();
}

TEST(Symtable, EntriesOutliveTheTable) {
    UmNode *n = parse_source("def f(): pass\n");
    ASSERT_NE(n, nullptr);
    UmSymtable *st = UmNode_CompileSymtable(n, "<string>");
    UmNode_Free(n);
    ASSERT_NE(st, nullptr);
    UmRef symbols(st->st_symbols);
    Um_INCREF(symbols.get());
    UmMem_Free(st->st_future);
    UmSymtable_Free(st);
    UmRef k(UmInt_FromLong(1));
    auto *f = (UmSymtableEntryObject *)UmDict_GetItem(symbols.get(), k.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ste_table, nullptr);
    EXPECT_EQ(attr(f, "name"), "'f'");
}

TEST(Symtable, Parameters) {
    Table t("def f((a, b), c, *d, **e): pass\nlambda x, (y, (z,)): 0\n");
    ASSERT_NE(t.st, nullptr);
    UmSymtableEntryObject *f = t.entry(1);
    // Tuple parameters by the hidden name of their position, then the
    // names inside them after all top-level parameters.
    EXPECT_EQ(attr(f, "varnames"), "['.0', 'c', 'd', 'e', 'a', 'b']");
    EXPECT_EQ(flags_of(f, ".0"), DEF_PARAM);
    EXPECT_EQ(flags_of(f, "a"), DEF_PARAM | DEF_INTUPLE);
    EXPECT_EQ(flags_of(f, "d"), DEF_PARAM | DEF_STAR);
    EXPECT_EQ(flags_of(f, "e"), DEF_PARAM | DEF_DOUBLESTAR);
    UmSymtableEntryObject *lam = t.entry(2);
    EXPECT_EQ(attr(lam, "name"), "'lambda'");
    EXPECT_EQ(attr(lam, "varnames"), "['x', '.2', 'y', 'z']");
    // None inside a tuple parameter is left to code generation.
    Table ok("def f((a, None)): pass\n");
    EXPECT_NE(ok.st, nullptr);
}

TEST(Symtable, FreeNamesAcrossScopes) {
    // x bound in f and used in g: a cell of f, free in g.
    Table t("def f():\n    x = 1\n    def g():\n        return x\n");
    ASSERT_NE(t.st, nullptr);
    UmSymtableEntryObject *f = t.entry(1), *g = t.entry(2);
    EXPECT_EQ(flags_of(f, "x"), DEF_LOCAL | DEF_FREE);
    EXPECT_EQ(flags_of(g, "x"), USE);
    EXPECT_EQ(f->ste_child_free, 1);
    EXPECT_EQ(attr(g, "nested"), "1");

    // Class scopes are skipped: the method's x is a global.
    Table c("class C:\n    x = 1\n    def m(self):\n        return x\n");
    ASSERT_NE(c.st, nullptr);
    EXPECT_EQ(flags_of(c.entry(1), "x"), DEF_LOCAL);
    EXPECT_EQ(flags_of(c.entry(2), "x"), USE | DEF_FREE_GLOBAL);

    // Declared global in the enclosing function: global in the child.
    Table gl("def f():\n    global x\n    def g():\n        return x\n");
    ASSERT_NE(gl.st, nullptr);
    EXPECT_EQ(flags_of(gl.entry(2), "x"), USE | DEF_FREE_GLOBAL);

    // A nested scope passes the name up: free in the middle function,
    // a cell where it is bound.
    Table three("def f(a):\n    def g():\n        def h():\n            return a\n");
    ASSERT_NE(three.st, nullptr);
    EXPECT_EQ(flags_of(three.entry(1), "a"), DEF_PARAM | DEF_FREE);
    EXPECT_EQ(flags_of(three.entry(2), "a"), DEF_FREE);
    EXPECT_EQ(flags_of(three.entry(3), "a"), USE);

    // In a class inside a function, a method's free name is marked in the
    // class too.
    Table cls("def f():\n    x = 1\n    class C:\n        def m(self): return x\n");
    ASSERT_NE(cls.st, nullptr);
    EXPECT_EQ(flags_of(cls.entry(2), "x"), DEF_FREE_CLASS);
}

TEST(Symtable, ComprehensionsAndGeneratorExpressions) {
    Table t("[x for x in y]\n[[a for a in b] for c in d]\n");
    ASSERT_NE(t.st, nullptr);
    UmSymtableEntryObject *mod = t.entry(0);
    EXPECT_EQ(flags_of(mod, "_[1]"), DEF_LOCAL);
    EXPECT_EQ(flags_of(mod, "_[2]"), DEF_LOCAL);
    EXPECT_EQ(flags_of(mod, "x"), DEF_LOCAL | USE);
    EXPECT_EQ(flags_of(mod, "y"), USE);
    EXPECT_EQ(mod->ste_tmpname, 0);

    Table g("(x for x in y)\n");
    ASSERT_NE(g.st, nullptr);
    UmSymtableEntryObject *ge = g.entry(1);
    EXPECT_EQ(attr(ge, "name"), "'<genexpr>'");
    EXPECT_EQ(attr(ge, "type"), "1");
    EXPECT_EQ(attr(ge, "varnames"), "['[outmost-iterable]']");
    EXPECT_EQ(ge->ste_generator, 2);
    EXPECT_EQ(flags_of(ge, "y"), -1);
    EXPECT_EQ(flags_of(g.entry(0), "y"), USE);
    EXPECT_EQ(flags_of(ge, "[outmost-iterable]"), DEF_PARAM | USE);
}

TEST(Symtable, GeneratorsAndOptimisation) {
    // Dead code still makes a generator; code in nested blocks does not.
    Table t("def f():\n    if 0:\n        yield 1\ndef g():\n    def h(): yield 1\n");
    ASSERT_NE(t.st, nullptr);
    EXPECT_EQ(t.entry(1)->ste_generator, 1);
    EXPECT_EQ(t.entry(2)->ste_generator, 0);
    EXPECT_EQ(t.entry(3)->ste_generator, 1);

    Table e("def f():\n    exec 'x'\n    def g():\n        return x\n");
    ASSERT_NE(e.st, nullptr);
    UmSymtableEntryObject *f = e.entry(1);
    EXPECT_EQ(attr(f, "optimized"), "6");
    EXPECT_EQ(f->ste_child_free, 1);
    EXPECT_EQ(f->ste_opt_lineno, 2);
    Table q("def f():\n    exec 'x' in {}\n");
    ASSERT_NE(q.st, nullptr);
    EXPECT_EQ(attr(q.entry(1), "optimized"), "2");

    testing::internal::CaptureStderr();
    Table s("def f():\n    from os import *\n");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(s.st, nullptr);
    EXPECT_EQ(attr(s.entry(1), "optimized"), "1");
    EXPECT_NE(err.find("import * only allowed at module level"), std::string::npos) << err;
}

// A global statement warns about earlier uses or bindings of the name,
// not about its first declaration.
TEST(Symtable, GlobalWarnings) {
    struct Case {
        const char *src;
        const char *warning;  // "" for none
    } cases[] = {
        {"global x\nx = 1\n", ""},
        {"global x\nglobal x\n", ""},
        {"def f():\n    global y\n    y = 2\n", ""},
        {"x = 1\nglobal x\n", "name 'x' is assigned to before global declaration"},
        {"print x\nglobal x\n", "name 'x' is used prior to global declaration"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        testing::internal::CaptureStderr();
        Table t(c.src);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(t.st, nullptr);
        if (*c.warning == '\0')
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    }
    Table t("def f():\n    global g\n");
    ASSERT_NE(t.st, nullptr);
    EXPECT_EQ(flags_of(t.entry(1), "g"), DEF_GLOBAL);
    // The module sees every name declared global anywhere.
    EXPECT_EQ(flags_of(t.entry(0), "g"), DEF_GLOBAL);
}

TEST(Symtable, PrivateNamesAreMangled) {
    Table t("class Counter:\n    __count = 0\n    __init__ = 1\nclass __:\n    __x = 1\n");
    ASSERT_NE(t.st, nullptr);
    EXPECT_EQ(flags_of(t.entry(1), "_Counter__count"), DEF_LOCAL);
    EXPECT_EQ(flags_of(t.entry(1), "__init__"), DEF_LOCAL);
    EXPECT_EQ(flags_of(t.entry(2), "__x"), DEF_LOCAL);
}

// A source with a coding declaration comes wrapped in an encoding_decl
// node; the scopes start below it.
TEST(Symtable, CodingDeclarationRoot) {
    Table t("# -*- coding: latin-1 -*-\nx = 1\n");
    ASSERT_NE(t.st, nullptr);
    UmSymtableEntryObject *mod = t.entry(0);
    EXPECT_EQ(attr(mod, "type"), "3");
    EXPECT_EQ(flags_of(mod, "x"), DEF_LOCAL);
}

TEST(Symtable, ConditionsWithBadLiteralsAnswerNotFalse) {
    // The constant test of the pass must not leave the literal's error.
    Table t("if '\\x':\n    y = 1\n");
    ASSERT_NE(t.st, nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(flags_of(t.entry(0), "y"), DEF_LOCAL);
    // A false constant hides its suite from the pass.
    Table f("if 0:\n    y = 1\nelif '':\n    z = 1\n");
    ASSERT_NE(f.st, nullptr);
    EXPECT_EQ(flags_of(f.entry(0), "y"), -1);
    EXPECT_EQ(flags_of(f.entry(0), "z"), -1);
}

// Nested scopes in assignment targets, for and except clauses are numbered
// in the order the code evaluates them, so the second walk finds the right
// entry for each.
TEST(Symtable, ScopesInTargetsFollowEvaluationOrder) {
    const char *srcs[] = {
        "x[lambda a: a] = lambda: b\n",
        "for x[lambda a: a] in (lambda: b)(): pass\n",
        "[1 for x[lambda a: a] in (lambda: b)()]\n",
        "list(1 for y in z for x[lambda a: a] in (lambda: b)())\n",
        "try:\n    pass\nexcept (lambda: b)(), x[lambda a: a]:\n    pass\n",
        "(lambda: b)()[lambda a: a] = 1\n",
    };
    for (const char *src : srcs) {
        SCOPED_TRACE(src);
        UmRef co((UmObject *)compile_source(src));
        ASSERT_TRUE(co) << take_compile_error().msg;
        // The value's lambda (using b) comes before the target's (using a).
        std::string dis = disassemble((UmCodeObject *)co.get());
        UmCodeObject *outer = (UmCodeObject *)co.get();
        if (strstr(src, "list(") != nullptr)
            outer = nested_code(outer, 0);
        UmCodeObject *first = nested_code(outer, 0);
        UmCodeObject *second = nested_code(outer, 1);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(field_repr(first, "co_names"), "('b',)");
        EXPECT_EQ(field_repr(second, "co_varnames"), "('a',)");
    }
}
