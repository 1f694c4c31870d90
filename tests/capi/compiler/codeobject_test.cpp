// Code objects as the compiler makes them: comparison, hashing and repr.
#include "compiler_support.h"

TEST(CompiledCode, CompareAndHash) {
    UmRef a((UmObject *)compile_source("def f(): return 1\n"));
    UmRef b((UmObject *)compile_source("\n\ndef f(): return 1\n"));
    UmRef c((UmObject *)compile_source("def f():\n\n\n  return 1\n"));
    ASSERT_TRUE(a && b && c);
    UmCodeObject *fa = nested_code((UmCodeObject *)a.get(), 0);
    UmCodeObject *fb = nested_code((UmCodeObject *)b.get(), 0);
    UmCodeObject *fc = nested_code((UmCodeObject *)c.get(), 0);
    // Another first line: unequal.
    EXPECT_NE(UmObject_Compare((UmObject *)fa, (UmObject *)fb), 0);
    // Only the line table differs: equal, with equal hashes.
    EXPECT_NE(lnotab_pairs(fa), lnotab_pairs(fc));
    EXPECT_EQ(UmObject_Compare((UmObject *)fa, (UmObject *)fc), 0);
    EXPECT_EQ(UmObject_Hash((UmObject *)fa), UmObject_Hash((UmObject *)fc));
    std::string r = um_repr((UmObject *)fa);
    EXPECT_EQ(r.substr(0, 19), "<code object f at 0");
    EXPECT_NE(r.find(", file \"<string>\", line 1>"), std::string::npos) << r;
}

// Equal nested blocks of one line are equal constants and share a slot.
TEST(CompiledCode, EqualLambdasShareAConstant) {
    UmRef co((UmObject *)compile_source("f = lambda: 0, lambda: 0\ng = lambda: 1\n"));
    ASSERT_TRUE(co);
    EXPECT_EQ(field_repr((UmCodeObject *)co.get(), "co_consts"),
              "(<code <lambda>>, <code <lambda>>, None)");
}
