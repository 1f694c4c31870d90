/* Build configuration shared by every part of the interpreter. */
#ifndef UM_CONFIG_H
#define UM_CONFIG_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define UM_BEGIN_DECLS extern "C" {
#define UM_END_DECLS }
#else
#define UM_BEGIN_DECLS
#define UM_END_DECLS
#endif

/* Everything declared in include/ is part of the interface offered to
   extension modules, which the executable exports. */
#define UmAPI_FUNC(RTYPE) __attribute__((visibility("default"))) RTYPE
#define UmAPI_DATA(RTYPE) extern __attribute__((visibility("default"))) RTYPE
#ifdef __cplusplus
#define UmMODINIT_FUNC extern "C" __attribute__((visibility("default"))) void
#else
#define UmMODINIT_FUNC __attribute__((visibility("default"))) void
#endif

/* The design assumes a 32-bit native long and 32-bit pointers. */
#if LONG_MAX != 2147483647L
#error "Umbrix must be built as a 32-bit program (-m32)"
#endif

#define UM_LONG_LONG long long
#define UM_LLONG_MAX LLONG_MAX
#define UM_LLONG_MIN LLONG_MIN
#define UM_ULLONG_MAX ULLONG_MAX

#define UM_VERSION "2.4.1"
#define UM_VERSION_HEX 0x020401f0
#define UMBRIX_API_VERSION 1012
#define UM_PLATFORM "ms-dos7"

/* Directory and path-list separators of the system; '/' is accepted too. */
#define UM_SEP '\\'
#define UM_ALTSEP '/'
#define UM_DELIM ';'
#define UM_MAXPATHLEN 256

#define Um_ARITHMETIC_RIGHT_SHIFT(TYPE, I, J) ((I) >> (J))

#ifndef Um_UNUSED
#define Um_UNUSED(x) ((void)(x))
#endif

#endif /* UM_CONFIG_H */
