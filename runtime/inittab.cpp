// The built-in module table: every extension module linked into the
// executable, with its initialiser, in the order of Modules/modules.list
// (which the build turns into um_inittab.inc).
#include "Umbrix.h"

#define UM_BUILTIN_MODULE(name, init) extern "C" void init(void);
#define UM_INTERNAL_MODULE(name)
#include "um_inittab.inc"
#undef UM_BUILTIN_MODULE
#undef UM_INTERNAL_MODULE

namespace {

// The entries without an initialiser are the modules that start-up makes
// itself; they cannot be initialised again.
UmInittabEntry builtin_modules[] = {
#define UM_BUILTIN_MODULE(name, init) {name, init},
#define UM_INTERNAL_MODULE(name) {name, nullptr},
#include "um_inittab.inc"
#undef UM_BUILTIN_MODULE
#undef UM_INTERNAL_MODULE
    {nullptr, nullptr},
};

}  // namespace

UmInittabEntry *UmImport_Inittab = builtin_modules;
