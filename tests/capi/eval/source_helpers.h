// Helpers of the tests that compile source text with the compiler and run
// the module code in a fresh namespace, capturing what print writes.
#ifndef UMTEST_SOURCE_HELPERS_H
#define UMTEST_SOURCE_HELPERS_H

#include "eval_helpers.h"

namespace evaltest {

// Start symbols of the grammar.
constexpr int kSingleInput = 256;
constexpr int kFileInput = 257;

// Compiles source; null with the error pending. Sets *missing when the
// build has no compiler yet.
inline UmRef compile_source(const std::string &src, int start = kFileInput, bool *missing = nullptr,
                            const char *filename = "<test>") {
    UmRef code(Um_CompileString(src.c_str(), filename, start));
    if (!code && missing != nullptr) {
        UmObject *t, *v, *tb;
        UmErr_Fetch(&t, &v, &tb);
        *missing = t == UmExc_SystemError && v != nullptr && UmString_Check(v) &&
                   strcmp(UmString_AS_STRING(v), "the compiler is not built yet") == 0;
        UmErr_Restore(t, v, tb);
    }
    return code;
}

#define UM_SKIP_WITHOUT_COMPILER(missing) \
    if (missing) {                        \
        UmErr_Clear();                    \
        GTEST_SKIP() << "no compiler";    \
    }

// Puts the script library of the source tree on sys.path (once), as the
// script tests get it through UMBRIXPATH.
inline void use_script_library() {
    static bool done = false;
    if (done)
        return;
    done = true;
    UmObject *path = UmSys_GetObject("path");
    UmRef lib = str(UM_SOURCE_ROOT "/lib");
    if (path != nullptr && UmList_Check(path))
        UmList_Insert(path, 0, lib.get());
}

// A fresh module namespace named __main__.
inline UmRef main_globals() {
    UmRef g = new_globals();
    UmRef name = str("__main__");
    UmDict_SetItemString(g.get(), "__name__", name.get());
    return g;
}

// Compiles and runs source as a module; what it printed, followed by
// "!Class: message" when it raised (or did not compile).
inline std::string run_source(const std::string &src, bool *missing, int start = kFileInput,
                              UmObject *globals = nullptr) {
    use_script_library();
    UmRef code = compile_source(src, start, missing);
    if (!code)
        return "!" + um_take_error();
    UmRef g = globals != nullptr ? UmRef::borrow(globals) : main_globals();
    return run_printing(code.get(), g.get());
}

}  // namespace evaltest

#endif  // UMTEST_SOURCE_HELPERS_H
