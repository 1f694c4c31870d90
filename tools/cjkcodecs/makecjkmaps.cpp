// Generates the mapping tables of the CJK codec modules from the mapping
// files under data/cjk (see RULES.md there for which file gives each table
// and the derivation rules applied here):
//
//   makecjkmaps DATADIR OUTDIR
//
// writes OUTDIR/cjk_cn.h, cjk_tw.h, cjk_hk.h, cjk_kr.h and cjk_jp.h, each included by
// its codec module after Modules/cjkcodecs.hpp. Every table count of
// RULES.md is checked; a different count fails the build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kUnmappedChar = 0xFFFD;  // decode cells without a character
constexpr uint32_t kUnmappedCode = 0xFFFF;  // encode cells without a code

[[noreturn]] void die(const std::string &msg) {
    std::fprintf(stderr, "makecjkmaps: %s\n", msg.c_str());
    std::exit(1);
}

void check(const std::string &what, size_t got, size_t want) {
    if (got != want)
        die(what + ": " + std::to_string(got) + ", expected " + std::to_string(want));
}

unsigned hex(const std::string &s) {
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(s, &used, 16);
    } catch (...) {
        die("not a hexadecimal number: " + s);
    }
    if (used != s.size())
        die("not a hexadecimal number: " + s);
    return static_cast<unsigned>(v);
}

bool is_private_use(unsigned u) { return u >= 0xE000 && u <= 0xF8FF; }

// ---- readers -----------------------------------------------------------------

struct Mapping {
    unsigned code;     // the bytes as a number (two-byte codes: lead << 8 | trail)
    unsigned unicode;
    int flag = 0;      // .ucm fallback indicator; 0 for the .TXT files
    int width = 0;     // bytes of the code
};

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

std::ifstream open(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        die("cannot read " + path);
    return in;
}

// "0xCODE 0xUNICODE # name" lines; `code_col` and `uni_col` pick the columns
// (JIS0208.TXT has three). Lines without a Unicode value are skipped.
std::vector<Mapping> read_txt(const std::string &path, int code_col, int uni_col) {
    std::ifstream in = open(path);
    std::vector<Mapping> out;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::vector<std::string> w = words(line);
        if (w.empty())
            continue;
        if (static_cast<int>(w.size()) <= std::max(code_col, uni_col))
            continue;
        const std::string &c = w[code_col], &u = w[uni_col];
        if (c.rfind("0x", 0) != 0 || u.rfind("0x", 0) != 0)
            die("bad line in " + path + ": " + line);
        Mapping m{hex(c.substr(2)), hex(u.substr(2))};
        m.width = static_cast<int>(c.size() - 2 + 1) / 2;
        out.push_back(m);
    }
    return out;
}

// "<UXXXX> \xHH\xHH |F" lines between CHARMAP and END CHARMAP.
std::vector<Mapping> read_ucm(const std::string &path) {
    std::ifstream in = open(path);
    std::vector<Mapping> out;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("CHARMAP", 0) == 0) {
            inside = true;
            continue;
        }
        if (line.rfind("END CHARMAP", 0) == 0)
            break;
        if (!inside || line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> w = words(line);
        if (w.size() != 3 || w[0].size() < 4 || w[0].rfind("<U", 0) != 0 || w[2].size() != 2 ||
            w[2][0] != '|')
            die("bad line in " + path + ": " + line);
        Mapping m{0, hex(w[0].substr(2, w[0].size() - 3))};
        const std::string &b = w[1];
        for (size_t i = 0; i < b.size(); i += 4) {
            if (b.compare(i, 2, "\\x") != 0)
                die("bad bytes in " + path + ": " + line);
            m.code = m.code << 8 | hex(b.substr(i + 2, 2));
            m.width++;
        }
        m.flag = w[2][1] - '0';
        out.push_back(m);
    }
    return out;
}

// The attribute `name="..."` of an XML element line, or "".
std::string attribute(const std::string &line, const std::string &name) {
    size_t p = line.find(" " + name + "=\"");
    if (p == std::string::npos)
        return "";
    p += name.size() + 3;
    return line.substr(p, line.find('"', p) - p);
}

unsigned byte_string(const std::string &s, int *width) {
    unsigned v = 0;
    *width = 0;
    for (const std::string &b : words(s)) {
        v = v << 8 | hex(b);
        ++*width;
    }
    return v;
}

