// Trace hooks: the call, line, return and exception events, line events of
// one-line loops, and the jumps a trace function makes by assigning
// f_lineno during a line event, with the jumps that are refused.
#include "source_helpers.h"

using namespace evaltest;

namespace {

// What a trace hook saw, and what it does at a given line.
struct Tracer {
    std::vector<std::string> log;
    // Called at every line event of the traced code; may assign f_lineno.
    std::function<void(UmFrameObject *)> at_line;
    // Called at the other events.
    std::function<void(UmFrameObject *, int)> at_event;
    std::string code_name = "?";
};

const char *event_name(int what) {
    switch (what) {
    case UmTrace_CALL: return "call";
    case UmTrace_EXCEPTION: return "exception";
    case UmTrace_LINE: return "line";
    case UmTrace_RETURN: return "return";
    default: return "other";
    }
}

int trace_hook(UmObject *obj, UmFrameObject *f, int what, UmObject *) {
    Tracer *t = (Tracer *)UmCObject_AsVoidPtr(obj);
    if (strcmp(UmString_AS_STRING(f->f_code->co_name), t->code_name.c_str()) != 0)
        return 0;
    std::string entry = event_name(what);
    if (what == UmTrace_LINE)
        entry += " " + std::to_string(f->f_lineno);
    t->log.push_back(entry);
    if (what == UmTrace_LINE && t->at_line)
        t->at_line(f);
    if (what != UmTrace_LINE && t->at_event)
        t->at_event(f, what);
    return 0;
}

// Runs module code under the tracer; what it printed (and its error).
std::string traced(Asm &a, Tracer &t) {
    UmRef obj(UmCObject_FromVoidPtr(&t, nullptr));
    UmEval_SetTrace(trace_hook, obj.get());
    std::string out = run_module(a);
    UmEval_SetTrace(nullptr, nullptr);
    return out;
}

// Asks the frame to jump to a line: "" on success, else the error text.
std::string jump(UmFrameObject *f, long line) {
    // Script-level trace functions are installed in f_trace as well.
    UmObject_SetAttrString((UmObject *)f, "f_trace", Um_None);
    UmRef target = num(line);
    if (UmObject_SetAttrString((UmObject *)f, "f_lineno", target.get()) == 0)
        return "";
    return um_take_error();
}

void print_const(Asm &a, const char *text) { a.op(LOAD_CONST, a.ks(text)).op(PRINT_ITEM).op(PRINT_NEWLINE); }

TEST(Tracing, EventsAndLineEventsOfAOneLineLoop) {
    // 1: a = 1
    // 2: for x in (1, 2): pass
    // 3: print "done"
    Asm a;
    a.op(LOAD_CONST, a.k(1)).op(STORE_NAME, a.n("a"));
    a.line(2).jump(SETUP_LOOP, "end").op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(BUILD_TUPLE, 2);
    a.op(GET_ITER).label("top").jump(FOR_ITER, "done").op(STORE_NAME, a.n("x")).jump(JUMP_ABSOLUTE, "top");
    a.label("done").op(POP_BLOCK).label("end");
    a.line(3);
    print_const(a, "done");
    Tracer t;
    EXPECT_EQ(traced(a, t), "done\n");
    std::vector<std::string> expected = {"call", "line 1", "line 2", "line 2", "line 2", "line 3", "return"};
    EXPECT_EQ(t.log, expected);
}

TEST(Tracing, ExceptionEvent) {
    Asm a;
    a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(RAISE_VARARGS, 1);
    Tracer t;
    EXPECT_EQ(traced(a, t), "!KeyError: ");
    std::vector<std::string> expected = {"call", "line 1", "exception"};
    EXPECT_EQ(t.log, expected);
}

// 1: print "one"   2: print "two"   3: print "three"   4: print "four"
void four_lines(Asm &a) {
    print_const(a, "one");
    a.line(2);
    print_const(a, "two");
    a.line(3);
    print_const(a, "three");
    a.line(4);
    print_const(a, "four");
}

TEST(Tracing, ALineEventMayJumpForwardAndBack) {
    Asm a;
    four_lines(a);
    Tracer t;
    std::string result = "unset";
    t.at_line = [&](UmFrameObject *f) {
        if (f->f_lineno == 2)
            result = jump(f, 4);
    };
    EXPECT_EQ(traced(a, t), "one\nfour\n");
    EXPECT_EQ(result, "");

    // Backwards once: 1, 2, 3, then 2 and 3 again, then 4.
    Asm b;
    four_lines(b);
    Tracer t2;
    bool jumped = false;
    t2.at_line = [&](UmFrameObject *f) {
        if (f->f_lineno == 4 && !jumped) {
            jumped = true;
            result = jump(f, 2);
        }
    };
    EXPECT_EQ(traced(b, t2), "one\ntwo\nthree\ntwo\nthree\nfour\n");
    EXPECT_EQ(result, "");
}

TEST(Tracing, AJumpToALineWithoutCodeLandsOnTheNextOne) {
    // Lines 1, 3 and 5; a jump to 4 from line 1 lands on 5.
    Asm a;
    print_const(a, "a");
    a.line(3);
    print_const(a, "b");
    a.line(5);
    print_const(a, "c");
    Tracer t;
    long landed = 0;
    t.at_line = [&](UmFrameObject *f) {
        if (f->f_lineno == 1) {
            EXPECT_EQ(jump(f, 4), "");
            landed = f->f_lineno;
        }
    };
    EXPECT_EQ(traced(a, t), "c\n");
    EXPECT_EQ(landed, 5);
}

TEST(Tracing, ALongStretchOfOneLineKeepsTheTableMovingForward) {
    // 200 bytes on line 1 make an address increment above 127.
    Asm a;
    for (int i = 0; i < 200; i++)
        a.op(NOP);
    a.line(2);
    print_const(a, "two");
    a.line(3);
    print_const(a, "three");
    Tracer t;
    t.at_line = [&](UmFrameObject *f) {
        if (f->f_lineno == 1) {
            EXPECT_EQ(jump(f, 3), "");
        }
    };
    EXPECT_EQ(traced(a, t), "three\n");
}

// 1: x = 1
// 2: try:  print "body"
// 3: finally:  print "fin"
// 4: for i in (): print "loop"
// 5: try: pass
// 6: except: pass           (the clause begins with POP_TOP)
// 7: print "end"
void blocks(Asm &a) {
    a.op(LOAD_CONST, a.k(1)).op(STORE_NAME, a.n("x"));
    a.line(2).jump(SETUP_FINALLY, "fin");
    print_const(a, "body");
    a.op(POP_BLOCK).op(LOAD_CONST, a.knone());
    a.line(3).label("fin");
    print_const(a, "fin");
    a.op(END_FINALLY);
    a.line(4).jump(SETUP_LOOP, "end").op(BUILD_TUPLE, 0).op(GET_ITER).label("top").jump(FOR_ITER, "done");
    a.op(STORE_NAME, a.n("i"));
    print_const(a, "loop");
    a.jump(JUMP_ABSOLUTE, "top").label("done").op(POP_BLOCK).label("end");
    a.line(5).jump(SETUP_EXCEPT, "h").op(POP_BLOCK).jump(JUMP_FORWARD, "after");
    a.line(6).label("h").op(POP_TOP).op(POP_TOP).op(POP_TOP);
    a.line(7).label("after");
    print_const(a, "end");
}

TEST(Tracing, JumpsThatWouldBreakTheBlockStackAreRefused) {
    struct Case {
        int from;
        long to;
        const char *error;
    } cases[] = {
        {1, 0, "ValueError: line 0 comes before the current code block"},
        {1, 99, "ValueError: line 99 comes after the current code block"},
        {1, 3, "ValueError: can't jump into or out of a 'finally' block"},
        {3, 7, "ValueError: can't jump into or out of a 'finally' block"},
        {1, 6, "ValueError: can't jump to 'except' line as there's no exception"},
    };
    for (const Case &c : cases) {
        Asm a;
        blocks(a);
        Tracer t;
        std::string result = "unset";
        t.at_line = [&](UmFrameObject *f) {
            if (f->f_lineno == c.from && result == "unset")
                result = jump(f, c.to);
        };
        EXPECT_EQ(traced(a, t), "body\nfin\nend\n") << c.from << " -> " << c.to;
        EXPECT_EQ(result, c.error) << c.from << " -> " << c.to;
    }
}

TEST(Tracing, NoJumpIntoTheMiddleOfABlock) {
    // 1: print "a"   2: for i in (1,): 3: print "in"   4: print "b"
    Asm a;
    print_const(a, "a");
    a.line(2).jump(SETUP_LOOP, "end").op(LOAD_CONST, a.k(1)).op(BUILD_TUPLE, 1).op(GET_ITER);
    a.label("top").jump(FOR_ITER, "done").op(STORE_NAME, a.n("i"));
    a.line(3);
    print_const(a, "in");
    a.jump(JUMP_ABSOLUTE, "top").label("done").op(POP_BLOCK).label("end");
    a.line(4);
    print_const(a, "b");
    Tracer t;
    std::string result = "unset";
    t.at_line = [&](UmFrameObject *f) {
        if (f->f_lineno == 1)
            result = jump(f, 3);
    };
    EXPECT_EQ(traced(a, t), "a\nin\nb\n");
    EXPECT_EQ(result, "ValueError: can't jump into the middle of a block");
}

TEST(Tracing, JumpingBackOutOfALoopDropsItsBlockAndStack) {
    // 1: print "start"  2: for x in (1, 2, 3):  3: print x  4: print "end"
    // The second time at line 3 the tracer jumps back to line 2.
    Asm a;
    print_const(a, "start");
    a.line(2).jump(SETUP_LOOP, "end");
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(LOAD_CONST, a.k(3)).op(BUILD_TUPLE, 3).op(GET_ITER);
    a.label("top").jump(FOR_ITER, "done").op(STORE_NAME, a.n("x"));
    a.line(3).op(LOAD_NAME, a.n("x")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    a.jump(JUMP_ABSOLUTE, "top").label("done").op(POP_BLOCK).label("end");
    a.line(4);
    print_const(a, "end");
    Tracer t;
    int lines3 = 0;
    int depth_after = -1, blocks_after = -1;
    t.at_line = [&](UmFrameObject *f) {
        if (f->f_lineno == 3 && ++lines3 == 2) {
            EXPECT_EQ(f->f_iblock, 1);
            EXPECT_EQ(jump(f, 2), "");
            depth_after = (int)(f->f_stacktop - f->f_valuestack);
            blocks_after = f->f_iblock;
        }
    };
    EXPECT_EQ(traced(a, t), "start\n1\n1\n2\n3\nend\n");
    EXPECT_EQ(depth_after, 0);
    EXPECT_EQ(blocks_after, 0);
}

TEST(Tracing, OnlyTheFramesOwnLineEventMayMoveIt) {
    // The call, return and exception events of the frame, and another frame
    // during a line event, cannot be made to jump.
    Asm f("f");
    f.flags = kFunctionFlags;
    f.op(LOAD_CONST, f.k(1)).line(2).op(LOAD_CONST, f.kb(UmExc_KeyError)).op(RAISE_VARARGS, 1);
    Asm a;
    a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(STORE_NAME, a.n("f"));
    a.jump(SETUP_EXCEPT, "h").op(LOAD_NAME, a.n("f")).op(CALL_FUNCTION, 0).op(POP_TOP);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "x").label("h").op(POP_TOP).op(POP_TOP).op(POP_TOP).label("x");
    Tracer t;
    t.code_name = "f";
    std::vector<std::string> results;
    t.at_event = [&](UmFrameObject *fr, int what) { results.push_back(std::string(event_name(what)) + ": " + jump(fr, 1)); };
    t.at_line = [&](UmFrameObject *fr) { results.push_back("caller: " + jump(fr->f_back, 1)); };
    EXPECT_EQ(traced(a, t), "");
    const char *refused = "ValueError: f_lineno can only be set by a trace function";
    std::vector<std::string> expected = {
        std::string("call: ") + refused,      std::string("caller: ") + refused,
        std::string("caller: ") + refused,    std::string("exception: ") + refused,
    };
    EXPECT_EQ(results, expected);
}

// A hook that fails at the n-th event.
struct Failer {
    int countdown;
    int what_failed = -1;
};

int failing_hook(UmObject *obj, UmFrameObject *, int what, UmObject *) {
    Failer *fl = (Failer *)UmCObject_AsVoidPtr(obj);
    if (--fl->countdown == 0) {
        fl->what_failed = what;
        UmErr_SetString(UmExc_RuntimeError, "hook failed");
        return -1;
    }
    return 0;
}

TEST(Tracing, AFailingHookFailsTheCodeItTraces) {
    for (int n = 1; n <= 3; n++) {
        Asm a;
        four_lines(a);
        Failer fl{n};
        UmRef obj(UmCObject_FromVoidPtr(&fl, nullptr));
        UmEval_SetTrace(failing_hook, obj.get());
        std::string out = run_module(a);
        UmEval_SetTrace(nullptr, nullptr);
        // Event 1 is the call, then come the line events of lines 1 and 2.
        const char *expected[] = {"", "!RuntimeError: hook failed", "!RuntimeError: hook failed",
                                  "one\n!RuntimeError: hook failed"};
        EXPECT_EQ(out, expected[n]) << n;
    }
    // A profile hook failing at the return event fails the frame too.
    Asm a;
    print_const(a, "ran");
    Failer fl{2};
    UmRef obj(UmCObject_FromVoidPtr(&fl, nullptr));
    UmEval_SetProfile(failing_hook, obj.get());
    std::string out = run_module(a);
    UmEval_SetProfile(nullptr, nullptr);
    EXPECT_EQ(out, "ran\n!RuntimeError: hook failed");
    EXPECT_EQ(fl.what_failed, UmTrace_RETURN);
}

// Hooks that do nothing, and a built-in function that installs them.
int quiet_hook(UmObject *, UmFrameObject *, int, UmObject *) { return 0; }
int install_mode = 0;   // 0 nothing, 1 a trace hook, 2 a profile hook
UmObject *install_hook(UmObject *, UmObject *) {
    if (install_mode == 1)
        UmEval_SetTrace(quiet_hook, nullptr);
    else if (install_mode == 2)
        UmEval_SetProfile(quiet_hook, nullptr);
    Um_RETURN_NONE;
}
UmMethodDef install_def = {"install", install_hook, METH_NOARGS, nullptr};

// Counts of the check interval after running a loop that calls install()
// at its sixth round: how often the countdown ran out, and where it stands.
std::pair<int, int> countdown_after(bool hooked_from_start) {
    bool missing = false;
    UmRef code = compile_source(
        "def run(n):\n"
        "    total = 0\n"
        "    for i in xrange(n):\n"
        "        if i == 5:\n"
        "            install()\n"
        "        x = i\n"
        "        total = total + x * 2 % 7\n"
        "    return total\n"
        "print run(60)\n",
        kFileInput, &missing);
    EXPECT_TRUE(code) << um_take_error();
    UmRef g = main_globals();
    UmRef install(UmCFunction_New(&install_def, nullptr));
    UmDict_SetItemString(g.get(), "install", install.get());
    UmThreadState *tstate = UmThreadState_Get();
    int saved_interval = UmEval_CheckInterval;
    UmEval_CheckInterval = 7;
    if (hooked_from_start)
        UmEval_SetTrace(quiet_hook, nullptr);
    UmEval_Ticker = 7;
    int before = tstate->tick_counter;
    std::string out = run_printing(code.get(), g.get());
    std::pair<int, int> counts(tstate->tick_counter - before, UmEval_Ticker);
    UmEval_SetTrace(nullptr, nullptr);
    UmEval_SetProfile(nullptr, nullptr);
    UmEval_CheckInterval = saved_interval;
    EXPECT_EQ(out, "180\n");
    return counts;
}

TEST(Tracing, HooksInstalledMidwayDoNotMoveTheCheckInterval) {
    // The instructions between two periodic checks are the same whether the
    // loop runs without hooks, with hooks from the start, or switches when
    // one is installed in the middle of the loop.
    install_mode = 0;
    std::pair<int, int> plain = countdown_after(false);
    EXPECT_GT(plain.first, 20);
    EXPECT_EQ(countdown_after(true), plain);
    install_mode = 1;
    EXPECT_EQ(countdown_after(false), plain);
    install_mode = 2;
    EXPECT_EQ(countdown_after(false), plain);
    install_mode = 0;
}

}  // namespace
