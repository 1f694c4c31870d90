// Frames: creation with their builtins, the free list, the block stack,
// the conversion between fast locals and the locals mapping, and the
// script-visible attributes.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

// Builds a body that just returns None, so frames can be examined without being run. The lists fix
// the slots of f_localsplus, variables first and cells after them: {"a", "b"} with {"c"} puts a at
// 0, b at 1 and the cell of c at 2.
UmRef function_code(std::vector<std::string> varnames, std::vector<std::string> cellvars = {}) {
    Asm f("f");
    f.flags = kFunctionFlags;
    f.varnames = std::move(varnames);
    f.cellvars = std::move(cellvars);
    f.op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
    return f.build();
}

// Returns a new reference, which the callers hand to a UmRef. With locals left null, the code
// flags decide what f_locals becomes.
UmFrameObject *new_frame(UmObject *code, UmObject *globals, UmObject *locals = nullptr) {
    return UmFrame_New(UmThreadState_Get(), (UmCodeObject *)code, globals, locals);
}

TEST(Frames, BuiltinsComeFromTheGlobals) {
    UmRef code = function_code({});
    UmObject *interp_builtins = UmThreadState_Get()->interp->builtins;

    // A module under "__builtins__": its dictionary.
    UmRef g = new_globals();
    UmRef f((UmObject *)new_frame(code.get(), g.get()));
    ASSERT_TRUE(f);
    EXPECT_EQ(((UmFrameObject *)f.get())->f_builtins, interp_builtins);
    EXPECT_EQ(((UmFrameObject *)f.get())->f_restricted, 0);

    // A dictionary of its own: used as it is, and the frame is restricted.
    UmRef own(UmDict_New());
    UmRef g2(UmDict_New());
    UmDict_SetItemString(g2.get(), "__builtins__", own.get());
    UmRef f2((UmObject *)new_frame(code.get(), g2.get()));
    EXPECT_EQ(((UmFrameObject *)f2.get())->f_builtins, own.get());
    EXPECT_EQ(((UmFrameObject *)f2.get())->f_restricted, 1);

    // Nothing usable: only None can be found.
    UmRef g3(UmDict_New());
    UmRef five = num(5);
    UmDict_SetItemString(g3.get(), "__builtins__", five.get());
    UmRef f3((UmObject *)new_frame(code.get(), g3.get()));
    UmObject *b = ((UmFrameObject *)f3.get())->f_builtins;
    EXPECT_EQ(um_repr(b), "{'None': None}");
    EXPECT_EQ(((UmFrameObject *)f3.get())->f_restricted, 1);
}

TEST(Frames, ACalleeWithTheSameGlobalsSharesTheCallersBuiltins) {
    UmRef code = function_code({});
    UmRef g = new_globals();
    UmRef caller((UmObject *)new_frame(code.get(), g.get()));
    UmThreadState *tstate = UmThreadState_Get();
    // UmFrame_New takes the caller from tstate->frame, so a frame is put there by hand and the old
    // one must be restored before the test ends.
    UmFrameObject *saved = tstate->frame;
    tstate->frame = (UmFrameObject *)caller.get();
    // Rebinding "__builtins__" meanwhile changes nothing for the callee.
    UmRef other(UmDict_New());
    // A fresh lookup in g would now find this empty dictionary, so equal builtins below prove that
    // the callee took them from its caller's frame.
    UmDict_SetItemString(g.get(), "__builtins__", other.get());
    UmRef callee((UmObject *)new_frame(code.get(), g.get()));
    UmRef g2 = new_globals();
    UmRef stranger((UmObject *)new_frame(code.get(), g2.get()));
    tstate->frame = saved;
    EXPECT_EQ(((UmFrameObject *)callee.get())->f_builtins, ((UmFrameObject *)caller.get())->f_builtins);
    EXPECT_EQ(((UmFrameObject *)callee.get())->f_back, (UmFrameObject *)caller.get());
    EXPECT_EQ(((UmFrameObject *)stranger.get())->f_builtins, tstate->interp->builtins);
}