// The linear number of a GB 18030 four-byte code.
unsigned gb18030_index(unsigned code) {
    unsigned b1 = code >> 24, b2 = code >> 16 & 255, b3 = code >> 8 & 255, b4 = code & 255;
    return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

// <a u="XXXX" b="HH HH"/> single mappings and <range .../> linear runs
// (the BMP ones only; the range from U+10000 is the codec's own rule).
struct Gb18030 {
    std::vector<Mapping> singles;
    std::vector<std::pair<unsigned, unsigned>> four_byte;  // (unicode, linear index)
};

Gb18030 read_gb18030(const std::string &path) {
    std::ifstream in = open(path);
    Gb18030 g;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("<a u=") != std::string::npos) {
            Mapping m{0, hex(attribute(line, "u"))};
            m.code = byte_string(attribute(line, "b"), &m.width);
            if (m.width == 4)
                g.four_byte.emplace_back(m.unicode, gb18030_index(m.code));
            else
                g.singles.push_back(m);
        } else if (line.find("<range ") != std::string::npos) {
            unsigned first = hex(attribute(line, "uFirst")), last = hex(attribute(line, "uLast"));
            int w1, w2;
            unsigned bfirst = byte_string(attribute(line, "bFirst"), &w1);
            unsigned blast = byte_string(attribute(line, "bLast"), &w2);
            if (w1 != 4 || w2 != 4 || last < first)
                die("bad range in " + path + ": " + line);
            if (first >= 0x10000)
                continue;
            unsigned n = gb18030_index(bfirst);
            if (gb18030_index(blast) - n != last - first)
                die("range of unequal lengths in " + path + ": " + line);
            for (unsigned u = first; u <= last; u++)
                g.four_byte.emplace_back(u, n + (u - first));
        }
    }
    return g;
}

// ---- tables ------------------------------------------------------------------

// A table keyed by two bytes (k1 << 8 | k2) with 16- or 32-bit cells.
using Cells = std::map<unsigned, uint32_t>;

// Inserts key -> value; a key already present keeps its first value.
void put(Cells &t, unsigned key, uint32_t value) { t.emplace(key, value); }

class Header {
public:
    explicit Header(std::string what) {
        out_ << "// Generated by tools/cjkcodecs from the mapping files under data/cjk\n// ("
             << what << "); do not edit.\n\n";
    }

    // A map index: 256 rows by first key byte, each row the cells from its
    // lowest to its highest second byte, holes filled with `unmapped`.
    void index(const std::string &name, const Cells &t, uint32_t unmapped, bool wide = false) {
        const char *cell = wide ? "uint32_t" : "uint16_t";
        std::vector<uint32_t> data;
        std::vector<std::string> rows(256, "{nullptr, 0, 0}");
        for (unsigned k1 = 0; k1 < 256; k1++) {
            auto lo = t.lower_bound(k1 << 8), hi = t.lower_bound((k1 + 1) << 8);
            if (lo == hi)
                continue;
            unsigned first = lo->first & 255, last = std::prev(hi)->first & 255;
            rows[k1] = "{" + name + "_cells + " + std::to_string(data.size()) + ", " +
                       std::to_string(first) + ", " + std::to_string(last) + "}";
            for (unsigned k2 = first; k2 <= last; k2++) {
                auto it = t.find(k1 << 8 | k2);
                data.push_back(it == t.end() ? unmapped : it->second);
            }
        }
        array(cell, name + "_cells", data);
        out_ << "static const " << (wide ? "CodecMapRow32" : "CodecMapRow") << " " << name
             << "[256] = {";
        for (unsigned k1 = 0; k1 < 256; k1++)
            out_ << (k1 % 4 ? " " : "\n    ") << rows[k1] << ",";
        out_ << "\n};\n\n";
    }

    template <typename T>
    void array(const std::string &type, const std::string &name, const std::vector<T> &v) {
        out_ << "static const " << type << " " << name << "[" << std::max<size_t>(v.size(), 1)
             << "] = {";
        for (size_t i = 0; i < v.size(); i++)
            out_ << (i % 12 ? " " : "\n    ") << "0x" << std::hex << static_cast<unsigned long>(v[i])
                 << std::dec << ",";
        out_ << "\n};\n\n";
    }

    std::ostringstream &os() { return out_; }

    void save(const std::string &path) {
        std::ofstream o(path);
        o << out_.str();
        if (!o)
            die("cannot write " + path);
    }

private:
    std::ostringstream out_;
};

