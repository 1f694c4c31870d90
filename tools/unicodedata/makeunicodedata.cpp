// Generates the tables of the unicodedata module from the Unicode Character
// Database 3.2.0:
//
//   makeunicodedata DATADIR PROPS.h NAMES.h
//
// DATADIR holds UnicodeData.txt, CompositionExclusions.txt and
// EastAsianWidth.txt. PROPS.h gets the property records with their
// two-level index, the decomposition data and the composition tables;
// NAMES.h the character names as a phrasebook over a lexicon of words, the
// index from code point to phrasebook offset and the hash from name to code
// point. Every table size is checked against the counts below, which are
// those of the 3.2.0 data: a different count means the data files are not
// the expected ones or a rule here changed, and fails the build.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

constexpr unsigned kMaxCode = 0x110000;
constexpr int kIndex1Size = kMaxCode >> 8;  // 4352

// The counts the 3.2.0 data must give.
constexpr size_t kPropertyRecords = 213;
constexpr size_t kPropertyBlocks = 69;
constexpr size_t kDecompBlocks = 45;
constexpr size_t kCompPairs = 917;
constexpr size_t kFirstChars = 356, kLastChars = 53;
constexpr size_t kFirstRanges = 193, kLastRanges = 30;
constexpr size_t kStoredNames = 13789;
constexpr size_t kNameHashSize = 16384;
constexpr size_t kPhraseBlocks = 68;
constexpr int kOneByteWords = 231;

// Name tables: the position of a name is the byte stored in the records.
const char *const kCategories[] = {
    "Cn", "Lu", "Ll", "Lt", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs",
    "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn", "Lm", "Lo", "Pc", "Pd",
    "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"};
const char *const kBidirectional[] = {
    "", "L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN",
    "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON"};
const char *const kWidths[] = {"F", "H", "W", "Na", "A", "N"};
const char *const kDecompPrefixes[] = {
    "", "<noBreak>", "<compat>", "<super>", "<fraction>", "<sub>",
    "<font>", "<circle>", "<wide>", "<vertical>", "<square>", "<isolated>",
    "<final>", "<initial>", "<medial>", "<small>", "<narrow>"};

bool fail(const std::string &msg) {
    std::fprintf(stderr, "makeunicodedata: %s\n", msg.c_str());
    return false;
}

template <size_t N>
int index_of(const char *const (&table)[N], const std::string &s) {
    for (size_t i = 0; i < N; i++)
        if (s == table[i])
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> split(const std::string &line, char sep) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    return f;
}

std::string strip(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

struct Char {
    bool listed = false;
    std::string name;  // empty: no stored name
    int category = 0, combining = 0, bidi = 0, mirrored = 0, width = 0;
    int decomp_prefix = 0;
    std::vector<unsigned> decomp;
};

struct Database {
    std::vector<Char> chars = std::vector<Char>(kMaxCode);
    std::set<unsigned> exclusions;
};

bool read_unicode_data(const std::string &path, Database &db) {
    std::ifstream in(path);
    if (!in)
        return fail("cannot read " + path);
    std::string line;
    unsigned range_first = 0;
    bool in_range = false;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> f = split(line, ';');
        if (f.size() < 15)
            return fail("short line: " + line);
        unsigned code = std::stoul(f[0], nullptr, 16);
        if (code >= kMaxCode)
            return fail("code point out of range: " + line);
        Char c;
        c.listed = true;
        const std::string &name = f[1];
        if (name.empty() || name[0] != '<')
            c.name = name;
        c.category = index_of(kCategories, f[2]);
        c.combining = std::stoi(f[3]);
        c.bidi = index_of(kBidirectional, f[4]);
        c.mirrored = f[9] == "Y";
        if (c.category <= 0 || c.bidi <= 0)
            return fail("unknown category or bidirectional class: " + line);
        if (!f[5].empty()) {
            std::istringstream ds(f[5]);
            std::string item;
            while (ds >> item) {
                if (item[0] == '<') {
                    c.decomp_prefix = index_of(kDecompPrefixes, item);
                    if (c.decomp_prefix <= 0)
                        return fail("unknown decomposition tag: " + line);
                } else {
                    c.decomp.push_back(std::stoul(item, nullptr, 16));
                }
            }
        }
        // Ranges come as a pair of lines <..., First> and <..., Last>; every
        // member gets the range's properties and no name.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ", First>") == 0) {
            range_first = code;
            in_range = true;
            continue;
        }
        unsigned first = code;
        if (in_range) {
            if (name.size() < 7 || name.compare(name.size() - 7, 7, ", Last>") != 0)
                return fail("range without its last line: " + line);
            first = range_first;
            in_range = false;
        }
        for (unsigned k = first; k <= code; k++)
            db.chars[k] = c;
    }
    return true;
}

