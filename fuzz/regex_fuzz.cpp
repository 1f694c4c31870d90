// The old regex engine over arbitrary patterns and subjects: compile
// under the syntax word of the first byte (with the case-folding table
// when the second byte says so), then match and search at a few
// positions. Compiling may refuse a pattern with one of its messages,
// but never with the optimiser's; a compiled program must never report
// an engine fault. Matching runs under a budget of failure-stack entries
// for the whole input.
//
// Input: syntax byte, options byte, the pattern, a zero byte, the subject.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"
#include "../Modules/regexpr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    static unsigned char casefold[256];
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        for (int i = 0; i < 256; i++)
            casefold[i] = static_cast<unsigned char>(isupper(i) ? tolower(i) : i);
        initialised = true;
    }
    if (size < 2 || size > 8192)
        return 0;
    regex_match_budget = 5000;
    regex_set_syntax(data[0]);
    const uint8_t *pattern = data + 2, *end = data + size;
    const uint8_t *cut = static_cast<const uint8_t *>(memchr(pattern, 0, end - pattern));
    const uint8_t *subject = cut ? cut + 1 : end;
    int pattern_length = static_cast<int>((cut ? cut : end) - pattern);
    int length = static_cast<int>(end - subject);
    if (length > 64)
        length = 64;

    regex_program prog;
    memset(&prog, 0, sizeof prog);
    unsigned char map[256];
    prog.first_map = map;
    prog.translation_table = data[1] & 1 ? casefold : nullptr;
    // The pattern on the heap at its size, so that a read past it is seen.
    unsigned char *copy = static_cast<unsigned char *>(malloc(pattern_length ? pattern_length : 1));
    memcpy(copy, pattern, pattern_length);
    const char *error = regex_compile(copy, pattern_length, &prog);
    free(copy);
    if (error != nullptr) {
        if (strcmp(error, "Optimization error") == 0 || UmErr_Occurred())
            abort();
    } else {
        unsigned char *text = static_cast<unsigned char *>(malloc(length ? length : 1));
        memcpy(text, subject, length);
        regex_registers regs;
        for (int start = 0; start <= length && start <= 3; start++) {
            int r = regex_match(&prog, text, length, start, &regs);
            if (r >= 0 && (regs.end[0] > length || regs.start[0] != start))
                abort();
            if (r == -2 && UmErr_Occurred())
                abort();
            r = regex_search(&prog, text, length, start, length - start, &regs);
            if (r >= 0 && (r < start || regs.end[0] > length))
                abort();
            if (r == -2 && UmErr_Occurred())
                abort();
            for (int g = 0; r >= 0 && g < REGEX_REGISTERS; g++)
                if (regs.start[g] > length || regs.end[g] > length || (regs.start[g] < 0) != (regs.end[g] < 0))
                    abort();
        }
        free(text);
    }
    free(prog.code);
    return 0;
}
