// The codec registry of each interpreter (search functions, the codec cache
// and the named error handlers) and the five standard error handlers.
#define UM_SOURCE_FILE "Objects/codecs"
#include "Umbrix.h"
#include "umref.hpp"

#include <ctype.h>

namespace {

// Null when the thread has no current state; both callers turn that into a SystemError.
UmInterpreterState *current_interp() {
    UmThreadState *ts = UmThreadState_GET();
    return ts ? ts->interp : nullptr;
}

// Runs the lazy initialisation when needed; the interpreter or null with
// the error set.
UmInterpreterState *registry() {
    UmInterpreterState *interp = current_interp();
    if (interp == nullptr) {
        UmErr_SetString(UmExc_SystemError, "codec registry used without an interpreter");
        return nullptr;
    }
    // codec_search_path doubles as the mark that initialisation has begun: once it is set, this
    // goes straight through, even while _UmCodecRegistry_Init is still at work.
    if (interp->codec_search_path == nullptr && _UmCodecRegistry_Init() != 0)
        return nullptr;
    return interp;
}

// A new interned str: blanks become '-', everything else is lowered by the
// C library's mapping of the byte as unsigned; no other folding.
UmObject *normalize_encoding(const char *name) {
    size_t len = strlen(name);
    // Object sizes are int, so a longer name would be cut by the cast below.
    if (len > static_cast<size_t>(INT_MAX)) {
        UmErr_SetString(UmExc_OverflowError, "string is too large");
        return nullptr;
    }
    UmObject *v = UmString_FromStringAndSize(nullptr, static_cast<int>(len));
    if (v == nullptr)
        return nullptr;
    char *p = UmString_AS_STRING(v);
    for (size_t i = 0; i < len; i++) {
        // tolower is defined only for unsigned char values and EOF; a plain char may be negative.
        // For example "UTF 8" becomes "utf-8", while "UTF_8" becomes "utf_8" and so is a different
        // cache key.
        unsigned char c = static_cast<unsigned char>(name[i]);
        p[i] = c == ' ' ? '-' : static_cast<char>(tolower(c));
    }
    p[len] = '\0';
    // Done after the bytes are final, since an interned string is shared. The call may put another
    // object in v, so p is not used after it.
    UmString_InternInPlace(&v);
    return v;
}

// (object) or (object, errors) as a new tuple.
UmObject *args_tuple(UmObject *object, const char *errors) {
    // Without errors the tuple has one item rather than a None, so the codec's own default
    // applies.
    UmObject *args = UmTuple_New(errors ? 2 : 1);
    if (args == nullptr)
        return nullptr;
    // The tuple takes over the reference it is given, and the caller keeps its own.
    Um_INCREF(object);
    UmTuple_SET_ITEM(args, 0, object);
    if (errors) {
        UmObject *v = UmString_FromString(errors);
        if (v == nullptr) {
            Um_DECREF(args);
            return nullptr;
        }
        UmTuple_SET_ITEM(args, 1, v);
    }
    return args;
}

// New reference to item `index` of the codec of `encoding`.
UmObject *codec_item(const char *encoding, int index) {
    // The index is not checked here: _UmCodec_Lookup accepts only tuples of four, so 0 to 3 are
    // valid. The item gets its own reference before codec lets go of the tuple.
    UmRef codec(_UmCodec_Lookup(encoding));
    if (!codec)
        return nullptr;
    UmObject *v = UmTuple_GET_ITEM(codec.get(), index);
    Um_INCREF(v);
    return v;
}

// Looks up one codec item and calls it with (object) or (object, errors). With bad_result null, as
// for the stream factories, the result is returned whole. Otherwise it must be a tuple of two,
// bad_result is the TypeError text if it is not, and only the first item is returned; the integer
// is dropped.
UmObject *call_codec_item(const char *encoding, int index, UmObject *object, const char *errors,
                          const char *bad_result) {
    UmRef func(codec_item(encoding, index));
    if (!func)
        return nullptr;
    UmRef args(args_tuple(object, errors));
    if (!args)
        return nullptr;
    UmRef result(UmEval_CallObjectWithKeywords(func.get(), args.get(), nullptr));
    if (!result)
        return nullptr;
    if (bad_result == nullptr)
        return result.release();
    if (!UmTuple_Check(result.get()) || UmTuple_GET_SIZE(result.get()) != 2) {
        UmErr_SetString(UmExc_TypeError, bad_result);
        return nullptr;
    }
    UmObject *v = UmTuple_GET_ITEM(result.get(), 0);
    // The item is borrowed from the result tuple, which is released on return.
    Um_INCREF(v);
    return v;
}

// --- The standard error handlers -------------------------------------------

enum ExcKind { EXC_NONE, EXC_ENCODE, EXC_DECODE, EXC_TRANSLATE };

// Which of the three Unicode errors exc is; EXC_NONE with the error set.
ExcKind exception_kind(UmObject *exc, bool encode_only) {
    int r = UmObject_IsInstance(exc, UmExc_UnicodeEncodeError);
    if (r < 0)
        return EXC_NONE;
    if (r)
        return EXC_ENCODE;
    // With encode_only set, decode and translate errors fall through to the TypeError below, just
    // like an unrelated object.
    if (!encode_only) {
        r = UmObject_IsInstance(exc, UmExc_UnicodeDecodeError);
        if (r < 0)
            return EXC_NONE;
        if (r)
            return EXC_DECODE;
        r = UmObject_IsInstance(exc, UmExc_UnicodeTranslateError);
        if (r < 0)
            return EXC_NONE;
        if (r)
            return EXC_TRANSLATE;
    }
    // Reached only for an object of none of the accepted kinds; the class name is fetched for the
    // message. If a step of that fails, its own error stands instead, and the answer is EXC_NONE
    // either way.
    UmRef cls(UmObject_GetAttrString(exc, "__class__"));
    if (!cls)
        return EXC_NONE;
    UmRef name(UmObject_GetAttrString(cls.get(), "__name__"));
    if (!name)
        return EXC_NONE;
    UmRef text(UmObject_Str(name.get()));
    if (!text)
        return EXC_NONE;
    UmErr_Format(UmExc_TypeError, "don't know how to handle %.400s in error callback",
                 UmString_AS_STRING(text.get()));
    return EXC_NONE;
}

// (replacement, end) as a new tuple; takes over the replacement.
UmObject *handler_result(UmObject *replacement, int end) {
    // A null replacement means that building it failed with the error set, so callers can nest the
    // building call in the argument.
    if (replacement == nullptr)
        return nullptr;
    UmObject *pos = UmInt_FromLong(end);
    // If pos could not be made, t is null too, so the one branch below cleans up after both
    // failures.
    UmObject *t = pos ? UmTuple_New(2) : nullptr;
    if (t == nullptr) {
        Um_DECREF(replacement);
        Um_XDECREF(pos);
        return nullptr;
    }
    UmTuple_SET_ITEM(t, 0, replacement);
    UmTuple_SET_ITEM(t, 1, pos);
    return t;
}

// A unicode of n copies of unit u (n <= 0 gives the empty string).
UmObject *repeated_unit(Um_UNICODE u, int n) {
    // A span whose start lies past its end gives a negative count: start 5 and end 3 give -2,
    // treated as 0.
    if (n < 0)
        n = 0;
    // A null source asks for a string of n units to be filled in by the caller, which the loop
    // below does.
    UmObject *v = UmUnicode_FromUnicode(nullptr, n);
    if (v == nullptr)
        return nullptr;
    Um_UNICODE *p = UmUnicode_AS_UNICODE(v);
    for (int i = 0; i < n; i++)
        p[i] = u;
    return v;
}

// Start, end and object of a UnicodeEncodeError (the encode-only handlers).
bool encode_error_span(UmObject *exc, int *start, int *end, UmObject **object) {
    // The object is fetched last, so a false return leaves the caller no reference to release. On
    // true the caller owns *object.
    if (UmUnicodeEncodeError_GetStart(exc, start) || UmUnicodeEncodeError_GetEnd(exc, end))
        return false;
    *object = UmUnicodeEncodeError_GetObject(exc);
    if (*object == nullptr)
        return false;
    // The accessors clamp, but an empty object still gives end 1: never
    // read past the units.
    int size = UmUnicode_GET_SIZE(*object);
    if (*start < 0)
        *start = 0;
    // An empty object with end 1 gets end 0, so the callers' loops do not run. Start may still
    // exceed end, which also gives an empty loop. The clamped end is the position the handlers
    // report.
    if (*end > size)
        *end = size;
    return true;
}

// These adapters give the public handlers the two-argument form that a method table needs; the
// first argument goes unused.
UmObject *strict_errors(UmObject *, UmObject *exc) { return UmCodec_StrictErrors(exc); }
UmObject *ignore_errors(UmObject *, UmObject *exc) { return UmCodec_IgnoreErrors(exc); }
UmObject *replace_errors(UmObject *, UmObject *exc) { return UmCodec_ReplaceErrors(exc); }
UmObject *xmlcharrefreplace_errors(UmObject *, UmObject *exc) {
    return UmCodec_XMLCharRefReplaceErrors(exc);
}
UmObject *backslashreplace_errors(UmObject *, UmObject *exc) {
    return UmCodec_BackslashReplaceErrors(exc);
}

// Pairs the name a handler is registered under with its method definition. The definition lives in
// a static table, so the pointer given to UmCFunction_NewEx stays valid.
struct StandardHandler {
    const char *name;
    UmMethodDef def;
};

// The entry with a null name ends the loop in _UmCodecRegistry_Init.
StandardHandler standard_handlers[] = {
    {"strict", {"strict_errors", strict_errors, METH_O, nullptr}},
    {"ignore", {"ignore_errors", ignore_errors, METH_O, nullptr}},
    {"replace", {"replace_errors", replace_errors, METH_O, nullptr}},
    {"xmlcharrefreplace", {"xmlcharrefreplace_errors", xmlcharrefreplace_errors, METH_O, nullptr}},
    {"backslashreplace", {"backslashreplace_errors", backslashreplace_errors, METH_O, nullptr}},
    {nullptr, {nullptr, nullptr, 0, nullptr}},
};

}  // namespace

