/* Unicode strings of 16-bit code units, and the built-in codecs. */
#ifndef UM_UNICODEOBJECT_H
#define UM_UNICODEOBJECT_H

#include <stdarg.h>
#include "object.h"

UM_BEGIN_DECLS

typedef unsigned short Um_UNICODE;
typedef unsigned int Um_UCS4;

typedef struct {
    UmObject_HEAD
    int length;
    Um_UNICODE *u_str;
    long hash;
    UmObject *defenc;
} UmUnicodeObject;

UmAPI_DATA(UmTypeObject) UmUnicode_Type;

#define UmUnicode_Check(op) UmObject_TypeCheck(op, &UmUnicode_Type)
#define UmUnicode_CheckExact(op) ((op)->ob_type == &UmUnicode_Type)

#define UmUnicode_GET_SIZE(op) (((UmUnicodeObject *)(op))->length)
#define UmUnicode_GET_DATA_SIZE(op) (((UmUnicodeObject *)(op))->length * sizeof(Um_UNICODE))
#define UmUnicode_AS_UNICODE(op) (((UmUnicodeObject *)(op))->u_str)
#define UmUnicode_AS_DATA(op) ((const char *)((UmUnicodeObject *)(op))->u_str)

/* Storage. */
UmAPI_FUNC(UmObject *) UmUnicode_FromUnicode(const Um_UNICODE *u, int size);
UmAPI_FUNC(Um_UNICODE *) UmUnicode_AsUnicode(UmObject *unicode);
UmAPI_FUNC(int) UmUnicode_GetSize(UmObject *unicode);
UmAPI_FUNC(Um_UNICODE) UmUnicode_GetMax(void);
UmAPI_FUNC(int) UmUnicode_Resize(UmObject **unicode, int length);
UmAPI_FUNC(UmObject *) UmUnicode_FromEncodedObject(UmObject *obj, const char *encoding,
                                                   const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_FromObject(UmObject *obj);
UmAPI_FUNC(UmObject *) UmUnicode_FromOrdinal(int ordinal);
UmAPI_FUNC(UmObject *) _UmUnicode_AsDefaultEncodedString(UmObject *, const char *);
UmAPI_FUNC(const char *) UmUnicode_GetDefaultEncoding(void);
UmAPI_FUNC(int) UmUnicode_SetDefaultEncoding(const char *encoding);

/* Conversion by encoding name. */
UmAPI_FUNC(UmObject *) UmUnicode_Decode(const char *s, int size, const char *encoding,
                                        const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_Encode(const Um_UNICODE *s, int size, const char *encoding,
                                        const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsEncodedObject(UmObject *unicode, const char *encoding,
                                                 const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsEncodedString(UmObject *unicode, const char *encoding,
                                                 const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsDecodedObject(UmObject *unicode, const char *encoding,
                                                 const char *errors);

/* The built-in codecs. */
UmAPI_FUNC(UmObject *) UmUnicode_DecodeUTF7(const char *string, int length, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeUTF7(const Um_UNICODE *data, int length, int encodeSetO,
                                            int encodeWhiteSpace, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeUTF8(const char *string, int length, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeUTF8Stateful(const char *string, int length,
                                                    const char *errors, int *consumed);
UmAPI_FUNC(UmObject *) UmUnicode_AsUTF8String(UmObject *unicode);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeUTF8(const Um_UNICODE *data, int length, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeUTF16(const char *string, int length, const char *errors,
                                             int *byteorder);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeUTF16Stateful(const char *string, int length,
                                                     const char *errors, int *byteorder,
                                                     int *consumed);
UmAPI_FUNC(UmObject *) UmUnicode_AsUTF16String(UmObject *unicode);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeUTF16(const Um_UNICODE *data, int length, const char *errors,
                                             int byteorder);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeUnicodeEscape(const char *string, int length,
                                                     const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsUnicodeEscapeString(UmObject *unicode);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeUnicodeEscape(const Um_UNICODE *data, int length);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeRawUnicodeEscape(const char *string, int length,
                                                        const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsRawUnicodeEscapeString(UmObject *unicode);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeRawUnicodeEscape(const Um_UNICODE *data, int length);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeLatin1(const char *string, int length, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsLatin1String(UmObject *unicode);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeLatin1(const Um_UNICODE *data, int length, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeASCII(const char *string, int length, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsASCIIString(UmObject *unicode);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeASCII(const Um_UNICODE *data, int length, const char *errors);
/* Code units as held in memory (two bytes each); a trailing odd byte is
   reported to the error handler as "truncated input". */
UmAPI_FUNC(UmObject *) _UmUnicode_DecodeUnicodeInternal(const char *string, int length,
                                                        const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_DecodeCharmap(const char *string, int length, UmObject *mapping,
                                               const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_AsCharmapString(UmObject *unicode, UmObject *mapping);
UmAPI_FUNC(UmObject *) UmUnicode_EncodeCharmap(const Um_UNICODE *data, int length,
                                               UmObject *mapping, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_TranslateCharmap(const Um_UNICODE *data, int length,
                                                  UmObject *table, const char *errors);
UmAPI_FUNC(int) UmUnicode_EncodeDecimal(Um_UNICODE *s, int length, char *output, const char *errors);

/* The record that the unicodedata module publishes as its attribute
   "ucnhash_CAPI" (inside a UmCObject) for the \N{...} escapes. */
typedef struct {
    int size; /* sizeof the record: 12 */
    /* 1 with the NUL-terminated name in the buffer, 0 when there is none
       or the buffer is too small. */
    int (*getname)(int code, char *buffer, int buflen);
    /* 1 with the code point stored, 0 when no character has the name. */
    int (*getcode)(const char *name, int namelen, Um_UCS4 *code);
} _UmUnicode_Name_CAPI;

/* Wide-character copies (16-bit units, as the platform's wchar_t). */
UmAPI_FUNC(UmObject *) UmUnicode_FromWideChar(const Um_UNICODE *w, int size);
UmAPI_FUNC(int) UmUnicode_AsWideChar(UmObject *unicode, Um_UNICODE *w, int size);

/* Methods used across the system. */
UmAPI_FUNC(UmObject *) UmUnicode_Concat(UmObject *left, UmObject *right);
UmAPI_FUNC(UmObject *) UmUnicode_Split(UmObject *s, UmObject *sep, int maxsplit);
UmAPI_FUNC(UmObject *) UmUnicode_Splitlines(UmObject *s, int keepends);
UmAPI_FUNC(UmObject *) UmUnicode_Translate(UmObject *str, UmObject *table, const char *errors);
UmAPI_FUNC(UmObject *) UmUnicode_Join(UmObject *separator, UmObject *seq);
UmAPI_FUNC(int) UmUnicode_Tailmatch(UmObject *str, UmObject *substr, int start, int end,
                                    int direction);
UmAPI_FUNC(int) UmUnicode_Find(UmObject *str, UmObject *substr, int start, int end, int direction);
UmAPI_FUNC(int) UmUnicode_Count(UmObject *str, UmObject *substr, int start, int end);
UmAPI_FUNC(UmObject *) UmUnicode_Replace(UmObject *str, UmObject *substr, UmObject *replstr,
                                         int maxcount);
UmAPI_FUNC(int) UmUnicode_Compare(UmObject *left, UmObject *right);
UmAPI_FUNC(UmObject *) UmUnicode_Format(UmObject *format, UmObject *args);
UmAPI_FUNC(int) UmUnicode_Contains(UmObject *container, UmObject *element);
/* Splitting from the right, pieces in left-to-right order. */
UmAPI_FUNC(UmObject *) UmUnicode_RSplit(UmObject *s, UmObject *sep, int maxsplit);
/* A copy of self with the units that occur in chars removed from the ends
   chosen by striptype (0 left, 1 right, 2 both). */
UmAPI_FUNC(UmObject *) _UmUnicode_StripChars(UmObject *self, int striptype, UmObject *chars);

/* Character types: one record per distinct combination of properties,
   found through a two-level index (high byte of the code, then the low
   byte inside a block of 256). The tables are generated from the Unicode
   Character Database 3.2.0. */
typedef struct {
    short upper;  /* (upper-case mapping - code) mod 2^16, 0 when none */
    short lower;  /* the same for the lower-case mapping */
    short title;  /* the same for title case; 0: upper applies */
    unsigned char decimal;
    unsigned char digit;
    unsigned short flags;
} UmUnicodeTypeRecord;

#define UM_UCTYPE_ALPHA_MASK 0x01
#define UM_UCTYPE_DECIMAL_MASK 0x02
#define UM_UCTYPE_DIGIT_MASK 0x04
#define UM_UCTYPE_LOWER_MASK 0x08
#define UM_UCTYPE_LINEBREAK_MASK 0x10
#define UM_UCTYPE_SPACE_MASK 0x20
#define UM_UCTYPE_TITLE_MASK 0x40
#define UM_UCTYPE_UPPER_MASK 0x80

/* The generated tables (shift 8: block = index1[code >> 8], record number
   = index2[block * 256 + (code & 0xFF)]). */
#define UM_UCTYPE_SHIFT 8
UmAPI_DATA(const UmUnicodeTypeRecord) _UmUnicode_TypeRecords[];
UmAPI_DATA(const int) _UmUnicode_TypeRecordCount;
UmAPI_DATA(const unsigned char) _UmUnicode_TypeIndex1[];
UmAPI_DATA(const unsigned char) _UmUnicode_TypeIndex2[];
UmAPI_DATA(const int) _UmUnicode_TypeBlockCount;
UmAPI_FUNC(const UmUnicodeTypeRecord *) _UmUnicode_GetTypeRecord(Um_UNICODE ch);

/* Character-type questions. */
UmAPI_FUNC(int) _UmUnicode_IsLowercase(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsUppercase(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsTitlecase(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsWhitespace(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsLinebreak(Um_UNICODE ch);
UmAPI_FUNC(Um_UNICODE) _UmUnicode_ToLowercase(Um_UNICODE ch);
UmAPI_FUNC(Um_UNICODE) _UmUnicode_ToUppercase(Um_UNICODE ch);
UmAPI_FUNC(Um_UNICODE) _UmUnicode_ToTitlecase(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_ToDecimalDigit(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_ToDigit(Um_UNICODE ch);
UmAPI_FUNC(double) _UmUnicode_ToNumeric(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsDecimalDigit(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsDigit(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsNumeric(Um_UNICODE ch);
UmAPI_FUNC(int) _UmUnicode_IsAlpha(Um_UNICODE ch);

/* Start-up and finalisation. */
UmAPI_FUNC(void) _UmUnicode_Init(void);
UmAPI_FUNC(void) UmUnicode_Fini(void);

UM_END_DECLS

#endif /* UM_UNICODEOBJECT_H */
