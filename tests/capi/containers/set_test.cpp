// Sets: the algebra against a brute-force model over small random sets,
// in-place operations with the set itself, iteration, frozenset hashing.
#include <algorithm>
#include <random>
#include <set>

#include "helpers.hpp"

namespace {

using Model = std::set<long>;

// Builds a set or frozenset the way calling the type would: tp_new first, then tp_init if there is
// one, both with the same arguments. Returns a new reference, or null with the half-made object
// released.
UmObject *make_set(UmTypeObject *type, const Model &m) {
    UmRef items(int_list(std::vector<long>(m.begin(), m.end())));
    UmRef args(UmTuple_Pack(1, items.get()));
    UmObject *s = type->tp_new(type, args.get(), nullptr);
    if (s != nullptr && type->tp_init != nullptr && type->tp_init(s, args.get(), nullptr) < 0) {
        Um_DECREF(s);
        return nullptr;
    }
    return s;
}

// Reads the elements back through the iterator. They must be plain ints, since the macro does not
// check the type.
Model to_model(UmObject *s) {
    Model m;
    UmRef it(UmObject_GetIter(s));
    for (UmObject *o; (o = UmIter_Next(it.get())) != nullptr;) {
        m.insert(UmInt_AS_LONG(o));
        Um_DECREF(o);
    }
    return m;
}

// Draws up to 7 values from 0 to 9. Repeated draws collapse, so the set may be smaller, and the
// narrow range makes empty, overlapping and equal pairs turn up often.
Model random_model(std::mt19937 &rng) {
    Model m;
    int n = (int)(rng() % 8);
    for (int i = 0; i < n; i++)
        m.insert((long)(rng() % 10));
    return m;
}

bool subset(const Model &a, const Model &b) {
    // std::includes asks whether the first range contains the second, so b comes first. It needs
    // sorted ranges, which std::set provides; an empty a is a subset of anything.
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

// The expected result, from the standard algorithms on sorted ranges. For {1, 2} and {2, 3}, '|'
// gives {1, 2, 3}, '&' gives {2}, '-' gives {1} and '^' gives {1, 3}.
Model op_model(const Model &a, const Model &b, char op) {
    Model r;
    switch (op) {
    case '|': std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end())); break;
    case '&': std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end())); break;
    case '-': std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end())); break;
    case '^': std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end())); break;
    }
    return r;
}

// Ties one operation to its four entry points: the method that returns a new set, the method that
// updates in place, and the two operator functions. The char selects the matching model in
// op_model.
struct OpNames {
    char op;
    const char *method;
    const char *update;
    UmObject *(*binary)(UmObject *, UmObject *);
    UmObject *(*inplace)(UmObject *, UmObject *);
};

const OpNames kOps[] = {
    {'|', "union", "update", UmNumber_Or, UmNumber_InPlaceOr},
    {'&', "intersection", "intersection_update", UmNumber_And, UmNumber_InPlaceAnd},
    {'-', "difference", "difference_update", UmNumber_Subtract, UmNumber_InPlaceSubtract},
    {'^', "symmetric_difference", "symmetric_difference_update", UmNumber_Xor,
     UmNumber_InPlaceXor},
};

// The other operand in each of the forms the methods accept.
UmObject *operand(int form, const Model &b) {
    // The order matters to the algebra test: forms 0 and 1 are sets and also go through the
    // operators, while the list and the dict go through the methods only.
    switch (form) {
    case 0: return make_set(&UmSet_Type, b);
    case 1: return make_set(&UmFrozenSet_Type, b);
    case 2: return int_list(std::vector<long>(b.begin(), b.end()));
    default: {
        // Iterating a dict gives its keys, so the None values play no part in the result.
        UmObject *d = UmDict_New();
        for (long x : b)
            UmDict_SetItem(d, UmRef(I(x)).get(), Um_None);
        return d;
    }
    }
}

