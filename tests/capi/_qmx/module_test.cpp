// The _qmx module over buffer subjects of a test type: the text view's
// errors, 16-bit buffers, and a mutable buffer that script code resizes
// or moves while a call or a scanner is still reading it.
#include "umtest_env.h"

#include <cstdlib>
#include <cstring>

namespace {

// A buffer object over a heap block that the tests can move and resize.
struct TestBuffer {
    UmObject_HEAD
    char *data;
    int bytes;
    int length;    // what the size query reports
    int segments;  // what the segment count reports
    int resize_on_slice;
};

// Moves the block to a new address and gives it `bytes` bytes (the
// contents kept as far as they go).
void move_block(TestBuffer *b, int bytes) {
    char *fresh = static_cast<char *>(malloc(bytes > 0 ? bytes : 1));
    memset(fresh, 'z', bytes > 0 ? bytes : 1);
    memcpy(fresh, b->data, static_cast<size_t>(bytes < b->bytes ? bytes : b->bytes));
    free(b->data);
    b->data = fresh;
    if (b->length == b->bytes)
        b->length = bytes;
    b->bytes = bytes;
}

int tb_readbuffer(UmObject *op, int, void **ptr) {
    TestBuffer *b = reinterpret_cast<TestBuffer *>(op);
    *ptr = b->data;
    return b->bytes;
}

int tb_segcount(UmObject *op, int *lenp) {
    TestBuffer *b = reinterpret_cast<TestBuffer *>(op);
    if (lenp != nullptr)
        *lenp = b->bytes;
    return b->segments;
}

int tb_length(UmObject *op) { return reinterpret_cast<TestBuffer *>(op)->length; }

UmObject *tb_slice(UmObject *op, int i, int j) {
    TestBuffer *b = reinterpret_cast<TestBuffer *>(op);
    if (i < 0)
        i = 0;
    if (j > b->bytes)
        j = b->bytes;
    if (j < i)
        j = i;
    UmObject *s = UmString_FromStringAndSize(b->data + i, j - i);
    if (b->resize_on_slice)
        move_block(b, b->bytes + 1);
    return s;
}

void tb_dealloc(UmObject *op) {
    free(reinterpret_cast<TestBuffer *>(op)->data);
    UmObject_Del(op);
}

UmBufferProcs tb_as_buffer = {tb_readbuffer, nullptr, tb_segcount, nullptr};
UmSequenceMethods tb_as_sequence = {tb_length, nullptr, nullptr, nullptr, tb_slice};

UmTypeObject TestBuffer_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "qmxtest.buffer",
    .tp_basicsize = sizeof(TestBuffer),
    .tp_itemsize = 0,
    .tp_dealloc = tb_dealloc,
    .tp_as_sequence = &tb_as_sequence,
    .tp_as_buffer = &tb_as_buffer,
    .tp_flags = UM_TPFLAGS_DEFAULT,
};

TestBuffer *new_buffer(const void *data, int bytes) {
    TestBuffer *b = UmObject_New(TestBuffer, &TestBuffer_Type);
    b->data = static_cast<char *>(malloc(bytes > 0 ? bytes : 1));
    memcpy(b->data, data, static_cast<size_t>(bytes));
    b->bytes = b->length = bytes;
    b->segments = 1;
    b->resize_on_slice = 0;
    return b;
}

// A compiled pattern from code words (through _qmx.compile).
UmObject *compile(std::initializer_list<long> words) {
    UmRef module(UmImport_ImportModule("_qmx"));
    EXPECT_TRUE(module) << um_take_error();
    UmRef list(UmList_New(0));
    for (long w : words) {
        UmRef item(UmInt_FromLong(w));
        UmList_Append(list.get(), item.get());
    }
    UmRef source(UmString_FromString("test"));
    UmObject *p = UmObject_CallMethod(module.get(), "compile", "OiO", source.get(), 0, list.get());
    EXPECT_NE(p, nullptr) << um_take_error();
    return p;
}

const long CHAR = 19, SUCCEED = 1;

std::string call(UmObject *p, const char *method, UmObject *subject) {
    UmRef r(UmObject_CallMethod(p, method, "O", subject));
    if (!r)
        return um_take_error();
    return um_repr(r.get());
}

