// The slot-definition table: which special-method names fill which slot,
// with the slot function classes get and the wrapper native types publish;
// and the updates that keep the slots of types in step with their
// special methods.
#include <stddef.h>
#include <string.h>

// Maps special-method names to type slots in both directions, driven by one table of records. For
// classes, the resolver looks each name up along the MRO and stores either a native function or a
// generic slot function in the slot; for native types, add_operators walks the same table and puts
// wrapper descriptors into the type's dict. Each entry point first calls init_slotdefs, because
// the group walks need records of one slot to be adjacent and names are compared by address. Later
// changes to a name or to the bases run the same resolver again, down through the subclasses.
#define UM_SOURCE_FILE "Objects/typeobject"
#include "Umbrix.h"
#include "typeimpl.hpp"
#include "umref.hpp"

namespace umtype {

typedef struct wrapperbase slotdef;

// Erases a slot function's signature so that one table field can hold them all. The step through
// void (*)(void) is the neutral function type between the real signature and the object pointer.
template <typename F>
static void *fn(F f) {
    return (void *)(void (*)(void))f;
}

template <typename W>
static wrapperfunc wr(W w) {
    return (wrapperfunc)(void (*)(void))w;
}

// These bases put the slots of four separate structs on one number line, measured from the start
// of UmHeapTypeObject. slotptr relies on their order: type-record slots below number, then
// mapping, then sequence, then buffer. Moving the embedded tables in the struct would break its
// range tests.
constexpr int kNumberBase = (int)offsetof(UmHeapTypeObject, ht_number);
constexpr int kMappingBase = (int)offsetof(UmHeapTypeObject, ht_mapping);
constexpr int kSequenceBase = (int)offsetof(UmHeapTypeObject, ht_sequence);
constexpr int kBufferBase = (int)offsetof(UmHeapTypeObject, ht_buffer);

#define UM_TP(SLOT) ((int)offsetof(UmTypeObject, SLOT))
// The sum is a position inside a heap type, yet it also serves types whose method tables live
// elsewhere: slotptr takes the base off again and applies the remainder to the table pointer.
#define UM_NB(SLOT) (kNumberBase + (int)offsetof(UmNumberMethods, SLOT))
#define UM_MP(SLOT) (kMappingBase + (int)offsetof(UmMappingMethods, SLOT))
#define UM_SQ(SLOT) (kSequenceBase + (int)offsetof(UmSequenceMethods, SLOT))

// The last two fields are the wrapper flags and name_strobj. The latter starts null and is filled
// by init_slotdefs, so no lookup by name works before that call.
#define ENTRY(NAME, OFFSET, FUNCTION, WRAPPER, DOC) \
    {NAME, OFFSET, FUNCTION, WRAPPER, DOC, 0, nullptr}
#define ENTRY_KW(NAME, OFFSET, FUNCTION, WRAPPER, DOC) \
    {NAME, OFFSET, FUNCTION, WRAPPER, DOC, UmWrapperFlag_KEYWORDS, nullptr}
// BINL and BINR records for one operator share the slot and the slot function and differ only in
// the wrapper. The resolver compares wrappers, so a native __add__ is matched with the __add__
// record and a native __radd__ with the __radd__ record, though both lead to nb_add.
#define BINL(NAME, SLOT, TAG, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(&slot_nb_binary<TAG>), wr(wrap_binaryfunc_l), DOC)
#define BINR(NAME, SLOT, TAG, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(&slot_nb_binary<TAG>), wr(wrap_binaryfunc_r), DOC)
#define NBUNARY(NAME, SLOT, FUNCTION, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(FUNCTION), wr(wrap_unaryfunc), DOC)
#define NBINPLACE(NAME, SLOT, FUNCTION, DOC) \
    ENTRY(NAME, UM_NB(SLOT), fn(FUNCTION), wr(wrap_binaryfunc), DOC)
// All six comparisons fill the single tp_richcompare slot. Each gets its own instance of
// wrap_richcmp, which is how the operator is told apart when the method is called by name.
#define RICHCMP(NAME, OP, DOC) \
    ENTRY(NAME, UM_TP(tp_richcompare), fn(slot_tp_richcompare), wr(wrap_richcmp<OP>), DOC)

// A name may occur for several slots, as __len__ does for sq_length and mp_length, and a slot may
// have several names. Order matters only among records of one slot, since init_slotdefs sorts by
// offset and keeps ties. Records with a null function, such as those for tp_print, make the
// resolver empty that slot, so a class does not keep an inherited tp_print beside its own __str__.
// Records with a null wrapper are not published by add_operators. The all-null last record ends
// the walks.
static slotdef slotdefs[] = {
    ENTRY("__len__", UM_SQ(sq_length), fn(slot_sq_length), wr(wrap_lenfunc),
          "x.__len__() <==> len(x)"),
    ENTRY("__add__", UM_SQ(sq_concat), fn(slot_sq_concat), wr(wrap_binaryfunc),
          "x.__add__(y) <==> x+y"),
    ENTRY("__mul__", UM_SQ(sq_repeat), fn(slot_sq_repeat), wr(wrap_intargfunc),
          "x.__mul__(n) <==> x*n"),
    ENTRY("__rmul__", UM_SQ(sq_repeat), fn(slot_sq_repeat), wr(wrap_intargfunc),
          "x.__rmul__(n) <==> n*x"),
    ENTRY("__getitem__", UM_SQ(sq_item), fn(slot_sq_item), wr(wrap_sq_item),
          "x.__getitem__(y) <==> x[y]"),
    ENTRY("__getslice__", UM_SQ(sq_slice), fn(slot_sq_slice), wr(wrap_intintargfunc),
          "x.__getslice__(i, j) <==> x[i:j]\n"
          "               \n"
          "               Use of negative indices is not supported."),
    ENTRY("__setitem__", UM_SQ(sq_ass_item), fn(slot_sq_ass_item), wr(wrap_sq_setitem),
          "x.__setitem__(i, y) <==> x[i]=y"),
    ENTRY("__delitem__", UM_SQ(sq_ass_item), fn(slot_sq_ass_item), wr(wrap_sq_delitem),
          "x.__delitem__(y) <==> del x[y]"),
    ENTRY("__setslice__", UM_SQ(sq_ass_slice), fn(slot_sq_ass_slice), wr(wrap_intintobjargproc),
          "x.__setslice__(i, j, y) <==> x[i:j]=y\n"
          "               \n"
          "               Use  of negative indices is not supported."),
    ENTRY("__delslice__", UM_SQ(sq_ass_slice), fn(slot_sq_ass_slice), wr(wrap_delslice),
          "x.__delslice__(i, j) <==> del x[i:j]\n"
          "               \n"
          "               Use of negative indices is not supported."),
    ENTRY("__contains__", UM_SQ(sq_contains), fn(slot_sq_contains), wr(wrap_objobjproc),
          "x.__contains__(y) <==> y in x"),
    ENTRY("__iadd__", UM_SQ(sq_inplace_concat), fn(slot_sq_inplace_concat), wr(wrap_binaryfunc),
          "x.__iadd__(y) <==> x+=y"),
    ENTRY("__imul__", UM_SQ(sq_inplace_repeat), fn(slot_sq_inplace_repeat), wr(wrap_intargfunc),
          "x.__imul__(y) <==> x*=y"),

    ENTRY("__len__", UM_MP(mp_length), fn(slot_sq_length), wr(wrap_lenfunc),
          "x.__len__() <==> len(x)"),
    ENTRY("__getitem__", UM_MP(mp_subscript), fn(slot_mp_subscript), wr(wrap_binaryfunc),
          "x.__getitem__(y) <==> x[y]"),
    ENTRY("__setitem__", UM_MP(mp_ass_subscript), fn(slot_mp_ass_subscript),
          wr(wrap_objobjargproc), "x.__setitem__(i, y) <==> x[i]=y"),
    ENTRY("__delitem__", UM_MP(mp_ass_subscript), fn(slot_mp_ass_subscript), wr(wrap_delitem),
          "x.__delitem__(y) <==> del x[y]"),

    BINL("__add__", nb_add, NbAdd, "x.__add__(y) <==> x+y"),
    BINR("__radd__", nb_add, NbAdd, "x.__radd__(y) <==> y+x"),
    BINL("__sub__", nb_subtract, NbSubtract, "x.__sub__(y) <==> x-y"),
    BINR("__rsub__", nb_subtract, NbSubtract, "x.__rsub__(y) <==> y-x"),
    BINL("__mul__", nb_multiply, NbMultiply, "x.__mul__(y) <==> x*y"),
    BINR("__rmul__", nb_multiply, NbMultiply, "x.__rmul__(y) <==> y*x"),
    BINL("__div__", nb_divide, NbDivide, "x.__div__(y) <==> x/y"),
    BINR("__rdiv__", nb_divide, NbDivide, "x.__rdiv__(y) <==> y/x"),
    BINL("__mod__", nb_remainder, NbRemainder, "x.__mod__(y) <==> x%y"),
    BINR("__rmod__", nb_remainder, NbRemainder, "x.__rmod__(y) <==> y%x"),
    BINL("__divmod__", nb_divmod, NbDivmod, "x.__divmod__(y) <==> divmod(x, y)"),
    BINR("__rdivmod__", nb_divmod, NbDivmod, "x.__rdivmod__(y) <==> divmod(y, x)"),
    ENTRY("__pow__", UM_NB(nb_power), fn(slot_nb_power), wr(wrap_ternaryfunc),
          "x.__pow__(y[, z]) <==> pow(x, y[, z])"),
    ENTRY("__rpow__", UM_NB(nb_power), fn(slot_nb_power), wr(wrap_ternaryfunc_r),
          "y.__rpow__(x[, z]) <==> pow(x, y[, z])"),
    NBUNARY("__neg__", nb_negative, slot_nb_negative, "x.__neg__() <==> -x"),
    NBUNARY("__pos__", nb_positive, slot_nb_positive, "x.__pos__() <==> +x"),
    NBUNARY("__abs__", nb_absolute, slot_nb_absolute, "x.__abs__() <==> abs(x)"),
    ENTRY("__nonzero__", UM_NB(nb_nonzero), fn(slot_nb_nonzero), wr(wrap_inquirypred),
          "x.__nonzero__() <==> x != 0"),
    NBUNARY("__invert__", nb_invert, slot_nb_invert, "x.__invert__() <==> ~x"),
    BINL("__lshift__", nb_lshift, NbLshift, "x.__lshift__(y) <==> x<<y"),
    BINR("__rlshift__", nb_lshift, NbLshift, "x.__rlshift__(y) <==> y<<x"),
    BINL("__rshift__", nb_rshift, NbRshift, "x.__rshift__(y) <==> x>>y"),
    BINR("__rrshift__", nb_rshift, NbRshift, "x.__rrshift__(y) <==> y>>x"),
    BINL("__and__", nb_and, NbAnd, "x.__and__(y) <==> x&y"),
    BINR("__rand__", nb_and, NbAnd, "x.__rand__(y) <==> y&x"),
    BINL("__xor__", nb_xor, NbXor, "x.__xor__(y) <==> x^y"),
    BINR("__rxor__", nb_xor, NbXor, "x.__rxor__(y) <==> y^x"),
    BINL("__or__", nb_or, NbOr, "x.__or__(y) <==> x|y"),
    BINR("__ror__", nb_or, NbOr, "x.__ror__(y) <==> y|x"),
    ENTRY("__coerce__", UM_NB(nb_coerce), fn(slot_nb_coerce), wr(wrap_coercefunc),
          "x.__coerce__(y) <==> coerce(x, y)"),
    NBUNARY("__int__", nb_int, slot_nb_int, "x.__int__() <==> int(x)"),
    NBUNARY("__long__", nb_long, slot_nb_long, "x.__long__() <==> long(x)"),
    NBUNARY("__float__", nb_float, slot_nb_float, "x.__float__() <==> float(x)"),
    NBUNARY("__oct__", nb_oct, slot_nb_oct, "x.__oct__() <==> oct(x)"),
    NBUNARY("__hex__", nb_hex, slot_nb_hex, "x.__hex__() <==> hex(x)"),
    NBINPLACE("__iadd__", nb_inplace_add, slot_nb_inplace_add, "x.__iadd__(y) <==> x+y"),
    NBINPLACE("__isub__", nb_inplace_subtract, slot_nb_inplace_subtract, "x.__isub__(y) <==> x-y"),
    NBINPLACE("__imul__", nb_inplace_multiply, slot_nb_inplace_multiply, "x.__imul__(y) <==> x*y"),
    NBINPLACE("__idiv__", nb_inplace_divide, slot_nb_inplace_divide, "x.__idiv__(y) <==> x/y"),
    NBINPLACE("__imod__", nb_inplace_remainder, slot_nb_inplace_remainder,
              "x.__imod__(y) <==> x%y"),
    ENTRY("__ipow__", UM_NB(nb_inplace_power), fn(slot_nb_inplace_power), wr(wrap_inplace_power),
          "x.__ipow__(y) <==> x**y"),
    NBINPLACE("__ilshift__", nb_inplace_lshift, slot_nb_inplace_lshift, "x.__ilshift__(y) <==> x<<y"),
    NBINPLACE("__irshift__", nb_inplace_rshift, slot_nb_inplace_rshift, "x.__irshift__(y) <==> x>>y"),
    NBINPLACE("__iand__", nb_inplace_and, slot_nb_inplace_and, "x.__iand__(y) <==> x&y"),
    NBINPLACE("__ixor__", nb_inplace_xor, slot_nb_inplace_xor, "x.__ixor__(y) <==> x^y"),
    NBINPLACE("__ior__", nb_inplace_or, slot_nb_inplace_or, "x.__ior__(y) <==> x|y"),
    BINL("__floordiv__", nb_floor_divide, NbFloorDivide, "x.__floordiv__(y) <==> x//y"),
    BINR("__rfloordiv__", nb_floor_divide, NbFloorDivide, "x.__rfloordiv__(y) <==> y//x"),
    BINL("__truediv__", nb_true_divide, NbTrueDivide, "x.__truediv__(y) <==> x/y"),
    BINR("__rtruediv__", nb_true_divide, NbTrueDivide, "x.__rtruediv__(y) <==> y/x"),
    NBINPLACE("__ifloordiv__", nb_inplace_floor_divide, slot_nb_inplace_floor_divide,
              "x.__ifloordiv__(y) <==> x//y"),
    NBINPLACE("__itruediv__", nb_inplace_true_divide, slot_nb_inplace_true_divide,
              "x.__itruediv__(y) <==> x/y"),

    ENTRY("__str__", UM_TP(tp_str), fn(slot_tp_str), wr(wrap_unaryfunc),
          "x.__str__() <==> str(x)"),
    ENTRY("__str__", UM_TP(tp_print), nullptr, nullptr, nullptr),
    ENTRY("__repr__", UM_TP(tp_repr), fn(slot_tp_repr), wr(wrap_unaryfunc),
          "x.__repr__() <==> repr(x)"),
    ENTRY("__repr__", UM_TP(tp_print), nullptr, nullptr, nullptr),
    ENTRY("__cmp__", UM_TP(tp_compare), fn(_UmObject_SlotCompare), wr(wrap_cmpfunc),
          "x.__cmp__(y) <==> cmp(x,y)"),
    ENTRY("__hash__", UM_TP(tp_hash), fn(slot_tp_hash), wr(wrap_hashfunc),
          "x.__hash__() <==> hash(x)"),
    ENTRY_KW("__call__", UM_TP(tp_call), fn(slot_tp_call), wr(wrap_call),
             "x.__call__(...) <==> x(...)"),
    ENTRY("__getattribute__", UM_TP(tp_getattro), fn(slot_tp_getattr_hook), wr(wrap_binaryfunc),
          "x.__getattribute__('name') <==> x.name"),
    ENTRY("__getattribute__", UM_TP(tp_getattr), nullptr, nullptr, nullptr),
    ENTRY("__getattr__", UM_TP(tp_getattro), fn(slot_tp_getattr_hook), nullptr, nullptr),
    ENTRY("__getattr__", UM_TP(tp_getattr), nullptr, nullptr, nullptr),
    ENTRY("__setattr__", UM_TP(tp_setattro), fn(slot_tp_setattro), wr(wrap_setattr),
          "x.__setattr__('name', value) <==> x.name = value"),
    ENTRY("__setattr__", UM_TP(tp_setattr), nullptr, nullptr, nullptr),
    ENTRY("__delattr__", UM_TP(tp_setattro), fn(slot_tp_setattro), wr(wrap_delattr),
          "x.__delattr__('name') <==> del x.name"),
    ENTRY("__delattr__", UM_TP(tp_setattr), nullptr, nullptr, nullptr),
    RICHCMP("__lt__", Um_LT, "x.__lt__(y) <==> x<y"),
    RICHCMP("__le__", Um_LE, "x.__le__(y) <==> x<=y"),
    RICHCMP("__eq__", Um_EQ, "x.__eq__(y) <==> x==y"),
    RICHCMP("__ne__", Um_NE, "x.__ne__(y) <==> x!=y"),
    RICHCMP("__gt__", Um_GT, "x.__gt__(y) <==> x>y"),
    RICHCMP("__ge__", Um_GE, "x.__ge__(y) <==> x>=y"),
    ENTRY("__iter__", UM_TP(tp_iter), fn(slot_tp_iter), wr(wrap_unaryfunc),
          "x.__iter__() <==> iter(x)"),
    ENTRY("next", UM_TP(tp_iternext), fn(slot_tp_iternext), wr(wrap_next),
          "x.next() -> the next value, or raise StopIteration"),
    ENTRY("__get__", UM_TP(tp_descr_get), fn(slot_tp_descr_get), wr(wrap_descr_get),
          "descr.__get__(obj[, type]) -> value"),
    ENTRY("__set__", UM_TP(tp_descr_set), fn(slot_tp_descr_set), wr(wrap_descr_set),
          "descr.__set__(obj, value)"),
    ENTRY("__delete__", UM_TP(tp_descr_set), fn(slot_tp_descr_set), wr(wrap_descr_delete),
          "descr.__delete__(obj)"),
    ENTRY_KW("__init__", UM_TP(tp_init), fn(slot_tp_init), wr(wrap_init),
             "x.__init__(...) initializes x; see x.__class__.__doc__ for signature"),
    ENTRY("__new__", UM_TP(tp_new), fn(slot_tp_new), nullptr, nullptr),
    ENTRY("__del__", UM_TP(tp_del), fn(slot_tp_del), nullptr, nullptr),
    {nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

#undef UM_TP
#undef UM_NB
#undef UM_MP
#undef UM_SQ
#undef ENTRY
#undef ENTRY_KW
#undef BINL
#undef BINR
#undef NBUNARY
#undef NBINPLACE
#undef RICHCMP

// The count leaves out the terminating record, so the interning and sorting loops never touch it
// and it stays last with a null name. Adding or removing a record means changing the number in the
// assertion too.
constexpr int kSlotdefCount = (int)(sizeof slotdefs / sizeof slotdefs[0]) - 1;
static_assert(kSlotdefCount == 98, "the slot-definition table has 98 records");

// Set once and never cleared: after the first sort the records must stay where they are, because
// resolve_slotdups keeps their addresses between calls and add_operators passes them to the
// descriptors it creates.
static bool slotdefs_ready = false;

// Interns the names and orders the records by slot position (type-record
// slots, then number, mapping and sequence slots), ties in stored order, so
// that the records of one slot are adjacent.
static void init_slotdefs() {
    if (slotdefs_ready)
        return;
    for (int i = 0; i < kSlotdefCount; i++) {
        // Interning makes equal names the same object, which lets the rest of the code compare
        // name_strobj by address. It is done before sorting, and the string then moves along with
        // its record.
        slotdefs[i].name_strobj = UmString_InternFromString(slotdefs[i].name);
        if (slotdefs[i].name_strobj == nullptr)
            Um_FatalError("Out of memory interning slotdef names");
    }
    // Insertion sort: stable, allocation-free, and the table is small.
    for (int i = 1; i < kSlotdefCount; i++) {
        slotdef p = slotdefs[i];
        int j = i;
        // The strict comparison is what keeps ties in stored order: a record never passes one with
        // an equal offset. So __setitem__ stays ahead of __delitem__ within mp_ass_subscript.
        for (; j > 0 && slotdefs[j - 1].offset > p.offset; j--)
            slotdefs[j] = slotdefs[j - 1];
        slotdefs[j] = p;
    }
    slotdefs_ready = true;
}

// The address of the slot at offset in type, or null when the table that
// would hold it does not exist.
static void **slotptr(UmTypeObject *type, int offset) {
    char *ptr;
    // The ranges are tested from the highest base down, so each branch needs only a lower bound.
    // Testing kNumberBase first would also catch mapping and sequence offsets. For nb_add, the
    // number branch takes kNumberBase off and leaves the offset of nb_add within UmNumberMethods.
    if (offset >= kBufferBase)
        return nullptr;
    if (offset >= kSequenceBase) {
        ptr = (char *)type->tp_as_sequence;
        offset -= kSequenceBase;
    } else if (offset >= kMappingBase) {
        ptr = (char *)type->tp_as_mapping;
        offset -= kMappingBase;
    } else if (offset >= kNumberBase) {
        ptr = (char *)type->tp_as_number;
        offset -= kNumberBase;
    } else {
        ptr = (char *)type;
    }
    // A type need not have every method table. Callers must handle null here separately from a
    // slot that exists but holds null.
    if (ptr == nullptr)
        return nullptr;
    return (void **)(ptr + offset);
}

// The one filled slot of type among all records named name, or null when
// there is none or more than one. The records of the last name asked for
// are kept.
static void **resolve_slotdups(UmTypeObject *type, UmObject *name) {
    // A one-name cache shared by all calls. It holds no reference to the name; the caller here
    // passes a record's own name_strobj, so comparing addresses is enough. The extra element of
    // ptrs is for the null terminator.
    static UmObject *pname;
    static slotdef *ptrs[kSlotdefCount + 1];
    if (pname != name) {
        int n = 0;
        for (slotdef *p = slotdefs; p->name_strobj != nullptr; p++)
            if (p->name_strobj == name)
                ptrs[n++] = p;
        ptrs[n] = nullptr;
        pname = name;
    }
    void **res = nullptr;
    for (slotdef **pp = ptrs; *pp != nullptr; pp++) {
        void **ptr = slotptr(type, (*pp)->offset);
        if (ptr == nullptr || *ptr == nullptr)
            continue;
        // A second filled slot makes the answer ambiguous. For __add__, a type with only sq_concat
        // filled yields the address of sq_concat, while one with both sq_concat and nb_add filled
        // yields null.
        if (res != nullptr)
            return nullptr;
        res = ptr;
    }
    return res;
}

// Recomputes the one slot of the group starting at p; returns the record
// after the group. A native function found along the MRO through a wrapper
// of the same kind is kept; a method written in the language gets the
// generic slot function.
static slotdef *resolve_slot_group(UmTypeObject *type, slotdef *p) {
    // p must be the first record of its group, otherwise the names before it are left out of the
    // decision. The offset is saved because p moves on; the terminator's offset of 0 belongs to no
    // slot and ends the last group.
    int offset = p->offset;
    void **ptr = slotptr(type, offset);
    if (ptr == nullptr) {
        do {
            ++p;
        } while (p->offset == offset);
        return p;
    }
    // Both stay null when none of the group's names is found, and the slot is then cleared.
    // specific is the native function to call directly; use_generic records that something in the
    // group rules this shortcut out.
    void *generic = nullptr, *specific = nullptr;
    bool use_generic = false;
    do {
        UmObject *descr = _UmType_Lookup(type, p->name_strobj);
        // In a do-while loop, continue jumps to the condition, and that is where p advances, so a
        // missing name still moves on to the next record.
        if (descr == nullptr)
            continue;
        if (descr->ob_type == &UmWrapperDescr_Type) {
            void **tptr = resolve_slotdups(type, p->name_strobj);
            // Keeps a name that serves two slots from filling the wrong one. If a type has
            // sq_concat but not nb_add, resolving nb_add finds the __add__ wrapper, but the one
            // filled slot is sq_concat, so this record leaves generic alone and nb_add can stay
            // empty.
            if (tptr == nullptr || tptr == ptr)
                generic = p->function;
            UmWrapperDescrObject *d = (UmWrapperDescrObject *)descr;
            // The native function may be used directly only if the descriptor was made for the
            // same kind of call and type really derives from the descriptor's type; a wrapper
            // borrowed from an unrelated type expects another object layout. All records that
            // match must also agree on one function. If __lt__ and __eq__ lead to different native
            // functions, no single one can serve tp_richcompare, so the generic function is used.
            if (d->d_base->wrapper == p->wrapper && UmType_IsSubtype(type, d->d_type)) {
                if (specific == nullptr || specific == d->d_wrapped)
                    specific = d->d_wrapped;
                else
                    use_generic = true;
            }
        } else if (descr->ob_type == &UmCFunction_Type &&
                   UmCFunction_GET_FUNCTION(descr) == UmCFunction_CAST(tp_new_wrapper) &&
                   strcmp(p->name, "__new__") == 0) {
            // The slot being resolved is tp_new itself, so this writes back the value it already
            // has. Using slot_tp_new here would add a lookup of __new__ merely to reach a native
            // constructor.
            specific = fn(type->tp_new);
        } else {
            // One such method settles the whole group, even if other names gave a native function.
            // A class that overrides only __radd__ gets slot_nb_binary for nb_add, because the
            // inherited native function would not call the override.
            use_generic = true;
            generic = p->function;
        }
    } while ((++p)->offset == offset);
    *ptr = (specific != nullptr && !use_generic) ? specific : generic;
    // p now stands on the first record of the next group, or on the terminator, which is what the
    // loop in fixup_slot_dispatchers needs.
    return p;
}

// Resolves every slot of a new class.
void fixup_slot_dispatchers(UmTypeObject *type) {
    init_slotdefs();
    // The loop has no step of its own: resolve_slot_group returns the start of the next group, so
    // each slot is computed once, however many names it has.
    for (slotdef *p = slotdefs; p->name != nullptr;)
        p = resolve_slot_group(type, p);
}

// Applies the groups listed in pp (null-terminated) to type and to every
// live subclass that does not define name itself, recursively.
static int propagate_slot_change(UmTypeObject *type, UmObject *name, slotdef **pp) {
    // Each entry of pp must point to the first record of a group. On failure further down, slots
    // already recomputed keep their new values; nothing is rolled back.
    for (slotdef **q = pp; *q != nullptr; q++)
        resolve_slot_group(type, *q);
    UmRef subclasses(live_subclasses(type));
    if (!subclasses)
        return -1;
    int n = UmList_GET_SIZE(subclasses.get());
    for (int i = 0; i < n; i++) {
        UmTypeObject *sub = (UmTypeObject *)UmList_GET_ITEM(subclasses.get(), i);
        UmObject *dict = sub->tp_dict;
        // A subclass with its own entry hides the change, so it is skipped and the recursion does
        // not go on below it on this path. Without a usable dict there is no sign of an override,
        // and the subclass is updated.
        if (dict != nullptr && UmDict_Check(dict) && UmDict_GetItem(dict, name) != nullptr)
            continue;
        if (propagate_slot_change(sub, name, pp) < 0)
            return -1;
    }
    return 0;
}

// Recomputes every slot whose group has a record named name (an interned
// str), in type and the subclasses that inherit the name.
int refresh_slots_named(UmTypeObject *type, UmObject *name) {
    init_slotdefs();
    // Holds the first record of each affected group. For __getitem__ these are the groups of
    // mp_subscript and sq_item; room for every record plus the terminator is more than any name
    // can need.
    slotdef *ptrs[kSlotdefCount + 1];
    int n = 0;
    for (slotdef *p = slotdefs; p->name != nullptr; p++) {
        if (p->name_strobj != name)
            continue;
        // The match may be in the middle of a group, but the resolver must see all of its names.
        // For __rmul__ in nb_multiply this steps back to __mul__.
        while (p > slotdefs && (p - 1)->offset == p->offset)
            --p;
        // Records of one name may share a group: list each group once.
        bool seen = false;
        for (int i = 0; i < n && !seen; i++)
            seen = ptrs[i] == p;
        if (!seen)
            ptrs[n++] = p;
        // Go on after the group.
        int offset = p->offset;
        while ((p + 1)->name != nullptr && (p + 1)->offset == offset)
            ++p;
    }
    ptrs[n] = nullptr;
    // A name that no record carries affects no slot, so this is success and not an error. An equal
    // string that is not interned also ends here, since the match is by address.
    if (n == 0)
        return 0;
    return propagate_slot_change(type, name, ptrs);
}

// Every slot of type, after its bases changed.
void refresh_all_slots(UmTypeObject *type) {
    init_slotdefs();
    // Going name by name repeats groups: tp_richcompare is recomputed for each of its six names.
    // The repetition matters for subclasses, because one that defines __lt__ is passed over for
    // that name but still reached through __eq__.
    for (slotdef *p = slotdefs; p->name != nullptr; p++) {
        // There is no way to report failure from here, so the error is dropped and the remaining
        // names are still processed.
        if (refresh_slots_named(type, p->name_strobj) < 0)
            UmErr_Clear();
    }
}

// Publishes every filled slot under its special-method name.
int add_operators(UmTypeObject *type) {
    // The dict is used without a check, so it must exist before this call.
    UmObject *dict = type->tp_dict;
    init_slotdefs();
    for (slotdef *p = slotdefs; p->name != nullptr; p++) {
        if (p->wrapper == nullptr)
            continue;
        void **ptr = slotptr(type, p->offset);
        if (ptr == nullptr || *ptr == nullptr)
            continue;
        // An entry already in the dict wins, which also settles names with two slots. Number and
        // mapping slots sort before sequence slots, so a type with both nb_add and sq_concat
        // publishes __add__ for nb_add, and the later sq_concat record finds the name taken.
        if (UmDict_GetItem(dict, p->name_strobj) != nullptr)
            continue;
        // The descriptor is made from both the record and the slot's current value. One filled
        // slot can give several descriptors: tp_setattro is published as __setattr__ and as
        // __delattr__, with different wrappers around the same function.
        UmRef descr(UmDescr_NewWrapper(type, p, *ptr));
        if (!descr)
            return -1;
        if (UmDict_SetItem(dict, p->name_strobj, descr.get()) < 0)
            return -1;
    }
    // __new__ has no wrapper in the table, so the loop skips it. It is published as a native
    // function carrying the type as its self object, and only when the type has a constructor and
    // no entry of its own.
    if (type->tp_new != nullptr && UmDict_GetItemString(dict, "__new__") == nullptr) {
        UmRef func(UmCFunction_NewEx(tp_new_methoddef, (UmObject *)type, nullptr));
        if (!func)
            return -1;
        if (UmDict_SetItemString(dict, "__new__", func.get()) < 0)
            return -1;
    }
    return 0;
}

}  // namespace umtype
