// parser.sequence2st over trees built from arbitrary bytes, and compilest
// over every tree that passes the grammar checks. The bytes drive a small
// builder: a nonterminal with a few children, or a terminal with a text
// from a short list. Half of the inputs start from a real tree (a parsed
// suite whose list form is then edited by the bytes), so that the fuzzer
// reaches deep into the checks. A checked tree must compile or fail with
// an exception, never crash.
#include <cstdint>
#include <cstring>

#include "Umbrix.h"

namespace {

const char *const texts[] = {"x", "1", "'s'", "(", ")", ":", ",", "=", "if", "in", "not", "is",
                             "lambda", "for", "", "\"\"\"a\"\"\"", "0x1L", "**", "*", "."};

struct Reader {
    const uint8_t *p, *end;
    int next() { return p < end ? *p++ : -1; }
};

UmObject *build(Reader &r, int depth) {
    int c = r.next();
    if (c < 0 || depth > 40)
        return Um_BuildValue("[is]", 1, "x");
    if (c < 96) {
        // A terminal: token numbers 0 to 53.
        int text = r.next();
        return Um_BuildValue("[is]", c % 54, texts[(text < 0 ? 0 : text) % 20]);
    }
    int children = r.next();
    UmObject *node = Um_BuildValue("[i]", 256 + c % 78);
    for (int i = 0; node != nullptr && i < (children < 0 ? 0 : children % 6); i++) {
        UmObject *child = build(r, depth + 1);
        if (child == nullptr || UmList_Append(node, child) < 0)
            Um_CLEAR(node);
        Um_XDECREF(child);
    }
    return node;
}

// Replaces or drops items of a real tree as the bytes say.
void edit(UmObject *node, Reader &r, int depth) {
    int n = UmList_GET_SIZE(node);
    for (int i = 1; i < n; i++) {
        UmObject *child = UmList_GET_ITEM(node, i);
        int c = r.next();
        if (c < 0)
            return;
        if (c == 0) {
            UmObject *replacement = build(r, depth);
            if (replacement != nullptr)
                UmList_SetItem(node, i, replacement);
        } else if (c == 1 && n > 2) {
            UmList_SetSlice(node, i, i + 1, nullptr);
            return;
        } else if (UmList_Check(child) && UmList_GET_SIZE(child) > 0 &&
                   UmInt_AsLong(UmList_GET_ITEM(child, 0)) >= 256) {
            edit(child, r, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static UmObject *sequence2st, *suite;
    if (sequence2st == nullptr) {
        Um_Initialize();
        UmObject *m = UmImport_ImportModule("parser");
        if (m == nullptr)
            abort();
        sequence2st = UmObject_GetAttrString(m, "sequence2st");
        suite = UmObject_GetAttrString(m, "suite");
    }
    if (size < 2)
        return 0;
    Reader r{data + 1, data + size};
    UmObject *tree;
    if (data[0] & 1) {
        static const char *const sources[] = {
            "x = a + b * 2\n", "if x:\n    y = [i for i in z if i]\nelse:\n    pass\n",
            "def f(a, (b, c)=1, *d, **e):\n    return lambda q: q ** -a\n",
            "try:\n    import a.b as c\nexcept E, e:\n    raise\nelse:\n    del x[1:2, ...]\n",
            "class C(B):\n    x = {1: (a for a in b), 2: `c`}\n    print >>f, x,\n"};
        UmObject *st = UmObject_CallFunction(suite, "(s)", sources[(data[0] >> 1) % 5]);
        if (st == nullptr)
            abort();
        tree = UmObject_CallMethod(st, "tolist", "(i)", data[0] & 2);
        Um_DECREF(st);
        if (tree != nullptr)
            edit(tree, r, 0);
    } else {
        tree = Um_BuildValue("[iO]", 257 + (data[0] >> 1) % 3, Um_None);
        UmObject *body = build(r, 0);
        if (tree != nullptr && body != nullptr)
            UmList_SetItem(tree, 1, body);
        else
            Um_XDECREF(body);
    }
    if (tree == nullptr) {
        UmErr_Clear();
        return 0;
    }
    UmObject *st = UmObject_CallFunctionObjArgs(sequence2st, tree, nullptr);
    Um_DECREF(tree);
    if (st == nullptr) {
        UmErr_Clear();
        return 0;
    }
    UmObject *code = UmObject_CallMethod(st, "compile", nullptr);
    if (code == nullptr) {
        if (!UmErr_Occurred())
            abort();
        UmErr_Clear();
    }
    Um_XDECREF(code);
    Um_DECREF(st);
    return 0;
}
