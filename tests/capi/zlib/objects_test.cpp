// Compressor and decompressor objects: streaming in pieces, flush modes,
// output limits with unconsumed_tail, unused_data, the end of a stream and
// errors on corrupt data.
#include "zlibtest.h"

using namespace zlibtest;

namespace {

// The format passes level, method, window bits, memory level and strategy in that order. A refused
// option gives null with the error set, which BadInitialisationOptions relies on.
UmObject *compressobj(int level = -1, int wbits = 15) {
    return UmObject_CallMethod(zlib_module(), "compressobj", "(iiiii)", level, 8, wbits, 8, 0);
}

UmObject *decompressobj(int wbits = 15) {
    return UmObject_CallMethod(zlib_module(), "decompressobj", "(i)", wbits);
}

// A max_length of 0 means no limit. A failed call reaches bytes_of as null and fails the test
// there, so calls that are expected to fail use UmObject_CallMethod directly.
std::string feed(UmObject *obj, const std::string &data, int max_length = 0) {
    UmRef r(UmObject_CallMethod(obj, "decompress", "(s#i)", data.data(),
                                static_cast<int>(data.size()), max_length));
    return bytes_of(r.get());
}

std::string compress_all(const std::string &data) {
    UmRef c(UmObject_CallMethod(zlib_module(), "compress", "(s#)", data.data(),
                                static_cast<int>(data.size())));
    return bytes_of(c.get());
}

TEST(ZlibObjects, StreamingInPiecesWithEveryFlushMode) {
    // The 230000 bytes make 33 pieces of up to 7001 bytes, the last one of 5968, and mix
    // compressible text with noise.
    std::string data = text_data(200000) + noise_data(30000);
    // These are the values of Z_NO_FLUSH, Z_SYNC_FLUSH and Z_FULL_FLUSH; Z_FINISH is left out
    // because it would end the stream after the first piece.
    for (int mode : {0, 2, 3}) {
        UmRef co(compressobj(9));
        ASSERT_TRUE(co) << um_take_error();
        std::string packed;
        for (size_t i = 0; i < data.size(); i += 7001) {
            std::string piece = data.substr(i, 7001);
            UmRef r(UmObject_CallMethod(co.get(), "compress", "(s#)", piece.data(),
                                        static_cast<int>(piece.size())));
            packed += bytes_of(r.get());
            UmRef f(UmObject_CallMethod(co.get(), "flush", "(i)", mode));
            // Without a flush mode the call must return nothing, and the bytes still buffered come
            // out of later calls.
            if (mode == 0) {
                EXPECT_EQ(bytes_of(f.get()), "");
            }
            packed += bytes_of(f.get());
        }
        // Without an argument flush finishes the stream, so its output, with the checksum, has to
        // be the last part of packed.
        UmRef end(UmObject_CallMethod(co.get(), "flush", nullptr));
        packed += bytes_of(end.get());

        // Fed back a few bytes at a time, and in one go.
        UmRef dobj(decompressobj());
        std::string out;
        // Steps of 333 bytes do not line up with the pieces of the compressor, so the decompressor
        // must carry its state across blocks cut at odd places.
        for (size_t i = 0; i < packed.size(); i += 333)
            out += feed(dobj.get(), packed.substr(i, 333));
        UmRef rest(UmObject_CallMethod(dobj.get(), "flush", nullptr));
        out += bytes_of(rest.get());
        EXPECT_TRUE(out == data) << "mode " << mode;
        UmRef whole(UmObject_CallMethod(zlib_module(), "decompress", "(s#)", packed.data(),
                                        static_cast<int>(packed.size())));
        EXPECT_TRUE(bytes_of(whole.get()) == data) << "mode " << mode;
    }
}

TEST(ZlibObjects, CompressorEndsWithFinishAndRefusesMore) {
    UmRef co(compressobj());
    ASSERT_TRUE(co);
    UmRef a(UmObject_CallMethod(co.get(), "compress", "(s)", "abc"));
    // A flush with mode 0 must leave the stream open, so that "def" still joins the same stream as
    // "abc".
    UmRef zero(UmObject_CallMethod(co.get(), "flush", "(i)", 0));
    EXPECT_EQ(bytes_of(zero.get()), "");
    UmRef b(UmObject_CallMethod(co.get(), "compress", "(s)", "def"));
    UmRef end(UmObject_CallMethod(co.get(), "flush", nullptr));
    std::string packed = bytes_of(a.get()) + bytes_of(b.get()) + bytes_of(end.get());
    UmRef back(UmObject_CallMethod(zlib_module(), "decompress", "(s#)", packed.data(),
                                   static_cast<int>(packed.size())));
    EXPECT_EQ(bytes_of(back.get()), "abcdef");

    // The finishing flush has ended the stream, so each further call fails with -2, zlib's
    // Z_STREAM_ERROR. The unknown mode 77 gives the same message as a plain flush.
    EXPECT_EQ(UmObject_CallMethod(co.get(), "compress", "(s)", "more"), nullptr);
    EXPECT_EQ(um_take_error(), "error: Error -2 while compressing");
    EXPECT_EQ(UmObject_CallMethod(co.get(), "flush", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "error: Error -2 while flushing");
    EXPECT_EQ(UmObject_CallMethod(co.get(), "flush", "(i)", 77), nullptr);
    EXPECT_EQ(um_take_error(), "error: Error -2 while flushing");
}

TEST(ZlibObjects, BadInitialisationOptions) {
    // Levels end at 9 and window bits at 15 for the plain format. The objects report such values
    // as ValueError, unlike the one-shot functions, which raise the module's own error.
    EXPECT_EQ(compressobj(10), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: Invalid initialization option");
    EXPECT_EQ(compressobj(-1, 99), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: Invalid initialization option");
    EXPECT_EQ(decompressobj(99), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: Invalid initialization option");
}

TEST(ZlibObjects, OutputLimitLeavesTheRestInUnconsumedTail) {
    std::string data = text_data(100000);
    std::string packed = compress_all(data);
    UmRef d(decompressobj());
    ASSERT_TRUE(d);
    // With a limit of one byte nearly all the input stays unread, and the object hands it back in
    // unconsumed_tail.
    std::string one = feed(d.get(), packed, 1);
    EXPECT_EQ(one, data.substr(0, 1));
    std::string tail = attr_bytes(d.get(), "unconsumed_tail");
    EXPECT_FALSE(tail.empty());
    EXPECT_LT(tail.size(), packed.size());
    std::string out = one;
    // The caller must pass the tail in again itself, and each call replaces the attribute, so it
    // is read anew after every piece.
    while (!tail.empty()) {
        std::string piece = feed(d.get(), tail, 999);
        EXPECT_LE(piece.size(), 999u);
        out += piece;
        tail = attr_bytes(d.get(), "unconsumed_tail");
    }
    // An empty tail means only that the input is used up; the library may still hold output that
    // did not fit the limit, and flush collects it.
    UmRef rest(UmObject_CallMethod(d.get(), "flush", nullptr));
    out += bytes_of(rest.get());
    EXPECT_TRUE(out == data);

    // Zero stands for no limit, but a negative limit is refused before any data is looked at.
    EXPECT_EQ(UmObject_CallMethod(d.get(), "decompress", "(si)", "x", -1), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: max_length must be greater than zero");
}

// flush() goes on from the input the last limited call left over; that
// input must still be there after the caller's str has gone.
TEST(ZlibObjects, FlushReadsTheTailAfterTheInputIsGone) {
    // Noise hardly shrinks, so a limit of 100 output bytes leaves almost the whole input for flush
    // to work through.
    std::string data = noise_data(40000, 3);
    std::string packed = compress_all(data);
    UmRef d(decompressobj());
    ASSERT_TRUE(d);
    std::string head;
    {
        // The inner scope drops the test's reference to the input before flush runs, so the object
        // has to keep the leftover bytes alive itself.
        UmRef input(str(packed));
        UmRef r(UmObject_CallMethod(d.get(), "decompress", "(Oi)", input.get(), 100));
        head = bytes_of(r.get());
    }
    UmRef rest(UmObject_CallMethod(d.get(), "flush", "(i)", 0));
    EXPECT_TRUE(head + bytes_of(rest.get()) == data);
    // The stream has ended; a second flush has nothing more.
    UmRef again(UmObject_CallMethod(d.get(), "flush", nullptr));
    EXPECT_EQ(bytes_of(again.get()), "");
}

TEST(ZlibObjects, BytesAfterTheStreamGoToUnusedData) {
    std::string packed = compress_all("payload");
    UmRef d(decompressobj());
    ASSERT_TRUE(d);
    EXPECT_EQ(attr_bytes(d.get(), "unused_data"), "");
    EXPECT_EQ(attr_bytes(d.get(), "unconsumed_tail"), "");
    // The stream's own end marks where "payload" stops, so the seven bytes of "trailer" are
    // neither decoded nor treated as an error.
    EXPECT_EQ(feed(d.get(), packed + "trailer"), "payload");
    EXPECT_EQ(attr_bytes(d.get(), "unused_data"), "trailer");
    UmRef rest(UmObject_CallMethod(d.get(), "flush", nullptr));
    EXPECT_EQ(bytes_of(rest.get()), "");
    // Methods are found by name; other names are no attributes.
    UmRef m(UmObject_GetAttrString(d.get(), "decompress"));
    EXPECT_TRUE(m && UmCFunction_Check(m.get()));
    EXPECT_EQ(UmObject_GetAttrString(d.get(), "nothing"), nullptr);
    EXPECT_EQ(um_take_error(), "AttributeError: nothing");
    // The two data attributes belong to decompressors only; a compressor answers with
    // AttributeError.
    UmRef co(compressobj());
    EXPECT_EQ(UmObject_GetAttrString(co.get(), "unused_data"), nullptr);
    EXPECT_EQ(um_take_error(), "AttributeError: unused_data");
}

TEST(ZlibObjects, CorruptDataFailsInDecompressAndInFlush) {
    std::string data = text_data(50000);
    std::string packed = compress_all(data);
    std::string bad_block = packed;
    // Byte 2 follows the 2-byte zlib header and starts the first block. The low three bits of 0xff
    // are the final flag and block type 3, which deflate reserves.
    bad_block[2] = '\xff';
    UmRef d(decompressobj());
    ASSERT_TRUE(d);
    EXPECT_EQ(UmObject_CallMethod(d.get(), "decompress", "(s#)", bad_block.data(),
                                  static_cast<int>(bad_block.size())),
              nullptr);
    EXPECT_EQ(um_take_error(), "error: Error -3 while decompressing: invalid block type");

    // A damaged checksum at the end: met by decompress() without a limit,
    // and by flush() after a limited call stopped short of it.
    std::string bad_check = packed;
    // The last byte belongs to the Adler-32 checksum, so flipping one bit leaves the compressed
    // data intact and only the final check fails.
    bad_check[packed.size() - 1] ^= 1;
    UmRef whole(decompressobj());
    EXPECT_EQ(UmObject_CallMethod(whole.get(), "decompress", "(s#)", bad_check.data(),
                                  static_cast<int>(bad_check.size())),
              nullptr);
    EXPECT_EQ(um_take_error(), "error: Error -3 while decompressing: incorrect data check");
    UmRef limited(decompressobj());
    // Ten bytes of output come long before the checksum, so this call succeeds, and flush, which
    // runs on to the end, meets the damage.
    EXPECT_EQ(feed(limited.get(), bad_check, 10), data.substr(0, 10));
    EXPECT_EQ(UmObject_CallMethod(limited.get(), "flush", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "error: Error -3 while flushing: incorrect data check");

    // A stream that merely stops early flushes what it holds.
    UmRef t(decompressobj());
    std::string got = feed(t.get(), packed.substr(0, packed.size() / 2));
    UmRef rest(UmObject_CallMethod(t.get(), "flush", nullptr));
    got += bytes_of(rest.get());
    EXPECT_FALSE(got.empty());
    // Searching backwards from position 0 can match only there, so this tests that got is a prefix
    // of data.
    EXPECT_EQ(data.rfind(got, 0), 0u);
}

}  // namespace
