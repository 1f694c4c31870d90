// Import and exec statements, and the periodic check of the loop with the
// pending calls it runs.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

// Builds a module named "fake" with the given integers as attributes. Its name plays no part in
// the lookup, since the import function under test returns whatever object it was given.
UmRef module_with(std::initializer_list<std::pair<const char *, long>> attrs) {
    UmRef m(UmModule_New("fake"));
    for (const auto &a : attrs) {
        UmRef v = num(a.second);
        // UmModule_AddObject takes over the reference, hence release() and not get().
        UmModule_AddObject(m.get(), a.first, v.release());
    }
    return m;
}

// Globals whose builtins hold only "__import__": a function that returns
// the given module after printing its arguments.
UmRef globals_with_import(UmObject *module) {
    Asm imp("__import__");
    imp.flags = kFunctionFlags;
    imp.argcount = 4;
    // The order fixes the local slots: name is 0, globals 1, locals 2 and fromlist 3, matching the
    // LOAD_FAST operands below.
    for (const char *p : {"name", "globals", "locals", "fromlist"})
        imp.v(p);
    imp.op(LOAD_FAST, 0).op(PRINT_ITEM).op(LOAD_FAST, 3).op(PRINT_ITEM);
    // Prints whether globals and locals are one object, which is True when the import runs in
    // module code.
    imp.op(LOAD_FAST, 1).op(LOAD_FAST, 2).op(COMPARE_OP, UM_CMP_IS).op(PRINT_ITEM).op(PRINT_NEWLINE);
    imp.op(LOAD_GLOBAL, imp.n("the_module")).op(RETURN_VALUE);
    UmRef code = imp.build();
    UmRef g = new_globals();
    UmRef builtins(UmDict_New());
    // The function keeps g as its globals while g reaches the function through __builtins__. This
    // is a reference cycle, so callers clear the dictionary when they are done.
    UmRef func(UmFunction_New(code.get(), g.get()));
    UmDict_SetItemString(builtins.get(), "__import__", func.get());
    UmDict_SetItemString(g.get(), "__builtins__", builtins.get());
    UmDict_SetItemString(g.get(), "the_module", module);
    return g;
}

TEST(Statements, ImportCallsTheBuiltinImportFunction) {
    UmRef m = module_with({{"a", 1}, {"_b", 2}, {"c", 3}});
    UmRef g = globals_with_import(m.get());
    // import fake; from fake import a; from fake import zz
    Asm a;
    a.op(LOAD_CONST, a.knone()).op(IMPORT_NAME, a.n("fake")).op(STORE_NAME, a.n("fake"));
    a.op(LOAD_CONST, a.ks("a")).op(BUILD_TUPLE, 1).op(IMPORT_NAME, a.n("fake"));
    // IMPORT_FROM leaves the module on the stack below the attribute, so the attribute is stored
    // first and POP_TOP then drops the module.
    a.op(IMPORT_FROM, a.n("a")).op(STORE_NAME, a.n("a")).op(POP_TOP);
    a.op(LOAD_NAME, a.n("a")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    a.op(LOAD_CONST, a.knone()).op(IMPORT_NAME, a.n("fake")).op(IMPORT_FROM, a.n("zz"));
    EXPECT_EQ(run_module(a, g.get()),
              "fake None True\nfake ('a',) True\n1\nfake None True\n!ImportError: cannot import name zz");
    UmDict_Clear(g.get());
}

// The builtins dictionary is empty, so the lookup of __import__ fails although sys is a real
// module.
TEST(Statements, ImportWithoutTheImportFunction) {
    UmRef g = new_globals();
    UmRef builtins(UmDict_New());
    UmDict_SetItemString(g.get(), "__builtins__", builtins.get());
    Asm a;
    a.op(LOAD_CONST, a.knone()).op(IMPORT_NAME, a.n("sys"));
    EXPECT_EQ(run_module(a, g.get()), "!ImportError: __import__ not found");
}

TEST(Statements, ImportOfARealModule) {
    Asm a;
    a.op(LOAD_CONST, a.knone()).op(IMPORT_NAME, a.n("sys")).op(LOAD_ATTR, a.n("__name__"));
    a.op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "sys\n");
}

