// The sequence, mapping, buffer, call and iteration protocols, and the
// instance and subclass tests.
#include "objcore_support.h"

#include <string>

namespace {

// Takes over the reference to r. A null result without a pending error gives an empty string, so a
// silent failure cannot match an expected message.
std::string outcome(UmObject *r) {
    if (r == nullptr)
        return um_take_error();
    std::string s = um_repr(r);
    Um_DECREF(r);
    return s;
}

// The error text is appended whatever rc is, so a call that reports success but leaves an error
// pending shows up as well: a plain "2" would become "2 TypeError: ...".
std::string status(int rc) {
    std::string err = um_take_error();
    return err.empty() ? std::to_string(rc) : std::to_string(rc) + " " + err;
}

const char *const NULL_ARG = "SystemError: null argument to internal routine";

// A sequence of five items that records the indices its slots receive.
std::string seen;
int five_length(UmObject *) { return 5; }
// The index is recorded before it is checked, so a test can also see an index that the slot
// rejects. The IndexError at 5 is what ends iteration over this type.
UmObject *record_item(UmObject *, int i) {
    seen = "item " + std::to_string(i);
    if (i < 0 || i >= 5) {
        UmErr_SetString(UmExc_IndexError, "index out of range");
        return nullptr;
    }
    return UmInt_FromLong(i * 10);
}
// The bounds are neither clipped nor checked, so seen shows exactly what the caller passed on.
UmObject *record_slice(UmObject *, int i, int j) {
    seen = "slice " + std::to_string(i) + " " + std::to_string(j);
    Um_RETURN_NONE;
}
// Slots not assigned here stay null from the empty initializer, and the tests depend on their
// absence.
UmSequenceMethods five_seq = [] {
    UmSequenceMethods m = {};
    m.sq_length = five_length;
    m.sq_item = record_item;
    m.sq_slice = record_slice;
    return m;
}();
// There is no iteration slot and no mapping table, so indexing and iteration can only go through
// five_seq.
UmTypeObject Five_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "five",
                          .tp_basicsize = sizeof(UmObject), .tp_as_sequence = &five_seq,
                          .tp_flags = UM_TPFLAGS_DEFAULT};

// A mapping-only type that records its keys.
UmObject *record_key(UmObject *, UmObject *key) {
    // The key is kept as text because it may be a temporary object that is gone once the call
    // returns.
    seen = "key " + um_repr(key);
    Um_RETURN_NONE;
}
UmMappingMethods keys_map = [] {
    UmMappingMethods m = {};
    m.mp_subscript = record_key;
    return m;
}();
UmTypeObject Keys_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "keys",
                          .tp_basicsize = sizeof(UmObject), .tp_as_mapping = &keys_map,
                          .tp_flags = UM_TPFLAGS_DEFAULT};

TEST(Sequence, NegativeIndicesAndSlices) {
    // The object lives on the stack and its type sets no dealloc, so the reference counts must
    // balance and never reach zero.
    UmObject five = {.ob_refcnt = 1, .ob_type = &Five_Type};
    // A negative index has the length added before the slot is called: -1 + 5 = 4, and item 4 is
    // 40.
    EXPECT_EQ(outcome(UmSequence_GetItem(&five, -1)), "40");
    EXPECT_EQ(seen, "item 4");
    // The length is added only once, and the result is passed on even when it is still negative:
    // -6 + 5 = -1. The error is the slot's own.
    EXPECT_EQ(outcome(UmSequence_GetItem(&five, -6)), "IndexError: index out of range");
    EXPECT_EQ(seen, "item -1");
    // Only the negative bound is adjusted, -2 + 5 = 3. The upper bound 10 reaches the slot
    // unclipped although the length is 5.
    EXPECT_EQ(outcome(UmSequence_GetSlice(&five, -2, 10)), "None");
    EXPECT_EQ(seen, "slice 3 10");

    UmRef l(Um_BuildValue("[iii]", 1, 2, 3));
    EXPECT_EQ(outcome(UmSequence_GetItem(l.get(), -1)), "3");
    EXPECT_EQ(outcome(UmSequence_GetItem(l.get(), -4)), "IndexError: list index out of range");
    // The list clips the upper bound itself: -2 + 3 = 1, so the items from index 1 to the end are
    // returned.
    EXPECT_EQ(outcome(UmSequence_GetSlice(l.get(), -2, 10)), "[2, 3]");
}

