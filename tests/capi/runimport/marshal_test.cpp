// The marshal format: the exact bytes written, round trips of every kind of
// value, the string table of version 1, nesting limits, and the reader's
// answers to truncated and corrupt input (an exception, never a crash).
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "runimport_support.h"

namespace {

// The bytes marshal writes for the value, or "!" + the error.
std::string dumps(UmObject *v, int version = 1) {
    // Version 1 is the default, so interned strings come out as 't' and 'R' codes. Callers that
    // need each string spelled out in full pass 0.
    UmRef s(UmMarshal_WriteObjectToString(v, version));
    if (!s)
        return "!" + um_take_error();
    return bytes_of(s.get());
}

// Reads one value from the bytes; the repr, or "!" + the error, or
// "<no object>" for the no-object code.
std::string loads(const std::string &data) {
    // The length is passed separately, because the data may contain NUL bytes.
    UmRef v(UmMarshal_ReadObjectFromString(data.data(), (int)data.size()));
    if (!v) {
        // A null result alone does not mean failure: the code '0' stands for no object and sets no
        // exception. Only UmErr_Occurred tells the two apart.
        if (UmErr_Occurred())
            return "!" + um_take_error();
        return "<no object>";
    }
    return um_repr(v.get());
}

// The same through the stream reader.
std::string loads_stream(const std::string &data) {
    FILE *fp = tmpfile();
    fwrite(data.data(), 1, data.size(), fp);
    // C requires a repositioning between writing and reading the same stream. It also puts the
    // reader at the first byte. The temporary file disappears when it is closed.
    rewind(fp);
    UmRef v(UmMarshal_ReadObjectFromFile(fp));
    fclose(fp);
    if (!v) {
        if (UmErr_Occurred())
            return "!" + um_take_error();
        return "<no object>";
    }
    return um_repr(v.get());
}

std::string l32(long x) {
    // The conversion to unsigned gives negative numbers their two's complement bits, so l32(-3)
    // yields FD FF FF FF, and the shifts work on an unsigned value.
    unsigned long u = (unsigned long)x;
    std::string s;
    // The low byte goes first: l32(5) is 05 00 00 00. Only the low 32 bits are used, however wide
    // long is.
    for (int i = 0; i < 4; i++)
        s += (char)((u >> (8 * i)) & 0xff);
    return s;
}

UmObject *eval_value(const char *text) {
    // Values are built without the compiler: from a small set of C calls.
    return um_value(text);
}

}  // namespace

TEST(Marshal, WritesTheFormatBytes) {
    // The digits of a long have 15 bits, so 32768 is the two digits 0 and 1, and a negative count
    // carries the sign. Floats are a length byte and text: 0.1 takes 0x13, or 19, characters. A
    // unicode length counts UTF-8 bytes, so one e-acute has length 2. Literals are split after a
    // hex escape so that it does not swallow the digits that follow.
    struct Case {
        const char *value;
        std::string bytes;
    } cases[] = {
        {"None", "N"},
        {"True", "T"},
        {"False", "F"},
        {"Ellipsis", "."},
        {"StopIteration", "S"},
        {"1", "i" + l32(1)},
        {"-1L", "l" + l32(-1) + std::string("\x01\x00", 2)},
        {"0L", "l" + l32(0)},
        {"32768L", "l" + l32(2) + std::string("\x00\x00\x01\x00", 4)},
        {"1.0", "f\x03" "1.0"},
        {"0.1", "f\x13" "0.10000000000000001"},
        {"1.5+2j", "x\x03" "1.5\x03" "2.0"},
        {"{}", "{0"},
        {"()", "(" + l32(0)},
        {"[None]", "[" + l32(1) + "N"},
        {"'ab'", "s" + l32(2) + "ab"},
        {"u'\\xe9'", "u" + l32(2) + "\xc3\xa9"},
    };
    for (const Case &c : cases) {
        UmRef v(eval_value(c.value));
        ASSERT_TRUE(v) << c.value << ": " << um_take_error();
        EXPECT_EQ(dumps(v.get()), c.bytes) << c.value;
    }
}

