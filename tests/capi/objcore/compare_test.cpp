// Comparison (three-way, rich, the default order and the recursion guard)
// and the text forms (repr, str, printing and the repr guard).
#include "objcore_support.h"

#include <cstdio>

namespace {

// Tests read this before and after a deep operation. Equal values show that each level entered was
// also left, on the error path too.
int depth() { return UmThreadState_GET()->recursion_depth; }

// A type whose three-way slot answers a fixed value.
int fixed_answer = 0;
// The answer comes from a global, so one type can play every outcome, including values outside -1,
// 0 and 1.
int fixed_compare(UmObject *, UmObject *) { return fixed_answer; }

UmTypeObject Fixed_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "fixed",
    .tp_basicsize = sizeof(UmObject),
    .tp_compare = fixed_compare,
};

// A type whose rich slot always says False.
UmObject *never_equal(UmObject *, UmObject *, int) { Um_RETURN_FALSE; }

// The slot answers False even for an object compared with itself, so a true result for equality
// can only come from a shortcut taken before the slot.
UmTypeObject Never_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "never",
    .tp_basicsize = sizeof(UmObject),
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_richcompare = never_equal,
};

// Two unrelated types with one name.
UmTypeObject SameA_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "same",
                           .tp_basicsize = sizeof(UmObject)};
// With equal names, ordering by type name cannot separate the two types, and the comparison has to
// fall back on something else.
UmTypeObject SameB_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "same",
                           .tp_basicsize = sizeof(UmObject)};

// The minus five matters: None is below even a negative number, so it does not simply count as
// zero. Numbers in turn come before the string, whichever side they stand on.
TEST(Compare, DefaultOrderPutsNumbersFirstAndNoneLowest) {
    UmRef one(UmInt_FromLong(1));
    UmRef minus(UmInt_FromLong(-5));
    UmRef s(UmString_FromString("a"));
    EXPECT_EQ(UmObject_Compare(one.get(), s.get()), -1);
    EXPECT_EQ(UmObject_Compare(s.get(), one.get()), 1);
    EXPECT_EQ(UmObject_Compare(Um_None, minus.get()), -1);
    EXPECT_EQ(UmObject_Compare(minus.get(), Um_None), 1);
    EXPECT_EQ(UmObject_Compare(Um_None, Um_None), 0);
    EXPECT_EQ(um_take_error(), "");

    UmObject a = {.ob_refcnt = 1, .ob_type = &SameA_Type};
    UmObject b = {.ob_refcnt = 1, .ob_type = &SameB_Type};
    // Both directions are compared because the order must be antisymmetric: if one gives -1, the
    // other must give 1. Otherwise sorting such objects would be inconsistent.
    int ab = UmObject_Compare(&a, &b);
    int ba = UmObject_Compare(&b, &a);
    EXPECT_NE(ab, 0);
    EXPECT_EQ(ab, -ba);
    // The tie between equal names is broken by the addresses of the types, so the expected sign is
    // worked out at run time.
    EXPECT_EQ(ab, &SameA_Type < &SameB_Type ? -1 : 1);
}

TEST(Compare, ThreeWayResultsAreNormalised) {
    UmObject a = {.ob_refcnt = 1, .ob_type = &Fixed_Type};
    UmObject b = {.ob_refcnt = 1, .ob_type = &Fixed_Type};
    struct Case {
        int answer, result;
    };
    // Only the sign of the slot's answer survives: 7 becomes 1 and -5 becomes -1.
    const Case cases[] = {{7, 1}, {-5, -1}, {1, 1}, {0, 0}, {-1, -1}};
    for (const Case &c : cases) {
        fixed_answer = c.answer;
        EXPECT_EQ(UmObject_Compare(&a, &b), c.result) << c.answer;
        // A result of -1 also signals failure, so the error state must be checked to show that it
        // means less than here.
        EXPECT_EQ(um_take_error(), "") << c.answer;
    }
    // Rich comparison of a three-way type converts the outcome by operation.
    fixed_answer = -1;
    // The two arrays run in parallel. With a fixed answer of -1, a is less than b, so LT, LE and
    // NE are true and EQ, GT and GE are false.
    const int ops[] = {Um_LT, Um_LE, Um_EQ, Um_NE, Um_GT, Um_GE};
    const bool expect[] = {true, true, false, true, false, false};
    for (int i = 0; i < 6; ++i) {
        UmRef r(UmObject_RichCompare(&a, &b, ops[i]));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.get(), expect[i] ? Um_True : Um_False) << "op " << ops[i];
    }
}

