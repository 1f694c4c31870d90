// Every compile-time error of the symbol-table pass, the future scan and
// code generation that a source can reach, with its class, text and line.
#include "compiler_support.h"

#include <string>

namespace {

// One source that must fail to compile, with the complete error expected from it.
struct ErrorCase {
    const char *src;
    // The exception's class name as text. Most rows expect SyntaxError, but a bad string escape
    // surfaces as the decoder's ValueError.
    const char *type;
    // Compared as a whole, so spacing counts, including the two spaces in "Invalid syntax.
    // Assignment to None."
    const char *msg;
    int lineno;
};

// Rows are independent, so their order carries no meaning. Many begin with a harmless "x = 1" so
// that the expected line is 2, which a line number stuck at 1 would fail. The text for None
// depends on where it is bound: a parameter gets the "Invalid syntax." form, while a plain
// assignment, a loop target or a keyword gets "assignment to None". A return with a value in a
// generator is an error even under "if 0:".
const ErrorCase error_cases[] = {
    // Symbol-table pass.
    {"def f(a, a): pass\n", "SyntaxError", "duplicate argument 'a' in function definition", 1},
    {"x = 1\ndef f(None): pass\n", "SyntaxError", "Invalid syntax.  Assignment to None.", 2},
    {"lambda None: 0\n", "SyntaxError", "Invalid syntax.  Assignment to None.", 1},
    {"def f(x):\n    global x\n", "SyntaxError",
     "name 'x' is a function parameter and declared global", 1},
    {"x = 1\nimport os\nfrom __future__ import division\n", "SyntaxError",
     "from __future__ imports must occur at the beginning of the file", 3},
    {"x = 1\n__debug__ = 1\n", "SyntaxError", "can not assign to __debug__", 2},
    {"x = 1\nfor __debug__ in y: pass\n", "SyntaxError", "can not assign to __debug__", 2},
    {"x = 1\nf(x for x in y, 1)\n", "SyntaxError", "invalid syntax", 2},
    // Future statements.
    {"from __future__ import *\n", "SyntaxError", "future statement does not support import *", 1},
    {"\"doc\"\nfrom __future__ import braces\n", "SyntaxError", "not a chance", 2},
    {"\"doc\"\nfrom __future__ import spam\n", "SyntaxError",
     "future feature spam is not defined", 2},
    {"x = 1; from __future__ import division\n", "SyntaxError",
     "from __future__ imports must occur at the beginning of the file", 1},
    {"x = 1\nfrom __future__ import division\n", "SyntaxError",
     "from __future__ imports must occur at the beginning of the file", 2},
    {"f()\nfrom __future__ import division\n", "SyntaxError",
     "from __future__ imports must occur at the beginning of the file", 2},
    {"def f():\n    from __future__ import division\n", "SyntaxError",
     "from __future__ imports must occur at the beginning of the file", 2},
    // Calls.
    {"x = 1\nf(a=1, 2)\n", "SyntaxError", "non-keyword arg after keyword arg", 2},
    {"x = 1\nf(lambda: 1 = 2)\n", "SyntaxError", "lambda cannot contain assignment", 2},
    {"f(x.y=1)\n", "SyntaxError", "keyword can't be an expression", 1},
    {"f((a)=1)\n", "SyntaxError", "keyword can't be an expression", 1},
    {"f(None=1)\n", "SyntaxError", "assignment to None", 1},
    {"x = 1\nf(a=1, a=2)\n", "SyntaxError", "duplicate keyword argument", 2},
    {"x = 1\ndef f(a=1, b): pass\n", "SyntaxError",
     "non-default argument follows default argument", 2},
    {"lambda a=1, b: 0\n", "SyntaxError", "non-default argument follows default argument", 1},
    // Assignment targets.
    {"x = 1\n(x for x in y) = 1\n", "SyntaxError", "assign to generator expression not possible",
     2},
    {"a, b += 1\n", "SyntaxError", "augmented assign to generator expression not possible", 1},
    {"x + 1 = 2\n", "SyntaxError", "can't assign to operator", 1},
    {"not x = 2\n", "SyntaxError", "can't assign to operator", 1},
    {"x ** 2 = 1\n", "SyntaxError", "can't assign to operator", 1},
    {"x.y ** 2 = 1\n", "SyntaxError", "can't assign to operator", 1},
    {"-x = 1\n", "SyntaxError", "can't assign to operator", 1},
    {"f() = 1\n", "SyntaxError", "can't assign to function call", 1},
    {"del f()\n", "SyntaxError", "can't delete function call", 1},
    {"f() += 1\n", "SyntaxError", "can't assign to function call", 1},
    {"() = 1\n", "SyntaxError", "can't assign to ()", 1},
    {"(a, b) += 1\n", "SyntaxError",
     "augmented assign to tuple literal or generator expression not possible", 1},
    {"(a) += 1\n", "SyntaxError",
     "augmented assign to tuple literal or generator expression not possible", 1},
    {"[] = 1\n", "SyntaxError", "can't assign to []", 1},
    {"[a] += 1\n", "SyntaxError",
     "augmented assign to list literal or comprehension not possible", 1},
    {"[x for x in y] = 1\n", "SyntaxError", "can't assign to list comprehension", 1},
    {"del [x for x in y]\n", "SyntaxError", "can't assign to list comprehension", 1},
    {"1 = x\n", "SyntaxError", "can't assign to literal", 1},
    {"'a' 'b' = x\n", "SyntaxError", "can't assign to literal", 1},
    {"`x` = 1\n", "SyntaxError", "can't assign to literal", 1},
    {"for 1 in x: pass\n", "SyntaxError", "can't assign to literal", 1},
    {"lambda: 1 = x\n", "SyntaxError", "can't assign to lambda", 1},
    {"x = 1\nNone = 1\n", "SyntaxError", "assignment to None", 2},
    {"import a as None\n", "SyntaxError", "assignment to None", 1},
    {"for None in x: pass\n", "SyntaxError", "assignment to None", 1},
    {"x.None = 1\n", "SyntaxError", "assignment to None", 1},
    {"del None\n", "SyntaxError", "deleting None", 1},
    {"x = 1\ndel x.None\n", "SyntaxError", "deleting None", 2},
    {"def f():\n    x = 1\n    def g(): return x\n    del x\n", "SyntaxError",
     "can not delete variable 'x' referenced in nested scope", 4},
    // Misplaced statements.
    {"x = 1\nbreak\n", "SyntaxError", "'break' outside loop", 2},
    {"while 1:\n    pass\nelse:\n    break\n", "SyntaxError", "'break' outside loop", 4},
    {"x = 1\ncontinue\n", "SyntaxError", "'continue' not properly in loop", 2},
    {"def f():\n    continue\n", "SyntaxError", "'continue' not properly in loop", 2},
    {"try:\n    continue\nexcept:\n    pass\n", "SyntaxError", "'continue' not properly in loop",
     2},
    {"for x in y:\n    def g():\n        continue\n", "SyntaxError",
     "'continue' not properly in loop", 3},
    {"for x in y:\n    try:\n        pass\n    finally:\n        continue\n", "SyntaxError",
     "'continue' not supported inside 'finally' clause", 5},
    {"x = 1\nyield 1\n", "SyntaxError", "'yield' outside function", 2},
    {"class C:\n    yield 1\n", "SyntaxError", "'yield' outside function", 2},
    {"def f():\n    try:\n        yield 1\n    finally:\n        pass\n", "SyntaxError",
     "'yield' not allowed in a 'try' block with a 'finally' clause", 3},
    {"x = 1\nreturn 1\n", "SyntaxError", "'return' outside function", 2},
    {"def f():\n    class C:\n        return\n", "SyntaxError", "'return' outside function", 3},
    {"def f():\n    yield 1\n    return 2\n", "SyntaxError",
     "'return' with argument inside generator", 3},
    {"def f():\n    yield 1\n    if 0:\n        return 5\n", "SyntaxError",
     "'return' with argument inside generator", 4},
    {"from m import a, b,\n", "SyntaxError",
     "trailing comma not allowed without surrounding parentheses", 1},
    {"import a foo b\n", "SyntaxError", "invalid syntax", 1},
    {"x = 1\nfrom m import a foo b\n", "SyntaxError", "invalid syntax", 2},
    {"try:\n    pass\nexcept:\n    pass\nexcept ValueError:\n    pass\n", "SyntaxError",
     "default 'except:' must be last", 4},
    // Functions without fast locals that need closures.
    {"def f():\n    exec \"x\"\n    def g():\n        return x\n", "SyntaxError",
     "unqualified exec is not allowed in function 'f' it contains a nested function with free "
     "variables",
     2},
    {"def f():\n    x = 1\n    from m import *\n    def g(): return x\n", "SyntaxError",
     "import * is not allowed in function 'f' because it contains a nested function with free "
     "variables",
     3},
    {"def f():\n    x = 1\n    def g():\n        from m import *\n        return x\n",
     "SyntaxError", "import * is not allowed in function 'g' because it is a nested function", 4},
    {"def f():\n    def g():\n        exec \"y\"\n        return x\n", "SyntaxError",
     "unqualified exec is not allowed in function 'g' it is a nested function", 3},
    {"def f():\n    from m import *\n    exec \"x\"\n    lambda: x\n", "SyntaxError",
     "function 'f' uses import * and bare exec, which are illegal because it contains a nested "
     "function with free variables",
     3},
    // Literals: the decoder's error with the statement's line.
    {"x = 1\ny = '\\x'\n", "ValueError", "invalid \\x escape", 2},
};

}  // namespace

