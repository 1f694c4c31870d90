// The bounded formatter used for messages: never writes past the buffer and
// always leaves it terminated, whatever the platform formatter does.
#include "umport.h"

#include <stdio.h>

int UmOS_snprintf(char *str, size_t size, const char *format, ...) {
    va_list va;
    va_start(va, format);
    int len = UmOS_vsnprintf(str, size, format, va);
    va_end(va);
    return len;
}

int UmOS_vsnprintf(char *str, size_t size, const char *format, va_list va) {
    if (size == 0)
        return vsnprintf(nullptr, 0, format, va);
    int len = vsnprintf(str, size, format, va);
    str[size - 1] = '\0';
    return len;
}
