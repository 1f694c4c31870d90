// The private copy of a code object's instructions: made from co_code once
// the instructions are known to be well-formed (every jump and every line
// start lands on an instruction), with the instructions that can
// specialise themselves replaced by their adaptive forms.
#include "ceval_quick.h"
#include "ceval_call.h"
#include "frameobject.h"
#include "../Objects/classobject_impl.hpp"
#include "../Objects/dictobject_impl.hpp"
#include "../Objects/listobject_impl.hpp"
#include "../Objects/object_impl.hpp"
#include "../Objects/rangeobject_impl.hpp"
#include "../Objects/tupleobject_impl.hpp"

#include <string.h>

#include <memory>

_UmQuickCode _UmQuick_None = {.simple_nargs = -1, .nzombies = kQuickMaxZombies};

namespace {

// A zeroed byte array from the platform heap, released on every exit path.
struct HeapFree {
    void operator()(void *p) const { UmMem_Free(p); }
};
using Bytes = std::unique_ptr<char[], HeapFree>;
inline Bytes zeroed(size_t n) {
    char *p = (char *)UmMem_Malloc(n);
    if (p != nullptr)
        memset(p, 0, n);
    return Bytes(p);
}

constexpr bool is_instruction(int op) {
#define UM_QUICK_IS_OP(name, number) \
    if (op == number)                \
        return op != EXTENDED_ARG;
    UM_OPCODE_LIST(UM_QUICK_IS_OP)
#undef UM_QUICK_IS_OP
    return false;
}

struct OpcodeTable {
    bool valid[UM_NUM_OPCODES];
    constexpr OpcodeTable() : valid() {
        for (int i = 0; i < UM_NUM_OPCODES; i++)
            valid[i] = is_instruction(i);
    }
};
constexpr OpcodeTable opcodes;

inline int arg_at(const unsigned char *code, int i) { return code[i + 1] | code[i + 2] << 8; }

// The target of a jump instruction at i, or -1 for other instructions.
int jump_target(const unsigned char *code, int i) {
    switch (code[i]) {
    case FOR_ITER:
    case JUMP_FORWARD:
    case JUMP_IF_FALSE:
    case JUMP_IF_TRUE:
    case SETUP_LOOP:
    case SETUP_EXCEPT:
    case SETUP_FINALLY:
        return i + 3 + arg_at(code, i);
    case JUMP_ABSOLUTE:
    case CONTINUE_LOOP:
        return arg_at(code, i);
    default:
        return -1;
    }
}

// What an instruction of straight-line expression code takes from the
// stack and puts on it; false for anything else (jumps, stores, blocks,
// yields), which ends a method call's argument list as far as pairing
// goes.
bool straight_effect(const unsigned char *code, int i, int *pops, int *pushes) {
    int op = code[i];
    int arg = op >= HAVE_ARGUMENT ? arg_at(code, i) : 0;
    *pushes = 1;
    switch (op) {
    case UNARY_POSITIVE:
    case UNARY_NEGATIVE:
    case UNARY_NOT:
    case UNARY_CONVERT:
    case UNARY_INVERT:
    case SLICE_0:
    case GET_ITER:
    case LOAD_ATTR:
        *pops = 1;
        return true;
    case BINARY_POWER:
    case BINARY_MULTIPLY:
    case BINARY_DIVIDE:
    case BINARY_MODULO:
    case BINARY_ADD:
    case BINARY_SUBTRACT:
    case BINARY_SUBSCR:
    case BINARY_FLOOR_DIVIDE:
    case BINARY_TRUE_DIVIDE:
    case BINARY_LSHIFT:
    case BINARY_RSHIFT:
    case BINARY_AND:
    case BINARY_XOR:
    case BINARY_OR:
    case SLICE_1:
    case SLICE_2:
    case COMPARE_OP:
        *pops = 2;
        return true;
    case SLICE_3:
        *pops = 3;
        return true;
    case LOAD_CONST:
    case LOAD_NAME:
    case LOAD_GLOBAL:
    case LOAD_FAST:
    case LOAD_DEREF:
    case LOAD_CLOSURE:
    case BUILD_MAP:
        *pops = 0;
        return true;
    case BUILD_TUPLE:
    case BUILD_LIST:
    case BUILD_SLICE:
        *pops = arg;
        return true;
    case MAKE_FUNCTION:
        *pops = arg + 1;
        return true;
    case CALL_FUNCTION:
    case CALL_FUNCTION_VAR:
    case CALL_FUNCTION_KW:
    case CALL_FUNCTION_VAR_KW:
        *pops = (arg & 0xff) + 2 * ((arg >> 8) & 0xff) + 1 + (op - CALL_FUNCTION);
        return true;
    default:
        return false;
    }
}

// The CALL_FUNCTION that calls what the LOAD_ATTR at i pushes, with
// positional arguments only, when only straight-line code computes the
// arguments and nothing jumps into it; -1 otherwise.
int paired_call(const unsigned char *code, int size, int i, const char *target) {
    int depth = 0;  // entries above the attribute
    int j = i + 3;
    for (int steps = 0; j < size && steps < 256; steps++) {
        if (target[j])
            return -1;
        int op = code[j];
        if (op == CALL_FUNCTION && depth == (arg_at(code, j) & 0xff) && (arg_at(code, j) >> 8) == 0)
            return j;
        int pops, pushes;
        if (!straight_effect(code, j, &pops, &pushes) || pops > depth)
            return -1;
        depth += pushes - pops;
        j += op >= HAVE_ARGUMENT ? 3 : 1;
    }
    return -1;
}

// Whether the line table's addresses all fall on instructions (or past the
// end): a trace function may move a frame to any of them.
bool line_starts_ok(UmCodeObject *co, int size, const char *start) {
    const unsigned char *p = (const unsigned char *)UmString_AS_STRING(co->co_lnotab);
    int n = UmString_GET_SIZE(co->co_lnotab) / 2;
    long addr = 0;
    for (int k = 0; k < n; k++, p += 2) {
        addr += p[0];
        if (addr < size && !start[addr])
            return false;
    }
    return true;
}

// 0 to 4 for the additions, subtractions, multiplications, modulos and
// floor divisions (binary or in place), -1 for other opcodes.
int arith_kind(int op) {
    switch (op) {
    case BINARY_ADD:
    case INPLACE_ADD:
        return 0;
    case BINARY_SUBTRACT:
    case INPLACE_SUBTRACT:
        return 1;
    case BINARY_MULTIPLY:
    case INPLACE_MULTIPLY:
        return 2;
    case BINARY_MODULO:
    case INPLACE_MODULO:
        return 3;
    case BINARY_FLOOR_DIVIDE:
    case INPLACE_FLOOR_DIVIDE:
        return 4;
    default:
        return -1;
    }
}

// Whether the instruction at i is an ordering COMPARE_OP whose outcome only
// a conditional jump uses: the jump pops it on both ways (a POP_TOP after
// the jump, and one at its target).
bool compare_jump_at(const unsigned char *code, int size, int i) {
    if (i + 6 >= size || code[i] != COMPARE_OP || arg_at(code, i) > UM_CMP_GE ||
        (code[i + 3] != JUMP_IF_FALSE && code[i + 3] != JUMP_IF_TRUE) || code[i + 6] != POP_TOP)
        return false;
    int t = jump_target(code, i + 3);
    return t < size && code[t] == POP_TOP;
}

// Whether a STORE_FAST is at i.
bool stored_at(const unsigned char *code, int size, int i) { return i + 3 <= size && code[i] == STORE_FAST; }

// Loads that feed an arithmetic operation or an attribute lookup run as
// one instruction: the first one is rewritten, the others stay as they are
// (a jump to them runs them alone).
void fuse_loads(const unsigned char *code, unsigned char *copy, int size) {
    for (int i = 0; i < size; i += code[i] >= HAVE_ARGUMENT ? 3 : 1) {
        int op = code[i];
        if (op != LOAD_FAST && op != LOAD_CONST)
            continue;
        int next = i + 3 < size ? code[i + 3] : -1;
        int kind = arith_kind(next);
        if (op == LOAD_CONST) {
            if (kind >= 0)
                copy[i] = (unsigned char)((stored_at(code, size, i + 4) ? LC_ADD_STORE : LC_ADD) + kind);
            else if (next == LOAD_FAST && i + 6 < size && (kind = arith_kind(code[i + 6])) >= 0)
                copy[i] = (unsigned char)(LC_LF_ADD + kind);
            continue;
        }
        if (next == LOAD_ATTR && copy[i + 3] == LOAD_ATTR_ADAPTIVE) {
            copy[i] = LOAD_FAST_ATTR;
            continue;
        }
        if (next == DUP_TOP && i + 7 <= size && code[i + 4] == LOAD_ATTR && copy[i + 4] == LOAD_ATTR_ADAPTIVE) {
            copy[i] = LOAD_FAST_DUP_ATTR;
            continue;
        }
        if ((next == LOAD_FAST || next == LOAD_CONST) && i + 6 < size) {
            kind = arith_kind(code[i + 6]);
            if (kind >= 0 && stored_at(code, size, i + 7))
                copy[i] = (unsigned char)((next == LOAD_FAST ? LF_LF_ADD_STORE : LF_LC_ADD_STORE) + kind);
            else if (kind >= 0)
                copy[i] = (unsigned char)((next == LOAD_FAST ? LF_LF_ADD : LF_LC_ADD) + kind);
            else if (compare_jump_at(code, size, i + 6))
                copy[i] = next == LOAD_FAST ? LF_LF_COMPARE_JUMP : LF_LC_COMPARE_JUMP;
        }
    }
}

_UmQuickCode *make_quick(UmCodeObject *co) {
    if (!UmString_CheckExact(co->co_code) || !UmTuple_Check(co->co_names) || !UmString_Check(co->co_lnotab))
        return nullptr;
    const unsigned char *code = (const unsigned char *)UmString_AS_STRING(co->co_code);
    int size = UmString_GET_SIZE(co->co_code);
    int nnames = UmTuple_GET_SIZE(co->co_names);

    // Instruction starts, and the offsets that jumps reach.
    Bytes start = zeroed((size_t)size + 1), target = zeroed((size_t)size + 1);
    Bytes pair_depth_bytes = zeroed(sizeof(int) * ((size_t)size + 1));
    if (!start || !target || !pair_depth_bytes)
        return nullptr;
    int *pair_depth = (int *)(void *)pair_depth_bytes.get();
    int ncaches = 0;
    for (int i = 0; i < size;) {
        int op = code[i];
        if (!opcodes.valid[op])
            return nullptr;
        int len = op >= HAVE_ARGUMENT ? 3 : 1;
        if (i + len > size)
            return nullptr;
        start[i] = 1;
        if ((op == LOAD_GLOBAL || op == LOAD_ATTR || op == STORE_ATTR)) {
            if (arg_at(code, i) >= nnames)
                return nullptr;
            ncaches++;
        }
        i += len;
    }
    for (int i = 0; i < size; i += code[i] >= HAVE_ARGUMENT ? 3 : 1) {
        int t = jump_target(code, i);
        if (t < 0)
            continue;
        if (t >= size || !start[t])
            return nullptr;
        target[t] = 1;
    }
    if (!line_starts_ok(co, size, start.get()))
        return nullptr;
    if (ncaches > 0xffff)
        ncaches = 0xffff;

    size_t bytes = sizeof(_UmQuickCode) + sizeof(UmQuickCache) * (size_t)(ncaches > 0 ? ncaches - 1 : 0);
    Bytes qbytes = zeroed(bytes), copy_bytes = zeroed((size_t)size + 1);
    if (!qbytes || !copy_bytes)
        return nullptr;
    _UmQuickCode *q = (_UmQuickCode *)(void *)qbytes.get();
    unsigned char *copy = (unsigned char *)copy_bytes.get();
    memcpy(copy, code, (size_t)size);
    q->code = copy;
    q->orig = code;
    q->size = size;
    q->simple_nargs = _UmEval_SimpleCall(co, co->co_argcount) ? co->co_argcount : -1;
    // Frames keep their code's counts, so whether a released one can be
    // reused as _UmFrame_FromZombie reuses it (the locals, then the value
    // stack) is the code's own property: code with cells or free variables
    // keeps no zombies (it counts as full).
    if (UmTuple_GET_SIZE(co->co_cellvars) != 0 || UmTuple_GET_SIZE(co->co_freevars) != 0)
        q->nzombies = kQuickMaxZombies;

    int cache = 0;
    for (int i = 0; i < size; i += code[i] >= HAVE_ARGUMENT ? 3 : 1) {
        int op = code[i];
        int quick = 0;
        bool cached = false;
        switch (op) {
        case LOAD_GLOBAL:
            if (cache >= ncaches)
                break;
            quick = LOAD_GLOBAL_ADAPTIVE;
            cached = true;
            break;
        case LOAD_ATTR: {
            cached = true;
            if (cache >= ncaches)
                break;
            int j = paired_call(code, size, i, target.get());
            if (j >= 0) {
                quick = LOAD_METHOD_ADAPTIVE;
                copy[j] = CALL_METHOD;
                pair_depth[i]++;
                pair_depth[j]--;
            } else {
                quick = LOAD_ATTR_ADAPTIVE;
            }
            break;
        }
        case STORE_ATTR:
            if (cache >= ncaches)
                break;
            quick = STORE_ATTR_ADAPTIVE;
            cached = true;
            break;
        case COMPARE_OP:
            if (arg_at(code, i) <= UM_CMP_GE)
                quick = COMPARE_ADAPTIVE;
            break;
        case FOR_ITER:
            quick = FOR_ITER_ADAPTIVE;
            break;
        case CALL_FUNCTION:
            // The call of a method pair has been rewritten already.
            if (copy[i] == CALL_FUNCTION)
                quick = CALL_ADAPTIVE;
            break;
        default:
            break;
        }
        if (quick == 0)
            continue;
        if (cached) {
            UmQuickCache *c = &q->caches[cache];
            c->orig_arg = (unsigned short)arg_at(code, i);
            c->name = UmTuple_GET_ITEM(co->co_names, c->orig_arg);
            copy[i + 1] = (unsigned char)(cache & 0xff);
            copy[i + 2] = (unsigned char)(cache >> 8);
            cache++;
        }
        copy[i] = (unsigned char)quick;
    }
    q->ncaches = cache;
    fuse_loads(code, copy, size);
    // Method pairs nest; each open one holds one more stack entry.
    int depth = 0;
    for (int i = 0; i < size; i++) {
        depth += pair_depth[i];
        if (depth > q->extra_stack)
            q->extra_stack = depth;
    }
    copy_bytes.release();
    qbytes.release();
    return q;
}

}  // namespace

