// The small-object allocator: block reuse, size classes, reallocation
// thresholds, and telling its blocks from platform blocks.
#include "umtest_env.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

#ifdef UMBRIX_MALLOC_DIRECT
#define SKIP_WITHOUT_POOLS() GTEST_SKIP() << "every block goes to the platform heap in this build"
#else
#define SKIP_WITHOUT_POOLS() (void)0
#endif

TEST(Allocator, FreedBlockIsReusedBySameClass) {
    SKIP_WITHOUT_POOLS();
    void *a = UmObject_Malloc(40);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(_UmObject_AllocatorOwns(a));
    UmObject_Free(a);
    // 33..40 bytes share the 40-byte class: the block just freed comes back.
    void *b = UmObject_Malloc(33);
    EXPECT_EQ(a, b);
    UmObject_Free(b);
}

TEST(Allocator, LargestClassAndPlatformBoundary) {
    SKIP_WITHOUT_POOLS();
    void *a = UmObject_Malloc(256);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(_UmObject_AllocatorOwns(a));
    UmObject_Free(a);
    void *b = UmObject_Malloc(249);
    EXPECT_EQ(a, b) << "249..256 bytes share class 31";
    UmObject_Free(b);

    void *big = UmObject_Malloc(257);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(_UmObject_AllocatorOwns(big));
    UmObject_Free(big);
}

TEST(Allocator, ZeroBytesIsAPlatformBlock) {
    void *p = UmObject_Malloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(_UmObject_AllocatorOwns(p));
    UmObject_Free(p);
    UmObject_Free(nullptr);  // ignored
}

TEST(Allocator, FullPoolReturnsToHeadOfItsClass) {
    SKIP_WITHOUT_POOLS();
    // Fill whole pools of the 128-byte class (31 blocks per 4 KB pool), so
    // that the block released below belongs to a full pool.
    std::vector<void *> blocks;
    for (int i = 0; i < 31 * 4; ++i)
        blocks.push_back(UmObject_Malloc(128));
    void *victim = blocks[5];
    UmObject_Free(victim);
    EXPECT_EQ(UmObject_Malloc(128), victim);
    for (void *p : blocks)
        UmObject_Free(p);
}

TEST(Allocator, ReallocKeepsBlockUnlessItShrinksByAQuarter) {
    SKIP_WITHOUT_POOLS();
    struct Case {
        size_t to;
        bool same;
    };
    // A 64-byte block: kept at 50 (200 > 192) and 64, moved at 48 and 65.
    const Case cases[] = {{50, true}, {64, true}, {48, false}, {65, false}};
    for (const Case &c : cases) {
        char *p = static_cast<char *>(UmObject_Malloc(64));
        ASSERT_NE(p, nullptr);
        memset(p, 'x', 64);
        char *q = static_cast<char *>(UmObject_Realloc(p, c.to));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q == p, c.same) << "realloc 64 -> " << c.to;
        size_t keep = c.to < 64 ? c.to : 64;
        for (size_t i = 0; i < keep; ++i)
            ASSERT_EQ(q[i], 'x') << "byte " << i << " of realloc to " << c.to;
        UmObject_Free(q);
    }
}

TEST(Allocator, ReallocOfPlatformBlockIntoSmallBlockKeepsContents) {
    // A 3-byte platform block taken over by a 200-byte request: only what
    // the block really holds may be read.
    char *p = static_cast<char *>(malloc(3));
    ASSERT_NE(p, nullptr);
    memcpy(p, "ab", 3);
    char *q = static_cast<char *>(UmObject_Realloc(p, 200));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "ab");
    q = static_cast<char *>(UmObject_Realloc(q, 1000));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "ab");
    UmObject_Free(q);

    void *n = UmObject_Realloc(nullptr, 24);
    ASSERT_NE(n, nullptr);
    UmObject_Free(n);
}

TEST(Allocator, OwnershipTestReadsNoForeignMemory) {
    // A page the process may not read: deciding that an address inside it
    // is not ours must not touch it.
    long page = sysconf(_SC_PAGESIZE);
    void *region = mmap(nullptr, (size_t)page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    char *inside = static_cast<char *>(region) + 100;
    EXPECT_FALSE(_UmObject_AllocatorOwns(inside));
    EXPECT_FALSE(_UmObject_AllocatorOwns(region));
    munmap(region, (size_t)page);
}

TEST(Allocator, ManyArenas) {
    SKIP_WITHOUT_POOLS();
    // More than 16 arenas (the first table size) of 8-byte blocks: the
    // table grows and every block stays recognised.
    std::vector<void *> blocks;
    const int per_arena = 63 * (4064 / 8);
    for (int i = 0; i < per_arena * 18; ++i) {
        void *p = UmObject_Malloc(8);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    for (void *p : blocks)
        ASSERT_TRUE(_UmObject_AllocatorOwns(p));
    for (void *p : blocks)
        UmObject_Free(p);
    // Emptied pools serve another class afresh.
    void *p = UmObject_Malloc(200);
    EXPECT_TRUE(_UmObject_AllocatorOwns(p));
    UmObject_Free(p);
}

TEST(Allocator, MemWrappersAcceptBothKinds) {
    void *a = UmMem_Malloc(0);
    ASSERT_NE(a, nullptr);
    a = UmMem_Realloc(a, 100);
    ASSERT_NE(a, nullptr);
    UmMem_Free(a);
    // An object block released through the memory wrapper.
    void *b = UmObject_Malloc(16);
    UmMem_Free(b);
}

}  // namespace