TEST(Sequence, MappingOnlyTypeServesSlicesThroughSliceObjects) {
    UmObject keys = {.ob_refcnt = 1, .ob_type = &Keys_Type};
    // With no slice slot to call, the two bounds are packed into a slice object whose step is
    // None, and that object is passed as an ordinary key.
    EXPECT_EQ(outcome(UmSequence_GetSlice(&keys, 1, 3)), "None");
    EXPECT_EQ(seen, "key slice(1, 3, None)");
    EXPECT_EQ(UmSequence_Check(&keys), 0);
    EXPECT_EQ(UmMapping_Check(&keys), 1);
}

TEST(Sequence, GetItemByKey) {
    UmObject five = {.ob_refcnt = 1, .ob_type = &Five_Type};
    UmRef one(UmInt_FromLong(1));
    UmRef lone(UmLong_FromLong(2));
    UmRef fkey(UmFloat_FromDouble(1.0));
    UmRef skey(UmString_FromString("k"));
    EXPECT_EQ(outcome(UmObject_GetItem(&five, one.get())), "10");
    // A long works as an index just as an int does, but a float is refused even when its value is
    // whole, like 1.0 below.
    EXPECT_EQ(outcome(UmObject_GetItem(&five, lone.get())), "20");
    EXPECT_EQ(outcome(UmObject_GetItem(&five, fkey.get())), "TypeError: sequence index must be integer");
    EXPECT_EQ(outcome(UmObject_GetItem(one.get(), one.get())), "TypeError: unsubscriptable object");
    // 2^40 does not fit the int that the item slot takes, so the conversion has to fail rather
    // than truncate. Only the start of the message is compared.
    UmRef huge(UmLong_FromLongLong(1LL << 40));
    EXPECT_EQ(outcome(UmObject_GetItem(&five, huge.get())).rfind("OverflowError", 0), 0u);
}