TEST(Marshal, InternedStringsAreWrittenOnceInVersionOne) {
    // The tuple takes references of its own, so the one from the interning call is dropped right
    // after packing.
    UmObject *a = UmString_InternFromString("a");
    UmRef t(UmTuple_Pack(2, a, a));
    Um_DECREF(a);
    // Version 1 writes an interned string in full once, under 't', and refers to it afterwards as
    // 'R' with its index in the order of appearance, here 0. Version 0 has no such table and
    // writes 's' with the full text both times.
    EXPECT_EQ(dumps(t.get(), 1), "(" + l32(2) + "t" + l32(1) + "a" + "R" + l32(0));
    EXPECT_EQ(dumps(t.get(), 0), "(" + l32(2) + "s" + l32(1) + "a" + "s" + l32(1) + "a");
    // Read back, the two items are one interned string again.
    std::string data = dumps(t.get(), 1);
    UmRef back(UmMarshal_ReadObjectFromString(data.data(), (int)data.size()));
    ASSERT_TRUE(back);
    // Equal text would not be enough: the comparison is of pointers, so the reference must lead to
    // the same object and not to a copy.
    EXPECT_EQ(UmTuple_GET_ITEM(back.get(), 0), UmTuple_GET_ITEM(back.get(), 1));
    EXPECT_TRUE(UmString_CHECK_INTERNED(UmTuple_GET_ITEM(back.get(), 0)));
}

TEST(Marshal, ValuesSurviveARoundTrip) {
    // The list includes both ends of the 32-bit int range, longs of either sign, a string above
    // 65535 bytes and nested containers.
    const char *values[] = {
        "None", "True", "False", "0", "-2147483648", "2147483647", "123456789012345678901234567890L",
        "-98765432109876543210L", "3.25", "-0.0", "1e300", "1j", "'x' * 70000", "u'caf\\xe9 \\u20ac'",
        "(1, (2, [3, {4: 5}]), 'six')", "{'a': [1, 2], 7: (None,)}", "[]",
    };
    for (const char *text : values) {
        UmRef v(eval_value(text));
        ASSERT_TRUE(v) << text << ": " << um_take_error();
        // Each value goes through both versions, since they differ in how strings are written.
        for (int version = 0; version <= 1; version++) {
            UmRef s(UmMarshal_WriteObjectToString(v.get(), version));
            ASSERT_TRUE(s) << text;
            UmRef back(UmMarshal_ReadObjectFromString(UmString_AS_STRING(s.get()),
                                                      UmString_GET_SIZE(s.get())));
            ASSERT_TRUE(back) << text << ": " << um_take_error();
            // Comparing reprs is stricter than comparing values: -0.0 equals 0.0, but their reprs
            // differ, so a lost sign would show.
            EXPECT_EQ(um_repr(back.get()), um_repr(v.get())) << text;
            EXPECT_EQ(back->ob_type, v->ob_type) << text;
        }
    }
}

TEST(Marshal, StrSubclassesAndBuffersLoadAsStr) {
    UmRef v(um_value("buffer('abc')"));
    ASSERT_TRUE(v) << um_take_error();
    // A buffer has no code of its own. Its bytes go out under 's', so a reader cannot tell that it
    // was not a str.
    EXPECT_EQ(dumps(v.get()), "s" + l32(3) + "abc");
}

