// Member access by type code: fields of an object record read and written
// as objects, as listed in a type's member table.
#include <string.h>

// Converts between raw C fields inside a record and objects, driven by a table entry that gives a
// field's type code, byte offset and flags. UmMember_GetOne and UmMember_SetOne handle one entry:
// they check the flags first, then switch on the type code and move the bytes, with int_value and
// number_value turning objects into C numbers for writes. UmMember_Get and UmMember_Set serve
// old-style tables by name: they copy the matching entry into a UmMemberDef and pass it to the
// first pair.
#define UM_SOURCE_FILE "Objects/structmember"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"

namespace {

// Fields are read and written through memcpy so that a table whose offsets
// are not aligned for the field's type still behaves.
template <typename T>
T load(const char *addr) {
    T v;
    memcpy(&v, addr, sizeof v);
    return v;
}

// T decides how many bytes are written, so it has to match the width of the C field; a wider T
// would overwrite its neighbour.
template <typename T>
void store(char *addr, T v) {
    memcpy(addr, &v, sizeof v);
}

// The value of an int (or subtype) for a store; -1 with an error when the
// value is not an int or its conversion fails.
int int_value(UmObject *v, long *out) {
    if (!UmInt_Check(v)) {
        UmErr_BadArgument();
        return -1;
    }
    long x = UmInt_AsLong(v);
    // -1 is also a valid value, so only a pending error tells a failed conversion from a real -1.
    if (x == -1 && UmErr_Occurred())
        return -1;
    *out = x;
    return 0;
}

// The value of an int or float (or subtypes) as a double.
int number_value(UmObject *v, double *out) {
    if (UmInt_Check(v)) {
        long x = UmInt_AsLong(v);
        if (x == -1 && UmErr_Occurred())
            return -1;
        *out = (double)x;
        return 0;
    }
    if (UmFloat_Check(v)) {
        double d = UmFloat_AsDouble(v);
        if (d == -1.0 && UmErr_Occurred())
            return -1;
        *out = d;
        return 0;
    }
    UmErr_BadArgument();
    return -1;
}

UmObject *none_ref() {
    Um_INCREF(Um_None);
    return Um_None;
}

}  // namespace

// On success the result is a new reference. The offset counts bytes from addr, so addr must be the
// start of the record that the table describes.
UmObject *UmMember_GetOne(const char *addr, UmMemberDef *l) {
    if ((l->flags & READ_RESTRICTED) && UmEval_GetRestricted()) {
        UmErr_SetString(UmExc_RuntimeError, "restricted attribute");
        return nullptr;
    }
    const char *field = addr + l->offset;
    switch (l->type) {
    case T_SHORT:
        return UmInt_FromLong(load<short>(field));
    case T_INT:
        return UmInt_FromLong(load<int>(field));
    case T_LONG:
        return UmInt_FromLong(load<long>(field));
    case T_FLOAT:
        return UmFloat_FromDouble(load<float>(field));
    case T_DOUBLE:
        return UmFloat_FromDouble(load<double>(field));
    // The field holds a pointer to text elsewhere, and null reads as None. For T_STRING_INPLACE
    // the characters lie in the record itself, so the field's own address is the text and a NUL
    // must end it.
    case T_STRING: {
        const char *s = load<const char *>(field);
        if (s == nullptr)
            return none_ref();
        return UmString_FromString(s);
    }
    case T_OBJECT: {
        UmObject *o = load<UmObject *>(field);
        if (o == nullptr)
            o = Um_None;
        Um_INCREF(o);
        return o;
    }
    // Exactly one byte is taken, so a zero byte gives a one-byte str, not an empty one.
    case T_CHAR:
        return UmString_FromStringAndSize(field, 1);
    case T_BYTE:
        return UmInt_FromLong(load<signed char>(field));
    case T_UBYTE:
        return UmInt_FromLong(load<unsigned char>(field));
    case T_USHORT:
        return UmInt_FromLong(load<unsigned short>(field));
    case T_UINT:
        // The 32 bits are shown as a signed int.
        return UmInt_FromLong((long)load<unsigned int>(field));
    case T_ULONG:
        return UmLong_FromUnsignedLong(load<unsigned long>(field));
    case T_STRING_INPLACE:
        return UmString_FromString(field);
    // T_OBJECT shows a null field as None; here null counts as a missing attribute.
    case T_OBJECT_EX: {
        UmObject *o = load<UmObject *>(field);
        if (o == nullptr) {
            UmErr_SetString(UmExc_AttributeError, l->name);
            return nullptr;
        }
        Um_INCREF(o);
        return o;
    }
    default:
        UmErr_SetString(UmExc_SystemError, "bad memberdescr type");
        return nullptr;
    }
}

