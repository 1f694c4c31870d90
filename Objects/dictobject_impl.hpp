// The dictionary's table as its fast readers see it: the probe sequence,
// searches for an exact str by identity that never call out, and the
// version tags by which the evaluation loop's caches know that a
// dictionary's keys have not changed. Only dictobject.cpp, the types whose
// lookups walk dictionaries, and the loop use this.
#ifndef UM_DICTOBJECT_IMPL_HPP
#define UM_DICTOBJECT_IMPL_HPP

#include <stdint.h>

#include "Umbrix.h"

// The next slot of a probe sequence: i is the unmasked index, perturb the
// rest of the hash still to be mixed in.
inline void _UmDict_ProbeNext(uint32_t &i, uint32_t &perturb) {
    i = (i << 2) + i + perturb + 1;
    perturb >>= 5;
}

// Where a search that never calls out ends.
enum class UmProbe { found, absent, undecided };

// A search for an exact str whose hash is cached, by identity only: the
// identical key is found, an empty slot says absent, and a key of the same
// hash (which would need a comparison) leaves it undecided, as does an
// object that is no dictionary. *entry is the slot found, or the empty slot
// that ended the search.
inline UmProbe _UmDict_StrProbe(UmObject *dict, UmObject *name, long hash, UmDictEntry **entry) {
    if (!UmDict_Check(dict))
        return UmProbe::undecided;
    UmDictObject *d = (UmDictObject *)dict;
    UmDictEntry *table = d->di_table;
    uint32_t mask = (uint32_t)d->di_mask;
    uint32_t i = (uint32_t)hash & mask;
    uint32_t perturb = (uint32_t)hash;
    for (;;) {
        UmDictEntry *e = &table[i & mask];
        UmObject *k = e->de_key;
        if (k == name) {
            *entry = e;
            return UmProbe::found;
        }
        if (k == nullptr) {
            *entry = e;
            return UmProbe::absent;
        }
        if (e->de_hash == hash)
            return UmProbe::undecided;
        _UmDict_ProbeNext(i, perturb);
    }
}

// The slot of an exact str whose hash is cached, or the slot without a
// value where it would go: the identity search, and where that cannot
// decide, the dictionary's own lookup (which may compare keys).
inline UmDictEntry *_UmDict_StrEntry(UmDictObject *d, UmObject *name, long hash) {
    UmDictEntry *e;
    if (__builtin_expect(_UmDict_StrProbe((UmObject *)d, name, hash, &e) != UmProbe::undecided, 1))
        return e;
    return d->di_lookup(d, name, hash);
}

// Version tags. A dictionary is watched once something caches what it
// holds: it then carries a tag, unique among all dictionaries, that
// changes whenever a key is added or removed or its table is rebuilt, so
// that a slot found under a tag stays the slot of that key while the tag
// is the same (its value may change). Tags are even for ordinary
// dictionaries and odd for the dictionaries of classic classes, whose key
// changes also advance the class epoch. 0 means not watched; once the tags
// run out no dictionary is watched any more.
extern "C" {
// Gives the dictionary a fresh tag (an odd one for a class dictionary);
// the tag, or 0 when tags have run out.
unsigned int _UmDict_Watch(UmDictObject *d, int class_dict);
// Called by the dictionary when the keys of a watched one change.
void _UmDict_KeysChanged(UmDictObject *d);
// Advanced whenever what a lookup along classic classes finds may change:
// a key of a class dictionary added or removed, a class made, bases or a
// class dictionary replaced. 0 once it has run out: nothing is cached.
extern unsigned int _UmDict_ClassEpoch;
void _UmDict_AdvanceClassEpoch(void);
}

// The tag of a dictionary, made on first use; 0 when none can be given.
inline unsigned int _UmDict_VersionOf(UmDictObject *d, bool class_dict = false) {
    unsigned int v = d->di_version;
    return v != 0 ? v : _UmDict_Watch(d, class_dict);
}

#endif  // UM_DICTOBJECT_IMPL_HPP