TEST(Compare, IdentityAnswersEqualityWithoutCallingTheSlot) {
    UmObject o = {.ob_refcnt = 1, .ob_type = &Never_Type};
    // The slot would say False, so the 1 proves that identity was tested first. Containers that
    // search by equality can thus find an object that denies being equal to itself.
    EXPECT_EQ(UmObject_RichCompareBool(&o, &o, Um_EQ), 1);
    EXPECT_EQ(UmObject_RichCompareBool(&o, &o, Um_NE), 0);
    EXPECT_EQ(UmObject_RichCompareBool(&o, &o, Um_LT), 0) << "other operations call the slot";
    EXPECT_EQ(UmObject_Compare(&o, &o), 0);
}

TEST(Compare, DeepNestingHitsTheRecursionLimit) {
    // Two separate structures are needed, because comparing one list with itself would be settled
    // by identity without any descent.
    UmRef a(nested_list(5000));
    UmRef b(nested_list(5000));
    ASSERT_TRUE(a && b);
    int before = depth();
    EXPECT_EQ(UmObject_RichCompareBool(a.get(), b.get(), Um_EQ), -1);
    EXPECT_EQ(um_take_error(), "RuntimeError: maximum recursion depth exceeded in cmp");
    // For the three-way call -1 is also a valid answer, so the error text on the next line is what
    // shows the failure.
    EXPECT_EQ(UmObject_Compare(a.get(), b.get()), -1);
    EXPECT_EQ(um_take_error(), "RuntimeError: maximum recursion depth exceeded in cmp");
    // If a failing level did not restore the counter, later calls in this thread would reach the
    // limit too early.
    EXPECT_EQ(depth(), before);

    // Within the limit the same structures compare equal.
    UmRef c(nested_list(100));
    UmRef d(nested_list(100));
    EXPECT_EQ(UmObject_RichCompareBool(c.get(), d.get(), Um_EQ), 1);
}

TEST(Compare, MisuseIsReported) {
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_Compare(nullptr, one.get()), -1);
    // The message contains a source position, so moving the checked line in that source file
    // changes the expected text. The next check searches for the fixed part only.
    EXPECT_EQ(um_take_error(), "SystemError: Objects/object:762: bad argument to internal function");
    // The operation code 9 is outside the six known ones and is rejected even though both operands
    // are the same object.
    EXPECT_EQ(UmObject_RichCompare(one.get(), one.get(), 9), nullptr);
    EXPECT_NE(um_take_error().find("bad argument to internal function"), std::string::npos);
    int result = 5;
    EXPECT_EQ(UmObject_Cmp(one.get(), nullptr, &result), -1);
    EXPECT_EQ(um_take_error(), "SystemError: null argument to internal routine");
    // The status and the outcome travel separately here, and the output variable keeps its 5 when
    // the call fails.
    EXPECT_EQ(result, 5);
    EXPECT_EQ(UmObject_Cmp(one.get(), one.get(), &result), 0);
    EXPECT_EQ(result, 0);
}

// Text forms.

UmObject *repr_int(UmObject *) { return UmInt_FromLong(3); }

// Both text slots return the int 3, so the generic functions must check the type of what a slot
// hands back before passing it on.
UmTypeObject BadText_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "badtext",
    .tp_basicsize = sizeof(UmObject),
    .tp_repr = repr_int,
    .tp_str = repr_int,
};

