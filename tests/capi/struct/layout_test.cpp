// struct's records against the machine and the host tools: native records
// equal the bytes of plain C++ structs of this i386 build (copied with
// memcpy, padding zeroed), and standard records equal what the host writes
// with its byte-order functions, compared as `od -An -t x1` prints them.
#include <endian.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "umtest_env.h"

namespace {

// The module is imported on first use and its reference is kept for the life of the process, so
// callers must not release the pointer.
UmObject *struct_module() {
    static UmObject *m = UmImport_ImportModule("struct");
    return m;
}

// struct.pack(fmt, *values) for values built from a value format.
std::string pack(const char *fmt, const char *valfmt, ...) {
    va_list va;
    va_start(va, valfmt);
    // valfmt needs its outer parentheses even for a single value, as in "(i)", because the result
    // has to be a tuple for the concatenation below.
    UmRef values(Um_VaBuildValue(valfmt, va));
    va_end(va);
    EXPECT_TRUE(values) << um_take_error();
    UmRef head(Um_BuildValue("(s)", fmt));
    // Putting the format in front gives the full argument tuple: "ci" with ('x', -123456) becomes
    // ("ci", 'x', -123456).
    UmRef args(UmSequence_Concat(head.get(), values.get()));
    UmRef packfn(UmObject_GetAttrString(struct_module(), "pack"));
    UmRef r(UmObject_CallObject(packfn.get(), args.get()));
    if (!r || !UmString_Check(r.get())) {
        ADD_FAILURE() << fmt << ": " << um_take_error();
        // The failure is already recorded, and the empty string keeps the caller going; it cannot
        // equal a non-empty expected record.
        return "";
    }
    // The size is passed because packed records contain zero bytes, where a C string would end.
    return std::string(UmString_AS_STRING(r.get()), UmString_GET_SIZE(r.get()));
}

std::string unpack_repr(const char *fmt, const std::string &data) {
    // The s# code takes a pointer and an int length, hence the cast, and keeps zero bytes in the
    // data.
    UmRef r(UmObject_CallMethod(struct_module(), "unpack", "(ss#)", fmt, data.data(),
                                static_cast<int>(data.size())));
    if (!r) {
        ADD_FAILURE() << fmt << ": " << um_take_error();
        return "";
    }
    // Comparing the repr checks the type along with the value: a long shows its L suffix and a
    // plain int does not.
    return um_repr(r.get());
}

int calcsize(const char *fmt) {
    UmRef r(UmObject_CallMethod(struct_module(), "calcsize", "(s)", fmt));
    EXPECT_TRUE(r) << um_take_error();
    // The -1 on failure cannot match a real record size.
    return r ? static_cast<int>(UmInt_AsLong(r.get())) : -1;
}

// This copies the padding as well as the members, so a record has to come from zeroed() for the
// comparison to be repeatable.
template <typename T>
std::string bytes_of(const T &record) {
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

// A record's bytes up to the end of its last member (the trailing padding
// of the C++ struct is no part of a struct format).
template <typename T>
std::string prefix(const T &record, size_t used) {
    return bytes_of(record).substr(0, used);
}

struct CharInt {
    char c;
    int i;
};
struct CharDouble {
    char c;
    double d;
};
struct CharLongLong {
    char c;
    long long q;
};
// With 4-byte alignment for the 8-byte members, h is at 0, d at 4, c at 12 and Q at 16. The record
// ends at 24 without trailing padding, so its whole size can be compared with calcsize.
struct ShortDouble {
    short h;
    double d;
    char c;
    unsigned long long Q;
};
// Single chars placed between wider members force padding before them: c2 at 20 moves L to 24, and
// c3 at 28 moves f to 32. The member order must stay in step with the format string in the test
// that uses it.
struct Everything {
    signed char b;
    unsigned char B;
    short h;
    char c;
    unsigned short H;
    int i;
    unsigned int I;
    long l;
    char c2;
    unsigned long L;
    char c3;
    float f;
    char c4;
    double d;
    char c5;
    void *P;
    char c6;
    long long q;
    char c7;
    unsigned long long Q;
};

template <typename T>
T zeroed() {
    T r;
    // memset clears the padding bytes too, which setting the members one by one would leave
    // undefined. The packed records have zeros there.
    memset(&r, 0, sizeof r);
    return r;
}

TEST(StructNative, RecordsEqualPlainStructsOfThisBuild) {
    auto a = zeroed<CharInt>();
    a.c = 'x';
    a.i = -123456;
    EXPECT_EQ(calcsize("ci"), 8);
    // The expected bytes are 78, three zeros of padding, then c0 1d fe ff, which is -123456 in
    // little-endian order.
    EXPECT_EQ(pack("ci", "(ci)", 'x', -123456), bytes_of(a));

    auto b = zeroed<CharDouble>();
    b.c = 'y';
    b.d = -1.25e300;
    // i386 aligns a double inside a record to 4 bytes.
    EXPECT_EQ(sizeof b, 12u);
    EXPECT_EQ(calcsize("cd"), 12);
    EXPECT_EQ(pack("cd", "(cd)", 'y', -1.25e300), bytes_of(b));

    auto c = zeroed<CharLongLong>();
    c.c = 'z';
    c.q = -0x123456789abcLL;
    EXPECT_EQ(sizeof c, 12u);
    EXPECT_EQ(pack("cq", "(cL)", 'z', -0x123456789abcLL), bytes_of(c));

    auto d = zeroed<ShortDouble>();
    d.h = -2;
    d.d = 0.1;
    d.c = 'q';
    d.Q = 0xfedcba9876543210ULL;
    EXPECT_EQ(calcsize("hdcQ"), static_cast<int>(sizeof d));
    // This value is above the signed 64-bit range, so it is passed as a ready-made long object
    // through the O code. big_q keeps its own reference during the call.
    UmRef big_q(UmLong_FromUnsignedLongLong(0xfedcba9876543210ULL));
    EXPECT_EQ(pack("hdcQ", "(hdcO)", -2, 0.1, 'q', big_q.get()), bytes_of(d));
}

TEST(StructNative, EveryCodeAtItsOffset) {
    // The variable only supplies a real address for the pointer member; being static, it stays
    // valid throughout.
    static int anchor;
    auto e = zeroed<Everything>();
    e.b = -128;
    e.B = 255;
    e.h = -32768;
    e.c = 'c';
    e.H = 65535;
    e.i = INT32_MIN;
    e.I = 0xffffffffu;
    e.l = 0x7fffffffL;
    e.c2 = '2';
    e.L = 0x80000000UL;
    e.c3 = '3';
    e.f = 3.5f;
    e.c4 = '4';
    // Negative zero equals 0.0 in a numeric comparison, so a lost sign shows only in the bytes and
    // in the repr.
    e.d = -0.0;
    e.c5 = '5';
    e.P = &anchor;
    e.c6 = '6';
    e.q = INT64_MIN;
    e.c7 = '7';
    e.Q = UINT64_MAX;
    const char *fmt = "bBhcHiIlcLcfcdcPcqcQ";
    // The length runs to the end of the last member: Q starts at 72 and has 8 bytes, giving 80.
    size_t used = offsetof(Everything, Q) + sizeof e.Q;
    EXPECT_EQ(calcsize(fmt), static_cast<int>(used));
    // The pointer code works with an integer address. Its repr is inserted into the expected text
    // below because the address is not known in advance.
    UmRef addr(UmLong_FromVoidPtr(&anchor));
    UmRef max_q(UmLong_FromUnsignedLongLong(UINT64_MAX));
    std::string packed =
        pack(fmt, "(iiicikklckcdcdcOcLcO)", -128, 255, -32768, 'c', 65535, INT32_MIN,
             0xffffffffUL, 0x7fffffffL, '2', 0x80000000UL, '3', 3.5, '4', -0.0, '5',
             addr.get(), '6', static_cast<long long>(INT64_MIN), '7',
             max_q.get());
    EXPECT_EQ(packed, prefix(e, used));
    // And back: the values come out as the C++ struct holds them.
    std::string r = unpack_repr(fmt, prefix(e, used));
    EXPECT_EQ(r, "(-128, 255, -32768, 'c', 65535, -2147483648, 4294967295L, 2147483647, '2', "
                 "2147483648L, '3', 3.5, '4', -0.0, '5', " +
                     um_repr(addr.get()) +
                     ", '6', -9223372036854775808L, '7', 18446744073709551615L)");
}

// The text `od -An -t x1` prints for the bytes of a file.
std::string od_of(const std::string &bytes) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/umstructXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp";
        return "";
    }
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "write";
    close(fd);
    std::string cmd = std::string("od -An -t x1 ") + name;
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p != nullptr) {
        char buf[256];
        size_t n;
        // The output is collected until fread returns 0, so it may be longer than the buffer.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        // pclose waits for the command to end and returns its status, so od has finished reading
        // before the file is unlinked below.
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(name);
    return out;
}

