// The _codecs module: the codec registry for scripts, and one thin wrapper
// per built-in codec, on which the encodings package of the script library
// builds its codec classes.
//
// The module keeps no state: the registry lives in the interpreter state.
// Decoders return (unicode, bytes consumed); encoders coerce their argument
// to unicode and return (str, code units taken).
#define UM_SOURCE_FILE "Modules/_codecsmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <string.h>

namespace {

// (result, length) as a new tuple; takes over result (null passes the
// coder's failure on).
UmObject *codec_tuple(UmObject *result, int length) {
    if (result == nullptr)
        return nullptr;
    // The O format takes a reference of its own for the tuple, so the one handed in is dropped
    // afterwards, whether or not the tuple could be built.
    UmObject *t = Um_BuildValue("(Oi)", result, length);
    Um_DECREF(result);
    return t;
}

// Coerces obj to unicode and runs the encoder over its code units; the
// result is paired with the number of units.
template <typename Encoder>
UmObject *encode_units(UmObject *obj, Encoder encode) {
    // The reference has to outlive the encoder call, which reads straight from the object's
    // buffer. An argument that is no unicode object yet is converted here, and a failed conversion
    // leaves its exception set.
    UmRef u(UmUnicode_FromObject(obj));
    if (!u)
        return nullptr;
    // The size counts input units, not output bytes: three units that encode to six bytes of UTF-8
    // give a tuple ending in 3.
    int size = UmUnicode_GET_SIZE(u.get());
    return codec_tuple(encode(UmUnicode_AS_UNICODE(u.get()), size), size);
}

// ---------------------------------------------------------------------------
// The registry

const char register_doc[] =
    "register(search_function)\n"
    "\n"
    "Register a codec search function. Search functions are expected to take\n"
    "one argument, the encoding name in all lower case letters, and return\n"
    "a tuple of functions (encoder, decoder, stream_reader, stream_writer).";

UmObject *codec_register(UmObject *, UmObject *args) {
    UmObject *search_function;
    if (!UmArg_ParseTuple(args, "O:register", &search_function))
        return nullptr;
    // The registry reports failure by a nonzero status with the exception already set, so
    // returning null is enough.
    if (UmCodec_Register(search_function) != 0)
        return nullptr;
    Um_RETURN_NONE;
}

const char lookup_doc[] =
    "lookup(encoding) -> (encoder, decoder, stream_reader, stream_writer)\n"
    "\n"
    "Looks up a codec tuple in the Umbrix codec registry and returns\n"
    "a tuple of functions.";

UmObject *codec_lookup(UmObject *, UmObject *args) {
    const char *encoding;
    if (!UmArg_ParseTuple(args, "s:lookup", &encoding))
        return nullptr;
    // The registry's answer goes back unchanged, including null when the lookup raised.
    return _UmCodec_Lookup(encoding);
}

const char encode_doc[] =
    "encode(obj, [encoding[,errors]]) -> object\n"
    "\n"
    "Encodes obj using the codec registered for encoding. encoding defaults\n"
    "to the default encoding. errors may be given to set a different error\n"
    "handling scheme. Default is 'strict' meaning that encoding errors raise\n"
    "a ValueError. Other possible values are 'ignore', 'replace' and\n"
    "'xmlcharrefreplace' as well as any other name registered with\n"
    "codecs.register_error that can handle ValueErrors.";

UmObject *codec_encode(UmObject *, UmObject *args) {
    UmObject *v;
    // Both names are optional and stay null when left out. A null errors is passed on as it is,
    // whereas a null encoding is replaced below before the registry is asked.
    const char *encoding = nullptr, *errors = nullptr;
    if (!UmArg_ParseTuple(args, "O|ss:encode", &v, &encoding, &errors))
        return nullptr;
    if (encoding == nullptr)
        encoding = UmUnicode_GetDefaultEncoding();
    return UmCodec_Encode(v, encoding, errors);
}

const char decode_doc[] =
    "decode(obj, [encoding[,errors]]) -> object\n"
    "\n"
    "Decodes obj using the codec registered for encoding. encoding defaults\n"
    "to the default encoding. errors may be given to set a different error\n"
    "handling scheme. Default is 'strict' meaning that encoding errors raise\n"
    "a ValueError. Other possible values are 'ignore' and 'replace'\n"
    "as well as any other name registerd with codecs.register_error that is\n"
    "able to handle ValueErrors.";

UmObject *codec_decode(UmObject *, UmObject *args) {
    UmObject *v;
    const char *encoding = nullptr, *errors = nullptr;
    if (!UmArg_ParseTuple(args, "O|ss:decode", &v, &encoding, &errors))
        return nullptr;
    // The default is read at the time of the call, so a later change of the default encoding
    // affects the next call without any set-up here.
    if (encoding == nullptr)
        encoding = UmUnicode_GetDefaultEncoding();
    return UmCodec_Decode(v, encoding, errors);
}

const char register_error_doc[] =
    "register_error(errors, handler)\n"
    "\n"
    "Register the specified error handler under the name\n"
    "errors. handler must be a callable object, that\n"
    "will be called with an exception instance containing\n"
    "information about the location of the encoding/decoding\n"
    "error and must return a (replacement, new position) tuple.";

UmObject *register_error(UmObject *, UmObject *args) {
    const char *name;
    UmObject *handler;
    if (!UmArg_ParseTuple(args, "sO:register_error", &name, &handler))
        return nullptr;
    // The handler is filed under the name that scripts later pass as the errors argument of a
    // codec; lookup_error below finds it by the same name.
    if (UmCodec_RegisterError(name, handler) != 0)
        return nullptr;
    Um_RETURN_NONE;
}

const char lookup_error_doc[] =
    "lookup_error(errors) -> handler\n"
    "\n"
    "Return the error handler for the specified error handling name\n"
    "or raise a LookupError, if no handler exists under this name.";

UmObject *lookup_error(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:lookup_error", &name))
        return nullptr;
    return UmCodec_LookupError(name);
}

// ---------------------------------------------------------------------------
// Decoders

UmObject *escape_decode(UmObject *, UmObject *args) {
    const char *data;
    int size;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, "s#|z:escape_decode", &data, &size, &errors))
        return nullptr;
    // The whole input counts as consumed: this decoder has no way to leave an unfinished escape
    // for a following call, unlike the stateful UTF-8 and UTF-16 decoders.
    return codec_tuple(UmString_DecodeEscape(data, size, errors, 0, nullptr), size);
}

