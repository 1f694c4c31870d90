// Compiled code run by the evaluation loop: the results the generated
// sequences must compute, read back from the module namespace.
#include "compiler_support.h"

namespace {

// Runs src as a module (with the compiler flags, if any): the repr of the
// named result, or the error.
std::string run_and_get(const char *src, const char *name, UmCompilerFlags *flags = nullptr) {
    // One dictionary serves as both globals and locals, as it does for a module. Top-level stores
    // and stores through a global statement inside a function therefore land in the same place,
    // where the lookup below finds them.
    UmRef d(UmDict_New());
    UmRef builtins(UmImport_ImportModule("__builtin__"));
    // The sources use names such as len, range and ZeroDivisionError, so __builtins__ goes in
    // before the run. The null checks come first because the last operand uses both objects. The
    // returned text matches no expected repr, so a failed setup shows as a failed comparison.
    if (!d || !builtins || UmDict_SetItemString(d.get(), "__builtins__", builtins.get()) < 0)
        return "<setup failed>";
    UmRef r(UmRun_StringFlags(src, file_input, d.get(), d.get(), flags));
    if (!r) {
        // Taking the error also clears it, so an exception from one source is not still pending
        // when the next one runs.
        CompileError e = take_compile_error();
        return e.type + ": " + e.msg;
    }
    // v is a plain pointer without a UmRef of its own; d keeps the value alive until its repr has
    // been built.
    UmObject *v = UmDict_GetItemString(d.get(), name);
    return v != nullptr ? um_repr(v) : "<unbound>";
}

}  // namespace

