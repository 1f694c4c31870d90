// sys.settrace, sys.setprofile and sys.displayhook over running code.
#include <vector>

#include "opcode.h"
#include "runtime_support.h"

namespace {

// Code of one line that returns None: LOAD_CONST 0, RETURN_VALUE.
UmObject *returning_code(bool raise_instead) {
    // An opcode with an argument takes three bytes, the argument being two bytes with the low one
    // first; RETURN_VALUE takes one. The raising variant loads constant 1 and raises it as the
    // single argument.
    const unsigned char returns[] = {LOAD_CONST, 0, 0, RETURN_VALUE};
    const unsigned char raises[] = {LOAD_CONST, 1, 0, RAISE_VARARGS, 1, 0};
    UmRef code(raise_instead ? UmString_FromStringAndSize((const char *)raises, sizeof raises)
                             : UmString_FromStringAndSize((const char *)returns, sizeof returns));
    // Both variants share this tuple: index 0 is the None to return, index 1 the KeyError class to
    // raise.
    UmRef consts(Um_BuildValue("(OO)", Um_None, UmExc_KeyError));
    UmRef empty(UmTuple_New(0));
    UmRef filename(UmString_FromString("<traced>"));
    UmRef name(UmString_FromString("traced"));
    UmRef lnotab(UmString_FromString(""));
    return (UmObject *)UmCode_New(0, 0, 2, 0, code.get(), consts.get(), empty.get(), empty.get(),
                                  empty.get(), empty.get(), filename.get(), name.get(), 1,
                                  lnotab.get());
}

UmObject *run(UmObject *code) {
    UmRef globals(UmDict_New());
    UmObject *bimod = UmDict_GetItemString(UmThreadState_Get()->interp->modules, "__builtin__");
    // The fresh globals have no builtins of their own, so the interpreter's module is put in for
    // the frame to use.
    UmDict_SetItemString(globals.get(), "__builtins__", bimod);
    // One dictionary serves as globals and locals. The caller owns the result, which is null with
    // the exception pending if the code raised.
    return UmEval_EvalCode(code, globals.get(), globals.get());
}

UmObject *sys_call1(const char *name, UmObject *arg) {
    // The null ends the argument list, so arg must not be null itself; None is passed as Um_None.
    return UmObject_CallFunctionObjArgs(UmSys_GetObject(name), arg, nullptr);
}

// A trace or profile function recording "event:frame-code-name"; for the
// call event it answers with `local` (itself when null).
struct Recorder {
    std::vector<std::string> events;
    // Not counted: fn holds the reference, so self is good only as long as the Recorder lives.
    UmObject *self = nullptr;
    UmObject *local = nullptr;
    bool raise = false;
    UmRef fn;

    Recorder() {
        // The callable captures this, so a Recorder must stay where it was built and must be taken
        // out of sys before it is destroyed.
        fn.reset(make_callable([this](UmObject *args) -> UmObject * {
            UmObject *frame = UmTuple_GET_ITEM(args, 0);
            // The arguments are frame, event name and event value; the last isn't recorded.
            events.push_back(str_of(UmTuple_GET_ITEM(args, 1)) + ":" +
                             str_of(((UmFrameObject *)frame)->f_code->co_name));
            if (raise) {
                UmErr_SetString(UmExc_ValueError, "hook failed");
                return nullptr;
            }
            UmObject *answer = local != nullptr ? local : self;
            // The caller receives a new reference, while self and local are borrowed, so one is
            // added first.
            Um_INCREF(answer);
            return answer;
        }));
        self = fn.get();
    }
};

}  // namespace

TEST(SysHooks, TraceFunctionGetsCallLineAndReturn) {
    UmRef code(returning_code(false));
    ASSERT_TRUE(code) << um_take_error();
    Recorder r;
    UmRef set(sys_call1("settrace", r.fn.get()));
    ASSERT_TRUE(set) << um_take_error();
    UmRef result(run(code.get()));
    // The hook is removed before the checks, so that no later code is traced into a Recorder that
    // has gone out of scope.
    UmRef unset(sys_call1("settrace", Um_None));
    EXPECT_EQ(result.get(), Um_None) << um_take_error();
    // Answering the call event with itself makes the recorder the frame's local trace function,
    // which is how the line and return events reach it.
    EXPECT_EQ(r.events, (std::vector<std::string>{"call:traced", "line:traced", "return:traced"}));
    EXPECT_EQ(UmThreadState_GET()->c_tracefunc, nullptr);
}

TEST(SysHooks, ATraceFunctionAnsweringNoneGetsNoLineEvents) {
    UmRef code(returning_code(false));
    Recorder r;
    // None as the answer leaves the frame without a local trace function, so the return event is
    // dropped along with the line events.
    r.local = Um_None;
    UmRef set(sys_call1("settrace", r.fn.get()));
    UmRef result(run(code.get()));
    UmRef unset(sys_call1("settrace", Um_None));
    EXPECT_EQ(r.events, (std::vector<std::string>{"call:traced"}));
}

TEST(SysHooks, ProfileFunctionGetsCallAndReturn) {
    UmRef code(returning_code(false));
    Recorder r;
    UmRef set(sys_call1("setprofile", r.fn.get()));
    UmRef result(run(code.get()));
    UmRef unset(sys_call1("setprofile", Um_None));
    // The same code under settrace also reports a line event; a profile function gets none.
    EXPECT_EQ(r.events, (std::vector<std::string>{"call:traced", "return:traced"}));
    EXPECT_EQ(UmThreadState_GET()->use_tracing, 0);
}

