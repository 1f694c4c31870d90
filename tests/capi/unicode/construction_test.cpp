// unicode(): construction from objects and encoded bytes, classes derived
// from unicode, and the start-up state after finalisation.
#include "unicode_support.h"

namespace {

// Calls the unicode type with different arguments and checks both the text and the identity of
// what comes back, for the type itself and for a class derived from it. construct turns a call
// into a string, the repr on success or ! and the error text on failure, and takes over the
// references to its arguments so that callers can build them inline. The last test tears down and
// re-initialises the shared unicode state while still holding objects made before.
std::string construct(UmObject *args, UmObject *kwargs = nullptr) {
    UmRef r(UmObject_Call(reinterpret_cast<UmObject *>(&UmUnicode_Type), args, kwargs));
    Um_DECREF(args);
    Um_XDECREF(kwargs);
    if (!r)
        return "!" + um_take_error();
    return um_repr(r.get());
}

TEST(UnicodeConstruction, FromObjectsAndBytes) {
    UmRef empty(UmUnicode_FromUnicode(nullptr, 0));
    UmRef made(UmObject_CallObject(reinterpret_cast<UmObject *>(&UmUnicode_Type), nullptr));
    // Compares pointers: the empty string is one shared object, so a call without arguments must
    // return that one and not an equal copy.
    EXPECT_EQ(made.get(), empty.get());
    UmRef abc(ustr(u"abc"));
    UmRef args(Um_BuildValue("(O)", abc.get()));
    UmRef same(UmObject_Call(reinterpret_cast<UmObject *>(&UmUnicode_Type), args.get(), nullptr));
    EXPECT_EQ(same.get(), abc.get());

    EXPECT_EQ(construct(Um_BuildValue("(s)", "abc")), "u'abc'");
    EXPECT_EQ(construct(Um_BuildValue("(s)", "\xe9")).rfind("!UnicodeDecodeError", 0), 0u);
    EXPECT_EQ(construct(Um_BuildValue("(ss)", "\xe9", "latin-1")), "u'\\xe9'");
    // C3 A9 is one character: the payload bits 03 and 29 combine to E9.
    EXPECT_EQ(construct(Um_BuildValue("(ss)", "\xc3\xa9", "utf-8")), "u'\\xe9'");
    EXPECT_EQ(construct(Um_BuildValue("(Os)", abc.get(), "utf-8")),
              "!TypeError: decoding Unicode is not supported");
    EXPECT_EQ(construct(Um_BuildValue("(i)", 12)), "u'12'");
    EXPECT_EQ(construct(Um_BuildValue("()"), Um_BuildValue("{ssss}", "string", "ab", "errors",
                                                           "strict")),
              "u'ab'");
    EXPECT_EQ(construct(Um_BuildValue("(sss)", "a\xff", "ascii", "replace")), "u'a\\ufffd'");
}

TEST(UnicodeConstruction, DerivedClasses) {
    UmRef cls(UmObject_CallFunction(reinterpret_cast<UmObject *>(&UmType_Type), "s(O){}", "U",
                                    &UmUnicode_Type));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef xy(ustr(u"xy"));
    UmRef inst(UmObject_CallFunction(cls.get(), "(O)", xy.get()));
    ASSERT_TRUE(inst) << um_take_error();
    EXPECT_EQ(reinterpret_cast<UmObject *>(inst->ob_type), cls.get());
    EXPECT_EQ(units_of(inst.get()), u"xy");
    EXPECT_EQ(UmObject_Hash(inst.get()), UmObject_Hash(xy.get()));
    UmRef none(UmObject_CallFunction(cls.get(), nullptr));
    ASSERT_TRUE(none);
    UmRef empty(UmUnicode_FromUnicode(nullptr, 0));
    // The shared empty object is a plain unicode, so an empty instance of U has to be a separate
    // object.
    EXPECT_NE(none.get(), empty.get());
    EXPECT_EQ(UmUnicode_GET_SIZE(none.get()), 0);
    // Operations on a derived instance give plain unicode results.
    UmRef copy(UmUnicode_FromObject(inst.get()));
    EXPECT_TRUE(UmUnicode_CheckExact(copy.get()));
    // Width 1 is below the length 2, so nothing is padded, yet the result may not be the derived
    // instance itself.
    UmRef filled(UmObject_CallMethod(inst.get(), "zfill", "(i)", 1));
    ASSERT_TRUE(filled);
    EXPECT_TRUE(UmUnicode_CheckExact(filled.get()));
    EXPECT_EQ(units_of(filled.get()), u"xy");
}

TEST(UnicodeConstruction, FinalisationAndAFreshStart) {
    UmRef old_empty(UmUnicode_FromUnicode(nullptr, 0));
    Um_UNICODE a = 'a';
    UmRef old_a(UmUnicode_FromUnicode(&a, 1));
    UmUnicode_Fini();
    _UmUnicode_Init();
    UmRef new_empty(UmUnicode_FromUnicode(nullptr, 0));
    UmRef new_a(UmUnicode_FromUnicode(&a, 1));
    // The old objects are still referenced here, so their addresses cannot be reused and a
    // differing pointer proves a new object.
    EXPECT_NE(new_empty.get(), old_empty.get());
    EXPECT_NE(new_a.get(), old_a.get());
    EXPECT_EQ(units_of(old_a.get()), u"a");
    EXPECT_STREQ(UmUnicode_GetDefaultEncoding(), "ascii");
}

}  // namespace
