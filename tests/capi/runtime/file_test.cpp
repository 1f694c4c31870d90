// File objects: opening in every mode, writing, positioning, closing,
// reading by size, line and iteration, universal newlines, and the native
// interface.
#include <errno.h>

#include "runtime_support.h"

namespace {

// Opens by calling the file type itself, the same way a script would. The result is a new
// reference owned by the caller, or null with the exception left pending for um_take_error or
// take_env_error.
UmObject *open_file(const std::string &path, const char *mode) {
    return UmObject_CallFunction((UmObject *)&UmFile_Type, "(ss)", path.c_str(), mode);
}

// The text of a str result, releasing it; "!error" when null.
std::string text(UmObject *v) {
    // The exclamation mark keeps an error apart from an ordinary result, so one string comparison
    // covers both outcomes.
    if (v == nullptr)
        return "!" + um_take_error();
    // Anything that is not a str is shown by its repr, so a None result reads "None" and a tell()
    // of 3 reads "3".
    std::string s = UmString_Check(v) ? str_of(v) : um_repr(v);
    Um_DECREF(v);
    return s;
}

// The (errno, filename) of a pending EnvironmentError, cleared.
std::pair<long, std::string> take_env_error() {
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    // A fetched exception may still be a bare type with its arguments. Normalizing turns v into an
    // instance, which the attribute lookups below need.
    UmErr_NormalizeException(&t, &v, &tb);
    // An errno of -1 means that there was no exception value or that its errno was not an int.
    std::pair<long, std::string> out{-1, ""};
    if (v != nullptr) {
        UmRef eno(UmObject_GetAttrString(v, "errno"));
        UmRef name(UmObject_GetAttrString(v, "filename"));
        if (eno && UmInt_Check(eno.get()))
            out.first = UmInt_AsLong(eno.get());
        if (name)
            out.second = UmString_Check(name.get()) ? str_of(name.get()) : um_repr(name.get());
    }
    // A failed attribute lookup above leaves an error of its own, which must not leak into the
    // next check.
    UmErr_Clear();
    Um_XDECREF(t);
    Um_XDECREF(v);
    Um_XDECREF(tb);
    return out;
}

}  // namespace

// Each row names a mode, an operation, the text the operation must return and the bytes that must
// be on disk after closing. For "r+", writing "XY" replaces the first two bytes, so "old" becomes
// "XYd" and the rest stays. For "U", the read gives "\n" while the file keeps its "\r\n".
TEST(Files, EveryOpenMode) {
    ScratchDir dir;
    struct Case {
        const char *mode;
        // Runs on the open file; the result text is compared with `result`.
        std::function<std::string(UmObject *)> op;
        const char *result;
        const char *contents_after;
    } cases[] = {
        {"r", [](UmObject *f) { return text(CALL(f, "read", nullptr)); }, "old\r\ndata", "old\r\ndata"},
        {"rb", [](UmObject *f) { return text(CALL(f, "read", nullptr)); }, "old\r\ndata", "old\r\ndata"},
        {"w", [](UmObject *f) { return text(CALL(f, "write", "(s)", "new")); }, "None", "new"},
        {"wb", [](UmObject *f) { return text(CALL(f, "write", "(s)", "n\r\n")); }, "None", "n\r\n"},
        {"a", [](UmObject *f) { return text(CALL(f, "write", "(s)", "+")); }, "None", "old\r\ndata+"},
        {"r+", [](UmObject *f) { return text(CALL(f, "write", "(s)", "XY")); }, "None", "XYd\r\ndata"},
        {"w+",
         [](UmObject *f) {
             Um_XDECREF(CALL(f, "write", "(s)", "abc"));
             // A stream open for update needs a positioning call between writing and reading. This
             // one also moves back to the start, so the read returns everything.
             Um_XDECREF(CALL(f, "seek", "(i)", 0));
             return text(CALL(f, "read", nullptr));
         },
         "abc", "abc"},
        {"a+",
         [](UmObject *f) {
             // Append mode writes at the end wherever the position is, so the old contents survive
             // and the mark lands after them.
             Um_XDECREF(CALL(f, "write", "(s)", "!"));
             Um_XDECREF(CALL(f, "seek", "(i)", 0));
             return text(CALL(f, "read", nullptr));
         },
         "old\r\ndata!", "old\r\ndata!"},
        {"U", [](UmObject *f) { return text(CALL(f, "read", nullptr)); }, "old\ndata", "old\r\ndata"},
        {"rU", [](UmObject *f) { return text(UmObject_GetAttrString(f, "mode")); }, "rU", "old\r\ndata"},
    };
    for (const Case &c : cases) {
        // Rewritten for every row, because the writing modes change or empty the file.
        dir.write("f.txt", "old\r\ndata");
        UmRef f(open_file(dir.path("f.txt"), c.mode));
        ASSERT_TRUE(f) << c.mode << " " << um_take_error();
        EXPECT_EQ(c.op(f.get()), c.result) << c.mode;
        // Closing flushes buffered output, which the comparison with the disk contents below
        // depends on.
        Um_XDECREF(CALL(f.get(), "close", nullptr));
        EXPECT_EQ(dir.read("f.txt"), c.contents_after) << c.mode;
    }
    EXPECT_EQ(open_file(dir.path("f.txt"), "q"), nullptr);
    EXPECT_EQ(um_take_error(), "IOError: invalid mode: q");
}

