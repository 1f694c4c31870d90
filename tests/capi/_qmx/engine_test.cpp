// The QMX matcher over hand-assembled programs, on 8-bit and 16-bit
// subjects.
#include "umtest_env.h"

#include "qmxasm.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Matches (or searches) on both widths; the 16-bit run must agree with the
// 8-bit one, whose outcome is returned.
Outcome both(const Prog &p, const std::string &s, bool search, int flags = 0, int pos = 0,
             int endpos = INT_MAX) {
    QmxCheck c = qmx_check_program(p.w.data(), p.w.size(), 9);
    EXPECT_EQ(c.what, nullptr) << "word " << c.at;
    Outcome a = run_program<char>(p.w, s, search, flags, pos, endpos);
    Outcome b = run_program<char16_t>(p.w, widen(s), search, flags, pos, endpos);
    EXPECT_EQ(a.status, b.status) << s;
    EXPECT_EQ(a.start, b.start) << s;
    EXPECT_EQ(a.end, b.end) << s;
    EXPECT_EQ(a.groups, b.groups) << s;
    EXPECT_EQ(a.lastindex, b.lastindex) << s;
    return a;
}

// Status and end of an anchored match on both widths, as "status:end".
std::string m(const Prog &p, const std::string &s, int flags = 0, int pos = 0, int endpos = INT_MAX) {
    Outcome o = both(p, s, false, flags, pos, endpos);
    return std::to_string(o.status) + ":" + std::to_string(o.end);
}

Body L(const std::string &s) {
    return [s](Prog &p) { p.lit(s); };
}

using Pair = std::pair<int, int>;
const Pair unset{-1, -1};

TEST(Literals, CharactersAndAny) {
    EXPECT_EQ(m(Prog().lit("abc").succeed(), "abcd"), "1:3");
    EXPECT_EQ(m(Prog().lit("abc").succeed(), "abx"), "0:-1");
    EXPECT_EQ(m(Prog().lit("abc").succeed(), "ab"), "0:-1");
    EXPECT_EQ(m(Prog().raw({OP_NOT_CHAR, 'a'}).succeed(), "b"), "1:1");
    EXPECT_EQ(m(Prog().raw({OP_NOT_CHAR, 'a'}).succeed(), "a"), "0:-1");
    EXPECT_EQ(m(Prog().raw({OP_NOT_CHAR, 'a'}).succeed(), ""), "0:-1");
    EXPECT_EQ(m(Prog().raw({OP_ANY}).succeed(), "\n"), "1:1");
    EXPECT_EQ(m(Prog().raw({OP_ANY_NOT_NEWLINE}).succeed(), "\n"), "0:-1");
    EXPECT_EQ(m(Prog().raw({OP_ANY_NOT_NEWLINE}).succeed(), "\r"), "1:1");
    EXPECT_EQ(m(Prog().raw({OP_ANY}).succeed(), ""), "0:-1");
    EXPECT_EQ(m(Prog().raw({OP_FAIL}), "a"), "0:-1");
    EXPECT_EQ(m(Prog().succeed(), ""), "1:0");

    // A code above 255 only ever matches 16-bit text.
    Prog smile = Prog().ch(0x263A).succeed();
    EXPECT_EQ(run_program<char16_t>(smile.w, u"\u263A", false).status, 1);
    EXPECT_EQ(run_program<char>(smile.w, std::string("\x3A"), false).status, 0);
    EXPECT_EQ(run_program<char>(smile.w, std::string("\x3A"), true).status, 0);
}

TEST(Sets, Membership) {
    const QmxCode x = 'x';
    std::vector<QmxCode> bitmap = {OP_BITMAP};
    for (int i = 0; i < 16; i++)
        bitmap.push_back(i == (x >> 4) ? static_cast<QmxCode>(1u << (x & 15)) : 0);
    bitmap.push_back(0);

    // Two blocks: high byte 1 uses block 1 (holding 0x141), every other
    // high byte block 0 (holding 'a').
    std::vector<QmxCode> blocks = {OP_BLOCK_BITMAP, 2};
    for (int j = 0; j < 128; j++)
        blocks.push_back(j == 0 ? 0x0100 : 0);
    for (int b = 0; b < 2; b++)
        for (int i = 0; i < 16; i++) {
            unsigned low = b == 0 ? 'a' : 0x41;
            blocks.push_back(i == static_cast<int>(low >> 4) ? static_cast<QmxCode>(1u << (low & 15)) : 0);
        }
    blocks.push_back(0);

    struct Case {
        std::vector<QmxCode> items;
        unsigned ch;
        int held;
    } cases[] = {
        {{0}, 'a', 0},
        {{OP_INVERT, 0}, 'a', 1},
        {{OP_INVERT, 0}, 0x1234, 1},
        {{OP_CHAR, 'a', 0}, 'a', 1},
        {{OP_CHAR, 'a', 0}, 'b', 0},
        {{OP_INVERT, OP_CHAR, 'a', 0}, 'a', 0},
        {{OP_INVERT, OP_CHAR, 'a', 0}, 'b', 1},
        {{OP_INVERT, OP_INVERT, OP_CHAR, 'a', 0}, 'a', 1},
        {{OP_INVERT, OP_INVERT, OP_CHAR, 'a', 0}, 'b', 0},
        // The answer follows the inversions before the deciding item.
        {{OP_CHAR, 'a', OP_INVERT, OP_CHAR, 'b', 0}, 'a', 1},
        {{OP_CHAR, 'a', OP_INVERT, OP_CHAR, 'b', 0}, 'b', 0},
        {{OP_CHAR, 'a', OP_INVERT, OP_CHAR, 'b', 0}, 'c', 1},
        {{OP_CHAR_RANGE, 'a', 'f', 0}, 'c', 1},
        {{OP_CHAR_RANGE, 'a', 'f', 0}, 'f', 1},
        {{OP_CHAR_RANGE, 'a', 'f', 0}, 'g', 0},
        {{OP_CHAR_RANGE, 0x100, 0xFFFF, 0}, 0xFFFF, 1},
        {{OP_CLASS, CLASS_DIGIT, 0}, '5', 1},
        {{OP_CLASS, CLASS_DIGIT, 0}, 0x665, 0},
        {bitmap, 'x', 1},
        {bitmap, 'y', 0},
        {bitmap, 0x178, 0},
        {blocks, 'a', 1},
        {blocks, 0x141, 1},
        {blocks, 0x161, 0},
        {blocks, 0x241, 0},
        {blocks, 0x261, 1},
        // A word that is no set item ends the test: not held, whatever
        // the inversions.
        {{OP_INVERT, 99, 0}, 'a', 0},
        {{OP_CHAR, 'b', OP_SUCCEED, OP_CHAR, 'a', 0}, 'a', 0},
    };
    for (const Case &c : cases) {
        const QmxCode *end = c.items.data() + c.items.size();
        EXPECT_EQ(qmx_set_contains(c.items.data(), end, c.ch), c.held) << c.ch;
        EXPECT_EQ(qmx_uset_contains(c.items.data(), end, c.ch), c.held) << c.ch;
    }
    // Items that run past the program are an error, not a read beyond it.
    QmxCode cut[] = {OP_CHAR_RANGE, 'a'};
    EXPECT_EQ(qmx_set_contains(cut, cut + 2, 'z'), QMX_ERROR_BOUNDS);
    QmxCode open[] = {OP_CHAR, 'a'};
    EXPECT_EQ(qmx_set_contains(open, open + 2, 'z'), QMX_ERROR_BOUNDS);

    // In a program, in 8-bit text too; the block index byte 0 is used.
    Prog p;
    p.raw({OP_SET, static_cast<unsigned>(blocks.size() + 1)});
    for (QmxCode w : blocks)
        p.raw({w});
    p.succeed();
    EXPECT_EQ(m(p, "a"), "1:1");
    EXPECT_EQ(m(p, "b"), "0:-1");
    EXPECT_EQ(run_program<char16_t>(p.w, u"\u0141", false).status, 1);

    // The folded set tests the folded character.
    EXPECT_EQ(m(Prog().set(true, {OP_CHAR, 'a'}).succeed(), "A"), "1:1");
    EXPECT_EQ(m(Prog().set(false, {OP_CHAR, 'a'}).succeed(), "A"), "0:-1");
    EXPECT_EQ(m(Prog().set(false, {OP_INVERT}).succeed(), ""), "0:-1");
}

