/* The record of native entry points that the cStringIO module publishes
   as its attribute "cStringIO_CAPI" (an opaque pointer object), for
   modules that read and write in-memory files without method calls:

       StringIOEntryRecord *rec =
           (StringIOEntryRecord *)UmCObject_Import("cStringIO", "cStringIO_CAPI");

   The record lives as long as the process. */
#ifndef UM_CSTRINGIO_H
#define UM_CSTRINGIO_H

#include "object.h"

UM_BEGIN_DECLS

typedef struct {
    /* Points *out at up to n bytes from the position of an input or output
       object (all that is left when n < 0) and moves past them; the count,
       or -1 with ValueError on a closed object. The bytes stay valid until
       the object's buffer is resized or the object is closed. */
    int (*read)(UmObject *file, char **out, int n);
    /* The next line, its line feed included: pointer in *out, length as the
       result (0 at the end), -1 with ValueError on a closed object. */
    int (*readline)(UmObject *file, char **out);
    /* Writes len bytes at the position of an output object: len, or -1 with
       the error set (ValueError when closed, MemoryError "out of memory"). */
    int (*write)(UmObject *file, const char *bytes, int len);
    /* New str of the bytes before the position (an input object whose
       position lies past its data: all of its bytes); null when closed. */
    UmObject *(*getvalue)(UmObject *file);
    /* New output object with room for `size` bytes, or null. */
    UmObject *(*new_output)(int size);
    /* New input object over the bytes of an object with a read buffer. */
    UmObject *(*new_input)(UmObject *source);
    UmTypeObject *InputType;
    UmTypeObject *OutputType;
} StringIOEntryRecord;

UM_END_DECLS

#endif /* UM_CSTRINGIO_H */
