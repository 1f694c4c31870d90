// The codec registry: search functions, name normalisation, the cache, the
// result checks of the codec calls, and conversion by encoding name.
#include "unicode_support.h"

namespace {

// The names the search function was asked for, and what it answers.
std::vector<std::string> searched;
UmObject *(*search_answer)(const std::string &name) = nullptr;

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

UmObject *search(UmObject *, UmObject *name) {
    std::string n = bytes_of(name);
    searched.push_back(n);
    return search_answer(n);
}
UmMethodDef search_def = {"search", search, METH_O, nullptr};

void register_search(UmObject *(*answer)(const std::string &)) {
    search_answer = answer;
    UmRef f(c_function(&search_def));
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
    register_search([](const std::string &) { return Um_BuildValue("[ii]", 1, 2); });
    register_search([](const std::string &) { return echo_codec(); });
    EXPECT_EQ(_UmCodec_Lookup("anything"), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: codec search functions must return 4-tuples");
}

TEST(UnicodeRegistry, ThreeTuplesAreRefusedToo) {
    register_search([](const std::string &) { return Um_BuildValue("(iii)", 1, 2, 3); });
    EXPECT_EQ(_UmCodec_Lookup("anything"), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: codec search functions must return 4-tuples");
}

TEST(UnicodeRegistry, FailuresAreNotCachedSuccessesAre) {
    register_search(answer_none);
    EXPECT_EQ(_UmCodec_Lookup("late"), nullptr);
    um_take_error();
    register_search([](const std::string &) { return echo_codec(); });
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
    // "list": the decoder returns a 2-list; "triple": a 3-tuple; "pair": a
    // pair whose second item is no integer; "str": a str in a good pair.
    UmRef f(c_function(&echo_def));
    UmObject *result;
    if (name == "list")
        result = Um_BuildValue("[ii]", 1, 2);
    else if (name == "triple")
        result = Um_BuildValue("(iii)", 1, 2, 3);
    else if (name == "pair")
        result = Um_BuildValue("(u#s)", u"ok", 2, "x");
    else if (name == "str")
        result = Um_BuildValue("(si)", "bytes", 5);
    else
        Um_RETURN_NONE;
    // A codec whose every entry ignores its input and returns `result`.
    static UmObject *fixed_result = nullptr;
    Um_XDECREF(fixed_result);
    fixed_result = result;
    static UmMethodDef fixed_def = {
        "fixed", [](UmObject *, UmObject *) { Um_INCREF(fixed_result); return fixed_result; },
        METH_VARARGS, nullptr};
    UmRef g(c_function(&fixed_def));
    return Um_BuildValue("(OOOO)", g.get(), g.get(), g.get(), g.get());
}

TEST(UnicodeRegistry, CodecResultsAreChecked) {
    register_search(answer_from_name);
    UmRef obj(bstr("data"));
    for (const char *name : {"list", "triple"}) {
        EXPECT_EQ(UmCodec_Decode(obj.get(), name, nullptr), nullptr);
        EXPECT_EQ(um_take_error(), "TypeError: decoder must return a tuple (object,integer)");
        EXPECT_EQ(UmCodec_Encode(obj.get(), name, "strict"), nullptr);
        EXPECT_EQ(um_take_error(), "TypeError: encoder must return a tuple (object,integer)");
    }
    UmRef ok(UmCodec_Decode(obj.get(), "pair", nullptr));
    ASSERT_TRUE(ok) << um_take_error();
    EXPECT_EQ(units_of(ok.get()), u"ok");
    // By name the decoded result must be unicode, the encoded one a str.
    EXPECT_EQ(UmUnicode_Decode("a", 1, "str", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: decoder did not return an unicode object (type=str)");
    UmRef u(ustr(u"a"));
    EXPECT_EQ(UmUnicode_AsEncodedString(u.get(), "pair", nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: encoder did not return a string object (type=unicode)");
    // "ascii" with an errors name goes through the registry.
    searched.clear();
    EXPECT_EQ(UmUnicode_AsEncodedString(u.get(), "ascii", "strict"), nullptr);
    um_take_error();
    EXPECT_EQ(searched, std::vector<std::string>{"ascii"});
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
