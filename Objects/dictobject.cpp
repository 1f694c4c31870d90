// Dictionaries: the open-addressing hash table behind every namespace,
// with its methods, key/value/item iterators, comparison and repr.
#define UM_SOURCE_FILE "Objects/dictobject"
#include "Umbrix.h"
#include "dictobject_impl.hpp"
#include "umref.hpp"

#include <stdint.h>
#include <string.h>

namespace {

// The lines of this file's bad-internal-call reports, fixed by its interface.
enum FixedLine {
    kSetItemLine = 533,
    kDelItemLine = 580,
    kMergeLine = 1195,
    kCopyLine = 1283,
    kSizeLine = 1299,
    kKeysLine = 1309,
    kValuesLine = 1319,
    kItemsLine = 1329,
};

// Table growth keeps fill below two thirds of the size.
inline bool over_threshold(int fill, int mask) {
    // The 64-bit arithmetic keeps the products from overflowing an int. For the 8-slot table (mask
    // 7), a fill of 5 gives 15 against 16 and stays, while 6 gives 18 against 16 and asks for
    // growth.
    return (int64_t)fill * 3 >= ((int64_t)mask + 1) * 2;
}

// Upper bound on the dict records kept for reuse; once that many are parked, dict_dealloc releases
// further ones through tp_free.
constexpr int kMaxFreeDicts = 80;

// The marker stored in the key of a slot whose key was deleted; recognised
// by identity only.
UmObject *dummy = nullptr;

// A stack of dead records of exact type dict: dict_dealloc pushes, UmDict_New pops. A parked
// record keeps the field values it died with, so the fill and table pointer must be checked before
// reuse.
UmDictObject *free_dicts[kMaxFreeDicts];
int num_free_dicts = 0;

// The last version tag given (the tags of class dictionaries are one more).
unsigned int last_version = 0;

// The keys of the dictionary change: a watched one takes a new tag.
inline void keys_changed(UmDictObject *mp) {
    // Tag 0 means that nobody watches the dict, which keeps the usual insertion or deletion down
    // to this one test.
    if (mp->di_version != 0)
        _UmDict_KeysChanged(mp);
}

// Makes the inline table current and empty without releasing anything. The caller must already
// have saved or released the old entries, and a heap table if there was one, because the pointers
// to them are lost here.
inline void empty_to_minsize(UmDictObject *mp) {
    memset(mp->di_smalltable, 0, sizeof(mp->di_smalltable));
    mp->di_used = mp->di_fill = 0;
    mp->di_table = mp->di_smalltable;
    mp->di_mask = UmDict_MINSIZE - 1;
}

// The hash of a key: the cached value of an exact str, else UmObject_Hash.
inline long key_hash(UmObject *key) {
    long hash;
    // A cached value of -1 means that the str has not been hashed yet. The same -1 coming back
    // from UmObject_Hash means failure with an error set, so callers test the result for -1.
    // Subclasses of str take the UmObject_Hash route too, since they may define their own hash.
    if (!UmString_CheckExact(key) || (hash = ((UmStringObject *)key)->ob_shash) == -1)
        hash = UmObject_Hash(key);
    return hash;
}

// Both arguments must be exact strs. Length and first byte are compared before memcmp to reject
// most unequal pairs cheaply; the first byte is read even at length 0, so the character buffer
// must hold at least one byte.
inline bool str_equal(UmObject *a, UmObject *b) {
    UmStringObject *x = (UmStringObject *)a, *y = (UmStringObject *)b;
    return x->ob_size == y->ob_size && x->ob_sval[0] == y->ob_sval[0] &&
           memcmp(x->ob_sval, y->ob_sval, (size_t)x->ob_size) == 0;
}

// General lookup: the active slot holding key, else the first dummy slot on
// the probe path, else the empty slot that ended it. Comparison errors are
// cleared (the keys count as unequal); an error pending on entry is kept.
// A comparison that changes the table restarts the search.
UmDictEntry *dict_lookup(UmDictObject *mp, UmObject *key, long hash) {
    // These variables live outside the restarted block, so an error set aside by an early
    // comparison survives any number of restarts and is put back once at the end.
    UmObject *err_type = nullptr, *err_value = nullptr, *err_tb = nullptr;
    bool checked_error = false, restore_error = false;
    UmDictEntry *result;

restart:
    {
        UmDictEntry *table = mp->di_table;
        uint32_t mask = (uint32_t)mp->di_mask;
        // The size is a power of two, so masking takes the hash modulo the size: with mask 7, hash
        // 26 starts at slot 2.
        uint32_t i = (uint32_t)hash & mask;
        UmDictEntry *ep = &table[i];
        UmDictEntry *freeslot = nullptr;

        // Compares a stored key with the searched one. Returns 1 match,
        // 0 no match, -1 when the table changed under the comparison.
        auto compare = [&](UmDictEntry *slot) -> int {
            // The pending error is looked for only when a comparison is really needed, and once
            // per lookup. It has to be moved away first, because a failing comparison is followed
            // by UmErr_Clear, which would wipe it out.
            if (!checked_error) {
                checked_error = true;
                if (UmErr_Occurred()) {
                    restore_error = true;
                    UmErr_Fetch(&err_type, &err_value, &err_tb);
                }
            }
            // A reference keeps the stored key alive even when the
            // comparison deletes it from the dict.
            UmObject *startkey = slot->de_key;
            Um_INCREF(startkey);
            int cmp = UmObject_RichCompareBool(startkey, key, Um_EQ);
            Um_DECREF(startkey);
            if (cmp < 0)
                UmErr_Clear();
            // The table pointer is tested first: if the comparison caused a resize, slot may point
            // into released memory and must not be read. A changed key in an unmoved table also
            // makes the result worthless, even if the comparison reported a match.
            if (mp->di_table != table || slot->de_key != startkey)
                return -1;
            return cmp > 0 ? 1 : 0;
        };

        // Identity settles the common case without calling any comparison, and it also means that
        // a key is found by itself even if its own equality says otherwise.
        if (ep->de_key == nullptr || ep->de_key == key) {
            result = ep;
            goto done;
        }
        if (ep->de_key == dummy) {
            // A dummy cannot end the search, since the key may have been placed further along the
            // path while this slot was occupied. It is remembered so that an insertion can reuse
            // it.
            freeslot = ep;
        } else if (ep->de_hash == hash) {
            int c = compare(ep);
            if (c < 0)
                goto restart;
            if (c > 0) {
                result = ep;
                goto done;
            }
        }
        for (uint32_t perturb = (uint32_t)hash;;) {
            // The walk ends only at a match or an empty slot, so the table must hold at least one
            // slot with a null key. The growth rule in UmDict_SetItem and UmDict_Merge maintains
            // that. The index is left unmasked between steps and masked on use.
            _UmDict_ProbeNext(i, perturb);
            ep = &table[i & mask];
            if (ep->de_key == nullptr) {
                result = freeslot != nullptr ? freeslot : ep;
                goto done;
            }
            if (ep->de_key == key) {
                result = ep;
                goto done;
            }
            // A deleted slot keeps the hash of its former key, so equal hashes alone do not prove
            // that a real key is stored here; the dummy has to be excluded before comparing.
            if (ep->de_hash == hash && ep->de_key != dummy) {
                int c = compare(ep);
                if (c < 0)
                    goto restart;
                if (c > 0) {
                    result = ep;
                    goto done;
                }
            } else if (ep->de_key == dummy && freeslot == nullptr) {
                // Only the first dummy is kept, which puts a reinserted key as early on its path
                // as possible.
                freeslot = ep;
            }
        }
    }
done:
    if (restore_error)
        UmErr_Restore(err_type, err_value, err_tb);
    return result;
}

// Lookup for dicts whose keys have all been exact strs: no rich comparison,
// no error bookkeeping. The first non-str key switches the dict for good.
UmDictEntry *dict_lookup_str(UmDictObject *mp, UmObject *key, long hash) {
    // Subclasses of str count as other keys here because they may override equality. A mere search
    // for such a key is enough to switch the dict, and UmDict_Clear does not switch it back.
    if (!UmString_CheckExact(key)) {
        mp->di_lookup = dict_lookup;
        return dict_lookup(mp, key, hash);
    }
    UmDictEntry *table = mp->di_table;
    uint32_t mask = (uint32_t)mp->di_mask;
    uint32_t i = (uint32_t)hash & mask;
    UmDictEntry *ep = &table[i];
    UmDictEntry *freeslot;

    // An empty first slot proves the key absent; the caller tells the two outcomes apart by
    // de_value, which is null in an empty slot.
    if (ep->de_key == nullptr || ep->de_key == key)
        return ep;
    if (ep->de_key == dummy) {
        freeslot = ep;
    } else {
        if (ep->de_hash == hash && str_equal(ep->de_key, key))
            return ep;
        freeslot = nullptr;
    }
    // No comparison in this loop can run foreign code, so table and mask may be held in locals for
    // the whole search and no restart is needed.
    for (uint32_t perturb = (uint32_t)hash;;) {
        _UmDict_ProbeNext(i, perturb);
        ep = &table[i & mask];
        if (ep->de_key == nullptr)
            return freeslot != nullptr ? freeslot : ep;
        if (ep->de_key == key ||
            (ep->de_hash == hash && ep->de_key != dummy && str_equal(ep->de_key, key)))
            return ep;
        if (ep->de_key == dummy && freeslot == nullptr)
            freeslot = ep;
    }
}

// Stores key and value (both references taken over by the table).
void insert_dict(UmDictObject *mp, UmObject *key, long hash, UmObject *value) {
    UmDictEntry *ep = mp->di_lookup(mp, key, hash);
    // A non-null value marks an active slot, so an equal key is already stored. That key object
    // stays and the new one is dropped. The set of keys does not change, hence no new version tag.
    if (ep->de_value != nullptr) {
        UmObject *old_value = ep->de_value;
        // The new value is in place before the old one is released, because that release can run a
        // destructor that reads or changes this dict. The slot is not touched again afterwards.
        ep->de_value = value;
        Um_DECREF(old_value);
        Um_DECREF(key);
    } else {
        keys_changed(mp);
        // Only a never-used slot raises the fill. A reused dummy was already counted, so storing
        // over it changes di_used alone and gives back the reference the slot held on the marker.
        if (ep->de_key == nullptr)
            mp->di_fill++;
        else
            Um_DECREF(ep->de_key);  // the dummy marker
        ep->de_key = key;
        ep->de_hash = hash;
        ep->de_value = value;
        mp->di_used++;
    }
}

// Places an entry in a freshly cleared table that holds no dummies and no
// equal key: the first empty slot of the probe path. No comparison runs,
// so rebuilding a table never calls code written in the language.
void insert_clean(UmDictObject *mp, UmObject *key, long hash, UmObject *value) {
    // References move from the old table to the new one, so no counts are changed. Skipping the
    // equality test is correct only because the old table held distinct keys.
    UmDictEntry *table = mp->di_table;
    uint32_t mask = (uint32_t)mp->di_mask;
    uint32_t i = (uint32_t)hash & mask;
    UmDictEntry *ep = &table[i];
    for (uint32_t perturb = (uint32_t)hash; ep->de_key != nullptr;) {
        _UmDict_ProbeNext(i, perturb);
        ep = &table[i & mask];
    }
    mp->di_fill++;
    ep->de_key = key;
    ep->de_hash = hash;
    ep->de_value = value;
    mp->di_used++;
}

// Rebuilds the table with the smallest power-of-two size above minused
// (at least 8). On failure the dict keeps its old table.
int dict_resize(UmDictObject *mp, int minused) {
    int newsize = UmDict_MINSIZE;
    // Doubling starts at 8 and must end strictly above minused: 24 gives 8, 16, 32. The second
    // condition stops before the shift would overflow an int, and the test after the loop then
    // reports the size as unreachable.
    while (newsize <= minused && newsize <= INT_MAX / 2)
        newsize <<= 1;
    if (newsize <= minused) {
        UmErr_NoMemory();
        return -1;
    }

    UmDictEntry *oldtable = mp->di_table;
    bool is_oldtable_malloced = oldtable != mp->di_smalltable;
    // Needed when the inline table is rebuilt into itself: it is wiped before the entries are
    // placed again, so they must be read from a copy.
    UmDictEntry small_copy[UmDict_MINSIZE];
    UmDictEntry *newtable;

    if (newsize == UmDict_MINSIZE) {
        newtable = mp->di_smalltable;
        if (newtable == oldtable) {
            // The inline table has no dummies to drop, so a rebuild at the same size would gain
            // nothing.
            if (mp->di_fill == mp->di_used)
                return 0;
            memcpy(small_copy, oldtable, sizeof(small_copy));
            oldtable = small_copy;
        }
    } else {
        // Guards the multiplication in the allocation below, which could wrap where size_t is 32
        // bits wide.
        if ((size_t)newsize > SIZE_MAX / sizeof(UmDictEntry)) {
            UmErr_NoMemory();
            return -1;
        }
        newtable = (UmDictEntry *)UmMem_Malloc(sizeof(UmDictEntry) * (size_t)newsize);
        if (newtable == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
    }

    // All failing exits lie above this point, so a failed resize leaves both the table and the
    // version tag as they were. The tag changes even though the keys stay equal, because the
    // entries move to other slots.
    keys_changed(mp);
    // Saved before the counters are zeroed, since insert_clean counts di_fill and di_used up again
    // from nothing.
    int oldfill = mp->di_fill;
    mp->di_table = newtable;
    mp->di_mask = newsize - 1;
    memset(newtable, 0, sizeof(UmDictEntry) * (size_t)newsize);
    mp->di_used = 0;
    mp->di_fill = 0;

    // The old fill counts active and dummy slots together, so counting it down stops the scan
    // after the last occupied slot without needing the old mask.
    for (UmDictEntry *ep = oldtable; oldfill > 0; ep++) {
        if (ep->de_value != nullptr) {
            --oldfill;
            insert_clean(mp, ep->de_key, ep->de_hash, ep->de_value);
        } else if (ep->de_key != nullptr) {
            --oldfill;
            Um_DECREF(ep->de_key);  // a dummy disappears
        }
    }
    // Freed only after the loop has moved the entries out. The inline table is part of the dict
    // record and must never be passed to UmMem_Free.
    if (is_oldtable_malloced)
        UmMem_Free(oldtable);
    return 0;
}

inline bool is_dict(UmObject *op) { return op != nullptr && UmDict_Check(op); }

}  // namespace

extern "C" {

// A counter for changes to the keys of class dictionaries. It starts at 1, and 0 is reserved for
// the state after it has run out.
unsigned int _UmDict_ClassEpoch = 1;

// Tags count up in steps of two from 2; the last ones are never given, so
// that adding one to an even tag cannot wrap.
unsigned int _UmDict_Watch(UmDictObject *d, int class_dict) {
    // With a 32-bit unsigned int the last even tag given is 4294967292, whose odd partner still
    // fits. After that the dict gets 0, which keys_changed reads as unwatched.
    if (last_version >= UINT_MAX - 3) {
        d->di_version = 0;
        return 0;
    }
    last_version += 2;
    // The lowest bit records whether this is a class dictionary. Since last_version is even, the
    // third call yields tag 6 for an ordinary dict and 7 for a class dictionary.
    d->di_version = last_version | (class_dict ? 1u : 0u);
    return d->di_version;
}

// The class bit is read before the new tag is taken, because _UmDict_Watch overwrites di_version
// and may set it to 0. The epoch therefore advances for a class dictionary even when no tag is
// left to give it.
void _UmDict_KeysChanged(UmDictObject *d) {
    bool class_dict = (d->di_version & 1) != 0;
    _UmDict_Watch(d, class_dict);
    if (class_dict)
        _UmDict_AdvanceClassEpoch();
}

// On overflow the epoch becomes 0 and stays there, so a value that was in use earlier can never
// come round again.
void _UmDict_AdvanceClassEpoch(void) {
    if (_UmDict_ClassEpoch != 0)
        _UmDict_ClassEpoch = _UmDict_ClassEpoch == UINT_MAX ? 0 : _UmDict_ClassEpoch + 1;
}

// Returns a new reference to an empty, tracked dict, or null with an error set. The deletion
// marker is created on the first call and shared by the dicts of this module.
UmObject *UmDict_New(void) {
    UmDictObject *mp;
    if (dummy == nullptr) {
        dummy = UmString_FromString("<dummy key>");
        if (dummy == nullptr)
            return nullptr;
    }
    if (num_free_dicts) {
        mp = free_dicts[--num_free_dicts];
        // A parked record died with a count of zero and may still carry an old tag, so both are
        // set anew.
        mp->ob_refcnt = 1;
        mp->di_version = 0;
        // A record whose fill was 0 and which used its inline table is still zeroed and needs no
        // work. Otherwise the fields describe entries already released, or a table already freed,
        // and must be reset before the collector can see the dict.
        if (mp->di_fill || mp->di_table != mp->di_smalltable)
            empty_to_minsize(mp);
    } else {
        mp = (UmDictObject *)_UmObject_GC_New(&UmDict_Type);
        if (mp == nullptr)
            return nullptr;
        mp->di_version = 0;
        empty_to_minsize(mp);
    }
    // A recycled dict may have switched to the general lookup in its former life; being empty, it
    // can start again with the str-only one.
    mp->di_lookup = dict_lookup_str;
    // Tracking comes last, so the collector never meets a dict whose table is not set up.
    UmObject_GC_Track(mp);
    return (UmObject *)mp;
}

// Returns a borrowed reference, or null when the key is missing, when op is not a dict, or when
// hashing fails. The hash error is cleared, so null carries no error from here; callers who need
// to see it use UmDict_Contains or the subscript method instead.
UmObject *UmDict_GetItem(UmObject *op, UmObject *key) {
    if (!is_dict(op))
        return nullptr;
    long hash = key_hash(key);
    if (hash == -1) {
        UmErr_Clear();
        return nullptr;
    }
    UmDictObject *mp = (UmDictObject *)op;
    // A lookup always returns a slot. For a missing key that slot is empty or a dummy, and both
    // have a null value.
    return mp->di_lookup(mp, key, hash)->de_value;
}

// Takes its own references to key and value, so the caller keeps its own. Returns 0, or -1 with an
// error set. A -1 from the resize comes after the pair has been stored.
int UmDict_SetItem(UmObject *op, UmObject *key, UmObject *value) {
    if (!is_dict(op) || key == nullptr || value == nullptr) {
        _UmErr_BadInternalCallAt(kSetItemLine);
        return -1;
    }
    UmDictObject *mp = (UmDictObject *)op;
    long hash = key_hash(key);
    if (hash == -1)
        return -1;
    // Compared after the insertion: replacing the value of an existing key leaves di_used alone
    // and so never resizes. This lets a caller walking with UmDict_Next overwrite values without
    // having the table moved.
    int n_used = mp->di_used;
    Um_INCREF(value);
    Um_INCREF(key);
    insert_dict(mp, key, hash, value);
    if (!(mp->di_used > n_used && over_threshold(mp->di_fill, mp->di_mask)))
        return 0;
    // Small dicts grow fourfold to make resizes rare, large ones twofold to save memory. The sixth
    // entry in an 8-slot table asks for more than 24 and gets 32 slots; entry 87382 in 131072
    // slots asks for more than 174764 and gets 262144.
    return dict_resize(mp, (mp->di_used > 50000 ? 2 : 4) * mp->di_used);
}

// Returns 0, or -1 with an error set, which is a KeyError when the key is missing. The table never
// shrinks here and di_fill stays the same, since the slot goes on counting as occupied until a
// resize drops the dummies.
int UmDict_DelItem(UmObject *op, UmObject *key) {
    if (!is_dict(op) || key == nullptr) {
        _UmErr_BadInternalCallAt(kDelItemLine);
        return -1;
    }
    long hash = key_hash(key);
    if (hash == -1)
        return -1;
    UmDictObject *mp = (UmDictObject *)op;
    UmDictEntry *ep = mp->di_lookup(mp, key, hash);
    if (ep->de_value == nullptr) {
        UmErr_SetObject(UmExc_KeyError, key);
        return -1;
    }
    keys_changed(mp);
    UmObject *old_key = ep->de_key;
    // Each dummy slot owns a reference to the marker, given back when the slot is reused, rebuilt
    // or cleared. Putting null there instead would cut the probe paths that run through this slot
    // and hide keys stored beyond it.
    Um_INCREF(dummy);
    ep->de_key = dummy;
    UmObject *old_value = ep->de_value;
    ep->de_value = nullptr;
    mp->di_used--;
    // Released last, when the slot and the counters are consistent again: either release may run
    // code that uses this very dict.
    Um_DECREF(old_value);
    Um_DECREF(old_key);
    return 0;
}

// Does nothing for null or for an object that is not a dict. The entries are detached first and
// released afterwards from the detached table.
void UmDict_Clear(UmObject *op) {
    if (!is_dict(op))
        return;
    UmDictObject *mp = (UmDictObject *)op;
    UmDictEntry *table = mp->di_table;
    bool table_is_malloced = table != mp->di_smalltable;
    UmDictEntry small_copy[UmDict_MINSIZE];
    int fill = mp->di_fill;

    keys_changed(mp);
    // Reset first: code run by a released key or value sees an empty dict.
    if (table_is_malloced) {
        empty_to_minsize(mp);
    } else if (fill > 0) {
        // The inline table is about to be zeroed for the emptied dict, so its entries are released
        // from a copy on the stack.
        memcpy(small_copy, table, sizeof(small_copy));
        table = small_copy;
        empty_to_minsize(mp);
    }
    for (UmDictEntry *ep = table; fill > 0; ++ep) {
        if (ep->de_key != nullptr) {
            --fill;
            Um_DECREF(ep->de_key);
            // A dummy slot has a key but no value, which is why only the value may be null here.
            Um_XDECREF(ep->de_value);
        }
    }
    if (table_is_malloced)
        UmMem_Free(table);
}

// The caller starts with *ppos at 0 and passes it back unchanged. The results are borrowed
// references in slot order, and either output pointer may be null. With active slots 2 and 5 of 8,
// *ppos becomes 3, then 6, then 9 with a return of 0. Adding keys during the walk may resize the
// table and make the position meaningless.
int UmDict_Next(UmObject *op, int *ppos, UmObject **pkey, UmObject **pvalue) {
    if (!is_dict(op))
        return 0;
    UmDictObject *mp = (UmDictObject *)op;
    int i = *ppos;
    if (i < 0)
        return 0;
    // Testing the value rather than the key skips empty and dummy slots alike.
    while (i <= mp->di_mask && mp->di_table[i].de_value == nullptr)
        i++;
    *ppos = i + 1;
    if (i > mp->di_mask)
        return 0;
    if (pkey)
        *pkey = mp->di_table[i].de_key;
    if (pvalue)
        *pvalue = mp->di_table[i].de_value;
    return 1;
}

}  // extern "C"

namespace {

enum class ListKind { Keys, Values, Items };

// A new list of the keys, values or (key, value) pairs in slot order. The
// list is allocated before the dict is read, since allocation may run a
// collection that changes the dict; a change of size starts over.
UmObject *dict_list(UmDictObject *mp, ListKind kind) {
    for (;;) {
        int n = mp->di_used;
        UmObject *v = UmList_New(n);
        if (v == nullptr)
            return nullptr;
        if (kind == ListKind::Items) {
            // The pairs are all created before any entry is read, since each allocation could
            // start a collection. The later loop only fills them in and allocates nothing.
            for (int i = 0; i < n; i++) {
                UmObject *item = UmTuple_New(2);
                if (item == nullptr) {
                    Um_DECREF(v);
                    return nullptr;
                }
                UmList_SET_ITEM(v, i, item);
            }
        }
        // The list has exactly n places; filling it from a dict of another size would leave null
        // items or write past the end.
        if (n != mp->di_used) {
            Um_DECREF(v);
            continue;
        }
        // Table and mask are read only now, after the last allocation, because an earlier
        // collection could have replaced the table.
        UmDictEntry *ep = mp->di_table;
        int mask = mp->di_mask;
        for (int i = 0, j = 0; i <= mask; i++) {
            UmObject *value = ep[i].de_value;
            if (value == nullptr)
                continue;
            // j counts the active slots seen so far and i the slots, so the list stays dense
            // however the entries are spread.
            UmObject *key = ep[i].de_key;
            switch (kind) {
            case ListKind::Keys:
                Um_INCREF(key);
                UmList_SET_ITEM(v, j, key);
                break;
            case ListKind::Values:
                Um_INCREF(value);
                UmList_SET_ITEM(v, j, value);
                break;
            case ListKind::Items: {
                UmObject *item = UmList_GET_ITEM(v, j);
                Um_INCREF(key);
                UmTuple_SET_ITEM(item, 0, key);
                Um_INCREF(value);
                UmTuple_SET_ITEM(item, 1, value);
                break;
            }
            }
            j++;
        }
        return v;
    }
}

}  // namespace

extern "C" {

// Checked entry point for C callers; the method dict_keys goes to dict_list directly, as its
// receiver is known to be a dict.
UmObject *UmDict_Keys(UmObject *mp) {
    if (!is_dict(mp)) {
        _UmErr_BadInternalCallAt(kKeysLine);
        return nullptr;
    }
    return dict_list((UmDictObject *)mp, ListKind::Keys);
}

UmObject *UmDict_Values(UmObject *mp) {
    if (!is_dict(mp)) {
        _UmErr_BadInternalCallAt(kValuesLine);
        return nullptr;
    }
    return dict_list((UmDictObject *)mp, ListKind::Values);
}

UmObject *UmDict_Items(UmObject *mp) {
    if (!is_dict(mp)) {
        _UmErr_BadInternalCallAt(kItemsLine);
        return nullptr;
    }
    return dict_list((UmDictObject *)mp, ListKind::Items);
}

// Counts active entries only; dummies are left out. The -1 for a wrong argument comes with an
// error set.
int UmDict_Size(UmObject *mp) {
    if (!is_dict(mp)) {
        _UmErr_BadInternalCallAt(kSizeLine);
        return -1;
    }
    return ((UmDictObject *)mp)->di_used;
}

// Adds the entries of b to a. With override 0, keys already in a keep their values. Returns 0, or
// -1 with an error set, in which case the entries added so far remain. A dict is read slot by
// slot; anything else needs a keys method and subscripting.
int UmDict_Merge(UmObject *a, UmObject *b, int override) {
    if (!is_dict(a) || b == nullptr) {
        _UmErr_BadInternalCallAt(kMergeLine);
        return -1;
    }
    UmDictObject *mp = (UmDictObject *)a;
    if (UmDict_Check(b)) {
        UmDictObject *other = (UmDictObject *)b;
        // Merging a dict into itself would change nothing, and it would mean walking the table
        // that is being written.
        if (other == mp || other->di_used == 0)
            return 0;
        // One resize up front replaces several during the loop, assuming that no keys overlap. Six
        // entries into an empty dict give 18 against 16, so room above 12 is requested and 16
        // slots result; five entries still fit the inline table.
        if (over_threshold(mp->di_fill + other->di_used, mp->di_mask)) {
            int64_t want = ((int64_t)mp->di_used + other->di_used) * 2;
            if (want > INT_MAX) {
                UmErr_NoMemory();
                return -1;
            }
            if (dict_resize(mp, (int)want) != 0)
                return -1;
        }
        // Both the mask and the table pointer are read again at each step, because code run by a
        // comparison may have resized the source.
        for (int i = 0; i <= other->di_mask; i++) {
            UmDictEntry *entry = &other->di_table[i];
            if (entry->de_value == nullptr)
                continue;
            // Comparisons in the lookups below may run code that changes
            // either dict: hold the entry's parts, not the slot.
            UmObject *key = entry->de_key, *value = entry->de_value;
            // The stored hash is reused for the insertion, so the key's hash function need not run
            // again there.
            long hash = entry->de_hash;
            Um_INCREF(key);
            Um_INCREF(value);
            if (!override && UmDict_GetItem(a, key) != nullptr) {
                Um_DECREF(key);
                Um_DECREF(value);
                continue;
            }
            // Keep at least one empty slot so that every probe ends, also
            // when that code grew the target.
            if (over_threshold(mp->di_fill + 1, mp->di_mask) &&
                dict_resize(mp, mp->di_used * 2 + 2) != 0) {
                // insert_dict has not taken the two references over yet, so they are given back
                // here.
                Um_DECREF(key);
                Um_DECREF(value);
                return -1;
            }
            insert_dict(mp, key, hash, value);
        }
        return 0;
    }

    // Any mapping that is not a dict is read through its public protocol. The UmRef holders
    // release their objects on each of the early returns.
    UmRef keys(UmObject_CallMethod(b, "keys", nullptr));
    if (!keys)
        return -1;
    UmRef iter(UmObject_GetIter(keys.get()));
    if (!iter)
        return -1;
    for (;;) {
        UmRef key(UmIter_Next(iter.get()));
        if (!key)
            break;
        // A key that cannot be hashed looks absent to UmDict_GetItem, which clears the error; the
        // UmDict_SetItem below then reports it.
        if (!override && UmDict_GetItem(a, key.get()) != nullptr)
            continue;
        UmRef value(UmObject_GetItem(b, key.get()));
        if (!value)
            return -1;
        if (UmDict_SetItem(a, key.get(), value.get()) < 0)
            return -1;
    }
    // UmIter_Next returns null both at the end and on failure, so only the error state tells
    // whether the loop finished normally.
    return UmErr_Occurred() ? -1 : 0;
}

// The variant in which entries of b replace those of a.
int UmDict_Update(UmObject *a, UmObject *b) { return UmDict_Merge(a, b, 1); }

// Reads an iterable of two-element sequences, such as a list of pairs. With override nonzero the
// last pair for a key wins; with 0 the first one does, and keys already in d keep their values.
// Pairs stored before an error stay in d.
int UmDict_MergeFromPairs(UmObject *d, UmObject *pairs, int override) {
    UmRef it(UmObject_GetIter(pairs));
    if (!it)
        return -1;
    for (int i = 0;; ++i) {
        UmRef item(UmIter_Next(it.get()));
        if (!item)
            break;
        UmRef fast(UmSequence_Fast(item.get(), ""));
        if (!fast) {
            // Only a TypeError is reworded, to name the position of the offending element; any
            // other error raised while reading the element passes through unchanged.
            if (UmErr_ExceptionMatches(UmExc_TypeError))
                UmErr_Format(UmExc_TypeError,
                             "cannot convert dictionary update sequence element #%d to a sequence",
                             i);
            return -1;
        }
        int n = UmSequence_Fast_GET_SIZE(fast.get());
        if (n != 2) {
            UmErr_Format(UmExc_ValueError,
                         "dictionary update sequence element #%d has length %d; 2 is required", i,
                         n);
            return -1;
        }
        UmObject *key = UmSequence_Fast_GET_ITEM(fast.get(), 0);
        UmObject *value = UmSequence_Fast_GET_ITEM(fast.get(), 1);
        // These items are borrowed from fast, and the lookup is skipped entirely when overriding.
        if (override || UmDict_GetItem(d, key) == nullptr) {
            // The pair may be the only owner of key and value.
            UmRef k = UmRef::borrow(key), v = UmRef::borrow(value);
            if (UmDict_SetItem(d, k.get(), v.get()) < 0)
                return -1;
        }
    }
    return UmErr_Occurred() ? -1 : 0;
}

// Returns a new reference to a plain dict, even if o belongs to a subclass. Keys and values are
// shared with the original, not copied.
UmObject *UmDict_Copy(UmObject *o) {
    if (!is_dict(o)) {
        _UmErr_BadInternalCallAt(kCopyLine);
        return nullptr;
    }
    UmObject *copy = UmDict_New();
    if (copy == nullptr)
        return nullptr;
    if (UmDict_Merge(copy, o, 1) == 0)
        return copy;
    Um_DECREF(copy);
    return nullptr;
}

// Returns 1, 0, or -1 with an error set if the key cannot be hashed. There is no type check: op
// must be a dict. This function also serves as the type's containment slot.
int UmDict_Contains(UmObject *op, UmObject *key) {
    UmDictObject *mp = (UmDictObject *)op;
    long hash = key_hash(key);
    if (hash == -1)
        return -1;
    return mp->di_lookup(mp, key, hash)->de_value != nullptr;
}

// The result is borrowed from the dict, so releasing the temporary key string does not affect it.
// Null means missing, or that the string could not be created; only the latter leaves a new error
// set.
UmObject *UmDict_GetItemString(UmObject *v, const char *key) {
    UmObject *kv = UmString_FromString(key);
    if (kv == nullptr)
        return nullptr;
    UmObject *rv = UmDict_GetItem(v, kv);
    Um_DECREF(kv);
    return rv;
}

int UmDict_SetItemString(UmObject *v, const char *key, UmObject *item) {
    UmObject *kv = UmString_FromString(key);
    if (kv == nullptr)
        return -1;
    // The stored key becomes the shared interned string, so later lookups with the same interned
    // object succeed by identity. The call may replace kv, which is why its address is passed.
    UmString_InternInPlace(&kv);
    int err = UmDict_SetItem(v, kv, item);
    Um_DECREF(kv);
    return err;
}

// The temporary string is not interned, since it serves only for the search and is never stored.
int UmDict_DelItemString(UmObject *v, const char *key) {
    UmObject *kv = UmString_FromString(key);
    if (kv == nullptr)
        return -1;
    int err = UmDict_DelItem(v, kv);
    Um_DECREF(kv);
    return err;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Slots of the dict type.

namespace {

void dict_dealloc(UmObject *op) {
    UmDictObject *mp = (UmDictObject *)op;
    // Untracking comes first, so that a collection started by one of the releases below cannot
    // visit a half-dismantled dict.
    UmObject_GC_UnTrack(mp);
    // Bounds the recursion when deeply nested containers die: beyond some depth the destruction is
    // put off instead of using more of the C stack.
    Um_TRASHCAN_SAFE_BEGIN(mp)
    int fill = mp->di_fill;
    for (UmDictEntry *ep = mp->di_table; fill > 0; ep++) {
        if (ep->de_key) {
            --fill;
            Um_DECREF(ep->de_key);
            Um_XDECREF(ep->de_value);
        }
    }
    if (mp->di_table != mp->di_smalltable)
        UmMem_Free(mp->di_table);
    // Only exact dicts are parked, because UmDict_New hands records out as plain dicts; an
    // instance of a subclass may have another size and must go back through its own tp_free. The
    // counters are left as they are, to be looked at on reuse.
    if (num_free_dicts < kMaxFreeDicts && mp->ob_type == &UmDict_Type)
        free_dicts[num_free_dicts++] = mp;
    else
        mp->ob_type->tp_free((UmObject *)mp);
    Um_TRASHCAN_SAFE_END(mp)
}

int dict_print(UmObject *op, FILE *fp, int) {
    UmDictObject *mp = (UmDictObject *)op;
    // A positive status means that this dict is already being printed further up the stack, so it
    // contains itself. Once entry has succeeded, each exit must call Um_ReprLeave, or the dict
    // would print as {...} from then on.
    int status = Um_ReprEnter(op);
    if (status != 0) {
        if (status < 0)
            return status;
        fputs("{...}", fp);
        return 0;
    }
    fputc('{', fp);
    bool any = false;
    for (int i = 0; i <= mp->di_mask; i++) {
        UmDictEntry *ep = mp->di_table + i;
        UmObject *pvalue = ep->de_value;
        if (pvalue == nullptr)
            continue;
        // Printing can run code that removes the entry, so references are held to both halves for
        // this step.
        UmRef value = UmRef::borrow(pvalue);
        UmRef key = UmRef::borrow(ep->de_key);
        if (any)
            fputs(", ", fp);
        any = true;
        if (UmObject_Print(key.get(), fp, 0) != 0) {
            Um_ReprLeave(op);
            return -1;
        }
        fputs(": ", fp);
        if (UmObject_Print(value.get(), fp, 0) != 0) {
            Um_ReprLeave(op);
            return -1;
        }
    }
    fputc('}', fp);
    Um_ReprLeave(op);
    return 0;
}

UmObject *dict_repr(UmObject *op) {
    UmDictObject *mp = (UmDictObject *)op;
    int status = Um_ReprEnter(op);
    if (status != 0)
        return status > 0 ? UmString_FromString("{...}") : nullptr;
    // Builds one string per entry, puts the braces onto the first and last of them and joins them
    // with commas. Failures jump to done with result still null, and leaving the block releases
    // the partial list.
    UmObject *result = nullptr;
    if (mp->di_used == 0) {
        result = UmString_FromString("{}");
        Um_ReprLeave(op);
        return result;
    }
    {
        UmRef pieces(UmList_New(0));
        UmRef colon(UmString_FromString(": "));
        if (!pieces || !colon)
            goto done;
        // The table is re-read at every step: a repr may change the dict.
        for (int i = 0; i <= mp->di_mask; i++) {
            UmObject *pvalue = mp->di_table[i].de_value;
            if (pvalue == nullptr)
                continue;
            UmRef key = UmRef::borrow(mp->di_table[i].de_key);
            UmRef value = UmRef::borrow(pvalue);
            UmObject *s = UmObject_Repr(key.get());
            if (s == nullptr)
                goto done;
            UmString_Concat(&s, colon.get());
            if (s == nullptr)
                goto done;
            // Takes over the new repr string and copes with a null one, so a failed repr of the
            // value shows up as s being null.
            UmString_ConcatAndDel(&s, UmObject_Repr(value.get()));
            if (s == nullptr)
                goto done;
            int st = UmList_Append(pieces.get(), s);
            Um_DECREF(s);
            if (st < 0)
                goto done;
        }
        int n = UmList_GET_SIZE(pieces.get());
        if (n == 0) {  // emptied by a repr meanwhile
            result = UmString_FromString("{}");
            goto done;
        }
        UmObject *s = UmString_FromString("{");
        if (s == nullptr)
            goto done;
        // The reference held by the list slot is consumed by the concatenation and the slot is
        // refilled with the new string. If that fails, null goes into the slot, so the list does
        // not release the old string twice.
        UmObject *first = UmList_GET_ITEM(pieces.get(), 0);
        UmString_ConcatAndDel(&s, first);
        UmList_SET_ITEM(pieces.get(), 0, s);
        if (s == nullptr)
            goto done;
        // Read after the first piece has been updated, because with a single entry both are the
        // same slot: "1: 2" becomes "{1: 2" and then "{1: 2}".
        UmObject *last = UmList_GET_ITEM(pieces.get(), n - 1);
        UmString_ConcatAndDel(&last, UmString_FromString("}"));
        UmList_SET_ITEM(pieces.get(), n - 1, last);
        if (last == nullptr)
            goto done;
        UmRef sep(UmString_FromString(", "));
        if (!sep)
            goto done;
        result = _UmString_Join(sep.get(), pieces.get());
    }
done:
    Um_ReprLeave(op);
    return result;
}

int dict_length(UmObject *mp) { return ((UmDictObject *)mp)->di_used; }

// Returns a new reference. Unlike UmDict_GetItem it keeps a hashing error and turns a missing key
// into a KeyError.
UmObject *dict_subscript(UmObject *op, UmObject *key) {
    UmDictObject *mp = (UmDictObject *)op;
    long hash = key_hash(key);
    if (hash == -1)
        return nullptr;
    UmObject *v = mp->di_lookup(mp, key, hash)->de_value;
    if (v == nullptr)
        UmErr_SetObject(UmExc_KeyError, key);
    else
        Um_INCREF(v);
    return v;
}

// The slot serves both statements: a null w stands for deletion, anything else for assignment.
int dict_ass_sub(UmObject *mp, UmObject *v, UmObject *w) {
    if (w == nullptr)
        return UmDict_DelItem(mp, v);
    return UmDict_SetItem(mp, v, w);
}

// Makes a dict fail as a key: key_hash passes the -1 on, and the operation ends with this
// TypeError.
long dict_nohash(UmObject *) {
    UmErr_SetString(UmExc_TypeError, "dict objects are unhashable");
    return -1;
}

// a's smallest key (by <) whose value in b differs or is missing, with its
// value in a, as new references in *pval; null with *pval null when there
// is none; null with an error set on failure.
UmObject *dict_smallest_diff(UmDictObject *a, UmDictObject *b, UmObject **pval) {
    // Both stay null until a first difference is found, and from then on own a reference each.
    // They are replaced together, so the value always belongs to the key.
    UmObject *akey = nullptr, *aval = nullptr;
    for (int i = 0; i <= a->di_mask; i++) {
        UmObject *thiskey = a->di_table[i].de_key;
        if (a->di_table[i].de_value == nullptr)
            continue;
        Um_INCREF(thiskey);
        int cmp;
        if (akey == nullptr) {
            cmp = 1;
        } else {
            // Asks whether the best key so far is smaller than this one. The key test comes before
            // the value test, so values are compared only for keys that could still become the
            // answer.
            cmp = UmObject_RichCompareBool(akey, thiskey, Um_LT);
            if (cmp < 0) {
                Um_DECREF(thiskey);
                goto fail;
            }
            // The comparison may have shrunk the table or deleted the entry, so the bounds and the
            // value are checked again before the slot is read.
            if (cmp > 0 || i > a->di_mask || a->di_table[i].de_value == nullptr) {
                // Not smaller, or the slot went away under the comparison.
                Um_DECREF(thiskey);
                continue;
            }
            cmp = 1;
        }
        {
            UmObject *thisaval = a->di_table[i].de_value;
            Um_INCREF(thisaval);
            UmObject *thisbval = UmDict_GetItem((UmObject *)b, thiskey);
            if (thisbval == nullptr) {
                // A key missing from b counts as a difference, just like an unequal value.
                cmp = 0;
            } else {
                Um_INCREF(thisbval);
                cmp = UmObject_RichCompareBool(thisaval, thisbval, Um_EQ);
                Um_DECREF(thisbval);
                if (cmp < 0) {
                    Um_DECREF(thisaval);
                    Um_DECREF(thiskey);
                    goto fail;
                }
            }
            // The references to key and value pass to the running answer, and those of the
            // previous answer are released.
            if (cmp == 0) {
                Um_XDECREF(akey);
                Um_XDECREF(aval);
                akey = thiskey;
                aval = thisaval;
            } else {
                Um_DECREF(thisaval);
                Um_DECREF(thiskey);
            }
        }
    }
    *pval = aval;
    return akey;
fail:
    Um_XDECREF(akey);
    Um_XDECREF(aval);
    *pval = nullptr;
    return nullptr;
}

// Orders by size first; with equal sizes, by the smallest differing key of each side and then by
// the values found there. For {1: 1, 2: 2} and {1: 1, 2: 3} both differing keys are 2, so the
// values 2 and 3 decide and the result is negative.
int dict_compare(UmObject *va, UmObject *vb) {
    UmDictObject *a = (UmDictObject *)va, *b = (UmDictObject *)vb;
    if (a->di_used < b->di_used)
        return -1;
    if (a->di_used > b->di_used)
        return 1;
    UmObject *aval, *bval = nullptr, *bdiff = nullptr;
    int res = 0;
    UmObject *adiff = dict_smallest_diff(a, b, &aval);
    if (adiff == nullptr) {
        // With equal sizes, no difference seen from a means that the dicts are equal, so the
        // second pass is not needed. On failure the caller has to tell -1 from "less" by the error
        // state.
        return UmErr_Occurred() ? -1 : 0;
    }
    bdiff = dict_smallest_diff(b, a, &bval);
    if (bdiff == nullptr && UmErr_Occurred()) {
        res = -1;
        goto finished;
    }
    res = 0;
    // bdiff can be null without an error, since the comparisons run foreign code that may alter
    // the dicts between the two passes. The result then stays 0.
    if (bdiff != nullptr)
        res = UmObject_Compare(adiff, bdiff);
    if (res == 0 && bval != nullptr)
        res = UmObject_Compare(aval, bval);
finished:
    Um_DECREF(adiff);
    Um_XDECREF(bdiff);
    Um_XDECREF(aval);
    Um_XDECREF(bval);
    return res;
}

// 1 equal, 0 unequal, -1 error.
int dict_equal(UmDictObject *a, UmDictObject *b) {
    // Since the sizes match and keys are distinct, finding each entry of a in b is enough; no pass
    // over b is needed.
    if (a->di_used != b->di_used)
        return 0;
    for (int i = 0; i <= a->di_mask; i++) {
        UmObject *aval = a->di_table[i].de_value;
        if (aval == nullptr)
            continue;
        // The value comparison may change either dict, so key and both values are held by
        // references rather than through their slots.
        UmRef av = UmRef::borrow(aval);
        UmRef key = UmRef::borrow(a->di_table[i].de_key);
        UmObject *bval = UmDict_GetItem((UmObject *)b, key.get());
        if (bval == nullptr)
            return 0;
        UmRef bv = UmRef::borrow(bval);
        int cmp = UmObject_RichCompareBool(av.get(), bv.get(), Um_EQ);
        // Passes on both outcomes that end the search: 0 for an unequal value and -1 for an error.
        if (cmp <= 0)
            return cmp;
    }
    return 1;
}

// Handles only equality and inequality; the ordering operators get NotImplemented.
UmObject *dict_richcompare(UmObject *v, UmObject *w, int op) {
    if (!UmDict_Check(v) || !UmDict_Check(w) || (op != Um_EQ && op != Um_NE))
        Um_RETURN_NOTIMPLEMENTED;
    int cmp = dict_equal((UmDictObject *)v, (UmDictObject *)w);
    if (cmp < 0)
        return nullptr;
    // cmp is 1 or 0 here and so is the bracket: for Um_NE the bracket is 0, so unequal dicts (cmp
    // 0) give true.
    UmObject *res = (cmp == (op == Um_EQ)) ? Um_True : Um_False;
    Um_INCREF(res);
    return res;
}

// Walks the table directly: the collector visits every dict, and the full
// collection at finalisation makes this a visible part of every run.
int dict_traverse(UmObject *op, visitproc visit, void *arg) {
    UmDictObject *mp = (UmDictObject *)op;
    for (int i = 0; i <= mp->di_mask; i++) {
        UmDictEntry *ep = &mp->di_table[i];
        // Dummy slots are passed over, so the references they hold on the shared marker are not
        // reported to the collector.
        if (ep->de_value != nullptr) {
            Um_VISIT(ep->de_key);
            Um_VISIT(ep->de_value);
        }
    }
    return 0;
}

// Lets the collector break reference cycles by dropping the entries; the dict itself stays valid
// and empty.
int dict_tp_clear(UmObject *op) {
    UmDict_Clear(op);
    return 0;
}

// --- Methods ---------------------------------------------------------------

UmObject *dict_contains_meth(UmObject *mp, UmObject *key) {
    int r = UmDict_Contains(mp, key);
    if (r < 0)
        return nullptr;
    return UmBool_FromLong(r);
}

// Returns a new reference to the value or the default. An unhashable key is an error here, not a
// miss.
UmObject *dict_get(UmObject *op, UmObject *args) {
    UmObject *key, *failobj = Um_None;
    if (!UmArg_UnpackTuple(args, "get", 1, 2, &key, &failobj))
        return nullptr;
    UmDictObject *mp = (UmDictObject *)op;
    long hash = key_hash(key);
    if (hash == -1)
        return nullptr;
    UmObject *val = mp->di_lookup(mp, key, hash)->de_value;
    if (val == nullptr)
        val = failobj;
    Um_INCREF(val);
    return val;
}

// The slot from the first lookup is not reused for storing; UmDict_SetItem searches again and
// takes care of growth. If storing fails, the result is null, which Um_XINCREF accepts.
UmObject *dict_setdefault(UmObject *op, UmObject *args) {
    UmObject *key, *failobj = Um_None;
    if (!UmArg_UnpackTuple(args, "setdefault", 1, 2, &key, &failobj))
        return nullptr;
    UmDictObject *mp = (UmDictObject *)op;
    long hash = key_hash(key);
    if (hash == -1)
        return nullptr;
    UmObject *val = mp->di_lookup(mp, key, hash)->de_value;
    if (val == nullptr) {
        val = failobj;
        if (UmDict_SetItem(op, key, failobj) < 0)
            val = nullptr;
    }
    Um_XINCREF(val);
    return val;
}

UmObject *dict_clear_meth(UmObject *mp, UmObject *) {
    UmDict_Clear(mp);
    Um_RETURN_NONE;
}

UmObject *dict_pop(UmObject *op, UmObject *args) {
    UmObject *key, *deflt = nullptr;
    if (!UmArg_UnpackTuple(args, "pop", 1, 2, &key, &deflt))
        return nullptr;
    UmDictObject *mp = (UmDictObject *)op;
    // This test comes before hashing, so on an empty dict even an unhashable key yields the
    // default or the KeyError for emptiness.
    if (mp->di_used == 0) {
        if (deflt) {
            Um_INCREF(deflt);
            return deflt;
        }
        UmErr_SetString(UmExc_KeyError, "pop(): dictionary is empty");
        return nullptr;
    }
    long hash = key_hash(key);
    if (hash == -1)
        return nullptr;
    UmDictEntry *ep = mp->di_lookup(mp, key, hash);
    if (ep->de_value == nullptr) {
        if (deflt) {
            Um_INCREF(deflt);
            return deflt;
        }
        UmErr_SetObject(UmExc_KeyError, key);
        return nullptr;
    }
    // The same change of the slot as in UmDict_DelItem, except that the value is not released: the
    // table's reference to it passes to the caller.
    keys_changed(mp);
    UmObject *old_key = ep->de_key;
    Um_INCREF(dummy);
    ep->de_key = dummy;
    UmObject *old_value = ep->de_value;
    ep->de_value = nullptr;
    mp->di_used--;
    Um_DECREF(old_key);
    return old_value;
}

UmObject *dict_popitem(UmObject *op, UmObject *) {
    UmDictObject *mp = (UmDictObject *)op;
    // Allocating may run a collection that changes the dict: do it first.
    UmObject *res = UmTuple_New(2);
    if (res == nullptr)
        return nullptr;
    // Besides reporting the empty case, this guarantees that the scan below finds an active slot
    // and ends.
    if (mp->di_used == 0) {
        Um_DECREF(res);
        UmErr_SetString(UmExc_KeyError, "popitem(): dictionary is empty");
        return nullptr;
    }
    UmDictEntry *ep = &mp->di_table[0];
    int i = 0;
    if (ep->de_value == nullptr) {
        // While slot 0 holds no value, its hash field serves as a bookmark for where the last call
        // stopped. Without it, emptying a large dict would rescan the vacated front each time.
        // With slots 3 and 6 of 8 active and a zero field, the first call scans from 1, takes 3
        // and notes 4; the next starts at 4 and takes 6.
        i = (int)ep->de_hash;
        // The field may also hold the real hash of a key deleted from slot 0, so a value outside 1
        // to mask is replaced by 1. A wrong start costs only time, since the scan wraps round.
        if (i > mp->di_mask || i < 1)
            i = 1;
        while ((ep = &mp->di_table[i])->de_value == nullptr) {
            i++;
            if (i > mp->di_mask)
                i = 1;
        }
    }
    keys_changed(mp);
    // The tuple takes over the table's references, so no counts change.
    UmTuple_SET_ITEM(res, 0, ep->de_key);
    UmTuple_SET_ITEM(res, 1, ep->de_value);
    Um_INCREF(dummy);
    ep->de_key = dummy;
    ep->de_value = nullptr;
    mp->di_used--;
    // Slot 0 is without a value on both paths by now, so lookups ignore its hash and overwriting
    // it is harmless.
    mp->di_table[0].de_hash = i + 1;
    return res;
}

UmObject *dict_keys(UmObject *mp, UmObject *) {
    return dict_list((UmDictObject *)mp, ListKind::Keys);
}
UmObject *dict_values(UmObject *mp, UmObject *) {
    return dict_list((UmDictObject *)mp, ListKind::Values);
}
UmObject *dict_items(UmObject *mp, UmObject *) {
    return dict_list((UmDictObject *)mp, ListKind::Items);
}

// The merging steps of dict.__init__ and update.
int dict_update_common(UmObject *self, UmObject *args, UmObject *kwds, const char *methname) {
    // The optional positional argument is merged first and the keyword arguments second, so a
    // keyword wins over an equal key in the argument. Having a keys attribute is what makes the
    // argument a mapping; otherwise it is read as a sequence of pairs.
    UmObject *arg = nullptr;
    int result = 0;
    if (!UmArg_UnpackTuple(args, methname, 0, 1, &arg))
        result = -1;
    else if (arg != nullptr) {
        if (UmObject_HasAttrString(arg, "keys"))
            result = UmDict_Merge(self, arg, 1);
        else
            result = UmDict_MergeFromPairs(self, arg, 1);
    }
    if (result == 0 && kwds != nullptr)
        result = UmDict_Merge(self, kwds, 1);
    return result;
}

UmObject *dict_update(UmObject *self, UmObject *args, UmObject *kwds) {
    if (dict_update_common(self, args, kwds, "update") == -1)
        return nullptr;
    Um_RETURN_NONE;
}

// A class method: the new object comes from calling cls, so a subclass gets its own kind. Items
// are stored with UmObject_SetItem, which respects an overriding __setitem__. The keys all share
// the one value object.
UmObject *dict_fromkeys(UmObject *cls, UmObject *args) {
    UmObject *seq, *value = Um_None;
    if (!UmArg_UnpackTuple(args, "fromkeys", 1, 2, &seq, &value))
        return nullptr;
    UmRef d(UmObject_CallObject(cls, nullptr));
    if (!d)
        return nullptr;
    UmRef it(UmObject_GetIter(seq));
    if (!it)
        return nullptr;
    for (;;) {
        UmRef key(UmIter_Next(it.get()));
        if (!key) {
            if (UmErr_Occurred())
                return nullptr;
            break;
        }
        if (UmObject_SetItem(d.get(), key.get(), value) == -1)
            return nullptr;
    }
    return d.release();
}

UmObject *dict_copy(UmObject *mp, UmObject *) { return UmDict_Copy(mp); }

UmObject *dictiter_new(UmDictObject *dict, UmTypeObject *itertype);

}  // namespace

// Declared ahead because the iterator methods need their addresses, while the definitions need
// functions that come later.
extern UmTypeObject UmDictIterKey_Type;
extern UmTypeObject UmDictIterValue_Type;
extern UmTypeObject UmDictIterItem_Type;

namespace {

UmObject *dict_iterkeys(UmObject *mp, UmObject *) {
    return dictiter_new((UmDictObject *)mp, &UmDictIterKey_Type);
}
UmObject *dict_itervalues(UmObject *mp, UmObject *) {
    return dictiter_new((UmDictObject *)mp, &UmDictIterValue_Type);
}
UmObject *dict_iteritems(UmObject *mp, UmObject *) {
    return dictiter_new((UmDictObject *)mp, &UmDictIterItem_Type);
}
UmObject *dict_iter(UmObject *mp) { return dictiter_new((UmDictObject *)mp, &UmDictIterKey_Type); }

// The entry of nulls ends the table. METH_COEXIST lets the two direct methods stand in for the
// wrappers otherwise made from the type's slots of the same name.
UmMethodDef dict_methods[] = {
    {"__contains__", UmCFunction_CAST(dict_contains_meth), METH_O | METH_COEXIST,
     "D.__contains__(k) -> True if D has a key k, else False"},
    {"__getitem__", UmCFunction_CAST(dict_subscript), METH_O | METH_COEXIST,
     "x.__getitem__(y) <==> x[y]"},
    {"has_key", UmCFunction_CAST(dict_contains_meth), METH_O,
     "D.has_key(k) -> True if D has a key k, else False"},
    {"get", UmCFunction_CAST(dict_get), METH_VARARGS,
     "D.get(k[,d]) -> D[k] if k in D, else d.  d defaults to None."},
    {"setdefault", UmCFunction_CAST(dict_setdefault), METH_VARARGS,
     "D.setdefault(k[,d]) -> D.get(k,d), also set D[k]=d if k not in D"},
    {"pop", UmCFunction_CAST(dict_pop), METH_VARARGS,
     "D.pop(k[,d]) -> v, remove specified key and return the corresponding value\n"
     "If key is not found, d is returned if given, otherwise KeyError is raised"},
    {"popitem", UmCFunction_CAST(dict_popitem), METH_NOARGS,
     "D.popitem() -> (k, v), remove and return some (key, value) pair as a\n"
     "2-tuple; but raise KeyError if D is empty"},
    {"keys", UmCFunction_CAST(dict_keys), METH_NOARGS, "D.keys() -> list of D's keys"},
    {"items", UmCFunction_CAST(dict_items), METH_NOARGS,
     "D.items() -> list of D's (key, value) pairs, as 2-tuples"},
    {"values", UmCFunction_CAST(dict_values), METH_NOARGS, "D.values() -> list of D's values"},
    {"update", UmCFunction_CAST(dict_update), METH_VARARGS | METH_KEYWORDS,
     "D.update(E, **F) -> None.  Update D from E and F: for k in E: D[k] = E[k]\n"
     "(if E has keys else: for (k, v) in E: D[k] = v) then: for k in F: D[k] = F[k]"},
    {"fromkeys", UmCFunction_CAST(dict_fromkeys), METH_VARARGS | METH_CLASS,
     "dict.fromkeys(S[,v]) -> New dict with keys from S and values equal to v.\n"
     "v defaults to None."},
    {"clear", UmCFunction_CAST(dict_clear_meth), METH_NOARGS,
     "D.clear() -> None.  Remove all items from D."},
    {"copy", UmCFunction_CAST(dict_copy), METH_NOARGS, "D.copy() -> a shallow copy of D"},
    {"iterkeys", UmCFunction_CAST(dict_iterkeys), METH_NOARGS,
     "D.iterkeys() -> an iterator over the keys of D"},
    {"itervalues", UmCFunction_CAST(dict_itervalues), METH_NOARGS,
     "D.itervalues() -> an iterator over the values of D"},
    {"iteritems", UmCFunction_CAST(dict_iteritems), METH_NOARGS,
     "D.iteritems() -> an iterator over the (key, value) items of D"},
    {nullptr, nullptr, 0, nullptr}};

UmObject *dict_new(UmTypeObject *type, UmObject *, UmObject *) {
    // Allocation goes through the type, so subclasses get their full size, and the stack of parked
    // records is not used. The arguments are left to dict_init.
    UmObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        UmDictObject *d = (UmDictObject *)self;
        // tp_alloc gives a zero-filled record: only the table needs setting.
        d->di_table = d->di_smalltable;
        d->di_mask = UmDict_MINSIZE - 1;
        d->di_lookup = dict_lookup_str;
    }
    return self;
}

// Does not empty the dict first, so calling __init__ again on a filled dict merges into it.
int dict_init(UmObject *self, UmObject *args, UmObject *kwds) {
    return dict_update_common(self, args, kwds, "dict");
}

// Only the containment test is supplied; length and subscripting come from the mapping table.
UmSequenceMethods dict_as_sequence = {
    .sq_contains = UmDict_Contains,
};

UmMappingMethods dict_as_mapping = {
    .mp_length = dict_length,
    .mp_subscript = dict_subscript,
    .mp_ass_subscript = dict_ass_sub,
};

// --- Iterators ---------------------------------------------------------------

struct UmDictIterObject {
    // The header has to come first, so that a pointer to the iterator can be used as a UmObject
    // pointer.
    UmObject_HEAD
    UmDictObject *it_dict;
    // Size of the dict when iteration began, or -1 once a change of size has been reported.
    int it_used;
    // Index of the next slot to examine, not the number of entries delivered.
    int it_pos;
    // The reusable pair of the item iterator; null for the key and value iterators.
    UmObject *it_result;
    // Entries still to come, counted down by dictiter_advance and reported as the length.
    int it_len;
};

UmObject *dictiter_new(UmDictObject *dict, UmTypeObject *itertype) {
    UmDictIterObject *di = (UmDictIterObject *)_UmObject_New(itertype);
    if (di == nullptr)
        return nullptr;
    // The iterator keeps its dict alive until it is exhausted or destroyed.
    Um_INCREF(dict);
    di->it_dict = dict;
    di->it_used = dict->di_used;
    di->it_pos = 0;
    di->it_len = dict->di_used;
    di->it_result = nullptr;
    if (itertype == &UmDictIterItem_Type) {
        di->it_result = UmTuple_Pack(2, Um_None, Um_None);
        if (di->it_result == nullptr) {
            // The destructor accepts the null it_result and also gives back the reference to the
            // dict.
            Um_DECREF(di);
            return nullptr;
        }
    }
    return (UmObject *)di;
}

void dictiter_dealloc(UmObject *op) {
    UmDictIterObject *di = (UmDictIterObject *)op;
    Um_XDECREF(di->it_dict);
    Um_XDECREF(di->it_result);
    UmObject_Free(di);
}

// Reports 0 once the iterator is exhausted or the dict has changed size, without raising an error.
int dictiter_len(UmObject *op) {
    UmDictIterObject *di = (UmDictIterObject *)op;
    if (di->it_dict != nullptr && di->it_used == di->it_dict->di_used)
        return di->it_len;
    return 0;
}

// The next active slot of the iterated dict, or null at the end (the dict
// is dropped) or on a change of size (RuntimeError, for good).
UmDictEntry *dictiter_advance(UmDictIterObject *di) {
    UmDictObject *d = di->it_dict;
    if (d == nullptr)
        return nullptr;
    if (di->it_used != d->di_used) {
        UmErr_SetString(UmExc_RuntimeError, "dictionary changed size during iteration");
        // No dict has a size of -1, so the error is raised on each later call too, even if the
        // dict returns to its former size.
        di->it_used = -1;
        return nullptr;
    }
    int i = di->it_pos;
    if (i >= 0) {
        // The table is fetched anew on each call. The slot returned is valid only until the dict
        // changes, so callers take their references at once.
        UmDictEntry *ep = d->di_table;
        int mask = d->di_mask;
        while (i <= mask && ep[i].de_value == nullptr)
            i++;
        di->it_pos = i + 1;
        if (i <= mask) {
            di->it_len--;
            return &ep[i];
        }
    }
    // The field is cleared before the release, which may destroy the dict and run other code; from
    // then on the iterator simply stays at its end.
    di->it_dict = nullptr;
    Um_DECREF(d);
    return nullptr;
}

UmObject *dictiter_iternextkey(UmObject *op) {
    UmDictEntry *ep = dictiter_advance((UmDictIterObject *)op);
    if (ep == nullptr)
        return nullptr;
    Um_INCREF(ep->de_key);
    return ep->de_key;
}

UmObject *dictiter_iternextvalue(UmObject *op) {
    UmDictEntry *ep = dictiter_advance((UmDictIterObject *)op);
    if (ep == nullptr)
        return nullptr;
    Um_INCREF(ep->de_value);
    return ep->de_value;
}

UmObject *dictiter_iternextitem(UmObject *op) {
    UmDictIterObject *di = (UmDictIterObject *)op;
    UmDictEntry *ep = dictiter_advance(di);
    if (ep == nullptr)
        return nullptr;
    UmObject *key = ep->de_key, *value = ep->de_value;
    // Taken before the tuple is allocated below, since that may start a collection that changes
    // the dict and invalidates ep.
    Um_INCREF(key);
    Um_INCREF(value);
    UmObject *result = di->it_result;
    // A count of 1 means that the iterator alone holds the pair. A loop that unpacks each pair at
    // once therefore allocates no new tuples, while a caller that keeps a pair makes the next one
    // separate, so kept pairs never change.
    if (result->ob_refcnt == 1) {
        // Nobody holds the previous pair: reuse it.
        Um_INCREF(result);
        Um_DECREF(UmTuple_GET_ITEM(result, 0));
        Um_DECREF(UmTuple_GET_ITEM(result, 1));
    } else {
        // it_result is not replaced, so the shared pair can be reused again as soon as its other
        // holders let go.
        result = UmTuple_New(2);
        if (result == nullptr) {
            Um_DECREF(key);
            Um_DECREF(value);
            return nullptr;
        }
    }
    UmTuple_SET_ITEM(result, 0, key);
    UmTuple_SET_ITEM(result, 1, value);
    return result;
}

UmSequenceMethods dictiter_as_sequence = {
    .sq_length = dictiter_len,
};

}  // namespace

// The three iterator types share their layout, destructor and length, and differ only in name and
// in the function that delivers the next element. They lack the garbage collection flag, matching
// the plain _UmObject_New and UmObject_Free used for them.
#define UM_DICTITER_TYPE(NAME, TPNAME, NEXT)                  \
    UmTypeObject NAME = {                                     \
        .ob_refcnt = 1,                                       \
        .ob_type = &UmType_Type,                              \
        .ob_size = 0,                                         \
        .tp_name = TPNAME,                                    \
        .tp_basicsize = sizeof(UmDictIterObject),             \
        .tp_itemsize = 0,                                     \
        .tp_dealloc = dictiter_dealloc,                       \
        .tp_as_sequence = &dictiter_as_sequence,              \
        .tp_getattro = UmObject_GenericGetAttr,               \
        .tp_flags = UM_TPFLAGS_DEFAULT,                       \
        .tp_iter = UmObject_SelfIter,                         \
        .tp_iternext = NEXT,                                  \
    };

UM_DICTITER_TYPE(UmDictIterKey_Type, "dictionary-keyiterator", dictiter_iternextkey)
UM_DICTITER_TYPE(UmDictIterValue_Type, "dictionary-valueiterator", dictiter_iternextvalue)
UM_DICTITER_TYPE(UmDictIterItem_Type, "dictionary-itemiterator", dictiter_iternextitem)

UmTypeObject UmDict_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "dict",
    .tp_basicsize = sizeof(UmDictObject),
    .tp_itemsize = 0,
    .tp_dealloc = dict_dealloc,
    .tp_print = dict_print,
    .tp_compare = dict_compare,
    .tp_repr = dict_repr,
    .tp_as_sequence = &dict_as_sequence,
    .tp_as_mapping = &dict_as_mapping,
    .tp_hash = dict_nohash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_doc = "dict() -> new empty dictionary.\n"
              "dict(mapping) -> new dictionary initialized from a mapping object's\n"
              "    (key, value) pairs.\n"
              "dict(seq) -> new dictionary initialized as if via:\n"
              "    d = {}\n"
              "    for k, v in seq:\n"
              "        d[k] = v\n"
              "dict(**kwargs) -> new dictionary initialized with the name=value pairs\n"
              "    in the keyword argument list.  For example:  dict(one=1, two=2)",
    .tp_traverse = dict_traverse,
    .tp_clear = dict_tp_clear,
    .tp_richcompare = dict_richcompare,
    .tp_iter = dict_iter,
    .tp_methods = dict_methods,
    .tp_init = dict_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = dict_new,
    .tp_free = UmObject_GC_Del,
};