_UmQuickCode *_UmQuick_Make(UmCodeObject *co) {
    _UmQuickCode *q = make_quick(co);
    co->co_quick = q != nullptr ? q : &_UmQuick_None;
    return q;
}

void _UmQuick_Free(_UmQuickCode *q) {
    if (q == nullptr || q == &_UmQuick_None)
        return;
    while (q->zombie != nullptr) {
        struct _frame *z = q->zombie;
        q->zombie = z->f_back;
        UmObject_GC_Del(z);
    }
    UmMem_Free(q->code);
    UmMem_Free(q);
}

// ---------------------------------------------------------------------------
// Specialisation: each adaptive form asks here what it should become for
// the operands it has now, and the answer is written into the copy.

namespace {

inline void set_opcode(_UmQuickCode *q, int offset, int op) { q->code[offset] = (unsigned char)op; }

// Gives up on the instruction at offset: the original, for good.
inline int restore(_UmQuickCode *q, int offset) {
    _UmQuick_Restore(q, offset);
    return q->code[offset];
}

inline bool cacheable_name(UmObject *name) {
    return UmString_CheckExact(name) && ((UmStringObject *)name)->ob_shash != -1;
}

inline long name_hash(UmObject *name) { return ((UmStringObject *)name)->ob_shash; }

// Writes the form chosen for the instruction at offset, whose cache is c,
// for objects of the kind key, with what it caches. A cache that only went
// stale (the same form for the same kind, found again under new tags) is
// no miss; a change of form or kind is one, and so is finding the cache as
// it was (its form missed for a reason the cache cannot mend).
int settle(_UmQuickCode *q, int offset, UmQuickCache *c, int op, UmObject *key, unsigned int tag = 0,
           UmDictEntry *entry = nullptr, int hint = 0) {
    int prev = q->code[offset];
    bool same = prev == op && c->obj == key && c->tag == tag && c->entry == entry && c->hint == hint;
    if (same || prev != op || c->obj != key)
        c->misses++;
    c->obj = key;
    c->tag = tag;
    c->entry = entry;
    c->hint = hint;
    set_opcode(q, offset, op);
    return op;
}

// Nothing to specialise this time: the original runs, and so it does for
// good after too many such times.
inline int miss(_UmQuickCode *q, int offset, UmQuickCache *c) {
    return ++c->misses >= kQuickMaxMisses ? restore(q, offset) : 0;
}

// The slot of a name found in a dictionary by probes, with the
// dictionary's tag; false when it is not found that way or cannot be
// tagged.
bool tagged_slot(UmObject *dict, UmObject *name, unsigned int *tag, UmDictEntry **entry) {
    if (!UmDict_Check(dict) || _UmDict_StrProbe(dict, name, name_hash(name), entry) != UmProbe::found)
        return false;
    *tag = _UmDict_VersionOf((UmDictObject *)dict);
    return *tag != 0;
}

// Whether attribute lookups on instances of tp can be cached: a class made
// by a class statement whose instances use the generic lookup, with what
// its order holds under the name found by probes (*entry null when it holds
// nothing), and that is no data descriptor (which the lookup calls first).
bool object_lookup(UmTypeObject *tp, UmObject *name, UmDictEntry **entry) {
    if (!UmType_HasFeature(tp, UM_TPFLAGS_HEAPTYPE) || tp->tp_getattro != UmObject_GenericGetAttr ||
        tp->tp_dictoffset < 0 || _UmDict_ClassEpoch == 0)
        return false;
    UmProbe r = _UmType_ProbeMro(tp, name, name_hash(name), entry);
    if (r == UmProbe::undecided)
        return false;
    if (r == UmProbe::absent)
        *entry = nullptr;
    return *entry == nullptr || !_UmDescr_IsData((*entry)->de_value);
}

inline UmProbe in_instance_dict(UmObject *obj, UmObject *name) {
    UmObject *value;
    return _UmObject_ProbeInstanceDict(obj, name, &value);
}

}  // namespace

