// xrange: construction and its limits, repr, length, indexing, iteration
// both ways.
#include "num_support.h"

namespace {

// The caller owns the result, which is null with an error pending when construction fails. raw
// holds borrowed pointers only, so owned must keep the argument objects alive until the call has
// returned.
UmObject *xrange(std::vector<long> args) {
    std::vector<UmRef> owned;
    std::vector<UmObject *> raw;
    for (long a : args) {
        owned.push_back(num_int(a));
        raw.push_back(owned.back().get());
    }
    return num_call((UmObject *)&UmRange_Type, raw);
}

// The values an iterator yields, as text.
std::string drain(UmObject *it) {
    // The "!" keeps error text from being mistaken for a list of values.
    if (it == nullptr)
        return "!" + um_take_error();
    std::string out;
    // Null means either the end or a failure, so the pending error is checked after the loop. The
    // reference to the iterator is used up here.
    while (UmObject *v = UmIter_Next(it)) {
        out += (out.empty() ? "" : ",") + um_repr(v);
        Um_DECREF(v);
    }
    Um_DECREF(it);
    return UmErr_Occurred() ? "!" + um_take_error() : out;
}

TEST(XRange, ConstructionReprAndValues) {
    // repr shows the stop as start + len * step, not the stop that was passed: 0, 10, 3 has 4
    // items, so it prints 0 + 4 * 3 = 12. The last row prints 2147483647 - 2 * 2147483648 =
    // -2147483649, which no longer fits a 32-bit long. The limit rows expect a long of that width.
    struct Case {
        std::vector<long> args;
        const char *repr;
        const char *values;
        int len;
    } cases[] = {
        {{5}, "xrange(5)", "0,1,2,3,4", 5},
        {{1, 5}, "xrange(1, 5)", "1,2,3,4", 4},
        {{0, 10, 3}, "xrange(0, 12, 3)", "0,3,6,9", 4},
        {{10, 0, -3}, "xrange(10, -2, -3)", "10,7,4,1", 4},
        {{5, 1}, "xrange(5, 5)", "", 0},
        {{1, 5, -1}, "xrange(1, 1, -1)", "", 0},
        {{-3}, "xrange(0)", "", 0},
        {{LONG_MAX - 2, LONG_MAX}, "xrange(2147483645, 2147483647)", "2147483645,2147483646", 2},
        {{LONG_MIN, LONG_MIN + 3, 2}, "xrange(-2147483648, -2147483644, 2)",
         "-2147483648,-2147483646", 2},
        {{LONG_MAX, LONG_MIN, LONG_MIN}, "xrange(2147483647, -2147483649, -2147483648)",
         "2147483647,-1", 2},
    };
    for (const Case &c : cases) {
        UmRef r(xrange(c.args));
        ASSERT_TRUE(r) << c.repr << ": " << um_take_error();
        EXPECT_EQ(res_str(UmObject_Repr(r.get())), c.repr);
        EXPECT_EQ(drain(UmObject_GetIter(r.get())), c.values) << c.repr;
        EXPECT_EQ(UmObject_Size(r.get()), c.len) << c.repr;
    }
    UmRef full(xrange({0, LONG_MAX}));
    ASSERT_TRUE(full);
    EXPECT_EQ(UmObject_Size(full.get()), LONG_MAX);
    EXPECT_EQ(res(UmSequence_GetItem(full.get(), LONG_MAX - 1)), "2147483646");
}

TEST(XRange, Errors) {
    // This span would hold 2^32 - 1 items, more than a length can express.
    EXPECT_EQ(res(xrange({LONG_MIN, LONG_MAX})),
              "!OverflowError: xrange() result has too many items");
    EXPECT_EQ(res(xrange({1, 2, 0})), "!ValueError: xrange() arg 3 must not be zero");
    UmRef s = num_str("a");
    EXPECT_EQ(res(num_call((UmObject *)&UmRange_Type, {s.get()})).substr(0, 11), "!TypeError:");
    EXPECT_EQ(res(num_call((UmObject *)&UmRange_Type, {})).substr(0, 11), "!TypeError:");
    EXPECT_EQ(res(UmRange_New(0, 3, 1, 2)),
              "!ValueError: UmRange_New's 'repetitions' argument must be 1");
    // The arguments are start, length, step and repetitions. The last item would be LONG_MAX - 5 +
    // 2 * 3, one past LONG_MAX. With length 0 the start and step are dropped from the result.
    EXPECT_EQ(res(UmRange_New(LONG_MAX - 5, 3, 3, 1)), "!OverflowError: integer addition");
    EXPECT_EQ(res(UmRange_New(5, 0, 7, 1)), "xrange(0)");
    EXPECT_EQ(res(UmRange_New(2, 3, 2, 1)), "xrange(2, 8, 2)");
}

TEST(XRange, IndexingAndReverse) {
    UmRef r(xrange({3}));
    EXPECT_EQ(res(UmSequence_GetItem(r.get(), -1)), "2");
    EXPECT_EQ(res(UmSequence_GetItem(r.get(), 0)), "0");
    EXPECT_EQ(res(UmSequence_GetItem(r.get(), 3)), "!IndexError: xrange object index out of range");
    // Adding the length once gives -4 + 3 = -1, which is still out of range.
    EXPECT_EQ(res(UmSequence_GetItem(r.get(), -4)), "!IndexError: xrange object index out of range");

    UmRef r2(xrange({1, 10, 3}));
    EXPECT_EQ(drain(UmObject_CallMethod(r2.get(), "__reversed__", nullptr)), "7,4,1");
    UmRef rev(num_call((UmObject *)&UmReversed_Type, {r2.get()}));
    // drain drops the reference it is given, so rev has to release its own.
    EXPECT_EQ(drain(rev.release()), "7,4,1");
    UmRef empty(xrange({0}));
    EXPECT_EQ(drain(UmObject_CallMethod(empty.get(), "__reversed__", nullptr)), "");

    // The iterator knows how many values remain.
    UmRef it(UmObject_GetIter(r2.get()));
    EXPECT_EQ(UmObject_Size(it.get()), 3);
    UmRef first(UmIter_Next(it.get()));
    EXPECT_EQ(UmObject_Size(it.get()), 2);
    EXPECT_EQ(UmObject_GetIter(it.get()), it.get());
    // UmObject_GetIter returned a second reference to the same iterator, which is given back here.
    Um_DECREF(it.get());
}

}  // namespace
