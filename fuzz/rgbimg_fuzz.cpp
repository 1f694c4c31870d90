// rgbimg.longimagedata over arbitrary files: the input is written to a
// scratch file and read as an image. A damaged file may fail with
// rgbimg.error (or MemoryError) but must not crash or read outside the
// image and its buffers.
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "Umbrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static UmObject *read_image;
    static char path[64];
    if (read_image == nullptr) {
        Um_Initialize();
        UmObject *m = UmImport_ImportModule("rgbimg");
        if (m == nullptr)
            abort();
        read_image = UmObject_GetAttrString(m, "longimagedata");
        snprintf(path, sizeof path, "/tmp/rgbimg-fuzz-%d.rgb", static_cast<int>(getpid()));
    }
    FILE *f = fopen(path, "wb");
    if (f == nullptr)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    UmObject *image = UmObject_CallFunction(read_image, "(s)", path);
    if (image == nullptr) {
        if (!UmErr_Occurred())
            abort();
        UmErr_Clear();
    }
    Um_XDECREF(image);
    return 0;
}
