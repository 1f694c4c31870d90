// The bytecode optimiser: one peephole pass over the finished code of a
// block rewrites a fixed set of patterns inside basic blocks, folds tuples
// of constants, retargets jumps to jumps, then removes the NOP fillers and
// corrects the jump arguments and the line-number table. When it cannot
// work safely it leaves the code unchanged; it never changes what a
// program computes.
#define UM_SOURCE_FILE "compiler/peephole"
#include "compile_impl.h"

#include "umref.hpp"

namespace {

// Code longer than this is left alone, so that retargeted jumps and the
// rewritten line table cannot overflow their fields.
constexpr int MAX_OPTIMIZED_CODE = 32700;

inline int codesize(int op) { return op >= HAVE_ARGUMENT ? 3 : 1; }
inline int getarg(const unsigned char *code, int i) { return code[i + 1] | (code[i + 2] << 8); }
inline void setarg(unsigned char *code, int i, int arg) {
    code[i + 1] = static_cast<unsigned char>(arg & 0xff);
    code[i + 2] = static_cast<unsigned char>((arg >> 8) & 0xff);
}

inline bool is_jump(int op) {
    switch (op) {
    case FOR_ITER:
    case JUMP_FORWARD:
    case JUMP_IF_FALSE:
    case JUMP_IF_TRUE:
    case JUMP_ABSOLUTE:
    case CONTINUE_LOOP:
    case SETUP_LOOP:
    case SETUP_EXCEPT:
    case SETUP_FINALLY:
        return true;
    }
    return false;
}

// A work array from the interpreter's allocator, freed on every path; its
// data is null when memory ran out. Sizes are at most the code limit.
template <typename T>
struct WorkBuffer {
    T *data;
    explicit WorkBuffer(int n)
        : data(static_cast<T *>(UmMem_Malloc(sizeof(T) * static_cast<size_t>(n)))) {}
    ~WorkBuffer() { UmMem_Free(data); }
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;
    T &operator[](int i) { return data[i]; }
};

inline bool is_absolute_jump(int op) { return op == JUMP_ABSOLUTE || op == CONTINUE_LOOP; }
inline bool is_unconditional_jump(int op) { return op == JUMP_ABSOLUTE || op == JUMP_FORWARD; }

inline int jump_target(const unsigned char *code, int i) {
    int arg = getarg(code, i);
    return is_absolute_jump(code[i]) ? arg : i + 3 + arg;
}

// The optimiser's view of one block of code.
struct Pass {
    unsigned char *code;
    int len;
    int *blocks;  // basic-block number of every byte

