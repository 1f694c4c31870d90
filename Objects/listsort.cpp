// list.sort: a stable, adaptive merge sort over natural runs, with binary
// insertion for short runs and galloping merges, plus the key and cmp
// wrapper types it uses.
#define UM_SOURCE_FILE "Objects/listobject"
#include "Umbrix.h"
#include "umref.hpp"

#include <string.h>

namespace {

// --- Wrappers ------------------------------------------------------------------

struct UmSortWrapperObject {
    UmObject_HEAD
    UmObject *sw_key;
    UmObject *sw_value;
};

struct UmCmpWrapperObject {
    UmObject_HEAD
    UmObject *cw_func;
};

void sortwrapper_dealloc(UmObject *op) {
    UmSortWrapperObject *so = (UmSortWrapperObject *)op;
    Um_XDECREF(so->sw_key);
    Um_XDECREF(so->sw_value);
    UmObject_Free(so);
}

UmObject *sortwrapper_richcompare(UmObject *a, UmObject *b, int op);

void cmpwrapper_dealloc(UmObject *op) {
    Um_XDECREF(((UmCmpWrapperObject *)op)->cw_func);
    UmObject_Free(op);
}

UmObject *cmpwrapper_call(UmObject *op, UmObject *args, UmObject *kwds);

}  // namespace

UmTypeObject UmSortWrapper_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "sortwrapper",
    .tp_basicsize = sizeof(UmSortWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = sortwrapper_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "Object wrapper with a custom sort key.",
    .tp_richcompare = sortwrapper_richcompare,
};

UmTypeObject UmCmpWrapper_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "cmpwrapper",
    .tp_basicsize = sizeof(UmCmpWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = cmpwrapper_dealloc,
    .tp_call = cmpwrapper_call,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = "cmp() wrapper for sort with custom keys.",
};

