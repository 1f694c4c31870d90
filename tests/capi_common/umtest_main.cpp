// Starts the interpreter core once per test binary.
#include "umtest_env.h"

namespace {

class UmCoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Um_Initialize(); }
};

::testing::Environment *const um_core_env =
    ::testing::AddGlobalTestEnvironment(new UmCoreEnvironment);

}  // namespace

std::string um_take_error() {
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    if (type == nullptr)
        return "";
    UmErr_NormalizeException(&type, &value, &tb);
    std::string out;
    UmRef name(UmObject_GetAttrString(type, "__name__"));
    if (name && UmString_Check(name.get()))
        out = UmString_AS_STRING(name.get());
    else
        UmErr_Clear();
    if (value != nullptr && value != Um_None) {
        UmRef s(UmObject_Str(value));
        if (s && UmString_Check(s.get())) {
            out += ": ";
            out += UmString_AS_STRING(s.get());
        } else {
            UmErr_Clear();
        }
    }
    Um_XDECREF(type);
    Um_XDECREF(value);
    Um_XDECREF(tb);
    return out;
}
