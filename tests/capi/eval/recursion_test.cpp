// Deep recursion ends in RuntimeError "maximum recursion depth exceeded",
// directly and through the special methods of classic instances, and never
// exhausts the C stack, even with the limit raised far beyond it.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

class RecursionLimit {
public:
    explicit RecursionLimit(int limit) : old_(UmEval_GetRecursionLimit()) { UmEval_SetRecursionLimit(limit); }
    ~RecursionLimit() { UmEval_SetRecursionLimit(old_); }

private:
    int old_;
};

// def f(n): global depth; depth = n; return f(n + 1)
// f(1)
std::string recurse(UmObject *globals) {
    Asm f("f");
    f.flags = kFunctionFlags;
    f.argcount = 1;
    f.v("n");
    f.op(LOAD_FAST, 0).op(STORE_GLOBAL, f.n("depth"));
    f.op(LOAD_GLOBAL, f.n("f")).op(LOAD_FAST, 0).op(LOAD_CONST, f.k(1)).op(BINARY_ADD);
    f.op(CALL_FUNCTION, 1).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(STORE_NAME, a.n("f"));
    a.op(LOAD_NAME, a.n("f")).op(LOAD_CONST, a.k(1)).op(CALL_FUNCTION, 1);
    return run_module(a, globals);
}

TEST(Recursion, DirectRecursionStopsAtTheLimit) {
    UmThreadState *tstate = UmThreadState_Get();
    int depth_before = tstate->recursion_depth;
    UmRef g = new_globals();
    EXPECT_EQ(recurse(g.get()), "!RuntimeError: maximum recursion depth exceeded");
    EXPECT_EQ(tstate->recursion_depth, depth_before);
    UmRef reached(UmObject_GetItem(g.get(), str("depth").get()));
    EXPECT_GT(UmInt_AsLong(reached.get()), 900);
}

TEST(Recursion, ALowerLimitCountsFrames) {
    RecursionLimit limit(50);
    UmThreadState *tstate = UmThreadState_Get();
    ASSERT_EQ(tstate->recursion_depth, 0);
    UmRef g = new_globals();
    EXPECT_EQ(recurse(g.get()), "!RuntimeError: maximum recursion depth exceeded");
    // The module frame is the first of the 50: f(1) .. f(49) ran.
    UmRef reached(UmObject_GetItem(g.get(), str("depth").get()));
    EXPECT_EQ(UmInt_AsLong(reached.get()), 49);
    EXPECT_EQ(tstate->recursion_depth, 0);
}

TEST(Recursion, ARaisedLimitNeverExhaustsTheCStack) {
    RecursionLimit limit(10000000);
    UmRef g = new_globals();
    EXPECT_EQ(recurse(g.get()), "!RuntimeError: maximum recursion depth exceeded");
    UmRef reached(UmObject_GetItem(g.get(), str("depth").get()));
    EXPECT_GT(UmInt_AsLong(reached.get()), 1000);
    // Afterwards the interpreter runs normally.
    Asm a;
    a.op(LOAD_CONST, a.k(1)).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "1\n");
}

// class K with one special method whose body is given; then code that uses
// an instance k.
std::string with_special_method(const char *method, const std::function<void(Asm &)> &body, int argcount,
                                const std::function<void(Asm &)> &use) {
    Asm m(method);
    m.flags = kFunctionFlags;
    m.argcount = argcount;
    m.v("self");
    if (argcount > 1)
        m.v("other");
    body(m);
    Asm cls("K");
    cls.flags = CO_NEWLOCALS;
    cls.op(LOAD_CONST, cls.ko(m.build().release())).op(MAKE_FUNCTION, 0).op(STORE_NAME, cls.n(method));
    cls.op(LOAD_LOCALS).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ks("K")).op(BUILD_TUPLE, 0);
    a.op(LOAD_CONST, a.ko(cls.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0).op(BUILD_CLASS);
    a.op(CALL_FUNCTION, 0).op(STORE_NAME, a.n("k"));
    use(a);
    return run_module(a);
}

TEST(Recursion, ThroughSpecialMethods) {
    for (int limit : {1000, 10000000}) {
        RecursionLimit lim(limit);
        // Under the default limit the frames' count ends it; under the raised
        // one the C stack does, at a frame or in the special method's caller,
        // whichever measures it first (the latter adds its suffix).
        auto limited = [limit](const std::string &out) {
            const std::string msg = "!RuntimeError: maximum recursion depth exceeded";
            return limit == 1000 ? out == msg : out.rfind(msg, 0) == 0;
        };
        // def __getattr__(self, name): return self.missing
        std::string out = with_special_method(
            "__getattr__", [](Asm &m) { m.op(LOAD_FAST, 0).op(LOAD_ATTR, m.n("missing")).op(RETURN_VALUE); }, 2,
            [](Asm &a) { a.op(LOAD_NAME, a.n("k")).op(LOAD_ATTR, a.n("x")); });
        EXPECT_TRUE(limited(out)) << out << " " << limit;

        // def __repr__(self): return `self`
        out = with_special_method(
            "__repr__", [](Asm &m) { m.op(LOAD_FAST, 0).op(UNARY_CONVERT).op(RETURN_VALUE); }, 1,
            [](Asm &a) { a.op(LOAD_NAME, a.n("k")).op(UNARY_CONVERT); });
        EXPECT_TRUE(limited(out)) << out << " " << limit;

        // def __eq__(self, other): return self == other
        out = with_special_method(
            "__eq__",
            [](Asm &m) { m.op(LOAD_FAST, 0).op(LOAD_FAST, 1).op(COMPARE_OP, UM_CMP_EQ).op(RETURN_VALUE); }, 2,
            [](Asm &a) { a.op(LOAD_NAME, a.n("k")).op(LOAD_CONST, a.k(1)).op(COMPARE_OP, UM_CMP_EQ); });
        EXPECT_EQ(out.rfind("!RuntimeError: maximum recursion depth exceeded", 0), 0u) << out << " " << limit;

        // def __cmp__(self, other): return cmp through self < other
        out = with_special_method(
            "__lt__",
            [](Asm &m) { m.op(LOAD_FAST, 0).op(LOAD_FAST, 1).op(COMPARE_OP, UM_CMP_LT).op(RETURN_VALUE); }, 2,
            [](Asm &a) { a.op(LOAD_NAME, a.n("k")).op(LOAD_NAME, a.n("k")).op(COMPARE_OP, UM_CMP_LT); });
        EXPECT_EQ(out.rfind("!RuntimeError: maximum recursion depth exceeded", 0), 0u) << out << " " << limit;
    }
}

}  // namespace
