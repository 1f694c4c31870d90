// Reference counts across the loop's paths: a sentinel object travels
// through returns, unwinding, handlers, calls with every kind of argument,
// binding errors, unpacking and generators; afterwards it must be held by
// exactly as many owners as before.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

// Runs module code with the sentinel bound to "s"; gives the change of the
// sentinel's reference count once the code and its error are gone.
int refcount_change(const std::function<void(Asm &)> &body) {
    UmRef s(UmList_New(0));
    UmRef g = new_globals();
    UmDict_SetItemString(g.get(), "s", s.get());
    int before = (int)Um_REFCNT(s.get());
    {
        Asm a;
        body(a);
        a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
        UmRef code = a.build();
        CaptureStdout quiet;
        UmRef r = run(code.get(), g.get());
        if (!r)
            UmErr_Clear();
    }
    UmThreadState *tstate = UmThreadState_Get();
    // The exception being handled may still name it.
    Um_CLEAR(tstate->exc_type);
    Um_CLEAR(tstate->exc_value);
    Um_CLEAR(tstate->exc_traceback);
    UmSys_SetObject("exc_type", Um_None);
    UmSys_SetObject("exc_value", Um_None);
    UmSys_SetObject("exc_traceback", Um_None);
    UmSys_SetObject("last_value", Um_None);
    int after = (int)Um_REFCNT(s.get());
    UmDict_Clear(g.get());
    return after - before;
}

void push_function(Asm &a, Asm &f) { a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0); }

Asm function(const char *name, std::vector<std::string> params, int flags = 0) {
    Asm f(name);
    f.flags = kFunctionFlags | flags;
    f.argcount = (int)params.size();
    for (const std::string &p : params)
        f.v(p);
    return f;
}

TEST(Refcounts, ReturnThroughFinallyAndLoops) {
    // def f(): for x in [s]: try: return x finally: pass
    EXPECT_EQ(refcount_change([](Asm &a) {
        Asm f = function("f", {});
        int x = f.v("x");
        f.jump(SETUP_LOOP, "end").op(LOAD_GLOBAL, f.n("s")).op(BUILD_LIST, 1).op(GET_ITER);
        f.label("top").jump(FOR_ITER, "done").op(STORE_FAST, x);
        f.jump(SETUP_FINALLY, "fin").op(LOAD_FAST, x).op(RETURN_VALUE).op(POP_BLOCK).op(LOAD_CONST, f.knone());
        f.label("fin").op(END_FINALLY).jump(JUMP_ABSOLUTE, "top");
        f.label("done").op(POP_BLOCK).label("end").op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
        push_function(a, f);
        a.op(CALL_FUNCTION, 0).op(POP_TOP);
    }), 0);
    // for x in [s, s]: try: break/continue finally: pass, with s on the stack
    EXPECT_EQ(refcount_change([](Asm &a) {
        Asm f = function("f", {});
        int x = f.v("x");
        f.jump(SETUP_LOOP, "end").op(LOAD_GLOBAL, f.n("s")).op(LOAD_GLOBAL, f.n("s")).op(BUILD_LIST, 2).op(GET_ITER);
        f.label("top").jump(FOR_ITER, "done").op(STORE_FAST, x);
        f.jump(SETUP_FINALLY, "fin").op(LOAD_FAST, x).op(POP_TOP).jump(CONTINUE_LOOP, "top");
        f.op(POP_BLOCK).op(LOAD_CONST, f.knone()).label("fin").op(END_FINALLY);
        f.label("done").op(POP_BLOCK).label("end");
        f.jump(SETUP_LOOP, "end2").op(LOAD_GLOBAL, f.n("s")).op(BUILD_LIST, 1).op(GET_ITER);
        f.label("top2").jump(FOR_ITER, "done2").op(STORE_FAST, x);
        f.jump(SETUP_FINALLY, "fin2").op(BREAK_LOOP).op(POP_BLOCK).op(LOAD_CONST, f.knone());
        f.label("fin2").op(END_FINALLY).jump(JUMP_ABSOLUTE, "top2");
        f.label("done2").op(POP_BLOCK).label("end2").op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
        push_function(a, f);
        a.op(CALL_FUNCTION, 0).op(POP_TOP);
    }), 0);
}