TEST(Set, AlgebraAgainstModel) {
    // The fixed seed repeats the same 300 pairs on each run, so a failing round can be reproduced.
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; round++) {
        Model a = random_model(rng), b = random_model(rng);
        for (UmTypeObject *type : {&UmSet_Type, &UmFrozenSet_Type}) {
            UmRef sa(make_set(type, a));
            for (const OpNames &op : kOps) {
                Model want = op_model(a, b, op.op);
                for (int form = 0; form < 4; form++) {
                    UmRef other(operand(form, b));
                    UmRef r(call_method(sa.get(), op.method, {other.get()}));
                    ASSERT_TRUE(r) << um_take_error();
                    // The result takes the type of the left operand: a frozenset joined with a
                    // set, a list or a dict stays a frozenset.
                    EXPECT_EQ(r->ob_type, type);
                    ASSERT_EQ(to_model(r.get()), want) << op.method << " form " << form;
                    // The operators accept sets and frozensets only; other iterables are left to
                    // the named methods.
                    if (form < 2) {
                        UmRef r2(op.binary(sa.get(), other.get()));
                        ASSERT_TRUE(r2);
                        ASSERT_EQ(to_model(r2.get()), want);
                    }
                    if (type == &UmSet_Type) {
                        // A fresh copy for each operand form, because the update changes it while
                        // sa must keep its contents for the next form.
                        UmRef target(make_set(&UmSet_Type, a));
                        UmRef none(call_method(target.get(), op.update, {other.get()}));
                        ASSERT_TRUE(none) << um_take_error();
                        ASSERT_EQ(to_model(target.get()), want) << op.update << " form " << form;
                    }
                }
            }
            UmRef sb(make_set(&UmSet_Type, b));
            // The subset methods take any iterable, so they are given a list; the comparison
            // operators below need a real set.
            UmRef lb(operand(2, b));
            UmRef sub(call_method(sa.get(), "issubset", {lb.get()}));
            EXPECT_EQ(sub.get(), subset(a, b) ? Um_True : Um_False);
            UmRef sup(call_method(sa.get(), "issuperset", {lb.get()}));
            EXPECT_EQ(sup.get(), subset(b, a) ? Um_True : Um_False);
            // The comparison returns 1, 0, or -1 on error, so an error cannot pass for either
            // truth value of the model.
            EXPECT_EQ(UmObject_RichCompareBool(sa.get(), sb.get(), Um_LE), subset(a, b));
            // The ordering is by inclusion and therefore partial: for {1} and {2} none of the four
            // order tests holds, which is why each one is checked separately.
            EXPECT_EQ(UmObject_RichCompareBool(sa.get(), sb.get(), Um_LT), subset(a, b) && a != b);
            EXPECT_EQ(UmObject_RichCompareBool(sa.get(), sb.get(), Um_GE), subset(b, a));
            EXPECT_EQ(UmObject_RichCompareBool(sa.get(), sb.get(), Um_GT), subset(b, a) && a != b);
            EXPECT_EQ(UmObject_RichCompareBool(sa.get(), sb.get(), Um_EQ), a == b);
        }
    }
    EXPECT_EQ(UmErr_Occurred(), nullptr);
}

// Here the operand being read is the set being changed. Removing elements while walking the same
// table would upset the walk, so the set has to cope with being its own argument.
TEST(Set, InPlaceOperationsWithItself) {
    const Model m = {1, 2, 3, 4, 5};
    struct Case {
        UmObject *(*inplace)(UmObject *, UmObject *);
        const char *update;
        Model expect;
    } cases[] = {
        {UmNumber_InPlaceSubtract, "difference_update", {}},
        {UmNumber_InPlaceXor, "symmetric_difference_update", {}},
        {UmNumber_InPlaceAnd, "intersection_update", m},
        {UmNumber_InPlaceOr, "update", m},
    };
    for (const Case &c : cases) {
        UmRef s(make_set(&UmSet_Type, m));
        UmRef r(c.inplace(s.get(), s.get()));
        ASSERT_TRUE(r) << c.update << ": " << um_take_error();
        // An in-place operator returns a new reference to its left operand, not another set.
        EXPECT_EQ(r.get(), s.get());
        EXPECT_EQ(to_model(s.get()), c.expect) << c.update;
        // A new set, since the operator may already have emptied s.
        UmRef t(make_set(&UmSet_Type, m));
        UmRef none(call_method(t.get(), c.update, {t.get()}));
        ASSERT_TRUE(none) << c.update << ": " << um_take_error();
        EXPECT_EQ(to_model(t.get()), c.expect) << c.update;
    }
}

TEST(Set, MutationDuringIterationIsDetected) {
    UmRef s(make_set(&UmSet_Type, {1, 2, 3}));
    UmRef it(UmObject_GetIter(s.get()));
    UmRef first(UmIter_Next(it.get()));
    // 10 is not in the set, so the size really changes from 3 to 4, and the iterator notices it on
    // its next step. The message speaks of a dictionary although the object is a set.
    UmRef r(call_method(s.get(), "add", {UmRef(I(10)).get()}));
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_EQ(um_take_error(), "RuntimeError: dictionary changed size during iteration");
}

