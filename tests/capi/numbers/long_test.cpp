// Long integers: arithmetic cross-checked against bc over generated
// operands of up to a few thousand digits, identities, conversions at the
// 32- and 64-bit edges, byte arrays, text in several bases, the periodic
// signal poll.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cfloat>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <unistd.h>

#include "num_support.h"

namespace {

// Runs a bc script and returns its output lines.
std::vector<std::string> run_bc(const std::string &script) {
    // mkstemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/umbrix-bc-XXXXXX";
    int fd = mkstemp(path);
    // The checks in this function are EXPECT and not ASSERT, because a fatal assertion returns
    // without a value and cannot stand in a function that returns one.
    EXPECT_GE(fd, 0);
    close(fd);
    {
        // The block ends the stream's life, which flushes and closes the file before bc opens it.
        std::ofstream out(path);
        out << script << "\nquit\n";
    }
    // A line length of 0 stops bc from folding long numbers, so each result takes exactly one line
    // and can be matched by index. Input from /dev/null keeps bc from waiting on the terminal.
    std::string cmd = std::string("BC_LINE_LENGTH=0 bc -q ") + path + " </dev/null";
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (p != nullptr) {
        std::string cur;
        int c;
        while ((c = fgetc(p)) != EOF) {
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur += (char)c;
            }
        }
        // pclose waits for bc and returns its status; 0 means that it ran and exited normally.
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(path);
    return lines;
}

// bc's own division truncates toward zero, while the results under test round down. For -7 and 2,
// bc has quotient -3 and remainder -1; the signs differ and the remainder is not 0, so fdiv gives
// -4 and fmod gives -7 - 2*(-4) = 1. This needs bc's default scale of 0. modexp squares and
// multiplies over the bits of e, and is used here with positive arguments only.
const char kBcFloor[] =
    "define fdiv(a,b) { auto q; q = a/b; if (a%b != 0) { if ((a<0) != (b<0)) q = q - 1; }; "
    "return q; }\n"
    "define fmod(a,b) { return a - b*fdiv(a,b); }\n"
    "define modexp(b,e,m) { auto r; r = 1; b = b % m; while (e > 0) { if (e % 2 == 1) r = "
    "(r*b) % m; e = e / 2; b = (b*b) % m; }; return r; }\n";

// Decimal text of n random digits (no leading zero), with a random sign.
std::string random_decimal(std::mt19937 &rng, int n, bool allow_negative = true) {
    // The first digit is 1 to 9, so for n of 1 or more the value is never zero and the text is
    // already in the form that str gives back. With allow_negative false no random number is drawn
    // for the sign.
    std::string s;
    if (allow_negative && (rng() & 1))
        s += '-';
    s += (char)('1' + rng() % 9);
    for (int i = 1; i < n; i++)
        s += (char)('0' + rng() % 10);
    return s;
}

// Digit counts that reach the schoolbook, Karatsuba (above 70 15-bit
// digits, about 316 decimal digits), lopsided and single-digit paths.
int random_length(std::mt19937 &rng) {
    // The remaining three of the eight outcomes share the default range of 1 to 200 digits. The
    // range 300 to 339 lies on both sides of the Karatsuba limit, so operands just below and just
    // above it occur.
    switch (rng() % 8) {
    case 0: return 1 + rng() % 5;
    case 1: return 1 + rng() % 30;
    case 2: return 300 + rng() % 40;
    case 3: return 600 + rng() % 100;
    case 4: return 1000 + rng() % 2000;
    default: return 1 + rng() % 200;
    }
}

std::string str_of(UmObject *o) { return res_str(o); }

// Reading s[0] of an empty string is defined and gives a null character, so empty text comes back
// unchanged.
std::string strip_minus(const std::string &s) { return s[0] == '-' ? s.substr(1) : s; }

TEST(Long, ArithmeticAgreesWithBc) {
    // The seed is fixed and the generator's sequence is set by the standard, so a failure can be
    // repeated with the same operands.
    std::mt19937 rng(12345);
    struct Pair {
        std::string a, b;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < 1500; i++)
        pairs.push_back({random_decimal(rng, random_length(rng)),
                         random_decimal(rng, random_length(rng))});
    // Values made of all-ones digits and powers of two stress the carries
    // and borrows and the normalisation step of the division.
    for (int k : {15, 30, 31, 32, 45, 63, 64, 1050, 2100, 4000}) {
        UmRef two = num_int(2), e = num_int(k);
        UmRef p(UmNumber_Power(two.get(), e.get(), Um_None));
        UmRef one = num_int(1);
        UmRef pm1(UmNumber_Subtract(p.get(), one.get()));
        pairs.push_back({str_of(UmNumber_Positive(p.get())), str_of(UmNumber_Positive(pm1.get()))});
        // 32767 is 2**15 - 1, the largest single digit, so this pair takes the division by one
        // digit.
        pairs.push_back({str_of(UmNumber_Positive(pm1.get())), "32767"});
        // The square divided by its root must come out exact, with long runs of borrows on the
        // way.
        pairs.push_back({str_of(UmNumber_Multiply(pm1.get(), pm1.get())),
                         str_of(UmNumber_Positive(pm1.get()))});
    }

    std::ostringstream script;
    script << kBcFloor;
    // Results are matched with bc's by position only. Every expression written to the script must
    // therefore have its push_back in the same order; assignments such as a=... print nothing in
    // bc.
    std::vector<std::string> ours;
    for (const Pair &p : pairs) {
        UmRef a = num_long(p.a), b = num_long(p.b);
        script << "a=" << p.a << "\nb=" << p.b << "\n";
        script << "a+b\na-b\na*b\na*a\n";
        ours.push_back(str_of(UmNumber_Add(a.get(), b.get())));
        ours.push_back(str_of(UmNumber_Subtract(a.get(), b.get())));
        ours.push_back(str_of(UmNumber_Multiply(a.get(), b.get())));
        ours.push_back(str_of(UmNumber_Multiply(a.get(), a.get())));  // squaring path
        // No pair built above has a zero divisor, so each pair yields six results. The pair number
        // in the failure message, i / 6, relies on this.
        if (p.b != "0") {
            script << "fdiv(a,b)\nfmod(a,b)\n";
            ours.push_back(str_of(UmNumber_FloorDivide(a.get(), b.get())));
            ours.push_back(str_of(UmNumber_Remainder(a.get(), b.get())));
        }
    }
    std::vector<std::string> theirs = run_bc(script.str());
    // With different counts the positions no longer correspond, so the test stops here and does
    // not report a flood of false mismatches.
    ASSERT_EQ(theirs.size(), ours.size());
    int mismatches = 0;
    // At most five mismatches are printed, since one value can have thousands of digits.
    for (size_t i = 0; i < ours.size() && mismatches < 5; i++) {
        if (ours[i] != theirs[i]) {
            ++mismatches;
            ADD_FAILURE() << "result " << i << " (pair " << i / 6 << "): ours " << ours[i]
                          << "\nbc " << theirs[i];
        }
    }
}

TEST(Long, ShiftsPowersAndBasesAgreeWithBc) {
    std::mt19937 rng(777);
    std::ostringstream script;
    script << kBcFloor;
    std::vector<std::string> ours;
    for (int i = 0; i < 300; i++) {
        std::string a = random_decimal(rng, 1 + rng() % 400);
        long k = (long)(rng() % 700);
        UmRef x = num_long(a), s = num_int(k);
        // A left shift by k is a product with 2**k, and a right shift is a division by 2**k that
        // rounds down, also for negative values. That is why the script calls fdiv here and not
        // bc's own division.
        script << "a=" << a << "\na*2^" << k << "\nfdiv(a,2^" << k << ")\n";
        ours.push_back(str_of(UmNumber_Lshift(x.get(), s.get())));
        ours.push_back(str_of(UmNumber_Rshift(x.get(), s.get())));
    }
    // Plain powers, and modular powers whose exponents reach the 5-bit
    // window (more than 8 digits, about 37 decimal digits).
    for (int i = 0; i < 200; i++) {
        std::string a = random_decimal(rng, 1 + rng() % 30);
        // The exponent is 0 to 39, so results have at most about 1170 digits, and an exponent of 0
        // is covered too.
        long e = (long)(rng() % 40);
        UmRef x = num_long(a), y = num_long(std::to_string(e));
        script << "(" << a << ")^" << e << "\n";
        ours.push_back(str_of(UmNumber_Power(x.get(), y.get(), Um_None)));
    }
    // Base, exponent and modulus are all positive, so bc's truncating % agrees with the
    // rounding-down remainder. Negative operands have their own cases in PowerAndShiftEdgeCases.
    for (int i = 0; i < 200; i++) {
        std::string a = random_decimal(rng, 1 + rng() % 60, false);
        std::string e = random_decimal(rng, 1 + rng() % 300, false);
        std::string m = random_decimal(rng, 1 + rng() % 50, false);
        // A modulus of 1 is replaced here; that case is tested with fixed values in
        // PowerAndShiftEdgeCases.
        if (m == "1")
            m = "7";
        UmRef x = num_long(a), y = num_long(e), z = num_long(m);
        script << "modexp(" << a << "," << e << "," << m << ")\n";
        ours.push_back(str_of(UmNumber_Power(x.get(), y.get(), z.get())));
    }
    // Hexadecimal and octal text, through bc's output bases.
    std::vector<std::string> values;
    for (int i = 0; i < 100; i++)
        values.push_back(random_decimal(rng, 1 + rng() % 500));
    // obase changes only how bc prints. The values, and the later obase=8 itself, are still read
    // as decimal because ibase is left alone.
    script << "obase=16\n";
    for (const std::string &v : values) {
        script << v << "\n";
        UmRef x = num_long(v);
        std::string h = str_of(UmLong_Type.tp_as_number->nb_hex(x.get()));
        // "-0xABCL" -> "-ABC"
        bool neg = h[0] == '-';
        // The second argument of substr is a length. "-0xABCL" has 7 characters, so 3 characters
        // from index 3 give "ABC"; "0xABCL" has 6, so 3 characters from index 2 give the same.
        ours.push_back((neg ? "-" : "") + h.substr(neg ? 3 : 2, h.size() - (neg ? 4 : 3)));
    }
    script << "obase=8\n";
    for (const std::string &v : values) {
        script << v << "\n";
        UmRef x = num_long(v);
        std::string o = str_of(UmLong_Type.tp_as_number->nb_oct(x.get()));
        bool neg = o[0] == '-';
        // The octal prefix is a single 0. "0377L" has 5 characters, and 3 from index 1 give "377";
        // "-0377L" has 6, and 3 from index 2 give "377" again. The values are never zero, so there
        // is always a digit behind the prefix.
        ours.push_back((neg ? "-" : "") + o.substr(neg ? 2 : 1, o.size() - (neg ? 3 : 2)));
        // And back from the text in its base.
        std::string digits = strip_minus(ours.back());
        // Base 8 is passed explicitly because the prefix has been cut off and the text alone no
        // longer shows its base.
        UmRef back(UmLong_FromString(((neg ? "-" : "") + digits).c_str(), nullptr, 8));
        EXPECT_EQ(str_of(UmNumber_Positive(back.get())), v);
    }
    std::vector<std::string> theirs = run_bc(script.str());
    ASSERT_EQ(theirs.size(), ours.size());
    int mismatches = 0;
    for (size_t i = 0; i < ours.size() && mismatches < 5; i++)
        if (ours[i] != theirs[i]) {
            ++mismatches;
            ADD_FAILURE() << "result " << i << ": ours " << ours[i] << "\nbc " << theirs[i];
        }
}

// Bitwise operations, checked through the byte-array conversions: both
// operands as two's complement bytes, the operation bytewise, and back.
TEST(Long, BitwiseAgreesWithBytewiseTwosComplement) {
    std::mt19937 rng(4242);
    // 600 decimal digits need about 1994 bits, or 250 bytes with the sign. In 520 bytes each
    // operand is extended with 0x00 or 0xFF bytes, so the bytewise operation also produces the
    // right sign.
    const size_t nbytes = 520;
    for (int i = 0; i < 400; i++) {
        UmRef a = num_long(random_decimal(rng, 1 + rng() % 600));
        UmRef b = num_long(random_decimal(rng, 1 + rng() % 600));
        std::vector<unsigned char> ba(nbytes), bb(nbytes), br(nbytes);
        // The last two arguments ask for little-endian order and signed two's complement. The way
        // back below must use the same two.
        ASSERT_EQ(_UmLong_AsByteArray((UmLongObject *)a.get(), ba.data(), nbytes, 1, 1), 0);
        ASSERT_EQ(_UmLong_AsByteArray((UmLongObject *)b.get(), bb.data(), nbytes, 1, 1), 0);
        for (const char *op : {"&", "|", "^"}) {
            for (size_t j = 0; j < nbytes; j++)
                br[j] = op[0] == '&' ? (ba[j] & bb[j]) : op[0] == '|' ? (ba[j] | bb[j])
                                                                       : (ba[j] ^ bb[j]);
            UmRef expect(_UmLong_FromByteArray(br.data(), nbytes, 1, 1));
            UmRef got(num_binop(op, a.get(), b.get()));
            ASSERT_TRUE(got) << um_take_error();
            EXPECT_EQ(UmObject_RichCompareBool(got.get(), expect.get(), Um_EQ), 1)
                << op << ": " << um_repr(got.get()) << " vs " << um_repr(expect.get());
        }
        // ~a == -a - 1
        UmRef inv(UmNumber_Invert(a.get()));
        UmRef one = num_int(1);
        UmRef neg(UmNumber_Negative(a.get()));
        UmRef expect(UmNumber_Subtract(neg.get(), one.get()));
        EXPECT_EQ(UmObject_RichCompareBool(inv.get(), expect.get(), Um_EQ), 1);
    }
    // Small cases that can be checked by hand. In the low byte -5 is 11111011 and -3 is 11111101,
    // with ones above without end. And gives 11111001, which is -7; or gives all ones, -1; xor
    // gives 00000110 with zeros above, 6.
    struct Case {
        const char *a, *op, *b, *expect;
    } cases[] = {
        {"-1", "&", "255", "255L"},  {"-256", "|", "15", "-241L"}, {"-1", "^", "0", "-1L"},
        {"-5", "&", "-3", "-7L"},    {"-5", "|", "-3", "-1L"},     {"-5", "^", "-3", "6L"},
        {"0", "&", "-1", "0L"},
    };
    for (const Case &c : cases) {
        UmRef a = num_long(c.a), b = num_long(c.b);
        EXPECT_EQ(res(num_binop(c.op, a.get(), b.get())), c.expect) << c.a << c.op << c.b;
    }
    // Inverting 0 and -1 crosses the sign in both directions, and 0 has no digits to work on.
    UmRef z = num_long("0"), m1 = num_long("-1");
    EXPECT_EQ(res(UmNumber_Invert(z.get())), "-1L");
    EXPECT_EQ(res(UmNumber_Invert(m1.get())), "0L");
}

TEST(Long, DivisionIdentities) {
    std::mt19937 rng(99);
    for (int i = 0; i < 300; i++) {
        UmRef a = num_long(random_decimal(rng, random_length(rng)));
        UmRef b = num_long(random_decimal(rng, random_length(rng)));
        // A product divided by one of its factors leaves no remainder, so the quotient must be
        // exactly a. b is never zero, because random_decimal does not produce 0.
        UmRef prod(UmNumber_Multiply(a.get(), b.get()));
        UmRef back(UmNumber_FloorDivide(prod.get(), b.get()));
        EXPECT_EQ(UmObject_RichCompareBool(back.get(), a.get(), Um_EQ), 1);
        UmRef rem(UmNumber_Remainder(prod.get(), b.get()));
        EXPECT_EQ(_UmLong_Sign(rem.get()), 0);
        // q * b + r == a, with r of b's sign and smaller than b.
        UmRef qr(UmNumber_Divmod(a.get(), b.get()));
        ASSERT_TRUE(qr);
        // q and r are plain pointers to the tuple's items, so qr has to stay alive as long as they
        // are used.
        UmObject *q = UmTuple_GET_ITEM(qr.get(), 0), *r = UmTuple_GET_ITEM(qr.get(), 1);
        UmRef qb(UmNumber_Multiply(q, b.get()));
        UmRef sum(UmNumber_Add(qb.get(), r));
        EXPECT_EQ(UmObject_RichCompareBool(sum.get(), a.get(), Um_EQ), 1);
        int rs = _UmLong_Sign(r);
        // A remainder of 0 has no sign and is allowed with either sign of b.
        EXPECT_TRUE(rs == 0 || rs == _UmLong_Sign(b.get()));
        UmRef ra(UmNumber_Absolute(r)), bab(UmNumber_Absolute(b.get()));
        EXPECT_EQ(UmObject_RichCompareBool(ra.get(), bab.get(), Um_LT), 1);
    }
    // An expected text that starts with "!" names an exception. The quotient rounds down and the
    // remainder follows the divisor's sign: 7 by -2 gives -4, and 7 - (-4)*(-2) = -1. For the last
    // case, 10**6 leaves 1 when divided by 7, and so does 10**30, its fifth power.
    struct Case {
        const char *a, *op, *b, *expect;
    } cases[] = {
        {"-7", "//", "2", "-4L"},
        {"-7", "%", "2", "1L"},
        {"7", "%", "-2", "-1L"},
        {"-7", "divmod", "2", "(-4L, 1L)"},
        {"1", "//", "0", "!ZeroDivisionError: long division or modulo by zero"},
        {"1", "%", "0", "!ZeroDivisionError: long division or modulo by zero"},
        {"1", "divmod", "0", "!ZeroDivisionError: long division or modulo by zero"},
        {"-2147483648", "//", "-1", "2147483648L"},
        {"1000000000000000000000000000000", "%", "7", "1L"},
    };
    for (const Case &c : cases) {
        UmRef a = num_long(c.a), b = num_long(c.b);
        EXPECT_EQ(res(num_binop(c.op, a.get(), b.get())), c.expect) << c.a << c.op << c.b;
    }
    // An int divided by -1 hands over to long.
    UmRef imin = num_int(LONG_MIN), im1 = num_int(-1);
    EXPECT_EQ(res(UmNumber_Divmod(imin.get(), im1.get())), "(2147483648L, 0L)");
}

TEST(Long, TrueDivisionIsCorrectlyRounded) {
    UmRef ten = num_int(10);
    UmRef e400 = num_int(400), e399 = num_int(399);
    // 10**400 and 10**399 both lie beyond the range of a double, near 1.8e308. The quotient 10.0
    // can only come from dividing the digits, not from converting each operand first.
    UmRef a(UmNumber_Power(ten.get(), e400.get(), Um_None));
    UmRef b(UmNumber_Power(ten.get(), e399.get(), Um_None));
    EXPECT_EQ(res(UmNumber_TrueDivide(a.get(), b.get())), "10.0");
    EXPECT_EQ(res(UmObject_CallMethod(a.get(), "__truediv__", "(O)", b.get())), "10.0");
    UmRef one = num_long("1");
    EXPECT_EQ(res(UmNumber_TrueDivide(a.get(), one.get())),
              "!OverflowError: long/long too large for a float");
    // A quotient too small for a double becomes 0.0 without an error, while one too large raises
    // OverflowError.
    EXPECT_EQ(res(UmNumber_TrueDivide(one.get(), a.get())), "0.0");
    UmRef zero = num_long("0");
    EXPECT_EQ(res(UmNumber_TrueDivide(one.get(), zero.get())),
              "!ZeroDivisionError: long division or modulo by zero");
    UmRef m7 = num_long("-7"), two = num_long("2");
    EXPECT_EQ(res(UmNumber_TrueDivide(m7.get(), two.get())), "-3.5");

    // Random quotients against bc's long decimal expansion, which glibc's
    // strtod rounds correctly.
    std::mt19937 rng(2024);
    std::ostringstream script;
    // With 340 decimal places even the smallest quotient here, about 1e-280, keeps some 60
    // significant digits, far more than the 17 that identify a double.
    script << "scale=340\n";
    std::vector<double> ours;
    for (int i = 0; i < 400; i++) {
        int la = 1 + rng() % 600;
        // The lengths differ by at most 280 digits, which keeps quotients between about 1e-280 and
        // 1e281, inside the normal range of a double. max keeps the divisor at one digit or more.
        int lb = std::max(1, la + (int)(rng() % 560) - 280);
        std::string sa = random_decimal(rng, la), sb = random_decimal(rng, lb);
        UmRef x = num_long(sa), y = num_long(sb);
        UmRef q(UmNumber_TrueDivide(x.get(), y.get()));
        ASSERT_TRUE(q) << um_take_error();
        ours.push_back(UmFloat_AS_DOUBLE(q.get()));
        script << sa << "/" << sb << "\n";
    }
    std::vector<std::string> theirs = run_bc(script.str());
    ASSERT_EQ(theirs.size(), ours.size());
    // The doubles are compared for equality, with no tolerance: a result off by one last bit
    // fails.
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(ours[i], strtod(theirs[i].c_str(), nullptr)) << i << ": " << theirs[i];
}

TEST(Long, ConversionsAt32And64BitEdges) {
    // Each row gives one value and what the four native conversions must return for it, a number
    // or "!" and the error. The rows sit on both sides of each limit. A long of 32 bits is
    // assumed, so 2147483648 already fails as_long. A negative value raises OverflowError for
    // unsigned long but TypeError for unsigned long long.
    struct Case {
        const char *text;
        const char *as_long, *as_ulong, *as_llong, *as_ullong;
    } cases[] = {
        {"0", "0", "0", "0", "0"},
        {"2147483647", "2147483647", "2147483647", "2147483647", "2147483647"},
        {"2147483648", "!OverflowError: long int too large to convert to int", "2147483648",
         "2147483648", "2147483648"},
        {"-2147483648", "-2147483648", "!OverflowError: can't convert negative value to unsigned long",
         "-2147483648", "!TypeError: can't convert negative long to unsigned"},
        {"-2147483649", "!OverflowError: long int too large to convert to int",
         "!OverflowError: can't convert negative value to unsigned long", "-2147483649",
         "!TypeError: can't convert negative long to unsigned"},
        {"4294967295", "!OverflowError: long int too large to convert to int", "4294967295",
         "4294967295", "4294967295"},
        {"4294967296", "!OverflowError: long int too large to convert to int",
         "!OverflowError: long int too large to convert", "4294967296", "4294967296"},
        {"9223372036854775807", "!OverflowError: long int too large to convert to int",
         "!OverflowError: long int too large to convert", "9223372036854775807",
         "9223372036854775807"},
        {"9223372036854775808", "!OverflowError: long int too large to convert to int",
         "!OverflowError: long int too large to convert", "!OverflowError: long too big to convert",
         "9223372036854775808"},
        {"-9223372036854775808", "!OverflowError: long int too large to convert to int",
         "!OverflowError: can't convert negative value to unsigned long", "-9223372036854775808",
         "!TypeError: can't convert negative long to unsigned"},
        {"-9223372036854775809", "!OverflowError: long int too large to convert to int",
         "!OverflowError: can't convert negative value to unsigned long",
         "!OverflowError: long too big to convert",
         "!TypeError: can't convert negative long to unsigned"},
        {"18446744073709551615", "!OverflowError: long int too large to convert to int",
         "!OverflowError: long int too large to convert", "!OverflowError: long too big to convert",
         "18446744073709551615"},
        {"18446744073709551616", "!OverflowError: long int too large to convert to int",
         "!OverflowError: long int too large to convert", "!OverflowError: long too big to convert",
         "!OverflowError: long too big to convert"},
    };
    // The generic parameter lets one lambda serve all four native types, since std::to_string is
    // chosen by the value's own type.
    auto check = [](auto value, bool failed) -> std::string {
        if (failed)
            return "!" + um_take_error();
        return std::to_string(value);
    };
    for (const Case &c : cases) {
        UmRef v = num_long(c.text);
        long l = UmLong_AsLong(v.get());
        // -1 is both a proper result and the mark of failure, so the error state has to be asked
        // as well. For the unsigned types the mark is -1 converted, the largest value:
        // 18446744073709551615 is a valid result of the last conversion and must not count as an
        // error.
        EXPECT_EQ(check(l, l == -1 && UmErr_Occurred()), c.as_long) << c.text;
        unsigned long ul = UmLong_AsUnsignedLong(v.get());
        EXPECT_EQ(check(ul, ul == (unsigned long)-1 && UmErr_Occurred()), c.as_ulong) << c.text;
        long long ll = UmLong_AsLongLong(v.get());
        EXPECT_EQ(check(ll, ll == -1 && UmErr_Occurred()), c.as_llong) << c.text;
        unsigned long long ull = UmLong_AsUnsignedLongLong(v.get());
        EXPECT_EQ(check(ull, ull == (unsigned long long)-1 && UmErr_Occurred()), c.as_ullong)
            << c.text;
        // And back from the native value.
        if (c.as_llong[0] != '!') {
            EXPECT_EQ(res_str(UmLong_FromLongLong(ll)), c.text);
        }
        if (c.as_ullong[0] != '!') {
            EXPECT_EQ(res_str(UmLong_FromUnsignedLongLong(ull)), c.text);
        }
    }
    EXPECT_EQ(res(UmLong_FromLong(LONG_MIN)), "-2147483648L");
    UmRef m = UmRef(UmLong_FromLong(LONG_MIN));
    // The size carries the sign of the number. 2**31 needs 32 bits, which fill two 15-bit digits
    // and start a third, hence -3.
    EXPECT_EQ(Um_SIZE(m.get()), -3);
    EXPECT_EQ(res(UmLong_FromUnsignedLong(0xFFFFFFFFUL)), "4294967295L");
    EXPECT_EQ(res(UmLong_FromLongLong(LLONG_MIN)), "-9223372036854775808L");
    // The mask conversions keep the value modulo 2**32 or 2**64 and do not fail on a large or
    // negative one. 4294967301 is 2**32 + 5 and gives 5; -1 gives all ones.
    EXPECT_EQ(UmLong_AsUnsignedLongMask(num_long("-1").get()), 0xFFFFFFFFUL);
    EXPECT_EQ(UmLong_AsUnsignedLongMask(num_long("4294967301").get()), 5UL);
    EXPECT_EQ(UmLong_AsUnsignedLongLongMask(num_long("-1").get()), ~0ULL);
    EXPECT_EQ(UmLong_AsUnsignedLongLongMask(num_long("18446744073709551621").get()), 5ULL);
    // The conversions that take ints as well as longs.
    UmRef i5 = num_int(-5);
    EXPECT_EQ(UmLong_AsLong(i5.get()), -5);
    EXPECT_EQ(UmLong_AsLongLong(i5.get()), -5);
    EXPECT_EQ(UmLong_AsUnsignedLong(i5.get()), (unsigned long)-1);
    EXPECT_EQ(um_take_error(), "OverflowError: can't convert negative value to unsigned long");
    EXPECT_EQ(UmLong_AsLong(Um_None), -1);
    EXPECT_EQ(um_take_error(),
              "SystemError: Objects/longobject:205: bad argument to internal function");
    // Unlike the three conversions above, this one does not accept an int, only a long.
    EXPECT_EQ(UmLong_AsUnsignedLongLong(i5.get()), (unsigned long long)-1);
    EXPECT_EQ(um_take_error(),
              "SystemError: Objects/longobject:835: bad argument to internal function");
    void *p = UmLong_AsVoidPtr(num_long("4096").get());
    // The pointer is only compared and converted back, never read through.
    EXPECT_EQ(p, (void *)4096);
    EXPECT_EQ(res(UmLong_FromVoidPtr((void *)4096)), "4096");
}

TEST(Long, ByteArrays) {
    // v is written into n bytes in the given byte order; bytes holds the expected content, and an
    // empty error means success. One signed byte holds -128 to 127, so -128 fits and 128 does not.
    // -129 in two bytes is 65536 - 129 = 0xFF7F, stored with 0xFF first when little is 0.
    struct ToBytes {
        const char *v;
        size_t n;
        int little, is_signed;
        std::vector<unsigned char> bytes;
        const char *error;
    } to_cases[] = {
        {"128", 1, 1, 1, {}, "OverflowError: long too big to convert"},
        {"-128", 1, 1, 1, {0x80}, ""},
        {"127", 1, 1, 1, {0x7F}, ""},
        {"255", 1, 1, 0, {0xFF}, ""},
        {"256", 1, 1, 0, {}, "OverflowError: long too big to convert"},
        {"-1", 4, 1, 1, {0xFF, 0xFF, 0xFF, 0xFF}, ""},
        {"-1", 4, 1, 0, {}, "TypeError: can't convert negative long to unsigned"},
        {"-129", 2, 0, 1, {0xFF, 0x7F}, ""},
        {"32768", 2, 1, 1, {}, "OverflowError: long too big to convert"},
        {"32768", 3, 1, 1, {0x00, 0x80, 0x00}, ""},
        {"65535", 2, 0, 0, {0xFF, 0xFF}, ""},
        {"0", 3, 1, 1, {0, 0, 0}, ""},
    };
    for (const ToBytes &c : to_cases) {
        UmRef v = num_long(c.v);
        // The buffer starts out as 0xAA, so a byte that the conversion leaves unwritten shows up
        // in the comparison.
        std::vector<unsigned char> out(c.n, 0xAA);
        int rc = _UmLong_AsByteArray((UmLongObject *)v.get(), out.data(), c.n, c.little,
                                     c.is_signed);
        if (c.error[0]) {
            EXPECT_EQ(rc, -1) << c.v;
            EXPECT_EQ(um_take_error(), c.error) << c.v;
        } else {
            EXPECT_EQ(rc, 0) << c.v;
            EXPECT_EQ(out, c.bytes) << c.v;
        }
    }
    // The same bytes read differently by order and sign: 0x00, 0x80 in little-endian order is
    // 0x8000, which is -32768 signed and 32768 unsigned. No bytes at all give 0.
    struct FromBytes {
        std::vector<unsigned char> bytes;
        int little, is_signed;
        const char *expect;
    } from_cases[] = {
        {{0xFF, 0xFF}, 0, 1, "-1L"},         {{0x00, 0x80}, 1, 1, "-32768L"},
        {{0x00, 0x80}, 1, 0, "32768L"},      {{0xFF, 0x00}, 1, 1, "255L"},
        {{0x00, 0xFF}, 1, 1, "-256L"},       {{}, 1, 1, "0L"},
        {{0x01, 0x00, 0x00, 0x00, 0x00}, 0, 0, "4294967296L"},
    };
    for (const FromBytes &c : from_cases)
        EXPECT_EQ(res(_UmLong_FromByteArray(c.bytes.data(), c.bytes.size(), c.little,
                                            c.is_signed)),
                  c.expect);
    // Round trips of random values through both byte orders.
    std::mt19937 rng(5);
    for (int i = 0; i < 200; i++) {
        // 80 decimal digits need at most 266 bits, so with the sign they always fit the 320 bits
        // of buf.
        UmRef v = num_long(random_decimal(rng, 1 + rng() % 80));
        unsigned char buf[40];
        for (int little : {0, 1}) {
            ASSERT_EQ(_UmLong_AsByteArray((UmLongObject *)v.get(), buf, sizeof buf, little, 1), 0);
            UmRef back(_UmLong_FromByteArray(buf, sizeof buf, little, 1));
            EXPECT_EQ(UmObject_RichCompareBool(back.get(), v.get(), Um_EQ), 1);
        }
    }
}

TEST(Long, TextAndConstruction) {
    // Base 0 takes the base from the prefix: "0x1f" is 31 and "017" is octal 15. Spaces around the
    // number, a space after the sign and one trailing L are accepted, but characters after the L
    // are not. A prefix without digits, like empty text, is an error.
    struct Case {
        const char *text;
        int base;
        const char *expect;
    } cases[] = {
        {" -12L ", 10, "-12L"},
        {"0x1f", 16, "31L"},
        {"0x1f", 0, "31L"},
        {"017", 0, "15L"},
        {"z", 36, "35L"},
        {"- 12", 10, "-12L"},
        {"-0", 10, "0L"},
        {"101", 2, "5L"},
        {"12L5", 10, "!ValueError: invalid literal for long(): 12L5"},
        {"", 10, "!ValueError: invalid literal for long(): "},
        {"0x", 16, "!ValueError: invalid literal for long(): 0x"},
        {"1", 37, "!ValueError: long() arg 2 must be >= 2 and <= 36"},
        {"1", 1, "!ValueError: long() arg 2 must be >= 2 and <= 36"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(res(UmLong_FromString(c.text, nullptr, c.base)), c.expect) << c.text;
        UmRef s = num_str(c.text), b = num_int(c.base);
        // The same text goes through a call of the type, which must give the same value or the
        // same error message as the C function.
        EXPECT_EQ(res(num_call((UmObject *)&UmLong_Type, {s.get(), b.get()})), c.expect)
            << c.text;
    }
    // For each value the expected texts stand in the order repr, str, hex, oct. Zero in octal is
    // "0L", with no second 0 for the prefix, and the sign comes before the prefix.
    struct Fmt {
        const char *v;
        const char *repr, *str, *hex, *oct;
    } fmts[] = {
        {"0", "0L", "0", "0x0L", "0L"},
        {"8", "8L", "8", "0x8L", "010L"},
        {"255", "255L", "255", "0xFFL", "0377L"},
        {"-1", "-1L", "-1", "-0x1L", "-01L"},
        {"100000000000000000000", "100000000000000000000L", "100000000000000000000",
         "0x56BC75E2D63100000L", "012657072742654304000000L"},
    };
    for (const Fmt &f : fmts) {
        UmRef v = num_long(f.v);
        EXPECT_EQ(res_str(UmObject_Repr(v.get())), f.repr);
        EXPECT_EQ(res_str(UmObject_Str(v.get())), f.str);
        EXPECT_EQ(res_str(UmLong_Type.tp_as_number->nb_hex(v.get())), f.hex);
        EXPECT_EQ(res_str(UmLong_Type.tp_as_number->nb_oct(v.get())), f.oct);
    }
    UmRef v = num_long("-5");
    // Bases without a prefix of their own are written as the base, "#" and the digits, with the
    // sign in front: -5 in base 2 is "-2#101". The last argument decides whether an L is added.
    EXPECT_EQ(res_str(_UmLong_Format(v.get(), 2, 0)), "-2#101");
    EXPECT_EQ(res_str(_UmLong_Format(v.get(), 36, 1)), "-36#5L");

    // int() of a long keeps a long only when it must.
    UmRef big = num_long("1099511627776"), five = num_long("5");
    EXPECT_EQ(res(UmNumber_Int(big.get())), "1099511627776L");
    EXPECT_EQ(res(UmNumber_Int(five.get())), "5");
    EXPECT_EQ(res(num_call((UmObject *)&UmLong_Type, {})), "0L");
    UmRef f = num_float(-0.5);
    EXPECT_EQ(res(num_call((UmObject *)&UmLong_Type, {f.get()})), "0L");
    // The literal is split because "\03" would be read as one octal escape. The explicit length 4
    // keeps the characters behind the null byte in the string.
    UmRef nul = num_str(std::string("12\0" "3", 4)), ten = num_int(10);
    EXPECT_EQ(res(num_call((UmObject *)&UmLong_Type, {nul.get(), ten.get()})),
              "!ValueError: null byte in argument for long()");
    EXPECT_EQ(res(num_call((UmObject *)&UmLong_Type, {f.get(), ten.get()})),
              "!TypeError: long() can't convert non-string with explicit base");
}

TEST(Long, FloatConversions) {
    // 1e308 is about 2**1023.15 and so has 1024 bits. 68 digits of 15 bits hold only 1020, so 69
    // are needed.
    EXPECT_EQ(Um_SIZE(UmRef(UmLong_FromDouble(1e308)).get()), 69);
    EXPECT_EQ(res(UmLong_FromDouble(0.99)), "0L");
    EXPECT_EQ(res(UmLong_FromDouble(-1e10)), "-10000000000L");
    EXPECT_EQ(res(UmLong_FromDouble(HUGE_VAL)),
              "!OverflowError: cannot convert float infinity to long");
    // NaN converts to 0 without an error, unlike infinity.
    EXPECT_EQ(res(UmLong_FromDouble(NAN)), "0L");
    EXPECT_EQ(res(UmLong_FromDouble(ldexp(1.0, 100))), "1267650600228229401496703205376L");

    // Correct rounding, also where the lowest bits decide: 2**80 + 2**27 + 1
    // lies just above the midpoint of two doubles.
    UmRef two = num_int(2);
    // p2 returns an owning reference. In calls such as p2(80).get() the temporary lives until the
    // end of the full expression, which is long enough for the operation that uses it.
    auto p2 = [&](long k) {
        UmRef e = num_int(k);
        return UmRef(UmNumber_Power(two.get(), e.get(), Um_None));
    };
    UmRef one = num_int(1);
    UmRef n(UmNumber_Add(p2(80).get(), p2(27).get()));
    UmRef n1(UmNumber_Add(n.get(), one.get()));
    // A double has 53 bits, so between 2**80 and 2**81 neighbours are 2**28 apart. The final 1
    // puts n1 above the midpoint and it must round up; dropping the low digits too early would
    // turn it into the tie checked next.
    EXPECT_EQ(UmLong_AsDouble(n1.get()), ldexp(1.0, 80) + ldexp(1.0, 28));
    EXPECT_EQ(UmLong_AsDouble(n.get()), ldexp(1.0, 80));  // a tie goes to even
    // 2**53 + 1 lies halfway between 2**53 and 2**53 + 2, and the even neighbour is 2**53.
    UmRef t53(UmNumber_Add(p2(53).get(), one.get()));
    EXPECT_EQ(UmLong_AsDouble(t53.get()), ldexp(1.0, 53));
    UmRef m(UmNumber_Negative(n1.get()));
    EXPECT_EQ(UmLong_AsDouble(m.get()), -(ldexp(1.0, 80) + ldexp(1.0, 28)));
    // 2**1024 - 1 would round up to 2**1024, which no double can hold, so -1.0 comes back with an
    // error set. Less 2**971 the value is exactly DBL_MAX and converts.
    UmRef huge(UmNumber_Subtract(p2(1024).get(), one.get()));
    EXPECT_EQ(UmLong_AsDouble(huge.get()), -1.0);
    EXPECT_EQ(um_take_error(), "OverflowError: long int too large to convert to float");
    UmRef below(UmNumber_Subtract(p2(1024).get(), p2(971).get()));
    EXPECT_EQ(UmLong_AsDouble(below.get()), DBL_MAX);
    int e;
    double x = _UmLong_AsScaledDouble(p2(100).get(), &e);
    // The exponent e counts digits of 15 bits, so the value is x * 2**(15*e).
    EXPECT_EQ(ldexp(x, 15 * e), ldexp(1.0, 100));
}

TEST(Long, HashAndCompare) {
    // An int and a long of equal value must hash alike, or they could not stand for the same
    // dictionary key. The list includes the one-digit limit 32767 and the ends of the native
    // range.
    for (long v : {0L, 5L, -5L, -1L, 32767L, 32768L, LONG_MAX, LONG_MIN, 123456789L}) {
        UmRef i = num_int(v), l(UmLong_FromLong(v));
        EXPECT_EQ(UmObject_Hash(i.get()), UmObject_Hash(l.get())) << v;
    }
    // -1 hashes to -2, and no long may hash to -1; 2**32 is a value whose digits could lead there.
    EXPECT_EQ(UmObject_Hash(num_long("-1").get()), -2);
    EXPECT_NE(UmObject_Hash(num_long("4294967296").get()), -1);
    // Among negative numbers the larger magnitude is the smaller value: -2**40 comes before
    // -2**39, though both have three digits. "-0" is plain zero.
    struct Case {
        const char *a, *b;
        int cmp;
    } cases[] = {
        {"-1099511627776", "-549755813888", -1}, {"0", "-0", 0}, {"5", "5", 0},
        {"100000000000000000000", "99999999999999999999", 1}, {"-3", "2", -1},
    };
    for (const Case &c : cases) {
        // 99 is no possible result, so it would show that the comparison never wrote one.
        int r = 99;
        ASSERT_EQ(UmObject_Cmp(num_long(c.a).get(), num_long(c.b).get(), &r), 0);
        EXPECT_EQ(r, c.cmp) << c.a << " vs " << c.b;
    }
}

TEST(Long, PowerAndShiftEdgeCases) {
    // The result takes the sign of the modulus: 3**5 = 243 leaves 5 for 7, and 5 - 7 = -2 for -7.
    // 2**100 % 7 is 2, because 2**3 leaves 1 and 100 = 3*33 + 1. A negative exponent without a
    // modulus gives a float.
    struct Case {
        const char *x, *y, *z;  // z null: no modulus
        const char *expect;
    } cases[] = {
        {"2", "100", "7", "2L"},
        {"2", "-1", nullptr, "0.5"},
        {"2", "-1", "7", "!TypeError: pow() 2nd argument cannot be negative when 3rd argument "
                         "specified"},
        {"3", "5", "-7", "-2L"},
        {"5", "3", "1", "0L"},
        {"5", "3", "-1", "0L"},
        {"-3", "3", "5", "3L"},
        {"2", "3", "0", "!ValueError: pow() 3rd argument cannot be 0"},
        {"7", "0", "5", "1L"},
        {"0", "0", nullptr, "1L"},
    };
    for (const Case &c : cases) {
        UmRef x = num_long(c.x), y = num_long(c.y);
        UmRef z = c.z ? num_long(c.z) : UmRef::borrow(Um_None);
        EXPECT_EQ(res(UmNumber_Power(x.get(), y.get(), z.get())), c.expect)
            << c.x << "**" << c.y;
    }
    // An exponent of 2**200 with a modulus takes the window method;
    // Fermat: 3**(p-1) % p == 1 for the prime p = 2**127 - 1.
    UmRef two = num_long("2"), e200 = num_long("200"), e127 = num_long("127");
    UmRef big(UmNumber_Power(two.get(), e200.get(), Um_None));
    UmRef one = num_long("1");
    UmRef p(UmNumber_Subtract(UmRef(UmNumber_Power(two.get(), e127.get(), Um_None)).get(),
                              one.get()));
    UmRef pm1(UmNumber_Subtract(p.get(), one.get()));
    UmRef three = num_long("3");
    EXPECT_EQ(res(UmNumber_Power(three.get(), pm1.get(), p.get())), "1L");
    UmRef r(UmNumber_Power(three.get(), big.get(), p.get()));
    ASSERT_TRUE(r);
    // 2**200 mod (p - 1): 3 ** (2**200) == 3 ** (2**200 mod (p-1)) (mod p).
    UmRef red(UmNumber_Remainder(big.get(), pm1.get()));
    UmRef r2(UmNumber_Power(three.get(), red.get(), p.get()));
    EXPECT_EQ(UmObject_RichCompareBool(r.get(), r2.get(), Um_EQ), 1);

    // Right shifts round down: -5 >> 1 is -3, and -1 stays -1 for any count. 2**40 as a count does
    // not fit an int and is refused in both directions. Zero stays zero even for the largest int
    // count, where shifting 1 would need over 143 million digits.
    struct Shift {
        const char *a, *op, *b, *expect;
    } shifts[] = {
        {"-1", ">>", "100", "-1L"},
        {"-5", ">>", "1", "-3L"},
        {"1", "<<", "100", "1267650600228229401496703205376L"},
        {"1", "<<", "-1", "!ValueError: negative shift count"},
        {"1", "<<", "1099511627776", "!OverflowError: long int too large to convert to int"},
        {"5", ">>", "1099511627776", "!OverflowError: long int too large to convert to int"},
        {"0", "<<", "2147483647", "0L"},
    };
    for (const Shift &s : shifts) {
        UmRef a = num_long(s.a), b = num_long(s.b);
        EXPECT_EQ(res(num_binop(s.op, a.get(), b.get())), s.expect) << s.a << s.op << s.b;
    }
}

TEST(Long, ClassicDivisionWarnsUnderQwarn) {
    UmRef a = num_long("1"), b = num_long("3");
    int saved = Um_DivisionWarningFlag;
    testing::internal::CaptureStderr();
    Um_DivisionWarningFlag = 1;
    EXPECT_EQ(res(UmNumber_Divide(a.get(), b.get())), "0L");
    // The flag is global, so it is restored before the captured text is examined.
    Um_DivisionWarningFlag = saved;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("classic long division"), std::string::npos) << err;
}

// Multiplication, division and decimal formatting count down the shared
// ticker once per outer step and run the signal check when it runs out.
TEST(Long, LongLoopsPollForSignals) {
    int saved_interval = Um_CheckInterval;
    UmRef a = num_long(std::string(150, '7'));  // 150 decimal digits: 33 digits
    UmRef b = num_long(std::string(140, '3'));  // 31 digits
    // The digit counts are read from the objects, so the poll count below follows the real sizes.
    int na = (int)Um_SIZE(a.get()), nb = (int)Um_SIZE(b.get());
    ASSERT_LE(na, 70);  // schoolbook: one poll per digit of the smaller

    Um_CheckInterval = 1000;
    // The ticker is set after the operands are built, so that only the multiplication counts it
    // down. With the smaller operand at 31 digits there are 31 polls: 6 use up the 5, and the
    // other 25 leave 975.
    Um_Ticker = 5;
    UmRef p(UmNumber_Multiply(a.get(), b.get()));
    ASSERT_TRUE(p);
    int polls = std::min(na, nb);
    // 5 -> ... -> -1 after 6 steps, reset to 1000, then the rest.
    EXPECT_EQ(Um_Ticker, 1000 - (polls - 6));

    // Knuth division: one poll per quotient digit.
    UmRef big = num_long(std::string(400, '9'));
    int nq = (int)Um_SIZE(big.get()) - nb + 1;
    // A start value far above the number of polls never runs out, so the difference afterwards is
    // the number of polls.
    Um_Ticker = 100000;
    UmRef q(UmNumber_FloorDivide(big.get(), b.get()));
    ASSERT_TRUE(q);
    // One poll more than the number of quotient digits is allowed.
    EXPECT_GE(100000 - Um_Ticker, nq);
    EXPECT_LE(100000 - Um_Ticker, nq + 1);

    // Decimal text: one poll per division by 10000.
    Um_Ticker = 100000;
    std::string s = res_str(UmObject_Str(big.get()));
    EXPECT_EQ(s, std::string(400, '9'));
    // Each division by 10000 yields four decimal digits, so 400 digits take 100 divisions.
    EXPECT_EQ(100000 - Um_Ticker, 100);

    // Binary bases need no division and do not poll.
    Um_Ticker = 100000;
    res_str(UmLong_Type.tp_as_number->nb_hex(big.get()));
    EXPECT_EQ(Um_Ticker, 100000);
    Um_CheckInterval = saved_interval;
}

}  // namespace

