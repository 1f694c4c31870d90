// The __builtin__ module: its function table (calling conventions and
// documentation), the names bound after the functions, and __debug__.
#include "builtins_support.h"

namespace {

struct FunctionEntry {
    const char *name;
    int flags;
    const char *doc_first_line;
};

constexpr int kTuple = METH_VARARGS;
constexpr int kOne = METH_O;
constexpr int kNone = METH_NOARGS;
constexpr int kKeywords = METH_VARARGS | METH_KEYWORDS;

const FunctionEntry kFunctions[] = {
    {"__import__", kTuple, "__import__(name, globals, locals, fromlist) -> module"},
    {"abs", kOne, "abs(number) -> number"},
    {"apply", kTuple, "apply(object[, args[, kwargs]]) -> value"},
    {"callable", kOne, "callable(object) -> bool"},
    {"chr", kTuple, "chr(i) -> character"},
    {"cmp", kTuple, "cmp(x, y) -> integer"},
    {"coerce", kTuple, "coerce(x, y) -> (x1, y1)"},
    {"compile", kTuple, "compile(source, filename, mode[, flags[, dont_inherit]]) -> code object"},
    {"delattr", kTuple, "delattr(object, name)"},
    {"dir", kTuple, "dir([object]) -> list of strings"},
    {"divmod", kTuple, "divmod(x, y) -> (div, mod)"},
    {"eval", kTuple, "eval(source[, globals[, locals]]) -> value"},
    {"execfile", kTuple, "execfile(filename[, globals[, locals]])"},
    {"filter", kTuple, "filter(function or None, sequence) -> list, tuple, or string"},
    {"getattr", kTuple, "getattr(object, name[, default]) -> value"},
    {"globals", kNone, "globals() -> dictionary"},
    {"hasattr", kTuple, "hasattr(object, name) -> bool"},
    {"hash", kOne, "hash(object) -> integer"},
    {"hex", kOne, "hex(number) -> string"},
    {"id", kOne, "id(object) -> integer"},
    {"input", kTuple, "input([prompt]) -> value"},
    {"intern", kTuple, "intern(string) -> string"},
    {"isinstance", kTuple, "isinstance(object, class-or-type-or-tuple) -> bool"},
    {"issubclass", kTuple, "issubclass(C, B) -> bool"},
    {"iter", kTuple, "iter(collection) -> iterator"},
    {"len", kOne, "len(object) -> integer"},
    {"locals", kNone, "locals() -> dictionary"},
    {"map", kTuple, "map(function, sequence[, sequence, ...]) -> list"},
    {"max", kTuple, "max(sequence) -> value"},
    {"min", kTuple, "min(sequence) -> value"},
    {"oct", kOne, "oct(number) -> string"},
    {"ord", kOne, "ord(c) -> integer"},
    {"pow", kTuple, "pow(x, y[, z]) -> number"},
    {"range", kTuple, "range([start,] stop[, step]) -> list of integers"},
    {"raw_input", kTuple, "raw_input([prompt]) -> string"},
    {"reduce", kTuple, "reduce(function, sequence[, initial]) -> value"},
    {"reload", kOne, "reload(module) -> module"},
    {"repr", kOne, "repr(object) -> string"},
    {"round", kTuple, "round(number[, ndigits]) -> floating point number"},
    {"setattr", kTuple, "setattr(object, name, value)"},
    {"sorted", kKeywords, "sorted(iterable, cmp=None, key=None, reverse=False) --> new sorted list"},
    {"sum", kTuple, "sum(sequence, start=0) -> value"},
    {"unichr", kTuple, "unichr(i) -> Unicode character"},
    {"vars", kTuple, "vars([object]) -> dictionary"},
    {"zip", kTuple, "zip(seq1 [, seq2 [...]]) -> [(seq1[0], seq2[0] ...), (...)]"},
};

TEST(BuiltinModule, FunctionTableConventionsAndDocumentation) {
    ASSERT_EQ(sizeof kFunctions / sizeof kFunctions[0], 45u);
    for (const FunctionEntry &e : kFunctions) {
        SCOPED_TRACE(e.name);
        UmObject *f = builtin(e.name);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(UmCFunction_Check(f));
        EXPECT_STREQ(((UmCFunctionObject *)f)->m_ml->ml_name, e.name);
        EXPECT_EQ(UmCFunction_GET_FLAGS(f), e.flags);
        const char *doc = ((UmCFunctionObject *)f)->m_ml->ml_doc;
        ASSERT_NE(doc, nullptr);
        std::string first(doc, strcspn(doc, "\n"));
        EXPECT_EQ(first, e.doc_first_line);
        UmRef mod(UmObject_GetAttrString(f, "__module__"));
        EXPECT_EQ(rep(mod), "'__builtin__'");
    }
}

TEST(BuiltinModule, BindsSingletonsAndTypes) {
    const std::pair<const char *, UmObject *> names[] = {
        {"None", Um_None},
        {"Ellipsis", Um_Ellipsis},
        {"NotImplemented", Um_NotImplemented},
        {"False", Um_False},
        {"True", Um_True},
        {"basestring", (UmObject *)&UmBaseString_Type},
        {"bool", (UmObject *)&UmBool_Type},
        {"buffer", (UmObject *)&UmBuffer_Type},
        {"classmethod", (UmObject *)&UmClassMethod_Type},
        {"complex", (UmObject *)&UmComplex_Type},
        {"dict", (UmObject *)&UmDict_Type},
        {"enumerate", (UmObject *)&UmEnum_Type},
        {"float", (UmObject *)&UmFloat_Type},
        {"frozenset", (UmObject *)&UmFrozenSet_Type},
        {"property", (UmObject *)&UmProperty_Type},
        {"int", (UmObject *)&UmInt_Type},
        {"list", (UmObject *)&UmList_Type},
        {"long", (UmObject *)&UmLong_Type},
        {"object", (UmObject *)&UmBaseObject_Type},
        {"reversed", (UmObject *)&UmReversed_Type},
        {"set", (UmObject *)&UmSet_Type},
        {"slice", (UmObject *)&UmSlice_Type},
        {"staticmethod", (UmObject *)&UmStaticMethod_Type},
        {"str", (UmObject *)&UmString_Type},
        {"super", (UmObject *)&UmSuper_Type},
        {"tuple", (UmObject *)&UmTuple_Type},
        {"type", (UmObject *)&UmType_Type},
        {"xrange", (UmObject *)&UmRange_Type},
        {"open", (UmObject *)&UmFile_Type},
        {"file", (UmObject *)&UmFile_Type},
        {"unicode", (UmObject *)&UmUnicode_Type},
    };
    for (auto &n : names) {
        SCOPED_TRACE(n.first);
        EXPECT_EQ(builtin(n.first), n.second);
    }
    UmObject *doc = builtin("__doc__");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(str_of(doc),
              "Built-in functions, exceptions, and other objects.\n\nNoteworthy: None is the "
              "`nil' object; Ellipsis represents `...' in slices.");
    EXPECT_EQ(rep(UmRef::borrow(builtin("__name__"))), "'__builtin__'");
}

TEST(BuiltinModule, DebugFollowsTheOptimisationLevel) {
    ASSERT_EQ(builtin("__debug__"), Um_True);
    int saved = Um_OptimizeFlag;
    Um_OptimizeFlag = 1;
    ASSERT_NE(_UmBuiltin_Init(), nullptr);
    EXPECT_EQ(builtin("__debug__"), Um_False);
    Um_OptimizeFlag = saved;
    ASSERT_NE(_UmBuiltin_Init(), nullptr);
    EXPECT_EQ(builtin("__debug__"), Um_True);
}

TEST(BuiltinModule, IsTheBuiltinNamespaceOfTheInterpreter) {
    // Frames take their built-ins from the interpreter's dict; the module in
    // sys.modules must be the same one.
    UmObject *mod = UmDict_GetItemString(UmImport_GetModuleDict(), "__builtin__");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(UmModule_GetDict(mod), builtins_dict());
    EXPECT_EQ(UmEval_GetBuiltins(), builtins_dict());
}

}  // namespace
