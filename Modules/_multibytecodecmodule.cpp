// The _multibytecodec module: the engine that drives the conversion
// functions of a CJK codec record (Modules/cjkcodecs.hpp) over whole
// strings and streams. It grows the output as the functions ask, applies
// the error-handling scheme at each problem they report and resumes where
// the scheme says.
//
// MultibyteCodec objects convert whole strings; MultibyteStreamReader and
// MultibyteStreamWriter objects convert incrementally over a stream,
// keeping the codec state and an incomplete sequence between calls.
#define UM_SOURCE_FILE "Modules/_multibytecodecmodule"
#include "Umbrix.h"
#include "cjkcodecs.hpp"
#include "ummodule.hpp"
#include "umref.hpp"

#include <limits.h>

#include <type_traits>

namespace {

// ---------------------------------------------------------------------------
// Error schemes

enum { ERRORS_HANDLER = 0, ERRORS_STRICT = 1, ERRORS_IGNORE = 2, ERRORS_REPLACE = 3 };

// The engine's form of an `errors` argument: one of the built-in schemes,
// or a handler from the codec registry (owned).
struct ErrorScheme {
    int kind = ERRORS_STRICT;
    UmObject *handler = nullptr;

    ErrorScheme() = default;
    ErrorScheme(const ErrorScheme &) = delete;
    ErrorScheme &operator=(const ErrorScheme &) = delete;
    ~ErrorScheme() { Um_XDECREF(handler); }

    // Reads a scheme name (null: strict). False with the lookup error.
    bool set(const char *errors) {
        Um_CLEAR(handler);
        if (errors == nullptr || strcmp(errors, "strict") == 0) {
            kind = ERRORS_STRICT;
        } else if (strcmp(errors, "ignore") == 0) {
            kind = ERRORS_IGNORE;
        } else if (strcmp(errors, "replace") == 0) {
            kind = ERRORS_REPLACE;
        } else {
            handler = UmCodec_LookupError(errors);
            if (handler == nullptr)
                return false;
            kind = ERRORS_HANDLER;
        }
        return true;
    }
};

// The reason and error length for a codec result `e` (n > 0 bad units, or
// CODEC_INCOMPLETE for all units left), with the length clamped to the
// units left. 0, or -1 with RuntimeError for the codes that are no input
// error (CODEC_OUTPUT_FULL is handled by the caller).
int classify(int e, int left, const char **reason, int *esize) {
    if (e > 0) {
        *reason = "illegal multibyte sequence";
        // A codec may report more bad units than remain.
        *esize = e < left ? e : left;
        return 0;
    }
    if (e == CODEC_INCOMPLETE) {
        *reason = "incomplete multibyte sequence";
        *esize = left;
        return 0;
    }
    UmErr_SetString(UmExc_RuntimeError,
                    e == CODEC_INTERNAL_ERROR ? "internal codec error" : "unknown runtime error");
    return -1;
}

// The setters of the exception of one run, and the complaint about a
// malformed handler result, for encoding and for decoding.
struct ErrorKind {
    int (*set_start)(UmObject *, int);
    int (*set_end)(UmObject *, int);
    int (*set_reason)(UmObject *, const char *);
    const char *bad_result;
};

const ErrorKind encode_errors = {UmUnicodeEncodeError_SetStart, UmUnicodeEncodeError_SetEnd,
                                 UmUnicodeEncodeError_SetReason,
                                 "encoding error handler must return (unicode, int) tuple"};
const ErrorKind decode_errors = {UmUnicodeDecodeError_SetStart, UmUnicodeDecodeError_SetEnd,
                                 UmUnicodeDecodeError_SetReason,
                                 "decoding error handler must return (unicode, int) tuple"};

// The part of an error step that encoding and decoding share: the run's
// exception (made by `make` at the first error, updated for later ones) is
// raised under "strict" or handed to the handler. The handler's result is
// kept in *result, its replacement text (borrowed from it) in *text and its
// position in *pos. 0, or -1 with the error set.
template <typename Make>
int apply_scheme(const ErrorScheme &errors, const ErrorKind &kind, UmObject **exception, Make make,
                 int start, int end, const char *reason, UmRef *result, UmObject **text,
                 long *pos) {
    if (*exception == nullptr) {
        *exception = make();
        if (*exception == nullptr)
            return -1;
    } else if (kind.set_start(*exception, start) < 0 || kind.set_end(*exception, end) < 0 ||
               kind.set_reason(*exception, reason) < 0) {
        return -1;
    }
    if (errors.kind == ERRORS_STRICT) {
        UmCodec_StrictErrors(*exception);
        return -1;
    }
    UmRef args(UmTuple_Pack(1, *exception));
    if (!args)
        return -1;
    result->reset(UmObject_CallObject(errors.handler, args.get()));
    UmObject *r = result->get();
    if (r == nullptr)
        return -1;
    if (!UmTuple_Check(r) || UmTuple_GET_SIZE(r) != 2 || !UmUnicode_Check(UmTuple_GET_ITEM(r, 0)) ||
        !UmInt_Check(UmTuple_GET_ITEM(r, 1))) {
        UmErr_SetString(UmExc_ValueError, kind.bad_result);
        return -1;
    }
    *text = UmTuple_GET_ITEM(r, 0);
    *pos = UmInt_AS_LONG(UmTuple_GET_ITEM(r, 1));
    return 0;
}

// The resume position for a handler's `pos` over an input of `length`
// units: negative counts from the end. -1 with IndexError when outside.
long resume_position(long pos, int length) {
    if (pos < 0)
        pos += length;
    if (pos < 0 || pos > length) {
        UmErr_Format(UmExc_IndexError, "position %ld from error handler out of bounds", pos);
        return -1;
    }
    return pos;
}

// How much to grow an output of `size` units: by half its size (with the
// lowest bit set) when full (need < 0), else by `need` or that, whichever
// is more. -1 with MemoryError when the size would pass INT_MAX.
int grown_size(int size, int need) {
    int incr = size / 2 | 1;
    if (need >= 0 && need >= size / 2)
        incr = need;
    if (incr > INT_MAX - size) {
        UmErr_NoMemory();
        return -1;
    }
    return size + incr;
}

// ---------------------------------------------------------------------------
// Encoding

// The working record of one encoding run.
struct EncodeBuffer {
    const Um_UNICODE *in_pos, *in_start, *in_end;
    unsigned char *out_pos, *out_end;
    UmObject *exception = nullptr;
    UmObject *output = nullptr;

