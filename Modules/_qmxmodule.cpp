// The _qmx module: the built-in half of the regular expressions. The
// script library's qmx module compiles pattern text into the program
// format of _qmxengine.hpp; this module runs those programs.
#define UM_SOURCE_FILE "Modules/_qmxmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "_qmxengine.hpp"

namespace {

UmObject *qmx_getcodesize(UmObject *, UmObject *) { return UmInt_FromLong(QMX_CODESIZE); }

// The folded code of a character under a pattern's flags. The plain and
// locale tables take the code as an unsigned number, so negative codes
// come back unchanged; the Unicode fold reads its low 16 bits.
UmObject *qmx_getlower(UmObject *, UmObject *args) {
    int character, flags;
    if (!UmArg_ParseTuple(args, "ii", &character, &flags))
        return nullptr;
    long folded;
    if (flags & QMX_FLAG_LOCALE || !(flags & QMX_FLAG_UNICODE))
        folded = character < 0 ? character : static_cast<long>(qmx_fold_for_flags(flags)(static_cast<unsigned>(character)));
    else
        folded = qmx_fold_unicode(static_cast<unsigned>(character) & 0xFFFF);
    return UmInt_FromLong(folded);
}

UmMethodDef qmx_functions[] = {
    {"getcodesize", UmCFunction_CAST(qmx_getcodesize), METH_VARARGS, nullptr},
    {"getlower", UmCFunction_CAST(qmx_getlower), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

constexpr UmIntConstant int_constants[] = {
    {"MAGIC", QMX_MAGIC},
    {"CODESIZE", QMX_CODESIZE},
};

constexpr UmStringConstant string_constants[] = {
    {"copyright", " QMX regular expression engine for Umbrix "},
};

const UmModuleSpec qmx_module = {
    .name = "_qmx",
    .methods = qmx_functions,
    .int_constants = int_constants,
    .string_constants = string_constants,
};

}  // namespace

extern "C" void init_qmx(void) { _UmModule_FromSpec(qmx_module); }
