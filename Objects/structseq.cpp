// Struct sequences: records that behave as the tuple of their visible
// fields and offer every field as a read-only attribute.
#define UM_SOURCE_FILE "Objects/structseq"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

#include <string.h>

// UmStructSequence_InitType compares sf_name with this pointer, not with its text, so a descriptor
// has to use this very variable to leave a field unnamed.
const char *const UmStructSequence_UnnamedField = "unnamed field";

namespace {

// UmStructSequence_InitType stores these keys in the type's dict and type_count reads them back.
// The first counts the visible fields, which take the leading slots; the second counts all slots
// of a record, hidden ones included.
constexpr const char *kVisibleLengthKey = "n_sequence_fields";
constexpr const char *kRealLengthKey = "n_fields";
constexpr const char *kUnnamedFieldsKey = "n_unnamed_fields";

// A count stored in the type's dict; -1 with an error when it is missing.
int type_count(UmTypeObject *tp, const char *key) {
    UmObject *v = tp->tp_dict != nullptr ? UmDict_GetItemString(tp->tp_dict, key) : nullptr;
    if (v == nullptr || !UmInt_Check(v)) {
        UmErr_Format(UmExc_SystemError, "struct sequence type %.200s lacks %s", tp->tp_name, key);
        return -1;
    }
    return (int)UmInt_AS_LONG(v);
}

inline UmStructSequence *SS(UmObject *o) { return (UmStructSequence *)o; }

void structseq_dealloc(UmObject *obj) {
    // Like a tuple, a struct sequence may hold another without limit.
    Um_TRASHCAN_SAFE_BEGIN(obj)
    UmTypeObject *tp = obj->ob_type;
    // ob_size covers just the visible fields, so the hidden slots are found through the type's
    // count: with 9 visible fields of 12, slots 9 to 11 are released too.
    UmObject *v = tp->tp_dict != nullptr ? UmDict_GetItemString(tp->tp_dict, kRealLengthKey)
                                         : nullptr;
    // Without the count only the visible fields are known to be there.
    int size = v != nullptr && UmInt_Check(v) ? (int)UmInt_AS_LONG(v) : SS(obj)->ob_size;
    // Slots are null when a record is dropped before it is filled, since UmStructSequence_New
    // starts them that way.
    for (int i = 0; i < size; ++i)
        Um_XDECREF(SS(obj)->ss_item[i]);
    UmObject_Free(obj);
    Um_TRASHCAN_SAFE_END(obj)
}

int structseq_length(UmObject *obj) { return SS(obj)->ob_size; }

UmObject *structseq_item(UmObject *obj, int i) {
    // Negative indexes are refused here, not counted from the end, and hidden fields lie past
    // ob_size, out of reach by index.
    if (i < 0 || i >= SS(obj)->ob_size) {
        UmErr_SetString(UmExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    Um_INCREF(SS(obj)->ss_item[i]);
    return SS(obj)->ss_item[i];
}

UmObject *structseq_slice(UmObject *obj, int low, int high) {
    int size = SS(obj)->ob_size;
    // The order of the clamps matters. For size 9 and the slice 12 to 20, high first drops to 9
    // and is then raised to 12, so the length comes out as 0 and not negative.
    if (low < 0)
        low = 0;
    if (high > size)
        high = size;
    if (high < low)
        high = low;
    UmObject *np = UmTuple_New(high - low);
    if (np == nullptr)
        return nullptr;
    for (int i = low; i < high; ++i) {
        UmObject *v = SS(obj)->ss_item[i];
        Um_INCREF(v);
        UmTuple_SET_ITEM(np, i - low, v);
    }
    return np;
}

// The plain tuple of the visible fields, through which the struct sequence
// reprs, hashes and compares.
UmObject *make_tuple(UmObject *obj) { return structseq_slice(obj, 0, SS(obj)->ob_size); }

UmObject *structseq_repr(UmObject *obj) {
    UmRef tup(make_tuple(obj));
    if (!tup)
        return nullptr;
    return UmObject_Repr(tup.get());
}

// Hashing goes through the same tuple as comparison, so a record hashes like the plain tuple of
// its visible fields. An item that cannot be hashed makes the whole call fail with -1.
long structseq_hash(UmObject *obj) {
    UmRef tup(make_tuple(obj));
    if (!tup)
        return -1;
    return UmObject_Hash(tup.get());
}

UmObject *structseq_concat(UmObject *obj, UmObject *b) {
    UmRef tup(make_tuple(obj));
    if (!tup)
        return nullptr;
    return UmSequence_Concat(tup.get(), b);
}

UmObject *structseq_repeat(UmObject *obj, int n) {
    UmRef tup(make_tuple(obj));
    if (!tup)
        return nullptr;
    return UmSequence_Repeat(tup.get(), n);
}

int structseq_contains(UmObject *obj, UmObject *o) {
    UmRef tup(make_tuple(obj));
    if (!tup)
        return -1;
    return UmSequence_Contains(tup.get(), o);
}

// Only obj is turned into a tuple; o2 is passed on as it is. The hidden fields of obj take no
// part.
UmObject *structseq_richcompare(UmObject *obj, UmObject *o2, int op) {
    UmRef tup(make_tuple(obj));
    if (!tup)
        return nullptr;
    return UmObject_RichCompare(tup.get(), o2, op);
}

UmObject *structseq_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    UmObject *arg = nullptr, *dict = nullptr;
    static const char *const kwlist[] = {"sequence", "dict", nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "O|O:structseq", kwlist, &arg, &dict))
        return nullptr;
    UmRef seq(UmSequence_Fast(arg, "constructor requires a sequence"));
    if (!seq)
        return nullptr;
    if (dict != nullptr && !UmDict_Check(dict)) {
        UmErr_Format(UmExc_TypeError, "%.500s() takes a dict as second arg, if any",
                     type->tp_name);
        return nullptr;
    }
    int len = UmSequence_Fast_GET_SIZE(seq.get());
    int min_len = type_count(type, kVisibleLengthKey);
    int max_len = type_count(type, kRealLengthKey);
    int n_unnamed_fields = type_count(type, kUnnamedFieldsKey);
    if (min_len < 0 || max_len < 0 || n_unnamed_fields < 0)
        return nullptr;
    // With 9 visible fields of 12, lengths 9 to 12 are accepted; when the two counts are equal
    // just that one length is, and the message names it.
    if (min_len == max_len && len != min_len) {
        UmErr_Format(UmExc_TypeError, "%.500s() takes a %d-sequence (%d-sequence given)",
                     type->tp_name, min_len, len);
        return nullptr;
    }
    if (len < min_len) {
        UmErr_Format(UmExc_TypeError, "%.500s() takes an at least %d-sequence (%d-sequence given)",
                     type->tp_name, min_len, len);
        return nullptr;
    }
    if (len > max_len) {
        UmErr_Format(UmExc_TypeError, "%.500s() takes an at most %d-sequence (%d-sequence given)",
                     type->tp_name, max_len, len);
        return nullptr;
    }
    UmObject *res = UmStructSequence_New(type);
    if (res == nullptr)
        return nullptr;
    int i;
    for (i = 0; i < len; ++i) {
        UmObject *v = UmSequence_Fast_GET_ITEM(seq.get(), i);
        Um_INCREF(v);
        SS(res)->ss_item[i] = v;
    }
    // Fields beyond the sequence are looked up by name in dict, with None where there is no entry.
    // tp_members leaves unnamed fields out, so the index shifts by their number: with field 2
    // unnamed, field 9 is tp_members[8]. This needs every unnamed field to come before i.
    for (; i < max_len; ++i) {
        UmObject *ob = nullptr;
        if (dict != nullptr)
            ob = UmDict_GetItemString(dict, type->tp_members[i - n_unnamed_fields].name);
        if (ob == nullptr)
            ob = Um_None;
        // The dict lookup and None both lend their reference, so the slot needs one of its own.
        Um_INCREF(ob);
        SS(res)->ss_item[i] = ob;
    }
    return res;
}

// The result pairs the type with the arguments (visible tuple, dict of hidden fields). These are
// what structseq_new accepts, so calling the type with them rebuilds the record.
UmObject *structseq_reduce(UmObject *self, UmObject *) {
    int n_fields = type_count(self->ob_type, kRealLengthKey);
    int n_unnamed_fields = type_count(self->ob_type, kUnnamedFieldsKey);
    if (n_fields < 0 || n_unnamed_fields < 0)
        return nullptr;
    int n_visible_fields = SS(self)->ob_size;
    UmRef tup(make_tuple(self));
    if (!tup)
        return nullptr;
    UmRef dict(UmDict_New());
    if (!dict)
        return nullptr;
    for (int i = n_visible_fields; i < n_fields; i++) {
        const char *n = self->ob_type->tp_members[i - n_unnamed_fields].name;
        if (UmDict_SetItemString(dict.get(), n, SS(self)->ss_item[i]) < 0)
            return nullptr;
    }
    return Um_BuildValue("(O(OO))", self->ob_type, tup.get(), dict.get());
}

// No slot for item or slice assignment is set, which keeps the sequence side read-only like the
// READONLY members.
UmSequenceMethods structseq_as_sequence = {
    .sq_length = structseq_length,
    .sq_concat = structseq_concat,
    .sq_repeat = structseq_repeat,
    .sq_item = structseq_item,
    .sq_slice = structseq_slice,
    .sq_contains = structseq_contains,
};

UmMethodDef structseq_methods[] = {
    {"__reduce__", UmCFunction_CAST(structseq_reduce), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// Copied over every struct-sequence type; never readied itself.
const UmTypeObject struct_sequence_template = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = nullptr,
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_dealloc = structseq_dealloc,
    .tp_repr = structseq_repr,
    .tp_as_sequence = &structseq_as_sequence,
    .tp_hash = structseq_hash,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_richcompare = structseq_richcompare,
    .tp_methods = structseq_methods,
    .tp_new = structseq_new,
};

int set_count(UmObject *dict, const char *key, long value) {
    UmObject *v = UmInt_FromLong(value);
    if (v == nullptr)
        return -1;
    int r = UmDict_SetItemString(dict, key, v);
    // The dict holds its own reference to v, so this one is dropped whether or not the store
    // worked.
    Um_DECREF(v);
    return r;
}

}  // namespace

extern "C" {

UmObject *UmStructSequence_New(UmTypeObject *type) {
    int n_visible = type_count(type, kVisibleLengthKey);
    int n_fields = type_count(type, kRealLengthKey);
    if (n_visible < 0 || n_fields < 0)
        return nullptr;
    UmStructSequence *obj = (UmStructSequence *)UmObject_Malloc((size_t)type->tp_basicsize);
    if (obj == nullptr)
        return UmErr_NoMemory();
    UmObject_INIT(obj, type);
    obj->ob_size = n_visible;
    // Fresh memory is undefined and structseq_dealloc walks all n_fields slots, so the hidden ones
    // are cleared too. The caller must fill the visible slots before the record is used, as
    // structseq_item increments them without a null test.
    for (int i = 0; i < n_fields; i++)
        obj->ss_item[i] = nullptr;
    return (UmObject *)obj;
}

// The names and docs of desc are kept as pointers, so their text must live as long as the type.
void UmStructSequence_InitType(UmTypeObject *type, UmStructSequence_Desc *desc) {
    int n_members = 0, n_unnamed_members = 0;
    for (; desc->sd_fields[n_members].sf_name != nullptr; ++n_members)
        if (desc->sd_fields[n_members].sf_name == UmStructSequence_UnnamedField)
            n_unnamed_members++;

    // This overwrites the whole type, so the per-type fields have to be set after it.
    memcpy(type, &struct_sequence_template, sizeof(UmTypeObject));
    type->tp_name = desc->sd_name;
    type->tp_doc = desc->sd_doc;
    // Each record has room for all fields, hidden and unnamed ones included, so the size is fixed
    // and tp_itemsize stays 0. With 8-byte pointers, 12 fields add 96 bytes to the header.
    type->tp_basicsize =
        (int)(offsetof(UmStructSequence, ss_item) + sizeof(UmObject *) * (size_t)n_members);
    type->tp_itemsize = 0;

    // The extra entry is for the null name that ends the table.
    UmMemberDef *members = UmMem_New(UmMemberDef, n_members - n_unnamed_members + 1);
    if (members == nullptr) {
        // The module initialiser sees the failure through the indicator.
        UmErr_NoMemory();
        return;
    }
    int k = 0;
    for (int i = 0; i < n_members; ++i) {
        if (desc->sd_fields[i].sf_name == UmStructSequence_UnnamedField)
            continue;
        members[k].name = desc->sd_fields[i].sf_name;
        members[k].type = T_OBJECT;
        // The offset follows i, not k, because an unnamed field still takes a slot: with field 2
        // unnamed, field 3 becomes members[2] but points at slot 3.
        members[k].offset =
            (int)(offsetof(UmStructSequence, ss_item) + (size_t)i * sizeof(UmObject *));
        members[k].flags = READONLY;
        members[k].doc = desc->sd_fields[i].sf_doc;
        k++;
    }
    members[k] = UmMemberDef{nullptr, 0, 0, 0, nullptr};
    type->tp_members = members;

    if (UmType_Ready(type) < 0)
        return;
    Um_INCREF(type);

    // The template leaves tp_dict null, so the counts can go in only after UmType_Ready. Without
    // the first two, UmStructSequence_New fails with SystemError; structseq_new and
    // structseq_reduce need the third as well.
    UmObject *dict = type->tp_dict;
    if (set_count(dict, kVisibleLengthKey, desc->sd_n_sequence_fields) < 0 ||
        set_count(dict, kRealLengthKey, n_members) < 0 ||
        set_count(dict, kUnnamedFieldsKey, n_unnamed_members) < 0)
        return;
}

}  // extern "C"
