// The type system: subtype tests and lookup along the method resolution
// order, instance layouts, the orders themselves, readying and slot
// inheritance, generic allocation, and the types `object` and `type`. The
// slot wrappers, the slot functions of classes, the slot-definition table,
// class creation and `super` have files of their own (see typeimpl.hpp).
#include <stdint.h>
#include <string.h>

// Keeps a type's order, inherited slots and subclass links consistent from its first readying
// through later changes. UmType_Ready fills in the base, the dictionary of descriptors and the
// MRO, copies slots from the entries of that MRO, and last enters the type in its bases' subclass
// lists. Subtype tests, attribute lookup and slot inheritance then work from tp_mro, so the order
// must be in place before slots are inherited. Assigning to a class attribute or to __bases__
// reruns the affected part: slots are recomputed and, for __bases__, the orders of subclasses too,
// with a rollback when a step before the commit fails. Instance layout, followed along tp_base
// rather than the MRO, decides which bases may be combined or exchanged.
#define UM_SOURCE_FILE "Objects/typeobject"
#include "Umbrix.h"
#include "mangle.h"
#include "structmember.h"
#include "dictobject_impl.hpp"
#include "typeimpl.hpp"
#include "umref.hpp"

using namespace umtype;

// ---------------------------------------------------------------------------
// Subtype test and lookup along the MRO.

int UmType_IsSubtype(UmTypeObject *a, UmTypeObject *b) {
    // Without this flag the type's tp_mro is not consulted at all: such a type is a subtype of
    // itself and of object, nothing else.
    if (!(a->tp_flags & UM_TPFLAGS_HAVE_CLASS))
        return b == a || b == &UmBaseObject_Type;
    // Once an order exists it is the whole answer. A metatype's mro() may leave out a class that
    // is on the tp_base chain, and that class then does not count as a supertype.
    UmObject *mro = a->tp_mro;
    if (mro != nullptr) {
        int n = UmTuple_GET_SIZE(mro);
        for (int i = 0; i < n; i++) {
            // Entries are compared by identity, so no script-level comparison runs here.
            if (UmTuple_GET_ITEM(mro, i) == (UmObject *)b)
                return 1;
        }
        return 0;
    }
    // Not readied yet: follow the base chain.
    do {
        if (a == b)
            return 1;
        a = a->tp_base;
    } while (a != nullptr);
    // A static type that is not readied may still have a null tp_base, because ready_steps is what
    // fills in object. The chain can therefore end without meeting object, which is a supertype
    // all the same.
    return b == &UmBaseObject_Type;
}