int _UmQuick_SpecializeLoadGlobal(_UmQuickCode *q, int offset, UmObject *globals, UmObject *builtins) {
    UmQuickCache *c = &q->caches[q->code[offset + 1] | q->code[offset + 2] << 8];
    UmObject *name = c->name;
    if (c->misses >= kQuickMaxMisses || !cacheable_name(name) || !UmDict_Check(globals) || !UmDict_Check(builtins))
        return restore(q, offset);
    UmDictEntry *e;
    long hash = name_hash(name);
    UmProbe r = _UmDict_StrProbe(globals, name, hash, &e);
    unsigned int gtag = _UmDict_VersionOf((UmDictObject *)globals);
    if (r == UmProbe::undecided || gtag == 0)
        return restore(q, offset);
    if (r == UmProbe::found) {
        return settle(q, offset, c, LOAD_GLOBAL_MODULE, globals, gtag, e);
    }
    unsigned int btag;
    if (tagged_slot(builtins, name, &btag, &e)) {
        return settle(q, offset, c, LOAD_GLOBAL_BUILTIN, globals, gtag, e, (int)btag);
    }
    // Not defined yet, or not found by probes: the original this time.
    return miss(q, offset, c);
}

int _UmQuick_SpecializeLoadAttr(_UmQuickCode *q, int offset, UmObject *obj) {
    UmQuickCache *c = &q->caches[q->code[offset + 1] | q->code[offset + 2] << 8];
    UmObject *name = c->name;
    if (c->misses >= kQuickMaxMisses || !cacheable_name(name))
        return restore(q, offset);
    long hash = name_hash(name);
    UmDictEntry *e;
    if (UmInstance_Check(obj) && _UmInstance_OrdinaryName(name)) {
        UmInstanceObject *inst = (UmInstanceObject *)obj;
        UmProbe r = _UmDict_StrProbe(inst->in_dict, name, hash, &e);
        if (r == UmProbe::found) {
            return settle(q, offset, c, LOAD_ATTR_INSTANCE, nullptr, 0, nullptr,
                          (int)(e - ((UmDictObject *)inst->in_dict)->di_table));
        }
        if (r == UmProbe::absent && _UmDict_ClassEpoch != 0 &&
            _UmClass_Probe(inst->in_class, name, hash, &e) == UmProbe::found &&
            (UmFunction_Check(e->de_value) || _UmClass_PlainValue(e->de_value))) {
            return settle(q, offset, c, LOAD_ATTR_CLASS, (UmObject *)inst->in_class, _UmDict_ClassEpoch, e);
        }
        return miss(q, offset, c);
    }
    if (UmModule_Check(obj) && obj->ob_type == &UmModule_Type &&
        _UmType_Lookup(&UmModule_Type, name) == nullptr) {
        unsigned int tag;
        if (tagged_slot(((UmModuleObject *)obj)->md_dict, name, &tag, &e)) {
            return settle(q, offset, c, LOAD_ATTR_MODULE, nullptr, tag, e);
        }
        return miss(q, offset, c);
    }
    UmTypeObject *tp = obj->ob_type;
    if (object_lookup(tp, name, &e)) {
        UmProbe r = in_instance_dict(obj, name);
        if (r == UmProbe::found ||
            (r == UmProbe::absent && e != nullptr && (UmFunction_Check(e->de_value) || _UmClass_PlainValue(e->de_value)))) {
            return settle(q, offset, c, LOAD_ATTR_OBJECT, (UmObject *)tp, _UmDict_ClassEpoch, e);
        }
        return miss(q, offset, c);
    }
    return restore(q, offset);
}

