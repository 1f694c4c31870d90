// The abstract protocols: numbers, sequences, mappings, buffers, calls,
// instance and subclass tests and iteration, dispatched through the slot
// tables of the operands' types.

#define UM_SOURCE_FILE "Objects/abstract"
#include "Umbrix.h"
#include "compare_impl.hpp"
#include "umcall.hpp"
#include "umref.hpp"

#include <stdarg.h>
#include <stdint.h>

namespace {

// Returning null lets a function that yields an object report and leave in one statement.
// Functions that return int call this for its effect and then return -1 themselves.
UmObject *type_error(const char *msg) {
    UmErr_SetString(UmExc_TypeError, msg);
    return nullptr;
}

// The protocols' report of a null argument; an error already pending is
// kept, since a null usually comes from a failed call just before.
UmObject *null_error() {
    if (!UmErr_Occurred())
        UmErr_SetString(UmExc_SystemError, "null argument to internal routine");
    return nullptr;
}

// The form for functions that return int. It keeps a pending error just as null_error does, so -1
// may stand for an earlier failure rather than for the null argument.
inline int null_error_int() {
    null_error();
    return -1;
}

// Number slots of a type with this flag accept operands of other types and answer NotImplemented
// for a pair they do not handle. Slots of a type without it are called only after coercion has
// brought the operands to a common type, so the dispatchers below test this before they collect a
// slot.
inline bool new_style_number(UmObject *o) {
    return UmType_HasFeature(o->ob_type, UM_TPFLAGS_CHECKTYPES);
}

// Tells whether the in-place slots of the type may be used. The callers in this section ask this
// before they take an in-place slot and otherwise go to the plain slot.
inline bool has_inplace(UmObject *o) {
    return UmType_HasFeature(o->ob_type, UM_TPFLAGS_HAVE_INPLACEOPS);
}

// Recursion guard of the evaluation loop, for walks over attributes that
// scripts control.
inline int enter_recursion(const char *where) {
    UmThreadState *ts = UmThreadState_GET();
    // Without a thread state there is no counter, so the walk goes on uncounted. leave_recursion
    // makes the same test, which keeps the two in step.
    if (ts == nullptr)
        return 0;
    // The depth is raised before the test, so with a limit of 1000 the thousandth level passes and
    // the next one goes to the check function.
    if (++ts->recursion_depth > UmEval_RecursionCheckLimit)
        return _UmEval_CheckRecursiveCall(where);
    return 0;
}

// Pairs with an enter_recursion that returned 0. If it were left out, the thread's depth would
// stay raised and later walks would reach the limit too early.
inline void leave_recursion() {
    UmThreadState *ts = UmThreadState_GET();
    if (ts != nullptr)
        --ts->recursion_depth;
}

}  // namespace

// ---------------------------------------------------------------------------
// Generic operations.

extern "C" int UmObject_Cmp(UmObject *o1, UmObject *o2, int *result) {
    if (o1 == nullptr || o2 == nullptr || result == nullptr)
        return null_error_int();
    int r = UmObject_Compare(o1, o2);
    // The comparison's return value has no number set aside for failure, so the error indicator
    // decides. An error that was pending on entry therefore also gives -1. On failure *result is
    // left unwritten.
    if (UmErr_Occurred())
        return -1;
    *result = r;
    return 0;
}

extern "C" UmObject *UmObject_Type(UmObject *o) {
    if (o == nullptr)
        return null_error();
    UmObject *v = (UmObject *)o->ob_type;
    // The type pointer in the object is borrowed, so a reference is added for the caller, who has
    // to release it.
    Um_INCREF(v);
    return v;
}

extern "C" int UmObject_Size(UmObject *o) {
    if (o == nullptr)
        return null_error_int();
    // The sequence length wins when a type fills both tables. The mapping length is the last
    // resort, and its TypeError is what the caller sees for an object without a length.
    UmSequenceMethods *m = o->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_length != nullptr)
        return (*m->sq_length)(o);
    return UmMapping_Size(o);
}

// A second name for UmObject_Size, with the same results and errors.
extern "C" int UmObject_Length(UmObject *o) { return UmObject_Size(o); }

// The index of an int or long key, or false with the error of the long's
// conversion pending. Not an integer: false with no error.
static bool integer_key(UmObject *key, int *index, bool *failed) {
    *failed = false;
    if (UmInt_Check(key)) {
        *index = (int)UmInt_AS_LONG(key);
        return true;
    }
    if (UmLong_Check(key)) {
        long v = UmLong_AsLong(key);
        // -1 is both a proper value and the sign of failure, so the error indicator has to settle
        // it. A long key of -1 converts without an error and passes on as index -1.
        if (v == -1 && UmErr_Occurred()) {
            *failed = true;
            return false;
        }
        *index = (int)v;
        return true;
    }
    return false;
}

extern "C" UmObject *UmObject_GetItem(UmObject *o, UmObject *key) {
    if (o == nullptr || key == nullptr)
        return null_error();
    // The mapping slot comes first and gets the key unchanged, so a type that fills both tables
    // interprets integers, slices and other keys itself. Integer conversion below serves types
    // without this slot.
    UmMappingMethods *m = o->ob_type->tp_as_mapping;
    if (m != nullptr && m->mp_subscript != nullptr)
        return (*m->mp_subscript)(o, key);
    if (o->ob_type->tp_as_sequence != nullptr) {
        int i;
        bool failed;
        // UmSequence_GetItem makes a negative index relative to the end: key -1 on a sequence of
        // five items reads item 4.
        if (integer_key(key, &i, &failed))
            return UmSequence_GetItem(o, i);
        // The conversion has already set its own error. Returning here keeps it from being
        // replaced by the messages below.
        if (failed)
            return nullptr;
        // The index is blamed only when the type could have served an integer. Without sq_item no
        // key would work, so the object itself is reported instead.
        if (o->ob_type->tp_as_sequence->sq_item != nullptr)
            return type_error("sequence index must be integer");
    }
    return type_error("unsubscriptable object");
}

// Stores value under key, trying the tables in the same order as UmObject_GetItem. A null value is
// refused here because the mapping slot takes null as a request to delete, so a caller's failed
// expression could otherwise remove an item.
extern "C" int UmObject_SetItem(UmObject *o, UmObject *key, UmObject *value) {
    if (o == nullptr || key == nullptr || value == nullptr)
        return null_error_int();
    UmMappingMethods *m = o->ob_type->tp_as_mapping;
    if (m != nullptr && m->mp_ass_subscript != nullptr)
        return (*m->mp_ass_subscript)(o, key, value);
    if (o->ob_type->tp_as_sequence != nullptr) {
        int i;
        bool failed;
        if (integer_key(key, &i, &failed))
            return UmSequence_SetItem(o, i, value);
        // As in UmObject_GetItem, the error of the long conversion is kept.
        if (failed)
            return -1;
        if (o->ob_type->tp_as_sequence->sq_ass_item != nullptr) {
            type_error("sequence index must be integer");
            return -1;
        }
    }
    type_error("object does not support item assignment");
    return -1;
}

// Deletion has no slot of its own: both tables reuse their assignment slot with a null value. That
// is why the checks below look at mp_ass_subscript and sq_ass_item.
extern "C" int UmObject_DelItem(UmObject *o, UmObject *key) {
    if (o == nullptr || key == nullptr)
        return null_error_int();
    UmMappingMethods *m = o->ob_type->tp_as_mapping;
    if (m != nullptr && m->mp_ass_subscript != nullptr)
        return (*m->mp_ass_subscript)(o, key, nullptr);
    if (o->ob_type->tp_as_sequence != nullptr) {
        int i;
        bool failed;
        if (integer_key(key, &i, &failed))
            return UmSequence_DelItem(o, i);
        if (failed)
            return -1;
        if (o->ob_type->tp_as_sequence->sq_ass_item != nullptr) {
            type_error("sequence index must be integer");
            return -1;
        }
    }
    type_error("object does not support item deletion");
    return -1;
}

extern "C" int UmObject_DelItemString(UmObject *o, const char *key) {
    if (o == nullptr || key == nullptr)
        return null_error_int();
    // The temporary string key belongs to the UmRef, which releases it on return whether or not
    // the deletion succeeds.
    UmRef okey(UmString_FromString(key));
    if (!okey)
        return -1;
    return UmObject_DelItem(o, okey.get());
}

// ---------------------------------------------------------------------------
// Buffers: only objects with exactly one segment are accepted.

extern "C" int UmObject_AsCharBuffer(UmObject *obj, const char **buffer, int *buffer_len) {
    if (obj == nullptr || buffer == nullptr || buffer_len == nullptr)
        return null_error_int();
    UmBufferProcs *pb = obj->ob_type->tp_as_buffer;
    // Both slots are checked before either is called, since the segment count has to be known
    // before the data is fetched.
    if (pb == nullptr || pb->bf_getcharbuffer == nullptr || pb->bf_getsegcount == nullptr) {
        type_error("expected a character buffer object");
        return -1;
    }
    // The outputs can describe one pointer and one length. An object of two segments would lose
    // its second part, so it is turned away before segment 0 is asked for.
    if ((*pb->bf_getsegcount)(obj, nullptr) != 1) {
        type_error("expected a single-segment buffer object");
        return -1;
    }
    const char *pp;
    int len = (*pb->bf_getcharbuffer)(obj, 0, &pp);
    // The pointer and length go to the caller only after the slot has succeeded, so the outputs
    // keep their old values on failure. The slot's own error is passed on.
    if (len < 0)
        return -1;
    *buffer = pp;
    *buffer_len = len;
    return 0;
}

// A yes or no test that treats null as no instead of reporting it. A result of 1 means the slot
// and segment checks of UmObject_AsReadBuffer hold now; fetching the data can still fail.
extern "C" int UmObject_CheckReadBuffer(UmObject *obj) {
    if (obj == nullptr)
        return 0;
    UmBufferProcs *pb = obj->ob_type->tp_as_buffer;
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr ||
        (*pb->bf_getsegcount)(obj, nullptr) != 1)
        return 0;
    return 1;
}

