/* Locale-independent text routines and the bounded formatter. */
#ifndef UM_UMPORT_H
#define UM_UMPORT_H

#include <stdarg.h>
#include "umconfig.h"

UM_BEGIN_DECLS

/* Writes at most size - 1 characters and always a terminating NUL; returns
   what the platform formatter returned. */
UmAPI_FUNC(int) UmOS_snprintf(char *str, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
UmAPI_FUNC(int) UmOS_vsnprintf(char *str, size_t size, const char *format, va_list va)
    __attribute__((format(printf, 3, 0)));

UmAPI_FUNC(unsigned long) UmOS_strtoul(char *, char **, int);
UmAPI_FUNC(long) UmOS_strtol(char *, char **, int);

UmAPI_FUNC(double) UmOS_ascii_strtod(const char *str, char **ptr);
UmAPI_FUNC(double) UmOS_ascii_atof(const char *str);
UmAPI_FUNC(char *) UmOS_ascii_formatd(char *buffer, int buf_len, const char *format, double d);

#define Um_CHARMASK(c) ((unsigned char)((c) & 0xff))

UM_END_DECLS

#endif /* UM_UMPORT_H */
