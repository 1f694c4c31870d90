// \N{...} escapes through the record that the unicodedata module publishes;
// a stand-in module with a record of three names is put in sys.modules.
#include "unicode_support.h"

namespace {

// Fills the slot of the record for the opposite lookup and always reports failure; the escapes
// need only the code for a name.
int test_getname(int, char *, int) { return 0; }

// The length is passed separately, so the name is not assumed to end in a null. BEYOND is found
// but yields 0x110000, one past the last code point, to reach the range check of the decoder.
int test_getcode(const char *name, int len, Um_UCS4 *code) {
    const std::string n(name, len);
    if (n == "LATIN SMALL LETTER A")
        *code = 0x61;
    else if (n == "GRINNING FACE")
        *code = 0x1F600;
    else if (n == "BEYOND")
        *code = 0x110000;
    else
        return 0;
    return 1;
}

_UmUnicode_Name_CAPI test_record = {sizeof(_UmUnicode_Name_CAPI), test_getname, test_getcode};

// Must run before the first \N escape is decoded. The record is wrapped without a destructor,
// which suits a static object that outlives the module.
void install_database() {
    UmObject *modules = UmImport_GetModuleDict();
    ASSERT_NE(modules, nullptr);
    UmRef mod(UmModule_New("unicodedata"));
    ASSERT_TRUE(mod);
    UmRef capi(UmCObject_FromVoidPtr(&test_record, nullptr));
    ASSERT_EQ(UmObject_SetAttrString(mod.get(), "ucnhash_CAPI", capi.get()), 0);
    ASSERT_EQ(UmDict_SetItemString(modules, "unicodedata", mod.get()), 0);
}

// Whether the import machinery finds a module in sys.modules (it needs the
// __import__ of the built-in module).
bool import_works() {
    UmRef m(UmImport_ImportModule("unicodedata"));
    // A failed import would otherwise leave its exception pending for the code that follows.
    if (!m)
        UmErr_Clear();
    return static_cast<bool>(m);
}

// Gives either the decoded units or the description of the error as units, so both outcomes
// compare with one EXPECT_EQ.
Units decode(const std::string &s, const char *errors) {
    UmObject *u = UmUnicode_DecodeUnicodeEscape(s.data(), static_cast<int>(s.size()), errors);
    if (u == nullptr) {
        UmRef exc(take_exception());
        std::string e = exc ? describe_unicode_error(exc.get()) : "?";
        return Units(e.begin(), e.end());
    }
    Units r = units_of(u);
    Um_DECREF(u);
    return r;
}

Units text(const std::string &s) { return Units(s.begin(), s.end()); }

TEST(UnicodeNames, EscapesByName) {
    install_database();
    if (!import_works())
        GTEST_SKIP() << "the import machinery cannot import a module from sys.modules yet";
    EXPECT_EQ(decode("<\\N{LATIN SMALL LETTER A}>", nullptr), u"<a>");
    EXPECT_EQ(decode("\\N{GRINNING FACE}", nullptr), u"\U0001F600");
    // The span starts after "x" at 1 and covers the 16 characters of the escape, so it ends at 17.
    EXPECT_EQ(decode("x\\N{NO SUCH NAME}y", nullptr),
              text("UnicodeDecodeError(unicodeescape, 1, 17, unknown Unicode character name)"));
    // The whole escape becomes a single U+FFFD and decoding resumes at "y".
    EXPECT_EQ(decode("x\\N{NO SUCH NAME}y", "replace"), u"x\ufffdy");
    EXPECT_EQ(decode("\\N{BEYOND}", nullptr),
              text("UnicodeDecodeError(unicodeescape, 0, 10, illegal Unicode character)"));
    // Malformed: no brace, an empty name, no closing brace.
    EXPECT_EQ(decode("\\Nx", nullptr),
              text("UnicodeDecodeError(unicodeescape, 0, 2, malformed \\N character escape)"));
    // The span stops before the closing brace, at 3 of 4 characters.
    EXPECT_EQ(decode("\\N{}", nullptr),
              text("UnicodeDecodeError(unicodeescape, 0, 3, malformed \\N character escape)"));
    // Without a closing brace the span runs to the end of the input, 8 characters.
    EXPECT_EQ(decode("\\N{LATIN", nullptr),
              text("UnicodeDecodeError(unicodeescape, 0, 8, malformed \\N character escape)"));
    EXPECT_EQ(decode("\\N", nullptr),
              text("UnicodeDecodeError(unicodeescape, 0, 2, malformed \\N character escape)"));
}

}  // namespace
