// Helpers of the str tests: values written as literals ('a\tb', u'x', 5,
// 5L, 1.5, None, True, (1, 'a'), [1], {'k': 1}) and calls whose outcome is
// the repr of the result or the "Class: message" of the error.
#ifndef STRTEST_H
#define STRTEST_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "umtest_env.h"

namespace strtest {

class LiteralReader {
public:
    explicit LiteralReader(const char *text) : p_(text) {}

    // A new reference to the value, or null (with a test failure) when the
    // text is not a literal this reader knows.
    UmObject *value() {
        skip();
        if (*p_ == '\'' || *p_ == '"')
            return bytes();
        if (*p_ == 'u' && (p_[1] == '\'' || p_[1] == '"')) {
            ++p_;
            UmRef b(bytes());
            if (!b)
                return nullptr;
            return UmUnicode_Decode(UmString_AS_STRING(b.get()), UmString_GET_SIZE(b.get()),
                                    "latin-1", nullptr);
        }
        if (word("None"))
            return Um_INCREF(Um_None), Um_None;
        if (word("True"))
            return Um_INCREF(Um_True), Um_True;
        if (word("False"))
            return Um_INCREF(Um_False), Um_False;
        if (*p_ == '(')
            return sequence(')');
        if (*p_ == '[')
            return sequence(']');
        if (*p_ == '{')
            return mapping();
        return number();
    }

    bool at_end() {
        skip();
        return *p_ == '\0';
    }

private:
    void skip() {
        while (*p_ == ' ')
            ++p_;
    }
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (std::strncmp(p_, w, n) != 0)
            return false;
        p_ += n;
        return true;
    }
    UmObject *fail() {
        ADD_FAILURE() << "bad literal at: " << p_;
        return nullptr;
    }
    UmObject *bytes() {
        const char q = *p_++;
        const char *start = p_;
        while (*p_ && *p_ != q)
            p_ += (*p_ == '\\' && p_[1]) ? 2 : 1;
        if (*p_ != q)
            return fail();
        UmObject *s = UmString_DecodeEscape(start, static_cast<int>(p_ - start), nullptr, 0,
                                            nullptr);
        ++p_;
        return s;
    }
    UmObject *number() {
        char *end;
        const char *start = p_;
        if (*p_ == '-' || *p_ == '+')
            ++p_;
        while ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E' ||
               ((*p_ == '-' || *p_ == '+') && (p_[-1] == 'e' || p_[-1] == 'E')))
            ++p_;
        if (p_ == start)
            return fail();
        std::string text(start, p_);
        if (*p_ == 'L') {
            ++p_;
            return UmLong_FromString(const_cast<char *>(text.c_str()), &end, 10);
        }
        if (text.find_first_of(".eE") != std::string::npos)
            return UmFloat_FromDouble(std::strtod(text.c_str(), &end));
        errno = 0;
        const long v = std::strtol(text.c_str(), &end, 10);
        if (errno == ERANGE)
            return UmLong_FromString(const_cast<char *>(text.c_str()), &end, 10);
        return UmInt_FromLong(v);
    }
    UmObject *sequence(char close) {
        ++p_;
        UmRef list(UmList_New(0));
        skip();
        while (*p_ != close) {
            UmRef item(value());
            if (!item || UmList_Append(list.get(), item.get()) < 0)
                return nullptr;
            skip();
            if (*p_ == ',')
                ++p_;
            else if (*p_ != close)
                return fail();
            skip();
        }
        ++p_;
        if (close == ']')
            return list.release();
        return UmList_AsTuple(list.get());
    }
    UmObject *mapping() {
        ++p_;
        UmRef dict(UmDict_New());
        skip();
        while (*p_ != '}') {
            UmRef key(value());
            skip();
            if (!key || *p_++ != ':')
                return fail();
            UmRef val(value());
            if (!val || UmDict_SetItem(dict.get(), key.get(), val.get()) < 0)
                return nullptr;
            skip();
            if (*p_ == ',')
                ++p_;
            skip();
        }
        ++p_;
        return dict.release();
    }

    const char *p_;
};

// A new reference to the value of one literal.
inline UmObject *lit(const char *text) {
    LiteralReader r(text);
    UmObject *v = r.value();
    if (v != nullptr && !r.at_end())
        ADD_FAILURE() << "trailing text in literal: " << text;
    return v;
}

// The argument tuple of a comma-separated list of literals ("" for none).
inline UmObject *arg_tuple(const char *text) {
    std::string wrapped = std::string("(") + text + (*text ? ",)" : ")");
    return lit(wrapped.c_str());
}

// The repr of a result, or the pending error as "Class: message".
inline std::string outcome(UmObject *result) {
    if (result == nullptr)
        return um_take_error();
    std::string r = um_repr(result);
    Um_DECREF(result);
    return r;
}

// self.method(args...) with self and args written as literals.
inline std::string call(const char *self, const char *method, const char *args) {
    UmRef s(lit(self));
    UmRef a(arg_tuple(args));
    if (!s || !a)
        return "<bad literal>";
    UmRef m(UmObject_GetAttrString(s.get(), method));
    if (!m)
        return um_take_error();
    return outcome(UmObject_Call(m.get(), a.get(), nullptr));
}

// The Umbrix value of a str as a std::string.
inline std::string bytes_of(UmObject *s) {
    return std::string(UmString_AS_STRING(s), static_cast<size_t>(UmString_GET_SIZE(s)));
}

}  // namespace strtest

#endif  // STRTEST_H
