// str storage: the shared empty and one-byte strs, the hash, interning,
// resizing, access and printf-style construction.
#include "strtest.h"

using strtest::bytes_of;

// Asking for zero bytes must give one shared object whether the source is null or an empty C
// string, so the test compares pointers and not only contents.
TEST(Storage, EmptyIsSharedAndNulTerminated) {
    UmRef a(UmString_FromStringAndSize(nullptr, 0));
    UmRef b(UmString_FromStringAndSize(nullptr, 0));
    UmRef c(UmString_FromString(""));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    EXPECT_EQ(UmString_GET_SIZE(a.get()), 0);
    EXPECT_EQ(UmString_AS_STRING(a.get())[0], '\0');
}

// A null buffer with size 1 leaves the byte for the caller to write later, so that str has to be a
// private object. If the cached one were handed out, filling it in would change the str for its
// other holders.
TEST(Storage, OneByteStrsAreCachedOnlyWhenTheByteIsGiven) {
    UmRef a(UmString_FromStringAndSize("\xe9", 1));
    UmRef b(UmString_FromStringAndSize("\xe9", 1));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_TRUE(UmString_CHECK_INTERNED(a.get()));
    UmRef u1(UmString_FromStringAndSize(nullptr, 1));
    UmRef u2(UmString_FromStringAndSize(nullptr, 1));
    EXPECT_NE(u1.get(), u2.get());
    EXPECT_EQ(UmString_CHECK_INTERNED(u1.get()), SSTATE_NOT_INTERNED);
    // Indexing gives the cached object too.
    UmRef s(UmString_FromString("a\xe9"));
    UmRef item(UmSequence_GetItem(s.get(), 1));
    EXPECT_EQ(item.get(), a.get());
}

