// Tokenizer, parser, future scan, symbol table, compiler and optimiser over
// arbitrary bytes. The first byte picks the start symbol, the compiler
// flags, the optimisation level and whether the optimiser runs; the rest
// is the source text. Every tree that parses is compiled twice (the
// results must agree: compiling leaves the tree alone) and run through the
// symbol-table service; a failure must leave an exception, a success none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"
#include "errcode.h"
#include "graminit.h"
#include "parsetok.h"
#include "symtable.h"

static void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "compile_fuzz: %s\n", what);
        abort();
    }
}

static UmCodeObject *compile_checked(UmNode *n, UmCompilerFlags *flags) {
    UmCodeObject *co = UmNode_CompileFlags(n, "<fuzz>", flags);
    check((co == nullptr) == (UmErr_Occurred() != nullptr),
          "result and error indicator disagree");
    UmErr_Clear();
    if (co != nullptr) {
        int len = UmString_GET_SIZE(co->co_code);
        for (int i = 0; i < len; i++)
            (void)UmCode_Addr2Line(co, i);
    }
    return co;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_Initialize();
        initialised = true;
    }
    if (size == 0)
        return 0;
    static const int starts[] = {file_input, single_input, eval_input};
    int mode = data[0];
    int start = starts[mode % 3];
    char *src = (char *)malloc(size);
    memcpy(src, data + 1, size - 1);
    src[size - 1] = '\0';
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseStringFlagsFilename(src, "<fuzz>", &_UmParser_Grammar, start, &err, 0);
    if (err.text != nullptr)
        UmObject_Free(err.text);
    UmErr_Clear();
    if (n != nullptr) {
        int saved_optimize = Um_OptimizeFlag;
        Um_OptimizeFlag = (mode >> 2) % 3;
        _UmCompile_OptimizeCode = !(mode & 0x80);
        UmCompilerFlags flags = {0};
        if (mode & 0x20)
            flags.cf_flags |= CO_FUTURE_DIVISION;
        if (mode & 0x40)
            flags.cf_flags |= UMCF_SOURCE_IS_UTF8;
        UmCompilerFlags again = flags;
        UmCodeObject *first = compile_checked(n, &flags);
        UmCodeObject *second = compile_checked(n, &again);
        check((first == nullptr) == (second == nullptr), "second compilation differs");
        if (first != nullptr) {
            check(UmObject_Compare((UmObject *)first, (UmObject *)second) == 0 &&
                      !UmErr_Occurred(),
                  "second compilation gives other code");
            check(UmObject_Compare(first->co_lnotab, second->co_lnotab) == 0,
                  "second compilation gives another line table");
        }
        UmErr_Clear();
        Um_XDECREF(first);
        Um_XDECREF(second);

        UmSymtable *st = UmNode_CompileSymtable(n, "<fuzz>");
        check((st == nullptr) == (UmErr_Occurred() != nullptr),
              "symbol table result and error indicator disagree");
        UmErr_Clear();
        if (st != nullptr) {
            UmMem_Free(st->st_future);
            UmSymtable_Free(st);
        }
        if (start == single_input) {
            (void)UmCompile_CheckSingleSource(n, src, "<fuzz>");
            UmErr_Clear();
        }
        Um_OptimizeFlag = saved_optimize;
        _UmCompile_OptimizeCode = 1;
        UmNode_Free(n);
    }
    free(src);
    return 0;
}