#include "umsignal.h"

namespace {

// A handler fails like any native function: it sets the exception and returns null. Its two
// arguments are not used.
UmObject *raise_interrupt(UmObject *, UmObject *) {
    UmErr_SetNone(UmExc_KeyboardInterrupt);
    return nullptr;
}

UmMethodDef interrupt_def = {"interrupt", UmCFunction_CAST(raise_interrupt), METH_VARARGS,
                             nullptr};

// A handler that raises while a long loop polls stops the operation with
// its exception.
TEST(Long, RaisingSignalHandlerStopsLongLoops) {
    UmRef handler(UmCFunction_New(&interrupt_def, nullptr));
    ASSERT_TRUE(handler);
    UmObject *saved = _UmSignal_Table[UM_SIGINT].handler;
    // The table gets a plain pointer, so handler must stay alive until the saved entry is put
    // back.
    _UmSignal_Table[UM_SIGINT].handler = handler.get();
    UmRef a = num_long(std::string(300, '7')), b = num_long(std::string(150, '3'));
    // The operations are stored as functions so that each one starts only after its signal has
    // been tripped. a and b are captured by reference and outlive the array.
    struct Step {
        const char *what;
        std::function<UmObject *()> run;
    } steps[] = {
        {"multiply", [&] { return UmNumber_Multiply(a.get(), b.get()); }},
        {"square", [&] { return UmNumber_Multiply(a.get(), a.get()); }},
        {"divide", [&] { return UmNumber_FloorDivide(a.get(), b.get()); }},
        {"format", [&] { return UmObject_Str(a.get()); }},
    };
    for (const Step &s : steps) {
        // The signal is tripped anew for every step, since the exception of the step before has
        // used it up. A ticker of 0 runs out at the first countdown, so the loop checks for
        // signals at once.
        _UmSignal_Trip(UM_SIGINT);
        Um_Ticker = 0;
        // "!KeyboardInterrupt" has 18 characters; whatever follows it in the text is not compared.
        EXPECT_EQ(res(s.run()).substr(0, 18), "!KeyboardInterrupt") << s.what;
    }
    _UmSignal_Table[UM_SIGINT].handler = saved;
    // No signal may be left pending, or it would disturb the operation below and later tests.
    EXPECT_EQ(UmErr_CheckSignals(), 0);
    // Nothing tripped: the same operations complete.
    Um_Ticker = 0;
    EXPECT_EQ(res_str(UmObject_Str(b.get())), std::string(150, '3'));
}

TEST(Long, TrueDivisionAtTheEndsOfTheDoubleRange) {
    UmRef two = num_int(2), one = num_long("1"), three = num_long("3");
    auto p2 = [&](long k) {
        UmRef e = num_int(k);
        return UmRef(UmNumber_Power(two.get(), e.get(), Um_None));
    };
    // A failed division clears its error and gives -1.0, which is none of the values that the
    // EXPECT_EQ calls below expect.
    auto quot = [](UmObject *a, UmObject *b) {
        UmRef q(UmNumber_TrueDivide(a, b));
        if (!q) {
            um_take_error();
            return -1.0;
        }
        return UmFloat_AS_DOUBLE(q.get());
    };
    // 2**-1074 is the smallest positive double, the unit for the next lines. 3 / 2**1075 is 1.5
    // units and goes to the even 2, which is 2**-1073.
    EXPECT_EQ(quot(one.get(), p2(1074).get()), ldexp(1.0, -1074));
    EXPECT_EQ(quot(three.get(), p2(1075).get()), ldexp(1.0, -1073));  // 1.5 units: to even
    EXPECT_EQ(quot(one.get(), p2(1075).get()), 0.0);                   // a tie: to even (0)
    // The quotient is 2**-1075 + 2**-2150, barely more than half a unit, so it must round up. If
    // the lowest bit of the dividend were lost, it would look like the tie above and give 0.
    UmRef just_above(UmNumber_Add(p2(1075).get(), one.get()));
    EXPECT_EQ(quot(just_above.get(), p2(2150).get()), ldexp(1.0, -1074));
    UmRef dmax(UmNumber_Subtract(p2(1024).get(), p2(971).get()));
    EXPECT_EQ(quot(dmax.get(), one.get()), DBL_MAX);
    // 2**1024 - 2**970 is halfway between DBL_MAX and 2**1024. The even choice is 2**1024, which
    // does not fit, hence the error.
    UmRef tie(UmNumber_Subtract(p2(1024).get(), p2(970).get()));
    EXPECT_EQ(res(UmNumber_TrueDivide(tie.get(), one.get())),
              "!OverflowError: long/long too large for a float");
    UmRef m(UmNumber_Negative(dmax.get()));
    EXPECT_EQ(quot(m.get(), one.get()), -DBL_MAX);
    UmRef mone = num_long("-1");
    // The quotient underflows to zero but keeps its sign. signbit is needed because -0.0 and 0.0
    // compare equal.
    EXPECT_TRUE(std::signbit(quot(mone.get(), p2(5000).get())));
}

}  // namespace

