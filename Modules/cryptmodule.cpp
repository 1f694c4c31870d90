// The crypt module: one-way hashing of a password with a salt through the
// system's libcrypt (two salt characters select the traditional DES form).
#define UM_SOURCE_FILE "Modules/cryptmodule"
#include "Umbrix.h"
#include "ummodule.hpp"

#include <crypt.h>

namespace {

// The library's own result is passed through, whatever the salt selects;
// a null result would be None.
UmObject *crypt_crypt(UmObject *, UmObject *args) {
    char *word, *salt;
    if (!UmArg_ParseTuple(args, "ss:crypt", &word, &salt))
        return nullptr;
    return Um_BuildValue("s", crypt(word, salt));
}

UmMethodDef crypt_methods[] = {
    {"crypt", UmCFunction_CAST(crypt_crypt), METH_VARARGS,
     "crypt(word, salt) -> string\n"
     "word will usually be a user's password. salt is a 2-character string\n"
     "which will be used to select one of 4096 variations of DES. The characters\n"
     "in salt must be either \".\", \"/\", or an alphanumeric character. Returns\n"
     "the hashed password as a string, which will be composed of characters from\n"
     "the same alphabet as the salt."},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleSpec crypt_module = {
    .name = "crypt",
    .methods = crypt_methods,
};

}  // namespace

extern "C" void initcrypt(void) { _UmModule_FromSpec(crypt_module); }
