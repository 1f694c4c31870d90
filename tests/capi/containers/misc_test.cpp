// Slices, the small iterator types, buffers and struct sequences.
#include "helpers.hpp"

#include <unistd.h>

namespace {

// One row of the table: the three slice parts and the sequence length go in, and the resolved
// bounds, the resolved step and the number of selected items are expected out.
struct IndicesCase {
    long start, stop, step;  // LONG_MIN stands for None
    int length;
    int want_start, want_stop, want_step, want_len;
};

// Returns a new reference in both branches, hence the increment on None, so callers can hand the
// result straight to an UmRef. LONG_MIN is taken as the marker for None and cannot be used as a
// bound in a row.
UmObject *part(long v) {
    if (v == LONG_MIN) {
        Um_INCREF(Um_None);
        return Um_None;
    }
    return I(v);
}

TEST(Slice, ResolutionTable) {
    const long N = LONG_MIN;
    // A row reads start, stop, step, length, then the four expected values. In {-1, N, -3, 7} the
    // start becomes -1 + 7 = 6, and the missing stop becomes -1, meaning just before index 0. The
    // indices 6, 3 and 0 are selected, so the length is 3. An empty selection keeps its resolved
    // bounds: 3 to 1 with step 1 has length 0, but start and stop stay 3 and 1.
    const IndicesCase cases[] = {
        {N, N, -1, 5, 4, -1, -1, 5},       {N, N, 2, 5, 0, 5, 2, 3},
        {-100, 100, N, 10, 0, 10, 1, 10},  {100, -100, -1, 10, 9, -1, -1, 10},
        {3, 1, N, 10, 3, 1, 1, 0},         {1, 3, -1, 10, 1, 3, -1, 0},
        {N, N, N, 0, 0, 0, 1, 0},          {-1, N, -3, 7, 6, -1, -3, 3},
        {2147483647, N, -2147483647, 4, 3, -1, -2147483647, 1},
    };
    for (const IndicesCase &c : cases) {
        // The UmRef temporaries holding the parts die at the end of this statement, yet the slice
        // is resolved and printed afterwards, so it has to hold its own references to them.
        UmRef s(UmSlice_New(UmRef(part(c.start)).get(), UmRef(part(c.stop)).get(),
                            UmRef(part(c.step)).get()));
        int start, stop, step, len;
        ASSERT_EQ(UmSlice_GetIndicesEx((UmSliceObject *)s.get(), c.length, &start, &stop, &step,
                                       &len),
                  0);
        EXPECT_EQ(start, c.want_start) << um_repr(s.get());
        EXPECT_EQ(stop, c.want_stop) << um_repr(s.get());
        EXPECT_EQ(step, c.want_step) << um_repr(s.get());
        EXPECT_EQ(len, c.want_len) << um_repr(s.get());
    }
    // A huge long bound acts as the largest int, then is clamped.
    UmRef huge(UmLong_FromLongLong(1LL << 40));
    // A null part counts as None. The stop, 1099511627776, is beyond the int range and ends up as
    // 10, the sequence length, so the slice covers the whole sequence.
    UmRef s(UmSlice_New(nullptr, huge.get(), nullptr));
    int start, stop, step, len;
    ASSERT_EQ(UmSlice_GetIndicesEx((UmSliceObject *)s.get(), 10, &start, &stop, &step, &len), 0);
    EXPECT_EQ(stop, 10);
    EXPECT_EQ(len, 10);
    // The float is accepted when the slice is built; it is refused only when the indices are
    // resolved.
    UmRef bad(UmSlice_New(UmRef(UmFloat_FromDouble(1.5)).get(), nullptr, nullptr));
    EXPECT_EQ(UmSlice_GetIndicesEx((UmSliceObject *)bad.get(), 10, &start, &stop, &step, &len), -1);
    EXPECT_EQ(um_take_error(), "TypeError: slice indices must be integers");
    EXPECT_EQ(UmObject_Hash(s.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: unhashable type");
}

TEST(Slice, ReprIndicesAndOrder) {
    // A single argument is the stop, not the start, as in range(5).
    UmRef one_arg(UmTuple_Pack(1, UmRef(I(5)).get()));
    UmRef s(UmSlice_Type.tp_new(&UmSlice_Type, one_arg.get(), nullptr));
    EXPECT_EQ(um_repr(s.get()), "slice(None, 5, None)");
    // For a length of 3 the stop of 5 is cut to 3, and the missing start and step become 0 and 1.
    UmRef ind(call_method(s.get(), "indices", {UmRef(I(3)).get()}));
    ASSERT_TRUE(ind);
    EXPECT_EQ(um_repr(ind.get()), "(0, 3, 1)");
    UmRef a(UmSlice_New(UmRef(I(1)).get(), UmRef(I(2)).get(), nullptr));
    UmRef b(UmSlice_New(UmRef(I(1)).get(), UmRef(I(3)).get(), nullptr));
    // A separate object with the same parts as a, so the result 0 below comes from comparing
    // contents and not identity. Against b the starts tie at 1, and the stops 2 and 3 decide.
    UmRef a2(UmSlice_New(UmRef(I(1)).get(), UmRef(I(2)).get(), nullptr));
    EXPECT_EQ(UmObject_Compare(a.get(), b.get()), -1);
    EXPECT_EQ(UmObject_Compare(a.get(), a2.get()), 0);
    EXPECT_EQ(um_repr(Um_Ellipsis), "Ellipsis");
}

TEST(Iter, SequenceAndCallableIterators) {
    UmRef l(int_list({1, 2, 3, 4}));
    UmRef it(UmSeqIter_New(l.get()));
    ASSERT_TRUE(it);
    UmRef a(UmIter_Next(it.get())), b(UmIter_Next(it.get()));
    // The size of the iterator is what is left to deliver: 4 items less the 2 taken.
    EXPECT_EQ(UmObject_Size(it.get()), 2);
    // Deleting items 1 to 3 leaves one item while the iterator already stands at index 2. The
    // remaining count must come out as 0, not as 1 - 2 = -1.
    UmList_SetSlice(l.get(), 1, 4, nullptr);
    EXPECT_EQ(UmObject_Size(it.get()), 0);
    // The end of iteration is a null result with no error set, so a caller has to look at
    // UmErr_Occurred to tell it from a failure.
    EXPECT_EQ(UmIter_Next(it.get()), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(UmSeqIter_New(Um_None), nullptr);
    // Only the start of the message is compared, so whatever follows the file name may change
    // without breaking the test.
    EXPECT_EQ(um_take_error().rfind("SystemError: Objects/iterobject:", 0), 0u);

    int n = 0;
    // Returns 1, then 2, then None. The lambda holds n by reference, so n is declared first and
    // outlives the callable.
    UmRef f(make_callable([&](UmObject *) -> UmObject * {
        ++n;
        if (n == 3) {
            Um_INCREF(Um_None);
            return Um_None;
        }
        return I(n);
    }));
    // None is the sentinel here: the iterator ends when the callable returns a value equal to it,
    // and the sentinel itself is not delivered.
    UmRef ci(UmCallIter_New(f.get(), Um_None));
    UmRef x(UmIter_Next(ci.get())), y(UmIter_Next(ci.get()));
    EXPECT_EQ(UmInt_AS_LONG(x.get()), 1);
    EXPECT_EQ(UmInt_AS_LONG(y.get()), 2);
    EXPECT_EQ(UmIter_Next(ci.get()), nullptr);
    EXPECT_EQ(UmIter_Next(ci.get()), nullptr);
    EXPECT_EQ(n, 3);  // no call after the sentinel
    EXPECT_EQ(UmErr_Occurred(), nullptr);

    // A callable may also end the iteration by raising StopIteration; the iterator absorbs it, so
    // the caller sees a plain end with no error pending.
    UmRef stopper(make_callable([](UmObject *) -> UmObject * {
        UmErr_SetNone(UmExc_StopIteration);
        return nullptr;
    }));
    UmRef si(UmCallIter_New(stopper.get(), Um_None));
    EXPECT_EQ(UmIter_Next(si.get()), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
}

TEST(Iter, EnumerateReusesItsPairAndReversedWalksBack) {
    UmRef ab(UmString_FromString("ab"));
    UmRef args(UmTuple_Pack(1, ab.get()));
    UmRef en(UmEnum_Type.tp_new(&UmEnum_Type, args.get(), nullptr));
    ASSERT_TRUE(en);
    // Kept as a raw pointer so that the reference can be dropped by hand before the next step and
    // the address compared afterwards.
    UmObject *p0 = UmIter_Next(en.get());
    ASSERT_NE(p0, nullptr);
    EXPECT_EQ(um_repr(p0), "(0, 'a')");
    // The pair can be refilled only once the caller has let go of it. If it were still held here,
    // changing it in place would alter a tuple the caller is using, and the iterator would need a
    // fresh one.
    Um_DECREF(p0);
    UmRef p1(UmIter_Next(en.get()));
    EXPECT_EQ(p1.get(), p0);  // the dropped pair came back
    EXPECT_EQ(um_repr(p1.get()), "(1, 'b')");
    EXPECT_EQ(UmIter_Next(en.get()), nullptr);

    UmRef abc(UmString_FromString("abc"));
    UmRef rargs(UmTuple_Pack(1, abc.get()));
    UmRef rev(UmReversed_Type.tp_new(&UmReversed_Type, rargs.get(), nullptr));
    ASSERT_TRUE(rev);
    EXPECT_EQ(UmObject_Size(rev.get()), 3);
    std::string got;
    // UmIter_Next hands over a new reference each time, so the loop releases c after copying its
    // text.
    for (UmObject *c; (c = UmIter_Next(rev.get())) != nullptr;) {
        got += UmString_AS_STRING(c);
        Um_DECREF(c);
    }
    EXPECT_EQ(got, "cba");
    EXPECT_EQ(UmObject_Size(rev.get()), 0);
    // An int has no items to index from the end, so construction itself fails, before any
    // iteration.
    UmRef five(UmTuple_Pack(1, UmRef(I(5)).get()));
    EXPECT_EQ(UmReversed_Type.tp_new(&UmReversed_Type, five.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: argument to reversed() must be a sequence");
}

// Gives a new reference, or null with an error set. With UmBuffer_FROM_END as the size, the view
// runs from the offset to the end of the base.
UmObject *buffer_of(UmObject *base, int offset, int size) {
    return UmBuffer_FromObject(base, offset, size);
}

// Copies by the stored size and not up to the first zero byte, so binary contents survive. On
// failure the error stays pending and the marker text makes the comparison fail.
std::string str_of(UmObject *o) {
    UmRef s(UmObject_Str(o));
    if (!s)
        return "<error>";
    return std::string(UmString_AS_STRING(s.get()), UmString_GET_SIZE(s.get()));
}

TEST(Buffer, ViewsFlattenAndShrinkWithTheirBase) {
    UmRef text(UmString_FromString("abcdef"));
    UmRef b(buffer_of(text.get(), 2, 3));
    EXPECT_EQ(str_of(b.get()), "cde");
    // Offset 1 inside "cde" is offset 2 + 1 = 3 in the text, and 3 - 1 = 2 bytes remain. The repr
    // checked below shows this sum, so the nested view is described relative to the original
    // string.
    UmRef bb(buffer_of(b.get(), 1, UmBuffer_FROM_END));
    EXPECT_EQ(str_of(bb.get()), "de");
    EXPECT_NE(um_repr(bb.get()).find("size 2, offset 3"), std::string::npos) << um_repr(bb.get());
    UmRef abc(UmString_FromString("abc"));
    // An offset beyond the end of the base is no error: 5 in a string of 3 bytes gives an empty
    // view.
    UmRef past(buffer_of(abc.get(), 5, UmBuffer_FROM_END));
    EXPECT_EQ(UmObject_Size(past.get()), 0);
    EXPECT_EQ(buffer_of(abc.get(), -1, UmBuffer_FROM_END), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: offset must be zero or positive");
    EXPECT_EQ(buffer_of(abc.get(), 0, -2), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: size must be zero or positive");
    EXPECT_EQ(buffer_of(UmRef(I(5)).get(), 0, UmBuffer_FROM_END), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: buffer object expected");
}

TEST(Buffer, HashConcatRepeatAndCompare) {
    UmRef abc(UmString_FromString("abc"));
    UmRef b(buffer_of(abc.get(), 0, UmBuffer_FROM_END));
    // A read-only view hashes like a string with the same bytes.
    EXPECT_EQ(UmObject_Hash(b.get()), UmObject_Hash(abc.get()));
    UmRef empty(UmString_FromString(""));
    UmRef eb(buffer_of(empty.get(), 0, UmBuffer_FROM_END));
    EXPECT_EQ(UmObject_Hash(eb.get()), 0);

    UmRef ab(UmString_FromString("ab")), cd(UmString_FromString("cd"));
    UmRef bab(buffer_of(ab.get(), 0, UmBuffer_FROM_END));
    UmRef cat(UmSequence_Concat(bab.get(), cd.get()));
    EXPECT_EQ(str_of(cat.get()), "abcd");
    // With an empty left operand nothing has to be joined, so the right operand itself comes back
    // instead of a copy.
    UmRef same(UmSequence_Concat(eb.get(), cd.get()));
    EXPECT_EQ(same.get(), cd.get());
    EXPECT_EQ(UmSequence_Concat(bab.get(), UmRef(I(5)).get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: bad argument type for built-in operation");
    UmRef three(UmSequence_Repeat(bab.get(), 3));
    EXPECT_EQ(str_of(three.get()), "ababab");
    // A negative count behaves as zero and gives an empty string.
    UmRef none(UmSequence_Repeat(bab.get(), -1));
    EXPECT_EQ(str_of(none.get()), "");
    // Two bytes times 2147483647 is 4294967294, which does not fit an int. The size has to be
    // checked before allocating, or a wrapped value would give too small a block.
    EXPECT_EQ(UmSequence_Repeat(bab.get(), 0x7fffffff), nullptr);
    EXPECT_EQ(error_type(), "MemoryError");

    EXPECT_EQ(UmSequence_SetItem(b.get(), 0, ab.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: buffer is read-only");
    UmRef babc(buffer_of(abc.get(), 0, UmBuffer_FROM_END));
    // "ab" equals the first two bytes of "abc", so the shorter view orders first.
    EXPECT_EQ(UmObject_Compare(bab.get(), babc.get()), -1);
    UmRef sb(UmString_FromString("b")), sa(UmString_FromString("a"));
    UmRef bb(buffer_of(sb.get(), 0, UmBuffer_FROM_END)), ba(buffer_of(sa.get(), 0, UmBuffer_FROM_END));
    EXPECT_EQ(UmObject_Compare(bb.get(), ba.get()), 1);
}

TEST(Buffer, WritableOwnedMemory) {
    // Unlike a view of a string, this buffer has memory of its own and can be written.
    UmRef w(UmBuffer_New(4));
    ASSERT_TRUE(w);
    UmRef x(UmString_FromString("x")), wxyz(UmString_FromString("wxyz"));
    // Its contents are set in full before being read. Replacing the byte at index 3 then turns
    // "wxyz" into "wxyx".
    ASSERT_EQ(UmSequence_SetSlice(w.get(), 0, 4, wxyz.get()), 0);
    ASSERT_EQ(UmSequence_SetItem(w.get(), 3, x.get()), 0);
    EXPECT_EQ(str_of(w.get()), "wxyx");
    EXPECT_EQ(UmSequence_SetItem(w.get(), 0, wxyz.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: right operand must be a single byte");
    // Assignment never resizes a buffer, so four bytes cannot replace a slice of two.
    EXPECT_EQ(UmSequence_SetSlice(w.get(), 0, 2, wxyz.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: right operand length must match slice length");
    EXPECT_EQ(UmSequence_SetItem(w.get(), 4, x.get()), -1);
    EXPECT_EQ(um_take_error(), "IndexError: buffer assignment index out of range");
    // The contents may change later, which would make a stored hash wrong, so hashing is refused.
    EXPECT_EQ(UmObject_Hash(w.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: writable buffers are not hashable");
    EXPECT_EQ(UmBuffer_New(-1), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: size must be zero or positive");
    // A raw view without a length shows nothing.
    char raw[4] = {'a', 'b', 'c', 'd'};
    // A bare pointer has no base object that could be asked for its size, so the view cannot work
    // out where the end is.
    UmRef r(UmBuffer_FromMemory(raw, UmBuffer_FROM_END));
    EXPECT_EQ(UmObject_Size(r.get()), 0);
}

// Thirteen named fields closed by an entry with a null name. The description below makes the first
// 10 visible as sequence items; x10 to x12 can be reached by name only.
UmStructSequence_Field fields13[] = {
    {"f0", nullptr}, {"f1", nullptr}, {"f2", nullptr}, {"f3", nullptr}, {"f4", nullptr},
    {"f5", nullptr}, {"f6", nullptr}, {"f7", nullptr}, {"f8", nullptr}, {"f9", nullptr},
    {"x10", nullptr}, {"x11", nullptr}, {"x12", nullptr}, {nullptr, nullptr}};
UmStructSequence_Desc desc13 = {"test.rec13", "a record", fields13, 10};
UmTypeObject rec13_type;

// Calls tp_new with a tuple of one or two arguments. The dict may be null, and then no second
// argument is passed. Returns a new reference, or null on error.
UmObject *construct(UmTypeObject *type, UmObject *seq, UmObject *dict) {
    UmRef args(dict ? UmTuple_Pack(2, seq, dict) : UmTuple_Pack(1, seq));
    return type->tp_new(type, args.get(), nullptr);
}

TEST(StructSeq, VisibleAndExtraFields) {
    // The type is shared with the nesting test, and either test may run first or alone. A null
    // tp_name shows that it has not been set up yet.
    if (rec13_type.tp_name == nullptr)
        UmStructSequence_InitType(&rec13_type, &desc13);
    ASSERT_EQ(UmErr_Occurred(), nullptr);
    std::vector<long> ten;
    for (long i = 0; i < 10; i++)
        ten.push_back(i);
    UmRef seq10(int_list(ten));
    UmRef r(construct(&rec13_type, seq10.get(), nullptr));
    ASSERT_TRUE(r) << um_take_error();
    EXPECT_EQ(UmObject_Size(r.get()), 10);
    EXPECT_EQ(um_repr(r.get()), "(0, 1, 2, 3, 4, 5, 6, 7, 8, 9)");
    // Ten items fill only the visible fields, so the extra ones read as None.
    UmRef x10(UmObject_GetAttrString(r.get(), "x10"));
    EXPECT_EQ(x10.get(), Um_None);
    EXPECT_EQ(UmSequence_GetItem(r.get(), 10), nullptr);
    EXPECT_EQ(um_take_error(), "IndexError: tuple index out of range");
    UmRef tup(int_tuple(ten));
    // Only the ten visible fields count in comparison and hashing, so the record can stand in for
    // an equal tuple, also as a dict key.
    EXPECT_EQ(UmObject_RichCompareBool(r.get(), tup.get(), Um_EQ), 1);
    EXPECT_EQ(UmObject_Hash(r.get()), UmObject_Hash(tup.get()));
    EXPECT_EQ(UmObject_SetAttrString(r.get(), "f0", Um_None), -1);
    EXPECT_NE(um_take_error(), "");

    UmRef d(UmDict_New());
    // The dict supplies extra fields by name; x11 can be given this way while x10 is left out.
    UmDict_SetItemString(d.get(), "x11", UmRef(I(42)).get());
    UmRef r2(construct(&rec13_type, seq10.get(), d.get()));
    ASSERT_TRUE(r2);
    UmRef x11(UmObject_GetAttrString(r2.get(), "x11"));
    EXPECT_EQ(UmInt_AS_LONG(x11.get()), 42);
    // An eleventh item goes to the first extra field, x10, without needing a dict.
    ten.push_back(10);
    UmRef seq11(int_list(ten));
    UmRef r3(construct(&rec13_type, seq11.get(), nullptr));
    UmRef x10b(UmObject_GetAttrString(r3.get(), "x10"));
    EXPECT_EQ(UmInt_AS_LONG(x10b.get()), 10);

    UmRef seq9(int_list({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(construct(&rec13_type, seq9.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error(),
              "TypeError: test.rec13() takes an at least 10-sequence (9-sequence given)");

    // __reduce__ gives what rebuilds an equal record.
    UmRef red(call_method(r2.get(), "__reduce__"));
    ASSERT_TRUE(red);
    // A borrowed reference: red owns the argument tuple and has to stay alive until tp_new has
    // used it.
    UmObject *rargs = UmTuple_GET_ITEM(red.get(), 1);
    UmRef rebuilt(rec13_type.tp_new(&rec13_type, rargs, nullptr));
    ASSERT_TRUE(rebuilt);
    UmRef x11r(UmObject_GetAttrString(rebuilt.get(), "x11"));
    EXPECT_EQ(UmInt_AS_LONG(x11r.get()), 42);
}

// In a child process whose address space leaves no room for the member
// table of a record with a million fields: the readying fails with
// MemoryError and leaves the type unfinished, with nothing else set.
void structseq_member_table_fails() {
    constexpr int kFields = 1000000;
    // Built before the limit is set, so that the failure comes from the type's own table and not
    // from this vector.
    std::vector<UmStructSequence_Field> fields(kFields + 1);
    for (int i = 0; i < kFields; i++)
        fields[i] = UmStructSequence_Field{(char *)"f", nullptr};
    fields[kFields] = UmStructSequence_Field{nullptr, nullptr};
    UmStructSequence_Desc desc = {(char *)"test.huge", nullptr, fields.data(), kFields};
    um_limit_address_space(4u << 20);
    // Static storage starts out zeroed, so a null tp_members afterwards means that no table was
    // left behind.
    static UmTypeObject huge_type;
    UmStructSequence_InitType(&huge_type, &desc);
    // The exit codes tell the failures apart: 12 for a missing or different exception, 13 for a
    // type that looks finished. _exit ends the child without running the exit handlers it
    // inherited.
    if (!UmErr_ExceptionMatches(UmExc_MemoryError))
        _exit(12);
    UmErr_Clear();
    if (huge_type.tp_members != nullptr || (huge_type.tp_flags & UM_TPFLAGS_READY))
        _exit(13);
    _exit(0);
}

TEST(StructSeqDeathTest, AMemberTableThatCannotBeAllocatedIsAMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#endif
    // The child process keeps the address space limit away from the tests that follow.
    EXPECT_EXIT(structseq_member_table_fails(), testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Releasing a deep nest of containers goes through the deferred
// deallocation chain instead of one C frame per level.
TEST(Nesting, DeepContainersAreReleasedWithoutDeepRecursion) {
    // Deep enough that one C frame per level would overflow a usual stack: 8 MiB divided by 300000
    // leaves fewer than 28 bytes for a frame.
    const int depth = 300000;
    if (rec13_type.tp_name == nullptr)
        UmStructSequence_InitType(&rec13_type, &desc13);
    // Lists, tuples, dicts, and struct sequences (which have no collector
    // header to link them on the deferred chain).
    for (int kind = 0; kind < 4; kind++) {
        // The innermost object is an empty list for each kind; the loop wraps it once per level.
        UmObject *outer = UmList_New(0);
        for (int i = 0; i < depth; i++) {
            UmObject *next;
            if (kind == 0) {
                next = UmList_New(0);
                UmList_Append(next, outer);
            } else if (kind == 1) {
                next = UmTuple_Pack(1, outer);
            } else if (kind == 2) {
                next = UmDict_New();
                UmDict_SetItem(next, Um_None, outer);
            } else {
                // The record needs ten items, so nine None follow the nested object. The list goes
                // out of scope at the end of this branch, which leaves the record as the holder of
                // the inner object.
                UmRef fields(UmList_New(0));
                UmList_Append(fields.get(), outer);
                for (int f = 1; f < 10; f++)
                    UmList_Append(fields.get(), Um_None);
                next = construct(&rec13_type, fields.get(), nullptr);
            }
            // The new container has its own reference by now. Dropping this one makes it the sole
            // owner, so the nest hangs on the outermost object alone.
            Um_DECREF(outer);
            outer = next;
        }
        // This single release sets off the release of the whole nest.
        Um_DECREF(outer);
    }
    EXPECT_EQ(UmErr_Occurred(), nullptr);
}

}  // namespace
