// A small assembler for QMX programs and a runner over 8-bit and 16-bit
// subjects, shared by the engine tests.
#ifndef QMXASM_H
#define QMXASM_H

#include <climits>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Modules/_qmxengine.hpp"

// Builds engine programs as flat arrays of code words and runs them over text, turning the
// engine's pointers into plain offsets. Prog's methods append opcodes and operands in call order,
// and nested parts come in as callbacks that write into the same array. Forward skips are reserved
// with hole() and filled by land() once the code they jump over has been written. The finished
// words go to run_program, which packs the result into an Outcome for a test to compare.
class Prog;
using Body = std::function<void(Prog &)>;

class Prog {
public:
    std::vector<QmxCode> w;

    Prog &raw(std::initializer_list<unsigned> words) {
        for (unsigned x : words)
            w.push_back(static_cast<QmxCode>(x));
        return *this;
    }
    Prog &ch(unsigned c) { return raw({OP_CHAR, c}); }
    Prog &lit(const std::string &s) {
        // Going through unsigned char keeps bytes from 128 up as 128 to 255; a signed char would
        // widen to a huge code.
        for (unsigned char c : s)
            ch(c);
        return *this;
    }
    Prog &succeed() { return raw({OP_SUCCEED}); }
    Prog &save(unsigned m) { return raw({OP_SAVE, m}); }
    Prog &pos(unsigned code) { return raw({OP_POSITION, code}); }
    Prog &cls(unsigned code) { return raw({OP_CLASS, code}); }

    // Group g (1-based) around a body.
    Prog &group(unsigned g, const Body &body) {
        // Group g owns mark slots 2g-2 and 2g-1, so group 1 uses 0 and 1. run_program reads the
        // same slots back.
        save(2 * g - 2);
        body(*this);
        return save(2 * g - 1);
    }
    // Each branch is a skip word, its body and a GOTO; a zero skip ends the list. For 'a' or 'b'
    // in an empty program, the skip at 1 becomes 5 and leads to the second skip at 6. The GOTO
    // words at 5 and 10 become 7 and 2, both reaching index 12, just past the zero.
    Prog &alt(const std::vector<Body> &bodies) {
        raw({OP_ALTERNATIVES});
        std::vector<size_t> exits;
        for (const Body &b : bodies) {
            size_t s = hole();
            b(*this);
            raw({OP_GOTO});
            exits.push_back(hole());
            land(s);
        }
        raw({0});
        for (size_t e : exits)
            land(e);
        return *this;
    }
    Prog &loop(unsigned min, unsigned max, bool greedy, const Body &body) {
        raw({OP_LOOP});
        size_t s = hole();
        raw({min, max});
        body(*this);
        // Landing before the end opcode makes the skip lead to that opcode, not past it. In rep()
        // the skip clears the whole item, its SUCCEED included.
        land(s);
        return raw({greedy ? OP_LOOP_END_GREEDY : OP_LOOP_END_LAZY});
    }
    Prog &rep(unsigned min, unsigned max, bool greedy, std::initializer_list<unsigned> item) {
        raw({greedy ? OP_REPEAT_ITEM_GREEDY : OP_REPEAT_ITEM_LAZY});
        size_t s = hole();
        raw({min, max});
        raw(item);
        succeed();
        land(s);
        return *this;
    }
    Prog &look(bool negative, unsigned back, const Body &body) {
        raw({negative ? OP_LOOK_NOT : OP_LOOK});
        size_t s = hole();
        raw({back});
        body(*this);
        succeed();
        land(s);
        return *this;
    }
    Prog &set(bool fold, std::initializer_list<unsigned> items) {
        raw({fold ? OP_SET_FOLD : OP_SET});
        size_t s = hole();
        raw(items);
        raw({0});
        land(s);
        return *this;
    }
    Prog &if_group(unsigned i, const Body &yes, const Body &no) {
        // This skip counts from the group word, one before the skip word itself, so land() would
        // give a value one too small. With one-character branches in an empty program, the group
        // word is at 1 and the no branch starts at 7, so w[2] is 6.
        size_t iword = w.size() + 1;
        raw({OP_IF_GROUP, i});
        size_t s = hole();
        yes(*this);
        raw({OP_GOTO});
        size_t e = hole();
        w[s] = static_cast<QmxCode>(w.size() - iword);
        no(*this);
        land(e);
        return *this;
    }
    // A header block: min, then either a prefix (with its overlap table
    // computed here and `skip` leading OP_CHARs promised) or set items.
    Prog &header(unsigned flags, unsigned min, const std::vector<unsigned> &prefix = {},
                 unsigned skip = 0, std::initializer_list<unsigned> set_items = {}) {
        raw({OP_HEADER});
        size_t s = hole();
        raw({flags, min, 0});
        if (flags & HEADER_HAS_PREFIX) {
            raw({static_cast<unsigned>(prefix.size()), skip});
            for (unsigned c : prefix)
                raw({c});
            // Entry i is the length of the longest proper prefix that also ends at i. On a
            // mismatch k falls back through earlier entries instead of restarting at 0: "aabaaa"
            // gives 0, 1, 0, 1, 2, 2, where the last 'a' fails against 'b' at k = 2, drops to k =
            // 1 and matches there.
            std::vector<unsigned> fail(prefix.size(), 0);
            for (size_t i = 1, k = 0; i < prefix.size(); i++) {
                while (k > 0 && prefix[i] != prefix[k])
                    k = fail[k - 1];
                if (prefix[i] == prefix[k])
                    k++;
                fail[i] = static_cast<unsigned>(k);
            }
            for (unsigned f : fail)
                raw({f});
        } else if (flags & HEADER_HAS_SET) {
            raw(set_items);
            raw({0});
        }
        land(s);
        return *this;
    }

