// Starts the interpreter core once per test binary.
#include "umtest_env.h"

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Registered by the static initializer below, so it is in place before the tests run; googletest
// owns and deletes the object.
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
    // Runs before the name and message are read, because it may replace all three pointers.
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

void um_limit_address_space(unsigned long headroom) {
    FILE *fp = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (fp == nullptr || fscanf(fp, "%lu", &pages) != 1)
        _exit(10);
    fclose(fp);
    struct rlimit rl;
    // The first statm field counts pages: 1000 pages with headroom 1048576 give 4096000 + 1048576
    // = 5144576 bytes. Lowering the hard limit too keeps an unprivileged process from raising it
    // again.
    rl.rlim_cur = rl.rlim_max = (rlim_t)pages * 4096 + headroom;
    if (setrlimit(RLIMIT_AS, &rl) != 0)
        _exit(11);
}