// Appends the bytes of an integer as the host stores it.
template <typename T>
void put(std::string &s, T v) {
    // No byte is swapped here: v must already be in the wanted order, and its type decides how
    // many bytes are added. For example, htobe16(0xbeef) on this host adds be ef.
    s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

TEST(StructStandard, RecordsEqualHostByteOrderAsOdShowsThem) {
    const int16_t h = -2;
    const uint16_t H = 0xbeef;
    const int32_t i = -123456789;
    const uint32_t I = 0xdeadbeefu;
    const int64_t q = -0x0102030405060708LL;
    const uint64_t Q = 0xf1e2d3c4b5a69788ULL;
    float f = -1.5f;
    double d = 6.02214076e23;
    uint32_t fbits;
    uint64_t dbits;
    // The bit patterns are copied into integers so that the integer byte-order functions can be
    // used on them: -1.5f becomes 0xbfc00000.
    memcpy(&fbits, &f, 4);
    memcpy(&dbits, &d, 8);

    std::string big;
    big += 'a';
    big += static_cast<char>(-5);
    // The cast to unsigned keeps the two's complement pattern, so -2 becomes 0xfffe and is stored
    // as ff fe.
    put(big, htobe16(static_cast<uint16_t>(h)));
    put(big, htobe16(H));
    put(big, htobe32(static_cast<uint32_t>(i)));
    put(big, htobe32(I));
    put(big, htobe64(static_cast<uint64_t>(q)));
    put(big, htobe64(Q));
    put(big, htobe32(fbits));
    put(big, htobe64(dbits));

    std::string little;
    little += 'a';
    little += static_cast<char>(-5);
    put(little, htole16(static_cast<uint16_t>(h)));
    put(little, htole16(H));
    put(little, htole32(static_cast<uint32_t>(i)));
    put(little, htole32(I));
    put(little, htole64(static_cast<uint64_t>(q)));
    put(little, htole64(Q));
    put(little, htole32(fbits));
    put(little, htole64(dbits));

    const char *valfmt = "(cihHlkLOdd)";
    UmRef big_q(UmLong_FromUnsignedLongLong(Q));
    for (const char *order : {">", "!"}) {
        std::string fmt = std::string(order) + "cbhHiIqQfd";
        // Standard records have no padding: 1+1+2+2+4+4+8+8+4+8 is 42, although several members
        // then start at unaligned offsets.
        EXPECT_EQ(calcsize(fmt.c_str()), 42);
        std::string packed = pack(fmt.c_str(), valfmt, 'a', -5, h, H, static_cast<long>(i),
                                  static_cast<unsigned long>(I), static_cast<long long>(q),
                                  big_q.get(), -1.5, d);
        // The od text makes a mismatch readable. The direct comparison after it is still needed,
        // since od shortens repeated lines.
        EXPECT_EQ(od_of(packed), od_of(big)) << fmt;
        EXPECT_EQ(packed, big);
    }
    // "=" means the host's own order without native alignment, which is little-endian on i386, so
    // it must give the same bytes as "<".
    for (const char *order : {"<", "="}) {
        std::string fmt = std::string(order) + "cbhHiIqQfd";
        std::string packed = pack(fmt.c_str(), valfmt, 'a', -5, h, H, static_cast<long>(i),
                                  static_cast<unsigned long>(I), static_cast<long long>(q),
                                  big_q.get(), -1.5, d);
        EXPECT_EQ(od_of(packed), od_of(little)) << fmt;
        EXPECT_EQ(packed, little);
    }
    EXPECT_EQ(unpack_repr(">cbhHiIqQfd", big),
              "('a', -5, -2, 48879, -123456789, 3735928559L, -72623859790382856L, "
              "17429726349691885448L, -1.5, 6.0221407599999999e+23)");
    // Both records hold the same values, so reading each in its own order must give the same
    // tuple.
    EXPECT_EQ(unpack_repr("<cbhHiIqQfd", little), unpack_repr(">cbhHiIqQfd", big));
    // od's own rendering of a known record, so that the comparison above
    // cannot pass on two empty outputs.
    EXPECT_EQ(od_of(pack(">h", "(i)", 258)), " 01 02\n");
}

}  // namespace