TEST(Frames, LocalsDependOnTheCodeFlags) {
    UmRef g = new_globals();
    UmRef locals(UmDict_New());
    Asm mod;
    mod.op(LOAD_CONST, mod.knone()).op(RETURN_VALUE);
    UmRef modcode = mod.build();
    UmRef f1((UmObject *)new_frame(modcode.get(), g.get()));
    EXPECT_EQ(((UmFrameObject *)f1.get())->f_locals, g.get());
    UmRef f2((UmObject *)new_frame(modcode.get(), g.get(), locals.get()));
    EXPECT_EQ(((UmFrameObject *)f2.get())->f_locals, locals.get());
    UmRef fcode = function_code({"a"});
    UmRef f3((UmObject *)new_frame(fcode.get(), g.get(), locals.get()));
    // A function keeps its locals in fast slots, so the mapping passed in is ignored and f_locals
    // stays null until a conversion creates it.
    EXPECT_EQ(((UmFrameObject *)f3.get())->f_locals, nullptr);
    Asm cls("C");
    cls.flags = CO_NEWLOCALS;
    cls.op(LOAD_LOCALS).op(RETURN_VALUE);
    UmRef clscode = cls.build();
    UmRef f4((UmObject *)new_frame(clscode.get(), g.get()));
    UmObject *l4 = ((UmFrameObject *)f4.get())->f_locals;
    ASSERT_NE(l4, nullptr);
    EXPECT_NE(l4, g.get());
    EXPECT_EQ(UmDict_Size(l4), 0);
}

TEST(Frames, TheFreeListKeepsAtMost200Frames) {
    UmRef code = function_code({});
    UmRef g = new_globals();
    std::vector<UmRef> frames;
    // All 201 frames must be alive together, since frames released one by one would be reused and
    // the list would not fill up.
    for (int i = 0; i < 201; i++)
        frames.emplace_back((UmObject *)new_frame(code.get(), g.get()));
    frames.clear();
    // Making 201 frames first drains what earlier tests left in the list, at most 200, so this
    // count does not depend on test order.
    EXPECT_EQ(_UmFrame_FreeListSize(), 200);
    // A recycled frame that is too small grows.
    Asm big("big");
    big.flags = kFunctionFlags;
    big.stacksize = 5000;
    big.op(LOAD_CONST, big.knone()).op(RETURN_VALUE);
    UmRef bigcode = big.build();
    UmRef f((UmObject *)new_frame(bigcode.get(), g.get()));
    ASSERT_TRUE(f);
    EXPECT_GE(Um_SIZE(f.get()), 5000);
    // One fewer than before: the big frame came from the list and was enlarged.
    EXPECT_EQ(_UmFrame_FreeListSize(), 199);
}

// EXPECT_DEATH runs its statement in a child process, so the fatal calls leave the block stack of
// this process as it was, and the pops still find the CO_MAXBLOCKS blocks pushed first.
TEST(FramesDeathTest, BlockStackLimits) {
    UmRef code = function_code({});
    UmRef g = new_globals();
    UmRef f((UmObject *)new_frame(code.get(), g.get()));
    UmFrameObject *fr = (UmFrameObject *)f.get();
    for (int i = 0; i < CO_MAXBLOCKS; i++)
        UmFrame_BlockSetup(fr, SETUP_LOOP, i, 0);
    EXPECT_DEATH(UmFrame_BlockSetup(fr, SETUP_LOOP, 99, 0), "Fatal Umbrix error: XXX block stack overflow");
    for (int i = CO_MAXBLOCKS - 1; i >= 0; i--)
        EXPECT_EQ(UmFrame_BlockPop(fr)->b_handler, i);
    EXPECT_DEATH(UmFrame_BlockPop(fr), "Fatal Umbrix error: XXX block stack underflow");
}

