// set and frozenset: a dict whose keys are the elements (every value is
// True), with the set algebra, subset comparisons and the frozenset hash.
#define UM_SOURCE_FILE "Objects/setobject"
#include "Umbrix.h"
#include "umref.hpp"

#include <stdint.h>

namespace {

// Implements both set types on top of a dict held in se_data, so membership, uniqueness and
// iteration are the dict's. Operators pass through templates that insist on sets and then call the
// same functions as the named methods, which also accept other iterables. Operations that build a
// result start from make_new_set with the left operand's type; updating ones change the dict in
// place or swap in a new one. Since a mutable set cannot be hashed, lookups and removals wrap its
// dict in a temporary frozenset. Keys met while walking a dict are borrowed, so they are held
// whenever code that could drop them may run.
inline UmSetObject *S(UmObject *o) { return (UmSetObject *)o; }
inline UmObject *data_of(UmObject *o) { return S(o)->se_data; }

// Covers subclasses of set but not frozensets, whose own hash lets them be looked up directly.
inline bool is_mutable_set(UmObject *o) {
    return o->ob_type == &UmSet_Type || UmType_IsSubtype(o->ob_type, &UmSet_Type);
}

UmObject *set_update(UmObject *so, UmObject *other);

// A new set of the given type, filled from iterable when one is given.
UmObject *make_new_set(UmTypeObject *type, UmObject *iterable) {
    // The dict is made first so that the object never exists without one. From the moment the
    // three fields are set, dropping the reference to so releases the dict as well, which is what
    // the failure path of set_update relies on.
    UmObject *data = UmDict_New();
    if (data == nullptr)
        return nullptr;
    UmSetObject *so = (UmSetObject *)type->tp_alloc(type, 0);
    if (so == nullptr) {
        Um_DECREF(data);
        return nullptr;
    }
    so->se_data = data;
    // -1 means that no hash has been computed yet; frozenset_hash never stores it as a result.
    so->se_hash = -1;
    so->se_weakreflist = nullptr;
    if (iterable != nullptr) {
        UmObject *tmp = set_update((UmObject *)so, iterable);
        if (tmp == nullptr) {
            Um_DECREF(so);
            return nullptr;
        }
        Um_DECREF(tmp);
    }
    return (UmObject *)so;
}

// A temporary frozenset over d, so that a mutable set can be looked up
// among frozenset elements with the same contents.
UmObject *frozenset_dict_wrapper(UmObject *d) {
    UmObject *w = make_new_set(&UmFrozenSet_Type, nullptr);
    if (w == nullptr)
        return nullptr;
    // The empty dict that make_new_set supplied is swapped for d, with a reference of its own. The
    // contents are shared, not copied, so wrapping costs the same for a large set as for a small
    // one.
    Um_DECREF(S(w)->se_data);
    Um_INCREF(d);
    S(w)->se_data = d;
    return w;
}

// The dict standing for the other operand: a set's elements or a dict
// itself; null for any other iterable.
inline UmObject *operand_dict(UmObject *other) {
    // The result is borrowed. Callers that go on to run element code take their own reference to
    // it first.
    if (UmAnySet_Check(other))
        return data_of(other);
    if (UmDict_Check(other))
        return other;
    return nullptr;
}

// Sets to True in the dict tgt each key of the dict from whose presence in
// the dict against is wanted. 0, or -1 with the error set.
int add_keys_where(UmObject *tgt, UmObject *from, UmObject *against, bool wanted) {
    int pos = 0;
    UmObject *key;
    while (UmDict_Next(from, &pos, &key, nullptr)) {
        // UmDict_Contains and UmDict_SetItem may run the hash and comparison code of the elements,
        // which could remove this key from the dict being walked.
        UmRef k = UmRef::borrow(key);
        int c = UmDict_Contains(against, k.get());
        if (c < 0)
            return -1;
        // With wanted true this yields the keys common to both dicts, with false those of from
        // that against lacks. For from {1, 2} and against {2, 3}, true adds 2 and false adds 1.
        if ((c != 0) == wanted && UmDict_SetItem(tgt, k.get(), Um_True) == -1)
            return -1;
    }
    return 0;
}

UmObject *set_update(UmObject *so, UmObject *other) {
    if (UmAnySet_Check(other)) {
        // Another set's dict already has True for its values, so it can be merged whole instead of
        // going through an iterator. A plain dict takes the loop below, which adds its keys.
        if (UmDict_Merge(data_of(so), data_of(other), 1) == -1)
            return nullptr;
        Um_RETURN_NONE;
    }
    UmRef it(UmObject_GetIter(other));
    if (!it)
        return nullptr;
    UmObject *data = data_of(so);
    for (;;) {
        UmRef item(UmIter_Next(it.get()));
        if (!item)
            break;
        if (UmDict_SetItem(data, item.get(), Um_True) == -1)
            return nullptr;
    }
    // UmIter_Next gives null both at the end and on failure; only the error indicator tells them
    // apart. Elements added before a failure stay in the set.
    if (UmErr_Occurred())
        return nullptr;
    Um_RETURN_NONE;
}

void set_dealloc(UmObject *so) {
    // Weak references are cleared while the object is still whole, before its dict and then its
    // memory are given up.
    if (S(so)->se_weakreflist != nullptr)
        UmObject_ClearWeakRefs(so);
    Um_XDECREF(S(so)->se_data);
    so->ob_type->tp_free(so);
}

int set_len(UmObject *so) { return UmDict_Size(data_of(so)); }

int set_contains(UmObject *so, UmObject *key) {
    int result = UmDict_Contains(data_of(so), key);
    // An unhashable set as key makes the first lookup fail. The error is dropped and the lookup
    // repeated with a frozenset over the same dict, so set([1]) is found among elements that
    // include frozenset([1]). A failure with a key that is no set is passed on as it is.
    if (result == -1 && UmAnySet_Check(key)) {
        UmErr_Clear();
        UmRef tmp(frozenset_dict_wrapper(data_of(key)));
        if (!tmp)
            return -1;
        result = UmDict_Contains(data_of(so), tmp.get());
    }
    return result;
}

UmObject *set_direct_contains(UmObject *so, UmObject *key) {
    int result = set_contains(so, key);
    if (result == -1)
        return nullptr;
    return UmBool_FromLong(result);
}

UmObject *set_iter(UmObject *so) { return UmObject_GetIter(data_of(so)); }

UmObject *set_copy(UmObject *so, UmObject *) { return make_new_set(so->ob_type, so); }

UmObject *frozenset_copy(UmObject *so, UmObject *) {
    // An exact frozenset cannot change, so the copy is the object itself with one more reference.
    // Instances of subclasses get a real copy of their own type.
    if (UmFrozenSet_CheckExact(so)) {
        Um_INCREF(so);
        return so;
    }
    return set_copy(so, nullptr);
}

UmObject *set_union(UmObject *so, UmObject *other) {
    // Works on a copy of so, which keeps its type, and leaves so untouched. The None that
    // set_update returns serves only as a success flag and is dropped by rv.
    UmRef result(make_new_set(so->ob_type, so));
    if (!result)
        return nullptr;
    UmRef rv(set_update(result.get(), other));
    if (!rv)
        return nullptr;
    return result.release();
}

UmObject *set_update_meth(UmObject *so, UmObject *other) { return set_update(so, other); }

UmObject *set_intersection(UmObject *so, UmObject *other) {
    UmRef result(make_new_set(so->ob_type, nullptr));
    if (!result)
        return nullptr;
    UmObject *tgtdata = data_of(result.get());
    UmObject *selfdata = data_of(so);
    UmObject *probe = selfdata;  // membership is tested here
    UmObject *walk = other;      // and this is walked

    UmObject *od = operand_dict(other);
    if (od != nullptr) {
        // Walk the smaller of the two dicts; on a tie the other's.
        if (UmDict_Size(od) > UmDict_Size(selfdata)) {
            walk = selfdata;
            probe = od;
        } else {
            walk = od;
        }
    }
    UmRef keep = UmRef::borrow(walk);
    UmRef keep_probe = UmRef::borrow(probe);
    // Only an exact dict is walked with UmDict_Next. A dict subclass goes through its iterator
    // like any other iterable, so that iteration it defines itself is respected.
    if (UmDict_CheckExact(walk)) {
        if (add_keys_where(tgtdata, walk, probe, true) == -1)
            return nullptr;
        return result.release();
    }
    UmRef it(UmObject_GetIter(walk));
    if (!it)
        return nullptr;
    for (;;) {
        UmRef item(UmIter_Next(it.get()));
        if (!item)
            break;
        int c = UmDict_Contains(probe, item.get());
        if (c < 0)
            return nullptr;
        if (c && UmDict_SetItem(tgtdata, item.get(), Um_True) == -1)
            return nullptr;
    }
    if (UmErr_Occurred())
        return nullptr;
    return result.release();
}

UmObject *set_intersection_update(UmObject *so, UmObject *other) {
    if (other == so)  // s &= s leaves s as it is
        Um_RETURN_NONE;
    // The result is collected in a separate dict, so a failure half-way leaves so with its old
    // contents. It also makes repeated items in other harmless, since setting a key twice changes
    // nothing.
    UmRef newdict(UmDict_New());
    if (!newdict)
        return nullptr;
    UmRef it(UmObject_GetIter(other));
    if (!it)
        return nullptr;
    for (;;) {
        UmRef item(UmIter_Next(it.get()));
        if (!item)
            break;
        int c = UmDict_Contains(data_of(so), item.get());
        if (c < 0)
            return nullptr;
        if (c && UmDict_SetItem(newdict.get(), item.get(), Um_True) == -1)
            return nullptr;
    }
    if (UmErr_Occurred())
        return nullptr;
    // The new dict is in place before the old one is released: releasing it can destroy elements
    // and run their code, which must find so in a consistent state.
    UmObject *old = S(so)->se_data;
    S(so)->se_data = newdict.release();
    Um_DECREF(old);
    Um_RETURN_NONE;
}

UmObject *set_difference_update(UmObject *so, UmObject *other) {
    if (other == so) {
        // s -= s: everything goes. Walking s while deleting from it would
        // stop half-way with a changed-size error.
        UmDict_Clear(data_of(so));
        Um_RETURN_NONE;
    }
    UmRef it(UmObject_GetIter(other));
    if (!it)
        return nullptr;
    UmObject *data = data_of(so);
    for (;;) {
        UmRef item(UmIter_Next(it.get()));
        if (!item)
            break;
        // An item that is not in the set shows up as a KeyError, which is expected and cleared.
        // Other errors, such as one from an unhashable item, end the update with the earlier
        // removals kept.
        if (UmDict_DelItem(data, item.get()) == -1) {
            if (!UmErr_ExceptionMatches(UmExc_KeyError))
                return nullptr;
            UmErr_Clear();
        }
    }
    if (UmErr_Occurred())
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *set_difference(UmObject *so, UmObject *other) {
    UmObject *od = operand_dict(other);
    // Without a dict to test against, the answer is found by removal: copy so, then delete each
    // item that other yields. With one, it is quicker to copy over only the keys of so that other
    // lacks.
    if (od == nullptr) {
        UmRef result(set_copy(so, nullptr));
        if (!result)
            return nullptr;
        UmRef rv(set_difference_update(result.get(), other));
        if (!rv)
            return nullptr;
        return result.release();
    }
    UmRef result(make_new_set(so->ob_type, nullptr));
    if (!result)
        return nullptr;
    UmRef keep = UmRef::borrow(od);
    UmObject *tgtdata = data_of(result.get());
    UmObject *selfdata = data_of(so);
    if (add_keys_where(tgtdata, selfdata, od, false) == -1)
        return nullptr;
    return result.release();
}

UmObject *set_symmetric_difference_update(UmObject *so, UmObject *other) {
    if (other == so) {
        // s ^= s: every element is in both.
        UmDict_Clear(data_of(so));
        Um_RETURN_NONE;
    }
    UmObject *selfdata = data_of(so);
    UmRef otherset;
    UmObject *otherdata = operand_dict(other);
    // An iterable is first turned into a set, because a repeated item would otherwise toggle its
    // element twice: with 3 not in so, the items 3, 3 would add it and then remove it again.
    if (otherdata == nullptr) {
        otherset.reset(make_new_set(so->ob_type, other));
        if (!otherset)
            return nullptr;
        otherdata = data_of(otherset.get());
    }
    UmRef keep = UmRef::borrow(otherdata);
    int pos = 0;
    UmObject *key;
    while (UmDict_Next(otherdata, &pos, &key, nullptr)) {
        UmRef k = UmRef::borrow(key);
        int c = UmDict_Contains(selfdata, k.get());
        if (c < 0)
            return nullptr;
        // Each key of the other operand flips its membership. With so as {1, 2} and other as {2,
        // 3}, 2 is deleted and 3 is added, leaving {1, 3}.
        if (c) {
            if (UmDict_DelItem(selfdata, k.get()) == -1)
                return nullptr;
        } else if (UmDict_SetItem(selfdata, k.get(), Um_True) == -1) {
            return nullptr;
        }
    }
    Um_RETURN_NONE;
}

UmObject *set_symmetric_difference(UmObject *so, UmObject *other) {
    UmObject *otherdata = operand_dict(other);
    if (otherdata == nullptr) {
        // The operation is symmetric, so the new set made from the iterable can be the one
        // updated, with so as the other operand. This saves a copy of so; the result still has the
        // type of so.
        UmRef result(make_new_set(so->ob_type, other));
        if (!result)
            return nullptr;
        UmRef rv(set_symmetric_difference_update(result.get(), so));
        if (!rv)
            return nullptr;
        return result.release();
    }
    UmRef result(make_new_set(so->ob_type, nullptr));
    if (!result)
        return nullptr;
    UmRef keep = UmRef::borrow(otherdata);
    UmObject *selfdata = data_of(so);
    UmObject *tgtdata = data_of(result.get());
    // Keys of either dict missing from the other.
    if (add_keys_where(tgtdata, otherdata, selfdata, false) == -1 ||
        add_keys_where(tgtdata, selfdata, otherdata, false) == -1)
        return nullptr;
    return result.release();
}

// The binary operators take sets on both sides; methods such as
// s.union(iterable) take any iterable and call Op directly.
template <UmObject *(*Op)(UmObject *, UmObject *)>
UmObject *set_binary_op(UmObject *so, UmObject *other) {
    // Both sides are checked, so an expression with a list on the left and a set on the right is
    // declined as well. Not-implemented is an ordinary return value here, with no error set.
    if (!UmAnySet_Check(so) || !UmAnySet_Check(other))
        Um_RETURN_NOTIMPLEMENTED;
    return Op(so, other);
}

// The in-place operators run the matching update method on so and return
// so itself (a new reference).
template <UmObject *(*Update)(UmObject *, UmObject *)>
UmObject *set_inplace_op(UmObject *so, UmObject *other) {
    if (!UmAnySet_Check(other))
        Um_RETURN_NOTIMPLEMENTED;
    // The update returns None or null, and only the distinction matters. On null the error is
    // already set, and so may have been partly updated by then.
    UmRef rv(Update(so, other));
    if (!rv)
        return nullptr;
    Um_INCREF(so);
    return so;
}

UmObject *set_issubset(UmObject *so, UmObject *other) {
    if (!UmAnySet_Check(other)) {
        // The iterable is collected into a temporary set so that its size is known and lookups are
        // possible; the call then repeats with that set and takes the main path.
        UmRef tmp(make_new_set(&UmSet_Type, other));
        if (!tmp)
            return nullptr;
        return set_issubset(so, tmp.get());
    }
    // A set with more elements than the other cannot be contained in it, so this settles the
    // answer without a lookup. Equal sizes must go on, since a set is a subset of itself.
    if (set_len(so) > set_len(other))
        Um_RETURN_FALSE;
    UmRef keep = UmRef::borrow(other);
    int pos = 0;
    UmObject *key;
    while (UmDict_Next(data_of(so), &pos, &key, nullptr)) {
        UmRef k = UmRef::borrow(key);
        int c = UmDict_Contains(data_of(other), k.get());
        if (c < 0)
            return nullptr;
        if (!c)
            Um_RETURN_FALSE;
    }
    Um_RETURN_TRUE;
}

UmObject *set_issuperset(UmObject *so, UmObject *other) {
    if (!UmAnySet_Check(other)) {
        UmRef tmp(make_new_set(&UmSet_Type, other));
        if (!tmp)
            return nullptr;
        return set_issuperset(so, tmp.get());
    }
    // so contains other exactly when other is a subset of so, so the operands are swapped and the
    // walk is over other.
    return set_issubset(other, so);
}

UmObject *set_richcompare(UmObject *v, UmObject *w, int op) {
    // Equality with something that is no set has an answer, namely unequal, while an ordering has
    // none and raises TypeError.
    if (!UmAnySet_Check(w)) {
        if (op == Um_EQ)
            Um_RETURN_FALSE;
        if (op == Um_NE)
            Um_RETURN_TRUE;
        UmErr_SetString(UmExc_TypeError, "can only compare to a set");
        return nullptr;
    }
    switch (op) {
    case Um_EQ:
    case Um_NE:
        // All the values are True, so comparing the dicts comes down to comparing their keys. A
        // set and a frozenset with the same elements are therefore equal.
        return UmObject_RichCompare(data_of(v), data_of(w), op);
    case Um_LE:
        return set_issubset(v, w);
    case Um_GE:
        return set_issuperset(v, w);
    case Um_LT:
        // A strict subset must be smaller, which rules out equal sets before any lookup: {1, 2} <
        // {1, 2} ends here. Once the sizes differ the right way, the ordinary subset test is
        // enough.
        if (set_len(v) >= set_len(w))
            Um_RETURN_FALSE;
        return set_issubset(v, w);
    case Um_GT:
        if (set_len(v) <= set_len(w))
            Um_RETURN_FALSE;
        return set_issuperset(v, w);
    }
    Um_RETURN_NOTIMPLEMENTED;
}

int set_nocmp(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_TypeError, "cannot compare sets using cmp()");
    return -1;
}

// Contents that can change would make a stored hash stale, so hashing always fails. This failure
// is what set_contains catches before it tries a frozenset wrapper.
long set_nohash(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "set objects are unhashable");
    return -1;
}

