// The dict table: insertion, deletion and growth with colliding and
// non-str keys, lookup re-entrancy, merging, iteration, comparison, repr.
#include <map>
#include <random>

#include "helpers.hpp"

namespace {

UmDictObject *D(UmObject *o) { return (UmDictObject *)o; }

// The slot index that holds key, or -1.
int slot_of(UmObject *d, UmObject *key) {
    // di_mask is the slot count minus one, hence the inclusive bound. Keys are matched by address,
    // so an equal key in another object does not count, and slots with a null value are passed
    // over.
    for (int i = 0; i <= D(d)->di_mask; i++)
        if (D(d)->di_table[i].de_key == key && D(d)->di_table[i].de_value != nullptr)
            return i;
    return -1;
}

TEST(Dict, GrowthFollowsFillAndUsedCounts) {
    UmRef d(UmDict_New());
    // Five entries stay in 8 slots, which fits a limit of two thirds: 5 * 3 = 15 is under 8 * 2 =
    // 16. The sixth gives 18 and forces a resize.
    for (long i = 0; i < 5; i++)
        ASSERT_EQ(UmDict_SetItem(d.get(), UmRef(I(i)).get(), Um_None), 0);
    EXPECT_EQ(D(d.get())->di_mask, 7);
    ASSERT_EQ(UmDict_SetItem(d.get(), UmRef(I(5)).get(), Um_None), 0);
    // The new size is the smallest power of two above four times the used count: 4 * 6 = 24 gives
    // 32 slots, mask 31.
    EXPECT_EQ(D(d.get())->di_mask, 31);  // minused 24
    EXPECT_NE(D(d.get())->di_table, D(d.get())->di_smalltable);

    // Deleting leaves dummies and never shrinks the table.
    for (long i = 0; i < 6; i++)
        ASSERT_EQ(UmDict_DelItem(d.get(), UmRef(I(i)).get()), 0);
    EXPECT_EQ(D(d.get())->di_used, 0);
    EXPECT_EQ(D(d.get())->di_fill, 6);
    EXPECT_EQ(D(d.get())->di_mask, 31);
}

TEST(Dict, EmptiedTableIsRebuiltSmall) {
    UmRef d(UmDict_New());
    std::vector<UmRef> keys;
    for (long i = 0; i < 10; i++) {
        keys.emplace_back(I(i));
        ASSERT_EQ(UmDict_SetItem(d.get(), keys.back().get(), Um_None), 0);
    }
    ASSERT_EQ(D(d.get())->di_mask, 31);
    for (auto &k : keys)
        ASSERT_EQ(UmDict_DelItem(d.get(), k.get()), 0);
    // Insert and delete fresh keys until an insertion reaches the fill
    // threshold: holding one item, the table is rebuilt with 8 slots.
    UmObject *last = nullptr;
    // With 32 slots the limit is a fill of 22, as 22 * 3 = 66 is the first to reach 64. A key that
    // lands on a dummy does not raise the fill, so the number of rounds varies; the bound of 200
    // ends the loop if no rebuild comes.
    for (long i = 0; i < 200 && D(d.get())->di_mask == 31; i++) {
        keys.emplace_back(I(1000 + i));
        last = keys.back().get();
        ASSERT_EQ(UmDict_SetItem(d.get(), last, Um_None), 0);
        if (D(d.get())->di_mask == 31) {
            ASSERT_EQ(UmDict_DelItem(d.get(), last), 0);
        }
    }
    // Sizing goes by live entries, not by fill: 4 * 1 = 4 gives the smallest table, 8 slots. The
    // rebuild drops the dummies, so fill equals used again.
    EXPECT_EQ(D(d.get())->di_mask, 7);
    EXPECT_EQ(D(d.get())->di_used, 1);
    EXPECT_EQ(D(d.get())->di_fill, 1);
    EXPECT_EQ(UmDict_GetItem(d.get(), last), Um_None);
}

TEST(Dict, ProbeSequenceForCollidingHashes) {
    // Keys that all hash to 0 land on the probe path 0, 1, 6, 7, 4.
    UmRef d(UmDict_New());
    // The vector keeps the key objects at hand, since slot_of searches by address. A sixth key
    // would resize the table and move the entries.
    std::vector<UmRef> keys;
    for (long i = 0; i < 5; i++) {
        keys.emplace_back(make_key(i, 0));
        ASSERT_EQ(UmDict_SetItem(d.get(), keys.back().get(), Um_None), 0);
    }
    // From slot i the next is 5 * i + 1 modulo 8 when the hash adds nothing: 0, 1, 6, then 31
    // gives 7 and 36 gives 4.
    const int expected[] = {0, 1, 6, 7, 4};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(slot_of(d.get(), keys[i].get()), expected[i]) << "key " << i;
    // Hash -2 starts at slot 6 and goes on to 5.
    UmRef e(UmDict_New());
    // -2 masked with 7 is 6. The hash also enters the next step: 5 * 6 + 1 - 2 = 29, which is 5
    // modulo 8, where a zero hash would lead to 7.
    UmRef a(make_key(1, -2)), b(make_key(2, -2));
    UmDict_SetItem(e.get(), a.get(), Um_None);
    UmDict_SetItem(e.get(), b.get(), Um_None);
    EXPECT_EQ(slot_of(e.get(), a.get()), 6);
    EXPECT_EQ(slot_of(e.get(), b.get()), 5);
}

// A model check: many keys in few hash classes, inserted, replaced and
// deleted in random order, against std::map.
TEST(Dict, CollidingKeysAgainstModel) {
    std::mt19937 rng(12345);
    UmRef d(UmDict_New());
    std::map<long, long> model;
    for (int step = 0; step < 20000; step++) {
        long v = (long)(rng() % 600);
        // A new key object is built at each step, so a stored key has to be found through hash and
        // equality, not by address. Seven hashes for 600 values put up to 86 keys on one probe
        // chain.
        UmRef key(make_key(v, v % 7));  // heavy collisions
        switch (rng() % 3) {
        case 0:
        case 1: {
            long val = (long)(rng() % 1000);
            ASSERT_EQ(UmDict_SetItem(d.get(), key.get(), UmRef(I(val)).get()), 0);
            model[v] = val;
            break;
        }
        case 2: {
            int r = UmDict_DelItem(d.get(), key.get());
            // erase returns 1 when v was present, so one call both updates the model and tells
            // which result to expect. The K in the message comes from key_repr.
            if (model.erase(v)) {
                ASSERT_EQ(r, 0);
            } else {
                ASSERT_EQ(r, -1);
                ASSERT_EQ(um_take_error(), "KeyError: K" + std::to_string(v));
            }
            break;
        }
        }
        ASSERT_EQ(UmDict_Size(d.get()), (int)model.size());
    }
    EXPECT_GT(D(d.get())->di_mask, 7);
    for (long v = 0; v < 600; v++) {
        UmRef key(make_key(v, v % 7));
        UmObject *got = UmDict_GetItem(d.get(), key.get());
        auto it = model.find(v);
        if (it == model.end()) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr) << v;
            EXPECT_EQ(UmInt_AS_LONG(got), it->second);
        }
    }
    EXPECT_EQ(UmErr_Occurred(), nullptr);
}