// Works as UmObject_AsCharBuffer does but through bf_getreadbuffer, so it hands out raw bytes as
// const void and also takes objects that offer no character buffer.
extern "C" int UmObject_AsReadBuffer(UmObject *obj, const void **buffer, int *buffer_len) {
    if (obj == nullptr || buffer == nullptr || buffer_len == nullptr)
        return null_error_int();
    UmBufferProcs *pb = obj->ob_type->tp_as_buffer;
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr) {
        type_error("expected a readable buffer object");
        return -1;
    }
    if ((*pb->bf_getsegcount)(obj, nullptr) != 1) {
        type_error("expected a single-segment buffer object");
        return -1;
    }
    void *pp;
    int len = (*pb->bf_getreadbuffer)(obj, 0, &pp);
    if (len < 0)
        return -1;
    *buffer = pp;
    *buffer_len = len;
    return 0;
}

// The same steps for memory the caller means to change. An object that fills just the read slot
// fails the check below with a TypeError.
extern "C" int UmObject_AsWriteBuffer(UmObject *obj, void **buffer, int *buffer_len) {
    if (obj == nullptr || buffer == nullptr || buffer_len == nullptr)
        return null_error_int();
    UmBufferProcs *pb = obj->ob_type->tp_as_buffer;
    if (pb == nullptr || pb->bf_getwritebuffer == nullptr || pb->bf_getsegcount == nullptr) {
        type_error("expected a writeable buffer object");
        return -1;
    }
    if ((*pb->bf_getsegcount)(obj, nullptr) != 1) {
        type_error("expected a single-segment buffer object");
        return -1;
    }
    void *pp;
    int len = (*pb->bf_getwritebuffer)(obj, 0, &pp);
    if (len < 0)
        return -1;
    *buffer = pp;
    *buffer_len = len;
    return 0;
}

// ---------------------------------------------------------------------------
// Numbers.

extern "C" int UmNumber_Check(UmObject *o) {
    // A type counts as a number when it can be converted to int or float. One that fills other
    // number slots, such as nb_add alone, does not count, and null gives 0.
    return o != nullptr && o->ob_type->tp_as_number != nullptr &&
           (o->ob_type->tp_as_number->nb_int != nullptr || o->ob_type->tp_as_number->nb_float != nullptr);
}

// A pointer to a member names a slot without naming a type. The same dispatch routine can then
// read, say, nb_add from the table of either operand through table->*slot.
typedef binaryfunc UmNumberMethods::*binary_slot;
// The same device for slots with three operands, used by the power functions.
typedef ternaryfunc UmNumberMethods::*ternary_slot;

// Binary dispatch: the result, or NotImplemented when no operand handles
// the pair, or null.
static UmObject *binary_op1(UmObject *v, UmObject *w, binary_slot slot) {
    binaryfunc slotv = nullptr;
    binaryfunc slotw = nullptr;
    UmObject *x;

    // Collects the slots first and calls them afterwards. The order is v's slot and then w's, or
    // w's first when w's type is a subtype of v's and brings a slot of its own.
    if (v->ob_type->tp_as_number != nullptr && new_style_number(v))
        slotv = v->ob_type->tp_as_number->*slot;
    if (w->ob_type != v->ob_type && w->ob_type->tp_as_number != nullptr && new_style_number(w)) {
        slotw = w->ob_type->tp_as_number->*slot;
        // A type that inherits the slot from the other has the same function in its table. Asking
        // that function twice with the same operands would gain nothing.
        if (slotw == slotv)
            slotw = nullptr;
    }
    if (slotv != nullptr) {
        // A subclass on the right gets to override its base on the left.
        if (slotw != nullptr && UmType_IsSubtype(w->ob_type, v->ob_type)) {
            x = (*slotw)(v, w);
            // A null result also differs from NotImplemented, so a slot that failed ends the
            // dispatch here and its error reaches the caller.
            if (x != Um_NotImplemented)
                return x;
            Um_DECREF(x);
            // The right operand has had its turn. Without this the block further down would call
            // the same slot again.
            slotw = nullptr;
        }
        x = (*slotv)(v, w);
        if (x != Um_NotImplemented)
            return x;
        Um_DECREF(x);
    }
    if (slotw != nullptr) {
        x = (*slotw)(v, w);
        if (x != Um_NotImplemented)
            return x;
        Um_DECREF(x);
    }
    // One old-style operand is enough to need coercion, because its slots cannot cope with a
    // foreign type.
    if (!new_style_number(v) || !new_style_number(w)) {
        // A negative result is an error and 0 means success. Any other result means that no common
        // type was found, and the function goes on to answer NotImplemented. Only the local
        // pointers v and w are replaced; the caller's objects stay as they were.
        int err = UmNumber_CoerceEx(&v, &w);
        if (err < 0)
            return nullptr;
        if (err == 0) {
            // v and w now hold new references of one type.
            UmNumberMethods *mv = v->ob_type->tp_as_number;
            // After coercion the operands share a type, so v's table is enough. A type without
            // this slot leads to NotImplemented once both new references are released.
            binaryfunc f = mv != nullptr ? mv->*slot : nullptr;
            if (f != nullptr) {
                x = (*f)(v, w);
                Um_DECREF(v);
                Um_DECREF(w);
                return x;
            }
            Um_DECREF(v);
            Um_DECREF(w);
        }
    }
    // The answer carries its own reference, which is why callers release it before they try
    // something else or report an error.
    Um_INCREF(Um_NotImplemented);
    return Um_NotImplemented;
}

// Names both operand types in the message and returns null, so callers can return its result
// directly. It needs the original operands in their written order.
static UmObject *binop_type_error(UmObject *v, UmObject *w, const char *op_name) {
    UmErr_Format(UmExc_TypeError, "unsupported operand type(s) for %s: '%s' and '%s'", op_name,
                 v->ob_type->tp_name, w->ob_type->tp_name);
    return nullptr;
}

// The sequence fallbacks of *, += and *= reach the slot functions of
// classes, which answer NotImplemented when the class's method does (the
// number dispatch was declined the same way): that is the operator's type
// error, never a result.
static UmObject *sequence_result(UmObject *result, UmObject *v, UmObject *w, const char *op_name) {
    if (result != Um_NotImplemented)
        return result;
    Um_DECREF(result);
    return binop_type_error(v, w, op_name);
}

// The complete operator for slots without a sequence fallback. Here NotImplemented is the final
// word and becomes the TypeError, while other results, null included, pass through.
static UmObject *binary_op(UmObject *v, UmObject *w, binary_slot slot, const char *op_name) {
    if (v == nullptr || w == nullptr)
        return null_error();
    UmObject *result = binary_op1(v, w, slot);
    if (result == Um_NotImplemented) {
        Um_DECREF(result);
        return binop_type_error(v, w, op_name);
    }
    return result;
}

// Ternary dispatch for pow(); z is None for the two-operand form.
static UmObject *ternary_op(UmObject *v, UmObject *w, UmObject *z, ternary_slot slot) {
    if (v == nullptr || w == nullptr || z == nullptr)
        return null_error();
    UmNumberMethods *mv = v->ob_type->tp_as_number;
    UmNumberMethods *mw = w->ob_type->tp_as_number;
    UmObject *x = nullptr;
    ternaryfunc slotv = nullptr;
    ternaryfunc slotw = nullptr;
    ternaryfunc slotz = nullptr;

    // Slots are gathered and ordered as in binary_op1: v before w, unless w's type is a subtype of
    // v's with a different slot.
    if (mv != nullptr && new_style_number(v))
        slotv = mv->*slot;
    if (w->ob_type != v->ob_type && mw != nullptr && new_style_number(w)) {
        slotw = mw->*slot;
        if (slotw == slotv)
            slotw = nullptr;
    }
    if (slotv != nullptr) {
        if (slotw != nullptr && UmType_IsSubtype(w->ob_type, v->ob_type)) {
            x = (*slotw)(v, w, z);
            if (x != Um_NotImplemented)
                return x;
            Um_DECREF(x);
            // Cleared so that the block after this one does not ask w a second time.
            slotw = nullptr;
        }
        x = (*slotv)(v, w, z);
        if (x != Um_NotImplemented)
            return x;
        Um_DECREF(x);
    }
    if (slotw != nullptr) {
        x = (*slotw)(v, w, z);
        if (x != Um_NotImplemented)
            return x;
        Um_DECREF(x);
    }
    // The third operand's slot is consulted after those of v and w have declined. It gets the
    // operands in their original order, so the function has to find out for itself which argument
    // is of its type.
    UmNumberMethods *mz = z->ob_type->tp_as_number;
    if (mz != nullptr && new_style_number(z)) {
        slotz = mz->*slot;
        if (slotz == slotv || slotz == slotw)
            slotz = nullptr;
        if (slotz != nullptr) {
            x = (*slotz)(v, w, z);
            if (x != Um_NotImplemented)
                return x;
            Um_DECREF(x);
        }
    }

    if (!new_style_number(v) || !new_style_number(w) || (z != Um_None && !new_style_number(z))) {
        // An old-style operand: coerce a with b, then both with c.
        int c = UmNumber_Coerce(&v, &w);
        if (c == 0) {
            if (z == Um_None) {
                // None stands for an absent third operand and is not coerced.
                ternaryfunc f = v->ob_type->tp_as_number != nullptr ? v->ob_type->tp_as_number->*slot
                                                                    : nullptr;
                if (f != nullptr)
                    x = (*f)(v, w, z);
                else
                    c = -1;
            } else {
                // Each coercion replaces the pointers given to it, so copies are used to keep v
                // and w for later release. The chain is v with w, then v with z giving v1 and z1,
                // then w with z1 giving w2 and z2. The call takes v1, w2 and z2.
                UmObject *v1 = v;
                UmObject *z1 = z;
                c = UmNumber_Coerce(&v1, &z1);
                if (c == 0) {
                    UmObject *w2 = w;
                    UmObject *z2 = z1;
                    c = UmNumber_Coerce(&w2, &z2);
                    if (c == 0) {
                        ternaryfunc f = v1->ob_type->tp_as_number != nullptr
                                            ? v1->ob_type->tp_as_number->*slot
                                            : nullptr;
                        if (f != nullptr)
                            x = (*f)(v1, w2, z2);
                        else
                            c = -1;
                        // Each successful coercion gives two new references, and they are released
                        // at the level that obtained them. A failure further in thus still
                        // releases the outer pairs.
                        Um_DECREF(w2);
                        Um_DECREF(z2);
                    }
                    Um_DECREF(v1);
                    Um_DECREF(z1);
                }
            }
            Um_DECREF(v);
            Um_DECREF(w);
        }
        if (c >= 0)
            return x;
    }

    if (z == Um_None)
        UmErr_Format(UmExc_TypeError, "unsupported operand type(s) for ** or pow(): '%s' and '%s'",
                     v->ob_type->tp_name, w->ob_type->tp_name);
    else
        UmErr_Format(UmExc_TypeError, "unsupported operand type(s) for pow(): '%s', '%s', '%s'",
                     v->ob_type->tp_name, w->ob_type->tp_name, z->ob_type->tp_name);
    return nullptr;
}

