// The interpreter lock is released around the library's work, and the
// module lock that serialises the stream objects never deadlocks with it.
#include <pth.h>

#include "zlibtest.h"

using namespace zlibtest;

namespace {

struct Shared {
    UmThreadLock done = nullptr;
    bool ran = false;
    std::string result;
};

UmThreadLock held_lock() {
    UmThreadLock l = UmThread_AllocateLock();
    EXPECT_NE(l, nullptr);
    EXPECT_EQ(UmThread_AcquireLock(l, NOWAIT_LOCK), 1);
    return l;
}

// Waits for the interpreter lock, then notes that it ran.
void note_running(void *p) {
    Shared *s = static_cast<Shared *>(p);
    UmGILState_STATE st = UmThreadState_AutoEnsure();
    s->ran = true;
    UmThreadState_AutoRelease(st);
    UmThread_ReleaseLock(s->done);
}

// Round-trips data through a compressor and a decompressor object of its
// own, a piece at a time.
std::string stream_through_objects(const std::string &data) {
    UmRef co(UmObject_CallMethod(zlib_module(), "compressobj", nullptr));
    UmRef dobj(UmObject_CallMethod(zlib_module(), "decompressobj", nullptr));
    if (!co || !dobj)
        return "<no objects>";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4096) {
        UmRef piece(UmObject_CallMethod(co.get(), "compress", "(s#)", data.data() + i,
                                        static_cast<int>(std::min<size_t>(4096, data.size() - i))));
        UmRef synced(UmObject_CallMethod(co.get(), "flush", "(i)", 2));
        if (!piece || !synced)
            return "<compress failed>";
        UmRef a(UmObject_CallMethod(dobj.get(), "decompress", "(O)", piece.get()));
        UmRef b(UmObject_CallMethod(dobj.get(), "decompress", "(O)", synced.get()));
        if (!a || !b)
            return "<decompress failed>";
        out += bytes_of(a.get()) + bytes_of(b.get());
    }
    return out;
}

TEST(ZlibThreads, AWaitingThreadRunsDuringDecompression) {
    UmEval_InitThreads();
    std::string data = text_data(1 << 20);
    UmRef packed(UmObject_CallMethod(zlib_module(), "compress", "(s#)", data.data(),
                                     static_cast<int>(data.size())));
    ASSERT_TRUE(packed);
    Shared sh;
    sh.done = held_lock();
    ASSERT_NE(UmThread_StartNewThread(note_running, &sh), 0);
    // Lets the thread run up to its wait for the interpreter lock.
    pth_yield(nullptr);
    EXPECT_FALSE(sh.ran);
    UmRef out(UmObject_CallMethod(zlib_module(), "decompress", "(O)", packed.get()));
    // The thread got the interpreter lock while the library worked.
    EXPECT_TRUE(sh.ran);
    EXPECT_TRUE(bytes_of(out.get()) == data);
    Um_BEGIN_ALLOW_THREADS
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    Um_END_ALLOW_THREADS
    UmThread_FreeLock(sh.done);
}

TEST(ZlibThreads, TwoThreadsStreamAtOnce) {
    UmEval_InitThreads();
    Shared sh;
    sh.done = held_lock();
    ASSERT_NE(UmThread_StartNewThread(
                  [](void *p) {
                      Shared *s = static_cast<Shared *>(p);
                      UmGILState_STATE st = UmThreadState_AutoEnsure();
                      s->result = stream_through_objects(noise_data(300000, 5));
                      UmThreadState_AutoRelease(st);
                      UmThread_ReleaseLock(s->done);
                  },
                  &sh),
              0);
    std::string mine = text_data(300000);
    EXPECT_TRUE(stream_through_objects(mine) == mine);
    Um_BEGIN_ALLOW_THREADS
    UmThread_AcquireLock(sh.done, WAIT_LOCK);
    Um_END_ALLOW_THREADS
    EXPECT_TRUE(sh.result == noise_data(300000, 5));
    UmThread_FreeLock(sh.done);
}

}  // namespace
