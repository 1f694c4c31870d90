// The number protocol: binary dispatch over pairs of operand kinds with
// the sequence fallbacks of + and *, in-place forms, pow, unary operators,
// conversions and coercion.
#include "objcore_support.h"

#include <functional>

namespace {

// A type whose binary slots (CHECKTYPES) decline every pair.
UmObject *decline(UmObject *, UmObject *) { Um_RETURN_NOTIMPLEMENTED; }
// The power slot takes three operands, so it needs a declining function of its own; the other
// slots share decline.
UmObject *decline3(UmObject *, UmObject *, UmObject *) { Um_RETURN_NOTIMPLEMENTED; }

// The table starts out zeroed, so a slot not assigned here stays null and dispatch treats it as
// absent. Of the in-place slots only add and multiply are filled: "decline *= decline" therefore
// passes through a slot that is present but declines, and the error must still name *= rather than
// *.
UmNumberMethods decline_number = [] {
    UmNumberMethods m = {};
    m.nb_add = m.nb_subtract = m.nb_multiply = m.nb_divide = m.nb_remainder = m.nb_divmod = decline;
    m.nb_lshift = m.nb_rshift = m.nb_and = m.nb_xor = m.nb_or = decline;
    m.nb_floor_divide = m.nb_true_divide = decline;
    m.nb_inplace_add = m.nb_inplace_multiply = decline;
    m.nb_power = decline3;
    return m;
}();

// CHECKTYPES promises that the slots inspect operand types themselves, so they receive mixed pairs
// as they are, without prior coercion. The dealloc only has to return the memory, because the
// object is a bare header from _UmObject_New.
UmTypeObject Decline_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "decline",
    .tp_basicsize = sizeof(UmObject),
    .tp_dealloc = [](UmObject *o) { UmObject_Free(o); },
    .tp_as_number = &decline_number,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES,
};

// New operand of the named kind.
UmObject *operand(const std::string &kind) {
    // Both integer kinds are 5 and the containers hold a single 1, so the expected texts in the
    // table can be worked out by hand: 5 << 5 is 160, and a list times an int is five ones.
    if (kind == "int")
        return UmInt_FromLong(5);
    if (kind == "str")
        return UmString_FromString("ab");
    if (kind == "list")
        return Um_BuildValue("[i]", 1);
    if (kind == "tuple")
        return Um_BuildValue("(i)", 1);
    if (kind == "long")
        return UmLong_FromLong(5);
    if (kind == "float")
        return UmFloat_FromDouble(2.0);
    if (kind == "decline")
        return _UmObject_New(&Decline_Type);
    // An unknown kind gives null, which the ASSERT_TRUE in the table test reports together with
    // both kind names.
    return nullptr;
}

// The repr of a result, or the pending error.
std::string outcome(UmObject *r) {
    // Folding failure into the returned text lets one expected string cover both results and
    // errors. It also consumes the pending error, so nothing leaks into the next check.
    if (r == nullptr)
        return um_take_error();
    // The repr has to be taken before the release, since the result may hold the last reference.
    // The caller hands over its reference and must not use r afterwards.
    std::string s = um_repr(r);
    Um_DECREF(r);
    return s;
}

// The shape shared by the two-operand entry points in the table. Power takes a third operand and
// so has a test of its own.
typedef UmObject *(*binop)(UmObject *, UmObject *);

// One row of the table: left and right are kinds understood by operand(), and expect is compared
// with the text from outcome(), so it holds either a repr or an error. The name only labels a
// failed row.
struct BinCase {
    binop op;
    const char *name;
    const char *left;
    const char *right;
    const char *expect;
};

// Works by joining adjacent literals, so the arguments must be string literals and not variables.
// UNSUP("+", "int", "str") ends in "for +: 'int' and 'str'".
#define UNSUP(op, l, r) "TypeError: unsupported operand type(s) for " op ": '" l "' and '" r "'"

