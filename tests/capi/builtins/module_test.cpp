// The __builtin__ module at the C level: __debug__ follows the optimisation
// level when the module is made again, and the module is the built-in
// namespace of frames. Its names and functions: scripts/builtins/module_names.um.
#include "builtins_support.h"

namespace {

TEST(BuiltinModule, DebugFollowsTheOptimisationLevel) {
    ASSERT_EQ(builtin("__debug__"), Um_True);
    int saved = Um_OptimizeFlag;
    Um_OptimizeFlag = 1;
    ASSERT_NE(_UmBuiltin_Init(), nullptr);
    EXPECT_EQ(builtin("__debug__"), Um_False);
    Um_OptimizeFlag = saved;
    ASSERT_NE(_UmBuiltin_Init(), nullptr);
    EXPECT_EQ(builtin("__debug__"), Um_True);
}

TEST(BuiltinModule, IsTheBuiltinNamespaceOfTheInterpreter) {
    // Frames take their built-ins from the interpreter's dict; the module in
    // sys.modules must be the same one.
    UmObject *mod = UmDict_GetItemString(UmImport_GetModuleDict(), "__builtin__");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(UmModule_GetDict(mod), builtins_dict());
    EXPECT_EQ(UmEval_GetBuiltins(), builtins_dict());
}

}  // namespace
