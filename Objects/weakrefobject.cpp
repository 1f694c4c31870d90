// Weak references and proxies: references that do not keep their referent
// alive, the per-object list that links them, the clearing (with callbacks)
// when the referent dies, and the proxies that forward every operation.
#define UM_SOURCE_FILE "Objects/weakrefobject"
#include "Umbrix.h"
#include "umref.hpp"

#include <string.h>

namespace {

// The lines of this file's bad-internal-call reports, fixed by its interface.
enum FixedLine {
    kGetObjectLine = 847,
    kClearWeakRefsLine = 881,
};

// Returns the address of the head slot inside the object, not the head itself, so callers can
// store a new head through it and see changes by reading it again. Use it only on an object whose
// type supports weak references; check_weakrefable comes first where references are made.
inline UmWeakReference **weakrefs_listptr(UmObject *o) {
    return (UmWeakReference **)UmObject_GET_WEAKREFS_LISTPTR(o);
}

// The referent is stored without a count, which is what makes the reference weak; the callback is
// owned. A wr_hash of -1 means not yet computed.
void init_weakref(UmWeakReference *self, UmObject *ob, UmObject *callback) {
    self->wr_hash = -1;
    self->wr_object = ob;
    Um_XINCREF(callback);
    self->wr_callback = callback;
}

// Makes a plain weakref that is not yet on any list; the caller links it, and UmWeakref_NewProxy
// also changes its type. The links are nulled because a result may be dropped before it is linked,
// and clear_weakref follows both. Tracking comes last, when the callback field that gc_traverse
// reads is filled in.
UmWeakReference *new_weakref(UmObject *ob, UmObject *callback) {
    UmWeakReference *result = UmObject_GC_New(UmWeakReference, &_UmWeakref_RefType);
    if (result != nullptr) {
        result->wr_prev = nullptr;
        result->wr_next = nullptr;
        init_weakref(result, ob, callback);
        UmObject_GC_Track(result);
    }
    return result;
}

// Detaches the reference from its referent's list; with drop_callback, the
// callback is released too.
void clear_weakref(UmWeakReference *self, bool drop_callback = true) {
    // Um_None in wr_object marks a dead reference, so a second call skips the unlinking and can
    // only release the callback. The deallocators rely on this when they call twice.
    if (self->wr_object != Um_None) {
        UmWeakReference **list = weakrefs_listptr(self->wr_object);
        if (*list == self)
            *list = self->wr_next;
        // The head slot was found through wr_object, so the field may be overwritten only after
        // that lookup.
        self->wr_object = Um_None;
        if (self->wr_prev != nullptr)
            self->wr_prev->wr_next = self->wr_next;
        if (self->wr_next != nullptr)
            self->wr_next->wr_prev = self->wr_prev;
        self->wr_prev = nullptr;
        self->wr_next = nullptr;
    }
    if (drop_callback && self->wr_callback != nullptr) {
        // The field is emptied before the release, since the release may run code that comes back
        // to this reference and must not find a callback already given up.
        UmObject *callback = self->wr_callback;
        self->wr_callback = nullptr;
        Um_DECREF(callback);
    }
}

// The shared callback-less reference and proxy at the head of a list:
// first an exact weakref, then a proxy of either kind.
void get_basic_refs(UmWeakReference *head, UmWeakReference **refp, UmWeakReference **proxyp) {
    *refp = nullptr;
    *proxyp = nullptr;
    if (head != nullptr && head->wr_callback == nullptr) {
        // Only an exact weakref counts here. A subclass instance without a callback is never
        // shared, so if it stands first, both results stay null. For a list of ref, proxy, c1 the
        // results are ref and proxy; for proxy, c1 they are null and proxy.
        if (UmWeakref_CheckRefExact((UmObject *)head)) {
            *refp = head;
            head = head->wr_next;
        }
        if (head != nullptr && head->wr_callback == nullptr &&
            UmWeakref_CheckProxy((UmObject *)head))
            *proxyp = head;
    }
}

// Links newref between prev and its successor: a, b with n put after a becomes a, n, b. The old
// successor is read from prev before prev->wr_next is overwritten.
void insert_after(UmWeakReference *newref, UmWeakReference *prev) {
    newref->wr_prev = prev;
    newref->wr_next = prev->wr_next;
    if (prev->wr_next != nullptr)
        prev->wr_next->wr_prev = newref;
    prev->wr_next = newref;
}

// Used for a basic reference, which must stand first, and for any other entry when no basic entry
// precedes it. An empty list just gets its first entry.
void insert_head(UmWeakReference *newref, UmWeakReference **list) {
    UmWeakReference *next = *list;
    newref->wr_prev = nullptr;
    newref->wr_next = next;
    if (next != nullptr)
        next->wr_prev = newref;
    *list = newref;
}

// On false a TypeError is already set, so callers simply return null.
bool check_weakrefable(UmObject *ob) {
    if (!UmType_SUPPORTS_WEAKREFS(ob->ob_type)) {
        UmErr_Format(UmExc_TypeError, "cannot create weak reference to '%s' object",
                     ob->ob_type->tp_name);
        return false;
    }
    return true;
}

// A reference leaves its referent's list at once, also when the release of
// its callback (which may be another reference with a callback, and so on)
// is deferred to the deallocation chain: the referent's death must never
// reach a reference that is already dying.
void weakref_dealloc(UmObject *self) {
    UmObject_GC_UnTrack(self);
    clear_weakref((UmWeakReference *)self, false);
    // The entry is off its list by now, so the second clear_weakref only releases the callback;
    // that release is the part that can nest deeply. The memory goes back through the type's
    // tp_free because the type can be subclassed.
    Um_TRASHCAN_SAFE_BEGIN(self)
    clear_weakref((UmWeakReference *)self);
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(self)
}

// Only the callback is visited. The referent is not owned, and reporting it would make the
// collector count a reference that does not exist.
int gc_traverse(UmObject *self, visitproc visit, void *arg) {
    Um_VISIT(((UmWeakReference *)self)->wr_callback);
    return 0;
}

// Breaks a cycle through the callback and also detaches the reference, so the referent's later
// death no longer finds it.
int gc_clear(UmObject *self) {
    clear_weakref((UmWeakReference *)self);
    return 0;
}

// Takes no arguments and returns a new strong reference to the referent, or None once it is dead.
// The macro only lends the object, hence the increment before returning.
UmObject *weakref_call(UmObject *self, UmObject *args, UmObject *kw) {
    static const char *const kwlist[] = {nullptr};
    if (!UmArg_ParseTupleAndKeywords(args, kw, ":__call__", kwlist))
        return nullptr;
    UmObject *object = UmWeakref_GET_OBJECT(self);
    Um_INCREF(object);
    return object;
}

// The referent's hash is cached, so a reference hashed while its referent lived keeps that hash
// after the death; one never hashed before raises TypeError. If hashing the referent fails, -1 is
// stored, which is also the mark for not computed, so the next call tries again.
long weakref_hash(UmObject *obj) {
    UmWeakReference *self = (UmWeakReference *)obj;
    if (self->wr_hash != -1)
        return self->wr_hash;
    if (self->wr_object == Um_None) {
        UmErr_SetString(UmExc_TypeError, "weak object has gone away");
        return -1;
    }
    // Hashing may run code that drops the last strong reference, so the referent is held
    // meanwhile.
    UmRef referent = UmRef::borrow(self->wr_object);
    self->wr_hash = UmObject_Hash(referent.get());
    return self->wr_hash;
}

UmObject *weakref_repr(UmObject *obj) {
    UmWeakReference *self = (UmWeakReference *)obj;
    char buffer[256];
    if (self->wr_object == Um_None) {
        UmOS_snprintf(buffer, sizeof buffer, "<weakref at %p; dead>", (void *)self);
        return UmString_FromString(buffer);
    }
    // Held while the name is looked up: the lookup may run code.
    UmRef referent = UmRef::borrow(self->wr_object);
    UmRef nameobj(UmObject_GetAttrString(referent.get(), "__name__"));
    // A referent without a usable __name__ is normal: the error is dropped and the shorter form is
    // printed. A long name is cut to fit the buffer.
    if (!nameobj)
        UmErr_Clear();
    if (nameobj && UmString_Check(nameobj.get()))
        UmOS_snprintf(buffer, sizeof buffer, "<weakref at %p; to '%.50s' at %p (%s)>", (void *)self,
                      referent->ob_type->tp_name, (void *)referent.get(),
                      UmString_AS_STRING(nameobj.get()));
    else
        UmOS_snprintf(buffer, sizeof buffer, "<weakref at %p; to '%.50s' at %p>", (void *)self,
                      referent->ob_type->tp_name, (void *)referent.get());
    return UmString_FromString(buffer);
}

// Equality of live references is the equality of their referents; dead
// ones are equal only to themselves.
UmObject *weakref_richcompare(UmObject *self, UmObject *other, int op) {
    // Only equality between two references of exactly the same type is decided here; every other
    // operator or mix of types is left to the caller's fallback.
    if (op != Um_EQ || self->ob_type != other->ob_type)
        Um_RETURN_NOTIMPLEMENTED;
    UmObject *a = UmWeakref_GET_OBJECT(self);
    UmObject *b = UmWeakref_GET_OBJECT(other);
    if (a == Um_None || b == Um_None) {
        UmObject *res = self == other ? Um_True : Um_False;
        Um_INCREF(res);
        return res;
    }
    // Both referents are held, since comparing them may run code that lets either one die.
    UmRef ha = UmRef::borrow(a);
    UmRef hb = UmRef::borrow(b);
    return UmObject_RichCompare(ha.get(), hb.get(), op);
}

// Creates a reference for a call of the type. A plain weakref without a callback is shared: the
// existing one is returned if there is one. Subclass instances and references with a callback are
// new each time.
UmObject *weakref_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmObject *ob, *callback = nullptr;
    if (!UmArg_UnpackTuple(args, "__new__", 1, 2, &ob, &callback))
        return nullptr;
    if (!check_weakrefable(ob))
        return nullptr;
    // An explicit None means no callback, so such a call can share the basic reference too.
    if (callback == Um_None)
        callback = nullptr;
    UmWeakReference **list = weakrefs_listptr(ob);
    UmWeakReference *ref, *proxy;
    bool basic = callback == nullptr && type == &_UmWeakref_RefType;
    get_basic_refs(*list, &ref, &proxy);
    if (basic && ref != nullptr) {
        Um_INCREF(ref);
        return (UmObject *)ref;
    }
    UmWeakReference *self = (UmWeakReference *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    init_weakref(self, ob, callback);
    // The allocation may have run a collection that changed the list.
    get_basic_refs(*list, &ref, &proxy);
    // A basic reference that appeared during the allocation wins, and the unlinked new one is
    // dropped, so that an object keeps at most one.
    if (basic) {
        if (ref != nullptr) {
            Um_DECREF(self);
            Um_INCREF(ref);
            return (UmObject *)ref;
        }
        insert_head(self, list);
    } else {
        // Other entries go right behind the basic ones, so the newest stands nearest the head:
        // adding c2 to ref, proxy, c1 gives ref, proxy, c2, c1. This order is what makes callbacks
        // run newest first.
        UmWeakReference *prev = proxy == nullptr ? ref : proxy;
        if (prev == nullptr)
            insert_head(self, list);
        else
            insert_after(self, prev);
    }
    return (UmObject *)self;
}

// Only checks the argument count; both values land in tmp and are ignored. The work is done in
// weakref_new, so initialising a shared reference again changes nothing.
int weakref_init(UmObject *, UmObject *args, UmObject *) {
    UmObject *tmp;
    return UmArg_UnpackTuple(args, "__init__", 1, 2, &tmp, &tmp) ? 0 : -1;
}

// Proxies. Every operand that is a proxy is replaced by its referent,
// which is held for the duration of the operation: the operation may run
// code that drops the referent's last strong reference.

bool unwrap(UmObject *o, UmRef &out) {
    // A null operand, such as absent keywords in proxy_call, is not a proxy and passes through
    // unchanged. Only a dead proxy fails, with ReferenceError set, so callers return their error
    // value at once.
    if (o != nullptr && UmWeakref_CheckProxy(o)) {
        UmObject *r = UmWeakref_GET_OBJECT(o);
        if (r == Um_None) {
            UmErr_SetString(UmExc_ReferenceError, "weakly-referenced object no longer exists");
            return false;
        }
        out = UmRef::borrow(r);
    } else {
        out = UmRef::borrow(o);
    }
    return true;
}

// The operation is a template argument, so each instance is an ordinary function that fits a type
// slot without a wrapper written by hand.
template <UmObject *(*F)(UmObject *)>
UmObject *proxy_unary(UmObject *o) {
    UmRef a;
    if (!unwrap(o, a))
        return nullptr;
    return F(a.get());
}

// Either operand may be the proxy, as in 1 + p, so both are unwrapped. The left one is tried
// first, and its failure skips the right.
template <UmObject *(*F)(UmObject *, UmObject *)>
UmObject *proxy_binary(UmObject *x, UmObject *y) {
    UmRef a, b;
    if (!unwrap(x, a) || !unwrap(y, b))
        return nullptr;
    return F(a.get(), b.get());
}

template <UmObject *(*F)(UmObject *, UmObject *, UmObject *)>
UmObject *proxy_ternary(UmObject *x, UmObject *y, UmObject *z) {
    UmRef a, b, c;
    if (!unwrap(x, a) || !unwrap(y, b) || !unwrap(z, c))
        return nullptr;
    return F(a.get(), b.get(), c.get());
}

UmObject *proxy_getattr(UmObject *proxy, UmObject *name) {
    UmRef o, n;
    if (!unwrap(proxy, o) || !unwrap(name, n))
        return nullptr;
    return UmObject_GetAttr(o.get(), n.get());
}

// Only the target is unwrapped. The name and value go on as given, so a proxy used as the value is
// passed on as a proxy.
int proxy_setattr(UmObject *proxy, UmObject *name, UmObject *value) {
    UmRef o;
    if (!unwrap(proxy, o))
        return -1;
    return UmObject_SetAttr(o.get(), name, value);
}

int proxy_compare(UmObject *proxy, UmObject *v) {
    UmRef a, b;
    if (!unwrap(proxy, a) || !unwrap(v, b))
        return -1;
    return UmObject_Compare(a.get(), b.get());
}

// Describes the proxy itself instead of forwarding, and so works on a dead one: wr_object is then
// Um_None, and the text shows the type name and address of None. The name is cut at 100 characters
// to leave room for both addresses.
UmObject *proxy_repr(UmObject *obj) {
    UmWeakReference *proxy = (UmWeakReference *)obj;
    char buf[160];
    UmOS_snprintf(buf, sizeof buf, "<weakproxy at %p to %.100s at %p>", (void *)proxy,
                  proxy->wr_object->ob_type->tp_name, (void *)proxy->wr_object);
    return UmString_FromString(buf);
}

UmObject *proxy_call(UmObject *proxy, UmObject *args, UmObject *kw) {
    UmRef o, a, k;
    if (!unwrap(proxy, o) || !unwrap(args, a) || !unwrap(kw, k))
        return nullptr;
    return UmEval_CallObjectWithKeywords(o.get(), a.get(), k.get());
}

int proxy_nonzero(UmObject *proxy) {
    UmRef o;
    if (!unwrap(proxy, o))
        return -1;
    UmNumberMethods *nb = o->ob_type->tp_as_number;
    if (nb != nullptr && nb->nb_nonzero != nullptr)
        return nb->nb_nonzero(o.get());
    return 1;
}

int proxy_length(UmObject *proxy) {
    UmRef o;
    if (!unwrap(proxy, o))
        return -1;
    return UmObject_Size(o.get());
}

UmObject *proxy_slice(UmObject *proxy, int i, int j) {
    UmRef o;
    if (!unwrap(proxy, o))
        return nullptr;
    return UmSequence_GetSlice(o.get(), i, j);
}

int proxy_ass_slice(UmObject *proxy, int i, int j, UmObject *value) {
    UmRef o;
    if (!unwrap(proxy, o))
        return -1;
    return UmSequence_SetSlice(o.get(), i, j, value);
}

int proxy_contains(UmObject *proxy, UmObject *value) {
    UmRef o;
    if (!unwrap(proxy, o))
        return -1;
    return UmSequence_Contains(o.get(), value);
}

UmObject *proxy_getitem(UmObject *proxy, UmObject *key) {
    UmRef o, k;
    if (!unwrap(proxy, o) || !unwrap(key, k))
        return nullptr;
    return UmObject_GetItem(o.get(), k.get());
}

// One slot serves both storing and deleting: a null value means delete. The key and value are
// passed on without unwrapping.
int proxy_setitem(UmObject *proxy, UmObject *key, UmObject *value) {
    UmRef o;
    if (!unwrap(proxy, o))
        return -1;
    if (value == nullptr)
        return UmObject_DelItem(o.get(), key);
    return UmObject_SetItem(o.get(), key, value);
}

// The result is the referent's own iterator, not a proxy around it.
UmObject *proxy_iter(UmObject *proxy) {
    UmRef o;
    if (!unwrap(proxy, o))
        return nullptr;
    return UmObject_GetIter(o.get());
}

UmObject *proxy_iternext(UmObject *proxy) {
    UmRef o;
    if (!unwrap(proxy, o))
        return nullptr;
    // The referent need not be an iterator; its next slot is then missing.
    if (!UmIter_Check(o.get())) {
        UmErr_Format(UmExc_TypeError, "'%.200s' object is not an iterator", o->ob_type->tp_name);
        return nullptr;
    }
    return UmIter_Next(o.get());
}

// Unlike proxy_repr this forwards, so it raises ReferenceError on a dead proxy.
UmObject *proxy_str(UmObject *proxy) { return proxy_unary<UmObject_Str>(proxy); }

// As weakref_dealloc; the deferred chain links through the collector
// header, so the proxy is untracked first whether or not it has a callback.
void proxy_dealloc(UmObject *self) {
    UmObject_GC_UnTrack(self);
    clear_weakref((UmWeakReference *)self, false);
    Um_TRASHCAN_SAFE_BEGIN(self)
    clear_weakref((UmWeakReference *)self);
    // Freed directly, without tp_free: neither proxy type sets the base type flag, so there is no
    // subclass with its own way of freeing.
    UmObject_GC_Del(self);
    Um_TRASHCAN_SAFE_END(self)
}

// Results are handed back as the operation returns them, not wrapped in a new proxy. This holds
// for the in-place entries too, so p += 1 yields the referent's result in place of the proxy.
UmNumberMethods proxy_as_number = {
    .nb_add = proxy_binary<UmNumber_Add>,
    .nb_subtract = proxy_binary<UmNumber_Subtract>,
    .nb_multiply = proxy_binary<UmNumber_Multiply>,
    .nb_divide = proxy_binary<UmNumber_Divide>,
    .nb_remainder = proxy_binary<UmNumber_Remainder>,
    .nb_divmod = proxy_binary<UmNumber_Divmod>,
    .nb_power = proxy_ternary<UmNumber_Power>,
    .nb_negative = proxy_unary<UmNumber_Negative>,
    .nb_positive = proxy_unary<UmNumber_Positive>,
    .nb_absolute = proxy_unary<UmNumber_Absolute>,
    .nb_nonzero = proxy_nonzero,
    .nb_invert = proxy_unary<UmNumber_Invert>,
    .nb_lshift = proxy_binary<UmNumber_Lshift>,
    .nb_rshift = proxy_binary<UmNumber_Rshift>,
    .nb_and = proxy_binary<UmNumber_And>,
    .nb_xor = proxy_binary<UmNumber_Xor>,
    .nb_or = proxy_binary<UmNumber_Or>,
    .nb_int = proxy_unary<UmNumber_Int>,
    .nb_long = proxy_unary<UmNumber_Long>,
    .nb_float = proxy_unary<UmNumber_Float>,
    .nb_inplace_add = proxy_binary<UmNumber_InPlaceAdd>,
    .nb_inplace_subtract = proxy_binary<UmNumber_InPlaceSubtract>,
    .nb_inplace_multiply = proxy_binary<UmNumber_InPlaceMultiply>,
    .nb_inplace_divide = proxy_binary<UmNumber_InPlaceDivide>,
    .nb_inplace_remainder = proxy_binary<UmNumber_InPlaceRemainder>,
    .nb_inplace_power = proxy_ternary<UmNumber_InPlacePower>,
    .nb_inplace_lshift = proxy_binary<UmNumber_InPlaceLshift>,
    .nb_inplace_rshift = proxy_binary<UmNumber_InPlaceRshift>,
    .nb_inplace_and = proxy_binary<UmNumber_InPlaceAnd>,
    .nb_inplace_xor = proxy_binary<UmNumber_InPlaceXor>,
    .nb_inplace_or = proxy_binary<UmNumber_InPlaceOr>,
};

// Has no item slots: indexing a proxy goes through proxy_as_mapping, while slices with integer
// bounds come here.
UmSequenceMethods proxy_as_sequence = {
    .sq_length = proxy_length,
    .sq_slice = proxy_slice,
    .sq_ass_slice = proxy_ass_slice,
    .sq_contains = proxy_contains,
};

UmMappingMethods proxy_as_mapping = {
    .mp_length = proxy_length,
    .mp_subscript = proxy_getitem,
    .mp_ass_subscript = proxy_setitem,
};

}  // namespace

