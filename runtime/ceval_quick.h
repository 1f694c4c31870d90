// The private, rewritten copy of a code object's instructions that the
// plain form of the evaluation loop runs: the same bytes at the same
// offsets, except that some instructions are replaced by forms that
// specialise themselves to what they meet, with an inline cache each.
// Nothing outside the loop sees it: co_code, marshal data and compiled
// files keep the instruction set as it is, and the traced form runs
// co_code. Every private form has an argument, and falls back to the
// instruction it replaced (kept in co_code at the same offset) when its
// cache does not apply.
#ifndef UM_RUNTIME_CEVAL_QUICK_H
#define UM_RUNTIME_CEVAL_QUICK_H

#include "Umbrix.h"
#include "opcode.h"

// X(name, number): the private instructions, numbered above the last real
// one. "Adaptive" forms look at their operands the first time and rewrite
// themselves; the others are what they become. LF_LF_op, LF_LC_op,
// LC_LF_op and LC_op stand for LOAD_FAST or LOAD_CONST followed by LOAD_FAST
// or LOAD_CONST and a binary or in-place operation (the first load keeps
// its argument, the rest is read from the instructions after it);
// LOAD_FAST_ATTR is a LOAD_FAST followed by a LOAD_ATTR. LF_LF_COMPARE_JUMP
// and LF_LC_COMPARE_JUMP stand for LOAD_FAST, LOAD_FAST or LOAD_CONST, an
// ordering COMPARE_OP, a conditional jump and the POP_TOP after it;
// FOR_ITER_RANGE_STORE is FOR_ITER_RANGE with the STORE_FAST after it, and
// the _STORE forms of LF_LF_op, LF_LC_op and LC_op take the STORE_FAST after
// the operation too. LOAD_FAST_DUP_ATTR is a LOAD_FAST, a DUP_TOP and a
// LOAD_ATTR.
#define UM_QUICK_OPCODE_LIST(X)      \
    X(LOAD_GLOBAL_ADAPTIVE, 144)     \
    X(LOAD_GLOBAL_MODULE, 145)       \
    X(LOAD_GLOBAL_BUILTIN, 146)      \
    X(LOAD_ATTR_ADAPTIVE, 147)       \
    X(LOAD_ATTR_INSTANCE, 148)       \
    X(LOAD_ATTR_CLASS, 149)          \
    X(LOAD_ATTR_MODULE, 150)         \
    X(STORE_ATTR_ADAPTIVE, 151)      \
    X(STORE_ATTR_INSTANCE, 152)      \
    X(LOAD_METHOD_ADAPTIVE, 153)     \
    X(LOAD_METHOD_CLASS, 154)        \
    X(LOAD_METHOD_BUILTIN, 155)      \
    X(LOAD_METHOD_GENERIC, 156)      \
    X(CALL_METHOD, 157)              \
    X(COMPARE_ADAPTIVE, 158)         \
    X(COMPARE_INT, 159)              \
    X(COMPARE_FLOAT, 160)            \
    X(COMPARE_INT_JUMP, 161)         \
    X(COMPARE_FLOAT_JUMP, 162)       \
    X(FOR_ITER_ADAPTIVE, 163)        \
    X(FOR_ITER_RANGE, 164)           \
    X(FOR_ITER_LIST, 165)            \
    X(FOR_ITER_TUPLE, 166)           \
    X(CALL_ADAPTIVE, 167)            \
    X(CALL_PY_SIMPLE, 168)           \
    X(CALL_BUILTIN_O, 169)           \
    X(CALL_BUILTIN_NOARGS, 170)      \
    X(CALL_XRANGE, 171)              \
    X(LF_LF_ADD, 172)                \
    X(LF_LF_SUB, 173)                \
    X(LF_LF_MUL, 174)                \
    X(LF_LF_MOD, 175)                \
    X(LF_LF_FLOORDIV, 176)           \
    X(LF_LC_ADD, 177)                \
    X(LF_LC_SUB, 178)                \
    X(LF_LC_MUL, 179)                \
    X(LF_LC_MOD, 180)                \
    X(LF_LC_FLOORDIV, 181)           \
    X(LC_LF_ADD, 182)                \
    X(LC_LF_SUB, 183)                \
    X(LC_LF_MUL, 184)                \
    X(LC_LF_MOD, 185)                \
    X(LC_LF_FLOORDIV, 186)           \
    X(LC_ADD, 187)                   \
    X(LC_SUB, 188)                   \
    X(LC_MUL, 189)                   \
    X(LC_MOD, 190)                   \
    X(LC_FLOORDIV, 191)              \
    X(LOAD_FAST_ATTR, 192)           \
    X(CALL_PY_GENERAL, 193)          \
    X(LOAD_ATTR_OBJECT, 194)         \
    X(LOAD_METHOD_OBJECT, 195)       \
    X(LF_LF_COMPARE_JUMP, 196)       \
    X(LF_LC_COMPARE_JUMP, 197)       \
    X(FOR_ITER_RANGE_STORE, 198)     \
    X(LF_LF_ADD_STORE, 199)          \
    X(LF_LF_SUB_STORE, 200)          \
    X(LF_LF_MUL_STORE, 201)          \
    X(LF_LF_MOD_STORE, 202)          \
    X(LF_LF_FLOORDIV_STORE, 203)     \
    X(LF_LC_ADD_STORE, 204)          \
    X(LF_LC_SUB_STORE, 205)          \
    X(LF_LC_MUL_STORE, 206)          \
    X(LF_LC_MOD_STORE, 207)          \
    X(LF_LC_FLOORDIV_STORE, 208)     \
    X(LC_ADD_STORE, 209)             \
    X(LC_SUB_STORE, 210)             \
    X(LC_MUL_STORE, 211)             \
    X(LC_MOD_STORE, 212)             \
    X(LC_FLOORDIV_STORE, 213)        \
    X(LOAD_FAST_DUP_ATTR, 214)