namespace {

inline bool is_sortwrapper(UmObject *o) { return UmObject_TypeCheck(o, &UmSortWrapper_Type); }

UmObject *sortwrapper_richcompare(UmObject *a, UmObject *b, int op) {
    if (!is_sortwrapper(b)) {
        UmErr_SetString(UmExc_TypeError, "expected a sortwrapperobject");
        return nullptr;
    }
    return UmObject_RichCompare(((UmSortWrapperObject *)a)->sw_key,
                                ((UmSortWrapperObject *)b)->sw_key, op);
}

UmObject *cmpwrapper_call(UmObject *op, UmObject *args, UmObject *) {
    UmObject *x, *y;
    if (!UmArg_UnpackTuple(args, "", 2, 2, &x, &y))
        return nullptr;
    if (!is_sortwrapper(x) || !is_sortwrapper(y)) {
        UmErr_SetString(UmExc_TypeError, "expected a sortwrapperobject");
        return nullptr;
    }
    return UmObject_CallFunctionObjArgs(((UmCmpWrapperObject *)op)->cw_func,
                                        ((UmSortWrapperObject *)x)->sw_key,
                                        ((UmSortWrapperObject *)y)->sw_key, nullptr);
}

// Takes over the key and value references on success.
UmObject *build_sortwrapper(UmObject *key, UmObject *value) {
    UmSortWrapperObject *so = (UmSortWrapperObject *)_UmObject_New(&UmSortWrapper_Type);
    if (so == nullptr)
        return nullptr;
    so->sw_key = key;
    so->sw_value = value;
    return (UmObject *)so;
}

// A new reference to the wrapped item.
UmObject *sortwrapper_getvalue(UmObject *so) {
    UmObject *value = ((UmSortWrapperObject *)so)->sw_value;
    Um_INCREF(value);
    return value;
}

UmObject *build_cmpwrapper(UmObject *cmpfunc) {
    UmCmpWrapperObject *co = (UmCmpWrapperObject *)_UmObject_New(&UmCmpWrapper_Type);
    if (co == nullptr)
        return nullptr;
    Um_INCREF(cmpfunc);
    co->cw_func = cmpfunc;
    return (UmObject *)co;
}

// --- The less-than test ---------------------------------------------------------

// x < y through a comparison function: its int result is negative.
int islt(UmObject *x, UmObject *y, UmObject *compare) {
    UmObject *args = UmTuple_New(2);
    if (args == nullptr)
        return -1;
    Um_INCREF(x);
    Um_INCREF(y);
    UmTuple_SET_ITEM(args, 0, x);
    UmTuple_SET_ITEM(args, 1, y);
    UmObject *res = UmObject_Call(compare, args, nullptr);
    Um_DECREF(args);
    if (res == nullptr)
        return -1;
    if (!UmInt_Check(res)) {
        Um_DECREF(res);
        UmErr_SetString(UmExc_TypeError, "comparison function must return int");
        return -1;
    }
    long i = UmInt_AsLong(res);
    Um_DECREF(res);
    return i < 0;
}

// 1 when x < y, 0 when not, -1 on error. Exact ints and exact strs compare
// directly; everything else goes through the rich comparison.
inline int is_less(UmObject *x, UmObject *y, UmObject *compare) {
    if (compare != nullptr)
        return islt(x, y, compare);
    if (x->ob_type == y->ob_type) {
        if (UmInt_CheckExact(x))
            return UmInt_AS_LONG(x) < UmInt_AS_LONG(y);
        if (UmString_CheckExact(x)) {
            int lx = UmString_GET_SIZE(x), ly = UmString_GET_SIZE(y);
            int c = memcmp(UmString_AS_STRING(x), UmString_AS_STRING(y),
                           (size_t)(lx < ly ? lx : ly));
            return c < 0 || (c == 0 && lx < ly);
        }
    }
    return UmObject_RichCompareBool(x, y, Um_LT);
}

#define IFLT(X, Y)                                    \
    if ((k = is_less(X, Y, compare)) < 0) goto fail;  \
    if (k)

void reverse_slice(UmObject **lo, UmObject **hi) {
    --hi;
    while (lo < hi) {
        UmObject *t = *lo;
        *lo = *hi;
        *hi = t;
        ++lo;
        --hi;
    }
}

// The next offset of a gallop: 1, 3, 7, 15, ..., capped at maxofs.
inline int next_ofs(int ofs, int maxofs) {
    return ofs > (INT_MAX - 1) / 2 ? maxofs : (ofs << 1) + 1;
}

// Sorts [lo, hi) by binary insertion, given that [lo, start) is sorted.
// Equal items keep their order.
int binarysort(UmObject **lo, UmObject **hi, UmObject **start, UmObject *compare) {
    int k;
    if (lo == start)
        ++start;
    for (; start < hi; ++start) {
        UmObject **l = lo, **r = start, **p;
        UmObject *pivot = *r;
        // pivot >= all in [lo, l), pivot < all in [r, start).
        do {
            p = l + ((r - l) >> 1);
            IFLT(pivot, *p)
                r = p;
            else
                l = p + 1;
        } while (l < r);
        for (p = start; p > l; --p)
            *p = *(p - 1);
        *l = pivot;
    }
    return 0;
fail:
    return -1;
}

// The length of the run starting at lo: non-descending, or strictly
// descending (then *descending is set). -1 on error.
int count_run(UmObject **lo, UmObject **hi, UmObject *compare, int *descending) {
    int k, n;
    *descending = 0;
    ++lo;
    if (lo == hi)
        return 1;
    n = 2;
    IFLT(*lo, *(lo - 1)) {
        *descending = 1;
        for (lo = lo + 1; lo < hi; ++lo, ++n) {
            IFLT(*lo, *(lo - 1));
            else break;
        }
    }
    else {
        for (lo = lo + 1; lo < hi; ++lo, ++n) {
            IFLT(*lo, *(lo - 1)) break;
        }
    }
    return n;
fail:
    return -1;
}

// The k in 0..n with a[k-1] < key <= a[k], searching out from a[hint].
int gallop_left(UmObject *key, UmObject **a, int n, int hint, UmObject *compare) {
    int ofs, lastofs, k;
    a += hint;
    lastofs = 0;
    ofs = 1;
    IFLT(*a, key) {
        // a[hint] < key: gallop right until a[hint+lastofs] < key <= a[hint+ofs].
        const int maxofs = n - hint;
        while (ofs < maxofs) {
            IFLT(a[ofs], key) {
                lastofs = ofs;
                ofs = next_ofs(ofs, maxofs);
            }
            else break;
        }
        if (ofs > maxofs)
            ofs = maxofs;
        lastofs += hint;
        ofs += hint;
    }
    else {
        // key <= a[hint]: gallop left until a[hint-ofs] < key <= a[hint-lastofs].
        const int maxofs = hint + 1;
        while (ofs < maxofs) {
            IFLT(*(a - ofs), key) break;
            lastofs = ofs;
            ofs = next_ofs(ofs, maxofs);
        }
        if (ofs > maxofs)
            ofs = maxofs;
        k = lastofs;
        lastofs = hint - ofs;
        ofs = hint - k;
    }
    a -= hint;
    // a[lastofs] < key <= a[ofs]: binary search in between.
    ++lastofs;
    while (lastofs < ofs) {
        int m = lastofs + ((ofs - lastofs) >> 1);
        IFLT(a[m], key)
            lastofs = m + 1;
        else
            ofs = m;
    }
    return ofs;
fail:
    return -1;
}

// The k in 0..n with a[k-1] <= key < a[k], searching out from a[hint].
int gallop_right(UmObject *key, UmObject **a, int n, int hint, UmObject *compare) {
    int ofs, lastofs, k;
    a += hint;
    lastofs = 0;
    ofs = 1;
    IFLT(key, *a) {
        // key < a[hint]: gallop left until a[hint-ofs] <= key < a[hint-lastofs].
        const int maxofs = hint + 1;
        while (ofs < maxofs) {
            IFLT(key, *(a - ofs)) {
                lastofs = ofs;
                ofs = next_ofs(ofs, maxofs);
            }
            else break;
        }
        if (ofs > maxofs)
            ofs = maxofs;
        k = lastofs;
        lastofs = hint - ofs;
        ofs = hint - k;
    }
    else {
        // a[hint] <= key: gallop right until a[hint+lastofs] <= key < a[hint+ofs].
        const int maxofs = n - hint;
        while (ofs < maxofs) {
            IFLT(key, a[ofs]) break;
            lastofs = ofs;
            ofs = next_ofs(ofs, maxofs);
        }
        if (ofs > maxofs)
            ofs = maxofs;
        lastofs += hint;
        ofs += hint;
    }
    a -= hint;
    ++lastofs;
    while (lastofs < ofs) {
        int m = lastofs + ((ofs - lastofs) >> 1);
        IFLT(key, a[m])
            ofs = m;
        else
            lastofs = m + 1;
    }
    return ofs;
fail:
    return -1;
}

constexpr int kMaxMergePending = 85;
constexpr int kMinGallop = 7;
constexpr int kMergeStateSize = 256;

struct UmSortRun {
    UmObject **base;
    int len;
};

struct UmSortState {
    UmObject *compare;
    int gallop_threshold;
    UmObject **temp;
    int temp_capacity;
    int run_count;
    UmSortRun runs[kMaxMergePending];
    UmObject *temp_inline[kMergeStateSize];
};

void merge_init(UmSortState *ms, UmObject *compare) {
    ms->compare = compare;
    ms->temp = ms->temp_inline;
    ms->temp_capacity = kMergeStateSize;
    ms->run_count = 0;
    ms->gallop_threshold = kMinGallop;
}

void merge_freemem(UmSortState *ms) {
    if (ms->temp != ms->temp_inline)
        UmMem_Free(ms->temp);
    ms->temp = ms->temp_inline;
    ms->temp_capacity = kMergeStateSize;
}

int merge_getmem(UmSortState *ms, int need) {
    if (need <= ms->temp_capacity)
        return 0;
    // The old contents are not needed: free first, then allocate.
    merge_freemem(ms);
    ms->temp = UmMem_New(UmObject *, need);
    if (ms->temp != nullptr) {
        ms->temp_capacity = need;
        return 0;
    }
    merge_freemem(ms);
    UmErr_NoMemory();
    return -1;
}

// Merges the na items at pa with the nb items at pb (pa + na == pb), na <=
// nb, from the left; A goes to the temporary array. Every item stays
// present exactly once, also when a comparison fails.
int merge_lo(UmSortState *ms, UmObject **pa, int na, UmObject **pb, int nb) {
    int k;
    UmObject *compare;
    UmObject **dest;
    int result = -1;
    int min_gallop = ms->gallop_threshold;

    if (merge_getmem(ms, na) < 0)
        return -1;
    memcpy(ms->temp, pa, (size_t)na * sizeof(UmObject *));
    dest = pa;
    pa = ms->temp;

    *dest++ = *pb++;
    --nb;
    if (nb == 0)
        goto succeed;
    if (na == 1)
        goto copy_b;

    compare = ms->compare;
    for (;;) {
        int acount = 0, bcount = 0;  // wins in a row
        for (;;) {
            k = is_less(*pb, *pa, compare);
            if (k) {
                if (k < 0)
                    goto fail;
                *dest++ = *pb++;
                ++bcount;
                acount = 0;
                --nb;
                if (nb == 0)
                    goto succeed;
                if (bcount >= min_gallop)
                    break;
            } else {
                *dest++ = *pa++;
                ++acount;
                bcount = 0;
                --na;
                if (na == 1)
                    goto copy_b;
                if (acount >= min_gallop)
                    break;
            }
        }
        // One run keeps winning: gallop until neither does.
        ++min_gallop;
        do {
            min_gallop -= min_gallop > 1;
            ms->gallop_threshold = min_gallop;
            k = gallop_right(*pb, pa, na, 0, compare);
            acount = k;
            if (k) {
                if (k < 0)
                    goto fail;
                memcpy(dest, pa, (size_t)k * sizeof(UmObject *));
                dest += k;
                pa += k;
                na -= k;
                if (na == 1)
                    goto copy_b;
                // Impossible with a consistent comparison; not assumed.
                if (na == 0)
                    goto succeed;
            }
            *dest++ = *pb++;
            --nb;
            if (nb == 0)
                goto succeed;

            k = gallop_left(*pa, pb, nb, 0, compare);
            bcount = k;
            if (k) {
                if (k < 0)
                    goto fail;
                memmove(dest, pb, (size_t)k * sizeof(UmObject *));
                dest += k;
                pb += k;
                nb -= k;
                if (nb == 0)
                    goto succeed;
            }
            *dest++ = *pa++;
            --na;
            if (na == 1)
                goto copy_b;
        } while (acount >= kMinGallop || bcount >= kMinGallop);
        ++min_gallop;  // leaving galloping mode costs
        ms->gallop_threshold = min_gallop;
    }
succeed:
    result = 0;
fail:
    if (na)
        memcpy(dest, pa, (size_t)na * sizeof(UmObject *));
    return result;
copy_b:
    // The last item of A belongs after all of B.
    memmove(dest, pb, (size_t)nb * sizeof(UmObject *));
    dest[nb] = *pa;
    return 0;
}

// The mirror of merge_lo for na > nb: B goes to the temporary array and
// the merge runs from the right.
int merge_hi(UmSortState *ms, UmObject **pa, int na, UmObject **pb, int nb) {
    int k;
    UmObject *compare;
    UmObject **dest;
    int result = -1;
    UmObject **basea, **baseb;
    int min_gallop = ms->gallop_threshold;

    if (merge_getmem(ms, nb) < 0)
        return -1;
    dest = pb + nb - 1;
    memcpy(ms->temp, pb, (size_t)nb * sizeof(UmObject *));
    basea = pa;
    baseb = ms->temp;
    pb = ms->temp + nb - 1;
    pa += na - 1;

    *dest-- = *pa--;
    --na;
    if (na == 0)
        goto succeed;
    if (nb == 1)
        goto copy_a;

    compare = ms->compare;
    for (;;) {
        int acount = 0, bcount = 0;
        for (;;) {
            k = is_less(*pb, *pa, compare);
            if (k) {
                if (k < 0)
                    goto fail;
                *dest-- = *pa--;
                ++acount;
                bcount = 0;
                --na;
                if (na == 0)
                    goto succeed;
                if (acount >= min_gallop)
                    break;
            } else {
                *dest-- = *pb--;
                ++bcount;
                acount = 0;
                --nb;
                if (nb == 1)
                    goto copy_a;
                if (bcount >= min_gallop)
                    break;
            }
        }
        ++min_gallop;
        do {
            min_gallop -= min_gallop > 1;
            ms->gallop_threshold = min_gallop;
            k = gallop_right(*pb, basea, na, na - 1, compare);
            if (k < 0)
                goto fail;
            k = na - k;
            acount = k;
            if (k) {
                dest -= k;
                pa -= k;
                memmove(dest + 1, pa + 1, (size_t)k * sizeof(UmObject *));
                na -= k;
                if (na == 0)
                    goto succeed;
            }
            *dest-- = *pb--;
            --nb;
            if (nb == 1)
                goto copy_a;

            k = gallop_left(*pa, baseb, nb, nb - 1, compare);
            if (k < 0)
                goto fail;
            k = nb - k;
            bcount = k;
            if (k) {
                dest -= k;
                pb -= k;
                memcpy(dest + 1, pb + 1, (size_t)k * sizeof(UmObject *));
                nb -= k;
                if (nb == 1)
                    goto copy_a;
                // Impossible with a consistent comparison; not assumed.
                if (nb == 0)
                    goto succeed;
            }
            *dest-- = *pa--;
            --na;
            if (na == 0)
                goto succeed;
        } while (acount >= kMinGallop || bcount >= kMinGallop);
        ++min_gallop;
        ms->gallop_threshold = min_gallop;
    }
succeed:
    result = 0;
fail:
    if (nb)
        memcpy(dest - (nb - 1), baseb, (size_t)nb * sizeof(UmObject *));
    return result;
copy_a:
    // The first item of B belongs before all of A.
    dest -= na;
    pa -= na;
    memmove(dest + 1, pa + 1, (size_t)na * sizeof(UmObject *));
    *dest = *pb;
    return 0;
}

// Merges the runs at stack positions i and i+1.
int merge_at(UmSortState *ms, int i) {
    UmObject **pa = ms->runs[i].base;
    int na = ms->runs[i].len;
    UmObject **pb = ms->runs[i + 1].base;
    int nb = ms->runs[i + 1].len;

    ms->runs[i].len = na + nb;
    if (i == ms->run_count - 3)
        ms->runs[i + 1] = ms->runs[i + 2];
    --ms->run_count;

    // Items of A not greater than B's first are already in place.
    int k = gallop_right(*pb, pa, na, 0, ms->compare);
    if (k < 0)
        return -1;
    pa += k;
    na -= k;
    if (na == 0)
        return 0;
    // Items of B not less than A's last are already in place.
    nb = gallop_left(pa[na - 1], pb, nb, nb - 1, ms->compare);
    if (nb <= 0)
        return nb;
    if (na <= nb)
        return merge_lo(ms, pa, na, pb, nb);
    return merge_hi(ms, pa, na, pb, nb);
}

// Restores the balance of the pending runs after a push.
int merge_collapse(UmSortState *ms) {
    UmSortRun *p = ms->runs;
    while (ms->run_count > 1) {
        int n = ms->run_count - 2;
        if (n > 0 && p[n - 1].len <= p[n].len + p[n + 1].len) {
            if (p[n - 1].len < p[n + 1].len)
                --n;
            if (merge_at(ms, n) < 0)
                return -1;
        } else if (p[n].len <= p[n + 1].len) {
            if (merge_at(ms, n) < 0)
                return -1;
        } else {
            break;
        }
    }
    return 0;
}

int merge_force_collapse(UmSortState *ms) {
    UmSortRun *p = ms->runs;
    while (ms->run_count > 1) {
        int n = ms->run_count - 2;
        if (n > 0 && p[n - 1].len < p[n + 1].len)
            --n;
        if (merge_at(ms, n) < 0)
            return -1;
    }
    return 0;
}

// n itself below 64; otherwise a value in 32..64 such that n / minrun is a
// power of two or a little less.
int merge_compute_minrun(int n) {
    int r = 0;
    while (n >= 64) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

}  // namespace

extern "C" UmObject *_UmList_SortMethod(UmObject *op, UmObject *args, UmObject *kwds) {
    UmListObject *self = (UmListObject *)op;
    UmObject *compare = nullptr;
    UmObject *keyfunc = nullptr;
    UmObject *result = nullptr;
    int reverse = 0;
    static const char *const kwlist[] = {"cmp", "key", "reverse", nullptr};

    if (args != nullptr &&
        !UmArg_ParseTupleAndKeywords(args, kwds, "|OOi:sort", kwlist, &compare, &keyfunc,
                                     &reverse))
        return nullptr;
    if (compare == Um_None)
        compare = nullptr;
    if (keyfunc == Um_None)
        keyfunc = nullptr;
    if (compare != nullptr && keyfunc != nullptr) {
        compare = build_cmpwrapper(compare);
        if (compare == nullptr)
            return nullptr;
    } else {
        Um_XINCREF(compare);
    }

    // The list is empty while it is sorted: comparison and key code that
    // changes it cannot reach the vector being sorted, and any change gives
    // the list a capacity other than -1.
    int saved_ob_size = self->ob_size;
    UmObject **saved_ob_item = self->li_item;
    int saved_allocated = self->li_allocated;
    self->ob_size = 0;
    self->li_item = nullptr;
    self->li_allocated = -1;

    UmSortState ms;
    UmObject **lo, **hi;
    int nremaining, minrun;

    if (keyfunc != nullptr) {
        for (int i = 0; i < saved_ob_size; i++) {
            UmObject *value = saved_ob_item[i];
            UmObject *key = UmObject_CallFunctionObjArgs(keyfunc, value, nullptr);
            UmObject *kvpair = nullptr;
            if (key != nullptr) {
                kvpair = build_sortwrapper(key, value);
                if (kvpair == nullptr)
                    Um_DECREF(key);
            }
            if (kvpair == nullptr) {
                for (int j = i - 1; j >= 0; j--) {
                    UmObject *w = saved_ob_item[j];
                    saved_ob_item[j] = sortwrapper_getvalue(w);
                    Um_DECREF(w);
                }
                goto restore;
            }
            saved_ob_item[i] = kvpair;
        }
    }

    if (reverse && saved_ob_size > 1)
        reverse_slice(saved_ob_item, saved_ob_item + saved_ob_size);

    merge_init(&ms, compare);
    nremaining = saved_ob_size;
    if (nremaining < 2)
        goto succeed;

    // One pass over the data finds the natural runs and extends short ones
    // to minrun items.
    lo = saved_ob_item;
    hi = lo + nremaining;
    minrun = merge_compute_minrun(nremaining);
    do {
        int descending;
        int n = count_run(lo, hi, compare, &descending);
        if (n < 0)
            goto fail;
        if (descending)
            reverse_slice(lo, lo + n);
        if (n < minrun) {
            const int force = nremaining <= minrun ? nremaining : minrun;
            if (binarysort(lo, lo + force, lo + n, compare) < 0)
                goto fail;
            n = force;
        }
        ms.runs[ms.run_count].base = lo;
        ms.runs[ms.run_count].len = n;
        ++ms.run_count;
        if (merge_collapse(&ms) < 0)
            goto fail;
        lo += n;
        nremaining -= n;
    } while (nremaining);

    if (merge_force_collapse(&ms) < 0)
        goto fail;

succeed:
    result = Um_None;
fail:
    if (keyfunc != nullptr) {
        for (int i = 0; i < saved_ob_size; i++) {
            UmObject *w = saved_ob_item[i];
            saved_ob_item[i] = sortwrapper_getvalue(w);
            Um_DECREF(w);
        }
    }
    if (self->li_allocated != -1 && result != nullptr) {
        // Changed by comparison or key code, and no other error to report.
        UmErr_SetString(UmExc_ValueError, "list modified during sort");
        result = nullptr;
    }
    if (reverse && saved_ob_size > 1)
        reverse_slice(saved_ob_item, saved_ob_item + saved_ob_size);
    merge_freemem(&ms);

restore : {
    UmObject **final_ob_item = self->li_item;
    int i = self->ob_size;
    self->ob_size = saved_ob_size;
    self->li_item = saved_ob_item;
    self->li_allocated = saved_allocated;
    // What the list acquired during the sort is discarded.
    if (final_ob_item != nullptr) {
        while (--i >= 0)
            Um_XDECREF(final_ob_item[i]);
        UmMem_Free(final_ob_item);
    }
}
    Um_XDECREF(compare);
    Um_XINCREF(result);
    return result;
}
