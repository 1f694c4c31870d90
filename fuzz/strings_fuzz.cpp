// str over arbitrary bytes. The first byte picks what is exercised:
// - escape decoding of a string literal body with each error mode (and with
//   re-encoding of high bytes); whatever decodes must survive repr and
//   decoding the repr back unchanged;
// - the bytes as a % template, with a tuple or a mapping of mixed values;
// - the bytes as text for the searching, splitting and replacing methods,
//   with a piece of itself as the argument.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"

namespace {

const char *const error_modes[] = {nullptr, "strict", "replace", "ignore"};

void check_repr_round_trip(UmObject *s, int smartquotes) {
    UmObject *r = UmString_Repr(s, smartquotes);
    if (r == nullptr) {
        UmErr_Clear();
        return;
    }
    // Inside the quotes, the escapes decode to the original bytes.
    UmObject *back = UmString_DecodeEscape(UmString_AS_STRING(r) + 1, UmString_GET_SIZE(r) - 2,
                                           "strict", 0, nullptr);
    if (back == nullptr || UmString_GET_SIZE(back) != UmString_GET_SIZE(s) ||
        std::memcmp(UmString_AS_STRING(back), UmString_AS_STRING(s),
                    static_cast<size_t>(UmString_GET_SIZE(s))) != 0)
        std::abort();
    Um_DECREF(back);
    Um_DECREF(r);
}

UmObject *values_tuple() {
    return Um_BuildValue("(isdNu#Oi)", -42, "text", 2.5, UmLong_FromLong(1L << 30),
                         reinterpret_cast<const Um_UNICODE *>(u"uni"), 3, Um_None, 255);
}

void fuzz_format(const char *s, int n, bool mapping) {
    UmObject *fmt = UmString_FromStringAndSize(s, n);
    UmObject *args = mapping ? UmDict_New() : values_tuple();
    if (mapping && args != nullptr) {
        UmObject *t = values_tuple();
        if (t != nullptr) {
            const char *keys[] = {"a", "b", "", "(x)", "y", "z", "n"};
            for (int i = 0; i < 7; ++i)
                UmDict_SetItemString(args, keys[i], UmTuple_GET_ITEM(t, i));
            Um_DECREF(t);
        }
    }
    if (fmt != nullptr && args != nullptr) {
        UmObject *r = UmString_Format(fmt, args);
        Um_XDECREF(r);
    }
    UmErr_Clear();
    Um_XDECREF(args);
    Um_XDECREF(fmt);
}

void fuzz_methods(const char *s, int n, unsigned char sel) {
    UmObject *self = UmString_FromStringAndSize(s, n);
    const int cut = n > 0 ? sel % (n + 1) : 0;
    UmObject *sub = UmString_FromStringAndSize(s + cut / 2, (n - cut) / 3);
    if (self == nullptr || sub == nullptr) {
        Um_XDECREF(self);
        Um_XDECREF(sub);
        UmErr_Clear();
        return;
    }
    const int lo = static_cast<int>(sel & 7) - 4, hi = n - static_cast<int>(sel >> 5);
    UmObject *results[] = {
        UmObject_CallMethod(self, "find", "Oii", sub, lo, hi),
        UmObject_CallMethod(self, "rfind", "Oii", sub, lo, hi),
        UmObject_CallMethod(self, "count", "Oii", sub, lo, hi),
        UmObject_CallMethod(self, "split", "Oi", sub, static_cast<int>(sel % 5) - 1),
        UmObject_CallMethod(self, "rsplit", "Oi", sub, static_cast<int>(sel % 5) - 1),
        UmObject_CallMethod(self, "split", nullptr),
        UmObject_CallMethod(self, "rsplit", "Oi", Um_None, static_cast<int>(sel % 3)),
        UmObject_CallMethod(self, "replace", "OOi", sub, self, static_cast<int>(sel % 4) - 1),
        UmObject_CallMethod(self, "splitlines", "i", sel & 1),
        UmObject_CallMethod(self, "expandtabs", "i", static_cast<int>(sel % 9)),
        UmObject_CallMethod(self, "strip", "O", sub),
        UmObject_CallMethod(self, "title", nullptr),
        UmObject_CallMethod(sub, "join", "O", self),
    };
    for (UmObject *o : results)
        Um_XDECREF(o);
    UmErr_Clear();
    Um_DECREF(sub);
    Um_DECREF(self);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_Initialize();
        initialised = true;
    }
    if (size == 0 || size > 1 << 16)
        return 0;
    const unsigned char sel = data[0];
    const char *s = reinterpret_cast<const char *>(data + 1);
    const int n = static_cast<int>(size - 1);
    switch (sel & 3) {
    case 0: {
        const char *errors = error_modes[(sel >> 2) & 3];
        const char *recode = (sel & 0x10) ? "latin-1" : nullptr;
        UmObject *d = UmString_DecodeEscape(s, n, errors, 0, recode);
        if (d == nullptr) {
            UmErr_Clear();
            return 0;
        }
        check_repr_round_trip(d, (sel >> 5) & 1);
        Um_DECREF(d);
        break;
    }
    case 1:
        fuzz_format(s, n, (sel & 4) != 0);
        break;
    default:
        fuzz_methods(s, n, sel);
        break;
    }
    return 0;
}
