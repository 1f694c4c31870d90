// Readying of static types: base, bases, dictionary, MRO and slot
// inheritance.
#include "types_support.h"

namespace {

// Inheritance is checked by comparing the addresses of these functions, so each must stay a
// separate function. The strings and numbers they return matter little, except for base_hash,
// whose 42 is read back through UmObject_Hash.
UmObject *base_add(UmObject *, UmObject *) { return str("base_add"); }
UmObject *base_sub(UmObject *, UmObject *) { return str("base_sub"); }
UmObject *sub_add(UmObject *, UmObject *) { return str("sub_add"); }
long base_hash(UmObject *) { return 42; }
int sub_compare(UmObject *, UmObject *) { return 0; }
UmObject *sub_concat(UmObject *, UmObject *) { return str("concat"); }
int seq_len(UmObject *) { return 7; }
UmObject *len_method(UmObject *, UmObject *) { return UmInt_FromLong(99); }

// Both slots are filled here, while sub_number fills nb_add alone. The empty nb_subtract there is
// what the inheritance test watches.
UmNumberMethods base_number = {.nb_add = base_add, .nb_subtract = base_sub};
// No test readies this type directly; it is reached through tp_base of TSub and TCmpOnly. It
// carries UM_TPFLAGS_BASETYPE because those two types derive from it.
UmTypeObject TBase = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.Base", .tp_basicsize = sizeof(UmObject),
    .tp_as_number = &base_number, .tp_hash = base_hash,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
};

UmNumberMethods sub_number = {.nb_add = sub_add};
// The type has a number table of its own, so the base's slots must be merged into it one by one:
// nb_add is set and stays sub_add, nb_subtract is null and has to become base_sub.
UmTypeObject TSub = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.Sub", .tp_basicsize = sizeof(UmObject),
    .tp_as_number = &sub_number,
    .tp_flags = UM_TPFLAGS_DEFAULT, .tp_base = &TBase,
};

// Defines one of the comparison-and-hash trio: inherits none of the others.
UmTypeObject TCmpOnly = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.CmpOnly", .tp_basicsize = sizeof(UmObject),
    .tp_compare = sub_compare,
    .tp_flags = UM_TPFLAGS_DEFAULT, .tp_base = &TBase,
};

// nb_add and sq_concat share "__add__": the number slot comes first.
UmNumberMethods both_number = {.nb_add = sub_add};
UmSequenceMethods both_sequence = {.sq_concat = sub_concat};
// With tp_base left null, this type also serves the test of the default base. Two tests ready it,
// and readying lasts for the whole process, so neither may rely on being the first.
UmTypeObject TBoth = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.Both", .tp_basicsize = sizeof(UmObject),
    .tp_as_number = &both_number, .tp_as_sequence = &both_sequence,
    .tp_flags = UM_TPFLAGS_DEFAULT,
};

