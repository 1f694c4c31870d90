// Generators: suspension and resumption of the frame with its value stack
// and block stack, the running flag, the end of iteration after a return or
// an escaped exception, and finally clauses around yields, also nested.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

// A generator function from body (flags and parameters set here).
UmRef generator_function(Asm &body, UmObject *globals) {
    // CO_GENERATOR makes a call of the function return a generator instead of running the body.
    // The assignment replaces whatever flags body had.
    body.flags = kFunctionFlags | CO_GENERATOR;
    UmRef code = body.build();
    return UmRef(UmFunction_New(code.get(), globals));
}

// Calls func without arguments. None of the body has run when this returns; it begins with the
// first UmIter_Next.
UmRef start(UmObject *func) {
    UmRef args(UmTuple_New(0));
    return UmRef(UmObject_Call(func, args.get(), nullptr));
}

TEST(Generators, YieldsKeepTheStackAndResumeAfterTheYield) {
    // def gen(): for x in (1, 2, 3): yield x * 10  -- the iterator stays on
    // the suspended frame's stack between the steps.
    Asm gen("gen");
    int x = gen.v("x");
    gen.jump(SETUP_LOOP, "end");
    gen.op(LOAD_CONST, gen.k(1)).op(LOAD_CONST, gen.k(2)).op(LOAD_CONST, gen.k(3)).op(BUILD_TUPLE, 3).op(GET_ITER);
    gen.label("top").jump(FOR_ITER, "done").op(STORE_FAST, x);
    // YIELD_VALUE takes the value off the stack and nothing is pushed on resumption, so the
    // iterator is on top again for FOR_ITER without a POP_TOP.
    gen.op(LOAD_FAST, x).op(LOAD_CONST, gen.k(10)).op(BINARY_MULTIPLY).op(YIELD_VALUE);
    gen.jump(JUMP_ABSOLUTE, "top");
    gen.label("done").op(POP_BLOCK).label("end").op(LOAD_CONST, gen.knone()).op(RETURN_VALUE);
    UmRef g = new_globals();
    UmRef func = generator_function(gen, g.get());
    UmRef it = start(func.get());
    ASSERT_TRUE(it);
    std::string out;
    while (UmObject *v = UmIter_Next(it.get())) {
        out += um_repr(v) + " ";
        Um_DECREF(v);
    }
    // UmIter_Next returns null both at the end and on an error, so the error flag has to be
    // checked to tell them apart.
    EXPECT_FALSE(UmErr_Occurred());
    EXPECT_EQ(out, "10 20 30 ");
    // Finished: every further request ends the iteration again.
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_FALSE(UmErr_Occurred());
}

TEST(Generators, ReturnOnlyAndYieldedNone) {
    UmRef g = new_globals();
    Asm ret("ret");
    ret.op(LOAD_CONST, ret.knone()).op(RETURN_VALUE);
    // The function is a temporary whose reference is dropped at the end of this statement, so the
    // generator must hold what it needs itself.
    UmRef it = start(generator_function(ret, g.get()).get());
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_FALSE(UmErr_Occurred());

    // A yielded None is a value: the frame is still suspended.
    Asm none("none");
    none.op(LOAD_CONST, none.knone()).op(YIELD_VALUE).op(LOAD_CONST, none.knone()).op(RETURN_VALUE);
    UmRef it2 = start(generator_function(none, g.get()).get());
    UmRef first(UmIter_Next(it2.get()));
    EXPECT_EQ(first.get(), Um_None);
    EXPECT_EQ(UmIter_Next(it2.get()), nullptr);
    EXPECT_FALSE(UmErr_Occurred());
}

TEST(Generators, AnEscapedExceptionFinishesTheGenerator) {
    Asm gen("gen");
    gen.op(LOAD_CONST, gen.k(1)).op(YIELD_VALUE);
    gen.op(LOAD_CONST, gen.kb(UmExc_KeyError)).op(LOAD_CONST, gen.ks("inside")).op(RAISE_VARARGS, 2);
    UmRef g = new_globals();
    UmRef it = start(generator_function(gen, g.get()).get());
    UmRef first(UmIter_Next(it.get()));
    EXPECT_EQ(um_repr(first.get()), "1");
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_EQ(um_take_error(), "KeyError: 'inside'");
    // The KeyError is delivered once. After it the generator is finished, and a further request is
    // a plain end of iteration with no error set.
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_FALSE(UmErr_Occurred());
}

