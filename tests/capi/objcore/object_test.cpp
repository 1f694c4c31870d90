// The object header: reference counting, plain allocation and its size
// checks, None and NotImplemented, the deferred-deallocation chain, hashing,
// truth and attribute access.
#include "objcore_support.h"

#include <cmath>

namespace {

// Covers both spellings of reference counting: the macros and the out-of-line functions must share
// one count and end in the type's deallocator.
TEST(Object, LastReferenceDeallocatesThroughType) {
    counted_deallocs = 0;
    UmObject *o = counted_new();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Um_REFCNT(o), 1);
    EXPECT_EQ(Um_TYPE(o), &Counted_Type);
    Um_INCREF(o);
    // A balanced pair leaves the count at 1, so nothing may be freed yet.
    Um_DECREF(o);
    EXPECT_EQ(counted_deallocs, 0);
    // Drops the only reference; o dangles from here on.
    Um_DecRef(o);
    EXPECT_EQ(counted_deallocs, 1);
    // The out-of-line forms accept null.
    Um_IncRef(nullptr);
    Um_DecRef(nullptr);
}

// The size is basic + n * item, rounded up to a multiple of 4: 12 + 3 gives 15 and becomes 16, 12
// + 5 gives 17 and becomes 20, and 16 + 2*4 is already 24. A size that cannot be represented, or a
// negative count, is reported as (size_t)-1.
TEST(Object, VarSizeRoundsAndRefusesOverflow) {
    UmTypeObject t = {};
    struct Case {
        int basic, item, n;
        size_t size;
    };
    const Case cases[] = {
        {12, 1, 3, 16}, {12, 1, 5, 20}, {12, 1, 0, 12}, {16, 4, 2, 24},
        {12, 4, 0x40000000, (size_t)-1},  // n * itemsize overflows
        {12, 1, INT_MAX, (size_t)-1},     // the sum overflows
        {12, 1, -1, (size_t)-1},
    };
    for (const Case &c : cases) {
        // Only these two fields influence the result, so a single zeroed type can be reused for
        // all the cases.
        t.tp_basicsize = c.basic;
        t.tp_itemsize = c.item;
        EXPECT_EQ(_UmObject_VarSize(&t, c.n), c.size) << c.basic << "+" << c.n << "*" << c.item;
    }
}

TEST(Object, HugeVariableObjectGivesMemoryError) {
    UmTypeObject t = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "big",
                      .tp_basicsize = 12, .tp_itemsize = 4};
    // 0x40000000 items of 4 bytes make exactly 2**32, which wraps to zero in 32 bits; unchecked,
    // the request would look tiny and succeed.
    EXPECT_EQ(_UmObject_NewVar(&t, 0x40000000), nullptr);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
    // Here the product alone still fits, at 2**32 - 4, and it is adding the basic size of 12 that
    // goes over.
    EXPECT_EQ(_UmObject_GC_NewVar(&t, 0x3fffffff), nullptr);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
    // Only 7 more bytes fit below the top of size_t, so putting a collector header in front would
    // wrap the total.
    EXPECT_EQ(_UmObject_GC_Malloc((size_t)-8), nullptr);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);

    // The same type with a small count works, which shows that the failures above came from the
    // size and not from the type.
    UmVarObject *v = _UmObject_NewVar(&t, 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ob_size, 2);
    EXPECT_EQ(v->ob_refcnt, 1);
    // Freed directly, because this type has no deallocator for a final release to call.
    UmObject_Del(v);
}

// A negative count is a caller's mistake and not a lack of memory, so it raises SystemError. The
// text between the two checked parts is left open, so the test does not depend on where in the
// source the check sits.
TEST(Object, MisuseIsABadInternalCall) {
    EXPECT_EQ(_UmObject_NewVar(&Counted_Type, -1), nullptr);
    std::string err = um_take_error();
    EXPECT_EQ(err.rfind("SystemError: Objects/object:", 0), 0u) << err;
    EXPECT_NE(err.find(": bad argument to internal function"), std::string::npos) << err;
}

// Accepting null lets a caller pass an allocation straight into initialisation and test only the
// final result.
TEST(Object, InitOfNullMemoryIsMemoryError) {
    EXPECT_EQ(UmObject_Init(nullptr, &Counted_Type), nullptr);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
    EXPECT_EQ(UmObject_InitVar(nullptr, &Counted_Type, 3), nullptr);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
}

