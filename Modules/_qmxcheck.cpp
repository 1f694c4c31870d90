// The check of a whole QMX program before it may run. Programs come from
// the script library's compiler, but any script can hand _qmx.compile a
// list of its own, so nothing in one may make the matcher read outside it
// or loop for ever.
//
// The program is walked as blocks, each a sequence of instructions that
// must tile it exactly: the whole program, the body of each alternative
// (which belongs to the block around it), and the bodies of look-arounds
// and loops (blocks of their own). Every instruction start is recorded
// with its block, and every skip target must be an instruction start of
// the same block; a loop end is an instruction only of its loop's body.
// All skips point forward, so inside a block control only moves on, and
// it leaves a block only by ending its context or at its loop end.
#define UM_SOURCE_FILE "Modules/_qmxcheck"
#include "_qmxengine.hpp"

#include <stdlib.h>

namespace {

// A growable array of plain records on the platform heap (no exceptions:
// a failed growth is reported).
template <typename T>
class Records {
public:
    ~Records() { free(items_); }
    bool push(const T &item) {
        if (size_ == capacity_) {
            size_t want = capacity_ ? capacity_ * 2 : 16;
            if (want > SIZE_MAX / sizeof(T))
                return false;
            T *grown = static_cast<T *>(realloc(items_, want * sizeof(T)));
            if (grown == nullptr)
                return false;
            items_ = grown;
            capacity_ = want;
        }
        items_[size_++] = item;
        return true;
    }
    bool empty() const { return size_ == 0; }
    T pop() { return items_[--size_]; }
    size_t size() const { return size_; }
    const T &operator[](size_t i) const { return items_[i]; }

private:
    T *items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

enum class BlockKind {
    program,      // must not run off its end
    alternative,  // likewise: the next word is the next alternative's skip
    look,         // likewise
    loop_body,    // runs on into its loop end
};

struct Block {
    size_t begin, end;
    int region;
    BlockKind kind;
};

struct Jump {
    size_t from, to;
    int region;
};

// A header's promise that the k instructions after it are OP_CHAR.
struct PrefixClaim {
    size_t header, after, count;
    int region;
};

struct Checker {
    Checker(const QmxCode *c, size_t n, int *regions_of) : code(c), length(n), region_of(regions_of) {}

    const QmxCode *code;
    size_t length;
    int *region_of;  // region of each instruction start, -1 elsewhere
    int regions = 0;
    Records<Block> blocks;
    Records<Jump> jumps;
    Records<PrefixClaim> claims;

    QmxCheck fault(const char *what, size_t at) const { return QmxCheck{what, at}; }

    // The set items from `pos` must end (word 0, or a word that ends the
    // test) before `limit`.
    QmxCheck check_set(size_t pos, size_t limit, size_t at) const {
        for (;;) {
            if (pos >= limit)
                return fault("set runs past its end", at);
            QmxCode op = code[pos++];
            size_t room = limit - pos;
            switch (op) {
            case OP_FAIL:
                return fault(nullptr, 0);
            case OP_CLASS:
            case OP_CHAR:
                if (room < 1)
                    return fault("set runs past its end", at);
                pos += 1;
                break;
            case OP_BITMAP:
                if (room < 16)
                    return fault("set runs past its end", at);
                pos += 16;
                break;
            case OP_BLOCK_BITMAP: {
                if (room < 129)
                    return fault("set runs past its end", at);
                size_t count = code[pos];
                if (room - 129 < count * 16)
                    return fault("set runs past its end", at);
                for (size_t j = 0; j < 256; j++) {
                    unsigned byte = (code[pos + 1 + j / 2] >> ((j & 1) * 8)) & 255;
                    if (byte >= count)
                        return fault("block index names a missing block", at);
                }
                pos += 129 + count * 16;
                break;
            }
            case OP_INVERT:
                break;
            case OP_CHAR_RANGE:
                if (room < 2)
                    return fault("set runs past its end", at);
                pos += 2;
                break;
            default:
                // The set test stops at any other word: nothing after it
                // is read.
                return fault(nullptr, 0);
            }
        }
    }