// Operand order matters in these rows. For +, only the left operand may concatenate: "int + str"
// gives the generic message, while "str + int" gives the string type's own. For *, a sequence on
// either side is repeated, so "int * str" yields 'ab' five times. A sequence paired with something
// that is not an integer gets the "non-int" error in place of the generic one.
const BinCase binary_cases[] = {
    // + : number slots, then the left operand's concatenation.
    {UmNumber_Add, "+", "int", "int", "10"},
    {UmNumber_Add, "+", "int", "str", UNSUP("+", "int", "str")},
    {UmNumber_Add, "+", "str", "int", "TypeError: cannot concatenate 'str' and 'int' objects"},
    {UmNumber_Add, "+", "str", "str", "'abab'"},
    {UmNumber_Add, "+", "list", "list", "[1, 1]"},
    {UmNumber_Add, "+", "list", "int", "TypeError: can only concatenate list (not \"int\") to list"},
    {UmNumber_Add, "+", "int", "list", UNSUP("+", "int", "list")},
    {UmNumber_Add, "+", "tuple", "tuple", "(1, 1)"},
    {UmNumber_Add, "+", "tuple", "list", "TypeError: can only concatenate tuple (not \"list\") to tuple"},
    {UmNumber_Add, "+", "decline", "int", UNSUP("+", "decline", "int")},
    {UmNumber_Add, "+", "int", "decline", UNSUP("+", "int", "decline")},
    {UmNumber_Add, "+", "decline", "decline", UNSUP("+", "decline", "decline")},
    {UmNumber_Add, "+", "str", "decline", "TypeError: cannot concatenate 'str' and 'decline' objects"},
    {UmNumber_Add, "+", "long", "int", "10L"},
    {UmNumber_Add, "+", "int", "float", "7.0"},
    {UmNumber_Add, "+", "float", "str", UNSUP("+", "float", "str")},
    // * : number slots, then repetition of whichever operand is a sequence.
    {UmNumber_Multiply, "*", "int", "int", "25"},
    {UmNumber_Multiply, "*", "int", "str", "'ababababab'"},
    {UmNumber_Multiply, "*", "list", "int", "[1, 1, 1, 1, 1]"},
    {UmNumber_Multiply, "*", "int", "tuple", "(1, 1, 1, 1, 1)"},
    {UmNumber_Multiply, "*", "list", "long", "[1, 1, 1, 1, 1]"},
    {UmNumber_Multiply, "*", "str", "str", "TypeError: can't multiply sequence by non-int"},
    {UmNumber_Multiply, "*", "list", "float", "TypeError: can't multiply sequence by non-int"},
    {UmNumber_Multiply, "*", "decline", "list", "TypeError: can't multiply sequence by non-int"},
    {UmNumber_Multiply, "*", "decline", "int", UNSUP("*", "decline", "int")},
    {UmNumber_Multiply, "*", "float", "int", "10.0"},
    // The other operators have no sequence fallback.
    {UmNumber_Subtract, "-", "int", "int", "0"},
    {UmNumber_Subtract, "-", "str", "str", UNSUP("-", "str", "str")},
    {UmNumber_Subtract, "-", "list", "list", UNSUP("-", "list", "list")},
    {UmNumber_Subtract, "-", "int", "decline", UNSUP("-", "int", "decline")},
    {UmNumber_Divide, "/", "int", "int", "1"},
    {UmNumber_Divide, "/", "tuple", "int", UNSUP("/", "tuple", "int")},
    {UmNumber_TrueDivide, "/", "int", "str", UNSUP("/", "int", "str")},
    {UmNumber_FloorDivide, "//", "int", "int", "1"},
    {UmNumber_FloorDivide, "//", "str", "int", UNSUP("//", "str", "int")},
    {UmNumber_Remainder, "%", "int", "int", "0"},
    {UmNumber_Remainder, "%", "list", "int", UNSUP("%", "list", "int")},
    {UmNumber_Divmod, "divmod()", "int", "int", "(1, 0)"},
    {UmNumber_Divmod, "divmod()", "int", "str", UNSUP("divmod()", "int", "str")},
    {UmNumber_Lshift, "<<", "int", "int", "160"},
    {UmNumber_Lshift, "<<", "int", "tuple", UNSUP("<<", "int", "tuple")},
    {UmNumber_Rshift, ">>", "int", "int", "0"},
    {UmNumber_Rshift, ">>", "str", "decline", UNSUP(">>", "str", "decline")},
    {UmNumber_And, "&", "int", "int", "5"},
    {UmNumber_And, "&", "int", "list", UNSUP("&", "int", "list")},
    {UmNumber_Or, "|", "int", "int", "5"},
    {UmNumber_Or, "|", "str", "int", UNSUP("|", "str", "int")},
    {UmNumber_Xor, "^", "int", "int", "0"},
    {UmNumber_Xor, "^", "decline", "str", UNSUP("^", "decline", "str")},
    // In-place forms: the left operand's in-place slot first.
    {UmNumber_InPlaceAdd, "+=", "int", "int", "10"},
    {UmNumber_InPlaceAdd, "+=", "int", "str", UNSUP("+=", "int", "str")},
    {UmNumber_InPlaceAdd, "+=", "list", "tuple", "[1, 1]"},
    {UmNumber_InPlaceAdd, "+=", "tuple", "tuple", "(1, 1)"},
    {UmNumber_InPlaceMultiply, "*=", "list", "int", "[1, 1, 1, 1, 1]"},
    {UmNumber_InPlaceMultiply, "*=", "int", "list", "[1, 1, 1, 1, 1]"},
    {UmNumber_InPlaceMultiply, "*=", "decline", "decline", UNSUP("*=", "decline", "decline")},
    {UmNumber_InPlaceSubtract, "-=", "str", "int", UNSUP("-=", "str", "int")},
    {UmNumber_InPlaceTrueDivide, "/=", "int", "str", UNSUP("/=", "int", "str")},
    {UmNumber_InPlaceFloorDivide, "//=", "list", "int", UNSUP("//=", "list", "int")},
    {UmNumber_InPlaceOr, "|=", "int", "str", UNSUP("|=", "int", "str")},
    {UmNumber_InPlaceRemainder, "%=", "int", "int", "0"},
};

