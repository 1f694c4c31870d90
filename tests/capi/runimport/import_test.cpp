// The import machinery at the C level: the built-in table and saved
// extension copies, the imp module's view of the search (packages before
// modules, suffix order, skipped path entries, frozen packages), the import
// lock, and the table extension calls.
#include <string>

#include "runimport_support.h"

namespace {

// Keeps one reference in a static for the life of the process, and callers borrow it. A failed
// import leaves the static null, so the next call tries again, and the error stays set for the
// caller to take.
UmObject *imp_module() {
    static UmObject *imp = nullptr;
    if (imp == nullptr)
        imp = UmImport_ImportModule("imp");
    return imp;
}

// imp.NAME(args...) as its repr, or "!" + the error.
std::string imp_call(const char *name, const char *format, ...) {
    // Every failure becomes text, so a test compares one string whether the call returned or
    // raised. um_take_error fetches the message, and the next call then starts without it.
    UmObject *imp = imp_module();
    if (imp == nullptr)
        return "!" + um_take_error();
    UmRef func(UmObject_GetAttrString(imp, name));
    if (!func)
        return "!" + um_take_error();
    va_list va;
    va_start(va, format);
    // A null format stands for no arguments. Otherwise the format follows the Um_BuildValue rules,
    // so "(s)" already yields the argument tuple.
    UmRef args(format != nullptr ? Um_VaBuildValue(format, va) : UmTuple_New(0));
    va_end(va);
    // A format of one unit without parentheses builds a bare value, and UmObject_Call needs a
    // tuple, so such a value is wrapped in a tuple of one.
    if (args && !UmTuple_Check(args.get()))
        args.reset(UmTuple_Pack(1, args.get()));
    UmRef r(UmObject_Call(func.get(), args.get(), nullptr));
    if (!r)
        return "!" + um_take_error();
    return um_repr(r.get());
}

// A list of one str, for a path argument.
UmObject *path_of(const std::string &dir) { return Um_BuildValue("[s]", dir.c_str()); }

// Runs imp.find_module(name, [dir]) and gives (path found, kind), closing
// any file it opened; ("!error", -1) on failure.
std::pair<std::string, int> find_in(const std::string &dir, const char *name) {
    // The path goes in as an explicit list, which keeps sys.path out of the search and makes the
    // result depend on the given directory alone.
    UmRef path(path_of(dir));
    UmRef func(UmObject_GetAttrString(imp_module(), "find_module"));
    UmRef r(UmObject_CallFunction(func.get(), "sO", name, path.get()));
    if (!r)
        return {"!" + um_take_error(), -1};
    // The result is (file, path, (suffix, mode, type code)). Items fetched with GET_ITEM are
    // borrowed from r, so r has to stay alive until the last of them has been read.
    UmObject *file = UmTuple_GET_ITEM(r.get(), 0);
    // The file slot is None when the search opened nothing, as for built-in and frozen modules.
    // The temporary UmRef takes the result of close and drops it at once.
    if (file != Um_None)
        UmRef(UmObject_CallMethod(file, "close", nullptr));
    std::string found = bytes_of(UmTuple_GET_ITEM(r.get(), 1));
    // The type code is the third item of the inner tuple. Its values are the constants checked
    // below, for example 1 for UM_SOURCE and 5 for PKG_DIRECTORY.
    int kind = (int)UmInt_AsLong(UmTuple_GET_ITEM(UmTuple_GET_ITEM(r.get(), 2), 2));
    return {found, kind};
}

}  // namespace