    // Length of the single-character instruction at pos (inside `end`), or
    // 0 when there is none.
    size_t single_character(size_t pos, size_t end, QmxCheck *bad) const {
        switch (code[pos]) {
        case OP_ANY:
        case OP_ANY_NOT_NEWLINE:
            return 1;
        case OP_CHAR:
        case OP_CHAR_FOLD:
        case OP_NOT_CHAR:
        case OP_NOT_CHAR_FOLD:
        case OP_CLASS:
            return end - pos >= 2 ? 2 : 0;
        case OP_SET:
        case OP_SET_FOLD: {
            if (end - pos < 2)
                return 0;
            size_t after = pos + 1 + code[pos + 1];
            if (after > end || after < pos + 3)
                return 0;
            *bad = check_set(pos + 2, after, pos);
            return bad->what ? 0 : after - pos;
        }
        default:
            return 0;
        }
    }

    QmxCheck walk(const Block &b) {
        size_t pc = b.begin;
        QmxCode last = OP_LOOP_END_GREEDY;  // "nothing yet": not a terminator
        while (pc < b.end) {
            region_of[pc] = b.region;
            QmxCode op = code[pc];
            size_t room = b.end - pc;  // words from pc to the block's end
            size_t next;
            switch (op) {
            case OP_FAIL:
            case OP_SUCCEED:
            case OP_ANY_NOT_NEWLINE:
            case OP_ANY:
                next = pc + 1;
                break;
            case OP_POSITION:
            case OP_CLASS:
            case OP_CHAR:
            case OP_CHAR_FOLD:
            case OP_NOT_CHAR:
            case OP_NOT_CHAR_FOLD:
                if (room < 2)
                    return fault("instruction runs past its block", pc);
                next = pc + 2;
                break;
            case OP_SAVE:
                if (room < 2)
                    return fault("instruction runs past its block", pc);
                if (code[pc + 1] >= QMX_MARKS)
                    return fault("mark number out of range", pc);
                next = pc + 2;
                break;
            case OP_BACKREF:
            case OP_BACKREF_FOLD:
                if (room < 2)
                    return fault("instruction runs past its block", pc);
                if (code[pc + 1] >= QMX_MAX_GROUPS)
                    return fault("group number out of range", pc);
                next = pc + 2;
                break;
            case OP_IF_GROUP:
                if (room < 3)
                    return fault("instruction runs past its block", pc);
                if (code[pc + 1] >= QMX_MAX_GROUPS)
                    return fault("group number out of range", pc);
                if (!jumps.push(Jump{pc, pc + 1 + code[pc + 2], b.region}))
                    return fault("out of memory", pc);
                next = pc + 3;
                break;
            case OP_GOTO:
                if (room < 2)
                    return fault("instruction runs past its block", pc);
                if (!jumps.push(Jump{pc, pc + 1 + code[pc + 1], b.region}))
                    return fault("out of memory", pc);
                next = pc + 2;
                break;
            case OP_SET:
            case OP_SET_FOLD: {
                if (room < 2)
                    return fault("instruction runs past its block", pc);
                next = pc + 1 + code[pc + 1];
                if (next > b.end || next < pc + 3)
                    return fault("skip target outside its block", pc);
                QmxCheck c = check_set(pc + 2, next, pc);
                if (c.what)
                    return c;
                break;
            }
            case OP_HEADER: {
                if (room < 2)
                    return fault("instruction runs past its block", pc);
                next = pc + 1 + code[pc + 1];
                if (next > b.end || next < pc + 5)
                    return fault("header runs past its block", pc);
                QmxCode flags = code[pc + 2];
                if (flags & HEADER_HAS_PREFIX) {
                    if (next < pc + 7)
                        return fault("header runs past its block", pc);
                    size_t n = code[pc + 5], k = code[pc + 6];
                    if (next - (pc + 7) < 2 * n)
                        return fault("header runs past its block", pc);
                    if (k > n)
                        return fault("prefix skip longer than the prefix", pc);
                    for (size_t t = 0; t < n; t++)
                        if (code[pc + 7 + n + t] > t)
                            return fault("bad prefix overlap table", pc);
                    if (k > 0 && !claims.push(PrefixClaim{pc, next, k, b.region}))
                        return fault("out of memory", pc);
                } else if (flags & HEADER_HAS_SET) {
                    QmxCheck c = check_set(pc + 5, next, pc);
                    if (c.what)
                        return c;
                }
                break;
            }
            case OP_LOOK:
            case OP_LOOK_NOT: {
                if (room < 3)
                    return fault("instruction runs past its block", pc);
                next = pc + 1 + code[pc + 1];
                if (next > b.end || next < pc + 4)
                    return fault("skip target outside its block", pc);
                if (!blocks.push(Block{pc + 3, next, regions++, BlockKind::look}))
                    return fault("out of memory", pc);
                break;
            }
            case OP_ALTERNATIVES: {
                size_t j = pc + 1;
                for (;;) {
                    if (j >= b.end)
                        return fault("alternatives run past their block", pc);
                    size_t skip = code[j];
                    if (skip == 0)
                        break;
                    if (skip < 2 || skip >= b.end - j)
                        return fault("skip target outside its block", j);
                    if (!blocks.push(Block{j + 1, j + skip, b.region, BlockKind::alternative}))
                        return fault("out of memory", pc);
                    j += skip;
                }
                next = j + 1;
                break;
            }
            case OP_LOOP: {
                if (room < 4)
                    return fault("instruction runs past its block", pc);
                size_t end = pc + 1 + code[pc + 1];
                if (end >= b.end || end < pc + 4)
                    return fault("skip target outside its block", pc);
                if (code[end] != OP_LOOP_END_GREEDY && code[end] != OP_LOOP_END_LAZY)
                    return fault("loop without its loop end", pc);
                int body = regions++;
                region_of[end] = body;
                if (!blocks.push(Block{pc + 4, end, body, BlockKind::loop_body}))
                    return fault("out of memory", pc);
                next = end + 1;
                break;
            }
            case OP_REPEAT_ITEM_GREEDY:
            case OP_REPEAT_ITEM_LAZY: {
                if (room < 5)
                    return fault("instruction runs past its block", pc);
                next = pc + 1 + code[pc + 1];
                if (next > b.end || next < pc + 6)
                    return fault("skip target outside its block", pc);
                QmxCheck bad{nullptr, 0};
                size_t item = single_character(pc + 4, next, &bad);
                if (bad.what)
                    return bad;
                if (item == 0 || pc + 4 + item + 1 != next || code[pc + 4 + item] != OP_SUCCEED)
                    return fault("repeated item is not one single-character instruction", pc);
                break;
            }
            case OP_LOOP_END_GREEDY:
            case OP_LOOP_END_LAZY:
                return fault("loop end outside its loop", pc);
            default:
                return fault("unknown instruction", pc);
            }
            last = op;
            pc = next;
        }
        if (pc != b.end)
            return fault("instruction runs past its block", b.begin);
        bool ends = last == OP_SUCCEED || last == OP_FAIL || last == OP_GOTO || last == OP_ALTERNATIVES;
        if (b.kind != BlockKind::loop_body && !ends)
            return fault("code runs past the end of its block", b.end > b.begin ? b.end - 1 : b.begin);
        return fault(nullptr, 0);
    }

