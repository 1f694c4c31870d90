// The sys module's C-level access, its attributes and functions, the
// bounded writers, the life cycle, and the platform tables.
#include <signal.h>
#include <stdlib.h>

#include "runtime_support.h"
#include "umerrno.h"
#include "umsignal.h"

namespace {

// Exercises the sys module from C: attributes are read and replaced with UmSys_GetObject and
// UmSys_SetObject, and the module's functions are called through sys_call, which looks the name up
// and builds the argument tuple. The format has to be parenthesised, as in "(i)", because the call
// needs a tuple; no format means no arguments. Tests that lower the recursion limit or remove
// stdout put the old value back by hand, since the setting outlives the test. Finalisation runs
// inside EXPECT_EXIT, in a child process, so the interpreter of the other tests survives.
UmObject *sys_call(const char *name, const char *fmt = nullptr, ...) {
    UmObject *f = UmSys_GetObject(name);
    EXPECT_NE(f, nullptr) << name;
    if (f == nullptr)
        return nullptr;
    UmRef args;
    if (fmt == nullptr) {
        args.reset(UmTuple_New(0));
    } else {
        va_list va;
        va_start(va, fmt);
        args.reset(Um_VaBuildValue(fmt, va));
        va_end(va);
    }
    return UmObject_Call(f, args.get(), nullptr);
}

}  // namespace