// XOR of a mixed term per element: independent of the visiting order, so
// equal frozensets hash alike.
long frozenset_hash(UmObject *so) {
    if (S(so)->se_hash != -1)
        return S(so)->se_hash;
    UmObject *data = data_of(so);
    // The arithmetic is done in uint32_t so that overflow wraps instead of being undefined. The
    // size goes into the start value, so it affects the hash as well as the elements do.
    uint32_t h = ((uint32_t)UmDict_Size(data) + 1U) * 1927868237U;
    int pos = 0;
    UmObject *key;
    while (UmDict_Next(data, &pos, &key, nullptr)) {
        // A temporary frozenset may share the dict of a mutable set, which
        // element code could change: hold the element.
        UmRef k = UmRef::borrow(key);
        long hv = UmObject_Hash(k.get());
        if (hv == -1)
            return -1;
        uint32_t x = (uint32_t)hv;
        // Each element hash is scrambled before the XOR, so that simple relations between hashes,
        // as among small integers, do not cancel out as easily.
        h ^= (x ^ (x << 16) ^ 89869747U) * 3644798167U;
    }
    h = h * 69069U + 907133923U;
    // -1 signals an error to callers and an empty cache in se_hash, so a result equal to it is
    // replaced. An empty frozenset goes from 1927868237 to 4262284684 in the step above, which is
    // stored as -32682612.
    if (h == (uint32_t)-1)
        h = 590923713U;
    S(so)->se_hash = (long)(int32_t)h;
    return S(so)->se_hash;
}