    ~EncodeBuffer() {
        Um_XDECREF(exception);
        Um_XDECREF(output);
    }

    // Grows the output: when full (need < 0), or so that `need` more bytes
    // fit. 0, or -1 with the output released.
    int grow(int need) {
        int used = static_cast<int>(out_pos - reinterpret_cast<unsigned char *>(UmString_AS_STRING(output)));
        int size = UmString_GET_SIZE(output);
        if (need >= 0 && size - used >= need)
            return 0;
        int new_size = grown_size(size, need);
        if (new_size < 0 || _UmString_Resize(&output, new_size) < 0)
            return -1;
        unsigned char *start = reinterpret_cast<unsigned char *>(UmString_AS_STRING(output));
        out_pos = start + used;
        out_end = start + new_size;
        return 0;
    }
};

UmObject *encode_all(const MultibyteCodecDef *codec, MultibyteCodecState *state,
                     const Um_UNICODE **data, int datalen, const ErrorScheme &errors, int flags);

// Handles a result code of the codec's encode (or encode_reset) at the
// buffer's input position under the error scheme. 0 to go on, -1 with the
// error set.
int encode_error_step(const MultibyteCodecDef *codec, MultibyteCodecState *state,
                      EncodeBuffer &buf, const ErrorScheme &errors, int e) {
    if (e == CODEC_OUTPUT_FULL)
        return buf.grow(-1);
    const char *reason;
    int esize;
    if (classify(e, static_cast<int>(buf.in_end - buf.in_pos), &reason, &esize) < 0)
        return -1;

    if (errors.kind == ERRORS_REPLACE) {
        // The codec's own encoding of "?", else the byte itself.
        const Um_UNICODE question = '?';
        int r;
        while (true) {
            const Um_UNICODE *q = &question;
            r = codec->encode(state, codec->config, &q, 1, &buf.out_pos,
                              static_cast<int>(buf.out_end - buf.out_pos), 0);
            if (r != CODEC_OUTPUT_FULL)
                break;
            if (buf.grow(-1) < 0)
                return -1;
        }
        if (r != 0) {
            if (buf.grow(1) < 0)
                return -1;
            *buf.out_pos++ = '?';
        }
    }
    if (errors.kind == ERRORS_IGNORE || errors.kind == ERRORS_REPLACE) {
        buf.in_pos += esize;
        return 0;
    }

    int start = static_cast<int>(buf.in_pos - buf.in_start);
    int length = static_cast<int>(buf.in_end - buf.in_start);
    UmRef r;
    UmObject *text;
    long pos;
    auto make = [&] {
        return UmUnicodeEncodeError_Create(codec->encoding, buf.in_start, length, start,
                                           start + esize, reason);
    };
    if (apply_scheme(errors, encode_errors, &buf.exception, make, start, start + esize, reason,
                     &r, &text, &pos) < 0)
        return -1;

    // The replacement goes through the codec too, strictly and flushed.
    ErrorScheme strict;
    const Um_UNICODE *units = UmUnicode_AS_UNICODE(text);
    UmRef bytes(encode_all(codec, state, &units, UmUnicode_GET_SIZE(text), strict, ENCODE_FLUSH));
    if (!bytes)
        return -1;
    int n = UmString_GET_SIZE(bytes.get());
    if (n > 0) {
        if (buf.grow(n) < 0)
            return -1;
        memcpy(buf.out_pos, UmString_AS_STRING(bytes.get()), n);
        buf.out_pos += n;
    }
    pos = resume_position(pos, length);
    if (pos < 0)
        return -1;
    buf.in_pos = buf.in_start + pos;
    return 0;
}

// Encodes `datalen` units from *data; *data is left after the units
// consumed (a trailing incomplete sequence stays unconsumed without
// ENCODE_FLUSH). Every non-empty run ends with the codec's encode_reset.
// New str, or null.
UmObject *encode_all(const MultibyteCodecDef *codec, MultibyteCodecState *state,
                     const Um_UNICODE **data, int datalen, const ErrorScheme &errors, int flags) {
    if (datalen == 0)
        return UmString_FromStringAndSize(nullptr, 0);
    if (datalen > (INT_MAX - 16) / 2)
        return UmErr_NoMemory();
    EncodeBuffer buf;
    buf.output = UmString_FromStringAndSize(nullptr, datalen * 2 + 16);
    if (buf.output == nullptr)
        return nullptr;
    buf.in_start = buf.in_pos = *data;
    buf.in_end = *data + datalen;
    buf.out_pos = reinterpret_cast<unsigned char *>(UmString_AS_STRING(buf.output));
    buf.out_end = buf.out_pos + UmString_GET_SIZE(buf.output);

    while (buf.in_pos < buf.in_end) {
        int r = codec->encode(state, codec->config, &buf.in_pos,
                              static_cast<int>(buf.in_end - buf.in_pos), &buf.out_pos,
                              static_cast<int>(buf.out_end - buf.out_pos), flags);
        if (r == 0 || (r == CODEC_INCOMPLETE && !(flags & ENCODE_FLUSH)))
            break;
        if (encode_error_step(codec, state, buf, errors, r) < 0)
            return nullptr;
        if (r == CODEC_INCOMPLETE)
            break;
    }
    // Units handled by an error step count as consumed too.
    *data = buf.in_pos;

    if (codec->encode_reset != nullptr) {
        while (true) {
            int r = codec->encode_reset(state, codec->config, &buf.out_pos,
                                        static_cast<int>(buf.out_end - buf.out_pos));
            if (r == 0)
                break;
            if (encode_error_step(codec, state, buf, errors, r) < 0)
                return nullptr;
        }
    }

    int used = static_cast<int>(buf.out_pos - reinterpret_cast<unsigned char *>(UmString_AS_STRING(buf.output)));
    if (_UmString_Resize(&buf.output, used) < 0)
        return nullptr;
    UmObject *result = buf.output;
    buf.output = nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// Decoding

struct DecodeBuffer {
    const unsigned char *in_pos, *in_start, *in_end;
    Um_UNICODE *out_pos, *out_end;
    UmObject *exception = nullptr;
    UmObject *output = nullptr;

    ~DecodeBuffer() {
        Um_XDECREF(exception);
        Um_XDECREF(output);
    }

    int used() const { return static_cast<int>(out_pos - UmUnicode_AS_UNICODE(output)); }

    // Makes the output with room for `size` units (a new object, never the
    // shared empty one, so that it can be resized).
    bool start_output(int size) {
        if (size == 0)
            size = 1;
        output = UmUnicode_FromUnicode(nullptr, size);
        if (output == nullptr)
            return false;
        out_pos = UmUnicode_AS_UNICODE(output);
        out_end = out_pos + size;
        return true;
    }

    int grow(int need) {
        int used_units = used();
        int size = UmUnicode_GET_SIZE(output);
        if (need >= 0 && size - used_units >= need)
            return 0;
        int new_size = grown_size(size, need);
        if (new_size < 0 || UmUnicode_Resize(&output, new_size) < 0)
            return -1;
        out_pos = UmUnicode_AS_UNICODE(output) + used_units;
        out_end = UmUnicode_AS_UNICODE(output) + new_size;
        return 0;
    }

    // The output cut to the units written (a new reference), or null.
    UmObject *finish() {
        if (used() != UmUnicode_GET_SIZE(output) && UmUnicode_Resize(&output, used()) < 0)
            return nullptr;
        UmObject *r = output;
        output = nullptr;
        return r;
    }
};

int decode_error_step(const MultibyteCodecDef *codec, DecodeBuffer &buf,
                      const ErrorScheme &errors, int e) {
    if (e == CODEC_OUTPUT_FULL)
        return buf.grow(-1);
    const char *reason;
    int esize;
    if (classify(e, static_cast<int>(buf.in_end - buf.in_pos), &reason, &esize) < 0)
        return -1;

    if (errors.kind == ERRORS_REPLACE) {
        if (buf.grow(1) < 0)
            return -1;
        *buf.out_pos++ = 0xFFFD;
    }
    if (errors.kind == ERRORS_IGNORE || errors.kind == ERRORS_REPLACE) {
        buf.in_pos += esize;
        return 0;
    }

    int start = static_cast<int>(buf.in_pos - buf.in_start);
    int length = static_cast<int>(buf.in_end - buf.in_start);
    UmRef r;
    UmObject *text;
    long pos;
    auto make = [&] {
        return UmUnicodeDecodeError_Create(codec->encoding,
                                           reinterpret_cast<const char *>(buf.in_start), length,
                                           start, start + esize, reason);
    };
    if (apply_scheme(errors, decode_errors, &buf.exception, make, start, start + esize, reason,
                     &r, &text, &pos) < 0)
        return -1;
    int n = UmUnicode_GET_SIZE(text);
    if (n > 0) {
        if (buf.grow(n) < 0)
            return -1;
        memcpy(buf.out_pos, UmUnicode_AS_UNICODE(text), n * sizeof(Um_UNICODE));
        buf.out_pos += n;
    }
    pos = resume_position(pos, length);
    if (pos < 0)
        return -1;
    buf.in_pos = buf.in_start + pos;
    return 0;
}

// Runs the codec's decode over the buffer's input until it is consumed or,
// when `stop_incomplete` (more input may follow), it stops at a tail that
// later input may complete; every other problem goes to the error scheme.
// Such a tail is one the codec reports incomplete, or one whose bad
// sequence runs past the input: the error length of a lead byte may
// count bytes not read yet, so it is clamped to what remains only at the
// true end. *tail_code gets the codec's result for the tail left (0 when
// none). 0, or -1 with the error set.
int decode_loop(const MultibyteCodecDef *codec, MultibyteCodecState *state, DecodeBuffer &buf,
                const ErrorScheme &errors, bool stop_incomplete, int *tail_code = nullptr) {
    if (tail_code != nullptr)
        *tail_code = 0;
    while (buf.in_pos < buf.in_end) {
        int r = codec->decode(state, codec->config, &buf.in_pos,
                              static_cast<int>(buf.in_end - buf.in_pos), &buf.out_pos,
                              static_cast<int>(buf.out_end - buf.out_pos));
        if (r == 0)
            break;
        if (stop_incomplete &&
            (r == CODEC_INCOMPLETE || r > static_cast<int>(buf.in_end - buf.in_pos))) {
            if (tail_code != nullptr)
                *tail_code = r;
            break;
        }
        if (decode_error_step(codec, buf, errors, r) < 0)
            return -1;
    }
    return 0;
}

// A unicode for `obj`, as encode and the stream writer take it: a unicode
// itself, else its conversion. New reference, or null.
UmObject *as_unicode(UmObject *obj) {
    if (UmUnicode_Check(obj)) {
        Um_INCREF(obj);
        return obj;
    }
    UmObject *u = UmObject_Unicode(obj);
    if (u != nullptr && !UmUnicode_Check(u)) {
        Um_DECREF(u);
        UmErr_SetString(UmExc_TypeError, "couldn't convert the object to unicode.");
        return nullptr;
    }
    return u;
}

// ---------------------------------------------------------------------------
// MultibyteCodec

struct MultibyteCodecObject {
    UmObject_HEAD
    const MultibyteCodecDef *codec;
};

extern UmTypeObject MultibyteCodec_Type;
extern UmTypeObject MultibyteStreamReader_Type;
extern UmTypeObject MultibyteStreamWriter_Type;

const MultibyteCodecDef *codec_of(UmObject *self) {
    return reinterpret_cast<MultibyteCodecObject *>(self)->codec;
}

const char encode_doc[] =
    "I.encode(unicode[, errors]) -> (string, length consumed)\n"
    "\n"
    "Return an encoded string version of `unicode'. errors may be given to\n"
    "set a different error handling scheme. Default is 'strict' meaning that\n"
    "encoding errors raise a UnicodeEncodeError. Other possible values are\n"
    "'ignore', 'replace' and 'xmlcharrefreplace' as well as any other name\n"
    "registered with codecs.register_error that can handle UnicodeEncodeErrors.";

UmObject *codec_encode(UmObject *self, UmObject *args, UmObject *kwargs) {
    static const char *kwlist[] = {"input", "errors", nullptr};
    UmObject *input;
    const char *errors_name = nullptr;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, "O|z:encode", const_cast<char **>(kwlist),
                                     &input, &errors_name))
        return nullptr;
    UmRef text(as_unicode(input));
    if (!text)
        return nullptr;
    ErrorScheme errors;
    if (!errors.set(errors_name))
        return nullptr;
    const MultibyteCodecDef *codec = codec_of(self);
    MultibyteCodecState state;
    memset(&state, 0, sizeof state);
    if (codec->encode_init != nullptr && codec->encode_init(&state, codec->config) != 0)
        return nullptr;
    const Um_UNICODE *data = UmUnicode_AS_UNICODE(text.get());
    int length = UmUnicode_GET_SIZE(text.get());
    UmRef r(encode_all(codec, &state, &data, length, errors, ENCODE_FLUSH | ENCODE_RESET));
    if (!r)
        return nullptr;
    return Um_BuildValue("Oi", r.get(), length);
}

