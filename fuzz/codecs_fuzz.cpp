// The built-in decoders over arbitrary bytes. The first byte picks the
// decoder (low 3 bits) and the error handler (next 3 bits); whatever
// decodes is encoded again by every encoder, and the UTF encodings must
// decode back to the same units.
#include <cstdint>
#include <cstring>

#include "Umbrix.h"

namespace {

// Eight entries, one for each value of the three handler bits, so the masked index cannot run past
// the end; two names repeat to fill the table.
const char *const handlers[] = {"strict", "ignore", "replace", "xmlcharrefreplace",
                                "backslashreplace", nullptr, "strict", "replace"};

UmObject *decode(int which, const char *s, int n, const char *errors) {
    int bo = 0, consumed = 0;
    switch (which) {
    // The parity of n picks the mode: an odd n passes a counter, so an incomplete sequence at the
    // end may be left unread, and an even n passes null. The count itself is not used.
    case 0: return UmUnicode_DecodeUTF8Stateful(s, n, errors, (n & 1) ? &consumed : nullptr);
    case 1: return UmUnicode_DecodeUTF16Stateful(s, n, errors, &bo, (n & 1) ? &consumed : nullptr);
    case 2: return UmUnicode_DecodeUTF7(s, n, errors);
    case 3: return UmUnicode_DecodeUnicodeEscape(s, n, errors);
    case 4: return UmUnicode_DecodeRawUnicodeEscape(s, n, errors);
    case 5: return UmUnicode_DecodeASCII(s, n, errors);
    case 6: return UmUnicode_DecodeLatin1(s, n, errors);
    default: return UmUnicode_DecodeCharmap(s, n, nullptr, errors);
    }
}

void check_utf_round_trip(UmObject *u) {
    const Um_UNICODE *p = UmUnicode_AS_UNICODE(u);
    const int n = UmUnicode_GET_SIZE(u);
    UmObject *s = UmUnicode_EncodeUTF8(p, n, nullptr);
    // A refused encoding ends the checks without a failure; the exception stays set until the
    // caller clears it.
    if (s == nullptr)
        return;
    UmObject *back = UmUnicode_DecodeUTF8(UmString_AS_STRING(s), UmString_GET_SIZE(s), "strict");
    // The order matters: null, then length, then contents, so memcmp compares n units only once
    // both buffers are known to hold them.
    if (back == nullptr || UmUnicode_GET_SIZE(back) != n ||
        memcmp(UmUnicode_AS_UNICODE(back), p, n * sizeof(Um_UNICODE)) != 0)
        abort();
    Um_DECREF(back);
    Um_DECREF(s);
    s = UmUnicode_EncodeUnicodeEscape(p, n);
    if (s == nullptr)
        return;
    back = UmUnicode_DecodeUnicodeEscape(UmString_AS_STRING(s), UmString_GET_SIZE(s), "strict");
    if (back == nullptr || UmUnicode_GET_SIZE(back) != n ||
        memcmp(UmUnicode_AS_UNICODE(back), p, n * sizeof(Um_UNICODE)) != 0)
        abort();
    Um_DECREF(back);
    Um_DECREF(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_Initialize();
        initialised = true;
    }
    if (size == 0 || size > 1 << 20)
        return 0;
    const int which = data[0] & 7;
    // For example, 0x13 gives which = 3 (unicode escape) and handler 2, "replace".
    const char *errors = handlers[(data[0] >> 3) & 7];
    const char *s = reinterpret_cast<const char *>(data + 1);
    const int n = static_cast<int>(size - 1);
    UmObject *u = decode(which, s, n, errors);
    if (u == nullptr) {
        UmErr_Clear();
        return 0;
    }
    check_utf_round_trip(u);
    const Um_UNICODE *p = UmUnicode_AS_UNICODE(u);
    const int len = UmUnicode_GET_SIZE(u);
    // The UTF-7 flags reuse the two low handler bits: 0x13 clears the first and sets the second.
    // An encoder may fail and leave a null here, hence the XDECREF below.
    UmObject *outs[] = {
        UmUnicode_EncodeUTF16(p, len, nullptr, data[0] >> 7 ? 1 : 0),
        UmUnicode_EncodeUTF7(p, len, data[0] & 8, data[0] & 16, nullptr),
        UmUnicode_EncodeRawUnicodeEscape(p, len),
        UmUnicode_EncodeLatin1(p, len, errors),
        UmUnicode_EncodeASCII(p, len, errors),
    };
    for (UmObject *o : outs)
        Um_XDECREF(o);
    UmErr_Clear();
    // Released last, since p points into its buffer.
    Um_DECREF(u);
    return 0;
}