// Runs each row through its entry point and compares the text. A failed EXPECT_EQ lets the loop go
// on, so one run reports every mismatching row, whereas a missing operand ends the test.
TEST(Number, BinaryOperatorsOverOperandKinds) {
    for (const BinCase &c : binary_cases) {
        // Operands are made afresh for each row, because an in-place row changes its left list and
        // would otherwise spoil the rows after it.
        UmRef a(operand(c.left));
        UmRef b(operand(c.right));
        ASSERT_TRUE(a && b) << c.left << " " << c.right << ": " << um_take_error();
        EXPECT_EQ(outcome(c.op(a.get(), b.get())), c.expect)
            << c.left << " " << c.name << " " << c.right;
    }
}

// The table compares only reprs, which cannot tell a modified list from a new one; here the
// identity of the result is checked as well.
TEST(Number, InPlaceConcatenationKeepsTheList) {
    UmRef l(operand("list"));
    UmRef other(operand("list"));
    // The result is a new reference to the same list, so r and l each own one and both release it.
    UmRef r(UmNumber_InPlaceAdd(l.get(), other.get()));
    EXPECT_EQ(r.get(), l.get());
    UmRef two(UmInt_FromLong(2));
    // Resetting r drops only the reference from the addition; l still keeps the list alive.
    r.reset(UmNumber_InPlaceMultiply(l.get(), two.get()));
    EXPECT_EQ(r.get(), l.get());
    // [1] extended by [1] has two elements, and repeating that twice gives four.
    EXPECT_EQ(um_repr(l.get()), "[1, 1, 1, 1]");
}

