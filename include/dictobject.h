/* Dictionaries: open-addressing hash tables, the store of every namespace. */
#ifndef UM_DICTOBJECT_H
#define UM_DICTOBJECT_H

#include "object.h"

UM_BEGIN_DECLS

#define UmDict_MINSIZE 8

typedef struct {
    long de_hash;
    UmObject *de_key;
    UmObject *de_value;
} UmDictEntry;

typedef struct _dictobject UmDictObject;
struct _dictobject {
    UmObject_HEAD
    int di_fill;
    int di_used;
    int di_mask;
    UmDictEntry *di_table;
    UmDictEntry *(*di_lookup)(UmDictObject *mp, UmObject *key, long hash);
    /* 0, or a tag that changes whenever a key is added or removed or the
       table moves (private to the evaluation loop's caches). */
    unsigned int di_version;
    UmDictEntry di_smalltable[UmDict_MINSIZE];
};

UmAPI_DATA(UmTypeObject) UmDict_Type;

#define UmDict_Check(op) UmObject_TypeCheck(op, &UmDict_Type)
#define UmDict_CheckExact(op) ((op)->ob_type == &UmDict_Type)

UmAPI_FUNC(UmObject *) UmDict_New(void);
UmAPI_FUNC(UmObject *) UmDict_GetItem(UmObject *mp, UmObject *key);
UmAPI_FUNC(int) UmDict_SetItem(UmObject *mp, UmObject *key, UmObject *item);
UmAPI_FUNC(int) UmDict_DelItem(UmObject *mp, UmObject *key);
UmAPI_FUNC(void) UmDict_Clear(UmObject *mp);
UmAPI_FUNC(int) UmDict_Next(UmObject *mp, int *pos, UmObject **key, UmObject **value);
UmAPI_FUNC(UmObject *) UmDict_Keys(UmObject *mp);
UmAPI_FUNC(UmObject *) UmDict_Values(UmObject *mp);
UmAPI_FUNC(UmObject *) UmDict_Items(UmObject *mp);
UmAPI_FUNC(int) UmDict_Size(UmObject *mp);
UmAPI_FUNC(UmObject *) UmDict_Copy(UmObject *mp);
UmAPI_FUNC(int) UmDict_Contains(UmObject *mp, UmObject *key);
UmAPI_FUNC(int) UmDict_Update(UmObject *mp, UmObject *other);
UmAPI_FUNC(int) UmDict_Merge(UmObject *mp, UmObject *other, int override);
/* Stores the (key, value) pairs of an iterable of 2-sequences. */
UmAPI_FUNC(int) UmDict_MergeFromPairs(UmObject *d, UmObject *pairs, int override);
#define UmDict_MergeFromSeq2 UmDict_MergeFromPairs
UmAPI_FUNC(UmObject *) UmDict_GetItemString(UmObject *dp, const char *key);
UmAPI_FUNC(int) UmDict_SetItemString(UmObject *dp, const char *key, UmObject *item);
UmAPI_FUNC(int) UmDict_DelItemString(UmObject *dp, const char *key);

UM_END_DECLS

#endif /* UM_DICTOBJECT_H */