UmObject *unicode_internal_decode(UmObject *, UmObject *args) {
    UmObject *obj;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, "O|z:unicode_internal_decode", &obj, &errors))
        return nullptr;
    // A unicode object is its own decoding and is returned without a copy. codec_tuple gives up
    // one reference to its result, and obj is borrowed from args, hence the extra reference. The
    // count on this path is in code units, while the buffer path below counts bytes: two units
    // give 2 here, and the same text as four bytes gives 4 there.
    if (UmUnicode_Check(obj)) {
        Um_INCREF(obj);
        return codec_tuple(obj, UmUnicode_GET_SIZE(obj));
    }
    const void *data;
    int size;
    if (UmObject_AsReadBuffer(obj, &data, &size) != 0)
        return nullptr;
    // The bytes are code units as held in memory; a trailing odd byte is
    // no unit and goes to the error handler, not silently away.
    return codec_tuple(
        _UmUnicode_DecodeUnicodeInternal(static_cast<const char *>(data), size, errors), size);
}

UmObject *utf_7_decode(UmObject *, UmObject *args) {
    const char *data;
    int size;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, "t#|z:utf_7_decode", &data, &size, &errors))
        return nullptr;
    return codec_tuple(UmUnicode_DecodeUTF7(data, size, errors), size);
}

