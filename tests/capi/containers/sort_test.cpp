// list.sort: results against std::stable_sort on the same values for the
// input shapes that exercise runs, binary insertion and galloping; key,
// reverse and cmp handling; comparison code that fails or mutates.
#include <algorithm>
#include <random>

#include "helpers.hpp"

namespace {

// Builds a keyword dict and returns it as a new reference. The callers keep ownership of the
// values they pass in.
UmObject *kwargs(std::initializer_list<std::pair<const char *, UmObject *>> items) {
    UmObject *d = UmDict_New();
    for (auto &kv : items)
        UmDict_SetItemString(d, kv.first, kv.second);
    return d;
}

// Calls list.sort(**kw); the result reference, null on error.
UmObject *sort_with(UmObject *list, UmObject *kw) {
    // Goes through attribute lookup and a real call, so that the parsing of cmp, key and reverse
    // is tested too; UmList_Sort takes the list alone. The sort happens in place, and the result
    // only signals success.
    UmRef meth(UmObject_GetAttrString(list, "sort"));
    if (!meth)
        return nullptr;
    UmRef args(UmTuple_New(0));
    return UmObject_Call(meth.get(), args.get(), kw);
}

// Fills n values of the named shape, with any unknown name giving sawtooth. There the run length
// is 1 + (i / 1000) % 97: the first thousand items are all 0, the next thousand go 0, 1, 0, 1, and
// from 2000 on the runs have three items. For n = 0 the result is empty.
std::vector<long> make_input(const std::string &shape, int n, std::mt19937 &rng) {
    std::vector<long> v(n);
    for (int i = 0; i < n; i++) {
        if (shape == "random")
            v[i] = (long)(rng() % 2000000000);
        else if (shape == "sorted")
            v[i] = i;
        else if (shape == "reversed")
            v[i] = n - i;
        else if (shape == "duplicates")
            v[i] = (long)(rng() % 7);
        else  // sawtooth: ascending runs of varied length
            v[i] = i % (1 + (i / 1000) % 97);
    }
    return v;
}

TEST(Sort, MatchesStableSortOnManyShapes) {
    // One generator serves the whole double loop, so the values in a case depend on the shapes and
    // sizes before it; reordering them changes the inputs.
    std::mt19937 rng(99);
    for (const char *shape : {"random", "sorted", "reversed", "duplicates", "sawtooth"}) {
        for (int n : {0, 1, 2, 63, 64, 65, 1000, 70000, 1000000}) {
            std::vector<long> v = make_input(shape, n, rng);
            UmRef l(int_list(v));
            ASSERT_EQ(UmList_Sort(l.get()), 0) << shape << " " << n;
            // Equal ints cannot be told apart, so this checks the order of the values only;
            // stability is covered by the next test.
            std::stable_sort(v.begin(), v.end());
            ASSERT_EQ(to_longs(l.get()), v) << shape << " " << n;
        }
    }
}

// Items are (key, original position) pairs sorted by key only: equal keys
// must keep their input order, also with reverse=True.
TEST(Sort, StableUnderKeyAndReverse) {
    std::mt19937 rng(5);
    const int n = 20000;
    std::vector<std::pair<long, long>> model;
    UmRef l(UmList_New(0));
    for (long i = 0; i < n; i++) {
        // 20000 items share 50 keys, about 400 items to a key, so a sort that swapped equal keys
        // would hardly go unnoticed.
        long key = (long)(rng() % 50);
        model.emplace_back(key, i);
        UmList_Append(l.get(), UmRef(int_tuple({key, i})).get());
    }
    int key_calls = 0;
    UmRef keyfn(make_callable([&](UmObject *args) -> UmObject * {
        key_calls++;
        UmObject *item = UmTuple_GET_ITEM(args, 0);
        UmObject *k = UmTuple_GET_ITEM(item, 0);
        // The key is borrowed from the pair, but a callable has to return a reference of its own.
        Um_INCREF(k);
        return k;
    }));
    for (bool reverse : {false, true}) {
        key_calls = 0;
        UmRef kw(kwargs({{"key", keyfn.get()}, {"reverse", reverse ? Um_True : Um_False}}));
        UmRef r(sort_with(l.get(), kw.get()));
        ASSERT_TRUE(r) << um_take_error();
        // Keys are computed once per item up front and not again for each comparison.
        EXPECT_EQ(key_calls, n);
        auto expect = model;
        // Reverse must not turn equal keys around: (3, 0) stays ahead of (3, 5). The model
        // therefore sorts stably by "greater" instead of reversing an ascending result.
        if (reverse)
            std::stable_sort(expect.begin(), expect.end(),
                             [](auto &a, auto &b) { return a.first > b.first; });
        else
            std::stable_sort(expect.begin(), expect.end(),
                             [](auto &a, auto &b) { return a.first < b.first; });
        for (int i = 0; i < n; i++) {
            UmObject *item = UmList_GET_ITEM(l.get(), i);
            ASSERT_EQ(UmInt_AS_LONG(UmTuple_GET_ITEM(item, 0)), expect[i].first);
            ASSERT_EQ(UmInt_AS_LONG(UmTuple_GET_ITEM(item, 1)), expect[i].second) << i;
        }
        // Sort back by position for the next round.
        UmList_Sort(l.get());
        for (int i = 0; i < n; i++)
            model[i] = {UmInt_AS_LONG(UmTuple_GET_ITEM(UmList_GET_ITEM(l.get(), i), 0)),
                        UmInt_AS_LONG(UmTuple_GET_ITEM(UmList_GET_ITEM(l.get(), i), 1))};
    }
}

// A cmp function over ints that counts its calls.
UmObject *counting_cmp(int *calls) {
    // The callable keeps the pointer and not a copy of the counter, so the int must outlive it,
    // and the caller may reset it between sorts.
    return make_callable([calls](UmObject *args) -> UmObject * {
        (*calls)++;
        long a = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 0));
        long b = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 1));
        return UmInt_FromLong(a < b ? -1 : a > b ? 1 : 0);
    });
}

