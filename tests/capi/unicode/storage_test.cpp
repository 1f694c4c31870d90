// Unicode storage: the shared empty string, the one-character cache, the
// free list, resizing, the default encoding and the cached encoded form.
#include "unicode_support.h"

namespace {

// Three different constructors must return the same object for 0x41, while 0x100 is the first
// value past the cache.
TEST(UnicodeStorage, OneUnitStringsBelow256AreShared) {
    Um_UNICODE a = 0x41, big = 0x100;
    UmRef x(UmUnicode_FromUnicode(&a, 1));
    UmRef y(UmUnicode_FromOrdinal(0x41));
    UmRef z(UmUnicode_DecodeLatin1("A", 1, nullptr));
    EXPECT_EQ(x.get(), y.get());
    EXPECT_EQ(x.get(), z.get());
    UmRef p(UmUnicode_FromUnicode(&big, 1));
    UmRef q(UmUnicode_FromOrdinal(0x100));
    ASSERT_TRUE(p && q);
    // Both objects are still held here, so the addresses cannot match through reuse of freed
    // memory.
    EXPECT_NE(p.get(), q.get());
    EXPECT_EQ(units_of(q.get()), u"\u0100");
}

TEST(UnicodeStorage, OrdinalRange) {
    // The values lie just below the range, just above it and at the far negative end.
    for (int bad : {-1, 0x10000, INT_MIN}) {
        EXPECT_EQ(UmUnicode_FromOrdinal(bad), nullptr);
        EXPECT_EQ(um_take_error(),
                  "ValueError: unichr() arg not in range(0x10000) (narrow Umbrix build)");
    }
    UmRef top(UmUnicode_FromOrdinal(0xFFFF));
    ASSERT_TRUE(top);
    EXPECT_EQ(units_of(top.get()), u"\uffff");
}

TEST(UnicodeStorage, EveryEmptyStringIsTheSharedOne) {
    // The buffer holds a unit on purpose: with length 0 it must be ignored, and the result is the
    // same object as for a null pointer.
    Um_UNICODE w[1] = {0x41};
    UmRef a(UmUnicode_FromUnicode(nullptr, 0));
    UmRef b(UmUnicode_FromUnicode(w, 0));
    UmRef c(UmUnicode_DecodeUTF8("", 0, nullptr));
    UmRef d(UmUnicode_FromWideChar(w, 0));
    UmRef e(UmUnicode_DecodeASCII("", 0, nullptr));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    EXPECT_EQ(a.get(), d.get());
    EXPECT_EQ(a.get(), e.get());
    EXPECT_EQ(UmUnicode_AS_UNICODE(a.get())[0], 0);
}

TEST(UnicodeStorage, ResizingAOneUnitStringReplacesIt) {
    // A null source gives a new string whose units the caller fills in.
    UmObject *u = UmUnicode_FromUnicode(nullptr, 1);
    ASSERT_NE(u, nullptr);
    UmUnicode_AS_UNICODE(u)[0] = 0x263A;
    UmObject *old = u;
    ASSERT_EQ(UmUnicode_Resize(&u, 3), 0);
    // The old pointer is only compared, not followed, since the resize may have released that
    // object.
    EXPECT_NE(u, old);
    EXPECT_EQ(UmUnicode_GET_SIZE(u), 3);
    EXPECT_EQ(UmUnicode_AS_UNICODE(u)[0], 0x263A);
    // Index 3 is the terminator after the new length. Units 1 and 2 are not checked because
    // nothing has been written to them.
    EXPECT_EQ(UmUnicode_AS_UNICODE(u)[3], 0);
    Um_DECREF(u);
}

TEST(UnicodeStorage, ResizingToTheSameLengthDropsTheCaches) {
    UmObject *u = ustr(u"abc");
    // Hash and encoded form are both filled first; otherwise the checks for -1 and null below
    // would pass without the resize clearing anything.
    ASSERT_NE(UmObject_Hash(u), -1);
    ASSERT_NE(_UmUnicode_AsDefaultEncodedString(u, nullptr), nullptr);
    UmUnicodeObject *rec = reinterpret_cast<UmUnicodeObject *>(u);
    Um_UNICODE *buffer = rec->u_str;
    ASSERT_EQ(UmUnicode_Resize(&u, 3), 0);
    // With an unchanged length the record and its buffer stay in place and only the cached values
    // go.
    EXPECT_EQ(reinterpret_cast<UmUnicodeObject *>(u), rec);
    EXPECT_EQ(rec->u_str, buffer);
    EXPECT_EQ(rec->hash, -1);
    EXPECT_EQ(rec->defenc, nullptr);
    Um_DECREF(u);
}

TEST(UnicodeStorage, ResizeRefusesMisuse) {
    UmObject *u = ustr(u"abcd");
    // The second reference makes the string shared, and that is what the first resize refuses.
    Um_INCREF(u);
    UmObject *p = u;
    EXPECT_EQ(UmUnicode_Resize(&p, 10), -1);
    EXPECT_NE(um_take_error().find("SystemError: Objects/unicodeobject:"), std::string::npos);
    EXPECT_EQ(p, u);
    // Back to one reference, so the next refusal comes from the negative size and not from
    // sharing.
    Um_DECREF(u);
    EXPECT_EQ(UmUnicode_Resize(&p, -1), -1);
    EXPECT_NE(um_take_error().find("bad argument to internal function"), std::string::npos);
    EXPECT_EQ(units_of(p), u"abcd");
    EXPECT_EQ(UmUnicode_Resize(nullptr, 1), -1);
    EXPECT_NE(um_take_error().find("SystemError"), std::string::npos);
    // p and u name the same object, so this drops its last reference.
    Um_DECREF(p);
}

TEST(UnicodeStorage, ShortBuffersTravelWithRecycledRecords) {
    // Eight units is the longest buffer kept with a released record here; the nine-unit string
    // below loses its buffer.
    UmObject *u = UmUnicode_FromUnicode(nullptr, 8);
    ASSERT_NE(u, nullptr);
    UmUnicodeObject *rec = reinterpret_cast<UmUnicodeObject *>(u);
    Um_UNICODE *buffer = rec->u_str;
    Um_DECREF(u);
    // The record just released is the head of the free list.
    UmObject *v = UmUnicode_FromUnicode(nullptr, 5);
    EXPECT_EQ(reinterpret_cast<UmUnicodeObject *>(v), rec);
    EXPECT_EQ(rec->u_str, buffer);
    // The reused buffer has room for eight units, so the terminator must move to the new length of
    // 5.
    EXPECT_EQ(rec->u_str[5], 0);
    EXPECT_EQ(rec->length, 5);
    Um_DECREF(v);
    UmObject *big = UmUnicode_FromUnicode(nullptr, 9);
    UmUnicodeObject *bigrec = reinterpret_cast<UmUnicodeObject *>(big);
    Um_DECREF(big);
    // The record is read after its release, which works because the free list keeps its memory. A
    // null buffer and zero length show the longer buffer was given up.
    EXPECT_EQ(bigrec->u_str, nullptr);
    EXPECT_EQ(bigrec->length, 0);
}

TEST(UnicodeStorage, SizesThatDoNotFitFailCleanly) {
    // The byte counts overflow before any unit would be read, so a small
    // buffer stands for the huge input.
    Um_UNICODE units[4] = {'a', 'b', 'c', 'd'};
    // Lambdas without captures convert to plain function pointers, so each row can hold its own
    // call.
    const struct {
        const char *name;
        UmObject *(*make)(Um_UNICODE *);
    } cases[] = {
        {"utf-8", [](Um_UNICODE *p) {
             return UmUnicode_EncodeUTF8(p, 0x40000000, nullptr);
         }},
        {"utf-16", [](Um_UNICODE *p) {
             // At two bytes a unit, 0x40000000 units need 0x80000000 bytes, one more than INT_MAX.
             return UmUnicode_EncodeUTF16(p, 0x40000000, nullptr, 0);
         }},
        {"utf-7", [](Um_UNICODE *p) {
             return UmUnicode_EncodeUTF7(p, 0x20000000, 0, 0, nullptr);
         }},
        {"unicode-escape", [](Um_UNICODE *p) {
             return UmUnicode_EncodeUnicodeEscape(p, 0x20000000);
         }},
        {"raw-unicode-escape", [](Um_UNICODE *p) {
             return UmUnicode_EncodeRawUnicodeEscape(p, 0x20000000);
         }},
        {"new", [](Um_UNICODE *) { return UmUnicode_FromUnicode(nullptr, INT_MAX); }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.make(units), nullptr) << c.name;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u) << c.name;
    }
    UmObject *u = ustr(u"abcd");
    ASSERT_EQ(UmUnicode_Resize(&u, INT_MAX), -1);
    EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u);
    // A failed resize must leave both the caller's pointer and the text as they were.
    EXPECT_EQ(units_of(u), u"abcd");
    Um_DECREF(u);
}

