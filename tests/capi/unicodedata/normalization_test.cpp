// The four normalization forms against the conformance file of the
// Unicode 3.2.0 data (data/unicode-3.2.0/NormalizationTest.txt).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "umtest_env.h"

namespace {

using Units = std::u16string;

// One data line of the file. The line number serves failure messages, and each column is a
// sequence of code points, often more than one.
struct Line {
    int number;
    bool part1;
    std::vector<unsigned> cols[5];
};

std::vector<Line> read_tests() {
    // A file that cannot be opened gives an empty list and no error here; the count of lines in
    // the first test catches that.
    std::ifstream in(UM_SOURCE_ROOT "/data/unicode-3.2.0/NormalizationTest.txt");
    std::vector<Line> lines;
    std::string line, part;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '@') {
            // Only the word before the first space is kept, so "@Part1" compares equal whatever
            // follows it. The part applies to the lines after it until the next such heading.
            part = line.substr(0, line.find(' '));
            continue;
        }
        Line t{number, part == "@Part1", {}};
        std::istringstream fields(line);
        for (auto &col : t.cols) {
            std::string field, item;
            // Five reads take the five columns; whatever follows the fifth semicolon is left
            // unread.
            std::getline(fields, field, ';');
            std::istringstream items(field);
            while (items >> item)
                col.push_back(std::stoul(item, nullptr, 16));
        }
        lines.push_back(t);
    }
    return lines;
}

// Code points as 16-bit units (surrogate pairs past U+FFFF).
Units units(const std::vector<unsigned> &cps) {
    Units u;
    for (unsigned c : cps) {
        if (c > 0xFFFF) {
            // U+2F800 has the offset 0x1F800, which gives 0xD87E and then 0xDC00.
            u += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            u += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            u += static_cast<char16_t>(c);
        }
    }
    return u;
}

// One character past U+FFFF in any column rules out the whole line, since the columns serve as
// expected results for each other.
bool all_bmp(const Line &t) {
    for (const auto &col : t.cols)
        for (unsigned c : col)
            if (c > 0xFFFF)
                return false;
    return true;
}

class Normalizer {
public:
    // The function is looked up once and held for all calls. A failure is recorded with EXPECT
    // because gtest's ASSERT macros cannot return from a constructor.
    Normalizer() {
        UmRef mod(UmImport_ImportModule("unicodedata"));
        if (mod)
            fn_.reset(UmObject_GetAttrString(mod.get(), "normalize"));
        EXPECT_TRUE(fn_) << um_take_error();
    }
    Units operator()(const char *form, const Units &in) {
        std::vector<Um_UNICODE> v(in.begin(), in.end());
        UmRef u(UmUnicode_FromUnicode(v.data(), static_cast<int>(v.size())));
        UmRef r(UmObject_CallFunction(fn_.get(), const_cast<char *>("sO"), form, u.get()));
        if (!r || !UmUnicode_Check(r.get())) {
            // The failure is recorded here, and the marker text lets the caller's comparison go on
            // without a null object.
            ADD_FAILURE() << form << ": " << um_take_error();
            return u"<error>";
        }
        const Um_UNICODE *p = UmUnicode_AS_UNICODE(r.get());
        return Units(p, p + UmUnicode_GET_SIZE(r.get()));
    }

private:
    UmRef fn_;
};

// Hex text such as "0041 030A" shows differences that combining marks would hide in print. The
// buffer needs six bytes at most: a space, four digits and the terminator.
std::string hex(const Units &u) {
    std::string s;
    char buf[8];
    for (char16_t c : u) {
        snprintf(buf, sizeof buf, s.empty() ? "%04X" : " %04X", static_cast<unsigned>(c));
        s += buf;
    }
    return s;
}

