// Built-in function objects: calling conventions, their messages, repr,
// comparison, hashing and the method-table search.
#include "types_support.h"

namespace {

// Each function answers what it received, so the dispatch can be checked.
UmObject *echo_noargs(UmObject *self, UmObject *arg) {
    // The text tells only whether each pointer was set, which is enough to see that a METH_NOARGS
    // function gets null as its second argument.
    return UmString_FromFormat("noargs self=%s arg=%s", self ? "set" : "null", arg ? "set" : "null");
}
UmObject *echo_o(UmObject *, UmObject *arg) {
    // The argument is borrowed while the result must be a new reference; without this the caller's
    // release would take away a reference it does not own.
    Um_INCREF(arg);
    return arg;
}
UmObject *echo_varargs(UmObject *, UmObject *args) {
    Um_INCREF(args);
    return args;
}
// Takes three parameters, so its table entries go through UmCFunction_CAST and must carry
// METH_KEYWORDS for the call to match the signature.
UmObject *echo_keywords(UmObject *, UmObject *args, UmObject *kw) {
    return UmString_FromFormat("%d args, kw %s", UmTuple_GET_SIZE(args),
                               kw == nullptr ? "null" : "dict");
}
UmObject *echo_oldargs(UmObject *, UmObject *arg) {
    if (arg == nullptr)
        return str("null");
    // The type name shows how the arguments were packed: "int" for a single bare argument, "tuple"
    // when there were several.
    return UmString_FromFormat("%s", arg->ob_type->tp_name);
}

// The order matters, since the tests pick entries by index: 0 is noargs, 1 one, 2 varargs, 3 kw, 4
// kwonly, 5 old and 6 bad. The entry with the null name ends a search by name. Function objects
// keep a pointer to their entry, so the table must outlive them.
UmMethodDef table[] = {
    {"noargs", echo_noargs, METH_NOARGS, "takes nothing"},
    {"one", echo_o, METH_O, nullptr},
    {"varargs", echo_varargs, METH_VARARGS, nullptr},
    {"kw", UmCFunction_CAST(echo_keywords), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"kwonly", UmCFunction_CAST(echo_keywords), METH_KEYWORDS, nullptr},
    {"old", echo_oldargs, METH_OLDARGS, nullptr},
    {"bad", echo_o, 5, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The index must be from 0 to 6, because entry 7 is the terminator. Leaving self out gives a plain
// function rather than a method.
UmObject *fn(int i, UmObject *self = nullptr) {
    return UmCFunction_NewEx(&table[i], self, nullptr);
}

// The argument tuple lives until the call has returned. A null kw means that no keywords were
// passed, which differs from an empty dictionary.
UmObject *call(UmObject *f, std::initializer_list<UmObject *> args, UmObject *kw = nullptr) {
    UmRef t(tuple_of(args));
    return UmObject_Call(f, t.get(), kw);
}

}  // namespace

TEST(Method, CallingConventions) {
    UmRef one(UmInt_FromLong(1)), two(UmInt_FromLong(2));
    UmRef empty(UmDict_New());
    UmRef kw(UmDict_New());
    UmDict_SetItemString(kw.get(), "x", one.get());

    UmRef noargs(fn(0, one.get())), o(fn(1)), varargs(fn(2)), kws(fn(3)), kwonly(fn(4)),
        old(fn(5)), bad(fn(6));
    // The pointers are borrowed from the UmRefs above, which must outlive the table. The expected
    // text is either that of the result or the error's type and message.
    struct Case {
        UmObject *f;
        std::vector<UmObject *> args;
        UmObject *kw;
        std::string expect;
    } cases[] = {
        {noargs.get(), {}, nullptr, "noargs self=set arg=null"},
        {noargs.get(), {}, empty.get(), "noargs self=set arg=null"},
        {noargs.get(), {one.get()}, nullptr, "TypeError: noargs() takes no arguments (1 given)"},
        {o.get(), {two.get()}, nullptr, "2"},
        {o.get(), {two.get()}, empty.get(), "2"},
        {o.get(), {}, nullptr, "TypeError: one() takes exactly one argument (0 given)"},
        {o.get(), {one.get(), two.get()}, nullptr,
         "TypeError: one() takes exactly one argument (2 given)"},
        // Keywords are refused before the count is looked at.
        {o.get(), {}, kw.get(), "TypeError: one() takes no keyword arguments"},
        {varargs.get(), {one.get(), two.get()}, nullptr, "(1, 2)"},
        {varargs.get(), {one.get()}, kw.get(), "TypeError: varargs() takes no keyword arguments"},
        {kws.get(), {one.get()}, kw.get(), "1 args, kw dict"},
        {kws.get(), {}, nullptr, "0 args, kw null"},
        {kwonly.get(), {one.get(), two.get()}, kw.get(), "2 args, kw dict"},
        // The old convention passes a single argument itself.
        {old.get(), {one.get()}, nullptr, "int"},
        {old.get(), {}, nullptr, "null"},
        {old.get(), {one.get(), two.get()}, nullptr, "tuple"},
    };
    for (const Case &c : cases) {
        // Built by hand because call() takes an initializer list, while the arguments here sit in
        // a vector.
        UmRef t(UmTuple_New((int)c.args.size()));
        for (size_t i = 0; i < c.args.size(); i++) {
            // The tuple takes over the reference given to it, so each item needs one of its own.
            // Otherwise destroying the tuple would release objects the test still holds.
            Um_INCREF(c.args[i]);
            UmTuple_SET_ITEM(t.get(), (int)i, c.args[i]);
        }
        EXPECT_EQ(result_text(UmObject_Call(c.f, t.get(), c.kw)), c.expect)
            << ((UmCFunctionObject *)c.f)->m_ml->ml_name;
    }
    // The flags of this entry fit no calling convention, so the call must end in an error without
    // reaching the function. Searching from position 0 only makes rfind() a "starts with" test.
    // The prefix includes a place in the source, so it has to follow when that code moves.
    std::string err = result_text(call(bad.get(), {}));
    EXPECT_EQ(err.rfind("SystemError: Objects/methodobject:112: bad argument to internal function", 0), 0u)
        << err;
}

TEST(Method, ReprAttributesAndAccessors) {
    UmRef modname(str("mymod"));
    // Null self and a module name make a module-level function, whose repr has no "of ... object"
    // part.
    UmRef modfunc(UmCFunction_NewEx(&table[0], nullptr, modname.get()));
    EXPECT_EQ(um_repr(modfunc.get()), "<built-in function noargs>");
    UmRef self(UmList_New(0));
    UmRef meth(fn(0, self.get()));
    char expect[128];
    // The address differs between runs, so the expected text is composed from the live object.
    snprintf(expect, sizeof expect, "<built-in method noargs of list object at %p>", (void *)self.get());
    EXPECT_EQ(um_repr(meth.get()), expect);

    UmRef name(UmObject_GetAttrString(meth.get(), "__name__"));
    EXPECT_EQ(as_string(name.get()), "noargs");
    UmRef doc(UmObject_GetAttrString(meth.get(), "__doc__"));
    EXPECT_EQ(as_string(doc.get()), "takes nothing");
    // The temporary UmRef keeps the function alive until the end of this statement, long enough
    // for the attribute to be fetched.
    UmRef nodoc(UmObject_GetAttrString(UmRef(fn(1)).get(), "__doc__"));
    EXPECT_EQ(nodoc.get(), Um_None);
    UmRef s(UmObject_GetAttrString(meth.get(), "__self__"));
    EXPECT_EQ(s.get(), self.get());
    UmRef mod(UmObject_GetAttrString(modfunc.get(), "__module__"));
    EXPECT_EQ(as_string(mod.get()), "mymod");
    UmRef nomod(UmObject_GetAttrString(meth.get(), "__module__"));
    EXPECT_EQ(nomod.get(), Um_None);
    // __module__ is writable.
    UmRef other(str("other"));
    EXPECT_EQ(UmObject_SetAttrString(meth.get(), "__module__", other.get()), 0) << um_take_error();

    // The accessors' results are compared as they come and not put in a UmRef, since they give the
    // test no reference to release.
    EXPECT_EQ(UmCFunction_GetSelf(meth.get()), self.get());
    EXPECT_EQ(UmCFunction_GetFlags(meth.get()), METH_NOARGS);
    EXPECT_EQ(UmCFunction_GetFunction(meth.get()), echo_noargs);
    // A list is not a built-in function, so the accessor answers null and sets an error, which is
    // taken at once so that it does not reach later calls.
    EXPECT_EQ(UmCFunction_GetFunction(self.get()), nullptr);
    std::string err = um_take_error();
    EXPECT_EQ(err, "SystemError: Objects/methodobject:36: bad argument to internal function");
}

TEST(Method, CompareAndHash) {
    UmRef a(str("self a")), b(str("self b"));
    // m1 and m2 are separate objects with the same entry and self, so their equality cannot come
    // from identity. m3 differs only in self.
    UmRef m1(fn(2, a.get())), m2(fn(2, a.get())), m3(fn(2, b.get()));
    // Same self and function: equal, with equal hashes.
    EXPECT_EQ(UmObject_Compare(m1.get(), m2.get()), 0);
    // Objects that compare equal must hash equally, or a dictionary could not find one by the
    // other.
    EXPECT_EQ(UmObject_Hash(m1.get()), UmObject_Hash(m2.get()));
    // Different selves: ordered by the selves' addresses.
    int expected = (uintptr_t)a.get() < (uintptr_t)b.get() ? -1 : 1;
    EXPECT_EQ(UmObject_Compare(m1.get(), m3.get()), expected);
    // Same self, different functions: by name.
    UmRef n1(fn(1, a.get())), n2(fn(2, a.get()));
    EXPECT_EQ(UmObject_Compare(n1.get(), n2.get()), -1);  // "one" < "varargs"
    // A self that cannot be hashed makes the method unhashable.
    UmRef lst(UmList_New(0));
    UmRef ml(fn(2, lst.get()));
    // -1 is the error mark of hashing, which is why a successful hash, as for None below, must be
    // anything else.
    EXPECT_EQ(UmObject_Hash(ml.get()), -1);
    EXPECT_EQ(um_take_error().rfind("TypeError", 0), 0u);
    UmRef m4(fn(2, Um_None));
    EXPECT_NE(UmObject_Hash(m4.get()), -1);
}

TEST(Method, FindMethod) {
    UmRef self(UmList_New(0));
    // This special name asks for the list of the table's names. They come back sorted, not in
    // table order, and without the terminator.
    UmRef names(Um_FindMethod(table, self.get(), "__methods__"));
    ASSERT_TRUE(names) << um_take_error();
    EXPECT_EQ(um_repr(names.get()), "['bad', 'kw', 'kwonly', 'noargs', 'old', 'one', 'varargs']");
    UmRef found(Um_FindMethod(table, self.get(), "varargs"));
    ASSERT_TRUE(found);
    EXPECT_EQ(UmCFunction_GetSelf(found.get()), self.get());
    // The table has no "__doc__" entry, so the answer has to come from the type of self.
    UmRef doc(Um_FindMethod(table, self.get(), "__doc__"));
    ASSERT_TRUE(doc) << um_take_error();  // list has documentation
    EXPECT_FALSE(UmRef(Um_FindMethod(table, self.get(), "missing")));
    EXPECT_EQ(um_take_error(), "AttributeError: missing");
}

TEST(Method, ObjectsAreRecycled) {
    UmObject *first = fn(0);
    // From here on first serves only as an address to compare with; it must not be dereferenced.
    Um_DECREF(first);
    UmRef second(fn(1));
    EXPECT_EQ(second.get(), first);
    // A reused object must carry nothing over from its former life, so its entry is now the second
    // one.
    EXPECT_EQ(((UmCFunctionObject *)second.get())->m_ml, &table[1]);
}

TEST(Method, FiniReleasesTheFreeListAndObjectsStillWork) {
    // Creating and dropping one object makes sure that there is something on the free list for the
    // next call to release.
    Um_DECREF(fn(0));
    UmCFunction_Fini();
    // Creation has to fall back on a fresh allocation here; a stale list head would hand out freed
    // memory.
    UmRef again(fn(3));
    ASSERT_TRUE(again);
    EXPECT_EQ(um_repr(again.get()), "<built-in function kw>");
}