TEST(Frames, FastLocalsAndTheLocalsDictionary) {
    UmRef code = function_code({"a", "b"}, {"c"});
    UmRef g = new_globals();
    UmRef fo((UmObject *)new_frame(code.get(), g.get()));
    UmFrameObject *f = (UmFrameObject *)fo.get();
    // release() gives the reference to the slot, because the frame drops the references in its
    // slots when it dies. A borrowed pointer here would be released once too often.
    f->f_localsplus[0] = num(1).release();
    f->f_localsplus[2] = UmCell_New(num(3).get());
    UmFrame_FastToLocals(f);
    ASSERT_NE(f->f_locals, nullptr);
    // b is unbound and therefore left out, while c appears with the content of its cell and not as
    // a cell.
    EXPECT_EQ(um_repr(f->f_locals), "{'a': 1, 'c': 3}");

    // clear 0 keeps a local whose name was removed; clear 1 unbinds it.
    UmDict_DelItemString(f->f_locals, "a");
    UmRef seven = num(7);
    UmDict_SetItemString(f->f_locals, "b", seven.get());
    UmRef eight = num(8);
    UmDict_SetItemString(f->f_locals, "c", eight.get());
    // a is missing from the dictionary and keeps its 1, b goes from unbound to 7, and for c the 8
    // is stored inside the cell.
    UmFrame_LocalsToFast(f, 0);
    EXPECT_EQ(um_repr(f->f_localsplus[0]), "1");
    EXPECT_EQ(f->f_localsplus[1], seven.get());
    EXPECT_EQ(UmCell_GET(f->f_localsplus[2]), eight.get());
    UmFrame_LocalsToFast(f, 1);
    EXPECT_EQ(f->f_localsplus[0], nullptr);
    EXPECT_EQ(f->f_localsplus[1], seven.get());

    // A pending exception survives both conversions.
    UmErr_SetString(UmExc_KeyError, "pending");
    // At this point a is unbound and also missing from the dictionary, so both calls meet an
    // absent name. No error from that may replace the pending one.
    UmFrame_FastToLocals(f);
    UmFrame_LocalsToFast(f, 1);
    EXPECT_EQ(um_take_error(), "KeyError: 'pending'");
    UmFrame_FastToLocals(nullptr);
    UmFrame_LocalsToFast(nullptr, 1);
}

// A free variable "x" is copied to and from the locals of a function, but
// not of code that is not optimised (a class body), whose locals are its
// namespace: there the namespace's own "x" and the cell stay apart.
TEST(Frames, FreeVariablesOnlyInFunctionLocals) {
    for (int flags : {kFunctionFlags, CO_NEWLOCALS}) {
        SCOPED_TRACE(flags);
        Asm a("body");
        a.flags = flags;
        a.freevars = {"x"};
        a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
        UmRef code = a.build();
        UmRef g = new_globals();
        UmRef fo((UmObject *)new_frame(code.get(), g.get()));
        UmFrameObject *f = (UmFrameObject *)fo.get();
        UmRef enclosing = num(1);
        // Free variables sit behind the locals and the cells. This code has neither, so the index
        // is 0 + 0 = 0.
        f->f_localsplus[f->f_nlocals + f->f_ncells] = UmCell_New(enclosing.get());
        UmObject *cell = f->f_localsplus[f->f_nlocals + f->f_ncells];
        bool function = flags == kFunctionFlags;
        // Only the class body has a dictionary in f_locals at this point; the function's is still
        // null.
        if (!function) {
            UmRef own = num(2);
            UmDict_SetItemString(f->f_locals, "x", own.get());
        }
        UmFrame_FastToLocals(f);
        EXPECT_EQ(um_repr(f->f_locals), function ? "{'x': 1}" : "{'x': 2}");
        UmRef three = num(3);
        UmDict_SetItemString(f->f_locals, "x", three.get());
        UmFrame_LocalsToFast(f, 1);
        // The way back follows the same rule: the 3 reaches the function's cell, but the class
        // body's cell keeps its 1.
        EXPECT_EQ(um_repr(UmCell_GET(cell)), function ? "3" : "1");
    }
}