UmObject *set_repr(UmObject *so) {
    // The text is the type's name around the repr of a list of the elements, as in set([1, 2]).
    // For a subclass, its own name appears.
    UmRef keys(UmDict_Keys(data_of(so)));
    if (!keys)
        return nullptr;
    UmRef listrepr(UmObject_Repr(keys.get()));
    if (!listrepr)
        return nullptr;
    return UmString_FromFormat("%s(%s)", so->ob_type->tp_name,
                               UmString_AS_STRING(listrepr.get()));
}

int set_print(UmObject *so, FILE *fp, int) {
    fprintf(fp, "%s([", so->ob_type->tp_name);
    int pos = 0;
    UmObject *key;
    // The separator is empty for the first element and a comma after that, which gives the same
    // form as set_repr without building the whole string.
    const char *emit = "";
    while (UmDict_Next(data_of(so), &pos, &key, nullptr)) {
        fputs(emit, fp);
        emit = ", ";
        UmRef k = UmRef::borrow(key);
        if (UmObject_Print(k.get(), fp, 0) != 0)
            return -1;
    }
    fputs("])", fp);
    return 0;
}

UmObject *set_clear(UmObject *so, UmObject *) {
    UmDict_Clear(data_of(so));
    // The cached hash belongs to the old contents and is dropped with them.
    S(so)->se_hash = -1;
    Um_RETURN_NONE;
}

