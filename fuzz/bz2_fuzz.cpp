// bz2.decompress over arbitrary bytes, and a BZ2Decompressor fed the same
// bytes in two pieces (split where the first byte says): what both give
// for a stream must agree, and neither may crash or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"

namespace {

UmObject *bz2;

// The bytes of a str result, or null (the error cleared).
UmObject *take(UmObject *r) {
    if (r == nullptr)
        UmErr_Clear();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        bz2 = UmImport_ImportModule("bz2");
        if (bz2 == nullptr)
            abort();
        initialised = true;
    }
    if (size < 1 || size > 1 << 16)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    int n = static_cast<int>(size - 1);
    int cut = n > 0 ? data[0] % (n + 1) : 0;

    UmObject *whole = take(UmObject_CallMethod(bz2, "decompress", "(s#)", bytes, n));

    UmObject *d = UmObject_CallMethod(bz2, "BZ2Decompressor", nullptr);
    if (d == nullptr)
        abort();
    UmObject *first = take(UmObject_CallMethod(d, "decompress", "(s#)", bytes, cut));
    UmObject *second = nullptr;
    if (first != nullptr)
        second = take(UmObject_CallMethod(d, "decompress", "(s#)", bytes + cut, n - cut));
    if (whole != nullptr && first != nullptr && second != nullptr) {
        // A complete stream: the pieces make what the one-shot call gave.
        UmObject *joined = UmSequence_Concat(first, second);
        if (joined == nullptr || UmObject_RichCompareBool(joined, whole, Um_EQ) != 1)
            abort();
        Um_DECREF(joined);
    }
    Um_XDECREF(first);
    Um_XDECREF(second);
    Um_XDECREF(whole);
    Um_DECREF(d);
    UmErr_Clear();
    return 0;
}
