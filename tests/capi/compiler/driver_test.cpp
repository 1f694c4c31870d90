// The compile driver: compiler flags in and out, source encodings, the
// optimisation levels, large tables with EXTENDED_ARG, code-object fields,
// and what the driver promises about the tree and single input.
#include "compiler_support.h"

#include "opcode.h"

TEST(Driver, FlagsRecordCollectsFutureFeatures) {
    UmCompilerFlags cf = {0};
    UmRef co((UmObject *)compile_source("from __future__ import division\n", single_input, &cf));
    ASSERT_TRUE(co);
    EXPECT_EQ(cf.cf_flags, CO_FUTURE_DIVISION);
    // A later statement compiled with the same record keeps the feature.
    co.reset((UmObject *)compile_source("x = a / b\n", single_input, &cf));
    ASSERT_TRUE(co);
    EXPECT_NE(disassemble((UmCodeObject *)co.get()).find("BINARY_TRUE_DIVIDE"),
              std::string::npos);
    EXPECT_EQ(((UmCodeObject *)co.get())->co_flags & CO_FUTURE_DIVISION, CO_FUTURE_DIVISION);
    // Without the record the same source divides classically.
    co.reset((UmObject *)compile_source("x = a / b\n", single_input));
    EXPECT_NE(disassemble((UmCodeObject *)co.get()).find("BINARY_DIVIDE"), std::string::npos);
}

TEST(Driver, NestedBlocksInheritDivisionOnly) {
    UmCompilerFlags cf = {CO_FUTURE_DIVISION | CO_GENERATOR_ALLOWED};
    UmRef co((UmObject *)compile_source("def f():\n    return a / b\n", file_input, &cf));
    ASSERT_TRUE(co);
    UmCodeObject *mod = (UmCodeObject *)co.get();
    EXPECT_EQ(mod->co_flags, CO_FUTURE_DIVISION | CO_GENERATOR_ALLOWED | CO_NOFREE);
    UmCodeObject *f = nested_code(mod, 0);
    EXPECT_EQ(f->co_flags, CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE | CO_FUTURE_DIVISION);
}

TEST(Driver, SourceEncodings) {
    // A unicode source handed to compile() arrives as UTF-8 with the flag:
    // byte strings keep their UTF-8 bytes, and the flag reaches co_flags.
    UmCompilerFlags cf = {UMCF_SOURCE_IS_UTF8};
    UmRef co((UmObject *)compile_source("'\xc3\xa9', u'\xc3\xa9'\n", eval_input, &cf));
    ASSERT_TRUE(co);
    UmCodeObject *c = (UmCodeObject *)co.get();
    EXPECT_EQ(field_repr(c, "co_consts"),
              "('\\xc3\\xa9', u'\\xe9', ('\\xc3\\xa9', u'\\xe9'))");
    EXPECT_EQ(c->co_flags, UMCF_SOURCE_IS_UTF8 | CO_NOFREE);

    // A coding declaration: byte strings are re-encoded to the source
    // encoding, unicode literals decoded from it.
    co.reset((UmObject *)compile_source("# -*- coding: latin-1 -*-\nx = '\xe9', u'\xe9'\n"));
    ASSERT_TRUE(co);
    EXPECT_EQ(field_repr((UmCodeObject *)co.get(), "co_consts"),
              "('\\xe9', u'\\xe9', None, ('\\xe9', u'\\xe9'))");

    // In UTF-8 source, a backslash before a non-ASCII character stays a
    // backslash.
    co.reset((UmObject *)compile_source("# coding: utf-8\nx = u'\\\xc3\xa9', '\\\xc3\xa9'\n"));
    ASSERT_TRUE(co);
    EXPECT_EQ(field_repr((UmCodeObject *)co.get(), "co_consts"),
              "(u'\\\\\\xe9', '\\\\\\xc3\\xa9', None, (u'\\\\\\xe9', '\\\\\\xc3\\xa9'))");
    // UTF-8 text that declares another encoding still compiles, as UTF-8.
    co.reset((UmObject *)compile_source("# coding: latin-1\nx = 1\n", file_input, &cf));
    ASSERT_TRUE(co) << take_compile_error().msg;
    EXPECT_EQ(field_repr((UmCodeObject *)co.get(), "co_consts"), "(1, None)");
    // Nested blocks decode with the module's encoding.
    co.reset((UmObject *)compile_source("# -*- coding: latin-1 -*-\ndef f(): return '\xe9'\n"));
    ASSERT_TRUE(co);
    EXPECT_EQ(field_repr(nested_code((UmCodeObject *)co.get(), 0), "co_consts"),
              "(None, '\\xe9')");
}