TEST(Imp, ConstantsMagicAndSuffixes) {
    UmObject *imp = imp_module();
    ASSERT_NE(imp, nullptr) << um_take_error();
    // The position in this array is the expected value: SEARCH_ERROR is 0, C_EXTENSION is 3 and
    // IMP_HOOK is 9. Moving a name changes what the test demands.
    const char *names[] = {"SEARCH_ERROR", "UM_SOURCE",   "UM_COMPILED", "C_EXTENSION",
                           "UM_RESOURCE",  "PKG_DIRECTORY", "C_BUILTIN", "UM_FROZEN",
                           "UM_CODERESOURCE", "IMP_HOOK"};
    for (int i = 0; i < 10; i++) {
        UmRef v(UmObject_GetAttrString(imp, names[i]));
        EXPECT_EQ(um_repr(v.get()), std::to_string(i)) << names[i];
    }
    EXPECT_EQ(imp_call("get_magic", nullptr), "'m\\xf2\\r\\n'");
    // This is the same magic as the four bytes above, read with the low byte first: 'm' is 0x6D,
    // then 0xF2, 0x0D and 0x0A, which gives 0x0A0DF26D.
    EXPECT_EQ(UmImport_GetMagicNumber(), 0x0A0DF26DL);
    // The order of this list is the order of the search within a directory, so the directory test
    // below depends on it: '.so' is tried before '.um', and '.um' before '.umc'.
    EXPECT_EQ(imp_call("get_suffixes", nullptr),
              "[('.so', 'rb', 3), ('module.so', 'rb', 3), ('.um', 'U', 1), ('.umc', 'rb', 2)]");
}

TEST(Imp, BuiltinAndFrozenModules) {
    // With no path given, a built-in name is found without touching the disk: the file slot is
    // None, the name serves as the path, and 6 is C_BUILTIN.
    EXPECT_EQ(imp_call("find_module", "(s)", "sys"), "(None, 'sys', ('', '', 6))");
    // The answer has three values: -1 for a built-in module that cannot be initialised again, 1
    // for one that can, and 0 for a name that is not in the table.
    EXPECT_EQ(imp_call("is_builtin", "(s)", "sys"), "-1");
    EXPECT_EQ(imp_call("is_builtin", "(s)", "marshal"), "1");
    EXPECT_EQ(imp_call("is_builtin", "(s)", "no_such_module"), "0");
    EXPECT_EQ(imp_call("init_builtin", "(s)", "sys"),
              "!ImportError: Cannot re-init internal module sys");
    // An unknown name is no error for init_builtin: it answers None, unlike load_module with type
    // code 6, which raises ImportError.
    EXPECT_EQ(imp_call("init_builtin", "(s)", "no_such_module"), "None");
    EXPECT_EQ(imp_call("is_frozen", "(s)", "__phello__"), "True");
    EXPECT_EQ(imp_call("is_frozen", "(s)", "__hello__"), "True");
    EXPECT_EQ(imp_call("is_frozen", "(s)", "sys"), "False");
    EXPECT_EQ(imp_call("find_module", "(s)", "__hello__"), "(None, '__hello__', ('', '', 7))");
    // A str path is a frozen package's: only its frozen submodules exist.
    EXPECT_EQ(imp_call("find_module", "(ss)", "spam", "__phello__"),
              "(None, '__phello__.spam', ('', '', 7))");
    EXPECT_EQ(imp_call("find_module", "(ss)", "eggs", "__phello__"),
              "!ImportError: No frozen submodule named __phello__.eggs");
    EXPECT_EQ(imp_call("get_frozen_object", "(s)", "nothing"),
              "!ImportError: No such frozen object named nothing");
    // The repr of a code object contains its address, which differs between runs, so only the
    // start of the text is compared.
    EXPECT_PRED2(text_matches, imp_call("get_frozen_object", "(s)", "__hello__"),
                 "<code object ? at *");
    EXPECT_EQ(imp_call("find_module", "(s)", "no_such_module_anywhere"),
              "!ImportError: No module named no_such_module_anywhere");
    // The length is refused with an error of its own, not reported as a module that was not found.
    // The import function reports the same length as a ValueError, tested further down.
    std::string long_name(300, 'a');
    EXPECT_EQ(imp_call("find_module", "(s)", long_name.c_str()),
              "!OverflowError: module name is too long");
}