// Returns the first hit along the MRO as a borrowed reference; a caller that runs other code
// before it is done with the result takes its own reference, as type_getattro does with
// UmRef::borrow. Descriptors come back unbound. A null result from a missing order or a missing
// name sets no AttributeError, so that is left to the caller.
UmObject *_UmType_Lookup(UmTypeObject *type, UmObject *name) {
    UmObject *mro = type->tp_mro;
    if (mro == nullptr)
        return nullptr;
    int n = UmTuple_GET_SIZE(mro);
    for (int i = 0; i < n; i++) {
        UmObject *dict = mro_entry_dict(UmTuple_GET_ITEM(mro, i));
        // An entry without a dictionary contributes nothing, and the search goes on with the next
        // one.
        if (dict == nullptr)
            continue;
        UmObject *res = UmDict_GetItem(dict, name);
        if (res != nullptr)
            return res;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Instance layouts.

namespace {

// Whether type adds fields to the layout of base (an instance dictionary or
// weak-reference list placed in the last words does not count).
bool extra_ivars(UmTypeObject *type, UmTypeObject *base) {
    int t_size = type->tp_basicsize;
    int b_size = base->tp_basicsize;
    // With variable-size items the sizes are compared as they stand: a difference in basic or item
    // size counts as a new layout, with no allowance for a dictionary or weak-reference list.
    if (type->tp_itemsize || base->tp_itemsize)
        return t_size != b_size || type->tp_itemsize != base->tp_itemsize;
    // The weak-reference list is taken off first because type_new places it after the dictionary.
    // With 4-byte words and a base of 8 bytes, a class with a dictionary at 8 and a weak list at
    // 12 has size 16; this step gives 12 and the next gives 8, so nothing was added. Testing the
    // dictionary first would compare 8 + 4 with 16 and miss it.
    if (type->tp_weaklistoffset && base->tp_weaklistoffset == 0 &&
        type->tp_weaklistoffset + kWord == t_size)
        t_size -= kWord;
    if (type->tp_dictoffset && base->tp_dictoffset == 0 && type->tp_dictoffset + kWord == t_size)
        t_size -= kWord;
    // With one slot at 8, the dictionary at 12 and the weak list at 16, the size of 20 shrinks to
    // 12. That still differs from the base's 8, so the slot counts as a new field.
    return t_size != b_size;
}

}  // namespace

namespace umtype {

// The nearest type, from type along tp_base, that adds fields to the layout
// of its own base; object when there is none. Borrowed.
UmTypeObject *layout_base(UmTypeObject *type) {
    // Recurses to the root first and compares on the way back, so each type is measured against
    // the nearest layout found above it and not simply against its direct base. If A adds just a
    // dictionary to object, B(A) adds a slot and C(B) adds nothing, the results are object for A
    // and B for both B and C.
    UmTypeObject *base = type->tp_base != nullptr ? layout_base(type->tp_base) : &UmBaseObject_Type;
    return extra_ivars(type, base) ? type : base;
}

// The base whose layout a class with these bases extends: borrowed, or null
// with a TypeError.
UmTypeObject *select_base(UmObject *bases) {
    int n = UmTuple_GET_SIZE(bases);
    // Two values are tracked: winner is the layout level that decides, while base is the listed
    // class that brought it in and is what the caller receives.
    UmTypeObject *base = nullptr, *winner = nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *b = UmTuple_GET_ITEM(bases, i);
        if (is_classic_class(b))
            continue;
        if (!UmType_Check(b)) {
            UmErr_SetString(UmExc_TypeError, "bases must be types");
            return nullptr;
        }
        UmTypeObject *base_i = (UmTypeObject *)b;
        // A base has to be readied before it is measured, since a static type may take its basic
        // size, item size and offsets from its own base at that point.
        if (base_i->tp_dict == nullptr && UmType_Ready(base_i) < 0)
            return nullptr;
        UmTypeObject *candidate = layout_base(base_i);
        // On a tie the earlier base stays, because a type is a subtype of itself. For bases (A,
        // L), where A is a plain class and L is a plain subclass of list, the candidates are
        // object and then list; list extends object, so winner becomes list and base becomes L.
        if (winner == nullptr) {
            winner = candidate;
            base = base_i;
        } else if (UmType_IsSubtype(winner, candidate)) {
            // The winner's layout already extends the candidate's.
        } else if (UmType_IsSubtype(candidate, winner)) {
            winner = candidate;
            base = base_i;
        } else {
            // Neither layout extends the other, so no single record could serve the methods of
            // both bases.
            UmErr_SetString(UmExc_TypeError, "multiple bases have instance lay-out conflict");
            return nullptr;
        }
    }
    // Reached with a null base when the tuple is empty or holds classic classes alone; a classic
    // class has no record layout to extend.
    if (base == nullptr)
        UmErr_SetString(UmExc_TypeError, "a new-style class can't have only classic bases");
    return base;
}

}  // namespace umtype

namespace {

// Walks tp_base and not the MRO, because layouts grow along tp_base. It can therefore be used
// while the order of the type is still being worked out. A null starting point gives false.
bool base_chain_contains(UmTypeObject *a, UmTypeObject *b) {
    for (; a != nullptr; a = a->tp_base)
        if (a == b)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Method resolution order.

namespace {

// Filled by interned() on first use in compute_mro and kept from then on.
UmObject *mro_str;

// The name used for a class in MRO messages: its __name__ when that is a
// str, else its repr when that is a str; null (no error) for neither.
UmObject *class_name(UmObject *cls) {
    UmObject *name = UmObject_GetAttrString(cls, "__name__");
    // Errors raised by the attribute access or by the repr are dropped, since the caller is
    // already preparing a TypeError of its own and prints "?" for a null result.
    if (name == nullptr) {
        UmErr_Clear();
        name = UmObject_Repr(cls);
    }
    if (name == nullptr) {
        UmErr_Clear();
        return nullptr;
    }
    // The callers read the name with UmString_AS_STRING, so anything but a str is turned away
    // here.
    if (!UmString_Check(name)) {
        Um_DECREF(name);
        return nullptr;
    }
    return name;
}

// Appends cls and its bases, depth first, each at its first occurrence.
int classic_linearize(UmObject *list, UmObject *cls) {
    // For D(B, C) with B(A) and C(A) the list becomes D, B, A, C: A is entered on the way through
    // B and skipped when it is met again under C. The cast further down requires cls to be a
    // classic class.
    int r = UmSequence_Contains(list, cls);
    if (r < 0)
        return -1;
    if (r == 0 && UmList_Append(list, cls) < 0)
        return -1;
    // The bases are visited even when cls was in the list already; entries that are present are
    // not appended twice.
    UmObject *bases = ((UmClassObject *)cls)->cl_bases;
    if (bases == nullptr || !UmTuple_Check(bases))
        return 0;
    int n = UmTuple_GET_SIZE(bases);
    for (int i = 0; i < n; i++) {
        if (classic_linearize(list, UmTuple_GET_ITEM(bases, i)) < 0)
            return -1;
    }
    return 0;
}

// Looks strictly after position whence, so the head itself is not part of the tail. For a list
// that is used up, whence equals its size and the loop does not run.
bool tail_contains(UmObject *list, int whence, UmObject *o) {
    int size = UmList_GET_SIZE(list);
    for (int j = whence + 1; j < size; j++)
        if (UmList_GET_ITEM(list, j) == o)
            return true;
    return false;
}

// TypeError naming the heads of the lists that could not be merged.
void set_mro_error(UmObject *to_merge, const int *remain) {
    int to_merge_size = UmList_GET_SIZE(to_merge);
    // A dictionary serves as a set here: a class that heads several of the blocked lists is named
    // once in the message.
    UmRef set(UmDict_New());
    if (!set)
        return;
    for (int i = 0; i < to_merge_size; i++) {
        UmObject *l = UmList_GET_ITEM(to_merge, i);
        // Lists that have been used up have no head to report.
        if (remain[i] < UmList_GET_SIZE(l)) {
            if (UmDict_SetItem(set.get(), UmList_GET_ITEM(l, remain[i]), Um_None) < 0)
                return;
        }
    }
    char buf[1000];
    size_t off = (size_t)UmOS_snprintf(buf, sizeof buf, "%s",
                                       "Cannot create a consistent method resolution\n"
                                       "order (MRO) for bases");
    // The value returned by the formatter can be larger than the space it was given. Clamping
    // keeps buf + off inside the buffer and leaves the last byte for the terminator.
    if (off >= sizeof buf)
        off = sizeof buf - 1;
    int n = UmDict_Size(set.get());
    int pos = 0;
    UmObject *k, *v;
    while (off < sizeof buf - 1 && UmDict_Next(set.get(), &pos, &k, &v)) {
        UmRef name(class_name(k));
        int w = UmOS_snprintf(buf + off, sizeof buf - off, " %s",
                              name ? UmString_AS_STRING(name.get()) : "?");
        if (w < 0)
            break;
        off += (size_t)w;
        if (off >= sizeof buf)
            off = sizeof buf - 1;
        // n counts the names still to come, so a comma follows each name except the last, as in "
        // A, B". The terminator is rewritten behind it because off has moved over the old one.
        if (--n && off + 1 < sizeof buf) {
            buf[off++] = ',';
            buf[off] = '\0';
        }
    }
    UmErr_SetString(UmExc_TypeError, buf);
}

// The C3 merge of the lists in to_merge, appended to acc.
int pmerge(UmObject *acc, UmObject *to_merge) {
    int to_merge_size = UmList_GET_SIZE(to_merge);
    // remain[i] is the index of the current head of list i. The lists themselves are not modified,
    // and advancing an index stands for removing the head.
    int *remain = UmMem_New(int, to_merge_size > 0 ? to_merge_size : 1);
    if (remain == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    for (int i = 0; i < to_merge_size; i++)
        remain[i] = 0;

    int result = 0;
    // For D(B, C) with B(A) and C(A) the lists are [B, A, object], [C, A, object] and [B, C], and
    // acc starts as [D]. B is accepted first. A is then refused because it is in the tail of the
    // second list, so C is taken, followed by A and object: D, B, C, A, object.
    for (;;) {
        int empty_cnt = 0;
        bool accepted = false;
        for (int i = 0; i < to_merge_size; i++) {
            UmObject *cur_list = UmList_GET_ITEM(to_merge, i);
            if (remain[i] >= UmList_GET_SIZE(cur_list)) {
                empty_cnt++;
                continue;
            }
            UmObject *candidate = UmList_GET_ITEM(cur_list, remain[i]);
            bool in_tail = false;
            // A candidate found in some tail must come after another class that is still waiting,
            // so it cannot be placed yet and the head of the next list is tried.
            for (int j = 0; j < to_merge_size && !in_tail; j++)
                in_tail = tail_contains(UmList_GET_ITEM(to_merge, j), remain[j], candidate);
            if (in_tail)
                continue;
            if (UmList_Append(acc, candidate) < 0) {
                result = -1;
                goto done;
            }
            // The accepted class is the head of possibly several lists, and every one of them
            // moves on; otherwise it would be offered again in a later round.
            for (int j = 0; j < to_merge_size; j++) {
                UmObject *j_lst = UmList_GET_ITEM(to_merge, j);
                if (remain[j] < UmList_GET_SIZE(j_lst) &&
                    UmList_GET_ITEM(j_lst, remain[j]) == candidate)
                    remain[j]++;
            }
            accepted = true;
            // The search restarts at the first list after each acceptance, so the earliest base
            // that can supply a class is preferred.
            break;
        }
        if (accepted)
            continue;
        // A round without an acceptance ends the merge. If every list was used up that is success;
        // otherwise the remaining heads block one another and no order exists.
        if (empty_cnt != to_merge_size) {
            set_mro_error(to_merge, remain);
            result = -1;
        }
        break;
    }
done:
    UmMem_Free(remain);
    return result;
}

// Gives a repeated base a message of its own. In the merge the list of bases would be [A, A],
// where A stands in its own tail, and that would be reported as an inconsistent order instead.
int check_duplicates(UmObject *bases) {
    int n = UmTuple_GET_SIZE(bases);
    for (int i = 0; i < n; i++) {
        UmObject *o = UmTuple_GET_ITEM(bases, i);
        for (int j = i + 1; j < n; j++) {
            if (UmTuple_GET_ITEM(bases, j) == o) {
                UmRef name(class_name(o));
                UmErr_Format(UmExc_TypeError, "duplicate base class %s",
                             name ? UmString_AS_STRING(name.get()) : "?");
                return -1;
            }
        }
    }
    return 0;
}

// The default order of a type: new list or null.
UmObject *c3_linearize(UmTypeObject *type) {
    // When ready_steps is the caller the dictionary has been created already, so this does not
    // start readying the same type again.
    if (type->tp_dict == nullptr && UmType_Ready(type) < 0)
        return nullptr;
    UmObject *bases = type->tp_bases;
    int n = bases != nullptr ? UmTuple_GET_SIZE(bases) : 0;
    // One list for each base plus a last one holding the bases themselves, which makes the merge
    // keep the order in which they were written.
    UmRef to_merge(UmList_New(n + 1));
    if (!to_merge)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *base = UmTuple_GET_ITEM(bases, i);
        UmObject *parent;
        if (UmType_Check(base)) {
            UmTypeObject *b = (UmTypeObject *)base;
            if (b->tp_mro == nullptr && UmType_Ready(b) < 0)
                return nullptr;
            // If a base still has no order after readying, a list with the base alone stands in
            // for it.
            parent = b->tp_mro != nullptr ? UmSequence_List(b->tp_mro) : UmList_New(0);
            if (parent != nullptr && b->tp_mro == nullptr && UmList_Append(parent, base) < 0) {
                Um_DECREF(parent);
                parent = nullptr;
            }
        } else {
            // A base that is not a type gets a list of its own: the depth-first order for a
            // classic class, and an empty list for anything else.
            parent = UmList_New(0);
            if (parent != nullptr && is_classic_class(base) && classic_linearize(parent, base) < 0) {
                Um_DECREF(parent);
                parent = nullptr;
            }
        }
        if (parent == nullptr)
            return nullptr;
        UmList_SET_ITEM(to_merge.get(), i, parent);
    }
    if (bases != nullptr && check_duplicates(bases) < 0)
        return nullptr;
    UmObject *bases_list = bases != nullptr ? UmSequence_List(bases) : UmList_New(0);
    if (bases_list == nullptr)
        return nullptr;
    UmList_SET_ITEM(to_merge.get(), n, bases_list);

    UmRef result(UmList_New(1));
    if (!result)
        return nullptr;
    // UmList_SET_ITEM takes over a reference instead of adding one, so one is taken for the list
    // first. The type stands at the front before the merge begins, and pmerge just appends behind
    // it.
    Um_INCREF(type);
    UmList_SET_ITEM(result.get(), 0, (UmObject *)type);
    if (pmerge(result.get(), to_merge.get()) < 0)
        return nullptr;
    return result.release();
}

// An order returned by a metatype's own mro() is used as it is, but every
// entry must be a class, and every type in it must have a layout that the
// type's own layout extends: slot functions inherited from the entries
// assume that layout.
int check_custom_mro(UmTypeObject *type, UmObject *mro) {
    // What counts is the layout level of the type and not the type itself, since a class that adds
    // no fields has the same record as the level above it.
    UmTypeObject *solid = layout_base(type);
    int n = UmTuple_GET_SIZE(mro);
    for (int i = 0; i < n; i++) {
        UmObject *entry = UmTuple_GET_ITEM(mro, i);
        if (is_classic_class(entry))
            continue;
        if (!UmType_Check(entry)) {
            UmErr_Format(UmExc_TypeError, "mro() returned a non-class ('%.500s')",
                         entry->ob_type->tp_name);
            return -1;
        }
        // For a plain class over object, an mro() that returns list among its entries fails here:
        // the layout level of list is list itself, which is not on the chain starting at object.
        // list's slot functions would read fields that the instances do not have.
        if (!base_chain_contains(solid, layout_base((UmTypeObject *)entry))) {
            UmErr_Format(UmExc_TypeError, "mro() returned base with unsuitable layout ('%.500s')",
                         ((UmTypeObject *)entry)->tp_name);
            return -1;
        }
    }
    return 0;
}

}  // namespace

namespace umtype {

// The order of a type as its metatype computes it: a new tuple or null. A
// metatype other than `type` itself is asked through its "mro" attribute.
UmObject *compute_mro(UmTypeObject *type) {
    UmRef result;
    // An exact comparison: a subclass of type counts as custom even when it does not override
    // mro(). The lookup below then finds type's own method, and the result passes through the same
    // check.
    bool custom = type->ob_type != &UmType_Type;
    if (!custom) {
        result.reset(c3_linearize(type));
    } else {
        if (interned(&mro_str, "mro") == nullptr)
            return nullptr;
        // The lookup starts at the metatype, so a method called mro in the class's own namespace
        // has no influence on its order.
        UmObject *mro = _UmType_Lookup(type->ob_type, mro_str);
        if (mro == nullptr) {
            // _UmType_Lookup does not report a missing name, so the AttributeError is raised here,
            // unless an error is already pending.
            if (!UmErr_Occurred())
                UmErr_SetObject(UmExc_AttributeError, mro_str);
            return nullptr;
        }
        // Binds the method by hand with the type in the role of the instance. An attribute without
        // a descriptor getter is called as it is.
        descrgetfunc f = mro->ob_type->tp_descr_get;
        UmRef meth(f != nullptr ? f(mro, (UmObject *)type, (UmObject *)type->ob_type)
                                : new_ref(mro));
        if (!meth)
            return nullptr;
        UmRef noargs(UmTuple_New(0));
        if (!noargs)
            return nullptr;
        result.reset(UmObject_Call(meth.get(), noargs.get(), nullptr));
    }
    if (!result)
        return nullptr;
    // Turns the list from c3_linearize, or whatever sequence a custom mro() returned, into a
    // tuple; the code that reads tp_mro uses the tuple macros without checking.
    UmRef tuple(UmSequence_Tuple(result.get()));
    if (!tuple)
        return nullptr;
    if (custom && check_custom_mro(type, tuple.get()) < 0)
        return nullptr;
    return tuple.release();
}

// A new list of the live direct subclasses of type.
UmObject *live_subclasses(UmTypeObject *type) {
    UmObject *list = UmList_New(0);
    if (list == nullptr)
        return nullptr;
    UmObject *raw = type->tp_subclasses;
    if (raw == nullptr)
        return list;
    int n = UmList_GET_SIZE(raw);
    for (int i = 0; i < n; i++) {
        UmObject *ref = UmList_GET_ITEM(raw, i);
        // The list holds weak references, and None is what a reference to a class that is gone
        // yields. The result may therefore be shorter than tp_subclasses.
        UmObject *sub = UmWeakref_GET_OBJECT(ref);
        if (sub != Um_None && UmList_Append(list, sub) < 0) {
            Um_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

}  // namespace umtype

namespace {

// Recomputes the order of every live subclass, recursively, after the bases
// of type changed; each (subclass, previous order) pair is appended to undo.
int recompute_subclass_mros(UmTypeObject *type, UmObject *undo) {
    // A snapshot holds the subclasses alive: a metatype's mro() may run any
    // code, including code that changes the subclass lists.
    UmRef subclasses(live_subclasses(type));
    if (!subclasses)
        return -1;
    int n = UmList_GET_SIZE(subclasses.get());
    for (int i = 0; i < n; i++) {
        UmTypeObject *sub = (UmTypeObject *)UmList_GET_ITEM(subclasses.get(), i);
        UmObject *mro = compute_mro(sub);
        if (mro == nullptr)
            return -1;
        UmObject *old = sub->tp_mro;
        // The new order is installed before the recursion below, because the orders of deeper
        // subclasses are merged from this one.
        sub->tp_mro = mro;
        UmRef pair(UmTuple_New(2));
        if (!pair) {
            // No undo entry exists yet at this point, so the previous order has to be put back
            // directly.
            sub->tp_mro = old;
            Um_DECREF(mro);
            return -1;
        }
        Um_INCREF(sub);
        UmTuple_SET_ITEM(pair.get(), 0, (UmObject *)sub);
        // The pair takes over the reference that tp_mro held to the previous order. None marks a
        // subclass that had no order, since a tuple slot should not carry null here.
        UmTuple_SET_ITEM(pair.get(), 1, old != nullptr ? old : new_ref(Um_None));
        if (UmList_Append(undo, pair.get()) < 0) {
            // The pair owns the previous order now and releases it when it goes out of scope, so
            // the subclass needs a reference of its own to get that order back.
            sub->tp_mro = old != nullptr ? new_ref(old) : nullptr;
            Um_DECREF(mro);
            return -1;
        }
        if (recompute_subclass_mros(sub, undo) < 0)
            return -1;
    }
    return 0;
}

// Puts back every order remembered in undo (in list order).
void undo_subclass_mros(UmObject *undo) {
    int n = UmList_GET_SIZE(undo);
    for (int i = 0; i < n; i++) {
        UmObject *pair = UmList_GET_ITEM(undo, i);
        UmTypeObject *sub = (UmTypeObject *)UmTuple_GET_ITEM(pair, 0);
        UmObject *old = UmTuple_GET_ITEM(pair, 1);
        UmObject *cur = sub->tp_mro;
        // The pair keeps its reference, so the subclass takes another one. The order it held until
        // now is released only after the field has been overwritten.
        sub->tp_mro = old == Um_None ? nullptr : new_ref(old);
        Um_XDECREF(cur);
    }
}

// Always computes the default C3 order and leaves tp_mro alone. A metatype that overrides mro()
// can call this one to get the default order and change the list it receives.
UmObject *type_mro(UmObject *self, UmObject *) {
    return c3_linearize((UmTypeObject *)self);
}

}  // namespace


// ---------------------------------------------------------------------------
// Readying: a type's base, bases, dictionary of descriptors, MRO and the
// slots it inherits.

namespace {

int add_methods(UmTypeObject *type, UmMethodDef *meth) {
    UmObject *dict = type->tp_dict;
    for (; meth->ml_name != nullptr; meth++) {
        // An entry that is already in the dictionary wins unless the method asks to replace it
        // with METH_COEXIST. Because ready_steps publishes the slot wrappers first, a table method
        // with the same special name needs that flag to take effect.
        if (UmDict_GetItemString(dict, meth->ml_name) != nullptr && !(meth->ml_flags & METH_COEXIST))
            continue;
        UmRef descr;
        if (meth->ml_flags & METH_CLASS) {
            if (meth->ml_flags & METH_STATIC) {
                UmErr_SetString(UmExc_ValueError, "method cannot be both class and static");
                return -1;
            }
            descr.reset(UmDescr_NewClassMethod(type, meth));
        } else if (meth->ml_flags & METH_STATIC) {
            // A static method is a plain function object without a self, wrapped so that access
            // through the type or an instance does not bind it.
            UmRef cfunc(UmCFunction_NewEx(meth, nullptr, nullptr));
            if (!cfunc)
                return -1;
            descr.reset(UmStaticMethod_New(cfunc.get()));
        } else {
            descr.reset(UmDescr_NewMethod(type, meth));
        }
        if (!descr)
            return -1;
        // The dictionary adds its own reference; the one held by descr is dropped at the end of
        // the round.
        if (UmDict_SetItemString(dict, meth->ml_name, descr.get()) < 0)
            return -1;
    }
    return 0;
}

// Adds a descriptor made by Make for each entry of a table ended by a
// null name, unless the type's dict has that name already.
template <typename Def, const char *Def::*Name, UmObject *(*Make)(UmTypeObject *, Def *)>
int add_descriptors(UmTypeObject *type, Def *def) {
    UmObject *dict = type->tp_dict;
    for (; def->*Name != nullptr; def++) {
        // Names from the class body or from an earlier step stay as they are. For a class with
        // __slots__, a body entry with the name of a slot therefore keeps the member descriptor
        // out.
        if (UmDict_GetItemString(dict, def->*Name) != nullptr)
            continue;
        UmRef descr(Make(type, def));
        if (!descr)
            return -1;
        if (UmDict_SetItem(dict, ((UmDescrObject *)descr.get())->d_name, descr.get()) < 0)
            return -1;
    }
    return 0;
}

// These are the two instances ready_steps uses. Each fixes the record type, the field that holds
// the entry's name and the function that builds the descriptor, so the loop is written once.
constexpr auto add_members = add_descriptors<UmMemberDef, &UmMemberDef::name, UmDescr_NewMember>;
constexpr auto add_getset = add_descriptors<UmGetSetDef, &UmGetSetDef::gs_name, UmDescr_NewGetSet>;

// Flags and numeric fields taken from the direct base.
void inherit_special(UmTypeObject *type, UmTypeObject *base) {
    // A null table here means that ready_steps will later point the type at the base's table. The
    // flags that describe that table must then come from the base too, and replace what the type
    // said. The sequence and number flags below follow the same reasoning.
    if (type->tp_as_buffer == nullptr && base->tp_as_buffer != nullptr) {
        type->tp_flags &= ~UM_TPFLAGS_HAVE_GETCHARBUFFER;
        type->tp_flags |= base->tp_flags & UM_TPFLAGS_HAVE_GETCHARBUFFER;
    }
    if (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr) {
        type->tp_flags &= ~UM_TPFLAGS_HAVE_SEQUENCE_IN;
        type->tp_flags |= base->tp_flags & UM_TPFLAGS_HAVE_SEQUENCE_IN;
    }
    if ((type->tp_flags & UM_TPFLAGS_HAVE_INPLACEOPS) != (base->tp_flags & UM_TPFLAGS_HAVE_INPLACEOPS)) {
        if ((type->tp_as_number == nullptr && base->tp_as_number != nullptr) ||
            (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr)) {
            // One flag covers both the number and the sequence table. It is copied from the base
            // when both tables are missing; when the type has one table of its own and lacks the
            // other, the flag just stays cleared.
            type->tp_flags &= ~UM_TPFLAGS_HAVE_INPLACEOPS;
            if (type->tp_as_number == nullptr && type->tp_as_sequence == nullptr)
                type->tp_flags |= base->tp_flags & UM_TPFLAGS_HAVE_INPLACEOPS;
        }
    }
    if (type->tp_as_number == nullptr && base->tp_as_number != nullptr) {
        type->tp_flags &= ~UM_TPFLAGS_CHECKTYPES;
        type->tp_flags |= base->tp_flags & UM_TPFLAGS_CHECKTYPES;
    }
    // Zero means that the type declared no size of its own, so its instances use the base's record
    // unchanged.
    if (type->tp_basicsize == 0)
        type->tp_basicsize = base->tp_basicsize;
    // Collector support is inherited as a unit: the flag arrives together with both functions. A
    // type that fills in either function itself does not get the flag from here.
    if (!(type->tp_flags & UM_TPFLAGS_HAVE_GC) && (base->tp_flags & UM_TPFLAGS_HAVE_GC) &&
        (type->tp_flags & UM_TPFLAGS_HAVE_RICHCOMPARE) && type->tp_traverse == nullptr &&
        type->tp_clear == nullptr) {
        type->tp_flags |= UM_TPFLAGS_HAVE_GC;
        type->tp_traverse = base->tp_traverse;
        type->tp_clear = base->tp_clear;
    }
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_CLASS) {
        // A static type whose base is object keeps a null tp_new: it cannot
        // be instantiated unless it says how.
        if (type->tp_new == nullptr &&
            (base != &UmBaseObject_Type || (type->tp_flags & UM_TPFLAGS_HEAPTYPE)))
            type->tp_new = base->tp_new;
    }
    // Here and below, zero stands for "not set", and a type that gives its own item size or offset
    // keeps it.
    if (type->tp_itemsize == 0)
        type->tp_itemsize = base->tp_itemsize;
    if ((type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_WEAKREFS) && type->tp_weaklistoffset == 0)
        type->tp_weaklistoffset = base->tp_weaklistoffset;
    if ((type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_CLASS) && type->tp_dictoffset == 0)
        type->tp_dictoffset = base->tp_dictoffset;
}

// The copy rule: an empty slot takes the base's slot when the base
// introduced it (its own base has none of that kind, or a different one).
template <typename T>
void copy_slot(T &dst, T src, const T *basebase_slot) {
    // Take D(B, C) where B and C derive from A, and only C replaces A's repr. B's slot equals that
    // of its base A, so B did not introduce it and D skips it; C's slot differs and is copied.
    // Without the comparison D would receive A's repr through B, although C comes before A in the
    // MRO.
    if (dst == T() && src != T() && (basebase_slot == nullptr || src != *basebase_slot))
        dst = src;
}

void inherit_slots(UmTypeObject *type, UmTypeObject *base) {
    // The comparison uses the base's own tp_base and not the next MRO entry. It is null for
    // object, whose filled slots then count as introduced there.
    UmTypeObject *basebase = base->tp_base;

// When the base's base lacks the whole table there is nothing to compare with, and a null pointer
// tells copy_slot that the base introduced the slot.
#define SLOTDEF(table, field)                                                          \
    copy_slot(type->table->field, base->table->field,                                 \
              (basebase != nullptr && basebase->table != nullptr) ? &basebase->table->field \
                                                                  : nullptr)
    // A type without the table gets no slots copied here; it shares the base's table as a whole at
    // the end of ready_steps.
    if (type->tp_as_number != nullptr && base->tp_as_number != nullptr) {
        SLOTDEF(tp_as_number, nb_add);
        SLOTDEF(tp_as_number, nb_subtract);
        SLOTDEF(tp_as_number, nb_multiply);
        SLOTDEF(tp_as_number, nb_divide);
        SLOTDEF(tp_as_number, nb_remainder);
        SLOTDEF(tp_as_number, nb_divmod);
        SLOTDEF(tp_as_number, nb_power);
        SLOTDEF(tp_as_number, nb_negative);
        SLOTDEF(tp_as_number, nb_positive);
        SLOTDEF(tp_as_number, nb_absolute);
        SLOTDEF(tp_as_number, nb_nonzero);
        SLOTDEF(tp_as_number, nb_invert);
        SLOTDEF(tp_as_number, nb_lshift);
        SLOTDEF(tp_as_number, nb_rshift);
        SLOTDEF(tp_as_number, nb_and);
        SLOTDEF(tp_as_number, nb_xor);
        SLOTDEF(tp_as_number, nb_or);
        SLOTDEF(tp_as_number, nb_coerce);
        SLOTDEF(tp_as_number, nb_int);
        SLOTDEF(tp_as_number, nb_long);
        SLOTDEF(tp_as_number, nb_float);
        SLOTDEF(tp_as_number, nb_oct);
        SLOTDEF(tp_as_number, nb_hex);
        SLOTDEF(tp_as_number, nb_inplace_add);
        SLOTDEF(tp_as_number, nb_inplace_subtract);
        SLOTDEF(tp_as_number, nb_inplace_multiply);
        SLOTDEF(tp_as_number, nb_inplace_divide);
        SLOTDEF(tp_as_number, nb_inplace_remainder);
        SLOTDEF(tp_as_number, nb_inplace_power);
        SLOTDEF(tp_as_number, nb_inplace_lshift);
        SLOTDEF(tp_as_number, nb_inplace_rshift);
        SLOTDEF(tp_as_number, nb_inplace_and);
        SLOTDEF(tp_as_number, nb_inplace_xor);
        SLOTDEF(tp_as_number, nb_inplace_or);
        // These four fields are read only from a base that carries the flag.
        if (base->tp_flags & UM_TPFLAGS_CHECKTYPES) {
            SLOTDEF(tp_as_number, nb_true_divide);
            SLOTDEF(tp_as_number, nb_floor_divide);
            SLOTDEF(tp_as_number, nb_inplace_true_divide);
            SLOTDEF(tp_as_number, nb_inplace_floor_divide);
        }
    }
    if (type->tp_as_sequence != nullptr && base->tp_as_sequence != nullptr) {
        SLOTDEF(tp_as_sequence, sq_length);
        SLOTDEF(tp_as_sequence, sq_concat);
        SLOTDEF(tp_as_sequence, sq_repeat);
        SLOTDEF(tp_as_sequence, sq_item);
        SLOTDEF(tp_as_sequence, sq_slice);
        SLOTDEF(tp_as_sequence, sq_ass_item);
        SLOTDEF(tp_as_sequence, sq_ass_slice);
        SLOTDEF(tp_as_sequence, sq_contains);
        SLOTDEF(tp_as_sequence, sq_inplace_concat);
        SLOTDEF(tp_as_sequence, sq_inplace_repeat);
    }
    if (type->tp_as_mapping != nullptr && base->tp_as_mapping != nullptr) {
        SLOTDEF(tp_as_mapping, mp_length);
        SLOTDEF(tp_as_mapping, mp_subscript);
        SLOTDEF(tp_as_mapping, mp_ass_subscript);
    }
    if (type->tp_as_buffer != nullptr && base->tp_as_buffer != nullptr) {
        SLOTDEF(tp_as_buffer, bf_getreadbuffer);
        SLOTDEF(tp_as_buffer, bf_getwritebuffer);
        SLOTDEF(tp_as_buffer, bf_getsegcount);
        SLOTDEF(tp_as_buffer, bf_getcharbuffer);
    }
#undef SLOTDEF

#define COPYSLOT(field) copy_slot(type->field, base->field, basebase != nullptr ? &basebase->field : nullptr)
    COPYSLOT(tp_dealloc);
    COPYSLOT(tp_print);
    // The two getter forms travel together and without the copy rule. If the type has either one,
    // neither is inherited, so a getter of its own is not shadowed by the other form coming from a
    // base. The setters below are handled alike.
    if (type->tp_getattr == nullptr && type->tp_getattro == nullptr) {
        type->tp_getattr = base->tp_getattr;
        type->tp_getattro = base->tp_getattro;
    }
    if (type->tp_setattr == nullptr && type->tp_setattro == nullptr) {
        type->tp_setattr = base->tp_setattr;
        type->tp_setattro = base->tp_setattro;
    }
    COPYSLOT(tp_repr);
    COPYSLOT(tp_call);
    COPYSLOT(tp_str);
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_RICHCOMPARE) {
        // A type that defines any of the three inherits none of them.
        if (type->tp_compare == nullptr && type->tp_richcompare == nullptr && type->tp_hash == nullptr) {
            // Comparison and hash are taken from the same base as a group, so that equal objects
            // do not end up with a hash that belongs to a different notion of equality.
            type->tp_compare = base->tp_compare;
            type->tp_richcompare = base->tp_richcompare;
            type->tp_hash = base->tp_hash;
        }
    } else {
        // When one side lacks the flag, just the old comparison slot is considered; the rich
        // comparison and hash fields are left alone.
        COPYSLOT(tp_compare);
    }
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_ITER) {
        COPYSLOT(tp_iter);
        COPYSLOT(tp_iternext);
    }
    if (type->tp_flags & base->tp_flags & UM_TPFLAGS_HAVE_CLASS) {
        COPYSLOT(tp_descr_get);
        COPYSLOT(tp_descr_set);
        COPYSLOT(tp_dictoffset);
        COPYSLOT(tp_init);
        COPYSLOT(tp_alloc);
        COPYSLOT(tp_is_gc);
        // The release function must match the way the memory was allocated. Collected objects have
        // a header in front of them, so tp_free is copied only when both types agree on the
        // collector flag.
        if ((type->tp_flags & UM_TPFLAGS_HAVE_GC) == (base->tp_flags & UM_TPFLAGS_HAVE_GC)) {
            COPYSLOT(tp_free);
        } else if ((type->tp_flags & UM_TPFLAGS_HAVE_GC) && type->tp_free == nullptr &&
                   base->tp_free == UmObject_Free) {
            // A collector type below a plain one frees its collector header
            // too.
            type->tp_free = UmObject_GC_Del;
        }
    }
#undef COPYSLOT
}

// Enters type in the subclass list of base, reusing the place of a dead
// subclass.
int add_subclass(UmTypeObject *base, UmTypeObject *type) {
    if (base->tp_subclasses == nullptr) {
        base->tp_subclasses = UmList_New(0);
        if (base->tp_subclasses == nullptr)
            return -1;
    }
    UmObject *list = base->tp_subclasses;
    // The list holds weak references, so a base does not keep its subclasses alive.
    UmObject *ref = UmWeakref_NewRef((UmObject *)type, nullptr);
    if (ref == nullptr)
        return -1;
    // Searches for a dead entry before growing the list, so creating and dropping many classes
    // under one base does not lengthen it without end.
    for (int i = UmList_GET_SIZE(list) - 1; i >= 0; i--) {
        if (UmWeakref_GET_OBJECT(UmList_GET_ITEM(list, i)) == Um_None)
            return UmList_SetItem(list, i, ref);
    }
    int result = UmList_Append(list, ref);
    // UmList_Append adds its own reference, so the local one is dropped. UmList_SetItem above
    // takes the reference over, which is why that path returns without a release.
    Um_DECREF(ref);
    return result;
}

// Removes the last entry of base's subclass list that refers to type.
void remove_subclass(UmTypeObject *base, UmTypeObject *type) {
    UmObject *list = base->tp_subclasses;
    if (list == nullptr || !UmList_Check(list))
        return;
    // A type that is not in the list is passed over silently. The search stops at the first match
    // from the end, so one call removes at most one entry.
    for (int i = UmList_GET_SIZE(list) - 1; i >= 0; i--) {
        if (UmWeakref_GET_OBJECT(UmList_GET_ITEM(list, i)) == (UmObject *)type) {
            // Assigning null to the slice from i to i + 1 deletes that single entry and closes the
            // gap.
            UmList_SetSlice(list, i, i + 1, nullptr);
            return;
        }
    }
}

int ready_steps(UmTypeObject *type) {
    UmTypeObject *base = type->tp_base;
    // object is the one type whose base stays null; another type without a base is placed directly
    // under object.
    if (base == nullptr && type != &UmBaseObject_Type) {
        base = &UmBaseObject_Type;
        Um_INCREF(base);
        type->tp_base = base;
    }
    // The base comes first because its order, sizes and slots are read in the steps below. The
    // recursion ends at a type whose dictionary exists.
    if (base != nullptr && base->tp_dict == nullptr && UmType_Ready(base) < 0)
        return -1;
    // A static type that names no metatype takes its base's. This has to precede compute_mro,
    // which decides by ob_type whether to ask a custom mro().
    if (type->ob_type == nullptr && base != nullptr)
        type->ob_type = base->ob_type;

    if (type->tp_bases == nullptr) {
        type->tp_bases = base == nullptr ? UmTuple_New(0) : UmTuple_Pack(1, (UmObject *)base);
        if (type->tp_bases == nullptr)
            return -1;
    }
    if (type->tp_dict == nullptr) {
        type->tp_dict = UmDict_New();
        if (type->tp_dict == nullptr)
            return -1;
    }

    // Runs before slots are inherited, while the filled slots are still the type's own. After
    // inheritance, inherited functions would be published in this dictionary too, and would hide
    // what a later change to a base provides.
    if (add_operators(type) < 0)
        return -1;
    if (type->tp_methods != nullptr && add_methods(type, type->tp_methods) < 0)
        return -1;
    if (type->tp_members != nullptr && add_members(type, type->tp_members) < 0)
        return -1;
    if (type->tp_getset != nullptr && add_getset(type, type->tp_getset) < 0)
        return -1;

    UmObject *mro = compute_mro(type);
    if (mro == nullptr)
        return -1;
    // The new order is stored before an old one is released, so the field does not point at a
    // freed tuple.
    UmObject *old = type->tp_mro;
    type->tp_mro = mro;
    Um_XDECREF(old);

    // Sizes, offsets and table flags come from the direct base alone, since the record extends
    // that base and no other.
    if (base != nullptr)
        inherit_special(type, base);
    int n = UmTuple_GET_SIZE(mro);
    // Entry 0 is skipped as the type's own place in the default order. The rest are visited
    // nearest first, and because filled slots are not overwritten, the nearest class that
    // introduced a slot supplies it. Classic classes have no slot records to copy from.
    for (int i = 1; i < n; i++) {
        UmObject *b = UmTuple_GET_ITEM(mro, i);
        if (UmType_Check(b))
            inherit_slots(type, (UmTypeObject *)b);
    }

    // Checked after inheritance, when tp_free has its final value. The plain release function
    // would be handed an address behind the collector header, and subclasses would inherit the
    // mistake.
    if ((type->tp_flags & UM_TPFLAGS_HAVE_GC) && (type->tp_flags & UM_TPFLAGS_BASETYPE) &&
        (type->tp_free == nullptr || type->tp_free == UmObject_Free)) {
        UmErr_Format(UmExc_TypeError,
                     "type '%.100s' participates in gc and is a base type but has inappropriate "
                     "tp_free slot",
                     type->tp_name);
        return -1;
    }

    // An explicit None is stored when there is no text, so that a lookup of __doc__ stops at this
    // type and does not report the text of a base.
    if (UmDict_GetItemString(type->tp_dict, "__doc__") == nullptr) {
        UmRef doc(type->tp_doc != nullptr ? UmString_FromString(type->tp_doc) : new_ref(Um_None));
        if (!doc || UmDict_SetItemString(type->tp_dict, "__doc__", doc.get()) < 0)
            return -1;
    }

    // Sharing has to wait until the slots are inherited. Had the pointers been shared earlier,
    // inherit_slots would have seen a table and filled empty fields in the base's own record.
    if (base != nullptr) {
        if (type->tp_as_number == nullptr)
            type->tp_as_number = base->tp_as_number;
        if (type->tp_as_sequence == nullptr)
            type->tp_as_sequence = base->tp_as_sequence;
        if (type->tp_as_mapping == nullptr)
            type->tp_as_mapping = base->tp_as_mapping;
        if (type->tp_as_buffer == nullptr)
            type->tp_as_buffer = base->tp_as_buffer;
    }

    // Registration comes last, so a type that failed in one of the steps above has not been
    // entered in the subclass lists by this run.
    UmObject *bases = type->tp_bases;
    int nb = UmTuple_GET_SIZE(bases);
    for (int i = 0; i < nb; i++) {
        UmObject *b = UmTuple_GET_ITEM(bases, i);
        if (UmType_Check(b) && add_subclass((UmTypeObject *)b, type) < 0)
            return -1;
    }
    return 0;
}

}  // namespace

int UmType_Ready(UmTypeObject *type) {
    // Makes repeated calls cheap and harmless, which lets callers ready a type whenever they are
    // unsure.
    if (type->tp_flags & UM_TPFLAGS_READY)
        return 0;
    type->tp_flags |= UM_TPFLAGS_READYING;
    // The ready flag is set only after every step has succeeded, so a later call tries again.
    // Fields filled in before the failure stay as they are and are not built a second time.
    if (ready_steps(type) < 0) {
        type->tp_flags &= ~UM_TPFLAGS_READYING;
        return -1;
    }
    type->tp_flags = (type->tp_flags & ~UM_TPFLAGS_READYING) | UM_TPFLAGS_READY;
    return 0;
}

// ---------------------------------------------------------------------------
// Allocation and the life of instances of classes.

UmObject *UmType_GenericAlloc(UmTypeObject *type, int nitems) {
    // basicsize + (nitems + 1) * itemsize, rounded up to a word: the extra
    // item is the zeroed sentinel some layouts need (the member table of a
    // class).
    if (nitems < 0 || type->tp_basicsize < 0 || type->tp_itemsize < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Computed in 64 bits so that the product cannot wrap before the limit is tested. With a basic
    // size of 10 and items of 1 byte, 5 items need 10 + 6 = 16 bytes; 6 items need 17, which the
    // next line rounds up to 20.
    uint64_t size = (uint64_t)type->tp_basicsize + ((uint64_t)nitems + 1) * (uint64_t)type->tp_itemsize;
    size = (size + 3) & ~(uint64_t)3;
    if (size > (uint64_t)INT_MAX) {
        UmErr_NoMemory();
        return nullptr;
    }
    UmObject *obj;
    if (UmType_IS_GC(type))
        obj = _UmObject_GC_Malloc((size_t)size);
    else
        obj = (UmObject *)UmObject_Malloc((size_t)size);
    if (obj == nullptr)
        return UmErr_NoMemory();
    // Zeroing gives slots, the dictionary pointer and the weak-reference list their "not set"
    // state, which heaptype_dealloc and the accessors of instances test for. It also makes the
    // extra item a terminator with a null name.
    memset(obj, 0, (size_t)size);
    // Instances own a reference to their class.
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE)
        Um_INCREF(type);
    // The item count goes into ob_size only for types with items. For a class being created that
    // count is its number of slots, which clear_slots and heaptype_traverse rely on.
    if (type->tp_itemsize == 0)
        UmObject_INIT(obj, type);
    else
        UmObject_INIT_VAR(obj, type, nitems);
    // Tracking waits until the type pointer and the fields are in place, because the collector may
    // visit the object from then on.
    if (UmType_IS_GC(type))
        UmObject_GC_Track(obj);
    return obj;
}

// Ignores its arguments and leaves them for tp_init to judge.
UmObject *UmType_GenericNew(UmTypeObject *type, UmObject *, UmObject *) {
    return type->tp_alloc(type, 0);
}


// ---------------------------------------------------------------------------
// The base type `object`.

namespace {

// The module a type reports: a class's "__module__" entry (when it is a
// str), else the part of a static type's name before its last dot, else
// "__builtin__". New reference, or null without an error.
UmObject *type_module_for_repr(UmTypeObject *type) {
    // For a class whose __module__ entry is missing or is not a str the result is null, and the
    // repr functions then print the bare name.
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE) {
        UmObject *mod = type->tp_dict != nullptr ? UmDict_GetItemString(type->tp_dict, "__module__")
                                                 : nullptr;
        if (mod != nullptr && UmString_Check(mod))
            return new_ref(mod);
        return nullptr;
    }
    UmObject *res;
    // A tp_name of "a.b.C" gives "a.b"; the cut is at the last dot, so a dotted package name stays
    // whole.
    const char *s = strrchr(type->tp_name, '.');
    if (s != nullptr)
        res = UmString_FromStringAndSize(type->tp_name, (int)(s - type->tp_name));
    else
        res = UmString_FromString("__builtin__");
    if (res == nullptr)
        UmErr_Clear();
    return res;
}

// The short name of a type: a class's name, else the part of tp_name after
// its last dot. New reference or null.
UmObject *type_short_name(UmTypeObject *type) {
    // For a class the stored name is used uncut, even if it contains dots; splitting applies to
    // static types, whose tp_name carries the module.
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE)
        return new_ref(((UmHeapTypeObject *)type)->ht_name);
    const char *s = strrchr(type->tp_name, '.');
    return UmString_FromString(s != nullptr ? s + 1 : type->tp_name);
}

// Null counts as built in, so a type whose module cannot be told is shown without a prefix.
// Otherwise mod must be a str.
bool is_builtin_module(UmObject *mod) {
    return mod == nullptr || strcmp(UmString_AS_STRING(mod), "__builtin__") == 0;
}

// Does nothing, but its address matters: object_new compares tp_init with it to find out whether a
// type brings an initialiser of its own.
int object_init(UmObject *, UmObject *, UmObject *) {
    return 0;
}

bool excess_args(UmObject *args, UmObject *kwds) {
    return UmTuple_GET_SIZE(args) != 0 || (kwds != nullptr && UmDict_Check(kwds) && UmDict_Size(kwds) != 0);
}

UmObject *object_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    // type_call passes the same arguments to tp_new and tp_init. They are refused only when the
    // type still has object's initialiser, since nothing would consume them; a class with its own
    // __init__ gets them through.
    if (type->tp_init == object_init && excess_args(args, kwds)) {
        UmErr_SetString(UmExc_TypeError, "default __new__ takes no parameters");
        return nullptr;
    }
    return type->tp_alloc(type, 0);
}

void object_dealloc(UmObject *self) {
    // Uses the release function of the object's actual type and not object's own, because an
    // instance of a derived type may have been allocated with a collector header.
    self->ob_type->tp_free(self);
}

UmObject *object_repr(UmObject *self) {
    UmTypeObject *type = self->ob_type;
    UmRef mod(type_module_for_repr(type));
    UmRef name(type_short_name(type));
    if (!name)
        return nullptr;
    if (!is_builtin_module(mod.get()))
        return UmString_FromFormat("<%s.%s object at %p>", UmString_AS_STRING(mod.get()),
                                   UmString_AS_STRING(name.get()), (void *)self);
    // This branch prints tp_name, which has no module part for a static type and is the class's
    // plain name otherwise.
    return UmString_FromFormat("<%s object at %p>", type->tp_name, (void *)self);
}

UmObject *object_str(UmObject *self) {
    // Goes through the type's repr slot, so a type that defines only a repr has its str follow it.
    reprfunc f = self->ob_type->tp_repr;
    if (f == nullptr)
        f = object_repr;
    return f(self);
}

long object_hash(UmObject *self) {
    // Hashes the address, which matches the default of comparing objects by identity.
    return _Um_HashPointer(self);
}

UmObject *object_get_class(UmObject *self, void *) {
    return new_ref((UmObject *)self->ob_type);
}

// Compares sizes, offsets and the collector flag, and says nothing about names or kinds of fields.
// Null equals only null, so a missing base does not match a real type.
bool same_structure(UmTypeObject *a, UmTypeObject *b) {
    return a == b || (a != nullptr && b != nullptr && a->tp_basicsize == b->tp_basicsize &&
                      a->tp_itemsize == b->tp_itemsize && a->tp_dictoffset == b->tp_dictoffset &&
                      a->tp_weaklistoffset == b->tp_weaklistoffset &&
                      (a->tp_flags & UM_TPFLAGS_HAVE_GC) == (b->tp_flags & UM_TPFLAGS_HAVE_GC));
}

// Whether a and b (with one common base) add nothing but the same optional
// dictionary and weak-reference list to it.
bool same_slots_added(UmTypeObject *a, UmTypeObject *b) {
    UmTypeObject *base = a->tp_base;
    if (base != b->tp_base)
        return false;
    if (same_structure(a, base) && same_structure(b, base))
        return true;
    // Replays the layout from the end of the base. With 4-byte words, a base of 8 bytes and both
    // types having a dictionary at 8 and a weak list at 12, size goes from 8 to 12 to 16 and
    // matches both. If the types had a slot at 8 and the dictionary at 12, the first test would
    // fail, size would stay 8 and the answer would be false.
    int size = base->tp_basicsize;
    if (a->tp_dictoffset == size && b->tp_dictoffset == size)
        size += kWord;
    if (a->tp_weaklistoffset == size && b->tp_weaklistoffset == size)
        size += kWord;
    return size == a->tp_basicsize && size == b->tp_basicsize;
}

// Whether objects laid out for oldtype may be treated as newtype; 0 with a
// TypeError when not.
int compatible_for_assignment(UmTypeObject *newtype, UmTypeObject *oldtype, const char *attr) {
    // An object that changes type is released by the functions of its new type, so both must use
    // the same ones for its memory and fields.
    if (newtype->tp_dealloc != oldtype->tp_dealloc || newtype->tp_free != oldtype->tp_free) {
        UmErr_Format(UmExc_TypeError, "%s assignment: '%s' deallocator differs from '%s'", attr,
                     oldtype->tp_name, newtype->tp_name);
        return 0;
    }
    UmTypeObject *newbase = newtype;
    UmTypeObject *oldbase = oldtype;
    // Climbs to the level that last changed the structure, so classes that add only methods do not
    // matter. Two plain classes A and B over object stop at themselves, since both add a
    // dictionary and a weak list; they share the base object and same_slots_added accepts them.
    while (newbase->tp_base != nullptr && same_structure(newbase, newbase->tp_base))
        newbase = newbase->tp_base;
    while (oldbase->tp_base != nullptr && same_structure(oldbase, oldbase->tp_base))
        oldbase = oldbase->tp_base;
    if (newbase != oldbase &&
        (newbase->tp_base != oldbase->tp_base || !same_slots_added(newbase, oldbase))) {
        UmErr_Format(UmExc_TypeError, "%s assignment: '%s' object layout differs from '%s'", attr,
                     oldtype->tp_name, newtype->tp_name);
        return 0;
    }
    return 1;
}

int object_set_class(UmObject *self, UmObject *value, void *) {
    if (value == nullptr) {
        UmErr_SetString(UmExc_TypeError, "can't delete __class__ attribute");
        return -1;
    }
    if (!UmType_Check(value)) {
        UmErr_Format(UmExc_TypeError, "__class__ must be set to new-style class, not '%s' object",
                     value->ob_type->tp_name);
        return -1;
    }
    UmTypeObject *newtype = (UmTypeObject *)value;
    UmTypeObject *oldtype = self->ob_type;
    // An instance of a class owns a reference to its type, while an instance of a static type does
    // not. Limiting the change to classes keeps the exchange of references below balanced.
    if (!(newtype->tp_flags & UM_TPFLAGS_HEAPTYPE) || !(oldtype->tp_flags & UM_TPFLAGS_HEAPTYPE)) {
        UmErr_SetString(UmExc_TypeError, "__class__ assignment: only for heap types");
        return -1;
    }
    if (!compatible_for_assignment(newtype, oldtype, "__class__"))
        return -1;
    // The new class is held and installed before the old one is released, because that release may
    // drop the last reference to the old class and run its deallocation.
    Um_INCREF(newtype);
    self->ob_type = newtype;
    Um_DECREF(oldtype);
    return 0;
}

UmObject *copy_reg_str;

UmObject *import_copy_reg() {
    if (interned(&copy_reg_str, "copy_reg") == nullptr)
        return nullptr;
    return UmImport_Import(copy_reg_str);
}

// The slot names of cls for protocol 2: its "__slotnames__" entry, else
// copy_reg._slotnames(cls); None for objects that are not types. New
// reference or null.
UmObject *slotnames(UmObject *cls) {
    if (!UmType_Check(cls))
        return new_ref(Um_None);
    // Looks in the type's own dictionary and not along the MRO: an entry stored on a base would
    // lack the slots that this class adds.
    UmObject *dict = ((UmTypeObject *)cls)->tp_dict;
    UmObject *names = dict != nullptr ? UmDict_GetItemString(dict, "__slotnames__") : nullptr;
    if (names != nullptr)
        return new_ref(names);
    UmRef copy_reg(import_copy_reg());
    if (!copy_reg)
        return nullptr;
    UmRef res(UmObject_CallMethod(copy_reg.get(), "_slotnames", "O", cls));
    if (!res)
        return nullptr;
    // reduce_2 walks the result with the list macros, so any other kind of object has to be
    // refused here.
    if (res.get() != Um_None && !UmList_Check(res.get())) {
        UmErr_SetString(UmExc_TypeError, "copy_reg._slotnames didn't return a list or None");
        return nullptr;
    }
    return res.release();
}

UmObject *call_attr_noargs(UmObject *obj, const char *name, bool *found) {
    UmRef meth(UmObject_GetAttrString(obj, name));
    // found separates two null results. False means the attribute could not be read and the error
    // was cleared, so the caller can use a default; true with null means the call failed and its
    // error is still set.
    if (!meth) {
        UmErr_Clear();
        *found = false;
        return nullptr;
    }
    *found = true;
    return call_noargs(meth.get());
}

// Whether the type defines, or inherits from a class other than object,
// the special method `name`.
bool gives_own(UmTypeObject *type, const char *name) {
    UmRef key(UmString_InternFromString(name));
    if (!key) {
        UmErr_Clear();
        return false;
    }
    UmObject *found = _UmType_Lookup(type, key.get());
    // Compares by identity with object's own entry. If object has no such method at all, whatever
    // the lookup found counts as the type's own.
    return found != nullptr && found != UmDict_GetItem(UmBaseObject_Type.tp_dict, key.get());
}

// The protocol-2 reduction carries what __getnewargs__, __dict__, the slots
// and the list or dict items hold; a type that keeps more in fields of its
// own record would come back without it. Classes add nothing to a record but
// slots, a dict and a weak-reference list, so the question is asked of the
// nearest static type: does its layout add fields (or items) to that of
// object (of list or dict for their subtypes, whose items travel
// separately), a dict and a weak-reference list apart? Such objects are
// refused as protocols 0 and 1 refuse them, unless their class says how to
// rebuild them. Returns 0, or -1 with TypeError.
int refuse_hidden_state(UmObject *obj) {
    UmTypeObject *base = Um_TYPE(obj);
    // Climbs past classes to the nearest static type, the last one whose record may contain fields
    // that scripts cannot see.
    while (base->tp_base != nullptr && (base->tp_flags & UM_TPFLAGS_HEAPTYPE))
        base = base->tp_base;
    UmTypeObject *root = UmType_IsSubtype(base, &UmList_Type)   ? &UmList_Type
                         : UmType_IsSubtype(base, &UmDict_Type) ? &UmDict_Type
                                                                : &UmBaseObject_Type;
    // A subclass of list arrives here with list as base and as root, and list is its own layout
    // level, so nothing is hidden. A static type that adds fields directly to object is its own
    // layout level while the root is object, so the test fails.
    if (umtype::layout_base(base) == root)
        return 0;
    UmTypeObject *type = Um_TYPE(obj);
    // Asked of the object's own type and not of the static base, so a class can make its instances
    // picklable by defining one of these methods.
    if (gives_own(type, "__getnewargs__") || gives_own(type, "__getstate__") ||
        gives_own(type, "__reduce__"))
        return 0;
    const char *name = strrchr(base->tp_name, '.');
    UmErr_Format(UmExc_TypeError, "can't pickle %s objects", name != nullptr ? name + 1 : base->tp_name);
    return -1;
}

// The protocol-2 reduction: (copy_reg.__newobj__, (cls,) + newargs, state,
// list items, dict items).
UmObject *reduce_2(UmObject *obj) {
    if (refuse_hidden_state(obj) < 0)
        return nullptr;
    // Reads __class__ as an attribute, so an object that presents another class through it is
    // reduced as an instance of that class.
    UmRef cls(UmObject_GetAttrString(obj, "__class__"));
    if (!cls)
        return nullptr;

    bool found;
    UmRef args(call_attr_noargs(obj, "__getnewargs__", &found));
    if (found) {
        if (!args)
            return nullptr;
        if (!UmTuple_Check(args.get())) {
            UmErr_SetString(UmExc_TypeError, "__getnewargs__ should return a tuple");
            return nullptr;
        }
    } else {
        args.reset(UmTuple_New(0));
        if (!args)
            return nullptr;
    }

    UmRef state(call_attr_noargs(obj, "__getstate__", &found));
    // A __getstate__ method replaces the default state entirely: neither __dict__ nor the slots
    // are looked at in that case.
    if (found) {
        if (!state)
            return nullptr;
    } else {
        state.reset(UmObject_GetAttrString(obj, "__dict__"));
        if (!state) {
            UmErr_Clear();
            state.reset(new_ref(Um_None));
        }
        UmRef names(slotnames(cls.get()));
        if (!names)
            return nullptr;
        if (names.get() != Um_None) {
            UmRef slots(UmDict_New());
            if (!slots)
                return nullptr;
            int stored = 0;
            // The size is read afresh in each round because fetching an attribute may run script
            // code that changes the list.
            for (int i = 0; i < UmList_GET_SIZE(names.get()); i++) {
                UmObject *name = UmList_GET_ITEM(names.get(), i);
                UmRef value(UmObject_GetAttr(obj, name));
                // A slot that was never assigned raises an error when read. It is left out of the
                // state, so it is unset again after the object is rebuilt.
                if (!value) {
                    UmErr_Clear();
                    continue;
                }
                if (UmDict_SetItem(slots.get(), name, value.get()) < 0)
                    return nullptr;
                stored++;
            }
            if (stored > 0) {
                // With slot values the state becomes a pair of the dictionary, or None, and the
                // slot dictionary. The N format takes over the reference given up by
                // state.release(), while O adds one for the slots. When no slot held a value the
                // state stays a plain dictionary or None.
                state.reset(Um_BuildValue("(NO)", state.release(), slots.get()));
                if (!state)
                    return nullptr;
            }
        }
    }

    // Items are handed out as iterators, to be drawn by whoever consumes the reduction; objects
    // that are not lists or dictionaries have None in these places.
    UmRef listitems(UmList_Check(obj) ? UmObject_GetIter(obj) : new_ref(Um_None));
    if (!listitems)
        return nullptr;
    UmRef dictitems(UmDict_Check(obj) ? UmObject_CallMethod(obj, "iteritems", "") : new_ref(Um_None));
    if (!dictitems)
        return nullptr;

    UmRef copy_reg(import_copy_reg());
    if (!copy_reg)
        return nullptr;
    UmRef newobj(UmObject_GetAttrString(copy_reg.get(), "__newobj__"));
    if (!newobj)
        return nullptr;

    int n = UmTuple_GET_SIZE(args.get());
    // The class takes place 0 and the arguments move up by one: for (x, y) the tuple is (cls, x,
    // y).
    UmRef args2(UmTuple_New(n + 1));
    if (!args2)
        return nullptr;
    UmTuple_SET_ITEM(args2.get(), 0, new_ref(cls.get()));
    for (int i = 0; i < n; i++)
        UmTuple_SET_ITEM(args2.get(), i + 1, new_ref(UmTuple_GET_ITEM(args.get(), i)));

    return UmTuple_Pack(5, newobj.get(), args2.get(), state.get(), listitems.get(), dictitems.get());
}

UmObject *common_reduce(UmObject *self, int proto) {
    // Protocols below 2 are worked out by copy_reg._reduce_ex, which receives the protocol number.
    if (proto >= 2)
        return reduce_2(self);
    UmRef copy_reg(import_copy_reg());
    if (!copy_reg)
        return nullptr;
    return UmObject_CallMethod(copy_reg.get(), "_reduce_ex", "(Oi)", self, proto);
}

UmObject *object_reduce_ex(UmObject *self, UmObject *args) {
    int proto = 0;
    if (!UmArg_ParseTuple(args, "|i:__reduce_ex__", &proto))
        return nullptr;
    UmRef reduce(UmObject_GetAttrString(self, "__reduce__"));
    if (!reduce) {
        UmErr_Clear();
    } else {
        UmRef cls(UmObject_GetAttrString(self, "__class__"));
        if (!cls)
            return nullptr;
        UmRef clsreduce(UmObject_GetAttrString(cls.get(), "__reduce__"));
        if (!clsreduce)
            return nullptr;
        // An override is recognised by identity: unless the class yields the very object stored in
        // object's dictionary, its __reduce__ is taken to be its own.
        UmObject *objreduce = UmDict_GetItemString(UmBaseObject_Type.tp_dict, "__reduce__");
        // The override is called without the protocol number. Otherwise control falls through to
        // the default reduction, which does get it.
        if (clsreduce.get() != objreduce)
            return call_noargs(reduce.get());
    }
    return common_reduce(self, proto);
}

// object.__reduce__ goes straight to the default reduction: an overriding
// __reduce__ that calls it must not be called back.
UmObject *object_reduce(UmObject *self, UmObject *args) {
    // Called without an argument the protocol is 0, which leads to copy_reg._reduce_ex and not to
    // reduce_2.
    int proto = 0;
    if (!UmArg_ParseTuple(args, "|i:__reduce__", &proto))
        return nullptr;
    return common_reduce(self, proto);
}

// Both entries take an argument tuple because the protocol number is optional.
UmMethodDef object_methods[] = {
    {"__reduce_ex__", object_reduce_ex, METH_VARARGS, "helper for pickle"},
    {"__reduce__", object_reduce, METH_VARARGS, "helper for pickle"},
    {nullptr, nullptr, 0, nullptr},
};

UmGetSetDef object_getsets[] = {
    {"__class__", object_get_class, object_set_class, "the object's class", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The root of the type system: tp_base is left null, and ready_steps keeps it so for this type
// alone. Its release function is the plain one, so a collected type below it must switch to
// UmObject_GC_Del, which inherit_slots or type_new arranges. Its initialiser is the one object_new
// tests for.
UmTypeObject UmBaseObject_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "object",
    .tp_basicsize = sizeof(UmObject),
    .tp_itemsize = 0,
    .tp_dealloc = object_dealloc,
    .tp_repr = object_repr,
    .tp_hash = object_hash,
    .tp_str = object_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "The most base type",
    .tp_methods = object_methods,
    .tp_getset = object_getsets,
    .tp_init = object_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = object_new,
    .tp_free = UmObject_Free,
};


// ---------------------------------------------------------------------------
// The type `type`.

namespace {

UmObject *type_call(UmObject *self, UmObject *args, UmObject *kwds) {
    UmTypeObject *type = (UmTypeObject *)self;
    // A null tp_new marks a type that scripts cannot instantiate, such as a static type directly
    // under object that does not say how to create itself.
    if (type->tp_new == nullptr) {
        UmErr_Format(UmExc_TypeError, "cannot create '%.100s' instances", type->tp_name);
        return nullptr;
    }
    UmObject *obj = type->tp_new(type, args, kwds);
    if (obj == nullptr)
        return nullptr;
    // type(x) is not initialised.
    if (type == &UmType_Type && UmTuple_Check(args) && UmTuple_GET_SIZE(args) == 1 &&
        (kwds == nullptr || (UmDict_Check(kwds) && UmDict_Size(kwds) == 0)))
        return obj;
    // __new__ may return an object of another type: it is not initialised.
    if (!UmType_IsSubtype(obj->ob_type, type))
        return obj;
    // The initialiser comes from the object that was actually made, since __new__ may return an
    // instance of a subclass.
    type = obj->ob_type;
    if ((type->tp_flags & UM_TPFLAGS_HAVE_CLASS) && type->tp_init != nullptr &&
        type->tp_init(obj, args, kwds) < 0) {
        // A failed initialiser discards the new object, so the caller sees either an initialised
        // object or null with the error set.
        Um_DECREF(obj);
        return nullptr;
    }
    return obj;
}

// The name of an attribute access as a str (borrowed); null with a
// TypeError for anything but a str or unicode.
UmObject *attribute_name(UmObject *name) {
    if (UmString_Check(name))
        return name;
    if (UmUnicode_Check(name))
        return _UmUnicode_AsDefaultEncodedString(name, nullptr);
    UmErr_SetString(UmExc_TypeError, "attribute name must be string");
    return nullptr;
}

UmObject *type_getattro(UmObject *self, UmObject *name) {
    UmTypeObject *type = (UmTypeObject *)self;
    UmTypeObject *metatype = type->ob_type;
    // From here on name is a str, which both the lookups and the error message below depend on.
    name = attribute_name(name);
    if (name == nullptr)
        return nullptr;
    if (type->tp_dict == nullptr && UmType_Ready(type) < 0)
        return nullptr;

    // A data descriptor of the metatype wins.
    UmRef meta_attribute = UmRef::borrow(_UmType_Lookup(metatype, name));
    // Kept for later: a metatype attribute that is not a data descriptor has lower priority than
    // the type's own attributes and is used only when those have no match.
    descrgetfunc meta_get = nullptr;
    if (meta_attribute) {
        meta_get = meta_attribute->ob_type->tp_descr_get;
        // Having both a getter and a setter makes it a data descriptor. This is why T.__bases__
        // reaches the accessor of type even if a class body defines an entry with that name.
        if (meta_get != nullptr && meta_attribute->ob_type->tp_descr_set != nullptr)
            return meta_get(meta_attribute.get(), self, (UmObject *)metatype);
    }

    // Then the type's own MRO, descriptors bound with no instance.
    UmObject *attribute = _UmType_Lookup(type, name);
    if (attribute != nullptr) {
        // The lookup result is borrowed from a dictionary, and the getter may run code that
        // removes it from there, so a reference is held during the call.
        UmRef hold = UmRef::borrow(attribute);
        descrgetfunc local_get = attribute->ob_type->tp_descr_get;
        if (local_get != nullptr)
            return local_get(attribute, nullptr, self);
        // Not a descriptor: the held reference becomes the caller's.
        return hold.release();
    }

    // T.mro arrives here when neither T nor its bases define that name: type's method is bound
    // with T as its self.
    if (meta_get != nullptr)
        return meta_get(meta_attribute.get(), self, (UmObject *)metatype);
    if (meta_attribute)
        return meta_attribute.release();

    UmErr_Format(UmExc_AttributeError, "type object '%.50s' has no attribute '%.400s'", type->tp_name,
                 UmString_AS_STRING(name));
    return nullptr;
}

int type_setattro(UmObject *self, UmObject *name, UmObject *value) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!(type->tp_flags & UM_TPFLAGS_HEAPTYPE)) {
        UmErr_Format(UmExc_TypeError, "can't set attributes of built-in/extension type '%s'",
                     type->tp_name);
        return -1;
    }
    // The dictionary is changed first, because the slots are then recomputed from what a lookup
    // finds. After C.__add__ = f the entry is in place before the refresh settles the addition
    // slot of C and of the subclasses that inherit the name. Deletions, with a null value, take
    // the same path.
    if (UmObject_GenericSetAttr(self, name, value) < 0)
        return -1;
    // The slots are matched by the interned name (names written through
    // the attribute protocol come interned; a direct __setattr__ call may
    // pass any str or a unicode).
    UmObject *key = UmUnicode_Check(name) ? _UmUnicode_AsDefaultEncodedString(name, nullptr) : name;
    // The attribute has been stored by this point, so a key that cannot be turned into a str ends
    // the call with success and no slot is touched.
    if (key == nullptr || !UmString_Check(key)) {
        UmErr_Clear();
        return 0;
    }
    // A str of a subtype is copied into an exact str before interning. Either way k is a reference
    // of its own, since UmString_InternInPlace may replace the object it points to.
    UmObject *k = UmString_CheckExact(key)
                      ? new_ref(key)
                      : UmString_FromStringAndSize(UmString_AS_STRING(key), UmString_GET_SIZE(key));
    if (k == nullptr)
        return -1;
    UmString_InternInPlace(&k);
    UmRef interned_key(k);
    return refresh_slots_named(type, interned_key.get());
}

UmObject *type_repr(UmObject *self) {
    UmTypeObject *type = (UmTypeObject *)self;
    UmRef mod(type_module_for_repr(type));
    UmRef name(type_short_name(type));
    if (!name)
        return nullptr;
    // Gives "<class 'm.C'>" for a class in module m and "<type 'int'>" for a built-in static type.
    const char *kind = (type->tp_flags & UM_TPFLAGS_HEAPTYPE) ? "class" : "type";
    if (!is_builtin_module(mod.get()))
        return UmString_FromFormat("<%s '%s.%s'>", kind, UmString_AS_STRING(mod.get()),
                                   UmString_AS_STRING(name.get()));
    return UmString_FromFormat("<%s '%s'>", kind, type->tp_name);
}

int type_compare(UmObject *v, UmObject *w) {
    // Orders types by address. The addresses are compared and not subtracted, because a difference
    // might not fit the int result.
    uintptr_t a = (uintptr_t)v, b = (uintptr_t)w;
    return a < b ? -1 : (a > b ? 1 : 0);
}

long type_hash(UmObject *self) {
    // Hashes the same address that type_compare goes by, so types that compare equal also hash
    // equal.
    return _Um_HashPointer(self);
}

UmObject *type_get_name(UmObject *self, void *) {
    return type_short_name((UmTypeObject *)self);
}

// Refuses changes to a static type and deletions.
int check_set_special_type_attr(UmTypeObject *type, UmObject *value, const char *name) {
    // Returns 1 when the change may go on and 0 with a TypeError otherwise, unlike the
    // neighbouring functions, where -1 means failure. A setter receives a null value when the
    // attribute is being deleted.
    if (!(type->tp_flags & UM_TPFLAGS_HEAPTYPE)) {
        UmErr_Format(UmExc_TypeError, "can't set %s.%s", type->tp_name, name);
        return 0;
    }
    if (value == nullptr) {
        UmErr_Format(UmExc_TypeError, "can't delete %s.%s", type->tp_name, name);
        return 0;
    }
    return 1;
}

int type_set_name(UmObject *self, UmObject *value, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__name__"))
        return -1;
    if (!UmString_Check(value)) {
        UmErr_Format(UmExc_TypeError, "can only assign string to %s.__name__, not '%s'", type->tp_name,
                     value->ob_type->tp_name);
        return -1;
    }
    // tp_name is read as a C string and would end at an embedded null, so it would no longer agree
    // with the __name__ that scripts see.
    if (strlen(UmString_AS_STRING(value)) != (size_t)UmString_GET_SIZE(value)) {
        UmErr_SetString(UmExc_ValueError, "__name__ must not contain null bytes");
        return -1;
    }
    UmHeapTypeObject *et = (UmHeapTypeObject *)type;
    UmObject *old = et->ht_name;
    // tp_name points into the characters of the str held by ht_name. Both change together, and the
    // old str is released last, when nothing here points into it any more.
    et->ht_name = new_ref(value);
    type->tp_name = UmString_AS_STRING(value);
    Um_DECREF(old);
    return 0;
}

UmObject *type_get_module(UmObject *self, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE) {
        // Returns whatever object the entry holds, whereas type_module_for_repr accepts only a
        // str.
        UmObject *mod = type->tp_dict != nullptr ? UmDict_GetItemString(type->tp_dict, "__module__")
                                                 : nullptr;
        if (mod == nullptr) {
            UmErr_SetString(UmExc_AttributeError, "__module__");
            return nullptr;
        }
        return new_ref(mod);
    }
    const char *s = strrchr(type->tp_name, '.');
    if (s != nullptr)
        return UmString_FromStringAndSize(type->tp_name, (int)(s - type->tp_name));
    return UmString_FromString("__builtin__");
}