// Generates an exported function per operator. The macro turns the bare slot name into a member
// pointer and is undefined again after the list.
#define UM_BINARY_FUNC(func, slot, op_name) \
    extern "C" UmObject *func(UmObject *v, UmObject *w) { return binary_op(v, w, &UmNumberMethods::slot, op_name); }

// Divide and TrueDivide use different slots but report the same symbol, since both are written
// with one slash in scripts.
UM_BINARY_FUNC(UmNumber_Or, nb_or, "|")
UM_BINARY_FUNC(UmNumber_Xor, nb_xor, "^")
UM_BINARY_FUNC(UmNumber_And, nb_and, "&")
UM_BINARY_FUNC(UmNumber_Lshift, nb_lshift, "<<")
UM_BINARY_FUNC(UmNumber_Rshift, nb_rshift, ">>")
UM_BINARY_FUNC(UmNumber_Subtract, nb_subtract, "-")
UM_BINARY_FUNC(UmNumber_Divide, nb_divide, "/")
UM_BINARY_FUNC(UmNumber_Divmod, nb_divmod, "divmod()")
UM_BINARY_FUNC(UmNumber_FloorDivide, nb_floor_divide, "//")
UM_BINARY_FUNC(UmNumber_TrueDivide, nb_true_divide, "/")
UM_BINARY_FUNC(UmNumber_Remainder, nb_remainder, "%")

#undef UM_BINARY_FUNC

extern "C" UmObject *UmNumber_Add(UmObject *v, UmObject *w) {
    if (v == nullptr || w == nullptr)
        return null_error();
    // Calls binary_op1 and not binary_op because NotImplemented is not yet an error here: the left
    // operand may still be a sequence that can be concatenated.
    UmObject *result = binary_op1(v, w, &UmNumberMethods::nb_add);
    if (result != Um_NotImplemented)
        return result;
    Um_DECREF(result);
    UmSequenceMethods *m = v->ob_type->tp_as_sequence;
    // Only the left operand's sq_concat is tried. A class's slot may answer NotImplemented too,
    // and that ends in the same type error as having no slot.
    if (m != nullptr && m->sq_concat != nullptr) {
        result = (*m->sq_concat)(v, w);
        if (result != Um_NotImplemented)
            return result;
        Um_DECREF(result);
    }
    return binop_type_error(v, w, "+");
}

// Repeats seq by the integer n through the given slot.
static UmObject *sequence_repeat(intargfunc repeatfunc, UmObject *seq, UmObject *n) {
    long count;
    if (UmInt_Check(n)) {
        count = UmInt_AS_LONG(n);
    } else if (UmLong_Check(n)) {
        count = UmLong_AsLong(n);
        // Only a -1 with an error pending is a failure; a long of value -1 is a valid count and
        // goes on to the slot.
        if (count == -1 && UmErr_Occurred())
            return nullptr;
    } else {
        return type_error("can't multiply sequence by non-int");
    }
    return (*repeatfunc)(seq, (int)count);
}

// Numbers come first, then repetition of the left operand, then of the right. For 3 * seq the left
// operand has no sq_repeat, so seq is repeated with 3 as the count. Error messages still name the
// operands as written.
extern "C" UmObject *UmNumber_Multiply(UmObject *v, UmObject *w) {
    if (v == nullptr || w == nullptr)
        return null_error();
    UmObject *result = binary_op1(v, w, &UmNumberMethods::nb_multiply);
    if (result != Um_NotImplemented)
        return result;
    Um_DECREF(result);
    UmSequenceMethods *mv = v->ob_type->tp_as_sequence;
    UmSequenceMethods *mw = w->ob_type->tp_as_sequence;
    // Once the left operand can be repeated its answer is final. Two sequences multiplied give the
    // error about a non-int count, without a try from the right side.
    if (mv != nullptr && mv->sq_repeat != nullptr)
        return sequence_result(sequence_repeat(mv->sq_repeat, v, w), v, w, "*");
    if (mw != nullptr && mw->sq_repeat != nullptr)
        return sequence_result(sequence_repeat(mw->sq_repeat, w, v), v, w, "*");
    return binop_type_error(v, w, "*");
}

// z must be a real object even for the two-operand form, where the caller passes None. A null z is
// reported as a null argument.
extern "C" UmObject *UmNumber_Power(UmObject *v, UmObject *w, UmObject *z) {
    return ternary_op(v, w, z, &UmNumberMethods::nb_power);
}

// In-place dispatch: the left operand's in-place slot, then the binary
// dispatch over the plain slot.
static UmObject *binary_iop1(UmObject *v, UmObject *w, binary_slot iop_slot, binary_slot op_slot) {
    UmNumberMethods *mv = v->ob_type->tp_as_number;
    // Only the left operand is asked for an in-place slot, since it is the one to be updated. When
    // it has none, or answers NotImplemented, the plain operator decides and the right operand
    // gets its say there.
    if (mv != nullptr && has_inplace(v)) {
        binaryfunc f = mv->*iop_slot;
        if (f != nullptr) {
            UmObject *x = (*f)(v, w);
            if (x != Um_NotImplemented)
                return x;
            Um_DECREF(x);
        }
    }
    return binary_op1(v, w, op_slot);
}

// The in-place counterpart of binary_op. The operator name includes the equals sign, so an error
// shows the statement the script used even when the plain slot was the one that declined.
static UmObject *binary_iop(UmObject *v, UmObject *w, binary_slot iop_slot, binary_slot op_slot,
                            const char *op_name) {
    if (v == nullptr || w == nullptr)
        return null_error();
    UmObject *result = binary_iop1(v, w, iop_slot, op_slot);
    if (result == Um_NotImplemented) {
        Um_DECREF(result);
        return binop_type_error(v, w, op_name);
    }
    return result;
}

// Pairs each in-place slot with the plain slot to fall back on. The two must belong to the same
// operator, or a type without in-place support would compute something else.
#define UM_INPLACE_FUNC(func, iop, op, op_name)                                  \
    extern "C" UmObject *func(UmObject *v, UmObject *w) {                        \
        return binary_iop(v, w, &UmNumberMethods::iop, &UmNumberMethods::op, op_name); \
    }

UM_INPLACE_FUNC(UmNumber_InPlaceOr, nb_inplace_or, nb_or, "|=")
UM_INPLACE_FUNC(UmNumber_InPlaceXor, nb_inplace_xor, nb_xor, "^=")
UM_INPLACE_FUNC(UmNumber_InPlaceAnd, nb_inplace_and, nb_and, "&=")
UM_INPLACE_FUNC(UmNumber_InPlaceLshift, nb_inplace_lshift, nb_lshift, "<<=")
UM_INPLACE_FUNC(UmNumber_InPlaceRshift, nb_inplace_rshift, nb_rshift, ">>=")
UM_INPLACE_FUNC(UmNumber_InPlaceSubtract, nb_inplace_subtract, nb_subtract, "-=")
UM_INPLACE_FUNC(UmNumber_InPlaceDivide, nb_inplace_divide, nb_divide, "/=")
UM_INPLACE_FUNC(UmNumber_InPlaceFloorDivide, nb_inplace_floor_divide, nb_floor_divide, "//=")
UM_INPLACE_FUNC(UmNumber_InPlaceTrueDivide, nb_inplace_true_divide, nb_true_divide, "/=")
UM_INPLACE_FUNC(UmNumber_InPlaceRemainder, nb_inplace_remainder, nb_remainder, "%=")

#undef UM_INPLACE_FUNC

extern "C" UmObject *UmNumber_InPlaceAdd(UmObject *v, UmObject *w) {
    if (v == nullptr || w == nullptr)
        return null_error();
    // Addition and multiplication call binary_iop1 directly, because sequences still have to be
    // tried after the number slots decline.
    UmObject *result = binary_iop1(v, w, &UmNumberMethods::nb_inplace_add, &UmNumberMethods::nb_add);
    if (result != Um_NotImplemented)
        return result;
    Um_DECREF(result);
    UmSequenceMethods *m = v->ob_type->tp_as_sequence;
    if (m != nullptr) {
        // In-place concatenation is preferred and plain concatenation stands in when it is
        // missing. Only the chosen function is called: if it answers NotImplemented, the result is
        // the type error.
        binaryfunc f = has_inplace(v) ? m->sq_inplace_concat : nullptr;
        if (f == nullptr)
            f = m->sq_concat;
        if (f != nullptr)
            return sequence_result((*f)(v, w), v, w, "+=");
    }
    return binop_type_error(v, w, "+=");
}