// The count 2**40 does not fit a 32-bit int. Its low 32 bits are all zero, so plain truncation
// would quietly produce an empty list; the conversion has to fail instead.
TEST(Number, RepeatCountBeyondIntRange) {
    UmRef l(operand("list"));
    UmRef huge(UmLong_FromLongLong(1LL << 40));
    EXPECT_EQ(UmNumber_Multiply(l.get(), huge.get()), nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // wording after the exception name open.
    EXPECT_EQ(um_take_error().rfind("OverflowError", 0), 0u);
}

// None as the third operand means "no modulus". With one, 2**3 is 8 and 8 mod 5 is 3.
TEST(Number, Power) {
    UmRef two(UmInt_FromLong(2));
    UmRef three(UmInt_FromLong(3));
    UmRef five(UmInt_FromLong(5));
    UmRef s(operand("str"));
    EXPECT_EQ(outcome(UmNumber_Power(two.get(), three.get(), Um_None)), "8");
    EXPECT_EQ(outcome(UmNumber_Power(two.get(), three.get(), five.get())), "3");
    EXPECT_EQ(outcome(UmNumber_Power(two.get(), s.get(), Um_None)),
              "TypeError: unsupported operand type(s) for ** or pow(): 'int' and 'str'");
    // With a real third operand the message names all three types and speaks of pow() alone, since
    // the ** operator cannot carry a modulus.
    EXPECT_EQ(outcome(UmNumber_Power(two.get(), three.get(), s.get())),
              "TypeError: unsupported operand type(s) for pow(): 'int', 'int', 'str'");
    // The in-place form reports the same text as the plain one; no "**=" appears in it.
    EXPECT_EQ(outcome(UmNumber_InPlacePower(s.get(), two.get(), Um_None)),
              "TypeError: unsupported operand type(s) for ** or pow(): 'str' and 'int'");
    EXPECT_EQ(outcome(UmNumber_InPlacePower(two.get(), two.get(), Um_None)), "4");
}

// Inverting 5 gives -6, because ~x equals -x - 1. The string offers none of these operations, and
// abs() has a message of its own form, without the word "unary".
TEST(Number, UnaryOperators) {
    UmRef five(UmInt_FromLong(5));
    UmRef s(operand("str"));
    EXPECT_EQ(outcome(UmNumber_Negative(five.get())), "-5");
    EXPECT_EQ(outcome(UmNumber_Positive(five.get())), "5");
    EXPECT_EQ(outcome(UmNumber_Invert(five.get())), "-6");
    EXPECT_EQ(outcome(UmNumber_Absolute(five.get())), "5");
    EXPECT_EQ(outcome(UmNumber_Negative(s.get())), "TypeError: bad operand type for unary -");
    EXPECT_EQ(outcome(UmNumber_Positive(s.get())), "TypeError: bad operand type for unary +");
    EXPECT_EQ(outcome(UmNumber_Invert(s.get())), "TypeError: bad operand type for unary ~");
    EXPECT_EQ(outcome(UmNumber_Absolute(s.get())), "TypeError: bad operand type for abs()");
    // A null operand must become a SystemError instead of being dereferenced, so a failed call's
    // result can be passed straight in.
    EXPECT_EQ(outcome(UmNumber_Negative(nullptr)), "SystemError: null argument to internal routine");
}

// Dispatch order between a base type and its subtype, recorded per call.
std::string calls;
// Logs its turn and then declines, which forces dispatch on to the next candidate. The log
// therefore shows the full order, not just the first slot tried.
UmObject *base_add(UmObject *, UmObject *) {
    calls += "base ";
    Um_RETURN_NOTIMPLEMENTED;
}
// Must be a different function from base_add, because dispatch compares slot pointers and skips a
// repeated one.
UmObject *sub_add(UmObject *, UmObject *) {
    calls += "sub ";
    Um_RETURN_NOTIMPLEMENTED;
}
// Used by both Base_Type and Twin_Type, which is what gives those two unrelated types an identical
// add slot.
UmNumberMethods base_number = [] {
    UmNumberMethods m = {};
    m.nb_add = base_add;
    return m;
}();
UmNumberMethods sub_number = [] {
    UmNumberMethods m = {};
    m.nb_add = sub_add;
    return m;
}();
// BASETYPE marks the type as one that may be derived from, as Sub_Type does.
UmTypeObject Base_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "base",
                          .tp_basicsize = sizeof(UmObject), .tp_as_number = &base_number,
                          .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE};