int UmMember_SetOne(char *addr, UmMemberDef *l, UmObject *v) {
    // T_STRING is refused whatever its flags say.
    if ((l->flags & READONLY) || l->type == T_STRING) {
        UmErr_SetString(UmExc_TypeError, "readonly attribute");
        return -1;
    }
    if ((l->flags & WRITE_RESTRICTED) && UmEval_GetRestricted()) {
        UmErr_SetString(UmExc_RuntimeError, "restricted attribute");
        return -1;
    }
    // A null v asks for deletion, which only the object types can express, by storing null. The
    // test also keeps null away from the type checks in the other cases.
    if (v == nullptr && l->type != T_OBJECT && l->type != T_OBJECT_EX) {
        UmErr_SetString(UmExc_TypeError, "can't delete numeric/char attribute");
        return -1;
    }
    char *field = addr + l->offset;
    long x;
    double d;
    switch (l->type) {
    case T_BYTE:
    case T_UBYTE:
        if (int_value(v, &x) < 0)
            return -1;
        // The low 8 bits are kept without a range check: 300 is stored as 44, and -1 as 0xFF,
        // which T_BYTE reads back as -1 and T_UBYTE as 255. The signed and unsigned codes can
        // therefore share a case.
        store<unsigned char>(field, (unsigned char)((unsigned long)x & 0xFFu));
        return 0;
    case T_SHORT:
    case T_USHORT:
        if (int_value(v, &x) < 0)
            return -1;
        store<unsigned short>(field, (unsigned short)((unsigned long)x & 0xFFFFu));
        return 0;
    case T_INT:
    case T_UINT:
        if (int_value(v, &x) < 0)
            return -1;
        store<int>(field, (int)x);
        return 0;
    case T_LONG:
        if (int_value(v, &x) < 0)
            return -1;
        store<long>(field, x);
        return 0;
    case T_ULONG:
        if (UmInt_Check(v)) {
            if (int_value(v, &x) < 0)
                return -1;
        } else if (UmLong_Check(v)) {
            x = UmLong_AsLong(v);
            if (x == -1 && UmErr_Occurred())
                return -1;
        } else {
            UmErr_BadArgument();
            return -1;
        }
        // A negative int wraps around here: -1 becomes the largest unsigned long.
        store<unsigned long>(field, (unsigned long)x);
        return 0;
    case T_FLOAT:
        if (number_value(v, &d) < 0)
            return -1;
        store<float>(field, (float)d);
        return 0;
    case T_DOUBLE:
        if (number_value(v, &d) < 0)
            return -1;
        store<double>(field, d);
        return 0;
    case T_OBJECT:
    case T_OBJECT_EX: {
        // The new value is owned before the old one is released, which may
        // run arbitrary code.
        UmObject *old = load<UmObject *>(field);
        // Both v and old may be null, hence the X forms. After a deletion the field is null, so
        // the next read gives None for T_OBJECT and AttributeError for T_OBJECT_EX.
        Um_XINCREF(v);
        store<UmObject *>(field, v);
        Um_XDECREF(old);
        return 0;
    }
    case T_CHAR:
        if (UmString_Check(v) && UmString_GET_SIZE(v) == 1) {
            *field = UmString_AS_STRING(v)[0];
            return 0;
        }
        UmErr_BadArgument();
        return -1;
    default:
        UmErr_Format(UmExc_SystemError, "bad memberdescr type for %s", l->name);
        return -1;
    }
}

namespace {

// The one member record of an old-style list that has the name, copied into
// the current form; false when there is none.
bool find_old_member(UmOldMemberDef *mlist, const char *name, UmMemberDef *out) {
    // The list ends at a null name, and the first match wins. The name pointer is shared with the
    // list, so the copy must not outlive it.
    for (UmOldMemberDef *l = mlist; l->name != nullptr; l++) {
        if (strcmp(l->name, name) == 0) {
            out->name = l->name;
            out->type = l->type;
            out->offset = l->offset;
            out->flags = l->flags;
            out->doc = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

UmObject *UmMember_Get(const char *addr, UmOldMemberDef *mlist, const char *name) {
    // This name is answered before the list is searched, and gives the sorted names of the members
    // instead of a field.
    if (strcmp(name, "__members__") == 0) {
        int n = 0;
        for (UmOldMemberDef *l = mlist; l->name != nullptr; l++)
            n++;
        UmRef v(UmList_New(n));
        if (!v)
            return nullptr;
        for (int i = 0; i < n; i++) {
            UmObject *s = UmString_FromString(mlist[i].name);
            if (s == nullptr)
                return nullptr;
            // The list takes over the reference to s, so it is not released here.
            UmList_SET_ITEM(v.get(), i, s);
        }
        if (UmList_Sort(v.get()) < 0)
            return nullptr;
        return v.release();
    }
    UmMemberDef copy;
    if (find_old_member(mlist, name, &copy))
        return UmMember_GetOne(addr, &copy);
    UmErr_SetString(UmExc_AttributeError, name);
    return nullptr;
}

int UmMember_Set(char *addr, UmOldMemberDef *mlist, const char *name, UmObject *v) {
    UmMemberDef copy;
    if (find_old_member(mlist, name, &copy))
        return UmMember_SetOne(addr, &copy, v);
    UmErr_SetString(UmExc_AttributeError, name);
    return -1;
}
