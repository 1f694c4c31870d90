// Calls and argument binding: positional, keyword and default arguments,
// *args and **kwargs, the exact binding errors, the call instructions'
// paths for built-in functions, bound methods and plain functions, cells
// made from parameters, and the profile events of built-in calls.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

// A function whose body prints its parameters in order; params names the
// positional parameters, star and dstar add *args and **kwargs.
UmRef printing_function(const char *name, std::vector<std::string> params, int ndefaults = 0,
                        const char *star = nullptr, const char *dstar = nullptr) {
    Asm f(name);
    f.flags = kFunctionFlags;
    // Counts the plain positional parameters; the * and ** names are marked by flags instead and
    // must not be included.
    f.argcount = (int)params.size();
    for (const std::string &p : params)
        f.v(p);
    // The * name comes after the positional names and the ** name last, because binding fills the
    // local slots in that order.
    if (star != nullptr) {
        f.v(star);
        f.flags |= CO_VARARGS;
    }
    if (dstar != nullptr) {
        f.v(dstar);
        f.flags |= CO_VARKEYWORDS;
    }
    // At this point varnames holds just the parameters, so the printed line shows what binding put
    // in each slot.
    for (int i = 0; i < (int)f.varnames.size(); i++)
        f.op(LOAD_FAST, i).op(PRINT_ITEM);
    f.op(PRINT_NEWLINE).op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
    UmRef code = f.build();
    UmRef g = new_globals();
    UmRef func(UmFunction_New(code.get(), g.get()));
    if (ndefaults > 0) {
        // Defaults are 100, 101 and so on, and they belong to the last parameters: with a, b, c
        // and two defaults, b gets 100 and c gets 101.
        UmRef defs(UmTuple_New(ndefaults));
        for (int i = 0; i < ndefaults; i++)
            UmTuple_SET_ITEM(defs.get(), i, UmInt_FromLong(100 + i));
        UmFunction_SetDefaults(func.get(), defs.get());
    }
    return func;
}

// One call through the call instructions: positional constants, keyword
// (name, value) pairs, then the optional star and keyword-dict objects.
struct CallArgs {
    std::vector<long> args;
    // A vector of pairs keeps the order of the keywords and would also allow a repeated name,
    // which a map could not express.
    std::vector<std::pair<const char *, long>> kwargs;
    // Left empty, this means the call has no * argument, and call() then leaves the matching flag
    // bit clear.
    std::function<void(Asm &)> star;   // pushes the *args object
    std::function<void(Asm &)> dstar;  // pushes the **kwargs object
};

// Pushes the function, the positional values, the name and value pairs, then the * and ** objects,
// which is the stack order the call instructions expect. The result is what the module printed, or
// the error text with "!" in front.
std::string call(UmObject *func, const CallArgs &c) {
    Asm a;
    a.op(LOAD_CONST, a.kb(func));
    for (long v : c.args)
        a.op(LOAD_CONST, a.k(v));
    for (const auto &kw : c.kwargs)
        a.op(LOAD_CONST, a.ks(kw.first)).op(LOAD_CONST, a.k(kw.second));
    int flags = 0;
    if (c.star) {
        c.star(a);
        flags |= 1;
    }
    if (c.dstar) {
        c.dstar(a);
        flags |= 2;
    }
    // The low byte counts positional values and the next byte counts keyword pairs, so one of each
    // gives 1 | 1 << 8 = 257. Each count must stay below 256. The * and ** objects are not counted
    // here, as the opcode announces them.
    int oparg = (int)c.args.size() | (int)c.kwargs.size() << 8;
    // The three extended call opcodes are consecutive: flags 1 selects CALL_FUNCTION_VAR itself, 2
    // the next one for ** alone, and 3 the one after that for both.
    a.op(flags != 0 ? CALL_FUNCTION_VAR - 1 + flags : CALL_FUNCTION, oparg).op(POP_TOP);
    return run_module(a);
}

void push_tuple(Asm &a, std::initializer_list<long> items) {
    for (long v : items)
        a.op(LOAD_CONST, a.k(v));
    a.op(BUILD_TUPLE, (int)items.size());
}