// Calls `take` with each line of the file that is not empty once its
// comment (from '#') is cut off; false when the file cannot be read or
// `take` refuses a line.
template <typename Take>
bool read_lines(const std::string &path, Take take) {
    std::ifstream in(path);
    if (!in)
        return fail("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        line = strip(line.substr(0, line.find('#')));
        if (!line.empty() && !take(line))
            return false;
    }
    return true;
}

// Lines "XXXX;W" or "XXXX..YYYY;W".
bool read_widths(const std::string &path, Database &db) {
    return read_lines(path, [&](const std::string &line) {
        std::vector<std::string> f = split(line, ';');
        if (f.size() != 2)
            return fail("bad width line: " + line);
        std::string range = strip(f[0]);
        int width = index_of(kWidths, strip(f[1]));
        if (width < 0)
            return fail("unknown width: " + line);
        size_t dots = range.find("..");
        unsigned lo = std::stoul(range.substr(0, dots), nullptr, 16);
        unsigned hi = dots == std::string::npos ? lo : std::stoul(range.substr(dots + 2), nullptr, 16);
        if (hi >= kMaxCode || lo > hi)
            return fail("bad width range: " + line);
        for (unsigned k = lo; k <= hi; k++)
            if (db.chars[k].listed)
                db.chars[k].width = width;
        return true;
    });
}

bool read_exclusions(const std::string &path, Database &db) {
    return read_lines(path, [&](const std::string &line) {
        db.exclusions.insert(std::stoul(line, nullptr, 16));
        return true;
    });
}

// Splits `values` (one per code point) into blocks of 256, identical blocks
// stored once: index1 gets the block number of each block of code points.
template <typename T>
std::vector<std::vector<T>> make_blocks(const std::vector<T> &values, std::vector<int> &index1) {
    std::vector<std::vector<T>> blocks;
    std::map<std::vector<T>, int> numbers;
    index1.clear();
    for (int hi = 0; hi < kIndex1Size; hi++) {
        std::vector<T> b(values.begin() + (hi << 8), values.begin() + ((hi + 1) << 8));
        auto it = numbers.find(b);
        if (it == numbers.end()) {
            it = numbers.emplace(b, static_cast<int>(blocks.size())).first;
            blocks.push_back(b);
        }
        index1.push_back(it->second);
    }
    return blocks;
}

class Writer {
public:
    explicit Writer(const char *what) {
        out_ << "// Generated by tools/unicodedata from the Unicode Character Database 3.2.0\n"
             << "// (" << what << "); do not edit.\n\n";
    }
    std::ostringstream &os() { return out_; }

    template <typename T>
    void array(const char *type, const char *name, const std::vector<T> &v) {
        out_ << "static const " << type << " " << name << "[" << v.size() << "] = {";
        for (size_t i = 0; i < v.size(); i++)
            out_ << (i % 12 ? " " : "\n    ") << static_cast<unsigned long>(v[i]) << ",";
        out_ << "\n};\n\n";
    }
    void strings(const char *name, const char *const *table, size_t n) {
        out_ << "static const char *const " << name << "[" << n << "] = {";
        for (size_t i = 0; i < n; i++)
            out_ << (i % 8 ? " " : "\n    ") << "\"" << table[i] << "\",";
        out_ << "\n};\n\n";
    }
    void constant(const char *name, size_t value) {
        out_ << "static const int " << name << " = " << value << ";\n";
    }
    bool save(const char *path) {
        std::ofstream o(path);
        o << out_.str();
        return o ? true : fail(std::string("cannot write ") + path);
    }

private:
    std::ostringstream out_;
};