TEST(Sequence, MissingSlotMessages) {
    UmRef t(Um_BuildValue("(ii)", 1, 2));
    UmRef one(UmInt_FromLong(1));
    UmRef zero(UmInt_FromLong(0));
    struct Case {
        std::string got, expect;
    };
    // The initializers run in order, and each one takes its error before the next call starts, so
    // no error carries over into a later row. The tuple has sequence slots but none for changing
    // items, while the int has no such slots at all, which is why the wording differs between
    // rows. The last three rows succeed and show the plain form of a result.
    const Case cases[] = {
        {status(UmObject_SetItem(t.get(), zero.get(), one.get())),
         "-1 TypeError: object does not support item assignment"},
        {status(UmObject_DelItem(t.get(), zero.get())), "-1 TypeError: object doesn't support item deletion"},
        {status(UmObject_DelItem(one.get(), zero.get())), "-1 TypeError: object does not support item deletion"},
        {status(UmSequence_SetItem(t.get(), 0, one.get())),
         "-1 TypeError: object does not support item assignment"},
        {status(UmSequence_DelItem(t.get(), 0)), "-1 TypeError: object doesn't support item deletion"},
        {status(UmSequence_SetSlice(t.get(), 0, 1, t.get())),
         "-1 TypeError: object doesn't support slice assignment"},
        {status(UmSequence_DelSlice(t.get(), 0, 1)), "-1 TypeError: object doesn't support slice deletion"},
        {outcome(UmSequence_Concat(one.get(), one.get())), "TypeError: object can't be concatenated"},
        {outcome(UmSequence_Repeat(one.get(), 2)), "TypeError: object can't be repeated"},
        {outcome(UmSequence_InPlaceConcat(one.get(), one.get())), "TypeError: object can't be concatenated"},
        {outcome(UmSequence_InPlaceRepeat(one.get(), 2)), "TypeError: object can't be repeated"},
        {outcome(UmSequence_GetItem(one.get(), 0)), "TypeError: unindexable object"},
        {outcome(UmSequence_GetSlice(one.get(), 0, 1)), "TypeError: unsliceable object"},
        {status(UmObject_Size(one.get())), "-1 TypeError: len() of unsized object"},
        {status(UmSequence_Size(one.get())), "-1 TypeError: len() of unsized object"},
        {status(UmMapping_Size(one.get())), "-1 TypeError: len() of unsized object"},
        {status(UmObject_Size(t.get())), "2"},
        {outcome(UmSequence_Concat(t.get(), t.get())), "(1, 2, 1, 2)"},
        {outcome(UmSequence_Repeat(t.get(), 2)), "(1, 2, 1, 2)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expect);
}

TEST(Sequence, ItemAssignmentThroughKeys) {
    UmRef l(Um_BuildValue("[ii]", 1, 2));
    UmRef idx(UmLong_FromLong(-1));
    UmRef v(UmString_FromString("x"));
    UmRef s(UmString_FromString("k"));
    // The index -1 is a long and refers to the end of the list: with two items, item 1 is
    // replaced.
    ASSERT_EQ(UmObject_SetItem(l.get(), idx.get(), v.get()), 0);
    EXPECT_EQ(um_repr(l.get()), "[1, 'x']");
    ASSERT_EQ(UmObject_DelItem(l.get(), idx.get()), 0);
    EXPECT_EQ(um_repr(l.get()), "[1]");
    // The source is the very list being changed, so its items have to be read before the insertion
    // moves them. Inserting [1] at the front of [1] gives [1, 1].
    ASSERT_EQ(UmSequence_SetSlice(l.get(), 0, 0, l.get()), 0);
    EXPECT_EQ(um_repr(l.get()), "[1, 1]");
    EXPECT_EQ(status(UmObject_SetItem(l.get(), s.get(), v.get())).rfind("-1 TypeError", 0), 0u);

    UmRef d(UmDict_New());
    ASSERT_EQ(UmMapping_SetItemString(d.get(), "a", v.get()), 0);
    EXPECT_EQ(outcome(UmMapping_GetItemString(d.get(), "a")), "'x'");
    EXPECT_EQ(UmMapping_HasKeyString(d.get(), "a"), 1);
    EXPECT_EQ(UmMapping_HasKeyString(d.get(), "b"), 0);
    EXPECT_EQ(UmObject_DelItemString(d.get(), "a"), 0);
    // The key was removed just above, so a second deletion has to report KeyError instead of
    // succeeding quietly.
    EXPECT_EQ(status(UmObject_DelItemString(d.get(), "a")).rfind("-1 KeyError", 0), 0u);
    // An unhashable key is simply not there.
    EXPECT_EQ(UmMapping_HasKey(d.get(), l.get()), 0);
    // The lookup failure must also be cleared, or it would surface in some later, unrelated call.
    EXPECT_EQ(um_take_error(), "");
}

TEST(Mapping, Check) {
    UmRef s(UmString_FromString("ab"));
    UmRef d(UmDict_New());
    UmRef l(UmList_New(0));
    EXPECT_EQ(UmMapping_Check(s.get()), 0) << "str slices";
    EXPECT_EQ(UmMapping_Check(d.get()), 1);
    EXPECT_EQ(UmMapping_Check(l.get()), 0);
    // Null is answered with 0 instead of being passed to a slot lookup.
    EXPECT_EQ(UmMapping_Check(nullptr), 0);
    EXPECT_EQ(UmSequence_Check(l.get()), 1);
    EXPECT_EQ(UmSequence_Check(d.get()), 0);
}

TEST(Buffer, SingleSegmentBuffers) {
    UmRef s(UmString_FromString("bytes"));
    const void *data = nullptr;
    int len = -1;
    ASSERT_EQ(UmObject_AsReadBuffer(s.get(), &data, &len), 0);
    // The string is built from pointer and length, so the check does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string((const char *)data, len), "bytes");
    const char *chars = nullptr;
    ASSERT_EQ(UmObject_AsCharBuffer(s.get(), &chars, &len), 0);
    EXPECT_EQ(std::string(chars, len), "bytes");
    EXPECT_EQ(UmObject_CheckReadBuffer(s.get()), 1);

    UmRef l(UmList_New(0));
    // Both outputs are reset so that the checks below can show that a failed call leaves them as
    // they were.
    data = nullptr;
    len = -1;
    EXPECT_EQ(status(UmObject_AsReadBuffer(l.get(), &data, &len)),
              "-1 TypeError: expected a readable buffer object");
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(status(UmObject_AsCharBuffer(l.get(), &chars, &len)),
              "-1 TypeError: expected a character buffer object");
    void *w;
    // A string does have a buffer and refuses the write access itself, with its own message. The
    // list has no buffer at all and gets the general one. w is never read, as both calls fail.
    EXPECT_EQ(status(UmObject_AsWriteBuffer(s.get(), &w, &len)),
              "-1 TypeError: Cannot use string as modifiable buffer");
    EXPECT_EQ(status(UmObject_AsWriteBuffer(l.get(), &w, &len)),
              "-1 TypeError: expected a writeable buffer object");
    EXPECT_EQ(UmObject_CheckReadBuffer(l.get()), 0);
    EXPECT_EQ(status(UmObject_AsReadBuffer(s.get(), nullptr, &len)), std::string("-1 ") + NULL_ARG);
}

// Iteration.

// An iterator over n ints without a length.
struct CountObject {
    // The header has to come first, because the object is cast between CountObject and UmObject.
    UmObject_HEAD
    int i, n;
};
// Returns null without setting an error when the values run out, and null alone has to be
// understood as the end. i is advanced only when a value is produced, so asking again after the
// end gives null again.
UmObject *count_next(UmObject *self) {
    CountObject *c = (CountObject *)self;
    if (c->i >= c->n)
        return nullptr;
    return UmInt_FromLong(c->i++);
}
// No length slot is set, so a consumer cannot know the size in advance. The iteration slot returns
// the object itself, which means that every user of one object shares its position.
UmTypeObject Count_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "count",
                           .tp_basicsize = sizeof(CountObject),
                           .tp_dealloc = [](UmObject *o) { UmObject_Free(o); },
                           .tp_flags = UM_TPFLAGS_DEFAULT, .tp_iter = UmObject_SelfIter,
                           .tp_iternext = count_next};
// The caller receives the reference. i and n must be set before the object is iterated, since
// count_next reads both.
UmObject *count_new(int n) {
    CountObject *c = (CountObject *)_UmObject_New(&Count_Type);
    c->i = 0;
    c->n = n;
    return (UmObject *)c;
}

TEST(Iteration, TupleOfAnIteratorGrowsAndIsCut) {
    // The tuple has to grow while the iterator runs and must end up with exactly n items. The
    // sizes include 0 and lie on both sides of 10 and of 25.
    for (int n : {0, 9, 10, 11, 25, 26, 100}) {
        UmRef it(count_new(n));
        UmRef t(UmSequence_Tuple(it.get()));
        ASSERT_TRUE(t) << n;
        ASSERT_EQ(UmTuple_GET_SIZE(t.get()), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(UmInt_AsLong(UmTuple_GET_ITEM(t.get(), i)), i);
    }
    UmRef l(Um_BuildValue("[ii]", 1, 2));
    EXPECT_EQ(outcome(UmSequence_Tuple(l.get())), "(1, 2)");
    UmRef t(Um_BuildValue("(i)", 1));
    // A tuple is returned as itself with one more reference, so t and same each own one.
    UmRef same(UmSequence_Tuple(t.get()));
    EXPECT_EQ(same.get(), t.get());
    UmRef it(count_new(3));
    EXPECT_EQ(outcome(UmSequence_List(it.get())), "[0, 1, 2]");
}

TEST(Iteration, SequencesWithoutIterSlotAreIterable) {
    UmObject five = {.ob_refcnt = 1, .ob_type = &Five_Type};
    // Items are fetched from index 0 upwards until the slot raises IndexError at 5. That error
    // marks the end and must not reach the caller.
    EXPECT_EQ(outcome(UmSequence_Tuple(&five)), "(0, 10, 20, 30, 40)");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(outcome(UmObject_GetIter(one.get())), "TypeError: iteration over non-sequence");
}

UmObject *iter_gives_list(UmObject *) { return UmList_New(0); }

TEST(Iteration, IterSlotMustGiveAnIterator) {
    // The type is local, so it has to outlive o. Its slot succeeds and returns a list, which can
    // be iterated but is not an iterator, so the result itself has to be checked.
    UmTypeObject t = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "liar",
                      .tp_basicsize = sizeof(UmObject), .tp_flags = UM_TPFLAGS_DEFAULT,
                      .tp_iter = iter_gives_list};
    UmObject o = {.ob_refcnt = 1, .ob_type = &t};
    EXPECT_EQ(outcome(UmObject_GetIter(&o)), "TypeError: iter() returned non-iterator of type 'list'");
}

TEST(Iteration, FastSequence) {
    UmRef l(UmList_New(0));
    // A list is returned unchanged, and the message is needed only when the argument cannot be
    // iterated. Other iterables are copied into a tuple, as the counter below shows.
    UmRef same(UmSequence_Fast(l.get(), "unused"));
    EXPECT_EQ(same.get(), l.get());
    UmRef it(count_new(2));
    EXPECT_EQ(outcome(UmSequence_Fast(it.get(), "unused")), "(0, 1)");
    UmRef one(UmInt_FromLong(1));
    // The caller's text takes the place of the usual "iteration over non-sequence".
    EXPECT_EQ(outcome(UmSequence_Fast(one.get(), "need a sequence")), "TypeError: need a sequence");
}

// Searching compares with the searched value on the left.
std::string compared;
// Records the type name of the left operand and answers true, so each comparison counts as a match
// whatever the operands are.
UmObject *probe_compare(UmObject *a, UmObject *, int) {
    compared += std::string(a->ob_type->tp_name) + " ";
    Um_RETURN_TRUE;
}
// The two probe types differ only in name, which is how the record tells which operand stood on
// the left.
UmTypeObject ProbeA_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "left",
                            .tp_basicsize = sizeof(UmObject), .tp_flags = UM_TPFLAGS_DEFAULT,
                            .tp_richcompare = probe_compare};