// The script-level call and UmFile_FromString must report a missing file with the same errno, and
// the exception must carry the path exactly as it was passed. Opening the directory itself gives a
// different code.
TEST(Files, MissingFileAndDirectory) {
    ScratchDir dir;
    std::string missing = dir.path("absent.txt");
    EXPECT_EQ(open_file(missing, "r"), nullptr);
    auto e = take_env_error();
    EXPECT_EQ(e.first, 22);
    EXPECT_EQ(e.second, missing);
    EXPECT_EQ(UmFile_FromString((char *)missing.c_str(), (char *)"r"), nullptr);
    EXPECT_EQ(take_env_error().first, 22);
    EXPECT_EQ(open_file(dir.path(""), "r"), nullptr);
    EXPECT_EQ(take_env_error().first, 16);
}

TEST(Files, ClosedFilesRefuseIO) {
    ScratchDir dir;
    UmRef f(open_file(dir.path("c.txt"), "w"));
    ASSERT_TRUE(f);
    std::string open_repr = um_repr(f.get());
    // Only the start of the repr is compared, because the address after "0x" differs from run to
    // run.
    EXPECT_EQ(open_repr.find("<open file '" + dir.path("c.txt") + "', mode 'w' at 0x"), 0u)
        << open_repr;
    EXPECT_EQ(text(CALL(f.get(), "close", nullptr)), "None");
    // Closing a closed file is allowed and again returns None.
    EXPECT_EQ(text(CALL(f.get(), "close", nullptr)), "None");
    for (const char *m : {"write", "read", "readline", "tell", "flush", "fileno", "isatty", "seek"}) {
        // write and seek are given valid arguments, so the error comes from the closed file and
        // not from a missing argument. The name is compared as a std::string because == on two
        // char pointers would compare addresses.
        UmObject *r = m == std::string("write") ? CALL(f.get(), m, "(s)", "x")
                      : m == std::string("seek") ? CALL(f.get(), m, "(i)", 0)
                                                 : CALL(f.get(), m, nullptr);
        EXPECT_EQ(text(r), "!ValueError: I/O operation on closed file") << m;
    }
    // The refusal already comes when the iterator is requested, not at the first line.
    EXPECT_EQ(UmObject_GetIter(f.get()), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: I/O operation on closed file");
    EXPECT_EQ(UmFile_WriteString("x", f.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: I/O operation on closed file");
    EXPECT_EQ(text(UmObject_GetAttrString(f.get(), "closed")), "True");
    EXPECT_EQ(um_repr(f.get()).find("<closed file"), 0u);
}

TEST(Files, NoDataLostWhenAFileDiesUnclosed) {
    ScratchDir dir;
    // Held as a raw pointer so that the test decides exactly when the last reference goes away.
    UmObject *f = open_file(dir.path("d.txt"), "w");
    ASSERT_NE(f, nullptr);
    Um_XDECREF(CALL(f, "write", "(s)", "unflushed data"));
    // The text is still in the file's buffer, so nothing is on disk yet. Dropping the last
    // reference below has to write it out, with no call to close.
    EXPECT_EQ(dir.read("d.txt"), "");
    Um_DECREF(f);
    EXPECT_EQ(dir.read("d.txt"), "unflushed data");
}

TEST(Files, UniversalNewlinesRecordTheKindsSeen) {
    ScratchDir dir;
    dir.write("u.txt", "a\r\nb\rc\n");
    // Four ways of reading the same bytes. All must turn CR LF, CR and LF into "\n" and record the
    // same set of line endings.
    struct Reader {
        const char *how;
        std::function<std::string(UmObject *)> read;
    } readers[] = {
        {"readline",
         [](UmObject *f) {
             std::string all;
             // Three lines but four calls: the last one hits the end of the file, returns an empty
             // string and adds a bare "|".
             for (int i = 0; i < 4; i++)
                 all += text(CALL(f, "readline", nullptr)) + "|";
             return all;
         }},
        {"iteration",
         [](UmObject *f) {
             std::string all;
             UmRef it(UmObject_GetIter(f));
             while (UmObject *line = UmIter_Next(it.get()))
                 all += text(line) + "|";
             // Iteration ends with null instead of an empty line, so the extra "|" is added by
             // hand to match the readline result.
             return all + "|";
         }},
        {"readlines", [](UmObject *f) { return text(CALL(f, "readlines", nullptr)); }},
        {"read", [](UmObject *f) { return text(CALL(f, "read", nullptr)); }},
    };
    // In the same order as readers; k moves through both together.
    const char *expected[] = {"a\n|b\n|c\n||", "a\n|b\n|c\n||", "['a\\n', 'b\\n', 'c\\n']", "a\nb\nc\n"};
    int k = 0;
    for (const Reader &r : readers) {
        // Opened afresh for each reader, since the endings seen are collected per file object and
        // must start out as None.
        UmRef f(open_file(dir.path("u.txt"), "U"));
        ASSERT_TRUE(f);
        EXPECT_EQ(text(UmObject_GetAttrString(f.get(), "newlines")), "None");
        EXPECT_EQ(r.read(f.get()), expected[k++]) << r.how;
        // The tuple has a fixed order, not the order of appearance: the file begins with CR LF,
        // yet that comes last.
        EXPECT_EQ(text(UmObject_GetAttrString(f.get(), "newlines")), "('\\r', '\\n', '\\r\\n')")
            << r.how;
    }
    // One kind of ending is reported as a plain string, several as a tuple. In "x\r" the CR is the
    // last byte and still counts as CR. In "x\r\r\n" the first CR stands alone and the second
    // joins the LF, which gives two kinds.
    struct Kinds {
        const char *bytes, *newlines;
    } kinds[] = {
        {"x\ry", "\r"}, {"x\ny", "\n"}, {"x\r\ny", "\r\n"}, {"x\r", "\r"},
        {"x\r\r\n", "('\\r', '\\r\\n')"}, {"\n\r\n", "('\\n', '\\r\\n')"},
    };
    for (const Kinds &kd : kinds) {
        dir.write("k.txt", kd.bytes);
        UmRef f(open_file(dir.path("k.txt"), "U"));
        Um_XDECREF(CALL(f.get(), "read", nullptr));
        EXPECT_EQ(text(UmObject_GetAttrString(f.get(), "newlines")), kd.newlines) << kd.bytes;
    }
    // tell() counts the LF of a CR LF whose CR was already delivered.
    dir.write("t.txt", "a\r\nb");
    UmRef f(open_file(dir.path("t.txt"), "U"));
    EXPECT_EQ(text(CALL(f.get(), "readline", nullptr)), "a\n");
    // The position is 3, for "a", CR and LF, although readline could return as soon as it saw the
    // CR. The read that follows must give "b", with no stray empty line from that LF.
    EXPECT_EQ(text(CALL(f.get(), "tell", nullptr)), "3");
    EXPECT_EQ(text(CALL(f.get(), "read", nullptr)), "b");
}

TEST(Files, ReadlineWithASizeAndWholeLines) {
    ScratchDir dir;
    // Long enough that a line has to be put together from several pieces if the reader's buffer is
    // smaller than 100000 bytes.
    std::string big(100000, 'q');
    dir.write("r.txt", "abcdefgh\n" + big + "\nlast");
    UmRef f(open_file(dir.path("r.txt"), "r"));
    EXPECT_EQ(text(CALL(f.get(), "readline", "(i)", 0)), "");
    // The size is an upper bound. The first call stops after five characters; the second stops at
    // the newline after only four, "fgh\n", and does not run on into the next line.
    EXPECT_EQ(text(CALL(f.get(), "readline", "(i)", 5)), "abcde");
    EXPECT_EQ(text(CALL(f.get(), "readline", "(i)", 5)), "fgh\n");
    EXPECT_EQ(text(CALL(f.get(), "readline", nullptr)), big + "\n");
    // The last line has no newline and none is added, so only the empty string on the next call
    // marks the end of the file.
    EXPECT_EQ(text(CALL(f.get(), "readline", nullptr)), "last");
    EXPECT_EQ(text(CALL(f.get(), "readline", nullptr)), "");

    UmRef g(open_file(dir.path("r.txt"), "r"));
    UmRef it(UmObject_GetIter(g.get()));
    EXPECT_EQ(text(UmIter_Next(it.get())), "abcdefgh\n");
    EXPECT_EQ(text(UmIter_Next(it.get())), big + "\n");
    EXPECT_EQ(text(UmIter_Next(it.get())), "last");
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    // Running out of lines is shown by null alone, with no exception pending.
    EXPECT_EQ(UmErr_Occurred(), nullptr);

    UmRef h(open_file(dir.path("r.txt"), "r"));
    UmRef lines(CALL(h.get(), "readlines", nullptr));
    ASSERT_EQ(UmList_GET_SIZE(lines.get()), 3);
    EXPECT_EQ(str_of(UmList_GET_ITEM(lines.get(), 1)), big + "\n");
    EXPECT_EQ(str_of(UmList_GET_ITEM(lines.get(), 2)), "last");

    UmRef hint(open_file(dir.path("r.txt"), "r"));
    // The hint is a rough byte count, so how many lines come back is left open. What must hold is
    // that at least one does and that none is cut: the last one ends in a newline or is the file's
    // final line.
    UmRef some(CALL(hint.get(), "readlines", "(i)", 1));
    ASSERT_GE(UmList_GET_SIZE(some.get()), 1);
    EXPECT_EQ(str_of(UmList_GET_ITEM(some.get(), 0)), "abcdefgh\n");
    std::string lastseen = str_of(UmList_GET_ITEM(some.get(), UmList_GET_SIZE(some.get()) - 1));
    EXPECT_TRUE(lastseen.back() == '\n' || lastseen == "last");
}

TEST(Files, ReadSizesSeekTellTruncate) {
    ScratchDir dir;
    dir.write("s.txt", "0123456789");
    UmRef f(open_file(dir.path("s.txt"), "r+"));
    EXPECT_EQ(text(CALL(f.get(), "read", "(i)", 0)), "");
    EXPECT_EQ(text(CALL(f.get(), "read", "(i)", 3)), "012");
    EXPECT_EQ(text(CALL(f.get(), "tell", nullptr)), "3");
    // Two bytes before the end is position 8, so the read returns "89".
    EXPECT_EQ(text(CALL(f.get(), "seek", "(ii)", -2, 2)), "None");
    EXPECT_EQ(text(CALL(f.get(), "read", nullptr)), "89");
    EXPECT_EQ(text(CALL(f.get(), "read", nullptr)), "");
    Um_XDECREF(CALL(f.get(), "seek", "(i)", 4));
    // Without a size the file is cut at the current position, 4, leaving "0123".
    EXPECT_EQ(text(CALL(f.get(), "truncate", nullptr)), "None");
    EXPECT_EQ(text(CALL(f.get(), "tell", nullptr)), "4");
    // An explicit size of 2 shortens the file to "01" but does not move the position, which stays
    // at 4, beyond the new end.
    EXPECT_EQ(text(CALL(f.get(), "truncate", "(i)", 2)), "None");
    EXPECT_EQ(text(CALL(f.get(), "tell", nullptr)), "4");
    Um_XDECREF(CALL(f.get(), "close", nullptr));
    EXPECT_EQ(dir.read("s.txt"), "01");
    UmRef g(open_file(dir.path("s.txt"), "r"));
    EXPECT_EQ(text(CALL(g.get(), "seek", "(s)", "x")), "!TypeError: an integer is required");
    // A negative absolute position is refused. Only the exception type is compared, as the rest of
    // the message may vary by platform.
    EXPECT_NE(text(CALL(g.get(), "seek", "(ii)", -5, 0)).find("!IOError"), std::string::npos);
}

TEST(Files, WriteAndWritelines) {
    ScratchDir dir;
    UmRef f(open_file(dir.path("w.txt"), "w"));
    // Turns the flag on first. UmFile_SoftSpace returns the previous value, so the 0 seen further
    // down shows that writing has turned it off again.
    UmFile_SoftSpace(f.get(), 1);
    EXPECT_EQ(text(CALL(f.get(), "write", "(i)", 5)), "!TypeError: argument 1 must be string or read-only character buffer, not int");
    EXPECT_EQ(text(CALL(f.get(), "write", "(s)", "x")), "None");
    EXPECT_EQ(UmFile_SoftSpace(f.get(), 0), 0);
    // One good string followed by an int. The "a" is absent from the expected contents at the end,
    // so the items must be checked before any of them is written.
    UmRef bad(Um_BuildValue("[si]", "a", 5));
    EXPECT_EQ(text(CALL(f.get(), "writelines", "(O)", bad.get())),
              "!TypeError: writelines() argument must be a sequence of strings");
    EXPECT_EQ(text(CALL(f.get(), "writelines", "(i)", 5)),
              "!TypeError: writelines() requires an iterable argument");
    // Lists and tuples are both tried, with 2500 items each, so that a writer working in batches
    // has to go through more than one.
    UmRef lines(UmList_New(2500));
    UmRef tuple(UmTuple_New(2500));
    for (int i = 0; i < 2500; i++) {
        UmList_SET_ITEM(lines.get(), i, UmString_FromString("L\n"));
        UmTuple_SET_ITEM(tuple.get(), i, UmString_FromString("T\n"));
    }
    EXPECT_EQ(text(CALL(f.get(), "writelines", "(O)", lines.get())), "None");
    EXPECT_EQ(text(CALL(f.get(), "writelines", "(O)", tuple.get())), "None");
    Um_XDECREF(CALL(f.get(), "close", nullptr));
    // The lambda is called on the spot to build the expected text: the single "x", then all the
    // list lines, then all the tuple lines.
    std::string expected = "x" + [] {
        std::string s;
        for (int i = 0; i < 2500; i++)
            s += "L\n";
        for (int i = 0; i < 2500; i++)
            s += "T\n";
        return s;
    }();
    EXPECT_EQ(dir.read("w.txt"), expected);
}

TEST(Files, BufferingArgument) {
    ScratchDir dir;
    UmRef f(UmObject_CallFunction((UmObject *)&UmFile_Type, "(ssi)", dir.path("b.txt").c_str(), "w", 0));
    ASSERT_TRUE(f) << um_take_error();
    Um_XDECREF(CALL(f.get(), "write", "(s)", "now"));
    // With buffering 0 the text is on disk while the file is still open.
    EXPECT_EQ(dir.read("b.txt"), "now");
    UmRef g(UmObject_CallFunction((UmObject *)&UmFile_Type, "(ssi)", dir.path("l.txt").c_str(), "w", 1));
    Um_XDECREF(CALL(g.get(), "write", "(s)", "line\npart"));
    // With buffering 1 output goes out up to the last newline, so "part" stays in the buffer.
    EXPECT_EQ(dir.read("l.txt"), "line\n");
}

TEST(Files, NativeLineReaderAndWriters) {
    ScratchDir dir;
    dir.write("g.txt", "one\ntwo");
    UmRef f(open_file(dir.path("g.txt"), "r"));
    // A size of -1 strips the trailing newline and turns the end of the file into an EOFError.
    // With 0, as in the last call of this group, the end of the file is just an empty string.
    EXPECT_EQ(text(UmFile_GetLine(f.get(), -1)), "one");
    EXPECT_EQ(text(UmFile_GetLine(f.get(), -1)), "two");
    EXPECT_EQ(text(UmFile_GetLine(f.get(), -1)), "!EOFError: EOF when reading a line");
    EXPECT_EQ(text(UmFile_GetLine(f.get(), 0)), "");

    // Another object's readline is called; its result must be text.
    UmRef m(UmModule_New("reader"));
    UmRef five(make_callable([](UmObject *) { return UmInt_FromLong(5); }));
    UmDict_SetItemString(UmModule_GetDict(m.get()), "readline", five.get());
    EXPECT_EQ(text(UmFile_GetLine(m.get(), -1)), "!TypeError: object.readline() returned non-string");
    UmRef line(make_callable([](UmObject *) { return UmString_FromString("got\n"); }));
    UmDict_SetItemString(UmModule_GetDict(m.get()), "readline", line.get());
    EXPECT_EQ(text(UmFile_GetLine(m.get(), -1)), "got");

    std::string sink;
    // sink is declared before the collector that writes into it, so it is destroyed after it.
    UmRef c(make_collector(&sink));
    UmRef v(UmString_FromString("it's"));
    // UM_PRINT_RAW writes the text itself, while 0 writes its repr. The repr uses double quotes
    // because the text contains a single quote.
    EXPECT_EQ(UmFile_WriteObject(v.get(), c.get(), UM_PRINT_RAW), 0);
    EXPECT_EQ(UmFile_WriteObject(v.get(), c.get(), 0), 0);
    EXPECT_EQ(UmFile_WriteString("!", c.get()), 0);
    EXPECT_EQ(sink, "it's\"it's\"!");
    // Both writers refuse a null file, but with different exceptions: TypeError here and
    // SystemError from UmFile_WriteString.
    EXPECT_EQ(UmFile_WriteObject(v.get(), nullptr, 0), -1);
    EXPECT_EQ(um_take_error(), "TypeError: writeobject with NULL file");
    EXPECT_EQ(UmFile_WriteString("x", nullptr), -1);
    EXPECT_EQ(um_take_error(), "SystemError: null file for UmFile_WriteString");
}

TEST(Files, DescriptorsAndFgets) {
    ScratchDir dir;
    UmRef n(UmInt_FromLong(-3));
    EXPECT_EQ(UmObject_AsFileDescriptor(n.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: file descriptor cannot be a negative integer (-3)");
    UmRef s(UmString_FromString("x"));
    EXPECT_EQ(UmObject_AsFileDescriptor(s.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: argument must be an int, or have a fileno() method.");
    dir.write("x.txt", "a\rb\r\nc");
    UmRef f(open_file(dir.path("x.txt"), "r"));
    // A file object is accepted through its fileno() method and must give the descriptor of its
    // own stream.
    EXPECT_EQ(UmObject_AsFileDescriptor(f.get()), fileno(UmFile_AsFile(f.get())));

    // Without a file object every line ending is translated.
    FILE *fp = fopen(dir.path("x.txt").c_str(), "rb");
    char buf[16];
    std::string lines;
    // "a\rb\r\nc" gives "a\n", "b\n" and then "c", which gains no newline. Null ends the loop at
    // the end of the file.
    while (Um_UniversalNewlineFgets(buf, sizeof buf, fp, nullptr) != nullptr)
        lines += std::string(buf) + "|";
    EXPECT_EQ(lines, "a\n|b\n|c|");
    // Back at the start, so a null result cannot be mistaken for the end of the file. With errno
    // zeroed as well, the ENXIO must come from this call, which refuses a str passed as the file
    // object.
    rewind(fp);
    errno = 0;
    EXPECT_EQ(Um_UniversalNewlineFgets(buf, sizeof buf, fp, s.get()), nullptr);
    EXPECT_EQ(errno, ENXIO);
    fclose(fp);
}

TEST(Files, ScriptPathsUseBackslashes) {
    ScratchDir dir;
    dir.write("p.txt", "via backslashes");
    std::string dos = dir.path("p.txt");
    // Every slash is replaced, so the path given to open contains only backslashes. The open must
    // still find the file, while the name attribute keeps the spelling that was passed in.
    for (char &c : dos)
        if (c == '/')
            c = '\\';
    UmRef f(open_file(dos, "r"));
    ASSERT_TRUE(f) << um_take_error();
    EXPECT_EQ(text(CALL(f.get(), "read", nullptr)), "via backslashes");
    EXPECT_EQ(text(UmObject_GetAttrString(f.get(), "name")), dos);
}