// The only one of the three types that can be subclassed, which is why weakref_new and
// get_basic_refs test for the exact type.
UmTypeObject _UmWeakref_RefType = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "weakref",
    .tp_basicsize = sizeof(UmWeakReference),
    .tp_itemsize = 0,
    .tp_dealloc = weakref_dealloc,
    .tp_repr = weakref_repr,
    .tp_hash = weakref_hash,
    .tp_call = weakref_call,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_BASETYPE,
    .tp_traverse = gc_traverse,
    .tp_clear = gc_clear,
    .tp_richcompare = weakref_richcompare,
    .tp_init = weakref_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = weakref_new,
    .tp_free = UmObject_GC_Del,
};

// For referents that were not callable when the proxy was made. All three types use the same
// structure and size, which lets UmWeakref_NewProxy turn a fresh weakref into a proxy by changing
// ob_type.
UmTypeObject _UmWeakref_ProxyType = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "weakproxy",
    .tp_basicsize = sizeof(UmWeakReference),
    .tp_itemsize = 0,
    .tp_dealloc = proxy_dealloc,
    .tp_compare = proxy_compare,
    .tp_repr = proxy_repr,
    .tp_as_number = &proxy_as_number,
    .tp_as_sequence = &proxy_as_sequence,
    .tp_as_mapping = &proxy_as_mapping,
    .tp_str = proxy_str,
    .tp_getattro = proxy_getattr,
    .tp_setattro = proxy_setattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_CHECKTYPES,
    .tp_traverse = gc_traverse,
    .tp_clear = gc_clear,
    .tp_iter = proxy_iter,
    .tp_iternext = proxy_iternext,
};

