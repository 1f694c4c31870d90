// Helpers of the unicode tests: units and bytes as std strings, error
// attributes, and handlers written in C.
#ifndef UNICODE_SUPPORT_H
#define UNICODE_SUPPORT_H

#include <string>
#include <string_view>
#include <vector>

#include "umtest_env.h"

using Units = std::u16string;

// A new unicode holding the units.
inline UmObject *ustr(std::u16string_view units) {
    std::vector<Um_UNICODE> v(units.begin(), units.end());
    return UmUnicode_FromUnicode(v.data(), static_cast<int>(v.size()));
}

// A new str holding the bytes.
inline UmObject *bstr(std::string_view bytes) {
    return UmString_FromStringAndSize(bytes.data(), static_cast<int>(bytes.size()));
}

inline Units units_of(UmObject *u) {
    const Um_UNICODE *p = UmUnicode_AS_UNICODE(u);
    return Units(p, p + UmUnicode_GET_SIZE(u));
}

inline std::string bytes_of(UmObject *s) {
    return std::string(UmString_AS_STRING(s), UmString_GET_SIZE(s));
}

// The pending exception, normalised and taken out of the indicator (a new
// reference to the instance, or null when nothing is pending).
inline UmObject *take_exception() {
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    if (type == nullptr)
        return nullptr;
    UmErr_NormalizeException(&type, &value, &tb);
    Um_XDECREF(type);
    Um_XDECREF(tb);
    return value;
}

// The class name of an exception instance.
inline std::string class_name(UmObject *exc) {
    UmRef cls(UmObject_GetAttrString(exc, "__class__"));
    UmRef name(cls ? UmObject_GetAttrString(cls.get(), "__name__") : nullptr);
    if (!name || !UmString_Check(name.get())) {
        UmErr_Clear();
        return "<unknown>";
    }
    return bytes_of(name.get());
}

// The attributes of a Unicode error, as text for easy comparison:
// "Class(encoding, start, end, reason)".
inline std::string describe_unicode_error(UmObject *exc) {
    std::string out = class_name(exc) + "(";
    for (const char *attr : {"encoding", "start", "end", "reason"}) {
        UmRef v(UmObject_GetAttrString(exc, attr));
        if (!v) {
            UmErr_Clear();
            out += "-";
        } else if (UmString_Check(v.get())) {
            out += bytes_of(v.get());
        } else if (UmInt_Check(v.get())) {
            out += std::to_string(UmInt_AS_LONG(v.get()));
        } else {
            out += "?";
        }
        out += std::string(attr) == "reason" ? ")" : ", ";
    }
    return out;
}

// Equality of long unit strings, reported by the first difference.
inline ::testing::AssertionResult same_units(const Units &a, const Units &b) {
    if (a == b)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    auto at = [i](const Units &u) {
        return i < u.size() ? std::to_string(static_cast<unsigned>(u[i])) : std::string("end");
    };
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size()
                                         << ", first difference at " << i << ": " << at(a)
                                         << " vs " << at(b);
}

// A built-in function object around a METH_O function.
inline UmObject *c_function(UmMethodDef *def) { return UmCFunction_NewEx(def, nullptr, nullptr); }

#endif