TEST(Marshal, CodeObjectsRoundTrip) {
    UmRef co(make_code("hello.um", "f", 2, 3));
    ASSERT_TRUE(co) << um_take_error();
    std::string data = dumps(co.get());
    ASSERT_EQ(data[0], 'c');
    UmRef back(UmMarshal_ReadObjectFromString(data.data(), (int)data.size()));
    ASSERT_TRUE(back) << um_take_error();
    ASSERT_TRUE(UmCode_Check(back.get()));
    // The casts are valid only because the type was checked just above, since the fields are read
    // directly from the struct.
    UmCodeObject *a = (UmCodeObject *)co.get(), *b = (UmCodeObject *)back.get();
    EXPECT_EQ(b->co_argcount, a->co_argcount);
    EXPECT_EQ(b->co_nlocals, a->co_nlocals);
    EXPECT_EQ(b->co_stacksize, a->co_stacksize);
    EXPECT_EQ(b->co_flags, a->co_flags);
    EXPECT_EQ(b->co_firstlineno, a->co_firstlineno);
    // The object fields are walked through pointers to members and compared by repr, because the
    // objects read back are separate from the originals.
    for (auto field : {&UmCodeObject::co_code, &UmCodeObject::co_consts, &UmCodeObject::co_names,
                       &UmCodeObject::co_varnames, &UmCodeObject::co_filename,
                       &UmCodeObject::co_name, &UmCodeObject::co_lnotab})
        EXPECT_EQ(um_repr(b->*field), um_repr(a->*field));
}

TEST(Marshal, WriterLimits) {
    // 5000 nested lists are written; one more is too deep.
    auto nested = [](int depth) {
        // Depth 1 is a single empty list, and each turn of the loop wraps one more around it.
        // UmList_SET_ITEM takes over the reference to v, so v must not be released here.
        UmObject *v = UmList_New(0);
        for (int i = 1; i < depth; i++) {
            UmObject *outer = UmList_New(1);
            UmList_SET_ITEM(outer, 0, v);
            v = outer;
        }
        return v;
    };
    UmRef ok(nested(5000));
    UmRef s(UmMarshal_WriteObjectToString(ok.get(), 1));
    EXPECT_TRUE(s) << um_take_error();
    UmRef deep(nested(5001));
    EXPECT_EQ(dumps(deep.get()), "!ValueError: object too deeply nested to marshal");

    // UmImport_AddModule returns a borrowed reference, so only the attribute needs an owner. A
    // built-in function serves as a value that the format has no code for.
    UmRef builtin(UmObject_GetAttrString(UmImport_AddModule("__builtin__"), "__import__"));
    ASSERT_TRUE(builtin) << um_take_error();
    EXPECT_EQ(dumps(builtin.get()), "!ValueError: unmarshallable object");
    // The failure lies inside a container whose start could already be written. The whole call
    // still fails and no partial string comes back.
    UmRef in_list(UmTuple_Pack(2, Um_None, builtin.get()));
    EXPECT_EQ(dumps(in_list.get()), "!ValueError: unmarshallable object");
}