void push_dict(Asm &a, std::initializer_list<std::pair<const char *, long>> items) {
    a.op(BUILD_MAP, 0);
    // The duplicate keeps the dictionary on the stack, since STORE_SUBSCR consumes three entries.
    // After ROT_TWO and the key the stack reads dict, value, dict, key; the store takes the upper
    // three and leaves the dict for the next pair.
    for (const auto &it : items)
        a.op(DUP_TOP).op(LOAD_CONST, a.k(it.second)).op(ROT_TWO).op(LOAD_CONST, a.ks(it.first)).op(STORE_SUBSCR);
}

TEST(Calls, PositionalKeywordAndDefaultBinding) {
    UmRef f = printing_function("f", {"a", "b", "c"}, 2);
    EXPECT_EQ(call(f.get(), {{1, 2, 3}}), "1 2 3\n");
    EXPECT_EQ(call(f.get(), {{1}}), "1 100 101\n");
    // The keyword replaces the default of c alone, so b keeps 100.
    EXPECT_EQ(call(f.get(), {{1}, {{"c", 5}}}), "1 100 5\n");
    // Keywords bind by name: c is given first and still lands in the third slot.
    EXPECT_EQ(call(f.get(), {{}, {{"c", 5}, {"a", 4}}}), "4 100 5\n");
    UmRef g = printing_function("g", {"a"}, 0, "rest", "kw");
    // Surplus positional values go to the * tuple, and a keyword that matches no parameter goes to
    // the ** dictionary.
    EXPECT_EQ(call(g.get(), {{1, 2, 3}, {{"x", 9}}}), "1 (2, 3) {'x': 9}\n");
    // A keyword naming a real parameter fills it and does not reach kw. The * tuple and **
    // dictionary are still made, though empty.
    EXPECT_EQ(call(g.get(), {{}, {{"a", 7}}}), "7 () {}\n");
    // *args and **kwargs at the call site extend the explicit ones.
    EXPECT_EQ(call(g.get(), {{1}, {{"y", 2}}, [](Asm &a) { push_tuple(a, {5, 6}); },
                             [](Asm &a) { push_dict(a, {{"z", 3}}); }}),
              "1 (5, 6) {'y': 2, 'z': 3}\n");
}

TEST(Calls, BindingErrors) {
    // The wording depends on the signature. "exactly" is for functions with neither defaults nor
    // *args; "at most" and "at least" are for the others. "non-keyword" is added when the call
    // also passed keywords. Several functions share the name f because the message shows that
    // name.
    UmRef f2 = printing_function("f", {"a", "b"});
    UmRef f2d = printing_function("f", {"a", "b"}, 1);
    UmRef fvar = printing_function("f", {"a", "b", "c"}, 1, "rest");
    UmRef g0 = printing_function("g", {});
    UmRef g1 = printing_function("g", {"a"});
    UmRef kw = printing_function("h", {"a"}, 0, nullptr, "kw");
    struct Case {
        // Borrowed, so the functions above have to outlive this table.
        UmObject *func;
        CallArgs args;
        const char *error;
    } cases[] = {
        {f2.get(), {{1, 2, 3}}, "TypeError: f() takes exactly 2 arguments (3 given)"},
        {f2d.get(), {{1, 2, 3}}, "TypeError: f() takes at most 2 arguments (3 given)"},
        {g1.get(), {{1, 2}}, "TypeError: g() takes exactly 1 argument (2 given)"},
        {f2.get(), {{1, 2, 3}, {{"a", 1}}}, "TypeError: f() takes exactly 2 non-keyword arguments (3 given)"},
        {f2.get(), {{1}}, "TypeError: f() takes exactly 2 arguments (1 given)"},
        {f2.get(), {{}, {{"b", 1}}}, "TypeError: f() takes exactly 2 non-keyword arguments (0 given)"},
        {fvar.get(), {{1}}, "TypeError: f() takes at least 2 arguments (1 given)"},
        {f2d.get(), {{}}, "TypeError: f() takes at least 1 argument (0 given)"},
        {f2.get(), {{1}, {{"a", 2}}}, "TypeError: f() got multiple values for keyword argument 'a'"},
        {f2.get(), {{1, 2}, {{"z", 2}}}, "TypeError: f() got an unexpected keyword argument 'z'"},
        {g0.get(), {{1}, {{"a", 1}}}, "TypeError: g() takes no arguments (2 given)"},
        // The same keyword explicitly and in the ** dict.
        {kw.get(), {{1}, {{"x", 1}}, nullptr, [](Asm &a) { push_dict(a, {{"x", 2}}); }},
         "TypeError: h() got multiple values for keyword argument 'x'"},
        {kw.get(), {{1}, {}, [](Asm &a) { a.op(LOAD_CONST, a.k(5)); }},
         "TypeError: h() argument after * must be a sequence"},
        {kw.get(), {{1}, {}, nullptr, [](Asm &a) { a.op(BUILD_LIST, 0); }},
         "TypeError: h() argument after ** must be a dictionary"},
    };
    for (const Case &c : cases) {
        // Binding fails before the body runs, so nothing is printed ahead of the "!" and the whole
        // output can be compared.
        std::string out = call(c.func, c.args);
        EXPECT_EQ(out, std::string("!") + c.error);
    }
}

