// The locale-independent number text routines: integer scanners with the
// language's prefixes and errno overflow, double formatting and parsing,
// and their independence of the C locale's decimal point.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "num_support.h"

namespace {

// Runs tables of literal cases through the text routines and compares value, stopping point and
// errno with the expected ones. The first two tests cover the integer scanners and the third
// covers doubles in both directions. The last repeats part of the double checks while CommaLocale
// holds the process in a decimal-comma locale, then checks number objects the same way.
TEST(NumText, Strtoul) {
    struct Case {
        const char *text;
        int base;
        unsigned long value;
        int end;  // offset of the end of the scan
        // Clamping alone does not decide this: decimal 3000000000 yields 4294967295 with ERANGE,
        // while hex ffffffff yields the same value without it.
        bool range_error;
    } cases[] = {
        {"0x1F", 0, 31, 4, false},
        {"017", 0, 15, 3, false},
        {"0", 0, 0, 1, false},
        {"0x", 0, 0, 2, false},
        {"19", 8, 1, 1, false},
        {"ff", 16, 255, 2, false},
        {"0xff", 16, 255, 4, false},
        {"FF", 16, 255, 2, false},
        {"z", 36, 35, 1, false},
        {"-5", 10, 0, 0, false},
        {"  12 ", 10, 12, 4, false},
        {"2147483649", 10, 2147483649UL, 10, false},
        {"3000000000", 10, 4294967295UL, 10, true},
        {"4294967295", 10, 4294967295UL, 10, true},
        {"ffffffff", 16, 4294967295UL, 8, false},
        {"100000000", 16, 4294967295UL, 9, true},
        {"12", 1, 0, 0, false},
        {"12", 37, 0, 0, false},
    };
    for (const Case &c : cases) {
        char *end = nullptr;
        // A successful scan need not clear errno, so without this reset an ERANGE from one row
        // would carry into the next.
        errno = 0;
        unsigned long v = UmOS_strtoul((char *)c.text, &end, c.base);
        EXPECT_EQ(v, c.value) << c.text << " base " << c.base;
        // The offset shows what was consumed: "19" in base 8 stops before the 9 at 1, and a bare
        // "0x" still ends at 2. "-5" ends at 0 because this scanner takes no sign, as do bases 1
        // and 37, which are refused.
        EXPECT_EQ(end - c.text, c.end) << c.text;
        EXPECT_EQ(errno == ERANGE, c.range_error) << c.text;
    }
}

// The rows assume a 32-bit long, since they pair LONG_MIN with -2147483648. Overflow below the
// range is expected to clamp to -LONG_MAX, one above LONG_MIN, and "- 5" shows that a space may
// follow the sign.
TEST(NumText, Strtol) {
    struct Case {
        const char *text;
        int base;
        long value;
        bool range_error;
    } cases[] = {
        {"-2147483648", 10, LONG_MIN, false}, {"2147483647", 10, LONG_MAX, false},
        {"2147483648", 10, LONG_MAX, true},   {"-2147483649", 10, -LONG_MAX, true},
        {"  +42", 10, 42, false},             {"- 5", 10, -5, false},
        {"-0x10", 0, -16, false},             {"99999999999", 10, LONG_MAX, true},
        {"-99999999999", 10, -LONG_MAX, true},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(UmOS_strtol((char *)c.text, nullptr, c.base), c.value) << c.text;
        EXPECT_EQ(errno == ERANGE, c.range_error) << c.text;
    }
}

// A format must be a single plain conversion: the table refuses a length modifier, a quote flag,
// text before or after the conversion, and non-floating types.
TEST(NumText, FormatAndParseDoubles) {
    struct Case {
        const char *format;
        double v;
        const char *expect;  // null: the format is refused
    } cases[] = {
        {"%.17g", 0.1, "0.10000000000000001"},
        {"%.12g", 0.1, "0.1"},
        {"%.3f", 2.5, "2.500"},
        {"%e", 1500.0, "1.500000e+03"},
        {"%G", 1e-20, "1E-20"},
        {"%d", 1.0, nullptr},
        {"%lg", 1.0, nullptr},
        {"%5.2f%%", 1.0, nullptr},
        {"%'.2f", 1.0, nullptr},
        {"x%g", 1.0, nullptr},
        {"%s", 1.0, nullptr},
    };
    for (const Case &c : cases) {
        // The known content lets the refused rows prove that a null return leaves the buffer
        // unwritten.
        char buf[64] = "untouched";
        char *r = UmOS_ascii_formatd(buf, sizeof buf, c.format, c.v);
        if (c.expect) {
            EXPECT_EQ(r, buf) << c.format;
            EXPECT_STREQ(buf, c.expect) << c.format;
        } else {
            EXPECT_EQ(r, nullptr) << c.format;
            EXPECT_STREQ(buf, "untouched") << c.format;
        }
    }
    char small[6];
    // Six bytes hold five characters and the terminator, so 0.10000000000000001 is cut to "0.100"
    // rather than refused.
    EXPECT_STREQ(UmOS_ascii_formatd(small, sizeof small, "%.17g", 0.1), "0.100");

    const char *text = "1.5e3";
    char *end = nullptr;
    EXPECT_EQ(UmOS_ascii_strtod(text, &end), 1500.0);
    EXPECT_EQ(*end, '\0');
    const char *t2 = "  -0.25xyz";
    EXPECT_EQ(UmOS_ascii_strtod(t2, &end), -0.25);
    // Two spaces and the five characters of -0.25 make 7; the scan stops at the x.
    EXPECT_EQ(end - t2, 7);
    EXPECT_EQ(UmOS_ascii_atof("7.75"), 7.75);
    const char *t3 = "abc";
    EXPECT_EQ(UmOS_ascii_strtod(t3, &end), 0.0);
    // With no number to read, end returns to the start, which tells this 0.0 from a parsed zero.
    EXPECT_EQ(end, t3);
}

// Switches LC_NUMERIC to a decimal-comma locale for one test, making it
// with localedef when the system has none installed.
class CommaLocale {
public:
    // Each early return leaves active_ false unless a setlocale call succeeded, so the caller must
    // check active() before relying on the comma.
    CommaLocale() {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (setlocale(LC_NUMERIC, name)) {
                active_ = true;
                return;
            }
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/umbrix-locale-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        // Recorded before the build starts, so the destructor removes the directory even when
        // localedef fails.
        dir_ = dir;
        std::string cmd = "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        // localedef can exit nonzero for warnings and still write the locale, so it counts as
        // failed only if the result is also unreadable.
        if (system(cmd.c_str()) != 0 && access((dir_ + "/de_DE.UTF-8").c_str(), R_OK) != 0)
            return;
        // Must come before setlocale, which looks in LOCPATH for the newly built locale.
        setenv("LOCPATH", dir_.c_str(), 1);
        active_ = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() {
        setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        // Empty when an installed locale was used or no directory was made, so there is nothing to
        // delete.
        if (!dir_.empty()) {
            std::string cmd = "rm -rf " + dir_;
            (void)system(cmd.c_str());
        }
    }
    bool active() const { return active_; }

private:
    bool active_ = false;
    std::string dir_;
};

TEST(NumText, TextDoesNotDependOnTheLocale) {
    // The locale is process-wide; this object's destructor resets it on every way out, including
    // the skip and a failed ASSERT.
    CommaLocale loc;
    if (!loc.active())
        GTEST_SKIP() << "no decimal-comma locale available and localedef could not make one";
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    // The platform's own formatter now writes a comma ...
    char plain[32];
    snprintf(plain, sizeof plain, "%.1f", 1.5);
    EXPECT_STREQ(plain, "1,5");

    // ... but the number texts do not.
    char buf[64];
    EXPECT_STREQ(UmOS_ascii_formatd(buf, sizeof buf, "%.3f", 2.5), "2.500");
    EXPECT_STREQ(UmOS_ascii_formatd(buf, sizeof buf, "%.17g", 0.1), "0.10000000000000001");
    EXPECT_STREQ(UmOS_ascii_formatd(buf, sizeof buf, "%e", -1500.0), "-1.500000e+03");
    EXPECT_EQ(res(UmFloat_FromDouble(1.5)), "1.5");
    EXPECT_EQ(res_str(UmFloat_FromDouble(0.1)), "0.1");
    EXPECT_EQ(res(UmComplex_FromDoubles(1.5, -2.25)), "(1.5-2.25j)");

    char *end = nullptr;
    const char *text = "1.5e3";
    EXPECT_EQ(UmOS_ascii_strtod(text, &end), 1500.0);
    EXPECT_EQ(*end, '\0');
    const char *comma = "1,5";
    // The comma ends the number even in this locale: "1,5" gives 1.0 with end at offset 1.
    EXPECT_EQ(UmOS_ascii_strtod(comma, &end), 1.0);
    EXPECT_EQ(end - comma, 1);

    UmRef s = num_str("2.75"), c = num_str("1,5"), z = num_str("1.5+2.5j");
    EXPECT_EQ(res(UmFloat_FromString(s.get(), nullptr)), "2.75");
    // The float conversion needs the whole string to be a number, so the text left after the comma
    // becomes an error instead of 1.0.
    EXPECT_EQ(res(UmFloat_FromString(c.get(), nullptr)),
              "!ValueError: invalid literal for float(): 1,5");
    EXPECT_EQ(res(num_call((UmObject *)&UmComplex_Type, {z.get()})), "(1.5+2.5j)");
}

}  // namespace