extern "C" UmObject *UmNumber_InPlaceMultiply(UmObject *v, UmObject *w) {
    if (v == nullptr || w == nullptr)
        return null_error();
    UmObject *result =
        binary_iop1(v, w, &UmNumberMethods::nb_inplace_multiply, &UmNumberMethods::nb_multiply);
    if (result != Um_NotImplemented)
        return result;
    Um_DECREF(result);
    UmSequenceMethods *mv = v->ob_type->tp_as_sequence;
    UmSequenceMethods *mw = w->ob_type->tp_as_sequence;
    if (mv != nullptr) {
        // The in-place repeat changes the left operand where the type offers it; otherwise
        // sq_repeat supplies the result.
        intargfunc f = has_inplace(v) ? mv->sq_inplace_repeat : nullptr;
        if (f == nullptr)
            f = mv->sq_repeat;
        if (f != nullptr)
            return sequence_result(sequence_repeat(f, v, w), v, w, "*=");
    } else if (mw != nullptr && mw->sq_repeat != nullptr) {
        // The right operand is never repeated in place.
        return sequence_result(sequence_repeat(mw->sq_repeat, w, v), v, w, "*=");
    }
    return binop_type_error(v, w, "*=");
}

extern "C" UmObject *UmNumber_InPlacePower(UmObject *v, UmObject *w, UmObject *z) {
    // Only v is checked here because its type is read below. ternary_op checks w and z.
    if (v == nullptr)
        return null_error();
    if (has_inplace(v) && v->ob_type->tp_as_number != nullptr &&
        v->ob_type->tp_as_number->nb_inplace_power != nullptr)
        return ternary_op(v, w, z, &UmNumberMethods::nb_inplace_power);
    return ternary_op(v, w, z, &UmNumberMethods::nb_power);
}

// Unary operators.

static UmObject *unary_op(UmObject *o, unaryfunc UmNumberMethods::*slot, const char *msg) {
    if (o == nullptr)
        return null_error();
    UmNumberMethods *m = o->ob_type->tp_as_number;
    // A unary operator has one operand, so there is no second type to ask and no coercion. The
    // slot's result is returned as it is.
    if (m != nullptr && m->*slot != nullptr)
        return (*(m->*slot))(o);
    return type_error(msg);
}

// This and the unary functions after it differ only in the slot they select and the message for a
// type without it.
extern "C" UmObject *UmNumber_Negative(UmObject *o) {
    return unary_op(o, &UmNumberMethods::nb_negative, "bad operand type for unary -");
}

extern "C" UmObject *UmNumber_Positive(UmObject *o) {
    return unary_op(o, &UmNumberMethods::nb_positive, "bad operand type for unary +");
}

extern "C" UmObject *UmNumber_Invert(UmObject *o) {
    return unary_op(o, &UmNumberMethods::nb_invert, "bad operand type for unary ~");
}

extern "C" UmObject *UmNumber_Absolute(UmObject *o) {
    return unary_op(o, &UmNumberMethods::nb_absolute, "bad operand type for abs()");
}

// Conversions.

// Parses len bytes of integer text in base 10 with parse (int or long);
// text that stops before the end held a NUL. The bytes of a buffer need
// not end with a NUL, so they are parsed from a terminated copy.
static UmObject *number_from_text(const char *s, int len, bool terminated,
                                  UmObject *(*parse)(const char *, char **, int), const char *nul_msg) {
    char small[128];
    char *copy = nullptr;
    const char *text = s;
    if (!terminated) {
        // The stack array takes texts of up to 127 bytes plus the NUL. A text of 128 bytes already
        // goes to the heap, with 129 bytes allocated.
        if ((size_t)len < sizeof small) {
            copy = small;
        } else {
            copy = (char *)UmMem_Malloc((size_t)len + 1);
            if (copy == nullptr)
                return UmErr_NoMemory();
        }
        memcpy(copy, s, (size_t)len);
        copy[len] = '\0';
        text = copy;
    }
    char *end;
    UmObject *x = (*parse)(text, &end, 10);
    // The parser stops at the first NUL. For the four bytes 1, 2, NUL, 3 it would accept 12 and
    // leave end at offset 2 instead of 4, so the result is dropped and ValueError set. When x is
    // null the parser's own error stays.
    if (x != nullptr && end != text + len) {
        UmErr_SetString(UmExc_ValueError, nul_msg);
        Um_DECREF(x);
        x = nullptr;
    }
    // The copy may be the stack array, which must not be passed to the allocator.
    if (copy != nullptr && copy != small)
        UmMem_Free(copy);
    return x;
}

// Adapts UmInt_FromString, which takes a non-const pointer, to the signature that number_from_text
// expects.
static UmObject *parse_int(const char *s, char **end, int base) {
    return UmInt_FromString(const_cast<char *>(s), end, base);
}

// The same adapter for longs, so both conversions share number_from_text.
static UmObject *parse_long(const char *s, char **end, int base) {
    return UmLong_FromString(const_cast<char *>(s), end, base);
}

// The digits of a unicode made ASCII (UmUnicode_EncodeDecimal) and parsed
// by from_string in the base given; for UmInt_FromUnicode and
// UmLong_FromUnicode. A new reference, or null with the error set.
extern "C" UmObject *_UmNumber_FromDecimalUnicode(const unsigned short *s, int length, int base,
                                                  UmObject *(*from_string)(const char *, char **,
                                                                           int)) {
    // The buffer needs length + 1 bytes for the digits and the NUL. Negative lengths and INT_MAX
    // are refused as a wrong internal call before the allocation.
    if (length < 0 || length == INT_MAX) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    char *buffer = (char *)UmMem_Malloc((size_t)length + 1);
    if (buffer == nullptr)
        return UmErr_NoMemory();
    // A nonzero result means a character could not be encoded. The buffer is freed here because
    // the normal release comes after parsing.
    if (UmUnicode_EncodeDecimal((Um_UNICODE *)s, length, buffer, nullptr)) {
        UmMem_Free(buffer);
        return nullptr;
    }
    // The result may be null with the parser's error set. It is held until the buffer is freed, so
    // success and failure share one way out.
    UmObject *result = from_string(buffer, nullptr, base);
    UmMem_Free(buffer);
    return result;
}

// The text of v for float() and complex(): a str's own bytes, a unicode's
// digits made ASCII in buffer (size bytes), or a character buffer's bytes.
// 0, or -1 with ValueError too_long (a unicode that does not fit) or
// TypeError not_text (any other object) set.
extern "C" int _UmNumber_TextOf(UmObject *v, char *buffer, int size, const char **s, int *len,
                                const char *too_long, const char *not_text) {
    if (UmString_Check(v)) {
        *s = UmString_AS_STRING(v);
        *len = UmString_GET_SIZE(v);
    } else if (UmUnicode_Check(v)) {
        // Equality is refused as well, since one byte is needed for the NUL: a buffer of 256 bytes
        // takes at most 255 characters.
        if (UmUnicode_GET_SIZE(v) >= size) {
            UmErr_SetString(UmExc_ValueError, too_long);
            return -1;
        }
        if (UmUnicode_EncodeDecimal(UmUnicode_AS_UNICODE(v), UmUnicode_GET_SIZE(v), buffer,
                                    nullptr))
            return -1;
        buffer[UmUnicode_GET_SIZE(v)] = '\0';
        *s = buffer;
        *len = (int)strlen(buffer);
    } else if (UmObject_AsCharBuffer(v, s, len)) {
        // UmObject_AsCharBuffer has set a general message by now. It is replaced by the caller's
        // text, which can name the conversion that was asked for.
        UmErr_SetString(UmExc_TypeError, not_text);
        return -1;
    }
    return 0;
}

// The order of the tests decides the result: ints first, then str and unicode text, then the
// nb_int slot, and the character buffer as a last try. An object with both nb_int and a buffer is
// therefore converted by its slot.
extern "C" UmObject *UmNumber_Int(UmObject *o) {
    if (o == nullptr)
        return null_error();
    // An exact int is its own result and just gains a reference. An instance of a subclass gets a
    // new int built from its value in the next test, so the subclass does not leak into the
    // result.
    if (UmInt_CheckExact(o)) {
        Um_INCREF(o);
        return o;
    }
    if (UmInt_Check(o))
        return UmInt_FromLong(UmInt_AS_LONG(o));
    if (UmString_Check(o))
        return number_from_text(UmString_AS_STRING(o), UmString_GET_SIZE(o), true, parse_int,
                                "null byte in argument for int()");
    if (UmUnicode_Check(o))
        return UmInt_FromUnicode(UmUnicode_AS_UNICODE(o), UmUnicode_GET_SIZE(o), 10);
    UmNumberMethods *m = o->ob_type->tp_as_number;
    if (m != nullptr && m->nb_int != nullptr) {
        UmObject *res = (*m->nb_int)(o);
        // A long is accepted from the slot as well as an int, so callers must not assume an int
        // result.
        if (res != nullptr && !UmInt_Check(res) && !UmLong_Check(res)) {
            UmErr_Format(UmExc_TypeError, "__int__ returned non-int (type %.200s)", res->ob_type->tp_name);
            // Released only after the message is formatted, because the type name is read through
            // this object.
            Um_DECREF(res);
            return nullptr;
        }
        return res;
    }
    const char *buffer;
    int buffer_len;
    // If no buffer can be had, the error set by that attempt is replaced by the message below,
    // which names int() and what it accepts.
    if (UmObject_AsCharBuffer(o, &buffer, &buffer_len) == 0)
        return number_from_text(buffer, buffer_len, false, parse_int, "null byte in argument for int()");
    return type_error("int() argument must be a string or a number");
}

