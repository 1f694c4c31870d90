/*
 * Turns short literal texts into runtime objects, assembles a minimal code object by hand and
 * keeps files in a temporary directory tree. um_value drives one LiteralReader, whose cursor p
 * moves forward through the text: value reads a primary and an optional repeat count, primary
 * chooses by the next characters, and items calls value again for nested containers. A failure
 * travels up as a null pointer with an exception set, while UmRef holders drop the partial
 * results.
 */
#include "runimport_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// The explicit size keeps embedded zero bytes. Null and non-str objects give a marker text, so a
// comparison fails readably instead of crashing.
std::string bytes_of(UmObject *s) {
    if (s == nullptr || !UmString_Check(s))
        return "<not str>";
    return std::string(UmString_AS_STRING(s), (size_t)UmString_GET_SIZE(s));
}

// With "ab*" the first two characters are compared; a shorter actual fails because compare clamps
// its length. A lone "*" matches everything.
bool text_matches(const std::string &actual, const std::string &expected) {
    if (!expected.empty() && expected.back() == '*')
        return actual.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
    return actual == expected;
}

namespace {

// A recursive-descent reader of the literal forms um_value accepts.
struct LiteralReader {
    const char *p;

    void skip() {
        while (*p == ' ')
            p++;
    }

    // An exception that is already set stays, so the innermost cause is the one reported.
    UmObject *fail() {
        if (!UmErr_Occurred())
            UmErr_Format(UmExc_SyntaxError, "test literal not understood at '%.20s'", p);
        return nullptr;
    }

    // Compares a prefix, not a whole word: "Nonesuch" yields None and leaves "such" for the caller
    // to reject. On a mismatch only blanks have been consumed, so alternatives can be tried in
    // turn.
    bool eat(const char *word) {
        skip();
        size_t n = strlen(word);
        if (strncmp(p, word, n) != 0)
            return false;
        p += n;
        return true;
    }

    UmObject *string() {
        bool unicode = *p == 'u';
        if (unicode)
            p++;
        if (*p != '\'')
            return fail();
        p++;
        // Both string kinds are collected as 16-bit units, so one loop serves them and the prefix
        // matters only at the end.
        std::u16string units;
        while (*p != '\'') {
            if (*p == '\0')
                return fail();
            unsigned int c = (unsigned char)*p++;
            if (c == '\\') {
                char kind = *p++;
                int digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
                if (digits == 0) {
                    c = (unsigned char)kind;
                } else {
                    char hex[5] = {0};
                    memcpy(hex, p, (size_t)digits);
                    p += digits;
                    c = (unsigned int)strtoul(hex, nullptr, 16);
                }
            }
            units += (char16_t)c;
        }
        p++;
        // The cast relies on Um_UNICODE being as wide as char16_t.
        if (unicode)
            return UmUnicode_FromUnicode((const Um_UNICODE *)units.data(), (int)units.size());
        std::string bytes(units.begin(), units.end());
        return UmString_FromStringAndSize(bytes.data(), (int)bytes.size());
    }

    UmObject *number() {
        char *end;
        const char *start = p;
        bool is_float = false;
        // q runs ahead to find the suffix before anything is converted, since L, j, a point or an
        // exponent decides the type. A sign continues the number only after 'e': 1e-5 is scanned
        // whole, but 1.5+2j stops at '+'.
        const char *q = p;
        if (*q == '-')
            q++;
        while ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' ||
               ((*q == '+' || *q == '-') && q[-1] == 'e')) {
            if (*q == '.' || *q == 'e')
                is_float = true;
            q++;
        }
        if (*q == 'L') {
            std::string digits(start, q);
            p = q + 1;
            return UmLong_FromString((char *)digits.c_str(), nullptr, 10);
        }
        if (*q == 'j') {
            double im = strtod(start, &end);
            p = q + 1;
            return UmComplex_FromDoubles(0.0, im);
        }
        if (is_float) {
            double re = strtod(start, &end);
            p = end;
            // For 1.5+2j the first strtod stops at '+', the second reads +2 and must end at 'j'.
            if (*p == '+' || *p == '-') {
                double im = strtod(p, &end);
                if (*end != 'j')
                    return fail();
                p = end + 1;
                return UmComplex_FromDoubles(re, im);
            }
            return UmFloat_FromDouble(re);
        }
        long v = strtol(start, &end, 10);
        p = end;
        return UmInt_FromLong(v);
    }

    // Items up to the closing character; appended to a list.
    bool items(UmObject *list, char close, bool pairs) {
        for (;;) {
            skip();
            // Testing for the closer at the top of the loop accepts empty containers and a
            // trailing comma.
            if (*p == close) {
                p++;
                return true;
            }
            UmRef key(value());
            if (!key)
                return false;
            if (pairs) {
                if (!eat(":"))
                    return fail(), false;
                UmRef val(value());
                if (!val)
                    return false;
                // Dict entries travel as two-item tuples in the same list, which primary unpacks.
                UmRef pair(UmTuple_Pack(2, key.get(), val.get()));
                if (UmList_Append(list, pair.get()) < 0)
                    return false;
            } else if (UmList_Append(list, key.get()) < 0) {
                return false;
            }
            skip();
            if (*p == ',')
                p++;
            else if (*p != close)
                return fail(), false;
        }
    }

