// Lists: the over-allocation rule, slice and extended-slice assignment
// against a model, self-assignment, errors, methods and self-reference.
#include <random>

#include "helpers.hpp"

namespace {

UmListObject *L(UmObject *o) { return (UmListObject *)o; }

TEST(List, GrowthFollowsTheOverAllocationRule) {
    UmRef l(UmList_New(0));
    EXPECT_EQ(L(l.get())->li_item, nullptr);
    EXPECT_EQ(L(l.get())->li_allocated, 0);
    std::vector<int> capacities;
    for (int i = 0; i < 100; i++) {
        int before = L(l.get())->li_allocated;
        ASSERT_EQ(UmList_Append(l.get(), Um_None), 0);
        if (L(l.get())->li_allocated != before)
            capacities.push_back(L(l.get())->li_allocated);
    }
    // The capacities fit n + n / 8 + 3 for n below 9 and n + n / 8 + 6 from there on, where n is
    // the size that no longer fits: 5 gives 8, 9 gives 9 + 1 + 6 = 16, and 89 gives 89 + 11 + 6 =
    // 106.
    EXPECT_EQ(capacities, (std::vector<int>{4, 8, 16, 25, 35, 46, 58, 72, 88, 106}));

    // Shrinking below half the capacity reallocates: 88 slots, 43 items -> 54.
    UmRef m(UmList_New(0));
    for (int i = 0; i < 80; i++)
        UmList_Append(m.get(), Um_None);
    ASSERT_EQ(L(m.get())->li_allocated, 88);
    // 44 items are exactly half of 88 and leave the array alone. One fewer is below half, and 43 +
    // 5 + 6 = 54.
    ASSERT_EQ(UmList_SetSlice(m.get(), 44, 80, nullptr), 0);
    EXPECT_EQ(L(m.get())->li_allocated, 88);
    ASSERT_EQ(UmList_SetSlice(m.get(), 43, 44, nullptr), 0);
    EXPECT_EQ(L(m.get())->li_allocated, 54);
}

// Each value equals its index, so the items read through a slice are the selected indices
// themselves.
std::vector<long> iota(int n) {
    std::vector<long> v(n);
    for (int i = 0; i < n; i++)
        v[i] = i;
    return v;
}

// The indices a slice selects, computed independently of the resolver.
std::vector<int> selected(int len, long start, long stop, long step) {
    std::vector<int> out;
    if (step > 0) {
        // Negative bounds count from the end and stop at 0: with len 5, a start of -12 gives -7
        // and so 0. A start past the end leaves the loop empty.
        if (start < 0) start = std::max(0L, start + len);
        if (stop < 0) stop = std::max(0L, stop + len);
        for (long i = start; i < std::min<long>(stop, len); i += step)
            out.push_back((int)i);
    } else {
        if (start < 0) start += len;
        // Going down, the first index is at most len - 1, and a stop of -1 means just before item
        // 0. With len 5, start 9, stop -12 and step -2 the bounds become 4 and -1, which selects
        // 4, 2, 0.
        if (start >= len) start = len - 1;
        if (stop < 0) stop = std::max(-1L, stop + len);
        for (long i = start; i > stop && i >= 0; i += step)
            out.push_back((int)i);
    }
    return out;
}

TEST(List, ExtendedSlicesAgainstModel) {
    const long steps[] = {-3, -2, -1, 2, 3, 7};
    // The outermost bounds lie beyond both ends of the longest list, 10 items, so clamping is
    // exercised at every length.
    const long bounds[] = {-12, -5, -1, 0, 1, 4, 9, 12};
    int checked = 0;
    for (int len : {0, 1, 5, 10}) {
        for (long step : steps) {
            for (long start : bounds) {
                for (long stop : bounds) {
                    std::vector<int> idx = selected(len, start, stop, step);
                    UmRef slice(UmSlice_New(UmRef(I(start)).get(), UmRef(I(stop)).get(),
                                            UmRef(I(step)).get()));
                    // Reading.
                    UmRef l(int_list(iota(len)));
                    UmRef got(UmObject_GetItem(l.get(), slice.get()));
                    ASSERT_TRUE(got);
                    std::vector<long> want;
                    for (int i : idx)
                        want.push_back(i);
                    ASSERT_EQ(to_longs(got.get()), want) << len << " " << start << ":" << stop << ":" << step;
                    // Assignment of a matching sequence.
                    std::vector<long> repl, model = iota(len);
                    // Replacements start at 100 and cannot be confused with the old values 0 to 9.
                    // They follow slice order, so with a negative step the first one goes to the
                    // highest selected index.
                    for (size_t k = 0; k < idx.size(); k++) {
                        repl.push_back(100 + (long)k);
                        model[idx[k]] = 100 + (long)k;
                    }
                    UmRef r(int_tuple(repl));
                    ASSERT_EQ(UmObject_SetItem(l.get(), slice.get(), r.get()), 0);
                    ASSERT_EQ(to_longs(l.get()), model);
                    // Deletion.
                    std::vector<long> kept;
                    // The list already holds the replacements here, so the survivors are taken
                    // from model and not from iota.
                    for (int i = 0; i < len; i++)
                        if (std::find(idx.begin(), idx.end(), i) == idx.end())
                            kept.push_back(model[i]);
                    ASSERT_EQ(UmObject_DelItem(l.get(), slice.get()), 0);
                    ASSERT_EQ(to_longs(l.get()), kept) << len << " " << start << ":" << stop << ":" << step;
                    checked++;
                }
            }
        }
    }
    EXPECT_EQ(checked, 4 * 6 * 8 * 8);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
}

TEST(List, ExtendedSliceErrorsAndEdgeCases) {
    UmRef l(int_list({0, 1, 2, 3}));
    // Selects indices 0 and 2 of the four items, so a sequence of length 2 is required and a
    // single item is refused.
    UmRef every2(UmSlice_New(nullptr, nullptr, UmRef(I(2)).get()));
    UmRef one(int_list({0}));
    EXPECT_EQ(UmObject_SetItem(l.get(), every2.get(), one.get()), -1);
    EXPECT_EQ(um_take_error(),
              "ValueError: attempt to assign sequence of size 1 to extended slice of size 2");
    // An explicit step of 1 still follows the extended rule: the lengths must match, so an empty
    // list does not delete items 1 and 2.
    UmRef s13(UmSlice_New(UmRef(I(1)).get(), UmRef(I(3)).get(), UmRef(I(1)).get()));
    UmRef empty(UmList_New(0));
    EXPECT_EQ(UmObject_SetItem(l.get(), s13.get(), empty.get()), -1);
    EXPECT_EQ(um_take_error(),
              "ValueError: attempt to assign sequence of size 0 to extended slice of size 2");
    EXPECT_EQ(UmObject_SetItem(l.get(), every2.get(), Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: must assign iterable to extended slice");
    EXPECT_EQ(UmList_SetSlice(l.get(), 0, 1, Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can only assign an iterable");
    UmRef zero_step(UmSlice_New(nullptr, nullptr, UmRef(I(0)).get()));
    EXPECT_EQ(UmObject_GetItem(l.get(), zero_step.get()), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: slice step cannot be zero");
    // None of the failed assignments above may have changed the list.
    EXPECT_EQ(to_longs(l.get()), (std::vector<long>{0, 1, 2, 3}));

    // A[::-1] = A reverses through a copy.
    UmRef rev(UmSlice_New(nullptr, nullptr, UmRef(I(-1)).get()));
    // Storing straight from the list would read items already overwritten: l[3] = 0 and l[2] = 1
    // come first, then l[1] and l[0] read those back, ending in 0, 1, 1, 0.
    ASSERT_EQ(UmObject_SetItem(l.get(), rev.get(), l.get()), 0);
    EXPECT_EQ(to_longs(l.get()), (std::vector<long>{3, 2, 1, 0}));
    // del L[::-2] on 0..9.
    UmRef ten(int_list(iota(10)));
    UmRef back2(UmSlice_New(nullptr, nullptr, UmRef(I(-2)).get()));
    ASSERT_EQ(UmObject_DelItem(ten.get(), back2.get()), 0);
    EXPECT_EQ(to_longs(ten.get()), (std::vector<long>{0, 2, 4, 6, 8}));
}

TEST(List, SliceAssignmentWithItself) {
    UmRef l(int_list({1, 2, 3, 4}));
    // Items 2 and 3 give way to the whole old list, so the result is 1, then 1, 2, 3, 4, then 4.
    // The source has to be read as it was before the change.
    ASSERT_EQ(UmList_SetSlice(l.get(), 1, 3, l.get()), 0);
    EXPECT_EQ(to_longs(l.get()), (std::vector<long>{1, 1, 2, 3, 4, 4}));
    UmRef m(int_list({1, 2, 3}));
    ASSERT_EQ(UmList_SetSlice(m.get(), 0, 3, m.get()), 0);
    EXPECT_EQ(to_longs(m.get()), (std::vector<long>{1, 2, 3}));
    // Extending a list by itself must stop at the length it had at the start, 3; following the
    // growing end would not finish.
    UmRef rv(_UmList_Extend(L(m.get()), m.get()));
    EXPECT_EQ(to_longs(m.get()), (std::vector<long>{1, 2, 3, 1, 2, 3}));
}

// Ordinary slice assignment in random shapes against std::vector.
TEST(List, SliceAssignmentAgainstModel) {
    std::mt19937 rng(7);
    UmRef l(UmList_New(0));
    std::vector<long> model;
    for (int step = 0; step < 3000; step++) {
        // Both bounds range from -5 to 24, so they can be negative, past the end or in reverse
        // order.
        int lo = (int)(rng() % 30) - 5, hi = (int)(rng() % 30) - 5;
        int n = (int)(rng() % 12);
        std::vector<long> repl;
        for (int i = 0; i < n; i++)
            repl.push_back(step * 100 + i);
        int size = (int)model.size();
        // SetSlice does not count negative bounds from the end: it clamps them to 0. A hi below lo
        // is raised to lo, so lo 10 and hi 3 in a list of 20 replace nothing and insert at 10.
        int clo = std::min(std::max(lo, 0), size);
        int chi = std::min(std::max(hi, clo), size);
        bool del = rng() % 4 == 0;
        UmRef r(del ? nullptr : int_list(repl));
        ASSERT_EQ(UmList_SetSlice(l.get(), lo, hi, r.get()), 0);
        model.erase(model.begin() + clo, model.begin() + chi);
        if (!del)
            model.insert(model.begin() + clo, repl.begin(), repl.end());
        ASSERT_EQ(to_longs(l.get()), model);
        ASSERT_LE(L(l.get())->ob_size, L(l.get())->li_allocated);
    }
}

TEST(List, MethodsAndTheirErrors) {
    UmRef l(int_list({1, 2, 3}));
    UmRef e(UmList_New(0));
    EXPECT_EQ(call_method(e.get(), "pop"), nullptr);
    EXPECT_EQ(um_take_error(), "IndexError: pop from empty list");
    UmRef one(int_list({7}));
    EXPECT_EQ(call_method(one.get(), "pop", {UmRef(I(5)).get()}), nullptr);
    EXPECT_EQ(um_take_error(), "IndexError: pop index out of range");
    UmRef last(call_method(one.get(), "pop", {UmRef(I(-1)).get()}));
    EXPECT_EQ(UmInt_AS_LONG(last.get()), 7);
    // The start -1 means the last item, position 2. The result is the index in the whole list, not
    // the distance from the start.
    UmRef idx(call_method(l.get(), "index", {UmRef(I(3)).get(), UmRef(I(-1)).get()}));
    ASSERT_TRUE(idx);
    EXPECT_EQ(UmInt_AS_LONG(idx.get()), 2);
    EXPECT_EQ(call_method(l.get(), "index", {UmRef(I(1)).get(), UmRef(I(10)).get()}), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: list.index(x): x not in list");
    EXPECT_EQ(call_method(l.get(), "remove", {UmRef(I(9)).get()}), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: list.remove(x): x not in list");
    // Insert clamps its position, so -100 goes to the front and 100 to the end. Item access does
    // not clamp: with five items, index 5 and index -6 both fail below.
    ASSERT_EQ(UmList_Insert(l.get(), -100, UmRef(I(0)).get()), 0);
    ASSERT_EQ(UmList_Insert(l.get(), 100, UmRef(I(9)).get()), 0);
    EXPECT_EQ(to_longs(l.get()), (std::vector<long>{0, 1, 2, 3, 9}));
    EXPECT_EQ(UmObject_GetItem(l.get(), UmRef(I(5)).get()), nullptr);
    EXPECT_EQ(um_take_error(), "IndexError: list index out of range");
    EXPECT_EQ(UmObject_SetItem(l.get(), UmRef(I(-6)).get(), Um_None), -1);
    EXPECT_EQ(um_take_error(), "IndexError: list assignment index out of range");
    EXPECT_EQ(UmObject_Hash(l.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: list objects are unhashable");

    UmRef same(UmSequence_InPlaceRepeat(l.get(), 0));
    EXPECT_EQ(same.get(), l.get());
    EXPECT_EQ(UmList_GET_SIZE(l.get()), 0);
    UmRef neg(UmSequence_Repeat(one.get(), -1));
    EXPECT_EQ(UmList_GET_SIZE(neg.get()), 0);
    UmRef big(int_list({1, 2}));
    // 2 * 0x40000000 is 2147483648, one more than a signed 32-bit int can hold. The failed
    // in-place repeat must also leave both items as they were.
    EXPECT_EQ(UmSequence_Repeat(big.get(), 0x40000000), nullptr);
    EXPECT_EQ(error_type(), "MemoryError");
    EXPECT_EQ(UmSequence_InPlaceRepeat(big.get(), 0x40000000), nullptr);
    EXPECT_EQ(error_type(), "MemoryError");
    EXPECT_EQ(to_longs(big.get()), (std::vector<long>{1, 2}));
    UmRef ab(UmString_FromString("ab"));
    // In-place concatenation accepts a str and adds its characters one by one, while plain
    // concatenation takes nothing but a list.
    UmRef plus(UmSequence_InPlaceConcat(big.get(), ab.get()));
    EXPECT_EQ(um_repr(big.get()), "[1, 2, 'a', 'b']");
    EXPECT_EQ(UmSequence_Concat(big.get(), ab.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: can only concatenate list (not \"str\") to list");
}

TEST(List, ComparisonShortCutsOnLength) {
    UmRef a(int_list({1, 2})), b(int_list({1, 2, 3}));
    EXPECT_EQ(UmObject_RichCompareBool(a.get(), b.get(), Um_EQ), 0);
    EXPECT_EQ(UmObject_RichCompareBool(a.get(), b.get(), Um_LT), 1);
    // Unequal lengths decide == without comparing a single item.
    UmRef k1(UmList_New(0)), k2(UmList_New(0));
    UmList_Append(k1.get(), UmRef(make_key(1, 1)).get());
    UmList_Append(k2.get(), UmRef(make_key(1, 1)).get());
    UmList_Append(k2.get(), UmRef(make_key(2, 1)).get());
    // The counter is global and may hold calls from earlier tests. The first items are equal keys
    // in different objects, so comparing them would raise it.
    test_key_eq_calls = 0;
    EXPECT_EQ(UmObject_RichCompareBool(k1.get(), k2.get(), Um_EQ), 0);
    EXPECT_EQ(test_key_eq_calls, 0);
}

TEST(List, SelfContainingListTerminates) {
    UmObject *l = UmList_New(0);
    UmList_Append(l, l);
    EXPECT_EQ(um_repr(l), "[[...]]");
    EXPECT_EQ(UmObject_RichCompareBool(l, l, Um_EQ), 1);
    UmObject *m = UmList_New(0);
    UmList_Append(m, m);
    int r = UmObject_RichCompareBool(l, m, Um_EQ);
    if (r < 0)
        um_take_error();
    // The collector breaks the cycles through tp_clear.
    Um_DECREF(l);
    Um_DECREF(m);
    // Each list is kept alive just by its reference to itself, so both are garbage now. The count
    // may be higher if other garbage is waiting.
    EXPECT_GE(UmObject_GC_Collect(), 2);
}

TEST(List, IteratorsEndWhenTheListShrinks) {
    UmRef l(int_list({1, 2, 3, 4}));
    UmRef it(UmObject_GetIter(l.get()));
    UmRef a(UmIter_Next(it.get())), b(UmIter_Next(it.get()));
    // Two items were taken, so the iterator stands at index 2 while one item remains. That must
    // read as the end, not as an invalid access.
    UmList_SetSlice(l.get(), 1, 4, nullptr);
    EXPECT_EQ(UmObject_Size(it.get()), 0);
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    // The list grows back to four items, which makes index 2 valid again, yet the iterator must
    // not come back to life.
    UmList_Append(l.get(), Um_None);
    UmList_Append(l.get(), Um_None);
    UmList_Append(l.get(), Um_None);
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);  // exhausted for good

    UmRef m(int_list({1, 2, 3}));
    UmRef rit(call_method(m.get(), "__reversed__"));
    ASSERT_TRUE(rit);
    EXPECT_EQ(UmObject_Size(rit.get()), 3);
    UmRef c(UmIter_Next(rit.get()));
    EXPECT_EQ(UmInt_AS_LONG(c.get()), 3);
    // The reverse iterator would go on at index 1, which no longer exists. It ends with null and
    // no error set.
    UmList_SetSlice(m.get(), 0, 3, nullptr);
    EXPECT_EQ(UmObject_Size(rit.get()), 0);
    EXPECT_EQ(UmIter_Next(rit.get()), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
}

}  // namespace
