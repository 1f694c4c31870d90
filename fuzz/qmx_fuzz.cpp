// The QMX engine over arbitrary programs and subjects: the check of
// whole programs, then matching and searching on 8-bit and 16-bit text
// under a step budget. A program the check passes must never give an
// engine error; one it refuses is run too, and the run-time checks must
// keep it inside its words.
//
// Input: one options byte (bit 0: 16-bit text; bits 1-2: folding mode;
// bits 3-5: pos; bits 6-7: how far endpos falls short of the end), a
// little-endian count of code words, the words, then the subject.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Umbrix.h"
#include "../Modules/_qmxengine.hpp"

namespace {

constexpr size_t kMaxWords = 4096;
constexpr size_t kMaxText = 64;
constexpr unsigned long kBudget = 4000;

template <typename C>
void run(const std::vector<QmxCode> &code, const std::vector<C> &text, int flags, int pos,
         int endpos, bool sound) {
    const int fold_flags[] = {0, QMX_FLAG_LOCALE, QMX_FLAG_UNICODE, QMX_FLAG_LOCALE | QMX_FLAG_UNICODE};
    int length = static_cast<int>(text.size());
    for (int searching = 0; searching < 2; searching++) {
        QmxState st;
        qmx_state_setup(&st, text.data(), length, sizeof(C), pos, length - endpos, fold_flags[flags & 3]);
        qmx_state_set_program(&st, code.data(), code.size());
        st.budget = kBudget;
        int r;
        if (sizeof(C) == 1)
            r = searching ? qmx_search(&st, code.data()) : qmx_match(&st, code.data());
        else
            r = searching ? qmx_usearch(&st, code.data()) : qmx_umatch(&st, code.data());
        if (sound && r < 0 && r != QMX_ERROR_BUDGET && r != QMX_ERROR_MEMORY)
            abort();  // the check let through a program the engine rejects
        if (r > 0) {
            const C *b = static_cast<const C *>(st.beginning);
            const C *s = static_cast<const C *>(st.start);
            const C *e = static_cast<const C *>(st.current);
            if (s < b || e < b || s - b > length || e - b > length)
                abort();
            for (int m = 0; m <= st.lastmark && m < QMX_MARKS; m++) {
                const C *mark = static_cast<const C *>(st.mark[m]);
                if (mark != nullptr && (mark < b || mark - b > length))
                    abort();
            }
        }
        if (st.repeat_live != nullptr)
            abort();  // loop records outlived the call
        qmx_state_release(&st);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        initialised = true;
    }
    if (size < 3)
        return 0;
    uint8_t options = data[0];
    size_t words = data[1] | static_cast<size_t>(data[2]) << 8;
    data += 3;
    size -= 3;
    if (words > kMaxWords)
        words = kMaxWords;
    if (words > size / 2)
        words = size / 2;
    std::vector<QmxCode> code(words);
    for (size_t i = 0; i < words; i++)
        code[i] = static_cast<QmxCode>(data[2 * i] | data[2 * i + 1] << 8);
    data += 2 * words;
    size -= 2 * words;

    QmxCheck verdict = qmx_check_program(code.data(), code.size(), 100);
    bool sound = verdict.what == nullptr;
    if (code.empty())
        return 0;
    // The program on the heap at exactly its size, so that any read past
    // it is seen.
    std::vector<QmxCode> exact(code.begin(), code.end());
    exact.shrink_to_fit();

    int flags = (options >> 1) & 3;
    int pos = (options >> 3) & 7;
    int shortfall = options >> 6;
    if (options & 1) {
        std::vector<uint16_t> text;
        for (size_t i = 0; i + 1 < size && text.size() < kMaxText; i += 2)
            text.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
        run(exact, text, flags, pos, shortfall, sound);
    } else {
        std::vector<unsigned char> text(data, data + (size < kMaxText ? size : kMaxText));
        run(exact, text, flags, pos, shortfall, sound);
    }
    return 0;
}
