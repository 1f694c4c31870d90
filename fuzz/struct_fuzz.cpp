// struct.unpack over random formats and data. The first byte gives the
// format's length; the format follows, then the data. The data is also cut
// or padded to the format's size so that most formats get unpacked, and
// what unpacks must pack again and unpack to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Umbrix.h"

namespace {

UmObject *module;

UmObject *call(const char *name, UmObject *args) {
    UmObject *f = UmObject_GetAttrString(module, name);
    if (f == nullptr)
        abort();
    UmObject *r = UmObject_CallObject(f, args);
    Um_DECREF(f);
    return r;
}

UmObject *unpack(const std::string &fmt, const std::string &data) {
    UmObject *args = Um_BuildValue("(s#s#)", fmt.data(), static_cast<int>(fmt.size()),
                                   data.data(), static_cast<int>(data.size()));
    if (args == nullptr)
        abort();
    UmObject *r = call("unpack", args);
    Um_DECREF(args);
    return r;
}

// Packs the values again and unpacks the result: the values must match.
void check_round_trip(const std::string &fmt, UmObject *values) {
    UmObject *head = Um_BuildValue("(s#)", fmt.data(), static_cast<int>(fmt.size()));
    UmObject *args = UmSequence_Concat(head, values);
    Um_DECREF(head);
    if (args == nullptr)
        abort();
    UmObject *packed = call("pack", args);
    Um_DECREF(args);
    if (packed == nullptr) {
        // Values read back always pack, except floats too wide for a
        // 4-byte float ('f' of an infinity read as a double is fine).
        UmErr_Clear();
        return;
    }
    std::string bytes(UmString_AS_STRING(packed), UmString_GET_SIZE(packed));
    Um_DECREF(packed);
    UmObject *again = unpack(fmt, bytes);
    if (again == nullptr)
        abort();  // what pack wrote has the format's size
    // NaNs never compare equal; compare the reprs instead.
    UmObject *r1 = UmObject_Repr(values);
    UmObject *r2 = UmObject_Repr(again);
    if (r1 == nullptr || r2 == nullptr)
        abort();
    if (UmObject_RichCompareBool(r1, r2, Um_EQ) != 1)
        abort();
    Um_DECREF(r1);
    Um_DECREF(r2);
    Um_DECREF(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        module = UmImport_ImportModule("struct");
        if (module == nullptr)
            abort();
        initialised = true;
    }
    if (size < 1 || size > 1 << 16)
        return 0;
    size_t flen = data[0];
    if (flen > size - 1)
        flen = size - 1;
    std::string fmt(reinterpret_cast<const char *>(data) + 1, flen);
    std::string rest(reinterpret_cast<const char *>(data) + 1 + flen, size - 1 - flen);

    UmObject *v = unpack(fmt, rest);
    Um_XDECREF(v);
    UmErr_Clear();

    UmObject *cs = Um_BuildValue("(s#)", fmt.data(), static_cast<int>(fmt.size()));
    UmObject *n = call("calcsize", cs);
    Um_DECREF(cs);
    if (n != nullptr) {
        long want = UmInt_AsLong(n);
        Um_DECREF(n);
        if (want >= 0 && want <= 1 << 20) {
            std::string sized = rest;
            sized.resize(static_cast<size_t>(want), '\0');
            v = unpack(fmt, sized);
            if (v == nullptr) {
                // Only a format with a NUL byte is refused at this size.
                if (fmt.find('\0') == std::string::npos)
                    abort();
            } else {
                check_round_trip(fmt, v);
                Um_DECREF(v);
            }
        }
    }
    UmErr_Clear();
    return 0;
}
