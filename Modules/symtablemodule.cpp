// The _symtable module: the compiler's symbol-table pass for scripts. It
// parses source text, runs the pass, and returns the dictionary of the
// symbol-table entries the pass made, with the constants that read their
// flag words.
#include "Umbrix.h"
#include "graminit.h"
#include "symtable.h"
#include "ummodule.hpp"

#include <string.h>

namespace {

// Gives a new reference to the dictionary of symbols, or null with the error set. The rest of the
// table built by the pass is discarded before returning.
UmObject *symtable_symtable(UmObject *, UmObject *args) {
    const char *code, *filename, *mode;
    if (!UmArg_ParseTuple(args, "sss:symtable", &code, &filename, &mode))
        return nullptr;
    int start;
    // The mode chooses the grammar's start symbol, and with it what the source may be: a whole
    // file, one expression, or one interactive statement. The comparison is exact, so "Exec" is
    // refused.
    if (strcmp(mode, "exec") == 0)
        start = file_input;
    else if (strcmp(mode, "eval") == 0)
        start = eval_input;
    else if (strcmp(mode, "single") == 0)
        start = single_input;
    else {
        UmErr_SetString(UmExc_ValueError, "symtable() arg 3 must be 'exec' or 'eval' or 'single'");
        return nullptr;
    }
    UmSymtable *st = Um_SymtableString(code, filename, start);
    if (st == nullptr)
        return nullptr;
    UmObject *symbols = st->st_symbols;
    // The extra reference must be taken before UmSymtable_Free, so that the dictionary outlives
    // the table that held it.
    Um_INCREF(symbols);
    // st_future is released separately, and first, because its pointer is read from the table
    // about to be freed.
    UmMem_Free(st->st_future);
    UmSymtable_Free(st);
    return symbols;
}

// The single function offered to scripts, followed by the null row that ends the list.
UmMethodDef symtable_methods[] = {
    {"symtable", symtable_symtable, METH_VARARGS,
     "Return symbol and scope dictionaries used internally by compiler."},
    {nullptr, nullptr, 0, nullptr},
};

// Failures while adding them are not checked.
constexpr UmIntConstant symtable_constants[] = {
    {"USE", USE},
    {"DEF_GLOBAL", DEF_GLOBAL},
    {"DEF_LOCAL", DEF_LOCAL},
    {"DEF_PARAM", DEF_PARAM},
    {"DEF_STAR", DEF_STAR},
    {"DEF_DOUBLESTAR", DEF_DOUBLESTAR},
    {"DEF_INTUPLE", DEF_INTUPLE},
    {"DEF_FREE", DEF_FREE},
    {"DEF_FREE_GLOBAL", DEF_FREE_GLOBAL},
    {"DEF_FREE_CLASS", DEF_FREE_CLASS},
    {"DEF_IMPORT", DEF_IMPORT},
    {"DEF_BOUND", DEF_BOUND},
    {"TYPE_FUNCTION", TYPE_FUNCTION},
    {"TYPE_CLASS", TYPE_CLASS},
    {"TYPE_MODULE", TYPE_MODULE},
    {"OPT_IMPORT_STAR", OPT_IMPORT_STAR},
    {"OPT_EXEC", OPT_EXEC},
    {"OPT_BARE_EXEC", OPT_BARE_EXEC},
    {"LOCAL", LOCAL},
    {"GLOBAL_EXPLICIT", GLOBAL_EXPLICIT},
    {"GLOBAL_IMPLICIT", GLOBAL_IMPLICIT},
    {"FREE", FREE},
    {"CELL", CELL},
};

const UmModuleSpec symtable_module = {
    .name = "_symtable",
    .methods = symtable_methods,
    .int_constants = symtable_constants,
    .constants_rule = UmInitRule::carry_on,
};

}  // namespace

// The underscore after init belongs to the module's name, _symtable.
extern "C" void init_symtable(void) { _UmModule_FromSpec(symtable_module); }