bool check(const char *what, size_t got, size_t want) {
    if (got == want)
        return true;
    return fail(std::string(what) + ": " + std::to_string(got) + ", expected " + std::to_string(want));
}

// ---- properties, decomposition, composition --------------------------------

bool write_properties(const Database &db, const char *path) {
    Writer w("properties, decomposition and composition");

    // Record 0 (all zero) is that of every unlisted code point.
    using Rec = std::tuple<int, int, int, int, int>;
    std::vector<Rec> records{Rec{0, 0, 0, 0, 0}};
    std::map<Rec, int> rec_numbers{{records[0], 0}};
    std::vector<unsigned char> prop_index(kMaxCode, 0);
    for (unsigned k = 0; k < kMaxCode; k++) {
        const Char &c = db.chars[k];
        if (!c.listed)
            continue;
        Rec r{c.category, c.combining, c.bidi, c.mirrored, c.width};
        auto it = rec_numbers.find(r);
        if (it == rec_numbers.end()) {
            it = rec_numbers.emplace(r, static_cast<int>(records.size())).first;
            records.push_back(r);
        }
        if (it->second > 255)
            return fail("too many property records for a one-byte index");
        prop_index[k] = static_cast<unsigned char>(it->second);
    }
    std::vector<int> prop_index1;
    auto prop_blocks = make_blocks(prop_index, prop_index1);
    if (!check("property records", records.size(), kPropertyRecords) ||
        !check("property blocks", prop_blocks.size(), kPropertyBlocks))
        return false;

    // Decompositions: a header word (count << 8 | prefix) and the code
    // points; word 0 is the empty header of "no decomposition".
    std::vector<uint32_t> decomp_data{0};
    std::vector<uint16_t> decomp_index(kMaxCode, 0);
    size_t longest = 0;
    for (unsigned k = 0; k < kMaxCode; k++) {
        const Char &c = db.chars[k];
        if (c.decomp.empty())
            continue;
        if (decomp_data.size() > 0xFFFF)
            return fail("decomposition data past 16-bit positions");
        decomp_index[k] = static_cast<uint16_t>(decomp_data.size());
        decomp_data.push_back(static_cast<uint32_t>(c.decomp.size() << 8 | c.decomp_prefix));
        for (unsigned d : c.decomp) {
            // Normalization works on 16-bit units: a character of the 16-bit
            // range must decompose into 16-bit characters only.
            if (k < 0x10000 && d >= 0x10000)
                return fail("a 16-bit character decomposes past U+FFFF");
            decomp_data.push_back(d);
        }
        longest = std::max(longest, c.decomp.size());
    }
    // The decomposer expands through a stack of pending code points; the
    // deepest any character of the 16-bit range needs must fit its 30 slots.
    std::vector<int> depth(kMaxCode, 0);
    std::function<int(unsigned)> need = [&](unsigned k) {
        const Char &c = db.chars[k];
        if (c.decomp.empty())
            return 1;
        if (depth[k] == 0) {
            int n = static_cast<int>(c.decomp.size()), most = 0;
            for (int i = 0; i < n; i++)
                most = std::max(most, n - 1 - i + need(c.decomp[i]));
            depth[k] = most;
        }
        return depth[k];
    };
    int deepest = 0;
    for (unsigned k = 0; k < 0x10000; k++)
        deepest = std::max(deepest, need(k));
    if (deepest > 30)
        return fail("a decomposition needs more than 30 pending code points");

    std::vector<int> decomp_index1;
    auto decomp_blocks = make_blocks(decomp_index, decomp_index1);
    if (!check("decomposition blocks", decomp_blocks.size(), kDecompBlocks) ||
        !check("longest decomposition", longest, 18))
        return false;

    // Composition pairs: canonical decompositions of exactly two code points
    // that are not excluded, either by the exclusion list or because they
    // start with a non-starter.
    std::map<std::pair<unsigned, unsigned>, unsigned> pairs;
    std::set<unsigned> firsts, lasts;
    for (unsigned k = 0; k < kMaxCode; k++) {
        const Char &c = db.chars[k];
        if (c.decomp.size() != 2 || c.decomp_prefix != 0)
            continue;
        if (db.exclusions.count(k) || db.chars[c.decomp[0]].combining != 0)
            continue;
        if (k >= 0x10000 || c.decomp[0] >= 0x10000 || c.decomp[1] >= 0x10000)
            return fail("a composition pair outside the 16-bit range");
        pairs[{c.decomp[0], c.decomp[1]}] = k;
        firsts.insert(c.decomp[0]);
        lasts.insert(c.decomp[1]);
    }
    if (!check("composition pairs", pairs.size(), kCompPairs) ||
        !check("first characters", firsts.size(), kFirstChars) ||
        !check("last characters", lasts.size(), kLastChars))
        return false;

    // Ranges {start, length - 1, first index} over runs of consecutive code
    // points, ended by a record with start 0.
    auto ranges = [](const std::set<unsigned> &chars, std::map<unsigned, int> &number) {
        std::vector<std::tuple<unsigned, int, int>> r;
        int n = 0;
        for (unsigned c : chars) {
            if (!r.empty() && std::get<0>(r.back()) + std::get<1>(r.back()) + 1 == c)
                std::get<1>(r.back())++;
            else
                r.emplace_back(c, 0, n);
            number[c] = n++;
        }
        return r;
    };
    std::map<unsigned, int> first_number, last_number;
    auto first_ranges = ranges(firsts, first_number);
    auto last_ranges = ranges(lasts, last_number);
    if (!check("first ranges", first_ranges.size(), kFirstRanges) ||
        !check("last ranges", last_ranges.size(), kLastRanges))
        return false;

    std::vector<uint16_t> pair_table(firsts.size() * lasts.size(), 0);
    for (const auto &[p, composed] : pairs)
        pair_table[first_number[p.first] * lasts.size() + last_number[p.second]] =
            static_cast<uint16_t>(composed);
    while (pair_table.size() % 8)
        pair_table.push_back(0);
    std::vector<uint16_t> pair_index, pair_blocks;
    std::map<std::vector<uint16_t>, int> pair_block_numbers;
    for (size_t i = 0; i < pair_table.size(); i += 8) {
        std::vector<uint16_t> b(pair_table.begin() + i, pair_table.begin() + i + 8);
        auto it = pair_block_numbers.find(b);
        if (it == pair_block_numbers.end()) {
            it = pair_block_numbers.emplace(b, static_cast<int>(pair_blocks.size() / 8)).first;
            pair_blocks.insert(pair_blocks.end(), b.begin(), b.end());
        }
        pair_index.push_back(static_cast<uint16_t>(it->second));
    }

    auto &os = w.os();
    w.strings("ucd_category_names", kCategories, std::size(kCategories));
    w.strings("ucd_bidirectional_names", kBidirectional, std::size(kBidirectional));
    w.strings("ucd_width_names", kWidths, std::size(kWidths));
    w.strings("ucd_decomp_prefixes", kDecompPrefixes, std::size(kDecompPrefixes));

    os << "// Property records {category, combining, bidirectional, mirrored, width}.\n"
       << "static const unsigned char ucd_records[" << records.size() << "][5] = {\n";
    for (const Rec &r : records)
        os << "    {" << std::get<0>(r) << ", " << std::get<1>(r) << ", " << std::get<2>(r) << ", "
           << std::get<3>(r) << ", " << std::get<4>(r) << "},\n";
    os << "};\n\n";
    std::vector<unsigned char> i1(prop_index1.begin(), prop_index1.end()), i2;
    for (const auto &b : prop_blocks)
        i2.insert(i2.end(), b.begin(), b.end());
    w.array("unsigned char", "ucd_index1", i1);
    w.array("unsigned char", "ucd_index2", i2);

    w.array("uint32_t", "ucd_decomp_data", decomp_data);
    std::vector<unsigned char> d1(decomp_index1.begin(), decomp_index1.end());
    std::vector<uint16_t> d2;
    for (const auto &b : decomp_blocks)
        d2.insert(d2.end(), b.begin(), b.end());
    w.array("unsigned char", "ucd_decomp_index1", d1);
    w.array("uint16_t", "ucd_decomp_index2", d2);

    os << "struct UcdCompRange {\n    uint32_t start;\n    int16_t count;  // length - 1\n"
       << "    int16_t index;\n};\n\n";
    auto write_ranges = [&](const char *name, const auto &r) {
        os << "static const UcdCompRange " << name << "[] = {\n";
        for (const auto &[start, count, index] : r)
            os << "    {" << start << ", " << count << ", " << index << "},\n";
        os << "    {0, 0, 0},\n};\n\n";
    };
    write_ranges("ucd_comp_first", first_ranges);
    write_ranges("ucd_comp_last", last_ranges);
    w.constant("ucd_comp_last_count", lasts.size());
    os << "\n";
    w.array("uint16_t", "ucd_comp_index", pair_index);
    w.array("uint16_t", "ucd_comp_data", pair_blocks);
    return w.save(path);
}