    bool in_code(int i, int n) const { return i >= 0 && n >= 0 && i <= len - n; }
    bool op_at(int i, int op) const { return i >= 0 && i < len && code[i] == op; }
    // Bytes i to i+n-1 lie in one basic block (no jump lands inside).
    bool one_block(int i, int n) const { return in_code(i, n) && blocks[i] == blocks[i + n - 1]; }
};

// Numbers the basic blocks; false when the code is not a well-formed
// instruction stream the pass can trust.
bool mark_blocks(Pass &p) {
    memset(p.blocks, 0, sizeof(int) * static_cast<size_t>(p.len));
    for (int i = 0; i < p.len; i += codesize(p.code[i])) {
        int op = p.code[i];
        if (!p.in_code(i, codesize(op)))
            return false;
        if (is_jump(op)) {
            int t = jump_target(p.code, i);
            if (t < 0 || t >= p.len)
                return false;
            p.blocks[t] = 1;
        }
    }
    int count = 0;
    for (int i = 0; i < p.len; i++) {
        count += p.blocks[i];
        p.blocks[i] = count;
    }
    return true;
}

// Replaces the j LOAD_CONSTs at h and the BUILD_TUPLE after them by one
// LOAD_CONST of a new tuple appended to the constants. False when the
// tuple cannot be made (its error is left pending).
bool fold_tuple(unsigned char *code, int j, UmObject *consts) {
    int nconsts = UmList_GET_SIZE(consts);
    UmRef tuple(UmTuple_New(j));
    if (!tuple)
        return false;
    for (int k = 0; k < j; k++) {
        int arg = getarg(code, 3 * k);
        if (arg >= nconsts)
            return false;
        UmObject *v = UmList_GET_ITEM(consts, arg);
        Um_INCREF(v);
        UmTuple_SET_ITEM(tuple.get(), k, v);
    }
    if (UmList_Append(consts, tuple.get()) < 0)
        return false;
    memset(code, NOP, static_cast<size_t>(3 * j));
    code[3 * j] = LOAD_CONST;
    setarg(code, 3 * j, nconsts);
    return true;
}

// The main rewriting pass; false when it had to be abandoned.
bool rewrite(Pass &p, UmObject *consts, UmObject *names) {
    unsigned char *code = p.code;
    int cumlc = 0;
    for (int i = 0; i < p.len; i += codesize(code[i])) {
        int lastlc = cumlc;  // LOAD_CONSTs directly before this one
        cumlc = 0;
        int op = code[i];
        switch (op) {
        case UNARY_NOT: {
            // not x; JUMP_IF_FALSE; POP_TOP  =>  JUMP_IF_TRUE; POP_TOP
            if (!p.op_at(i + 1, JUMP_IF_FALSE) || !p.op_at(i + 4, POP_TOP) || !p.one_block(i, 5))
                break;
            int tgt = jump_target(code, i + 1);
            if (!p.op_at(tgt, POP_TOP))
                break;
            int arg = getarg(code, i + 1) + 1;
            code[i] = JUMP_IF_TRUE;
            setarg(code, i, arg);
            code[i + 3] = POP_TOP;
            code[i + 4] = NOP;
            break;
        }
        case COMPARE_OP: {
            // not a in b => a not in b; not a is b => a is not b; and back.
            int arg = getarg(code, i);
            if (arg < UM_CMP_IN || arg > UM_CMP_IS_NOT || !p.op_at(i + 3, UNARY_NOT) ||
                !p.one_block(i, 4))
                break;
            setarg(code, i, arg ^ 1);
            code[i + 3] = NOP;
            break;
        }
        case LOAD_NAME:
        case LOAD_GLOBAL: {
            int arg = getarg(code, i);
            if (arg >= UmTuple_GET_SIZE(names))
                break;
            UmObject *name = UmTuple_GET_ITEM(names, arg);
            if (!UmString_Check(name) || strcmp(UmString_AS_STRING(name), "None") != 0)
                break;
            for (int k = 0; k < UmList_GET_SIZE(consts); k++) {
                if (UmList_GET_ITEM(consts, k) == Um_None) {
                    code[i] = LOAD_CONST;
                    setarg(code, i, k);
                    cumlc = lastlc + 1;
                    break;
                }
            }
            break;
        }
        case LOAD_CONST: {
            cumlc = lastlc + 1;
            // LOAD_CONST true; JUMP_IF_FALSE; POP_TOP: the test cannot fail.
            if (!p.op_at(i + 3, JUMP_IF_FALSE) || !p.op_at(i + 6, POP_TOP) || !p.one_block(i, 7))
                break;
            int arg = getarg(code, i);
            if (arg >= UmList_GET_SIZE(consts) || !UmObject_IsTrue(UmList_GET_ITEM(consts, arg)))
                break;
            memset(code + i, NOP, 7);
            cumlc = 0;
            break;
        }
        case BUILD_TUPLE:
        case BUILD_LIST: {
            int j = getarg(code, i);
            if (op == BUILD_TUPLE) {
                int h = i - 3 * j;
                if (h >= 0 && j <= lastlc && code[h] == LOAD_CONST && p.one_block(h, 3 * (j + 1)) &&
                    fold_tuple(code + h, j, consts)) {
                    cumlc = 1;
                    break;
                }
            }
            // A display unpacked at once: no sequence is built.
            if (!p.op_at(i + 3, UNPACK_SEQUENCE) || !p.one_block(i, 6) || j != getarg(code, i + 3))
                break;
            if (j == 1) {
                memset(code + i, NOP, 6);
            } else if (j == 2) {
                code[i] = ROT_TWO;
                memset(code + i + 1, NOP, 5);
            } else if (j == 3) {
                code[i] = ROT_THREE;
                code[i + 1] = ROT_TWO;
                memset(code + i + 2, NOP, 4);
            }
            break;
        }
        case JUMP_IF_FALSE:
        case JUMP_IF_TRUE:
        case FOR_ITER:
        case JUMP_FORWARD:
        case JUMP_ABSOLUTE:
        case CONTINUE_LOOP:
        case SETUP_LOOP:
        case SETUP_EXCEPT:
        case SETUP_FINALLY: {
            int tgt = jump_target(code, i);
            if (op == JUMP_IF_FALSE || op == JUMP_IF_TRUE) {
                int j = p.op_at(tgt, JUMP_IF_FALSE) || p.op_at(tgt, JUMP_IF_TRUE) ? code[tgt] : -1;
                if (j >= 0) {
                    // The same test again goes where it goes; the other one
                    // falls through.
                    if (j == op)
                        setarg(code, i, jump_target(code, tgt) - i - 3);
                    else
                        setarg(code, i, tgt - i);
                    break;
                }
            }
            if (tgt < 0 || tgt >= p.len || !is_unconditional_jump(code[tgt]))
                break;
            int tgttgt = jump_target(code, tgt);
            if (op == JUMP_FORWARD)  // JUMP_ABSOLUTE can go backwards
                op = JUMP_ABSOLUTE;
            if (!is_absolute_jump(op))
                tgttgt -= i + 3;
            if (tgttgt < 0)
                break;
            code[i] = static_cast<unsigned char>(op);
            setarg(code, i, tgttgt);
            break;
        }
        case RETURN_VALUE: {
            // Drops the closing LOAD_CONST None; RETURN_VALUE after an
            // explicit return. The bytes between must be whole
            // instructions, or the pass would cut one in two.
            if (!p.op_at(i + 4, RETURN_VALUE) || !p.one_block(i, 5))
                break;
            int k = i + 1;
            while (k < i + 4)
                k += codesize(code[k]);
            if (k != i + 4)
                break;
            memset(code + i + 1, NOP, 4);
            break;
        }
        case EXTENDED_ARG:
            return false;
        }
    }
    return true;
}

}  // namespace