UmObject *utf_8_decode(UmObject *, UmObject *args) {
    const char *data;
    int size;
    const char *errors = nullptr;
    int final = 0;
    if (!UmArg_ParseTuple(args, "t#|zi:utf_8_decode", &data, &size, &errors, &final))
        return nullptr;
    // Unless this is the final piece an incomplete sequence at the end is
    // left for the next call.
    int consumed = size;
    // A null pointer tells the decoder that nothing may be held back, and consumed then keeps the
    // full size. Otherwise the decoder lowers it: for the letter a followed by the first two bytes
    // of a three-byte sequence it becomes 1, and the caller must present the other two bytes again
    // with the next piece.
    UmObject *u = UmUnicode_DecodeUTF8Stateful(data, size, errors, final ? nullptr : &consumed);
    return codec_tuple(u, consumed);
}

// The UTF-16 decoders with a fixed byte order (0: a byte-order mark
// decides); the byte order after decoding is stored in *byteorder.
UmObject *utf_16_decode_with(UmObject *args, const char *format, int byteorder) {
    // The format must describe two values for the data, then errors and final, in that order,
    // since the four addresses below are fixed; the text after its colon is the function name for
    // error messages.
    const char *data;
    int size;
    const char *errors = nullptr;
    int final = 0;
    if (!UmArg_ParseTuple(args, format, &data, &size, &errors, &final))
        return nullptr;
    // byteorder is this function's own copy. The decoder may change it when it meets a byte-order
    // mark, but the new value is dropped on return; a caller that needs it for the next piece uses
    // utf_16_ex_decode.
    int consumed = size;
    UmObject *u = UmUnicode_DecodeUTF16Stateful(data, size, errors, &byteorder,
                                                final ? nullptr : &consumed);
    return codec_tuple(u, consumed);
}

UmObject *utf_16_decode(UmObject *, UmObject *args) {
    return utf_16_decode_with(args, "t#|zi:utf_16_decode", 0);
}

UmObject *utf_16_le_decode(UmObject *, UmObject *args) {
    // Minus one stands for little-endian and one for big-endian, here and in the encoders further
    // down.
    return utf_16_decode_with(args, "t#|zi:utf_16_le_decode", -1);
}

UmObject *utf_16_be_decode(UmObject *, UmObject *args) {
    return utf_16_decode_with(args, "t#|zi:utf_16_be_decode", 1);
}

// (unicode, consumed, byte order found): the byte order a later piece of
// the same stream is to be decoded with.
UmObject *utf_16_ex_decode(UmObject *, UmObject *args) {
    const char *data;
    int size;
    const char *errors = nullptr;
    int byteorder = 0;
    int final = 0;
    // The byte order comes before final in the argument list, so a third positional argument means
    // something else here than in utf_16_decode. A stream starts with 0 and feeds the third item
    // of one result into the next call.
    if (!UmArg_ParseTuple(args, "t#|zii:utf_16_ex_decode", &data, &size, &errors, &byteorder,
                          &final))
        return nullptr;
    int consumed = size;
    UmObject *u = UmUnicode_DecodeUTF16Stateful(data, size, errors, &byteorder,
                                                final ? nullptr : &consumed);
    // codec_tuple builds pairs, so this function repeats its work for three items: pass a failure
    // on, build the tuple, then drop its own reference.
    if (u == nullptr)
        return nullptr;
    UmObject *t = Um_BuildValue("(Oii)", u, consumed, byteorder);
    Um_DECREF(u);
    return t;
}

// Decoders of the form (bytes, length, errors) -> unicode.
using SimpleDecoder = UmObject *(*)(const char *, int, const char *);

// Serves the decoders that keep no state between calls: the whole input is reported as consumed.
// The format has to yield the data, its size and errors, and carries the script-visible name for
// error messages.
UmObject *simple_decode(UmObject *args, const char *format, SimpleDecoder decode) {
    const char *data;
    int size;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, format, &data, &size, &errors))
        return nullptr;
    return codec_tuple(decode(data, size, errors), size);
}

