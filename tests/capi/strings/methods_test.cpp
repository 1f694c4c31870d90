// str methods called through attribute lookup, and the slots of str.
#include "strtest.h"

using strtest::bytes_of;
using strtest::call;
using strtest::lit;
using strtest::outcome;

namespace {

// One call written as source text: self and args are literals, so the row 'abcabc', find, "'bc',
// 2" stands for 'abcabc'.find('bc', 2). An empty args means a call without arguments, which is not
// the same as passing ''.
struct MethodCase {
    const char *self;
    const char *method;
    const char *args;
    const char *expected;  // repr of the result, or "Class: message"
};

// EXPECT_EQ lets the loop go on after a bad row, so one run reports each failing row. The failure
// location is the same for every row, so the message spells out the call to tell them apart.
void run_cases(const MethodCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const MethodCase &c = cases[i];
        EXPECT_EQ(call(c.self, c.method, c.args), c.expected)
            << c.self << "." << c.method << "(" << c.args << ")";
    }
}

// The element count comes from sizeof, so table must name a real array; with a pointer the
// division would give a wrong count. As a macro it expands where the table is still an array and
// has not decayed.
#define RUN_CASES(table) run_cases(table, sizeof(table) / sizeof(table[0]))

}  // namespace

// Bounds are clipped like slice bounds, and a negative one counts from the end: in 'abcabc' an end
// of -2 becomes 4, so find sees 'abca' and gives 1. An empty needle matches at each position
// including the end, so count('') on 'abc' is 4, while a start of 4 lies past the end and finds
// nothing. Longs too big for an int are clipped as well, not refused. Matches do not overlap:
// 'aaaa' holds 'aa' twice.
TEST(Methods, FindCountIndex) {
    const MethodCase cases[] = {
        {"'abc'", "find", "''", "0"},
        {"'abc'", "find", "'', 3", "3"},
        {"'abc'", "find", "'', 4", "-1"},
        {"'abc'", "rfind", "''", "3"},
        {"'abc'", "rfind", "'', 1, 2", "2"},
        {"'abc'", "rfind", "'', 3, 1", "-1"},
        {"'abcabc'", "find", "'bc'", "1"},
        {"'abcabc'", "rfind", "'bc'", "4"},
        {"'abcabc'", "find", "'bc', 2", "4"},
        {"'abcabc'", "find", "'bc', -2", "4"},
        {"'abcabc'", "find", "'bc', 0, -2", "1"},
        {"'abcabc'", "rfind", "'bc', 0, 5", "1"},
        {"'abc'", "find", "'c', -100, 2147483647", "2"},
        {"'abc'", "find", "'b', -99999999999L, 99999999999L", "1"},
        {"'abc'", "find", "'a', 2147483647", "-1"},
        {"'abc'", "find", "'abcd'", "-1"},
        {"'a\\xe9b'", "find", "'\\xe9'", "1"},
        {"'abc'", "find", "'a', None", "TypeError: slice indices must be integers"},
        {"'abc'", "find", "5", "TypeError: expected a character buffer object"},
        {"'abc'", "find", "u'c'", "2"},
        {"'abc'", "rfind", "u''", "3"},
        {"'abc'", "index", "'d'", "ValueError: substring not found"},
        {"'abc'", "index", "'c'", "2"},
        {"'abcabc'", "rindex", "'abc'", "3"},
        {"'abcabc'", "rindex", "'abc', 1, 5", "ValueError: substring not found"},
        {"'abc'", "count", "''", "4"},
        {"'abc'", "count", "'', 5", "0"},
        {"'abc'", "count", "'', 1, 2", "2"},
        {"'abc'", "count", "'', -1", "2"},
        {"'aaaa'", "count", "'aa'", "2"},
        {"'aaa'", "count", "'a', 1", "2"},
        {"'abab'", "count", "'ab', 0, 3", "1"},
        {"'abc'", "count", "'abcd'", "0"},
        {"'aaaa'", "count", "u'aa'", "2"},
    };
    RUN_CASES(cases);
}

// An empty prefix or suffix still needs a start within the str: start 3 on 'abc' gives True, start
// 5 gives False. The end bound cuts the text first, so endswith('c', 0, -1) looks at 'ab' and
// fails. A unicode argument still yields a plain bool.
TEST(Methods, StartsEndsWith) {
    const MethodCase cases[] = {
        {"'abc'", "startswith", "'', 5", "False"},
        {"'abc'", "endswith", "'', 5", "False"},
        {"'abc'", "startswith", "'', 3", "True"},
        {"'abc'", "endswith", "'', 3", "True"},
        {"'abc'", "startswith", "'ab'", "True"},
        {"'abc'", "startswith", "'bc', 1", "True"},
        {"'abc'", "startswith", "'bc', 1, 2", "False"},
        {"'abc'", "startswith", "'a', -10", "True"},
        {"'abc'", "startswith", "'abcd'", "False"},
        {"'abc'", "endswith", "'ab', 0, 2", "True"},
        {"'abc'", "endswith", "'bc', -2", "True"},
        {"'abc'", "endswith", "'c', 0, -1", "False"},
        {"'abc'", "endswith", "'abcd'", "False"},
        {"'abc'", "startswith", "u'a'", "True"},
        {"'abc'", "endswith", "u'b'", "False"},
        {"'abc'", "startswith", "None", "TypeError: expected a character buffer object"},
    };
    RUN_CASES(cases);
}