// Runs the star import three times: without __all__ the name with an underscore is left out, with
// __all__ the list alone decides, and an object with neither is refused.
TEST(Statements, StarImportBindsPublicNamesOrAll) {
    UmRef m = module_with({{"a", 1}, {"_b", 2}, {"c", 3}});
    UmRef g = globals_with_import(m.get());
    Asm a;
    a.op(LOAD_CONST, a.ks("*")).op(BUILD_TUPLE, 1).op(IMPORT_NAME, a.n("fake")).op(IMPORT_STAR);
    {
        // Swallows the line the import function prints, as this part checks bindings and not
        // output.
        CaptureStdout quiet;
        UmRef r = run(a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE).build().get(), g.get());
        ASSERT_TRUE(r) << um_take_error();
    }
    EXPECT_NE(UmDict_GetItemString(g.get(), "a"), nullptr);
    EXPECT_NE(UmDict_GetItemString(g.get(), "c"), nullptr);
    EXPECT_EQ(UmDict_GetItemString(g.get(), "_b"), nullptr);

    // With __all__, exactly the names it lists.
    UmRef all(UmList_New(0));
    UmRef b = str("_b");
    UmList_Append(all.get(), b.get());
    UmModule_AddObject(m.get(), "__all__", all.release());
    // A second namespace, because the first already holds a and c and would hide a wrong binding.
    UmRef g2 = globals_with_import(m.get());
    Asm a2;
    a2.op(LOAD_CONST, a2.ks("*")).op(BUILD_TUPLE, 1).op(IMPORT_NAME, a2.n("fake")).op(IMPORT_STAR);
    {
        CaptureStdout quiet;
        UmRef r = run(a2.op(LOAD_CONST, a2.knone()).op(RETURN_VALUE).build().get(), g2.get());
        ASSERT_TRUE(r) << um_take_error();
    }
    EXPECT_NE(UmDict_GetItemString(g2.get(), "_b"), nullptr);
    EXPECT_EQ(UmDict_GetItemString(g2.get(), "a"), nullptr);

    // Neither __dict__ nor __all__.
    UmRef five = num(5);
    UmRef g3 = globals_with_import(five.get());
    Asm a3;
    a3.op(LOAD_CONST, a3.knone()).op(IMPORT_NAME, a3.n("fake")).op(IMPORT_STAR);
    // The import function prints its arguments before the failure, so the comparison starts at the
    // "!" of the error.
    std::string out = run_module(a3, g3.get());
    EXPECT_EQ(out.substr(out.find('!')), "!ImportError: from-import-* object has no __dict__ and no __all__");
    for (UmObject *d : {g.get(), g2.get(), g3.get()})
        UmDict_Clear(d);
}

// x = 2 as module code, for exec.
UmRef store_x_code(long value) {
    // The name is stored with STORE_NAME, so x lands in whatever locals the exec statement
    // supplies.
    Asm c;
    c.op(LOAD_CONST, c.k(value)).op(STORE_NAME, c.n("x")).op(LOAD_CONST, c.knone()).op(RETURN_VALUE);
    return c.build();
}

TEST(Statements, ExecOfACodeObject) {
    UmRef code = store_x_code(2);
    UmRef d(UmDict_New());
    UmRef g = new_globals();
    UmDict_SetItemString(g.get(), "d", d.get());
    // exec code in d; exec (code, d)
    Asm a;
    // DUP_TOP makes d both globals and locals. The tuple form below puts the code and d in the
    // program operand and leaves the other two as None.
    a.op(LOAD_CONST, a.kb(code.get())).op(LOAD_NAME, a.n("d")).op(DUP_TOP).op(EXEC_STMT);
    a.op(LOAD_CONST, a.kb(code.get())).op(LOAD_NAME, a.n("d")).op(BUILD_TUPLE, 2);
    a.op(LOAD_CONST, a.knone()).op(DUP_TOP).op(EXEC_STMT);
    // exec code  (in this module's namespace)
    a.op(LOAD_CONST, a.kb(code.get())).op(LOAD_CONST, a.knone()).op(DUP_TOP).op(EXEC_STMT);
    a.op(LOAD_NAME, a.n("x")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a, g.get()), "2\n");
    EXPECT_EQ(um_repr(UmDict_GetItemString(d.get(), "x")), "2");
    // The globals got the builtins.
    EXPECT_NE(UmDict_GetItemString(d.get(), "__builtins__"), nullptr);
}

