// The object built-ins: attribute access, instance and subclass tests,
// intern, chr/unichr/ord, iter, len, hash, id, callable, vars, globals,
// locals and __import__.
#include "fixtures.h"

namespace {

// __getattr__ of the classic class Probe: "boom" raises ValueError, any
// other missing name AttributeError.
UmObject *probe_getattr(UmObject *, UmObject *args) {
    UmObject *self, *name;
    // Exactly two items are accepted, the instance and the name; on any other count the error is
    // already set and null passes it on.
    if (!UmArg_UnpackTuple(args, "__getattr__", 2, 2, &self, &name))
        return nullptr;
    if (strcmp(UmString_AsString(name), "boom") == 0)
        UmErr_SetString(UmExc_ValueError, "boom");
    else
        UmErr_SetObject(UmExc_AttributeError, name);
    // Both branches have set an exception, so null is the only valid return; this hook never
    // supplies a value.
    return nullptr;
}

// Each call gives a fresh instance, so attributes a test stores or deletes do not show up in
// another test. The class is shared by all of them.
UmRef probe() {
    static UmMethodDef methods[] = {
        {"__getattr__", probe_getattr, METH_VARARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    // The class is built on the first call only, and release() gives up the reference so that it
    // stays alive for the rest of the process.
    static UmObject *cls = classic_class("Probe", methods).release();
    UmRef p(UmInstance_New(cls, nullptr, nullptr));
    // Stored on the instance itself, so "x" is found by the normal lookup and does not reach
    // __getattr__.
    UmObject_SetAttrString(p.get(), "x", I(1).get());
    return p;
}

// A str and a unicode name reach the same attribute. The name is checked before any lookup, so a
// bad name is an error even when a default is given.
TEST(Getattr, DefaultsAndErrors) {
    UmRef p(probe());
    EXPECT_EQ(rep(call("getattr", p, S("x"))), "1");
    EXPECT_EQ(rep(call("getattr", p, U("x"))), "1");
    EXPECT_EQ(rep(call("getattr", p, S("missing"), I(5))), "5");
    EXPECT_EQ(rep(call("getattr", p, S("missing"))), "!AttributeError: missing");
    // Only an AttributeError gives way to the default.
    EXPECT_EQ(rep(call("getattr", p, S("boom"), I(5))), "!ValueError: boom");
    EXPECT_EQ(rep(call("getattr", p, I(1))), "!TypeError: getattr(): attribute name must be string");
    EXPECT_EQ(rep(call("getattr", p, I(1), I(5))),
              "!TypeError: getattr(): attribute name must be string");
    // U+00E9 has no ASCII form, so turning the name into a str fails, and that error is not
    // replaced by the default 5.
    UmRef nonascii(UmUnicode_FromOrdinal(0xe9));
    std::string err = rep(call("getattr", p, nonascii, I(5)));
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the message is left open.
    EXPECT_EQ(err.rfind("!UnicodeEncodeError: ", 0), 0u) << err;
    EXPECT_EQ(rep(call("getattr", p)), "!TypeError: getattr expected at least 2 arguments, got 1");
    EXPECT_EQ(rep(call("getattr", p, S("x"), I(1), I(2))),
              "!TypeError: getattr expected at most 3 arguments, got 4");
    EXPECT_EQ(rep(call("getattr", I(1), S("nope"))),
              "!AttributeError: 'int' object has no attribute 'nope'");
    // An explicit None is a real default and is returned; it is not treated as a missing argument.
    EXPECT_EQ(rep(call("getattr", I(1), S("nope"), None())), "None");
}

// "boom" raises ValueError in the probe, which getattr lets through even with a default, yet
// hasattr turns it into False. Only a wrong call, such as a non-string name, still raises.
TEST(Hasattr, AnyFailureIsFalse) {
    UmRef p(probe());
    EXPECT_EQ(rep(call("hasattr", p, S("x"))), "True");
    EXPECT_EQ(rep(call("hasattr", p, U("x"))), "True");
    EXPECT_EQ(rep(call("hasattr", p, S("missing"))), "False");
    EXPECT_EQ(rep(call("hasattr", p, S("boom"))), "False");
    // The swallowed exception must also be cleared, or it would surface in some later, unrelated
    // call.
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(rep(call("hasattr", p, I(1))), "!TypeError: hasattr(): attribute name must be string");
    EXPECT_EQ(rep(call("hasattr", p)), "!TypeError: hasattr expected 2 arguments, got 1");
}

// The calls build on each other: "y" is stored, read back, removed and then looked for again, so
// their order matters.
TEST(SetattrDelattr, StoreAndRemove) {
    UmRef p(probe());
    EXPECT_EQ(rep(call("setattr", p, S("y"), I(7))), "None");
    EXPECT_EQ(rep(call("getattr", p, S("y"))), "7");
    EXPECT_EQ(rep(call("delattr", p, S("y"))), "None");
    EXPECT_EQ(rep(call("hasattr", p, S("y"))), "False");
    // The message names the instance and not just the attribute, unlike the probe's own
    // AttributeError: __getattr__ serves reads, so deletion does not go through it.
    EXPECT_EQ(rep(call("delattr", p, S("y"))), "!AttributeError: Probe instance has no attribute 'y'");
    EXPECT_EQ(rep(call("setattr", p, I(1), I(2))), "!TypeError: attribute name must be string");
    EXPECT_EQ(rep(call("setattr", I(1), S("y"), I(2))),
              "!AttributeError: 'int' object has no attribute 'y'");
    EXPECT_EQ(rep(call("setattr", p, S("y"))), "!TypeError: setattr expected 3 arguments, got 2");
    EXPECT_EQ(rep(call("delattr", p)), "!TypeError: delattr expected 2 arguments, got 1");
}

// A tuple as second argument matches when any item does, and tuples inside it are searched too: 1
// against (str, (float, int)) succeeds at the innermost int. An empty tuple has nothing to match
// and gives False, not an error.
TEST(Isinstance, TypesClassesAndTuples) {
    UmRef base(classic_class("Base", nullptr));
    // The third argument is the tuple of bases, which makes Derived a subclass of Base.
    UmRef derived(classic_class("Derived", nullptr, tup(base).get()));
    UmRef other(classic_class("Other", nullptr));
    UmRef d(UmInstance_New(derived.get(), nullptr, nullptr));
    UmObject *int_t = (UmObject *)&UmInt_Type, *str_t = (UmObject *)&UmString_Type,
             *float_t = (UmObject *)&UmFloat_Type;
    EXPECT_EQ(rep(call("isinstance", I(1), int_t)), "True");
    EXPECT_EQ(rep(call("isinstance", Um_True, int_t)), "True");
    EXPECT_EQ(rep(call("isinstance", I(1), str_t)), "False");
    EXPECT_EQ(rep(call("isinstance", I(1), tup(str_t, int_t))), "True");
    EXPECT_EQ(rep(call("isinstance", I(1), tup(str_t, tup(float_t, int_t)))), "True");
    EXPECT_EQ(rep(call("isinstance", I(1), tup())), "False");
    EXPECT_EQ(rep(call("isinstance", d, base)), "True");
    EXPECT_EQ(rep(call("isinstance", d, tup(other, base))), "True");
    EXPECT_EQ(rep(call("isinstance", d, other)), "False");
    EXPECT_EQ(rep(call("isinstance", I(1), I(5))),
              "!TypeError: isinstance() arg 2 must be a class, type, or tuple of classes and types");
    EXPECT_EQ(rep(call("isinstance", I(1))), "!TypeError: isinstance expected 2 arguments, got 1");

    // bool is a subtype of int, so the second item of the tuple accepts it; the next line shows
    // that the relation does not hold the other way.
    EXPECT_EQ(rep(call("issubclass", (UmObject *)&UmBool_Type, tup(str_t, int_t))), "True");
    EXPECT_EQ(rep(call("issubclass", int_t, (UmObject *)&UmBool_Type)), "False");
    EXPECT_EQ(rep(call("issubclass", derived, base)), "True");
    EXPECT_EQ(rep(call("issubclass", base, derived)), "False");
    EXPECT_EQ(rep(call("issubclass", derived, tup(other, tup(base)))), "True");
    EXPECT_EQ(rep(call("issubclass", I(1), int_t)), "!TypeError: issubclass() arg 1 must be a class");
    EXPECT_EQ(rep(call("issubclass", int_t, I(1))),
              "!TypeError: issubclass() arg 2 must be a class or tuple of classes");
    EXPECT_EQ(rep(call("issubclass", int_t)), "!TypeError: issubclass expected 2 arguments, got 1");
}

TEST(Intern, ExactStrOnly) {
    // Two strings of equal content are made separately. The text is an unusual one because the
    // checks below need it not to have been interned before.
    UmRef a(UmString_FromString("builtins-intern-probe"));
    UmRef b(UmString_FromString("builtins-intern-probe"));
    // If both were already one object, the identity check after interning would prove nothing.
    ASSERT_NE(a.get(), b.get());
    UmRef ia(call("intern", a));
    UmRef ib(call("intern", b));
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia.get(), ib.get());
    // The first string interned becomes the shared one, so a comes back itself, and interning b
    // gives a as well.
    EXPECT_EQ(ia.get(), a.get());
    // A str subclass is refused with its own message, while ord further down accepts one.
    UmRef S2(subtype("S2", &UmString_Type));
    UmRef sub(make(S2.get(), S("x")));
    EXPECT_EQ(rep(call("intern", sub)), "!TypeError: can't intern subclass of string");
    EXPECT_EQ(rep(call("intern", I(1))), "!TypeError: intern() argument 1 must be string, not int");
    EXPECT_EQ(rep(call("intern", U("x"))), "!TypeError: intern() argument 1 must be string, not unicode");
}

TEST(Characters, ChrUnichrOrd) {
    // The length is given because a NUL byte would otherwise end the C string and leave it empty.
    UmRef nul(S("\0", 1));
    UmRef S2(subtype("S3", &UmString_Type));
    UmRef sub(make(S2.get(), S("a")));
    // The calls run while the table is being built, and each row keeps the resulting text next to
    // the expected one. The rows sit on the edges of the ranges: 0 and 255 pass for chr where -1
    // and 256 fail, and 0xFFFF is the last code unichr takes in a narrow build. A byte of 0xff
    // must give 255, not -1, so ord has to read it as unsigned.
    const std::pair<std::string, const char *> cases[] = {
        {rep(call("chr", I(65))), "'A'"},
        {rep(call("chr", I(0))), "'\\x00'"},
        {rep(call("chr", I(255))), "'\\xff'"},
        {rep(call("chr", I(256))), "!ValueError: chr() arg not in range(256)"},
        {rep(call("chr", I(-1))), "!ValueError: chr() arg not in range(256)"},
        {rep(call("chr", Lng("4294967296"))), "!OverflowError: long int too large to convert to int"},
        {rep(call("chr", S("a"))), "!TypeError: an integer is required"},
        {rep(call("unichr", I(0x41))), "u'A'"},
        {rep(call("unichr", I(0xFFFF))), "u'\\uffff'"},
        {rep(call("unichr", I(0x10000))),
         "!ValueError: unichr() arg not in range(0x10000) (narrow Umbrix build)"},
        {rep(call("unichr", I(-1))), "!ValueError: unichr() arg not in range(0x10000) (narrow Umbrix build)"},
        {rep(call("ord", S("A"))), "65"},
        {rep(call("ord", S("\xff"))), "255"},
        {rep(call("ord", nul)), "0"},
        {rep(call("ord", sub)), "97"},
        {rep(call("ord", UmRef(UmUnicode_FromOrdinal(0xFFFF)))), "65535"},
        {rep(call("ord", S(""))), "!TypeError: ord() expected a character, but string of length 0 found"},
        {rep(call("ord", S("ab"))), "!TypeError: ord() expected a character, but string of length 2 found"},
        {rep(call("ord", U(""))), "!TypeError: ord() expected a character, but string of length 0 found"},
        {rep(call("ord", I(5))), "!TypeError: ord() expected string of length 1, but int found"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.first, c.second);
}

// The callable of iter(callable, sentinel): counts up from 1.
UmObject *counter(UmObject *, UmObject *) {
    // The count lives as long as the process, so a second iterator over this function would not
    // start at 1 again.
    static long n = 0;
    return UmInt_FromLong(++n);
}

// The two-argument form calls the function until it returns the sentinel: counter gives 1, 2, 3
// and then 4, which equals the sentinel, so it ends the iteration and is left out of the list.
TEST(Iter, CollectionsAndCallables) {
    EXPECT_EQ(rep(call("list", call("iter", tup(I(1), I(2))))), "[1, 2]");
    EXPECT_EQ(rep(call("list", call("iter", fixtures::seq(3)))), "[0, 10, 20]");
    EXPECT_EQ(rep(call("list", call("iter", cfunc("counter", counter), I(4)))), "[1, 2, 3]");
    EXPECT_EQ(rep(call("iter", I(5))), "!TypeError: iteration over non-sequence");
    EXPECT_EQ(rep(call("iter", I(5), I(0))), "!TypeError: iter(v, w): v must be callable");
    EXPECT_EQ(rep(call("iter")), "!TypeError: iter expected at least 1 arguments, got 0");
}

// An error raised while the length is taken, such as "no length", comes through unchanged and is
// not turned into the "unsized object" TypeError. The repr row is quoted twice: repr picks double
// quotes because the text holds a single one, and rep then quotes that result again and escapes
// the inner quote.
TEST(Objects, LenHashIdCallableRepr) {
    UmRef l(lst(I(1), I(2)));
    const std::pair<std::string, const char *> cases[] = {
        {rep(call("len", l)), "2"},
        {rep(call("len", S("abc"))), "3"},
        {rep(call("len", fixtures::seq(4))), "4"},
        {rep(call("len", I(5))), "!TypeError: len() of unsized object"},
        {rep(call("len", fixtures::seq(4, Um_None))), "!RuntimeError: no length"},
        {rep(call("hash", lst())), "!TypeError: list objects are unhashable"},
        {rep(call("callable", builtin("len"))), "True"},
        {rep(call("callable", (UmObject *)&UmInt_Type)), "True"},
        {rep(call("callable", I(1))), "False"},
        {rep(call("repr", S("a'b"))), "'\"a\\'b\"'"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.first, c.second);
    UmRef s(S("hash me"));
    UmRef h(call("hash", s));
    ASSERT_TRUE(h);
    // The expected hash is taken from the C call on the same object, so the test does not fix any
    // particular hash value.
    EXPECT_EQ(UmInt_AsLong(h.get()), UmObject_Hash(s.get()));
    UmRef id(call("id", l));
    ASSERT_TRUE(id);
    // id is the object's address. Both sides are compared as unsigned, so an address that shows up
    // as a negative int still matches.
    EXPECT_EQ((uintptr_t)UmInt_AsLong(id.get()), (uintptr_t)l.get());
}

TEST(Namespaces, WithoutARunningFrame) {
    // Called directly (as the function of a new thread would be) there is
    // no frame to take names from.
    EXPECT_EQ(rep(call("vars")), "!SystemError: vars(): no locals!?");
    EXPECT_EQ(rep(call("globals")), "!SystemError: globals(): no current frame");
    EXPECT_EQ(rep(call("locals")), "!SystemError: locals(): no current frame");
    // With an argument no frame is needed. vars gives just the instance's own attributes, while
    // dir adds those of its class and sorts the names.
    UmRef p(probe());
    EXPECT_EQ(rep(call("vars", p)), "{'x': 1}");
    EXPECT_EQ(rep(call("vars", I(1))), "!TypeError: vars() argument must have __dict__ attribute");
    EXPECT_EQ(rep(call("vars", I(1), I(2))), "!TypeError: vars expected at most 1 arguments, got 2");
    EXPECT_EQ(rep(call("dir", p)), "['__doc__', '__getattr__', 'x']");
    EXPECT_EQ(rep(call("dir", I(1), I(2))), "!TypeError: dir expected at most 1 arguments, got 2");
}

TEST(Import, ThroughTheImportMachinery) {
    UmRef gc(call("__import__", S("gc")));
    // Stops here on a failed import, so that the module check below does not get a null object;
    // the pending error is printed with the failure.
    ASSERT_TRUE(gc) << um_take_error();
    EXPECT_TRUE(UmModule_Check(gc.get()));
    EXPECT_EQ(rep(call("__import__", S("no_such_module_here"))),
              "!ImportError: No module named no_such_module_here");
    EXPECT_EQ(rep(call("__import__", I(1))), "!TypeError: __import__() argument 1 must be string, not int");
}

}  // namespace