TEST(Dict, NonStrKeySwitchesLookupForGood) {
    UmRef d(UmDict_New());
    UmRef s(UmString_FromString("name"));
    UmDict_SetItem(d.get(), s.get(), Um_None);
    auto str_lookup = D(d.get())->di_lookup;
    UmRef absent(I(7));
    // A lookup that finds nothing is enough to switch: the int is not stored, yet di_lookup
    // changes, and clearing the dict does not bring the str lookup back.
    EXPECT_EQ(UmDict_GetItem(d.get(), absent.get()), nullptr);
    EXPECT_NE(D(d.get())->di_lookup, str_lookup);
    UmDict_Clear(d.get());
    EXPECT_NE(D(d.get())->di_lookup, str_lookup);
    // Equal strs that are different objects are found by their bytes.
    UmRef s2(UmString_FromString("name"));
    UmRef e(UmDict_New());
    UmDict_SetItem(e.get(), s.get(), Um_True);
    EXPECT_EQ(UmDict_GetItem(e.get(), s2.get()), Um_True);
    EXPECT_EQ(D(e.get())->di_lookup, str_lookup);
}

TEST(Dict, RaisingEqualityIsSwallowedAndPendingErrorKept) {
    UmRef d(UmDict_New());
    // Same hash but different values: looking up b meets a and has to ask key_richcompare, which
    // runs the hook.
    UmRef a(make_key(1, 5)), b(make_key(2, 5));
    UmDict_SetItem(d.get(), a.get(), Um_None);
    test_key_eq_hook = [] {
        UmErr_SetString(UmExc_ValueError, "boom");
        return 1;
    };
    // This error is already set when the lookup begins. Contains must answer 0, drop the hook's
    // ValueError and leave the KeyError pending.
    UmErr_SetString(UmExc_KeyError, "pending");
    EXPECT_EQ(UmDict_Contains(d.get(), b.get()), 0);
    EXPECT_EQ(um_take_error(), "KeyError: 'pending'");
    test_key_eq_hook = nullptr;
}

