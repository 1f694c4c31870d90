/* Struct sequences: tuples whose items also have attribute names. */
#ifndef UM_STRUCTSEQ_H
#define UM_STRUCTSEQ_H

#include "object.h"

/* Builds tuple-like types from a description: UmStructSequence_InitType must prepare the type
   before UmStructSequence_New makes an instance, whose slots are then filled by index. */
UM_BEGIN_DECLS

typedef struct UmStructSequence_Field {
    const char *sf_name;
    const char *sf_doc;
} UmStructSequence_Field;

typedef struct UmStructSequence_Desc {
    const char *sd_name;
    const char *sd_doc;
    struct UmStructSequence_Field *sd_fields;
    int sd_n_sequence_fields;
} UmStructSequence_Desc;

UmAPI_DATA(const char *const) UmStructSequence_UnnamedField;

UmAPI_FUNC(void) UmStructSequence_InitType(UmTypeObject *type, UmStructSequence_Desc *desc);
UmAPI_FUNC(UmObject *) UmStructSequence_New(UmTypeObject *type);

typedef struct {
    UmObject_VAR_HEAD
    UmObject *ss_item[1];
} UmStructSequence;

/* A plain store with no bounds check; it neither counts v nor releases an old item, so use it on
   unfilled slots. */
#define UmStructSequence_SET_ITEM(op, i, v) (((UmStructSequence *)(op))->ss_item[i] = (v))
#define UmStructSequence_GET_ITEM(op, i) (((UmStructSequence *)(op))->ss_item[i])

UM_END_DECLS

#endif /* UM_STRUCTSEQ_H */
