// Compiled programs that end in an exception: the traceback lists every
// frame with its line and source text, and deep recursion, also through
// special methods and with the limit raised, ends in RuntimeError.
#include "source_helpers.h"

#include <unistd.h>

#include <fstream>

using namespace evaltest;

namespace {

// Prints the traceback through a temporary stream and reads the text back. The file object
// receives fclose along with the stream, so this function does not close fp itself and reads it
// while the file object is still alive.
std::string print_to_string(UmObject *tb) {
    FILE *fp = tmpfile();
    UmRef file(UmFile_FromFile(fp, (char *)"<tb>", (char *)"w+", fclose));
    UmTraceBack_Print(tb, file.get());
    fflush(fp);
    // After the flush the position is the number of bytes written, which sizes the buffer before
    // rewinding.
    long end = ftell(fp);
    std::string out((size_t)end, '\0');
    rewind(fp);
    out.resize(fread(out.data(), 1, (size_t)end, fp));
    return out;
}

TEST(SourceTracebacks, EveryFrameWithItsLine) {
    const char *src =
        "def a():\n"
        "    b()\n"
        "def b():\n"
        "\tc()\n"
        "def c():\n"
        "    raise ValueError('deep')\n"
        "a()\n";
    // An array and not a pointer to a literal, because mkstemp overwrites the six X characters in
    // place.
    char path[] = "/tmp/umtbsrcXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything reads the file.
    std::ofstream(path, std::ios::binary) << src;
    bool missing = false;
    UmRef code = compile_source(src, kFileInput, &missing, path);
    // The skip below returns from the test, so the file has to go first.
    if (missing)
        unlink(path);
    UM_SKIP_WITHOUT_COMPILER(missing);
    ASSERT_TRUE(code) << um_take_error();
    UmRef g = main_globals();
    EXPECT_FALSE(run(code.get(), g.get()));
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    UmRef ht(type), hv(value), htb(tb);
    std::string p = path;
    EXPECT_EQ(print_to_string(tb),
              "Traceback (most recent call last):\n"
              "  File \"" + p + "\", line 7, in ?\n"
              "    a()\n"
              "  File \"" + p + "\", line 2, in a\n"
              "    b()\n"
              "  File \"" + p + "\", line 4, in b\n"
              "    c()\n"
              "  File \"" + p + "\", line 6, in c\n"
              "    raise ValueError('deep')\n");
    // Removed after printing, because the traceback gets its source lines from the file named in
    // the code. The tab before c() comes out as four spaces.
    unlink(path);
}

struct RecursionCase {
    const char *name;
    const char *source;
};

const RecursionCase kRecursion[] = {
    {"Direct", "def f():\n    return f()\nf()\n"},
    {"ThroughGetattr",
     "class A:\n    def __getattr__(self, name):\n        return self.missing\nA().x\n"},
    {"ThroughRepr", "class R:\n    def __repr__(self):\n        return repr(self)\nrepr(R())\n"},
    {"ThroughComparison", "class C:\n    def __eq__(self, other):\n        return self == other\nC() == 1\n"},
    {"ThroughCmp", "class C:\n    def __cmp__(self, other):\n        return cmp(self, other)\ncmp(C(), 1)\n"},
    {"WithARaisedLimit",
     "import sys\nsys.setrecursionlimit(10000000)\ndef f(n):\n    return f(n + 1)\nf(0)\n"},
    {"ThroughGetattrWithARaisedLimit",
     "import sys\nsys.setrecursionlimit(10000000)\n"
     "class A:\n    def __getattr__(self, name):\n        return self.missing\nA().x\n"},
};

class SourceRecursion : public testing::TestWithParam<RecursionCase> {};

TEST_P(SourceRecursion, EndsInRuntimeError) {
    // Some programs raise the limit for the whole interpreter. It is saved here and put back
    // before the skip or a failed check can leave the test.
    int limit = UmEval_GetRecursionLimit();
    bool missing = false;
    std::string out = run_source(GetParam().source, &missing);
    UmEval_SetRecursionLimit(limit);
    UM_SKIP_WITHOUT_COMPILER(missing);
    // Compares the start alone, so the message may go on. The leading "!" also shows that nothing
    // was printed first.
    EXPECT_EQ(out.rfind("!RuntimeError: maximum recursion depth exceeded", 0), 0u) << out;
    // Unwinding must have undone each level that was entered.
    EXPECT_EQ(UmThreadState_Get()->recursion_depth, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, SourceRecursion, testing::ValuesIn(kRecursion),
                         [](const testing::TestParamInfo<RecursionCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
