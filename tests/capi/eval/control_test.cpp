// Blocks and unwinding from hand-assembled code: try/except, try/finally
// with every reason that can reach a finally clause, break and continue
// through them, raise in all its forms, and the exception being handled.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

// Pushes a function made from body.
Asm &push_function(Asm &a, Asm &body, int ndefaults = 0) {
    return a.op(LOAD_CONST, a.ko(body.build().release())).op(MAKE_FUNCTION, ndefaults);
}

// The handler part of "except E, name:" for the exception class exc:
// matches, binds the value to the name (or drops it for a null name), runs
// handler, and jumps to end; a mismatch re-raises.
void except_clause(Asm &a, UmObject *exc, const char *name, const std::function<void()> &handler,
                   const std::string &tag) {
    a.op(DUP_TOP).op(LOAD_CONST, a.kb(exc)).op(COMPARE_OP, UM_CMP_EXC_MATCH);
    a.jump(JUMP_IF_FALSE, "next" + tag).op(POP_TOP);
    a.op(POP_TOP);
    if (name != nullptr)
        a.op(STORE_NAME, a.n(name));
    else
        a.op(POP_TOP);
    a.op(POP_TOP);
    handler();
    a.jump(JUMP_FORWARD, "end" + tag);
    a.label("next" + tag).op(POP_TOP).op(END_FINALLY);
    a.label("end" + tag);
}

TEST(Control, ExceptCatchesAMatchingClassAndBindsTheInstance) {
    Asm a;
    a.jump(SETUP_EXCEPT, "handler");
    a.op(LOAD_CONST, a.kb(UmExc_ValueError)).op(LOAD_CONST, a.ks("bad")).op(RAISE_VARARGS, 2);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "after");
    a.label("handler");
    except_clause(a, UmExc_ValueError, "e", [&] {
        a.op(LOAD_CONST, a.ks("caught")).op(PRINT_ITEM).op(LOAD_NAME, a.n("e")).op(PRINT_ITEM);
        a.op(LOAD_NAME, a.n("e")).op(UNARY_CONVERT).op(PRINT_ITEM).op(PRINT_NEWLINE);
    }, "1");
    a.label("after");
    // A clause for another class lets the exception through.
    a.jump(SETUP_EXCEPT, "h2");
    a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(LOAD_CONST, a.ks("k")).op(RAISE_VARARGS, 2);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "after2");
    a.label("h2");
    except_clause(a, UmExc_ValueError, nullptr, [&] { a.op(LOAD_CONST, a.ks("wrong")).op(PRINT_ITEM); }, "2");
    a.label("after2");
    std::string out = run_module(a);
    EXPECT_EQ(out.substr(0, 13), "caught bad <e");
    EXPECT_NE(out.find("ValueError instance at"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find('!')), "!KeyError: 'k'");
}

TEST(Control, FinallyRunsForEveryWayOut) {
    // In a function: for i in (1, 2, 3): try: <i = 1: continue; 2: break>
    // finally: print the reason on the stack. Then try: return 7 finally:
    // print the stack entries.
    Asm f("f");
    f.flags = kFunctionFlags;
    int i = f.v("i");
    f.jump(SETUP_LOOP, "loop_end");
    f.op(LOAD_CONST, f.k(1)).op(LOAD_CONST, f.k(2)).op(LOAD_CONST, f.k(3)).op(BUILD_TUPLE, 3).op(GET_ITER);
    f.label("top").jump(FOR_ITER, "exhausted").op(STORE_FAST, i);
    f.jump(SETUP_FINALLY, "fin");
    f.op(LOAD_FAST, i).op(LOAD_CONST, f.k(1)).op(COMPARE_OP, UM_CMP_EQ).jump(JUMP_IF_FALSE, "not1");
    f.op(POP_TOP).jump(CONTINUE_LOOP, "top");
    f.label("not1").op(POP_TOP);
    f.op(LOAD_FAST, i).op(LOAD_CONST, f.k(2)).op(COMPARE_OP, UM_CMP_EQ).jump(JUMP_IF_FALSE, "not2");
    f.op(POP_TOP).op(BREAK_LOOP);
    f.label("not2").op(POP_TOP);
    f.op(POP_BLOCK).op(LOAD_CONST, f.knone());
    f.label("fin");
    // continue leaves (loop start, 32), break leaves 16.
    f.op(DUP_TOP).op(PRINT_ITEM).op(END_FINALLY);
    f.jump(JUMP_ABSOLUTE, "top");
    f.label("exhausted").op(POP_BLOCK);
    f.label("loop_end");
    f.op(PRINT_NEWLINE);
    f.jump(SETUP_FINALLY, "fin2");
    f.op(LOAD_CONST, f.k(7)).op(RETURN_VALUE);
    f.op(POP_BLOCK).op(LOAD_CONST, f.knone());
    f.label("fin2");
    // return leaves (value, 8).
    f.op(DUP_TOPX, 2).op(PRINT_ITEM).op(PRINT_ITEM).op(PRINT_NEWLINE).op(END_FINALLY);
    f.op(LOAD_CONST, f.knone()).op(RETURN_VALUE);

    Asm a;
    push_function(a, f).op(CALL_FUNCTION, 0).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "32 16\n8 7\n7\n");
}