// tp_base is what makes the right operand a subtype of the left in base + sub, the condition for
// letting it go first.
UmTypeObject Sub_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "sub",
                         .tp_basicsize = sizeof(UmObject), .tp_as_number = &sub_number,
                         .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES, .tp_base = &Base_Type};
// Has the slot table of Base_Type but no tp_base link to it, so the single call seen in the test
// comes from the equal slot and not from inheritance.
UmTypeObject Twin_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "twin",
                          .tp_basicsize = sizeof(UmObject), .tp_as_number = &base_number,
                          .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES};

TEST(Number, SubtypeOnTheRightGoesFirstAndSharedSlotsOnce) {
    // The base is readied before the type derived from it, and all three before any instance is
    // used.
    ASSERT_EQ(UmType_Ready(&Base_Type), 0);
    ASSERT_EQ(UmType_Ready(&Sub_Type), 0);
    ASSERT_EQ(UmType_Ready(&Twin_Type), 0);
    // These instances live on the stack with a count of 1. Balanced references never bring that to
    // zero, so no deallocation is attempted on stack memory.
    UmObject base = {.ob_refcnt = 1, .ob_type = &Base_Type};
    UmObject sub = {.ob_refcnt = 1, .ob_type = &Sub_Type};
    UmObject twin = {.ob_refcnt = 1, .ob_type = &Twin_Type};

    // The log is shared by all the calls, so it is emptied before each one.
    calls.clear();
    EXPECT_EQ(outcome(UmNumber_Add(&base, &sub)), UNSUP("+", "base", "sub"));
    // The subtype's slot goes before the left operand's, which gives a subclass the chance to
    // override its base even from the right.
    EXPECT_EQ(calls, "sub base ");
    calls.clear();
    EXPECT_EQ(outcome(UmNumber_Add(&sub, &base)), UNSUP("+", "sub", "base"));
    // With the subtype on the left, ordinary left-to-right order gives the same log.
    EXPECT_EQ(calls, "sub base ");
    calls.clear();
    EXPECT_EQ(outcome(UmNumber_Add(&base, &twin)), UNSUP("+", "base", "twin"));
    EXPECT_EQ(calls, "base ") << "the very same slot is tried once";
}

