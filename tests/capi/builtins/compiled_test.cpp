// compile, eval, execfile and input carried through to compiled and
// running code.
#include "fixtures.h"

#include <stdlib.h>
#include <unistd.h>

namespace {

// Every test here needs a working compiler, so SetUp tries one small compile first. A skip or a
// fatal failure in SetUp keeps the test body from running.
class Compiled : public ::testing::Test {
protected:
    void SetUp() override {
        UmRef probe(call("compile", S("1"), S("<probe>"), S("eval")));
        if (!probe) {
            std::string err = um_take_error();
            // Only this exact error text counts as a build without a compiler; with another error
            // the test fails.
            if (err == "SystemError: the compiler is not built yet")
                GTEST_SKIP() << "no compiler in this build";
            FAIL() << err;
        }
    }
};

TEST_F(Compiled, CompileModesAndEval) {
    UmRef code(call("compile", S("1 + 1"), S("file.um"), S("eval")));
    ASSERT_TRUE(code) << um_take_error();
    ASSERT_TRUE(UmCode_Check(code.get()));
    EXPECT_EQ(str_of(((UmCodeObject *)code.get())->co_filename), "file.um");
    UmRef g(UmDict_New());
    EXPECT_EQ(rep(call("eval", code, g)), "2");

    UmRef module(call("compile", S("x = 6 * 7\n"), S("m"), S("exec")));
    ASSERT_TRUE(module) << um_take_error();
    // Code compiled in exec mode evaluates to None; its effect is the binding of x, which it
    // leaves in the same g that is read next.
    EXPECT_EQ(rep(call("eval", module, g)), "None");
    EXPECT_EQ(rep(UmRef::borrow(UmDict_GetItemString(g.get(), "x"))), "42");

    UmRef single(call("compile", S("y = 1\n"), S("s"), S("single")));
    EXPECT_TRUE(single) << um_take_error();

    std::string err = rep(call("compile", S("1 +"), S("bad.um"), S("eval")));
    // rfind with position 0 can match only at the start, so the error type is checked and the rest
    // of the message is left free.
    EXPECT_EQ(err.rfind("!SyntaxError: ", 0), 0u) << err;
}

TEST_F(Compiled, SourcesOfEveryKind) {
    UmRef g(UmDict_New());
    // A unicode source is compiled as UTF-8: a byte-string literal keeps
    // the two bytes of the accented letter.
    const Um_UNICODE src[] = {'\'', 0xe9, '\''};
    // Three units: quote, U+00E9, quote. In UTF-8 the middle one becomes the bytes C3 A9, which
    // the repr below shows.
    UmRef usrc(UmUnicode_FromUnicode(src, 3));
    UmRef ucode(call("compile", usrc, S("u"), S("eval")));
    ASSERT_TRUE(ucode) << um_take_error();
    EXPECT_TRUE(((UmCodeObject *)ucode.get())->co_flags & 0x0100);
    EXPECT_EQ(rep(call("eval", ucode, g)), "'\\xc3\\xa9'");

    // Buffers: the bytes within their bounds only.
    UmRef text(S("2 * 3\0", 6));
    // The string has six bytes, the last a NUL; the window covers the first five, "2 * 3".
    UmRef window(UmBuffer_FromObject(text.get(), 0, 5));
    EXPECT_EQ(rep(call("eval", call("compile", window, S("b"), S("eval")), g)), "6");
    // The block holds exactly the five bytes of the text with no terminator, so the compiler has
    // to go by the buffer's length.
    char *bare = (char *)malloc(5);
    memcpy(bare, "7 - 2", 5);
    UmRef mem(UmBuffer_FromMemory(bare, 5));
    EXPECT_EQ(rep(call("eval", call("compile", mem, S("b"), S("eval")), g)), "5");
    // The buffer object goes before the memory it was made from, so no live object refers to a
    // freed block.
    mem.reset();
    free(bare);
}

TEST_F(Compiled, FlagsGivenToCompile) {
    UmRef g(UmDict_New());
    EXPECT_EQ(rep(call("eval", call("compile", S("1 / 2"), S("f"), S("eval")), g)), "0");
    // The flag changes the division: 1 / 2 gives 0 without it and 0.5 with it.
    EXPECT_EQ(rep(call("eval", call("compile", S("1 / 2"), S("f"), S("eval"), I(0x2000)), g)), "0.5");
    UmRef code(call("compile", S("1 / 2"), S("f"), S("eval"), I(0x2000), I(1)));
    ASSERT_TRUE(code) << um_take_error();
    EXPECT_TRUE(((UmCodeObject *)code.get())->co_flags & 0x2000);
    // The old feature bits and the parser option are accepted.
    EXPECT_TRUE(UmRef(call("compile", S("1"), S("f"), S("eval"), I(0x1010 | 0x0200)))) << um_take_error();
}

TEST_F(Compiled, EvalOfText) {
    UmRef g(UmDict_New());
    // The temporary from I(3) lives to the end of this statement, by which time the dict holds its
    // own reference.
    UmRef l(dict_of({{"x", I(3).get()}}));
    EXPECT_EQ(rep(call("eval", S("  \t1 + 1"), g)), "2");
    EXPECT_EQ(rep(call("eval", U("len('ab')"), g)), "2");
    EXPECT_EQ(rep(call("eval", S("x * 2"), g, l)), "6");
    // x was found above only through the locals l; with g alone the name is missing.
    EXPECT_EQ(rep(call("eval", S("x"), g)), "!NameError: name 'x' is not defined");
    std::string err = rep(call("eval", S("x ="), g));
    EXPECT_EQ(err.rfind("!SyntaxError: ", 0), 0u) << err;
}

TEST_F(Compiled, ExecfileRunsTheFile) {
    char tmpl[] = "/tmp/umexecXXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl must be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string file = dir + "/script.um";
    FILE *fp = fopen(file.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("answer = 6 * 7\nlocal_name = 1\n", fp);
    // Closing flushes the text to disk before execfile opens the file.
    fclose(fp);

    UmRef g(UmDict_New());
    EXPECT_EQ(rep(call("execfile", S(file.c_str()), g)), "None");
    EXPECT_EQ(rep(UmRef::borrow(UmDict_GetItemString(g.get(), "answer"))), "42");
    // g started empty, so execfile itself put the built-ins there.
    EXPECT_EQ(UmDict_GetItemString(g.get(), "__builtins__"), builtins_dict());
    // Separate locals receive the names; the platform's separator works.
    UmRef g2(UmDict_New()), l2(UmDict_New());
    std::string dos = dir + "\\script.um";
    EXPECT_EQ(rep(call("execfile", S(dos.c_str()), g2, l2)), "None");
    EXPECT_EQ(rep(UmRef::borrow(UmDict_GetItemString(l2.get(), "answer"))), "42");
    // Assignments went to the locals l2, and the globals g2 stay without the name.
    EXPECT_EQ(UmDict_GetItemString(g2.get(), "answer"), nullptr);
    // rmdir removes only an empty directory, so the file goes first.
    unlink(file.c_str());
    rmdir(dir.c_str());
}

TEST_F(Compiled, InputEvaluatesTheLine) {
    // These references keep the real streams alive while the sys entries point elsewhere.
    UmRef saved_in = UmRef::borrow(UmSys_GetObject("stdin"));
    UmRef saved_out = UmRef::borrow(UmSys_GetObject("stdout"));
    FILE *in = tmpfile();
    fputs("  6 * 7\n", in);
    rewind(in);
    // The file object closes the stream through fclose, so the test doesn't; in stays usable as
    // long as fin lives.
    UmRef fin(UmFile_FromFile(in, (char *)"<in>", (char *)"r", fclose));
    UmRef fout(UmFile_FromFile(tmpfile(), (char *)"<out>", (char *)"w", fclose));
    UmSys_SetObject("stdin", fin.get());
    UmSys_SetObject("stdout", fout.get());
    // Called directly there is no frame: input needs one for its namespaces.
    EXPECT_EQ(rep(call("input")), "!SystemError: input(): no current frame; pass the globals");
    // Back to the start, so the second call reads the whole line whatever the failed one consumed.
    rewind(in);
    // The code runs directly in these globals, and the name input is looked up through their
    // __builtins__ entry.
    UmRef g(dict_of({{"__builtins__", builtins_dict()}}));
    UmRef code(call("compile", S("input()"), S("i"), S("eval")));
    ASSERT_TRUE(code) << um_take_error();
    EXPECT_EQ(rep(UmRef(UmEval_EvalCode(code.get(), g.get(), g.get()))), "42");
    UmSys_SetObject("stdin", saved_in.get());
    UmSys_SetObject("stdout", saved_out.get());
}

}  // namespace