TEST(Control, FinallyReraisesAnExceptionWithItsTraceback) {
    Asm a;
    a.jump(SETUP_FINALLY, "fin");
    a.line(2).op(LOAD_CONST, a.kb(UmExc_KeyError)).op(RAISE_VARARGS, 1);
    a.op(POP_BLOCK).op(LOAD_CONST, a.knone());
    // The finally clause finds (traceback, value, type): the type on top.
    a.line(3).label("fin").op(DUP_TOP).op(PRINT_ITEM).op(PRINT_NEWLINE).op(END_FINALLY);
    UmRef g = new_globals();
    std::string out = run_module(a, g.get());
    EXPECT_EQ(out, "exceptions.KeyError\n!KeyError: ");
}

TEST(Control, ExceptionsRaisedInsideHandlersReplaceTheFirst) {
    // try: raise KeyError except KeyError: raise ValueError, "in except"
    Asm a;
    a.jump(SETUP_EXCEPT, "h");
    a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(RAISE_VARARGS, 1);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "after");
    a.label("h");
    except_clause(a, UmExc_KeyError, nullptr, [&] {
        a.op(LOAD_CONST, a.kb(UmExc_ValueError)).op(LOAD_CONST, a.ks("in except")).op(RAISE_VARARGS, 2);
    }, "1");
    a.label("after");
    EXPECT_EQ(run_module(a), "!ValueError: in except");

    // try: raise KeyError finally: raise ValueError, "in finally"
    Asm b;
    b.jump(SETUP_FINALLY, "fin");
    b.op(LOAD_CONST, b.kb(UmExc_KeyError)).op(RAISE_VARARGS, 1);
    b.op(POP_BLOCK).op(LOAD_CONST, b.knone());
    b.label("fin").op(LOAD_CONST, b.kb(UmExc_ValueError)).op(LOAD_CONST, b.ks("in finally"));
    b.op(RAISE_VARARGS, 2).op(END_FINALLY);
    EXPECT_EQ(run_module(b), "!ValueError: in finally");
}

TEST(Control, ReturnThroughALoopBlockAndAnExceptBlock) {
    // while 1: try: return 5 except: pass
    Asm f("f");
    f.flags = kFunctionFlags;
    f.jump(SETUP_LOOP, "end").label("top");
    f.jump(SETUP_EXCEPT, "h").op(LOAD_CONST, f.k(5)).op(RETURN_VALUE).op(POP_BLOCK).jump(JUMP_FORWARD, "x");
    f.label("h").op(POP_TOP).op(POP_TOP).op(POP_TOP).label("x").jump(JUMP_ABSOLUTE, "top");
    f.op(POP_BLOCK).label("end").op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
    Asm a;
    push_function(a, f).op(CALL_FUNCTION, 0).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "5\n");
}

