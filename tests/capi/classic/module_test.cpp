// Module objects: creation, name and file queries, representation, the
// type call, and the two-pass clearing of the dictionary.
#include "classic_helpers.h"

namespace {

TEST(Module, NewAndQueries) {
    UmRef m(UmModule_New("spam"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(_UmObject_GC_IS_TRACKED(m.get()));
    // The dictionary is borrowed from the module and is not released here, so d is good only while
    // m lives.
    UmObject *d = UmModule_GetDict(m.get());
    EXPECT_EQ(str_of(UmDict_GetItemString(d, "__name__")), "spam");
    EXPECT_EQ(UmDict_GetItemString(d, "__doc__"), Um_None);
    EXPECT_EQ(UmDict_Size(d), 2);
    EXPECT_STREQ(UmModule_GetName(m.get()), "spam");
    EXPECT_EQ(um_repr(m.get()), "<module 'spam' (built-in)>");

    EXPECT_EQ(UmModule_GetFilename(m.get()), nullptr);
    EXPECT_EQ(um_take_error(), "SystemError: module filename missing");
    UmRef file(UmString_FromString("lib\\spam.um"));
    // Writing to the dictionary is enough to change the answers below, because the file name and
    // the text form are read from it at each call.
    UmDict_SetItemString(d, "__file__", file.get());
    EXPECT_STREQ(UmModule_GetFilename(m.get()), "lib\\spam.um");
    // The literal stands for a single backslash, so the path is put into the text as it is,
    // without the doubling that a string's own representation would add.
    EXPECT_EQ(um_repr(m.get()), "<module 'spam' from 'lib\\spam.um'>");

    UmDict_DelItemString(d, "__name__");
    EXPECT_EQ(UmModule_GetName(m.get()), nullptr);
    EXPECT_EQ(um_take_error(), "SystemError: nameless module");
    // The text form must not fail on a nameless module: it puts a question mark where
    // UmModule_GetName reports an error.
    EXPECT_EQ(um_repr(m.get()), "<module '?' from 'lib\\spam.um'>");

    UmRef five(UmInt_FromLong(5));
    EXPECT_EQ(UmModule_GetName(five.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: bad argument type for built-in operation");
    // The two queries reject a wrong type differently: the name query raises TypeError, the
    // dictionary query an internal error that mentions its source file.
    EXPECT_EQ(UmModule_GetDict(five.get()), nullptr);
    EXPECT_NE(um_take_error().find("Objects/moduleobject"), std::string::npos);
}

TEST(Module, AttributesLiveInTheDictionary) {
    UmRef m(UmModule_New("spam"));
    UmRef v(UmInt_FromLong(42));
    ASSERT_EQ(UmObject_SetAttrString(m.get(), "answer", v.get()), 0) << um_take_error();
    EXPECT_EQ(UmDict_GetItemString(UmModule_GetDict(m.get()), "answer"), v.get());
    UmRef back(UmObject_GetAttrString(m.get(), "answer"));
    EXPECT_EQ(back.get(), v.get());
    UmRef d(UmObject_GetAttrString(m.get(), "__dict__"));
    EXPECT_EQ(d.get(), UmModule_GetDict(m.get()));
    // A null value means deletion, so the lookup that follows must fail.
    EXPECT_EQ(UmObject_SetAttrString(m.get(), "answer", nullptr), 0);
    EXPECT_FALSE(UmObject_GetAttrString(m.get(), "answer"));
    EXPECT_EQ(um_take_error(), "AttributeError: 'module' object has no attribute 'answer'");
}

TEST(Module, TypeCall) {
    UmRef name(UmString_FromString("made"));
    UmRef args(tuple_of({name.get()}));
    UmRef m(UmObject_Call((UmObject *)&UmModule_Type, args.get(), nullptr));
    ASSERT_TRUE(m) << um_take_error();
    EXPECT_STREQ(UmModule_GetName(m.get()), "made");
    EXPECT_EQ(UmDict_GetItemString(UmModule_GetDict(m.get()), "__doc__"), Um_None);
    UmRef five(UmInt_FromLong(5));
    UmRef bad(tuple_of({five.get()}));
    EXPECT_FALSE(UmObject_Call((UmObject *)&UmModule_Type, bad.get(), nullptr));
    // A search backwards from position 0 can only match at the very start, so this checks the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(um_take_error().rfind("TypeError: module.__init__()", 0), 0u);
}

// Instances whose __del__ appends their tag to a shared list, to see the
// order in which clearing releases values.
UmObject *release_order;

UmObject *tagged_del(UmObject *, UmObject *args) {
    // The temporary key lives until the end of the whole statement, long enough for the lookup.
    // The tag found is not released here, and the list takes its own reference when it is
    // appended.
    UmObject *tag = _UmInstance_Lookup(SELF_OF(args), UmRef(UmString_FromString("tag")).get());
    if (tag != nullptr)
        UmList_Append(release_order, tag);
    Um_RETURN_NONE;
}

UmMethodDef tagged_del_def = {"__del__", UmCFunction_CAST(tagged_del), METH_VARARGS, nullptr};

// Returns a new reference to an instance of klass that carries the tag. The caller must own it,
// since its release is what makes __del__ run.
UmObject *tagged(UmObject *klass, const char *tag) {
    UmObject *inst = call0(klass);
    UmRef t(UmString_FromString(tag));
    UmObject_SetAttrString(inst, "tag", t.get());
    return inst;
}

TEST(Module, ClearingRunsInTwoPasses) {
    UmRef k(new_class("Tagged"));
    add_method(k.get(), &tagged_del_def);
    UmRef order(UmList_New(0));
    // Set before the first tagged instance exists, because __del__ appends through this pointer.
    // The pointer owns nothing; order keeps the list alive.
    release_order = order.get();

    UmRef m(UmModule_New("victim"));
    UmObject *d = UmModule_GetDict(m.get());
    // Entries added after __name__ and __doc__; the private one last, so
    // that only the two passes can make it go first.
    const char *names[] = {"__dunder__", "plain", "__builtins__", "_private"};
    for (const char *n : names) {
        // v gives up its reference at the end of each round, which leaves the dictionary as the
        // sole owner. Replacing the entry then runs __del__ at once, so the list records the order
        // of clearing.
        UmRef v(tagged(k.get(), n));
        UmDict_SetItemString(d, n, v.get());
    }
    // A key that is not a string has no name to judge by underscores, so its value must survive
    // both passes.
    UmRef intkey(UmInt_FromLong(1)), kept(UmString_FromString("kept"));
    UmDict_SetItem(d, intkey.get(), kept.get());

    testing::internal::CaptureStderr();
    int saved = Um_VerboseFlag;
    // The trace lines are written only at a high enough verbosity. The flag is global, so it is
    // put back right after the call.
    Um_VerboseFlag = 2;
    _UmModule_Clear(m.get());
    Um_VerboseFlag = saved;
    std::string trace = testing::internal::GetCapturedStderr();

    // Clearing sets the value to None and keeps the key, so a lookup still finds an entry.
    EXPECT_EQ(UmDict_GetItemString(d, "_private"), Um_None);
    EXPECT_EQ(UmDict_GetItemString(d, "plain"), Um_None);
    EXPECT_EQ(UmDict_GetItemString(d, "__dunder__"), Um_None);
    EXPECT_EQ(UmDict_GetItemString(d, "__name__"), Um_None);
    EXPECT_NE(UmDict_GetItemString(d, "__builtins__"), Um_None);
    EXPECT_EQ(UmDict_GetItem(d, intkey.get()), kept.get());
    // The size is asserted first because the item macro below reads the list without a bounds
    // check.
    ASSERT_GE(UmList_GET_SIZE(order.get()), 3);
    // Only the first place is fixed. The order of plain and __dunder__ within the second pass
    // follows the dictionary, so it is not tested.
    EXPECT_EQ(str_of(UmList_GET_ITEM(order.get(), 0)), "_private");
    EXPECT_EQ(UmList_GET_SIZE(order.get()), 3);

    // One line per cleared name; __doc__ was None already and gets none.
    EXPECT_EQ(trace.find("#   clear[1] _private\n"), 0u) << trace;
    EXPECT_NE(trace.find("#   clear[2] plain\n"), std::string::npos);
    EXPECT_NE(trace.find("#   clear[2] __name__\n"), std::string::npos);
    EXPECT_EQ(trace.find("__doc__"), std::string::npos);
    EXPECT_EQ(trace.find("__builtins__"), std::string::npos);
    release_order = nullptr;
}

TEST(Module, DeallocationClearsASharedDictionary) {
    UmObject *m = UmModule_New("gone");
    // The dictionary is read after the module is gone, so the test needs its own hold on it.
    UmRef d = UmRef::borrow(UmModule_GetDict(m));
    UmRef v(UmInt_FromLong(7));
    UmDict_SetItemString(d.get(), "value", v.get());
    // Drops the only reference to the module. Its deallocation clears the values even though the
    // dictionary itself lives on.
    Um_DECREF(m);
    // Functions defined in the module would now see None for its globals.
    EXPECT_EQ(UmDict_GetItemString(d.get(), "value"), Um_None);
}

}  // namespace
