// The operator module: the interpreter's intrinsic operators as plain
// functions, each a thin entry over one operation of the object, number,
// sequence or mapping protocol, most of them under a plain name and under
// the special-method name; and the callable types itemgetter and
// attrgetter, which remember one key.
#define UM_SOURCE_FILE "Modules/operatormodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

namespace {

// A native truth answer as True or False; -1 passes the error on.
UmObject *bool_result(int answer) {
    // The error must be caught before the conversion, where -1 would count as true.
    if (answer < 0)
        return nullptr;
    return UmBool_FromLong(answer);
}

// 0 or -1 as None or the error.
UmObject *none_result(int status) {
    // Used for operations that change an object and give back only a status. On failure the
    // exception already set is left for the caller.
    if (status < 0)
        return nullptr;
    Um_RETURN_NONE;
}

// One-object entries.
template <UmObject *(*Op)(UmObject *)>
UmObject *op_object(UmObject *, UmObject *a) {
    // The entry is registered with METH_O, so a is the argument itself and not a tuple. The result
    // of Op, null included, is passed on unchanged.
    return Op(a);
}

// Test may answer 1, 0 or -1, which is why its result goes through bool_result.
template <int (*Test)(UmObject *)>
UmObject *op_test(UmObject *, UmObject *a) {
    return bool_result(Test(a));
}

// Two-argument entries, unpacked under `Name`.
template <UmObject *(*Op)(UmObject *, UmObject *), const char *Name>
UmObject *op_binary(UmObject *, UmObject *args) {
    // Exactly two arguments are accepted. Op is a template argument, so each operator gets a
    // function of its own that can stand in the method table without extra data.
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, Name, 2, 2, &a, &b))
        return nullptr;
    return Op(a, b);
}

// Op is one of the comparison codes, such as Um_LT. The result is returned as the comparison gave
// it, with no conversion to True or False, so objects that define their own comparisons may return
// other values.
template <int Op, const char *Name>
UmObject *op_compare(UmObject *, UmObject *args) {
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, Name, 2, 2, &a, &b))
        return nullptr;
    return UmObject_RichCompare(a, b, Op);
}

// b in a (the container comes first).
template <const char *Name>
UmObject *op_contains(UmObject *, UmObject *args) {
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, Name, 2, 2, &a, &b))
        return nullptr;
    // The operands stay in the order given: contains(a, b) searches a for b.
    return bool_result(UmSequence_Contains(a, b));
}

// An int count or index; -1 passes the error on.
template <int (*Op)(UmObject *, UmObject *), const char *Name>
UmObject *op_count(UmObject *, UmObject *args) {
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, Name, 2, 2, &a, &b))
        return nullptr;
    int n = Op(a, b);
    // A valid count or index is never below zero, so a negative number can only mean an error.
    if (n < 0)
        return nullptr;
    return UmInt_FromLong(n);
}

// One template serves both is_ and is_not. It compares addresses and runs no comparison method of
// the objects, so it cannot fail once the arguments are unpacked.
template <bool Same>
UmObject *op_identity(UmObject *, UmObject *args) {
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, Same ? "is_" : "is_not", 2, 2, &a, &b))
        return nullptr;
    // For is_not with two different objects, a == b is false and Same is false, so the comparison
    // gives true.
    return UmBool_FromLong((a == b) == Same);
}

// This and the next three tests have no error path: the answer is turned straight into True or
// False.
UmObject *isCallable(UmObject *, UmObject *a) { return UmBool_FromLong(UmObject_IsCallable(a)); }
UmObject *isNumberType(UmObject *, UmObject *a) { return UmBool_FromLong(UmNumber_Check(a)); }
UmObject *isSequenceType(UmObject *, UmObject *a) { return UmBool_FromLong(UmSequence_Check(a)); }
UmObject *isMappingType(UmObject *, UmObject *a) { return UmBool_FromLong(UmMapping_Check(a)); }

// inv and invert do the same but are entries of their own.
UmObject *op_inv(UmObject *, UmObject *a) { return UmNumber_Invert(a); }
UmObject *op_invert(UmObject *, UmObject *a) { return UmNumber_Invert(a); }