UmTypeObject ProbeB_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "right",
                            .tp_basicsize = sizeof(UmObject), .tp_flags = UM_TPFLAGS_DEFAULT,
                            .tp_richcompare = probe_compare};

TEST(Iteration, SearchesCountIndexContains) {
    // These objects are on the stack and have no dealloc. The high count keeps the list's taking
    // and dropping of references far from zero.
    UmObject left = {.ob_refcnt = 100, .ob_type = &ProbeA_Type};
    UmObject right = {.ob_refcnt = 100, .ob_type = &ProbeB_Type};
    UmRef items(Um_BuildValue("[OO]", &right, &right));
    compared.clear();
    // Both items match because probe_compare answers true. "left left " shows two comparisons,
    // each with the searched value first.
    EXPECT_EQ(UmSequence_Count(items.get(), &left), 2);
    EXPECT_EQ(compared, "left left ");

    UmRef l(Um_BuildValue("[iiii]", 1, 2, 3, 2));
    UmRef two(UmInt_FromLong(2));
    UmRef nine(UmInt_FromLong(9));
    EXPECT_EQ(UmSequence_Count(l.get(), two.get()), 2);
    // The value is at positions 1 and 3, and the first match is reported.
    EXPECT_EQ(UmSequence_Index(l.get(), two.get()), 1);
    EXPECT_EQ(status(UmSequence_Index(l.get(), nine.get())),
              "-1 ValueError: sequence.index(x): x not in sequence");
    EXPECT_EQ(UmSequence_Contains(l.get(), two.get()), 1);
    EXPECT_EQ(UmSequence_In(l.get(), nine.get()), 0);
    UmRef it(count_new(10));
    // The search stops at the match, having taken 0, 1 and 2 from the iterator, so the next value
    // is 3.
    EXPECT_EQ(UmSequence_Contains(it.get(), two.get()), 1);
    EXPECT_EQ(outcome(UmIter_Next(it.get())), "3") << "consumed up to the match";
    EXPECT_EQ(status(UmSequence_Count(two.get(), two.get())), "-1 TypeError: iterable argument required");

    UmRef d(UmDict_New());
    UmDict_SetItem(d.get(), two.get(), nine.get());
    // For a dict the keys are searched, not the values: 2 is a key and is found, 9 is only a value
    // and is not.
    EXPECT_EQ(UmSequence_Contains(d.get(), two.get()), 1);
    EXPECT_EQ(UmSequence_Contains(d.get(), nine.get()), 0);
}