UmObject *unicode_escape_decode(UmObject *, UmObject *args) {
    return simple_decode(args, "t#|z:unicode_escape_decode", UmUnicode_DecodeUnicodeEscape);
}

UmObject *raw_unicode_escape_decode(UmObject *, UmObject *args) {
    return simple_decode(args, "t#|z:raw_unicode_escape_decode",
                         UmUnicode_DecodeRawUnicodeEscape);
}

UmObject *latin_1_decode(UmObject *, UmObject *args) {
    return simple_decode(args, "t#|z:latin_1_decode", UmUnicode_DecodeLatin1);
}

UmObject *ascii_decode(UmObject *, UmObject *args) {
    return simple_decode(args, "t#|z:ascii_decode", UmUnicode_DecodeASCII);
}

UmObject *charmap_decode(UmObject *, UmObject *args) {
    const char *data;
    int size;
    const char *errors = nullptr;
    UmObject *mapping = nullptr;
    if (!UmArg_ParseTuple(args, "t#|zO:charmap_decode", &data, &size, &errors, &mapping))
        return nullptr;
    // None and an omitted mapping are made the same, a null pointer, and what a missing mapping
    // means is left to the decoder. Note the order: scripts give errors before mapping, the
    // decoder takes mapping before errors.
    if (mapping == Um_None)
        mapping = nullptr;
    return codec_tuple(UmUnicode_DecodeCharmap(data, size, mapping, errors), size);
}

// ---------------------------------------------------------------------------
// Encoders

UmObject *escape_encode(UmObject *, UmObject *args) {
    UmObject *str;
    const char *errors = nullptr;
    // The type given with O! limits the argument to str, so the string macros below may be used on
    // it and on its repr without a check.
    if (!UmArg_ParseTuple(args, "O!|z:escape_encode", &UmString_Type, &str, &errors))
        return nullptr;
    UmRef repr(UmString_Repr(str, 0));
    if (!repr)
        return nullptr;
    // The repr without its enclosing quotes.
    int size = UmString_GET_SIZE(repr.get()) - 2;
    if (size < 0)
        size = 0;
    // The copy starts one past the opening quote and stops before the closing one. For a str of a
    // letter and a newline the repr has five characters, so size is 3. That escaped length is also
    // the count in the tuple, not the two bytes of the argument.
    UmObject *v = UmString_FromStringAndSize(UmString_AS_STRING(repr.get()) + 1, size);
    return codec_tuple(v, size);
}

// Shared by the two encoders that copy a buffer as it stands. They differ in the format alone,
// which selects the kind of buffer access; errors is parsed so that the signature matches the
// other codecs, and has no effect.
UmObject *buffer_copy(UmObject *args, const char *format) {
    const char *data;
    int size;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, format, &data, &size, &errors))
        return nullptr;
    return codec_tuple(UmString_FromStringAndSize(data, size), size);
}

UmObject *readbuffer_encode(UmObject *, UmObject *args) {
    return buffer_copy(args, "s#|z:readbuffer_encode");
}

UmObject *charbuffer_encode(UmObject *, UmObject *args) {
    return buffer_copy(args, "t#|z:charbuffer_encode");
}

UmObject *unicode_internal_encode(UmObject *, UmObject *args) {
    UmObject *obj;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, "O|z:unicode_internal_encode", &obj, &errors))
        return nullptr;
    if (UmUnicode_Check(obj)) {
        int units = UmUnicode_GET_SIZE(obj);
        // A unit takes two bytes, and the byte count must fit an int. The largest length let
        // through is 1073741823 units, which makes 2147483646 bytes; one unit more would overflow
        // the multiplication below.
        if (units > INT_MAX / 2)
            return UmErr_NoMemory();
        // The count returned is in bytes on both paths, so three units give a six-byte str and the
        // number 6. This differs from the encoders built on encode_units, which count units.
        return codec_tuple(UmString_FromStringAndSize(UmUnicode_AS_DATA(obj), units * 2),
                           units * 2);
    }
    const void *data;
    int size;
    if (UmObject_AsReadBuffer(obj, &data, &size) != 0)
        return nullptr;
    return codec_tuple(UmString_FromStringAndSize(static_cast<const char *>(data), size), size);
}

