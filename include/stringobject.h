/* Byte strings: immutable, with a cached hash and an interning state. */
#ifndef UM_STRINGOBJECT_H
#define UM_STRINGOBJECT_H

#include <stdarg.h>
#include "object.h"

UM_BEGIN_DECLS

typedef struct {
    UmObject_VAR_HEAD
    long ob_shash;
    int ob_sstate;
    char ob_sval[1];
    /* ob_sval holds ob_size bytes followed by a NUL. */
} UmStringObject;

#define SSTATE_NOT_INTERNED 0
#define SSTATE_INTERNED_MORTAL 1
#define SSTATE_INTERNED_IMMORTAL 2

UmAPI_DATA(UmTypeObject) UmBaseString_Type;
UmAPI_DATA(UmTypeObject) UmString_Type;

#define UmString_Check(op) UmObject_TypeCheck(op, &UmString_Type)
#define UmString_CheckExact(op) ((op)->ob_type == &UmString_Type)

UmAPI_FUNC(UmObject *) UmString_FromStringAndSize(const char *, int);
UmAPI_FUNC(UmObject *) UmString_FromString(const char *);
UmAPI_FUNC(UmObject *) UmString_FromFormatV(const char *, va_list)
    __attribute__((format(printf, 1, 0)));
UmAPI_FUNC(UmObject *) UmString_FromFormat(const char *, ...)
    __attribute__((format(printf, 1, 2)));
UmAPI_FUNC(int) UmString_Size(UmObject *);
UmAPI_FUNC(char *) UmString_AsString(UmObject *);
UmAPI_FUNC(UmObject *) UmString_Repr(UmObject *, int);
UmAPI_FUNC(void) UmString_Concat(UmObject **, UmObject *);
UmAPI_FUNC(void) UmString_ConcatAndDel(UmObject **, UmObject *);
UmAPI_FUNC(int) _UmString_Resize(UmObject **, int);
UmAPI_FUNC(int) _UmString_Eq(UmObject *, UmObject *);
/* The str hash of len bytes (never -1); buffer objects hash alike. */
UmAPI_FUNC(long) _UmString_HashBytes(const unsigned char *, int);
UmAPI_FUNC(UmObject *) UmString_Format(UmObject *, UmObject *);
UmAPI_FUNC(UmObject *) _UmString_FormatLong(UmObject *, int, int, int, char **, int *);
UmAPI_FUNC(UmObject *) UmString_DecodeEscape(const char *, int, const char *, int, const char *);

UmAPI_FUNC(void) UmString_InternInPlace(UmObject **);
UmAPI_FUNC(void) UmString_InternImmortal(UmObject **);
UmAPI_FUNC(UmObject *) UmString_InternFromString(const char *);
UmAPI_FUNC(void) _Um_ReleaseInternedStrings(void);

#define UmString_CHECK_INTERNED(op) (((UmStringObject *)(op))->ob_sstate)
#define UmString_AS_STRING(op) (((UmStringObject *)(op))->ob_sval)
#define UmString_GET_SIZE(op) (((UmStringObject *)(op))->ob_size)

/* Joins the strs of a sequence with a separator str. */
UmAPI_FUNC(UmObject *) _UmString_Join(UmObject *sep, UmObject *x);

/* Conversions through the codec registry. */
UmAPI_FUNC(UmObject *) UmString_Decode(const char *s, int size, const char *encoding, const char *errors);
UmAPI_FUNC(UmObject *) UmString_Encode(const char *s, int size, const char *encoding, const char *errors);
UmAPI_FUNC(UmObject *) UmString_AsEncodedObject(UmObject *str, const char *encoding, const char *errors);
UmAPI_FUNC(UmObject *) UmString_AsEncodedString(UmObject *str, const char *encoding, const char *errors);
UmAPI_FUNC(UmObject *) UmString_AsDecodedObject(UmObject *str, const char *encoding, const char *errors);
UmAPI_FUNC(UmObject *) UmString_AsDecodedString(UmObject *str, const char *encoding, const char *errors);

/* The bytes and size of a str, or of the default-encoded form of a
   unicode; with len NULL a NUL inside the text is a TypeError. */
UmAPI_FUNC(int) UmString_AsStringAndSize(UmObject *obj, char **s, int *len);

UmAPI_FUNC(void) UmString_Fini(void);

UM_END_DECLS

#endif /* UM_STRINGOBJECT_H */