const char decode_doc[] =
    "I.decode(string[, errors]) -> (unicodeobject, length consumed)\n"
    "\n"
    "Decodes `string' using I, an MultibyteCodec instance. errors may be given\n"
    "to set a different error handling scheme. Default is 'strict' meaning\n"
    "that encoding errors raise a UnicodeDecodeError. Other possible values\n"
    "are 'ignore' and 'replace' as well as any other name registerd with\n"
    "codecs.register_error that is able to handle UnicodeDecodeErrors.";

UmObject *codec_decode(UmObject *self, UmObject *args, UmObject *kwargs) {
    static const char *kwlist[] = {"input", "errors", nullptr};
    const char *data;
    int size;
    const char *errors_name = nullptr;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, "s#|z:decode", const_cast<char **>(kwlist),
                                     &data, &size, &errors_name))
        return nullptr;
    ErrorScheme errors;
    if (!errors.set(errors_name))
        return nullptr;
    if (size == 0)
        return Um_BuildValue("Ni", UmUnicode_FromUnicode(nullptr, 0), 0);

    const MultibyteCodecDef *codec = codec_of(self);
    DecodeBuffer buf;
    if (!buf.start_output(size))
        return nullptr;
    MultibyteCodecState state;
    memset(&state, 0, sizeof state);
    if (codec->decode_init != nullptr && codec->decode_init(&state, codec->config) != 0)
        return nullptr;
    buf.in_start = buf.in_pos = reinterpret_cast<const unsigned char *>(data);
    buf.in_end = buf.in_pos + size;
    if (decode_loop(codec, &state, buf, errors, false) < 0)
        return nullptr;
    UmObject *text = buf.finish();
    if (text == nullptr)
        return nullptr;
    return Um_BuildValue("Ni", text, size);
}

