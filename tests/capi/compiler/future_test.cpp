// Future statements: the features collected from the leading statements,
// where the region for them ends, and what reaches the code objects.
#include "compiler_support.h"

namespace {

struct Scan {
    int ok;
    int features;
    int last_lineno;
    int found_docstring;
};

Scan scan(const char *src, int start = file_input) {
    Scan r = {0, 0, 0, 0};
    UmNode *n = parse_source(src, start);
    if (n == nullptr)
        return r;
    UmFutureFeatures *ff = UmFuture_FromNode(n, "<string>");
    UmNode_Free(n);
    if (ff == nullptr)
        return r;
    r = {1, ff->ff_features, ff->ff_last_lineno, ff->ff_found_docstring};
    UmMem_Free(ff);
    return r;
}

}  // namespace

TEST(Future, FeaturesAndRegion) {
    struct Case {
        const char *src;
        int features;
        int last_lineno;
        int docstring;
    } cases[] = {
        {"\"doc\"\nfrom __future__ import division\n", CO_FUTURE_DIVISION, 3, 1},
        {"from __future__ import division, generators\n", CO_FUTURE_DIVISION, 2, 0},
        {"from __future__ import nested_scopes as ns\n", 0, 2, 0},
        {"from __future__ import (division,\n    generators)\nx = 1\n", CO_FUTURE_DIVISION, 3,
         0},
        // One line with a future statement first closes the region after
        // that line.
        {"from __future__ import division; x = 1\n", CO_FUTURE_DIVISION, 2, 0},
        // The second string closes the region.
        {"'a'\n'b'\nfrom __future__ import division\n", 0, 2, 1},
        // A plain import closes it at its line; the later future statement
        // is the symbol-table pass's to refuse.
        {"import os\nfrom __future__ import division\n", 0, 1, 0},
        {"from os import path\nfrom __future__ import division\n", CO_FUTURE_DIVISION, 3, 0},
        // Any other statement ends the region as well.
        {"x = 1\nfrom __future__ import division\n", 0, 1, 0},
        {"f()\n", 0, 1, 0},
        {"if 1:\n    pass\n", 0, 1, 0},
        {"", 0, -1, 0},
        {"\"doc\"\n", 0, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        Scan r = scan(c.src);
        ASSERT_EQ(r.ok, 1) << take_compile_error().msg;
        EXPECT_EQ(r.features, c.features);
        EXPECT_EQ(r.last_lineno, c.last_lineno);
        EXPECT_EQ(r.found_docstring, c.docstring);
    }
    Scan single = scan("from __future__ import division\n", single_input);
    EXPECT_EQ(single.features, CO_FUTURE_DIVISION);
}

TEST(Future, RefusalsAreSyntaxErrors) {
    Scan r = scan("from __future__ import division, braces\n");
    EXPECT_EQ(r.ok, 0);
    CompileError e = take_compile_error();
    EXPECT_EQ(e.type, "SyntaxError");
    EXPECT_EQ(e.msg, "not a chance");
    EXPECT_EQ(e.lineno, 1);
    r = scan("from __future__ import (division,\n    spam)\n");
    EXPECT_EQ(r.ok, 0);
    e = take_compile_error();
    EXPECT_EQ(e.msg, "future feature spam is not defined");
    EXPECT_EQ(e.lineno, 2);
    // A refused feature among several small statements is reported as
    // such, not passed over.
    r = scan("from __future__ import division; from __future__ import braces\n");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(take_compile_error().msg, "not a chance");
}

// The feature reaches every code object of the module; the statement
// itself compiles to an ordinary import.
TEST(Future, DivisionInCode) {
    const char *src =
        "from __future__ import division\n"
        "x = a / b\n"
        "x /= c\n"
        "def f():\n"
        "    return a / b\n";
    UmRef co((UmObject *)compile_source(src));
    ASSERT_TRUE(co);
    UmCodeObject *mod = (UmCodeObject *)co.get();
    EXPECT_EQ(mod->co_flags, CO_FUTURE_DIVISION | CO_NOFREE);
    std::string dis = disassemble(mod);
    EXPECT_NE(dis.find("IMPORT_NAME 0 (__future__)"), std::string::npos) << dis;
    EXPECT_NE(dis.find("IMPORT_FROM 1 (division)"), std::string::npos) << dis;
    EXPECT_NE(dis.find("BINARY_TRUE_DIVIDE"), std::string::npos) << dis;
    EXPECT_NE(dis.find("INPLACE_TRUE_DIVIDE"), std::string::npos) << dis;
    EXPECT_EQ(dis.find("BINARY_DIVIDE"), std::string::npos) << dis;
    UmCodeObject *f = nested_code(mod, 0);
    EXPECT_EQ(f->co_flags, CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE | CO_FUTURE_DIVISION);
    EXPECT_NE(disassemble(f).find("BINARY_TRUE_DIVIDE"), std::string::npos);
}
