// The character-type tables against UnicodeData.txt 3.2.0, for every code
// unit.
#include <cmath>
#include <fstream>
#include <sstream>

#include "unicode_support.h"

namespace {

// Reads the Unicode database text file into one entry per 16-bit code unit, then derives from each
// entry what the type functions should answer and compares the two. database builds the table on
// first use and returns the same one afterwards; fields and fraction parse its lines and numbers.
// The walk stops early after 20 mismatches. Two smaller tests pin the table sizes and a set of
// fixed code points, which do not depend on the parsed file.
struct Entry {
    bool assigned = false;
    std::string category, bidi, decimal, digit, numeric;
    unsigned upper = 0, lower = 0, title = 0;  // 0: none
};

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ';'))
        f.push_back(item);
    // getline gives no item for an empty field after the last semicolon, so short lines are padded
    // to keep f[14] valid.
    while (f.size() < 15)
        f.push_back("");
    return f;
}

// The 16-bit part of the database, ranges (<..., First> .. <..., Last>)
// expanded.
const std::vector<Entry> &database() {
    static std::vector<Entry> db;
    if (!db.empty())
        return db;
    // Code units without a line in the file keep the default entry, with assigned false.
    db.resize(0x10000);
    std::ifstream in(std::string(UM_SOURCE_ROOT) + "/data/unicode-3.2.0/UnicodeData.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    unsigned first = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f = fields(line);
        unsigned code = std::stoul(f[0], nullptr, 16);
        // Lines come in ascending code order, so the first one above FFFF ends the 16-bit part.
        if (code > 0xFFFF)
            break;
        if (f[1].find(", First>") != std::string::npos) {
            first = code;
            continue;
        }
        // A Last line fills the whole range from the stored start, so 9FA5 after 4E00 covers both
        // ends and all between; an ordinary line covers just its own code.
        unsigned from = f[1].find(", Last>") != std::string::npos ? first : code;
        for (unsigned c = from; c <= code; c++) {
            Entry &e = db[c];
            e.assigned = true;
            e.category = f[2];
            e.bidi = f[4];
            e.decimal = f[6];
            e.digit = f[7];
            e.numeric = f[8];
            e.upper = f[12].empty() ? 0 : std::stoul(f[12], nullptr, 16);
            e.lower = f[13].empty() ? 0 : std::stoul(f[13], nullptr, 16);
            e.title = f[14].empty() ? 0 : std::stoul(f[14], nullptr, 16);
        }
    }
    return db;
}

double fraction(const std::string &text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos)
        return std::stod(text);
    // For 1/2 the slash is at index 1, and 1 divided by 2 gives 0.5.
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// Code points with a numeric value in the database that the type's table
// does not give (they have no digit value either).
bool numeric_excluded(unsigned c) {
    // The first range includes U+0F33, whose database value is -1/2; leaving it out lets the walk
    // take numeric >= 0 as the sign that a value exists.
    return (c >= 0x0F2A && c <= 0x0F33) || (c >= 0x24EB && c <= 0x24F4) || c == 0x24FE ||
           (c >= 0x3192 && c <= 0x3195) || (c >= 0x3220 && c <= 0x3229) ||
           (c >= 0x3251 && c <= 0x325F) || (c >= 0x32B1 && c <= 0x32BF);
}

TEST(UnicodeCtype, TablesHaveTheExpectedShape) {
    EXPECT_EQ(_UmUnicode_TypeRecordCount, 125);
    EXPECT_EQ(_UmUnicode_TypeBlockCount, 49);
    const UmUnicodeTypeRecord &zero = _UmUnicode_TypeRecords[0];
    EXPECT_EQ(zero.flags | zero.upper | zero.lower | zero.title | zero.decimal | zero.digit, 0);
}

