// The tokenizer: token kinds, numbers, strings, operators, indentation and
// the tab rules, and the source-encoding input layer.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "parser_support.h"
#include "parser/tokenizer.h"
#include "umtest_env.h"

namespace {

std::string tokens(const char *src) { return token_summary(tokenize(src)); }

int final_code(const char *src) {
    int done = 0;
    tokenize(src, &done);
    return done;
}

// Tokenizes a file's bytes; returns the summary and the final code.
std::string tokenize_file(const std::string &bytes, int *done, std::string *encoding = nullptr) {
    FILE *fp = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), fp);
    rewind(fp);
    UmTokState *tok = UmTokenizer_FromFile(fp, nullptr, nullptr);
    tok->filename = "t.um";
    std::vector<Token> out;
    for (;;) {
        char *a, *b;
        int type = UmTokenizer_Get(tok, &a, &b);
        out.push_back({type, (a && b) ? std::string(a, b - a) : std::string(), tok->lineno});
        if (type == ENDMARKER || type == ERRORTOKEN)
            break;
    }
    *done = tok->done;
    if (encoding)
        *encoding = tok->encoding ? tok->encoding : "";
    UmTokenizer_Free(tok);
    fclose(fp);
    return token_summary(out);
}

TEST(Tokenizer, TokenKinds) {
    EXPECT_EQ(tokens("x = 1"), "NAME:x EQUAL:= NUMBER:1 ENDMARKER");
    EXPECT_EQ(tokens("if x:\n    pass\n"), "NAME:if NAME:x COLON:: NEWLINE INDENT NAME:pass NEWLINE DEDENT ENDMARKER");
    // Blank and comment-only lines give no tokens; a comment before a
    // newline is the NEWLINE's text.
    EXPECT_EQ(tokens("a\n\n   \n# c\nb # d\n"), "NAME:a NEWLINE NAME:b NEWLINE:# d ENDMARKER");
    // Newlines inside brackets are ignored; a backslash joins lines.
    EXPECT_EQ(tokens("(a,\n b)\nc \\\n + d\n"),
              "LPAR:( NAME:a COMMA:, NAME:b RPAR:) NEWLINE NAME:c PLUS:+ NAME:d NEWLINE ENDMARKER");
    EXPECT_EQ(tokens("a <> b != c"), "NAME:a NOTEQUAL:<> NAME:b NOTEQUAL:!= NAME:c ENDMARKER");
    EXPECT_EQ(tokens("a//=b**=c<<=d>>=e"),
              "NAME:a DOUBLESLASHEQUAL://= NAME:b DOUBLESTAREQUAL:**= NAME:c LEFTSHIFTEQUAL:<<= NAME:d "
              "RIGHTSHIFTEQUAL:>>= NAME:e ENDMARKER");
    EXPECT_EQ(tokens("$ ? !"), "OP:$ OP:? OP:! ENDMARKER");
    EXPECT_EQ(tokens("\xe9"), "OP:\xe9 ENDMARKER");
    EXPECT_EQ(tokens("@d ` ~"), "AT:@ NAME:d BACKQUOTE:` TILDE:~ ENDMARKER");
}

TEST(Tokenizer, OperatorTables) {
    EXPECT_EQ(UmToken_OneChar('('), LPAR);
    EXPECT_EQ(UmToken_OneChar('!'), OP);
    EXPECT_EQ(UmToken_TwoChars('<', '>'), NOTEQUAL);
    EXPECT_EQ(UmToken_TwoChars('!', '='), NOTEQUAL);
    EXPECT_EQ(UmToken_TwoChars('=', '<'), OP);
    EXPECT_EQ(UmToken_ThreeChars('/', '/', '='), DOUBLESLASHEQUAL);
    EXPECT_EQ(UmToken_ThreeChars('<', '>', '='), OP);
    EXPECT_STREQ(_UmParser_TokenNames[N_TOKENS], "<N_TOKENS>");
}