TEST(Set, FrozensetHashIgnoresInsertionOrder) {
    // 7919 shares no factor with 1000, so the 200 values are distinct: 0, 919, 838 and so on. Both
    // lists therefore hold the same elements, and only the order of insertion differs.
    std::vector<long> items;
    for (long i = 0; i < 200; i++)
        items.push_back(i * 7919 % 1000);
    std::vector<long> shuffled = items;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
    // Calls tp_new alone, without tp_init, which is enough because a frozenset is filled when it
    // is created.
    auto frozen = [](const std::vector<long> &v) {
        UmRef l(int_list(v));
        UmRef args(UmTuple_Pack(1, l.get()));
        return UmRef(UmFrozenSet_Type.tp_new(&UmFrozenSet_Type, args.get(), nullptr));
    };
    UmRef a = frozen(items), b = frozen(shuffled);
    EXPECT_EQ(UmObject_Hash(a.get()), UmObject_Hash(b.get()));
    UmRef empty = frozen({});
    // Pins the exact hash of the empty frozenset, so a change to the hash computation is noticed.
    EXPECT_EQ(UmObject_Hash(empty.get()), -32682612L);
    UmRef mutable_set(make_set(&UmSet_Type, {1}));
    EXPECT_EQ(UmObject_Hash(mutable_set.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: set objects are unhashable");
}

TEST(Set, ElementsRulesAndErrors) {
    UmRef s(make_set(&UmSet_Type, {}));
    EXPECT_EQ(call_method(s.get(), "pop"), nullptr);
    EXPECT_EQ(um_take_error(), "KeyError: 'pop from an empty set'");
    // A missing element makes remove fail with the element itself in the KeyError, while discard
    // below accepts it silently.
    EXPECT_EQ(call_method(s.get(), "remove", {UmRef(I(3)).get()}), nullptr);
    EXPECT_EQ(um_take_error(), "KeyError: 3");
    UmRef d(call_method(s.get(), "discard", {UmRef(I(3)).get()}));
    EXPECT_EQ(d.get(), Um_None);

    // A mutable set is found among frozenset elements of equal contents.
    UmRef inner(make_set(&UmFrozenSet_Type, {1, 2}));
    // A set has no hash of its own, yet the membership test and remove below accept it as a key
    // and find the frozenset stored under the same contents.
    UmRef probe(make_set(&UmSet_Type, {2, 1}));
    UmRef r(call_method(s.get(), "add", {inner.get()}));
    EXPECT_EQ(UmSequence_Contains(s.get(), probe.get()), 1);
    UmRef rm(call_method(s.get(), "remove", {probe.get()}));
    EXPECT_TRUE(rm);
    EXPECT_EQ(UmObject_Size(s.get()), 0);

    UmRef fs(make_set(&UmFrozenSet_Type, {1, 2}));
    UmRef ms(make_set(&UmSet_Type, {1, 2}));
    EXPECT_EQ(UmObject_RichCompareBool(fs.get(), ms.get(), Um_EQ), 1);
    UmRef lst(int_list({1, 2}));
    // Equality with something that is not a set is simply false, whereas an ordering test against
    // it is an error.
    EXPECT_EQ(UmObject_RichCompareBool(ms.get(), lst.get(), Um_EQ), 0);
    EXPECT_EQ(UmObject_RichCompareBool(ms.get(), lst.get(), Um_LT), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can only compare to a set");
    UmRef str(UmString_FromString("ab"));
    EXPECT_EQ(UmNumber_And(ms.get(), str.get()), nullptr);
    // The text is not checked here, but the error has to be taken so that the next call does not
    // start with one pending.
    um_take_error();
    // The method iterates over the string instead of refusing it; neither 'a' nor 'b' is in {1,
    // 2}, so the result is empty.
    UmRef inter(call_method(ms.get(), "intersection", {str.get()}));
    ASSERT_TRUE(inter);
    EXPECT_EQ(UmObject_Size(inter.get()), 0);
    EXPECT_EQ(um_repr(fs.get()), "frozenset([1, 2])");

    // frozenset(frozenset) is the same object; copy of a frozenset too.
    UmRef args(UmTuple_Pack(1, fs.get()));
    // A frozenset cannot change, so sharing one object is indistinguishable from copying it.
    UmRef same(UmFrozenSet_Type.tp_new(&UmFrozenSet_Type, args.get(), nullptr));
    EXPECT_EQ(same.get(), fs.get());
    UmRef cp(call_method(fs.get(), "copy"));
    EXPECT_EQ(cp.get(), fs.get());
}

}  // namespace
