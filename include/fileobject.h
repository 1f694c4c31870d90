/* File objects over platform stdio streams. */
#ifndef UM_FILEOBJECT_H
#define UM_FILEOBJECT_H

#include <stdio.h>
#include "object.h"

UM_BEGIN_DECLS

/* newline kinds seen by universal-newline reading (f_newlinetypes) */
#define NEWLINE_UNKNOWN 0
#define NEWLINE_CR 1
#define NEWLINE_LF 2
#define NEWLINE_CRLF 4

typedef struct {
    UmObject_HEAD
    FILE *f_fp;              /* null once closed */
    UmObject *f_name;
    UmObject *f_mode;
    int (*f_close)(FILE *);  /* null for streams that must stay open */
    int f_softspace;         /* print owes a blank before its next item */
    int f_binary;            /* the mode holds 'b' */
    char *f_buf;             /* read-ahead buffer of iteration, or null */
    char *f_bufend;          /* end of the data in f_buf */
    char *f_bufptr;          /* next unread byte in f_buf */
    char *f_setbuf;          /* buffer handed to setvbuf, owned */
    int f_univ_newline;      /* the mode holds 'U' */
    int f_newlinetypes;      /* NEWLINE_ bits seen so far */
    int f_skipnextlf;        /* a CR was delivered as LF; drop a following LF */
    UmObject *f_encoding;    /* for printing unicode; None unless set */
    UmObject *weakreflist;
    int f_unlocked_count;    /* operations in progress that let other code run (the
                                interpreter lock released, or a print running
                                script code): close() is refused meanwhile */
    int f_waitkind;          /* the descriptor, looked up at first need: 0 not yet,
                                1 a regular file (plain stdio calls), 2 a pipe,
                                FIFO, socket or terminal (its reads and writes
                                wait through the thread library once threads
                                exist) */
    void *f_waitlock;        /* a lock of the thread library (UmThreadLock), made when
                                the stream is first found to wait: a thread holds it for
                                the whole of a read or write of such a stream, whose
                                waits let other threads run with stdio's buffer in use */
    long f_waitowner;        /* the thread that holds f_waitlock, or 0 */
    unsigned f_waitfork;     /* the count of forks (_UmFile_AfterFork) when it took it */
} UmFileObject;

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
/* In the child after fork: the wait locks of file objects that threads of
   the parent held (f_waitlock) count as free. */
UmAPI_FUNC(void) _UmFile_AfterFork(void);

/* The encoding of file names; never set on this platform. */
UmAPI_DATA(const char *) Um_FileSystemDefaultEncoding;

/* Reads a line like fgets, folding CR and CR LF to LF when the stream is
   opened with universal newlines. */
UmAPI_FUNC(char *) Um_UniversalNewlineFgets(char *, int, FILE *, UmObject *);
/* The same with no file object, giving the count of bytes stored (a line may
   hold NUL bytes); 0 at the end of the stream. */
UmAPI_FUNC(int) _Um_UniversalNewlineGetLine(char *, int, FILE *);
UmAPI_FUNC(size_t) Um_UniversalNewlineFread(char *, size_t, FILE *, UmObject *);
/* CR and CR LF to LF in place over nread bytes read in universal-newline mode;
   the count kept. *skipnextlf (the last byte so far was a CR) and
   *newlinetypes carry over from one call to the next. */
UmAPI_FUNC(size_t) Um_UniversalNewlineTranslate(char *buf, size_t nread, int *skipnextlf, int *newlinetypes);

UM_END_DECLS

#endif /* UM_FILEOBJECT_H */
