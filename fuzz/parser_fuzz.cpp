// Tokenizer and parser over arbitrary bytes. The first byte picks the start
// symbol and the driver flags; the rest is the source text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"
#include "errcode.h"
#include "graminit.h"
#include "parsetok.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_Initialize();
        initialised = true;
    }
    if (size == 0)
        return 0;
    static const int starts[] = {file_input, single_input, eval_input};
    int start = starts[data[0] % 3];
    int flags = (data[0] & 4) ? UMPARSE_DONT_IMPLY_DEDENT : 0;
    char *src = (char *)malloc(size);
    memcpy(src, data + 1, size - 1);
    src[size - 1] = '\0';
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseStringFlagsFilename(src, "<fuzz>", &_UmParser_Grammar, start, &err, flags);
    UmNode_Free(n);
    if (err.text != nullptr)
        UmObject_Free(err.text);
    UmErr_Clear();
    free(src);
    return 0;
}
