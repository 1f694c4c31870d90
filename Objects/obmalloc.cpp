// The small-object allocator: requests of 1 to 256 bytes are served from
// fixed-size blocks in 4 KB pools carved out of 256 KB arenas; everything
// else goes to the platform heap. The release routine tells both kinds of
// block apart by address alone.
//
// Which pages are pools is recorded in a bitmap owned by the allocator, so
// deciding whether a block is ours never reads memory that may belong to
// somebody else (a platform block may sit at the start of a page that is
// not mapped below it).
//
// With UMBRIX_MALLOC_DIRECT (the sanitizer build) every request goes
// straight to the platform heap so that the sanitizer sees each block.

#define UM_SOURCE_FILE "Objects/obmalloc"
#include "Umbrix.h"

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef UMBRIX_MALLOC_DIRECT

extern "C" void *UmObject_Malloc(size_t nbytes) { return malloc(nbytes ? nbytes : 1); }

extern "C" void *UmObject_Realloc(void *p, size_t nbytes) {
    return realloc(p, nbytes ? nbytes : 1);
}

extern "C" void UmObject_Free(void *p) { free(p); }

extern "C" int _UmObject_AllocatorOwns(void *) { return 0; }

#else  // the pool allocator

namespace {

static_assert(sizeof(void *) == 4, "the allocator's page map covers a 32-bit address space");

constexpr uint32_t ALIGNMENT = 8;
constexpr uint32_t ALIGNMENT_SHIFT = 3;
constexpr uint32_t SMALL_REQUEST_THRESHOLD = 256;
constexpr uint32_t NB_SMALL_SIZE_CLASSES = SMALL_REQUEST_THRESHOLD / ALIGNMENT;
constexpr uint32_t POOL_SIZE = 4096;
constexpr uint32_t POOL_SIZE_MASK = POOL_SIZE - 1;
constexpr uint32_t POOL_SHIFT = 12;
constexpr uint32_t ARENA_SIZE = 256 * 1024;
constexpr uint32_t INITIAL_ARENA_OBJECTS = 16;
constexpr uint32_t DUMMY_SIZE_IDX = 0xffff;

constexpr uint32_t index2size(uint32_t i) { return (i + 1) << ALIGNMENT_SHIFT; }

typedef unsigned char block;

// The 32-byte header at the start of every pool.
struct pool_header {
    uint32_t count;           // blocks handed out
    block *freeblock;         // head of the pool's free list
    pool_header *nextpool;    // next pool of the list the pool is on
    pool_header *prevpool;    // previous pool of that list
    uint32_t arenaindex;      // index of the pool's arena in the table
    uint32_t szidx;           // size class, DUMMY_SIZE_IDX when never used
    uint32_t nextoffset;      // offset of the next never-used block
    uint32_t maxnextoffset;   // largest offset at which a block still fits
};
static_assert(sizeof(pool_header) == 32, "pool header is eight words");

constexpr uint32_t POOL_OVERHEAD = sizeof(pool_header);

inline pool_header *pool_of(void *p) {
    return reinterpret_cast<pool_header *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(POOL_SIZE_MASK));
}

// One list head per size class: circular lists of pools that have a free
// or never-used block. Each head starts out pointing at itself.
#define UM_POOLHEAD(i) {0, nullptr, &usedpools[i], &usedpools[i], 0, 0, 0, 0}
#define UM_POOLHEAD8(i)                                                         \
    UM_POOLHEAD(i), UM_POOLHEAD(i + 1), UM_POOLHEAD(i + 2), UM_POOLHEAD(i + 3), \
        UM_POOLHEAD(i + 4), UM_POOLHEAD(i + 5), UM_POOLHEAD(i + 6), UM_POOLHEAD(i + 7)
pool_header usedpools[NB_SMALL_SIZE_CLASSES] = {
    UM_POOLHEAD8(0), UM_POOLHEAD8(8), UM_POOLHEAD8(16), UM_POOLHEAD8(24)};
#undef UM_POOLHEAD8
#undef UM_POOLHEAD

// Pools whose blocks have all come back, singly linked through nextpool.
pool_header *freepools = nullptr;