TEST(Imp, LoadModuleChecksItsArguments) {
    // The file is None here as well, which type code 1 does not accept. That the mode is reported
    // shows that the mode is checked before the file.
    EXPECT_EQ(imp_call("load_module", "(sOs(ssi))", "m", Um_None, "m.um", ".um", "w", 1),
              "!ValueError: invalid file open mode w");
    EXPECT_EQ(imp_call("load_module", "(sOs(ssi))", "m", Um_None, "m.um", ".um", "r+", 1),
              "!ValueError: invalid file open mode r+");
    // The number 3 is neither None nor a file, so it is turned down as an argument. None passes
    // that check and fails only in the next case, where the type code calls for an open file.
    EXPECT_EQ(imp_call("load_module", "(sis(ssi))", "m", 3, "m.um", ".um", "r", 1),
              "!ValueError: load_module arg#2 should be a file or None");
    EXPECT_EQ(imp_call("load_module", "(sOs(ssi))", "m", Um_None, "m.um", ".um", "r", 1),
              "!ValueError: file object required for import (type code 1)");
    // Type codes run from 0 to 9, so 42 reaches the fallback answer. Code 9 is known, but it needs
    // a loader object that this call does not supply.
    EXPECT_EQ(imp_call("load_module", "(sOs(ssi))", "m", Um_None, "m", "", "", 42),
              "!ImportError: Don't know how to import m (type code 42)");
    EXPECT_EQ(imp_call("load_module", "(sOs(ssi))", "m", Um_None, "", "", "", 9),
              "!ImportError: import hook without loader");
    EXPECT_EQ(imp_call("load_module", "(sOs(ssi))", "nothing", Um_None, "", "", "", 6),
              "!ImportError: Purported builtin module nothing not found");
    EXPECT_EQ(imp_call("load_source", "(ss)", "m", "/nonexistent/m.um"),
              "!IOError: [Errno 22] No such file or directory: '/nonexistent/m.um'");
    // A module made by new_module is not entered in sys.modules, so a later import of "fresh"
    // would not find it there.
    UmRef m(UmObject_CallMethod(imp_module(), "new_module", "(s)", "fresh"));
    EXPECT_EQ(um_repr(m.get()), "<module 'fresh' (built-in)>");
    EXPECT_EQ(UmDict_GetItemString(UmImport_GetModuleDict(), "fresh"), nullptr);
}

TEST(Imp, TheSearchInADirectory) {
    ScratchDir dir;
    // Empty files are enough, because find_module goes by names and opens what it finds but does
    // not compile or run it.
    dir.write("both/__init__.um", "");
    dir.write("both.um", "");
    dir.write("plain/readme.txt", "");
    dir.write("plain.umc", "");
    dir.write("compiled_pkg/__init__.umc", "");
    dir.write("mod.so", "");
    dir.write("mod.um", "");
    // With the suffix 'module.so' the module name is what precedes it, so this file provides
    // "ext".
    dir.write("ext" "module.so", "");
    dir.write("only.umc", "");
    std::string d = dir.root();
    struct Case {
        const char *name;
        std::string found;
        int kind;
    } cases[] = {
        // A package wins over a module file of the same name.
        {"both", d + "\\both", 5},
        // A directory without an init file is no package.
        {"plain", d + "\\plain.umc", 2},
        {"compiled_pkg", d + "\\compiled_pkg", 5},
        // Extension files come first in the suffix order.
        {"mod", d + "\\mod.so", 3},
        {"ext", d + "\\extmodule.so", 3},
        {"only", d + "\\only.umc", 2},
        {"Mod", "!ImportError: No module named Mod", -1},
        {"missing", "!ImportError: No module named missing", -1},
    };
    for (const Case &c : cases) {
        // A failed search comes back as the error text with kind -1, so failures fit the same
        // table as hits. The "Mod" row fails although mod.so and mod.um exist, because case has to
        // match.
        auto r = find_in(d, c.name);
        EXPECT_EQ(r.first, c.found) << c.name;
        EXPECT_EQ(r.second, c.kind) << c.name;
    }
    // An entry that already ends in a separator gets no other.
    EXPECT_EQ(find_in(d + "/", "mod").first, d + "/mod.so");
}

