// The codec registry: search functions, name normalisation, the cache, the
// result checks of the codec calls, and conversion by encoding name.
#include "unicode_support.h"

namespace {

// The names the search function was asked for, and what it answers.
std::vector<std::string> searched;
std::vector<UmObject *(*)(const std::string &)> search_answers;

UmObject *echo(UmObject *, UmObject *arg) {
    Um_INCREF(arg);
    return arg;
}
UmMethodDef echo_def = {"echo", echo, METH_O, nullptr};

// A codec whose four entries are the echo function.
UmObject *echo_codec() {
    UmRef f(c_function(&echo_def));
    return Um_BuildValue("(OOOO)", f.get(), f.get(), f.get(), f.get());
}

// Its self is the index of its answer.
UmObject *search(UmObject *self, UmObject *name) {
    std::string n = bytes_of(name);
    searched.push_back(n);
    return search_answers[UmInt_AS_LONG(self)](n);
}
UmMethodDef search_def = {"search", search, METH_O, nullptr};

void register_search(UmObject *(*answer)(const std::string &)) {
    UmRef index(UmInt_FromLong(static_cast<long>(search_answers.size())));
    search_answers.push_back(answer);
    UmRef f(UmCFunction_NewEx(&search_def, index.get(), nullptr));
    ASSERT_TRUE(f);
    ASSERT_EQ(UmCodec_Register(f.get()), 0);
}

UmObject *answer_none(const std::string &) { Um_RETURN_NONE; }

TEST(UnicodeRegistry, WithoutSearchFunctionsOnlyBuiltinsWork) {
    EXPECT_EQ(_UmCodec_Lookup("utf-8"), nullptr);
    EXPECT_EQ(um_take_error(),
              "LookupError: no codec search functions registered: can't find encoding");
    UmRef u(UmUnicode_Decode("\xc3\xa9", 2, "utf-8", nullptr));
    ASSERT_TRUE(u);
    EXPECT_EQ(units_of(u.get()), u"\u00e9");
    EXPECT_EQ(UmUnicode_Decode("\xc3\xa9", 2, nullptr, nullptr), nullptr);
    UmRef exc(take_exception());
    ASSERT_TRUE(exc);
    EXPECT_EQ(describe_unicode_error(exc.get()),
              "UnicodeDecodeError(ascii, 0, 1, ordinal not in range(128))");
}

TEST(UnicodeRegistry, NamesAreNormalisedOnlyForBlanksAndCase) {
    register_search(answer_none);
    searched.clear();
    EXPECT_EQ(_UmCodec_Lookup("UTF 8"), nullptr);
    EXPECT_EQ(um_take_error(), "LookupError: unknown encoding: UTF 8");
    EXPECT_EQ(_UmCodec_Lookup("Latin_1"), nullptr);
    um_take_error();
    EXPECT_EQ(searched, (std::vector<std::string>{"utf-8", "latin_1"}));
    // The capitalised name is not a shortcut: it goes to the registry.
    searched.clear();
    EXPECT_EQ(UmUnicode_Decode("a", 1, "UTF-8", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "LookupError: unknown encoding: UTF-8");
    EXPECT_EQ(searched, std::vector<std::string>{"utf-8"});
}

TEST(UnicodeRegistry, BadSearchResultsStopTheLookup) {
    // Each search function answers only the names of its test, so that the
    // tests also pass when run in one process.
    register_search([](const std::string &n) {
        return n == "bad-list" ? Um_BuildValue("[ii]", 1, 2) : answer_none(n);
    });
    register_search([](const std::string &n) {
        return n == "bad-list" ? echo_codec() : answer_none(n);
    });
    EXPECT_EQ(_UmCodec_Lookup("bad-list"), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: codec search functions must return 4-tuples");
}

TEST(UnicodeRegistry, ThreeTuplesAreRefusedToo) {
    register_search([](const std::string &n) {
        return n == "triple" ? Um_BuildValue("(iii)", 1, 2, 3) : answer_none(n);
    });
    EXPECT_EQ(_UmCodec_Lookup("triple"), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: codec search functions must return 4-tuples");
}

TEST(UnicodeRegistry, FailuresAreNotCachedSuccessesAre) {
    register_search(answer_none);
    EXPECT_EQ(_UmCodec_Lookup("late"), nullptr);
    um_take_error();
    register_search([](const std::string &n) { return n == "late" ? echo_codec() : answer_none(n); });
    UmRef first(_UmCodec_Lookup("late"));
    ASSERT_TRUE(first);
    searched.clear();
    UmRef again(_UmCodec_Lookup("LATE"));
    EXPECT_EQ(first.get(), again.get());
    EXPECT_TRUE(searched.empty());
}

TEST(UnicodeRegistry, ErrorHandlerLookup) {
    UmRef strict(UmCodec_LookupError("strict"));
    UmRef dflt(UmCodec_LookupError(nullptr));
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict.get(), dflt.get());
    EXPECT_EQ(UmCodec_LookupError("never-registered"), nullptr);
    EXPECT_EQ(um_take_error(), "LookupError: unknown error handler name 'never-registered'");
    UmRef i(UmInt_FromLong(1));
    EXPECT_EQ(UmCodec_RegisterError("x", i.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: handler must be callable");
    EXPECT_EQ(UmCodec_Register(i.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: argument must be callable");
    EXPECT_EQ(UmCodec_Register(nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: bad argument type for built-in operation");
}

UmObject *answer_from_name(const std::string &name) {
    // Codecs that return a 2-list, a 3-tuple, a pair whose second item is no
    // integer, and a good pair holding a str.
    UmObject *result;
    if (name == "dec-list")
        result = Um_BuildValue("[ii]", 1, 2);
    else if (name == "dec-triple")
        result = Um_BuildValue("(iii)", 1, 2, 3);
    else if (name == "dec-pair")
        result = Um_BuildValue("(u#s)", u"ok", 2, "x");
    else if (name == "dec-str")
        result = Um_BuildValue("(si)", "bytes", 5);
    else
        Um_RETURN_NONE;
    // A codec whose every entry ignores its input and returns `result`,
    // held as the function's self.
    static UmMethodDef fixed_def = {
        "fixed", [](UmObject *self, UmObject *) { Um_INCREF(self); return self; },
        METH_VARARGS, nullptr};
    UmRef r(result);
    UmRef g(UmCFunction_NewEx(&fixed_def, r.get(), nullptr));
    return Um_BuildValue("(OOOO)", g.get(), g.get(), g.get(), g.get());
}

TEST(UnicodeRegistry, CodecResultsAreChecked) {
    register_search(answer_from_name);
    UmRef obj(bstr("data"));
    for (const char *name : {"dec-list", "dec-triple"}) {
        EXPECT_EQ(UmCodec_Decode(obj.get(), name, nullptr), nullptr);
        EXPECT_EQ(um_take_error(), "TypeError: decoder must return a tuple (object,integer)");
        EXPECT_EQ(UmCodec_Encode(obj.get(), name, "strict"), nullptr);
        EXPECT_EQ(um_take_error(), "TypeError: encoder must return a tuple (object,integer)");
    }
    UmRef ok(UmCodec_Decode(obj.get(), "dec-pair", nullptr));
    ASSERT_TRUE(ok) << um_take_error();
    EXPECT_EQ(units_of(ok.get()), u"ok");
    // By name the decoded result must be unicode, the encoded one a str.
    EXPECT_EQ(UmUnicode_Decode("a", 1, "dec-str", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: decoder did not return an unicode object (type=str)");
    UmRef u(ustr(u"a"));
    EXPECT_EQ(UmUnicode_AsEncodedString(u.get(), "dec-pair", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: encoder did not return a string object (type=unicode)");
    // "ascii" with an errors name goes through the registry.
    searched.clear();
    EXPECT_EQ(UmUnicode_AsEncodedString(u.get(), "ascii", "strict"), nullptr);
    um_take_error();
    ASSERT_FALSE(searched.empty());
    for (const std::string &n : searched)
        EXPECT_EQ(n, "ascii");
    UmRef s(UmUnicode_AsEncodedString(u.get(), "ascii", nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(bytes_of(s.get()), "a");
}

TEST(UnicodeRegistry, ObjectCoercion) {
    UmRef u(ustr(u"abc"));
    EXPECT_EQ(UmUnicode_FromEncodedObject(u.get(), "utf-8", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: decoding Unicode is not supported");
    UmRef i(UmInt_FromLong(4));
    EXPECT_EQ(UmUnicode_FromEncodedObject(i.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: coercing to Unicode: need string or buffer, int found");
    UmRef empty(bstr(""));
    UmRef e(UmUnicode_FromEncodedObject(empty.get(), "no-such-codec", nullptr));
    UmRef shared(UmUnicode_FromUnicode(nullptr, 0));
    EXPECT_EQ(e.get(), shared.get());
    UmRef same(UmUnicode_FromObject(u.get()));
    EXPECT_EQ(same.get(), u.get());
    EXPECT_EQ(UmUnicode_FromEncodedObject(nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(um_take_error().find("SystemError"), std::string::npos);
}

}  // namespace