// The arena table: start addresses; a position is the arena index. The
// table is grown by doubling and the old vector is never freed, so a
// reader always sees an intact vector.
uintptr_t *arenas = nullptr;
uint32_t narenas = 0;
uint32_t maxarenas = 0;

// Carving state of the newest arena.
block *arenabase = nullptr;
uint32_t nfreepools = 0;

// One bit per 4 KB page of the address space: set for the pages that are
// pools of an arena.
uint32_t pool_map[(1u << (32 - POOL_SHIFT)) / 32];

inline bool page_is_pool(const void *p) {
    uint32_t page = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) >> POOL_SHIFT;
    return (pool_map[page >> 5] >> (page & 31)) & 1u;
}

inline void mark_pool_page(const void *p) {
    uint32_t page = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) >> POOL_SHIFT;
    pool_map[page >> 5] |= 1u << (page & 31);
}

// Gets a new arena and makes it the one pools are carved from. Returns the
// first pool, or null (nothing changed but nfreepools = 0) when the platform
// heap or the table cannot be had.
block *new_arena() {
    block *bp = static_cast<block *>(malloc(ARENA_SIZE));
    if (bp == nullptr)
        return nullptr;

    uint32_t excess = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bp) & POOL_SIZE_MASK);
    uint32_t npools = ARENA_SIZE / POOL_SIZE;
    block *first = bp;
    if (excess != 0) {
        --npools;
        first += POOL_SIZE - excess;
    }

    if (arenas == nullptr) {
        uintptr_t *p = static_cast<uintptr_t *>(malloc(INITIAL_ARENA_OBJECTS * sizeof(*arenas)));
        if (p == nullptr)
            goto error;
        arenas = p;
        maxarenas = INITIAL_ARENA_OBJECTS;
    } else if (narenas == maxarenas) {
        uint32_t newmax = maxarenas << 1;
        if (newmax <= maxarenas || newmax > SIZE_MAX / sizeof(*arenas))
            goto error;
        uintptr_t *p = static_cast<uintptr_t *>(malloc(newmax * sizeof(*arenas)));
        if (p == nullptr)
            goto error;
        memcpy(p, arenas, narenas * sizeof(*arenas));
        // The old vector stays allocated: a reader may still be looking at it.
        arenas = p;
        maxarenas = newmax;
    }

    arenas[narenas] = reinterpret_cast<uintptr_t>(bp);
    ++narenas;
    for (uint32_t i = 0; i < npools; ++i)
        mark_pool_page(first + i * POOL_SIZE);
    arenabase = first;
    nfreepools = npools;
    return first;

error:
    free(bp);
    nfreepools = 0;
    return nullptr;
}

inline void *pool_malloc(size_t nbytes) {
    uint32_t size = static_cast<uint32_t>(nbytes - 1) >> ALIGNMENT_SHIFT;
    pool_header *head = &usedpools[size];
    pool_header *pool = head->nextpool;
    block *bp;

    if (pool != head) {
        // The common case: a pool of this class with a free block.
        ++pool->count;
        bp = pool->freeblock;
        if ((pool->freeblock = *reinterpret_cast<block **>(bp)) != nullptr)
            return bp;
        if (pool->nextoffset <= pool->maxnextoffset) {
            // Carve the next never-used block lazily.
            pool->freeblock = reinterpret_cast<block *>(pool) + pool->nextoffset;
            pool->nextoffset += index2size(size);
            *reinterpret_cast<block **>(pool->freeblock) = nullptr;
            return bp;
        }
        // The pool is full: it leaves the list.
        pool_header *next = pool->nextpool;
        pool = pool->prevpool;
        next->prevpool = pool;
        pool->nextpool = next;
        return bp;
    }

    // No used pool of this class: take an empty one, or carve a new one.
    if (freepools != nullptr) {
        pool = freepools;
        freepools = pool->nextpool;
    } else {
        if (nfreepools == 0 && new_arena() == nullptr)
            return malloc(nbytes);
        --nfreepools;
        pool = reinterpret_cast<pool_header *>(arenabase);
        pool->arenaindex = narenas - 1;
        pool->szidx = DUMMY_SIZE_IDX;
        arenabase += POOL_SIZE;
    }

    // Link the pool at the head of its class list.
    pool_header *next = head->nextpool;
    pool->nextpool = next;
    pool->prevpool = head;
    next->prevpool = pool;
    head->nextpool = pool;
    pool->count = 1;
    if (pool->szidx == size) {
        // It served this class before: its free list is still good.
        bp = pool->freeblock;
        pool->freeblock = *reinterpret_cast<block **>(bp);
        return bp;
    }
    // Lay the pool out afresh for this class.
    pool->szidx = size;
    uint32_t bsize = index2size(size);
    bp = reinterpret_cast<block *>(pool) + POOL_OVERHEAD;
    pool->nextoffset = POOL_OVERHEAD + (bsize << 1);
    pool->maxnextoffset = POOL_SIZE - bsize;
    pool->freeblock = bp + bsize;
    *reinterpret_cast<block **>(pool->freeblock) = nullptr;
    return bp;
}