// The stream objects, made by the codec's methods below.
struct StreamObject {
    UmObject_HEAD
    const MultibyteCodecDef *codec;
    MultibyteCodecState state;
    int pendingsize;
    UmObject *stream;
    int errors_kind;
    UmObject *errors_handler;
};

struct StreamReaderObject : StreamObject {
    // Room for the longest tail that the next input may complete: an
    // unfinished ISO-2022 escape sequence, which the decoder scans over up
    // to 18 bytes. With less, a reader over some splits of an input would
    // fail where a one-shot decode of it succeeds.
    unsigned char pending[32];
};

struct StreamWriterObject : StreamObject {
    Um_UNICODE pending[2];
};

template <typename T>
UmObject *new_stream(UmObject *self, UmObject *args, UmObject *kwargs, UmTypeObject *type,
                     const char *format) {
    static const char *kwlist[] = {"stream", "errors", nullptr};
    UmObject *stream;
    const char *errors_name = nullptr;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char **>(kwlist), &stream,
                                     &errors_name))
        return nullptr;
    ErrorScheme errors;
    if (!errors.set(errors_name))
        return nullptr;
    T *s = UmObject_GC_New(T, type);
    if (s == nullptr)
        return nullptr;
    s->codec = codec_of(self);
    memset(&s->state, 0, sizeof s->state);
    s->pendingsize = 0;
    Um_INCREF(stream);
    s->stream = stream;
    s->errors_kind = errors.kind;
    s->errors_handler = errors.handler;
    errors.handler = nullptr;
    UmObject_GC_Track(s);
    UmRef owner(reinterpret_cast<UmObject *>(s));
    int r = 0;
    if constexpr (std::is_same_v<T, StreamReaderObject>) {
        if (s->codec->decode_init != nullptr)
            r = s->codec->decode_init(&s->state, s->codec->config);
    } else {
        if (s->codec->encode_init != nullptr)
            r = s->codec->encode_init(&s->state, s->codec->config);
    }
    if (r != 0)
        return nullptr;
    return owner.release();
}