TEST(Iteration, NextClearsStopIteration) {
    UmRef it(count_new(1));
    EXPECT_EQ(outcome(UmIter_Next(it.get())), "0");
    // Null stands for both the end and a failure. The empty error text that follows is what marks
    // this as the normal end.
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_EQ(um_take_error(), "");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmIter_Next(one.get()), nullptr);
    EXPECT_NE(um_take_error().find("bad argument to internal function"), std::string::npos);
}

// Calls.

UmObject *null_without_error(UmObject *, UmObject *, UmObject *) { return nullptr; }

TEST(Call, CallableAndErrors) {
    UmRef one(UmInt_FromLong(1));
    UmRef args(UmTuple_New(0));
    EXPECT_EQ(outcome(UmObject_Call(one.get(), args.get(), nullptr)), "TypeError: 'int' object is not callable");
    // The int is neither callable nor a valid argument tuple. The complaint is about the
    // arguments, so they are checked before the call slot is.
    EXPECT_EQ(outcome(UmObject_Call(one.get(), one.get(), nullptr)).find("bad argument to internal function") !=
                  std::string::npos,
              true);

    // The call slot returns null without setting an error, which would leave a caller with a
    // failure and no reason for it. UmObject_Call has to notice this and supply an error.
    UmTypeObject t = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "silent",
                      .tp_basicsize = sizeof(UmObject), .tp_call = null_without_error};
    UmObject o = {.ob_refcnt = 1, .ob_type = &t};
    EXPECT_EQ(outcome(UmObject_Call(&o, args.get(), nullptr)),
              "SystemError: NULL result without error in UmObject_Call");
    // Having a call slot is enough. The call is not tried, so an object whose calls fail still
    // counts as callable.
    EXPECT_EQ(UmObject_IsCallable(&o), 1);
    EXPECT_EQ(UmObject_IsCallable(one.get()), 0);
    EXPECT_EQ(UmObject_IsCallable(nullptr), 0);
}

