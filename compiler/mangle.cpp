// Private-name mangling: __spam inside class Ham becomes _Ham__spam.
#include <string.h>

#include "mangle.h"

int _UmCompile_Mangle(const char *classname, const char *name, char *buffer, size_t maxlen) {
    if (classname == nullptr || name == nullptr || buffer == nullptr)
        return 0;
    if (name[0] != '_' || name[1] != '_')
        return 0;
    size_t nlen = strlen(name);
    // Very long names stay as they are.
    if (nlen + 2 >= maxlen)
        return 0;
    // Special names such as __init__ are not private.
    if (name[nlen - 1] == '_' && name[nlen - 2] == '_')
        return 0;
    const char *p = classname;
    while (*p == '_')
        p++;
    if (*p == '\0')
        return 0;
    size_t plen = strlen(p);
    // The result is "_" + class part + name + NUL: cut the class part so the
    // whole fits the buffer.
    if (1 + plen + nlen + 1 > maxlen)
        plen = maxlen - nlen - 2;
    buffer[0] = '_';
    memcpy(buffer + 1, p, plen);
    memcpy(buffer + 1 + plen, name, nlen + 1);
    return 1;
}