UmObject *utf_7_encode(UmObject *, UmObject *args) {
    UmObject *obj;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, "O|z:utf_7_encode", &obj, &errors))
        return nullptr;
    // Capturing by reference is fine because encode_units calls the lambda before it returns;
    // errors points into the arguments, which the caller keeps alive until then.
    return encode_units(obj, [&](const Um_UNICODE *u, int n) {
        return UmUnicode_EncodeUTF7(u, n, 0, 0, errors);
    });
}

UmObject *utf_8_encode(UmObject *, UmObject *args) {
    UmObject *obj;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, "O|z:utf_8_encode", &obj, &errors))
        return nullptr;
    return encode_units(obj, [&](const Um_UNICODE *u, int n) {
        return UmUnicode_EncodeUTF8(u, n, errors);
    });
}

UmObject *utf_16_encode(UmObject *, UmObject *args) {
    UmObject *obj;
    const char *errors = nullptr;
    // Scripts may choose the byte order here, and 0 applies when they do not. The two variants
    // below fix it instead and accept no such argument.
    int byteorder = 0;
    if (!UmArg_ParseTuple(args, "O|zi:utf_16_encode", &obj, &errors, &byteorder))
        return nullptr;
    return encode_units(obj, [&](const Um_UNICODE *u, int n) {
        return UmUnicode_EncodeUTF16(u, n, errors, byteorder);
    });
}

UmObject *utf_16_encode_with(UmObject *args, const char *format, int byteorder) {
    UmObject *obj;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, format, &obj, &errors))
        return nullptr;
    return encode_units(obj, [&](const Um_UNICODE *u, int n) {
        return UmUnicode_EncodeUTF16(u, n, errors, byteorder);
    });
}

UmObject *utf_16_le_encode(UmObject *, UmObject *args) {
    return utf_16_encode_with(args, "O|z:utf_16_le_encode", -1);
}

UmObject *utf_16_be_encode(UmObject *, UmObject *args) {
    return utf_16_encode_with(args, "O|z:utf_16_be_encode", 1);
}

// Encoders of the form (units, length) -> str, which take no error scheme.
using EscapeEncoder = UmObject *(*)(const Um_UNICODE *, int);

// errors is parsed to keep the calling convention shared by the codecs and is then ignored, as the
// encoder type has no parameter for it. That is also why the function pointer can go to
// encode_units directly, without a lambda.
UmObject *escape_encode_with(UmObject *args, const char *format, EscapeEncoder encode) {
    UmObject *obj;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, format, &obj, &errors))
        return nullptr;
    return encode_units(obj, encode);
}

UmObject *unicode_escape_encode(UmObject *, UmObject *args) {
    return escape_encode_with(args, "O|z:unicode_escape_encode", UmUnicode_EncodeUnicodeEscape);
}

UmObject *raw_unicode_escape_encode(UmObject *, UmObject *args) {
    return escape_encode_with(args, "O|z:raw_unicode_escape_encode",
                              UmUnicode_EncodeRawUnicodeEscape);
}

// Encoders of the form (units, length, errors) -> str.
using SimpleEncoder = UmObject *(*)(const Um_UNICODE *, int, const char *);

UmObject *simple_encode(UmObject *args, const char *format, SimpleEncoder encode) {
    UmObject *obj;
    const char *errors = nullptr;
    if (!UmArg_ParseTuple(args, format, &obj, &errors))
        return nullptr;
    // The lambda adds errors to the two arguments that encode_units supplies, which fits a
    // three-argument encoder to its interface.
    return encode_units(obj, [&](const Um_UNICODE *u, int n) { return encode(u, n, errors); });
}