TEST(UnicodeCtype, EveryCodeUnitAgreesWithTheDatabase) {
    const std::vector<Entry> &db = database();
    int mismatches = 0;
    // c is wider than 16 bits, so it can pass FFFF and end the loop.
    for (unsigned c = 0; c <= 0xFFFF && mismatches < 20; c++) {
        const Entry &e = db[c];
        const Um_UNICODE ch = static_cast<Um_UNICODE>(c);
        const std::string &cat = e.category;
        const bool alpha = cat == "Lu" || cat == "Ll" || cat == "Lt" || cat == "Lm" || cat == "Lo";
        const bool space = cat == "Zs" || e.bidi == "WS" || e.bidi == "B" || e.bidi == "S";
        const bool linebreak = e.bidi == "B" || cat == "Zl" || cat == "Zp";
        const unsigned upper = e.upper ? e.upper : c;
        const unsigned lower = e.lower ? e.lower : c;
        // A title mapping that is absent or the code itself defers to upper.
        const unsigned title = (e.title && e.title != c) ? e.title : upper;
        // -1 stands for no value, since 0 is a real digit value.
        const int decimal = e.decimal.empty() ? -1 : std::stoi(e.decimal);
        const int digit = e.digit.empty() ? -1 : std::stoi(e.digit);
        double numeric = -1.0;
        if (!e.numeric.empty() && !numeric_excluded(c))
            numeric = fraction(e.numeric);

        // The predicates are compared with bools, so a true answer must be exactly 1. The
        // tolerance allows for rounding in fractions such as 1/3.
        bool ok = _UmUnicode_IsAlpha(ch) == alpha && _UmUnicode_IsLowercase(ch) == (cat == "Ll") &&
                  _UmUnicode_IsUppercase(ch) == (cat == "Lu") &&
                  _UmUnicode_IsTitlecase(ch) == (cat == "Lt") &&
                  _UmUnicode_IsWhitespace(ch) == space && _UmUnicode_IsLinebreak(ch) == linebreak &&
                  _UmUnicode_ToUppercase(ch) == upper && _UmUnicode_ToLowercase(ch) == lower &&
                  _UmUnicode_ToTitlecase(ch) == title && _UmUnicode_ToDecimalDigit(ch) == decimal &&
                  _UmUnicode_IsDecimalDigit(ch) == (decimal >= 0) &&
                  _UmUnicode_ToDigit(ch) == digit && _UmUnicode_IsDigit(ch) == (digit >= 0) &&
                  std::fabs(_UmUnicode_ToNumeric(ch) - numeric) < 1e-12 &&
                  _UmUnicode_IsNumeric(ch) == (numeric >= 0);
        // Unassigned code points use record 0: no properties at all.
        if (!e.assigned)
            ok = ok && _UmUnicode_GetTypeRecord(ch) == &_UmUnicode_TypeRecords[0];
        else
            ok = ok && _UmUnicode_GetTypeRecord(ch) != &_UmUnicode_TypeRecords[0];
        if (!ok) {
            ADD_FAILURE() << "code point " << std::hex << c << " (" << cat << ")";
            mismatches++;
        }
    }
}

TEST(UnicodeCtype, CasesTheDatabaseWalkCannotShow) {
    // Title case of the digraph letters, where the stored title delta is 0.
    EXPECT_EQ(_UmUnicode_ToTitlecase(0x01C5), 0x01C4);
    EXPECT_EQ(_UmUnicode_ToTitlecase(0x01C6), 0x01C5);
    EXPECT_EQ(_UmUnicode_ToUppercase(0x0131), 0x0049);
    EXPECT_EQ(_UmUnicode_ToLowercase(0x0130), 0x0069);
    EXPECT_EQ(_UmUnicode_ToNumeric(0x00BD), 0.5);
    EXPECT_EQ(_UmUnicode_ToNumeric(0x2460), 1.0);  // from its digit value
    EXPECT_FALSE(_UmUnicode_IsDecimalDigit(0x2460));
    EXPECT_EQ(_UmUnicode_ToNumeric(0x0041), -1.0);
    EXPECT_FALSE(_UmUnicode_IsNumeric(0x3220));
    EXPECT_TRUE(_UmUnicode_IsUppercase(0x10A0));
    EXPECT_EQ(_UmUnicode_ToLowercase(0x10A0), 0x10A0);
    // U+001F has bidi class S, which counts as space but not as a line break.
    EXPECT_TRUE(_UmUnicode_IsWhitespace(0x001F));
    EXPECT_FALSE(_UmUnicode_IsLinebreak(0x001F));
    EXPECT_EQ(_UmUnicode_GetTypeRecord(0x0378), &_UmUnicode_TypeRecords[0]);
    // U+0000 is an assigned control character, so unlike U+0378 it does not share record 0.
    EXPECT_EQ(_UmUnicode_GetTypeRecord(0x0000), &_UmUnicode_TypeRecords[1]);
}

}  // namespace