int type_set_module(UmObject *self, UmObject *value, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__module__"))
        return -1;
    // Stored directly in the class dictionary, where type_get_module and the repr functions look
    // it up.
    return UmDict_SetItemString(type->tp_dict, "__module__", value);
}

UmObject *type_get_bases(UmObject *self, void *) {
    UmObject *bases = ((UmTypeObject *)self)->tp_bases;
    return new_ref(bases != nullptr ? bases : Um_None);
}

int type_set_bases(UmObject *self, UmObject *value, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__bases__"))
        return -1;
    // New orders for the type and its subclasses: what lookups along
    // classes found may change.
    _UmDict_AdvanceClassEpoch();
    if (!UmTuple_Check(value)) {
        UmErr_Format(UmExc_TypeError, "can only assign tuple to %s.__bases__, not %s", type->tp_name,
                     value->ob_type->tp_name);
        return -1;
    }
    if (UmTuple_GET_SIZE(value) == 0) {
        UmErr_Format(UmExc_TypeError, "can only assign non-empty tuple to %s.__bases__, not ()",
                     type->tp_name);
        return -1;
    }
    // Every entry is checked before anything is changed, so a bad tuple leaves the type as it was.
    for (int i = 0; i < UmTuple_GET_SIZE(value); i++) {
        UmObject *ob = UmTuple_GET_ITEM(value, i);
        if (!is_classic_class(ob) && !UmType_Check(ob)) {
            UmErr_Format(UmExc_TypeError, "%s.__bases__ must be tuple of old- or new-style classes, not '%s'",
                         type->tp_name, ob->ob_type->tp_name);
            return -1;
        }
        // A type counts as a subtype of itself, so this also refuses a class that lists itself
        // among its bases.
        if (UmType_Check(ob) && UmType_IsSubtype((UmTypeObject *)ob, type)) {
            UmErr_SetString(UmExc_TypeError, "a __bases__ item causes an inheritance cycle");
            return -1;
        }
    }
    UmTypeObject *new_base = select_base(value);
    if (new_base == nullptr)
        return -1;
    // Existing instances keep their records, so the new base must have the same structure and
    // release functions as the present one.
    if (!compatible_for_assignment(type->tp_base, new_base, "__bases__"))
        return -1;

    // The old values stay in locals with their references until the change is either committed or
    // taken back.
    UmObject *old_bases = type->tp_bases;
    UmTypeObject *old_base = type->tp_base;
    UmObject *old_mro = type->tp_mro;
    type->tp_bases = new_ref(value);
    Um_INCREF(new_base);
    type->tp_base = new_base;

    UmRef undo(UmList_New(0));
    UmObject *new_mro = undo ? compute_mro(type) : nullptr;
    if (new_mro != nullptr) {
        // Installed before the subclasses are recomputed, since their orders are merged from this
        // one.
        type->tp_mro = new_mro;
        if (recompute_subclass_mros(type, undo.get()) == 0) {
            // Committed: move the type between the subclass lists.
            int r = 0;
            if (old_bases != nullptr) {
                for (int i = UmTuple_GET_SIZE(old_bases) - 1; i >= 0; i--) {
                    UmObject *b = UmTuple_GET_ITEM(old_bases, i);
                    if (UmType_Check(b))
                        remove_subclass((UmTypeObject *)b, type);
                }
            }
            for (int i = UmTuple_GET_SIZE(value) - 1; i >= 0; i--) {
                UmObject *b = UmTuple_GET_ITEM(value, i);
                // A failure is remembered in r while the loop continues. The new bases stay in
                // force, and the caller still gets -1 at the end.
                if (UmType_Check(b) && add_subclass((UmTypeObject *)b, type) < 0)
                    r = -1;
            }
            UmObject *etype, *evalue, *etb;
            // An error left by add_subclass is set aside so that the slot refresh starts with none
            // pending, and is put back afterwards.
            UmErr_Fetch(&etype, &evalue, &etb);
            refresh_all_slots(type);
            UmErr_Restore(etype, evalue, etb);
            // The old references are dropped only now, once the lists and slots no longer need the
            // old bases.
            Um_XDECREF(old_bases);
            Um_XDECREF(old_base);
            Um_XDECREF(old_mro);
            return r;
        }
        undo_subclass_mros(undo.get());
    }
    // Failed: everything goes back as it was.
    Um_DECREF(type->tp_bases);
    Um_DECREF(type->tp_base);
    // If computing the order failed, tp_mro still holds the old tuple, whose reference must not be
    // dropped; otherwise it holds a new one, which is released here.
    if (type->tp_mro != old_mro)
        Um_XDECREF(type->tp_mro);
    type->tp_bases = old_bases;
    type->tp_base = old_base;
    type->tp_mro = old_mro;
    return -1;
}