TEST(Frames, Attributes) {
    UmRef code = function_code({"a"});
    UmRef g = new_globals();
    UmRef fo((UmObject *)new_frame(code.get(), g.get()));
    UmFrameObject *f = (UmFrameObject *)fo.get();
    // Returns the repr of an attribute or, if reading fails, the error text, so that a failure
    // shows up in the comparison.
    auto attr = [&](const char *name) {
        UmRef v(UmObject_GetAttrString(fo.get(), name));
        return v ? um_repr(v.get()) : um_take_error();
    };
    EXPECT_EQ(attr("f_lasti"), "-1");
    EXPECT_EQ(attr("f_restricted"), "0");
    EXPECT_EQ(attr("f_exc_type"), "None");
    EXPECT_EQ(attr("f_trace"), "None");
    UmRef fcode(UmObject_GetAttrString(fo.get(), "f_code"));
    EXPECT_EQ(fcode.get(), code.get());
    UmRef fglobals(UmObject_GetAttrString(fo.get(), "f_globals"));
    EXPECT_EQ(fglobals.get(), g.get());
    f->f_localsplus[0] = num(4).release();
    EXPECT_EQ(attr("f_locals"), "{'a': 4}");
    // The exception fields are writable and deletable; the rest are not.
    UmRef five = num(5);
    EXPECT_EQ(UmObject_SetAttrString(fo.get(), "f_exc_value", five.get()), 0);
    EXPECT_EQ(attr("f_exc_value"), "5");
    // Setting an attribute to null is how the C API deletes it. The field is emptied and then
    // reads as None.
    EXPECT_EQ(UmObject_SetAttrString(fo.get(), "f_exc_value", nullptr), 0);
    EXPECT_EQ(attr("f_exc_value"), "None");
    EXPECT_EQ(UmObject_SetAttrString(fo.get(), "f_lasti", five.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: readonly attribute");
}

TEST(Frames, LineNumberWithoutATraceFunction) {
    // Line 1: LOAD_CONST; line 4: NOP; line 5: the return.
    Asm a("?", 1);
    // LOAD_CONST has an argument and takes three bytes, offsets 0 to 2. NOP is then at 3 and
    // RETURN_VALUE at 4, the offsets given to f_lasti below.
    a.op(LOAD_CONST, a.k(1)).line(4).op(NOP).line(5).op(RETURN_VALUE);
    UmRef code = a.build();
    UmRef g = new_globals();
    UmRef fo((UmObject *)new_frame(code.get(), g.get()));
    UmFrameObject *f = (UmFrameObject *)fo.get();
    auto lineno = [&] {
        UmRef v(UmObject_GetAttrString(fo.get(), "f_lineno"));
        return UmInt_AsLong(v.get());
    };
    f->f_lasti = 0;
    EXPECT_EQ(lineno(), 1);
    f->f_lasti = 3;
    EXPECT_EQ(lineno(), 4);
    f->f_lasti = 4;
    EXPECT_EQ(lineno(), 5);
    EXPECT_EQ(UmCode_Addr2Line((UmCodeObject *)code.get(), 4), 5);

    // Assigning is only for trace functions.
    UmRef text = str("3");
    // The type is checked before the right to assign, so a string gets this message even with no
    // trace function present.
    EXPECT_EQ(UmObject_SetAttrString(fo.get(), "f_lineno", text.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: lineno must be an integer");
    UmRef three = num(3);
    EXPECT_EQ(UmObject_SetAttrString(fo.get(), "f_lineno", three.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: f_lineno can only be set by a trace function");
    // A trace function set on the frame is not enough: only the frame's own
    // line event may move it.
    UmRef none = UmRef::borrow(Um_None);
    // None is an object and not null, so f_trace counts as set from here on. This also switches
    // f_lineno to the recorded line below.
    EXPECT_EQ(UmObject_SetAttrString(fo.get(), "f_trace", none.get()), 0);
    EXPECT_EQ(UmObject_SetAttrString(fo.get(), "f_lineno", three.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: f_lineno can only be set by a trace function");
    // With f_trace set, f_lineno reads the recorded line.
    f->f_lineno = 77;
    EXPECT_EQ(lineno(), 77);
}

}  // namespace