// Decode side of a code page file: the two-byte codes (|0 and |3 for .ucm
// files), private use left out.
Cells two_byte_decode(const std::vector<Mapping> &maps) {
    Cells t;
    for (const Mapping &m : maps)
        if (m.width == 2 && (m.flag == 0 || m.flag == 3) && !is_private_use(m.unicode))
            put(t, m.code, m.unicode);
    return t;
}

// ---- simplified Chinese ------------------------------------------------------

void make_cn(const std::string &dir, const std::string &out) {
    Header h("simplified Chinese: GB2312.TXT, CP936.TXT, gb-18030-2000.xml");

    Cells gb2312;  // 7-bit row/cell -> character
    for (const Mapping &m : read_txt(dir + "/GB2312.TXT", 0, 1))
        put(gb2312, m.code, m.unicode);
    check("gb2312 codes", gb2312.size(), 7445);

    // GBK codes that GB 2312 does not give the same character.
    Cells gbkext, cp936;
    for (const Mapping &m : read_txt(dir + "/CP936.TXT", 0, 1)) {
        if (m.width != 2)
            continue;
        put(cp936, m.code, m.unicode);
        auto g = gb2312.find(m.code & 0x7F7F);
        if ((m.code & 0x8080) == 0x8080 && g != gb2312.end() && g->second == m.unicode)
            continue;
        put(gbkext, m.code, m.unicode);
    }
    check("gbkext codes", gbkext.size(), 14348);

    // Encode: GB 2312 characters as 7-bit codes first, then the GBK-only
    // ones as full codes (bit 15 set).
    Cells gbcommon;
    for (const auto &[code, u] : gb2312)
        put(gbcommon, u, code);
    for (const auto &[code, u] : gbkext)
        put(gbcommon, u, code);
    check("gbcommon characters", gbcommon.size(), 21792);

    Gb18030 g = read_gb18030(dir + "/gb-18030-2000.xml");
    Cells gb18030ext, gb18030ext_enc;
    for (const Mapping &m : g.singles) {
        if (m.width != 2 || cp936.count(m.code))
            continue;
        if ((m.code >> 8) < 0xA1)
            die("gb18030ext code below lead A1");
        put(gb18030ext, m.code, m.unicode);
        put(gb18030ext_enc, m.unicode, m.code);
    }
    check("gb18030ext codes", gb18030ext.size(), 2149);
    check("gb18030ext characters", gb18030ext_enc.size(), 2149);

    // Four-byte BMP mappings as maximal runs {first, last, base}.
    std::sort(g.four_byte.begin(), g.four_byte.end());
    std::vector<unsigned> ranges;
    for (const auto &[u, n] : g.four_byte) {
        size_t k = ranges.size();
        if (k && ranges[k - 2] + 1 == u && ranges[k - 1] + (ranges[k - 2] - ranges[k - 3]) + 1 == n) {
            ranges[k - 2] = u;
        } else {
            if (k && ranges[k - 1] + ranges[k - 2] - ranges[k - 3] + 1 != n)
                die("gb18030 four-byte bases not contiguous");
            ranges.insert(ranges.end(), {u, u, n});
        }
    }
    check("gb18030 four-byte rows", ranges.size() / 3, 206);
    check("gb18030 four-byte BMP codes", g.four_byte.size(), 39420);
    if (ranges[0] != 0x80 || ranges[2] != 0)
        die("gb18030 ranges do not start at U+0080");
    ranges.insert(ranges.end(), {0, 0, static_cast<unsigned>(g.four_byte.size())});

    h.index("gb2312_decmap", gb2312, kUnmappedChar);
    h.index("gbkext_decmap", gbkext, kUnmappedChar);
    h.index("gbcommon_encmap", gbcommon, kUnmappedCode);
    h.index("gb18030ext_decmap", gb18030ext, kUnmappedChar);
    h.index("gb18030ext_encmap", gb18030ext_enc, kUnmappedCode);
    // The four-byte runs of BMP characters: {first, last, base} with base the
    // linear number of the first one's code; the terminator's base is the
    // number of four-byte BMP codes.
    auto &os = h.os();
    os << "struct Gb18030Range {\n    uint16_t first, last, base;\n};\n\n"
       << "static const Gb18030Range gb18030_ranges[" << ranges.size() / 3 << "] = {\n";
    for (size_t i = 0; i < ranges.size(); i += 3)
        os << "    {0x" << std::hex << ranges[i] << ", 0x" << ranges[i + 1] << ", " << std::dec
           << ranges[i + 2] << "},\n";
    os << "};\n";
    h.save(out + "/cjk_cn.h");
}

