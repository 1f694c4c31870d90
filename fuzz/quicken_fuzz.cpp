// The evaluation loop's private copy of a code object whose instructions
// are arbitrary bytes (compiled files and code objects made by hand can
// carry any): a copy is made only for well-formed instructions, it keeps
// every instruction at its offset with its length, and its adaptive forms
// specialise themselves for operands of a few kinds without failing.
//
// Input: one byte giving the length of the line table (in pairs, modulo
// 16), the line table, then the instructions.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "Umbrix.h"
#include "code.h"
#include "../runtime/ceval_quick.h"

namespace {

struct Operands {
    UmObject *globals, *builtins, *module, *list, *list_iter, *range_iter, *one, *half, *len;
};

UmObject *tuple_of_names(std::initializer_list<const char *> names) {
    UmObject *t = UmTuple_New((int)names.size());
    int i = 0;
    for (const char *n : names)
        UmTuple_SET_ITEM(t, i++, UmString_InternFromString(n));
    return t;
}

Operands make_operands() {
    Operands o;
    o.globals = UmDict_New();
    UmDict_SetItemString(o.globals, "a", Um_None);
    o.builtins = UmEval_GetBuiltins();
    Um_INCREF(o.builtins);
    o.module = UmImport_ImportModule("sys");
    o.list = UmList_New(0);
    o.list_iter = UmObject_GetIter(o.list);
    UmObject *range = UmObject_CallFunction((UmObject *)&UmRange_Type, (char *)"i", 3);
    o.range_iter = range != nullptr ? UmObject_GetIter(range) : nullptr;
    Um_XDECREF(range);
    o.one = UmInt_FromLong(1);
    o.half = UmFloat_FromDouble(0.5);
    o.len = UmDict_GetItemString(o.builtins, "len");
    Um_INCREF(o.len);
    if (o.module == nullptr || o.list_iter == nullptr || o.range_iter == nullptr || o.len == nullptr)
        abort();
    return o;
}

// The instructions of the copy keep the lengths of co_code's.
void check_layout(const _UmQuickCode *q, const unsigned char *code, int size) {
    if (q->size != size || q->orig != code)
        abort();
    for (int i = 0; i < size; i += code[i] >= HAVE_ARGUMENT ? 3 : 1) {
        if ((q->code[i] >= HAVE_ARGUMENT) != (code[i] >= HAVE_ARGUMENT))
            abort();
    }
}

inline int arg_of(const unsigned char *code, int i) { return code[i + 1] | code[i + 2] << 8; }

// The operations that fused loads may stand before.
bool is_arith(int op) {
    switch (op) {
    case BINARY_ADD: case INPLACE_ADD: case BINARY_SUBTRACT: case INPLACE_SUBTRACT:
    case BINARY_MULTIPLY: case INPLACE_MULTIPLY: case BINARY_MODULO: case INPLACE_MODULO:
    case BINARY_FLOOR_DIVIDE: case INPLACE_FLOOR_DIVIDE:
        return true;
    default:
        return false;
    }
}

// The instructions that run several of co_code's as one stand where
// co_code has those, so that running the copy reads only what is there:
// a fused comparison where a load, a second load, an ordering comparison,
// a conditional jump and a POP_TOP follow each other and the jump lands
// on a POP_TOP; a loop step with its store where FOR_ITER has a STORE_FAST
// after it; an operation with its store where loads, an operation and a
// STORE_FAST follow each other; a load with its attribute where LOAD_FAST,
// DUP_TOP and LOAD_ATTR do.
void check_fused(const _UmQuickCode *q, const unsigned char *code, int size) {
    for (int i = 0; i < size; i += code[i] >= HAVE_ARGUMENT ? 3 : 1) {
        switch (q->code[i]) {
        case LF_LF_COMPARE_JUMP:
        case LF_LC_COMPARE_JUMP: {
            if (i + 13 > size || code[i] != LOAD_FAST ||
                code[i + 3] != (q->code[i] == LF_LF_COMPARE_JUMP ? LOAD_FAST : LOAD_CONST) ||
                code[i + 6] != COMPARE_OP || arg_of(code, i + 6) > UM_CMP_GE ||
                (code[i + 9] != JUMP_IF_FALSE && code[i + 9] != JUMP_IF_TRUE) || code[i + 12] != POP_TOP)
                abort();
            int target = i + 12 + arg_of(code, i + 9);
            if (target >= size || code[target] != POP_TOP)
                abort();
            break;
        }
        case FOR_ITER_RANGE_STORE:
            if (i + 6 > size || code[i] != FOR_ITER || code[i + 3] != STORE_FAST)
                abort();
            break;
        case LF_LF_ADD_STORE ... LF_LF_FLOORDIV_STORE:
        case LF_LC_ADD_STORE ... LF_LC_FLOORDIV_STORE:
            if (i + 10 > size || code[i] != LOAD_FAST ||
                code[i + 3] != (q->code[i] <= LF_LF_FLOORDIV_STORE ? LOAD_FAST : LOAD_CONST) ||
                !is_arith(code[i + 6]) || code[i + 7] != STORE_FAST)
                abort();
            break;
        case LOAD_FAST_DUP_ATTR:
            if (i + 7 > size || code[i] != LOAD_FAST || code[i + 3] != DUP_TOP || code[i + 4] != LOAD_ATTR)
                abort();
            break;
        case LC_ADD_STORE ... LC_FLOORDIV_STORE:
            if (i + 7 > size || code[i] != LOAD_CONST || !is_arith(code[i + 3]) || code[i + 4] != STORE_FAST)
                abort();
            break;
        default:
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    static Operands o;
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        o = make_operands();
        initialised = true;
    }
    if (size < 1 || size > (1 << 16))
        return 0;
    size_t nlnotab = (size_t)(data[0] % 16) * 2;
    if (nlnotab > size - 1)
        nlnotab = (size - 1) & ~(size_t)1;
    const char *lnotab_bytes = (const char *)data + 1;
    const char *code_bytes = lnotab_bytes + nlnotab;
    int ncode = (int)(size - 1 - nlnotab);

    UmObject *code = UmString_FromStringAndSize(code_bytes, ncode);
    UmObject *lnotab = UmString_FromStringAndSize(lnotab_bytes, (int)nlnotab);
    UmObject *consts = UmTuple_New(2);
    Um_INCREF(Um_None);
    UmTuple_SET_ITEM(consts, 0, Um_None);
    UmTuple_SET_ITEM(consts, 1, UmInt_FromLong(7));
    UmObject *names = tuple_of_names({"a", "append", "path", "x"});
    UmObject *varnames = tuple_of_names({"p", "q"});
    UmObject *empty = UmTuple_New(0);
    UmObject *filename = UmString_FromString("<fuzz>");
    UmObject *name = UmString_FromString("f");
    UmCodeObject *co = UmCode_New(0, 2, 8, CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE, code, consts, names,
                                  varnames, empty, empty, filename, name, 1, lnotab);
    if (co == nullptr)
        abort();

    if (_UmQuickCode *q = _UmQuick_Get(co)) {
        const unsigned char *orig = (const unsigned char *)UmString_AS_STRING(co->co_code);
        check_layout(q, orig, ncode);
        for (int i = 0; i < ncode; i += orig[i] >= HAVE_ARGUMENT ? 3 : 1) {
            int oparg = orig[i] >= HAVE_ARGUMENT ? (orig[i + 1] | orig[i + 2] << 8) : 0;
            switch (q->code[i]) {
            case LOAD_GLOBAL_ADAPTIVE:
                _UmQuick_SpecializeLoadGlobal(q, i, o.globals, o.builtins);
                break;
            case LOAD_ATTR_ADAPTIVE:
                _UmQuick_SpecializeLoadAttr(q, i, (i & 1) ? o.module : o.list);
                break;
            case STORE_ATTR_ADAPTIVE:
                _UmQuick_SpecializeStoreAttr(q, i, o.module);
                break;
            case LOAD_METHOD_ADAPTIVE:
                _UmQuick_SpecializeLoadMethod(q, i, (i & 1) ? o.list : o.module);
                break;
            case COMPARE_ADAPTIVE:
                _UmQuick_SpecializeCompare(q, i, (i & 2) ? o.half : o.one, (i & 1) ? o.half : o.one);
                break;
            case FOR_ITER_ADAPTIVE:
                _UmQuick_SpecializeForIter(q, i, (i & 1) ? o.range_iter : o.list_iter);
                break;
            case CALL_ADAPTIVE:
                _UmQuick_SpecializeCall(q, i, o.len, oparg);
                break;
            default:
                break;
            }
            if (UmErr_Occurred())
                abort();  // the specialisers never fail
        }
        check_layout(q, orig, ncode);
        check_fused(q, orig, ncode);
    }

    Um_DECREF(co);
    Um_DECREF(code);
    Um_DECREF(lnotab);
    Um_DECREF(consts);
    Um_DECREF(names);
    Um_DECREF(varnames);
    Um_DECREF(empty);
    Um_DECREF(filename);
    Um_DECREF(name);
    return 0;
}