TEST(Dict, EqualityThatMutatesTheDictRestartsTheLookup) {
    UmRef d(UmDict_New());
    // Equal value and hash in two objects: b cannot match a by address, so the lookup must compare
    // and the hook gets to run.
    UmRef a(make_key(1, 5)), b(make_key(1, 5));
    UmDict_SetItem(d.get(), a.get(), UmRef(I(10)).get());
    int grown = 0;
    test_key_eq_hook = [&] {
        // The counter limits the growth to the first comparison, so the restarted lookup finds a
        // stable table. Inserting the ints does not run the hook, because key_richcompare turns
        // away mixed types first.
        if (grown++ == 0) {
            // Grow the table under the comparison: it is rebuilt.
            for (long i = 0; i < 20; i++)
                UmDict_SetItem(d.get(), UmRef(I(i)).get(), Um_None);
        }
        return 0;
    };
    UmObject *v = UmDict_GetItem(d.get(), b.get());
    test_key_eq_hook = nullptr;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(UmInt_AS_LONG(v), 10);
    // One test key plus 20 ints. A second hook call shows that the key was compared again after
    // the rebuild, not taken from the old slot.
    EXPECT_EQ(UmDict_Size(d.get()), 21);
    EXPECT_GE(grown, 2);
}

TEST(Dict, MergeDictsAndPairs) {
    UmRef a(UmDict_New()), b(UmDict_New());
    for (long i = 0; i < 40; i++)
        UmDict_SetItem(b.get(), UmRef(make_key(i, i % 3)).get(), UmRef(I(i)).get());
    UmRef k0(make_key(0, 0));
    UmDict_SetItem(a.get(), k0.get(), UmRef(I(-1)).get());
    // Override 0 keeps what a already has: key 0 stays at -1 and the other 39 keys are added.
    // Override 1 then lets b's value 0 win.
    ASSERT_EQ(UmDict_Merge(a.get(), b.get(), 0), 0);
    EXPECT_EQ(UmDict_Size(a.get()), 40);
    EXPECT_EQ(UmInt_AS_LONG(UmDict_GetItem(a.get(), k0.get())), -1);
    ASSERT_EQ(UmDict_Merge(a.get(), b.get(), 1), 0);
    EXPECT_EQ(UmInt_AS_LONG(UmDict_GetItem(a.get(), k0.get())), 0);
    EXPECT_EQ(UmDict_Merge(a.get(), a.get(), 1), 0);
    UmRef c(UmDict_Copy(a.get()));
    ASSERT_TRUE(c);
    EXPECT_EQ(UmObject_RichCompareBool(c.get(), a.get(), Um_EQ), 1);

    // A tuple and a list both serve as pairs, and both use key 1. Without override the first pair
    // stays, giving 2; with override the last wins, giving 3.
    UmRef pairs(UmList_New(0));
    UmList_Append(pairs.get(), UmRef(int_tuple({1, 2})).get());
    UmList_Append(pairs.get(), UmRef(int_list({1, 3})).get());
    UmRef d(UmDict_New());
    ASSERT_EQ(UmDict_MergeFromPairs(d.get(), pairs.get(), 0), 0);
    EXPECT_EQ(UmInt_AS_LONG(UmDict_GetItem(d.get(), UmRef(I(1)).get())), 2);
    ASSERT_EQ(UmDict_MergeFromPairs(d.get(), pairs.get(), 1), 0);
    EXPECT_EQ(UmInt_AS_LONG(UmDict_GetItem(d.get(), UmRef(I(1)).get())), 3);

    UmRef bad3(UmList_New(0));
    UmList_Append(bad3.get(), UmRef(int_tuple({1, 2, 3})).get());
    EXPECT_EQ(UmDict_MergeFromPairs(d.get(), bad3.get(), 1), -1);
    EXPECT_EQ(um_take_error(),
              "ValueError: dictionary update sequence element #0 has length 3; 2 is required");
    UmRef badint(int_list({1}));
    EXPECT_EQ(UmDict_MergeFromPairs(d.get(), badint.get(), 1), -1);
    EXPECT_EQ(um_take_error(),
              "TypeError: cannot convert dictionary update sequence element #0 to a sequence");
}

