/* File objects over platform stdio streams. */
#ifndef UM_FILEOBJECT_H
#define UM_FILEOBJECT_H

#include <stdio.h>
#include "object.h"

UM_BEGIN_DECLS

UmAPI_DATA(UmTypeObject) UmFile_Type;

#define UmFile_Check(op) UmObject_TypeCheck(op, &UmFile_Type)
#define UmFile_CheckExact(op) ((op)->ob_type == &UmFile_Type)

UmAPI_FUNC(UmObject *) UmFile_FromString(char *, char *);
UmAPI_FUNC(void) UmFile_SetBufSize(UmObject *, int);
UmAPI_FUNC(int) UmFile_SetEncoding(UmObject *, const char *);
UmAPI_FUNC(UmObject *) UmFile_FromFile(FILE *, char *, char *, int (*)(FILE *));
UmAPI_FUNC(FILE *) UmFile_AsFile(UmObject *);
UmAPI_FUNC(UmObject *) UmFile_Name(UmObject *);
UmAPI_FUNC(UmObject *) UmFile_GetLine(UmObject *, int);
UmAPI_FUNC(int) UmFile_WriteObject(UmObject *, UmObject *, int);
UmAPI_FUNC(int) UmFile_SoftSpace(UmObject *, int);
UmAPI_FUNC(int) UmFile_WriteString(const char *, UmObject *);
UmAPI_FUNC(int) UmObject_AsFileDescriptor(UmObject *);

/* The encoding of file names; never set on this platform. */
UmAPI_DATA(const char *) Um_FileSystemDefaultEncoding;

/* Reads a line like fgets, folding CR and CR LF to LF when the stream is
   opened with universal newlines. */
UmAPI_FUNC(char *) Um_UniversalNewlineFgets(char *, int, FILE *, UmObject *);
UmAPI_FUNC(size_t) Um_UniversalNewlineFread(char *, size_t, FILE *, UmObject *);

UM_END_DECLS

#endif /* UM_FILEOBJECT_H */