// The count is parsed as a native int, so this cannot be an op_binary entry, which hands over two
// objects. A count that does not convert fails in the parser, before the sequence is touched.
UmObject *op_repeat(UmObject *, UmObject *args) {
    UmObject *a;
    int n;
    if (!UmArg_ParseTuple(args, "Oi:op_repeat", &a, &n))
        return nullptr;
    return UmSequence_Repeat(a, n);
}

// Takes three objects and yields a status, so neither op_binary nor its way of returning a result
// fits.
UmObject *op_setitem(UmObject *, UmObject *args) {
    UmObject *a, *b, *c;
    if (!UmArg_UnpackTuple(args, "op_setitem", 3, 3, &a, &b, &c))
        return nullptr;
    return none_result(UmObject_SetItem(a, b, c));
}

// Takes two objects like op_binary, but the operation gives a status, which has to become None or
// the error.
UmObject *op_delitem(UmObject *, UmObject *args) {
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, "op_delitem", 2, 2, &a, &b))
        return nullptr;
    return none_result(UmObject_DelItem(a, b));
}

UmObject *op_pow(UmObject *, UmObject *args) {
    UmObject *a, *b;
    if (!UmArg_UnpackTuple(args, "pow", 2, 2, &a, &b))
        return nullptr;
    // The power operation takes a third operand, the modulus; None asks for the plain a**b. That
    // extra operand keeps pow out of op_binary.
    return UmNumber_Power(a, b, Um_None);
}

// Both bounds are parsed as native ints, so other slice bounds, such as None, are refused by the
// parser.
UmObject *op_getslice(UmObject *, UmObject *args) {
    UmObject *a;
    int b, c;
    if (!UmArg_ParseTuple(args, "Oii:getslice", &a, &b, &c))
        return nullptr;
    return UmSequence_GetSlice(a, b, c);
}

UmObject *op_setslice(UmObject *, UmObject *args) {
    UmObject *a, *d;
    int b, c;
    // The new value comes last in the format, matching setslice(a, b, c, d) for a[b:c] = d.
    if (!UmArg_ParseTuple(args, "OiiO:setslice", &a, &b, &c, &d))
        return nullptr;
    return none_result(UmSequence_SetSlice(a, b, c, d));
}

// Takes the same arguments as op_getslice, but reports a status instead of an object.
UmObject *op_delslice(UmObject *, UmObject *args) {
    UmObject *a;
    int b, c;
    if (!UmArg_ParseTuple(args, "Oii:delslice", &a, &b, &c))
        return nullptr;
    return none_result(UmSequence_DelSlice(a, b, c));
}

// A string literal cannot be a template argument, but an array with static storage can.
// UNPACK_NAME(op_add) therefore defines op_add_name holding "op_add", which the entry passes to
// UmArg_UnpackTuple.
#define UNPACK_NAME(name) constexpr char name##_name[] = #name;
UNPACK_NAME(op_contains)
UNPACK_NAME(sequenceIncludes)
UNPACK_NAME(indexOf)
UNPACK_NAME(countOf)
UNPACK_NAME(op_add)
UNPACK_NAME(op_sub)
UNPACK_NAME(op_mul)
UNPACK_NAME(op_div)
UNPACK_NAME(op_floordiv)
UNPACK_NAME(op_truediv)
UNPACK_NAME(op_mod)
UNPACK_NAME(op_lshift)
UNPACK_NAME(op_rshift)
UNPACK_NAME(op_and_)
UNPACK_NAME(op_xor)
UNPACK_NAME(op_or_)
UNPACK_NAME(op_concat)
UNPACK_NAME(op_getitem)
UNPACK_NAME(op_lt)
UNPACK_NAME(op_le)
UNPACK_NAME(op_eq)
UNPACK_NAME(op_ne)
UNPACK_NAME(op_gt)
UNPACK_NAME(op_ge)
#undef UNPACK_NAME

// The truth of a as True or False.
int truth_of(UmObject *a) { return UmObject_IsTrue(a); }

// FN takes one macro argument, so a template with a comma in its argument list needs a second pair
// of parentheses. Without them the preprocessor would split it at the comma.
#define FN(f) UmCFunction_CAST(f)
// BIN(UmNumber_Add, op_add) becomes op_binary<UmNumber_Add, op_add_name>. The second argument must
// have been listed with UNPACK_NAME above.
#define BIN(op, name) FN((op_binary<op, name##_name>))
// CMP(Um_LT, op_lt) likewise becomes op_compare<Um_LT, op_lt_name>.
#define CMP(code, name) FN((op_compare<code, name##_name>))
// One entry under a plain name and the same under its special-method name.
#define TWICE(plain, dunder, func, flags, doc) {plain, func, flags, doc}, {dunder, func, flags, doc}

