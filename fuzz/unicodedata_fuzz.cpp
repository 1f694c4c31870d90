// The unicodedata module over arbitrary input: the bytes taken as 16-bit
// units are normalized in all four forms, and as a name are looked up.
// A normalized text must be its own normal form, NFC and NFD must agree
// on their decomposition, and a name that is found must name its
// character; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Umbrix.h"

namespace {

UmObject *module;
const _UmUnicode_Name_CAPI *names;

UmObject *normalize(const char *form, UmObject *u) {
    return UmObject_CallMethod(module, const_cast<char *>("normalize"), const_cast<char *>("sO"),
                               form, u);
}

bool same(UmObject *a, UmObject *b) {
    return UmUnicode_GET_SIZE(a) == UmUnicode_GET_SIZE(b) &&
           memcmp(UmUnicode_AS_UNICODE(a), UmUnicode_AS_UNICODE(b),
                  UmUnicode_GET_SIZE(a) * sizeof(Um_UNICODE)) == 0;
}

void check_forms(UmObject *u) {
    const char *forms[] = {"NFC", "NFD", "NFKC", "NFKD"};
    UmObject *r[4];
    for (int i = 0; i < 4; i++) {
        r[i] = normalize(forms[i], u);
        if (r[i] == nullptr || !UmUnicode_Check(r[i]))
            abort();
        UmObject *again = normalize(forms[i], r[i]);
        if (again == nullptr || !same(again, r[i]))
            abort();
        Um_DECREF(again);
    }
    UmObject *d = normalize("NFD", r[0]);
    if (d == nullptr || !same(d, r[1]))
        abort();
    Um_DECREF(d);
    for (UmObject *o : r)
        Um_DECREF(o);
}

void check_name(const char *s, int n) {
    Um_UCS4 code;
    if (!names->getcode(s, n, &code))
        return;
    char buf[256];
    if (code > 0x10FFFF || !names->getname(static_cast<int>(code), buf, sizeof buf))
        abort();
    // The CJK form also takes five digits with a leading zero.
    const char cjk[] = "CJK UNIFIED IDEOGRAPH-";
    const int prefix = sizeof cjk - 1;
    if (n > prefix && memcmp(s, cjk, prefix) == 0) {
        if (strtoul(std::string(s + prefix, n - prefix).c_str(), nullptr, 16) != code ||
            strncmp(buf, cjk, prefix) != 0)
            abort();
        return;
    }
    if (strlen(buf) != static_cast<size_t>(n) || strncasecmp(buf, s, n) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (module == nullptr) {
        Um_Initialize();
        module = UmImport_ImportModule("unicodedata");
        names = static_cast<const _UmUnicode_Name_CAPI *>(
            UmCObject_Import("unicodedata", "ucnhash_CAPI"));
        if (module == nullptr || names == nullptr)
            abort();
    }
    if (size > 1 << 16)
        return 0;
    check_name(reinterpret_cast<const char *>(data), static_cast<int>(size));
    UmObject *u = UmUnicode_FromUnicode(nullptr, static_cast<int>(size / 2));
    if (u == nullptr)
        abort();
    memcpy(UmUnicode_AS_UNICODE(u), data, size / 2 * 2);
    check_forms(u);
    Um_DECREF(u);
    if (UmErr_Occurred())
        abort();
    return 0;
}
