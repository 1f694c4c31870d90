// In-place string concatenation: a str held only by one variable and the
// stack grows in place, one held elsewhere or interned never changes, and
// when the growth runs out of memory the variable keeps its old value; the
// look for the store that follows stays inside the bytecode.
#include "eval_helpers.h"

#include <string.h>

#include <memory>

using namespace evaltest;

namespace {

// How a variable is bound in the code under test.
enum class Binding { Fast, Cell, Name };

// Code that binds s to a fresh str of n copies of "x" (the product is held
// only by the variable), runs hook() when given, then s += w and returns s;
// a MemoryError from the addition is caught and s returned as it is.
UmRef concat_code(Binding b, int n, bool with_hook) {
    Asm f("f");
    f.flags = b == Binding::Name ? CO_NEWLOCALS : kFunctionFlags;
    f.argcount = 0;
    int s = 0;
    if (b == Binding::Cell)
        f.cellvars = {"s"};
    else if (b == Binding::Fast)
        s = f.v("s");
    else
        s = f.n("s");
    auto load = [&] {
        if (b == Binding::Fast)
            f.op(LOAD_FAST, s);
        else if (b == Binding::Cell)
            f.op(LOAD_DEREF, 0);
        else
            f.op(LOAD_NAME, s);
    };
    auto store = [&] {
        if (b == Binding::Fast)
            f.op(STORE_FAST, s);
        else if (b == Binding::Cell)
            f.op(STORE_DEREF, 0);
        else
            f.op(STORE_NAME, s);
    };
    f.op(LOAD_CONST, f.ks("x")).op(LOAD_CONST, f.k(n)).op(BINARY_MULTIPLY);
    store();
    if (with_hook)
        f.op(LOAD_GLOBAL, f.n("hook")).op(CALL_FUNCTION, 0).op(POP_TOP);
    f.jump(SETUP_EXCEPT, "h");
    load();
    f.op(LOAD_GLOBAL, f.n("w")).op(INPLACE_ADD);
    store();
    f.op(POP_BLOCK).jump(JUMP_FORWARD, "done");
    f.label("h").op(DUP_TOP).op(LOAD_CONST, f.kb(UmExc_MemoryError)).op(COMPARE_OP, UM_CMP_EXC_MATCH);
    f.jump(JUMP_IF_FALSE, "other").op(POP_TOP).op(POP_TOP).op(POP_TOP).op(POP_TOP);
    f.op(LOAD_GLOBAL, f.n("caught")).op(CALL_FUNCTION, 0).op(POP_TOP).jump(JUMP_FORWARD, "done");
    f.label("other").op(POP_TOP).op(END_FINALLY);
    f.label("done");
    load();
    f.op(RETURN_VALUE);
    return f.build();
}

UmObject *noop_fn(UmObject *, UmObject *) { Um_RETURN_NONE; }
UmMethodDef noop_def = {"noop", noop_fn, METH_NOARGS, nullptr};

// Runs the code as a function (or, for names, as a class-body-like block
// with its own locals) with w bound in the globals.
UmRef run_concat(UmObject *code, UmObject *w, UmObject *hook, UmObject *caught) {
    UmRef g = new_globals();
    UmDict_SetItemString(g.get(), "w", w);
    UmDict_SetItemString(g.get(), "hook", hook);
    UmDict_SetItemString(g.get(), "caught", caught);
    UmRef func(UmFunction_New(code, g.get()));
    UmRef args(UmTuple_New(0));
    return UmRef(UmObject_Call(func.get(), args.get(), nullptr));
}

TEST(Concat, ResultsAreRightForEveryBinding) {
    UmRef noop(UmCFunction_New(&noop_def, nullptr));
    UmRef w = str("yz");
    for (Binding b : {Binding::Fast, Binding::Cell, Binding::Name}) {
        UmRef code = concat_code(b, 3, false);
        UmRef r = run_concat(code.get(), w.get(), noop.get(), noop.get());
        ASSERT_TRUE(r) << um_take_error();
        EXPECT_EQ(um_repr(r.get()), "'xxxyz'");
    }
}

TEST(Concat, AStrHeldElsewhereOrInternedNeverChanges) {
    // t = s = "ab" * 1; s += "c"  -- t keeps "ab".
    Asm f("f");
    f.flags = kFunctionFlags;
    int s = f.v("s"), t = f.v("t");
    f.op(LOAD_CONST, f.ks("ab")).op(LOAD_CONST, f.k(1)).op(BINARY_MULTIPLY).op(DUP_TOP);
    f.op(STORE_FAST, s).op(STORE_FAST, t);
    f.op(LOAD_FAST, s).op(LOAD_CONST, f.ks("c")).op(INPLACE_ADD).op(STORE_FAST, s);
    f.op(LOAD_FAST, t).op(PRINT_ITEM).op(LOAD_FAST, s).op(PRINT_ITEM);
    // s = "pq"; s += "r" twice: the interned constant stays "pq".
    for (int i = 0; i < 2; i++) {
        f.op(LOAD_CONST, f.ks("pq")).op(STORE_FAST, s);
        f.op(LOAD_FAST, s).op(LOAD_CONST, f.ks("r")).op(INPLACE_ADD).op(STORE_FAST, s);
        f.op(LOAD_FAST, s).op(PRINT_ITEM);
    }
    // s = s + s
    f.op(LOAD_FAST, s).op(LOAD_FAST, s).op(BINARY_ADD).op(STORE_FAST, s).op(LOAD_FAST, s).op(PRINT_ITEM);
    f.op(PRINT_NEWLINE).op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(a), "ab abc pqr pqr pqrpqr\n");
}