TEST(Object, SingletonsRepr) {
    EXPECT_EQ(um_repr(Um_None), "None");
    EXPECT_EQ(um_repr(Um_NotImplemented), "NotImplemented");
    EXPECT_EQ(std::string(Um_TYPE(Um_None)->tp_name), "NoneType");
    EXPECT_EQ(std::string(Um_TYPE(Um_NotImplemented)->tp_name), "NotImplementedType");
}

// Each block runs in a child process, so forcing a singleton's count to 1 and releasing it does
// not harm the tests that follow.
TEST(ObjectDeathTest, ReleasingNoneIsFatal) {
    EXPECT_DEATH(
        {
            Um_None->ob_refcnt = 1;
            Um_DECREF(Um_None);
        },
        "Fatal Umbrix error: deallocating None");
    EXPECT_DEATH(
        {
            Um_NotImplemented->ob_refcnt = 1;
            Um_DECREF(Um_NotImplemented);
        },
        "Fatal Umbrix error: deallocating None");
}

// Freeing nested lists naively would recurse once per level and could exhaust the stack at 100000
// levels; deferred deallocation has to bound the depth.
TEST(Object, DeepNestFreedWithoutDeepRecursion) {
    counted_deallocs = 0;
    UmObject *bottom = UmList_New(1);
    ASSERT_NE(bottom, nullptr);
    // The counted object at the very bottom is freed only when every list above it has been, so
    // one counter proves that the whole nest went.
    UmList_SET_ITEM(bottom, 0, counted_new());
    UmObject *l = bottom;
    for (int i = 0; i < 100000; ++i) {
        UmObject *outer = UmList_New(1);
        ASSERT_NE(outer, nullptr);
        // The outer list takes over the reference to l, leaving each list owned solely by the one
        // around it.
        UmList_SET_ITEM(outer, 0, l);
        l = outer;
    }
    Um_DECREF(l);
    EXPECT_EQ(counted_deallocs, 1);
    // Leftover nesting or a leftover queue would affect later deallocations, so both must be back
    // at rest.
    EXPECT_EQ(_UmTrash_delete_nesting, 0);
    EXPECT_EQ(_UmTrash_delete_later, nullptr);
}

// A collector object whose deallocation records the nesting it ran at.
int chain_deallocs = 0;
// Starts at a value no deallocation would record, so it cannot pass for a real nesting level.
int chain_nesting = -1;

// The test never tracks these objects, so they can be released without untracking.
void chain_dealloc(UmObject *self) {
    ++chain_deallocs;
    chain_nesting = _UmTrash_delete_nesting;
    UmObject_GC_Del(self);
}

UmTypeObject Chain_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "chained",
    .tp_basicsize = sizeof(UmObject),
    .tp_dealloc = chain_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
};

// Depositing only queues an object; the deallocator runs when the chain is destroyed.
TEST(Object, DepositedObjectIsFreedOnceByTheChain) {
    chain_deallocs = 0;
    UmObject *a = _UmObject_GC_New(&Chain_Type);
    UmObject *b = _UmObject_GC_New(&Chain_Type);
    ASSERT_TRUE(a && b);
    _UmObject_TrashDeposit(a);
    _UmObject_TrashDeposit(b);
    // The newest deposit is at the head, with the earlier one linked behind it.
    EXPECT_EQ(_UmTrash_delete_later, b);
    EXPECT_EQ(chain_deallocs, 0);
    _UmObject_TrashDestroyChain();
    EXPECT_EQ(chain_deallocs, 2);
    // The deallocators ran at nesting 1, so containers freed from within them count as nested and
    // do not start on the chain again at the outermost level.
    EXPECT_EQ(chain_nesting, 1);
    EXPECT_EQ(_UmTrash_delete_nesting, 0);
    EXPECT_EQ(_UmTrash_delete_later, nullptr);
    // Destroying an empty chain does nothing; in particular it does not free the two objects a
    // second time.
    _UmObject_TrashDestroyChain();
    EXPECT_EQ(chain_deallocs, 2);
}