// The same slots as _UmWeakref_ProxyType plus tp_call. A slot added to one table is normally
// wanted in the other.
UmTypeObject _UmWeakref_CallableProxyType = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "weakcallableproxy",
    .tp_basicsize = sizeof(UmWeakReference),
    .tp_itemsize = 0,
    .tp_dealloc = proxy_dealloc,
    .tp_compare = proxy_compare,
    .tp_repr = proxy_repr,
    .tp_as_number = &proxy_as_number,
    .tp_as_sequence = &proxy_as_sequence,
    .tp_as_mapping = &proxy_as_mapping,
    .tp_call = proxy_call,
    .tp_str = proxy_str,
    .tp_getattro = proxy_getattr,
    .tp_setattro = proxy_setattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC | UM_TPFLAGS_CHECKTYPES,
    .tp_traverse = gc_traverse,
    .tp_clear = gc_clear,
    .tp_iter = proxy_iter,
    .tp_iternext = proxy_iternext,
};

// Walks the chain from the given entry to its end, so it gives the full count only when started at
// the list head; null gives 0.
long _UmWeakref_GetWeakrefCount(UmWeakReference *head) {
    long count = 0;
    while (head != nullptr) {
        ++count;
        head = head->wr_next;
    }
    return count;
}

// Detaches the reference but leaves it its callback. Being off the list, it is not reached when
// the referent dies, so that death does not call the callback.
void _UmWeakref_ClearRef(UmWeakReference *self) { clear_weakref(self, false); }