UmObject *set_add(UmObject *so, UmObject *item) {
    if (UmDict_SetItem(data_of(so), item, Um_True) == -1)
        return nullptr;
    Um_RETURN_NONE;
}

// Removes item; a missing one is a KeyError carrying the argument.
int set_discard_internal(UmObject *so, UmObject *item, UmObject *reported) {
    // A mutable set is wrapped before the deletion is tried, whereas set_contains wraps only after
    // a lookup has failed. The inner call gets a frozenset, which fails this test, so the
    // recursion is one level deep.
    if (is_mutable_set(item)) {
        UmRef tmp(frozenset_dict_wrapper(data_of(item)));
        if (!tmp)
            return -1;
        return set_discard_internal(so, tmp.get(), reported);
    }
    if (UmDict_DelItem(data_of(so), item) == -1) {
        if (UmErr_ExceptionMatches(UmExc_KeyError)) {
            UmErr_Clear();
            // The dict's error may name the temporary frozenset. It is replaced by one carrying
            // the object the caller passed, which reported has kept through the recursion.
            UmErr_SetObject(UmExc_KeyError, reported);
        }
        return -1;
    }
    return 0;
}

UmObject *set_remove(UmObject *so, UmObject *item) {
    if (set_discard_internal(so, item, item) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *set_discard(UmObject *so, UmObject *item) {
    if (set_discard_internal(so, item, item) < 0) {
        // Only a missing element is forgiven. Other failures, such as an unhashable item, are
        // still raised.
        if (!UmErr_ExceptionMatches(UmExc_KeyError))
            return nullptr;
        UmErr_Clear();
    }
    Um_RETURN_NONE;
}

UmObject *set_pop(UmObject *so, UmObject *) {
    int pos = 0;
    UmObject *key;
    if (!UmDict_Next(data_of(so), &pos, &key, nullptr)) {
        UmErr_SetString(UmExc_KeyError, "pop from an empty set");
        return nullptr;
    }
    // The key is borrowed from the dict, and deleting the entry could destroy it. The reference
    // taken here is the one handed to the caller on success.
    Um_INCREF(key);
    if (UmDict_DelItem(data_of(so), key) == -1) {
        Um_DECREF(key);
        return nullptr;
    }
    return key;
}

UmObject *set_reduce(UmObject *so, UmObject *) {
    UmRef keys(UmDict_Keys(data_of(so)));
    if (!keys)
        return nullptr;
    UmRef args(UmTuple_Pack(1, keys.get()));
    if (!args)
        return nullptr;
    // Gives the type, a one-element argument tuple with the list of elements, and the instance's
    // attributes. Calling the type with that list rebuilds the contents; an object without a
    // __dict__ gets None as its state.
    UmRef dict(UmObject_GetAttrString(so, "__dict__"));
    if (!dict) {
        UmErr_Clear();
        dict = UmRef::borrow(Um_None);
    }
    return UmTuple_Pack(3, (UmObject *)so->ob_type, args.get(), dict.get());
}

int set_init(UmObject *self, UmObject *args, UmObject *) {
    UmObject *iterable = nullptr;
    if (!UmAnySet_Check(self))
        return -1;
    if (!UmArg_UnpackTuple(args, self->ob_type->tp_name, 0, 1, &iterable))
        return -1;
    // Initializing an existing set again replaces its contents instead of adding to them, so the
    // dict is emptied before the iterable is read. With no argument the set stays empty.
    UmDict_Clear(data_of(self));
    S(self)->se_hash = -1;
    if (iterable == nullptr)
        return 0;
    UmRef result(set_update(self, iterable));
    return result ? 0 : -1;
}

// The arguments are ignored here because set_init reads them afterwards. A frozenset is filled in
// frozenset_new instead, as its type has no initializer of its own in the table below.
UmObject *set_new(UmTypeObject *type, UmObject *, UmObject *) { return make_new_set(type, nullptr); }

UmObject *frozenset_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *iterable = nullptr;
    if (!UmArg_UnpackTuple(args, type->tp_name, 0, 1, &iterable))
        return nullptr;
    if (iterable != nullptr && UmFrozenSet_CheckExact(iterable)) {
        Um_INCREF(iterable);
        return iterable;
    }
    return make_new_set(type, iterable);
}

// The texts for operations that both types offer are used in both method tables.
#define DOC_ADD "Add an element to a set.\n\nThis has no effect if the element is already present."
#define DOC_CLEAR "Remove all elements from this set."
#define DOC_CONTAINS "x.__contains__(y) <==> y in x."
#define DOC_COPY "Return a shallow copy of a set."
#define DOC_DISCARD \
    "Remove an element from a set if it is a member.\n\nIf the element is not a member, do nothing."
#define DOC_DIFFERENCE \
    "Return the difference of two sets as a new set.\n\n(i.e. all elements that are in this set but not the other.)"
#define DOC_DIFFERENCE_UPDATE "Remove all elements of another set from this set."
#define DOC_INTERSECTION \
    "Return the intersection of two sets as a new set.\n\n(i.e. all elements that are in both sets.)"
#define DOC_INTERSECTION_UPDATE "Update a set with the intersection of itself and another."
#define DOC_ISSUBSET "Report whether another set contains this set."
#define DOC_ISSUPERSET "Report whether this set contains another set."
#define DOC_POP "Remove and return an arbitrary set element."
#define DOC_REDUCE "Return state information for pickling."
#define DOC_REMOVE \
    "Remove an element from a set; it must be a member.\n\nIf the element is not a member, raise a KeyError."
#define DOC_SYMMETRIC_DIFFERENCE \
    "Return the symmetric difference of two sets as a new set.\n\n(i.e. all elements that are in exactly one of the sets.)"
#define DOC_SYMMETRIC_DIFFERENCE_UPDATE \
    "Update a set with the symmetric difference of itself and another."
#define DOC_UNION \
    "Return the union of two sets as a new set.\n\n(i.e. all elements that are in either set.)"
#define DOC_UPDATE "Update a set with the union of itself and another."

UmMethodDef set_methods[] = {
    {"add", UmCFunction_CAST(set_add), METH_O, DOC_ADD},
    {"clear", UmCFunction_CAST(set_clear), METH_NOARGS, DOC_CLEAR},
    {"__contains__", UmCFunction_CAST(set_direct_contains), METH_O | METH_COEXIST, DOC_CONTAINS},
    {"copy", UmCFunction_CAST(set_copy), METH_NOARGS, DOC_COPY},
    {"discard", UmCFunction_CAST(set_discard), METH_O, DOC_DISCARD},
    {"difference", UmCFunction_CAST(set_difference), METH_O, DOC_DIFFERENCE},
    {"difference_update", UmCFunction_CAST(set_difference_update), METH_O,
     DOC_DIFFERENCE_UPDATE},
    {"intersection", UmCFunction_CAST(set_intersection), METH_O, DOC_INTERSECTION},
    {"intersection_update", UmCFunction_CAST(set_intersection_update), METH_O,
     DOC_INTERSECTION_UPDATE},
    {"issubset", UmCFunction_CAST(set_issubset), METH_O, DOC_ISSUBSET},
    {"issuperset", UmCFunction_CAST(set_issuperset), METH_O, DOC_ISSUPERSET},
    {"pop", UmCFunction_CAST(set_pop), METH_NOARGS, DOC_POP},
    {"__reduce__", UmCFunction_CAST(set_reduce), METH_NOARGS, DOC_REDUCE},
    {"remove", UmCFunction_CAST(set_remove), METH_O, DOC_REMOVE},
    {"symmetric_difference", UmCFunction_CAST(set_symmetric_difference), METH_O,
     DOC_SYMMETRIC_DIFFERENCE},
    {"symmetric_difference_update", UmCFunction_CAST(set_symmetric_difference_update), METH_O,
     DOC_SYMMETRIC_DIFFERENCE_UPDATE},
    {"union", UmCFunction_CAST(set_union), METH_O, DOC_UNION},
    {"update", UmCFunction_CAST(set_update_meth), METH_O, DOC_UPDATE},
    {nullptr, nullptr, 0, nullptr}};

// The methods that change a set in place are left out, which is what keeps the cached hash of a
// frozenset valid.
UmMethodDef frozenset_methods[] = {
    {"__contains__", UmCFunction_CAST(set_direct_contains), METH_O | METH_COEXIST, DOC_CONTAINS},
    {"copy", UmCFunction_CAST(frozenset_copy), METH_NOARGS, DOC_COPY},
    {"difference", UmCFunction_CAST(set_difference), METH_O, DOC_DIFFERENCE},
    {"intersection", UmCFunction_CAST(set_intersection), METH_O, DOC_INTERSECTION},
    {"issubset", UmCFunction_CAST(set_issubset), METH_O, DOC_ISSUBSET},
    {"issuperset", UmCFunction_CAST(set_issuperset), METH_O, DOC_ISSUPERSET},
    {"__reduce__", UmCFunction_CAST(set_reduce), METH_NOARGS, DOC_REDUCE},
    {"symmetric_difference", UmCFunction_CAST(set_symmetric_difference), METH_O,
     DOC_SYMMETRIC_DIFFERENCE},
    {"union", UmCFunction_CAST(set_union), METH_O, DOC_UNION},
    {nullptr, nullptr, 0, nullptr}};

UmNumberMethods set_as_number = {
    .nb_subtract = set_binary_op<set_difference>,
    .nb_and = set_binary_op<set_intersection>,
    .nb_xor = set_binary_op<set_symmetric_difference>,
    .nb_or = set_binary_op<set_union>,
    .nb_inplace_subtract = set_inplace_op<set_difference_update>,
    .nb_inplace_and = set_inplace_op<set_intersection_update>,
    .nb_inplace_xor = set_inplace_op<set_symmetric_difference_update>,
    .nb_inplace_or = set_inplace_op<set_update>,
};

// There are no in-place slots, since they would alter the object and return it. The binary slots
// build a new object instead.
UmNumberMethods frozenset_as_number = {
    .nb_subtract = set_binary_op<set_difference>,
    .nb_and = set_binary_op<set_intersection>,
    .nb_xor = set_binary_op<set_symmetric_difference>,
    .nb_or = set_binary_op<set_union>,
};

// Shared by both types, so the in operator on a frozenset also accepts a mutable set as the key.
UmSequenceMethods set_as_sequence = {
    .sq_length = set_len,
    .sq_contains = set_contains,
};

}  // namespace

