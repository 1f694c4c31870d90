// The generic protocol as classes made at run time meet it: descriptor
// priority in attribute access, dir() of instances, and
// the nesting limit of printing.
#include "objcore_support.h"

namespace {

// The function ignores both arguments. METH_O fits because a property calls its getter with the
// instance as the one argument.
UmObject *get_seven(UmObject *, UmObject *) { return UmInt_FromLong(7); }
UmMethodDef seven_def = {"seven", UmCFunction_CAST(get_seven), METH_O, nullptr};

// New class made by calling type(name, bases, dict).
UmObject *make_class(const char *name, UmObject *base, UmObject *dict) {
    // The format builds three arguments: the name, a tuple holding the one base, and the dict. The
    // result is a new reference, or null with an error set, so callers wrap it in a UmRef before
    // checking it.
    return UmObject_CallFunction((UmObject *)&UmType_Type, "s(O)O", name, base, dict);
}

// The class dict holds a plain value y = 1 and a property p that answers 7. The instance dict
// later holds 3 under both names, so reading y gives 3 while reading p still gives 7.
TEST(GenericAttributes, DataDescriptorsBeforeInstanceDictBeforeClass) {
    UmRef getter(UmCFunction_NewEx(&seven_def, nullptr, nullptr));
    UmRef prop(UmObject_CallFunction((UmObject *)&UmProperty_Type, "(O)", getter.get()));
    ASSERT_TRUE(prop) << um_take_error();
    UmRef one(UmInt_FromLong(1));
    UmRef dict(UmDict_New());
    UmDict_SetItemString(dict.get(), "p", prop.get());
    UmDict_SetItemString(dict.get(), "y", one.get());
    UmRef cls(make_class("C", (UmObject *)&UmBaseObject_Type, dict.get()));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef inst(UmObject_CallFunction(cls.get(), nullptr));
    ASSERT_TRUE(inst) << um_take_error();

    UmRef three(UmInt_FromLong(3));
    EXPECT_EQ(um_repr(UmRef(UmObject_GetAttrString(inst.get(), "y")).get()), "1");
    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "y", three.get()), 0);
    EXPECT_EQ(um_repr(UmRef(UmObject_GetAttrString(inst.get(), "y")).get()), "3") << "the instance shadows";

    // The entry for p goes straight into the instance dict because ordinary assignment would reach
    // the property first. The dict exists by now, since y was set on the instance above.
    UmObject **dictptr = _UmObject_GetDictPtr(inst.get());
    ASSERT_TRUE(dictptr && *dictptr);
    UmDict_SetItemString(*dictptr, "p", three.get());
    EXPECT_EQ(um_repr(UmRef(UmObject_GetAttrString(inst.get(), "p")).get()), "7") << "a property wins";
    // The property was made with a getter only, so assignment fails even though the instance dict
    // has an entry p.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "p", one.get()), -1);
    EXPECT_EQ(um_take_error().rfind("AttributeError", 0), 0u);

    EXPECT_EQ(UmObject_GetAttrString(inst.get(), "missing"), nullptr);
    EXPECT_EQ(um_take_error(), "AttributeError: 'C' object has no attribute 'missing'");
    // A null value asks for deletion. The error for a failed deletion holds just the name, unlike
    // the longer text for a failed read.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "missing", nullptr), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: missing");

    // A unicode name is accepted and converted.
    UmRef uname(UmUnicode_FromObject(UmRef(UmString_FromString("y")).get()));
    EXPECT_EQ(um_repr(UmRef(UmObject_GetAttr(inst.get(), uname.get())).get()), "3");
}

TEST(GenericAttributes, DirOfAnInstanceListsClassAndBases) {
    UmRef one(UmInt_FromLong(1));
    UmRef base_dict(UmDict_New());
    UmDict_SetItemString(base_dict.get(), "from_base", one.get());
    UmRef base(make_class("B", (UmObject *)&UmBaseObject_Type, base_dict.get()));
    UmRef dict(UmDict_New());
    UmDict_SetItemString(dict.get(), "from_class", one.get());
    UmRef cls(make_class("D", base.get(), dict.get()));
    UmRef inst(UmObject_CallFunction(cls.get(), nullptr));
    ASSERT_TRUE(inst) << um_take_error();
    UmObject_SetAttrString(inst.get(), "mine", one.get());
    UmRef names(UmObject_Dir(inst.get()));
    ASSERT_TRUE(names);
    for (const char *want : {"from_base", "from_class", "mine", "__init__"}) {
        UmRef w(UmString_FromString(want));
        // A count of exactly 1 checks two things: the name was found, and merging the instance,
        // class and base names left no duplicate.
        EXPECT_EQ(UmSequence_Count(names.get(), w.get()), 1) << want;
    }
}

// A str subclass whose repr and str are new instances of itself: printing
// follows the forms until the nesting limit.
UmObject *self_class = nullptr;
// Each call makes a fresh instance of self_class, so that global must be set before any instance
// is printed.
UmObject *another(UmObject *, UmObject *) { return UmObject_CallFunction(self_class, "(s)", "x"); }
UmMethodDef another_def = {"another", UmCFunction_CAST(another), METH_NOARGS, nullptr};

// Printing an S calls its method, which returns another S, which must be printed in turn. No form
// ever ends the chain, so only the nesting limit can.
TEST(Print, NestedTextFormsStopAtTheLimit) {
    UmRef dict(UmDict_New());
    UmRef cls(make_class("S", (UmObject *)&UmString_Type, dict.get()));
    ASSERT_TRUE(cls) << um_take_error();
    // This is a borrowed pointer. It stays valid because cls lives until the test ends, and it is
    // reset below so that it does not dangle afterwards.
    self_class = cls.get();
    UmRef method(UmDescr_NewMethod((UmTypeObject *)cls.get(), &another_def));
    ASSERT_EQ(UmObject_SetAttrString(cls.get(), "__repr__", method.get()), 0);
    ASSERT_EQ(UmObject_SetAttrString(cls.get(), "__str__", method.get()), 0);
    UmRef s(UmObject_CallFunction(cls.get(), "(s)", "x"));
    ASSERT_TRUE(s);
    // S derives from str, so an inherited print slot could write the text directly, and the
    // __repr__ chain would never start.
    ASSERT_EQ(Um_TYPE(s.get())->tp_print, nullptr) << "a class with __repr__ prints through it";

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(UmObject_Print(s.get(), f, 0), -1);
    EXPECT_EQ(um_take_error(), "RuntimeError: print recursion");
    fclose(f);
    self_class = nullptr;
}

}  // namespace