TEST(Tokenizer, NumberForms) {
    const char *valid[] = {"017", "0xffffffff", "0xffL", "0777L", "09.5", "09e1", "09j", "07j",
                           "0777.5", "00e1", "1e5", "1E-5", "1.", ".5", "1.5j", "12L", "0", "0j"};
    for (const char *s : valid)
        EXPECT_EQ(tokens(s), std::string("NUMBER:") + s + " ENDMARKER") << s;
    const char *invalid[] = {"09", "0788", "1e", "1e+", "0x", "0xL"};
    for (const char *s : invalid)
        EXPECT_EQ(final_code(s), E_TOKEN) << s;
    EXPECT_EQ(tokens("1.e5"), "NUMBER:1.e5 ENDMARKER");
    EXPECT_EQ(tokens("x.y"), "NAME:x DOT:. NAME:y ENDMARKER");
}

TEST(Tokenizer, StringForms) {
    EXPECT_EQ(tokens("'a' \"b\" r'c' u'd' ur'e' UR\"f\" R'g'"),
              "STRING:'a' STRING:\"b\" STRING:r'c' STRING:u'd' STRING:ur'e' STRING:UR\"f\" STRING:R'g' ENDMARKER");
    EXPECT_EQ(tokens("''"), "STRING:'' ENDMARKER");
    EXPECT_EQ(tokens("'''a\n'b''c'''"), "STRING:'''a\n'b''c''' ENDMARKER");
    EXPECT_EQ(tokens("'a\\\nb'"), "STRING:'a\\\nb' ENDMARKER");
    EXPECT_EQ(tokens("'\\''"), "STRING:'\\'' ENDMARKER");
    EXPECT_EQ(tokens("rb"), "NAME:rb ENDMARKER");
    EXPECT_EQ(final_code("'abc\n'"), E_EOLS);
    EXPECT_EQ(final_code("'abc"), E_EOLS);
    EXPECT_EQ(final_code("'''abc"), E_EOFS);
    EXPECT_EQ(final_code("'abc\\"), E_EOLS);
}

TEST(Tokenizer, IndentationRules) {
    EXPECT_EQ(final_code("if x:\n    a\n  b\n"), E_DEDENT);
    // A tab after three spaces reaches column 8, like eight spaces.
    EXPECT_EQ(tokens("if x:\n        a\n   \tb\n"),
              "NAME:if NAME:x COLON:: NEWLINE INDENT NAME:a NEWLINE NAME:b NEWLINE DEDENT ENDMARKER");
    // A form feed resets the column.
    EXPECT_EQ(tokens("a\n  \x0c" "b\n"), "NAME:a NEWLINE NAME:b NEWLINE ENDMARKER");
}

TEST(Tokenizer, TabSizeComments) {
    EXPECT_EQ(tokens("# vi: set tabsize=4\nif x:\n\ta\n    b\n"),
              "NAME:if NAME:x COLON:: NEWLINE INDENT NAME:a NEWLINE NAME:b NEWLINE "
              "DEDENT ENDMARKER");
    // 41 is out of range: tabs stay at 8 and the dedent does not match.
    EXPECT_EQ(final_code("# tab-width: 41\nif x:\n\ta\n    b\n"), E_DEDENT);
}

struct TabCheck {
    int flag;
    int done;
    bool warns;
};

TEST(Tokenizer, InconsistentTabs) {
    // Eight spaces, then a tab: the same column, a different alternate one.
    const char *src = "if x:\n        a\n\tb\n\tc\n";
    const TabCheck cases[] = {{0, E_EOF, false}, {1, E_EOF, true}, {2, E_TABSPACE, false}};
    for (const TabCheck &c : cases) {
        int saved = Um_TabcheckFlag;
        Um_TabcheckFlag = c.flag;
        UmParseErrorDetail err;
        testing::internal::CaptureStderr();
        std::string tree = parse_dump(src, file_input, &err);
        std::string out = testing::internal::GetCapturedStderr();
        Um_TabcheckFlag = saved;
        EXPECT_EQ(tree.empty(), c.done == E_TABSPACE) << c.flag;
        if (c.done == E_TABSPACE) {
            EXPECT_EQ(err.error, E_TABSPACE);
        }
        // The warning comes once per tokenizer, though two lines mix.
        EXPECT_EQ(out, c.warns ? "<string>: inconsistent use of tabs and spaces in indentation\n" : "") << c.flag;
        free_error(err);
    }
}