TEST(Driver, OptimisationLevels) {
    const char *src =
        "\"module doc\"\n"
        "assert x, 'm'\n"
        "if __debug__:\n"
        "    y = 1\n"
        "class C:\n"
        "    \"class doc\"\n"
        "def f():\n"
        "    \"function doc\"\n";
    {
        OptimizeLevel level(1);
        UmRef co((UmObject *)compile_source(src));
        ASSERT_TRUE(co);
        UmCodeObject *mod = (UmCodeObject *)co.get();
        std::string dis = disassemble(mod);
        EXPECT_EQ(dis.find("AssertionError"), std::string::npos) << dis;
        EXPECT_EQ(dis.find("(y)"), std::string::npos) << dis;
        EXPECT_NE(dis.find("STORE_NAME 0 (__doc__)"), std::string::npos) << dis;
        EXPECT_EQ(field_repr(nested_code(mod, 0), "co_consts"), "('class doc',)");
        EXPECT_EQ(field_repr(nested_code(mod, 1), "co_consts"), "('function doc', None)");
    }
    {
        OptimizeLevel level(2);
        UmRef co((UmObject *)compile_source(src));
        ASSERT_TRUE(co);
        UmCodeObject *mod = (UmCodeObject *)co.get();
        std::string dis = disassemble(mod);
        EXPECT_EQ(dis.find("__doc__"), std::string::npos) << dis;
        UmCodeObject *cls = nested_code(mod, 0);
        EXPECT_EQ(disassemble(cls).find("__doc__"), std::string::npos);
        EXPECT_EQ(field_repr(cls, "co_consts"), "(None,)");
        EXPECT_EQ(field_repr(nested_code(mod, 1), "co_consts"), "(None,)");
    }
    // Without -O the assertion and the __debug__ branch stay.
    UmRef co((UmObject *)compile_source(src));
    ASSERT_TRUE(co);
    std::string dis = disassemble((UmCodeObject *)co.get());
    EXPECT_NE(dis.find("LOAD_GLOBAL 2 (AssertionError)"), std::string::npos) << dis;
    EXPECT_NE(dis.find("STORE_NAME 4 (y)"), std::string::npos) << dis;
}

// A display of 70,000 different constants: every argument from 65536 up
// carries an EXTENDED_ARG prefix, 65535 does not.
TEST(Driver, ExtendedArguments) {
    const int n = 70000;
    std::string src = "x = [";
    for (int i = 0; i < n; i++)
        src += std::to_string(i) + ",";
    src += "]\n";
    UmRef co((UmObject *)compile_source(src.c_str()));
    ASSERT_TRUE(co);
    UmCodeObject *c = (UmCodeObject *)co.get();
    EXPECT_EQ(UmTuple_GET_SIZE(c->co_consts), n + 1);
    EXPECT_EQ(c->co_stacksize, n);
    const unsigned char *code = (const unsigned char *)UmString_AS_STRING(c->co_code);
    int len = UmString_GET_SIZE(c->co_code);
    // 65536 plain loads, 70000-65536 prefixed ones, the prefixed
    // BUILD_LIST, STORE_NAME, LOAD_CONST None (prefixed), RETURN_VALUE.
    int prefixed = n - 65536;
    EXPECT_EQ(len, 3 * n + 3 * prefixed + 6 + 3 + 6 + 1);
    int pc = 0;
    for (int i = 0; i < n; i++) {
        long arg = 0;
        if (code[pc] == EXTENDED_ARG) {
            arg = (long)(code[pc + 1] | (code[pc + 2] << 8)) << 16;
            pc += 3;
        }
        ASSERT_EQ(code[pc], LOAD_CONST) << "at " << pc;
        arg |= code[pc + 1] | (code[pc + 2] << 8);
        ASSERT_EQ(arg, i);
        ASSERT_EQ(i >= 65536, pc >= 3 && code[pc - 3] == EXTENDED_ARG);
        EXPECT_EQ(UmInt_AS_LONG(UmTuple_GET_ITEM(c->co_consts, i)), i);
        pc += 3;
    }
    std::string tail = disassemble(c).substr(0);
    size_t last = tail.rfind("EXT BUILD_LIST");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(tail.substr(last),
              "EXT BUILD_LIST 70000\n" + std::to_string(pc + 6) + " STORE_NAME 0 (x)\n" +
                  std::to_string(pc + 9) + " EXT LOAD_CONST 70000 (None)\n" +
                  std::to_string(pc + 15) + " RETURN_VALUE\n");
}

