// _hotshot.logreader over arbitrary files: the input is written to a
// scratch file, opened as a profile log and read to its end. A damaged
// log may fail with EOFError, ValueError or MemoryError, never crash,
// hang or allocate what the file cannot hold.
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "Umbrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static UmObject *logreader;
    static char path[64];
    if (logreader == nullptr) {
        Um_Initialize();
        UmObject *m = UmImport_ImportModule("_hotshot");
        if (m == nullptr)
            abort();
        logreader = UmObject_GetAttrString(m, "logreader");
        snprintf(path, sizeof path, "/tmp/hotshot-fuzz-%d.log", static_cast<int>(getpid()));
    }
    FILE *f = fopen(path, "wb");
    if (f == nullptr)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    UmObject *reader = UmObject_CallFunction(logreader, "(s)", path);
    if (reader == nullptr) {
        UmErr_Clear();
        return 0;
    }
    // Every record read takes at least one byte.
    for (size_t i = 0; i <= size; i++) {
        UmObject *event = UmIter_Next(reader);
        if (event == nullptr)
            break;
        Um_DECREF(event);
    }
    UmErr_Clear();
    Um_DECREF(reader);
    return 0;
}