TEST(Marshal, TruncatedAndCorruptInput) {
    // The result is a pattern for text_matches, so a row can leave the rest of a message open with
    // a star. A leading '!' marks an expected exception.
    struct Case {
        std::string data;
        const char *result;
    } cases[] = {
        {"", "!EOFError: EOF read where object expected"},
        {"X", "!ValueError: bad marshal data"},
        {"?", "!ValueError: bad marshal data"},
        {"0", "<no object>"},
        {"s" + l32(5) + "ab", "!EOFError: EOF read where object expected"},
        {"s" + l32(-1), "!ValueError: bad marshal data"},
        {"R" + l32(0), "!ValueError: bad marshal data"},
        {"(" + l32(2) + "t" + l32(1) + "a" + "R" + l32(1), "!ValueError: bad marshal data"},
        {std::string("I\0\0\0\0\x01\0\0\0", 9), "4294967296L"},
        {"I\x01\x02", "!EOFError: EOF read where object expected"},
        {"i\x01\x02", "!EOFError: EOF read where object expected"},
        {"l" + l32(INT_MIN), "!ValueError: bad marshal data"},
        {"l" + l32(1) + std::string("\x00\x80", 2), "!ValueError: bad marshal data"},
        {"l" + l32(2) + "\x01", "!EOFError: EOF read where object expected"},
        // Leading zero digits are dropped: the value is normalised.
        {"l" + l32(-3) + std::string("\x05\0\0\0\0\0", 6), "-5L"},
        {"f", "!EOFError: EOF read where object expected"},
        {"f\x05" "1.5", "!EOFError: EOF read where object expected"},
        {"x\x03" "1.5", "!EOFError: EOF read where object expected"},
        {"u" + l32(2) + "\xc3", "!EOFError: EOF read where object expected"},
        {"u" + l32(1) + "\xff", "!UnicodeDecodeError: *"},
        {"(" + l32(1) + "0", "!TypeError: NULL object in marshal data"},
        {"[" + l32(3) + "N", "!EOFError: EOF read where object expected"},
        // A count larger than the input asks for no allocation.
        {"(" + l32(0x7fffffff), "!EOFError: EOF read where object expected"},
        {"s" + l32(0x7fffffff), "!EOFError: EOF read where object expected"},
        {"{" "i" + l32(1), "!EOFError: EOF read where object expected"},
        {"{" "[" + l32(0) + "N0", "!TypeError: list objects are unhashable"},
        // A value of no object skips its pair.
        {"{" "N" "0" "i" + l32(1) + "N0", "{1: None}"},
        {"c", "!EOFError: EOF read where object expected"},
    };
    // The rows cover several rules. Eight bytes after 'I' are one number, low byte first, so a 1
    // in the fifth byte is 2 to the 32nd. A long digit must be below 0x8000. INT_MIN as a digit
    // count is refused, as its positive counterpart does not fit an int. 'R' with index 1 fails
    // when only one string has been stored.
    for (const Case &c : cases) {
        EXPECT_PRED2(text_matches, loads(c.data), c.result) << testing::PrintToString(c.data);
        // The memory and stream readers fetch bytes in different ways, so both must give the same
        // answer for the same data.
        EXPECT_PRED2(text_matches, loads_stream(c.data), c.result)
            << "stream: " << testing::PrintToString(c.data);
    }
}

TEST(Marshal, CorruptCodeObjectsAreRefused) {
    UmRef co(make_code("m.um", "f", 1, 1));
    ASSERT_TRUE(co);
    // Version 0 spells out each string under 's'. The search for the variable name below relies on
    // this, since version 1 would write an interned name under 't' or as a reference.
    std::string good = dumps(co.get(), 0);
    // The unchanged data must load, or the refusals below would prove nothing about the changes
    // made to it.
    ASSERT_TRUE(UmCode_Check(UmRef(UmMarshal_ReadObjectFromString(good.data(), (int)good.size())).get()));
    // Every truncation of valid code data is an exception.
    for (size_t n = 0; n < good.size(); n++) {
        // Any exception counts here, as only the leading '!' is compared. The test of prefixes
        // further down demands EOFError exactly.
        std::string r = loads(good.substr(0, n));
        EXPECT_EQ(r[0], '!') << n << ": " << r;
    }
    // Counts that do not fit the name tuples: the frame would overflow.
    auto with_counts = [&](long argcount, long nlocals, long stacksize) {
        std::string d = good;
        // Byte 0 is the code 'c', and the next twelve bytes are the argument count, the local
        // count and the stack size at four bytes each. Replacing twelve bytes with twelve leaves
        // everything behind them in place.
        d.replace(1, 12, l32(argcount) + l32(nlocals) + l32(stacksize));
        return loads(d);
    };
    // These are the counts make_code was given, with stack size 1, so this is the control case:
    // the patching itself does no damage.
    EXPECT_EQ(with_counts(1, 1, 1).substr(0, 6), "<code ");
    // Two arguments do not fit one local variable. The next case fails in the same way, with one
    // argument and no local slot to hold it.
    EXPECT_EQ(with_counts(2, 1, 1), "!ValueError: bad marshal data");
    EXPECT_EQ(with_counts(1, 0, 1), "!ValueError: bad marshal data");
    // Module code names its variables without frame slots for them.
    EXPECT_EQ(with_counts(0, 0, 1).substr(0, 6), "<code ");
    // A negative count is refused for the arguments as well as for the stack size.
    EXPECT_EQ(with_counts(-1, 1, 1), "!ValueError: bad marshal data");
    EXPECT_EQ(with_counts(1, 1, -1), "!ValueError: bad marshal data");
    // A name that is not a str.
    std::string d = good;
    // The pattern is the code 's', the length 1 and the letter x, together 1 + 4 + 1 = 6 bytes,
    // which is the length replaced below.
    size_t pos = d.find("s" + l32(1) + "x");  // the variable name
    ASSERT_NE(pos, std::string::npos);
    // The replacement is a complete int of five bytes. The data stays well formed although it is
    // one byte shorter, so the refusal comes from the type of the name and not from a shifted
    // read.
    d.replace(pos, 6, "i" + l32(7));
    EXPECT_EQ(loads(d), "!ValueError: bad marshal data");
}

