// Helpers for the number tests: making operands and reading results as
// text ("repr" of the result, or "!Class: message" for a failure).
#ifndef NUM_SUPPORT_H
#define NUM_SUPPORT_H

#include <string>
#include <vector>

#include "umtest_env.h"

inline UmRef num_int(long v) { return UmRef(UmInt_FromLong(v)); }
inline UmRef num_float(double v) { return UmRef(UmFloat_FromDouble(v)); }

// A long from decimal (or any base-0) text; aborts the test on failure.
inline UmRef num_long(const std::string &text) {
    UmRef r(UmLong_FromString(text.c_str(), nullptr, 0));
    EXPECT_TRUE(r) << text << ": " << um_take_error();
    return r;
}

// Takes over the result reference: its repr, or "!" and the error.
inline std::string res(UmObject *r) {
    if (r == nullptr)
        return "!" + um_take_error();
    std::string s = um_repr(r);
    Um_DECREF(r);
    return s;
}

// The same with str() in place of repr().
inline std::string res_str(UmObject *r) {
    if (r == nullptr)
        return "!" + um_take_error();
    UmRef s(UmObject_Str(r));
    Um_DECREF(r);
    if (!s)
        return "!" + um_take_error();
    return std::string(UmString_AS_STRING(s.get()), UmString_GET_SIZE(s.get()));
}

// A binary operation through the number protocol, by operator text.
inline UmObject *num_binop(const std::string &op, UmObject *a, UmObject *b) {
    if (op == "+") return UmNumber_Add(a, b);
    if (op == "-") return UmNumber_Subtract(a, b);
    if (op == "*") return UmNumber_Multiply(a, b);
    if (op == "/") return UmNumber_Divide(a, b);
    if (op == "//") return UmNumber_FloorDivide(a, b);
    if (op == "truediv") return UmNumber_TrueDivide(a, b);
    if (op == "%") return UmNumber_Remainder(a, b);
    if (op == "divmod") return UmNumber_Divmod(a, b);
    if (op == "**") return UmNumber_Power(a, b, Um_None);
    if (op == "<<") return UmNumber_Lshift(a, b);
    if (op == ">>") return UmNumber_Rshift(a, b);
    if (op == "&") return UmNumber_And(a, b);
    if (op == "|") return UmNumber_Or(a, b);
    if (op == "^") return UmNumber_Xor(a, b);
    ADD_FAILURE() << "unknown operator " << op;
    return nullptr;
}

// Calls a type (or any callable) with positional arguments.
inline UmObject *num_call(UmObject *callable, std::vector<UmObject *> args) {
    UmRef t(UmTuple_New((int)args.size()));
    for (size_t i = 0; i < args.size(); i++) {
        Um_INCREF(args[i]);
        UmTuple_SET_ITEM(t.get(), (int)i, args[i]);
    }
    return UmObject_Call(callable, t.get(), nullptr);
}

inline UmRef num_str(const std::string &s) {
    return UmRef(UmString_FromStringAndSize(s.data(), (int)s.size()));
}

#endif