TEST(Repr, ResultsMustBeStrings) {
    UmObject o = {.ob_refcnt = 1, .ob_type = &BadText_Type};
    EXPECT_EQ(UmObject_Repr(&o), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: __repr__ returned non-string (type int)");
    EXPECT_EQ(UmObject_Str(&o), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: __str__ returned non-string (type int)");
}

TEST(Repr, GenericFormsAndNull) {
    UmObject *c = counted_new();
    std::string r = um_repr(c);
    // The address differs from run to run, so only the fixed start and the closing bracket are
    // compared.
    EXPECT_EQ(r.rfind("<counted object at ", 0), 0u) << r;
    EXPECT_EQ(r.back(), '>');
    Um_DECREF(c);
    EXPECT_EQ(um_repr(nullptr), "<NULL>");

    UmRef s(UmString_FromString("text"));
    UmRef str(UmObject_Str(s.get()));
    EXPECT_EQ(str.get(), s.get()) << "an exact str is its own str";
    EXPECT_EQ(um_repr(s.get()), "'text'");
}

// The list is entered once and then met again as its own second item. The guard recognises it
// there and yields the ellipsis in place of another descent.
TEST(Repr, RecursiveListPrintsEllipsisAndLeavesNoGuard) {
    UmRef l(UmList_New(0));
    UmRef one(UmInt_FromLong(1));
    UmList_Append(l.get(), one.get());
    UmList_Append(l.get(), l.get());
    EXPECT_EQ(um_repr(l.get()), "[1, [...]]");
    // The objects being printed are kept in a list in the thread's dict. It has to be empty
    // afterwards, since a leftover entry would make a later repr of that object look recursive.
    UmObject *guard = UmDict_GetItemString(UmThreadState_GetDict(), "Um_Repr");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(UmList_GET_SIZE(guard), 0);
    // Break the cycle for the collector-free release.
    UmList_SetSlice(l.get(), 0, 2, nullptr);
}

TEST(Repr, GuardEnterAndLeave) {
    UmObject *c = counted_new();
    EXPECT_EQ(Um_ReprEnter(c), 0);
    // The second entry reports 1 and adds no further record, which is why a single leave is enough
    // for the next entry to answer 0 again.
    EXPECT_EQ(Um_ReprEnter(c), 1);
    Um_ReprLeave(c);
    EXPECT_EQ(Um_ReprEnter(c), 0) << "the entry is gone after leaving";
    Um_ReprLeave(c);
    Um_DECREF(c);
}

TEST(Repr, DeepNestingFailsCleanly) {
    UmRef deep(nested_list(100000));
    ASSERT_TRUE(deep);
    int before = depth();
    // The failure happens far down, so each list on the way must leave both the recursion counter
    // and the guard. The checks at the end cover both for repr, str and print together.
    EXPECT_EQ(UmObject_Repr(deep.get()), nullptr);
    EXPECT_EQ(um_take_error(),
              "RuntimeError: maximum recursion depth exceeded while getting the repr of an object");
    EXPECT_EQ(UmObject_Str(deep.get()), nullptr);
    EXPECT_NE(um_take_error().find("maximum recursion depth exceeded"), std::string::npos);

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(UmObject_Print(deep.get(), f, 0), -1);
    EXPECT_NE(um_take_error().find("maximum recursion depth exceeded"), std::string::npos);
    fclose(f);
    EXPECT_EQ(depth(), before);
    UmObject *guard = UmDict_GetItemString(UmThreadState_GetDict(), "Um_Repr");
    // The guard list may not have been created in this thread, and its absence is as good as an
    // empty one.
    if (guard != nullptr) {
        EXPECT_EQ(UmList_GET_SIZE(guard), 0);
    }
}

// The text goes through a temporary file because printing writes to a FILE. A failed print returns
// its error in angle brackets, so a mismatch in a test shows the cause.
std::string printed(UmObject *o, int flags) {
    FILE *f = tmpfile();
    if (f == nullptr)
        return "<no file>";
    int rc = UmObject_Print(o, f, flags);
    std::string out;
    // C requires a repositioning call between writing to a stream and reading from it, and the
    // reading has to start at the beginning.
    rewind(f);
    // An int is needed so that EOF stays distinct from every character value.
    int ch;
    while ((ch = fgetc(f)) != EOF)
        out += (char)ch;
    fclose(f);
    return rc == 0 ? out : "<error " + um_take_error() + ">";
}

TEST(Print, ReprAndStrForms) {
    UmRef s(UmString_FromString("a"));
    EXPECT_EQ(printed(s.get(), 0), "'a'");
    EXPECT_EQ(printed(s.get(), UM_PRINT_RAW), "a");
    EXPECT_EQ(printed(Um_None, 0), "None");
    // A null object prints as <nil>, while the repr of null is <NULL>.
    EXPECT_EQ(printed(nullptr, 0), "<nil>");
    UmRef l(nested_list(3));
    // The helper wraps an empty list three times, so a depth of 3 gives four pairs of brackets.
    EXPECT_EQ(printed(l.get(), 0), "[[[[]]]]");
}

}  // namespace