// The flag has to match the function: METH_O for those that take the object itself, METH_VARARGS
// for those that unpack a tuple. Both kinds have the same C++ signature, so the compiler cannot
// notice a mismatch. The entry of nulls ends the table and must stay last.
UmMethodDef operator_methods[] = {
    {"isCallable", FN(isCallable), METH_O, "isCallable(a) -- Same as callable(a)."},
    {"isNumberType", FN(isNumberType), METH_O,
     "isNumberType(a) -- Return True if a has a numeric type, False otherwise."},
    {"isSequenceType", FN(isSequenceType), METH_O,
     "isSequenceType(a) -- Return True if a has a sequence type, False otherwise."},
    {"truth", FN(op_test<truth_of>), METH_O, "truth(a) -- Return True if a is true, False otherwise."},
    TWICE("contains", "__contains__", FN(op_contains<op_contains_name>), METH_VARARGS,
          "contains(a, b) -- Same as b in a (note reversed operands)."),
    {"sequenceIncludes", FN(op_contains<sequenceIncludes_name>), METH_VARARGS,
     "sequenceIncludes(a, b) -- Same as b in a (note reversed operands; deprecated)."},
    {"indexOf", FN((op_count<UmSequence_Index, indexOf_name>)), METH_VARARGS,
     "indexOf(a, b) -- Return the first index of b in a."},
    {"countOf", FN((op_count<UmSequence_Count, countOf_name>)), METH_VARARGS,
     "countOf(a, b) -- Return the number of times b occurs in a."},
    {"isMappingType", FN(isMappingType), METH_O,
     "isMappingType(a) -- Return True if a has a mapping type, False otherwise."},
    {"is_", FN(op_identity<true>), METH_VARARGS, "is_(a, b) -- Same as a is b."},
    {"is_not", FN(op_identity<false>), METH_VARARGS, "is_not(a, b) -- Same as a is not b."},
    TWICE("add", "__add__", BIN(UmNumber_Add, op_add), METH_VARARGS, "add(a, b) -- Same as a + b."),
    TWICE("sub", "__sub__", BIN(UmNumber_Subtract, op_sub), METH_VARARGS,
          "sub(a, b) -- Same as a - b."),
    TWICE("mul", "__mul__", BIN(UmNumber_Multiply, op_mul), METH_VARARGS,
          "mul(a, b) -- Same as a * b."),
    TWICE("div", "__div__", BIN(UmNumber_Divide, op_div), METH_VARARGS,
          "div(a, b) -- Same as a / b when __future__.division is not in effect."),
    TWICE("floordiv", "__floordiv__", BIN(UmNumber_FloorDivide, op_floordiv), METH_VARARGS,
          "floordiv(a, b) -- Same as a // b."),
    TWICE("truediv", "__truediv__", BIN(UmNumber_TrueDivide, op_truediv), METH_VARARGS,
          "truediv(a, b) -- Same as a / b when __future__.division is in effect."),
    TWICE("mod", "__mod__", BIN(UmNumber_Remainder, op_mod), METH_VARARGS,
          "mod(a, b) -- Same as a % b."),
    TWICE("neg", "__neg__", FN(op_object<UmNumber_Negative>), METH_O, "neg(a) -- Same as -a."),
    TWICE("pos", "__pos__", FN(op_object<UmNumber_Positive>), METH_O, "pos(a) -- Same as +a."),
    TWICE("abs", "__abs__", FN(op_object<UmNumber_Absolute>), METH_O, "abs(a) -- Same as abs(a)."),
    TWICE("inv", "__inv__", FN(op_inv), METH_O, "inv(a) -- Same as ~a."),
    TWICE("invert", "__invert__", FN(op_invert), METH_O,
          "invert(a) -- Same as ~a."),
    TWICE("lshift", "__lshift__", BIN(UmNumber_Lshift, op_lshift), METH_VARARGS,
          "lshift(a, b) -- Same as a << b."),
    TWICE("rshift", "__rshift__", BIN(UmNumber_Rshift, op_rshift), METH_VARARGS,
          "rshift(a, b) -- Same as a >> b."),
    TWICE("not_", "__not__", FN(op_test<UmObject_Not>), METH_O, "not_(a) -- Same as not a."),
    TWICE("and_", "__and__", BIN(UmNumber_And, op_and_), METH_VARARGS,
          "and_(a, b) -- Same as a & b."),
    TWICE("xor", "__xor__", BIN(UmNumber_Xor, op_xor), METH_VARARGS, "xor(a, b) -- Same as a ^ b."),
    TWICE("or_", "__or__", BIN(UmNumber_Or, op_or_), METH_VARARGS, "or_(a, b) -- Same as a | b."),
    TWICE("concat", "__concat__", BIN(UmSequence_Concat, op_concat), METH_VARARGS,
          "concat(a, b) -- Same as a + b, for a and b sequences."),
    TWICE("repeat", "__repeat__", FN(op_repeat), METH_VARARGS,
          "repeat(a, b) -- Return a * b, where a is a sequence, and b is an integer."),
    TWICE("getitem", "__getitem__", BIN(UmObject_GetItem, op_getitem), METH_VARARGS,
          "getitem(a, b) -- Same as a[b]."),
    TWICE("setitem", "__setitem__", FN(op_setitem), METH_VARARGS,
          "setitem(a, b, c) -- Same as a[b] = c."),
    TWICE("delitem", "__delitem__", FN(op_delitem), METH_VARARGS,
          "delitem(a, b) -- Same as del a[b]."),
    TWICE("pow", "__pow__", FN(op_pow), METH_VARARGS, "pow(a, b) -- Same as a**b."),
    TWICE("getslice", "__getslice__", FN(op_getslice), METH_VARARGS,
          "getslice(a, b, c) -- Same as a[b:c]."),
    TWICE("setslice", "__setslice__", FN(op_setslice), METH_VARARGS,
          "setslice(a, b, c, d) -- Same as a[b:c] = d."),
    TWICE("delslice", "__delslice__", FN(op_delslice), METH_VARARGS,
          "delslice(a, b, c) -- Same as del a[b:c]."),
    TWICE("lt", "__lt__", CMP(Um_LT, op_lt), METH_VARARGS, "lt(a, b) -- Same as a<b."),
    TWICE("le", "__le__", CMP(Um_LE, op_le), METH_VARARGS, "le(a, b) -- Same as a<=b."),
    TWICE("eq", "__eq__", CMP(Um_EQ, op_eq), METH_VARARGS, "eq(a, b) -- Same as a==b."),
    TWICE("ne", "__ne__", CMP(Um_NE, op_ne), METH_VARARGS, "ne(a, b) -- Same as a!=b."),
    TWICE("gt", "__gt__", CMP(Um_GT, op_gt), METH_VARARGS, "gt(a, b) -- Same as a>b."),
    TWICE("ge", "__ge__", CMP(Um_GE, op_ge), METH_VARARGS, "ge(a, b) -- Same as a>=b."),
    {nullptr, nullptr, 0, nullptr},
};