UmObject *codec_stream_reader(UmObject *self, UmObject *args, UmObject *kwargs) {
    return new_stream<StreamReaderObject>(self, args, kwargs, &MultibyteStreamReader_Type,
                                          "O|s:StreamReader");
}

UmObject *codec_stream_writer(UmObject *self, UmObject *args, UmObject *kwargs) {
    return new_stream<StreamWriterObject>(self, args, kwargs, &MultibyteStreamWriter_Type,
                                          "O|s:StreamWriter");
}

UmMethodDef codec_methods[] = {
    {"encode", UmCFunction_CAST(codec_encode), METH_VARARGS | METH_KEYWORDS,
     encode_doc},
    {"decode", UmCFunction_CAST(codec_decode), METH_VARARGS | METH_KEYWORDS,
     decode_doc},
    {"StreamReader", UmCFunction_CAST(codec_stream_reader),
     METH_VARARGS | METH_KEYWORDS, "I.StreamReader(stream[, errors]) -> StreamReader instance"},
    {"StreamWriter", UmCFunction_CAST(codec_stream_writer),
     METH_VARARGS | METH_KEYWORDS, "I.StreamWriter(stream[, errors]) -> StreamWriter instance"},
    {nullptr, nullptr, 0, nullptr},
};

void codec_dealloc(UmObject *self) { UmObject_Del(self); }