// ---- traditional Chinese -----------------------------------------------------

void make_tw_hk(const std::string &dir, const std::string &out) {
    std::vector<Mapping> cp950_file = read_ucm(dir + "/windows-950-2000.ucm");
    Cells cp950 = two_byte_decode(cp950_file);
    Cells cp950_roundtrip;  // character -> its |0 code
    for (const Mapping &m : cp950_file)
        if (m.width == 2 && m.flag == 0 && !is_private_use(m.unicode))
            put(cp950_roundtrip, m.unicode, m.code);

    // Big5, with the seven U+FFFD codes filled from code page 950 (rule B1);
    // the encoder keeps the file's own codes for characters that then appear
    // twice.
    Cells big5, big5_enc;
    std::vector<unsigned> filled;
    for (const Mapping &m : read_txt(dir + "/BIG5.TXT", 0, 1)) {
        if (m.unicode == 0xFFFD) {
            auto c = cp950.find(m.code);
            if (c == cp950.end())
                die("big5 code without a code page 950 value");
            put(big5, m.code, c->second);
            filled.push_back(m.code);
        } else {
            put(big5, m.code, m.unicode);
            put(big5_enc, m.unicode, m.code);
        }
    }
    for (unsigned code : filled)
        put(big5_enc, big5[code], code);
    check("big5 codes", big5.size(), 13710);
    check("big5 filled codes", filled.size(), 7);
    check("big5 characters", big5_enc.size(), 13706);

    // cp950ext (rule B2): decode the codes whose code page 950 character
    // differs from Big5's; encode the characters whose Big5 code does not
    // decode back to them in code page 950, with code page 950's code.
    Cells cp950ext, cp950ext_enc;
    for (const auto &[code, u] : cp950) {
        auto b = big5.find(code);
        if (b == big5.end() || b->second != u)
            put(cp950ext, code, u);
    }
    for (const auto &[u, code] : cp950_roundtrip) {
        auto b = big5_enc.find(u);
        if (b != big5_enc.end()) {
            auto back = cp950.find(b->second);
            if (back != cp950.end() && back->second == u)
                continue;
        }
        put(cp950ext_enc, u, code);
    }
    check("cp950ext decode codes", cp950ext.size(), 53);
    check("cp950ext encode characters", cp950ext_enc.size(), 47);

    Header tw("traditional Chinese: BIG5.TXT, windows-950-2000.ucm");
    tw.index("big5_decmap", big5, kUnmappedChar);
    tw.index("big5_encmap", big5_enc, kUnmappedCode);
    tw.index("cp950ext_decmap", cp950ext, kUnmappedChar);
    tw.index("cp950ext_encmap", cp950ext_enc, kUnmappedCode);
    tw.save(out + "/cjk_tw.h");

    // Big5-HKSCS: the supplement's codes of IBM's table, values as 16 bits
    // with a bit set per code for the plane-2 characters.
    struct Range {
        unsigned lo, hi;
        size_t bits, set;
    };
    const Range hk_ranges[] = {{0x8840, 0xA0FE, 4775, 1360},
                               {0xC6A1, 0xC8FE, 476, 3},
                               {0xF9D6, 0xFEFE, 996, 288}};
    auto linear = [](unsigned code) { return (code >> 8) * 191 + (code & 255); };
    Cells hkscs, hk_bmp, hk_nonbmp;
    std::map<unsigned, unsigned> decoded;
    for (const Mapping &m : read_ucm(dir + "/ibm-5471_P100-2007.ucm")) {
        if (m.width != 2 || (m.flag != 0 && m.flag != 3))
            continue;
        bool inside = false;
        for (const Range &r : hk_ranges)
            inside |= m.code >= r.lo && m.code <= r.hi && (m.code & 255) >= 0x40;
        if (inside && !decoded.count(m.code))
            decoded[m.code] = m.unicode;
    }
    size_t plane2 = 0;
    Header hk("Big5-HKSCS: ibm-5471_P100-2007.ucm");
    for (const auto &[code, u] : decoded) {
        if (u >= 0x10000 && (u < 0x20000 || u > 0x2FFFF))
            die("big5hkscs character outside the BMP and plane 2");
        put(hkscs, code, u & 0xFFFF);
        if (u >= 0x10000) {
            plane2++;
            put(hk_nonbmp, u & 0xFFFF, code);
        } else {
            put(hk_bmp, u, code);
        }
    }
    check("big5hkscs codes", hkscs.size(), 4818);
    check("big5hkscs plane-2 codes", plane2, 1651);
    check("big5hkscs_bmp characters", hk_bmp.size(), 3167);
    check("big5hkscs_nonbmp characters", hk_nonbmp.size(), 1651);
    hk.index("big5hkscs_decmap", hkscs, kUnmappedChar);
    hk.index("big5hkscs_bmp_encmap", hk_bmp, kUnmappedCode);
    hk.index("big5hkscs_nonbmp_encmap", hk_nonbmp, kUnmappedCode);
    int n = 0;
    for (const Range &r : hk_ranges) {
        size_t first = linear(r.lo);
        std::vector<unsigned> bits((r.bits + 7) / 8, 0);
        size_t set = 0;
        for (const auto &[code, u] : decoded) {
            if (u < 0x10000 || code < r.lo || code > r.hi)
                continue;
            size_t i = linear(code) - first;
            if (i >= r.bits)
                die("big5hkscs code outside its bit set");
            bits[i >> 3] |= 1u << (i & 7);
            set++;
        }
        check("big5hkscs plane-2 bits of range " + std::to_string(n), set, r.set);
        check("big5hkscs bit count of range " + std::to_string(n), linear(r.hi) - first + 1, r.bits);
        hk.array("unsigned char", "big5hkscs_plane2_" + std::to_string(n++), bits);
    }
    hk.save(out + "/cjk_hk.h");
}