TEST(Control, RaiseForms) {
    struct Case {
        std::function<void(Asm &)> raise;
        const char *out;
    } cases[] = {
        // A class and a value: an instance made from the value.
        {[](Asm &a) { a.op(LOAD_CONST, a.kb(UmExc_ValueError)).op(LOAD_CONST, a.ks("x")).op(RAISE_VARARGS, 2); },
         "!ValueError: x"},
        // An instance alone, and with a value.
        {[](Asm &a) {
             a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(LOAD_CONST, a.ks("i")).op(CALL_FUNCTION, 1);
             a.op(RAISE_VARARGS, 1);
         },
         "!KeyError: 'i'"},
        {[](Asm &a) {
             a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(CALL_FUNCTION, 0).op(LOAD_CONST, a.ks("v"));
             a.op(RAISE_VARARGS, 2);
         },
         "!TypeError: instance exception may not have a separate value"},
        // A tuple stands for its first item, recursively.
        {[](Asm &a) {
             a.op(LOAD_CONST, a.kb(UmExc_IndexError)).op(LOAD_CONST, a.kb(UmExc_KeyError)).op(BUILD_TUPLE, 2);
             a.op(BUILD_TUPLE, 1).op(LOAD_CONST, a.ks("t")).op(RAISE_VARARGS, 2);
         },
         "!IndexError: t"},
        // Nothing being handled: the re-raise has None to raise.
        {[](Asm &a) { a.op(RAISE_VARARGS, 0); },
         "!TypeError: exceptions must be classes, instances, or strings (deprecated), not NoneType"},
        {[](Asm &a) { a.op(LOAD_CONST, a.k(5)).op(RAISE_VARARGS, 1); },
         "!TypeError: exceptions must be classes, instances, or strings (deprecated), not int"},
        {[](Asm &a) {
             a.op(LOAD_CONST, a.kb(UmExc_ValueError)).op(LOAD_CONST, a.knone()).op(LOAD_CONST, a.k(1));
             a.op(RAISE_VARARGS, 3);
         },
         "!TypeError: raise: arg 3 must be a traceback or None"},
        {[](Asm &a) {
             a.op(LOAD_CONST, a.kb(UmExc_ValueError)).op(LOAD_CONST, a.ks("n")).op(LOAD_CONST, a.knone());
             a.op(RAISE_VARARGS, 3);
         },
         "!ValueError: n"},
        {[](Asm &a) { a.op(RAISE_VARARGS, 4); }, "!SystemError: bad RAISE_VARARGS oparg"},
    };
    for (const Case &c : cases) {
        Asm a;
        c.raise(a);
        EXPECT_EQ(run_module(a), c.out);
    }
}

TEST(Control, ReraiseKeepsTheHandledException) {
    // try: raise KeyError, "first" except: raise
    Asm a;
    a.jump(SETUP_EXCEPT, "h");
    a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(LOAD_CONST, a.ks("first")).op(RAISE_VARARGS, 2);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "after");
    a.label("h").op(POP_TOP).op(POP_TOP).op(POP_TOP).op(RAISE_VARARGS, 0);
    a.label("after");
    EXPECT_EQ(run_module(a), "!KeyError: 'first'");
}

TEST(Control, StringExceptionsMatchByIdentity) {
    // raise s; except with the same object catches, an equal one does not.
    UmRef s(UmString_FromString("string exception"));
    UmRef equal(UmString_FromString("string exception"));
    ASSERT_NE(s.get(), equal.get());
    testing::internal::CaptureStderr();
    Asm a;
    a.jump(SETUP_EXCEPT, "h");
    a.op(LOAD_CONST, a.kb(s.get())).op(RAISE_VARARGS, 1);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "after");
    a.label("h");
    except_clause(a, s.get(), nullptr, [&] { a.op(LOAD_CONST, a.ks("same")).op(PRINT_ITEM).op(PRINT_NEWLINE); },
                  "1");
    a.label("after");
    a.jump(SETUP_EXCEPT, "h2");
    a.op(LOAD_CONST, a.kb(s.get())).op(RAISE_VARARGS, 1);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "after2");
    a.label("h2");
    except_clause(a, equal.get(), nullptr, [&] { a.op(LOAD_CONST, a.ks("equal")).op(PRINT_ITEM); }, "2");
    a.label("after2");
    a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
    UmRef code = a.build();
    UmRef g = new_globals();
    CaptureStdout out;
    EXPECT_FALSE(run(code.get(), g.get()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.text(), "same\n");
    // The string itself is the exception type.
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    EXPECT_EQ(type, s.get());
    EXPECT_EQ(value, Um_None);
    EXPECT_TRUE(tb != nullptr && UmTraceBack_Check(tb));
    Um_XDECREF(type);
    Um_XDECREF(value);
    Um_XDECREF(tb);
    // The deprecation warning went through the warnings fallback.
    EXPECT_NE(err.find("raising a string exception is deprecated"), std::string::npos) << err;
}