// Follows the same order as UmNumber_Int, with the long parser and the nb_long slot.
extern "C" UmObject *UmNumber_Long(UmObject *o) {
    if (o == nullptr)
        return null_error();
    if (UmLong_CheckExact(o)) {
        Um_INCREF(o);
        return o;
    }
    // An instance of a subclass is copied, where an exact long is returned itself with one more
    // reference.
    if (UmLong_Check(o))
        return _UmLong_Copy((UmLongObject *)o);
    if (UmString_Check(o))
        return number_from_text(UmString_AS_STRING(o), UmString_GET_SIZE(o), true, parse_long,
                                "null byte in argument for long()");
    if (UmUnicode_Check(o))
        return UmLong_FromUnicode(UmUnicode_AS_UNICODE(o), UmUnicode_GET_SIZE(o), 10);
    UmNumberMethods *m = o->ob_type->tp_as_number;
    if (m != nullptr && m->nb_long != nullptr) {
        UmObject *res = (*m->nb_long)(o);
        // The slot may return an int, and it is passed on without being turned into a long.
        if (res != nullptr && !UmInt_Check(res) && !UmLong_Check(res)) {
            UmErr_Format(UmExc_TypeError, "__long__ returned non-long (type %.200s)",
                         res->ob_type->tp_name);
            Um_DECREF(res);
            return nullptr;
        }
        return res;
    }
    const char *buffer;
    int buffer_len;
    if (UmObject_AsCharBuffer(o, &buffer, &buffer_len) == 0)
        return number_from_text(buffer, buffer_len, false, parse_long, "null byte in argument for long()");
    return type_error("long() argument must be a string or a number");
}

extern "C" UmObject *UmNumber_Float(UmObject *o) {
    if (o == nullptr)
        return null_error();
    if (UmFloat_CheckExact(o)) {
        Um_INCREF(o);
        return o;
    }
    // Subclasses are reduced to a new float with the same value. Exact floats were returned just
    // above.
    if (UmFloat_Check(o))
        return UmFloat_FromDouble(UmFloat_AS_DOUBLE(o));
    // A str skips the nb_float slot even if its type has one, and its text is parsed. Other
    // objects without the slot, unicode and buffers among them, also end at UmFloat_FromString,
    // which reports what it cannot convert.
    if (!UmString_Check(o)) {
        UmNumberMethods *m = o->ob_type->tp_as_number;
        if (m != nullptr && m->nb_float != nullptr) {
            UmObject *res = (*m->nb_float)(o);
            // A float subclass is accepted as it is; another result type is refused, with its name
            // read before the object is released.
            if (res != nullptr && !UmFloat_Check(res)) {
                UmErr_Format(UmExc_TypeError, "__float__ returned non-float (type %.200s)",
                             res->ob_type->tp_name);
                Um_DECREF(res);
                return nullptr;
            }
            return res;
        }
    }
    return UmFloat_FromString(o, nullptr);
}

// ---------------------------------------------------------------------------
// Sequences.

extern "C" int UmSequence_Check(UmObject *s) {
    if (s == nullptr)
        return 0;
    // For an instance the answer depends on its class, not on the shared type's slot table, so the
    // attribute itself is looked up.
    if (UmInstance_Check(s))
        return UmObject_HasAttrString(s, "__getitem__");
    return s->ob_type->tp_as_sequence != nullptr && s->ob_type->tp_as_sequence->sq_item != nullptr;
}

// Asks the sequence table alone. A type with just a mapping length gets the TypeError here, though
// UmObject_Size would measure it.
extern "C" int UmSequence_Size(UmObject *s) {
    if (s == nullptr)
        return null_error_int();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_length != nullptr)
        return (*m->sq_length)(s);
    type_error("len() of unsized object");
    return -1;
}

// A second name for UmSequence_Size.
extern "C" int UmSequence_Length(UmObject *s) { return UmSequence_Size(s); }

// Uses the left object's slot with no number dispatch before it. The slot's answer is returned
// unchanged, and for classes that may be NotImplemented, which this function does not turn into an
// error.
extern "C" UmObject *UmSequence_Concat(UmObject *s, UmObject *o) {
    if (s == nullptr || o == nullptr)
        return null_error();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_concat != nullptr)
        return (*m->sq_concat)(s, o);
    return type_error("object can't be concatenated");
}

// The count goes to the slot unchanged, so what zero or a negative count yields is the type's
// decision.
extern "C" UmObject *UmSequence_Repeat(UmObject *o, int count) {
    if (o == nullptr)
        return null_error();
    UmSequenceMethods *m = o->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_repeat != nullptr)
        return (*m->sq_repeat)(o, count);
    return type_error("object can't be repeated");
}

// Prefers the in-place slot and falls back to sq_concat. The caller has to go on with the returned
// object and must not assume that s was changed.
extern "C" UmObject *UmSequence_InPlaceConcat(UmObject *s, UmObject *o) {
    if (s == nullptr || o == nullptr)
        return null_error();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && has_inplace(s) && m->sq_inplace_concat != nullptr)
        return (*m->sq_inplace_concat)(s, o);
    if (m != nullptr && m->sq_concat != nullptr)
        return (*m->sq_concat)(s, o);
    return type_error("object can't be concatenated");
}

// The same choice for repetition, again with the returned object as the one to use.
extern "C" UmObject *UmSequence_InPlaceRepeat(UmObject *o, int count) {
    if (o == nullptr)
        return null_error();
    UmSequenceMethods *m = o->ob_type->tp_as_sequence;
    if (m != nullptr && has_inplace(o) && m->sq_inplace_repeat != nullptr)
        return (*m->sq_inplace_repeat)(o, count);
    if (m != nullptr && m->sq_repeat != nullptr)
        return (*m->sq_repeat)(o, count);
    return type_error("object can't be repeated");
}

// Makes a negative index relative to the end when the type knows its
// length; false with the length's error pending.
static inline bool normalise_index(UmObject *s, UmSequenceMethods *m, int *i) {
    // For five items, -1 becomes 4. -7 becomes -2 and reaches the slot still negative, so the slot
    // has to reject it. A type without sq_length gets the index as given.
    if (*i < 0 && m->sq_length != nullptr) {
        int l = (*m->sq_length)(s);
        if (l < 0)
            return false;
        *i += l;
    }
    return true;
}

extern "C" UmObject *UmSequence_GetItem(UmObject *s, int i) {
    if (s == nullptr)
        return null_error();
    // Exact lists and tuples in range: no slot call needed.
    if (UmList_CheckExact(s)) {
        // A negative or too large index is not an error yet. It leaves the shortcut and takes the
        // slot route below, which adjusts the index and lets the slot report a bad one.
        if (i >= 0 && i < UmList_GET_SIZE(s)) {
            UmObject *item = UmList_GET_ITEM(s, i);
            // The container keeps its own reference to the item, so the caller's has to be added.
            Um_INCREF(item);
            return item;
        }
    } else if (UmTuple_CheckExact(s)) {
        if (i >= 0 && i < UmTuple_GET_SIZE(s)) {
            UmObject *item = UmTuple_GET_ITEM(s, i);
            Um_INCREF(item);
            return item;
        }
    }
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_item != nullptr) {
        if (!normalise_index(s, m, &i))
            return nullptr;
        return (*m->sq_item)(s, i);
    }
    return type_error("unindexable object");
}

// New slice object [i:j] without a step.
static UmObject *sliceobj_from_intint(int i, int j) {
    // The two bounds are owned by UmRefs, so they are released on return and also when the second
    // one cannot be made.
    UmRef start(UmInt_FromLong(i));
    if (!start)
        return nullptr;
    UmRef end(UmInt_FromLong(j));
    if (!end)
        return nullptr;
    return UmSlice_New(start.get(), end.get(), nullptr);
}

// Makes negative slice bounds relative to the end (one length for both).
static inline bool normalise_slice(UmObject *s, UmSequenceMethods *m, int *i1, int *i2) {
    // With ten items, the bounds -3 and -1 become 7 and 9. A bound below minus the length stays
    // negative, as -12 becomes -2, and is left for the slot to deal with. Two bounds of zero or
    // more cost no length call.
    if ((*i1 < 0 || *i2 < 0) && m->sq_length != nullptr) {
        int l = (*m->sq_length)(s);
        if (l < 0)
            return false;
        if (*i1 < 0)
            *i1 += l;
        if (*i2 < 0)
            *i2 += l;
    }
    return true;
}

extern "C" UmObject *UmSequence_GetSlice(UmObject *s, int i1, int i2) {
    if (s == nullptr)
        return null_error();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_slice != nullptr) {
        if (!normalise_slice(s, m, &i1, &i2))
            return nullptr;
        return (*m->sq_slice)(s, i1, i2);
    }
    // Without sq_slice the bounds travel in a slice object. They are not adjusted on this route,
    // so the mapping slot receives negative bounds as they were given.
    UmMappingMethods *mp = s->ob_type->tp_as_mapping;
    if (mp != nullptr && mp->mp_subscript != nullptr) {
        UmRef slice(sliceobj_from_intint(i1, i2));
        if (!slice)
            return nullptr;
        return (*mp->mp_subscript)(s, slice.get());
    }
    return type_error("unsliceable object");
}

// o null deletes, as with the slot itself.
extern "C" int UmSequence_SetItem(UmObject *s, int i, UmObject *o) {
    if (s == nullptr)
        return null_error_int();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_ass_item != nullptr) {
        if (!normalise_index(s, m, &i))
            return -1;
        return (*m->sq_ass_item)(s, i, o);
    }
    type_error("object does not support item assignment");
    return -1;
}

extern "C" int UmSequence_DelItem(UmObject *s, int i) {
    if (s == nullptr)
        return null_error_int();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_ass_item != nullptr) {
        if (!normalise_index(s, m, &i))
            return -1;
        // The index is adjusted before the call, as for assignment; the null value is what marks
        // the deletion.
        return (*m->sq_ass_item)(s, i, nullptr);
    }
    type_error("object doesn't support item deletion");
    return -1;
}