TEST(Driver, ModuleCodeFields) {
    UmRef co((UmObject *)compile_source("\n\nx = 1\n", file_input, nullptr, "mod.um"));
    ASSERT_TRUE(co);
    UmCodeObject *c = (UmCodeObject *)co.get();
    EXPECT_STREQ(UmString_AS_STRING(c->co_name), "?");
    EXPECT_STREQ(UmString_AS_STRING(c->co_filename), "mod.um");
    EXPECT_EQ(c->co_firstlineno, 3);
    EXPECT_EQ(c->co_nlocals, 0);
    // The name and file name are interned.
    UmRef q(UmString_InternFromString("?"));
    EXPECT_EQ(q.get(), c->co_name);
    std::string r = um_repr((UmObject *)c);
    EXPECT_EQ(r.substr(0, 19), "<code object ? at 0");
    EXPECT_NE(r.find(", file \"mod.um\", line 3>"), std::string::npos) << r;
    // An empty module has no line of its own.
    co.reset((UmObject *)compile_source(""));
    ASSERT_TRUE(co);
    EXPECT_EQ(((UmCodeObject *)co.get())->co_firstlineno, 0);
    EXPECT_EQ(disassemble((UmCodeObject *)co.get()), "0 LOAD_CONST 0 (None)\n3 RETURN_VALUE\n");
}

// Compiling leaves the tree as it was: the same tree compiled twice gives
// the same code, negative literals included.
TEST(Driver, TreeIsLeftUntouched) {
    UmNode *n = parse_source("x = -5, -1.5, -3j, -2147483648, -99999999999\ny = -x\n");
    ASSERT_NE(n, nullptr);
    UmRef first((UmObject *)UmNode_Compile(n, "<string>"));
    UmRef second((UmObject *)UmNode_Compile(n, "<string>"));
    UmNode_Free(n);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(disassemble((UmCodeObject *)first.get()),
              disassemble((UmCodeObject *)second.get()));
    EXPECT_EQ(field_repr((UmCodeObject *)second.get(), "co_consts"),
              field_repr((UmCodeObject *)first.get(), "co_consts"));
    EXPECT_EQ(field_repr((UmCodeObject *)first.get(), "co_consts"),
              "(-5, -1.5, -3j, -2147483648, -99999999999L, None, "
              "(-5, -1.5, -3j, -2147483648, -99999999999L))");
    EXPECT_EQ(UmObject_Compare(first.get(), second.get()), 0);
}

TEST(Driver, SingleInputHoldsOneStatement) {
    struct Case {
        const char *src;
        int ok;
        int lineno;
    } cases[] = {
        {"x = 1\n", 1, 0},
        {"x = 1", 1, 0},
        {"x = 1; y = 2\n", 1, 0},
        {"x = 1\n\n   \n# comment\n\t# indented comment\n", 1, 0},
        {"x = '''a\nb'''\n", 1, 0},
        {"f(a,\n  b)\n", 1, 0},
        {"if x:\n    pass\n\n", 1, 0},
        {"x = 1\ny = 2\n", 0, 2},
        {"x = 1\n\n  y = 2\n", 0, 3},
        {"x = '''a\nb'''\ny\n", 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        UmNode *n = parse_source(c.src, single_input);
        ASSERT_NE(n, nullptr);
        int r = UmCompile_CheckSingleSource(n, c.src, "<string>");
        UmNode_Free(n);
        EXPECT_EQ(r, c.ok ? 0 : -1);
        CompileError e = take_compile_error();
        if (c.ok) {
            EXPECT_EQ(e.type, "");
        } else {
            EXPECT_EQ(e.type, "SyntaxError");
            EXPECT_EQ(e.msg, "multiple statements found while compiling a single statement");
            EXPECT_EQ(e.lineno, c.lineno);
        }
    }
}

TEST(Driver, BadCalls) {
    EXPECT_EQ(UmNode_Compile(nullptr, "<string>"), nullptr);
    EXPECT_EQ(take_compile_error().type, "SystemError");
    EXPECT_EQ(UmCode_Addr2Line(nullptr, 0), -1);
}