// An old-style number (no CHECKTYPES) holding a value; it coerces ints.
struct OldObject {
    // The header must come first, so that a pointer to this struct can be cast to and from
    // UmObject *.
    UmObject_HEAD
    long value;
};
// Declared ahead because the functions below refer to the type, while its definition needs the
// slot table built from those functions.
extern UmTypeObject Old_Type;
UmObject *old_new(long v) {
    OldObject *o = (OldObject *)_UmObject_New(&Old_Type);
    o->value = v;
    return (UmObject *)o;
}
// Coercion reports 0 for success, with both pointers then holding new references, and 1 for
// "cannot convert", with no error set and the operands untouched.
int old_coerce(UmObject **pv, UmObject **pw) {
    // Only the second operand is examined. The test of 2 + old passes too, so for that order the
    // slot is also reached with the int in second place.
    if (!UmInt_Check(*pw))
        return 1;
    *pw = old_new(UmInt_AS_LONG(*pw));
    // The caller releases both operands after success. The converted one is already a new
    // reference, so the unchanged one needs an extra count to match.
    Um_INCREF(*pv);
    return 0;
}
// Returning a marker string for a wrong type makes missed coercion show up as a text mismatch,
// before any value is read from an object of another layout.
UmObject *old_add(UmObject *a, UmObject *b) {
    // Both operands arrive coerced.
    if (a->ob_type != &Old_Type || b->ob_type != &Old_Type)
        return UmString_FromString("uncoerced");
    // Addition gives 6 for 4 and 2 in either order, so it shows that coercion happened but not
    // which side came first.
    return UmInt_FromLong(((OldObject *)a)->value + ((OldObject *)b)->value);
}
// Packs the operands into decimal places instead of computing a power, so the result reveals which
// value arrived in which position: 4, 2 and 3 give 4*100 + 2*10 + 3 = 423.
UmObject *old_pow(UmObject *a, UmObject *b, UmObject *c) {
    // None is passed through uncoerced and must be recognised before the third operand is read as
    // an OldObject. For 4 and 2 this gives 402.
    if (c == Um_None)
        return UmInt_FromLong(((OldObject *)a)->value * 100 + ((OldObject *)b)->value);
    return UmInt_FromLong(((OldObject *)a)->value * 100 + ((OldObject *)b)->value * 10 +
                          ((OldObject *)c)->value);
}
UmNumberMethods old_number = [] {
    UmNumberMethods m = {};
    m.nb_add = old_add;
    m.nb_power = old_pow;
    m.nb_coerce = old_coerce;
    return m;
}();
// No tp_flags are given, so CHECKTYPES is off and dispatch has to coerce mixed operands before it
// calls the slots.
UmTypeObject Old_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "old",
                         .tp_basicsize = sizeof(OldObject),
                         .tp_dealloc = [](UmObject *o) { UmObject_Free(o); },
                         .tp_as_number = &old_number};

// Covers the old-style operand on either side, the modulus being coerced as well, and refusal by
// the coerce slot.
TEST(Number, OldStyleOperandsAreCoerced) {
    UmRef old(old_new(4));
    UmRef two(UmInt_FromLong(2));
    UmRef three(UmInt_FromLong(3));
    EXPECT_EQ(outcome(UmNumber_Add(old.get(), two.get())), "6");
    EXPECT_EQ(outcome(UmNumber_Add(two.get(), old.get())), "6");
    EXPECT_EQ(outcome(UmNumber_Power(old.get(), two.get(), Um_None)), "402");
    EXPECT_EQ(outcome(UmNumber_Power(old.get(), two.get(), three.get())), "423");
    // old_coerce answers 1 for a string, which counts as "no match" and ends in the ordinary
    // unsupported-operand error.
    UmRef s(UmString_FromString("x"));
    EXPECT_EQ(outcome(UmNumber_Add(old.get(), s.get())), "TypeError: unsupported operand type(s) for +: 'old' and 'str'");
    EXPECT_EQ(outcome(UmNumber_Power(old.get(), s.get(), Um_None)),
              "TypeError: unsupported operand type(s) for ** or pow(): 'old' and 'str'");
}

// Conversions.

UmObject *int_gives_str(UmObject *) { return UmString_FromString("12"); }

// A one-segment character buffer over "42" that is not NUL-terminated.
const char digits[] = {'4', '2', '7'};
// The length pointer is optional: a caller that wants only the number of segments may pass null.
int digits_segcount(UmObject *, int *len) {
    if (len)
        *len = 2;
    return 1;
}
int digits_charbuffer(UmObject *, int, const char **p) {
    *p = digits;
    // The length stops short of the third character. A parser that ran past the end would read 427
    // in place of 42.
    return 2;
}

