// The errno module: the platform's error numbers under their symbolic
// names, and the dict errorcode that maps each number back to a name.
// The numbers are the published ones (include/umerrno.h), not the host's.
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umerrno.h"

namespace {

const char errno_doc[] =
    "This module makes available standard errno system symbols.\n"
    "\n"
    "The value of each symbol is the corresponding integer value,\n"
    "e.g., on most systems, errno.ENOENT equals the integer 2.\n"
    "\n"
    "The dictionary errno.errorcode maps numeric codes to symbol names,\n"
    "e.g., errno.errorcode[2] could be the string 'ENOENT'.\n"
    "\n"
    "Symbols that are not relevant to the underlying system are not defined.\n"
    "\n"
    "To map error codes to error messages, use the function os.strerror(),\n"
    "e.g. os.strerror(2) could return 'No such file or directory'.";

// The symbols go in in the table's order, so that of two names sharing a
// number the later one names it in errorcode. The stores are not checked:
// a symbol whose str or int cannot be made is skipped.
int add_symbols(UmObject *module) {
    UmObject *errorcode = UmDict_New();
    if (errorcode == nullptr)
        return -1;
    UmObject *d = UmModule_GetDict(module);
    if (UmDict_SetItemString(d, "errorcode", errorcode) < 0) {
        Um_DECREF(errorcode);
        return -1;
    }
    for (int i = 0; i < _UmErrno_SymbolCount; i++) {
        UmObject *name = UmString_FromString(_UmErrno_Symbols[i].name);
        UmObject *number = UmInt_FromLong(_UmErrno_Symbols[i].value);
        if (name != nullptr && number != nullptr) {
            UmDict_SetItem(d, name, number);
            UmDict_SetItem(errorcode, number, name);
        }
        Um_XDECREF(name);
        Um_XDECREF(number);
    }
    Um_DECREF(errorcode);
    return 0;
}

const UmModuleSpec errno_module = {
    .name = "errno",
    .doc = errno_doc,
    .init = add_symbols,
};

}  // namespace

extern "C" void initerrno(void) { _UmModule_FromSpec(errno_module); }