// Without a separator, or with None, runs of whitespace count as one break and no empty fields
// appear; an explicit separator keeps empty fields. That is why '' splits to [] in the first form
// and to [''] in the second. Once the limit is reached, the rest keeps its far-side whitespace: '
// a  b ' split once gives 'a' and 'b '. A negative limit means no limit. The scan direction shows
// when matches could overlap: 'aaa' by 'aa' gives ['', 'a'] from the left and ['a', ''] from the
// right.
TEST(Methods, SplitAndRsplit) {
    const MethodCase cases[] = {
        {"'a,b,,c'", "split", "','", "['a', 'b', '', 'c']"},
        {"' a  b '", "split", "", "['a', 'b']"},
        {"' a  b '", "split", "None, 1", "['a', 'b ']"},
        {"' a b '", "rsplit", "None, 1", "[' a', 'b']"},
        {"'a b  c  '", "split", "None, 1", "['a', 'b  c  ']"},
        {"'  a b '", "split", "None, 0", "['a b ']"},
        {"' a b  '", "rsplit", "None, 0", "[' a b']"},
        {"'a\\tb\\nc\\x0bd\\x0ce\\rf'", "split", "", "['a', 'b', 'c', 'd', 'e', 'f']"},
        {"'a\\xa0b'", "split", "", "['a\\xa0b']"},
        {"''", "split", "','", "['']"},
        {"''", "rsplit", "','", "['']"},
        {"''", "split", "", "[]"},
        {"'   '", "split", "", "[]"},
        {"'   '", "rsplit", "None, 0", "[]"},
        {"'x'", "split", "''", "ValueError: empty separator"},
        {"'x'", "rsplit", "''", "ValueError: empty separator"},
        {"'a,b,c'", "split", "',', 1", "['a', 'b,c']"},
        {"'a,b,c'", "rsplit", "',', 1", "['a,b', 'c']"},
        {"'a,b,c'", "split", "',', 0", "['a,b,c']"},
        {"'a,b,c'", "split", "',', -5", "['a', 'b', 'c']"},
        {"',a,'", "rsplit", "','", "['', 'a', '']"},
        {"'a--b----c'", "split", "'--'", "['a', 'b', '', 'c']"},
        {"'a--b----c'", "rsplit", "'--', 2", "['a--b', '', 'c']"},
        {"'aaa'", "split", "'aa'", "['', 'a']"},
        {"'aaa'", "rsplit", "'aa'", "['a', '']"},
        {"'abc'", "split", "'abcd'", "['abc']"},
        {"'abc'", "split", "5", "TypeError: expected a character buffer object"},
        {"'a,b'", "split", "u','", "[u'a', u'b']"},
        {"'a,b,c'", "rsplit", "u',', 1", "[u'a,b', u'c']"},
    };
    RUN_CASES(cases);
}

// A "\r\n" pair is one line break, but "\n\r" is two, which leaves '\r' as a line of its own when
// ends are kept. A break at the end of the text does not add an empty last line, and \x0b and \x0c
// do not break lines here, although split treats them as whitespace.
TEST(Methods, Splitlines) {
    const MethodCase cases[] = {
        {"'a\\r\\nb\\rc\\n'", "splitlines", "", "['a', 'b', 'c']"},
        {"'a\\r\\nb\\rc\\n'", "splitlines", "1", "['a\\r\\n', 'b\\r', 'c\\n']"},
        {"''", "splitlines", "", "[]"},
        {"'\\n'", "splitlines", "", "['']"},
        {"'a\\n\\nb'", "splitlines", "", "['a', '', 'b']"},
        {"'a\\n\\rb'", "splitlines", "True", "['a\\n', '\\r', 'b']"},
        {"'a\\x0bb\\x0c'", "splitlines", "", "['a\\x0bb\\x0c']"},
    };
    RUN_CASES(cases);
}

// Items are not converted: a wrong one raises a TypeError that gives its position, counted from 0.
// One unicode item makes the whole result unicode, even when the separator and the other items are
// str. A str argument is itself a sequence, so its characters are joined.
TEST(Methods, Join) {
    const MethodCase cases[] = {
        {"','", "join", "[]", "''"},
        {"','", "join", "['a', 'b', 'c']", "'a,b,c'"},
        {"''", "join", "('a', 'b')", "'ab'"},
        {"'--'", "join", "['', '']", "'--'"},
        {"','", "join", "'abc'", "'a,b,c'"},
        {"','", "join", "[1]", "TypeError: sequence item 0: expected string, int found"},
        {"','", "join", "['a', 2]", "TypeError: sequence item 1: expected string, int found"},
        {"','", "join", "5", "TypeError: sequence expected, int found"},
        {"','", "join", "['a', u'b']", "u'a,b'"},
        {"','", "join", "[u'a']", "u'a'"},
    };
    RUN_CASES(cases);
}

