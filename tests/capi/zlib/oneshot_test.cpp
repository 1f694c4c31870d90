// The one-shot functions compress and decompress, the checksums and the
// module's attributes, cross-checked against the gzip tool and perl's
// binding of the zlib library.
#include <zlib.h>

#include "zlibtest.h"

using namespace zlibtest;

namespace {

// A level of -1 selects the library's default. The result is a new reference or null with the
// error set, so callers put it in a UmRef or compare it with nullptr.
UmObject *compress(const std::string &data, int level = -1) {
    return UmObject_CallMethod(zlib_module(), "compress", "(s#i)", data.data(),
                               static_cast<int>(data.size()), level);
}

// The window bits also choose the framing: 15 is the zlib format, 16 more is gzip and a negative
// value is raw deflate. bufsize is only the starting size of the output buffer.
UmObject *decompress(const std::string &data, int wbits = 15, int bufsize = 16384) {
    return UmObject_CallMethod(zlib_module(), "decompress", "(s#ii)", data.data(),
                               static_cast<int>(data.size()), wbits, bufsize);
}

std::string compressed(const std::string &data, int level = -1) {
    UmRef c(compress(data, level));
    return bytes_of(c.get());
}

TEST(ZlibOneShot, RoundTripKeepsEveryByte) {
    // The third input gives its length explicitly, because a string built from the literal alone
    // would stop at the first NUL. The megabyte of 'x' packs very small and must outgrow the
    // default 16384-byte output buffer many times.
    const std::string inputs[] = {
        "", "a", std::string("\0\xff\0", 3), text_data(100000), noise_data(70000),
        std::string(1 << 20, 'x'),
    };
    for (const std::string &data : inputs) {
        // Level 0 stores the data without compressing it, and -1 is the default level.
        for (int level : {-1, 0, 1, 9}) {
            std::string c = compressed(data, level);
            UmRef d(decompress(c));
            EXPECT_EQ(bytes_of(d.get()), data) << "size " << data.size() << " level " << level;
        }
    }
}

TEST(ZlibOneShot, TinyBufferGrowsAndRawDeflateInflates) {
    std::string data = text_data(50000);
    std::string c = compressed(data);
    // Starting from a single byte, the buffer has to grow repeatedly to hold 50000 bytes without
    // losing what is already written.
    UmRef d(decompress(c, 15, 1));
    EXPECT_EQ(bytes_of(d.get()), data);
    // A zlib stream without its 2-byte header and 4-byte trailer is raw
    // deflate, as zip archives hold it.
    std::string raw = c.substr(2, c.size() - 6);
    // Raw deflate has no header or checksum to test, so the decoder relies on the final block to
    // find the end. A starting size of 0 must work as well.
    UmRef r(decompress(raw, -15, 0));
    EXPECT_EQ(bytes_of(r.get()), data);
    // The zip importer appends one byte of padding for the library.
    UmRef padded(decompress(raw + "Z", -15));
    EXPECT_EQ(bytes_of(padded.get()), data);
}

// Several megabytes through the gzip tool in both directions: its output
// inflates here (gzip framing, then the raw deflate body), and what this
// module writes in gzip framing the tool reads back.
TEST(ZlibOneShot, AgreesWithTheGzipTool) {
    // Three megabytes of text and one of noise cover both compressible and incompressible input
    // far larger than the buffers.
    std::string data = text_data(3 << 20) + noise_data(1 << 20, 7);
    TempFile plain, packed;
    ASSERT_TRUE(write_file(plain.path(), data));
    ASSERT_EQ(run("gzip -n -c " + plain.path() + " > " + packed.path()), 0);
    std::string gz = read_file(packed.path());
    // More than 18 bytes must be there, or the subtraction for the body below would wrap around.
    ASSERT_GT(gz.size(), 18u);

    UmRef viagzip(decompress(gz, 16 + MAX_WBITS));
    EXPECT_TRUE(bytes_of(viagzip.get()) == data);
    // gzip -n writes a 10-byte header and an 8-byte trailer: CRC-32, size.
    std::string body = gz.substr(10, gz.size() - 18);
    UmRef viaraw(decompress(body, -15));
    EXPECT_TRUE(bytes_of(viaraw.get()) == data);
    UmRef crc(UmObject_CallMethod(zlib_module(), "crc32", "(s#)", data.data(),
                                  static_cast<int>(data.size())));
    ASSERT_TRUE(crc);
    // The CRC-32 is stored lowest byte first, starting 8 bytes before the end; bytes 43 BE B7 E8
    // would give 0xE8B7BE43. The top byte is widened to unsigned before its shift so that it
    // cannot run into the sign bit.
    uint32_t trailer = static_cast<uint8_t>(gz[gz.size() - 8]) |
                       static_cast<uint8_t>(gz[gz.size() - 7]) << 8 |
                       static_cast<uint8_t>(gz[gz.size() - 6]) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(gz[gz.size() - 5])) << 24;
    // The module returns the checksum as a signed number, so it is converted to unsigned to
    // compare with the trailer.
    EXPECT_EQ(static_cast<uint32_t>(UmInt_AsLong(crc.get())), trailer);

