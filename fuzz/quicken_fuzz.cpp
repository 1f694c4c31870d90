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
    UmObject *globals, *builtins, *module, *list, *list_iter, *one, *half, *len;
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
    o.one = UmInt_FromLong(1);
    o.half = UmFloat_FromDouble(0.5);
    o.len = UmDict_GetItemString(o.builtins, "len");
    Um_INCREF(o.len);
    if (o.module == nullptr || o.list_iter == nullptr || o.len == nullptr)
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
                _UmQuick_SpecializeCompare(q, i, o.one, (i & 1) ? o.half : o.one);
                break;
            case FOR_ITER_ADAPTIVE:
                _UmQuick_SpecializeForIter(q, i, o.list_iter);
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
