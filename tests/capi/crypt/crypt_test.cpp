// crypt.crypt gives what libcrypt itself gives, for the traditional DES
// salts and for the forms the library selects by other salts.
#include "umtest_env.h"

#include <crypt.h>

#include <string>

namespace {

std::string module_crypt(const char *word, const char *salt) {
    UmRef module(UmImport_ImportModule("crypt"));
    if (!module)
        return "<import: " + um_take_error() + ">";
    UmRef r(UmObject_CallMethod(module.get(), "crypt", "ss", word, salt));
    if (!r)
        return "<error: " + um_take_error() + ">";
    if (r.get() == Um_None)
        return "<None>";
    return UmString_AsString(r.get());
}

TEST(Crypt, AgreesWithTheLibrary) {
    const char *cases[][2] = {
        {"pw", "ab"},          {"", "ab"},           {"a much longer password", "Zz"},
        {"pw", "./"},          {"pw", "$1$saltsalt"}, {"pw", "$6$rounds=5000$salt"},
        {"pw", "!!"},          {"pw", ""},
    };
    for (auto &c : cases) {
        const char *expected = crypt(c[0], c[1]);
        std::string want = expected != nullptr ? expected : "<None>";
        EXPECT_EQ(module_crypt(c[0], c[1]), want) << c[0] << " / " << c[1];
    }
    EXPECT_EQ(module_crypt("pw", "ab").size(), 13u);
}

}  // namespace