int _UmQuick_SpecializeStoreAttr(_UmQuickCode *q, int offset, UmObject *obj) {
    UmQuickCache *c = &q->caches[q->code[offset + 1] | q->code[offset + 2] << 8];
    UmObject *name = c->name;
    if (!UmInstance_Check(obj) || !cacheable_name(name) || !_UmInstance_StoresInDict(obj, name))
        return restore(q, offset);
    c->hint = -1;
    set_opcode(q, offset, STORE_ATTR_INSTANCE);
    return STORE_ATTR_INSTANCE;
}

int _UmQuick_SpecializeLoadMethod(_UmQuickCode *q, int offset, UmObject *obj) {
    UmQuickCache *c = &q->caches[q->code[offset + 1] | q->code[offset + 2] << 8];
    UmObject *name = c->name;
    if (c->misses < kQuickMaxMisses && cacheable_name(name)) {
        long hash = name_hash(name);
        UmDictEntry *e;
        UmTypeObject *tp = obj->ob_type;
        if (UmInstance_Check(obj) && _UmInstance_OrdinaryName(name) && _UmDict_ClassEpoch != 0) {
            UmInstanceObject *inst = (UmInstanceObject *)obj;
            if (_UmDict_StrProbe(inst->in_dict, name, hash, &e) == UmProbe::absent &&
                _UmClass_Probe(inst->in_class, name, hash, &e) == UmProbe::found &&
                UmFunction_Check(e->de_value)) {
                return settle(q, offset, c, LOAD_METHOD_CLASS, (UmObject *)inst->in_class, _UmDict_ClassEpoch, e);
            }
        } else if (!UmType_HasFeature(tp, UM_TPFLAGS_HEAPTYPE) && tp->tp_getattro == UmObject_GenericGetAttr &&
                   tp->tp_dictoffset == 0 && (tp->tp_flags & UM_TPFLAGS_READY)) {
            // A type made by C code: its dictionary never changes, so what
            // the lookup finds there stays.
            UmObject *descr = _UmType_Lookup(tp, name);
            if (descr != nullptr && descr->ob_type == &UmMethodDescr_Type &&
                !(((UmMethodDescrObject *)descr)->d_method->ml_flags & (METH_CLASS | METH_STATIC))) {
                c->obj2 = descr;
                return settle(q, offset, c, LOAD_METHOD_BUILTIN, (UmObject *)tp, 0, c->entry);
            }
        } else if (object_lookup(tp, name, &e) && e != nullptr && UmFunction_Check(e->de_value) &&
                   in_instance_dict(obj, name) == UmProbe::absent) {
            return settle(q, offset, c, LOAD_METHOD_OBJECT, (UmObject *)tp, _UmDict_ClassEpoch, e);
        }
        if (++c->misses < kQuickMaxMisses)
            return 0;
    }
    set_opcode(q, offset, LOAD_METHOD_GENERIC);
    return LOAD_METHOD_GENERIC;
}