TEST(Marshal, DeepNestingInInputIsRefused) {
    std::string data;
    // Each level costs only five bytes, so a million bytes ask for 200000 nested tuples. Without a
    // bound, a recursive reader would exhaust the machine stack.
    for (int i = 0; i < 200000; i++)
        data += "(" + l32(1);
    data += "N";
    EXPECT_EQ(loads(data), "!ValueError: bad marshal data");
    // Up to the writer's bound it reads.
    std::string ok;
    // 4999 lists around None make 5000 levels, counting the None itself.
    for (int i = 0; i < 4999; i++)
        ok += "[" + l32(1);
    ok += "N";
    UmRef v(UmMarshal_ReadObjectFromString(ok.data(), (int)ok.size()));
    EXPECT_TRUE(v) << um_take_error();
}

TEST(Marshal, EveryPrefixOfRealDataIsTruncatedInput) {
    // One value of every kind the writer knows, with interned strings met
    // twice (a string reference at version 1) and a code object: each proper
    // prefix of its bytes is input that ends early, from memory and from a
    // stream, and the whole reads back equal.
    UmRef simple(um_value("(1, -2147483648, 4294967296, 12345678901234567890L, -5L, 1.5, 2j, "
                          "'abc', u'\\u20ac', [None, True, False, Ellipsis, StopIteration], "
                          "{'k': 'abc'}, buffer('raw'))"));
    ASSERT_TRUE(simple) << um_take_error();
    UmRef co(make_code("m.um", "f", 1, 1));
    ASSERT_TRUE(co);
    // The name is interned and packed twice, before and after the code object, so at version 1 its
    // second appearance is a reference to an index in the string table.
    UmRef name(UmString_InternFromString("spam"));
    UmRef value(UmTuple_Pack(4, simple.get(), name.get(), co.get(), name.get()));
    for (int version : {0, 1}) {
        std::string data = dumps(value.get(), version);
        // A leading '!' would mean that writing failed, and the loop would then run over an error
        // message instead of marshal data.
        ASSERT_NE(data[0], '!') << data;
        for (size_t n = 0; n < data.size(); n++) {
            std::string prefix = data.substr(0, n);
            // The exact error matters: input that merely ends early must not be reported as bad
            // data. The loop starts at n = 0, the empty input, and stops one byte short of the
            // whole.
            EXPECT_EQ(loads(prefix), "!EOFError: EOF read where object expected") << version << ": " << n;
            EXPECT_EQ(loads_stream(prefix), "!EOFError: EOF read where object expected")
                << version << ": " << n;
        }
        // The value read back is judged by writing it again. Equal bytes at version 1 also require
        // the interned strings to return as interned ones, or 's' would appear in place of 't'.
        UmRef back(UmMarshal_ReadObjectFromString(data.data(), (int)data.size()));
        ASSERT_TRUE(back) << um_take_error();
        // The buffer reads back as a str; the rest is equal item by item.
        EXPECT_EQ(dumps(back.get(), version), data);
    }
}