TEST(SysHooks, ARaisingTraceFunctionIsRemovedAndFailsTheCode) {
    UmRef code(returning_code(false));
    Recorder r;
    r.raise = true;
    UmRef set(sys_call1("settrace", r.fn.get()));
    // The hook fails on the call event, so its ValueError becomes the result of running the code.
    EXPECT_EQ(run(code.get()), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: hook failed");
    // There is no settrace(None) here: the failure itself must have removed the hook, or it would
    // go on to point at a dead Recorder.
    EXPECT_EQ(UmThreadState_GET()->c_tracefunc, nullptr);
    EXPECT_EQ(r.events.size(), 1u);
}

TEST(SysHooks, ExceptionEventReachesTheLocalTraceFunction) {
    UmRef code(returning_code(true));
    Recorder r;
    UmRef set(sys_call1("settrace", r.fn.get()));
    EXPECT_EQ(run(code.get()), nullptr);
    // This runs with the KeyError still pending, and the check below shows that the error comes
    // through it.
    UmRef unset(sys_call1("settrace", Um_None));
    // Only the class was raised, without a value, so nothing follows the colon.
    EXPECT_EQ(um_take_error(), "KeyError: ");
    // Call and line come first, which puts the exception event at index 2. Events after it are
    // allowed but not checked.
    ASSERT_GE(r.events.size(), 3u);
    EXPECT_EQ(r.events[2], "exception:traced");
}

TEST(SysHooks, DisplayhookShowsAndKeepsTheValue) {
    // A file object as sys.stdout: its soft-space flag ends the line.
    ScratchDir dir;
    // The directory object is declared before the file reference, so it is destroyed after it,
    // once the file is no longer in use.
    UmRef file(UmFile_FromString((char *)dir.path("out.txt").c_str(), (char *)"w"));
    ASSERT_TRUE(file);
    UmRef saved = UmRef::borrow(UmSys_GetObject("stdout"));
    UmSys_SetObject("stdout", file.get());
    UmObject *bimod = UmDict_GetItemString(UmThreadState_Get()->interp->modules, "__builtin__");
    UmRef five(UmInt_FromLong(5));
    UmRef r1(sys_call1("displayhook", five.get()));
    EXPECT_TRUE(r1) << um_take_error();
    UmRef underscore(UmObject_GetAttrString(bimod, "_"));
    // The shown value is kept as "_" in the builtins module, and it is the very same object, not a
    // copy.
    EXPECT_EQ(underscore.get(), five.get());
    // None is neither printed nor stored: "_" stays 5, and the file ends up with a single line.
    UmRef r2(sys_call1("displayhook", Um_None));
    UmRef still(UmObject_GetAttrString(bimod, "_"));
    EXPECT_EQ(still.get(), five.get());
    // stdout is put back before the file is closed, so sys never refers to a closed file. Closing
    // flushes the text, which has to happen before it is read.
    UmSys_SetObject("stdout", saved.get());
    Um_XDECREF(UmObject_CallMethod(file.get(), "close", nullptr));
    EXPECT_EQ(dir.read("out.txt"), "5\n");
    EXPECT_EQ(UmSys_GetObject("__displayhook__"), UmSys_GetObject("displayhook"));
}

TEST(SysHooks, ExcepthookDisplaysTheException) {
    SysStreamCapture err("stderr");
    UmRef value(UmString_FromString("bad value"));
    // None stands for the traceback, so the output is the type and value line alone, with no
    // traceback above it.
    UmRef r(UmObject_CallFunctionObjArgs(UmSys_GetObject("excepthook"), UmExc_ValueError,
                                         value.get(), Um_None, nullptr));
    ASSERT_TRUE(r) << um_take_error();
    EXPECT_EQ(err.text(), "ValueError: bad value\n");
    EXPECT_EQ(UmSys_GetObject("__excepthook__"), UmSys_GetObject("excepthook"));
    UmRef two(Um_BuildValue("(OO)", UmExc_ValueError, value.get()));
    // The hook takes exactly type, value and traceback; with two arguments it fails and raises
    // instead of displaying anything.
    EXPECT_EQ(UmObject_Call(UmSys_GetObject("excepthook"), two.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: excepthook expected 3 arguments, got 2");
}

using SysExitFuncDeathTest = testing::Test;

// Status 0 needs Um_Finalize to return and leave the interpreter uninitialised despite the error.
// The pattern uses (.|\n)* because the report may span lines and a dot doesn't match a line break.
// Leaving by exit skips the destructors of locals, so f isn't released after finalisation.
TEST_F(SysExitFuncDeathTest, AFailingExitFunctionIsReportedAndFinalisationGoesOn) {
    EXPECT_EXIT(
        {
            UmRef f(make_callable([](UmObject *) -> UmObject * {
                UmErr_SetString(UmExc_ValueError, "exit function failed");
                return nullptr;
            }));
            UmSys_SetObject("exitfunc", f.get());
            Um_Finalize();
            fflush(stderr);
            exit(Um_IsInitialized() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "Error in sys.exitfunc:\n(.|\n)*ValueError: exit function failed");
}

// Status 3 must come from within Um_Finalize, as the SystemExit value becomes the process status.
// The exit(9) after it is reached only if the exception was swallowed, which would fail the test.
TEST_F(SysExitFuncDeathTest, SystemExitFromTheExitFunctionSetsTheStatus) {
    EXPECT_EXIT(
        {
            UmRef f(make_callable([](UmObject *) -> UmObject * {
                UmRef three(UmInt_FromLong(3));
                UmErr_SetObject(UmExc_SystemExit, three.get());
                return nullptr;
            }));
            UmSys_SetObject("exitfunc", f.get());
            Um_Finalize();
            exit(9);
        },
        testing::ExitedWithCode(3), "");
}
