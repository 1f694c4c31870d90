// The initial import entry: sys.modules, the built-in module table and the
// saved copies of extension modules.
#include "classic_helpers.h"

namespace {

TEST(Import, AddModuleReusesOrReplaces) {
    UmObject *modules = UmImport_GetModuleDict();
    // The result is borrowed: sys.modules owns the module, so the test releases nothing and the
    // pointer is good just as long as the entry stays.
    UmObject *m = UmImport_AddModule("classic_test_added");
    ASSERT_TRUE(m && UmModule_Check(m));
    EXPECT_EQ(UmDict_GetItemString(modules, "classic_test_added"), m);
    // The second call must find the existing entry; a new module would lose whatever had been
    // stored in the first.
    EXPECT_EQ(UmImport_AddModule("classic_test_added"), m);
    // A value that is not a module is replaced by a new module.
    UmDict_SetItemString(modules, "classic_test_added", Um_None);
    // Overwriting the entry dropped the reference that sys.modules held on the first module. That
    // pointer may be dead now, so it is not compared with the new one.
    UmObject *again = UmImport_AddModule("classic_test_added");
    ASSERT_TRUE(again && UmModule_Check(again));
    UmDict_DelItemString(modules, "classic_test_added");
}

TEST(Import, ModulesFromSysModulesAndTheBuiltinTable) {
    UmRef exc(UmImport_ImportModuleEx("exceptions", nullptr, nullptr, nullptr));
    ASSERT_TRUE(exc) << um_take_error();
    // Import hands back the module already in sys.modules, this time as a new reference, hence the
    // UmRef.
    EXPECT_EQ(exc.get(), UmDict_GetItemString(UmImport_GetModuleDict(), "exceptions"));

    // gc comes from its initialiser in the table, the last entry.
    int n = 0;
    // The table has no stored length; an entry with a null name ends it, so n stops at the number
    // of real entries.
    while (UmImport_Inittab[n].name != nullptr)
        n++;
    // Stops the test before n - 1 could become index -1.
    ASSERT_GT(n, 0);
    EXPECT_STREQ(UmImport_Inittab[n - 1].name, "gc");
    UmRef gc(UmImport_ImportModuleEx("gc", nullptr, nullptr, nullptr));
    ASSERT_TRUE(gc) << um_take_error();
    EXPECT_TRUE(UmModule_Check(gc.get()));
    EXPECT_EQ(um_repr(gc.get()), "<module 'gc' (built-in)>");
    UmRef collect(UmObject_GetAttrString(gc.get(), "collect"));
    EXPECT_TRUE(collect);

    EXPECT_FALSE(UmImport_ImportModuleEx("no_such_module_here", nullptr, nullptr, nullptr));
    EXPECT_EQ(um_take_error(), "ImportError: No module named no_such_module_here");
    // The message names just the part that could not be found, "sub", since gc itself was
    // imported.
    EXPECT_FALSE(UmImport_ImportModuleEx("gc.sub", nullptr, nullptr, nullptr));
    EXPECT_EQ(um_take_error(), "ImportError: No module named sub");
    EXPECT_FALSE(UmImport_ImportModuleEx("", nullptr, nullptr, nullptr));
    EXPECT_EQ(um_take_error(), "ValueError: Empty module name");
    // An empty or overlong name is refused as a ValueError, unlike a well-formed name that is not
    // found, which is an ImportError.
    std::string longname(300, 'a');
    EXPECT_FALSE(UmImport_ImportModuleEx(longname.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(um_take_error(), "ValueError: Module name too long");
}

TEST(Import, InternalModulesCannotBeInitialisedAgain) {
    UmObject *modules = UmImport_GetModuleDict();
    // __main__ is made by start-up and never saved as an extension copy.
    UmRef saved = UmRef::borrow(UmDict_GetItemString(modules, "__main__"));
    // The entry may be absent. If it is there, the strong reference in saved keeps the module
    // alive while sys.modules does not hold it.
    if (saved)
        UmDict_DelItemString(modules, "__main__");
    // With the entry gone the import can neither reuse the module nor rebuild it from a saved
    // copy, so it must fail instead of making a second, empty __main__.
    EXPECT_FALSE(UmImport_ImportModuleEx("__main__", nullptr, nullptr, nullptr));
    EXPECT_EQ(um_take_error(), "ImportError: Cannot re-init internal module __main__");
    // Puts the same module object back, so later tests in the process see the interpreter as it
    // was.
    if (saved)
        UmDict_SetItemString(modules, "__main__", saved.get());
}

TEST(Import, SavedExtensionCopies) {
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *m = UmImport_AddModule("classic_ext");
    UmRef v(UmInt_FromLong(9));
    UmDict_SetItemString(UmModule_GetDict(m), "value", v.get());
    // Saves a copy of the module's dictionary under the name and file name. The return value is
    // that copy, borrowed, and must not be the live dictionary, or later changes to the module
    // would alter it.
    UmObject *copy = _UmImport_FixupExtension("classic_ext", "classic_ext.so");
    ASSERT_TRUE(copy) << um_take_error();
    EXPECT_NE(copy, UmModule_GetDict(m));
    UmDict_DelItemString(modules, "classic_ext");

    // The file name is part of the key, so another one misses. A miss is null without an error
    // set, which callers have to tell apart from a failure.
    EXPECT_EQ(_UmImport_FindExtension("classic_ext", "other.so"), nullptr);
    EXPECT_FALSE(UmErr_Occurred());
    // A hit makes the module again: it is entered in sys.modules and filled from the saved
    // dictionary. The value is the same int object, so the copy is a shallow one.
    UmObject *again = _UmImport_FindExtension("classic_ext", "classic_ext.so");
    ASSERT_TRUE(again);
    EXPECT_EQ(UmDict_GetItemString(modules, "classic_ext"), again);
    EXPECT_EQ(UmDict_GetItemString(UmModule_GetDict(again), "value"), v.get());
    UmDict_DelItemString(modules, "classic_ext");

    // The entry was just deleted, and Fixup takes the module from sys.modules, so there is nothing
    // for it to copy.
    EXPECT_FALSE(_UmImport_FixupExtension("classic_ext", "classic_ext.so"));
    EXPECT_EQ(um_take_error(), "SystemError: _UmImport_FixupExtension: module classic_ext not loaded");
}

TEST(Import, FromListInsideAPackage) {
    // A package module already in sys.modules, with a submodule entry.
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *pkg = UmImport_AddModule("cpkg");
    // Having __path__ is what makes a module a package. The list is empty, so there is no
    // directory to search and cpkg.sub can come just from its sys.modules entry.
    UmRef path(UmList_New(0));
    UmDict_SetItemString(UmModule_GetDict(pkg), "__path__", path.get());
    UmObject *sub = UmImport_AddModule("cpkg.sub");
    ASSERT_TRUE(sub);

    // Without a from-list a dotted import returns the first package, cpkg, as the statement
    // "import cpkg.sub" binds that name.
    UmRef plain(UmImport_ImportModuleEx("cpkg.sub", nullptr, nullptr, nullptr));
    EXPECT_EQ(plain.get(), pkg);
    UmRef name(UmString_FromString("sub"));
    UmRef fromlist(tuple_of({name.get()}));
    // A non-empty from-list changes the result to the last module of the dotted name.
    UmRef inner(UmImport_ImportModuleEx("cpkg.sub", nullptr, nullptr, fromlist.get()));
    EXPECT_EQ(inner.get(), sub);
    // The from-list items must be strings.
    UmRef one(UmInt_FromLong(1));
    UmRef badlist(tuple_of({one.get()}));
    EXPECT_FALSE(UmImport_ImportModuleEx("cpkg", nullptr, nullptr, badlist.get()));
    EXPECT_EQ(um_take_error(), "TypeError: Item in ``from list'' not a string");

    // Relative import from code inside the package: cpkg.gc is missed and
    // recorded as None, then the absolute gc is found.
    UmRef globals(UmDict_New());
    // The importing package is taken from __name__: cpkg.mod without a __path__ in globals is a
    // plain module, so its package is the part before the last dot, cpkg.
    UmRef modname(UmString_FromString("cpkg.mod"));
    UmDict_SetItemString(globals.get(), "__name__", modname.get());
    UmRef gc(UmImport_ImportModuleEx("gc", globals.get(), nullptr, nullptr));
    ASSERT_TRUE(gc) << um_take_error();
    EXPECT_EQ(gc.get(), UmDict_GetItemString(modules, "gc"));
    EXPECT_EQ(UmDict_GetItemString(modules, "cpkg.gc"), Um_None);

    // Removes the None marker for cpkg.gc as well as the two modules; gc itself stays loaded.
    for (const char *n : {"cpkg", "cpkg.sub", "cpkg.gc"})
        UmDict_DelItemString(modules, n);
}

}  // namespace
