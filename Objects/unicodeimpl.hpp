// Internals shared by the source files of the unicode type (storage, codecs,
// methods, formatting). Not part of the C-level interface.
#ifndef UM_UNICODEIMPL_HPP
#define UM_UNICODEIMPL_HPP

#include "Umbrix.h"

extern "C" {

// A new unicode of `length` units for the caller to fill: units [0] and
// [length] are 0, hash -1, no cached encoded form. Length 0 gives the shared
// empty string (once start-up made it). Null with MemoryError or
// SystemError.
UmObject *_UmUnicode_New(int length);

// The unicode-escape encoding of units; with quotes the repr form u'...'.
UmObject *_UmUnicode_EscapeEncode(const Um_UNICODE *s, int size, int quotes);

// The method table of the type (the methods file).
extern UmMethodDef _UmUnicode_Methods[];

}

namespace umunicode {

// Strip types.
constexpr int LEFTSTRIP = 0;
constexpr int RIGHTSTRIP = 1;
constexpr int BOTHSTRIP = 2;

// The shared empty string, or null before start-up: a new reference.
UmObject *empty_string();

// Overflow-checked a + b for unit counts: false when it passes INT_MAX.
inline bool add_size(int a, int b, int *out) {
    if (a < 0 || b < 0 || a > INT_MAX - b)
        return false;
    *out = a + b;
    return true;
}

}  // namespace umunicode

#endif  // UM_UNICODEIMPL_HPP
