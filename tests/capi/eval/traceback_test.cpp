// Tracebacks: the entries made while an exception leaves frames, their
// attributes, and the printed report with source lines read from the file
// (or found along sys.path), the entry limit and the odd source files.
#include "eval_helpers.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

using namespace evaltest;

namespace {

// Temporary directory for source files. The destructor unlinks the files recorded by write()
// before it calls rmdir, because rmdir removes only an empty directory; a file put there by other
// means would keep the directory alive.
class SourceDir {
public:
    SourceDir() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/umtbXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~SourceDir() {
        for (const std::string &f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string &name, const std::string &text) {
        std::string path = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out. Binary mode keeps the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    const std::string &path() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// A frame of code named name from filename whose only instruction is on
// the given line.
UmRef frame_at(const std::string &filename, const char *name, int line, UmObject *globals) {
    Asm a(name, line);
    a.filename = filename;
    a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
    UmRef code = a.build();
    UmFrameObject *f = UmFrame_New(UmThreadState_Get(), (UmCodeObject *)code.get(), globals, nullptr);
    // The frame is never run, so its last instruction is set by hand: offset 0 is the LOAD_CONST,
    // which belongs to the requested line.
    f->f_lasti = 0;
    return UmRef((UmObject *)f);
}

// The traceback of entries for the frames, the first one outermost.
UmRef traceback_of(const std::vector<UmObject *> &frames) {
    // Entries attach to the pending exception, so one has to be set first; its type and value are
    // dropped below. Each new entry goes in front of the earlier ones, hence the reverse walk: for
    // {m, f, g} the order of calls is g, f, m, which leaves m at the head.
    UmErr_SetString(UmExc_KeyError, "x");
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        EXPECT_EQ(UmTraceBack_Here((UmFrameObject *)*it), 0);
    UmObject *type, *value, *tb;
    // Fetching clears the error and passes three references to the caller. Two are released here
    // and the traceback goes to the returned UmRef.
    UmErr_Fetch(&type, &value, &tb);
    Um_XDECREF(type);
    Um_XDECREF(value);
    return UmRef(tb);
}

// Returns the report as text and stores the return code in *result if asked. When printing fails,
// the error stays pending and the caller has to take it.
std::string print_traceback(UmObject *tb, int *result = nullptr) {
    FILE *fp = tmpfile();
    // The file object gets fclose as its closing function, so it owns fp. The text must be read
    // back while "file" is still in scope.
    UmRef file(UmFile_FromFile(fp, (char *)"<tb>", (char *)"w+", fclose));
    int r = UmTraceBack_Print(tb, file.get());
    if (result != nullptr)
        *result = r;
    fflush(fp);
    // Writing began at offset 0, so the position after the flush is the length of the report; it
    // is 0 when nothing was printed, which gives an empty string.
    long end = ftell(fp);
    std::string out((size_t)end, '\0');
    rewind(fp);
    out.resize(fread(out.data(), 1, (size_t)end, fp));
    return out;
}

// Sets one entry of sys for the length of a scope. The name is kept as a pointer, not copied, so
// it must outlive the object; the tests pass literals.
class SysValue {
public:
    SysValue(const char *name, UmObject *value) : name_(name) {
        // The lookup gives a borrowed reference. Holding one of our own keeps the old value alive
        // once the next line replaces it in sys.
        old_ = UmRef::borrow(UmSys_GetObject(name));
        UmSys_SetObject(name, value);
    }
    ~SysValue() {
        // An entry that did not exist before is deleted again, so that a limit set by one test
        // does not reach the next report.
        if (old_)
            UmSys_SetObject(name_, old_.get());
        else
            UmDict_DelItemString(UmThreadState_Get()->interp->sysdict, name_);
    }

private:
    const char *name_;
    UmRef old_;
};

TEST(Tracebacks, EntriesAreMadeForEachFrameAnExceptionLeaves) {
    // Module (line 5) -> f (line 4) -> g (line 2) raises.
    Asm g("g", 1);
    g.flags = kFunctionFlags;
    g.line(2).op(LOAD_CONST, g.kb(UmExc_KeyError)).op(RAISE_VARARGS, 1);
    Asm f("f", 3);
    f.flags = kFunctionFlags;
    f.line(4).op(LOAD_GLOBAL, f.n("g")).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    Asm m("?", 1);
    m.op(LOAD_CONST, m.ko(g.build().release())).op(MAKE_FUNCTION, 0).op(STORE_NAME, m.n("g"));
    m.op(LOAD_CONST, m.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(STORE_NAME, m.n("f"));
    m.line(5).op(LOAD_NAME, m.n("f")).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    UmRef code = m.build();
    UmRef globals = new_globals();
    EXPECT_FALSE(run(code.get(), globals.get()));
    UmObject *type, *value, *tbo;
    UmErr_Fetch(&type, &value, &tbo);
    UmRef hold_type(type), hold_value(value), tb(tbo);
    ASSERT_TRUE(tb && UmTraceBack_Check(tb.get()));
    std::vector<std::pair<std::string, int>> entries;
    // Following tb_next goes from the outermost frame to the one that raised.
    for (UmTracebackObject *t = (UmTracebackObject *)tb.get(); t != nullptr; t = t->tb_next)
        entries.emplace_back(UmString_AS_STRING(t->tb_frame->f_code->co_name), t->tb_lineno);
    std::vector<std::pair<std::string, int>> expected = {{"?", 5}, {"f", 4}, {"g", 2}};
    EXPECT_EQ(entries, expected);

    // The fields are read-only attributes; the innermost has no tb_next.
    UmTracebackObject *inner = ((UmTracebackObject *)tb.get())->tb_next->tb_next;
    UmRef next(UmObject_GetAttrString((UmObject *)inner, "tb_next"));
    EXPECT_EQ(next.get(), Um_None);
    UmRef lineno(UmObject_GetAttrString((UmObject *)inner, "tb_lineno"));
    EXPECT_EQ(um_repr(lineno.get()), "2");
    UmRef lasti(UmObject_GetAttrString((UmObject *)inner, "tb_lasti"));
    // The frame stopped at its raise, so its own f_lasti still equals the offset recorded in the
    // entry.
    EXPECT_EQ(UmInt_AsLong(lasti.get()), inner->tb_frame->f_lasti);
    UmRef members(UmObject_GetAttrString((UmObject *)inner, "__members__"));
    EXPECT_EQ(um_repr(members.get()), "['tb_frame', 'tb_lasti', 'tb_lineno', 'tb_next']");
    UmRef five = num(5);
    EXPECT_EQ(UmObject_SetAttrString((UmObject *)inner, "tb_lineno", five.get()), -1);
    um_take_error();
}

TEST(Tracebacks, ReportWithSourceLines) {
    SourceDir dir;
    std::string path = dir.write("mod.um", "def g():\n    raise KeyError\ndef f():\n\t\f  g()\nf()");
    UmRef globals = new_globals();
    UmRef m = frame_at(path, "?", 5, globals.get());
    UmRef f = frame_at(path, "f", 4, globals.get());
    UmRef g = frame_at(path, "g", 2, globals.get());
    UmRef tb = traceback_of({m.get(), f.get(), g.get()});
    // Starting from -1 shows that the 0 checked below was really stored by the call.
    int result = -1;
    EXPECT_EQ(print_traceback(tb.get(), &result),
              "Traceback (most recent call last):\n"
              "  File \"" + path + "\", line 5, in ?\n"
              "    f()\n"
              "  File \"" + path + "\", line 4, in f\n"
              "    g()\n"
              "  File \"" + path + "\", line 2, in g\n"
              "    raise KeyError\n");
    EXPECT_EQ(result, 0);

    // sys.tracebacklimit: 2 keeps the two innermost entries, 0 and less
    // print nothing at all, a long is ignored.
    {
        UmRef two = num(2);
        SysValue limit("tracebacklimit", two.get());
        EXPECT_EQ(print_traceback(tb.get()),
                  "Traceback (most recent call last):\n"
                  "  File \"" + path + "\", line 4, in f\n"
                  "    g()\n"
                  "  File \"" + path + "\", line 2, in g\n"
                  "    raise KeyError\n");
    }
    for (long v : {0L, -3L}) {
        UmRef lim = num(v);
        SysValue limit("tracebacklimit", lim.get());
        EXPECT_EQ(print_traceback(tb.get()), "");
    }
    {
        UmRef two(UmLong_FromLong(2));
        SysValue limit("tracebacklimit", two.get());
        std::string out = print_traceback(tb.get());
        // The header and three entries of two lines each make 7; a limit of 2 that was obeyed
        // would give 5.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
    }
}

TEST(Tracebacks, SourceFoundAlongSysPath) {
    SourceDir dir;
    dir.write("found.um", "one\ntwo\n");
    UmRef globals = new_globals();
    // The recorded name no longer opens; its last component is looked for in
    // each directory of sys.path.
    UmRef f = frame_at("gone\\found.um", "?", 2, globals.get());
    UmRef tb = traceback_of({f.get()});
    UmRef path(UmList_New(0));
    // The unusable entries come first, so the search has to pass over a non-string and a missing
    // directory before it reaches the right one.
    UmRef nonstr = num(1);
    UmRef missing = str("/nonexistent");
    UmRef d = str(dir.path().c_str());
    UmList_Append(path.get(), nonstr.get());
    UmList_Append(path.get(), missing.get());
    UmList_Append(path.get(), d.get());
    SysValue syspath("path", path.get());
    // The "File" line shows the name under which the source was found, not the recorded one.
    EXPECT_EQ(print_traceback(tb.get()),
              "Traceback (most recent call last):\n"
              "  File \"" + dir.path() + "\\found.um\", line 2, in ?\n"
              "    two\n");
}

TEST(Tracebacks, OddSourceFiles) {
    SourceDir dir;
    std::string longline(4500, 'x');
    std::string path = dir.write("odd.um", "first\n" + longline + "\nthird\n");
    UmRef globals = new_globals();
    // A line longer than the buffer shows its last piece; the lines after it
    // are still counted right. Beyond the end of the file, and at line 0,
    // only the "File" line is printed.
    UmRef a = frame_at(path, "a", 2, globals.get());
    UmRef b = frame_at(path, "b", 3, globals.get());
    UmRef c = frame_at(path, "c", 10, globals.get());
    UmRef tb = traceback_of({a.get(), b.get(), c.get()});
    // The long line is consumed in pieces of 1999 characters: two full ones take 3998 of the 4500,
    // and the remaining 502 are what is shown.
    std::string expected_piece(4500 - 2 * 1999, 'x');
    EXPECT_EQ(print_traceback(tb.get()),
              "Traceback (most recent call last):\n"
              "  File \"" + path + "\", line 2, in a\n"
              "    " + expected_piece + "\n"
              "  File \"" + path + "\", line 3, in b\n"
              "    third\n"
              "  File \"" + path + "\", line 10, in c\n");
    // A file that cannot be found anywhere gives the "File" line alone.
    UmRef n = frame_at("/nonexistent/none.um", "n", 1, globals.get());
    UmRef tb2 = traceback_of({n.get()});
    EXPECT_EQ(print_traceback(tb2.get()),
              "Traceback (most recent call last):\n"
              "  File \"/nonexistent/none.um\", line 1, in n\n");
}

TEST(Tracebacks, BadArguments) {
    UmRef five = num(5);
    int result = 0;
    // An object that is not a traceback fails with SystemError, whereas a null traceback below
    // succeeds and prints nothing. As result holds -1 by then, the 0 must come from the second
    // call.
    print_traceback(five.get(), &result);
    EXPECT_EQ(result, -1);
    EXPECT_NE(um_take_error().find("SystemError: "), std::string::npos);
    EXPECT_EQ(print_traceback(nullptr, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(UmTraceBack_Here(nullptr), -1);
    EXPECT_NE(um_take_error().find("SystemError: "), std::string::npos);
}

}  // namespace