#undef FN
#undef BIN
#undef CMP
#undef TWICE

// ---------------------------------------------------------------------------
// itemgetter and attrgetter: one remembered key, applied by a call.

struct GetterObject {
    // Both getter types share this layout and differ in what a call does with key. The object owns
    // one reference to key, taken in getter_new and dropped in getter_dealloc; nothing replaces
    // key in between.
    UmObject_HEAD
    UmObject *key;
};

// An unchecked cast that depends on the header being the first member, so op must be one of the
// two getter types.
GetterObject *G(UmObject *op) { return reinterpret_cast<GetterObject *>(op); }

// Keyword arguments are ignored.
template <const char *Name>
UmObject *getter_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *key;
    // Exactly one key is accepted, of any type; whether it suits an operand shows only when the
    // getter is called.
    if (!UmArg_UnpackTuple(args, Name, 1, 1, &key))
        return nullptr;
    GetterObject *g = UmObject_GC_New(GetterObject, type);
    if (g == nullptr)
        return nullptr;
    // The argument tuple only lends key, so the getter needs its own reference to keep it alive
    // after this call.
    Um_INCREF(key);
    g->key = key;
    // Tracking comes last, because the collector may visit the object from here on and
    // getter_traverse would otherwise read a key not yet set.
    UmObject_GC_Track(g);
    return reinterpret_cast<UmObject *>(g);
}

