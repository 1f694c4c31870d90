// compile, eval and execfile up to the point where they hand the source to
// the compiler; raw_input and input from file objects.
#include "fixtures.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <pty.h>
#include <unistd.h>

namespace {

// The calls run in row order while the array is initialised, and the loop at the end only compares
// the saved texts. One failing row therefore doesn't hide the others.
TEST(Compile, RefusesBadArgumentsBeforeCompiling) {
    // The length is passed explicitly because a plain C string would end at the NUL; the object
    // holds two bytes, "x" and the NUL.
    UmRef nul(S("x\0", 2));
    const std::pair<std::string, const char *> cases[] = {
        {rep(call("compile", S("x"), S("f"), S("exec"), I(0x4000))),
         "!ValueError: compile(): unrecognised flags"},
        {rep(call("compile", S("x"), S("f"), S("exec"), I(0x0100))),
         "!ValueError: compile(): unrecognised flags"},
        {rep(call("compile", nul, S("f"), S("exec"))),
         "!TypeError: compile() expected string without null bytes"},
        {rep(call("compile", UmRef(UmUnicode_FromUnicode((const Um_UNICODE *)u"a\0b", 3)), S("f"),
                  S("eval"))),
         "!TypeError: compile() expected string without null bytes"},
        {rep(call("compile", S("x"), S("f"), S("Exec"))),
         "!ValueError: compile() arg 3 must be 'exec' or 'eval' or 'single'"},
        {rep(call("compile", I(5), S("f"), S("exec"))), "!TypeError: expected a readable buffer object"},
        {rep(call("compile", S("x"), S("f"))), "!TypeError: compile() takes at least 3 arguments (2 given)"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.first, c.second);
}

TEST(Compile, ABufferIsReadOnlyWithinItsBounds) {
    // The buffer ends before the NUL that follows it in the str: no NUL is
    // part of the source.
    UmRef text(S("1+1\0", 4));
    // The window covers bytes 0 to 2, "1+1", of the four in the str.
    UmRef window(UmBuffer_FromObject(text.get(), 0, 3));
    ASSERT_TRUE(window);
    std::string err = rep(call("compile", window, S("f"), S("eval")));
    // Only the NUL error is ruled out here; what the compiler makes of the source is left open.
    EXPECT_NE(err, "!TypeError: compile() expected string without null bytes");
    // Starting at offset 1, three bytes are "+1" and the NUL, so the NUL now lies within the
    // source and is refused.
    UmRef inside(UmBuffer_FromObject(text.get(), 1, 3));
    EXPECT_EQ(rep(call("compile", inside, S("f"), S("eval"))),
              "!TypeError: compile() expected string without null bytes");
    // Memory with no terminator after it is never read past its end.
    char *bare = (char *)malloc(3);
    // The three characters fill the allocation completely, leaving no room for a terminator. Code
    // that looked for one would read outside the block, which a memory checker reports even if the
    // comparison below passes.
    memcpy(bare, "1+1", 3);
    UmRef mem(UmBuffer_FromMemory(bare, 3));
    std::string merr = rep(call("compile", mem, S("f"), S("eval")));
    EXPECT_NE(merr, "!TypeError: compile() expected string without null bytes");
    // The buffer object refers to this memory without owning it, so it has to go before the block
    // is freed.
    mem.reset();
    free(bare);
}

// A classic instance with __getitem__ is a mapping but not a dict.
UmRef mapping_instance() {
    // The table is static because function objects made from such a table keep pointing into it
    // after this call returns.
    static UmMethodDef methods[] = {
        {"__getitem__", fixtures::fail_impl, METH_VARARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    // The class is created on the first call only, and its reference is deliberately kept for the
    // rest of the process.
    static UmObject *cls = classic_class("Mapping", methods).release();
    return UmRef(UmInstance_New(cls, nullptr, nullptr));
}

// Globals and locals follow different rules: globals must be a real dict, while any mapping may
// serve as locals. The instance passed as globals therefore gets a message of its own that
// suggests the other position.
TEST(Eval, NamespaceChecks) {
    UmRef m(mapping_instance());
    // A valid dict lets the later rows get past the globals check, so that the locals or the
    // source is what gets refused.
    UmRef g(UmDict_New());
    const std::pair<std::string, const char *> cases[] = {
        {rep(call("eval", S("1"), lst())), "!TypeError: globals must be a dict"},
        {rep(call("eval", S("1"), m)), "!TypeError: globals must be a real dict; try eval(expr, {}, mapping)"},
        {rep(call("eval", S("1"), g, I(5))), "!TypeError: locals must be a mapping"},
        {rep(call("eval", S("1"), None(), I(5))), "!TypeError: locals must be a mapping"},
        {rep(call("eval", I(5), g)), "!TypeError: eval() arg 1 must be a string or code object"},
        {rep(call("eval", S("x\0", 2), g)), "!TypeError: expected string without null bytes"},
        {rep(call("eval")), "!TypeError: eval expected at least 1 arguments, got 0"},
        // Without a frame the namespaces must be given.
        {rep(call("eval", S("1"))), "!SystemError: eval(): no current frame; pass the globals"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.first, c.second);
}

// The names are put into the globals before the source is looked at, so even a call that fails on
// its first argument leaves them there.
TEST(Eval, GlobalsReceiveTheBuiltins) {
    UmRef g(UmDict_New());
    // The int 5 is no valid source, which makes the call fail without compiling anything. Its
    // result is ignored.
    call("eval", I(5), g);
    // The expected exception must not stay pending during the dictionary lookups that follow.
    UmErr_Clear();
    EXPECT_EQ(UmDict_GetItemString(g.get(), "__builtins__"), builtins_dict());
    // A binding of its own is kept.
    UmRef g2(dict_of({{"__builtins__", I(3).get()}}));
    call("eval", I(5), g2);
    UmErr_Clear();
    // The lookup returns a reference that the dict still owns, hence borrow and not the plain
    // constructor.
    EXPECT_EQ(rep(UmRef::borrow(UmDict_GetItemString(g2.get(), "__builtins__"))), "3");
}

TEST(Eval, CodeWithFreeVariablesIsRefused) {
    UmRef empty(UmTuple_New(0));
    // The tuple of free variable names is what matters to this test; the other name tuples of the
    // code object are empty.
    UmRef freevars(tup(UmRef(UmString_InternFromString("x"))));
    // The bytecode is an empty string, so this object could not be run. That is enough here,
    // because it has to be refused before execution.
    UmRef code((UmObject *)UmCode_New(0, 0, 1, 0, S("").get(), empty.get(), empty.get(), empty.get(),
                                      freevars.get(), empty.get(), S("f").get(), S("g").get(), 1,
                                      S("").get()));
    ASSERT_TRUE(code) << um_take_error();
    UmRef g(UmDict_New());
    EXPECT_EQ(rep(call("eval", code, g)),
              "!TypeError: code object passed to eval() may not contain free variables");
}

// A fresh directory under the temporary directory, removed by the caller.
std::string temp_dir() {
    // This must be a writable array and not a pointer to a literal, since mkdtemp replaces the six
    // X characters in place.
    char tmpl[] = "/tmp/umbltinXXXXXX";
    char *d = mkdtemp(tmpl);
    // The name is copied into the returned string before the array goes out of scope. An empty
    // string reports failure, and the caller has to test for it.
    return d != nullptr ? d : "";
}

TEST(Execfile, FileErrors) {
    std::string dir = temp_dir();
    // Without this check the paths below would be built on an empty name and point at the root
    // directory.
    ASSERT_FALSE(dir.empty());
    UmRef g(UmDict_New());
    EXPECT_EQ(rep(call("execfile", S(dir.c_str()), g)),
              "!IOError: [Errno 16] Is a directory: '" + dir + "'");
    std::string missing = dir + "/missing.um";
    EXPECT_EQ(rep(call("execfile", S(missing.c_str()), g)),
              "!IOError: [Errno 22] No such file or directory: '" + missing + "'");
    // The name is a path of the platform: '\' separates directories too.
    std::string dos = dir + "\\missing.um";
    // The message quotes the name as a repr, which doubles the backslash. The path holds one, the
    // message two, and the C++ literal needs four to spell those two.
    EXPECT_EQ(rep(call("execfile", S(dos.c_str()), g)),
              "!IOError: [Errno 22] No such file or directory: '" + dir + "\\\\missing.um'");
    // The namespace errors appear although "x" is just a name and no file was created for it, so
    // these arguments are checked before the file is opened.
    EXPECT_EQ(rep(call("execfile", S("x"), lst())),
              "!TypeError: execfile() argument 2 must be dict, not list");
    EXPECT_EQ(rep(call("execfile", S("x"), g, I(5))), "!TypeError: locals must be a mapping");
    EXPECT_EQ(rep(call("execfile", S("x"))),
              "!SystemError: execfile(): no current frame; pass the globals");
    // rmdir removes only an empty directory, which is enough because the test creates nothing
    // inside it.
    rmdir(dir.c_str());
}

// Replaces sys.stdin and sys.stdout for one test, restoring them after.
class StdStreams : public ::testing::Test {
protected:
    // The references are held in the fixture so that the original streams survive while a test
    // puts others in their place.
    void SetUp() override {
        saved_in_ = UmRef::borrow(UmSys_GetObject("stdin"));
        saved_out_ = UmRef::borrow(UmSys_GetObject("stdout"));
    }
    // The framework runs this even when a test stops at a failed ASSERT, so the replaced streams
    // don't leak into the next test.
    void TearDown() override {
        UmSys_SetObject("stdin", saved_in_.get());
        UmSys_SetObject("stdout", saved_out_.get());
    }
    // A file object over a temporary file holding the given bytes.
    static UmRef file_with(const std::string &content) {
        // The temporary file has no name to clean up and disappears when it is closed.
        FILE *fp = tmpfile();
        fwrite(content.data(), 1, content.size(), fp);
        // Moves back to the first byte, so that reading starts there. A position change is also
        // required between writing and reading on the same stream.
        rewind(fp);
        // Passing fclose hands the stream to the file object, which closes it.
        return UmRef(UmFile_FromFile(fp, (char *)"<test>", (char *)"r+", fclose));
    }
    // Everything written to a file object made by file_with.
    static std::string contents(UmObject *f) {
        // The stream still belongs to the file object, so it is read here but not closed.
        FILE *fp = UmFile_AsFile(f);
        fflush(fp);
        rewind(fp);
        std::string s;
        // An int and not a char, so that EOF stays distinct from the byte 0xFF.
        int c;
        while ((c = fgetc(fp)) != EOF)
            s += (char)c;
        return s;
    }
    UmRef saved_in_, saved_out_;
};

TEST_F(StdStreams, RawInputReadsLinesFromAFile) {
    // The last line has no newline and must still be returned in full; only the call after it
    // meets the end of the file.
    UmRef in(file_with("first\nlast"));
    UmRef out(file_with(""));
    UmSys_SetObject("stdin", in.get());
    UmSys_SetObject("stdout", out.get());
    EXPECT_EQ(rep(call("raw_input", S("? "))), "'first'");
    ((UmFileObject *)out.get())->f_softspace = 1;
    EXPECT_EQ(rep(call("raw_input")), "'last'");
    EXPECT_EQ(rep(call("raw_input", I(7))), "!EOFError: EOF when reading a line");
    // The prompt "? " is followed by one space for the soft space flag set before the second call,
    // then by the 7 of the third. That prompt is written even though its read fails.
    EXPECT_EQ(contents(out.get()), "?  7");
    // Writing the pending space uses up the flag; if it stayed set, the next output would get
    // another space.
    EXPECT_EQ(((UmFileObject *)out.get())->f_softspace, 0);
    EXPECT_EQ(rep(call("raw_input", S("a"), S("b"))),
              "!TypeError: [raw_]input expected at most 1 arguments, got 2");
}

TEST_F(StdStreams, LostOrClosedStreams) {
    UmRef in(file_with("x\n"));
    UmRef out(file_with(""));
    UmSys_SetObject("stdout", out.get());
    // A null value removes the name from sys, which is different from a stream that is present but
    // closed.
    UmSys_SetObject("stdin", nullptr);
    EXPECT_EQ(rep(call("raw_input")), "!RuntimeError: [raw_]input: lost sys.stdin");
    // Only one stream is missing at a time, so each message can be matched to its own cause.
    UmSys_SetObject("stdin", in.get());
    UmSys_SetObject("stdout", nullptr);
    EXPECT_EQ(rep(call("raw_input")), "!RuntimeError: [raw_]input: lost sys.stdout");
    UmSys_SetObject("stdout", out.get());
    // Closing through the method leaves the object itself in sys.stdin, but without a usable
    // stream.
    UmRef closed(UmObject_CallMethod(in.get(), "close", nullptr));
    ASSERT_TRUE(closed);
    EXPECT_EQ(rep(call("raw_input")), "!ValueError: I/O operation on closed file");
}

TEST_F(StdStreams, RawInputAtATerminal) {
    int master, slave;
    // Opens a connected pair of descriptors: what is written to the master side arrives at the
    // slave side as if typed at a keyboard.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    UmRef in(UmFile_FromFile(fdopen(slave, "r"), (char *)"<tty>", (char *)"r", fclose));
    // Each file object closes its own stream, so the output needs a duplicate of the descriptor;
    // sharing one would close it twice.
    UmRef out(UmFile_FromFile(fdopen(dup(slave), "w"), (char *)"<tty>", (char *)"w", fclose));
    UmSys_SetObject("stdin", in.get());
    UmSys_SetObject("stdout", out.get());
    // The keys are sent before the call that reads them, since raw_input would otherwise wait for
    // input forever. The terminal holds them until then.
    auto type = [&](const char *keys) { ASSERT_EQ(write(master, keys, strlen(keys)), (ssize_t)strlen(keys)); };

    type("hello\n");
    EXPECT_EQ(rep(call("raw_input", S("> "))), "'hello'");
    // A last line ended by the end of input keeps all its characters.
    type("abc\x04\x04");
    // The first Ctrl-D (0x04) hands over "abc" without a newline, and the second, with nothing
    // typed before it, reports the end of input.
    EXPECT_EQ(rep(call("raw_input")), "'abc'");
    // The stream remembers the end of input it has just seen; clearing that lets the next call
    // really read from the terminal.
    clearerr(UmFile_AsFile(in.get()));
    // The end of input at a terminal is EOFError without a message.
    type("\x04");
    EXPECT_EQ(rep(call("raw_input")), "!EOFError: ");
    close(master);
}

TEST_F(StdStreams, InputRefusesEmbeddedNul) {
    // The literal is split because "\02" would be read as one octal escape. The length of 4 covers
    // the digit, the NUL, the second digit and the newline.
    UmRef in(file_with(std::string("1\0" "2\n", 4)));
    UmRef out(file_with(""));
    UmSys_SetObject("stdin", in.get());
    UmSys_SetObject("stdout", out.get());
    EXPECT_EQ(rep(call("input")), "!TypeError: embedded '\\0' in input line");
}

}  // namespace
