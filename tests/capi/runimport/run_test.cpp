// The run functions at the C level: the exception a parse error becomes,
// and which streams count as interactive.
#include <string>
#include <unistd.h>

#include "runimport_support.h"
#include "errcode.h"
#include "parsetok.h"
#include "token.h"

namespace {

// The exception of a parse-error record, as "Class: message (file, line,
// offset, text)" for syntax errors.
std::string error_of(int code, int token = -1, int expected = -1, const char *text = "x = (\n") {
    UmParseErrorDetail err;
    err.error = code;
    err.filename = "f.um";
    err.lineno = 3;
    err.offset = 4;
    err.token = token;
    err.expected = expected;
    err.text = nullptr;
    if (text != nullptr) {
        err.text = (char *)UmObject_Malloc(strlen(text) + 1);
        strcpy(err.text, text);
    }
    UmParser_SetError(&err);
    EXPECT_EQ(err.text, nullptr) << "the text copy is released";
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    if (type == nullptr)
        return "<no error>";
    UmErr_NormalizeException(&type, &value, &tb);
    UmRef t(type), v(value), b(tb);
    UmRef name(UmObject_GetAttrString(type, "__name__"));
    std::string out = bytes_of(name.get());
    if (value != nullptr && UmObject_HasAttrString(value, "print_file_and_line")) {
        UmRef msg(UmObject_GetAttrString(value, "msg"));
        UmRef args(UmObject_GetAttrString(value, "args"));
        out += ": " + bytes_of(msg.get()) + " " + um_repr(UmTuple_GET_ITEM(args.get(), 1));
    }
    return out;
}

}  // namespace

TEST(Run, ParseErrorsBecomeExceptions) {
    const std::string where = " ('f.um', 3, 4, 'x = (\\n')";
    struct Case {
        int code, token, expected;
        std::string result;
    } cases[] = {
        {E_EOF, -1, -1, "SyntaxError: unexpected EOF while parsing" + where},
        {E_TOKEN, -1, -1, "SyntaxError: invalid token" + where},
        {E_SYNTAX, NAME, -1, "SyntaxError: invalid syntax" + where},
        {E_SYNTAX, NAME, INDENT, "IndentationError: expected an indented block" + where},
        {E_SYNTAX, INDENT, -1, "IndentationError: unexpected indent" + where},
        {E_SYNTAX, DEDENT, -1, "IndentationError: unexpected unindent" + where},
        {E_TABSPACE, -1, -1, "TabError: inconsistent use of tabs and spaces in indentation" + where},
        {E_OVERFLOW, -1, -1, "SyntaxError: expression too long" + where},
        {E_TOODEEP, -1, -1, "IndentationError: too many levels of indentation" + where},
        {E_DEDENT, -1, -1,
         "IndentationError: unindent does not match any outer indentation level" + where},
        {E_EOFS, -1, -1, "SyntaxError: EOF while scanning triple-quoted string" + where},
        {E_EOLS, -1, -1, "SyntaxError: EOL while scanning single-quoted string" + where},
        {E_DECODE, -1, -1, "SyntaxError: unknown decode error" + where},
        {E_NOMEM, -1, -1, "MemoryError"},
        {E_INTR, -1, -1, "KeyboardInterrupt"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(error_of(c.code, c.token, c.expected), c.result) << c.code;
    // A record without text gives None for it.
    EXPECT_EQ(error_of(E_TOKEN, -1, -1, nullptr), "SyntaxError: invalid token ('f.um', 3, 4, None)");
    // A decoding error names the tokenizer's own error.
    UmErr_SetString(UmExc_UnicodeError, "bad bytes");
    EXPECT_EQ(error_of(E_DECODE), "SyntaxError: 'bad bytes'" + where);
    // An interrupt keeps an exception that is already set.
    UmErr_SetString(UmExc_ValueError, "earlier");
    EXPECT_EQ(error_of(E_INTR), "ValueError");
}

TEST(Run, InteractiveStreams) {
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    int saved = Um_InteractiveFlag;
    Um_InteractiveFlag = 0;
    EXPECT_EQ(Um_FdIsInteractive(fp, nullptr), 0);
    EXPECT_EQ(Um_FdIsInteractive(fp, "<stdin>"), 0);
    // Under -i a stream without a name, or named "<stdin>" or "???",
    // counts as interactive; named files do not.
    Um_InteractiveFlag = 1;
    EXPECT_EQ(Um_FdIsInteractive(fp, nullptr), 1);
    EXPECT_EQ(Um_FdIsInteractive(fp, "<stdin>"), 1);
    EXPECT_EQ(Um_FdIsInteractive(fp, "???"), 1);
    EXPECT_EQ(Um_FdIsInteractive(fp, "script.um"), 0);
    Um_InteractiveFlag = saved;
    fclose(fp);
}
