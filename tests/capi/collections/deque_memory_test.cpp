// collections.deque's memory, read from the heap's own count of the bytes
// in use: a block of 62 item pointers per 62 items, made only when an end
// runs out of room and freed when it empties, and the recentring of the
// last block.
#include <malloc.h>
#include <stddef.h>

#include "umtest_env.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes handed out and not freed:
// exact, block by block.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kExactHeapCount = true;
// Two links and 62 pointers.
constexpr long kBlockCost = 256;
size_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }
#else
// The C library's count is exact but for its per-thread cache, which
// keeps up to seven freed chunks of a size while counting them in use.
constexpr bool kExactHeapCount = false;
constexpr long kBlockCost = 256 + 16;  // with the chunk header, 16-aligned
size_t heap_in_use() { return mallinfo2().uordblks; }
#endif
constexpr long kCachedChunks = 7;

// The block-by-block cases need the exact count.
#define NEEDS_EXACT_HEAP_COUNT()                                                 \
    if (!kExactHeapCount)                                                        \
    GTEST_SKIP() << "the C library's count hides a few freed chunks; the "      \
                    "sanitizer build runs this case"

// A new deque and its bound methods, called with None (which allocates
// nothing) so that the heap changes only when the deque makes or frees a
// block.
class DequeUnderTest {
public:
    DequeUnderTest() {
        UmRef module(UmImport_ImportModule("collections"));
        EXPECT_TRUE(module) << um_take_error();
        deque_.reset(UmObject_CallMethod(module.get(), "deque", nullptr));
        EXPECT_TRUE(deque_) << um_take_error();
        append_.reset(UmObject_GetAttrString(deque_.get(), "append"));
        appendleft_.reset(UmObject_GetAttrString(deque_.get(), "appendleft"));
        pop_.reset(UmObject_GetAttrString(deque_.get(), "pop"));
        popleft_.reset(UmObject_GetAttrString(deque_.get(), "popleft"));
        none_.reset(UmTuple_Pack(1, Um_None));
        empty_.reset(UmTuple_New(0));
    }

    void append(int n) { call(append_.get(), none_.get(), n); }
    void appendleft(int n) { call(appendleft_.get(), none_.get(), n); }
    void pop(int n) { call(pop_.get(), empty_.get(), n); }
    void popleft(int n) { call(popleft_.get(), empty_.get(), n); }
    UmObject *get() const { return deque_.get(); }

private:
    static void call(UmObject *method, UmObject *args, int n) {
        for (int i = 0; i < n; i++) {
            UmObject *r = UmObject_Call(method, args, nullptr);
            ASSERT_EQ(r, Um_None) << um_take_error();
            Um_DECREF(r);
        }
    }

    UmRef deque_, append_, appendleft_, pop_, popleft_, none_, empty_;
};

// The heap's growth while `action` runs.
template <typename Action>
long growth(Action action) {
    size_t before = heap_in_use();
    action();
    return static_cast<long>(heap_in_use()) - static_cast<long>(before);
}

TEST(DequeMemory, BlocksComeAndGoAtTheEdges) {
    NEEDS_EXACT_HEAP_COUNT();
    const long block = kBlockCost;
    DequeUnderTest d;
    // A fresh deque has room for 31 items on each side of its centre.
    EXPECT_EQ(growth([&] { d.append(31); }), 0);
    EXPECT_EQ(growth([&] { d.appendleft(31); }), 0);
    EXPECT_EQ(growth([&] { d.append(1); }), block);
    EXPECT_EQ(growth([&] { d.appendleft(1); }), block);
    EXPECT_EQ(growth([&] { d.append(61); }), 0);
    EXPECT_EQ(growth([&] { d.append(1); }), block);
    // Pops free each block as soon as it empties.
    EXPECT_EQ(growth([&] { d.pop(1); }), -block);
    EXPECT_EQ(growth([&] { d.popleft(1); }), -block);
    EXPECT_EQ(UmObject_Size(d.get()), 62 + 62);
}

TEST(DequeMemory, LastPopAtABlockEdgeRecentres) {
    NEEDS_EXACT_HEAP_COUNT();
    const long block = kBlockCost;
    DequeUnderTest d;
    // Fill the right half, then take everything from the left: the last
    // popleft leaves slot 61, and the empty block is recentred.
    d.append(31);
    EXPECT_EQ(growth([&] { d.popleft(31); }), 0);
    EXPECT_EQ(growth([&] { d.append(31); }), 0);
    EXPECT_EQ(growth([&] { d.append(1); }), block);

    DequeUnderTest e;
    e.appendleft(31);
    e.pop(31);  // the last pop leaves slot 0
    EXPECT_EQ(growth([&] { e.appendleft(31); }), 0);
    EXPECT_EQ(growth([&] { e.appendleft(1); }), block);
}

TEST(DequeMemory, EmptiedInsideABlockKeepsItsIndexes) {
    NEEDS_EXACT_HEAP_COUNT();
    const long block = kBlockCost;
    DequeUnderTest d;
    // Ten items from the centre to the right, taken from the left: the
    // deque is empty with its next slot at 41, and appends go on there.
    d.append(10);
    d.popleft(10);
    EXPECT_EQ(UmObject_Size(d.get()), 0);
    EXPECT_EQ(growth([&] { d.append(21); }), 0);
    EXPECT_EQ(growth([&] { d.append(1); }), block);

    DequeUnderTest e;
    e.append(10);
    e.popleft(10);
    EXPECT_EQ(growth([&] { e.appendleft(41); }), 0);
    EXPECT_EQ(growth([&] { e.appendleft(1); }), block);
}

TEST(DequeMemory, TenMillionItemsTakeAboutFourBytesEach) {
    const int n = 10000000;
    const long block = kBlockCost;
    DequeUnderTest d;
    long used = growth([&] { d.append(n); });
    EXPECT_EQ(UmObject_Size(d.get()), n);
    // One block per 62 items (the first 31 went into the deque's own).
    long blocks = (n - 31 + 61) / 62;
    EXPECT_NEAR(used, blocks * block, kExactHeapCount ? 0 : kCachedChunks * block);
    double per_item = static_cast<double>(used) / n;
    EXPECT_GT(per_item, 4.0);
    EXPECT_LT(per_item, 4.4) << per_item;
    long freed = -growth([&] { d.popleft(n); });
    EXPECT_NEAR(freed, used, kExactHeapCount ? 0 : kCachedChunks * block);
}

}  // namespace