// Leaves the process little room, so that the next large allocation fails.
UmObject *limit_memory(UmObject *, UmObject *) {
    um_limit_address_space(2u << 20);
    Um_RETURN_NONE;
}
UmMethodDef limit_def = {"limit", limit_memory, METH_NOARGS, nullptr};

int caught_count = 0;
UmObject *count_caught(UmObject *, UmObject *) {
    caught_count++;
    Um_RETURN_NONE;
}
UmMethodDef caught_def = {"caught", count_caught, METH_NOARGS, nullptr};

// In a child process: the growth fails, the variable keeps the old str.
void concat_out_of_memory(Binding b) {
    constexpr int kLen = 16 << 20;
    UmRef w(UmString_FromStringAndSize(nullptr, 8 << 20));
    memset(UmString_AS_STRING(w.get()), 'w', 8 << 20);
    UmRef limit(UmCFunction_New(&limit_def, nullptr));
    UmRef caught(UmCFunction_New(&caught_def, nullptr));
    UmRef code = concat_code(b, kLen, true);
    UmRef r = run_concat(code.get(), w.get(), limit.get(), caught.get());
    if (!r)
        _exit(20);
    if (caught_count != 1)
        _exit(21);
    if (!UmString_Check(r.get()) || UmString_GET_SIZE(r.get()) != kLen)
        _exit(22);
    const char *p = UmString_AS_STRING(r.get());
    for (int i = 0; i < kLen; i++)
        if (p[i] != 'x')
            _exit(23);
    _exit(0);
}

TEST(ConcatDeathTest, OutOfMemoryLeavesTheVariableBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#endif
    EXPECT_EXIT(concat_out_of_memory(Binding::Fast), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(concat_out_of_memory(Binding::Cell), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(concat_out_of_memory(Binding::Name), testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Fails the traced code at its first line event on line 2.
int fail_at_line_2(UmObject *, UmFrameObject *f, int what, UmObject *) {
    if (what == UmTrace_LINE && f->f_lineno == 2) {
        UmErr_SetString(UmExc_RuntimeError, "stopped at line 2");
        return -1;
    }
    return 0;
}

TEST(Concat, LooksNoFurtherThanTheEndOfTheBytecode) {
    // s = "x" * 3; s += "c", then on a line of its own the first byte of a
    // store whose argument bytes lie past the end. The line event stops the
    // code before that byte runs; the addition must not read past the end
    // while it looks for the store either.
    Asm a("<module>", 1);
    int s = a.n("s");
    a.op(LOAD_CONST, a.ks("x")).op(LOAD_CONST, a.k(3)).op(BINARY_MULTIPLY).op(STORE_NAME, s);
    a.op(LOAD_NAME, s).op(LOAD_CONST, a.ks("c")).op(INPLACE_ADD);
    a.line(2).op(STORE_NAME);
    UmRef built = a.build();
    ASSERT_TRUE(built) << um_take_error();
    UmCodeObject *co = (UmCodeObject *)built.get();
    // The bytecode in a block of exactly its own size, so that the sanitizer
    // sees any read past it.
    int len = UmString_GET_SIZE(co->co_code);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[len]);
    memcpy(bytes.get(), UmString_AS_STRING(co->co_code), len);
    UmRef buffer(UmBuffer_FromMemory(bytes.get(), len));
    ASSERT_TRUE(buffer) << um_take_error();
    UmRef code((UmObject *)UmCode_New(co->co_argcount, co->co_nlocals, co->co_stacksize, co->co_flags,
                                      buffer.get(), co->co_consts, co->co_names, co->co_varnames,
                                      co->co_freevars, co->co_cellvars, co->co_filename, co->co_name,
                                      co->co_firstlineno, co->co_lnotab));
    ASSERT_TRUE(code) << um_take_error();

    UmRef g = new_globals();
    UmEval_SetTrace(fail_at_line_2, nullptr);
    UmRef r = run(code.get(), g.get());
    UmEval_SetTrace(nullptr, nullptr);
    EXPECT_FALSE(r);
    EXPECT_EQ(um_take_error(), "RuntimeError: stopped at line 2");
    // The store never ran: s still holds the value from before the addition.
    EXPECT_EQ(um_repr(UmDict_GetItemString(g.get(), "s")), "'xxx'");
}

}  // namespace
