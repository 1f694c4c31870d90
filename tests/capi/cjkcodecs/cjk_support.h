// Helpers of the CJK codec tests: a codec object from a codec module's
// getcodec with its one-shot encode and decode, the map records that the
// modules publish, and the codes of a decode index.
#ifndef CJK_SUPPORT_H
#define CJK_SUPPORT_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Modules/cjkcodecs.hpp"
#include "umtest_env.h"

using Units = std::u16string;
using Bytes = std::string;

class CjkCodec {
public:
    CjkCodec(const char *module, const char *name) : name_(name) {
        UmRef mod(UmImport_ImportModule(module));
        if (mod)
            codec_.reset(UmObject_CallMethod(mod.get(), const_cast<char *>("getcodec"),
                                             const_cast<char *>("s"), name));
        EXPECT_TRUE(codec_) << name << ": " << um_take_error();
    }
    const char *name() const { return name_; }
    UmObject *object() const { return codec_.get(); }

    // The text, or nothing with the error's text in last_error().
    std::optional<Units> decode(const Bytes &b, const char *errors = "strict") {
        UmRef r(UmObject_CallMethod(codec_.get(), const_cast<char *>("decode"),
                                    const_cast<char *>("s#s"), b.data(),
                                    static_cast<int>(b.size()), errors));
        if (!r) {
            last_error_ = um_take_error();
            return std::nullopt;
        }
        UmObject *u = UmTuple_GET_ITEM(r.get(), 0);
        const Um_UNICODE *p = UmUnicode_AS_UNICODE(u);
        return Units(p, p + UmUnicode_GET_SIZE(u));
    }

    std::optional<Bytes> encode(const Units &u, const char *errors = "strict") {
        std::vector<Um_UNICODE> v(u.begin(), u.end());
        UmRef text(UmUnicode_FromUnicode(v.data(), static_cast<int>(v.size())));
        UmRef r(UmObject_CallMethod(codec_.get(), const_cast<char *>("encode"),
                                    const_cast<char *>("Os"), text.get(), errors));
        if (!r) {
            last_error_ = um_take_error();
            return std::nullopt;
        }
        UmObject *s = UmTuple_GET_ITEM(r.get(), 0);
        return Bytes(UmString_AS_STRING(s), UmString_GET_SIZE(s));
    }

    const std::string &last_error() const { return last_error_; }

private:
    const char *name_;
    UmRef codec_;
    std::string last_error_;
};

// The map record that `module` publishes as "__map_" + charset.
inline const CodecMapDef *map_record(const char *module, const char *charset) {
    std::string attr = std::string("__map_") + charset;
    const void *p = UmCObject_Import(module, attr.c_str());
    EXPECT_NE(p, nullptr) << module << "." << attr << ": " << um_take_error();
    return static_cast<const CodecMapDef *>(p);
}

// Calls `each(k1, k2, value)` for every mapped cell of a decode index.
inline void for_each_cell(const void *index, const std::function<void(unsigned, unsigned, unsigned)> &each) {
    const CodecMapRow *rows = static_cast<const CodecMapRow *>(index);
    for (unsigned k1 = 0; k1 < 256; k1++) {
        if (rows[k1].row == nullptr)
            continue;
        for (unsigned k2 = rows[k1].first; k2 <= rows[k1].last; k2++) {
            unsigned v = rows[k1].row[k2 - rows[k1].first];
            if (v != UNMAPPED_CHAR)
                each(k1, k2, v);
        }
    }
}

// The two-byte codes of a decode index, keyed as stored, with `high` OR-ed
// into both bytes (0x80 for the 7-bit tables read as EUC).
inline std::vector<Bytes> codes_of(const void *index, unsigned high = 0) {
    std::vector<Bytes> codes;
    for_each_cell(index, [&](unsigned k1, unsigned k2, unsigned) {
        codes.push_back(Bytes{static_cast<char>(k1 | high), static_cast<char>(k2 | high)});
    });
    return codes;
}

inline std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02X", c);
        s += buf;
    }
    return s;
}

inline std::string hex(const Units &u) {
    std::string s;
    char buf[8];
    for (char16_t c : u) {
        snprintf(buf, sizeof buf, s.empty() ? "%04X" : " %04X", static_cast<unsigned>(c));
        s += buf;
    }
    return s;
}

// Decodes each code alone (one character, one unit or a surrogate pair)
// and encodes that character again. Returns the codes that do not come
// back (hex code -> hex code the encoder writes); such a code must decode
// to the same character as the one written.
inline std::map<std::string, std::string> not_coming_back(CjkCodec &codec,
                                                          const std::vector<Bytes> &codes) {
    std::map<std::string, std::string> found;
    for (const Bytes &code : codes) {
        std::optional<Units> u = codec.decode(code);
        if (!u || u->empty() || u->size() > 2) {
            ADD_FAILURE() << codec.name() << ": " << hex(code) << " decodes to "
                          << (u ? hex(*u) : codec.last_error());
            continue;
        }
        std::optional<Bytes> back = codec.encode(*u);
        if (!back) {
            ADD_FAILURE() << codec.name() << ": " << hex(code) << " -> " << hex(*u)
                          << " does not encode: " << codec.last_error();
            continue;
        }
        if (*back == code)
            continue;
        found[hex(code)] = hex(*back);
        std::optional<Units> again = codec.decode(*back);
        EXPECT_TRUE(again && *again == *u) << codec.name() << ": " << hex(code) << " -> " << hex(*u)
                                           << " -> " << hex(*back);
    }
    return found;
}

// The same, with the codes that may not come back listed.
inline void round_trip(CjkCodec &codec, const std::vector<Bytes> &codes,
                       const std::map<std::string, std::string> &many_to_one) {
    EXPECT_EQ(not_coming_back(codec, codes), many_to_one) << codec.name();
}

// Codes that do not come back counted by (lead byte of the code, lead
// byte written instead), for codecs with many of them.
inline std::map<std::string, int> by_lead(const std::map<std::string, std::string> &found) {
    std::map<std::string, int> groups;
    for (const auto &[code, back] : found)
        groups[code.substr(0, 2) + "->" + back.substr(0, 2)]++;
    return groups;
}

#endif