    UmRef co(UmObject_CallMethod(zlib_module(), "compressobj", "(iiiii)", 6, 8, 16 + MAX_WBITS,
                                 8, 0));
    ASSERT_TRUE(co);
    UmRef part(UmObject_CallMethod(co.get(), "compress", "(s#)", data.data(),
                                   static_cast<int>(data.size())));
    UmRef rest(UmObject_CallMethod(co.get(), "flush", nullptr));
    TempFile ours, back;
    // The file needs both parts: compress returns what is ready so far, and flush adds the rest
    // with the gzip trailer.
    ASSERT_TRUE(write_file(ours.path(), bytes_of(part.get()) + bytes_of(rest.get())));
    ASSERT_EQ(run("gzip -d -c < " + ours.path() + " > " + back.path()), 0);
    EXPECT_TRUE(read_file(back.path()) == data);
}

// perl's binding writes and reads the zlib format proper.
TEST(ZlibOneShot, AgreesWithPerlCompressZlib) {
    // The one-line program only loads the module, so a non-zero status means that the comparison
    // cannot be made here.
    if (run("perl -MCompress::Zlib -e 1 2>/dev/null") != 0)
        GTEST_SKIP() << "perl's Compress::Zlib is not installed";
    std::string data = text_data(2 << 20);
    TempFile plain, packed, ours, back;
    ASSERT_TRUE(write_file(plain.path(), data));
    // Undefining $/ makes perl read all of standard input at once. The single quote opened here is
    // closed by the text appended at each use, and it keeps the shell from expanding $d.
    const std::string slurp = "perl -MCompress::Zlib -e 'binmode STDIN; binmode STDOUT; "
                              "local $/; my $d = <STDIN>; print ";
    ASSERT_EQ(run(slurp + "compress($d)' < " + plain.path() + " > " + packed.path()), 0);
    UmRef d(decompress(read_file(packed.path())));
    EXPECT_TRUE(bytes_of(d.get()) == data);

    ASSERT_TRUE(write_file(ours.path(), compressed(data)));
    ASSERT_EQ(run(slurp + "uncompress($d)' < " + ours.path() + " > " + back.path()), 0);
    EXPECT_TRUE(read_file(back.path()) == data);
}