TEST(Sort, OrderedRunsCostOneComparisonPerItem) {
    int calls = 0;
    UmRef cmp(counting_cmp(&calls));
    UmRef kw(kwargs({{"cmp", cmp.get()}}));
    // 100 down to 1 is a single strictly descending run. Comparing neighbours takes 99 calls, and
    // reversing the run needs none. The second sort finds one ascending run and costs 99 again.
    std::vector<long> desc;
    for (long i = 100; i > 0; i--)
        desc.push_back(i);
    UmRef l(int_list(desc));
    UmRef r(sort_with(l.get(), kw.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(calls, 99);
    EXPECT_EQ(UmInt_AS_LONG(UmList_GET_ITEM(l.get(), 0)), 1);
    calls = 0;
    UmRef again(sort_with(l.get(), kw.get()));
    EXPECT_EQ(calls, 99);
    calls = 0;
    // A list of one item has no neighbour to compare with, so cmp is not called at all.
    UmRef one(int_list({5}));
    UmRef r1(sort_with(one.get(), kw.get()));
    EXPECT_EQ(calls, 0);
}

TEST(Sort, CmpAndKeyTogetherSeeTheKeys) {
    UmRef l(int_list({3, 1, 2}));
    std::vector<long> seen;
    UmRef cmp(make_callable([&](UmObject *args) -> UmObject * {
        long a = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 0));
        long b = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 1));
        seen.push_back(a);
        return UmInt_FromLong(a < b ? -1 : a > b);
    }));
    // Negated keys turn 3, 1, 2 into -3, -1, -2. Ascending order of the keys is -3, -2, -1, so the
    // items come out as 3, 2, 1.
    UmRef neg(make_callable([](UmObject *args) -> UmObject * {
        return UmInt_FromLong(-UmInt_AS_LONG(UmTuple_GET_ITEM(args, 0)));
    }));
    UmRef kw(kwargs({{"cmp", cmp.get()}, {"key", neg.get()}}));
    UmRef r(sort_with(l.get(), kw.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(to_longs(l.get()), (std::vector<long>{3, 2, 1}));
    // The items are positive and the keys negative, so a single positive value here would mean
    // that cmp was given an item.
    for (long k : seen)
        EXPECT_LT(k, 0);
}

TEST(Sort, CmpMustReturnInt) {
    UmRef l(int_list({2, 1}));
    // Each entry is a new reference that badref takes over; the comma expression adds one for None
    // before yielding it. The long -1 shows that even an integer of another type is refused.
    for (UmObject *bad : {UmFloat_FromDouble(-1.0), UmLong_FromLong(-1), (Um_INCREF(Um_None), Um_None)}) {
        UmRef badref(bad);
        // The lambda refers to badref, which is declared first and so is destroyed after the
        // callable.
        UmRef cmp(make_callable([&](UmObject *) -> UmObject * {
            Um_INCREF(badref.get());
            return badref.get();
        }));
        UmRef kw(kwargs({{"cmp", cmp.get()}}));
        EXPECT_EQ(sort_with(l.get(), kw.get()), nullptr);
        EXPECT_EQ(um_take_error(), "TypeError: comparison function must return int");
    }
    EXPECT_EQ(to_longs(l.get()), (std::vector<long>{2, 1}));
}

// Takes its argument by value and sorts the copy. Comparing two such copies checks that the same
// items are present, duplicates included, whatever their order.
std::vector<long> sorted_copy(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Sort, ComparisonThatMutatesTheList) {
    std::mt19937 rng(3);
    std::vector<long> v = make_input("random", 3000, rng);
    UmRef l(int_list(v));
    UmObject *list = l.get();
    int calls = 0;
    UmRef cmp(make_callable([&](UmObject *args) -> UmObject * {
        // The list looks empty to comparison code; appending is detected.
        if (calls == 0) {
            EXPECT_EQ(UmList_GET_SIZE(list), 0);
        }
        // Appends on calls 0, 500, 1000 and so on, so the list is changed at the very start and
        // again during later stages of the sort. The inputs are never negative, so a surviving -1
        // would show up in the final comparison.
        if (calls++ % 500 == 0) {
            UmList_Append(list, UmRef(I(-1)).get());
        }
        long a = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 0));
        long b = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 1));
        return UmInt_FromLong(a < b ? -1 : a > b);
    }));
    UmRef kw(kwargs({{"cmp", cmp.get()}}));
    EXPECT_EQ(sort_with(list, kw.get()), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: list modified during sort");
    // Exactly the original items, none of the appended ones.
    EXPECT_EQ(sorted_copy(to_longs(list)), sorted_copy(v));
}

