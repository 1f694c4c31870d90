// The check of whole programs: what any script could hand _qmx.compile.
#include "umtest_env.h"

#include "qmxasm.h"

namespace {

std::string verdict(const std::vector<QmxCode> &code, int groups = 0) {
    QmxCheck c = qmx_check_program(code.data(), code.size(), groups);
    return c.what ? std::string(c.what) + " @" + std::to_string(c.at) : "ok";
}

std::string verdict(const Prog &p) { return verdict(p.w); }

TEST(Check, SoundProgramsPass) {
    Body a = [](Prog &p) { p.lit("a"); };
    EXPECT_EQ(verdict(Prog().succeed()), "ok");
    EXPECT_EQ(verdict(Prog().raw({OP_FAIL})), "ok");
    EXPECT_EQ(verdict(Prog().alt({a, a, [](Prog &) {}}).succeed()), "ok");
    EXPECT_EQ(verdict(Prog().loop(0, 65535, true, [](Prog &) {}).succeed()), "ok");
    EXPECT_EQ(verdict(Prog().loop(1, 2, false, [&](Prog &p) { p.alt({a, a}); }).succeed()), "ok");
    EXPECT_EQ(verdict(Prog().look(true, 1, a).succeed()), "ok");
    EXPECT_EQ(verdict(Prog().if_group(99, a, a).succeed()), "ok");
    EXPECT_EQ(verdict(Prog().save(199).raw({OP_BACKREF, 99, OP_BACKREF_FOLD, 0}).succeed()), "ok");
    EXPECT_EQ(verdict(Prog().header(HEADER_HAS_PREFIX | HEADER_WHOLE_LITERAL, 2, {'a', 'b'}, 2).lit("ab").succeed()), "ok");
    EXPECT_EQ(verdict(Prog().header(HEADER_HAS_SET, 1, {}, 0, {OP_CHAR, 'a', OP_CLASS, 4}).lit("a").succeed()), "ok");
    // Unknown class and position codes and set words are defined (they
    // hold nothing), so they pass.
    EXPECT_EQ(verdict(Prog().cls(77).pos(77).set(false, {OP_CHAR, 'a', 99, 98}).succeed()), "ok");
    // A header at the start of a loop body, its prefix claim ending at the
    // loop end.
    EXPECT_EQ(verdict(Prog().loop(0, 65535, true, [](Prog &p) { p.header(HEADER_HAS_PREFIX, 1, {'a'}, 1).lit("a"); }).succeed()),
              "ok");
    // Alternatives end a block: nothing runs on after them.
    EXPECT_EQ(verdict({OP_ALTERNATIVES, 2, OP_SUCCEED, 0}), "ok");
    // Every repeatable item.
    for (std::vector<unsigned> item : std::vector<std::vector<unsigned>>{
             {OP_ANY}, {OP_ANY_NOT_NEWLINE}, {OP_CHAR, 'a'}, {OP_CHAR_FOLD, 'a'}, {OP_NOT_CHAR, 'a'},
             {OP_NOT_CHAR_FOLD, 'a'}, {OP_CLASS, 0}, {OP_SET, 4, OP_CHAR, 'a', 0}, {OP_SET_FOLD, 2, 0}}) {
        Prog p;
        p.raw({OP_REPEAT_ITEM_LAZY, static_cast<unsigned>(item.size() + 4), 0, 65535});
        for (unsigned x : item)
            p.raw({x});
        p.succeed().succeed();
        EXPECT_EQ(verdict(p), "ok") << item[0];
    }
    EXPECT_EQ(verdict(Prog().succeed().w, 100), "ok");
}

TEST(Check, FaultyProgramsAreRefused) {
    struct Case {
        std::vector<QmxCode> code;
        const char *want;
    } cases[] = {
        {{}, "empty program @0"},
        {{8}, "unknown instruction @0"},
        {{OP_CHAR, 'a', 30, OP_SUCCEED}, "unknown instruction @2"},
        {{OP_BITMAP, OP_SUCCEED}, "unknown instruction @0"},
        {{40}, "unknown instruction @0"},
        {{OP_SAVE, 200, OP_SUCCEED}, "mark number out of range @0"},
        {{OP_BACKREF, 100, OP_SUCCEED}, "group number out of range @0"},
        {{OP_BACKREF_FOLD, 65535, OP_SUCCEED}, "group number out of range @0"},
        {{OP_IF_GROUP, 100, 2, OP_SUCCEED}, "group number out of range @0"},
        {{OP_CHAR}, "instruction runs past its block @0"},
        {{OP_CHAR, 'a'}, "code runs past the end of its block @1"},
        {{OP_SAVE, 0}, "code runs past the end of its block @1"},
        // Skip targets: past the program, onto an operand, into the
        // middle of an instruction.
        {{OP_GOTO, 50, OP_SUCCEED}, "skip target is not an instruction of its block @0"},
        {{OP_GOTO, 0, OP_SUCCEED}, "skip target is not an instruction of its block @0"},
        {{OP_GOTO, 2, OP_CHAR, 'a', OP_SUCCEED}, "skip target is not an instruction of its block @0"},
        {{OP_IF_GROUP, 0, 0, OP_SUCCEED}, "skip target is not an instruction of its block @0"},
        {{OP_IF_GROUP, 0, 9, OP_SUCCEED}, "skip target is not an instruction of its block @0"},
        {{OP_SET, 9, OP_CHAR, 'a', 0, OP_SUCCEED}, "skip target outside its block @0"},
        {{OP_SET, 3, OP_CHAR, 'a', 0, OP_SUCCEED}, "set runs past its end @0"},
        {{OP_SET, 3, OP_CHAR_RANGE, 'a', 'b', 0, OP_SUCCEED}, "set runs past its end @0"},
        {{OP_LOOK, 40, 0, OP_SUCCEED, OP_SUCCEED}, "skip target outside its block @0"},
        // A look-around body that runs on past its end.
        {{OP_LOOK, 4, 0, OP_CHAR, 'a', OP_SUCCEED}, "code runs past the end of its block @4"},
        // A jump out of a look-around body into the code after it.
        {{OP_LOOK, 5, 0, OP_GOTO, 2, OP_SUCCEED, OP_SUCCEED}, "skip target is not an instruction of its block @3"},
        // Loops: the loop end must be where the loop says, and only there.
        {{OP_LOOP_END_GREEDY, OP_SUCCEED}, "loop end outside its loop @0"},
        {{OP_LOOP, 5, 0, 65535, OP_CHAR, 'a', OP_SUCCEED}, "loop without its loop end @0"},
        {{OP_LOOP, 40, 0, 65535, OP_LOOP_END_GREEDY, OP_SUCCEED}, "skip target outside its block @0"},
        {{OP_LOOP, 3, 0, 65535, OP_LOOP_END_GREEDY}, "code runs past the end of its block @4"},
        {{OP_GOTO, 5, OP_LOOP, 3, 0, 65535, OP_LOOP_END_GREEDY, OP_SUCCEED}, "skip target is not an instruction of its block @0"},
        {{OP_LOOP, 5, 0, 65535, OP_GOTO, 2, OP_LOOP_END_LAZY, OP_SUCCEED}, "skip target is not an instruction of its block @4"},
        {{OP_LOOP, 4, 0, 65535, OP_LOOP_END_LAZY, OP_LOOP_END_GREEDY, OP_SUCCEED}, "loop end outside its loop @4"},
        // Repeat items must be exactly one single-character instruction.
        {{OP_REPEAT_ITEM_GREEDY, 6, 0, 65535, OP_POSITION, 0, OP_SUCCEED, OP_SUCCEED},
         "repeated item is not one single-character instruction @0"},
        {{OP_REPEAT_ITEM_GREEDY, 4, 0, 65535, OP_SUCCEED, OP_SUCCEED},
         "skip target outside its block @0"},
        {{OP_REPEAT_ITEM_GREEDY, 8, 0, 65535, OP_CHAR, 'a', OP_CHAR, 'b', OP_SUCCEED, OP_SUCCEED},
         "repeated item is not one single-character instruction @0"},
        {{OP_REPEAT_ITEM_LAZY, 7, 0, 65535, OP_CHAR, 'a', OP_FAIL, OP_SUCCEED},
         "repeated item is not one single-character instruction @0"},
        {{OP_REPEAT_ITEM_LAZY, 6, 0, 65535, OP_LOOK, 3, OP_SUCCEED},
         "repeated item is not one single-character instruction @0"},
        {{OP_REPEAT_ITEM_LAZY, 7, 0, 65535, OP_SET, 3, OP_CHAR, 0, OP_SUCCEED},
         "set runs past its end @4"},
        {{OP_REPEAT_ITEM_GREEDY, 6, 0, 65535, OP_CHAR, 'a', OP_SUCCEED}, "code runs past the end of its block @6"},
        // Alternatives: a body that runs on into the next skip word.
        {{OP_ALTERNATIVES, 3, OP_CHAR, 'a', 0, OP_SUCCEED}, "code runs past the end of its block @3"},
        {{OP_ALTERNATIVES, 1, 0, OP_SUCCEED}, "skip target outside its block @1"},
        {{OP_ALTERNATIVES, 30, OP_SUCCEED, 0}, "skip target outside its block @1"},
        {{OP_ALTERNATIVES}, "alternatives run past their block @0"},
        // Headers.
        {{OP_HEADER, 2, 0, OP_SUCCEED}, "header runs past its block @0"},
        {{OP_HEADER, 40, 0, 0, 0, OP_SUCCEED}, "header runs past its block @0"},
        {{OP_HEADER, 8, HEADER_HAS_PREFIX, 0, 0, 3, 0, 'a', OP_SUCCEED}, "header runs past its block @0"},
        {{OP_HEADER, 10, HEADER_HAS_PREFIX, 0, 0, 2, 3, 'a', 'b', 0, 0, OP_CHAR, 'a', OP_CHAR, 'b', OP_SUCCEED},
         "prefix skip longer than the prefix @0"},
        {{OP_HEADER, 10, HEADER_HAS_PREFIX, 0, 0, 2, 0, 'a', 'a', 0, 2, OP_SUCCEED}, "bad prefix overlap table @0"},
        {{OP_HEADER, 10, HEADER_HAS_PREFIX, 0, 0, 2, 2, 'a', 'b', 0, 0, OP_CHAR, 'a', OP_ANY, OP_SUCCEED},
         "prefix skip does not match the code after the header @0"},
        {{OP_HEADER, 6, HEADER_HAS_SET, 0, 0, OP_CHAR, 'a', OP_SUCCEED}, "set runs past its end @0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(verdict(c.code), c.want);
}

TEST(Check, BlockBitmapsAndGroupCounts) {
    std::vector<QmxCode> set = {OP_SET, 0, OP_BLOCK_BITMAP, 1};
    for (int j = 0; j < 128; j++)
        set.push_back(0);
    for (int i = 0; i < 16; i++)
        set.push_back(0xFFFF);
    set.push_back(0);
    set[1] = static_cast<QmxCode>(set.size() - 1);
    set.push_back(OP_SUCCEED);
    EXPECT_EQ(verdict(set), "ok");
    // An index byte that names block 1 of a one-block bitmap.
    set[4 + 100] = 0x0100;
    EXPECT_EQ(verdict(set), "block index names a missing block @0");
    // A block count larger than the words that follow.
    set[4 + 100] = 0;
    set[3] = 2;
    EXPECT_EQ(verdict(set), "set runs past its end @0");

    EXPECT_EQ(verdict({OP_SUCCEED}, -1), "group count out of range @0");
    EXPECT_EQ(verdict({OP_SUCCEED}, 101), "group count out of range @0");
}

// Every word list the check passes runs without touching anything outside
// it: a brute force over all short programs built from a few words.
TEST(Check, EveryShortProgramThatPassesRunsSafely) {
    const QmxCode alphabet[] = {0, 1, 2, 3, 4, 5, 7, 13, 15, 18, 19, 21, 22, 28, 29, 'a'};
    const size_t n = sizeof alphabet / sizeof alphabet[0];
    int passed = 0;
    for (size_t length = 1; length <= 5; length++) {
        size_t total = 1;
        for (size_t i = 0; i < length; i++)
            total *= n;
        for (size_t k = 0; k < total; k++) {
            // On the heap and exactly as long as the program, so that the
            // sanitizer sees any read past it.
            QmxCode *code = new QmxCode[length];
            size_t x = k;
            for (size_t i = 0; i < length; i++, x /= n)
                code[i] = alphabet[x % n];
            if (qmx_check_program(code, length, 0).what == nullptr) {
                passed++;
                for (const char *text : {"", "a", "aab"}) {
                    QmxState st;
                    qmx_state_setup(&st, text, static_cast<int>(strlen(text)), 1, 0, INT_MAX, 0);
                    qmx_state_set_program(&st, code, length);
                    EXPECT_GE(qmx_match(&st, code), 0);
                    st.start = st.beginning;
                    EXPECT_GE(qmx_search(&st, code), 0);
                    qmx_state_release(&st);
                }
            }
            delete[] code;
        }
    }
    EXPECT_GT(passed, 100);
}

}  // namespace