// An empty pattern matches before each character and once at the end, so 'ab' has three places and
// a limit of 2 leaves out the last one. An empty receiver is the exception and stays ''. A
// negative limit replaces everything. Matching runs from the left without overlap, so 'aaa' with
// 'aa' to 'b' gives 'ba'.
TEST(Methods, Replace) {
    const MethodCase cases[] = {
        {"'ab'", "replace", "'', '-'", "'-a-b-'"},
        {"'ab'", "replace", "'', '-', 2", "'-a-b'"},
        {"'ab'", "replace", "'', '-', 3", "'-a-b-'"},
        {"'aaa'", "replace", "'a', 'b', 2", "'bba'"},
        {"'aaa'", "replace", "'a', 'b', 0", "'aaa'"},
        {"'aaa'", "replace", "'a', 'b', -1", "'bbb'"},
        {"'aaaa'", "replace", "'aa', 'b'", "'bb'"},
        {"'aaa'", "replace", "'aa', 'b'", "'ba'"},
        {"'abcabc'", "replace", "'bc', ''", "'aa'"},
        {"'abc'", "replace", "'abc', ''", "''"},
        {"''", "replace", "'', 'x'", "''"},
        {"'abc'", "replace", "'', ''", "'abc'"},
        {"'abc'", "replace", "'abcd', 'x'", "'abc'"},
        {"'a.b.c'", "replace", "'.', '::'", "'a::b::c'"},
        {"'a.b.c'", "replace", "'.', '::', 1", "'a::b.c'"},
        {"'abc'", "replace", "u'b', u'x'", "u'axc'"},
        {"'abc'", "replace", "'b', u'x'", "u'axc'"},
        {"'abc'", "replace", "1, 'x'", "TypeError: expected a character buffer object"},
    };
    RUN_CASES(cases);
}

// The argument is a set of characters, not a prefix or suffix: lstrip('ab') on 'abcba' removes 'a'
// and 'b' in whatever order they come and stops at 'c'. An empty set removes nothing, unlike None,
// which means whitespace. The error text names the method called, so the three are checked apart.
TEST(Methods, Strip) {
    const MethodCase cases[] = {
        {"'  ab  '", "strip", "", "'ab'"},
        {"'  ab  '", "lstrip", "", "'ab  '"},
        {"'  ab  '", "rstrip", "", "'  ab'"},
        {"' x '", "strip", "None", "'x'"},
        {"'   '", "strip", "", "''"},
        {"'\\xa0x\\xa0'", "strip", "", "'\\xa0x\\xa0'"},
        {"'\\t\\n\\x0b\\x0c\\r x'", "lstrip", "", "'x'"},
        {"'xxabxx'", "strip", "'x'", "'ab'"},
        {"'abc'", "strip", "'ca'", "'b'"},
        {"'abc'", "strip", "''", "'abc'"},
        {"'abcba'", "lstrip", "'ab'", "'cba'"},
        {"'abcba'", "rstrip", "'ab'", "'abc'"},
        {"'x'", "strip", "5", "TypeError: strip arg must be None, str or unicode"},
        {"'x'", "lstrip", "5", "TypeError: lstrip arg must be None, str or unicode"},
        {"'x'", "rstrip", "5", "TypeError: rstrip arg must be None, str or unicode"},
        {"'abc'", "strip", "u'c'", "u'ab'"},
    };
    RUN_CASES(cases);
}

// When the padding is odd, center puts the extra fill on the left for an odd width and on the
// right for an even one: 'ab' in 5 has two spaces before and one after, 'a' in 4 has one before
// and two after. zfill keeps a leading sign in front of the zeros. expandtabs pads to the next
// multiple of the tab size, so '12345\t' with 4 goes from column 5 to 8, and both \n and \r set
// the column back to 0. A size of 0 or less drops the tabs.
TEST(Methods, JustifyAndTabs) {
    const MethodCase cases[] = {
        {"'ab'", "ljust", "5", "'ab   '"},
        {"'ab'", "ljust", "5, '*'", "'ab***'"},
        {"'abc'", "ljust", "2", "'abc'"},
        {"'ab'", "ljust", "-1", "'ab'"},
        {"'ab'", "rjust", "4, '0'", "'00ab'"},
        {"'ab'", "rjust", "-3", "'ab'"},
        {"'a'", "center", "4", "' a  '"},
        {"'ab'", "center", "5", "'  ab '"},
        {"'abc'", "center", "6, '*'", "'*abc**'"},
        {"'abc'", "center", "7", "'  abc  '"},
        {"''", "center", "2", "'  '"},
        {"'a'", "ljust", "4, 'xy'", "TypeError: ljust() argument 2 must be char, not str"},
        {"'-3'", "zfill", "4", "'-003'"},
        {"'+'", "zfill", "3", "'+00'"},
        {"'42'", "zfill", "5", "'00042'"},
        {"'abc'", "zfill", "2", "'abc'"},
        {"''", "zfill", "3", "'000'"},
        {"'a\\tb\\nc\\td'", "expandtabs", "4", "'a   b\\nc   d'"},
        {"'a\\tb'", "expandtabs", "", "'a       b'"},
        {"'a\\tb'", "expandtabs", "0", "'ab'"},
        {"'\\t'", "expandtabs", "-1", "''"},
        {"'ab\\rc\\td'", "expandtabs", "4", "'ab\\rc   d'"},
        {"'12345\\t'", "expandtabs", "4", "'12345   '"},
    };
    RUN_CASES(cases);
}