// ---- Korean ------------------------------------------------------------------

void make_kr(const std::string &dir, const std::string &out) {
    Header h("Korean: KSX1001.TXT, windows-949-2000.ucm");
    Cells ksx1001;
    for (const Mapping &m : read_txt(dir + "/KSX1001.TXT", 0, 1))
        put(ksx1001, m.code, m.unicode);
    Cells cp949 = two_byte_decode(read_ucm(dir + "/windows-949-2000.ucm"));
    // Rule K1: the code page 949 codes inside the KS X 1001 range that
    // KSX1001.TXT lacks.
    for (unsigned code : {0xA2E6u, 0xA2E7u}) {
        auto c = cp949.find(code);
        if (c == cp949.end() || ksx1001.count(code & 0x7F7F))
            die("rule K1 does not apply to the files");
        put(ksx1001, code & 0x7F7F, c->second);
    }
    check("ksx1001 codes", ksx1001.size(), 8226);
    if ((ksx1001.begin()->first >> 8) != 0x21 || (ksx1001.rbegin()->first >> 8) != 0x7D)
        die("ksx1001 rows are not 21-7D");

    Cells cp949ext, cp949_enc;
    for (const auto &[code, u] : ksx1001)
        put(cp949_enc, u, code);
    for (const auto &[code, u] : cp949) {
        unsigned lead = code >> 8, trail = code & 255;
        if (lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE) {
            auto k = ksx1001.find(code & 0x7F7F);
            if (k == ksx1001.end() || k->second != u)
                die("code page 949 disagrees with KS X 1001");
            continue;
        }
        put(cp949ext, code, u);
        put(cp949_enc, u, code);
    }
    check("cp949ext codes", cp949ext.size(), 8822);
    check("cp949 characters", cp949_enc.size(), 17048);
    h.index("ksx1001_decmap", ksx1001, kUnmappedChar);
    h.index("cp949_encmap", cp949_enc, kUnmappedCode);
    h.index("cp949ext_decmap", cp949ext, kUnmappedChar);
    h.save(out + "/cjk_kr.h");
}

// ---- Japanese ----------------------------------------------------------------

// "P-RRCC<TAB>U+XXXX" (or "U+XXXX+YYYY", or nothing for a reserved code).
struct Jisx0213 {
    int plane;
    unsigned code;  // 7-bit row and cell
    unsigned u1, u2;
};