int _UmQuick_SpecializeCompare(_UmQuickCode *q, int offset, UmObject *v, UmObject *w) {
    bool ints = UmInt_CheckExact(v) && UmInt_CheckExact(w);
    // The float forms also take an exact int on either side, whose value a
    // double holds exactly.
    bool floats = (UmFloat_CheckExact(v) && (UmFloat_CheckExact(w) || UmInt_CheckExact(w))) ||
                  (UmInt_CheckExact(v) && UmFloat_CheckExact(w));
    if (!ints && !floats)
        return restore(q, offset);
    // A comparison whose only use is a conditional jump that pops it.
    int next = offset + 3;
    bool fused = next + 3 < q->size && (q->code[next] == JUMP_IF_FALSE || q->code[next] == JUMP_IF_TRUE) &&
                 q->code[next + 3] == POP_TOP;
    int op = ints ? (fused ? COMPARE_INT_JUMP : COMPARE_INT) : (fused ? COMPARE_FLOAT_JUMP : COMPARE_FLOAT);
    set_opcode(q, offset, op);
    return op;
}

int _UmQuick_SpecializeForIter(_UmQuickCode *q, int offset, UmObject *iter) {
    int op;
    if (iter->ob_type == &UmRangeIter_Type)
        op = offset + 6 <= q->size && q->orig[offset + 3] == STORE_FAST ? FOR_ITER_RANGE_STORE : FOR_ITER_RANGE;
    else if (iter->ob_type == &UmListIter_Type)
        op = FOR_ITER_LIST;
    else if (iter->ob_type == &UmTupleIter_Type)
        op = FOR_ITER_TUPLE;
    else
        return restore(q, offset);
    set_opcode(q, offset, op);
    return op;
}