TEST(TextView, BufferSubjectsAndTheirErrors) {
    UmRef p(compile({CHAR, 'b', SUCCEED}));
    UmRef b(reinterpret_cast<UmObject *>(new_buffer("abc", 3)));
    EXPECT_EQ(call(p.get(), "findall", b.get()), "['b']");
    TestBuffer *tb = reinterpret_cast<TestBuffer *>(b.get());
    tb->segments = 2;
    EXPECT_EQ(call(p.get(), "search", b.get()), "TypeError: expected string or buffer");
    tb->segments = 1;
    tb->bytes = -1;
    EXPECT_EQ(call(p.get(), "search", b.get()), "TypeError: buffer has negative size");
    tb->bytes = 3;
    tb->length = 2;
    EXPECT_EQ(call(p.get(), "search", b.get()), "TypeError: buffer size mismatch");

    // Six bytes and a length of three: 16-bit characters.
    const uint16_t wide[] = {'a', 0x263A, 'b'};
    UmRef w(reinterpret_cast<UmObject *>(new_buffer(wide, 6)));
    reinterpret_cast<TestBuffer *>(w.get())->length = 3;
    UmRef smile(compile({CHAR, 0x263A, SUCCEED}));
    UmRef m(UmObject_CallMethod(smile.get(), "search", "O", w.get()));
    ASSERT_TRUE(m) << um_take_error();
    UmRef span(UmObject_CallMethod(m.get(), "span", nullptr));
    EXPECT_EQ(um_repr(span.get()), "(1, 2)");
}

// The filter of sub: moves the subject's memory each time, and with
// `grow` set also changes its size.
struct FilterState {
    TestBuffer *subject;
    int grow;
    int calls;
} filter_state;

UmObject *moving_filter(UmObject *, UmObject *) {
    filter_state.calls++;
    move_block(filter_state.subject, filter_state.subject->bytes + filter_state.grow);
    return UmString_FromString("+");
}

UmMethodDef filter_def = {"filter", UmCFunction_CAST(moving_filter), METH_O, nullptr};

TEST(MutableSubject, SubFollowsAMovedBufferAndRefusesAResizedOne) {
    UmRef p(compile({CHAR, '-', SUCCEED}));
    UmRef filter(UmCFunction_New(&filter_def, nullptr));
    UmRef b(reinterpret_cast<UmObject *>(new_buffer("a-b-c-d", 7)));
    filter_state = {reinterpret_cast<TestBuffer *>(b.get()), 0, 0};
    UmRef r(UmObject_CallMethod(p.get(), "sub", "OO", filter.get(), b.get()));
    ASSERT_TRUE(r) << um_take_error();
    EXPECT_EQ(um_repr(r.get()), "'a+b+c+d'");
    EXPECT_EQ(filter_state.calls, 3);

    filter_state = {reinterpret_cast<TestBuffer *>(b.get()), 5, 0};
    EXPECT_EQ(call(p.get(), "findall", b.get()), "['-', '-', '-']");
    UmRef r2(UmObject_CallMethod(p.get(), "subn", "OO", filter.get(), b.get()));
    EXPECT_FALSE(r2);
    EXPECT_EQ(um_take_error(), "RuntimeError: the subject changed size during the match");
    EXPECT_EQ(filter_state.calls, 1);
}

TEST(MutableSubject, ScannerStepsAndSlicesTakeTheViewAgain) {
    UmRef p(compile({CHAR, 'x', SUCCEED}));
    UmRef b(reinterpret_cast<UmObject *>(new_buffer("xaxbx", 5)));
    TestBuffer *tb = reinterpret_cast<TestBuffer *>(b.get());
    UmRef scanner(UmObject_CallMethod(p.get(), "scanner", "O", b.get()));
    ASSERT_TRUE(scanner) << um_take_error();
    UmRef first(UmObject_CallMethod(scanner.get(), "search", nullptr));
    EXPECT_TRUE(first && first.get() != Um_None);
    // Same size, new place: the next step reads the new block.
    move_block(tb, 5);
    tb->data[2] = 'q';
    UmRef second(UmObject_CallMethod(scanner.get(), "search", nullptr));
    ASSERT_TRUE(second) << um_take_error();
    UmRef span(UmObject_CallMethod(second.get(), "span", nullptr));
    EXPECT_EQ(um_repr(span.get()), "(4, 5)");
    // A new size: the scanner refuses to go on.
    move_block(tb, 3);
    UmRef third(UmObject_CallMethod(scanner.get(), "search", nullptr));
    EXPECT_FALSE(third);
    EXPECT_EQ(um_take_error(), "RuntimeError: the subject changed size during the match");

    // Slicing that grows the subject stops findall and split.
    UmRef c(reinterpret_cast<UmObject *>(new_buffer("xaxbx", 5)));
    reinterpret_cast<TestBuffer *>(c.get())->resize_on_slice = 1;
    EXPECT_EQ(call(p.get(), "findall", c.get()), "RuntimeError: the subject changed size during the match");
    EXPECT_EQ(call(p.get(), "split", c.get()), "RuntimeError: the subject changed size during the match");
}

}  // namespace