namespace {

TEST(Long, TruthCoercionAndMixedOperands) {
    UmRef zero = num_long("0"), five = num_long("5"), i5 = num_int(5), i6 = num_int(6);
    EXPECT_EQ(UmObject_IsTrue(zero.get()), 0);
    EXPECT_EQ(UmObject_IsTrue(five.get()), 1);
    // Mixed comparisons go through the coercion slot.
    int r = 99;
    ASSERT_EQ(UmObject_Cmp(five.get(), i5.get(), &r), 0);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(UmObject_Cmp(i6.get(), five.get(), &r), 0);
    EXPECT_EQ(r, 1);
    // UmNumber_Coerce replaces both pointers with the converted operands, so a and b are separate
    // variables and have to be set again before the second call. With an int the common type is
    // long, with a float it is float.
    UmObject *a = five.get(), *b = i6.get();
    ASSERT_EQ(UmNumber_Coerce(&a, &b), 0);
    EXPECT_EQ(res(a), "5L");
    EXPECT_EQ(res(b), "6L");
    UmRef f = num_float(1.5);
    a = five.get();
    b = f.get();
    ASSERT_EQ(UmNumber_Coerce(&a, &b), 0);
    EXPECT_EQ(res(a), "5.0");
    EXPECT_EQ(res(b), "1.5");
    // long(x) of a long is x; an int operand mixes in every slot.
    UmRef same(UmNumber_Long(five.get()));
    EXPECT_EQ(same.get(), five.get());
    EXPECT_EQ(res(UmNumber_Lshift(i5.get(), five.get())), "160L");
    // 5**5 is 3125 = 520*6 + 5, so the result is 5.
    EXPECT_EQ(res(UmNumber_Power(i5.get(), five.get(), i6.get())), "5L");
    EXPECT_EQ(res(UmNumber_TrueDivide(zero.get(), five.get())), "0.0");
    UmRef mfive = num_long("-5");
    // Zero divided by a negative number gives a negative zero, as it does for floats.
    EXPECT_EQ(res(UmNumber_TrueDivide(zero.get(), mfive.get())), "-0.0");
    UmRef s = num_str("x");
    EXPECT_EQ(res(UmNumber_Add(five.get(), s.get())).substr(0, 11), "!TypeError:");
}

TEST(Long, SubclassesAndConversionsThroughNbInt) {
    UmRef name = num_str("mylong");
    UmRef bases(UmTuple_Pack(1, (UmObject *)&UmLong_Type));
    UmRef dict(UmDict_New());
    // Calling the type object with a name, a tuple of bases and a dictionary creates a subclass of
    // long.
    UmRef cls(num_call((UmObject *)&UmType_Type, {name.get(), bases.get(), dict.get()}));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef text = num_str("-123456789012345678901234567890");
    UmRef inst(num_call(cls.get(), {text.get()}));
    ASSERT_TRUE(inst) << um_take_error();
    EXPECT_EQ(inst->ob_type, (UmTypeObject *)cls.get());
    EXPECT_EQ(res_str(UmObject_Str(inst.get())), "-123456789012345678901234567890");
    // Arithmetic on instances gives exact longs, also where the result is
    // an operand itself.
    UmRef pos(UmNumber_Positive(inst.get()));
    EXPECT_EQ(pos->ob_type, &UmLong_Type);
    UmRef big = num_long("1" + std::string(40, '0'));
    // The dividend has 30 digits and is smaller in magnitude than 10**40, so the division step
    // leaves it as it is. Being negative, it then has the modulus added.
    UmRef mod(UmNumber_Remainder(inst.get(), big.get()));
    EXPECT_EQ(mod->ob_type, &UmLong_Type);
    // The value is too large for an int, so int() must give a long, and one of the exact type
    // instead of the instance itself.
    UmRef i(UmNumber_Int(inst.get()));
    EXPECT_EQ(i->ob_type, &UmLong_Type);
    UmRef small_text = num_str("7");
    UmRef small(num_call(cls.get(), {small_text.get()}));
    EXPECT_EQ(res(UmNumber_Int(small.get())), "7");
    EXPECT_EQ(res(UmObject_CallMethod(inst.get(), "__getnewargs__", nullptr)),
              "(-123456789012345678901234567890L,)");

    // Native conversions of other numbers go through their nb_int.
    UmRef f = num_float(-3.9);
    // The conversion goes through the float's integer value, which is cut toward zero: -3.9
    // becomes -3, not -4.
    EXPECT_EQ(UmLong_AsLongLong(f.get()), -3);
    EXPECT_EQ(UmInt_AsUnsignedLongMask(f.get()), (unsigned long)-3);
    EXPECT_EQ(UmInt_AsUnsignedLongLongMask(f.get()), (unsigned long long)-3);
    // 1e19 lies between 2**63 and 2**64, so it fits only the unsigned 64-bit type and has to pass
    // through a long.
    UmRef huge = num_float(1e19);
    EXPECT_EQ(UmInt_AsUnsignedLongLongMask(huge.get()), 10000000000000000000ULL);
    EXPECT_EQ(UmLong_AsLongLong(Um_None), -1);
    EXPECT_EQ(um_take_error(), "TypeError: an integer is required");
    UmRef i7 = num_int(7);
    EXPECT_EQ(UmLong_AsUnsignedLongMask(i7.get()), 7UL);
    Um_UNICODE digits[] = {'f', 'f'};
    UmRef u(UmUnicode_FromUnicode(digits, 2));
    UmRef base = num_int(16);
    EXPECT_EQ(res(num_call((UmObject *)&UmLong_Type, {u.get(), base.get()})), "255L");
    // The start value 99 shows whether e is written at all. Zero and a one-digit value need no
    // scaling, so both must set it to 0.
    int e = 99;
    EXPECT_EQ(_UmLong_AsScaledDouble(num_long("0").get(), &e), 0.0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(_UmLong_AsScaledDouble(num_long("-3").get(), &e), -3.0);
    EXPECT_EQ(e, 0);
}

}  // namespace