// Each row runs in a new namespace, so no row sees names bound by another. Traced for the slice
// row: [1, 2, 3, 4] becomes [1, 2, 3, 9, 4], then [2, 3, 9, 4], then [2, 3, 9, 4, 9, 4], and
// deleting the first item leaves [3, 9, 4, 9, 4].
TEST(EndToEnd, ResultsOfGeneratedCode) {
    struct Case {
        const char *src;
        const char *name;
        // Comparing the repr checks the type along with the value: 3 differs from 3.5, and 'abc'
        // from u'abc'.
        const char *repr;
    } cases[] = {
        // The middle operand of a chain is evaluated once.
        {"n = []\ndef m():\n    n.append(1)\n    return 2\nr = 1 < m() < 3, len(n)\n", "r",
         "(True, 1)"},
        {"r = 3 < 2 < 1, 1 < 2 > 1, 1 == 1 != 2\n", "r", "(False, True, True)"},
        {"r = (0 or '' or 5, 1 and 0 and 2, not 0)\n", "r", "(5, 0, True)"},
        {"r = -5, ~5, +5, -(-5), -2147483648, -0.0 == 0.0, str(-0.0)\n", "r",
         "(-5, -6, 5, 5, -2147483648, True, '-0.0')"},
        {"r = 7 / 2, 7 // 2, 7 % 3, 2 ** 10, 1 << 3, 256 >> 2, 6 & 3, 6 | 3, 6 ^ 3\n", "r",
         "(3, 3, 1, 1024, 8, 64, 2, 7, 5)"},
        {"def f(a, (b, c), d=4, *e, **k):\n    return a, b, c, d, e, k\n"
         "r = f(1, (2, 3)), f(1, [2, 3], 5, 6, x=7)\n",
         "r", "((1, 2, 3, 4, (), {}), (1, 2, 3, 5, (6,), {'x': 7}))"},
        {"def f(*a, **k): return a, k\nr = f(1, *(2, 3), **{'z': 4})\n", "r",
         "((1, 2, 3), {'z': 4})"},
        {"r = [x * y for x in range(3) if x for y in 'ab']\nr = r, x\n", "r",
         "(['a', 'b', 'aa', 'bb'], 2)"},
        {"def g(n):\n    for i in range(n):\n        yield i * i\nr = list(g(4)), sum(j for j in g(3))\n",
         "r", "([0, 1, 4, 9], 5)"},
        {"def f():\n    x = 1\n    def g():\n        return x\n    x = 2\n    return g\nr = f()()\n",
         "r", "2"},
        {"def f(a):\n    return lambda b: lambda: a + b\nr = f(1)(2)()\n", "r", "3"},
        {"class C:\n    __p = 7\n    def m(self): return self.__p\nr = C().m(), C._C__p\n", "r",
         "(7, 7)"},
        {"def d1(f): return lambda: 'd1' + f()\ndef d2(f): return lambda: 'd2' + f()\n"
         "@d1\n@d2\ndef f(): return 'f'\nr = f()\n",
         "r", "'d1d2f'"},
        {"r = []\nfor i in range(5):\n    try:\n        if i % 2: continue\n        r.append(i)\n"
         "    finally:\n        r.append('f')\n",
         "r", "[0, 'f', 'f', 2, 'f', 'f', 4, 'f']"},
        {"r = []\nwhile 1:\n    break\nelse:\n    r.append('else')\nfor i in []:\n    pass\n"
         "else:\n    r.append('for-else')\n",
         "r", "['for-else']"},
        {"try:\n    try:\n        1 / 0\n    except (TypeError, ZeroDivisionError), e:\n"
         "        r = 'caught'\n        raise\nexcept:\n    r = r + ' again'\n",
         "r", "'caught again'"},
        {"x = [1, 2, 3, 4]\nx[1:3] += [9]\nx[:1] = []\nx[2:] *= 2\ndel x[0]\nr = x\n", "r",
         "[3, 9, 4, 9, 4]"},
        {"a, b = 1, 2\na, b = b, a\n[c] = [3]\nr = a, b, c, (1, 2, 3)\n", "r", "(2, 1, 3, (1, 2, 3))"},
        {"d = {'k': 1}\nd['k'] += 5\nclass O: pass\no = O()\no.v = 2\no.v **= 3\nr = d, o.v\n",
         "r", "({'k': 6}, 8)"},
        {"def f():\n    global g\n    g = 'set'\nf()\nr = g\n", "r", "'set'"},
        {"import sys as s\nfrom sys import (maxint,)\nr = s.maxint == maxint\n", "r", "True"},
        {"def f():\n    exec 'y = 5'\n    return y\nr = f()\n", "r", "5"},
        {"r = 'a' 'b' u'c', `1`, ''' x ''', r'\\n'\n", "r", "(u'abc', '1', ' x ', '\\\\n')"},
        {"x = 5\ndef f():\n    if 0:\n        yield 1\nr = type(f()).__name__\n", "r", "'generator'"},
        {"assert 1, 'no'\ntry:\n    assert 0, 'yes'\nexcept AssertionError, e:\n    r = str(e)\n", "r",
         "'yes'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(run_and_get(c.src, c.name), c.repr);
    }
}

// The outermost iterable of a generator expression is evaluated where the
// expression stands, the rest when it runs.
TEST(EndToEnd, GeneratorExpressionEvaluation) {
    // f() raises while the generator is being created, inside the try, so the handler binds r.
    // Were the call put off until iteration, nothing would raise and the result would be
    // "<unbound>".
    EXPECT_EQ(run_and_get("def f(): return 1 / 0\n"
                          "try:\n    g = (x for x in f())\nexcept ZeroDivisionError:\n"
                          "    r = 'at once'\n",
                          "r"),
              "'at once'");
    // Here [1] is the outermost iterable and f() belongs to the inner loop. Nothing iterates g, so
    // the division by zero is not reached and r is bound normally.
    EXPECT_EQ(run_and_get("def f(): return 1 / 0\n"
                          "g = (x for x in [1] for y in f())\nr = 'later'\n",
                          "r"),
              "'later'");
}

// True division from the flags record, as code typed after a future
// statement at the prompt gets it.
TEST(EndToEnd, TrueDivisionFromFlags) {
    UmCompilerFlags cf = {CO_FUTURE_DIVISION};
    // The source has no future statement, so the record alone selects true division. Both / and /=
    // follow it (7 / 2 is 3.5), while // still floors to 3.
    EXPECT_EQ(run_and_get("r = 7 / 2\nr2 = 7\nr2 /= 2\nr = r, r2, 7 // 2\n", "r", &cf),
              "(3.5, 3.5, 3)");
    // Without a record the same division gives 3, which also shows that the flag from the previous
    // run did not stick.
    EXPECT_EQ(run_and_get("r = 7 / 2\n", "r"), "3");
}