UmObject *latin_1_encode(UmObject *, UmObject *args) {
    return simple_encode(args, "O|z:latin_1_encode", UmUnicode_EncodeLatin1);
}

UmObject *ascii_encode(UmObject *, UmObject *args) {
    return simple_encode(args, "O|z:ascii_encode", UmUnicode_EncodeASCII);
}

UmObject *charmap_encode(UmObject *, UmObject *args) {
    UmObject *obj;
    const char *errors = nullptr;
    UmObject *mapping = nullptr;
    if (!UmArg_ParseTuple(args, "O|zO:charmap_encode", &obj, &errors, &mapping))
        return nullptr;
    // As in charmap_decode, None counts as no mapping, which lets a script name the argument
    // without providing a table.
    if (mapping == Um_None)
        mapping = nullptr;
    return encode_units(obj, [&](const Um_UNICODE *u, int n) {
        return UmUnicode_EncodeCharmap(u, n, mapping, errors);
    });
}

// The script name is spelled from the function's own name, so renaming one of these functions also
// renames what the encodings package has to call. Functions with a doc string, or with a different
// script name such as codec_register, are written out in the table.
#define CODEC_FUNCTION(name) {#name, UmCFunction_CAST(name), METH_VARARGS, nullptr}

UmMethodDef codecs_methods[] = {
    {"register", UmCFunction_CAST(codec_register), METH_VARARGS, register_doc},
    {"lookup", UmCFunction_CAST(codec_lookup), METH_VARARGS, lookup_doc},
    {"encode", UmCFunction_CAST(codec_encode), METH_VARARGS, encode_doc},
    {"decode", UmCFunction_CAST(codec_decode), METH_VARARGS, decode_doc},
    CODEC_FUNCTION(escape_encode),
    CODEC_FUNCTION(escape_decode),
    CODEC_FUNCTION(utf_8_encode),
    CODEC_FUNCTION(utf_8_decode),
    CODEC_FUNCTION(utf_7_encode),
    CODEC_FUNCTION(utf_7_decode),
    CODEC_FUNCTION(utf_16_encode),
    CODEC_FUNCTION(utf_16_le_encode),
    CODEC_FUNCTION(utf_16_be_encode),
    CODEC_FUNCTION(utf_16_decode),
    CODEC_FUNCTION(utf_16_le_decode),
    CODEC_FUNCTION(utf_16_be_decode),
    CODEC_FUNCTION(utf_16_ex_decode),
    CODEC_FUNCTION(unicode_escape_encode),
    CODEC_FUNCTION(unicode_escape_decode),
    CODEC_FUNCTION(unicode_internal_encode),
    CODEC_FUNCTION(unicode_internal_decode),
    CODEC_FUNCTION(raw_unicode_escape_encode),
    CODEC_FUNCTION(raw_unicode_escape_decode),
    CODEC_FUNCTION(latin_1_encode),
    CODEC_FUNCTION(latin_1_decode),
    CODEC_FUNCTION(ascii_encode),
    CODEC_FUNCTION(ascii_decode),
    CODEC_FUNCTION(charmap_encode),
    CODEC_FUNCTION(charmap_decode),
    CODEC_FUNCTION(readbuffer_encode),
    CODEC_FUNCTION(charbuffer_encode),
    {"register_error", UmCFunction_CAST(register_error), METH_VARARGS, register_error_doc},
    {"lookup_error", UmCFunction_CAST(lookup_error), METH_VARARGS, lookup_error_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef CODEC_FUNCTION

}  // namespace

extern "C" void init_codecs(void) {
    // The members not named here take their default values. The method table ends with a row of
    // nulls, so it needs no length.
    static const UmModuleSpec spec = {.name = "_codecs", .methods = codecs_methods};
    _UmModule_FromSpec(spec);
}