// ---- names -----------------------------------------------------------------

// The name hash, and the probe sequence that the module repeats: the names
// are upper case already, so the generator needs no case mapping.
uint32_t name_hash(const std::string &s) {
    uint32_t h = 0;
    for (unsigned char c : s) {
        h = h * 47 + c;
        if (h > 0xFFFFFF)
            h = (h ^ (h >> 24)) & 0xFFFFFF;
    }
    return h;
}

bool write_names(const Database &db, const char *path) {
    Writer w("character names");
    const uint32_t mask = kNameHashSize - 1;

    // Lexicon entries: a word with whether it ends a name (a word that is
    // both inner and final has two entries).
    using Entry = std::pair<std::string, bool>;
    std::map<Entry, int> frequency;
    size_t stored = 0;
    for (unsigned k = 0; k < kMaxCode; k++) {
        const std::string &name = db.chars[k].name;
        if (name.empty())
            continue;
        stored++;
        std::vector<std::string> words = split(name, ' ');
        for (size_t i = 0; i < words.size(); i++) {
            if (words[i].empty())
                return fail("empty word in name " + name);
            for (unsigned char ch : words[i])
                if (ch == 0 || ch >= 0x80)
                    return fail("name byte outside 7-bit ASCII: " + name);
            frequency[{words[i], i + 1 == words.size()}]++;
        }
    }
    if (!check("stored names", stored, kStoredNames))
        return false;

    // The most frequent words get the one-byte references.
    std::vector<Entry> words;
    for (const auto &[e, n] : frequency)
        words.push_back(e);
    std::stable_sort(words.begin(), words.end(), [&](const Entry &a, const Entry &b) {
        return frequency[a] > frequency[b];
    });
    if (words.size() > static_cast<size_t>((255 - kOneByteWords) << 8 | 255))
        return fail("too many words for two-byte references");
    std::map<Entry, int> word_number;
    for (size_t i = 0; i < words.size(); i++)
        word_number[words[i]] = static_cast<int>(i);

    // Lexicon bytes, longest entries first so that shorter ones can share
    // their suffixes.
    auto entry_bytes = [](const Entry &e) {
        std::string b = e.first;
        if (e.second)
            b += static_cast<char>(0x80);
        else
            b.back() = static_cast<char>(b.back() | 0x80);
        return b;
    };
    std::vector<size_t> order(words.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return words[a].first.size() > words[b].first.size();
    });
    std::string lexicon;
    std::unordered_map<std::string, size_t> suffix_at;
    std::vector<uint16_t> lexicon_offset(words.size());
    for (size_t i : order) {
        std::string b = entry_bytes(words[i]);
        auto it = suffix_at.find(b);
        size_t off;
        if (it != suffix_at.end()) {
            off = it->second;
        } else {
            off = lexicon.size();
            lexicon += b;
            for (size_t k = 0; k < b.size(); k++)
                suffix_at.emplace(b.substr(k), off + k);
        }
        if (off > 0xFFFF)
            return fail("lexicon past 16-bit offsets");
        lexicon_offset[i] = static_cast<uint16_t>(off);
    }

    // Phrasebook: byte 0 unused, then each name's word references.
    std::string phrasebook(1, '\0');
    std::vector<uint32_t> offsets(kMaxCode, 0);
    std::vector<uint32_t> hash(kNameHashSize, 0);
    size_t longest = 0;
    for (unsigned k = 0; k < kMaxCode; k++) {
        const std::string &name = db.chars[k].name;
        if (name.empty())
            continue;
        longest = std::max(longest, name.size());
        offsets[k] = static_cast<uint32_t>(phrasebook.size());
        std::vector<std::string> ws = split(name, ' ');
        for (size_t i = 0; i < ws.size(); i++) {
            int n = word_number[{ws[i], i + 1 == ws.size()}];
            if (n < kOneByteWords) {
                phrasebook += static_cast<char>(n);
            } else {
                phrasebook += static_cast<char>(kOneByteWords + (n >> 8));
                phrasebook += static_cast<char>(n & 255);
            }
        }
        // Insert at the first empty slot of the name's probe sequence.
        uint32_t h = name_hash(name);
        uint32_t i = ~h & mask;
        uint32_t incr = (h ^ (h >> 3)) & mask;
        if (incr == 0)
            incr = mask;
        while (hash[i] != 0) {
            i = (i + incr) & mask;
            incr <<= 1;
            if (incr > mask)
                incr ^= kNameHashSize + 43;
        }
        hash[i] = k;
    }
    std::vector<int> offset_index1;
    auto offset_blocks = make_blocks(offsets, offset_index1);
    if (!check("phrasebook blocks", offset_blocks.size(), kPhraseBlocks) ||
        !check("longest name", longest, 83))
        return false;

    auto &os = w.os();
    w.constant("ucn_one_byte_words", kOneByteWords);
    w.constant("ucn_word_count", words.size());
    w.constant("ucn_hash_size", kNameHashSize);
    w.constant("ucn_stored_names", stored);
    os << "\n";
    std::vector<unsigned char> lex(lexicon.begin(), lexicon.end());
    std::vector<unsigned char> phrase(phrasebook.begin(), phrasebook.end());
    w.array("unsigned char", "ucn_lexicon", lex);
    w.array("uint16_t", "ucn_lexicon_offset", lexicon_offset);
    w.array("unsigned char", "ucn_phrasebook", phrase);
    std::vector<unsigned char> o1(offset_index1.begin(), offset_index1.end());
    std::vector<uint32_t> o2;
    for (const auto &b : offset_blocks)
        o2.insert(o2.end(), b.begin(), b.end());
    w.array("unsigned char", "ucn_phrasebook_offset1", o1);
    w.array("uint32_t", "ucn_phrasebook_offset2", o2);
    w.array("uint32_t", "ucn_hash", hash);
    return w.save(path);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATADIR PROPS.h NAMES.h\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    Database db;
    if (!read_unicode_data(dir + "/UnicodeData.txt", db) ||
        !read_widths(dir + "/EastAsianWidth.txt", db) ||
        !read_exclusions(dir + "/CompositionExclusions.txt", db))
        return 1;
    if (!write_properties(db, argv[2]) || !write_names(db, argv[3]))
        return 1;
    return 0;
}