    size_t hole() {
        w.push_back(0);
        return w.size() - 1;
    }
    // The stored distance runs from the hole's own word to the current end: a hole at 1 landed
    // when the size is 6 holds 5. Call it only after everything to be skipped has been appended.
    void land(size_t at) { w[at] = static_cast<QmxCode>(w.size() - at); }
};

// What one call gave: the status, the span of the match and of each group
// (-1, -1 when unset, as a match object reports them) and lastindex.
struct Outcome {
    int status = 0;
    int start = -1, end = -1;
    std::vector<std::pair<int, int>> groups;
    int lastindex = -1;
};

// Each byte becomes the 16-bit unit of the same value, so 0xE9 stays 0x00E9 and is not
// sign-extended.
inline std::u16string widen(const std::string &s) {
    std::u16string out;
    for (unsigned char c : s)
        out.push_back(c);
    return out;
}

// Runs `code` (which must pass the check) over `text` as qmx_match
// (search false) or qmx_search would from a module call.
template <typename C>
Outcome run_program(const std::vector<QmxCode> &code, const std::basic_string<C> &text,
                    bool search, int flags = 0, int pos = 0, int endpos = INT_MAX,
                    unsigned ngroups = 9) {
    Outcome out;
    QmxState st;
    qmx_state_setup(&st, text.data(), static_cast<int>(text.size()), sizeof(C), pos, endpos, flags);
    qmx_state_set_program(&st, code.data(), code.size());
    if (sizeof(C) == 1)
        out.status = search ? qmx_search(&st, code.data()) : qmx_match(&st, code.data());
    else
        out.status = search ? qmx_usearch(&st, code.data()) : qmx_umatch(&st, code.data());
    // Without a match the spans stay at -1 and groups stays empty. With one, groups gets exactly
    // ngroups entries, however many groups the program has, and groups[0] is group 1.
    if (out.status > 0) {
        const C *b = static_cast<const C *>(st.beginning);
        out.start = static_cast<int>(static_cast<const C *>(st.start) - b);
        out.end = static_cast<int>(static_cast<const C *>(st.current) - b);
        for (unsigned g = 1; g <= ngroups; g++) {
            int m = 2 * static_cast<int>(g);
            // A group counts as set only if its closing slot is within lastmark and both pointers
            // are non-null. For group 2 that means lastmark of at least 3 and slots 2 and 3. The
            // lastmark test comes first, so slots beyond it are not read.
            if (st.lastmark >= m - 1 && st.mark[m - 2] && st.mark[m - 1])
                out.groups.push_back({static_cast<int>(static_cast<const C *>(st.mark[m - 2]) - b),
                                      static_cast<int>(static_cast<const C *>(st.mark[m - 1]) - b)});
            else
                out.groups.push_back({-1, -1});
        }
        out.lastindex = st.lastindex;
    }
    // By now the results are integers, so the Outcome does not depend on the released state.
    qmx_state_release(&st);
    return out;
}

#endif