    QmxCheck run() {
        if (!blocks.push(Block{0, length, regions++, BlockKind::program}))
            return fault("out of memory", 0);
        while (!blocks.empty()) {
            QmxCheck c = walk(blocks.pop());
            if (c.what)
                return c;
        }
        for (size_t i = 0; i < jumps.size(); i++) {
            const Jump &j = jumps[i];
            if (j.to >= length || region_of[j.to] != j.region)
                return fault("skip target is not an instruction of its block", j.from);
        }
        for (size_t i = 0; i < claims.size(); i++) {
            const PrefixClaim &c = claims[i];
            for (size_t k = 0; k <= c.count; k++) {
                size_t at = c.after + 2 * k;
                if (at >= length || region_of[at] != c.region || (k < c.count && code[at] != OP_CHAR))
                    return fault("prefix skip does not match the code after the header", c.header);
            }
        }
        return fault(nullptr, 0);
    }
};

}  // namespace

QmxCheck qmx_check_program(const QmxCode *code, size_t length, int groups) {
    if (groups < 0 || groups > QMX_MAX_GROUPS)
        return QmxCheck{"group count out of range", 0};
    if (length == 0)
        return QmxCheck{"empty program", 0};
    if (length > SIZE_MAX / sizeof(int))
        return QmxCheck{"out of memory", 0};
    int *region_of = static_cast<int *>(malloc(length * sizeof(int)));
    if (region_of == nullptr)
        return QmxCheck{"out of memory", 0};
    for (size_t i = 0; i < length; i++)
        region_of[i] = -1;
    Checker checker(code, length, region_of);
    QmxCheck verdict = checker.run();
    free(region_of);
    return verdict;
}