// Whole values hash to themselves so that they agree with equal ints, except -1, which is kept for
// errors and becomes -2. For the fractions here the double is split into mantissa m and exponent
// e, and the hash is m * 2**31 + e * 2**15.
TEST(Object, HashOfDoubles) {
    struct Case {
        double v;
        long hash;
    };
    const Case cases[] = {
        {2.0, 2},
        {-1.0, -2},
        {0.0, 0},
        {-7.0, -7},
        {2147483647.0, 2147483647L},
        {0.5, 1073741824L},      // m 0.5, e 0: h = 2**30
        {-0.5, -1073741824L},
        {1.5, 1610645504L},      // m 0.75, e 1: 0.75 * 2**31 + (1 << 15)
        {0.25, 1073709056L},      // m 0.5, e -1: 2**30 - (1 << 15)
        {NAN, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_UmObject_HashDouble(c.v), c.hash) << c.v;
}

// 1e20 is too large for a C long, so its hash must go through the long object of equal value;
// otherwise equal keys could miss each other in a dict. The infinities borrow the hashes of two
// fixed integers.
TEST(Object, HashOfHugeDoublesFollowsLong) {
    UmRef big(UmLong_FromDouble(1e20));
    ASSERT_TRUE(big);
    EXPECT_EQ(_UmObject_HashDouble(1e20), UmObject_Hash(big.get()));
    UmRef pinf(UmLong_FromLong(314159));
    UmRef ninf(UmLong_FromLong(-271828));
    EXPECT_EQ(_UmObject_HashDouble(INFINITY), UmObject_Hash(pinf.get()));
    EXPECT_EQ(_UmObject_HashDouble(-INFINITY), UmObject_Hash(ninf.get()));
    EXPECT_EQ(_Um_HashDouble(2.0), 2);
}

// Its result is not what matters: filling the slot is enough to make the type comparable.
int compare_slot(UmObject *, UmObject *) { return 0; }

// With a comparison, two distinct objects may be equal, and an address hash would give them
// different values. Such a type must therefore supply its own hash or be refused.
TEST(Object, HashOfComparableTypeWithoutHashIsRefused) {
    UmTypeObject t = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "cmp_only",
                      .tp_basicsize = sizeof(UmObject), .tp_compare = compare_slot};
    UmObject o = {.ob_refcnt = 1, .ob_type = &t};
    EXPECT_EQ(UmObject_Hash(&o), -1);
    EXPECT_EQ(um_take_error(), "TypeError: unhashable type");

    // Neither hash nor comparison: the address.
    UmObject *c = counted_new();
    EXPECT_EQ(UmObject_Hash(c), (long)(uintptr_t)c);
    Um_DECREF(c);
}

// Truth through nb_nonzero, mp_length and sq_length, in that order.
int nonzero_five(UmObject *) { return 5; }
int length_zero(UmObject *) { return 0; }
// Sets an error along with the negative result, so the test can see both pass through the truth
// check.
int length_fails(UmObject *) {
    UmErr_SetString(UmExc_ValueError, "no length");
    return -1;
}

// Slots are added from the lowest priority to the highest, so each new one has to change the
// answer: failure from the sequence, then false from the mapping, then true from the number.
TEST(Object, TruthOfSlots) {
    UmNumberMethods num = {};
    num.nb_nonzero = nonzero_five;
    UmMappingMethods map = {};
    map.mp_length = length_zero;
    UmSequenceMethods seq = {};
    seq.sq_length = length_fails;

    UmTypeObject t = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "truthy",
                      .tp_basicsize = sizeof(UmObject)};
    UmObject o = {.ob_refcnt = 1, .ob_type = &t};

    EXPECT_EQ(UmObject_IsTrue(&o), 1) << "no slot at all is true";
    t.tp_as_sequence = &seq;
    // A failing length is neither true nor false; the negative result and the error must reach the
    // caller.
    EXPECT_LT(UmObject_IsTrue(&o), 0);
    EXPECT_EQ(um_take_error(), "ValueError: no length");
    t.tp_as_mapping = &map;
    // The mapping length is asked first, so the failing sequence length is no longer reached.
    EXPECT_EQ(UmObject_IsTrue(&o), 0);
    EXPECT_EQ(UmObject_Not(&o), 1);
    t.tp_as_number = &num;
    EXPECT_EQ(UmObject_IsTrue(&o), 1) << "results above 1 become 1";
    EXPECT_EQ(UmObject_Not(&o), 0);

    EXPECT_EQ(UmObject_IsTrue(Um_None), 0);
    EXPECT_EQ(UmObject_IsTrue(Um_True), 1);
    EXPECT_EQ(UmObject_IsTrue(Um_False), 0);
}