TEST(Calls, KeywordDictionariesFromNativeCallers) {
    UmRef f = printing_function("f", {"a", "b"}, 1);
    UmRef args = tuple_of({num(1).get()});
    UmRef kw(UmDict_New());
    UmRef five = num(5);
    UmDict_SetItemString(kw.get(), "b", five.get());
    {
        CaptureStdout out;
        // Goes straight to the function without a call instruction, so the keywords arrive as a
        // dictionary and not as pairs on the stack.
        UmRef r(UmObject_Call(f.get(), args.get(), kw.get()));
        ASSERT_TRUE(r);
        EXPECT_EQ(out.text(), "1 5\n");
    }
    // A keyword that is no string.
    UmRef bad(UmDict_New());
    // The int 5 serves as key and value; the key is what gets refused.
    UmDict_SetItem(bad.get(), five.get(), five.get());
    EXPECT_FALSE(UmObject_Call(f.get(), args.get(), bad.get()));
    EXPECT_EQ(um_take_error(), "TypeError: f() keywords must be strings");
    // The native entry checks what it is given.
    UmRef list(UmList_New(0));
    // A list is a sequence too, yet this entry insists on a tuple.
    EXPECT_FALSE(UmEval_CallObjectWithKeywords(f.get(), list.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: argument list must be a tuple");
    EXPECT_FALSE(UmEval_CallObjectWithKeywords(f.get(), args.get(), list.get()));
    EXPECT_EQ(um_take_error(), "TypeError: keyword list must be a dictionary");
    CaptureStdout out;
    // Null stands for no arguments. The least number needed is 2 parameters minus 1 default, hence
    // "at least 1".
    UmRef r(UmEval_CallPlain(f.get(), nullptr));
    EXPECT_FALSE(r);
    EXPECT_EQ(um_take_error(), "TypeError: f() takes at least 1 argument (0 given)");
}

TEST(Calls, SurplusDefaultsOfAHandMadeFunctionAreIgnored) {
    // function(code, globals, name, argdefs) accepts more defaults than the
    // code has parameters; the last ones belong to the parameters.
    UmRef f = printing_function("f", {"a"});
    // With three defaults for one parameter, the first 3 - 1 = 2 are skipped and a receives the
    // last, 3.
    UmRef defs = tuple_of({num(1).get(), num(2).get(), num(3).get()});
    ASSERT_EQ(UmFunction_SetDefaults(f.get(), defs.get()), 0);
    EXPECT_EQ(call(f.get(), {{}}), "3\n");
    EXPECT_EQ(call(f.get(), {{9}}), "9\n");
}

TEST(Calls, ClosureWithoutCellsIsRefused) {
    // Code with a free variable run without a closure.
    Asm f("f");
    f.flags = kFunctionFlags;
    f.freevars = {"x"};
    // The code has no cell variables, so index 0 means the first free variable.
    f.op(LOAD_DEREF, 0).op(RETURN_VALUE);
    UmRef code = f.build();
    UmRef g = new_globals();
    // This entry has no closure argument, so the free variable cannot get a cell. The call has to
    // fail before LOAD_DEREF reaches for it.
    EXPECT_FALSE(UmEval_EvalCode(code.get(), g.get(), g.get()));
    EXPECT_NE(um_take_error().find("SystemError: "), std::string::npos);
    // The closure is missing here as well, but the error names the globals, which shows that they
    // are checked first.
    EXPECT_FALSE(UmEval_EvalCodeEx(code.get(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(um_take_error(), "SystemError: UmEval_EvalCodeEx: NULL globals");
}

TEST(Calls, BoundMethodsPassTheirInstance) {
    // class K: def m(self, x): print self.__class__, x
    Asm m("m");
    m.flags = kFunctionFlags;
    m.argcount = 2;
    m.v("self");
    m.v("x");
    m.op(LOAD_FAST, 0).op(LOAD_ATTR, m.n("__class__")).op(PRINT_ITEM).op(LOAD_FAST, 1).op(PRINT_ITEM);
    m.op(PRINT_NEWLINE).op(LOAD_CONST, m.knone()).op(RETURN_VALUE);
    Asm body("K");
    // The class body runs with a namespace of its own, which LOAD_LOCALS returns at the end to
    // become the class dictionary.
    body.flags = CO_NEWLOCALS;
    // release() gives up the UmRef's hold, so the reference passes to the constant list of the
    // outer code.
    body.op(LOAD_CONST, body.ko(m.build().release())).op(MAKE_FUNCTION, 0).op(STORE_NAME, body.n("m"));
    body.op(LOAD_LOCALS).op(RETURN_VALUE);
    Asm a;
    int k = a.n("k");
    // BUILD_CLASS takes name, bases and dictionary in this order. The dictionary comes from
    // calling the body function once.
    a.op(LOAD_CONST, a.ks("K")).op(BUILD_TUPLE, 0);
    a.op(LOAD_CONST, a.ko(body.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0).op(BUILD_CLASS);
    a.op(CALL_FUNCTION, 0).op(STORE_NAME, k);
    // The oparg counts the explicit argument only; the instance is added by the call itself.
    a.op(LOAD_NAME, k).op(LOAD_ATTR, a.n("m")).op(LOAD_CONST, a.k(1)).op(CALL_FUNCTION, 1).op(POP_TOP);
    a.op(LOAD_NAME, k).op(LOAD_ATTR, a.n("m")).op(LOAD_CONST, a.ks("x")).op(LOAD_CONST, a.k(2));
    // No positional values and one keyword pair, so self comes from the method and x from the
    // keyword.
    a.op(CALL_FUNCTION, 1 << 8).op(POP_TOP);
    a.op(LOAD_NAME, k).op(LOAD_ATTR, a.n("m"));
    push_tuple(a, {3});
    // The count is 0 because the single argument arrives through the tuple, and the instance still
    // has to go in front of it.
    a.op(CALL_FUNCTION_VAR, 0).op(POP_TOP);
    // The error reports 1 given although the call passes nothing, because the instance counts. It
    // comes last since it ends the module, and the three lines printed before it remain in the
    // output.
    a.op(LOAD_NAME, k).op(LOAD_ATTR, a.n("m")).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(a),
              "__test__.K 1\n__test__.K 2\n__test__.K 3\n!TypeError: m() takes exactly 2 arguments (1 given)");
}

TEST(Calls, ParameterThatIsACellStartsWithItsValue) {
    // def outer(a, b): def inner(): return a + b; return inner
    Asm inner("inner");
    inner.flags = kFunctionFlags | CO_NESTED;
    inner.freevars = {"a", "b"};
    inner.op(LOAD_DEREF, 0).op(LOAD_DEREF, 1).op(BINARY_ADD).op(RETURN_VALUE);
    Asm outer("outer");
    outer.flags = kFunctionFlags;
    outer.argcount = 2;
    outer.v("a");
    outer.v("b");
    // Both names are parameters and cells at once. No instruction in outer stores to the cells, so
    // the argument values must be moved into them when the call starts.
    outer.cellvars = {"a", "b"};
    outer.op(LOAD_CLOSURE, 0).op(LOAD_CLOSURE, 1);
    // The oparg of MAKE_CLOSURE is the number of defaults. The number of cells follows from the
    // two free variables of inner, and the cells are pushed in the order of that list.
    outer.op(LOAD_CONST, outer.ko(inner.build().release())).op(MAKE_CLOSURE, 0).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(outer.build().release())).op(MAKE_FUNCTION, 0);
    // The first call returns the closure and the second runs it, after outer has finished: 40 + 2
    // = 42.
    a.op(LOAD_CONST, a.k(40)).op(LOAD_CONST, a.k(2)).op(CALL_FUNCTION, 2).op(CALL_FUNCTION, 0);
    a.op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "42\n");
}

TEST(Calls, EmptyCellsAreReportedByScope) {
    // def outer(): def inner(): return x; y = inner(); x = 1  -- inner sees an
    // empty cell of its enclosing scope; outer itself reads x before it is set.
    Asm inner("inner");
    inner.flags = kFunctionFlags;
    inner.freevars = {"x"};
    inner.op(LOAD_DEREF, 0).op(RETURN_VALUE);
    Asm outer("outer");
    outer.flags = kFunctionFlags;
    outer.cellvars = {"x"};
    // LOAD_CLOSURE pushes the cell and not its content, so an empty cell is no error here. The
    // error arises when inner reads it.
    outer.op(LOAD_CLOSURE, 0).op(LOAD_CONST, outer.ko(inner.build().release())).op(MAKE_CLOSURE, 0);
    outer.op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(outer.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(a),
              "!NameError: free variable 'x' referenced before assignment in enclosing scope");

    Asm own("own");
    own.flags = kFunctionFlags;
    // Index 0 now falls among the code's own cell variables and gives UnboundLocalError. In inner
    // above, with no cell variables, the same index meant a free variable and gave NameError.
    own.cellvars = {"x"};
    own.op(LOAD_DEREF, 0).op(RETURN_VALUE);
    Asm b;
    b.op(LOAD_CONST, b.ko(own.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(b), "!UnboundLocalError: local variable 'x' referenced before assignment");
}

TEST(Calls, ClosuresShareTheCell) {
    // def counter(): n = 0; def inc(): n += 1 (through STORE_DEREF); ...
    Asm inc("inc");
    inc.flags = kFunctionFlags;
    inc.freevars = {"n"};
    // The sum is written back into the cell and then read from it again, so the returned value
    // proves that the store took effect.
    inc.op(LOAD_DEREF, 0).op(LOAD_CONST, inc.k(1)).op(INPLACE_ADD).op(STORE_DEREF, 0);
    inc.op(LOAD_DEREF, 0).op(RETURN_VALUE);
    Asm counter("counter");
    counter.flags = kFunctionFlags;
    counter.cellvars = {"n"};
    counter.op(LOAD_CONST, counter.k(10)).op(STORE_DEREF, 0);
    counter.op(LOAD_CLOSURE, 0).op(LOAD_CONST, counter.ko(inc.build().release())).op(MAKE_CLOSURE, 0);
    counter.op(RETURN_VALUE);
    Asm a;
    int c = a.n("c");
    a.op(LOAD_CONST, a.ko(counter.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    a.op(STORE_NAME, c);
    // The counter's frame is gone by now and the closure keeps the cell alive. Starting at 10, the
    // calls give 11, 12 and 13; a closure holding a copy of the value would print 11 three times.
    for (int i = 0; i < 3; i++)
        a.op(LOAD_NAME, c).op(CALL_FUNCTION, 0).op(PRINT_ITEM);
    a.op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "11 12 13\n");
}

TEST(Calls, DefaultsOfAClosureComeBeforeItsCells) {
    // def outer(): x = 5; def inner(a=7): return a, x
    Asm inner("inner");
    inner.flags = kFunctionFlags;
    inner.argcount = 1;
    inner.v("a");
    inner.freevars = {"x"};
    // The two zeros index different tables: the local slot of a and the cell of x.
    inner.op(LOAD_FAST, 0).op(LOAD_DEREF, 0).op(BUILD_TUPLE, 2).op(RETURN_VALUE);
    Asm outer("outer");
    outer.flags = kFunctionFlags;
    outer.cellvars = {"x"};
    outer.op(LOAD_CONST, outer.k(5)).op(STORE_DEREF, 0);
    // Default values go on the stack below the cells, and the code object goes on top. In the
    // other order the cell would be taken for the default of a.
    outer.op(LOAD_CONST, outer.k(7)).op(LOAD_CLOSURE, 0);
    // The 1 counts the defaults, not the cells.
    outer.op(LOAD_CONST, outer.ko(inner.build().release())).op(MAKE_CLOSURE, 1).op(CALL_FUNCTION, 0);
    outer.op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(outer.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    a.op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "(7, 5)\n");
}

// Built-in functions of both fast calling conventions.
UmObject *noargs_fn(UmObject *, UmObject *) { return UmString_FromString("noargs"); }
// The argument is borrowed while the result must be a new reference, hence the increment before
// returning the same object.
UmObject *onearg_fn(UmObject *, UmObject *arg) {
    Um_INCREF(arg);
    return arg;
}
// Returning the argument tuple itself makes visible how the caller packed the values.
UmObject *varargs_fn(UmObject *, UmObject *args) {
    Um_INCREF(args);
    return args;
}
// A null result must come with an exception set, and this keeps both halves of that rule.
UmObject *failing_fn(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_ValueError, "failed");
    return nullptr;
}
// The function objects keep a pointer to their definition, so the definitions live at namespace
// scope, where they outlast the tests.
UmMethodDef noargs_def = {"noargs", noargs_fn, METH_NOARGS, nullptr};
UmMethodDef onearg_def = {"onearg", onearg_fn, METH_O, nullptr};
UmMethodDef varargs_def = {"varargs", varargs_fn, METH_VARARGS, nullptr};
UmMethodDef failing_def = {"failing", failing_fn, METH_NOARGS, nullptr};
UmObject *keywords_fn(UmObject *, UmObject *, UmObject *) { Um_RETURN_NONE; }
// The cast is needed because a keyword function takes a third parameter, and the flags tell the
// caller to pass it.
UmMethodDef keywords_def = {"keywords", UmCFunction_CAST(keywords_fn), METH_VARARGS | METH_KEYWORDS, nullptr};

// Positional values are 1, 2 and so on, so the expected output shows their order. The result is
// printed and not dropped, unlike in call().
std::string call_builtin(UmObject *fn, int nargs, int nkw = 0) {
    Asm a;
    a.op(LOAD_CONST, a.kb(fn));
    for (int i = 0; i < nargs; i++)
        a.op(LOAD_CONST, a.k(i + 1));
    for (int i = 0; i < nkw; i++)
        a.op(LOAD_CONST, a.ks("k")).op(LOAD_CONST, a.k(0));
    // The shift binds tighter than the or, so 0 positional and 1 keyword give 256.
    a.op(CALL_FUNCTION, nargs | nkw << 8).op(PRINT_ITEM).op(PRINT_NEWLINE);
    return run_module(a);
}

TEST(Calls, BuiltinFunctionsOfEachConvention) {
    UmRef noargs(UmCFunction_New(&noargs_def, nullptr));
    UmRef onearg(UmCFunction_New(&onearg_def, nullptr));
    UmRef varargs(UmCFunction_New(&varargs_def, nullptr));
    EXPECT_EQ(call_builtin(noargs.get(), 0), "noargs\n");
    EXPECT_EQ(call_builtin(onearg.get(), 1), "1\n");
    EXPECT_EQ(call_builtin(varargs.get(), 2), "(1, 2)\n");
    // The functions never look at their argument count, so these errors must come from the calling
    // code, which goes by the flags of the definition.
    EXPECT_EQ(call_builtin(noargs.get(), 1), "!TypeError: noargs() takes no arguments (1 given)");
    EXPECT_EQ(call_builtin(onearg.get(), 0), "!TypeError: onearg() takes exactly one argument (0 given)");
    EXPECT_EQ(call_builtin(onearg.get(), 2), "!TypeError: onearg() takes exactly one argument (2 given)");
    // Without METH_KEYWORDS in the flags a keyword is refused before the function runs.
    EXPECT_EQ(call_builtin(varargs.get(), 0, 1), "!TypeError: varargs() takes no keyword arguments");
}

struct ProfileLog {
    std::vector<std::pair<int, std::string>> events;
};

// Records the built-in-call events with the function's name.
int profile_hook(UmObject *obj, UmFrameObject *, int what, UmObject *arg) {
    // The object given to UmEval_SetProfile comes back with each event and wraps the address of
    // the test's log.
    ProfileLog *log = (ProfileLog *)UmCObject_AsVoidPtr(obj);
    // The built-in events are numbered after the others, so one comparison selects them. For these
    // arg is the function object; for other events it is not, and the cast would be wrong.
    if (what >= UmTrace_C_CALL)
        log->events.emplace_back(what, ((UmCFunctionObject *)arg)->m_ml->ml_name);
    return 0;
}

TEST(Calls, ProfileEventsOfBuiltinCalls) {
    UmRef noargs(UmCFunction_New(&noargs_def, nullptr));
    UmRef varargs(UmCFunction_New(&varargs_def, nullptr));
    UmRef failing(UmCFunction_New(&failing_def, nullptr));
    UmRef keywords(UmCFunction_New(&keywords_def, nullptr));
    ProfileLog log;
    // No destructor is given because the log is a local variable. It must live for as long as the
    // hook is installed.
    UmRef logobj(UmCObject_FromVoidPtr(&log, nullptr));
    Asm a;
    a.op(LOAD_CONST, a.kb(noargs.get())).op(CALL_FUNCTION, 0).op(POP_TOP);
    a.op(LOAD_CONST, a.kb(varargs.get())).op(LOAD_CONST, a.k(1)).op(CALL_FUNCTION, 1).op(POP_TOP);
    // With keywords the call goes the general way: no events.
    a.op(LOAD_CONST, a.kb(keywords.get())).op(LOAD_CONST, a.ks("k")).op(LOAD_CONST, a.k(1));
    a.op(CALL_FUNCTION, 1 << 8).op(POP_TOP);
    // Placed last because its exception ends the module; the return below is not reached.
    a.op(LOAD_CONST, a.kb(failing.get())).op(CALL_FUNCTION, 0);
    a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
    UmRef code = a.build();
    UmRef g = new_globals();
    UmEval_SetProfile(profile_hook, logobj.get());
    UmRef r = run(code.get(), g.get());
    // Removed before the checks, so later calls are not recorded and the hook keeps no path to the
    // local log.
    UmEval_SetProfile(nullptr, nullptr);
    EXPECT_FALSE(r);
    EXPECT_EQ(um_take_error(), "ValueError: failed");
    // Each call event is paired with a return, or with an exception when the function fails. The
    // keywords function is absent, as it takes the general way.
    std::vector<std::pair<int, std::string>> expected = {
        {UmTrace_C_CALL, "noargs"},  {UmTrace_C_RETURN, "noargs"},    {UmTrace_C_CALL, "varargs"},
        {UmTrace_C_RETURN, "varargs"}, {UmTrace_C_CALL, "failing"}, {UmTrace_C_EXCEPTION, "failing"},
    };
    EXPECT_EQ(log.events, expected);
}

TEST(Calls, GeneratorFunctionsBindButDoNotRun) {
    // def gen(a): print "ran"; yield a
    Asm gen("gen");
    // This flag makes a call return a generator in place of running the body.
    gen.flags = kFunctionFlags | CO_GENERATOR;
    gen.argcount = 1;
    gen.v("a");
    gen.op(LOAD_CONST, gen.ks("ran")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    gen.op(LOAD_FAST, 0).op(YIELD_VALUE).op(LOAD_CONST, gen.knone()).op(RETURN_VALUE);
    UmRef code = gen.build();
    UmRef g = new_globals();
    UmRef func(UmFunction_New(code.get(), g.get()));
    UmRef args = tuple_of({num(5).get()});
    CaptureStdout out;
    UmRef it(UmObject_Call(func.get(), args.get(), nullptr));
    ASSERT_TRUE(it);
    EXPECT_TRUE(UmGen_Check(it.get()));
    EXPECT_EQ(out.text(), "");
    UmRef none(UmTuple_New(0));
    // Arguments are bound when the generator is made, so a missing one is reported here and not at
    // the first step.
    EXPECT_FALSE(UmObject_Call(func.get(), none.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: gen() takes exactly 1 argument (0 given)");
    // The first step runs the body up to the yield, which is when the text appears and the bound
    // value 5 comes out.
    UmRef first(UmIter_Next(it.get()));
    EXPECT_EQ(out.text(), "ran\n");
    EXPECT_EQ(um_repr(first.get()), "5");
}

TEST(Calls, CallableNamesForMessages) {
    UmRef f = printing_function("fname", {});
    UmRef cfn(UmCFunction_New(&noargs_def, nullptr));
    // Name and description are made to be joined in messages, giving "fname()" for a function and
    // "int object" for a value that is no function, where the type supplies the name.
    EXPECT_STREQ(UmEval_GetFuncName(f.get()), "fname");
    EXPECT_STREQ(UmEval_GetFuncDesc(f.get()), "()");
    EXPECT_STREQ(UmEval_GetFuncName(cfn.get()), "noargs");
    UmRef five = num(5);
    EXPECT_STREQ(UmEval_GetFuncName(five.get()), "int");
    EXPECT_STREQ(UmEval_GetFuncDesc(five.get()), " object");
}

}  // namespace