TEST(Generators, RunningFlagAndTheSuspendedFramesLink) {
    // def gen(): yield g.gi_running; g.next()
    Asm gen("gen");
    int gname = gen.n("g");
    gen.op(LOAD_GLOBAL, gname).op(LOAD_ATTR, gen.n("gi_running")).op(YIELD_VALUE);
    gen.op(LOAD_GLOBAL, gname).op(LOAD_ATTR, gen.n("next")).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    UmRef g = new_globals();
    UmRef it = start(generator_function(gen, g.get()).get());
    // The name is bound after the generator exists, which is early enough because the body has not
    // started.
    UmDict_SetItemString(g.get(), "g", it.get());
    UmRef running(UmObject_GetAttrString(it.get(), "gi_running"));
    EXPECT_EQ(um_repr(running.get()), "0");
    UmRef inside(UmIter_Next(it.get()));
    EXPECT_EQ(um_repr(inside.get()), "1");
    UmRef frame(UmObject_GetAttrString(it.get(), "gi_frame"));
    UmRef back(UmObject_GetAttrString(frame.get(), "f_back"));
    // A suspended frame has no caller, so the link made for the step is gone after the yield.
    EXPECT_EQ(back.get(), Um_None);
    // Asking itself for the next value while running.
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: generator already executing");
    // The globals hold the generator and its frame holds the globals; removing the name breaks
    // that cycle.
    UmDict_DelItemString(g.get(), "g");
}

// def gen(name): try: for x in (1, 2): yield x finally: print "fin", name
void finally_generator(Asm &gen) {
    gen.argcount = 1;
    // The parameter must be registered first, because arguments arrive in the lowest slots: name
    // is 0 and x is 1.
    int name = gen.v("name");
    int x = gen.v("x");
    gen.jump(SETUP_FINALLY, "fin");
    gen.jump(SETUP_LOOP, "end");
    gen.op(LOAD_CONST, gen.k(1)).op(LOAD_CONST, gen.k(2)).op(BUILD_TUPLE, 2).op(GET_ITER);
    gen.label("top").jump(FOR_ITER, "done").op(STORE_FAST, x);
    gen.op(LOAD_FAST, x).op(YIELD_VALUE).jump(JUMP_ABSOLUTE, "top");
    gen.label("done").op(POP_BLOCK).label("end");
    // On a normal end the block of the try is popped here, and the None tells END_FINALLY that
    // nothing is pending, so execution goes on after it.
    gen.op(POP_BLOCK).op(LOAD_CONST, gen.knone());
    gen.label("fin").op(LOAD_CONST, gen.ks("fin")).op(PRINT_ITEM).op(LOAD_FAST, name).op(PRINT_ITEM);
    gen.op(PRINT_NEWLINE).op(END_FINALLY);
    gen.op(LOAD_CONST, gen.knone()).op(RETURN_VALUE);
}

TEST(Generators, NestedGeneratorsWithFinallyAroundTheYields) {
    UmRef g = new_globals();
    Asm inner("inner");
    finally_generator(inner);
    UmRef innerf = generator_function(inner, g.get());
    UmDict_SetItemString(g.get(), "inner", innerf.get());
    // def outer(): try: for v in inner("in"): yield v * 100 finally: print "fin out"
    Asm outer("outer");
    int v = outer.v("v");
    outer.jump(SETUP_FINALLY, "fin");
    outer.jump(SETUP_LOOP, "end");
    outer.op(LOAD_GLOBAL, outer.n("inner")).op(LOAD_CONST, outer.ks("in")).op(CALL_FUNCTION, 1).op(GET_ITER);
    outer.label("top").jump(FOR_ITER, "done").op(STORE_FAST, v);
    outer.op(LOAD_FAST, v).op(LOAD_CONST, outer.k(100)).op(BINARY_MULTIPLY).op(YIELD_VALUE);
    outer.jump(JUMP_ABSOLUTE, "top");
    outer.label("done").op(POP_BLOCK).label("end");
    outer.op(POP_BLOCK).op(LOAD_CONST, outer.knone());
    outer.label("fin").op(LOAD_CONST, outer.ks("fin out")).op(PRINT_ITEM).op(PRINT_NEWLINE).op(END_FINALLY);
    outer.op(LOAD_CONST, outer.knone()).op(RETURN_VALUE);
    UmRef outerf = generator_function(outer, g.get());
    UmDict_SetItemString(g.get(), "outer", outerf.get());

    // for v in outer(): print v
    Asm a;
    int name = a.n("v");
    a.jump(SETUP_LOOP, "end");
    a.op(LOAD_NAME, a.n("outer")).op(CALL_FUNCTION, 0).op(GET_ITER);
    a.label("top").jump(FOR_ITER, "done").op(STORE_NAME, name).op(LOAD_NAME, name).op(PRINT_ITEM);
    a.op(PRINT_NEWLINE).jump(JUMP_ABSOLUTE, "top");
    a.label("done").op(POP_BLOCK).label("end");
    // The first two lines come from the yields 1 * 100 and 2 * 100. The third request exhausts the
    // inner generator, whose finally clause runs before the outer loop ends and the outer clause
    // prints.
    EXPECT_EQ(run_module(a, g.get()), "100\n200\nfin in\nfin out\n");
    // The functions stored in g refer back to g, so the dictionary is cleared to break the cycle.
    UmDict_Clear(g.get());
}