UmObject *type_get_dict(UmObject *self, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    if (type->tp_dict == nullptr)
        return new_ref(Um_None);
    // A read-only proxy: changes have to go through attribute assignment, where type_setattro also
    // updates the slots.
    return UmDictProxy_New(type->tp_dict);
}

UmObject *type_get_doc(UmObject *self, void *) {
    UmTypeObject *type = (UmTypeObject *)self;
    // A static type answers from its C string. A class goes on to its dictionary, where __doc__
    // may have been set to something other than a str.
    if (!(type->tp_flags & UM_TPFLAGS_HEAPTYPE) && type->tp_doc != nullptr)
        return UmString_FromString(type->tp_doc);
    UmObject *result = type->tp_dict != nullptr ? UmDict_GetItemString(type->tp_dict, "__doc__") : nullptr;
    if (result == nullptr)
        return new_ref(Um_None);
    descrgetfunc f = result->ob_type->tp_descr_get;
    if (f != nullptr) {
        // The entry may be a descriptor, which is bound with no instance. It is held during the
        // call because the getter may change the dictionary it came from.
        UmRef hold = UmRef::borrow(result);
        return f(result, nullptr, self);
    }
    return new_ref(result);
}

UmObject *type_subclasses(UmObject *self, UmObject *) {
    return live_subclasses((UmTypeObject *)self);
}

