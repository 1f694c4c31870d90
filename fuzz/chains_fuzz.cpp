// Chains of the built-in callables, iterators and wrappers, composed by the
// input and run as a script: each step wraps the previous link (a slice of
// it, an enumerate over it, a bound or unbound method around it, its
// __call__, a weak proxy with it as callback, ...) up to hundreds of
// thousands of times, then the head is used (called, stepped, compared,
// printed, handed to map, filter, reduce or sorted, looked for by the
// collector) and dropped. Exceptions are expected; a crash is the fault.
//
// Input: one byte picks the first link, then pairs of bytes each give a
// link kind and a repeat count (1 to 2**17, at most 300,000 links in all);
// a kind byte of 0 ends the links, and each byte after it is one use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Umbrix.h"
#include "graminit.h"

namespace {

// The helpers every script starts with.
const char kPrelude[] =
    "import gc, imp, _weakref\n"
    "class K:\n"
    "    def m(self): return 0\n"
    "class N(object):\n"
    "    def m(self): return 0\n"
    "target = N()\n"
    "def module(x):\n"
    "    m = imp.new_module('m')\n"
    "    m.x = x\n"
    "    return m\n"
    "def cell(x):\n"
    "    return (lambda y: lambda: y)(x).func_closure[0]\n"
    "def gen(x):\n"
    "    def g(y):\n"
    "        yield y\n"
    "    return g(x)\n"
    "def instance(x):\n"
    "    i = K()\n"
    "    i.x = x\n"
    "    return i\n"
    "code_type = type(module.func_code)\n"
    "def code(x):\n"
    "    return code_type(0, 0, 1, 0, 'd\\x00\\x00S', (x,), (), (), 'c', 'f', 1, '')\n"
    "def build(x, link, n):\n"
    "    for i in xrange(n):\n"
    "        try:\n"
    "            x = link(x)\n"
    "        except (TypeError, ValueError, AttributeError):\n"
    "            break\n"
    "    return x\n"
    "def use(f):\n"
    "    try:\n"
    "        f()\n"
    "    except Exception:\n"
    "        pass\n";

const char *const kFirst[] = {
    "None", "len", "cmp", "iter([1, 2, 3])", "(1).__add__", "K.m", "N().m", "target",
    "lambda *a: 0", "slice(1)", "[]", "'abc'", "K()", "xrange(3)", "iter(len, 1)", "super(N)",
};

// One link from the previous one, x.
const char *const kLinks[] = {
    "slice(x)",
    "enumerate(x)",
    "iter(x)",
    "iter(x, None)",
    "iter(x.next, None)",
    "x.__call__",
    "type(K.m)(x, None, K)",
    "type(K.m)(K.m.im_func, x, K)",
    "type(K.m)(x, target, N)",
    "(apply, x)",
    "(x,)",
    "[x]",
    "{0: x}",
    "property(x)",
    "staticmethod(x)",
    "classmethod(x)",
    "super(super, x)",
    "_weakref.ref(target, x)",
    "_weakref.proxy(target, x)",
    "module(x)",
    "cell(x)",
    "gen(x)",
    "instance(x)",
    "code(x)",
    "(lambda q=x: q)",
    "x.__get__(target)",
    "reversed([x])",
    "frozenset([x])",
};

// A use of the head of the chain x (y is a second chain built the same way);
// each one ends, whatever x is (an iterator may never stop).
const char *const kUses[] = {
    "x()",
    "x(1)",
    "x(1, 2)",
    "x.next()",
    "apply(*x)",
    "repr(x)",
    "str(x)",
    "hash(x)",
    "x == y",
    "x < y",
    "cmp(x, y)",
    "map(x, [1])",
    "filter(x, [1])",
    "reduce(x, [1, 2])",
    "sorted([1, 2], key=x)",
    "sorted([x, y])",
    "zip(x, [1])",
    "enumerate(x).next()",
    "len(x)",
    "x[0]",
    "iter(x).next()",
    "[o for o in gc.get_objects() if o is x]",
    "gc.get_referrers(x)",
    "gc.collect()",
};

constexpr size_t kCount = sizeof kLinks / sizeof kLinks[0];
constexpr size_t kUseCount = sizeof kUses / sizeof kUses[0];

// At most this many links in all: the chains stay a few megabytes.
constexpr long kMaxLinks = 300000;

std::string script_for(const uint8_t *data, size_t size) {
    std::string s = kPrelude;
    size_t i = 0;
    std::string steps;
    long total = 0;
    for (i = 1; i + 1 < size && data[i] != 0; i += 2) {
        long n = 1L << (data[i + 1] % 18);
        if (total + n > kMaxLinks)
            n = kMaxLinks - total;
        if (n <= 0)
            break;
        total += n;
        steps += "    x = build(x, lambda x: " + std::string(kLinks[data[i] % kCount]) + ", " +
                 std::to_string(n) + ")\n";
    }
    s += "def chain():\n";
    s += "    x = " + std::string(kFirst[size > 0 ? data[0] % (sizeof kFirst / sizeof kFirst[0]) : 0]) +
         "\n";
    s += steps;
    s += "    return x\n";
    s += "x = chain()\n";
    bool second = false;
    for (i++; i < size; i++) {
        const char *u = kUses[data[i] % kUseCount];
        if (!second && std::string(u).find('y') != std::string::npos) {
            s += "y = chain()\n";
            second = true;
        }
        s += "use(lambda: " + std::string(u) + ")\n";
    }
    s += "del x\n";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        initialised = true;
    }
    if (size == 0 || size > 512)
        return 0;
    std::string script = script_for(data, size);
    UmObject *globals = UmDict_New();
    if (globals == nullptr)
        abort();
    UmDict_SetItemString(globals, "__builtins__", UmEval_GetBuiltins());
    UmObject *result = UmRun_String(script.c_str(), file_input, globals, globals);
    Um_XDECREF(result);
    UmErr_Clear();
    // The namespace holds the chains: clearing it drops them.
    UmDict_Clear(globals);
    Um_DECREF(globals);
    UmObject_GC_Collect();
    return 0;
}