extern "C" {

// Builds the three containers, registers the standard handlers and then imports the script
// library. Returns 0 at once if that has been started before. Failing to build the containers or
// handlers is fatal, since the other functions use them unchecked; a failed import is an ordinary
// error.
int _UmCodecRegistry_Init(void) {
    UmInterpreterState *interp = current_interp();
    if (interp == nullptr) {
        UmErr_SetString(UmExc_SystemError, "codec registry used without an interpreter");
        return -1;
    }
    if (interp->codec_search_path != nullptr)
        return 0;
    // Has to be set before the handlers are registered: UmCodec_RegisterError goes through
    // registry(), which would call back into this function while the search path is null.
    interp->codec_search_path = UmList_New(0);
    interp->codec_search_cache = UmDict_New();
    interp->codec_error_registry = UmDict_New();
    if (interp->codec_error_registry) {
        for (StandardHandler *h = standard_handlers; h->name; h++) {
            UmObject *func = UmCFunction_NewEx(&h->def, nullptr, nullptr);
            if (func == nullptr)
                Um_FatalError("can't initialize codec error registry");
            int r = UmCodec_RegisterError(h->name, func);
            // The registry dictionary holds its own reference by now.
            Um_DECREF(func);
            if (r)
                Um_FatalError("can't initialize codec error registry");
        }
    }
    if (interp->codec_search_path == nullptr || interp->codec_search_cache == nullptr ||
        interp->codec_error_registry == nullptr)
        Um_FatalError("can't initialize codec registry");

    // Imported only for its effects, so the module reference is dropped at once. It comes after
    // the containers exist because the code it runs may call UmCodec_Register.
    UmObject *mod = UmImport_ImportModuleEx("encodings", nullptr, nullptr, nullptr);
    if (mod == nullptr) {
        if (UmErr_ExceptionMatches(UmExc_ImportError)) {
            // Without the script library only the built-in codecs work.
            UmErr_Clear();
            // The search path may then be empty, which _UmCodec_Lookup reports with a message of
            // its own.
            return 0;
        }
        return -1;
    }
    Um_DECREF(mod);
    return 0;
}

// The first use triggers the import of the script library, so whatever that registers stands ahead
// of search_function, and lookups ask in list order. Duplicates are not filtered: a function added
// twice can be asked twice.
int UmCodec_Register(UmObject *search_function) {
    UmInterpreterState *interp = registry();
    if (interp == nullptr)
        return -1;
    if (search_function == nullptr) {
        UmErr_BadArgument();
        return -1;
    }
    if (!UmObject_IsCallable(search_function)) {
        UmErr_SetString(UmExc_TypeError, "argument must be callable");
        return -1;
    }
    return UmList_Append(interp->codec_search_path, search_function);
}

// Returns a new reference to the codec's tuple of four. The name is normalized first, then looked
// for in the cache; on a miss the search functions are asked in turn, and the first result other
// than None is checked, cached and returned.
UmObject *_UmCodec_Lookup(const char *encoding) {
    if (encoding == nullptr) {
        UmErr_BadArgument();
        return nullptr;
    }
    UmInterpreterState *interp = registry();
    if (interp == nullptr)
        return nullptr;
    UmRef name(normalize_encoding(encoding));
    if (!name)
        return nullptr;
    // The key is the normalized name, so "UTF 8" and "utf-8" share an entry. The dictionary gives
    // a borrowed reference, hence the increment.
    UmObject *cached = UmDict_GetItem(interp->codec_search_cache, name.get());
    if (cached != nullptr) {
        Um_INCREF(cached);
        return cached;
    }
    int n = UmList_Size(interp->codec_search_path);
    if (n < 0)
        return nullptr;
    if (n == 0) {
        UmErr_SetString(UmExc_LookupError,
                        "no codec search functions registered: can't find encoding");
        return nullptr;
    }
    // One tuple serves all the calls, and the functions see the normalized name rather than the
    // caller's spelling.
    UmRef args(UmTuple_New(1));
    if (!args)
        return nullptr;
    // The tuple takes over this reference; name keeps its own for the cache store at the end.
    Um_INCREF(name.get());
    UmTuple_SET_ITEM(args.get(), 0, name.get());

    UmRef result;
    // n is fixed before the loop, so a function appended during the search is first asked in the
    // next lookup; the test inside covers a list that has shrunk.
    for (int i = 0; i < n; i++) {
        // A search function may register others: read the list afresh.
        if (i >= UmList_Size(interp->codec_search_path))
            break;
        UmObject *func = UmList_GetItem(interp->codec_search_path, i);
        if (func == nullptr)
            return nullptr;
        result.reset(UmEval_CallObjectWithKeywords(func, args.get(), nullptr));
        // An exception ends the search; only None passes the question on to the next function.
        if (!result)
            return nullptr;
        if (result.get() == Um_None) {
            // Emptied so that a null result after the loop means that no function knew the name.
            result.reset();
            continue;
        }
        // This check is what lets codec_item index the tuple unchecked, for cached entries too.
        if (!UmTuple_Check(result.get()) || UmTuple_GET_SIZE(result.get()) != 4) {
            UmErr_SetString(UmExc_TypeError, "codec search functions must return 4-tuples");
            return nullptr;
        }
        break;
    }
    // A miss is not cached, so a function registered later can still supply the encoding. The
    // message shows the name as the caller wrote it.
    if (!result) {
        UmErr_Format(UmExc_LookupError, "unknown encoding: %s", encoding);
        return nullptr;
    }
    // A failed store costs only another search next time. The error is cleared so that a valid
    // result is not returned with an exception pending.
    if (UmDict_SetItem(interp->codec_search_cache, name.get(), result.get()) < 0)
        UmErr_Clear();
    return result.release();
}

// The order within a codec tuple is encoder, decoder, stream reader, stream writer, at indexes 0
// to 3.
UmObject *UmCodec_Encoder(const char *encoding) { return codec_item(encoding, 0); }
UmObject *UmCodec_Decoder(const char *encoding) { return codec_item(encoding, 1); }

// The factory's result is returned unchecked, whatever its type.
UmObject *UmCodec_StreamReader(const char *encoding, UmObject *stream, const char *errors) {
    return call_codec_item(encoding, 2, stream, errors, nullptr);
}

UmObject *UmCodec_StreamWriter(const char *encoding, UmObject *stream, const char *errors) {
    return call_codec_item(encoding, 3, stream, errors, nullptr);
}

// Returns only the encoded object, as a new reference; the integer beside it is not compared with
// the input's length.
UmObject *UmCodec_Encode(UmObject *object, const char *encoding, const char *errors) {
    return call_codec_item(encoding, 0, object, errors,
                           "encoder must return a tuple (object,integer)");
}

UmObject *UmCodec_Decode(UmObject *object, const char *encoding, const char *errors) {
    return call_codec_item(encoding, 1, object, errors,
                           "decoder must return a tuple (object,integer)");
}

// Storing under a name already present replaces that handler, and this holds for the standard
// names as well. _UmCodecRegistry_Init uses this function too, while it is still running.
int UmCodec_RegisterError(const char *name, UmObject *error) {
    UmInterpreterState *interp = registry();
    if (interp == nullptr)
        return -1;
    if (name == nullptr || error == nullptr) {
        UmErr_BadArgument();
        return -1;
    }
    if (!UmObject_IsCallable(error)) {
        UmErr_SetString(UmExc_TypeError, "handler must be callable");
        return -1;
    }
    return UmDict_SetItemString(interp->codec_error_registry, name, error);
}

UmObject *UmCodec_LookupError(const char *name) {
    UmInterpreterState *interp = registry();
    if (interp == nullptr)
        return nullptr;
    // Null stands for the default, so callers can pass on an errors argument that was not given.
    if (name == nullptr)
        name = "strict";
    UmObject *handler = UmDict_GetItemString(interp->codec_error_registry, name);
    if (handler == nullptr) {
        UmErr_Format(UmExc_LookupError, "unknown error handler name '%.400s'", name);
        return nullptr;
    }
    // The dictionary lends its reference; the caller gets one of its own.
    Um_INCREF(handler);
    return handler;
}

// Returns null with an error set in either case, which is how a handler makes the codec stop. An
// instance is raised again under its own class; anything else becomes a TypeError.
UmObject *UmCodec_StrictErrors(UmObject *exc) {
    if (exc != nullptr && UmInstance_Check(exc))
        UmErr_SetObject(reinterpret_cast<UmObject *>(
                            reinterpret_cast<UmInstanceObject *>(exc)->in_class),
                        exc);
    else
        UmErr_SetString(UmExc_TypeError, "codec must pass exception instance");
    return nullptr;
}

// The answer is an empty replacement and the end of the bad span, so the codec goes on behind it.
// Each kind of error has its own accessor for the end.
UmObject *UmCodec_IgnoreErrors(UmObject *exc) {
    int end = 0;
    switch (exception_kind(exc, false)) {
    case EXC_ENCODE:
        if (UmUnicodeEncodeError_GetEnd(exc, &end))
            return nullptr;
        break;
    case EXC_DECODE:
        if (UmUnicodeDecodeError_GetEnd(exc, &end))
            return nullptr;
        break;
    case EXC_TRANSLATE:
        if (UmUnicodeTranslateError_GetEnd(exc, &end))
            return nullptr;
        break;
    case EXC_NONE:
        return nullptr;
    }
    return handler_result(UmUnicode_FromUnicode(nullptr, 0), end);
}

UmObject *UmCodec_ReplaceErrors(UmObject *exc) {
    int start = 0, end = 0;
    switch (exception_kind(exc, false)) {
    case EXC_ENCODE:
        if (UmUnicodeEncodeError_GetStart(exc, &start) || UmUnicodeEncodeError_GetEnd(exc, &end))
            return nullptr;
        return handler_result(repeated_unit('?', end - start), end);
    // The start is not needed, because the length of the span does not matter here.
    case EXC_DECODE:
        if (UmUnicodeDecodeError_GetEnd(exc, &end))
            return nullptr;
        return handler_result(repeated_unit(0xFFFD, 1), end);
    case EXC_TRANSLATE:
        if (UmUnicodeTranslateError_GetStart(exc, &start) ||
            UmUnicodeTranslateError_GetEnd(exc, &end))
            return nullptr;
        return handler_result(repeated_unit(0xFFFD, end - start), end);
    case EXC_NONE:
        break;
    }
    return nullptr;
}

// Works in two passes over the span: the first adds up the exact length, the second writes into a
// string of that size. The two must agree on the length of each reference. Unit 8364 becomes
// "&#8364;".
UmObject *UmCodec_XMLCharRefReplaceErrors(UmObject *exc) {
    if (exception_kind(exc, true) != EXC_ENCODE)
        return nullptr;
    int start, end;
    UmObject *obj;
    if (!encode_error_span(exc, &start, &end, &obj))
        return nullptr;
    // Owns the reference from encode_error_span; units points into this object, so it must live
    // until the second pass is over.
    UmRef object(obj);
    const Um_UNICODE *units = UmUnicode_AS_UNICODE(obj);
    // Each unit takes "&#", 1 to 5 digits and ";": at most 8 units.
    int len = 0;
    for (int i = start; i < end; i++) {
        unsigned u = units[i];
        // Two units for "&#", one for ";" and one for each digit: 65 counts 5, and 8364 counts 7.
        len += u < 10 ? 4 : u < 100 ? 5 : u < 1000 ? 6 : u < 10000 ? 7 : 8;
        // Tested after adding: while len stays within INT_MAX - 8, the next addition of at most 8
        // cannot overflow.
        if (len > INT_MAX - 8)
            return UmErr_NoMemory();
    }
    UmObject *res = UmUnicode_FromUnicode(nullptr, len);
    if (res == nullptr)
        return nullptr;
    Um_UNICODE *out = UmUnicode_AS_UNICODE(res);
    for (int i = start; i < end; i++) {
        unsigned u = units[i];
        *out++ = '&';
        *out++ = '#';
        // Digits come out lowest first: 8364 is stored as 4, 6, 3, 8 and then written backwards.
        // The do loop runs at least once, so unit 0 gives "0", matching the one digit counted for
        // it above.
        char digits[8];
        int nd = 0;
        do {
            digits[nd++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        while (nd)
            *out++ = static_cast<Um_UNICODE>(digits[--nd]);
        *out++ = ';';
    }
    return handler_result(res, end);
}

UmObject *UmCodec_BackslashReplaceErrors(UmObject *exc) {
    static const char hexdigits[] = "0123456789abcdef";
    if (exception_kind(exc, true) != EXC_ENCODE)
        return nullptr;
    int start, end;
    UmObject *obj;
    if (!encode_error_span(exc, &start, &end, &obj))
        return nullptr;
    UmRef object(obj);
    const Um_UNICODE *units = UmUnicode_AS_UNICODE(obj);
    int len = 0;
    for (int i = start; i < end; i++) {
        // Tested before adding, with room for the longer form of 6.
        if (len > INT_MAX - 6)
            return UmErr_NoMemory();
        // Must match what the second pass writes: a backslash, a letter and two or four digits.
        len += units[i] < 0x100 ? 4 : 6;
    }
    UmObject *res = UmUnicode_FromUnicode(nullptr, len);
    if (res == nullptr)
        return nullptr;
    Um_UNICODE *out = UmUnicode_AS_UNICODE(res);
    for (int i = start; i < end; i++) {
        unsigned u = units[i];
        *out++ = '\\';
        // Only the prefix and the two high digits differ; the two low digits are written after the
        // branch for both forms.
        if (u < 0x100) {
            *out++ = 'x';
        } else {
            *out++ = 'u';
            *out++ = hexdigits[(u >> 12) & 0xF];
            *out++ = hexdigits[(u >> 8) & 0xF];
        }
        *out++ = hexdigits[(u >> 4) & 0xF];
        *out++ = hexdigits[u & 0xF];
    }
    // The end is a position in the object being encoded, not in the replacement. The tuple takes
    // over res, or it is released on failure.
    return handler_result(res, end);
}

}  // extern "C"
