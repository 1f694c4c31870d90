// The old regex engine at the C level: the byte-code the peephole pass
// leaves, the first-byte map, the checks of corrupted programs, and long
// patterns on a small machine stack.
#include "umtest_env.h"

#include "Modules/regexpr.hpp"

#include <pthread.h>
#include <cstring>
#include <string>

namespace {

struct Program {
    regex_program prog;
    unsigned char map[256];
    const char *error;
    explicit Program(const std::string &pattern, int syntax = 0) {
        regex_set_syntax(syntax);
        memset(&prog, 0, sizeof prog);
        prog.first_map = map;
        error = regex_compile(reinterpret_cast<const unsigned char *>(pattern.data()),
                              static_cast<int>(pattern.size()), &prog);
        regex_set_syntax(0);
    }
    ~Program() { free(prog.code); }
    // The opcodes in order (operands skipped).
    std::string opcodes() const {
        std::string out;
        for (int pc = 0; pc < prog.code_length;) {
            unsigned char op = prog.code[pc];
            out += static_cast<char>('A' + op);
            pc += op == Cchar_set ? 33
                  : (op == Cliteral || (op >= Cgroup_open && op <= Cbackref) || op == Cclass || op == Cnot_class) ? 2
                  : (op >= Cjump && op <= Cdummy_failure_jump) || op == Crepeat1 ? 3
                                                                                  : 1;
        }
        return out;
    }
    int search(const std::string &s) {
        return regex_search(&prog, reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()), 0,
                            static_cast<int>(s.size()), nullptr);
    }
};

// The opcode letters: A Cstop, E Cliteral, K Cloop_jump, J Cjump, L
// Cfailure_jump, M Crefresh, N Cdummy, W Crepeat1, G/H group open/close.
TEST(Peephole, LoopsByWhatFollowsThem) {
    EXPECT_EQ(Program("a*b").opcodes(), "LEWEA");      // a run of a, then b
    EXPECT_EQ(Program("a*a").opcodes(), "LEJEA");      // a may be needed after the run
    EXPECT_EQ(Program("\\(ab\\)*c").opcodes(), "LGEEHMEA");
    EXPECT_EQ(Program("a+b").opcodes(), "NLEWEA");
    EXPECT_EQ(Program("\\w*\\W").opcodes(), "LUJVA");  // class bodies stay plain jumps
    EXPECT_EQ(Program("a?b").opcodes(), "LEEA");
    EXPECT_EQ(Program("a\\|b").opcodes(), "LEJEA");
}

TEST(FirstMap, BytesEmptinessAndAnchors) {
    Program alt("a\\|b*c");
    regex_compile_first_map(&alt.prog);
    ASSERT_TRUE(alt.prog.first_map_ready);
    EXPECT_TRUE(alt.map['a'] && alt.map['b'] && alt.map['c']);
    EXPECT_FALSE(alt.map['d']);
    EXPECT_EQ(alt.prog.empty_match, 0);
    Program star("a*");
    regex_compile_first_map(&star.prog);
    EXPECT_EQ(star.prog.empty_match, 1);
    Program end("a*$");
    regex_compile_first_map(&end.prog);
    EXPECT_EQ(end.prog.empty_match, 2);
    EXPECT_TRUE(end.map['\n']);
    Program line("^a");
    regex_compile_first_map(&line.prog);
    EXPECT_EQ(line.prog.start_anchor, 1);
    Program buffer("\\`a");
    regex_compile_first_map(&buffer.prog);
    EXPECT_EQ(buffer.prog.start_anchor, 2);
    EXPECT_EQ(buffer.search("xa"), -1);
    EXPECT_EQ(Program("^b").search("ab\nb"), 3);
}

// Corrupted byte-code: every jump is checked, unknown opcodes refused.
TEST(Matcher, CorruptedProgramsAreReportedNotFollowed) {
    struct Case {
        std::vector<unsigned char> code;
        const char *message;
    } cases[] = {
        {{Cjump, 0x40, 0, Cstop}, "SystemError: Regex VM jump out of bounds (Cjump)"},
        {{Cfailure_jump, 0xF0, 0xFF, Cstop}, "SystemError: Regex VM jump out of bounds (Cfailure_jump)"},
        {{Cdummy_failure_jump, 0x40, 0, Cfailure_jump, 0, 0, Cstop},
         "SystemError: Regex VM jump out of bounds (Cdummy_failure_jump code)"},
        {{Cdummy_failure_jump, 3, 0, Cfailure_jump, 0x40, 0, Cstop},
         "SystemError: Regex VM jump out of bounds (Cdummy_failure_jump failuredest)"},
        {{Crepeat1, 0x40, 0, Cstop}, "SystemError: Regex VM jump out of bounds (Crepeat1)"},
        {{Crepeat1, 0, 0, Cstop}, "SystemError: Unknown regex opcode: memory corrupted?"},
        {{99}, "SystemError: Unknown regex opcode: memory corrupted?"},
    };
    for (Case &c : cases) {
        regex_program prog;
        memset(&prog, 0, sizeof prog);
        prog.code = c.code.data();
        prog.code_length = static_cast<int>(c.code.size());
        prog.group_count = 1;
        EXPECT_EQ(regex_match(&prog, reinterpret_cast<const unsigned char *>("ab"), 2, 0, nullptr), -2);
        EXPECT_EQ(um_take_error(), c.message);
    }
}

struct Deep {
    int searched = -100, after_loop = -100, compiled = 0;
};

void *deep_patterns(void *arg) {
    Deep *d = static_cast<Deep *>(arg);
    std::string optional;
    for (int i = 0; i < 50000; i++)
        optional += "a?";
    Program p(optional + "b");
    d->compiled = p.error == nullptr;
    d->searched = p.search("xxxaaab");
    Program q("b*" + optional + "c");
    d->after_loop = q.error == nullptr ? q.search("xbbaac") : -50;
    return nullptr;
}

// Patterns of 50,000 optional items: the first-byte map (in search, and
// for the loop in the peephole pass) walks them with a heap stack, so a
// thread with a 256 KB machine stack is enough.
TEST(Matcher, FiftyThousandOptionalItemsOnASmallStack) {
    Deep d;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, deep_patterns, &d), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(d.compiled, 1);
    EXPECT_EQ(d.searched, 3);
    EXPECT_EQ(d.after_loop, 1);
}

}  // namespace
