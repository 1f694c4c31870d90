/* Private-name mangling shared by the compiler, the symbol-table pass and
   class creation (__slots__ names). */
#ifndef UM_MANGLE_H
#define UM_MANGLE_H

#include <stddef.h>
#include "umconfig.h"

UM_BEGIN_DECLS

/* Writes "_" + the class name without its leading underscores + name into
   buffer (NUL-terminated, at most maxlen bytes) and returns 1 when name is a
   private name of the class; returns 0 and leaves buffer alone otherwise
   (either text null, name not starting with "__" or ending with "__", name
   too long for the buffer, class name made of underscores only). A class
   name that does not fit is cut so that the whole result fits. */
UmAPI_FUNC(int) _UmCompile_Mangle(const char *classname, const char *name, char *buffer,
                                  size_t maxlen);

UM_END_DECLS

#endif /* UM_MANGLE_H */
