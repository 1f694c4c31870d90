// Programs compiled from source and run as modules, each with the output it
// must print (and the exception it must end with). Together they reach
// every instruction the compiler emits; the last test checks that.
#include "source_helpers.h"

#include <set>

using namespace evaltest;

namespace {

// One program with its expected outcome. The pointers refer to string literals, so copies of a row
// made by the test framework stay valid for the whole run.
struct SourceCase {
    const char *name;
    const char *source;
    // Printed text first, then "!Class: message" if the program raises or does not compile.
    // AssertAndLambda, for example, prints "2 3" and a newline before its second assert fails,
    // which gives "2 3\n!AssertionError: bad".
    const char *expected;
    // The grammar symbol to compile from. With kFileInput a bare expression prints nothing; with
    // kSingleInput its value is printed, so "1 + 2" gives "3".
    int start;
};

// An instruction argument has two bytes and reaches 65535 at most. Building a list of 70000 items
// needs more: 70000 is 1 * 65536 + 4464, so EXTENDED_ARG carries the 1 and the instruction itself
// carries 4464.
std::string extended_arg_source() {
    // A list display of 70000 different constants: the later ones are
    // reached through EXTENDED_ARG.
    std::string src = "x = [";
    // The comma after the last number is legal in a list display, so the loop needs no special
    // case for the end.
    for (int i = 0; i < 70000; i++)
        src += std::to_string(i) + ",";
    return src + "]\nprint x[69999], len(x)\n";
}

// The expected texts depend on the order of the statements. In Arithmetic, x goes from 7 through
// 8, 6, 18, 9, 2, 4 and 1 in the first line of assignments, then through 4, 2, 2 and 18 to 17. In
// Slices, the list [1, 2] becomes [6, 2], [6, 9, 2], [6, 9, 2, 4], [6, 8, 9, 2, 4] and [6, 8, 9,
// 2, 4, 7]; the stepped assignment then zeroes positions 0, 2 and 4, and the stepped delete leaves
// [8, 2, 7]. When adding a row, keep its name unique, as it becomes part of the test name.
const SourceCase kCases[] = {
    {"Arithmetic",
     "x = 7\n"
     "print x + 2, x - 2, x * 2, x / 2, x % 4, x ** 2, x // 2, x << 1, x >> 1, x & 3, x | 8, x ^ 1\n"
     "print -x, +x, ~x, not x, `x`, 2147483647 + 1, -2147483647 - 2\n"
     "x += 1; x -= 2; x *= 3; x /= 2; x %= 7; x **= 2; x //= 3\n"
     "x <<= 2; x >>= 1; x &= 15; x |= 16; x ^= 3\n"
     "print x\n",
     "9 5 14 3 3 49 3 14 3 3 15 6\n-7 7 -8 False 7 2147483648 -2147483649\n17\n", kFileInput},
    {"FloatArithmetic",
     "x = 1.5\n"
     "print x + 2, 2 + x, x - 0.5, 3 * x, x * x, x / 2, 3 / x, x // 1, x % 1\n"
     "y = 0.0\n"
     "for z in [y, 0]:\n"
     "    try:\n"
     "        x / z\n"
     "    except ZeroDivisionError, e:\n"
     "        print e\n"
     "nan = 1e300 * 1e300 - 1e300 * 1e300\n"
     "print nan == nan, nan != nan, nan < 1.0, 1.0 < 2.0, 2.0 <= 2.0, 1.0 > 2, 3 >= 2.5\n"
     "x += 1\n"
     "x -= 0.25\n"
     "x *= 2\n"
     "x /= 4\n"
     "print x, 2 - 0.5, True + 0.5\n",
     "3.5 3.5 1.0 4.5 2.25 0.75 2.0 1.0 0.5\nfloat division\nfloat division\n"
     "False True False True True False True\n1.125 1.5 1.5\n", kFileInput},
    {"TrueDivision",
     "from __future__ import division\n"
     "x = 1\n"
     "x /= 4\n"
     "print 7 / 2, x\n",
     "3.5 0.25\n", kFileInput},
    {"Comparisons",
     "a = [1, 2]\n"
     "print 1 < 2, 2 <= 1, 1 == 1, 1 != 1, 2 > 1, 1 >= 2, 1 in a, 3 not in a, a is a, a is not a\n"
     "print 1 < 2 < 3, 3 > 2 > 5, 'a' < 'b'\n",
     "True False True False True False True True True False\nTrue False True\n", kFileInput},
    {"Containers",
     "t = (1, 'a')\n"
     "l = [t, 2]\n"
     "d = {'k': l, 1: 2}\n"
     "print t, l, d['k'], len(d)\n"
     "l.append(3)\n"
     "del d[1]\n"
     "print l[-1], d.keys()\n"
     "a, b = t\n"
     "[c, e] = l[:2]\n"
     "print a, b, c, e\n",
     "(1, 'a') [(1, 'a'), 2] [(1, 'a'), 2] 2\n3 ['k']\n1 a (1, 'a') 2\n", kFileInput},
    {"Slices",
     "a = range(6)\n"
     "print a[:], a[2:], a[:2], a[1:-1], a[::2], a[4:1:-1]\n"
     "a[1:3] = ['x']\n"
     "a[:1] = []\n"
     "a[3:] = ['y']\n"
     "print a\n"
     "a[:] = [0, 1, 2, 3]\n"
     "del a[1:2]\n"
     "del a[:1]\n"
     "del a[1:]\n"
     "print a\n"
     "del a[:]\n"
     "a = [1, 2]\n"
     "a[0] += 5\n"
     "a[0:1] += [9]\n"
     "a[1:] += [4]\n"
     "a[:1] += [8]\n"
     "a[:] += [7]\n"
     "a[::2] = [0, 0, 0]\n"
     "print a\n"
     "del a[::2]\n"
     "print a\n",
     "[0, 1, 2, 3, 4, 5] [2, 3, 4, 5] [0, 1] [1, 2, 3, 4] [0, 2, 4] [4, 3, 2]\n['x', 3, 4, 'y']\n[2]\n"
     "[0, 8, 0, 2, 0, 7]\n[8, 2, 7]\n", kFileInput},
    {"Comprehensions",
     "print [x * x for x in range(5) if x % 2]\n"
     "print [(x, y) for x in 'ab' for y in (1, 2)]\n"
     "print sum(x for x in range(4))\n",
     "[1, 9]\n[('a', 1), ('a', 2), ('b', 1), ('b', 2)]\n6\n", kFileInput},
    {"Loops",
     "i = 0\n"
     "while i < 10:\n"
     "    i += 1\n"
     "    if i == 2:\n"
     "        continue\n"
     "    if i == 5:\n"
     "        break\n"
     "    print i,\n"
     "else:\n"
     "    print 'no'\n"
     "print\n"
     "for x in range(3):\n"
     "    pass\n"
     "else:\n"
     "    print 'else', x\n",
     "1 3 4\nelse 2\n", kFileInput},
    {"TryExcept",
     "try:\n"
     "    1 / 0\n"
     "except ZeroDivisionError, e:\n"
     "    print 'caught', e\n"
     "try:\n"
     "    {}['x']\n"
     "except (TypeError, KeyError):\n"
     "    print 'tuple'\n"
     "else:\n"
     "    print 'no'\n"
     "try:\n"
     "    pass\n"
     "except:\n"
     "    print 'never'\n"
     "else:\n"
     "    print 'else'\n"
     "try:\n"
     "    try:\n"
     "        raise IndexError, 'i'\n"
     "    except IndexError:\n"
     "        raise\n"
     "except IndexError, e:\n"
     "    print repr(e.args)\n",
     "caught integer division or modulo by zero\ntuple\nelse\n('i',)\n", kFileInput},
    {"ReturnBreakContinueThroughFinally",
     "def f():\n"
     "    for i in range(3):\n"
     "        try:\n"
     "            if i == 0:\n"
     "                continue\n"
     "            if i == 1:\n"
     "                return 'ret'\n"
     "        finally:\n"
     "            print 'fin', i\n"
     "print f()\n"
     "def g():\n"
     "    while 1:\n"
     "        try:\n"
     "            break\n"
     "        finally:\n"
     "            print 'broke'\n"
     "    return 'after'\n"
     "print g()\n"
     "def h():\n"
     "    try:\n"
     "        return 'first'\n"
     "    finally:\n"
     "        return 'second'\n"
     "print h()\n",
     "fin 0\nfin 1\nret\nbroke\nafter\nsecond\n", kFileInput},
    {"ExceptionsRaisedInHandlers",
     "def f():\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        raise ValueError('in except')\n"
     "try:\n"
     "    f()\n"
     "except ValueError, e:\n"
     "    print 'got', e\n"
     "def g():\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    finally:\n"
     "        raise TypeError('in finally')\n"
     "try:\n"
     "    g()\n"
     "except TypeError, e:\n"
     "    print 'got', e\n"
     "try:\n"
     "    try:\n"
     "        1 / 0\n"
     "    finally:\n"
     "        print 'cleanup'\n"
     "except ZeroDivisionError:\n"
     "    print 'still the first'\n",
     "got in except\ngot in finally\ncleanup\nstill the first\n", kFileInput},
    {"ClosuresOverLoopVariables",
     "def outer():\n"
     "    fs = []\n"
     "    for i in range(3):\n"
     "        def f():\n"
     "            return i\n"
     "        fs.append(f)\n"
     "    return [f() for f in fs]\n"
     "print outer()\n"
     "def make(n):\n"
     "    return lambda: n\n"
     "print [g() for g in [make(k) for k in range(3)]]\n"
     "def bind(n):\n"
     "    return [lambda i=i: i * n for i in range(3)]\n"
     "print [h() for h in bind(10)]\n"
     "def counter():\n"
     "    c = [0]\n"
     "    def inc():\n"
     "        c[0] += 1\n"
     "        return c[0]\n"
     "    return inc\n"
     "inc = counter()\n"
     "inc()\n"
     "print inc()\n"
     "def a():\n"
     "    x = 1\n"
     "    def b():\n"
     "        def c():\n"
     "            return x + 1\n"
     "        return c()\n"
     "    return b()\n"
     "print a()\n",
     "[2, 2, 2]\n[0, 1, 2]\n[0, 10, 20]\n2\n2\n", kFileInput},
    {"NestedGenerators",
     "def inner(n):\n"
     "    for i in range(n):\n"
     "        try:\n"
     "            yield i\n"
     "        except ZeroDivisionError:\n"
     "            pass\n"
     "def outer():\n"
     "    for v in inner(3):\n"
     "        yield v * 10\n"
     "    yield 'end'\n"
     "def consume():\n"
     "    try:\n"
     "        for v in outer():\n"
     "            print v,\n"
     "            if v == 'end':\n"
     "                return 'done'\n"
     "    finally:\n"
     "        print 'finally'\n"
     "print consume()\n"
     "g = inner(2)\n"
     "print g.next(), g.next()\n"
     "try:\n"
     "    g.next()\n"
     "except StopIteration:\n"
     "    print 'stopped'\n",
     "0 10 20 end finally\ndone\n0 1\nstopped\n", kFileInput},
    {"YieldInsideTryFinallyIsRefused",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "    finally:\n"
     "        pass\n",
     "!SyntaxError: 'yield' not allowed in a 'try' block with a 'finally' clause (<test>, line 3)", kFileInput},
    {"Classes",
     "class A:\n"
     "    x = 1\n"
     "    def __init__(self, y):\n"
     "        self.y = y\n"
     "    def total(self):\n"
     "        return self.x + self.y\n"
     "class B(A):\n"
     "    x = 10\n"
     "b = B(5)\n"
     "print b.total(), B.total(b), b.__class__.__name__\n"
     "b.z = 3\n"
     "del b.z\n"
     "print hasattr(b, 'z')\n"
     "class M(type):\n"
     "    pass\n"
     "class N(object):\n"
     "    __metaclass__ = M\n"
     "print type(N).__name__\n",
     "15 15 B\nFalse\nM\n", kFileInput},
    {"InstanceAttributes",
     "class K:\n"
     "    a = 'class'\n"
     "    def m(self): return 'method'\n"
     "k = K()\n"
     "print k.a, k.m()\n"
     "k.a = 'inst'\n"
     "k.m = lambda: 'shadow'\n"
     "print k.a, k.m(), K.a\n"
     "print k.__class__.__name__, sorted(k.__dict__.keys())\n"
     "class H:\n"
     "    def __setattr__(self, name, value):\n"
     "        self.__dict__[name] = value * 2\n"
     "h = H()\n"
     "h.v = 21\n"
     "print h.v\n"
     "class G:\n"
     "    def __getattr__(self, name):\n"
     "        return 'missing ' + name\n"
     "g = G()\n"
     "g.x = 1\n"
     "print g.x, g.y\n"
     "k.__dict__ = {'z': 3}\n"
     "print k.z, k.a\n"
     "del k.z\n"
     "try:\n"
     "    k.z\n"
     "except AttributeError, e:\n"
     "    print e\n",
     "class method\ninst shadow class\nK ['a', 'm']\n42\n1 missing y\n3 class\n"
     "K instance has no attribute 'z'\n", kFileInput},
    {"CallsWithEveryKindOfArgument",
     "def f(a, b=2, *args, **kw):\n"
     "    return a, b, args, sorted(kw.items())\n"
     "print f(1)\n"
     "print f(1, 3, 4, x=5)\n"
     "print f(*(1, 2, 3))\n"
     "print f(b=1, **{'a': 0, 'c': 9})\n"
     "print f(1, *[2], **{'d': 4})\n",
     "(1, 2, (), [])\n(1, 3, (4,), [('x', 5)])\n(1, 2, (3,), [])\n(0, 1, (), [('c', 9)])\n(1, 2, (), [('d', 4)])\n",
     kFileInput},
    {"GlobalsAndLocals",
     "x = 1\n"
     "def f():\n"
     "    global x\n"
     "    x = 2\n"
     "    y = 3\n"
     "    del y\n"
     "f()\n"
     "print x\n"
     "def g():\n"
     "    global x\n"
     "    del x\n"
     "g()\n"
     "print 'x' in globals()\n",
     "2\nFalse\n", kFileInput},
    {"PrintToAStream",
     "import sys\n"
     "print >>sys.stdout, 'to', 'stdout'\n"
     "print >>sys.stdout\n"
     "print 'a',\n"
     "print 'b'\n",
     "to stdout\n\na b\n", kFileInput},
    {"Imports",
     "import sys\n"
     "from sys import maxint\n"
     "from sys import *\n"
     "print maxint, sys.maxint == maxint\n"
     "try:\n"
     "    from sys import no_such_name\n"
     "except ImportError, e:\n"
     "    print e\n",
     "2147483647 True\ncannot import name no_such_name\n", kFileInput},
    {"Exec",
     "code = compile('y = 5', '<s>', 'exec')\n"
     "d = {}\n"
     "exec code in d\n"
     "exec 'z = y + 1' in d\n"
     "print d['y'], d['z'], '__builtins__' in d\n"
     "def f():\n"
     "    w = 1\n"
     "    exec 'w = 2'\n"
     "    return w\n"
     "print f()\n",
     "5 6 True\n2\n", kFileInput},
    {"AssertAndLambda",
     "f = lambda a, b=1: a + b\n"
     "print f(1), f(1, 2)\n"
     "assert f(1) == 2, 'bad'\n"
     "assert f(1) == 3, 'bad'\n",
     "2 3\n!AssertionError: bad", kFileInput},
    {"TraceFunctionJumps",
     "import sys\n"
     "def f():\n"
     "    print 'one'\n"
     "    print 'two'\n"
     "    print 'three'\n"
     "    print 'four'\n"
     "    return 'r'\n"
     "def g():\n"
     "    raise KeyError('k')\n"
     "refused = []\n"
     "def tracer(frame, event, arg):\n"
     "    name = frame.f_code.co_name\n"
     "    if name == 'f' and event == 'line' and frame.f_lineno == 4:\n"
     "        frame.f_lineno = 6\n"
     "    if name in ('f', 'g') and event in ('return', 'exception'):\n"
     "        try:\n"
     "            frame.f_lineno = 3\n"
     "        except ValueError, e:\n"
     "            refused.append((event, str(e)))\n"
     "    return tracer\n"
     "sys.settrace(tracer)\n"
     "print f()\n"
     "try:\n"
     "    g()\n"
     "except KeyError:\n"
     "    pass\n"
     "sys.settrace(None)\n"
     "for event, text in refused:\n"
     "    print event, text\n",
     "one\nfour\nr\nreturn f_lineno can only be set by a trace function\n"
     "exception f_lineno can only be set by a trace function\n", kFileInput},
    {"InteractiveExpression", "1 + 2\n", "3\n", kSingleInput},
    {"NameErrors",
     "def f():\n"
     "    return undefined_global\n"
     "try:\n"
     "    f()\n"
     "except NameError, e:\n"
     "    print e\n"
     "def g():\n"
     "    print x\n"
     "    x = 1\n"
     "try:\n"
     "    g()\n"
     "except UnboundLocalError, e:\n"
     "    print e\n"
     "def h():\n"
     "    def inner():\n"
     "        return v\n"
     "    r = inner()\n"
     "    v = 1\n"
     "try:\n"
     "    h()\n"
     "except NameError, e:\n"
     "    print e\n"
     "print undefined_name\n",
     "global name 'undefined_global' is not defined\n"
     "local variable 'x' referenced before assignment\n"
     "free variable 'v' referenced before assignment in enclosing scope\n"
     "!NameError: name 'undefined_name' is not defined", kFileInput},
    {"BindingErrors",
     "def f(a, b): pass\n"
     "def g(a, b=1): pass\n"
     "def h(a, b, c=1, *rest): pass\n"
     "def k(a, **kw): return kw\n"
     "def none(): pass\n"
     "for call in [lambda: f(1, 2, 3), lambda: g(1, 2, 3), lambda: f(1, a=2),\n"
     "             lambda: f(1, 2, z=3), lambda: h(1), lambda: none(1),\n"
     "             lambda: f(1, 2, 3, b=4), lambda: f(b=1), lambda: k(1, x=1, **{'x': 2}),\n"
     "             lambda: f(*1), lambda: f(**[]), lambda: len(), lambda: len(1, 2),\n"
     "             lambda: f(1, **{1: 2})]:\n"
     "    try:\n"
     "        call()\n"
     "    except TypeError, e:\n"
     "        print e\n"
     "print k(1, z=2)\n",
     "f() takes exactly 2 arguments (3 given)\n"
     "g() takes at most 2 arguments (3 given)\n"
     "f() got multiple values for keyword argument 'a'\n"
     "f() got an unexpected keyword argument 'z'\n"
     "h() takes at least 2 arguments (1 given)\n"
     "none() takes no arguments (1 given)\n"
     "f() takes exactly 2 non-keyword arguments (3 given)\n"
     "f() takes exactly 2 non-keyword arguments (0 given)\n"
     "k() got multiple values for keyword argument 'x'\n"
     "f() argument after * must be a sequence\n"
     "f() argument after ** must be a dictionary\n"
     "len() takes exactly one argument (0 given)\n"
     "len() takes exactly one argument (2 given)\n"
     "f() keywords must be strings\n"
     "{'z': 2}\n", kFileInput},
    {"ExceptionTexts",
     "for e in [ValueError('x'), ValueError(), ValueError(1, 2), KeyError('k'), IOError(2, 'gone'),\n"
     "          IOError(2, 'gone', 'f.txt'), SyntaxError('bad', ('f.um', 3, 4, 'x')),\n"
     "          UnicodeEncodeError('ascii', u'', 0, 1, 'r'), StopIteration()]:\n"
     "    print repr(str(e))\n"
     "r = repr(ValueError('x'))\n"
     "print r[:35] + r[-1:]\n",
     "'x'\n''\n'(1, 2)'\n\"'k'\"\n'[Errno 2] gone'\n\"[Errno 2] gone: 'f.txt'\"\n'bad (f.um, line 3)'\n"
     "\"'ascii' codec can't encode characters in position 0--1: r\"\n''\n"
     "<exceptions.ValueError instance at >\n", kFileInput},
    {"UnpackingErrors",
     "for v in [[1, 2, 3], [1], 5]:\n"
     "    try:\n"
     "        a, b = v\n"
     "    except (ValueError, TypeError), e:\n"
     "        print e\n",
     "too many values to unpack\nneed more than 1 value to unpack\nunpack non-sequence\n", kFileInput},
    {"StringBuilding",
     "def f():\n"
     "    s = ''\n"
     "    for i in range(5):\n"
     "        s = s + str(i)\n"
     "        s += '-'\n"
     "    return s\n"
     "t = 'ab'\n"
     "u = t\n"
     "t += 'c'\n"
     "print f(), t, u\n",
     "0-1-2-3-4- abc ab\n", kFileInput},
};

// Has no state of its own; it exists to carry a SourceCase as the test parameter.
class Source : public testing::TestWithParam<SourceCase> {};

// Passes no globals to run_source, so a program starts in a new __main__ namespace and cannot see
// names bound by another row. Interpreter-wide settings are not reset, which is why
// TraceFunctionJumps ends its tracing with sys.settrace(None).
TEST_P(Source, PrintsWhatItShould) {
    const SourceCase &c = GetParam();
    // compile_source writes this flag when compilation fails and leaves it alone on success, so it
    // must start as false.
    bool missing = false;
    std::string out = run_source(c.source, &missing, c.start);
    // Has to come before the comparison: without a compiler, the output is an error text that
    // would be reported as a mismatch for the row.
    UM_SKIP_WITHOUT_COMPILER(missing);
    // The match is exact, final newline included. A program that ends in an exception has no
    // newline after the message, whereas one that ends in a print does.
    EXPECT_EQ(out, c.expected);
}

// The lambda turns the row name into the test suffix, giving names such as
// Programs/Source.PrintsWhatItShould/Slices. The framework accepts letters, digits and underscores
// there and refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Programs, Source, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

// Built at run time, so it has its own test and not a row of literals. If the high part of a wide
// argument were dropped, a load from constant slot 69999 would read slot 69999 - 65536 = 4463, and
// the first printed number would be wrong.
TEST(SourceLimits, ExtendedArguments) {
    bool missing = false;
    std::string out = run_source(extended_arg_source(), &missing);
    UM_SKIP_WITHOUT_COMPILER(missing);
    EXPECT_EQ(out, "69999 70000\n");
}

// The opcodes of a code object and of the code objects among its constants.
void collect_opcodes(UmObject *code, std::set<int> &seen) {
    // The cast is unchecked, so the argument must be a code object. The callers pass a successful
    // compile result or a constant that passed UmCode_Check.
    UmCodeObject *co = (UmCodeObject *)code;
    // Read as unsigned, because an opcode of 128 or more held in a signed char would turn
    // negative, compare below HAVE_ARGUMENT and enter the set under a wrong number.
    const unsigned char *p = (const unsigned char *)UmString_AS_STRING(co->co_code);
    int n = UmString_GET_SIZE(co->co_code);
    // Steps from instruction to instruction so that argument bytes are not taken for opcodes. One
    // with an argument fills three bytes, the others one: for LOAD_CONST followed by RETURN_VALUE
    // the loop visits offsets 0 and 3 and stops at 4. EXTENDED_ARG takes an argument too, so it is
    // recorded by itself and the instruction it widens is recorded next.
    for (int i = 0; i < n; i += p[i] >= HAVE_ARGUMENT ? 3 : 1)
        seen.insert(p[i]);
    // Bodies of functions, classes, lambdas and generator expressions are constants of the code
    // around them. Without this descent, instructions such as YIELD_VALUE or RETURN_VALUE with a
    // local operand before it would be missed, since module code merely creates the functions. The
    // recursion goes as deep as the definitions are nested in the source.
    for (int i = 0; i < UmTuple_GET_SIZE(co->co_consts); i++) {
        // A borrowed reference: the constants tuple keeps the item alive, so it must not be
        // released here.
        UmObject *c = UmTuple_GET_ITEM(co->co_consts, i);
        if (UmCode_Check(c))
            collect_opcodes(c, seen);
    }
}

// Compiles the programs without running them and unites the opcodes found. What the instructions
// do is checked by the tests that run the same table. A new instruction in UM_OPCODE_LIST makes
// this test fail until some program here leads the compiler to emit it.
TEST(SourceLimits, TheProgramsReachEveryInstruction) {
    std::set<int> seen;
    bool missing = false;
    for (const SourceCase &c : kCases) {
        // The start symbol of the row matters here as well: the interactive row is compiled
        // differently from a module, so that its expression value is printed, and this brings in
        // an instruction the module rows do not supply.
        UmRef code = compile_source(c.source, c.start, &missing);
        UM_SKIP_WITHOUT_COMPILER(missing);
        // A row may be meant not to compile, such as YieldInsideTryFinallyIsRefused. It adds no
        // opcodes, and its error is cleared so that it is not still pending when the next program
        // is compiled.
        if (!code) {
            UmErr_Clear();
            continue;
        }
        collect_opcodes(code.get(), seen);
    }
    // The rows of the table are too small to need wide arguments, so the generated program
    // supplies EXTENDED_ARG.
    UmRef big = compile_source(extended_arg_source(), kFileInput, &missing);
    // collect_opcodes reads through the pointer at once, so a failed compile has to end the test
    // here.
    ASSERT_TRUE(big);
    collect_opcodes(big.get(), seen);
    // Gathers the names of all instructions not seen, so a failure lists them together and not
    // just the first.
    std::string absent;
// UM_OPCODE_LIST applies this to its name and number pairs. The number is looked up in the set and
// the name is turned into text for the report. An instruction that was seen adds nothing, so full
// coverage leaves the string empty.
#define UM_CHECK_SEEN(name, number)                       \
    if (number != NOP && seen.count(number) == 0)          \
        absent += std::string(" ") + #name;
    UM_OPCODE_LIST(UM_CHECK_SEEN)
#undef UM_CHECK_SEEN
    // NOP never survives the optimiser; the hand-assembled tests run it.
    EXPECT_EQ(absent, "");
}

}  // namespace