// Only ASCII letters change case; bytes such as \xe9 pass through. title starts a new word after
// any character that is not a letter, which gives "They'Re" and '2X'. capitalize looks only at the
// first character, so leading spaces leave 'abc' in lower case.
TEST(Methods, CaseMapping) {
    const MethodCase cases[] = {
        {"'Hello World'", "lower", "", "'hello world'"},
        {"'Hello World'", "upper", "", "'HELLO WORLD'"},
        {"'Hello World'", "swapcase", "", "'hELLO wORLD'"},
        {"'hELLO wORLD'", "capitalize", "", "'Hello world'"},
        {"'  abc'", "capitalize", "", "'  abc'"},
        {"''", "capitalize", "", "''"},
        {"'hello wORLD 2x'", "title", "", "'Hello World 2X'"},
        {"\"they're\"", "title", "", "\"They'Re\""},
        {"'\\xe9a'", "upper", "", "'\\xe9A'"},
        {"'\\xc9A'", "lower", "", "'\\xc9a'"},
        {"'a'", "upper", "1", "TypeError: upper() takes no arguments (1 given)"},
    };
    RUN_CASES(cases);
}

// An empty str fails each of these tests. isupper and islower skip characters without case but
// need at least one with case, so 'A1' is upper and '1' is not. istitle wants a capital exactly
// where a run of letters begins, which is why 'Ab1Cd' passes and 'AB' does not.
TEST(Methods, Predicates) {
    const MethodCase cases[] = {
        {"''", "isspace", "", "False"},   {"''", "isupper", "", "False"},
        {"''", "islower", "", "False"},   {"''", "istitle", "", "False"},
        {"''", "isdigit", "", "False"},   {"''", "isalpha", "", "False"},
        {"''", "isalnum", "", "False"},   {"'A1'", "isupper", "", "True"},
        {"'a1'", "islower", "", "True"},  {"'1'", "isupper", "", "False"},
        {"'aB'", "islower", "", "False"}, {"'a'", "islower", "", "True"},
        {"'Ab Cd'", "istitle", "", "True"}, {"'AB'", "istitle", "", "False"},
        {"'aB'", "istitle", "", "False"}, {"'A'", "istitle", "", "True"},
        {"'1A'", "istitle", "", "True"},  {"'Ab1Cd'", "istitle", "", "True"},
        {"'1'", "istitle", "", "False"},
        {"' \\t\\n\\x0b\\x0c\\r'", "isspace", "", "True"},
        {"'\\xa0'", "isspace", "", "False"},
        {"'0123456789'", "isdigit", "", "True"},
        {"'12a'", "isdigit", "", "False"},
        {"'abcXYZ'", "isalpha", "", "True"},
        {"'ab1'", "isalpha", "", "False"},
        {"'ab1'", "isalnum", "", "True"},
        {"'ab_'", "isalnum", "", "False"},
        {"'\\xe9'", "isalpha", "", "False"},
        {"'\\xc9'", "isupper", "", "False"},
    };
    RUN_CASES(cases);
}

// The value comes back inside a one-item tuple, the shape of an argument list, not as a bare str.
TEST(Methods, GetNewArgs) {
    EXPECT_EQ(call("'ab'", "__getnewargs__", ""), "('ab',)");
}

TEST(Methods, Translate) {
    std::string table(256, '\0');
    // Start from the identity mapping, so that bytes not changed below translate to themselves.
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<char>(c);
    table['a'] = 'A';
    // The length has to be given: the first table byte is NUL, so a constructor that measures a C
    // string would see an empty one.
    UmRef tab(UmString_FromStringAndSize(table.data(), 256));
    UmRef s(UmString_FromString("banana"));
    UmRef r(UmObject_CallMethod(s.get(), "translate", "O", tab.get()));
    // outcome takes over the reference it is given, hence release(); r is then empty and can be
    // reset with the next result. A null result is passed on in the same way and comes back as the
    // text of the pending error.
    EXPECT_EQ(outcome(r.release()), "'bAnAnA'");
    r.reset(UmObject_CallMethod(s.get(), "translate", "Os", tab.get(), "n"));
    EXPECT_EQ(outcome(r.release()), "'bAAA'");
    // Nothing changes: the same object, with or without an empty deletion set.
    UmRef t(UmString_FromString("xyz"));
    // "xyz" has no 'a', the one byte this table alters, so the translation leaves each byte as it
    // was.
    r.reset(UmObject_CallMethod(t.get(), "translate", "O", tab.get()));
    EXPECT_EQ(r.get(), t.get());
    r.reset(UmObject_CallMethod(t.get(), "translate", "Os", tab.get(), ""));
    EXPECT_EQ(r.get(), t.get());
    // Everything deleted.
    r.reset(UmObject_CallMethod(s.get(), "translate", "Os", tab.get(), "abn"));
    // Deletion looks at the input byte, not at the mapped one. The table turns 'a' into 'A', so a
    // check made after mapping would miss it and leave 'AAA'.
    EXPECT_EQ(outcome(r.release()), "''");
    // One byte short of a full table: the length must be exactly 256, or looking up byte 255 would
    // read past the end.
    UmRef shorttab(UmString_FromStringAndSize(table.data(), 255));
    r.reset(UmObject_CallMethod(s.get(), "translate", "O", shorttab.get()));
    EXPECT_EQ(outcome(r.release()), "ValueError: translation table must be 256 characters long");
    UmRef u(lit("u'x'"));
    r.reset(UmObject_CallMethod(s.get(), "translate", "OO", tab.get(), u.get()));
    EXPECT_EQ(outcome(r.release()), "TypeError: deletions are implemented differently for unicode");
    // The same error is expected when the table is unicode too, so it is the deletion argument
    // that decides.
    r.reset(UmObject_CallMethod(s.get(), "translate", "OO", u.get(), u.get()));
    EXPECT_EQ(outcome(r.release()), "TypeError: deletions are implemented differently for unicode");
    r.reset(UmObject_CallMethod(s.get(), "translate", ""));
    EXPECT_EQ(outcome(r.release()), "TypeError: translate expected at least 1 arguments, got 0");
}