#define UM_QUICK_OPCODE_ENUM(name, number) name = number,
enum UmQuickOpcode { UM_QUICK_OPCODE_LIST(UM_QUICK_OPCODE_ENUM) };
#undef UM_QUICK_OPCODE_ENUM

// One cache entry. What the fields hold depends on the instruction:
//   LOAD_GLOBAL_MODULE   tag = globals' tag, entry = the slot in globals
//   LOAD_GLOBAL_BUILTIN  tag, tag2 = globals' and builtins' tags, entry in builtins
//   LOAD_ATTR_INSTANCE   hint = the slot index in the instance dictionary
//   LOAD_ATTR_CLASS,     obj = the classic class, tag = the class epoch,
//   LOAD_METHOD_CLASS    entry = the slot in the dictionary that holds it
//   LOAD_ATTR_MODULE     tag = the module dictionary's tag, entry = the slot
//   STORE_ATTR_INSTANCE  hint as for LOAD_ATTR_INSTANCE
//   LOAD_METHOD_BUILTIN  obj = the type, obj2 = the method descriptor
//   LOAD_ATTR_OBJECT,    obj = the class (a type made by a class statement),
//   LOAD_METHOD_OBJECT   tag = the class epoch, entry = the slot along its
//                        method resolution order, or null
// Pointers are borrowed: the tags prove that what they point at is alive
// and unchanged. obj also tells what kind of object the form was made
// for, so that a form made again for the same kind is no miss.
struct UmQuickCache {
    UmObject *name;        // the name of the instruction (co_names item)
    UmObject *obj;
    unsigned int tag;
    union {
        UmDictEntry *entry;
        UmObject *obj2;
    };
    union {
        unsigned int tag2;
        int hint;
    };
    unsigned short orig_arg;   // the argument the instruction had
    unsigned short misses;     // changes of form or kind so far
};

// The private copy of one code object.
struct _UmQuickCode {
    unsigned char *code;             // the rewritten instructions
    const unsigned char *orig;       // co_code's bytes, the same offsets
    int size;                        // bytes of each
    int extra_stack;                 // value-stack slots the method pairs add
    // The positional argument count of a call that binds only the first
    // fast locals (_UmEval_SimpleCall), or -1 when no call does.
    int simple_nargs;
    // Released frames of this code kept for its next calls (a recursive
    // function needs one per level), chained through f_back; they hold no
    // references.
    struct _frame *zombie;
    int nzombies;
    int ncaches;
    UmQuickCache caches[1];
};

// A code object that cannot be rewritten (its co_code is no str, or its
// instructions are not all well-formed): co_quick points here.
extern _UmQuickCode _UmQuick_None;

// The private copy of the code, made on first use; null when there is none.
// Never sets an error.
_UmQuickCode *_UmQuick_Make(UmCodeObject *co);
inline _UmQuickCode *_UmQuick_Get(UmCodeObject *co) {
    _UmQuickCode *q = co->co_quick;
    if (__builtin_expect(q == nullptr, 0))
        return _UmQuick_Make(co);
    return q != &_UmQuick_None ? q : nullptr;
}

// The value-stack slots that frames of the code need beyond co_stacksize.
inline int _UmQuick_ExtraStack(UmCodeObject *co) {
    _UmQuickCode *q = _UmQuick_Get(co);
    return q != nullptr ? q->extra_stack : 0;
}

// Releases the copy (code deallocation).
void _UmQuick_Free(_UmQuickCode *q);

// Gives the instruction at offset another private form, with the same
// argument.
inline void _UmQuick_SetOpcode(_UmQuickCode *q, int offset, int op) { q->code[offset] = (unsigned char)op; }

// Puts the instruction at offset back to the one in co_code, for good.
inline void _UmQuick_Restore(_UmQuickCode *q, int offset) {
    q->code[offset] = q->orig[offset];
    q->code[offset + 1] = q->orig[offset + 1];
    q->code[offset + 2] = q->orig[offset + 2];
}

// What the adaptive forms become for the operands they have now: each
// writes its choice into the copy at offset and returns the opcode now
// there (the original one when it gives up), or 0 when the original is to
// run this time and the adaptive form stays. None calls out.
int _UmQuick_SpecializeLoadGlobal(_UmQuickCode *q, int offset, UmObject *globals, UmObject *builtins);
int _UmQuick_SpecializeLoadAttr(_UmQuickCode *q, int offset, UmObject *obj);
int _UmQuick_SpecializeStoreAttr(_UmQuickCode *q, int offset, UmObject *obj);
// Never gives the original back: a method pair stays one (its generic
// form is LOAD_METHOD_GENERIC).
int _UmQuick_SpecializeLoadMethod(_UmQuickCode *q, int offset, UmObject *obj);
int _UmQuick_SpecializeCompare(_UmQuickCode *q, int offset, UmObject *v, UmObject *w);
int _UmQuick_SpecializeForIter(_UmQuickCode *q, int offset, UmObject *iter);
int _UmQuick_SpecializeCall(_UmQuickCode *q, int offset, UmObject *func, int oparg);

// After this many cache misses an instruction stops specialising itself.
constexpr int kQuickMaxMisses = 16;

// The most released frames a code object keeps.
constexpr int kQuickMaxZombies = 32;

#endif  // UM_RUNTIME_CEVAL_QUICK_H