TEST(Control, EndFinallyRefusesAnythingElse) {
    Asm a;
    a.op(LOAD_CONST, a.k(1)).op(BUILD_LIST, 1).op(END_FINALLY);
    EXPECT_EQ(run_module(a), "!SystemError: 'finally' pops bad exception");
    // Only the unwinding's own reasons are accepted as ints.
    Asm b;
    b.op(LOAD_CONST, b.k(64)).op(END_FINALLY);
    EXPECT_EQ(run_module(b), "!SystemError: 'finally' pops bad exception");
    // None and WHY_NOT simply go on.
    Asm c;
    c.op(LOAD_CONST, c.knone()).op(END_FINALLY).op(LOAD_CONST, c.k(1)).op(END_FINALLY);
    c.op(LOAD_CONST, c.ks("on")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(c), "on\n");
}

// A built-in function that fails without saying why.
UmObject *silent_failure(UmObject *, UmObject *) { return nullptr; }
UmMethodDef silent_def = {"silent", silent_failure, METH_NOARGS, nullptr};

TEST(Control, FailureWithoutAnExceptionIsASystemError) {
    UmRef fn(UmCFunction_New(&silent_def, nullptr));
    Asm a;
    a.op(LOAD_CONST, a.kb(fn.get())).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(a), "!SystemError: error return without exception set");
}

TEST(Control, HandledExceptionIsRestoredWhenAFrameReturns) {
    UmObject *sysmod = UmDict_GetItemString(UmThreadState_Get()->interp->modules, "sys");
    ASSERT_NE(sysmod, nullptr);
    // f: try: raise KeyError except: pass  (handles its own exception)
    Asm f("f");
    f.flags = kFunctionFlags;
    f.jump(SETUP_EXCEPT, "h").op(LOAD_CONST, f.kb(UmExc_KeyError)).op(RAISE_VARARGS, 1);
    f.op(POP_BLOCK).jump(JUMP_FORWARD, "x");
    f.label("h").op(POP_TOP).op(POP_TOP).op(POP_TOP).label("x");
    f.op(LOAD_GLOBAL, f.n("sys")).op(LOAD_ATTR, f.n("exc_info")).op(CALL_FUNCTION, 0);
    f.op(LOAD_CONST, f.k(0)).op(BINARY_SUBSCR).op(PRINT_ITEM);
    f.op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
    // try: raise ValueError except: f(); print sys.exc_info()[0]
    Asm a;
    a.op(LOAD_CONST, a.kb(sysmod)).op(STORE_NAME, a.n("sys"));
    push_function(a, f).op(STORE_NAME, a.n("f"));
    a.jump(SETUP_EXCEPT, "h").op(LOAD_CONST, a.kb(UmExc_ValueError)).op(RAISE_VARARGS, 1);
    a.op(POP_BLOCK).jump(JUMP_FORWARD, "x");
    a.label("h").op(POP_TOP).op(POP_TOP).op(POP_TOP);
    a.op(LOAD_NAME, a.n("f")).op(CALL_FUNCTION, 0).op(POP_TOP);
    a.op(LOAD_NAME, a.n("sys")).op(LOAD_ATTR, a.n("exc_info")).op(CALL_FUNCTION, 0);
    a.op(LOAD_CONST, a.k(0)).op(BINARY_SUBSCR).op(PRINT_ITEM).op(PRINT_NEWLINE);
    a.label("x");
    EXPECT_EQ(run_module(a), "exceptions.KeyError exceptions.ValueError\n");
}

}  // namespace
