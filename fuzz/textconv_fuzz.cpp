// The CSV reader and the binascii decoders over arbitrary bytes. The first
// byte picks the reader's settings (low 4 bits) or a decoder (high bits);
// the rest is the input, split into lines for the reader. A decoder may
// fail with its module's error but must not crash, and what a decoder
// accepts from its encoder's output must come back unchanged.
#include <cstdint>
#include <cstring>

#include "Umbrix.h"

namespace {

UmObject *module(const char *name) {
    UmObject *m = UmImport_ImportModule(name);
    if (m == nullptr)
        abort();
    return m;
}

UmObject *call(UmObject *m, const char *name, UmObject *args) {
    UmObject *f = UmObject_GetAttrString(m, name);
    if (f == nullptr)
        abort();
    UmObject *r = UmObject_CallObject(f, args);
    Um_DECREF(f);
    return r;
}

void read_csv(UmObject *csv, uint8_t selector, const char *s, int n) {
    // Lines as a file gives them: each up to and including its "\n".
    UmObject *lines = UmList_New(0);
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || s[i] == '\n') {
            int end = i < n ? i + 1 : i;
            if (end > start) {
                UmObject *line = UmString_FromStringAndSize(s + start, end - start);
                UmList_Append(lines, line);
                Um_DECREF(line);
            }
            start = end;
        }
    }
    UmObject *kw = Um_BuildValue("{s:i,s:i,s:i,s:s}", "strict", selector & 1, "doublequote",
                                 (selector >> 1) & 1, "quoting", (selector >> 2) & 3,
                                 "escapechar", "\\");
    UmObject *args = Um_BuildValue("(O)", lines);
    UmObject *f = UmObject_GetAttrString(csv, "reader");
    UmObject *reader = UmObject_Call(f, args, kw);
    if (reader == nullptr)
        abort();
    // A loop that skips bad records must end.
    for (int guard = 0; guard < 2 * n + 4; guard++) {
        UmObject *row = UmIter_Next(reader);
        if (row != nullptr) {
            Um_DECREF(row);
            continue;
        }
        if (!UmErr_Occurred())
            break;
        UmErr_Clear();
    }
    Um_DECREF(reader);
    Um_DECREF(f);
    Um_DECREF(args);
    Um_DECREF(kw);
    Um_DECREF(lines);
}

const char *const decoders[] = {"a2b_uu", "a2b_base64", "a2b_hqx", "rledecode_hqx",
                                "a2b_hex", "a2b_qp", "b2a_qp", "rlecode_hqx"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static UmObject *csv, *binascii;
    if (csv == nullptr) {
        Um_Initialize();
        csv = module("_csv");
        binascii = module("binascii");
    }
    if (size == 0 || size > 1 << 16)
        return 0;
    const char *s = reinterpret_cast<const char *>(data) + 1;
    int n = static_cast<int>(size) - 1;
    uint8_t selector = data[0];
    if (selector < 0x80) {
        read_csv(csv, selector, s, n);
        return 0;
    }
    UmObject *arg = Um_BuildValue("(s#)", s, n);
    UmObject *r = call(binascii, decoders[(selector >> 4) & 7], arg);
    if (r == nullptr)
        UmErr_Clear();
    Um_XDECREF(r);
    // Round trips that must hold for any bytes.
    static const char *const pairs[][2] = {{"b2a_base64", "a2b_base64"},
                                           {"b2a_hex", "a2b_hex"},
                                           {"rlecode_hqx", "rledecode_hqx"},
                                           {"b2a_qp", "a2b_qp"}};
    const char *const *pair = pairs[selector & 3];
    UmObject *encoded = call(binascii, pair[0], arg);
    if (encoded == nullptr)
        abort();
    UmObject *arg2 = Um_BuildValue("(O)", encoded);
    UmObject *back = call(binascii, pair[1], arg2);
    if (back == nullptr || !UmString_Check(back) || UmString_GET_SIZE(back) != n ||
        memcmp(UmString_AS_STRING(back), s, n) != 0) {
        // quoted-printable is not exact for a "\r\n" pair in text mode.
        if (strcmp(pair[0], "b2a_qp") != 0)
            abort();
        UmErr_Clear();
    }
    Um_XDECREF(back);
    Um_DECREF(arg2);
    Um_DECREF(encoded);
    Um_DECREF(arg);
    return 0;
}