// The executed code stores 5 under the name x, while the function reads x from a fast slot holding
// 1. Returning 5 shows that the new value was carried back into the slot.
TEST(Statements, PlainExecInAFunctionRebindsItsFastLocals) {
    // def f(): x = 1; exec code; return x
    UmRef code = store_x_code(5);
    Asm f("f");
    f.flags = kFunctionFlags;
    int x = f.v("x");
    f.op(LOAD_CONST, f.k(1)).op(STORE_FAST, x);
    f.op(LOAD_CONST, f.kb(code.get())).op(LOAD_CONST, f.knone()).op(DUP_TOP).op(EXEC_STMT);
    f.op(LOAD_FAST, x).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    a.op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "5\n");
}

TEST(Statements, ExecRefusesWhatItCannotRun) {
    Asm withfree("c");
    withfree.freevars = {"v"};
    withfree.op(LOAD_CONST, withfree.knone()).op(RETURN_VALUE);
    UmRef freecode = withfree.build();
    UmRef code = store_x_code(1);
    struct Case {
        // Pushes the three operands in the order EXEC_STMT expects. The lambdas capture code and
        // freecode by reference, so those must outlive the loop.
        std::function<void(Asm &)> push;  // program, globals, locals
        const char *error;
    } cases[] = {
        {[](Asm &a) { a.op(LOAD_CONST, a.k(5)).op(LOAD_CONST, a.knone()).op(LOAD_CONST, a.knone()); },
         "!TypeError: exec: arg 1 must be a string, file, or code object"},
        {[&](Asm &a) { a.op(LOAD_CONST, a.kb(code.get())).op(LOAD_CONST, a.k(5)).op(LOAD_CONST, a.knone()); },
         "!TypeError: exec: arg 2 must be a dictionary or None"},
        {[&](Asm &a) { a.op(LOAD_CONST, a.kb(code.get())).op(BUILD_MAP, 0).op(LOAD_CONST, a.k(5)); },
         "!TypeError: exec: arg 3 must be a mapping or None"},
        {[&](Asm &a) { a.op(LOAD_CONST, a.kb(freecode.get())).op(BUILD_MAP, 0).op(LOAD_CONST, a.knone()); },
         "!TypeError: code object passed to exec may not contain free variables"},
    };
    for (const Case &c : cases) {
        Asm a;
        c.push(a);
        a.op(EXEC_STMT);
        EXPECT_EQ(run_module(a), c.error);
    }
}

// Pending calls: each records the block depth of the running frame.
std::vector<int> pending_log;

// Logs 0 outside any block, 1 inside one, and -1 if no frame is running.
int record_pending(void *) {
    UmFrameObject *f = (UmFrameObject *)UmEval_GetFrame();
    pending_log.push_back(f != nullptr ? f->f_iblock : -1);
    return 0;
}

int failing_pending(void *) {
    UmErr_SetString(UmExc_ValueError, "pending");
    return -1;
}

// Lets running bytecode queue the call, which fixes the instruction after which it becomes due.
UmObject *queue_pending(UmObject *, UmObject *) {
    UmEval_AddPendingCall(record_pending, nullptr);
    Um_RETURN_NONE;
}
UmMethodDef queue_def = {"queue", queue_pending, METH_NOARGS, nullptr};