TEST(Sys, GetAndSetObjects) {
    // A missing name gives null without setting an exception, so callers must test the pointer and
    // not UmErr_Occurred.
    EXPECT_EQ(UmSys_GetObject("no_such_attribute"), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    // Setting null deletes the name, and deleting one that is absent still succeeds.
    EXPECT_EQ(UmSys_SetObject("no_such_attribute", nullptr), 0);
    UmRef v(UmInt_FromLong(3));
    ASSERT_EQ(UmSys_SetObject("spam", v.get()), 0);
    EXPECT_EQ(UmSys_GetObject("spam"), v.get());
    ASSERT_EQ(UmSys_SetObject("spam", nullptr), 0);
    EXPECT_EQ(UmSys_GetObject("spam"), nullptr);
}

TEST(Sys, AttributesOfThisInterpreter) {
    EXPECT_EQ(str_of(UmSys_GetObject("platform")), "ms-dos7");
    EXPECT_EQ(str_of(UmSys_GetObject("byteorder")), "little");
    EXPECT_EQ(um_repr(UmSys_GetObject("maxint")), "2147483647");
    EXPECT_EQ(um_repr(UmSys_GetObject("maxunicode")), "65535");
    // 33817072 is 0x020401F0: one byte each for 2, 4 and 1, then F for a final release and serial
    // 0, which has to agree with version_info below.
    EXPECT_EQ(um_repr(UmSys_GetObject("hexversion")), "33817072");
    EXPECT_EQ(um_repr(UmSys_GetObject("api_version")), "1012");
    EXPECT_EQ(um_repr(UmSys_GetObject("version_info")), "(2, 4, 1, 'final', 0)");
    EXPECT_EQ(str_of(UmSys_GetObject("version")), "2.4.1 (#11, Apr 29 2005, 04:00:00) \n[GCC 3.4.3]");
    EXPECT_EQ(um_repr(UmSys_GetObject("warnoptions")), "[]");
    std::string names = um_repr(UmSys_GetObject("builtin_module_names"));
    EXPECT_NE(names.find("'__builtin__', '__main__'"), std::string::npos) << names;
    EXPECT_NE(names.find("'sys'"), std::string::npos) << names;
    UmObject *out = UmSys_GetObject("stdout");
    ASSERT_TRUE(out != nullptr && UmFile_Check(out));
    EXPECT_EQ(UmFile_AsFile(out), stdout);
    EXPECT_EQ(str_of(UmFile_Name(out)), "<stdout>");
    EXPECT_EQ(UmSys_GetObject("__stderr__"), UmSys_GetObject("stderr"));
    EXPECT_EQ(UmSys_GetFile("stdin", nullptr), stdin);
    // The attribute exists but is a str and not a file, so the fallback stream is returned.
    EXPECT_EQ(UmSys_GetFile("platform", stderr), stderr);
    EXPECT_EQ(UmSys_GetObject("modules"), UmThreadState_GET()->interp->modules);
}

TEST(Sys, FunctionsOfTheModule) {
    UmRef lim(sys_call("getrecursionlimit"));
    EXPECT_EQ(um_repr(lim.get()), "1000");
    EXPECT_EQ(sys_call("setrecursionlimit", "(i)", 0), nullptr);
    // Taking the error also clears it, so that the next call doesn't start with an exception
    // pending.
    EXPECT_EQ(um_take_error(), "ValueError: recursion limit must be positive");
    UmRef r(sys_call("setrecursionlimit", "(i)", 500));
    EXPECT_EQ(UmEval_GetRecursionLimit(), 500);
    // The limit belongs to the running interpreter; left at 500 it would also apply to later
    // tests.
    UmEval_SetRecursionLimit(1000);

    UmRef ci(sys_call("setcheckinterval", "(i)", 0));
    EXPECT_EQ(UmEval_CheckInterval, 0);
    UmRef gci(sys_call("getcheckinterval"));
    EXPECT_EQ(um_repr(gci.get()), "0");
    UmEval_CheckInterval = 100;

    UmRef obj(UmString_FromString("counted"));
    UmRef rc(sys_call("getrefcount", "(O)", obj.get()));
    // The argument tuple holds a reference of its own during the call and is gone by the time
    // ob_refcnt is read here. With one reference held by obj, the function reports 2 and the field
    // then reads 1.
    EXPECT_EQ(UmInt_AsLong(rc.get()), obj->ob_refcnt + 1);

    EXPECT_EQ(sys_call("exit", "(i)", 3), nullptr);
    UmObject *t, *v, *tb;
    // exit only raises SystemExit. Fetching clears the error and hands over the three references,
    // released below; the traceback may be null, hence XDECREF. The value is still the bare 3, not
    // an exception instance.
    UmErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, UmExc_SystemExit);
    EXPECT_EQ(um_repr(v), "3");
    Um_XDECREF(t);
    Um_XDECREF(v);
    Um_XDECREF(tb);

    // The call comes straight from C with no frame running, so even the current frame can't be
    // returned.
    EXPECT_EQ(sys_call("_getframe"), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: call stack is not deep enough");
    UmRef info(sys_call("exc_info"));
    EXPECT_EQ(um_repr(info.get()), "(None, None, None)");
    UmRef enc(sys_call("getdefaultencoding"));
    EXPECT_EQ(str_of(enc.get()), "ascii");
    UmRef flags(sys_call("getdlopenflags"));
    EXPECT_EQ(um_repr(flags.get()), "2");
    UmRef stats(sys_call("callstats"));
    EXPECT_EQ(stats.get(), Um_None);
}

TEST(Sys, SetPathSplitsAtSemicolons) {
    // Empty pieces are kept as entries: "a;;b" gives three, and an empty string gives a list with
    // one empty entry, not an empty list.
    UmSys_SetPath("a;;b");
    EXPECT_EQ(um_repr(UmSys_GetObject("path")), "['a', '', 'b']");
    UmSys_SetPath("");
    EXPECT_EQ(um_repr(UmSys_GetObject("path")), "['']");
}

TEST(Sys, SetArgvPutsTheScriptDirectoryFirst) {
    // The directory is the text before the last separator, whether slash or backslash. The
    // separator itself is dropped, as in "dir\\script.um" giving "dir", unless it marks a root:
    // "C:\\script.um" keeps "C:\\". Without a separator the entry is empty.
    struct Case {
        const char *argv0;
        const char *dir;
    } cases[] = {
        {"script.um", ""},
        {"dir\\script.um", "dir"},
        {"\\script.um", "\\"},
        {"C:\\script.um", "C:\\"},
        {"a\\b/c.um", "a\\b"},
        {"lib/x/y.um", "lib/x"},
        {"/y.um", "/"},
    };
    for (const Case &c : cases) {
        // UmSys_SetArgv inserts in front of the existing path, so each round starts again from one
        // entry; otherwise the size check below would fail from the second case on.
        UmSys_SetPath("base");
        char *argv[] = {(char *)c.argv0, (char *)"arg"};
        UmSys_SetArgv(2, argv);
        UmObject *path = UmSys_GetObject("path");
        ASSERT_EQ(UmList_GET_SIZE(path), 2);
        EXPECT_EQ(str_of(UmList_GET_ITEM(path, 0)), c.dir) << c.argv0;
        EXPECT_EQ(str_of(UmList_GET_ITEM(path, 1)), "base");
    }
    UmObject *av = UmSys_GetObject("argv");
    EXPECT_EQ(str_of(UmList_GET_ITEM(av, 1)), "arg");
    UmSys_SetPath("base");
    // With no arguments argv still gets one empty string, and an empty entry still goes in front
    // of the path.
    UmSys_SetArgv(0, nullptr);
    EXPECT_EQ(um_repr(UmSys_GetObject("argv")), "['']");
    EXPECT_EQ(um_repr(UmSys_GetObject("path")), "['', 'base']");
}

TEST(Sys, WarnOptionsCollectAndReset) {
    UmSys_AddWarnOption("error");
    UmSys_AddWarnOption("ignore::DeprecationWarning");
    EXPECT_EQ(um_repr(UmSys_GetObject("warnoptions")), "['error', 'ignore::DeprecationWarning']");
    // Besides being tested, the reset restores the empty list that AttributesOfThisInterpreter
    // expects.
    UmSys_ResetWarnOptions();
    EXPECT_EQ(um_repr(UmSys_GetObject("warnoptions")), "[]");
}

TEST(Sys, BoundedWriterTruncatesAndKeepsThePendingError) {
    SysStreamCapture err("stderr");
    std::string longtext(1500, 'z');
    // Set before the write, so that taking it afterwards shows that writing neither cleared nor
    // replaced it.
    UmErr_SetString(UmExc_ValueError, "pending");
    UmSys_WriteStderr("%s", longtext.c_str());
    EXPECT_EQ(um_take_error(), "ValueError: pending");
    // Of the 1500 characters the first 1000 are kept, and the marker is added after them.
    EXPECT_EQ(err.text(), std::string(1000, 'z') + "... truncated");
}

TEST(Sys, BoundedWriterFallsBackToThePlatformStream) {
    UmRef saved = UmRef::borrow(UmSys_GetObject("stdout"));
    // With the name deleted there is no object to write to, so the text has to reach the C stream,
    // which is what the capture sees.
    UmSys_SetObject("stdout", nullptr);
    testing::internal::CaptureStdout();
    UmSys_WriteStdout("direct %d\n", 7);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "direct 7\n");
    UmSys_SetObject("stdout", saved.get());
}