// Strs are immutable, so a method with nothing to do may hand back its receiver instead of a copy.
// The comparisons here are on pointers, because an equal copy would pass a check on contents.
TEST(Methods, ResultIsTheReceiverWhenNothingChanges) {
    UmRef s(UmString_FromString("abc"));
    // Each row holds the method name, the argument format, and the first string argument if there
    // is one. "x" does not occur in "abc", so lstrip and replace find no work.
    const char *calls[][3] = {
        {"strip", "", nullptr},        {"lstrip", "s", "x"},  {"replace", "ss", "x"},
        {"ljust", "i", nullptr},       {"rjust", "i", nullptr}, {"center", "i", nullptr},
        {"zfill", "i", nullptr},
    };
    for (auto &c : calls) {
        UmRef r;
        // The variadic arguments must agree with the format in number and type, so each format
        // needs a call of its own. The integer rows pass 3, exactly the length of "abc" and so the
        // largest width that adds no padding.
        const std::string fmt = c[1];
        if (fmt.empty())
            r.reset(UmObject_CallMethod(s.get(), c[0], nullptr));
        else if (fmt == "s")
            r.reset(UmObject_CallMethod(s.get(), c[0], "s", c[2]));
        else if (fmt == "ss")
            r.reset(UmObject_CallMethod(s.get(), c[0], "ss", c[2], "y"));
        else
            r.reset(UmObject_CallMethod(s.get(), c[0], "i", 3));
        EXPECT_EQ(r.get(), s.get()) << c[0];
    }
    // One-item join gives the item itself.
    UmRef sep(UmString_FromString(","));
    UmRef list(UmList_New(1));
    // UmList_SET_ITEM takes over a reference, and s still owns its own. Without the increment the
    // list and s would both release the same one.
    Um_INCREF(s.get());
    UmList_SET_ITEM(list.get(), 0, s.get());
    UmRef j(UmObject_CallMethod(sep.get(), "join", "O", list.get()));
    EXPECT_EQ(j.get(), s.get());
    // Case mapping always makes a new str.
    UmRef low(UmObject_CallMethod(s.get(), "lower", nullptr));
    EXPECT_NE(low.get(), s.get());
    EXPECT_EQ(bytes_of(low.get()), "abc");
}

// Returning the receiver is right only for an exact str. For a subclass instance the same calls
// must build a plain str, or the subclass type would leak into results.
TEST(Methods, SubclassReceiverGivesExactResults) {
    UmRef ns(UmDict_New());
    // Calling the type object creates the class: "s(O)O" passes the name, a one-item tuple of
    // bases and the namespace dict.
    UmRef cls(UmObject_CallFunction(reinterpret_cast<UmObject *>(&UmType_Type), "s(O)O", "mystr",
                                    &UmString_Type, ns.get()));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef inst(UmObject_CallFunction(cls.get(), "s", "abc"));
    ASSERT_TRUE(inst) << um_take_error();
    const char *names[] = {"strip", "zfill", "ljust"};
    for (const char *name : names) {
        // strip is called without arguments; the other two get width 2, below the length 3, so
        // they reach the case where nothing is padded.
        UmRef r(std::string(name) == "strip" ? UmObject_CallMethod(inst.get(), name, nullptr)
                                              : UmObject_CallMethod(inst.get(), name, "i", 2));
        ASSERT_TRUE(r) << name;
        EXPECT_TRUE(UmString_CheckExact(r.get())) << name;
        EXPECT_EQ(bytes_of(r.get()), "abc");
    }
    // A str equals a subclass instance with the same bytes.
    UmRef plain(UmString_FromString("abc"));
    EXPECT_EQ(UmObject_RichCompareBool(plain.get(), inst.get(), Um_EQ), 1);
}