    UmObject *primary() {
        skip();
        struct Named {
            const char *word;
            UmObject *object;
        } named[] = {{"None", Um_None},           {"True", Um_True},
                     {"False", Um_False},         {"Ellipsis", Um_Ellipsis},
                     {"StopIteration", UmExc_StopIteration}};
        for (const Named &n : named) {
            if (eat(n.word)) {
                // The table holds borrowed pointers, while callers own what primary returns.
                Um_INCREF(n.object);
                return n.object;
            }
        }
        if (eat("buffer(")) {
            UmRef s(string());
            if (!s || !eat(")"))
                return fail();
            return UmBuffer_FromObject(s.get(), 0, UmString_GET_SIZE(s.get()));
        }
        if (*p == '\'' || (*p == 'u' && p[1] == '\''))
            return string();
        if (*p == '-' || (*p >= '0' && *p <= '9'))
            return number();
        char open = *p;
        if (open != '(' && open != '[' && open != '{')
            return fail();
        p++;
        UmRef list(UmList_New(0));
        bool trailing_comma;
        {
            const char *before = p;
            if (!items(list.get(), open == '(' ? ')' : open == '[' ? ']' : '}', open == '{'))
                return nullptr;
            // p is now just past the closer, so p[-2] is the character before it: a comma in
            // "(1,)". The length test keeps "()" from looking back past its own text.
            trailing_comma = p - before >= 2 && p[-2] == ',';
        }
        if (open == '[')
            return list.release();
        if (open == '(') {
            // Parentheses around one item without a comma only group: (7) is 7, (7,) a tuple. The
            // item needs its own reference because the list is released on return.
            if (UmList_GET_SIZE(list.get()) == 1 && !trailing_comma) {
                UmObject *v = UmList_GET_ITEM(list.get(), 0);
                Um_INCREF(v);
                return v;
            }
            return UmList_AsTuple(list.get());
        }
        UmRef d(UmDict_New());
        for (int i = 0; i < UmList_GET_SIZE(list.get()); i++) {
            UmObject *pair = UmList_GET_ITEM(list.get(), i);
            if (UmDict_SetItem(d.get(), UmTuple_GET_ITEM(pair, 0), UmTuple_GET_ITEM(pair, 1)) < 0)
                return nullptr;
        }
        return d.release();
    }

    UmObject *value() {
        UmRef v(primary());
        if (!v)
            return nullptr;
        if (eat("*")) {
            skip();
            // strtol moves the cursor past the count. One repeat is read per value, so a second
            // '*' is left over and rejected.
            long n = strtol(p, (char **)&p, 10);
            return UmSequence_Repeat(v.get(), (int)n);
        }
        return v.release();
    }
};

}  // namespace

UmObject *um_value(const char *text) {
    LiteralReader r{text};
    UmRef v(r.value());
    if (!v)
        return nullptr;
    r.skip();
    // The whole text must be used up: "1 2" fails at the 2.
    if (*r.p != '\0')
        return r.fail();
    return v.release();
}

UmObject *make_code(const char *filename, const char *name, int argcount, int nlocals) {
    static const char bytecode[] = {100, 0, 0, 83};  // LOAD_CONST 0, RETURN_VALUE
    // The length is given because the bytecode contains zero bytes.
    UmRef code(UmString_FromStringAndSize(bytecode, 4));
    UmRef consts(UmTuple_Pack(1, Um_None));
    UmRef names(Um_BuildValue("(s)", "len"));
    UmRef varnames(UmTuple_New(nlocals));
    for (int i = 0; i < nlocals; i++) {
        char n[2] = {(char)('x' + i), '\0'};
        UmTuple_SET_ITEM(varnames.get(), i, UmString_FromString(n));
    }
    UmRef empty(UmTuple_New(0));
    UmRef file(UmString_FromString(filename));
    UmRef nm(UmString_FromString(name));
    UmRef lnotab(UmString_FromString(""));
    return (UmObject *)UmCode_New(argcount, nlocals, 1, CO_OPTIMIZED | CO_NEWLOCALS, code.get(),
                                  consts.get(), names.get(), varnames.get(), empty.get(),
                                  empty.get(), file.get(), nm.get(), 1, lnotab.get());
}

ScratchDir::ScratchDir() {
    // mkdtemp rewrites the X characters in place, so this must be a writable array.
    char templ[] = "/tmp/umbrix-runimport-XXXXXX";
    const char *d = mkdtemp(templ);
    dir_ = d != nullptr ? d : "/tmp";
}

ScratchDir::~ScratchDir() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    // The prefix test keeps the fallback directory /tmp itself from being deleted.
    if (dir_.rfind("/tmp/umbrix-runimport-", 0) == 0)
        (void)system(cmd.c_str());
}

void ScratchDir::write(const std::string &name, const std::string &bytes) const {
    std::string full = path(name);
    // Creates each parent in turn, for "a/b/c.um" first a, then a/b. The result of mkdir is
    // ignored, since the directory may already exist.
    for (size_t i = dir_.size() + 1; i < full.size(); i++)
        if (full[i] == '/')
            mkdir(full.substr(0, i).c_str(), 0777);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ScratchDir::read(const std::string &name) const {
    // A file that cannot be opened reads as an empty string; use exists to tell the two apart.
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ScratchDir::exists(const std::string &name) const {
    struct stat st;
    // Directories count as existing too.
    return stat(path(name).c_str(), &st) == 0;
}