void type_dealloc(UmObject *self) {
    // Only classes get here: static types are never released.
    UmTypeObject *type = (UmTypeObject *)self;
    UmHeapTypeObject *et = (UmHeapTypeObject *)self;
    // Taken off the collector's list first, so that a collection started by the releases below
    // does not visit a half-released type.
    UmObject_GC_UnTrack(type);
    // Weak references are cleared while the type's fields are still intact, because their
    // callbacks can run code.
    if (type->tp_weaklist != nullptr)
        UmObject_ClearWeakRefs(self);
    Um_XDECREF(type->tp_base);
    Um_XDECREF(type->tp_dict);
    Um_XDECREF(type->tp_bases);
    Um_XDECREF(type->tp_mro);
    Um_XDECREF(type->tp_cache);
    Um_XDECREF(type->tp_subclasses);
    // The text is the copy type_new made with UmObject_Malloc, so it is released by the matching
    // function.
    if (type->tp_doc != nullptr)
        UmObject_Free((void *)type->tp_doc);
    Um_XDECREF(et->ht_name);
    Um_XDECREF(et->ht_slots);
    type->ob_type->tp_free(self);
}

int type_traverse(UmObject *self, visitproc visit, void *arg) {
    UmTypeObject *type = (UmTypeObject *)self;
    // The subclass list is not visited: its entries are weak references and so own no class.
    Um_VISIT(type->tp_dict);
    Um_VISIT(type->tp_cache);
    Um_VISIT(type->tp_mro);
    Um_VISIT(type->tp_bases);
    Um_VISIT(type->tp_base);
    return 0;
}