// The C entry for plain weakrefs, returning a new reference, or null with an error set. Without a
// callback it gives the shared basic reference; otherwise it makes a new entry placed as in
// weakref_new.
UmObject *UmWeakref_NewRef(UmObject *ob, UmObject *callback) {
    if (!check_weakrefable(ob))
        return nullptr;
    UmWeakReference **list = weakrefs_listptr(ob);
    UmWeakReference *ref, *proxy;
    get_basic_refs(*list, &ref, &proxy);
    if (callback == Um_None)
        callback = nullptr;
    if (callback == nullptr && ref != nullptr) {
        Um_INCREF(ref);
        return (UmObject *)ref;
    }
    UmWeakReference *result = new_weakref(ob, callback);
    if (result == nullptr)
        return nullptr;
    // The allocation may have run a collection that changed the list.
    get_basic_refs(*list, &ref, &proxy);
    if (callback == nullptr) {
        if (ref != nullptr) {
            // Another basic reference appeared meanwhile; only one may exist.
            Um_DECREF(result);
            Um_INCREF(ref);
            return (UmObject *)ref;
        }
        insert_head(result, list);
    } else {
        UmWeakReference *prev = proxy == nullptr ? ref : proxy;
        if (prev == nullptr)
            insert_head(result, list);
        else
            insert_after(result, prev);
    }
    return (UmObject *)result;
}