TEST(UnicodeStorage, WideCharCopies) {
    UmRef u(ustr(u"xyz"));
    Um_UNICODE w[8];
    for (Um_UNICODE &c : w)
        c = 0x7777;
    // The returned count leaves out the terminator, which is written only because the buffer has
    // room for it.
    EXPECT_EQ(UmUnicode_AsWideChar(u.get(), w, 8), 3);
    EXPECT_EQ(w[3], 0);
    for (Um_UNICODE &c : w)
        c = 0x7777;
    // With room for exactly two units no terminator is added; the filler still in w[2] proves that
    // nothing was written past the given size.
    EXPECT_EQ(UmUnicode_AsWideChar(u.get(), w, 2), 2);
    EXPECT_EQ(w[2], 0x7777);
    EXPECT_EQ(UmUnicode_AsWideChar(nullptr, w, 2), -1);
    EXPECT_NE(um_take_error().find("SystemError"), std::string::npos);
    EXPECT_EQ(UmUnicode_FromWideChar(nullptr, 2), nullptr);
    EXPECT_NE(um_take_error().find("SystemError"), std::string::npos);
}

TEST(UnicodeStorage, AccessorsRefuseOtherTypes) {
    // An integer object stands for any wrong type; the accessors must raise an error rather than
    // read it as a string.
    UmRef i(UmInt_FromLong(3));
    EXPECT_EQ(UmUnicode_GetSize(i.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: bad argument type for built-in operation");
    EXPECT_EQ(UmUnicode_AsUnicode(i.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: bad argument type for built-in operation");
    EXPECT_EQ(UmUnicode_GetMax(), 0xFFFF);
}

TEST(UnicodeStorage, UnknownDefaultEncodingKeepsAscii) {
    EXPECT_STREQ(UmUnicode_GetDefaultEncoding(), "ascii");
    // The failed call must leave the earlier setting in force, which the second read of the name
    // confirms.
    EXPECT_EQ(UmUnicode_SetDefaultEncoding("no-such-encoding"), -1);
    EXPECT_EQ(um_take_error().rfind("LookupError: ", 0), 0u);
    EXPECT_STREQ(UmUnicode_GetDefaultEncoding(), "ascii");
}

TEST(UnicodeStorage, DefaultEncodedFormIsCached) {
    UmRef u(ustr(u"abc"));
    // Neither result is released here: the string owns its cached encoded form, so these pointers
    // hold only while u lives.
    UmObject *s1 = _UmUnicode_AsDefaultEncodedString(u.get(), nullptr);
    UmObject *s2 = _UmUnicode_AsDefaultEncodedString(u.get(), nullptr);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(bytes_of(s1), "abc");
    // U+00E9 lies outside ASCII, so this relies on the default encoding still being ascii.
    UmRef e(ustr(u"\u00e9"));
    EXPECT_EQ(_UmUnicode_AsDefaultEncodedString(e.get(), nullptr), nullptr);
    EXPECT_EQ(um_take_error().rfind("UnicodeEncodeError", 0), 0u);
}

}  // namespace