TEST(Dict, MergeSurvivesComparisonsThatEmptyTheSource) {
    UmRef a(UmDict_New()), b(UmDict_New());
    UmDict_SetItem(a.get(), UmRef(make_key(1, 5)).get(), Um_None);
    // A raw pointer, so that the reference can be dropped by hand. Hash 5 is shared with a's key
    // but the value differs, so merging this key forces a comparison.
    UmObject *k2 = make_key(2, 5);
    UmDict_SetItem(b.get(), k2, UmRef(I(2)).get());
    Um_DECREF(k2);  // b holds the only reference
    bool cleared = false;
    test_key_eq_hook = [&] {
        if (!cleared) {
            cleared = true;
            UmDict_Clear(b.get());
        }
        return 0;
    };
    // The hook drops b's entry in the middle of the merge. The merge needs its own references to
    // key and value, or it would store freed objects in a.
    ASSERT_EQ(UmDict_Merge(a.get(), b.get(), 0), 0);
    test_key_eq_hook = nullptr;
    EXPECT_TRUE(cleared);
    EXPECT_EQ(UmDict_Size(a.get()), 2);
    EXPECT_EQ(UmDict_Size(b.get()), 0);
}

TEST(Dict, BadInternalCallsNameTheirLines) {
    UmRef l(UmList_New(0));
    EXPECT_EQ(UmDict_SetItem(l.get(), Um_None, Um_None), -1);
    EXPECT_EQ(um_take_error(), "SystemError: Objects/dictobject:533: bad argument to internal function");
    EXPECT_EQ(UmDict_Size(l.get()), -1);
    EXPECT_EQ(um_take_error(), "SystemError: Objects/dictobject:1299: bad argument to internal function");
    // GetItem returns null without an error for a wrong container type and for an unhashable key,
    // just as for an absent key. SetItem reports both.
    EXPECT_EQ(UmDict_GetItem(l.get(), Um_None), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    UmRef d(UmDict_New());
    UmRef unhashable(UmList_New(0));
    EXPECT_EQ(UmDict_GetItem(d.get(), unhashable.get()), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(UmDict_SetItem(d.get(), unhashable.get(), Um_None), -1);
    EXPECT_EQ(um_take_error().rfind("TypeError", 0), 0u);
}

TEST(Dict, IterationDetectsSizeChange) {
    UmRef d(UmDict_New());
    for (long i = 0; i < 3; i++)
        UmDict_SetItem(d.get(), UmRef(I(i)).get(), UmRef(I(i * 10)).get());
    UmRef it(UmObject_GetIter(d.get()));
    ASSERT_TRUE(it);
    EXPECT_EQ(UmObject_Size(it.get()), 3);
    UmRef first(UmIter_Next(it.get()));
    ASSERT_TRUE(first);
    EXPECT_EQ(UmObject_Size(it.get()), 2);
    // Replacing a value is allowed.
    UmDict_SetItem(d.get(), first.get(), Um_None);
    UmRef second(UmIter_Next(it.get()));
    ASSERT_TRUE(second);
    // A fourth entry still fits in 8 slots, so what is detected is the changed entry count, not a
    // rebuilt table. The iterator stays failed: a second call raises again.
    UmDict_SetItem(d.get(), UmRef(I(99)).get(), Um_None);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(UmIter_Next(it.get()), nullptr);
        EXPECT_EQ(um_take_error(), "RuntimeError: dictionary changed size during iteration");
    }
    EXPECT_EQ(UmObject_Size(it.get()), 0);

    // Item iterators reuse their pair when the caller let go of it.
    UmRef items(call_method(d.get(), "iteritems"));
    ASSERT_TRUE(items);
    // A raw pointer, because the caller's reference must be gone before the next call. p2 is then
    // kept, so the third step needs a new tuple; reuse would change the pair its holder sees.
    UmObject *p1 = UmIter_Next(items.get());
    ASSERT_NE(p1, nullptr);
    Um_DECREF(p1);
    UmRef p2(UmIter_Next(items.get()));
    EXPECT_EQ(p2.get(), p1);
    UmRef p3(UmIter_Next(items.get()));
    EXPECT_NE(p3.get(), p2.get());
}

TEST(Dict, ThreeWayComparisonOrdersBySizeThenSmallestDifference) {
    UmRef small(UmDict_New()), big(UmDict_New());
    UmDict_SetItem(small.get(), UmRef(I(100)).get(), UmRef(I(100)).get());
    UmDict_SetItem(big.get(), UmRef(I(1)).get(), UmRef(I(1)).get());
    UmDict_SetItem(big.get(), UmRef(I(2)).get(), UmRef(I(2)).get());
    // Size decides first: one entry ranks below two, although its key and value are larger.
    EXPECT_EQ(UmObject_Compare(small.get(), big.get()), -1);
    EXPECT_EQ(UmObject_Compare(big.get(), small.get()), 1);

    UmRef a(UmDict_New()), b(UmDict_New());
    UmDict_SetItem(a.get(), UmRef(I(1)).get(), UmRef(I(1)).get());
    UmDict_SetItem(b.get(), UmRef(I(1)).get(), UmRef(I(2)).get());
    EXPECT_EQ(UmObject_Compare(a.get(), b.get()), -1);
    EXPECT_EQ(UmObject_Compare(b.get(), a.get()), 1);
    EXPECT_EQ(UmObject_RichCompareBool(a.get(), b.get(), Um_EQ), 0);
    // Equal lengths, differing keys: the smallest differing keys decide.
    UmRef c(UmDict_New());
    // c is {0: 9} and a is {1: 1}. Key 0 is below key 1, so c ranks lower even though its value is
    // larger.
    UmDict_SetItem(c.get(), UmRef(I(0)).get(), UmRef(I(9)).get());
    EXPECT_EQ(UmObject_Compare(c.get(), a.get()), -1);
    UmRef a2(UmDict_Copy(a.get()));
    EXPECT_EQ(UmObject_Compare(a.get(), a2.get()), 0);
    EXPECT_EQ(UmObject_RichCompareBool(a.get(), a2.get(), Um_EQ), 1);
}

TEST(Dict, SelfContainingDictTerminates) {
    // The dict will hold a reference to itself, so Um_DECREF alone would not free it; UmDict_Clear
    // has to break the cycle first.
    UmObject *d = UmDict_New();
    UmDict_SetItem(d, UmRef(I(1)).get(), d);
    EXPECT_EQ(um_repr(d), "{1: {...}}");
    EXPECT_EQ(UmObject_RichCompareBool(d, d, Um_EQ), 1);
    UmRef other(UmDict_New());
    UmDict_SetItem(other.get(), UmRef(I(1)).get(), other.get());
    // Distinct self-containing dicts: comparison recurses until the depth
    // limit, which must end in an answer or an error, not a crash.
    int r = UmObject_RichCompareBool(d, other.get(), Um_EQ);
    if (r < 0)
        um_take_error();
    UmDict_Clear(other.get());
    UmDict_Clear(d);
    Um_DECREF(d);
}

TEST(Dict, PopAndPopitem) {
    UmRef d(UmDict_New());
    UmRef unhashable(UmList_New(0));
    // On an empty dict the default is returned before the key is hashed, so a list as key raises
    // no TypeError.
    UmRef r(call_method(d.get(), "pop", {unhashable.get(), Um_None}));
    EXPECT_EQ(r.get(), Um_None);
    EXPECT_EQ(call_method(d.get(), "pop", {unhashable.get()}), nullptr);
    EXPECT_EQ(um_take_error(), "KeyError: 'pop(): dictionary is empty'");
    EXPECT_EQ(call_method(d.get(), "popitem"), nullptr);
    EXPECT_EQ(um_take_error(), "KeyError: 'popitem(): dictionary is empty'");

    // Keys 0, 8 and 16 hash to slot 0, 1 and 6: slot 0 goes first, then the
    // search continues from slot 1 upwards.
    for (long k : {0L, 8L, 16L})
        UmDict_SetItem(d.get(), UmRef(I(k)).get(), UmRef(I(k)).get());
    std::vector<long> order;
    for (int i = 0; i < 3; i++) {
        UmRef item(call_method(d.get(), "popitem"));
        ASSERT_TRUE(item);
        order.push_back(UmInt_AS_LONG(UmTuple_GET_ITEM(item.get(), 0)));
    }
    EXPECT_EQ(order, (std::vector<long>{0, 8, 16}));
    EXPECT_EQ(UmDict_Size(d.get()), 0);
}

}  // namespace