TEST(Refcounts, ExceptionsCarryingTheSentinel) {
    // raise ValueError(s), caught, re-raised from a finally clause, escaping.
    EXPECT_EQ(refcount_change([](Asm &a) {
        a.jump(SETUP_EXCEPT, "h");
        a.op(LOAD_CONST, a.kb(UmExc_ValueError)).op(LOAD_NAME, a.n("s")).op(RAISE_VARARGS, 2);
        a.op(POP_BLOCK).jump(JUMP_FORWARD, "x");
        a.label("h").op(POP_TOP).op(STORE_NAME, a.n("e")).op(POP_TOP).op(DELETE_NAME, a.n("e")).label("x");
        a.jump(SETUP_FINALLY, "fin");
        a.op(LOAD_NAME, a.n("s")).op(LOAD_CONST, a.kb(UmExc_KeyError)).op(LOAD_NAME, a.n("s")).op(RAISE_VARARGS, 2);
        a.op(POP_BLOCK).op(LOAD_CONST, a.knone()).label("fin").op(END_FINALLY);
    }), 0);
    // An exception inside a handler while the first one is being handled.
    EXPECT_EQ(refcount_change([](Asm &a) {
        a.jump(SETUP_EXCEPT, "h");
        a.op(LOAD_CONST, a.kb(UmExc_ValueError)).op(LOAD_NAME, a.n("s")).op(RAISE_VARARGS, 2);
        a.op(POP_BLOCK).jump(JUMP_FORWARD, "x");
        a.label("h").op(POP_TOP).op(POP_TOP).op(POP_TOP);
        a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(LOAD_NAME, a.n("s")).op(RAISE_VARARGS, 2).label("x");
    }), 0);
}

