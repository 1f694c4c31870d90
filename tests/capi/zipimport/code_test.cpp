// Code from archives: sources and compiled files with the magic and time
// checks, the search order (also under -O), loading modules and packages,
// imports through sys.path, and deflated members without zlib.
#include <ctime>

#include "marshal.h"
#include "ziptest.h"

using namespace ziptest;

namespace {

UmObject *call(UmObject *imp, const char *method, const std::string &arg) {
    return UmObject_CallMethod(imp, method, "(s)", arg.c_str());
}

// Runs a code object in a fresh namespace; the value of `name` there as
// its repr, or the error.
std::string run_and_get(UmObject *code, const char *name) {
    if (code == nullptr)
        return "<no code: " + um_take_error() + ">";
    UmRef globals(UmDict_New());
    UmDict_SetItemString(globals.get(), "__builtins__", UmEval_GetBuiltins());
    UmRef r(UmEval_EvalCode(code, globals.get(), globals.get()));
    if (!r)
        return "<error: " + um_take_error() + ">";
    UmObject *v = UmDict_GetItemString(globals.get(), name);
    return v ? um_repr(v) : "<unset>";
}

// What a compiled member ran: its code raises with this text (a code
// object without local names, which marshal takes at every level).
const char *const kFromUmc = "<error: ValueError: umc>";

// The compiled-file form of source: magic, the 32-bit time, marshalled
// code.
std::string compiled(const std::string &source, uint32_t mtime, uint32_t magic = 0) {
    UmRef code(Um_CompileString(source.c_str(), "<test>", 257));
    if (!code) {
        ADD_FAILURE() << um_take_error();
        return "";
    }
    UmRef data(UmMarshal_WriteObjectToString(code.get(), Um_MARSHAL_VERSION));
    std::string out(8, '\0');
    put_u32(out, 0, magic != 0 ? magic : static_cast<uint32_t>(UmImport_GetMagicNumber()));
    put_u32(out, 4, mtime);
    return out + bytes_of(data.get());
}

// The time the importer gives a source member: its DOS time and date
// from the directory, as local time.
uint32_t source_time(UmObject *imp, const char *key) {
    UmRef files(UmObject_GetAttrString(imp, "_files"));
    UmObject *t = UmDict_GetItemString(files.get(), key);
    if (t == nullptr) {
        ADD_FAILURE() << "no member " << key;
        return 0;
    }
    long dostime = UmInt_AsLong(UmTuple_GET_ITEM(t, 5));
    long dosdate = UmInt_AsLong(UmTuple_GET_ITEM(t, 6));
    struct tm stm = {};
    stm.tm_sec = static_cast<int>((dostime & 0x1f) * 2);
    stm.tm_min = static_cast<int>((dostime >> 5) & 0x3f);
    stm.tm_hour = static_cast<int>((dostime >> 11) & 0x1f);
    stm.tm_mday = static_cast<int>(dosdate & 0x1f);
    stm.tm_mon = static_cast<int>(((dosdate >> 5) & 0x0f) - 1);
    stm.tm_year = static_cast<int>(((dosdate >> 9) & 0x7f) + 80);
    stm.tm_isdst = -1;
    return static_cast<uint32_t>(mktime(&stm));
}

TEST(ZipCode, SourceLineEndsAndTheNulThatEndsIt) {
    ScratchDir dir;
    dir.write("crlf.um", "a = 1\r\nb = a + 1\r\n");
    dir.write("cr.um", "a = 1\rb = a + 2");
    dir.write("nul.um", std::string("b = 5\n\0garbage that is no code(", 32));
    UmRef imp(importer(dir.zip("src.zip", {"crlf.um", "cr.um", "nul.um"})));
    ASSERT_TRUE(imp) << um_take_error();
    EXPECT_EQ(run_and_get(UmRef(call(imp.get(), "get_code", "crlf")).get(), "b"), "2");
    EXPECT_EQ(run_and_get(UmRef(call(imp.get(), "get_code", "cr")).get(), "b"), "3");
    EXPECT_EQ(run_and_get(UmRef(call(imp.get(), "get_code", "nul")).get(), "b"), "5");
    EXPECT_EQ(call(imp.get(), "get_code", "missing"), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: can't find module 'missing'");
}

// A compiled member is used while its stored time is the source's or one
// second later; otherwise, or with the wrong magic, the search goes on.
TEST(ZipCode, CompiledMembersAndTheirTimes) {
    ScratchDir dir;
    dir.write("m.um", "which = 'source'\n");
    ASSERT_EQ(run("touch -d '2004-03-05 10:20:30' '" + dir.path() + "/m.um'"), 0);
    UmRef probe(importer(dir.zip("probe.zip", {"m.um"})));
    ASSERT_TRUE(probe) << um_take_error();
    uint32_t t = source_time(probe.get(), "m.um");
    struct Case {
        uint32_t stored;
        uint32_t magic;
        const char *expected;
    };
    const Case cases[] = {
        {t, 0, kFromUmc},
        {t + 1, 0, kFromUmc},
        {t + 2, 0, "'source'"},
        {t - 1, 0, "'source'"},
        {t, 0x0A0DF200u, "'source'"},
    };
    int n = 0;
    for (const Case &k : cases) {
        dir.write("m.umc", compiled("raise ValueError('umc')\n", k.stored, k.magic));
        std::string name = "c" + std::to_string(n++) + ".zip";
        UmRef imp(importer(dir.zip(name, {"m.um", "m.umc"})));
        ASSERT_TRUE(imp) << um_take_error();
        EXPECT_EQ(run_and_get(UmRef(call(imp.get(), "get_code", "m")).get(), "which"), k.expected)
            << "stored time " << static_cast<long>(k.stored - t);
    }
    // Without a source beside it, the time is not checked; a short one is
    // refused outright; a marshalled value that is not code is an error.
    dir.write("only.umc", compiled("raise ValueError('alone')\n", 12345));
    dir.write("short.umc", "\x6d\xf2\x0d\x0a");
    std::string notcode = compiled("x = 1\n", 0).substr(0, 8);
    UmRef value(UmMarshal_WriteObjectToString(UmRef(UmInt_FromLong(7)).get(), 1));
    dir.write("value.umc", notcode + bytes_of(value.get()));
    UmRef imp(importer(dir.zip("more.zip", {"only.umc", "short.umc", "value.umc"})));
    ASSERT_TRUE(imp) << um_take_error();
    EXPECT_EQ(run_and_get(UmRef(call(imp.get(), "get_code", "only")).get(), "which"), "<error: ValueError: alone>");
    EXPECT_EQ(call(imp.get(), "get_code", "short"), nullptr);
    EXPECT_EQ(um_take_error(), "ZipImportError: bad umc data");
    EXPECT_EQ(call(imp.get(), "get_code", "value"), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: compiled module " + dos_path(dir.path()) +
                                   "\\more.zip\\value.umc is not a code object");
}

TEST(ZipCode, LoadModuleAndPackage) {
    ScratchDir dir;
    dir.write("zipmod1.um", "value = 40 + 2\n");
    dir.write("zippkg1/__init__.um", "inside = 'package'\n");
    dir.write("zippkg1/part.um", "from zippkg1 import inside\nseen = inside\n");
    std::string archive = dir.zip("load.zip", {"zipmod1.um", "zippkg1"}, "-r");
    UmRef imp(importer(archive));
    ASSERT_TRUE(imp) << um_take_error();
    UmRef mod(call(imp.get(), "load_module", "zipmod1"));
    ASSERT_TRUE(mod) << um_take_error();
    EXPECT_EQ(um_repr(UmRef(UmObject_GetAttrString(mod.get(), "value")).get()), "42");
    UmRef loader(UmObject_GetAttrString(mod.get(), "__loader__"));
    EXPECT_EQ(loader.get(), imp.get());
    EXPECT_EQ(bytes_of(UmRef(UmObject_GetAttrString(mod.get(), "__file__")).get()),
              dos_path(archive) + "\\zipmod1.um");
    EXPECT_EQ(UmDict_GetItemString(UmImport_GetModuleDict(), "zipmod1"), mod.get());

    UmRef pkg(call(imp.get(), "load_module", "zippkg1"));
    ASSERT_TRUE(pkg) << um_take_error();
    UmRef path(UmObject_GetAttrString(pkg.get(), "__path__"));
    EXPECT_EQ(um_repr(path.get()), um_repr(UmRef(Um_BuildValue(
                                       "[s]", (dos_path(archive) + "\\zippkg1").c_str()))
                                       .get()));
}

TEST(ZipCode, ImportThroughTheSearchPath) {
    ScratchDir dir;
    dir.write("zipmod2.um", "import zippkg2.deep\nvalue = zippkg2.deep.answer\n");
    dir.write("zippkg2/__init__.um", "");
    dir.write("zippkg2/deep.um", "answer = 'from the archive'\n");
    std::string archive = dir.zip("path.zip", {"zipmod2.um", "zippkg2"}, "-r -9");
    UmObject *sys_path = UmSys_GetObject("path");
    ASSERT_TRUE(sys_path && UmList_Check(sys_path));
    // The archive named in the system's own form.
    UmRef entry(UmString_FromString(dos_path(archive).c_str()));
    ASSERT_EQ(UmList_Insert(sys_path, 0, entry.get()), 0);
    UmRef mod(UmImport_ImportModule("zipmod2"));
    ASSERT_TRUE(mod) << um_take_error();
    EXPECT_EQ(um_repr(UmRef(UmObject_GetAttrString(mod.get(), "value")).get()),
              "'from the archive'");
    UmObject *hooks = UmSys_GetObject("path_importer_cache");
    ASSERT_TRUE(hooks);
    UmObject *cached = UmDict_GetItem(hooks, entry.get());
    EXPECT_TRUE(cached && cached != Um_None);
    UmSequence_DelItem(sys_path, 0);
}

// With -v the importer says what it reads and what it passes over.
TEST(ZipCode, VerboseTraces) {
    ScratchDir dir;
    dir.write("v.um", "which = 'source'\n");
    UmRef probe(importer(dir.zip("vprobe.zip", {"v.um"})));
    ASSERT_TRUE(probe) << um_take_error();
    uint32_t t = source_time(probe.get(), "v.um");
    dir.write("v.umc", compiled("which = 'umc'\n", t + 5));
    dir.write("w.umc", compiled("which = 'umc'\n", 0, 0x0A0DF200u));
    dir.write("w.um", "which = 'w'\n");
    std::string archive = dir.zip("verbose.zip", {"v.um", "v.umc", "w.um", "w.umc"}, "-0");
    std::string log = dir.path() + "/stderr.txt";
    UmRef file(UmFile_FromString(const_cast<char *>(log.c_str()), const_cast<char *>("w")));
    ASSERT_TRUE(file);
    UmRef saved = UmRef::borrow(UmSys_GetObject("stderr"));
    UmSys_SetObject("stderr", file.get());
    Um_VerboseFlag = 2;
    UmRef imp(importer(archive));
    UmRef v(call(imp.get(), "load_module", "zipverbose_v") );
    um_take_error();  // no module of that name: only the traces count
    UmRef vcode(call(imp.get(), "get_code", "v"));
    UmRef wcode(call(imp.get(), "get_code", "w"));
    Um_VerboseFlag = 0;
    UmSys_SetObject("stderr", saved.get());
    UmRef closed(UmObject_CallMethod(file.get(), "close", nullptr));
    EXPECT_EQ(run_and_get(vcode.get(), "which"), "'source'");
    EXPECT_EQ(run_and_get(wcode.get(), "which"), "'w'");
    std::string a = dos_path(archive);
    std::string expected = "# zipimport: found 4 names in " + a + "\n";
    for (const char *m : {"zipverbose_v", "v", "w"}) {
        for (const char *suffix : {"\\__init__.umc", "\\__init__.umo", "\\__init__.um", ".umc"}) {
            expected += "# trying " + a + "\\" + m + suffix + "\n";
            if (std::string(suffix) == ".umc" && std::string(m) == "v")
                expected += "# " + a + "\\v.umc has bad mtime\n";
            if (std::string(suffix) == ".umc" && std::string(m) == "w")
                expected += "# " + a + "\\w.umc has bad magic\n";
        }
        expected += "# trying " + a + "\\" + m + ".umo\n";
        expected += "# trying " + a + "\\" + m + ".um\n";
    }
    EXPECT_EQ(read_file(log), expected);
}

// The order is fixed when the module initialises at start-up, so -O is
// given to the interpreter itself.
TEST(ZipCode, OptimisedFilesFirstUnderO) {
    ScratchDir dir;
    dir.write("both.umc", compiled("raise ValueError('umc')\n", 1));
    dir.write("both.umo", compiled("raise ValueError('umo')\n", 1));
    std::string archive = dir.zip("opt.zip", {"both.umc", "both.umo"});
    std::string script = dir.path() + "/run.um";
    write_file(script, "import zipimport\n"
                       "exec zipimport.zipimporter(r'" + archive + "').get_code('both')\n");
    std::string interpreter = std::string(UM_BINARY_ROOT) + "/umbrix";
    for (const char *option : {"-O", ""}) {
        std::string err = dir.path() + "/err.txt";
        EXPECT_EQ(run(interpreter + " -S " + option + " " + script + " 2> " + err), 1);
        std::string text = read_file(err);
        EXPECT_NE(text.find(std::string("ValueError: ") + (*option ? "umo" : "umc")),
                  std::string::npos)
            << option << ": " << text;
    }
}

// Runs in a new process, so that zlib is looked for there for the first
// time.
class ZipCodeFresh : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ZipCodeFresh, DeflatedMembersNeedZlib) {
    ScratchDir dir;
    dir.write("d.txt", std::string(5000, 'd'));
    std::string archive = dir.zip("z.zip", {"d.txt"}, "-9");
    EXPECT_EXIT(
        {
            // The zlib module cannot be had.
            UmDict_SetItemString(UmImport_GetModuleDict(), "zlib", Um_None);
            UmRef imp(importer(archive));
            UmRef d(call(imp.get(), "get_data", "d.txt"));
            std::string e = um_take_error();
            std::exit(!d && e == "ZipImportError: can't decompress data; zlib not available" ? 0
                                                                                              : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
