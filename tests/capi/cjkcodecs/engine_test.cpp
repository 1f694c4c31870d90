// The engine with codec records of the test's own: codecs that report more
// bad units than remain, that report table faults or unknown codes, and that
// leave more units unconsumed than a stream can keep.
#include "cjk_support.h"
#include "graminit.h"

namespace {

// Non-ASCII input is "5 bad units", however few remain; ASCII is copied.
int overreport_encode(MultibyteCodecState *, const void *, const Um_UNICODE **inbuf, int inleft,
                      unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_each(c, [](unsigned) { return 5; });
}

int overreport_decode(MultibyteCodecState *, const void *, const unsigned char **inbuf, int inleft,
                      Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_each(c, [](unsigned) { return 5; });
}

// The result code held by `config` at the first non-ASCII unit or byte.
int code_encode(MultibyteCodecState *, const void *config, const Um_UNICODE **inbuf, int inleft,
                unsigned char **outbuf, int outleft, int) {
    EncodeCursor c(inbuf, inleft, outbuf, outleft);
    return encode_each(c, [&](unsigned) { return static_cast<int>(reinterpret_cast<intptr_t>(config)); });
}

int code_decode(MultibyteCodecState *, const void *config, const unsigned char **inbuf, int inleft,
                Um_UNICODE **outbuf, int outleft) {
    DecodeCursor c(inbuf, inleft, outbuf, outleft);
    return decode_each(c, [&](unsigned) { return static_cast<int>(reinterpret_cast<intptr_t>(config)); });
}

const MultibyteCodecDef overreport = {"overreport", nullptr, nullptr, overreport_encode, nullptr,
                                      nullptr, overreport_decode, nullptr, nullptr};
const MultibyteCodecDef internal = {"internal", reinterpret_cast<const void *>(CODEC_INTERNAL_ERROR),
                                    nullptr, code_encode, nullptr, nullptr, code_decode, nullptr,
                                    nullptr};
const MultibyteCodecDef unknown = {"unknown", reinterpret_cast<const void *>(-7), nullptr,
                                   code_encode, nullptr, nullptr, code_decode, nullptr, nullptr};
// Non-ASCII input is an incomplete sequence to the end.
const MultibyteCodecDef unfinished = {"unfinished",
                                      reinterpret_cast<const void *>(CODEC_INCOMPLETE), nullptr,
                                      code_encode, nullptr, nullptr, code_decode, nullptr, nullptr};

UmObject *make_codec(const MultibyteCodecDef &def) {
    UmRef mod(UmImport_ImportModule("_multibytecodec"));
    EXPECT_TRUE(mod) << um_take_error();
    UmRef record(cjk_wrap(&def, cjk_codec_record_tag));
    UmRef create(UmObject_GetAttrString(mod.get(), "__create_codec"));
    return UmObject_CallFunctionObjArgs(create.get(), record.get(), nullptr);
}

std::string text(const std::optional<Units> &u) { return u ? std::string(u->begin(), u->end()) : "<error>"; }

// Runs `source` with `codec` bound in a fresh namespace and gives the str of
// its variable `result`, or the error.
std::string run(UmObject *codec, const char *source) {
    UmRef globals(UmDict_New());
    UmDict_SetItemString(globals.get(), "__builtins__", UmEval_GetBuiltins());
    UmDict_SetItemString(globals.get(), "codec", codec);
    UmRef r(UmRun_String(source, file_input, globals.get(), globals.get()));
    if (!r)
        return um_take_error();
    UmObject *result = UmDict_GetItemString(globals.get(), "result");
    if (result == nullptr)
        return "<no result>";
    UmRef s(UmObject_Str(result));
    return s ? std::string(UmString_AS_STRING(s.get())) : um_take_error();
}

// An error length past the end of the input is cut to what is left: the
// schemes resume at the end, the exception covers the units there are.
TEST(CjkEngine, ErrorLengthsAreClampedToTheInput) {
    UmRef codec(make_codec(overreport));
    ASSERT_TRUE(codec) << um_take_error();
    EXPECT_EQ(run(codec.get(), "result = repr(codec.decode('ab\\x81', 'replace'))"), "(u'ab\\ufffd', 3)");
    EXPECT_EQ(run(codec.get(), "result = repr(codec.decode('ab\\x81\\x82', 'ignore'))"), "(u'ab', 4)");
    EXPECT_EQ(run(codec.get(), "try:\n    codec.decode('ab\\x81')\n"
                               "except UnicodeDecodeError, e:\n    result = (e.start, e.end)\n"),
              "(2, 3)");
    EXPECT_EQ(run(codec.get(), "result = repr(codec.encode(u'ab\\u4e00', 'replace'))"), "('ab?', 3)");
    EXPECT_EQ(run(codec.get(), "try:\n    codec.encode(u'a\\u4e00\\u4e01')\n"
                               "except UnicodeEncodeError, e:\n    result = (e.start, e.end)\n"),
              "(1, 3)");
    // A stream keeps no negative tail: the bad bytes at the end are gone.
    EXPECT_EQ(run(codec.get(), "class S:\n    def read(self, n=-1):\n        return 'a\\x81'\n"
                               "result = repr(codec.StreamReader(S(), 'replace').read())\n"),
              "u'a\\ufffd'");
    EXPECT_EQ(run(codec.get(), "class S:\n    data = ['a\\x81', '']\n"
                               "    def read(self, n=-1):\n        return self.data.pop(0)\n"
                               "r = codec.StreamReader(S(), 'ignore')\n"
                               "result = repr((r.read(2), r.read(2)))\n"),
              "(u'a', u'')");
}

TEST(CjkEngine, TableFaultsAndUnknownCodes) {
    UmRef bad_tables(make_codec(internal)), odd(make_codec(unknown));
    ASSERT_TRUE(bad_tables && odd) << um_take_error();
    for (const char *scheme : {"strict", "replace"}) {
        std::string dec = std::string("codec.decode('\\x81', '") + scheme + "')";
        std::string enc = std::string("codec.encode(u'\\u4e00', '") + scheme + "')";
        EXPECT_EQ(run(bad_tables.get(), dec.c_str()), "RuntimeError: internal codec error");
        EXPECT_EQ(run(bad_tables.get(), enc.c_str()), "RuntimeError: internal codec error");
        EXPECT_EQ(run(odd.get(), dec.c_str()), "RuntimeError: unknown runtime error");
        EXPECT_EQ(run(odd.get(), enc.c_str()), "RuntimeError: unknown runtime error");
    }
}

// A writer keeps at most two unconsumed units, a reader at most 32 bytes
// (the stream below gives 5 bytes a read whatever is asked, so the second
// read goes on until the tail no longer fits).
TEST(CjkEngine, PendingBufferOverflow) {
    UmRef codec(make_codec(unfinished));
    ASSERT_TRUE(codec) << um_take_error();
    EXPECT_EQ(run(codec.get(), "class S:\n    def write(self, s):\n        pass\n"
                               "w = codec.StreamWriter(S())\nw.write(u'a\\u4e00\\u4e00')\n"
                               "w.write(u'\\u4e00\\u4e00\\u4e00')\n"),
              "RuntimeError: pending buffer overflow");
    EXPECT_EQ(run(codec.get(), "class S:\n    def read(self, n=-1):\n        return 'a\\x81\\x82\\x83\\x84'\n"
                               "r = codec.StreamReader(S())\nr.read(5)\nresult = repr(r.read(5))\n"),
              "RuntimeError: pending buffer overflow");
}

// Codec functions leave no error set: after a successful conversion with
// "replace" nothing is pending (the gb18030 encoder's lone surrogates).
TEST(CjkEngine, NoErrorLeftAfterReplace) {
    CjkCodec gb18030("_codecs_cn", "gb18030");
    EXPECT_EQ(gb18030.encode(u"a\xd800" u"b", "replace"), std::optional<Bytes>("a?b"));
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(gb18030.encode(u"a\xdc00", "ignore"), std::optional<Bytes>("a"));
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(text(gb18030.decode("\x81\x30\xff\x30", "replace")), text(Units(u"\xfffd")));
}

}  // namespace