TEST(Generators, BreakInsideASuspendedTryUnwindsThroughItsBlock) {
    // def gen(): for x in (1, 2, 3): try: yield x; if x == 2: break
    //                                finally: print "f", x
    //            yield "after"
    Asm gen("gen");
    int x = gen.v("x");
    gen.jump(SETUP_LOOP, "end");
    gen.op(LOAD_CONST, gen.k(1)).op(LOAD_CONST, gen.k(2)).op(LOAD_CONST, gen.k(3)).op(BUILD_TUPLE, 3).op(GET_ITER);
    gen.label("top").jump(FOR_ITER, "done").op(STORE_FAST, x);
    gen.jump(SETUP_FINALLY, "fin");
    gen.op(LOAD_FAST, x).op(YIELD_VALUE);
    // JUMP_IF_FALSE leaves the tested value on the stack, so both ways out begin with POP_TOP.
    gen.op(LOAD_FAST, x).op(LOAD_CONST, gen.k(2)).op(COMPARE_OP, UM_CMP_EQ).jump(JUMP_IF_FALSE, "no");
    gen.op(POP_TOP).op(BREAK_LOOP);
    gen.label("no").op(POP_TOP).op(POP_BLOCK).op(LOAD_CONST, gen.knone());
    gen.label("fin").op(LOAD_CONST, gen.ks("f")).op(PRINT_ITEM).op(LOAD_FAST, x).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // After a break END_FINALLY resumes the unwinding and goes to the end of the loop; the jump
    // back is reached only when None was pushed before the clause.
    gen.op(END_FINALLY).jump(JUMP_ABSOLUTE, "top");
    gen.label("done").op(POP_BLOCK).label("end");
    gen.op(LOAD_CONST, gen.ks("after")).op(YIELD_VALUE);
    gen.op(LOAD_CONST, gen.knone()).op(RETURN_VALUE);
    UmRef g = new_globals();
    UmRef it = start(generator_function(gen, g.get()).get());
    CaptureStdout out;
    std::string values;
    while (UmObject *v = UmIter_Next(it.get())) {
        values += um_repr(v) + " ";
        Um_DECREF(v);
    }
    EXPECT_FALSE(UmErr_Occurred());
    // The 3 is missing because the break at 2 leaves the loop, but the finally clause still runs
    // for 2 and prints "f 2".
    EXPECT_EQ(values, "1 2 'after' ");
    EXPECT_EQ(out.text(), "f 1\nf 2\n");
}

TEST(Generators, ReleasingASuspendedGeneratorReleasesItsStack) {
    // The suspended frame holds the list iterator and the list on its stack.
    Asm gen("gen");
    gen.jump(SETUP_LOOP, "end");
    gen.op(LOAD_CONST, gen.k(1)).op(BUILD_LIST, 1).op(GET_ITER);
    gen.label("top").jump(FOR_ITER, "done").op(YIELD_VALUE).jump(JUMP_ABSOLUTE, "top");
    gen.label("done").op(POP_BLOCK).label("end").op(LOAD_CONST, gen.knone()).op(RETURN_VALUE);
    UmRef g = new_globals();
    UmRef it = start(generator_function(gen, g.get()).get());
    UmRef first(UmIter_Next(it.get()));
    EXPECT_EQ(um_repr(first.get()), "1");
    UmRef frame(UmObject_GetAttrString(it.get(), "gi_frame"));
    // While the generator is suspended, f_stacktop points one past the top entry, so index -1 is
    // the list iterator.
    UmObject *iter = ((UmFrameObject *)frame.get())->f_stacktop[-1];
    // A reference held here keeps the iterator alive after the generator is gone, so that its
    // count can still be read.
    UmRef weak_probe = UmRef::borrow(iter);
    int before = (int)Um_REFCNT(iter);
    // This reference to the frame must go first, or the frame and its stack would outlive the
    // generator.
    frame.reset();
    it.reset();
    EXPECT_EQ((int)Um_REFCNT(iter), before - 1);
}

}  // namespace
