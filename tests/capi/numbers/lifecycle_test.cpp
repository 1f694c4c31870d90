// Finalisation of the int and float free lists: the -v reports, and
// records still referenced survive with their values.
#include <cstdio>

#include "num_support.h"

namespace {

// "# cleanup KINDs: N unfreed KIND[s] in K out of B block[s]\n", the
// plurals matching the counts.
bool report_line_ok(const std::string &err, const std::string &kind) {
    // The line is checked in two stages. sscanf pulls the numbers out of it, then the expected
    // text is rebuilt from those numbers and compared exactly. sscanf alone would let through
    // other spacing or a wrong plural.
    std::string head = "# cleanup " + kind + "s: ";
    size_t pos = err.find(head);
    if (pos == std::string::npos)
        return false;
    size_t eol = err.find('\n', pos);
    if (eol == std::string::npos)
        return false;
    // The rest runs from behind the prefix up to, but not including, the newline, so text after
    // the count of blocks fails the comparison.
    std::string rest = err.substr(pos + head.size(), eol - pos - head.size());
    int live, kept, blocks;
    char word1[32], word2[32];
    if (sscanf(rest.c_str(), "%d unfreed %31s in %d out of %d %31s", &live, word1, &kept, &blocks,
               word2) != 5)
        return false;
    // For live 1, kept 1 and blocks 3 this gives "1 unfreed int in 1 out of 3 blocks".
    std::string expect = std::to_string(live) + " unfreed " + kind + (live == 1 ? "" : "s") +
                         " in " + std::to_string(kept) + " out of " + std::to_string(blocks) +
                         (blocks == 1 ? " block" : " blocks");
    return rest == expect && live > 0 && kept <= blocks;
}

TEST(NumberLifecycle, FiniReportsAndKeepsSurvivors) {
    UmRef keep = num_int(777777);
    UmRef keepf = num_float(2.5);
    // The flag is global, so it goes back to its old value right after the two calls.
    int saved = Um_VerboseFlag;
    Um_VerboseFlag = 2;
    testing::internal::CaptureStderr();
    UmInt_Fini();
    UmFloat_Fini();
    Um_VerboseFlag = saved;
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(report_line_ok(err, "int")) << err;
    EXPECT_TRUE(report_line_ok(err, "float")) << err;
    char line[128];
    // The expected line holds the survivor's own address, and refcnt=1 means that keep owns the
    // only reference.
    snprintf(line, sizeof line, "#   <int at %p, refcnt=1, val=777777>\n", (void *)keep.get());
    EXPECT_NE(err.find(line), std::string::npos) << err;
    snprintf(line, sizeof line, "#   <float at %p, refcnt=1, val=2.5>\n", (void *)keepf.get());
    EXPECT_NE(err.find(line), std::string::npos) << err;

    // The survivors are intact and the allocators and the cache go on.
    EXPECT_EQ(UmInt_AS_LONG(keep.get()), 777777);
    EXPECT_EQ(UmFloat_AS_DOUBLE(keepf.get()), 2.5);
    // Two requests for 5 must give the same object, which shows that the cache still works after
    // UmInt_Fini.
    UmRef a = num_int(5), b = num_int(5);
    EXPECT_EQ(a.get(), b.get());
    // All 1000 objects stay alive until the second loop. Had a new object been placed over a live
    // one, an earlier value would be overwritten and show there.
    std::vector<UmRef> many;
    for (int i = 0; i < 500; i++) {
        many.push_back(num_int(100000 + i));
        many.push_back(num_float(i + 0.5));
    }
    for (int i = 0; i < 500; i++) {
        EXPECT_EQ(UmInt_AS_LONG(many[2 * i].get()), 100000 + i);
        EXPECT_EQ(UmFloat_AS_DOUBLE(many[2 * i + 1].get()), i + 0.5);
    }
    // Quiet without -v.
    testing::internal::CaptureStderr();
    // keepf and 500 more floats are still alive here, so the silence comes from the flag and not
    // from a lack of survivors.
    UmFloat_Fini();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The print slots write the same texts as repr and str.
TEST(NumberLifecycle, PrintSlots) {
    // With flags 0 the repr text is expected, with UM_PRINT_RAW the str text. That is why 0.1
    // appears with 17 digits in one case and as "0.1" in another.
    struct Case {
        UmRef v;
        int flags;
        const char *expect;
    };
    Case cases[] = {
        {num_int(-42), 0, "-42"},
        {num_float(0.1), 0, "0.10000000000000001"},
        {num_float(0.1), UM_PRINT_RAW, "0.1"},
        {num_float(3.0), UM_PRINT_RAW, "3.0"},
        {UmRef(UmComplex_FromDoubles(0.1, -1)), UM_PRINT_RAW, "(0.1-1j)"},
        {UmRef(UmComplex_FromDoubles(0.1, -1)), 0, "(0.10000000000000001-1j)"},
        {UmRef::borrow(Um_True), 0, "True"},
        {num_long("-123456789012345678901234567890"), 0, "-123456789012345678901234567890L"},
    };
    for (const Case &c : cases) {
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(UmObject_Print(c.v.get(), fp, c.flags), 0) << um_take_error();
        // Between writing and reading the same stream a repositioning call is required, and the
        // reading has to begin at the start.
        rewind(fp);
        char buf[128] = {0};
        size_t n = fread(buf, 1, sizeof buf - 1, fp);
        fclose(fp);
        EXPECT_EQ(std::string(buf, n), c.expect);
    }
}

}  // namespace
