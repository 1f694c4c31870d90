// The built-in codecs of the unicode type: UTF-8, UTF-16, UTF-7, the
// escape codecs, Latin-1, ASCII, charmap, translate and the decimal
// encoder, with the codec side of the error-handler protocol.
#define UM_SOURCE_FILE "Objects/unicodeobject"
#include "unicodeimpl.hpp"
#include "umref.hpp"

namespace {

const char hexdigits[] = "0123456789abcdef";

// Accepts both letter cases. A result of -1 must be tested before the value is shifted into a code
// point.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True means the error is already set and the caller has to return at once; a size of zero passes
// and is handled by the caller.
bool bad_size(int size) {
    if (size < 0) {
        UmErr_BadInternalCall();
        return true;
    }
    return false;
}

// max(needed, 2 * current) without overflow.
int grown_size(int current, int needed) {
    // With current 100, a need of 130 gives 200 and a need of 250 gives 250. Doubling keeps the
    // number of copies small when output grows bit by bit. Past INT_MAX / 2 the doubled value
    // would overflow, so just the needed size is used.
    if (current > INT_MAX / 2)
        return needed;
    return needed > 2 * current ? needed : 2 * current;
}

// --- Exceptions of the error protocol --------------------------------------

bool make_encode_exception(UmObject **exc, const char *encoding, const Um_UNICODE *u, int size,
                           int start, int end, const char *reason) {
    // The first error of a call creates the exception; later ones change only its range and
    // reason. The encoding, text and size of later calls are ignored, so they must be those of the
    // first. When a setter fails the object is dropped, so false goes together with a null *exc.
    if (*exc == nullptr) {
        *exc = UmUnicodeEncodeError_Create(encoding, u, size, start, end, reason);
        return *exc != nullptr;
    }
    if (UmUnicodeEncodeError_SetStart(*exc, start) || UmUnicodeEncodeError_SetEnd(*exc, end) ||
        UmUnicodeEncodeError_SetReason(*exc, reason)) {
        Um_CLEAR(*exc);
        return false;
    }
    return true;
}

bool make_decode_exception(UmObject **exc, const char *encoding, const char *input, int size,
                           int start, int end, const char *reason) {
    if (*exc == nullptr) {
        *exc = UmUnicodeDecodeError_Create(encoding, input, size, start, end, reason);
        return *exc != nullptr;
    }
    // Reuse works as for encoding: encoding name and input stay as given at creation, and only
    // start, end and reason move on.
    if (UmUnicodeDecodeError_SetStart(*exc, start) || UmUnicodeDecodeError_SetEnd(*exc, end) ||
        UmUnicodeDecodeError_SetReason(*exc, reason)) {
        Um_CLEAR(*exc);
        return false;
    }
    return true;
}

bool make_translate_exception(UmObject **exc, const Um_UNICODE *u, int size, int start, int end,
                              const char *reason) {
    if (*exc == nullptr) {
        *exc = UmUnicodeTranslateError_Create(u, size, start, end, reason);
        return *exc != nullptr;
    }
    if (UmUnicodeTranslateError_SetStart(*exc, start) ||
        UmUnicodeTranslateError_SetEnd(*exc, end) ||
        UmUnicodeTranslateError_SetReason(*exc, reason)) {
        Um_CLEAR(*exc);
        return false;
    }
    return true;
}

// Makes or updates the exception and raises it as "strict" does.
void raise_encode_exception(UmObject **exc, const char *encoding, const Um_UNICODE *u, int size,
                            int start, int end, const char *reason) {
    // Either way an error is set on return: the strict one, or the one that stopped the exception
    // from being made. Callers can therefore return their failure value without looking.
    if (make_encode_exception(exc, encoding, u, size, start, end, reason))
        UmCodec_StrictErrors(*exc);
}

void raise_translate_exception(UmObject **exc, const Um_UNICODE *u, int size, int start,
                               int end, const char *reason) {
    if (make_translate_exception(exc, u, size, start, end, reason))
        UmCodec_StrictErrors(*exc);
}

// Calls the handler with the exception and checks its answer: a new
// reference to the replacement unicode with *newpos set (negative
// positions counted from the end), or null with the error set.
UmObject *call_handler(UmObject *handler, UmObject *exc, int size, const char *message,
                       int *newpos) {
    // The exception is the handler's single argument; the nullptr ends the argument list.
    UmRef result(UmObject_CallFunctionObjArgs(handler, exc, nullptr));
    if (!result)
        return nullptr;
    if (!UmTuple_Check(result.get())) {
        UmErr_SetString(UmExc_TypeError, message);
        return nullptr;
    }
    // (unicode, int): checked by hand, so that every wrong shape gets the
    // same message.
    UmObject *rep = nullptr, *posobj = nullptr;
    long pos = 0;
    // Both items are borrowed from the result tuple. With a wrong tuple size they stay null, and
    // the check on rep below then fails before posobj is looked at.
    if (UmTuple_GET_SIZE(result.get()) == 2) {
        rep = UmTuple_GET_ITEM(result.get(), 0);
        posobj = UmTuple_GET_ITEM(result.get(), 1);
    }
    bool ok = rep != nullptr && UmUnicode_Check(rep);
    if (ok && UmInt_Check(posobj)) {
        pos = UmInt_AS_LONG(posobj);
    } else if (ok && UmLong_Check(posobj)) {
        pos = UmLong_AsLong(posobj);
        // An integer too large for a long counts as a wrong answer like the others, so its own
        // error is replaced by the common message.
        if (pos == -1 && UmErr_Occurred()) {
            UmErr_Clear();
            ok = false;
        }
    } else {
        ok = false;
    }
    if (!ok) {
        UmErr_SetString(UmExc_TypeError, message);
        return nullptr;
    }
    // For an input of 10 units, -3 resumes at 7. Position 10 itself is accepted and means that
    // nothing is left to process; 11 and -11 raise IndexError.
    if (pos < 0)
        pos += size;
    if (pos < 0 || pos > size) {
        UmErr_Format(UmExc_IndexError, "position %d from error handler out of bounds",
                     static_cast<int>(pos));
        return nullptr;
    }
    *newpos = static_cast<int>(pos);
    // The replacement belongs to the tuple that the UmRef releases on return, so it needs a
    // reference of its own to outlive this function.
    Um_INCREF(rep);
    return rep;
}

// The per-call slots of the error protocol: the handler looked up on the
// first error that needs it, and one exception object reused.
struct ErrorSlots {
    // Borrowed from the caller of the codec and not copied, so it must stay valid as long as this
    // object.
    const char *errors;
    UmObject *handler = nullptr;
    UmObject *exc = nullptr;
    explicit ErrorSlots(const char *e) : errors(e) {}
    // A copy would hold the same two references without owning them, and the destructors would
    // release them twice.
    ErrorSlots(const ErrorSlots &) = delete;
    ErrorSlots &operator=(const ErrorSlots &) = delete;
    ~ErrorSlots() {
        Um_XDECREF(handler);
        Um_XDECREF(exc);
    }
    // A repeated call returns at once with the stored handler, so an input with many errors costs
    // one registry search. False means the error is set.
    bool lookup() {
        if (handler == nullptr)
            handler = UmCodec_LookupError(errors);
        return handler != nullptr;
    }
};

// How the byte-producing encoders treat an errors name: decided once, at
// the first unencodable run, by the exact text.
enum ErrorKind { ERR_REGISTRY = 0, ERR_STRICT, ERR_REPLACE, ERR_IGNORE, ERR_XMLCHARREF };

// A null name is the same as "strict". The four names matched here are carried out by the encoders
// themselves without a registry search; another spelling, even in different case, goes to the
// registry.
ErrorKind error_kind(const char *errors) {
    if (errors == nullptr || strcmp(errors, "strict") == 0)
        return ERR_STRICT;
    if (strcmp(errors, "replace") == 0)
        return ERR_REPLACE;
    if (strcmp(errors, "ignore") == 0)
        return ERR_IGNORE;
    if (strcmp(errors, "xmlcharrefreplace") == 0)
        return ERR_XMLCHARREF;
    return ERR_REGISTRY;
}

// Length of "&#%d;" for a unit.
int charref_length(unsigned u) {
    // Must agree with charref_text, because callers reserve room by this number and then write
    // unchecked. Unit 233 gives "&#233;", six characters. The last case covers five digits, enough
    // for 65535, the largest 16-bit unit.
    return u < 10 ? 4 : u < 100 ? 5 : u < 1000 ? 6 : u < 10000 ? 7 : 8;
}

// Writes "&#%d;" for a unit; returns the number of characters.
int charref_text(unsigned u, char *buf) {
    // The digits come out lowest first and are copied back in reverse; the do loop makes sure that
    // 0 still yields one digit. A 16-bit unit needs at most 8 characters, which is why callers use
    // a buffer of 8. No terminating null is written.
    char digits[8];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int n = 0;
    buf[n++] = '&';
    buf[n++] = '#';
    while (nd)
        buf[n++] = digits[--nd];
    buf[n++] = ';';
    return n;
}

// Unit output of the decoders: a unicode being filled through p, grown by
// the error protocol and shrunk at the end.
struct Decoder {
    const char *encoding;
    // The whole input is kept because the exception object needs it when the first error is
    // reported; positions are offsets into it.
    const char *starts;
    int size;
    ErrorSlots slots;
    // This object owns the reference, and p points into its buffer. A resize may move the buffer,
    // so code that resizes must save outpos() first and set p again from it.
    UmObject *out = nullptr;
    Um_UNICODE *p = nullptr;

