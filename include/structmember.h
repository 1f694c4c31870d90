/* Member records: fields of an object record published by type code. */
#ifndef UM_STRUCTMEMBER_H
#define UM_STRUCTMEMBER_H

#include "object.h"

UM_BEGIN_DECLS

/* A table of these ends with a record whose name is null. */
struct UmMemberDef {
    const char *name;
    int type;
    int offset;
    int flags;
    const char *doc;
};
typedef struct UmMemberDef UmMemberDef;

/* The older form, searched by name. */
typedef struct UmOldMemberDef {
    const char *name;
    int type;
    int offset;
    int flags;
} UmOldMemberDef;

/* Type codes. */
#define T_SHORT 0
#define T_INT 1
#define T_LONG 2
#define T_FLOAT 3
#define T_DOUBLE 4
#define T_STRING 5
#define T_OBJECT 6
#define T_CHAR 7
#define T_BYTE 8
#define T_UBYTE 9
#define T_USHORT 10
#define T_UINT 11
#define T_ULONG 12
#define T_STRING_INPLACE 13
#define T_OBJECT_EX 16

/* Flags. */
#define READONLY 1
#define RO READONLY
#define READ_RESTRICTED 2
#define WRITE_RESTRICTED 4
#define RESTRICTED (READ_RESTRICTED | WRITE_RESTRICTED)

UmAPI_FUNC(UmObject *) UmMember_Get(const char *, UmOldMemberDef *, const char *);
UmAPI_FUNC(int) UmMember_Set(char *, UmOldMemberDef *, const char *, UmObject *);
UmAPI_FUNC(UmObject *) UmMember_GetOne(const char *, UmMemberDef *);
UmAPI_FUNC(int) UmMember_SetOne(char *, UmMemberDef *, UmObject *);

#define UM_MEMBER_OFFSET(type, field) ((int)offsetof(type, field))

UM_END_DECLS

#endif /* UM_STRUCTMEMBER_H */