TEST(Imp, PathEntriesThatAreSkipped) {
    ScratchDir dir;
    dir.write("target.um", "");
    std::string d = dir.root();
    UmRef func(UmObject_GetAttrString(imp_module(), "find_module"));
    // Not a str, too long, or holding a NUL: skipped, and the search goes
    // on with the next entry.
    std::string too_long(260, 'x');
    // This builds [42, 'a\0b', 260 times 'x', the directory]. The "s#" unit takes a length, here
    // 3, so the NUL inside the string is kept instead of ending it.
    UmRef path(Um_BuildValue("[is#ss]", 42, "a\0b", 3, too_long.c_str(), d.c_str()));
    UmRef r(UmObject_CallFunction(func.get(), "sO", "target", path.get()));
    ASSERT_TRUE(r) << um_take_error();
    // Only the fourth entry can hold the file, so this path proves that the three before it were
    // passed over without an error.
    EXPECT_EQ(bytes_of(UmTuple_GET_ITEM(r.get(), 1)), d + "\\target.um");
    UmRef(UmObject_CallMethod(UmTuple_GET_ITEM(r.get(), 0), "close", nullptr));
    // A unicode entry is encoded with the default encoding, and one that
    // cannot be ends the search.
    UmRef dstr(UmString_FromString(d.c_str()));
    // This conversion decodes the directory name with the default encoding, so the scratch path
    // has to be decodable for this step to work.
    UmRef u(UmUnicode_FromObject(dstr.get()));
    path.reset(Um_BuildValue("[O]", u.get()));
    r.reset(UmObject_CallFunction(func.get(), "sO", "target", path.get()));
    ASSERT_TRUE(r) << um_take_error();
    UmRef(UmObject_CallMethod(UmTuple_GET_ITEM(r.get(), 0), "close", nullptr));
    // U+00E9 lies outside ASCII, so the default encoding cannot express it. The good directory
    // comes second in the list and would give a hit if the bad entry were merely skipped.
    Um_UNICODE e_acute = 0xe9;
    u.reset(UmUnicode_FromUnicode(&e_acute, 1));
    path.reset(Um_BuildValue("[Os]", u.get(), d.c_str()));
    r.reset(UmObject_CallFunction(func.get(), "sO", "target", path.get()));
    EXPECT_FALSE(r);
    EXPECT_PRED2(text_matches, um_take_error(), "UnicodeEncodeError: *");
    // A path that is not a list.
    r.reset(UmObject_CallFunction(func.get(), "s(s)", "target", d.c_str()));
    // The format "s(s)" passes the directory inside a tuple. Even a tuple is refused, although it
    // is a sequence holding a usable entry.
    EXPECT_EQ(um_take_error(), "ImportError: sys.path must be a list of directory names");
}

TEST(Imp, CaseOfFileNames) {
    ScratchDir dir;
    dir.write("Upper.um", "");
    // A file system that ignores case would open Upper.um under this name, so the search has to
    // compare the stored spelling itself.
    auto r = find_in(dir.root(), "upper");
    EXPECT_EQ(r.first, "!ImportError: No module named upper");
    r = find_in(dir.root(), "Upper");
    EXPECT_EQ(r.second, 1);
}

TEST(Imp, TheImportLock) {
    EXPECT_EQ(imp_call("lock_held", nullptr), "False");
    // Releasing without holding is an error, and it leaves the lock free: the acquire that follows
    // succeeds.
    EXPECT_EQ(imp_call("release_lock", nullptr), "!RuntimeError: not holding the import lock");
    EXPECT_EQ(imp_call("acquire_lock", nullptr), "None");
    EXPECT_EQ(imp_call("acquire_lock", nullptr), "None");  // re-entrant
    EXPECT_EQ(imp_call("lock_held", nullptr), "True");
    // Imports go on while the owner holds it.
    UmRef m(UmImport_ImportModule("marshal"));
    EXPECT_TRUE(m) << um_take_error();
    // The lock counts its acquisitions. Two were made, so the first release leaves it held and the
    // second frees it. The test must end with it free, since the state is shared with the tests
    // that follow.
    EXPECT_EQ(imp_call("release_lock", nullptr), "None");
    EXPECT_EQ(imp_call("lock_held", nullptr), "True");
    EXPECT_EQ(imp_call("release_lock", nullptr), "None");
    EXPECT_EQ(imp_call("lock_held", nullptr), "False");
}