// o null deletes, as with the slot itself.
extern "C" int UmSequence_SetSlice(UmObject *s, int i1, int i2, UmObject *o) {
    if (s == nullptr)
        return null_error_int();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_ass_slice != nullptr) {
        if (!normalise_slice(s, m, &i1, &i2))
            return -1;
        return (*m->sq_ass_slice)(s, i1, i2, o);
    }
    // The slice object route again takes the bounds unadjusted. A null o reaches the mapping slot
    // too and means deletion there.
    UmMappingMethods *mp = s->ob_type->tp_as_mapping;
    if (mp != nullptr && mp->mp_ass_subscript != nullptr) {
        UmRef slice(sliceobj_from_intint(i1, i2));
        if (!slice)
            return -1;
        return (*mp->mp_ass_subscript)(s, slice.get(), o);
    }
    type_error("object doesn't support slice assignment");
    return -1;
}

// Goes through sq_ass_slice alone, with null in place of the new items.
extern "C" int UmSequence_DelSlice(UmObject *s, int i1, int i2) {
    if (s == nullptr)
        return null_error_int();
    UmSequenceMethods *m = s->ob_type->tp_as_sequence;
    if (m != nullptr && m->sq_ass_slice != nullptr) {
        if (!normalise_slice(s, m, &i1, &i2))
            return -1;
        return (*m->sq_ass_slice)(s, i1, i2, nullptr);
    }
    type_error("object doesn't support slice deletion");
    return -1;
}