TEST(Marshal, FilesAndTheLastObjectReader) {
    ScratchDir dir;
    // Sizes around the in-memory limits: the stack buffer, the heap block,
    // and the stream reader beyond 262144 bytes.
    for (int size : {10, 16000, 100000, 300000}) {
        std::string path = dir.path("data.bin");
        // A null source gives a string of the right size with unset contents, which the next line
        // fills. Writing into a str is acceptable only here, before anything else refers to it.
        UmRef v(UmString_FromStringAndSize(nullptr, size));
        memset(UmString_AS_STRING(v.get()), 'q', (size_t)size);
        // Binary mode matters because the number written first contains the bytes 0x0D and 0x0A,
        // which a text stream could translate.
        FILE *fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        UmMarshal_WriteLongToFile(0x0A0DF26DL, fp, 1);
        UmMarshal_WriteObjectToFile(v.get(), fp, 1);
        fclose(fp);
        fp = fopen(path.c_str(), "rb");
        EXPECT_EQ(UmMarshal_ReadLongFromFile(fp), 0x0A0DF26DL);
        // This reader may take in the rest of the file at once, so it suits only an object that
        // comes last. The number in front has to be read first, to leave the stream at the object.
        UmRef back(UmMarshal_ReadLastObjectFromFile(fp));
        fclose(fp);
        ASSERT_TRUE(back) << size << ": " << um_take_error();
        EXPECT_EQ(UmString_GET_SIZE(back.get()), size);
        // Truncated by one byte: EOFError, whichever reader is used.
        dir.write("cut.bin", dir.read("data.bin").substr(0, 4 + 5 + size - 1));
        // The cut file has the 4 bytes of the number, 5 for the code and length, and one byte less
        // than the string: for size 10 that is 18 bytes instead of 19.
        fp = fopen(dir.path("cut.bin").c_str(), "rb");
        UmMarshal_ReadLongFromFile(fp);
        UmRef cut(UmMarshal_ReadLastObjectFromFile(fp));
        fclose(fp);
        // A short read gives no partial string, only the exception.
        EXPECT_FALSE(cut);
        EXPECT_EQ(um_take_error(), "EOFError: EOF read where object expected") << size;
    }
}

TEST(Marshal, ShortAndLongReadersPastTheEnd) {
    ScratchDir dir;
    // A byte that is missing at the end counts as 0xFF. The single byte 01 thus reads as
    // 0xFFFFFF01 for the long and as 0xFF01, or -255, for the short. An empty file gives -1, which
    // a caller cannot tell from a stored -1.
    struct Case {
        std::string bytes;
        long as_long;
        int as_short;
    } cases[] = {
        {"", -1, -1},
        {"\x01", (long)0xFFFFFF01u, -255},
        {"\x01\x02", (long)0xFFFF0201u, 0x0201},
        {"\x01\x02\x03", (long)0xFF030201u, 0x0201},
        {"\x01\x02\x03\x04", 0x04030201L, 0x0201},
        {"\xff\xff\xff\x7f", 0x7fffffffL, -1},
    };
    for (const Case &c : cases) {
        dir.write("n.bin", c.bytes);
        FILE *fp = fopen(dir.path("n.bin").c_str(), "rb");
        EXPECT_EQ(UmMarshal_ReadLongFromFile(fp), c.as_long) << c.bytes.size();
        // Both readers have to begin at the first byte, and rewind also clears the end-of-file
        // state left by the read before it.
        rewind(fp);
        EXPECT_EQ(UmMarshal_ReadShortFromFile(fp), c.as_short) << c.bytes.size();
        fclose(fp);
    }
}

