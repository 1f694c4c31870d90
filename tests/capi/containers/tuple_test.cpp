// Tuples: the shared empty tuple, free lists, hash, comparison, slicing,
// repetition limits and the C-level rules on ownership.
#include "helpers.hpp"

namespace {

TEST(Tuple, EmptyTupleIsSharedAndFreeListsRecycle) {
    UmRef a(UmTuple_New(0)), b(UmTuple_New(0));
    EXPECT_EQ(a.get(), b.get());
    // The address check further down needs the block freed here to be the next 19-item block
    // handed out, so no other tuple of that size may be made in between.
    UmObject *t19 = UmTuple_New(19);
    for (int i = 0; i < 19; i++)
        UmTuple_SET_ITEM(t19, i, I(i));
    // Kept apart from t19 because the pointer is compared after the release and must not be
    // dereferenced then.
    UmObject *addr = t19;
    Um_DECREF(t19);
    UmRef again(UmTuple_New(19));
    EXPECT_EQ(again.get(), addr);
    // A recycled block has to come back with null slots. Leftover pointers to the 19 ints would be
    // released a second time when this tuple dies.
    for (int i = 0; i < 19; i++)
        EXPECT_EQ(UmTuple_GET_ITEM(again.get(), i), nullptr);
}

TEST(Tuple, HashReprAndComparison) {
    UmRef empty(UmTuple_New(0));
    // A literal value catches a change in the hash function itself, which the later comparison of
    // two equal tuples would not notice.
    EXPECT_EQ(UmObject_Hash(empty.get()), 3527539);
    UmRef t1(int_tuple({1})), t12(int_tuple({1, 2})), t12b(int_tuple({1, 2}));
    EXPECT_EQ(um_repr(empty.get()), "()");
    EXPECT_EQ(um_repr(t1.get()), "(1,)");
    EXPECT_EQ(um_repr(t12.get()), "(1, 2)");
    EXPECT_EQ(UmObject_Hash(t12.get()), UmObject_Hash(t12b.get()));
    // The temporaries give up their references at the end of this statement, so the tuple stays
    // valid because UmTuple_Pack takes its own.
    UmRef holds_list(UmTuple_Pack(2, UmRef(I(1)).get(), UmRef(UmList_New(0)).get()));
    // -1 is the error return and not a hash: the failure of the second item passes through the
    // hash of the tuple.
    EXPECT_EQ(UmObject_Hash(holds_list.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: list objects are unhashable");

    UmRef t120(int_tuple({1, 2, 0})), t13(int_tuple({1, 3}));
    // The shared prefix 1, 2 is equal, so the length decides and the shorter tuple is the smaller
    // one.
    EXPECT_EQ(UmObject_RichCompareBool(t12.get(), t120.get(), Um_LT), 1);
    EXPECT_EQ(UmObject_RichCompareBool(t12.get(), t13.get(), Um_EQ), 0);
    EXPECT_EQ(UmObject_RichCompareBool(t13.get(), t12.get(), Um_GT), 1);
    EXPECT_EQ(UmObject_RichCompareBool(t12.get(), t12b.get(), Um_GE), 1);
}

TEST(Tuple, SlicingAndSubscripts) {
    UmRef t(int_tuple({0, 1, 2, 3, 4}));
    // Bounds outside the tuple are cut to 0 and 5. The slice then covers everything, and the same
    // object comes back with a new reference in place of a copy.
    UmRef whole(UmTuple_GetSlice(t.get(), -5, 100));
    EXPECT_EQ(whole.get(), t.get());
    UmRef mid(UmTuple_GetSlice(t.get(), 1, 3));
    EXPECT_EQ(to_longs(mid.get()), (std::vector<long>{1, 2}));
    // A low bound above the high one gives an empty tuple and no error.
    UmRef none(UmTuple_GetSlice(t.get(), 5, 2));
    EXPECT_EQ(UmTuple_GET_SIZE(none.get()), 0);
    UmRef last(UmObject_GetItem(t.get(), UmRef(I(-1)).get()));
    EXPECT_EQ(UmInt_AS_LONG(last.get()), 4);
    // 5 and -6 are the nearest bad indices on either side, since -6 + 5 is still below 0.
    EXPECT_EQ(UmObject_GetItem(t.get(), UmRef(I(5)).get()), nullptr);
    EXPECT_EQ(um_take_error(), "IndexError: tuple index out of range");
    EXPECT_EQ(UmObject_GetItem(t.get(), UmRef(I(-6)).get()), nullptr);
    EXPECT_EQ(um_take_error(), "IndexError: tuple index out of range");
    EXPECT_EQ(UmObject_GetItem(t.get(), UmRef(UmFloat_FromDouble(1.0)).get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: tuple indices must be integers");
    // With start and stop left null, a negative step runs from the last item to the first.
    UmRef rev_slice(UmSlice_New(nullptr, nullptr, UmRef(I(-1)).get()));
    UmRef rev(UmObject_GetItem(t.get(), rev_slice.get()));
    EXPECT_EQ(to_longs(rev.get()), (std::vector<long>{4, 3, 2, 1, 0}));
}

TEST(Tuple, ConcatRepeatAndTheirLimits) {
    UmRef t(int_tuple({1}));
    UmRef zero(UmSequence_Repeat(t.get(), -3));
    EXPECT_EQ(UmTuple_GET_SIZE(zero.get()), 0);
    UmRef one(UmSequence_Repeat(t.get(), 1));
    EXPECT_EQ(one.get(), t.get());
    UmRef pair(int_tuple({1, 2}));
    // 2 items times 0x40000000 is 0x80000000, one more than a signed 32-bit int can hold, so the
    // size check must refuse before anything is allocated.
    EXPECT_EQ(UmSequence_Repeat(pair.get(), 0x40000000), nullptr);
    EXPECT_EQ(error_type(), "MemoryError");
    UmRef three(UmSequence_Repeat(pair.get(), 3));
    EXPECT_EQ(to_longs(three.get()), (std::vector<long>{1, 2, 1, 2, 1, 2}));
    UmRef empty(UmTuple_New(0));
    UmRef l(UmList_New(0));
    // An empty left operand must not become a shortcut that hands back the right one unchecked.
    EXPECT_EQ(UmSequence_Concat(empty.get(), l.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: can only concatenate tuple (not \"list\") to tuple");
    UmRef cat(UmSequence_Concat(pair.get(), t.get()));
    EXPECT_EQ(to_longs(cat.get()), (std::vector<long>{1, 2, 1}));
}

TEST(Tuple, SetItemAndResizeOwnership) {
    UmRef t(UmTuple_New(2));
    UmObject *item = I(12345);
    Um_INCREF(item);  // one for us, one to be stolen
    // The second reference makes the tuple shared, and UmTuple_SetItem refuses to change a tuple
    // that others can see.
    Um_INCREF(t.get());
    EXPECT_EQ(UmTuple_SetItem(t.get(), 0, item), -1);
    // rfind with position 0 is a prefix test, which leaves the rest of the message open.
    EXPECT_EQ(um_take_error().rfind("SystemError: Objects/tupleobject:", 0), 0u);
    Um_DECREF(t.get());
    EXPECT_EQ(item->ob_refcnt, 1);  // released on failure
    // This failing call consumes the last reference, so item must not be touched afterwards.
    EXPECT_EQ(UmTuple_SetItem(t.get(), 2, item), -1);
    EXPECT_EQ(um_take_error(), "IndexError: tuple assignment index out of range");
    UmTuple_SET_ITEM(t.get(), 0, I(0));
    UmTuple_SET_ITEM(t.get(), 1, I(1));

    UmObject *e = UmTuple_New(0);
    // The shared empty tuple cannot grow in place, so e is passed by address and is replaced by a
    // new tuple whose slots are null.
    ASSERT_EQ(_UmTuple_Resize(&e, 3), 0);
    EXPECT_EQ(UmTuple_GET_SIZE(e), 3);
    EXPECT_EQ(UmTuple_GET_ITEM(e, 2), nullptr);
    Um_DECREF(e);

    UmObject *five = UmTuple_New(5);
    UmObject *tracked = I(777777);
    for (int i = 0; i < 5; i++) {
        Um_INCREF(tracked);
        UmTuple_SET_ITEM(five, i, tracked);
    }
    ASSERT_EQ(_UmTuple_Resize(&five, 2), 0);
    // The count was 1 + 5 = 6, and dropping three slots leaves 3.
    EXPECT_EQ(tracked->ob_refcnt, 3);  // items 2 to 4 were released
    Um_DECREF(five);
    EXPECT_EQ(tracked->ob_refcnt, 1);
    Um_DECREF(tracked);
}

TEST(Tuple, IteratorLength) {
    UmRef t(int_tuple({1, 2, 3}));
    UmRef it(UmObject_GetIter(t.get()));
    EXPECT_EQ(UmObject_Size(it.get()), 3);
    UmRef a(UmIter_Next(it.get()));
    EXPECT_EQ(UmObject_Size(it.get()), 2);
    UmRef b(UmIter_Next(it.get())), c(UmIter_Next(it.get()));
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    // An exhausted iterator stays exhausted, and null without an error set means the end and not a
    // failure.
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(UmObject_Size(it.get()), 0);
}

}  // namespace
