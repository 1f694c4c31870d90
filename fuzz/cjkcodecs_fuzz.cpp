// The CJK codecs over arbitrary input. The first byte picks the codec and
// the error scheme; the rest is decoded one-shot and through a stream
// reader fed in pieces, and, taken as 16-bit units, encoded one-shot and
// through a stream writer. A text that decodes strictly must encode again
// and decode to itself; the stream reader must agree with the one-shot
// decoder; a conversion that fails must leave an exception, one that
// succeeds none.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Umbrix.h"
#include "graminit.h"

namespace {

struct CodecName {
    const char *module, *name;
};

const CodecName codecs[] = {
    {"_codecs_cn", "gb2312"}, {"_codecs_cn", "gbk"},     {"_codecs_cn", "gb18030"},
    {"_codecs_cn", "hz"},     {"_codecs_tw", "big5"},    {"_codecs_tw", "cp950"},
    {"_codecs_hk", "big5hkscs"}, {"_codecs_kr", "euc_kr"}, {"_codecs_kr", "cp949"},
    {"_codecs_kr", "johab"},
    {"_codecs_jp", "shift_jis"}, {"_codecs_jp", "cp932"}, {"_codecs_jp", "euc_jp"},
    {"_codecs_jp", "shift_jis_2004"}, {"_codecs_jp", "euc_jis_2004"},
    {"_codecs_jp", "euc_jisx0213"}, {"_codecs_jp", "shift_jisx0213"},
    {"_codecs_iso2022", "iso2022_kr"}, {"_codecs_iso2022", "iso2022_jp"},
    {"_codecs_iso2022", "iso2022_jp_1"}, {"_codecs_iso2022", "iso2022_jp_2"},
    {"_codecs_iso2022", "iso2022_jp_2004"}, {"_codecs_iso2022", "iso2022_jp_3"},
    {"_codecs_iso2022", "iso2022_jp_ext"},
};
constexpr int kCodecs = sizeof codecs / sizeof codecs[0];
constexpr int kFirstIso2022 = 17;

// "strict" first: the checks of a strict round trip use it.
const char *const schemes[] = {"strict", "ignore", "replace", "fuzz.back", "fuzz.skip",
                               "xmlcharrefreplace", "backslashreplace", "fuzz.text"};

UmObject *codec_objects[kCodecs];
UmObject *helpers;  // the namespace of the script below

// Handlers that resume from the end (a negative position), past the error
// or after a replacement to encode, and a stream
// that hands out its data in pieces of the sizes given.
const char kHelpers[] =
    "import _codecs\n"
    "def back(exc):\n"
    "    n = len(exc.object)\n"
    "    return (u'', exc.end < n and exc.end - n or n)\n"
    "def skip(exc):\n"
    "    return (u'<>', min(exc.end + 1, len(exc.object)))\n"
    "def text(exc):\n"
    "    return (u'x\\u4e00', exc.end)\n"
    "_codecs.register_error('fuzz.back', back)\n"
    "_codecs.register_error('fuzz.skip', skip)\n"
    "_codecs.register_error('fuzz.text', text)\n"
    "class Pieces:\n"
    "    def __init__(self, data, sizes):\n"
    "        self.data, self.sizes, self.out = data, sizes, []\n"
    "    def read(self, size=-1):\n"
    "        n = self.sizes and self.sizes.pop(0) or len(self.data)\n"
    "        piece, self.data = self.data[:n], self.data[n:]\n"
    "        return piece\n"
    "    def write(self, s):\n"
    "        self.out.append(s)\n"
    "def read_all(codec, data, sizes, errors):\n"
    "    r = codec.StreamReader(Pieces(data, sizes), errors)\n"
    "    parts = []\n"
    "    while 1:\n"
    "        p = r.read(7)\n"
    "        if not p:\n"
    "            return u''.join(parts)\n"
    "        parts.append(p)\n"
    "def write_all(codec, text, cut, errors):\n"
    "    s = Pieces('', [])\n"
    "    w = codec.StreamWriter(s, errors)\n"
    "    w.write(text[:cut])\n"
    "    w.writelines([text[cut:]])\n"
    "    w.reset()\n"
    "    return ''.join(s.out)\n";

void init() {
    Um_Initialize();
    for (int i = 0; i < kCodecs; i++) {
        UmObject *mod = UmImport_ImportModule(codecs[i].module);
        codec_objects[i] = mod ? UmObject_CallMethod(mod, const_cast<char *>("getcodec"),
                                                     const_cast<char *>("s"), codecs[i].name)
                               : nullptr;
        if (codec_objects[i] == nullptr)
            abort();
    }
    helpers = UmDict_New();
    UmDict_SetItemString(helpers, "__builtins__", UmEval_GetBuiltins());
    UmObject *r = UmRun_String(kHelpers, file_input, helpers, helpers);
    if (r == nullptr)
        abort();
    Um_DECREF(r);
}

// The result of a call, checked against the error indicator.
UmObject *checked(UmObject *r) {
    if ((r == nullptr) != (UmErr_Occurred() != nullptr))
        abort();
    UmErr_Clear();
    return r;
}

UmObject *call(UmObject *codec, const char *method, UmObject *arg, const char *errors) {
    return checked(UmObject_CallMethod(codec, const_cast<char *>(method), const_cast<char *>("Os"),
                                       arg, errors));
}

bool same_text(UmObject *a, UmObject *b) {
    return UmUnicode_GET_SIZE(a) == UmUnicode_GET_SIZE(b) &&
           memcmp(UmUnicode_AS_UNICODE(a), UmUnicode_AS_UNICODE(b),
                  UmUnicode_GET_SIZE(a) * sizeof(Um_UNICODE)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        init();
        initialised = true;
    }
    if (size < 2 || size > 4096)
        return 0;
    UmObject *codec = codec_objects[data[0] % kCodecs];
    int scheme = (data[0] / kCodecs) % 8;
    const char *errors = schemes[scheme];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    int n = static_cast<int>(size - 1);

    UmObject *input = UmString_FromStringAndSize(bytes, n);
    UmObject *decoded = call(codec, "decode", input, errors);
    if (decoded != nullptr && scheme == 0) {
        // A strictly decoded text encodes, and decodes back to itself. The
        // ISO-2022 decoders pass an unknown escape through: its bytes may
        // be characters that no set has, and an ESC written back as text
        // runs into the escapes that follow it.
        UmObject *text = UmTuple_GET_ITEM(decoded, 0);
        bool iso2022 = data[0] % kCodecs >= kFirstIso2022;
        UmObject *encoded = call(codec, "encode", text, "strict");
        if (encoded == nullptr && !iso2022)
            abort();
        bool escapes = false;
        for (int i = 0; i < UmUnicode_GET_SIZE(text); i++)
            escapes |= UmUnicode_AS_UNICODE(text)[i] == 0x1B;
        if (encoded != nullptr && !(iso2022 && escapes)) {
            UmObject *again = call(codec, "decode", UmTuple_GET_ITEM(encoded, 0), "strict");
            if (again == nullptr || !same_text(UmTuple_GET_ITEM(again, 0), text))
                abort();
            Um_DECREF(again);
        }
        Um_XDECREF(encoded);
    }
    // The stream reader in pieces of the sizes in the input's first bytes.
    UmObject *sizes = UmList_New(0);
    for (int i = 0; i < 4 && i < n; i++) {
        UmObject *k = UmInt_FromLong(bytes[i] & 7);
        UmList_Append(sizes, k);
        Um_DECREF(k);
    }
    UmObject *func = UmDict_GetItemString(helpers, "read_all");
    UmObject *streamed =
        checked(UmObject_CallFunction(func, const_cast<char *>("OOOs"), codec, input, sizes, errors));
    if (decoded != nullptr && scheme == 0 && streamed != nullptr &&
        !same_text(streamed, UmTuple_GET_ITEM(decoded, 0)))
        abort();
    Um_XDECREF(streamed);
    Um_DECREF(sizes);
    Um_XDECREF(decoded);
    Um_DECREF(input);

    // The bytes as 16-bit units, encoded one-shot and through a writer.
    UmObject *units = UmUnicode_FromUnicode(nullptr, n / 2);
    memcpy(UmUnicode_AS_UNICODE(units), bytes, n / 2 * 2);
    UmObject *encoded = call(codec, "encode", units, errors);
    Um_XDECREF(encoded);
    func = UmDict_GetItemString(helpers, "write_all");
    UmObject *written = checked(
        UmObject_CallFunction(func, const_cast<char *>("OOis"), codec, units, n / 4, errors));
    Um_XDECREF(written);
    Um_DECREF(units);
    return 0;
}
