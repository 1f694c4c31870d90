// Private-name mangling.
#include <string.h>

#include <string>

#include "mangle.h"
#include "umtest_env.h"

namespace {

// The mangled name, or "-" when the name is left alone.
std::string mangle(const char *cls, const char *name, size_t size = 256) {
    char buf[512];
    memset(buf, '#', sizeof buf);
    if (!_UmCompile_Mangle(cls, name, buf, size))
        return "-";
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
    return buf;
}

}  // namespace

TEST(Mangle, Rules) {
    EXPECT_EQ(mangle("Ham", "__spam"), "_Ham__spam");
    EXPECT_EQ(mangle("_Foo", "__x"), "_Foo__x");
    EXPECT_EQ(mangle("__Foo", "__x"), "_Foo__x");
    EXPECT_EQ(mangle("Ham", "_spam"), "-");
    EXPECT_EQ(mangle("Ham", "spam"), "-");
    EXPECT_EQ(mangle("Ham", "__init__"), "-");
    EXPECT_EQ(mangle("Ham", "__"), "-");
    EXPECT_EQ(mangle("___", "__x"), "-");
    EXPECT_EQ(mangle(nullptr, "__x"), "-");
    EXPECT_EQ(mangle("Ham", nullptr), "-");
    // A name that leaves no room is not mangled.
    std::string longname = "__" + std::string(252, 'n');
    EXPECT_EQ(mangle("Ham", longname.c_str()), "-");
}

TEST(Mangle, LongClassNamesAreCutToFit) {
    // Every class length around the buffer size: the result always fits,
    // terminator included.
    for (size_t plen = 230; plen < 260; plen++) {
        std::string cls(plen, 'C');
        std::string out = mangle(cls.c_str(), "__attribute");
        ASSERT_NE(out, "-");
        EXPECT_LE(out.size(), 255u) << plen;
        EXPECT_EQ(out.substr(out.size() - 11), "__attribute");
        EXPECT_EQ(out[0], '_');
    }
    EXPECT_EQ(mangle("Klass", "__x", 10), "_Klass__x");
    EXPECT_EQ(mangle("Klasses", "__x", 10), "_Klass__x");
}