TEST(Methods, OversizedResultsFailWithoutWriting) {
    // replace: a million replacements growing by 4095 bytes each.
    UmRef big(UmString_FromStringAndSize(nullptr, 1 << 20));
    std::memset(UmString_AS_STRING(big.get()), 'a', 1 << 20);
    UmRef repl(UmString_FromStringAndSize(nullptr, 4096));
    std::memset(UmString_AS_STRING(repl.get()), 'b', 4096);
    // 1048576 matches of 4096 bytes each come to 4294967296, which is 2 to the power 32. In 32-bit
    // arithmetic that wraps to 0, so the size must be checked before it is computed or a tiny
    // buffer would be overrun.
    UmRef r(UmObject_CallMethod(big.get(), "replace", "sO", "a", repl.get()));
    EXPECT_EQ(outcome(r.release()), "OverflowError: replace string is too long");
    // expandtabs: 300 tabs of a huge size.
    UmRef tabs(UmString_FromStringAndSize(nullptr, 300));
    std::memset(UmString_AS_STRING(tabs.get()), '\t', 300);
    // Each tab starts on a tab stop and so expands to the full 10000000 columns: 300 of them need
    // 3000000000 bytes, more than INT_MAX.
    r.reset(UmObject_CallMethod(tabs.get(), "expandtabs", "i", 10000000));
    EXPECT_EQ(outcome(r.release()), "OverflowError: expanded string is too long");
    // Widths beyond any str size.
    UmRef x(UmString_FromString("x"));
    for (const char *name : {"ljust", "rjust", "center", "zfill"}) {
        // INT_MAX is a valid int, so the width itself is accepted; it is the allocation that must
        // fail, since the object needs room beyond its bytes.
        r.reset(UmObject_CallMethod(x.get(), name, "i", INT_MAX));
        EXPECT_EQ(r.get(), nullptr) << name;
        // rfind with position 0 can match only at the start, so this checks the error class and
        // leaves the rest of the message open.
        EXPECT_EQ(um_take_error().rfind("MemoryError", 0), 0u) << name;
    }
}

TEST(Methods, JoinLengthOverflow) {
    // 33 references to one 64 MiB str: the sum passes 2147483647, so join
    // must refuse before allocating or copying anything.
    const int chunk = 64 << 20;
    UmRef big(UmString_FromStringAndSize(nullptr, chunk));
    // Stop here if 64 MiB cannot be had, because the memset below would write through a null
    // pointer.
    ASSERT_TRUE(big);
    std::memset(UmString_AS_STRING(big.get()), 'z', chunk);
    UmRef list(UmList_New(33));
    for (int i = 0; i < 33; ++i) {
        // Each slot owns a reference of its own, and the list gives back 33 of them when it is
        // destroyed.
        Um_INCREF(big.get());
        UmList_SET_ITEM(list.get(), i, big.get());
    }
    UmRef sep(UmString_FromString(""));
    UmRef r(UmObject_CallMethod(sep.get(), "join", "O", list.get()));
    EXPECT_EQ(outcome(r.release()), "OverflowError: join() is too long for a Umbrix string");
    // The separators alone can overflow too: 32 * 64 MiB + 31 * 64 MiB.
    UmRef pieces(UmList_New(32));
    for (int i = 0; i < 32; ++i) {
        Um_INCREF(big.get());
        UmList_SET_ITEM(pieces.get(), i, big.get());
    }
    UmRef r2(UmObject_CallMethod(big.get(), "join", "O", pieces.get()));
    EXPECT_EQ(outcome(r2.release()), "OverflowError: join() is too long for a Umbrix string");
    // _UmString_Join, the C-level form, gives the same error.
    EXPECT_EQ(outcome(_UmString_Join(sep.get(), list.get())),
              "OverflowError: join() is too long for a Umbrix string");
}

TEST(Slots, Repeat) {
    UmRef ab(UmString_FromString("ab"));
    EXPECT_EQ(outcome(UmSequence_Repeat(ab.get(), 3)), "'ababab'");
    EXPECT_EQ(outcome(UmSequence_Repeat(ab.get(), -1)), "''");
    // A count of 1 yields the receiver itself, which only a pointer comparison can show.
    UmRef one(UmSequence_Repeat(ab.get(), 1));
    EXPECT_EQ(one.get(), ab.get());
    UmRef zero(UmSequence_Repeat(ab.get(), 0));
    UmRef empty(UmString_FromString(""));
    ASSERT_TRUE(zero);
    EXPECT_EQ(UmString_GET_SIZE(zero.get()), 0);
    EXPECT_NE(zero.get(), empty.get());  // a new empty object, not the shared one
    UmRef a(UmString_FromString("a"));
    EXPECT_EQ(outcome(UmSequence_Repeat(a.get(), 5)), "'aaaaa'");
    UmRef abc(UmString_FromString("abc"));
    // Seven is not a power of two, so an implementation that fills by doubling has to cut its last
    // copy short.
    EXPECT_EQ(outcome(UmSequence_Repeat(abc.get(), 7)), "'abcabcabcabcabcabcabc'");
    // Twice INT_MAX would wrap to -2 in 32 bits, so the product has to be checked, not just used.
    EXPECT_EQ(outcome(UmSequence_Repeat(ab.get(), INT_MAX)),
              "OverflowError: repeated string is too long");
    // The smallest count that overflows for three bytes: 715827883 * 3 is 2147483649, two past
    // INT_MAX, while one copy fewer gives 2147483646.
    EXPECT_EQ(outcome(UmSequence_Repeat(abc.get(), 715827883)),
              "OverflowError: repeated string is too long");
    // Here the product is exactly INT_MAX and does not overflow. It must still be refused, as the
    // object needs space besides its characters, so checking the multiplication alone is not
    // enough.
    EXPECT_EQ(outcome(UmSequence_Repeat(a.get(), INT_MAX)),
              "OverflowError: repeated string is too long");
}