TEST(Import, BuiltinModulesAreInitialisedOnce) {
    UmObject *modules = UmImport_GetModuleDict();
    // The first module stays referenced to the end. If it were freed, the second could be placed
    // at the same address and the comparison of pointers would mean nothing.
    UmRef first(UmImport_ImportModule("marshal"));
    ASSERT_TRUE(first) << um_take_error();
    UmRef dumps(UmObject_GetAttrString(first.get(), "dumps"));
    // Out of sys.modules and imported again: a new module filled from the
    // saved copy of the first one's dict, without running the initialiser.
    ASSERT_EQ(UmDict_DelItemString(modules, "marshal"), 0);
    UmRef second(UmImport_ImportModule("marshal"));
    ASSERT_TRUE(second) << um_take_error();
    EXPECT_NE(second.get(), first.get());
    UmRef dumps2(UmObject_GetAttrString(second.get(), "dumps"));
    // Running the initialiser again would have created a new function object. Finding the same one
    // shows that the dict entries were copied.
    EXPECT_EQ(dumps2.get(), dumps.get());
    // The internal modules cannot be made again.
    UmRef sys(UmImport_ImportModule("sys"));
    EXPECT_TRUE(sys);
    EXPECT_EQ(UmImport_ImportModuleEx("no.such.package", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "ImportError: No module named no.such.package");
    // The first part "a" is looked up and fails before the empty part is reached, hence the plain
    // ImportError. "marshal" can be imported, so the next case does get as far as the empty part.
    EXPECT_EQ(UmImport_ImportModuleEx("a..b", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "ImportError: No module named a..b");
    EXPECT_EQ(UmImport_ImportModuleEx("marshal..b", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: Empty module name");
    std::string long_name(300, 'q');
    EXPECT_EQ(UmImport_ImportModuleEx(long_name.c_str(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: Module name too long");
}

TEST(Import, ReloadChecksItsArgument) {
    UmRef r(UmImport_ReloadModule(Um_None));
    EXPECT_EQ(um_take_error(), "TypeError: reload() argument must be module");
    // UmModule_New does not register the module, so reload finds no entry under its name.
    UmRef loose(UmModule_New("loose"));
    r.reset(UmImport_ReloadModule(loose.get()));
    EXPECT_EQ(um_take_error(), "ImportError: reload(): module loose not in sys.modules");
    UmObject *modules = UmImport_GetModuleDict();
    // The dot makes reload look for the parent "nopkg". The module is registered first so that the
    // earlier check for its own name passes and the one for the parent is reached.
    UmRef orphan(UmModule_New("nopkg.orphan"));
    UmDict_SetItemString(modules, "nopkg.orphan", orphan.get());
    r.reset(UmImport_ReloadModule(orphan.get()));
    EXPECT_EQ(um_take_error(), "ImportError: reload(): parent nopkg not in sys.modules");
    // The table of modules is shared by the tests in this process, so the made-up entry is taken
    // out again.
    UmDict_DelItemString(modules, "nopkg.orphan");
    // A built-in module reloads from its saved copy.
    UmRef m(UmImport_ImportModule("marshal"));
    r.reset(UmImport_ReloadModule(m.get()));
    // Reload refills the existing module and returns that same object, whereas deleting the entry
    // and importing again gives a new one.
    EXPECT_EQ(r.get(), m.get()) << um_take_error();
}

TEST(Import, TheTableCanBeExtended) {
    // The table ends at the entry with a null name, so the count leaves that entry out.
    int before = 0;
    while (UmImport_Inittab[before].name != nullptr)
        before++;
    // A list holding only the end marker adds nothing and still succeeds. The same goes for
    // appending a null name.
    UmInittabEntry none[] = {{nullptr, nullptr}};
    EXPECT_EQ(UmImport_ExtendInittab(none), 0);
    EXPECT_EQ(UmImport_AppendInittab(nullptr, nullptr), 0);
    // The counter is static because the initialiser has to convert to a plain function pointer,
    // which a lambda that captures a local cannot do.
    static int runs = 0;
    runs = 0;
    EXPECT_EQ(UmImport_AppendInittab("appended_test_module", [] {
                  runs++;
                  Um_InitModule("appended_test_module", nullptr);
              }),
              0);
    int after = 0;
    while (UmImport_Inittab[after].name != nullptr)
        after++;
    // Exactly one more entry also proves that the two empty calls above left no trace in the
    // table.
    EXPECT_EQ(after, before + 1);
    UmRef m(UmImport_ImportModule("appended_test_module"));
    EXPECT_TRUE(m) << um_take_error();
    // Appending only records the function. It runs at the import, once.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(imp_call("is_builtin", "(s)", "appended_test_module"), "1");
}

TEST(Import, StartUpLeavesNoErrorAndTheHooks) {
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(um_repr(UmSys_GetObject("meta_path")), "[]");
    EXPECT_TRUE(UmDict_Check(UmSys_GetObject("path_importer_cache")));
    EXPECT_TRUE(UmList_Check(UmSys_GetObject("path_hooks")));
    EXPECT_TRUE(UmList_Check(UmSys_GetObject("path")));
    // Broken hook settings are reported by the search.
    UmRef saved = UmRef::borrow(UmSys_GetObject("meta_path"));
    UmSys_SetObject("meta_path", Um_None);
    UmRef r(UmImport_ImportModuleEx("anything_at_all", nullptr, nullptr, nullptr));
    EXPECT_EQ(um_take_error(), "ImportError: No module named anything_at_all");
    // Later tests import through the same hooks, so the list has to be put back.
    UmSys_SetObject("meta_path", saved.get());
}

TEST(Lifecycle, SubInterpretersHaveTheirOwnModules) {
    // Um_NewInterpreter makes its own thread state current, so the main one is remembered here in
    // order to switch back at the end.
    UmThreadState *main_tstate = UmThreadState_Get();
    UmObject *main_sys = UmDict_GetItemString(UmImport_GetModuleDict(), "sys");
    UmThreadState *sub = Um_NewInterpreter();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(UmThreadState_Get(), sub);
    // The module table belongs to the current interpreter, so the same call that gave the main
    // table now gives another one. Both this pointer and sub_sys are borrowed and must not be used
    // after the interpreter has ended.
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *sub_sys = UmDict_GetItemString(modules, "sys");
    ASSERT_NE(sub_sys, nullptr);
    EXPECT_NE(sub_sys, main_sys);
    // The new sys is filled from the start-up copy and gets its own
    // modules, path and hooks.
    EXPECT_EQ(UmSys_GetObject("modules"), modules);
    EXPECT_TRUE(UmList_Check(UmSys_GetObject("path")));
    EXPECT_TRUE(UmList_Check(UmSys_GetObject("meta_path")));
    EXPECT_NE(UmSys_GetObject("stdout"), nullptr);
    EXPECT_NE(UmDict_GetItemString(modules, "__main__"), nullptr);
    UmRef m(UmImport_ImportModule("marshal"));
    EXPECT_TRUE(m) << um_take_error();
    Um_EndInterpreter(sub);
    // No thread state is current after the end.
    EXPECT_EQ(UmThreadState_Swap(main_tstate), nullptr);
    // With the main state current again, its table still holds the very sys object it had before,
    // so ending the other interpreter did not disturb it.
    EXPECT_EQ(UmDict_GetItemString(UmImport_GetModuleDict(), "sys"), main_sys);
}