TEST(Number, IntConversions) {
    UmRef twelve_text(UmString_FromString("12"));
    EXPECT_EQ(outcome(UmNumber_Int(twelve_text.get())), "12");
    // The literal is split because "\02" would be read as one octal escape. The explicit size of 3
    // keeps the embedded null and the digit after it.
    UmRef nul_text(UmString_FromStringAndSize("1\0" "2", 3));
    EXPECT_EQ(outcome(UmNumber_Int(nul_text.get())), "ValueError: null byte in argument for int()");
    EXPECT_EQ(outcome(UmNumber_Long(nul_text.get())), "ValueError: null byte in argument for long()");
    EXPECT_EQ(outcome(UmNumber_Long(twelve_text.get())), "12L");
    UmRef l(operand("list"));
    EXPECT_EQ(outcome(UmNumber_Int(l.get())), "TypeError: int() argument must be a string or a number");
    EXPECT_EQ(outcome(UmNumber_Long(l.get())), "TypeError: long() argument must be a string or a number");
    UmRef f(operand("float"));
    // An int result is also printed without the L suffix, which tells it apart from the long
    // conversions.
    EXPECT_EQ(outcome(UmNumber_Int(f.get())), "2");
    UmRef five(UmInt_FromLong(5));
    EXPECT_EQ(outcome(UmNumber_Float(five.get())), "5.0");

    // Each slot returns the string '12', which would parse as a number. The conversions have to
    // judge the type of what a slot returns, not whether it looks numeric.
    UmNumberMethods m = {};
    m.nb_int = int_gives_str;
    m.nb_long = int_gives_str;
    m.nb_float = int_gives_str;
    UmTypeObject t = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "liar",
                      .tp_basicsize = sizeof(UmObject), .tp_as_number = &m};
    UmObject o = {.ob_refcnt = 1, .ob_type = &t};
    EXPECT_EQ(outcome(UmNumber_Int(&o)), "TypeError: __int__ returned non-int (type str)");
    EXPECT_EQ(outcome(UmNumber_Long(&o)), "TypeError: __long__ returned non-long (type str)");
    EXPECT_EQ(outcome(UmNumber_Float(&o)), "TypeError: __float__ returned non-float (type str)");

    // Only the buffer's own bytes are parsed.
    UmBufferProcs pb = {};
    // The type has no number slots and is no string, so the character buffer is the only route to
    // its digits.
    pb.bf_getsegcount = digits_segcount;
    pb.bf_getcharbuffer = digits_charbuffer;
    UmTypeObject bt = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "digits",
                       .tp_basicsize = sizeof(UmObject), .tp_as_buffer = &pb};
    UmObject b = {.ob_refcnt = 1, .ob_type = &bt};
    EXPECT_EQ(outcome(UmNumber_Int(&b)), "42");
    EXPECT_EQ(outcome(UmNumber_Long(&b)), "42L");
}

TEST(Number, CoercionAndCheck) {
    UmRef five(UmInt_FromLong(5));
    UmRef s(operand("str"));
    UmObject *a = five.get();
    UmObject *b = s.get();
    // CoerceEx reports an impossible pairing as 1 without an error, while Coerce turns the same
    // case into -1 with a TypeError. Neither failure hands out references, so a and b stay
    // borrowed and are not released.
    EXPECT_EQ(UmNumber_CoerceEx(&a, &b), 1);
    EXPECT_EQ(UmNumber_Coerce(&a, &b), -1);
    EXPECT_EQ(um_take_error(), "TypeError: number coercion failed");
    UmObject *c = five.get();
    UmObject *d = five.get();
    // Success gives a new reference for each pointer, even when both name the same object that
    // needed no conversion; hence the two releases.
    ASSERT_EQ(UmNumber_CoerceEx(&c, &d), 0);
    Um_DECREF(c);
    Um_DECREF(d);
    EXPECT_TRUE(UmNumber_Check(five.get()));
    EXPECT_FALSE(UmNumber_Check(s.get()));
    // Null is answered with false, so the check can be used on an unverified pointer.
    EXPECT_FALSE(UmNumber_Check(nullptr));
}

}  // namespace
