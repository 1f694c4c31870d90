// Code objects, cells, functions and the classmethod and staticmethod
// wrappers, built directly at the C level.
#include "classic_helpers.h"

namespace {

// Arguments of code(...): argcount, nlocals, stacksize, flags, code,
// consts, names, varnames, filename, name, firstlineno, lnotab.
struct CodeArgs {
    int argcount = 0, nlocals = 0, stacksize = 0, flags = 0, firstlineno = 1;
    UmRef code{UmString_FromString("")};
    UmRef consts{UmTuple_New(0)};
    UmRef names{UmTuple_New(0)};
    UmRef varnames{UmTuple_New(0)};
    UmRef freevars{UmTuple_New(0)};
    UmRef cellvars{UmTuple_New(0)};
    UmRef filename{UmString_FromString("f")};
    UmRef name{UmString_FromString("g")};
    UmRef lnotab{UmString_FromString("")};

    // This path goes straight to the C constructor, with freevars and cellvars in the middle of
    // the list. The result is a new reference, or null with an error set, and the caller has to
    // own it.
    UmObject *make() {
        return (UmObject *)UmCode_New(argcount, nlocals, stacksize, flags, code.get(),
                                      consts.get(), names.get(), varnames.get(), freevars.get(),
                                      cellvars.get(), filename.get(), name.get(), firstlineno,
                                      lnotab.get());
    }
    // Through the type, as a script would call code(...).
    UmObject *call(bool with_cells = false) {
        // The order differs from that of UmCode_New: freevars and cellvars come last and may be
        // left out, which gives 12 items without them and 14 with them. The tuple takes references
        // of its own, so these locals may go when the function returns.
        UmRef a(UmInt_FromLong(argcount)), n(UmInt_FromLong(nlocals)),
            s(UmInt_FromLong(stacksize)), f(UmInt_FromLong(flags)),
            l(UmInt_FromLong(firstlineno));
        UmRef args(with_cells ? tuple_of({a.get(), n.get(), s.get(), f.get(), code.get(),
                                          consts.get(), names.get(), varnames.get(),
                                          filename.get(), name.get(), l.get(), lnotab.get(),
                                          freevars.get(), cellvars.get()})
                              : tuple_of({a.get(), n.get(), s.get(), f.get(), code.get(),
                                          consts.get(), names.get(), varnames.get(),
                                          filename.get(), name.get(), l.get(), lnotab.get()}));
        return UmObject_Call((UmObject *)&UmCode_Type, args.get(), nullptr);
    }
};

TEST(Code, TypeCallAddsNoFree) {
    CodeArgs ca;
    UmRef co(ca.call());
    ASSERT_TRUE(co) << um_take_error();
    ASSERT_TRUE(UmCode_Check(co.get()));
    // The flags went in as 0. The added bit reflects that there are no free and no cell variables;
    // the next test finds CO_NOFREE clear once there is a free variable.
    EXPECT_EQ(((UmCodeObject *)co.get())->co_flags, 64);
    UmRef flags(UmObject_GetAttrString(co.get(), "co_flags"));
    EXPECT_EQ(um_repr(flags.get()), "64");
    UmRef name(UmObject_GetAttrString(co.get(), "co_name"));
    EXPECT_EQ(str_of(name.get()), "g");
    // The attribute cannot be written, even with the value it already has. The text of the error
    // is not compared, but the error is taken so that it does not linger into the checks below.
    EXPECT_EQ(UmObject_SetAttrString(co.get(), "co_name", name.get()), -1);
    um_take_error();

    ca.argcount = -1;
    EXPECT_FALSE(ca.call());
    EXPECT_EQ(um_take_error(), "ValueError: code: argcount must not be negative");
    // argcount goes back to a valid value first, so that nlocals is the one bad field in the next
    // call.
    ca.argcount = 0;
    ca.nlocals = -1;
    EXPECT_FALSE(ca.call());
    EXPECT_EQ(um_take_error(), "ValueError: code: nlocals must not be negative");
}

TEST(Code, NameTuplesAreCheckedAndCopied) {
    CodeArgs ca;
    UmRef one(UmInt_FromLong(1));
    // reset() hands the new tuple over to the CodeArgs, which then owns it. The error names the
    // type of the offending item, here int.
    ca.varnames.reset(tuple_of({one.get()}));
    EXPECT_FALSE(ca.call());
    EXPECT_EQ(um_take_error(), "TypeError: name tuples must contain only strings, not 'int'");
    ca.varnames.reset(UmTuple_New(0));
    UmRef x(UmString_FromString("x"));
    ca.freevars.reset(tuple_of({x.get()}));
    // The cell arguments have to be passed here, since the 12-item form would drop freevars and
    // with it the name x.
    UmRef co(ca.call(true));
    ASSERT_TRUE(co) << um_take_error();
    EXPECT_EQ(((UmCodeObject *)co.get())->co_flags & CO_NOFREE, 0);
    EXPECT_EQ(UmCode_GetNumFree(co.get()), 1);
    // The names stored in the code object end up interned, and in the mortal state, so being used
    // as a variable name does not keep a string alive for ever.
    EXPECT_EQ(UmString_CHECK_INTERNED(UmTuple_GET_ITEM(((UmCodeObject *)co.get())->co_freevars, 0)),
              SSTATE_INTERNED_MORTAL);
}

// String constants are interned when they look like identifiers. abc_1 has just letters, digits
// and an underscore and qualifies; the space in the second string and the non-ASCII byte in the
// third rule those out. The empty string is expected to be interned as well.
TEST(Code, IdentifierConstantsAreInterned) {
    CodeArgs ca;
    UmObject *ident = UmString_FromString("abc_1");
    UmObject *spaced = UmString_FromString("a b");
    UmObject *high = UmString_FromString("caf\xe9");
    UmObject *empty = UmString_FromStringAndSize("", 0);
    UmRef seven(UmInt_FromLong(7));
    ca.consts.reset(UmTuple_New(5));
    // UmTuple_SET_ITEM takes over the reference it is given, so the four strings are held as plain
    // pointers and must not be released here.
    UmTuple_SET_ITEM(ca.consts.get(), 0, ident);
    UmTuple_SET_ITEM(ca.consts.get(), 1, spaced);
    UmTuple_SET_ITEM(ca.consts.get(), 2, high);
    UmTuple_SET_ITEM(ca.consts.get(), 3, empty);
    // seven stays owned by its UmRef, so the tuple needs a second reference; without it the
    // integer would be released twice. As a constant that is no string it also shows that the
    // interning step passes over other types.
    Um_INCREF(seven.get());
    UmTuple_SET_ITEM(ca.consts.get(), 4, seven.get());
    UmRef co(ca.make());
    ASSERT_TRUE(co) << um_take_error();
    // The strings are read back from the code object and not through the earlier pointers, because
    // interning can replace a string with an equal one that is already interned.
    UmObject *c = ((UmCodeObject *)co.get())->co_consts;
    EXPECT_NE(UmString_CHECK_INTERNED(UmTuple_GET_ITEM(c, 0)), 0);
    EXPECT_EQ(UmString_CHECK_INTERNED(UmTuple_GET_ITEM(c, 1)), 0);
    EXPECT_EQ(UmString_CHECK_INTERNED(UmTuple_GET_ITEM(c, 2)), 0);
    EXPECT_NE(UmString_CHECK_INTERNED(UmTuple_GET_ITEM(c, 3)), 0);
}

TEST(Code, CompareHashAndRepr) {
    CodeArgs a, b;
    UmRef x(a.make());
    b.lnotab.reset(UmString_FromString("\x01\x01"));
    UmRef y(b.make());
    // x and y differ in nothing but lnotab, so that table takes no part in comparison or in the
    // hash. Equal objects must have equal hashes, hence both checks.
    EXPECT_EQ(UmObject_Compare(x.get(), y.get()), 0);
    EXPECT_EQ(UmObject_Hash(x.get()), UmObject_Hash(y.get()));
    b.firstlineno = 2;
    UmRef z(b.make());
    // firstlineno does take part: 1 against 2 orders x before z, and swapping the operands flips
    // the sign.
    EXPECT_EQ(UmObject_Compare(x.get(), z.get()), -1);
    EXPECT_EQ(UmObject_Compare(z.get(), x.get()), 1);

    a.filename.reset(UmString_FromString("<string>"));
    a.name.reset(UmString_FromString("?"));
    UmRef m(a.make());
    EXPECT_EQ(um_repr(m.get()),
              "<code object ? at " + addr(m.get()) + ", file \"<string>\", line 1>");
    a.firstlineno = 0;
    UmRef zero(a.make());
    // A first line of 0 is printed as -1, while the 1 above is printed unchanged.
    EXPECT_EQ(um_repr(zero.get()),
              "<code object ? at " + addr(zero.get()) + ", file \"<string>\", line -1>");

    UmRef five(UmInt_FromLong(5));
    // The code argument must be a string, and an integer is reported as a misuse of the C
    // interface. A fragment of the message is matched, since the full text holds more than these
    // words.
    EXPECT_FALSE(UmCode_New(0, 0, 0, 0, five.get(), a.consts.get(), a.names.get(),
                            a.varnames.get(), a.freevars.get(), a.cellvars.get(),
                            a.filename.get(), a.name.get(), 1, a.lnotab.get()));
    EXPECT_NE(um_take_error().find("bad argument to internal function"), std::string::npos);
}

TEST(Cell, GetSetCompareRepr) {
    UmRef empty(UmCell_New(nullptr));
    UmRef v(UmInt_FromLong(3));
    UmRef full(UmCell_New(v.get()));
    // Null is the normal answer for an empty cell and comes without an error, so a caller that
    // must tell it from a failure has to look at UmErr_Occurred as well.
    EXPECT_EQ(UmCell_Get(empty.get()), nullptr);
    EXPECT_FALSE(UmErr_Occurred());
    UmRef got(UmCell_Get(full.get()));
    EXPECT_EQ(got.get(), v.get());
    // An empty cell sorts before a full one. Two full cells are compared by their contents, so the
    // separate cell made below around the same integer counts as equal.
    EXPECT_EQ(UmObject_Compare(empty.get(), full.get()), -1);
    EXPECT_EQ(UmObject_Compare(full.get(), empty.get()), 1);
    UmRef other(UmCell_New(v.get()));
    EXPECT_EQ(UmObject_Compare(full.get(), other.get()), 0);
    EXPECT_EQ(um_repr(empty.get()), "<cell at " + addr(empty.get()) + ": empty>");
    // The repr gives the type and address of the content, not its value, so the 3 does not appear.
    EXPECT_EQ(um_repr(full.get()),
              "<cell at " + addr(full.get()) + ": int object at " + addr(v.get()) + ">");
    // Storing null empties the cell again and is no error. The call on v fails for another reason:
    // v is an integer and not a cell.
    EXPECT_EQ(UmCell_Set(full.get(), nullptr), 0);
    EXPECT_EQ(UmCell_Get(full.get()), nullptr);
    EXPECT_EQ(UmCell_Set(v.get(), nullptr), -1);
    EXPECT_NE(um_take_error().find("Objects/cellobject"), std::string::npos);
}

TEST(Function, NewTakesDocAndModule) {
    CodeArgs ca;
    UmRef doc(UmString_FromString("the doc"));
    ca.consts.reset(tuple_of({doc.get()}));
    UmRef co(ca.make());
    UmRef globals(UmDict_New());
    UmRef modname(UmString_FromString("mymod"));
    UmDict_SetItemString(globals.get(), "__name__", modname.get());
    // The function takes its docstring from the first constant if that is a string, its module
    // from __name__ in the globals, and its name from the code object. The pointer comparisons
    // show that the first two are passed on as the same objects.
    UmRef f(UmFunction_New(co.get(), globals.get()));
    ASSERT_TRUE(f);
    UmRef d(UmObject_GetAttrString(f.get(), "__doc__"));
    EXPECT_EQ(d.get(), doc.get());
    UmRef m(UmObject_GetAttrString(f.get(), "__module__"));
    EXPECT_EQ(m.get(), modname.get());
    UmRef n(UmObject_GetAttrString(f.get(), "__name__"));
    EXPECT_EQ(str_of(n.get()), "g");
    EXPECT_EQ(um_repr(f.get()), "<function g at " + addr(f.get()) + ">");

    // A number as first constant, and globals without __name__.
    UmRef num(UmInt_FromLong(1));
    CodeArgs cb;
    cb.consts.reset(tuple_of({num.get()}));
    UmRef co2(cb.make());
    UmRef g2(UmDict_New());
    UmRef f2(UmFunction_New(co2.get(), g2.get()));
    UmRef d2(UmObject_GetAttrString(f2.get(), "__doc__"));
    EXPECT_EQ(d2.get(), Um_None);
    UmRef m2(UmObject_GetAttrString(f2.get(), "__module__"));
    EXPECT_EQ(m2.get(), Um_None);
}

TEST(Function, AttributesAndTheirChecks) {
    CodeArgs ca;
    UmRef co(ca.make());
    UmRef globals(UmDict_New());
    UmRef f(UmFunction_New(co.get(), globals.get()));
    // Missing defaults have two faces: the attribute reads as None, while UmFunction_GetDefaults
    // returns null.
    UmRef defaults(UmObject_GetAttrString(f.get(), "func_defaults"));
    EXPECT_EQ(defaults.get(), Um_None);
    UmRef one(UmInt_FromLong(1));
    UmRef tup(tuple_of({one.get()}));
    ASSERT_EQ(UmObject_SetAttrString(f.get(), "func_defaults", tup.get()), 0);
    EXPECT_EQ(UmFunction_GetDefaults(f.get()), tup.get());
    ASSERT_EQ(UmObject_SetAttrString(f.get(), "func_defaults", nullptr), 0);
    EXPECT_EQ(UmFunction_GetDefaults(f.get()), nullptr);
    // The defaults are filled again first, because deletion has just cleared them and the
    // assignment of None would otherwise have nothing to remove.
    ASSERT_EQ(UmFunction_SetDefaults(f.get(), tup.get()), 0);
    ASSERT_EQ(UmObject_SetAttrString(f.get(), "func_defaults", Um_None), 0);
    EXPECT_EQ(UmFunction_GetDefaults(f.get()), nullptr);
    EXPECT_EQ(UmObject_SetAttrString(f.get(), "func_defaults", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: func_defaults must be set to a tuple object");
    // The same wrong value gives a SystemError through the C setter but a TypeError through the
    // attribute above.
    EXPECT_EQ(UmFunction_SetDefaults(f.get(), one.get()), -1);
    EXPECT_EQ(um_take_error(), "SystemError: non-tuple default args");
    EXPECT_EQ(UmFunction_SetClosure(f.get(), one.get()), -1);
    EXPECT_EQ(um_take_error(), "SystemError: non-tuple closure");

    EXPECT_EQ(UmObject_SetAttrString(f.get(), "func_name", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: func_name must be set to a string object");
    EXPECT_EQ(UmObject_SetAttrString(f.get(), "__dict__", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: setting function's dictionary to a non-dict");
    EXPECT_EQ(UmObject_SetAttrString(f.get(), "__dict__", nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: function's dictionary may not be deleted");
    EXPECT_EQ(UmObject_SetAttrString(f.get(), "func_code", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: func_code must be set to a code object");

    // Arbitrary attributes go to the function's dictionary.
    ASSERT_EQ(UmObject_SetAttrString(f.get(), "tag", one.get()), 0);
    UmRef dict(UmObject_GetAttrString(f.get(), "func_dict"));
    EXPECT_EQ(UmDict_GetItemString(dict.get(), "tag"), one.get());

    // A code object with a free variable needs a closure of that length.
    CodeArgs withfree;
    UmRef x(UmString_FromString("x"));
    withfree.freevars.reset(tuple_of({x.get()}));
    UmRef co2(withfree.make());
    // f has no closure, which counts as 0 free variables, while co2 has one, x. The swap is
    // refused because the new code would find no cell for x. The message says g, as the earlier
    // attempt to change func_name failed.
    EXPECT_EQ(UmObject_SetAttrString(f.get(), "func_code", co2.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: g() requires a code object with 0 free vars, not 1");
}

TEST(Function, TypeCallChecksTheClosure) {
    CodeArgs ca;
    UmRef co(ca.make());
    UmRef globals(UmDict_New());
    // The arguments are code, globals, name, defaults and closure. None in the last three places
    // asks for the code's own name, no defaults and no closure, which is fine as long as the code
    // has no free variables.
    UmRef args(tuple_of({co.get(), globals.get(), Um_None, Um_None, Um_None}));
    UmRef f(UmObject_Call((UmObject *)&UmFunction_Type, args.get(), nullptr));
    ASSERT_TRUE(f) << um_take_error();

    CodeArgs withfree;
    UmRef x(UmString_FromString("x"));
    withfree.freevars.reset(tuple_of({x.get()}));
    UmRef co2(withfree.make());
    // The same list of None values now fails, because co2 has a free variable and needs a tuple of
    // cells.
    UmRef args2(tuple_of({co2.get(), globals.get(), Um_None, Um_None, Um_None}));
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmFunction_Type, args2.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: arg 5 (closure) must be tuple");

    UmRef one(UmInt_FromLong(1));
    UmRef notcells(tuple_of({one.get()}));
    // This tuple has the right length of 1 but holds an integer, so it is the item type that is
    // refused; the empty tuple below has the wrong length, 0 where 1 is needed.
    UmRef args3(tuple_of({co2.get(), globals.get(), Um_None, Um_None, notcells.get()}));
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmFunction_Type, args3.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: arg 5 (closure) expected cell, found int");
    UmRef empty(UmTuple_New(0));
    UmRef args4(tuple_of({co2.get(), globals.get(), Um_None, Um_None, empty.get()}));
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmFunction_Type, args4.get(), nullptr));
    EXPECT_EQ(um_take_error(), "ValueError: g requires closure of length 1, not 0");
    UmRef cell(UmCell_New(one.get()));
    UmRef cells(tuple_of({cell.get()}));
    UmRef newname(UmString_FromString("renamed"));
    // One cell for one free variable satisfies every closure check. The name given here wins over
    // g from the code object, and the function keeps the very tuple passed in.
    UmRef args5(tuple_of({co2.get(), globals.get(), newname.get(), Um_None, cells.get()}));
    UmRef f5(UmObject_Call((UmObject *)&UmFunction_Type, args5.get(), nullptr));
    ASSERT_TRUE(f5) << um_take_error();
    EXPECT_EQ(UmFunction_GetClosure(f5.get()), cells.get());
    EXPECT_EQ(str_of(((UmFunctionObject *)f5.get())->func_name), "renamed");
    // Three arguments are enough for the name to be examined, so defaults and closure may be left
    // out.
    UmRef args6(tuple_of({co.get(), globals.get(), one.get()}));
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmFunction_Type, args6.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: arg 3 (name) must be None or string");
}

TEST(Function, BindingThroughClassesAndInstances) {
    CodeArgs ca;
    UmRef co(ca.make());
    UmRef globals(UmDict_New());
    UmRef f(UmFunction_New(co.get(), globals.get()));
    UmRef k(new_class("K"));
    set_attr(k.get(), "meth", f.get());
    UmRef inst(call0(k.get()));
    // Reading the function through an instance wraps it in a method that carries the instance;
    // reading it through the class gives a method whose self is null. The repr of the latter uses
    // the function's name g, not the attribute name meth.
    UmRef bound(UmObject_GetAttrString(inst.get(), "meth"));
    ASSERT_TRUE(bound && UmMethod_Check(bound.get()));
    EXPECT_EQ(UmMethod_GET_SELF(bound.get()), inst.get());
    EXPECT_EQ(UmMethod_GET_FUNCTION(bound.get()), f.get());
    UmRef unbound(UmObject_GetAttrString(k.get(), "meth"));
    EXPECT_EQ(UmMethod_GET_SELF(unbound.get()), nullptr);
    EXPECT_EQ(um_repr(unbound.get()), "<unbound method K.g>");

    // staticmethod: the same callable through instance and class.
    UmRef sm(UmStaticMethod_New(f.get()));
    set_attr(k.get(), "sm", sm.get());
    UmRef s1(UmObject_GetAttrString(inst.get(), "sm")), s2(UmObject_GetAttrString(k.get(), "sm"));
    EXPECT_EQ(s1.get(), f.get());
    EXPECT_EQ(s2.get(), f.get());
    // classmethod looked up on an instance binds the instance's class.
    UmRef cm(UmClassMethod_New(f.get()));
    set_attr(k.get(), "cm", cm.get());
    UmRef c1(UmObject_GetAttrString(inst.get(), "cm"));
    ASSERT_TRUE(c1 && UmMethod_Check(c1.get()));
    // self is the class k although the lookup started at inst, so the function would receive the
    // class as its first argument.
    EXPECT_EQ(UmMethod_GET_SELF(c1.get()), k.get());

    // Uninitialised wrappers made by calling the types without arguments.
    UmRef empty(UmTuple_New(0));
    // Calling tp_alloc directly skips the type's initialisation, so the wrapper has no callable
    // inside. Binding it must then raise an error instead of using a null pointer.
    UmRef raw(UmStaticMethod_Type.tp_alloc(&UmStaticMethod_Type, 0));
    EXPECT_FALSE(UmStaticMethod_Type.tp_descr_get(raw.get(), inst.get(), k.get()));
    EXPECT_EQ(um_take_error(), "RuntimeError: uninitialized staticmethod object");
    UmRef one(UmInt_FromLong(1));
    UmRef args(tuple_of({one.get()}));
    // classmethod checks its argument when it is built, so a value that cannot be called is
    // refused here and not at a later lookup.
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmClassMethod_Type, args.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: 'int' object is not callable");
}

}  // namespace
