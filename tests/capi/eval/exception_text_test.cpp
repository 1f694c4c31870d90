// Texts of exceptions as the loop reports them: the Unicode errors of an
// empty text (whose positions point past the text) never read outside it.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

std::string str_of(UmObject *o) {
    UmRef s(UmObject_Str(o));
    return s ? UmString_AS_STRING(s.get()) : "<" + um_take_error() + ">";
}

TEST(ExceptionTexts, UnicodeErrorsOfAnEmptyText) {
    const Um_UNICODE empty[1] = {0};
    struct Case {
        int start, end;
        const char *encode, *decode, *translate;
    } cases[] = {
        {0, 1, "'ascii' codec can't encode characters in position 0--1: r",
         "'ascii' codec can't decode bytes in position 0--1: r", "can't translate characters in position 0--1: r"},
        {5, 9, "'ascii' codec can't encode characters in position 0--1: r",
         "'ascii' codec can't decode bytes in position 0--1: r", "can't translate characters in position 0--1: r"},
    };
    for (const Case &c : cases) {
        UmRef e(UmUnicodeEncodeError_Create("ascii", empty, 0, c.start, c.end, "r"));
        ASSERT_TRUE(e) << um_take_error();
        EXPECT_EQ(str_of(e.get()), c.encode);
        UmRef d(UmUnicodeDecodeError_Create("ascii", "", 0, c.start, c.end, "r"));
        ASSERT_TRUE(d) << um_take_error();
        EXPECT_EQ(str_of(d.get()), c.decode);
        UmRef t(UmUnicodeTranslateError_Create(empty, 0, c.start, c.end, "r"));
        ASSERT_TRUE(t) << um_take_error();
        EXPECT_EQ(str_of(t.get()), c.translate);
    }
    // One character, with the position inside and past it.
    const Um_UNICODE one[1] = {0xe9};
    UmRef in(UmUnicodeEncodeError_Create("ascii", one, 1, 0, 1, "r"));
    EXPECT_EQ(str_of(in.get()), "'ascii' codec can't encode character u'\\xe9' in position 0: r");
    UmRef past(UmUnicodeEncodeError_Create("ascii", one, 1, 3, 4, "r"));
    EXPECT_EQ(str_of(past.get()), "'ascii' codec can't encode character u'\\xe9' in position 0: r");
}

}  // namespace