UmSequenceMethods len_sequence = {.sq_length = seq_len};
// METH_COEXIST lets the method take the "__len__" entry that would otherwise hold the wrapper made
// for sq_length. The all-null entry ends the table.
UmMethodDef coexist_methods[] = {
    {"__len__", len_method, METH_NOARGS | METH_COEXIST, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
UmMethodDef plain_len_methods[] = {
    {"__len__", len_method, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// TCoexist and TNoCoexist share len_sequence and differ, apart from the name, just in their method
// tables, so a different "__len__" entry can come from nothing but the flag.
UmTypeObject TCoexist = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.Coexist", .tp_basicsize = sizeof(UmObject),
    .tp_as_sequence = &len_sequence, .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_methods = coexist_methods,
};
UmTypeObject TNoCoexist = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.NoCoexist", .tp_basicsize = sizeof(UmObject),
    .tp_as_sequence = &len_sequence, .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_methods = plain_len_methods,
};

// METH_CLASS and METH_STATIC exclude each other, so readying a type with this table must fail with
// a ValueError.
UmMethodDef bad_methods[] = {
    {"both", len_method, METH_NOARGS | METH_CLASS | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
UmTypeObject TBadMethods = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.BadMethods", .tp_basicsize = sizeof(UmObject),
    .tp_flags = UM_TPFLAGS_DEFAULT, .tp_methods = bad_methods,
};

// A collector base type must free its collector header.
UmTypeObject TBadFree = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "ready.BadFree", .tp_basicsize = sizeof(UmObject),
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_free = UmObject_Free,
};

// A diamond of static types: D(B, E), B(A), E(A).
#define DIAMOND_TYPE(var, name, base)                                       \
    UmTypeObject var = {                                                    \
        .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,              \
        .tp_name = name, .tp_basicsize = sizeof(UmObject),                  \
        .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE, .tp_base = base, \
    };
// The macro can give just one base, so DD starts with DB alone, and its test supplies the second
// base through tp_bases. The macro ends in a semicolon itself, which is why these uses have none.
DIAMOND_TYPE(DA, "diamond.A", nullptr)
DIAMOND_TYPE(DB, "diamond.B", &DA)
DIAMOND_TYPE(DE, "diamond.E", &DA)
DIAMOND_TYPE(DD, "diamond.D", &DB)
#undef DIAMOND_TYPE

UmTypeObject *const kStaticTypes[] = {
    &UmType_Type, &UmBaseObject_Type, &UmSuper_Type, &UmCFunction_Type,
    &UmMethodDescr_Type, &UmClassMethodDescr_Type, &UmMemberDescr_Type,
    &UmGetSetDescr_Type, &UmWrapperDescr_Type, &UmMethodWrapper_Type,
    &UmDictProxy_Type, &UmProperty_Type, &UmNone_Type, &UmNotImplemented_Type,
    &UmInt_Type, &UmBool_Type, &UmLong_Type, &UmFloat_Type, &UmComplex_Type,
    &UmBaseString_Type, &UmString_Type, &UmUnicode_Type, &UmTuple_Type,
    &UmList_Type, &UmDict_Type, &UmSet_Type, &UmFrozenSet_Type, &UmSlice_Type,
    &UmEllipsis_Type, &UmRange_Type, &UmRangeIter_Type, &UmSeqIter_Type,
    &UmCallIter_Type, &UmEnum_Type, &UmReversed_Type, &UmBuffer_Type,
    &UmCObject_Type, &UmCell_Type, &UmClass_Type, &UmInstance_Type,
    &UmMethod_Type, &UmFunction_Type, &UmClassMethod_Type, &UmStaticMethod_Type,
    &UmModule_Type, &UmCode_Type, &UmFile_Type, &_UmWeakref_RefType,
    &_UmWeakref_ProxyType, &_UmWeakref_CallableProxyType,
};

}  // namespace

// The checks look at the state after the call, so they hold both for a type that was ready before
// and for one that becomes ready here.
TEST(Ready, EveryStaticTypeIsReadyWithDictAndMro) {
    for (UmTypeObject *t : kStaticTypes) {
        SCOPED_TRACE(t->tp_name);
        // A failed ASSERT ends the whole test, not just this turn of the loop, so later types then
        // go unchecked. The trace above names the type that stopped it.
        ASSERT_EQ(UmType_Ready(t), 0) << um_take_error();
        EXPECT_TRUE(t->tp_flags & UM_TPFLAGS_READY);
        EXPECT_FALSE(t->tp_flags & UM_TPFLAGS_READYING);
        ASSERT_NE(t->tp_dict, nullptr);
        // Just the presence of the key is required, whatever its value. The lookup lends its
        // reference, so nothing is released.
        EXPECT_NE(UmDict_GetItemString(t->tp_dict, "__doc__"), nullptr);
        ASSERT_NE(t->tp_mro, nullptr);
        int n = UmTuple_GET_SIZE(t->tp_mro);
        ASSERT_GE(n, 1);
        EXPECT_EQ(UmTuple_GET_ITEM(t->tp_mro, 0), (UmObject *)t);
        // For object itself n is 1, and this check and the one before it look at the same item.
        EXPECT_EQ(UmTuple_GET_ITEM(t->tp_mro, n - 1), (UmObject *)&UmBaseObject_Type);
        EXPECT_NE(t->tp_bases, nullptr);
        // A second call changes nothing.
        UmObject *dict = t->tp_dict;
        EXPECT_EQ(UmType_Ready(t), 0);
        EXPECT_EQ(t->tp_dict, dict);
    }
}

TEST(Ready, ObjectHasNoBaseAndEmptyBases) {
    ASSERT_EQ(UmType_Ready(&UmBaseObject_Type), 0);
    EXPECT_EQ(UmBaseObject_Type.tp_base, nullptr);
    // object has an empty tuple here rather than null, which lets the loop over kStaticTypes
    // demand a non-null tp_bases of object too.
    EXPECT_EQ(UmTuple_GET_SIZE(UmBaseObject_Type.tp_bases), 0);
    EXPECT_EQ(type_names(UmBaseObject_Type.tp_mro), std::vector<std::string>{"object"});
}

TEST(Ready, StaticTypeWithoutBaseGetsObject) {
    ASSERT_EQ(UmType_Ready(&TBoth), 0) << um_take_error();
    EXPECT_EQ(TBoth.tp_base, &UmBaseObject_Type);
    ASSERT_EQ(UmTuple_GET_SIZE(TBoth.tp_bases), 1);
    EXPECT_EQ(UmTuple_GET_ITEM(TBoth.tp_bases, 0), (UmObject *)&UmBaseObject_Type);
    EXPECT_EQ(type_names(TBoth.tp_mro), (std::vector<std::string>{"ready.Both", "object"}));
    // Its base is object and it sets no tp_new: it cannot be instantiated.
    EXPECT_EQ(TBoth.tp_new, nullptr);
    // The call must give null with an exception set. Taking the error text afterwards also keeps
    // the exception from reaching the next test.
    UmRef r(instantiate((UmObject *)&TBoth));
    EXPECT_FALSE(r);
    EXPECT_EQ(um_take_error(), "TypeError: cannot create 'ready.Both' instances");
}

TEST(Ready, DiamondOfStaticTypes) {
    // The bases must be in place before readying, because the MRO is computed from them then and a
    // later call changes nothing. DB stays first, in agreement with tp_base. The type keeps the
    // new tuple, so it is not released here.
    DD.tp_bases = tuple_of({(UmObject *)&DB, (UmObject *)&DE});
    ASSERT_EQ(UmType_Ready(&DD), 0) << um_take_error();
    // The merge takes B first. A is next in B's list but still stands behind E in E's list, so E
    // goes before it; A and object follow. A plain depth-first walk would have put A ahead of E.
    EXPECT_EQ(type_names(DD.tp_mro),
              (std::vector<std::string>{"diamond.D", "diamond.B", "diamond.E", "diamond.A", "object"}));
    EXPECT_TRUE(UmType_IsSubtype(&DD, &DE));
    EXPECT_TRUE(UmType_IsSubtype(&DD, &DA));
    EXPECT_FALSE(UmType_IsSubtype(&DB, &DE));
    // Each base lists the new type among its subclasses.
    UmRef subs(UmObject_CallMethod((UmObject *)&DE, "__subclasses__", ""));
    // DE is the second base and is not DD's tp_base, so finding DD here shows that registration
    // goes through all of tp_bases.
    ASSERT_TRUE(subs) << um_take_error();
    EXPECT_EQ(UmSequence_Contains(subs.get(), (UmObject *)&DD), 1);
}

TEST(Ready, SubtypeInheritsSlotsItLeftEmpty) {
    ASSERT_EQ(UmType_Ready(&TSub), 0) << um_take_error();
    EXPECT_EQ(TSub.tp_as_number->nb_add, sub_add);
    EXPECT_EQ(TSub.tp_as_number->nb_subtract, base_sub);
    // No comparison, rich comparison or hash of its own: all three come
    // from the base.
    EXPECT_EQ(TSub.tp_hash, base_hash);
    // TSub sets neither tp_new nor tp_alloc. The instance therefore comes straight from tp_alloc,
    // itself a slot that readying filled in; 0 is the item count of a type without variable part.
    UmRef o(TSub.tp_alloc(&TSub, 0));
    ASSERT_TRUE(o);
    EXPECT_EQ(UmObject_Hash(o.get()), 42);
}

TEST(Ready, DefiningOneOfCompareRichcompareHashInheritsNone) {
    ASSERT_EQ(UmType_Ready(&TCmpOnly), 0) << um_take_error();
    EXPECT_EQ(TCmpOnly.tp_compare, sub_compare);
    // TBase does have a tp_hash, so null here means that the slot was withheld, not that there was
    // nothing to inherit.
    EXPECT_EQ(TCmpOnly.tp_hash, nullptr);
    EXPECT_EQ(TCmpOnly.tp_richcompare, nullptr);
}

TEST(Ready, SharedNamePublishesTheNumberSlot) {
    ASSERT_EQ(UmType_Ready(&TBoth), 0);
    UmObject *add = UmDict_GetItemString(TBoth.tp_dict, "__add__");
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->ob_type, &UmWrapperDescr_Type);
    // d_wrapped holds the address of the wrapped C function, which tells the two candidates apart:
    // sub_add came from the number table, sub_concat from the sequence table.
    EXPECT_EQ(((UmWrapperDescrObject *)add)->d_wrapped, (void *)sub_add);
    EXPECT_EQ(um_repr(add), "<slot wrapper '__add__' of 'ready.Both' objects>");
}