// Joining with an empty str on either side returns the other operand itself. A unicode right
// operand turns the result into unicode, and other types raise a TypeError that names both types.
TEST(Slots, Concat) {
    UmRef ab(UmString_FromString("ab"));
    UmRef empty(UmString_FromString(""));
    UmRef r(UmSequence_Concat(ab.get(), empty.get()));
    EXPECT_EQ(r.get(), ab.get());
    r.reset(UmSequence_Concat(empty.get(), ab.get()));
    EXPECT_EQ(r.get(), ab.get());
    UmRef c(UmString_FromString("c"));
    EXPECT_EQ(outcome(UmSequence_Concat(ab.get(), c.get())), "'abc'");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(outcome(UmSequence_Concat(ab.get(), one.get())),
              "TypeError: cannot concatenate 'str' and 'int' objects");
    UmRef u(lit("u'x'"));
    EXPECT_EQ(outcome(UmSequence_Concat(ab.get(), u.get())), "u'abx'");
}

// A negative index has the length added once: -1 becomes 2, while -4 becomes -1 and is out of
// range. Unlike an index, slice bounds are clipped, so 5:10 gives '' and no error.
TEST(Slots, IndexingAndSlicing) {
    UmRef s(UmString_FromString("abc"));
    struct {
        const char *key;
        const char *expected;
    } cases[] = {
        {"0", "'a'"},
        {"-1", "'c'"},
        {"2L", "'c'"},
        {"3", "IndexError: string index out of range"},
        {"5", "IndexError: string index out of range"},
        {"-4", "IndexError: string index out of range"},
        {"1.0", "TypeError: string indices must be integers"},
        {"'a'", "TypeError: string indices must be integers"},
    };
    for (auto &c : cases) {
        UmRef key(lit(c.key));
        EXPECT_EQ(outcome(UmObject_GetItem(s.get(), key.get())), c.expected) << c.key;
    }
    // An index too large for an int raises OverflowError instead of being clipped, unlike the
    // bounds passed to find.
    UmRef hugekey(lit("99999999999L"));
    EXPECT_EQ(outcome(UmObject_GetItem(s.get(), hugekey.get())).rfind("OverflowError", 0), 0u);
    // The bounds and step are literals, with None for one left out. A step of -2 over 'abc' visits
    // positions 2 and 0 and gives 'ca'; a step of 5 from 0 stops after the first character.
    struct {
        const char *start, *stop, *step, *expected;
    } slices[] = {
        {"None", "None", "-1", "'cba'"}, {"None", "None", "2", "'ac'"},
        {"5", "10", "None", "''"},        {"1", "None", "None", "'bc'"},
        {"2", "1", "None", "''"},         {"-2", "None", "None", "'bc'"},
        {"None", "None", "-2", "'ca'"},   {"0", "1", "5", "'a'"},
    };
    for (auto &c : slices) {
        UmRef a(lit(c.start)), b(lit(c.stop)), st(lit(c.step));
        UmRef sl(UmSlice_New(a.get(), b.get(), st.get()));
        EXPECT_EQ(outcome(UmObject_GetItem(s.get(), sl.get())), c.expected)
            << c.start << ":" << c.stop << ":" << c.step;
    }
    // Both bounds lie outside and are clipped to 0 and 3. A slice that covers the whole str is the
    // str itself.
    UmRef whole(UmSequence_GetSlice(s.get(), -5, 100));
    EXPECT_EQ(whole.get(), s.get());
    EXPECT_EQ(outcome(UmSequence_GetSlice(s.get(), 1, 2)), "'b'");
    EXPECT_EQ(outcome(UmSequence_GetSlice(s.get(), 2, 1)), "''");
    EXPECT_EQ(UmObject_Size(s.get()), 3);
}

