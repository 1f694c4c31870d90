// The QMX engine alone over a large text: counts the non-overlapping
// matches of a hand-assembled program, as findall would, and prints the
// count and the time taken. Build and run:
//   g++ -m32 -O2 -std=gnu++20 -Iinclude -I. bench/qmx_engine.cpp -o build/qmxbench \
//       -Wl,--whole-archive build/libumbrixcore.a -Wl,--no-whole-archive \
//       -lpth -lreadline -lgdbm -lz -lbz2 -lcrypt -ldl -lm
//   build/qmxbench make /tmp/words.txt          (writes the 10 MB text)
//   build/qmxbench literal|class|backtrack /tmp/words.txt
// The Perl twins of the three searches are in bench/README.md.
#include "Umbrix.h"
#include "tests/capi/_qmx/qmxasm.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void make_text(const char *path) {
    static const char *words[] = {"the", "matching", "of", "fabulous", "running", "text", "42",
                                  "engine", "sing", "1999", "pattern", "ring", "a", "x7"};
    std::string text;
    unsigned seed = 1;
    int column = 0;
    while (text.size() < 10u << 20) {
        seed = seed * 1103515245u + 12345u;
        const char *w = words[(seed >> 16) % (sizeof words / sizeof words[0])];
        text += w;
        column += static_cast<int>(strlen(w)) + 1;
        if (column > 70) {
            text += '\n';
            column = 0;
        } else {
            text += ' ';
        }
    }
    FILE *f = fopen(path, "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

Prog program(const std::string &name) {
    if (name == "literal")  // fabulous
        return Prog()
            .header(HEADER_HAS_PREFIX | HEADER_WHOLE_LITERAL, 8,
                    {'f', 'a', 'b', 'u', 'l', 'o', 'u', 's'}, 8)
            .lit("fabulous")
            .succeed();
    if (name == "class")  // [0-9]+
        return Prog()
            .header(HEADER_HAS_SET, 1, {}, 0, {OP_CLASS, CLASS_DIGIT})
            .rep(1, QMX_NO_BOUND, true, {OP_CLASS, CLASS_DIGIT})
            .succeed();
    // \b\w+ing\b
    return Prog()
        .header(0, 4)
        .pos(POS_WORD_EDGE)
        .rep(1, QMX_NO_BOUND, true, {OP_CLASS, CLASS_WORD})
        .lit("ing")
        .pos(POS_WORD_EDGE)
        .succeed();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s make|literal|class|backtrack FILE\n", argv[0]);
        return 2;
    }
    if (strcmp(argv[1], "make") == 0) {
        make_text(argv[2]);
        return 0;
    }
    FILE *f = fopen(argv[2], "rb");
    if (f == nullptr) {
        perror(argv[2]);
        return 2;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);

    Prog p = program(argv[1]);
    QmxCheck check = qmx_check_program(p.w.data(), p.w.size(), 0);
    if (check.what != nullptr) {
        fprintf(stderr, "bad program: %s at %zu\n", check.what, check.at);
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    QmxState st;
    qmx_state_setup(&st, text.data(), static_cast<int>(text.size()), 1, 0, INT_MAX, 0);
    qmx_state_set_program(&st, p.w.data(), p.w.size());
    long count = 0;
    while (st.start <= st.end) {
        qmx_state_reset(&st);
        int r = qmx_search(&st, p.w.data());
        if (r <= 0)
            break;
        count++;
        st.start = st.current == st.start ? static_cast<const char *>(st.current) + 1 : st.current;
    }
    qmx_state_release(&st);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%ld matches in %.3f s\n", count, seconds);
    return 0;
}
