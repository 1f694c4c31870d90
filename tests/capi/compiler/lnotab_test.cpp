// The line-number table: the pairs written for address and line steps,
// the dropped entry of a trailing statement without code, and the line
// lookup of frames and tracebacks.
#include "compiler_support.h"

namespace {

UmCodeObject *compile_plain(const char *src) {
    int saved = _UmCompile_OptimizeCode;
    _UmCompile_OptimizeCode = 0;
    UmCodeObject *co = compile_source(src);
    _UmCompile_OptimizeCode = saved;
    return co;
}

}  // namespace

TEST(LineTable, LongSteps) {
    // 600 lines with no code in between.
    std::string src = "pass\n" + std::string(599, '\n') + "x = 1\n";
    UmRef co((UmObject *)compile_source(src.c_str()));
    ASSERT_TRUE(co);
    EXPECT_EQ(lnotab_pairs((UmCodeObject *)co.get()), "(0,255) (0,255) (0,90)");
    EXPECT_EQ(UmCode_Addr2Line((UmCodeObject *)co.get(), 0), 601);

    // 300 bytes of code for one line: x = a, a, ... (98 names).
    std::string big = "x = a";
    for (int i = 1; i < 98; i++)
        big += ", a";
    big += "\ny = 1\n";
    co.reset((UmObject *)compile_source(big.c_str()));
    ASSERT_TRUE(co);
    UmCodeObject *c = (UmCodeObject *)co.get();
    EXPECT_EQ(lnotab_pairs(c), "(255,0) (45,1)");
    EXPECT_EQ(UmCode_Addr2Line(c, 0), 1);
    EXPECT_EQ(UmCode_Addr2Line(c, 299), 1);
    EXPECT_EQ(UmCode_Addr2Line(c, 300), 2);
}

TEST(LineTable, TrailingLinesWithoutCode) {
    // The pass line's pair is dropped again: the closing return belongs
    // to the second line.
    UmRef co((UmObject *)compile_source("x = 1\ny = 2\npass\n"));
    ASSERT_TRUE(co);
    UmCodeObject *c = (UmCodeObject *)co.get();
    EXPECT_EQ(lnotab_pairs(c), "(6,1)");
    EXPECT_EQ(UmCode_Addr2Line(c, UmString_GET_SIZE(c->co_code) - 1), 2);
    // Two statements: the pass's pair is the table's first group and stays.
    co.reset((UmObject *)compile_source("x = 1\npass\n"));
    ASSERT_TRUE(co);
    EXPECT_EQ(lnotab_pairs((UmCodeObject *)co.get()), "(6,1)");
    // In a function body as well.
    co.reset((UmObject *)compile_source("def f():\n    a = 1\n    b = 2\n    pass\n"));
    ASSERT_TRUE(co);
    UmCodeObject *f = nested_code((UmCodeObject *)co.get(), 0);
    EXPECT_EQ(lnotab_pairs(f), "(0,1) (6,1)");
    EXPECT_EQ(f->co_firstlineno, 1);
}

TEST(LineTable, MultiLineCallsAndLoops) {
    UmRef co((UmObject *)compile_plain("f(a,\n  b,\n\n  c)\nfor x in y:\n    g()\n"));
    ASSERT_TRUE(co);
    UmCodeObject *c = (UmCodeObject *)co.get();
    // f a at line 1, b at 2, c at 4; then the loop: its start at 5 and
    // FOR_ITER again at 5, the body at 6.
    EXPECT_EQ(lnotab_pairs(c), "(6,1) (3,2) (7,1) (7,0) (6,1)");
    EXPECT_EQ(UmCode_Addr2Line(c, 3), 1);
    EXPECT_EQ(UmCode_Addr2Line(c, 6), 2);
    EXPECT_EQ(UmCode_Addr2Line(c, 9), 4);
    EXPECT_EQ(UmCode_Addr2Line(c, 16), 5);
    EXPECT_EQ(UmCode_Addr2Line(c, 36), 6);
}

// A later statement on an earlier line (trees built by other means) writes
// the low eight bits of the negative step when code lies in between, and
// nothing when none does.
TEST(LineTable, LinesGoingBack) {
    UmNode *n = parse_source("x = 1\ny = 2\n");
    ASSERT_NE(n, nullptr);
    // file_input: stmt stmt NEWLINE? ENDMARKER; the simple_stmt nodes set
    // the lines.
    CHILD(CHILD(n, 0), 0)->n_lineno = 10;
    CHILD(CHILD(n, 1), 0)->n_lineno = 4;
    int saved = _UmCompile_OptimizeCode;
    _UmCompile_OptimizeCode = 0;
    UmRef co((UmObject *)UmNode_Compile(n, "<tree>"));
    _UmCompile_OptimizeCode = saved;
    UmNode_Free(n);
    ASSERT_TRUE(co);
    EXPECT_EQ(lnotab_pairs((UmCodeObject *)co.get()), "(6,250)");

    n = parse_source("pass\ny = 2\n");
    ASSERT_NE(n, nullptr);
    CHILD(CHILD(n, 0), 0)->n_lineno = 10;
    CHILD(CHILD(n, 1), 0)->n_lineno = 4;
    co.reset((UmObject *)UmNode_Compile(n, "<tree>"));
    UmNode_Free(n);
    ASSERT_TRUE(co);
    EXPECT_EQ(lnotab_pairs((UmCodeObject *)co.get()), "");
}

// Code objects built by scripts may carry any table.
TEST(LineTable, LookupInForeignTables) {
    UmRef code(UmString_FromString("d\0\0S"));
    UmRef empty(UmTuple_New(0));
    UmRef name(UmString_FromString("g"));
    std::string pairs;
    for (int i = 0; i < 100; i++)
        pairs += std::string("\x01\xff", 2);
    UmRef lnotab(UmString_FromStringAndSize(pairs.data(), (int)pairs.size()));
    UmRef co((UmObject *)UmCode_New(0, 0, 0, 0, code.get(), empty.get(), empty.get(),
                                    empty.get(), empty.get(), empty.get(), name.get(), name.get(),
                                    7, lnotab.get()));
    ASSERT_TRUE(co);
    EXPECT_EQ(UmCode_Addr2Line((UmCodeObject *)co.get(), 0), 7);
    EXPECT_EQ(UmCode_Addr2Line((UmCodeObject *)co.get(), 3), 7 + 3 * 255);
    EXPECT_EQ(UmCode_Addr2Line((UmCodeObject *)co.get(), 1000), 7 + 100 * 255);
}