TEST(Statements, PendingCallsRunAtTheNextCountedInstruction) {
    pending_log.clear();
    ASSERT_EQ(UmEval_AddPendingCall(record_pending, nullptr), 0);
    Asm a;
    a.op(LOAD_CONST, a.k(1)).op(POP_TOP);
    EXPECT_EQ(run_module(a), "");
    // Ran in the module frame, before anything else.
    EXPECT_EQ(pending_log, std::vector<int>{0});

    // Queued just before the instruction that opens a try/finally: it runs
    // only after that instruction.
    pending_log.clear();
    UmRef queue(UmCFunction_New(&queue_def, nullptr));
    Asm b;
    b.op(LOAD_CONST, b.kb(queue.get())).op(CALL_FUNCTION, 0);
    b.jump(SETUP_FINALLY, "fin").op(LOAD_CONST, b.k(1)).op(POP_TOP).op(POP_BLOCK).op(LOAD_CONST, b.knone());
    // END_FINALLY consumes the None pushed before the label; POP_TOP then drops the result of the
    // queue call, which lay beneath it.
    b.label("fin").op(END_FINALLY).op(POP_TOP);
    EXPECT_EQ(run_module(b), "");
    EXPECT_EQ(pending_log, std::vector<int>{1});

    // A failing call raises at the instruction where it ran; the calls
    // queued after it wait for the next check.
    pending_log.clear();
    // The order matters: the failing call must be first, so that the recording one is still
    // waiting afterwards.
    ASSERT_EQ(UmEval_AddPendingCall(failing_pending, nullptr), 0);
    ASSERT_EQ(UmEval_AddPendingCall(record_pending, nullptr), 0);
    Asm c;
    c.op(LOAD_CONST, c.k(1)).op(POP_TOP);
    EXPECT_EQ(run_module(c), "!ValueError: pending");
    EXPECT_TRUE(pending_log.empty());
    EXPECT_NE(_UmEval_PendingCallsWaiting(), 0);
    // The next check comes a check interval later.
    Asm d;
    // All 200 constants are on the stack at once before BUILD_LIST collects them, so the stack
    // needs room for them and a few more.
    d.stacksize = 210;
    d.jump(SETUP_LOOP, "end");
    for (int k = 0; k < 200; k++)
        d.op(LOAD_CONST, d.k(k));
    d.op(BUILD_LIST, 200).op(GET_ITER).label("top").jump(FOR_ITER, "done").op(STORE_NAME, d.n("x"));
    d.jump(JUMP_ABSOLUTE, "top").label("done").op(POP_BLOCK).label("end");
    EXPECT_EQ(run_module(d), "");
    // A depth of 1 places the delayed call inside the SETUP_LOOP block, not at the start of the
    // module.
    EXPECT_EQ(pending_log, std::vector<int>{1});
}

TEST(Statements, ALoopCountsDownTheCheckInterval) {
    // while 1 over 10000 counted jumps: the check interval runs out often.
    UmThreadState *tstate = UmThreadState_Get();
    // The counter runs on across tests, so the increase is what gets compared.
    int before = tstate->tick_counter;
    Asm a;
    int i = a.n("i");
    a.op(LOAD_CONST, a.k(0)).op(STORE_NAME, i);
    a.label("top").op(LOAD_NAME, i).op(LOAD_CONST, a.k(10000)).op(COMPARE_OP, UM_CMP_LT);
    // JUMP_IF_FALSE leaves the condition on the stack, so both paths pop it.
    a.jump(JUMP_IF_FALSE, "out").op(POP_TOP);
    a.op(LOAD_NAME, i).op(LOAD_CONST, a.k(1)).op(INPLACE_ADD).op(STORE_NAME, i).jump(JUMP_ABSOLUTE, "top");
    a.label("out").op(POP_TOP);
    EXPECT_EQ(run_module(a), "");
    // Each round counts at least the jump and the comparison.
    EXPECT_GE(tstate->tick_counter - before, 2 * 10000 / UmEval_CheckInterval - 1);
}

}  // namespace