int com_optimize_code(unsigned char *code, int len, UmObject *consts, UmObject *names,
                      unsigned char *lnotab, int lnotab_len) {
    if (UmErr_Occurred())
        return len;
    if (memchr(lnotab, 255, static_cast<size_t>(lnotab_len)) != nullptr)
        return len;
    if (len > MAX_OPTIMIZED_CODE || len <= 0)
        return len;
    // Every line-table entry must point into the code.
    {
        int a = 0;
        for (int i = 0; i + 1 < lnotab_len; i += 2) {
            a += lnotab[i];
            if (a >= len)
                return len;
        }
    }
    WorkBuffer<unsigned char> work(len);
    WorkBuffer<int> blocks(len);
    WorkBuffer<int> addrmap(len);
    if (work.data == nullptr || blocks.data == nullptr || addrmap.data == nullptr)
        return len;
    memcpy(work.data, code, static_cast<size_t>(len));
    Pass p;
    p.code = work.data;
    p.len = len;
    p.blocks = blocks.data;
    if (!mark_blocks(p) || !rewrite(p, consts, names))
        return len;

    // New address of every byte: the address minus the NOPs before it.
    int nops = 0;
    for (int i = 0; i < len;) {
        int size = codesize(work[i]);
        bool nop = work[i] == NOP;
        for (int k = 0; k < size && i + k < len; k++)
            addrmap[i + k] = i - nops + (nop ? 0 : k);
        if (nop)
            nops++;
        i += size;
    }

    // Every jump must still land inside the code before anything is
    // written back.
    for (int i = 0; i < len; i += codesize(work[i])) {
        int op = work[i];
        if (!p.in_code(i, codesize(op)))
            return len;
        if (is_jump(op)) {
            int t = jump_target(p.code, i);
            if (t < 0 || t >= len)
                return len;
        }
    }

    // Line table: only the address increments change.
    int cum_orig = 0, last_new = 0;
    for (int i = 0; i + 1 < lnotab_len; i += 2) {
        cum_orig += lnotab[i];
        int new_addr = addrmap[cum_orig];
        lnotab[i] = static_cast<unsigned char>(new_addr - last_new);
        last_new = new_addr;
    }

    // Compaction with the jumps corrected.
    int h = 0;
    for (int i = 0; i < len;) {
        int op = work[i];
        if (op == NOP) {
            i++;
            continue;
        }
        if (is_absolute_jump(op)) {
            setarg(p.code, i, addrmap[getarg(p.code, i)]);
        } else if (is_jump(op)) {
            int t = getarg(p.code, i) + i + 3;
            setarg(p.code, i, addrmap[t] - addrmap[i] - 3);
        }
        int size = codesize(op);
        for (int k = 0; k < size; k++)
            code[h++] = work[i++];
    }
    return h;
}
