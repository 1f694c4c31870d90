// Value building, calls with built arguments, and module creation.
#include "runtime_support.h"

namespace {

// Turns the result of a build into text and gives up the caller's reference. A failed build
// becomes "!" and the error text, so values and errors fit in one column of a table.
std::string built(UmObject *v) {
    if (v == nullptr)
        return "!" + um_take_error();
    // The text must be taken before the reference is dropped, since that may free the object.
    std::string r = um_repr(v);
    Um_DECREF(v);
    return r;
}

// A function body for method tables whose entries are looked up but not called.
UmObject *noop(UmObject *, UmObject *) { Um_RETURN_NONE; }

}  // namespace

TEST(BuildValue, ShapesAndUnits) {
    // The null in the middle makes the explicit length of 4 necessary in the s# row.
    const char nul4[] = {'a', 'b', '\0', 'd'};
    Um_UNICODE units[] = {'h', 'i', 0};
    UmComplexValue cv = {1.0, 2.0};
    // Each row is built while the array is initialised, in order, so an error is taken before the
    // next build starts. An empty format gives None, one unit a bare value and several a tuple. A
    // length of -1 means up to the closing null, and of two equal keys the later value stays.
    struct Case {
        std::string got, expected;
    } cases[] = {
        {built(Um_BuildValue("")), "None"},
        {built(Um_BuildValue("i", 5)), "5"},
        {built(Um_BuildValue("(i)", 5)), "(5,)"},
        {built(Um_BuildValue("ii", 1, 2)), "(1, 2)"},
        {built(Um_BuildValue("()")), "()"},
        {built(Um_BuildValue("[]")), "[]"},
        {built(Um_BuildValue("{}")), "{}"},
        {built(Um_BuildValue("[i,(s,z)]", 1, "a", (char *)nullptr)), "[1, ('a', None)]"},
        {built(Um_BuildValue("{s:i, s:i}", "a", 1, "a", 2)), "{'a': 2}"},
        {built(Um_BuildValue("s", (char *)nullptr)), "None"},
        {built(Um_BuildValue("s#", nul4, 4)), "'ab\\x00d'"},
        {built(Um_BuildValue("s#", "abc", -1)), "'abc'"},
        {built(Um_BuildValue("c", 'x')), "'x'"},
        {built(Um_BuildValue("k", 4294967295UL)), "-1"},
        {built(Um_BuildValue("K", 18446744073709551615ULL)), "-1L"},
        {built(Um_BuildValue("L", 1099511627776LL)), "1099511627776L"},
        {built(Um_BuildValue("H", 65535)), "65535"},
        {built(Um_BuildValue("d", 1.5)), "1.5"},
        {built(Um_BuildValue("D", &cv)), "(1+2j)"},
        {built(Um_BuildValue("u", units)), "u'hi'"},
        {built(Um_BuildValue("u#", units, 1)), "u'h'"},
        {built(Um_BuildValue("I", 1)), "!SystemError: bad format char passed to Um_BuildValue"},
        {built(Um_BuildValue("(ii", 1, 2)), "!SystemError: unmatched paren in format"},
        {built(Um_BuildValue("ii)", 1, 2)), "!SystemError: Unmatched paren in format"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// The unit N hands the caller's reference to the result, even when the build fails, while O leaves
// the caller's reference alone.
TEST(BuildValue, NullObjectsAndStolenReferences) {
    UmObject *a = UmString_FromString("stolen");
    // Taken before the extra reference, so a return to this number means that exactly one
    // reference was used up.
    int before = a->ob_refcnt;
    Um_INCREF(a);  // the test keeps one reference to watch the count
    EXPECT_EQ(built(Um_BuildValue("(NO)", a, (UmObject *)nullptr)),
              "!SystemError: NULL object passed to Um_BuildValue");
    // The stolen reference went with the discarded tuple.
    EXPECT_EQ(a->ob_refcnt, before);
    // A null object after a failed constructor keeps that error.
    UmErr_SetString(UmExc_ValueError, "earlier");
    // An error that is already set explains the null better than the general message, so it is
    // kept.
    EXPECT_EQ(Um_BuildValue("O", (UmObject *)nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: earlier");
    // This N uses up the reference the test had kept. The count does not change, and releasing the
    // tuple below releases the string as well.
    UmObject *t = Um_BuildValue("(N)", a);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(a->ob_refcnt, before);
    Um_DECREF(t);
}

TEST(BuildValue, CallsWithBuiltArguments) {
    // Declared before the callable that captures it by reference, so it is destroyed after it.
    std::string seen;
    UmRef f(make_callable([&](UmObject *args) -> UmObject * {
        seen = um_repr(args);
        Um_RETURN_NONE;
    }));
    // The format "i" builds a bare integer, which cannot serve as an argument list. The
    // parentheses in the next call make it a tuple.
    EXPECT_EQ(UmEval_CallFunction(f.get(), "i", 1), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: argument list must be a tuple");
    UmRef r(UmEval_CallFunction(f.get(), "(i)", 1));
    EXPECT_EQ(r.get(), Um_None);
    EXPECT_EQ(seen, "(1,)");
    // A null format means a call without arguments, and the function sees an empty tuple.
    UmRef r0(UmEval_CallFunction(f.get(), nullptr));
    EXPECT_EQ(seen, "()");
    UmRef d(UmDict_New());
    UmRef notdict(UmTuple_New(0));
    // The keyword object is checked before the call, and an empty tuple is not accepted in place
    // of a dictionary.
    EXPECT_EQ(UmEval_CallObjectWithKeywords(f.get(), nullptr, notdict.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: keyword list must be a dictionary");
    UmRef r2(UmEval_CallObjectWithKeywords(f.get(), nullptr, d.get()));
    EXPECT_EQ(seen, "()");
    UmRef s(UmString_FromString("a-b"));
    UmRef parts(UmEval_CallMethod(s.get(), "split", "(s)", "-"));
    EXPECT_EQ(um_repr(parts.get()), "['a', 'b']");
    EXPECT_EQ(UmEval_CallMethod(s.get(), "nosuch", "()"), nullptr);
    // Only the kind of error is checked, not its wording.
    EXPECT_NE(um_take_error().find("AttributeError"), std::string::npos);
}

TEST(Modules, InitModuleInstallsFunctionsAndDoc) {
    // The entry of nulls marks the end of the table.
    static UmMethodDef methods[] = {
        {"first", noop, METH_NOARGS, nullptr},
        {"second", noop, METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    UmObject *m = Um_InitModule4("rtmod_a", methods, "the doc", nullptr, UMBRIX_API_VERSION);
    ASSERT_NE(m, nullptr) << um_take_error();
    UmObject *d = UmModule_GetDict(m);
    EXPECT_TRUE(UmCFunction_Check(UmDict_GetItemString(d, "first")));
    EXPECT_EQ(str_of(UmDict_GetItemString(d, "__doc__")), "the doc");
    // Creating the module also enters it in the table of loaded modules, under its name.
    EXPECT_EQ(UmDict_GetItemString(UmSys_GetObject("modules"), "rtmod_a"), m);

    // The second entry carries a flag that only makes sense inside a class. The first is valid, to
    // show how far the work gets.
    static UmMethodDef bad[] = {
        {"ok", noop, METH_NOARGS, nullptr},
        {"static", noop, METH_NOARGS | METH_STATIC, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    EXPECT_EQ(Um_InitModule4("rtmod_b", bad, nullptr, nullptr, UMBRIX_API_VERSION), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: module functions cannot set METH_CLASS or METH_STATIC");
    // The failure does not undo earlier steps: the module stays registered and already holds "ok".
    UmObject *mb = UmDict_GetItemString(UmSys_GetObject("modules"), "rtmod_b");
    ASSERT_NE(mb, nullptr);
    EXPECT_NE(UmDict_GetItemString(UmModule_GetDict(mb), "ok"), nullptr);
}

// A module built for version 1011 is still created under 1012, and the difference is merely
// reported.
TEST(Modules, ApiVersionMismatchWarns) {
    SysStreamCapture err("stderr");
    UmObject *m = Um_InitModule4("rtmod_c", nullptr, nullptr, nullptr, 1011);
    EXPECT_NE(m, nullptr) << um_take_error();
    EXPECT_EQ(err.text(),
              "warning: Umbrix C API version mismatch for module rtmod_c: This Umbrix has API "
              "version 1012, module rtmod_c has version 1011.\n");
}

TEST(Modules, AddObjectAndConstants) {
    UmRef m(UmModule_New("rtmod_d"));
    UmObject *v = UmString_FromString("value");
    // The count must be the same after the call, because the module keeps the caller's reference
    // instead of adding one. For that reason the test does not release v.
    int refs = v->ob_refcnt;
    ASSERT_EQ(UmModule_AddObject(m.get(), "x", v), 0);
    // The module took over the caller's reference.
    EXPECT_EQ(v->ob_refcnt, refs);
    EXPECT_EQ(UmDict_GetItemString(UmModule_GetDict(m.get()), "x"), v);
    ASSERT_EQ(UmModule_AddIntConstant(m.get(), "N", 42), 0);
    ASSERT_EQ(UmModule_AddStringConstant(m.get(), "S", "text"), 0);
    EXPECT_EQ(um_repr(UmDict_GetItemString(UmModule_GetDict(m.get()), "N")), "42");
    EXPECT_EQ(str_of(UmDict_GetItemString(UmModule_GetDict(m.get()), "S")), "text");

    UmRef notmod(UmInt_FromLong(1));
    UmObject *w = UmString_FromString("w");
    // On failure the reference is not taken over, so the caller must still release the object, as
    // is done below.
    EXPECT_EQ(UmModule_AddObject(notmod.get(), "x", w), -1);
    EXPECT_EQ(um_take_error(), "TypeError: UmModule_AddObject() needs module as first arg");
    Um_DECREF(w);  // still the caller's after a failure
    EXPECT_EQ(UmModule_AddObject(m.get(), "y", nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: UmModule_AddObject() needs non-NULL value");
    // With an error already pending, a null value means that its constructor failed. That first
    // error must come through in place of the complaint about the null.
    UmErr_SetString(UmExc_MemoryError, "constructor failed");
    EXPECT_EQ(UmModule_AddObject(m.get(), "y", nullptr), -1);
    EXPECT_EQ(um_take_error(), "MemoryError: constructor failed");
}

// When the version warning becomes an exception, the call fails before the module is registered,
// unlike the bad method table, which leaves one behind.
TEST(Modules, ApiVersionMismatchAsAnErrorCreatesNothing) {
    WarningsHook hook([](const std::string &message, UmObject *category) -> UmObject * {
        UmErr_SetString(category, message.c_str());
        return nullptr;
    });
    EXPECT_EQ(Um_InitModule4("rtmod_e", nullptr, nullptr, nullptr, 1011), nullptr);
    // A search from the end that may start only at position 0 tests whether the text begins with
    // these words.
    EXPECT_EQ(um_take_error().rfind("RuntimeWarning: Umbrix C API version mismatch", 0), 0u);
    EXPECT_EQ(UmDict_GetItemString(UmSys_GetObject("modules"), "rtmod_e"), nullptr);
}