// As UmWeakref_NewRef, but shares the basic proxy. The list keeps the basic weakref first, the
// basic proxy next, and entries with callbacks after them.
UmObject *UmWeakref_NewProxy(UmObject *ob, UmObject *callback) {
    if (!check_weakrefable(ob))
        return nullptr;
    UmWeakReference **list = weakrefs_listptr(ob);
    UmWeakReference *ref, *proxy;
    get_basic_refs(*list, &ref, &proxy);
    if (callback == Um_None)
        callback = nullptr;
    if (callback == nullptr && proxy != nullptr) {
        Um_INCREF(proxy);
        return (UmObject *)proxy;
    }
    UmWeakReference *result = new_weakref(ob, callback);
    if (result == nullptr)
        return nullptr;
    // Callability is decided once, here; a referent that changes later keeps the kind of proxy it
    // got.
    result->ob_type = UmObject_IsCallable(ob) ? &_UmWeakref_CallableProxyType
                                              : &_UmWeakref_ProxyType;
    // The allocation and the callable test may have run code that changed
    // the list.
    get_basic_refs(*list, &ref, &proxy);
    UmWeakReference *prev;
    if (callback == nullptr) {
        if (proxy != nullptr) {
            Um_DECREF(result);
            Um_INCREF(proxy);
            return (UmObject *)proxy;
        }
        // A basic proxy goes straight behind the basic weakref, or to the head if there is none,
        // which is where get_basic_refs looks for it.
        prev = ref;
    } else {
        prev = proxy == nullptr ? ref : proxy;
    }
    if (prev == nullptr)
        insert_head(result, list);
    else
        insert_after(result, prev);
    return (UmObject *)result;
}