inline void pool_free(void *p) {
    pool_header *pool = pool_of(p);
    block *lastfree = pool->freeblock;
    *reinterpret_cast<block **>(p) = lastfree;
    pool->freeblock = static_cast<block *>(p);
    if (lastfree != nullptr) {
        if (--pool->count != 0)
            return;
        // Empty: unlink it from its class list and keep it for any class.
        pool_header *next = pool->nextpool;
        pool_header *prev = pool->prevpool;
        next->prevpool = prev;
        prev->nextpool = next;
        pool->nextpool = freepools;
        freepools = pool;
        return;
    }
    // It was full: back at the head of its class list, so that the next
    // request of the class gets exactly this block.
    --pool->count;
    pool_header *head = &usedpools[pool->szidx];
    pool_header *next = head->nextpool;
    pool->nextpool = next;
    pool->prevpool = head;
    next->prevpool = pool;
    head->nextpool = pool;
}

}  // namespace

extern "C" int _UmObject_AllocatorOwns(void *p) { return p != nullptr && page_is_pool(p); }

extern "C" void *UmObject_Malloc(size_t nbytes) {
    if (nbytes - 1 < SMALL_REQUEST_THRESHOLD)
        return pool_malloc(nbytes);
    // 0 bytes asks the platform heap for one byte, so the result is unique.
    return malloc(nbytes ? nbytes : 1);
}

extern "C" void UmObject_Free(void *p) {
    if (p == nullptr)
        return;
    if (page_is_pool(p)) {
        pool_free(p);
        return;
    }
    free(p);
}

extern "C" void *UmObject_Realloc(void *p, size_t nbytes) {
    if (p == nullptr)
        return UmObject_Malloc(nbytes);

    if (page_is_pool(p)) {
        size_t size = index2size(pool_of(p)->szidx);
        // Keep the block unless it shrinks by at least a quarter.
        if (nbytes <= size && 4 * nbytes > 3 * size)
            return p;
        void *bp = UmObject_Malloc(nbytes);
        if (bp != nullptr) {
            memcpy(bp, p, nbytes < size ? nbytes : size);
            UmObject_Free(p);
        }
        return bp;
    }

    // A platform block.
    if (nbytes > SMALL_REQUEST_THRESHOLD)
        return realloc(p, nbytes);
    void *bp = UmObject_Malloc(nbytes ? nbytes : 1);
    if (bp == nullptr)
        return nbytes == 0 ? p : nullptr;
    // The allocator does not know the block's size; the platform heap does,
    // so never more than the block really holds is copied.
    size_t have = malloc_usable_size(p);
    memcpy(bp, p, nbytes < have ? nbytes : have);
    free(p);
    return bp;
}

#endif  // UMBRIX_MALLOC_DIRECT

extern "C" void *UmMem_Malloc(size_t nbytes) { return malloc(nbytes ? nbytes : 1); }

extern "C" void *UmMem_Realloc(void *p, size_t nbytes) { return realloc(p, nbytes ? nbytes : 1); }

extern "C" void UmMem_Free(void *p) { UmObject_Free(p); }