TEST(Call, FunctionsAndMethods) {
    UmRef l(Um_BuildValue("[i]", 1));
    UmObject *tuple_type = (UmObject *)&UmTuple_Type;
    EXPECT_EQ(outcome(UmObject_CallFunction(tuple_type, "(O)", l.get())), "(1,)");
    EXPECT_EQ(outcome(UmObject_CallFunction(tuple_type, "O", l.get())), "(1,)") << "one value is wrapped";
    // A null format means no arguments, so the result is an empty tuple. In the ObjArgs variants a
    // final null ends the argument list and must not be left out.
    EXPECT_EQ(outcome(UmObject_CallFunction(tuple_type, nullptr)), "()");
    EXPECT_EQ(outcome(UmObject_CallFunctionObjArgs(tuple_type, l.get(), nullptr)), "(1,)");

    EXPECT_EQ(outcome(UmObject_CallMethod(l.get(), "append", "(i)", 2)), "None");
    UmRef name(UmString_FromString("append"));
    UmRef three(UmInt_FromLong(3));
    EXPECT_EQ(outcome(UmObject_CallMethodObjArgs(l.get(), name.get(), three.get(), nullptr)), "None");
    EXPECT_EQ(um_repr(l.get()), "[1, 2, 3]");
    EXPECT_EQ(outcome(UmObject_CallMethod(l.get(), "nope", nullptr)), "AttributeError: nope");

    UmRef m(UmModule_New("probe"));
    // The attribute exists but holds an int, so the error is a TypeError about calling it, unlike
    // the AttributeError for the missing name above.
    UmObject_SetAttrString(m.get(), "value", three.get());
    EXPECT_EQ(outcome(UmObject_CallMethod(m.get(), "value", nullptr)), "TypeError: call of non-callable attribute");
}

// isinstance and issubclass.

// An object that pretends to be a class: its __bases__ contain itself, and
// its __class__ is whatever pretend_class says.
UmObject *pretend_class = nullptr;
// Each successful path returns a new reference. Because __bases__ is a tuple holding the object
// itself, a walk up the bases never comes to an end by itself. With pretend_class null, __class__
// is reported as missing like other names.
UmObject *pretend_getattr(UmObject *self, UmObject *name) {
    std::string n = UmString_AS_STRING(name);
    if (n == "__bases__")
        return Um_BuildValue("(O)", self);
    if (n == "__class__" && pretend_class != nullptr) {
        // pretend_class is a borrowed pointer, so the caller needs a reference of its own.
        Um_INCREF(pretend_class);
        return pretend_class;
    }
    UmErr_SetObject(UmExc_AttributeError, name);
    return nullptr;
}
UmTypeObject Pretender_Type = {.ob_refcnt = 1, .ob_type = &UmType_Type, .tp_name = "pretender",
                               .tp_basicsize = sizeof(UmObject), .tp_getattro = pretend_getattr,
                               .tp_flags = UM_TPFLAGS_DEFAULT};

TEST(Instance, TypesAndNestedTuples) {
    UmRef l(UmList_New(0));
    UmObject *int_t = (UmObject *)&UmInt_Type;
    // The match is in the third level, (int, (str, (list,))), so the inner tuples must be searched
    // too.
    UmRef nested(Um_BuildValue("(O(O(O)))", int_t, (UmObject *)&UmString_Type, (UmObject *)&UmList_Type));
    EXPECT_EQ(UmObject_IsInstance(l.get(), nested.get()), 1);
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_IsInstance(one.get(), (UmObject *)&UmList_Type), 0);
    // bool is a subtype of int, so True is an instance of int.
    EXPECT_EQ(UmObject_IsInstance(Um_True, int_t), 1);
    EXPECT_EQ(status(UmObject_IsInstance(one.get(), one.get())),
              "-1 TypeError: isinstance() arg 2 must be a class, type, or tuple of classes and types");
}

TEST(Instance, TupleNestingBeyondTheRecursionLimit) {
    // The limit is global to the tests, so it is saved here and put back below. The checks in
    // between use EXPECT, which carries on after a failure, so the restoring line is still
    // reached.
    int limit = UmEval_GetRecursionLimit();
    UmEval_SetRecursionLimit(30);
    UmRef t(Um_BuildValue("(O)", (UmObject *)&UmInt_Type));
    // "N" hands the reference over to the new tuple, which is why t releases it first. The result
    // is 1 + 40 = 41 levels deep, beyond the limit of 30.
    for (int i = 0; i < 40; ++i)
        t.reset(Um_BuildValue("(N)", t.release()));
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(status(UmObject_IsInstance(one.get(), t.get())), "-1 RuntimeError: nest level of tuple too deep");
    EXPECT_EQ(status(UmObject_IsSubclass((UmObject *)&UmBool_Type, t.get())),
              "-1 RuntimeError: nest level of tuple too deep");
    UmEval_SetRecursionLimit(limit);
    // The same tuple works under the former limit, so it was the depth that failed and not its
    // contents.
    EXPECT_EQ(UmObject_IsInstance(one.get(), t.get()), 1);
}