TEST(Normalization, ConformanceLinesOfTheSixteenBitRange) {
    Normalizer normalize;
    std::vector<Line> tests = read_tests();
    // A missing or shortened file would otherwise let the test pass with few or no lines checked.
    ASSERT_EQ(tests.size(), 16992u);
    int checked = 0;
    for (const Line &t : tests) {
        if (!all_bmp(t))
            continue;
        checked++;
        Units c[5];
        for (int i = 0; i < 5; i++)
            c[i] = units(t.cols[i]);
        // NFC: c2 == NFC(c1..c3), c4 == NFC(c4, c5); NFD: c3 == NFD(c1..c3),
        // c5 == NFD(c4, c5); NFKC: c4 == NFKC(all); NFKD: c5 == NFKD(all).
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE("line " + std::to_string(t.number) + ", column " + std::to_string(i + 1));
            // The array counts from 0 while the rules above count from 1, so c[1] is c2 and c[3]
            // is c4.
            EXPECT_EQ(hex(normalize("NFC", c[i])), hex(i < 3 ? c[1] : c[3]));
            EXPECT_EQ(hex(normalize("NFD", c[i])), hex(i < 3 ? c[2] : c[4]));
            EXPECT_EQ(hex(normalize("NFKC", c[i])), hex(c[3]));
            EXPECT_EQ(hex(normalize("NFKD", c[i])), hex(c[4]));
        }
        // Stopping after the first failing line keeps one fault from producing thousands of
        // messages.
        if (::testing::Test::HasFailure())
            return;
    }
    // The 1616 lines left out are those the surrogate pair test takes, so together the two tests
    // cover the file.
    EXPECT_EQ(checked, 16992 - 1616);
}

TEST(Normalization, CharactersNotListedAreTheirOwnNormalForm) {
    Normalizer normalize;
    // One flag for each 16-bit value, set when the value stands alone in the first column of a
    // Part1 line.
    std::vector<bool> listed(0x10000, false);
    for (const Line &t : read_tests())
        if (t.part1 && t.cols[0].size() == 1 && t.cols[0][0] <= 0xFFFF)
            listed[t.cols[0][0]] = true;
    // Surrogates are included as single units and must also come back unchanged.
    for (unsigned c = 0; c < 0x10000; c++) {
        if (listed[c])
            continue;
        Units u(1, static_cast<char16_t>(c));
        for (const char *form : {"NFC", "NFD", "NFKC", "NFKD"})
            ASSERT_EQ(normalize(form, u), u) << form << " of U+" << hex(u);
    }
}

// Normalization works on 16-bit units and leaves a surrogate pair as it
// is, so the lines with characters past U+FFFF cannot give the listed
// forms. Their pairs come back unchanged and, having no combining class,
// split the text: each run of other units is normalized on its own.
TEST(Normalization, SurrogatePairsComeBackUnchanged) {
    Normalizer normalize;
    int lines = 0;
    for (const Line &t : read_tests()) {
        if (all_bmp(t))
            continue;
        lines++;
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE("line " + std::to_string(t.number) + ", column " + std::to_string(i + 1));
            Units c = units(t.cols[i]);
            for (const char *form : {"NFC", "NFD", "NFKC", "NFKD"}) {
                // The expected text is built piece by piece: pairs are copied, and the units
                // between them are collected in run and normalized apart.
                Units expected, run;
                for (size_t k = 0; k < c.size(); k++) {
                    // The check on k + 1 keeps a high surrogate at the very end from being taken
                    // as a pair.
                    if (c[k] >= 0xD800 && c[k] < 0xDC00 && k + 1 < c.size()) {
                        if (!run.empty())
                            expected += normalize(form, run);
                        // Without this the units before one pair would be added again at the next.
                        run.clear();
                        expected += c.substr(k, 2);
                        // This steps over the second half of the pair; the loop's own increment
                        // passes the first.
                        k++;
                    } else {
                        run += c[k];
                    }
                }
                // Units after the last pair have no pair to trigger their normalization, so they
                // are added here.
                if (!run.empty())
                    expected += normalize(form, run);
                EXPECT_EQ(hex(normalize(form, c)), hex(expected)) << form;
            }
        }
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_EQ(lines, 1616);
}

}  // namespace