TEST(Refcounts, CallsWithEveryKindOfArgument) {
    // def g(a, b=1, *rest, **kw): return a
    auto make_g = [](Asm &a) {
        Asm g = function("g", {"a", "b"}, CO_VARARGS | CO_VARKEYWORDS);
        g.v("rest");
        g.v("kw");
        g.op(LOAD_FAST, 0).op(RETURN_VALUE);
        a.op(LOAD_CONST, a.k(1));
        a.op(LOAD_CONST, a.ko(g.build().release())).op(MAKE_FUNCTION, 1).op(STORE_NAME, a.n("g"));
    };
    struct Case {
        const char *what;
        std::function<void(Asm &)> call;
    } cases[] = {
        {"positional", [](Asm &a) { a.op(LOAD_NAME, a.n("g")).op(LOAD_NAME, a.n("s")).op(LOAD_NAME, a.n("s")).op(LOAD_NAME, a.n("s")).op(CALL_FUNCTION, 3); }},
        {"keyword", [](Asm &a) { a.op(LOAD_NAME, a.n("g")).op(LOAD_NAME, a.n("s")).op(LOAD_CONST, a.ks("z")).op(LOAD_NAME, a.n("s")).op(CALL_FUNCTION, 1 | 1 << 8); }},
        {"star", [](Asm &a) { a.op(LOAD_NAME, a.n("g")).op(LOAD_NAME, a.n("s")).op(LOAD_NAME, a.n("s")).op(BUILD_LIST, 2).op(CALL_FUNCTION_VAR, 0); }},
        {"dstar", [](Asm &a) {
             a.op(LOAD_NAME, a.n("g")).op(LOAD_NAME, a.n("s"));
             a.op(BUILD_MAP, 0).op(DUP_TOP).op(LOAD_NAME, a.n("s")).op(ROT_TWO).op(LOAD_CONST, a.ks("q")).op(STORE_SUBSCR);
             a.op(CALL_FUNCTION_KW, 1);
         }},
        {"keywords and dstar", [](Asm &a) {
             a.op(LOAD_NAME, a.n("g")).op(LOAD_CONST, a.ks("y")).op(LOAD_NAME, a.n("s")).op(BUILD_MAP, 0);
             a.op(CALL_FUNCTION_KW, 1 << 8);
         }},
        {"keyword to a class", [](Asm &a) {
             a.op(LOAD_CONST, a.kb((UmObject *)&UmDict_Type)).op(LOAD_CONST, a.ks("y")).op(LOAD_NAME, a.n("s"));
             a.op(CALL_FUNCTION, 1 << 8);
         }},
        {"duplicate keyword", [](Asm &a) { a.op(LOAD_NAME, a.n("g")).op(LOAD_NAME, a.n("s")).op(LOAD_CONST, a.ks("a")).op(LOAD_NAME, a.n("s")).op(CALL_FUNCTION, 1 | 1 << 8); }},
        {"bad star", [](Asm &a) { a.op(LOAD_NAME, a.n("g")).op(LOAD_NAME, a.n("s")).op(LOAD_CONST, a.k(5)).op(CALL_FUNCTION_VAR, 1); }},
        {"bad dstar", [](Asm &a) { a.op(LOAD_NAME, a.n("g")).op(LOAD_NAME, a.n("s")).op(LOAD_NAME, a.n("s")).op(CALL_FUNCTION_KW, 1); }},
        {"too few", [](Asm &a) { a.op(LOAD_NAME, a.n("g")).op(LOAD_CONST, a.ks("b")).op(LOAD_NAME, a.n("s")).op(CALL_FUNCTION, 1 << 8); }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(refcount_change([&](Asm &a) {
            make_g(a);
            c.call(a);
            a.op(POP_TOP);
        }), 0) << c.what;
    }
    // A plain function called through the inline path, also with a bound
    // method and with too many arguments.
    EXPECT_EQ(refcount_change([](Asm &a) {
        Asm h = function("h", {"x"});
        h.op(LOAD_FAST, 0).op(RETURN_VALUE);
        push_function(a, h);
        a.op(DUP_TOP).op(LOAD_NAME, a.n("s")).op(CALL_FUNCTION, 1).op(POP_TOP);
        a.op(LOAD_NAME, a.n("s")).op(LOAD_NAME, a.n("s")).op(CALL_FUNCTION, 2);
    }), 0);
}

TEST(Refcounts, UnpackingAndIteration) {
    for (int n : {1, 3}) {
        // a, b = [s, s, s] (too many) / [s] (too few)
        EXPECT_EQ(refcount_change([n](Asm &a) {
            for (int i = 0; i < n; i++)
                a.op(LOAD_NAME, a.n("s"));
            a.op(BUILD_LIST, n).op(GET_ITER).op(UNPACK_SEQUENCE, 2).op(POP_TOP).op(POP_TOP);
        }), 0) << n;
    }
    // An iterator that fails inside a for loop; the loop is left by error.
    EXPECT_EQ(refcount_change([](Asm &a) {
        a.jump(SETUP_LOOP, "end").op(LOAD_NAME, a.n("s")).op(BUILD_LIST, 1).op(GET_ITER);
        a.label("top").jump(FOR_ITER, "done").op(LOAD_CONST, a.k(1)).op(BINARY_ADD).op(POP_TOP);
        a.jump(JUMP_ABSOLUTE, "top").label("done").op(POP_BLOCK).label("end");
    }), 0);
}

TEST(Refcounts, AbandonedGenerator) {
    // def gen(): for x in [s, s]: yield x  -- one value taken, then dropped.
    EXPECT_EQ(refcount_change([](Asm &a) {
        Asm gen = function("gen", {}, CO_GENERATOR);
        int x = gen.v("x");
        gen.jump(SETUP_LOOP, "end").op(LOAD_GLOBAL, gen.n("s")).op(LOAD_GLOBAL, gen.n("s")).op(BUILD_LIST, 2);
        gen.op(GET_ITER).label("top").jump(FOR_ITER, "done").op(STORE_FAST, x).op(LOAD_FAST, x).op(YIELD_VALUE);
        gen.jump(JUMP_ABSOLUTE, "top").label("done").op(POP_BLOCK).label("end");
        gen.op(LOAD_CONST, gen.knone()).op(RETURN_VALUE);
        push_function(a, gen);
        a.op(CALL_FUNCTION, 0).op(DUP_TOP).op(LOAD_ATTR, a.n("next")).op(CALL_FUNCTION, 0).op(POP_TOP).op(POP_TOP);
    }), 0);
}

}  // namespace
