// Number and string literals: the value and type each text gives, adjacent
// literals, and safety for texts the tokenizer never produces (trees built
// by other means reach the compiler too).
#include "compiler_support.h"

#include "token.h"

namespace {

// The constant an eval-input expression compiles to, as its repr, or the
// error "Type: message".
std::string constant_of(const char *src) {
    UmRef co((UmObject *)compile_source(src, eval_input));
    if (!co) {
        CompileError e = take_compile_error();
        return e.type + ": " + e.msg;
    }
    return um_repr(UmTuple_GET_ITEM(((UmCodeObject *)co.get())->co_consts, 0));
}

// The first token of the given type in a tree, or null.
UmNode *find_token(UmNode *n, int type) {
    if (TYPE(n) == type)
        return n;
    for (int i = 0; i < NCH(n); i++)
        if (UmNode *t = find_token(CHILD(n, i), type))
            return t;
    return nullptr;
}

// Compiles the eval-input tree of src, its first token of the given type
// made to carry text, `times` times: each compile gives a code object or
// leaves an exception, never both or neither.
void compile_with_token_text(const char *src, int type, const char *text, int times = 1) {
    UmNode *n = parse_source(src, eval_input);
    ASSERT_NE(n, nullptr);
    UmNode *tok = find_token(n, type);
    ASSERT_NE(tok, nullptr);
    UmObject_Free(STR(tok));
    STR(tok) = (char *)UmObject_Malloc(strlen(text) + 1);
    strcpy(STR(tok), text);
    for (int i = 0; i < times; i++) {
        UmRef co((UmObject *)UmNode_Compile(n, "<tree>"));
        EXPECT_EQ(!co, UmErr_Occurred() != nullptr) << src << " with " << text;
        UmErr_Clear();
    }
    UmNode_Free(n);
}

}  // namespace