std::vector<Jisx0213> read_jisx0213(const std::string &path) {
    std::ifstream in = open(path);
    std::vector<Jisx0213> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> w = words(line.substr(0, line.find('#')));
        if (w.empty() || w[0].size() != 6 || w[0][1] != '-')
            die("bad line in " + path + ": " + line);
        if (w.size() < 2)
            continue;  // reserved
        Jisx0213 j{w[0][0] - '0', hex(w[0].substr(2)), 0, 0};
        const std::string &u = w[1];
        size_t plus = u.find('+', 2);
        if (u.rfind("U+", 0) != 0)
            die("bad character in " + path + ": " + line);
        j.u1 = hex(u.substr(2, plus == std::string::npos ? std::string::npos : plus - 2));
        if (plus != std::string::npos)
            j.u2 = hex(u.substr(plus + 1));
        if ((j.plane != 3 && j.plane != 4) || j.u1 > 0x2FFFF)
            die("bad code in " + path + ": " + line);
        out.push_back(j);
    }
    return out;
}

void make_jp(const std::string &dir, const std::string &out) {
    Header h("Japanese: JIS0208.TXT, JIS0212.TXT, CP932.TXT, windows-932-2000.ucm, "
             "jisx0213-2004-std.txt");

    // JIS X 0208 by row and cell; its Shift_JIS codes for code page 932.
    Cells jisx0208, sjis0208, sjis0208_enc;
    for (const Mapping &m : read_txt(dir + "/JIS0208.TXT", 1, 2))
        put(jisx0208, m.code, m.unicode);
    for (const Mapping &m : read_txt(dir + "/JIS0208.TXT", 0, 2)) {
        put(sjis0208, m.code, m.unicode);
        put(sjis0208_enc, m.unicode, m.code);
    }
    check("jisx0208 codes", jisx0208.size(), 6879);
    if ((jisx0208.begin()->first >> 8) != 0x21 || (jisx0208.rbegin()->first >> 8) != 0x74)
        die("jisx0208 rows are not 21-74");

    // JIS X 0212 as published: 0x2237 is U+007E (TILDE), which the explicit
    // U+FF5E rule of the JIS X 0213 codecs presupposes.
    Cells jisx0212;
    for (const Mapping &m : read_txt(dir + "/JIS0212.TXT", 0, 1))
        put(jisx0212, m.code, m.unicode);
    check("jisx0212 codes", jisx0212.size(), 6067);
    if ((jisx0212.begin()->first >> 8) != 0x22 || (jisx0212.rbegin()->first >> 8) != 0x6D)
        die("jisx0212 rows are not 22-6D");

    Cells jisxcommon;
    for (const auto &[code, u] : jisx0208)
        put(jisxcommon, u, code);
    for (const auto &[code, u] : jisx0212)
        put(jisxcommon, u, code | 0x8000);
    check("jisxcommon characters", jisxcommon.size(), 12946);

    // Code page 932: the two-byte codes that JIS X 0208 does not give the
    // same character; encode (rule J1) the characters whose round-trip code
    // is not their JIS X 0208 code.
    Cells cp932ext, cp932ext_enc;
    for (const Mapping &m : read_txt(dir + "/CP932.TXT", 0, 1)) {
        if (m.width != 2)
            continue;
        auto j = sjis0208.find(m.code);
        if (j == sjis0208.end() || j->second != m.unicode)
            put(cp932ext, m.code, m.unicode);
    }
    for (const Mapping &m : read_ucm(dir + "/windows-932-2000.ucm")) {
        if (m.width != 2 || m.flag != 0 || is_private_use(m.unicode))
            continue;
        auto j = sjis0208_enc.find(m.unicode);
        if (j == sjis0208_enc.end() || j->second != m.code)
            put(cp932ext_enc, m.unicode, m.code);
    }
    check("cp932ext decode codes", cp932ext.size(), 852);
    check("cp932ext encode characters", cp932ext_enc.size(), 454);

    // JIS X 0213: the codes that JIS X 0208 does not have, by plane and by
    // Unicode plane; the combining pairs apart.
    Cells p1_bmp, p2_bmp, p1_emp, p2_emp, emp_enc, pair_dec;
    std::map<unsigned, unsigned> pair_codes;  // (u1 << 16 | u2) -> code
    std::set<unsigned> bases;
    for (const Jisx0213 &j : read_jisx0213(dir + "/jisx0213-2004-std.txt")) {
        if (j.u2 != 0) {
            if (j.plane != 3)
                die("a combining pair outside plane 1");
            put(pair_dec, j.code, j.u1 << 16 | j.u2);
            pair_codes[j.u1 << 16 | j.u2] = j.code;
            bases.insert(j.u1);
            continue;
        }
        if (j.plane == 3 && jisx0208.count(j.code))
            continue;
        unsigned plane_bit = j.plane == 4 ? 0x8000 : 0;
        if (j.u1 >= 0x10000) {
            if (j.u1 < 0x20000)
                die("a JIS X 0213 character in Unicode plane 1");
            put(j.plane == 3 ? p1_emp : p2_emp, j.code, j.u1 & 0xFFFF);
            put(emp_enc, j.u1 & 0xFFFF, j.code | plane_bit);
        } else {
            put(j.plane == 3 ? p1_bmp : p2_bmp, j.code, j.u1);
        }
    }
    // Rule J2: the JIS X 0208 codes of the pair bases that JIS X 0208 has.
    size_t j2 = 0;
    for (unsigned base : bases) {
        auto e = jisxcommon.find(base);
        if (e == jisxcommon.end() || (e->second & 0x8000))
            continue;
        put(p1_bmp, e->second, base);
        j2++;
    }
    check("pair bases added from JIS X 0208 (rule J2)", j2, 13);
    check("jisx0213_1_bmp codes", p1_bmp.size(), 1880);
    check("jisx0213_2_bmp codes", p2_bmp.size(), 2159);
    check("jisx0213_1_emp codes", p1_emp.size(), 26);
    check("jisx0213_2_emp codes", p2_emp.size(), 277);
    check("jisx0213_emp characters", emp_enc.size(), 303);
    check("jisx0213_pair codes", pair_dec.size(), 25);
    check("jisx0213_pair bases", bases.size(), 21);

    // Encode: plane-2 codes with bit 15; a pair base is 0xFFFE, looked up
    // in the pair table, where it also stands alone with its own code.
    Cells bmp_enc;
    for (const auto &[code, u] : p1_bmp)
        put(bmp_enc, u, code);
    for (const auto &[code, u] : p2_bmp)
        put(bmp_enc, u, code | 0x8000);
    size_t marked = 0;
    for (unsigned base : bases) {
        auto e = bmp_enc.find(base);
        if (e == bmp_enc.end())
            die("a pair base without a code of its own");
        pair_codes[base << 16] = e->second;
        e->second = 0xFFFE;
        marked++;
    }
    check("jisx0213_bmp entries", bmp_enc.size(), 4039);
    check("jisx0213_bmp pair-base marks", marked, 21);
    check("jisx0213_pair records", pair_codes.size(), 46);

    h.index("jisx0208_decmap", jisx0208, kUnmappedChar);
    h.index("jisx0212_decmap", jisx0212, kUnmappedChar);
    h.index("jisxcommon_encmap", jisxcommon, kUnmappedCode);
    h.index("jisx0213_1_bmp_decmap", p1_bmp, kUnmappedChar);
    h.index("jisx0213_2_bmp_decmap", p2_bmp, kUnmappedChar);
    h.index("jisx0213_bmp_encmap", bmp_enc, kUnmappedCode);
    h.index("jisx0213_1_emp_decmap", p1_emp, kUnmappedChar);
    h.index("jisx0213_2_emp_decmap", p2_emp, kUnmappedChar);
    h.index("jisx0213_emp_encmap", emp_enc, kUnmappedCode);
    h.index("jisx0213_pair_decmap", pair_dec, kUnmappedChar, true);
    h.index("cp932ext_decmap", cp932ext, kUnmappedChar);
    h.index("cp932ext_encmap", cp932ext_enc, kUnmappedCode);
    auto &os = h.os();
    os << "// The combining pairs by their two units (second 0: the base alone);\n"
       << "// Jisx0213Pair is declared in Modules/jisx0213.hpp.\n"
       << "static const Jisx0213Pair jisx0213_pair_encmap[" << pair_codes.size() << "] = {\n";
    for (const auto &[key, code] : pair_codes)
        os << "    {0x" << std::hex << key << ", 0x" << code << std::dec << "},\n";
    os << "};\n";
    h.save(out + "/cjk_jp.h");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATADIR OUTDIR\n", argv[0]);
        return 2;
    }
    make_cn(argv[1], argv[2]);
    make_tw_hk(argv[1], argv[2]);
    make_kr(argv[1], argv[2]);
    make_jp(argv[1], argv[2]);
    return 0;
}