TEST(Tokenizer, FileLinesEndInNewline) {
    int done;
    EXPECT_EQ(tokenize_file("a\r\nb\rc", &done), "NAME:a NEWLINE NAME:b NEWLINE NAME:c NEWLINE ENDMARKER");
    EXPECT_EQ(done, E_EOF);
    // A line longer than the 16384-byte buffer is read whole.
    std::string longname(40000, 'n');
    EXPECT_EQ(tokenize_file(longname + "\n", &done), "NAME:" + longname + " NEWLINE ENDMARKER");
    // A string literal spanning lines in a file.
    EXPECT_EQ(tokenize_file("'''a\nb'''\n", &done), "STRING:'''a\nb''' NEWLINE ENDMARKER");
}

TEST(Tokenizer, ByteOrderMarkAndDeclarations) {
    int done;
    std::string enc;
    EXPECT_EQ(tokenize_file("\xef\xbb\xbfx\n", &done, &enc), "NAME:x NEWLINE ENDMARKER");
    EXPECT_EQ(enc, "utf-8");
    tokenize_file("# -*- coding: latin-1 -*-\nx\n", &done, &enc);
    EXPECT_EQ(enc, "iso-8859-1");
    EXPECT_EQ(done, E_EOF);
    tokenize_file("\xef\xbb\xbf# -*- coding: latin-1 -*-\nx\n", &done);
    EXPECT_EQ(done, E_DECODE);
    // A declaration on line 2 counts in a file; on line 3 it does not.
    tokenize_file("x\n# coding: utf-8\n", &done, &enc);
    EXPECT_EQ(enc, "utf-8");
    tokenize_file("x\ny\n# coding: utf-8\n", &done, &enc);
    EXPECT_EQ(enc, "");
    // 0xEF without the rest of the mark: the file starts with a refused byte.
    UmParseErrorDetail err;
    FILE *fp = tmpfile();
    fputs("\xef\x41 = 1\n", fp);
    rewind(fp);
    EXPECT_EQ(UmParser_ParseFile(fp, "t.um", &_UmParser_Grammar, file_input, nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err.error, E_SYNTAX);
    EXPECT_EQ(err.lineno, 1);
    free_error(err);
    fclose(fp);
}

TEST(Tokenizer, EncodingNamesAreNormalised) {
    struct Case {
        const char *name, *normal;
    };
    const Case cases[] = {
        {"UTF_8", "utf-8"},          {"utf-8-sig", "utf-8"},  {"Latin_1-XYZ", "iso-8859-1"},
        {"ISO-8859-1", "iso-8859-1"}, {"iso-latin-1", "iso-8859-1"}, {"cp1252", "cp1252"},
        {"Shift_JIS", "Shift_JIS"},   {"latin-10", "latin-10"},
    };
    for (const Case &c : cases) {
        char *n = _UmTokenizer_NormaliseEncoding(c.name);
        EXPECT_STREQ(n, c.normal) << c.name;
        free(n);
    }
}

TEST(Tokenizer, StringSourceDeclarations) {
    UmParseErrorDetail err;
    // In a string, line 2 counts only after a comment line 1.
    UmNode *n = UmParser_ParseString("# c\n# coding=Latin_1-XYZ\nx\n", &_UmParser_Grammar, file_input, &err);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(TYPE(n), encoding_decl);
    EXPECT_STREQ(STR(n), "iso-8859-1");
    UmNode_Free(n);
    n = UmParser_ParseString("x = 1\n# coding: latin-1\n", &_UmParser_Grammar, file_input, &err);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(TYPE(n), file_input);
    UmNode_Free(n);
    // A mark and a disagreeing declaration.
    EXPECT_EQ(UmParser_ParseString("\xef\xbb\xbf# coding: latin-1\nx\n", &_UmParser_Grammar, file_input, &err),
              nullptr);
    EXPECT_EQ(err.error, E_DECODE);
    free_error(err);
    // A lone 0xEF keeps its bytes, so the source fails to parse.
    EXPECT_EQ(parse_dump("\xef\x41 = 1\n", file_input, &err), "");
    EXPECT_EQ(err.error, E_SYNTAX);
    free_error(err);
}

}  // namespace