UmTypeObject MultibyteCodec_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "MultibyteCodec",
    .tp_basicsize = sizeof(MultibyteCodecObject),
    .tp_itemsize = 0,
    .tp_dealloc = codec_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_methods = codec_methods,
};

// ---------------------------------------------------------------------------
// Stream objects

StreamObject *S(UmObject *o) { return reinterpret_cast<StreamObject *>(o); }

// The scheme of a stream object, borrowed for one call.
struct BorrowedScheme : ErrorScheme {
    explicit BorrowedScheme(const StreamObject *s) {
        kind = s->errors_kind;
        handler = s->errors_handler;
    }
    ~BorrowedScheme() { handler = nullptr; }
};

int stream_traverse(UmObject *o, visitproc visit, void *arg) {
    Um_VISIT(S(o)->stream);
    Um_VISIT(S(o)->errors_handler);
    return 0;
}

int stream_clear(UmObject *o) {
    Um_CLEAR(S(o)->stream);
    Um_CLEAR(S(o)->errors_handler);
    return 0;
}

// A chain of streams each reading from the next is released through the
// deferred-deallocation chain rather than by recursion.
void stream_dealloc(UmObject *o) {
    UmObject_GC_UnTrack(o);
    Um_TRASHCAN_SAFE_BEGIN(o)
    stream_clear(o);
    o->ob_type->tp_free(o);
    Um_TRASHCAN_SAFE_END(o)
}

// The size argument of read, readline and readlines: absent or None is -1.
bool size_argument(UmObject *args, const char *format, long *size) {
    UmObject *sizeobj = nullptr;
    if (!UmArg_ParseTuple(args, format, &sizeobj))
        return false;
    if (sizeobj == nullptr || sizeobj == Um_None) {
        *size = -1;
        return true;
    }
    if (!UmInt_Check(sizeobj)) {
        UmErr_SetString(UmExc_TypeError, "arg 1 must be an integer");
        return false;
    }
    *size = UmInt_AS_LONG(sizeobj);
    return true;
}

