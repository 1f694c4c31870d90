// The frozen modules: code objects stored in the executable as marshal
// data. A negative size marks a package; a zero size without data marks an
// excluded entry.
#include "Umbrix.h"

namespace {

// print "Hello world..." as a module, in marshal version 0.
constexpr unsigned char M___hello__[] = {
    'c', 0, 0, 0, 0,   // argcount
    0, 0, 0, 0,        // nlocals
    1, 0, 0, 0,        // stacksize
    0, 0, 0, 0,        // flags
    's', 9, 0, 0, 0,   // code: LOAD_CONST 0, PRINT_ITEM, PRINT_NEWLINE,
    100, 0, 0, 71, 72, //       LOAD_CONST 1, RETURN_VALUE
    100, 1, 0, 83,
    '(', 2, 0, 0, 0,   // constants
    's', 14, 0, 0, 0, 'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '.', '.', '.',
    'N',
    '(', 0, 0, 0, 0,   // names
    '(', 0, 0, 0, 0,   // variable names
    '(', 0, 0, 0, 0,   // free variables
    '(', 0, 0, 0, 0,   // cell variables
    's', 8, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', '.', 'u', 'm',
    's', 1, 0, 0, 0, '?',
    1, 0, 0, 0,        // first line
    's', 0, 0, 0, 0,   // line-number table
};

constexpr int kHelloSize = (int)sizeof M___hello__;
static_assert(kHelloSize == 104, "the frozen hello module is 104 bytes of marshal data");

const UmFrozenModule frozen_modules[] = {
    {"__hello__", M___hello__, kHelloSize},
    {"__phello__", M___hello__, -kHelloSize},
    {"__phello__.spam", M___hello__, kHelloSize},
    {nullptr, nullptr, 0},
};

}  // namespace

const UmFrozenModule *UmImport_FrozenModules = frozen_modules;