// Creation runs set_new and then set_init, and hashing is refused. Subclassing is allowed, which
// is why the functions above build their results from ob_type and release objects through tp_free.
UmTypeObject UmSet_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "set",
    .tp_basicsize = sizeof(UmSetObject),
    .tp_itemsize = 0,
    .tp_dealloc = set_dealloc,
    .tp_print = set_print,
    .tp_compare = set_nocmp,
    .tp_repr = set_repr,
    .tp_as_number = &set_as_number,
    .tp_as_sequence = &set_as_sequence,
    .tp_hash = set_nohash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = "set(iterable) --> set object\n\nBuild an unordered collection.",
    .tp_richcompare = set_richcompare,
    .tp_weaklistoffset = offsetof(UmSetObject, se_weakreflist),
    .tp_iter = set_iter,
    .tp_methods = set_methods,
    .tp_init = set_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = set_new,
    .tp_free = UmObject_Free,
};

// Has the same object layout as set but a working hash, cached in se_hash. Filling happens in
// tp_new, so that the contents are complete when the object is first handed out.
UmTypeObject UmFrozenSet_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "frozenset",
    .tp_basicsize = sizeof(UmSetObject),
    .tp_itemsize = 0,
    .tp_dealloc = set_dealloc,
    .tp_print = set_print,
    .tp_compare = set_nocmp,
    .tp_repr = set_repr,
    .tp_as_number = &frozenset_as_number,
    .tp_as_sequence = &set_as_sequence,
    .tp_hash = frozenset_hash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = "frozenset(iterable) --> frozenset object\n\nBuild an immutable unordered collection.",
    .tp_richcompare = set_richcompare,
    .tp_weaklistoffset = offsetof(UmSetObject, se_weakreflist),
    .tp_iter = set_iter,
    .tp_methods = frozenset_methods,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = frozenset_new,
    .tp_free = UmObject_Free,
};