UmObject *read_core(StreamReaderObject *self, const char *method, long sizehint) {
    if (sizehint == 0)
        return UmUnicode_FromUnicode(nullptr, 0);
    const MultibyteCodecDef *codec = self->codec;
    BorrowedScheme errors(self);
    DecodeBuffer buf;
    while (true) {
        UmRef data(sizehint < 0 ? UmObject_CallMethod(self->stream, const_cast<char *>(method), nullptr)
                                : UmObject_CallMethod(self->stream, const_cast<char *>(method),
                                                      const_cast<char *>("i"), static_cast<int>(sizehint)));
        if (!data)
            return nullptr;
        if (!UmString_Check(data.get())) {
            UmErr_SetString(UmExc_TypeError, "stream function returned a non-string object");
            return nullptr;
        }
        // The end of the stream is an empty read, whatever is pending.
        bool at_end = UmString_GET_SIZE(data.get()) == 0;
        if (self->pendingsize > 0) {
            int n = UmString_GET_SIZE(data.get());
            UmObject *joined = UmString_FromStringAndSize(nullptr, n + self->pendingsize);
            if (joined == nullptr)
                return nullptr;
            memcpy(UmString_AS_STRING(joined), self->pending, self->pendingsize);
            memcpy(UmString_AS_STRING(joined) + self->pendingsize, UmString_AS_STRING(data.get()), n);
            data.reset(joined);
            self->pendingsize = 0;
        }
        int rsize = UmString_GET_SIZE(data.get());
        if (buf.output == nullptr) {
            if (!buf.start_output(rsize))
                return nullptr;
        } else if (buf.grow(rsize) < 0) {
            return nullptr;
        }
        buf.in_start = buf.in_pos = reinterpret_cast<const unsigned char *>(UmString_AS_STRING(data.get()));
        buf.in_end = buf.in_pos + rsize;
        // A fresh exception for each step's data.
        Um_CLEAR(buf.exception);
        int tail_code = 0;
        if (rsize > 0 && decode_loop(codec, &self->state, buf, errors, true, &tail_code) < 0)
            return nullptr;
        // At the end of the stream (or of a read of everything) the tail is
        // an error as the codec reported it: incomplete, or a bad sequence
        // clamped to the bytes that remain, as in a one-shot decode.
        if ((at_end || sizehint < 0) && buf.in_pos < buf.in_end &&
            decode_error_step(codec, buf, errors,
                              tail_code != 0 ? tail_code : CODEC_INCOMPLETE) < 0)
            return nullptr;
        if (buf.in_pos < buf.in_end) {
            int tail = static_cast<int>(buf.in_end - buf.in_pos);
            if (tail > static_cast<int>(sizeof self->pending)) {
                UmErr_SetString(UmExc_RuntimeError, "pending buffer overflow");
                return nullptr;
            }
            memcpy(self->pending, buf.in_pos, tail);
            self->pendingsize = tail;
        }
        if (sizehint < 0 || buf.used() != 0 || at_end)
            break;
        // Part of a character so far: go on a byte at a time.
        sizehint = 1;
    }
    return buf.finish();
}

UmObject *reader_read(UmObject *self, UmObject *args) {
    long size;
    if (!size_argument(args, "|O:read", &size))
        return nullptr;
    return read_core(static_cast<StreamReaderObject *>(S(self)), "read", size);
}

UmObject *reader_readline(UmObject *self, UmObject *args) {
    long size;
    if (!size_argument(args, "|O:readline", &size))
        return nullptr;
    return read_core(static_cast<StreamReaderObject *>(S(self)), "readline", size);
}

UmObject *reader_readlines(UmObject *self, UmObject *args) {
    long size;
    if (!size_argument(args, "|O:readlines", &size))
        return nullptr;
    UmRef text(read_core(static_cast<StreamReaderObject *>(S(self)), "read", size));
    if (!text)
        return nullptr;
    return UmUnicode_Splitlines(text.get(), 1);
}

UmObject *reader_reset(UmObject *self, UmObject *) {
    StreamReaderObject *r = static_cast<StreamReaderObject *>(S(self));
    if (r->codec->decode_reset != nullptr)
        r->codec->decode_reset(&r->state, r->codec->config);
    r->pendingsize = 0;
    Um_RETURN_NONE;
}