// The test is for a substring, not just a single character, and the empty str is found everywhere,
// even in itself.
TEST(Slots, Contains) {
    UmRef s(UmString_FromString("abc"));
    struct {
        const char *el;
        int expected;
    } cases[] = {{"'b'", 1}, {"'bc'", 1}, {"'cb'", 0}, {"''", 1}, {"'abcd'", 0}, {"u'b'", 1}};
    for (auto &c : cases) {
        UmRef el(lit(c.el));
        EXPECT_EQ(UmSequence_Contains(s.get(), el.get()), c.expected) << c.el;
    }
    UmRef empty(UmString_FromString(""));
    EXPECT_EQ(UmSequence_Contains(empty.get(), empty.get()), 1);
    UmRef one(UmInt_FromLong(1));
    // The answer has three values: 1, 0, or -1 with an error set. -1 counts as true in C, so
    // callers must not use the result as a plain condition.
    EXPECT_EQ(UmSequence_Contains(s.get(), one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: 'in <string>' requires string as left operand");
}

// Bytes compare as unsigned, so '\xe9' (233) is greater than 'a' (97); as signed chars it would be
// negative and smaller. When one str is a prefix of the other, the shorter is less, and a NUL
// counts as an ordinary byte, so 'a\x00' is greater than 'a'.
TEST(Slots, RichCompare) {
    struct {
        const char *a, *b;
        int op;
        bool expected;
    } cases[] = {
        {"'a'", "'ab'", Um_LT, true},   {"'b'", "'ab'", Um_GT, true},
        {"'ab'", "'ab'", Um_EQ, true},  {"'ab'", "'ab'", Um_NE, false},
        {"'ab'", "'ac'", Um_NE, true},  {"'\\xe9'", "'a'", Um_GT, true},
        {"''", "'a'", Um_LT, true},     {"''", "''", Um_LE, true},
        {"'abc'", "'abd'", Um_GE, false}, {"'a\\x00'", "'a'", Um_GT, true},
    };
    for (auto &c : cases) {
        UmRef a(lit(c.a)), b(lit(c.b));
        EXPECT_EQ(UmObject_RichCompareBool(a.get(), b.get(), c.op), c.expected ? 1 : 0)
            << c.a << " " << c.op << " " << c.b;
    }
    UmRef s(UmString_FromString("x"));
    for (int op = Um_LT; op <= Um_GE; ++op) {
        // Comparing an object with itself through the slot must give the True or False object
        // itself: true for the operators that include equality, false for the others.
        UmRef r(UmString_Type.tp_richcompare(s.get(), s.get(), op));
        EXPECT_EQ(r.get(), (op == Um_LE || op == Um_EQ || op == Um_GE) ? Um_True : Um_False);
    }
    UmRef one(UmInt_FromLong(1));
    // NotImplemented is an ordinary result, not an error: it leaves the decision to the other
    // operand or to the caller's fallback.
    UmRef r(UmString_Type.tp_richcompare(s.get(), one.get(), Um_EQ));
    EXPECT_EQ(r.get(), Um_NotImplemented);
    // An operator code outside the known range gives NotImplemented, even though both operands are
    // the same object.
    r.reset(UmString_Type.tp_richcompare(s.get(), s.get(), 6));
    EXPECT_EQ(r.get(), Um_NotImplemented);
}

TEST(Slots, Buffer) {
    UmRef s(UmString_FromString("bytes"));
    const char *p;
    int n;
    ASSERT_EQ(UmObject_AsCharBuffer(s.get(), &p, &n), 0);
    // The pointer leads straight into the bytes of the str. It is borrowed, so it is good only as
    // long as s lives.
    EXPECT_EQ(p, UmString_AS_STRING(s.get()));
    EXPECT_EQ(n, 5);
    void *w;
    // A str is immutable, so a writable view is refused.
    EXPECT_EQ(UmObject_AsWriteBuffer(s.get(), &w, &n), -1);
    EXPECT_EQ(um_take_error(), "TypeError: Cannot use string as modifiable buffer");
    void *rp;
    // The only segment is number 0; index 1 must fail and not return a pointer.
    EXPECT_EQ(UmString_Type.tp_as_buffer->bf_getreadbuffer(s.get(), 1, &rp), -1);
    EXPECT_EQ(um_take_error(), "SystemError: accessing non-existent string segment");
    int total = 0;
    EXPECT_EQ(UmString_Type.tp_as_buffer->bf_getsegcount(s.get(), &total), 1);
    EXPECT_EQ(total, 5);
    // A buffer object is accepted wherever a str-like argument is.
    UmRef buf(UmBuffer_FromObject(s.get(), 1, 2));
    UmRef r(UmObject_CallMethod(s.get(), "find", "O", buf.get()));
    EXPECT_EQ(outcome(r.release()), "1");
}

TEST(Constructor, StrAndBasestring) {
    UmObject *str_type = reinterpret_cast<UmObject *>(&UmString_Type);
    EXPECT_EQ(outcome(UmObject_CallFunction(str_type, nullptr)), "''");
    EXPECT_EQ(outcome(UmObject_CallFunction(str_type, "i", 5)), "'5'");
    UmRef s(UmString_FromString("same"));
    // An exact str passed to the constructor comes back as the same object, without a copy.
    UmRef r(UmObject_CallFunction(str_type, "O", s.get()));
    EXPECT_EQ(r.get(), s.get());
    EXPECT_EQ(outcome(UmObject_CallFunction(reinterpret_cast<UmObject *>(&UmBaseString_Type),
                                            nullptr)),
              "TypeError: The basestring type cannot be instantiated");
    EXPECT_TRUE(UmObject_TypeCheck(s.get(), &UmBaseString_Type));
    // The call takes its positional arguments as a tuple, so an empty one is needed even when only
    // keywords are passed.
    UmRef noargs(UmTuple_New(0));
    UmRef kw(lit("{'object': 5}"));
    EXPECT_EQ(outcome(UmObject_Call(str_type, noargs.get(), kw.get())), "'5'");
    UmRef badkw(lit("{'obj': 5}"));
    EXPECT_EQ(outcome(UmObject_Call(str_type, noargs.get(), badkw.get())).rfind("TypeError", 0), 0u);
}