TEST(Literals, Numbers) {
    struct Case {
        const char *src;
        const char *repr;
    } cases[] = {
        {"0x7fffffff\n", "2147483647"},
        {"0xffffffff\n", "4294967295L"},
        {"0x80000000\n", "2147483648L"},
        {"0x1ffffffff\n", "8589934591L"},
        {"017\n", "15"},
        {"0777777777777\n", "68719476735L"},
        {"00\n", "0"},
        {"2147483647\n", "2147483647"},
        {"2147483648\n", "2147483648L"},
        {"99999999999999999999\n", "99999999999999999999L"},
        {"1L\n", "1L"},
        {"0x10l\n", "16L"},
        {"1e3\n", "1000.0"},
        {"1E-3\n", "0.001"},
        {".5\n", "0.5"},
        {"5.\n", "5.0"},
        {"09.5\n", "9.5"},
        {"3j\n", "3j"},
        {"1.5J\n", "1.5j"},
        {"0j\n", "0j"},
        // Folded negatives: one constant.
        {"-5\n", "-5"},
        {"-2147483648\n", "-2147483648"},
        {"-2147483649\n", "-2147483649L"},
        {"-1.5e3\n", "-1500.0"},
        {"-5L\n", "-5L"},
        {"~5\n", "-6"},
        {"~5L\n", "-6L"},
        {"+5\n", "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(constant_of(c.src), c.repr);
    }
    // Not folded: the sign of a zero matters, and literals starting with 0
    // keep the operator.
    struct Kept {
        const char *src;
        const char *code;
    } kept[] = {
        {"-0.0\n", "0 LOAD_CONST 0 (0.0)\n3 UNARY_NEGATIVE\n4 RETURN_VALUE\n"},
        {"-.0e5\n", "0 LOAD_CONST 0 (0.0)\n3 UNARY_NEGATIVE\n4 RETURN_VALUE\n"},
        {"-0x80000000\n", "0 LOAD_CONST 0 (2147483648L)\n3 UNARY_NEGATIVE\n4 RETURN_VALUE\n"},
        {"-(2147483648)\n", "0 LOAD_CONST 0 (2147483648L)\n3 UNARY_NEGATIVE\n4 RETURN_VALUE\n"},
        {"~1.5\n", "0 LOAD_CONST 0 (1.5)\n3 UNARY_INVERT\n4 RETURN_VALUE\n"},
        {"-x\n", "0 LOAD_NAME 0 (x)\n3 UNARY_NEGATIVE\n4 RETURN_VALUE\n"},
    };
    for (const Kept &k : kept) {
        SCOPED_TRACE(k.src);
        UmRef co((UmObject *)compile_source(k.src, eval_input));
        ASSERT_TRUE(co);
        EXPECT_EQ(disassemble((UmCodeObject *)co.get()), k.code);
    }
}

TEST(Literals, ConstantsAreKeyedByValueAndType) {
    UmRef co((UmObject *)compile_source("1, 1L, 1.0, 1j, 'a', u'a', 'a', 1\n", eval_input));
    ASSERT_TRUE(co);
    UmCodeObject *c = (UmCodeObject *)co.get();
    EXPECT_EQ(field_repr(c, "co_consts"),
              "(1, 1L, 1.0, 1j, 'a', u'a', (1, 1L, 1.0, 1j, 'a', u'a', 'a', 1))");
}

TEST(Literals, Strings) {
    struct Case {
        const char *src;
        const char *repr;
    } cases[] = {
        {"'a\\n\\t\\x41\\101'\n", "'a\\n\\tAA'"},
        {"\"it's\"\n", "\"it's\""},
        {"'''a'b\"c'''\n", "'a\\'b\"c'"},
        {"\"\"\"\"\"\"\n", "''"},
        {"''\n", "''"},
        {"r'\\n\\x'\n", "'\\\\n\\\\x'"},
        {"R'\\\\'\n", "'\\\\\\\\'"},
        {"u'\\u0041\\n'\n", "u'A\\n'"},
        {"ur'\\u0041\\n'\n", "u'A\\\\n'"},
        {"U'\\xe9'\n", "u'\\xe9'"},
        {"'a' 'b' \"c\"\n", "'abc'"},
        {"'a' u'b'\n", "u'ab'"},
        {"u'a' 'b' 'c'\n", "u'abc'"},
        {"'a' 'b' u'c' 'd'\n", "u'abcd'"},
        {"'a\\\nb'\n", "'ab'"},
        {"'\\x'\n", "ValueError: invalid \\x escape"},
        {"'a' '\\x'\n", "ValueError: invalid \\x escape"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(constant_of(c.src), c.repr);
    }
    // With -U every literal is unicode.
    int saved = Um_UnicodeFlag;
    Um_UnicodeFlag = 1;
    std::string u = constant_of("'x\\n'\n");
    Um_UnicodeFlag = saved;
    EXPECT_EQ(u, "u'x\\n'");
}

TEST(Literals, IdentifierConstantsAreInterned) {
    UmRef co((UmObject *)compile_source("'abc_1', 'a b', ''\n", eval_input));
    ASSERT_TRUE(co);
    UmObject *consts = ((UmCodeObject *)co.get())->co_consts;
    UmRef abc(UmString_InternFromString("abc_1"));
    UmRef empty(UmString_InternFromString(""));
    EXPECT_EQ(UmTuple_GET_ITEM(consts, 0), abc.get());
    EXPECT_EQ(UmTuple_GET_ITEM(consts, 2), empty.get());
    EXPECT_EQ(((UmStringObject *)UmTuple_GET_ITEM(consts, 1))->ob_sstate, 0);
}

// Trees made by other means may carry any text in a NUMBER or STRING
// token: the compiler turns each into a value or an exception, never a
// crash or an unbounded read.
TEST(Literals, AnyTokenTextIsSafe) {
    const char *numbers[] = {"",   "0x", "0xL", "L",   "j",     "0",    "-",
                             "1e", "0x1p3", "089", "nan", "1__2", "99999999999999999999999999L"};
    // Each number tree is compiled twice: the first compile must leave it
    // fit for another.
    for (const char *text : numbers)
        compile_with_token_text("1\n", NUMBER, text, 2);
    const char *strings[] = {"",      "'",    "\"",   "u'",   "ur'",  "''''", "'\\'",
                             "b'x'",  "r'a",  "''a'", "u'\\", "'''a'", "\"'"};
    for (const char *text : strings)
        compile_with_token_text("'a'\n", STRING, text);
    // The same texts after a minus sign and a tilde.
    for (const char *text : numbers)
        for (const char *src : {"-1\n", "~1\n"})
            compile_with_token_text(src, NUMBER, text);
}
