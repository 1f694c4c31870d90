// Generates the character-type tables of the unicode type from
// UnicodeData.txt: one record per distinct combination of properties and a
// two-level index with blocks of 256 code points, identical blocks shared.
//
//   makeunicodetype UnicodeData.txt OUTPUT.cpp RECORDS BLOCKS
//
// RECORDS and BLOCKS are the counts the tables must come to (records over
// the whole code space, distinct blocks of the 16-bit part); a different
// count fails the build, since it means the data file is not the expected
// version or the rules below changed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr unsigned kMaxCode = 0x110000;
constexpr unsigned kBmp = 0x10000;

struct Record {
    int upper = 0, lower = 0, title = 0;
    int decimal = 0, digit = 0, flags = 0;
    auto key() const { return std::tie(upper, lower, title, decimal, digit, flags); }
    bool operator<(const Record &o) const { return key() < o.key(); }
};

std::vector<std::string> split_fields(const std::string &line) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == ';') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    return f;
}

// (mapping - code) mod 2^16 as a signed 16-bit delta; 0 for no mapping.
int delta(const std::string &field, unsigned code) {
    if (field.empty())
        return 0;
    unsigned m = std::stoul(field, nullptr, 16);
    if (m == code)
        return 0;
    unsigned d = (m - code) & 0xFFFF;
    return d >= 0x8000 ? static_cast<int>(d) - 0x10000 : static_cast<int>(d);
}

Record make_record(const std::vector<std::string> &f, unsigned code) {
    Record r;
    const std::string &cat = f[2];
    const std::string &bidi = f[4];
    if (cat == "Lu" || cat == "Ll" || cat == "Lt" || cat == "Lm" || cat == "Lo")
        r.flags |= 0x01;
    if (!f[6].empty()) {
        r.flags |= 0x02;
        r.decimal = std::stoi(f[6]);
    }
    if (!f[7].empty()) {
        r.flags |= 0x04;
        r.digit = std::stoi(f[7]);
    }
    if (cat == "Ll")
        r.flags |= 0x08;
    if (bidi == "B" || cat == "Zl" || cat == "Zp")
        r.flags |= 0x10;
    if (cat == "Zs" || bidi == "WS" || bidi == "B" || bidi == "S")
        r.flags |= 0x20;
    if (cat == "Lt")
        r.flags |= 0x40;
    if (cat == "Lu")
        r.flags |= 0x80;
    r.upper = delta(f[12], code);
    r.lower = delta(f[13], code);
    r.title = delta(f[14], code);
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s UnicodeData.txt OUTPUT.cpp RECORDS BLOCKS\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "makeunicodetype: cannot read %s\n", argv[1]);
        return 1;
    }
    const int want_records = std::atoi(argv[3]);
    const int want_blocks = std::atoi(argv[4]);

    // Per code point: its properties, or none (unassigned).
    std::vector<int> assigned(kMaxCode, 0);
    std::vector<Record> props(kMaxCode);
    std::string line;
    unsigned range_first = 0;
    bool in_range = false;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> f = split_fields(line);
        if (f.size() < 15) {
            std::fprintf(stderr, "makeunicodetype: short line: %s\n", line.c_str());
            return 1;
        }
        unsigned code = std::stoul(f[0], nullptr, 16);
        if (code >= kMaxCode)
            continue;
        const std::string &name = f[1];
        // Ranges are given as a pair of lines <..., First> and <..., Last>.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ", First>") == 0) {
            range_first = code;
            in_range = true;
            continue;
        }
        unsigned first = code;
        if (in_range && name.size() > 7 && name.compare(name.size() - 7, 7, ", Last>") == 0) {
            first = range_first;
            in_range = false;
        }
        for (unsigned c = first; c <= code; c++) {
            assigned[c] = 1;
            props[c] = make_record(f, c);
        }
    }

    // Record 0 is for unassigned code points; the others are numbered from 1
    // in order of first appearance.
    std::vector<Record> records(1);
    std::map<Record, int> numbers;
    std::vector<int> index(kMaxCode, 0);
    for (unsigned c = 0; c < kMaxCode; c++) {
        if (!assigned[c])
            continue;
        auto it = numbers.find(props[c]);
        if (it == numbers.end()) {
            it = numbers.emplace(props[c], static_cast<int>(records.size())).first;
            records.push_back(props[c]);
        }
        index[c] = it->second;
    }

    // Blocks of the 16-bit code space, identical ones shared.
    std::vector<std::vector<int>> blocks;
    std::map<std::vector<int>, int> block_numbers;
    std::vector<int> index1;
    for (unsigned hi = 0; hi < kBmp >> 8; hi++) {
        std::vector<int> b(index.begin() + (hi << 8), index.begin() + ((hi + 1) << 8));
        auto it = block_numbers.find(b);
        if (it == block_numbers.end()) {
            it = block_numbers.emplace(b, static_cast<int>(blocks.size())).first;
            blocks.push_back(b);
        }
        index1.push_back(it->second);
    }

    if (static_cast<int>(records.size()) != want_records ||
        static_cast<int>(blocks.size()) != want_blocks) {
        std::fprintf(stderr,
                     "makeunicodetype: %zu records and %zu blocks, expected %d and %d\n",
                     records.size(), blocks.size(), want_records, want_blocks);
        return 1;
    }
    if (records.size() > 256 || blocks.size() > 256) {
        std::fprintf(stderr, "makeunicodetype: tables do not fit byte indexes\n");
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by tools/unicodetype from UnicodeData.txt 3.2.0; do not edit.\n"
        << "#include \"unicodeobject.h\"\n\n"
        << "extern \"C\" {\n\n"
        << "const UmUnicodeTypeRecord _UmUnicode_TypeRecords[] = {\n";
    for (const Record &r : records)
        out << "    {" << r.upper << ", " << r.lower << ", " << r.title << ", " << r.decimal
            << ", " << r.digit << ", " << r.flags << "},\n";
    out << "};\n\nconst int _UmUnicode_TypeRecordCount = " << records.size() << ";\n"
        << "const int _UmUnicode_TypeBlockCount = " << blocks.size() << ";\n\n"
        << "const unsigned char _UmUnicode_TypeIndex1[] = {";
    for (size_t i = 0; i < index1.size(); i++)
        out << (i % 16 ? " " : "\n    ") << index1[i] << ",";
    out << "\n};\n\nconst unsigned char _UmUnicode_TypeIndex2[] = {";
    size_t n = 0;
    for (const auto &b : blocks)
        for (int v : b)
            out << (n++ % 16 ? " " : "\n    ") << v << ",";
    out << "\n};\n\n}  // extern \"C\"\n";

    std::ofstream o(argv[2]);
    o << out.str();
    if (!o) {
        std::fprintf(stderr, "makeunicodetype: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