TEST(Ready, CoexistingMethodReplacesSlotWrapper) {
    ASSERT_EQ(UmType_Ready(&TCoexist), 0);
    ASSERT_EQ(UmType_Ready(&TNoCoexist), 0);
    // The type of the dictionary entry tells who placed it: a method descriptor comes from
    // tp_methods, a slot wrapper from the filled sq_length slot.
    EXPECT_EQ(UmDict_GetItemString(TCoexist.tp_dict, "__len__")->ob_type, &UmMethodDescr_Type);
    EXPECT_EQ(UmDict_GetItemString(TNoCoexist.tp_dict, "__len__")->ob_type, &UmWrapperDescr_Type);
}

TEST(Ready, Failures) {
    EXPECT_EQ(UmType_Ready(&TBadMethods), -1);
    EXPECT_EQ(um_take_error(), "ValueError: method cannot be both class and static");
    // A failed call must leave neither flag behind: the type is not ready, and no readying is in
    // progress any more.
    EXPECT_FALSE(TBadMethods.tp_flags & (UM_TPFLAGS_READY | UM_TPFLAGS_READYING));

    // The refusal needs three things together: the collector flag, the base type flag and a
    // tp_free of UmObject_Free.
    EXPECT_EQ(UmType_Ready(&TBadFree), -1);
    EXPECT_EQ(um_take_error(),
              "TypeError: type 'ready.BadFree' participates in gc and is a base type but has "
              "inappropriate tp_free slot");
}