// Checks continue after a mismatch, so one run lists every row that differs, and the trace names
// the source because the rows have no labels.
TEST(CompileErrors, EveryReachableMessageWithItsLine) {
    for (const ErrorCase &e : error_cases) {
        SCOPED_TRACE(e.src);
        // No start symbol or flags are passed, so each row is compiled as file input without any
        // future feature switched on.
        CompileError err = compile_error(e.src);
        EXPECT_EQ(err.type, e.type);
        EXPECT_EQ(err.msg, e.msg);
        EXPECT_EQ(err.lineno, e.lineno);
        EXPECT_EQ(err.filename, "<string>");
    }
}

// Interactive input reports the plain message, with no location.
TEST(CompileErrors, InteractiveErrorsCarryNoLine) {
    CompileError err = compile_error("break\n", single_input);
    EXPECT_EQ(err.type, "SyntaxError");
    EXPECT_EQ(err.msg, "'break' outside loop");
    // Zero is the value CompileError holds when the exception has no line, not a line number.
    EXPECT_EQ(err.lineno, 0);
}

// The first error reported is the one the user sees, whichever walk or
// construct finds a later one.
TEST(CompileErrors, FirstErrorWins) {
    struct Case {
        const char *src;
        const char *msg;
        int lineno;
    } cases[] = {
        {"x = 1\nbreak\ncontinue\n", "'break' outside loop", 2},
        // Two problems in one call: the duplicate comes first.
        {"f(a=1, a=2, 3)\n", "duplicate keyword argument", 1},
        // A keyword None that is also repeated.
        {"f(None=1, None=2)\n", "assignment to None", 1},
        // The symbol table finds the first error in its walk.
        {"def f(a, a): pass\ndef g(b, b): pass\n", "duplicate argument 'a' in function definition",
         1},
        {"__debug__ = 1\ndef f(None): pass\n", "can not assign to __debug__", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        CompileError err = compile_error(c.src);
        EXPECT_EQ(err.msg, c.msg);
        EXPECT_EQ(err.lineno, c.lineno);
    }
}

// Limits: 255 arguments, 20 nested blocks, 16-bit forward jumps and the
// dotted-name buffer.
TEST(CompileErrors, Limits) {
    // Every limit but the jump distance is tried from both sides, with an input that just fits and
    // one that goes over, so moving a limit in either direction fails a check.
    std::string args;
    for (int i = 0; i < 255; i++)
        args += "a, ";
    // The trailing comma adds no argument, so this call has exactly 255. Nothing is run, so f and
    // a need not exist.
    std::string ok = "f(" + args + ")\n";
    UmRef co((UmObject *)compile_source(ok.c_str()));
    EXPECT_TRUE(co);
    // One more a after the last comma makes 256 arguments.
    std::string bad = "f(" + args + "a)\n";
    CompileError err = compile_error(bad.c_str());
    EXPECT_EQ(err.msg, "more than 255 arguments");
    std::string kw;
    // The names k0 to k255 all differ; a repeated name would raise the duplicate keyword error
    // instead. Keyword arguments are held to the limit with the same message.
    for (int i = 0; i < 256; i++)
        kw += "k" + std::to_string(i) + "=1, ";
    err = compile_error(("f(" + kw + ")\n").c_str());
    EXPECT_EQ(err.msg, "more than 255 arguments");

    // Builds loops nested to the given depth by indenting each line one space more than the line
    // before. A depth of 2 gives "while 1:", then " while 1:", then "  pass".
    auto nested_loops = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++)
            s += std::string(i, ' ') + "while 1:\n";
        return s + std::string(depth, ' ') + "pass\n";
    };
    co.reset((UmObject *)compile_source(nested_loops(20).c_str()));
    EXPECT_TRUE(co);
    // One loop past the limit. The error is a SystemError, not a SyntaxError, as it is for the
    // jump limits below.
    err = compile_error(nested_loops(21).c_str());
    EXPECT_EQ(err.type, "SystemError");
    EXPECT_EQ(err.msg, "too many statically nested blocks");

    // A conditional jump over more than 65535 bytes of code.
    std::string big = "if a:\n    x = (";
    // Each element takes a three-byte constant load, so the body is about 90000 bytes, well over
    // 65535. The distance has to be measured with the loads still in place, since a tuple of
    // constants can end up as a single constant.
    for (int i = 0; i < 30000; i++)
        big += "0,";
    big += ")\n";
    err = compile_error(big.c_str());
    EXPECT_EQ(err.type, "SystemError");
    EXPECT_EQ(err.msg, "com_backpatch: offset too large");
    // The link between two jumps of one chain is too long as well.
    std::string chain = "x = a or (";
    // Both "or" operators jump to the end of the expression, and their pending jumps are linked to
    // each other until that target is known. The first lies before the tuple and the second after
    // it, so the link spans the same 90000 bytes.
    for (int i = 0; i < 30000; i++)
        chain += "0,";
    chain += ") or b\n";
    err = compile_error(chain.c_str());
    EXPECT_EQ(err.type, "SystemError");
    EXPECT_EQ(err.msg, "com_backpatch: offset too large");

    std::string dotted = "import a";
    // Each piece is ten bytes, a dot and nine letters, so with the leading "a" the name is 1001
    // bytes long.
    for (int i = 0; i < 100; i++)
        dotted += ".abcdefghi";
    err = compile_error((dotted + "\n").c_str());
    EXPECT_EQ(err.type, "MemoryError");
    EXPECT_EQ(err.msg, "dotted_name too long");
    // 998 bytes still fit.
    std::string fits = "import " + std::string(998, 'a') + "\n";
    co.reset((UmObject *)compile_source(fits.c_str()));
    EXPECT_TRUE(co);
}

// A failing compilation always leaves its exception; a successful one
// leaves none.
TEST(CompileErrors, ResultAndIndicatorAgree) {
    // One source that compiles, then four that fail in different places: code generation, the
    // symbol table, the string decoder and the future scan.
    const char *srcs[] = {"x = 1\n", "break\n", "def f(a, a): pass\n", "x = '\\x'\n",
                          "from __future__ import braces\n"};
    for (const char *s : srcs) {
        // compile_source is used instead of compile_error because the exception must still be
        // pending when the indicator is read.
        UmCodeObject *co = compile_source(s);
        // Both sides are truth values, so a null result without an exception fails, and so does a
        // code object returned with one pending.
        EXPECT_EQ(co == nullptr, UmErr_Occurred() != nullptr) << s;
        // co is an owned raw pointer that is null for the failing sources, hence the form that
        // accepts null.
        Um_XDECREF(co);
        // Without this, an exception left by one source would be taken for the result of the next.
        UmErr_Clear();
    }
}