TEST(Storage, BytesWithNulInside) {
    // The size is given explicitly because a C string length would stop at the inner NUL and yield
    // 1. The terminator sits after the counted bytes, at index 3.
    UmRef s(UmString_FromStringAndSize("a\0b", 3));
    ASSERT_TRUE(s);
    EXPECT_EQ(UmString_Size(s.get()), 3);
    EXPECT_EQ(UmString_AS_STRING(s.get())[3], '\0');
    char *p;
    int n = -1;
    EXPECT_EQ(UmString_AsStringAndSize(s.get(), &p, &n), 0);
    EXPECT_EQ(n, 3);
    // Without a length pointer the caller could not learn that data follows the NUL, so the call
    // fails instead of returning something that reads as "a".
    EXPECT_EQ(UmString_AsStringAndSize(s.get(), &p, nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: expected string without null bytes");
    UmRef i(UmInt_FromLong(3));
    EXPECT_EQ(UmString_AsString(i.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: expected string or Unicode object, int found");
    EXPECT_EQ(UmString_Size(i.get()), -1);
    // The text of this error is not compared, but it is still taken so that it does not stay
    // pending.
    um_take_error();
}

TEST(Storage, UnicodeGivesItsDefaultEncodedBytes) {
    UmRef u(UmUnicode_Decode("abc", 3, "latin-1", nullptr));
    ASSERT_TRUE(u);
    char *p;
    int n;
    // A unicode object is accepted where a str is expected; p and n then describe its encoded
    // bytes, which are read while u is still alive.
    ASSERT_EQ(UmString_AsStringAndSize(u.get(), &p, &n), 0);
    EXPECT_EQ(std::string(p, n), "abc");
    EXPECT_EQ(UmString_Size(u.get()), 3);
}

TEST(Storage, Hash) {
    UmRef empty(UmString_FromString(""));
    EXPECT_EQ(UmObject_Hash(empty.get()), 0);
    // x = 'a' << 7; x = 1000003 * x ^ 'a'; x ^= 1.
    UmRef a(UmString_FromStringAndSize("a\0", 1));
    // Worked in 32 bits: 97 << 7 is 12416, the product wraps to 3826102656, xor 97 gives
    // 3826102753, and xor the length 1 gives 3826102752. The cast through int32_t turns that into
    // the signed hash -468864544.
    const uint32_t x = ((1000003u * (97u << 7)) ^ 97u) ^ 1u;
    EXPECT_EQ(UmObject_Hash(a.get()), static_cast<long>(static_cast<int32_t>(x)));
    // This text's hash computes to -1, which is reserved for errors.
    UmRef m(UmString_FromString("UuO\"I"));
    // The reserved value is replaced by -2, and the raw byte helper on the next line has to make
    // the same replacement or its results would not match the object's hash.
    EXPECT_EQ(UmObject_Hash(m.get()), -2);
    EXPECT_EQ(_UmString_HashBytes(reinterpret_cast<const unsigned char *>("UuO\"I"), 5), -2);
    // Equal bytes hash alike, and a buffer over them too.
    UmRef s1(UmString_FromString("hello world"));
    UmRef s2(UmString_FromStringAndSize("hello world!", 11));
    EXPECT_EQ(UmObject_Hash(s1.get()), UmObject_Hash(s2.get()));
    UmRef buf(UmBuffer_FromObject(s2.get(), 0, UmBuffer_FROM_END));
    ASSERT_TRUE(buf);
    EXPECT_EQ(UmObject_Hash(buf.get()), UmObject_Hash(s1.get()));
}

TEST(Interning, IdentityAndReferenceCount) {
    UmObject *a = UmString_FromString("interning-identity-test");
    UmObject *b = UmString_FromString("interning-identity-test");
    // The two strs must start as separate objects, otherwise the later switch of b to a would
    // prove nothing.
    ASSERT_NE(a, b);
    const int before = Um_REFCNT(a);
    UmString_InternInPlace(&a);
    EXPECT_EQ(UmString_CHECK_INTERNED(a), SSTATE_INTERNED_MORTAL);
    // The dict's two references are not counted.
    EXPECT_EQ(Um_REFCNT(a), before);
    // Interning b drops the reference b held to the duplicate. This extra reference keeps the
    // duplicate alive so that its count can be read afterwards, going from 2 to 1.
    UmObject *old_b = b;
    Um_INCREF(old_b);
    UmString_InternInPlace(&b);
    EXPECT_EQ(b, a);
    EXPECT_EQ(Um_REFCNT(old_b), 1);  // the caller's reference was released
    Um_DECREF(old_b);
    UmString_InternInPlace(&b);  // already interned: nothing changes
    EXPECT_EQ(b, a);
    UmRef c(UmString_InternFromString("interning-identity-test"));
    EXPECT_EQ(c.get(), a);
    // Both names now point at the same str but each owns a reference, so both are released; c
    // gives up its own at the end of the scope.
    Um_DECREF(a);
    Um_DECREF(b);
}

TEST(Interning, LastReferenceRemovesTheEntry) {
    UmObject *a = UmString_FromString("interning-dies-test");
    UmString_InternInPlace(&a);
    ASSERT_EQ(UmString_CHECK_INTERNED(a), SSTATE_INTERNED_MORTAL);
    Um_DECREF(a);  // dies and leaves the interned dict
    // An equal str interned later is a new entry: it stays itself.
    UmObject *b = UmString_FromString("interning-dies-test");
    // Only the address is kept for the comparison; orig owns no reference.
    UmObject *orig = b;
    UmString_InternInPlace(&b);
    EXPECT_EQ(b, orig);
    EXPECT_EQ(UmString_CHECK_INTERNED(b), SSTATE_INTERNED_MORTAL);
    Um_DECREF(b);
}

TEST(Interning, ImmortalGainsAReference) {
    UmObject *a = UmString_FromString("interning-immortal-test");
    UmString_InternImmortal(&a);
    EXPECT_EQ(UmString_CHECK_INTERNED(a), SSTATE_INTERNED_IMMORTAL);
    // The count is taken after the first call, so it already includes the immortal reference, and
    // an unchanged count shows that a repeated call adds none.
    const int rc = Um_REFCNT(a);
    UmString_InternImmortal(&a);  // no second extra reference
    EXPECT_EQ(Um_REFCNT(a), rc);
    Um_DECREF(a);  // the immortal reference keeps it alive
    EXPECT_EQ(Um_REFCNT(a), rc - 1);
}

TEST(Interning, SubclassInstancesAreNeverInterned) {
    UmRef ns(UmDict_New());
    // This calls the type object with a name, a one-element tuple of bases and a namespace dict,
    // which creates a subclass of str at run time.
    UmRef cls(UmObject_CallFunction(reinterpret_cast<UmObject *>(&UmType_Type), "s(O)O",
                                    "strsub", &UmString_Type, ns.get()));
    ASSERT_TRUE(cls) << um_take_error();
    UmObject *inst = UmObject_CallFunction(cls.get(), "s", "subclass-intern");
    ASSERT_TRUE(inst) << um_take_error();
    UmObject *orig = inst;
    // The call takes the pointer's address because it may swap in another object. For a subclass
    // instance it must leave both the pointer and the state alone.
    UmString_InternInPlace(&inst);
    EXPECT_EQ(inst, orig);
    EXPECT_EQ(UmString_CHECK_INTERNED(inst), SSTATE_NOT_INTERNED);
    // str() of it is a new exact str with the same bytes.
    UmRef plain(UmObject_Str(inst));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(UmString_CheckExact(plain.get()));
    EXPECT_EQ(bytes_of(plain.get()), "subclass-intern");
    Um_DECREF(inst);
}

TEST(Resize, OnlyTheSoleReferenceOfAFreshStr) {
    UmObject *s = UmString_FromStringAndSize("abcdef", 6);
    // The address of s is passed because resizing may move the object, so any earlier copy of the
    // pointer must not be used afterwards.
    ASSERT_EQ(_UmString_Resize(&s, 3), 0);
    EXPECT_EQ(bytes_of(s), "abc");
    EXPECT_EQ(UmString_AS_STRING(s)[3], '\0');
    ASSERT_EQ(_UmString_Resize(&s, 1000), 0);
    // Only the 3 bytes that were there before growing are compared; the test expects nothing of
    // the 997 new ones except the terminator after them.
    EXPECT_EQ(std::string(UmString_AS_STRING(s), 3), "abc");
    EXPECT_EQ(UmString_GET_SIZE(s), 1000);
    EXPECT_EQ(UmString_AS_STRING(s)[1000], '\0');
    UmObject *keep = s;
    Um_INCREF(keep);  // two references now
    // A shared str may not change size under its other holder. Failure also consumes the caller's
    // reference and nulls the pointer, so the count falls from 2 to 1 and only keep has something
    // left to release.
    EXPECT_EQ(_UmString_Resize(&s, 2), -1);
    EXPECT_EQ(s, nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the rest of the message stays open.
    EXPECT_EQ(um_take_error().rfind("SystemError: Objects/stringobject:", 0), 0u);
    EXPECT_EQ(Um_REFCNT(keep), 1);  // the resized pointer's reference was released
    Um_DECREF(keep);
    UmObject *neg = UmString_FromStringAndSize("ab", 2);
    // A negative size fails the same way, even for a sole reference, so nothing is left here to
    // release.
    EXPECT_EQ(_UmString_Resize(&neg, -1), -1);
    EXPECT_EQ(neg, nullptr);
    um_take_error();
}

TEST(Concat, ConcatAndDel) {
    UmObject *s = UmString_FromString("ab");
    // The second argument's reference is handed over to the call, which is why the new str is
    // passed directly and not released here.
    UmString_ConcatAndDel(&s, UmString_FromString("cd"));
    ASSERT_TRUE(s);
    EXPECT_EQ(bytes_of(s), "abcd");
    // A null right operand makes the whole result null and gives up the left one, so a failed
    // construction can be passed straight in.
    UmString_Concat(&s, nullptr);
    EXPECT_EQ(s, nullptr);
    UmString_Concat(&s, Um_None);  // a null *pv stays null
    EXPECT_EQ(s, nullptr);
    UmObject *t = UmString_FromString("x");
    UmRef i(UmInt_FromLong(1));
    // On a type error t is released and nulled by the call, while i keeps its own reference
    // through UmRef.
    UmString_Concat(&t, i.get());
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: cannot concatenate 'str' and 'int' objects");
}

// Some formats below are malformed on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
TEST(FromFormat, Directives) {
    // made holds a new reference, built while the array is initialised and released in the loop
    // after its bytes are compared.
    struct Case {
        std::string expected;
        UmObject *made;
    };
    int x = 0;
    // A number directly after % cuts the text like a precision and never pads: "%5s" keeps 5 of
    // the 6 letters. With "%-5s" the minus sign comes first, so no limit is read. Inserted text is
    // not scanned again, which is why an argument of "%s" appears unchanged.
    const Case cases[] = {
        {"ab=5", UmString_FromFormat("%s=%d", "ab", 5)},
        {"abc", UmString_FromFormat("%.3s", "abcdef")},
        {"abcde", UmString_FromFormat("%5s", "abcdef")},
        {"abcdef", UmString_FromFormat("%-5s", "abcdef")},  // no digits right after %
        {"%q rest", UmString_FromFormat("%q rest")},
        {"[-7]", UmString_FromFormat("[%ld]", -7L)},
        {"-2147483648", UmString_FromFormat("%d", INT_MIN)},
        {"2147483647 ff 12", UmString_FromFormat("%i %x %d", INT_MAX, 255, 12)},
        {"A%", UmString_FromFormat("%c%%", 'A')},
        {"50% %s", UmString_FromFormat("50%% %s", "%s")},
        {"end%", UmString_FromFormat("end%")},
        {"", UmString_FromFormat("%s", "")},
        // An unknown directive stops formatting; the rest is copied as it is.
        {"1 %u and %d", UmString_FromFormat("%d %u and %d", 1, 2u, 3)},
        {"'abc' object", UmString_FromFormat("'%.50s' object", "abc")},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.made);
        EXPECT_EQ(bytes_of(c.made), c.expected);
        Um_DECREF(c.made);
    }
    UmRef p(UmString_FromFormat("<%p>", static_cast<void *>(&x)));
    // The address differs between runs, so only the bracket and the 0x prefix are checked. The
    // null case below is fixed as "0x0", independent of how the C library prints null pointers.
    EXPECT_EQ(bytes_of(p.get()).substr(0, 3), "<0x");
    UmRef nullp(UmString_FromFormat("%p", static_cast<void *>(nullptr)));
    EXPECT_EQ(bytes_of(nullp.get()), "0x0");
}
#pragma GCC diagnostic pop

TEST(FromFormat, LongTextIsNotCut) {
    // The result has 5004 bytes: 5000 from big plus the four characters around it. A formatter
    // with a small fixed buffer would cut it.
    std::string big(5000, 'q');
    UmRef s(UmString_FromFormat("[%s|%s]", big.c_str(), "x"));
    EXPECT_EQ(bytes_of(s.get()), "[" + big + "|x]");
    // Limits apply to %s only, even far past the text.
    UmRef t(UmString_FromFormat("%.100000s", "short"));
    EXPECT_EQ(bytes_of(t.get()), "short");
}

TEST(FromFormat, ThroughErrFormat) {
    UmErr_Format(UmExc_ValueError, "bad %s (%d)", "thing", 42);
    // The message is formatted with the same %s and %d directives, and reading it back through the
    // pending error checks that path from end to end.
    EXPECT_EQ(um_take_error(), "ValueError: bad thing (42)");
}

TEST(FromString, Basics) {
    UmRef s(UmString_FromString("hello"));
    EXPECT_EQ(bytes_of(s.get()), "hello");
    // Equal pointers show that the function returns the str's own buffer and not a copy, so the
    // result lives only as long as the str.
    EXPECT_EQ(UmString_AsString(s.get()), UmString_AS_STRING(s.get()));
    UmRef t(UmString_FromStringAndSize("hello", 2));
    EXPECT_EQ(bytes_of(t.get()), "he");
    EXPECT_EQ(UmString_FromStringAndSize("x", -1), nullptr);
    EXPECT_EQ(um_take_error().rfind("SystemError", 0), 0u);
}

TEST(Eq, SizeAndBytes) {
    UmRef a(UmString_FromString("abc"));
    UmRef b(UmString_FromStringAndSize("abcd", 3));
    UmRef c(UmString_FromString("abd"));
    UmRef d(UmString_FromString("ab"));
    // b was cut from a longer text yet is equal, c differs only in its last byte, and d is a
    // prefix of a, so both the size and every byte have to take part.
    EXPECT_TRUE(_UmString_Eq(a.get(), b.get()));
    EXPECT_FALSE(_UmString_Eq(a.get(), c.get()));
    EXPECT_FALSE(_UmString_Eq(a.get(), d.get()));
}

TEST(InterningDeathTest, OnlyStrsCanBeInterned) {
    // The statement runs in a child process because the fatal error ends it; the parent matches
    // the message against the child's error output.
    EXPECT_DEATH(
        {
            UmObject *i = UmInt_FromLong(12345);
            UmString_InternInPlace(&i);
        },
        "Fatal Umbrix error: UmString_InternInPlace: strings only please!");
}

TEST(InterningDeathTest, AnImmortalStrMustNotDie) {
    // The str holds two references after becoming immortal. Forcing the count to 1 makes the next
    // release the last one, which has to end in the fatal error and not in a normal deallocation.
    EXPECT_DEATH(
        {
            UmObject *s = UmString_FromString("immortal-death-test");
            UmString_InternImmortal(&s);
            // Take away the immortal reference as well as ours.
            s->ob_refcnt = 1;
            Um_DECREF(s);
        },
        "Fatal Umbrix error: Immortal interned string died.");
}

TEST(InterningDeathTest, ReleaseUndoesInterning) {
    // Releasing the interned strs affects the whole process, so it runs in a child and leaves the
    // other tests' strs alone. The result comes back as the exit code, 0 only if the state and the
    // count are both right.
    EXPECT_EXIT(
        {
            UmObject *s = UmString_FromString("release-interned-test");
            UmString_InternInPlace(&s);
            _Um_ReleaseInternedStrings();
            // The str is an ordinary one again: the dict's references were
            // counted back and then released with the dict.
            const bool ok = UmString_CHECK_INTERNED(s) == SSTATE_NOT_INTERNED &&
                            Um_REFCNT(s) == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "releasing interned strings");
}