UmMethodDef reader_methods[] = {
    {"read", reader_read, METH_VARARGS, nullptr},
    {"readline", reader_readline, METH_VARARGS, nullptr},
    {"readlines", reader_readlines, METH_VARARGS, nullptr},
    {"reset", reader_reset, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Writes `obj` (converted to unicode) after the units pending from the last
// write; a trailing incomplete sequence is kept for the next one.
int write_core(StreamWriterObject *self, UmObject *obj) {
    UmRef text(as_unicode(obj));
    if (!text)
        return -1;
    int n = UmUnicode_GET_SIZE(text.get());
    if (n == 0)
        return 0;
    const Um_UNICODE *units = UmUnicode_AS_UNICODE(text.get());
    Um_UNICODE *joined = nullptr;
    int length = n;
    if (self->pendingsize > 0) {
        length = n + self->pendingsize;
        joined = static_cast<Um_UNICODE *>(UmMem_Malloc(length * sizeof(Um_UNICODE)));
        if (joined == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
        memcpy(joined, self->pending, self->pendingsize * sizeof(Um_UNICODE));
        memcpy(joined + self->pendingsize, units, n * sizeof(Um_UNICODE));
        units = joined;
        self->pendingsize = 0;
    }
    const Um_UNICODE *pos = units;
    BorrowedScheme errors(self);
    UmRef bytes(encode_all(self->codec, &self->state, &pos, length, errors, 0));
    int left = static_cast<int>(units + length - pos);
    if (bytes && left > 0) {
        if (left > 2) {
            UmErr_SetString(UmExc_RuntimeError, "pending buffer overflow");
            bytes.reset();
        } else {
            memcpy(self->pending, pos, left * sizeof(Um_UNICODE));
            self->pendingsize = left;
        }
    }
    UmMem_Free(joined);
    if (!bytes)
        return -1;
    UmRef r(UmObject_CallMethod(self->stream, const_cast<char *>("write"), const_cast<char *>("O"),
                                bytes.get()));
    return r ? 0 : -1;
}

UmObject *writer_write(UmObject *self, UmObject *args) {
    UmObject *text;
    if (!UmArg_ParseTuple(args, "O:write", &text))
        return nullptr;
    if (write_core(static_cast<StreamWriterObject *>(S(self)), text) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *writer_writelines(UmObject *self, UmObject *args) {
    UmObject *lines;
    if (!UmArg_ParseTuple(args, "O:writelines", &lines))
        return nullptr;
    if (!UmSequence_Check(lines)) {
        UmErr_SetString(UmExc_TypeError, "arg must be a sequence object");
        return nullptr;
    }
    for (int i = 0; i < UmSequence_Size(lines); i++) {
        UmRef line(UmSequence_GetItem(lines, i));
        if (!line || write_core(static_cast<StreamWriterObject *>(S(self)), line.get()) < 0)
            return nullptr;
    }
    Um_RETURN_NONE;
}

UmObject *writer_reset(UmObject *self, UmObject *) {
    StreamWriterObject *w = static_cast<StreamWriterObject *>(S(self));
    const Um_UNICODE *pos = w->pending;
    BorrowedScheme errors(w);
    UmRef bytes(encode_all(w->codec, &w->state, &pos, w->pendingsize, errors,
                           ENCODE_FLUSH | ENCODE_RESET));
    w->pendingsize = 0;
    if (!bytes)
        return nullptr;
    if (UmString_GET_SIZE(bytes.get()) > 0) {
        UmRef r(UmObject_CallMethod(w->stream, const_cast<char *>("write"), const_cast<char *>("O"),
                                    bytes.get()));
        if (!r)
            return nullptr;
    }
    Um_RETURN_NONE;
}

UmMethodDef writer_methods[] = {
    {"write", writer_write, METH_VARARGS, nullptr},
    {"writelines", writer_writelines, METH_VARARGS, nullptr},
    {"reset", writer_reset, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

UmTypeObject MultibyteStreamReader_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "MultibyteStreamReader",
    .tp_basicsize = sizeof(StreamReaderObject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = stream_traverse,
    .tp_clear = stream_clear,
    .tp_methods = reader_methods,
    .tp_free = UmObject_GC_Del,
};

UmTypeObject MultibyteStreamWriter_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "MultibyteStreamWriter",
    .tp_basicsize = sizeof(StreamWriterObject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = stream_traverse,
    .tp_clear = stream_clear,
    .tp_methods = writer_methods,
    .tp_free = UmObject_GC_Del,
};

// ---------------------------------------------------------------------------
// The module

// __create_codec(record): a MultibyteCodec for a codec record that a codec
// module's getcodec wrapped; no other opaque pointer is accepted.
UmObject *create_codec(UmObject *, UmObject *arg) {
    const MultibyteCodecDef *codec =
        static_cast<const MultibyteCodecDef *>(cjk_unwrap(arg, cjk_codec_record_tag));
    if (codec == nullptr) {
        UmErr_SetString(UmExc_ValueError, "argument type invalid");
        return nullptr;
    }
    if (codec->codec_init != nullptr && codec->codec_init(codec->config) != 0)
        return nullptr;
    MultibyteCodecObject *self = UmObject_New(MultibyteCodecObject, &MultibyteCodec_Type);
    if (self == nullptr)
        return nullptr;
    self->codec = codec;
    return reinterpret_cast<UmObject *>(self);
}

UmMethodDef module_methods[] = {
    {"__create_codec", create_codec, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Readied, not published.
const UmModuleType module_types[] = {
    {nullptr, &MultibyteCodec_Type},
    {nullptr, &MultibyteStreamReader_Type},
    {nullptr, &MultibyteStreamWriter_Type},
};

const UmModuleSpec multibytecodec_module = {
    .name = "_multibytecodec",
    .methods = module_methods,
    .types = module_types,
};

}  // namespace

extern "C" void init_multibytecodec(void) {
    if (_UmModule_FromSpec(multibytecodec_module) == nullptr || UmErr_Occurred())
        Um_FatalError("can't initialize the _multibytecodec module");
}