// Returns a borrowed reference, or Um_None if the referent is dead; a caller that keeps the object
// must add its own count. Null or an object of another type is reported as a bad internal call.
UmObject *UmWeakref_GetObject(UmObject *ref) {
    if (ref == nullptr || !UmWeakref_Check(ref)) {
        _UmErr_BadInternalCallAt(kGetObjectLine);
        return nullptr;
    }
    return UmWeakref_GET_OBJECT(ref);
}

namespace {

// An exception in a callback cannot be passed on from a deallocation, so it is reported and
// dropped, and the remaining callbacks still run.
void handle_callback(UmWeakReference *ref, UmObject *callback) {
    UmObject *cbresult = UmObject_CallFunction(callback, "O", ref);
    if (cbresult == nullptr)
        UmErr_WriteUnraisable(callback);
    else
        Um_DECREF(cbresult);
}

}  // namespace

// Clears every weak reference to a dying object and then calls their
// callbacks, newest first. All entries are detached before any callback
// runs, so a callback sees its reference dead and cannot reach the object.
void UmObject_ClearWeakRefs(UmObject *object) {
    // Meant to be called from a deallocator, when the count has reached zero but the object's list
    // slot can still be read.
    if (object == nullptr || !UmType_SUPPORTS_WEAKREFS(object->ob_type) || object->ob_refcnt != 0) {
        _UmErr_BadInternalCallAt(kClearWeakRefsLine);
        return;
    }
    UmWeakReference **list = weakrefs_listptr(object);
    // The basic reference and basic proxy have no callbacks.
    if (*list != nullptr && (*list)->wr_callback == nullptr) {
        // Each call moves the head on, so the next test looks at the following entry. Up to two
        // entries without callbacks go this way; any further ones, such as subclass instances, are
        // handled below.
        clear_weakref(*list);
        if (*list != nullptr && (*list)->wr_callback == nullptr)
            clear_weakref(*list);
    }
    if (*list == nullptr)
        return;

    UmWeakReference *current = *list;
    long count = _UmWeakref_GetWeakrefCount(current);
    UmObject *err_type, *err_value, *err_tb;
    // The object may be dying while an exception is pending. It is set aside so that the callbacks
    // start without one, and is put back at the end. The three variables are filled and read only
    // when this flag is true.
    bool restore_error = UmErr_Occurred() != nullptr;
    if (restore_error)
        UmErr_Fetch(&err_type, &err_value, &err_tb);

    // A single entry needs no tuple, so this common case cannot fail for want of memory. The
    // callback is taken out first, because clear_weakref would otherwise release it before the
    // call.
    if (count == 1) {
        UmObject *callback = current->wr_callback;
        current->wr_callback = nullptr;
        clear_weakref(current);
        if (callback != nullptr) {
            handle_callback(current, callback);
            Um_DECREF(callback);
        }
    } else {
        // The tuple holds reference and callback in pairs: 3 entries take 6 slots, references at
        // 0, 2, 4 and callbacks at 1, 3, 5. The bound keeps count * 2 within int: INT_MAX / 2 is
        // 1073741823, which doubles to 2147483646.
        UmObject *tuple = count <= INT_MAX / 2 ? UmTuple_New((int)(count * 2)) : nullptr;
        if (tuple == nullptr) {
            // No room to keep the callbacks: the references are still all
            // cleared, and the shortage is reported in place of the calls.
            // First every entry is held and cut from the object, so that
            // releasing the callbacks can neither reach the object nor free
            // an entry still in the chain.
            for (UmWeakReference *p = *list; p != nullptr; p = p->wr_next) {
                Um_INCREF(p);
                p->wr_object = Um_None;
            }
            while (*list != nullptr) {
                UmWeakReference *p = *list;
                *list = p->wr_next;
                if (p->wr_next != nullptr)
                    p->wr_next->wr_prev = nullptr;
                p->wr_prev = nullptr;
                p->wr_next = nullptr;
                UmObject *callback = p->wr_callback;
                p->wr_callback = nullptr;
                // The entry is fully unlinked before its callback is released, and its own count
                // is dropped last, so it stays valid to the end of the step even if that release
                // gives up the other references to it.
                Um_XDECREF(callback);
                Um_DECREF(p);
            }
            UmErr_NoMemory();
            UmErr_WriteUnraisable(Um_None);
        } else {
            for (long i = 0; i < count; ++i) {
                // The successor is read first, because clear_weakref nulls wr_next.
                UmWeakReference *next = current->wr_next;
                Um_INCREF(current);
                UmTuple_SET_ITEM(tuple, i * 2, (UmObject *)current);
                // The count on the callback moves from the entry to the tuple, so nothing is
                // incremented, and the emptied field keeps clear_weakref from releasing it. The
                // slot stays null for an entry that had no callback.
                UmTuple_SET_ITEM(tuple, i * 2 + 1, current->wr_callback);
                current->wr_callback = nullptr;
                clear_weakref(current);
                current = next;
            }
            // The loop reads only the tuple, never the list, so callbacks may drop or destroy
            // other references freely: the tuple keeps every pair alive until it is released.
            for (long i = 0; i < count; ++i) {
                UmObject *callback = UmTuple_GET_ITEM(tuple, i * 2 + 1);
                if (callback != nullptr)
                    handle_callback((UmWeakReference *)UmTuple_GET_ITEM(tuple, i * 2), callback);
            }
            Um_DECREF(tuple);
        }
    }
    if (restore_error)
        UmErr_Restore(err_type, err_value, err_tb);
}