    Decoder(const char *enc, const char *s, int n, const char *errors)
        : encoding(enc), starts(s), size(n), slots(errors) {}
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    ~Decoder() { Um_XDECREF(out); }

    // Decoders start with room for one unit per input byte and keep that invariant: free room is
    // never less than the input left, one unit for each byte. That is what lets their loops store
    // through p without a check. Loops that start smaller call reserve instead.
    bool start(int capacity) {
        out = _UmUnicode_New(capacity);
        if (out == nullptr)
            return false;
        p = UmUnicode_AS_UNICODE(out);
        return true;
    }
    // The position as an offset, which stays meaningful across a resize where the pointer does
    // not.
    int outpos() const { return static_cast<int>(p - UmUnicode_AS_UNICODE(out)); }
    int capacity() const { return UmUnicode_GET_SIZE(out); }

    // Makes room for `extra` more units beyond what is written.
    bool reserve(int extra) {
        // The room asked for counts from the write position and says nothing about input still to
        // come; a caller that relies on the one-unit-per-byte rule must add the remaining input to
        // extra itself.
        int pos = outpos(), needed;
        if (!umunicode::add_size(pos, extra, &needed)) {
            UmErr_NoMemory();
            return false;
        }
        if (needed <= capacity())
            return true;
        if (UmUnicode_Resize(&out, grown_size(capacity(), needed)) < 0)
            return false;
        // The resize may have put the buffer elsewhere, so the write position is rebuilt from the
        // saved offset.
        p = UmUnicode_AS_UNICODE(out) + pos;
        return true;
    }

    // Reports the bytes [startinpos, endinpos) to the error handler, copies
    // its replacement and sets *inpos to where decoding resumes.
    bool error(const char *reason, int startinpos, int endinpos, int *inpos) {
        if (!slots.lookup())
            return false;
        if (!make_decode_exception(&slots.exc, encoding, starts, size, startinpos, endinpos,
                                   reason))
            return false;
        int newpos;
        UmRef rep(call_handler(slots.handler, slots.exc, size,
                               "decoding error handler must return (unicode, int) tuple",
                               &newpos));
        if (!rep)
            return false;
        int replen = UmUnicode_GET_SIZE(rep.get());
        // Room is computed for what is written, the replacement and one unit per byte still to
        // decode. With 10 bytes, an error at byte 4, a replacement of 3 units and resumption at 5,
        // that is 4 + 3 + 5 = 12, so a capacity of 10 grows to 20. Counting from newpos matters,
        // since a handler may move the input backwards.
        int pos = outpos(), required;
        if (!umunicode::add_size(pos, replen, &required) ||
            !umunicode::add_size(required, size - newpos, &required)) {
            UmErr_NoMemory();
            return false;
        }
        if (required > capacity()) {
            if (UmUnicode_Resize(&out, grown_size(capacity(), required)) < 0)
                return false;
            p = UmUnicode_AS_UNICODE(out) + pos;
        }
        if (replen > 0)
            memcpy(p, UmUnicode_AS_UNICODE(rep.get()), replen * sizeof(Um_UNICODE));
        p += replen;
        *inpos = newpos;
        return true;
    }

    UmObject *finish() {
        // Nothing produced: the shared empty string rather than a record of
        // its own.
        if (outpos() == 0)
            return umunicode::empty_string();
        // Trims the object to what was written. Ownership then passes to the caller, and out is
        // cleared so that the destructor does not release the result.
        if (UmUnicode_Resize(&out, outpos()) < 0)
            return nullptr;
        UmObject *r = out;
        out = nullptr;
        return r;
    }
};

// Byte output of the encoders: a str grown as needed and shrunk at the end.
struct ByteOutput {
    UmObject *res = nullptr;
    // A count rather than a pointer, so it remains right when the str is moved by a resize. Code
    // that writes through a raw pointer has to set it before calling finish.
    int pos = 0;

    ByteOutput() = default;
    ByteOutput(const ByteOutput &) = delete;
    ByteOutput &operator=(const ByteOutput &) = delete;
    ~ByteOutput() { Um_XDECREF(res); }

    // The null source gives a str of that length whose bytes are still to be filled in.
    bool start(int capacity) {
        res = UmString_FromStringAndSize(nullptr, capacity);
        return res != nullptr;
    }
    int capacity() const { return UmString_GET_SIZE(res); }
    char *data() { return UmString_AS_STRING(res); }
    // Grows to max(needed, 2 * capacity) when `needed` bytes do not fit.
    bool grow_to(int needed) {
        if (needed <= capacity())
            return true;
        return _UmString_Resize(&res, grown_size(capacity(), needed)) == 0;
    }
    // Takes the number of additional bytes, where grow_to takes the total; mixing them up would
    // leave too little room.
    bool reserve(int extra) {
        int needed;
        if (!umunicode::add_size(pos, extra, &needed)) {
            UmErr_NoMemory();
            return false;
        }
        return grow_to(needed);
    }
    // Does not check for room: the caller has reserved it, or knows that the starting capacity
    // covers it.
    void put(char c) { data()[pos++] = c; }
    UmObject *finish() {
        // The resize is skipped when the text fills the str exactly, as for plain ASCII input in
        // the single-byte encoders.
        if (pos != capacity() && _UmString_Resize(&res, pos) < 0)
            return nullptr;
        UmObject *r = res;
        res = nullptr;
        return r;
    }
};

// Size of an output of k bytes per input unit plus extra; false on overflow.
bool scaled_size(int size, int k, int extra, int *out) {
    // Dividing the limit avoids computing the product that might overflow. For six bytes per unit
    // and 3 extra with a 32-bit int, sizes up to 357913940 pass and the next one fails with a
    // memory error.
    if (size > (INT_MAX - extra) / k) {
        UmErr_NoMemory();
        return false;
    }
    *out = size * k + extra;
    return true;
}

// --- UTF-7 -------------------------------------------------------------------

// 0 always direct, 1 never direct, 2 white space, 3 optionally direct.
constexpr unsigned char utf7_class[128] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 3, 3, 3, 3, 3, 3, 0, 0, 0, 3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 0,
    3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 3, 3, 3,
    3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 1, 1,
};