// A base keeps weak references to its subclasses. The test lets one subclass die, checks that its
// entry stays as a dead reference, then checks that the next subclass takes over that entry
// instead of lengthening the list.
TEST(Ready, DeadSubclassEntryIsReused) {
    UmRef a(make_simple_class("A", {(UmObject *)&UmBaseObject_Type}));
    ASSERT_TRUE(a) << um_take_error();
    {
        UmRef k1(make_simple_class("K1", {a.get()}));
        ASSERT_TRUE(k1) << um_take_error();
    }
    // K1 is held by a cycle through its MRO until collected.
    UmObject_GC_Collect();
    // This is the base's own list, borrowed. The pointer is used again after K2 is made, so the
    // later checks look at the very same list object.
    UmObject *list = ((UmTypeObject *)a.get())->tp_subclasses;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(UmList_GET_SIZE(list), 1);
    // A weak reference whose target is gone answers None. The raw list still has one entry, while
    // __subclasses__ below skips it and reports none.
    EXPECT_EQ(UmWeakref_GET_OBJECT(UmList_GET_ITEM(list, 0)), Um_None);
    UmRef subs(UmObject_CallMethod(a.get(), "__subclasses__", ""));
    EXPECT_EQ(UmList_GET_SIZE(subs.get()), 0);

    UmRef k2(make_simple_class("K2", {a.get()}));
    ASSERT_TRUE(k2) << um_take_error();
    // Had the dead entry been left alone, the size would now be 2 with K2 at index 1.
    EXPECT_EQ(UmList_GET_SIZE(list), 1);
    EXPECT_EQ(UmWeakref_GET_OBJECT(UmList_GET_ITEM(list, 0)), k2.get());
}

// INT_MAX / 2 is 1073741823 items; at eight bytes each they need 8589934584 bytes, which no int
// can hold. INT_MAX adds the case of a count that cannot even be increased by one. Both must give
// null and a MemoryError, not a block that is too short.
TEST(Alloc, SizeOverflowIsMemoryError) {
    UmTypeObject *t = &UmTuple_Type;
    UmObject *o = UmType_GenericAlloc(t, INT_MAX / 2);
    EXPECT_EQ(o, nullptr);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test that leaves the rest of the message open.
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
    o = UmType_GenericAlloc(t, INT_MAX);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
    // A zeroed instance with the item count set.
    UmRef ok(UmType_GenericAlloc(t, 3));
    ASSERT_TRUE(ok);
    // Items 0 to 2 exist and are null. The tuple is released in that state when ok goes out of
    // scope, so its deallocation has to accept null items.
    EXPECT_EQ(Um_SIZE(ok.get()), 3);
    EXPECT_EQ(UmTuple_GET_ITEM(ok.get(), 2), nullptr);
}
