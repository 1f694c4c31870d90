/* The marshal format: the interpreter's serialisation of the values found
   in compiled code (compiled files, frozen modules, the marshal module).
   Every number is little-endian; object results are new references. */
#ifndef UM_MARSHAL_H
#define UM_MARSHAL_H

#include <stdio.h>
#include "object.h"

UM_BEGIN_DECLS

/* Version 1 writes interned strings once and refers back to them. */
#define Um_MARSHAL_VERSION 1

/* Writes 4 bytes, least significant first. */
UmAPI_FUNC(void) UmMarshal_WriteLongToFile(long x, FILE *fp, int version);
/* Writes the value; an unmarshallable part leaves '?' in the stream and no
   error is reported. */
UmAPI_FUNC(void) UmMarshal_WriteObjectToFile(UmObject *x, FILE *fp, int version);
/* New str holding the value, or null with ValueError "unmarshallable
   object" / "object too deeply nested to marshal" (or a memory error). */
UmAPI_FUNC(UmObject *) UmMarshal_WriteObjectToString(UmObject *x, int version);

/* 2 or 4 bytes from the stream; past the end of the file the missing byte
   and every bit above it read as 1. */
UmAPI_FUNC(int) UmMarshal_ReadShortFromFile(FILE *fp);
UmAPI_FUNC(long) UmMarshal_ReadLongFromFile(FILE *fp);

/* One value, or null: with the error set, or without an error when the
   data starts with the no-object code '0' (callers test UmErr_Occurred). */
UmAPI_FUNC(UmObject *) UmMarshal_ReadObjectFromString(const char *data, int len);
UmAPI_FUNC(UmObject *) UmMarshal_ReadObjectFromFile(FILE *fp);
/* The last value of a file: may read the whole rest of the file at once. */
UmAPI_FUNC(UmObject *) UmMarshal_ReadLastObjectFromFile(FILE *fp);

/* Initialiser of the built-in module marshal. */
UmMODINIT_FUNC initmarshal(void);

UM_END_DECLS

#endif /* UM_MARSHAL_H */