// Serves both types. The order matters: stop tracking, drop the key, then free the memory that
// held it.
void getter_dealloc(UmObject *op) {
    // Done first, so that a collection started while the key is being released does not visit a
    // half-destroyed object.
    UmObject_GC_UnTrack(op);
    // Releasing key may destroy another getter, whose key may be a getter again. The trashcan pair
    // limits how deep such a chain recurses, so a long one does not exhaust the stack.
    Um_TRASHCAN_SAFE_BEGIN(op)
    Um_XDECREF(G(op)->key);
    // Pairs with UmObject_GC_New in getter_new; memory obtained for collected objects must be
    // returned this way.
    UmObject_GC_Del(op);
    Um_TRASHCAN_SAFE_END(op)
}

// Reports the single owned reference, so the collector can recognise cycles that run through key.
int getter_traverse(UmObject *op, visitproc visit, void *arg) {
    Um_VISIT(G(op)->key);
    return 0;
}

// Get receives the operand first and the remembered key second. With itemgetter(2), the call f(b)
// becomes UmObject_GetItem(b, 2). Keyword arguments are not looked at.
template <UmObject *(*Get)(UmObject *, UmObject *), const char *Name>
UmObject *getter_call(UmObject *op, UmObject *args, UmObject *) {
    UmObject *obj;
    if (!UmArg_UnpackTuple(args, Name, 1, 1, &obj))
        return nullptr;
    // The fetched object, or null with the error of the lookup, goes to the caller unchanged.
    return Get(obj, G(op)->key);
}

// Each name serves both the constructor and the call, so a wrong number of arguments is reported
// alike in both.
constexpr char itemgetter_name[] = "itemgetter";
constexpr char attrgetter_name[] = "attrgetter";

// The collector flag, getter_traverse and the GC allocation calls belong together; dropping one of
// them alone would break the others.
UmTypeObject ItemGetter_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "operator.itemgetter",
    .tp_basicsize = sizeof(GetterObject),
    .tp_itemsize = 0,
    .tp_dealloc = getter_dealloc,
    .tp_call = getter_call<UmObject_GetItem, itemgetter_name>,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "itemgetter(item) --> itemgetter object\n\n"
              "Return a callable object that fetches the given item from its operand.\n"
              "After, f=itemgetter(2), the call f(b) returns b[2].",
    .tp_traverse = getter_traverse,
    .tp_new = getter_new<itemgetter_name>,
};

// Differs from ItemGetter_Type in its names, its text and the lookup, UmObject_GetAttr. A key that
// is not a usable attribute name is accepted at construction and meets the lookup only at the
// call.
UmTypeObject AttrGetter_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "operator.attrgetter",
    .tp_basicsize = sizeof(GetterObject),
    .tp_itemsize = 0,
    .tp_dealloc = getter_dealloc,
    .tp_call = getter_call<UmObject_GetAttr, attrgetter_name>,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "attrgetter(attr) --> attrgetter object\n\n"
              "Return a callable object that fetches the given attribute from its operand.\n"
              "After, f=attrgetter('name'), the call f(b) returns b.name.",
    .tp_traverse = getter_traverse,
    .tp_new = getter_new<attrgetter_name>,
};

// Makes the two types reachable from the module under these names, where calling them creates
// getters through tp_new.
const UmModuleType operator_types[] = {
    {"itemgetter", &ItemGetter_Type},
    {"attrgetter", &AttrGetter_Type},
};

// Functions come from the method table and the getters from the type table; no constants are
// listed.
const UmModuleSpec operator_module = {
    .name = "operator",
    .doc = "Operator interface.\n"
           "\n"
           "This module exports a set of functions implemented in C corresponding\n"
           "to the intrinsic operators of the language.  For example,\n"
           "operator.add(x, y) is equivalent to the expression x+y.  The\n"
           "function names are those used for special class methods; variants\n"
           "without leading and trailing '__' are also provided for convenience.",
    .methods = operator_methods,
    .types = operator_types,
};

}  // namespace

// Lies outside the unnamed namespace and has C linkage, so it can be found by its plain name;
// everything else here stays local.
extern "C" void initoperator(void) { _UmModule_FromSpec(operator_module); }