TEST(Instance, SubclassFollowsBases) {
    EXPECT_EQ(UmObject_IsSubclass((UmObject *)&UmBool_Type, (UmObject *)&UmInt_Type), 1);
    EXPECT_EQ(UmObject_IsSubclass((UmObject *)&UmInt_Type, (UmObject *)&UmBool_Type), 0);
    UmRef one(UmInt_FromLong(1));
    // A non-class is refused on either side, and the message names the argument at fault.
    EXPECT_EQ(status(UmObject_IsSubclass(one.get(), (UmObject *)&UmInt_Type)),
              "-1 TypeError: issubclass() arg 1 must be a class");
    EXPECT_EQ(status(UmObject_IsSubclass((UmObject *)&UmInt_Type, one.get())),
              "-1 TypeError: issubclass() arg 2 must be a class or tuple of classes");
}

TEST(Instance, ClassAttributeCanNameASubtype) {
    UmObject fake = {.ob_refcnt = 100, .ob_type = &Pretender_Type};
    pretend_class = (UmObject *)&UmBool_Type;
    // The real type, pretender, is unrelated to int. The answer comes from __class__, which names
    // bool, a subtype of int.
    EXPECT_EQ(UmObject_IsInstance(&fake, (UmObject *)&UmInt_Type), 1);
    EXPECT_EQ(UmObject_IsInstance(&fake, (UmObject *)&UmList_Type), 0);
    // The tests share this pointer, so it has to be cleared before another one reads __class__.
    pretend_class = nullptr;
}

TEST(Instance, BasesThatContainThemselvesAreBounded) {
    UmObject a = {.ob_refcnt = 100, .ob_type = &Pretender_Type};
    UmObject b = {.ob_refcnt = 100, .ob_type = &Pretender_Type};
    // Saved so that the end of the test can show that the failed walks gave back every level of
    // recursion they had counted.
    int before = UmThreadState_GET()->recursion_depth;
    // The bases of a are (a), so the search for b keeps meeting a until the recursion limit stops
    // it.
    EXPECT_EQ(status(UmObject_IsSubclass(&a, &b)),
              "-1 RuntimeError: maximum recursion depth exceeded while checking the bases of a class");
    // a now names itself as its class, so the instance test runs into the same endless chain of
    // bases.
    pretend_class = &a;
    EXPECT_EQ(status(UmObject_IsInstance(&a, &b)),
              "-1 RuntimeError: maximum recursion depth exceeded while checking the bases of a class");
    pretend_class = nullptr;
    // A class is a subclass of itself, and this is found before the bases are followed, so the
    // loop does no harm here.
    EXPECT_EQ(UmObject_IsSubclass(&a, &a), 1);
    EXPECT_EQ(UmThreadState_GET()->recursion_depth, before);
}

TEST(Instance, ClassicClasses) {
    UmRef name(UmString_FromString("Base"));
    UmRef dict(UmDict_New());
    UmRef bases(UmTuple_New(0));
    UmRef base(UmClass_New(bases.get(), dict.get(), name.get()));
    ASSERT_TRUE(base);
    UmRef name2(UmString_FromString("Derived"));
    UmRef dict2(UmDict_New());
    UmRef bases2(Um_BuildValue("(O)", base.get()));
    UmRef derived(UmClass_New(bases2.get(), dict2.get(), name2.get()));
    ASSERT_TRUE(derived);
    // Creates the instance straight from the class, with null in place of an attribute dict.
    UmRef inst(UmInstance_NewRaw(derived.get(), nullptr));
    EXPECT_EQ(UmObject_IsInstance(inst.get(), base.get()), 1);
    EXPECT_EQ(UmObject_IsInstance(inst.get(), derived.get()), 1);
    EXPECT_EQ(UmObject_IsSubclass(derived.get(), base.get()), 1);
    EXPECT_EQ(UmObject_IsSubclass(base.get(), derived.get()), 0);
    EXPECT_EQ(UmObject_IsSubclass(base.get(), base.get()), 1);

    // dir() lists the instance's names, its class's and its bases', sorted,
    // each once.
    UmRef one(UmInt_FromLong(1));
    // The names are added after the classes were built, so the test relies on the classes using
    // these very dicts. "shared" goes into both, so that a merge without duplicates can be told
    // from a plain concatenation.
    UmDict_SetItemString(dict.get(), "shared", one.get());
    UmDict_SetItemString(dict.get(), "in_base", one.get());
    UmDict_SetItemString(dict2.get(), "shared", one.get());
    UmDict_SetItemString(dict2.get(), "in_derived", one.get());
    UmObject_SetAttrString(inst.get(), "in_inst", one.get());
    UmRef names(UmObject_Dir(inst.get()));
    ASSERT_TRUE(names) << um_take_error();
    int n = UmList_GET_SIZE(names.get());
    for (const char *want : {"in_base", "in_derived", "in_inst", "shared"}) {
        UmRef w(UmString_FromString(want));
        EXPECT_EQ(UmSequence_Count(names.get(), w.get()), 1) << want;
    }
    // Strictly less, not less or equal: this checks the order and also rules out duplicates among
    // all the names, including ones the test did not add.
    for (int i = 1; i < n; ++i)
        EXPECT_LT(UmObject_Compare(UmList_GET_ITEM(names.get(), i - 1), UmList_GET_ITEM(names.get(), i)), 0);

    UmRef class_names(UmObject_Dir(derived.get()));
    ASSERT_TRUE(class_names);
    UmRef w(UmString_FromString("in_base"));
    EXPECT_EQ(UmSequence_Count(class_names.get(), w.get()), 1);
    UmRef w2(UmString_FromString("in_inst"));
    // Asking a class follows its bases but not its instances, so the name set on inst must be
    // absent.
    EXPECT_EQ(UmSequence_Count(class_names.get(), w2.get()), 0);
}