extern "C" UmObject *UmSequence_Tuple(UmObject *v) {
    if (v == nullptr)
        return null_error();
    // An exact tuple can be shared because tuples do not change. A tuple subclass goes on to the
    // iterator, so the result is a plain tuple.
    if (UmTuple_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    // Lists and their subclasses are converted directly, so an iteration method defined by a
    // subclass is not used here.
    if (UmList_Check(v))
        return UmList_AsTuple(v);

    // Obtained before the size is asked, so that an object that cannot be iterated fails with the
    // iteration error and not with one about its length.
    UmRef it(UmObject_GetIter(v));
    if (!it)
        return nullptr;

    // Guess the size; the tuple grows and is cut as needed.
    int n = UmObject_Size(v);
    // A missing length is normal here, for instance when v is an iterator. The error must be
    // cleared, because the loop below takes a pending error as a failed iteration.
    if (n < 0) {
        UmErr_Clear();
        n = 10;
    }
    UmObject *result = UmTuple_New(n);
    if (result == nullptr)
        return nullptr;

    int j;
    for (j = 0;; ++j) {
        UmObject *item = UmIter_Next(it.get());
        if (item == nullptr) {
            // Null ends the loop either way. Only the error indicator separates the end of the
            // items from a failure, which drops the partial tuple.
            if (UmErr_Occurred()) {
                Um_DECREF(result);
                return nullptr;
            }
            break;
        }
        if (j >= n) {
            // Adds ten and then a quarter, so capacity 10 grows to 25 and then to 43. The sum is
            // made in 64 bits so that it can be compared with INT_MAX before it is narrowed.
            int64_t grown = (int64_t)n + 10;
            grown += grown / 4;
            if (grown > INT_MAX) {
                // The item is not in the tuple yet, so releasing the tuple would not release it.
                Um_DECREF(item);
                Um_DECREF(result);
                return UmErr_NoMemory();
            }
            n = (int)grown;
            // On failure the resize releases the tuple and nulls the pointer.
            if (_UmTuple_Resize(&result, n) != 0) {
                Um_DECREF(item);
                return nullptr;
            }
        }
        // The tuple takes over the reference from UmIter_Next, so the item is not released here.
        UmTuple_SET_ITEM(result, j, item);
    }
    // j is now the number of items stored, and unfilled places must not be left in the result.
    // With exactly n items no resize is needed.
    if (j < n && _UmTuple_Resize(&result, j) != 0)
        return nullptr;
    return result;
}

extern "C" UmObject *UmSequence_List(UmObject *v) {
    if (v == nullptr)
        return null_error();
    UmRef result(UmList_New(0));
    if (!result)
        return nullptr;
    // Extending an empty list reuses the list's own handling of iterables. The returned object
    // only signals success and has to be released.
    UmObject *rv = _UmList_Extend((UmListObject *)result.get(), v);
    if (rv == nullptr)
        return nullptr;
    Um_DECREF(rv);
    // Hands the reference to the caller. Without release() the UmRef would drop the new list on
    // return.
    return result.release();
}

// Gives a list or tuple whose items can be read directly. The result may be v itself, so the
// caller must not change it, but owns a reference and has to release it in either case.
extern "C" UmObject *UmSequence_Fast(UmObject *v, const char *m) {
    if (v == nullptr)
        return null_error();
    if (UmList_CheckExact(v) || UmTuple_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    UmObject *it = UmObject_GetIter(v);
    if (it == nullptr) {
        // The caller's message replaces only a TypeError. Other failures raised while making the
        // iterator keep their own type and text.
        if (m != nullptr && UmErr_ExceptionMatches(UmExc_TypeError))
            UmErr_SetString(UmExc_TypeError, m);
        return nullptr;
    }
    // Built from the iterator already made. Errors that appear while the items are read are passed
    // on and do not get the message m.
    v = UmSequence_Tuple(it);
    Um_DECREF(it);
    return v;
}

// Compares two lists or two tuples item by item. items(o) gives o's item
// array and Um_SIZE its size; both are read again after every item
// comparison, since a list can change under a comparison it runs. With
// sizes_decide_equality, == and != between sequences of different sizes
// are answered without comparing items. A new reference.
extern "C" UmObject *_UmSequence_RichCompareItems(UmObject *v, UmObject *w, int op,
                                                  UmObject **(*items)(UmObject *),
                                                  int sizes_decide_equality) {
    // With sizes 2 and 3, == is false and != is true at once. Orderings such as < still have to
    // look at the items, because an early difference outweighs the size.
    if (sizes_decide_equality && Um_SIZE(v) != Um_SIZE(w) && (op == Um_EQ || op == Um_NE)) {
        if (op == Um_EQ)
            Um_RETURN_FALSE;
        Um_RETURN_TRUE;
    }
    int i;
    for (i = 0; i < Um_SIZE(v) && i < Um_SIZE(w); i++) {
        // The items are held in UmRefs because the comparison can run code that changes the list
        // and drops the list's own references to them.
        UmRef a = UmRef::borrow(items(v)[i]);
        UmRef b = UmRef::borrow(items(w)[i]);
        int k = UmObject_RichCompareBool(a.get(), b.get(), Um_EQ);
        if (k < 0)
            return nullptr;
        // Stops at the first unequal pair, with i marking the place for the code below.
        if (!k)
            break;
    }
    // One side ran out without a difference, so the sizes decide. [1, 2] < [1, 2, 3] compares 2 <
    // 3 and is true. A list that shrank during the loop ends up here too, which keeps the reads
    // below in range.
    if (i >= Um_SIZE(v) || i >= Um_SIZE(w)) {
        int vs = Um_SIZE(v), ws = Um_SIZE(w);
        if (op < Um_LT || op > Um_GE)
            Um_RETURN_NOTIMPLEMENTED;
        return UmBool_FromLong(_UmCompare_Ordered(op, vs, ws));
    }
    // The items at i are known to differ, so == and != need no further comparison. An ordering is
    // passed to that one pair: [1, 5, 0] < [1, 7] becomes 5 < 7.
    if (op == Um_EQ)
        Um_RETURN_FALSE;
    if (op == Um_NE)
        Um_RETURN_TRUE;
    UmRef a = UmRef::borrow(items(v)[i]);
    UmRef b = UmRef::borrow(items(w)[i]);
    return UmObject_RichCompare(a.get(), b.get(), op);
}

// Counts, finds or tests for obj among the items of seq, comparing with
// obj on the left.
extern "C" int _UmSequence_IterSearch(UmObject *seq, UmObject *obj, int operation) {
    if (seq == nullptr || obj == nullptr)
        return null_error_int();
    if (operation != UM_ITERSEARCH_COUNT && operation != UM_ITERSEARCH_INDEX &&
        operation != UM_ITERSEARCH_CONTAINS) {
        UmErr_BadInternalCall();
        return -1;
    }
    UmRef it(UmObject_GetIter(seq));
    if (!it) {
        // Replaces the error of the failed iterator with one message for the three operations.
        type_error("iterable argument required");
        return -1;
    }

    int n = 0;
    bool wrapped = false;  // the position passed the int range
    for (;;) {
        UmObject *item = UmIter_Next(it.get());
        if (item == nullptr) {
            if (UmErr_Occurred())
                return -1;
            break;
        }
        int cmp = UmObject_RichCompareBool(obj, item, Um_EQ);
        // Released before the outcome is looked at, so none of the returns below has to do it.
        Um_DECREF(item);
        if (cmp < 0)
            return -1;
        if (cmp > 0) {
            switch (operation) {
            case UM_ITERSEARCH_COUNT:
                // Tested before the increment, since going past INT_MAX would overflow a signed
                // int.
                if (n == INT_MAX) {
                    UmErr_SetString(UmExc_OverflowError, "count exceeds C int size");
                    return -1;
                }
                ++n;
                break;
            case UM_ITERSEARCH_INDEX:
                // Position INT_MAX itself can still be returned. The flag is set when that item
                // has passed without a match, and an error is raised only if a match comes later.
                if (wrapped) {
                    UmErr_SetString(UmExc_OverflowError, "index exceeds C int size");
                    return -1;
                }
                return n;
            default:
                // The first match settles a membership test, so the rest of the iterator is not
                // read.
                return 1;
            }
        }
        // Counts the position of items that did not match. It has to come after the match test, so
        // that the first item has index 0.
        if (operation == UM_ITERSEARCH_INDEX) {
            if (n == INT_MAX)
                wrapped = true;
            else
                ++n;
        }
    }
    // Reaching the end means failure only for an index search. For a count, n is the number of
    // matches; for a membership test n was never raised and is 0.
    if (operation == UM_ITERSEARCH_INDEX) {
        UmErr_SetString(UmExc_ValueError, "sequence.index(x): x not in sequence");
        return -1;
    }
    return n;
}

extern "C" int UmSequence_Count(UmObject *s, UmObject *o) {
    return _UmSequence_IterSearch(s, o, UM_ITERSEARCH_COUNT);
}

extern "C" int UmSequence_Contains(UmObject *seq, UmObject *ob) {
    if (seq == nullptr || ob == nullptr)
        return null_error_int();
    // The feature flag is tested before sq_contains is read. Types without the slot are searched
    // item by item, which uses up the items when seq is an iterator.
    if (UmType_HasFeature(seq->ob_type, UM_TPFLAGS_HAVE_SEQUENCE_IN)) {
        UmSequenceMethods *sqm = seq->ob_type->tp_as_sequence;
        if (sqm != nullptr && sqm->sq_contains != nullptr)
            return (*sqm->sq_contains)(seq, ob);
    }
    return _UmSequence_IterSearch(seq, ob, UM_ITERSEARCH_CONTAINS);
}

// A second name for UmSequence_Contains with the container still first.
extern "C" int UmSequence_In(UmObject *w, UmObject *v) { return UmSequence_Contains(w, v); }

// Gives the position of the first equal item, counted from 0. No match is reported as ValueError
// with -1.
extern "C" int UmSequence_Index(UmObject *s, UmObject *o) {
    return _UmSequence_IterSearch(s, o, UM_ITERSEARCH_INDEX);
}

// ---------------------------------------------------------------------------
// Mappings.

extern "C" int UmMapping_Check(UmObject *o) {
    if (o == nullptr)
        return 0;
    // As in UmSequence_Check, an instance is judged by its attribute and not by the slots of its
    // type.
    if (UmInstance_Check(o))
        return UmObject_HasAttrString(o, "__getitem__");
    // A type with sq_slice is taken for a sequence even if it also fills mp_subscript, as
    // sequences that accept slice objects do.
    return o->ob_type->tp_as_mapping != nullptr && o->ob_type->tp_as_mapping->mp_subscript != nullptr &&
           !(o->ob_type->tp_as_sequence != nullptr && o->ob_type->tp_as_sequence->sq_slice != nullptr);
}

// Does not look back at the sequence table. UmObject_Size ends here after finding no sequence
// length, so calling that function from here would loop for unsized objects.
extern "C" int UmMapping_Size(UmObject *o) {
    if (o == nullptr)
        return null_error_int();
    UmMappingMethods *m = o->ob_type->tp_as_mapping;
    if (m != nullptr && m->mp_length != nullptr)
        return (*m->mp_length)(o);
    type_error("len() of unsized object");
    return -1;
}

extern "C" int UmMapping_Length(UmObject *o) { return UmMapping_Size(o); }

// Makes a temporary string key for UmObject_GetItem and passes its result or error on.
extern "C" UmObject *UmMapping_GetItemString(UmObject *o, const char *key) {
    if (o == nullptr || key == nullptr)
        return null_error();
    UmRef okey(UmString_FromString(key));
    if (!okey)
        return nullptr;
    return UmObject_GetItem(o, okey.get());
}

// value is not checked here; UmObject_SetItem refuses a null one, so this function cannot be used
// to delete.
extern "C" int UmMapping_SetItemString(UmObject *o, const char *key, UmObject *value) {
    if (o == nullptr || key == nullptr)
        return null_error_int();
    UmRef okey(UmString_FromString(key));
    if (!okey)
        return -1;
    return UmObject_SetItem(o, okey.get(), value);
}

extern "C" int UmMapping_HasKeyString(UmObject *o, const char *key) {
    UmObject *v = UmMapping_GetItemString(o, key);
    if (v != nullptr) {
        Um_DECREF(v);
        return 1;
    }
    // Whatever made the lookup fail counts as a missing key, be it a null argument, memory or an
    // error in the object's own code. Callers that need the reason have to use
    // UmMapping_GetItemString.
    UmErr_Clear();
    return 0;
}

// Tests by doing the full lookup, which can run the object's code. As above, a failed lookup gives
// 0 with the error cleared.
extern "C" int UmMapping_HasKey(UmObject *o, UmObject *key) {
    UmObject *v = UmObject_GetItem(o, key);
    if (v != nullptr) {
        Um_DECREF(v);
        return 1;
    }
    UmErr_Clear();
    return 0;
}

// ---------------------------------------------------------------------------
// Calls.

extern "C" UmObject *UmObject_Call(UmObject *func, UmObject *arg, UmObject *kw) {
    if (func == nullptr || arg == nullptr)
        return null_error();
    // Wrong containers are a mistake of the calling C code, not of a script, so they are reported
    // as a bad internal call. kw may be null when there are no keyword arguments.
    if (!UmTuple_Check(arg) || (kw != nullptr && !UmDict_Check(kw))) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    ternaryfunc call = func->ob_type->tp_call;
    if (call == nullptr) {
        UmErr_Format(UmExc_TypeError, "'%s' object is not callable", func->ob_type->tp_name);
        return nullptr;
    }
    // Calls through C code (apply, bound and unbound methods, iterators
    // that call) nest without frames: the native stack is measured here.
    if (_UmEval_CheckCStack() < 0)
        return nullptr;
    // The call scope of C functions: the pins the callee took end with it.
    UmObject *result = _UmEval_CallNative(UmThreadState_GET(), [&] { return (*call)(func, arg, kw); });
    // Callers read null as "an error is pending". A callee that returned null silently would break
    // that rule, so an error is supplied here.
    if (result == nullptr && !UmErr_Occurred())
        UmErr_SetString(UmExc_SystemError, "NULL result without error in UmObject_Call");
    return result;
}

// A shorthand without keyword arguments; the checks and the treatment of a null a are those of the
// function it calls.
extern "C" UmObject *UmObject_CallObject(UmObject *o, UmObject *a) {
    return UmEval_CallObjectWithKeywords(o, a, nullptr);
}

// The argument tuple built from a value format; a single value that is
// not a tuple becomes a one-item tuple.
static UmObject *build_args(const char *format, va_list va) {
    // A null or empty format stands for a call without arguments.
    UmObject *args = format != nullptr && *format ? Um_VaBuildValue(format, va) : UmTuple_New(0);
    // A tuple serves as the argument list itself. The format "i" gives one argument and "(ii)"
    // gives two. With "O" and an object that is a tuple, its items become the separate arguments.
    if (args == nullptr || UmTuple_Check(args))
        return args;
    UmObject *a = UmTuple_New(1);
    if (a == nullptr) {
        Um_DECREF(args);
        return nullptr;
    }
    // The new tuple takes over the reference to args, so it is released only in the failure branch
    // above.
    UmTuple_SET_ITEM(a, 0, args);
    return a;
}

extern "C" UmObject *UmObject_CallFunction(UmObject *callable, const char *format, ...) {
    if (callable == nullptr)
        return null_error();
    va_list va;
    va_start(va, format);
    UmRef args(build_args(format, va));
    // Ended before the null check, so that the early return does not skip it.
    va_end(va);
    if (!args)
        return nullptr;
    return UmObject_Call(callable, args.get(), nullptr);
}

extern "C" UmObject *UmObject_CallMethod(UmObject *o, const char *name, const char *format, ...) {
    if (o == nullptr || name == nullptr)
        return null_error();
    UmRef func(UmObject_GetAttrString(o, name));
    if (!func) {
        // The lookup's error is replaced by an AttributeError that carries the plain method name.
        UmErr_SetString(UmExc_AttributeError, name);
        return nullptr;
    }
    // Checked before the arguments are built, so that a non-callable attribute fails without
    // evaluating the format.
    if (!UmCallable_Check(func.get()))
        return type_error("call of non-callable attribute");
    va_list va;
    va_start(va, format);
    UmRef args(build_args(format, va));
    va_end(va);
    if (!args)
        return nullptr;
    return UmObject_Call(func.get(), args.get(), nullptr);
}

// A new tuple of the object arguments up to the null terminator.
static UmObject *objargs_mktuple(va_list va) {
    va_list countva;
    int n = 0;
    // The arguments are walked twice, first to learn the tuple's size and then to fill it. A
    // va_list cannot be rewound, so the counting uses a copy.
    va_copy(countva, va);
    while (va_arg(countva, UmObject *) != nullptr)
        ++n;
    va_end(countva);
    UmObject *result = UmTuple_New(n);
    if (result == nullptr)
        return nullptr;
    // For the arguments a, b and null, n is 2. This pass stops by count and does not read the
    // terminator again.
    for (int i = 0; i < n; ++i) {
        UmObject *tmp = va_arg(va, UmObject *);
        // The caller keeps its references, while the tuple takes over the one it is given, so each
        // argument gains one first.
        Um_INCREF(tmp);
        UmTuple_SET_ITEM(result, i, tmp);
    }
    return result;
}

// The argument list must end with a null object pointer, as the count has no other way to stop. A
// failed attribute lookup keeps its own error here, unlike in UmObject_CallMethod.
extern "C" UmObject *UmObject_CallMethodObjArgs(UmObject *o, UmObject *name, ...) {
    if (o == nullptr || name == nullptr)
        return null_error();
    UmRef callable(UmObject_GetAttr(o, name));
    if (!callable)
        return nullptr;
    va_list va;
    va_start(va, name);
    UmRef args(objargs_mktuple(va));
    va_end(va);
    if (!args)
        return nullptr;
    return UmObject_Call(callable.get(), args.get(), nullptr);
}

// The same convention for calling an object directly: a null pointer ends the list, and a null
// directly after callable means no arguments.
extern "C" UmObject *UmObject_CallFunctionObjArgs(UmObject *callable, ...) {
    if (callable == nullptr)
        return null_error();
    va_list va;
    va_start(va, callable);
    UmRef args(objargs_mktuple(va));
    va_end(va);
    if (!args)
        return nullptr;
    return UmObject_Call(callable, args.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Instance and subclass tests, for types, classic classes and anything
// that imitates a class through __bases__ and __class__.

// New reference to the __bases__ tuple of cls, or null: with no error when
// it has none (or they are no tuple), with the error otherwise.
static UmObject *abstract_get_bases(UmObject *cls) {
    static UmObject *bases_str = nullptr;
    // The name is made once and kept for later calls. If making it fails the pointer stays null,
    // so the next call tries again.
    if (bases_str == nullptr) {
        bases_str = UmString_FromString("__bases__");
        if (bases_str == nullptr)
            return nullptr;
    }
    UmObject *bases = UmObject_GetAttr(cls, bases_str);
    if (bases == nullptr) {
        // A missing attribute just means that cls is not like a class. Other errors, raised by an
        // object's own attribute code for example, stay pending for the caller to notice.
        if (UmErr_ExceptionMatches(UmExc_AttributeError))
            UmErr_Clear();
        return nullptr;
    }
    if (!UmTuple_Check(bases)) {
        Um_DECREF(bases);
        return nullptr;
    }
    return bases;
}

// Whether derived is cls or one of its bases, following __bases__ depth
// first. The walk is bounded by the recursion limit, since an object's
// bases may lead back to itself.
static int abstract_issubclass(UmObject *derived, UmObject *cls) {
    if (derived == cls)
        return 1;
    // The members of the tuple are compared by identity and nested tuples are not opened. The test
    // is repeated for each base that the recursion reaches.
    if (UmTuple_Check(cls)) {
        int n = UmTuple_GET_SIZE(cls);
        for (int i = 0; i < n; i++) {
            if (derived == UmTuple_GET_ITEM(cls, i))
                return 1;
        }
    }
    UmRef bases(abstract_get_bases(derived));
    // Null has two meanings here, and the error indicator tells them apart: an object without
    // bases ends this branch of the walk with 0, a failure gives -1.
    if (!bases)
        return UmErr_Occurred() ? -1 : 0;
    if (enter_recursion(" while checking the bases of a class"))
        return -1;
    int r = 0;
    int n = UmTuple_GET_SIZE(bases.get());
    // Stops at the first nonzero result, so both a match (1) and an error (-1) end the walk over
    // the remaining bases at once.
    for (int i = 0; i < n && r == 0; i++)
        r = abstract_issubclass(UmTuple_GET_ITEM(bases.get(), i), cls);
    leave_recursion();
    return r;
}

// True when cls is class-like (has a __bases__ tuple); else false with
// TypeError error (unless another error is pending).
static bool check_class(UmObject *cls, const char *error) {
    UmObject *bases = abstract_get_bases(cls);
    if (bases == nullptr) {
        // An error left by the lookup says more than the general text, so it is kept.
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_TypeError, error);
        return false;
    }
    Um_DECREF(bases);
    return true;
}

// Returns the cached name without adding a reference, so callers must not release it. Null means
// the string could not be made, with the error set, and a later call tries again.
static UmObject *class_str() {
    static UmObject *s = nullptr;
    if (s == nullptr)
        s = UmString_FromString("__class__");
    return s;
}

// Goes from the most specific kind of cls to the most general: classic class, type, tuple, then
// anything with __bases__. Returns 1, 0, or -1 with an error. budget limits how deep tuples may
// nest.
static int recursive_isinstance(UmObject *inst, UmObject *cls, int budget) {
    UmObject *cstr = class_str();
    if (cstr == nullptr)
        return -1;

    if (UmClass_Check(cls) && UmInstance_Check(inst)) {
        UmObject *inclass = (UmObject *)((UmInstanceObject *)inst)->in_class;
        return UmClass_IsSubclass(inclass, cls);
    }
    if (UmType_Check(cls)) {
        // The real type is tried first. If it does not match, __class__ is consulted, so an object
        // that presents another type there can still pass.
        if (UmObject_TypeCheck(inst, (UmTypeObject *)cls))
            return 1;
        UmObject *c = UmObject_GetAttr(inst, cstr);
        // An object whose __class__ cannot be read is no instance; the error of the lookup is
        // dropped.
        if (c == nullptr) {
            UmErr_Clear();
            return 0;
        }
        int retval = 0;
        // When __class__ is the real type the answer is known from the test above, so the subtype
        // check is skipped.
        if (c != (UmObject *)inst->ob_type && UmType_Check(c))
            retval = UmType_IsSubtype((UmTypeObject *)c, (UmTypeObject *)cls);
        Um_DECREF(c);
        return retval;
    }
    if (UmTuple_Check(cls)) {
        // Each nested tuple uses up one unit. With a budget of 1 a flat tuple of classes works,
        // but a tuple inside it arrives with 0 and raises RuntimeError.
        if (budget <= 0) {
            UmErr_SetString(UmExc_RuntimeError, "nest level of tuple too deep");
            return -1;
        }
        int n = UmTuple_GET_SIZE(cls);
        for (int i = 0; i < n; i++) {
            int retval = recursive_isinstance(inst, UmTuple_GET_ITEM(cls, i), budget - 1);
            // Passes on a match and an error alike, so the classes after it are not examined.
            if (retval != 0)
                return retval;
        }
        return 0;
    }
    // cls is neither a type nor a tuple here, and it must at least have a __bases__ tuple.
    // Otherwise the argument is reported as wrong instead of giving a plain 0.
    if (!check_class(cls, "isinstance() arg 2 must be a class, type, or tuple of classes and types"))
        return -1;
    UmObject *icls = UmObject_GetAttr(inst, cstr);
    if (icls == nullptr) {
        UmErr_Clear();
        return 0;
    }
    // Compares classes from here on: the walk starts at the instance's __class__ and climbs its
    // bases in search of cls.
    int retval = abstract_issubclass(icls, cls);
    Um_DECREF(icls);
    return retval;
}

// The interpreter's recursion limit is used as the allowed depth of nested tuples.
extern "C" int UmObject_IsInstance(UmObject *inst, UmObject *cls) {
    if (inst == nullptr || cls == nullptr)
        return null_error_int();
    return recursive_isinstance(inst, cls, UmEval_GetRecursionLimit());
}

static int recursive_issubclass(UmObject *derived, UmObject *cls, int budget) {
    // Two classic classes have a direct test, so the walk over __bases__ is not needed. If either
    // is of another kind, the general route below is used.
    if (UmClass_Check(derived) && UmClass_Check(cls))
        return derived == cls ? 1 : UmClass_IsSubclass(derived, cls);

    // Checked before a tuple is opened, so a bad first argument is reported even when the tuple is
    // empty.
    if (!check_class(derived, "issubclass() arg 1 must be a class"))
        return -1;
    if (UmTuple_Check(cls)) {
        if (budget <= 0) {
            UmErr_SetString(UmExc_RuntimeError, "nest level of tuple too deep");
            return -1;
        }
        int n = UmTuple_GET_SIZE(cls);
        for (int i = 0; i < n; i++) {
            int retval = recursive_issubclass(derived, UmTuple_GET_ITEM(cls, i), budget - 1);
            // As in the instance test, the first match or error ends the search; an empty tuple
            // gives 0.
            if (retval != 0)
                return retval;
        }
        return 0;
    }
    if (!check_class(cls, "issubclass() arg 2 must be a class or tuple of classes"))
        return -1;
    return abstract_issubclass(derived, cls);
}

// Null arguments are refused here, so the recursive helper can read both objects at once.
extern "C" int UmObject_IsSubclass(UmObject *derived, UmObject *cls) {
    if (derived == nullptr || cls == nullptr)
        return null_error_int();
    return recursive_issubclass(derived, cls, UmEval_GetRecursionLimit());
}

// ---------------------------------------------------------------------------
// Iteration.

extern "C" UmObject *UmObject_GetIter(UmObject *o) {
    if (o == nullptr)
        return null_error();
    UmTypeObject *t = o->ob_type;
    // tp_iter is read only if the type declares the feature, and a type without the flag is
    // treated as one without the slot.
    getiterfunc f = UmType_HasFeature(t, UM_TPFLAGS_HAVE_ITER) ? t->tp_iter : nullptr;
    if (f == nullptr) {
        // Objects with item access but no iterator of their own get a sequence iterator. Instances
        // pass this test through their __getitem__ attribute.
        if (UmSequence_Check(o))
            return UmSeqIter_New(o);
        return type_error("iteration over non-sequence");
    }
    UmObject *res = (*f)(o);
    // Checked here so that a faulty iterator method is reported where it was called and not at the
    // first UmIter_Next. The type name is read before the object is released.
    if (res != nullptr && !UmIter_Check(res)) {
        UmErr_Format(UmExc_TypeError, "iter() returned non-iterator of type '%.100s'", res->ob_type->tp_name);
        Um_DECREF(res);
        return nullptr;
    }
    return res;
}

// The next item, or null: at the end with no error left (a StopIteration
// is cleared), or on error with the error pending.
extern "C" UmObject *UmIter_Next(UmObject *iter) {
    if (iter == nullptr)
        return null_error();
    // Callers are expected to pass something from UmObject_GetIter, so a missing slot is a mistake
    // in C code and not a script's TypeError.
    if (iter->ob_type->tp_iternext == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Iterators that wrap iterators nest without frames.
    if (_UmEval_CheckCStack() < 0)
        return nullptr;
    UmObject *result = (*iter->ob_type->tp_iternext)(iter);
    // An iterator may end by returning null with no error or with StopIteration, and clearing the
    // latter makes both look alike. UmErr_Occurred is asked first, so the exception is matched
    // only when there is one. Callers then treat a remaining error as a real failure.
    if (result == nullptr && UmErr_Occurred() && UmErr_ExceptionMatches(UmExc_StopIteration))
        UmErr_Clear();
    return result;
}