TEST(ZlibOneShot, TruncatedAndCorruptDataRaiseZlibError) {
    std::string c = compressed(text_data(20000));
    struct Case {
        std::string input;
        const char *error;
    };
    std::string bad_block = c;
    bad_block[2] = '\xff';  // first block header: reserved block type 3
    std::string bad_check = c;
    bad_check[c.size() - 1] ^= 1;
    // Input that stops early gives -5, zlib's Z_BUF_ERROR, even if only the last checksum byte is
    // missing, while damaged input gives -3 with the library's message. The plain text fails at
    // the header: its bytes 6E 6F read as 28271, which is not a multiple of 31.
    const Case cases[] = {
        {"", "error: Error -5 while decompressing data"},
        {c.substr(0, c.size() / 2), "error: Error -5 while decompressing data"},
        {c.substr(0, c.size() - 1), "error: Error -5 while decompressing data"},
        {"not compressed at all", "error: Error -3 while decompressing data: incorrect header check"},
        {bad_block, "error: Error -3 while decompressing data: invalid block type"},
        {bad_check, "error: Error -3 while decompressing data: incorrect data check"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(decompress(k.input), nullptr);
        EXPECT_EQ(um_take_error(), k.error) << "input of " << k.input.size() << " bytes";
    }
    // Every prefix and many single-byte damages give an error or data,
    // never anything else.
    for (size_t n = 0; n < c.size(); n += 97) {
        UmRef d(decompress(c.substr(0, n)));
        // A prefix shorter than the whole stream must not return partial data, even where much of
        // it could be decoded.
        EXPECT_FALSE(d);
        EXPECT_EQ(um_take_error().rfind("error: Error ", 0), 0u);
    }
    for (size_t i = 0; i < c.size(); i += 13) {
        std::string damaged = c;
        // The XOR changes four bits of one byte, and every thirteenth byte gets its turn, so
        // header, blocks and possibly checksum are hit.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        UmRef d(decompress(damaged));
        // A damaged stream may still decode, so a result is accepted; a null must come with the
        // module's own error.
        if (!d) {
            EXPECT_EQ(um_take_error().rfind("error: Error ", 0), 0u);
        }
    }
}

TEST(ZlibOneShot, BadParametersHaveTheirOwnMessages) {
    // The valid levels run from -1 to 9, and this call and the next are one step outside on each
    // side.
    EXPECT_EQ(compress("abc", 10), nullptr);
    EXPECT_EQ(um_take_error(), "error: Bad compression level");
    EXPECT_EQ(compress("abc", -2), nullptr);
    EXPECT_EQ(um_take_error(), "error: Bad compression level");
    EXPECT_EQ(decompress(compressed("abc"), 99), nullptr);
    EXPECT_EQ(um_take_error(), "error: Error -2 while preparing to decompress data");
    // A wrong argument type is refused when the arguments are parsed, so it raises TypeError
    // instead of the module's error; only the start of the text is compared.
    EXPECT_EQ(UmObject_CallMethod(zlib_module(), "compress", "(i)", 5), nullptr);
    EXPECT_EQ(um_take_error().rfind("TypeError: ", 0), 0u);
}

TEST(ZlibChecksums, KnownValuesContinuationAndSign) {
    struct Case {
        const char *fn;
        const char *data;
        long expected;
    };
    // The empty inputs show the starting values, 1 for Adler-32 and 0 for CRC-32. For "a" the
    // expected value 0xE8B7BE43 becomes -390611389 as a signed 32-bit number.
    const Case cases[] = {
        {"adler32", "", 1},
        {"crc32", "", 0},
        {"adler32", "Wikipedia", 0x11E60398},
        {"crc32", "The quick brown fox jumps over the lazy dog", 0x414FA339},
        {"crc32", "a", static_cast<int32_t>(0xE8B7BE43u)},  // top bit set: negative
    };
    for (const Case &k : cases) {
        UmRef v(UmObject_CallMethod(zlib_module(), k.fn, "(s)", k.data));
        ASSERT_TRUE(v) << um_take_error();
        ASSERT_TRUE(UmInt_Check(v.get()));
        EXPECT_EQ(UmInt_AS_LONG(v.get()), k.expected) << k.fn << "(" << k.data << ")";
    }
    EXPECT_LT(UmInt_AS_LONG(UmRef(UmObject_CallMethod(zlib_module(), "crc32", "(s)", "a")).get()),
              0);
    // A checksum continued from the one of a prefix is the whole one.
    for (const char *fn : {"adler32", "crc32"}) {
        // The checksum of "hello " is passed as the start value for "world", which must give that
        // of "hello world". It goes in as the signed number the module returned, so a negative one
        // has to be accepted too.
        UmRef whole(UmObject_CallMethod(zlib_module(), fn, "(s)", "hello world"));
        UmRef head(UmObject_CallMethod(zlib_module(), fn, "(s)", "hello "));
        ASSERT_TRUE(whole && head);
        UmRef cont(UmObject_CallMethod(zlib_module(), fn, "(sl)", "world",
                                       UmInt_AS_LONG(head.get())));
        ASSERT_TRUE(cont);
        EXPECT_EQ(UmInt_AS_LONG(cont.get()), UmInt_AS_LONG(whole.get())) << fn;
    }
}

TEST(ZlibModule, ConstantsAndTheFixedVersionText) {
    UmObject *m = zlib_module();
    ASSERT_TRUE(m) << um_take_error();
    // The expected text is a literal, not the macro from zlib.h, so the test does not depend on
    // the library it is built with.
    EXPECT_EQ(attr_bytes(m, "ZLIB_VERSION"), "1.1.4");
    EXPECT_EQ(attr_bytes(m, "__version__"), "1.0");
    const std::pair<const char *, long> constants[] = {
        {"MAX_WBITS", 15},       {"DEFLATED", 8},           {"DEF_MEM_LEVEL", 8},
        {"Z_BEST_SPEED", 1},     {"Z_BEST_COMPRESSION", 9}, {"Z_DEFAULT_COMPRESSION", -1},
        {"Z_FILTERED", 1},       {"Z_HUFFMAN_ONLY", 2},     {"Z_DEFAULT_STRATEGY", 0},
        {"Z_FINISH", 4},         {"Z_NO_FLUSH", 0},         {"Z_SYNC_FLUSH", 2},
        {"Z_FULL_FLUSH", 3},
    };
    for (const auto &[name, value] : constants) {
        UmRef v(UmObject_GetAttrString(m, name));
        ASSERT_TRUE(v && UmInt_Check(v.get())) << name;
        EXPECT_EQ(UmInt_AS_LONG(v.get()), value) << name;
    }
    UmRef error(UmObject_GetAttrString(m, "error"));
    ASSERT_TRUE(error);
    // Error messages show only the bare name "error", so the module that the class belongs to is
    // checked separately.
    UmRef name(UmObject_GetAttrString(error.get(), "__module__"));
    EXPECT_EQ(bytes_of(name.get()), "zlib");
    UmRef doc(UmObject_GetAttrString(m, "__doc__"));
    EXPECT_EQ(bytes_of(doc.get()).rfind(
                  "The functions in this module allow compression and decompression using the",
                  0),
              0u);
}

}  // namespace