TEST(Dir, ModulesAndNoFrame) {
    UmRef m(UmModule_New("probe"));
    UmRef one(UmInt_FromLong(1));
    // "b" is set before "a", so finding them side by side in the other order shows that the names
    // were sorted. Only that part is compared, as a module can hold further names.
    UmObject_SetAttrString(m.get(), "b", one.get());
    UmObject_SetAttrString(m.get(), "a", one.get());
    UmRef names(UmObject_Dir(m.get()));
    ASSERT_TRUE(names);
    std::string r = um_repr(names.get());
    EXPECT_NE(r.find("'a', 'b'"), std::string::npos) << r;
    // Without a running frame there are no local names to list.
    EXPECT_EQ(UmObject_Dir(nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "SystemError: dir(): no current frame");
}

TEST(Misuse, NullArgumentsAreReported) {
    UmRef one(UmInt_FromLong(1));
    UmObject *o = one.get();
    // Each entry passes null where an object or string is required. Some rows have a second
    // problem, such as o not being subscriptable or not being an argument tuple, so the null check
    // has to come first. The error is taken within each entry, which keeps the next one from
    // seeing it.
    const std::string results[] = {
        outcome(UmObject_GetItem(nullptr, o)),
        outcome(UmObject_GetItem(o, nullptr)),
        status(UmObject_SetItem(o, o, nullptr)),
        status(UmObject_DelItem(nullptr, o)),
        status(UmObject_Size(nullptr)),
        outcome(UmObject_Type(nullptr)),
        outcome(UmNumber_Add(o, nullptr)),
        outcome(UmNumber_InPlaceOr(nullptr, o)),
        outcome(UmNumber_Power(o, o, nullptr)),
        outcome(UmNumber_Int(nullptr)),
        outcome(UmNumber_Float(nullptr)),
        outcome(UmSequence_GetItem(nullptr, 0)),
        outcome(UmSequence_Tuple(nullptr)),
        outcome(UmSequence_List(nullptr)),
        status(UmSequence_Contains(o, nullptr)),
        status(UmMapping_Size(nullptr)),
        outcome(UmMapping_GetItemString(o, nullptr)),
        outcome(UmObject_Call(nullptr, o, nullptr)),
        outcome(UmObject_CallFunction(nullptr, nullptr)),
        outcome(UmObject_CallMethod(nullptr, "x", nullptr)),
        outcome(UmObject_GetIter(nullptr)),
        outcome(UmIter_Next(nullptr)),
        status(UmObject_IsInstance(o, nullptr)),
        status(UmObject_IsSubclass(nullptr, o)),
        outcome(UmObject_GetAttr(o, nullptr)),
        status(UmObject_SetAttrString(nullptr, "x", o)),
        status((int)UmObject_Hash(nullptr)),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
        // The text is searched for and not compared whole, because status puts "-1 " in front. The
        // printed case number counts the entries from 0.
        EXPECT_NE(results[i].find(NULL_ARG), std::string::npos) << "case " << i << ": " << results[i];
    }
    // A pending error is kept rather than replaced.
    UmErr_SetString(UmExc_ValueError, "earlier");
    EXPECT_EQ(UmObject_GetItem(nullptr, o), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: earlier");
}

}  // namespace