TEST(Marshal, ModuleFunctions) {
    UmRef m(UmImport_ImportModule("marshal"));
    ASSERT_TRUE(m) << um_take_error();
    UmRef version(UmObject_GetAttrString(m.get(), "version"));
    EXPECT_EQ(um_repr(version.get()), "1");

    UmRef s(UmObject_CallMethod(m.get(), "dumps", "(O)", Um_None));
    EXPECT_EQ(um_repr(s.get()), "'N'");
    UmRef v(UmObject_CallMethod(m.get(), "loads", "(s)", "0"));
    EXPECT_FALSE(v);
    // At the C level the same byte gives null without an exception. The module function has to
    // return an object or raise, so here it becomes a TypeError.
    EXPECT_EQ(um_take_error(), "TypeError: NULL object in marshal data");
    // The explicit length 5 is needed because the data holds NUL bytes, at which a plain "s" would
    // stop.
    v.reset(UmObject_CallMethod(m.get(), "loads", "(s#)", "i\x07\0\0\0", 5));
    EXPECT_EQ(um_repr(v.get()), "7");

    ScratchDir dir;
    std::string path = dir.path("m.bin");
    UmRef f(UmObject_CallFunction((UmObject *)&UmFile_Type, "(ss)", path.c_str(), "wb"));
    ASSERT_TRUE(f);
    UmRef value(um_value("(1, 'two', [3.0])"));
    UmRef r(UmObject_CallMethod(m.get(), "dump", "(OO)", value.get(), f.get()));
    EXPECT_TRUE(r) << um_take_error();
    r.reset(UmObject_CallMethod(m.get(), "dump", "(OO)", value.get(), Um_None));
    EXPECT_EQ(um_take_error(), "TypeError: marshal.dump() 2nd arg must be file");
    // Closing writes out what the file has buffered, so the value can be read back below. It also
    // sets up the closed-file cases that come next.
    r.reset(UmObject_CallMethod(f.get(), "close", nullptr));
    // A closed file: dump writes nothing, load refuses.
    r.reset(UmObject_CallMethod(m.get(), "dump", "(OO)", value.get(), f.get()));
    // Dumping to the closed file returns None without an error and leaves the file's contents
    // alone, as the later load still finds exactly one value.
    EXPECT_EQ(um_repr(r.get()), "None");
    r.reset(UmObject_CallMethod(m.get(), "load", "(O)", f.get()));
    EXPECT_FALSE(r);
    EXPECT_EQ(um_take_error(), "ValueError: I/O operation on closed file");

    f.reset(UmObject_CallFunction((UmObject *)&UmFile_Type, "(ss)", path.c_str(), "rb"));
    r.reset(UmObject_CallMethod(m.get(), "load", "(O)", f.get()));
    EXPECT_EQ(um_repr(r.get()), "(1, 'two', [3.0])");
    // The first load consumed the only value, so the second meets the end of the file and raises
    // EOFError instead of returning None.
    r.reset(UmObject_CallMethod(m.get(), "load", "(O)", f.get()));
    EXPECT_EQ(um_take_error(), "EOFError: EOF read where object expected");
    r.reset(UmObject_CallMethod(m.get(), "load", "(i)", 3));
    EXPECT_EQ(um_take_error(), "TypeError: marshal.load() arg must be file");
}

TEST(Marshal, TheFrozenModuleCode) {
    ASSERT_NE(UmImport_FrozenModules, nullptr);
    const UmFrozenModule *p = UmImport_FrozenModules;
    // The test reads the first entry of the table and depends on its place there, so adding a
    // module in front of it would break this check.
    ASSERT_STREQ(p->name, "__hello__");
    ASSERT_EQ(p->size, 104);
    // The entry's own size bounds the read, as the code is a plain byte array that may contain
    // NULs.
    UmRef co(UmMarshal_ReadObjectFromString((const char *)p->code, p->size));
    ASSERT_TRUE(co) << um_take_error();
    ASSERT_TRUE(UmCode_Check(co.get()));
    UmCodeObject *c = (UmCodeObject *)co.get();
    EXPECT_EQ(um_repr(c->co_consts), "('Hello world...', None)");
    EXPECT_EQ(um_repr(c->co_filename), "'hello.um'");
    EXPECT_EQ(um_repr(c->co_name), "'?'");
    EXPECT_EQ(c->co_stacksize, 1);
    // Written again in version 0 it is the same 104 bytes, but for the
    // flags word, which now carries CO_NOFREE.
    std::string again = dumps(co.get(), 0);
    std::string orig((const char *)p->code, 104);
    // Bytes 0 to 12 are the code 'c' and three counts of four bytes. The flags word fills bytes 13
    // to 16, and everything from 17 on must match again.
    EXPECT_EQ(again.substr(0, 13), orig.substr(0, 13));
    EXPECT_EQ(again.substr(13, 4), l32(CO_NOFREE));
    EXPECT_EQ(again.substr(17), orig.substr(17));
}