TEST(Classes, CodesAndTheirEdges) {
    struct Case {
        unsigned code, ch;
        int in;
    } cases[] = {
        {CLASS_DIGIT, '7', 1},          {CLASS_DIGIT, 'a', 0},
        {CLASS_DIGIT, 0x663, 0},        {CLASS_NOT_DIGIT, 0x80, 1},
        {CLASS_NOT_DIGIT, 0x663, 1},    {CLASS_NOT_DIGIT, '0', 0},
        {CLASS_SPACE, ' ', 1},          {CLASS_SPACE, '\t', 1},
        {CLASS_SPACE, '\r', 1},         {CLASS_SPACE, 0x0B, 1},
        {CLASS_SPACE, 0x1C, 0},         {CLASS_SPACE, 0xA0, 0},
        {CLASS_NOT_SPACE, 0xA0, 1},     {CLASS_NOT_SPACE, 0x2028, 1},
        {CLASS_WORD, '_', 1},           {CLASS_WORD, 'Z', 1},
        {CLASS_WORD, '-', 0},           {CLASS_WORD, 0xE9, 0},
        {CLASS_WORD, 0x3B1, 0},         {CLASS_NOT_WORD, 0xE9, 1},
        {CLASS_LINEBREAK, '\n', 1},     {CLASS_LINEBREAK, '\r', 0},
        {CLASS_LINEBREAK, 0x2028, 0},   {CLASS_NOT_LINEBREAK, '\r', 1},
        {CLASS_LOCALE_WORD, '_', 1},    {CLASS_LOCALE_WORD, 'q', 1},
        {CLASS_LOCALE_WORD, 0x3B1, 0},  {CLASS_LOCALE_NOT_WORD, '.', 1},
        {CLASS_UNICODE_DIGIT, 0x663, 1}, {CLASS_UNICODE_DIGIT, 0xB2, 1},
        {CLASS_UNICODE_NOT_DIGIT, 'x', 1}, {CLASS_UNICODE_SPACE, 0xA0, 1},
        {CLASS_UNICODE_SPACE, 0x2028, 1}, {CLASS_UNICODE_NOT_SPACE, 'x', 1},
        {CLASS_UNICODE_WORD, 0xE9, 1},  {CLASS_UNICODE_WORD, 0x3B1, 1},
        {CLASS_UNICODE_WORD, 0x663, 1}, {CLASS_UNICODE_WORD, 0xBD, 1},
        {CLASS_UNICODE_WORD, '_', 1},   {CLASS_UNICODE_WORD, '-', 0},
        {CLASS_UNICODE_NOT_WORD, '-', 1}, {CLASS_UNICODE_LINEBREAK, '\r', 1},
        {CLASS_UNICODE_LINEBREAK, 0x2028, 1}, {CLASS_UNICODE_LINEBREAK, ' ', 0},
        {CLASS_UNICODE_NOT_LINEBREAK, ' ', 1},
        {18, 'a', 0},                   {18, 0xFFFF, 0},
        {500, ' ', 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmx_in_class(c.code, c.ch), c.in) << "class " << c.code << " char " << c.ch;

    // Through the matcher, in 16-bit text: 'é' is outside the ASCII word
    // class and inside the Unicode one.
    Prog ascii_word = Prog().cls(CLASS_WORD).succeed();
    Prog unicode_word = Prog().cls(CLASS_UNICODE_WORD).succeed();
    EXPECT_EQ(run_program<char16_t>(ascii_word.w, u"\u00e9", false).status, 0);
    EXPECT_EQ(run_program<char16_t>(unicode_word.w, u"\u00e9", false).status, 1);
    EXPECT_EQ(run_program<char>(unicode_word.w, std::string("\xe9"), false).status, 1);
}

TEST(Folding, ThreeModes) {
    EXPECT_EQ(qmx_fold_ascii('A'), 'a');
    EXPECT_EQ(qmx_fold_ascii('['), '[');
    EXPECT_EQ(qmx_fold_ascii(0xC0), 0xC0u);
    EXPECT_EQ(qmx_fold_unicode(0xC0), 0xE0u);
    EXPECT_EQ(qmx_fold_unicode(0x100), 0x101u);
    EXPECT_EQ(qmx_fold_unicode(0x391), 0x3B1u);
    EXPECT_EQ(qmx_fold_locale('A'), 'a');
    EXPECT_EQ(qmx_fold_locale(0x100), 0x100u);
    EXPECT_EQ(qmx_fold_locale(0x141), 0x141u);
    EXPECT_EQ(qmx_fold_for_flags(0), &qmx_fold_ascii);
    EXPECT_EQ(qmx_fold_for_flags(QMX_FLAG_UNICODE), &qmx_fold_unicode);
    EXPECT_EQ(qmx_fold_for_flags(QMX_FLAG_LOCALE), &qmx_fold_locale);
    EXPECT_EQ(qmx_fold_for_flags(QMX_FLAG_LOCALE | QMX_FLAG_UNICODE), &qmx_fold_locale);
    EXPECT_EQ(qmx_fold_for_flags(~(QMX_FLAG_LOCALE | QMX_FLAG_UNICODE)), &qmx_fold_ascii);

    // Single instructions fold both sides.
    for (int flags : {0, QMX_FLAG_LOCALE, QMX_FLAG_UNICODE}) {
        EXPECT_EQ(m(Prog().raw({OP_CHAR_FOLD, 'a'}).succeed(), "A", flags), "1:1");
        EXPECT_EQ(m(Prog().raw({OP_CHAR_FOLD, 'A'}).succeed(), "a", flags), "1:1");
        EXPECT_EQ(m(Prog().raw({OP_NOT_CHAR_FOLD, 'a'}).succeed(), "A", flags), "0:-1");
        EXPECT_EQ(m(Prog().raw({OP_NOT_CHAR_FOLD, 'a'}).succeed(), "b", flags), "1:1");
    }
    Prog agrave = Prog().raw({OP_CHAR_FOLD, 0xE0}).succeed();
    EXPECT_EQ(run_program<char16_t>(agrave.w, u"\u00c0", false, QMX_FLAG_UNICODE).status, 1);
    EXPECT_EQ(run_program<char16_t>(agrave.w, u"\u00c0", false, 0).status, 0);
    Prog alpha = Prog().raw({OP_CHAR_FOLD, 0x3B1}).succeed();
    EXPECT_EQ(run_program<char16_t>(alpha.w, u"\u0391", false, QMX_FLAG_UNICODE).status, 1);
    EXPECT_EQ(run_program<char16_t>(alpha.w, u"\u0391", false, QMX_FLAG_LOCALE).status, 0);

    // The repeat counter compares fold(ch) with the operand as stored: the
    // compiler stores it folded, and an unfolded one never matches.
    EXPECT_EQ(m(Prog().rep(0, QMX_NO_BOUND, true, {OP_CHAR_FOLD, 'a'}).succeed(), "aAab"), "1:3");
    EXPECT_EQ(m(Prog().rep(0, QMX_NO_BOUND, true, {OP_CHAR_FOLD, 'A'}).succeed(), "aAab"), "1:0");
    EXPECT_EQ(m(Prog().rep(0, QMX_NO_BOUND, true, {OP_NOT_CHAR_FOLD, 'b'}).succeed(), "aABb"), "1:2");
}

TEST(Positions, CodesAtTheirEdges) {
    struct Case {
        unsigned code;
        const char *text;
        int at, endpos, holds;
    } cases[] = {
        // The beginning is the subject's first character, not pos.
        {POS_START, "ab", 0, INT_MAX, 1},
        {POS_START, "ab", 1, INT_MAX, 0},
        {POS_TEXT_START, "ab", 1, INT_MAX, 0},
        {POS_LINE_START, "a\nb", 2, INT_MAX, 1},
        {POS_LINE_START, "a\nb", 1, INT_MAX, 0},
        {POS_LINE_START, "a\rb", 2, INT_MAX, 0},
        {POS_WORD_EDGE, "ab", 0, INT_MAX, 1},
        {POS_WORD_EDGE, "ab", 1, INT_MAX, 0},
        {POS_WORD_EDGE, "ab", 2, INT_MAX, 1},
        {POS_WORD_EDGE, "a b", 1, INT_MAX, 1},
        {POS_WORD_EDGE, "", 0, INT_MAX, 0},
        {POS_NOT_WORD_EDGE, "", 0, INT_MAX, 0},
        {POS_NOT_WORD_EDGE, "ab", 1, INT_MAX, 1},
        {POS_NOT_WORD_EDGE, "a  b", 2, INT_MAX, 1},
        // The end is endpos: a word ends there.
        {POS_WORD_EDGE, "abc", 2, 2, 1},
        // Beginning = end (endpos 0) is the empty subject for these.
        {POS_WORD_EDGE, "ab", 0, 0, 0},
        {POS_END, "a\n", 1, INT_MAX, 1},
        {POS_END, "a\n", 2, INT_MAX, 1},
        {POS_END, "a\nb", 1, INT_MAX, 0},
        {POS_END, "a\n\n", 1, INT_MAX, 0},
        {POS_END, "ab", 1, 1, 1},
        {POS_LINE_END, "a\nb", 1, INT_MAX, 1},
        {POS_LINE_END, "a\nb", 0, INT_MAX, 0},
        {POS_LINE_END, "ab", 2, INT_MAX, 1},
        {POS_TEXT_END, "a\n", 1, INT_MAX, 0},
        {POS_TEXT_END, "a\n", 2, INT_MAX, 1},
        {POS_LOCALE_WORD_EDGE, "a.", 1, INT_MAX, 1},
        {POS_LOCALE_NOT_WORD_EDGE, "a.", 1, INT_MAX, 0},
        {POS_UNICODE_WORD_EDGE, "a.", 1, INT_MAX, 1},
        {POS_UNICODE_NOT_WORD_EDGE, "ab", 1, INT_MAX, 1},
        {12, "", 0, INT_MAX, 0},
        {12, "a", 0, INT_MAX, 0},
    };
    for (const Case &c : cases) {
        Prog p = Prog().pos(c.code).succeed();
        Outcome o = both(p, c.text, false, 0, c.at, c.endpos);
        EXPECT_EQ(o.status, c.holds) << "code " << c.code << " in \"" << c.text << "\" at " << c.at;
    }
    // 'é' is a word character only for the Unicode edge.
    Prog ascii_edge = Prog().pos(POS_WORD_EDGE).succeed();
    Prog unicode_edge = Prog().pos(POS_UNICODE_WORD_EDGE).succeed();
    EXPECT_EQ(run_program<char16_t>(ascii_edge.w, u"\u00e9", false).status, 0);
    EXPECT_EQ(run_program<char16_t>(unicode_edge.w, u"\u00e9", false).status, 1);
}

TEST(Groups, MarksLastindexAndBackReferences) {
    Prog ab = Prog().group(1, L("a")).group(2, L("b")).succeed();
    Outcome o = both(ab, "ab", false);
    EXPECT_EQ(o.groups[0], Pair(0, 1));
    EXPECT_EQ(o.groups[1], Pair(1, 2));
    EXPECT_EQ(o.groups[2], unset);
    EXPECT_EQ(o.lastindex, 2);

    // Group 1 around group 2: the last group closed is the outer one.
    Prog nested = Prog().group(1, [](Prog &p) { p.group(2, L("a")); }).succeed();
    EXPECT_EQ(both(nested, "a", false).lastindex, 1);

    // A failed alternative leaves marks 2 and 3 behind; OP_SAVE 4 after it
    // unsets every mark between the restored lastmark and 4.
    Prog stale = Prog()
                     .alt({[](Prog &p) { p.group(2, L("x")).raw({OP_FAIL}); },
                           [](Prog &p) { p.lit("x").save(4).save(5); }})
                     .succeed();
    o = both(stale, "x", false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.groups[1], unset);
    EXPECT_EQ(o.groups[2], Pair(1, 1));

    // (a+)b\1
    Prog backref = Prog()
                       .group(1, [](Prog &p) { p.rep(1, QMX_NO_BOUND, true, {OP_CHAR, 'a'}); })
                       .lit("b")
                       .raw({OP_BACKREF, 0})
                       .succeed();
    EXPECT_EQ(m(backref, "aabaa"), "1:5");
    EXPECT_EQ(m(backref, "aaba"), "0:-1");
    EXPECT_EQ(m(backref, "abaa"), "1:3");
    EXPECT_EQ(m(backref, "abA"), "0:-1");
    Prog folded = Prog().group(1, L("a")).raw({OP_BACKREF_FOLD, 0}).succeed();
    EXPECT_EQ(m(folded, "aA"), "1:2");
    // A group that has not matched fails; an empty one matches nothing.
    EXPECT_EQ(m(Prog().raw({OP_BACKREF, 1}).lit("x").succeed(), "x"), "0:-1");
    EXPECT_EQ(m(Prog().group(1, [](Prog &) {}).raw({OP_BACKREF, 0}).lit("x").succeed(), "x"), "1:1");
    // A back-reference that runs past the end of the slice fails.
    EXPECT_EQ(m(Prog().group(1, L("ab")).raw({OP_BACKREF, 0}).succeed(), "aba"), "0:-1");
    EXPECT_EQ(m(Prog().group(1, L("ab")).raw({OP_BACKREF, 0}).succeed(), "abab", 0, 0, 3), "0:-1");

    // (a)?(?(1)b|c): the else target counts from the group word.
    Prog cond = Prog()
                    .loop(0, 1, true, [](Prog &p) { p.group(1, L("a")); })
                    .if_group(0, L("b"), L("c"))
                    .succeed();
    EXPECT_EQ(m(cond, "ab"), "1:2");
    EXPECT_EQ(m(cond, "c"), "1:1");
    EXPECT_EQ(m(cond, "ac"), "0:-1");
    EXPECT_EQ(m(cond, "b"), "0:-1");
}

TEST(Repeats, SingleItems) {
    const unsigned inf = QMX_NO_BOUND;
    struct Case {
        Prog prog;
        const char *text;
        const char *want;
    } cases[] = {
        {Prog().rep(0, inf, true, {OP_CHAR, 'a'}).succeed(), "aaab", "1:3"},
        // The continuation starts with a character: positions where it
        // cannot match are skipped.
        {Prog().rep(0, inf, true, {OP_CHAR, 'a'}).lit("ab").succeed(), "aaab", "1:4"},
        {Prog().rep(0, inf, true, {OP_ANY}).lit("b").succeed(), "abcbd", "1:4"},
        {Prog().rep(0, inf, true, {OP_ANY}).lit("x").succeed(), "abcbd", "0:-1"},
        {Prog().rep(2, inf, true, {OP_ANY}).lit("a").succeed(), "aab", "0:-1"},
        {Prog().rep(1, inf, true, {OP_ANY}).lit("a").succeed(), "aab", "1:2"},
        {Prog().rep(0, inf, true, {OP_ANY}).cls(CLASS_DIGIT).succeed(), "a1b2c", "1:4"},
        {Prog().rep(0, inf, true, {OP_ANY}).cls(CLASS_DIGIT).succeed(), "abc", "0:-1"},
        {Prog().rep(2, 3, true, {OP_CHAR, 'a'}).succeed(), "aaaa", "1:3"},
        {Prog().rep(2, 3, true, {OP_CHAR, 'a'}).succeed(), "a", "0:-1"},
        {Prog().rep(3, inf, true, {OP_CHAR, 'a'}).succeed(), "aa", "0:-1"},
        {Prog().rep(0, inf, true, {OP_ANY_NOT_NEWLINE}).succeed(), "ab\ncd", "1:2"},
        {Prog().rep(0, inf, true, {OP_NOT_CHAR, 'c'}).succeed(), "abcd", "1:2"},
        {Prog().rep(0, inf, true, {OP_CLASS, CLASS_WORD}).succeed(), "ab_1 x", "1:4"},
        {Prog().rep(0, inf, true, {OP_SET, 5, OP_CHAR_RANGE, 'a', 'b', 0}).lit("c").succeed(), "abbac", "1:5"},
        {Prog().rep(0, inf, true, {OP_SET_FOLD, 4, OP_CHAR, 'a', 0}).succeed(), "aAa", "1:3"},
        {Prog().rep(0, inf, false, {OP_CHAR, 'a'}).lit("b").succeed(), "aaab", "1:4"},
        {Prog().rep(0, inf, false, {OP_CHAR, 'a'}).lit("a").succeed(), "aaa", "1:1"},
        {Prog().rep(0, inf, false, {OP_ANY}).succeed(), "aaa", "1:0"},
        {Prog().rep(2, inf, false, {OP_ANY}).succeed(), "aaa", "1:2"},
        {Prog().rep(1, 2, false, {OP_CHAR, 'a'}).lit("b").succeed(), "aaab", "0:-1"},
        {Prog().rep(1, 3, false, {OP_CHAR, 'a'}).lit("b").succeed(), "aaab", "1:4"},
        {Prog().rep(0, inf, false, {OP_CHAR, 'a'}).lit("b").succeed(), "aac", "0:-1"},
        {Prog().rep(4, inf, false, {OP_CHAR, 'a'}).succeed(), "aaa", "0:-1"},
        // An item that cannot repeat zero times at the end of the text.
        {Prog().rep(0, inf, true, {OP_CHAR, 'a'}).succeed(), "", "1:0"},
        {Prog().rep(1, inf, true, {OP_CHAR, 'a'}).succeed(), "", "0:-1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(m(c.prog, c.text), c.want) << c.text;

    // Marks set in a failed continuation are forgotten (lastmark restored).
    Prog marks = Prog().rep(0, inf, true, {OP_ANY}).group(1, L("b")).lit("c").succeed();
    Outcome o = both(marks, "abcb", false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.groups[0], Pair(1, 2));
}

TEST(Repeats, LoopsOfGroups) {
    const unsigned inf = QMX_NO_BOUND;
    Body ab = L("ab");
    struct Case {
        Prog prog;
        const char *text;
        const char *want;
    } cases[] = {
        {Prog().loop(0, inf, true, ab).succeed(), "ababa", "1:4"},
        {Prog().loop(0, inf, false, ab).succeed(), "ababa", "1:0"},
        {Prog().loop(0, inf, false, ab).lit("c").succeed(), "ababc", "1:5"},
        {Prog().loop(0, inf, true, ab).lit("abc").succeed(), "ababc", "1:5"},
        {Prog().loop(2, 2, true, ab).succeed(), "ababab", "1:4"},
        {Prog().loop(2, inf, true, ab).succeed(), "ababab", "1:6"},
        {Prog().loop(2, 3, true, ab).succeed(), "abababab", "1:6"},
        {Prog().loop(2, 3, false, ab).succeed(), "abababab", "1:4"},
        {Prog().loop(2, 3, false, ab).lit("x").succeed(), "abababx", "1:7"},
        {Prog().loop(2, 3, false, ab).lit("x").succeed(), "ababababx", "0:-1"},
        {Prog().loop(3, inf, true, ab).succeed(), "abab", "0:-1"},
        {Prog().loop(1, inf, true, [](Prog &p) { p.alt({L("a"), L("b")}); }).lit("c").succeed(), "abbac", "1:5"},
        {Prog().loop(0, inf, true, [](Prog &p) { p.alt({L("a"), L("ab")}); }).lit("c").succeed(), "abac", "1:4"},
        // Bodies that can match nothing: the loop stops instead of
        // repeating for ever.
        {Prog().loop(0, inf, true, [](Prog &p) { p.rep(0, inf, true, {OP_CHAR, 'a'}); }).lit("b").succeed(), "aab", "1:3"},
        {Prog().loop(0, inf, true, [](Prog &) {}).lit("b").succeed(), "b", "1:1"},
        {Prog().loop(3, inf, true, [](Prog &) {}).lit("b").succeed(), "b", "1:1"},
        {Prog().loop(0, inf, false, [](Prog &p) { p.alt({L("a"), [](Prog &) {}}); }).lit("b").succeed(), "aab", "1:3"},
        {Prog().loop(0, inf, false, [](Prog &) {}).lit("b").succeed(), "b", "1:1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(m(c.prog, c.text), c.want) << c.text;

    // ((a)|b)+ over "ab": the second repetition's failed first branch set
    // mark 2 again; the marks saved in the loop bring group 2 back.
    Prog inner = Prog()
                     .loop(1, inf, true,
                           [](Prog &p) { p.group(1, [](Prog &q) { q.alt({[](Prog &r) { r.group(2, L("a")); }, L("b")}); }); })
                     .succeed();
    Outcome o = both(inner, "ab", false);
    EXPECT_EQ(o.end, 2);
    EXPECT_EQ(o.groups[0], Pair(1, 2));
    EXPECT_EQ(o.groups[1], Pair(0, 1));

    // (a|(b))*c: the greedy loop end restores group 2 when a repetition fails.
    Prog restore = Prog()
                       .loop(0, inf, true, [](Prog &p) { p.alt({L("a"), [](Prog &q) { q.group(2, L("b")); }}); })
                       .lit("c")
                       .succeed();
    o = both(restore, "abac", false);
    EXPECT_EQ(o.end, 4);
    EXPECT_EQ(o.groups[1], Pair(1, 2));
}

// A lazy loop around a body that can match nothing, whose continuation
// fails: it must fail, without filling the stack.
TEST(Repeats, LazyLoopOverAnEmptyBodyFails) {
    Prog p = Prog()
                 .loop(0, QMX_NO_BOUND, false, [](Prog &q) { q.rep(0, QMX_NO_BOUND, true, {OP_CHAR, 'a'}); })
                 .lit("x")
                 .succeed();
    EXPECT_EQ(m(p, "aab"), "0:-1");
    EXPECT_EQ(both(p, "aab", true).status, 0);
    Prog q = Prog().loop(0, QMX_NO_BOUND, false, [](Prog &) {}).lit("x").succeed();
    EXPECT_EQ(both(q, std::string(1000, 'y'), true).status, 0);
}

TEST(Looks, AheadAndBehind) {
    EXPECT_EQ(m(Prog().look(false, 0, L("a")).lit("a").succeed(), "a"), "1:1");
    EXPECT_EQ(m(Prog().look(false, 0, L("b")).lit("a").succeed(), "a"), "0:-1");
    EXPECT_EQ(m(Prog().look(true, 0, L("a")).raw({OP_ANY}).succeed(), "a"), "0:-1");
    EXPECT_EQ(m(Prog().look(true, 0, L("a")).raw({OP_ANY}).succeed(), "b"), "1:1");
    // Behind: the body starts `back` characters before the position.
    EXPECT_EQ(m(Prog().look(false, 1, L("a")).lit("b").succeed(), "ab", 0, 1), "1:2");
    EXPECT_EQ(m(Prog().look(false, 1, L("x")).lit("b").succeed(), "ab", 0, 1), "0:-1");
    EXPECT_EQ(m(Prog().look(true, 1, L("a")).lit("b").succeed(), "ab", 0, 1), "0:-1");
    // At the start of the subject the look-behind fails, its negation holds.
    EXPECT_EQ(m(Prog().look(false, 1, L("a")).succeed(), "a"), "0:-1");
    EXPECT_EQ(m(Prog().look(true, 1, L("a")).succeed(), "a"), "1:0");
    // The start of the subject, not pos, is the limit.
    EXPECT_EQ(m(Prog().look(false, 2, L("ab")).succeed(), "abc", 0, 2), "1:2");
    // Marks set inside a look-ahead are kept.
    Outcome o = both(Prog().look(false, 0, [](Prog &p) { p.group(1, L("a")); }).lit("a").succeed(), "a", false);
    EXPECT_EQ(o.groups[0], Pair(0, 1));
}

// Plain programs and programs with a header describing them must find the
// same matches at every start position.
TEST(Search, HeaderPathsAgreeWithThePlainSearch) {
    using W = std::vector<unsigned>;
    Body set_cd = [](Prog &p) { p.set(false, {OP_CHAR, 'c', OP_CHAR, 'd'}); };
    struct Variant {
        const char *name;
        Prog plain, fast;
    } variants[] = {
        {"whole literal", Prog().lit("aab").succeed(),
         Prog().header(HEADER_HAS_PREFIX | HEADER_WHOLE_LITERAL, 3, W{'a', 'a', 'b'}, 3).lit("aab").succeed()},
        {"prefix, all skipped", Prog().lit("aab").succeed(),
         Prog().header(HEADER_HAS_PREFIX, 3, W{'a', 'a', 'b'}, 3).lit("aab").succeed()},
        {"prefix, none skipped", Prog().lit("abab").succeed(),
         Prog().header(HEADER_HAS_PREFIX, 4, W{'a', 'b', 'a', 'b'}, 0).lit("abab").succeed()},
        {"prefix then more", [&] { Prog p; p.lit("ab"); set_cd(p); return p.succeed(); }(),
         [&] { Prog p; p.header(HEADER_HAS_PREFIX, 3, W{'a', 'b'}, 2).lit("ab"); set_cd(p); return p.succeed(); }()},
        {"prefix, groups", Prog().group(1, L("aa")).lit("b").succeed(),
         Prog().header(HEADER_HAS_PREFIX, 3, W{'a', 'a', 'b'}, 0).group(1, L("aa")).lit("b").succeed()},
        {"charset", Prog().set(false, {OP_CHAR, 'x', OP_CHAR, 'y'}).lit("z").succeed(),
         Prog().header(HEADER_HAS_SET, 2, {}, 0, {OP_CHAR, 'x', OP_CHAR, 'y'})
             .set(false, {OP_CHAR, 'x', OP_CHAR, 'y'})
             .lit("z")
             .succeed()},
        // The leading-character scan against the general one.
        {"leading character", Prog().set(false, {OP_CHAR, 'b'}).rep(0, QMX_NO_BOUND, true, {OP_CHAR, 'a'}).lit("c").succeed(),
         Prog().lit("b").rep(0, QMX_NO_BOUND, true, {OP_CHAR, 'a'}).lit("c").succeed()},
        {"minimum length", Prog().rep(3, QMX_NO_BOUND, true, {OP_CHAR, 'a'}).succeed(),
         Prog().header(0, 3).rep(3, QMX_NO_BOUND, true, {OP_CHAR, 'a'}).succeed()},
    };
    unsigned seed = 12345;
    for (int round = 0; round < 60; round++) {
        std::string text;
        int length = round % 17;
        for (int i = 0; i < length; i++) {
            seed = seed * 1103515245u + 12345u;
            text.push_back("aabbcdxyz"[(seed >> 16) % 9]);
        }
        for (const Variant &v : variants)
            for (int pos = 0; pos <= length + 1; pos++)
                for (int endpos : {length, length - 1}) {
                    Outcome a = both(v.plain, text, true, 0, pos, endpos);
                    Outcome b = both(v.fast, text, true, 0, pos, endpos);
                    ASSERT_EQ(a.status, b.status) << v.name << " in " << text << " from " << pos;
                    EXPECT_EQ(a.start, b.start) << v.name << " in " << text << " from " << pos;
                    EXPECT_EQ(a.end, b.end) << v.name << " in " << text << " from " << pos;
                    EXPECT_EQ(a.groups, b.groups) << v.name << " in " << text;
                }
    }
}

TEST(Search, StartPositionsAndFastPathRules) {
    // Without a header every position up to the end is tried.
    Prog at_end = Prog().pos(POS_TEXT_END).succeed();
    Outcome o = both(at_end, "abc", true);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.start, 3);
    // pos beyond endpos: nothing is tried.
    EXPECT_EQ(both(Prog().succeed(), "abc", true, 0, 3, 1).status, 0);
    EXPECT_EQ(both(Prog().succeed(), "abc", false, 0, 3, 1).status, 1);

    // With min 5 and four characters, only the first two positions are
    // tried: a look-behind of two never gets its chance.
    Body behind2 = [](Prog &p) { p.look(false, 2, [](Prog &q) { q.raw({OP_ANY, OP_ANY}); }); };
    Prog plain;
    behind2(plain);
    plain.succeed();
    Prog with_min;
    with_min.header(0, 5);
    behind2(with_min);
    with_min.succeed();
    EXPECT_EQ(both(plain, "abcd", true).start, 2);
    EXPECT_EQ(both(with_min, "abcd", true).status, 0);
    EXPECT_EQ(both(with_min, "abcdef", true).start, 2);
    // An empty slice: the one position is tried once.
    Prog min_empty = Prog().header(0, 5).succeed();
    o = both(min_empty, "", true);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.start, 0);

    // The header's minimum applies when the program is matched whole.
    EXPECT_EQ(m(Prog().header(0, 2).succeed(), "a"), "0:-1");
    EXPECT_EQ(m(Prog().header(0, 2).succeed(), "ab"), "1:0");
    // ... and at the start of any sub-program: here an alternative.
    Prog alt_min = Prog().alt({[](Prog &p) { p.header(0, 3).lit("a"); }, L("ab")}).succeed();
    EXPECT_EQ(m(alt_min, "ab"), "1:2");
    EXPECT_EQ(m(alt_min, "abc"), "1:1");

    // A one-character prefix is not scanned for: the search goes by the
    // program's leading character (this header lies about it on purpose).
    Prog liar = Prog().header(HEADER_HAS_PREFIX | HEADER_WHOLE_LITERAL, 1, {'x'}, 0).lit("y").succeed();
    Outcome l = run_program<char>(liar.w, std::string("xy"), true);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.start, 1);
    // With two characters the prefix scan decides.
    Prog liar2 = Prog().header(HEADER_HAS_PREFIX | HEADER_WHOLE_LITERAL, 2, {'x', 'y'}, 0).lit("zz").succeed();
    // The match is taken to end k (here 0) characters into the prefix.
    l = run_program<char>(liar2.w, std::string("zzxy"), true);
    EXPECT_EQ(l.start, 2);
    EXPECT_EQ(l.end, 2);
}

// An empty subject may come without storage (a null address, as an empty
// vector or buffer gives it): every search path and the matcher step and
// compare positions from a valid address, and give what an empty text
// gives.
TEST(Search, EmptySubjectWithoutStorage) {
    using W = std::vector<unsigned>;
    const std::pair<Prog, int> programs[] = {
        {Prog().succeed(), 1},
        {Prog().rep(0, QMX_NO_BOUND, true, {OP_ANY}).pos(POS_TEXT_END).succeed(), 1},
        {Prog().lit("a").succeed(), 0},
        {Prog().set(false, {OP_CHAR, 'x'}).succeed(), 0},
        {Prog().header(HEADER_HAS_PREFIX, 2, W{'a', 'b'}, 2).lit("ab").succeed(), 0},
        {Prog().header(HEADER_HAS_SET, 1, {}, 0, {OP_CHAR, 'x'}).set(false, {OP_CHAR, 'x'}).succeed(), 0},
        {Prog().header(0, 3).rep(3, QMX_NO_BOUND, true, {OP_ANY}).succeed(), 0},
        {Prog().look(true, 1, [](Prog &p) { p.raw({OP_ANY}); }).succeed(), 1},
    };
    for (const auto &[prog, matched] : programs) {
        for (int charsize : {1, 2}) {
            for (bool search : {false, true}) {
                QmxState st;
                qmx_state_setup(&st, nullptr, 0, charsize, 0, INT_MAX, 0);
                qmx_state_set_program(&st, prog.w.data(), prog.w.size());
                EXPECT_NE(st.beginning, nullptr);
                int r = charsize == 1 ? (search ? qmx_search(&st, prog.w.data()) : qmx_match(&st, prog.w.data()))
                                      : (search ? qmx_usearch(&st, prog.w.data()) : qmx_umatch(&st, prog.w.data()));
                EXPECT_EQ(r, matched) << "charsize " << charsize << (search ? ", search" : ", match");
                if (r == 1) {
                    EXPECT_EQ(st.start, st.beginning);
                    EXPECT_EQ(st.current, st.beginning);
                }
                qmx_state_release(&st);
            }
        }
    }
}

TEST(CountRun, LimitsAndItems) {
    std::string text = "aaAab\nxyz";
    auto count = [&](std::vector<QmxCode> item, int max, int from = 0, int endpos = INT_MAX, int flags = 0) {
        item.push_back(OP_SUCCEED);
        QmxState st;
        qmx_state_setup(&st, text.data(), static_cast<int>(text.size()), 1, from, endpos, flags);
        qmx_state_set_program(&st, item.data(), item.size());
        int n8 = qmx_count_run(&st, item.data(), max);
        qmx_state_release(&st);
        std::u16string wide = widen(text);
        qmx_state_setup(&st, wide.data(), static_cast<int>(wide.size()), 2, from, endpos, flags);
        qmx_state_set_program(&st, item.data(), item.size());
        int n16 = qmx_ucount_run(&st, item.data(), max);
        qmx_state_release(&st);
        EXPECT_EQ(n8, n16);
        return n8;
    };
    EXPECT_EQ(count({OP_ANY}, 65535), 9);
    EXPECT_EQ(count({OP_ANY}, 65535, 3), 6);
    EXPECT_EQ(count({OP_ANY}, 4), 4);
    EXPECT_EQ(count({OP_ANY}, 65535, 2, 5), 3);
    EXPECT_EQ(count({OP_ANY}, 65535, 9), 0);
    EXPECT_EQ(count({OP_ANY}, 0), 0);
    EXPECT_EQ(count({OP_ANY_NOT_NEWLINE}, 65535), 5);
    EXPECT_EQ(count({OP_CHAR, 'a'}, 65535), 2);
    EXPECT_EQ(count({OP_CHAR_FOLD, 'a'}, 65535), 4);
    EXPECT_EQ(count({OP_CHAR_FOLD, 'a'}, 3), 3);
    EXPECT_EQ(count({OP_NOT_CHAR, '\n'}, 65535), 5);
    EXPECT_EQ(count({OP_NOT_CHAR_FOLD, 'b'}, 65535), 4);
    EXPECT_EQ(count({OP_CLASS, CLASS_WORD}, 65535), 5);
    EXPECT_EQ(count({OP_SET, 4, OP_CHAR, 'a', 0}, 65535), 2);
    EXPECT_EQ(count({OP_SET_FOLD, 4, OP_CHAR, 'a', 0}, 65535), 4);
    // Another item is run as a program of its own.
    EXPECT_EQ(count({OP_POSITION, POS_START, OP_ANY}, 65535), 1);
}

// Runs `fn` on a thread with a small machine stack.
void on_small_stack(void (*fn)(void *), void *arg) {
    struct Call {
        void (*fn)(void *);
        void *arg;
    } call{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void *c) -> void * {
                      Call *call = static_cast<Call *>(c);
                      call->fn(call->arg);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// (a|b)*c over 100,000 characters and a nested repeat that backtracks about
// a million times, on a thread whose stack could not hold one frame per
// step: the matcher keeps its backtracking on the heap.
TEST(Deep, LongLoopsAndHeavyBacktrackingNeedNoMachineStack) {
    struct Result {
        int loop_status = -100, loop_end = -1, backtrack_status = -100;
        size_t stack_size = 0;
    } r;
    on_small_stack(
        [](void *out) {
            Result *r = static_cast<Result *>(out);
            Prog p = Prog()
                         .loop(0, QMX_NO_BOUND, true, [](Prog &q) { q.group(1, [](Prog &g) { g.alt({L("a"), L("b")}); }); })
                         .lit("c")
                         .succeed();
            std::string text;
            for (int i = 0; i < 100000; i++)
                text.push_back(i % 3 ? 'a' : 'b');
            text.push_back('c');
            QmxState st;
            qmx_state_setup(&st, text.data(), static_cast<int>(text.size()), 1, 0, INT_MAX, 0);
            qmx_state_set_program(&st, p.w.data(), p.w.size());
            r->loop_status = qmx_match(&st, p.w.data());
            r->loop_end = static_cast<int>(static_cast<const char *>(st.current) - text.data());
            r->stack_size = st.stack_size;
            qmx_state_release(&st);

            // (?:a+)+b over 21 a's: every way to cut them is tried.
            Prog nested = Prog()
                              .loop(1, QMX_NO_BOUND, true, [](Prog &q) { q.rep(1, QMX_NO_BOUND, true, {OP_CHAR, 'a'}); })
                              .lit("b")
                              .succeed();
            std::string as(21, 'a');
            qmx_state_setup(&st, as.data(), static_cast<int>(as.size()), 1, 0, INT_MAX, 0);
            qmx_state_set_program(&st, nested.w.data(), nested.w.size());
            r->backtrack_status = qmx_match(&st, nested.w.data());
            qmx_state_release(&st);
        },
        &r);
    EXPECT_EQ(r.loop_status, 1);
    EXPECT_EQ(r.loop_end, 100001);
    EXPECT_LT(r.stack_size, 64u << 20);
    EXPECT_EQ(r.backtrack_status, 0);
}

TEST(Errors, ResultCodes) {
    auto status = [](std::vector<QmxCode> code, const char *text = "ab") {
        QmxState st;
        qmx_state_setup(&st, text, static_cast<int>(strlen(text)), 1, 0, INT_MAX, 0);
        qmx_state_set_program(&st, code.data(), code.size());
        int r = qmx_match(&st, code.data());
        EXPECT_EQ(st.repeat_live, nullptr);
        qmx_state_release(&st);
        return r;
    };
    EXPECT_EQ(status({8}), QMX_ERROR_ILLEGAL);
    EXPECT_EQ(status({30}), QMX_ERROR_ILLEGAL);
    EXPECT_EQ(status({OP_INVERT}), QMX_ERROR_ILLEGAL);
    EXPECT_EQ(status({OP_CHAR_RANGE}), QMX_ERROR_ILLEGAL);
    EXPECT_EQ(status({32}), QMX_ERROR_ILLEGAL);
    EXPECT_EQ(status({OP_CHAR, 'a', 99}), QMX_ERROR_ILLEGAL);
    EXPECT_EQ(status({OP_LOOP_END_GREEDY, OP_SUCCEED}), QMX_ERROR_STATE);
    EXPECT_EQ(status({OP_LOOP_END_LAZY, OP_SUCCEED}), QMX_ERROR_STATE);
    // Out of the program: an error, never a read beyond it.
    EXPECT_EQ(status({OP_CHAR}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_CHAR, 'a'}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_GOTO, 40, OP_SUCCEED}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_SAVE, 200, OP_SUCCEED}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_BACKREF, 100, OP_SUCCEED}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_IF_GROUP, 100, 2, OP_SUCCEED}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_SET, 2, OP_CHAR}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_HEADER, 90, 0, 0, 0, OP_SUCCEED}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_LOOK, 3, 0, OP_CHAR}), QMX_ERROR_BOUNDS);
    EXPECT_EQ(status({OP_REPEAT_ITEM_GREEDY, 7, 0, 65535, OP_CHAR}), QMX_ERROR_BOUNDS);
    // An error inside loops gives their records back.
    EXPECT_EQ(status({OP_LOOP, 4, 0, 65535, 8, OP_LOOP_END_GREEDY, OP_SUCCEED}), QMX_ERROR_ILLEGAL);
    EXPECT_EQ(status({OP_LOOP, 9, 0, 65535, OP_LOOP, 4, 0, 65535, 8, OP_LOOP_END_GREEDY, OP_LOOP_END_GREEDY, OP_SUCCEED}),
              QMX_ERROR_ILLEGAL);
    // A repeated item that matches nothing stops the count instead of
    // repeating for ever.
    EXPECT_EQ(status({OP_REPEAT_ITEM_GREEDY, 6, 0, 65535, OP_POSITION, POS_START, OP_SUCCEED, OP_SUCCEED}), 1);

    // The search reports the errors of the fast paths too.
    std::vector<QmxCode> bad_prefix = {OP_HEADER, 6, HEADER_HAS_PREFIX, 0, 0, 9, 0, OP_SUCCEED};
    QmxState st;
    qmx_state_setup(&st, "ab", 2, 1, 0, INT_MAX, 0);
    qmx_state_set_program(&st, bad_prefix.data(), bad_prefix.size());
    EXPECT_EQ(qmx_search(&st, bad_prefix.data()), QMX_ERROR_BOUNDS);
    qmx_state_release(&st);
    // An overlap table that does not shorten the partial match would make
    // the scan stand still.
    std::vector<QmxCode> stuck = {OP_HEADER, 10, HEADER_HAS_PREFIX, 0, 0, 2, 0, 'a', 'b', 1, 0, OP_SUCCEED};
    qmx_state_setup(&st, "ax", 2, 1, 0, INT_MAX, 0);
    qmx_state_set_program(&st, stuck.data(), stuck.size());
    EXPECT_EQ(qmx_search(&st, stuck.data()), QMX_ERROR_BOUNDS);
    qmx_state_release(&st);
}

// In a child whose address space leaves no room for the data stack: the
// match fails with the memory result and the stack is released.
void stack_growth_fails() {
    Prog p = Prog()
                 .loop(0, QMX_NO_BOUND, true, [](Prog &q) { q.group(1, [](Prog &g) { g.alt({L("a"), L("b")}); }); })
                 .lit("c")
                 .succeed();
    std::string text(2000000, 'a');
    QmxState st;
    qmx_state_setup(&st, text.data(), static_cast<int>(text.size()), 1, 0, INT_MAX, 0);
    qmx_state_set_program(&st, p.w.data(), p.w.size());
    um_limit_address_space(16u << 20);
    int r = qmx_match(&st, p.w.data());
    if (r != QMX_ERROR_MEMORY)
        _exit(12);
    if (st.stack != nullptr || st.stack_size != 0 || st.stack_top != 0 || st.repeat_live != nullptr)
        _exit(13);
    qmx_state_release(&st);
    _exit(0);
}

TEST(ErrorsDeathTest, AStackThatCannotGrowIsTheMemoryResult) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#endif
    EXPECT_EXIT(stack_growth_fails(), testing::ExitedWithCode(0), "");
}

}  // namespace
