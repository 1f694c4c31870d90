// The sequence built-ins: range, xrange, min, max, sum, sorted, zip, map,
// filter, reduce and apply over lists, tuples, strings, iterators and
// classic instances.
#include "fixtures.h"

using namespace fixtures;

namespace {

// Each row gives a built-in, its argument tuple and the expected repr; a leading "!" stands for an
// exception with its type and message. The end is excluded in both directions: range(5, 1, -2)
// yields 5 and 3, and the next value, 1, equals the end and is left out.
TEST(Range, IntegerForms) {
    // The argument tuples are all built while the array is initialised, before the first row runs.
    // A row therefore can't rely on the effect of an earlier one, and a row that needs an iterator
    // has to build its own.
    CallCase cases[] = {
        {"range", tup(I(0)), "[]"},
        {"range", tup(I(4)), "[0, 1, 2, 3]"},
        {"range", tup(I(-3)), "[]"},
        {"range", tup(I(5), I(1)), "[]"},
        {"range", tup(I(2), I(5)), "[2, 3, 4]"},
        {"range", tup(I(5), I(1), I(-2)), "[5, 3]"},
        {"range", tup(I(0), I(10), I(3)), "[0, 3, 6, 9]"},
        {"range", tup(I(1), I(2), I(0)), "!ValueError: range() step argument must not be zero"},
        // Values next to the ends of the native range, and the most negative
        // step, which has no positive counterpart.
        {"range", tup(I(2147483645), I(2147483647)), "[2147483645, 2147483646]"},
        {"range", tup(I(-2147483647 - 1), I(-2147483647 + 1)), "[-2147483648, -2147483647]"},
        {"range", tup(I(2147483647), I(-2147483647 - 1), I(-2147483647 - 1)), "[2147483647, -1]"},
        {"range", tup(I(0), I(1), I(-2147483647 - 1)), "[]"},
        {"range", tup(I(-2147483647 - 1), I(2147483647)),
         "!OverflowError: range() result has too many items"},
        // Longs that fit give ints; bools count as ints.
        {"range", tup(Lng("1"), Lng("3")), "[1, 2]"},
        {"range", tup(Um_True, I(3)), "[1, 2]"},
        {"range", tup(), "!TypeError: range expected at least 1 arguments, got 0"},
        {"range", tup(I(1), I(2), I(3), I(4)), "!TypeError: range expected at most 3 arguments, got 4"},
    };
    RUN(cases);
}

// One bound outside the native range is enough to select the long form. With start 1 and step
// 549755813888 the items are 1 and 549755813889; the next would be 1099511627777, past the end
// 1099511627776, so the list stops at two. The argument errors name the role and not the position:
// a lone argument is the end, while the first of two is the start.
TEST(Range, LongForm) {
    CallCase cases[] = {
        {"range", tup(Lng("1099511627776"), Lng("1099511627778")),
         "[1099511627776L, 1099511627777L]"},
        {"range", tup(Lng("1099511627776"), Lng("1099511627773"), I(-1)),
         "[1099511627776L, 1099511627775L, 1099511627774L]"},
        // Every item of the long form is a long, even the small ones.
        {"range", tup(I(1), Lng("1099511627776"), Lng("549755813888")), "[1L, 549755813889L]"},
        {"range", tup(Lng("1099511627776"), I(0)), "[]"},
        {"range", tup(I(0), Lng("10000000000")), "!OverflowError: range() result has too many items"},
        {"range", tup(I(0), Lng("1099511627776"), I(0)),
         "!ValueError: range() step argument must not be zero"},
        {"range", tup(S("a")), "!TypeError: range() integer end argument expected, got str."},
        {"range", tup(S("a"), I(2)), "!TypeError: range() integer start argument expected, got str."},
        {"range", tup(I(1), I(2), S("x")),
         "!TypeError: range() integer step argument expected, got str."},
    };
    RUN(cases);
}

// Truncation, not rounding, decides the bounds: 1.7 becomes an end of 1 and leaves only 0, where
// rounding to 2 would give [0, 1].
TEST(Range, FloatIsTruncatedAfterAWarning) {
    // The warning goes to standard error without a warnings module.
    EXPECT_EQ(rep(call("range", F(1.7))), "[0]");
    // The bounds become 1 and 4, so the items are 1, 2 and 3.
    EXPECT_EQ(rep(call("range", F(1.5), F(4.2))), "[1, 2, 3]");
}

// The repr shows the call and not the items, which tells the lazy object from the list that range
// returns. The trailing arguments appear only when they were needed: xrange(5) is not spelled out
// as xrange(0, 5, 1).
TEST(Range, XrangeIsTheLazyType) {
    EXPECT_EQ(rep(call("xrange", I(5))), "xrange(5)");
    EXPECT_EQ(rep(call("xrange", I(1), I(10), I(3))), "xrange(1, 10, 3)");
    // The object is kept in a variable so that list and len look at the same one. Its items are 1,
    // 4 and 7; the next, 10, equals the end, hence a length of 3.
    UmRef x(call("xrange", I(1), I(10), I(3)));
    EXPECT_EQ(rep(call("list", x)), "[1, 4, 7]");
    EXPECT_EQ(rep(call("len", x)), "3");
    // The wording differs from the zero-step error of range, so the two messages can't be shared.
    EXPECT_EQ(rep(call("xrange", I(1), I(2), I(0))), "!ValueError: xrange() arg 3 must not be zero");
}

// A single argument is walked as a sequence, while several arguments are compared with each other.
// That is why max(5) fails as a non-sequence but min(3, 1, 2) gives 1.
TEST(MinMax, OverSequencesIteratorsAndArguments) {
    // The rows with equal items rely on the repr to show which one was returned: max(1, 2, 2.0)
    // must print 2 and not 2.0. In the last row the sequence fails partway, and the error has to
    // come through in place of the largest item seen so far.
    CallCase cases[] = {
        {"min", tup(lst(I(3), I(1), I(2))), "1"},
        {"max", tup(lst(I(3), I(1), I(2))), "3"},
        {"min", tup(tup(I(4), I(-4))), "-4"},
        {"max", tup(S("bca")), "'c'"},
        {"min", tup(call("iter", lst(I(5), I(2), I(8)))), "2"},
        {"max", tup(seq(3)), "20"},
        {"min", tup(I(3), I(1), I(2)), "1"},
        // The first of equal items wins.
        {"max", tup(I(1), I(2), F(2.0)), "2"},
        {"min", tup(F(2.0), I(2), I(3)), "2.0"},
        {"min", tup(lst()), "!ValueError: min() arg is an empty sequence"},
        {"max", tup(S("")), "!ValueError: max() arg is an empty sequence"},
        {"min", tup(), "!TypeError: min expected 1 arguments, got 0"},
        {"max", tup(I(5)), "!TypeError: iteration over non-sequence"},
        {"max", tup(seq(3, I(3).get(), I(1).get())), "!ValueError: bad item"},
    };
    RUN(cases);
}

// Two separate arguments take the route without iteration, so the error here comes from the
// comparison itself. It must reach the caller and not be read as "not greater", which would return
// the first argument.
TEST(MinMax, ComparisonErrorsStopTheWalk) {
    UmRef a(UmComplex_FromDoubles(1, 1)), b(UmComplex_FromDoubles(2, 2));
    EXPECT_EQ(rep(call("max", a, b)),
              "!TypeError: no ordering relation is defined for complex numbers");
}

// The start value is the left operand of the first addition and defaults to 0, which is also the
// result for an empty list. Lists can be summed only because a list is passed as the start: [] +
// [1] + [2] gives [1, 2].
TEST(Sum, StartsAndItemTypes) {
    // The string start is refused even when there is nothing to add, as the row with an empty list
    // and u"" shows. For sum(5, "") the iteration error wins, so the first argument is checked
    // before the start. In the row with 1 and "a" the running total is already the int 1 when "a"
    // is reached, which is why the message names 'int' first.
    CallCase cases[] = {
        {"sum", tup(lst()), "0"},
        {"sum", tup(lst(F(1.5), I(2))), "3.5"},
        {"sum", tup(tup(I(1), I(2)), I(10)), "13"},
        {"sum", tup(seq(3)), "30"},
        {"sum", tup(call("iter", lst(I(1), Lng("5")))), "6L"},
        {"sum", tup(lst(lst(I(1)), lst(I(2))), lst()), "[1, 2]"},
        {"sum", tup(lst(S("a")), S("")), "!TypeError: sum() can't sum strings [use ''.join(seq) instead]"},
        {"sum", tup(lst(), U("")), "!TypeError: sum() can't sum strings [use ''.join(seq) instead]"},
        {"sum", tup(lst(I(1), S("a"))), "!TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
        {"sum", tup(I(5), S("")), "!TypeError: iteration over non-sequence"},
        {"sum", tup(), "!TypeError: sum expected at least 1 arguments, got 0"},
    };
    RUN(cases);
}

// Any iterable will do as input: the list, the str and the iterator below all come back as new
// lists.
TEST(Sorted, CopiesAndPassesTheRestToSort) {
    UmRef src(lst(I(3), I(1), I(2)));
    // The source is held separately so that its order can be checked after the call; sorting it in
    // place would show up there as [1, 2, 3].
    UmRef out(call("sorted", src));
    EXPECT_EQ(rep(out), "[1, 2, 3]");
    EXPECT_EQ(um_repr(src.get()), "[3, 1, 2]");
    EXPECT_EQ(rep(call("sorted", S("cab"))), "['a', 'b', 'c']");
    EXPECT_EQ(rep(call("sorted", call("iter", tup(I(2), I(1))))), "[1, 2]");

    // Keywords need call_args, which takes a ready argument tuple and a dict; the call helper used
    // above passes positional arguments only.
    UmRef args(tup(lst(I(3), I(1), I(2))));
    UmRef kw(dict_of({{"reverse", Um_True}}));
    EXPECT_EQ(rep(call_args("sorted", args.get(), kw.get())), "[3, 2, 1]");
    UmRef bylen(dict_of({{"key", builtin("len")}}));
    UmRef words(tup(lst(S("ccc"), S("a"), S("bb"))));
    EXPECT_EQ(rep(call_args("sorted", words.get(), bylen.get())), "['a', 'bb', 'ccc']");

    // "iterable" names the first argument and goes on to sort, which
    // refuses it.
    UmRef none(UmTuple_New(0));
    UmRef it(dict_of({{"iterable", lst(I(1)).get()}}));
    std::string err = rep(call_args("sorted", none.get(), it.get()));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Just the exception type and the refused name are fixed, because the rest of the wording
    // belongs to sort.
    EXPECT_EQ(err.rfind("!TypeError: ", 0), 0u) << err;
    EXPECT_NE(err.find("iterable"), std::string::npos) << err;
    EXPECT_EQ(rep(call("sorted", I(1))), "!TypeError: iteration over non-sequence");
}

// The shortest input ends the result: two items from seq(2) against three letters give two pairs.
// zip([], 5) still complains about argument #2, so every argument must yield an iterator before
// the empty first one can end the walk. Argument numbers in the messages start at 1.
TEST(Zip, LengthsAndErrors) {
    CallCase cases[] = {
        {"zip", tup(), "[]"},
        {"zip", tup(lst(I(1), I(2)), lst(I(3))), "[(1, 3)]"},
        {"zip", tup(S("ab"), tup(I(1), I(2), I(3))), "[('a', 1), ('b', 2)]"},
        {"zip", tup(seq(2), call("iter", lst(S("x"), S("y"), S("z")))), "[(0, 'x'), (10, 'y')]"},
        {"zip", tup(lst(I(1))), "[(1,)]"},
        {"zip", tup(I(5)), "!TypeError: zip argument #1 must support iteration"},
        {"zip", tup(lst(), I(5)), "!TypeError: zip argument #2 must support iteration"},
        {"zip", tup(lst(I(1), I(2)), seq(3, I(3).get(), I(1).get())), "!ValueError: bad item"},
    };
    RUN(cases);
}

// The length is only a hint for the size of the result; the items actually delivered decide what
// it holds.
TEST(Zip, GuessesThatAreWrongOrMissing) {
    // A length that cannot be had falls back to a guess of 10; more items
    // are appended, fewer trimmed; a length that lies either way too.
    EXPECT_EQ(rep(call("zip", seq(12, Um_None))),
              "[(0,), (10,), (20,), (30,), (40,), (50,), (60,), (70,), (80,), (90,), (100,), "
              "(110,)]");
    // Two items against the guess of 10 leave eight unused places, which must not show up in the
    // list.
    EXPECT_EQ(rep(call("zip", seq(2, Um_None))), "[(0,), (10,)]");
    // A reported length of 1 with three real items means that the last two have to be appended.
    EXPECT_EQ(rep(call("zip", seq(3, I(1).get()))), "[(0,), (10,), (20,)]");
    // A reported length of 50 with two real items is the opposite case: the 48 spare places are
    // cut off.
    EXPECT_EQ(rep(call("zip", seq(2, I(50).get()))), "[(0,), (10,)]");
}

// With None as the function, one sequence gives its items as they are and several give tuples. The
// longest sequence sets the number of results and shorter ones are filled up with None, as in (2,
// None).
TEST(Map, NoneAndFunctions) {
    // The padding reaches a real function too: add is called with None and 2 once the first list
    // has run out, hence the 'NoneType' and 'int' error. The function counts as argument 1 in the
    // messages, so the first sequence is argument 2.
    CallCase cases[] = {
        {"map", tup(None(), lst(I(1), I(2)), lst(I(3))), "[(1, 3), (2, None)]"},
        {"map", tup(None(), S("ab")), "['a', 'b']"},
        {"map", tup(None(), call("iter", tup(I(1), I(2)))), "[1, 2]"},
        {"map", tup(add(), lst(I(1), I(2)), tup(I(10), I(20))), "[11, 22]"},
        {"map", tup(neg(), seq(3)), "[0, -10, -20]"},
        {"map", tup(neg(), seq(10, Um_None)), "[0, -10, -20, -30, -40, -50, -60, -70, -80, -90]"},
        {"map", tup(neg(), seq(3, I(1).get())), "[0, -10, -20]"},
        {"map", tup(neg(), lst()), "[]"},
        {"map", tup(add(), lst(I(1)), lst(I(1), I(2))),
         "!TypeError: unsupported operand type(s) for +: 'NoneType' and 'int'"},
        {"map", tup(neg()), "!TypeError: map() requires at least two args"},
        {"map", tup(neg(), I(5)), "!TypeError: argument 2 to map() must support iteration"},
        {"map", tup(None(), lst(), I(5)), "!TypeError: argument 3 to map() must support iteration"},
        {"map", tup(neg(), seq(3, I(3).get(), I(2).get())), "!ValueError: bad item"},
        {"map", tup(fail(), lst(I(1))), "!RuntimeError: called"},
    };
    RUN(cases);
}

// With None as the function, an exact str or unicode comes back as the very same object. The test
// compares pointers because the repr of a copy would look the same.
TEST(Filter, ResultFollowsTheSequenceType) {
    UmRef abc(S("abc"));
    UmRef same(call("filter", None(), abc));
    EXPECT_EQ(same.get(), abc.get());
    UmRef uabc(U("abc"));
    UmRef usame(call("filter", None(), uabc));
    EXPECT_EQ(usame.get(), uabc.get());
    UmRef empty(UmTuple_New(0));
    UmRef esame(call("filter", None(), empty));
    EXPECT_EQ(esame.get(), empty.get());

    // A str, unicode or tuple gives a result of its own type, even when nothing is left, as with
    // "bbb". Other inputs, such as iterators and instances, give a list. The fail() rows repeat
    // the same error for a str, a tuple and a list, since the result is built differently for each
    // type.
    CallCase cases[] = {
        {"filter", tup(None(), tup(I(0), I(1), I(2))), "(1, 2)"},
        {"filter", tup(None(), lst(I(0), S(""), I(3))), "[3]"},
        {"filter", tup(not_b(), S("abcb")), "'ac'"},
        {"filter", tup(not_b(), S("bbb")), "''"},
        {"filter", tup(not_b(), U("abc")), "u'ac'"},
        {"filter", tup(not_b(), tup(S("a"), S("b"))), "('a',)"},
        {"filter", tup(builtin("bool"), lst(I(0), I(1), I(2))), "[1, 2]"},
        {"filter", tup(None(), seq(3)), "[10, 20]"},
        {"filter", tup(None(), seq(12, Um_None)), "[10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110]"},
        {"filter", tup(None(), call("iter", lst(I(0), I(7)))), "[7]"},
        {"filter", tup(None(), I(5)), "!TypeError: iteration over non-sequence"},
        {"filter", tup(fail(), S("ab")), "!RuntimeError: called"},
        {"filter", tup(fail(), tup(I(1))), "!RuntimeError: called"},
        {"filter", tup(fail(), lst(I(1))), "!RuntimeError: called"},
        {"filter", tup(None(), seq(3, I(3).get(), I(1).get())), "!ValueError: bad item"},
        {"filter", tup(None()), "!TypeError: filter expected 2 arguments, got 1"},
    };
    RUN(cases);
}

// __getitem__ of the str and unicode subclasses below: every item is "xy"
// (or u"xy"), or the int 7 for the "Bad" classes.
UmObject *item_xy(UmObject *, UmObject *) { return UmString_FromString("xy"); }
UmObject *item_uxy(UmObject *, UmObject *) { return UmUnicode_DecodeASCII("xy", 2, nullptr); }
// The index is ignored, so these functions never signal an end by themselves. The walk has to stop
// at the length of the underlying string: "abc" takes three steps whatever the items are.
UmObject *item_int(UmObject *, UmObject *) { return UmInt_FromLong(7); }

// Builds the class by calling type(name, (base,), namespace). The parentheses in the format
// "s(O)O" make the one-element tuple of bases. A failed call gives an empty reference with the
// error still pending, so a caller can test the result and print the error.
UmRef subclass_with_getitem(const char *name, UmTypeObject *base, UmCFunction getitem) {
    UmRef ns(dict_of({{"__getitem__", cfunc("__getitem__", getitem).get()}}));
    return UmRef(UmObject_CallFunction((UmObject *)&UmType_Type, "s(O)O", name, (UmObject *)base,
                                       ns.get()));
}

// The items are fetched through the overriding __getitem__ and not read from the string's own
// storage, so both the length and the type of the result depend on what that method returns.
TEST(Filter, SubclassesGoThroughTheirItems) {
    // Items longer than one unit grow the result.
    UmRef XS(subclass_with_getitem("XS", &UmString_Type, item_xy));
    ASSERT_TRUE(XS) << um_take_error();
    // Three steps of two characters give six, twice the length of the source, so a buffer sized
    // after the source would be too small.
    UmRef xs(make(XS.get(), S("abc")));
    EXPECT_EQ(rep(call("filter", None(), xs)), "'xyxyxy'");
    UmRef XU(subclass_with_getitem("XU", &UmUnicode_Type, item_uxy));
    UmRef xu(make(XU.get(), U("abcd")));
    EXPECT_EQ(rep(call("filter", None(), xu)), "u'xyxyxyxy'");

    // An int can't become part of a str, so the item type is checked even with None as the
    // function, where no call is made on the item.
    UmRef BS(subclass_with_getitem("BS", &UmString_Type, item_int));
    UmRef bs(make(BS.get(), S("ab")));
    EXPECT_EQ(rep(call("filter", None(), bs)),
              "!TypeError: can't filter str to str: __getitem__ returned different type");
    UmRef BU(subclass_with_getitem("BU", &UmUnicode_Type, item_int));
    UmRef bu(make(BU.get(), U("ab")));
    EXPECT_EQ(rep(call("filter", None(), bu)),
              "!TypeError: can't filter unicode to unicode: __getitem__ returned different type");

    // A plain subclass keeps its items, but the result is a new exact object.
    UmRef PS(subtype("PS", &UmString_Type));
    UmRef ps(make(PS.get(), S("ab")));
    UmRef r(call("filter", None(), ps));
    EXPECT_EQ(rep(r), "'ab'");
    // The repr alone can't tell a subclass instance from an exact str, so the type is checked as
    // well.
    EXPECT_TRUE(UmString_CheckExact(r.get()));
    UmRef PT(subtype("PT", &UmTuple_Type));
    // Even an empty instance of a subclass must not be handed back as it is, unlike the exact
    // empty tuple in the test above.
    UmRef pt(make(PT.get(), tup()));
    UmRef rt(call("filter", None(), pt));
    EXPECT_EQ(rep(rt), "()");
    EXPECT_TRUE(UmTuple_CheckExact(rt.get()));
}

// The function stores the argument tuple of each call. If one tuple were refilled for the next
// call while the function still held it, earlier entries in the list would change to later items.
TEST(Filter, AFunctionThatKeepsItsArgumentsSeesThemWhole) {
    // A null value deletes the slice, here the whole list. The list is shared with the reduce test
    // below, so entries left by another test would break the comparison.
    UmList_SetSlice(kept_list(), 0, UmList_GET_SIZE(kept_list()), nullptr);
    EXPECT_EQ(rep(call("filter", keep(), lst(I(1), I(2), I(3)))), "[1, 2, 3]");
    EXPECT_EQ(rep(call("filter", keep(), tup(S("a"), S("b")))), "('a', 'b')");
    // Both filter calls add to the same list: three tuples from the list and two from the tuple,
    // in call order.
    EXPECT_EQ(um_repr(kept_list()), "[(1,), (2,), (3,), ('a',), ('b',)]");
    // Empties the list again, which also lets go of the stored tuples.
    UmList_SetSlice(kept_list(), 0, UmList_GET_SIZE(kept_list()), nullptr);
}

// The function is called only when there are two values to combine. The fail() rows rely on this:
// [5] alone gives 5, and an empty list with the start value 7 gives 7, both without a call. With a
// start value the sum is 5 + 0 + 10 + 20 = 35.
TEST(Reduce, AccumulatesLeftToRight) {
    CallCase cases[] = {
        {"reduce", tup(add(), lst(I(1), I(2), I(3))), "6"},
        {"reduce", tup(add(), S("abc")), "'abc'"},
        {"reduce", tup(add(), seq(3), I(5)), "35"},
        {"reduce", tup(add(), call("iter", lst(I(1), I(2)))), "3"},
        {"reduce", tup(fail(), lst(I(5))), "5"},
        {"reduce", tup(fail(), lst(), I(7)), "7"},
        {"reduce", tup(add(), lst()), "!TypeError: reduce() of empty sequence with no initial value"},
        {"reduce", tup(add(), I(5)), "!TypeError: reduce() arg 2 must support iteration"},
        {"reduce", tup(fail(), lst(I(1), I(2))), "!RuntimeError: called"},
        {"reduce", tup(add(), seq(3, I(3).get(), I(2).get())), "!ValueError: bad item"},
    };
    RUN(cases);
}

TEST(Reduce, AFunctionThatKeepsItsArgumentsSeesThemWhole) {
    UmList_SetSlice(kept_list(), 0, UmList_GET_SIZE(kept_list()), nullptr);
    // The function returns True each time, so True is both the running value after the first call
    // and the final result.
    EXPECT_EQ(rep(call("reduce", keep(), lst(I(1), I(2), I(3)))), "True");
    // The second entry pairs the first call's result with the next item. A reused argument tuple
    // would show (True, 3) twice.
    EXPECT_EQ(um_repr(kept_list()), "[(1, 2), (True, 3)]");
    UmList_SetSlice(kept_list(), 0, UmList_GET_SIZE(kept_list()), nullptr);
}

// The echo function returns the positional tuple and the keyword dict it was given, or None where
// no keywords were passed. A str is accepted as a sequence and spread into its characters. The
// rows for the third argument pass an empty tuple as the second, since the position can't be
// skipped.
TEST(Apply, ArgumentsAndKeywords) {
    UmRef kw(dict_of({{"a", I(1).get()}}));
    CallCase cases[] = {
        {"apply", tup(echo()), "((), None)"},
        {"apply", tup(echo(), lst(I(1), I(2))), "((1, 2), None)"},
        {"apply", tup(echo(), S("ab")), "(('a', 'b'), None)"},
        {"apply", tup(echo(), tup(), kw), "((), {'a': 1})"},
        {"apply", tup(echo(), I(5)), "!TypeError: apply() arg 2 expected sequence, found int"},
        {"apply", tup(echo(), tup(), I(5)), "!TypeError: apply() arg 3 expected dictionary, found int"},
        {"apply", tup(), "!TypeError: apply expected at least 1 arguments, got 0"},
    };
    RUN(cases);
}

}  // namespace