int type_clear(UmObject *self) {
    // The MRO tuple holds the type itself: dropping it breaks the cycle.
    UmTypeObject *type = (UmTypeObject *)self;
    // The other references stay until type_dealloc, so the type keeps its dictionary and bases
    // while the rest of the cycle is taken apart. Lookups on a type without an order find nothing.
    Um_CLEAR(type->tp_mro);
    return 0;
}

int type_is_gc(UmObject *self) {
    // All types share the flags of UmType_Type, which say "collected", but static types are not
    // allocated by the collector and have no header. The question is therefore settled for each
    // type object by its own flag.
    return (((UmTypeObject *)self)->tp_flags & UM_TPFLAGS_HEAPTYPE) != 0;
}

// Read straight from the type record and marked read-only, since instances already laid out depend
// on the sizes and offsets.
UmMemberDef type_members[] = {
    {"__basicsize__", T_INT, UM_MEMBER_OFFSET(UmTypeObject, tp_basicsize), READONLY, nullptr},
    {"__itemsize__", T_INT, UM_MEMBER_OFFSET(UmTypeObject, tp_itemsize), READONLY, nullptr},
    {"__flags__", T_LONG, UM_MEMBER_OFFSET(UmTypeObject, tp_flags), READONLY, nullptr},
    {"__weakrefoffset__", T_LONG, UM_MEMBER_OFFSET(UmTypeObject, tp_weaklistoffset), READONLY, nullptr},
    {"__base__", T_OBJECT, UM_MEMBER_OFFSET(UmTypeObject, tp_base), READONLY, nullptr},
    {"__dictoffset__", T_LONG, UM_MEMBER_OFFSET(UmTypeObject, tp_dictoffset), READONLY, nullptr},
    {"__mro__", T_OBJECT, UM_MEMBER_OFFSET(UmTypeObject, tp_mro), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Entries with a null setter cannot be assigned through the accessor; the writable three go
// through check_set_special_type_attr, which turns away static types and deletions.
UmGetSetDef type_getsets[] = {
    {"__name__", type_get_name, type_set_name, nullptr, nullptr},
    {"__bases__", type_get_bases, type_set_bases, nullptr, nullptr},
    {"__module__", type_get_module, type_set_module, nullptr, nullptr},
    {"__dict__", type_get_dict, nullptr, nullptr, nullptr},
    {"__doc__", type_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The "mro" entry is also what compute_mro finds for a metatype that does not override it, so such
// a metatype gets the default order.
UmMethodDef type_methods[] = {
    {"mro", type_mro, METH_NOARGS, "mro() -> list\nreturn a type's method resolution order"},
    {"__subclasses__", type_subclasses, METH_NOARGS, "__subclasses__() -> list of immediate subclasses"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// type is its own type. The item size makes room behind a class record for its table of slot
// members, and the extra zeroed item from UmType_GenericAlloc ends that table for add_members.
// tp_dictoffset names tp_dict, which makes the generic attribute setter write into the class's
// namespace. tp_is_gc is needed because the collector flag here does not hold for static types.
UmTypeObject UmType_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "type",
    .tp_basicsize = sizeof(UmHeapTypeObject),
    .tp_itemsize = sizeof(UmMemberDef),
    .tp_dealloc = type_dealloc,
    .tp_compare = type_compare,
    .tp_repr = type_repr,
    .tp_hash = type_hash,
    .tp_call = type_call,
    .tp_getattro = type_getattro,
    .tp_setattro = type_setattro,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "type(object) -> the object's type\ntype(name, bases, dict) -> a new type",
    .tp_traverse = type_traverse,
    .tp_clear = type_clear,
    .tp_weaklistoffset = offsetof(UmTypeObject, tp_weaklist),
    .tp_methods = type_methods,
    .tp_members = type_members,
    .tp_getset = type_getsets,
    .tp_dictoffset = offsetof(UmTypeObject, tp_dict),
    .tp_new = type_new,
    .tp_free = UmObject_GC_Del,
    .tp_is_gc = type_is_gc,
};

