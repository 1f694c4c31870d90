// Booleans: a subtype of int with exactly two static instances, True and
// False. They print by name and keep their type under &, | and ^.
#define UM_SOURCE_FILE "Objects/boolobject"
#include "Umbrix.h"

// The two texts, interned on first use and kept for the rest of the run.
static UmObject *true_str = nullptr;
static UmObject *false_str = nullptr;

static int bool_print(UmObject *self, FILE *fp, int flags) {
    Um_UNUSED(flags);
    fputs(UmInt_AS_LONG(self) ? "True" : "False", fp);
    return 0;
}

static UmObject *bool_repr(UmObject *self) {
    UmObject *&s = UmInt_AS_LONG(self) ? true_str : false_str;
    if (s == nullptr) {
        s = UmString_InternFromString(UmInt_AS_LONG(self) ? "True" : "False");
        if (s == nullptr)
            return nullptr;
    }
    Um_INCREF(s);
    return s;
}

extern "C" UmObject *UmBool_FromLong(long ok) {
    UmObject *result = ok ? Um_True : Um_False;
    Um_INCREF(result);
    return result;
}

static UmObject *bool_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    static const char *const kwlist[] = {"x", nullptr};
    UmObject *x = Um_False;
    Um_UNUSED(type);
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|O:bool", kwlist, &x))
        return nullptr;
    int ok = UmObject_IsTrue(x);
    if (ok < 0)
        return nullptr;
    return UmBool_FromLong(ok);
}

static UmObject *bool_and(UmObject *a, UmObject *b) {
    if (!UmBool_Check(a) || !UmBool_Check(b))
        return UmInt_Type.tp_as_number->nb_and(a, b);
    return UmBool_FromLong(UmInt_AS_LONG(a) & UmInt_AS_LONG(b));
}

static UmObject *bool_or(UmObject *a, UmObject *b) {
    if (!UmBool_Check(a) || !UmBool_Check(b))
        return UmInt_Type.tp_as_number->nb_or(a, b);
    return UmBool_FromLong(UmInt_AS_LONG(a) | UmInt_AS_LONG(b));
}

static UmObject *bool_xor(UmObject *a, UmObject *b) {
    if (!UmBool_Check(a) || !UmBool_Check(b))
        return UmInt_Type.tp_as_number->nb_xor(a, b);
    return UmBool_FromLong(UmInt_AS_LONG(a) ^ UmInt_AS_LONG(b));
}

static const char bool_doc[] =
    "bool(x) -> bool\n\nReturns True when the argument x is true, False otherwise.\nThe builtins "
    "True and False are the only two instances of the class bool.\nThe class bool is a "
    "subclass of the class int, and cannot be subclassed.";

// Everything but the bitwise operations is inherited from int when the
// type is readied.
static UmNumberMethods bool_as_number = {
    .nb_and = bool_and,
    .nb_xor = bool_xor,
    .nb_or = bool_or,
};

UmTypeObject UmBool_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "bool",
    .tp_basicsize = sizeof(UmIntObject),
    .tp_itemsize = 0,
    .tp_print = bool_print,
    .tp_repr = bool_repr,
    .tp_as_number = &bool_as_number,
    .tp_str = bool_repr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES,
    .tp_doc = bool_doc,
    .tp_base = &UmInt_Type,
    .tp_new = bool_new,
};

// The two instances: never created or destroyed, their reference count
// starts at 1 and is never given back.
UmIntObject _Um_ZeroStruct = {1, &UmBool_Type, 0};
UmIntObject _Um_TrueStruct = {1, &UmBool_Type, 1};