TEST(Platform, BoundedFormatterAlwaysTerminates) {
    char buf[5];
    // The filler makes a missing terminator visible, as the buffer holds no zero byte beforehand.
    memset(buf, '#', sizeof buf);
    // The result is the full length, 8, though only four characters and the terminator fit in the
    // five bytes. A result not below the buffer size therefore means truncation.
    EXPECT_EQ(UmOS_snprintf(buf, sizeof buf, "%s", "abcdefgh"), 8);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(UmOS_snprintf(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
}

TEST(Platform, ErrnoNumbersOfThePlatform) {
    struct Case {
        int host, platform;
    } cases[] = {
        {0, 0},        {EDOM, 1},    {ERANGE, 2},  {EACCES, 4},      {EAGAIN, 5},
        {EBADF, 6},    {EINTR, 13},  {EINVAL, 14}, {EISDIR, 16},     {ENOENT, 22},
        {ENOMEM, 25},  {ENXIO, 31},  {EPERM, 32},  {EPIPE, 33},      {ECONNREFUSED, 111},
        {ENOTBLK, 15},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UmOS_ErrnoToPlatform(c.host), c.platform) << c.host;
    EXPECT_EQ(UmOS_ErrnoFromPlatform(22), ENOENT);
    // 38 belongs to no symbol, as the loop below confirms, so there is no host number to give.
    EXPECT_EQ(UmOS_ErrnoFromPlatform(38), -1);
    // The number is translated before the text is looked up: 22 becomes ENOENT, whose host message
    // is returned.
    EXPECT_STREQ(UmOS_StrError(22), strerror(ENOENT));
    EXPECT_STREQ(UmOS_StrError(0), "Error");
    ASSERT_EQ(_UmErrno_SymbolCount, 73);
    // The later of two names sharing a number is the number's name.
    const char *name5 = nullptr;
    // The loop has no break, so a later entry with the same number overwrites the earlier name.
    for (int i = 0; i < _UmErrno_SymbolCount; i++) {
        if (_UmErrno_Symbols[i].value == 5)
            name5 = _UmErrno_Symbols[i].name;
        EXPECT_FALSE(_UmErrno_Symbols[i].value == 38 ||
                     (_UmErrno_Symbols[i].value > 41 && _UmErrno_Symbols[i].value < 66));
    }
    EXPECT_STREQ(name5, "EAGAIN");
    EXPECT_EQ(UmOS_SignalToHost(UM_SIGINT), SIGINT);
    EXPECT_EQ(UmOS_SignalFromHost(SIGUSR1), 299);
    EXPECT_EQ(UmOS_SignalToHost(301), 0);
}

using LifeCycleDeathTest = testing::Test;

// The exit status tells the steps apart: 10 means still initialised after finalising, 11 a failed
// restart. The expected 12 is verbose 1 times 10 plus optimize 2, so a verbose variable of "0"
// still turns the flag on.
TEST_F(LifeCycleDeathTest, FinalizeIsIdempotentAndStartupRunsAgain) {
    EXPECT_EXIT(
        {
            Um_Finalize();
            Um_Finalize();
            if (Um_IsInitialized())
                exit(10);
            setenv("UMBRIXVERBOSE", "0", 1);
            setenv("UMBRIXOPTIMIZE", "2", 1);
            Um_Initialize();
            if (!Um_IsInitialized() || UmSys_GetObject("platform") == nullptr)
                exit(11);
            exit(Um_VerboseFlag * 10 + Um_OptimizeFlag);
        },
        testing::ExitedWithCode(12), "");
}

// Thirty empty functions and the two that record fill 32 places, so one more registration must
// return -1. The one adding "b" was registered after the one adding "a" and runs before it, giving
// "ba". The string is static because functions without captures can't reach a local.
TEST_F(LifeCycleDeathTest, NativeExitFunctionsRunLastFirst) {
    EXPECT_EXIT(
        {
            static std::string order;
            for (int i = 0; i < 30; i++)
                Um_AtExit([] {});
            Um_AtExit([] { order += "a"; });
            Um_AtExit([] {
                order += "b";
                fprintf(stderr, "exit functions ran\n");
            });
            if (Um_AtExit([] {}) != -1)
                exit(20);
            Um_Finalize();
            exit(order == "ba" ? 0 : 21);
        },
        testing::ExitedWithCode(0), "exit functions ran");
}