// Stops the comparison at different depths, from the very first call to deep within the merging.
// Items may be held outside the list at that moment, and they have to be put back before the error
// is passed on.
TEST(Sort, RaisingComparisonLeavesAPermutation) {
    std::mt19937 rng(4);
    for (int limit : {1, 10, 500, 5000, 20000}) {
        // Only the limit 1 is odd and gets random input; the others get the sawtooth shape.
        std::vector<long> v = make_input(limit % 2 ? "random" : "sawtooth", 4000, rng);
        UmRef l(int_list(v));
        int calls = 0;
        UmRef cmp(make_callable([&](UmObject *args) -> UmObject * {
            if (++calls == limit) {
                UmErr_SetString(UmExc_ValueError, "stop");
                return nullptr;
            }
            long a = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 0));
            long b = UmInt_AS_LONG(UmTuple_GET_ITEM(args, 1));
            return UmInt_FromLong(a < b ? -1 : a > b);
        }));
        UmRef kw(kwargs({{"cmp", cmp.get()}}));
        UmObject *r = sort_with(l.get(), kw.get());
        // A sort that needs fewer calls than the limit never reaches the error and succeeds, so
        // both outcomes are accepted. The items must be intact either way.
        if (r == nullptr) {
            EXPECT_EQ(um_take_error(), "ValueError: stop");
        } else {
            Um_DECREF(r);
        }
        EXPECT_EQ(sorted_copy(to_longs(l.get())), sorted_copy(v)) << limit;
    }
}

TEST(Sort, FailingKeyLeavesTheInitialOrder) {
    std::vector<long> v = {5, 3, 9, 1, 7, 2};
    UmRef l(int_list(v));
    int calls = 0;
    UmRef keyfn(make_callable([&](UmObject *args) -> UmObject * {
        // Fails on the fifth of six items, when four keys already exist. The list must then hold
        // the plain items again, not keys or wrapped pairs.
        if (++calls == 5) {
            UmErr_SetString(UmExc_KeyError, "fifth");
            return nullptr;
        }
        UmObject *x = UmTuple_GET_ITEM(args, 0);
        Um_INCREF(x);
        return x;
    }));
    // Reverse is set as well, so any reordering done on its behalf must not show after the
    // failure.
    UmRef kw(kwargs({{"key", keyfn.get()}, {"reverse", Um_True}}));
    EXPECT_EQ(sort_with(l.get(), kw.get()), nullptr);
    EXPECT_EQ(um_take_error(), "KeyError: 'fifth'");
    EXPECT_EQ(to_longs(l.get()), v);
}

}  // namespace