int _UmQuick_SpecializeCall(_UmQuickCode *q, int offset, UmObject *func, int oparg) {
    int op;
    int nargs = oparg & 0xff;
    bool keywords = (oparg >> 8) != 0;
    UmObject *target = func;
    int nbound = nargs;
    if (UmMethod_Check(func) && UmMethod_GET_SELF(func) != nullptr) {
        target = UmMethod_GET_FUNCTION(func);
        nbound++;
    }
    if (!keywords && UmFunction_Check(target) && UmFunction_GET_DEFAULTS(target) == nullptr &&
        _UmEval_SimpleCall((UmCodeObject *)UmFunction_GET_CODE(target), nbound)) {
        op = CALL_PY_SIMPLE;
    } else if (UmFunction_Check(func) && !(((UmCodeObject *)UmFunction_GET_CODE(func))->co_flags & CO_GENERATOR)) {
        op = CALL_PY_GENERAL;
    } else if (keywords) {
        return restore(q, offset);
    } else if (UmCFunction_Check(func) && nargs == 1 &&
               (UmCFunction_GET_FLAGS(func) & (METH_O | METH_NOARGS | METH_KEYWORDS)) == METH_O) {
        op = CALL_BUILTIN_O;
    } else if (UmCFunction_Check(func) && nargs == 0 &&
               (UmCFunction_GET_FLAGS(func) & (METH_O | METH_NOARGS | METH_KEYWORDS)) == METH_NOARGS) {
        op = CALL_BUILTIN_NOARGS;
    } else if (func == (UmObject *)&UmRange_Type && nargs >= 1 && nargs <= 3) {
        op = CALL_XRANGE;
    } else {
        return restore(q, offset);
    }
    set_opcode(q, offset, op);
    return op;
}
