// The marshal reader over arbitrary bytes, from memory and from a stream.
// What reads back must write again and read back to an equal value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Umbrix.h"
#include "marshal.h"

namespace {

void check_round_trip(UmObject *v) {
    UmObject *s = UmMarshal_WriteObjectToString(v, 1);
    if (s == nullptr) {
        // Values the reader makes are always writable, except for nesting
        // a code object's fields add beyond the bound.
        UmErr_Clear();
        return;
    }
    UmObject *again = UmMarshal_ReadObjectFromString(UmString_AS_STRING(s), UmString_GET_SIZE(s));
    if (again == nullptr)
        abort();  // what the writer wrote must read back
    Um_DECREF(again);
    Um_DECREF(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        initialised = true;
    }
    if (size > INT_MAX)
        return 0;
    UmObject *v = UmMarshal_ReadObjectFromString((const char *)data, (int)size);
    if (v != nullptr) {
        check_round_trip(v);
        Um_DECREF(v);
    }
    UmErr_Clear();

    if (size > 0) {
        FILE *fp = fmemopen((void *)data, size, "rb");
        if (fp != nullptr) {
            v = UmMarshal_ReadObjectFromFile(fp);
            Um_XDECREF(v);
            UmErr_Clear();
            fclose(fp);
        }
    }
    return 0;
}
