// Internals shared by the files of the str type (stringobject.cpp,
// stringmethods.cpp, stringformat.cpp); not part of the C-level interface.
#ifndef UM_STRINGOBJECT_IMPL_HPP
#define UM_STRINGOBJECT_IMPL_HPP

#include <climits>
#include <cstddef>

#include "Umbrix.h"

// Bytes of a str record in front of its text.
constexpr size_t UM_STR_HEADER = offsetof(UmStringObject, ob_sval);

// Resizes a str that nothing else holds to newsize bytes in place: the
// text up to the smaller size is kept, a NUL is stored after the end and
// the cached hash is forgotten. On failure -1 with MemoryError, and *pv is
// still the old, valid str.
inline int _UmString_ResizeInPlace(UmObject **pv, int newsize) {
    if (static_cast<size_t>(newsize) > static_cast<size_t>(INT_MAX) - UM_STR_HEADER - 1) {
        UmErr_NoMemory();
        return -1;
    }
    auto *sv = static_cast<UmStringObject *>(UmObject_Realloc(*pv, UM_STR_HEADER + static_cast<size_t>(newsize) + 1));
    if (sv == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    sv->ob_size = newsize;
    sv->ob_sval[newsize] = '\0';
    sv->ob_shash = -1;
    *pv = reinterpret_cast<UmObject *>(sv);
    return 0;
}

// A new exact str of size bytes (contents undefined, NUL stored after the
// end), bypassing the empty and one-byte caches; null with MemoryError, or
// a bad internal call for a negative size.
UmStringObject *_UmString_Alloc(int size);

// New references to the shared empty str and to the one-byte str of c (made
// and cached on first use); null with MemoryError.
UmObject *_UmString_Empty();
UmObject *_UmString_Char(unsigned char c);

// The cached hash of a str, computed on first use.
long _UmString_Hash(UmObject *op);

// The tp_dealloc slot of str, inherited by subclasses.
void _UmString_Dealloc(UmObject *op);

// Slot tables and the method table of str (stringmethods.cpp).
extern UmSequenceMethods _UmString_AsSequence;
extern UmMappingMethods _UmString_AsMapping;
extern UmBufferProcs _UmString_AsBuffer;
extern UmNumberMethods _UmString_AsNumber;
extern UmMethodDef _UmString_Methods[];
UmObject *_UmString_RichCompare(UmObject *a, UmObject *b, int op);

// An exact str with the bytes of a str: op itself (new reference) when it is
// exact, else a new copy.
inline UmObject *_UmString_ExactOrCopy(UmObject *op) {
    if (UmString_CheckExact(op)) {
        Um_INCREF(op);
        return op;
    }
    return UmString_FromStringAndSize(UmString_AS_STRING(op), UmString_GET_SIZE(op));
}

#endif  // UM_STRINGOBJECT_IMPL_HPP