const char b64chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of b64chars: 'A' is 0, 'a' is 26, '0' is 52. The -1 is also how the UTF-7 decoder
// notices the end of a shift sequence.
int b64_value(unsigned c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A unit that cannot be written as itself under the given flags.
bool utf7_special(unsigned c, int encode_set_o, int encode_white_space) {
    // The range test comes first because the class table has just 128 entries. The two flags only
    // widen the set that must be encoded; they cannot make a unit of class 1 direct.
    if (c > 127 || utf7_class[c] == 1)
        return true;
    return (encode_white_space && utf7_class[c] == 2) || (encode_set_o && utf7_class[c] == 3);
}

bool is_alnum_unit(unsigned c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// --- unicode-escape ------------------------------------------------------------

const _UmUnicode_Name_CAPI *ucnhash_capi = nullptr;

bool load_ucnhash() {
    // The pointer is kept only after a complete success, so a failed import is tried again at the
    // next \N escape.
    if (ucnhash_capi != nullptr)
        return true;
    void *p = UmCObject_Import("unicodedata", "ucnhash_CAPI");
    const _UmUnicode_Name_CAPI *api = static_cast<const _UmUnicode_Name_CAPI *>(p);
    // The size is compared before getcode is read: a table smaller than the structure known here
    // may not contain that member at all. The import error is then replaced by one that names the
    // real consequence for the text.
    if (api == nullptr || api->size < static_cast<int>(sizeof(_UmUnicode_Name_CAPI)) ||
        api->getcode == nullptr) {
        UmErr_Clear();
        UmErr_SetString(UmExc_UnicodeError,
                        "\\N escapes not supported (can't load unicodedata module)");
        return false;
    }
    ucnhash_capi = api;
    return true;
}

// Stores a code point as one unit or a surrogate pair; false above 0x10FFFF.
bool store_code(Decoder &d, Um_UCS4 chr) {
    // For 0x1F600, subtracting 0x10000 leaves 0xF600; its upper ten bits give 0xD83D and the lower
    // ten 0xDE00. The caller must have room for two units, which holds in the escape decoder
    // because an escape that can name such a character is longer than two bytes.
    if (chr <= 0xFFFF) {
        *d.p++ = static_cast<Um_UNICODE>(chr);
        return true;
    }
    if (chr <= 0x10FFFF) {
        chr -= 0x10000;
        *d.p++ = static_cast<Um_UNICODE>(0xD800 + (chr >> 10));
        *d.p++ = static_cast<Um_UNICODE>(0xDC00 + (chr & 0x3FF));
        return true;
    }
    return false;
}

// --- Charmap lookups -------------------------------------------------------------

// mapping[code] as a new reference; Um_None (new reference) for a missing
// key (any LookupError); null on other errors.
UmObject *mapping_lookup(UmObject *mapping, long code) {
    UmRef key(UmInt_FromLong(code));
    if (!key)
        return nullptr;
    UmObject *x = UmObject_GetItem(mapping, key.get());
    if (x == nullptr) {
        // LookupError covers both KeyError and IndexError, so dictionaries and sequences can both
        // serve as a mapping. Other exceptions are passed on, as they come from a failure inside
        // the mapping rather than from a gap in it.
        if (!UmErr_ExceptionMatches(UmExc_LookupError))
            return nullptr;
        UmErr_Clear();
        Um_INCREF(Um_None);
        return Um_None;
    }
    return x;
}

// The encoding lookup of one unit: an int (checked to 0..255), a str, or
// Um_None for undefined; null on errors.
UmObject *charmap_encode_lookup(Um_UNICODE c, UmObject *mapping) {
    UmObject *x = mapping_lookup(mapping, c);
    // Null and None both go back unchanged; a caller has to tell them apart, since one is an error
    // and the other means that the unit has no encoding.
    if (x == nullptr || x == Um_None)
        return x;
    if (UmInt_Check(x)) {
        // Checking the range here is what allows charmap_encode_output to cast the number to a
        // char without losing anything.
        long value = UmInt_AS_LONG(x);
        if (value < 0 || value > 255) {
            Um_DECREF(x);
            UmErr_SetString(UmExc_TypeError, "character mapping must be in range(256)");
            return nullptr;
        }
        return x;
    }
    if (UmString_Check(x))
        return x;
    Um_DECREF(x);
    UmErr_SetString(UmExc_TypeError, "character mapping must return integer, None or str");
    return nullptr;
}

// The undefined case sets no error and writes nothing, so the caller is free to try its error
// handling; the error case has the exception set and must be passed on.
enum { CHARMAP_OK = 0, CHARMAP_UNDEFINED = 1, CHARMAP_ERROR = -1 };

// Encodes one unit through the mapping into the output.
int charmap_encode_output(Um_UNICODE c, UmObject *mapping, ByteOutput &out) {
    UmRef x(charmap_encode_lookup(c, mapping));
    if (!x)
        return CHARMAP_ERROR;
    if (x.get() == Um_None)
        return CHARMAP_UNDEFINED;
    if (UmInt_Check(x.get())) {
        // Room is requested on each call instead of being assumed, because an earlier unit may
        // have been mapped to several bytes and used up the starting capacity.
        if (!out.reserve(1))
            return CHARMAP_ERROR;
        out.put(static_cast<char>(UmInt_AS_LONG(x.get())));
        return CHARMAP_OK;
    }
    // A str of any length is accepted. An empty one writes nothing and still counts as encoded, so
    // the unit disappears from the output without an error.
    int n = UmString_GET_SIZE(x.get());
    if (!out.reserve(n))
        return CHARMAP_ERROR;
    memcpy(out.data() + out.pos, UmString_AS_STRING(x.get()), n);
    out.pos += n;
    return CHARMAP_OK;
}

// The translate lookup: *result gets a new reference to an int (checked to
// 0..0xFFFF), a unicode or None, or null for a missing key. 0 or -1.
int charmap_translate_lookup(Um_UNICODE c, UmObject *mapping, UmObject **result) {
    *result = nullptr;
    // A missing key and None differ here, unlike in mapping_lookup: the first leaves *result null
    // and the unit is copied unchanged, the second means undefined and goes to the error handling.
    // Null in *result is thus no failure by itself; the return value has to be tested.
    UmRef key(UmInt_FromLong(c));
    if (!key)
        return -1;
    UmObject *x = UmObject_GetItem(mapping, key.get());
    if (x == nullptr) {
        if (!UmErr_ExceptionMatches(UmExc_LookupError))
            return -1;
        UmErr_Clear();
        return 0;
    }
    if (x == Um_None || UmUnicode_Check(x)) {
        *result = x;
        return 0;
    }
    if (UmInt_Check(x)) {
        long value = UmInt_AS_LONG(x);
        if (value < 0 || value > 0xFFFF) {
            Um_DECREF(x);
            char msg[64];
            UmOS_snprintf(msg, sizeof msg, "character mapping must be in range(0x%lx)",
                          0x10000UL);
            UmErr_SetString(UmExc_TypeError, msg);
            return -1;
        }
        *result = x;
        return 0;
    }
    Um_DECREF(x);
    UmErr_SetString(UmExc_TypeError, "character mapping must return integer, None or unicode");
    return -1;
}

// Units of a translate result beyond the current unit: reserve and copy.
bool put_units(Decoder &d, const Um_UNICODE *u, int n, int remaining_after) {
    // The units still to be translated are counted along with the n copied now, so that afterwards
    // there is again room for one unit per remaining input unit and the caller can go on storing
    // without checks.
    int extra;
    if (!umunicode::add_size(n, remaining_after, &extra)) {
        UmErr_NoMemory();
        return false;
    }
    if (!d.reserve(extra))
        return false;
    memcpy(d.p, u, n * sizeof(Um_UNICODE));
    d.p += n;
    return true;
}

// --- Latin-1 and ASCII encoding ----------------------------------------------------

UmObject *encode_single_byte(const Um_UNICODE *p, int size, const char *errors, unsigned limit) {
    // One body serves both codecs: limit is the first unit that cannot be encoded, 256 or 128, and
    // the names and messages in exceptions follow from it.
    const char *encoding = limit == 256 ? "latin-1" : "ascii";
    const char *reason = limit == 256 ? "ordinal not in range(256)" : "ordinal not in range(128)";
    if (bad_size(size))
        return nullptr;
    ByteOutput out;
    // One byte per unit is enough while units map one to one. Branches below that write more must
    // first grow the output and include a byte for each unit that follows, since the fast path
    // puts its byte unchecked.
    if (!out.start(size))
        return nullptr;
    ErrorSlots slots(errors);
    bool kind_known = false;
    ErrorKind kind = ERR_STRICT;
    int i = 0;
    while (i < size) {
        Um_UNICODE c = p[i];
        if (c < limit) {
            out.put(static_cast<char>(c));
            i++;
            continue;
        }
        // Neighboring bad units are gathered into one range, so a handler is called once for the
        // run. In "ab" with two euro signs between the letters, the range is [1, 3).
        int collstart = i, collend = i + 1;
        while (collend < size && p[collend] >= limit)
            collend++;
        if (!kind_known) {
            // Comparing the name is put off until the first error and done once, so clean text
            // does not pay for it.
            kind = error_kind(errors);
            kind_known = true;
        }
        switch (kind) {
        case ERR_STRICT:
            raise_encode_exception(&slots.exc, encoding, p, size, collstart, collend, reason);
            return nullptr;
        case ERR_REPLACE:
            // No growth is needed, since each question mark takes the byte already set aside for
            // the unit it replaces.
            for (int k = collstart; k < collend; k++)
                out.put('?');
            i = collend;
            break;
        case ERR_IGNORE:
            i = collend;
            break;
        case ERR_XMLCHARREF: {
            // The sum starts at the bytes already written, because grow_to takes a total. For "a",
            // a euro sign and "b", the reference "&#8364;" has 7 characters, so 1 + 7 + 1 = 9
            // bytes are required, against a starting capacity of 3.
            int required = out.pos;
            for (int k = collstart; k < collend; k++)
                if (!umunicode::add_size(required, charref_length(p[k]), &required))
                    return UmErr_NoMemory();
            if (!umunicode::add_size(required, size - collend, &required))
                return UmErr_NoMemory();
            if (!out.grow_to(required))
                return nullptr;
            for (int k = collstart; k < collend; k++)
                out.pos += charref_text(p[k], out.data() + out.pos);
            i = collend;
            break;
        }
        case ERR_REGISTRY: {
            if (!slots.lookup())
                return nullptr;
            if (!make_encode_exception(&slots.exc, encoding, p, size, collstart, collend, reason))
                return nullptr;
            int newpos;
            UmRef rep(call_handler(slots.handler, slots.exc, size,
                                   "encoding error handler must return (unicode, int) tuple",
                                   &newpos));
            if (!rep)
                return nullptr;
            int replen = UmUnicode_GET_SIZE(rep.get()), required;
            // Counted from newpos and not from collend, as the handler decides where encoding goes
            // on and may send it back to units already seen.
            if (!umunicode::add_size(out.pos, replen, &required) ||
                !umunicode::add_size(required, size - newpos, &required))
                return UmErr_NoMemory();
            if (!out.grow_to(required))
                return nullptr;
            const Um_UNICODE *r = UmUnicode_AS_UNICODE(rep.get());
            for (int k = 0; k < replen; k++) {
                // The replacement must itself be encodable. It is not given to the handler again,
                // which could go on without end; a unit outside the range raises the strict error
                // for the first unit of the run.
                if (r[k] >= limit) {
                    raise_encode_exception(&slots.exc, encoding, p, size, collstart,
                                           collstart + 1, reason);
                    return nullptr;
                }
                out.put(static_cast<char>(r[k]));
            }
            i = newpos;
            break;
        }
        }
    }
    return out.finish();
}

// --- Decimal encoding ----------------------------------------------------------------

// The byte of one unit for the number parsers, or -1 when it has none.
int decimal_byte(Um_UNICODE c) {
    // The order matters: white space is reduced to a plain blank before the Latin-1 test could
    // return it as is. Decimal digits of other scripts become ASCII, so Arabic-Indic five, U+0665,
    // gives '5'. Unit 0 has no byte, as the output is a null-terminated string.
    if (_UmUnicode_IsWhitespace(c))
        return ' ';
    int d = _UmUnicode_ToDecimalDigit(c);
    if (d >= 0)
        return '0' + d;
    if (c > 0 && c < 256)
        return c;
    return -1;
}

}  // namespace

extern "C" {

// --- UTF-8 ---------------------------------------------------------------------

static const unsigned char utf8_code_length[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 0, 0,
};

// A non-null consumed marks the input as a piece of a stream: an incomplete sequence at its end is
// left for the next call instead of being an error, and *consumed tells the caller how many bytes
// were used.
UmObject *UmUnicode_DecodeUTF8Stateful(const char *s, int size, const char *errors,
                                       int *consumed) {
    if (bad_size(size))
        return nullptr;
    if (size == 0) {
        if (consumed)
            *consumed = 0;
        return umunicode::empty_string();
    }
    Decoder d("utf8", s, size, errors);
    // One unit per byte suffices: a sequence of two or three bytes gives one unit, and four bytes
    // give two.
    if (!d.start(size))
        return nullptr;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(s);
    int i = 0;
    while (i < size) {
        unsigned ch = in[i];
        if (ch < 0x80) {
            *d.p++ = static_cast<Um_UNICODE>(ch);
            i++;
            continue;
        }
        // The first byte alone determines the length of the sequence; 0 marks a byte that cannot
        // start one and is reported by itself.
        int n = utf8_code_length[ch];
        const char *reason;
        int endinpos;
        // Tested before the continuation bytes are read, since they would lie past the end. Fed E2
        // 82, the first two bytes of a euro sign, a stream call stops with consumed at 0; without
        // consumed the handler gets the range up to the end.
        if (i + n > size) {
            if (consumed)
                break;
            reason = "unexpected end of data";
            endinpos = size;
        } else {
            switch (n) {
            case 0:
                reason = "unexpected code byte";
                endinpos = i + 1;
                goto error;
            case 2:
                if ((in[i + 1] & 0xC0) != 0x80) {
                    reason = "invalid data";
                    endinpos = i + 2;
                    goto error;
                }
                // The marker bits are masked off and the payloads joined: C3 A9 gives (3 << 6) |
                // 0x29 = 0xE9.
                ch = ((ch & 0x1F) << 6) | (in[i + 1] & 0x3F);
                // A value that would have fitted in one byte is refused, so that a character has a
                // single accepted form: C0 80 would otherwise decode to 0. The longer forms below
                // have the same test with 0x800 and 0x10000.
                if (ch < 0x80) {
                    reason = "illegal encoding";
                    endinpos = i + 2;
                    goto error;
                }
                *d.p++ = static_cast<Um_UNICODE>(ch);
                break;
            case 3:
                if ((in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80) {
                    reason = "invalid data";
                    endinpos = i + 3;
                    goto error;
                }
                // Four, six and six payload bits: E2 82 AC becomes 0x2000 + 0x80 + 0x2C = 0x20AC.
                ch = ((ch & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
                if (ch < 0x800) {
                    reason = "illegal encoding";
                    endinpos = i + 3;
                    goto error;
                }
                *d.p++ = static_cast<Um_UNICODE>(ch);
                break;
            case 4:
                if ((in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80 ||
                    (in[i + 3] & 0xC0) != 0x80) {
                    reason = "invalid data";
                    endinpos = i + 4;
                    goto error;
                }
                ch = ((ch & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) |
                     ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
                if (ch < 0x10000 || ch > 0x10FFFF) {
                    reason = "illegal encoding";
                    endinpos = i + 4;
                    goto error;
                }
                // Beyond 0xFFFF the character is stored as a surrogate pair, the same arithmetic
                // as in store_code.
                ch -= 0x10000;
                *d.p++ = static_cast<Um_UNICODE>(0xD800 + (ch >> 10));
                *d.p++ = static_cast<Um_UNICODE>(0xDC00 + (ch & 0x3FF));
                break;
            // Reached for the lengths 5 and 6, which the length table knows but which encode
            // nothing inside the Unicode range. The whole sequence is reported.
            default:
                reason = "unsupported Unicode code range";
                endinpos = i + n;
                goto error;
            }
            i += n;
            continue;
        }
    error:
        // The handler's position is stored into i, so the loop resumes wherever it says; i must
        // not be advanced before this point, as it is also the start of the reported range.
        if (!d.error(reason, i, endinpos, &i))
            return nullptr;
    }
    if (consumed)
        *consumed = i;
    return d.finish();
}

UmObject *UmUnicode_DecodeUTF8(const char *s, int size, const char *errors) {
    return UmUnicode_DecodeUTF8Stateful(s, size, errors, nullptr);
}

// The unnamed errors parameter has no use, because there is no unit this encoder cannot write.
UmObject *UmUnicode_EncodeUTF8(const Um_UNICODE *s, int size, const char *) {
    constexpr int kStackUnits = 300;
    if (bad_size(size))
        return nullptr;
    char stackbuf[4 * kStackUnits];
    ByteOutput out;
    char *p;
    // Short texts are built on the stack, and the str is then created at its exact size with no
    // resize. Longer ones are written straight into a str of the largest possible size. Four bytes
    // per unit is ample: a single unit takes at most three and a surrogate pair four.
    if (size <= kStackUnits) {
        p = stackbuf;
    } else {
        int cap;
        if (!scaled_size(size, 4, 0, &cap) || !out.start(cap))
            return nullptr;
        p = out.data();
    }
    char *begin = p;
    for (int i = 0; i < size;) {
        unsigned ch = s[i++];
        if (ch < 0x80) {
            *p++ = static_cast<char>(ch);
        } else if (ch < 0x800) {
            *p++ = static_cast<char>(0xC0 | (ch >> 6));
            *p++ = static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            // A high surrogate followed by a low one is joined first: D83D DE00 gives 0x1F600 and
            // the bytes F0 9F 98 80. A surrogate without its partner falls through to the
            // three-byte form. The test of i against size keeps the look ahead within the input.
            if (ch >= 0xD800 && ch <= 0xDBFF && i < size && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
                unsigned c = 0x10000 + (((ch - 0xD800) << 10) | (s[i] - 0xDC00u));
                i++;
                *p++ = static_cast<char>(0xF0 | (c >> 18));
                *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *p++ = static_cast<char>(0x80 | (c & 0x3F));
                continue;
            }
            *p++ = static_cast<char>(0xE0 | (ch >> 12));
            *p++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    int n = static_cast<int>(p - begin);
    if (begin == stackbuf)
        return UmString_FromStringAndSize(stackbuf, n);
    // The bytes went through the raw pointer p, so finish has to be told how many there are.
    out.pos = n;
    return out.finish();
}

UmObject *UmUnicode_AsUTF8String(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    // A null errors name stands for strict handling in the codecs that can fail; the other
    // As...String functions pass it too.
    return UmUnicode_EncodeUTF8(UmUnicode_AS_UNICODE(unicode), UmUnicode_GET_SIZE(unicode),
                                nullptr);
}

// --- UTF-16 --------------------------------------------------------------------

UmObject *UmUnicode_DecodeUTF16Stateful(const char *s, int size, const char *errors,
                                        int *byteorder, int *consumed) {
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    Decoder d("utf16", s, size, errors);
    if (!d.start(size))
        return nullptr;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(s);
    // -1 means little-endian, 1 big-endian, and 0 asks for detection. A byte order mark is looked
    // for and skipped only with 0; when the caller fixes the order, the mark is decoded as an
    // ordinary character.
    int bo = byteorder ? *byteorder : 0;
    int i = 0;
    if (bo == 0 && size >= 2) {
        if (in[0] == 0xFF && in[1] == 0xFE) {
            bo = -1;
            i = 2;
        } else if (in[0] == 0xFE && in[1] == 0xFF) {
            bo = 1;
            i = 2;
        }
    }
    // Without a mark and without a given order, bo stays 0 and the data is read as little-endian.
    // hi and lo are the offsets of the upper and lower byte in a unit: 41 00 read this way is
    // 0x0041.
    const int hi = bo == 1 ? 0 : 1, lo = bo == 1 ? 1 : 0;
    while (i < size) {
        const char *reason;
        int startinpos = i, endinpos;
        // An odd byte at the end cannot form a unit; a stream keeps it for the next piece.
        if (size - i < 2) {
            if (consumed)
                break;
            reason = "truncated data";
            endinpos = size;
        } else {
            unsigned ch = (in[i + hi] << 8) | in[i + lo];
            if (ch < 0xD800 || ch > 0xDFFF) {
                *d.p++ = static_cast<Um_UNICODE>(ch);
                i += 2;
                continue;
            }
            if (size - (i + 2) < 2) {
                // In a stream the rest of the pair may come with the next piece.
                if (consumed)
                    break;
                reason = "unexpected end of data";
                endinpos = size;
            } else if (ch <= 0xDBFF) {
                // Both halves are already what the output holds, so a correct pair is copied as
                // two units instead of being combined and split again.
                unsigned ch2 = (in[i + 2 + hi] << 8) | in[i + 2 + lo];
                if (ch2 >= 0xDC00 && ch2 <= 0xDFFF) {
                    *d.p++ = static_cast<Um_UNICODE>(ch);
                    *d.p++ = static_cast<Um_UNICODE>(ch2);
                    i += 4;
                    continue;
                }
                // Only the first unit is reported. The second one was not a low surrogate and may
                // be a good character, so decoding can resume at it.
                reason = "illegal UTF-16 surrogate";
                endinpos = i + 2;
            } else {
                reason = "illegal encoding";
                endinpos = i + 2;
            }
        }
        if (!d.error(reason, startinpos, endinpos, &i))
            return nullptr;
    }
    // The detected order goes back to the caller. A stream passes it in again with the next piece,
    // which has no mark of its own and must not be searched for one.
    if (byteorder)
        *byteorder = bo;
    if (consumed)
        *consumed = i;
    return d.finish();
}

UmObject *UmUnicode_DecodeUTF16(const char *s, int size, const char *errors, int *byteorder) {
    return UmUnicode_DecodeUTF16Stateful(s, size, errors, byteorder, nullptr);
}

UmObject *UmUnicode_EncodeUTF16(const Um_UNICODE *s, int size, const char *, int byteorder) {
    if (bad_size(size))
        return nullptr;
    int bytes;
    // The size is exact, two bytes per unit plus two for the mark when byteorder is 0, so the str
    // is filled completely and needs no trimming.
    if (!scaled_size(size, 2, byteorder == 0 ? 2 : 0, &bytes))
        return nullptr;
    UmObject *v = UmString_FromStringAndSize(nullptr, bytes);
    if (v == nullptr)
        return nullptr;
    unsigned char *p = reinterpret_cast<unsigned char *>(UmString_AS_STRING(v));
    // With byteorder 0 the mark FF FE is written and the units follow as little-endian, which is
    // what the decoder detects. With -1 or 1 no mark is written.
    if (byteorder == 0) {
        *p++ = 0xFF;
        *p++ = 0xFE;
    }
    const bool big = byteorder == 1;
    // Surrogates need no special treatment, as a pair of units in memory is also the pair in
    // UTF-16.
    for (int i = 0; i < size; i++) {
        unsigned ch = s[i];
        p[big ? 0 : 1] = static_cast<unsigned char>(ch >> 8);
        p[big ? 1 : 0] = static_cast<unsigned char>(ch & 0xFF);
        p += 2;
    }
    return v;
}

UmObject *UmUnicode_AsUTF16String(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmUnicode_EncodeUTF16(UmUnicode_AS_UNICODE(unicode), UmUnicode_GET_SIZE(unicode),
                                 nullptr, 0);
}

// --- UTF-7 ---------------------------------------------------------------------

UmObject *UmUnicode_DecodeUTF7(const char *s, int size, const char *errors) {
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    Decoder d("utf7", s, size, errors);
    if (!d.start(size))
        return nullptr;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(s);
    bool in_shift = false;
    unsigned bits = 0;  // the low `nbits` bits are pending
    int nbits = 0;
    // The position of the '+' that opened the sequence; errors found inside or at the end of it
    // report the range from here.
    int shift_start = 0;
    int i = 0;
    // The outer loop is there because an error at the end of the input also goes to the handler,
    // and the handler may answer with a position before the end.
    for (;;) {
        while (i < size) {
            unsigned ch = in[i];
            const char *reason;
            int startinpos, endinpos;
            // Every byte gives at most one unit, but a handler may move the
            // input back: make sure the unit fits.
            if (!d.reserve(1))
                return nullptr;
            if (in_shift) {
                int v = ch < 0x80 ? b64_value(ch) : -1;
                if (v >= 0) {
                    // At most 15 bits are pending before a digit adds 6, so 21 are in use and the
                    // mask drops only old ones. For "+AOk-" the digits 0, 14 and 36 give 0x3A4
                    // with 18 bits; shifting out the lowest 2 leaves 0xE9.
                    bits = ((bits << 6) | static_cast<unsigned>(v)) & 0x3FFFFF;
                    nbits += 6;
                    i++;
                    if (nbits < 16)
                        continue;
                    Um_UNICODE unit = static_cast<Um_UNICODE>(bits >> (nbits - 16));
                    nbits -= 16;
                    bits &= (1u << nbits) - 1;
                    // Surrogates pass through as units, as in UTF-16: a pair
                    // written by an encoder reads back as the same pair.
                    *d.p++ = unit;
                    continue;
                }
                // Any other byte ends the shift and is consumed.
                in_shift = false;
                i++;
                // Units of 16 bits in digits of 6 leave fewer than 6 bits over: three digits for
                // one unit leave 2, six for two units leave 4. Six or more mean that a digit is
                // there without a complete unit.
                if (nbits >= 6) {
                    reason = "partial character in shift sequence";
                    startinpos = shift_start;
                    endinpos = i;
                    nbits = 0;
                    bits = 0;
                    goto error;
                }
                // The leftover bits are padding and must be zero; otherwise different byte strings
                // would decode to the same text unnoticed.
                if (nbits > 0 && (bits & ((1u << nbits) - 1)) != 0) {
                    reason = "non-zero padding bits in shift sequence";
                    startinpos = shift_start;
                    endinpos = i;
                    nbits = 0;
                    bits = 0;
                    goto error;
                }
                nbits = 0;
                bits = 0;
                if (ch == '-') {
                    if (i < size && in[i] == '-') {
                        *d.p++ = '-';
                        in_shift = true;
                    }
                } else if (ch >= 0x80 || utf7_class[ch] == 1) {
                    reason = "unexpected special character";
                    startinpos = shift_start;
                    endinpos = i;
                    goto error;
                } else {
                    *d.p++ = static_cast<Um_UNICODE>(ch);
                }
                continue;
            }
            if (ch == '+') {
                shift_start = i;
                i++;
                // "+-" is the spelling of a plus sign itself and opens no shift.
                if (i < size && in[i] == '-') {
                    i++;
                    *d.p++ = '+';
                } else {
                    in_shift = true;
                    nbits = 0;
                    bits = 0;
                }
                continue;
            }
            // The encoder never writes '/' directly, but it belongs to the
            // directly encoded set of the format: other encoders write it.
            if (ch >= 0x80 || (utf7_class[ch] == 1 && ch != '/')) {
                reason = "unexpected special character";
                startinpos = i;
                endinpos = i + 1;
                i++;
                goto error;
            }
            *d.p++ = static_cast<Um_UNICODE>(ch);
            i++;
            continue;
        error:
            if (!d.error(reason, startinpos, endinpos, &i))
                return nullptr;
        }
        // Input that ends inside a shift is an error even when no bits are pending, since the
        // sequence was not closed.
        if (!in_shift)
            break;
        if (!d.error("unterminated shift sequence", shift_start, size, &i))
            return nullptr;
        if (i >= size)
            break;
    }
    return d.finish();
}

UmObject *UmUnicode_EncodeUTF7(const Um_UNICODE *s, int size, int encode_set_o,
                               int encode_white_space, const char *) {
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return UmString_FromStringAndSize(nullptr, 0);
    int cap;
    ByteOutput out;
    // Five bytes per unit cover the worst case, a lone encoded unit: '+', three digits and '-', as
    // in "+AOk-". That bound is why the code below writes without checks.
    if (!scaled_size(size, 5, 2, &cap) || !out.start(cap))
        return nullptr;
    char *p = out.data();
    bool in_shift = false;
    unsigned bits = 0;
    int nbits = 0;
    auto direct = [&](unsigned c) { return !utf7_special(c, encode_set_o, encode_white_space); };
    auto emit = [&]() {
        // Writes the complete digits and leaves fewer than 6 bits pending. The first unit of a
        // shift gives 2 digits and leaves 4 bits, the second makes 20, giving 3 digits and 2 bits,
        // the third makes 18, giving 3 digits and none. So three units fill eight digits exactly.
        while (nbits >= 6) {
            *p++ = b64chars[(bits >> (nbits - 6)) & 0x3F];
            nbits -= 6;
        }
        bits &= (1u << nbits) - 1;
    };
    for (int i = 0; i < size; i++) {
        unsigned ch = s[i];
        if (!in_shift) {
            if (ch == '+') {
                *p++ = '+';
                *p++ = '-';
            } else if (!direct(ch)) {
                *p++ = '+';
                bits = ch;
                nbits = 16;
                emit();
                in_shift = nbits > 0;
            } else {
                *p++ = static_cast<char>(ch);
            }
            continue;
        }
        // A direct character ends the shift. Bits are still pending here, because the case without
        // any was settled when the previous unit was written; they are filled up with zeros to one
        // last digit.
        if (direct(ch)) {
            *p++ = b64chars[(bits << (6 - nbits)) & 0x3F];
            bits = 0;
            nbits = 0;
            // The '-' is written only if the next character could be taken for a base64 digit or
            // for the terminator itself: U+00E9 followed by "1" becomes "+AOk-1". Before other
            // direct characters it can be left out, since the decoder ends the shift at them and
            // keeps them.
            if (is_alnum_unit(ch) || ch == '-')
                *p++ = '-';
            in_shift = false;
            *p++ = static_cast<char>(ch);
            continue;
        }
        bits = (bits << 16) | ch;
        nbits += 16;
        emit();
        // With no bits left over, the flushing code for a direct character or for the end would
        // have nothing to write, so closing the shift is decided now by looking at the next unit.
        // If that one must be encoded as well, the shift simply stays open.
        if (nbits == 0) {
            if (i + 1 < size) {
                unsigned ch2 = s[i + 1];
                if (direct(ch2)) {
                    if (is_alnum_unit(ch2) || ch2 == '-')
                        *p++ = '-';
                    in_shift = false;
                }
            } else {
                *p++ = '-';
                in_shift = false;
            }
        }
    }
    // Pending bits here mean that the text ended inside a shift; the last digit is padded and the
    // shift closed.
    if (nbits) {
        *p++ = b64chars[(bits << (6 - nbits)) & 0x3F];
        *p++ = '-';
    }
    out.pos = static_cast<int>(p - out.data());
    return out.finish();
}

// --- unicode-escape ----------------------------------------------------------------

UmObject *UmUnicode_DecodeUnicodeEscape(const char *s, int size, const char *errors) {
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    Decoder d("unicodeescape", s, size, errors);
    // No escape yields more units than it has bytes, so the size of the input is enough room.
    if (!d.start(size))
        return nullptr;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(s);
    int i = 0;
    while (i < size) {
        if (in[i] != '\\') {
            *d.p++ = in[i++];
            continue;
        }
        const int startinpos = i;
        const char *reason;
        int endinpos;
        i++;
        if (i >= size) {
            reason = "\\ at end of string";
            endinpos = size;
            goto error;
        }
        {
            unsigned char c = in[i++];
            int count = 0;
            const char *truncated = nullptr;
            Um_UCS4 chr = 0;
            switch (c) {
            case '\n':
                // A backslash before a line break joins the lines and produces nothing.
                continue;
            case '\\':
            case '\'':
            case '"':
                *d.p++ = c;
                continue;
            case 'b': *d.p++ = '\b'; continue;
            case 'f': *d.p++ = '\014'; continue;
            case 't': *d.p++ = '\t'; continue;
            case 'n': *d.p++ = '\n'; continue;
            case 'r': *d.p++ = '\r'; continue;
            case 'v': *d.p++ = '\013'; continue;
            case 'a': *d.p++ = '\007'; continue;
            case '0': case '1': case '2': case '3':
            case '4': case '5': case '6': case '7': {
                // Up to three octal digits are taken: \101 is 65, and \777 is 511, stored whole as
                // one unit. The digits stop early at another character or at the end, which is no
                // error.
                unsigned x = c - '0';
                for (int k = 0; k < 2 && i < size && in[i] >= '0' && in[i] <= '7'; k++)
                    x = (x << 3) + (in[i++] - '0');
                *d.p++ = static_cast<Um_UNICODE>(x);
                continue;
            }
            case 'x':
                count = 2;
                truncated = "truncated \\xXX escape";
                break;
            case 'u':
                count = 4;
                truncated = "truncated \\uXXXX escape";
                break;
            case 'U':
                count = 8;
                truncated = "truncated \\UXXXXXXXX escape";
                break;
            case 'N': {
                // If the name table cannot be loaded, decoding fails outright; the error handler
                // is not asked, as the fault is not in the text.
                if (!load_ucnhash())
                    return nullptr;
                // Set in advance for the shapes with no brace, no closing brace or an empty name.
                // A complete \N{...} replaces it with a more exact reason.
                reason = "malformed \\N character escape";
                if (i < size && in[i] == '{') {
                    int name_start = i + 1, j = name_start;
                    while (j < size && in[j] != '}')
                        j++;
                    if (j < size && j > name_start) {
                        i = j + 1;
                        if (ucnhash_capi->getcode(s + name_start, j - name_start, &chr)) {
                            if (store_code(d, chr))
                                continue;
                            reason = "illegal Unicode character";
                        } else {
                            reason = "unknown Unicode character name";
                        }
                    } else {
                        // Without a closing brace j stands at the end of the input, so the rest of
                        // the text belongs to the error; with an empty name it stands at the
                        // brace.
                        i = j;
                    }
                }
                endinpos = i;
                goto error;
            }
            // An unknown escape is not an error: backslash and character are both kept, two units
            // for two bytes.
            default:
                *d.p++ = '\\';
                *d.p++ = c;
                continue;
            }
            // \x, \u and \U.
            if (size - i < count) {
                reason = "end of string in escape sequence";
                endinpos = size;
                goto error;
            }
            // i moves on only after all digits have been read, so the error range is worked out
            // from k and includes the character that is not a digit.
            for (int k = 0; k < count; k++) {
                int v = hex_value(in[i + k]);
                if (v < 0) {
                    reason = truncated;
                    endinpos = i + k + 1;
                    goto error;
                }
                chr = (chr << 4) | static_cast<Um_UCS4>(v);
            }
            i += count;
            if (store_code(d, chr))
                continue;
            reason = "illegal Unicode character";
            endinpos = i;
        }
    error:
        if (!d.error(reason, startinpos, endinpos, &i))
            return nullptr;
    }
    return d.finish();
}

UmObject *_UmUnicode_EscapeEncode(const Um_UNICODE *s, int size, int quotes) {
    if (bad_size(size))
        return nullptr;
    int cap;
    ByteOutput out;
    if (!scaled_size(size, 6, 3, &cap) || !out.start(cap))
        return nullptr;
    char *p = out.data();
    char quote = '\'';
    if (quotes) {
        bool has_apos = false, has_quote = false;
        for (int i = 0; i < size; i++) {
            has_apos |= s[i] == '\'';
            has_quote |= s[i] == '"';
        }
        // Double quotes are chosen only when they spare escaping: it's is written u"it's". Text
        // with both kinds gets apostrophes around it and a backslash before those inside.
        if (has_apos && !has_quote)
            quote = '"';
        *p++ = 'u';
        *p++ = quote;
    }
    for (int i = 0; i < size;) {
        unsigned ch = s[i++];
        // The backslash is always doubled, so that decoding gives the text
        // back; the quote only in the repr form.
        if (ch == '\\' || (quotes && ch == static_cast<unsigned char>(quote))) {
            *p++ = '\\';
            *p++ = static_cast<char>(ch);
        } else if (ch >= 0xD800 && ch <= 0xDBFF && i < size && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            // The pair is written as one character, so D83D DE00 becomes \U0001f600. This test has
            // to precede the one for 0x100, which would catch the high surrogate and write the two
            // halves separately.
            unsigned c = 0x10000 + (((ch - 0xD800) << 10) | (s[i++] - 0xDC00u));
            *p++ = '\\';
            *p++ = 'U';
            for (int shift = 28; shift >= 0; shift -= 4)
                *p++ = hexdigits[(c >> shift) & 0xF];
        } else if (ch >= 0x100) {
            *p++ = '\\';
            *p++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *p++ = hexdigits[(ch >> shift) & 0xF];
        } else if (ch == '\t') {
            *p++ = '\\';
            *p++ = 't';
        } else if (ch == '\n') {
            *p++ = '\\';
            *p++ = 'n';
        } else if (ch == '\r') {
            *p++ = '\\';
            *p++ = 'r';
        } else if (ch < 0x20 || ch >= 0x7F) {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = hexdigits[(ch >> 4) & 0xF];
            *p++ = hexdigits[ch & 0xF];
        } else {
            *p++ = static_cast<char>(ch);
        }
    }
    if (quotes)
        *p++ = quote;
    out.pos = static_cast<int>(p - out.data());
    return out.finish();
}

UmObject *UmUnicode_EncodeUnicodeEscape(const Um_UNICODE *s, int size) {
    return _UmUnicode_EscapeEncode(s, size, 0);
}

UmObject *UmUnicode_AsUnicodeEscapeString(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return _UmUnicode_EscapeEncode(UmUnicode_AS_UNICODE(unicode), UmUnicode_GET_SIZE(unicode), 0);
}

// --- raw-unicode-escape ----------------------------------------------------------

UmObject *UmUnicode_DecodeRawUnicodeEscape(const char *s, int size, const char *errors) {
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    Decoder d("rawunicodeescape", s, size, errors);
    if (!d.start(size))
        return nullptr;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(s);
    int i = 0;
    while (i < size) {
        if (in[i] != '\\') {
            *d.p++ = in[i++];
            continue;
        }
        const int startinpos = i;
        while (i < size && in[i] == '\\')
            *d.p++ = in[i++];
        if (((i - startinpos) & 1) == 0 || i >= size || (in[i] != 'u' && in[i] != 'U'))
            continue;
        // The last backslash and the letter introduce the escape.
        d.p--;
        int count = in[i] == 'u' ? 4 : 8;
        i++;
        Um_UCS4 x = 0;
        const char *reason = nullptr;
        int endinpos = 0;
        // i advances with each digit, so on failure it stands at the offending byte, or at the end
        // of the input, and the reported range stops before it.
        for (int k = 0; k < count; k++, i++) {
            int v = i < size ? hex_value(in[i]) : -1;
            if (v < 0) {
                reason = "truncated \\uXXXX";
                endinpos = i;
                break;
            }
            x = (x << 4) | static_cast<Um_UCS4>(v);
        }
        if (reason == nullptr) {
            // Here \U is limited to what one unit can hold; larger values go to the error handler
            // and are not split into a surrogate pair.
            if (x <= 0xFFFF) {
                *d.p++ = static_cast<Um_UNICODE>(x);
                continue;
            }
            reason = "\\Uxxxxxxxx out of range";
            endinpos = i;
        }
        if (!d.error(reason, startinpos, endinpos, &i))
            return nullptr;
    }
    return d.finish();
}

UmObject *UmUnicode_EncodeRawUnicodeEscape(const Um_UNICODE *s, int size) {
    if (bad_size(size))
        return nullptr;
    int cap;
    ByteOutput out;
    if (!scaled_size(size, 6, 0, &cap) || !out.start(cap))
        return nullptr;
    char *p = out.data();
    for (int i = 0; i < size; i++) {
        unsigned ch = s[i];
        // Units below 0x100 are written as their own byte, matching the decoder, which copies
        // bytes outside an escape one to one.
        if (ch >= 0x100) {
            *p++ = '\\';
            *p++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *p++ = hexdigits[(ch >> shift) & 0xF];
        } else {
            *p++ = static_cast<char>(ch);
        }
    }
    out.pos = static_cast<int>(p - out.data());
    return out.finish();
}

UmObject *UmUnicode_AsRawUnicodeEscapeString(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmUnicode_EncodeRawUnicodeEscape(UmUnicode_AS_UNICODE(unicode),
                                            UmUnicode_GET_SIZE(unicode));
}

// --- Latin-1 and ASCII -----------------------------------------------------------

UmObject *UmUnicode_DecodeLatin1(const char *s, int size, const char *) {
    if (bad_size(size))
        return nullptr;
    if (size == 1) {
        Um_UNICODE u = static_cast<unsigned char>(s[0]);
        return UmUnicode_FromUnicode(&u, 1);
    }
    // The null source yields an object whose units are filled in below, before it is given to
    // anyone. Each byte value is its own code point, so nothing can fail after this and the errors
    // name is not needed.
    UmObject *v = UmUnicode_FromUnicode(nullptr, size);
    if (v == nullptr || size == 0)
        return v;
    Um_UNICODE *p = UmUnicode_AS_UNICODE(v);
    for (int i = 0; i < size; i++)
        p[i] = static_cast<unsigned char>(s[i]);
    return v;
}

UmObject *UmUnicode_EncodeLatin1(const Um_UNICODE *p, int size, const char *errors) {
    return encode_single_byte(p, size, errors, 256);
}

UmObject *UmUnicode_AsLatin1String(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmUnicode_EncodeLatin1(UmUnicode_AS_UNICODE(unicode), UmUnicode_GET_SIZE(unicode),
                                  nullptr);
}

UmObject *UmUnicode_DecodeASCII(const char *s, int size, const char *errors) {
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    // One plain byte skips the set-up of the output object and the error slots.
    if (size == 1 && static_cast<unsigned char>(s[0]) < 128) {
        Um_UNICODE u = static_cast<unsigned char>(s[0]);
        return UmUnicode_FromUnicode(&u, 1);
    }
    Decoder d("ascii", s, size, errors);
    if (!d.start(size))
        return nullptr;
    int i = 0;
    while (i < size) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 128) {
            *d.p++ = c;
            i++;
            continue;
        }
        // Bad bytes are reported one at a time, unlike in the encoders, which gather a run; two of
        // them in a row mean two calls of the handler.
        if (!d.error("ordinal not in range(128)", i, i + 1, &i))
            return nullptr;
    }
    if (d.outpos() == size) {
        UmObject *r = d.out;
        d.out = nullptr;
        return r;
    }
    return d.finish();
}

// New unicode, or null. The bytes are code units as held in memory, copied
// unit by unit since the input need not be aligned; a last byte that makes
// no whole unit goes through the error protocol rather than being dropped.
UmObject *_UmUnicode_DecodeUnicodeInternal(const char *s, int size, const char *errors) {
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    Decoder d("unicode_internal", s, size, errors);
    // An input of one byte would give a capacity of 0, so at least one unit is requested.
    if (!d.start(size / 2 > 0 ? size / 2 : 1))
        return nullptr;
    int i = 0;
    while (i < size) {
        if (size - i < 2) {
            // The handler sets i, and the loop condition then decides whether anything is left to
            // read.
            if (!d.error("truncated input", i, size, &i))
                return nullptr;
            continue;
        }
        // The error protocol may have resumed at any position, so room is
        // made for each unit.
        if (!d.reserve(1))
            return nullptr;
        Um_UNICODE u;
        memcpy(&u, s + i, sizeof u);
        *d.p++ = u;
        i += 2;
    }
    return d.finish();
}

UmObject *UmUnicode_EncodeASCII(const Um_UNICODE *p, int size, const char *errors) {
    return encode_single_byte(p, size, errors, 128);
}

UmObject *UmUnicode_AsASCIIString(UmObject *unicode) {
    if (unicode == nullptr || !UmUnicode_Check(unicode)) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmUnicode_EncodeASCII(UmUnicode_AS_UNICODE(unicode), UmUnicode_GET_SIZE(unicode),
                                 nullptr);
}

// --- Charmap -------------------------------------------------------------------

UmObject *UmUnicode_DecodeCharmap(const char *s, int size, UmObject *mapping,
                                  const char *errors) {
    // Without a mapping each byte stands for itself, which is Latin-1.
    if (mapping == nullptr)
        return UmUnicode_DecodeLatin1(s, size, errors);
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    Decoder d("charmap", s, size, errors);
    if (!d.start(size))
        return nullptr;
    int i = 0;
    while (i < size) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        // A missing key comes back as None, so a gap in the mapping and an explicit None are both
        // reported as undefined.
        UmRef x(mapping_lookup(mapping, ch));
        if (!x)
            return nullptr;
        if (UmInt_Check(x.get())) {
            long value = UmInt_AS_LONG(x.get());
            if (value < 0 || value > 0xFFFF) {
                UmErr_SetString(UmExc_TypeError, "character mapping must be in range(65536)");
                return nullptr;
            }
            *d.p++ = static_cast<Um_UNICODE>(value);
            i++;
        } else if (x.get() == Um_None) {
            if (!d.error("character maps to <undefined>", i, i + 1, &i))
                return nullptr;
        } else if (UmUnicode_Check(x.get())) {
            int n = UmUnicode_GET_SIZE(x.get());
            if (n > 1) {
                // Beyond one unit per byte: room for this value and one unit
                // for each byte after it, growing by 5n at a time.
                int room = d.capacity() - d.outpos() - (size - i - 1);
                if (room < n) {
                    int total;
                    if (n > INT_MAX / 5 ||
                        !umunicode::add_size(d.capacity(), 5 * n - room, &total))
                        return UmErr_NoMemory();
                    int pos = d.outpos();
                    if (UmUnicode_Resize(&d.out, total) < 0)
                        return nullptr;
                    d.p = UmUnicode_AS_UNICODE(d.out) + pos;
                }
            }
            // An empty replacement removes the byte from the text; a single unit uses the room
            // that belongs to the byte.
            if (n > 0)
                memcpy(d.p, UmUnicode_AS_UNICODE(x.get()), n * sizeof(Um_UNICODE));
            d.p += n;
            i++;
        } else {
            UmErr_SetString(UmExc_TypeError,
                            "character mapping must return integer, None or unicode");
            return nullptr;
        }
    }
    return d.finish();
}

UmObject *UmUnicode_EncodeCharmap(const Um_UNICODE *p, int size, UmObject *mapping,
                                  const char *errors) {
    if (mapping == nullptr)
        return UmUnicode_EncodeLatin1(p, size, errors);
    if (bad_size(size))
        return nullptr;
    ByteOutput out;
    if (!out.start(size))
        return nullptr;
    // An empty text has no use for the error slots and returns the str as created.
    if (size == 0)
        return out.finish();
    ErrorSlots slots(errors);
    bool kind_known = false;
    ErrorKind kind = ERR_STRICT;
    const char *reason = "character maps to <undefined>";
    int i = 0;
    while (i < size) {
        // Output is attempted first. An undefined unit writes nothing, so the error handling below
        // starts from an unchanged output.
        int r = charmap_encode_output(p[i], mapping, out);
        if (r == CHARMAP_ERROR)
            return nullptr;
        if (r == CHARMAP_OK) {
            i++;
            continue;
        }
        int collstart = i, collend = i + 1;
        // The unit that ends the run is looked up again when the main loop reaches it, so the
        // mapping is asked twice for it. A mapping with side effects or changing answers would
        // show this.
        while (collend < size) {
            UmRef x(charmap_encode_lookup(p[collend], mapping));
            if (!x)
                return nullptr;
            if (x.get() != Um_None)
                break;
            collend++;
        }
        if (!kind_known) {
            kind = error_kind(errors);
            kind_known = true;
        }
        // Raises for the original run and supplies the null to return. The branches below use it
        // whenever their own substitute cannot be encoded either.
        auto raise_run = [&]() {
            raise_encode_exception(&slots.exc, "charmap", p, size, collstart, collend, reason);
            return static_cast<UmObject *>(nullptr);
        };
        switch (kind) {
        case ERR_STRICT:
            return raise_run();
        case ERR_REPLACE:
            for (int k = collstart; k < collend; k++) {
                // Unlike in the single-byte encoders the question mark goes through the mapping,
                // which may give it another byte or none.
                r = charmap_encode_output('?', mapping, out);
                if (r == CHARMAP_ERROR)
                    return nullptr;
                if (r == CHARMAP_UNDEFINED)
                    return raise_run();
            }
            i = collend;
            break;
        case ERR_IGNORE:
            i = collend;
            break;
        case ERR_XMLCHARREF:
            for (int k = collstart; k < collend; k++) {
                char buf[8];
                int n = charref_text(p[k], buf);
                // The reference is encoded character by character, so the mapping must know '&',
                // '#', ';' and the digits in use, or the whole run is raised as an error.
                for (int j = 0; j < n; j++) {
                    r = charmap_encode_output(static_cast<unsigned char>(buf[j]), mapping, out);
                    if (r == CHARMAP_ERROR)
                        return nullptr;
                    if (r == CHARMAP_UNDEFINED)
                        return raise_run();
                }
            }
            i = collend;
            break;
        case ERR_REGISTRY: {
            if (!slots.lookup())
                return nullptr;
            if (!make_encode_exception(&slots.exc, "charmap", p, size, collstart, collend,
                                       reason))
                return nullptr;
            int newpos;
            UmRef rep(call_handler(slots.handler, slots.exc, size,
                                   "encoding error handler must return (unicode, int) tuple",
                                   &newpos));
            if (!rep)
                return nullptr;
            const Um_UNICODE *u = UmUnicode_AS_UNICODE(rep.get());
            // The replacement is mapped too, and an undefined unit in it raises instead of calling
            // the handler again. Bytes already written are discarded together with out.
            for (int k = 0; k < UmUnicode_GET_SIZE(rep.get()); k++) {
                r = charmap_encode_output(u[k], mapping, out);
                if (r == CHARMAP_ERROR)
                    return nullptr;
                if (r == CHARMAP_UNDEFINED)
                    return raise_run();
            }
            i = newpos;
            break;
        }
        }
    }
    return out.finish();
}

UmObject *UmUnicode_AsCharmapString(UmObject *unicode, UmObject *mapping) {
    if (unicode == nullptr || !UmUnicode_Check(unicode) || mapping == nullptr) {
        UmErr_BadArgument();
        return nullptr;
    }
    return UmUnicode_EncodeCharmap(UmUnicode_AS_UNICODE(unicode), UmUnicode_GET_SIZE(unicode),
                                   mapping, nullptr);
}

// --- Translate -------------------------------------------------------------------

UmObject *UmUnicode_TranslateCharmap(const Um_UNICODE *p, int size, UmObject *table,
                                     const char *errors) {
    if (table == nullptr) {
        UmErr_BadArgument();
        return nullptr;
    }
    if (bad_size(size))
        return nullptr;
    if (size == 0)
        return umunicode::empty_string();
    // The decoder's output machinery serves here; its input is not used.
    Decoder d(nullptr, nullptr, 0, errors);
    // The usual rule holds with units in place of bytes: there is room for one output unit per
    // input unit left, and a branch that writes more restores it through reserve or put_units.
    if (!d.start(size))
        return nullptr;
    const char *reason = "character maps to <undefined>";
    bool kind_known = false;
    ErrorKind kind = ERR_STRICT;
    int i = 0;
    while (i < size) {
        UmObject *xp;
        if (charmap_translate_lookup(p[i], table, &xp) < 0)
            return nullptr;
        UmRef x(xp);
        // A key that is not in the table means that the unit stays as it is, so a table needs
        // entries only for what it changes.
        if (!x) {
            *d.p++ = p[i++];
            continue;
        }
        if (UmInt_Check(x.get())) {
            *d.p++ = static_cast<Um_UNICODE>(UmInt_AS_LONG(x.get()));
            i++;
            continue;
        }
        if (x.get() != Um_None) {
            int n = UmUnicode_GET_SIZE(x.get());
            // A single unit fits into the room set aside for it. Longer text goes through
            // put_units, and an empty one writes nothing, which deletes the unit.
            if (n == 1)
                *d.p++ = UmUnicode_AS_UNICODE(x.get())[0];
            else if (n > 1 && !put_units(d, UmUnicode_AS_UNICODE(x.get()), n, size - i - 1))
                return nullptr;
            i++;
            continue;
        }
        // A run of units that map to None.
        int collstart = i, collend = i + 1;
        while (collend < size) {
            UmObject *yp;
            if (charmap_translate_lookup(p[collend], table, &yp) < 0)
                return nullptr;
            UmRef y(yp);
            // A missing key leaves y null, which also differs from None and ends the run.
            if (y.get() != Um_None)
                break;
            collend++;
        }
        if (!kind_known) {
            kind = error_kind(errors);
            kind_known = true;
        }
        switch (kind) {
        case ERR_STRICT:
            // The exception is a translate error and has no encoding name, so the decoder's own
            // error method, which builds a decode error, is not used in this function.
            raise_translate_exception(&d.slots.exc, p, size, collstart, collend, reason);
            return nullptr;
        case ERR_REPLACE:
            for (int k = collstart; k < collend; k++)
                *d.p++ = '?';
            i = collend;
            break;
        case ERR_IGNORE:
            i = collend;
            break;
        case ERR_XMLCHARREF: {
            // Starts at 0 and not at the output position, because reserve counts from there
            // itself. The units after the run are included, so the copying branches can again
            // write unchecked.
            int need = 0;
            for (int k = collstart; k < collend; k++)
                if (!umunicode::add_size(need, charref_length(p[k]), &need))
                    return UmErr_NoMemory();
            if (!umunicode::add_size(need, size - collend, &need))
                return UmErr_NoMemory();
            if (!d.reserve(need))
                return nullptr;
            for (int k = collstart; k < collend; k++) {
                char buf[8];
                int n = charref_text(p[k], buf);
                for (int j = 0; j < n; j++)
                    *d.p++ = static_cast<unsigned char>(buf[j]);
            }
            i = collend;
            break;
        }
        case ERR_REGISTRY: {
            if (!d.slots.lookup())
                return nullptr;
            if (!make_translate_exception(&d.slots.exc, p, size, collstart, collend, reason))
                return nullptr;
            int newpos;
            UmRef rep(call_handler(
                d.slots.handler, d.slots.exc, size,
                "translating error handler must return (unicode, int) tuple", &newpos));
            if (!rep)
                return nullptr;
            // Counted from newpos, so that the room is right even if the handler moves back.
            if (!put_units(d, UmUnicode_AS_UNICODE(rep.get()), UmUnicode_GET_SIZE(rep.get()),
                           size - newpos))
                return nullptr;
            i = newpos;
            break;
        }
        }
    }
    return d.finish();
}

UmObject *UmUnicode_Translate(UmObject *str, UmObject *table, const char *errors) {
    // The conversion result is held by the UmRef during the translation, because the buffer passed
    // on belongs to it.
    UmRef u(UmUnicode_FromObject(str));
    if (!u)
        return nullptr;
    return UmUnicode_TranslateCharmap(UmUnicode_AS_UNICODE(u.get()), UmUnicode_GET_SIZE(u.get()),
                                      table, errors);
}

// --- Decimal -----------------------------------------------------------------------

// The output buffer is the caller's; it holds length + 1 bytes, and
// nothing is written beyond that, whatever a handler returns.
int UmUnicode_EncodeDecimal(Um_UNICODE *s, int length, char *output, const char *errors) {
    if (output == nullptr || length < 0) {
        UmErr_BadArgument();
        return -1;
    }
    const char *encoding = "decimal", *reason = "invalid decimal Unicode string";
    ErrorSlots slots(errors);
    bool kind_known = false;
    ErrorKind kind = ERR_STRICT;
    char *out = output;
    // Stops one byte short of the buffer's end, which keeps the last byte free for the terminating
    // null.
    char *const limit = output + length;
    // The buffer cannot grow, so running out of it is an error here, where the other encoders
    // resize. The test is made on the remaining distance and not on an advanced pointer, which
    // could point past the buffer.
    auto fits = [&](int n) {
        if (limit - out >= n)
            return true;
        UmErr_SetString(UmExc_OverflowError, "decimal encoding exceeds the output buffer");
        return false;
    };
    int i = 0;
    while (i < length) {
        int b = decimal_byte(s[i]);
        if (b >= 0) {
            // A handler may have moved the input back: check every byte.
            if (!fits(1))
                return -1;
            *out++ = static_cast<char>(b);
            i++;
            continue;
        }
        int collstart = i, collend = i + 1;
        while (collend < length && decimal_byte(s[collend]) < 0)
            collend++;
        if (!kind_known) {
            kind = error_kind(errors);
            kind_known = true;
        }
        switch (kind) {
        case ERR_STRICT:
            raise_encode_exception(&slots.exc, encoding, s, length, collstart, collend, reason);
            return -1;
        case ERR_REPLACE:
            for (int k = collstart; k < collend; k++) {
                // A question mark per unit would fit by count alone, but a handler position or an
                // earlier replacement could matter to the sum, so the test is the same for all
                // writes.
                if (!fits(1))
                    return -1;
                *out++ = '?';
            }
            i = collend;
            break;
        case ERR_IGNORE:
            i = collend;
            break;
        case ERR_XMLCHARREF:
            for (int k = collstart; k < collend; k++) {
                char buf[8];
                int n = charref_text(s[k], buf);
                // The reference is written whole or not at all. For a text of one euro sign the 7
                // characters of "&#8364;" face a limit of 1, and the call fails with
                // OverflowError.
                if (!fits(n))
                    return -1;
                memcpy(out, buf, n);
                out += n;
            }
            i = collend;
            break;
        case ERR_REGISTRY: {
            if (!slots.lookup())
                return -1;
            if (!make_encode_exception(&slots.exc, encoding, s, length, collstart, collend,
                                       reason))
                return -1;
            int newpos;
            UmRef rep(call_handler(slots.handler, slots.exc, length,
                                   "encoding error handler must return (unicode, int) tuple",
                                   &newpos));
            if (!rep)
                return -1;
            const Um_UNICODE *u = UmUnicode_AS_UNICODE(rep.get());
            for (int k = 0; k < UmUnicode_GET_SIZE(rep.get()); k++) {
                // Replacement units pass through the same conversion as the text, so digits of
                // other scripts are accepted; one without a byte raises the error for the original
                // run.
                int rb = decimal_byte(u[k]);
                if (rb < 0) {
                    raise_encode_exception(&slots.exc, encoding, s, length, collstart, collend,
                                           reason);
                    return -1;
                }
                if (!fits(1))
                    return -1;
                *out++ = static_cast<char>(rb);
            }
            i = newpos;
            break;
        }
        }
    }
    *out = '\0';
    return 0;
}

}  // extern "C"
