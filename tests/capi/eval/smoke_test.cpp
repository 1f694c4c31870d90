/*
 * Runs a hand-assembled module that adds 1 and 2, checking both the run status and the captured
 * output.
 */
#include "eval_helpers.h"

using namespace evaltest;

TEST(Smoke, PrintSum) {
    Asm a;
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(BINARY_ADD).op(PRINT_ITEM).op(PRINT_NEWLINE);
    a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
    UmRef code = a.build();
    ASSERT_TRUE(code);
    CaptureStdout out;
    EXPECT_EQ(run_status(code.get()), "ok");
    EXPECT_EQ(out.text(), "3\n");
}
