// The namespace built-ins called from running code: globals, locals, vars,
// dir and eval take the running frame's namespaces; eval runs code objects
// in the namespaces it is given.
#include "builtins_support.h"
#include "opcode.h"

#include <string>
#include <vector>

namespace {

// A code object of module form: names, constants and the bytes given.
UmRef module_code(const std::vector<unsigned char> &bytes, UmObject *consts, UmObject *names) {
    UmRef code(UmString_FromStringAndSize((const char *)bytes.data(), (int)bytes.size()));
    UmRef empty(UmTuple_New(0));
    return UmRef((UmObject *)UmCode_New(0, 0, 8, 0, code.get(), consts, names, empty.get(),
                                        empty.get(), empty.get(), S("<frame_test>").get(),
                                        S("?").get(), 1, S("").get()));
}

void emit(std::vector<unsigned char> &b, int op, int arg) {
    b.push_back((unsigned char)op);
    b.push_back((unsigned char)(arg & 0xFF));
    b.push_back((unsigned char)(arg >> 8));
}

// Code that returns fn(*args): the built-in found as a global name, the
// arguments as constants.
UmRef call_code(const char *fn, UmObject *args) {
    int n = UmTuple_GET_SIZE(args);
    std::vector<unsigned char> b;
    emit(b, LOAD_GLOBAL, 0);
    for (int i = 0; i < n; i++)
        emit(b, LOAD_CONST, i);
    emit(b, CALL_FUNCTION, n);
    b.push_back(RETURN_VALUE);
    return module_code(b, args, tup(S(fn)).get());
}

// Code that returns the value of a name.
UmRef name_code(const char *name) {
    std::vector<unsigned char> b;
    emit(b, LOAD_NAME, 0);
    b.push_back(RETURN_VALUE);
    return module_code(b, UmRef(UmTuple_New(0)).get(), tup(S(name)).get());
}

UmRef new_globals() {
    return dict_of({{"__builtins__", UmDict_GetItemString(UmImport_GetModuleDict(), "__builtin__")},
                    {"__name__", S("__frame_test__").get()}});
}

// Runs fn(*args) in a frame with the given namespaces.
template <class... T>
UmRef run(UmObject *globals, UmObject *locals, const char *fn, T &&...args) {
    UmRef code = call_code(fn, tup(std::forward<T>(args)...).get());
    if (!code)
        return code;
    return UmRef(UmEval_EvalCode(code.get(), globals, locals));
}

TEST(InAFrame, GlobalsLocalsVarsAndDir) {
    UmRef g = new_globals();
    UmRef l = dict_of({{"b", I(2).get()}, {"a", I(1).get()}});
    UmRef got = run(g.get(), g.get(), "globals");
    EXPECT_EQ(got.get(), g.get()) << um_take_error();
    got = run(g.get(), l.get(), "locals");
    EXPECT_EQ(got.get(), l.get()) << um_take_error();
    got = run(g.get(), l.get(), "vars");
    EXPECT_EQ(got.get(), l.get()) << um_take_error();
    EXPECT_EQ(rep(run(g.get(), l.get(), "dir")), "['a', 'b']");
}

TEST(InAFrame, EvalTakesTheFramesNamespaces) {
    UmRef g = new_globals();
    UmDict_SetItemString(g.get(), "x", S("global x").get());
    UmRef l = dict_of({{"y", S("local y").get()}});
    EXPECT_EQ(rep(run(g.get(), l.get(), "eval", name_code("y"))), "'local y'");
    EXPECT_EQ(rep(run(g.get(), l.get(), "eval", name_code("x"))), "'global x'");
    // Globals given without locals serve as both.
    UmRef other = dict_of({{"y", S("other y").get()}});
    EXPECT_EQ(rep(run(g.get(), l.get(), "eval", name_code("y"), other)), "'other y'");
}

// __getitem__ of the classic mapping below: the key doubled.
UmObject *double_key(UmObject *, UmObject *args) {
    UmObject *key = UmTuple_GET_ITEM(args, 1);
    return UmNumber_Add(key, key);
}

TEST(Eval, RunsCodeObjectsInTheGivenNamespaces) {
    UmRef g(UmDict_New());
    UmRef l = dict_of({{"y", I(5).get()}});
    EXPECT_EQ(rep(call("eval", name_code("y"), g, l)), "5");
    // The globals got the built-ins, so built-in names resolve.
    EXPECT_EQ(UmDict_GetItemString(g.get(), "__builtins__"), builtins_dict());
    EXPECT_EQ(rep(call("eval", name_code("len"), g)), "<built-in function len>");
    EXPECT_EQ(rep(call("eval", name_code("nothing"), g)), "!NameError: name 'nothing' is not defined");

    static UmMethodDef methods[] = {
        {"__getitem__", double_key, METH_VARARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    UmRef k(classic_class("Doubler", methods));
    UmRef m(UmInstance_New(k.get(), nullptr, nullptr));
    EXPECT_EQ(rep(call("eval", name_code("ab"), g, m)), "'abab'");
}

}  // namespace