TEST(Attributes, ModuleAttributesThroughGenericAccess) {
    UmRef m(UmModule_New("probe"));
    ASSERT_TRUE(m);
    UmRef one(UmInt_FromLong(1));
    ASSERT_EQ(UmObject_SetAttrString(m.get(), "x", one.get()), 0);
    UmRef x(UmObject_GetAttrString(m.get(), "x"));
    // Compares pointers: the module returns the very object that was stored, not an equal one.
    EXPECT_EQ(x.get(), one.get());
    EXPECT_EQ(UmObject_HasAttrString(m.get(), "x"), 1);
    EXPECT_EQ(UmObject_HasAttrString(m.get(), "nope"), 0);
    // The failed lookup inside HasAttrString must not leave its AttributeError pending.
    EXPECT_EQ(um_take_error(), "");

    // Deleting a missing attribute names it as an AttributeError.
    EXPECT_EQ(UmObject_SetAttrString(m.get(), "nope", nullptr), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: nope");
    // A null value means deletion, so the attribute is gone afterwards.
    ASSERT_EQ(UmObject_SetAttrString(m.get(), "x", nullptr), 0);
    EXPECT_EQ(UmObject_HasAttrString(m.get(), "x"), 0);
}

TEST(Attributes, NamesMustBeStrings) {
    UmRef m(UmModule_New("probe"));
    UmRef five(UmInt_FromLong(5));
    EXPECT_EQ(UmObject_GetAttr(m.get(), five.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: attribute name must be string");
    EXPECT_EQ(UmObject_SetAttr(m.get(), five.get(), five.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: attribute name must be string");
    // HasAttr answers 0 and drops the error even for a TypeError, unlike the get and set calls
    // above.
    EXPECT_EQ(UmObject_HasAttr(m.get(), five.get()), 0);
    EXPECT_EQ(um_take_error(), "");
}

TEST(Attributes, MissingAndReadOnly) {
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_GetAttrString(one.get(), "nope"), nullptr);
    EXPECT_EQ(um_take_error(), "AttributeError: 'int' object has no attribute 'nope'");
    // Getting and setting an unknown name give the same message, because an int has neither such
    // an attribute nor a dict to store it in.
    EXPECT_EQ(UmObject_SetAttrString(one.get(), "nope", one.get()), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: 'int' object has no attribute 'nope'");

    // A method of the type exists, but there is no instance dict to shadow it.
    UmRef l(UmList_New(0));
    EXPECT_EQ(UmObject_SetAttrString(l.get(), "append", one.get()), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: 'list' object attribute 'append' is read-only");
}

TEST(Attributes, TypesWithoutSetSlots) {
    UmTypeObject bare = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "bare",
                         .tp_basicsize = sizeof(UmObject)};
    UmObject o = {.ob_refcnt = 1, .ob_type = &bare};
    // The type has no attribute slots at all, so the message says "no attributes", and its ending
    // tells an assignment from a deletion.
    EXPECT_EQ(UmObject_SetAttrString(&o, "a", Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: 'bare' object has no attributes (assign to .a)");
    EXPECT_EQ(UmObject_GetAttrString(&o, "a"), nullptr);
    EXPECT_EQ(um_take_error(), "AttributeError: 'bare' object has no attribute 'a'");

    // Once attributes can be read but not set, the wording changes to "only read-only attributes";
    // the null value makes it the deletion form.
    bare.tp_getattro = UmObject_GenericGetAttr;
    EXPECT_EQ(UmObject_SetAttrString(&o, "a", nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: 'bare' object has only read-only attributes (del .a)");
}

TEST(Attributes, DictPointerOffsets) {
    // A positive offset is counted from the start; a negative one from the
    // end of the variable-size storage.
    UmTypeObject t = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "withdict",
                      .tp_basicsize = 16, .tp_itemsize = 2, .tp_flags = UM_TPFLAGS_DEFAULT,
                      .tp_dictoffset = 12};
    // Raw zeroed storage stands in for an object, so the expected pointers can be written as byte
    // offsets from its start.
    alignas(8) char storage[64] = {};
    UmVarObject *o = (UmVarObject *)storage;
    o->ob_refcnt = 1;
    o->ob_type = &t;
    o->ob_size = 3;
    EXPECT_EQ((char *)_UmObject_GetDictPtr((UmObject *)o), storage + 12);
    // The end is found by 16 + 3*2 = 22, rounded up to 24, and the offset of -4 then lands on byte
    // 20.
    t.tp_dictoffset = -4;
    EXPECT_EQ((char *)_UmObject_GetDictPtr((UmObject *)o), storage + 24 - 4);  // 16 + 6 -> 24
    o->ob_size = -3;  // the count's magnitude counts
    EXPECT_EQ((char *)_UmObject_GetDictPtr((UmObject *)o), storage + 24 - 4);
    // Without the default flags the type does not vouch for its later fields, so tp_dictoffset is
    // ignored even though it is still set.
    t.tp_flags = 0;
    EXPECT_EQ(_UmObject_GetDictPtr((UmObject *)o), nullptr);
}

}  // namespace
